// Every routine that reads UTF-8, fed the same bytes. They do not treat a byte that starts no
// well-formed sequence alike, and each caller depends on its own way: the device and wide-text
// readers put U+FFFD in its place, the receipt columns count it as the Latin-1 letter of that byte,
// JSON repairs it to U+FFFD, an INI file that holds one is Windows-1252 as a whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Ini.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/Texto.hpp"
#include "platform/TextoCom.hpp"
#include "platform/Utf8.hpp"

namespace vorzo {
namespace {

struct Caso {
  const char* nome;
  std::string bytes;
  // What the device reader gives, character by character (U+FFFD for each byte it refuses).
  std::vector<char32_t> codigos;
  // What the receipt columns read (a refused byte as the letter of that byte).
  std::vector<char32_t> latin1;
  // The text written as Windows-1252.
  std::string cp1252;
};

const std::vector<Caso>& Casos() {
  static const std::vector<Caso> casos = {
      {"validos", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'a', 0xE9, 0x20AC, 0x1F600},
       {U'a', 0xE9, 0x20AC, 0x1F600}, "a\xE9\x80?"},
      {"validos nos limites", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
       {0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF}, {0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF}, "??????"},
      {"quatro bytes nos limites", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}, {0x10000, 0x10FFFF},
       "??"},
      {"o proprio substituto escrito", "\xEF\xBF\xBD", {0xFFFD}, {0xFFFD}, "?"},
      {"barra em forma longa de dois", "\xC0\xAF", {0xFFFD, 0xFFFD}, {0xC0, 0xAF}, "\xC0\xAF"},
      {"forma longa C1", "\xC1\xBF", {0xFFFD, 0xFFFD}, {0xC1, 0xBF}, "\xC1\xBF"},
      {"zero em forma longa", "a\xC0\x80" "b", {U'a', 0xFFFD, 0xFFFD, U'b'}, {U'a', 0xC0, 0x80, U'b'}, "a\xC0?b"},
      {"forma longa de tres", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}, {0xE0, 0x80, 0xAF}, "\xE0?\xAF"},
      {"forma longa de tres no limite", "\xE0\x9F\xBF", {0xFFFD, 0xFFFD, 0xFFFD}, {0xE0, 0x9F, 0xBF},
       "\xE0?\xBF"},
      {"forma longa de quatro", "\xF0\x8F\xBF\xBF", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, {0xF0, 0x8F, 0xBF, 0xBF},
       "\xF0?\xBF\xBF"},
      {"surrogate alto", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, {0xED, 0xA0, 0x80}, "\xED\xA0?"},
      {"surrogate baixo", "x\xED\xBF\xBF", {U'x', 0xFFFD, 0xFFFD, 0xFFFD}, {U'x', 0xED, 0xBF, 0xBF},
       "x\xED\xBF\xBF"},
      {"alem de U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, {0xF4, 0x90, 0x80, 0x80},
       "\xF4???"},
      {"inicio F5", "\xF5\x80\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, {0xF5, 0x80, 0x80, 0x80}, "\xF5???"},
      {"forma de cinco bytes", "\xF8\x88\x80\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD},
       {0xF8, 0x88, 0x80, 0x80, 0x80}, "\xF8????"},
      {"FE e FF", "a\xFE\xFF", {U'a', 0xFFFD, 0xFFFD}, {U'a', 0xFE, 0xFF}, "a\xFE\xFF"},
      {"dois bytes cortados no fim", "a\xC3", {U'a', 0xFFFD}, {U'a', 0xC3}, "a\xC3"},
      {"tres bytes cortados no fim", "ok\xE2\x82", {U'o', U'k', 0xFFFD, 0xFFFD}, {U'o', U'k', 0xE2, 0x82}, "ok\xE2?"},
      {"tres bytes cortados no meio", "\xE2\x82" "A", {0xFFFD, 0xFFFD, U'A'}, {0xE2, 0x82, U'A'}, "\xE2?A"},
      {"quatro bytes cortados", "\xF0\x9F\x98", {0xFFFD, 0xFFFD, 0xFFFD}, {0xF0, 0x9F, 0x98}, "\xF0??"},
      {"continuacao sozinha", "a\x80" "b\xBF", {U'a', 0xFFFD, U'b', 0xFFFD}, {U'a', 0x80, U'b', 0xBF}, "a?b\xBF"},
      {"continuacao a mais", "\xC3\xA9\xA9", {0xE9, 0xFFFD}, {0xE9, 0xA9}, "\xE9\xA9"},
      {"Windows-1252", "S\xE3o Jos\xE9", {U'S', 0xFFFD, U'o', U' ', U'J', U'o', U's', 0xFFFD},
       {U'S', 0xE3, U'o', U' ', U'J', U'o', U's', 0xE9}, "S\xE3o Jos\xE9"},
  };
  return casos;
}

std::string Utf8De(const std::vector<char32_t>& codigos) {
  std::string s;
  for (char32_t c : codigos) AcrescentarCodigo(s, c);
  return s;
}

std::u16string Utf16De(const std::vector<char32_t>& codigos) { return ParaUtf16(Utf8De(codigos)); }

TEST(LeitoresUtf8, DispositivosETextoLargo) {
  for (const Caso& c : Casos()) {
    std::vector<char32_t> lidos;
    for (std::size_t i = 0; i < c.bytes.size();) lidos.push_back(plataforma::ProximoCodigo(c.bytes, i));
    EXPECT_EQ(lidos, c.codigos) << c.nome;
    EXPECT_EQ(plataforma::Utf8ParaUtf16(c.bytes), Utf16De(c.codigos)) << c.nome;
    plataforma::TTextoComSaida largo;
    *largo.Endereco() = plataforma::AlocarTextoComUtf8(c.bytes);
    EXPECT_EQ(largo.Utf8(), Utf8De(c.codigos)) << c.nome;
  }
}

TEST(LeitoresUtf8, ColunasDoCupom) {
  for (const Caso& c : Casos()) {
    std::vector<char32_t> lidos;
    for (std::size_t i = 0; i < c.bytes.size();) lidos.push_back(LerCodigo(c.bytes, i));
    EXPECT_EQ(lidos, c.latin1) << c.nome;
    EXPECT_EQ(ContarCaracteres(c.bytes), c.latin1.size()) << c.nome;
    EXPECT_EQ(ParaUtf16(c.bytes), Utf16De(c.latin1)) << c.nome;
    // A cut never splits what the reader took as one character.
    EXPECT_EQ(PrimeirosCaracteres(c.bytes, 1) + Copiar(c.bytes, 2, 99), c.bytes) << c.nome;
    EXPECT_EQ(ContarCaracteres(PrimeirosCaracteres(c.bytes, 1)), 1u) << c.nome;
  }
}

TEST(LeitoresUtf8, JsonReparaComSubstituto) {
  for (const Caso& c : Casos()) {
    const auto lido = JsonLeitor::parse("[\"" + c.bytes + "\"]");
    ASSERT_TRUE(lido.has_value()) << c.nome;
    EXPECT_EQ(lido->itens().at(0).texto(), Utf8De(c.codigos)) << c.nome;
    EXPECT_EQ(JsonNo::Texto(c.bytes).paraTexto(), "\"" + Utf8De(c.codigos) + "\"") << c.nome;
  }
}

TEST(LeitoresUtf8, IniInteiroComoWindows1252) {
  for (const Caso& c : Casos()) {
    // The two readers agree exactly when every byte belongs to a well-formed sequence.
    const bool utf8 = c.codigos == c.latin1;
    const TextoIni lido = LerBytesIni(c.bytes);
    EXPECT_EQ(lido.codificacao, utf8 ? CodificacaoIni::Utf8 : CodificacaoIni::Windows1252) << c.nome;
    EXPECT_EQ(lido.texto, utf8 ? c.bytes : Windows1252ParaUtf8(c.bytes)) << c.nome;
    EXPECT_EQ(DecodificarTextoIni("\xEF\xBB\xBF" + c.bytes), lido.texto) << c.nome;
    EXPECT_EQ(Utf8ParaWindows1252(c.bytes), c.cp1252) << c.nome;
  }
}

}  // namespace
}  // namespace vorzo
