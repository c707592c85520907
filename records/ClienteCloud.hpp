#pragma once
// The client of the maker's cloud JSON service (and of the local back-office service that answers
// the same routes): requests with the session token and the bearer token, retries of server
// errors, token refresh, and the interpretation of the service's answers (error envelopes, option
// lists, input requests and questions announced in headers or in the body).
//
// The process keeps one shared connection and one shared package (ConexaoWeb, PacoteJsonGlobal);
// the module routines below serialise every call through them.
//
// The replaceable parts (the question hand-off, the name resolver, the delivery of results) are
// process-wide too, each read and set under a lock of its own. A TJsonConnection of one's own is
// used by one thread at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "framework/Erro.hpp"
#include "framework/Relogio.hpp"

namespace vorzo {

class TEmpresa;

// ---- The HTTP layer ----

enum class TMetodoHttp { rmGET, rmPOST, rmPUT, rmDELETE, rmPATCH };
std::string NomeMetodoHttp(TMetodoHttp metodo);

// A transport failure: the request never got an answer (connection refused, name not resolved,
// TLS failure, time-out, ...). `TempoEsgotado` tells a receive time-out from the rest, because
// only the other failures are worth sending again.
class ErroTransporteHttp : public Erro {
 public:
  ErroTransporteHttp(const std::string& mensagem, bool tempoEsgotado)
      : Erro(mensagem), tempoEsgotado_(tempoEsgotado) {}
  bool TempoEsgotado() const { return tempoEsgotado_; }

 private:
  bool tempoEsgotado_;
};

// The call ends without a message: the service already told the user (or nobody can be told).
class TAbortSilencioso : public Erro {
 public:
  TAbortSilencioso() : Erro("") {}
};

using TCabecalhos = std::vector<std::pair<std::string, std::string>>;

struct TRestResponse {
  int StatusCode = 0;
  std::string StatusText;
  std::string Content;
  TCabecalhos Headers;  // as received (names in the sender's case)

  bool Sucesso() const { return StatusCode >= 200 && StatusCode <= 299; }
  // Header lookups ignore the name's letter case.
  bool TemCabecalho(std::string_view nome) const;
  std::string Cabecalho(std::string_view nome) const;
};

class TRestRequest {
 public:
  // What an untouched request waits for an answer; the connection replaces it by ReadTimeout.
  static constexpr int TimeoutPadrao = 30000;

  TMetodoHttp Method = TMetodoHttp::rmGET;
  // Relative to the connection's base address. "{name}" placeholders are filled from the URL
  // segments, percent-encoded.
  std::string Resource;
  std::string Accept;
  std::string ContentType;
  // The body parameter; without one nothing is sent.
  std::optional<std::string> Body;
  int Timeout = TimeoutPadrao;  // ms
  int Tag = 0;                  // 1: error answers end false without interpretation

  // Query parameters, percent-encoded into the URL. Never put a secret here.
  void AdicionarParametro(std::string nome, std::string valor);
  // Replaces a parameter of the same name, or adds it.
  void DefinirParametro(std::string nome, std::string valor);
  void AdicionarSegmento(std::string nome, std::string valor);
  // Replaces a header of the same name (letter case ignored).
  void DefinirCabecalho(std::string nome, std::string valor);
  std::string Cabecalho(std::string_view nome) const;

  const TCabecalhos& Parametros() const { return parametros_; }
  const TCabecalhos& Segmentos() const { return segmentos_; }
  const TCabecalhos& Cabecalhos() const { return cabecalhos_; }
  // The resource with its segments filled in, and the query string when there are parameters.
  std::string RecursoCompleto() const;

  // The answer of the last send.
  std::optional<TRestResponse> Response;

 private:
  TCabecalhos parametros_;
  TCabecalhos segmentos_;
  TCabecalhos cabecalhos_;
};

// The largest answer body a request takes (decoded): the service's answers are a device record, a
// token, a vehicle's data or a list of records, far below it.
inline constexpr std::uint64_t kTamanhoMaximoRespostaNuvem = 4u << 20;

// One HTTP client over the program's HTTP exchange (platform/Http): TLS peer and host
// verification on (system CA bundle); redirects not followed (a bearer token must not travel to
// another host); an answer beyond kTamanhoMaximoRespostaNuvem refused.
class TRestClient {
 public:
  std::string BaseURL;
  std::string AcceptEncoding;
  TCabecalhos Cabecalhos;  // sent with every request, before the request's own
  // Form fields: when set, they are the body (application/x-www-form-urlencoded) and the
  // request's own body is ignored. Secrets travel this way, never in the query.
  TCabecalhos CamposFormulario;

  // One send. Throws ErroTransporteHttp when no answer came within `timeoutMs` (the whole
  // exchange, connection included); vorzo::Erro, after one log line, when the answer's body passes
  // kTamanhoMaximoRespostaNuvem (never sent again).
  TRestResponse Executar(const TRestRequest& requisicao, int timeoutMs) const;
};

// Percent-encoding of one URL component (RFC 3986 unreserved characters kept).
std::string CodificarUrl(std::string_view texto);

// ---- Session token ----

struct TAccessToken {
  int FExpiresIn = 0;       // seconds
  Instante FValidoAte{};    // renewed from here on
  std::string FAccessToken;
};

class TJsonToken {
 public:
  std::string Name = "Token";
  int32_t usuario = 0;
  int32_t unidade_negocio = 0;
  int32_t rede = 0;
  int32_t perfil = 0;
  int32_t servidor_perfil = 0;
  int32_t db = 0;
  int32_t maquina = 0;
  std::string nome_usuario;
  std::string nome_unidade;
  std::string nome_rede;
  std::string nome_perfil;
  std::string origemAuditoria;
  std::string timezone_offset;
  std::string refresh_token;
  bool depuracao = false;
  bool ramal = false;
  TAccessToken access_token;

  // The token JSON sent to "access_token": members in a fixed order, 0 and empty values left out
  // except TOK_FL_LOG. It carries the refresh token: never log it.
  std::string ToString() const;
};

// "+HHMM" / "-HHMM" of the local zone now (daylight saving included).
std::string DeslocamentoUtcLocal();

// ---- The connection ----

enum class TServidor { servicoLocal, servicoRemoto };

struct TMetrica {
  std::string Recurso;
  int StatusCode = 0;
  int64_t DuracaoMs = 0;
};

using TSetErro = std::function<void(const std::string& Mensagem, int Retorno)>;
using TSetOpcao = std::function<void(std::string& Pacote, const std::string& LastRequest, bool& Confirmado)>;
using TOnBeforeRequest = std::function<void(TRestRequest& RestRequest)>;
using TSetOnAfterRequest = std::function<void()>;
using TSetMetrica = std::function<void(const TMetrica& Metrica)>;
using TSetInput = std::function<void(TRestRequest& RestRequest, bool& Confirmado)>;

// Buttons of a question box, as the service's message-box flags allow them.
enum class TRespostaPergunta { Ok, Cancelar, Abortar, Repetir, Ignorar, Sim, Nao };
// Flags of the default question: Yes/No/Cancel, question icon, topmost.
inline constexpr int ConfigPerguntaPadrao = 262179;
// Who answers a question of the service (caption, text, message-box flags). A service has nobody
// to ask: the default logs the question and answers Cancel.
using TPerguntarNuvem =
    std::function<TRespostaPergunta(const std::string& titulo, const std::string& texto, int config)>;
void DefinirPerguntaNuvem(TPerguntarNuvem perguntar);  // empty: log and cancel
TRespostaPergunta PerguntarNuvem(const std::string& titulo, const std::string& texto, int config);

// Whether a host name resolves. Tests replace it; empty: getaddrinfo.
using TResolvedorNomes = std::function<bool(const std::string& host)>;
void DefinirResolvedorNomes(TResolvedorNomes resolvedor);
// The host of a base address: no scheme, no user, no path, no port.
std::string HostDoEndereco(std::string_view endereco);

class TJsonConnection {
 public:
  explicit TJsonConnection(std::string name = "JsonConnection");
  ~TJsonConnection();  // waits for asynchronous requests still running
  TJsonConnection(const TJsonConnection&) = delete;
  TJsonConnection& operator=(const TJsonConnection&) = delete;

  std::string Name;
  std::string Servidor;
  std::string ServidorCloudFront;
  // Used when the host of Servidor does not resolve.
  std::string ServidorContingencia;
  std::string Local;
  TServidor Servico = TServidor::servicoLocal;
  int ReadTimeout = 179;  // s
  int TentativaRequisicao = 3;
  bool TentarNovamente = false;
  // The most one request may take, its sends, retry waits and token refreshes together (ms).
  int PrazoTotal = 60000;

  TSetErro OnSetErro;
  TSetOpcao OnSetOpcao;
  TOnBeforeRequest OnBeforeRequest;
  TSetOnAfterRequest OnSetAfterRequest;
  TSetMetrica OnSetMetrica;  // kept for callers; nothing raises it
  TSetInput OnSetInput;

  // The connection owns its token. Hold Trava() while touching it from outside a request.
  TJsonToken& Token() { return *token_; }
  std::recursive_timed_mutex& Trava() { return trava_; }

  // POST "{rotina}/{funcao}" with the package (through TratarPacote) as JSON; Retorno is the
  // answer's text, empty without an answer.
  bool Requisitar(const std::string& Pacote, const std::string& Rotina, std::string& Retorno,
                  const std::string& Funcao);
  // A request prepared by the caller; its body goes through TratarPacote.
  bool Requisitar(TRestRequest& RestRequest);
  // Sends and interprets the answer.
  bool Request(TRestRequest& RestRequest);
  // Request on a thread of its own; the result (false when Request raised) goes to AoCompletar
  // through the hand-off of DefinirEntregaPrincipal.
  void RequestAsync(std::shared_ptr<TRestRequest> RestRequest, std::function<void(bool)> AoCompletar);
  void RequisitarAsync(const std::string& Pacote, const std::string& Rotina,
                       std::function<void(bool, const std::string&)> FnRetorno, const std::string& Funcao);
  void RequisitarAsync(std::shared_ptr<TRestRequest> RestRequest, std::function<void(bool)> AoCompletar);

  // Members whose value is an empty text removed at every depth; "{}", "[]" and text that is not
  // JSON come back unchanged. Numbers keep the text they were written with.
  static std::string TratarPacote(const std::string& Pacote);
  TRestClient CreateRestClient() const;

  // A new access token from "access_token", stored in the token.
  void ObterAccessToken();

  // The base address a request with that time-out would go to (resolves the remote host when
  // needed).
  std::string EnderecoBase(int timeoutMs);

 private:
  struct Prazo;
  void Enviar(TRestRequest& requisicao, Prazo& prazo);
  TAccessToken PedirAccessToken(Prazo& prazo);
  void PrepararCliente(TRestClient& cliente, TRestRequest& requisicao);
  // The result of the answer; `reenviar` when the request (changed) must be sent again.
  bool Interpretar(TRestRequest& requisicao, const TRestResponse& resposta, bool& reenviar);
  bool TratarErro(const TRestRequest& requisicao, const TRestResponse& resposta);
  bool TratarOpcao(TRestRequest& requisicao, const TRestResponse& resposta, bool& reenviar);
  bool TratarInput(TRestRequest& requisicao, bool& reenviar);
  bool PerguntaCabecalho(TRestRequest& requisicao, const TRestResponse& resposta, bool& reenviar);
  bool PerguntaCorpo(TRestRequest& requisicao, const TRestResponse& resposta, bool& reenviar);

  std::unique_ptr<TJsonToken> token_;
  std::recursive_timed_mutex trava_;
  Prazo* prazo_ = nullptr;  // the deadline of the request under way
  // Only a successful check is kept: a failed one is made again on the next request.
  bool hostVerificado_ = false;
  std::string verificadoPara_;
  std::mutex travaAsync_;
  std::vector<std::thread> async_;
};

// Where the asynchronous forms hand their results (the GUI posts them to its main thread). The
// default runs them on the request's own thread.
void DefinirEntregaPrincipal(std::function<void(std::function<void()>)> entregar);

class TPacoteJson {
 public:
  explicit TPacoteJson(std::string name = "PacoteJson") : Name(std::move(name)) {}
  std::string Name;
  std::string Funcao;
  std::string Rotina;
  std::string Pacote;
  std::string retorno;
  TJsonConnection* JsonConnection = nullptr;

  bool Enviar(bool CursorOcupado = true);
};

// ---- Module ----

// The addresses of the maker's service. Ip.ini section "SERVIDOR" may override them
// ("URL_NUVEM", "URL_NUVEM_HOMOLOGACAO", "URL_NUVEM_CLOUDFRONT", "URL_NUVEM_CONTINGENCIA").
struct TEnderecosNuvem {
  std::string Producao;
  std::string Homologacao;
  std::string CloudFront;
  std::string Contingencia;
};
TEnderecosNuvem EnderecosNuvemPadrao();

// Created on first use and kept until the process ends.
TJsonConnection& ConexaoWeb();
TPacoteJson& PacoteJsonGlobal();
// The company record, read once on a connection of its own.
const TEmpresa& EmpresaGlobal();
// Tests: a company record instead of the database's; nullptr reads it again on next use.
void DefinirEmpresaGlobal(std::unique_ptr<TEmpresa> empresa);
// Tests: discards the shared connection and package (the next use creates them afresh).
void RedefinirConexaoWeb();

void ConfigurarConexaoWeb();
std::string LeIpIni(const std::string& chave, const std::string& padrao, bool forcar);
int LerPerfilServidor();
std::string EnviarPacote(const std::string& Rotina, const std::string& Funcao, const std::string& Pacote);

struct TOpcoesRequisicao {
  bool responderPerguntas = true;
  bool retornarBruto = false;
  bool obterToken = true;
};
void RequisitarComLimites(const std::string& Rotina, const std::string& Funcao, const std::string& Pacote,
                          std::string& Retorno, const TOpcoesRequisicao& opcoes, int ReadTimeout,
                          int TentativaRequisicao);
void RequisitarPacote(const std::string& Rotina, const std::string& Funcao, const std::string& Pacote,
                      std::string& Retorno, const TOpcoesRequisicao& opcoes = {});
void ObterTokenPdv();
void RequisitarRest(const std::function<void(TRestRequest&)>& construtor,
                    const std::function<void(const TRestResponse&)>& tratador = {});
// The answer's text when the final status is a success, else the empty text.
std::string EnviarPacoteJson(const std::string& psResource, const nlohmann::ordered_json* pJson,
                             TMetodoHttp pMethod = TMetodoHttp::rmPOST, const std::string& psParametro1 = "",
                             const std::string& psConteudo1 = "");

}  // namespace vorzo
