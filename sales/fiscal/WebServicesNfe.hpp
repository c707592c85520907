#pragma once
// The client of the tax authority's six NF-e/NFC-e web services (layout 4.00): SOAP 1.2 over HTTPS
// with the company's certificate as the TLS client certificate (from memory, no key file), the
// authority verified against the CA bundle that a setting names, TLS 1.2 at least. Messages are
// checked against their schemas before they leave; answers are outside XML, parsed with network
// and DTDs off and checked against their own schemas. The exchanged messages are kept under the
// NFC-e XML folder, one folder per day, readable only by the service's user.
//
// Each send is one exchange of the program's HTTP routine (platform/Http), with a handle of its
// own, so sends may run on any thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sales/fiscal/Certificado.hpp"
#include "sales/fiscal/ComponenteNfce.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/MensagensNfe.hpp"

namespace vorzo::fiscal {

enum class ServicoWebNfe { Autorizacao, RetAutorizacao, ConsultaProtocolo, RecepcaoEvento, Inutilizacao, StatusServico };

struct TDescricaoServicoNfe {
  const char* nome;      // "NFeAutorizacao4"
  const char* operacao;  // "nfeAutorizacaoLote"
  const char* mensagem;  // "enviNFe"
  const char* resposta;  // "retEnviNFe"
  const char* esquemaMensagem;
  const char* esquemaResposta;
  ServicoNfce endereco;  // its entry in the addresses file
};
const TDescricaoServicoNfe& DescricaoServico(ServicoWebNfe servico);
// "http://www.portalfiscal.inf.br/nfe/wsdl/" + service name.
std::string NamespaceServico(ServicoWebNfe servico);
// The namespace + "/" + operation.
std::string AcaoSoap(ServicoWebNfe servico);
// SOAP 1.2 envelope without header; the body is nfeDadosMsg of the service's namespace holding the
// message (its XML declaration dropped).
std::string EnvelopeSoap(ServicoWebNfe servico, std::string_view mensagem);
// "application/soap+xml; charset=utf-8; action=\"<action>\"".
std::string TipoConteudoSoap(ServicoWebNfe servico);

// A send that did not get an answer of the authority: the text says what happened.
enum class FalhaEnvioNfe {
  Configuracao,      // no certificate, no CA bundle, no address
  Transporte,        // connection, TLS handshake, certificate refused
  TempoEsgotado,     // the request's time-out
  Prazo,             // the time left for the whole operation ran out
  FalhaSoap,         // the answer is a SOAP fault
  ErroHttp,          // an HTTP error status without a fault
  RespostaInvalida,  // the answer does not parse or fails its schema
};
class ErroEnvioNfe : public ErroFiscal {
 public:
  ErroEnvioNfe(FalhaEnvioNfe tipo, const std::string& texto) : ErroFiscal(texto), tipo_(tipo) {}
  FalhaEnvioNfe Tipo() const { return tipo_; }

 private:
  FalhaEnvioNfe tipo_;
};

// The lot refused by its schema before it left (MensagemForaDoEsquema of enviNFe, or a schema of the
// sending that is missing or does not parse): the authority never had the document, so there is
// nothing of it to look up there.
class LoteForaDoEsquema : public MensagemForaDoEsquema {
 public:
  using MensagemForaDoEsquema::MensagemForaDoEsquema;
};

// The authority answered and refused: "<cStat> - <xMotivo>".
class RejeicaoNfe : public ErroFiscal {
 public:
  RejeicaoNfe(int cStat, const std::string& xMotivo)
      : ErroFiscal(std::to_string(cStat) + " - " + xMotivo), cStat_(cStat), xMotivo_(xMotivo) {}
  int CStat() const { return cStat_; }
  const std::string& XMotivo() const { return xMotivo_; }

 private:
  int cStat_;
  std::string xMotivo_;
};

// The setting that names the CA bundle the authorities' certificates are checked against: key
// CERTIFICADOS_CA_SEFAZ of section NFCE of the server's settings file.
inline constexpr const char* kSecaoNfce = "NFCE";
inline constexpr const char* kChaveCertificadosCaSefaz = "CERTIFICADOS_CA_SEFAZ";
std::filesystem::path CertificadosCaSefaz();

struct TConfiguracaoWebServicesNfe {
  std::string uf;
  int tpAmb = 1;  // 1 production, 2 homologation
  std::shared_ptr<TCertificadoDigital> certificado;
  std::filesystem::path certificadosCa;  // CERTIFICADOS_CA_SEFAZ
  std::filesystem::path pastaXml;        // exchanged messages; empty keeps none
  bool salvarMensagens = true;
  int timeoutMs = 60000;  // per request
  // Receipt polling of the asynchronous send: the first consultation after the wait (or after the
  // authority's average time when that is longer and ajustaAguardaConsultaRet is set), then one per
  // interval, `tentativas` at most.
  int aguardarConsultaRetMs = 0;
  bool ajustaAguardaConsultaRet = true;
  int intervaloTentativasMs = 3000;
  int tentativas = 10;
};

// The web-service settings of the component's: state, environment, certificate, XML folder,
// time-out, interval and attempts; the CA bundle from CertificadosCaSefaz().
TConfiguracaoWebServicesNfe ConfiguracaoWebServices(const TConfiguracaoNfce& componente);

struct TProtocoloAutorizacaoNfe {
  std::string xml;  // the protNFe element
  int tpAmb = 0;
  std::string verAplic, chNFe, dhRecbto, nProt, digVal, xMotivo;
  int cStat = 0;
  bool Autorizado() const { return cStat == 100 || cStat == 150; }
  bool Denegado() const { return cStat == 110 || cStat == 301 || cStat == 302 || cStat == 303; }
};

struct TRetornoAutorizacao {
  bool sincrono = false;  // the answer came without a receipt
  int cStat = 0;          // of the lot (104 once processed)
  std::string xMotivo, dhRecbto, nRec;
  TProtocoloAutorizacaoNfe protocolo;  // authorised or denied (anything else raises)
  std::string nfeEnviada;   // the NFe bytes as sent
  std::string nfeProc;      // nfeProc of the sent bytes and the protocol
};

struct TRetornoRecibo {
  int cStat = 0;
  std::string xMotivo, nRec;
  std::vector<TProtocoloAutorizacaoNfe> protocolos;
};

struct TRetornoConsultaNfe {
  int cStat = 0;
  std::string xMotivo, chNFe, dhRecbto;
  std::optional<TProtocoloAutorizacaoNfe> protocolo;
};

struct TRetEventoNfe {
  int cStat = 0;
  std::string xMotivo, chNFe, tpEvento, dhRegEvento, nProt;
  std::string xml;  // the retEvento element
};

struct TRetornoEvento {
  int idLote = 0, tpAmb = 0, cOrgao = 0, cStat = 0;
  std::string verAplic, xMotivo;
  std::vector<TRetEventoNfe> eventos;
  std::string eventoEnviado;  // the signed evento element as sent
  std::string xmlEvento;      // procEventoNFe of the sent event and the first retEvento
};

struct TRetornoInutilizacao {
  int tpAmb = 0, cStat = 0;
  std::string xMotivo, dhRecbto, nProt;
  std::string xml;  // the retInutNFe element
};

struct TRetornoStatusServico {
  int tpAmb = 0, cUF = 0, cStat = 0, tMed = 0;
  std::string xMotivo, dhRecbto;
};

// The HTTP answer of a service: its status and its body, already decoded.
struct TRespostaHttpNfe {
  long status = 0;
  std::string corpo;
};
// Posts the SOAP envelope of `servico` to `url` within `timeoutMs` and hands back the answer, or
// raises ErroEnvioNfe when none came.
using TransporteNfe =
    std::function<TRespostaHttpNfe(const std::string& url, ServicoWebNfe servico, const std::string& envelope, int timeoutMs)>;

class TClienteWebServicesNfe {
 public:
  // Without a transport, HTTPS (platform/Http) with the configuration's certificate and CA bundle.
  explicit TClienteWebServicesNfe(TConfiguracaoWebServicesNfe configuracoes, TransporteNfe transporte = {});

  TConfiguracaoWebServicesNfe& Configuracoes() { return config_; }

  // The moment the whole operation must end by: each request's time-out is then the smaller of its
  // own and the time left, receipt polling stops there, and a request that would start after it
  // fails with FalhaEnvioNfe::Prazo. Nothing: no limit beyond each request's own.
  void DefinirPrazo(std::optional<std::chrono::steady_clock::time_point> limite) { limite_ = limite; }

  // enviNFe of one document (batch 1). Synchronous: the answer 104 carries the protocol.
  // Asynchronous (or an authority that answers 103 anyway): the receipt is polled. An authorised or
  // denied protocol is returned with the nfeProc; a rejection of the lot or of the document raises
  // RejeicaoNfe; a lot still processing after the last attempt raises ErroEnvioNfe TempoEsgotado;
  // a lot its schema refuses, or a schema of the sending (EsquemasDoEnvio) that cannot be read,
  // raises LoteForaDoEsquema and sends nothing.
  TRetornoAutorizacao Autorizar(std::string_view nfe, bool sincrono);
  TRetornoRecibo ConsultarRecibo(std::string_view nRec);
  TRetornoConsultaNfe ConsultarProtocolo(std::string_view chave);
  // One cancellation event (signed here). The statuses are the caller's to judge.
  TRetornoEvento Cancelar(const TPedidoCancelamento& evento);
  TRetornoInutilizacao Inutilizar(const TPedidoInutilizacao& pedido);
  TRetornoStatusServico StatusServico();

  // One call of a service with a message already built: the message is checked against its schema,
  // posted, and the answer's ret element (checked against its own schema) returned as text.
  // `identificacao` names the saved files (a key, a receipt number).
  std::string Chamar(ServicoWebNfe servico, const std::string& mensagem, std::string_view identificacao);

 private:
  int TempoRequisicaoMs() const;
  void AguardarAntesDe(int ms) const;
  TRetornoAutorizacao Processado(const std::vector<TProtocoloAutorizacaoNfe>& protocolos, std::string_view chave,
                                 std::string_view nfe) const;
  void Salvar(std::string_view identificacao, std::string_view sufixo, std::string_view conteudo) const;

  TConfiguracaoWebServicesNfe config_;
  TransporteNfe transporte_;
  std::optional<std::chrono::steady_clock::time_point> limite_;
};

}  // namespace vorzo::fiscal
