// The settings file as root reads it: only a file nobody else could have written decides, and a
// refusal names the command that gives the file back to root.
#include "framework/ConfiguracaoProtegida.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/Log.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
using teste::Contem;

constexpr unsigned kUsuario = 4242;

std::string Grupo(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g ? g->gr_name : std::to_string(gid);
}

// Each refusal names a command that, run as it stands, leaves a file root takes.
TEST(ConfiguracaoProtegida, RootSoLeOQueNinguemMaisEscreveu) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file to another user";
  teste::PastaTemporaria pasta;
  fs::permissions(pasta.caminho(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  const fs::path conf = pasta / "Conf";
  const fs::path ini = conf / "PDVService.ini";
  // A folder of the service's user, as TMP/ is.
  const fs::path doUsuario = pasta / "TMP";
  const std::string texto = "[SERVICO]\r\nSYSTEMCTL=/usr/bin/systemctl\r\n";
  const std::string arquivoDeRoot = " -m 0640 /dev/null " + ini.string();
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    std::string correcao;  // empty: read
  };
  const std::vector<Caso> casos = {
      {"de root, lido pelo grupo do usuario",
       [&] {
         ASSERT_EQ(::chown(ini.c_str(), 0, kUsuario), 0);
         ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
       },
       ""},
      {"dado ao usuario, que o reescreveu",
       [&] {
         ASSERT_EQ(::chown(ini.c_str(), kUsuario, kUsuario), 0);
         ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
         ASSERT_EQ(teste::ComoOutroUsuario(kUsuario, [&] { teste::GravarArquivo(ini, texto); }), 0);
       },
       "chown root:" + Grupo(kUsuario) + " " + ini.string() + " && chmod 0640 " + ini.string()},
      {"de root com escrita do grupo",
       [&] { ASSERT_EQ(::chmod(ini.c_str(), 0660), 0); },
       "chown root:root " + ini.string() + " && chmod 0640 " + ini.string()},
      {"numa pasta do usuario",
       [&] { ASSERT_EQ(::chown(conf.c_str(), kUsuario, kUsuario), 0); },
       "chown root: " + conf.string() + " && chmod go-w " + conf.string()},
      {"ligacao para a pasta do usuario, alvo presente",
       [&] {
         fs::remove(ini);
         ASSERT_EQ(teste::ComoOutroUsuario(kUsuario, [&] { teste::GravarArquivo(doUsuario / "x.ini", texto); }), 0);
         ASSERT_EQ(::chown((doUsuario / "x.ini").c_str(), kUsuario, kUsuario), 0);
         fs::create_symlink(doUsuario / "x.ini", ini);
       },
       "rm " + ini.string() + " && install -o root -g " + Grupo(kUsuario) + arquivoDeRoot},
      // Once the user removed the target: refused all the same, never read as no file.
      {"ligacao para a pasta do usuario, alvo removido",
       [&] {
         fs::remove(ini);
         fs::create_symlink(doUsuario / "x.ini", ini);
       },
       "rm " + ini.string() + " && install -o root -g root" + arquivoDeRoot},
      {"pasta das configuracoes ligada a pasta do usuario",
       [&] {
         fs::remove_all(conf);
         fs::create_symlink(doUsuario, conf);
       },
       "rm " + conf.string() + " && install -d -o root -g root -m 0755 " + conf.string()},
      {"fila no nome do arquivo",
       [&] {
         fs::remove(ini);
         ASSERT_EQ(::mkfifo(ini.c_str(), 0640), 0);
       },
       "rm " + ini.string() + " && install -o root -g root" + arquivoDeRoot},
      {"pasta no nome do arquivo",
       [&] {
         fs::remove(ini);
         fs::create_directory(ini);
         teste::GravarArquivo(ini / "dentro", "x");
       },
       "mv " + ini.string() + " " + ini.string() + ".pasta && install -o root -g root" + arquivoDeRoot},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(conf);
    fs::remove_all(doUsuario);
    fs::create_directories(conf);
    fs::create_directories(doUsuario);
    ASSERT_EQ(::chown(doUsuario.c_str(), kUsuario, kUsuario), 0);
    teste::GravarArquivo(ini, texto);
    c.preparar();
    const TConfiguracaoProtegida lida = LerConfiguracaoProtegida(ini);
    EXPECT_EQ(lida.correcao, c.correcao);
    if (c.correcao.empty()) {
      EXPECT_EQ(lida.recusa, "");
      EXPECT_EQ(lida.ini.Ler("SERVICO", "SYSTEMCTL"), "/usr/bin/systemctl");
      continue;
    }
    EXPECT_TRUE(Contem(lida.recusa, "as configurações de " + ini.string() + " não valem para root")) << lida.recusa;
    EXPECT_TRUE(Contem(lida.recusa, "corrija com: " + c.correcao)) << lida.recusa;
    EXPECT_FALSE(lida.ini.TemSecao("SERVICO"));
    ASSERT_EQ(std::system(c.correcao.c_str()), 0) << c.correcao;
    const TConfiguracaoProtegida corrigida = LerConfiguracaoProtegida(ini);
    EXPECT_EQ(corrigida.recusa, "") << "after: " << c.correcao;
  }
  // Root's file whose bytes are no INI text: read as missing, and the log names the file, as the
  // other readers' refusals do.
  fs::remove_all(conf);
  fs::create_directories(conf);
  teste::GravarArquivo(ini, std::string("[SERVICO]\r\nSYSTEMCTL=/x\0y\r\n", 27));
  ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
  const TConfiguracaoProtegida recusada = LerConfiguracaoProtegida(ini);
  EXPECT_EQ(recusada.recusa, "");
  EXPECT_FALSE(recusada.ini.TemSecao("SERVICO"));
  EXPECT_FALSE(recusada.ini.Recusa().empty());
  EXPECT_TRUE(Contem(teste::LerLog(), "Arquivo INI recusado, lido como ausente: " + fs::weakly_canonical(ini).string()))
      << teste::LerLog();
  // No file: nothing to refuse, every key its default.
  const TConfiguracaoProtegida ausente = LerConfiguracaoProtegida(pasta / "nada.ini");
  EXPECT_EQ(ausente.recusa, "");
  EXPECT_FALSE(ausente.ini.TemSecao("SERVICO"));
}

// Root and the service's user read the same settings: a file of root's past the size every
// reader takes is refused by both, one at that size read by both.
TEST(ConfiguracaoProtegida, UmSoLimiteDeTamanhoParaRootEParaOUsuario) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root reads as root and as another user";
  RedefinirEstadoLog();
  teste::RaizTemporaria raiz;
  teste::PastaTemporaria pasta;
  fs::permissions(pasta.caminho(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  const fs::path ini = pasta / "PDVService.ini";
  const std::string secao = "[SERVICO]\r\nUSUARIO=posto\r\n;";
  for (const std::size_t tamanho : {kTamanhoMaximoIni, kTamanhoMaximoIni + 1}) {
    SCOPED_TRACE(tamanho);
    const bool cabe = tamanho <= kTamanhoMaximoIni;
    teste::GravarArquivo(ini, secao + std::string(tamanho - secao.size(), 'x'));
    // Root's, read by the user through its group, as README lays it out.
    ASSERT_EQ(::chown(ini.c_str(), 0, kUsuario), 0);
    ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
    const TConfiguracaoProtegida deRoot = LerConfiguracaoProtegida(ini);
    EXPECT_EQ(deRoot.recusa, "");
    EXPECT_EQ(deRoot.ini.Ler("SERVICO", "USUARIO"), cabe ? "posto" : "");
    EXPECT_EQ(deRoot.ini.Recusa(), cabe ? "" : "maior que 1 MiB");
    const int doUsuario = teste::ComoOutroUsuario(kUsuario, [&] {
      const TConfiguracaoProtegida lida = LerConfiguracaoProtegida(ini);
      ::_exit(lida.ini.Ler("SERVICO", "USUARIO") == "posto" ? 10 : lida.ini.Recusa() == "maior que 1 MiB" ? 11 : 12);
    });
    EXPECT_EQ(doUsuario, cabe ? 10 : 11);
  }
  EXPECT_TRUE(Contem(teste::LerLog(), "Arquivo INI recusado, lido como ausente: " + ini.string() + " (maior que 1 MiB)"))
      << teste::LerLog();
  RedefinirEstadoLog();
}

}  // namespace
}  // namespace vorzo
