/*
 * Test support for the fiscal tests. It makes two self-signed RSA certificates with openssl, once
 * per process, in a temporary folder that is removed at exit. Shell commands run with their output
 * captured, and an XML document passes or fails according to xmllint's schema check or xmlsec1's
 * signature check. It also writes a fake endpoint file, builds a sample NFC-e with a fuel item and
 * a store item, and hashes text to uppercase hex SHA-1.
 */
#include "sales/fiscal/ApoioFiscal.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include <openssl/sha.h>

#include "framework/DataHora.hpp"
#include "framework/Numeros.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "support/NfceExemplo.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {

namespace {

// The folder is created by mkdtemp on the first call and the same path is returned afterwards. A
// failure aborts, because no certificate can be written without it.
std::filesystem::path PastaCertificados() {
  static const std::filesystem::path pasta = [] {
    std::string modelo = (std::filesystem::temp_directory_path() / "vorzo-cert-XXXXXX").string();
    const char* p = mkdtemp(modelo.data());
    if (!p) std::abort();
    return std::filesystem::path(p);
  }();
  return pasta;
}

struct Limpeza {
  // The error_code overload keeps a failed removal from throwing while the program exits.
  ~Limpeza() {
    std::error_code e;
    std::filesystem::remove_all(PastaCertificados(), e);
  }
};

// The key and certificate are made by openssl req, with a three-day validity and a serial chosen
// by index. They are bundled into a PKCS#12 file and also concatenated into one PEM, and the
// PKCS#12 bytes are read into memory.
CertificadoTeste Gerar(int indice) {
  // The folder first: it must outlive the object that removes it at exit.
  const std::filesystem::path pasta = PastaCertificados();
  static Limpeza limpeza;
  const std::string base = (pasta / ("cert" + std::to_string(indice))).string();
  // Index 0 gets the first serial and any other index gets the second, so the two certificates
  // differ.
  const std::string serie = indice == 0 ? "1A2B3C4D" : "5E6F7081";
  const std::string cmd1 = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + base + ".key' -out '" +
                           base + ".pem' -subj '/CN=POSTO DE TESTE LTDA:12345678000195' -days 3 -set_serial 0x" +
                           serie;
  const std::string cmd2 = "openssl pkcs12 -export -legacy -in '" + base + ".pem' -inkey '" + base +
                           ".key' -out '" + base + ".pfx' -passout 'pass:" + kSenhaCertificado + "'";
  // Because of short-circuit evaluation, the export never runs if the request step fails.
  if (Executar(cmd1) != 0 || Executar(cmd2) != 0) {
    std::fprintf(stderr, "openssl could not make the test certificate\n");
    std::abort();
  }
  {
    std::ofstream juntos(base + ".full.pem", std::ios::binary);
    std::ifstream c(base + ".pem", std::ios::binary), k(base + ".key", std::ios::binary);
    juntos << c.rdbuf() << k.rdbuf();
  }
  CertificadoTeste t;
  t.pfx = base + ".pfx";
  t.pem = base + ".pem";
  t.pemComChave = base + ".full.pem";
  std::ifstream f(t.pfx, std::ios::binary);
  t.bytes.assign(std::istreambuf_iterator<char>(f), {});
  t.serie = serie;
  return t;
}

}  // namespace

const CertificadoTeste& Certificado(int indice) {
  static std::once_flag uma;
  static CertificadoTeste certificados[2];
  // Both certificates are built under call_once, so concurrent first callers wait for them. The
  // index is not range checked and must be 0 or 1.
  std::call_once(uma, [] {
    certificados[0] = Gerar(0);
    certificados[1] = Gerar(1);
  });
  return certificados[indice];
}

int Executar(const std::string& comando, std::string* saida) {
  // Stderr is merged into the captured text, and the pipe is read to the end before pclose. The
  // result is -1 if popen fails or the process does not exit normally. Passing a null saida
  // discards the output.
  FILE* p = popen((comando + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string texto;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) texto.append(buffer, n);
  const int status = pclose(p);
  if (saida) *saida = texto;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The tool's command run on the document written to a file of its own.
::testing::AssertionResult FerramentaAceita(const std::string& xml, const std::string& antesDoArquivo) {
  // Each check uses a fresh temporary folder. The quoted file path becomes the last argument, and
  // on a nonzero exit the failure carries the tool's output.
  PastaTemporaria pasta;
  GravarArquivo(pasta / "nfce.xml", xml);
  std::string saida;
  if (Executar(antesDoArquivo + " '" + (pasta / "nfce.xml").string() + "'", &saida) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << saida;
}

}  // namespace

::testing::AssertionResult ValidoNoEsquema(const std::string& xml) { return ValidoNoEsquema(xml, PacotesEsquemasFonte() / "PL_010_V1.30"); }

::testing::AssertionResult ValidoNoEsquema(const std::string& xml, const std::filesystem::path& pasta) {
  // The schema is nfe_v4.00.xsd in the given folder. The one-argument overload uses PL_010_V1.30.
  return FerramentaAceita(xml, "xmllint --noout --schema '" + (pasta / "nfe_v4.00.xsd").string() + "'");
}

::testing::AssertionResult AssinaturaConfere(const std::string& xml, const std::filesystem::path& pem) {
  // The Id attribute of infNFe in that namespace is declared as an ID, so the signature's
  // reference resolves. The PEM is the trusted certificate.
  return FerramentaAceita(xml, "xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe --trusted-pem '" +
                                   pem.string() + "'");
}

void GravarEnderecosTeste(const std::filesystem::path& arquivo) {
  std::ofstream f(arquivo, std::ios::binary);
  // Every host uses the reserved .invalid domain. The sections differ in their keys: RS names SVRS
  // as authorizer, and only SP-HOMOLOGACAO has AUTORIZACAO.
  f << "[SP-HOMOLOGACAO]\n"
       "QRCODE=https://qrcode.homologacao.teste.invalid/qrcode\n"
       "URLCHAVE=https://consulta.homologacao.teste.invalid/consulta\n"
       "AUTORIZACAO=https://ws.homologacao.teste.invalid/NFeAutorizacao4\n"
       "[SP-PRODUCAO]\n"
       "QRCODE=https://qrcode.producao.teste.invalid/qrcode\n"
       "URLCHAVE=https://consulta.producao.teste.invalid/consulta\n"
       "[RS-HOMOLOGACAO]\n"
       "AUTORIZADOR=SVRS\n"
       "URLCHAVE=https://rs.teste.invalid/consulta\n"
       "[SVRS-HOMOLOGACAO]\n"
       "URLCHAVE=https://svrs.teste.invalid/consulta\n"
       "QRCODE=https://svrs.teste.invalid/qrcode\n";
}

TDocumentoNfce DocumentoExemplo() {
  auto C = [](const char* t) { return Currency::DeTextoPonto(t); };
  TDocumentoNfce d;
  CabecalhoExemplo(d);
  d.ide.dhSaiEnt = d.ide.dhEmi;
  d.emit.xFant = "POSTO TESTE";
  TDestNfce dest;
  dest.CPF = "123.456.789-09";
  dest.xNome = "JOSE DA SILVA";
  d.dest = dest;

  TDetNfce comb;
  comb.nItem = 1;
  TProdNfce& p = comb.prod;
  p.cProd = "GC";
  p.xProd = "GASOLINA COMUM";
  p.NCM = "27101259";
  p.CEST = "06.001.00";
  p.CFOP = "5.656";
  p.uCom = p.uTrib = "L";
  // 25 L × 5.89 = 147.25, which is the vProd below.
  p.qCom = p.qTrib = C("25.0000");
  p.vUnCom = p.vUnTrib = C("5.8900");
  p.vProd = C("147.25");
  TComb c;
  c.cProdANP = 320102001;
  c.descANP = "GASOLINA C COMUM";
  c.UFCons = "SP";
  // The meter readings 1000.000 − 975.000 = 25, which equals the quantity sold and matches
  // infAdProd.
  c.encerrante = TEncerrante{3, 2, 1, C("975.000"), C("1000.000")};
  c.pBio = std::nullopt;
  // The origin percentages 60 + 40 add up to 100.
  c.origComb = {TOrigComb{0, 35, C("60")}, TOrigComb{1, 33, C("40")}};
  p.comb = c;
  TIcms icms60;
  icms60.CST = "60";
  comb.imposto.ICMS = icms60;
  comb.imposto.PIS = TPisCofins{"04", {}, {}, {}, {}, {}};
  comb.imposto.COFINS = TPisCofins{"04", {}, {}, {}, {}, {}};
  comb.infAdProd = "TQ: 1 BB: 2 BC: 3 EI: 975,000 EF: 1000,000";
  d.det.push_back(comb);

  d.det.push_back(ItemLojaExemplo(2));

  TIcmsTot& t = d.total.ICMSTot;
  TotaisLojaExemplo(t);
  // 154.25 − 147.25 leaves 7.00 of product value beyond the fuel.
  t.vProd = C("154.25");
  t.vNF = t.vProd - t.vDesc;  // 153.75

  const TDetPag dinheiro = PagamentoDinheiro(C("100.00"));
  TDetPag cartao;
  cartao.indPag = 0;
  cartao.tPag = "03";
  // The cash payment of 100.00 plus 53.75 equals the 153.75 vNF.
  cartao.vPag = C("53.75");
  cartao.card = TCartaoPag{2, "01.027.058/0001-91", "02", "123456", "", ""};
  d.pag.detPag = {dinheiro, cartao};
  // The text keeps its padding and CRLF breaks as they are.
  d.infCpl = "  Linha um  \r\nLinha dois\r\n";
  TInfRespTec resp;
  resp.CNPJ = "98765432000198";
  resp.xContato = "SUPORTE";
  resp.email = "suporte@teste.invalid";
  resp.fone = "1140041234";
  resp.idCSRT = 1;
  resp.chaveCsrt = kCsrt;
  d.infRespTec = resp;
  return d;
}

// Each digest byte becomes two uppercase hex characters, so 0x0a gives "0A" and the result is 40
// characters long.
std::string Sha1Hex(const std::string& texto) {
  unsigned char h[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), h);
  std::string s;
  char b[3];
  for (unsigned char c : h) {
    std::snprintf(b, sizeof b, "%02X", c);
    s += b;
  }
  return s;
}

}  // namespace vorzo::teste
