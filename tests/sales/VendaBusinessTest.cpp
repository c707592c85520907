// Sale generation on the station fixture: every row a staged sale becomes, the term and model
// rules, the complementary text, and what a failure leaves behind once the caller rolls back.
#include "sales/VendaBusiness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BancoVendas.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "framework/Banco.hpp"
#include "framework/Log.hpp"
#include "records/ContextoPdv.hpp"
#include "sales/Nfce.hpp"
#include "sales/Venda.hpp"
#include "sales/VendaMobile.hpp"
#include "support/BancoTeste.hpp"
#include "support/EstacaoTeste.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace e = teste::estacao;

using teste::estacao::ItemEncenado;
using teste::estacao::PagamentoEncenado;

class VendaBusinessTest : public teste::TesteEstacao {
 protected:
  void SetUp() override {
    TesteEstacao::SetUp();
    if (IsSkipped()) return;
    relogio_ = std::make_unique<teste::RelogioParado>(e::kAno, e::kMes, e::kDia, 10, 30);
  }
  void TearDown() override {
    relogio_.reset();
    TesteEstacao::TearDown();
  }

  // The generation inside a transaction of the test's own, committed when it returns; the sale the
  // generator answered.
  std::optional<TVenda> Gerar(TVendaMobile& v, TConexao* conexao = nullptr) {
    TConexao& c = conexao ? *conexao : Banco();
    TTransacao transacao(c);
    TVendaBusiness negocio(c, e::kPdv);
    std::optional<TVenda> gerada = negocio.gerarVendaPorVendaMobile(v);
    transacao.Commit();
    return gerada;
  }
  // A sealed fueling of this POS, claimed as the sale operations claim it.
  int32_t AbastecimentoReservado(double litros, double preco) {
    const int32_t id = Abastecimento(litros, preco);
    EXPECT_TRUE(TAbastecimentoDao(Banco()).ReservarAbastecimento(id, 5));
    return id;
  }
  int Quantas(const std::string& tabela) { return std::stoi(Campo("SELECT count(*) FROM " + tabela)); }
  std::string Codigo(const TVendaMobile& v) { return std::to_string(v.vmo_cd_venda_referencia); }

  std::unique_ptr<teste::RelogioParado> relogio_;
};

// One fueling and a kit, cash plus a credit card in three installments: every row written.
TEST_F(VendaBusinessTest, GeracaoCompleta) {
  const int32_t abastecimento = AbastecimentoReservado(15, 6);
  TVendaMobile v = Encenar({{e::kGasolina, 15, 6, abastecimento}, {e::kCombo, 2, 10}},
                           {{3, 10}, {1, 100, "C", 3, "NSU-9", "AUT-9"}});
  ASSERT_TRUE(Gerar(v));
  const std::string codi = Codigo(v);
  ASSERT_GT(v.vmo_cd_venda_referencia, 0);

  // The header after both updates.
  EXPECT_EQ(Linhas("SELECT codi, valortotal, dtfiscal, hsmov, ven_cd_pdv_gerou_venda, placa, km, clie, ven_ds_modelo, "
                   "formapg, situfiscal, ven_fl_pedido_finalizado, situ, integracaoweb, ven_ts_venda, "
                   "ven_fl_integracao_marka, turno, pdv, dtem, vendedor, cupom FROM pedido"),
            codi + "|110|2026-12-16|10:30:00|5|ABC1D23|12345|00001|65|004|N|S|null|N|2026-12-16 10:30:00|N|1|005|"
                   "2026-12-16|0001|1\n");
  EXPECT_EQ(Campo("SELECT ven_ds_uuid ~ '^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$' "
                  "FROM pedido"),
            "t");
  const std::string bloco = "Trib aprox: Federal:R$13,61\r\nEstadual:R$19,80\r\nMunicipal:R$0,30\r\nFonte: IBPT.26.1.A";
  const std::string texto = bloco + std::string(96 - bloco.size(), ' ') + "\r\n" + "PLACA...:ABC1D23" +
                            std::string(16, ' ') + "\r\n" + "KM...:12345" + std::string(21, ' ') + "\r\n" +
                            "OPERADOR: ANA SOUZA" + std::string(13, ' ') + "\r\n";
  EXPECT_EQ(Campo("SELECT ven_tx_inf_complementar FROM pedido"), texto);

  // The items, in staging order.
  EXPECT_EQ(Linhas("SELECT pedido, controle, codpec, quant, valunit, preco, valitem, idabast, desconto, acrescimo, "
                   "vei_vl_fiscal, vei_vl_subtotal_fiscal, vei_fl_inforlub, vei_ds_funcionario, bico, encerrante, "
                   "cstsai, icm, pcusto, vei_ds_cfop, turno, dtmov, dtfiscal, vei_cd_estoque FROM itemped ORDER BY controle"),
            codi + "|1|00010|15|6|6|90|" + std::to_string(abastecimento) +
                "|0|0|6|90|N|0001|01|12345.678|060|0|4.5|5656|1|2026-12-16|2026-12-16|1\n" + codi +
                "|2|00030|2|10|10|20|null|0|0|10|20|N|0001|null|0|000|18|3.7|5102|1|2026-12-16|2026-12-16|1\n");

  // The fueling: sold, by POS 5, for this sale, and sealed again.
  EXPECT_EQ(Linhas("SELECT imprimiu, tipo, docu FROM abastecimentos"), "S|5|" + codi + "\n");
  EXPECT_TRUE(SeloConfere(abastecimento));

  // Stock at the POS's location: the fuel, and the kit through its components.
  EXPECT_EQ(Linhas("SELECT sle_cd_produto, sle_cd_estoque, sle_vl_estoque FROM saldo_estoque "
                   "ORDER BY sle_cd_produto, sle_cd_estoque"),
            "10|1|85\n20|1|94\n20|2|50\n21|1|98\n30|1|100\n");
  EXPECT_EQ(Linhas("SELECT idq, qtdeat FROM produtos ORDER BY idq"), "10|85\n20|94\n21|98\n30|100\n");

  // The payment lines and the card receivables of the card line.
  EXPECT_EQ(Linhas("SELECT pedido, nomeforma, valor, data, codpra, codadm FROM formaspagrecebida ORDER BY id"),
            codi + "|DINHEIRO|10|2026-12-16|001|null\n" + codi + "|CARTÃO CREDITO|100|2026-12-16|011|010\n");
  const std::string linhaCartao = Campo("SELECT max(id) FROM formaspagrecebida");
  EXPECT_EQ(Linhas("SELECT codadm, valor, bompa, autoriza, docu, codcli, pdv, turno, movto, car_ts_tef, "
                   "car_fl_tipo_inclusao, car_bl_pago_lio, car_cd_venda_prazo FROM cartes ORDER BY controle"),
            "010|33.33|2026-12-31|AUT-9|" + codi + "|00001|005|1|2026-12-16|2026-12-16 10:28:15|O|f|" + linhaCartao +
                "\n" + "010|33.33|2027-01-31|AUT-9|" + codi + "|00001|005|1|2026-12-16|2026-12-16 10:28:15|O|f|" +
                linhaCartao + "\n" + "010|33.34|2027-02-28|AUT-9|" + codi +
                "|00001|005|1|2026-12-16|2026-12-16 10:28:15|O|f|" + linhaCartao + "\n");

  // The NFC-e row, the first number of series 1.
  EXPECT_EQ(Linhas("SELECT nfc_cd_pedido, nfc_cd_serie, nfc_cd_nota, nfc_fl_status, nfc_ds_chave, nfc_ds_protocolo, "
                   "nfc_tx_motivo, nfc_ds_xml, nfc_fl_tolvani, nfc_dt_recibo FROM nfce"),
            codi + "|1|1|N|NÃO ENVIADA|NÃO ENVIADA|NÃO ENVIADA|NÃO ENVIADA|N|2026-12-16\n");

  // The settings carry the CSC and the SAT activation code; no log line does.
  const std::string log = teste::LerLog();
  EXPECT_EQ(log.find(e::kCsc), std::string::npos);
  EXPECT_EQ(log.find(e::kCodigoAtivacao), std::string::npos);
}

// The POS's printer is built but never opened by a sale: an unreachable or slow printer cannot
// hold the sale up.
TEST_F(VendaBusinessTest, VendaNaoAbreAImpressora) {
  teste::ImpressoraTcpFalsa impressora;
  Configurar("NAO_FISCAL", "NAO_FISCAL_CAMINHO", impressora.Porta());
  TVendaMobile v = Encenar({{e::kAgua, 1, 10}}, {{3, 10}});
  ASSERT_TRUE(Gerar(v));
  EXPECT_EQ(impressora.Conexoes(), 0);
  EXPECT_EQ(impressora.Recebido(), "");
}

TEST_F(VendaBusinessTest, PrazoDaVendaPorMisturaDePagamentos) {
  struct Caso {
    const char* nome;
    std::vector<PagamentoEncenado> pagamentos;
    std::string formapg;
  };
  const std::vector<Caso> casos = {
      {"cash", {{3, 10}}, "001"},
      {"card", {{1, 10, "D"}}, "011"},
      {"cash and card", {{3, 4}, {2, 6, "C"}}, "004"},
      {"card then cash", {{1, 6, "C"}, {3, 4}}, "004"},
      {"two cards", {{1, 6, "C"}, {2, 4, "D"}}, "011"},
      {"one credit term", {{6, 10}}, "005"},
      {"an unknown type only", {{9, 10}}, "null"},
      {"an unknown type beside cash", {{9, 5}, {3, 5}}, "001"},
  };
  for (const Caso& c : casos) {
    TVendaMobile v = Encenar({{e::kAgua, 1, 10}}, c.pagamentos, e::kCliente, "005");
    ASSERT_TRUE(Gerar(v)) << c.nome;
    EXPECT_EQ(Campo("SELECT formapg FROM pedido WHERE codi = '" + Codigo(v) + "'"), c.formapg) << c.nome;
    EXPECT_EQ(std::stoul(Campo("SELECT count(*) FROM formaspagrecebida WHERE pedido = '" + Codigo(v) + "'")),
              c.pagamentos.size())
        << c.nome << ": one line per payment";
  }
}

TEST_F(VendaBusinessTest, ModeloPorConfiguracaoDoPdv) {
  struct Caso {
    const char* nome;
    const char* nfce;
    const char* sat;
    bool gerada;
    const char* modelo;
    int linhasNfce;
    const char* cupom;
  };
  const std::vector<Caso> casos = {
      {"NFC-e and SAT", "SIM", "SIM", true, "65", 1, "1"},
      {"SAT only", "NAO", "SIM", true, "59", 0, "null"},
      {"neither", "NAO", " SIM", false, nullptr, 0, nullptr},
  };
  for (const Caso& c : casos) {
    Sql("DELETE FROM nfce; DELETE FROM pedido; DELETE FROM itemped; DELETE FROM formaspagrecebida");
    Configurar("NFCE", "NFCE_USA_NFCE", c.nfce);
    Configurar("SAT", "SAT_USA_SAT", c.sat);
    teste::ApagarLog();
    TVendaMobile v = Encenar({{e::kAgua, 1, 10}}, {{3, 10}});
    const std::optional<TVenda> venda = Gerar(v);
    EXPECT_EQ(venda.has_value(), c.gerada) << c.nome;
    EXPECT_EQ(Quantas("nfce"), c.linhasNfce) << c.nome;
    if (c.gerada) {
      EXPECT_EQ(Campo("SELECT ven_ds_modelo FROM pedido"), c.modelo) << c.nome;
      EXPECT_EQ(Campo("SELECT cupom FROM pedido"), c.cupom) << c.nome;
      EXPECT_EQ(Campo("SELECT ven_tx_inf_complementar LIKE 'Trib aprox%' FROM pedido"), c.linhasNfce ? "t" : "f")
          << c.nome << ": the tax block only for NFC-e";
      // The sale answered is the row as stored after the generator's last update (number and
      // complementary text included): the rest of the call works from it without reading it.
      ASSERT_TRUE(venda) << c.nome;
      EXPECT_EQ(venda->ToJson(), TVendaDao(Banco()).Read(Codigo(v)).ToJson()) << c.nome;
    } else {
      EXPECT_EQ(v.vmo_cd_venda_referencia, 0);
      for (const char* tabela : {"pedido", "itemped", "formaspagrecebida", "cartes"})
        EXPECT_EQ(Quantas(tabela), 0) << tabela;
      EXPECT_NE(teste::LerLog().find("Erro: Nfce/Sat nao configurado"), std::string::npos);
    }
  }
}

TEST_F(VendaBusinessTest, TextoComplementar) {
  // A sale of one item stored by hand, so that each case changes one thing.
  Sql("INSERT INTO pedido (codi, vendedor, km, placa) VALUES ('900', '0002', 0, NULL)");
  Sql("INSERT INTO itemped (vei_cd_itemped, pedido, controle, codpec, valitem) VALUES (1, '900', 1, '00010', 100)");
  TVendaBusiness negocio(Banco(), e::kPdv);
  const std::string operador = "OPERADOR: BRUNO LIMA" + std::string(12, ' ') + "\r\n";
  auto bloco = [](const std::string& federal, const std::string& estadual, const std::string& municipal) {
    const std::string b = "Trib aprox: Federal:R$" + federal + "\r\nEstadual:R$" + estadual + "\r\nMunicipal:R$" +
                          municipal + "\r\nFonte: IBPT.26.1.A";
    return b + std::string(96 - b.size(), ' ') + "\r\n";
  };
  EXPECT_EQ(negocio.getInfComplementar(32, "900", Banco(), true), bloco("13,45", "18,00", "0,00") + operador);
  EXPECT_EQ(negocio.getInfComplementar(32, "900", Banco(), false), operador) << "no tax block, no km line for 0";

  // An NCM missing from the table adds nothing; the other item still counts.
  Sql("UPDATE produtos SET ncm = '99999999' WHERE idq = 20");
  Sql("INSERT INTO itemped (vei_cd_itemped, pedido, controle, codpec, valitem) VALUES (2, '900', 2, '00020', 50)");
  EXPECT_EQ(negocio.getInfComplementar(32, "900", Banco(), true), bloco("13,45", "18,00", "0,00") + operador);

  // Every optional line, in order; the observation unpadded, a longer line never cut.
  Sql("UPDATE pedido SET km = 1500.5, placa = 'XYZ9A87', ordemabastecimento = '77', "
      "ven_tx_observacao = 'Entregar na portaria dos fundos', ven_fl_autorizado_biometria = 'S' WHERE codi = '900'");
  EXPECT_EQ(negocio.getInfComplementar(20, "900", Banco(), false),
            "ORDEM...:77         \r\nPLACA...:XYZ9A87    \r\nKM...:1500,5        \r\nEntregar na portaria dos fundos\r\n"
            "OPERADOR: BRUNO LIMA\r\nAutorizado por assinatura biométrica\r\n");
  // No employee: the operator line stays, with no name.
  Sql("UPDATE pedido SET vendedor = '9999', km = 0, placa = NULL, ordemabastecimento = NULL, "
      "ven_tx_observacao = NULL, ven_fl_autorizado_biometria = NULL");
  EXPECT_EQ(negocio.getInfComplementar(32, "900", Banco(), false), "OPERADOR:" + std::string(23, ' ') + "\r\n");
}

TEST_F(VendaBusinessTest, RecebiveisDeCartao) {
  struct Caso {
    const char* nome;
    PagamentoEncenado pagamento;
    std::string esperado;  // CODADM|VALOR|BOMPA|AUTORIZA per receivable
  };
  const std::vector<Caso> casos = {
      {"no installments is one", {1, 10, "C", 0, "NSU-1", "AUT-1"}, "010|10|2026-12-31|AUT-1\n"},
      {"negative installments is one", {1, 10, "C", -2, "NSU-1", "AUT-1"}, "010|10|2026-12-31|AUT-1\n"},
      {"no authoriser NSU: the NSU", {2, 10, "D", 1, "NSU-7", ""}, "020|10|2026-12-17|NSU-7\n"},
      {"two installments of an odd amount", {1, 10.01, "C", 2, "N", "A"},
       "010|5|2026-12-31|A\n010|5.01|2027-01-31|A\n"},
  };
  for (const Caso& c : casos) {
    Sql("DELETE FROM cartes");
    TVendaMobile v = Encenar({{e::kAgua, 1, c.pagamento.valor}}, {c.pagamento});
    ASSERT_TRUE(Gerar(v)) << c.nome;
    EXPECT_EQ(Linhas("SELECT codadm, valor, bompa, autoriza FROM cartes ORDER BY controle"), c.esperado) << c.nome;
  }
}

// An acquirer that never pays on a weekend has no instalment due on one: 100.00 in three from
// Thursday 31/12/2026 falls on Sunday 31/01 and Sunday 28/02 a month on, paid the Monday after.
// Where it has its own days for an instalment they count from the movement day, the weekend rule
// all the same (45 days: Saturday 30/01; 74 days: Sunday 28/02).
TEST_F(VendaBusinessTest, ParcelasDeCartaoForaDoFimDeSemana) {
  Sql("UPDATE administradora SET adm_fl_venc_fim_de_semana = 'N' WHERE codadm = '010'");
  struct Caso {
    const char* nome;
    std::string parcelamento;  // the acquirer's instalment rows
    std::string esperado;      // VALOR|BOMPA per receivable
  };
  const std::vector<Caso> casos = {
      {"um mês de cada vez", "", "33.33|2026-12-31\n33.33|2027-02-01\n33.34|2027-03-01\n"},
      {"dias da parcela",
       "INSERT INTO administradora_parcelamento (apa_cd_adm_parcelamento, apa_cd_administradora, apa_cd_parcela, "
       "apa_cd_qtd_dias) VALUES (1, 10, 2, 45), (2, 10, 3, 74)",
       "33.33|2026-12-31\n33.33|2027-02-01\n33.34|2027-03-01\n"},
      {"dias só da segunda",
       "INSERT INTO administradora_parcelamento (apa_cd_adm_parcelamento, apa_cd_administradora, apa_cd_parcela, "
       "apa_cd_qtd_dias) VALUES (1, 10, 2, 10)",
       "33.33|2026-12-31\n33.33|2026-12-28\n33.34|2027-03-01\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Sql("DELETE FROM cartes; DELETE FROM administradora_parcelamento");
    if (!c.parcelamento.empty()) Sql(c.parcelamento);
    TVendaMobile v = Encenar({{e::kAgua, 1, 100}}, {{1, 100, "C", 3, "NSU-1", "AUT-1"}});
    ASSERT_TRUE(Gerar(v));
    EXPECT_EQ(Linhas("SELECT valor::numeric(18,2), bompa FROM cartes ORDER BY controle"), c.esperado);
  }
}

// A station without the acquirers' instalment table: the pay-out date falls back to the movement
// date, and the card sale is made in the same transaction.
TEST_F(VendaBusinessTest, CartaoSemTabelaDeParcelamentoGeraAVenda) {
  Sql("DROP TABLE administradora_parcelamento");
  TVendaMobile v = Encenar({{e::kAgua, 1, 10}}, {{1, 10, "C", 2, "NSU-1", "AUT-1"}});
  ASSERT_TRUE(Gerar(v));
  EXPECT_EQ(Linhas("SELECT codadm, valor, bompa FROM cartes ORDER BY controle"),
            "010|5|2026-12-16\n010|5|2027-01-16\n");
  EXPECT_EQ(Quantas("pedido"), 1);
  EXPECT_EQ(Quantas("itemped"), 1);
}

TEST_F(VendaBusinessTest, ProdutoDeLojaNaoTocaAbastecimentos) {
  const int32_t livre = Abastecimento(5, 6);
  const std::string antes = Linhas("SELECT * FROM abastecimentos");
  TVendaMobile v = Encenar({{e::kAgua, 3, 3.5}}, {{3, 10.5}});
  ASSERT_TRUE(Gerar(v));
  EXPECT_EQ(Linhas("SELECT bico, encerrante, idabast, vei_vl_fiscal FROM itemped"), "null|0|null|3.5\n");
  EXPECT_EQ(Linhas("SELECT * FROM abastecimentos"), antes);
  EXPECT_TRUE(SeloConfere(livre));
}

// A product sold in two items and in two kits moves once per item and component, each move from
// where the one before left it, as the log tells item by item; the whole sale's stock is one
// UPDATE of the products and one of the balances. The sale's products learn the stock the
// product's own last item left (the kits' component moves are not theirs to tell).
TEST_F(VendaBusinessTest, ItensRepetidosEKitsMovemOEstoqueNumComandoPorTabela) {
  teste::ContarComandosDeEstoque(Banco());
  TVendaMobile v = Encenar({{e::kCombo, 1, 10}, {e::kAgua, 2, 3.5}, {e::kAgua, 1.5, 3.5}, {e::kCombo, 1, 10}},
                           {{3, 32.25}});
  teste::ApagarLog();
  TContextoPdv contexto(Banco(), e::kPdv);
  {
    TTransacao transacao(Banco());
    TVendaBusiness negocio(contexto);
    ASSERT_TRUE(negocio.gerarVendaPorVendaMobile(v));
    transacao.Commit();
  }
  EXPECT_EQ(Linhas("SELECT sle_cd_produto, sle_cd_estoque, sle_vl_estoque FROM saldo_estoque "
                   "ORDER BY sle_cd_produto, sle_cd_estoque"),
            "10|1|100\n20|1|90.5\n20|2|50\n21|1|98\n30|1|100\n");
  EXPECT_EQ(Linhas("SELECT idq, qtdeat FROM produtos ORDER BY idq"), "10|100\n20|90.5\n21|98\n30|100\n");
  EXPECT_EQ(Linhas("SELECT tabela, count(*) FROM comandos_estoque GROUP BY tabela ORDER BY tabela"),
            "produtos|1\nsaldo_estoque|1\n");
  EXPECT_EQ(teste::LinhasDoLogDesde("saldo_estoque -> Produto: "),
            (std::vector<std::string>{
                "saldo_estoque -> Produto: 00020 - Saldo anterior: 100 - Quantidade Vendida: 3 - Saldo calculado: 97",
                "saldo_estoque -> Produto: 00021 - Saldo anterior: 100 - Quantidade Vendida: 1 - Saldo calculado: 99",
                "saldo_estoque -> Produto: 00020 - Saldo anterior: 97 - Quantidade Vendida: 2 - Saldo calculado: 95",
                "saldo_estoque -> Produto: 00020 - Saldo anterior: 95 - Quantidade Vendida: 1,5 - Saldo calculado: "
                "93,5",
                "saldo_estoque -> Produto: 00020 - Saldo anterior: 93,5 - Quantidade Vendida: 3 - Saldo calculado: "
                "90,5",
                "saldo_estoque -> Produto: 00021 - Saldo anterior: 99 - Quantidade Vendida: 1 - Saldo calculado: 98"}));
  EXPECT_EQ(teste::LinhasDoLog("SQL-UPDATE: UPDATE produtos").size(), 6u);
  EXPECT_DOUBLE_EQ(contexto.Produtos().PorChave(e::kAgua).pun_vl_quantidade, 93.5);
}

// Each generation runs under the fueling table's rules: a fueling stored sold before its item is
// refused, which is why the item goes first.
TEST_F(VendaBusinessTest, AbastecimentoVendidoSoComSeuItem) {
  const int32_t id = AbastecimentoReservado(10, 6);
  TAbastecimentoDao dao(Banco());
  TAbastecimento a = dao.Read(id);
  a.abt_fl_imprimiu = "S";
  EXPECT_THROW(dao.alterar(a), ErroBanco) << "the rule the write order answers";
  TVendaMobile v = Encenar({{e::kGasolina, 10, 6, id}}, {{3, 60}});
  ASSERT_TRUE(Gerar(v));
  EXPECT_EQ(Campo("SELECT imprimiu FROM abastecimentos WHERE controle = " + std::to_string(id)), "S");
}

TEST_F(VendaBusinessTest, FalhaDepoisDaReservaDesfazTudo) {
  const int32_t id = AbastecimentoReservado(10, 6);
  const std::string abastecimentoAntes = Linhas("SELECT * FROM abastecimentos");
  const std::string seloAntes = Linhas("SELECT * FROM cripto");
  // Refuses the header's last update (the one with the complementary text).
  Sql("CREATE FUNCTION recusa_texto() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.ven_tx_inf_complementar IS NOT NULL THEN RAISE EXCEPTION 'recusado pelo teste'; END IF; "
      "RETURN NEW; END $$; "
      "CREATE TRIGGER recusa_texto BEFORE UPDATE ON pedido FOR EACH ROW EXECUTE FUNCTION recusa_texto()");
  TVendaMobile v = Encenar({{e::kGasolina, 10, 6, id}}, {{1, 60, "C", 2}});
  EXPECT_THROW(Gerar(v), ErroBanco);
  for (const char* tabela : {"pedido", "itemped", "formaspagrecebida", "cartes", "nfce"})
    EXPECT_EQ(Quantas(tabela), 0) << tabela;
  EXPECT_EQ(Linhas("SELECT * FROM abastecimentos"), abastecimentoAntes);
  EXPECT_EQ(Linhas("SELECT * FROM cripto"), seloAntes);
  EXPECT_EQ(Campo("SELECT sle_vl_estoque FROM saldo_estoque WHERE sle_cd_produto = 10"), "100");

  Sql("DROP TRIGGER recusa_texto ON pedido");
  TVendaMobile outra = Encenar({{e::kAgua, 1, 10}}, {{3, 10}});
  ASSERT_TRUE(Gerar(outra));
  EXPECT_EQ(Campo("SELECT cupom FROM pedido"), "1") << "the number came back to the series";
}

TEST_F(VendaBusinessTest, SegundaVendaEsperaONumero) {
  TVendaMobile primeira = Encenar({{e::kAgua, 1, 10}}, {{3, 10}});
  TVendaMobile segunda = Encenar({{e::kAgua, 1, 10}}, {{3, 10}});
  std::unique_ptr<TConexao> outra = NovaConexao();
  const int pidOutra = std::stoi(std::string(outra->Executar("SELECT pg_backend_pid()").Texto(0, 0)));
  std::unique_ptr<TConexao> observador = NovaConexao();
  std::atomic<bool> terminou{false};
  {
    TTransacao transacao(Banco());
    TVendaBusiness negocio(Banco(), e::kPdv);
    ASSERT_TRUE(negocio.gerarVendaPorVendaMobile(primeira));
    std::thread concorrente([&] {
      Gerar(segunda, outra.get());
      terminou = true;
    });
    // The second waits on what the open first transaction holds (its stock row comes before the
    // series' number); pg_locks shows that session waiting. Other test processes share the server.
    EXPECT_TRUE(teste::AguardarBloqueio(*observador, "pid = " + std::to_string(pidOutra)));
    EXPECT_FALSE(terminou.load());
    transacao.Commit();
    concorrente.join();
  }
  EXPECT_TRUE(terminou.load());
  EXPECT_EQ(Linhas("SELECT cupom FROM pedido ORDER BY cupom::int"), "1\n2\n");
  EXPECT_EQ(Campo("SELECT cupom FROM pedido WHERE codi = '" + Codigo(segunda) + "'"), "2");
  outra.reset();
}

TEST_F(VendaBusinessTest, EntradaInvalidaFalhaComClareza) {
  struct Caso {
    const char* nome;
    std::function<TVendaMobile()> encenar;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"quantity 0",
       [&] { return Encenar({{e::kAgua, 1, 10}, {e::kCopo, 0, 0.5}}, {{3, 10}}); }, "quantidade inválida: 0"},
      {"POS reference not a number",
       [&] {
         Sql("UPDATE pdv SET codpdv = 'P05'; UPDATE configpista SET codpdv = 'P05'");
         return Encenar({{e::kGasolina, 10, 6, AbastecimentoReservado(10, 6)}}, {{3, 60}});
       },
       "\"P05\""},
  };
  for (const Caso& c : casos) {
    TVendaMobile v = c.encenar();
    try {
      Gerar(v);
      ADD_FAILURE() << c.nome << " must fail";
    } catch (const Erro& erro) {
      EXPECT_NE(std::string(erro.what()).find(c.mensagem), std::string::npos) << c.nome << ": " << erro.what();
    }
    for (const char* tabela : {"pedido", "itemped", "formaspagrecebida", "nfce"})
      EXPECT_EQ(Quantas(tabela), 0) << c.nome << ": " << tabela;
  }
}

TEST_F(VendaBusinessTest, AtualizarItensEncenados) {
  const int32_t id = AbastecimentoReservado(10, 6);
  TVendaMobile v = Encenar({{e::kGasolina, 10, 6, id}, {e::kAgua, 4, 2.5}}, {{3, 70}});
  TVendaBusiness negocio(Banco(), e::kPdv);
  const std::string antes = Linhas("SELECT * FROM venda_mobile_item ORDER BY vmi_cd_venda_mobile_item");
  EXPECT_EQ(negocio.atualizarVendaMobileItem(v.vmo_cd_venda_mobile, R"({"ITENS":[]})"), 0);
  EXPECT_EQ(Linhas("SELECT * FROM venda_mobile_item ORDER BY vmi_cd_venda_mobile_item"), antes);

  // A discount on the fueling, a surcharge on the product (found by its key).
  const std::string pacote = R"({"ITENS":[{"vmi_cd_abastecimento":)" + std::to_string(id) +
                             R"(,"vmi_vl_desconto":1.5},{"vmi_cd_produto":20,"vmi_vl_acrescimo":0.1}]})";
  EXPECT_DOUBLE_EQ(negocio.atualizarVendaMobileItem(v.vmo_cd_venda_mobile, pacote), 58.5 + 10.1);
  EXPECT_EQ(Linhas("SELECT vmi_vl_item, vmi_vl_unitario, vmi_vl_acrescimo, vmi_vl_desconto FROM venda_mobile_item "
                   "ORDER BY vmi_cd_venda_mobile_item"),
            "58.50|5.850|0.00|0.00\n10.10|2.525|0.00|0.00\n");

  Sql("UPDATE venda_mobile_item SET vmi_vl_quantidade = 0 WHERE vmi_cd_produto = 20");
  EXPECT_THROW(negocio.atualizarVendaMobileItem(v.vmo_cd_venda_mobile, R"({"ITENS":[{"vmi_cd_produto":20,"vmi_vl_desconto":1}]})"),
               Erro);

  TVendaMobileItem segundo;
  segundo.vmi_cd_venda_mobile = v.vmo_cd_venda_mobile;
  segundo.vmi_cd_produto = e::kAgua;
  segundo.vmi_vl_quantidade = 1;
  segundo.vmi_vl_unitario = segundo.vmi_vl_item = 2.5;
  ASSERT_TRUE(TVendaMobileItemDao(Banco()).incluir(segundo));
  try {
    negocio.atualizarVendaMobileItem(v.vmo_cd_venda_mobile, R"({"ITENS":[{"vmi_cd_produto":20,"vmi_vl_desconto":1}]})");
    ADD_FAILURE() << "two stored items of one product must fail";
  } catch (const Erro& erro) {
    EXPECT_STREQ(erro.what(), "Mais de um VendaMobileItem para essa venda e esse produto");
  }
}

TEST_F(VendaBusinessTest, CancelarLiberaAsReservas) {
  const int32_t meu = AbastecimentoReservado(10, 6);
  const int32_t outro = Abastecimento(5, 6);
  ASSERT_TRUE(TAbastecimentoDao(Banco()).ReservarAbastecimento(outro, 7));
  TVendaMobile v = Encenar({{e::kGasolina, 10, 6, meu}, {e::kAgua, 1, 2.5}}, {{3, 62.5}});
  TVendaBusiness negocio(Banco(), e::kPdv);
  EXPECT_TRUE(negocio.cancelarVendaPorVendaMobile(v));
  EXPECT_EQ(Linhas("SELECT controle, tipo FROM abastecimentos ORDER BY controle"),
            std::to_string(meu) + "|null\n" + std::to_string(outro) + "|7\n");
  EXPECT_TRUE(SeloConfere(meu));
}

// A credit-term payment leaves the customer's receivable, due by the term's bands, and the sale
// can print its promissory note on the POS printer's file port.
TEST_F(VendaBusinessTest, RecebivelENotaPromissoria) {
  TVendaMobile v = Encenar({{e::kAgua, 2, 3.5}}, {{6, 7}}, e::kCliente, "005");
  ASSERT_TRUE(Gerar(v));
  const std::string codi = Codigo(v);
  // Movement day 16 falls in the band 16-31, due on the 10th of the next month, a Sunday: the term
  // does not fall due on a weekend, so Monday the 11th.
  EXPECT_EQ(Linhas("SELECT docu, movto, clie, valor, tipo, dtvc, matricula, pdv, turno, cupom, fin_cd_tipocf, prazo "
                   "FROM financeiro"),
            codi + "|2026-12-16|00002|7|VENDA|2027-01-11|0001|005|1|null|0|005\n");
  EXPECT_EQ(Linhas("SELECT nomeforma, codpra FROM formaspagrecebida"), "NOTAS|005\n");

  const TVenda venda = TVendaDao(Banco()).Read(codi);
  const auto arquivo = PastaImpressao() / "naofiscal.prn";
  {
    TVendaBusiness negocio(Banco(), e::kPdv);
    EXPECT_FALSE(negocio.ImprimeNotaPromissoria(venda, false)) << "switched off";
  }
  EXPECT_FALSE(std::filesystem::exists(arquivo));
  Configurar("PDV", "IMPRIMI_PROMISSORIA", "SIM");
  {
    TVendaBusiness negocio(Banco(), e::kPdv);
    EXPECT_TRUE(negocio.ImprimeNotaPromissoria(venda, false));
  }
  const std::string impresso = teste::LerArquivoInteiro(arquivo);
  EXPECT_NE(impresso.find("NOTA PROMISSORIA"), std::string::npos);
  EXPECT_NE(impresso.find("TRANSPORTES ALFA"), std::string::npos);
  EXPECT_NE(impresso.find("11/01/2027"), std::string::npos);

  // A sale without a credit-term payment prints nothing.
  TVendaMobile aVista = Encenar({{e::kAgua, 1, 3.5}}, {{3, 3.5}});
  ASSERT_TRUE(Gerar(aVista));
  std::filesystem::remove(arquivo);
  TVendaBusiness negocio(Banco(), e::kPdv);
  EXPECT_FALSE(negocio.ImprimeNotaPromissoria(TVendaDao(Banco()).Read(Codigo(aVista)), false));
  EXPECT_FALSE(std::filesystem::exists(arquivo));
}

}  // namespace
}  // namespace vorzo
