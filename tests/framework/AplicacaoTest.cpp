#include "framework/Aplicacao.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Maquina.hpp"
#include "platform/Processos.hpp"
#include "platform/Servicos.hpp"
#include "platform/Versao.hpp"
#include "support/Suporte.hpp"

extern char** environ;

namespace vorzo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plataforma::AdaptadorRede;
using plataforma::ProcessoEmExecucao;
using plataforma::ServicoEmExecucao;

using teste::Contem;

class MaquinaFalsa : public plataforma::IMaquina {
 public:
  std::string id;
  std::vector<AdaptadorRede> adaptadores;
  bool falhaAdaptadores = false;
  bool depurador = false;
  std::string IdentificadorMaquina() override { return id; }
  std::string NomeComputador() override { return "estacao"; }
  std::vector<AdaptadorRede> Adaptadores() override {
    if (falhaAdaptadores) throw Erro("getifaddrs falhou");
    return adaptadores;
  }
  bool ConectadoInternet() override { return false; }
  bool DepuradorPresente() override { return depurador; }
};

class CanalFalso : public ICanalMensagens {
 public:
  struct Mostrada {
    TipoMensagem tipo;
    std::string titulo, texto;
  };
  std::vector<Mostrada> mostradas;
  std::vector<std::string> perguntas;  // title | text | default
  bool resposta = false;
  std::string digitado = "digitado";
  void Mostrar(TipoMensagem tipo, const std::string& titulo, const std::string& texto) override {
    mostradas.push_back({tipo, titulo, texto});
  }
  bool Confirmar(const std::string& titulo, const std::string& texto, bool simComoPadrao) override {
    perguntas.push_back(titulo + "|" + texto + "|" + (simComoPadrao ? "sim" : "nao"));
    return resposta;
  }
  std::string Digitar(const std::string& titulo, const std::string& subTitulo, const std::string& conteudo) override {
    perguntas.push_back(titulo + "|" + subTitulo + "|" + conteudo);
    return digitado;
  }
};

// Every test runs beside a temporary executable folder and station root, with fresh process state.
class AplicacaoTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    AplicacaoGlobal.reset();
    fs::create_directories(pastaExecutavel());
    plataforma::DefinirCaminhoExecutavel(pastaExecutavel() / "ZelvanoVorzo");
    maquina = std::make_shared<MaquinaFalsa>();
    DefinirMaquina(maquina);
    DefinirLinhaComando({(pastaExecutavel() / "ZelvanoVorzo").string()});
  }
  void TearDown() override {
    RedefinirEstadoLog();
    AplicacaoGlobal.reset();
    DefinirMaquina({});
    DefinirTabelaProcessos({});
    DefinirEncerradorProcessos({});
    DefinirRegistroServicos({});
    DefinirCanalMensagens({});
    DefinirLeitorVersao({});
    DefinirMachineGuid("");
    DefinirConsultaIpExterno({});
    DefinirPaginaIpExterno("");
    plataforma::DefinirCaminhoExecutavel({});
  }
  fs::path pastaExecutavel() const { return pasta / "Services"; }
  std::string Log() const { return teste::LerLog(); }

  teste::RaizTemporaria raiz;
  teste::PastaTemporaria pasta;
  std::shared_ptr<MaquinaFalsa> maquina;
};

// ---- Command line ----

using AplicacaoLinhaComando = AplicacaoTeste;

TEST_F(AplicacaoLinhaComando, ExisteParametroCompara_ArgumentoInteiroESensivelACaixa) {
  const std::vector<std::string> linha = {"/opt/mirtelo/Services/ZelvanoVorzo", "DEBUG", "a b", "/SERVICO"};
  DefinirLinhaComando(linha);
  struct Caso {
    const char* texto;
    bool esperado;
  } casos[] = {
      {"DEBUG", true},
      {"debug", false},
      {"DEBU", false},
      {"a b", true},
      {"a", false},
      {"/opt/mirtelo/Services/ZelvanoVorzo", true},  // argument 0 counts
      {"ZelvanoVorzo", false},
      {"/SERVICO", true},
      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(ExisteParametro(c.texto), c.esperado) << c.texto;

  const char* argv[] = {"/x/ZelvanoVorzo", "MOCADO"};
  DefinirLinhaComando(2, argv);
  EXPECT_TRUE(ExisteParametro("MOCADO"));
  EXPECT_FALSE(ExisteParametro("DEBUG"));
}

TEST_F(AplicacaoLinhaComando, ModoDebugEModoMocado) {
  struct Caso {
    std::vector<std::string> argv;
    bool depurador;
    bool apenasDepurador;
    bool debug;
    bool mocado;
  } casos[] = {
      {{"Z"}, false, false, false, false},
      {{"Z", "DEBUG"}, false, false, true, false},
      {{"Z", "MOCADO"}, false, false, false, false},  // MOCADO alone is not enough
      {{"Z", "DEBUG", "MOCADO"}, false, false, true, true},
      {{"Z", "MOCADO", "DEBUG"}, false, false, true, true},
      {{"Z", "debug", "mocado"}, false, false, false, false},
      {{"Z", "DEBUG", "MOCADO"}, false, true, false, false},  // only the debugger counts
      {{"Z", "MOCADO"}, true, true, true, true},
      {{"Z"}, true, false, true, false},
  };
  for (const auto& c : casos) {
    DefinirLinhaComando(c.argv);
    maquina->depurador = c.depurador;
    std::string rotulo = testing::PrintToString(c.argv) + (c.depurador ? " +depurador" : "") +
                         (c.apenasDepurador ? " apenasDepurador" : "");
    EXPECT_EQ(ModoDebug(c.apenasDepurador), c.debug) << rotulo;
    EXPECT_EQ(ModoMocado(c.apenasDepurador), c.mocado) << rotulo;
  }
}

// ---- Restart ----

const plataforma::IdentidadeArquivo kArquivoServico{2049, 777};

// A process of this installation's service unless a field is changed.
ProcessoEmExecucao Processo(int pid, std::string nome, std::vector<std::string> argumentos = {"/SERVICO"}) {
  argumentos.insert(argumentos.begin(), "/opt/mirtelo/Services/" + nome);
  ProcessoEmExecucao p(pid, std::move(nome));
  p.executavel = kArquivoServico;
  p.usuario = 1000u;
  p.argumentos = std::move(argumentos);
  return p;
}

class TabelaFalsa : public plataforma::ITabelaProcessos {
 public:
  std::vector<ProcessoEmExecucao> lista;
  int proprio = 0;
  bool falha = false;
  std::optional<plataforma::IdentidadeArquivo> executavelProprio = kArquivoServico;
  std::vector<ProcessoEmExecucao> Listar() override {
    if (falha) throw Erro("sem /proc");
    return lista;
  }
  int PidProprio() override { return proprio; }
  ProcessoEmExecucao Proprio() override {
    ProcessoEmExecucao p = Processo(proprio, "ZelvanoVorzo");
    p.executavel = executavelProprio;
    return p;
  }
};

class EncerradorFalso : public plataforma::IEncerradorProcessos {
 public:
  std::set<int> recusar, lancar;
  std::vector<int> tentados;
  std::vector<int> saidas;
  std::vector<bool> logGravadoNaSaida;
  bool Encerrar(int pid) override {
    tentados.push_back(pid);
    if (lancar.count(pid)) throw std::runtime_error("sem permissão");
    return !recusar.count(pid);
  }
  void EncerrarProprio(int codigo) override {
    saidas.push_back(codigo);
    logGravadoNaSaida.push_back(Contem(teste::LerLog(), "Reinicia Processo!"));
  }
};

using AplicacaoReiniciaProcesso = AplicacaoTeste;

TEST_F(AplicacaoReiniciaProcesso, PercorreEmOrdemAteOProprio) {
  const std::vector<ProcessoEmExecucao> lista = {
      Processo(3, "ZelvanoVorzo"),  Processo(5, "bash"),          Processo(8, "zelvanovorzo"),
      Processo(10, "ZelvanoVorzo"), Processo(12, "ZelvanoVorzo"), Processo(15, "ZelvanoVorzo"),
      Processo(20, "ZelvanoVorzo.exe"),
  };
  struct Caso {
    const char* descricao;
    std::string argv0;
    std::string nome;
    int proprio;
    std::set<int> recusar, lancar;
    bool listaFalha;
    std::vector<int> esperados;
  } casos[] = {
      {"para no proprio; os seguintes ficam", "/opt/mirtelo/Services/ZelvanoVorzo", "", 12, {}, {}, false, {3, 10}},
      {"proprio fora da lista: todos, e termina assim mesmo", "/opt/mirtelo/Services/ZelvanoVorzo", "", 99, {}, {},
       false, {3, 10, 12, 15}},
      {"falhas num processo nao param o percurso", "/opt/mirtelo/Services/ZelvanoVorzo", "", 15, {3}, {10}, false,
       {3, 10, 12}},
      {"lista ilegivel: so termina", "/opt/mirtelo/Services/ZelvanoVorzo", "", 12, {}, {}, true, {}},
      {"nome dado: so a parte do arquivo", "/opt/mirtelo/Services/ZelvanoVorzo",
       "C:\\Mirtelo\\Services\\ZelvanoVorzo.exe", 12, {}, {}, false, {20}},
      {"nome em branco: argumento zero", "/outra/pasta/ZelvanoVorzo.exe", "  ", 99, {}, {}, false, {20}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    RedefinirEstadoLog();
    // The queued writer holds the lines until someone flushes it.
    ParametrosLog parametros;
    parametros.intervaloFila = std::chrono::hours(1);
    DefinirParametrosLog(parametros);
    DefinirLogRapido(true);
    IniciarLogger();
    std::this_thread::sleep_for(100ms);  // past the writer's first pass

    auto tabela = std::make_shared<TabelaFalsa>();
    tabela->lista = lista;
    tabela->proprio = c.proprio;
    tabela->falha = c.listaFalha;
    auto encerrador = std::make_shared<EncerradorFalso>();
    encerrador->recusar = c.recusar;
    encerrador->lancar = c.lancar;
    DefinirTabelaProcessos(tabela);
    DefinirEncerradorProcessos(encerrador);
    DefinirLinhaComando({c.argv0, "/SERVICO"});

    ReiniciaProcesso(c.nome);

    EXPECT_EQ(encerrador->tentados, c.esperados);
    EXPECT_EQ(encerrador->saidas, std::vector<int>{0});
    EXPECT_EQ(encerrador->logGravadoNaSaida, std::vector<bool>{true}) << "log written before the end";
  }
}

// Of the processes of the same name only this installation's service is ended; anything that
// cannot be shown to be one is left running.
TEST_F(AplicacaoReiniciaProcesso, SoOServicoDaMesmaInstalacao) {
  auto outroArquivo = Processo(0, "ZelvanoVorzo");
  outroArquivo.executavel = plataforma::IdentidadeArquivo{2049, 778};
  auto outroDispositivo = Processo(0, "ZelvanoVorzo");
  outroDispositivo.executavel = plataforma::IdentidadeArquivo{2050, 777};
  auto outroUsuario = Processo(0, "ZelvanoVorzo");
  outroUsuario.usuario = 0u;
  auto semArquivo = Processo(0, "ZelvanoVorzo");
  semArquivo.executavel.reset();
  auto semUsuario = Processo(0, "ZelvanoVorzo");
  semUsuario.usuario.reset();
  auto semLinha = Processo(0, "ZelvanoVorzo");
  semLinha.argumentos.reset();
  auto depuradoMocado = Processo(0, "ZelvanoVorzo", {"MOCADO"});
  depuradoMocado.depurado = true;
  struct Caso {
    const char* descricao;
    ProcessoEmExecucao processo;
    bool encerrado;
  } casos[] = {
      {"servico da mesma instalacao", Processo(0, "ZelvanoVorzo"), true},
      {"servico sem argumentos", Processo(0, "ZelvanoVorzo", {}), true},
      {"servico com --porta e LOGANTIGO", Processo(0, "ZelvanoVorzo", {"--porta=7081", "LOGANTIGO"}), true},
      {"servico depurado sem MOCADO", [] {
         auto p = Processo(0, "ZelvanoVorzo");
         p.depurado = true;
         return p;
       }(), true},
      {"copia em outra pasta", outroArquivo, false},
      {"mesmo inode em outro dispositivo", outroDispositivo, false},
      {"outro usuario", outroUsuario, false},
      {"executavel ilegivel", semArquivo, false},
      {"usuario ilegivel", semUsuario, false},
      {"linha de comando ilegivel", semLinha, false},
      {"configurador", Processo(0, "ZelvanoVorzo", {"CONFIG"}), false},
      {"replay DEBUG", Processo(0, "ZelvanoVorzo", {"DEBUG"}), false},
      {"replay DEBUG MOCADO fora do lugar", Processo(0, "ZelvanoVorzo", {"X", "DEBUG", "MOCADO"}), false},
      {"replay MOCADO com depurador", depuradoMocado, false},
      {"instalador em minusculas", Processo(0, "ZelvanoVorzo", {"/install"}), false},
      {"desinstalador depois de outro argumento", Processo(0, "ZelvanoVorzo", {"LOGANTIGO", "/UnInstall"}), false},
      {"config em minusculas e servico", Processo(0, "ZelvanoVorzo", {"config"}), true},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    auto tabela = std::make_shared<TabelaFalsa>();
    c.processo.pid = 7;
    tabela->lista = {c.processo, Processo(9, "ZelvanoVorzo")};
    tabela->proprio = 9;
    auto encerrador = std::make_shared<EncerradorFalso>();
    DefinirTabelaProcessos(tabela);
    DefinirEncerradorProcessos(encerrador);
    DefinirLinhaComando({"/opt/mirtelo/Services/ZelvanoVorzo"});

    ReiniciaProcesso("");

    EXPECT_EQ(encerrador->tentados, c.encerrado ? std::vector<int>{7} : std::vector<int>{});
    EXPECT_EQ(encerrador->saidas, std::vector<int>{0});
  }

  // Without its own file this process cannot tell the others apart: it ends only itself.
  auto tabela = std::make_shared<TabelaFalsa>();
  tabela->lista = {Processo(7, "ZelvanoVorzo"), Processo(9, "ZelvanoVorzo")};
  tabela->proprio = 9;
  tabela->executavelProprio.reset();
  auto encerrador = std::make_shared<EncerradorFalso>();
  DefinirTabelaProcessos(tabela);
  DefinirEncerradorProcessos(encerrador);
  ReiniciaProcesso("");
  EXPECT_TRUE(encerrador->tentados.empty());
  EXPECT_EQ(encerrador->saidas, std::vector<int>{0});
}

// The table reads this process as the restart needs it.
TEST(TabelaProcessosProc, LeOProprioProcesso) {
  plataforma::TabelaProcessosProc tabela;
  const ProcessoEmExecucao eu = tabela.Proprio();
  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/exe", &st), 0);
  ASSERT_TRUE(eu.executavel.has_value());
  EXPECT_EQ(*eu.executavel, (plataforma::IdentidadeArquivo{static_cast<std::uint64_t>(st.st_dev),
                                                           static_cast<std::uint64_t>(st.st_ino)}));
  EXPECT_EQ(eu.usuario, std::optional<unsigned>(::getuid()));
  ASSERT_TRUE(eu.argumentos.has_value());
  EXPECT_FALSE(eu.argumentos->empty());
  EXPECT_EQ(eu.pid, static_cast<int>(::getpid()));
  bool achado = false;
  for (const ProcessoEmExecucao& p : tabela.Listar()) {
    if (p.pid != eu.pid) continue;
    achado = true;
    EXPECT_EQ(p.executavel, eu.executavel);
    EXPECT_EQ(p.argumentos, eu.argumentos);
  }
  EXPECT_TRUE(achado);
}

fs::path LocalizarAjudante(const std::string& nome) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  for (const fs::path& p : {exe.parent_path() / "helpers" / nome, exe.parent_path() / nome,
                            exe.parent_path().parent_path() / "helpers" / nome}) {
    if (fs::exists(p)) return p;
  }
  return {};
}

// Waits for `pid` (a child of this process) to end; -1 when it is still running at the limit.
int EsperarFilho(pid_t pid, std::chrono::milliseconds limite) {
  auto prazo = std::chrono::steady_clock::now() + limite;
  int status = 0;
  while (std::chrono::steady_clock::now() < prazo) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// Starts `programa` with `argumentos` and waits until its command line names it.
pid_t IniciarEsperando(const fs::path& programa, const std::vector<std::string>& argumentos) {
  std::vector<std::string> todos{programa.string()};
  todos.insert(todos.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (auto& a : todos) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, todos[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
  const std::string nome = programa.filename().string();
  for (int i = 0; i < 500 && plataforma::NomeProcesso("/proc/" + std::to_string(pid)) != nome; ++i)
    std::this_thread::sleep_for(10ms);
  return pid;
}

// The real thing: a helper copied under a name no other process has. Never run the restart with
// this test binary's own name: every test of this binary runs as its own process.
TEST(AplicacaoReiniciaProcessoReal, EncerraSoOServicoDoMesmoArquivoEOProprioComCodigoZero) {
  const fs::path ajudante = LocalizarAjudante("restart_helper");
  ASSERT_FALSE(ajudante.empty()) << "restart_helper not built";
  struct Caso {
    const char* descricao;
    const char* modo;
  } casos[] = {
      {"executavel no lugar", "reiniciar"},
      {"executavel renomeado pela atualizacao", "renomear"},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    teste::PastaTemporaria pasta;
    // Longer than the 15 characters of comm: the match has to come from the command line.
    const std::string unico = "vzreinicio" + std::to_string(::getpid()) + "n" + std::to_string(n++);
    fs::create_directories(pasta / "instalacao");
    fs::create_directories(pasta / "outra");
    const fs::path copia = pasta / "instalacao" / unico;
    const fs::path outraCopia = pasta / "outra" / unico;
    for (const fs::path& p : {copia, outraCopia}) {
      fs::copy_file(ajudante, p);
      fs::permissions(p, fs::perms::owner_all);
    }
    const std::string raizMirtelo = (pasta / "mirtelo").string();

    struct Outro {
      const char* quem;
      fs::path programa;
      std::vector<std::string> argumentos;
      bool encerrado;
      pid_t pid = 0;
    } outros[] = {
        {"servico do mesmo arquivo", copia, {"dormir"}, true},
        {"copia em outra pasta", outraCopia, {"dormir"}, false},
        {"configurador do mesmo arquivo", copia, {"CONFIG"}, false},
        {"instalador do mesmo arquivo", copia, {"/install"}, false},
    };
    for (Outro& o : outros) {
      o.pid = IniciarEsperando(o.programa, o.argumentos);
      ASSERT_GT(o.pid, 0) << o.quem;
      ASSERT_EQ(plataforma::NomeProcesso("/proc/" + std::to_string(o.pid)), unico) << o.quem;
    }

    const std::string caminho = copia.string();
    EXPECT_EXIT(
        {
          ::setenv("MIRTELO_ROOT", raizMirtelo.c_str(), 1);
          ::execl(caminho.c_str(), caminho.c_str(), c.modo, static_cast<char*>(nullptr));
          ::_exit(127);
        },
        ::testing::ExitedWithCode(0), "");

    for (Outro& o : outros) {
      SCOPED_TRACE(o.quem);
      int status = EsperarFilho(o.pid, o.encerrado ? 5s : 300ms);
      if (status == -1) {
        ::kill(o.pid, SIGKILL);
        ::waitpid(o.pid, &status, 0);
        EXPECT_FALSE(o.encerrado) << "left running";
      } else {
        EXPECT_TRUE(o.encerrado) << "ended, status " << status;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      }
    }
    const std::string log =
        teste::LerArquivoInteiro(fs::path(raizMirtelo) / "LOG" / unico / (unico + ".log"));
    EXPECT_TRUE(Contem(log, "restart_helper: reiniciando a pedido do teste")) << log;
    EXPECT_TRUE(Contem(log, "Reinicia Processo!")) << log;
  }
}

using AplicacaoRecuperacaoServico = AplicacaoTeste;

class GerenciadorFalso : public plataforma::IGerenciadorServicos {
 public:
  enum Resposta { Aceita, Recusa, Lanca } resposta = Aceita;
  std::vector<std::string> chamadas;
  bool DefinirAcoesFalha(const std::string& servico, std::chrono::milliseconds atraso, int quantidade,
                         std::chrono::seconds periodo) override {
    chamadas.push_back(servico + " " + std::to_string(atraso.count()) + "ms x" + std::to_string(quantidade) +
                       " reset " + std::to_string(periodo.count()));
    if (resposta == Lanca) throw Erro("sem systemd");
    return resposta == Aceita;
  }
};

TEST_F(AplicacaoRecuperacaoServico, ReinicioAposMeioSegundoEMensagemQuandoRecusado) {
  AplicacaoGlobal = std::make_unique<TAplicacao>();
  AplicacaoGlobal->AppDef.ProductName = "Produto Teste";
  const std::string mensagem =
      "Não foi possivel colocar as configurações de Recuperação.\r\nFavor fazer manualmente.";
  struct Caso {
    const char* descricao;
    bool semGerenciador;
    GerenciadorFalso::Resposta resposta;
    bool mensagemEsperada;
  } casos[] = {
      {"sem gerenciador: nada", true, GerenciadorFalso::Aceita, false},
      {"aceito", false, GerenciadorFalso::Aceita, false},
      {"recusado", false, GerenciadorFalso::Recusa, true},
      {"falha do gerenciador", false, GerenciadorFalso::Lanca, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    auto canal = std::make_shared<CanalFalso>();
    DefinirCanalMensagens(canal);
    GerenciadorFalso gerenciador;
    gerenciador.resposta = c.resposta;
    ConfigurarRecuperacaoServico("ServicoVorzo", c.semGerenciador ? nullptr : &gerenciador);
    EXPECT_EQ(gerenciador.chamadas, c.semGerenciador ? std::vector<std::string>{}
                                                     : std::vector<std::string>{"ServicoVorzo 500ms x3 reset 0"});
    if (c.mensagemEsperada) {
      ASSERT_EQ(canal->mostradas.size(), 1u);
      // The error box proper, not the plain error message.
      EXPECT_EQ(canal->mostradas[0].tipo, TipoMensagem::Falha);
      EXPECT_EQ(canal->mostradas[0].titulo, "Produto Teste");
      EXPECT_EQ(canal->mostradas[0].texto, mensagem);
    } else {
      EXPECT_TRUE(canal->mostradas.empty());
    }
  }
}

// ---- Service name ----

class RegistroFalso : public plataforma::IRegistroServicos {
 public:
  std::vector<ServicoEmExecucao> lista;
  bool falha = false;
  int chamadas = 0;
  std::vector<ServicoEmExecucao> EmExecucao() override {
    ++chamadas;
    if (falha) throw Erro("sem barramento");
    return lista;
  }
};

using AplicacaoServicoPorExecutavel = AplicacaoTeste;

TEST_F(AplicacaoServicoPorExecutavel, PrimeiroServicoCujoCaminhoContemONome) {
  auto registro = std::make_shared<RegistroFalso>();
  registro->lista = {
      {"cron", "Cron", "/usr/sbin/cron -f"},
      {"ServicoVorzo", "Servidor de pista", "/opt/mirtelo/Services/ZelvanoVorzo /SERVICO"},
      {"ServicoVorzoTeste", "Teste", "/opt/Teste/zelvanovorzo"},
  };
  DefinirRegistroServicos(registro);
  struct Caso {
    const char* exe;
    const char* esperado;
  } casos[] = {
      {"ZelvanoVorzo", "ServicoVorzo"},
      {"zelvanoVORZO", "ServicoVorzo"},
      {"Teste/zelvano", "ServicoVorzoTeste"},
      {"ZelvanoVorzo.exe", ""},
      {"", ""},   // a blank name is in every path: no service is this one
      {"  ", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(GetServiceNameByExe(c.exe), c.esperado) << c.exe;

  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "GetServiceNameByExe: INICIO - exe=ZelvanoVorzo")) << log;
  EXPECT_TRUE(Contem(log, "Service encontrado: Name=ServicoVorzo | Display=Servidor de pista | "
                          "Path=/opt/mirtelo/Services/ZelvanoVorzo /SERVICO"))
      << log;
  EXPECT_FALSE(Contem(log, "Service encontrado: Name=cron")) << "only the services the query selects";
  EXPECT_TRUE(Contem(log, "MATCH encontrado! Servico = ServicoVorzo")) << log;
  EXPECT_TRUE(Contem(log, "Nenhum servico usando \"ZelvanoVorzo.exe\" foi encontrado.")) << log;
  EXPECT_TRUE(Contem(log, "GetServiceNameByExe: FIM - Resultado=ServicoVorzo")) << log;
}

TEST_F(AplicacaoServicoPorExecutavel, FalhaDaListaDaVazioEDeixaORegistro) {
  auto registro = std::make_shared<RegistroFalso>();
  registro->falha = true;
  DefinirRegistroServicos(registro);
  EXPECT_EQ(GetServiceNameByExe("ZelvanoVorzo"), "");
  EXPECT_EQ(registro->chamadas, 1);
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "ERRO em GetServiceNameByExe: Erro - sem barramento")) << log;
  EXPECT_TRUE(Contem(log, "GetServiceNameByExe: FIM - Resultado=\r\n")) << log;
}

// ---- Application record and version ----

using AplicacaoRegistro = AplicacaoTeste;

TEST_F(AplicacaoRegistro, InicializacaoFixaAVersaoEONomeInterno) {
  struct Caso {
    const char* descricao;
    const char* arquivoExecutavel;
    std::map<std::string, std::string> versao;
    const char* nomeInterno;
  } casos[] = {
      {"nome interno vazio: o do arquivo sem .exe", "ZelvanoVorzo.exe", {{"FileVersion", "1.0.0.0"}}, "ZelvanoVorzo"},
      {"cada .exe sai, so em minusculas", "Servidor.exe.EXE.exe", {{"FileVersion", "1.0.0.0"}}, "Servidor.EXE"},
      {"sem versao nenhuma", "ZelvanoVorzo", {}, "ZelvanoVorzo"},
      {"nome interno dado fica", "ZelvanoVorzo.exe", {{"FileVersion", "9.9.9.9"}, {"InternalName", "Interno"}},
       "Interno"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    AplicacaoGlobal.reset();
    plataforma::DefinirCaminhoExecutavel(pastaExecutavel() / c.arquivoExecutavel);
    std::map<std::string, std::string> versao = c.versao;
    DefinirLeitorVersao([versao](const fs::path&) { return versao; });
    InicializacaoVariaveis();
    ASSERT_TRUE(AplicacaoGlobal);
    EXPECT_EQ(AplicacaoGlobal->AppDef.FileVersion, "26.03.1.1");
    EXPECT_EQ(AplicacaoGlobal->AppDef.InternalName, c.nomeInterno);
    EXPECT_EQ(AplicacaoGlobal->ControleMensagem, TipoControleMensagem::tpWindows);
  }
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - ServicoIniciar - InicializacaoVariaveis - Inicio\r\n"));
  EXPECT_TRUE(Contem(log, "GetEXEVersionData\r\n"));
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - ServicoIniciar - InicializacaoVariaveis - Fim\r\n"));
}

TEST_F(AplicacaoRegistro, DadosDaCompilacaoERegistroExistenteMantido) {
  AplicacaoGlobal = std::make_unique<TAplicacao>();
  AplicacaoGlobal->CodigoRegistroSistema = 77;
  AplicacaoGlobal->UsaCodigoClienteNovo = true;
  AplicacaoGlobal->AppDef.ServiceName = "ServicoVorzo";
  InicializacaoVariaveis();
  const TEXEVersionData& d = AplicacaoGlobal->AppDef;
  EXPECT_EQ(AplicacaoGlobal->CodigoRegistroSistema, 77);
  EXPECT_TRUE(AplicacaoGlobal->UsaCodigoClienteNovo);
  EXPECT_EQ(d.ServiceName, "ServicoVorzo");
  EXPECT_EQ(d.FileVersion, "26.03.1.1");
  EXPECT_EQ(d.InternalName, versao::InternalName);
  EXPECT_EQ(d.ProductName, versao::ProductName);
  EXPECT_EQ(d.CompanyName, versao::CompanyName);
  EXPECT_EQ(d.ProductVersion, versao::ProductVersion);
  EXPECT_EQ(d.OriginalFileName, versao::OriginalFileName);
}

TEST_F(AplicacaoRegistro, VersaoAusenteOuComFalhaDeixaOsCampos) {
  AplicacaoGlobal = std::make_unique<TAplicacao>();
  AplicacaoGlobal->AppDef.CompanyName = "Antes";
  AplicacaoGlobal->AppDef.Comments = "Comentario";
  fs::path lido;
  DefinirLeitorVersao([&lido](const fs::path& p) {
    lido = p;
    return std::map<std::string, std::string>{{"CompanyName", "Depois"}, {"ServiceName", "nao-vem-daqui"},
                                              {"SpecialBuild", "X"}};
  });
  GetEXEVersionData("");
  EXPECT_EQ(lido, pastaExecutavel() / "ZelvanoVorzo");
  EXPECT_EQ(AplicacaoGlobal->AppDef.CompanyName, "Depois");
  EXPECT_EQ(AplicacaoGlobal->AppDef.SpecialBuild, "X");
  EXPECT_EQ(AplicacaoGlobal->AppDef.Comments, "Comentario");
  EXPECT_EQ(AplicacaoGlobal->AppDef.ServiceName, "");

  GetEXEVersionData("/outro/programa");
  EXPECT_EQ(lido, "/outro/programa");

  DefinirLeitorVersao([](const fs::path&) -> std::map<std::string, std::string> { throw Erro("recurso ilegível"); });
  EXPECT_NO_THROW(GetEXEVersionData(""));
  EXPECT_EQ(AplicacaoGlobal->AppDef.CompanyName, "Depois");
  EXPECT_TRUE(Contem(Log(), "GetEXEVersionData: recurso ilegivel")) << Log();

  // The build's own data is for this executable only.
  DefinirLeitorVersao({});
  AplicacaoGlobal->AppDef = {};
  GetEXEVersionData("/usr/bin/env");
  EXPECT_EQ(AplicacaoGlobal->AppDef.ProductName, "");
}

// ---- Machine ----

using AplicacaoMaquina = AplicacaoTeste;

TEST_F(AplicacaoMaquina, EnderecoFisicoDoAdaptador) {
  const AdaptadorRede eth0{2, "eth0", {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xe5}, {"192.168.0.10"}};
  const AdaptadorRede wlan0{3, "wlan0", {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0x0f}, {}};
  const AdaptadorRede tun{4, "tun0", {}, {"10.8.0.2"}};
  struct Caso {
    const char* descricao;
    std::vector<AdaptadorRede> adaptadores;
    bool falha;
    int indice;
    const char* esperado;
  } casos[] = {
      {"primeiro", {eth0, wlan0}, false, 0, "00-1A-2B-C3-D4-E5"},
      {"segundo", {eth0, wlan0}, false, 1, "A0-B1-C2-D3-E4-0F"},
      {"alem do fim", {eth0, wlan0}, false, 2, "-----"},
      {"indice negativo", {eth0}, false, -1, "-----"},
      {"maquina sem adaptadores", {}, false, 0, "-----"},
      {"sem endereco fisico", {tun}, false, 0, "-----"},
      {"lista ilegivel", {eth0}, true, 0, "-----"},
  };
  for (const auto& c : casos) {
    maquina->adaptadores = c.adaptadores;
    maquina->falhaAdaptadores = c.falha;
    EXPECT_EQ(ObterMacAddress(c.indice), c.esperado) << c.descricao;
  }
}

TEST_F(AplicacaoMaquina, IpLocalDoPrimeiroAdaptadorComEndereco) {
  maquina->adaptadores = {{2, "eth0", {1, 2, 3, 4, 5, 6}, {}},
                          {3, "wlan0", {1, 2, 3, 4, 5, 7}, {"192.168.1.20", "10.0.0.1"}},
                          {4, "docker0", {1, 2, 3, 4, 5, 8}, {"172.17.0.1"}}};
  EXPECT_EQ(ObterIpLocal(), "192.168.1.20");
  maquina->adaptadores = {{2, "eth0", {1, 2, 3, 4, 5, 6}, {}}};
  EXPECT_EQ(ObterIpLocal(), "");
  maquina->falhaAdaptadores = true;
  EXPECT_THROW(ObterIpLocal(), Erro);
}

TEST_F(AplicacaoMaquina, MachineGuidComIdentidadeMigrada) {
  maquina->id = "d2a9c1e0-7f3b-4c5d-8e9f-a0b1c2d3e4f5";
  EXPECT_EQ(LerMachineGuid(), "d2a9c1e0-7f3b-4c5d-8e9f-a0b1c2d3e4f5");
  DefinirMachineGuid(" {6F9619FF-8B86-D011-B42D-00C04FC964FF} ");
  EXPECT_EQ(LerMachineGuid(), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  DefinirMachineGuid("");
  EXPECT_EQ(LerMachineGuid(), "d2a9c1e0-7f3b-4c5d-8e9f-a0b1c2d3e4f5");
  maquina->id = "";
  EXPECT_EQ(LerMachineGuid(), "");

  // The settings file's identity stands for the machine's, read when asked for; a blank one is
  // none, and the one given in the program stands above it.
  const fs::path ini = pastaExecutavel() / "Conf" / "ZelvanoVorzo.ini";
  fs::create_directories(ini.parent_path());
  teste::GravarArquivo(ini, "[AUTOMACAO]\r\nIDENTIFICADOR_MAQUINA= 6F9619FF-8B86-D011-B42D-00C04FC964FF \r\n");
  EXPECT_EQ(LerMachineGuid(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  maquina->id = "d2a9c1e0-7f3b-4c5d-8e9f-a0b1c2d3e4f5";
  EXPECT_EQ(LerMachineGuid(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  DefinirMachineGuid("maquina-do-teste");
  EXPECT_EQ(LerMachineGuid(), "maquina-do-teste");
  DefinirMachineGuid("");
  teste::GravarArquivo(ini, "[AUTOMACAO]\r\nIDENTIFICADOR_MAQUINA= \r\n");
  EXPECT_EQ(LerMachineGuid(), "d2a9c1e0-7f3b-4c5d-8e9f-a0b1c2d3e4f5");
}

TEST_F(AplicacaoMaquina, IpExternoSoDigitosEPontos) {
  EXPECT_EQ(ObterIpExterno(), "") << "without an HTTP client nothing is asked";
  std::vector<std::string> pedidos;
  // Without an address set nobody is asked either: there is no built-in third-party service.
  EXPECT_EQ(PaginaIpExterno(), "");
  DefinirConsultaIpExterno([&pedidos](const std::string& url) -> std::string {
    pedidos.push_back(url);
    return "200.1.2.3";
  });
  EXPECT_EQ(ObterIpExterno(), "");
  EXPECT_TRUE(pedidos.empty());
  struct Caso {
    const char* pagina;  // nullptr: the request fails
    const char* esperado;
  } casos[] = {
      {"200.123.45.6", "200.123.45.6"},
      {"  IP: 200.123.45.6\r\n", "200.123.45.6"},
      {"<html><body>Current IP Address: 189.1.2.3</body></html>", "189.1.2.3"},
      {"", ""},
      {nullptr, ""},
  };
  DefinirPaginaIpExterno("https://ip.exemplo.test/");
  for (const auto& c : casos) {
    const char* pagina = c.pagina;
    DefinirConsultaIpExterno([&pedidos, pagina](const std::string& url) -> std::string {
      pedidos.push_back(url);
      if (!pagina) throw Erro("tempo esgotado");
      return pagina;
    });
    EXPECT_EQ(ObterIpExterno(), c.esperado) << (c.pagina ? c.pagina : "(falha)");
  }
  EXPECT_EQ(pedidos, std::vector<std::string>(5, "https://ip.exemplo.test/"));
}

// ---- Files and ids ----

using AplicacaoArquivos = AplicacaoTeste;

TEST_F(AplicacaoArquivos, LerArquivoTerminaCadaLinhaComQuebra) {
  struct Caso {
    std::string conteudo;
    std::string esperado;
  } casos[] = {
      {"", ""},
      {"select 1", "select 1\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\rb", "a\r\nb\r\n"},
      {"a\n\nb", "a\r\n\r\nb\r\n"},
      {"\n", "\r\n"},
      {"\xEF\xBB\xBF" "a\xC3\xA7\xC3\xA3o", "a\xC3\xA7\xC3\xA3o\r\n"},  // UTF-8 with BOM
      {"a\xE7\xE3o", "a\xC3\xA7\xC3\xA3o\r\n"},                            // Windows-1252
  };
  for (const auto& c : casos) {
    teste::GravarArquivo(pastaExecutavel() / "lista.sql", c.conteudo);
    EXPECT_EQ(LerArquivo("lista.sql"), c.esperado) << testing::PrintToString(c.conteudo);
  }
}

TEST_F(AplicacaoArquivos, LerArquivoOndeProcurar) {
  teste::GravarArquivo(pasta / "outra" / "x.json", "{}");
  teste::GravarArquivo(raiz.caminho() / "TMP" / "y.sql", "y");
  struct Caso {
    std::string nome;
    const char* esperado;
  } casos[] = {
      {(pasta / "outra" / "x.json").string(), "{}\r\n"},
      {"C:\\Mirtelo\\TMP\\y.sql", "y\r\n"},
      {"x.json", ""},        // not beside the executable
      {"nao-existe.sql", ""},
      {"", ""},
      {(pasta / "outra").string(), ""},  // a folder
  };
  for (const auto& c : casos) EXPECT_EQ(LerArquivo(c.nome), c.esperado) << c.nome;
}

class DadosFalsos : public IDadosSalvaveis {
 public:
  bool falhar = false;
  void SalvarEmArquivo(const fs::path& arquivo) const override {
    if (falhar) throw Erro("disco cheio");
    teste::GravarArquivo(arquivo, "<DATAPACKET/>");
  }
};

TEST_F(AplicacaoArquivos, SalvarDadosDebugSoComDepurador) {
  const fs::path dados = pastaExecutavel() / "_Dados";
  struct Caso {
    const char* descricao;
    bool depurador;
    bool argumentoDebug;
    std::string nome;
    std::string texto;
    bool comDados;
    bool dadosFalham;
    std::map<std::string, std::string> esperado;  // files of _Dados
  } casos[] = {
      {"sem depurador, DEBUG nao conta", false, true, "VENDA", "select 1", true, false, {}},
      {"texto e dados", true, false, "VENDA", "select 1", true, false,
       {{"VENDA.sql", "select 1\r\n"}, {"VENDA.xml", "<DATAPACKET/>"}}},
      {"nome com ponto fica", true, false, "consulta.txt", "x", false, false, {{"consulta.txt", "x\r\n"}}},
      {"texto vazio nao grava", true, false, "VENDA", "", false, false, {}},
      {"falha dos dados nao impede o texto", true, false, "NFCE", "insert", true, true, {{"NFCE.sql", "insert\r\n"}}},
      {"nome que sai da pasta", true, false, "../fora", "x", true, false, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    fs::remove_all(dados);
    maquina->depurador = c.depurador;
    DefinirLinhaComando(c.argumentoDebug ? std::vector<std::string>{"Z", "DEBUG"} : std::vector<std::string>{"Z"});
    DadosFalsos conjunto;
    conjunto.falhar = c.dadosFalham;
    EXPECT_NO_THROW(SalvarDadosDebug(c.comDados ? &conjunto : nullptr, c.nome, c.texto));
    std::map<std::string, std::string> gravados;
    if (fs::exists(dados))
      for (const auto& e : fs::directory_iterator(dados))
        gravados[e.path().filename().string()] = teste::LerArquivoInteiro(e.path());
    EXPECT_EQ(gravados, c.esperado);
    EXPECT_FALSE(fs::exists(pastaExecutavel() / "fora.sql"));
    EXPECT_FALSE(fs::exists(pastaExecutavel() / "fora.xml"));
  }
}

TEST(AplicacaoGuid, FormatoMaiusculoSemChavesEUnico) {
  const std::regex formato("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::set<std::string> vistos;
  for (int i = 0; i < 2000; ++i) {
    std::string guid = GerarGuid();
    ASSERT_TRUE(std::regex_match(guid, formato)) << guid;
    vistos.insert(guid);
  }
  EXPECT_EQ(vistos.size(), 2000u);
}

// ---- Messages ----

using AplicacaoMensagens = AplicacaoTeste;

TEST_F(AplicacaoMensagens, CaixasPeloCanalComOTituloDoProduto) {
  auto canal = std::make_shared<CanalFalso>();
  DefinirCanalMensagens(canal);

  TMensagens::MensagemAviso("Sem registro ainda");
  ASSERT_EQ(canal->mostradas.size(), 1u);
  EXPECT_EQ(canal->mostradas[0].titulo, versao::ProductName);

  AplicacaoGlobal = std::make_unique<TAplicacao>();
  AplicacaoGlobal->AppDef.ProductName = "Produto Teste";
  canal->mostradas.clear();
  for (const char* vazio : {"", "   ", "\t\r\n"}) {
    TMensagens::MensagemAviso(vazio);
    TMensagens::MensagemErro(vazio);
    TMensagens::MensagemFalha(vazio);
    TMensagens::MensagemSistema(vazio);
  }
  EXPECT_TRUE(canal->mostradas.empty());

  TMensagens::MensagemAviso(" Atenção ");
  TMensagens::MensagemErro("Falhou");
  TMensagens::MensagemSistema("Pronto");
  TMensagens::MensagemFalha("Recusado");
  struct Esperada {
    TipoMensagem tipo;
    const char* texto;
  } esperadas[] = {{TipoMensagem::Aviso, " Atenção "},
                   {TipoMensagem::Erro, "Falhou"},
                   {TipoMensagem::Sistema, "Pronto"},
                   {TipoMensagem::Falha, "Recusado"}};
  ASSERT_EQ(canal->mostradas.size(), std::size(esperadas));
  for (size_t i = 0; i < std::size(esperadas); ++i) {
    EXPECT_EQ(canal->mostradas[i].tipo, esperadas[i].tipo) << i;
    EXPECT_EQ(canal->mostradas[i].titulo, "Produto Teste") << i;
    EXPECT_EQ(canal->mostradas[i].texto, esperadas[i].texto) << i;
  }

  canal->resposta = true;
  EXPECT_TRUE(TMensagens::MensagemConfirmacao("Continuar?", false));
  canal->resposta = false;
  EXPECT_FALSE(TMensagens::MensagemConfirmacao("Apagar?", true));
  EXPECT_EQ(TMensagens::MensagemDigitar("Senha", "Digite a senha", "inicial"), "digitado");
  EXPECT_EQ(canal->perguntas, (std::vector<std::string>{"Produto Teste|Continuar?|nao", "Produto Teste|Apagar?|sim",
                                                         "Senha|Digite a senha|inicial"}));
}

TEST_F(AplicacaoMensagens, ServicoSemUsuarioSoRegistraNoLog) {
  AplicacaoGlobal = std::make_unique<TAplicacao>();
  EXPECT_TRUE(TMensagens::MensagemConfirmacao("Continuar?", true));
  EXPECT_FALSE(TMensagens::MensagemConfirmacao("Apagar?", false));
  EXPECT_EQ(TMensagens::MensagemDigitar("Senha", "Digite a senha", "segredo-inicial"), "segredo-inicial");
  TMensagens::MensagemAviso("Cuidado");
  TMensagens::MensagemErro("Quebrou");
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "AVISO: Cuidado")) << log;
  EXPECT_TRUE(Contem(log, "ERRO->Quebrou")) << log;
  EXPECT_TRUE(Contem(log, "Continuar?")) << log;
  EXPECT_FALSE(Contem(log, "segredo-inicial")) << "an input box may hold a password";
}

// ---- Document status and the rejection exception ----

TEST(AplicacaoSituacao, NomesCoresEEdicao) {
  struct Caso {
    const char* situacao;
    const char* nome;
    bool editavel;
    TCorSituacao cor;
  } casos[] = {
      {"A", "Aberta", true, TCorSituacao::Destaque},    {"C", "Cancelada", false, TCorSituacao::Vermelho},
      {"B", "Baixada", false, TCorSituacao::Verde},     {"X", "Bloqueada", false, TCorSituacao::Preto},
      {"a", "", false, TCorSituacao::Preto},            {"Z", "", false, TCorSituacao::Preto},
      {"", "", false, TCorSituacao::Preto},             {"AB", "", false, TCorSituacao::Preto},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(TSituacao::NomeSituacao(c.situacao), c.nome) << c.situacao;
    EXPECT_EQ(TSituacao::isEditavel(c.situacao), c.editavel) << c.situacao;
    EXPECT_EQ(TSituacao::CorSituacao(c.situacao), c.cor) << c.situacao;
  }
}

TEST(AplicacaoSituacao, SqlComFinalDeLinhaSoCR) {
  EXPECT_EQ(TSituacao::MontaSqlSituacao("pve_st_situacao", "Situacao"),
            "case \r"
            "  when pve_st_situacao = 'A' then 'Aberto' \r"
            "  when pve_st_situacao = 'C' then 'Cancelado' \r"
            "  when pve_st_situacao = 'B' then 'Baixado' \r"
            "  when pve_st_situacao = 'X' then 'Bloqueado' \r"
            "  else '' \r"
            "end as Situacao, \r"
            "case \r"
            "  when pve_bl_orcamento then 'Orçamento' \r"
            "  else '' \r"
            "end as TipoVenda \r");
}

}  // namespace
}  // namespace vorzo
