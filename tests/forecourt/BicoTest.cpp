/*
 * Checks how the nozzle and tank entities map to their tables and how TBicoDao and TTanqueDao
 * query and update them. The tests without a database compare each entity description with the
 * expected column map, and check the multiplier rule of getEncerranteComMultiplicador case by
 * case. The database tests share BicoBancoTest, whose SetUp fixes the clock, creates the tables
 * and seeds one company, two tanks, two products, two POS and four nozzles. Each test then adds
 * fuelings through Inserir or raw SQL, calls one DAO method and compares codes, columns or counts.
 * Most cases run in a table loop, so one failing row is reported by its trace or streamed values.
 */
#include "forecourt/Bico.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "records/ConfigPista.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/DataHora.hpp"
#include "framework/DataSetMemoria.hpp"
#include "records/Empresa.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"
#include "records/RegistroEntidades.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using Codigos = std::vector<std::string>;

// Keeps the list's order, so every comparison with an expected Codigos also checks the order the
// DAO returned.
Codigos CodigosDe(const std::vector<TBico>& bicos) {
  Codigos c;
  for (const TBico& b : bicos) c.push_back(b.bic_ds_referencia);
  return c;
}

// ---------------------------------------------------------------------------------------------
// Without a database

struct ColunaEsperada {
  // One expected mapping entry: property name, stored column and declared type, compared by
  // position with the entity description.
  const char* propriedade;
  const char* coluna;  // empty: not stored
  TipoDeclarado tipo;
};

// The nozzle row as the station's table names it, in declaration order.
const std::vector<ColunaEsperada> kMapaBico = {
    {"bic_ds_referencia", "codbom", TipoDeclarado::String},
    {"bic_ds_produto_referencia", "codpro", TipoDeclarado::String},
    {"bic_ds_produto_fiscal_referencia", "codprofiscal", TipoDeclarado::String},
    {"pdv_ds_referencia", "codpdv", TipoDeclarado::String},
    {"bic_cd_tanque", "codtan", TipoDeclarado::String},
    {"bic_ds_concentrador", "codcb", TipoDeclarado::String},
    {"bic_cd_bomba", "ilha", TipoDeclarado::Integer},
    {"bic_vl_encerrante_fiscal", "ultimoabastecimento", TipoDeclarado::Real},
    {"bic_vl_encerrante_automacao", "bic_vl_encerrante_automacao", TipoDeclarado::Real},
    {"bic_vl_ultimo_valor_abastecido", "ultimovalorabastecido", TipoDeclarado::Real},
    {"bic_cd_casas_cbc", "casascbctotal", TipoDeclarado::Integer},
    {"bic_vl_preco", "preco", TipoDeclarado::Real},
    {"bic_fl_gera_multiplicador", "bic_fl_gera_multiplicador", TipoDeclarado::String},
    {"bic_fl_ativo", "bic_fl_ativo", TipoDeclarado::String},
    {"bic_fl_abastecimento_manual", "bic_fl_abastecimento_manual", TipoDeclarado::String},
    {"bic_cd_multiplicador", "multiplicador", TipoDeclarado::Integer},
    {"bic_ds_sensor_idf", "bic_ds_sensor_idf", TipoDeclarado::String},
    {"bic_fl_multiplicador_atualizado", "bic_fl_multiplicador_atualizado", TipoDeclarado::String},
    {"bom_ds_referencia", "bom_ds_referencia", TipoDeclarado::String},
    {"bic_cd_bico", "idq", TipoDeclarado::Integer},
    {"bic_vl_preco_automacao", "bic_vl_preco_automacao", TipoDeclarado::Real},
    {"bic_bl_bloq_num_abast", "bic_bl_bloq_num_abast", TipoDeclarado::Boolean},
    {"bic_cd_qtd_abast", "bic_cd_qtd_abast", TipoDeclarado::Integer},
    {"bic_cd_filial", "filial", TipoDeclarado::Integer},
    {"bic_vl_encerrante_cupom", "enccupom", TipoDeclarado::Double},
    {"bic_vl_encerrante_inicial_dia", "encinicialdia", TipoDeclarado::Double},
    {"bic_dt_encerrante_inicial", "dataencinicial", TipoDeclarado::TDateTime},
    {"formas_pgto", "formaspgto", TipoDeclarado::String},
    {"bic_cd_concentrador", "bic_cd_concentrador", TipoDeclarado::Integer},
    {"bic_cd_pa_eztech", "", TipoDeclarado::Integer},
    {"bic_cd_hose_eztech", "", TipoDeclarado::Integer},
    {"bic_cd_hose_number_eztech", "", TipoDeclarado::Integer},
    {"bic_fl_status", "bic_fl_status", TipoDeclarado::String},
    {"bic_vl_valor_andamento", "bic_vl_valor_andamento", TipoDeclarado::Double},
    {"bip_fl_tipo_cartao", "tipo_cartao", TipoDeclarado::String},
    {"bic_cd_impressora_disparo", "bic_cd_impressora_disparo", TipoDeclarado::Integer},
    {"bic_cd_fusion_bico", "bic_cd_fusion_bico", TipoDeclarado::Integer},
    {"bic_cd_fusion_bomba", "bic_cd_fusion_bomba", TipoDeclarado::Integer},
    {"bic_cd_funcionario_responsavel", "bic_cd_funcionario_responsavel", TipoDeclarado::Integer},
    {"bic_ds_cod_virgula", "bic_ds_cod_virgula", TipoDeclarado::String},
    {"bic_vl_preco_b", "preco_b", TipoDeclarado::Real},
    {"bic_vl_preco_c", "preco_c", TipoDeclarado::Real},
    {"bic_fl_tabela_preco", "bic_fl_tabela_preco", TipoDeclarado::String},
    {"bic_cd_fusion_produto", "bic_cd_fusion_produto", TipoDeclarado::Integer},
    {"bic_ts_ultima_falha", "bic_ts_ultima_falha", TipoDeclarado::TDateTime},
    {"bic_fl_integracaoweb", "bic_fl_integracaoweb", TipoDeclarado::String},
    {"bic_ds_ultima_placa", "bic_ds_ultima_placa", TipoDeclarado::String},
    {"bic_ds_device", "bic_ds_device", TipoDeclarado::String},
    {"bic_cd_zona_camera", "bic_cd_zona_camera", TipoDeclarado::Integer},
};

// Both the order and the content of the mapping are checked, so adding, moving or retyping a
// property means editing kMapaBico at the same position.
TEST(BicoMapeamento, PropriedadesColunasETipos) {
  const TDescricaoEntidade& d = DescricaoDe<TBico>();
  EXPECT_EQ(d.tabela, "bombas");
  EXPECT_EQ(d.chaves, std::vector<std::string>{"codbom"});
  EXPECT_TRUE(d.referencia.empty());
  EXPECT_TRUE(d.geradaQry.empty());
  // ASSERT rather than EXPECT, because the loop below indexes both lists by the same i and would
  // read past the shorter one.
  ASSERT_EQ(d.propriedades.size(), kMapaBico.size());
  for (std::size_t i = 0; i < kMapaBico.size(); ++i) {
    const TPropriedade& p = d.propriedades[i];
    EXPECT_EQ(p.nome, kMapaBico[i].propriedade) << i;
    EXPECT_EQ(p.campo, kMapaBico[i].coluna) << p.nome;
    EXPECT_EQ(p.tipo, kMapaBico[i].tipo) << p.nome;
    // No nozzle property may be a foreign key, read-only or truncated; the streamed name tells
    // which one broke the rule.
    EXPECT_FALSE(p.foreingKey || p.readOnly || p.truncar != 0) << p.nome;
  }

  // The tank entity has exactly three properties, the key and two real quantities, in this order.
  const TDescricaoEntidade& t = DescricaoDe<TTanque>();
  EXPECT_EQ(t.tabela, "tanques");
  EXPECT_EQ(t.chaves, std::vector<std::string>{"codtan"});
  ASSERT_EQ(t.propriedades.size(), 3u);
  EXPECT_EQ(t.propriedades[0].campo, "codtan");
  EXPECT_EQ(t.propriedades[1].campo, "qtdeat");
  EXPECT_EQ(t.propriedades[1].tipo, TipoDeclarado::Real);
  EXPECT_EQ(t.propriedades[2].campo, "vendasturno");
  EXPECT_EQ(t.propriedades[2].tipo, TipoDeclarado::Real);
}

// Per the cases, the result is encerrante + multiplicador × 1,000,000 only when the flag is
// exactly "S", the multiplier is above zero and the encerrante is below that amount; otherwise the
// input comes back unchanged.
TEST(Bico, EncerranteComMultiplicador) {
  struct Caso {
    int32_t multiplicador;
    const char* gera;
    double encerrante;
    double esperado;
  };
  // For example {2, "S", 1999999.99}: 2 × 1,000,000 = 2,000,000 and 1999999.99 is below it, so
  // 2,000,000 is added, giving 3999999.99; at 2000000 the value is no longer below, so it stays.
  const std::vector<Caso> casos = {
      {2, "S", 150000.5, 2150000.5},
      {2, "S", 1999999.99, 3999999.99},
      {2, "S", 2000000, 2000000},  // at M: already complete
      {2, "S", 2500000.25, 2500000.25},
      {1, "S", 0, 1000000},
      {0, "S", 150000.5, 150000.5},
      {-1, "S", 150000.5, 150000.5},
      {2, "N", 150000.5, 150000.5},
      {2, "s", 150000.5, 150000.5},  // only "S" exactly keeps a multiplier
      {2, "", 150000.5, 150000.5},
  };
  for (const Caso& c : casos) {
    TBico b;
    b.bic_cd_multiplicador = c.multiplicador;
    b.bic_fl_gera_multiplicador = c.gera;
    EXPECT_EQ(b.getEncerranteComMultiplicador(c.encerrante), c.esperado)
        << c.multiplicador << " " << c.gera << " " << c.encerrante;
    // The boolean accessor follows the same exact comparison, so "s" and "" both read as false.
    EXPECT_EQ(b.bic_bl_gera_multiplicador(), std::string(c.gera) == "S");
  }
}

// ---------------------------------------------------------------------------------------------
// Against the test database: nozzles 01, 02 and 04 on controller 1 (04 inactive), 03 on
// controller 2; 01 and 02 draw gasoline from tank T1, 03 and 04 diesel from T2.

constexpr const char* kGasolina = "00101";
constexpr const char* kDiesel = "00202";

// Defaults describe an open gasoline fueling of 10 for 2 litres on tank T1 with no POS or
// employee. The calls use designated initializers, which must name fields in this declaration
// order, so reordering the fields breaks them.
struct DadosAbastecimento {
  std::string bico;
  double total = 10;
  double litros = 2;
  // An empty flag is what the DAO queries treat as not yet sold; "S" marks it sold and "X" is
  // excluded as well.
  const char* imprimiu = "";
  const char* tipo = "";
  double ts = 0;  // abt_ts_abastecimento
  std::string tanque = "T1";
  std::string pdv{};
  std::string funcionario{};
  std::string produto = kGasolina;
  double ei = 0;
  double encerrante = 0;
  // Like ts, in days as AgoraDias returns; EncerrantesDoDia sets it to hoje_ or hoje_ - 1.
  double data = 0;
  int32_t descontinuidade = 0;
};

// Each test starts from the same seed data. Clock, tables and rows are all rebuilt in SetUp, so
// the tests do not depend on one another's changes.
class BicoBancoTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    // When the base fixture skips the test, nothing else runs, since every step below needs the
    // database.
    if (IsSkipped()) return;
    RegistrarEntidadesFramework();
    RegistrarEntidadesForecourt();
    RegistrarEntidadesCadastros();
    // A fixed "now", so the time windows of the queries and the fixture's stamps agree.
    const Instante t0 = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The clock is cut to whole seconds, so stamps written and read back through timestamp columns
    // compare equal to agora_.
    DefinirRelogio([t0] { return t0; });
    agora_ = AgoraDias();
    // Start of the current day in the same day units, used for the dia fuelings in
    // EncerrantesDoDia.
    hoje_ = std::floor(agora_);

    // Creates the tables from the entity descriptions. Columns that no entity maps, such as
    // bic_cd_max_abastecimentos and pdvaux, are checked in TabelaDosBicosComColunasDasConsultas
    // with the defaults the queries expect.
    CriarTabelas(Banco(), {&DescricaoDe<TBico>(), &DescricaoDe<TTanque>(), &DescricaoDe<TAbastecimento>(),
                           &DescricaoDe<TProduto>(), &DescricaoDe<TEmpresa>(), &DescricaoDe<TFipe>(),
                           &DescricaoDe<TPdv>()});
    // The plate unblock table belongs to the POS program's schema and no entity maps it.
    Banco().Executar("CREATE TABLE desbloqueio_placa (dbp_ds_placa varchar, dbp_ts_vencimento timestamp)");

    // The company's estado drives the age rule in BicosParaBloquearEDesbloquear, which switches it
    // between PR and SC.
    Banco().Executar("INSERT INTO empresa (idq, estado) VALUES (1, 'PR')");
    // The LMC descriptions set here are what getDescricaoProdutoLMC returns for each tank's
    // product.
    Banco().Executar(
        "INSERT INTO tanques (codtan, qtdeat, vendasturno, idq, prl_ds_produto_lmc) VALUES "
        "('T1', 10000, 0, 1, 'GASOLINA C COMUM'), ('T2', 8000, 0, 2, 'OLEO DIESEL B S10')");
    // The three prices go to sale price, table price (level B) and level-C price; the diesel's
    // level-B price is 0.
    InserirProduto(kGasolina, "GASOLINA COMUM", "G", 5.7, 5.6, 5.5);
    InserirProduto(kDiesel, "DIESEL S10", "D", 6.1, 0, 6.0);
    // pdv_cd_pdv 1 is P1 and 2 is P2; the queries that take a numeric POS resolve it through these
    // rows.
    TGenericDAO<TPdv> pdvs(Banco());
    for (auto [idq, codigo] : std::vector<std::pair<int, const char*>>{{1, "P1"}, {2, "P2"}}) {
      TPdv p;
      p.pdv_cd_pdv = idq;
      p.pdv_ds_referencia = codigo;
      ASSERT_TRUE(pdvs.incluir(p));
    }

    TBicoDao dao(Banco());
    // Nozzle 01's B price equals the product's while its C price differs; 02 is the reverse. The
    // price-level test depends on this.
    TBico b1 = NovoBico("01", kGasolina, "T1", 1, "0A", "S");
    b1.bic_cd_zona_camera = 1;
    b1.bic_ds_sensor_idf = "S1";
    b1.bic_vl_preco_b = 5.6;  // as the product's
    b1.bic_vl_preco_c = 5.4;
    // Distinct encerrantes per nozzle let EncerrantesDoDia tell the nozzle's own totalizer from
    // the fuelings' values.
    b1.bic_vl_encerrante_fiscal = 999.5;
    TBico b2 = NovoBico("02", kGasolina, "T1", 1, "0B", "S");
    b2.bic_ds_sensor_idf = "S1";
    b2.bic_vl_preco_b = 5.0;
    b2.bic_vl_preco_c = 5.5;  // as the product's
    b2.bic_vl_encerrante_fiscal = 2000.1234;
    TBico b3 = NovoBico("03", kDiesel, "T2", 2, "0A", "S");
    b3.bic_cd_zona_camera = 2;
    b3.bic_ds_sensor_idf = "S1";
    b3.bic_vl_preco_c = 6.0;
    b3.bic_vl_encerrante_fiscal = 300;
    // Inactive, on controller 1, with an address (0C) no other nozzle uses. Several tests show
    // which queries still list inactive nozzles.
    TBico b4 = NovoBico("04", kDiesel, "T2", 1, "0C", "N");
    b4.bic_vl_encerrante_fiscal = 400;
    // An ASSERT failure here only leaves SetUp, and gtest then skips the test body.
    for (TBico* b : {&b1, &b2, &b3, &b4}) ASSERT_TRUE(dao.incluir(*b));
  }
  void TearDown() override {
    // Restores the default clock, so the fixed instant does not leak into later tests.
    DefinirRelogio({});
    TesteComBanco::TearDown();
  }

  // Fills only what the queries need. Pump and nozzle numbers come from the code (e.g. "03" → 3),
  // every nozzle starts on POS P1 with status "L", the multiplier off and manual off.
  static TBico NovoBico(const char* codigo, const char* produto, const char* tanque, int32_t concentrador,
                        const char* codCb, const char* ativo) {
    TBico b;
    b.bic_ds_referencia = codigo;
    b.bic_ds_produto_referencia = produto;
    b.pdv_ds_referencia = "P1";
    b.bic_cd_tanque = tanque;
    b.bic_ds_concentrador = codCb;
    b.bic_cd_bomba = std::stoi(codigo);
    b.bic_fl_ativo = ativo;
    b.bic_fl_abastecimento_manual = "N";
    b.bic_fl_gera_multiplicador = "N";
    b.bic_cd_bico = std::stoi(codigo);
    b.bic_cd_concentrador = concentrador;
    b.bic_vl_preco = 5.7;
    b.bic_vl_preco_automacao = 5.7;
    b.bic_fl_status = "L";
    return b;
  }

  // Parameters a, b and c are the sale, table and level-C prices, in that order.
  void InserirProduto(const char* codigo, const char* nome, const char* tipo, double a, double b, double c) {
    // Grows across every call in the process, so product keys stay unique even when tests share a
    // database run.
    static int32_t chave = 0;
    TProduto p;
    p.pro_cd_produto = ++chave;
    p.pro_ds_referencia(codigo);
    p.pro_ds_produto(nome);
    p.prl_fl_tipo = tipo;
    p.pun_vl_preco_venda = a;
    p.pun_vl_tabela_preco = b;
    p.pun_vl_preco_venda_c = c;
    TGenericDAO<TProduto> dao(Banco());
    ASSERT_TRUE(dao.incluir(p));
  }

  // Copies the fields into a TAbastecimento and saves it, returning abt_cd_abastecimento as it
  // stands after incluir; BicoBloqueadoParaVenda and the tank volume test use it as the fueling's
  // key.
  int32_t Inserir(const DadosAbastecimento& d) {
    TAbastecimento a;
    a.abt_cd_bico = d.bico;
    a.abt_vl_abastecimento = d.total;
    a.abt_vl_volume_abastecido = d.litros;
    a.abt_fl_imprimiu = d.imprimiu;
    a.abt_fl_tipo = d.tipo;
    a.abt_ts_abastecimento.dias = d.ts;
    a.tan_ds_referencia = d.tanque;
    a.abt_cd_pdv = d.pdv;
    a.abt_cd_funcionario = d.funcionario;
    a.pro_ds_referencia = d.produto;
    a.abt_vl_encerrante_inicial = d.ei;
    a.abt_vl_encerrante_final = d.encerrante;
    a.abt_dt_abastecimento.dias = d.data;
    a.abt_cd_descontinuidade = d.descontinuidade;
    TGenericDAO<TAbastecimento> dao(Banco());
    // EXPECT, not ASSERT: gtest's ASSERT macros need a void function, and this one returns a
    // value.
    EXPECT_TRUE(dao.incluir(a));
    return a.abt_cd_abastecimento;
  }

  // Text of the first cell, or "<null>" when there is no row or the cell is NULL, so missing rows
  // and NULL values look alike.
  std::string Campo(const std::string& sql) {
    TResultado r = Banco().Executar(sql);
    return r.Linhas() > 0 && !r.Nulo(0, 0) ? std::string(r.Texto(0, 0)) : "<null>";
  }
  std::string DoBico(const char* coluna, const char* bico) {
    // Builds the SQL by concatenation, so only the fixed column names and codes of these tests are
    // passed.
    return Campo(std::string("SELECT ") + coluna + " FROM bombas WHERE codbom = '" + bico + "'");
  }

  double agora_ = 0;
  double hoje_ = 0;
  teste::RaizTemporaria raiz_;
};

// "f" is PostgreSQL's text for a false boolean.
TEST_F(BicoBancoTest, TabelaDosBicosComColunasDasConsultas) {
  // Columns outside the mapping start as the queries expect them: no limit, no product check.
  EXPECT_EQ(DoBico("bic_cd_max_abastecimentos", "01"), "0");
  EXPECT_EQ(DoBico("bic_bl_validar_produto", "01"), "f");
  EXPECT_EQ(DoBico("pdvaux", "01"), "<null>");
  EXPECT_EQ(DoBico("bic_ts_ultima_integracao", "01"), "<null>");
  EXPECT_EQ(Campo("SELECT prl_ds_produto_lmc FROM tanques WHERE codtan = 'T2'"), "OLEO DIESEL B S10");
}

// Writes a distinct value into every mapped property, saves the nozzle, reads it back by code and
// compares each value.
TEST_F(BicoBancoTest, BicoGravadoELidoComTodasAsColunas) {
  TBicoDao dao(Banco());
  TBico b = NovoBico("09", kDiesel, "T2", 7, "1F", "S");
  int32_t i = 100;
  for (const TPropriedade& p : b.Descricao().propriedades) {
    // The key is left as NovoBico set it ("09"), because Read looks the row up by it.
    if (!p.Mapeada() || p.nome == "bic_ds_referencia") continue;
    // The counter starts at 101, so the first property gets "v101", 101, 101.125, true or a date
    // on day 101 % 28 + 1 = 18.
    ++i;
    switch (p.tipo) {
      case TipoDeclarado::String: b.GravarValor(p, Valor("v" + std::to_string(i))); break;
      case TipoDeclarado::Integer: b.GravarValor(p, Valor(int32_t{i})); break;
      case TipoDeclarado::Real:
      // An eighth is a binary fraction, so 101.125 and similar values survive a round trip through
      // a single- or double-precision column exactly and == can be used.
      case TipoDeclarado::Double: b.GravarValor(p, Valor(i + 0.125)); break;
      case TipoDeclarado::Boolean: b.GravarValor(p, Valor(true)); break;
      case TipoDeclarado::TDateTime:
        // Day i % 28 + 1 stays between 1 and 28, a valid April date for any counter value.
        b.GravarValor(p, Valor(CodificarDataHora(PartesDataHora{2025, 4, i % 28 + 1, 13, 14, 15, 0})));
        break;
      // A new declared type added to the mapping fails here until the test learns to write it.
      default: FAIL() << p.nome;
    }
  }
  ASSERT_TRUE(dao.incluir(b));
  const TBico lido = dao.Read("09");
  for (const TPropriedade& p : b.Descricao().propriedades) {
    if (p.Mapeada()) {
      EXPECT_TRUE(b.LerValor(p) == lido.LerValor(p)) << p.nome;
    }
  }
}

TEST_F(BicoBancoTest, ListaDeBicosPorAtivoConcentradorEZona) {
  struct Caso {
    const char* ativo;
    int32_t concentrador;
    bool zonaCamera;
    Codigos esperados;
  };
  const std::vector<Caso> casos = {
      {"", 0, false, {"01", "02", "03", "04"}},
      {"S", 0, false, {"01", "02", "03"}},
      {"N", 0, false, {"04"}},
      {"S", 1, false, {"01", "02"}},
      {"", 1, false, {"01", "02", "04"}},
      {"", 0, true, {"01", "03"}},
      {"S", 1, true, {"01"}},
      {"", -1, false, {"01", "02", "03", "04"}},  // no controller filter below 1
      {"X", 0, false, {}},
      {"S", 9, false, {}},
      {"S' OR 'a' = 'a", 0, false, {}},  // the flag is a literal, never SQL
  };
  TBicoDao dao(Banco());
  for (const Caso& c : casos) {
    // Per the cases, "" means any active flag, a controller below 1 means any controller, and
    // zonaCamera keeps only nozzles with a camera zone (01 and 03). An unknown flag or controller
    // gives an empty list.
    EXPECT_EQ(CodigosDe(dao.getListBicos(c.ativo, c.concentrador, c.zonaCamera)), c.esperados)
        << "'" << c.ativo << "' " << c.concentrador << " " << c.zonaCamera;
  }
  // The defaults list all four nozzles in code order, so index 1 is nozzle 02.
  const auto todos = dao.getListBicos();
  ASSERT_EQ(todos.size(), 4u);
  EXPECT_EQ(todos[1].bic_ds_produto_referencia, kGasolina);
  EXPECT_EQ(todos[1].bic_cd_concentrador, 1);
  // 2000.1234 must come back unrounded through the full entity read.
  EXPECT_EQ(todos[1].bic_vl_encerrante_fiscal, 2000.1234);
}

TEST_F(BicoBancoTest, ListasPorProdutoSensorEPrecoDeAutomacao) {
  // The NULLs leave 01 and 03 without an automation price; 04 is also NULL but inactive and is not
  // listed below.
  Banco().Executar("UPDATE bombas SET bic_vl_preco_automacao = NULL WHERE codbom IN ('01', '03', '04')");
  // A manual nozzle is never priced by the controller.
  Banco().Executar("INSERT INTO bombas (codbom, codpro, bic_fl_ativo, bic_fl_abastecimento_manual, "
                   "bic_cd_concentrador) VALUES ('05', '00101', 'S', 'S', 1)");
  TBicoDao dao(Banco());
  struct Caso {
    const char* nome;
    std::vector<TBico> lista;
    Codigos esperados;
  };
  // Each list is built while the vector is initialized, all from the same database state.
  const std::vector<Caso> casos = {
      {"produto gasolina", dao.getListBicosPorProduto(kGasolina, 0, ""), {"01", "02", "05"}},
      {"produto gasolina, controlador 1, ativos", dao.getListBicosPorProduto(kGasolina, 1, "S"), {"01", "02", "05"}},
      {"produto diesel, ativos", dao.getListBicosPorProduto(kDiesel, 0, "S"), {"03"}},
      {"produto diesel, controlador 1", dao.getListBicosPorProduto(kDiesel, 1, ""), {"04"}},
      {"produto diesel, controlador 2, inativos", dao.getListBicosPorProduto(kDiesel, 2, "N"), {}},
      {"produto inexistente", dao.getListBicosPorProduto("99999", 0, ""), {}},
      {"sensor S1, controlador 1", dao.getListBicosPorSensor("S1", 1), {"01", "02"}},
      {"sensor S1, controlador 2", dao.getListBicosPorSensor("S1", 2), {"03"}},
      {"sensor S1, controlador 3", dao.getListBicosPorSensor("S1", 3), {}},
      {"sensor S9, controlador 1", dao.getListBicosPorSensor("S9", 1), {}},
      {"sem preco, controlador 1", dao.getListBicosSemPrecoAutomacao(1), {"01"}},
      {"sem preco, controlador 2", dao.getListBicosSemPrecoAutomacao(2), {"03"}},
      {"sem preco, controlador 3", dao.getListBicosSemPrecoAutomacao(3), {}},
  };
  for (const Caso& c : casos) EXPECT_EQ(CodigosDe(c.lista), c.esperados) << c.nome;
}

TEST_F(BicoBancoTest, BicosParaBloquearEDesbloquear) {
  // Ages in the cases are hours; one hour in the day units of agora_ is 1/24.
  const double hora = 1.0 / 24;
  struct Caso {
    const char* nome;
    const char* uf;
    bool bloqueado;
    int maximo;
    std::vector<double> idades;  // hours since each unsold fueling was read
    bool bloquear;
    bool desbloquear;
  };
  // Per the cases, a nozzle is blocked when its open count reaches a maximum above 0 and it is not
  // yet blocked. It is unblocked when it is blocked, the maximum is above 0 and the count is below
  // it. In SC an open fueling 5 hours old also blocks and prevents unblocking, while 3 hours does
  // not.
  const std::vector<Caso> casos = {
      {"abaixo do limite", "PR", false, 2, {1}, false, false},
      {"no limite", "PR", false, 2, {1, 1}, true, false},
      {"acima do limite", "PR", false, 2, {1, 1, 1}, true, false},
      {"ja bloqueado acima do limite", "PR", true, 2, {1, 1, 1}, false, false},
      {"bloqueado abaixo do limite", "PR", true, 2, {1}, false, true},
      {"bloqueado sem abertos", "PR", true, 2, {}, false, true},
      {"sem limite", "PR", false, 0, {1, 1, 1, 1, 1}, false, false},
      {"bloqueado sem limite", "PR", true, 0, {}, false, false},
      {"fora de SC a idade nao conta", "PR", false, 2, {5}, false, false},
      {"SC com aberto de 5 horas", "SC", false, 2, {5}, true, false},
      {"SC com aberto de 3 horas", "SC", false, 2, {3}, false, false},
      {"SC no limite mesmo recente", "SC", false, 2, {1, 1}, true, false},
      {"SC bloqueado com aberto antigo", "SC", true, 2, {5}, false, false},
      {"SC bloqueado com aberto recente", "SC", true, 2, {3}, false, true},
      {"SC bloqueado sem abertos", "SC", true, 2, {}, false, true},
      {"SC com aberto antigo ja bloqueado", "SC", true, 2, {5, 5, 5}, false, false},
  };
  TBicoDao dao(Banco());
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Fuelings and the company state are reset for each case, so no case inherits the previous
    // case's rows.
    Banco().Executar("DELETE FROM abastecimentos");
    Banco().Executar(std::string("UPDATE empresa SET estado = '") + c.uf + "'");
    // Nozzle 01 (controller 1) and 03 (controller 2) in the same situation; 02 and 04 are left
    // blocked at their limit, which no query of controller 1 may unblock.
    Banco().Executar("UPDATE bombas SET bic_cd_max_abastecimentos = " + std::to_string(c.maximo) +
                     ", bic_bl_bloq_num_abast = " + (c.bloqueado ? "true" : "false") +
                     " WHERE codbom IN ('01', '03')");
    // 02 and 04 sit at their limit of 1 with one open fueling each and already blocked; they must
    // appear in neither list.
    Banco().Executar("UPDATE bombas SET bic_cd_max_abastecimentos = 1, bic_bl_bloq_num_abast = true "
                     "WHERE codbom IN ('02', '04')");
    Inserir({.bico = "02", .ts = agora_});
    Inserir({.bico = "04", .ts = agora_});
    for (const char* bico : {"01", "03"}) {
      // Open fuelings go to both 01 and 03 with the same ages, so controllers 1 and 2 give
      // mirrored answers.
      for (double idade : c.idades) Inserir({.bico = bico, .ts = agora_ - idade * hora});
      // Sold fuelings never count, however old.
      Inserir({.bico = bico, .imprimiu = "S", .ts = agora_ - 10 * hora});
      Inserir({.bico = bico, .imprimiu = "S", .ts = agora_ - 10 * hora});
    }
    EXPECT_EQ(CodigosDe(dao.getListBicosParaBloquear(1)), c.bloquear ? Codigos{"01"} : Codigos{});
    EXPECT_EQ(CodigosDe(dao.getListBicosParaBloquear(2)), c.bloquear ? Codigos{"03"} : Codigos{});
    EXPECT_EQ(CodigosDe(dao.getListBicosParaDesbloquear(1)), c.desbloquear ? Codigos{"01"} : Codigos{});
    EXPECT_EQ(CodigosDe(dao.getListBicosParaDesbloquear(2)), c.desbloquear ? Codigos{"03"} : Codigos{});
    // No nozzle uses controller 3, so the list must be empty whatever the case.
    EXPECT_TRUE(dao.getListBicosParaBloquear(3).empty());
  }
}

TEST_F(BicoBancoTest, BicoPeloCodigoNoConcentrador) {
  struct Caso {
    const char* codCb;
    int32_t concentrador;
    const char* esperado;
  };
  // The lookup needs both the address and the controller. Inactive 04 is still found by "0C" on
  // controller 1, a miss returns a nozzle with an empty code, and the quoted case shows the
  // address is not spliced into the SQL.
  const std::vector<Caso> casos = {
      {"0A", 1, "01"}, {"0A", 2, "03"}, {"0C", 1, "04"}, {"0C", 2, ""}, {"0Z", 1, ""}, {"0A' OR '1' = '1", 1, ""},
  };
  TBicoDao dao(Banco());
  for (const Caso& c : casos) {
    const TBico b = dao.ReadCodCb(c.codCb, c.concentrador);
    EXPECT_EQ(b.bic_ds_referencia, c.esperado) << c.codCb << " " << c.concentrador;
    // Controller is checked only for hits, because a miss has no meaningful fields.
    if (*c.esperado) {
      EXPECT_EQ(b.bic_cd_concentrador, c.concentrador);
    }
  }
  // Two nozzles with one address on one controller (a setup fault): always the lower code.
  Banco().Executar("UPDATE bombas SET codcb = '0A', bic_cd_concentrador = 2 WHERE codbom = '02'");
  // After the update 02 and 03 share 0A on controller 2. Three repeated reads must all give 02,
  // showing the lower code is chosen every time.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dao.ReadCodCb("0A", 2).bic_ds_referencia, "02");
}

TEST_F(BicoBancoTest, StatusDeFalhaEPlacaDoBico) {
  TBicoDao dao(Banco());
  // Marks every nozzle of controller 1 as "F", the inactive 04 included, and leaves 03 on
  // controller 2 as "L".
  dao.AlteraStatusParaFalha(1);
  EXPECT_EQ(Campo("SELECT string_agg(codbom || bic_fl_status, ',' ORDER BY codbom) FROM bombas"), "01F,02F,03L,04F");
  // An unused controller changes nothing.
  dao.AlteraStatusParaFalha(9);
  EXPECT_EQ(Campo("SELECT string_agg(codbom || bic_fl_status, ',' ORDER BY codbom) FROM bombas"), "01F,02F,03L,04F");

  dao.AtualizaPlacaBico("02", "ABC1D23");
  // The apostrophe is stored as written, and the unknown nozzle 99 updates no row.
  dao.AtualizaPlacaBico("03", "D'AGUA");
  dao.AtualizaPlacaBico("99", "XYZ9999");
  EXPECT_EQ(Campo("SELECT string_agg(codbom || '=' || coalesce(bic_ds_ultima_placa, '-'), ',' ORDER BY codbom) "
                  "FROM bombas"),
            "01=-,02=ABC1D23,03=D'AGUA,04=-");
}

// The update first sets stale values on every nozzle, so nozzles with no open fueling must be
// reset to 0 count and 0 value.
TEST_F(BicoBancoTest, ContadoresDeAbastecimentosAbertos) {
  Banco().Executar("UPDATE bombas SET bic_cd_qtd_abast = 7, ultimovalorabastecido = 99");
  Inserir({.bico = "01", .total = 10});
  Inserir({.bico = "01", .total = 20.5});            // the newest unsold one
  Inserir({.bico = "01", .total = 30, .imprimiu = "S"});  // newer, but sold
  Inserir({.bico = "03", .total = 40, .imprimiu = "X"});
  TBicoDao dao(Banco());
  // 01 has two open fuelings (10 and 20.5), giving 2 and the later one's 20.5. The sold 30 and
  // 03's "X" fueling do not count.
  dao.AtualizaQtdAbastecimentos();
  EXPECT_EQ(Campo("SELECT string_agg(codbom || ':' || bic_cd_qtd_abast || ':' || ultimovalorabastecido, ',' "
                  "ORDER BY codbom) FROM bombas"),
            "01:2:20.5,02:0:0,03:0:0,04:0:0");
}

TEST_F(BicoBancoTest, TotaisEStatusDeUmBico) {
  struct Caso {
    const char* status;
    bool comFalha;
    const char* placa;  // afterwards
  };
  // Per the cases, status "F" or "B" clears the stored plate, while "L" and a lowercase "f" keep
  // it.
  const std::vector<Caso> casos = {
      {"F", false, "<null>"}, {"F", true, "<null>"}, {"B", false, "<null>"},
      {"B", true, "<null>"},  {"L", false, "ABC1234"}, {"L", true, "ABC1234"},
      {"f", false, "ABC1234"},  // letters are exact
  };
  const double falha = CodificarDataHora(PartesDataHora{2025, 3, 5, 14, 7, 9, 0});
  TBicoDao dao(Banco());
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.status) + (c.comFalha ? " com falha" : " sem falha"));
    Banco().Executar("DELETE FROM abastecimentos");
    Banco().Executar("UPDATE bombas SET bic_ds_ultima_placa = 'ABC1234', bic_cd_qtd_abast = 9, "
                     "ultimovalorabastecido = 9, bic_ts_ultima_falha = '2000-01-01 00:00:00'");
    Inserir({.bico = "02", .total = 15.25});
    Inserir({.bico = "02", .total = 17.75});
    TBico b = dao.Read("02");
    b.bic_fl_status = c.status;
    b.bic_vl_valor_andamento = 12.345;
    // Zero days means no failure time, which must be written as NULL and replace the old
    // 2000-01-01 stamp.
    b.bic_ts_ultima_falha.dias = c.comFalha ? falha : 0;
    dao.AtualizaTotaisStatus(b);
    EXPECT_EQ(DoBico("bic_fl_status", "02"), c.status);
    EXPECT_EQ(DoBico("bic_ds_ultima_placa", "02"), c.placa);
    EXPECT_EQ(DoBico("bic_vl_valor_andamento", "02"), "12.345");
    // The count and last value are taken from 02's two open fuelings (15.25 then 17.75), not from
    // the 9s written before.
    EXPECT_EQ(DoBico("bic_cd_qtd_abast", "02"), "2");
    EXPECT_EQ(DoBico("ultimovalorabastecido", "02"), "17.75");
    EXPECT_EQ(DoBico("bic_ts_ultima_falha", "02"), c.comFalha ? "2025-03-05 14:07:09" : "<null>");
    // Only that nozzle changes.
    EXPECT_EQ(DoBico("bic_ds_ultima_placa", "01"), "ABC1234");
    EXPECT_EQ(DoBico("bic_cd_qtd_abast", "01"), "9");
  }
}

TEST_F(BicoBancoTest, VerificacoesDosBicos) {
  TBicoDao dao(Banco());
  // With the seed data every nozzle has a controller and no pdvaux.
  EXPECT_FALSE(dao.ExisteBicosSemCodConcentrador());
  EXPECT_FALSE(dao.BicosEmCaptura());
  Banco().Executar("UPDATE bombas SET bic_cd_concentrador = NULL WHERE codbom = '04'");
  Banco().Executar("UPDATE bombas SET pdvaux = 'P2' WHERE codbom = '02'");  // another POS
  // A NULL controller on the inactive 04 is enough for the first check.
  EXPECT_TRUE(dao.ExisteBicosSemCodConcentrador());
  EXPECT_FALSE(dao.BicosEmCaptura());
  Banco().Executar("UPDATE bombas SET pdvaux = 'P1' WHERE codbom = '02'");
  // Every nozzle's codpdv is P1. A pdvaux of P2 does not make BicosEmCaptura true, while P1 does.
  EXPECT_TRUE(dao.BicosEmCaptura());
}

TEST_F(BicoBancoTest, BicosComPlacaParaValidarProduto) {
  struct Caso {
    const char* combustivel;
    const char* esperado;  // fip_tipo_web_posto
  };
  // The web type is derived from the plate's fuel text regardless of case: gasoline with alcohol
  // gives G|H|A|B, gasoline or hybrid gives G|H, alcohol A|B and diesel D|E; other text gives
  // NULL.
  const std::vector<Caso> casos = {
      {"GASOLINA/ALCOOL", "G|H|A|B"}, {"Alcool / Gasolina", "G|H|A|B"}, {"Gasolina", "G|H"},
      {"HIBRIDO", "G|H"},             {"alcool", "A|B"},                {"DIESEL", "D|E"},
      {"Diesel Hibrido", "G|H"},  // the first match wins
      {"ELETRICO", "<null>"},
  };
  TGenericDAO<TFipe> fipes(Banco());
  // One vehicle record per case, with plates PLA1000, PLA1001 and so on, so each case selects its
  // record by index.
  for (std::size_t i = 0; i < casos.size(); ++i) {
    TFipe f;
    f.fip_ds_placa = "PLA" + std::to_string(1000 + i);
    f.fip_js_dados = "{}";
    f.fip_ds_modelo = "MODELO";
    f.fip_ds_combustivel = casos[i].combustivel;
    ASSERT_TRUE(fipes.incluir(f));
  }
  Banco().Executar("UPDATE bombas SET bic_bl_validar_produto = true, bic_vl_valor_andamento = 12");
  TBicoDao dao(Banco());
  // Only 01 gets a plate on each pass, so controller 1 returns exactly one row even though 02 also
  // has the check enabled and a fueling in progress.
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].combustivel);
    Banco().Executar("UPDATE bombas SET bic_ds_ultima_placa = 'PLA" + std::to_string(1000 + i) +
                     "' WHERE codbom = '01'");
    TResultado r = dao.ConsultarBicosPlacaProduto(1);
    ASSERT_EQ(r.Linhas(), 1);
    EXPECT_EQ(r.Texto(0, r.Coluna("bic_ds_referencia")), "01");
    EXPECT_EQ(r.Texto(0, r.Coluna("bic_ds_concentrador")), "0A");
    EXPECT_EQ(r.Texto(0, r.Coluna("pro_ds_produto")), "GASOLINA COMUM");
    EXPECT_EQ(r.Texto(0, r.Coluna("fip_ds_placa")), "PLA" + std::to_string(1000 + i));
    // The fuel type comes from the product's prl_fl_tipo set in InserirProduto, not from the
    // vehicle record.
    EXPECT_EQ(r.Texto(0, r.Coluna("pro_fl_tipo_combustivel")), "G");
    EXPECT_EQ(r.Texto(0, r.Coluna("fip_ds_combustivel")), casos[i].combustivel);
    const int c = r.Coluna("fip_tipo_web_posto");
    ASSERT_GE(c, 0);
    // The column must exist even when its value is NULL, as in the ELETRICO case.
    EXPECT_EQ(r.Nulo(0, c) ? "<null>" : std::string(r.Texto(0, c)), casos[i].esperado);
  }

  // Nozzles that need no check: no fueling in progress, no check asked, a plate without vehicle
  // data, another controller.
  Banco().Executar("UPDATE bombas SET bic_ds_ultima_placa = 'PLA1000'");
  Banco().Executar("UPDATE bombas SET bic_vl_valor_andamento = 0 WHERE codbom = '01'");
  Banco().Executar("UPDATE bombas SET bic_bl_validar_produto = false WHERE codbom = '02'");
  Banco().Executar("UPDATE bombas SET bic_ds_ultima_placa = 'SEM0000' WHERE codbom = '04'");
  // All plates now point to the PLA1000 vehicle, which gives G|H; each controller 1 nozzle is
  // excluded for the reason listed above.
  EXPECT_EQ(dao.ConsultarBicosPlacaProduto(1).Linhas(), 0);
  // 03 still meets every condition and is the only nozzle of controller 2.
  TResultado outro = dao.ConsultarBicosPlacaProduto(2);
  ASSERT_EQ(outro.Linhas(), 1);
  EXPECT_EQ(outro.Texto(0, outro.Coluna("bic_ds_referencia")), "03");
  EXPECT_EQ(outro.Texto(0, outro.Coluna("pro_fl_tipo_combustivel")), "D");
}

TEST_F(BicoBancoTest, BicosComPrecoBOuCParaAlterar) {
  // A nozzle that never stored a level price differs from the product's.
  Banco().Executar("INSERT INTO bombas (codbom, codpro, bic_fl_ativo, bic_cd_concentrador, codcb) "
                   "VALUES ('05', '00101', 'S', 1, '0E')");
  TBicoDao dao(Banco());
  struct Linha {
    const char* codbom;
    const char* codcb;
    const char* precoProduto;
    const char* precoBico;
  };
  struct Caso {
    char nivel;
    int32_t concentrador;
    std::vector<Linha> esperadas;
  };
  // Nozzles of the given controller are listed, in code order, when their level price differs from
  // the product's; 05's NULL counts as different. A product level price of 0, as diesel's B, gives
  // no row.
  const std::vector<Caso> casos = {
      {'b', 1, {{"02", "0B", "5.6", "5"}, {"05", "0E", "5.6", "<null>"}}},
      {'c', 1, {{"01", "0A", "5.5", "5.4"}, {"05", "0E", "5.5", "<null>"}}},
      {'b', 2, {}},  // the diesel has no level-B price
      {'c', 2, {}},  // 03 already holds the diesel's level-C price
      {'b', 3, {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(1, c.nivel) + " " + std::to_string(c.concentrador));
    TResultado r = c.nivel == 'b' ? dao.ConsultarBicosPrecoBParaAlterar(c.concentrador)
                                  : dao.ConsultarBicosPrecoCParaAlterar(c.concentrador);
    // ASSERT because the loop below indexes the expected rows by the result's row number.
    ASSERT_EQ(r.Linhas(), static_cast<int>(c.esperadas.size()));
    const std::string sufixo(1, c.nivel);
    const int produto = r.Coluna("preco_produto_" + sufixo);
    const int bico = r.Coluna("preco_bico_" + sufixo);
    ASSERT_GE(produto, 0);
    ASSERT_GE(bico, 0);
    for (int i = 0; i < r.Linhas(); ++i) {
      const Linha& e = c.esperadas[static_cast<std::size_t>(i)];
      EXPECT_EQ(r.Texto(i, r.Coluna("codbom")), e.codbom);
      EXPECT_EQ(r.Texto(i, r.Coluna("codcb")), e.codcb);
      EXPECT_EQ(r.Texto(i, produto), e.precoProduto);
      // Prices come back as PostgreSQL text, so 5.0 reads "5".
      EXPECT_EQ(r.Nulo(i, bico) ? "<null>" : std::string(r.Texto(i, bico)), e.precoBico);
    }
  }
}

TEST_F(BicoBancoTest, BicosComAbastecimentosEmAberto) {
  Inserir({.bico = "01", .total = 10, .pdv = "P1", .funcionario = "12"});
  Inserir({.bico = "01", .total = 20});  // no POS, no employee; the newest of 01
  Inserir({.bico = "01", .total = 99, .imprimiu = "S"});
  // Type "3" keeps this fueling out of every case: 02 always counts only its 30.
  Inserir({.bico = "02", .total = 98, .tipo = "3"});  // reserved by a POS
  Inserir({.bico = "02", .total = 30, .pdv = "P2", .funcionario = "0013"});
  // A single-space POS is treated like no POS in the cases below.
  Inserir({.bico = "03", .total = 40, .pdv = " ", .funcionario = "13", .produto = kDiesel});
  Inserir({.bico = "04", .total = 50, .pdv = "P2", .funcionario = "A13", .produto = kDiesel});

  struct Linha {
    const char* bico;
    const char* quantidade;
    const char* ultimo;
  };
  struct Caso {
    const char* nome;
    int32_t pdv;
    int32_t funcionario;
    bool caixaIndividual;
    bool todos;
    std::vector<Linha> esperadas;
  };
  const std::vector<Caso> casos = {
      {"todos", 1, 12, false, true, {{"01", "2", "20"}, {"02", "1", "30"}, {"03", "1", "40"}, {"04", "1", "50"}}},
      {"do PDV 1 e sem PDV", 1, 12, false, false, {{"01", "2", "20"}, {"03", "1", "40"}}},
      {"do PDV 2 e sem PDV", 2, 12, false, false, {{"01", "1", "20"}, {"02", "1", "30"}, {"03", "1", "40"}, {"04", "1", "50"}}},
      {"do funcionario 13 e sem funcionario", 2, 13, true, true, {{"01", "1", "20"}, {"02", "1", "30"}, {"03", "1", "40"}}},
      {"do funcionario 12 e sem funcionario", 1, 12, true, true, {{"01", "2", "20"}}},
      {"funcionario e PDV", 1, 13, true, false, {{"01", "1", "20"}, {"03", "1", "40"}}},
      {"PDV inexistente", 9, 0, false, false, {{"01", "1", "20"}, {"03", "1", "40"}}},
  };
  TBicoDao dao(Banco());
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TConfigPistaPDV config;
    config.CaixaIndividual = c.caixaIndividual;
    config.VisualizarTodosAbastecimentos = c.todos;
    // Each row gives the count of open fuelings per nozzle and the total of the newest one; for 01
    // the newest is the 20 with no POS and no employee.
    TResultado r = dao.ConsultarBicosComAbastecimentos(c.pdv, c.funcionario, config);
    ASSERT_EQ(r.Linhas(), static_cast<int>(c.esperadas.size()));
    for (int i = 0; i < r.Linhas(); ++i) {
      const Linha& e = c.esperadas[static_cast<std::size_t>(i)];
      EXPECT_EQ(r.Texto(i, r.Coluna("bic_cd_bico")), e.bico);
      EXPECT_EQ(r.Texto(i, r.Coluna("quantidade_abastecimentos")), e.quantidade);
      EXPECT_EQ(r.Texto(i, r.Coluna("ultimo_valor")), e.ultimo);
      // Codes 01 and 02 are gasoline nozzles and 03 and 04 diesel; the product name comes from the
      // nozzle's product.
      EXPECT_EQ(r.Texto(i, r.Coluna("pro_ds_produto")), e.bico[1] <= '2' ? "GASOLINA COMUM" : "DIESEL S10");
    }
  }
  // The fueling table's rules let a fueling be marked sold only when its sale item exists.
  Banco().Executar("INSERT INTO itemped (idabast) SELECT controle FROM abastecimentos");
  Banco().Executar("UPDATE abastecimentos SET imprimiu = 'S'");
  TConfigPistaPDV config;
  config.VisualizarTodosAbastecimentos = true;
  EXPECT_EQ(dao.ConsultarBicosComAbastecimentos(1, 12, config).Linhas(), 0);
}

TEST_F(BicoBancoTest, EncerrantesDoDia) {
  Inserir({.bico = "01", .imprimiu = "S", .ei = 100, .encerrante = 110, .data = hoje_});
  Inserir({.bico = "01", .ei = 110, .encerrante = 125, .data = hoje_});
  Inserir({.bico = "01", .imprimiu = "X", .ei = 125, .encerrante = 130, .data = hoje_});  // rejected
  // A separate discontinuity number starts a second row for the same nozzle, with its own initial
  // and final readings.
  Inserir({.bico = "01", .ei = 500, .encerrante = 510, .data = hoje_, .descontinuidade = 5});
  Inserir({.bico = "01", .ei = 510, .encerrante = 512.5, .data = hoje_, .descontinuidade = 5});
  Inserir({.bico = "02", .ei = 1, .encerrante = 2, .data = hoje_ - 1});  // yesterday
  Inserir({.bico = "03", .ei = 299, .encerrante = 300, .data = hoje_});

  TBicoDao dao(Banco());
  TDataSetMemoria ds = TDataSetMemoria::DeXml(dao.ConsultarDadosEncerrantesBicos(""));
  struct Linha {
    const char* bico;
    double inicial, final, doBico;
  };
  // Rows are per nozzle and discontinuity, taking the lowest initial and highest final reading of
  // today's non-rejected fuelings. The "X" fueling's 130 is left out, so 01 ends at 125. Nozzle
  // values appear rounded to three decimals (2000.1234 becomes 2000.123).
  const std::vector<Linha> esperadas = {
      {"01", 100, 125, 999.5}, {"01", 500, 512.5, 999.5},
      {"02", 2000.123, 2000.123, 2000.123},  // no fueling today: the nozzle's own totalizer
      {"03", 299, 300, 300},    {"04", 400, 400, 400},
  };
  ASSERT_EQ(ds.RecordCount(), static_cast<int>(esperadas.size()));
  ds.First();
  for (const Linha& e : esperadas) {
    SCOPED_TRACE(std::string(e.bico) + " " + std::to_string(e.inicial));
    EXPECT_EQ(ds.FieldByName("bic_cd_bico").AsString(), e.bico);
    EXPECT_DOUBLE_EQ(ds.FieldByName("encerrante_inicial").AsFloat(), e.inicial);
    EXPECT_DOUBLE_EQ(ds.FieldByName("encerrante_final").AsFloat(), e.final);
    EXPECT_DOUBLE_EQ(ds.FieldByName("encerrante_bico").AsFloat(), e.doBico);
    ds.Next();
  }

  Banco().Executar("DELETE FROM bombas");
  // With no nozzles the result is empty even though fuelings remain, so the rows come from the
  // nozzles.
  EXPECT_EQ(TDataSetMemoria::DeXml(dao.ConsultarDadosEncerrantesBicos("")).RecordCount(), 0);
}

TEST_F(BicoBancoTest, UltimaIntegracaoEProdutoDoBico) {
  Banco().Executar("UPDATE bombas SET bic_ts_ultima_integracao = '2025-03-05 14:07:09' WHERE codbom = '02'");
  TBicoDao dao(Banco());
  struct Caso {
    const char* bico;
    int linhas;
  };
  // 01 has no integration time yet still yields one row, an unknown code yields none, and the
  // quoted code is not spliced into the SQL.
  for (const Caso& c : std::vector<Caso>{{"02", 1}, {"01", 1}, {"99", 0}, {"02' OR '1' = '1", 0}}) {
    SCOPED_TRACE(c.bico);
    const TDataSetMemoria integracao = TDataSetMemoria::DeXml(dao.ConsultarUltimaIntegracao(c.bico));
    ASSERT_EQ(integracao.RecordCount(), c.linhas);
    // The column exists even when there are zero rows.
    ASSERT_TRUE(integracao.CampoExiste("bic_ts_ultima_integracao"));

    TDataSetMemoria produto;
    // Fills the dataset passed in rather than returning one.
    dao.ConsultarProduto(produto, c.bico);
    ASSERT_EQ(produto.RecordCount(), c.linhas);
  }
  const TDataSetMemoria integracao = TDataSetMemoria::DeXml(dao.ConsultarUltimaIntegracao("02"));
  EXPECT_DOUBLE_EQ(integracao.FieldByName("bic_ts_ultima_integracao").AsDateTime(),
                   CodificarDataHora(PartesDataHora{2025, 3, 5, 14, 7, 9, 0}));

  TDataSetMemoria produto;
  dao.ConsultarProduto(produto, "02");
  EXPECT_EQ(produto.FieldByName("codpro").AsString(), kGasolina);
  // valvenda is the product's sale price, the first price given to InserirProduto.
  EXPECT_DOUBLE_EQ(produto.FieldByName("valvenda").AsFloat(), 5.7);
  // ultimoabastecimento is the nozzle's fiscal encerrante, unrounded here.
  EXPECT_DOUBLE_EQ(produto.FieldByName("ultimoabastecimento").AsFloat(), 2000.1234);
}

TEST_F(BicoBancoTest, BicoBloqueadoParaVenda) {
  const int32_t do01 = Inserir({.bico = "01"});
  const int32_t do02 = Inserir({.bico = "02"});
  struct Caso {
    const char* bloqueados;  // nozzle codes, SQL list
    int32_t abastecimento;
    bool esperado;
  };
  // Per the cases, true only when the fueling exists, its own nozzle is not blocked and some other
  // nozzle is.
  const std::vector<Caso> casos = {
      {"''", do01, false},          // none blocked
      {"'02'", do01, true},         // another nozzle blocked, its own free
      {"'02'", do02, false},        // its own nozzle blocked
      {"'01', '02'", do01, false},  // both blocked
      {"'03'", do02, true},
      {"'02'", 999999, false},      // no such fueling
  };
  TBicoDao dao(Banco());
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.bloqueados) + " " + std::to_string(c.abastecimento));
    // Every nozzle's flag is rewritten on each case, so blocked nozzles from earlier cases do not
    // carry over.
    Banco().Executar(std::string("UPDATE bombas SET bic_bl_bloq_num_abast = codbom IN (") + c.bloqueados + ")");
    EXPECT_EQ(dao.BicoBloqueadoParaVenda(c.abastecimento), c.esperado);
  }
}

TEST_F(BicoBancoTest, PlacaDesbloqueada) {
  const std::string agora = FormatarDataHoraIso(agora_);
  // Expiries one hour ahead, one hour past and exactly the fixed now; the fixed clock makes the
  // last one equal to the query's now.
  Banco().Executar("INSERT INTO desbloqueio_placa VALUES ('ABC1234', '" + FormatarDataHoraIso(agora_ + 1.0 / 24) +
                   "'), ('DEF5678', '" + FormatarDataHoraIso(agora_ - 1.0 / 24) + "'), ('GHI9012', '" + agora + "')");
  struct Caso {
    const char* placa;
    bool esperado;
  };
  TBicoDao dao(Banco());
  for (const Caso& c : std::vector<Caso>{{"ABC1234", true},
                                         {"DEF5678", false},  // expired
                                         {"GHI9012", true},   // expires now
                                         {"XYZ0000", false},
                                         {"ABC1234' OR '1' = '1", false},
                                         {"", false}}) {
    // Expiry is inclusive: a plate expiring exactly now still counts. An unknown plate, the quoted
    // text and an empty plate all give false.
    EXPECT_EQ(dao.ConsultarPlacaDesbloqueada(c.placa), c.esperado) << c.placa;
  }
}

TEST_F(BicoBancoTest, TanqueVolumeAbertoEProdutoLmc) {
  const int32_t primeiro = Inserir({.bico = "01", .litros = 10, .tanque = "T1"});
  Inserir({.bico = "02", .litros = 5.5, .tanque = "T1"});
  Inserir({.bico = "02", .litros = 7, .imprimiu = "S", .tanque = "T1"});
  Inserir({.bico = "03", .litros = 3.25, .tanque = "T2", .produto = kDiesel});
  TTanqueDao dao(Banco());
  struct CasoVolume {
    const char* tanque;
    int32_t ate;
    double esperado;
  };
  // Sums the litres of open fuelings on a tank: T1 has 10 + 5.5 = 15.5, because the sold 7 is left
  // out. With a positive ate only fuelings up to that key count, giving 10; 0 and -1 mean no
  // limit.
  for (const CasoVolume& c : std::vector<CasoVolume>{
           {"T1", 0, 15.5}, {"T1", primeiro, 10}, {"T1", -1, 15.5}, {"T2", 0, 3.25}, {"T9", 0, 0}, {"T1' OR '1' = '1", 0, 0}}) {
    EXPECT_DOUBLE_EQ(dao.getAbastecimentosAbertos(c.tanque, c.ate), c.esperado) << c.tanque << " " << c.ate;
  }
  struct CasoLmc {
    const char* produto;
    const char* esperado;
  };
  // The description is the tank's prl_ds_produto_lmc set in SetUp; an unknown product gives an
  // empty string.
  for (const CasoLmc& c : std::vector<CasoLmc>{
           {kGasolina, "GASOLINA C COMUM"}, {kDiesel, "OLEO DIESEL B S10"}, {"99999", ""}}) {
    EXPECT_EQ(dao.getDescricaoProdutoLMC(c.produto), c.esperado) << c.produto;
  }
}

}  // namespace
}  // namespace vorzo
