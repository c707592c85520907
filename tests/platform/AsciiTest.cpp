#include "platform/Ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorzo::plataforma {
namespace {

TEST(Ascii, ApararComConjunto) {
  struct Caso {
    std::string texto, brancos, esperado;
  };
  const Caso casos[] = {
      {" \tCOM1\r\n", " \t\r\n", "COM1"},
      {"\vCOM1\v", " \t\r\n", "\vCOM1\v"},
      {" \t ", " \t", ""},
      {"", " ", ""},
      {"--a-b--", "-", "a-b"},
      {"\xC3\x89 ", " \xC3", "\x89"},  // a set of bytes: it is the caller's to keep UTF-8 out of it
  };
  for (const Caso& c : casos) EXPECT_EQ(Aparar(c.texto, c.brancos), c.esperado) << c.texto;
}

TEST(Ascii, PrefixosEDigitos) {
  EXPECT_TRUE(ComecaSemCaixa("tcp:host", "TCP:"));
  EXPECT_TRUE(ComecaSemCaixa("TCP:", "tcp:"));
  EXPECT_FALSE(ComecaSemCaixa("TC", "TCP:"));
  EXPECT_FALSE(ComecaSemCaixa("ÉCOM", "éCOM"));
  // Bytes above 127 order after every ASCII letter, whatever the sign of char.
  EXPECT_GT(CompararSemCaixa("\xC3\x89", "z"), 0);
  EXPECT_LT(CompararSemCaixa("Z", "\xC3\x89"), 0);
  struct Caso {
    std::string texto;
    bool digitos;
  };
  const Caso casos[] = {{"0123456789", true}, {"", false}, {"12a", false}, {" 12", false}, {"١٢", false}};
  for (const Caso& c : casos) EXPECT_EQ(SoDigitos(c.texto), c.digitos) << c.texto;
}

}  // namespace
}  // namespace vorzo::plataforma
