// The operation dispatcher: token check, management step, call and answer lines, the call's own
// connection, exact-name dispatch and failure handling.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Aplicacao.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "framework/UtilsJson.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Processos.hpp"
#include "server/SistemaGerenciamento.hpp"
#include "server/VorzoBusiness.hpp"
#include "server/ZelvanoVorzoServer.hpp"
#include "support/BancoTeste.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Distinctive enough that finding it anywhere in the log can only mean it leaked.
const std::string kToken = "Tk-9f2c41d7e0b3a6-acesso";
const std::string kTokenInvalido = R"({"RET":1,"MEN":"Token inválido."})";
const std::string kNaoEncontrada = R"({"RET":1,"MEN":"Função não encontrada!"})";
const std::string kSemBanco =
    R"({"RET":1,"MEN":"Erro ao conectar no banco de dados"})";

class ErroFatalDerivado : public ErroFatal {
 public:
  using ErroFatal::ErroFatal;
};


class TabelaVazia : public plataforma::ITabelaProcessos {
 public:
  std::vector<plataforma::ProcessoEmExecucao> Listar() override { return {}; }
  int PidProprio() override { return 1; }
};

class EncerradorFalso : public plataforma::IEncerradorProcessos {
 public:
  std::vector<int> saidas;
  bool Encerrar(int) override { return true; }
  void EncerrarProprio(int codigo) override { saidas.push_back(codigo); }
};

std::atomic<int> g_execucoesContador{0};

void RegistrarOperacoesDeTeste() {
  RegistrarOperacao("TESTE_ERRO_BICO", [](TVorzoBusiness&, std::string_view) -> std::string {
    throw Erro("BICO não informado.");
  });
  RegistrarOperacao("TESTE_ERRO_BANCO", [](TVorzoBusiness&, std::string_view) -> std::string {
    throw ErroBanco("relação \"tab_x\" não existe", "42P01");
  });
  RegistrarOperacao("TESTE_ERRO_BANCO_CHAVE", [](TVorzoBusiness&, std::string_view) -> std::string {
    throw ErroBanco("duplicate key value violates unique constraint \"pk_x\"", "23505");
  });
  RegistrarOperacao("TESTE_FORA_DE_FAIXA", [](TVorzoBusiness&, std::string_view) -> std::string {
    throw std::out_of_range("índice fora");
  });
  RegistrarOperacao("TESTE_FATAL_DERIVADO", [](TVorzoBusiness&, std::string_view) -> std::string {
    throw ErroFatalDerivado("estado derivado");
  });
  RegistrarOperacao("TESTE_FATAL", [](TVorzoBusiness&, std::string_view) -> std::string {
    throw ErroFatal("ponteiro inválido");
  });
  RegistrarOperacao("TESTE_ESTRANHO", [](TVorzoBusiness&, std::string_view) -> std::string { throw 42; });
  RegistrarOperacao("TESTE_ECO", [](TVorzoBusiness&, std::string_view pacote) { return std::string(pacote); });
  RegistrarOperacao("TESTE_CONTADOR", [](TVorzoBusiness&, std::string_view) {
    ++g_execucoesContador;
    return UtilsJson::retOk();
  });
  RegistrarOperacao("TESTE_PID", [](TVorzoBusiness& negocio, std::string_view) {
    return UtilsJson::retObj(std::string(negocio.Conexao().Executar("SELECT pg_backend_pid()").Texto(0, 0)));
  });
  RegistrarOperacao("TESTE_SEGREDO", [](TVorzoBusiness&, std::string_view) {
    nlohmann::ordered_json obj;
    obj["FUN_ID"] = 7;
    obj["FUN_DS_SENHA"] = "s3nh4-da-ana";
    obj["NOME"] = "ANA";
    return UtilsJson::retObj(obj);
  });
}

// A temporary station root and executable folder, the log written synchronously there, instant
// retry waits, no management step, and a connector that counts the attempts and remembers the
// server process of every connection it opens.
class VorzoBusinessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pasta_ / "Services");
    plataforma::DefinirCaminhoExecutavel(pasta_ / "Services" / "ZelvanoVorzo");
    DefinirEspera([](std::chrono::milliseconds) {});
    DefinirTokenAcesso(std::nullopt);
    DefinirPassoGerenciamento({});
    DefinirConectorBanco([this](const TParametrosConexao& p, int id) {
      ++tentativas;
      auto conexao = TConexao::Conectar(p, id);
      const int pid = std::stoi(std::string(conexao->Executar("SELECT pg_backend_pid()").Texto(0, 0)));
      std::lock_guard lock(mutexPids);
      pids.push_back(pid);
      return conexao;
    });
    RegistrarOperacoesDeTeste();
    g_execucoesContador = 0;
  }
  void TearDown() override {
    DefinirConectorBanco({});
    DefinirPassoGerenciamento({});
    DefinirTokenAcesso(std::nullopt);
    DefinirEspera({});
    DefinirTabelaProcessos({});
    DefinirEncerradorProcessos({});
    DefinirReinicioGracioso({});
    RedefinirReinicio();
    RedefinirEstadoLog();
    plataforma::DefinirCaminhoExecutavel({});
  }

  fs::path IniProprio() const { return pasta_ / "Services" / "Conf" / "ZelvanoVorzo.ini"; }

  // The database settings pointing at a port that refuses, followed by `extra`.
  void GravarIniSemBanco(const std::string& extra) {
    teste::GravarArquivo(IniProprio(),
                         "[BANCO DE DADOS]\r\nIP=127.0.0.1\r\nPORTA=" + fechada_.Porta() + "\r\n" + extra);
  }
  static std::string SecaoToken(const std::string& token) { return "[SEGURANCA]\r\nTOKEN_ACESSO=" + token + "\r\n"; }

  void LimparLog() {
    vorzo::teste::ApagarLog();
  }
  std::string Log() const { return teste::LerLog(); }
  // The log's lines without their time stamps.
  std::vector<std::string> Linhas() const {
    std::vector<std::string> linhas = teste::LinhasDoTexto(Log());
    for (std::string& linha : linhas) {
      if (linha.size() > 24) linha.erase(0, 24);
    }
    return linhas;
  }
  // Index of the first line equal to `linha` (accents removed, as the log writes it); -1 when absent.
  int IndiceLinha(const std::string& linha) const {
    const std::vector<std::string> linhas = Linhas();
    const auto it = std::find(linhas.begin(), linhas.end(), RemoverAcentos(linha));
    return it == linhas.end() ? -1 : static_cast<int>(it - linhas.begin());
  }
  int IndiceLinhaComecandoPor(const std::string& inicio) const {
    const std::vector<std::string> linhas = Linhas();
    const std::string alvo = RemoverAcentos(inicio);
    for (size_t i = 0; i < linhas.size(); ++i) {
      if (linhas[i].rfind(alvo, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  bool TemPacote() const { return Log().find("    -Pacote:") != std::string::npos; }
  bool TemRetorno() const { return IndiceLinhaComecandoPor("Retorno:") >= 0; }

  teste::RaizTemporaria raiz_;
  teste::PastaTemporaria pasta_;
  teste::PortaFechada fechada_;
  std::atomic<int> tentativas{0};
  std::mutex mutexPids;
  std::vector<int> pids;
};

TEST_F(VorzoBusinessTest, Token) {
  struct Caso {
    const char* descricao;
    std::optional<std::string> ini;  // the SEGURANCA part of the settings; nullopt: no file at all
    std::optional<std::string> definido;
    std::string recebido;
    bool aceito;
  };
  const std::vector<Caso> casos = {
      {"igual", SecaoToken(kToken), {}, kToken, true},
      {"secao e chave em outra caixa", "[seguranca]\r\ntoken_acesso=" + kToken + "\r\n", {}, kToken, true},
      {"diferente", SecaoToken(kToken), {}, "outro-token-qualquer-x", false},
      {"em branco", SecaoToken(kToken), {}, "", false},
      {"mais curto", SecaoToken(kToken), {}, kToken.substr(0, kToken.size() - 1), false},
      {"com um branco a mais", SecaoToken(kToken), {}, kToken + " ", false},
      {"outra caixa", SecaoToken(kToken), {}, MaiusculasAscii(kToken), false},
      {"sem secao: ninguem entra", "", {}, "", false},
      {"chave vazia: ninguem entra", SecaoToken(""), {}, "", false},
      {"chave so de brancos", SecaoToken("   "), {}, "   ", false},
      {"sem arquivo de configuracao", std::nullopt, {}, "", false},
      {"definido vale sobre o arquivo", SecaoToken(kToken), "definido-7788", "definido-7788", true},
      {"definido: o do arquivo ja nao serve", SecaoToken(kToken), "definido-7788", kToken, false},
      {"definido em branco", SecaoToken(kToken), "", "", false},
  };
  int passos = 0;
  DefinirPassoGerenciamento([&passos] {
    ++passos;
    return true;
  });
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    std::error_code ec;
    fs::remove(IniProprio(), ec);
    if (c.ini) GravarIniSemBanco(*c.ini);
    DefinirTokenAcesso(c.definido);
    LimparLog();
    passos = 0;
    tentativas = 0;

    TVorzoBusiness negocio;
    const std::string resposta = negocio.ExecutaFuncao("PING", "{}", c.recebido);

    if (c.aceito) {
      EXPECT_EQ(resposta, kSemBanco);
      EXPECT_EQ(passos, 1);
      EXPECT_GT(tentativas, 0);
      EXPECT_GE(IndiceLinha("Função:PING    -Pacote:{}"), 0);
    } else {
      EXPECT_EQ(resposta, kTokenInvalido);
      EXPECT_EQ(passos, 0) << "a refused call is not counted";
      EXPECT_EQ(tentativas, 0) << "no connection for a refused call";
      EXPECT_FALSE(TemPacote());
      EXPECT_FALSE(TemRetorno());
      EXPECT_GE(IndiceLinhaComecandoPor("Função:PING - Chamada recusada"), 0) << Log();
    }
    const std::string log = Log();
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
    if (c.definido && !c.definido->empty()) {
      EXPECT_EQ(log.find(*c.definido), std::string::npos) << log;
    }
    if (!Trim(c.recebido).empty()) {
      EXPECT_EQ(log.find(c.recebido), std::string::npos) << log;
    }
  }
}

TEST_F(VorzoBusinessTest, TokenConfigurado) {
  GravarIniSemBanco(SecaoToken(" "));
  EXPECT_FALSE(TokenAcessoConfigurado());
  GravarIniSemBanco(SecaoToken(kToken));
  EXPECT_TRUE(TokenAcessoConfigurado());
  DefinirTokenAcesso("");
  EXPECT_FALSE(TokenAcessoConfigurado());
}

// The step runs after the token check and before the call line; its failure or its exception ends
// the call before anything else happens. Replay skips both the token and the step.
TEST_F(VorzoBusinessTest, PassoGerenciamentoEReplay) {
  enum class Passo { Segue, Para, Lanca };
  struct Caso {
    const char* descricao;
    Passo passo;
    bool replay;
    std::string token;
    bool lanca;
    std::string resposta;
    int passos;
    bool chamadaSegue;
  };
  const std::vector<Caso> casos = {
      {"passo segue", Passo::Segue, false, kToken, false, kSemBanco, 1, true},
      {"passo falha: resposta vazia", Passo::Para, false, kToken, false, "", 1, false},
      {"passo lanca: a excecao sai", Passo::Lanca, false, kToken, true, "", 1, false},
      {"replay sem token", Passo::Para, true, "", false, kSemBanco, 0, true},
      {"replay com token errado", Passo::Lanca, true, "errado", false, kSemBanco, 0, true},
  };
  GravarIniSemBanco(SecaoToken(kToken));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    LimparLog();
    tentativas = 0;
    int passos = 0;
    bool pacoteAntesDoPasso = false;
    DefinirPassoGerenciamento([&, passo = c.passo]() -> bool {
      ++passos;
      pacoteAntesDoPasso = TemPacote();
      if (passo == Passo::Lanca) throw std::runtime_error("falha no gerenciamento");
      return passo == Passo::Segue;
    });

    TVorzoBusiness negocio;
    if (c.lanca) {
      EXPECT_THROW(negocio.ExecutaFuncao("PING", "{}", c.token, c.replay), std::runtime_error);
    } else {
      EXPECT_EQ(negocio.ExecutaFuncao("PING", "{}", c.token, c.replay), c.resposta);
    }
    EXPECT_EQ(passos, c.passos);
    EXPECT_FALSE(pacoteAntesDoPasso) << "the step comes before the call line";
    EXPECT_EQ(TemPacote(), c.chamadaSegue);
    EXPECT_EQ(TemRetorno(), c.chamadaSegue);
    EXPECT_EQ(tentativas > 0, c.chamadaSegue);
  }
}

// No database behind the settings: the connection failure is the answer, with the class line, and
// the operation never runs.
TEST_F(VorzoBusinessTest, BancoInacessivel) {
  GravarIniSemBanco(SecaoToken(kToken));
  for (const std::string funcao : {"PING", "TESTE_CONTADOR"}) {
    SCOPED_TRACE(funcao);
    LimparLog();
    TVorzoBusiness negocio;
    EXPECT_EQ(negocio.ExecutaFuncao(funcao, "{}", kToken), kSemBanco);
    const int chamada = IndiceLinha("Função:" + funcao + "    -Pacote:{}");
    const int erro = IndiceLinha("Função:" + funcao +
                                 " Classe:ErroBanco Erro: Erro ao conectar no banco de dados");
    const int retorno = IndiceLinha("Retorno:" + kSemBanco);
    EXPECT_GE(chamada, 0);
    EXPECT_GT(erro, chamada);
    EXPECT_GT(retorno, erro);
    EXPECT_EQ(Log().find(kToken), std::string::npos);
  }
  EXPECT_EQ(g_execucoesContador, 0);
}

// Against the test database: the settings file points at it.
class VorzoBusinessBancoTest : public VorzoBusinessTest {
 protected:
  void SetUp() override {
    if (!teste::BancoDeTeste()) GTEST_SKIP() << "no test database (tools/test)";
    VorzoBusinessTest::SetUp();
    teste::GravarIniBanco(IniProprio(), *teste::ParametrosBancoDeTeste());
    std::ofstream(IniProprio(), std::ios::binary | std::ios::app) << SecaoToken(kToken);
    LimparLog();
  }

  // The server process behind the connection has gone (it ends shortly after the client closes).
  static bool ConexaoEncerrada(int pid) {
    auto admin = TConexao::Conectar(*teste::ParametrosBancoDeTeste());
    for (int i = 0; i < 200; ++i) {
      const TResultado r =
          admin->ExecutarComParametros("SELECT count(*) FROM pg_stat_activity WHERE pid = $1", {std::to_string(pid)});
      if (r.Texto(0, 0) == "0") return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  void EsperarUmaConexaoEncerrada() {
    std::lock_guard lock(mutexPids);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(ConexaoEncerrada(pids[0])) << "connection still open after the call";
  }
};

TEST_F(VorzoBusinessBancoTest, Despacho) {
  struct Caso {
    const char* descricao;
    std::string funcao;
    std::string pacote;
    std::string resposta;
    std::string linhaErro;  // the class-and-message line; empty when none
  };
  const std::vector<Caso> casos = {
      {"PING", "PING", "{}", R"({"RET":0})", ""},
      {"PING com qualquer pacote", "PING", "nem JSON", R"({"RET":0})", ""},
      {"PING sem pacote", "PING", "", R"({"RET":0})", ""},
      {"minusculas", "ping", "{}", kNaoEncontrada, ""},
      {"branco no fim", "PING ", "{}", kNaoEncontrada, ""},
      {"branco no inicio", " PING", "{}", kNaoEncontrada, ""},
      {"nome desconhecido", "CONSULTA_QUALQUER", "{}", kNaoEncontrada, ""},
      {"nome vazio", "", "{}", kNaoEncontrada, ""},
      {"operacao responde o proprio pacote", "TESTE_ECO", R"({"A":1})", R"({"A":1})", ""},
      {"Erro da operacao", "TESTE_ERRO_BICO", R"({"BICO":""})", R"({"RET":1,"MEN":"BICO não informado."})",
       "Função:TESTE_ERRO_BICO Classe:Erro Erro: BICO não informado."},
      // A table the station lacks is named to the operator in a sentence of ours; the log keeps the
      // server's words.
      {"tabela que falta", "TESTE_ERRO_BANCO", "{}",
       R"({"RET":1,"MEN":"A tabela tab_x não existe no banco de dados da estação."})",
       "Função:TESTE_ERRO_BANCO Classe:ErroBanco Erro: relação \"tab_x\" não existe"},
      {"outro ErroBanco da operacao", "TESTE_ERRO_BANCO_CHAVE", "{}",
       R"({"RET":1,"MEN":"duplicate key value violates unique constraint \"pk_x\""})",
       "Função:TESTE_ERRO_BANCO_CHAVE Classe:ErroBanco Erro: duplicate key value violates unique constraint \"pk_x\""},
      {"excecao padrao", "TESTE_FORA_DE_FAIXA", "{}", R"({"RET":1,"MEN":"índice fora"})",
       "Função:TESTE_FORA_DE_FAIXA Classe:out_of_range Erro: índice fora"},
      {"derivado de ErroFatal nao reinicia", "TESTE_FATAL_DERIVADO", "{}", R"({"RET":1,"MEN":"estado derivado"})",
       "Função:TESTE_FATAL_DERIVADO Classe:ErroFatalDerivado Erro: estado derivado"},
  };
  auto encerrador = std::make_shared<EncerradorFalso>();
  DefinirTabelaProcessos(std::make_shared<TabelaVazia>());
  DefinirEncerradorProcessos(encerrador);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    LimparLog();
    tentativas = 0;
    {
      std::lock_guard lock(mutexPids);
      pids.clear();
    }

    TVorzoBusiness negocio;
    EXPECT_EQ(negocio.ExecutaFuncao(c.funcao, c.pacote, kToken), c.resposta);

    const int chamada = IndiceLinha("Função:" + c.funcao + "    -Pacote:" + c.pacote);
    const int conexao = IndiceLinhaComecandoPor("conexao_banco - Tentativa 1/10");
    const int retorno = IndiceLinha("Retorno:" + c.resposta);
    EXPECT_GE(chamada, 0) << Log();
    EXPECT_GT(conexao, chamada) << "the call line comes before the connection";
    EXPECT_GT(retorno, conexao) << Log();
    if (c.linhaErro.empty()) {
      EXPECT_LT(IndiceLinhaComecandoPor("Função:" + c.funcao + " Classe:"), 0);
    } else {
      const int erro = IndiceLinha(c.linhaErro);
      EXPECT_GT(erro, conexao) << Log();
      EXPECT_LT(erro, retorno);
    }
    EXPECT_EQ(tentativas, 1);
    EsperarUmaConexaoEncerrada();
    EXPECT_EQ(Log().find(kToken), std::string::npos);
  }
  EXPECT_TRUE(encerrador->saidas.empty()) << "nothing here restarts the process";
}

TEST_F(VorzoBusinessBancoTest, OperacaoUsaAConexaoDaChamada) {
  TVorzoBusiness negocio;
  const std::string resposta = negocio.ExecutaFuncao("TESTE_PID", "{}", kToken);
  std::lock_guard lock(mutexPids);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(resposta, UtilsJson::retObj(std::to_string(pids[0])));
}

// An ErroFatal restarts the process the graceful way: handed to the running service when there
// is one (the other calls finish first), at once otherwise; the call itself gets the restart's
// refusal, never an answer.
TEST_F(VorzoBusinessBancoTest, ErroFatalReiniciaSemResposta) {
  struct Caso {
    const char* nome;
    bool servico;
    std::vector<int> saidas;  // of this process, right after the call
  };
  const std::vector<Caso> casos = {{"sem servico", false, {0}}, {"com o servico", true, {}}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    LimparLog();
    RedefinirReinicio();
    auto encerrador = std::make_shared<EncerradorFalso>();
    DefinirTabelaProcessos(std::make_shared<TabelaVazia>());
    DefinirEncerradorProcessos(encerrador);
    std::vector<std::string> pedidos;
    DefinirReinicioGracioso(c.servico ? TReinicioGracioso([&](const std::string& motivo) { pedidos.push_back(motivo); })
                                      : TReinicioGracioso());

    TVorzoBusiness negocio;
    try {
      negocio.ExecutaFuncao("TESTE_FATAL", "{}", kToken);
      ADD_FAILURE() << "answered";
    } catch (const ErroReinicio& e) {
      EXPECT_STREQ(e.what(), "O servidor está reiniciando; envie a chamada novamente em instantes.");
    }
    EXPECT_EQ(encerrador->saidas, c.saidas);
    EXPECT_EQ(pedidos, c.servico ? std::vector<std::string>{"ErroFatal"} : std::vector<std::string>{});
    const int erro = IndiceLinha("Função:TESTE_FATAL Classe:ErroFatal Erro: ponteiro inválido");
    EXPECT_GE(erro, 0) << Log();
    if (!c.servico) {
      EXPECT_GT(IndiceLinha("Reinicia Processo!"), erro);
    }
    EXPECT_FALSE(TemRetorno()) << "a restarted call has no answer";
    EXPECT_TRUE(ReinicioSolicitado());
    EsperarUmaConexaoEncerrada();
    std::lock_guard lock(mutexPids);
    pids.clear();
  }
}

// Whatever size a caller sends, the log lines stay bounded: before the token is checked only the
// start of the name is written, after it the package and the answer are cut at 64 KiB.
TEST_F(VorzoBusinessBancoTest, LinhasDoLogLimitadas) {
  const std::string nomeGrande(1900 * 1024, 'F');
  const std::string pacoteGrande = "{\"A\":\"" + std::string(1024 * 1024, 'x') + "\"}";
  struct Caso {
    const char* nome;
    std::string funcao, pacote, token;
    size_t maiorLinha;            // bytes of the longest line
    std::vector<std::string> notas;  // the full lengths noted
  };
  const std::vector<Caso> casos = {
      {"nome enorme, token errado", nomeGrande, "{}", "errado", 300, {"(1945600 caracteres)"}},
      {"nome enorme, sem token", nomeGrande, "{}", "", 300, {"(1945600 caracteres)"}},
      {"pacote enorme", "TESTE_ECO", pacoteGrande, kToken, 64 * 1024 + 100,
       {"(" + std::to_string(pacoteGrande.size()) + " bytes)"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    LimparLog();
    TVorzoBusiness negocio;
    const std::string resposta = negocio.ExecutaFuncao(c.funcao, c.pacote, c.token);
    if (c.funcao == "TESTE_ECO") {
      EXPECT_EQ(resposta, c.pacote) << "only the logged copy is cut";
    }
    size_t maior = 0;
    for (const std::string& linha : Linhas()) maior = std::max(maior, linha.size());
    EXPECT_LE(maior, c.maiorLinha);
    const std::string log = Log();
    for (const std::string& nota : c.notas) EXPECT_NE(log.find(nota), std::string::npos) << nota;
  }
  // A name within the limit is written whole.
  LimparLog();
  const std::string nome60(60, 'N');
  TVorzoBusiness().ExecutaFuncao(nome60, "{}", "errado");
  EXPECT_GE(IndiceLinha("Função:" + nome60 + " - Chamada recusada: Token inválido."), 0) << Log();
}

TEST_F(VorzoBusinessBancoTest, ExcecaoEstranhaSaiDepoisDoRetorno) {
  TVorzoBusiness negocio;
  EXPECT_THROW(negocio.ExecutaFuncao("TESTE_ESTRANHO", "{}", kToken), int);
  EXPECT_GE(IndiceLinha("Retorno:"), 0) << Log();
  EXPECT_LT(IndiceLinhaComecandoPor("Função:TESTE_ESTRANHO Classe:"), 0);
  EsperarUmaConexaoEncerrada();
}

TEST_F(VorzoBusinessBancoTest, SegredosMascaradosNoLog) {
  const std::string pacote = R"({"TOKEN":")" + kToken + R"(","FUN_PIN":"pin-7788x","BICO":"01","V":10.50})";
  TVorzoBusiness negocio;
  const std::string resposta = negocio.ExecutaFuncao("TESTE_SEGREDO", pacote, kToken);

  // The terminal gets the answer as the operation made it; only the logged copy is masked.
  EXPECT_EQ(resposta, R"({"RET":0,"OBJ":{"FUN_ID":7,"FUN_DS_SENHA":"s3nh4-da-ana","NOME":"ANA"}})");
  EXPECT_GE(IndiceLinha(R"(Função:TESTE_SEGREDO    -Pacote:{"TOKEN":"***","FUN_PIN":"***","BICO":"01","V":10.50})"), 0)
      << Log();
  EXPECT_GE(IndiceLinha(R"(Retorno:{"RET":0,"OBJ":{"FUN_ID":7,"FUN_DS_SENHA":"***","NOME":"ANA"}})"), 0) << Log();
  const std::string log = Log();
  for (const std::string& segredo : {kToken, std::string("pin-7788x"), std::string("s3nh4-da-ana")}) {
    EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
  }
}

TEST_F(VorzoBusinessBancoTest, WebchamadaEmParalelo) {
  EXPECT_EQ(webchamada("PING", "{}", "errado"), kTokenInvalido);
  EXPECT_EQ(tentativas, 0);

  constexpr int kChamadas = 6;
  std::vector<std::string> respostas(kChamadas);
  std::vector<std::thread> threads;
  for (int i = 0; i < kChamadas; ++i) {
    threads.emplace_back([&respostas, i] { respostas[i] = webchamada("PING", "{}", kToken); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : respostas) EXPECT_EQ(r, R"({"RET":0})");

  std::lock_guard lock(mutexPids);
  ASSERT_EQ(pids.size(), static_cast<size_t>(kChamadas));
  std::vector<int> distintos = pids;
  std::sort(distintos.begin(), distintos.end());
  EXPECT_EQ(std::unique(distintos.begin(), distintos.end()), distintos.end()) << "one connection per call";
  for (int pid : pids) EXPECT_TRUE(ConexaoEncerrada(pid)) << pid;
}

}  // namespace
}  // namespace vorzo
