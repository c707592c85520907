// The pay-out rule of card acquirers and the due-date rule of payment terms, over data in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/Calendario.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "sales/Administradora.hpp"
#include "sales/Prazo.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

// D turns a calendar date into the day count that TDate holds, and Br turns a day count back into
// dd/mm/yyyy text. Every assertion compares Br texts, so a failing case prints readable dates
// instead of raw numbers.
double D(int ano, int mes, int dia) { return CodificarData(ano, mes, dia); }
std::string Br(double dias) { return FormatarDataBr(dias); }

// The log of each test in a folder of its own.
class ComLog : public ::testing::Test {
 protected:
  // Reads the whole log written during the test. Tests that search it pass each expected line
  // through RemoverAcentos first, so the log text is matched without accents.
  std::string Log() const { return teste::LerArquivoInteiro(CaminhoArquivoLog()); }

  // As a member, the temporary root lasts from fixture construction to the end of the test, which
  // covers every Log() read.
  teste::RaizTemporaria raiz_;
};

// ---- Acquirer pay-out dates ------------------------------------------------------------------

TAdministradoraProgramado Banda(std::string de, std::string ate, std::string vence, int fator = 0) {
  // One acquirer band: sales days from de to ate are paid on day vence, shifted by fator months.
  // The reference "010" is the same one Adm puts on the acquirer.
  TAdministradoraProgramado b;
  b.adp_ds_referencia = "010";
  b.adp_cd_vendas_de = std::move(de);
  b.adp_cd_vendas_ate = std::move(ate);
  b.adp_cd_vence = std::move(vence);
  b.adp_cd_fator = fator;
  return b;
}

// The field order lets a brace list like {"C", 30, true, true} read as rule, days, weekend pay-out
// allowed, weekend counted. A bare {} gives rule "P", which works from bands.
struct Acquirer {
  std::string regra = "P";  // "C", "S" or bands
  int dias = 0;
  bool fimDeSemanaPermitido = true;
  bool contarFimDeSemana = false;
  int diaSemanal = 0;
};

// Maps each boolean to the "S"/"N" flag the setters take. The acquirer code 7 and reference "010"
// are the same for every case.
TAdministradora Adm(const Acquirer& a) {
  TAdministradora adm;
  adm.adm_cd_administradora = 7;
  adm.adm_ds_referencia = "010";
  adm.adm_fl_tipo_recebimento = a.regra;
  adm.adm_cd_qtd_dias = a.dias;
  adm.adm_fl_venc_fim_de_semana(a.fimDeSemanaPermitido ? "S" : "N");
  adm.adm_fl_contabilizar_fds(a.contarFimDeSemana ? "S" : "N");
  adm.adm_cd_dia_venc_semanal = a.diaSemanal;
  return adm;
}

// Two half-month bands: days 1–15 are paid on the 25th and days 16–31 on the 10th. Because the
// 10th comes before the band's own days, 20 March is paid on 10 April.
const std::vector<TAdministradoraProgramado> kQuinzenas = {Banda("1", "15", "25"), Banda("16", "31", "10")};

// One table row: faixas goes into the data the loader returns, base is the movement date, and
// esperado is the day the rule must give.
struct CasoBomPara {
  const char* nome;
  Acquirer adm;
  std::vector<TAdministradoraProgramado> faixas;
  double base;
  double esperado;
};

// Worked cases. Friday 8 March + 2 days with the weekend not counted is Tuesday 12. With it
// counted the result is Sunday 10, and Monday 11 when weekend pay-out is not allowed. From
// Wednesday 13 March, weekday 4 gives the next Wednesday 20, 6 gives Friday 15 and 2 gives Monday
// 18. An uncovered day, a non-numeric band or a factor too large returns the base unchanged, even
// a Saturday with weekend pay-out off. Saturday 25 May moves to Monday 27.
TEST_F(ComLog, BomParaPorRegra) {
  const std::vector<CasoBomPara> casos = {
      {"running days counted, from Monday 2024-01-01", {"C", 30, true, true}, {}, D(2024, 1, 1), D(2024, 1, 31)},
      {"running days not counted, Friday + 2", {"C", 2, true, false}, {}, D(2024, 3, 8), D(2024, 3, 12)},
      {"running days counted, Friday + 2 is Sunday", {"C", 2, true, true}, {}, D(2024, 3, 8), D(2024, 3, 10)},
      {"running days counted, Sunday moved on", {"C", 2, false, true}, {}, D(2024, 3, 8), D(2024, 3, 11)},
      {"weekly, w = v, 0 days", {"S", 0, true, false, 4}, {}, D(2024, 3, 13), D(2024, 3, 20)},
      {"weekly, w < v", {"S", 0, true, false, 6}, {}, D(2024, 3, 13), D(2024, 3, 15)},
      {"weekly, w > v", {"S", 0, true, false, 2}, {}, D(2024, 3, 13), D(2024, 3, 18)},
      {"weekly, w < v plus days", {"S", 3, true, false, 6}, {}, D(2024, 3, 13), D(2024, 3, 18)},
      {"bands, 20 March pays 10 April", {}, kQuinzenas, D(2024, 3, 20), D(2024, 4, 10)},
      {"bands, 5 March pays 25 March", {}, kQuinzenas, D(2024, 3, 5), D(2024, 3, 25)},
      {"bands, last day of a band is in it", {}, kQuinzenas, D(2024, 3, 15), D(2024, 3, 25)},
      {"bands, first day of a band is in it", {}, kQuinzenas, D(2024, 3, 16), D(2024, 4, 10)},
      {"band end equal to pay-out day advances", {}, {Banda("1", "10", "10")}, D(2024, 3, 5), D(2024, 4, 10)},
      {"factor 1 in December reaches February", {}, {Banda("16", "31", "10", 1)}, D(2024, 12, 20), D(2025, 2, 10)},
      {"February clamp", {}, {Banda("1", "31", "30")}, D(2025, 1, 31), D(2025, 2, 28)},
      {"February clamp in a leap year", {}, {Banda("1", "31", "30")}, D(2024, 1, 31), D(2024, 2, 28)},
      {"31 becomes 30", {}, {Banda("1", "31", "31")}, D(2024, 3, 15), D(2024, 4, 30)},
      {"clamp before the base day: one month on", {}, {Banda("16", "29", "30")}, D(2024, 2, 29), D(2024, 3, 29)},
      {"uncovered day gives the base, a Saturday", {"P", 0, false}, {Banda("1", "15", "25")}, D(2024, 3, 23),
       D(2024, 3, 23)},
      {"no bands at all gives the base", {"P", 0, false}, {}, D(2024, 3, 24), D(2024, 3, 24)},
      {"non-numeric band gives the base", {"P", 0, false}, {Banda("1", "x", "25")}, D(2024, 3, 9), D(2024, 3, 9)},
      {"factor past month 24 gives the base", {"P", 0, false}, {Banda("1", "31", "10", 14)}, D(2024, 12, 14),
       D(2024, 12, 14)},
      {"weekend pay-out allowed", {"P", 0, true}, {Banda("1", "15", "25")}, D(2024, 5, 5), D(2024, 5, 25)},
      {"weekend pay-out moved to Monday", {"P", 0, false}, {Banda("1", "15", "25")}, D(2024, 5, 5), D(2024, 5, 27)},
  };
  // Every case is installment 1 of 1. The loader is a lambda returning dados, so the rule reads
  // its data through a call, and a later test makes that call throw. The second check requires a
  // whole day count, with no time part.
  for (const CasoBomPara& c : casos) {
    const TAdministradora adm = Adm(c.adm);
    TDadosBomPara dados;
    dados.faixas = c.faixas;
    const TDate r = adm.CalcularBomPara(TDate{c.base}, 1, 1, [&] { return dados; });
    EXPECT_EQ(Br(r.dias), Br(c.esperado)) << c.nome;
    EXPECT_EQ(r.dias, std::floor(r.dias)) << c.nome << ": a date, no time of day";
  }
}

TEST_F(ComLog, BomParaDiasDaParcela) {
  struct Caso {
    const char* nome;
    int parcela, qtdParcelas, diasParcela;
    bool temParcelas;
    double esperado;
  };
  // Running days counted, 30 days of its own, from Monday 2024-01-01.
  const std::vector<Caso> casos = {
      {"one of one uses the acquirer's days although rows exist", 1, 1, 5, true, D(2024, 1, 31)},
      {"installment 2 of 3 uses its row", 2, 3, 5, true, D(2024, 1, 6)},
      {"no rows and no days: the acquirer's days", 2, 3, 0, false, D(2024, 1, 31)},
      {"rows exist but none for the installment: 0 days", 2, 3, 0, true, D(2024, 1, 1)},
  };
  // All cases use running days with the weekend counted, 30 days of the acquirer's own, from 1
  // January. Installment 1 of 1 ignores the row's 5 days and gives 31 January. Installment 2 of 3
  // uses the 5 days and gives 6 January. With no rows, the acquirer's 30 days apply. With rows but
  // 0 days for the installment, the result is the base, 1 January.
  const TAdministradora adm = Adm({"C", 30, true, true});
  for (const Caso& c : casos) {
    TDadosBomPara dados;
    dados.diasParcela = c.diasParcela;
    dados.temParcelas = c.temParcelas;
    const TDate r = adm.CalcularBomPara(TDate{D(2024, 1, 1)}, c.parcela, c.qtdParcelas, [&] { return dados; });
    EXPECT_EQ(Br(r.dias), Br(c.esperado)) << c.nome;
  }
}

TEST_F(ComLog, BomParaComDataBaseAgora) {
  // Freezes the clock at 28 February 2025, 10:00. The log line "pDataMovimento ->28/02/2025
  // 10:00:00" shows this time replacing the movement date.
  teste::RelogioParado relogio(2025, 2, 28, 10);
  TDadosBomPara dados;
  dados.dataBase = "F";
  dados.faixas = {Banda("16", "29", "30")};
  // Adm({}) is the band rule with weekend pay-out allowed. The base 5 January is overridden by the
  // clock: the band 16–29 covers the 28th and pays on the 30th, clamped to 28 February. That is
  // before 10:00 that day, so the result moves one month to 28 March.
  const TAdministradora adm = Adm({});
  // The clock's day is covered, the clamp gives that day itself at 00:00, earlier than 10:00.
  EXPECT_EQ(Br(adm.CalcularBomPara(TDate{D(2025, 1, 5)}, 1, 1, [&] { return dados; }).dias), "28/03/2025");
  // Only the first installment takes the clock.
  EXPECT_EQ(Br(adm.CalcularBomPara(TDate{D(2025, 1, 20)}, 2, 2, [&] { return dados; }).dias), "30/01/2025");
  // Any other flag keeps the movement date.
  dados.dataBase = "M";
  EXPECT_EQ(Br(adm.CalcularBomPara(TDate{D(2025, 1, 20)}, 1, 1, [&] { return dados; }).dias), "30/01/2025");
  // An error gives the clock's day.
  dados.dataBase = "F";
  // Band 1–15 does not cover the clock's day, the 28th, so the rule fails and returns its base,
  // which here is the clock's day rather than 5 January.
  dados.faixas = {Banda("1", "15", "20")};
  EXPECT_EQ(Br(adm.CalcularBomPara(TDate{D(2025, 1, 5)}, 1, 1, [&] { return dados; }).dias), "28/02/2025");

  // The log must show the base-date flag, the clock time used as the movement date, the one-month
  // step and the final result of the first call.
  const std::string log = Log();
  for (const char* linha : {"unn_fl_data_base_bom_para ->F", "pDataMovimento ->28/02/2025 10:00:00",
                            "Incrementa 1 Mês", "Result ->28/03/2025"}) {
    EXPECT_NE(log.find(RemoverAcentos(linha)), std::string::npos) << linha;
  }
}

// Several calls write into one log, which is then checked in order. The bands acquirer moves
// weekend pay-outs, and 20 March gives Wednesday 10 April. The band "x" fails conversion and
// returns Saturday 9 March. One running day counted from Saturday 9 gives Sunday 10, as does
// weekday 1 under the weekly rule.
TEST_F(ComLog, BomParaRegistraCadaEtapa) {
  TDadosBomPara dados;
  dados.faixas = kQuinzenas;
  const TAdministradora adm = Adm({"P", 0, false});
  EXPECT_EQ(Br(adm.CalcularBomPara(TDate{D(2024, 3, 20)}, 1, 1, [&] { return dados; }).dias), "10/04/2024");
  dados.faixas = {Banda("1", "x", "25")};
  EXPECT_EQ(Br(adm.CalcularBomPara(TDate{D(2024, 3, 9)}, 1, 1, [&] { return dados; }).dias), "09/03/2024");
  EXPECT_EQ(Br(Adm({"C", 1, true, true}).CalcularBomPara(TDate{D(2024, 3, 9)}, 1, 1, [&] { return dados; }).dias),
            "10/03/2024");
  EXPECT_EQ(Br(Adm({"S", 0, true, false, 1}).CalcularBomPara(TDate{D(2024, 3, 9)}, 1, 1, [&] { return dados; }).dias),
            "10/03/2024");
  // A failure while reading is handled like one in the rule.
  EXPECT_EQ(Br(adm.CalcularBomPara(TDate{D(2024, 3, 9)}, 1, 1, []() -> TDadosBomPara { throw Erro("sem banco"); })
                   .dias),
            "09/03/2024");

  const std::string log = Log();
  // The texts must match what the rule logs, character for character once accents are removed,
  // including "Progamado". "Erro Erro: sem banco" shows the loader's exception reaching the same
  // error path as a rule failure.
  const std::vector<std::string> ordem = {
      "Inicio Calculo Bom Para", "pDataMovimento ->20/03/2024", "Progamado", "Não Vence Fim de semana",
      "Result ->10/04/2024",     "Fim Calculo Bom Para",        "pDataMovimento ->09/03/2024",
      "Progamado",               "ErroConversao Erro: 'x' não é um valor inteiro válido",
      "Result ->09/03/2024",     "Fim Calculo Bom Para",        "Corrido",
      "Semanal",                 "Erro Erro: sem banco",
  };
  // Each search starts one past the previous match, so the lines must appear in this order. ASSERT
  // stops at the first missing line and prints the whole log.
  std::size_t pos = 0;
  for (const std::string& linha : ordem) {
    const std::size_t achado = log.find(RemoverAcentos(linha), pos);
    ASSERT_NE(achado, std::string::npos) << linha << "\n" << log;
    pos = achado + 1;
  }
  // A failed rule skips the one-month and weekend steps: they are not logged before its result.
  const std::size_t erro = log.find("ErroConversao");
  const std::size_t resultado = log.find("Result ->09/03/2024", erro);
  EXPECT_EQ(log.substr(erro, resultado - erro).find("Nao Vence"), std::string::npos);
}

TEST(SomaDias, ContaOuPulaOFimDeSemana) {
  // With false the weekend is skipped, so Friday 8 + 2 gives Tuesday 12. With true Saturday and
  // Sunday count, so the result is Sunday 10.
  EXPECT_EQ(Br(TAdministradora::SomaDias(TDate{D(2024, 3, 8)}, 2, false).dias), "12/03/2024");
  EXPECT_EQ(Br(TAdministradora::SomaDias(TDate{D(2024, 3, 8)}, 2, true).dias), "10/03/2024");
}

// ---- Term due dates --------------------------------------------------------------------------

TSubPrazo Faixa(int sequen, std::string de, std::string ate, std::string vence, int fator = 0, int estendido = 0) {
  // sequen becomes the band id that errors quote ("faixa 2"), and "050" is the reference that
  // prefixes every error ("Prazo 050"). estendido holds the extension days, which the cases below
  // show apply only when fator is not 0.
  TSubPrazo f;
  f.subpr_cd_id = sequen;
  f.subpr_ds_prazo_referencia = "050";
  f.subpr_ds_vendas_de = std::move(de);
  f.subpr_ds_vendas_Ate = std::move(ate);
  f.subpr_ds_vence = std::move(vence);
  f.subpr_cd_fator = fator;
  f.prp_cd_venc_estendido_dia = estendido;
  return f;
}

struct Termo {
  // Default rule "B" works from bands. The other fields have the same order and meaning as in
  // Acquirer.
  std::string regra = "B";
  int dias = 0;
  bool fimDeSemanaPermitido = true;
  bool contarFimDeSemana = false;
  int diaSemanal = 0;
};

TPrazo Prazo(const Termo& t) {
  // Unlike Adm, the weekend options are passed as booleans, not "S"/"N" flags.
  TPrazo p;
  p.pra_ds_referencia = "050";
  p.pra_fl_tipo("N");
  p.pra_fl_tipo_recebimento = t.regra;
  p.pra_cd_qtd_dias = t.dias;
  p.pra_bl_venc_fim_de_semana(t.fimDeSemanaPermitido);
  p.pra_bl_contabilizar_fds = t.contarFimDeSemana;
  p.pra_cd_dia_venc_semanal = t.diaSemanal;
  return p;
}

TEST(DataVencimento, PorRegra) {
  // Saturday 9 March + 30 running days gives 10 April with the weekend not counted and 8 April
  // with it counted. Weekday 7 with 0 days gives Saturday 16, moved to Monday 18. Band 1–20 due on
  // the 20th keeps March. With factor 1, day 10 plus 3 extension days gives 13 April. Blanks
  // around the band days are ignored.
  const std::vector<TSubPrazo> quinzenas = {Faixa(1, "1", "15", "20"), Faixa(2, "16", "31", "5")};
  struct Caso {
    const char* nome;
    Termo prazo;
    std::vector<TSubPrazo> faixas;
    double movimento;
    double esperado;
  };
  const std::vector<Caso> casos = {
      {"running days from a Saturday, weekend not counted", {"C", 30, true, false}, {}, D(2024, 3, 9), D(2024, 4, 10)},
      {"running days from a Saturday, weekend counted", {"C", 30, true, true}, {}, D(2024, 3, 9), D(2024, 4, 8)},
      {"weekly w = v, 0 days, moved off the Saturday", {"S", 0, false, false, 7}, {}, D(2024, 3, 9), D(2024, 3, 18)},
      {"weekly w > v", {"S", 2, true, false, 2}, {}, D(2024, 3, 13), D(2024, 3, 20)},
      {"bands, 10th due on the 20th", {}, quinzenas, D(2024, 3, 10), D(2024, 3, 20)},
      {"bands, 25th due on the 5th of next month", {}, quinzenas, D(2024, 3, 25), D(2024, 4, 5)},
      {"bands, 25 December due 5 January", {}, quinzenas, D(2024, 12, 25), D(2025, 1, 5)},
      {"band end equal to due day keeps the month", {}, {Faixa(1, "1", "20", "20")}, D(2024, 3, 10), D(2024, 3, 20)},
      {"extension days with factor 0 do not apply", {}, {Faixa(1, "1", "31", "10", 0, 3)}, D(2024, 3, 15),
       D(2024, 4, 10)},
      {"extension days with factor 1 apply", {}, {Faixa(1, "1", "31", "10", 1, 3)}, D(2024, 3, 15), D(2024, 4, 13)},
      {"February clamp in a leap year", {}, {Faixa(1, "1", "31", "30")}, D(2024, 1, 15), D(2024, 2, 28)},
      {"31 becomes 30", {}, {Faixa(1, "1", "31", "31")}, D(2024, 4, 1), D(2024, 4, 30)},
      {"blanks around the band's days", {}, {Faixa(1, " 1 ", " 31", "31 ")}, D(2024, 4, 1), D(2024, 4, 30)},
      {"due Saturday moved to Monday", {"B", 0, false}, {Faixa(1, "1", "20", "25")}, D(2024, 5, 2), D(2024, 5, 27)},
  };
  for (const Caso& c : casos) {
    // Bands are passed directly, with no loader and no log, so this test needs no fixture.
    EXPECT_EQ(Br(Prazo(c.prazo).DataVencimento(TDate{c.movimento}, c.faixas).dias), Br(c.esperado)) << c.nome;
  }
}

TEST(DataVencimento, FalhaComMensagemClara) {
  const TPrazo p = Prazo({});
  struct Caso {
    std::vector<TSubPrazo> faixas;
    double movimento;
    std::string mensagem;
  };
  // An empty band list gives the same message as an uncovered day. A bad day in band 2 fails even
  // for day 10, which band 1 already covers, so band 2 is checked too. An empty due day leaves
  // nothing after the colon.
  const std::vector<Caso> casos = {
      {{Faixa(1, "1", "15", "20")}, D(2024, 3, 25), "Prazo 050: nenhuma faixa de vencimento cobre o dia 25"},
      {{}, D(2024, 3, 25), "Prazo 050: nenhuma faixa de vencimento cobre o dia 25"},
      {{Faixa(1, "1", "15", "20"), Faixa(2, "16", "3l", "5")}, D(2024, 3, 10), "Prazo 050: faixa 2 com dia inválido: 3l"},
      {{Faixa(4, "1", "31", "")}, D(2024, 3, 10), "Prazo 050: faixa 4 com dia inválido: "},
  };
  // A call that returns adds a failure and moves on to the next case. An exception of any type
  // other than Erro escapes the catch and fails the test.
  for (const Caso& c : casos) {
    try {
      p.DataVencimento(TDate{c.movimento}, c.faixas);
      ADD_FAILURE() << "no failure for " << c.mensagem;
    } catch (const Erro& e) {
      EXPECT_EQ(std::string(e.what()), c.mensagem);
    }
  }
}

// The same bands through both rules: the acquirer advances the month when the band ends on the
// pay-out day and adds its factor in months, the term does neither (its factor only switches the
// extension days on); an uncovered day gives the acquirer the base date and fails the term.
TEST_F(ComLog, AsDuasRegrasDeFaixaDiferem) {
  TDadosBomPara dados;
  dados.faixas = {Banda("1", "10", "10", 1)};
  const std::vector<TSubPrazo> faixas = {Faixa(1, "1", "10", "10", 1, 2)};
  const TAdministradora adm = Adm({});
  const TPrazo prazo = Prazo({});

  // 5 March goes to April because the band ends on its pay-out day, then to May because of factor
  // 1. The term keeps 10 March and adds the 2 extension days, giving 12 March.
  EXPECT_EQ(Br(adm.CalcularBomPara(TDate{D(2024, 3, 5)}, 1, 1, [&] { return dados; }).dias), "10/05/2024");
  EXPECT_EQ(Br(prazo.DataVencimento(TDate{D(2024, 3, 5)}, faixas).dias), "12/03/2024");

  EXPECT_EQ(Br(adm.CalcularBomPara(TDate{D(2024, 3, 20)}, 1, 1, [&] { return dados; }).dias), "20/03/2024");
  EXPECT_THROW(prazo.DataVencimento(TDate{D(2024, 3, 20)}, faixas), Erro);
}

}  // namespace
}  // namespace vorzo
