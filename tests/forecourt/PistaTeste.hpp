#pragma once
// A small forecourt on the test database for the totalizer, price-change and fueling-completion
// tests: product 00001 (prices A 6.00, B 5.90, C 5.80, cost 4.5678, fuel-book code 810102001) on
// nozzles 01 (table A) and 02 (table B) of controller 1, each on a tank of its own and on card
// reader S1; nozzle 03 of product 00002 on the same reader; point of sale 001 (forecourt) with
// an open shift (number 42) and a closed one (41); card CARD1 with card prices for 00001; the
// vehicle ABC1234 of customer 000123 with card CARD2, who has a special price for 00001.
#include <optional>
#include <string>
#include <vector>

#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/Concentrador.hpp"
#include "forecourt/Cripto.hpp"
#include "forecourt/Encerrante.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "forecourt/TrocaPreco.hpp"
#include "framework/DataHora.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "records/RegistroEntidades.hpp"
#include "records/Caixa.hpp"
#include "records/Cliente.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo::teste {

// The integrity constant the forecourt is sealed with.
inline constexpr const char* kChavePista = "Hq3Lm8Rt1Vx6Bn2Kc9Hd4Fg7Js0Wp5Ya3Ue8Io1Tr6Ew2Qs9Dz4X";

class PistaTeste : public TesteEntidadeComBanco {
 protected:
  static constexpr int kCaixaAberto = 42;

  // A CBC06 controller on the main port of a simulated one, machine `mac`'s, read from register 1:
  // the record to store beside the fixture's own controller.
  static TConcentrador ConcentradorCbc06(int porta, const std::string& mac) {
    TConcentrador c;
    c.con_ds_protocolo = "IDENTFID2";
    c.con_ds_modelo = "CBC06";
    c.con_fl_usa_rede = "S";
    c.con_ds_ip = "127.0.0.1";
    c.con_cd_porta_tcp = porta;
    c.con_cd_limite_descontinuidade = 2000;
    c.con_ds_mac = mac;
    c.con_cd_ultimo_reg = 1;
    return c;
  }

  void SetUp() override {
    RedefinirEstadoLog();
    TesteEntidadeComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidadesFramework();
    RegistrarEntidadesForecourt();
    CriarTabelas(Banco(), DescricoesRegistradas());
    CriarRegistroTrocasBico(Banco());  // the reading cycle's own table, made as the cycle makes it
    Sql(OverlayDe("configpista"));  // the POS settings that the open-shift lookup reads
    DefinirChaveIntegridade(kChavePista);

    Produto(1, "00001", 6.00, 5.90, 5.80, 4.5678, "810102001");
    Produto(2, "00002", 5.00, 4.90, 4.80, 4.0, "810101001");

    // The reading cycle's lock of a controller holds per database, which the tests running at
    // once share (a schema each): a test's controllers take codes no other running test takes.
    Sql("SELECT setval('concentrador_con_cd_concentrador_seq', pg_backend_pid()::bigint * 100)");
    TConcentrador c;
    c.con_ds_modelo = "CBC";
    ASSERT_TRUE(TConcentradorDao(Banco()).incluir(c));
    concentrador_ = c.con_cd_concentrador;

    Bico("01", "00001", "0A", "T1", 1, 500, 1000, "A");
    Bico("02", "00001", "0B", "T2", 2, 700, 2000, "B");
    Bico("03", "00002", "0C", "T3", 3, 300, 3000, "A");

    TPdv pdv;
    pdv.pdv_cd_pdv = 1;
    pdv.pdv_ds_referencia = "001";
    pdv.pdv_fl_tipo = "P";
    ASSERT_TRUE(TPdvDao(Banco()).incluir(pdv));
    Caixa(1, 41, "1º TURNO", "S");
    Caixa(2, kCaixaAberto, "2º TURNO", "N");

    TCartaoPreco cp;
    cp.crp_ds_cartao = "CARD1";
    cp.crp_ds_produto_referencia = "00001";
    cp.crp_fl_tipo_preco = "V";
    cp.crp_vl_preco = 5.5;
    ASSERT_TRUE(TCartaoPrecoDao(Banco()).incluir(cp));

    TClienteBean cli;
    cli.cli_codigo = "000123";
    cli.cli_cd_cliente = 123;
    cli.cli_ds_cnpj = "12.345.678/0001-95";
    cli.cli_ds_cpf = "123.456.789-09";
    ASSERT_TRUE(TClienteBeanDao(Banco()).incluir(cli));
    TClienteVeiculo v;
    v.clv_cd_cliente_veiculo = 7;
    v.clv_ds_placa = "ABC1234";
    v.clv_ds_cartao = "CARD2";
    v.clv_ds_referencia_cliente = "000123";
    ASSERT_TRUE(TClienteVeiculoDao(Banco()).incluir(v));
    Sql("INSERT INTO preco_especial (codcli, codpro, preco, tipo) VALUES ('000123', '00001', -0.1, 'R')");
  }

  void TearDown() override {
    DefinirChaveIntegridade(std::nullopt);
    TesteEntidadeComBanco::TearDown();
    RedefinirEstadoLog();
  }

  void Sql(const std::string& sql) { Banco().Executar(sql); }
  std::string Log() const { return LerLog(); }
  std::string Consultar(const std::string& sql) {
    const TResultado r = Banco().Executar(sql);
    return r.Linhas() > 0 ? std::string(r.Texto(0, 0)) : std::string("<nenhuma linha>");
  }

  void Produto(int idq, const std::string& codigo, double a, double b, double c, double custo,
               const std::string& lmc) {
    TProduto p;
    p.pro_cd_produto = idq;
    p.pro_ds_referencia(codigo);
    p.pun_vl_preco_venda = a;
    p.pun_vl_tabela_preco = b;
    p.pun_vl_preco_venda_c = c;
    p.pun_vl_preco_custo = custo;
    p.pro_ds_cod_lmc = lmc;
    p.prl_fl_tipo = "G";
    p.pun_fl_bc_preco_venda = "B";
    ASSERT_TRUE(TProdutoDao(Banco()).incluir(p));
  }

  void Bico(const std::string& codigo, const std::string& produto, const std::string& codCb,
            const std::string& tanque, int bomba, double fiscal, double automacao, const std::string& tabela) {
    TBico b;
    b.bic_ds_referencia = codigo;
    b.bic_ds_produto_referencia = produto;
    b.pdv_ds_referencia = "001";
    b.bic_cd_tanque = tanque;
    b.bic_ds_concentrador = codCb;
    b.bic_cd_bomba = bomba;
    b.bic_vl_encerrante_fiscal = fiscal;
    b.bic_vl_encerrante_automacao = automacao;
    b.bic_vl_preco = 6.00;
    b.bic_fl_ativo = "S";
    b.bic_fl_abastecimento_manual = "N";
    b.bic_fl_tabela_preco = tabela;
    b.bic_ds_sensor_idf = "S1";
    b.bic_ds_cod_virgula = "2";
    b.bic_cd_bico = bomba;
    b.bic_cd_concentrador = concentrador_;
    ASSERT_TRUE(TBicoDao(Banco()).incluir(b));
  }

  void Caixa(int idq, int numero, const std::string& turno, const std::string& fechado) {
    TCaixa c;
    c.cai_cd_caixa = idq;
    c.cai_cd_caixa_referencia = numero;
    c.cai_ds_turno = turno;
    c.cai_ds_pdv = "001";
    c.cai_fl_fechado = fechado;
    c.cai_dt_movimento = TDate{Hoje()};
    ASSERT_TRUE(TCaixaDao(Banco()).incluir(c));
  }

  static double Hoje() {
    PartesDataHora p;
    p.ano = 2026;
    p.mes = 12;
    p.dia = 16;
    return CodificarDataHora(p);
  }

  TBico LerBico(const std::string& codigo) { return TBicoDao(Banco()).Read(codigo); }
  TCaixa CaixaAberto() { return TCaixaDao(Banco()).readReferencia(kCaixaAberto); }
  std::vector<TEncerrante> Encerrantes(const std::string& bico) {
    return TEncerranteDao(Banco()).readList("SELECT TEncerrante.* FROM TEncerrante WHERE TEncerrante.enc_cd_bico = '" +
                                            bico + "' ORDER BY TEncerrante.enc_cd_encerrante ");
  }

  // The fueling's seal is the digest of the row as it is stored now.
  bool Selado(int32_t id) {
    const std::string selo = TCriptoDao(Banco()).ConsultarPorIdRegistro(id).cri_ds_md5;
    return !selo.empty() && selo == TAbastecimentoDao(Banco()).ConsultarMd5(id);
  }

  int32_t concentrador_ = 0;
};

}  // namespace vorzo::teste
