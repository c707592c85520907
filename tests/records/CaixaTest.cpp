/*
 * Tests the shift record TCaixa (table fechacaixa) and its DAO TCaixaDao. It first checks the
 * property-to-column map and the composite key, then runs lookups against a test database. SetUp
 * seeds seven POS rows, their master settings in configpista and a set of open and closed shifts
 * over two days. Each row identifier is the shift number plus 1000, so a query on the wrong column
 * returns a different number. A reference number of 0 means none was found. ProximoCaixa runs
 * under a clock fixed at local noon of the fixture day, which TearDown clears.
 */
#include "records/Caixa.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/DataHora.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "records/Pdv.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

using teste::PropriedadeEsperada;

// One entry per property, in declaration order: property name, column and declared type. The test
// compares by index, so the order is part of the contract.
const std::vector<PropriedadeEsperada> kMapaCaixa = {
    {"cai_ds_turno", "turno", TipoDeclarado::String},
    {"cai_dt_movimento", "dtmov", TipoDeclarado::TDate},
    {"cai_fl_fechado", "fechado", TipoDeclarado::String},
    {"cai_ds_pdv", "codpdv", TipoDeclarado::String},
    {"cai_ds_funcionario", "matricula", TipoDeclarado::String},
    {"cai_cd_caixa", "idq", TipoDeclarado::Integer},
    {"cai_cd_caixa_referencia", "cai_cd_caixa", TipoDeclarado::Integer},
    {"cai_fl_enviado", "integracaoweb", TipoDeclarado::String},
    {"cai_dt_preco", "dtpreco", TipoDeclarado::TDate},
    {"cai_ts_fechamento", "cai_ts_fechamento", TipoDeclarado::TDateTime},
    {"cai_ts_abertura", "cai_ts_abertura", TipoDeclarado::TDateTime},
    {"cai_fl_pendente_abertura", "cai_fl_pendente_abertura", TipoDeclarado::String},
    {"cai_cd_turno", "cai_cd_turno", TipoDeclarado::Integer},
    {"cai_fl_consolidado", "consolidado", TipoDeclarado::String},
    {"cai_fl_liberado_data_posterior", "cai_fl_liberado_data_posterior", TipoDeclarado::String},
};

// The key lists columns, not property names: date, POS code and shift name. An empty referencia
// means the entity has no parent.
TEST(CaixaMapeamento, PropriedadesColunasEChaveComposta) {
  const TDescricaoEntidade& d = DescricaoDe<TCaixa>();
  EXPECT_EQ(d.classe, "TCaixa");
  EXPECT_EQ(d.tabela, "fechacaixa");
  EXPECT_EQ(d.chaves, (std::vector<std::string>{"dtmov", "codpdv", "turno"}));
  EXPECT_TRUE(d.referencia.empty());
  ASSERT_EQ(d.propriedades.size(), kMapaCaixa.size());
  for (std::size_t i = 0; i < kMapaCaixa.size(); ++i) {
    const TPropriedade& p = d.propriedades[i];
    EXPECT_EQ(p.nome, kMapaCaixa[i].nome) << i;
    EXPECT_EQ(p.campo, kMapaCaixa[i].coluna) << p.nome;
    EXPECT_EQ(p.tipo, kMapaCaixa[i].tipo) << p.nome;
  }
}

// The day count comes from CodificarDataHora with seconds and milliseconds zero. The hour and
// minute let the same helper give timestamps; for example, Dia(2024, 3, 4, 20) is 20:00 on 4
// March.
double Dia(int ano, int mes, int dia, int hora = 0, int minuto = 0) {
  return CodificarDataHora(PartesDataHora{ano, mes, dia, hora, minuto, 0, 0});
}

// Business dates of the fixture: the day before and the day of the open shifts.
// (Functions, not constants: the date routines are not ready during static initialisation.)
double Ontem() { return Dia(2024, 3, 4); }
double Hoje() { return Dia(2024, 3, 5); }

// POS 01, 03 and 07 work on their own; 02 and 06 are slaves of 01 and 03; 04 is a mobile terminal
// with an empty master setting; 05 names a master that does not exist.
class CaixaBancoTest : public teste::TesteEntidadeComBanco {
 protected:
  // Both entities are registered before their tables are created, and the configpista overlay
  // supplies the master settings table. The POS references run "01".."07", and only POS 4 has type
  // "M".
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidade<TPdv>();
    RegistrarEntidade<TCaixa>();
    CriarTabelas(Banco(), {&DescricaoDe<TPdv>(), &DescricaoDe<TCaixa>()});
    Banco().Executar(OverlayDe("configpista"));

    TPdvDao pdvs(Banco());
    for (int i = 1; i <= 7; ++i) {
      TPdv p;
      p.pdv_cd_pdv = i;
      p.pdv_ds_referencia = "0" + std::to_string(i);
      p.pdv_ds_pdv = "PDV " + p.pdv_ds_referencia;
      p.pdv_fl_tipo = i == 4 ? "M" : "P";
      ASSERT_TRUE(pdvs.incluir(p));
    }
    // "02" is a slave of "01". "04" has an empty master. "05" names "99", which has no POS. "06"
    // names " 03 " with blanks, which the lookups are expected to trim.
    Configuracao("02", "01");
    Configuracao("04", "");
    Configuracao("05", "99");
    Configuracao("06", " 03 ");

    //      number, POS, date, shift of the day, closed, employee, opened, closed at
    Caixa(40, "01", Ontem(), 1, "S", "12", Dia(2024, 3, 4, 8), Dia(2024, 3, 4, 20));
    // POS 01 has two open shifts today (41 and 42) and a closed one yesterday (40). POS 03 has 30,
    // POS 04 has 50, and POS 07 only has shift 20, closed across midnight.
    Caixa(41, "01", Hoje(), 1, "N", "12", Dia(2024, 3, 5, 8), 0);
    Caixa(42, "01", Hoje(), 2, "N", "13", Dia(2024, 3, 5, 12), 0);
    Caixa(30, "03", Hoje(), 1, "N", "12", Dia(2024, 3, 5, 6), 0);
    Caixa(50, "04", Hoje(), 1, "N", "14", Dia(2024, 3, 5, 7), 0);
    Caixa(20, "07", Ontem(), 1, "S", "12", Dia(2024, 3, 4, 21), Dia(2024, 3, 5, 5));
    // An open shift of POS 03 whose number is missing never counts as the latest.
    Caixa(31, "03", Hoje(), 2, "N", "15", Dia(2024, 3, 5, 9), 0);
    // Clears the shift number of row 1031, which is shift 31. The cai_cd_caixa column holds the
    // reference number, and idq holds the row identifier.
    Banco().Executar("UPDATE fechacaixa SET cai_cd_caixa = NULL WHERE idq = 1031");
  }
  void TearDown() override {
    // The clock override is cleared before the base teardown so no later test inherits noon.
    DefinirRelogio({});
    TesteEntidadeComBanco::TearDown();
  }

  void Configuracao(const std::string& pdv, const std::string& mestre) {
    // Banco().Literal quotes both values, including the empty master and the padded " 03 ".
    Banco().Executar(
        "INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao) VALUES (" +
        Banco().Literal(pdv) + ", 'PDV', 'SLAVE_DO_PDV', " + Banco().Literal(mestre) + ")");
  }

  // The row identifier is the shift number plus 1000, so a lookup by the wrong column shows.
  void Caixa(int32_t numero, const std::string& pdv, double data, int32_t turno, const std::string& fechado,
             const std::string& funcionario, double abertura, double fechamento) {
    TCaixa c;
    // The shift name is built as "<turno>º TURNO", for example "2º TURNO", which the name-based
    // lookups and ProximoCaixa compare against.
    c.cai_cd_caixa = numero + 1000;
    c.cai_cd_caixa_referencia = numero;
    c.cai_ds_pdv = pdv;
    c.cai_dt_movimento.dias = data;
    c.cai_cd_turno = turno;
    c.cai_ds_turno = std::to_string(turno) + "º TURNO";
    c.cai_fl_fechado = fechado;
    c.cai_ds_funcionario = funcionario;
    c.cai_ts_abertura.dias = abertura;
    c.cai_ts_fechamento.dias = fechamento;
    TCaixaDao dao(Banco());
    ASSERT_TRUE(dao.incluir(c));
  }

  // Local noon of the fixture's day, for "today" and "now".
  static Instante MeioDiaDeHoje() {
    // tm_mon counts from zero, so 2 is March. tm_isdst = -1 lets mktime decide on daylight time,
    // so the result is local 12:00 on 5 March 2024.
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
  }
};

// The numeric-id form and the record form must agree in every case. Slave 2 resolves to master 01
// and gets 42, the higher open shift. Slave 6 finds 03 despite the blanks. POS 5's missing master
// gives 0, not its own shift. POS 3's shift 31, whose number is null, is passed over for 30.
TEST_F(CaixaBancoTest, CaixaAbertoDoPdvEDoPdvEscravo) {
  TCaixaDao dao(Banco());
  struct Caso {
    const char* nome;
    int32_t pdv;
    int32_t numero;
  };
  const std::vector<Caso> casos = {
      {"own POS, the higher of 41 and 42", 1, 42},
      {"slave of 01", 2, 42},
      {"own POS, a shift without number is passed over", 3, 30},
      {"empty master setting: its own shift", 4, 50},
      {"master that does not exist", 5, 0},
      {"master named with blanks", 6, 30},
      {"only closed shifts", 7, 0},
      {"no such POS", 99, 0},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.getCaiCdCaixaAberto(c.pdv), c.numero) << c.nome;
    EXPECT_EQ(dao.getCaixaAberto(c.pdv).cai_cd_caixa_referencia, c.numero) << c.nome;
  }

  // The slave's sale is booked to the master's shift: its date, name and POS.
  const TCaixa doMestre = dao.getCaixaAberto(2);
  EXPECT_EQ(doMestre.cai_ds_pdv, "01");
  EXPECT_EQ(doMestre.cai_ds_turno, "2º TURNO");
  EXPECT_EQ(doMestre.cai_dt_movimento.dias, Hoje());
  EXPECT_EQ(doMestre.cai_cd_caixa, 1042);
  EXPECT_EQ(doMestre.cai_ds_funcionario, "13");
  EXPECT_EQ(doMestre.cai_fl_fechado, "N");
}

TEST_F(CaixaBancoTest, LeiturasDeUmCaixa) {
  TCaixaDao dao(Banco());
  struct Caso {
    const char* nome;
    std::function<TCaixa()> ler;
    int32_t numero;  // 0: none found
  };
  // A few cases trace the time rules. Employee 12's open shifts started at 06:00 (30) and 08:00
  // (41): at 07:00 only 30 qualifies, at 10:00 the later one wins, and an opening at exactly the
  // asked time counts. Closed shift 40 ran from 08:00 to 20:00 on the 4th, and 20 ran from 21:00
  // to 05:00, so 23:00 falls inside 20. The quoted name finds nothing, so it is matched as text.
  const std::vector<Caso> casos = {
      {"open shift of a POS code", [&] { return dao.getCaixaAberto("01"); }, 42},
      {"POS code with only closed shifts", [&] { return dao.getCaixaAberto("07"); }, 0},
      {"empty POS code", [&] { return dao.getCaixaAberto(""); }, 0},

      {"by shift number", [&] { return dao.readReferencia(41); }, 41},
      {"by the number of a closed shift", [&] { return dao.readReferencia(20); }, 20},
      {"unknown shift number", [&] { return dao.readReferencia(999); }, 0},

      {"latest open forecourt shift (a mobile terminal's higher one is not)",
       [&] { return dao.getUltimoCaixaAbertoDePista(); }, 42},

      {"by POS, name and date", [&] { return dao.readReferencia("01", "1º TURNO", TDate{Hoje()}); }, 41},
      {"the same name on the day before", [&] { return dao.readReferencia("01", "1º TURNO", TDate{Ontem()}); }, 40},
      {"a name that day does not have", [&] { return dao.readReferencia("01", "3º TURNO", TDate{Hoje()}); }, 0},
      {"quote in the name", [&] { return dao.readReferencia("01", "1' or '1'='1", TDate{Hoje()}); }, 0},

      {"latest open shift of an employee", [&] { return dao.getCaixaAbertoFuncionario("12"); }, 41},
      {"the other employee's", [&] { return dao.getCaixaAbertoFuncionario("13"); }, 42},
      {"employee without open shift", [&] { return dao.getCaixaAbertoFuncionario("99"); }, 0},

      {"open at the time: only the one opened at 06:00",
       [&] { return dao.getCaixaAbertoFuncionarioDataHora("12", TDateTime{Dia(2024, 3, 5, 7)}); }, 30},
      {"open at the time: both opened, the latest",
       [&] { return dao.getCaixaAbertoFuncionarioDataHora("12", TDateTime{Dia(2024, 3, 5, 10)}); }, 41},
      {"opened exactly at the time",
       [&] { return dao.getCaixaAbertoFuncionarioDataHora("12", TDateTime{Dia(2024, 3, 5, 6)}); }, 30},
      {"before any opening",
       [&] { return dao.getCaixaAbertoFuncionarioDataHora("12", TDateTime{Dia(2024, 3, 5, 5)}); }, 0},

      {"closed shift enclosing the time",
       [&] { return dao.getCaixaFechadoFuncionarioDataHora("12", TDateTime{Dia(2024, 3, 4, 12)}); }, 40},
      {"closed shift across midnight",
       [&] { return dao.getCaixaFechadoFuncionarioDataHora("12", TDateTime{Dia(2024, 3, 4, 23)}); }, 20},
      {"a time no closed shift encloses",
       [&] { return dao.getCaixaFechadoFuncionarioDataHora("12", TDateTime{Dia(2024, 3, 5, 6)}); }, 0},
      {"an open shift does not count as closed",
       [&] { return dao.getCaixaFechadoFuncionarioDataHora("13", TDateTime{Dia(2024, 3, 5, 13)}); }, 0},

      {"latest shift of a POS", [&] { return dao.getUltimoCaixa("01"); }, 42},
      {"latest shift, closed", [&] { return dao.getUltimoCaixa("07"); }, 20},
      {"POS without shifts", [&] { return dao.getUltimoCaixa("99"); }, 0},

      {"by row identifier", [&] { return dao.readIdq(1041); }, 41},
      {"a shift number is not a row identifier", [&] { return dao.readIdq(41); }, 0},
  };
  // Every reader returns an empty record when nothing is found, shown by the empty POS code as
  // well as the zero number.
  for (const Caso& c : casos) {
    const TCaixa caixa = c.ler();
    EXPECT_EQ(caixa.cai_cd_caixa_referencia, c.numero) << c.nome;
    if (c.numero == 0) {
      EXPECT_EQ(caixa.cai_ds_pdv, "") << c.nome;
    }
  }

  // No forecourt POS has an open shift any more.
  Banco().Executar("UPDATE fechacaixa SET fechado = 'S' WHERE codpdv <> '04'");
  EXPECT_EQ(dao.getUltimoCaixaAbertoDePista().cai_ds_pdv, "");
}

TEST_F(CaixaBancoTest, ConsultasPorHorarioSaoLogadas) {
  TCaixaDao dao(Banco());
  // Both time queries log their SQL. The expected fragments, with their double space and text
  // timestamp, show how the TDateTime is written into the query, for example 10:15 becomes
  // '2024-03-05 10:15:00'.
  dao.getCaixaAbertoFuncionarioDataHora("12", TDateTime{Dia(2024, 3, 5, 10, 15)});
  dao.getCaixaFechadoFuncionarioDataHora("12", TDateTime{Dia(2024, 3, 4, 12, 30)});
  const std::string log = teste::LerLog();
  EXPECT_NE(log.find("cai_ts_abertura  <= '2024-03-05 10:15:00'"), std::string::npos) << log;
  EXPECT_NE(log.find("cai_ts_fechamento  >= '2024-03-04 12:30:00'"), std::string::npos) << log;
}

TEST_F(CaixaBancoTest, CaixaAbertoPorNumero) {
  TCaixaDao dao(Banco());
  struct Caso {
    int32_t numero;
    bool aberto;
  };
  // A shift that does not exist counts as open.
  const std::vector<Caso> casos = {{41, true}, {40, false}, {20, false}, {999, true}};
  for (const Caso& c : casos) EXPECT_EQ(dao.CaixaAberto(c.numero), c.aberto) << c.numero;
}

TEST_F(CaixaBancoTest, ProximoCaixa) {
  // The whole-day part of AgoraDias must equal Hoje under the fixed clock, or every expected date
  // below would be off.
  const Instante meioDia = MeioDiaDeHoje();
  DefinirRelogio([meioDia] { return meioDia; });
  ASSERT_EQ(std::floor(AgoraDias()), Hoje());
  TCaixaDao dao(Banco());
  struct Caso {
    const char* nome;
    const char* pdv;
    int32_t turno;
  };
  // The next shift number is the highest numbered shift of the day plus 1. POS 01 has 1 and 2, so
  // it gets 3. POS 03's shift 2 has no number and is not counted, so it gets 2. POS 07 and an
  // unknown POS have nothing today and start at 1.
  const std::vector<Caso> casos = {
      {"after today's second shift", "01", 3},
      {"after today's first shift", "03", 2},
      {"after a shift of the day before", "07", 1},
      {"POS without shifts", "99", 1},
  };
  // The row count before preparing proves that getProximoCaixa stores nothing.
  const std::string linhas = Banco().Executar("SELECT count(*) FROM fechacaixa").Texto(0, 0).data();
  for (const Caso& c : casos) {
    std::unique_ptr<TCaixa> caixa;
    // Each call returns 0 and allocates the shift into the empty pointer. The date is today, the
    // opening time is the fixed noon, and all five flags are "N".
    EXPECT_EQ(dao.getProximoCaixa(caixa, c.pdv), 0) << c.nome;
    ASSERT_NE(caixa, nullptr) << c.nome;
    EXPECT_EQ(caixa->cai_cd_turno, c.turno) << c.nome;
    EXPECT_EQ(caixa->cai_ds_turno, std::to_string(c.turno) + "º TURNO") << c.nome;
    EXPECT_EQ(caixa->cai_ds_pdv, c.pdv) << c.nome;
    EXPECT_EQ(caixa->cai_dt_movimento.dias, Hoje()) << c.nome;
    EXPECT_EQ(FormatarDataHoraBr(caixa->cai_ts_abertura.dias), "05/03/2024 12:00:00") << c.nome;
    for (const std::string* flag : {&caixa->cai_fl_pendente_abertura, &caixa->cai_fl_consolidado, &caixa->cai_fl_fechado,
                                    &caixa->cai_fl_enviado, &caixa->cai_fl_liberado_data_posterior}) {
      EXPECT_EQ(*flag, "N") << c.nome;
    }
  }

  // A shift object given by the caller is the one prepared; what the preparation does not set stays.
  auto dado = std::make_unique<TCaixa>();
  dado->cai_ds_funcionario = "12";
  dado->cai_fl_fechado = "S";
  TCaixa* const mesmo = dado.get();
  // When an object is passed in, the same object is filled. Fields the preparation sets are
  // overwritten, such as fechado back to "N", and others, such as the employee, stay.
  dao.getProximoCaixa(dado, "01");
  EXPECT_EQ(dado.get(), mesmo);
  EXPECT_EQ(dado->cai_ds_funcionario, "12");
  EXPECT_EQ(dado->cai_fl_fechado, "N");
  EXPECT_EQ(dado->cai_cd_turno, 3);

  // Prepared, not stored.
  EXPECT_EQ(Banco().Executar("SELECT count(*) FROM fechacaixa").Texto(0, 0), linhas);
}

// The shift number is unique, as the staged sales' foreign key to it requires.
TEST_F(CaixaBancoTest, NumeroDoCaixaEUnico) {
  // Shift number 41 already exists for POS 01, so inserting it again under another POS raises
  // ErroBanco.
  EXPECT_THROW(Caixa(41, "03", Ontem(), 1, "S", "12", Dia(2024, 3, 4, 8), Dia(2024, 3, 4, 9)), ErroBanco);
}

}  // namespace
}  // namespace vorzo
