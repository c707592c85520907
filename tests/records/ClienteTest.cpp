/*
 * Checks the customer records at two levels: first the entity classes alone, then their DAOs
 * against a seeded test database. The entity tests use setters, JSON packages and a fixed clock,
 * with no database. ClienteDaoTest registers the entity descriptions, creates their tables and
 * seeds customers, payment terms, products, vehicles and drivers before each test.
 * PrecoEspecialTest adds special-price rows on top of that. Three pieces of process-wide state are
 * set or reset by these tests: the clock (DefinirRelogio), AplicacaoGlobal, and the remembered
 * name of the special-price table, which the fixture forgets in both SetUp and TearDown.
 */
#include "records/Cliente.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Aplicacao.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Entidade.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Relogio.hpp"
#include "records/RegistroEntidades.hpp"
#include "support/BancoTeste.hpp"

namespace vorzo {
namespace {

// Registers the five entity descriptions. The fixture calls this before CriarTabelas, which builds
// each table from DescricaoDe, so the descriptions must be registered first.
void RegistrarClientes() {
  RegistrarEntidade<TCliente>();
  RegistrarEntidade<TClienteBean>();
  RegistrarEntidade<TClienteVeiculo>();
  RegistrarEntidade<TPrecoEspecial>();
  RegistrarEntidade<TClienteMotorista>();
}

// Noon of that local day on the injectable clock.
void Hoje(int ano, int mes, int dia) {
  // Zero-initialised so that the seconds, minutes and other unused fields do not carry garbage
  // into mktime.
  std::tm t{};
  t.tm_year = ano - 1900;
  t.tm_mon = mes - 1;
  t.tm_mday = dia;
  // Noon keeps the instant inside the requested local day even if a daylight-saving shift moves it
  // by an hour.
  t.tm_hour = 12;
  // A negative tm_isdst lets mktime work out for itself whether daylight saving applies on that
  // date.
  t.tm_isdst = -1;
  // mktime reads the fields as local time, so the weekday seen by code that reads the clock is the
  // local one.
  const auto instante = std::chrono::system_clock::from_time_t(std::mktime(&t));
  // Every later read of the injectable clock returns this one instant. Each caller resets it with
  // DefinirRelogio({}).
  DefinirRelogio([instante] { return instante; });
}

// The values of one field over every row of a table.
std::vector<std::string> Coluna(TDataSetMemoria& ds, const std::string& campo) {
  std::vector<std::string> r;
  // Leaves the cursor at Eof. Callers that then read a single row move there first with SetRecNo.
  for (ds.First(); !ds.Eof(); ds.Next()) r.push_back(ds.FieldByName(campo).AsString());
  return r;
}

std::vector<std::string> ColunaXml(const std::string& xml, const std::string& campo) {
  // Parses the XML text returned by a DAO into an in-memory table, then reads one column of it.
  TDataSetMemoria ds = TDataSetMemoria::DeXml(xml);
  return Coluna(ds, campo);
}

std::vector<std::string> ColunaResultado(const TResultado& r, const std::string& coluna) {
  std::vector<std::string> v;
  // The column index is looked up once by name. Each row's text is then read by row and column
  // index.
  const int c = r.Coluna(coluna);
  for (int i = 0; i < r.Linhas(); ++i) v.push_back(std::string(r.Texto(i, c)));
  return v;
}

using Textos = std::vector<std::string>;

// ---- Entities without a database ---------------------------------------------------------------

TEST(ClienteEntidade, SettersDerivamOsBooleanos) {
  // Each setter stores the raw "S"/"N" flag and also updates a derived boolean. The
  // customer-identified flag is inverted: "N" means ConsumidorFinal is true.
  TClienteBean b;
  b.cli_fl_cliente_identificado("N");
  b.permitecarrosforafrota("S");
  EXPECT_TRUE(b.ConsumidorFinal);
  EXPECT_TRUE(b.PermitePlacaDeForaDaFrota);
  b.cli_fl_cliente_identificado("S");
  b.permitecarrosforafrota("N");
  EXPECT_FALSE(b.ConsumidorFinal);
  EXPECT_FALSE(b.PermitePlacaDeForaDaFrota);

  // A package sets the flags through the same setters.
  TClienteBean p = TClienteBean::create(R"({"cli_fl_cliente_identificado":"N","permitecarrosforafrota":"S"})");
  // Building from a JSON package goes through the same setters, so both the raw flag and the
  // derived boolean are filled.
  EXPECT_EQ(p.cli_fl_cliente_identificado(), "N");
  EXPECT_TRUE(p.ConsumidorFinal);
  EXPECT_TRUE(p.PermitePlacaDeForaDaFrota);

  // One vehicle flag per case: its JSON key, a call to its setter, and a read of the boolean the
  // setter derives from it.
  struct Caso {
    std::string flag;
    std::function<void(TClienteVeiculo&, std::string)> gravar;
    std::function<bool(const TClienteVeiculo&)> gemeo;
  };
  const std::vector<Caso> casos = {
      {"clv_fl_limite_litros", [](TClienteVeiculo& v, std::string s) { v.clv_fl_limite_litros(s); },
       [](const TClienteVeiculo& v) { return v.UsaLimiteLitros; }},
      {"clv_fl_limite_reais", [](TClienteVeiculo& v, std::string s) { v.clv_fl_limite_reais(s); },
       [](const TClienteVeiculo& v) { return v.UsaLimiteReais; }},
      {"clv_fl_exige_motorista", [](TClienteVeiculo& v, std::string s) { v.clv_fl_exige_motorista(s); },
       [](const TClienteVeiculo& v) { return v.ExigeMotorista; }},
      {"clv_fl_cartao_coringa", [](TClienteVeiculo& v, std::string s) { v.clv_fl_cartao_coringa(s); },
       [](const TClienteVeiculo& v) { return v.CartaoCoringa; }},
      {"clv_fl_validakm", [](TClienteVeiculo& v, std::string s) { v.clv_fl_validakm(s); },
       [](const TClienteVeiculo& v) { return v.ValidaKm; }},
  };
  for (const Caso& c : casos) {
    TClienteVeiculo v;
    c.gravar(v, "S");
    EXPECT_TRUE(c.gemeo(v)) << c.flag;
    // Lower-case "s" gives false, so only an exact upper-case "S" turns a derived boolean on.
    c.gravar(v, "s");
    EXPECT_FALSE(c.gemeo(v)) << c.flag;
    // The package is built as {"<flag>":"S"}, so each case's flag text must equal the JSON key
    // that create reads.
    TClienteVeiculo j = TClienteVeiculo::create("{\"" + c.flag + "\":\"S\"}");
    EXPECT_TRUE(c.gemeo(j)) << c.flag << " from a package";
  }

  TClienteMotorista m;
  // Setting the driver key also copies it into cmo_cd_codigo_motorista. The JSON case below shows
  // the same copy when reading a package.
  m.cmo_cd_cliente_motorista(42);
  EXPECT_EQ(m.cmo_cd_codigo_motorista, 42);
  TClienteMotorista mj = TClienteMotorista::create(R"({"cmo_cd_cliente_motorista":7})");
  EXPECT_EQ(mj.cmo_cd_cliente_motorista(), 7);
  EXPECT_EQ(mj.cmo_cd_codigo_motorista, 7);
  // The password property is marked secret in the entity description. PorNome is dereferenced
  // directly, so the test assumes the property exists.
  EXPECT_TRUE(DescricaoDe<TClienteMotorista>().PorNome("cmo_ds_senha")->secreto);
}

TEST(ClienteEntidade, LimitesDoCliente) {
  struct Caso {
    bool filial;
    double disponivel, filialDisponivel, litros;
    double valor, litro;
  };
  // Trace of the cases. Without a branch limit, the money limit is the stored available value,
  // even when negative (-3), and the litre limit is floored at 0 (-3 becomes 0). With a branch
  // limit, the money limit comes from cun_vl_limite_reais_disponivel instead (800, or -7).
  const std::vector<Caso> casos = {
      {false, 100, 800, 50, 100, 50},
      {false, -3, 800, -3, -3, 0},  // money comes back negative, litres never do
      {true, 100, 800, 10, 800, 10},
      {true, 100, -7, 0, -7, 0},
  };
  for (const Caso& c : casos) {
    TClienteBean b;
    b.cli_bl_limite_filial = c.filial;
    b.cli_vl_limite_disponivel = c.disponivel;
    b.cun_vl_limite_reais_disponivel = c.filialDisponivel;
    b.cli_vl_limite_disponivel_litro = c.litros;
    b.cun_vl_saldo_pre_pago = -12.5;
    // The prepaid balance is set to -12.5 in every case and always comes back unchanged, with no
    // floor applied.
    EXPECT_DOUBLE_EQ(b.getLimiteLiberadoValor(), c.valor);
    EXPECT_DOUBLE_EQ(b.getLimiteLiberadoLitro(), c.litro);
    EXPECT_DOUBLE_EQ(b.getLimiteLiberadoPrePago(), -12.5);
  }
  // CNPJ_CPF returns the CPF while the CNPJ is blank, and the CNPJ once one is set.
  TClienteBean d;
  d.cli_ds_cpf = "123";
  EXPECT_EQ(d.CNPJ_CPF(), "123");
  d.cli_ds_cnpj = "456";
  EXPECT_EQ(d.CNPJ_CPF(), "456");

  // A vehicle's limits are floored at 0: -5 and -1 both read as 0, while positive values pass
  // through unchanged.
  TClienteVeiculo v;
  v.clv_vl_limite_gasto_reais = -5;
  v.clv_vl_limite_gasto_litros = -1;
  EXPECT_EQ(v.getLimiteLiberadoValor(), 0);
  EXPECT_EQ(v.getLimiteLiberadoLitro(), 0);
  v.clv_vl_limite_gasto_reais = 12.5;
  v.clv_vl_limite_gasto_litros = 30;
  EXPECT_EQ(v.getLimiteLiberadoValor(), 12.5);
  EXPECT_EQ(v.getLimiteLiberadoLitro(), 30);
}

TEST(ClienteEntidade, DiasDeAbastecimento) {
  struct Caso {
    int dia;  // of March 2024: the 3rd is a Sunday
    std::string dias;
    bool liberado;
  };
  // The day string lists allowed weekdays as digits, from 1 for Sunday to 7 for Saturday. An empty
  // or all-blank string allows every day.
  const std::vector<Caso> casos = {
      {4, "246", true},   // Monday is 2
      {3, "246", false},  // Sunday is 1
      {9, "246", false},  // Saturday is 7
      {9, "7", true},
      {3, "", true},
      {3, "  ", true},
      {5, "1234567", true},
  };
  for (const Caso& c : casos) {
    // The clock is set again for each case, so the weekday check reads the case's date.
    Hoje(2024, 3, c.dia);
    TClienteVeiculo v;
    v.clv_ds_dias_abastecimento = c.dias;
    EXPECT_EQ(v.VerificaLiberadoDiasSemana(), c.liberado) << c.dia << " '" << c.dias << "'";
  }
  // Restores the real clock so the fixed date does not leak into other tests.
  DefinirRelogio({});
}

// The registration also makes the descriptions findable under unit-qualified names such as
// "ucClienteBean.TClienteBean".
TEST(ClienteEntidade, RegistroDasEntidadesDeVendas) {
  RegistrarEntidadesCadastros();
  for (const char* nome : {"TCliente", "TClienteBean", "TClienteVeiculo", "TPrecoEspecial", "TClienteMotorista",
                           "ucClienteBean.TClienteBean", "ucPrecoEspecial.TPrecoEspecial"}) {
    EXPECT_NE(BuscarDescricao(nome), nullptr) << nome;
  }
  // The customer entity maps to the clientes table, and the vehicle's plate property maps to the
  // agregado column.
  EXPECT_EQ(BuscarDescricao("TCliente")->tabela, "clientes");
  EXPECT_EQ(BuscarDescricao("TClienteVeiculo")->PorNome("clv_ds_placa")->campo, "agregado");
}

// ---- Fixture ----------------------------------------------------------------------------------
//
// Customers: 00001 the final consumer (blank CPF and CNPJ); 00002 a fleet with a branch limit, a
// CNPJ, vehicles, cards, terms DINHEIRO/NOTAS/PRE and special prices; 00003 inactive and 00004
// active with the same CPF; 00005 (active flag null) and 00006 active with the same CNPJ; 00007
// with special prices of several terms.

class ClienteDaoTest : public teste::TesteComBanco {
 protected:
  // The order matters: the base connects first, then the entities are registered, the remembered
  // special-price table name is dropped, and only then are the tables created and seeded.
  void SetUp() override {
    TesteComBanco::SetUp();
    // When the base has skipped the test, nothing else is set up and the test body does not run.
    if (IsSkipped()) return;
    RegistrarClientes();
    // Forgetting the remembered name makes each test probe for the special-price table copy again,
    // instead of reusing an earlier test's answer.
    EsquecerNomeTabelaPrecoEspecial();
    CriarTabelas(Banco(), {&DescricaoDe<TCliente>(), &DescricaoDe<TClienteBean>(), &DescricaoDe<TClienteVeiculo>(),
                           &DescricaoDe<TPrecoEspecial>(), &DescricaoDe<TClienteMotorista>()});
    // Notable rows: term 007 is inactive; 00002's link to term 004 has a null default flag; plate
    // ABC-1234 belongs to both 00002 (vehicle 100) and 00004 (vehicle 103); CARD-1 is on vehicles
    // 100 and 104; vehicles 106 and 107 belong to the unregistered code 99999.
    Banco().Executar(R"SQL(
INSERT INTO clientes (cli_cod_a, idq, cli_nome_a, cgc, cpf, cgccpf, ativo, estado, cli_fl_cliente_identificado,
                      cli_ds_cod_sou_tag)
VALUES ('00001', 1, 'Consumidor Final', '', '', '', 'S', 'SP', 'N', '');
INSERT INTO clientes (cli_cod_a, idq, cli_nome_a, cli_rsocial_a, cgc, cpf, cgccpf, ativo, estado,
                      cli_vl_limite_disponivel, cli_vl_limite_disponivel_litro, cun_vl_saldo_pre_pago,
                      cli_bl_limite_filial, cun_vl_limite_reais_disponivel, codgrucli, permitecarrosforafrota,
                      cli_fl_cliente_identificado, vallimc, codpra, cli_ds_cod_sou_tag, cli_bl_nfe_preco_custo)
VALUES ('00002', 2, 'Transportes Alfa', 'Alfa Transportes Ltda', '12.345.678/0001-90', '', '12.345.678/0001-90',
        'S', 'SP', 1500.5, -3, 200, true, 800, 7, 'S', 'S', 5000, '005', 'TAG-9', false);
INSERT INTO clientes (cli_cod_a, idq, cli_nome_a, cpf, cgccpf, ativo, estado, cli_bl_nfe_preco_custo)
VALUES ('00003', 3, 'Beto', '123.456.789-09', '123.456.789-09', 'N', 'RJ', true);
INSERT INTO clientes (cli_cod_a, idq, cli_nome_a, cpf, cgccpf, ativo, estado, cli_vl_limite_disponivel,
                      cli_bl_limite_filial)
VALUES ('00004', 4, 'Carla', '123.456.789-09', '123.456.789-09', 'S', 'MG', -3, false);
INSERT INTO clientes (cli_cod_a, idq, cli_nome_a, cgc, ativo) VALUES ('00005', 5, 'Dona Eva', '99.999.999/0001-99', NULL);
INSERT INTO clientes (cli_cod_a, idq, cli_nome_a, cgc, ativo, cun_vl_saldo_pre_pago)
VALUES ('00006', 6, 'Fábio', '99.999.999/0001-99', 'S', NULL);
INSERT INTO clientes (cli_cod_a, idq, cli_nome_a, ativo) VALUES ('00007', 7, 'Gil', 'S');

INSERT INTO prazos (codpra, nompra, tpprazo, ativo, pradias, praven, pra_cd_qtd_parcelas) VALUES
  ('001', 'A VISTA', 'DINHEIRO', 'S', 0, 'C', 1),
  ('004', 'NOTA 30', 'NOTAS', 'S', 30, 'C', 1),
  ('005', 'NOTA 15', 'NOTAS', 'S', 15, 'C', 1),
  ('006', 'PRE-PAGO', 'PRE', 'S', 0, 'C', 1),
  ('007', 'NOTA ANTIGA', 'NOTAS', 'N', 60, 'C', 2),
  ('011', 'CARTAO', 'CARTÃO', 'S', 30, 'C', 1);
INSERT INTO clientes_prazo (cliente, codpra, padrao) VALUES
  ('00001', '001', 'S'), ('00001', '004', 'N'),
  ('00002', '001', 'N'), ('00002', '004', NULL), ('00002', '005', 'S'), ('00002', '006', 'N'), ('00002', '007', 'N'),
  ('00004', '006', 'S'),
  ('00007', '001', 'S'), ('00007', '004', 'N'), ('00007', '006', 'N');

INSERT INTO produtos (idq, codpro, valvenda, custo) VALUES
  (10, 'GAS', 6.00, 4.50), (11, 'OLEO', 5.999, 3.00), (12, 'ETA', 4.00, 3.10);

INSERT INTO agregado (clv_cd_cliente_veiculo, agregado, cartao, nome, km, codcf, clv_fl_limite_litros,
                      clv_fl_limite_reais, clv_fl_cartao_coringa, clv_vl_limite_gasto_reais,
                      clv_vl_limite_gasto_litros, clv_ds_dias_abastecimento) VALUES
  (100, 'ABC-1234', 'CARD-1', 'Caminhão 1', 1000, '00002', 'S', 'N', 'S', -5, 50, '246'),
  (101, 'DEF-5678', '', 'Caminhão 2', 0, '00002', 'N', 'N', 'N', 0, 0, ''),
  (102, 'GHI-9012', 'CARD-2', 'Carro da Carla', 0, '00004', 'N', 'N', 'N', 0, 0, ''),
  (103, 'ABC-1234', 'CARD-3', 'Outro ABC', 0, '00004', 'N', 'N', 'N', 0, 0, ''),
  (104, 'JKL-0001', 'CARD-1', 'Caminhão 3', 0, '00002', 'N', 'N', 'N', 0, 0, ''),
  (105, '', '', 'Sem placa', 0, '00004', 'N', 'N', 'N', 0, 0, ''),
  (106, 'XXX-0001', 'CARD-X', 'Sem dono 1', 0, '99999', 'N', 'N', 'N', 0, 0, ''),
  (107, 'XXX-0002', 'CARD-X', 'Sem dono 2', 0, '99999', 'N', 'N', 'N', 0, 0, '');
INSERT INTO cliente_veiculo_motorista (cvm_cd_cliente_veiculo, cvm_cd_cliente_motorista) VALUES
  (100, 500), (102, 501), (102, 502);
INSERT INTO cliente_motorista (idq, clm_ds_senha, cpf, nome, codigo_cliente, clm_fl_exige_senha,
                               clm_fl_exige_biometria, codigo_motorista) VALUES
  (500, 'segredo', '111.222.333-44', 'João', '00002', 'S', 'N', 77),
  (501, 'outro', '', 'Maria', '00004', 'N', 'N', 0),
  (502, 'mais um', '555.666.777-88', 'Zé', '00004', 'S', 'S', 12),
  (503, 'x', '999.888.777-66', 'Ana', '00004', 'N', 'S', 13);
)SQL");
  }

  // Resets the shared name memo and the clock before the base tears down the database.
  void TearDown() override {
    EsquecerNomeTabelaPrecoEspecial();
    DefinirRelogio({});
    TesteComBanco::TearDown();
  }
};

// ---- Customers ---------------------------------------------------------------------------------

TEST_F(ClienteDaoTest, LookupPorDocumento) {
  struct Caso {
    std::string documento;
    std::string codigo;  // empty: no one
  };
  // The expected code is the first match, with active customers first. For 00005 and 00006, the
  // null flag of 00005 ranks below the "S" of 00006.
  const std::vector<Caso> casos = {
      {"12.345.678/0001-90", "00002"},
      {"123.456.789-09", "00004"},      // the active one, though the inactive one has the lower code
      {"99.999.999/0001-99", "00006"},  // a null active flag comes after "S"
      {"", ""},                         // 00001 and 00002 hold a blank CPF: a blank finds no one
      {"   ", ""},
      {"..-/", ""},                     // blank once the mask is removed
      {"12345678000190", ""},           // compared exactly as written
      {"00000000000", ""},
  };
  // Both DAOs are run against every case, so the short view and the full view must agree.
  TClienteDao dao(Banco());
  TClienteBeanDao bean(Banco());
  for (const Caso& c : casos) {
    SCOPED_TRACE("'" + c.documento + "'");
    // When nothing matches, the object lookup returns a default entity with key 0 and an empty
    // code, not an error.
    const TCliente cli = dao.RetornaObjClienteCgcCpf(c.documento);
    EXPECT_EQ(cli.cli_codigo, c.codigo);
    EXPECT_EQ(cli.cli_cd_cliente == 0, c.codigo.empty());
    EXPECT_EQ(bean.RetornaObjClienteCgcCpf(c.documento).cli_codigo, c.codigo);
    // The result-set forms return every match. Their first row is the customer the object lookup
    // chose.
    const TResultado todos = dao.RetornaClienteCgcCpf(c.documento);
    const TResultado todosBean = bean.RetornaClienteCgcCpf(c.documento);
    if (c.codigo.empty()) {
      EXPECT_EQ(todos.Linhas(), 0);
      EXPECT_EQ(todosBean.Linhas(), 0);
    } else {
      ASSERT_GE(todos.Linhas(), 1);
      EXPECT_EQ(ColunaResultado(todos, "cli_cod_a").front(), c.codigo);
      EXPECT_EQ(ColunaResultado(todos, "cli_cod_a"), ColunaResultado(todosBean, "cli_cod_a"));
    }
  }
  // All matches for a shared CPF come active first: 00004 before the inactive 00003, although
  // 00003 has the lower code.
  EXPECT_EQ(ColunaResultado(dao.RetornaClienteCgcCpf("123.456.789-09"), "cli_cod_a"), (Textos{"00004", "00003"}));
}

TEST_F(ClienteDaoTest, ClienteComSeusLimites) {
  TClienteDao dao(Banco());
  // The short view carries the values as stored: no clamp, no branch limit.
  const TCliente curto = dao.RetornaClienteObj("00002");
  EXPECT_EQ(curto.cli_cd_cliente, 2);
  EXPECT_EQ(curto.cli_ds_fantasia, "Transportes Alfa");
  EXPECT_EQ(curto.cli_ds_razao_social, "Alfa Transportes Ltda");
  EXPECT_DOUBLE_EQ(curto.cli_vl_limite_disponivel, 1500.5);
  EXPECT_DOUBLE_EQ(curto.cli_vl_limite_disponivel_litro, -3);
  EXPECT_DOUBLE_EQ(curto.cun_vl_saldo_pre_pago, 200);
  // An unknown code gives the default entity (key 0) and an empty result set.
  EXPECT_EQ(dao.RetornaClienteObj("99999").cli_cd_cliente, 0);
  EXPECT_EQ(dao.RetornaClienteCodigo("00002").Linhas(), 1);
  EXPECT_EQ(dao.RetornaClienteCodigo("99999").Linhas(), 0);

  TClienteBeanDao bean(Banco());
  const TClienteBean alfa = bean.RetornaClienteObj("00002");
  // 00002 has cli_bl_limite_filial set, so the branch value 800 replaces the stored 1500.5. Its
  // stored litre limit of -3 is floored to 0.
  EXPECT_DOUBLE_EQ(alfa.getLimiteLiberadoValor(), 800);  // kept per branch
  EXPECT_DOUBLE_EQ(alfa.getLimiteLiberadoLitro(), 0);
  EXPECT_DOUBLE_EQ(alfa.getLimiteLiberadoPrePago(), 200);
  // vallimc, codpra and codgrucli are read into cli_vl_limite, pra_ds_referencia and
  // CodGrupoCliente.
  EXPECT_DOUBLE_EQ(alfa.cli_vl_limite, 5000);
  EXPECT_EQ(alfa.pra_ds_referencia, "005");
  EXPECT_EQ(alfa.CodGrupoCliente, 7);
  EXPECT_TRUE(alfa.PermitePlacaDeForaDaFrota);
  EXPECT_FALSE(alfa.ConsumidorFinal);
  EXPECT_EQ(alfa.CNPJ_CPF(), "12.345.678/0001-90");
  const TClienteBean carla = bean.RetornaClienteObj("00004");
  // 00004 has no branch limit, so its stored -3 passes through unchanged.
  EXPECT_DOUBLE_EQ(carla.getLimiteLiberadoValor(), -3);
  EXPECT_EQ(carla.CNPJ_CPF(), "123.456.789-09");
  EXPECT_TRUE(bean.RetornaClienteObj("00001").ConsumidorFinal);
  EXPECT_EQ(bean.RetornaClienteObj("99999").cli_cd_cliente, 0);
  EXPECT_EQ(bean.RetornaClienteCodigo("00004").Linhas(), 1);
  EXPECT_EQ(bean.RetornaClienteCodigo("99999").Linhas(), 0);

  // ReadIDQ looks up by the idq key. An unknown key gives an entity with an empty code.
  EXPECT_EQ(bean.ReadIDQ(4).cli_codigo, "00004");
  EXPECT_EQ(bean.ReadIDQ(999).cli_codigo, "");
  EXPECT_EQ(bean.ConsultarSouTag("TAG-9").cli_codigo, "00002");
  EXPECT_EQ(bean.ConsultarSouTag("TAG-0").cli_codigo, "");
  EXPECT_EQ(bean.ConsultarSouTag("").cli_codigo, "");  // 00001 holds a blank tag
}

TEST_F(ClienteDaoTest, PrazosDoCliente) {
  TClienteDao dao(Banco());
  struct Caso {
    std::string cliente, tipo, esperado;
  };
  // 00002 has three NOTAS terms: 004 (null default flag), 005 (default "S") and the inactive 007.
  // The default one wins. 00002 has no link to the CARTÃO term 011, so that case is empty.
  const std::vector<Caso> casos = {
      {"00002", "NOTAS", "005"},  // the default term, not the one whose flag is null
      {"00002", "DINHEIRO", "001"},
      {"00002", "PRE", "006"},
      {"00002", "CARTÃO", ""},
      {"99999", "NOTAS", ""},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.RetornaCodigoPrazoCliente(c.cliente, c.tipo), c.esperado) << c.cliente << " " << c.tipo;
  }

  TClienteBeanDao bean(Banco());
  // Only the NOTAS terms are listed, including the inactive 007, in the order 004, 005, 007, with
  // name and days read from prazos.
  const TResultado notas = dao.RetornaPrazosCliente("00002");
  EXPECT_EQ(ColunaResultado(notas, "codpra"), (Textos{"004", "005", "007"}));
  EXPECT_EQ(ColunaResultado(notas, "nompra"), (Textos{"NOTA 30", "NOTA 15", "NOTA ANTIGA"}));
  EXPECT_EQ(ColunaResultado(notas, "pradias"), (Textos{"30", "15", "60"}));
  EXPECT_EQ(ColunaResultado(bean.RetornaPrazosCliente("00002"), "codpra"), (Textos{"004", "005", "007"}));
  // 00004's single term is of kind PRE, so no NOTAS rows come back.
  EXPECT_EQ(dao.RetornaPrazosCliente("00004").Linhas(), 0);  // PRE only
  // The final consumer's terms are left out by the customer view only.
  EXPECT_EQ(dao.RetornaPrazosCliente("00001").Linhas(), 0);
  EXPECT_EQ(ColunaResultado(bean.RetornaPrazosCliente("00001"), "codpra"), (Textos{"004"}));
  // With six-digit codes the final consumer is 000001, so 00001 is an ordinary customer.
  auto antes = std::move(AplicacaoGlobal);
  // Swaps in a fresh application set to six-digit customer codes. The one saved at the line above
  // is put back at the end, and EXPECT rather than ASSERT keeps that restore reachable even if the
  // check fails.
  AplicacaoGlobal = std::make_unique<TAplicacao>();
  AplicacaoGlobal->UsaCodigoClienteNovo = true;
  EXPECT_EQ(ColunaResultado(dao.RetornaPrazosCliente("00001"), "codpra"), (Textos{"004"}));
  AplicacaoGlobal = std::move(antes);

  // RetornaListaPrazos answers a JSON object whose OBJ array holds the customer's term kinds
  // joined by commas. 00002's five terms give three distinct kinds.
  const auto lista = nlohmann::ordered_json::parse(bean.RetornaListaPrazos("00002"));
  EXPECT_EQ(lista["OBJ"][0]["lista_prazos"], "DINHEIRO,NOTAS,PRE");
  // An unknown customer still gets one row, with a null or empty list.
  const auto nenhum = nlohmann::ordered_json::parse(bean.RetornaListaPrazos("99999"));
  ASSERT_EQ(nenhum["OBJ"].size(), 1u);
  EXPECT_TRUE(nenhum["OBJ"][0]["lista_prazos"].is_null() || nenhum["OBJ"][0]["lista_prazos"] == "");

  // LerPrazosCliente takes a JSON package carrying OBJ.cli_codigo and answers an XML table.
  TDataSetMemoria ds = TDataSetMemoria::DeXml(bean.LerPrazosCliente(R"({"OBJ":{"cli_codigo":"00002"}})"));
  EXPECT_EQ(Coluna(ds, "pra_ds_prazo"), (Textos{"PRE-PAGO", "NOTA 30", "NOTA 15", "A VISTA"}));  // active only
  EXPECT_EQ(Coluna(ds, "pra_fl_tipo"), (Textos{"PRE", "NOTAS", "NOTAS", "DINHEIRO"}));
  // The null default flag of term 004 comes back as an empty string.
  EXPECT_EQ(Coluna(ds, "clp_fl_padrao"), (Textos{"N", "", "S", "N"}));
  for (const char* campo : {"clp_ds_cliente", "pra_cd_qtd_parcelas", "pra_fl_tipo_recebimento"}) {
    EXPECT_TRUE(ds.CampoExiste(campo)) << campo;
  }
  // valor_prazo is a float column added to every row with the value 0.
  ASSERT_TRUE(ds.CampoExiste("valor_prazo"));
  EXPECT_EQ(ds.FieldByName("valor_prazo").DataType(), TFieldType::ftFloat);
  for (ds.First(); !ds.Eof(); ds.Next()) EXPECT_EQ(ds.FieldByName("valor_prazo").AsFloat(), 0);
  // An empty answer still carries the column layout, including valor_prazo.
  TDataSetMemoria vazio = TDataSetMemoria::DeXml(bean.LerPrazosCliente(R"({"OBJ":{"cli_codigo":"99999"}})"));
  EXPECT_TRUE(vazio.IsEmpty());
  EXPECT_TRUE(vazio.CampoExiste("valor_prazo"));
}

// Terms registered by older programs keep their kind as its one letter: every lookup by kind finds
// them as it finds those with the word, customer 00002's notes, cash and prepaid terms alike.
TEST_F(ClienteDaoTest, PrazosGravadosComALetraDoTipo) {
  // Rewrites four terms to their kind's letter. Term 007 gets "N " with a trailing blank, so the
  // kind match must tolerate that blank.
  Banco().Executar(
      "UPDATE prazos SET tpprazo = CASE codpra WHEN '001' THEN 'D' WHEN '005' THEN 'N' WHEN '006' THEN 'P' "
      "WHEN '007' THEN 'N ' ELSE tpprazo END");
  TClienteDao dao(Banco());
  TClienteBeanDao bean(Banco());
  struct Caso {
    std::string tipo, esperado;
  };
  // The same answers as in PrazosDoCliente, now with the letters stored instead of the words.
  for (const Caso& c : std::vector<Caso>{{"NOTAS", "005"}, {"DINHEIRO", "001"}, {"PRE", "006"}, {"CARTÃO", ""}}) {
    EXPECT_EQ(dao.RetornaCodigoPrazoCliente("00002", c.tipo), c.esperado) << c.tipo;
  }
  EXPECT_EQ(ColunaResultado(dao.RetornaPrazosCliente("00002"), "codpra"), (Textos{"004", "005", "007"}));
  EXPECT_EQ(ColunaResultado(bean.RetornaPrazosCliente("00002"), "codpra"), (Textos{"004", "005", "007"}));
}

TEST_F(ClienteDaoTest, TabelaDeClientes) {
  TClienteDao dao(Banco());
  TClienteBeanDao bean(Banco());
  // An empty JSON package means no filter. Only active customers are listed, so the inactive 00003
  // and 00005, whose active flag is null, are left out.
  TDataSetMemoria curto = TDataSetMemoria::DeXml(dao.ConsultarTabela("{}"));
  // Active customers by trade name.
  EXPECT_EQ(Coluna(curto, "cli_codigo"), (Textos{"00004", "00001", "00006", "00007", "00002"}));
  // The full view also accepts an empty string for "no filter", and it lists the same customers in
  // the same order.
  TDataSetMemoria completo = TDataSetMemoria::DeXml(bean.ConsultarTabela(""));
  EXPECT_EQ(Coluna(completo, "cli_codigo"), Coluna(curto, "cli_codigo"));

  // SetRecNo is 1-based: the fifth row is 00002.
  curto.SetRecNo(5);
  EXPECT_EQ(curto.FieldByName("cpf_cnpj_semmascara").AsString(), "12345678000190");
  EXPECT_EQ(curto.FieldByName("cli_ds_cnpj_cpf").AsString(), "12.345.678/0001-90");
  EXPECT_EQ(curto.FieldByName("lista_placasemmascara").AsString(), "ABC1234, DEF5678, JKL0001");
  EXPECT_EQ(curto.FieldByName("lista_veiculos").AsString(), "ABC-1234, DEF-5678, JKL-0001");
  // Vehicle 101's blank card is dropped, but CARD-1 is listed twice because it is on vehicles 100
  // and 104.
  EXPECT_EQ(curto.FieldByName("lista_cartao").AsString(), "CARD-1, CARD-1");  // blank cards left out
  EXPECT_EQ(curto.FieldByName("cli_vl_limite").AsFloat(), 5000);
  curto.SetRecNo(1);
  EXPECT_EQ(curto.FieldByName("cli_ds_cnpj_cpf").AsString(), "123.456.789-09");

  // The full view joins vehicles with " / " and cards with a space, while the short view uses ", "
  // for both.
  completo.SetRecNo(5);
  EXPECT_EQ(completo.FieldByName("cli_ds_fantasia").AsString(), "Transportes Alfa");
  EXPECT_EQ(completo.FieldByName("lista_veiculos").AsString(), "ABC-1234 / DEF-5678 / JKL-0001");
  EXPECT_EQ(completo.FieldByName("lista_cartao").AsString(), "CARD-1 CARD-1");
  EXPECT_EQ(completo.FieldByName("lista_prazos").AsString(), "DINHEIRO,NOTAS,PRE");

  // The reference lookup answers a JSON OBJ array with one row, which carries the vehicle, plate
  // and term lists.
  const auto json = nlohmann::ordered_json::parse(dao.RetornaDadosClientePorReferencia("00002"));
  ASSERT_EQ(json["OBJ"].size(), 1u);
  EXPECT_EQ(json["OBJ"][0]["cli_codigo"], "00002");
  EXPECT_EQ(json["OBJ"][0]["lista_veiculos"], "ABC-1234 / DEF-5678 / JKL-0001");
  EXPECT_EQ(json["OBJ"][0]["lista_placasemmascara"], "ABC1234 / DEF5678 / JKL0001");
  EXPECT_EQ(json["OBJ"][0]["lista_prazos"], "DINHEIRO,NOTAS,PRE");
  const auto jsonBean = nlohmann::ordered_json::parse(bean.RetornaDadosClientePorReferencia("00003"));
  ASSERT_EQ(jsonBean["OBJ"].size(), 1u);  // inactive customers too
  EXPECT_EQ(jsonBean["OBJ"][0]["cli_ds_fantasia"], "Beto");
  // An unknown reference gives an empty OBJ array from both DAOs.
  for (const std::string& texto : {dao.RetornaDadosClientePorReferencia("99999"),
                                   bean.RetornaDadosClientePorReferencia("99999")}) {
    EXPECT_TRUE(nlohmann::ordered_json::parse(texto)["OBJ"].empty()) << texto;
  }

  // Every mapped column under its property name, then the four lists.
  const std::string campos = bean.CamposCliente();
  // CamposCliente builds the select list as table.column AS property for each mapped column. The
  // four computed lists follow.
  EXPECT_NE(campos.find("clientes.cli_cod_a AS cli_codigo"), std::string::npos);
  EXPECT_NE(campos.find("clientes.codgrucli AS CodGrupoCliente"), std::string::npos);
  for (const char* lista : {"lista_placasemmascara", "lista_veiculos", "lista_cartao", "lista_prazos"}) {
    EXPECT_NE(campos.find(std::string("AS ") + lista), std::string::npos) << lista;
  }
}

TEST_F(ClienteDaoTest, FiltroDaTabelaDeClientes) {
  TClienteBeanDao bean(Banco());
  TClienteDao dao(Banco());
  struct Caso {
    std::string filtro;
    Textos codigos;
  };
  // Accepted terms can be property names (with or without the entity prefix), column names, or
  // table-qualified columns. They can be compared with =, <>, <, LIKE, ilike or IS NULL, joined
  // with AND, and a leading AND is allowed. The values are quoted literals, TRUE or negative
  // decimals.
  const std::vector<Caso> aceitos = {
      {"", {"00004", "00001", "00006", "00007", "00002"}},
      {"TClienteBean.cli_ds_uf = 'SP'", {"00001", "00002"}},
      {"cli_ds_uf = 'SP' AND cli_cd_cliente > 1", {"00002"}},
      {"estado <> 'SP'", {"00004"}},
      {"clientes.cli_nome_a LIKE 'Tr%'", {"00002"}},
      {"cli_ds_fantasia ilike 'f%' and cli_ds_uf is null", {"00006"}},
      {"and cli_bl_limite_filial = TRUE", {"00002"}},
      {"cli_vl_limite_disponivel < -2.5", {"00004"}},
      // A quote inside a literal stays data.
      {"cli_ds_uf = 'SP'' OR ''1''=''1'", {}},
  };
  for (const Caso& c : aceitos) {
    // The filter travels as the FiltroSQL key of a JSON package, and both DAOs get the same
    // package.
    const std::string pacote = nlohmann::ordered_json{{"FiltroSQL", c.filtro}}.dump();
    EXPECT_EQ(ColunaXml(bean.ConsultarTabela(pacote), "cli_codigo"), c.codigos) << c.filtro;
    EXPECT_EQ(ColunaXml(dao.ConsultarTabela(pacote), "cli_codigo"), c.codigos) << c.filtro;
  }
  // Each refused filter makes both DAOs throw Erro: bare OR, a second statement, subqueries,
  // function calls, unknown or computed names, another entity, column-to-column comparisons,
  // broken quoting, dangling clauses and comments.
  const std::vector<std::string> recusados = {
      "cli_ds_uf = 'SP' OR 1 = 1",
      "cli_ds_uf = 'SP'; DELETE FROM clientes",
      "cli_ds_uf = ( SELECT 'SP' )",
      "lower(cli_ds_uf) = 'sp'",
      "nao_existe = 1",
      "lista_prazos = 'NOTAS'",        // a property without a column
      "TProduto.pro_ds_referencia = 'GAS'",  // another entity
      "cli_ds_uf = cli_ds_cidade",     // a column is no literal
      "cli_ds_uf = 'SP",
      "cli_ds_uf",
      "cli_ds_uf = 'SP' AND",
      "cli_ds_uf = 'SP' -- comentário",
  };
  for (const std::string& filtro : recusados) {
    const std::string pacote = nlohmann::ordered_json{{"FiltroSQL", filtro}}.dump();
    EXPECT_THROW(bean.ConsultarTabela(pacote), Erro) << filtro;
    EXPECT_THROW(dao.ConsultarTabela(pacote), Erro) << filtro;
  }
  // All seven seeded customers are still there after the refused filters, so the DELETE in one of
  // them never ran.
  EXPECT_EQ(Banco().Executar("SELECT count(*) FROM clientes").Texto(0, 0), "7");
}

TEST_F(ClienteDaoTest, SaldoPrePago) {
  TClienteDao dao(Banco());
  // The amount is subtracted from the balance: 200 - 50.25 = 149.75. A negative amount adds back:
  // 149.75 + 0.75 = 150.5.
  dao.AtualizaSaldoPrePago("00002", 50.25);
  EXPECT_DOUBLE_EQ(dao.RetornaClienteObj("00002").cun_vl_saldo_pre_pago, 149.75);
  dao.AtualizaSaldoPrePago("00002", -0.75);  // a refund
  EXPECT_DOUBLE_EQ(dao.RetornaClienteObj("00002").cun_vl_saldo_pre_pago, 150.5);
  // 00006's balance is null and is treated as 0, so 0 - 10 = -10.
  dao.AtualizaSaldoPrePago("00006", 10);  // no balance yet: the spending is not lost
  EXPECT_DOUBLE_EQ(dao.RetornaClienteObj("00006").cun_vl_saldo_pre_pago, -10);
  // The quoted text matches no customer code, so 00002's balance is untouched.
  dao.AtualizaSaldoPrePago("00002' OR '1'='1", 1000);
  EXPECT_DOUBLE_EQ(dao.RetornaClienteObj("00002").cun_vl_saldo_pre_pago, 150.5);
  // NaN and infinity are refused with Erro, and the balance stays at 150.5.
  EXPECT_THROW(dao.AtualizaSaldoPrePago("00002", std::numeric_limits<double>::quiet_NaN()), Erro);
  EXPECT_THROW(dao.AtualizaSaldoPrePago("00002", std::numeric_limits<double>::infinity()), Erro);
  EXPECT_DOUBLE_EQ(dao.RetornaClienteObj("00002").cun_vl_saldo_pre_pago, 150.5);
}

// ---- Vehicles and drivers -------------------------------------------------------------------

TEST_F(ClienteDaoTest, VeiculoPorCartaoEPlaca) {
  TClienteVeiculoDao dao(Banco());
  struct Caso {
    std::string nome;
    std::function<TClienteVeiculo()> ler;
    int32_t chave;
  };
  // With several matches, the lowest vehicle key wins: CARD-1 gives 100 rather than 104, and
  // 00004's vehicles give 102 rather than 103 or 105. Blank cards and plates never match, even
  // though vehicles with blank ones exist.
  const std::vector<Caso> casos = {
      {"card shared by two vehicles", [&] { return dao.readPorCartao("CARD-1"); }, 100},
      {"card", [&] { return dao.readPorCartao("CARD-2"); }, 102},
      {"blank card", [&] { return dao.readPorCartao(""); }, 0},
      {"unknown card", [&] { return dao.readPorCartao("NOPE"); }, 0},
      {"plate of two customers", [&] { return dao.ReadPorPlaca("ABC-1234"); }, 100},
      {"blank plate", [&] { return dao.ReadPorPlaca(" "); }, 0},
      {"card of another customer", [&] { return dao.readPorCartaoCliente("CARD-1", "00004"); }, 0},
      {"card of the customer", [&] { return dao.readPorCartaoCliente("CARD-3", "00004"); }, 103},
      {"blank card of the customer", [&] { return dao.readPorCartaoCliente("", "00004"); }, 0},
      {"plate of the customer", [&] { return dao.ReadPorPlacaCliente("ABC-1234", "00004"); }, 103},
      {"blank plate of the customer", [&] { return dao.ReadPorPlacaCliente("", "00004"); }, 0},
      {"plate of no customer", [&] { return dao.ReadPorPlacaCliente("ABC-1234", "00001"); }, 0},
      {"first vehicle", [&] { return dao.ConsultaPorCliente("00004"); }, 102},
      {"no vehicle", [&] { return dao.ConsultaPorCliente("00001"); }, 0},
  };
  // A miss is reported through a default entity with key 0, not through an exception.
  for (const Caso& c : casos) EXPECT_EQ(c.ler().clv_cd_cliente_veiculo, c.chave) << c.nome;

  const TClienteVeiculo v = dao.readPorCartao("CARD-1");
  EXPECT_EQ(v.clv_ds_placa, "ABC-1234");
  EXPECT_EQ(v.clv_ds_referencia_cliente, "00002");
  EXPECT_EQ(v.clv_cd_km, 1000);
  EXPECT_TRUE(v.UsaLimiteLitros);
  EXPECT_FALSE(v.UsaLimiteReais);
  EXPECT_TRUE(v.CartaoCoringa);
  // Vehicle 100 stores -5 reais, which reads as 0, and 50 litres.
  EXPECT_EQ(v.getLimiteLiberadoValor(), 0);
  EXPECT_EQ(v.getLimiteLiberadoLitro(), 50);
  EXPECT_EQ(v.clv_ds_dias_abastecimento, "246");

  TClienteDao clientes(Banco());
  // CARD-1 is on two vehicles of customer 00002. CARD-X is also on two vehicles, but their owner
  // 99999 is not a customer, so it does not count as duplicated.
  EXPECT_TRUE(clientes.VerificaCartaoIdentifidDuplicado("CARD-1"));
  EXPECT_FALSE(clientes.VerificaCartaoIdentifidDuplicado("CARD-2"));
  EXPECT_FALSE(clientes.VerificaCartaoIdentifidDuplicado(""));  // two vehicles have no card
  EXPECT_FALSE(clientes.VerificaCartaoIdentifidDuplicado("CARD-X"));  // no such customer
}

TEST_F(ClienteDaoTest, TabelaDeVeiculos) {
  TClienteVeiculoDao dao(Banco());
  TDataSetMemoria todos = TDataSetMemoria::DeXml(dao.ConsultarTabela(""));
  // Rows are ordered by plate, with the blank plate of 105 first, and then by key: 100 before 103.
  EXPECT_EQ(Coluna(todos, "clv_cd_cliente_veiculo"),
            (Textos{"105", "100", "103", "101", "102", "104", "106", "107"}));
  // Row 2 is vehicle 100. placasemmascara is the plate with its hyphen removed.
  todos.SetRecNo(2);
  EXPECT_EQ(todos.FieldByName("placasemmascara").AsString(), "ABC1234");
  EXPECT_EQ(todos.FieldByName("agregado").AsString(), "ABC-1234");
  const auto filtrado = ColunaXml(dao.ConsultarTabela(R"({"FiltroSQL":"TClienteVeiculo.clv_ds_referencia_cliente = '00004'"})"),
                                  "clv_cd_cliente_veiculo");
  // The filter can use the entity-qualified property name. The result keeps the plate ordering.
  EXPECT_EQ(filtrado, (Textos{"105", "103", "102"}));
  EXPECT_TRUE(ColunaXml(dao.ConsultarTabela(R"({"FiltroSQL":"codcf = '00001'"})"), "agregado").empty());
  // A filter that names no column is refused, as in the customer table.
  EXPECT_THROW(dao.ConsultarTabela(R"({"FiltroSQL":"1 = 1"})"), Erro);

  // Lists each customer owning the plate, with its vehicle key, ordered by customer code.
  TDataSetMemoria porPlaca = TDataSetMemoria::DeXml(dao.ListaClientesPorPlaca("ABC-1234"));
  EXPECT_EQ(Coluna(porPlaca, "cli_codigo"), (Textos{"00002", "00004"}));
  EXPECT_EQ(Coluna(porPlaca, "cli_ds_fantasia"), (Textos{"Transportes Alfa", "Carla"}));
  EXPECT_EQ(Coluna(porPlaca, "clv_cd_cliente_veiculo"), (Textos{"100", "103"}));
  // A blank plate lists no one, although vehicle 105 has a blank plate.
  EXPECT_TRUE(ColunaXml(dao.ListaClientesPorPlaca(""), "cli_codigo").empty());  // 105 has no plate
  EXPECT_TRUE(ColunaXml(dao.ListaClientesPorPlaca("XXX-0001"), "cli_codigo").empty());  // no customer
}

TEST_F(ClienteDaoTest, Odometro) {
  TClienteVeiculoDao dao(Banco());
  // Only the vehicle matching both plate and customer is updated. It answers false when no row
  // matches or the plate is blank.
  EXPECT_TRUE(dao.AlteraKm("ABC-1234", "00002", 1234));
  EXPECT_EQ(dao.Read(100).clv_cd_km, 1234);
  EXPECT_EQ(dao.Read(103).clv_cd_km, 0);  // the same plate of another customer
  EXPECT_FALSE(dao.AlteraKm("ABC-1234", "00001", 5));  // no such vehicle
  EXPECT_FALSE(dao.AlteraKm("", "00002", 5));

  // Sale 2 is cancelled ('X') and sale 3 has no timestamp. Sale 4's plate carries a trailing blank
  // and its date is older than sale 1's.
  Banco().Executar(R"SQL(
INSERT INTO pedido (codi, placa, km, situ, ven_ts_venda) VALUES
  (1, 'ABC-1234', 900, NULL, '2024-03-01 10:00'),
  (2, 'ABC-1234', 950, 'X', '2024-03-02 10:00'),
  (3, 'ABC-1234', 990, NULL, NULL),
  (4, 'ABC-1234 ', 910, NULL, '2024-02-01 10:00'),
  (5, 'GHI-9012', 77.6, NULL, '2024-01-01 10:00'),
  (6, 'DEF-5678', NULL, NULL, '2024-01-01 10:00');
)SQL");
  struct Caso {
    std::string placa;
    int32_t km;
  };
  // The newest valid sale: not the cancelled one, not the one without a time.
  const std::vector<Caso> casos = {
      {"ABC-1234", 900}, {" ABC-1234 ", 900}, {"GHI-9012", 78}, {"DEF-5678", 0}, {"ZZZ-0000", 0}, {"", 0}, {"  ", 0}};
  // The plate is trimmed (" ABC-1234 " gives 900). A fractional reading is rounded (77.6 gives
  // 78). A null reading, an unknown plate or a blank plate gives 0.
  for (const Caso& c : casos) EXPECT_EQ(dao.ConsultaUlitmoKMPorPlaca(c.placa), c.km) << "'" << c.placa << "'";

  // Any failure answers false instead of raising.
  Banco().Executar("ALTER TABLE agregado DROP COLUMN km");
  // After the km column is dropped the update fails inside the DAO, which reports this as false.
  EXPECT_FALSE(dao.AlteraKm("ABC-1234", "00002", 1));
}

TEST_F(ClienteDaoTest, MotoristasDoVeiculo) {
  TClienteVeiculoDao dao(Banco());
  // A driver key comes back only when exactly one driver is linked to the vehicle. Zero or several
  // links give 0.
  EXPECT_EQ(dao.ConsultaUnicoMotorista(100), 500);
  EXPECT_EQ(dao.ConsultaUnicoMotorista(102), 0);  // two drivers
  EXPECT_EQ(dao.ConsultaUnicoMotorista(101), 0);  // none
  struct Caso {
    int32_t veiculo, motorista;
    bool permitido;
  };
  // Each pair's expected answer follows the links seeded in cliente_veiculo_motorista. Vehicle
  // 101, which has no linked driver, accepts driver 503.
  const std::vector<Caso> casos = {
      {100, 500, true}, {102, 500, false}, {102, 501, true}, {100, 501, false}, {102, 503, true}, {101, 503, true}};
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.MotoristaPermitido(c.veiculo, c.motorista), c.permitido) << c.veiculo << "/" << c.motorista;
  }

  TClienteMotoristaDao motoristas(Banco());
  // The CPF lookup is scoped to the customer, so the same CPF under another customer finds no one.
  const TClienteMotorista joao = motoristas.ReadPorCPF("111.222.333-44", "00002");
  EXPECT_EQ(joao.cmo_cd_cliente_motorista(), 500);
  // The key setter copies the key into cmo_cd_codigo_motorista. Reading codigo_motorista
  // afterwards overwrites that copy with 77.
  EXPECT_EQ(joao.cmo_cd_codigo_motorista, 77);  // the column read after the key
  EXPECT_EQ(joao.cmo_ds_motorista, "João");
  struct Leitura {
    std::string nome;
    std::function<TClienteMotorista()> ler;
    int32_t chave;
  };
  // Blank or mask-only CPFs and blank names never match. A condition may start with AND and may
  // use column names or property names. An empty condition gives the driver with the lowest key.
  const std::vector<Leitura> leituras = {
      {"CPF of another customer", [&] { return motoristas.ReadPorCPF("111.222.333-44", "00004"); }, 0},
      {"blank CPF (Maria's is blank)", [&] { return motoristas.ReadPorCPF("", "00004"); }, 0},
      {"CPF of only a mask", [&] { return motoristas.ReadPorCPF("..-", "00004"); }, 0},
      {"name", [&] { return motoristas.ReadPorNome("Zé", "00004"); }, 502},
      {"blank name", [&] { return motoristas.ReadPorNome(" ", "00004"); }, 0},
      {"unknown name", [&] { return motoristas.ReadPorNome("Zé", "00002"); }, 0},
      {"first driver", [&] { return motoristas.RetornaMotoristaCorretoPorCliente("", "00004"); }, 501},
      {"condition", [&] { return motoristas.RetornaMotoristaCorretoPorCliente(" AND clm_fl_exige_biometria = 'S'", "00004"); }, 502},
      {"condition by column", [&] { return motoristas.RetornaMotoristaCorretoPorCliente("nome = 'Ana'", "00004"); }, 503},
      {"condition matching none", [&] { return motoristas.RetornaMotoristaCorretoPorCliente("cmo_ds_motorista = 'Ana'", "00002"); }, 0},
  };
  for (const Leitura& l : leituras) EXPECT_EQ(l.ler().cmo_cd_cliente_motorista(), l.chave) << l.nome;
  // The password is never compared, nor any other text than a condition.
  EXPECT_THROW(motoristas.RetornaMotoristaCorretoPorCliente("cmo_ds_senha = 'segredo'", "00002"), Erro);
  EXPECT_THROW(motoristas.RetornaMotoristaCorretoPorCliente("clm_ds_senha = 'segredo'", "00002"), Erro);
  EXPECT_THROW(motoristas.RetornaMotoristaCorretoPorCliente("1=1 OR idq > 0", "00002"), Erro);
}

TEST_F(ClienteDaoTest, CartoesComLimiteDeEmpenho) {
  // The fixed day makes note 2 end today, note 3 end yesterday and note 4 start tomorrow.
  Hoje(2024, 3, 5);
  // Notes are tied to customers by their idq: 2 is 00002 and 4 is 00004. Products 10 and 12 are
  // GAS and ETA.
  Banco().Executar(R"SQL(
INSERT INTO nota_empenho (nem_cd_nota_empenho, nem_dt_inicio, nem_dt_encerramento) VALUES
  (1, '2024-03-01', '2024-03-31'), (2, '2024-03-01', '2024-03-05'), (3, '2024-02-01', '2024-03-04'),
  (4, '2024-03-06', '2024-03-31'), (5, '2024-03-01', '2024-03-31');
INSERT INTO nota_empenho_produto (nep_cd_nota_empenho, nep_cd_produto, nep_vl_saldo_quantidade, nep_vl_saldo_dinheiro)
VALUES (1, 10, 10000, 9000), (2, 10, 10000, 2000), (3, 10, 500, 500), (4, 10, 700, 700), (5, 12, 40, 120);
INSERT INTO nota_empenho_cliente (nec_cd_nota_empenho, nec_cd_cliente) VALUES (1, 2), (2, 2), (3, 2), (4, 2), (5, 4);
INSERT INTO cliente_veiculo_produto (cvp_ds_cliente_referencia, cvp_cd_cliente_veiculo, cvp_ds_produto_referencia)
VALUES ('00002', 100, 'OLEO'), ('00002', 100, 'GAS'), ('00004', 102, 'ETA'), ('00004', 103, 'GAS');
)SQL");
  TClienteVeiculoDao dao(Banco());
  // One row per vehicle that has a card, ordered by vehicle key, so 101 and 105 are absent.
  // Vehicle 100's note product is GAS; its OLEO has no note. The money limits add up: 9000 + 2000
  // = 11000.
  const std::vector<TCartaoLimiteEmpenho> cartoes = dao.ConsultaCartoesLimiteEmpenho();
  struct Esperado {
    int32_t veiculo;
    std::string cartao, placa, produto;
    double litros, reais;
  };
  // Notes 1 and 2 are valid (2 ends today): 20000 litres capped at 15000; note 3 ended yesterday
  // and note 4 starts tomorrow. Vehicle 103's customer has no note for GAS.
  const std::vector<Esperado> esperados = {
      {100, "CARD-1", "ABC-1234", "GAS", 15000, 11000}, {102, "CARD-2", "GHI-9012", "ETA", 40, 120},
      {103, "CARD-3", "ABC-1234", "GAS", 0, 0},         {104, "CARD-1", "JKL-0001", "", 0, 0},
      {106, "CARD-X", "XXX-0001", "", 0, 0},            {107, "CARD-X", "XXX-0002", "", 0, 0},
  };
  // The count is asserted first so the indexed loop below cannot read past the end.
  ASSERT_EQ(cartoes.size(), esperados.size());
  for (std::size_t i = 0; i < esperados.size(); ++i) {
    SCOPED_TRACE(esperados[i].veiculo);
    EXPECT_EQ(cartoes[i].codigoVeiculo, esperados[i].veiculo);
    EXPECT_EQ(cartoes[i].cartao, esperados[i].cartao);
    EXPECT_EQ(cartoes[i].placa, esperados[i].placa);
    EXPECT_EQ(cartoes[i].produto, esperados[i].produto);
    EXPECT_DOUBLE_EQ(cartoes[i].limite_litros, esperados[i].litros);
    EXPECT_DOUBLE_EQ(cartoes[i].limite_reais, esperados[i].reais);
  }
  // The row's name is the vehicle's name from agregado.
  EXPECT_EQ(cartoes[0].nome, "Caminhão 1");

  // With every card null, no vehicle qualifies and the list is empty.
  Banco().Executar("UPDATE agregado SET cartao = NULL");
  EXPECT_TRUE(dao.ConsultaCartoesLimiteEmpenho().empty());
}

// ---- Special prices -------------------------------------------------------------------------

class PrecoEspecialTest : public ClienteDaoTest {
 protected:
  // Customer 00007's rows cover a term-less R row, a PRE row, a row in the active table 8 and a
  // row in the inactive table 9.
  void SetUp() override {
    ClienteDaoTest::SetUp();
    if (IsSkipped()) return;
    // 00002: GAS on its default NOTAS term 005, on the NOTAS term 004 (null default flag) and on
    // PRE; a product that is not registered; a row without a term. 00004: PRE only.
    Banco().Executar(R"SQL(
INSERT INTO preco_especial (codcli, codpro, preco, prazo, tipo, tabela, id) VALUES
  ('00002', 'GAS', 5.20, '004', 'V', NULL, 1),
  ('00002', 'GAS', 5.10, '005', 'V', NULL, 2),
  ('00002', 'GAS', 5.30, '006', 'V', NULL, 3),
  ('00002', 'FANTASMA', 1.00, '005', 'V', NULL, 4),
  ('00002', 'ETA', 3.90, NULL, 'V', NULL, 5),
  ('00004', 'ETA', 3.50, '006', 'V', 0, 6),
  ('00007', 'GAS', 5.00, '004', 'V', NULL, 7),
  ('00007', 'OLEO', 1.00, NULL, 'R', NULL, 8),
  ('00007', 'ETA', 3.00, '006', 'V', NULL, 9),
  ('00007', 'GAS', 5.05, '001', 'V', 8, 10),
  ('00007', 'XINATIVO', 1.00, '001', 'V', 9, 11);
INSERT INTO tabela_preco (prt_cd_produto_tabela, prt_bl_ativo, prt_ds_dias_permitidos) VALUES
  (8, true, '1234567'), (9, false, '1');
)SQL");
  }
};

TEST_F(PrecoEspecialTest, RegraDoPreco) {
  struct Caso {
    std::string tipo;
    double figura;
    std::string produto;
    double preco;
  };
  // GAS sells at 6.00 and costs 4.50; OLEO sells at 5.999.
  const std::vector<Caso> casos = {
      {"P", -5, "GAS", 5.7},  // 5.7 stays 5.700, not 5.699
      {"P", 3.3333, "OLEO", 6.198},
      {"V", 5.55, "GAS", 5.55},
      {"V", 1.23456, "GAS", 1.234},  // cut, not rounded
      {"R", -0.25, "GAS", 5.75},
      {"C", 99, "GAS", 4.5},
      {"D", 10, "GAS", 4.95},
      {"T", 0.3333, "GAS", 4.833},
      {"X", 1, "GAS", 0},
  };
  // Traces with GAS at 6.00 and cost 4.50. P: 6 × (1 - 5/100) = 5.7. V: the figure itself, cut to
  // three decimals. R: 6 - 0.25 = 5.75. C: the cost, with the figure ignored. D: 4.5 × 1.1 = 4.95.
  // T: 4.5 + 0.3333 cut to 4.833. An unknown type gives 0. For OLEO, P gives 5.999 × 1.033333 ≈
  // 6.1989, cut to 6.198.
  TPrecoEspecialDao dao(Banco());
  for (const Caso& c : casos) {
    // The table is emptied on each pass so only the case's row is on term 005, 00002's default
    // NOTAS term. std::to_string writes the figure with six decimals.
    Banco().Executar("DELETE FROM preco_especial");
    Banco().Executar("INSERT INTO preco_especial (codcli, codpro, preco, prazo, tipo) VALUES ('00002', '" +
                     c.produto + "', " + std::to_string(c.figura) + ", '005', '" + c.tipo + "')");
    // A row counts as present even when its type prices nothing, as with X.
    EXPECT_TRUE(dao.temPrecoEspecial("00002", c.produto, "NOTAS")) << c.tipo;
    EXPECT_DOUBLE_EQ(dao.consultaPrecoEspecial("00002", c.produto, "NOTAS"), c.preco) << c.tipo << " " << c.figura;
  }
}

TEST_F(PrecoEspecialTest, EscolhaPorClienteProdutoEPrazo) {
  struct Caso {
    std::string cliente, produto, tipoPrazo;
    bool tem;
    double preco;
  };
  // An empty term kind uses the customer's default term, so it gives 5.10 like NOTAS. A row exists
  // but prices to 0 when the product has no produtos row.
  const std::vector<Caso> casos = {
      {"00002", "GAS", "NOTAS", true, 5.10},  // the default term, not the null-flag term 004
      {"00002", "GAS", "PRE", true, 5.30},
      {"00002", "GAS", "", true, 5.10},
      {"00002", "GAS", "DINHEIRO", false, 0},
      {"00002", "", "NOTAS", true, 5.10},  // any product: FANTASMA has no product row to price it
      {"00002", "FANTASMA", "NOTAS", true, 0},  // no product row to price it
      {"00002", "ETA", "", false, 0},  // a row without a term is on none of the customer's terms
      {"00004", "ETA", "NOTAS", false, 0},  // PRE only: a NOTAS sale shows no special price
      {"00004", "ETA", "PRE", true, 3.50},
      {"00001", "GAS", "", false, 0},
      {"99999", "GAS", "", false, 0},
  };
  // Both the presence check and the price are asserted for each case, so the two methods must
  // agree on which row they choose.
  TPrecoEspecialDao dao(Banco());
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.cliente + " '" + c.produto + "' '" + c.tipoPrazo + "'");
    EXPECT_EQ(dao.temPrecoEspecial(c.cliente, c.produto, c.tipoPrazo), c.tem);
    EXPECT_DOUBLE_EQ(dao.consultaPrecoEspecial(c.cliente, c.produto, c.tipoPrazo), c.preco);
  }
}

// The special prices of a term stored with its kind's letter are the term's kind's prices.
TEST_F(PrecoEspecialTest, PrecoDePrazoGravadoComALetraDoTipo) {
  // Terms 005, 006 and 001 now store letters. The price lookups must still match the kind words
  // NOTAS and PRE.
  Banco().Executar("UPDATE prazos SET tpprazo = CASE codpra WHEN '005' THEN 'N' WHEN '006' THEN 'P' "
                   "WHEN '001' THEN 'D' ELSE tpprazo END");
  TPrecoEspecialDao dao(Banco());
  struct Caso {
    std::string cliente, produto, tipoPrazo;
    double preco;
  };
  for (const Caso& c : std::vector<Caso>{{"00002", "GAS", "NOTAS", 5.10}, {"00004", "ETA", "PRE", 3.50}}) {
    SCOPED_TRACE(c.cliente + " " + c.tipoPrazo);
    EXPECT_TRUE(dao.temPrecoEspecial(c.cliente, c.produto, c.tipoPrazo));
    EXPECT_DOUBLE_EQ(dao.consultaPrecoEspecial(c.cliente, c.produto, c.tipoPrazo), c.preco);
  }
  // The customer's list: the prices on its cash (001) and notes (004) terms, and the one without a term.
  EXPECT_EQ(ColunaResultado(dao.Consultar("00007"), "prazo"), (Textos{"0", "001", "001", "004"}));
}

TEST_F(PrecoEspecialTest, PrecoDoItemPorTipoDeCartao) {
  // Rows 22 and 25 carry one transacao value, row 23 another, and rows 21, 24, 26 and 27 a third
  // or null. Row 26 lies in the inactive table 9.
  Banco().Executar(R"SQL(
INSERT INTO preco_especial (codcli, codpro, preco, prazo, tipo, transacao, tabela, id, prt_ds_dias_permitidos,
                            fl_bc_preco_venda) VALUES
  ('00002', 'DIESEL', 1, '005', 'V', 0, NULL, 21, '1234567', 'S'),
  ('00002', 'DIESEL', 2, '005', 'V', 2, 0, 22, NULL, NULL),
  ('00002', 'DIESEL', 3, '005', 'V', 1, NULL, 23, NULL, NULL),
  ('00002', 'DIESEL', 4, NULL, 'V', 0, NULL, 24, NULL, NULL),
  ('00002', 'DIESEL', 5, '', 'V', 2, NULL, 25, NULL, NULL),
  ('00002', 'DIESEL', 6, '005', 'V', 0, 9, 26, NULL, NULL),
  ('00002', 'DIESEL', 7, '005', 'V', NULL, 8, 27, NULL, NULL),
  ('00004', 'DIESEL', 8, '005', 'V', 0, NULL, 28, NULL, NULL);
)SQL");
  struct Caso {
    std::string cartao, prazo;
    Textos precos;
  };
  // Row 6 stands in an inactive price table and never counts.
  const std::vector<Caso> casos = {
      {"D", "005", {"2", "1", "7"}},  // debit's own price first, then the general ones
      {"d", "005", {"2", "1", "7"}},
      {"C", "005", {"3", "1", "7"}},
      {"P", "005", {"1", "7"}},
      {"X", "005", {"2", "3", "1", "7"}},  // not a card type: no filter
      {"", "005", {"2", "3", "1", "7"}},
      {"T", "005", {"2", "3", "1", "7"}},
      {"D", "", {"5", "4"}},    // no term: the rows without one
      {"D", "010", {"4"}},      // nothing for the term: the general row without a term
      {"C", "", {"4"}},
  };
  // Traces: "D" on 005 puts row 22 (price 2) before the general rows 21 and 27. Matching is
  // case-insensitive ("d"). An empty term keeps only rows without a term, 25 then 24. A term with
  // no rows, such as 010, falls back to row 24.
  TPrecoEspecialDao dao(Banco());
  for (const Caso& c : casos) {
    // Returns an owning pointer to an in-memory table, read through Coluna.
    auto ds = dao.ConsultarPrecoClientePrazo("00002", "DIESEL", c.cartao, c.prazo);
    EXPECT_EQ(Coluna(*ds, "preco"), c.precos) << "'" << c.cartao << "' '" << c.prazo << "'";
  }
  // With C on 005, row 2 is row 21, which carries the days and the sale-price flag that were set
  // on it.
  auto primeiro = dao.ConsultarPrecoClientePrazo("00002", "DIESEL", "C", "005");
  primeiro->SetRecNo(2);
  EXPECT_EQ(primeiro->FieldByName("tipo").AsString(), "V");
  EXPECT_EQ(primeiro->FieldByName("prt_ds_dias_permitidos").AsString(), "1234567");
  EXPECT_EQ(primeiro->FieldByName("fl_bc_preco_venda").AsString(), "S");
  // A customer with no special prices gets an empty table.
  EXPECT_TRUE(dao.ConsultarPrecoClientePrazo("00001", "DIESEL", "D", "005")->IsEmpty());
}

TEST_F(PrecoEspecialTest, PrecosConfigurados) {
  // Code '00000' with group 0 or null stands for every customer. Group 7 matches 00002's
  // codgrucli.
  Banco().Executar(R"SQL(
INSERT INTO descontos (codpra, codcli, ppe_cd_cliente_grupo) VALUES
  ('010', '00006', 0), ('011', '00000', 0), ('012', '00000', 7), ('013', '00000', NULL);
)SQL");
  struct Caso {
    std::string cliente, prazo;
    bool configurado, noPrazo;
  };
  // 00006 is configured on 010 and 012, terms that carry discount rows, but not on 999, which has
  // none. 00003 is configured everywhere because cli_bl_nfe_preco_custo is set.
  const std::vector<Caso> casos = {
      {"00002", "005", true, true},    // a special price on the term
      {"00002", "001", true, false},   // special prices, none on that term
      {"00006", "999", false, false},
      {"00006", "010", true, true},    // the customer's own discount
      {"00005", "010", true, false},   // a discount of another customer
      {"00005", "011", true, true},    // the discount of every customer
      {"00005", "013", true, true},
      {"00002", "012", true, true},    // the discount of the customer's group
      {"00006", "012", true, false},
      {"00003", "999", true, true},    // NF-e at cost price
  };
  // TemPrecoConfiguradoNoPrazo is the narrower check: the discount or special price must apply to
  // this customer on this term.
  TPrecoEspecialDao dao(Banco());
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.TemPrecoConfigurado(c.cliente, c.prazo), c.configurado) << c.cliente << " " << c.prazo;
    EXPECT_EQ(dao.TemPrecoConfiguradoNoPrazo(c.cliente, c.prazo), c.noPrazo) << c.cliente << " " << c.prazo;
  }
}

TEST_F(PrecoEspecialTest, ListasDePrecos) {
  TPrecoEspecialDao dao(Banco());
  // Rows are ordered by term, and a missing term reads as "0". idq comes from the produtos row and
  // is empty for XINATIVO, which has none.
  const TResultado r = dao.Consultar("00007");
  // PRE left out; "0" for the row without a term; by term.
  EXPECT_EQ(ColunaResultado(r, "prazo"), (Textos{"0", "001", "001", "004"}));
  // The PRE row (ETA on 006) is absent, while both 001 rows are present, the one in the inactive
  // table included.
  EXPECT_EQ(ColunaResultado(r, "codpro"), (Textos{"OLEO", "GAS", "XINATIVO", "GAS"}));
  EXPECT_EQ(ColunaResultado(r, "idq"), (Textos{"11", "10", "", "10"}));
  EXPECT_EQ(ColunaResultado(r, "tipo"), (Textos{"R", "V", "V", "V"}));
  EXPECT_EQ(dao.Consultar("99999").Linhas(), 0);

  // Distinct product codes in alphabetical order, with ETA on PRE included.
  auto codigos = dao.ConsultarPrecosCliente("00007");
  EXPECT_EQ(Coluna(*codigos, "codpro"), (Textos{"ETA", "GAS", "OLEO"}));  // XINATIVO's table is inactive
  EXPECT_TRUE(dao.ConsultarPrecosCliente("99999")->IsEmpty());

  // Table 8 prices GAS and ETA and is linked to term 004 only. It also gets one courtesy GAS
  // price.
  Banco().Executar(R"SQL(
INSERT INTO tabela_preco_produto (ptp_cd_produto_tabela, ptp_ds_produto, ptp_vl_preco, ptp_fl_tipo) VALUES
  (8, 'GAS', 5.5, 'V'), (8, 'ETA', 3.3, 'P');
INSERT INTO tabela_preco_prazo (tpp_cd_produto_tabela, tpp_ds_prazo) VALUES (8, '004');
INSERT INTO preco_especial_cortesia (tabela, codpro, preco, tipo, prt_ds_dias_permitidos, fl_bc_preco_venda)
VALUES (8, 'GAS', 4.99, 'V', '17', 'S');
)SQL");
  // The price comes from tabela_preco_produto and the days from tabela_preco. AsString writes
  // decimals with a comma, as in "5,5".
  auto fidelidade = dao.ConsultarPrecoTabelaFidelidade("GAS", 8, "004");
  EXPECT_EQ(Coluna(*fidelidade, "preco"), (Textos{"5,5"}));
  EXPECT_EQ(Coluna(*fidelidade, "tipo"), (Textos{"V"}));
  // The sale-price flag reads "V" here.
  EXPECT_EQ(Coluna(*fidelidade, "fl_bc_preco_venda"), (Textos{"V"}));
  EXPECT_EQ(Coluna(*fidelidade, "prt_ds_dias_permitidos"), (Textos{"1234567"}));
  // A term not linked to the table, or the inactive table 9, gives an empty result.
  EXPECT_TRUE(dao.ConsultarPrecoTabelaFidelidade("GAS", 8, "005")->IsEmpty());
  EXPECT_TRUE(dao.ConsultarPrecoTabelaFidelidade("GAS", 9, "004")->IsEmpty());
  // Courtesy prices keep their own row's days and flag.
  auto cortesia = dao.ConsultarPrecoTabelaPrecoCortesia("GAS", 8);
  EXPECT_EQ(Coluna(*cortesia, "preco"), (Textos{"4,99"}));
  EXPECT_EQ(Coluna(*cortesia, "prt_ds_dias_permitidos"), (Textos{"17"}));
  EXPECT_EQ(Coluna(*cortesia, "fl_bc_preco_venda"), (Textos{"S"}));
  EXPECT_TRUE(dao.ConsultarPrecoTabelaPrecoCortesia("ETA", 8)->IsEmpty());
}

TEST_F(PrecoEspecialTest, PrecosAplicadosNaVenda) {
  // Sale 2 only checks that rows of another sale never count.
  Banco().Executar(R"SQL(
INSERT INTO venda_item_precos (vip_cd_venda, vip_cd_controle, vip_cd_controle_vep, vip_cd_controle_vei,
                               vip_bl_confirmado, vip_vl_desconto_item, vip_vl_preco_aplicado,
                               vip_vl_quantidade_falta, vip_vl_quantidade_paga) VALUES
  (1, 5, 1, 10, false, 0.5, 5.0, 1, 2),
  (1, 5, 1, 11, false, 0.25, 4.0, 3, 4),
  (1, 4, 2, 10, true, 1.0, 6.0, 5, 6),
  (1, 3, 2, 12, false, 2.0, 7.0, 7, 8),
  (2, 5, 1, 10, true, 9.0, 9.0, 9, 9);
)SQL");
  TPrecoEspecialDao dao(Banco());
  struct Caso {
    bool porPrazo, todos;
    Textos grupos, descontos, maiores, menores;
  };
  const std::vector<Caso> casos = {
      {false, false, {"10", "11"}, {"0,5", "0,25"}, {"5", "4"}, {"5", "4"}},
      {true, false, {"1"}, {"0,75"}, {"5"}, {"4"}},
      {false, true, {"10", "11"}, {"1,5", "0,25"}, {"6", "4"}, {"5", "4"}},
      {true, true, {"1", "2"}, {"0,75", "1"}, {"5", "6"}, {"4", "6"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.porPrazo) + std::to_string(c.todos));
    // porPrazo groups by vip_cd_controle_vep, and otherwise by vip_cd_controle_vei.
    auto ds = dao.ConsultarPrecoEspecialVendaItemPreco(1, 5, c.porPrazo, c.todos);
    EXPECT_EQ(Coluna(*ds, c.porPrazo ? "vip_cd_controle_vep" : "vip_cd_controle_vei"), c.grupos);
    EXPECT_EQ(Coluna(*ds, "vip_vl_desconto_item"), c.descontos);
    EXPECT_EQ(Coluna(*ds, "maior_preco_aplicado"), c.maiores);
    EXPECT_EQ(Coluna(*ds, "menor_preco_aplicado"), c.menores);
  }
  // A sale with no rows gives an empty table.
  EXPECT_TRUE(dao.ConsultarPrecoEspecialVendaItemPreco(3, 5, false, true)->IsEmpty());

  // Quantities are summed per vei group over the whole sale: group 10 takes 1 + 5 = 6 missing and
  // 2 + 6 = 8 paid.
  auto quantidades = dao.ConsultarPrecoEspecialVendaItemQuantidade(1, false);
  EXPECT_EQ(Coluna(*quantidades, "vip_cd_controle_vei"), (Textos{"10", "11", "12"}));
  EXPECT_EQ(Coluna(*quantidades, "vip_vl_quantidade_falta"), (Textos{"6", "3", "7"}));
  EXPECT_EQ(Coluna(*quantidades, "vip_vl_quantidade_paga"), (Textos{"8", "4", "8"}));
  // Confirmed only: group 10's single confirmed row, with 5 missing.
  auto confirmadas = dao.ConsultarPrecoEspecialVendaItemQuantidade(1, true);
  EXPECT_EQ(Coluna(*confirmadas, "vip_cd_controle_vei"), (Textos{"10"}));
  EXPECT_EQ(Coluna(*confirmadas, "vip_vl_quantidade_falta"), (Textos{"5"}));
  EXPECT_TRUE(dao.ConsultarPrecoEspecialVendaItemQuantidade(3, false)->IsEmpty());
}

// ---- The special-price table ----------------------------------------------------------------

TEST_F(PrecoEspecialTest, NomeDaTabelaSemCopia) {
  // A copy in another schema (another station's database) is not this one's.
  teste::EsquemaDeTeste outro;
  // A table with the copy's name, created in a separate schema through its own connection.
  outro.Conectar()->Executar("CREATE TABLE tabela_preco_especial ( codcli varchar )");
  // The call below returns the plain table's name, so the probe only looks in this connection's
  // schema.
  TPrecoEspecialDao dao(Banco());
  EXPECT_EQ(dao.getNomeTabelaPrecoEspecial(), "PRECO_ESPECIAL");
  // Decided once: a copy made later is not looked for again.
  Banco().Executar("CREATE TABLE tabela_preco_especial ( LIKE preco_especial )");
  // The first answer is remembered, so the copy created just above is not noticed.
  EXPECT_EQ(dao.getNomeTabelaPrecoEspecial(), "PRECO_ESPECIAL");
  // The copy is never filled because it is never chosen.
  EXPECT_EQ(Banco().Executar("SELECT count(*) FROM tabela_preco_especial").Texto(0, 0), "0");
}

TEST_F(PrecoEspecialTest, NomeDaTabelaComCopiaRefeitaUmaVez) {
  // Unquoted names fold to lower case, so this is the table later queried as
  // tabela_preco_especial. It starts with one row not present in preco_especial.
  Banco().Executar(
      "CREATE TABLE TABELA_PRECO_ESPECIAL ( LIKE preco_especial );"
      "INSERT INTO tabela_preco_especial (codcli, codpro, preco) VALUES ('00009', 'VELHO', 1);");
  const std::string contar = "SELECT count(*) FROM tabela_preco_especial";
  // Row count of the source table, used below to check the rebuilt copy.
  const std::string total = std::string(Banco().Executar("SELECT count(*) FROM preco_especial").Texto(0, 0));
  TPrecoEspecialDao dao(Banco());

  // The caller's transaction and its rollback do not touch the rebuild.
  Banco().Begin();
  // The first call inside the caller's transaction finds the copy and rebuilds it.
  EXPECT_EQ(dao.getNomeTabelaPrecoEspecial(), "TABELA_PRECO_ESPECIAL");
  // The rebuilt rows survive the rollback, so the rebuild is committed separately from the
  // caller's transaction.
  Banco().Rollback();
  EXPECT_EQ(Banco().Executar(contar).Texto(0, 0), total);
  // The stray row is gone, so the rebuild clears the copy before filling it.
  EXPECT_EQ(Banco().Executar("SELECT count(*) FROM tabela_preco_especial WHERE codpro = 'VELHO'").Texto(0, 0), "0");
  // Each copied row matches a source row column by column. IS NOT DISTINCT FROM also matches rows
  // whose term is null.
  EXPECT_EQ(Banco().Executar("SELECT count(*) FROM tabela_preco_especial t JOIN preco_especial p "
                             " ON p.id = t.id AND p.codcli = t.codcli AND p.codpro = t.codpro AND p.preco = t.preco "
                             " AND p.tipo = t.tipo AND p.prazo IS NOT DISTINCT FROM t.prazo")
                .Texto(0, 0),
            total);

  // Once per process: later calls neither rebuild nor probe again.
  Banco().Executar("INSERT INTO preco_especial (codcli, codpro, preco, prazo, tipo) VALUES ('00007', 'NOVO', 1, NULL, 'V')");
  // The row just added to the source does not reach the copy, because the name is remembered and
  // no rebuild runs.
  EXPECT_EQ(dao.getNomeTabelaPrecoEspecial(), "TABELA_PRECO_ESPECIAL");
  EXPECT_EQ(Banco().Executar(contar).Texto(0, 0), total);
  // The customer's codes come from the copy.
  EXPECT_EQ(Coluna(*dao.ConsultarPrecosCliente("00007"), "codpro"), (Textos{"ETA", "GAS", "OLEO"}));

  // Dropping the remembered name makes the next call probe and rebuild again, which brings in
  // NOVO.
  EsquecerNomeTabelaPrecoEspecial();
  EXPECT_EQ(dao.getNomeTabelaPrecoEspecial(), "TABELA_PRECO_ESPECIAL");
  EXPECT_EQ(Coluna(*dao.ConsultarPrecosCliente("00007"), "codpro"), (Textos{"ETA", "GAS", "NOVO", "OLEO"}));
}

// Six threads resolve the name at the same time. The copy must end up holding exactly the source's
// rows, with no duplicates from repeated rebuilds.
TEST_F(PrecoEspecialTest, NomeDaTabelaEmChamadasSimultaneas) {
  Banco().Executar("CREATE TABLE tabela_preco_especial ( LIKE preco_especial )");
  const std::string total = std::string(Banco().Executar("SELECT count(*) FROM preco_especial").Texto(0, 0));
  constexpr int kThreads = 6;
  // Each thread gets its own connection, because a DAO works on the one connection it is given.
  std::vector<std::unique_ptr<TConexao>> conexoes;
  for (int i = 0; i < kThreads; ++i) conexoes.push_back(NovaConexao());
  std::vector<std::string> nomes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value, and each thread writes only its own slot of nomes.
    threads.emplace_back([&, i] {
      TPrecoEspecialDao dao(*conexoes[static_cast<std::size_t>(i)]);
      nomes[static_cast<std::size_t>(i)] = dao.getNomeTabelaPrecoEspecial();
    });
  }
  // All threads are joined before their results are read.
  for (std::thread& t : threads) t.join();
  for (const std::string& n : nomes) EXPECT_EQ(n, "TABELA_PRECO_ESPECIAL");
  // Exactly one copy of the source rows, however many threads asked.
  EXPECT_EQ(Banco().Executar("SELECT count(*) FROM tabela_preco_especial").Texto(0, 0), total);
  // The extra connections are closed before the fixture tears the database down.
  conexoes.clear();
}

TEST_F(PrecoEspecialTest, NomeDaTabelaTentaDeNovoAposFalha) {
  // A copy that cannot take the rows: the failure reaches the caller and nothing is remembered.
  Banco().Executar("CREATE TABLE tabela_preco_especial ( codcli varchar )");
  TPrecoEspecialDao dao(Banco());
  // The one-column copy cannot take the source rows, so the database error reaches the caller.
  EXPECT_THROW(dao.getNomeTabelaPrecoEspecial(), ErroBanco);
  // The copy is rebuilt with the source's layout. Because the failure was not remembered, the next
  // call probes and fills it.
  Banco().Executar("DROP TABLE tabela_preco_especial; CREATE TABLE tabela_preco_especial ( LIKE preco_especial )");
  EXPECT_EQ(dao.getNomeTabelaPrecoEspecial(), "TABELA_PRECO_ESPECIAL");
  EXPECT_NE(Banco().Executar("SELECT count(*) FROM tabela_preco_especial").Texto(0, 0), "0");
}

}  // namespace
}  // namespace vorzo
