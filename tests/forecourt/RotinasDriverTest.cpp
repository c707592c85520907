#include "forecourt/drivers/RotinasDriver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "framework/Erro.hpp"
#include "support/Suporte.hpp"

namespace vorzo::equipamento {
namespace {

// The fixed-width fields of the commands: rounded half up as a number format does, and nothing
// for a value the field cannot hold, for zero or less and for what frames as zero. A price takes
// its divisor's decimals, so that the field read back by the same divisor is the price sent.
TEST(RotinasDriver, CamposDeValorEPreco) {
  struct Caso {
    double valor;
    int divisorPreco;  // 0: the amount field
    std::optional<std::string> esperado;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinito = std::numeric_limits<double>::infinity();
  const Caso casos[] = {
      {12.5, 0, "001250"},     {20, 0, "002000"},       {9999.99, 0, "999999"},  {2.675, 0, "000268"},
      {1.005, 0, "000101"},    {0.005, 0, "000001"},    {0, 0, std::nullopt},    {0.004, 0, std::nullopt},
      {9999.995, 0, std::nullopt}, {10000, 0, std::nullopt}, {-0.01, 0, std::nullopt}, {nan, 0, std::nullopt},
      {infinito, 0, std::nullopt}, {1e300, 0, std::nullopt},
      {5.99, 100, "0599"},     {99.99, 100, "9999"},    {99.995, 100, std::nullopt}, {100, 100, std::nullopt},
      {0, 100, std::nullopt},  {-5, 100, std::nullopt},
      {5.999, 1000, "5999"},   {5.99, 1000, "5990"},    {9.9995, 1000, std::nullopt}, {0.0004, 1000, std::nullopt},
      {nan, 1000, std::nullopt},
      {5.99, 10, "0060"},      {599, 10, "5990"},       {999.95, 10, std::nullopt},
      {5.99, 1, "0006"},       {9999, 1, "9999"},       {0.4, 1, std::nullopt},
      {5.99, 7, std::nullopt}, {5.99, 0, "000599"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.valor) + " / " + std::to_string(c.divisorPreco));
    EXPECT_EQ(c.divisorPreco ? TextoPreco(c.valor, c.divisorPreco, "0A") : TextoValor(c.valor, "0A"), c.esperado);
  }
}

// A field of a fixed-number protocol drops the fraction past its decimals instead of rounding it,
// and refuses by the same rules.
TEST(RotinasDriver, CampoTruncado) {
  struct Caso {
    double valor;
    int inteiros, casas;
    std::optional<std::string> esperado;
  };
  const Caso casos[] = {
      {12.345, 5, 2, "0001234"},  {12.349, 5, 2, "0001234"},  {1.15, 5, 2, "0000115"},
      {99999.999, 5, 2, "9999999"}, {5.8994, 4, 3, "0005899"}, {2.675, 4, 2, "000267"},
      {0.009, 5, 2, std::nullopt},  {100000, 5, 2, std::nullopt}, {0, 5, 2, std::nullopt},
      {-0.01, 5, 2, std::nullopt},  {std::numeric_limits<double>::quiet_NaN(), 5, 2, std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.valor) + " (" + std::to_string(c.inteiros) + "," + std::to_string(c.casas) + ")");
    EXPECT_EQ(CampoParaBomba(c.valor, c.inteiros, c.casas, "Preset", "0A", TCasasCampo::Truncar), c.esperado);
    EXPECT_EQ(ValorParaBomba(c.valor, c.inteiros, c.casas, "Preset", "0A", TCasasCampo::Truncar),
              c.esperado.has_value());
  }
}

// A refusal says what was not sent, to which nozzle and why; a library's number goes by the same rule.
TEST(RotinasDriver, RecusaDoQueVaiABomba) {
  teste::ApagarLog();
  EXPECT_FALSE(ValorParaBomba(0, 4, 3, "Preço", "07"));
  EXPECT_FALSE(ValorParaBomba(std::numeric_limits<double>::quiet_NaN(), 4, 3, "Preço", "07"));
  EXPECT_FALSE(ValorParaBomba(1e20, 4, 3, "Preço", "07"));
  EXPECT_TRUE(ValorParaBomba(5.899, 4, 3, "Preço", "07"));
  const std::string log = teste::LerLog();
  EXPECT_NE(log.find("Preco nao enviado ao bico 07: 0 nao e maior que zero"), std::string::npos) << log;
  EXPECT_NE(log.find("Preco nao enviado ao bico 07: valor que nao e um numero finito"), std::string::npos) << log;
  EXPECT_NE(log.find("07: 1E20 fora do campo de 7 digitos"), std::string::npos) << log;
  EXPECT_EQ(log.find("5,899"), std::string::npos) << log;
}

TEST(RotinasDriver, ConsultasDeBico) {
  TListaBicos bicos;
  TBico a;
  a.bic_ds_concentrador = "0A";
  a.bic_ds_cod_virgula = "2E";
  a.bic_ds_referencia = "B07";
  TBico b = a;
  b.bic_ds_concentrador = "0B";
  b.bic_ds_cod_virgula = "";
  b.bic_cd_fusion_bico = 12;
  TBico repetido = a;
  repetido.bic_ds_cod_virgula = "3E";
  bicos.Substituir({a, b, repetido});
  EXPECT_EQ(GetCodVirgulaBico(bicos, "0A"), "2E") << "the first nozzle with the code";
  EXPECT_EQ(GetCodVirgulaBico(bicos, "0B"), "");
  EXPECT_EQ(GetCodVirgulaBico(bicos, "0a"), "");
  EXPECT_EQ(GetReferenciaBico(bicos, "0A"), "B07");
  EXPECT_EQ(GetReferenciaBico(bicos, "0B"), " 12");
  EXPECT_EQ(GetReferenciaBico(bicos, "0C"), "");
}

TEST(RotinasDriver, CartaoNaoCadastradoDaResposta) {
  struct Caso {
    const char* resposta;
    const char* cartao;  // null: none
    const char* sensor;
  };
  const Caso casos[] = {
      {"", nullptr, ""},
      {"(0)", nullptr, ""},
      {">!00020C56", nullptr, ""},
      {">!00020C56XX", nullptr, ""},
      {"(?1234567890ABCDEF07)", "1234567890ABCDEF", "07"},
      {">!00200C000000A1B2C3ZZ1234567890ABCDEF00", "1234567890ABCDEF", "A1"},
      {">!00200C00000000B2C3ZZ1234567890ABCDEF00", "1234567890ABCDEF", "B2"},
      {">!00200C0000000000C3ZZ1234567890ABCDEF00", "1234567890ABCDEF", "C3"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.resposta);
    const std::optional<TCartaoNaoCadastrado> r = CartaoNaoCadastradoDaResposta(c.resposta);
    if (!c.cartao) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Cartao, c.cartao);
    EXPECT_EQ(r->Sensor, c.sensor);
  }
}

}  // namespace
}  // namespace vorzo::equipamento
