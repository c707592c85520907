/*
 * Tests the NFC-e writer end to end: each case starts from the hand-filled example document,
 * changes one thing, has a component generate and sign the XML, and inspects the result as text.
 * Each written document is checked twice: by the xmllint and xmlsec1 tools, and by the layer's own
 * schema and signature checks. The fixture sets São Paulo local time, the test addresses file and
 * the repository's schema folder before each test and clears all three after, because the
 * generator reads them as process-wide settings. The last two tests check the addresses reader
 * alone, on the test file and on the file the project ships.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "framework/DataHora.hpp"
#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/Assinatura.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/ComponenteNfce.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "sales/fiscal/XmlNfce.hpp"
#include "support/Suporte.hpp"

namespace vorzo::fiscal {
namespace {

using teste::Certificado;

// Text of the first element named `tag` written without attributes, or "<ausente>" when there is
// none; later occurrences are reached by narrowing `xml` with substr first. Example: for
// "<a><b>7</b></a>" and "b", "<b>" is found at 3, the text starts at 3 + 1 + 2 = 6, and "7" is
// returned.
std::string Entre(const std::string& xml, const std::string& tag) {
  const auto a = xml.find("<" + tag + ">");
  if (a == std::string::npos) return "<ausente>";
  const auto inicio = a + tag.size() + 2;
  return xml.substr(inicio, xml.find("</" + tag + ">", inicio) - inicio);
}

class DocumentoNfceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fuso_.emplace("America/Sao_Paulo");
    teste::GravarEnderecosTeste(pasta_ / "enderecos.ini");
    DefinirArquivoEnderecosNfce(pasta_ / "enderecos.ini");
    // Validar and ValidarEsquema resolve the schema files through this folder.
    DefinirPastaEsquemas(PastaEsquemasRepositorio());
  }
  void TearDown() override {
    // Each global setting made in SetUp is undone, so tests outside this fixture, such as the
    // EnderecosNfceTest ones, start without them.
    fuso_.reset();
    DefinirArquivoEnderecosNfce({});
    DefinirPastaEsquemas({});
  }

  // The same configuration as Assinar in the receipt support. GerarXML throws ErroFiscal for a
  // document it cannot write, which the failure tests rely on.
  TComponenteNfce Componente(const TDocumentoNfce& d) {
    TComponenteNfce c;
    c.Configuracoes.certificado =
        TCertificadoDigital::DePkcs12(Certificado().bytes, teste::kSenhaCertificado);
    c.Configuracoes.idCsc = teste::kIdCsc;
    c.Configuracoes.csc = teste::kCsc;
    c.Documento = d;
    c.GerarXML();
    return c;
  }

  // Both the command-line tools and the layer's own checks.
  void EsperarValidoEAssinado(const std::string& xml) {
    EXPECT_TRUE(teste::ValidoNoEsquema(xml));
    EXPECT_TRUE(teste::AssinaturaConfere(xml, Certificado().pem));
    // The layer's own parser and checks run on the same text, so both kinds of check must agree on
    // it.
    DocXml doc = LerXml(xml);
    EXPECT_TRUE(VerificarAssinaturaXml(doc.get()));
    const auto erros = ValidarEsquema(doc.get(), "nfe_v4.00.xsd");
    EXPECT_TRUE(erros.empty()) << (erros.empty() ? "" : erros.front());
  }

  teste::PastaTemporaria pasta_;
  std::optional<vorzo::teste::FusoHorario> fuso_;
};

TEST_F(DocumentoNfceTest, DocumentoCompletoValidaAssinaEChaveConfere) {
  TComponenteNfce c = Componente(teste::DocumentoExemplo());
  const std::string& xml = c.Xml();
  EsperarValidoEAssinado(xml);
  EXPECT_TRUE(c.Validar().empty());

  // Key: cUF, AAMM, CNPJ, model, series, number, emission type, cNF, digit.
  const std::string& chave = c.Chave();
  // Must hold before the substr calls below, which would otherwise run past the end.
  ASSERT_EQ(chave.size(), 44u);
  // 35 is São Paulo's IBGE state code, the example issuer's state.
  EXPECT_EQ(chave.substr(0, 2), "35");
  EXPECT_EQ(chave.substr(2, 4), "2405");
  // The issuer's CNPJ as digits only, with no punctuation.
  EXPECT_EQ(chave.substr(6, 14), "12345678000195");
  EXPECT_EQ(chave.substr(20, 2), "65");
  EXPECT_EQ(chave.substr(22, 3), "001");
  EXPECT_EQ(chave.substr(25, 9), "000001234");
  // Emission type 1 is normal emission; the offline test below expects 9 here.
  EXPECT_EQ(chave.substr(34, 1), "1");
  EXPECT_EQ(chave.substr(35, 8), "00004471");
  EXPECT_TRUE(ChaveAcessoValida(chave));
  EXPECT_NE(xml.find("<infNFe Id=\"NFe" + chave + "\" versao=\"4.00\">"), std::string::npos);
  // cDV repeats the key's last character, its check digit.
  EXPECT_EQ(Entre(xml, "cDV"), chave.substr(43));

  // Published defaults, the local offset, no exit date on a consumer document.
  EXPECT_EQ(Entre(xml, "procEmi"), "0");
  EXPECT_EQ(Entre(xml, "indTot"), "1");
  EXPECT_EQ(Entre(xml, "vFCPSTRet"), "0.00");
  EXPECT_EQ(Entre(xml, "vIPIDevol"), "0.00");
  // The -03:00 offset comes from the São Paulo zone set in SetUp.
  EXPECT_EQ(Entre(xml, "dhEmi"), "2024-05-10T14:30:00-03:00");
  EXPECT_EQ(xml.find("dhSaiEnt"), std::string::npos);
  EXPECT_EQ(Entre(xml, "vNF"), "153.75");
  EXPECT_EQ(Entre(xml, "vEncIni"), "975.000");
  EXPECT_EQ(Entre(xml, "pOrig"), "60");
  // The signature is computed over the exact text, so the writer emits no line breaks or blanks
  // between tags that could change when the document is stored or read again.
  EXPECT_EQ(xml.find('\n'), std::string::npos);
  EXPECT_EQ(xml.find("> <"), std::string::npos);

  // hashCSRT over the CSRT and the key; the CSRT itself never in the document.
  EXPECT_EQ(Entre(xml, "hashCSRT"), HashCsrt(teste::kCsrt, chave));
  EXPECT_EQ(xml.find(teste::kCsrt), std::string::npos);

  // infNFeSupl between infNFe and Signature; QR hash recomputed from the CSC.
  const auto supl = xml.find("<infNFeSupl>"), fimInf = xml.find("</infNFe>"), sig = xml.find("<Signature");
  EXPECT_LT(fimInf, supl);
  EXPECT_LT(supl, sig);
  const std::string qr = Entre(xml, "qrCode");
  // The SP homologation QRCODE entry of the test addresses file.
  const std::string prefixo = "https://qrcode.homologacao.teste.invalid/qrcode?p=";
  ASSERT_EQ(qr.rfind(prefixo, 0), 0u) << qr;
  const std::string p = qr.substr(prefixo.size());
  // The online parameters: the key, then version 2, environment 2 and the CSC id "000002" written
  // without its leading zeros.
  const std::string semHash = chave + "|2|2|2";
  // The hash is the SHA-1 of the parameter text followed by the CSC, recomputed here with Sha1Hex
  // rather than by the writer's own code.
  EXPECT_EQ(p, semHash + "|" + teste::Sha1Hex(semHash + teste::kCsc));
  EXPECT_EQ(xml.find(teste::kCsc), std::string::npos);
  EXPECT_EQ(Entre(xml, "urlChave"), "https://consulta.homologacao.teste.invalid/consulta");
}

TEST_F(DocumentoNfceTest, QrCodeOfflineLevaDiaValorEDigest) {
  TDocumentoNfce d = teste::DocumentoExemplo();
  // Offline contingency (tpEmis 9) requires the contingency time and justification, so both are
  // filled in or the schema check fails.
  d.ide.tpEmis = 9;
  d.ide.dhCont = d.ide.dhEmi;
  d.ide.xJust = "Perda de comunicacao com a Internet";
  TComponenteNfce c = Componente(d);
  EsperarValidoEAssinado(c.Xml());
  const std::string digest = Entre(c.Xml(), "DigestValue");
  // DigestValue as written in the Signature must equal what the component reports, since the QR
  // code is built from the latter.
  ASSERT_EQ(digest, c.DigestValue());
  std::string hex;
  char b[3];
  // The hex is taken of the base64 text's characters, not of the decoded bytes: a SHA-1 digest is
  // 20 bytes, 28 base64 characters with padding, and so 56 hex digits.
  for (unsigned char ch : digest) {
    std::snprintf(b, sizeof b, "%02x", ch);
    hex += b;
  }
  EXPECT_EQ(hex.size(), 56u);
  // The offline form adds the emission day, the total vNF and the digest hex between the CSC id
  // and the environment fields.
  const std::string semHash = c.Chave() + "|2|2|10|153.75|" + hex + "|2";
  const std::string qr = Entre(c.Xml(), "qrCode");
  EXPECT_EQ(qr.substr(qr.find("?p=") + 3), semHash + "|" + teste::Sha1Hex(semHash + teste::kCsc));
  // Key position 34 holds the emission type, so contingency also changes the key.
  EXPECT_EQ(c.Chave().substr(34, 1), "9");
}

TEST_F(DocumentoNfceTest, TextoComQuebrasEEspacosValidaEVoltaComPontoEVirgula) {
  TDocumentoNfce d = teste::DocumentoExemplo();
  d.infCpl = "  Total de FCP: R$1,00  \r\n  Cobrado R$ 2,00\r\n\r\n";
  TComponenteNfce c = Componente(d);
  EsperarValidoEAssinado(c.Xml());
  // Leading blanks are dropped, inner blanks stay as written, and each CR LF, the two trailing
  // ones included, becomes ';'.
  EXPECT_EQ(Entre(c.Xml(), "infCpl"), "Total de FCP: R$1,00  ;  Cobrado R$ 2,00;;");
}

TEST_F(DocumentoNfceTest, AmbienteDecideTextosDeHomologacao) {
  struct Caso {
    int tpAmb;
    std::string xProd1, xProd2, xNome;
  };
  // Homologation replaces only the first item's description and the buyer's name with the fixed
  // texts; the second item is written as given.
  const Caso casos[] = {
      {2, kTextoHomologacaoProduto, "AGUA MINERAL 500ML", kTextoHomologacaoDestinatario},
      {1, "GASOLINA COMUM", "AGUA MINERAL 500ML", "JOSE DA SILVA"},
  };
  for (const Caso& caso : casos) {
    TDocumentoNfce d = teste::DocumentoExemplo();
    d.ide.tpAmb = caso.tpAmb;
    TComponenteNfce c = Componente(d);
    const std::string& xml = c.Xml();
    // Entre only finds the first xProd, so the second item is reached by cutting the text at its
    // det.
    const auto segundo = xml.find("<det nItem=\"2\">");
    EXPECT_EQ(Entre(xml, "xProd"), caso.xProd1) << caso.tpAmb;
    EXPECT_EQ(Entre(xml.substr(segundo), "xProd"), caso.xProd2) << caso.tpAmb;
    EXPECT_EQ(Entre(xml.substr(xml.find("<dest>")), "xNome"), caso.xNome) << caso.tpAmb;
    // The QR address follows the environment, taken from the matching section of the addresses
    // file.
    EXPECT_NE(Entre(xml, "qrCode").find(caso.tpAmb == 2 ? "homologacao" : "producao"), std::string::npos);
    EsperarValidoEAssinado(xml);
  }
}

TEST_F(DocumentoNfceTest, NomeComApostrofoEIgualVerificaDepoisDeReler) {
  TDocumentoNfce d = teste::DocumentoExemplo();
  d.ide.tpAmb = 1;
  d.det[1].prod.xProd = "BISCOITO D'AGUA \"TIPO=1\" <PACOTE> & CIA";
  TComponenteNfce c = Componente(d);
  // The apostrophe is written as a numeric reference, and both quote marks and the markup
  // characters as named entities.
  EXPECT_NE(c.Xml().find("BISCOITO D&#39;AGUA &quot;TIPO=1&quot; &lt;PACOTE&gt; &amp; CIA"), std::string::npos);
  // Read back and written again, as a stored row gives it back.
  DocXml relido = LerXml(c.Xml());
  // Reading and writing again must give identical bytes; any change in escaping or layout would
  // break the signature of a document loaded from storage.
  const std::string reescrito = SerializarXml(relido.get());
  EXPECT_EQ(reescrito, c.Xml());
  EsperarValidoEAssinado(reescrito);
}

TEST_F(DocumentoNfceTest, AlteracaoDepoisDeAssinarEhDetectada) {
  TComponenteNfce c = Componente(teste::DocumentoExemplo());
  std::string adulterado = c.Xml();
  const auto pos = adulterado.find("<vNF>153.75</vNF>");
  ASSERT_NE(pos, std::string::npos);
  // 17 is the length of "<vNF>153.75</vNF>"; one cent more must break the digest.
  adulterado.replace(pos, 17, "<vNF>153.76</vNF>");
  DocXml doc = LerXml(adulterado);
  EXPECT_FALSE(VerificarAssinaturaXml(doc.get()));
  EXPECT_FALSE(teste::AssinaturaConfere(adulterado, Certificado().pem));
}

// Each ICMS/PIS choice writes the group the layout lays out for it, and the document validates.
TEST_F(DocumentoNfceTest, GruposDeImpostoPorCstECsosn) {
  // Parses a decimal written with a dot.
  auto C = [](const char* t) { return Currency::DeTextoPonto(t); };
  struct Caso {
    int crt;
    std::string cst, csosn, pisCst;
    std::string grupoIcms, grupoPis;
  };
  const Caso casos[] = {
      {3, "00", "", "01", "ICMS00", "PISAliq"},   {3, "20", "", "02", "ICMS20", "PISAliq"},
      {3, "40", "", "04", "ICMS40", "PISNT"},     {3, "41", "", "06", "ICMS40", "PISNT"},
      {3, "60", "", "07", "ICMS60", "PISNT"},     {3, "61", "", "99", "ICMS61", "PISOutr"},
      {3, "90", "", "49", "ICMS90", "PISOutr"},   {3, "10", "", "01", "ICMS10", "PISAliq"},
      {1, "", "102", "49", "ICMSSN102", "PISOutr"}, {1, "", "500", "04", "ICMSSN500", "PISNT"},
      {1, "", "101", "99", "ICMSSN101", "PISOutr"}, {1, "", "900", "99", "ICMSSN900", "PISOutr"},
  };
  for (const Caso& caso : casos) {
    TDocumentoNfce d = teste::DocumentoExemplo();
    d.emit.CRT = caso.crt;
    // The first item keeps its own ICMS; giving it a CSOSN as well gives it a code for the CRT 1
    // (Simples) cases too.
    d.det[0].imposto.ICMS->CSOSN = "500";
    TIcms& i = *d.det[1].imposto.ICMS;
    i.CST = caso.cst;
    i.CSOSN = caso.csosn;
    // Every case sets fields of every group, so the writer must pick only the fields of the chosen
    // group, or Validar reports them against the schema.
    i.pRedBC = C("10");
    // vBCST only for CST 10, and vICMSDeson only for 20 and 40, the codes whose groups are
    // expected to carry them.
    i.vBCST = caso.cst == "10" ? C("6.50") : Currency();
    i.vICMSDeson = caso.cst == "20" || caso.cst == "40" ? C("0.13") : Currency();
    i.motDesICMS = 9;
    i.adRemICMSRet = C("1.4700");
    i.vICMSMonoRet = C("2.94");
    i.qBCMonoRet = C("2");
    i.pCredSN = C("1.25");
    i.vCredICMSSN = C("0.08");
    d.det[1].imposto.PIS.CST = caso.pisCst;
    d.det[1].imposto.COFINS.CST = caso.pisCst;
    TComponenteNfce c = Componente(d);
    const std::string& xml = c.Xml();
    const std::string det2 = xml.substr(xml.find("<det nItem=\"2\">"));
    EXPECT_NE(det2.find("<ICMS><" + caso.grupoIcms + ">"), std::string::npos) << caso.grupoIcms;
    EXPECT_NE(det2.find("<PIS><" + caso.grupoPis + ">"), std::string::npos) << caso.grupoPis;
    // The COFINS group shares the PIS group's suffix: substr(3) drops "PIS", so "PISAliq" expects
    // "COFINSAliq".
    EXPECT_NE(det2.find("<COFINS><COFINS" + caso.grupoPis.substr(3) + ">"), std::string::npos);
    const auto erros = c.Validar();
    EXPECT_TRUE(erros.empty()) << caso.grupoIcms << ": " << (erros.empty() ? "" : erros.front());
  }
}

// A document given away whole with the reform's groups: every item discounted to nothing, vNF
// 0.00, nothing paid. vNFTot's type (TDec_1302Opc) has no zero: it is left out, and the document
// validates.
TEST_F(DocumentoNfceTest, ValorZeroDeixaVNFTotDeFora) {
  TDocumentoNfce d = teste::DocumentoExemplo();
  for (TDetNfce& i : d.det) {
    // Each item is discounted by its whole value, so its net value is zero.
    i.prod.vDesc = i.prod.vProd;
    i.vItem = Currency();
  }
  // IBSCBS with the regular group and no monophase group, as the reform total below needs.
  d.det[1].imposto.IBSCBS = TIbsCbs{"000", "000001", TIbsCbsRegular{}, std::nullopt};
  TIcmsTot& t = d.total.ICMSTot;
  t.vDesc = t.vProd;
  t.vNF = Currency();
  d.total.IBSCBSTot = TIbsCbsTot{};
  d.total.vNFTot = t.vNF;
  TDetPag semPagamento;
  // Code 90 means no payment, as the total is zero.
  semPagamento.tPag = "90";
  d.pag.detPag = {semPagamento};
  const TComponenteNfce c = Componente(d);
  EXPECT_EQ(Entre(c.Xml(), "vNF"), "0.00");
  EXPECT_NE(c.Xml().find("<IBSCBSTot>"), std::string::npos);
  EXPECT_EQ(c.Xml().find("<vNFTot>"), std::string::npos);
  EsperarValidoEAssinado(c.Xml());
}

TEST_F(DocumentoNfceTest, CodigoSemGrupoFalhaClaramente) {
  const struct {
    const char* nome;
    std::function<void(TDocumentoNfce&)> mudanca;
    const char* falha;
  } casos[] = {
      {"an ICMS code the layout has no group for", [](TDocumentoNfce& d) { d.det[1].imposto.ICMS->CST = "7"; },
       "CST \"7\""},
      {"an item both regular and monophase in IBS/CBS",
       [](TDocumentoNfce& d) {
         // Both the regular and the monophase group set on one item; the writer must refuse it.
         d.det[1].imposto.IBSCBS = TIbsCbs{"000", "000001", TIbsCbsRegular{}, TIbsCbsMonofasicaRetida{}};
       },
       "IBSCBS com grupo regular e monofásico no mesmo item"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TDocumentoNfce d = teste::DocumentoExemplo();
    caso.mudanca(d);
    try {
      // Any ErroFiscal counts, as long as its message contains the case's text.
      Componente(d);
      ADD_FAILURE() << "sem falha";
    } catch (const ErroFiscal& e) {
      EXPECT_NE(std::string(e.what()).find(caso.falha), std::string::npos) << e.what();
    }
  }
}

TEST_F(DocumentoNfceTest, SemCertificadoNaoAssinaNemGeraQrCode) {
  TComponenteNfce c;
  c.Documento = teste::DocumentoExemplo();
  c.Configuracoes.csc = teste::kCsc;
  // Without a certificate GerarXML still writes the document and its key, but no signature and no
  // QR group.
  c.GerarXML();
  EXPECT_EQ(c.Xml().find("<Signature"), std::string::npos);
  EXPECT_EQ(c.Xml().find("infNFeSupl"), std::string::npos);
  // The key does not depend on signing.
  EXPECT_TRUE(ChaveAcessoValida(c.Chave()));
  // The schema demands the signature.
  EXPECT_FALSE(c.Validar().empty());
}

TEST_F(DocumentoNfceTest, EnderecoAusenteNomeiaUfAmbienteEServico) {
  TDocumentoNfce d = teste::DocumentoExemplo();
  // 33 is Rio de Janeiro's state code.
  d.ide.cUF = 33;  // RJ has no entry in the test file
  try {
    Componente(d);
    FAIL() << "sem falha";
  } catch (const ErroFiscal& e) {
    const std::string m = e.what();
    // The error names the service key, the state's acronym and the environment in words.
    EXPECT_NE(m.find("QRCODE"), std::string::npos) << m;
    EXPECT_NE(m.find("UF RJ"), std::string::npos) << m;
    EXPECT_NE(m.find("homologação"), std::string::npos) << m;
  }
}

TEST(EnderecosNfceTest, AutorizadorCompartilhadoCompletaOEstado) {
  teste::PastaTemporaria pasta;
  teste::GravarEnderecosTeste(pasta / "e.ini");
  DefinirArquivoEnderecosNfce(pasta / "e.ini");
  // The state is matched case-insensitively; RS has its own consultation address.
  EXPECT_EQ(EnderecoNfce("rs", 2, ServicoNfce::UrlChave), "https://rs.teste.invalid/consulta");
  // The QR address comes from the SVRS section that serves RS, not from RS's own section.
  EXPECT_EQ(EnderecoNfce("RS", 2, ServicoNfce::QrCode), "https://svrs.teste.invalid/qrcode");
  // The test file has no RS production section, so lookup fails rather than falling back.
  EXPECT_THROW(EnderecoNfce("RS", 1, ServicoNfce::QrCode), ErroFiscal);
  // A service with no key in the section fails too.
  EXPECT_THROW(EnderecoNfce("SP", 2, ServicoNfce::Inutilizacao), ErroFiscal);
  // A file that does not exist fails at lookup, not when it is set.
  DefinirArquivoEnderecosNfce(pasta / "nao-existe.ini");
  EXPECT_THROW(EnderecoNfce("SP", 2, ServicoNfce::QrCode), ErroFiscal);
  // Clears the process-wide setting for later tests.
  DefinirArquivoEnderecosNfce({});
}

// The file the project ships: every section a state and environment, every key a service.
TEST(EnderecosNfceTest, ArquivoDoProjetoBemFormado) {
  const auto arquivo = teste::PacotesEsquemasFonte().parent_path() / "NfceEnderecos.ini";
  const std::string texto = teste::LerArquivoInteiro(arquivo);
  ASSERT_FALSE(texto.empty());
  const std::set<std::string> servicos = {"QRCODE", "URLCHAVE", "AUTORIZACAO", "RETAUTORIZACAO",
                                          "CONSULTAPROTOCOLO", "STATUSSERVICO", "EVENTO",
                                          "INUTILIZACAO", "AUTORIZADOR"};
  std::istringstream linhas(texto);
  std::string linha;
  int secoes = 0;
  while (std::getline(linhas, linha)) {
    // Blank lines and lines starting with ';' are comments.
    if (linha.empty() || linha[0] == ';') continue;
    if (linha[0] == '[') {
      // A section name is the state acronym, a dash, and HOMOLOGACAO or PRODUCAO; CodigoUfIbge
      // gives 0 or less for an unknown acronym.
      const std::string secao = linha.substr(1, linha.find(']') - 1);
      const auto traco = secao.find('-');
      ASSERT_NE(traco, std::string::npos) << secao;
      EXPECT_TRUE(CodigoUfIbge(secao.substr(0, traco)) > 0) << secao;
      EXPECT_TRUE(secao.substr(traco + 1) == "HOMOLOGACAO" || secao.substr(traco + 1) == "PRODUCAO") << secao;
      ++secoes;
      continue;
    }
    const auto igual = linha.find('=');
    ASSERT_NE(igual, std::string::npos) << linha;
    EXPECT_TRUE(servicos.count(linha.substr(0, igual))) << linha;
    // AUTORIZADOR is the one key exempt from the https check, as its value names another section
    // rather than an address.
    if (linha.substr(0, igual) != "AUTORIZADOR") {
      EXPECT_EQ(linha.substr(igual + 1, 8), "https://") << linha;
    }
  }
  EXPECT_GT(secoes, 0);
  // Beyond the format, the real file must answer a lookup.
  DefinirArquivoEnderecosNfce(arquivo);
  EXPECT_EQ(EnderecoNfce("SP", 2, ServicoNfce::QrCode), "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
  DefinirArquivoEnderecosNfce({});
}

}  // namespace
}  // namespace vorzo::fiscal
