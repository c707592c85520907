#include "framework/Trecho.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vorzo::TrechoEcoado;
using vorzo::TrechoLegivel;

const std::string kSubstituto = "\xEF\xBF\xBD";

TEST(Trecho, LegivelCortaNumCaractereETiraControles) {
  struct Caso {
    const char* nome;
    std::string bytes;
    std::size_t limite;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"curto", "abc", 200, "abc"},
      {"no limite", "abcd", 4, "abcd"},
      {"cortado", "abcdef", 4, "abcd"},
      // é takes two bytes: it would cross the limit, so it is left out whole
      {"caractere que cruzaria o limite", "aé", 2, "a"},
      {"caractere de quatro bytes", "a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
      {"quebras e tabulacao", "a\tb\r\nc", 200, "a b  c"},
      {"sequencia de terminal", "a\x1B[31mb\x7F", 200, "a[31mb"},
      {"controle C1", "a\xC2\x85z", 200, "az"},
      {"byte que nao e UTF-8", "a\xFFz", 200, "a" + kSubstituto + "z"},
      {"forma longa", "\xC0\xAF", 200, kSubstituto + kSubstituto},
      {"surrogate", "\xED\xA0\x80", 200, kSubstituto + kSubstituto + kSubstituto},
      {"sequencia cortada no fim", "a\xE2\x82", 200, "a" + kSubstituto + kSubstituto},
  };
  for (const Caso& c : casos) EXPECT_EQ(TrechoLegivel(c.bytes, c.limite), c.esperado) << c.nome;
}

TEST(Trecho, EcoadoAnotaOTamanhoDoQueCortou) {
  struct Caso {
    const char* nome;
    std::string texto;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"curto", "ABC123", "ABC123"},
      {"no limite", std::string(200, 'a'), std::string(200, 'a')},
      {"um byte alem", std::string(201, 'a'), std::string(200, 'a') + "... (201 bytes)"},
      {"muito longo", std::string(100000, 'b'), std::string(200, 'b') + "... (100000 bytes)"},
      {"longo com controles", std::string(150, 'c') + "\r\n" + std::string(100, 'd'),
       std::string(150, 'c') + "  " + std::string(48, 'd') + "... (252 bytes)"},
      // 199 bytes and a two-byte character: the piece stops before it
      {"caractere no corte", std::string(199, 'e') + "ção", std::string(199, 'e') + "... (204 bytes)"},
  };
  for (const Caso& c : casos) EXPECT_EQ(TrechoEcoado(c.texto), c.esperado) << c.nome;
}

}  // namespace
