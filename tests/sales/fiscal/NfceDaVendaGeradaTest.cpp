// The NFC-e of a sale exactly as the sale generator leaves it: what the generator writes must be
// enough for a document that passes the schema, verifies and carries the reserved number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "forecourt/AbastecimentoDao.hpp"
#include "framework/Base64.hpp"
#include "framework/Banco.hpp"
#include "framework/EsquemaTeste.hpp"
#include "sales/Tributos.hpp"
#include "sales/VendaBusiness.hpp"
#include "sales/VendaMobile.hpp"
#include "sales/VendaPrazo.hpp"
#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "sales/fiscal/NFCeBusiness.hpp"
#include "support/EstacaoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::fiscal {
namespace {
namespace e = teste::estacao;

class NfceDaVendaGeradaTest : public teste::TesteEstacao {
 protected:
  void SetUp() override {
    TesteEstacao::SetUp();
    if (IsSkipped()) return;
    const char* tz = std::getenv("TZ");
    tzAntes_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
    CriarTabelas(Banco(), {&DescricaoDe<TCfop>(), &DescricaoDe<TTributoCfop>(), &DescricaoDe<TProdutoAliqEfetiva>(),
                           &DescricaoDe<TTributIcmsAliqEfetiva>(), &DescricaoDe<TCbsIbsClassificacaoTributaria>(),
                           &DescricaoDe<TTransferenciaBancaria>()});
    // The document's product code is the product's web reference, which the sale road's records
    // leave empty.
    Sql("UPDATE produtos SET pro_ds_referencia = 'WEB' || codpro");
    Banco().ExecutarComParametros("UPDATE empresa SET unn_tx_certificado = $1, UNN_DS_NFE_PIN = $2",
                                  {CodificarBase64(teste::Certificado(0).bytes), teste::kSenhaCertificado});
    teste::GravarEnderecosTeste(pasta_.caminho() / "enderecos.ini");
    DefinirArquivoEnderecosNfce(pasta_.caminho() / "enderecos.ini");
    DefinirPastaEsquemas(PastaEsquemasRepositorio());
  }
  void TearDown() override {
    DefinirArquivoEnderecosNfce({});
    DefinirPastaEsquemas({});
    if (tzAntes_) setenv("TZ", tzAntes_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    TesteEstacao::TearDown();
  }

  // A fuel item with its claimed fueling and a shop item, paid in cash and by credit card.
  TVendaMobile Encenar(int32_t abastecimento) {
    TVendaMobile v;
    v.vmo_cd_funcionario = e::kVendedor;
    v.vmo_vl_venda = 100;
    v.vmo_dt_venda.dias = DiaDaEstacao();
    v.vmo_ts_evento.dias = DiaDaEstacao(10, 29);
    v.vmo_cd_caixa = e::kCaixa;
    v.vmo_fl_situacao = "C";
    v.vmo_cd_pdv = e::kPdv;
    v.vmo_bl_venda_gerada = true;
    v.vmo_ds_cliente_referencia = e::kConsumidor;
    v.vmo_ds_prazo = "001";
    EXPECT_TRUE(TVendaMobileDao(Banco()).incluir(v));
    struct Item {
      int32_t produto;
      double quantidade, unitario;
      int32_t abastecimento;
    };
    int32_t sequencia = 0;
    for (const Item& i : {Item{e::kGasolina, 15, 6, abastecimento}, Item{e::kAgua, 1, 10, 0}}) {
      TVendaMobileItem item;
      item.vmi_cd_venda_mobile = v.vmo_cd_venda_mobile;
      item.vmi_cd_sequencia = ++sequencia;
      item.vmi_cd_produto = i.produto;
      item.vmi_vl_quantidade = i.quantidade;
      item.vmi_vl_unitario = i.unitario;
      item.vmi_vl_item = i.quantidade * i.unitario;
      item.vmi_cd_abastecimento = i.abastecimento;
      EXPECT_TRUE(TVendaMobileItemDao(Banco()).incluir(item));
    }
    for (const int32_t tipo : {3, 1}) {
      TVendaMobileTransacao t;
      t.vmc_cd_venda_mobile = v.vmo_cd_venda_mobile;
      t.vmc_cd_parcela = 1;
      t.vmc_cd_tipo_transacao = tipo;
      t.vmc_fl_status = t.vmc_fl_status_operadora = "S";
      t.vmc_cd_bandeira = 1;
      t.vmc_tx_cupom_cliente = t.vmc_tx_cupom_reduzido = t.vmc_tx_cupom_estabelecimento = "VISA";
      t.vmc_tx_retorno_operadora = t.vmc_tx_menssagem = t.vmc_tx_cartao = t.vmc_tx_bandeira = "VISA";
      t.vmc_ts_transacao.dias = DiaDaEstacao(10, 28, 15);
      t.vmc_cd_nsu = t.vmc_cd_nsu_autorizadora = "NSU-" + std::to_string(tipo);
      t.vmc_vl_transacao = 50;
      t.vmc_fl_tipo = "C";
      t.vmc_bl_gerada_api = true;
      EXPECT_TRUE(TVendaMobileTransacaoDao(Banco()).incluir(t));
    }
    return v;
  }

  teste::PastaTemporaria pasta_;

 private:
  std::optional<std::string> tzAntes_;
};

TEST_F(NfceDaVendaGeradaTest, DocumentoValidaVerificaETrazONumeroReservado) {
  const int32_t abastecimento = Abastecimento(15, 6);
  ASSERT_TRUE(TAbastecimentoDao(Banco()).ReservarAbastecimento(abastecimento, e::kPdv));
  TVendaMobile v = Encenar(abastecimento);
  {
    TTransacao transacao(Banco());
    TVendaBusiness negocio(Banco(), e::kPdv);
    ASSERT_TRUE(negocio.gerarVendaPorVendaMobile(v));
    transacao.Commit();
  }
  const std::string pedido = std::to_string(v.vmo_cd_venda_referencia);
  const std::string numero = Campo("SELECT nfc_cd_nota FROM nfce WHERE nfc_cd_pedido = '" + pedido + "'");

  auto emissor = TNFCeBusiness::Create(Banco(), e::kPdv, pedido, true);
  ASSERT_TRUE(emissor->Gerar(false));
  const TComponenteNfce& c = emissor->AcbrNFCE();
  teste::GravarArquivo(pasta_ / "nfce.xml", c.Xml());
  std::string saida;
  EXPECT_EQ(teste::Executar("xmllint --noout --schema '" + (PastaEsquemasRepositorio() / "nfe_v4.00.xsd").string() +
                                "' '" + (pasta_ / "nfce.xml").string() + "'",
                            &saida),
            0)
      << saida;
  EXPECT_EQ(teste::Executar("xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe --trusted-pem '" +
                                teste::Certificado(0).pem.string() + "' '" + (pasta_ / "nfce.xml").string() + "'",
                            &saida),
            0)
      << saida;
  // The key carries the number the generator reserved, in nine digits after model and series.
  const std::string& chave = c.Chave();
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(chave.substr(20, 2), "65");
  EXPECT_EQ(std::stoi(chave.substr(25, 9)), std::stoi(numero));
  EXPECT_NE(c.Xml().find("<vNF>100.00</vNF>"), std::string::npos);
  EXPECT_NE(c.Xml().find("<tPag>01</tPag>"), std::string::npos);
  EXPECT_NE(c.Xml().find("<tPag>03</tPag>"), std::string::npos);
}

}  // namespace
}  // namespace vorzo::fiscal
