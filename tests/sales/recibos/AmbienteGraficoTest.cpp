#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "sales/recibos/AmbienteGrafico.hpp"

namespace vorzo::fiscal {
namespace {

TEST(AmbienteGrafico, OObjetoDeAplicacaoGuardaOLocaleDoProcesso) {
  // Made once per process: the suite's own process (ctest) is where it shows.
  if (AmbienteGraficoIniciado()) GTEST_SKIP() << "another test of this process started the environment first";
  const std::string antes = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(antes, "C.UTF-8");
  // A locale Qt would take for the C library if it were let.
  setenv("LC_ALL", "C.UTF-8", 1);
  IniciarAmbienteGrafico();
  unsetenv("LC_ALL");
  EXPECT_TRUE(AmbienteGraficoIniciado());
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), antes);
}

}  // namespace
}  // namespace vorzo::fiscal
