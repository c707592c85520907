#include "forecourt/drivers/RotinasDriver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "framework/DataHora.hpp"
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

// A record's date without its year: the current one, unless the controller's clock being a little
// ahead of ours puts it across New Year.
TEST(RotinasDriver, AnoDaDataDoRegistro) {
  struct Caso {
    const char* nome;
    int ano, mes, dia, hora, minuto;  // our clock
    const char* diaLido;
    const char* mesLido;
    const char* esperado;
  };
  const Caso casos[] = {
      {"hoje", 2026, 12, 16, 10, 30, "16", "12", "16/12/2026"},
      {"ontem", 2026, 12, 16, 10, 30, "15", "12", "15/12/2026"},
      {"amanha, relogio do concentrador adiantado", 2026, 12, 16, 23, 59, "17", "12", "17/12/2026"},
      {"dois dias adiante e do ano passado", 2026, 12, 16, 10, 30, "18", "12", "18/12/2025"},
      {"31/12 lido em 1/1", 2027, 1, 1, 0, 10, "31", "12", "31/12/2026"},
      {"1/1 lido em 1/1", 2027, 1, 1, 0, 10, "01", "01", "01/01/2027"},
      {"1/1 lido em 31/12, relogio do concentrador adiantado", 2026, 12, 31, 23, 59, "01", "01", "01/01/2027"},
      {"2/1 lido em 31/12", 2026, 12, 31, 23, 59, "02", "01", "02/01/2026"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::RelogioParado relogio(c.ano, c.mes, c.dia, c.hora, c.minuto);
    TAbastecimento a;
    PreencherDataHora(a, DataHoraLida{.tempo = "0312", .dia = c.diaLido, .mes = c.mesLido, .ano = {}, .hora = "00",
                                      .minuto = "01", .segundo = {}});
    EXPECT_EQ(FormatarDataBr(a.abt_dt_abastecimento.dias), c.esperado);
    EXPECT_EQ(a.abt_ds_erro, "");
  }
}

// A controller's reply is bytes: a field never moves because two bytes before it form a UTF-8
// character.
TEST(RotinasDriver, CampoDaRespostaContaBytes) {
  const std::string r = "(1\xC3\xA9" "0A12)";
  EXPECT_EQ(CampoDaResposta(r, 5, 2), "0A");
  EXPECT_EQ(CampoDaResposta(r, 3, 2), "\xC3\xA9");
  EXPECT_EQ(CampoDaResposta(r, 7, 10), "12)");
  EXPECT_EQ(CampoDaResposta(r, 10, 1), "");
  EXPECT_EQ(CampoDaResposta(r, 0, 2), "(1");
  EXPECT_EQ(CampoDaResposta(r, 2, 0), "");
}

// The card scan lists only what is a card: a reply of another kind ends it as incomplete.
TEST(RotinasDriver, VarreduraDeCartoes) {
  auto slot = [](const std::string& cartao) { return "(LF000000000000" + cartao + "060014000000000001)"; };
  const std::string fim = slot(std::string(16, 'F'));
  struct Caso {
    const char* nome;
    std::vector<std::string> respostas;  // slot by slot
    std::vector<std::string> cartoes;
    bool completa;
  };
  const Caso casos[] = {
      {"cartoes e vazio", {slot("1234567890ABCDEF"), slot(std::string(16, '0')), slot("FEDCBA0987654321"), fim},
       {"1234567890ABCDEF", "FEDCBA0987654321"}, true},
      {"resposta (X)", {slot("1234567890ABCDEF"), "(X)", fim}, {"1234567890ABCDEF"}, false},
      {"resposta cortada no cartao", {"(LF0000000000001234)", fim}, {}, false},
      {"cartao com caractere estranho", {slot("1234567890ABCD)E"), fim}, {}, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    const ListaCartoesIdentificacao lista = VarrerCartoes([&](int n) {
      return n < static_cast<int>(c.respostas.size()) ? c.respostas[static_cast<std::size_t>(n)] : std::string();
    });
    std::vector<std::string> cartoes;
    for (const TCartaoIdenficacao& cartao : lista.cartoes) cartoes.push_back(cartao.Cartao);
    EXPECT_EQ(cartoes, c.cartoes);
    EXPECT_EQ(lista.completa, c.completa);
    if (!c.completa) {
      EXPECT_NE(teste::LerLog().find("resposta sem cartao na posicao"), std::string::npos) << teste::LerLog();
    }
  }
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
