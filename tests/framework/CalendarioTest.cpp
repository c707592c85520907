#include "framework/Calendario.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"

namespace vorzo {
namespace {

double D(int ano, int mes, int dia) { return CodificarData(ano, mes, dia); }
std::string Br(double dias) { return FormatarDataHoraBr(dias); }

TEST(Calendario, DiaDaSemanaDeUmAOito) {
  struct Caso {
    double data;
    int esperado;
  };
  const std::vector<Caso> casos = {
      {0, 7},                          // 30/12/1899, a Saturday
      {D(2024, 1, 1), 2},              // Monday
      {D(2024, 3, 3), 1},              // Sunday
      {D(2024, 3, 9), 7},              // Saturday
      {D(2025, 2, 28) + 0.9999, 6},    // Friday, late in the day
      {D(1899, 12, 24), 1},            // before day 0
  };
  for (const Caso& c : casos) EXPECT_EQ(DiaDaSemana(c.data), c.esperado) << Br(c.data);
}

TEST(Calendario, CodificarDataRecusaDatasImpossiveis) {
  EXPECT_EQ(D(2024, 2, 29), 45351);
  struct Caso {
    int ano, mes, dia;
  };
  for (const Caso& c : std::vector<Caso>{{2025, 2, 29}, {2024, 4, 31}, {2024, 13, 1}, {2024, 0, 10}, {2024, 5, 0},
                                         {2024, 26, 10}, {0, 1, 1}}) {
    EXPECT_THROW(CodificarData(c.ano, c.mes, c.dia), Erro) << c.dia << "/" << c.mes << "/" << c.ano;
  }
}

TEST(Calendario, SomarMesesPrendeNoFimDoMes) {
  struct Caso {
    double data;
    int meses;
    double esperado;
  };
  const std::vector<Caso> casos = {
      {D(2024, 1, 31), 1, D(2024, 2, 29)},
      {D(2025, 1, 31), 1, D(2025, 2, 28)},
      {D(2024, 3, 31), 1, D(2024, 4, 30)},
      {D(2024, 12, 15), 2, D(2025, 2, 15)},
      {D(2024, 3, 31), -1, D(2024, 2, 29)},
      {D(2024, 1, 15), -13, D(2022, 12, 15)},
      {D(2025, 2, 28) + 10.0 / 24, 1, D(2025, 3, 28) + 10.0 / 24},  // the time of day rides along
  };
  for (const Caso& c : casos) EXPECT_EQ(Br(SomarMeses(c.data, c.meses)), Br(c.esperado)) << Br(c.data) << " " << c.meses;
}

TEST(Calendario, SomarDiasComESemFimDeSemana) {
  struct Caso {
    double data;
    int dias;
    bool contarFimDeSemana;
    double esperado;
  };
  const std::vector<Caso> casos = {
      {D(2024, 3, 8), 2, false, D(2024, 3, 12)},   // Friday + 2 working days: Tuesday
      {D(2024, 3, 8), 2, true, D(2024, 3, 10)},    // counted: Sunday
      {D(2024, 3, 9), 1, false, D(2024, 3, 11)},   // from a Saturday: Monday
      {D(2024, 3, 8), 0, false, D(2024, 3, 8)},
      {D(2024, 3, 8), 5, false, D(2024, 3, 15)},
      {D(2024, 3, 11), -1, false, D(2024, 3, 8)},  // backwards over the weekend
      {D(2024, 1, 1), 30, true, D(2024, 1, 31)},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Br(SomarDias(c.data, c.dias, c.contarFimDeSemana)), Br(c.esperado)) << Br(c.data) << " " << c.dias;
  }
}

TEST(Calendario, ProximoDiaDaSemanaEForaDoFimDeSemana) {
  // 2024-03-13 is a Wednesday (4).
  const double quarta = D(2024, 3, 13);
  EXPECT_EQ(ProximoDiaDaSemana(quarta, 4), D(2024, 3, 20));  // the same weekday: a week on
  EXPECT_EQ(ProximoDiaDaSemana(quarta, 6), D(2024, 3, 15));  // later in the week
  EXPECT_EQ(ProximoDiaDaSemana(quarta, 2), D(2024, 3, 18));  // earlier: next week's Monday

  EXPECT_EQ(ForaDoFimDeSemana(D(2024, 3, 9)), D(2024, 3, 11));   // Saturday
  EXPECT_EQ(ForaDoFimDeSemana(D(2024, 3, 10)), D(2024, 3, 11));  // Sunday
  EXPECT_EQ(ForaDoFimDeSemana(D(2024, 3, 8)), D(2024, 3, 8));    // Friday stays
  EXPECT_TRUE(FimDeSemana(D(2024, 3, 10)));
  EXPECT_FALSE(FimDeSemana(D(2024, 3, 11)));
}

}  // namespace
}  // namespace vorzo
