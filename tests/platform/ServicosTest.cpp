/*
 * Tests the systemd service layer in three bands. The first is pure parsers of systemctl output:
 * the unit listing, the ExecStart property, show blocks, ActiveState text and the start situation.
 * The second is the check that turns a service name into a unit name or rejects it. The third is
 * the classes that run systemctl (registry, control, systemd manager) against a fake executable
 * chosen with DefinirCaminhoSystemctl. The fake is scripted per subcommand and records every
 * invocation as text. The tests compare that text exactly, which checks the arguments, the order
 * of calls and that a rejected name never reaches systemctl.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/Erro.hpp"
#include "platform/Servicos.hpp"
#include "support/Suporte.hpp"
#include "support/SystemctlFalso.hpp"

namespace vorzo::plataforma {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first column of each listing line is the unit name. Only ".service" units are kept, in
// listing order. The blank line and the socket unit are dropped, and an empty listing gives an
// empty vector.
TEST(ServicosSaida, UnidadesDaListagem) {
  const char* saida =
      "cron.service                loaded active running Regular background program processing daemon\n"
      "ServicoVorzo.service        loaded active running Servidor de pista Vorzo\n"
      "\n"
      "systemd-journald.socket     loaded active running Journal Socket\n"
      "getty@tty1.service          loaded active running Getty on tty1\n";
  EXPECT_EQ(UnidadesListadas(saida),
            (std::vector<std::string>{"cron.service", "ServicoVorzo.service", "getty@tty1.service"}));
  EXPECT_TRUE(UnidadesListadas("").empty());
}

// Each case maps a raw ExecStart value to a command line. The command line is the argv[] field of
// each "{ ... }" block, with blocks joined by " ; " and every other field dropped. A value with no
// braces comes back as it is, and empty stays empty.
TEST(ServicosSaida, LinhaDeComandoDoExecStart) {
  struct Caso {
    const char* valor;
    const char* esperado;
  } casos[] = {
      {"{ path=/opt/mirtelo/Services/ZelvanoVorzo ; argv[]=/opt/mirtelo/Services/ZelvanoVorzo /SERVICO ; "
       "ignore_errors=no ; start_time=[n/a] ; stop_time=[n/a] ; pid=0 ; code=(null) ; status=0/0 }",
       "/opt/mirtelo/Services/ZelvanoVorzo /SERVICO"},
      {"{ path=/bin/a ; argv[]=/bin/a -x ; ignore_errors=no } ; { path=/bin/b ; argv[]=/bin/b ; ignore_errors=yes }",
       "/bin/a -x ; /bin/b"},
      {"{ path=/usr/sbin/cron ; argv[]=/usr/sbin/cron -f }", "/usr/sbin/cron -f"},
      {"", ""},
      {"/usr/bin/algo", "/usr/bin/algo"},
  };
  // The streamed raw value names the case that failed.
  for (const auto& c : casos) EXPECT_EQ(LinhaDeComandoExecStart(c.valor), c.esperado) << c.valor;
}

// The show blocks are separated by a blank line, and their properties come in any order. The
// result follows the requested unit list, not the block order. A requested unit with no block
// ("sumiu.service") still gets an entry, with the suffix cut from Name and an empty PathName.
// Description is split only at its first '=', so "Servidor de pista = Vorzo" keeps its inner '='.
TEST(ServicosSaida, BlocosDoShowNaOrdemDaListagem) {
  const char* saida =
      "Id=cron.service\n"
      "Description=Regular background program processing daemon\n"
      "ExecStart={ path=/usr/sbin/cron ; argv[]=/usr/sbin/cron -f ; ignore_errors=no }\n"
      "\n"
      "ExecStart={ path=/opt/mirtelo/Services/ZelvanoVorzo ; argv[]=/opt/mirtelo/Services/ZelvanoVorzo ; "
      "ignore_errors=no }\n"
      "Description=Servidor de pista = Vorzo\n"
      "Id=ServicoVorzo.service\n";
  auto servicos = ServicosDeShow(saida, {"ServicoVorzo.service", "cron.service", "sumiu.service"});
  ASSERT_EQ(servicos.size(), 3u);
  EXPECT_EQ(servicos[0].Name, "ServicoVorzo");
  EXPECT_EQ(servicos[0].DisplayName, "Servidor de pista = Vorzo");
  EXPECT_EQ(servicos[0].PathName, "/opt/mirtelo/Services/ZelvanoVorzo");
  EXPECT_EQ(servicos[1].Name, "cron");
  EXPECT_EQ(servicos[1].PathName, "/usr/sbin/cron -f");
  EXPECT_EQ(servicos[2].Name, "sumiu");
  EXPECT_EQ(servicos[2].PathName, "");
}

// ".service" is added when it is missing, and anything that is not a plain unit name maps to "".
// That covers empty, the bare suffix, path separators, a leading dash that systemctl would read as
// an option, a space and a shell separator. The callers below treat "" as a refusal.
TEST(ServicosSaida, NomeDaUnidade) {
  struct Caso {
    const char* servico;
    const char* esperado;
  } casos[] = {
      {"ServicoVorzo", "ServicoVorzo.service"},
      {"ServicoVorzo.service", "ServicoVorzo.service"},
      {"getty@tty1", "getty@tty1.service"},
      {"", ""},
      {".service", ""},
      {"../etc/passwd", ""},
      {"a/b", ""},
      {"-x", ""},
      {"com espaco", ""},
      {"x;reboot", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(NomeUnidadeServico(c.servico), c.esperado) << c.servico;
}

// The shared systemctl stand-in, pointed at for each test.
class ServicosSystemctlFalso : public ::testing::Test {
 protected:
  // Each test sees the fake. TearDown passes an empty path so that the override does not reach
  // later tests.
  void SetUp() override { DefinirCaminhoSystemctl(systemctl.Caminho()); }
  void TearDown() override { DefinirCaminhoSystemctl({}); }

  // Only a nonzero codigoReload matters: it makes daemon-reload refuse, and the number itself is
  // not passed on. A non-empty falhaListagem makes list-units fail with that text as its message.
  void Preparar(const std::string& listagem, const std::string& show, int codigoReload = 0,
                const std::string& falhaListagem = "") {
    systemctl.Listagem(listagem);
    systemctl.Show(show);
    if (codigoReload != 0) systemctl.Recusar("daemon-reload");
    if (!falhaListagem.empty()) systemctl.Recusar("list-units", falhaListagem);
  }
  std::string Chamadas() { return systemctl.TextoChamadas(); }

  teste::SystemctlFalso systemctl;
};

// Two running units give one list-units call and then a single show call. That call names both
// units after "--", in listing order, and asks only for Id, Description and ExecStart. Each unit
// is paired with its own block's description and argv.
TEST_F(ServicosSystemctlFalso, ServicosEmExecucao) {
  Preparar("cron.service loaded active running Regular background program processing daemon\n"
           "ServicoVorzo.service loaded active running Servidor de pista Vorzo\n",
           "Id=cron.service\nDescription=Cron\nExecStart={ path=/usr/sbin/cron ; argv[]=/usr/sbin/cron -f }\n\n"
           "Id=ServicoVorzo.service\nDescription=Servidor de pista Vorzo\n"
           "ExecStart={ path=/opt/mirtelo/Services/ZelvanoVorzo ; argv[]=/opt/mirtelo/Services/ZelvanoVorzo }\n");
  auto servicos = RegistroServicosSystemctl().EmExecucao();
  ASSERT_EQ(servicos.size(), 2u);
  EXPECT_EQ(servicos[0].Name, "cron");
  EXPECT_EQ(servicos[0].DisplayName, "Cron");
  EXPECT_EQ(servicos[0].PathName, "/usr/sbin/cron -f");
  EXPECT_EQ(servicos[1].Name, "ServicoVorzo");
  EXPECT_EQ(servicos[1].DisplayName, "Servidor de pista Vorzo");
  EXPECT_EQ(servicos[1].PathName, "/opt/mirtelo/Services/ZelvanoVorzo");
  EXPECT_EQ(Chamadas(),
            "list-units --type=service --state=running --plain --no-legend --no-pager --full\n"
            "show --no-pager --property=Id --property=Description --property=ExecStart -- cron.service "
            "ServicoVorzo.service\n");
}

// With no running unit the show call is skipped entirely, so the scripted show output is never
// read and only list-units appears in the calls.
TEST_F(ServicosSystemctlFalso, NenhumServicoNaoPerguntaDetalhes) {
  Preparar("", "Id=nao-deveria.service\n");
  EXPECT_TRUE(RegistroServicosSystemctl().EmExecucao().empty());
  EXPECT_EQ(Chamadas(), "list-units --type=service --state=running --plain --no-legend --no-pager --full\n");
}

// A trailing newline, as `--value` prints it, is accepted. "reloading" counts as starting.
// Matching is case-sensitive, so "Active" is Desconhecido, like the empty text.
TEST(EstadoServico, DoActiveState) {
  struct Caso {
    const char* texto;
    EstadoServico estado;
  };
  for (const Caso& c : std::vector<Caso>{{"active\n", EstadoServico::Ativo},
                                         {"activating", EstadoServico::Iniciando},
                                         {"reloading\n", EstadoServico::Iniciando},
                                         {"deactivating\n", EstadoServico::Parando},
                                         {"inactive\n", EstadoServico::Inativo},
                                         {"failed\n", EstadoServico::Falhou},
                                         {"", EstadoServico::Desconhecido},
                                         {"Active", EstadoServico::Desconhecido}}) {
    EXPECT_EQ(EstadoServicoDeTexto(c.texto), c.estado) << c.texto;
  }
}

// A start under way as systemd shows it: a unit that keeps restarting a failing start is
// "activating" or even "active" between its runs' failures, Result back to "success" at each
// start; its restart count tells it failed whenever the look falls.
TEST(ServicosSystemd, SituacaoDoInicioPeloShow) {
  using namespace std::chrono_literals;
  // Each case holds the expected state, whether the start counts as failed, TimeoutStartUSec in
  // milliseconds and the restart count. reinicios is 0 when a case leaves it out.
  struct Caso {
    const char* saida;
    EstadoServico estado;
    bool falhou;
    std::chrono::milliseconds limite;
    int reinicios = 0;
  } casos[] = {
      {"ActiveState=active\nSubState=running\nResult=success\nNRestarts=3\nTimeoutStartUSec=2min\n",
       EstadoServico::Ativo, true, 120s, 3},
      {"ActiveState=activating\nSubState=start\nResult=success\nNRestarts=1\nTimeoutStartUSec=2min\n",
       EstadoServico::Iniciando, true, 120s, 1},
      {"ActiveState=activating\nSubState=start\nResult=success\nNRestarts=0\nTimeoutStartUSec=2min\n",
       EstadoServico::Iniciando, false, 120s, 0},
      // A count that is no count is none.
      {"ActiveState=activating\nNRestarts=-1\nTimeoutStartUSec=2min\n", EstadoServico::Iniciando, false, 120s, 0},
      {"ActiveState=activating\nNRestarts=9999999999\nTimeoutStartUSec=2min\n", EstadoServico::Iniciando, false, 120s,
       0},
      {"ActiveState=activating\nSubState=start\nResult=success\nTimeoutStartUSec=2min\n", EstadoServico::Iniciando,
       false, 120s},
      {"ActiveState=activating\nSubState=auto-restart\nResult=exit-code\nTimeoutStartUSec=2min\n",
       EstadoServico::Iniciando, true, 120s},
      // Started again after a failure: the last run's result stays until one succeeds.
      {"Result=exit-code\nActiveState=activating\nSubState=start\nTimeoutStartUSec=1min 30s\n",
       EstadoServico::Iniciando, true, 90s},
      {"ActiveState=active\r\nSubState=running\r\nResult=success\r\nTimeoutStartUSec=500ms\r\n", EstadoServico::Ativo,
       false, 500ms},
      {"ActiveState=activating\nSubState=start\nResult=success\nTimeoutStartUSec=infinity\n", EstadoServico::Iniciando,
       false, 0ms},
      {"ActiveState=activating\nTimeoutStartUSec=1.5s\n", EstadoServico::Iniciando, false, 1500ms},
      {"", EstadoServico::Desconhecido, false, 0ms},
  };
  // Traced: in the first case NRestarts=3 makes falhou true although ActiveState is active and
  // Result is success. "1min 30s" reads as 90s, "1.5s" as 1500ms and "infinity" as 0ms. CRLF line
  // ends are accepted. A count of -1, or 9999999999, which does not fit an int, reads as 0
  // restarts and not failed.
  for (const Caso& c : casos) {
    const SituacaoInicio s = SituacaoDeShow(c.saida);
    EXPECT_EQ(s.estado, c.estado) << c.saida;
    EXPECT_EQ(s.falhou, c.falhou) << c.saida;
    EXPECT_EQ(s.limite, c.limite) << c.saida;
    EXPECT_EQ(s.reinicios, c.reinicios) << c.saida;
  }
}

// Start and stop ask without waiting for the unit; the state is read apart. A refusal is false,
// never an exception; a name that is not a plain unit name never reaches systemctl.
TEST_F(ServicosSystemctlFalso, IniciarPararEEstado) {
  // stop is refused with "Access denied". start is scripted with "activating", which the later
  // state query reads back as Iniciando.
  systemctl.Recusar("stop", "Access denied");
  systemctl.Roteiro("start", {"activating"});
  ControleServicosSystemctl controle;
  EXPECT_TRUE(controle.Iniciar("ServicoVorzo"));
  EXPECT_FALSE(controle.Parar("ServicoVorzo"));
  EXPECT_EQ(controle.Estado("ServicoVorzo"), EstadoServico::Iniciando);
  EXPECT_FALSE(controle.Iniciar("../x"));
  EXPECT_EQ(controle.Estado("../x"), EstadoServico::Desconhecido);
  // Iniciar runs reset-failed before `start --no-block`, and a refused stop is false. The "../x"
  // calls add nothing to the log because the name is rejected first.
  EXPECT_EQ(Chamadas(),
            "reset-failed ServicoVorzo.service\n"
            "start --no-block ServicoVorzo.service\n"
            "stop --no-block ServicoVorzo.service\n"
            "show -p ActiveState --value ServicoVorzo.service\n");
  // With a systemctl path that does not exist, Iniciar returns false and Estado returns
  // Desconhecido; neither throws.
  DefinirCaminhoSystemctl(systemctl.Pasta() / "nao-existe");
  EXPECT_FALSE(controle.Iniciar("ServicoVorzo"));
  EXPECT_EQ(controle.Estado("ServicoVorzo"), EstadoServico::Desconhecido);
}

// Installed is any LoadState but "not-found"; a manager that cannot be asked knows no unit.
TEST(ServicosSystemctlInstalado, PeloLoadState) {
  // The fake is built on a temporary unit folder. Whether ServicoVorzo.service exists there sets
  // the LoadState it reports, unless Carga gives one.
  teste::PastaTemporaria unidades;
  teste::SystemctlFalso systemctl(unidades.caminho());
  DefinirCaminhoSystemctl(systemctl.Caminho());
  struct Caso {
    const char* nome;
    bool arquivoUnidade;
    const char* carga;  // empty: from the unit file
    bool recusado;
    bool instalado;
  };
  const std::vector<Caso> casos = {
      {"unit file present", true, "", false, true},
      {"no unit file", false, "", false, false},
      {"not-found", true, "not-found", false, false},
      {"masked", false, "masked", false, true},
      {"systemctl refuses", true, "", true, false},
  };
  ControleServicosSystemctl controle;
  // Each case starts from a clean state: the unit file is removed (a missing file is no error) and
  // rewritten if needed, the load state and the show refusal are set, and earlier calls are
  // forgotten. Every case then expects exactly one LoadState query. "masked" counts as installed
  // without a file. A refused show counts as not installed, even with the file present.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    fs::remove(unidades / "ServicoVorzo.service", ec);
    if (c.arquivoUnidade) teste::GravarArquivo(unidades / "ServicoVorzo.service", "[Unit]\n");
    systemctl.Carga(c.carga);
    if (c.recusado) systemctl.Recusar("show"); else systemctl.Aceitar("show");
    systemctl.EsquecerChamadas();
    EXPECT_EQ(controle.Instalado("ServicoVorzo"), c.instalado);
    EXPECT_EQ(systemctl.TextoChamadas(), "show -p LoadState --value ServicoVorzo.service\n");
  }
  // A name that is not a plain unit name is false with no call. A missing executable is false too,
  // and the override is cleared at the end because this test has no fixture to do it.
  EXPECT_FALSE(controle.Instalado("../x"));
  DefinirCaminhoSystemctl(systemctl.Pasta() / "nao-existe");
  EXPECT_FALSE(controle.Instalado("ServicoVorzo"));
  DefinirCaminhoSystemctl({});
}

TEST(ServicosSystemctlAcesso, RootOuOQueForInjetado) {
  // Without an injected check, AcessoTotal follows whether the effective user id is root. With a
  // check, it returns whatever the callback returns.
  EXPECT_EQ(ControleServicosSystemctl().AcessoTotal(), ::geteuid() == 0);
  for (bool injetado : {true, false}) {
    EXPECT_EQ(ControleServicosSystemctl([injetado] { return injetado; }).AcessoTotal(), injetado);
  }
}

// A list-units failure throws Erro carrying systemctl's own message. A missing executable also
// throws here, unlike the control class, which answers false.
TEST_F(ServicosSystemctlFalso, FalhaDoSystemctlLevantaErroComAMensagem) {
  Preparar("", "", 0, "Failed to connect to bus: No such file or directory");
  try {
    RegistroServicosSystemctl().EmExecucao();
    FAIL() << "sem erro";
  } catch (const Erro& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to connect to bus"), std::string::npos) << e.what();
  }
  DefinirCaminhoSystemctl(systemctl.Pasta() / "nao-existe");
  EXPECT_THROW(RegistroServicosSystemctl().EmExecucao(), Erro);
}

// The drop-in is written at "<unit>.service.d/recovery.conf" under the folder given to the
// manager. The 500ms delay becomes RestartSec, and the other two arguments do not appear in the
// file. "ServicoVorzo" and "ServicoVorzo.service" name the same file. Each successful call runs
// daemon-reload once, hence the two calls.
TEST_F(ServicosSystemctlFalso, RecuperacaoGravaDropInERecarrega) {
  Preparar("", "");
  teste::PastaTemporaria unidades;
  GerenciadorServicosSystemd gerenciador(unidades.caminho());
  const std::string esperado =
      "# Written by the service installer: restart whenever the service ends.\n"
      "[Unit]\n"
      "StartLimitIntervalSec=0\n"
      "\n[Service]\n"
      "Restart=always\n"
      "RestartSec=500ms\n";
  const fs::path dropIn = unidades / "ServicoVorzo.service.d" / "recovery.conf";
  ASSERT_TRUE(gerenciador.DefinirAcoesFalha("ServicoVorzo", 500ms, 3, 0s));
  EXPECT_EQ(teste::LerArquivoInteiro(dropIn), esperado);
  // Installing again replaces the file rather than adding to it.
  teste::GravarArquivo(dropIn, "[Service]\nRestart=no\n");
  ASSERT_TRUE(gerenciador.DefinirAcoesFalha("ServicoVorzo.service", 500ms, 3, 0s));
  EXPECT_EQ(teste::LerArquivoInteiro(dropIn), esperado);
  EXPECT_EQ(Chamadas(), "daemon-reload\ndaemon-reload\n");
  size_t arquivos = 0;
  for (const auto& e : fs::directory_iterator(dropIn.parent_path())) arquivos += e.is_regular_file();
  EXPECT_EQ(arquivos, 1u);  // no temporary left behind
}

// When daemon-reload is refused the call is false even though the drop-in folder was already
// written; it is the one entry left afterwards. The escaping names are rejected before any disk
// write or systemctl call, so only one daemon-reload appears.
TEST_F(ServicosSystemctlFalso, RecuperacaoRecusada) {
  Preparar("", "", 1);
  teste::PastaTemporaria unidades;
  GerenciadorServicosSystemd gerenciador(unidades.caminho());
  EXPECT_FALSE(gerenciador.DefinirAcoesFalha("ServicoVorzo", 500ms, 3, 0s)) << "daemon-reload falhou";
  // A name that would leave the unit folder never reaches the disk or systemctl.
  for (const char* nome : {"../../etc/cron.d/x", "a/b", ""}) {
    EXPECT_FALSE(gerenciador.DefinirAcoesFalha(nome, 500ms, 3, 0s)) << nome;
  }
  EXPECT_EQ(Chamadas(), "daemon-reload\n");
  size_t entradas = 0;
  for (const auto& e : fs::directory_iterator(unidades.caminho())) {
    EXPECT_EQ(e.path().filename(), "ServicoVorzo.service.d");
    ++entradas;
  }
  EXPECT_EQ(entradas, 1u);

  // Unit folder that cannot be created (a file is in the way).
  teste::GravarArquivo(unidades / "Outro.service.d", "");
  // A regular file named Outro.service.d blocks creating the folder, and the call answers false
  // instead of throwing.
  EXPECT_FALSE(gerenciador.DefinirAcoesFalha("Outro", 500ms, 3, 0s));
}

}  // namespace
}  // namespace vorzo::plataforma
