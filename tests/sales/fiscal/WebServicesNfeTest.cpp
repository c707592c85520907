// The web-service client against the fake authority on loopback TLS: each service's round trip,
// each way a send fails, the TLS checks, the saved messages.
#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/Assinatura.hpp"
#include "sales/fiscal/ComponenteNfce.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "sales/fiscal/WebServicesNfe.hpp"
#include "sales/fiscal/XmlNfce.hpp"
#include "support/NfceExemplo.hpp"
#include "support/SefazFalsa.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using namespace fiscal;
using namespace std::chrono_literals;
using teste::RespostaSefaz;
using teste::SefazFalsa;
using teste::ServicoSefaz;
namespace fs = std::filesystem;
using Forma = RespostaSefaz::Forma;

std::shared_ptr<TCertificadoDigital> CertificadoCliente(const fs::path& pfx) {
  return TCertificadoDigital::DePkcs12(teste::LerBytes(pfx), teste::PkiSefaz().senha);
}

class WebServicesNfeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sefaz_.GravarEnderecos(raiz_.caminho() / "enderecos.ini");
    DefinirArquivoEnderecosNfce(raiz_.caminho() / "enderecos.ini");
    DefinirEspera([this](std::chrono::milliseconds ms) {
      std::lock_guard l(m_);
      esperas_.push_back(ms.count());
    });
    config_.uf = "SP";
    config_.tpAmb = 2;
    config_.certificado = CertificadoCliente(teste::PkiSefaz().clientePfx);
    config_.certificadosCa = teste::PkiSefaz().ca;
    config_.pastaXml = raiz_.caminho() / "NFCE" / "XML";
    config_.timeoutMs = 10000;
    config_.tentativas = 4;
    config_.intervaloTentativasMs = 3000;
  }

  // A signed NFC-e of the example sale; `tpEmis` 9 gives the offline one.
  std::string Nfe(int tpEmis = 1, int nNF = 1234) {
    TComponenteNfce c;
    c.Configuracoes.certificado = config_.certificado;
    c.Configuracoes.idCsc = teste::kIdCsc;
    c.Configuracoes.csc = teste::kCsc;
    c.Configuracoes.idCsrt = 1;
    c.Configuracoes.csrt = teste::kCsrt;
    c.Documento = teste::DocumentoExemplo();
    c.Documento.ide.tpEmis = tpEmis;
    c.Documento.ide.nNF = nNF;
    if (tpEmis == 9) {
      c.Documento.ide.dhCont = c.Documento.ide.dhEmi;
      c.Documento.ide.xJust = "Sem comunicacao com a SEFAZ autorizadora";
    }
    c.GerarXML();
    chave_ = c.Chave();
    digest_ = c.DigestValue();
    return c.Xml();
  }

  TClienteWebServicesNfe Cliente() { return TClienteWebServicesNfe(config_); }

  TPedidoCancelamento Cancelamento() {
    return teste::CancelamentoExemplo(chave_, TDateTime{teste::DocumentoExemplo().ide.dhEmi.dias + 0.01});
  }

  TPedidoInutilizacao Inutilizacao() { return teste::InutilizacaoExemplo(); }

  teste::RaizTemporaria raiz_;
  SefazFalsa sefaz_;
  TConfiguracaoWebServicesNfe config_;
  std::string chave_, digest_;
  std::mutex m_;
  std::vector<long long> esperas_;
};

TEST(MensagensNfeTest, ServicosNomesAcoesEEnvelope) {
  struct Caso {
    ServicoWebNfe servico;
    const char* acao;
    const char* mensagem;
    const char* resposta;
  } casos[] = {
      {ServicoWebNfe::Autorizacao, "NFeAutorizacao4/nfeAutorizacaoLote", "enviNFe", "retEnviNFe"},
      {ServicoWebNfe::RetAutorizacao, "NFeRetAutorizacao4/nfeRetAutorizacaoLote", "consReciNFe", "retConsReciNFe"},
      {ServicoWebNfe::ConsultaProtocolo, "NFeConsultaProtocolo4/nfeConsultaNF", "consSitNFe", "retConsSitNFe"},
      {ServicoWebNfe::RecepcaoEvento, "NFeRecepcaoEvento4/nfeRecepcaoEvento", "envEvento", "retEnvEvento"},
      {ServicoWebNfe::Inutilizacao, "NFeInutilizacao4/nfeInutilizacaoNF", "inutNFe", "retInutNFe"},
      {ServicoWebNfe::StatusServico, "NFeStatusServico4/nfeStatusServicoNF", "consStatServ", "retConsStatServ"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.acao);
    EXPECT_EQ(AcaoSoap(c.servico), std::string("http://www.portalfiscal.inf.br/nfe/wsdl/") + c.acao);
    EXPECT_EQ(TipoConteudoSoap(c.servico),
              "application/soap+xml; charset=utf-8; action=\"" + AcaoSoap(c.servico) + "\"");
    EXPECT_STREQ(DescricaoServico(c.servico).mensagem, c.mensagem);
    EXPECT_STREQ(DescricaoServico(c.servico).resposta, c.resposta);
    const std::string env = EnvelopeSoap(c.servico, "<?xml version=\"1.0\"?><x/>");
    EXPECT_NE(env.find("xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\""), std::string::npos);
    EXPECT_NE(env.find("<nfeDadosMsg xmlns=\"" + NamespaceServico(c.servico) + "\"><x/></nfeDadosMsg>"),
              std::string::npos);
    EXPECT_EQ(env.find("Header"), std::string::npos);
  }
}

TEST(MensagensNfeTest, IdentificadoresDeInutilizacaoEEvento) {
  TPedidoInutilizacao p;
  p.cUF = 35;
  p.ano = 2024;
  p.cnpj = "12.345.678/0001-95";
  p.modelo = 65;
  p.serie = 7;
  p.nNFIni = 15;
  p.nNFFin = 123456789;
  EXPECT_EQ(IdInutilizacao(p), "ID" "35" "24" "12345678000195" "65" "007" "000000015" "123456789");
  p.serie = 1000;
  EXPECT_THROW(IdInutilizacao(p), ErroFiscal);
  p.serie = 1;
  p.nNFFin = 1000000000;
  EXPECT_THROW(IdInutilizacao(p), ErroFiscal);
  const std::string chave(44, '3');
  EXPECT_EQ(IdEventoCancelamento(chave), "ID110111" + chave + "01");
}

TEST(MensagensNfeTest, NfeDoXmlTiraDeclaracaoEEnvoltorio) {
  const std::string nfe = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\"/></NFe>";
  EXPECT_EQ(NfeDoXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + nfe), nfe);
  EXPECT_EQ(NfeDoXml("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe><infNFe Id=\"NFe1\"/>"
                     "</NFe><protNFe/></nfeProc>"),
            nfe);
  EXPECT_THROW(NfeDoXml("<NFeX/>"), ErroFiscal);
}

TEST_F(WebServicesNfeTest, AutorizacaoSincronaDevolveProtocoloENfeProcComOsBytesEnviados) {
  const std::string xml = Nfe();
  auto cliente = Cliente();
  const TRetornoAutorizacao r = cliente.Autorizar(xml, true);
  EXPECT_TRUE(r.sincrono);
  EXPECT_EQ(r.cStat, 104);
  EXPECT_EQ(r.protocolo.cStat, 100);
  EXPECT_TRUE(r.protocolo.Autorizado());
  EXPECT_EQ(r.protocolo.chNFe, chave_);
  EXPECT_EQ(r.protocolo.digVal, digest_);
  EXPECT_EQ(r.protocolo.nProt.size(), 15u);
  EXPECT_EQ(r.nfeEnviada, xml);

  const auto pedidos = sefaz_.Pedidos(ServicoSefaz::Autorizacao);
  ASSERT_EQ(pedidos.size(), 1u);
  const auto& p = pedidos[0];
  EXPECT_EQ(p.recusa, "");
  EXPECT_TRUE(p.errosEsquema.empty()) << p.errosEsquema.front();
  EXPECT_TRUE(p.assinaturaValida);
  EXPECT_TRUE(p.chaveConfere);
  EXPECT_EQ(p.indSinc, "1");
  EXPECT_EQ(p.idLote, "1");
  EXPECT_EQ(p.chave, chave_);
  EXPECT_EQ(p.nfe, xml);
  EXPECT_EQ(p.certificadoCliente, "POSTO DE TESTE LTDA:12345678000195");

  // The nfeProc is the sent NFe followed by the protocol, valid, and its signature still holds.
  EXPECT_EQ(r.nfeProc.find("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + xml), 0u);
  DocXml proc = LerXml(r.nfeProc);
  const auto erros = ValidarEsquema(proc.get(), "procNFe_v4.00.xsd");
  EXPECT_TRUE(erros.empty()) << erros.front();
  EXPECT_TRUE(VerificarAssinaturaXml(proc.get()));
}

TEST_F(WebServicesNfeTest, DocumentoAlteradoDepoisDeAssinadoEhRecusadoPelaAutoridade) {
  std::string xml = Nfe();
  const std::size_t p = xml.find("<xFant>POSTO TESTE</xFant>");
  ASSERT_NE(p, std::string::npos);
  xml.replace(p, 26, "<xFant>POSTO OUTRO</xFant>");
  auto cliente = Cliente();
  try {
    cliente.Autorizar(xml, true);
    ADD_FAILURE();
  } catch (const RejeicaoNfe& e) {
    EXPECT_EQ(e.CStat(), 297);
  }
  EXPECT_FALSE(sefaz_.Pedidos(ServicoSefaz::Autorizacao).at(0).assinaturaValida);
}

TEST_F(WebServicesNfeTest, StatusDoProtocoloNaAutorizacao) {
  struct Caso {
    RespostaSefaz resposta;
    int cStatProtocolo;   // 0: raises
    const char* noTexto;  // of the rejection
  } casos[] = {
      {RespostaSefaz::Protocolo(100), 100, ""},
      {RespostaSefaz::Protocolo(150), 150, ""},
      {RespostaSefaz::Protocolo(110), 110, ""},
      {RespostaSefaz::Protocolo(302), 302, ""},
      {RespostaSefaz::Protocolo(539), 0, "539 - "},
      {RespostaSefaz::Status(656, "Rejeição: Consumo Indevido (Deve ser aguardado 1 hora)"), 0,
       "656 - Rejeição: Consumo Indevido"},
      {RespostaSefaz::Status(999, "Rejeição: Erro não catalogado (2018.002)"), 0, "2018.002"},
  };
  int nNF = 2000;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.noTexto);
    sefaz_.Roteiro(ServicoSefaz::Autorizacao, {c.resposta});
    const std::string xml = Nfe(1, ++nNF);
    auto cliente = Cliente();
    if (c.cStatProtocolo) {
      const auto r = cliente.Autorizar(xml, true);
      EXPECT_EQ(r.protocolo.cStat, c.cStatProtocolo);
      EXPECT_FALSE(r.protocolo.nProt.empty());
      EXPECT_EQ(r.protocolo.Denegado(), c.cStatProtocolo != 100 && c.cStatProtocolo != 150);
      EXPECT_NE(r.nfeProc.find("<cStat>" + std::to_string(c.cStatProtocolo) + "</cStat>"), std::string::npos);
    } else {
      try {
        cliente.Autorizar(xml, true);
        ADD_FAILURE() << "sem rejeição";
      } catch (const RejeicaoNfe& e) {
        EXPECT_NE(std::string(e.what()).find(c.noTexto), std::string::npos) << e.what();
      }
    }
  }
}

TEST_F(WebServicesNfeTest, AutorizacaoAssincronaConsultaORecibo) {
  config_.aguardarConsultaRetMs = 500;
  sefaz_.Roteiro(ServicoSefaz::RetAutorizacao, {RespostaSefaz::Status(105), RespostaSefaz::Status(105)});
  const std::string xml = Nfe();
  auto cliente = Cliente();
  const auto r = cliente.Autorizar(xml, false);
  EXPECT_FALSE(r.sincrono);
  EXPECT_EQ(r.protocolo.cStat, 100);
  EXPECT_EQ(r.protocolo.digVal, digest_);
  EXPECT_EQ(r.nRec.size(), 15u);
  EXPECT_EQ(sefaz_.Pedidos(ServicoSefaz::Autorizacao).at(0).indSinc, "0");
  const auto consultas = sefaz_.Pedidos(ServicoSefaz::RetAutorizacao);
  ASSERT_EQ(consultas.size(), 3u);
  for (const auto& p : consultas) EXPECT_EQ(p.nRec, r.nRec);
  // First the authority's average time (1 s, longer than the configured wait), then the interval.
  EXPECT_EQ(esperas_, (std::vector<long long>{1000, 3000, 3000}));
}

TEST_F(WebServicesNfeTest, LoteAindaEmProcessamentoAposAsTentativas) {
  sefaz_.Roteiro(ServicoSefaz::RetAutorizacao, std::vector<RespostaSefaz>(6, RespostaSefaz::Status(105)));
  auto cliente = Cliente();
  try {
    cliente.Autorizar(Nfe(), false);
    ADD_FAILURE();
  } catch (const ErroEnvioNfe& e) {
    EXPECT_EQ(e.Tipo(), FalhaEnvioNfe::TempoEsgotado);
  }
  EXPECT_EQ(sefaz_.Pedidos(ServicoSefaz::RetAutorizacao).size(), 4u);
}

TEST_F(WebServicesNfeTest, ConsultaPorChave) {
  const std::string xml = Nfe();
  auto cliente = Cliente();
  const auto desconhecida = cliente.ConsultarProtocolo(chave_);
  EXPECT_EQ(desconhecida.cStat, 217);
  EXPECT_FALSE(desconhecida.protocolo);
  sefaz_.Autorizada(chave_, digest_);
  const auto c = cliente.ConsultarProtocolo(chave_);
  EXPECT_EQ(c.cStat, 100);
  ASSERT_TRUE(c.protocolo);
  EXPECT_EQ(c.protocolo->chNFe, chave_);
  EXPECT_EQ(c.protocolo->digVal, digest_);
  const auto pedidos = sefaz_.Pedidos(ServicoSefaz::ConsultaProtocolo);
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_TRUE(pedidos[1].chaveConfere);
  EXPECT_NE(pedidos[1].mensagem.find("<xServ>CONSULTAR</xServ>"), std::string::npos);
}

TEST_F(WebServicesNfeTest, CancelamentoAssinadoEStatusDoEvento) {
  Nfe();
  for (int cStat : {135, 573, 580}) {
    SCOPED_TRACE(cStat);
    sefaz_.Roteiro(ServicoSefaz::Evento, {RespostaSefaz::Status(cStat)});
    auto cliente = Cliente();
    const auto r = cliente.Cancelar(Cancelamento());
    EXPECT_EQ(r.cStat, 128);
    ASSERT_EQ(r.eventos.size(), 1u);
    EXPECT_EQ(r.eventos[0].cStat, cStat);
    EXPECT_EQ(r.eventos[0].chNFe, chave_);
    EXPECT_EQ(r.eventos[0].nProt.empty(), cStat == 580);
    DocXml proc = LerXml(r.xmlEvento);
    const auto erros = ValidarEsquema(proc.get(), "procEventoCancNFe_v1.00.xsd");
    EXPECT_TRUE(erros.empty()) << erros.front();
    EXPECT_TRUE(VerificarAssinaturaXml(proc.get()));
  }
  for (const auto& p : sefaz_.Pedidos(ServicoSefaz::Evento)) {
    EXPECT_TRUE(p.errosEsquema.empty());
    EXPECT_TRUE(p.assinaturaValida);
    EXPECT_TRUE(p.chaveConfere);
    EXPECT_NE(p.mensagem.find("<descEvento>Cancelamento</descEvento><nProt>135240000000001</nProt>"),
              std::string::npos);
  }
}

TEST_F(WebServicesNfeTest, InutilizacaoAssinadaEStatus) {
  for (int cStat : {102, 563}) {
    SCOPED_TRACE(cStat);
    sefaz_.Roteiro(ServicoSefaz::Inutilizacao, {RespostaSefaz::Status(cStat)});
    auto cliente = Cliente();
    const auto r = cliente.Inutilizar(Inutilizacao());
    EXPECT_EQ(r.cStat, cStat);
    EXPECT_EQ(r.nProt.empty(), cStat != 102);
  }
  for (const auto& p : sefaz_.Pedidos(ServicoSefaz::Inutilizacao)) {
    EXPECT_TRUE(p.errosEsquema.empty());
    EXPECT_TRUE(p.assinaturaValida);
    EXPECT_TRUE(p.chaveConfere);
    EXPECT_EQ(p.chave, IdInutilizacao(Inutilizacao()));
  }
}

TEST_F(WebServicesNfeTest, StatusDoServicoERespostaCompactada) {
  sefaz_.Roteiro(ServicoSefaz::Status, {RespostaSefaz::De(Forma::Gzip)});
  auto cliente = Cliente();
  for (int i = 0; i < 2; ++i) {
    const auto s = cliente.StatusServico();
    EXPECT_EQ(s.cStat, 107);
    EXPECT_EQ(s.cUF, 35);
  }
  const auto pedidos = sefaz_.Pedidos(ServicoSefaz::Status);
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_NE(pedidos[0].mensagem.find("<cUF>35</cUF><xServ>STATUS</xServ>"), std::string::npos);
}

// A transport of the caller's carries the exchange instead of libcurl: it gets the service's address,
// the envelope and the time-out, and its answer is read as the authority's, status included.
TEST_F(WebServicesNfeTest, TransporteDoChamadorLevaOEnvelopeETrazAResposta) {
  struct Pedido {
    std::string url, envelope;
    ServicoWebNfe servico{};
    int timeoutMs = 0;
  };
  std::vector<Pedido> pedidos;
  long status = 200;
  const std::string ret = "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
                          "<verAplic>SP_NFE_PL009_V4</verAplic><cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo>"
                          "<cUF>35</cUF><dhRecbto>2024-05-10T14:30:05-03:00</dhRecbto><tMed>1</tMed></retConsStatServ>";
  TransporteNfe transporte = [&](const std::string& url, ServicoWebNfe servico, const std::string& envelope, int ms) {
    pedidos.push_back({url, envelope, servico, ms});
    return TRespostaHttpNfe{status, std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\""
                                                "http://www.w3.org/2003/05/soap-envelope\"><soap:Body><nfeResultMsg xmlns=\"") +
                                        NamespaceServico(ServicoWebNfe::StatusServico) + "\">" + ret +
                                        "</nfeResultMsg></soap:Body></soap:Envelope>"};
  };
  config_.certificadosCa.clear();  // the transport's business, not the client's
  TClienteWebServicesNfe cliente(config_, transporte);
  EXPECT_EQ(cliente.StatusServico().cStat, 107);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].url, sefaz_.Endereco(ServicoSefaz::Status));
  EXPECT_EQ(pedidos[0].servico, ServicoWebNfe::StatusServico);
  EXPECT_EQ(pedidos[0].timeoutMs, 10000);
  EXPECT_EQ(pedidos[0].envelope, EnvelopeSoap(ServicoWebNfe::StatusServico, MontarConsStatServ(2, 35)));
  EXPECT_TRUE(sefaz_.Pedidos().empty()) << "nothing went over the network";
  status = 503;
  try {
    cliente.StatusServico();
    ADD_FAILURE() << "an HTTP error read as an answer";
  } catch (const ErroEnvioNfe& e) {
    EXPECT_EQ(e.Tipo(), FalhaEnvioNfe::ErroHttp) << e.what();
  }
}

TEST_F(WebServicesNfeTest, FalhasDeEnvioCarregamSeuTexto) {
  struct Caso {
    RespostaSefaz resposta;
    FalhaEnvioNfe tipo;
    const char* noTexto;
  } casos[] = {
      {RespostaSefaz::De(Forma::FalhaSoap, "Rejeicao: Consumo Indevido"), FalhaEnvioNfe::FalhaSoap,
       "Rejeicao: Consumo Indevido"},
      {RespostaSefaz::De(Forma::ErroHttp, "Servico em manutencao"), FalhaEnvioNfe::ErroHttp, "503"},
      {RespostaSefaz::De(Forma::NaoXml), FalhaEnvioNfe::RespostaInvalida, "XML malformado"},
      {RespostaSefaz::De(Forma::ForaDoEsquema), FalhaEnvioNfe::RespostaInvalida, "retConsStatServ fora do esquema"},
      {RespostaSefaz::De(Forma::Silencio), FalhaEnvioNfe::TempoEsgotado, "400 ms"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.noTexto);
    sefaz_.Roteiro(ServicoSefaz::Status, {c.resposta});
    config_.timeoutMs = c.tipo == FalhaEnvioNfe::TempoEsgotado ? 400 : 10000;
    auto cliente = Cliente();
    try {
      cliente.StatusServico();
      ADD_FAILURE() << "sem falha";
    } catch (const ErroEnvioNfe& e) {
      EXPECT_EQ(e.Tipo(), c.tipo) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.noTexto), std::string::npos) << e.what();
    }
  }
  sefaz_.Liberar();
}

bool Utf8SemControles(const std::string& t) {
  for (std::size_t i = 0; i < t.size();) {
    const unsigned char b = static_cast<unsigned char>(t[i]);
    const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > t.size() || (n == 1 && (b < 0x20 || b == 0x7F))) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Reproducers of odd answers: each failure is an ErroEnvioNfe whose text is valid UTF-8 without
// control characters and of bounded size (it becomes the stored reason); prefixed attributes of an
// answer survive its re-reading.
TEST_F(WebServicesNfeTest, RespostasEstranhasDaoFalhasLegiveis) {
  const std::string latin1 = "Servi\xe7o indispon\xedvel \x1b[31mtente\x1b[0m\r\nmais tarde";
  const std::string cortado = std::string(180, 'a') + "Opera\xc3\xa7\xc3\xa3o" + std::string(400, 'b');
  const std::string ret = "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
  const std::string xsi = "<retConsStatServ xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                          "xsi:schemaLocation=\"http://www.portalfiscal.inf.br/nfe retConsStatServ_v4.00.xsd\" "
                          "xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
  auto trocado = [](const std::string& de, const std::string& para) {
    RespostaSefaz r;
    r.trocar = de;
    r.por = para;
    return r;
  };
  struct Caso {
    const char* nome;
    ServicoSefaz servico;
    RespostaSefaz resposta;
    std::optional<FalhaEnvioNfe> tipo;  // nothing: the answer is read
    std::string noTexto;
  } casos[] = {
      {"pagina de erro Latin-1", ServicoSefaz::Status, RespostaSefaz::De(Forma::ErroHttp, latin1), FalhaEnvioNfe::ErroHttp,
       "Servi\xEF\xBF\xBDo indispon\xEF\xBF\xBDvel [31mtente[0m  mais tarde"},
      {"UTF-8 cortado no byte 200", ServicoSefaz::Status, RespostaSefaz::De(Forma::ErroHttp, cortado),
       FalhaEnvioNfe::ErroHttp, std::string(180, 'a') + "Opera\xc3\xa7\xc3\xa3o" + std::string(5, 'b')},
      {"falha SOAP de 60 KB", ServicoSefaz::Status, RespostaSefaz::De(Forma::FalhaSoap, std::string(60000, 'x')),
       FalhaEnvioNfe::FalhaSoap, std::string(100, 'x')},
      {"idLote de 15 digitos", ServicoSefaz::Evento, trocado("<idLote>1</idLote>", "<idLote>999999999999999</idLote>"),
       FalhaEnvioNfe::RespostaInvalida, "idLote fora do intervalo"},
      {"xsi:schemaLocation", ServicoSefaz::Status, trocado(ret, xsi), std::nullopt, ""},
      {"schemaLocation com e sem prefixo", ServicoSefaz::Status,
       trocado(ret, xsi + " schemaLocation=\"http://www.portalfiscal.inf.br/nfe\""), FalhaEnvioNfe::RespostaInvalida,
       "fora do esquema"},
  };
  Nfe();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    sefaz_.Roteiro(c.servico, {c.resposta});
    auto cliente = Cliente();
    try {
      if (c.servico == ServicoSefaz::Evento) cliente.Cancelar(Cancelamento());
      else EXPECT_EQ(cliente.StatusServico().cStat, 107);
      EXPECT_FALSE(c.tipo) << "no failure";
    } catch (const ErroEnvioNfe& e) {
      const std::string t = e.what();
      ASSERT_TRUE(c.tipo) << t;
      EXPECT_EQ(e.Tipo(), *c.tipo) << t;
      EXPECT_NE(t.find(c.noTexto), std::string::npos) << t;
      EXPECT_TRUE(Utf8SemControles(t)) << t;
      EXPECT_LT(t.size(), 700u);
    }
  }
}

TEST_F(WebServicesNfeTest, AutorizacaoRespondidaDepoisDoTempoEsgotadoApareceNaConsulta) {
  RespostaSefaz tardia = RespostaSefaz::Protocolo(100);
  tardia.atraso = 5000ms;
  sefaz_.Roteiro(ServicoSefaz::Autorizacao, {tardia});
  const std::string xml = Nfe();
  config_.timeoutMs = 1500;
  auto cliente = Cliente();
  try {
    cliente.Autorizar(xml, true);
    ADD_FAILURE();
  } catch (const ErroEnvioNfe& e) {
    EXPECT_EQ(e.Tipo(), FalhaEnvioNfe::TempoEsgotado) << e.what();
  }
  ASSERT_TRUE(sefaz_.EsperarAutorizacao(chave_, 20s));
  cliente.Configuracoes().timeoutMs = 5000;
  const auto c = cliente.ConsultarProtocolo(chave_);
  EXPECT_EQ(c.cStat, 100);
  ASSERT_TRUE(c.protocolo);
  EXPECT_EQ(c.protocolo->digVal, digest_);
  sefaz_.Liberar();
}

TEST_F(WebServicesNfeTest, ConfiguracaoDoComponente) {
  teste::GravarArquivo(raiz_.caminho() / "Conf" / "PDVService.ini",
                       "[NFCE]\r\nCERTIFICADOS_CA_SEFAZ=" + teste::PkiSefaz().ca.string() + "\r\n");
  TConfiguracaoNfce c;
  c.uf = " SP ";
  c.tpAmb = 2;
  c.certificado = config_.certificado;
  c.pastaXml = config_.pastaXml;
  c.timeoutMs = 13000;
  c.intervaloTentativasMs = 2500;
  c.tentativas = 2;
  const TConfiguracaoWebServicesNfe w = ConfiguracaoWebServices(c);
  EXPECT_EQ(w.uf, "SP");
  EXPECT_EQ(w.certificadosCa, teste::PkiSefaz().ca);
  EXPECT_EQ(w.timeoutMs, 13000);
  EXPECT_EQ(w.intervaloTentativasMs, 2500);
  EXPECT_EQ(w.tentativas, 2);
  EXPECT_EQ(TClienteWebServicesNfe(w).StatusServico().cStat, 107);
}

TEST_F(WebServicesNfeTest, PrazoLimitaARequisicaoENaoDeixaComecarOutra) {
  sefaz_.Roteiro(ServicoSefaz::Autorizacao, {RespostaSefaz::De(Forma::Silencio)});
  const std::string xml = Nfe();
  auto cliente = Cliente();
  const auto inicio = std::chrono::steady_clock::now();
  cliente.DefinirPrazo(inicio + 2s);
  try {
    cliente.Autorizar(xml, true);
    ADD_FAILURE();
  } catch (const ErroEnvioNfe& e) {
    EXPECT_EQ(e.Tipo(), FalhaEnvioNfe::TempoEsgotado) << e.what();
  }
  // Well before the request's own 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 6s);
  std::this_thread::sleep_until(inicio + 2s + 50ms);
  try {
    cliente.StatusServico();
    ADD_FAILURE();
  } catch (const ErroEnvioNfe& e) {
    EXPECT_EQ(e.Tipo(), FalhaEnvioNfe::Prazo);
  }
  EXPECT_TRUE(sefaz_.Pedidos(ServicoSefaz::Status).empty());
  sefaz_.Liberar();
}

TEST_F(WebServicesNfeTest, CertificadosDaConexao) {
  // A legacy PKCS#12 (RC2/3DES) is accepted by the TLS client as well.
  config_.certificado = CertificadoCliente(teste::PkiSefaz().clienteLegadoPfx);
  EXPECT_EQ(Cliente().StatusServico().cStat, 107);
  EXPECT_EQ(sefaz_.Pedidos().back().certificadoCliente, "POSTO DE TESTE LTDA:12345678000195");

  // A client certificate of another CA never reaches a service.
  config_.certificado = CertificadoCliente(teste::PkiSefaz().clienteOutraCaPfx);
  const std::size_t antes = sefaz_.Pedidos().size();
  try {
    Cliente().StatusServico();
    ADD_FAILURE();
  } catch (const ErroEnvioNfe& e) {
    EXPECT_EQ(e.Tipo(), FalhaEnvioNfe::Transporte) << e.what();
  }
  EXPECT_EQ(sefaz_.Pedidos().size(), antes);

  // A server whose certificate another CA signed is refused.
  config_.certificado = CertificadoCliente(teste::PkiSefaz().clientePfx);
  SefazFalsa impostora(true);
  impostora.GravarEnderecos(raiz_.caminho() / "impostora.ini");
  DefinirArquivoEnderecosNfce(raiz_.caminho() / "impostora.ini");
  try {
    Cliente().StatusServico();
    ADD_FAILURE();
  } catch (const ErroEnvioNfe& e) {
    EXPECT_EQ(e.Tipo(), FalhaEnvioNfe::Transporte) << e.what();
  }
  EXPECT_TRUE(impostora.Pedidos().empty());
}

TEST_F(WebServicesNfeTest, SemCadeiaDeCertificadosFalhaNomeandoOAjuste) {
  for (const fs::path& ca : {fs::path(), raiz_.caminho() / "nao-existe.pem"}) {
    config_.certificadosCa = ca;
    try {
      Cliente().StatusServico();
      ADD_FAILURE();
    } catch (const ErroEnvioNfe& e) {
      EXPECT_EQ(e.Tipo(), FalhaEnvioNfe::Configuracao);
      EXPECT_NE(std::string(e.what()).find("CERTIFICADOS_CA_SEFAZ da seção NFCE"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(sefaz_.Pedidos().empty());
}

TEST_F(WebServicesNfeTest, FalsaRecusaTipoAcaoENamespaceErrados) {
  const fs::path pasta = teste::PkiSefaz().ca.parent_path();
  const std::string corpo = EnvelopeSoap(ServicoWebNfe::StatusServico, MontarConsStatServ(2, 35));
  struct Caso {
    std::string tipo, corpo, recusa;
  } casos[] = {
      {"text/xml; charset=utf-8", corpo, "Content-Type"},
      {TipoConteudoSoap(ServicoWebNfe::ConsultaProtocolo), corpo, "ação SOAP"},
      {TipoConteudoSoap(ServicoWebNfe::StatusServico), EnvelopeSoap(ServicoWebNfe::ConsultaProtocolo, MontarConsStatServ(2, 35)),
       "nfeDadosMsg"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.recusa);
    httplib::SSLClient http("127.0.0.1", sefaz_.Porta(), (pasta / "cliente.pem").string(),
                            (pasta / "cliente.key").string());
    http.set_ca_cert_path(teste::PkiSefaz().ca.c_str());
    auto r = http.Post("/ws/NFeStatusServico4", c.corpo, c.tipo.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_NE(sefaz_.Pedidos().back().recusa.find(c.recusa), std::string::npos) << sefaz_.Pedidos().back().recusa;
  }
}

TEST_F(WebServicesNfeTest, MensagensGuardadasPorDiaSoParaODonoESemSegredos) {
  teste::RelogioParado relogio(2026, 3, 7, 10);
  const std::string xml = Nfe();
  auto cliente = Cliente();
  cliente.Autorizar(xml, true);
  cliente.Cancelar(Cancelamento());
  const fs::path dia = config_.pastaXml / "2026" / "03" / "07";
  ASSERT_TRUE(fs::is_directory(dia));
  struct stat st {};
  // Every level the client made, from the NFC-e folder down to the day.
  for (fs::path nivel = dia; nivel != raiz_.caminho(); nivel = nivel.parent_path()) {
    ASSERT_EQ(::stat(nivel.c_str(), &st), 0) << nivel;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << nivel;
  }
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(dia)) {
    nomes.push_back(e.path().filename().string());
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    const std::string texto = teste::LerArquivoInteiro(e.path());
    for (const char* segredo : {teste::kCsc, teste::kCsrt, teste::PkiSefaz().senha.c_str()})
      EXPECT_EQ(texto.find(segredo), std::string::npos) << e.path();
    EXPECT_EQ(texto.find("PRIVATE KEY"), std::string::npos);
  }
  ASSERT_EQ(nomes.size(), 4u);
  for (const char* fim : {"-env-lot.xml", "-rec.xml", "-ped-eve.xml", "-eve.xml"}) {
    const std::string esperado = "20260307100000000-" + chave_ + fim;
    EXPECT_NE(std::find(nomes.begin(), nomes.end(), esperado), nomes.end()) << esperado;
  }
  const std::string log = teste::LerLog();
  EXPECT_NE(log.find("NFeAutorizacao4"), std::string::npos);
  for (const char* segredo : {teste::kCsc, teste::kCsrt, teste::PkiSefaz().senha.c_str()})
    EXPECT_EQ(log.find(segredo), std::string::npos);
}

// A message that cannot be written costs the send nothing, and its log line says why (a plain
// file where the day's folder goes: not even root writes there).
TEST_F(WebServicesNfeTest, MensagemQueNaoSeGravaDizOMotivoNoLog) {
  teste::RelogioParado relogio(2026, 3, 8, 10);
  fs::create_directories(config_.pastaXml / "2026" / "03");
  teste::GravarArquivo(config_.pastaXml / "2026" / "03" / "08", "");
  auto cliente = Cliente();
  cliente.Autorizar(Nfe(), true);
  const std::string log = teste::LerLog();
  const std::string linha = "NFCE - nao foi possivel gravar " + (config_.pastaXml / "2026" / "03" / "08").string() + "/";
  const size_t onde = log.find(linha);
  ASSERT_NE(onde, std::string::npos) << log;
  const std::string resto = log.substr(onde, log.find('\n', onde) - onde);
  EXPECT_NE(resto.find("-env-lot.xml: " + (config_.pastaXml / "2026" / "03" / "08").string() + " nao e uma pasta"),
            std::string::npos)
      << resto;
}

// The message folders are the service's user's, and a process of root sends too: whatever that
// user plants at a level or at a message's name (a link to a folder of root's, a FIFO, a file)
// stops the copy there, named in the log, with nothing made, written or waited on anywhere else;
// the document is sent all the same.
TEST_F(WebServicesNfeTest, MensagemNaoSegueOQueOUsuarioPoeNoCaminho) {
  teste::RelogioParado relogio(2026, 3, 7, 10);
  const fs::path ano = config_.pastaXml / "2026", mes = ano / "03", dia = mes / "07";
  const fs::path mensagem;  // empty: the name of the message the case sends
  enum class Posto { Ligacao, Fifo, Arquivo };
  struct Caso {
    fs::path nivel;
    Posto posto;
    const char* motivo;
  };
  std::vector<Caso> casos;
  for (const fs::path& nivel : {ano, mes, dia}) {
    casos.push_back({nivel, Posto::Ligacao, "e uma ligacao simbolica"});
    casos.push_back({nivel, Posto::Fifo, "nao e uma pasta"});
    casos.push_back({nivel, Posto::Arquivo, "nao e uma pasta"});
  }
  casos.push_back({mensagem, Posto::Ligacao, "e uma ligacao simbolica"});
  casos.push_back({mensagem, Posto::Fifo, "ja existe"});
  casos.push_back({mensagem, Posto::Arquivo, "ja existe"});
  int nNF = 2000;
  for (const Caso& c : casos) {
    const std::string xml = Nfe(1, ++nNF);
    const fs::path nome = dia / ("20260307100000000-" + chave_ + "-env-lot.xml");
    const fs::path lugar = c.nivel.empty() ? nome : c.nivel;
    SCOPED_TRACE(lugar.string() + " " + std::to_string(static_cast<int>(c.posto)));
    fs::remove_all(config_.pastaXml);
    fs::create_directories(lugar.parent_path());
    // A folder only root reaches: what a link there would make root write into.
    teste::PastaTemporaria deRoot;
    ::chmod(deRoot.caminho().c_str(), 0700);
    switch (c.posto) {
      case Posto::Ligacao:
        fs::create_symlink(c.nivel.empty() ? deRoot / "alvo.xml" : deRoot.caminho(), lugar);
        break;
      case Posto::Fifo:
        ASSERT_EQ(::mkfifo(lugar.c_str(), 0600), 0);
        break;
      case Posto::Arquivo:
        teste::GravarArquivo(lugar, "do usuario");
        break;
    }
    teste::ApagarLog();
    const TRetornoAutorizacao r = Cliente().Autorizar(xml, true);
    EXPECT_EQ(r.protocolo.cStat, 100);
    EXPECT_TRUE(fs::is_empty(deRoot.caminho()));
    if (c.posto == Posto::Fifo) {
      EXPECT_EQ(fs::symlink_status(lugar).type(), fs::file_type::fifo);
    } else if (c.posto == Posto::Arquivo) {
      EXPECT_EQ(teste::LerArquivoInteiro(lugar), "do usuario");
    }
    const std::string log = teste::LerLog();
    const std::string linha =
        "NFCE - nao foi possivel gravar " + nome.string() + ": " + lugar.string() + " " + c.motivo;
    EXPECT_NE(log.find(linha), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace vorzo
