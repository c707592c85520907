// The NFC-e of a sale exactly as the sale generator leaves it: what the generator writes must be
// enough for a document that passes the schema, verifies and carries the reserved number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "forecourt/AbastecimentoDao.hpp"
#include "framework/Base64.hpp"
#include "framework/Banco.hpp"
#include "support/EsquemaTeste.hpp"
#include "sales/Tributos.hpp"
#include "sales/VendaBusiness.hpp"
#include "sales/VendaMobile.hpp"
#include "sales/VendaPrazo.hpp"
#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "sales/emissao/NFCeBusiness.hpp"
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
    fuso_.emplace("America/Sao_Paulo");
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
    fuso_.reset();
    TesteEstacao::TearDown();
  }

  teste::PastaTemporaria pasta_;

 private:
  std::optional<vorzo::teste::FusoHorario> fuso_;
};

TEST_F(NfceDaVendaGeradaTest, DocumentoValidaVerificaETrazONumeroReservado) {
  const int32_t abastecimento = Abastecimento(15, 6);
  ASSERT_TRUE(TAbastecimentoDao(Banco()).ReservarAbastecimento(abastecimento, e::kPdv));
  // A fuel item with its claimed fueling and a shop item, paid in cash and by credit card.
  TVendaMobile v = Encenar({{e::kGasolina, 15, 6, abastecimento}, {e::kAgua, 1, 10}}, {{3, 50}, {1, 50, "C", 1, "NSU-2"}});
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
  EXPECT_TRUE(teste::ValidoNoEsquema(c.Xml()));
  EXPECT_TRUE(teste::AssinaturaConfere(c.Xml(), teste::Certificado(0).pem));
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
