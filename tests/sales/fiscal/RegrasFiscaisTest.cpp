#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "framework/DataHora.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/QrCodeNfce.hpp"
#include "sales/fiscal/XmlNfce.hpp"
#include "support/Suporte.hpp"

namespace vorzo::fiscal {
namespace {

TEST(ChaveAcessoTest, DigitoModulo11) {
  const std::pair<std::string, int> casos[] = {
      {"5206043300991100250655012000000780026730161", 5},  // the manual's example key
      {"1", 9},         // 1*2 = 2, 11 - 2
      {"00000005", 1},  // 5*2 = 10, 11 - 10
      {"6", 0},         // 12 % 11 = 1, 11 - 1 = 10 gives 0
      {"000000000000", 0},
  };
  for (const auto& [digitos, dv] : casos) EXPECT_EQ(DigitoModulo11(digitos), dv) << digitos;
  EXPECT_EQ(DigitoModulo11("111111111"), DigitoModulo11("0111111111"));
  // Weights go back to 2 after 9: nine ones weigh 2+3+...+9+2 = 46, 46 % 11 = 2, 11 - 2 = 9.
  EXPECT_EQ(DigitoModulo11("111111111"), 9);
  const std::string chave = MontarChaveAcesso(
      CamposChave{35, 2024, 5, "12345678000195", 65, 1, 1234, 1, 4471});
  EXPECT_TRUE(ChaveAcessoValida(chave));
  std::string trocada = chave;
  trocada[10] = trocada[10] == '9' ? '0' : static_cast<char>(trocada[10] + 1);
  EXPECT_FALSE(ChaveAcessoValida(trocada));
  EXPECT_FALSE(ChaveAcessoValida(chave.substr(0, 43)));
}

TEST(ChaveAcessoTest, CamposForaDaLarguraFalham) {
  EXPECT_THROW(MontarChaveAcesso(CamposChave{35, 2024, 5, "1234567800019", 65, 1, 1, 1, 1}), ErroFiscal);
  EXPECT_THROW(MontarChaveAcesso(CamposChave{35, 2024, 5, "12345678000195", 65, 1000, 1, 1, 1}), ErroFiscal);
  EXPECT_THROW(MontarChaveAcesso(CamposChave{35, 2024, 5, "12345678000195", 65, 1, 1000000000, 1, 1}),
               ErroFiscal);
  EXPECT_THROW(MontarChaveAcesso(CamposChave{35, 2024, 13, "12345678000195", 65, 1, 1, 1, 1}), ErroFiscal);
}

TEST(ChaveAcessoTest, CodigoNumerico) {
  struct Caso {
    std::int64_t codigo, nNF, esperado;
  };
  const Caso casos[] = {
      {4471, 1234, 4471},                  // ordinary code kept
      {1234, 1234, 50001234},              // equal to the number
      {12345678, 1, 62345678},             // an ascending run
      {1234567, 1, 51234567},              // 01234567
      {90123456, 1, 40123456},             // ascending, wrapping at 9
      {0, 7, 50000000},                    // all zeros
      {99999999, 7, 49999999},             // all nines
      {55555555, 7, 5555555},              // 05555555
      {61111111, 61111111, 61111112},      // the other half is refused: one step further
      {12345679, 1, 12345679},             // not a run
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(CodigoNumericoNfe(c.codigo, c.nNF), c.esperado) << c.codigo;
    // Every rebuild gives the same code.
    EXPECT_EQ(CodigoNumericoNfe(c.codigo, c.nNF), CodigoNumericoNfe(c.codigo, c.nNF));
    EXPECT_FALSE(CodigoNumericoRecusado(c.esperado));
  }
  EXPECT_THROW(CodigoNumericoNfe(100000000, 1), ErroFiscal);
  EXPECT_THROW(CodigoNumericoNfe(-1, 1), ErroFiscal);
}

TEST(ChaveAcessoTest, CodigosIbgeDosEstados) {
  const std::pair<const char*, int> casos[] = {{"SP", 35}, {" sc ", 42}, {"RJ", 33}, {"DF", 53},
                                              {"RO", 11}, {"XX", 0},    {"", 0}};
  for (const auto& [uf, codigo] : casos) EXPECT_EQ(CodigoUfIbge(uf), codigo) << uf;
  for (int codigo : {11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 35, 41,
                     42, 43, 50, 51, 52, 53})
    EXPECT_EQ(CodigoUfIbge(UfDoCodigoIbge(codigo)), codigo);
  EXPECT_EQ(UfDoCodigoIbge(34), "");
}

TEST(RegraTextoTest, TextoFiscal) {
  const std::pair<std::string, std::string> casos[] = {
      {"  PADRAO  ", "PADRAO"},
      {"linha 1\r\nlinha 2", "linha 1;linha 2"},
      {"a\nb\rc", "a;b;c"},
      {"\r\n  texto  \r\n", ";  texto  ;"},
      {"ÁGUA São João", "ÁGUA São João"},  // Latin-1 range stays
      {"tab\tsino\x07 fim", "tabsino fim"},  // control characters left out
      {"emoji \xF0\x9F\x98\x80 e \xE2\x82\xAC", "emoji  e"},  // above U+00FF left out
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(TextoFiscal(entrada), esperado) << entrada;
}

TEST(RegraTextoTest, DecimaisPorTag) {
  auto C = [](const char* t) { return Currency::DeTextoPonto(t); };
  struct Caso {
    Currency valor;
    int min, max;
    std::string texto;
  };
  const Caso casos[] = {
      {C("12.5"), 2, 2, "12.50"},    {C("0"), 2, 2, "0.00"},       {C("1.005"), 2, 2, "1.01"},
      {C("2.675"), 2, 2, "2.68"},    {C("1.65"), 2, 4, "1.65"},    {C("0.12345"), 2, 4, "0.1235"},
      {C("18"), 2, 4, "18.00"},      {C("975"), 3, 3, "975.000"},  {C("999.9996"), 3, 3, "1000.000"},
      {C("25"), 4, 4, "25.0000"},    {C("60"), 0, 4, "60"},        {C("-1.255"), 2, 2, "-1.26"},
  };
  for (const Caso& c : casos) EXPECT_EQ(DecimalFiscal(c.valor, c.min, c.max), c.texto) << c.texto;
}

TEST(RegraTextoTest, DecimaisDeUmValorExato) {
  struct Caso {
    ValorExato valor;
    int min, max;
    std::string texto;
  };
  const Caso casos[] = {
      {ValorExato::Fracao(7, 600), 2, 10, "0.0116666667"},
      {ValorExato::Fracao(7, 2), 2, 10, "3.50"},
      {ValorExato::Fracao(1, 3), 2, 4, "0.3333"},
      {ValorExato::Fracao(2, 3), 0, 0, "1"},
      {ValorExato::Fracao(5, 100000000000), 2, 10, "0.0000000001"},  // a half rounds away from zero
      {ValorExato::Fracao(4, 100000000000), 0, 10, "0"},
      {ValorExato::Fracao(-1255, 1000), 2, 2, "-1.26"},
      {ValorExato::Fracao(123456789012345, 1), 2, 10, "123456789012345.00"},
  };
  for (const Caso& c : casos) EXPECT_EQ(DecimalFiscal(c.valor, c.min, c.max), c.texto) << c.texto;
  EXPECT_THROW(DecimalFiscal(ValorExato::Fracao(1, 3), 2, 11), ErroFiscal);
}

TEST(RegraTextoTest, DataHoraComDeslocamentoLocal) {
  const double quando = CodificarDataHora(PartesDataHora{2024, 5, 10, 14, 30, 5, 0});
  const std::pair<const char*, const char*> casos[] = {
      {"America/Sao_Paulo", "2024-05-10T14:30:05-03:00"},
      {"America/Manaus", "2024-05-10T14:30:05-04:00"},
      {"UTC", "2024-05-10T14:30:05+00:00"},
  };
  for (const auto& [tz, esperado] : casos) {
    const vorzo::teste::FusoHorario fuso(tz);
    EXPECT_EQ(DataHoraFiscal(TDateTime{quando}), esperado) << tz;
  }
}

TEST(QrCodeTest, IdDoCscSemZerosECscObrigatorio) {
  EXPECT_EQ(IdCscSemZeros("000001"), "1");
  EXPECT_EQ(IdCscSemZeros("000120"), "120");
  EXPECT_EQ(IdCscSemZeros(" 7 "), "7");
  TDadosQrCode d;
  d.chave = std::string(44, '1');
  d.idCsc = "1";
  EXPECT_THROW(ParametroQrCode(d), ErroFiscal);
  d.csc = "ABC";
  const std::string p = ParametroQrCode(d);
  EXPECT_EQ(p.substr(0, 51), d.chave + "|2|2|1|");
  EXPECT_EQ(p.size(), 51u + 40u);
  EXPECT_EQ(p.find("ABC"), std::string::npos);
}

}  // namespace
}  // namespace vorzo::fiscal
