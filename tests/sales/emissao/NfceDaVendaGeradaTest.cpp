// The NFC-e of a sale exactly as the sale generator leaves it: what the generator writes must be
// enough for a document that passes the schema, verifies and carries the reserved number; and the
// sale the generator answers, handed to the issuer, gives the same document.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forecourt/AbastecimentoDao.hpp"
#include "framework/Base64.hpp"
#include "framework/Banco.hpp"
#include "framework/Relogio.hpp"
#include "records/Cliente.hpp"
#include "records/ContextoPdv.hpp"
#include "records/Empresa.hpp"
#include "support/EsquemaTeste.hpp"
#include "sales/Tributos.hpp"
#include "sales/Venda.hpp"
#include "sales/VendaBusiness.hpp"
#include "sales/VendaMobile.hpp"
#include "sales/VendaPrazo.hpp"
#include "sales/fiscal/AcbrNFeValidacao.hpp"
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

  // The NFC-e of a generated sale with a fuel item and a shop item, paid in cash and by card.
  std::unique_ptr<TNFCeBusiness> EmissorDeVendaGerada() {
    const int32_t abastecimento = Abastecimento(15, 6);
    EXPECT_TRUE(TAbastecimentoDao(Banco()).ReservarAbastecimento(abastecimento, e::kPdv));
    TVendaMobile v =
        Encenar({{e::kGasolina, 15, 6, abastecimento}, {e::kAgua, 1, 10}}, {{3, 50}, {1, 50, "C", 1, "NSU-2"}});
    {
      TTransacao transacao(Banco());
      TVendaBusiness negocio(Banco(), e::kPdv);
      EXPECT_TRUE(negocio.gerarVendaPorVendaMobile(v));
      transacao.Commit();
    }
    auto emissor = TNFCeBusiness::Create(Banco(), e::kPdv, std::to_string(v.vmo_cd_venda_referencia), true);
    EXPECT_TRUE(emissor->Gerar(false));
    return emissor;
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

// The call hands the issuer the sale its generator wrote. The document built from it is the one
// built from the sale read back by its key, byte for byte: the complementary text as the row
// gives it back (its trailing blanks and line end trimmed), the time stamps without the fraction
// of a second the clock had.
TEST_F(NfceDaVendaGeradaTest, VendaEntregueDaOMesmoDocumentoQueALidaPelaChave) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 16;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  const auto instante = std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::microseconds(999600);
  DefinirRelogio([instante] { return instante; });
  struct Restaurar {
    ~Restaurar() { DefinirRelogio({}); }
  } restaurar;

  const int32_t abastecimento = Abastecimento(15, 6);
  ASSERT_TRUE(TAbastecimentoDao(Banco()).ReservarAbastecimento(abastecimento, e::kPdv));
  TVendaMobile v = Encenar({{e::kGasolina, 15, 6, abastecimento}, {e::kAgua, 1, 10}}, {{3, 100}});
  std::optional<TVenda> venda;
  {
    TTransacao transacao(Banco());
    TVendaBusiness negocio(Banco(), e::kPdv);
    venda = negocio.gerarVendaPorVendaMobile(v);
    ASSERT_TRUE(venda);
    transacao.Commit();
  }
  const TVenda lidaDoBanco = TVendaDao(Banco()).Read(venda->ven_ds_referencia);
  EXPECT_EQ(venda->ven_ts_venda, lidaDoBanco.ven_ts_venda);
  EXPECT_EQ(venda->ven_tm_venda, lidaDoBanco.ven_tm_venda);
  EXPECT_EQ(venda->ven_tx_inf_complementar, lidaDoBanco.ven_tx_inf_complementar);

  TContextoPdv contexto(Banco(), e::kPdv);
  auto entregue = TNFCeBusiness::Create(contexto, *venda);
  ASSERT_TRUE(entregue->Gerar(false));
  const std::string xml = entregue->AcbrNFCE().Xml();
  ASSERT_FALSE(xml.empty());
  EXPECT_NE(xml.find("<dhEmi>2026-12-16T14:07:09-03:00</dhEmi>"), std::string::npos);

  auto lida = TNFCeBusiness::Create(Banco(), e::kPdv, venda->ven_ds_referencia, true);
  ASSERT_TRUE(lida->Gerar(false));
  EXPECT_EQ(lida->AcbrNFCE().Xml(), xml);
}

// Handed its sale, the issuer reads again only what the call has not read (the sale's nfce row
// and its customer, once): what changes in the database meanwhile under the sale, the company or,
// after the issuer is made, the customer does not reach the document.
TEST_F(NfceDaVendaGeradaTest, VendaEntregueNaoLeDeNovoOQueAChamadaTem) {
  TVendaMobile v = Encenar({{e::kAgua, 1, 10}}, {{3, 10}});
  std::optional<TVenda> venda;
  {
    TTransacao transacao(Banco());
    TVendaBusiness negocio(Banco(), e::kPdv);
    venda = negocio.gerarVendaPorVendaMobile(v);
    ASSERT_TRUE(venda);
    transacao.Commit();
  }
  TContextoPdv contexto(Banco(), e::kPdv);
  const std::string fantasia = contexto.Empresa().unn_ds_fantasia;
  ASSERT_FALSE(fantasia.empty());
  ASSERT_FALSE(venda->ven_tx_inf_complementar.empty());

  const TDescricaoEntidade& dv = DescricaoDe<TVenda>();
  const TDescricaoEntidade& de = DescricaoDe<TEmpresa>();
  const TDescricaoEntidade& dc = DescricaoDe<TClienteBean>();
  auto coluna = [](const TDescricaoEntidade& d, const char* nome) { return d.PorNome(nome)->campo; };
  Sql("UPDATE " + dv.tabela + " SET " + coluna(dv, "ven_tx_inf_complementar") + " = 'DO BANCO'");
  Sql("UPDATE " + de.tabela + " SET " + coluna(de, "unn_ds_fantasia") + " = 'DO BANCO'");
  auto emissor = TNFCeBusiness::Create(contexto, *venda);
  Sql("UPDATE " + dc.tabela + " SET " + coluna(dc, "cli_bl_descontar_irrf_nfe_saida") + " = true");
  ASSERT_TRUE(emissor->Gerar(false));

  const TDocumentoNfce& d = emissor->AcbrNFCE().Documento;
  EXPECT_EQ(d.infCpl, venda->ven_tx_inf_complementar) << "the sale as handed";
  EXPECT_EQ(d.emit.xFant, fantasia) << "the company as the call read it";
  EXPECT_FALSE(d.total.retTrib) << "the customer as read when the issuer was made";
  EXPECT_EQ(contexto.Empresa().unn_ds_fantasia, fantasia);
}

// The local time of a document's date as the clock's instant.
Instante InstanteDe(TDateTime quando) {
  const PartesDataHora p = DecodificarDataHora(quando.dias);
  std::tm t{};
  t.tm_year = p.ano - 1900;
  t.tm_mon = p.mes - 1;
  t.tm_mday = p.dia;
  t.tm_hour = p.hora;
  t.tm_min = p.minuto;
  t.tm_sec = p.segundo;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST_F(NfceDaVendaGeradaTest, PassaTodasAsRegrasDeNegocioEAChaveConfere) {
  auto emissor = EmissorDeVendaGerada();
  const TComponenteNfce c = emissor->AcbrNFCE();
  // Checked a minute after it was issued.
  const Instante emissao = InstanteDe(c.Documento.ide.dhEmi);
  DefinirRelogio([emissao] { return emissao + std::chrono::minutes(1); });
  const std::vector<TFalhaRegra> falhas = RegrasQueFalham(c, false);
  EXPECT_TRUE(falhas.empty()) << falhas.front().mensagem;
  EXPECT_EQ(TAcbrNFeValidacao::ValidarRegrasdeNegocios(c, false), "");
  EXPECT_EQ(TAcbrNFeValidacao::ValidarDadosDaNota(c, false, true, ""), "");
  EXPECT_TRUE(TAcbrNFeValidacao::ValidarConcatChave(c));

  // Each field of the key changed in the document after its key was built.
  const std::vector<std::pair<const char*, std::function<void(TDocumentoNfce&)>>> campos = {
      {"cUF", [](TDocumentoNfce& d) { d.ide.cUF = 33; }},
      {"ano", [](TDocumentoNfce& d) { d.ide.dhEmi.dias -= 366; }},
      {"mês", [](TDocumentoNfce& d) { d.ide.dhEmi.dias += 32; }},
      {"CNPJ", [](TDocumentoNfce& d) { d.emit.CNPJ = "11.444.777/0001-61"; }},
      {"modelo", [](TDocumentoNfce& d) { d.ide.mod = 55; }},
      {"série", [](TDocumentoNfce& d) { d.ide.serie += 1; }},
      {"número", [](TDocumentoNfce& d) { d.ide.nNF += 1; }},
      {"tpEmis", [](TDocumentoNfce& d) { d.ide.tpEmis = 9; }},
      {"cNF", [](TDocumentoNfce& d) { d.ide.codigoNumerico = (d.ide.codigoNumerico + 1) % 100000000; }},
  };
  for (const auto& [nome, mudanca] : campos) {
    TComponenteNfce mudado = c;
    mudanca(mudado.Documento);
    EXPECT_FALSE(TAcbrNFeValidacao::ValidarConcatChave(mudado)) << nome;
  }

  // The same document under a key whose check digit is another: only 253.
  const std::string chave = c.Chave();
  const std::string errada = chave.substr(0, 43) + static_cast<char>('0' + (chave[43] - '0' + 1) % 10);
  std::string xml = c.Xml();
  for (auto p = xml.find(chave); p != std::string::npos; p = xml.find(chave, p)) xml.replace(p, chave.size(), errada);
  // The reader keeps only what the receipt reads: the built model goes back under the read key.
  TComponenteNfce lida = c;
  lida.CarregarXml(xml);
  lida.Documento = c.Documento;
  ASSERT_EQ(lida.Chave(), errada);
  const std::vector<TFalhaRegra> soDigito = RegrasQueFalham(lida, false);
  ASSERT_EQ(soDigito.size(), 1u);
  EXPECT_EQ(soDigito.front().mensagem, "253-Rejeição: Digito Verificador da chave de acesso composta inválida");
}

}  // namespace
}  // namespace vorzo::fiscal
