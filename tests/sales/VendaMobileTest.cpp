// The staged sale: its three tables on the test database with the station's constraints, their
// queries, the typed list of its items, and what is read from an acquirer's answer.
#include "sales/VendaMobile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/UtilsList.hpp"
#include "records/Caixa.hpp"
#include "records/Funcionario.hpp"
#include "records/Produto.hpp"
#include "sales/RegistroEntidades.hpp"
#include "sales/Venda.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

// Encodes a calendar moment with CodificarDataHora into the day-count value that the entities keep
// in their .dias members. The seventh part is always passed as 0.
double Dia(int ano, int mes, int dia, int hora = 0, int minuto = 0, int segundo = 0) {
  return CodificarDataHora(PartesDataHora{ano, mes, dia, hora, minuto, segundo, 0});
}

// Each test gets fresh tables on the test database, built from the registered entity descriptions.
// The staged-sale rows then point at the few seed rows inserted here.
class VendaMobileBancoTest : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    // When the base fixture skipped the test because no test database is available, nothing below
    // may touch Banco().
    if (IsSkipped()) return;
    // The sales entities are registered first, and only then are their descriptions handed to
    // CriarTabelas.
    RegistrarEntidadesVendas();
    CriarTabelas(Banco(), {&DescricaoDe<TVendaMobile>(), &DescricaoDe<TVendaMobileItem>(),
                           &DescricaoDe<TVendaMobileTransacao>(), &DescricaoDe<TFuncionario>(),
                           &DescricaoDe<TCaixa>(), &DescricaoDe<TProduto>(), &DescricaoDe<TAbastecimento>(),
                           &DescricaoDe<TVenda>()});
    // What the staged rows refer to: two employees, a shift, two products and a fueling.
    Sql("INSERT INTO funcionarios (idq, matr, nome) VALUES (1, '0001', 'ANA'), (2, '0002', 'BRUNO')");
    // Shift 31 is the value NovaVenda puts in vmo_cd_caixa. The "shift of 0" case relies on no
    // shift having 0.
    Sql("INSERT INTO fechacaixa (dtmov, codpdv, turno, idq, cai_cd_caixa) VALUES ('2026-12-16', '005', '1', 1, 31)");
    // Items use products 7 and 8. Product 99 is deliberately absent, so the "unknown product" case
    // is refused.
    Sql("INSERT INTO produtos (idq, codpro, nompro) VALUES (7, '00007', 'GASOLINA'), (8, '00008', 'AGUA')");
    // The fuel item refers to fueling 41. Fueling 99 does not exist, which the "unknown fueling"
    // case depends on.
    Sql("INSERT INTO abastecimentos (controle, litros, total, pu) VALUES (41, 10, 60, 6)");
  }

  void Sql(const std::string& sql) { Banco().Executar(sql); }
  // Returns the first cell of the first row as text. Both an empty result and an SQL NULL come
  // back as "null", so callers cannot tell them apart.
  std::string Campo(const std::string& sql) {
    const TResultado r = Banco().Executar(sql);
    return r.Linhas() == 0 || r.Nulo(0, 0) ? "null" : std::string(r.Texto(0, 0));
  }

  // A sale valid for every constraint: employee 1, shift 31, total 70, sold on the 16th with its
  // event at 04:30. Open sales are built with the default reference 0.
  TVendaMobile NovaVenda(int32_t pdv, const std::string& situacao, int32_t referencia = 0, bool gerada = true) {
    TVendaMobile v;
    v.vmo_cd_funcionario = 1;
    v.vmo_vl_venda = 70;
    v.vmo_dt_venda.dias = Dia(2026, 12, 16);
    v.vmo_ts_evento.dias = Dia(2026, 12, 16, 4, 30);
    v.vmo_cd_caixa = 31;
    v.vmo_fl_situacao = situacao;
    v.vmo_cd_pdv = pdv;
    v.vmo_cd_venda_referencia = referencia;
    v.vmo_bl_venda_gerada = gerada;
    v.vmo_ds_cliente_referencia = "00001";
    return v;
  }
  // The sale is taken by value; incluir fills its key on this copy, and that key is returned.
  // EXPECT keeps the test running after a failed insert, and then the key left in the copy comes
  // back.
  int32_t Gravar(TVendaMobile v) {
    TVendaMobileDao dao(Banco());
    EXPECT_TRUE(dao.incluir(v));
    return v.vmo_cd_venda_mobile;
  }
  // Every helper item costs 2 × 5 = 10. ConsultasDosItens checks that total as "10.00" when read
  // through getItensSql.
  int32_t Item(int32_t venda, int32_t produto, int32_t sequencia, int32_t abastecimento = 0) {
    TVendaMobileItem i;
    i.vmi_cd_venda_mobile = venda;
    i.vmi_cd_produto = produto;
    i.vmi_cd_sequencia = sequencia;
    i.vmi_vl_quantidade = 2;
    i.vmi_vl_unitario = 5;
    i.vmi_vl_item = 10;
    i.vmi_cd_abastecimento = abastecimento;
    TVendaMobileItemDao dao(Banco());
    EXPECT_TRUE(dao.incluir(i));
    return i.vmi_cd_venda_mobile_item;
  }
  // One text (the brand) fills all seven text members. Passing "" therefore exercises how empty
  // texts are stored.
  TVendaMobileTransacao Pagamento(int32_t venda, int32_t tipo, const std::string& nsu, double valor,
                                  const std::string& bandeira = "VISA") {
    TVendaMobileTransacao t;
    t.vmc_cd_venda_mobile = venda;
    t.vmc_cd_parcela = 1;
    t.vmc_cd_tipo_transacao = tipo;
    t.vmc_fl_status = "S";
    t.vmc_fl_status_operadora = "S";
    t.vmc_cd_bandeira = 1;
    t.vmc_ts_transacao.dias = Dia(2026, 12, 16, 4, 31, 5);
    t.vmc_tx_cupom_cliente = t.vmc_tx_cupom_reduzido = t.vmc_tx_cupom_estabelecimento = bandeira;
    t.vmc_tx_retorno_operadora = t.vmc_tx_menssagem = t.vmc_tx_cartao = t.vmc_tx_bandeira = bandeira;
    t.vmc_cd_nsu = nsu;
    t.vmc_vl_transacao = valor;
    return t;
  }
  // Same pattern as the sale overload: the transaction key that incluir writes on the copy is what
  // the caller gets.
  int32_t Gravar(TVendaMobileTransacao t) {
    TVendaMobileTransacaoDao dao(Banco());
    EXPECT_TRUE(dao.incluir(t));
    return t.vmc_cd_venda_mobile_transacao;
  }
};

// Writes one row to each of the three tables and reads it back, checking rounding, date truncation
// and which members are not persisted.
TEST_F(VendaMobileBancoTest, CadaTabelaIdaEVolta) {
  TVendaMobile venda = NovaVenda(5, "C", 123);
  venda.vmo_ds_placa = "ABC1D23";
  venda.vmo_cd_km = 12345;
  // Stored with two decimals, so 70.456 reads back as 70.46.
  venda.vmo_vl_venda = 70.456;  // two decimals kept
  // The 09:15 time is dropped, and the value reads back as midnight of the 16th.
  venda.vmo_dt_venda.dias = Dia(2026, 12, 16, 9, 15);  // the table keeps the date
  venda.vmo_ds_prazo = "011";
  TVendaMobileDao vendas(Banco());
  ASSERT_TRUE(vendas.incluir(venda));
  ASSERT_GT(venda.vmo_cd_venda_mobile, 0);
  const TVendaMobile v = vendas.Read(venda.vmo_cd_venda_mobile);
  EXPECT_EQ(v.vmo_cd_funcionario, 1);
  EXPECT_DOUBLE_EQ(v.vmo_vl_venda, 70.46);
  EXPECT_EQ(v.vmo_ds_placa, "ABC1D23");
  EXPECT_EQ(v.vmo_dt_venda.dias, Dia(2026, 12, 16));
  EXPECT_EQ(v.vmo_cd_caixa, 31);
  EXPECT_EQ(v.vmo_cd_km, 12345);
  EXPECT_EQ(v.vmo_fl_situacao, "C");
  EXPECT_EQ(v.vmo_cd_pdv, 5);
  EXPECT_EQ(v.vmo_cd_venda_referencia, 123);
  EXPECT_TRUE(v.vmo_bl_venda_gerada);
  EXPECT_EQ(v.vmo_ts_evento.dias, Dia(2026, 12, 16, 4, 30));
  EXPECT_EQ(v.vmo_ds_cliente_referencia, "00001");
  EXPECT_EQ(v.vmo_ds_prazo, "") << "kept in memory only";

  // Not generated yet: the sale reference is stored as null and reads back as 0.
  const int32_t aberta = Gravar(NovaVenda(5, "A"));
  EXPECT_EQ(Campo("SELECT vmo_cd_venda_referencia FROM venda_mobile WHERE vmo_cd_venda_mobile = " +
                  std::to_string(aberta)),
            "null");
  EXPECT_EQ(vendas.Read(aberta).vmo_cd_venda_referencia, 0);

  // A fuel item and a shop item: the shop item stores no fueling and reads back 0.
  TVendaMobileItem combustivel;
  combustivel.vmi_cd_venda_mobile = venda.vmo_cd_venda_mobile;
  combustivel.vmi_cd_sequencia = 1;
  combustivel.vmi_cd_produto = 7;
  // Quantity keeps three decimals (10.1234 → 10.123), unit price 5.899 survives, and the item
  // total keeps two (59.7196 → 59.72).
  combustivel.vmi_vl_quantidade = 10.1234;
  combustivel.vmi_vl_unitario = 5.899;
  combustivel.vmi_vl_item = 59.7196;
  combustivel.vmi_vl_acrescimo = 1.5;
  combustivel.vmi_vl_desconto = 0.25;
  combustivel.vmi_cd_abastecimento = 41;
  TVendaMobileItemDao itens(Banco());
  ASSERT_TRUE(itens.incluir(combustivel));
  // The shop item is created through Item with no fueling, so it goes in with abastecimento 0.
  const int32_t loja = Item(venda.vmo_cd_venda_mobile, 8, 2);
  const TVendaMobileItem i = itens.Read(combustivel.vmi_cd_venda_mobile_item);
  EXPECT_EQ(i.vmi_cd_venda_mobile, venda.vmo_cd_venda_mobile);
  EXPECT_EQ(i.vmi_cd_sequencia, 1);
  EXPECT_EQ(i.vmi_cd_produto, 7);
  EXPECT_DOUBLE_EQ(i.vmi_vl_quantidade, 10.123);
  EXPECT_DOUBLE_EQ(i.vmi_vl_unitario, 5.899);
  EXPECT_DOUBLE_EQ(i.vmi_vl_item, 59.72);
  EXPECT_DOUBLE_EQ(i.vmi_vl_acrescimo, 1.5);
  EXPECT_DOUBLE_EQ(i.vmi_vl_desconto, 0.25);
  EXPECT_EQ(i.vmi_cd_abastecimento, 41);
  EXPECT_EQ(Campo("SELECT vmi_cd_abastecimento FROM venda_mobile_item WHERE vmi_cd_venda_mobile_item = " +
                  std::to_string(loja)),
            "null");
  EXPECT_EQ(itens.Read(loja).vmi_cd_abastecimento, 0);

  TVendaMobileTransacao pagamento = Pagamento(venda.vmo_cd_venda_mobile, 1, "123456", 70.46);
  pagamento.vmc_cd_parcela = 3;
  pagamento.vmc_cd_bandeira = 4;
  // The acquirer's answer is stored and read back verbatim, JSON included.
  pagamento.vmc_tx_retorno_operadora = R"({"payments":[]})";
  pagamento.vmc_cd_nsu_autorizadora = "998877";
  pagamento.vmc_fl_tipo = "C";
  pagamento.vmc_bl_impresso = true;
  pagamento.vmc_bl_gerada_api = true;
  pagamento.adm_cd_gestora = 12;
  pagamento.vmo_ds_prazo = "011";
  TVendaMobileTransacaoDao pagamentos(Banco());
  ASSERT_TRUE(pagamentos.incluir(pagamento));
  const TVendaMobileTransacao t = pagamentos.Read(pagamento.vmc_cd_venda_mobile_transacao);
  EXPECT_EQ(t.vmc_cd_venda_mobile, venda.vmo_cd_venda_mobile);
  EXPECT_EQ(t.vmc_cd_parcela, 3);
  EXPECT_EQ(t.vmc_cd_tipo_transacao, 1);
  EXPECT_EQ(t.vmc_fl_status, "S");
  EXPECT_EQ(t.vmc_cd_bandeira, 4);
  EXPECT_EQ(t.vmc_tx_cupom_cliente, "VISA");
  EXPECT_EQ(t.vmc_tx_cupom_reduzido, "VISA");
  EXPECT_EQ(t.vmc_tx_cupom_estabelecimento, "VISA");
  EXPECT_EQ(t.vmc_tx_retorno_operadora, R"({"payments":[]})");
  EXPECT_EQ(t.vmc_ts_transacao.dias, Dia(2026, 12, 16, 4, 31, 5));
  EXPECT_EQ(t.vmc_fl_status_operadora, "S");
  EXPECT_EQ(t.vmc_tx_menssagem, "VISA");
  EXPECT_EQ(t.vmc_tx_cartao, "VISA");
  EXPECT_EQ(t.vmc_cd_nsu, "123456");
  EXPECT_EQ(t.vmc_cd_nsu_autorizadora, "998877");
  EXPECT_DOUBLE_EQ(t.vmc_vl_transacao, 70.46);
  EXPECT_EQ(t.vmc_fl_tipo, "C");
  EXPECT_EQ(t.vmc_tx_bandeira, "VISA");
  EXPECT_TRUE(t.vmc_bl_impresso);
  // Never set on the payment, so it must read back false.
  EXPECT_FALSE(t.vmc_bl_pago_lio);
  EXPECT_EQ(t.adm_cd_gestora, 12);
  EXPECT_TRUE(t.vmc_bl_gerada_api);
  // The transaction's prazo is not persisted either, like the sale's.
  EXPECT_EQ(t.vmo_ds_prazo, "");
}

TEST_F(VendaMobileBancoTest, RestricoesDaEstacao) {
  // A payment whose brand came empty is staged: the receipt texts take '' and the texts that may
  // be null stay null.
  const int32_t venda = Gravar(NovaVenda(5, "A"));
  // A type-3 payment with empty NSU and empty brand, so every text member is "". The nine
  // comparisons below show which columns turn "" into NULL and which keep ''.
  const int32_t chave = Gravar(Pagamento(venda, 3, "", 10, ""));
  ASSERT_GT(chave, 0);
  // PostgreSQL's concat_ws prints each boolean as t or f, so all nine checks passing gives nine
  // t's.
  EXPECT_EQ(Campo("SELECT concat_ws('|', vmc_tx_cupom_cliente = '', vmc_tx_cupom_reduzido = '', "
                  "vmc_tx_cupom_estabelecimento = '', vmc_tx_retorno_operadora = '', vmc_tx_menssagem IS NULL, "
                  "vmc_tx_cartao IS NULL, vmc_tx_bandeira IS NULL, vmc_cd_nsu IS NULL, vmc_fl_tipo IS NULL) "
                  "FROM venda_mobile_transacao WHERE vmc_cd_venda_mobile_transacao = " + std::to_string(chave)),
            "t|t|t|t|t|t|t|t|t");

  // The tables refuse what the station's schema refuses; each case on a savepoint of its own.
  struct Caso {
    const char* nome;
    std::string sql;
  };
  // Each item case names this existing sale, so only the column under test can be the reason for
  // the refusal.
  const std::string v = std::to_string(venda);
  const std::vector<Caso> casos = {
      {"employee of 0", "INSERT INTO venda_mobile (vmo_cd_funcionario, vmo_vl_venda, vmo_dt_venda, vmo_cd_caixa) "
                        "VALUES (0, 1, '2026-12-16', 31)"},
      {"shift of 0", "INSERT INTO venda_mobile (vmo_cd_funcionario, vmo_vl_venda, vmo_dt_venda, vmo_cd_caixa) "
                     "VALUES (1, 1, '2026-12-16', 0)"},
      {"sale without total", "INSERT INTO venda_mobile (vmo_cd_funcionario, vmo_dt_venda, vmo_cd_caixa) "
                             "VALUES (1, '2026-12-16', 31)"},
      {"unknown product", "INSERT INTO venda_mobile_item (vmi_cd_venda_mobile, vmi_cd_produto, vmi_vl_quantidade, "
                          "vmi_vl_unitario, vmi_vl_item) VALUES (" + v + ", 99, 1, 1, 1)"},
      {"unknown fueling", "INSERT INTO venda_mobile_item (vmi_cd_venda_mobile, vmi_cd_produto, vmi_vl_quantidade, "
                          "vmi_vl_unitario, vmi_vl_item, vmi_cd_abastecimento) VALUES (" + v + ", 7, 1, 1, 1, 99)"},
      {"unknown staged sale", "INSERT INTO venda_mobile_item (vmi_cd_venda_mobile, vmi_cd_produto, "
                              "vmi_vl_quantidade, vmi_vl_unitario, vmi_vl_item) VALUES (9999, 7, 1, 1, 1)"},
      {"null receipt text", "UPDATE venda_mobile_transacao SET vmc_tx_cupom_cliente = NULL"},
  };
  // Each refused statement runs inside its own transaction that is then rolled back. The error,
  // which in PostgreSQL aborts the open transaction, therefore cannot spill into the next case or
  // into the statements after the loop.
  for (const Caso& c : casos) {
    Sql("BEGIN");
    EXPECT_THROW(Sql(c.sql), ErroBanco) << c.nome;
    Sql("ROLLBACK");
  }

  // The defaults of a row the station's own program writes with the fewest columns.
  Sql("INSERT INTO venda_mobile (vmo_cd_funcionario, vmo_vl_venda, vmo_dt_venda, vmo_cd_caixa) "
      "VALUES (2, 1, '2026-12-16', 31)");
  // This row is the only one with employee 2. Its key exceeds the earlier sale's, situacao
  // defaults to 'A', venda_gerada to false, and the event timestamp gets filled.
  EXPECT_EQ(Campo("SELECT concat_ws('|', vmo_cd_venda_mobile > " + v +
                  ", vmo_fl_situacao, vmo_bl_venda_gerada, vmo_ts_evento IS NOT NULL) "
                  "FROM venda_mobile WHERE vmo_cd_funcionario = 2"),
            "t|A|f|t");
}

// Lookups by fueling, product and sequence return a default item with key 0 when nothing matches.
// The list queries keep to one staged sale.
TEST_F(VendaMobileBancoTest, ConsultasDosItens) {
  const int32_t venda = Gravar(NovaVenda(5, "A"));
  const int32_t outra = Gravar(NovaVenda(5, "A"));
  const int32_t primeiro = Item(venda, 7, 1, 41);
  const int32_t segundo = Item(venda, 8, 2);
  Item(outra, 8, 1);
  TVendaMobileItemDao dao(Banco());

  EXPECT_EQ(dao.getItemPorAbastecimento(venda, 41).vmi_cd_venda_mobile_item, primeiro);
  // The other sale has no fueling 41, so the lookup must not cross sales.
  EXPECT_EQ(dao.getItemPorAbastecimento(outra, 41).vmi_cd_venda_mobile_item, 0);
  EXPECT_EQ(dao.getItemPorProduto(venda, 8).vmi_cd_venda_mobile_item, segundo);
  EXPECT_EQ(dao.getItemPorProduto(venda, 99).vmi_cd_venda_mobile_item, 0);
  EXPECT_EQ(dao.getItemSequencia(venda, 2).vmi_cd_venda_mobile_item, segundo);
  EXPECT_EQ(dao.getItemSequencia(venda, 3).vmi_cd_venda_mobile_item, 0);

  std::vector<int32_t> chaves;
  // Both sequence and key grow from first to second, so either ordering yields this list.
  for (const TVendaMobileItem& i : dao.getItens(venda)) chaves.push_back(i.vmi_cd_venda_mobile_item);
  EXPECT_EQ(chaves, (std::vector<int32_t>{primeiro, segundo}));
  EXPECT_TRUE(dao.getItens(9999).empty());

  // The sale key goes in as text. The result joins product names, and money columns come formatted
  // with two decimals.
  const TResultado nomes = dao.getItensSql(std::to_string(venda));
  ASSERT_EQ(nomes.Linhas(), 2);
  EXPECT_EQ(nomes.Texto(0, nomes.Coluna("nompro")), "GASOLINA");
  EXPECT_EQ(nomes.Texto(1, nomes.Coluna("nompro")), "AGUA");
  EXPECT_EQ(nomes.Texto(1, nomes.Coluna("vmi_vl_item")), "10.00");
  // Text that is not a number is refused with ErroConversao instead of reaching the SQL.
  EXPECT_THROW(dao.getItensSql("1 OR 1=1"), ErroConversao);

  // A second item with product 8 makes the product lookup ambiguous. It must throw the Erro below
  // rather than pick one.
  Item(venda, 8, 3);
  try {
    dao.getItemPorProduto(venda, 8);
    ADD_FAILURE() << "a product staged twice must fail";
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "Mais de um VendaMobileItem para essa venda e esse produto");
  }
}

TEST_F(VendaMobileBancoTest, ConsultasDasVendas) {
  const int32_t gerada = Gravar(NovaVenda(5, "C", 123));
  const int32_t ultima = Gravar(NovaVenda(5, "C", 124));
  Gravar(NovaVenda(5, "C", 125, false));  // the generator returned false
  Gravar(NovaVenda(5, "C", 0));           // no sale linked
  const int32_t aberta = Gravar(NovaVenda(5, "A"));
  Gravar(NovaVenda(6, "C", 126));
  const int32_t abertaOutroPdv = Gravar(NovaVenda(6, "A"));
  TVendaMobileDao dao(Banco());

  // After ultima, PDV 5 gets a sale not generated, one with reference 0 and one open, and the
  // result shows all three are passed over. PDV 7 has no sales and yields key 0.
  EXPECT_EQ(dao.getUltimaVendaMobilePDV(5).vmo_cd_venda_mobile, ultima);
  EXPECT_EQ(dao.getUltimaVendaMobilePDV(7).vmo_cd_venda_mobile, 0);

  std::vector<int32_t> abertas;
  // Open sales from every PDV, in key order here; getVendasAbertasPDV narrows them to one PDV.
  for (const TVendaMobile& v : dao.getVendasAbertas()) abertas.push_back(v.vmo_cd_venda_mobile);
  EXPECT_EQ(abertas, (std::vector<int32_t>{aberta, abertaOutroPdv}));
  abertas.clear();
  for (const TVendaMobile& v : dao.getVendasAbertasPDV(6)) abertas.push_back(v.vmo_cd_venda_mobile);
  EXPECT_EQ(abertas, (std::vector<int32_t>{abertaOutroPdv}));

  // Returns the stored reference for a key given as text. The open sale's NULL reference reads as
  // 0, and text that is not a key gives 0 rather than an exception.
  EXPECT_EQ(dao.getCodigoPedido(std::to_string(gerada)), 123);
  EXPECT_EQ(dao.getCodigoPedido(std::to_string(aberta)), 0);
  EXPECT_EQ(dao.getCodigoPedido("x'; DROP TABLE venda_mobile; --"), 0);

  // The sale is joined by its code as 8-character text.
  Sql("INSERT INTO pedido (codi, cupom, turno) VALUES ('123', '000045', '2'), ('1234', '000046', '3')");
  // Only pedido '123' matches reference 123, so '1234' must not produce a second row.
  const TResultado lida = dao.readVendaMobile(gerada);
  ASSERT_EQ(lida.Linhas(), 1);
  EXPECT_EQ(lida.Texto(0, lida.Coluna("vmo_cd_venda_mobile")), std::to_string(gerada));
  EXPECT_EQ(lida.Texto(0, lida.Coluna("cupom")), "000045");
  EXPECT_EQ(lida.Texto(0, lida.Coluna("turno")), "2");
  // The employee's name comes from the funcionarios seed row for employee 1.
  EXPECT_EQ(lida.Texto(0, lida.Coluna("nome")), "ANA");
  // An open sale has no reference, so no pedido joins and no row comes back.
  EXPECT_EQ(dao.readVendaMobile(aberta).Linhas(), 0);
}

TEST_F(VendaMobileBancoTest, HistoricoPorDatasEFuncionarios) {
  struct Linha {
    int dia;
    int32_t funcionario;
    const char* situacao;
    int32_t pdv;
  };
  // Stamps grow with the day, so the newest comes first.
  std::vector<int32_t> chave(6);
  // Rows 0–3 are complete sales on PDV 5 for days 10–13 with alternating employees. Row 4 is open
  // and row 5 is on PDV 6, and no expected list ever includes them.
  const std::vector<Linha> linhas = {{10, 1, "C", 5}, {11, 2, "C", 5}, {12, 1, "C", 5},
                                     {13, 2, "C", 5}, {11, 1, "A", 5}, {11, 1, "C", 6}};
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    // Reference 100+i gives each complete row a distinct, nonzero link.
    TVendaMobile v = NovaVenda(linhas[i].pdv, linhas[i].situacao, 100 + static_cast<int32_t>(i));
    v.vmo_cd_funcionario = linhas[i].funcionario;
    v.vmo_dt_venda.dias = Dia(2026, 12, linhas[i].dia);
    v.vmo_ts_evento.dias = Dia(2026, 12, linhas[i].dia, 8);
    chave[i] = Gravar(v);
  }
  struct Caso {
    const char* nome;
    int desde, ate;
    std::vector<int32_t> funcionarios;
    std::vector<int> esperadas;  // rows of the table above
  };
  // A bound of 0 means unbounded, and an empty employee list means everyone. For "both,
  // inclusive", days 11 and 12 give rows 2 and 1, newest first.
  const std::vector<Caso> casos = {
      {"no bound", 0, 0, {}, {3, 2, 1, 0}},
      {"from alone", 12, 0, {}, {3, 2}},
      {"to alone", 0, 11, {}, {1, 0}},
      {"both, inclusive", 11, 12, {}, {2, 1}},
      {"one day", 13, 13, {}, {3}},
      {"employee list", 0, 0, {2}, {3, 1}},
      {"employees and bounds", 10, 12, {1, 2}, {2, 1, 0}},
      {"nobody matches", 0, 0, {9}, {}},
  };
  TVendaMobileDao dao(Banco());
  for (const Caso& c : casos) {
    // Day 0 becomes TDate{0}, the value getHistoricoVendas receives for a missing bound.
    const TDate desde{c.desde ? Dia(2026, 12, c.desde) : 0};
    const TDate ate{c.ate ? Dia(2026, 12, c.ate) : 0};
    std::vector<int32_t> lidas, esperadas;
    for (const TVendaMobile& v : dao.getHistoricoVendas("5", desde, ate, c.funcionarios))
      lidas.push_back(v.vmo_cd_venda_mobile);
    for (int i : c.esperadas) esperadas.push_back(chave[static_cast<std::size_t>(i)]);
    EXPECT_EQ(lidas, esperadas) << c.nome;
  }
  // The PDV goes in as text and must be a plain number, or ErroConversao is thrown.
  EXPECT_THROW(dao.getHistoricoVendas("5 OR true", TDate{}, TDate{}, {}), ErroConversao);
}

TEST_F(VendaMobileBancoTest, AbertasHaMaisDeCincoMinutos) {
  // The clock is frozen at 05:00 on the 16th, and every event below is placed relative to it.
  const teste::RelogioParado relogio(2026, 12, 16, 5, 0);
  struct Caso {
    const char* nome;
    int segundosAntes;
    const char* situacao;
    bool listada;
  };
  // The five-minute limit is strict: 300 s before is not listed and 301 s is. A complete sale is
  // never listed, however old.
  const std::vector<Caso> casos = {
      {"5 min 1 s ago", 301, "A", true},   {"exactly 5 min ago", 300, "A", false},
      {"4 min 59 s ago", 299, "A", false}, {"an hour ago", 3600, "A", true},
      {"complete, an hour ago", 3600, "C", false},
  };
  std::vector<int32_t> esperadas;
  for (const Caso& c : casos) {
    // A complete sale gets reference 1, and open ones keep 0.
    TVendaMobile v = NovaVenda(5, c.situacao, c.situacao[0] == 'C' ? 1 : 0);
    // Seconds become a fraction of a day, the unit of .dias; for example, 301 s is 301/86400 of a
    // day before 05:00.
    v.vmo_ts_evento.dias = Dia(2026, 12, 16, 5) - c.segundosAntes / 86400.0;
    const int32_t chave = Gravar(v);
    if (c.listada) esperadas.push_back(chave);
  }
  std::vector<int32_t> lidas;
  // Listed in insertion order: the 301 s case, then the hour-old open one.
  for (const TVendaMobile& v : TVendaMobileDao(Banco()).getVendasAbertasMin()) lidas.push_back(v.vmo_cd_venda_mobile);
  EXPECT_EQ(lidas, esperadas);
}

TEST_F(VendaMobileBancoTest, TransacaoDuplicada) {
  const int32_t venda = Gravar(NovaVenda(5, "A"));
  const int32_t outra = Gravar(NovaVenda(5, "A"));
  // Two stored payments: type 1 with NSU 555 for 10.50, and type 3 with no NSU for 20.
  Gravar(Pagamento(venda, 1, "555", 10.50));
  Gravar(Pagamento(venda, 3, "", 20));
  struct Caso {
    const char* nome;
    int32_t venda, tipo;
    const char* nsu;
    double valor;
    bool duplicada;
  };
  // Amounts compare as numbers, so 10.5 matches 10.50. "no NSU" matches the stored type-3 payment
  // field for field and still is not a duplicate. The quoted NSU is matched as plain text.
  const std::vector<Caso> casos = {
      {"same payment, 10.5 against 10.50", venda, 1, "555", 10.5, true},
      {"other amount", venda, 1, "555", 10.51, false},
      {"other NSU", venda, 1, "556", 10.5, false},
      {"other type", venda, 2, "555", 10.5, false},
      {"other staged sale", outra, 1, "555", 10.5, false},
      {"no NSU", venda, 3, "", 20, false},
      {"NSU with a quote", venda, 1, "5' OR '1'='1", 10.5, false},
  };
  TVendaMobileTransacaoDao dao(Banco());
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.verificaTransacaoDuplicada(Pagamento(c.venda, c.tipo, c.nsu, c.valor)), c.duplicada) << c.nome;
  }
  // On the transaction DAO, getItens lists the sale's two payments and getTransacoes returns them
  // as a two-row result.
  EXPECT_EQ(dao.getItens(venda).size(), 2u);
  EXPECT_EQ(dao.getTransacoes(venda).Linhas(), 2);
  EXPECT_TRUE(dao.getItens(outra).empty());
}

// ---- Without the database -------------------------------------------------------------------

TEST(VendaMobileLista, ItensDeUmPacoteDeColunas) {
  // Entities are registered before loading. "CAM" names the columns and "DAD" holds the values;
  // with one column, each value makes one item, and members not listed stay 0.
  RegistrarEntidadesVendas();
  const std::vector<TVendaMobileItem> itens =
      TUtilsList<TVendaMobileItem>::loadFromJson(R"({"CAM":["vmi_cd_produto"],"DAD":[7,8]})");
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[0].vmi_cd_produto, 7);
  EXPECT_EQ(itens[1].vmi_cd_produto, 8);
  EXPECT_EQ(itens[0].vmi_cd_abastecimento, 0);
  EXPECT_EQ(itens[1].vmi_vl_quantidade, 0);
}

// An answer of the acquirer's smart terminal with every member the receipt prints.
const char* kRetorno = R"({
  "updatedAt": "16/12/2026 04:31",
  "payments": [{
    "brand": "VISA", "mask": "************1234", "terminal": "12345678", "cieloCode": "654321",
    "authCode": "A1B2C3", "amount": 123456,
    "paymentFields": {"primaryProductName": "CREDITO", "productName": "CREDITO A VISTA",
      "merchantCode": "12345678000195", "merchantName": "POSTO ZELVANO", "cityState": "SAO PAULO - SP",
      "externalCallMerchantCode": "0010000244470001", "typeName": "VENDA"}
  }]
})";

// The second argument sets vmc_fl_tipo to "X". TipoDoCartao shows the card type falls back to that
// stored value whenever the answer cannot be read.
TVendaMobileTransacao ComRetorno(std::string retorno, std::string guardado = "X") {
  TVendaMobileTransacao t;
  t.vmc_tx_retorno_operadora = std::move(retorno);
  t.vmc_fl_tipo = std::move(guardado);
  return t;
}

TEST(VendaMobileRetorno, TipoDoCartao) {
  // Builds an answer whose first payment carries only primaryProductName.
  auto produto = [](const std::string& nome) {
    return R"({"payments":[{"paymentFields":{"primaryProductName":")" + nome + R"("}}]})";
  };
  struct Caso {
    const char* nome;
    std::string retorno;
    const char* tipo;
  };
  // Blanks are trimmed (" CREDITO " → C), VOUCHER is V, and any other readable name, lowercase
  // "credito" included, is D. Input that is not JSON, an array, or JSON missing a member or with a
  // wrong type gives back the stored "X".
  const std::vector<Caso> casos = {
      {"credit with blanks", produto(" CREDITO "), "C"},
      {"voucher", produto("VOUCHER"), "V"},
      {"debit", produto("DEBITO"), "D"},
      {"lower case is another product", produto("credito"), "D"},
      {"not JSON", "VISA", "X"},
      {"empty", "", "X"},
      {"an array", "[" + produto("CREDITO") + "]", "X"},
      {"no paymentFields", R"({"payments":[{"brand":"VISA"}]})", "X"},
      {"no payments", R"({"paymentFields":{"primaryProductName":"CREDITO"}})", "X"},
      {"empty payments", R"({"payments":[]})", "X"},
      {"product name not a text", R"({"payments":[{"paymentFields":{"primaryProductName":{}}}]})", "X"},
  };
  for (const Caso& c : casos) EXPECT_EQ(ComRetorno(c.retorno).getmvc_fl_tipo_transacao(), c.tipo) << c.nome;
}

TEST(VendaMobileRetorno, Bandeira) {
  EXPECT_EQ(ComRetorno(kRetorno).getmvc_tx_bandeira_transacao(), "VISA");
  // The brand has no fallback: a payment without it, or text that is not JSON, throws Erro.
  EXPECT_THROW(ComRetorno(R"({"payments":[{}]})").getmvc_tx_bandeira_transacao(), Erro);
  EXPECT_THROW(ComRetorno("VISA").getmvc_tx_bandeira_transacao(), Erro);
}

TEST(VendaMobileRetorno, ComprovanteDoCartao) {
  const std::vector<std::string> comum = {
      "<ce><e>Cielo</e></ce>", "", "", "", "<ce>VISA - CREDITO A VISTA</ce>", "", "", "<ce>************1234</ce>",
  };
  auto esperado = [&comum](const char* via, const char* pos, bool reimpressao) {
    std::vector<std::string> l = comum;
    l[2] = std::string("<ce><e>") + via + "º Via</e></ce>";
    l.push_back(std::string("<ce>") + pos + "12345678</ce>");
    for (const char* s : {"CNPJ=12345678000195", "<n>POSTO ZELVANO</n>", "SAO PAULO - SP",
                          "0010000244470001 DOC=654321 AUT=A1B2C3", "<n>16/12/2026 04:31</n>", "VENDA", ""})
      l.emplace_back(s);
    if (reimpressao) l.emplace_back("<ce><e>REIMPRESSAO</e></ce>");
    // "R$ 1.234,56" is 11 characters: right-aligned in 25 after the label.
    l.emplace_back("<n>VALOR:              R$ 1.234,56</n>");
    return l;
  };
  const TVendaMobileTransacao t = ComRetorno(kRetorno);
  // Copy 1 is the establishment's and copy 2 the customer's. The flag only adds the reprint line
  // before the amount.
  EXPECT_EQ(t.montaComprovanteCielo(1, false), esperado("1", "VIA - ESTABELECIMENTO / POS=", false));
  EXPECT_EQ(t.montaComprovanteCielo(2, false), esperado("2", "VIA - CLIENTE / POS=", false));
  EXPECT_EQ(t.montaComprovanteCielo(2, true), esperado("2", "VIA - CLIENTE / POS=", true));
}

// Amounts arrive in cents and print with '.' for thousands and ',' for decimals. A quoted "2500"
// is accepted like a number.
TEST(VendaMobileRetorno, ValorDoComprovante) {
  struct Caso {
    const char* centavos;
    const char* linha;
  };
  // The amount stands right-aligned in 36 less its own length after "VALOR:".
  const std::vector<Caso> casos = {
      {"1050", "<n>VALOR:                    R$ 10,50</n>"},  // 8 characters in 28
      {"5", "<n>VALOR:                      R$ 0,05</n>"},
      {"123456789", "<n>VALOR:      R$ 1.234.567,89</n>"},
      {"\"2500\"", "<n>VALOR:                    R$ 25,00</n>"},
  };
  // For example, 1050 becomes "R$ 10,50", 8 characters in a field of 36 − 8 = 28, so 20 spaces
  // follow "VALOR:"; "R$ 0,05" gets 22.
  for (const Caso& c : casos) {
    std::string retorno = kRetorno;
    const std::string membro = "\"amount\": 123456";
    // Swaps only the amount member of the sample answer, leaving every other member as it is.
    retorno.replace(retorno.find(membro), membro.size(), std::string("\"amount\": ") + c.centavos);
    EXPECT_EQ(ComRetorno(retorno).montaComprovanteCielo(1, false).back(), c.linha) << c.centavos;
  }
}

TEST(VendaMobileRetorno, ComprovanteSemUmMembro) {
  // Each required member is renamed to "outro" in turn. The receipt must then fail with an Erro
  // whose message names the missing member.
  for (const char* membro : {"\"mask\"", "\"merchantName\"", "\"updatedAt\"", "\"amount\""}) {
    std::string retorno = kRetorno;
    retorno.replace(retorno.find(membro), std::string(membro).size(), "\"outro\"");
    try {
      ComRetorno(retorno).montaComprovanteCielo(1, false);
      ADD_FAILURE() << membro << " missing must fail";
    } catch (const Erro& e) {
      // substr drops the surrounding quotes, so "\"mask\"" is searched for as mask.
      EXPECT_NE(std::string(e.what()).find(std::string(membro).substr(1, std::string(membro).size() - 2)),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace vorzo
