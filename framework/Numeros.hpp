#pragma once
// Number texts, rounding and money.
//
// Number texts never depend on the C locale: this file holds the one formatter and parser pair of
// the program. The station's own form uses a decimal comma; the point form is for SQL and JSON.
//
// "Decimal text" below means the shortest general text of a double with at most 15 significant
// digits: no thousands separator, trailing zeros dropped, fixed notation from 0.00001 up to (not
// including) 1e15 in magnitude, and exponent form outside it: the significant digits with the
// separator after the first one, "E", and the decimal exponent without plus sign or zero padding
// ("9E-6", "1,5E-7", "1E15", "-1,23456789012346E20"). Zero is "0" (also for -0.0); NaN and the
// infinities are "NAN", "INF" and "-INF".
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vorzo {

// ---- Text of numbers ----

std::string TextoDecimal(double valor);       // 2.675 -> "2,675"; 1234.9999999999998 -> "1235"
std::string TextoDecimalPonto(double valor);  // the same with a point: "2.675"

// Station text (decimal comma) / point text to a number. Surrounding blanks are allowed, as are a
// sign, a missing integer or fraction part (",5", "5,") and an exponent ("1,5E-7"). Anything else
// (thousands separators, the other separator, NaN, a value beyond the double range) raises
// ErroConversao.
double TextoParaDouble(std::string_view texto);
double TextoPontoParaDouble(std::string_view texto);

// A decimal integer: blanks around it (codes of 32 or less), one sign ("+" or "-") and digits, nothing else (no
// fraction, no thousands separator, no other base). Nothing when the text is not one or its value
// lies outside [minimo, maximo].
std::optional<std::int64_t> LerInteiro(std::string_view texto,
                                       std::int64_t minimo = std::numeric_limits<std::int64_t>::min(),
                                       std::int64_t maximo = std::numeric_limits<std::int64_t>::max());
// The same for a text that must hold one: ErroConversao "'<text>' não é um valor inteiro válido."
std::int64_t TextoParaInteiro(std::string_view texto,
                              std::int64_t minimo = std::numeric_limits<std::int64_t>::min(),
                              std::int64_t maximo = std::numeric_limits<std::int64_t>::max());

// The decimal text with its separator turned into a point, for an SQL statement (1234,5 -> 1234.5).
std::string ValorParaSql(double valor);

// ---- Rounding and truncation ----
// `casas` is the number of decimals kept, 0 to 9; any other count raises ErroConversao.

// Rounds on the first dropped digit of the value as stored in binary, ties to even:
// 2.345 -> 2.34, 2.355 -> 2.35 (stored as 2.35499...), 2.675 -> 2.67.
double Arredondar(double valor, int casas);
// ABNT NBR 5891 with a tolerance of 0.00001: 2.345 -> 2.34, 2.355 -> 2.36, 2.675 -> 2.68.
double ArredondarABNT(double valor, int casas);
// Half up (away from zero) on the digits of the decimal text: 2.675 -> 2.68, 1.005 -> 1.01,
// -2.995 -> -3.00. Raises ErroConversao when a fraction must be rounded and the integer part lies
// outside the 32-bit signed range (1e15 and above with a fraction included).
double ArredondarPorTexto(double valor, int casas);
// With `escala`: the value truncated to `casas` decimals through the decimal text of value x 10^n,
// so that 0.29 stays 0.29. Without: the value is already scaled (a controller's integer reading)
// and is divided by 10^n, its fraction dropped first when its decimal text shows one.
double ArredondarCasas(double valor, int casas, bool escala);
// The value truncated to `casas` decimals after value x 10^n is rounded to 15 significant
// digits; 0 for NaN and the infinities.
double TruncarCasas(double valor, int casas);
// ArredondarCasas(valor, 2, true).
double TruncarDuasCasas(double valor);
// The quantity, with three decimals, whose price (truncated to cents) reproduces the amount:
// price 4.99 and amount 50.00 give 10.021. A price or amount that is not a positive finite number
// gives 0.
double CalcularQuantidadePorValor(double precoUnitario, double valor);
// value x 10^decimais, its fraction dropped after rounding to 15 significant digits (1.15 with 2
// decimals gives "115"), written as digits and padded with "0" in front up to `largura` (never
// cut). Used for the fixed-width price and preset fields of the pump controllers. Raises
// ErroConversao for NaN, the infinities and `decimais` outside 0..9.
std::string FormatarNumeroFixo(int largura, int decimais, double valor);

// ---- Amount in words ----

enum class Moeda { Real = 0, DolarAmericano = 1 };

// The amount in Portuguese words, for the promissory note. Amounts are rounded half up to cents;
// negative amounts, amounts of 10^12 or more and non-finite ones raise ErroConversao.
// 2345.10 with currency gives "dois mil, trezentos e quarenta e cinco reais e dez centavos";
// 1000 gives "um mil reais" (the form of cheques and promissory notes, which lets no word be put
// in front of the amount). Without currency only the integer part is written ("zero" for 0).
std::string ValorPorExtenso(bool comMoeda, Moeda moeda, double valor);
// The station's code: 0 is reais, any other code US dollars.
std::string ValorPorExtenso(bool comMoeda, int moeda, double valor);

// ---- Display masks ----

// A number written through a display mask: literal text, the digit placeholders, literal text.
// Among the placeholders "0" is a digit always written and "#" one written only when needed; a
// "," anywhere before the "." (also right before the first placeholder) groups the integer digits
// by thousands; the placeholders after the
// "." give the decimals ("0" always written, "#" dropped when zero). Whatever the locale, the
// output groups thousands with a point and writes a decimal comma. The value is rounded half up
// (away from zero) to the mask's decimals; one that rounds to zero carries no sign, and a negative
// one has "-" in front of the whole text, literal text included.
//   "#,##0.00": 1234.5 -> "1.234,50"   "##0.00": 1234.5 -> "1234,50"   "###,##0.000": 0.5 -> "0,500"
//   "R$ #,##0.00": -5 -> "-R$ 5,00"   ",0.000": 1234567.891 -> "1.234.567,891"
// A mask without a placeholder or with another character among them raises ErroConversao.
// A double is rounded on its decimal text (15 significant digits), so 2.675 gives "2,68"; NaN and
// the infinities raise ErroConversao. An amount is written from its exact ten-thousandths.
std::string FormatarMascara(std::string_view mascara, double valor);
class Currency;
std::string FormatarMascara(std::string_view mascara, Currency valor);

// ---- Time zone ----

// "GMT " followed by the minutes to add to local time to get UTC (daylight saving included),
// divided by 60 and truncated toward zero: "GMT 3" at UTC-3, "GMT -5" at UTC+5:30. Read now,
// from the process's time zone (TZ).
std::string FusoHorarioGmt();

// ---- Money ----

// Four-decimal fixed point: an int64 of ten-thousandths, so that sums of money are exact.
class Currency {
 public:
  static constexpr std::int64_t kEscala = 10000;

  constexpr Currency() = default;
  // Rounded half up (away from zero) to 4 decimals on the decimal text: 2.67505 -> 2.6751. NaN, the
  // infinities and values outside the int64 range raise ErroConversao.
  explicit Currency(double valor);
  static constexpr Currency DeDezMilesimos(std::int64_t dezMilesimos) {
    Currency c;
    c.valor_ = dezMilesimos;
    return c;
  }
  // Station text ("1234,5") / point text ("1234.5"); more than 4 decimals round half up.
  // Malformed text raises ErroConversao.
  static Currency DeTexto(std::string_view texto);
  static Currency DeTextoPonto(std::string_view texto);
  // PostgreSQL's money text, which follows the server's lc_monetary: "$1,234.56", "R$ 1.234,56",
  // "-$5.00", "($5.00)", "1.234,567 KD". The decimal separator is the last point or comma when
  // both kinds appear, or else the last one unless exactly three digits follow it (then it
  // groups thousands: "$1,234" is 1234). A text without digits raises ErroConversao.
  static Currency DeTextoMonetario(std::string_view texto);

  constexpr std::int64_t DezMilesimos() const { return valor_; }
  double ParaDouble() const;
  // Shortest text without trailing zeros: "12,5", "-0,0001", "3".
  std::string Texto() const;
  std::string TextoPonto() const;

  Currency operator-() const;
  Currency& operator+=(Currency outro);
  Currency& operator-=(Currency outro);
  // Product rounded half up to 4 decimals (quantity x unit price).
  Currency& operator*=(double fator);

  friend Currency operator+(Currency a, Currency b) { return a += b; }
  friend Currency operator-(Currency a, Currency b) { return a -= b; }
  friend Currency operator*(Currency a, double fator) { return a *= fator; }
  friend Currency operator*(double fator, Currency a) { return a *= fator; }
  friend constexpr bool operator==(Currency a, Currency b) = default;
  friend constexpr auto operator<=>(Currency a, Currency b) = default;

 private:
  std::int64_t valor_ = 0;
};

}  // namespace vorzo
