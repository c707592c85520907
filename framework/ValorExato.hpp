#pragma once
// Exact money arithmetic for the item price and tax rules and the fiscal documents.
//
// Amounts are held in Currency (four decimals). A rule that multiplies or divides amounts works on
// the exact rational result (128-bit numerator and denominator) and rounds only where the rule
// says: to 2, 3 or 4 decimals by the steps of ArredondarABNT (framework/Numeros.hpp) taken on the
// exact value, so that no binary float ever decides a cent; or to the nearest ten-thousandth,
// halves away from zero, when a value is held unrounded. A floating input enters as Currency(x):
// its decimal text rounded half up to four decimals.
#include <compare>
#include <cstdint>

#include "framework/Numeros.hpp"

namespace vorzo {

class ValorExato {
 public:
  using Inteiro = __int128;

  constexpr ValorExato() = default;
  // The amount exactly (implicit: amounts mix freely with exact values).
  ValorExato(Currency valor);  // NOLINT(google-explicit-constructor)
  static ValorExato DeInteiro(std::int64_t valor);
  // numerador / denominador; a zero denominator raises ErroConversao.
  static ValorExato Fracao(Inteiro numerador, Inteiro denominador);

  Inteiro Numerador() const { return num_; }
  Inteiro Denominador() const { return den_; }
  int Sinal() const { return num_ > 0 ? 1 : (num_ < 0 ? -1 : 0); }
  // The double nearest the value, for a field that shows an unrounded factor.
  double ParaDouble() const;

  // Every operation is exact; a result beyond the 128-bit range raises ErroConversao (it is far
  // beyond any amount of a sale), and so does a division by zero.
  friend ValorExato operator+(const ValorExato& a, const ValorExato& b);
  friend ValorExato operator-(const ValorExato& a, const ValorExato& b);
  friend ValorExato operator*(const ValorExato& a, const ValorExato& b);
  friend ValorExato operator/(const ValorExato& a, const ValorExato& b);
  ValorExato operator-() const;
  friend bool operator==(const ValorExato& a, const ValorExato& b) { return a.num_ == b.num_ && a.den_ == b.den_; }
  friend std::strong_ordering operator<=>(const ValorExato& a, const ValorExato& b);

 private:
  Inteiro num_ = 0;
  Inteiro den_ = 1;  // above 0; the fraction is kept in lowest terms
};

// The value rounded to `casas` decimals (0 to 4) by ArredondarABNT's steps on the exact value:
// the scaled value rounded to 9 decimals (halves away from zero), then the first two dropped
// digits decide; an exact half goes to the even digit unless the digits after it exceed the
// tolerance of 0.00001. The sign is put back at the end.
Currency ArredondarABNTExato(const ValorExato& valor, int casas);
inline Currency R2(const ValorExato& valor) { return ArredondarABNTExato(valor, 2); }
inline Currency R3(const ValorExato& valor) { return ArredondarABNTExato(valor, 3); }
inline Currency R4(const ValorExato& valor) { return ArredondarABNTExato(valor, 4); }

// The value rounded to `casas` decimals (0 to 4), halves away from zero: ArredondarPorTexto's rule
// taken on the exact value instead of a double's decimal text.
Currency ArredondarMeioAcimaExato(const ValorExato& valor, int casas);

// A floating input as an amount: Currency(x), its decimal text rounded half up to four decimals.
inline Currency C(double valor) { return Currency(valor); }
// A value held unrounded: the nearest ten-thousandth, halves away from zero.
Currency C(const ValorExato& valor);

}  // namespace vorzo
