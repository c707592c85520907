/*
 * Tests sales both in memory and through TVendaDao against a database. The in-memory tests cover
 * the tables list, the customer used for prices, the computed surcharge and discount totals, and
 * the operator log. A mapping test checks the entity description of TVenda. The database tests use
 * fixtures derived from teste::TesteVendas, whose Venda helper inserts a pedido row and whose Sql
 * and Campo helpers run statements and read a single value. They cover write/read round trips, km
 * lookups, promissory notes, coupon numbers, integration flags and lookups by other keys.
 * FilaParceiroTest builds two sales per case and expects each partner queue to return only the one
 * named DENTRO.
 */
#include "sales/Venda.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BancoVendas.hpp"
#include "framework/DataSetMemoria.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "sales/VendaMobile.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using teste::Data;
using teste::MinutosAtras;

// setMesa(5) appends to the JSON array held in ven_js_mesas. Blank or all-space text counts as an
// empty list, so "" becomes "[5]" and "[3]" becomes "[3,5]". Text that is not a JSON array, such
// as an object, a bare number or free words, makes it throw Erro.
TEST(VendaMemoria, MesasGuardadasComoListaJson) {
  struct Caso {
    const char* antes;
    const char* depois;  // nullptr: refused, text unchanged
  } casos[] = {
      {"", "[5]"},
      {"  ", "[5]"},
      {"[3]", "[3,5]"},
      {"{\"mesa\":3}", nullptr},
      {"3", nullptr},
      {"mesa 3", nullptr},
  };
  // Each case gets a fresh TVenda, so a table added by one case never carries over into the next.
  for (const Caso& c : casos) {
    TVenda v;
    v.ven_js_mesas = c.antes;
    if (c.depois) {
      v.setMesa(5);
      EXPECT_EQ(v.ven_js_mesas, c.depois) << c.antes;
    } else {
      EXPECT_THROW(v.setMesa(5), Erro) << c.antes;
      // Checking the text after the throw proves the refusal happens before anything is written.
      EXPECT_EQ(v.ven_js_mesas, c.antes);
    }
  }
}

// getClientePreco falls back on cli_ds_referencia when ven_ds_cliente_preco is blank, and
// whitespace alone counts as blank. Otherwise it returns its own value.
TEST(VendaMemoria, ClienteDosPrecosEValoresCalculados) {
  TVenda v;
  v.cli_ds_referencia = "00007";
  v.ven_ds_cliente_preco = "   ";
  EXPECT_EQ(v.getClientePreco(), "00007");
  v.ven_ds_cliente_preco = "00002";
  EXPECT_EQ(v.getClientePreco(), "00002");

  // The expected values pin the arithmetic. AcrescimoFinal 3.5 matches the typed 3 plus the system
  // 0.5. DescontoFinal 1 matches the typed discount alone. TotalLiquido 101 is TotalPrecoVenda 100
  // plus the applied value of 1.
  v.AcrescimoDigitado = 3;
  v.AcrescimoSistema = 0.5;
  v.DescontoDigitado = 1;
  v.ven_vl_desconto_fidelidade = 0.25;
  v.ValorDescontoTEF = 0.75;
  v.TotalPrecoVenda = 100;
  EXPECT_DOUBLE_EQ(v.AcrescimoFinal(), 3.5);
  EXPECT_DOUBLE_EQ(v.DescontoFinal(), 1);
  EXPECT_DOUBLE_EQ(v.AcrescimoDescontoAplicado(), 1);
  EXPECT_DOUBLE_EQ(v.TotalLiquido(), 101);
}

TEST(VendaMemoria, OperadorRegistradoNoLog) {
  teste::RaizTemporaria raiz;
  // The log is reset before and after, so only this test's lines are searched and later tests
  // start from a clean log.
  RedefinirEstadoLog();
  TVenda v;
  v.setOperadorVendaAtual("0042");
  EXPECT_EQ(v.OperadorVendaAtual, "0042");
  const TVenda doPacote = TVenda::create(R"({"OperadorVendaAtual":"0077"})");
  EXPECT_EQ(doPacote.OperadorVendaAtual, "0077");
  const std::string log = teste::LerLog();
  EXPECT_NE(log.find("setOperador Venda0042"), std::string::npos) << log;
  EXPECT_NE(log.find("setOperador Venda0077"), std::string::npos) << log;
  RedefinirEstadoLog();
}

// The property ven_cd_id_venda_charrua is stored in column vmp_ds_id_transacao_cancelada, while
// the property of that name has no column. A lookup by column therefore returns the charrua
// property. The count of 116 and the first and last names fix the order and size of the mapping.
TEST(VendaMapeamento, ParDoCharruaEChave) {
  const TDescricaoEntidade& d = DescricaoDe<TVenda>();
  EXPECT_EQ(d.tabela, "pedido");
  EXPECT_EQ(d.chaves, std::vector<std::string>{"codi"});
  EXPECT_TRUE(d.geradaQry.empty());
  ASSERT_NE(d.PorNome("ven_cd_id_venda_charrua"), nullptr);
  EXPECT_EQ(d.PorNome("ven_cd_id_venda_charrua")->campo, "vmp_ds_id_transacao_cancelada");
  EXPECT_FALSE(d.PorNome("vmp_ds_id_transacao_cancelada")->Mapeada());
  EXPECT_EQ(d.PorCampo("vmp_ds_id_transacao_cancelada")->nome, "ven_cd_id_venda_charrua");
  EXPECT_TRUE(d.PorNome("ven_cd_nota_saida")->foreingKey);
  int mapeadas = 0;
  for (const TPropriedade& p : d.propriedades) mapeadas += p.Mapeada() ? 1 : 0;
  EXPECT_EQ(mapeadas, 116);
  EXPECT_EQ(d.propriedades.front().nome, "ven_ds_referencia");
  EXPECT_EQ(d.propriedades.back().nome, "ven_cd_venda");
}

class VendaBancoTest : public teste::TesteVendas {};

// Fills every mapped property with a value of its kind that differs from its neighbours'.
void PreencherMapeadas(TGenericEntity& e) {
  // i counts every property, mapped or not, so each value depends on the property's position and
  // neighbours differ. For example, the 4th property gets 12 if Integer, 4.125 if real, "t4" if
  // String, and true if Boolean.
  int i = 0;
  for (const TPropriedade& p : e.Descricao().propriedades) {
    ++i;
    if (!p.Mapeada()) continue;
    switch (p.tipo) {
      case TipoDeclarado::Integer:
        e.GravarValor(p, Valor(int32_t{i * 3}));
        break;
      case TipoDeclarado::Real:
      case TipoDeclarado::Double:
      case TipoDeclarado::Extended:
        e.GravarValor(p, Valor(i + 0.125));
        break;
      case TipoDeclarado::String:
        e.GravarValor(p, Valor("t" + std::to_string(i)));
        break;
      case TipoDeclarado::Boolean:
        e.GravarValor(p, Valor(i % 2 == 0));
        break;
      case TipoDeclarado::TDate:
        e.GravarValor(p, Valor(Data(2024, 3, 13)));
        break;
      case TipoDeclarado::TTime:
        // TTime values carry the day 1899-12-30 with only a time of day.
        e.GravarValor(p, Valor(Data(1899, 12, 30, 14, 7, 9)));
        break;
      case TipoDeclarado::TDateTime:
        e.GravarValor(p, Valor(Data(2024, 3, 5, 14, 7, 9)));
        break;
      default:
        // A declared kind without a case fails the test, naming the property. FAIL also returns
        // from this helper at once.
        FAIL() << p.nome;
    }
  }
}

// Only mapped properties are compared, because unmapped ones are not persisted and are expected to
// read back different.
void EsperarIguais(const TGenericEntity& a, const TGenericEntity& b) {
  for (const TPropriedade& p : a.Descricao().propriedades) {
    if (p.Mapeada()) {
      EXPECT_TRUE(a.LerValor(p) == b.LerValor(p)) << p.nome;
    }
  }
}

TEST_F(VendaBancoTest, VendaGravadaVoltaIgual) {
  TVenda v;
  PreencherMapeadas(v);
  // These assignments overwrite the generated fill with edge values: the key, empty text, a zero
  // foreign key, a zero time and date, and a non-mapped property that must not reach the table.
  v.ven_ds_referencia = "000123";
  v.ven_tx_observacao = "";                            // empty text
  v.ven_cd_nota_saida = 0;                             // foreign key 0: null
  v.ven_tm_venda.dias = 0;                             // midnight
  v.ven_dt_troca_oleo.dias = 0;                        // no date
  v.ven_ts_cancelamento.dias = Data(2024, 3, 13, 23, 59, 58);
  v.ven_dt_movimento.dias = Data(2024, 3, 5);
  v.ven_bl_funcao_mirtelopdv = true;
  v.ven_bl_sinapseapis = false;
  v.ven_cd_id_venda_charrua = "CHARRUA-1";
  v.vmp_ds_id_transacao_cancelada = "NAO-GRAVADA";
  v.ven_vl_pontos_premmia = 12345.678;
  TVendaDao dao(Banco());
  ASSERT_TRUE(dao.incluir(v));

  // Reading by key must reproduce every mapped value written by incluir.
  const TVenda lida = dao.Read("000123");
  EsperarIguais(v, lida);
  EXPECT_EQ(lida.ven_cd_id_venda_charrua, "CHARRUA-1");
  EXPECT_EQ(lida.vmp_ds_id_transacao_cancelada, "");
  EXPECT_EQ(Campo("SELECT vmp_ds_id_transacao_cancelada FROM pedido"), "CHARRUA-1");
  // A foreign key of 0 is stored as SQL NULL, not as 0.
  EXPECT_EQ(Campo("SELECT coalesce(ven_cd_nota_saida::text, 'nulo') FROM pedido"), "nulo");
  // This pins the exact text of the stored timestamp and of dtem, checking that time and date
  // survive without a zone shift.
  EXPECT_EQ(Campo("SELECT to_char(ven_ts_venda, 'YYYY-MM-DD HH24:MI:SS') || ' ' || to_char(dtem, 'YYYY-MM-DD') FROM "
                  "pedido"),
            "2024-03-05 14:07:09 2024-03-05");
  // Reading a missing key yields an entity with an empty reference instead of throwing.
  EXPECT_TRUE(dao.Read("999").ven_ds_referencia.empty());
}

// pee_ds_razaosocial is not persisted: it is set in memory but reads back empty.
TEST_F(VendaBancoTest, EnderecoGravadoVoltaIgual) {
  TVendaEndereco e;
  PreencherMapeadas(e);
  e.pee_ds_pedido = "000123";
  e.pee_ds_complemento = "";
  e.pee_ds_razaosocial = "so em memoria";
  TVendaEnderecoDao dao(Banco());
  ASSERT_TRUE(dao.incluir(e));
  const TVendaEndereco lido = dao.Read("000123");
  EsperarIguais(e, lido);
  EXPECT_EQ(lido.pee_ds_razaosocial, "");
}

// Consecutive calls must give consecutive numbers. They are compared as integers so zero padding
// does not matter.
TEST_F(VendaBancoTest, CodigoDaProximaVenda) {
  TVendaDao dao(Banco());
  const std::string a = dao.getProximoReferencia();
  const std::string b = dao.getProximoReferencia();
  EXPECT_EQ(std::stoll(b), std::stoll(a) + 1);
}

TEST_F(VendaBancoTest, KmAnteriorDaPlaca) {
  auto venda = [&](const std::string& codi, const std::string& placa, const char* km, double ts,
                   const std::string& situ) {
    Venda(codi, ts, "65", situ);
    Sql("UPDATE pedido SET placa = '" + placa + "', km = " + km + " WHERE codi = '" + codi + "'");
  };
  venda("S1", "ABC1234", "100", Data(2024, 3, 1, 10), "");
  venda("S2", "ABC1234", "200", Data(2024, 3, 5, 10), "");
  venda("S3", "ABC1234", "300", Data(2024, 3, 13, 10), "X");
  venda("S4", "NUL0000", "NULL", Data(2024, 3, 10), "");
  venda("S5", "XYZ9999", "50", Data(2024, 3, 20), "");
  // An old row without a time is no sale's newest.
  venda("S6", "ABC1234", "999", Data(2024, 2, 1), "");
  // S6 is the oldest ABC1234 sale with the highest km. Clearing its time checks that a row without
  // a time is never picked.
  Sql("UPDATE pedido SET ven_ts_venda = NULL WHERE codi = 'S6'");
  TVendaDao dao(Banco());
  struct Caso {
    const char* placa;
    const char* referencia;
    int32_t veiculo;  // GetKmAnteriorVeiculo
    int32_t sempre;   // GetKmAnterior
  } casos[] = {
      {"", "", 0, 0},
      {"   ", "S2", 0, 0},
      {"ABC1234", "", 200, 0},  // the newer cancelled sale does not count
      {"ABC1234", "S3", 200, 200},
      {"ABC1234", "S2", 100, 100},
      {"ABC1234", "S1", 0, 0},
      {"ABC1234", "NAOHA", 0, 0},
      {"NUL0000", "", 0, 0},
  };
  // With an empty reference, GetKmAnteriorVeiculo returns the newest non-cancelled km (200 from
  // S2, skipping the cancelled S3), while GetKmAnterior returns 0. With a reference, both return
  // the km of the sale before it: S3 gives 200 and S2 gives 100. S1, an unknown reference, a blank
  // plate or a null km all give 0.
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.GetKmAnteriorVeiculo(c.placa, c.referencia), c.veiculo) << c.placa << "/" << c.referencia;
    EXPECT_EQ(dao.GetKmAnterior(c.placa, c.referencia), c.sempre) << c.placa << "/" << c.referencia;
  }
}

TEST_F(VendaBancoTest, PromissoriaDaVenda) {
  // 003 holds its kind as the letter older programs store.
  Sql("INSERT INTO prazos (codpra, nompra, tpprazo) VALUES ('002', 'NOTA', 'NOTAS '), ('001', 'DINHEIRO', "
      "'DINHEIRO'), ('003', 'NOTA ANTIGA', 'N')");
  struct Caso {
    const char* venda;
    const char* valor;
    const char* forma;
    const char* prazo;
    bool itens;
    bool esperado;
  } casos[] = {
      {"P1", "10", "NOTA", "002", true, true},
      {"P2", "0", "NOTA", "002", true, false},
      {"P3", "10", "TROCO", "002", true, false},
      {"P4", "10", "DINHEIRO", "001", true, false},
      {"P5", "10", "NOTA", "002", false, false},
      {"P6", "10", "NOTA ANTIGA", "003", true, true},
  };
  // Each case differs from P1 in one thing: zero value, the TROCO form, a cash term, no items, or
  // the legacy 'N' kind. temPromissoria must be true only for P1 and P6.
  for (const Caso& c : casos) {
    Venda(c.venda, MinutosAtras(5));
    Sql(std::string("INSERT INTO formaspagrecebida (pedido, valor, nomeforma, codpra) VALUES ('") + c.venda + "', " +
        c.valor + ", '" + c.forma + "', '" + c.prazo + "')");
    if (c.itens) Sql(std::string("INSERT INTO itemped (pedido, controle) VALUES ('") + c.venda + "', 1)");
  }
  TVendaDao dao(Banco());
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.temPromissoria(c.venda), c.esperado) << c.venda;
    // getDadosNotaPromissoria returns the sale only when it has a promissory note, and an empty
    // reference otherwise.
    EXPECT_EQ(dao.getDadosNotaPromissoria(c.venda).ven_ds_referencia, c.esperado ? c.venda : "") << c.venda;
  }
}

TEST_F(VendaBancoTest, NumeroDoCupomPorModelo) {
  TVendaDao dao(Banco());
  // With no coupon rows of model 65 yet, the next number is "2".
  EXPECT_EQ(dao.NumeroCupomPorModelo("65"), "2");
  for (const char* cupom : {"7", "12", "ABC", " 9 "}) {
    const std::string codi = std::string("C") + cupom;
    Venda(codi, MinutosAtras(5), "65");
    Sql("UPDATE pedido SET cupom = '" + std::string(cupom) + "' WHERE codi = '" + codi + "'");
  }
  Venda("OUTRO", MinutosAtras(5), "59");
  Sql("UPDATE pedido SET cupom = '900' WHERE codi = 'OUTRO'");
  // 13 is one more than the highest numeric coupon of model 65, which is 12. "ABC" does not break
  // the maximum, and the 900 of model 59 is not counted.
  EXPECT_EQ(dao.NumeroCupomPorModelo("65"), "13");
}

TEST_F(VendaBancoTest, SomenteColunasDeIntegracaoSaoAlteradas) {
  Venda("V1", MinutosAtras(5));
  TVendaDao dao(Banco());
  // The column name is accepted in upper case and still writes ven_bl_sinapseapis.
  dao.AlteraCampoEnviadoIntegracaoFidelidade("VEN_BL_SINAPSEAPIS", true, "V1");
  EXPECT_EQ(Campo("SELECT ven_bl_sinapseapis FROM pedido"), "t");
  for (const char* coluna : {"situ", "ven_bl_sinapseapis = true, situ", "ven_bl_sinapseapis\" = true; --", ""}) {
    // Any column other than the integration flags, or text carrying extra SQL, is refused with
    // Erro before anything runs.
    EXPECT_THROW(dao.AlteraCampoEnviadoIntegracaoFidelidade(coluna, false, "V1"), Erro) << coluna;
  }
  // The cast to text gives 'true', where Campo above read 't'. The flag is still true and situ
  // still null, so none of the refused calls wrote anything.
  EXPECT_EQ(Campo("SELECT ven_bl_sinapseapis::text || coalesce(situ, '-') FROM pedido"), "true-");
}

TEST_F(VendaBancoTest, AtualizacoesDosProgramasParceiros) {
  Venda("V1", MinutosAtras(5));
  Venda("V2", MinutosAtras(5));
  Sql("UPDATE pedido SET ven_ds_uuid = 'U-' || codi");
  TVendaDao dao(Banco());
  // Every update names V1 only, and V2 must stay at its defaults.
  dao.atualizaStatusIntegracaoAgrisal("V1");
  dao.atualizaStatusIntegracaoFarol("V1");
  dao.atualizaStatusIntegracaoClubPetro("U-V1", "G-1");
  dao.atualizaStatusIntegracaoCanceladaClubPetro("U-V1");
  dao.atualizaStatusIntegracaoClubPetroFidelidade("U-V1", "ok");
  TVenda v = dao.getVendaPorReferencia("V1");
  v.ven_fl_integracao_marka = "S";
  v.ven_fl_integracao_mercafacil = "E";
  v.ven_bl_sinapseapis = true;
  dao.atualizaStatusIntegracaoMarka(v);
  dao.atualizaStatusIntegracaoMercaFacil(v);
  dao.atualizaStatusIntegracaoSinapseapis(v);
  const char* sql =
      "SELECT concat_ws(',', ven_bl_integracao_agrisal, ven_bl_integracao_farol, ven_bl_integracao_clubpetro, "
      "ven_ds_global_id_club_petro, ven_bl_cancelada_clubpetro, ven_bl_integracao_fidelidade_clubpetro, "
      "ven_tx_integracao_fidelidade_clubpetro, ven_fl_integracao_marka, ven_fl_integracao_mercafacil, "
      "ven_bl_sinapseapis) FROM pedido WHERE codi = ";
  EXPECT_EQ(Campo(std::string(sql) + "'V1'"), "t,t,t,G-1,t,t,ok,S,E,t");
  // concat_ws skips NULLs, so V2 shows just its six false flags. The global id, the fidelity text
  // and both Marka/MercaFacil flags are null for it.
  EXPECT_EQ(Campo(std::string(sql) + "'V2'"), "f,f,f,f,f,f");
}

TEST_F(VendaBancoTest, LeiturasPorOutrasChaves) {
  Venda("V1", MinutosAtras(5));
  Venda("V2", MinutosAtras(5));
  // Only V2 gets the alternate keys, so each lookup must find V2 and never V1.
  Sql("UPDATE pedido SET ven_cd_nota_saida = 71, ven_cd_delivery_venda = 72, ven_cd_venda = 73 WHERE codi = 'V2'");
  Sql("INSERT INTO itemped (pedido, controle, cstsai) VALUES ('V2', 1, '060')");
  CriarTabelas(Banco(), {&DescricaoDe<TVendaMobile>()});
  Sql("INSERT INTO fechacaixa (dtmov, codpdv, turno, cai_cd_caixa) VALUES ('2024-03-05', '01', '1', 1)");
  Sql("INSERT INTO funcionarios (idq) VALUES (1)");
  Sql("INSERT INTO venda_mobile (vmo_cd_venda_mobile, vmo_cd_funcionario, vmo_vl_venda, vmo_dt_venda, vmo_cd_caixa, "
      "vmo_cd_venda_referencia) VALUES (9, 1, 10, DATE '2024-03-05', 1, 2)");
  // V2 is renamed to '2' so that the mobile sale's vmo_cd_venda_referencia 2 points at it. Its
  // item is moved too, because renaming codi does not carry over to itemped.
  Sql("UPDATE pedido SET codi = '2' WHERE codi = 'V2'");
  Sql("UPDATE itemped SET pedido = '2'");
  TVendaDao dao(Banco());
  EXPECT_EQ(dao.readNotaSaida(71).ven_ds_referencia, "2");
  EXPECT_EQ(dao.readPedidoDelivery(72).ven_ds_referencia, "2");
  EXPECT_EQ(dao.readVenCdVenda(73).ven_ds_referencia, "2");
  // A code with no sale gives an empty reference.
  EXPECT_EQ(dao.readVenCdVenda(74).ven_ds_referencia, "");
  EXPECT_TRUE(dao.temItemComCST("2", "060"));
  EXPECT_FALSE(dao.temItemComCST("2", "000"));
  EXPECT_FALSE(dao.temItemComCST("V1", "060"));
  // The identifier is given for mobile sale 9 and lands on sale '2', which that mobile sale
  // references. V1 stays null.
  dao.setCpfCnpjVendaFidelidade("12345678909", "9");
  EXPECT_EQ(Campo("SELECT string_agg(codi || '=' || coalesce(ven_ds_identificacao_fidelidade, '-'), ' ' ORDER BY "
                  "codi) FROM pedido"),
            "2=12345678909 V1=-");
}

// The partner queues: each case marks one sale that the queue must give and one that it must
// leave out; every other column is as a plain finished sale of POS "01" has it.
struct CasoFila {
  const char* nome;
  std::function<void(teste::TesteVendas&)> dentro;  // changes sale "DENTRO"
  std::function<void(teste::TesteVendas&)> fora;    // changes sale "FORA"
  // Returns the sale codes the queue yields, in its order.
  std::function<std::vector<std::string>(TVendaDao&)> consulta;
};

// Collects the references of the sales in the order returned.
std::vector<std::string> Codigos(const std::vector<TVenda>& vendas) {
  std::vector<std::string> c;
  for (const TVenda& v : vendas) c.push_back(v.ven_ds_referencia);
  return c;
}

// Reads one named column as text, row by row.
std::vector<std::string> Coluna(const TResultado& r, const char* nome) {
  std::vector<std::string> c;
  const int i = r.Coluna(nome);
  for (int l = 0; l < r.Linhas(); ++l) c.emplace_back(r.Texto(l, i));
  return c;
}

// Captures by value, so the returned function stays usable after the arguments are gone. The SQL
// is built by plain concatenation.
std::function<void(teste::TesteVendas&)> Ajuste(std::string conjunto, std::string codi) {
  return [conjunto, codi](teste::TesteVendas& t) {
    t.Sql("UPDATE pedido SET " + conjunto + " WHERE codi = '" + codi + "'");
  };
}

class FilaParceiroTest : public teste::TesteVendas {};

// A sale's age in the queues is counted by the process's clock, which wrote the sale's time,
// whatever zone the database session is in: east or west of it, the sale of an hour ago is due
// and the one of ten minutes ago is not.
TEST_F(FilaParceiroTest, IdadeDaVendaPeloRelogioDoProcesso) {
  // The session is pinned to UTC while the process zone changes, so only the process clock moves
  // between iterations.
  Sql("SET TimeZone = 'UTC'");
  for (const char* zona : {"Asia/Tokyo", "America/Sao_Paulo"}) {
    SCOPED_TRACE(zona);
    teste::FusoHorario fuso(zona);
    // Rows are cleared so each zone starts with just these two sales.
    Sql("DELETE FROM pedido");
    Venda("VELHA", MinutosAtras(60), "59");
    Venda("NOVA", MinutosAtras(10), "59");
    Sql("UPDATE pedido SET ven_ds_identificacao_fidelidade = '123'");
    TVendaDao dao(Banco());
    // VELHA (60 minutes) is due and NOVA (10 minutes) is not, in both zones. The Premmia and SAT
    // queues must agree.
    EXPECT_EQ(Codigos(dao.getVendaPendentePremmia()), std::vector<std::string>{"VELHA"});
    EXPECT_EQ(dao.getConsultarVendaPendenteSat(), "VELHA");
  }
}

TEST_F(FilaParceiroTest, CadaFilaDaSoASuaVenda) {
  const std::string d = "DENTRO", f = "FORA";
  const std::vector<CasoFila> casos = {
      {"AutorizadaCibus", Ajuste("ven_bl_acumulo_cashback_cibus = true", d),
       Ajuste("ven_bl_acumulo_cashback_cibus = true, situ = 'X'", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteAutorizadaCibus()); }},
      {"AutorizadaMarka", Ajuste("ven_fl_integracao_marka = 'N'", d),
       Ajuste("ven_fl_integracao_marka = 'N', pdv = '02'", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteAutorizadaMarka("01")); }},
      {"AutorizadaMercaFacil", Ajuste("ven_fl_integracao_mercafacil = 'E'", d),
       Ajuste("ven_fl_integracao_mercafacil = 'E', ven_fl_pedido_finalizado = 'N'", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteAutorizadaMercaFacil("01")); }},
      {"AutorizadaNoveNove", Ajuste("ven_fl_integracao_novenove = 'N'", d),
       [](teste::TesteVendas& t) {
         // FORA differs only in its NFC-e no longer being authorised.
         Ajuste("ven_fl_integracao_novenove = 'N'", "FORA")(t);
         t.Sql("UPDATE nfce SET nfc_fl_status = 'N' WHERE nfc_cd_pedido = 'FORA'");
       },
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteAutorizadaNoveNove("01")); }},
      {"CanceladaNoveNove", Ajuste("ven_fl_integracao_novenove = 'S', situ = 'X'", d),
       Ajuste("ven_fl_integracao_novenove = 'S'", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteCanceladaNoveNove("01")); }},
      {"AutorizadaPontoCash", Ajuste("ven_cd_id_pontocash = 5, ven_ds_modelo = '55'", d),
       Ajuste("ven_cd_id_pontocash = 5, ven_ds_modelo = '55', ven_bl_enviado_pontocash = true", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteAutorizadaPontoCash("01")); }},
      {"AutorizadaSinapseapis",
       [](teste::TesteVendas& t) {
         // DENTRO's NFC-e is unauthorised but it has an authorised SAT, so an authorised SAT alone
         // keeps a sale in the queue.
         t.Sql("UPDATE nfce SET nfc_fl_status = 'N' WHERE nfc_cd_pedido = 'DENTRO'");
         t.Sql("INSERT INTO sat (sat_cd_sat, sat_ds_pedido, sat_fl_status) VALUES (1, 'DENTRO', 'A')");
       },
       Ajuste("ven_bl_sinapseapis = true, ven_ds_modelo = '55'", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteAutorizadaSinapseapis("01")); }},
      {"CanceladaCibus", Ajuste("situ = 'X', ven_ds_voucher_cibus = 'V'", d),
       Ajuste("situ = 'X', ven_ds_voucher_cibus = 'V', ven_bl_enviado_cancelamento_cibus = true", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteCanceladaCibus()); }},
      {"CanceladaMarka", Ajuste("situ = 'X', ven_fl_integracao_marka = 'N'", d),
       Ajuste("situ = 'X', ven_fl_integracao_marka = 'S'", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteCanceladaMarka("01")); }},
      {"CanceladaMercaFacil", Ajuste("situ = 'X', ven_fl_integracao_mercafacil = 'S'", d),
       Ajuste("situ = 'X', ven_fl_integracao_mercafacil = 'S', pdv = '02'", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteCanceladaMercaFacil("01")); }},
      {"CanceladaPontoCash", Ajuste("situ = 'X', ven_cd_id_pontocash = 5", d),
       Ajuste("situ = 'X', ven_cd_id_pontocash = 5, ven_bl_enviado_cancelado_pontocash = true", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteCanceladaPontoCash("01")); }},
      {"CanceladaSinapseapis", Ajuste("situ = 'X'", d), Ajuste("situ = 'X', ven_fl_pedido_finalizado = 'N'", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteCanceladaSinapseapis("01")); }},
      {"Premmia", Ajuste("ven_ds_identificacao_fidelidade = '123'", d),
       Ajuste("ven_ds_identificacao_fidelidade = '123', ven_bl_integracao_premmia = true", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendentePremmia()); }},
      {"OnFacil", Ajuste("ven_ds_identificacao_fidelidade = '123'", d),
       Ajuste("ven_ds_identificacao_fidelidade = '123', ven_bl_integracao_onfacil = true", f),
       [](TVendaDao& dao) { return Codigos(dao.getVendaPendenteOnFacil()); }},
      {"KMV", Ajuste("ven_ds_cpf_kmv = '1', ven_ds_statuscode_kmv = '503', dtfiscal = CURRENT_DATE", d),
       Ajuste("ven_ds_cpf_kmv = '1', ven_ds_statuscode_kmv = '5000', dtfiscal = CURRENT_DATE", f),
       [](TVendaDao& dao) { return Codigos(dao.consultaVendaPendenteKMV()); }},
      {"SatPendente", Ajuste("ven_ds_modelo = '59'", d),
       [](teste::TesteVendas& t) {
         Ajuste("ven_ds_modelo = '59'", "FORA")(t);
         // A SAT row of any status takes FORA out, so the queue gives only sales with no SAT
         // document at all.
         t.Sql("INSERT INTO sat (sat_cd_sat, sat_ds_pedido) VALUES (2, 'FORA')");
       },
       [](TVendaDao& dao) {
         // This query returns one code or an empty string. Empty maps to no rows so the comparison
         // works.
         const std::string c = dao.getConsultarVendaPendenteSat();
         return c.empty() ? std::vector<std::string>{} : std::vector<std::string>{c};
       }},
      {"Agrisal",
       [](teste::TesteVendas& t) {
         t.Sql("INSERT INTO sat (sat_cd_sat, sat_ds_pedido) VALUES (1, 'DENTRO')");
       },
       [](teste::TesteVendas& t) {
         t.Sql("INSERT INTO sat (sat_cd_sat, sat_ds_pedido) VALUES (2, 'FORA')");
         Ajuste("ven_bl_integracao_agrisal = true", "FORA")(t);
       },
       [](TVendaDao& dao) { return Coluna(dao.getVendaPendenteAgrisal(), "idVenda"); }},
      {"Farol", Ajuste("ven_ds_identificacao_fidelidade = '123'", d),
       Ajuste("ven_ds_identificacao_fidelidade = '123', situ = 'X'", f),
       [](TVendaDao& dao) { return Coluna(dao.getVendaPendenteFarol(), "idVenda"); }},
      {"ClubPetroGestaoMeta", Ajuste("ven_ds_uuid = 'DENTRO'", d),
       Ajuste("ven_ds_uuid = 'FORA', ven_bl_integracao_clubpetro = true", f),
       [](TVendaDao& dao) { return Coluna(dao.getVendaPendenteClubPetroGestaoMeta(), "tax_code"); }},
      {"CanceladasClubPetroGestaoMeta",
       Ajuste("ven_ds_uuid = 'DENTRO', situ = 'X', ven_bl_integracao_clubpetro = true", d),
       Ajuste("ven_ds_uuid = 'FORA', situ = 'X', ven_bl_integracao_clubpetro = true, ven_bl_cancelada_clubpetro = "
              "true",
              f),
       [](TVendaDao& dao) { return Coluna(dao.getVendaCanceladasClubPetroGestaoMeta(), "tax_code"); }},
      {"ClubPetroFidelidade",
       [](teste::TesteVendas& t) {
         Ajuste("ven_ds_uuid = 'DENTRO'", "DENTRO")(t);
         t.Sql("INSERT INTO itemped (pedido, controle) VALUES ('DENTRO', 1)");
       },
       [](teste::TesteVendas& t) {
         Ajuste("ven_ds_uuid = 'FORA'", "FORA")(t);
         // An item tied to a fueling (idabast 77) takes FORA out of the fidelity queue when called
         // with false.
         t.Sql("INSERT INTO itemped (pedido, controle, idabast) VALUES ('FORA', 1, 77)");
       },
       [](TVendaDao& dao) { return Coluna(dao.getVendaPendenteClubPetroFidelidade(false), "id_venda"); }},
  };
  for (const CasoFila& c : casos) {
    SCOPED_TRACE(c.nome);
    // All four tables are emptied so the two sales of one case never meet rows from another.
    Sql("DELETE FROM pedido; DELETE FROM nfce; DELETE FROM sat; DELETE FROM itemped;");
    Venda("DENTRO", MinutosAtras(60), "65", "", 1);
    Venda("FORA", MinutosAtras(60), "65", "", 1);
    // Both documents authorised, so that only what the case changes leaves a sale out.
    Sql("INSERT INTO nfce (nfc_cd_nfce, nfc_cd_pedido, nfc_fl_status) VALUES (90, 'DENTRO', 'A'), (91, 'FORA', 'A')");
    c.dentro(*this);
    c.fora(*this);
    TVendaDao dao(Banco());
    // Only DENTRO may come back. FORA proves the single condition the case changed.
    EXPECT_EQ(c.consulta(dao), std::vector<std::string>{"DENTRO"});
  }
}

TEST_F(VendaBancoTest, PrazosDoClienteEmXml) {
  Sql("INSERT INTO prazos (codpra, nompra, tpprazo, ativo) VALUES ('001', 'DINHEIRO', 'DINHEIRO', 'S'), "
      "('004', 'VARIOS', 'DINHEIRO', 'S'), ('011', 'CARTAO', 'CARTÃO', 'S'), ('020', 'VELHO', 'NOTAS', 'N'), "
      "('030', 'NOTA', 'NOTAS', 'S')");
  Sql("INSERT INTO clientes_prazo (cliente, codpra, padrao) VALUES ('00005', '001', 'N'), ('00005', '004', 'N'), "
      "('00005', '011', 'N'), ('00005', '020', 'N'), ('00005', '030', 'S'), ('00006', '001', 'S')");
  TVendaDao dao(Banco());
  // Expected order: the client's default term 030 first, then by code. The card term 011 repeats
  // once per card type T, C, D, V, L, P. The inactive 020 is absent, and 004 does not appear
  // either.
  const std::string xml = dao.RetornaPagamentoPrazosCliente("00005");
  // The rows in order: the default term first, then by code, a card term once per card type.
  std::vector<std::string> linhas;
  for (std::size_t p = xml.find("pra_ds_referencia=\""); p != std::string::npos;
       p = xml.find("pra_ds_referencia=\"", p + 1)) {
    // 19 is the length of pra_ds_referencia=" including the opening quote.
    const std::size_t inicio = p + 19;
    std::string linha = xml.substr(inicio, xml.find('"', inicio) - inicio);
    // The search starts at p, so it finds this row's card type. 20 is the length of
    // pra_ds_tipo_cartao=" with its quote.
    const std::size_t t = xml.find("pra_ds_tipo_cartao=\"", p);
    linha += ":" + xml.substr(t + 20, xml.find('"', t + 20) - t - 20);
    linhas.push_back(linha);
  }
  EXPECT_EQ(linhas, (std::vector<std::string>{"030:T", "001:T", "011:T", "011:C", "011:D", "011:V", "011:L",
                                              "011:P"}))
      << xml;
  EXPECT_NE(xml.find("CARTEIRA_DIGITAL"), std::string::npos);
}

TEST_F(VendaBancoTest, ConsultasDeCuponsRpsESat) {
  Sql("INSERT INTO clientes (idq, cli_cod_a, cli_nome_a) VALUES (1, '00001', '100% POSTO'), (2, '00002', '1000 "
      "POSTO')");
  Venda("R1", MinutosAtras(50), "SE");
  Venda("R2", MinutosAtras(40), "SE");
  Venda("R3", MinutosAtras(30), "SE", "X");
  Venda("S1", MinutosAtras(30), "59");
  Venda("S2", MinutosAtras(20), "59");
  // Only R2 and S2 move to client 00002, named '1000 POSTO'.
  Sql("UPDATE pedido SET clie = '00002' WHERE codi IN ('R2', 'S2')");
  Sql("UPDATE pedido SET cupom = '31' WHERE codi = 'R3'");
  Sql("INSERT INTO sat (sat_cd_sat, sat_ds_pedido, sat_cd_numero, sat_fl_status) VALUES (1, 'S1', 12, 'A')");
  TVendaDao dao(Banco());
  auto codigos = [](std::unique_ptr<TDataSetMemoria> ds) {
    std::vector<std::string> c;
    for (ds->First(); !ds->Eof(); ds->Next()) c.push_back(ds->FieldByName("codi").AsString());
    return c;
  };
  // With no filters all RPS sales come back in time order, including the cancelled R3. The SAT
  // sales are excluded.
  EXPECT_EQ(codigos(dao.ConsultaRPS("", "", "", "", "", {}, {})), (std::vector<std::string>{"R1", "R2", "R3"}));
  EXPECT_EQ(codigos(dao.ConsultaRPS("A", "", "", "", "", {}, {})), (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(codigos(dao.ConsultaRPS("C", "", "", "", "", {}, {})), (std::vector<std::string>{"R3"}));
  // "0%" drops only R2, whose client is '1000 POSTO'. The percent sign is therefore matched
  // literally rather than as a wildcard.
  EXPECT_EQ(codigos(dao.ConsultaRPS("", "", "0%", "", "", {}, {})), (std::vector<std::string>{"R1", "R3"}));
  // The partial coupon number "1" finds R3, whose coupon is 31.
  EXPECT_EQ(codigos(dao.ConsultaRPS("", "1", "", "", "", {}, {})), (std::vector<std::string>{"R3"}));
  // "A" gives the sale with an authorised SAT row; "N" gives the one with no SAT row.
  EXPECT_EQ(codigos(dao.ConsultaSAT("A", "", "", "", "", {}, {})), (std::vector<std::string>{"S1"}));
  EXPECT_EQ(codigos(dao.ConsultaSAT("N", "", "", "", "", {}, {})), (std::vector<std::string>{"S2"}));
}

}  // namespace
}  // namespace vorzo

namespace vorzo {
namespace {

TEST_F(VendaBancoTest, AbastecimentosEItensDasIntegracoes) {
  // Only nozzle 01 has the toll reader enabled and carries an address.
  Sql("INSERT INTO bombas (codbom, bom_ds_referencia, bic_bl_sem_parar, bic_ds_ip_sem_parar) VALUES "
      "('01', 'B1', true, '10.0.0.9'), ('02', 'B2', false, '10.0.0.8')");
  auto abastecimento = [&](int controle, const char* bomba, int minutos, const char* extra) {
    Sql("INSERT INTO abastecimentos (controle, bomba, data, hora, total, litros, pu, abt_ts_abastecimento, "
        "abt_cd_status_sem_parar) VALUES (" + std::to_string(controle) + ", '" + bomba +
        "', CURRENT_DATE, LOCALTIME, 50, 8.3333, 6, LOCALTIMESTAMP - interval '" + std::to_string(minutos) +
        " minutes', 1)");
    // An empty extra leaves the row as inserted; otherwise the text is spliced into an UPDATE.
    if (*extra) Sql("UPDATE abastecimentos SET " + std::string(extra) + " WHERE controle = " + std::to_string(controle));
  };
  abastecimento(5, "01", 5, "");
  abastecimento(6, "01", 30, "");                 // too old for the toll-tag queue
  abastecimento(7, "02", 5, "");                  // nozzle without the reader
  abastecimento(8, "01", 5, "imprimiu = 'X', motivo_erro = 'teste'");  // no longer open
  abastecimento(9, "01", 5, "abt_bl_integracao_xodoapp = true");
  TVendaDao dao(Banco());
  {
    TResultado r = dao.getAbastecimentoPendenteSemParar();
    // The Sem Parar queue keeps open, recent fuelings on a nozzle with the reader. Fueling 9 is
    // included despite its Xodo flag. Litres 8.3333 come back rounded to 8.33.
    EXPECT_EQ(Coluna(r, "controle"), (std::vector<std::string>{"5", "9"}));
    EXPECT_EQ(Coluna(r, "litros"), (std::vector<std::string>{"8.33", "8.33"}));
    EXPECT_EQ(Coluna(r, "endereco")[0], "10.0.0.9");
  }
  // The Xodo queue ignores age, nozzle and open state, and leaves out only fuelings already
  // flagged. Flagging 6 removes it on the next read.
  EXPECT_EQ(Coluna(dao.getAbastecimentoPendenteXodo(), "controle"), (std::vector<std::string>{"5", "6", "7", "8"}));
  dao.atualizaStatusIntegracaoXodoApp(6);
  EXPECT_EQ(Coluna(dao.getAbastecimentoPendenteXodo(), "controle"), (std::vector<std::string>{"5", "7", "8"}));

  // Litres of the plate's fuelings over the last days: a cancelled sale and an old one do not count.
  Venda("L1", MinutosAtras(60));
  Venda("L2", MinutosAtras(60), "65", "X");
  Venda("L3", MinutosAtras(60 * 24 * 10));
  Sql("UPDATE pedido SET placa = 'ABC1234', ven_ds_uuid = 'U-' || codi");
  Sql("INSERT INTO itemped (pedido, controle, idabast, quant, codpec, valitem) VALUES ('L1', 1, 5, 10, '0007', 50), "
      "('L1', 2, NULL, 2, 'OLEO', 30), ('L2', 1, 7, 4, '0007', 20), ('L3', 1, 8, 3, '0007', 15)");
  // Only items tied to a fueling count. L1 gives 10 within 3 days. The ten-day-old L3 adds 3
  // within 30 days, making 13. The cancelled L2 never counts.
  EXPECT_DOUBLE_EQ(dao.getSomaLitrosPlacaUltimosDiasParametrizados("ABC1234", 3), 10);
  EXPECT_DOUBLE_EQ(dao.getSomaLitrosPlacaUltimosDiasParametrizados("ABC1234", 30), 13);
  EXPECT_DOUBLE_EQ(dao.getSomaLitrosPlacaUltimosDiasParametrizados("XYZ", 30), 0);

  // The fueling item's code "0007" comes back as "7", and the oil item's code as an empty string.
  EXPECT_EQ(Coluna(dao.getItensVendaFarol("U-L1"), "codigo"), (std::vector<std::string>{"7", ""}));
  // With false the fueling items are left out; with true both items return.
  EXPECT_EQ(Coluna(dao.getItensVendaGestaoClubPetroFidelidade("U-L1", false), "codigo"),
            std::vector<std::string>{"OLEO"});
  EXPECT_EQ(Coluna(dao.getItensVendaGestaoClubPetroFidelidade("U-L1", true), "codigo"),
            (std::vector<std::string>{"0007", "OLEO"}));
  // The column is true for the item linked to a fueling and false for the oil item.
  EXPECT_EQ(Coluna(dao.getItensVendaGestaoMetaClubPetro("U-L1"), "abastecimento"),
            (std::vector<std::string>{"t", "f"}));
}

}  // namespace
}  // namespace vorzo
