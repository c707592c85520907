#include "framework/ValorExato.hpp"

#include <string>

#include "framework/Erro.hpp"

namespace vorzo {

namespace {

using Inteiro = ValorExato::Inteiro;

[[noreturn]] void Estouro() { throw ErroConversao("Valor fora do intervalo do cálculo exato"); }

Inteiro Mul(Inteiro a, Inteiro b) {
  Inteiro r;
  if (__builtin_mul_overflow(a, b, &r)) Estouro();
  return r;
}

Inteiro Soma(Inteiro a, Inteiro b) {
  Inteiro r;
  if (__builtin_add_overflow(a, b, &r)) Estouro();
  return r;
}

Inteiro Abs(Inteiro a) { return a < 0 ? -a : a; }

Inteiro Mdc(Inteiro a, Inteiro b) {
  a = Abs(a);
  b = Abs(b);
  while (b != 0) {
    const Inteiro t = a % b;
    a = b;
    b = t;
  }
  return a;
}

Inteiro Potencia10(int n) {
  Inteiro p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

}  // namespace

ValorExato::ValorExato(Currency valor) : ValorExato(Fracao(valor.DezMilesimos(), Currency::kEscala)) {}

double ValorExato::ParaDouble() const {
  return static_cast<double>(static_cast<long double>(num_) / static_cast<long double>(den_));
}

ValorExato ValorExato::DeInteiro(std::int64_t valor) { return Fracao(valor, 1); }

ValorExato ValorExato::Fracao(Inteiro numerador, Inteiro denominador) {
  if (denominador == 0) throw ErroConversao("Divisão por zero");
  if (denominador < 0) {
    numerador = -numerador;
    denominador = -denominador;
  }
  const Inteiro m = Mdc(numerador, denominador);
  ValorExato v;
  if (m > 1) {
    numerador /= m;
    denominador /= m;
  }
  v.num_ = numerador;
  v.den_ = denominador;
  return v;
}

ValorExato operator+(const ValorExato& a, const ValorExato& b) {
  // Over the least common denominator, so that sums of amounts keep a denominator of 10^4.
  const Inteiro m = Mdc(a.den_, b.den_);
  const Inteiro fa = b.den_ / m;
  const Inteiro fb = a.den_ / m;
  return ValorExato::Fracao(Soma(Mul(a.num_, fa), Mul(b.num_, fb)), Mul(a.den_, fa));
}

ValorExato ValorExato::operator-() const {
  ValorExato v = *this;
  v.num_ = -v.num_;
  return v;
}

ValorExato operator-(const ValorExato& a, const ValorExato& b) { return a + (-b); }

ValorExato operator*(const ValorExato& a, const ValorExato& b) {
  // Cross-reduced first, so that the products stay as small as the result allows.
  const Inteiro m1 = Mdc(a.num_, b.den_);
  const Inteiro m2 = Mdc(b.num_, a.den_);
  const Inteiro d1 = m1 == 0 ? 1 : m1;
  const Inteiro d2 = m2 == 0 ? 1 : m2;
  return ValorExato::Fracao(Mul(a.num_ / d1, b.num_ / d2), Mul(a.den_ / d2, b.den_ / d1));
}

ValorExato operator/(const ValorExato& a, const ValorExato& b) {
  if (b.num_ == 0) throw ErroConversao("Divisão por zero");
  return a * ValorExato::Fracao(b.den_, b.num_);
}

std::strong_ordering operator<=>(const ValorExato& a, const ValorExato& b) {
  const ValorExato d = a - b;
  return d.Sinal() <=> 0;
}

Currency ArredondarABNTExato(const ValorExato& valor, int casas) {
  if (casas < 0 || casas > 4) throw ErroConversao("Número de casas decimais inválido: " + std::to_string(casas));
  const bool negativo = valor.Sinal() < 0;
  const Inteiro num = Abs(valor.Numerador());
  const Inteiro den = valor.Denominador();
  // The scaled value X = |valor| x 10^casas as its integer part and its fraction rounded to 9
  // decimals (halves away from zero).
  const Inteiro escalado = Mul(num, Potencia10(casas));
  Inteiro mantidos = escalado / den;
  const Inteiro resto = escalado % den;
  constexpr Inteiro kNove = 1000000000;
  Inteiro fracao9 = Mul(resto, kNove) / den;
  const Inteiro sobra = Mul(resto, kNove) % den;
  if (Mul(sobra, 2) >= den) ++fracao9;
  if (fracao9 == kNove) {
    ++mantidos;
    fracao9 = 0;
  }
  // The first two dropped digits, and the dropped digits after the first one as a fraction.
  const Inteiro descartados = fracao9 / 10000000;
  const Inteiro depoisDoPrimeiro = (fracao9 * 10) % kNove;  // in units of 10^-9
  constexpr Inteiro kTolerancia = 10000;                    // 0.00001 in units of 10^-9
  if (descartados > 50) {
    ++mantidos;
  } else if (descartados == 50) {
    if (mantidos % 2 != 0 || depoisDoPrimeiro > kTolerancia) ++mantidos;
  }
  Inteiro dezMilesimos = Mul(mantidos, Potencia10(4 - casas));
  if (negativo) dezMilesimos = -dezMilesimos;
  if (dezMilesimos > INT64_MAX || dezMilesimos < INT64_MIN) Estouro();
  return Currency::DeDezMilesimos(static_cast<std::int64_t>(dezMilesimos));
}

Currency ArredondarMeioAcimaExato(const ValorExato& valor, int casas) {
  if (casas < 0 || casas > 4) throw ErroConversao("Número de casas decimais inválido: " + std::to_string(casas));
  const Inteiro den = valor.Denominador();
  const Inteiro escalado = Mul(Abs(valor.Numerador()), Potencia10(casas));
  Inteiro mantidos = escalado / den;
  if (Mul(escalado % den, 2) >= den) ++mantidos;
  Inteiro dezMilesimos = Mul(mantidos, Potencia10(4 - casas));
  if (valor.Sinal() < 0) dezMilesimos = -dezMilesimos;
  if (dezMilesimos > INT64_MAX || dezMilesimos < INT64_MIN) Estouro();
  return Currency::DeDezMilesimos(static_cast<std::int64_t>(dezMilesimos));
}

Currency C(const ValorExato& valor) {
  const Inteiro num = Abs(valor.Numerador());
  const Inteiro den = valor.Denominador();
  const Inteiro escalado = Mul(num, Currency::kEscala);
  Inteiro q = escalado / den;
  if (Mul(escalado % den, 2) >= den) ++q;
  if (valor.Sinal() < 0) q = -q;
  if (q > INT64_MAX || q < INT64_MIN) Estouro();
  return Currency::DeDezMilesimos(static_cast<std::int64_t>(q));
}

}  // namespace vorzo
