#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Encerrante.hpp"
#include "forecourt/CartaoPlaca.hpp"
#include "forecourt/Preset.hpp"
#include "framework/DataHora.hpp"
#include "framework/Log.hpp"
#include "records/Funcionario.hpp"
#include "PistaTeste.hpp"

namespace vorzo {
namespace {

class AbastecimentoConclusaoTest : public teste::PistaTeste {
 protected:
  // A fueling of nozzle 01 (last totalizer 1000) of 10 litres at 6.00, its totalizer 1000 + 10 + salto.
  TAbastecimento DoBico01(double salto) {
    TAbastecimento a;
    a.Bico(LerBico("01"));
    a.Caixa(CaixaAberto());
    a.abt_ds_codigo_cbc = "0A";
    a.abt_cd_concentrador = concentrador_;
    a.abt_dt_abastecimento = TDateTime{Hoje()};
    a.abt_tm_abastecimento = TTime{0.5};
    a.abt_ds_string_full = "&0A REGISTRO";
    a.abt_vl_volume_abastecido = 10;
    a.abt_vl_preco_unitario = 6.00;
    a.abt_vl_abastecimento = 60;
    a.abt_vl_encerrante_automacao = 1010 + salto;
    a.abt_fl_tipo_combustivel = "G";
    return a;
  }
  int Contar(const std::string& tabela) { return std::stoi(Consultar("SELECT count(*) FROM " + tabela)); }
};

TEST_F(AbastecimentoConclusaoTest, SaltoDeEncerrante) {
  struct Caso {
    const char* nome;
    double salto;
    std::function<void(TAbastecimento&)> preparar;
    TInconsistencias inconsistencia;
    int saldos;             // balancing fuelings stored
    const char* motivos;    // discontinuities recorded, their motives joined by "|"
    double automacao;       // the fueling's automation totalizer afterwards
  };
  constexpr auto kNormal = TInconsistencias::_tiNomal;
  const std::vector<Caso> casos = {
      {"0,05 dentro da tolerancia", 0.05, [](TAbastecimento&) {}, kNormal, 0, "", 1010.05},
      {"0,06 gera abastecimento de saldo", 0.06, [](TAbastecimento&) {}, TInconsistencias::_tiSaltoDeEncerrante, 1, "",
       1010.06},
      {"-0,06 troca de placa", -0.06, [](TAbastecimento&) {}, TInconsistencias::_tiDescontinuidadeDeEncerrante, 0,
       "Encerrante voltou - troca de placa|", 1009.94},
      {"combustivel N tolera 0,6", 0.6, [](TAbastecimento& a) { a.abt_fl_tipo_combustivel = "N"; }, kNormal, 0, "",
       1010.6},
      {"combustivel N acima de 0,6", 0.61, [](TAbastecimento& a) { a.abt_fl_tipo_combustivel = "N"; },
       TInconsistencias::_tiSaltoDeEncerrante, 1, "", 1010.61},
      {"no limite", 2000, [](TAbastecimento&) {}, TInconsistencias::_tiSaltoDeEncerrante, 1, "", 3010},
      {"acima do limite", 2000.01, [](TAbastecimento&) {}, TInconsistencias::_tiDescontinuidadeDeEncerrante, 0,
       "Encerrante voltou - troca de placa|", 3010.01},
      {"virada do multiplicador", 0,
       [](TAbastecimento& a) {
         TBico* b = a.Bico();
         b->bic_fl_gera_multiplicador = "S";
         a.abt_vl_encerrante_automacao = 5;
       },
       kNormal, 0, "", 1000005},
      {"estouro sem multiplicador", 0, [](TAbastecimento& a) { a.abt_vl_encerrante_automacao = 5; }, kNormal, 0,
       "Estouro de encerrante", 5},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Sql("DELETE FROM abastecimentos; DELETE FROM cripto; DELETE FROM descontinuidade_encerrante; "
        " DELETE FROM fechabomba");
    TAbastecimento a = DoBico01(c.salto);
    c.preparar(a);
    a.VerificaSaltoEncerrantes(Banco(), 1000, false, 2000);
    EXPECT_EQ(a.tipoInconsistencia, c.inconsistencia);
    EXPECT_NEAR(a.abt_vl_encerrante_automacao, c.automacao, 1e-9);
    EXPECT_EQ(Contar("abastecimentos"), c.saldos);
    EXPECT_EQ(Consultar("SELECT coalesce(string_agg(coalesce(motivo, ''), '|' ORDER BY id_descontinuidade), '') "
                        "FROM descontinuidade_encerrante"),
              c.motivos);
    if (c.salto != 0) {
      EXPECT_DOUBLE_EQ(a.QuantidadeSaltoEncerrante, c.salto);
    }
  }
}

TEST_F(AbastecimentoConclusaoTest, AbastecimentoDeSaldoSelado) {
  Sql("UPDATE concentrador SET con_bl_encerrante_fiscal = true");
  TAbastecimento a = DoBico01(0.06);
  a.abt_vl_encerrante_final = 510;
  a.VerificaSaltoEncerrantes(Banco(), 1000, true, 2000);
  const std::vector<TAbastecimento> saldos =
      TAbastecimentoDao(Banco()).readList("SELECT TAbastecimento.* FROM TAbastecimento");
  ASSERT_EQ(saldos.size(), 1u);
  const TAbastecimento& s = saldos[0];
  EXPECT_DOUBLE_EQ(s.abt_vl_abastecimento, 0.36);
  EXPECT_DOUBLE_EQ(s.abt_vl_volume_abastecido, 0.06);
  EXPECT_DOUBLE_EQ(s.abt_vl_preco_unitario, 6.00);
  EXPECT_DOUBLE_EQ(s.abt_vl_encerrante_automacao, 1000.06);
  EXPECT_EQ(s.abt_ds_erro, "[SALTO ENCERRANTE]");
  EXPECT_EQ(s.abt_ds_string_full.rfind("(Gerado pelo Sistema - ", 0), 0u);
  EXPECT_EQ(s.abt_tm_duracao, "00:00:00");
  EXPECT_EQ(s.abt_cd_bico, "01");
  EXPECT_EQ(s.abt_ds_codigo_cbc, "0A");
  EXPECT_EQ(s.abt_ds_turno, "2º TURNO");
  EXPECT_EQ(s.abt_cd_reg_automacao, 0);
  EXPECT_EQ(s.abt_cd_funcionario, "");
  EXPECT_TRUE(Selado(s.abt_cd_abastecimento));
  // The fiscal totalizer moves on by the balancing litres.
  EXPECT_DOUBLE_EQ(a.abt_vl_encerrante_final, 510.06);
  EXPECT_DOUBLE_EQ(a.Bico()->bic_vl_encerrante_fiscal, 510.06);
  EXPECT_NE(Log().find("[Falha de Abastecimento] Bomba:01Litros:0,06"), std::string::npos);
}

TEST_F(AbastecimentoConclusaoTest, TrocaDePlacaComSuasLinhasDeEncerrante) {
  TAbastecimento a = DoBico01(-0.06);
  a.abt_cd_bomba = "7";
  a.VerificaSaltoEncerrantes(Banco(), 1000, false, 2000);
  const TResultado r = Banco().Executar(
      "SELECT id_descontinuidade, numero_bomba, numero_bico, situ, encerrante_inicial, encerrante_final, "
      " coalesce(justificativa, ''), coalesce(medidas_adotadas, ''), data FROM descontinuidade_encerrante "
      " ORDER BY id_descontinuidade");
  ASSERT_EQ(r.Linhas(), 2);
  EXPECT_EQ(r.Texto(0, 1), "007");
  EXPECT_EQ(r.Texto(0, 3), "F");
  EXPECT_EQ(r.Texto(0, 4), "0.059");
  EXPECT_EQ(r.Texto(0, 5), "0");
  EXPECT_EQ(r.Texto(0, 6), "Troca de placa da automação");
  EXPECT_EQ(r.Texto(0, 7), "Reinincio de encerrante");
  EXPECT_EQ(r.Texto(0, 8), "2026-12-16");
  // The reset itself: pump as the fueling's text, from the last totalizer to this fueling's start.
  EXPECT_EQ(r.Texto(1, 1), "7");
  EXPECT_EQ(r.Texto(1, 2), "01");
  EXPECT_EQ(r.Texto(1, 3), "I");
  EXPECT_EQ(r.Texto(1, 4), "1000");
  EXPECT_EQ(r.Texto(1, 5), "999.94");
  EXPECT_EQ(std::to_string(a.abt_cd_descontinuidade), std::string(r.Texto(1, 0)));
  EXPECT_EQ(a.abt_ds_erro, "[SALTO DE ENCERRANTE 2000]");
  EXPECT_DOUBLE_EQ(a.abt_vl_encerrante_final, 1009.94);
  EXPECT_NE(Log().find("[SALTO DE ENCERRANTE 2000]&0A REGISTRO"), std::string::npos);

  const std::vector<TEncerrante> linhas = Encerrantes("01");
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_EQ(linhas[0].enc_fl_preco_alterado, "A");
  EXPECT_DOUBLE_EQ(linhas[0].enc_vl_fechamento, 1000);
  EXPECT_EQ(linhas[1].enc_fl_preco_alterado, "");
  EXPECT_DOUBLE_EQ(linhas[1].enc_vl_abertura, 999.94);
  EXPECT_EQ(linhas[1].enc_cd_substituicao, a.abt_cd_descontinuidade);
}

TEST_F(AbastecimentoConclusaoTest, EstouroDeEncerrante) {
  TAbastecimento a = DoBico01(0);
  a.abt_cd_bomba = "12";
  a.abt_vl_encerrante_automacao = 5;
  a.VerificaSaltoEncerrantes(Banco(), 1000, false, 2000);
  const TResultado r = Banco().Executar(
      "SELECT id_descontinuidade, numero_bomba, justificativa, encerrante_inicial, situ "
      " FROM descontinuidade_encerrante");
  ASSERT_EQ(r.Linhas(), 1);
  EXPECT_EQ(r.Texto(0, 1), "012");
  EXPECT_EQ(r.Texto(0, 2), "Encerrante estrapalou o limite de casas");
  EXPECT_EQ(r.Texto(0, 3), "1004.999");
  EXPECT_EQ(r.Texto(0, 4), "F");
  EXPECT_EQ(std::to_string(a.abt_cd_descontinuidade), std::string(r.Texto(0, 0)));
}

TEST_F(AbastecimentoConclusaoTest, ValidaVerificaOSaltoQuandoOBicoTemEncerrante) {
  TAbastecimento a = DoBico01(0.06);
  a.Integridade = true;
  a.abt_ds_cod_virgula = "2";
  a.abt_vl_preco_cadastro = 6.00;
  EXPECT_TRUE(a.Valida(Banco(), TAbastecimentoDao(Banco()).DuplicadoDe(a), false, false, 2000));
  EXPECT_EQ(a.tipoInconsistencia, TInconsistencias::_tiSaltoDeEncerrante);
  EXPECT_EQ(Contar("abastecimentos"), 1);

  TAbastecimento semEncerrante = DoBico01(0.06);
  semEncerrante.Bico()->bic_vl_encerrante_automacao = 0;
  semEncerrante.abt_ds_string_full = "&0A OUTRO";
  semEncerrante.Integridade = true;
  semEncerrante.abt_ds_cod_virgula = "2";
  EXPECT_TRUE(
      semEncerrante.Valida(Banco(), TAbastecimentoDao(Banco()).DuplicadoDe(semEncerrante), false, false, 2000));
  EXPECT_EQ(semEncerrante.tipoInconsistencia, TInconsistencias::_tiNomal);
  EXPECT_EQ(Contar("abastecimentos"), 1);
}

// ---- Completion ----

TEST_F(AbastecimentoConclusaoTest, PreencheAbastecimentoDoDriver) {
  struct Caso {
    const char* nome;
    const char* codCb;
    const char* tabela;
    bool fiscal;
    double preco;       // given by the controller
    double total;
    double cadastro;
    double precoFinal;
    double litros;
    double inicial;
    double final;
  };
  const std::vector<Caso> casos = {
      {"nivel A, sem encerrante fiscal", "0A", "A", false, 6.00, 60, 6.00, 6.00, 10, 2000, 2010},
      {"nivel B sem preco do concentrador", "0B", "B", false, 0, 59, 5.90, 5.90, 10, 2000, 2010},
      {"nivel C com encerrante fiscal", "0B", "C", true, 5.99, 50, 5.80, 5.99, 8.348, 700, 708.348},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Sql(std::string("UPDATE bombas SET bic_fl_tabela_preco = '") + c.tabela + "'; UPDATE concentrador SET "
        "con_bl_encerrante_fiscal = " + (c.fiscal ? "true" : "false"));
    TAbastecimento a;
    a.abt_ds_codigo_cbc = c.codCb;
    a.abt_cd_concentrador = concentrador_;
    a.abt_vl_preco_unitario = c.preco;
    a.abt_vl_abastecimento = c.total;
    a.abt_vl_encerrante_automacao = 2010;
    a.PreencheAbastecimento(Banco(), false);
    ASSERT_NE(a.Bico(), nullptr);
    EXPECT_EQ(a.abt_cd_bico, std::string(c.codCb) == "0A" ? "01" : "02");
    EXPECT_EQ(a.abt_fl_tabela_preco, c.tabela);
    EXPECT_DOUBLE_EQ(a.abt_vl_preco_venda_a, 6.00);
    EXPECT_DOUBLE_EQ(a.abt_vl_preco_venda_b, 5.90);
    EXPECT_DOUBLE_EQ(a.abt_vl_preco_venda_c, 5.80);
    EXPECT_DOUBLE_EQ(a.abt_vl_preco_cadastro, c.cadastro);
    EXPECT_DOUBLE_EQ(a.abt_vl_preco_unitario, c.precoFinal);
    EXPECT_DOUBLE_EQ(a.abt_vl_volume_abastecido, c.litros);
    EXPECT_DOUBLE_EQ(a.abt_vl_encerrante_final, c.final);
    EXPECT_DOUBLE_EQ(a.abt_vl_encerrante_inicial, c.inicial);
    EXPECT_DOUBLE_EQ(a.abt_vl_encerrante_automacao, 2010);
    EXPECT_EQ(a.abt_fl_tipo_combustivel, "G");
    EXPECT_EQ(a.abt_ds_turno, "2º TURNO");
    ASSERT_NE(a.Caixa(), nullptr);
    EXPECT_EQ(a.Caixa()->cai_cd_caixa_referencia, kCaixaAberto);
    EXPECT_DOUBLE_EQ(a.abt_tm_abastecimento.dias, 1.0 / (24.0 * 60.0));
    EXPECT_GT(a.abt_ts_abastecimento.dias, 0);
    EXPECT_GT(a.abt_dt_fiscal.dias, 0);
  }
}

TEST_F(AbastecimentoConclusaoTest, PreencheAbastecimentoCasosDeBicoECaixa) {
  // By the nozzle's key, with its multiplier and last discontinuity; the shift of the last open
  // forecourt POS when the nozzle's POS has none.
  Sql("INSERT INTO pdv (idq, codpdv, tipo) VALUES (2, '002', 'P')");
  Sql("UPDATE bombas SET codpdv = '002', multiplicador = 1, bic_fl_gera_multiplicador = 'S' WHERE codbom = '01'");
  TDescontinuidade d;
  d.des_cd_bico = "01";
  ASSERT_TRUE(TDescontinuidadeDao(Banco()).incluir(d));
  TAbastecimento a;
  a.abt_cd_bico = "01";
  a.abt_cd_concentrador = concentrador_;
  a.abt_vl_preco_unitario = 6;
  a.abt_vl_abastecimento = 30;
  a.abt_vl_encerrante_automacao = 1005;
  a.abt_tm_abastecimento = TTime{0.25};
  a.PreencheAbastecimento(Banco(), true);
  EXPECT_EQ(a.abt_cd_pdv, "002");
  ASSERT_NE(a.Caixa(), nullptr);
  EXPECT_EQ(a.Caixa()->cai_cd_caixa_referencia, kCaixaAberto);
  EXPECT_EQ(a.abt_cd_descontinuidade, d.des_cd_descontinuidade);
  EXPECT_DOUBLE_EQ(a.abt_vl_encerrante_automacao, 1001005);
  EXPECT_DOUBLE_EQ(a.abt_vl_encerrante_inicial, 1001000);
  EXPECT_DOUBLE_EQ(a.abt_tm_abastecimento.dias, 0.25);

  // A controller code of no nozzle: it stops once the nozzle is not found.
  TAbastecimento semBico;
  semBico.abt_ds_codigo_cbc = "FF";
  semBico.abt_cd_concentrador = concentrador_;
  semBico.abt_vl_preco_unitario = 0;
  semBico.PreencheAbastecimento(Banco(), false);
  EXPECT_EQ(semBico.abt_cd_bico, "");
  EXPECT_EQ(semBico.Caixa(), nullptr);
  EXPECT_DOUBLE_EQ(semBico.abt_vl_preco_unitario, 0);
}

TEST_F(AbastecimentoConclusaoTest, LerDadosCartoes) {
  TFuncionario f;
  f.fun_cd_funcionario = 5;
  f.fun_ds_referencia = "0005";
  f.fup_ds_identfid = "TAG1;TAG9";
  f.fun_fl_inativo = "N";
  ASSERT_TRUE(TFuncionarioDao(Banco()).incluir(f));
  // An open card-price process of nozzle 01 at 5.50 for the vehicle card CARD2.
  TAlteracaoPrecoCartao p;
  p.apc_ts_evento = TDateTime{AgoraDias()};
  p.apc_ds_sensor = "S1";
  p.apc_ds_cod_concentrador = "0A";
  p.apc_ds_cartao = "CARD2";
  p.apc_vl_preco_alterado = 5.5;
  p.apc_cd_concentrador = concentrador_;
  ASSERT_TRUE(TAlteracaoPrecoCartaoDao(Banco()).incluir(p));
  // A vehicle whose card is the all-"0" text.
  TClienteVeiculo zeros;
  zeros.clv_cd_cliente_veiculo = 8;
  zeros.clv_ds_placa = "ZZZ9999";
  zeros.clv_ds_cartao = "0000000000000000";
  zeros.clv_ds_referencia_cliente = "000456";
  ASSERT_TRUE(TClienteVeiculoDao(Banco()).incluir(zeros));

  struct Caso {
    const char* nome;
    const char* cartao1;
    const char* cartao2;
    bool forcar;
    double preco;
    const char* funcionario;
    const char* cliente;
    int veiculo;
    const char* placa;
    const char* cartao2Final;
    const char* cartaoPreco;
  };
  const std::vector<Caso> casos = {
      {"frentista", "TAG9", "", true, 6, "0005", "", 0, "", "", ""},
      {"frentista desconhecido", "TAG7", "", true, 6, "", "", 0, "", "", ""},
      {"CNPJ", "", "CC12345678000195", true, 6, "", "000123", 0, "", "CC12345678000195", ""},
      {"CNPJ em minusculas", "", "cc12345678000195", true, 6, "", "000123", 0, "", "cc12345678000195", ""},
      {"CPF", "", "FF00012345678909", true, 6, "", "000123", 0, "", "FF00012345678909", ""},
      {"placa", "", "AA000000ABC-1234", true, 6, "", "000123", 7, "ABC1234", "AA000000ABC-1234", ""},
      {"placa sem veiculo", "", "AA000000XYZ-9876", true, 6, "", "", 0, "XYZ9876", "AA000000XYZ-9876", ""},
      {"CNPJ curto", "", "CC1234", true, 6, "", "", 0, "", "CC1234", ""},
      {"placa curta", "", "AA00", true, 6, "", "", 0, "", "AA00", ""},
      {"cartao do veiculo", "", "CARD2", true, 6, "", "000123", 7, "ABC1234", "CARD2", ""},
      {"cartao sem leitura forcada", "", "CARD2", false, 6, "", "", 0, "", "CARD2", ""},
      {"todos F sem leitura forcada", "", "FFFFFFFFFFFFFFFF", false, 6, "", "", 0, "", "FFFFFFFFFFFFFFFF", ""},
      {"todos 0 sem leitura forcada", "", "0000000000000000", false, 6, "", "000456", 8, "ZZZ9999",
       "0000000000000000", ""},
      {"cartao de preco", "", "", true, 5.5, "", "000123", 7, "ABC1234", "CARD2", "CARD2"},
      {"cartao de preco sem leitura forcada", "", "1234", false, 5.5, "", "", 0, "", "1234", "CARD2"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    TAbastecimento a;
    a.abt_cd_bico = "01";
    a.abt_ds_codigo_cbc = "0A";
    a.abt_cd_concentrador = concentrador_;
    a.abt_vl_preco_unitario = c.preco;
    a.abt_ds_cartao_1 = c.cartao1;
    a.abt_ds_cartao_2 = c.cartao2;
    EXPECT_TRUE(a.LerDadosCartoes(Banco(), c.forcar));
    EXPECT_EQ(a.abt_cd_funcionario, c.funcionario);
    EXPECT_EQ(a.abt_cd_cliente, c.cliente);
    EXPECT_EQ(a.abt_cd_veiculo, c.veiculo);
    EXPECT_EQ(a.abt_ds_placa, c.placa);
    EXPECT_EQ(a.abt_ds_cartao_2, c.cartao2Final);
    EXPECT_EQ(a.abt_ds_cartao_preco, c.cartaoPreco);
  }
  // The placeholder card is read even without the flag (its "FF" text finds no CPF).
  teste::ApagarLog();
  TAbastecimento a;
  a.abt_ds_cartao_2 = "FFFFFFFFFFFFFFFF";
  a.LerDadosCartoes(Banco(), false);
  EXPECT_NE(Log().find("Dados Informados TWC:FFFFFFFFFFFFFFFF"), std::string::npos);
}

TEST_F(AbastecimentoConclusaoTest, LeituraPlaca) {
  Sql("UPDATE bombas SET bic_cd_zona_camera = 3 WHERE codbom = '01'");
  TLeituraPlaca l;
  l.lpl_ds_placa = "QWE1R23";
  l.lpl_cd_zona_camera = 3;
  l.lpl_ts_leitura = TDateTime{AgoraDias() - 1.0 / (24.0 * 60.0)};
  ASSERT_TRUE(TLeituraPlacaDao(Banco()).incluir(l));
  TAbastecimento a;
  a.abt_cd_bico = "01";
  a.LeituraPlaca(Banco());
  EXPECT_EQ(a.abt_ds_placa, "QWE1R23");
  EXPECT_EQ(a.abt_cd_leitura_placa, l.lpl_cd_leitura_placa);
  TAbastecimento comPlaca;
  comPlaca.abt_cd_bico = "01";
  comPlaca.abt_ds_placa = "ABC1234";
  comPlaca.LeituraPlaca(Banco());
  EXPECT_EQ(comPlaca.abt_ds_placa, "ABC1234");
  EXPECT_EQ(comPlaca.abt_cd_leitura_placa, 0);
}

// Readers are numbered per controller: nozzle 04 of a second controller sits behind that
// controller's reader S1, a reader other than the S1 of nozzles 01 and 02.
TEST_F(AbastecimentoConclusaoTest, FinalizaPresetPorBicoEPorLeitor) {
  TConcentrador segundo = ConcentradorCbc06(9002, "MAQUINA-B");
  ASSERT_TRUE(TConcentradorDao(Banco()).incluir(segundo));
  Bico("04", "00001", "0A", "T4", 4, 900, 4000, "A");
  Sql("UPDATE bombas SET bic_cd_concentrador = " + std::to_string(segundo.con_cd_concentrador) +
      " WHERE codbom = '04'");
  struct Caso {
    const char* nome;
    const char* bicoDoPreset;
    const char* bicoDoAbastecimento;
    const char* sensor;  // of the fueling's nozzle
    bool finaliza;
  };
  for (const Caso& c : {Caso{"pelo bico", "01", "01", "", true}, Caso{"pelo leitor", "02", "01", "S1", true},
                        Caso{"outro bico sem leitor", "02", "01", "", false},
                        Caso{"leitor de mesmo numero em outro concentrador", "04", "01", "S1", false},
                        Caso{"pelo leitor do outro concentrador", "04", "04", "S1", true},
                        Caso{"leitor do outro concentrador, preset neste", "02", "04", "S1", false}}) {
    SCOPED_TRACE(c.nome);
    Sql("DELETE FROM preset_bico_bomba; DELETE FROM abastecimentos; DELETE FROM cripto");
    TPreset preset;
    preset.codcb = c.bicoDoPreset;
    preset.situacao = "E";
    preset.matfuncionario = "0005";
    ASSERT_TRUE(TPresetDao(Banco()).incluir(preset));

    TAbastecimento a = DoBico01(0);
    a.Bico(LerBico(c.bicoDoAbastecimento));
    a.abt_cd_bico = c.bicoDoAbastecimento;
    a.abt_cd_concentrador = a.Bico()->bic_cd_concentrador;
    a.Bico()->bic_ds_sensor_idf = c.sensor;
    a.abt_vl_abastecimento = 61.5;
    ASSERT_TRUE(TAbastecimentoDao(Banco()).incluir(a));
    a.FinalizaPreset(Banco());

    const TPreset depois = TPresetDao(Banco()).Read(preset.idpreset);
    const TAbastecimento gravado = TAbastecimentoDao(Banco()).Read(a.abt_cd_abastecimento);
    if (c.finaliza) {
      EXPECT_EQ(depois.situacao, "R");
      EXPECT_EQ(depois.codabastecimento, a.abt_cd_abastecimento);
      EXPECT_DOUBLE_EQ(depois.valor_realizado, 61.5);
      EXPECT_EQ(gravado.abt_cd_funcionario, "0005");
    } else {
      EXPECT_EQ(depois.situacao, "E");
      EXPECT_EQ(gravado.abt_cd_funcionario, "");
    }
    EXPECT_TRUE(Selado(a.abt_cd_abastecimento));
  }
}

}  // namespace
}  // namespace vorzo
