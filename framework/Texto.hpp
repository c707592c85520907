#pragma once
// Text routines shared by every subsystem: receipt columns, printer markup, masks, fields.
//
// Texts are UTF-8. Every length, position, padding and cut counts characters (code points), never
// bytes, so that "JOSÉ" takes four columns of a receipt. A byte that does not start a valid UTF-8
// sequence counts as one character of its own (read as the Latin-1 letter of that byte), so that a
// stray Windows-1252 byte never makes a routine fail or split a neighbouring character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/Numeros.hpp"

namespace vorzo {

// ---- UTF-8 characters ----

// Reads the character that starts at byte `pos` and moves `pos` past it. `pos` must be below
// texto.size().
char32_t LerCodigo(std::string_view texto, std::size_t& pos);
// Appends the UTF-8 form of a code point (an invalid one is written as U+FFFD).
void AcrescentarCodigo(std::string& destino, char32_t codigo);
// Number of characters.
std::size_t ContarCaracteres(std::string_view texto);
// The first / last `quantidade` characters (all of them when the text is shorter; empty for 0 or less).
std::string PrimeirosCaracteres(std::string_view texto, int quantidade);
std::string UltimosCaracteres(std::string_view texto, int quantidade);
// Up to `quantidade` characters from the 1-based character `posicao` (a position below 1 counts
// from 1; past the end gives the empty text).
std::string Copiar(std::string_view texto, int posicao, int quantidade);
// UTF-16 code units of the text (characters above U+FFFF become surrogate pairs).
std::u16string ParaUtf16(std::string_view texto);

// ---- Trimming and case ----

// Removes leading and trailing characters whose code is 32 or less (blanks, tabs, line ends, NUL).
std::string Trim(std::string_view texto);
// Only A-Z / a-z change; accented letters stay as they are.
std::string MaiusculasAscii(std::string_view texto);
std::string MinusculasAscii(std::string_view texto);
// Comparison that ignores the case of A-Z only: negative, zero or positive like strcmp.
int CompararSemCaixa(std::string_view a, std::string_view b);
bool IgualSemCaixa(std::string_view a, std::string_view b);

// ---- Padding, cutting and centring of columns ----

// Trimmed, then "0" in front up to `tamanho`; a longer text is not cut.
std::string ZerosEsquerda(std::string_view texto, int tamanho);
// As ZerosEsquerda, then cut to its last `tamanho` characters.
std::string ZerosEsquerdaFixo(std::string_view texto, int tamanho);
// Trimmed, then `preenchimento` put in front once for each character missing to `tamanho` (a fill
// of several characters therefore gives a longer result); never cut.
std::string PreencherEsquerda(std::string_view texto, std::string_view preenchimento, int tamanho);
// The same, appending the fill.
std::string PreencherDireita(std::string_view texto, std::string_view preenchimento, int tamanho);
std::string CompletarDireita(std::string_view texto, std::string_view preenchimento, int tamanho);
// Trimmed and cut to its first `tamanho` characters, then the fill in front once for each
// character the trimmed text lacked.
std::string PreencherEsquerdaFixo(std::string_view texto, std::string_view preenchimento, int tamanho);
// PreencherEsquerdaFixo with a blank.
std::string EspacosEsquerda(std::string_view texto, int tamanho);
// Trimmed and cut to `tamanho`, then blanks appended up to `tamanho`.
std::string EspacosDireita(std::string_view texto, int tamanho);
// The text as it is (not trimmed, not cut) followed by blanks up to `tamanho`.
std::string CompletarEspacos(std::string_view texto, int tamanho);
// Trimmed, then "0" appended up to `tamanho`; never cut.
std::string CompletarZerosDireita(std::string_view texto, int tamanho);
// The text `vezes` times (empty for 0 or less).
std::string Replicar(std::string_view texto, int vezes);
// One blank, plus (largura - length) / 2 blanks when positive, the text, then blanks up to
// `largura`. The text is neither trimmed nor cut: one at least `largura` long comes back with a
// single blank in front.
std::string Centralizar(std::string_view texto, int largura);

// ---- Numbers in receipt columns ----

// The station's money format: "R$ " and the amount as "#,##0.00" ("-R$ 5,00" below zero), blanks
// in front up to `largura` (never cut): 1234.56 in 8 is "R$ 1.234,56", 5 in 8 is " R$ 5,00".
// An amount is written exactly; a double is rounded on its decimal text.
std::string FormatarMoeda(Currency valor, int largura = 8);
std::string FormatarMoeda(double valor, int largura = 8);
// A number with `casas` decimals, a decimal comma and no thousands separator, blanks in front up
// to `largura` (never cut): 12.5 with 8 and 2 is "   12,50". `casas` from 0 to 9.
std::string FormatarFixo(double valor, int largura, int casas);

// ---- Receipt-printer markup ----

// The text with "<" and ">" written as "(" and ")", so that a data field (a name, an address,
// an observation) printed on a receipt never turns into printer markup.
std::string SemMarcas(std::string_view texto);

std::string TagExpandido(std::string_view texto);     // "<e>...</e>"
std::string TagNegrito(std::string_view texto);       // "<n>...</n>"
std::string TagCentralizado(std::string_view texto);  // "<ce>...</ce>"
// Ends the centring and prints the text as a Code 128 barcode.
std::string TagCode128(std::string_view texto);  // "</ce><code128>...</code128>"

// ---- Choice ----

std::string IifTexto(bool condicao, std::string_view seVerdadeiro, std::string_view seFalso);

template <typename A, typename B>
std::common_type_t<A, B> Iif(bool condicao, const A& seVerdadeiro, const B& seFalso) {
  if (condicao) return seVerdadeiro;
  return seFalso;
}

// ---- Small text transformations ----

// Each of the 32 letters "àâêôûãõáéíóúçüñýÀÂÊÔÛÃÕÁÉÍÓÚÇÜÑÝ" becomes the letter at the same position
// of "aaeouaoaeioucunyAAEOUAOAEIOUCUNY"; every other character stays. The logger calls it on every
// line, so a text without any of those letters costs one scan and one copy.
std::string RemoverAcentos(std::string_view texto);
// Without any blank and without ( ) - . / \ { }, then trimmed.
std::string RemoverMascara(std::string_view texto);
// Only the digits 0-9, in order.
std::string SomenteNumeros(std::string_view texto);
// Every point becomes a comma and every comma a point, in one pass; then trimmed.
std::string InverterSeparadores(std::string_view texto);
// The n-th field (1-based) of a text whose fields each end with ";", trimmed. A field without its
// closing ";" comes back empty, as does a field beyond the last.
std::string ExtrairCampo(std::string_view texto, int campo);
// The integer written in hexadecimal digits (upper or lower case, surrounding blanks allowed);
// anything else, or a value beyond int64, raises ErroConversao.
std::int64_t HexParaInteiro(std::string_view texto);
// Every occurrence of `antigo` replaced by `novo` (case-sensitive); an empty `antigo` changes nothing.
std::string SubstituirTexto(std::string_view texto, std::string_view antigo, std::string_view novo);
// When the text contains "='", the single-quoted attribute values of its tags (and of the XML
// declaration) become double-quoted, a '"' inside such a value written as "&quot;"; element content,
// comments and CDATA stay. A text without "='" comes back unchanged.
std::string AspasDuplasXml(std::string_view texto);

// The low byte of each UTF-16 unit XOR the low byte of the key character at the same position
// (modulo the key length), written as two lower-case hexadecimal digits per unit.
//
// This is an OBFUSCATION with a key built into the program, not encryption: anyone with the binary
// can undo it. It must never be used for passwords, tokens or any other secret.
std::string CriptografarHex(std::string_view texto);
// The same with an explicit key (an empty key writes the low bytes unchanged).
std::string CriptografarHex(std::string_view texto, std::string_view chave);

}  // namespace vorzo
