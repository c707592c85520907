#include "server/Servico.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/Erro.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Servicos.hpp"
#include "server/VorzoBusiness.hpp"
#include "support/BancoTeste.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"
#include "support/SystemctlFalso.hpp"

namespace {
namespace fs = std::filesystem;
using vorzo::TModoExecucao;
using vorzo::teste::GravarArquivo;
using vorzo::teste::LerArquivoInteiro;
using vorzo::teste::LerLog;
using vorzo::teste::PastaTemporaria;
using vorzo::teste::PortaAceita;

using vorzo::teste::Contem;

// Puts the process's command line back when the test ends.
class LinhaComandoDoTeste {
 public:
  // Saves the current command line by value before replacing it, so the destructor can put the
  // same arguments back even though each case in a loop installs a different one.
  explicit LinhaComandoDoTeste(std::vector<std::string> argumentos) : anterior_(vorzo::LinhaComando()) {
    vorzo::DefinirLinhaComando(std::move(argumentos));
  }
  ~LinhaComandoDoTeste() { vorzo::DefinirLinhaComando(anterior_); }

 private:
  std::vector<std::string> anterior_;
};

// ---- Modes ----

TEST(ServicoModo, EscolhidoPelaLinhaDeComando) {
  // One row per command line: the arguments, with argument 0 being the program, and the mode they
  // must select.
  struct Caso {
    std::vector<std::string> argumentos;
    TModoExecucao modo;
  };
  // Read together, the rows fix these rules. DEBUG and CONFIG match only in capitals, while
  // /INSTALL, /UNINSTALL and /ATUALIZAR match in any case and at any position. DEBUG in first
  // position means Replay and wins over CONFIG. DEBUG in a later position counts only when MOCADO
  // follows it. Unknown words such as LOGANTIGO or --porta=7081 leave the mode unchanged.
  const std::vector<Caso> casos = {
      {{"ZelvanoVorzo"}, TModoExecucao::Servico},
      {{"ZelvanoVorzo", "DEBUG"}, TModoExecucao::Replay},
      {{"ZelvanoVorzo", "DEBUG", "MOCADO"}, TModoExecucao::Replay},
      {{"ZelvanoVorzo", "X", "DEBUG", "MOCADO"}, TModoExecucao::Replay},
      {{"ZelvanoVorzo", "X", "DEBUG"}, TModoExecucao::Servico},
      {{"ZelvanoVorzo", "MOCADO"}, TModoExecucao::Servico},
      {{"ZelvanoVorzo", "debug"}, TModoExecucao::Servico},
      {{"ZelvanoVorzo", "CONFIG"}, TModoExecucao::Configurador},
      {{"ZelvanoVorzo", "config"}, TModoExecucao::Servico},
      {{"ZelvanoVorzo", "DEBUG", "CONFIG"}, TModoExecucao::Replay},
      {{"ZelvanoVorzo", "/INSTALL"}, TModoExecucao::Instalar},
      {{"ZelvanoVorzo", "/install"}, TModoExecucao::Instalar},
      {{"ZelvanoVorzo", "/UNINSTALL"}, TModoExecucao::Desinstalar},
      {{"ZelvanoVorzo", "LOGANTIGO", "/Uninstall"}, TModoExecucao::Desinstalar},
      {{"ZelvanoVorzo", "/ATUALIZAR"}, TModoExecucao::InstalarAtualizacao},
      {{"ZelvanoVorzo", "/atualizar"}, TModoExecucao::InstalarAtualizacao},
      {{"ZelvanoVorzo", "--porta=7081"}, TModoExecucao::Servico},
      {{"/INSTALL"}, TModoExecucao::Servico},  // argument 0 is the program, never a switch
  };
  for (const Caso& c : casos) {
    std::string descricao;
    // Builds the arguments into one text, so that a failing row names its own command line.
    for (const auto& a : c.argumentos) descricao += a + " ";
    // Scoped to the loop body, so each row's command line is undone before the next row installs
    // its own.
    LinhaComandoDoTeste linha(c.argumentos);
    EXPECT_EQ(vorzo::ModoDaLinhaComando(), c.modo) << descricao;
  }
}

// ---- The unit ----

TEST(ServicoUnidade, TextoComAsDefinicoesDeRecuperacao) {
  // Compares the whole unit text: any added, missing or reordered line fails the test.
  const std::string t = vorzo::TextoUnidadeServico("/opt/vorzo/ZelvanoVorzo", "vorzo", "/opt/mirtelo");
  EXPECT_EQ(t,
            "[Unit]\n"
            "Description=ZelvanoVorzoService\n"
            "After=network.target postgresql.service\n"
            "StartLimitIntervalSec=0\n"
            "\n[Service]\n"
            "Type=notify\n"
            "ExecStartPre=+\"/opt/vorzo/ZelvanoVorzo\" /ATUALIZAR\n"
            "ExecStart=\"/opt/vorzo/ZelvanoVorzo\"\n"
            "Environment=\"MIRTELO_ROOT=/opt/mirtelo\"\n"
            "User=vorzo\n"
            "Restart=always\n"
            "RestartSec=500ms\n"
            "TimeoutStartSec=120\n"
            "TimeoutStopSec=150\n"
            "KillMode=mixed\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
  // Without a user of its own the service replaces its executable itself: no start command.
  const std::string semUsuario = vorzo::TextoUnidadeServico("/opt/vorzo/ZelvanoVorzo", "", "/opt/mirtelo");
  EXPECT_FALSE(Contem(semUsuario, "User="));
  EXPECT_FALSE(Contem(semUsuario, "ExecStartPre"));
  // systemd kills only after the calls' drain (the restart's limit) has had its time.
  EXPECT_TRUE(Contem(vorzo::TextoUnidadeServico("/opt/vorzo/ZelvanoVorzo", "", "/opt/mirtelo", std::chrono::seconds(300)),
                     "\nTimeoutStopSec=330\n"));
}

// Characters that systemd would expand or split on must come out escaped. The executable is
// quoted, with % doubled to %% and $ doubled to $$. The root is written inside a quoted
// Environment= line, where % is doubled and $ is left as it is. A double quote and a backslash in
// the path each get a backslash in front.
TEST(ServicoUnidade, CaminhosSaoProtegidosParaOSystemd) {
  struct Caso {
    const char* executavel;
    const char* raiz;
    const char* execStart;
    const char* ambiente;
  };
  const std::vector<Caso> casos = {
      {"/opt/Meu Posto/ZelvanoVorzo", "/opt/m", "ExecStart=\"/opt/Meu Posto/ZelvanoVorzo\"\n",
       "Environment=\"MIRTELO_ROOT=/opt/m\"\n"},
      {"/opt/100%/Zel$HOME", "/r/50%", "ExecStart=\"/opt/100%%/Zel$$HOME\"\n", "Environment=\"MIRTELO_ROOT=/r/50%%\"\n"},
      {"/opt/a\"b\\c/Z", "/r/$x", "ExecStart=\"/opt/a\\\"b\\\\c/Z\"\n", "Environment=\"MIRTELO_ROOT=/r/$x\"\n"},
  };
  for (const Caso& c : casos) {
    const std::string t = vorzo::TextoUnidadeServico(c.executavel, "", c.raiz);
    EXPECT_TRUE(Contem(t, c.execStart)) << t;
    EXPECT_TRUE(Contem(t, c.ambiente)) << t;
    // The start command names the same file, quoted the same way.
    const std::string comUsuario = vorzo::TextoUnidadeServico(c.executavel, "vorzo", c.raiz);
    // Worked example: "ExecStart=\"/opt/Meu Posto/ZelvanoVorzo\"\n" loses its "ExecStart=" prefix
    // here. The next line then drops the trailing newline and adds " /ATUALIZAR\n", giving the
    // exact ExecStartPre line expected in the unit.
    const std::string pre = std::string(c.execStart).substr(std::string("ExecStart=").size());
    EXPECT_TRUE(Contem(comUsuario, "\nExecStartPre=+" + pre.substr(0, pre.size() - 1) + " /ATUALIZAR\n")) << comUsuario;
  }
}

TEST(ServicoUnidade, RecusaValoresQueMudariamAUnidade) {
  struct Caso {
    const char* nome;
    std::string executavel;
    std::string usuario;
    std::string raiz;
  };
  // A relative path, a line break in any value, a space in the user, or a user starting with a
  // hyphen must each throw vorzo::Erro instead of producing a unit.
  const std::vector<Caso> casos = {
      {"caminho relativo", "ZelvanoVorzo", "", "/opt/m"},
      {"quebra de linha no caminho", "/opt/x\nExecStartPre=/bin/rm", "", "/opt/m"},
      {"quebra de linha na raiz", "/opt/ZelvanoVorzo", "", "/opt/m\nUser=root"},
      {"usuario com quebra de linha", "/opt/ZelvanoVorzo", "vorzo\nExecStartPre=/bin/sh", "/opt/m"},
      {"usuario com espaco", "/opt/ZelvanoVorzo", "vor zo", "/opt/m"},
      {"usuario comecando com hifen", "/opt/ZelvanoVorzo", "-vorzo", "/opt/m"},
  };
  for (const Caso& c : casos) {
    EXPECT_THROW(vorzo::TextoUnidadeServico(c.executavel, c.usuario, c.raiz), vorzo::Erro) << c.nome;
  }
}

TEST(ServicoUnidade, ConfiguracaoDaSecaoServico) {
  // An empty ini gives these defaults: the standard systemd folder, no user and no systemctl path.
  const auto padrao = vorzo::LerConfiguracaoServico(vorzo::TIniArquivo::DeTexto(""));
  EXPECT_EQ(padrao.pastaUnidades, "/etc/systemd/system");
  EXPECT_EQ(padrao.usuario, "");
  EXPECT_TRUE(padrao.systemctl.empty());
  const auto lida = vorzo::LerConfiguracaoServico(
      vorzo::TIniArquivo::DeTexto("[servico]\nPASTA_UNIDADES=/tmp/u\nUSUARIO=posto\nSYSTEMCTL=/usr/local/bin/sc\n"));
  EXPECT_EQ(lida.pastaUnidades, "/tmp/u");
  EXPECT_EQ(lida.usuario, "posto");
  EXPECT_EQ(lida.systemctl, "/usr/local/bin/sc");
}

// Each place belongs to the user (owner and group) with its mode.
struct LugarDoUsuario {
  fs::path caminho;
  mode_t modo;
};
// Uses lstat so a link is judged by itself, not by its target. The 07777 mask keeps the setuid,
// setgid and sticky bits, so those must be clear too. A failed ASSERT returns only from this
// helper, and the calling test goes on.
void SaoDoUsuario(const std::vector<LugarDoUsuario>& lugares, uid_t uid, gid_t gid) {
  for (const LugarDoUsuario& l : lugares) {
    SCOPED_TRACE(l.caminho.string());
    struct stat st {};
    ASSERT_EQ(::lstat(l.caminho.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 07777, l.modo);
  }
}

// A systemctl stand-in: records each call's arguments, one line per call, and fails the commands
// named in the file "falhar" (one per line).
class ServicoSystemctl : public ::testing::Test {
 protected:
  // The units folder must exist before any install, because InstalarServico fails without calling
  // systemctl when it is missing.
  void SetUp() override {
    fs::create_directories(unidades);
    configuracao.pastaUnidades = unidades;
    configuracao.systemctl = systemctl.Caminho();
  }
  // Clears the systemctl path set from this fixture's configuration, so later tests do not run
  // this fixture's fake program.
  void TearDown() override { vorzo::plataforma::DefinirCaminhoSystemctl({}); }

  std::vector<std::string> Chamadas() { return systemctl.Chamadas(); }
  void EsquecerChamadas() { systemctl.EsquecerChamadas(); }
  // One verb refused at a time.
  void Falhar(const std::string& comando) {
    // Lets the verb refused before through again, so that only the newly named verb fails. An
    // empty name just clears the refusal.
    if (!recusado.empty()) systemctl.Aceitar(recusado);
    recusado = comando;
    if (!comando.empty()) systemctl.Recusar(comando);
  }

  vorzo::teste::RaizTemporaria raiz;
  // Under the temporary root: /INSTALL makes folders beside the executable for a service user.
  fs::path executavel = raiz.caminho() / "Services" / "ZelvanoVorzo";
  PastaTemporaria pasta;
  fs::path unidades = pasta / "system";
  fs::path unidade = unidades / "ServicoVorzo.service";
  vorzo::teste::SystemctlFalso systemctl{unidades};
  std::string recusado;
  vorzo::TConfiguracaoServico configuracao;
};

// The success line goes to the standard output: the configurator shows the standard error as
// errors.
TEST_F(ServicoSystemctl, InstalarGravaAUnidadeRecarregaEHabilita) {
  configuracao.usuario = "nobody";
  configuracao.limiteReinicio = std::chrono::seconds(200);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both output streams are captured: the test checks that the success line goes to the standard
  // output and that the standard error stays empty.
  const int codigo = vorzo::InstalarServico(configuracao, executavel);
  const std::string saida = ::testing::internal::GetCapturedStdout();
  const std::string erros = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(codigo, 0) << erros;
  EXPECT_TRUE(Contem(saida, "ServicoVorzo - serviço instalado (" + unidade.string() + ").")) << saida;
  EXPECT_EQ(erros, "");
  EXPECT_EQ(LerArquivoInteiro(unidade), vorzo::TextoUnidadeServico(executavel, "nobody",
                                                                   vorzo::plataforma::RaizMirtelo(),
                                                                   std::chrono::seconds(200)));
  // The restart limit of 200 seconds gives a stop timeout of 230.
  EXPECT_TRUE(Contem(LerArquivoInteiro(unidade), "\nTimeoutStopSec=230\n"));
  // reload comes first so that systemd sees the new unit before it is enabled.
  EXPECT_EQ(Chamadas(), (std::vector<std::string>{"daemon-reload", "enable ServicoVorzo.service"}));
  // The unit is left 0644: only root writes it, and everyone can read it.
  EXPECT_EQ(fs::status(unidade).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The temporary file used while writing the unit must not be left behind.
  EXPECT_FALSE(fs::exists(unidades / "ServicoVorzo.service.tmp"));
}

// The service's user stages its updates in a folder of its own, which only root can make under
// the station root: /INSTALL makes it (or takes over one already there) and gives it to that user
// alone.
TEST_F(ServicoSystemctl, InstalarDaAoUsuarioAPastaDasAtualizacoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a folder to another user";
  const fs::path preparo = vorzo::plataforma::RaizMirtelo() / "Atualizacao";
  struct Caso {
    const char* nome;
    std::function<void()> antes;
    int codigo;
  };
  // A missing folder is created. A root-owned folder open to everyone is taken over and closed to
  // 0700. A symbolic link in its place is refused with code 1.
  const std::vector<Caso> casos = {
      {"pasta nova", [&] { fs::remove_all(preparo); }, 0},
      {"pasta de root aberta a todos", [&] {
         fs::create_directories(preparo);
         fs::permissions(preparo, fs::perms::all);
       }, 0},
      {"uma ligacao no lugar da pasta", [&] {
         fs::remove_all(preparo);
         fs::create_directories(pasta / "outra");
         fs::create_symlink(pasta / "outra", preparo);
       }, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    c.antes();
    configuracao.usuario = "nobody";
    EXPECT_EQ(vorzo::InstalarServico(configuracao, executavel), c.codigo);
    struct stat st {};
    ASSERT_EQ(::lstat(preparo.c_str(), &st), 0);
    if (c.codigo == 0) {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    } else {
      // Refused before anything is written: neither the link's target nor the unit changed.
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      // The link's target keeps root as its owner, showing the install did not follow the link.
      EXPECT_EQ(::lstat((pasta / "outra").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_FALSE(fs::exists(unidade));
      EXPECT_TRUE(Contem(LerLog(), "nao foi possivel dar " + preparo.string() + " ao usuario nobody")) << LerLog();
    }
    // Removes the unit between cases, so the link case can check that no unit was written.
    fs::remove(unidade);
  }
}

TEST_F(ServicoSystemctl, InstalarFalhaQuandoOSystemdRecusa) {
  struct Caso {
    const char* falha;
    std::vector<std::string> chamadas;
  };
  // When daemon-reload is refused, enable is never called. When enable is refused, both calls have
  // been made. The install returns 1 in both cases.
  const std::vector<Caso> casos = {
      {"daemon-reload", {"daemon-reload"}},
      {"enable", {"daemon-reload", "enable ServicoVorzo.service"}},
  };
  for (const Caso& c : casos) {
    // The unit written by the earlier case stays in place. Only the recorded calls are cleared, so
    // each case sees its own call list.
    EsquecerChamadas();
    Falhar(c.falha);
    EXPECT_EQ(vorzo::InstalarServico(configuracao, executavel), 1) << c.falha;
    EXPECT_EQ(Chamadas(), c.chamadas) << c.falha;
  }
  EXPECT_TRUE(Contem(LerLog(), "falhou enable"));
}

TEST_F(ServicoSystemctl, InstalarSemPastaDeUnidadesNaoChamaOSystemd) {
  // With no units folder the install stops before writing anything or calling systemctl.
  configuracao.pastaUnidades = pasta / "nao-existe";
  EXPECT_EQ(vorzo::InstalarServico(configuracao, executavel), 1);
  EXPECT_TRUE(Chamadas().empty());
}

TEST_F(ServicoSystemctl, InstalarRecusaUsuarioInvalidoSemGravarNada) {
  // The line break is caught by the unit-text check before the file is written or systemctl is
  // called.
  configuracao.usuario = "a\nExecStartPre=/bin/sh";
  EXPECT_EQ(vorzo::InstalarServico(configuracao, executavel), 1);
  EXPECT_FALSE(fs::exists(unidade));
  EXPECT_TRUE(Chamadas().empty());
}

// A user the system does not know: systemd would take the unit and never start it.
TEST_F(ServicoSystemctl, InstalarRecusaUsuarioQueOSistemaNaoConhece) {
  configuracao.usuario = "postoo";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(vorzo::InstalarServico(configuracao, executavel), 1);
  const std::string erros = ::testing::internal::GetCapturedStderr();
  // The message for the operator on the standard error has accents, while the log line checked
  // below is written without them.
  EXPECT_TRUE(Contem(erros, "ServicoVorzo - /INSTALL recusado: usuário do serviço postoo")) << erros;
  EXPECT_TRUE(Contem(erros, "não conhece")) << erros;
  EXPECT_TRUE(Contem(LerLog(), "usuario do servico postoo")) << LerLog();
  EXPECT_FALSE(fs::exists(unidade));
  EXPECT_TRUE(Chamadas().empty());
  // Nothing under the station root either.
  EXPECT_FALSE(fs::exists(raiz.caminho() / "Certificado"));
  EXPECT_FALSE(fs::exists(raiz.caminho() / "NFCE"));
}

// Run as root for a service user, /INSTALL makes every folder the service writes under the station
// root and gives it to that user, the certificate's private key readable by it alone; what the
// user already owns there is never followed to another file.
TEST_F(ServicoSystemctl, InstalarDaAoUsuarioAsPastasQueOServicoGrava) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give folders to another user";
  const passwd* conta = ::getpwnam("nobody");
  if (conta == nullptr) GTEST_SKIP() << "the system has no user nobody";
  const fs::path r = raiz.caminho();
  GravarArquivo(r / "Certificado" / "MIRTELO_AUTOMACAO.pfx", "pfx");
  ::chmod((r / "Certificado" / "MIRTELO_AUTOMACAO.pfx").c_str(), 0644);
  configuracao.usuario = "nobody";
  ASSERT_EQ(vorzo::InstalarServico(configuracao, executavel), 0) << LerLog();
  // Each folder the service writes is given to nobody at 0700, and the key at 0600. This includes
  // the log folder, the Relatorios folder beside the executable and the updates folder.
  SaoDoUsuario({{vorzo::CaminhoArquivoLog().parent_path(), 0700},
                {r / "LOG" / "ZelvanoVorzoPista", 0700},
                {r / "LOG" / "PDV", 0700},
                {r / "Certificado", 0700},
                {r / "Certificado" / "MIRTELO_AUTOMACAO.pfx", 0600},
                {r / "NFCE" / "XML", 0700},
                {r / "TMP", 0700},
                {executavel.parent_path() / "Relatorios", 0700},
                {r / "Atualizacao", 0700}},
               conta->pw_uid, conta->pw_gid);
  struct stat st {};
  // The folders above them stay root's.
  for (const fs::path& p : {r, r / "LOG", r / "NFCE"}) {
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << p;
  }

  // The user put a link where the certificate goes.
  const fs::path alvo = pasta / "alvo";
  GravarArquivo(alvo, "de root");
  ::chmod(alvo.c_str(), 0644);
  fs::remove(r / "Certificado" / "MIRTELO_AUTOMACAO.pfx");
  // A link now sits where the key was, pointing at a root file outside the station root.
  fs::create_symlink(alvo, r / "Certificado" / "MIRTELO_AUTOMACAO.pfx");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(vorzo::InstalarServico(configuracao, executavel), 1);
  const std::string erros = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Contem(erros, "MIRTELO_AUTOMACAO.pfx ao usuário nobody: ")) << erros;
  // stat follows the link: the root file it points to keeps its owner and its 0644 mode, so the
  // install neither changed its ownership nor changed its mode.
  ASSERT_EQ(::stat(alvo.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A typo in the user, then the right one, then a change of user: what the folders already hold
// (the log root made, its archives, the NFC-e messages by year, month and day) goes with them to
// the user now named, so that its service can write its log and its messages.
TEST_F(ServicoSystemctl, InstalarDeNovoDaOQueAsPastasGuardamAoNovoUsuario) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give folders to another user";
  const passwd* antigo = ::getpwnam("daemon");
  if (antigo == nullptr) GTEST_SKIP() << "the system has no user daemon";
  const uid_t uidAntigo = antigo->pw_uid;
  const passwd* novo = ::getpwnam("nobody");
  if (novo == nullptr) GTEST_SKIP() << "the system has no user nobody";
  const uid_t uidNovo = novo->pw_uid;
  const gid_t gidNovo = novo->pw_gid;
  const fs::path r = raiz.caminho();
  // The log this process has written so far, as root.
  vorzo::GravarLog("ServicoVorzo - teste: antes do /INSTALL");
  ASSERT_FALSE(LerLog().empty());
  const fs::path log = vorzo::CaminhoArquivoLog();

  configuracao.usuario = "postoo";
  // The unknown user is refused and leaves ownership as it was.
  EXPECT_EQ(vorzo::InstalarServico(configuracao, executavel), 1);
  configuracao.usuario = "daemon";
  ASSERT_EQ(vorzo::InstalarServico(configuracao, executavel), 0) << LerLog();
  struct stat st {};
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  // A later install for a correct user still hands over the log that root made earlier.
  EXPECT_EQ(st.st_uid, uidAntigo) << "the log root made before the user was right";

  // What the old user's service left.
  const fs::path arquivo = log.parent_path() / "ZelvanoVorzo.0.log.zip";
  const fs::path dia = r / "NFCE" / "XML" / "2026" / "12" / "17";
  const fs::path mensagem = dia / "nfce-autorizacao.xml";
  const fs::path certificado = r / "Certificado" / "MIRTELO_AUTOMACAO.pfx";
  // These files are written as the old user, as that user's service would have written them, to
  // check they are handed on to the next user.
  ASSERT_EQ(vorzo::teste::ComoOutroUsuario(uidAntigo,
                                           [&] {
                                             GravarArquivo(arquivo, "zip");
                                             fs::create_directories(dia);
                                             GravarArquivo(mensagem, "<xml/>");
                                             GravarArquivo(certificado, "pfx");
                                           }),
            0);
  configuracao.usuario = "nobody";
  ASSERT_EQ(vorzo::InstalarServico(configuracao, executavel), 0) << LerLog();
  // After the change to nobody, everything the old user made belongs to nobody, with folders at
  // 0700 and files at 0600.
  SaoDoUsuario({{log, 0600},
                {arquivo, 0600},
                {r / "NFCE" / "XML" / "2026", 0700},
                {r / "NFCE" / "XML" / "2026" / "12", 0700},
                {dia, 0700},
                {mensagem, 0600},
                {certificado, 0600}},
               uidNovo, gidNovo);
}

// Something in a folder the service writes that root must not hand over or follow: /INSTALL
// refuses with the reason before it changes anything, so the station stays as it was (no folder
// made, none given, no unit).
TEST_F(ServicoSystemctl, InstalarRecusaOQueNaoEntregaSemMudarNada) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give folders to another user";
  if (::getpwnam("nobody") == nullptr) GTEST_SKIP() << "the system has no user nobody";
  // An owner that is neither root nor nobody, so the unchanged owner of NFCE/XML shows that
  // nothing was handed over before the refusal.
  constexpr uid_t kOutro = 4242;
  const fs::path r = raiz.caminho();
  const fs::path dia = r / "NFCE" / "XML" / "2026" / "12";
  const fs::path alvo = pasta / "de-root";
  struct Caso {
    const char* nome;
    fs::path lugar;
    std::function<void()> colocar;
    const char* motivo;
  };
  // Three things are refused, each with its own reason: a symbolic link, a second hard link to a
  // root file, and a FIFO in place of an ordinary file.
  const std::vector<Caso> casos = {
      {"ligacao simbolica entre as mensagens", dia / "17", [&] { fs::create_symlink(alvo, dia / "17"); },
       "é uma ligação simbólica"},
      {"segundo nome de um arquivo de root", dia / "nfce.xml",
       [&] { fs::create_hard_link(alvo, dia / "nfce.xml"); }, "o arquivo tem mais de um nome"},
      {"fila no lugar de um arquivo", dia / "fila", [&] { ASSERT_EQ(::mkfifo((dia / "fila").c_str(), 0600), 0); },
       "não é um arquivo comum"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    // Each case starts from a fresh tree. The error code keeps a missing path from throwing.
    fs::remove_all(r / "NFCE", ec);
    fs::remove_all(r / "Atualizacao", ec);
    fs::remove(unidade, ec);
    GravarArquivo(alvo, "de root");
    ::chmod(alvo.c_str(), 0644);
    fs::create_directories(dia);
    ASSERT_EQ(::chown((r / "NFCE" / "XML").c_str(), kOutro, kOutro), 0);
    c.colocar();
    EsquecerChamadas();
    configuracao.usuario = "nobody";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vorzo::InstalarServico(configuracao, executavel), 1);
    const std::string erros = ::testing::internal::GetCapturedStderr();
    // The reason names the exact path found and the check it failed.
    EXPECT_TRUE(Contem(erros, "não foi possível dar " + c.lugar.string() + " ao usuário nobody: " + c.motivo)) << erros;
    struct stat st {};
    ASSERT_EQ(::stat(alvo.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::lstat((r / "NFCE" / "XML").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOutro) << "given before the refusal";
    // The updates folder that a successful install would make is also absent, so the refusal comes
    // before any step that makes something.
    EXPECT_FALSE(fs::exists(r / "Atualizacao")) << "made before the refusal";
    EXPECT_FALSE(fs::exists(unidade));
    EXPECT_TRUE(Chamadas().empty());
  }
}

TEST_F(ServicoSystemctl, DesinstalarParaDesabilitaRemoveERecarrega) {
  ASSERT_EQ(vorzo::InstalarServico(configuracao, executavel), 0);
  // What the configurator adds beside the unit goes with it; someone else's drop-in stays.
  GravarArquivo(unidades / "ServicoVorzo.service.d" / "recovery.conf", "[Service]\n");
  EsquecerChamadas();
  ASSERT_EQ(vorzo::DesinstalarServico(configuracao), 0);
  EXPECT_FALSE(fs::exists(unidade));
  EXPECT_FALSE(fs::exists(unidades / "ServicoVorzo.service.d"));
  // The service is stopped and disabled before the unit goes, and systemd is reloaded last so that
  // it drops the unit.
  EXPECT_EQ(Chamadas(), (std::vector<std::string>{"stop ServicoVorzo.service", "disable ServicoVorzo.service",
                                                  "daemon-reload"}));

  ASSERT_EQ(vorzo::InstalarServico(configuracao, executavel), 0);
  GravarArquivo(unidades / "ServicoVorzo.service.d" / "recovery.conf", "[Service]\n");
  GravarArquivo(unidades / "ServicoVorzo.service.d" / "local.conf", "[Service]\n");
  ASSERT_EQ(vorzo::DesinstalarServico(configuracao), 0);
  EXPECT_FALSE(fs::exists(unidades / "ServicoVorzo.service.d" / "recovery.conf"));
  // Only the configurator's own drop-in goes. Another file in the same folder stays, and so does
  // the folder.
  EXPECT_TRUE(fs::exists(unidades / "ServicoVorzo.service.d" / "local.conf"));
}

TEST_F(ServicoSystemctl, DesinstalarSeguePorCimaDeUnidadeParadaOuAusente) {
  struct Caso {
    const char* falha;
    bool instalada;
    int codigo;
  };
  // Stop and disable failures are tolerated, also when no unit was installed. Only a refused
  // daemon-reload makes uninstall return 1.
  const std::vector<Caso> casos = {
      {"stop", true, 0},
      {"disable", true, 0},
      {"stop", false, 0},
      {"daemon-reload", true, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.falha) + (c.instalada ? " instalada" : " ausente"));
    // Clears the previous case's refusal so the install before this case succeeds.
    Falhar("");
    if (c.instalada) {
      ASSERT_EQ(vorzo::InstalarServico(configuracao, executavel), 0);
    }
    Falhar(c.falha);
    EsquecerChamadas();
    EXPECT_EQ(vorzo::DesinstalarServico(configuracao), c.codigo);
    // The unit is removed even when a step fails, and daemon-reload is still the last call made.
    EXPECT_FALSE(fs::exists(unidade));
    EXPECT_EQ(Chamadas().back(), "daemon-reload");
  }
}

// ---- The service module ----

class ServicoModulo : public ::testing::Test {
 protected:
  vorzo::TConfiguracaoServidorWeb Local() {
    vorzo::TConfiguracaoServidorWeb c;
    c.endereco = "127.0.0.1";
    // Port 0 lets the server take any free port; the tests read back the real one from
    // Servidor()->Porta().
    c.porta = 0;
    return c;
  }
  // Call handler that answers every call with a fixed success reply. The tests never send it a
  // call.
  static std::string Ping(const vorzo::soap::TChamadaWebchamada&) { return "{\"RET\":0}"; }
  std::string Log() { return LerLog(); }

  vorzo::teste::RaizTemporaria raiz;
};

TEST_F(ServicoModulo, SemBancoNaoChegaAEscutar) {
  vorzo::DefinirTokenAcesso("t");
  int tentativas = 0;
  // Every connection attempt fails with a login error and is counted, to show at least one attempt
  // was made.
  vorzo::DefinirConectorBanco([&](const vorzo::TParametrosConexao&, int) -> std::unique_ptr<vorzo::TConexao> {
    ++tentativas;
    throw vorzo::ErroBanco("FATAL:  password authentication failed for user \"postgres\"");
  });
  vorzo::TServicoVorzo servico(Local(), Ping);
  EXPECT_FALSE(servico.ServiceStart());
  // When the database fails, start stops before any server is made, so no port is opened.
  EXPECT_EQ(servico.Servidor(), nullptr);
  EXPECT_GE(tentativas, 1);
  EXPECT_TRUE(Contem(Log(), "ServicoVorzo - falha na sequencia de inicio")) << Log();
  // Stopping still succeeds after a failed start.
  EXPECT_TRUE(servico.ServiceStop());
}

TEST_F(ServicoModulo, IniciaComOBancoEParaFechandoAPorta) {
  VORZO_EXIGIR_BANCO();
  // Writes the test database's settings into the file the service reads on start.
  vorzo::teste::GravarIniBanco(vorzo::ArquivoConfiguracaoBanco(), *vorzo::teste::ParametrosBancoDeTeste());
  struct Caso {
    std::optional<std::string> token;
    bool aviso;
  };
  // An empty token and a token made only of spaces both count as no token and bring the warning
  // into the log.
  const std::vector<Caso> casos = {{"um-token", false}, {"", true}, {"   ", true}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(*c.token);
    // Each case reads only its own log, so a warning from an earlier case cannot match.
    vorzo::teste::ApagarLog();
    vorzo::DefinirTokenAcesso(c.token);
    vorzo::TServicoVorzo servico(Local(), Ping);
    ASSERT_TRUE(servico.ServiceStart()) << Log();
    ASSERT_NE(servico.Servidor(), nullptr);
    const int porta = servico.Servidor()->Porta();
    EXPECT_TRUE(PortaAceita(porta));
    EXPECT_EQ(Contem(Log(), "nenhum token de acesso configurado"), c.aviso) << Log();
    EXPECT_TRUE(Contem(Log(), "getConexao1"));
    EXPECT_TRUE(servico.ServiceStop());
    // After stop the port no longer accepts connections, showing the listener was closed.
    EXPECT_FALSE(PortaAceita(porta));
  }
}

}  // namespace
