/*
 * Checks the table, key, sequence and column mappings of the unregistered-card and plate-reading
 * records, then runs their DAO queries against a test database. The fixture fixes the clock to a
 * whole second, creates the tables, and seeds two products and four nozzles with camera zones. Its
 * helpers insert readings and fuelings at moments given as minutes before that fixed now. Each
 * database test inserts its own rows and compares query results by key, plate or flag through
 * tables of named cases, so a failure message names the case that broke.
 */
#include "forecourt/CartaoPlaca.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/DataHora.hpp"
#include "records/Empresa.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "records/Produto.hpp"
#include "records/RegistroEntidades.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

// Moments are day counts (TDateTime::dias), so one minute is 1/1440 of a day: MinutosAtras(30) is
// agora_ minus about 0.0208333 days.
constexpr double kMinuto = 1.0 / 1440.0;
// One second as a day fraction, 1/86400, used to step across the ±300-second boundary and the
// start of yesterday.
constexpr double kSegundo = 1.0 / 86400.0;

// One expected column: the property name, which must also equal the column name, and its declared
// type.
struct ColunaEsperada {
  const char* propriedade;
  TipoDeclarado tipo;
};

// Every column is named as its property here, so the check is of names, order and types; the
// test tables come from these mappings and cannot catch a misspelt column.
void ConferirMapa(const TDescricaoEntidade& d, const std::vector<ColunaEsperada>& mapa) {
  // ASSERT here returns only from this helper. It keeps the loop from indexing past the shorter
  // list, while the calling test goes on.
  ASSERT_EQ(d.propriedades.size(), mapa.size()) << d.classe;
  for (std::size_t i = 0; i < mapa.size(); ++i) {
    const TPropriedade& p = d.propriedades[i];
    EXPECT_EQ(p.nome, mapa[i].propriedade) << d.classe << " " << i;
    EXPECT_EQ(p.campo, mapa[i].propriedade) << p.nome;
    EXPECT_EQ(p.tipo, mapa[i].tipo) << p.nome;
  }
}

// Pins both records' table, single key column and key sequence name (table and key joined, ending
// in _seq), plus every column in declared order.
TEST(CartaoPlacaMapeamento, TabelasChavesEColunas) {
  const TDescricaoEntidade& c = DescricaoDe<TCartaoNaoCadastrado>();
  EXPECT_EQ(c.tabela, "cartao_nao_cadastrado");
  EXPECT_EQ(c.chaves, std::vector<std::string>{"cnc_cd_cartao_nao_cadastrado"});
  EXPECT_EQ(SequenciaDe(c), "cartao_nao_cadastrado_cnc_cd_cartao_nao_cadastrado_seq");
  ConferirMapa(c, {
                      {"cnc_cd_cartao_nao_cadastrado", TipoDeclarado::Integer},
                      {"cnc_ts_evento", TipoDeclarado::TDateTime},
                      {"cnc_ds_sensor", TipoDeclarado::String},
                      {"cnc_ds_cartao", TipoDeclarado::String},
                      {"cnc_cd_concentrador", TipoDeclarado::Integer},
                  });

  const TDescricaoEntidade& l = DescricaoDe<TLeituraPlaca>();
  EXPECT_EQ(l.tabela, "leitura_placa");
  EXPECT_EQ(l.chaves, std::vector<std::string>{"lpl_cd_leitura_placa"});
  EXPECT_EQ(SequenciaDe(l), "leitura_placa_lpl_cd_leitura_placa_seq");
  ConferirMapa(l, {
                      {"lpl_cd_leitura_placa", TipoDeclarado::Integer},
                      {"lpl_ds_placa", TipoDeclarado::String},
                      {"lpl_ts_leitura", TipoDeclarado::TDateTime},
                      {"lpl_ds_bico", TipoDeclarado::String},
                      {"lpl_cd_zona_camera", TipoDeclarado::Integer},
                      {"lpl_bt_placa", TipoDeclarado::Bytes},
                      {"lpl_bt_veiculo", TipoDeclarado::Bytes},
                  });
}

// ---------------------------------------------------------------------------------------------
// Against the test database: nozzles 01 (gasoline) and 02 (diesel) in camera zone 1, 03
// (gasoline) in zone 2, 04 without a camera (zone 0).

class CartaoPlacaBancoTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    // When the base fixture has skipped the test there is no database, so nothing below may run.
    if (IsSkipped()) return;
    RegistrarEntidadesFramework();
    RegistrarEntidadesForecourt();
    RegistrarEntidadesCadastros();
    // A fixed "now" in whole seconds: the stored moments keep seconds only.
    const Instante t0 = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    DefinirRelogio([t0] { return t0; });
    // Taken once, after the clock is fixed; every moment the tests write is an offset in days from
    // this value.
    agora_ = AgoraDias();
    // Tables are built from the registered descriptions, so their columns follow the mappings
    // checked above.
    CriarTabelas(Banco(), {&DescricaoDe<TCartaoNaoCadastrado>(), &DescricaoDe<TLeituraPlaca>(),
                           &DescricaoDe<TBico>(), &DescricaoDe<TAbastecimento>(), &DescricaoDe<TProduto>(),
                           &DescricaoDe<TFipe>()});
    // Codes 00101 and 00202 are what the nozzles below point to through bic_ds_produto_referencia.
    // The type letters G and D reappear in produto_cadastro in the last test.
    InserirProduto(1, "00101", "G");
    InserirProduto(2, "00202", "D");
    TGenericDAO<TBico> bicos(Banco());
    struct DadosBico {
      const char* codigo;
      const char* produto;
      int32_t zona;
    };
    // Zone 0 stands for a nozzle without a camera; the case "bico sem camera" shows nozzle 04
    // finds no reading, even one stored with zone 0.
    for (const DadosBico& d : std::vector<DadosBico>{
             {"01", "00101", 1}, {"02", "00202", 1}, {"03", "00101", 2}, {"04", "00101", 0}}) {
      TBico b;
      b.bic_ds_referencia = d.codigo;
      b.bic_ds_produto_referencia = d.produto;
      b.bic_cd_zona_camera = d.zona;
      // A failed insert stops SetUp, so no test runs against an incomplete set of nozzles.
      ASSERT_TRUE(bicos.incluir(b));
    }
  }
  void TearDown() override {
    // Clears the fixed clock set in SetUp before the base teardown runs.
    DefinirRelogio({});
    TesteComBanco::TearDown();
  }

  void InserirProduto(int32_t chave, const char* codigo, const char* tipo) {
    TProduto p;
    p.pro_cd_produto = chave;
    p.pro_ds_referencia(codigo);
    p.pro_ds_produto(std::string("PRODUTO ") + codigo);
    p.prl_fl_tipo = tipo;
    TGenericDAO<TProduto> dao(Banco());
    ASSERT_TRUE(dao.incluir(p));
  }

  // Inserts a plate reading and returns the key that incluir filled in. EXPECT is used instead of
  // ASSERT because ASSERT cannot be used in a function that returns a value. The nozzle is
  // optional and empty by default.
  int32_t Leitura(const std::string& placa, int32_t zona, double momento, const std::string& bico = {}) {
    TLeituraPlaca l;
    l.lpl_ds_placa = placa;
    l.lpl_cd_zona_camera = zona;
    l.lpl_ts_leitura.dias = momento;
    l.lpl_ds_bico = bico;
    TLeituraPlacaDao dao(Banco());
    EXPECT_TRUE(dao.incluir(l));
    return l.lpl_cd_leitura_placa;
  }

  // Inserts a fueling of value 10 on the given nozzle; lido is the moment in days the fueling was
  // read, which the by-nozzle query compares with reading times.
  void Abastecimento(const std::string& bico, double lido) {
    TAbastecimento a;
    a.abt_cd_bico = bico;
    a.abt_vl_abastecimento = 10;
    a.abt_ts_abastecimento.dias = lido;
    TGenericDAO<TAbastecimento> dao(Banco());
    EXPECT_TRUE(dao.incluir(a));
  }

  double MinutosAtras(double minutos) const { return agora_ - minutos * kMinuto; }

  // Fixed now in days, set in SetUp.
  double agora_ = 0;
  teste::RaizTemporaria raiz_;
};

// Six events are inserted at different minutes before now. Three share sensor, card and
// controller; each of the other three differs in just one of those fields, so the query must
// filter on all three.
TEST_F(CartaoPlacaBancoTest, CartaoNaoCadastradoGravadoEConsultadoAntesDaData) {
  TCartaoNaoCadastradoDao dao(Banco());
  auto evento = [&](const char* sensor, const char* cartao, int32_t concentrador, double minutosAtras) {
    TCartaoNaoCadastrado c;
    c.cnc_ts_evento.dias = MinutosAtras(minutosAtras);
    c.cnc_ds_sensor = sensor;
    c.cnc_ds_cartao = cartao;
    c.cnc_cd_concentrador = concentrador;
    EXPECT_TRUE(dao.incluir(c));
    return c;
  };
  const TCartaoNaoCadastrado a = evento("S1", "C100", 1, 30);
  const TCartaoNaoCadastrado b = evento("S1", "C100", 1, 60);
  const TCartaoNaoCadastrado c = evento("S1", "C100", 1, 10);
  evento("S2", "C100", 1, 40);  // another reader
  evento("S1", "C200", 1, 40);  // another card
  evento("S1", "C100", 2, 40);  // another controller
  // A positive key shows incluir wrote the generated key back into the record.
  ASSERT_GT(a.cnc_cd_cartao_nao_cadastrado, 0);
  // Reading the row back by key must reproduce every field, compared through the JSON form.
  EXPECT_EQ(dao.Read(a.cnc_cd_cartao_nao_cadastrado).ToJson(), a.ToJson());

  using Chaves = std::vector<int32_t>;
  struct Caso {
    const char* nome;
    const char* sensor;
    const char* cartao;
    int32_t concentrador;
    double minutosAtras;  // pDataHora
    Chaves esperadas;
  };
  // Events sit at 60 (b), 30 (a) and 10 (c) minutes ago. A cutoff 20 minutes ago keeps only the
  // strictly earlier ones, b then a. A cutoff at 30 drops a itself, and one at 90 keeps none.
  const std::vector<Caso> casos = {
      {"todos antes de agora, mais antigo primeiro", "S1", "C100", 1, 0,
       {b.cnc_cd_cartao_nao_cadastrado, a.cnc_cd_cartao_nao_cadastrado, c.cnc_cd_cartao_nao_cadastrado}},
      {"antes de 20 minutos", "S1", "C100", 1, 20, {b.cnc_cd_cartao_nao_cadastrado, a.cnc_cd_cartao_nao_cadastrado}},
      {"no proprio momento nao conta", "S1", "C100", 1, 30, {b.cnc_cd_cartao_nao_cadastrado}},
      {"antes do primeiro", "S1", "C100", 1, 90, {}},
      {"cartao sem eventos", "S1", "C999", 1, 0, {}},
      {"controlador sem eventos", "S1", "C100", 3, 0, {}},
      {"cartao que nao e texto simples", "S1", "C100' OR '1' = '1", 1, 0, {}},
  };
  for (const Caso& k : casos) {
    Chaves chaves;
    for (const TCartaoNaoCadastrado& e : dao.getCartaoProcessoAbertoDataMenor(
             k.sensor, k.cartao, k.concentrador, TDateTime{MinutosAtras(k.minutosAtras)})) {
      chaves.push_back(e.cnc_cd_cartao_nao_cadastrado);
      // Every returned event must belong to the queried card; the quoted card value is taken as
      // literal text, so it returns nothing.
      EXPECT_EQ(e.cnc_ds_cartao, k.cartao) << k.nome;
    }
    EXPECT_EQ(chaves, k.esperadas) << k.nome;
  }
}

// Round-trips a reading whose plate image holds zero, quote and backslash bytes and whose vehicle
// image is 3000 bytes, checking both come back byte for byte.
TEST_F(CartaoPlacaBancoTest, LeituraDePlacaGravadaComImagens) {
  TLeituraPlacaDao dao(Banco());
  TLeituraPlaca l;
  l.lpl_ds_placa = "ABC1D23";
  l.lpl_ts_leitura.dias = MinutosAtras(1);
  l.lpl_ds_bico = "01";
  l.lpl_cd_zona_camera = 1;
  l.lpl_bt_placa = {0x00, 0xFF, 0x27, 0x5C, 0x00, 0x80};  // NUL, quote and backslash bytes
  // i * 7 is narrowed to unsigned char, so values wrap modulo 256: i = 40 gives 280, stored as 24.
  for (int i = 0; i < 3000; ++i) l.lpl_bt_veiculo.push_back(static_cast<unsigned char>(i * 7));
  ASSERT_TRUE(dao.incluir(l));
  const TLeituraPlaca lido = dao.Read(l.lpl_cd_leitura_placa);
  EXPECT_EQ(lido.lpl_ds_placa, "ABC1D23");
  // The stored time is whole milliseconds; the day fraction written may differ in its last bit.
  EXPECT_EQ(MilissegundosDe(lido.lpl_ts_leitura.dias), MilissegundosDe(l.lpl_ts_leitura.dias));
  EXPECT_EQ(lido.lpl_bt_placa, l.lpl_bt_placa);
  EXPECT_EQ(lido.lpl_bt_veiculo, l.lpl_bt_veiculo);
}

// By nozzle, a reading counts when it is in the nozzle's camera zone, inside the window and not
// followed by a fueling on that same nozzle. By zone, only zone and window matter.
TEST_F(CartaoPlacaBancoTest, UltimaPlacaPorBicoEPorZona) {
  struct DadosLeitura {
    const char* placa;
    int32_t zona;
    double minutosAtras;
  };
  struct DadosAbastecimento {
    const char* bico;
    double minutosAtras;  // when the fueling was read
  };
  struct Caso {
    const char* nome;
    std::vector<DadosLeitura> leituras;
    std::vector<DadosAbastecimento> abastecimentos;
    bool porZona;
    const char* bico;
    int32_t zona;
    // Window length in minutes. 0 means no limit, as the "sem janela" cases show with readings 20
    // and 400 minutes old.
    int32_t minutos;
    const char* esperada;  // "": none
  };
  // In "a leitura depois do abastecimento", AAA1111 is read 10 minutes ago, nozzle 01 fuels at 5
  // and BBB2222 is read at 3. Only BBB2222 comes after the fueling, so it is returned. Nozzle 03
  // is in zone 2 and 09 does not exist, so zone 1 readings give them nothing.
  const std::vector<Caso> casos = {
      {"bico: sem leituras", {}, {}, false, "01", 0, 15, ""},
      {"bico: leitura da zona", {{"AAA1111", 1, 10}}, {}, false, "01", 0, 15, "AAA1111"},
      {"bico: abastecimento do bico depois da leitura", {{"AAA1111", 1, 10}}, {{"01", 5}}, false, "01", 0, 15, ""},
      {"bico: abastecimento antes da leitura", {{"AAA1111", 1, 10}}, {{"01", 12}}, false, "01", 0, 15, "AAA1111"},
      {"bico: abastecimento de outro bico da zona", {{"AAA1111", 1, 10}}, {{"02", 5}}, false, "01", 0, 15,
       "AAA1111"},
      {"bico: a leitura depois do abastecimento", {{"AAA1111", 1, 10}, {"BBB2222", 1, 3}}, {{"01", 5}}, false,
       "01", 0, 15, "BBB2222"},
      {"bico: a mais nova", {{"BBB2222", 1, 3}, {"AAA1111", 1, 10}}, {}, false, "02", 0, 15, "BBB2222"},
      {"bico: fora da janela", {{"AAA1111", 1, 20}}, {}, false, "01", 0, 15, ""},
      {"bico: sem janela", {{"AAA1111", 1, 20}}, {}, false, "01", 0, 0, "AAA1111"},
      {"bico: leitura de outra zona", {{"AAA1111", 1, 10}}, {}, false, "03", 0, 15, ""},
      {"bico sem camera", {{"AAA1111", 0, 10}}, {}, false, "04", 0, 15, ""},
      {"bico inexistente", {{"AAA1111", 1, 10}}, {}, false, "09", 0, 15, ""},
      {"zona: a mais nova", {{"AAA1111", 1, 2}, {"BBB2222", 1, 1}, {"CCC3333", 2, 0.5}}, {}, true, "", 1, 3,
       "BBB2222"},
      {"zona: abastecimentos nao contam", {{"AAA1111", 1, 2}}, {{"01", 1}}, true, "", 1, 3, "AAA1111"},
      {"zona: fora da janela", {{"AAA1111", 1, 4}}, {}, true, "", 1, 3, ""},
      {"zona: sem janela", {{"AAA1111", 1, 400}}, {}, true, "", 1, 0, "AAA1111"},
      {"zona sem leituras", {{"AAA1111", 1, 1}}, {}, true, "", 3, 3, ""},
  };
  TLeituraPlacaDao dao(Banco());
  for (const Caso& c : casos) {
    // Each case starts from empty reading and fueling tables; the products and nozzles from SetUp
    // stay.
    Banco().Executar("DELETE FROM leitura_placa; DELETE FROM abastecimentos");
    for (const DadosLeitura& l : c.leituras) Leitura(l.placa, l.zona, MinutosAtras(l.minutosAtras));
    for (const DadosAbastecimento& a : c.abastecimentos) Abastecimento(a.bico, MinutosAtras(a.minutosAtras));
    const TLeituraPlaca l = c.porZona ? dao.consultarUltimaPlacaPorZona(c.zona, c.minutos)
                                      : dao.consultarUltimaPlacaPorBico(c.bico, c.minutos);
    EXPECT_EQ(l.lpl_ds_placa, c.esperada) << c.nome;
    // When nothing matches, the query returns a default record whose key is 0.
    EXPECT_EQ(l.lpl_cd_leitura_placa == 0, std::string(c.esperada).empty()) << c.nome;
  }
}

// A reading counts as near when plate and zone match and its time is within 300 seconds either
// side, both ends included: 300 s matches, 301 s does not.
TEST_F(CartaoPlacaBancoTest, ExisteLeituraPertoDoMomento) {
  const double momento = MinutosAtras(60);
  Leitura("ABC1234", 1, momento, "01");
  struct Caso {
    const char* placa;
    int32_t zona;
    double segundos;  // from the reading
    bool esperado;
  };
  const std::vector<Caso> casos = {
      {"ABC1234", 1, 0, true},     {"ABC1234", 1, 299, true},   {"ABC1234", 1, -299, true},
      {"ABC1234", 1, 300, true},   {"ABC1234", 1, -300, true},  {"ABC1234", 1, 301, false},
      {"ABC1234", 1, -301, false}, {"ABC1234", 2, 0, false},    {"XYZ9876", 1, 0, false},
      {"ABC1234' OR '1' = '1", 1, 0, false},
  };
  TLeituraPlacaDao dao(Banco());
  for (const Caso& c : casos) {
    // Offsets become day fractions, e.g. 300 s adds 300/86400, about 0.003472 days.
    EXPECT_EQ(dao.existe(c.placa, c.zona, TDateTime{momento + c.segundos * kSegundo}), c.esperado)
        << c.placa << " zona " << c.zona << " " << c.segundos << " s";
  }
}

// Unlike existe, the nozzle variant needs the exact stored moment. A one-second shift either way
// finds nothing, and a quoted nozzle value matches no row.
TEST_F(CartaoPlacaBancoTest, ExisteLeituraDoBicoNoMomentoExato) {
  const double momento = MinutosAtras(60);
  Leitura("ABC1234", 1, momento, "01");
  struct Caso {
    const char* placa;
    const char* bico;
    double segundos;
    bool esperado;
  };
  const std::vector<Caso> casos = {
      {"ABC1234", "01", 0, true},
      {"ABC1234", "01", 1, false},
      {"ABC1234", "01", -1, false},
      {"ABC1234", "02", 0, false},
      {"XYZ9876", "01", 0, false},
      {"ABC1234", "01' OR '1' = '1", 0, false},
  };
  TLeituraPlacaDao dao(Banco());
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.existePorBico(c.placa, c.bico, TDateTime{momento + c.segundos * kSegundo}), c.esperado)
        << c.placa << " " << c.bico << " " << c.segundos << " s";
  }
}

// The recent-readings report has at most ten rows, newest key first, and covers readings from the
// start of yesterday on. Each row is joined with its zone description, vehicle data, the zone's
// nozzles with their product types, and an unblock flag.
TEST_F(CartaoPlacaBancoTest, UltimasLeiturasComZonaVeiculoBicosEDesbloqueio) {
  TLeituraPlacaDao dao(Banco());
  // With no readings, the report is simply empty.
  EXPECT_EQ(dao.consultarUltimasLeituras().Linhas(), 0);

  Banco().Executar("INSERT INTO zona_camera (zca_cd_zona_camera, zca_ds_descricao) VALUES (1, 'ENTRADA'), "
                   "(2, 'SAIDA')");
  Banco().Executar(
      "INSERT INTO fipe (fip_ds_placa, fip_js_dados, fip_ds_modelo, fip_ds_combustivel) VALUES "
      "('FLX0001', '{}', 'GOL', 'Gasolina/Alcool'), ('DSL0002', '{}', 'HILUX', 'Diesel'), "
      "('ELE0003', '{}', 'EV', 'Eletrico')");
  // FLX0001's unblock ends one hour after now and DSL0002's ended one hour before, so only FLX0001
  // reports tem_desbloqueio true.
  Banco().Executar("INSERT INTO desbloqueio_placa VALUES ('FLX0001', '" + FormatarDataHoraIso(agora_ + 1.0 / 24) +
                   "'), ('DSL0002', '" + FormatarDataHoraIso(agora_ - 1.0 / 24) + "')");

  // floor(agora_) is midnight today in days, so minus 1 is midnight yesterday. VELHA01 sits one
  // second before that and ONTEM01 exactly on it, showing the start of yesterday is included.
  const double inicioDeOntem = std::floor(agora_) - 1;
  Leitura("VELHA01", 1, inicioDeOntem - kSegundo);  // before yesterday: left out
  const int32_t deOntem = Leitura("ONTEM01", 2, inicioDeOntem);
  std::vector<int32_t> chaves;
  // Nine zone 2 readings, SEM1000 to SEM1008, from 30 to 22 minutes ago and without vehicle data.
  // Their keys are lower than those of the three plates inserted after them.
  for (int i = 0; i < 9; ++i) chaves.push_back(Leitura("SEM" + std::to_string(1000 + i), 2, MinutosAtras(30 - i)));
  const int32_t flex = Leitura("FLX0001", 1, MinutosAtras(5));
  const int32_t diesel = Leitura("DSL0002", 1, MinutosAtras(4));
  // Zone 9 has no zona_camera row and no nozzle, so its zone, nozzle and product columns come back
  // null.
  const int32_t eletrico = Leitura("ELE0003", 9, MinutosAtras(3));  // a zone without nozzles or row

  TResultado r = dao.consultarUltimasLeituras();
  // Thirteen readings fall on or after yesterday's start (ONTEM01, the nine SEM, the three with
  // vehicle data), and the report keeps ten.
  ASSERT_EQ(r.Linhas(), 10);
  // Looks a column up by name and renders null as <null>, so a missing column or a null shows up
  // as plain text in the checks.
  auto texto = [&](int linha, const char* coluna) {
    const int c = r.Coluna(coluna);
    EXPECT_GE(c, 0) << coluna;
    if (c < 0) return std::string("<sem coluna>");
    return r.Nulo(linha, c) ? std::string("<null>") : std::string(r.Texto(linha, c));
  };
  // Newest by key first: the three plates with vehicle data, then seven of the nine without.
  EXPECT_EQ(texto(0, "lpl_cd_leitura_placa"), std::to_string(eletrico));
  EXPECT_EQ(texto(1, "lpl_cd_leitura_placa"), std::to_string(diesel));
  EXPECT_EQ(texto(2, "lpl_cd_leitura_placa"), std::to_string(flex));
  // Rows 3 to 9 hold SEM1008 down to SEM1002, so the last row is chaves[2]; SEM1001, SEM1000 and
  // ONTEM01 fall outside the ten.
  EXPECT_EQ(texto(9, "lpl_cd_leitura_placa"), std::to_string(chaves[2]));
  for (int i = 0; i < r.Linhas(); ++i) EXPECT_NE(texto(i, "lpl_cd_leitura_placa"), std::to_string(deOntem));

  struct Esperado {
    int linha;
    const char* placa;
    const char* zona;
    const char* modelo;
    const char* bicos;
    const char* produtoFip;
    const char* produtoCadastro;
    const char* desbloqueio;
  };
  // Zone 1 holds nozzles 01 (product type G) and 02 (type D), hence bicos 01,02 and
  // produto_cadastro D|G. SEM1008 in zone 2 sees only nozzle 03 and G. produto_fip comes from the
  // vehicle's fuel text and is null without vehicle data.
  const std::vector<Esperado> esperados = {
      {0, "ELE0003", "<null>", "EV", "<null>", "<null>", "<null>", "f"},
      {1, "DSL0002", "ENTRADA", "HILUX", "01,02", "D|E", "D|G", "f"},  // its unblock expired
      {2, "FLX0001", "ENTRADA", "GOL", "01,02", "G|H|A|B", "D|G", "t"},
      {3, "SEM1008", "SAIDA", "<null>", "03", "<null>", "G", "f"},
  };
  for (const Esperado& e : esperados) {
    EXPECT_EQ(texto(e.linha, "lpl_ds_placa"), e.placa) << e.linha;
    EXPECT_EQ(texto(e.linha, "zca_ds_descricao"), e.zona) << e.placa;
    EXPECT_EQ(texto(e.linha, "fip_ds_modelo"), e.modelo) << e.placa;
    EXPECT_EQ(texto(e.linha, "bicos"), e.bicos) << e.placa;
    EXPECT_EQ(texto(e.linha, "produto_fip"), e.produtoFip) << e.placa;
    EXPECT_EQ(texto(e.linha, "produto_cadastro"), e.produtoCadastro) << e.placa;
    EXPECT_EQ(texto(e.linha, "tem_desbloqueio"), e.desbloqueio) << e.placa;
  }

  // With fewer than ten recent readings, yesterday's first one is among them.
  Banco().Executar("DELETE FROM leitura_placa WHERE lpl_ds_placa LIKE 'SEM%'");
  r = dao.consultarUltimasLeituras();
  ASSERT_EQ(r.Linhas(), 4);
  EXPECT_EQ(texto(3, "lpl_cd_leitura_placa"), std::to_string(deOntem));
}

}  // namespace
}  // namespace vorzo
