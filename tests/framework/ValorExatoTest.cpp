#include "framework/ValorExato.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Erro.hpp"
#include "framework/Numeros.hpp"

namespace vorzo {
namespace {

Currency Dm(std::int64_t dezMilesimos) { return Currency::DeDezMilesimos(dezMilesimos); }

// The exact rules must give what the float ArredondarABNT gives wherever the float one is sound:
// on every four-decimal amount the float form's nine-decimal pre-rounding removes all noise.
TEST(ValorExato, R2ER3ConcordamComArredondarABNTEmValoresDeQuatroCasas) {
  int divergencias = 0;
  std::string primeira;
  for (std::int64_t dm = -1000000; dm <= 1000000; ++dm) {
    const double d = static_cast<double>(dm) / 10000.0;
    for (int casas : {2, 3}) {
      const double exato = ArredondarABNTExato(Dm(dm), casas).ParaDouble();
      const double flutuante = ArredondarABNT(d, casas);
      if (exato != flutuante) {
        if (divergencias++ == 0) {
          primeira = std::to_string(dm) + " casas " + std::to_string(casas) + ": " + std::to_string(exato) +
                     " x " + std::to_string(flutuante);
        }
      }
    }
  }
  EXPECT_EQ(divergencias, 0) << primeira;
}

struct CasoArredondamento {
  const char* nome;
  ValorExato valor;
  int casas;
  std::int64_t esperadoDm;
};

TEST(ValorExato, PassosDoArredondamentoABNT) {
  using V = ValorExato;
  const std::vector<CasoArredondamento> casos = {
      {"meio apos par fica", V(Currency(2.345)), 2, 23400},
      {"meio apos impar sobe", V(Currency(2.355)), 2, 23600},
      {"acima do meio sobe", V(Currency(2.3451)), 2, 23500},
      {"abaixo do meio fica", V(Currency(2.3449)), 2, 23400},
      {"2,675 sobe", V(Currency(2.675)), 2, 26800},
      {"negativo pelo modulo", V(Currency(-2.355)), 2, -23600},
      {"negativo meio apos par", V(Currency(-2.345)), 2, -23400},
      {"tolerancia nao excedida", V::Fracao(125000001, 1000000000), 2, 1200},
      {"tolerancia excedida", V::Fracao(1250001, 10000000), 2, 1300},
      {"pre-arredondamento a nove casas faz a metade apos impar", V::Fracao(134999999999LL, 1000000000000LL), 2, 1400},
      {"pre-arredondamento leva ao inteiro seguinte", V::Fracao(99999999999LL, 100000000000LL), 0, 10000},
      {"um terco em tres casas", V::DeInteiro(1) / V::DeInteiro(3), 3, 3330},
      {"menos um terco em tres casas", V::DeInteiro(-1) / V::DeInteiro(3), 3, -3330},
      {"dois tercos em quatro casas", V::DeInteiro(2) / V::DeInteiro(3), 4, 6667},
      {"carrega para a unidade", V(Currency(0.995)), 2, 10000},
      {"quatro casas sem mudanca", V(Currency(1.2345)), 4, 12345},
      {"zero", V(), 2, 0},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ArredondarABNTExato(c.valor, c.casas).DezMilesimos(), c.esperadoDm) << c.nome;
  }
}

// Half up on the exact value: where ABNT goes to the even digit, and where a double's product
// would sit just below the half.
TEST(ValorExato, MeioAcimaNoValorExato) {
  using V = ValorExato;
  const std::vector<CasoArredondamento> casos = {
      {"meio sobe mesmo apos par", V(Currency(2.345)), 2, 23500},
      {"negativo pelo modulo", V(Currency(-2.345)), 2, -23500},
      {"abaixo do meio fica", V::Fracao(1004999, 1000000), 2, 10000},
      {"produto 5,555 x 12,345", V(Currency(5.555)) * V(Currency(12.345)), 2, 685800},
      {"produto 1,005 x 1", V(Currency(1.005)) * V::DeInteiro(1), 2, 10100},
      {"dois tercos em tres casas", V::DeInteiro(2) / V::DeInteiro(3), 3, 6670},
      {"zero", V(), 2, 0},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ArredondarMeioAcimaExato(c.valor, c.casas).DezMilesimos(), c.esperadoDm) << c.nome;
  }
  EXPECT_THROW(ArredondarMeioAcimaExato(V::DeInteiro(1), 5), ErroConversao);
}

TEST(ValorExato, ProdutosEQuocientesExatos) {
  using V = ValorExato;
  // 0.1 x 3 is 0.3 exactly; in binary floats it is 0.30000000000000004.
  EXPECT_EQ(C(V(Currency(0.1)) * V::DeInteiro(3)), Currency(0.3));
  // 1000.00 x (100 - 41.6667) / 100 = 583.333, never 583.30 through a factor rounded to 0.5833.
  const V base = V(Currency(1000.0)) * (V::DeInteiro(100) - V(Currency(41.6667))) / V::DeInteiro(100);
  EXPECT_EQ(R2(base), Currency(583.33));
  EXPECT_EQ(C(base), Currency(583.333));
  // Sums keep the denominator of the amounts.
  EXPECT_EQ((V(Currency(0.0001)) + V(Currency(0.0002))).Denominador(), 10000);
  EXPECT_LT(V(Currency(-0.0001)), V());
  EXPECT_GT(V::DeInteiro(1) / V::DeInteiro(3), V(Currency(0.3333)));
  EXPECT_THROW(V::DeInteiro(1) / V(), ErroConversao);
  EXPECT_THROW(ArredondarABNTExato(V::DeInteiro(1), 5), ErroConversao);
  const V enorme = V(Dm(INT64_MAX)) * V(Dm(INT64_MAX));
  EXPECT_THROW(enorme * enorme, ErroConversao);
}

TEST(ValorExato, ConversaoParaQuatroCasas) {
  using V = ValorExato;
  struct Caso {
    const char* nome;
    std::int64_t obtido;
    std::int64_t esperado;
  };
  const std::vector<Caso> casos = {
      // A float input: its decimal text rounded half up.
      {"texto 2,00005 sobe", C(2.00005).DezMilesimos(), 20001},
      {"texto 2,67505 sobe", C(2.67505).DezMilesimos(), 26751},
      {"texto -2,00005 pelo modulo", C(-2.00005).DezMilesimos(), -20001},
      // An exact value held unrounded: nearest ten-thousandth, halves away from zero.
      {"metade sobe", C(V::Fracao(5, 100000)).DezMilesimos(), 1},
      {"metade negativa", C(V::Fracao(-5, 100000)).DezMilesimos(), -1},
      {"abaixo da metade", C(V::Fracao(4999, 100000000)).DezMilesimos(), 0},
      {"dois tercos", C(V::DeInteiro(2) / V::DeInteiro(3)).DezMilesimos(), 6667},
  };
  for (const auto& c : casos) EXPECT_EQ(c.obtido, c.esperado) << c.nome;
}

}  // namespace
}  // namespace vorzo
