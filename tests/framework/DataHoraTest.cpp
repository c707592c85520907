#include "framework/DataHora.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "framework/Relogio.hpp"

namespace vorzo {
namespace {

TEST(DataHoraCodificacao, DiasConhecidos) {
  struct Caso {
    PartesDataHora partes;
    double dias;
  };
  const std::vector<Caso> casos = {
      {{1899, 12, 30}, 0},
      {{1899, 12, 31}, 1},
      {{1900, 1, 1}, 2},
      {{1900, 3, 1}, 61},  // 1900 is not a leap year
      {{2024, 2, 29}, 45351},
      {{2024, 3, 5}, 45356},
      {{2024, 3, 13}, 45364},
      {{2024, 3, 5, 12}, 45356.5},
      {{1899, 12, 29, 6}, -1.25},  // before day 0 the time of day is subtracted
  };
  for (const auto& c : casos) {
    const std::string nome = std::to_string(c.partes.dia) + "/" + std::to_string(c.partes.mes) + "/" +
                             std::to_string(c.partes.ano);
    EXPECT_DOUBLE_EQ(CodificarDataHora(c.partes), c.dias) << nome;
    const PartesDataHora p = DecodificarDataHora(c.dias);
    EXPECT_EQ(p.ano, c.partes.ano) << nome;
    EXPECT_EQ(p.mes, c.partes.mes) << nome;
    EXPECT_EQ(p.dia, c.partes.dia) << nome;
    EXPECT_EQ(p.hora, c.partes.hora) << nome;
  }
}

TEST(DataHoraCodificacao, MilissegundosArredondados) {
  // A day count built by arithmetic lands a hair below 14:07:09; it must still print as :09.
  const double exato = CodificarDataHora({2024, 3, 5, 14, 7, 9});
  EXPECT_EQ(FormatarDataHoraBr(exato - 1e-10), "05/03/2024 14:07:09");
  EXPECT_EQ(FormatarDataHoraBr(45356 + (14 * 3600 + 7 * 60 + 9) / 86400.0), "05/03/2024 14:07:09");

  const PartesDataHora p = DecodificarDataHora(CodificarDataHora({2024, 3, 5, 14, 7, 9, 999}));
  EXPECT_EQ(p.segundo, 9);
  EXPECT_EQ(p.milissegundo, 999);

  // Half a millisecond before midnight rounds into the next day, not to 24:00:00.
  EXPECT_EQ(FormatarDataHoraBr(45356 + 1 - 0.4 / 86400000.0), "06/03/2024 00:00:00");

  EXPECT_EQ(MilissegundosDe(1.5), 129600000);
  EXPECT_EQ(MilissegundosDe(DiasDe(1234567)), 1234567);
  EXPECT_EQ(MilissegundosDe(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(DataHoraFormatos, TextosFixos) {
  const double d = CodificarDataHora({2024, 3, 5, 4, 7, 9});
  EXPECT_EQ(FormatarDataHoraBr(d), "05/03/2024 04:07:09");
  EXPECT_EQ(FormatarDataBr(d), "05/03/2024");
  EXPECT_EQ(FormatarHora(d), "04:07:09");
  EXPECT_EQ(FormatarDataIso(d), "2024-03-05");
  EXPECT_EQ(FormatarDataHoraIso(d), "2024-03-05 04:07:09");
  EXPECT_EQ(FormatarDataHoraBr(0), "30/12/1899 00:00:00");
  EXPECT_EQ(FormatarHora(0), "00:00:00");
}

TEST(DataHoraLeitura, FormasAceitasERecusadas) {
  struct Caso {
    const char* texto;
    const char* esperado;  // FormatarDataHoraBr of the result; nullptr: refused
  };
  const std::vector<Caso> casos = {
      // day first: 05/03 is the 5th of March, never the 3rd of May
      {"05/03/2024", "05/03/2024 00:00:00"},
      {"13/03/2024", "13/03/2024 00:00:00"},
      {"03/13/2024", nullptr},  // no month 13: a month-first text is not guessed
      {"5/3/2024", "05/03/2024 00:00:00"},
      {"05/03/24", nullptr},  // two-digit year
      {"05/03/2024 14:07", "05/03/2024 14:07:00"},
      {"05/03/2024 14:07:09", "05/03/2024 14:07:09"},
      {"05/03/2024 4:07:09", "05/03/2024 04:07:09"},
      {"  13/03/2024 14:07:09 ", "13/03/2024 14:07:09"},
      {"05/03/2024  14:07", nullptr},
      {"05/03/2024 14:7", nullptr},
      {"05/03/2024 24:00:00", nullptr},
      {"05/03/2024 23:60", nullptr},
      {"31/04/2024", nullptr},
      {"29/02/2023", nullptr},
      {"29/02/2024", "29/02/2024 00:00:00"},
      {"00/03/2024", nullptr},
      {"31/12/2024 23:59:59.9996", "01/01/2025 00:00:00"},
      // time alone
      {"14:07:09", "30/12/1899 14:07:09"},
      {"14:07", "30/12/1899 14:07:00"},
      {"14:07:09.250", "30/12/1899 14:07:09"},
      // the database's forms
      {"2024-03-05", "05/03/2024 00:00:00"},
      {"2024-03-13 14:07:09", "13/03/2024 14:07:09"},
      {"2024-03-05T14:07:09", "05/03/2024 14:07:09"},
      {"2024-03-05 14:07:09.123456", "05/03/2024 14:07:09"},
      {"2024-03-05 14:07:09-03", "05/03/2024 14:07:09"},
      {"2024-03-05 14:07:09.5+05:30", "05/03/2024 14:07:09"},
      {"2024-3-5", nullptr},
      {"2024-03-05 14:07:09 BC", nullptr},
      {"2024-02-30", nullptr},
      {"", nullptr},
      {"0", nullptr},
      {"45356", nullptr},
      {"amanhã", nullptr},
      {"05-03-2024", nullptr},
  };
  for (const auto& c : casos) {
    const std::optional<double> r = LerDataHora(c.texto);
    if (c.esperado == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.texto << " gave " << (r ? FormatarDataHoraBr(*r) : "");
    } else {
      ASSERT_TRUE(r.has_value()) << c.texto;
      EXPECT_EQ(FormatarDataHoraBr(*r), c.esperado) << c.texto;
    }
  }
  // The fraction of a second is kept to the millisecond.
  EXPECT_EQ(DecodificarDataHora(*LerDataHora("14:07:09.250")).milissegundo, 250);
  EXPECT_EQ(DecodificarDataHora(*LerDataHora("2024-03-05 14:07:09.1236")).milissegundo, 124);
}

TEST(DataHoraLeitura, IdaEVoltaPertoDoLimiteDiaMes) {
  // Days 5 and 13 of March: the first could be misread as May, the second cannot be a month.
  for (const char* texto : {"05/03/2024 00:00:01", "13/03/2024 23:59:59", "03/05/2024 12:00:00",
                            "12/12/2024 12:12:12", "01/01/0001 00:00:00"}) {
    const auto d = LerDataHora(texto);
    ASSERT_TRUE(d.has_value()) << texto;
    EXPECT_EQ(FormatarDataHoraBr(*d), texto);
    const auto iso = LerDataHora(FormatarDataHoraIso(*d));
    ASSERT_TRUE(iso.has_value()) << texto;
    EXPECT_EQ(MilissegundosDe(*iso), MilissegundosDe(*d)) << texto;
  }
  EXPECT_EQ(FormatarDataBr(*LerDataHora("05/03/2024")), "05/03/2024");
  EXPECT_EQ(FormatarDataIso(*LerDataHora("13/03/2024")), "2024-03-13");
}

class DataHoraFuso : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) antigo_ = tz;
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
  }
  void TearDown() override {
    if (antigo_) {
      setenv("TZ", antigo_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    DefinirRelogio({});
  }
  std::optional<std::string> antigo_;
};

TEST_F(DataHoraFuso, InstanteEmHoraLocal) {
  // 2024-03-05 17:07:09.250 UTC is 14:07:09.250 in Brasília (UTC-3, no daylight saving).
  const Instante instante = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} +
                            std::chrono::hours{17} + std::chrono::minutes{7} +
                            std::chrono::seconds{9} + std::chrono::milliseconds{250};
  const double d = DiasDeInstante(instante);
  EXPECT_EQ(FormatarDataHoraBr(d), "05/03/2024 14:07:09");
  EXPECT_EQ(DecodificarDataHora(d).milissegundo, 250);

  DefinirRelogio([instante] { return instante; });
  EXPECT_EQ(MilissegundosDe(AgoraDias()), MilissegundosDe(d));
}

}  // namespace
}  // namespace vorzo
