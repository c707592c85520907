#include "framework/Numeros.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "framework/Erro.hpp"
#include "framework/Relogio.hpp"

namespace vorzo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Text of numbers ----

TEST(NumerosTexto, TextoDecimal) {
  struct Caso {
    double valor;
    const char* virgula;
    const char* ponto;
  };
  const std::vector<Caso> casos = {
      {0.0, "0", "0"},
      {-0.0, "0", "0"},
      {2.675, "2,675", "2.675"},
      {1234.9999999999998, "1235", "1235"},
      {-1234.5, "-1234,5", "-1234.5"},
      {0.1 + 0.2, "0,3", "0.3"},
      {100.0, "100", "100"},
      {1234567.0, "1234567", "1234567"},  // no thousands separator
      {123456.789, "123456,789", "123456.789"},
      {0.00001, "0,00001", "0.00001"},
      {-0.00001, "-0,00001", "-0.00001"},
      {0.000009, "9E-6", "9E-6"},
      {std::nextafter(0.00001, 0.0), "0,00001", "0.00001"},  // decided after rounding to 15 digits
      {1.5e-7, "1,5E-7", "1.5E-7"},
      {-2.5e-300, "-2,5E-300", "-2.5E-300"},
      {999999999999999.0, "999999999999999", "999999999999999"},
      {1e15, "1E15", "1E15"},
      {-1.2345678901234568e20, "-1,23456789012346E20", "-1.23456789012346E20"},
      {0.12345678901234567, "0,123456789012346", "0.123456789012346"},
      {kNaN, "NAN", "NAN"},
      {kInf, "INF", "INF"},
      {-kInf, "-INF", "-INF"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(TextoDecimal(c.valor), c.virgula) << c.ponto;
    EXPECT_EQ(TextoDecimalPonto(c.valor), c.ponto) << c.ponto;
  }
}

TEST(NumerosTexto, IndependeDoLocaleDoProcesso) {
  // Under a locale whose separator is a comma the C routines change; ours must not.
  const std::string anterior = std::setlocale(LC_NUMERIC, nullptr);
  const bool trocou = std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") != nullptr ||
                      std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  EXPECT_EQ(TextoDecimalPonto(1234.5), "1234.5");
  EXPECT_EQ(TextoDecimal(1234.5), "1234,5");
  EXPECT_EQ(TextoPontoParaDouble("1234.5"), 1234.5);
  EXPECT_EQ(TextoParaDouble("1234,5"), 1234.5);
  std::setlocale(LC_NUMERIC, anterior.c_str());
  if (!trocou) GTEST_LOG_(INFO) << "no comma locale installed; checked under the C locale only";
}

TEST(NumerosTexto, LeituraDeTexto) {
  struct Caso {
    const char* texto;
    std::optional<double> virgula;  // empty: the comma parser refuses it
    std::optional<double> ponto;
  };
  const std::vector<Caso> casos = {
      {"1234,5", 1234.5, std::nullopt},
      {"1234.5", std::nullopt, 1234.5},
      {" -0,25\t", -0.25, std::nullopt},
      {"+7", 7.0, 7.0},
      {",5", 0.5, std::nullopt},
      {"5,", 5.0, std::nullopt},
      {"1,5E-7", 1.5e-7, std::nullopt},
      {"9E-6", 9e-6, 9e-6},
      {"2e3", 2000.0, 2000.0},
      {"2,675", 2.675, std::nullopt},
      {"0,1", 0.1, std::nullopt},
      {"1.234,5", std::nullopt, std::nullopt},  // thousands separators are not station text
      {"", std::nullopt, std::nullopt},
      {" ", std::nullopt, std::nullopt},
      {",", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"1E", std::nullopt, std::nullopt},
      {"1E+", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt},
      {"NAN", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1E400", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
  };
  for (const auto& c : casos) {
    if (c.virgula) {
      EXPECT_EQ(TextoParaDouble(c.texto), *c.virgula) << c.texto;
    } else {
      EXPECT_THROW(TextoParaDouble(c.texto), ErroConversao) << c.texto;
    }
    if (c.ponto) {
      EXPECT_EQ(TextoPontoParaDouble(c.texto), *c.ponto) << c.texto;
    } else {
      EXPECT_THROW(TextoPontoParaDouble(c.texto), ErroConversao) << c.texto;
    }
  }
}

TEST(NumerosTexto, LeituraDeInteiro) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Caso {
    const char* texto;
    std::optional<int64_t> valor;
  };
  const std::vector<Caso> casos = {
      {"42", 42},
      {" \t42\r\n", 42},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"+ 1", std::nullopt},
      {"1 2", std::nullopt},
      {"12abc", std::nullopt},
      {"1,5", std::nullopt},
      {"1.000", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(LerInteiro(c.texto), c.valor) << c.texto;
    if (c.valor) {
      EXPECT_EQ(TextoParaInteiro(c.texto), *c.valor) << c.texto;
    } else {
      EXPECT_THROW(TextoParaInteiro(c.texto), ErroConversao) << c.texto;
    }
  }
}

TEST(NumerosTexto, InteiroForaDoIntervaloPedido) {
  struct Caso {
    const char* texto;
    int64_t minimo, maximo;
    std::optional<int64_t> valor;
  } casos[] = {
      {"2147483647", INT32_MIN, INT32_MAX, 2147483647},
      {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},
      {"-2147483649", INT32_MIN, INT32_MAX, std::nullopt},
      {"1", 1, 3600, 1},
      {"3600", 1, 3600, 3600},
      {"0", 1, 3600, std::nullopt},
      {"3601", 1, 3600, std::nullopt},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(LerInteiro(c.texto, c.minimo, c.maximo), c.valor) << c.texto;
    if (!c.valor) {
      EXPECT_THROW(TextoParaInteiro(c.texto, c.minimo, c.maximo), ErroConversao) << c.texto;
    }
  }
  try {
    TextoParaInteiro(" 12a ");
    FAIL() << "no failure";
  } catch (const ErroConversao& e) {
    EXPECT_STREQ(e.what(), "'12a' não é um valor inteiro válido.");
  }
}

TEST(NumerosTexto, TextoVoltaAoMesmoValor15Digitos) {
  for (double v : {2.675, -1234.5678, 0.00001, 9e-6, 1.5e-7, 123456789012345.0, 1e20, 0.1}) {
    EXPECT_EQ(TextoParaDouble(TextoDecimal(v)), v) << TextoDecimal(v);
    EXPECT_EQ(TextoPontoParaDouble(TextoDecimalPonto(v)), v) << TextoDecimalPonto(v);
  }
}

TEST(NumerosTexto, ValorParaSql) {
  EXPECT_EQ(ValorParaSql(1234.5), "1234.5");
  EXPECT_EQ(ValorParaSql(-0.3), "-0.3");
  EXPECT_EQ(ValorParaSql(10.0), "10");
  EXPECT_EQ(ValorParaSql(1.5e-7), "1.5E-7");
}

// ---- Rounding ----

struct CasoArredondamento {
  double valor;
  int casas;
  double esperado;
};

void VerificarArredondamento(const char* rotina, double (*f)(double, int), const std::vector<CasoArredondamento>& casos) {
  for (const auto& c : casos) {
    // Exact equality: the result must be the double nearest the decimal result.
    EXPECT_EQ(f(c.valor, c.casas), c.esperado)
        << rotina << "(" << TextoDecimalPonto(c.valor) << ", " << c.casas << ") = " << TextoDecimalPonto(f(c.valor, c.casas));
  }
}

TEST(NumerosArredondamento, ArredondarPrimeiroDigitoBinarioParaPar) {
  VerificarArredondamento("Arredondar", Arredondar,
                          {
                              {2.3449, 2, 2.34},
                              {2.345, 2, 2.34},  // 2345.0000000000002 cut to 2345, then 234.5 to the even 234
                              {2.355, 2, 2.35},  // stored as 2.35499...
                              {2.3451, 2, 2.34},
                              {2.675, 2, 2.67},
                              {2.665, 2, 2.66},
                              {2.5, 0, 2.0},
                              {3.5, 0, 4.0},
                              {-2.5, 0, -2.0},
                              {-2.675, 2, -2.67},
                              {-2.346, 2, -2.35},
                              {1.0005, 3, 1.0},
                              {1.2345, 3, 1.234},
                              {1.23456, 4, 1.2346},
                              {0.0, 2, 0.0},
                              {-0.001, 2, 0.0},
                              {1e10 + 0.125, 2, 1e10 + 0.12},
                          });
  EXPECT_FALSE(std::signbit(Arredondar(-0.001, 2)));
  EXPECT_TRUE(std::isnan(Arredondar(kNaN, 2)));
}

TEST(NumerosArredondamento, ArredondarUsaProdutoEstendido) {
  // In double precision 2.355 x 1000 rounds up to exactly 2355 and the result would be 2.36.
  EXPECT_EQ(Arredondar(2.355, 2), 2.35);
  EXPECT_EQ(Arredondar(1.015, 2), 1.01);  // stored as 1.01499...
}

TEST(NumerosArredondamento, ArredondarDevolveODoubleDoDecimal) {
  // Values already on the grid come back as the very same double, for every cent up to 100000.
  for (int centavos = -1000000; centavos <= 10000000; centavos += 7) {
    const double valor = centavos / 100.0;
    ASSERT_EQ(Arredondar(valor, 2), valor) << centavos;
    ASSERT_EQ(ArredondarABNT(valor, 2), valor) << centavos;
    ASSERT_EQ(ArredondarPorTexto(valor, 2), valor) << centavos;
  }
}

TEST(NumerosArredondamento, ArredondarABNT) {
  VerificarArredondamento("ArredondarABNT", ArredondarABNT,
                          {
                              {2.345, 2, 2.34},
                              {2.355, 2, 2.36},
                              {2.3451, 2, 2.35},
                              {2.3449, 2, 2.34},
                              {2.346, 2, 2.35},
                              {-2.355, 2, -2.36},
                              {-2.345, 2, -2.34},
                              {2.675, 2, 2.68},
                              {1.005, 2, 1.0},
                              {1.015, 2, 1.02},
                              {0.125, 2, 0.12},
                              {0.135, 2, 0.14},
                              {12.345, 2, 12.34},
                              {100.005, 2, 100.0},
                              {9.995, 2, 10.0},
                              {2.5, 0, 2.0},
                              {3.5, 0, 4.0},
                              {2.51, 0, 3.0},
                              {1.23450001, 3, 1.235},  // beyond the tolerance after an even digit
                              {1.2345000001, 3, 1.234},  // within it
                              {1.23455, 4, 1.2346},
                              {1.23465, 4, 1.2346},
                              {-0.0001, 2, 0.0},
                          });
  EXPECT_FALSE(std::signbit(ArredondarABNT(-0.0001, 2)));
}

TEST(NumerosArredondamento, ArredondarPorTextoMeioAcima) {
  VerificarArredondamento("ArredondarPorTexto", ArredondarPorTexto,
                          {
                              {2.675, 2, 2.68},
                              {1.005, 2, 1.01},
                              {0.005, 2, 0.01},
                              {-0.005, 2, -0.01},
                              {2.345, 2, 2.35},
                              {2.3449, 2, 2.34},
                              {1.15, 1, 1.2},
                              {5.999, 2, 6.0},
                              {-0.995, 2, -1.0},
                              {-2.995, 2, -3.0},
                              {99.995, 2, 100.0},
                              {1.05, 2, 1.05},  // fewer decimals than kept: padded, unchanged
                              {1.0, 2, 1.0},
                              {2.5, 0, 3.0},
                              {2.4, 0, 2.0},
                              {-2.5, 0, -3.0},
                              {1.23456, 4, 1.2346},
                              {1.00049, 3, 1.0},
                              {0.0004, 3, 0.0},
                              {-0.0004, 3, 0.0},
                              {2147483647.5, 0, 2147483648.0},
                              {0.000009, 2, 0.0},   // exponent text: rounded on its fixed digits
                              {0.0000096, 5, 0.00001},
                              {1e15, 2, 1e15},      // "1E15": no separator, unchanged
                          });
  EXPECT_FALSE(std::signbit(ArredondarPorTexto(-0.0004, 3)));
  // The integer part is held as a 32-bit integer: beyond it the text cannot be rounded.
  EXPECT_THROW(ArredondarPorTexto(2147483648.5, 2), ErroConversao);
  EXPECT_THROW(ArredondarPorTexto(1.5e15, 2), ErroConversao);
  EXPECT_EQ(ArredondarPorTexto(3e9, 2), 3e9);  // no fraction: nothing to round
}

TEST(NumerosArredondamento, CasasForaDoIntervalo) {
  for (int casas : {-1, 10}) {
    EXPECT_THROW(Arredondar(1.0, casas), ErroConversao);
    EXPECT_THROW(ArredondarABNT(1.0, casas), ErroConversao);
    EXPECT_THROW(ArredondarPorTexto(1.5, casas), ErroConversao);
    EXPECT_THROW(ArredondarCasas(1.0, casas, true), ErroConversao);
    EXPECT_THROW(ArredondarCasas(1.0, casas, false), ErroConversao);
    EXPECT_THROW(TruncarCasas(1.0, casas), ErroConversao);
    EXPECT_THROW(FormatarNumeroFixo(7, casas, 1.0), ErroConversao);
  }
  EXPECT_EQ(ArredondarCasas(1234567890.0, 9, false), 1.23456789);
}

// ---- Truncation ----

TEST(NumerosTruncamento, ArredondarCasasComEscala) {
  struct Caso {
    double valor;
    int casas;
    double esperado;
  };
  const std::vector<Caso> casos = {
      {0.29, 2, 0.29},  // 28.999999999999996 reads "29" and is kept
      {12.359, 2, 12.35},
      {1.15, 2, 1.15},
      {2.675, 2, 2.67},
      {-12.359, 2, -12.35},
      {-0.009, 2, 0.0},
      {0.00000009, 2, 0.0},  // "9E-6" after scaling: still a fraction to drop
      {1.23456, 4, 1.2345},
      {1.9, 0, 1.0},
      {5.0, 3, 5.0},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ArredondarCasas(c.valor, c.casas, true), c.esperado) << TextoDecimalPonto(c.valor) << " n=" << c.casas;
  }
  EXPECT_EQ(TruncarDuasCasas(0.29), 0.29);
  EXPECT_EQ(TruncarDuasCasas(12.359), 12.35);
  EXPECT_EQ(TruncarDuasCasas(49.9998), 49.99);
}

TEST(NumerosTruncamento, ArredondarCasasSemEscalaDivide) {
  struct Caso {
    double valor;
    int casas;
    double esperado;
  };
  const std::vector<Caso> casos = {
      {12345.0, 3, 12.345}, {12345.7, 2, 123.45}, {-12345.7, 2, -123.45},
      {5.0, 0, 5.0},        {5.5, 0, 5.0},        {12345.999999999999, 2, 123.46},  // text "12346"
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ArredondarCasas(c.valor, c.casas, false), c.esperado) << TextoDecimalPonto(c.valor);
  }
}

TEST(NumerosTruncamento, TruncarCasas) {
  VerificarArredondamento("TruncarCasas", TruncarCasas,
                          {
                              {1.15, 2, 1.15},
                              {0.29, 2, 0.29},
                              {2.675, 2, 2.67},
                              {1.159, 2, 1.15},
                              {-1.159, 2, -1.15},
                              {0.005, 2, 0.0},
                              {1.23456789, 4, 1.2345},
                              {1.9999, 3, 1.999},
                              {7.9, 0, 7.0},
                          });
  EXPECT_EQ(TruncarCasas(kNaN, 2), 0.0);
  EXPECT_EQ(TruncarCasas(kInf, 2), 0.0);
  EXPECT_EQ(TruncarCasas(-kInf, 2), 0.0);
}

// ---- Fueling quantity and controller fields ----

TEST(NumerosAbastecimento, CalcularQuantidadePorValor) {
  struct Caso {
    double preco;
    double valor;
    double esperado;
  };
  const std::vector<Caso> casos = {
      {5.49, 100.0, 18.215},  // the first estimate already gives the amount
      {4.99, 50.0, 10.021},   // 10.020 gives 49.99; the search from 10.017 stops at 10.021
      {6.0, 30.0, 5.0},
      {5.799, 20.0, 3.449},
      {0.0, 100.0, 0.0},
      {5.49, 0.0, 0.0},
      {-5.49, 100.0, 0.0},  // would otherwise search forever
      {5.49, -100.0, 0.0},
      {kNaN, 100.0, 0.0},
      {5.49, kNaN, 0.0},
      {kInf, 100.0, 0.0},
      {5.49, kInf, 0.0},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(CalcularQuantidadePorValor(c.preco, c.valor), c.esperado) << c.preco << " " << c.valor;
  }
  // Any positive price: the result is on the thousandths grid and never worth more than the amount.
  for (double preco : {1e-6, 0.01, 3.333, 7.777, 1234.5}) {
    for (double valor : {0.01, 1.0, 50.0, 99.99, 250.0}) {
      const double q = CalcularQuantidadePorValor(preco, valor);
      EXPECT_EQ(q, std::nearbyint(q * 1000.0) / 1000.0) << preco << " " << valor;
      EXPECT_LE(TruncarDuasCasas(q * preco), valor + 1e-9) << preco << " " << valor;
    }
  }
}

TEST(NumerosAbastecimento, FormatarNumeroFixo) {
  struct Caso {
    int largura;
    int decimais;
    double valor;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      {7, 2, 1.15, "0000115"},  // 114.99999999999999 in binary
      {7, 2, 1.159, "0000115"},
      {7, 2, 4.35, "0000435"},
      {4, 3, 1.005, "1005"},
      {4, 3, 5.799, "5799"},
      {7, 2, 0.0, "0000000"},
      {3, 2, 123.45, "12345"},  // never cut
      {6, 0, 42.9, "000042"},
      {7, 2, -0.001, "0000000"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(FormatarNumeroFixo(c.largura, c.decimais, c.valor), c.esperado) << TextoDecimalPonto(c.valor);
  }
  // Every price of 0.01 to 19.99 and every 3-decimal price of 1.000 to 9.999 keeps its last digit.
  for (int centavos = 1; centavos < 2000; ++centavos) {
    ASSERT_EQ(FormatarNumeroFixo(1, 2, centavos / 100.0), std::to_string(centavos)) << centavos;
  }
  for (int milesimos = 1000; milesimos < 10000; ++milesimos) {
    ASSERT_EQ(FormatarNumeroFixo(4, 3, milesimos / 1000.0), std::to_string(milesimos)) << milesimos;
  }
  EXPECT_THROW(FormatarNumeroFixo(7, 2, kNaN), ErroConversao);
  EXPECT_THROW(FormatarNumeroFixo(7, 2, kInf), ErroConversao);
}

// ---- Display masks ----

TEST(NumerosMascara, MascarasDaEstacao) {
  struct Caso {
    const char* mascara;
    double valor;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      {"#,##0.00", 1234.5, "1.234,50"},
      {"#,##0.00", 1234567.891, "1.234.567,89"},
      {"#,##0.00", 0, "0,00"},
      {"#,##0.00", 0.5, "0,50"},
      {"#,##0.00", 999.995, "1.000,00"},  // carry through the thousands
      {"#,##0.00", 2.675, "2,68"},        // half up on the decimal text, not on the binary value
      {"#,##0.00", 1.005, "1,01"},
      {"#,##0.00", -1234.5, "-1.234,50"},
      {"#,##0.00", -0.004, "0,00"},  // rounds to zero: no sign
      {"#,##0.00", 123456789012345.0, "123.456.789.012.345,00"},
      {"##0.00", 1234.5, "1234,50"},
      {"##0.00", 7, "7,00"},
      {"###,##0.000", 0.5, "0,500"},
      {"###,##0.000", 6.4995, "6,500"},
      {"###,##0.000", 123456, "123.456,000"},
      {"0.##", 2.5, "2,5"},
      {"0.##", 3, "3"},
      {"000", 7, "007"},
      {"#.00", 0.25, ",25"},
      {"#,##0", 1234.5, "1.235"},
      {"R$ #,##0.00", 1234.56, "R$ 1.234,56"},
      {"R$ #,##0.00", -5, "-R$ 5,00"},
      {"#,##0.00 L", 12.3, "12,30 L"},
      // The "," before the first placeholder groups too, as the edit formats write it.
      {",0.00", 1234.56, "1.234,56"},
      {",0.00", 5, "5,00"},
      {",0.000", 1234567.891, "1.234.567,891"},
      {",0.000", 0.005, "0,005"},
      {"R$ ,0.00", -1234.5, "-R$ 1.234,50"},
  };
  for (const auto& c : casos) EXPECT_EQ(FormatarMascara(c.mascara, c.valor), c.esperado) << c.mascara << " " << c.valor;
}

TEST(NumerosMascara, ValoresExatosEErros) {
  struct Caso {
    const char* mascara;
    Currency valor;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      {"#,##0.00", Currency::DeDezMilesimos(26750), "2,68"},
      {"#,##0.00", Currency::DeDezMilesimos(26749), "2,67"},
      {"#,##0.00", Currency::DeDezMilesimos(-26750), "-2,68"},
      {"#,##0.00", Currency::DeDezMilesimos(-49), "0,00"},
      {"###,##0.000", Currency::DeDezMilesimos(12345678), "1.234,568"},
      {"##0.00", Currency::DeDezMilesimos(std::numeric_limits<std::int64_t>::max()), "922337203685477,58"},
      {"#,##0.00", Currency::DeDezMilesimos(std::numeric_limits<std::int64_t>::min()), "-922.337.203.685.477,58"},
      {"0.000000", Currency::DeDezMilesimos(15), "0,001500"},
  };
  for (const auto& c : casos) EXPECT_EQ(FormatarMascara(c.mascara, c.valor), c.esperado) << c.valor.Texto();

  for (const char* invalida : {"", "R$", "#,##0.0,0", "#.#.#", "#x0.00"}) {
    EXPECT_THROW(FormatarMascara(invalida, 1.0), ErroConversao) << invalida;
  }
  EXPECT_THROW(FormatarMascara("#,##0.00", kNaN), ErroConversao);
  EXPECT_THROW(FormatarMascara("#,##0.00", -kInf), ErroConversao);
}

// ---- Amount in words ----

TEST(NumerosExtenso, ValorPorExtenso) {
  struct Caso {
    bool comMoeda;
    int moeda;
    double valor;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      {true, 0, 0.0, ""},
      {false, 0, 0.0, "zero"},
      {true, 0, 1.0, "um real"},
      {true, 0, 0.5, "cinqüenta centavos"},
      {true, 0, 0.01, "um centavo"},
      {true, 0, 1.01, "um real e um centavo"},
      {true, 0, 101.01, "cento e um reais e um centavo"},
      {true, 0, 100.0, "cem reais"},
      {true, 0, 110.0, "cento e dez reais"},
      {true, 0, 115.0, "cento e quinze reais"},
      {true, 0, 999.0, "novecentos e noventa e nove reais"},
      {true, 0, 1000.0, "um mil reais"},
      {true, 0, 2000.0, "dois mil reais"},
      {true, 0, 1001.0, "um mil e um reais"},
      {true, 0, 2345.10, "dois mil, trezentos e quarenta e cinco reais e dez centavos"},
      {true, 0, 1000000.0, "um milhão de reais"},
      {true, 0, 2000000.0, "dois milhões de reais"},
      {true, 0, 1000001.0, "um milhão e um reais"},
      {true, 0, 1002000000.0, "um bilhão e dois milhões de reais"},
      {true, 0, 21000000000.0, "vinte e um bilhões de reais"},
      {true, 0, 1500000.0, "um milhão e quinhentos mil reais"},
      {true, 0, 1000000.5, "um milhão de reais e cinqüenta centavos"},
      {true, 0, 999999999999.99,
       "novecentos e noventa e nove bilhões, novecentos e noventa e nove milhões, novecentos e noventa e nove mil, "
       "novecentos e noventa e nove reais e noventa e nove centavos"},
      {true, 0, 12.345, "doze reais e trinta e cinco centavos"},  // half up to cents
      {true, 0, 0.004, ""},  // no cents left: the amount is zero
      {false, 0, 2345.10, "dois mil, trezentos e quarenta e cinco"},
      {false, 0, 0.5, "zero"},
      {true, 1, 1.0, "um dolar americano"},
      {true, 1, 2.01, "dois dolares americanos e um cent"},
      {true, 7, 0.25, "vinte e cinco cents"},
      {true, 1, 3000000.0, "três milhões de dolares americanos"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ValorPorExtenso(c.comMoeda, c.moeda, c.valor), c.esperado) << TextoDecimalPonto(c.valor);
  }
  EXPECT_EQ(ValorPorExtenso(true, Moeda::Real, 1.0), "um real");
  for (double invalido : {-1.0, 1e12, 999999999999.995, kNaN, kInf}) {
    EXPECT_THROW(ValorPorExtenso(true, 0, invalido), ErroConversao) << invalido;
  }
}

// ---- Time zone ----

class NumerosFusoHorario : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) anterior_ = tz;
  }
  void TearDown() override {
    if (anterior_) {
      setenv("TZ", anterior_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    DefinirRelogio({});
  }
  std::optional<std::string> anterior_;
};

TEST_F(NumerosFusoHorario, BiasEmHorasInteiras) {
  struct Caso {
    const char* tz;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      {"UTC0", "GMT 0"},
      {"BRT3", "GMT 3"},            // UTC-3
      {"IST-5:30", "GMT -5"},       // UTC+5:30, truncated toward zero
      {"NPT-5:45", "GMT -5"},
      {"NST3:30", "GMT 3"},         // UTC-3:30
      {"JST-9", "GMT -9"},
      {"America/Sao_Paulo", "GMT 3"},
      {"Asia/Kolkata", "GMT -5"},
  };
  for (const auto& c : casos) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(FusoHorarioGmt(), c.esperado) << c.tz;
  }
}

TEST_F(NumerosFusoHorario, HorarioDeVeraoEntraNoBias) {
  // A fixed July instant: New York is on daylight time (UTC-4), not its standard UTC-5.
  const auto julho = std::chrono::system_clock::from_time_t(1783000000);  // 2026-07-02
  DefinirRelogio([julho] { return julho; });
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  EXPECT_EQ(FusoHorarioGmt(), "GMT 4");
  const auto janeiro = std::chrono::system_clock::from_time_t(1767600000);  // 2026-01-05
  DefinirRelogio([janeiro] { return janeiro; });
  EXPECT_EQ(FusoHorarioGmt(), "GMT 5");
}

// ---- Money ----

TEST(NumerosCurrency, DeDoubleMeioAcimaNoTexto) {
  struct Caso {
    double valor;
    std::int64_t dezMilesimos;
  };
  const std::vector<Caso> casos = {
      {0.0, 0},
      {1.0, 10000},
      {2.675, 26750},
      {2.67505, 26751},   // binary 2.67504999...; its text rounds up
      {-2.67505, -26751},
      {0.00005, 1},
      {0.000049, 0},
      {0.1 + 0.2, 3000},
      {1234.56789, 12345679},
      {0.000009, 0},
      {922337203685477.0, 9223372036854770000},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Currency(c.valor).DezMilesimos(), c.dezMilesimos) << TextoDecimalPonto(c.valor);
  }
  for (double invalido : {kNaN, kInf, -kInf, 1e15, -1e15, 922337203685478.0}) {
    EXPECT_THROW(Currency{invalido}, ErroConversao) << invalido;
  }
}

TEST(NumerosCurrency, TextoIdaEVolta) {
  struct Caso {
    const char* virgula;
    std::int64_t dezMilesimos;
    const char* texto;  // what Texto() gives back
  };
  const std::vector<Caso> casos = {
      {"12,5", 125000, "12,5"},
      {"12,50", 125000, "12,5"},
      {"-0,0001", -1, "-0,0001"},
      {" 3 ", 30000, "3"},
      {"0,00005", 1, "0,0001"},
      {"-0,00005", -1, "-0,0001"},
      {"0,99995", 10000, "1"},
      {"1,5E2", 1500000, "150"},
      {"922337203685477,5807", INT64_MAX, "922337203685477,5807"},
      {"-922337203685477,5808", INT64_MIN, "-922337203685477,5808"},
      {"00012,3", 123000, "12,3"},
  };
  for (const auto& c : casos) {
    const Currency valor = Currency::DeTexto(c.virgula);
    EXPECT_EQ(valor.DezMilesimos(), c.dezMilesimos) << c.virgula;
    EXPECT_EQ(valor.Texto(), c.texto) << c.virgula;
  }
  EXPECT_EQ(Currency::DeTextoPonto("1234.5").DezMilesimos(), 12345000);
  EXPECT_EQ(Currency::DeDezMilesimos(12345000).TextoPonto(), "1234.5");
  for (const char* invalido : {"", "abc", "1.234,5", "1,2,3", "922337203685478", "1E20"}) {
    EXPECT_THROW(Currency::DeTexto(invalido), ErroConversao) << invalido;
  }
  EXPECT_THROW(Currency::DeTextoPonto("12,5"), ErroConversao);
}

TEST(NumerosCurrency, TextoMonetarioDoServidor) {
  struct Caso {
    const char* texto;
    std::optional<double> valor;  // empty: refused
  } casos[] = {
      {"$1,234.56", 1234.56},
      {"R$ 1.234,56", 1234.56},
      {"-$5.00", -5.0},
      {"($5.00)", -5.0},
      {"$0.07", 0.07},
      {"$1,234,567.89", 1234567.89},
      // Three decimals (a currency of thousandths): both kinds of separator, the last one decides.
      {"$1,234.567", 1234.567},
      {"1.234,567 KD", 1234.567},
      // One kind with three digits after it groups thousands.
      {"$1,234", 1234.0},
      {"1.234", 1234.0},
      {"$12.5", 12.5},
      {",567", 0.567},
      {"$", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : casos) {
    if (c.valor) {
      EXPECT_EQ(Currency::DeTextoMonetario(c.texto), Currency(*c.valor)) << c.texto;
    } else {
      EXPECT_THROW(Currency::DeTextoMonetario(c.texto), ErroConversao) << c.texto;
    }
  }
}

TEST(NumerosCurrency, AritmeticaExata) {
  // Ten thousand additions of 0.1 in double drift; in Currency they do not.
  Currency soma;
  double somaDouble = 0;
  for (int i = 0; i < 10000; ++i) {
    soma += Currency(0.1);
    somaDouble += 0.1;
  }
  EXPECT_EQ(soma, Currency(1000.0));
  EXPECT_NE(somaDouble, 1000.0);
  EXPECT_EQ(soma.ParaDouble(), 1000.0);

  const Currency a = Currency::DeTexto("10,25");
  const Currency b = Currency::DeTexto("0,3");
  EXPECT_EQ((a + b).Texto(), "10,55");
  EXPECT_EQ((b - a).Texto(), "-9,95");
  EXPECT_EQ((-a).Texto(), "-10,25");
  EXPECT_LT(b, a);
  EXPECT_GT(a, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(Currency(0.29).ParaDouble(), 0.29);
  // Quantity x unit price, half up on the decimal text to 4 places.
  EXPECT_EQ((Currency::DeTexto("5,499") * 18.215).Texto(), "100,1643");  // 100.164285
  EXPECT_EQ((2.5 * Currency::DeTexto("1,07")).Texto(), "2,675");
  EXPECT_EQ((Currency::DeTexto("0,0001") * 0.5).Texto(), "0,0001");      // exact half goes up
  EXPECT_EQ((Currency::DeTexto("-0,0001") * 0.5).Texto(), "-0,0001");

  const Currency maximo = Currency::DeDezMilesimos(INT64_MAX);
  const Currency minimo = Currency::DeDezMilesimos(INT64_MIN);
  EXPECT_THROW(maximo + Currency::DeDezMilesimos(1), ErroConversao);
  EXPECT_THROW(minimo - Currency::DeDezMilesimos(1), ErroConversao);
  EXPECT_THROW(-minimo, ErroConversao);
  EXPECT_THROW(maximo * 2.0, ErroConversao);
  Currency intacto = maximo;
  EXPECT_THROW(intacto += Currency::DeDezMilesimos(5), ErroConversao);
  EXPECT_EQ(intacto, maximo);  // a refused sum leaves the value as it was
}

}  // namespace
}  // namespace vorzo
