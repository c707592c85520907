// The cloud JSON client against a fake cloud service on loopback (cpp-httplib), with the retry
// waits and the clock injected.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <future>
#include <filesystem>
#include <map>
#include <random>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/Aplicacao.hpp"
#include "records/ClienteCloud.hpp"
#include "records/Empresa.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "platform/Caminhos.hpp"
#include "support/ServidorHttpLocal.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using namespace std::chrono_literals;

// One request as the fake received it. caminho is the decoded path used to pick the script, and
// alvo is the raw target used to check encoding.
struct PedidoGravado {
  std::string metodo;
  std::string caminho;
  std::string alvo;  // path and query as sent
  std::string corpo;
  httplib::Headers cabecalhos;
  std::string Cabecalho(const std::string& nome) const {
    auto it = cabecalhos.find(nome);  // httplib compares header names without case
    return it == cabecalhos.end() ? std::string() : it->second;
  }
  bool TemCabecalho(const std::string& nome) const { return cabecalhos.count(nome) > 0; }
};

// One scripted answer: status, body, extra headers and content type. The type defaults to JSON, so
// a plain-text answer must pass its type.
struct Roteiro {
  Roteiro(int s, std::string c, std::vector<std::pair<std::string, std::string>> h = {},
          std::string t = "application/json")
      : status(s), corpo(std::move(c)), cabecalhos(std::move(h)), tipo(std::move(t)) {}
  int status;
  std::string corpo;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  std::string tipo;
};

// Answers each path from a script (the last answer repeats) and records every request.
class NuvemFalsa {
 public:
  // Releasing first lets handler threads still held in Segurar finish before the server member
  // stops, instead of waiting out their 20 s.
  ~NuvemFalsa() { Liberar(); }

  std::string Endereco() const { return servidor_.Endereco(); }

  // Replaces the whole script for the path. Answers not yet given from an earlier script are
  // dropped.
  void Roteirizar(const std::string& caminho, std::vector<Roteiro> respostas) {
    std::lock_guard l(m_);
    roteiros_[caminho] = std::deque<Roteiro>(respostas.begin(), respostas.end());
  }
  // Requests to the path wait (unanswered) until Liberar.
  void Segurar(const std::string& caminho) {
    std::lock_guard l(m_);
    segurados_.push_back(caminho);
  }
  // The release is one-way: once liberado_ is true, every later held request passes at once.
  void Liberar() {
    std::lock_guard l(m_);
    liberado_ = true;
    cv_.notify_all();
  }
  // The delay applies to every answer, after any hold and outside the lock.
  void Demora(std::chrono::milliseconds d) { demora_ = d; }

  std::vector<PedidoGravado> Pedidos() const {
    std::lock_guard l(m_);
    return pedidos_;
  }
  // Filters a copy of the log by decoded path, so the query string does not affect matching.
  std::vector<PedidoGravado> PedidosPara(const std::string& caminho) const {
    std::vector<PedidoGravado> r;
    for (auto& p : Pedidos())
      if (p.caminho == caminho) r.push_back(p);
    return r;
  }
  int MaximoSimultaneos() const { return maximo_; }

 private:
  void Atender(const httplib::Request& req, httplib::Response& res) {
    // The counter of handlers in progress feeds maximo_. The loop raises maximo_ only while agora
    // is larger. On a lost race, compare_exchange_weak reloads m and the check repeats.
    const int agora = ++emCurso_;
    for (int m = maximo_; agora > m && !maximo_.compare_exchange_weak(m, agora);) {
    }
    // An unscripted path gets a plain-text 404.
    Roteiro r{404, "rota sem roteiro", {}, "text/plain"};
    {
      std::unique_lock l(m_);
      pedidos_.push_back({req.method, req.path, req.target, req.body, req.headers});
      auto it = roteiros_.find(req.path);
      // The front answer is used and popped only while more remain, so the last answer repeats for
      // every later request.
      if (it != roteiros_.end() && !it->second.empty()) {
        r = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
      }
      // Held requests wait on the condition under the lock. wait_for releases m_ while waiting, so
      // other requests can still be recorded. The 20 s limit bounds a test that never releases.
      if (std::find(segurados_.begin(), segurados_.end(), req.path) != segurados_.end())
        cv_.wait_for(l, 20s, [this] { return liberado_; });
    }
    // Sleeping outside the lock means the fake itself does not serialise requests, so
    // MaximoSimultaneos measures the client.
    if (demora_.count() > 0) std::this_thread::sleep_for(demora_);
    res.status = r.status;
    for (auto& [n, v] : r.cabecalhos) res.set_header(n, v);
    res.set_content(r.corpo, r.tipo);
    --emCurso_;
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool liberado_ = false;
  std::map<std::string, std::deque<Roteiro>> roteiros_;
  std::vector<std::string> segurados_;
  std::vector<PedidoGravado> pedidos_;
  std::atomic<int> emCurso_{0};
  std::atomic<int> maximo_{0};
  std::chrono::milliseconds demora_{0};
  // Last, so that it stops before the state its handler uses goes.
  teste::ServidorHttpLocal servidor_{[this](const httplib::Request& req, httplib::Response& res) { Atender(req, res); }};
};



class ClienteCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Retry waits are recorded instead of slept, so each test can assert the wait sequence in
    // milliseconds and still runs fast.
    DefinirEspera([this](std::chrono::milliseconds d) {
      std::lock_guard l(mEsperas_);
      esperas_.push_back(static_cast<int>(d.count()));
    });
    DefinirLinhaComando(std::vector<std::string>{"ZelvanoVorzo"});
    // Local mode is aimed at the fake. The remote address uses a reserved .invalid host, so a
    // request that goes remote by mistake cannot reach a real host.
    conexao_.Servico = TServidor::servicoLocal;
    conexao_.Local = nuvem_.Endereco();
    conexao_.Servidor = "https://remoto.invalid/";
  }
  void TearDown() override {
    // Every hook SetUp or a test installs is reset, and the shared module connection and company
    // are cleared, so nothing carries into the next test.
    DefinirEspera({});
    DefinirRelogio({});
    DefinirPerguntaNuvem({});
    DefinirResolvedorNomes({});
    DefinirEntregaPrincipal({});
    RedefinirConexaoWeb();
    DefinirEmpresaGlobal(nullptr);
    DefinirLinhaComando(std::vector<std::string>{"ZelvanoVorzo"});
  }

  std::vector<int> Esperas() {
    std::lock_guard l(mEsperas_);
    return esperas_;
  }
  std::string Log() const { return teste::LerLog(); }
  void EscreverIpIni(const std::string& conteudo) {
    // The file is written at the path MapearCaminho gives for the configured name, creating its
    // parent folders first.
    const auto arquivo = plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\Ip.ini");
    std::filesystem::create_directories(arquivo.parent_path());
    teste::GravarArquivo(arquivo, conteudo);
  }
  // The shared connection aimed at the fake as the remote service (the real resolver finds
  // 127.0.0.1), with the company of business unit 12.
  void PrepararModulo(const std::string& extraIni = "") {
    // Ip.ini points URL_NUVEM at the fake, and the global company carries business unit 12, which
    // the session token request sends.
    EscreverIpIni("[SERVIDOR]\r\nURL_NUVEM=" + nuvem_.Endereco() + "\r\n" + extraIni);
    auto empresa = std::make_unique<TEmpresa>();
    empresa->unn_cd_unidade_negocio = 12;
    DefinirEmpresaGlobal(std::move(empresa));
  }
  static std::string RespostaTokenPdv(const std::string& refresh = "RT-SEGREDO-123") {
    // A successful session token answer. Its fields are checked against the token, and the refresh
    // token is variable so the secrecy test can look for it.
    return R"({"RET":0,"TOK_CD_REDE":5,"TOK_CD_UNIDADE_NEGOCIO":12,"TOK_CD_USUARIO":77,"TOK_CD_PERFIL":3,)"
           R"("TOK_CD_PERFIL_SERVIDOR":104,"TOK_CD_BANCO_DADOS":9,"TOK_TX_REFRESH_TOKEN":")" +
           refresh + "\"}";
  }

  teste::RaizTemporaria raiz_;
  NuvemFalsa nuvem_;
  // nuvem_ is declared before conexao_ so SetUp can read its address. Members are destroyed in
  // reverse order, so the connection goes before the fake server.
  TJsonConnection conexao_;
  std::mutex mEsperas_;
  std::vector<int> esperas_;
};

// ---- Pure routines ----

TEST(ClienteCloudPacote, TratarPacoteRemoveTextosVaziosEmQualquerNivel) {
  // Members whose value is the empty string are removed inside objects at any depth, arrays of
  // objects included. Empty strings that are array elements stay, as do " ", null, 0 and 10.50
  // with its original text. Text that does not parse as JSON, including truncated JSON and "",
  // comes back unchanged.
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {R"({"A":"","B":"x"})", R"({"B":"x"})"},
      {R"({"A":{"B":"","C":1}})", R"({"A":{"C":1}})"},
      {R"({"L":[{"A":""},{"B":"","C":"c"}]})", R"({"L":[{},{"C":"c"}]})"},
      {R"({"V":10.50,"N":null,"Z":0,"T":" "})", R"({"V":10.50,"N":null,"Z":0,"T":" "})"},
      {R"([{"A":""},"",3])", R"([{},"",3])"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"isto nao e json", "isto nao e json"},
      {R"({"A":)", R"({"A":)"},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(TJsonConnection::TratarPacote(c.entrada), c.esperado) << c.entrada;
}

TEST(ClienteCloudToken, JsonDoTokenNaOrdemESemValoresVazios) {
  // Only set fields are written, in a fixed order. TOK_FL_LOG is always present, "S" or "N" from
  // depuracao, so unit 7 alone gives two keys. Here refresh_token is written as
  // TOK_DS_REFRESH_TOKEN, and nome_usuario does not appear either.
  TJsonToken so7;
  so7.unidade_negocio = 7;
  EXPECT_EQ(so7.ToString(), R"({"TOK_CD_UNIDADE_NEGOCIO":7,"TOK_FL_LOG":"N"})");

  TJsonToken completo;
  completo.maquina = 4;
  completo.refresh_token = "r";
  completo.origemAuditoria = "L";
  completo.depuracao = true;
  completo.perfil = 3;
  completo.rede = 2;
  completo.timezone_offset = "-0300";
  completo.unidade_negocio = 1;
  completo.usuario = 9;
  completo.servidor_perfil = 104;  // not part of the token JSON
  completo.nome_usuario = "Ana";
  EXPECT_EQ(completo.ToString(),
            R"({"TOK_CD_USUARIO":9,"TOK_CD_UNIDADE_NEGOCIO":1,"TOK_DS_TIMEZONE_OFFSET":"-0300","TOK_CD_REDE":2,)"
            R"("TOK_CD_PERFIL":3,"TOK_FL_LOG":"S","TOK_CD_MAQUINA":4,"ORIGEM_AUDITORIA":"L","TOK_DS_REFRESH_TOKEN":"r"})");
}

TEST(ClienteCloudToken, DeslocamentoUtcDaZonaLocal) {
  // TZ is saved and restored, and tzset runs after each change. POSIX TZ offsets count west as
  // positive, so "<-03>3" gives "-0300" and "<+0530>-5:30" gives "+0530". Minutes are kept, as
  // "-0945" shows.
  const char* antes = std::getenv("TZ");
  const std::string salvo = antes ? antes : "";
  struct Caso {
    const char* tz;
    const char* esperado;
  } casos[] = {{"<-03>3", "-0300"}, {"UTC0", "+0000"}, {"<+0530>-5:30", "+0530"}, {"<-0945>9:45", "-0945"}};
  for (const auto& c : casos) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(DeslocamentoUtcLocal(), c.esperado) << c.tz;
  }
  if (antes)
    setenv("TZ", salvo.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ClienteCloudEndereco, HostDoEndereco) {
  // The scheme, user info, port, path and query are all removed. A colon inside the path is not
  // read as a port. A bracketed IPv6 address loses its brackets.
  struct Caso {
    const char* endereco;
    const char* host;
  } casos[] = {
      {"https://api.exemplo.com.br/", "api.exemplo.com.br"},
      {"http://api.exemplo.com.br:8443/v1/mirtelo/", "api.exemplo.com.br"},
      {"https://api.exemplo.com.br/a:b/", "api.exemplo.com.br"},
      {"api.exemplo.com.br:80", "api.exemplo.com.br"},
      {"https://user:pw@host.exemplo/x", "host.exemplo"},
      {"http://[::1]:8080/", "::1"},
      {"https://host.exemplo?x=1", "host.exemplo"},
  };
  for (const auto& c : casos) EXPECT_EQ(HostDoEndereco(c.endereco), c.host) << c.endereco;
}

TEST(ClienteCloudEndereco, CodificarUrlDeSegmentosEParametros) {
  // Unreserved characters stay. Everything else is percent-encoded, '/' included, and UTF-8 is
  // encoded byte by byte, so "ç" becomes %C3%A7. Segment values and parameters are both encoded,
  // so a '/' in the plate does not split the path.
  EXPECT_EQ(CodificarUrl("ABC-1.2_3~"), "ABC-1.2_3~");
  EXPECT_EQ(CodificarUrl("a b/c?d&e=f"), "a%20b%2Fc%3Fd%26e%3Df");
  EXPECT_EQ(CodificarUrl("ç"), "%C3%A7");
  TRestRequest r;
  r.Resource = "PLACA/{placa}";
  r.AdicionarSegmento("placa", "A/B 1");
  r.AdicionarParametro("q", "1&2");
  EXPECT_EQ(r.RecursoCompleto(), "PLACA/A%2FB%201?q=1%262");
}

TEST(ClienteCloudEndereco, EscolhaDoEnderecoRemotoEFalhaDeNomeNaoFixaContingencia) {
  // EnderecoBase asks the injected resolver about the main host. A failed lookup sends only that
  // request to the contingency address. The first success is kept, so the resolver is asked twice
  // in all. Once a CloudFront address is set it is used only for a timeout of 179000, and 179001
  // still goes to the main server. Local mode ignores all remote addresses.
  TJsonConnection c;
  c.Servico = TServidor::servicoRemoto;
  c.Servidor = "https://api.exemplo.com.br:443/base/";
  c.ServidorContingencia = "https://contingencia.exemplo/";
  std::vector<std::string> consultas;
  bool resolve = false;
  DefinirResolvedorNomes([&](const std::string& host) {
    consultas.push_back(host);
    return resolve;
  });
  teste::RaizTemporaria raiz;

  EXPECT_EQ(c.EnderecoBase(179000), "https://contingencia.exemplo/");
  resolve = true;  // the resolver recovers: the next request goes to the service again
  EXPECT_EQ(c.EnderecoBase(179000), "https://api.exemplo.com.br:443/base/");
  resolve = false;  // a success is kept for the connection
  EXPECT_EQ(c.EnderecoBase(179000), "https://api.exemplo.com.br:443/base/");
  EXPECT_EQ(consultas, (std::vector<std::string>{"api.exemplo.com.br", "api.exemplo.com.br"}));

  c.ServidorCloudFront = "https://front.exemplo/";
  EXPECT_EQ(c.EnderecoBase(179000), "https://front.exemplo/");
  EXPECT_EQ(c.EnderecoBase(179001), "https://api.exemplo.com.br:443/base/");

  c.Servico = TServidor::servicoLocal;
  c.Local = "http://localhost:8080/";
  EXPECT_EQ(c.EnderecoBase(179000), "http://localhost:8080/");
  DefinirResolvedorNomes({});
}

// ---- Sending ----

TEST_F(ClienteCloudTest, RequisitarEnviaRotaCabecalhosECorpoTratado) {
  // Route and function are joined with '/' and each is percent-encoded: space becomes %20 and Ç
  // becomes %C3%87. The fake matches on the decoded path. The access token is still valid for an
  // hour, so it is sent as a bearer with no token request. The send also fills in the timezone
  // offset.
  nuvem_.Roteirizar("/ROTA X/FUNÇAO", {{200, R"({"OK":1})"}});
  conexao_.Token().servidor_perfil = 104;
  conexao_.Token().db = 9;
  conexao_.Token().access_token.FAccessToken = "AT-1";
  conexao_.Token().access_token.FValidoAte = Agora() + 1h;
  std::string retorno;
  ASSERT_TRUE(conexao_.Requisitar(R"({"A":"","B":"b"})", "ROTA X", retorno, "FUNÇAO"));
  EXPECT_EQ(retorno, R"({"OK":1})");

  auto pedidos = nuvem_.Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  const auto& p = pedidos[0];
  EXPECT_EQ(p.metodo, "POST");
  EXPECT_EQ(p.alvo, "/ROTA%20X/FUN%C3%87AO");
  EXPECT_EQ(p.corpo, R"({"B":"b"})");
  EXPECT_EQ(p.Cabecalho("Content-Type"), "application/json");
  EXPECT_EQ(p.Cabecalho("Accept"), "application/json");
  EXPECT_NE(p.Cabecalho("Accept-Encoding").find("gzip"), std::string::npos);
  EXPECT_EQ(p.Cabecalho("servidorPerfil"), "104");
  EXPECT_EQ(p.Cabecalho("db"), "9");
  EXPECT_EQ(p.Cabecalho("Authorization"), "Bearer AT-1");
  EXPECT_FALSE(conexao_.Token().timezone_offset.empty());
}

TEST_F(ClienteCloudTest, SemBancoESemTokenOsCabecalhosNaoVao) {
  // With db 0 and no access token, the db and Authorization headers are left out, while
  // servidorPerfil is always sent, here as "0". With no refresh token, no access token is asked
  // for.
  nuvem_.Roteirizar("/R/F", {{200, "{}"}});
  std::string retorno;
  ASSERT_TRUE(conexao_.Requisitar("{}", "R", retorno, "F"));
  auto p = nuvem_.Pedidos().at(0);
  EXPECT_FALSE(p.TemCabecalho("db"));
  EXPECT_FALSE(p.TemCabecalho("Authorization"));
  EXPECT_EQ(p.Cabecalho("servidorPerfil"), "0");
  EXPECT_TRUE(nuvem_.PedidosPara("/access_token").empty());
}

// The default timeout is rewritten on the request itself to 179000 ms. Any other value is kept as
// given.
TEST_F(ClienteCloudTest, TempoLimitePadraoViraReadTimeoutEOutroFica) {
  nuvem_.Roteirizar("/t", {{200, "{}"}});
  struct Caso {
    int timeout, esperado;
  } casos[] = {{TRestRequest::TimeoutPadrao, 179000}, {60000, 60000}, {5000, 5000}};
  for (const auto& c : casos) {
    TRestRequest r;
    r.Resource = "t";
    r.Timeout = c.timeout;
    ASSERT_TRUE(conexao_.Request(r));
    EXPECT_EQ(r.Timeout, c.esperado);
  }
}

TEST_F(ClienteCloudTest, EnderecosAusentesSaoRecusados) {
  // A missing address throws before anything is sent. Even in local mode the remote address is
  // still required, as the second case shows.
  TRestRequest r;
  r.Resource = "t";
  conexao_.Local.clear();
  try {
    conexao_.Request(r);
    FAIL();
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "Endereço para serviço local não informado.");
  }
  conexao_.Local = nuvem_.Endereco();
  conexao_.Servidor.clear();
  try {
    conexao_.Request(r);
    FAIL();
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "Endereço para serviço remoto não informado.");
  }
  EXPECT_TRUE(nuvem_.Pedidos().empty());
}

// A 5xx is sent again up to TentativaRequisicao more times, waiting 1000, 2000 and 3000 ms. A 503
// carrying the error-code header is a final answer, and a 404 is never repeated. With PrazoTotal
// at 2500 ms, the 1000 ms wait fits but a further 2000 ms would pass the deadline, so there are
// two sends. Each case uses its own route, and the wait list is cleared under its mutex.
TEST_F(ClienteCloudTest, ErrosDeServidorSaoRepetidosComEsperasCrescentes) {
  const std::pair<std::string, std::string> codigo{"X-Zelvano-Erro-Codigo", "E42"};
  struct Caso {
    const char* nome;
    std::vector<Roteiro> roteiro;
    int tentativas;
    int prazoMs;
    size_t envios;
    std::vector<int> esperas;
    bool resultado;
  } casos[] = {
      {"tres 503 e 200", {{503, "x"}, {503, "x"}, {503, "x"}, {200, "{}"}}, 3, 60000, 4, {1000, 2000, 3000}, true},
      {"503 com codigo de erro", {{503, R"({"RET":1,"DET":"d"})", {codigo}}, {200, "{}"}}, 3, 60000, 1, {}, false},
      {"503 sempre", {{503, "x"}}, 3, 60000, 4, {1000, 2000, 3000}, false},
      {"uma tentativa", {{500, "x"}, {200, "{}"}}, 1, 60000, 2, {1000}, true},
      {"prazo curto corta as esperas", {{503, "x"}}, 3, 2500, 2, {1000}, false},
      {"404 nao e repetido", {{404, "x"}, {200, "{}"}}, 3, 60000, 1, {}, false},
  };
  int n = 0;
  for (const auto& c : casos) {
    const std::string rota = "/r" + std::to_string(n++);
    nuvem_.Roteirizar(rota, c.roteiro);
    {
      std::lock_guard l(mEsperas_);
      esperas_.clear();
    }
    conexao_.TentativaRequisicao = c.tentativas;
    conexao_.PrazoTotal = c.prazoMs;
    TRestRequest r;
    r.Resource = rota.substr(1);
    EXPECT_EQ(conexao_.Request(r), c.resultado) << c.nome;
    EXPECT_EQ(nuvem_.PedidosPara(rota).size(), c.envios) << c.nome;
    EXPECT_EQ(Esperas(), c.esperas) << c.nome;
  }
}

TEST_F(ClienteCloudTest, Resposta401RenovaOTokenSemEsperar) {
  const std::string tokenOk = R"({"access_token":"AT-NOVO","expires_in":600})";
  struct Caso {
    const char* nome;
    int quantos401;
    bool falha;
  } casos[] = {{"um 401", 1, false}, {"quatro 401 e depois 200", 4, false}, {"cinco 401", 5, true}};
  // Each case gets a fresh fake and a connection aimed at it. A 401 triggers an immediate token
  // request and a resend, with no wait. Four renewals are allowed, and a fifth 401 throws the loop
  // error after five sends and four token requests. The first send has no Authorization, and the
  // last carries the new token. The access token is cleared after each case.
  for (const auto& c : casos) {
    NuvemFalsa nuvem;
    conexao_.Local = nuvem.Endereco();
    std::vector<Roteiro> roteiro(c.quantos401, Roteiro{401, "nao autorizado", {}, "text/plain"});
    roteiro.push_back({200, "{}"});
    nuvem.Roteirizar("/p", roteiro);
    nuvem.Roteirizar("/access_token", {{200, tokenOk}});
    TRestRequest r;
    r.Resource = "p";
    if (c.falha) {
      try {
        conexao_.Request(r);
        ADD_FAILURE() << c.nome;
      } catch (const Erro& e) {
        EXPECT_STREQ(e.what(), "Requisições em loop. Talvez falte @RestController e @RequestMapping.");
      }
      EXPECT_EQ(nuvem.PedidosPara("/access_token").size(), 4u) << c.nome;
      EXPECT_EQ(nuvem.PedidosPara("/p").size(), 5u) << c.nome;
    } else {
      EXPECT_TRUE(conexao_.Request(r)) << c.nome;
      EXPECT_EQ(nuvem.PedidosPara("/access_token").size(), static_cast<size_t>(c.quantos401)) << c.nome;
      auto envios = nuvem.PedidosPara("/p");
      ASSERT_EQ(envios.size(), static_cast<size_t>(c.quantos401 + 1));
      EXPECT_FALSE(envios.front().TemCabecalho("Authorization")) << c.nome;
      EXPECT_EQ(envios.back().Cabecalho("Authorization"), "Bearer AT-NOVO") << c.nome;
    }
    EXPECT_TRUE(Esperas().empty()) << c.nome;
    conexao_.Token().access_token = {};
  }
}

TEST_F(ClienteCloudTest, TokenDeAcessoPedidoAntesDoEnvioERenovadoAoVencer) {
  // The clock reads the captured agora, so advancing it moves time for the client. The token stays
  // valid for expires_in minus 30 s: 3600 gives 3570. The token request is a form POST whose body
  // is "code=" followed by the URL-encoded token JSON, which the test decodes. At +3500 s the
  // token is still valid. At +3600 s it is past 3570 and is renewed, and an expires_in sent as the
  // string "120" is accepted.
  Instante agora = Agora();
  DefinirRelogio([&] { return agora; });
  nuvem_.Roteirizar("/access_token", {{200, R"({"access_token":"AT-1","expires_in":3600})"},
                                      {200, R"({"access_token":"AT-2","expires_in":"120"})"}});
  nuvem_.Roteirizar("/p", {{200, "{}"}});
  conexao_.Token().refresh_token = "RT-SEGREDO";
  conexao_.Token().unidade_negocio = 12;

  TRestRequest r;
  r.Resource = "p";
  ASSERT_TRUE(conexao_.Request(r));
  EXPECT_EQ(conexao_.Token().access_token.FAccessToken, "AT-1");
  EXPECT_EQ(conexao_.Token().access_token.FExpiresIn, 3600);
  EXPECT_EQ(conexao_.Token().access_token.FValidoAte, agora + std::chrono::seconds(3570));

  auto pedidos = nuvem_.PedidosPara("/access_token");
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].metodo, "POST");
  EXPECT_EQ(pedidos[0].alvo, "/access_token");  // nothing in the query
  EXPECT_EQ(pedidos[0].Cabecalho("Content-Type"), "application/x-www-form-urlencoded");
  const std::string codigo = httplib::detail::decode_url(pedidos[0].corpo.substr(5), true);
  EXPECT_EQ(pedidos[0].corpo.substr(0, 5), "code=");
  EXPECT_NE(codigo.find(R"("TOK_DS_REFRESH_TOKEN":"RT-SEGREDO")"), std::string::npos) << codigo;
  EXPECT_NE(codigo.find(R"("TOK_CD_UNIDADE_NEGOCIO":12)"), std::string::npos) << codigo;
  EXPECT_EQ(nuvem_.PedidosPara("/p").back().Cabecalho("Authorization"), "Bearer AT-1");

  agora += std::chrono::seconds(3500);  // still valid: no new token
  ASSERT_TRUE(conexao_.Request(r));
  EXPECT_EQ(nuvem_.PedidosPara("/access_token").size(), 1u);

  agora += std::chrono::seconds(100);  // past FValidoAte
  ASSERT_TRUE(conexao_.Request(r));
  EXPECT_EQ(nuvem_.PedidosPara("/access_token").size(), 2u);
  EXPECT_EQ(conexao_.Token().access_token.FExpiresIn, 120);
  EXPECT_EQ(nuvem_.PedidosPara("/p").back().Cabecalho("Authorization"), "Bearer AT-2");
}

TEST_F(ClienteCloudTest, FalhasDoPedidoDeTokenDeAcesso) {
  struct Caso {
    Roteiro resposta;
    std::string mensagem;
  } casos[] = {
      {{403, "refresh token revogado", {}, "text/plain"}, "refresh token revogado"},
      {{200, R"({"expires_in":60})"}, "Resposta do serviço sem access_token."},
      {{200, "nao json", {}, "text/plain"}, "Resposta do serviço sem access_token."},
      {{500, "", {}, "text/plain"}, "Falha ao obter o token de acesso: HTTP 500."},
  };
  conexao_.Token().refresh_token = "RT";
  // Every token failure throws Erro before the request itself is sent. A non-2xx answer with a
  // body reports that body. A 2xx answer without access_token, whether JSON or not, gives a fixed
  // message. A 500 with an empty body reports the status.
  for (const auto& c : casos) {
    nuvem_.Roteirizar("/access_token", {c.resposta});
    nuvem_.Roteirizar("/p", {{200, "{}"}});
    TRestRequest r;
    r.Resource = "p";
    try {
      conexao_.Request(r);
      ADD_FAILURE() << c.mensagem;
    } catch (const Erro& e) {
      EXPECT_EQ(e.what(), c.mensagem);
    }
  }
  EXPECT_TRUE(nuvem_.PedidosPara("/p").empty());
}

TEST_F(ClienteCloudTest, FalhaDeTransporteSoERepetidaComTentarNovamente) {
  // PortaLivre gives a port with nothing listening, so the connection is refused. That is an
  // ErroTransporteHttp but not a time-out, and it is retried with 1000/2000/3000 ms waits only
  // when TentarNovamente is set.
  conexao_.Local = "http://127.0.0.1:" + std::to_string(teste::PortaLivre()) + "/";
  for (bool repetir : {false, true}) {
    {
      std::lock_guard l(mEsperas_);
      esperas_.clear();
    }
    conexao_.TentarNovamente = repetir;
    TRestRequest r;
    r.Resource = "p";
    try {
      conexao_.Request(r);
      ADD_FAILURE();
    } catch (const ErroTransporteHttp& e) {
      EXPECT_FALSE(e.TempoEsgotado());
    }
    EXPECT_EQ(Esperas(), repetir ? std::vector<int>({1000, 2000, 3000}) : std::vector<int>{}) << repetir;
  }
}

TEST_F(ClienteCloudTest, ServidorQueNaoRespondeTerminaDentroDoPrazo) {
  // The fake holds the request unanswered. PrazoTotal of 800 ms bounds the wait, so the call
  // throws after roughly that long, with one send and no retry wait. The held handler is freed by
  // the fake's destructor.
  nuvem_.Segurar("/lento");
  conexao_.PrazoTotal = 800;
  conexao_.TentarNovamente = true;  // a time-out is still not sent again
  TRestRequest r;
  r.Resource = "lento";
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_THROW(conexao_.Request(r), ErroTransporteHttp);
  const auto duracao = std::chrono::steady_clock::now() - inicio;
  EXPECT_LT(duracao, 2500ms);
  EXPECT_GE(duracao, 700ms);
  EXPECT_EQ(nuvem_.PedidosPara("/lento").size(), 1u);
  EXPECT_TRUE(Esperas().empty());
}

// A broken or hostile service cannot grow the caller's memory: an answer whose body passes the cap
// fails the call with one log line and is not sent again, however it comes (announced length,
// chunks, a small gzip that inflates past the cap); an answer of exactly the cap is taken whole.
TEST_F(ClienteCloudTest, RespostaAlemDoLimiteFalhaAChamada) {
  constexpr std::size_t kLimite = kTamanhoMaximoRespostaNuvem;
  const std::string noLimite(kLimite, 'x');
  const std::string alem(kLimite + 1, 'x');
  const std::string alemComprimida = teste::Gzip(alem);
  // Bytes gzip cannot shrink: compressed, a body of exactly the cap passes it by a few bytes.
  std::string aleatorio(kLimite, '\0');
  // A fixed seed keeps the random bytes, and so the compressed size, the same on every run.
  std::mt19937 gerador(7);
  for (char& c : aleatorio) c = static_cast<char>(gerador() & 0xFF);
  const std::string aleatorioComprimido = teste::Gzip(aleatorio);
  std::mutex m;
  std::map<std::string, int> pedidos;
  // A separate server gives fixed answers per path and counts requests, so each over-cap route can
  // be shown to be sent exactly once.
  teste::ServidorHttpLocal servidor([&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard l(m);
      ++pedidos[req.path];
    }
    if (req.path == "/no-limite") {
      res.set_content(noLimite, "text/plain");
    } else if (req.path == "/alem") {
      res.set_content(alem, "text/plain");
    } else if (req.path == "/em-pedacos") {
      // No length announced: only the bytes received tell.
      res.set_chunked_content_provider("text/plain", [&alem](size_t desde, httplib::DataSink& sink) {
        // The provider is called with the offset reached so far, writes at most 64 KiB at a time
        // and signals done once everything is sent. Returning the write result stops it if the
        // client closes early.
        if (desde >= alem.size()) {
          sink.done();
          return true;
        }
        return sink.write(alem.data() + desde, std::min<size_t>(64 * 1024, alem.size() - desde));
      });
    } else if (req.path == "/comprimida") {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(alemComprimida, "text/plain");
    } else if (req.path == "/comprimida-no-limite") {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(aleatorioComprimido, "application/octet-stream");
    }
  });
  // Checks the premises: the over-cap body compresses to under 1% of the cap, and the random
  // at-cap body compressed is larger than the cap. Together they show the cap applies to decoded
  // bytes.
  ASSERT_LT(alemComprimida.size(), kLimite / 100);
  ASSERT_GT(aleatorioComprimido.size(), kLimite);
  conexao_.Local = servidor.Endereco();
  conexao_.TentarNovamente = true;

  TRestRequest inteira;
  inteira.Resource = "no-limite";
  ASSERT_TRUE(conexao_.Request(inteira));
  ASSERT_TRUE(inteira.Response);
  EXPECT_EQ(inteira.Response->Content.size(), kLimite);
  // The cap counts the body the caller gets, not its compressed form.
  TRestRequest comprimida;
  comprimida.Resource = "comprimida-no-limite";
  ASSERT_TRUE(conexao_.Request(comprimida)) << Log();
  ASSERT_TRUE(comprimida.Response);
  EXPECT_TRUE(comprimida.Response->Content == aleatorio) << comprimida.Response->Content.size();

  for (const char* rota : {"alem", "em-pedacos", "comprimida"}) {
    SCOPED_TRACE(rota);
    teste::ApagarLog();
    TRestRequest r;
    r.Resource = rota;
    try {
      conexao_.Request(r);
      ADD_FAILURE() << "sem falha";
    } catch (const ErroTransporteHttp& e) {
      // The transport error is caught first so that a size failure surfacing as one is reported as
      // such rather than passing as Erro.
      ADD_FAILURE() << "falha de transporte, que se repete: " << e.what();
    } catch (const Erro& e) {
      EXPECT_TRUE(teste::Contem(e.what(), "grande demais")) << e.what();
    }
    // Exactly one log line names the path and the limit in bytes for each failed route.
    EXPECT_EQ(teste::LinhasDoLog("/" + std::string(rota) + " passa do limite de " + std::to_string(kLimite) +
                                 " bytes")
                  .size(),
              1u)
        << Log();
    std::lock_guard l(m);
    EXPECT_EQ(pedidos[std::string("/") + rota], 1);
  }
  EXPECT_TRUE(Esperas().empty());
}

// ---- Interpretation ----

TEST_F(ClienteCloudTest, EnvelopesDeErro) {
  const std::pair<std::string, std::string> codigo{"X-Zelvano-Erro-Codigo", "E1"};
  struct Caso {
    const char* nome;
    Roteiro resposta;
    int tag;
    bool resultado;
    std::optional<std::pair<std::string, int>> erro;
  } casos[] = {
      {"200 sem envelope", {200, R"({"OBJ":{"A":1}})"}, 0, true, std::nullopt},
      {"200 texto", {200, "ok", {}, "text/plain"}, 0, true, std::nullopt},
      {"RET 0 com MEN", {200, R"({"RET":0,"MEN":"Gravado."})"}, 0, true, {{"Gravado.", 0}}},
      {"RET 1 usa DET", {200, R"({"RET":1,"MEN":"m","DET":"Falhou X."})"}, 0, false, {{"Falhou X.", 1}}},
      {"RET 1 sem DET", {200, R"({"RET":1,"MEN":"m"})"}, 0, false, std::nullopt},
      {"RET 3 lista", {200, R"({"RET":"3","MEN":["a","b"]})"}, 0, false, {{R"(["a","b"])", 3}}},
      {"RET 2 sem mensagem", {200, R"({"RET":2,"MEN":"m"})"}, 0, false, std::nullopt},
      {"400 com envelope", {400, R"({"RET":1,"DET":"Campo X."})"}, 0, false, {{"Campo X.", 1}}},
      {"500 com codigo e envelope RET 0", {500, R"({"RET":0,"MEN":"aviso"})", {codigo}}, 0, true, {{"aviso", 0}}},
      {"404 texto", {404, "nao achei", {}, "text/plain"}, 0, false, {{"nao achei", 404}}},
      {"302 texto", {302, "movido", {}, "text/plain"}, 0, true, {{"movido", 302}}},
      {"Tag 1 nao interpreta", {400, R"({"RET":1,"DET":"x"})"}, 1, false, std::nullopt},
  };
  // OnSetErro receives (message, RET or status). RET 0 succeeds and reports MEN. RET 1 fails and
  // reports DET, or nothing without DET. RET "3" is read from text, and its list MEN is reported
  // serialised. RET 2 fails silently. A 500 with an error code and RET 0 succeeds. Non-JSON
  // answers report the body with the status, and 302 counts as success. Tag 1 skips
  // interpretation. Each case has its own route.
  int n = 0;
  for (const auto& c : casos) {
    const std::string rota = "/e" + std::to_string(n++);
    nuvem_.Roteirizar(rota, {c.resposta});
    std::optional<std::pair<std::string, int>> visto;
    conexao_.OnSetErro = [&](const std::string& m, int r) { visto = std::make_pair(m, r); };
    TRestRequest r;
    r.Resource = rota.substr(1);
    r.Tag = c.tag;
    EXPECT_EQ(conexao_.Request(r), c.resultado) << c.nome;
    EXPECT_EQ(visto, c.erro) << c.nome;
  }
  conexao_.OnSetErro = nullptr;  // without a handler only the result tells
  TRestRequest r;
  r.Resource = "e3";
  // Route e3 is the RET 1 case with DET: without a handler it still returns false.
  EXPECT_FALSE(conexao_.Request(r));
}

TEST_F(ClienteCloudTest, ListaDeOpcoesEPedidoDeEntrada) {
  // A LIS answer needs OnSetOpcao; without it the call is false. The handler gets the sent package
  // and the LIS answer, may rewrite the package and must confirm, and the resend carries the
  // rewritten body. The script is set again before each call because the first call used up the
  // LIS answer.
  nuvem_.Roteirizar("/op", {{200, R"({"LIS":[{"ID":1},{"ID":2}]})"}, {200, R"({"RET":0})"}});
  TRestRequest r;
  r.Method = TMetodoHttp::rmPOST;
  r.Resource = "op";
  r.Body = R"({"A":1})";
  EXPECT_FALSE(conexao_.Request(r));  // nobody to choose

  nuvem_.Roteirizar("/op", {{200, R"({"LIS":[{"ID":1},{"ID":2}]})"}, {200, R"({"RET":0})"}});
  std::string vistoPacote, vistoUltimo;
  conexao_.OnSetOpcao = [&](std::string& pacote, const std::string& ultimo, bool& confirmado) {
    vistoPacote = pacote;
    vistoUltimo = ultimo;
    pacote = R"({"A":1,"ID":2})";
    confirmado = true;
  };
  EXPECT_TRUE(conexao_.Request(r));
  EXPECT_EQ(vistoPacote, R"({"A":1})");
  EXPECT_EQ(vistoUltimo, R"({"LIS":[{"ID":1},{"ID":2}]})");
  EXPECT_EQ(nuvem_.PedidosPara("/op").back().corpo, R"({"A":1,"ID":2})");

  const std::pair<std::string, std::string> entrada{"X-Zelvano-Input-Type", "SENHA"};
  // An X-Zelvano-Input-Type header needs OnSetInput; without it the call is false. The handler
  // runs once, may add headers to the request, and the resend carries them.
  nuvem_.Roteirizar("/in", {{200, "{}", {entrada}}, {200, "{}"}});
  TRestRequest e;
  e.Resource = "in";
  EXPECT_FALSE(conexao_.Request(e));
  int chamadas = 0;
  conexao_.OnSetInput = [&](TRestRequest& req, bool& confirmado) {
    ++chamadas;
    req.DefinirCabecalho("X-Entrada", "1");
    confirmado = true;
  };
  nuvem_.Roteirizar("/in", {{200, "{}", {entrada}}, {200, "{}"}});
  EXPECT_TRUE(conexao_.Request(e));
  EXPECT_EQ(chamadas, 1);
  EXPECT_EQ(nuvem_.PedidosPara("/in").back().Cabecalho("X-Entrada"), "1");
}

TEST_F(ClienteCloudTest, PerguntaNoCabecalhoNoServicoECanceladaERegistrada) {
  // A header question with no question handler set is cancelled. The call is false, nothing is
  // resent, and the log line carries the question text without its accents.
  const std::pair<std::string, std::string> tag{"X-Zelvano-Pergunta-Tag", "CONFIRMA_PRECO"};
  nuvem_.Roteirizar("/q", {{200, "Confirma o novo preço?", {tag}, "text/plain"}, {200, "{}"}});
  TRestRequest r;
  r.Resource = "q";
  EXPECT_FALSE(conexao_.Request(r));
  EXPECT_EQ(nuvem_.PedidosPara("/q").size(), 1u);
  EXPECT_NE(Log().find("Pergunta do servico sem usuario para responder (cancelada): Confirma o novo preco?"),
            std::string::npos)
      << Log();
}

TEST_F(ClienteCloudTest, PerguntaNoCabecalhoRespondidaVaiNoCabecalhoNomeado) {
  // The config header is read as a number, and when it is missing or not numeric the default is
  // used. The buttons map to S, N, OK, ABORT, RETRY and IGNORE. The answer goes in a header named
  // by the tag value, here "CONFIRMA". Cancelar sends nothing and the call is false. The title is
  // always "Mirtelo".
  struct Caso {
    std::optional<std::string> config;
    TRespostaPergunta botao;
    int configEsperada;
    std::optional<std::string> enviado;
  } casos[] = {
      {std::nullopt, TRespostaPergunta::Sim, ConfigPerguntaPadrao, "S"},
      {"4", TRespostaPergunta::Nao, 4, "N"},
      {"1", TRespostaPergunta::Ok, 1, "OK"},
      {"2", TRespostaPergunta::Abortar, 2, "ABORT"},
      {"5", TRespostaPergunta::Repetir, 5, "RETRY"},
      {"2", TRespostaPergunta::Ignorar, 2, "IGNORE"},
      {"abc", TRespostaPergunta::Cancelar, ConfigPerguntaPadrao, std::nullopt},
  };
  int n = 0;
  for (const auto& c : casos) {
    const std::string rota = "/h" + std::to_string(n++);
    std::vector<std::pair<std::string, std::string>> cab{{"X-Zelvano-Pergunta-Tag", "CONFIRMA"}};
    if (c.config) cab.emplace_back("X-Zelvano-Pergunta-Config", *c.config);
    nuvem_.Roteirizar(rota, {{200, "Continuar?", cab, "text/plain"}, {200, "{}"}});
    int configVista = -1;
    std::string titulo, texto;
    DefinirPerguntaNuvem([&](const std::string& t, const std::string& x, int cfg) {
      titulo = t;
      texto = x;
      configVista = cfg;
      return c.botao;
    });
    TRestRequest r;
    r.Resource = rota.substr(1);
    EXPECT_EQ(conexao_.Request(r), c.enviado.has_value()) << rota;
    EXPECT_EQ(titulo, "Mirtelo");
    EXPECT_EQ(texto, "Continuar?");
    EXPECT_EQ(configVista, c.configEsperada) << rota;
    auto envios = nuvem_.PedidosPara(rota);
    ASSERT_EQ(envios.size(), c.enviado ? 2u : 1u) << rota;
    if (c.enviado) {
      EXPECT_EQ(envios[1].Cabecalho("CONFIRMA"), *c.enviado) << rota;
    }
  }
}

TEST_F(ClienteCloudTest, PerguntaComIdentificadorQueNaoEUmNomeDeCabecalhoEDescartada) {
  int perguntas = 0;
  DefinirPerguntaNuvem([&](const std::string&, const std::string&, int) {
    ++perguntas;
    return TRespostaPergunta::Sim;
  });
  int n = 0;
  // Tags that are not header tokens (space, colon, quote, parentheses), and the names
  // Authorization and Host, are discarded before any question. There is one send per route, and
  // the handler never runs.
  for (const char* tag : {"A B", "X:Y", "Authorization", "Host", "A\"B", "(x)"}) {
    const std::string rota = "/t" + std::to_string(n++);
    nuvem_.Roteirizar(rota, {{200, "?", {{"X-Zelvano-Pergunta-Tag", tag}}, "text/plain"}, {200, "{}"}});
    TRestRequest r;
    r.Resource = rota.substr(1);
    EXPECT_FALSE(conexao_.Request(r)) << tag;
    EXPECT_EQ(nuvem_.PedidosPara(rota).size(), 1u) << tag;
  }
  EXPECT_EQ(perguntas, 0);
  EXPECT_NE(Log().find("Pergunta do servico descartada: identificador de cabecalho invalido."), std::string::npos);
}

TEST_F(ClienteCloudTest, PerguntaNoCorpoPoeARespostaNoPacote) {
  DefinirPerguntaNuvem([](const std::string&, const std::string& texto, int config) {
    EXPECT_EQ(texto, "Deseja continuar?");
    EXPECT_EQ(config, 36);
    return TRespostaPergunta::Sim;
  });
  // A body question carries TAG, PER and CONFIG. The answer is written into the package as
  // TAG:"S": into the object, or into the first element of an array. An existing key is replaced
  // in place, keeping its position. For DELETE the answer also goes in the query string.
  const std::string pergunta = R"({"TAG":"CONFIRMA","PER":"Deseja continuar?","CONFIG":36})";
  struct Caso {
    TMetodoHttp metodo;
    std::string corpo;
    std::string corpoEsperado;
    std::string alvoEsperado;
  } casos[] = {
      {TMetodoHttp::rmPOST, R"({"A":1})", R"({"A":1,"CONFIRMA":"S"})", "/b0"},
      {TMetodoHttp::rmPUT, R"([{"A":1},{"B":2}])", R"([{"A":1,"CONFIRMA":"S"},{"B":2}])", "/b1"},
      {TMetodoHttp::rmPOST, R"({"CONFIRMA":"N","A":1})", R"({"CONFIRMA":"S","A":1})", "/b2"},
      {TMetodoHttp::rmDELETE, R"({"A":1})", R"({"A":1,"CONFIRMA":"S"})", "/b3?CONFIRMA=S"},
  };
  int n = 0;
  for (const auto& c : casos) {
    const std::string rota = "/b" + std::to_string(n++);
    nuvem_.Roteirizar(rota, {{200, pergunta}, {200, "{}"}});
    TRestRequest r;
    r.Method = c.metodo;
    r.Resource = rota.substr(1);
    r.Body = c.corpo;
    r.ContentType = "application/json";
    EXPECT_TRUE(conexao_.Request(r)) << rota;
    auto envios = nuvem_.PedidosPara(rota);
    ASSERT_EQ(envios.size(), 2u) << rota;
    EXPECT_EQ(envios[1].metodo, NomeMetodoHttp(c.metodo));
    EXPECT_EQ(envios[1].corpo, c.corpoEsperado) << rota;
    EXPECT_EQ(envios[1].alvo, c.alvoEsperado) << rota;
  }
  DefinirPerguntaNuvem({});  // in the service: cancelled, not sent again
  nuvem_.Roteirizar("/b9", {{200, pergunta}, {200, "{}"}});
  TRestRequest r;
  r.Method = TMetodoHttp::rmPOST;
  r.Resource = "b9";
  r.Body = "{}";
  EXPECT_FALSE(conexao_.Request(r));
  EXPECT_EQ(nuvem_.PedidosPara("/b9").size(), 1u);
}

TEST_F(ClienteCloudTest, PerguntasQueNaoTerminamFicamNoPrazo) {
  // The service asks again on every answer, with 50 ms of delay, and the handler always says yes.
  // PrazoTotal of 600 ms ends the loop with ErroTransporteHttp well within 2 s.
  DefinirPerguntaNuvem([](const std::string&, const std::string&, int) { return TRespostaPergunta::Sim; });
  nuvem_.Roteirizar("/sempre", {{200, "?", {{"X-Zelvano-Pergunta-Tag", "DE_NOVO"}}, "text/plain"}});
  nuvem_.Demora(50ms);
  conexao_.PrazoTotal = 600;
  TRestRequest r;
  r.Resource = "sempre";
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_THROW(conexao_.Request(r), ErroTransporteHttp);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 2000ms);
}

// ---- Asynchronous forms ----

TEST_F(ClienteCloudTest, FormasAssincronasEntregamOResultado) {
  nuvem_.Roteirizar("/R/F", {{200, R"({"X":1})"}});
  std::vector<std::string> entregues;
  std::mutex m;
  // Each completion is handed to the delivery hook, which here runs it at once and counts it. Both
  // forms deliver exactly once.
  DefinirEntregaPrincipal([&](std::function<void()> tarefa) {
    std::lock_guard l(m);
    entregues.push_back("entregue");
    tarefa();
  });
  std::promise<std::pair<bool, std::string>> p1;
  conexao_.RequisitarAsync("{}", "R", [&](bool ok, const std::string& texto) { p1.set_value({ok, texto}); }, "F");
  auto r1 = p1.get_future();
  ASSERT_EQ(r1.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(r1.get(), std::make_pair(true, std::string(R"({"X":1})")));

  // Without a remote address Request throws, and the asynchronous form reports false instead of
  // letting the error escape.
  conexao_.Servidor.clear();  // Request raises: the result is false
  std::promise<bool> p2;
  auto req = std::make_shared<TRestRequest>();
  req->Resource = "R/F";
  conexao_.RequestAsync(req, [&](bool ok) { p2.set_value(ok); });
  auto r2 = p2.get_future();
  ASSERT_EQ(r2.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(r2.get());
  std::lock_guard l(m);
  EXPECT_EQ(entregues.size(), 2u);
}

TEST_F(ClienteCloudTest, PacoteSemConexao) {
  // A package with no connection throws, naming the component. With one, it sends Pacote to
  // Rotina/Funcao with empty strings removed, so {"A":""} goes as {}, and keeps the answer in
  // retorno.
  TPacoteJson p("PacoteTeste");
  try {
    p.Enviar();
    FAIL();
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "Nenhum JsonConnection foi especificado para o componente PacoteTeste");
  }
  p.JsonConnection = &conexao_;
  p.Rotina = "R";
  p.Funcao = "F";
  p.Pacote = R"({"A":""})";
  nuvem_.Roteirizar("/R/F", {{200, R"({"OK":1})"}});
  EXPECT_TRUE(p.Enviar());
  EXPECT_EQ(p.retorno, R"({"OK":1})");
  EXPECT_EQ(nuvem_.Pedidos().at(0).corpo, "{}");
}

// ---- Module routines ----

TEST_F(ClienteCloudTest, ConfigurarConexaoWebEscolheOServico) {
  struct Caso {
    const char* nome;
    std::vector<std::string> argumentos;
    std::string ini;
    TServidor servico;
    std::string servidor;  // empty: unchanged
    std::string local;
    int perfil;
    std::string log;
  } casos[] = {
      {"sem argumento", {"ZelvanoVorzo"}, "", TServidor::servicoRemoto, "", "http://localhost:8080/", 104, ""},
      {"perfil do Ip.ini", {"ZelvanoVorzo"}, "[SERVIDOR]\nPERFIL=7\n", TServidor::servicoRemoto, "", "http://localhost:8080/", 7, ""},
      {"perfil invalido", {"ZelvanoVorzo"}, "[SERVIDOR]\nPERFIL=x\n", TServidor::servicoRemoto, "", "http://localhost:8080/", 104, ""},
      {"homologacao", {"ZelvanoVorzo", "HOMOLOGACAO"}, "[SERVIDOR]\nURL_NUVEM_HOMOLOGACAO=https://homolog.exemplo/\n",
       TServidor::servicoRemoto, "https://homolog.exemplo/", "http://localhost:8080/", 0,
       "conexaoWeb - servicoRemoto - https://homolog.exemplo/"},
      {"DEBUG", {"ZelvanoVorzo", "DEBUG"}, "", TServidor::servicoLocal, "", "http://localhost:8080", 0,
       "conexaoWeb - servicoLocal - http://localhost:8080"},
      {"EXECUTAR=DEBUG", {"ZelvanoVorzo"}, "[SERVIDOR]\nEXECUTAR=DEBUG\nURL_RETARGUARDA=http://10.0.0.5:8080/\n",
       TServidor::servicoLocal, "", "http://10.0.0.5:8080/", 0, "conexaoWeb - servicoLocal - http://10.0.0.5:8080/"},
      {"DEBUG fora da primeira posicao", {"ZelvanoVorzo", "X", "DEBUG"}, "", TServidor::servicoRemoto, "",
       "http://localhost:8080/", 104, ""},
  };
  for (const auto& c : casos) {
    std::filesystem::remove(plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\Ip.ini"));
    vorzo::teste::ApagarLog();
    if (!c.ini.empty()) EscreverIpIni(c.ini);
    RedefinirConexaoWeb();
    DefinirLinhaComando(c.argumentos);
    const std::string servidorAntes = ConexaoWeb().Servidor;
    ConfigurarConexaoWeb();
    EXPECT_EQ(ConexaoWeb().Servico, c.servico) << c.nome;
    EXPECT_EQ(ConexaoWeb().Servidor, c.servidor.empty() ? servidorAntes : c.servidor) << c.nome;
    EXPECT_EQ(ConexaoWeb().Local, c.local) << c.nome;
    EXPECT_EQ(ConexaoWeb().Token().servidor_perfil, c.perfil) << c.nome;
    if (!c.log.empty()) {
      EXPECT_NE(Log().find(c.log), std::string::npos) << c.nome << "\n" << Log();
    }
  }
}

TEST_F(ClienteCloudTest, LeituraDoIpIni) {
  // Values come from section [SERVIDOR] and are trimmed, so " 55 " becomes 55. URL_RETARGUARDA is
  // read only when forced or with DEBUG on the command line, and otherwise the default comes back.
  // A missing key or file also gives the default.
  EXPECT_EQ(LeIpIni("PERFIL", "104", true), "104");  // no file
  EXPECT_EQ(LerPerfilServidor(), 104);
  EscreverIpIni("[SERVIDOR]\r\nPERFIL= 55 \r\nURL_RETARGUARDA=http://x:1\r\n");
  EXPECT_EQ(LeIpIni("URL_RETARGUARDA", "padrao", false), "padrao");  // not forced, not debugging
  EXPECT_EQ(LeIpIni("URL_RETARGUARDA", "padrao", true), "http://x:1");
  EXPECT_EQ(LeIpIni("AUSENTE", "padrao", true), "padrao");
  DefinirLinhaComando(std::vector<std::string>{"ZelvanoVorzo", "DEBUG"});
  EXPECT_EQ(LeIpIni("URL_RETARGUARDA", "padrao", false), "http://x:1");
  EXPECT_EQ(LerPerfilServidor(), 55);
}

TEST_F(ClienteCloudTest, EnderecosDaNuvemVemDoIpIniEPrazoConfiguravel) {
  // RedefinirConexaoWeb takes the three addresses from Ip.ini, and PRAZO_REQUISICAO is in seconds:
  // 15 becomes 15000 ms. The global package is bound to this connection. A fresh root with no
  // Ip.ini gives the production default and 60000 ms.
  EscreverIpIni("[SERVIDOR]\nURL_NUVEM=https://n.exemplo/\nURL_NUVEM_CLOUDFRONT=https://f.exemplo/\n"
                "URL_NUVEM_CONTINGENCIA=https://c.exemplo/\nPRAZO_REQUISICAO=15\n");
  RedefinirConexaoWeb();
  EXPECT_EQ(ConexaoWeb().Servidor, "https://n.exemplo/");
  EXPECT_EQ(ConexaoWeb().ServidorCloudFront, "https://f.exemplo/");
  EXPECT_EQ(ConexaoWeb().ServidorContingencia, "https://c.exemplo/");
  EXPECT_EQ(ConexaoWeb().PrazoTotal, 15000);
  EXPECT_EQ(ConexaoWeb().Local, "http://localhost:8080/");
  EXPECT_EQ(PacoteJsonGlobal().JsonConnection, &ConexaoWeb());

  teste::RaizTemporaria semIni;
  RedefinirConexaoWeb();
  EXPECT_EQ(ConexaoWeb().Servidor, EnderecosNuvemPadrao().Producao);
  EXPECT_EQ(ConexaoWeb().PrazoTotal, 60000);
}

TEST_F(ClienteCloudTest, TokenDaSessaoLidoUmaVezComLimitesRestaurados) {
  PrepararModulo();
  nuvem_.Roteirizar("/MIRTELO_PDV/TOKEN_PDV", {{200, RespostaTokenPdv()}});
  // The session request posts the version and the global company's business unit. Once a token is
  // held, the second call asks nothing. After the call ReadTimeout is 179 and TentativaRequisicao
  // is 3, the limits the test name calls restored.
  ObterTokenPdv();
  ObterTokenPdv();  // already held: not asked again

  auto pedidos = nuvem_.PedidosPara("/MIRTELO_PDV/TOKEN_PDV");
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].corpo, R"({"VERSAO":"26.03.1.1","UNIDADE_NEGOCIO":12})");
  const TJsonToken& t = ConexaoWeb().Token();
  EXPECT_EQ(t.rede, 5);
  EXPECT_EQ(t.unidade_negocio, 12);
  EXPECT_EQ(t.usuario, 77);
  EXPECT_EQ(t.perfil, 3);
  EXPECT_EQ(t.origemAuditoria, "L");
  EXPECT_EQ(t.servidor_perfil, 104);
  EXPECT_EQ(t.db, 9);
  EXPECT_EQ(t.refresh_token, "RT-SEGREDO-123");
  EXPECT_EQ(ConexaoWeb().ReadTimeout, 179);
  EXPECT_EQ(ConexaoWeb().TentativaRequisicao, 3);
  EXPECT_EQ(ConexaoWeb().Servico, TServidor::servicoRemoto);
}

TEST_F(ClienteCloudTest, TokenDaSessaoComUmaTentativaERespostaRuimTentaDeNovoNaProximaChamada) {
  PrepararModulo();
  struct Caso {
    const char* nome;
    std::vector<Roteiro> roteiro;
    size_t envios;
  } casos[] = {
      {"503 sempre: uma repeticao so", {{503, "x"}}, 2},
      {"envelope de erro", {{200, R"({"RET":1,"MEN":"Unidade bloqueada."})"}}, 1},
      {"sem refresh token", {{200, R"({"RET":0,"TOK_CD_UNIDADE_NEGOCIO":12})"}}, 1},
      {"texto", {{200, "manutencao", {}, "text/plain"}}, 1},
  };
  // Each case uses its own fake. A bad answer leaves the token empty without throwing, so the next
  // call asks again and succeeds. A 503 gets one repeat only, 2 sends. An error envelope, a
  // missing refresh token and a text answer get 1 send. The attempt count is back to 3 after each
  // case.
  for (const auto& c : casos) {
    NuvemFalsa nuvem;
    EscreverIpIni("[SERVIDOR]\nURL_NUVEM=" + nuvem.Endereco() + "\n");
    RedefinirConexaoWeb();
    nuvem.Roteirizar("/MIRTELO_PDV/TOKEN_PDV", c.roteiro);
    EXPECT_NO_THROW(ObterTokenPdv()) << c.nome;
    EXPECT_EQ(ConexaoWeb().Token().unidade_negocio, 0) << c.nome;
    EXPECT_EQ(nuvem.PedidosPara("/MIRTELO_PDV/TOKEN_PDV").size(), c.envios) << c.nome;
    nuvem.Roteirizar("/MIRTELO_PDV/TOKEN_PDV", {{200, RespostaTokenPdv()}});
    ObterTokenPdv();
    EXPECT_EQ(ConexaoWeb().Token().unidade_negocio, 12) << c.nome;
    EXPECT_EQ(ConexaoWeb().Token().refresh_token, "RT-SEGREDO-123") << c.nome;
    EXPECT_EQ(ConexaoWeb().TentativaRequisicao, 3) << c.nome;
  }
}

TEST_F(ClienteCloudTest, TokenDaSessaoComFalhaDeTransporteVoltaAZeroERelancaAMesmaMensagem) {
  PrepararModulo();
  // The free port refuses the connection. The token stays at zero, the limits are back to 179 and
  // 3, and the same transport error reaches the caller.
  EscreverIpIni("[SERVIDOR]\nURL_NUVEM=http://127.0.0.1:" + std::to_string(teste::PortaLivre()) + "/\n");
  RedefinirConexaoWeb();
  std::string mensagem;
  try {
    ObterTokenPdv();
    FAIL();
  } catch (const ErroTransporteHttp& e) {
    mensagem = e.what();
  }
  EXPECT_NE(mensagem.find("Falha na comunicação com o serviço"), std::string::npos) << mensagem;
  EXPECT_EQ(ConexaoWeb().Token().unidade_negocio, 0);
  EXPECT_EQ(ConexaoWeb().ReadTimeout, 179);
  EXPECT_EQ(ConexaoWeb().TentativaRequisicao, 3);
}

TEST_F(ClienteCloudTest, LimitesSaoRestauradosTambemNaFalha) {
  PrepararModulo();
  nuvem_.Roteirizar("/R/F", {{200, R"({"RET":1,"MEN":"x"})"}});
  ConexaoWeb().ReadTimeout = 30;
  ConexaoWeb().TentativaRequisicao = 2;
  std::string retorno;
  // The temporary limits (5 and 0) apply only to this call. The caller's 30 and 2 come back even
  // though the error envelope aborts with TAbortSilencioso. obterToken = false skips the session
  // token.
  EXPECT_THROW(RequisitarComLimites("R", "F", "{}", retorno, {.obterToken = false}, 5, 0), TAbortSilencioso);
  EXPECT_EQ(ConexaoWeb().ReadTimeout, 30);
  EXPECT_EQ(ConexaoWeb().TentativaRequisicao, 2);
}

TEST_F(ClienteCloudTest, LacoDoPacote) {
  PrepararModulo();
  nuvem_.Roteirizar("/MIRTELO_PDV/TOKEN_PDV", {{200, RespostaTokenPdv()}});
  nuvem_.Roteirizar("/access_token", {{200, R"({"access_token":"AT","expires_in":600})"}});
  struct Caso {
    const char* nome;
    std::vector<Roteiro> roteiro;
    TOpcoesRequisicao opcoes;
    bool aborta;
    std::string retorno;
    size_t envios;
  } casos[] = {
      {"texto", {{200, "ok", {}, "text/plain"}}, {}, false, "ok", 1},
      {"objeto", {{200, R"({"RET":0,"OBJ":{"A":1}})"}}, {}, false, R"({"RET":0,"OBJ":{"A":1}})", 1},
      {"RET 1 aborta sem mensagem", {{200, R"({"RET":1,"MEN":"m"})"}}, {}, true, "", 1},
      {"RET texto 2 aborta", {{400, R"({"RET":"2"})"}}, {}, true, "", 1},
      {"bruto nao aborta", {{200, R"({"RET":1,"MEN":"m"})"}}, {.retornarBruto = true}, false, R"({"RET":1,"MEN":"m"})", 1},
      {"LIS da vazio", {{200, R"({"RET":0,"LIS":[1]})"}}, {}, false, "", 1},
      {"PER sem usuario", {{200, R"({"RET":0,"PER":"Confirma?","TAG":"OK_X"})"}}, {}, false,
       R"({"RET":0,"PER":"Confirma?","TAG":"OK_X"})", 1},
  };
  int n = 0;
  // retorno starts as "antes" to show it is always overwritten. Text and objects come back whole.
  // RET 1 and RET "2", even on a 400, abort silently. retornarBruto returns the envelope instead.
  // A LIS answer with nobody to choose gives "". A PER answer with no handler returns the body.
  // The session and access tokens are asked for once and reused by every case.
  for (const auto& c : casos) {
    const std::string funcao = "F" + std::to_string(n++);
    nuvem_.Roteirizar("/R/" + funcao, c.roteiro);
    std::string retorno = "antes";
    if (c.aborta) {
      EXPECT_THROW(RequisitarPacote("R", funcao, "{}", retorno, c.opcoes), TAbortSilencioso) << c.nome;
    } else {
      RequisitarPacote("R", funcao, "{}", retorno, c.opcoes);
      EXPECT_EQ(retorno, c.retorno) << c.nome;
    }
    EXPECT_EQ(nuvem_.PedidosPara("/R/" + funcao).size(), c.envios) << c.nome;
  }
  EXPECT_EQ(nuvem_.PedidosPara("/MIRTELO_PDV/TOKEN_PDV").size(), 1u);
  EXPECT_EQ(nuvem_.PedidosPara("/R/F0").at(0).Cabecalho("Authorization"), "Bearer AT");
}

// The connection asks first (its body question); only when nobody answers it there does the
// package loop ask its Yes/No question and send the package again.
TEST_F(ClienteCloudTest, LacoDoPacotePerguntaSimNaoEManda) {
  // The first answer, Cancelar, goes to the connection's body question, using the default config
  // because the answer has no CONFIG. The package loop then asks with 36, gets Sim and resends
  // with TROCA:"S" in the first array element.
  PrepararModulo();
  std::vector<int> configs;
  std::vector<TRespostaPergunta> respostas{TRespostaPergunta::Cancelar, TRespostaPergunta::Sim};
  DefinirPerguntaNuvem([&](const std::string& titulo, const std::string& texto, int config) {
    EXPECT_EQ(titulo, "Mirtelo");
    EXPECT_EQ(texto, "Troca o bico?");
    configs.push_back(config);
    auto r = respostas.front();
    respostas.erase(respostas.begin());
    return r;
  });
  const std::string per = R"({"RET":0,"PER":"Troca o bico?","TAG":"TROCA"})";
  nuvem_.Roteirizar("/R/F", {{200, per}, {200, R"({"RET":0,"OBJ":1})"}});
  std::string retorno;
  RequisitarPacote("R", "F", R"([{"BICO":3},{"BICO":4}])", retorno, {.obterToken = false});
  EXPECT_EQ(retorno, R"({"RET":0,"OBJ":1})");
  auto envios = nuvem_.PedidosPara("/R/F");
  ASSERT_EQ(envios.size(), 2u);
  EXPECT_EQ(envios[0].corpo, R"([{"BICO":3},{"BICO":4}])");
  EXPECT_EQ(envios[1].corpo, R"([{"BICO":3,"TROCA":"S"},{"BICO":4}])");
  EXPECT_EQ(configs, (std::vector<int>{ConfigPerguntaPadrao, 36}));
}

TEST_F(ClienteCloudTest, EnviarPacoteJson) {
  // Empty strings are removed from the sent body but still shown in the log, where the password is
  // masked as "***". A GET sends no body. The 404 and 500 envelopes give "". A parameter is
  // encoded into the query. A request with no resource is logged rather than thrown.
  PrepararModulo();
  nuvem_.Roteirizar("/MIRTELO_PDV/TOKEN_PDV", {{200, RespostaTokenPdv()}});
  nuvem_.Roteirizar("/access_token", {{200, R"({"access_token":"AT","expires_in":600})"}});
  nuvem_.Roteirizar("/MIRTELO_PDV/REGISTRO_SISTEMA_DISPOSITIVO", {{200, R"({"RET":0,"OBJ":{"SID_CD_SISTEMA_DISPOSITIVO":8}})"}});
  nuvem_.Roteirizar("/PLACA_FIPE/ABC1234", {{404, R"({"RET":1,"DET":"nao achou"})"}});
  nuvem_.Roteirizar("/falha", {{500, R"({"RET":1,"DET":"x"})", {{"X-Zelvano-Erro-Codigo", "1"}}}});

  nlohmann::ordered_json dispositivo = {{"SID_DS_NOME", "POSTO"}, {"SID_DS_VAZIO", ""}, {"SID_DS_SENHA", "s3nh4"}};
  EXPECT_EQ(EnviarPacoteJson("MIRTELO_PDV/REGISTRO_SISTEMA_DISPOSITIVO", &dispositivo, TMetodoHttp::rmPOST),
            R"({"RET":0,"OBJ":{"SID_CD_SISTEMA_DISPOSITIVO":8}})");
  auto envio = nuvem_.PedidosPara("/MIRTELO_PDV/REGISTRO_SISTEMA_DISPOSITIVO").at(0);
  EXPECT_EQ(envio.metodo, "POST");
  EXPECT_EQ(envio.corpo, R"({"SID_DS_NOME":"POSTO","SID_DS_SENHA":"s3nh4"})");
  EXPECT_EQ(envio.Cabecalho("Authorization"), "Bearer AT");

  EXPECT_EQ(EnviarPacoteJson("PLACA_FIPE/ABC1234", nullptr, TMetodoHttp::rmGET), "");
  EXPECT_EQ(nuvem_.PedidosPara("/PLACA_FIPE/ABC1234").at(0).metodo, "GET");
  EXPECT_EQ(EnviarPacoteJson("falha", nullptr, TMetodoHttp::rmGET, "id", "5 & 6"), "");
  EXPECT_EQ(nuvem_.PedidosPara("/falha").at(0).alvo, "/falha?id=5%20%26%206");

  const std::string log = Log();
  EXPECT_NE(log.find(R"(EnviarPacoteJson: {"SID_DS_NOME":"POSTO","SID_DS_VAZIO":"","SID_DS_SENHA":"***"})"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3nh4"), std::string::npos);

  RequisitarRest([](TRestRequest&) {});
  EXPECT_NE(Log().find("Recurso da requisicao nao definido."), std::string::npos);
}

TEST_F(ClienteCloudTest, NenhumSegredoEmLinhaDeLogOuEndereco) {
  // Values under secret keys are masked in the log: CLIENT_SECRET, unn_ds_nfe_pin,
  // TOK_TX_REFRESH_TOKEN, client_secret and the tokens. The 401 on /R/F forces a token renewal so
  // that path is logged too. No secret appears in any request target, and the refresh token does
  // appear in the /access_token body, where it belongs.
  PrepararModulo();
  nuvem_.Roteirizar("/MIRTELO_PDV/TOKEN_PDV", {{200, RespostaTokenPdv("RT-SEGREDO-123")}});
  nuvem_.Roteirizar("/access_token", {{200, R"({"access_token":"AT-SEGREDO-456","expires_in":600})"}});
  nuvem_.Roteirizar("/R/F", {{401, "x", {}, "text/plain"}, {200, R"({"RET":0,"TOK_TX_REFRESH_TOKEN":"RT-NOVO-789"})"}});
  nuvem_.Roteirizar("/clube", {{200, "{}"}});

  std::string retorno;
  RequisitarPacote("R", "F", R"({"CLIENT_SECRET":"CS-SEGREDO-000","unn_ds_nfe_pin":"1234-PIN","A":1})", retorno);
  nlohmann::ordered_json clube = {{"client_secret", "CS-SEGREDO-000"}, {"access_token", "AT-SEGREDO-456"}};
  EnviarPacoteJson("clube", &clube, TMetodoHttp::rmPOST);

  const std::string log = Log();
  for (const char* segredo : {"RT-SEGREDO-123", "AT-SEGREDO-456", "RT-NOVO-789", "CS-SEGREDO-000", "1234-PIN"})
    EXPECT_EQ(log.find(segredo), std::string::npos) << segredo << "\n" << log;
  EXPECT_NE(log.find(R"(Pacote:{"CLIENT_SECRET":"***","unn_ds_nfe_pin":"***","A":1})"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(Retorno:{"RET":0,"TOK_TX_REFRESH_TOKEN":"***"})"), std::string::npos) << log;
  EXPECT_NE(log.find("Rotina:R"), std::string::npos);
  EXPECT_NE(log.find("Funcao:F"), std::string::npos);

  const auto pedidos = nuvem_.Pedidos();
  ASSERT_FALSE(pedidos.empty());
  bool refreshNoCorpo = false;
  for (const auto& p : pedidos) {
    for (const char* segredo : {"RT-SEGREDO-123", "AT-SEGREDO-456", "CS-SEGREDO-000"})
      EXPECT_EQ(p.alvo.find(segredo), std::string::npos) << p.alvo;
    if (p.caminho == "/access_token" && p.corpo.find("RT-SEGREDO-123") != std::string::npos) refreshNoCorpo = true;
  }
  EXPECT_TRUE(refreshNoCorpo);
}

TEST_F(ClienteCloudTest, ChamadasSimultaneasNaoSeSobrepoem) {
  // Four threads share the module connection. The 30 ms delay would expose any overlap, yet the
  // fake never sees two requests at once. The session and access tokens are each asked for once,
  // and every thread gets its answer.
  PrepararModulo();
  nuvem_.Roteirizar("/MIRTELO_PDV/TOKEN_PDV", {{200, RespostaTokenPdv()}});
  nuvem_.Roteirizar("/access_token", {{200, R"({"access_token":"AT","expires_in":600})"}});
  nuvem_.Roteirizar("/R/F", {{200, R"({"RET":0})"}});
  nuvem_.Demora(30ms);
  std::vector<std::thread> threads;
  std::atomic<int> falhas{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      try {
        std::string retorno;
        RequisitarPacote("R", "F", "{}", retorno);
        if (retorno != R"({"RET":0})") ++falhas;
      } catch (...) {
        ++falhas;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(falhas.load(), 0);
  EXPECT_EQ(nuvem_.MaximoSimultaneos(), 1);
  EXPECT_EQ(nuvem_.PedidosPara("/MIRTELO_PDV/TOKEN_PDV").size(), 1u);
  EXPECT_EQ(nuvem_.PedidosPara("/access_token").size(), 1u);
  EXPECT_EQ(nuvem_.PedidosPara("/R/F").size(), 4u);
}

TEST_F(ClienteCloudTest, ChamadaPresaAtrasDeOutraDesisteNoPrazo) {
  // PRAZO_REQUISICAO=1 gives a one-second limit. The other thread holds the connection lock before
  // the clock starts, so the call gives up after about a second with the "busy" error and sends
  // nothing. Then the holder is released and joined.
  PrepararModulo("PRAZO_REQUISICAO=1\n");
  std::promise<void> travada;
  std::promise<void> soltar;
  std::thread outra([&] {
    std::lock_guard l(ConexaoWeb().Trava());
    travada.set_value();
    soltar.get_future().wait_for(10s);
  });
  travada.get_future().wait();
  const auto inicio = std::chrono::steady_clock::now();
  std::string retorno;
  try {
    RequisitarPacote("R", "F", "{}", retorno);
    ADD_FAILURE();
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "Conexão web ocupada por outra requisição.");
  }
  const auto duracao = std::chrono::steady_clock::now() - inicio;
  EXPECT_GE(duracao, 900ms);
  EXPECT_LT(duracao, 2500ms);
  soltar.set_value();
  outra.join();
  EXPECT_TRUE(nuvem_.Pedidos().empty());
}

}  // namespace
}  // namespace vorzo
