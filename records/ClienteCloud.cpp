/*
 * Sends requests to a remote or local REST service and reads the answers, on top of the platform
 * HTTP call. TRestRequest and TRestClient build the URL, body and headers for one send.
 * TJsonConnection adds session tokens, retries and one deadline per request, and loops while the
 * service asks for an option, an input or a yes/no answer. The free functions keep one shared
 * connection, package and company, configure the connection from Ip.ini and the command line, and
 * send packages: RequisitarPacote → EnviarPacote → TPacoteJson::Enviar → Request → Enviar →
 * Executar. A recursive timed lock on the connection lets these nested calls on one thread
 * re-enter, while calls on other threads wait up to PrazoTotal.
 */
#include "records/ClienteCloud.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "framework/Aplicacao.hpp"
#include "framework/DataHora.hpp"
#include "records/Empresa.hpp"
#include "framework/Numeros.hpp"
#include "framework/Ini.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/Log.hpp"
#include "framework/Mascara.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "framework/UtilsJson.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Http.hpp"
#include "platform/Padroes.hpp"
#include "platform/Versao.hpp"

namespace vorzo {

namespace {

// Its presence on a 5xx answer stops Enviar from sending the request again.
constexpr const char* kCabecalhoErroCodigo = "X-Zelvano-Erro-Codigo";
// Its presence on a successful answer sends the request through TratarInput.
constexpr const char* kCabecalhoInputType = "X-Zelvano-Input-Type";
// Names the request header that will carry the user's answer; the name must pass
// TokenCabecalhoValido.
constexpr const char* kCabecalhoPerguntaTag = "X-Zelvano-Pergunta-Tag";
// Optional integer that replaces ConfigPerguntaPadrao for a header-driven question; unreadable
// text falls back to the default.
constexpr const char* kCabecalhoPerguntaConfig = "X-Zelvano-Pergunta-Config";
constexpr const char* kTituloPergunta = "Mirtelo";
// A 401 with this many refreshes already done throws, so the fifth 401 in one Enviar call ends the
// request.
constexpr int kMaximoRenovacoes = 4;
// A request whose time-out is at or below this goes to ServidorCloudFront when one is set; a
// longer one goes straight to Servidor.
constexpr int kLimiteCloudFrontMs = 179000;
// Connect time-out of every send, independent of the request's own time-out and deadline.
constexpr int kConexaoMaximaMs = 15000;
// Message-box flags of the package loop's question: Yes/No buttons, question icon.
constexpr int kConfigSimNao = 4 | 32;

// An integer member given as a JSON number or as a text of digits.
std::optional<int64_t> InteiroDoNo(const JsonNo* no) {
  // A missing member, a non-integral number and any other kind of node all give nothing; text such
  // as "42" gives 42 through LerInteiro.
  if (!no) return std::nullopt;
  if (no->isNumero()) {
    if (auto i = no->inteiro()) return i;
    return std::nullopt;
  }
  if (no->isTexto()) return LerInteiro(no->texto());
  return std::nullopt;
}

// Every package, answer and question is passed through this before it reaches the log.
std::string Mascarado(std::string_view texto) { return MascararSegredosJson(texto); }

// RFC 7230 token: what a header name may be made of.
bool TokenCabecalhoValido(std::string_view nome) {
  // An empty name, or one longer than 100 characters, is refused before the characters are
  // checked.
  if (nome.empty() || nome.size() > 100) return false;
  for (unsigned char c : nome) {
    if (std::isalnum(c)) continue;
    // Token punctuation: "X-Conf_1" passes, while a space, colon or quote makes the name invalid.
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) continue;
    return false;
  }
  // Headers the client sets itself are not the service's to choose.
  static const char* const reservados[] = {"authorization", "host",   "content-length", "content-type",
                                           "transfer-encoding", "accept-encoding", "cookie", "expect",
                                           "connection", "servidorperfil", "db"};
  // Compared without case, so "DB" or "Host" is refused as well, and a question cannot overwrite
  // the servidorPerfil and db headers that PrepararCliente sets.
  for (const char* r : reservados)
    if (IgualSemCaixa(nome, r)) return false;
  return true;
}

// Only the masked text is logged, because a question can echo package data.
void LogPerguntaSemResposta(const std::string& texto) {
  LogConexaoWeb("Pergunta do serviço sem usuário para responder (cancelada): " + Mascarado(texto));
}

// Each hook has its own mutex. Callers copy the function under the lock and call it outside, so a
// hook can be replaced while it runs, and it can call back in without deadlock.
std::mutex g_travaPergunta;
TPerguntarNuvem g_perguntar;
std::mutex g_travaResolvedor;
TResolvedorNomes g_resolvedor;
std::mutex g_travaEntrega;
std::function<void(std::function<void()>)> g_entrega;

// Only the first address getaddrinfo returns is examined; an IPv6 first result counts as resolved.
bool ResolverPorSistema(const std::string& host) {
  if (host.empty()) return false;
  addrinfo dicas{};
  dicas.ai_family = AF_UNSPEC;
  dicas.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  // A nonzero result or an empty list both mean unresolved; the list is freed only when one was
  // returned.
  if (getaddrinfo(host.c_str(), nullptr, &dicas, &lista) != 0 || !lista) return false;
  bool resolvido = true;
  // A blocking resolver answers 0.0.0.0 for names it refuses to resolve.
  if (lista->ai_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(lista->ai_addr);
    if (v4->sin_addr.s_addr == htonl(INADDR_ANY)) resolvido = false;
  }
  freeaddrinfo(lista);
  return resolvido;
}

bool Resolver(const std::string& host) {
  TResolvedorNomes r;
  {
    std::lock_guard l(g_travaResolvedor);
    r = g_resolvedor;
  }
  return r ? r(host) : ResolverPorSistema(host);
}

// With no hand-off set, the task runs on the calling thread, which for RequestAsync is the worker
// thread.
void Entregar(std::function<void()> tarefa) {
  std::function<void(std::function<void()>)> e;
  {
    std::lock_guard l(g_travaEntrega);
    e = g_entrega;
  }
  if (e)
    e(std::move(tarefa));
  else
    tarefa();
}

std::string UnirUrl(std::string_view base, std::string_view recurso) {
  std::string url(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  while (!recurso.empty() && recurso.front() == '/') recurso.remove_prefix(1);
  url += '/';
  url += recurso;
  return url;
}

// One header line of the answer into it.
void LerCabecalho(TRestResponse& resposta, std::string_view linha) {
  // "HTTP/1.1 404 Not Found" gives StatusText "Not Found"; a status line with no reason phrase
  // gives an empty text.
  if (linha.rfind("HTTP/", 0) == 0) {
    // A new response begins (after an interim 1xx): only the last one's headers count.
    resposta.Headers.clear();
    auto p = linha.find(' ');
    if (p != std::string_view::npos) {
      auto q = linha.find(' ', p + 1);
      resposta.StatusText = q == std::string_view::npos ? std::string() : std::string(linha.substr(q + 1));
    }
    return;
  }
  // Lines without a colon, or starting with one (such as the blank line ending the block), are
  // skipped; repeated names are all kept in arrival order.
  auto p = linha.find(':');
  if (p != std::string_view::npos && p > 0) {
    std::string nome(linha.substr(0, p));
    resposta.Headers.emplace_back(Trim(nome), Trim(linha.substr(p + 1)));
  }
}

// Names and values are both percent-encoded: {("a","1 2"),("b","x")} gives "a=1%202&b=x".
std::string CorpoFormulario(const TCabecalhos& campos) {
  std::string corpo;
  for (const auto& [nome, valor] : campos) {
    if (!corpo.empty()) corpo += '&';
    corpo += CodificarUrl(nome);
    corpo += '=';
    corpo += CodificarUrl(valor);
  }
  return corpo;
}

// The JSON value with every member whose value is an empty text left out, at every depth.
JsonNo SemTextosVazios(const JsonNo& no) {
  if (no.isObjeto()) {
    JsonNo novo = JsonNo::Objeto();
    for (const auto& m : no.membros()) {
      if (m.valor.isTexto() && m.valor.texto().empty()) continue;
      novo.adicionarMembro(m.nome, SemTextosVazios(m.valor));
    }
    return novo;
  }
  if (no.isLista()) {
    JsonNo nova = JsonNo::Lista();
    for (const auto& i : no.itens()) nova.adicionarItem(SemTextosVazios(i));
    return nova;
  }
  return no;
}

// The object with member `nome` set to `valor` (replaced in place when present, else appended).
JsonNo ComMembro(const JsonNo& objeto, const std::string& nome, JsonNo valor) {
  JsonNo novo = JsonNo::Objeto();
  bool posto = false;
  for (const auto& m : objeto.membros()) {
    if (m.nome == nome) {
      novo.adicionarMembro(m.nome, valor);
      posto = true;
    } else {
      novo.adicionarMembro(m.nome, m.valor);
    }
  }
  if (!posto) novo.adicionarMembro(nome, std::move(valor));
  return novo;
}

// The package text with the answer under `tag`: into the object, or into the first element of
// an array. Nothing when the package has no place for it.
std::optional<std::string> PacoteComResposta(const std::string& pacote, const std::string& tag,
                                             const std::string& resposta) {
  // Unparsable text, an empty array, or an array whose first item is not an object all give
  // nothing; the other array items are copied unchanged.
  auto no = JsonLeitor::parse(pacote);
  if (!no) return std::nullopt;
  if (no->isObjeto()) return ComMembro(*no, tag, JsonNo::Texto(resposta)).paraTexto();
  if (no->isLista() && !no->itens().empty() && no->itens().front().isObjeto()) {
    JsonNo nova = JsonNo::Lista();
    bool primeiro = true;
    for (const auto& i : no->itens()) {
      nova.adicionarItem(primeiro ? ComMembro(i, tag, JsonNo::Texto(resposta)) : i);
      primeiro = false;
    }
    return nova.paraTexto();
  }
  return std::nullopt;
}

// Cancelar gives nothing, which every caller takes as "do not send again".
std::optional<std::string> TextoBotao(TRespostaPergunta r) {
  switch (r) {
    case TRespostaPergunta::Ok: return "OK";
    case TRespostaPergunta::Abortar: return "ABORT";
    case TRespostaPergunta::Repetir: return "RETRY";
    case TRespostaPergunta::Ignorar: return "IGNORE";
    case TRespostaPergunta::Sim: return "S";
    case TRespostaPergunta::Nao: return "N";
    case TRespostaPergunta::Cancelar: break;
  }
  return std::nullopt;
}

}  // namespace

// ---- HTTP layer ----

std::string NomeMetodoHttp(TMetodoHttp metodo) {
  // An out-of-range enum value falls back to GET.
  switch (metodo) {
    case TMetodoHttp::rmGET: return "GET";
    case TMetodoHttp::rmPOST: return "POST";
    case TMetodoHttp::rmPUT: return "PUT";
    case TMetodoHttp::rmDELETE: return "DELETE";
    case TMetodoHttp::rmPATCH: return "PATCH";
  }
  return "GET";
}

// Unreserved characters pass through and every other byte becomes %XX in upper-case hex. A space
// gives "%20", not "+", and a two-byte UTF-8 letter gives two escapes.
std::string CodificarUrl(std::string_view texto) {
  static const char* hex = "0123456789ABCDEF";
  std::string saida;
  saida.reserve(texto.size());
  for (unsigned char c : texto) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      saida += static_cast<char>(c);
    } else {
      saida += '%';
      saida += hex[c >> 4];
      saida += hex[c & 15];
    }
  }
  return saida;
}

// Case-insensitive: "content-type" finds a "Content-Type" entry.
bool TRestResponse::TemCabecalho(std::string_view nome) const {
  return std::any_of(Headers.begin(), Headers.end(), [&](const auto& h) { return IgualSemCaixa(h.first, nome); });
}

// The first match wins. An absent header gives an empty text, the same as an empty value, so use
// TemCabecalho to tell them apart.
std::string TRestResponse::Cabecalho(std::string_view nome) const {
  for (const auto& h : Headers)
    if (IgualSemCaixa(h.first, nome)) return h.second;
  return {};
}

// Duplicates are allowed here. DefinirParametro instead replaces the first value with the same,
// case-sensitive, name.
void TRestRequest::AdicionarParametro(std::string nome, std::string valor) {
  parametros_.emplace_back(std::move(nome), std::move(valor));
}

void TRestRequest::DefinirParametro(std::string nome, std::string valor) {
  for (auto& p : parametros_)
    if (p.first == nome) {
      p.second = std::move(valor);
      return;
    }
  parametros_.emplace_back(std::move(nome), std::move(valor));
}

// Segments are unique by name: a second call replaces the value.
void TRestRequest::AdicionarSegmento(std::string nome, std::string valor) {
  for (auto& s : segmentos_)
    if (s.first == nome) {
      s.second = std::move(valor);
      return;
    }
  segmentos_.emplace_back(std::move(nome), std::move(valor));
}

// Header names are unique without regard to case: "accept" replaces an existing "Accept".
void TRestRequest::DefinirCabecalho(std::string nome, std::string valor) {
  for (auto& c : cabecalhos_)
    if (IgualSemCaixa(c.first, nome)) {
      c.second = std::move(valor);
      return;
    }
  cabecalhos_.emplace_back(std::move(nome), std::move(valor));
}

std::string TRestRequest::Cabecalho(std::string_view nome) const {
  for (const auto& c : cabecalhos_)
    if (IgualSemCaixa(c.first, nome)) return c.second;
  return {};
}

// "{rotina}/{funcao}" with rotina "A B" and funcao "x" gives "A%20B/x". Parameters then follow
// after '?', or after '&' when the resource already has a query.
std::string TRestRequest::RecursoCompleto() const {
  std::string recurso = Resource;
  for (const auto& [nome, valor] : segmentos_)
    recurso = SubstituirTexto(recurso, "{" + nome + "}", CodificarUrl(valor));
  if (!parametros_.empty()) {
    recurso += recurso.find('?') == std::string::npos ? '?' : '&';
    recurso += CorpoFormulario(parametros_);
  }
  return recurso;
}

// Sends one request and returns the answer for any HTTP status. Only transport failures and
// oversized answers throw.
TRestResponse TRestClient::Executar(const TRestRequest& requisicao, int timeoutMs) const {
  plataforma::PedidoHttp pedido;
  pedido.url = UnirUrl(BaseURL, requisicao.RecursoCompleto());
  // The back office on the station's network may speak plain HTTP.
  pedido.protocolos = "http,https";
  // The time-out is at least 1 ms, so a zero or negative value cannot reach the platform call.
  pedido.prazo = std::chrono::milliseconds(std::max(1, timeoutMs));
  pedido.prazoConexao = std::chrono::milliseconds(kConexaoMaximaMs);
  if (!AcceptEncoding.empty()) pedido.codificacoes = AcceptEncoding;
  pedido.tamanhoMaximo = kTamanhoMaximoRespostaNuvem;

  std::string tipoConteudo = requisicao.ContentType;
  // Form fields take over the body: the request's Body is ignored, and the content type is forced
  // to form encoding.
  if (!CamposFormulario.empty()) {
    pedido.corpo = CorpoFormulario(CamposFormulario);
    tipoConteudo = "application/x-www-form-urlencoded";
  } else if (requisicao.Body) {
    pedido.corpo = *requisicao.Body;
  }
  pedido.metodo = NomeMetodoHttp(requisicao.Method);

  // The client's own headers win over a request header of the same name.
  TCabecalhos cabecalhos;
  if (!requisicao.Accept.empty()) cabecalhos.emplace_back("Accept", requisicao.Accept);
  // Content-Type is sent only when there is a body.
  if (pedido.corpo && !tipoConteudo.empty()) cabecalhos.emplace_back("Content-Type", tipoConteudo);
  for (const auto& h : requisicao.Cabecalhos()) {
    bool doCliente = std::any_of(Cabecalhos.begin(), Cabecalhos.end(),
                                 [&](const auto& k) { return IgualSemCaixa(k.first, h.first); });
    if (!doCliente) cabecalhos.push_back(h);
  }
  for (const auto& h : Cabecalhos) cabecalhos.push_back(h);
  for (const auto& [nome, valor] : cabecalhos) pedido.cabecalhos.push_back(nome + ": " + valor);

  TRestResponse resposta;
  // The callback writes into the local answer by reference while ExecutarHttp runs; the call is
  // synchronous, so the reference stays valid.
  pedido.cabecalho = [&resposta](std::string_view linha) { LerCabecalho(resposta, linha); };
  try {
    plataforma::RespostaHttp r = plataforma::ExecutarHttp(pedido);
    resposta.StatusCode = static_cast<int>(r.status);
    resposta.Content = std::move(r.corpo);
    return resposta;
  } catch (const plataforma::ErroHttp& e) {
    if (e.TipoFalha() == plataforma::ErroHttp::Tipo::RespostaGrande) {
      // A broken or hostile server must not grow the service's memory; nothing would make the
      // same call come out smaller, so it is not sent again.
      const std::string recurso = requisicao.RecursoCompleto();
      LogConexaoWeb("conexaoWeb - resposta de " + UnirUrl(BaseURL, recurso.substr(0, recurso.find('?'))) +
                    " passa do limite de " + std::to_string(kTamanhoMaximoRespostaNuvem) + " bytes; chamada recusada");
      throw Erro("Resposta do serviço grande demais (mais de " + std::to_string(kTamanhoMaximoRespostaNuvem) +
                 " bytes).");
    }
    // The failure code, plus the platform's own text when that text differs from the code.
    std::string mensagem = "Falha na comunicação com o serviço: " + e.Codigo();
    if (e.Codigo() != e.what()) mensagem += std::string(" (") + e.what() + ")";
    // The time-out flag lets Enviar rethrow at once instead of waiting and sending again.
    throw ErroTransporteHttp(mensagem, e.TipoFalha() == plataforma::ErroHttp::Tipo::TempoEsgotado);
  }
}

// ---- Token ----

std::string TJsonToken::ToString() const {
  // ordered_json keeps this key order. Zero or empty fields are left out, but TOK_FL_LOG is always
  // written as "S" or "N".
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (usuario != 0) j["TOK_CD_USUARIO"] = usuario;
  if (unidade_negocio != 0) j["TOK_CD_UNIDADE_NEGOCIO"] = unidade_negocio;
  if (!timezone_offset.empty()) j["TOK_DS_TIMEZONE_OFFSET"] = timezone_offset;
  if (rede != 0) j["TOK_CD_REDE"] = rede;
  if (perfil != 0) j["TOK_CD_PERFIL"] = perfil;
  j["TOK_FL_LOG"] = depuracao ? "S" : "N";
  if (maquina != 0) j["TOK_CD_MAQUINA"] = maquina;
  if (!origemAuditoria.empty()) j["ORIGEM_AUDITORIA"] = origemAuditoria;
  if (!refresh_token.empty()) j["TOK_DS_REFRESH_TOKEN"] = refresh_token;
  return TextoJson(j);
}

std::string DeslocamentoUtcLocal() { return TextoDeslocamentoUtcAgora(""); }

// ---- Questions, resolver, hand-off ----

void DefinirPerguntaNuvem(TPerguntarNuvem perguntar) {
  std::lock_guard l(g_travaPergunta);
  g_perguntar = std::move(perguntar);
}

// Without a handler, the question is logged and answered Cancelar, so the question loops end
// without sending again.
TRespostaPergunta PerguntarNuvem(const std::string& titulo, const std::string& texto, int config) {
  TPerguntarNuvem p;
  {
    std::lock_guard l(g_travaPergunta);
    p = g_perguntar;
  }
  if (p) return p(titulo, texto, config);
  LogPerguntaSemResposta(texto);
  return TRespostaPergunta::Cancelar;
}

void DefinirResolvedorNomes(TResolvedorNomes resolvedor) {
  std::lock_guard l(g_travaResolvedor);
  g_resolvedor = std::move(resolvedor);
}

void DefinirEntregaPrincipal(std::function<void(std::function<void()>)> entregar) {
  std::lock_guard l(g_travaEntrega);
  g_entrega = std::move(entregar);
}

std::string HostDoEndereco(std::string_view endereco) {
  std::string_view e = endereco;
  auto esquema = e.find("://");
  if (esquema != std::string_view::npos) e.remove_prefix(esquema + 3);
  auto fimAutoridade = e.find_first_of("/?#");
  if (fimAutoridade != std::string_view::npos) e = e.substr(0, fimAutoridade);
  auto arroba = e.rfind('@');
  if (arroba != std::string_view::npos) e.remove_prefix(arroba + 1);
  if (!e.empty() && e.front() == '[') {
    auto fecha = e.find(']');
    return std::string(fecha == std::string_view::npos ? e.substr(1) : e.substr(1, fecha - 1));
  }
  auto porta = e.rfind(':');
  if (porta != std::string_view::npos) e = e.substr(0, porta);
  return std::string(e);
}

// ---- The connection ----

// The time a request may still take: real time passed plus the retry waits asked for (an
// injected wait passes no real time, yet it counts).
struct TJsonConnection::Prazo {
  using Relogio = std::chrono::steady_clock;
  // The limit is at least 1 ms, so a zero PrazoTotal still gives a deadline.
  explicit Prazo(int limiteMs) : limite(std::max(1, limiteMs)) {}

  // Can go negative once the limit has passed. TimeoutEnvio treats zero or less as expired.
  std::chrono::milliseconds Restante() const {
    auto passado = std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - inicio);
    return limite - passado - esperas;
  }
  // The time-out of one send: the request's own, cut to what is left.
  int TimeoutEnvio(int timeoutMs) const {
    // With a 30000 ms limit, 25000 ms already used and a 10000 ms request, the send gets 5000 ms.
    // The throw is flagged as a time-out, so Enviar does not retry it.
    auto r = Restante().count();
    if (r <= 0) throw ErroTransporteHttp("Prazo da requisição ao serviço esgotado.", true);
    return static_cast<int>(std::min<int64_t>(timeoutMs, r));
  }
  // Waits before a retry; false (no wait) when nothing would be left to send again.
  bool Esperar(std::chrono::milliseconds espera) {
    // More must be left than the wait itself: with 3000 ms left a 2000 ms wait runs, but with 2000
    // ms left it is refused.
    if (Restante() <= espera) return false;
    auto antes = Relogio::now();
    vorzo::Esperar(espera);
    auto real = std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - antes);
    // An injected wait that returns early is charged the missing time, so the deadline advances as
    // if the full wait had passed.
    if (real < espera) esperas += espera - real;
    return true;
  }

  Relogio::time_point inicio = Relogio::now();
  std::chrono::milliseconds limite;
  std::chrono::milliseconds esperas{0};
};

namespace {
// Holds the connection for one call, or gives up when another call keeps it past the deadline.
class TravaConexao {
 public:
  // Recursive, so the thread already holding it re-enters at once. Another thread waits up to
  // prazoMs and then gets an Erro, which Enviar does not retry.
  TravaConexao(std::recursive_timed_mutex& m, int prazoMs) : m_(m) {
    if (!m_.try_lock_for(std::chrono::milliseconds(std::max(1, prazoMs))))
      throw Erro("Conexão web ocupada por outra requisição.");
  }
  ~TravaConexao() { m_.unlock(); }
  TravaConexao(const TravaConexao&) = delete;
  TravaConexao& operator=(const TravaConexao&) = delete;

 private:
  std::recursive_timed_mutex& m_;
};
}  // namespace

TJsonConnection::TJsonConnection(std::string name) : Name(std::move(name)), token_(std::make_unique<TJsonToken>()) {}

// The threads are moved out under the lock and joined outside it, so a worker reaching travaAsync_
// does not block the join.
TJsonConnection::~TJsonConnection() {
  std::vector<std::thread> threads;
  {
    std::lock_guard l(travaAsync_);
    threads.swap(async_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

// Each send gets a fresh default client, filled by PrepararCliente or PedirAccessToken, so headers
// from one send never leak into the next.
TRestClient TJsonConnection::CreateRestClient() const { return TRestClient{}; }

// "{}" and "[]" are returned as they are. Text that does not parse, or whose parsing throws, is
// also returned unchanged.
std::string TJsonConnection::TratarPacote(const std::string& Pacote) {
  if (Pacote == "{}" || Pacote == "[]") return Pacote;
  try {
    auto no = JsonLeitor::parse(Pacote);
    if (!no) return Pacote;
    return SemTextosVazios(*no).paraTexto();
  } catch (...) {
    return Pacote;
  }
}

// Local mode returns Local without any lookup. A successful lookup is remembered per host and done
// again only when Servidor's host changes; a failed one is not remembered.
std::string TJsonConnection::EnderecoBase(int timeoutMs) {
  if (Servico == TServidor::servicoLocal) return Local;
  const std::string host = HostDoEndereco(Servidor);
  if (!hostVerificado_ || verificadoPara_ != host) {
    if (!Resolver(host)) {
      // Asked again on the next request: one bad moment of the resolver must not send every later
      // call to the fallback.
      const std::string destino = ServidorContingencia.empty() ? Servidor : ServidorContingencia;
      LogConexaoWeb("conexaoWeb - servidor não resolvido, usando contingência - " + destino);
      return destino;
    }
    hostVerificado_ = true;
    verificadoPara_ = host;
  }
  // CloudFront is chosen only after Servidor's host has resolved, and only for short time-outs.
  if (!ServidorCloudFront.empty() && timeoutMs <= kLimiteCloudFrontMs) return ServidorCloudFront;
  return Servidor;
}

// The default time-out becomes ReadTimeout seconds in ms before EnderecoBase runs, because the
// CloudFront choice depends on it. For example, ReadTimeout 200 gives 200000 ms and goes to
// Servidor.
void TJsonConnection::PrepararCliente(TRestClient& cliente, TRestRequest& requisicao) {
  cliente.AcceptEncoding = "gzip";
  // servidorPerfil is sent on every request; db only when it is nonzero.
  cliente.Cabecalhos.emplace_back("servidorPerfil", std::to_string(token_->servidor_perfil));
  if (requisicao.Timeout == TRestRequest::TimeoutPadrao) requisicao.Timeout = ReadTimeout * 1000;
  cliente.BaseURL = EnderecoBase(requisicao.Timeout);
  if (token_->db != 0) cliente.Cabecalhos.emplace_back("db", std::to_string(token_->db));
}

// Builds its own client without PrepararCliente, so this call carries no servidorPerfil, db or
// Authorization header. Unlike Enviar, it retries transport failures even when they are time-outs,
// with waits of 1 s, 2 s and so on.
TAccessToken TJsonConnection::PedirAccessToken(Prazo& prazo) {
  if (!token_) throw Erro("Token não definido.");
  TRestRequest requisicao;
  requisicao.Method = TMetodoHttp::rmPOST;
  requisicao.Resource = "access_token";
  requisicao.Timeout = ReadTimeout * 1000;
  TRestClient cliente = CreateRestClient();
  cliente.AcceptEncoding = "gzip";
  cliente.BaseURL = EnderecoBase(requisicao.Timeout);
  // The token JSON carries the refresh token: form body only, never the query.
  cliente.CamposFormulario.emplace_back("code", token_->ToString());

  TRestResponse resposta;
  for (int tentativas = 0;; ) {
    try {
      resposta = cliente.Executar(requisicao, prazo.TimeoutEnvio(requisicao.Timeout));
      break;
    } catch (const ErroTransporteHttp&) {
      if (tentativas >= TentativaRequisicao) throw;
      ++tentativas;
      if (!prazo.Esperar(std::chrono::milliseconds(1000 * tentativas))) throw;
    }
  }
  // A non-200 answer throws, with the service's text when it sent one, else the status number.
  if (resposta.StatusCode != 200) {
    if (resposta.Content.empty())
      throw Erro("Falha ao obter o token de acesso: HTTP " + std::to_string(resposta.StatusCode) + ".");
    throw Erro(resposta.Content);
  }
  auto no = JsonLeitor::parse(resposta.Content);
  const JsonNo* valor = no && no->isObjeto() ? no->membro("access_token") : nullptr;
  if (!valor || !valor->isTexto() || valor->texto().empty())
    throw Erro("Resposta do serviço sem access_token.");
  TAccessToken novo;
  novo.FAccessToken = valor->texto();
  // A missing or unreadable expires_in counts as 0.
  novo.FExpiresIn = static_cast<int>(InteiroDoNo(no->membro("expires_in")).value_or(0));
  // Valid until 30 s before the stated expiry: 3600 gives 3570 s. 0 gives a time already past, so
  // the next Enviar asks again.
  novo.FValidoAte = Agora() + std::chrono::seconds(novo.FExpiresIn - 30);
  return novo;
}

// Inside a running Request it shares that request's deadline; on its own it gets a fresh one.
void TJsonConnection::ObterAccessToken() {
  TravaConexao trava(trava_, PrazoTotal);
  Prazo local(PrazoTotal);
  token_->access_token = PedirAccessToken(prazo_ ? *prazo_ : local);
}

void TJsonConnection::Enviar(TRestRequest& requisicao, Prazo& prazo) {
  TJsonToken& token = *token_;
  // Filled from the first send only; later sends keep that offset.
  if (token.timezone_offset.empty()) token.timezone_offset = DeslocamentoUtcLocal();

  TRestClient cliente = CreateRestClient();
  PrepararCliente(cliente, requisicao);

  // A token is asked for only when missing or stale and a refresh token exists. Without a refresh
  // token, the request goes out with no Authorization.
  if ((token.access_token.FAccessToken.empty() || Agora() > token.access_token.FValidoAte) &&
      !token.refresh_token.empty())
    token.access_token = PedirAccessToken(prazo);
  // Run again after each refresh, so the Bearer header is replaced in place rather than added
  // twice; an empty token leaves the headers untouched.
  auto autorizar = [&] {
    auto it = std::find_if(cliente.Cabecalhos.begin(), cliente.Cabecalhos.end(),
                           [](const auto& h) { return IgualSemCaixa(h.first, "Authorization"); });
    if (token.access_token.FAccessToken.empty()) return;
    const std::string valor = "Bearer " + token.access_token.FAccessToken;
    if (it != cliente.Cabecalhos.end())
      it->second = valor;
    else
      cliente.Cabecalhos.emplace_back("Authorization", valor);
  };
  autorizar();

  // Runs once per Enviar, after the time-out and address are settled, and not again on retries.
  if (OnBeforeRequest) OnBeforeRequest(requisicao);

  int renovacoes = 0;
  int tentativas = 0;
  for (;;) {
    TRestResponse resposta;
    try {
      resposta = cliente.Executar(requisicao, prazo.TimeoutEnvio(requisicao.Timeout));
    } catch (const ErroTransporteHttp& e) {
      // The backoff grows by a second per try: with TentativaRequisicao 3, at most 1+2+3 s of
      // waits.
      if (!TentarNovamente || e.TempoEsgotado() || tentativas >= TentativaRequisicao) throw;
      ++tentativas;
      if (!prazo.Esperar(std::chrono::milliseconds(1000 * tentativas))) throw;
      continue;
    }
    // Stored on every answer, so after the loop Response holds the last one.
    requisicao.Response = resposta;
    // Every 401 fetches a new token, with or without a refresh token, and sends again.
    if (resposta.StatusCode == 401) {
      // Only a service that keeps refusing fresh tokens is a loop; an answer after the fourth
      // refresh is taken as it comes.
      if (renovacoes >= kMaximoRenovacoes)
        throw Erro("Requisições em loop. Talvez falte @RestController e @RequestMapping.");
      token.access_token = PedirAccessToken(prazo);
      autorizar();
      ++renovacoes;
      continue;
    }
    // 5xx answers without the service's error code share the retry count with transport failures.
    // When no wait fits the deadline, the 5xx answer is kept as the result.
    if (resposta.StatusCode >= 500 && tentativas < TentativaRequisicao &&
        !resposta.TemCabecalho(kCabecalhoErroCodigo)) {
      ++tentativas;
      if (!prazo.Esperar(std::chrono::milliseconds(1000 * tentativas))) break;
      continue;
    }
    break;
  }
}

bool TJsonConnection::Request(TRestRequest& RestRequest) {
  TravaConexao trava(trava_, PrazoTotal);
  if (Local.empty()) throw Erro("Endereço para serviço local não informado.");
  if (Servidor.empty()) throw Erro("Endereço para serviço remoto não informado.");

  // A request sent again stays within the first send's deadline.
  std::optional<Prazo> proprio;
  Prazo* anterior = prazo_;
  if (!prazo_) {
    proprio.emplace(PrazoTotal);
    prazo_ = &*proprio;
  }
  // Puts the previous pointer back on every exit, including throws, so prazo_ never outlives the
  // local deadline.
  struct Restaurar {
    Prazo*& alvo;
    Prazo* valor;
    ~Restaurar() { alvo = valor; }
  } restaurar{prazo_, anterior};

  // An answer that asks for the request again (option chosen, input given, question answered)
  // loops here rather than recursing: a service that keeps asking ends at the deadline, not
  // with the stack.
  for (;;) {
    // Cleared so that a round ending in a throw leaves no stale answer from an earlier round.
    RestRequest.Response.reset();
    Enviar(RestRequest, *prazo_);
    if (!RestRequest.Response) return false;
    const TRestResponse resposta = *RestRequest.Response;
    bool reenviar = false;
    const bool resultado = Interpretar(RestRequest, resposta, reenviar);
    // Runs after every round, including rounds that then send again.
    if (OnSetAfterRequest) OnSetAfterRequest();
    if (!reenviar) return resultado;
  }
}

// Errors come first, then the two question headers, then body markers in the order LIS, TAG,
// DET/MEN. A success whose body is not JSON counts as true.
bool TJsonConnection::Interpretar(TRestRequest& requisicao, const TRestResponse& resposta, bool& reenviar) {
  if (!resposta.Sucesso()) return TratarErro(requisicao, resposta);
  if (resposta.TemCabecalho(kCabecalhoInputType)) return TratarInput(requisicao, reenviar);
  if (resposta.TemCabecalho(kCabecalhoPerguntaTag)) return PerguntaCabecalho(requisicao, resposta, reenviar);
  auto no = JsonLeitor::parse(resposta.Content);
  if (!no) return true;
  if (no->membro("LIS")) return TratarOpcao(requisicao, resposta, reenviar);
  if (no->membro("TAG")) return PerguntaCorpo(requisicao, resposta, reenviar);
  if (no->membro("DET") || no->membro("MEN")) return TratarErro(requisicao, resposta);
  return true;
}

// Tag 1 suppresses reporting. RET 0 or 3 reports MEN, RET 1 reports DET, any other RET reports
// nothing, and the result is RET == 0. {"RET":1,"DET":"x"} calls OnSetErro("x",1) and gives false.
bool TJsonConnection::TratarErro(const TRestRequest& requisicao, const TRestResponse& resposta) {
  if (requisicao.Tag == 1) return false;
  auto no = JsonLeitor::parse(resposta.Content);
  if (no && no->isObjeto()) {
    if (auto ret = InteiroDoNo(no->membro("RET"))) {
      const JsonNo* mensagem = nullptr;
      if (*ret == 0 || *ret == 3)
        mensagem = no->membro("MEN");
      else if (*ret == 1)
        mensagem = no->membro("DET");
      if (!mensagem || mensagem->isNulo()) return *ret == 0;
      const std::string texto = mensagem->isTexto() ? mensagem->texto() : mensagem->paraTexto();
      if (OnSetErro) OnSetErro(texto, static_cast<int>(*ret));
      return *ret == 0;
    }
  }
  // Without a readable RET, the raw body and HTTP status go to OnSetErro, and the result is true
  // only below 400.
  if (OnSetErro) OnSetErro(resposta.Content, resposta.StatusCode);
  return resposta.StatusCode < 400;
}

// The handler gets the current body and the service's answer and may rewrite the body. Confirming
// sends the rewritten body again; the false returned matters only when nothing is sent again.
bool TJsonConnection::TratarOpcao(TRestRequest& requisicao, const TRestResponse& resposta, bool& reenviar) {
  if (!OnSetOpcao) return false;
  std::string pacote = requisicao.Body.value_or("");
  bool confirmado = false;
  OnSetOpcao(pacote, resposta.Content, confirmado);
  if (!confirmado) return false;
  requisicao.Body = pacote;
  reenviar = true;
  return false;
}

// The handler edits the request directly; confirming sends it again.
bool TJsonConnection::TratarInput(TRestRequest& requisicao, bool& reenviar) {
  if (!OnSetInput) return false;
  bool confirmado = false;
  OnSetInput(requisicao, confirmado);
  if (!confirmado) return false;
  reenviar = true;
  return false;
}

// The answer goes into a request header named by the service: tag "X-Conf" answered Sim sends
// "X-Conf: S" on the next round.
bool TJsonConnection::PerguntaCabecalho(TRestRequest& requisicao, const TRestResponse& resposta, bool& reenviar) {
  const std::string tag = resposta.Cabecalho(kCabecalhoPerguntaTag);
  if (!TokenCabecalhoValido(tag)) {
    LogConexaoWeb("Pergunta do serviço descartada: identificador de cabeçalho inválido.");
    return false;
  }
  int config = ConfigPerguntaPadrao;
  if (resposta.TemCabecalho(kCabecalhoPerguntaConfig))
    config = static_cast<int>(LerInteiro(resposta.Cabecalho(kCabecalhoPerguntaConfig)).value_or(ConfigPerguntaPadrao));
  auto botao = TextoBotao(PerguntarNuvem(kTituloPergunta, resposta.Content, config));
  if (!botao) return false;
  requisicao.DefinirCabecalho(tag, *botao);
  reenviar = true;
  return false;
}

bool TJsonConnection::PerguntaCorpo(TRestRequest& requisicao, const TRestResponse& resposta, bool& reenviar) {
  auto no = JsonLeitor::parse(resposta.Content);
  // Interpretar calls this only for a parsed body with a TAG member, so these pointers are not
  // null here.
  const JsonNo* tagNo = no->membro("TAG");
  const std::string tag = tagNo->valorTexto();
  const std::string texto = no->membro("PER") ? no->membro("PER")->valorTexto() : std::string();
  const int config = static_cast<int>(InteiroDoNo(no->membro("CONFIG")).value_or(ConfigPerguntaPadrao));
  auto botao = TextoBotao(PerguntarNuvem(kTituloPergunta, texto, config));
  if (!botao) return false;
  if (tag.empty()) return false;
  // An absent body becomes "{}", so the answer still has an object to go into.
  auto corpo = PacoteComResposta(requisicao.Body.value_or("{}"), tag, *botao);
  if (!corpo) {
    LogConexaoWeb("Pergunta do serviço sem pacote JSON para receber a resposta.");
    return false;
  }
  requisicao.Body = *corpo;
  // For DELETE, the answer is also sent as a query parameter under the same tag.
  if (requisicao.Method == TMetodoHttp::rmDELETE) requisicao.DefinirParametro(tag, *botao);
  reenviar = true;
  return false;
}

bool TJsonConnection::Requisitar(TRestRequest& RestRequest) {
  // Empty text members are stripped before the first send; a body rewritten during a question loop
  // is not stripped again.
  if (RestRequest.Body) RestRequest.Body = TratarPacote(*RestRequest.Body);
  return Request(RestRequest);
}

bool TJsonConnection::Requisitar(const std::string& Pacote, const std::string& Rotina, std::string& Retorno,
                                 const std::string& Funcao) {
  TRestRequest requisicao;
  requisicao.Method = TMetodoHttp::rmPOST;
  requisicao.Resource = "{rotina}/{funcao}";
  requisicao.AdicionarSegmento("rotina", Rotina);
  requisicao.AdicionarSegmento("funcao", Funcao);
  requisicao.Body = TratarPacote(Pacote);
  requisicao.ContentType = "application/json";
  requisicao.Accept = "application/json";
  Retorno.clear();
  const bool resultado = Request(requisicao);
  // Holds the last answer's content even when the result is false; empty when no answer was
  // recorded.
  Retorno = requisicao.Response ? requisicao.Response->Content : std::string();
  return resultado;
}

// Each call starts a thread that stays in async_ until the connection is destroyed. Any exception
// becomes false, and the callback goes through Entregar.
void TJsonConnection::RequestAsync(std::shared_ptr<TRestRequest> RestRequest, std::function<void(bool)> AoCompletar) {
  std::lock_guard l(travaAsync_);
  async_.emplace_back([this, RestRequest, AoCompletar] {
    bool resultado = false;
    try {
      resultado = Request(*RestRequest);
    } catch (...) {
      resultado = false;
    }
    // The callback captures the result by value, so it can run after the worker thread has
    // finished.
    if (AoCompletar) Entregar([AoCompletar, resultado] { AoCompletar(resultado); });
  });
}

void TJsonConnection::RequisitarAsync(std::shared_ptr<TRestRequest> RestRequest, std::function<void(bool)> AoCompletar) {
  if (RestRequest->Body) RestRequest->Body = TratarPacote(*RestRequest->Body);
  RequestAsync(std::move(RestRequest), std::move(AoCompletar));
}

void TJsonConnection::RequisitarAsync(const std::string& Pacote, const std::string& Rotina,
                                      std::function<void(bool, const std::string&)> FnRetorno,
                                      const std::string& Funcao) {
  auto requisicao = std::make_shared<TRestRequest>();
  requisicao->Method = TMetodoHttp::rmPOST;
  requisicao->Resource = "{rotina}/{funcao}";
  requisicao->AdicionarSegmento("rotina", Rotina);
  requisicao->AdicionarSegmento("funcao", Funcao);
  requisicao->Body = TratarPacote(Pacote);
  requisicao->ContentType = "application/json";
  requisicao->Accept = "application/json";
  // The lambda keeps the shared request alive, so its answer can still be read when the callback
  // runs.
  RequestAsync(requisicao, [requisicao, FnRetorno](bool resultado) {
    if (FnRetorno) FnRetorno(resultado, requisicao->Response ? requisicao->Response->Content : std::string());
  });
}

bool TPacoteJson::Enviar(bool /*CursorOcupado*/) {
  if (!JsonConnection) throw Erro("Nenhum JsonConnection foi especificado para o componente " + Name);
  // The answer lands in retorno; the flag argument is not used.
  return JsonConnection->Requisitar(Pacote, Rotina, retorno, Funcao);
}

// ---- Module ----

namespace {

std::mutex g_travaGlobais;
std::unique_ptr<TJsonConnection> g_conexaoWeb;
std::unique_ptr<TPacoteJson> g_pacoteJson;
std::unique_ptr<TEmpresa> g_empresa;
std::mutex g_travaEmpresa;

// The Windows-style path is mapped by the platform layer to this system's location.
std::filesystem::path CaminhoIpIni() { return plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\Ip.ini"); }

// A key of Ip.ini read whenever the file exists (the addresses are no debug-only settings).
std::string LerIpIniForcado(const std::string& chave, const std::string& padrao) {
  return LeIpIni(chave, padrao, true);
}

// The first argument after the program name, or empty when there is none.
std::string PrimeiroArgumento() {
  const auto argumentos = LinhaComando();
  return argumentos.size() > 1 ? argumentos[1] : std::string();
}

}  // namespace

TEnderecosNuvem EnderecosNuvemPadrao() {
  TEnderecosNuvem e;
  // Placeholders that never resolve (RFC 2606): without Ip.ini nothing leaves the station.
  e.Producao = "https://api.zelvano.invalid/";
  e.Homologacao = "https://homologacao.api.zelvano.invalid/";
  // Empty disables CloudFront routing in EnderecoBase.
  e.CloudFront = "";
  e.Contingencia = "https://cdn.api.zelvano.invalid/";
  return e;
}

// Created once, lazily, under g_travaGlobais. It starts in local mode at localhost:8080 until
// ConfigurarConexaoWeb runs.
TJsonConnection& ConexaoWeb() {
  std::lock_guard l(g_travaGlobais);
  if (!g_conexaoWeb) {
    const TEnderecosNuvem padrao = EnderecosNuvemPadrao();
    auto c = std::make_unique<TJsonConnection>("ConexaoWeb");
    c->Servidor = LerIpIniForcado("URL_NUVEM", padrao.Producao);
    c->ServidorCloudFront = LerIpIniForcado("URL_NUVEM_CLOUDFRONT", padrao.CloudFront);
    c->ServidorContingencia = LerIpIniForcado("URL_NUVEM_CONTINGENCIA", padrao.Contingencia);
    c->Local = "http://localhost:8080/";
    c->Servico = TServidor::servicoLocal;
    // PRAZO_REQUISICAO is in seconds, from 1 to 3599: "90" gives 90000 ms. Anything else keeps the
    // default PrazoTotal.
    if (auto prazo = LerInteiro(LerIpIniForcado("PRAZO_REQUISICAO", "")); prazo && *prazo > 0 && *prazo < 3600)
      c->PrazoTotal = static_cast<int>(*prazo * 1000);
    g_conexaoWeb = std::move(c);
  }
  return *g_conexaoWeb;
}

TPacoteJson& PacoteJsonGlobal() {
  // Called before taking g_travaGlobais, because ConexaoWeb takes the same non-recursive mutex.
  TJsonConnection& conexao = ConexaoWeb();
  std::lock_guard l(g_travaGlobais);
  if (!g_pacoteJson) {
    g_pacoteJson = std::make_unique<TPacoteJson>("PacoteJsonGlobal");
    g_pacoteJson->JsonConnection = &conexao;
  }
  return *g_pacoteJson;
}

void RedefinirConexaoWeb() {
  std::lock_guard l(g_travaGlobais);
  // The package goes first because it points at the connection.
  g_pacoteJson.reset();
  g_conexaoWeb.reset();
}

// Read once from the database as record 0 and cached until DefinirEmpresaGlobal replaces it.
const TEmpresa& EmpresaGlobal() {
  std::lock_guard l(g_travaEmpresa);
  if (!g_empresa) {
    auto conexao = UtilsDB::getConexao("EmpresaGlobal");
    TEmpresaDao dao(*conexao);
    g_empresa = std::make_unique<TEmpresa>(dao.Read(0));
  }
  return *g_empresa;
}

void DefinirEmpresaGlobal(std::unique_ptr<TEmpresa> empresa) {
  std::lock_guard l(g_travaEmpresa);
  g_empresa = std::move(empresa);
}

// Without forcar, the file is read only in debug mode. A missing file gives the default, but an
// exception gives an empty text, not the default.
std::string LeIpIni(const std::string& chave, const std::string& padrao, bool forcar) {
  try {
    if (!(forcar || ModoDebug(false))) return padrao;
    const auto caminho = CaminhoIpIni();
    if (!std::filesystem::exists(caminho)) return padrao;
    return TIniArquivo::Abrir(caminho).Ler("SERVIDOR", chave, padrao);
  } catch (...) {
    return {};
  }
}

int LerPerfilServidor() {
  try {
    // A missing or unreadable PERFIL gives 104.
    return static_cast<int>(LerInteiro(LeIpIni("PERFIL", "104", true)).value_or(104));
  } catch (...) {
    return 104;
  }
}

// Remote mode unless the first argument or Ip.ini's EXECUTAR key is "DEBUG". It runs before each
// package send, so Ip.ini is read again every time.
void ConfigurarConexaoWeb() {
  TJsonConnection& c = ConexaoWeb();
  TravaConexao trava(c.Trava(), c.PrazoTotal);
  const std::string argumento = PrimeiroArgumento();
  if (argumento != "DEBUG" && LeIpIni("EXECUTAR", "", true) != "DEBUG") {
    c.Servico = TServidor::servicoRemoto;
    // HOMOLOGACAO replaces Servidor; otherwise the server profile is loaded only while it is below
    // 100.
    if (argumento == "HOMOLOGACAO") {
      c.Servidor = LerIpIniForcado("URL_NUVEM_HOMOLOGACAO", EnderecosNuvemPadrao().Homologacao);
      LogConexaoWeb("conexaoWeb - servicoRemoto - " + c.Servidor);
    } else if (c.Token().servidor_perfil < 100) {
      c.Token().servidor_perfil = LerPerfilServidor();
    }
    return;
  }
  c.Servico = TServidor::servicoLocal;
  c.Local = LeIpIni("URL_RETARGUARDA", "http://localhost:8080", true);
  LogConexaoWeb("conexaoWeb - servicoLocal - " + c.Local);
}

std::string EnviarPacote(const std::string& Rotina, const std::string& Funcao, const std::string& Pacote) {
  TJsonConnection& c = ConexaoWeb();
  // Taken before ConfigurarConexaoWeb, so configuring and sending happen with no other thread in
  // between; the recursive lock lets the inner calls take it again.
  TravaConexao trava(c.Trava(), c.PrazoTotal);
  ConfigurarConexaoWeb();
  TPacoteJson& p = PacoteJsonGlobal();
  p.Funcao = Funcao;
  p.Rotina = Rotina;
  p.Pacote = Pacote;
  p.retorno.clear();
  p.Enviar();
  return p.retorno;
}

// ReadTimeout is in seconds. The previous ReadTimeout and retry count come back on every exit,
// exceptions included.
void RequisitarComLimites(const std::string& Rotina, const std::string& Funcao, const std::string& Pacote,
                          std::string& Retorno, const TOpcoesRequisicao& opcoes, int ReadTimeout,
                          int TentativaRequisicao) {
  TJsonConnection& c = ConexaoWeb();
  TravaConexao trava(c.Trava(), c.PrazoTotal);
  struct Restaurar {
    TJsonConnection& c;
    int readTimeout, tentativas;
    ~Restaurar() {
      c.ReadTimeout = readTimeout;
      c.TentativaRequisicao = tentativas;
    }
  } restaurar{c, c.ReadTimeout, c.TentativaRequisicao};
  c.ReadTimeout = ReadTimeout;
  c.TentativaRequisicao = TentativaRequisicao;
  RequisitarPacote(Rotina, Funcao, Pacote, Retorno, opcoes);
}

void RequisitarPacote(const std::string& Rotina, const std::string& Funcao, const std::string& Pacote,
                      std::string& Retorno, const TOpcoesRequisicao& opcoes) {
  TJsonConnection& c = ConexaoWeb();
  TravaConexao trava(c.Trava(), c.PrazoTotal);
  LogConexaoWeb("Rotina:" + Rotina);
  LogConexaoWeb("Função:" + Funcao);
  LogConexaoWeb("Pacote:" + Mascarado(Pacote));
  std::string pacote = Pacote;
  for (;;) {
    // ObterTokenPdv returns at once once the unit is set, so only the first round usually sends a
    // token request.
    if (opcoes.obterToken) ObterTokenPdv();
    Retorno = EnviarPacote(Rotina, Funcao, pacote);
    LogConexaoWeb("Retorno:" + Mascarado(Retorno));
    if (opcoes.retornarBruto) return;
    auto no = JsonLeitor::parse(Retorno);
    if (!no || !no->isObjeto()) return;
    // A RET other than "0" ends everything with a silent abort, except for the token call itself.
    if (Funcao != "TOKEN_PDV") {
      const JsonNo* ret = no->membro("RET");
      if (ret && ret->valorTexto() != "0") throw TAbortSilencioso();
    }
    // An option list gives an empty Retorno.
    if (no->membro("LIS")) {
      Retorno.clear();
      return;
    }
    const JsonNo* pergunta = no->membro("PER");
    if (!pergunta || !opcoes.responderPerguntas) return;
    // A yes/no question; any other answer, Cancelar included, ends with the current Retorno.
    const TRespostaPergunta resposta = PerguntarNuvem(kTituloPergunta, pergunta->valorTexto(), kConfigSimNao);
    if (resposta != TRespostaPergunta::Sim && resposta != TRespostaPergunta::Nao) return;
    const JsonNo* tag = no->membro("TAG");
    const std::string nomeTag = tag ? tag->valorTexto() : std::string();
    // "S" or "N" is written under TAG into the package; the next round sends the new package.
    auto novo = nomeTag.empty() ? std::nullopt
                                : PacoteComResposta(pacote, nomeTag, resposta == TRespostaPergunta::Sim ? "S" : "N");
    if (!novo) {
      LogConexaoWeb("Pergunta do serviço sem pacote JSON para receber a resposta.");
      return;
    }
    pacote = *novo;
  }
}

void ObterTokenPdv() {
  TJsonConnection& c = ConexaoWeb();
  TravaConexao trava(c.Trava(), c.PrazoTotal);
  TJsonToken& token = c.Token();
  // A unit of 1 or more means a token is already held.
  if (token.unidade_negocio >= 1) return;

  const int32_t unidade = EmpresaGlobal().unn_cd_unidade_negocio;
  nlohmann::ordered_json pacote;
  pacote["VERSAO"] = versao::VersaoAplicacao;
  pacote["UNIDADE_NEGOCIO"] = unidade;
  // Set before the request. It is put back to 0 on a throw or a bad answer, so the next call tries
  // again.
  token.unidade_negocio = unidade;

  std::string retorno;
  try {
    // 5 s read time-out and 1 retry; the raw answer is kept, with no RET check.
    RequisitarComLimites("MIRTELO_PDV", "TOKEN_PDV", TextoJson(pacote), retorno,
                         TOpcoesRequisicao{.responderPerguntas = true, .retornarBruto = true, .obterToken = false}, 5, 1);
  } catch (...) {
    token.unidade_negocio = 0;
    throw;
  }

  auto no = JsonLeitor::parse(retorno);
  const JsonNo* refresh = no && no->isObjeto() ? no->membro("TOK_TX_REFRESH_TOKEN") : nullptr;
  const auto unidadeResposta = no && no->isObjeto() ? InteiroDoNo(no->membro("TOK_CD_UNIDADE_NEGOCIO")) : std::nullopt;
  if (!refresh || !refresh->isTexto() || refresh->texto().empty() || !unidadeResposta || *unidadeResposta < 1) {
    // Without a session token every later call would go without one until the process restarts:
    // leave the token unset so that the next call asks again.
    token.unidade_negocio = 0;
    LogConexaoWeb("ObterTokenPdv: resposta sem token de sessão; nova tentativa na próxima requisição.");
    return;
  }
  // A missing member leaves the field as it was.
  auto inteiro = [&](const char* nome, int32_t& destino) {
    if (auto v = InteiroDoNo(no->membro(nome))) destino = static_cast<int32_t>(*v);
  };
  inteiro("TOK_CD_REDE", token.rede);
  inteiro("TOK_CD_UNIDADE_NEGOCIO", token.unidade_negocio);
  inteiro("TOK_CD_USUARIO", token.usuario);
  inteiro("TOK_CD_PERFIL", token.perfil);
  token.origemAuditoria = "L";
  inteiro("TOK_CD_PERFIL_SERVIDOR", token.servidor_perfil);
  inteiro("TOK_CD_BANCO_DADOS", token.db);
  // Stored last; once it is set, Enviar fetches access tokens before sending.
  token.refresh_token = refresh->texto();
}

void RequisitarRest(const std::function<void(TRestRequest&)>& construtor,
                    const std::function<void(const TRestResponse&)>& tratador) {
  TJsonConnection& c = ConexaoWeb();
  TravaConexao trava(c.Trava(), c.PrazoTotal);
  // ObterTokenPdv runs before the request is built. ConfigurarConexaoWeb runs after the builder,
  // so it cannot undo the builder's settings.
  ObterTokenPdv();
  TRestRequest requisicao;
  requisicao.Accept = "application/json";
  if (construtor) construtor(requisicao);
  if (requisicao.Resource.empty()) LogConexaoWeb("Recurso da requisição não definido.");
  ConfigurarConexaoWeb();
  ConexaoWeb().Requisitar(requisicao);
  // With no recorded answer, the handler gets an empty response.
  if (tratador) tratador(requisicao.Response ? *requisicao.Response : TRestResponse{});
}

// Returns the content only for a successful answer, else an empty text, and takes at most one
// query parameter.
std::string EnviarPacoteJson(const std::string& psResource, const nlohmann::ordered_json* pJson, TMetodoHttp pMethod,
                             const std::string& psParametro1, const std::string& psConteudo1) {
  if (pJson) LogConexaoWeb("EnviarPacoteJson: " + Mascarado(TextoJson(*pJson)));
  std::string resultado;
  RequisitarRest(
      [&](TRestRequest& r) {
        r.Resource = psResource;
        r.Method = pMethod;
        if (pJson) {
          r.Body = TextoJson(*pJson);
          r.ContentType = "application/json";
        }
        if (!psParametro1.empty()) r.AdicionarParametro(psParametro1, psConteudo1);
      },
      [&](const TRestResponse& resposta) {
        if (resposta.Sucesso()) resultado = resposta.Content;
      });
  return resultado;
}

namespace {
// On restoration, the shared connection, package and company are dropped and the three hooks are
// emptied.
[[maybe_unused]] const bool kRestauravel = plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Objetos, [] {
  RedefinirConexaoWeb();
  DefinirEmpresaGlobal(nullptr);
  DefinirPerguntaNuvem({});
  DefinirResolvedorNomes({});
  DefinirEntregaPrincipal({});
});
}  // namespace

}  // namespace vorzo
