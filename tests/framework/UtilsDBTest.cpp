// The connection factory (settings file, attempt loop, log lines) and the direct statements.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "support/BancoTeste.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Said once: the phrase twice over told the operator nothing more.
const std::string kFalhaFinal = "Erro ao conectar no banco de dados";

// A temporary station root and executable folder, the log written synchronously there, waits
// recorded instead of slept, and the real connector.
class Ambiente {
 public:
  // Resets the log state, creates the Services folder and points the executable path into it, so
  // every settings-file lookup lands in the temporary folders. The wait hook only records each
  // pause in esperas, so retry loops finish at once instead of sleeping.
  Ambiente() {
    RedefinirEstadoLog();
    fs::create_directories(PastaExecutavel());
    plataforma::DefinirCaminhoExecutavel(PastaExecutavel() / "ZelvanoVorzo");
    DefinirEspera([this](milliseconds ms) { esperas.push_back(ms); });
  }
  // Undoes each hook the tests set (log state, wait, connector, executable path) so the next test
  // starts from the defaults. This body runs before raiz_ and pasta_ are destroyed, while their
  // folders still exist.
  ~Ambiente() {
    RedefinirEstadoLog();
    DefinirEspera({});
    DefinirConectorBanco({});
    plataforma::DefinirCaminhoExecutavel({});
  }
  // The folder the executable is placed in; the constructor names the executable ZelvanoVorzo
  // inside it.
  fs::path PastaExecutavel() const { return pasta_ / "Services"; }
  // The settings file named after the executable, in the Conf folder beside it.
  fs::path IniProprio() const { return PastaExecutavel() / "Conf" / "ZelvanoVorzo.ini"; }
  // The shared settings file under the temporary station root, chosen when the executable's own
  // file is absent.
  fs::path IniPdvService() const { return raiz_.caminho() / "Conf" / "PDVService.ini"; }

  // The log's lines without their time stamps.
  std::vector<std::string> Linhas() const {
    std::vector<std::string> linhas = teste::LinhasDoTexto(teste::LerLog());
    for (std::string& linha : linhas) {
      // Each line starts with a 24-character time stamp; a line of 24 characters or fewer is left
      // whole.
      if (linha.size() > 24) linha.erase(0, 24);
    }
    return linhas;
  }
  std::string Log() const { return teste::LerLog(); }

  // Each pause the code under test asked for, in order, filled by the wait hook instead of a real
  // sleep.
  std::vector<milliseconds> esperas;

 private:
  // Declared before pasta_, so it is built first and destroyed last.
  teste::RaizTemporaria raiz_;
  teste::PastaTemporaria pasta_;
};

// Builds the log line written before attempt n. The '/10' is the attempt ceiling the tests below
// expect, and id must be the same id the connector was handed.
std::string LinhaTentativa(int n, int id, const std::string& origem) {
  return "conexao_banco - Tentativa " + std::to_string(n) + "/10 - Criando nova conexao (id_conexao: " +
         std::to_string(id) + ") - " + origem;
}


// googletest builds a new fixture for each test, so every test gets fresh temporary folders and
// restored hooks.
class UtilsDBTest : public ::testing::Test {
 protected:
  Ambiente amb;
};

// The executable's own file wins whenever it exists. With neither file present, the PDVService
// path is still the answer even though nothing is there.
TEST_F(UtilsDBTest, ArquivoDeConfiguracaoPreferido) {
  struct Caso {
    const char* nome;
    bool proprio, pdvService;
    bool esperaProprio;
  };
  const std::vector<Caso> casos = {
      {"os dois", true, true, true},
      {"so o proprio", true, false, true},
      {"so PDVService", false, true, false},
      {"nenhum", false, false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    // Both files are removed before each case so a file left by the previous case cannot decide
    // this one. The error_code form keeps the removal of an absent file from throwing.
    fs::remove(amb.IniProprio(), ec);
    fs::remove(amb.IniPdvService(), ec);
    if (c.proprio) teste::GravarArquivo(amb.IniProprio(), "[BANCO DE DADOS]\r\nIP=a\r\n");
    if (c.pdvService) teste::GravarArquivo(amb.IniPdvService(), "[BANCO DE DADOS]\r\nIP=b\r\n");
    EXPECT_EQ(ArquivoConfiguracaoBanco(), c.esperaProprio ? amb.IniProprio() : amb.IniPdvService());
  }
}

// A program that names the service's settings file (the reading cycle's host) reads that file
// beside it, not one of its own name; without a name it is the executable's own again.
TEST_F(UtilsDBTest, ArquivoDeConfiguracaoComNomeDefinido) {
  struct Caso {
    const char* nome;
    const char* definido;
    bool servico, proprio;  // Conf/ZelvanoVorzo.ini, Conf/ZelvanoVorzoPista.ini beside it
    const char* esperado;   // nullptr: PDVService.ini
  };
  const std::vector<Caso> casos = {
      {"o do servico", "ZelvanoVorzo", true, true, "ZelvanoVorzo.ini"},
      {"sem o do servico vai ao PDVService", "ZelvanoVorzo", false, true, nullptr},
      {"nome vazio: o proprio de novo", "", true, true, "ZelvanoVorzoPista.ini"},
  };
  // The executable is renamed so its own file name differs from the name the cases define.
  plataforma::DefinirCaminhoExecutavel(amb.PastaExecutavel() / "ZelvanoVorzoPista");
  const fs::path conf = amb.PastaExecutavel() / "Conf";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    fs::remove(conf / "ZelvanoVorzo.ini", ec);
    fs::remove(conf / "ZelvanoVorzoPista.ini", ec);
    if (c.servico) teste::GravarArquivo(conf / "ZelvanoVorzo.ini", "[BANCO DE DADOS]\r\nIP=a\r\n");
    if (c.proprio) teste::GravarArquivo(conf / "ZelvanoVorzoPista.ini", "[BANCO DE DADOS]\r\nIP=b\r\n");
    // PDVService.ini exists in every case, so falling back to it can be told apart from any other
    // result.
    teste::GravarArquivo(amb.IniPdvService(), "[BANCO DE DADOS]\r\nIP=c\r\n");
    // A defined name only looks for that name's file. In the second case ZelvanoVorzoPista.ini
    // exists but is not consulted, and the lookup falls back to PDVService.ini.
    DefinirNomeArquivoConfiguracao(c.definido);
    EXPECT_EQ(ArquivoConfiguracaoBanco(), c.esperado ? conf / c.esperado : amb.IniPdvService());
  }
  // Clears the defined name so later tests get the executable's own file again.
  DefinirNomeArquivoConfiguracao({});
}

TEST_F(UtilsDBTest, ParametrosVemDoArquivoEscolhido) {
  struct Caso {
    const char* nome;
    std::string proprio, pdvService;  // file contents; empty: no file
    TParametrosConexao esperado;
  };
  // Builds expected parameters; 3000 ms is the pause between attempts when the file gives none.
  auto params = [](std::string ip, std::string porta, std::string base, std::string usuario, std::string senha,
                   int esperaMs = 3000) {
    TParametrosConexao p;
    p.esperaTentativas = milliseconds(esperaMs);
    p.servidor = ip;
    p.porta = porta;
    p.base = base;
    p.usuario = usuario;
    p.senha = senha;
    return p;
  };
  // Section and keys match regardless of case and allow spaces around '='. Missing keys keep their
  // defaults. ESPERA_TENTATIVAS_MS is taken only as a whole number from 0 to 60000, so '2,5' and
  // 60001 both leave 3000.
  const std::vector<Caso> casos = {
      {"sem arquivo: padroes", "", "", params("localhost", "5432", "posto", "postgres", "")},
      {"proprio completo",
       "[BANCO DE DADOS]\r\nIP=10.0.0.5\r\nPORTA=5433\r\nNOME_BASE=loja\r\nUSUARIO=caixa\r\nSENHA=x y'z\r\n",
       "[BANCO DE DADOS]\r\nIP=outro\r\n", params("10.0.0.5", "5433", "loja", "caixa", "x y'z")},
      {"PDVService, chaves em minusculas e parcial", "", "[banco de dados]\r\nip = servidor\r\nnome_base=posto2\r\n",
       params("servidor", "5432", "posto2", "postgres", "")},
      {"outra secao nao conta", "[OUTRA]\r\nIP=x\r\n", "", params("localhost", "5432", "posto", "postgres", "")},
      {"espera entre tentativas", "[BANCO DE DADOS]\r\nESPERA_TENTATIVAS_MS=250\r\n", "",
       params("localhost", "5432", "posto", "postgres", "", 250)},
      {"espera invalida ou fora de 0..60000 fica no padrao", "[BANCO DE DADOS]\r\nESPERA_TENTATIVAS_MS=2,5\r\n",
       "", params("localhost", "5432", "posto", "postgres", "")},
      {"espera acima de um minuto", "[BANCO DE DADOS]\r\nESPERA_TENTATIVAS_MS=60001\r\n", "",
       params("localhost", "5432", "posto", "postgres", "")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    fs::remove(amb.IniProprio(), ec);
    fs::remove(amb.IniPdvService(), ec);
    if (!c.proprio.empty()) teste::GravarArquivo(amb.IniProprio(), c.proprio);
    if (!c.pdvService.empty()) teste::GravarArquivo(amb.IniPdvService(), c.pdvService);

    std::vector<TParametrosConexao> vistos;
    // The connector records what it was given and fails with an authentication error. That error
    // ends the loop after one attempt, so exactly one set of parameters is seen per case.
    DefinirConectorBanco([&](const TParametrosConexao& p, int) -> std::unique_ptr<TConexao> {
      vistos.push_back(p);
      throw ErroBanco("FATAL:  password authentication failed for user \"" + p.usuario + "\"");
    });
    EXPECT_THROW(UtilsDB::getConexao("getConexao1"), ErroBanco);
    ASSERT_EQ(vistos.size(), 1u);
    EXPECT_EQ(vistos[0].servidor, c.esperado.servidor);
    EXPECT_EQ(vistos[0].porta, c.esperado.porta);
    EXPECT_EQ(vistos[0].base, c.esperado.base);
    EXPECT_EQ(vistos[0].usuario, c.esperado.usuario);
    EXPECT_EQ(vistos[0].senha, c.esperado.senha);
    EXPECT_EQ(vistos[0].esperaTentativas, c.esperado.esperaTentativas);
    // Whatever the file holds, the connection timeout must be positive.
    EXPECT_GT(vistos[0].timeoutSegundos, 0);
  }
}

TEST_F(UtilsDBTest, FalhaDefinitivaTemUmaTentativaEAsLinhasDoLog) {
  int idVisto = -1;
  const std::string erro = "FATAL:  password authentication failed for user \"postgres\"";
  // An authentication failure is not retried: one attempt, no pause, and the caller sees only the
  // fixed final message, not the server's text.
  DefinirConectorBanco([&](const TParametrosConexao&, int id) -> std::unique_ptr<TConexao> {
    idVisto = id;
    throw ErroBanco(erro);
  });
  try {
    UtilsDB::getConexao("getConexao1");
    FAIL() << "connected";
  } catch (const Erro& e) {
    EXPECT_EQ(std::string(e.what()), kFalhaFinal);
  }
  EXPECT_TRUE(amb.esperas.empty());
  ASSERT_GE(idVisto, 0);
  // The id handed to the connector must fall within 0..999998, and the expected attempt line below
  // embeds that same id.
  ASSERT_LE(idVisto, 999998);
  // Four lines in order: the attempt, its failure, the summary with the attempt count and last
  // error, then the final message.
  const std::vector<std::string> esperado = {
      LinhaTentativa(1, idVisto, "getConexao1"),
      "Tentativa 1 falhou ao conectar: " + erro,
      "Falha ao conectar apos 1 tentativas. Ultimo erro: " + erro,
      "Erro ao conectar no banco de dados",
  };
  EXPECT_EQ(amb.Linhas(), esperado);
}

// Only errors meaning the server is not yet or no longer answering use all 10 attempts: starting,
// shutting down, recovering, refused, timed out, missing socket, or connection dropped, with the
// Portuguese server texts counted too. Anything else stops after one, including a database that is
// not currently accepting connections and 'timeout expired'.
TEST_F(UtilsDBTest, SoEsperaENovaTentativaQuandoOServidorAindaNaoAtende) {
  struct Caso {
    std::string mensagem;
    size_t tentativas;
  };
  const std::vector<Caso> casos = {
      {"FATAL:  the database system is starting up", 10},
      {"connection to server at \"127.0.0.1\", port 5432 failed: Connection refused", 10},
      {"could not connect to server: Connection timed out", 10},
      {"connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed: No such file or directory", 10},
      // A server on its way to a restart, or gone while the attempt was under way.
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  the database system is shutting down", 10},
      {"connection to server at \"127.0.0.1\", port 5432 failed: server closed the connection unexpectedly "
       "This probably means the server terminated abnormally before or while processing the request.",
       10},
      {"FATAL:  the database system is not yet accepting connections", 10},
      {"FATAL:  the database system is in recovery mode", 10},
      {"FATAL:  o sistema de banco de dados está desligando", 10},
      {"FATAL:  o sistema de banco de dados está iniciando", 10},
      {"FATAL:  database \"posto\" is not currently accepting connections", 1},
      {"FATAL:  password authentication failed for user \"postgres\"", 1},
      {"FATAL:  database \"posto\" does not exist", 1},
      {"timeout expired", 1},
      {"could not translate host name \"x\" to address", 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensagem);
    amb.esperas.clear();
    std::vector<int> ids;
    DefinirConectorBanco([&](const TParametrosConexao&, int id) -> std::unique_ptr<TConexao> {
      ids.push_back(id);
      throw ErroBanco(c.mensagem);
    });
    bool conectado = true;
    // This overload reports failure through conectado and a null result instead of throwing.
    // conectado starts true to show that it really is set to false.
    EXPECT_EQ(UtilsDB::getConexao(conectado, TParametrosConexao{}, "teste"), nullptr);
    EXPECT_FALSE(conectado);
    EXPECT_EQ(ids.size(), c.tentativas);
    // Pauses fall only between attempts: 10 attempts give 9 pauses of the default 3000 ms, and one
    // attempt gives none.
    EXPECT_EQ(amb.esperas, std::vector<milliseconds>(c.tentativas - 1, milliseconds(3000)));
  }
  // The pause the settings give.
  amb.esperas.clear();
  DefinirConectorBanco([&](const TParametrosConexao&, int) -> std::unique_ptr<TConexao> {
    throw ErroBanco("FATAL:  the database system is starting up");
  });
  TParametrosConexao curta;
  // A 250 ms setting gives nine pauses of 250 ms over the ten attempts.
  curta.esperaTentativas = milliseconds(250);
  bool conectado = true;
  EXPECT_EQ(UtilsDB::getConexao(conectado, curta, "teste"), nullptr);
  EXPECT_EQ(amb.esperas, std::vector<milliseconds>(9, milliseconds(250)));
  const std::string log = amb.Log();
  EXPECT_NE(log.find("Falha ao conectar apos 10 tentativas. Ultimo erro: FATAL:  the database system is starting up"),
            std::string::npos);
  // The tenth failure is still logged, ahead of the summary line.
  EXPECT_NE(log.find("Tentativa 10 falhou ao conectar: "), std::string::npos);
}

// A step with a time of its own: the attempts go on while the next pause still ends within it.
TEST_F(UtilsDBTest, LimiteEncerraAsTentativasAntesDaPausaQueOPassaria) {
  // A fixed clock reading, so every deadline below is an exact offset from it.
  const auto inicio = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  auto agora = inicio;
  DefinirRelogio([&] { return agora; });
  // Each recorded pause also advances the fake clock, so the code under test sees time pass only
  // through its own pauses.
  DefinirEspera([&](milliseconds ms) {
    amb.esperas.push_back(ms);
    agora += ms;
  });
  struct Caso {
    milliseconds prazo;
    size_t tentativas;
  };
  // With 3000 ms pauses and a 7000 ms deadline: attempt 1 at 0, pause to 3000, attempt 2, pause to
  // 6000, attempt 3; a pause to 9000 would pass 7000, so 3 attempts. At 5999 the second pause
  // would end at 6000, giving 2. At 0 no pause fits, giving 1. At 60000 the deadline never binds,
  // so the ceiling gives 10.
  for (const Caso& c : {Caso{milliseconds(7000), 3}, Caso{milliseconds(5999), 2}, Caso{milliseconds(0), 1},
                        Caso{milliseconds(60000), 10}}) {
    SCOPED_TRACE(c.prazo.count());
    agora = inicio;
    amb.esperas.clear();
    int tentativas = 0;
    DefinirConectorBanco([&](const TParametrosConexao&, int) -> std::unique_ptr<TConexao> {
      ++tentativas;
      throw ErroBanco("FATAL:  the database system is shutting down");
    });
    // The deadline is an absolute time, and reaching it still ends in ErroBanco, just as running
    // out of attempts does.
    EXPECT_THROW(UtilsDB::getConexao("getConexao1", inicio + c.prazo), ErroBanco);
    EXPECT_EQ(static_cast<size_t>(tentativas), c.tentativas);
    EXPECT_EQ(amb.esperas, std::vector<milliseconds>(c.tentativas - 1, milliseconds(3000)));
  }
  // Restores the real clock for later tests.
  DefinirRelogio({});
}

// A stop while the server is still refusing: no attempt after it, the pause under way given up,
// and the caller told it was the stop (nothing to record as the database's failure).
TEST_F(UtilsDBTest, ParadaEncerraAsTentativasEAPausaEmCurso) {
  struct Caso {
    const char* nome;
    int pedidaNaPausa;  // the pause (1 on) during which the stop comes; 0: before the first attempt
    int tentativas;
  };
  const std::vector<Caso> casos = {
      {"antes da primeira", 0, 0},
      {"na primeira pausa", 1, 1},
      {"na terceira pausa", 3, 3},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::LerLog();
    std::error_code ec;
    // Removing the log file makes each case's lines its own.
    fs::remove(CaminhoArquivoLog(), ec);
    TParada parada;
    // A stop asked before the call prevents even the first attempt.
    if (c.pedidaNaPausa == 0) parada.Pedir();
    int pausas = 0;
    // The recorded pause returns at once, but a stop asked during pause k leaves exactly k
    // attempts, so no attempt follows the pause in which the stop came.
    DefinirEspera([&](milliseconds) {
      if (++pausas == c.pedidaNaPausa) parada.Pedir();
    });
    int tentativas = 0;
    DefinirConectorBanco([&](const TParametrosConexao&, int) -> std::unique_ptr<TConexao> {
      ++tentativas;
      throw ErroBanco("connection to server at \"127.0.0.1\", port 5432 failed: Connection refused");
    });
    try {
      UtilsDB::getConexao("getConexao1", parada);
      FAIL() << "connected";
    } catch (const ErroParadaPedida& e) {
      EXPECT_EQ(std::string(e.what()), "Tentativas encerradas: parada pedida");
    } catch (const std::exception& e) {
      FAIL() << "not the stop: " << e.what();
    }
    EXPECT_EQ(tentativas, c.tentativas);
    EXPECT_EQ(pausas, c.pedidaNaPausa);
    const std::vector<std::string> linhas = amb.Linhas();
    ASSERT_FALSE(linhas.empty());
    // The stop is logged exactly once and the final database-failure phrase not at all. When
    // attempts were made, the last line is still the summary with their count.
    EXPECT_EQ(teste::Vezes(amb.Log(), "Tentativas encerradas: parada pedida"), 1u) << amb.Log();
    EXPECT_EQ(amb.Log().find(kFalhaFinal), std::string::npos) << amb.Log();
    if (c.tentativas > 0) {
      EXPECT_EQ(linhas.back().rfind("Falha ao conectar apos " + std::to_string(c.tentativas) + " tentativas.", 0), 0u)
          << amb.Log();
    }
  }
}

// The real pause: a stop from another thread ends it long before its end.
TEST_F(UtilsDBTest, ParadaEncerraAPausaReal) {
  // Removes the recorder so Esperar really waits.
  DefinirEspera({});
  TParada parada;
  std::atomic<bool> esperando{false};
  auto espera = std::async(std::launch::async, [&] {
    esperando = true;
    return Esperar(std::chrono::minutes(10), parada);
  });
  // Waits for the thread to start before checking that the pause is still running 50 ms later.
  ASSERT_TRUE(teste::Aguardar([&] { return esperando.load(); }, std::chrono::seconds(30)));
  EXPECT_EQ(espera.wait_for(milliseconds(50)), std::future_status::timeout);
  parada.Pedir();
  // A 10-minute pause must end within 60 s of Pedir, and Esperar returns true when a stop ended
  // it.
  ASSERT_EQ(espera.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the pause ran on after the stop";
  EXPECT_TRUE(espera.get());
  // Once asked, later pauses do not wait at all; a pause with no stop runs to its end.
  EXPECT_TRUE(Esperar(std::chrono::minutes(10), parada));
  TParada outra;
  // A pause that runs its full length with no stop returns false.
  EXPECT_FALSE(Esperar(milliseconds(1), outra));
}

TEST_F(UtilsDBTest, ServidorQueRecusaDaDezTentativasEFalha) {
  // Connections to this port are refused, an error that is retried, so all ten attempts run
  // against a real socket.
  teste::PortaFechada porta;
  TParametrosConexao p;
  p.servidor = "127.0.0.1";
  p.porta = porta.Porta();
  teste::GravarIniBanco(amb.IniProprio(), p);
  try {
    // false asks for the failure as an exception, with no window.
    UtilsDB::getConexao(false, "getConexao1");
    FAIL() << "connected";
  } catch (const Erro& e) {
    EXPECT_EQ(std::string(e.what()), kFalhaFinal);
  }
  // Nine pauses are recorded and none slept, so the test stays fast.
  EXPECT_EQ(amb.esperas, std::vector<milliseconds>(9, milliseconds(3000)));
  const std::vector<std::string> linhas = amb.Linhas();
  // Ten attempt/failure pairs, then the summary and the final message: 22 lines.
  ASSERT_EQ(linhas.size(), 10u * 2 + 2);
  const std::regex tentativa(R"(conexao_banco - Tentativa (\d+)/10 - Criando nova conexao \(id_conexao: \d+\) - getConexao1)");
  for (int i = 0; i < 10; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(linhas[2 * i], m, tentativa)) << linhas[2 * i];
    EXPECT_EQ(m[1], std::to_string(i + 1));
    EXPECT_EQ(linhas[2 * i + 1].rfind("Tentativa " + std::to_string(i + 1) + " falhou ao conectar: ", 0), 0u)
        << linhas[2 * i + 1];
    EXPECT_NE(linhas[2 * i + 1].find("Connection refused"), std::string::npos) << linhas[2 * i + 1];
  }
  EXPECT_EQ(linhas[20].rfind("Falha ao conectar apos 10 tentativas. Ultimo erro: ", 0), 0u) << linhas[20];
  // The summary quotes the server's own last error, which names the port.
  EXPECT_NE(linhas[20].find("port " + porta.Porta()), std::string::npos) << linhas[20];
  EXPECT_EQ(linhas[21], "Erro ao conectar no banco de dados");
}

TEST_F(UtilsDBTest, ComJanelaAFalhaDevolveNuloSemExcecao) {
  DefinirConectorBanco([](const TParametrosConexao&, int) -> std::unique_ptr<TConexao> {
    throw ErroBanco("FATAL:  database \"posto\" does not exist");
  });
  std::unique_ptr<TConexao> conexao;
  // With the window flag set, the failure comes back as null and the final message is still
  // logged.
  EXPECT_NO_THROW(conexao = UtilsDB::getConexao(true, "getConexao2"));
  EXPECT_EQ(conexao, nullptr);
  EXPECT_EQ(amb.Linhas().back(), "Erro ao conectar no banco de dados");

  // A windowed mode's window is shown on the settings file, after the failure is logged.
  std::vector<fs::path> janelas;
  std::string ultimaLinha;
  // The hook records the file it is shown and the log's last line at that moment, which proves the
  // failure was logged before the window appeared.
  DefinirJanelaConexaoBanco([&](const fs::path& arquivo) {
    janelas.push_back(arquivo);
    ultimaLinha = amb.Linhas().back();
  });
  EXPECT_EQ(UtilsDB::getConexao(true, "getConexao2"), nullptr);
  ASSERT_EQ(janelas.size(), 1u);
  EXPECT_EQ(janelas[0], ArquivoConfiguracaoBanco());
  EXPECT_EQ(ultimaLinha, "Erro ao conectar no banco de dados");
  // Not where the caller wants the failure raised.
  EXPECT_THROW(UtilsDB::getConexao(false, "getConexao1"), Erro);
  EXPECT_EQ(janelas.size(), 1u);
}

TEST_F(UtilsDBTest, BaseInexistenteDaUmaTentativa) {
  VORZO_EXIGIR_BANCO();
  // Uses the test server's parameters with only the base name changed. The failure is then a base
  // that does not exist, which is not retried.
  TParametrosConexao p = *teste::ParametrosBancoDeTeste();
  p.base = "nao_existe_esta_base";
  teste::GravarIniBanco(amb.IniProprio(), p);
  try {
    UtilsDB::getConexao("getConexao1");
    FAIL() << "connected";
  } catch (const Erro& e) {
    EXPECT_EQ(std::string(e.what()), kFalhaFinal);
  }
  EXPECT_TRUE(amb.esperas.empty());
  const std::vector<std::string> linhas = amb.Linhas();
  // One attempt gives four lines, with the summary third.
  ASSERT_EQ(linhas.size(), 4u);
  EXPECT_EQ(linhas[2].rfind("Falha ao conectar apos 1 tentativas. Ultimo erro: ", 0), 0u) << linhas[2];
  EXPECT_NE(linhas[2].find("database \"nao_existe_esta_base\" does not exist"), std::string::npos) << linhas[2];
}

TEST_F(UtilsDBTest, ConectaPeloArquivoSemGravarASenha) {
  VORZO_EXIGIR_BANCO();
  TParametrosConexao p = *teste::ParametrosBancoDeTeste();
  p.senha = "segredo-Xq7-nao-logar";  // the throwaway server trusts loopback, so any password does
  teste::GravarIniBanco(amb.IniProprio(), p);
  auto conexao = UtilsDB::getConexao("getConexao1");
  ASSERT_NE(conexao, nullptr);
  EXPECT_EQ(conexao->Executar("SELECT current_database()").Texto(0, 0), p.base);
  // The connection identifies itself to the server as ZelvanoVorzo.
  EXPECT_EQ(conexao->Executar("SHOW application_name").Texto(0, 0), "ZelvanoVorzo");
  // The password stays in the connection's parameters but never reaches the log.
  EXPECT_EQ(conexao->Parametros().senha, p.senha);
  const std::vector<std::string> esperado = {
      LinhaTentativa(1, conexao->Id(), "getConexao1"),
      "Conexao bem-sucedida na tentativa 1",
  };
  EXPECT_EQ(amb.Linhas(), esperado);
  EXPECT_EQ(amb.Log().find("segredo"), std::string::npos);
  EXPECT_TRUE(amb.esperas.empty());
}

TEST_F(UtilsDBTest, ServidorIniciandoDuasVezesConectaNaTerceira) {
  VORZO_EXIGIR_BANCO();
  int chamadas = 0;
  std::vector<int> ids;
  DefinirConectorBanco([&](const TParametrosConexao& p, int id) -> std::unique_ptr<TConexao> {
    ids.push_back(id);
    // Two failures with the starting-up message (plus an error code) are retried. The third call
    // makes a real connection with the id it was handed.
    if (++chamadas <= 2) throw ErroBanco("FATAL:  the database system is starting up", "57P03");
    return TConexao::Conectar(p, id);
  });
  bool conectado = false;
  auto conexao = UtilsDB::getConexao(conectado, *teste::ParametrosBancoDeTeste(), "getConexao1");
  ASSERT_NE(conexao, nullptr);
  EXPECT_TRUE(conectado);
  ASSERT_EQ(ids.size(), 3u);
  // The returned connection carries the id of the attempt that succeeded.
  EXPECT_EQ(conexao->Id(), ids[2]);
  EXPECT_EQ(amb.esperas, (std::vector<milliseconds>{milliseconds(3000), milliseconds(3000)}));
  const std::vector<std::string> esperado = {
      LinhaTentativa(1, ids[0], "getConexao1"),
      "Tentativa 1 falhou ao conectar: FATAL:  the database system is starting up",
      LinhaTentativa(2, ids[1], "getConexao1"),
      "Tentativa 2 falhou ao conectar: FATAL:  the database system is starting up",
      LinhaTentativa(3, ids[2], "getConexao1"),
      "Conexao bem-sucedida na tentativa 3",
  };
  EXPECT_EQ(amb.Linhas(), esperado);
}

// ---- Statements over an open connection ----

class UtilsDBBancoTest : public teste::TesteComBanco {
 protected:
  Ambiente amb;
};

TEST_F(UtilsDBBancoTest, ExecutarSqlDiretoDevolveAsLinhasAfetadas) {
  const std::string sql = "CREATE TABLE d (id int); INSERT INTO d SELECT generate_series(1, 5); DELETE FROM d WHERE id > 2";
  // The count is the rows affected by the last statement. The DELETE removes ids 3, 4 and 5,
  // giving 3, and the UPDATE then touches the 2 rows left. Only the call with the flag true logs
  // its SQL.
  EXPECT_EQ(UtilsDB::ExecutarSqlDireto(sql, Banco(), true), 3);
  EXPECT_EQ(UtilsDB::ExecutarSqlDireto("UPDATE d SET id = id + 10", Banco(), false), 2);
  EXPECT_EQ(amb.Linhas(), std::vector<std::string>{sql});
  // A failing statement throws ErroBanco instead of returning a count.
  EXPECT_THROW(UtilsDB::ExecutarSqlDireto("INSERT INTO nao_existe VALUES (1)", Banco(), false), ErroBanco);
}

TEST_F(UtilsDBBancoTest, ExecutarSqlConteudoCampo) {
  struct Caso {
    std::string sql;
    int valor;
    std::string erro;  // the message after "SqlErro1 <sql> - "; empty: no error line
  };
  // The first field comes back as an int: null gives 0, numeric text is parsed, 7.6 float8 gives 8
  // and 2.5 numeric gives 2. No row, a SQL error, non-numeric text or a value beyond 32 bits gives
  // 0 and an error line instead of an exception.
  const std::vector<Caso> casos = {
      {"select 42", 42, ""},
      {"select count(*) from generate_series(1, 3)", 3, ""},
      {"select -7::int2", -7, ""},
      {"select null::int4", 0, ""},
      {"select '12'::text", 12, ""},
      {"select 7.6::float8", 8, ""},
      {"select 2.5::numeric", 2, ""},
      {"select 1 where false", 0, "A consulta nao retornou registros."},
      {"selec x", 0, "syntax error at or near \"selec\""},
      {"select 'abc'::text", 0, "'abc' nao e um valor inteiro valido."},
      {"select 9999999999::int8", 0, "'9999999999' nao cabe num inteiro de 32 bits."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.sql);
    // The log is emptied so each case is checked against its own lines only.
    vorzo::teste::ApagarLog();
    EXPECT_EQ(UtilsDB::ExecutarSqlConteudoCampo(c.sql, Banco(), true), c.valor);
    std::vector<std::string> esperado = {c.sql};
    // The flag logs the SQL first; an error adds a line naming the SQL and the reason.
    if (!c.erro.empty()) esperado.push_back("ERRO->SqlErro1 " + c.sql + " - " + c.erro);
    EXPECT_EQ(amb.Linhas(), esperado);
  }
  // Without the flag only the error is logged.
  vorzo::teste::ApagarLog();
  EXPECT_EQ(UtilsDB::ExecutarSqlConteudoCampo("select 1 where false", Banco(), false), 0);
  EXPECT_EQ(amb.Linhas(),
            std::vector<std::string>{"ERRO->SqlErro1 select 1 where false - A consulta nao retornou registros."});
}

TEST_F(UtilsDBBancoTest, TransacaoPelosAtalhos) {
  UtilsDB::ExecutarSqlDireto("CREATE TABLE t (id int)", Banco(), false);
  // A second connection shows what other sessions see: the insert stays invisible until commit,
  // and rolled-back rows never appear.
  auto outra = NovaConexao();
  UtilsDB::beginTransacao(Banco());
  UtilsDB::ExecutarSqlDireto("INSERT INTO t VALUES (1)", Banco(), false);
  EXPECT_EQ(UtilsDB::ExecutarSqlConteudoCampo("select count(*) from t", *outra, false), 0);
  UtilsDB::commit(Banco());
  EXPECT_EQ(UtilsDB::ExecutarSqlConteudoCampo("select count(*) from t", *outra, false), 1);
  UtilsDB::beginTransacao(Banco());
  UtilsDB::ExecutarSqlDireto("INSERT INTO t VALUES (2)", Banco(), false);
  UtilsDB::RollBack(Banco());
  EXPECT_EQ(UtilsDB::ExecutarSqlConteudoCampo("select count(*) from t", *outra, false), 1);
}

TEST_F(UtilsDBBancoTest, RemoveConexaoSoRegistra) {
  UtilsDB::RemoveConexao(Banco());
  // Only the log line is written, with a trailing space after the id, and the connection still
  // answers a query afterwards.
  EXPECT_EQ(amb.Linhas(), std::vector<std::string>{"ERRO->conexao_banco - Remove conexao - (id_conexao: " +
                                                   std::to_string(Banco().Id()) + ") "});
  EXPECT_EQ(Banco().Executar("SELECT 1").Texto(0, 0), "1");
}

}  // namespace
}  // namespace vorzo
