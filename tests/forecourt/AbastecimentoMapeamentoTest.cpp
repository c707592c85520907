#include "forecourt/Abastecimento.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forecourt/RegistroEntidades.hpp"
#include "framework/DataHora.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/Log.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

struct ColunaEsperada {
  const char* propriedade;
  const char* coluna;  // empty: not stored
  TipoDeclarado tipo;
};

// The fueling row as the station's table names it, in declaration order.
const std::vector<ColunaEsperada> kMapaAbastecimento = {
    {"abt_cd_abastecimento", "controle", TipoDeclarado::Integer},
    {"abt_vl_abastecimento", "total", TipoDeclarado::Real},
    {"abt_vl_quantidade_cbc", "qtdecbc", TipoDeclarado::Real},
    {"abt_vl_preco_unitario", "pu", TipoDeclarado::Real},
    {"abt_tm_duracao", "tempo", TipoDeclarado::String},
    {"abt_cd_bico", "bomba", TipoDeclarado::String},
    {"pro_ds_referencia", "codpro", TipoDeclarado::String},
    {"pro_ds_referencia_original", "codprooriginal", TipoDeclarado::String},
    {"abt_cd_pdv", "codpdv", TipoDeclarado::String},
    {"abt_dt_abastecimento", "data", TipoDeclarado::TDateTime},
    {"abt_dt_fiscal", "datafiscal", TipoDeclarado::TDateTime},
    {"abt_tm_abastecimento", "hora", TipoDeclarado::TTime},
    {"abt_ds_string_full", "string_full", TipoDeclarado::String},
    {"abt_cd_reg_automacao", "regcbc", TipoDeclarado::Integer},
    {"abt_vl_encerrante_automacao", "encerrante_automacao", TipoDeclarado::Real},
    {"abt_ds_md5", "md5", TipoDeclarado::String},
    {"abt_cd_funcionario", "idfrentista", TipoDeclarado::String},
    {"abt_cd_cliente", "idcliente", TipoDeclarado::String},
    {"abt_vl_encerrante_inicial", "ei", TipoDeclarado::Real},
    {"abt_vl_volume_abastecido", "litros", TipoDeclarado::Real},
    {"abt_ds_codigo_cbc", "codcb", TipoDeclarado::String},
    {"abt_cd_descontinuidade", "aba_cd_id_descontinuidade", TipoDeclarado::Integer},
    {"abt_fl_imprimiu", "imprimiu", TipoDeclarado::String},
    {"abt_ds_erro", "motivo_erro", TipoDeclarado::String},
    {"abt_fl_tipo", "tipo", TipoDeclarado::String},
    {"ven_ds_referencia", "docu", TipoDeclarado::String},
    {"abt_ds_cartao_1", "abt_ds_cartao_1", TipoDeclarado::String},
    {"abt_ds_cartao_2", "abt_ds_cartao_2", TipoDeclarado::String},
    {"abt_cd_veiculo", "abt_cd_veiculo", TipoDeclarado::Integer},
    {"tan_ds_referencia", "tanque", TipoDeclarado::String},
    {"abt_ds_turno", "turno", TipoDeclarado::String},
    {"abt_ds_cartao_preco", "abt_ds_cartao_preco", TipoDeclarado::String},
    {"abt_vl_encerrante_final", "encerrante", TipoDeclarado::Real},
    {"abt_cd_concentrador", "abt_cd_concentrador", TipoDeclarado::Integer},
    {"abt_fl_classifica", "flagclassifica", TipoDeclarado::String},
    {"abt_ds_tempo", "abt_ds_tempo", TipoDeclarado::String},
    {"abt_ds_cod_virgula", "abt_ds_cod_virgula", TipoDeclarado::String},
    {"abt_ds_cod_virgula_valor_total", "abt_ds_cod_virgula_valor_total", TipoDeclarado::String},
    {"abt_ds_cod_virgula_valor_unitario", "abt_ds_cod_virgula_valor_unitario", TipoDeclarado::String},
    {"abt_ts_abastecimento", "abt_ts_abastecimento", TipoDeclarado::TDateTime},
    {"abt_vl_preco_cadastro", "abt_vl_preco_cadastro", TipoDeclarado::Real},
    {"abt_vl_preco_venda_a", "abt_vl_preco_venda_a", TipoDeclarado::Real},
    {"abt_vl_preco_venda_b", "abt_vl_preco_venda_b", TipoDeclarado::Real},
    {"abt_vl_preco_venda_c", "abt_vl_preco_venda_c", TipoDeclarado::Real},
    {"abt_fl_tabela_preco", "abt_fl_tabela_preco", TipoDeclarado::String},
    {"abt_cd_filial", "filial", TipoDeclarado::Integer},
    {"abt_ds_referencia", "abt_ds_referencia", TipoDeclarado::String},
    {"abt_ds_uuid", "abt_ds_uuid", TipoDeclarado::String},
    {"abt_cd_mesa", "abt_cd_mesa", TipoDeclarado::Integer},
    {"abt_ds_placa", "abt_ds_placa", TipoDeclarado::String},
    {"abt_bl_sou_tag", "abt_bl_sou_tag", TipoDeclarado::Boolean},
    {"abt_cd_leitura_placa", "abt_cd_leitura_placa", TipoDeclarado::Integer},
    {"abt_cd_km", "abt_cd_km", TipoDeclarado::Integer},
    {"abt_ds_observacao", "abt_ds_observacao", TipoDeclarado::String},
    {"abt_ds_cod_virgula_bico", "", TipoDeclarado::String},
    {"bic_ds_referencia", "", TipoDeclarado::String},
    {"abt_ds_bico", "", TipoDeclarado::String},
    {"abt_cd_referencia", "", TipoDeclarado::Integer},
    {"abt_cd_dtype_eztech", "", TipoDeclarado::Integer},
    {"abt_cd_state_eztech", "", TipoDeclarado::Integer},
    {"abt_cd_bomba", "", TipoDeclarado::String},
    {"abt_fl_tipo_combustivel", "", TipoDeclarado::String},
    {"QuantidadeSaltoEncerrante", "", TipoDeclarado::Real},
    {"Integridade", "", TipoDeclarado::Boolean},
    {"tipoInconsistencia", "", TipoDeclarado::Enumeracao},
    {"Bico", "", TipoDeclarado::Objeto},
    {"Caixa", "", TipoDeclarado::Objeto},
};

TEST(AbastecimentoMapeamento, PropriedadesColunasETipos) {
  const TDescricaoEntidade& d = DescricaoDe<TAbastecimento>();
  EXPECT_EQ(d.classe, "TAbastecimento");
  EXPECT_EQ(d.tabela, "abastecimentos");
  EXPECT_EQ(d.chaves, std::vector<std::string>{"controle"});
  EXPECT_TRUE(d.referencia.empty());
  EXPECT_EQ(SequenciaDe(d), "abastecimentos_controle_seq");
  ASSERT_EQ(d.propriedades.size(), kMapaAbastecimento.size());
  for (std::size_t i = 0; i < kMapaAbastecimento.size(); ++i) {
    const TPropriedade& p = d.propriedades[i];
    EXPECT_EQ(p.nome, kMapaAbastecimento[i].propriedade) << i;
    EXPECT_EQ(p.campo, kMapaAbastecimento[i].coluna) << p.nome;
    EXPECT_EQ(p.tipo, kMapaAbastecimento[i].tipo) << p.nome;
    const bool chaveEstrangeira = p.nome == "abt_cd_veiculo" || p.nome == "abt_cd_concentrador";
    EXPECT_EQ(p.foreingKey, chaveEstrangeira) << p.nome;
    EXPECT_EQ(p.truncar, p.nome == "abt_vl_abastecimento" ? 2 : 0) << p.nome;
    EXPECT_FALSE(p.readOnly) << p.nome;
  }
}

TEST(AbastecimentoMapeamento, NovoAbastecimentoSemInconsistencia) {
  const TAbastecimento a;
  EXPECT_EQ(a.tipoInconsistencia, TInconsistencias::_tiNomal);
  EXPECT_EQ(a.Bico(), nullptr);
  EXPECT_EQ(a.Caixa(), nullptr);
}

TEST(AbastecimentoMapeamento, CaixaCopiaOTurno) {
  TCaixa c;
  c.cai_ds_turno = "2º TURNO";
  c.cai_cd_caixa_referencia = 41;
  TAbastecimento a;
  a.abt_ds_turno = "1º TURNO";
  a.Caixa(c);
  ASSERT_NE(a.Caixa(), nullptr);
  EXPECT_EQ(a.Caixa()->cai_cd_caixa_referencia, 41);
  EXPECT_EQ(a.abt_ds_turno, "2º TURNO");
}

TEST(AbastecimentoMapeamento, PlacaFormatada) {
  struct Caso {
    const char* placa;
    const char* esperada;
  };
  const std::vector<Caso> casos = {
      {"ABC1234", "ABC-1234"},
      {"ABC1D23", "ABC-1D23"},  // a letter among the last four stays as it is
      {"ABC123", "ABC123"},
      {"ABCD1234", "ABCD1234"},
      {"", ""},
      {"ÁBC1234", "ÁBC-1234"},  // seven characters, eight bytes
      {"ÁB1234", "ÁB1234"},     // six characters, seven bytes
  };
  for (const Caso& c : casos) {
    TAbastecimento a;
    a.abt_ds_placa = c.placa;
    EXPECT_EQ(a.abt_ds_placa_formatada(), c.esperada) << c.placa;
  }
}

TEST(AbastecimentoMapeamento, BicoCopiaDadosDoBico) {
  struct Caso {
    const char* produtoFiscal;
    const char* produtoDaVenda;
  };
  for (const Caso& c : std::vector<Caso>{{"", "000123"}, {"000999", "000999"}}) {
    TBico b;
    b.bic_ds_referencia = "07";
    b.bic_ds_produto_referencia = "000123";
    b.bic_ds_produto_fiscal_referencia = c.produtoFiscal;
    b.pdv_ds_referencia = "002";
    b.bic_cd_bomba = 12;
    b.bic_cd_tanque = "T3";
    b.bic_ds_cod_virgula = "2";
    TAbastecimento a;
    a.Bico(b);
    SCOPED_TRACE(c.produtoFiscal);
    ASSERT_NE(a.Bico(), nullptr);
    EXPECT_EQ(a.Bico()->bic_ds_referencia, "07");
    EXPECT_EQ(a.pro_ds_referencia, c.produtoDaVenda);
    EXPECT_EQ(a.pro_ds_referencia_original, "000123");
    EXPECT_EQ(a.abt_cd_pdv, "002");
    EXPECT_EQ(a.abt_cd_bico, "07");
    EXPECT_EQ(a.abt_cd_bomba, "12");
    EXPECT_EQ(a.tan_ds_referencia, "T3");
    EXPECT_EQ(a.abt_ds_cod_virgula_bico, "2");
  }
}

double Dia(int ano, int mes, int dia, int hora = 0, int minuto = 0, int segundo = 0) {
  return CodificarDataHora(PartesDataHora{ano, mes, dia, hora, minuto, segundo, 0});
}

class AbastecimentoMapeamentoBancoTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidadesForecourt();
    CriarTabelas(Banco(), {&DescricaoDe<TAbastecimento>()});
  }
  void TearDown() override {
    TesteComBanco::TearDown();
  }
  std::string Campo(const std::string& sql) {
    TResultado r = Banco().Executar(sql);
    return r.Linhas() > 0 && !r.Nulo(0, 0) ? std::string(r.Texto(0, 0)) : "<null>";
  }
  teste::RaizTemporaria raiz_;
};

// Every stored column set to a value of its own, so that two columns swapped in the mapping or
// a column the generated table lacks shows up.
TAbastecimento AbastecimentoCompleto() {
  TAbastecimento a;
  a.abt_vl_abastecimento = 123.45;
  a.abt_vl_quantidade_cbc = 21.337;
  a.abt_vl_preco_unitario = 5.789;
  a.abt_tm_duracao = "00:01:35";
  a.abt_cd_bico = "07";
  a.pro_ds_referencia = "000999";
  a.pro_ds_referencia_original = "000123";
  a.abt_cd_pdv = "002";
  a.abt_dt_abastecimento.dias = Dia(2025, 3, 5);  // the column is a date
  a.abt_dt_fiscal.dias = Dia(2025, 3, 5, 14, 7, 9);
  a.abt_tm_abastecimento.dias = Dia(1899, 12, 30, 14, 5, 30);
  a.abt_ds_string_full = "&07 0123450021337005789 D'AGUA";
  a.abt_cd_reg_automacao = 4321;
  a.abt_vl_encerrante_automacao = 987654.321;
  a.abt_ds_md5 = "0cc175b9c0f1b6a831c399e269772661";
  a.abt_cd_funcionario = "0012";
  a.abt_cd_cliente = "00045";
  a.abt_vl_encerrante_inicial = 987632.984;
  a.abt_vl_volume_abastecido = 21.338;
  a.abt_ds_codigo_cbc = "0A";
  a.abt_cd_descontinuidade = 17;
  a.abt_fl_imprimiu = "S";
  a.abt_ds_erro = "motivo";
  a.abt_fl_tipo = "3";
  a.ven_ds_referencia = "000777";
  a.abt_ds_cartao_1 = "FFFF0001";
  a.abt_ds_cartao_2 = "AA00ABC-1234";
  a.abt_cd_veiculo = 55;
  a.tan_ds_referencia = "T3";
  a.abt_ds_turno = "2";
  a.abt_ds_cartao_preco = "CARTAO9";
  a.abt_vl_encerrante_final = 1987654.5;
  a.abt_cd_concentrador = 4;
  a.abt_fl_classifica = "C";
  a.abt_ds_tempo = "0135";
  a.abt_ds_cod_virgula = "2";
  a.abt_ds_cod_virgula_valor_total = "3";
  a.abt_ds_cod_virgula_valor_unitario = "4";
  a.abt_ts_abastecimento.dias = Dia(2025, 3, 5, 14, 6, 1);
  a.abt_vl_preco_cadastro = 5.799;
  a.abt_vl_preco_venda_a = 5.7;
  a.abt_vl_preco_venda_b = 5.6;
  a.abt_vl_preco_venda_c = 5.5;
  a.abt_fl_tabela_preco = "B";
  a.abt_cd_filial = 3;
  a.abt_ds_referencia = "REF1";
  a.abt_ds_uuid = "6f1c2d3e4f5a4b6c8d7e9f0a1b2c3d4e";
  a.abt_cd_mesa = 9;
  a.abt_ds_placa = "ABC1D23";
  a.abt_bl_sou_tag = true;
  a.abt_cd_leitura_placa = 88;
  a.abt_cd_km = 120500;
  a.abt_ds_observacao = "observação";
  return a;
}

TEST_F(AbastecimentoMapeamentoBancoTest, IncluidoELidoDeVoltaComTodasAsColunas) {
  TGenericDAO<TAbastecimento> dao(Banco());
  TAbastecimento a = AbastecimentoCompleto();
  ASSERT_TRUE(dao.incluir(a));
  ASSERT_GT(a.abt_cd_abastecimento, 0);  // drawn from the sequence

  const TAbastecimento lido = dao.Read(a.abt_cd_abastecimento);
  for (const TPropriedade& p : a.Descricao().propriedades) {
    if (!p.Mapeada()) continue;
    EXPECT_TRUE(a.LerValor(p) == lido.LerValor(p)) << p.nome;
  }
  // Each mapped property reached its own column.
  EXPECT_EQ(Campo("SELECT bomba || '|' || codpro || '|' || codprooriginal || '|' || tanque || '|' || "
                  "data || '|' || abt_cd_veiculo FROM abastecimentos"),
            "07|000999|000123|T3|2025-03-05|55");
}

TEST_F(AbastecimentoMapeamentoBancoTest, TotalCortadoEZeroDeChaveEstrangeiraNulo) {
  TGenericDAO<TAbastecimento> dao(Banco());
  TAbastecimento a = AbastecimentoCompleto();
  a.abt_vl_abastecimento = 50.019;  // cut, not rounded, when inserted
  a.abt_cd_veiculo = 0;
  a.abt_cd_concentrador = 0;
  a.abt_cd_mesa = 0;
  ASSERT_TRUE(dao.incluir(a));
  const std::string onde = " FROM abastecimentos WHERE controle = " + std::to_string(a.abt_cd_abastecimento);
  EXPECT_EQ(Campo("SELECT total" + onde), "50.01");
  EXPECT_EQ(Campo("SELECT abt_cd_veiculo" + onde), "<null>");
  EXPECT_EQ(Campo("SELECT abt_cd_concentrador" + onde), "<null>");
  EXPECT_EQ(Campo("SELECT abt_cd_mesa" + onde), "0");
}

TEST_F(AbastecimentoMapeamentoBancoTest, TabelaComColunasForaDoMapeamento) {
  struct Caso {
    const char* coluna;
    const char* tipo;
  };
  const std::vector<Caso> casos = {
      {"data", "date"},
      {"hora", "time without time zone"},
      {"tolvani", "character varying"},
      {"controle_origem", "integer"},
      {"total", "double precision"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Campo("SELECT data_type FROM information_schema.columns WHERE table_schema = current_schema() "
                    "AND table_name = 'abastecimentos' AND column_name = '" + std::string(c.coluna) + "'"),
              c.tipo)
        << c.coluna;
  }
}

}  // namespace
}  // namespace vorzo
