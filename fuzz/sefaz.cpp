// The fiscal XML read back (a stored document, the XML reader) and the tax authority's answers to
// each web service of the client, its HTTP transfer answered in process.
//
// An input whose first byte is below 7 is the authority's side: that byte picks the call
// (authorisation synchronous and asynchronous, receipt, consultation, cancellation, voiding,
// status), the next one the HTTP status, and the rest, cut at NUL bytes (no XML holds one), is the
// body of each answer in turn; once they ran out the transfer fails as a dropped connection. Any
// other input is a stored document.
#include <openssl/crypto.h>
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
#include "tests/support/NfceExemplo.hpp"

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
  return teste::CertificadoEmMemoria("POSTO DE TESTE LTDA:12345678000195", 0x5EFA2, 10L * 365 * 86400);
}

// A signed NFC-e of one shop item paid in cash, of a company in SP, homologation.
TDocumentoNfce Documento() {
  auto C = [](const char* t) { return Currency::DeTextoPonto(t); };
  TDocumentoNfce d;
  teste::CabecalhoExemplo(d);
  d.ide.dhSaiEnt = d.ide.dhEmi;
  d.det.push_back(teste::ItemLojaExemplo(1));
  TIcmsTot& t = d.total.ICMSTot;
  teste::TotaisLojaExemplo(t);
  t.vProd = C("7.00");
  t.vNF = C("6.50");
  d.pag.detPag = {teste::PagamentoDinheiro(C("6.50"))};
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
  const std::vector<std::string> respostas = PartesNul(entrada.size() > 2 ? entrada.substr(2) : std::string_view());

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
        const TPedidoCancelamento e =
            teste::CancelamentoExemplo(c.chave, TDateTime{CodificarDataHora(PartesDataHora{2024, 5, 10, 14, 45, 0, 0})});
        const TRetornoEvento r = cliente.Cancelar(e);
        atendida();
        if (!r.eventos.empty()) xml(r.xmlEvento, "the procEventoNFe of an answered event is no XML");
        break;
      }
      case Chamada::Inutilizacao: {
        const TPedidoInutilizacao p = teste::InutilizacaoExemplo();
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
    // The receipt's polling waits are the authority's pace.
    const SemEspera semEspera;
    Autoridade(entrada);
    return;
  }
  DocumentoArmazenado(entrada);
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Sefaz)
