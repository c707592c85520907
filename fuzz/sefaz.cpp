// The fiscal XML read back (a stored document, the XML reader) and the tax authority's answers to
// each web service of the client, its HTTP transfer answered in process.
//
// An input whose first byte is below 7 is the authority's side: that byte picks the call
// (authorisation synchronous and asynchronous, receipt, consultation, cancellation, voiding,
// status), the next one the HTTP status, and the rest, cut at NUL bytes (no XML holds one), is the
// body of each answer in turn; once they ran out the transfer fails as a dropped connection. Any
// other input is a stored document.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/Numeros.hpp"
#include "framework/Relogio.hpp"
#include "fuzz/Alvos.hpp"
#include "platform/Erro.hpp"
#include "sales/fiscal/Certificado.hpp"
#include "sales/fiscal/ComponenteNfce.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "sales/fiscal/LeituraNfce.hpp"
#include "sales/fiscal/MensagensNfe.hpp"
#include "sales/fiscal/WebServicesNfe.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fuzz {

namespace {

using namespace vorzo::fiscal;
namespace fs = std::filesystem;

void DocumentoArmazenado(std::string_view entrada) {
  bool comProtocolo = false;
  bool lida = false;
  try {
    comProtocolo = static_cast<bool>(LerNfceArmazenada(entrada).protocolo);
    lida = true;
  } catch (const vorzo::Erro&) {
  }
  try {
    TComponenteNfce componente;
    componente.CarregarXml(entrada);
    Exigir(lida, "the component loads a document the reader refuses");
    // A later send sends these bytes: the document itself, or the NFe of an nfeProc.
    if (!comProtocolo) {
      Exigir(componente.Xml() == entrada, "a loaded document's bytes changed");
    } else {
      try {
        (void)LerXml(componente.Xml());
      } catch (const vorzo::Erro&) {
        throw Violacao("the NFe taken out of a stored nfeProc is no XML");
      }
    }
  } catch (const vorzo::Erro&) {
  }
  try {
    (void)LerXml(entrada);
  } catch (const vorzo::Erro&) {
  }
}

// A company certificate made once: a key and a self-signed certificate, in memory.
std::shared_ptr<TCertificadoDigital> CertificadoDoAlvo() {
  // OpenSSL's own clean-up at exit unloads the legacy provider's module before the leak check,
  // which then finds the provider's blocks with nothing pointing at them: the provider stays.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  CarregarProvedoresOpenSsl();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave(EVP_RSA_gen(2048), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  Exigir(chave && cert, "no key for the target's certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x5EFA2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 86400);
  X509_set_pubkey(cert.get(), chave.get());
  X509_NAME* nome = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("POSTO DE TESTE LTDA:12345678000195"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), nome);
  Exigir(X509_sign(cert.get(), chave.get(), EVP_sha256()) > 0, "the target's certificate did not sign");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  PEM_write_bio_PrivateKey(bio.get(), chave.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &dados);
  return TCertificadoDigital::DePem(std::string_view(dados, static_cast<std::size_t>(n)));
}

// A signed NFC-e of one shop item paid in cash, of a company in SP, homologation.
TDocumentoNfce Documento() {
  auto C = [](const char* t) { return Currency::DeTextoPonto(t); };
  TDocumentoNfce d;
  d.ide.cUF = 35;
  d.ide.codigoNumerico = 4471;
  d.ide.serie = 1;
  d.ide.nNF = 1234;
  d.ide.dhEmi.dias = CodificarDataHora(PartesDataHora{2024, 5, 10, 14, 30, 0, 0});
  d.ide.dhSaiEnt = d.ide.dhEmi;
  d.ide.cMunFG = 3550308;
  d.ide.tpAmb = 2;
  d.ide.verProc = "26.03.1.1";
  d.emit.CNPJ = "12.345.678/0001-95";
  d.emit.xNome = "POSTO DE TESTE LTDA";
  d.emit.enderEmit = TEndereco{"RUA DAS FLORES", "100", "", "CENTRO", 3550308, "SAO PAULO", "SP",
                               1001000, 1058, "BRASIL", "(11) 3333-4444"};
  d.emit.IE = "111.222.333.444";
  d.emit.CRT = 3;
  TDetNfce loja;
  loja.nItem = 1;
  TProdNfce& q = loja.prod;
  q.cProd = "7891000100103";
  q.cEAN = q.cEANTrib = "7891000100103";
  q.xProd = "AGUA MINERAL 500ML";
  q.NCM = "22011000";
  q.CFOP = "5102";
  q.uCom = q.uTrib = "UN";
  q.qCom = q.qTrib = C("2");
  q.vUnCom = q.vUnTrib = C("3.50");
  q.vProd = C("7.00");
  q.vDesc = C("0.50");
  TIcms icms00;
  icms00.CST = "00";
  icms00.vBC = C("6.50");
  icms00.pICMS = C("18");
  icms00.vICMS = C("1.17");
  loja.imposto.ICMS = icms00;
  loja.imposto.PIS = TPisCofins{"01", C("6.50"), C("1.65"), C("0.11"), {}, {}};
  loja.imposto.COFINS = TPisCofins{"01", C("6.50"), C("7.60"), C("0.49"), {}, {}};
  d.det.push_back(loja);
  TIcmsTot& t = d.total.ICMSTot;
  t.vBC = C("6.50");
  t.vICMS = C("1.17");
  t.vProd = C("7.00");
  t.vDesc = C("0.50");
  t.vPIS = C("0.11");
  t.vCOFINS = C("0.49");
  t.vNF = C("6.50");
  TDetPag dinheiro;
  dinheiro.indPag = 0;
  dinheiro.tPag = "01";
  dinheiro.vPag = C("6.50");
  d.pag.detPag = {dinheiro};
  return d;
}

// What every call needs, made once for the process: the addresses file (the transfer never goes
// to them), the certificate, the signed document and its key.
struct Cenario {
  fs::path pasta;
  fs::path enderecos;
  std::shared_ptr<TCertificadoDigital> certificado;
  std::string nfe, chave;
};

const Cenario& Preparado() {
  static const Cenario* c = [] {
    auto* r = new Cenario;
    r->pasta = fs::temp_directory_path() / ("vorzo-fuzz-sefaz-" + std::to_string(::getpid()));
    fs::create_directories(r->pasta);
    r->enderecos = r->pasta / "enderecos.ini";
    {
      std::ofstream f(r->enderecos, std::ios::binary);
      f << "[SP-HOMOLOGACAO]\nQRCODE=https://qrcode.teste.invalid/qrcode\n"
           "URLCHAVE=https://consulta.teste.invalid/consulta\n";
      for (const char* s : {"AUTORIZACAO", "RETAUTORIZACAO", "CONSULTAPROTOCOLO", "STATUSSERVICO", "EVENTO", "INUTILIZACAO"})
        f << s << "=https://sefaz.teste.invalid/" << s << "\n";
    }
    std::atexit([] {
      std::error_code e;
      fs::remove_all(Preparado().pasta, e);
    });
    DefinirArquivoEnderecosNfce(r->enderecos);
    r->certificado = CertificadoDoAlvo();
    TComponenteNfce componente;
    componente.Configuracoes.certificado = r->certificado;
    componente.Configuracoes.idCsc = "000002";
    componente.Configuracoes.csc = "CSC-DO-ALVO-0A1B2C3D";
    componente.Documento = Documento();
    componente.GerarXML();
    r->nfe = componente.Xml();
    r->chave = componente.Chave();
    return r;
  }();
  return *c;
}

enum class Chamada { AutorizacaoSincrona, AutorizacaoAssincrona, Recibo, Consulta, Cancelamento, Inutilizacao, Status };
constexpr int kChamadas = 7;
constexpr long kStatus[] = {200, 500, 503, 404};
constexpr int kTentativas = 3;

void Autoridade(std::string_view entrada) {
  const Cenario& c = Preparado();
  if (ArquivoEnderecosNfce() != c.enderecos) DefinirArquivoEnderecosNfce(c.enderecos);
  const auto chamada = static_cast<Chamada>(static_cast<unsigned char>(entrada[0]) % kChamadas);
  const long status = entrada.size() > 1 ? kStatus[static_cast<unsigned char>(entrada[1]) % 4] : 200;
  std::vector<std::string> respostas;
  std::string_view resto = entrada.size() > 2 ? entrada.substr(2) : std::string_view();
  for (std::size_t fim; (fim = resto.find('\0')) != std::string_view::npos; resto.remove_prefix(fim + 1))
    respostas.emplace_back(resto.substr(0, fim));
  respostas.emplace_back(resto);

  std::size_t feitas = 0;
  TransporteNfe transporte = [&](const std::string&, ServicoWebNfe, const std::string&, int) {
    if (feitas == respostas.size())
      throw ErroEnvioNfe(FalhaEnvioNfe::Transporte, "Falha na comunicação com a SEFAZ: conexão encerrada");
    return TRespostaHttpNfe{status, respostas[feitas++]};
  };
  TConfiguracaoWebServicesNfe config;
  config.uf = "SP";
  config.tpAmb = 2;
  config.certificado = c.certificado;
  config.salvarMensagens = false;
  config.tentativas = kTentativas;
  TClienteWebServicesNfe cliente(config, transporte);
  // A call that returns took an answer: one with an HTTP error status is no answer of the service.
  auto atendida = [&] { Exigir(status < 400, "an answer with an HTTP error status was read as the service's"); };
  auto xml = [](const std::string& texto, const char* oque) {
    try {
      (void)LerXml(texto);
    } catch (const vorzo::Erro&) {
      throw Violacao(oque);
    }
  };
  try {
    switch (chamada) {
      case Chamada::AutorizacaoSincrona:
      case Chamada::AutorizacaoAssincrona: {
        const TRetornoAutorizacao a = cliente.Autorizar(c.nfe, chamada == Chamada::AutorizacaoSincrona);
        atendida();
        Exigir(feitas <= 1 + kTentativas, "more receipt consultations than the attempts");
        Exigir(a.protocolo.Autorizado() || a.protocolo.Denegado(), "a protocol neither authorised nor denied returned");
        Exigir(a.protocolo.chNFe == c.chave, "the protocol of another key returned");
        Exigir(a.nfeEnviada == c.nfe, "the NFe kept is not the one sent");
        // The nfeProc is what the station stores: it must read back with its protocol.
        bool comProtocolo = false;
        try {
          comProtocolo = static_cast<bool>(LerNfceArmazenada(a.nfeProc).protocolo);
        } catch (const vorzo::Erro& e) {
          throw Violacao(std::string("the nfeProc of an authorised document does not read back: ") + e.what());
        }
        Exigir(comProtocolo, "the nfeProc of an authorised document reads back without its protocol");
        break;
      }
      case Chamada::Recibo:
        (void)cliente.ConsultarRecibo("351000000000001");
        atendida();
        break;
      case Chamada::Consulta:
        (void)cliente.ConsultarProtocolo(c.chave);
        atendida();
        break;
      case Chamada::Cancelamento: {
        TPedidoCancelamento e;
        e.cOrgao = 35;
        e.tpAmb = 2;
        e.cnpj = "12.345.678/0001-95";
        e.chave = c.chave;
        e.dhEvento = TDateTime{CodificarDataHora(PartesDataHora{2024, 5, 10, 14, 45, 0, 0})};
        e.nProt = "135240000000001";
        e.xJust = "Cliente desistiu da compra do produto";
        const TRetornoEvento r = cliente.Cancelar(e);
        atendida();
        if (!r.eventos.empty()) xml(r.xmlEvento, "the procEventoNFe of an answered event is no XML");
        break;
      }
      case Chamada::Inutilizacao: {
        TPedidoInutilizacao p;
        p.tpAmb = 2;
        p.cUF = 35;
        p.ano = 2024;
        p.cnpj = "12345678000195";
        p.serie = 1;
        p.nNFIni = p.nNFFin = 1240;
        p.xJust = "Numero pulado por falha do sistema";
        xml(cliente.Inutilizar(p).xml, "the retInutNFe kept is no XML");
        atendida();
        break;
      }
      case Chamada::Status:
        (void)cliente.StatusServico();
        atendida();
        break;
    }
  } catch (const vorzo::Erro&) {
  }
}

}  // namespace

void Sefaz(std::string_view entrada) {
  if (!entrada.empty() && static_cast<unsigned char>(entrada[0]) < kChamadas) {
    // The receipt's polling waits are the authority's pace: in memory every answer is already there.
    struct SemEspera {
      SemEspera() { DefinirEspera([](std::chrono::milliseconds) {}); }
      ~SemEspera() { DefinirEspera({}); }
    } semEspera;
    Autoridade(entrada);
    return;
  }
  DocumentoArmazenado(entrada);
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Sefaz)
