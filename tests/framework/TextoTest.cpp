/*
 * These tests check the vorzo text helpers. They cover UTF-8-aware counting and cutting, trimming
 * and ASCII-only case, column padding and centering, currency and fixed-point formatting, printer
 * tags, accent removal, mask cleanup, field extraction, hex parsing, replacement, XML quote
 * conversion and the hex XOR encoder. Most tests build a list of CasoTexto whose obtido field
 * already holds the result, then pass it to Verificar. So every call under test runs while the
 * list is being built, before any expectation is checked.
 */
#include "framework/Texto.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Erro.hpp"

namespace vorzo {
namespace {

// obtido holds a value already computed by the call under test; descricao only labels a failing
// case.
struct CasoTexto {
  const char* descricao;
  std::string obtido;
  std::string esperado;
};

// EXPECT_EQ rather than ASSERT_EQ, so every case is still checked after a failure, and the
// description tells which case failed.
void Verificar(const std::vector<CasoTexto>& casos) {
  for (const auto& c : casos) EXPECT_EQ(c.obtido, c.esperado) << c.descricao;
}

// Each byte that does not start a valid sequence counts as one character instead of being skipped
// or rejected, e.g. the two-byte overlong form counts 2 and the encoded surrogate counts 3.
TEST(TextoUtf8, ContaCaracteresNaoBytes) {
  struct Caso {
    std::string texto;
    std::size_t caracteres;
  };
  const std::vector<Caso> casos = {
      {"", 0},
      {"JOSE", 4},
      {"JOSÉ", 4},
      {"AÇÃO", 4},
      {"€1", 2},
      {"\xF0\x9F\x98\x80", 1},          // one character above U+FFFF
      {"caf\xE9", 4},                    // a stray Windows-1252 byte counts as one character
      {"a\xC3", 2},                      // a sequence cut short by the end
      {"\xE2\x82", 2},                   // likewise, two bytes of a three-byte sequence
      {"\xC0\xAF", 2},                   // an overlong form is not a character
      {"\xED\xA0\x80", 3},               // nor is an encoded surrogate
  };
  for (const auto& c : casos) EXPECT_EQ(ContarCaracteres(c.texto), c.caracteres) << c.texto;
}

// Cuts count characters, not bytes, and Copiar positions start at 1: Copiar("AÇÃO", 2, 2) starts
// at Ç. Counts past the end clamp to the whole text, a count of 0 or below gives "", and a start
// past the last character (5 on four) gives "".
TEST(TextoUtf8, CortesPorCaracter) {
  Verificar({
      {"primeiros 2 de AÇÃO", PrimeirosCaracteres("AÇÃO", 2), "AÇ"},
      {"primeiros 9 de AÇÃO", PrimeirosCaracteres("AÇÃO", 9), "AÇÃO"},
      {"primeiros 0", PrimeirosCaracteres("AÇÃO", 0), ""},
      {"últimos 2 de AÇÃO", UltimosCaracteres("AÇÃO", 2), "ÃO"},
      {"últimos 9 de AÇÃO", UltimosCaracteres("AÇÃO", 9), "AÇÃO"},
      {"últimos -1", UltimosCaracteres("AÇÃO", -1), ""},
      {"copiar 2,2 de AÇÃO", Copiar("AÇÃO", 2, 2), "ÇÃ"},
      {"copiar 0,2 conta de 1", Copiar("AÇÃO", 0, 2), "AÇ"},
      {"copiar além do fim", Copiar("AÇÃO", 5, 2), ""},
      {"copiar até o fim", Copiar("JOSÉ", 3, 10), "SÉ"},
      {"emoji inteiro", PrimeirosCaracteres("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80"},
  });
}

// Each code point is written and read back, and reading must consume exactly the bytes written;
// U+07FF/U+0800 and U+FFFF sit on the two-, three- and four-byte boundaries.
TEST(TextoUtf8, LeEscreveCodigos) {
  for (char32_t codigo : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\u07FF', U'\u0800', U'\uFFFF'}) {
    std::string texto;
    AcrescentarCodigo(texto, codigo);
    // pos is in/out: LerCodigo advances it past the sequence it decoded.
    std::size_t pos = 0;
    EXPECT_EQ(LerCodigo(texto, pos), codigo);
    EXPECT_EQ(pos, texto.size());
  }
  // A lone surrogate cannot be encoded, so AcrescentarCodigo writes U+FFFD in its place.
  std::string invalido;
  AcrescentarCodigo(invalido, 0xD800);
  EXPECT_EQ(invalido, "\xEF\xBF\xBD");
  // The code point above U+FFFF becomes the surrogate pair D83D DE00 in UTF-16.
  EXPECT_EQ(ParaUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), (std::u16string{u'a', u'\u00E9', 0xD83D, 0xDE00}));
}

// Trim strips every byte of value 32 or less at both ends, NUL included, but keeps them inside;
// the non-breaking space is multi-byte with bytes above 32, so it stays.
TEST(TextoTrimCaixa, TrimRemoveCodigosAte32) {
  Verificar({
      {"brancos e controles", Trim(" \t\r\n\x01 abc d\x1F "), "abc d"},
      {"só brancos", Trim(" \t "), ""},
      {"NUL no fim", Trim(std::string("abc\0", 4)), "abc"},
      {"espaço não separável fica", Trim("\u00A0x\u00A0"), "\u00A0x\u00A0"},
      {"acento na ponta fica", Trim(" É "), "É"},
  });
}

// Only ASCII letters change case, so ã/Ã are left as they are and "cartão" differs from "CARTÃO".
// CompararSemCaixa returns a sign, and a prefix sorts before the longer text ("ab" before "AB c").
TEST(TextoTrimCaixa, CaixaSoAscii) {
  EXPECT_EQ(MaiusculasAscii("são paulo-1"), "SãO PAULO-1");
  EXPECT_EQ(MinusculasAscii("CARTÃO X"), "cartÃo x");
  EXPECT_TRUE(IgualSemCaixa("Cartao", "cARTAO"));
  EXPECT_FALSE(IgualSemCaixa("cartão", "CARTÃO"));
  EXPECT_FALSE(IgualSemCaixa("abc", "abcd"));
  EXPECT_LT(CompararSemCaixa("abc", "ABD"), 0);
  EXPECT_GT(CompararSemCaixa("b", "A"), 0);
  EXPECT_LT(CompararSemCaixa("ab", "AB c"), 0);
  EXPECT_EQ(CompararSemCaixa("Zé", "zé"), 0);
}

// Plain variants only pad and never shorten; "Fixo" variants also cut to the width.
// ZerosEsquerdaFixo keeps the rightmost digits ("12345" → "345"), while PreencherEsquerdaFixo
// keeps the leftmost characters.
TEST(TextoColunas, PreenchimentoECorte) {
  // Input is trimmed before padding, except in CompletarEspacos and CompletarZerosDireita's inner
  // text, and widths count characters ("JOSÉ" to 6 gets two dots). A multi-character fill is
  // repeated whole and may overshoot: "ab" with "xy" to 4 gives six characters, even in the Fixo
  // variant.
  Verificar({
      {"ZerosEsquerda não corta", ZerosEsquerda("12345", 3), "12345"},
      {"ZerosEsquerdaFixo corta à esquerda", ZerosEsquerdaFixo("12345", 3), "345"},
      {"ZerosEsquerda apara", ZerosEsquerda(" 7 ", 3), "007"},
      {"ZerosEsquerdaFixo curto", ZerosEsquerdaFixo("7", 3), "007"},
      {"PreencherEsquerda", PreencherEsquerda(" ab ", "*", 4), "**ab"},
      {"PreencherEsquerda acentos", PreencherEsquerda("JOSÉ", ".", 6), "..JOSÉ"},
      {"PreencherEsquerda fill longo", PreencherEsquerda("ab", "xy", 4), "xyxyab"},
      {"PreencherEsquerda não corta", PreencherEsquerda("abcdef", "*", 4), "abcdef"},
      {"PreencherDireita", PreencherDireita("AÇÃO", "-", 6), "AÇÃO--"},
      {"CompletarDireita", CompletarDireita(" ab", "-", 4), "ab--"},
      {"PreencherEsquerdaFixo corta", PreencherEsquerdaFixo(" abcdef ", "*", 4), "abcd"},
      {"PreencherEsquerdaFixo acentos", PreencherEsquerdaFixo("AÇÃO DE GRAÇAS", "*", 5), "AÇÃO "},
      {"PreencherEsquerdaFixo fill longo", PreencherEsquerdaFixo("ab", "xy", 4), "xyxyab"},
      {"EspacosEsquerda acentos", EspacosEsquerda("JOSÉ", 6), "  JOSÉ"},
      {"EspacosEsquerda corta", EspacosEsquerda("AÇÃO", 2), "AÇ"},
      {"EspacosDireita acentos", EspacosDireita("JOSÉ", 6), "JOSÉ  "},
      {"EspacosDireita corta e apara", EspacosDireita(" AÇÃO ", 3), "AÇÃ"},
      {"EspacosDireita 0", EspacosDireita("abc", 0), ""},
      {"CompletarEspacos sem aparar", CompletarEspacos(" JOSÉ", 7), " JOSÉ  "},
      {"CompletarEspacos sem cortar", CompletarEspacos("abcdef", 3), "abcdef"},
      {"CompletarZerosDireita", CompletarZerosDireita("1,5 ", 5), "1,500"},
      {"CompletarZerosDireita não corta", CompletarZerosDireita("123456", 5), "123456"},
      {"Replicar", Replicar("ÃB", 3), "ÃBÃBÃB"},
      {"Replicar 0", Replicar("ab", 0), ""},
      {"Replicar negativo", Replicar("ab", -2), ""},
  });
}

// The left side gets half the free space plus one and the right fills up to the width. "abcd" in
// 10 has 6 free, so 4 left and 2 right, and "abc" has 7 free, so 4 left and 3 right. A text at or
// past the width still gets one leading space and is not cut.
TEST(TextoColunas, Centralizar) {
  Verificar({
      {"par", Centralizar("abcd", 10), "    abcd  "},
      {"acentos", Centralizar("AÇÃO", 10), "    AÇÃO  "},
      {"ímpar", Centralizar("abc", 10), "    abc   "},
      {"quase cheio", Centralizar("abcdefghi", 10), " abcdefghi"},
      {"cheio ganha um branco", Centralizar("abcdefghij", 10), " abcdefghij"},
      {"maior não corta", Centralizar("abcdefghijkl", 10), " abcdefghijkl"},
      {"vazio", Centralizar("", 4), "    "},
  });
}

// FormatarMoeda right-aligns to 8 by default and never cuts ("R$ 1.234,56" has 11). It uses a dot
// for thousands and a comma for decimals, with two places. 26750 ten-thousandths is 2.6750, which
// rounds up to 2,68. The minus sign goes before "R$". FormatarFixo has no thousands separator,
// does not cut an over-wide result, and rounds 2.5 with no decimals to 3.
TEST(TextoColunas, NumerosDoCupom) {
  Verificar({
      {"moeda em 8", FormatarMoeda(1234.56), "R$ 1.234,56"},
      {"moeda curta alinhada", FormatarMoeda(5.0), " R$ 5,00"},
      {"moeda larga", FormatarMoeda(Currency::DeTexto("1234567,891"), 16), " R$ 1.234.567,89"},
      {"moeda exata", FormatarMoeda(Currency::DeDezMilesimos(26750)), " R$ 2,68"},
      {"moeda negativa", FormatarMoeda(-5.0), "-R$ 5,00"},
      {"fixo", FormatarFixo(12.5, 8, 2), "   12,50"},
      {"fixo sem milhares", FormatarFixo(123456.789, 8, 2), "123456,79"},
      {"fixo zero", FormatarFixo(0, 8, 2), "    0,00"},
      {"fixo negativo", FormatarFixo(-3.14159, 8, 3), "  -3,142"},
      {"fixo sem casas", FormatarFixo(2.5, 4, 0), "   3"},
  });
  // A request for 10 decimal places is rejected with ErroConversao instead of being formatted.
  EXPECT_THROW(FormatarFixo(1, 8, 10), ErroConversao);
}

// TagCode128 closes a centering block before the barcode. SemMarcas turns every < and > into ( and
// ) so the text cannot form tags.
TEST(TextoMarcas, TagsDaImpressora) {
  Verificar({
      {"expandido", TagExpandido("TOTAL"), "<e>TOTAL</e>"},
      {"negrito", TagNegrito("R$ 1,00"), "<n>R$ 1,00</n>"},
      {"centralizado", TagCentralizado("AÇÃO"), "<ce>AÇÃO</ce>"},
      {"code128", TagCode128("123"), "</ce><code128>123</code128>"},
      {"sem marcas", SemMarcas("JOÃO <e>X</e> > 1"), "JOÃO (e)X(/e) ) 1"},
      {"iif verdadeiro", IifTexto(true, "S", "N"), "S"},
      {"iif falso", IifTexto(false, "S", "N"), "N"},
  });
  // With int and double arguments Iif yields the common type, so 1 comes back as 1.0.
  EXPECT_EQ(Iif(true, 1, 2.5), 1.0);
  EXPECT_EQ(Iif(false, 1, 2.5), 2.5);
  EXPECT_EQ(Iif(false, std::string("a"), std::string("b")), "b");
}

// Only the 32 listed accented letters are mapped; a truncated trailing lead byte is copied
// unchanged.
TEST(TextoAcentos, TrocaAs32LetrasEMaisNada) {
  EXPECT_EQ(RemoverAcentos("àâêôûãõáéíóúçüñýÀÂÊÔÛÃÕÁÉÍÓÚÇÜÑÝ"), "aaeouaoaeioucunyAAEOUAOAEIOUCUNY");
  EXPECT_EQ(RemoverAcentos("São Paulo, JOSÉ DA CONCEIÇÃO"), "Sao Paulo, JOSE DA CONCEICAO");
  // Letters outside the map, other symbols and stray bytes stay as they are.
  EXPECT_EQ(RemoverAcentos("èìòù ÄËÏÖ ÿ € ª º"), "èìòù ÄËÏÖ ÿ € ª º");
  EXPECT_EQ(RemoverAcentos("fim\xC3"), "fim\xC3");
  EXPECT_EQ(RemoverAcentos("sem acento nenhum"), "sem acento nenhum");
  EXPECT_EQ(RemoverAcentos(""), "");
}

// RemoverMascara drops spaces, controls and mask punctuation such as . - / ( ) { } and backslash,
// but keeps letters, $ and the comma. SomenteNumeros keeps ASCII digits only. InverterSeparadores
// trims and then swaps dots and commas.
TEST(TextoLimpeza, MascarasNumerosSeparadores) {
  Verificar({
      {"telefone", RemoverMascara("(51) 3333-4444"), "5133334444"},
      {"cnpj", RemoverMascara("12.345.678/0001-90"), "12345678000190"},
      {"chaves e barra invertida", RemoverMascara("{a\\b}"), "ab"},
      {"controles nas pontas", RemoverMascara("\t12 3\n"), "123"},
      {"outros símbolos ficam", RemoverMascara("R$ 1,5"), "R$1,5"},
      {"somente números", SomenteNumeros("R$ 1.234,56 (ç9)"), "1234569"},
      {"somente números vazio", SomenteNumeros("abc"), ""},
      {"inverter", InverterSeparadores(" 1.234,56 "), "1,234.56"},
      {"inverter sem separadores", InverterSeparadores("12"), "12"},
  });
}

// Fields are numbered from 1, and a field exists only when a ';' follows it, so "a;b;c" has no
// field 3. Fields are trimmed, empty fields still take a position, and field 0, a negative field,
// a field past the end or empty input all give "".
TEST(TextoCampos, ExtrairCampo) {
  struct Caso {
    std::string texto;
    int campo;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"a;b;c", 1, "a"},      {"a;b;c", 3, ""},   {"a;b;c;", 3, "c"}, {"a; b ;c;", 2, "b"},
      {"a;;c;", 2, ""},       {";;x;", 3, "x"},   {"a;b;", 5, ""},    {"a;b;", 0, ""},
      {"a;b;", -1, ""},       {"", 1, ""},        {"JOSÉ;AÇÃO;", 2, "AÇÃO"},
  };
  for (const auto& c : casos) EXPECT_EQ(ExtrairCampo(c.texto, c.campo), c.esperado) << c.texto << " #" << c.campo;
}

// Digits are case-insensitive and surrounding spaces are trimmed. Leading zeros beyond 16 digits
// are accepted when the value fits in int64. Prefixes, signs, inner spaces, blank input and any
// value above INT64_MAX throw.
TEST(TextoHex, HexParaInteiro) {
  struct Caso {
    const char* texto;
    std::int64_t valor;
  };
  const std::vector<Caso> validos = {
      {"0", 0}, {"FF", 255}, {"ff", 255}, {"1a2B", 0x1A2B}, {" 10 ", 16}, {"7FFFFFFFFFFFFFFF", INT64_MAX},
      {"000000000000000000FF", 255},
  };
  for (const auto& c : validos) EXPECT_EQ(HexParaInteiro(c.texto), c.valor) << c.texto;
  for (const char* texto : {"", "  ", "G1", "0x10", "$10", "-1", "1 2", "8000000000000000", "FFFFFFFFFFFFFFFFF"}) {
    EXPECT_THROW(HexParaInteiro(texto), ErroConversao) << texto;
  }
}

// Matching is case-sensitive and scans left to right without overlap, so "aaa" gives "ba".
// Inserted text is not searched again ("ab" → "aab"), and an empty search text returns the input
// unchanged.
TEST(TextoSubstituir, SubstituirTexto) {
  Verificar({
      {"todas", SubstituirTexto("aXbXc", "X", "--"), "a--b--c"},
      {"com caixa", SubstituirTexto("aXbx", "x", "y"), "aXby"},
      {"sem sobreposição", SubstituirTexto("aaa", "aa", "b"), "ba"},
      {"novo contém antigo", SubstituirTexto("ab", "a", "aa"), "aab"},
      {"antigo vazio", SubstituirTexto("abc", "", "x"), "abc"},
      {"apagar", SubstituirTexto("1.234.567", ".", ""), "1234567"},
      {"acentos", SubstituirTexto("AÇÃO E AÇÃO", "Ç", "C"), "ACÃO E ACÃO"},
  });
}

// Only single-quoted attribute values inside tags become double-quoted, and any " inside them
// becomes &quot;. A > inside a quoted value does not end the tag. Text content, comments and CDATA
// sections are left alone.
TEST(TextoXml, AspasDuplasXml) {
  Verificar({
      {"um atributo", AspasDuplasXml("<a b='1'>x</a>"), "<a b=\"1\">x</a>"},
      {"sem =' fica mesmo com '>", AspasDuplasXml("<a b=\"1\">it'></a>"), "<a b=\"1\">it'></a>"},
      {"vários atributos", AspasDuplasXml("<infNFe Id='NFe1' versao='4.00'><x/></infNFe>"),
       "<infNFe Id=\"NFe1\" versao=\"4.00\"><x/></infNFe>"},
      {"declaração e auto-fechada", AspasDuplasXml("<?xml version='1.0' encoding='UTF-8'?><a b='1'/>"),
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a b=\"1\"/>"},
      {"aspas dentro do valor", AspasDuplasXml("<a t='diz \"oi\"'/>"), "<a t=\"diz &quot;oi&quot;\"/>"},
      {"mistura com aspas duplas", AspasDuplasXml("<a x=\"it's\" y='2'>"), "<a x=\"it's\" y=\"2\">"},
      {"'>' dentro de um valor", AspasDuplasXml("<a x='>' y='1'>"), "<a x=\">\" y=\"1\">"},
      {"conteúdo não muda", AspasDuplasXml("<a b='1'>c='d'</a>"), "<a b=\"1\">c='d'</a>"},
      {"comentário e CDATA não mudam", AspasDuplasXml("<!-- x='1' --><a b='2'><![CDATA[y='3'>]]></a>"),
       "<!-- x='1' --><a b=\"2\"><![CDATA[y='3'>]]></a>"},
  });
}

// Each UTF-16 unit's low byte is XORed with the key byte for its position, the key repeating, and
// written as two lowercase hex digits. With key 01 02, "AAA" gives 41^01=40, 41^02=43, 41^01=40.
// The pair D83D DE00 gives 3d and 00.
TEST(TextoCriptografarHex, XorDoByteBaixo) {
  // With an empty key the low bytes come out as they are, so the UTF-16 low byte is visible.
  Verificar({
      {"ascii", CriptografarHex("Az", ""), "417a"},
      {"é é 00E9", CriptografarHex("é", ""), "e9"},
      {"€ é 20AC", CriptografarHex("€", ""), "ac"},
      {"acima de FFFF vira par substituto", CriptografarHex("\xF0\x9F\x98\x80", ""), "3d00"},
      {"chave curta repete", CriptografarHex("AAA", "\x01\x02"), "404340"},
      {"vazio", CriptografarHex("", "k"), ""},
  });
  // The built-in key: deterministic, two digits per UTF-16 unit, and XOR-reversible.
  const std::string texto = std::string(120, 'a') + "JOSÉ";
  // Omitting the key uses the built-in key, which differs from an empty key.
  const std::string cifrado = CriptografarHex(texto);
  EXPECT_EQ(cifrado, CriptografarHex(texto));
  // ASSERT stops the test here, since the substr at offset 200 needs at least 101 units.
  ASSERT_EQ(cifrado.size(), 2 * ParaUtf16(texto).size());
  EXPECT_NE(cifrado, CriptografarHex(texto, ""));
  // Position 0 and position 100 use the same key letter.
  EXPECT_EQ(cifrado.substr(0, 2), cifrado.substr(200, 2));
  EXPECT_EQ(cifrado.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace vorzo
