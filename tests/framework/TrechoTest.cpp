/*
 * Checks the two functions that turn raw bytes into a printable piece of text. TrechoLegivel cuts
 * at a byte limit and replaces or drops what cannot be shown. TrechoEcoado applies a 200-byte
 * limit and, when it cuts, appends the size of the whole input. Each test walks a table of named
 * cases and reports a failure by the case's name.
 */
#include "framework/Trecho.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vorzo::TrechoEcoado;
using vorzo::TrechoLegivel;

// The bytes written in place of each input byte that is not accepted as UTF-8. It is three bytes
// long, so the output can pass the limit even though the limit counts input bytes: three rejected
// bytes with limit 2 give two of these, six bytes in all.
const std::string kSubstituto = "\xEF\xBF\xBD";

// Tab, CR and LF each become one space, so 'a\tb\r\nc' gets two spaces between b and c. Other
// control bytes (ESC, DEL, C1 controls) are dropped. The limit counts input bytes: with limit 3,
// 'a' followed by a three-byte character gives only 'a' because 1 + 3 = 4 passes it, while limit 4
// keeps both.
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
      // An error page's bytes: each byte that is no UTF-8 is one U+FFFD and counts one byte of the
      // limit; a character is never cut.
      {"forma longa entre letras", "a\xC0\xAF" "b", 100, "a" + kSubstituto + kSubstituto + "b"},
      {"forma longa de quatro", "\xF0\x8F\xBF\xBF", 100, kSubstituto + kSubstituto + kSubstituto + kSubstituto},
      {"surrogate com limite folgado", "\xED\xA0\x80", 100, kSubstituto + kSubstituto + kSubstituto},
      {"alem de U+10FFFF", "\xF4\x90\x80\x80", 100, kSubstituto + kSubstituto + kSubstituto + kSubstituto},
      {"cortado no fim", "ok\xE2\x82", 100, "ok" + kSubstituto + kSubstituto},
      {"continuacao sozinha", "\x80x", 100, kSubstituto + "x"},
      {"Windows-1252", "caf\xE9", 100, "caf" + kSubstituto},
      {"limite antes do caractere", "a\xE2\x82\xAC", 3, "a"},
      {"limite depois do caractere", "a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
      {"cada byte recusado conta um", "\xFF\xFF\xFF", 2, kSubstituto + kSubstituto},
      {"quebras e controles", "l1\r\nl2\tx\x01\x7F\xC2\x80y", 100, "l1  l2 xy"},
  };
  // The case name goes into the failure message, so a broken row can be found from inside the
  // loop.
  for (const Caso& c : casos) EXPECT_EQ(TrechoLegivel(c.bytes, c.limite), c.esperado) << c.nome;
}

// Texts up to 200 bytes come back as they are. Longer ones keep at most 200 bytes, cut before a
// character, and add the size of the whole input. For 150 'c', CR LF and 100 'd' (252 bytes), the
// CR and LF become two spaces that count against the limit, leaving room for 48 'd'. For 199 'e'
// plus the five bytes of 'ção', the total is 204.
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
