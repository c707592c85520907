#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "support/Suporte.hpp"

namespace {
namespace fs = std::filesystem;

// The build puts the executable at server/ZelvanoVorzo beside the tests folder.
fs::path Executavel() {
  fs::path p = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "server" / "ZelvanoVorzo";
  return p;
}

TEST(Versao, GravaVersionTxtSemQuebraDeLinha) {
  vorzo::teste::PastaTemporaria pasta;
  const fs::path copia = pasta / "ZelvanoVorzo";
  fs::copy_file(Executavel(), copia);
  const std::string comando = "'" + copia.string() + "' --version";
  int rc = std::system(comando.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  EXPECT_EQ(vorzo::teste::LerArquivoInteiro(pasta / "version.txt"), "26.03.5.1");
}

}  // namespace
