/*
 * Checks the sales tax entities in two layers. First, with no database, each entity's description
 * must give the expected class, table, single key and the ordered, typed list of
 * property-to-column pairs. Then a fixture creates those tables on a test database, and the tests
 * check the DAO reads: CFOP by its text, effective rates by product or profile and state,
 * approximate rates by NCM, deletion outside an integer list, and fuel origins parsed from a
 * product's JSON. Text lookups given quote-laden input must find nothing. Misses come back as
 * records with key 0.
 */
#include "sales/Tributos.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Erro.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "records/Produto.hpp"
#include "sales/ProdutoOrigem.hpp"
#include "sales/RegistroEntidades.hpp"
#include "support/BancoTeste.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

using teste::PropriedadeEsperada;

// descricao is a reference, so whatever DescricaoDe returns must stay alive while mapas is in use.
struct MapaEsperado {
  const TDescricaoEntidade& descricao;
  const char* classe;
  const char* tabela;
  const char* chave;
  std::vector<PropriedadeEsperada> propriedades;
};

// Short aliases keep each expected property row on one line.
constexpr TipoDeclarado I = TipoDeclarado::Integer;
constexpr TipoDeclarado S = TipoDeclarado::String;
constexpr TipoDeclarado D = TipoDeclarado::Double;
constexpr TipoDeclarado R = TipoDeclarado::Real;

// For every entity except TIBPT, each property name equals its column name. TIBPT maps ibpt_ds_ncm
// to column "ncm", which is also its key. TIBPT and TProdutoOrigem declare their percentages as
// Real, while the other entities use Double.
TEST(TributosMapeamento, TabelasChavesEColunas) {
  const std::vector<MapaEsperado> mapas = {
      {DescricaoDe<TCfop>(), "TCfop", "cfop", "cfo_cd_cfop",
       {{"cfo_cd_cfop_local", "cfo_cd_cfop_local", I},
        {"cfo_cd_cfop", "cfo_cd_cfop", I},
        {"cfo_ds_cfop", "cfo_ds_cfop", S},
        {"cfo_ds_descricao", "cfo_ds_descricao", S},
        {"cfo_cd_cfop_interestadual", "cfo_cd_cfop_interestadual", I}}},
      {DescricaoDe<TTributoCfop>(), "TTributoCfop", "tributo_cfop", "tcf_cd_tributo_cfop",
       {{"tcf_cd_tributo_cfop", "tcf_cd_tributo_cfop", I},
        {"tcf_cd_referencia", "tcf_cd_referencia", I},
        {"tcf_ds_referencia", "tcf_ds_referencia", S},
        {"tcf_cd_cfop", "tcf_cd_cfop", I},
        {"tcf_cd_produto_tributo_icms", "tcf_cd_produto_tributo_icms", I},
        {"tcf_cd_produto_tributo_pis_cof", "tcf_cd_produto_tributo_pis_cof", I},
        {"pti_vl_pr_icms_saida", "pti_vl_pr_icms_saida", D},
        {"pti_ds_cst_saida", "pti_ds_cst_saida", S},
        {"pti_vl_pr_fcp", "pti_vl_pr_fcp", D},
        {"pti_ds_csosn_saida", "pti_ds_csosn_saida", S},
        {"pti_vl_pr_red_bc_icms_de", "pti_vl_pr_red_bc_icms_de", D},
        {"pti_vl_pr_red_bc_icms_para", "pti_vl_pr_red_bc_icms_para", D},
        {"pti_vl_pr_red_bc_icms", "pti_vl_pr_red_bc_icms", D},
        {"ptp_vl_pr_cofins_saida", "ptp_vl_pr_cofins_saida", D},
        {"ptp_vl_pr_bc_cofins_saida", "ptp_vl_pr_bc_cofins_saida", D},
        {"ptp_ds_cst_cofins_saida", "ptp_ds_cst_cofins_saida", S},
        {"ptp_vl_pr_pis_saida", "ptp_vl_pr_pis_saida", D},
        {"ptp_vl_pr_bc_pis_saida", "ptp_vl_pr_bc_pis_saida", D},
        {"ptp_ds_cst_pis_saida", "ptp_ds_cst_pis_saida", S},
        {"pti_cd_produto_tribut_icms", "pti_cd_produto_tribut_icms", I},
        {"pti_cd_motivo_desoneracao", "pti_cd_motivo_desoneracao", I}}},
      {DescricaoDe<TProdutoAliqEfetiva>(), "TProdutoAliqEfetiva", "produto_aliq_efetiva", "pae_cd_produto_aliq_efetiva",
       {{"pae_cd_produto_aliq_efetiva", "pae_cd_produto_aliq_efetiva", I},
        {"pae_cd_produto", "pae_cd_produto", I},
        {"pae_ds_uf", "pae_ds_uf", S},
        {"pae_vl_pr_aliquota_efetiva", "pae_vl_pr_aliquota_efetiva", D},
        {"pae_vl_pr_reducao_efetiva", "pae_vl_pr_reducao_efetiva", D}}},
      {DescricaoDe<TTributIcmsAliqEfetiva>(), "TTributIcmsAliqEfetiva", "tribut_icms_aliq_efetiva",
       "tia_cd_produto_tribut_icms",
       {{"tia_cd_produto_tribut_icms", "tia_cd_produto_tribut_icms", I},
        {"tia_ds_uf", "tia_ds_uf", S},
        {"tia_vl_pr_aliquota_efetiva", "tia_vl_pr_aliquota_efetiva", D},
        {"tia_vl_pr_reducao_efetiva", "tia_vl_pr_reducao_efetiva", D}}},
      {DescricaoDe<TCbsIbsClassificacaoTributaria>(), "TCbsIbsClassificacaoTributaria",
       "cbs_ibs_classificacao_tributaria", "cct_cd_cbs_ibs_classi_tributaria",
       {{"cct_cd_cbs_ibs_classi_tributaria", "cct_cd_cbs_ibs_classi_tributaria", I},
        {"cct_cd_cbs_ibs", "cct_cd_cbs_ibs", I},
        {"cct_vl_aliquota_cbs", "cct_vl_aliquota_cbs", D},
        {"cct_vl_aliquota_ibs", "cct_vl_aliquota_ibs", D},
        {"cct_vl_reducao_aliquota", "cct_vl_reducao_aliquota", D},
        {"cct_vl_reducao_aliquota_ibs", "cct_vl_reducao_aliquota_ibs", D},
        {"cct_vl_aliquota_efetiva_cbs", "cct_vl_aliquota_efetiva_cbs", D},
        {"cct_vl_aliquota_efetiva_ibs", "cct_vl_aliquota_efetiva_ibs", D},
        {"cic_ds_cst", "cic_ds_cst", S},
        {"clt_ds_cod_class_tributaria", "clt_ds_cod_class_tributaria", S}}},
      {DescricaoDe<TIBPT>(), "TIBPT", "ibpt", "ncm",
       {{"ibpt_ds_ncm", "ncm", S},
        {"ibpt_vl_pr_nacional", "aliqnac", R},
        {"ibpt_vl_pr_importacao", "aliqimp", R},
        {"ibpt_vl_pr_estadual", "aliqestadual", R},
        {"ibpt_vl_pr_municipal", "aliqmunicipal", R}}},
      {DescricaoDe<TProdutoOrigem>(), "TProdutoOrigem", "produto_origem", "por_cd_produto_origem",
       {{"por_cd_produto_origem", "por_cd_produto_origem", I},
        {"por_cd_indicador_importacao", "por_cd_indicador_importacao", I},
        {"por_ds_uf", "por_ds_uf", S},
        {"por_vl_percentual", "por_vl_percentual", R}}},
  };
  // Properties are compared by index, so declaration order is part of the mapping. The ASSERT on
  // size ends the whole test before any out-of-range index is read.
  for (const MapaEsperado& m : mapas) {
    const TDescricaoEntidade& d = m.descricao;
    EXPECT_EQ(d.classe, m.classe);
    EXPECT_EQ(d.tabela, m.tabela) << m.classe;
    EXPECT_EQ(d.chaves, std::vector<std::string>{m.chave}) << m.classe;
    EXPECT_TRUE(d.geradaQry.empty()) << m.classe;
    ASSERT_EQ(d.propriedades.size(), m.propriedades.size()) << m.classe;
    for (std::size_t i = 0; i < m.propriedades.size(); ++i) {
      const TPropriedade& p = d.propriedades[i];
      EXPECT_EQ(p.nome, m.propriedades[i].nome) << m.classe << " " << i;
      EXPECT_EQ(p.campo, m.propriedades[i].coluna) << p.nome;
      EXPECT_EQ(p.tipo, m.propriedades[i].tipo) << p.nome;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// On the test database

class TributosBancoTest : public teste::TesteEntidadeComBanco {
 protected:
  // Returns right after the base SetUp when the fixture is skipped, so Banco() is never touched.
  // Entity registration runs before the eight tables are created from their descriptions.
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidadesVendas();
    CriarTabelas(Banco(), {&DescricaoDe<TCfop>(), &DescricaoDe<TTributoCfop>(), &DescricaoDe<TProdutoAliqEfetiva>(),
                           &DescricaoDe<TTributIcmsAliqEfetiva>(), &DescricaoDe<TCbsIbsClassificacaoTributaria>(),
                           &DescricaoDe<TIBPT>(), &DescricaoDe<TProdutoOrigem>(), &DescricaoDe<TProduto>()});
  }

  // Reads the first cell of the count as text and converts it with stoll. The table name is
  // concatenated into the SQL and is always a literal here.
  int64_t Contar(const std::string& tabela) {
    return std::stoll(std::string(Banco().Executar("SELECT count(*) FROM " + tabela).Texto(0, 0)));
  }
  // Joins the first column of every row with commas: rows 3 and 7 give "3,7", and no rows give an
  // empty string.
  std::string Chaves(const std::string& sql) {
    std::string r;
    const TResultado linhas = Banco().Executar(sql);
    for (int i = 0; i < linhas.Linhas(); ++i) r += (i ? "," : "") + std::string(linhas.Texto(i, 0));
    return r;
  }
};

TEST_F(TributosBancoTest, LerCfopPeloTextoOMenorCodigoPrimeiro) {
  // Inserted highest key first: only the ordering picks 5656 among the rows of the same text.
  Banco().Executar(
      "INSERT INTO cfop (cfo_cd_cfop, cfo_ds_cfop, cfo_ds_descricao, cfo_cd_cfop_local, cfo_cd_cfop_interestadual) VALUES"
      " (6656, '5656', 'OUTRA', 5656, 6656), (5656, '5656', 'VENDA COMBUSTIVEL', 5656, 6656),"
      " (5102, '5102', 'VENDA MERCADORIA', 5102, 6102)");
  // The texts "9999" and "" find nothing. The quoted text must not match every row, so its key
  // stays 0 and its description empty.
  TCfopDao dao(Banco());
  struct Caso {
    const char* texto;
    int32_t chave;
    const char* descricao;
  };
  const std::vector<Caso> casos = {
      {"5656", 5656, "VENDA COMBUSTIVEL"},
      {"5102", 5102, "VENDA MERCADORIA"},
      {"9999", 0, ""},
      {"", 0, ""},
      {"5102' OR '1'='1", 0, ""},
  };
  for (const Caso& c : casos) {
    const TCfop cfop = dao.LerCfop(c.texto);
    EXPECT_EQ(cfop.cfo_cd_cfop, c.chave) << c.texto;
    EXPECT_EQ(cfop.cfo_ds_descricao, c.descricao) << c.texto;
  }
  // Both 5656 rows carry 6656, so this only shows that the interstate column is read.
  EXPECT_EQ(dao.LerCfop("5656").cfo_cd_cfop_interestadual, 6656);

  dao.limpaTabela();
  EXPECT_EQ(Contar("cfop"), 0);
}

TEST_F(TributosBancoTest, AliquotasEfetivasPorProdutoOuPerfilEEstado) {
  // Rows are inserted by position: key, product or profile, state, rate, reduction. Product 10 has
  // two SP rows, keys 3 and 1, and the cases expect key 1 with rate 18. Profile 7 appears once in
  // SP and once in RJ, so a lookup needs both profile and state.
  Banco().Executar(
      "INSERT INTO produto_aliq_efetiva VALUES (3, 10, 'SP', 12, 0), (1, 10, 'SP', 18, 5), (2, 10, 'RJ', 20, 0);"
      "INSERT INTO tribut_icms_aliq_efetiva VALUES (7, 'SP', 17.5, 10), (8, 'RJ', 22, 0), (7, 'RJ', 20, 0);");
  TProdutoAliqEfetivaDao produtos(Banco());
  struct CasoProduto {
    int32_t produto;
    const char* uf;
    int32_t chave;
    double aliquota;
  };
  for (const CasoProduto& c : std::vector<CasoProduto>{
           {10, "SP", 1, 18}, {10, "RJ", 2, 20}, {10, "MG", 0, 0}, {11, "SP", 0, 0}, {10, "SP' OR 'x'='x", 0, 0}}) {
    // A missing state, product or profile, or a quoted state, gives key 0 and zero rates.
    const TProdutoAliqEfetiva a = produtos.BuscarAl_quotas(c.produto, c.uf);
    EXPECT_EQ(a.pae_cd_produto_aliq_efetiva, c.chave) << c.produto << " " << c.uf;
    EXPECT_DOUBLE_EQ(a.pae_vl_pr_aliquota_efetiva, c.aliquota) << c.produto << " " << c.uf;
  }
  EXPECT_DOUBLE_EQ(produtos.BuscarAl_quotas(10, "SP").pae_vl_pr_reducao_efetiva, 5);

  TTributIcmsAliqEfetivaDao perfis(Banco());
  struct CasoPerfil {
    int32_t perfil;
    const char* uf;
    int32_t chave;
    double aliquota, reducao;
  };
  for (const CasoPerfil& c : std::vector<CasoPerfil>{{7, "SP", 7, 17.5, 10}, {8, "RJ", 8, 22, 0}, {7, "RJ", 7, 20, 0},
                                                     {7, "MG", 0, 0, 0}, {9, "SP", 0, 0, 0}}) {
    const TTributIcmsAliqEfetiva a = perfis.BuscarAl_quotas(c.perfil, c.uf);
    EXPECT_EQ(a.tia_cd_produto_tribut_icms, c.chave) << c.perfil << " " << c.uf;
    EXPECT_DOUBLE_EQ(a.tia_vl_pr_aliquota_efetiva, c.aliquota) << c.perfil << " " << c.uf;
    EXPECT_DOUBLE_EQ(a.tia_vl_pr_reducao_efetiva, c.reducao) << c.perfil << " " << c.uf;
  }
}

TEST_F(TributosBancoTest, ImpostosAproximadosDoNcm) {
  // NULL columns read as 0: 27101259 has no municipal rate, and 22021000 has only its municipal
  // 2.5.
  Banco().Executar(
      "INSERT INTO ibpt (ncm, aliqnac, aliqimp, aliqestadual, aliqmunicipal) VALUES"
      " ('27101259', 13.45, 15.2, 18, NULL), ('22021000', NULL, NULL, NULL, 2.5)");

  TImpostos impostos;
  EXPECT_TRUE(impostos.GetAliquota("27101259", Banco()));
  EXPECT_EQ(impostos.NCM, "27101259");
  EXPECT_DOUBLE_EQ(impostos.AliqNacional, 13.45);
  EXPECT_DOUBLE_EQ(impostos.AliqImportacao, 15.2);
  EXPECT_DOUBLE_EQ(impostos.AliqEstadual, 18);
  EXPECT_DOUBLE_EQ(impostos.AliqMunicipal, 0);

  // A miss leaves every field as it was, whatever the text.
  for (const char* ncm : {"00000000", "", "27101259' OR '1'='1"}) {
    TImpostos antes;
    antes.NCM = "X";
    antes.AliqNacional = antes.AliqImportacao = antes.AliqEstadual = antes.AliqMunicipal = 7;
    EXPECT_FALSE(antes.GetAliquota(ncm, Banco())) << ncm;
    EXPECT_EQ(antes.NCM, "X") << ncm;
    EXPECT_DOUBLE_EQ(antes.AliqNacional, 7) << ncm;
    EXPECT_DOUBLE_EQ(antes.AliqMunicipal, 7) << ncm;
  }

  TImpostos bebida;
  EXPECT_TRUE(bebida.GetAliquota("22021000", Banco()));
  EXPECT_DOUBLE_EQ(bebida.AliqNacional, 0);
  EXPECT_DOUBLE_EQ(bebida.AliqMunicipal, 2.5);

  // The consumer tax text reads the row through the generic read by key.
  const TIBPT linha = TIBPTDao(Banco()).Read("27101259");
  EXPECT_EQ(linha.ibpt_ds_ncm, "27101259");
  EXPECT_DOUBLE_EQ(linha.ibpt_vl_pr_estadual, 18);
  EXPECT_DOUBLE_EQ(linha.ibpt_vl_pr_municipal, 0);
  EXPECT_EQ(TIBPTDao(Banco()).Read("99999999").ibpt_ds_ncm, "");
}

TEST_F(TributosBancoTest, LimparPerfisForaDaListaSoComInteiros) {
  // Keys 1 to 8 come from generate_series. Each malformed list must raise Erro and delete nothing,
  // so the count stays 8. The lists cover an injected clause, empty and blank input, empty items,
  // a trailing comma, other separators, letters, a decimal and a hex form.
  Banco().Executar(
      "INSERT INTO tributo_cfop (tcf_cd_tributo_cfop, tcf_cd_cfop) SELECT g, 5656 FROM generate_series(1, 8) g");
  TTributoCfopDao dao(Banco());
  for (const char* lista : {"3) or (1=1", "", " ", "3,,7", "3,", "3;7", "3 7", "abc", "3.5", "0x10"}) {
    try {
      dao.limpaListaTabela(lista);
      ADD_FAILURE() << "'" << lista << "' was accepted";
    } catch (const Erro&) {
    }
    EXPECT_EQ(Contar("tributo_cfop"), 8) << lista;
  }
  // Rows outside the list are deleted: "3,7" keeps 3 and 7. In " 7 , 99 ", the blanks around items
  // are accepted and 99 matches no row, so only 7 remains.
  dao.limpaListaTabela("3,7");
  EXPECT_EQ(Chaves("SELECT tcf_cd_tributo_cfop FROM tributo_cfop ORDER BY 1"), "3,7");
  dao.limpaListaTabela(" 7 , 99 ");
  EXPECT_EQ(Chaves("SELECT tcf_cd_tributo_cfop FROM tributo_cfop ORDER BY 1"), "7");
  dao.limpaTabela();
  EXPECT_EQ(Contar("tributo_cfop"), 0);
}

TEST_F(TributosBancoTest, PerfilDoCfopEClassificacaoCbsIbsLidos) {
  Banco().Executar(
      "INSERT INTO tributo_cfop (tcf_cd_tributo_cfop, tcf_cd_cfop, pti_vl_pr_icms_saida, pti_ds_cst_saida,"
      " ptp_vl_pr_pis_saida, pti_cd_produto_tribut_icms) VALUES (2, 5656, 18, '060', 1.65, 7), (1, 5405, 0, '500', 0, 0);"
      "INSERT INTO cbs_ibs_classificacao_tributaria (cct_cd_cbs_ibs_classi_tributaria, cct_cd_cbs_ibs,"
      " cct_vl_aliquota_efetiva_cbs, cct_vl_aliquota_efetiva_ibs, cic_ds_cst, clt_ds_cod_class_tributaria)"
      " VALUES (4, 1, 0.9, 0.1, '000', '000001')");
  // The query names the class TTributoCfop, not the table tributo_cfop, and the test expects the
  // row for CFOP 5656 with key 2.
  const TTributoCfop perfil = TTributoCfopDao(Banco()).ReadObject(
      "SELECT TTributoCfop.* FROM TTributoCfop WHERE TTributoCfop.tcf_cd_cfop = 5656");
  EXPECT_EQ(perfil.tcf_cd_tributo_cfop, 2);
  EXPECT_DOUBLE_EQ(perfil.pti_vl_pr_icms_saida, 18);
  EXPECT_EQ(perfil.pti_ds_cst_saida, "060");
  EXPECT_DOUBLE_EQ(perfil.ptp_vl_pr_pis_saida, 1.65);
  EXPECT_EQ(perfil.pti_cd_produto_tribut_icms, 7);

  const TCbsIbsClassificacaoTributaria c = TCbsIbsClassificacaoTributariaDao(Banco()).Read(4);
  EXPECT_EQ(c.cct_cd_cbs_ibs_classi_tributaria, 4);
  EXPECT_DOUBLE_EQ(c.cct_vl_aliquota_efetiva_cbs, 0.9);
  EXPECT_EQ(c.clt_ds_cod_class_tributaria, "000001");
  // A key with no row reads back as key 0.
  EXPECT_EQ(TCbsIbsClassificacaoTributariaDao(Banco()).Read(5).cct_cd_cbs_ibs_classi_tributaria, 0);
}

TEST_F(TributosBancoTest, OrigensDoCombustivelDoProduto) {
  // Row 1 has NULL JSON. Row 2 holds a single object, not an array. Row 3 has one key in upper
  // case and one percentage as the text "12,5". Row 4 has a null import indicator.
  Banco().Executar(R"SQL(
INSERT INTO produtos (idq, codpro, nompro, tpprod, pro_js_produto_origem) VALUES
 (1, '00001', 'GASOLINA COMUM', 'COMBUSTIVEL', NULL),
 (2, '00002', 'ETANOL', 'COMBUSTIVEL', '{"por_cd_indicador_importacao": 0, "por_ds_uf": "SP", "por_vl_percentual": 100}'),
 (3, '00003', 'DIESEL S10', 'COMBUSTIVEL',
  '[{"por_cd_produto_origem": 1, "por_cd_indicador_importacao": 0, "por_ds_uf": "SP", "por_vl_percentual": 57.5},
    {"POR_CD_PRODUTO_ORIGEM": 2, "por_cd_indicador_importacao": 1, "por_ds_uf": "RJ", "por_vl_percentual": 30},
    {"por_cd_produto_origem": 3, "por_cd_indicador_importacao": 2, "por_ds_uf": "EX", "por_vl_percentual": "12,5"}]'),
 (4, '00004', 'ARLA', 'PRODUTO', '[{"por_cd_indicador_importacao": null}]');
)SQL");
  TProdutoDao dao(Banco());
  // NULL JSON yields no origins.
  EXPECT_TRUE(OrigensDoCombustivel(dao.ReadIDQ(1)).empty());

  const std::vector<TProdutoOrigem> uma = OrigensDoCombustivel(dao.ReadIDQ(2));
  ASSERT_EQ(uma.size(), 1u);
  EXPECT_EQ(uma[0].por_ds_uf, "SP");
  EXPECT_DOUBLE_EQ(uma[0].por_vl_percentual, 100);

  // The upper-case key still fills por_cd_produto_origem with 2, and "12,5" reads as 12.5, so both
  // field names and the decimal comma are handled.
  const std::vector<TProdutoOrigem> tres = OrigensDoCombustivel(dao.ReadIDQ(3));
  ASSERT_EQ(tres.size(), 3u);
  struct Esperada {
    int32_t chave, indicador;
    const char* uf;
    double percentual;
  };
  const std::vector<Esperada> esperadas = {{1, 0, "SP", 57.5}, {2, 1, "RJ", 30}, {3, 2, "EX", 12.5}};
  for (std::size_t i = 0; i < esperadas.size(); ++i) {
    EXPECT_EQ(tres[i].por_cd_produto_origem, esperadas[i].chave) << i;
    EXPECT_EQ(tres[i].por_cd_indicador_importacao, esperadas[i].indicador) << i;
    EXPECT_EQ(tres[i].por_ds_uf, esperadas[i].uf) << i;
    EXPECT_DOUBLE_EQ(tres[i].por_vl_percentual, esperadas[i].percentual) << i;
  }

  try {
    OrigensDoCombustivel(dao.ReadIDQ(4));
    ADD_FAILURE() << "an origin without its import indicator was read";
  } catch (const Erro& e) {
    // The message is compared in full, including the "\r" inside it, so any change to its wording
    // breaks this check.
    EXPECT_EQ(std::string(e.what()),
              "Erro ao carregar JSON Não foi possivel carregar o objeto TUtilsList<ucProdutoOrigem.TProdutoOrigem> "
              "Erro ao preencher atributo \"por_cd_indicador_importacao\".\rValor: "
              "O valor \"\" não pode ser convertido para Integer.");
  }
}

TEST(ProdutoOrigemTexto, TextoVazioOuMalformado) {
  // Empty text, blanks only and an empty array all give no origins. Truncated JSON, a bare word
  // and a bare number must raise Erro.
  EXPECT_TRUE(OrigensDoCombustivel("").empty());
  EXPECT_TRUE(OrigensDoCombustivel("  ").empty());
  EXPECT_TRUE(OrigensDoCombustivel("[]").empty());
  for (const char* texto : {"[{\"por_ds_uf\":\"SP\"", "SP", "5"}) {
    try {
      OrigensDoCombustivel(texto);
      ADD_FAILURE() << texto << " was read";
    } catch (const Erro&) {
    }
  }
}

}  // namespace
}  // namespace vorzo
