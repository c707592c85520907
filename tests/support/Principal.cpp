// The main of every test executable. Each test starts from the defaults of every process-wide
// replaceable part and leaves them behind it: the parts go back before the fixture is built and
// after it is gone, so neither a fixture's members nor a test that forgets to undo its own change
// reach the next test, in whatever order the tests run.
//
// The default station root is never a real station's: before anything runs the process takes the
// run's folder (MIRTELO_ROOT, which tools/test sets) or, run by hand, a temporary folder of its own,
// removed at the end. What the defaults log or write goes there, and so does what every program a
// test starts writes (it inherits the variable).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "framework/Log.hpp"
#include "platform/Padroes.hpp"

namespace {

class RestauracaoEntreTestes : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { vorzo::plataforma::RestaurarPadroes(); }
  void OnTestEnd(const ::testing::TestInfo&) override { vorzo::plataforma::RestaurarPadroes(); }
};

// The folder this process made for itself (empty when the run gave one).
std::filesystem::path TomarRaizPropria() {
  const char* raiz = std::getenv("MIRTELO_ROOT");
  if (raiz && *raiz) return {};
  std::error_code ec;
  std::string modelo = (std::filesystem::temp_directory_path(ec) / "vorzo-raiz-XXXXXX").string();
  if (ec || !::mkdtemp(modelo.data())) {
    std::cerr << "no temporary station root could be made: the tests would write into the default one\n";
    std::exit(2);
  }
  ::setenv("MIRTELO_ROOT", modelo.c_str(), 1);
  return modelo;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path propria = TomarRaizPropria();
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new RestauracaoEntreTestes);
  const int resultado = RUN_ALL_TESTS();
  if (!propria.empty()) {
    // The queued log's last lines first, or they would make the folder again after it is gone.
    vorzo::EncerrarLog();
    std::error_code ec;
    std::filesystem::remove_all(propria, ec);
  }
  return resultado;
}
