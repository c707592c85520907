// The settings file as root reads it: only a file nobody else could have written decides, and a
// refusal names the command that gives the file back to root.
#include "framework/ConfiguracaoProtegida.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

TEST(ConfiguracaoProtegida, RootSoLeOQueNinguemMaisEscreveu) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file to another user";
  teste::PastaTemporaria pasta;
  fs::permissions(pasta.caminho(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  const fs::path conf = pasta / "Conf";
  const fs::path ini = conf / "PDVService.ini";
  const std::string texto = "[SERVICO]\r\nSYSTEMCTL=/usr/bin/systemctl\r\n";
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
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(conf);
    fs::create_directories(conf);
    teste::GravarArquivo(ini, texto);
    c.preparar();
    const TConfiguracaoProtegida lida = LerConfiguracaoProtegida(ini);
    EXPECT_EQ(lida.correcao, c.correcao);
    if (c.correcao.empty()) {
      EXPECT_EQ(lida.recusa, "");
      EXPECT_EQ(lida.ini.Ler("SERVICO", "SYSTEMCTL"), "/usr/bin/systemctl");
    } else {
      EXPECT_TRUE(Contem(lida.recusa, "as configurações de " + ini.string() + " não valem para root")) << lida.recusa;
      EXPECT_TRUE(Contem(lida.recusa, "corrija com: " + c.correcao)) << lida.recusa;
      EXPECT_FALSE(lida.ini.TemSecao("SERVICO"));
    }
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

}  // namespace
}  // namespace vorzo
