#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Encerrante.hpp"
#include "forecourt/TrocaPreco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Numeros.hpp"
#include "PistaTeste.hpp"

namespace vorzo {
namespace {

class EncerranteTest : public teste::PistaTeste {
 protected:
  int32_t Descontinuidade(const std::string& bico, double inicial, double final) {
    TDescontinuidade d;
    d.des_cd_bico = bico;
    d.des_cd_bomba = "001";
    d.des_vl_encerrante_inicial = inicial;
    d.des_vl_encerrante_final = final;
    d.des_fl_situacao = "F";
    return d.DescontinuidadeEstouroEncerrante(Banco());
  }
  int Abertos(const std::vector<TEncerrante>& linhas) {
    int n = 0;
    for (const TEncerrante& e : linhas) n += e.enc_fl_preco_alterado.empty() ? 1 : 0;
    return n;
  }
};

TEST_F(EncerranteTest, DescontinuidadeFechaALinhaAbertaEAbreOutra) {
  TDescontinuidadeDao descontinuidades(Banco());
  EXPECT_EQ(descontinuidades.GetMaxDescontinuidadeBico("01"), 0);

  // No open row yet: only the new one.
  const int32_t primeira = Descontinuidade("01", 1000, 12.5);
  ASSERT_GT(primeira, 0);
  std::vector<TEncerrante> linhas = Encerrantes("01");
  ASSERT_EQ(linhas.size(), 1u);
  const TEncerrante& aberta = linhas[0];
  EXPECT_EQ(aberta.enc_fl_preco_alterado, "");
  EXPECT_EQ(aberta.enc_cd_caixa, kCaixaAberto);
  EXPECT_EQ(aberta.enc_ds_turno, "2º TURNO");
  EXPECT_EQ(aberta.enc_cd_pdv, "001");
  EXPECT_EQ(aberta.enc_dt_movimento.dias, Hoje());
  EXPECT_EQ(aberta.enc_cd_tanque, "T1");
  EXPECT_EQ(aberta.enc_cd_produto, "00001");
  EXPECT_EQ(aberta.enc_cd_bomba, 1);
  EXPECT_DOUBLE_EQ(aberta.enc_vl_abertura, 12.5);
  EXPECT_DOUBLE_EQ(aberta.enc_vl_fechamento, 12.5);
  EXPECT_EQ(aberta.enc_cd_produto_lmc, "810102001");
  EXPECT_EQ(aberta.enc_cd_substituicao, primeira);

  // With an open row: it closes at the last valid totalizer with "A" and the product's prices.
  Sql("UPDATE produtos SET valvenda = 6.15 WHERE codpro = '00001'");
  const int32_t segunda = Descontinuidade("01", 1500.25, 3);
  linhas = Encerrantes("01");
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_EQ(Abertos(linhas), 1);
  EXPECT_EQ(linhas[0].enc_fl_preco_alterado, "A");
  EXPECT_DOUBLE_EQ(linhas[0].enc_vl_abertura, 12.5);
  EXPECT_DOUBLE_EQ(linhas[0].enc_vl_fechamento, 1500.25);
  EXPECT_DOUBLE_EQ(linhas[0].enc_vl_preco_venda, 6.15);
  EXPECT_DOUBLE_EQ(linhas[0].enc_vl_preco_custo, 4.5678);
  EXPECT_EQ(linhas[1].enc_fl_preco_alterado, "");
  EXPECT_DOUBLE_EQ(linhas[1].enc_vl_abertura, 3);
  EXPECT_EQ(linhas[1].enc_cd_substituicao, segunda);
  EXPECT_EQ(linhas[1].enc_cd_produto_lmc, "810102001");
  EXPECT_EQ(descontinuidades.GetMaxDescontinuidadeBico("01"), segunda);
  EXPECT_EQ(descontinuidades.GetMaxDescontinuidadeBico("02"), 0);
  EXPECT_EQ(Encerrantes("02").size(), 0u);
  EXPECT_FALSE(descontinuidades.temDescontinuidade("01"));
  Sql("UPDATE descontinuidade_encerrante SET situ = 'I' WHERE id_descontinuidade = " + std::to_string(primeira));
  EXPECT_TRUE(descontinuidades.temDescontinuidade("01"));
}

TEST_F(EncerranteTest, NovaLinhaNomeiaASuaPropriaDescontinuidade) {
  // The POS program recorded a newer discontinuity of the nozzle in the meantime.
  TDescontinuidade d;
  d.des_cd_bico = "01";
  d.des_vl_encerrante_final = 50;
  ASSERT_TRUE(TDescontinuidadeDao(Banco()).incluir(d));
  TDescontinuidade outra = d;
  outra.des_cd_descontinuidade = 0;
  ASSERT_TRUE(TDescontinuidadeDao(Banco()).incluir(outra));
  ASSERT_GT(outra.des_cd_descontinuidade, d.des_cd_descontinuidade);
  d.AlteraEncerrante(Banco());
  const std::vector<TEncerrante> linhas = Encerrantes("01");
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_EQ(linhas[0].enc_cd_substituicao, d.des_cd_descontinuidade);
}

TEST_F(EncerranteTest, SemCaixaAbertoDoPdvUsaOUltimoDePista) {
  Sql("INSERT INTO pdv (idq, codpdv, tipo) VALUES (2, '002', 'P')");
  Sql("UPDATE bombas SET codpdv = '003' WHERE codbom = '01'");
  Descontinuidade("01", 10, 20);
  const std::vector<TEncerrante> linhas = Encerrantes("01");
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_EQ(linhas[0].enc_cd_caixa, kCaixaAberto);
  EXPECT_EQ(linhas[0].enc_cd_pdv, "001");
}

TEST_F(EncerranteTest, AberturaEFechamentoDeCaixa) {
  TEncerranteDao dao(Banco());
  Sql("UPDATE bombas SET multiplicador = 2, filial = 5 WHERE codbom = '01'");
  // No history: each active nozzle opens at its fiscal totalizer.
  dao.AberturaDeCaixa(CaixaAberto());
  const std::vector<std::pair<std::string, double>> fiscais = {{"01", 500}, {"02", 700}, {"03", 300}};
  for (const auto& [bico, fiscal] : fiscais) {
    SCOPED_TRACE(bico);
    const std::vector<TEncerrante> linhas = Encerrantes(bico);
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_DOUBLE_EQ(linhas[0].enc_vl_abertura, fiscal);
    EXPECT_DOUBLE_EQ(linhas[0].enc_vl_fechamento, fiscal);
    EXPECT_EQ(linhas[0].enc_cd_caixa, kCaixaAberto);
    EXPECT_EQ(linhas[0].enc_ds_turno, "2º TURNO");
  }
  TEncerrante linha = dao.read(kCaixaAberto, "01");
  ASSERT_GT(linha.enc_cd_encerrante, 0);
  EXPECT_EQ(linha.enc_cd_produto_lmc, "810102001");
  EXPECT_DOUBLE_EQ(linha.enc_vl_preco_venda, 6.00);
  EXPECT_EQ(linha.enc_cd_multiplicador, 2);
  EXPECT_EQ(linha.enc_cd_filial, 5);
  EXPECT_EQ(linha.enc_cd_bomba, 1);
  EXPECT_EQ(dao.read(41, "01").enc_cd_encerrante, 0);
  EXPECT_EQ(dao.getPorUltimoCaixaAberto("01").enc_cd_encerrante, linha.enc_cd_encerrante);

  // Closing: the open row of the shift takes the nozzle's fiscal totalizer (not when it is 0).
  Sql("UPDATE bombas SET ultimoabastecimento = 555.5 WHERE codbom = '01'");
  Sql("UPDATE bombas SET ultimoabastecimento = 0 WHERE codbom = '02'");
  dao.FechamentoDeCaixa(CaixaAberto());
  EXPECT_DOUBLE_EQ(dao.read(kCaixaAberto, "01").enc_vl_fechamento, 555.5);
  EXPECT_DOUBLE_EQ(dao.read(kCaixaAberto, "02").enc_vl_fechamento, 700);

  // The next shift continues from the closing totalizer.
  TCaixa seguinte = CaixaAberto();
  seguinte.cai_cd_caixa_referencia = 43;
  seguinte.cai_ds_turno = "3º TURNO";
  dao.AberturaDeCaixa(seguinte);
  const TEncerrante continua = dao.read(43, "01");
  EXPECT_DOUBLE_EQ(continua.enc_vl_abertura, 555.5);
  EXPECT_DOUBLE_EQ(continua.enc_vl_fechamento, 555.5);
}

// ---- Price changes ----

class TrocaPrecoTest : public teste::PistaTeste {
 protected:
  void SetUp() override {
    PistaTeste::SetUp();
    if (IsSkipped()) return;
    // A nozzle of the product on another controller, still at the old price.
    Sql("INSERT INTO bombas (codbom, codpro, codpdv, codtan, codcb, ilha, ultimoabastecimento, preco, bic_fl_ativo, "
        " bic_cd_concentrador) VALUES ('04', '00001', '001', 'T4', '0A', 4, 900, 6.00, 'S', 99)");
    Sql("INSERT INTO preco_programado (controle, codpro, preco_previsto, situ, autorizada) VALUES "
        " (1, '00001', 6.199, 'N', 'S'), (2, '00002', 5.10, 'N', 'N'), (3, '00002', 5.20, 'S', 'S')");
  }
  std::string Situacao() { return Consultar("SELECT situ FROM preco_programado WHERE controle = 1"); }
};

TEST_F(TrocaPrecoTest, TrocaConcluidaSoQuandoTodosOsBicosTemONovoPreco) {
  struct Caso {
    const char* nome;
    bool integraPorPdv;
    const char* depoisDoPrimeiro;
    const char* depoisDoSegundo;
  };
  for (const Caso& c : {Caso{"todos os concentradores", false, "N", "N"}, Caso{"por PDV", true, "N", "S"}}) {
    SCOPED_TRACE(c.nome);
    Sql("DELETE FROM empresa; DELETE FROM fechabomba; DELETE FROM troca_preco_bico; "
        " UPDATE preco_programado SET situ = 'N' WHERE controle = 1;"
        " UPDATE bombas SET preco = 6.00; UPDATE produtos SET valvenda = 6.00 WHERE codpro = '00001';");
    Sql(std::string("INSERT INTO empresa (unn_bl_integra_por_pdv) VALUES (") + (c.integraPorPdv ? "true" : "false") +
        ")");
    TEncerranteDao(Banco()).AberturaDeCaixa(CaixaAberto());
    Sql("DELETE FROM fechabomba WHERE codbom = '02'");  // nozzle 02 has no open row

    std::vector<TTrocaPreco> trocas = TTrocaPrecoDao(Banco()).getTrocas();
    ASSERT_EQ(trocas.size(), 1u);
    TTrocaPreco& troca = trocas[0];
    EXPECT_EQ(troca.prp_cd_troca_preco, 1);

    TBico b1 = LerBico("01");
    troca.confirmaTroca(Banco(), b1);
    EXPECT_EQ(Situacao(), c.depoisDoPrimeiro);
    EXPECT_DOUBLE_EQ(LerBico("01").bic_vl_preco, 6.199);
    EXPECT_DOUBLE_EQ(TProdutoDao(Banco()).ReadReferencia("00001").pun_vl_preco_venda, 6.199);

    TBico b2 = LerBico("02");
    troca.confirmaTroca(Banco(), b2);
    EXPECT_EQ(Situacao(), c.depoisDoSegundo);
    if (!c.integraPorPdv) {
      // Every controller counts: done once the nozzle of the other controller has it too.
      TBico b4 = LerBico("04");
      troca.confirmaTroca(Banco(), b4);
      EXPECT_EQ(Situacao(), "S");
    }

    // Nozzle 01: its open row closed at the fiscal totalizer, a new one opened there at the new price.
    const std::vector<TEncerrante> l1 = Encerrantes("01");
    ASSERT_EQ(l1.size(), 2u);
    EXPECT_EQ(l1[0].enc_fl_preco_alterado, "A");
    EXPECT_DOUBLE_EQ(l1[0].enc_vl_fechamento, 500);
    EXPECT_DOUBLE_EQ(l1[0].enc_vl_preco_venda, 6.00);
    EXPECT_DOUBLE_EQ(l1[0].enc_vl_preco_custo, 4.5678);
    EXPECT_EQ(l1[1].enc_fl_preco_alterado, "");
    EXPECT_DOUBLE_EQ(l1[1].enc_vl_abertura, 500);
    EXPECT_DOUBLE_EQ(l1[1].enc_vl_fechamento, 500);
    EXPECT_DOUBLE_EQ(l1[1].enc_vl_preco_venda, 6.199);
    EXPECT_DOUBLE_EQ(l1[1].enc_vl_preco_custo, 4.5678);
    EXPECT_EQ(l1[1].enc_cd_caixa, kCaixaAberto);
    EXPECT_EQ(l1[1].enc_cd_produto_lmc, "810102001");
    // Nozzle 02 had none: one row at its fiscal totalizer, without price, marked 1.
    const std::vector<TEncerrante> l2 = Encerrantes("02");
    ASSERT_EQ(l2.size(), 1u);
    EXPECT_EQ(l2[0].enc_fl_preco_alterado, "");
    EXPECT_DOUBLE_EQ(l2[0].enc_vl_abertura, 700);
    EXPECT_DOUBLE_EQ(l2[0].enc_vl_fechamento, 700);
    EXPECT_DOUBLE_EQ(l2[0].enc_vl_preco_venda, 0);
    EXPECT_EQ(l2[0].enc_cd_substituicao, 1);
    EXPECT_EQ(l2[0].enc_cd_produto_lmc, "810102001");
    EXPECT_EQ(l2[0].enc_ds_turno, "2º TURNO");
  }
}

// Done is what the change booked, not what the nozzles' prices say: prices equal to the change's
// book nothing, and a booking of the change as it stood before the station edited it is of
// another change. The booked prices are compared at 3 decimals (one computed in floating point
// is the literal's).
TEST_F(TrocaPrecoTest, ConcluidaPeloQueATrocaRegistrou) {
  TTrocaPrecoDao dao(Banco());
  Sql("UPDATE bombas SET preco = 6.199");
  EXPECT_FALSE(dao.todosBicosAlterados(1, concentrador_));
  for (const char* preco : {"6.199", "61.99::float8 * 0.1::float8"}) {
    SCOPED_TRACE(preco);
    Sql(std::string("DELETE FROM troca_preco_bico; INSERT INTO troca_preco_bico (tpb_cd_troca_preco, tpb_ds_bico, "
                    " tpb_ds_produto, tpb_vl_preco, tpb_vl_preco_b, tpb_vl_preco_c) VALUES (1, '01', '00001', 6.199, "
                    " 0, 0), (1, '02', '00001', ") +
        preco + ", 0, 0)");
    EXPECT_EQ(dao.BicosRegistrados(1), (std::set<std::string>{"01", "02"}));
    EXPECT_TRUE(dao.todosBicosAlterados(1, concentrador_));
    // Every controller: nozzle 04 of another one was not booked, unless it is left out.
    EXPECT_FALSE(dao.todosBicosAlterados(1, 0));
    EXPECT_TRUE(dao.todosBicosAlterados(1, 0, {"04"}));
  }
  Sql("UPDATE bombas SET bic_fl_ativo = 'N' WHERE codbom = '04'");
  EXPECT_TRUE(dao.todosBicosAlterados(1, 0));
  Sql("UPDATE preco_programado SET preco_previsto = 6.209 WHERE controle = 1");
  EXPECT_FALSE(dao.todosBicosAlterados(1, concentrador_));
  EXPECT_TRUE(dao.BicosRegistrados(1).empty());
  // Nor another product's change under the same key.
  Sql("UPDATE preco_programado SET preco_previsto = 6.199, codpro = '00002' WHERE controle = 1");
  EXPECT_TRUE(dao.BicosRegistrados(1).empty());
}

// A newer change of the product ends a pending authorised one once it is authorised or was booked
// somewhere (done or not); one of another product, or newer but neither, does not. A change is
// ended once, and no longer counts as one to send.
TEST_F(TrocaPrecoTest, MaisNovaDoProdutoEncerraAPendente) {
  TTrocaPrecoDao dao(Banco());
  const auto encerradas = [&] {
    std::string r;
    for (const TTrocaPrecoDao::Substituida& e : dao.EncerrarSubstituidas())
      r += std::to_string(e.troca) + ":" + e.produto + ">" + std::to_string(e.nova) + ";";
    return r;
  };
  // 4 is not authorised; 5 is the newest of 00002, whose older pending 2 is not authorised.
  Sql("INSERT INTO preco_programado (controle, codpro, preco_previsto, situ, autorizada) VALUES "
      " (4, '00001', 6.30, 'N', 'N'), (5, '00002', 5.30, 'N', 'S')");
  EXPECT_EQ(encerradas(), "");
  EXPECT_TRUE(dao.Vigente(1));
  EXPECT_TRUE(dao.Vigente(5));
  EXPECT_FALSE(dao.Vigente(2)) << "not authorised";
  EXPECT_FALSE(dao.Vigente(3)) << "done";
  // 4 was booked on a nozzle, its authorisation withdrawn since.
  Sql("INSERT INTO troca_preco_bico (tpb_cd_troca_preco, tpb_ds_bico, tpb_ds_produto, tpb_vl_preco, tpb_vl_preco_b, "
      " tpb_vl_preco_c) VALUES (4, '01', '00001', 6.3, 0, 0)");
  EXPECT_FALSE(dao.Vigente(1));
  // 6, of 00002, authorised and already done.
  Sql("INSERT INTO preco_programado (controle, codpro, preco_previsto, situ, autorizada) VALUES "
      " (6, '00002', 5.40, 'S', 'S')");
  EXPECT_EQ(encerradas(), "1:00001>4;5:00002>6;");
  EXPECT_EQ(encerradas(), "");
  EXPECT_EQ(Consultar("SELECT string_agg(controle || '=' || situ, ',' ORDER BY controle) FROM preco_programado"),
            "1=S,2=N,3=S,4=N,5=S,6=S");
  EXPECT_TRUE(dao.getTrocas().empty());
}

// ---- Card prices ----

class CartaoPrecoTest : public teste::PistaTeste {
 protected:
  void Processo(const std::string& cartao, const std::string& sensor, const std::string& codCb, double preco,
                bool concluido, double momento, int32_t concentrador = -1) {
    TAlteracaoPrecoCartao p;
    p.apc_ts_evento = TDateTime{momento};
    p.apc_ds_sensor = sensor;
    p.apc_ds_cod_concentrador = codCb;
    p.apc_ds_cartao = cartao;
    p.apc_bl_processo_concluido = concluido;
    p.apc_vl_preco_alterado = preco;
    p.apc_cd_concentrador = concentrador < 0 ? concentrador_ : concentrador;
    p.apc_fl_nivel_preco = "A";
    ASSERT_TRUE(TAlteracaoPrecoCartaoDao(Banco()).incluir(p));
  }
  static constexpr double kMinuto = 1.0 / (24.0 * 60.0);
};

TEST_F(CartaoPrecoTest, RegrasDePrecoSobreONivelBase) {
  struct Caso {
    const char* regra;
    const char* valor;  // SQL literal
    const char* nivel;  // SQL literal of cpp_fl_bc_preco_venda
    double preco;
    const char* base;
  };
  const std::vector<Caso> casos = {
      {"P", "5", "'A'", 6.30, "A"},
      {"P", "5", "'B'", 6.195, "B"},
      {"P", "5", "'C'", 6.09, "C"},
      {"P", "5", "'P'", 6.195, "B"},  // the product's own base level
      {"P", "5", "NULL", 6.30, "A"},
      {"P", "3.3333", "'A'", 6.199, "A"},
      {"V", "5.7", "'A'", 5.700, "A"},
      {"R", "-0.25", "'C'", 5.55, "C"},
      {"C", "0", "'A'", 4.567, "A"},
      {"T", "0.5", "'A'", 5.067, "A"},
      {"D", "10", "'A'", 5.024, "A"},
      {"d", "10", "'b'", 5.024, "B"},
  };
  TCartaoPrecoDao dao(Banco());
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.regra) + " " + c.valor + " " + c.nivel);
    Sql(std::string("UPDATE cartao_preco SET crp_fl_tipo_preco = '") + c.regra + "', crp_vl_preco = " + c.valor +
        ", cpp_fl_bc_preco_venda = " + c.nivel);
    const std::vector<TCartaoPreco> lista = dao.getListBicoPrecoCartao("CARD1", "S1", concentrador_);
    ASSERT_EQ(lista.size(), 2u);  // nozzles 01 and 02; 03 is of another product
    for (const TCartaoPreco& p : lista) {
      EXPECT_EQ(p.crp_ds_cartao, "CARD1");
      EXPECT_DOUBLE_EQ(p.crp_vl_preco_calculado, c.preco);
      EXPECT_EQ(p.crp_fl_base_preco, c.base);
    }
    EXPECT_EQ(lista[0].bic_ds_referencia, "01");
    EXPECT_EQ(lista[0].crp_ds_codigo_concentrador, "0A");
    EXPECT_EQ(lista[1].bic_ds_referencia, "02");
  }
  EXPECT_TRUE(dao.getListBicoPrecoCartao("CARD1", "S2", concentrador_).empty());
  EXPECT_TRUE(dao.getListBicoPrecoCartao("CARD1", "S1", concentrador_ + 1).empty());
}

TEST_F(CartaoPrecoTest, PrecoEspecialDoClienteDoCartaoDoVeiculo) {
  TCartaoPrecoDao dao(Banco());
  std::vector<TCartaoPreco> lista = dao.getListBicoPrecoCartao("CARD2", "S1", concentrador_);
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0].bic_ds_referencia, "01");
  EXPECT_EQ(lista[1].bic_ds_referencia, "02");
  for (const TCartaoPreco& p : lista) {
    EXPECT_EQ(p.crp_ds_cartao, "CARD2");
    EXPECT_DOUBLE_EQ(p.crp_vl_preco_calculado, 5.90);  // R -0.10 on level A
    EXPECT_EQ(p.crp_fl_base_preco, "A");
  }
  Sql("UPDATE preco_especial SET tipo = 'D', preco = 10, fl_bc_preco_venda = 'P'");
  lista = dao.getListBicoPrecoCartao("CARD2", "S1", concentrador_);
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_DOUBLE_EQ(lista[0].crp_vl_preco_calculado, 5.024);
  EXPECT_EQ(lista[0].crp_fl_base_preco, "B");
  EXPECT_TRUE(dao.getListBicoPrecoCartao("DESCONHECIDO", "S1", concentrador_).empty());
  // A card price of the vehicle's own card takes the place of the customer's special price.
  Sql("INSERT INTO cartao_preco (crp_cd_cartao_preco, crp_ds_cartao, crp_ds_produto_referencia, crp_fl_tipo_preco, "
      " crp_vl_preco) VALUES (50, 'CARD2', '00001', 'V', 5.55)");
  lista = dao.getListBicoPrecoCartao("CARD2", "S1", concentrador_);
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_DOUBLE_EQ(lista[0].crp_vl_preco_calculado, 5.55);
  EXPECT_DOUBLE_EQ(lista[1].crp_vl_preco_calculado, 5.55);
  Sql("DELETE FROM cartao_preco WHERE crp_cd_cartao_preco = 50");

  // Back to the normal price: the nozzles of the reader whose product has card prices, at their
  // level; with the customer, also those of the customer's special prices at level A.
  Sql("INSERT INTO preco_especial (codcli, codpro, preco, tipo) VALUES ('000123', '00002', 1, 'R')");
  std::vector<TCartaoPreco> normal = dao.getListBicoPrecoNormal("0A", "", concentrador_);
  ASSERT_EQ(normal.size(), 2u);
  EXPECT_DOUBLE_EQ(normal[0].crp_vl_preco_calculado, 6.00);
  EXPECT_DOUBLE_EQ(normal[1].crp_vl_preco_calculado, 5.90);  // nozzle 02 is on table B
  normal = dao.getListBicoPrecoNormal("0A", "000123", concentrador_);
  ASSERT_EQ(normal.size(), 3u);
  EXPECT_EQ(normal[2].bic_ds_referencia, "03");
  EXPECT_DOUBLE_EQ(normal[2].crp_vl_preco_calculado, 5.00);
}

TEST_F(CartaoPrecoTest, CartaoJaInformado) {
  const double agora = AgoraDias();
  struct Caso {
    const char* nome;
    const char* cartao;
    std::function<void()> preparar;
    bool esperado;
  };
  const std::vector<Caso> casos = {
      {"cartao desconhecido", "XXXX", [] {}, true},
      {"cartao com preco, sem processo", "CARD1", [] {}, false},
      {"cartao de veiculo", "CARD2", [] {}, false},
      {"processo inacabado", "CARD1", [&] { Processo("CARD1", "S1", "0A", 5.5, false, agora - kMinuto); }, true},
      {"processo inacabado em outro leitor", "CARD1", [&] { Processo("CARD1", "S2", "0A", 5.5, false, agora); },
       false},
      {"processo inacabado em outro concentrador", "CARD1",
       [&] { Processo("CARD1", "S1", "0A", 5.5, false, agora, concentrador_ + 1); }, false},
      {"concluido antes", "CARD1", [&] { Processo("CARD1", "S1", "0A", 5.5, true, agora - kMinuto); }, false},
      {"concluido depois", "CARD1", [&] { Processo("CARD1", "S1", "0A", 5.5, true, agora + kMinuto); }, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Sql("DELETE FROM alteracao_preco_cartao");
    c.preparar();
    EXPECT_EQ(TCartaoPrecoDao(Banco()).cartaoJaInformado(c.cartao, "S1", concentrador_, TDateTime{agora}),
              c.esperado);
  }
}

TEST_F(CartaoPrecoTest, ProcessosInterrompidosEVoltaDoPreco) {
  const double agora = AgoraDias();
  Processo("CARD1", "S1", "0A", 5.5, false, agora - 11 * kMinuto);
  Processo("CARD1", "S9", "0X", 5.5, false, agora - 60 * kMinuto);  // no nozzle at that reader
  TCartaoPrecoDao dao(Banco());
  std::vector<TCartaoPreco> lista = dao.getListBicoProcessoInterrompido(10, concentrador_);
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_EQ(lista[0].bic_ds_referencia, "01");
  EXPECT_EQ(lista[0].crp_ds_codigo_concentrador, "0A");
  EXPECT_DOUBLE_EQ(lista[0].crp_vl_preco_calculado, 6.00);
  EXPECT_EQ(lista[1].bic_ds_referencia, "02");
  EXPECT_DOUBLE_EQ(lista[1].crp_vl_preco_calculado, 5.90);  // the price of its table B
  EXPECT_EQ(lista[2].bic_ds_referencia, "03");
  EXPECT_DOUBLE_EQ(lista[2].crp_vl_preco_calculado, 5.00);
  EXPECT_TRUE(dao.getListBicoProcessoInterrompido(12, concentrador_).empty());
  EXPECT_TRUE(dao.getListBicoProcessoInterrompido(10, concentrador_ + 1).empty());

  const std::vector<TAlteracaoPrecoCartao> abertos =
      TAlteracaoPrecoCartaoDao(Banco()).getCartaoProcessoAbertoDataMenor("S1", "CARD1", concentrador_,
                                                                          TDateTime{agora});
  ASSERT_EQ(abertos.size(), 1u);
  EXPECT_EQ(abertos[0].apc_ds_cod_concentrador, "0A");
  EXPECT_TRUE(TAlteracaoPrecoCartaoDao(Banco())
                  .getCartaoProcessoAbertoDataMenor("S1", "CARD1", concentrador_, TDateTime{agora - 20 * kMinuto})
                  .empty());

  dao.ConfirmaVoltaDoPreco("0B", concentrador_);  // nozzle 02 shares reader S1
  EXPECT_TRUE(dao.getListBicoProcessoInterrompido(10, concentrador_).empty());
  EXPECT_EQ(Consultar("SELECT count(*) FROM alteracao_preco_cartao WHERE apc_bl_processo_concluido"), "1");
}

TEST_F(CartaoPrecoTest, ProcessoAbertoPeloPrecoComTresCasas) {
  const double agora = AgoraDias();
  Processo("VELHO", "S1", "0A", 5.899, false, agora - kMinuto);
  Processo("CARD1", "S1", "0A", 5.899, false, agora);
  Processo("OUTRO", "S1", "0B", 5.899, false, agora);
  // Finished processes, the newest of their nozzles: long gone cards, not the fueling's.
  Processo("FINDO", "S1", "0A", 5.899, true, agora);
  Processo("ANTIGO", "S1", "0C", 5.899, true, agora - 30 * 24 * 60 * kMinuto);
  TCartaoPrecoDao dao(Banco());
  EXPECT_EQ(dao.getCartaoPrecoProcessoAberto("0A", concentrador_, 5.899), "CARD1");
  EXPECT_EQ(dao.getCartaoPrecoProcessoAberto("0C", concentrador_, 5.899), "");
  EXPECT_EQ(dao.getCartaoPrecoProcessoAberto("0A", concentrador_, 5.898), "");
  EXPECT_EQ(dao.getCartaoPrecoProcessoAberto("0A", concentrador_ + 1, 5.899), "");
  // Written by another program with a binary value other than the literal's.
  Sql("UPDATE alteracao_preco_cartao SET apc_vl_preco_alterado = 5.89900000001 WHERE apc_ds_cartao = 'CARD1'");
  EXPECT_EQ(dao.getCartaoPrecoProcessoAberto("0A", concentrador_, 5.899), "CARD1");
  EXPECT_EQ(dao.getCartaoPrecoProcessoAberto("0A", concentrador_, 58.99 * 0.1), "CARD1");
}

TEST_F(CartaoPrecoTest, TipoDeTransacaoDoCartao) {
  TCartaoPrecoDao dao(Banco());
  Sql("UPDATE cartao_preco SET crp_ds_prazo_referencia = '01', crp_fl_tipo_transacao = 'D'");
  std::string tipo;
  EXPECT_EQ(dao.VerificaSelecionaTipoCartao("CARD1", "01", tipo, "00001"), "D");
  EXPECT_EQ(tipo, "D");
  EXPECT_EQ(dao.VerificaSelecionaTipoCartao("CARD1", "02", tipo, "00001"), "T");
  Sql("INSERT INTO cartao_preco (crp_cd_cartao_preco, crp_ds_cartao, crp_ds_prazo_referencia, "
      " crp_ds_produto_referencia) VALUES (99, 'CARD1', '01', '00001')");
  EXPECT_EQ(dao.VerificaSelecionaTipoCartao("CARD1", "01", tipo, "00001"), "T");
}

TEST_F(CartaoPrecoTest, LimpezaSoDosBicosDoProdutoDaTroca) {
  const double agora = AgoraDias();
  Processo("CARD1", "S1", "0A", 5.5, false, agora);
  Processo("CARD1", "S1", "0C", 4.5, false, agora);  // nozzle 03, another product
  TAbastecimentoDao abastecimentos(Banco());
  auto abastecimento = [&](const std::string& bico, const char* imprimiu) {
    TAbastecimento a;
    a.abt_cd_bico = bico;
    a.abt_ds_string_full = "&" + bico + imprimiu;
    a.abt_vl_abastecimento = 10;
    a.abt_vl_volume_abastecido = 2;
    a.abt_ds_cartao_preco = "CARD1";
    a.abt_fl_imprimiu = imprimiu;
    EXPECT_TRUE(abastecimentos.incluir(a));
    return a.abt_cd_abastecimento;
  };
  const int32_t aberto = abastecimento("01", "");
  const int32_t vendido = abastecimento("01", "S");
  const int32_t outroProduto = abastecimento("03", "");

  TTrocaPrecoDao(Banco()).LimpaRegistrosCartaoPreco("00001");
  EXPECT_EQ(Consultar("SELECT string_agg(apc_ds_cod_concentrador, ',') FROM alteracao_preco_cartao"), "0C");
  auto cartaoDe = [&](int32_t id) {
    return Consultar("SELECT coalesce(abt_ds_cartao_preco, '') FROM abastecimentos WHERE controle = " +
                     std::to_string(id));
  };
  EXPECT_EQ(cartaoDe(aberto), "");
  EXPECT_TRUE(Selado(aberto));
  EXPECT_EQ(cartaoDe(vendido), "CARD1");
  EXPECT_EQ(cartaoDe(outroProduto), "CARD1");
  EXPECT_TRUE(Selado(outroProduto));
}

}  // namespace
}  // namespace vorzo
