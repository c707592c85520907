/*
 * Tests the product record and its data-access object. The first tests use TProduto alone: setters
 * reached through CarregarPacote and create normalise the type, code and names, and derive flags
 * from other properties. ProdutoBancoTest creates the product tables, plus a few foreign tables
 * with only the columns read, and loads a small station of fourteen products with kits, barcodes,
 * balances, groups and cost centres. Each test reads or moves that data through TProdutoDao and
 * TProdutosDaVenda, then compares rows, returned values and log lines. TearDown restores the
 * clock, machine and log state that tests replace.
 */
#include "records/Produto.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/ConfigPista.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/DataSetMemoria.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Maquina.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The record on its own

TEST(ProdutoTest, TipoDaTabelaViraPalavraEDefineLmc) {
  struct Caso {
    std::string tipo, esperado, lmc;
  };
  // Single letters become words and full words pass through unchanged; unknown values, including a
  // lowercase k, are kept as given. Only the fuel type sets the LMC flag to S; every other case
  // must turn the X into N.
  const std::vector<Caso> casos = {
      {"K", "KIT", "N"},          {"KIT", "KIT", "N"},         {"X", "X", "N"},
      {"C", "COMBUSTIVEL", "S"},  {"COMBUSTIVEL", "COMBUSTIVEL", "S"},
      {"P", "PRODUTO", "N"},      {"I", "INSUMO", "N"},        {"O", "COMPOSTO", "N"},
      {"U", "USO CONSUMO", "N"},  {"S", "SERVICO", "N"},       {"k", "k", "N"},
  };
  for (const Caso& c : casos) {
    // Through the package loader, as reads do: the description must call the setter.
    TProduto p;
    // X is neither S nor N, so each case shows that the type setter wrote the flag.
    p.pro_fl_possui_lmc = "X";
    p.CarregarPacote(R"({"pro_fl_tipo":")" + c.tipo + R"("})");
    EXPECT_EQ(p.pro_fl_tipo(), c.esperado) << c.tipo;
    EXPECT_EQ(p.pro_fl_possui_lmc, c.lmc) << c.tipo;
  }
}

TEST(ProdutoTest, SettersCortamCodigoENomes) {
  struct Caso {
    std::string propriedade, valor, esperado;
  };
  // 34 ASCII letters plus one two-byte letter make 35 characters in 36 bytes, so the cap on the
  // name must count characters, not bytes.
  const std::string nome35 = std::string(34, 'N') + "É";
  // A six-character code loses its first character even when that character takes two bytes, while
  // five- and seven-character codes are kept. Names are cut at 35 characters and short names at
  // 20; the cut falls before the two-byte letter in both cases.
  const std::vector<Caso> casos = {
      {"pro_ds_referencia", "A90210", "90210"},
      {"pro_ds_referencia", "90210", "90210"},
      {"pro_ds_referencia", "1234567", "1234567"},
      {"pro_ds_referencia", "ÁBCDEF", "BCDEF"},  // six characters, seven bytes
      {"pro_ds_produto", nome35, nome35},
      {"pro_ds_produto", nome35 + "X", nome35},
      {"pro_ds_resumido", "12345678901234567890", "12345678901234567890"},
      {"pro_ds_resumido", "12345678901234567890Ç", "12345678901234567890"},
  };
  for (const Caso& c : casos) {
    // create loads the JSON through the same setters, so the stored value is the normalised one.
    const TProduto p = TProduto::create(R"({")" + c.propriedade + R"(":")" + c.valor + R"("})");
    const std::string lido = c.propriedade == "pro_ds_referencia" ? p.pro_ds_referencia()
                             : c.propriedade == "pro_ds_produto"  ? p.pro_ds_produto()
                                                                  : p.pro_ds_resumido();
    EXPECT_EQ(lido, c.esperado) << c.propriedade << " = " << c.valor;
  }
}

TEST(ProdutoTest, DescontoELmcDerivamOutraPropriedade) {
  struct Caso {
    double desconto;
    std::string flag;
  };
  // Only a positive percentage sets the flag to S; zero and negative percentages set N, replacing
  // the ? placed before.
  for (const Caso& c : std::vector<Caso>{{0, "N"}, {-1, "N"}, {0.01, "S"}, {10, "S"}}) {
    TProduto p;
    p.pro_fl_desconto = "?";
    p.pds_vl_pr_desconto(c.desconto);
    EXPECT_EQ(p.pro_fl_desconto, c.flag) << c.desconto;
  }
  // The loader fills DESCONTO first and PERDESCONTO after it, so the percentage has the last word.
  EXPECT_EQ(TProduto::create(R"({"pro_fl_desconto":"N","pds_vl_pr_desconto":5})").pro_fl_desconto, "S");
  TProduto p;
  // The LMC product number is stored as its decimal text in pro_ds_cod_lmc, and the getter parses
  // it back to the same integer.
  p.pro_cd_produto_lmc(820101);
  EXPECT_EQ(p.pro_ds_cod_lmc, "820101");
  EXPECT_EQ(p.pro_cd_produto_lmc(), 820101);
}

TEST(ProdutoTest, GrupoCombustivelSoDeLeituraNoJson) {
  // GrupoCombustivel is computed, not loaded: the true in the JSON is ignored because group 002
  // with type P is not fuel.
  TProduto p = TProduto::create(R"({"pro_ds_grupo":"002","pro_fl_tipo":"P","GrupoCombustivel":true})");
  EXPECT_FALSE(p.GrupoCombustivel());
  // The JSON output reports the computed value under the uppercase key, and it changes as soon as
  // the group does.
  EXPECT_EQ(p.AsJsonObject().at("GRUPOCOMBUSTIVEL"), false);
  p.pro_ds_grupo = "001";
  EXPECT_TRUE(p.GrupoCombustivel());
  EXPECT_EQ(p.AsJsonObject().at("GRUPOCOMBUSTIVEL"), true);
  // Group 005 with type C still counts, so either group 001 or the fuel type is enough.
  EXPECT_TRUE(TProduto::create(R"({"pro_ds_grupo":"005","pro_fl_tipo":"C"})").GrupoCombustivel());
}

TEST(ProdutoTest, CodigoDeBarrasParaGtin) {
  struct Caso {
    std::string barra, esperado;
  };
  // The barcode is trimmed first. Fewer than eight characters left, including none, gives SEM
  // GTIN; eight or thirteen digits are returned without the padding.
  const std::vector<Caso> casos = {
      {"1234567", "SEM GTIN"}, {"12345678", "12345678"}, {"  7891000100103 ", "7891000100103"},
      {"", "SEM GTIN"},        {"   1234567  ", "SEM GTIN"},
  };
  for (const Caso& c : casos) {
    TProduto p;
    p.pro_ds_codigo_barra = c.barra;
    EXPECT_EQ(p.getCodigoBarras(), c.esperado) << "'" << c.barra << "'";
  }
}

TEST(ProdutoTest, BloqueiaEstoqueNegativo) {
  struct Caso {
    std::string vendeNegativo, grupo, tipo, cst;
    bool bloqueia;
  };
  // Blocking needs all of the following: no negative sales (N or empty), a group other than 001, a
  // type other than fuel, and an outgoing CST other than 090 and 099. CSTs 060 and 000 both block.
  const std::vector<Caso> casos = {
      {"N", "002", "PRODUTO", "060", true},      {"", "002", "PRODUTO", "060", true},
      {"S", "002", "PRODUTO", "060", false},     {"N", "001", "PRODUTO", "060", false},
      {"N", "002", "COMBUSTIVEL", "060", false}, {"N", "002", "PRODUTO", "090", false},
      {"N", "002", "PRODUTO", "099", false},     {"N", "002", "PRODUTO", "000", true},
  };
  for (const Caso& c : casos) {
    TProduto p;
    p.pun_fl_vende_estoque_negativo = c.vendeNegativo;
    p.pro_ds_grupo = c.grupo;
    // The type goes through its setter, as a read would do, so the value compared is the word
    // PRODUTO or COMBUSTIVEL.
    p.pro_fl_tipo(c.tipo);
    p.pti_ds_cst_saida = c.cst;
    EXPECT_EQ(p.BloqueiaEstoqueNegativo(), c.bloqueia) << c.vendeNegativo << "/" << c.grupo << "/" << c.tipo << "/" << c.cst;
  }
}

TEST(ProdutoTest, VerificaCadastroCorretoProduto) {
  struct Caso {
    std::string cst;
    double icms, preco;
    std::string nome;
    bool simples, correto;
  };
  // A CST ending in 00 needs an ICMS rate unless the Simples Nacional flag is set. Endings 60 and
  // 90 pass without a rate, and 010 fails. An empty CST, a zero price or a blank name also fails.
  const std::vector<Caso> casos = {
      {"000", 0, 10, "CAFE", false, false},  // x00 without a rate outside the Simples Nacional
      {"000", 0, 10, "CAFE", true, true},
      {"000", 18, 10, "CAFE", false, true},
      {"060", 0, 10, "CAFE", false, true},
      {"590", 0, 10, "CAFE", false, true},
      {"010", 18, 10, "CAFE", false, false},  // unknown tail
      {"", 18, 10, "CAFE", false, false},
      {"060", 0, 0, "CAFE", false, false},
      {"060", 0, 10, "   ", false, false},
  };
  for (const Caso& c : casos) {
    TProduto p;
    p.pti_ds_cst_saida = c.cst;
    p.pti_vl_pr_icms_saida = c.icms;
    p.pun_vl_preco_venda = c.preco;
    p.pro_ds_produto(c.nome);
    EXPECT_EQ(p.VerificaCadastroCorretoProduto(c.simples), c.correto) << c.cst << " " << c.icms << " " << c.preco;
  }
}

// ---------------------------------------------------------------------------------------------
// Against the database: a small station

class MaquinaFalsa : public plataforma::IMaquina {
 public:
  // Replaces the machine through DefinirMaquina in the image test; only ConectadoInternet varies,
  // returning the flag given here.
  explicit MaquinaFalsa(bool conectada) : conectada_(conectada) {}
  std::string IdentificadorMaquina() override { return {}; }
  std::string NomeComputador() override { return "teste"; }
  std::vector<plataforma::AdaptadorRede> Adaptadores() override { return {}; }
  bool ConectadoInternet() override { return conectada_; }
  bool DepuradorPresente() override { return false; }

 private:
  bool conectada_;
};

class ProdutoBancoTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    // The product entity is registered before its tables are created from its description.
    RegistrarEntidade<TProduto>();
    // Tables of other records that the product queries read, with just the columns read here.
    Banco().Executar(
        "CREATE TABLE itemped (codpec varchar, quant double precision, pedido varchar, valitem double precision);"
        "CREATE TABLE abastecimentos (controle integer PRIMARY KEY, pu double precision);"
        "CREATE TABLE empresa (idq integer);");
    // The product tables are created after the foreign ones, then filled by the script below.
    CriarTabelas(Banco(), {&DescricaoDe<TProduto>()});
    // Station fixture. Kit 00030 is three cups (00020) and one lid (00021), and kit 00040 is two
    // of 00030 plus one can (00010). Kits 00050 and 00051 contain each other, and 00052 contains
    // itself. Kit 00080 has one fixed cup and two variable components in JSON. Product 2 holds 30
    // at location 1 and 20 at location 2, and location 2 is the unsellable one. Product 3's
    // balance at location 1 is null. The last UPDATE derives desconto from perdesconto.
    Banco().Executar(R"SQL(
INSERT INTO empresa (idq, unn_fl_preco_pro_frotas) VALUES (1, 'B');
INSERT INTO produtos (idq, codpro, nompro, descricao_resumida, tpprod, codgru, valvenda, qtdeat, ativo,
                      vendeestoquenegativo, cstsai, posicaotouch, imagemtouch, perdesconto,
                      pro_cd_produto_sub_grupo, pro_cd_produto_sub_grupo_b, pro_cd_produto_sub_grupo_c,
                      pun_vl_tabela_preco, pun_vl_preco_venda_c, codigo_anp, uni)
VALUES
 (1, '00001', 'GASOLINA COMUM', 'GASOLINA', 'COMBUSTIVEL', '001', 5.79, 1000, 'S', 'N', '060', 0, 0, 0, 0, 0, 0, 5.5, 5.4, '320102001', 'LT'),
 (2, '00010', 'REFRIGERANTE LATA 350ML', 'REFRI LATA', 'PRODUTO', '002', 6.5, 50, 'S', 'N', '060', 1, 10, 0, 7, 0, 8, 6.0, 5.9, NULL, 'UN'),
 (3, '00011', 'SALGADINHO 100% NATURAL', 'SALG 100% NATURAL', 'PRODUTO', '002', 4.005, 20, 'S', 'N', '090', 2, 11, 10, 0, 7, 0, 0, 0, NULL, 'UN'),
 (4, '00012', 'SALGADINHO 1000 SABORES', 'SALG 1000 SABORES', 'PRODUTO', '002', 4.5, 10, 'S', 'N', '060', 0, 0, 0, 0, 0, 0, 0, 0, NULL, 'UN'),
 (5, '00020', 'COPO', 'COPO', 'PRODUTO', '003', 1, 100, 'S', 'S', '060', 0, 0, 0, 0, 0, 0, 0, 0, NULL, 'UN'),
 (6, '00021', 'TAMPA', 'TAMPA', 'PRODUTO', '003', 0.5, 100, 'S', 'N', '060', 0, 0, 0, 0, 0, 0, 0, 0, NULL, 'UN'),
 (7, '00030', 'COMBO', 'COMBO', 'KIT', '003', 10, 7, 'S', 'N', '060', 3, 0, 0, 0, 0, 0, 0, 0, NULL, 'UN'),
 (8, '00040', 'COMBO DUPLO', 'COMBO DUPLO', 'KIT', '002', 18, 3, 'S', 'N', '060', 0, 0, 0, 0, 0, 0, 0, 0, NULL, 'UN'),
 (9, '00050', 'KIT CICLO A', 'KIT CICLO A', 'KIT', '004', 1, 1, 'S', 'N', '060', 0, 0, 0, 0, 0, 0, 0, 0, NULL, 'UN'),
 (10, '00051', 'KIT CICLO B', 'KIT CICLO B', 'KIT', '004', 1, 1, 'S', 'N', '060', 0, 0, 0, 0, 0, 0, 0, 0, NULL, 'UN'),
 (11, '00052', 'KIT DE SI MESMO', 'KIT DE SI MESMO', 'KIT', '004', 1, 1, 'S', 'N', '060', 0, 0, 0, 0, 0, 0, 0, 0, NULL, 'UN'),
 (12, '00060', 'INATIVO', 'INATIVO', 'PRODUTO', '002', 3, 5, 'N', 'N', '060', 4, 0, 0, 7, 0, 0, 0, 0, NULL, 'UN'),
 (13, '00070', 'SEM SALDO', 'SEM SALDO', 'PRODUTO', '003', 2, 10, 'S', 'N', '060', 0, 0, 0, 0, 0, 0, 0, 0, NULL, 'UN'),
 (14, '00080', 'KIT VARIAVEL', 'KIT VARIAVEL', 'KIT', '004', 9, 4, 'S', 'N', '060', 0, 0, 0, 0, 0, 0, 0, 0, NULL, 'UN');
UPDATE produtos SET pro_cd_quant_compl_sem_cobr = 2, codigo_premmia = 'PRM10', pro_ds_codigo_externo = 'EXT-10',
       ipp_cd_qtd_km = 5, ipp_dt_ini = '2024-01-01', ipp_dt_fim = '2024-12-31', pun_ds_fabricante = 'ACME',
       brp_ds_ean_br = '7891000' WHERE idq = 2;
UPDATE produtos SET ipp_cd_qtd_km = 0, ipp_dt_ini = '2024-01-01', ipp_dt_fim = '2024-12-31' WHERE idq = 3;
UPDATE produtos SET brp_ds_ean_br = '789555' WHERE idq = 5;
UPDATE produtos SET brp_ds_posicao_livre = 'P9' WHERE idq = 14;
INSERT INTO produtos_insumos (codpro_composto, codpro_insumo, quantidade, itens_variavel) VALUES
 ('00030', '00020', 3, NULL), ('00030', '00021', 1, NULL),
 ('00040', '00030', 2, NULL), ('00040', '00010', 1, NULL),
 ('00050', '00051', 1, NULL), ('00051', '00050', 1, NULL), ('00052', '00052', 1, NULL),
 ('00080', '00020', 1, NULL),
 ('00080', NULL, 1, '[{"PRK_CD_PRODUTO_INSUMO": 2, "PRK_DS_PRODUTO_INSUMO_REFERENCIA": "00010", "PRO_DS_PRODUTO": "REFRIGERANTE LATA 350ML"},
                      {"PRK_CD_PRODUTO_INSUMO": 3, "PRK_DS_PRODUTO_INSUMO_REFERENCIA": "00011", "PRO_DS_PRODUTO": "SALGADINHO 100% NATURAL"}]');
INSERT INTO produto_cbarra (codproduto, cbarra, pcb_bl_principal) VALUES
 ('00010', '7891000100103', true), ('00010', '7891000100110', false),
 ('00011', '7890000000011', NULL), ('00011', '7899999999999', true),
 ('00012', '7890000000028', false);
INSERT INTO estoque VALUES (1, true), (2, false);
INSERT INTO saldo_estoque VALUES (2, 1, 30, 40), (2, 2, 20, 25), (5, 1, 60, 80), (6, 1, 60, 80), (3, 1, NULL, 10);
INSERT INTO grupos VALUES (1, '001', 'COMBUSTIVEIS', 5, 50, false, false, 'N'),
                          (2, '002', 'CONVENIENCIA', 2, 20, true, false, 'S'),
                          (3, '003', 'DESCARTAVEIS', 1, 30, false, true, 'N');
INSERT INTO produto_sub_grupo VALUES (7, 'REFRIGERANTES', 0, 2, 70), (8, 'LATAS', 7, 2, 80), (9, 'VAZIO', 0, 2, 90);
INSERT INTO anp VALUES ('320102001', 'GASOLINA C COMUM');
INSERT INTO cliente_veiculo_produto VALUES ('00001', 5, '00001');
INSERT INTO clientes_produtos VALUES ('00001', '00010'), ('00003', '00011');
INSERT INTO centrocusto VALUES (1, 'LOJA01'), (2, 'PISTA01');
INSERT INTO centro_custo_produto VALUES (1, '00010'), (1, '00011'), (1, '00012'), (1, '00030'), (2, '00001');
UPDATE produtos SET desconto = CASE WHEN perdesconto > 0 THEN 'S' ELSE 'N' END;
INSERT INTO preco_pro_frotas VALUES (1, 5.5);
INSERT INTO itemped (codpec, quant) VALUES ('00011', 5), ('00011', 3), ('00010', 2);
INSERT INTO abastecimentos VALUES (100, 5.89);
)SQL");
  }
  // Restores the default clock and machine, and the log state, before the base teardown, so a
  // replaced clock or machine cannot reach later tests.
  void TearDown() override {
    DefinirRelogio({});
    DefinirMaquina({});
    RedefinirEstadoLog();
    TesteComBanco::TearDown();
  }

  std::string Texto(const std::string& sql) {
    TResultado r = Banco().Executar(sql);
    // Reads the first column of the first row. No rows or a null value gives <null>, on which
    // Numero's stod throws.
    return r.Linhas() > 0 && !r.Nulo(0, 0) ? std::string(r.Texto(0, 0)) : "<null>";
  }
  // stod follows the C locale's decimal point, so callers switch back to C before reading numbers
  // through it.
  double Numero(const std::string& sql) { return std::stod(Texto(sql)); }
  double Qtdeat(int idq) { return Numero("SELECT qtdeat FROM produtos WHERE idq = " + std::to_string(idq)); }
  std::string Saldo(int idq, int estoque) {
    return Texto("SELECT sle_vl_estoque FROM saldo_estoque WHERE sle_cd_produto = " + std::to_string(idq) +
                 " AND sle_cd_estoque = " + std::to_string(estoque));
  }
  std::string Log() const { return teste::LerLog(); }
  static int Ocorrencias(const std::string& texto, const std::string& parte) {
    int n = 0;
    // Each search resumes one character after the previous match, so overlapping occurrences are
    // counted too.
    for (auto p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
    return n;
  }
  // The first column of every row.
  static std::vector<std::string> Coluna(const TResultado& r, const std::string& nome) {
    std::vector<std::string> v;
    // The column is looked up by name, and each value is trimmed so padded text columns compare
    // equal to plain strings.
    const int c = r.Coluna(nome);
    for (int i = 0; i < r.Linhas(); ++i) v.emplace_back(Trim(r.Texto(i, c)));
    return v;
  }
  static std::vector<std::string> Coluna(const std::string& xml, const std::string& nome) {
    // The XML is loaded into an in-memory dataset and read from First to Eof, in record order,
    // with each value trimmed.
    TDataSetMemoria ds = TDataSetMemoria::DeXml(xml);
    std::vector<std::string> v;
    for (ds.First(); !ds.Eof(); ds.Next()) v.push_back(Trim(ds.FieldByName(nome).AsString()));
    return v;
  }
  static TConfigPistaPDV Config(const std::string& centro) {
    // Both cost-centre fields get the same name, since the searches below are expected to match
    // either one.
    TConfigPistaPDV c;
    c.CENTRO_CUSTO = centro;
    c.CentroDeCusto = centro;
    return c;
  }
  // Fixes the clock at noon local time on the given day. With tm_isdst set to -1, mktime decides
  // daylight saving, and noon keeps a shifted hour from changing the date.
  static void Hoje(int ano, int mes, int dia) {
    std::tm t{};
    t.tm_year = ano - 1900;
    t.tm_mon = mes - 1;
    t.tm_mday = dia;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    const auto instante = std::chrono::system_clock::from_time_t(std::mktime(&t));
    DefinirRelogio([instante] { return instante; });
  }

  teste::RaizTemporaria raiz;
};

TEST_F(ProdutoBancoTest, LeiturasPorReferenciaEChave) {
  TProdutoDao dao(Banco());
  struct Caso {
    std::string nome;
    std::function<TProduto()> ler;
    int32_t chave;
    std::string referencia;
  };
  // Missing or empty keys and codes, including an empty external code, give an empty product with
  // key 0 and an empty code; Read is the inherited read by key.
  const std::vector<Caso> casos = {
      {"referencia", [&] { return dao.ReadReferencia("00010"); }, 2, "00010"},
      {"referencia ausente", [&] { return dao.ReadReferencia("99999"); }, 0, ""},
      {"referencia vazia", [&] { return dao.ReadReferencia(""); }, 0, ""},
      {"chave", [&] { return dao.ReadIDQ(7); }, 7, "00030"},
      {"chave ausente", [&] { return dao.ReadIDQ(999); }, 0, ""},
      {"Read herdado", [&] { return dao.Read(1); }, 1, "00001"},
      {"codigo externo", [&] { return dao.readPorCodigoExterno("EXT-10"); }, 2, "00010"},
      {"codigo externo vazio", [&] { return dao.readPorCodigoExterno(""); }, 0, ""},
      {"codigo externo ausente", [&] { return dao.readPorCodigoExterno("EXT-99"); }, 0, ""},
  };
  for (const Caso& c : casos) {
    const TProduto p = c.ler();
    EXPECT_EQ(p.pro_cd_produto, c.chave) << c.nome;
    EXPECT_EQ(p.pro_ds_referencia(), c.referencia) << c.nome;
  }
  const TProduto refri = dao.ReadReferencia("00010");
  EXPECT_EQ(refri.pro_ds_produto(), "REFRIGERANTE LATA 350ML");
  EXPECT_EQ(refri.pro_fl_tipo(), "PRODUTO");
  EXPECT_DOUBLE_EQ(refri.pun_vl_preco_venda, 6.5);
  EXPECT_EQ(refri.ipp_cd_qtd_km, 5);
  EXPECT_EQ(refri.pro_cd_produto_sub_grupo_c, 8);
}

// The products of a sale, read together, are the rows the reads one by one give: by code the
// lowest key of a repeated code, a missing key or code the empty product. A stock the sale moves
// is what the product then carries; what was read is not read again.
TEST_F(ProdutoBancoTest, ProdutosDaVendaComoAsLeiturasUmAUm) {
  // Adds a second row with code 00010 and a higher key, so reading by code must pick key 2, the
  // lowest.
  Banco().Executar("INSERT INTO produtos (idq, codpro, nompro, tpprod, qtdeat, ativo) VALUES "
                   "(30, '00010', 'REFRI REPETIDO', 'PRODUTO', 99, 'S')");
  TProdutoDao dao(Banco());
  TProdutosDaVenda produtos(Banco());
  // Key 999, code 99999 and the empty code match no row, and each must give the same empty product
  // as the one-by-one read.
  const std::vector<int32_t> chaves = {2, 30, 7, 999};
  const std::vector<std::string> codigos = {"00010", "00030", "99999", ""};
  // Both lists are read before any lookup. PorChave and PorCodigo then answer from what was
  // loaded.
  produtos.LerChaves(chaves);
  produtos.LerCodigos(codigos);
  for (const int32_t chave : chaves) {
    SCOPED_TRACE("chave " + std::to_string(chave));
    const TProduto umAUm = dao.ReadIDQ(chave);
    EXPECT_EQ(produtos.PorChave(chave).pro_cd_produto, umAUm.pro_cd_produto);
    EXPECT_EQ(produtos.PorChave(chave).pro_ds_produto(), umAUm.pro_ds_produto());
  }
  for (const std::string& codigo : codigos) {
    SCOPED_TRACE("codigo " + codigo);
    const TProduto umAUm = dao.ReadReferencia(codigo);
    EXPECT_EQ(produtos.PorCodigo(codigo).pro_cd_produto, umAUm.pro_cd_produto);
    EXPECT_EQ(produtos.PorCodigo(codigo).pro_ds_produto(), umAUm.pro_ds_produto());
  }
  EXPECT_EQ(produtos.PorCodigo("00010").pro_cd_produto, 2);

  // Kept for the sale: a change made meanwhile is not read (the sale reads each product once).
  Banco().Executar("UPDATE produtos SET nompro = 'MUDOU' WHERE idq IN (2, 7)");
  // Still the name read before the UPDATE, both by key and by code.
  EXPECT_EQ(produtos.PorChave(2).pro_ds_produto(), "REFRIGERANTE LATA 350ML");
  EXPECT_EQ(produtos.PorCodigo("00030").pro_ds_produto(), "COMBO");

  // The sale's own stock moves are seen, by key and by code, and only on the product moved.
  TTransacao t(Banco());
  // Moves 1.5 of product 2: 50 - 1.5 = 48.5, visible both by code and by key. The next move takes
  // 2 more, giving 46.5, while the row with the same code and key 30 keeps 99.
  dao.atualizaEstoque("00010", 0, false, 1.5, 1, produtos);
  EXPECT_DOUBLE_EQ(produtos.PorCodigo("00010").pun_vl_quantidade, 48.5);
  EXPECT_DOUBLE_EQ(produtos.PorChave(2).pun_vl_quantidade, 48.5);
  dao.atualizaEstoque("00010", 0, false, 2, 1, produtos);
  EXPECT_DOUBLE_EQ(produtos.PorChave(2).pun_vl_quantidade, 46.5);
  EXPECT_DOUBLE_EQ(produtos.PorChave(30).pun_vl_quantidade, 99);
  // A kit moves its components, whose rows the sale has not read.
  dao.atualizaEstoque("00030", 0, false, 1, 1, produtos);
  // The kit's own quantity stays at 7; only its components moved, as the table check after the
  // commit shows.
  EXPECT_DOUBLE_EQ(produtos.PorChave(7).pun_vl_quantidade, 7);
  t.Commit();
  // After the commit, product 2's total is 50 - 3.5 = 46.5 and its location-1 balance is 30 - 3.5
  // = 26.5. One kit took 3 cups: 100 - 3 = 97.
  EXPECT_DOUBLE_EQ(Qtdeat(2), 46.5);
  EXPECT_DOUBLE_EQ(Qtdeat(5), 97);
  EXPECT_EQ(Saldo(2, 1), "26.5");
}

TEST_F(ProdutoBancoTest, LinhaLidaPassaPelosSetters) {
  // These rows have short type letters, a name over 35 characters, and desconto and possui_lmc
  // columns that disagree with the type and percentage.
  Banco().Executar(
      "INSERT INTO produtos (idq, codpro, nompro, tpprod, perdesconto, desconto, possui_lmc) VALUES "
      "(20, 'A90210', 'NOME DE PRODUTO MUITO LONGO COM MAIS DE TRINTA E CINCO', 'K', 5, 'N', 'S'),"
      "(21, '00091', 'OUTRO', 'X', 0, 'S', 'S'), (22, '00092', 'GAS', 'C', NULL, NULL, 'N')");
  TProdutoDao dao(Banco());
  struct Caso {
    int32_t chave;
    std::string referencia, tipo, lmc, desconto;
  };
  // The read runs the setters. K becomes KIT and overrides the stored S for LMC, and C sets LMC. A
  // 5 percent discount gives S even though the column holds N, and a zero or null percentage gives
  // N.
  for (const Caso& c : std::vector<Caso>{{20, "90210", "KIT", "N", "S"},
                                        {21, "00091", "X", "N", "N"},
                                        {22, "00092", "COMBUSTIVEL", "S", "N"}}) {
    const TProduto p = dao.ReadIDQ(c.chave);
    EXPECT_EQ(p.pro_ds_referencia(), c.referencia) << c.chave;
    EXPECT_EQ(p.pro_fl_tipo(), c.tipo) << c.chave;
    EXPECT_EQ(p.pro_fl_possui_lmc, c.lmc) << c.chave;
    EXPECT_EQ(p.pro_fl_desconto, c.desconto) << c.chave;
  }
  EXPECT_EQ(dao.ReadIDQ(20).pro_ds_produto(), "NOME DE PRODUTO MUITO LONGO COM MAI");
  // The stored code A90210 still finds the row by code, although the record itself holds 90210.
  EXPECT_EQ(dao.ReadReferencia("A90210").pro_cd_produto, 20);
  // A product written back keeps the stored word of its type.
  TProduto kit = dao.ReadIDQ(20);
  kit.pro_ds_referencia("A90211");
  kit.pro_ds_referencia_web = "WEB-1";
  ASSERT_TRUE(dao.alterar(kit));
  // The type column keeps the word KIT, and codpro receives the shortened code. The
  // pro_ds_referencia column holds the web reference, so that column belongs to
  // pro_ds_referencia_web, not to the property with its name.
  EXPECT_EQ(Texto("SELECT tpprod || '|' || codpro || '|' || pro_ds_referencia FROM produtos WHERE idq = 20"),
            "KIT|90211|WEB-1");
}

TEST_F(ProdutoBancoTest, ValoresUnicosETextos) {
  TProdutoDao dao(Banco());
  // A day inside product 00010's KM period, so its KM redemption case is allowed.
  Hoje(2024, 6, 15);
  struct Caso {
    std::string nome;
    std::function<std::string()> valor;
    std::string esperado;
  };
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  // A principal barcode comes first, and a null principal ranks below true. With no barcode, the
  // NFC-e read gives SEM GTIN while the other reads give an empty string. All barcodes are joined
  // with a spaced slash. Group 002 allows cash back and group 003 allows redemption. A product
  // with KM 0 is refused even inside its period.
  const std::vector<Caso> casos = {
      {"nfce principal primeiro", [&] { return dao.readCodigoBarrasNfce("00010"); }, "7891000100103"},
      {"nfce principal antes do nulo", [&] { return dao.readCodigoBarrasNfce("00011"); }, "7899999999999"},
      {"nfce sem barras", [&] { return dao.readCodigoBarrasNfce("00020"); }, "SEM GTIN"},
      {"existe par", [&] { return b(dao.existeCodigoBarras("00010", "7891000100110")); }, "true"},
      {"par de outro produto", [&] { return b(dao.existeCodigoBarras("00011", "7891000100110")); }, "false"},
      {"anp", [&] { return dao.DescricaoANP("320102001"); }, "GASOLINA C COMUM"},
      {"anp ausente", [&] { return dao.DescricaoANP("999"); }, ""},
      {"primeira barra", [&] { return dao.CodigoBarraReferencia("00011"); }, "7890000000011"},
      {"primeira barra ausente", [&] { return dao.CodigoBarraReferencia("00020"); }, ""},
      {"barra principal", [&] { return dao.CodigoBarraReferenciaPrincipal("00011", false); }, "7899999999999"},
      {"so principal, sem principal", [&] { return dao.CodigoBarraReferenciaPrincipal("00012", true); }, ""},
      {"qualquer, sem principal", [&] { return dao.CodigoBarraReferenciaPrincipal("00012", false); }, "7890000000028"},
      {"todas as barras", [&] { return dao.CodigoDeBarras("00010"); }, "7891000100103 / 7891000100110"},
      {"todas as barras, nenhuma", [&] { return dao.CodigoDeBarras("00020"); }, ""},
      {"produto da barra", [&] { return dao.LerProdutoPeloCodigoDeBarras("7891000100110"); }, "00010"},
      {"produto da barra ausente", [&] { return dao.LerProdutoPeloCodigoDeBarras("000"); }, ""},
      {"produto da barra, parametro", [&] { return dao.GetCodigoBarraToCodigoProduto("7890000000028"); }, "00012"},
      {"barra com aspas", [&] { return dao.GetCodigoBarraToCodigoProduto("1' OR '1'='1"); }, ""},
      {"complementos", [&] { return std::to_string(dao.RetornaQuantidadeComplementosGratuitos("00010")); }, "2"},
      {"complementos ausente", [&] { return std::to_string(dao.RetornaQuantidadeComplementosGratuitos("x")); }, "0"},
      {"cash back do grupo", [&] { return b(dao.VerificaDisponibilidadeCashBackGrupo("00010")); }, "true"},
      {"cash back, outro grupo", [&] { return b(dao.VerificaDisponibilidadeCashBackGrupo("00020")); }, "false"},
      {"cash back, sem produto", [&] { return b(dao.VerificaDisponibilidadeCashBackGrupo("x")); }, "false"},
      {"resgate do grupo", [&] { return b(dao.VerificaDisponibilidadeDescontoCashBackGrupo("00020")); }, "true"},
      {"resgate, outro grupo", [&] { return b(dao.VerificaDisponibilidadeDescontoCashBackGrupo("00010")); }, "false"},
      {"km no periodo", [&] { return b(dao.LiberadoResgateKVM("00010")); }, "true"},
      {"km zerado", [&] { return b(dao.LiberadoResgateKVM("00011")); }, "false"},
      {"km sem produto", [&] { return b(dao.LiberadoResgateKVM("x")); }, "false"},
  };
  for (const Caso& c : casos) EXPECT_EQ(c.valor(), c.esperado) << c.nome;
  // A day after the product's period ends, so the same KM redemption is refused.
  Hoje(2025, 1, 1);
  EXPECT_FALSE(dao.LiberadoResgateKVM("00010")) << "fora do periodo";
}

TEST_F(ProdutoBancoTest, EstoqueDeProdutoSimplesComChaveDoProdutoLido) {
  // Locale-independent: run with a decimal-comma locale where the machine has one.
  const bool localeBr = std::setlocale(LC_ALL, "pt_BR.UTF-8") != nullptr;
  TProdutoDao dao(Banco());
  TTransacao t(Banco());
  // The sale generator passes the reference and key 0.
  dao.atualizaEstoque("00010", 0, false, 1.5, 1);
  t.Commit();
  // Back to the C locale before Numero parses the table's text with stod.
  if (localeBr) std::setlocale(LC_ALL, "C");
  // 50 - 1.5 = 48.5 in total and 30 - 1.5 = 28.5 at location 1; location 2 is untouched.
  EXPECT_DOUBLE_EQ(Qtdeat(2), 48.5);
  EXPECT_EQ(Saldo(2, 1), "28.5");
  EXPECT_EQ(Saldo(2, 2), "20");
  const std::string log = Log();
  // Whatever the locale, the message lines show quantities with a decimal comma, while the logged
  // SQL carries 1.5 with a dot.
  EXPECT_NE(log.find("saldo estoque -> Produto: 00010 - piCdProduto: 0 - piCdEstoque: 1 - pdQuantidade: 1,5"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("SQL-UPDATE: UPDATE produtos"), std::string::npos) << log;
  EXPECT_NE(log.find("- 1.5"), std::string::npos) << log;
  EXPECT_NE(log.find("saldo_estoque -> Produto: 00010 - Saldo anterior: 30 - Quantidade Vendida: 1,5 - Saldo "
                     "calculado: 28,5"),
            std::string::npos)
      << log;
}

// Two sales of the same product at once: the second waits for the first and moves the balance
// the first left, and logs that balance as the one before its own move.
TEST_F(ProdutoBancoTest, EstoqueMovidoPorDuasVendasAoMesmoTempo) {
  // A separate connection, so the second sale runs in its own transaction.
  auto outra = NovaConexao();
  TTransacao primeira(Banco());
  // The first sale's update keeps the product row locked until primeira commits.
  TProdutoDao(Banco()).atualizaEstoque("00010", 0, false, 1.5, 1);
  std::thread segunda([&] {
    TProdutoDao dao(*outra);
    TTransacao t(*outra);
    dao.atualizaEstoque("00010", 0, false, 2, 1);
    t.Commit();
  });
  // The second sale is waiting for the row the first one holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  primeira.Commit();
  segunda.join();
  // 30 - 1.5 - 2 = 26.5. The second sale logs 28.5 as the balance before its move, so it read the
  // row only after the first sale committed.
  EXPECT_EQ(Saldo(2, 1), "26.5");
  EXPECT_DOUBLE_EQ(Qtdeat(2), 46.5);
  EXPECT_NE(Log().find("Saldo anterior: 28,5 - Quantidade Vendida: 2 - Saldo calculado: 26,5"), std::string::npos)
      << Log();
}

// Another sale that has only staged items of the product (a row that refers to it) does not hold
// up this sale's move: if it did, two such sales would each wait for the other.
TEST_F(ProdutoBancoTest, EstoqueNaoEsperaQuemSoReferenciaOProduto) {
  // A table that references products, standing for another sale's staged items.
  Banco().Executar("CREATE TABLE item_encenado (produto integer REFERENCES produtos (idq))");
  auto outra = NovaConexao();
  TTransacao encenada(*outra);
  // In PostgreSQL the foreign key check locks products 2 and 5 in key-share mode until the other
  // transaction ends.
  outra->Executar("INSERT INTO item_encenado VALUES (2), (5)");
  {
    TTransacao t(Banco());
    // lock_timeout makes a wait fail after three seconds, so a conflicting lock would throw inside
    // EXPECT_NO_THROW instead of hanging.
    Banco().Executar("SET LOCAL lock_timeout = '3s'");
    TProdutosDaVenda produtos(Banco());
    EXPECT_NO_THROW(TProdutoDao(Banco()).atualizaEstoque(
        {{"00010", 0, false, 1, 1}, {"00020", 0, false, 1, 1}}, produtos));
    t.Commit();
  }
  encenada.Commit();
  // Each product lost one unit: the can 50 - 1 and the cup 100 - 1.
  EXPECT_DOUBLE_EQ(Qtdeat(2), 49);
  EXPECT_DOUBLE_EQ(Qtdeat(5), 99);
}

TEST_F(ProdutoBancoTest, EstoqueSemLinhaDoLocalSoAlteraTotal) {
  TProdutoDao dao(Banco());
  struct Caso {
    std::string referencia;
    int32_t chave;
    int32_t estoque;
    int idq;
    double total;
  };
  // 00070 has no balance row (10 - 2 = 8). Key 13 alone moves the same product again, and cases
  // are not rolled back, so 8 - 2 = 6. Product 00010 has no row at location 3 (50 - 2 = 48).
  for (const Caso& c : std::vector<Caso>{{"00070", 0, 1, 13, 8},   // no balance row at all
                                        {"", 13, 1, 13, 6},        // by key only
                                        {"00010", 0, 3, 2, 48}}) {  // no row for that location
    // The log is reset before each case, so the counts below belong to that move alone.
    RedefinirEstadoLog();
    vorzo::teste::ApagarLog();
    dao.atualizaEstoque(c.referencia, c.chave, false, 2, c.estoque);
    EXPECT_DOUBLE_EQ(Qtdeat(c.idq), c.total) << c.referencia << c.chave;
    const std::string log = Log();
    // One product log line and no balance log line when no balance row matches.
    EXPECT_EQ(Ocorrencias(log, "saldo estoque -> Produto: "), 1) << log;
    EXPECT_EQ(Ocorrencias(log, "saldo_estoque -> Produto: "), 0) << log;
  }
  EXPECT_EQ(Saldo(2, 1), "30");
  EXPECT_EQ(Saldo(2, 2), "20");
}

TEST_F(ProdutoBancoTest, EstoqueDeKitPelosComponentes) {
  TProdutoDao dao(Banco());
  // Two kits: 3 × 2 = 6 cups (100 to 94) and 1 × 2 = 2 lids (100 to 98), with balances 60 - 6 = 54
  // and 60 - 2 = 58.
  dao.atualizaEstoque("00030", 0, false, 2, 1);
  EXPECT_DOUBLE_EQ(Qtdeat(5), 94);  // 3 x 2 cups
  EXPECT_DOUBLE_EQ(Qtdeat(6), 98);  // 1 x 2 lids
  EXPECT_EQ(Saldo(5, 1), "54");
  EXPECT_EQ(Saldo(6, 1), "58");
  EXPECT_DOUBLE_EQ(Qtdeat(7), 7) << "the kit keeps its own stock";
  const std::string log = Log();
  // Three product lines; the cup's carries its key 5 and the multiplied quantity 6.
  EXPECT_EQ(Ocorrencias(log, "saldo estoque -> Produto: "), 3) << log;
  EXPECT_NE(log.find("saldo estoque -> Produto: 00020 - piCdProduto: 5 - piCdEstoque: 1 - pdQuantidade: 6"),
            std::string::npos)
      << log;

  // A kit of kits: 1 x COMBO DUPLO = 2 COMBO (6 cups, 2 lids) + 1 can.
  dao.atualizaEstoque("00040", 0, false, 1, 1);
  // One COMBO DUPLO moves 2 combos, which is 6 more cups (94 to 88) and 2 more lids (98 to 96),
  // plus 1 can (50 to 49, balance 30 to 29). Neither kit's own stock changes.
  EXPECT_DOUBLE_EQ(Qtdeat(5), 88);
  EXPECT_DOUBLE_EQ(Qtdeat(6), 96);
  EXPECT_DOUBLE_EQ(Qtdeat(2), 49);
  EXPECT_EQ(Saldo(2, 1), "29");
  EXPECT_DOUBLE_EQ(Qtdeat(7), 7);
  EXPECT_DOUBLE_EQ(Qtdeat(8), 3);

  // Variable stock: the kit's components are not decremented here.
  dao.atualizaEstoque("00030", 7, true, 5, 1);
  EXPECT_DOUBLE_EQ(Qtdeat(5), 88);
  EXPECT_DOUBLE_EQ(Qtdeat(7), 7);
}

TEST_F(ProdutoBancoTest, KitCircularRecusadoEDesfeito) {
  TProdutoDao dao(Banco());
  // A kit made of a cycle and a plain product: the plain one is decremented before the cycle is
  // found, and the rollback must take it back.
  Banco().Executar("INSERT INTO produtos_insumos VALUES ('00050', '00021', 1, NULL)");
  // 00050 and 00051 reach each other, and 00052 contains itself; each must be refused.
  for (const std::string ref : {"00050", "00051", "00052"}) {
    {
      // The transaction ends without Commit when the block closes, so the move is rolled back.
      TTransacao t(Banco());
      try {
        dao.atualizaEstoque(ref, 0, false, 1, 1);
        ADD_FAILURE() << ref << " was not refused";
      } catch (const Erro& e) {
        // The message names the circular kit and the code the move started from.
        EXPECT_NE(std::string(e.what()).find("Kit circular"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(ref), std::string::npos) << e.what();
      }
    }
    // The lid is back at 100 and 60 after each refused kit.
    EXPECT_DOUBLE_EQ(Qtdeat(6), 100) << ref;
    EXPECT_EQ(Saldo(6, 1), "60") << ref;
  }
  // The same kit twice in one tree is not a cycle.
  Banco().Executar("INSERT INTO produtos_insumos VALUES ('00040', '00030', 1, NULL)");
  dao.atualizaEstoque("00040", 0, false, 1, 1);
  // 00040 now holds COMBO twice, 2 + 1 = 3 combos of 3 cups each: 100 - 9 = 91.
  EXPECT_DOUBLE_EQ(Qtdeat(5), 91);  // 3 COMBO x 3 cups
}

TEST_F(ProdutoBancoTest, EstoqueSemProduto) {
  TProdutoDao dao(Banco());
  const std::string antes = Texto("SELECT sum(qtdeat) FROM produtos");
  // A missing code, or an existing code with a missing key, moves nothing and does not throw; the
  // sum checks that no row changed.
  EXPECT_NO_THROW(dao.atualizaEstoque("99999", 0, false, 1, 1));
  EXPECT_NO_THROW(dao.atualizaEstoque("00010", 999, false, 1, 1));
  EXPECT_EQ(Texto("SELECT sum(qtdeat) FROM produtos"), antes);
  // An empty code with key 0 has nothing to look up by, and throws.
  EXPECT_THROW(dao.atualizaEstoque("", 0, false, 1, 1), Erro);
  // A sale whose stock did not move is an error to put right, not a note.
  const std::string log = Log();
  // Each failed move is logged once as an error.
  EXPECT_EQ(Ocorrencias(log, "ERRO->Atualizacao saldo estoque -> Produto nao encontrado: 99999"), 1) << log;
  EXPECT_EQ(Ocorrencias(log, "ERRO->Atualizacao saldo estoque -> Produto nao encontrado: 00010 - piCdProduto: 999"),
            1)
      << log;

  // The product read, its update changing no row.
  Banco().Executar("CREATE FUNCTION ignorar_estoque() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; "
                   "END $$; CREATE TRIGGER ignorar BEFORE UPDATE ON produtos FOR EACH ROW EXECUTE FUNCTION "
                   "ignorar_estoque()");
  dao.atualizaEstoque("00010", 0, false, 1, 1);
  EXPECT_EQ(Ocorrencias(Log(), "ERRO->Atualizacao saldo estoque -> Produto: 00010 - nenhuma linha de PRODUTOS alterada"),
            1)
      << Log();
}

// The code a six-character code is kept as ("A90210" as "90210") may be another product's: a move
// that carries the product's key moves that product, whether the other code exists or not, alone
// or among a sale's moves.
TEST_F(ProdutoBancoTest, EstoqueDaChaveNaoDoCodigoParecido) {
  // All four combinations run: with or without a product whose code is 90210, and moved alone or
  // as part of a sale.
  for (const bool comOutro : {true, false}) {
    for (const bool daVenda : {true, false}) {
      SCOPED_TRACE(std::string(comOutro ? "com 90210" : "sem 90210") + (daVenda ? ", da venda" : ", um a um"));
      TTransacao t(Banco());
      // The rows are inserted inside the transaction, which is never committed, so each pass is
      // rolled back.
      Banco().Executar("INSERT INTO produtos (idq, codpro, nompro, tpprod, qtdeat, ativo) VALUES "
                       "(20, 'A90210', 'ACUCAR', 'PRODUTO', 10, 'S')" +
                       std::string(comOutro ? ", (21, '90210', 'SAL', 'PRODUTO', 10, 'S')" : "") +
                       "; INSERT INTO saldo_estoque VALUES (20, 1, 10, 0)" + (comOutro ? ", (21, 1, 10, 0)" : ""));
      TProdutoDao dao(Banco());
      // What the sale passes: the code as the product read by its key keeps it, and the key.
      const TProduto lido = dao.ReadIDQ(20);
      ASSERT_EQ(lido.pro_ds_referencia(), "90210");
      if (daVenda) {
        TProdutosDaVenda produtos(Banco());
        produtos.LerChaves({20});
        produtos.LerCodigos({lido.pro_ds_referencia()});
        // The move carries code 90210 and key 20, and the key decides: 10 - 2 = 8, and the sale's
        // copy learns the same value.
        dao.atualizaEstoque({{lido.pro_ds_referencia(), 20, false, 2, 1}}, produtos);
        EXPECT_DOUBLE_EQ(produtos.PorChave(20).pun_vl_quantidade, 8);
      } else {
        dao.atualizaEstoque(lido.pro_ds_referencia(), 20, false, 2, 1);
      }
      EXPECT_DOUBLE_EQ(Qtdeat(20), 8);
      EXPECT_EQ(Saldo(20, 1), "8");
      if (comOutro) {
        // Product 21, whose stored code is 90210, keeps its 10 and its balance.
        EXPECT_DOUBLE_EQ(Qtdeat(21), 10);
        EXPECT_EQ(Saldo(21, 1), "10");
      }
      // Rolled back: the next pass starts from the fixture.
    }
  }
}

// A sale's moves together write, log and teach the sale's products what the moves one by one
// did: a product sold twice moves twice (each quantity in turn, so the doubles are the same), a
// kit through its components next to the same components sold alone, balances of other
// locations or none, products that do not exist, a variable kit. A kit refused halfway leaves
// the moves before it, as the calls one by one would have. Each together is one UPDATE of the
// products and one of the balances.
TEST_F(ProdutoBancoTest, EstoqueDeVariosItensComoUmAUm) {
  // Makes comandos_estoque record which tables the stock statements touch, as read at the end of
  // rodar.
  teste::ContarComandosDeEstoque(Banco());
  // The lid's balance becomes 0.3, so subtracting 0.1, 0.2 and 0.7 gives a double result that
  // depends on the order of the steps.
  Banco().Executar("UPDATE saldo_estoque SET sle_vl_estoque = 0.3 WHERE sle_cd_produto = 6");
  struct Caso {
    std::string nome;
    std::vector<TMovimentoEstoque> movimentos;
    bool recusado = false;
  };
  const std::vector<Caso> casos = {
      {"produto repetido", {{"00010", 0, false, 1.5, 1}, {"00010", 0, false, 2, 1}}},
      {"fracoes em ordem", {{"00021", 0, false, 0.1, 1}, {"00021", 0, false, 0.2, 1}, {"00021", 0, false, 0.7, 1}}},
      {"kit e seus componentes", {{"00020", 0, false, 2, 1}, {"00030", 0, false, 1, 1}, {"00020", 0, false, 1, 1}}},
      {"kit de kits e produto", {{"00040", 0, false, 1, 1}, {"00010", 0, false, 1, 1}, {"00021", 6, false, 1, 1}}},
      {"locais diferentes", {{"00010", 0, false, 1, 1}, {"00010", 0, false, 1, 2}, {"00010", 0, false, 1, 3}}},
      {"sem saldo e saldo nulo", {{"00070", 0, false, 2, 1}, {"00011", 0, false, 1, 1}, {"", 13, false, 1, 1}}},
      {"ausente e kit variavel", {{"99999", 0, false, 1, 1}, {"00080", 14, true, 1, 1}, {"00010", 0, false, 1, 1}}},
      {"kit circular no meio", {{"00010", 0, false, 1, 1}, {"00050", 0, false, 1, 1}, {"00020", 0, false, 1, 1}},
       true},
  };
  struct Estado {
    std::string estoques, saldos, daVenda, log;
  };
  TProdutoDao dao(Banco());
  // Each run resets the log and the command table, then opens a transaction that is never
  // committed, so every run starts from the fixture. The sale preloads keys 2, 3, 5, 6 and 13,
  // whose quantities are compared after the moves.
  const auto rodar = [&](const Caso& c, bool juntos) {
    RedefinirEstadoLog();
    vorzo::teste::ApagarLog();
    Banco().Executar("DELETE FROM comandos_estoque");
    TTransacao t(Banco());
    TProdutosDaVenda produtos(Banco());
    const std::vector<int32_t> chaves = {2, 3, 5, 6, 13};
    produtos.LerChaves(chaves);
    try {
      if (juntos) {
        dao.atualizaEstoque(c.movimentos, produtos);
      } else {
        for (const TMovimentoEstoque& m : c.movimentos) {
          // One call per move, all against the same preloaded sale, so later moves see what
          // earlier ones taught it.
          dao.atualizaEstoque(m.referencia, m.chave, m.estoqueVariavel, m.quantidade, m.estoque, produtos);
        }
      }
      EXPECT_FALSE(c.recusado) << c.nome;
    } catch (const Erro& e) {
      EXPECT_TRUE(c.recusado) << c.nome << ": " << e.what();
    }
    Estado r;
    r.estoques = Texto("SELECT string_agg(idq || '=' || qtdeat, ' ' ORDER BY idq) FROM produtos");
    r.saldos = Texto("SELECT string_agg(sle_cd_produto || '/' || sle_cd_estoque || '=' || "
                     "COALESCE(sle_vl_estoque::text, 'null'), ' ' ORDER BY sle_cd_produto, sle_cd_estoque) "
                     "FROM saldo_estoque");
    for (const int32_t chave : chaves) r.daVenda += TextoDecimal(produtos.PorChave(chave).pun_vl_quantidade) + " ";
    // Only the stock lines are kept, each cut at the start of its text, so prefixes that differ
    // between runs are left out.
    for (const std::string& linha : teste::LinhasDoLog("")) {
      for (const char* inicio : {"Atualizacao saldo", "SQL-UPDATE: "}) {
        if (const size_t p = linha.find(inicio); p != std::string::npos) r.log += linha.substr(p) + "\n";
      }
    }
    // Only a batched run that was not refused must show exactly one statement for products and one
    // for balances.
    if (juntos && !c.recusado) {
      EXPECT_EQ(Texto("SELECT string_agg(tabela, ' ' ORDER BY tabela) FROM comandos_estoque"),
                "produtos saldo_estoque")
          << c.nome;
    }
    return r;  // rolled back: the next run starts from the same stock
  };
  // Locale-independent: run with a decimal-comma locale where the machine has one.
  const bool localeBr = std::setlocale(LC_ALL, "pt_BR.UTF-8") != nullptr;
  for (const Caso& c : casos) {
    const Estado umAUm = rodar(c, false);
    // The one-by-one run comes first and its result is the reference; the batched run must match
    // it in rows, sale copies and log.
    const Estado juntos = rodar(c, true);
    EXPECT_EQ(juntos.estoques, umAUm.estoques) << c.nome;
    EXPECT_EQ(juntos.saldos, umAUm.saldos) << c.nome;
    EXPECT_EQ(juntos.daVenda, umAUm.daVenda) << c.nome;
    EXPECT_EQ(juntos.log, umAUm.log) << c.nome;
    EXPECT_NE(umAUm.log.find("SQL-UPDATE: "), std::string::npos) << c.nome << "\n" << umAUm.log;
  }
  if (localeBr) std::setlocale(LC_ALL, "C");
  // What the table's first rows mean, once: the second move of a product starts where the first
  // left it, in the log as in the rows.
  const Estado repetido = rodar(casos[0], true);
  EXPECT_NE(repetido.log.find("Saldo anterior: 30 - Quantidade Vendida: 1,5 - Saldo calculado: 28,5\n"),
            std::string::npos)
      << repetido.log;
  EXPECT_NE(repetido.log.find("Saldo anterior: 28,5 - Quantidade Vendida: 2 - Saldo calculado: 26,5\n"),
            std::string::npos)
      << repetido.log;
  EXPECT_NE(repetido.estoques.find("2=46.5"), std::string::npos) << repetido.estoques;
  EXPECT_NE(repetido.saldos.find("2/1=26.5"), std::string::npos) << repetido.saldos;
  // TextoDecimal writes the sale's quantity with a decimal comma in the C locale too: 50 - 3.5 =
  // 46.5.
  EXPECT_EQ(repetido.daVenda.substr(0, 5), "46,5 ") << repetido.daVenda;
}

TEST_F(ProdutoBancoTest, QuantidadeDisponivelEmEstoque) {
  TProdutoDao dao(Banco());
  // The lid now has CST 099 and no negative sales, so only its CST can make its stock unlimited.
  Banco().Executar("UPDATE produtos SET vendeestoquenegativo = 'N', cstsai = '099' WHERE idq = 6");
  struct Caso {
    std::string nome;
    int32_t produto, estoque;
    std::string comparador;
    bool flagPdv;
    double esperado;
  };
  // 9999999 means unlimited. Kits always are; fuel, negative sales and CST 090 or 099 are
  // unlimited only without the flag, and fuel with the flag and no row gives 0. Location 2 is not
  // sellable, so it gives 0, while the empty comparator with location 0, >= 1, and <> 2 all give
  // location 1's 30. A null balance falls back to the total, 20.
  const std::vector<Caso> casos = {
      {"kit", 7, 1, "=", true, 9999999},
      {"combustivel sem flag", 1, 1, "=", false, 9999999},
      {"vende negativo sem flag", 5, 1, "=", false, 9999999},
      {"cst 090 sem flag", 3, 1, "=", false, 9999999},
      {"cst 099 sem flag", 6, 1, "=", false, 9999999},
      {"cst 060 sem linha", 13, 1, "=", false, 0},
      {"combustivel com flag, sem linha", 1, 1, "=", true, 0},
      {"local vendavel", 2, 1, "=", false, 30},
      {"local nao vendavel", 2, 2, "=", false, 0},
      {"todos os locais", 2, 0, "", false, 30},
      {"maior ou igual", 2, 1, ">=", false, 30},
      {"diferente", 2, 2, "<>", false, 30},
      {"quantidade nula usa o total", 3, 1, "=", true, 20},
      {"produto ausente", 999, 1, "=", false, 0},
  };
  for (const Caso& c : casos) {
    EXPECT_DOUBLE_EQ(dao.QuantidadeDisponivelEmEstoque(c.produto, c.estoque, c.comparador, c.flagPdv), c.esperado)
        << c.nome;
  }
  // A comparator outside the accepted ones throws. The empty comparator is refused here with
  // location 1, although it was accepted above with location 0.
  for (const std::string op : {"= 1 OR 1=1 --", "LIKE", "", "==", "; DROP TABLE produtos"}) {
    EXPECT_THROW(dao.QuantidadeDisponivelEmEstoque(2, 1, op, false), Erro) << op;
  }
  // None of the refused comparators changed the table.
  EXPECT_EQ(Texto("SELECT count(*) FROM produtos"), "14");
}

TEST_F(ProdutoBancoTest, ProdutosLiberadoParaOCliente) {
  TProdutoDao dao(Banco());
  struct Caso {
    std::string cliente, produto;
    int32_t veiculo;
    bool liberado;
  };
  const std::vector<Caso> casos = {
      {"00001", "00001", 5, true},   // on the vehicle's list
      {"00001", "00010", 5, false},  // the vehicle's list rules, even though the customer's has it
      {"00001", "00010", 0, true},   // the customer's list
      {"00001", "00011", 0, false},
      {"00001", "00010", 6, true},   // a vehicle without a list falls back to the customer's
      {"00003", "00011", 0, true},
      {"00002", "00099", 0, true},   // no list at all
      {"00002", "00099", 5, true},
  };
  // A vehicle with a list overrides the customer's list. A vehicle without one falls back to the
  // customer's list, and with no list at all every product is allowed.
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.ProdutosLiberadoParaOCliente(c.cliente, c.produto, c.veiculo), c.liberado)
        << c.cliente << " " << c.produto << " " << c.veiculo;
  }
}

TEST_F(ProdutoBancoTest, ConsultarVinculoInsumo) {
  TProdutoDao dao(Banco());
  // 00080 lists its fixed cup first, then the two variable components in their JSON order.
  const std::vector<TVinculoInsumo> v = dao.ConsultarVinculoInsumo("00080");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].TipoInsumo, "fixo");
  EXPECT_EQ(v[0].CodigoInsumo, "00020");
  EXPECT_EQ(v[0].NomeInsumo, "COPO");
  // The link fields hold the partner EAN of the component, under the fixed or the variable field
  // depending on the component's type. PosicaoLivre comes from the kit, P9, for every component.
  EXPECT_EQ(v[0].VinculoInsumoFixo, "789555");
  EXPECT_EQ(v[0].VinculoInsumoVariavel, "");
  EXPECT_EQ(v[0].PosicaoLivre, "P9");
  EXPECT_EQ(v[1].TipoInsumo, "variavel");
  EXPECT_EQ(v[1].CodigoInsumo, "00010");
  EXPECT_EQ(v[1].NomeInsumo, "REFRIGERANTE LATA 350ML");
  EXPECT_EQ(v[1].VinculoInsumoVariavel, "7891000");
  EXPECT_EQ(v[1].VinculoInsumoFixo, "");
  EXPECT_EQ(v[2].CodigoInsumo, "00011");
  EXPECT_EQ(v[2].VinculoInsumoVariavel, "");
  EXPECT_EQ(v[2].PosicaoLivre, "P9");
  EXPECT_EQ(dao.ConsultarVinculoInsumo("00030").size(), 2u);
  // A product that is not a kit, a missing code and an empty code give no links and no error.
  for (const std::string ref : {"00010", "99999", ""}) EXPECT_TRUE(dao.ConsultarVinculoInsumo(ref).empty()) << ref;
}

TEST_F(ProdutoBancoTest, ConsultaDeProdutosDoTerminal) {
  TProdutoDao dao(Banco());
  const TResultado todos = dao.ConsultarProdutos();
  EXPECT_EQ(Coluna(todos, "codigo").size(), 7u);
  ASSERT_GE(todos.Coluna("vende_estoque_negativo"), 0);
  // A product whose group no longer exists drops out of the terminal list.
  Banco().Executar("UPDATE produtos SET codgru = '999' WHERE idq = 13");  // a group that does not exist
  EXPECT_EQ(Coluna(dao.ConsultarProdutos(), "codigo").size(), 6u);
  // Services are never listed, so no rows remain once every type is SERVICO.
  Banco().Executar("UPDATE produtos SET tpprod = 'SERVICO'");
  EXPECT_EQ(dao.ConsultarProdutos().Linhas(), 0);
}

TEST_F(ProdutoBancoTest, BuscaDeProdutosPorTextoBarraECentroDeCusto) {
  TProdutoDao dao(Banco());
  struct Caso {
    std::string texto, barra, centro;
    std::vector<std::string> refs;
  };
  const std::vector<Caso> casos = {
      {"", "", "LOJA", {"00010", "00011"}},      // touch products of the cost centre
      {"salg", "", "LOJA", {"00011", "00012"}},  // short name, either case
      {"100%", "", "LOJA", {"00011"}},           // % is a character, not a wildcard
      {"_", "", "LOJA", {}},
      {"", "78900000", "LOJA", {"00011", "00012"}},
      {"", "7891000100103", "LOJA", {"00010"}},
      {"", "", "PISTA", {}},   // its product is a fuel
      {"", "", "NADA", {}},
      {"LATA", "", "", {"00010"}},
      {"x TProduto.pro_ds_referencia", "", "LOJA", {}},  // a class name inside a value stays a value
  };
  // Each search returns only the code column, trimmed, in the order the query gives.
  for (const Caso& c : casos) {
    EXPECT_EQ(Coluna(dao.ConsultarProdutos(c.texto, c.barra, Config(c.centro), 1), "pro_ds_referencia"), c.refs)
        << c.texto << "|" << c.barra << "|" << c.centro;
  }
  const TResultado r = dao.ConsultarProdutos("", "", Config("LOJA"), 1);
  ASSERT_EQ(r.Linhas(), 2);
  // pro_ds_produto carries the short name. Product 00011's null balance at location 1 comes back
  // empty, and desconto follows the percentage.
  EXPECT_EQ(Coluna(r, "pro_ds_produto"), (std::vector<std::string>{"REFRI LATA", "SALG 100% NATURAL"}));
  EXPECT_EQ(Coluna(r, "pun_vl_quantidade"), (std::vector<std::string>{"30", ""}));
  EXPECT_EQ(Coluna(r, "desconto"), (std::vector<std::string>{"N", "S"}));

  const TResultado vendidos = dao.ConsultarProdutosVendidos("", "", Config("LOJA"), 1);
  // Ordered by quantity sold, summed from itemped: 5 + 3 = 8 for 00011, 2 for 00010, and 0 for
  // 00012.
  EXPECT_EQ(Coluna(vendidos, "pro_ds_referencia"), (std::vector<std::string>{"00011", "00010", "00012"}));
  EXPECT_EQ(Coluna(vendidos, "quantidade"), (std::vector<std::string>{"8", "2", "0"}));
  EXPECT_EQ(Coluna(vendidos, "pro_fl_desconto"), (std::vector<std::string>{"S", "N", "N"}));
  EXPECT_EQ(dao.ConsultarProdutosVendidos("100%", "", Config("LOJA"), 1).Linhas(), 1);
  EXPECT_EQ(dao.ConsultarProdutosVendidos("", "", Config("NADA"), 1).Linhas(), 0);
}

TEST_F(ProdutoBancoTest, ListasDoTouch) {
  TProdutoDao dao(Banco());
  struct Caso {
    std::string parametro;
    std::vector<std::string> refs;
  };
  // The empty filter lists touch products with a position above 0 (00060 is inactive), while a
  // code filter returns a product at position 0 too. A subgroup matches any of the three subgroup
  // columns (00011 through its second), given as a number or as text.
  const std::vector<Caso> casos = {
      {"{}", {"00010", "00011", "00030"}},
      {R"({"CodigoProduto":"00012"})", {"00012"}},
      {R"({"CodigoProduto":"99999"})", {}},
      {R"({"CodigoGrupo":"002"})", {"00010", "00011"}},
      {R"({"CodigoSubGrupo":7})", {"00010", "00011"}},
      {R"({"CodigoSubGrupo":"8"})", {"00010"}},
      {R"({"CodigoSubGrupo":99})", {}},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Coluna(dao.ConsultarListaProdutos(c.parametro), "pro_ds_referencia"), c.refs) << c.parametro;
  }
  TDataSetMemoria lata = TDataSetMemoria::DeXml(
      dao.ConsultarListaProdutos(R"({"CdEstoque":1,"CodigoAbastecimento":100,"CodigoProduto":"00010"})"));
  ASSERT_EQ(lata.RecordCount(), 1);
  EXPECT_DOUBLE_EQ(lata.FieldByName("pun_vl_preco_venda").AsFloat(), 5.89);
  EXPECT_EQ(lata.FieldByName("codigoabastecimento").AsInteger(), 100);
  EXPECT_DOUBLE_EQ(lata.FieldByName("quantidade").AsFloat(), 2);
  EXPECT_EQ(lata.FieldByName("lista_codigo_de_barras").AsString(), "7891000100103 / 7891000100110");
  EXPECT_DOUBLE_EQ(lata.FieldByName("estoque_total").AsFloat(), 50);
  EXPECT_DOUBLE_EQ(lata.FieldByName("estoque_pdv").AsFloat(), 30);
  EXPECT_DOUBLE_EQ(lata.FieldByName("estoque_padrao").AsFloat(), 40);
  EXPECT_DOUBLE_EQ(lata.FieldByName("quantidade_repor").AsFloat(), 10);
  EXPECT_EQ(lata.FieldByName("pro_cd_imagemtouch").AsInteger(), 10);
  EXPECT_EQ(lata.FieldByName("gru_cd_imagemtouch").AsInteger(), 2);
  // Without a fueling the product's price, rounded on its decimal value (4.005 -> 4.01).
  TDataSetMemoria salg = TDataSetMemoria::DeXml(dao.ConsultarListaProdutos(R"({"CodigoProduto":"00011"})"));
  ASSERT_EQ(salg.RecordCount(), 1);
  EXPECT_DOUBLE_EQ(salg.FieldByName("pun_vl_preco_venda").AsFloat(), 4.01);
  EXPECT_DOUBLE_EQ(salg.FieldByName("quantidade").AsFloat(), 8);
  EXPECT_DOUBLE_EQ(salg.FieldByName("estoque_total").AsFloat(), 0);
  // With no location given, the location balance is null.
  EXPECT_TRUE(salg.FieldByName("estoque_pdv").IsNull());

  EXPECT_EQ(Coluna(dao.ConsultarListaGrupos("{}"), "gru_ds_referencia"), (std::vector<std::string>{"003", "002"}));
  EXPECT_EQ(Coluna(dao.ConsultarListaGrupos("{}"), "gru_cd_grupo"), (std::vector<std::string>{"3", "2"}));
  struct CasoSub {
    std::string parametro;
    std::vector<std::string> subGrupos;
  };
  // A g prefix asks for the top subgroups of a group: g2 gives 7 but not 9, which has no products.
  // A bare number asks for the children of that subgroup: 7 gives 8. The empty parameter gives
  // what g2 gives here.
  for (const CasoSub& c : std::vector<CasoSub>{{"g2", {"7"}}, {"7", {"8"}}, {"g7", {}}, {"5", {}}, {"", {"7"}}}) {
    EXPECT_EQ(Coluna(dao.ConsultarListaSubGrupos(c.parametro), "gru_cd_grupo"), c.subGrupos) << c.parametro;
  }
  TDataSetMemoria sub = TDataSetMemoria::DeXml(dao.ConsultarListaSubGrupos("g2"));
  EXPECT_EQ(sub.FieldByName("gru_ds_grupo").AsString(), "REFRIGERANTES");
  EXPECT_EQ(sub.FieldByName("pgr_cd_imagem").AsInteger(), 70);
  // With every touch position at 0, no group or subgroup has a product to show.
  Banco().Executar("UPDATE produtos SET posicaotouch = 0");
  EXPECT_TRUE(Coluna(dao.ConsultarListaGrupos("{}"), "gru_cd_grupo").empty());
  EXPECT_TRUE(Coluna(dao.ConsultarListaSubGrupos("g2"), "gru_cd_grupo").empty());
}

TEST_F(ProdutoBancoTest, TabelaEFiltrosMontadosPeloCodigo) {
  TProdutoDao dao(Banco());
  TDataSetMemoria tabela = TDataSetMemoria::DeXml(dao.ConsultarTabela(R"({"CdEstoque":1})"));
  EXPECT_EQ(tabela.RecordCount(), 13);  // active with a price
  ASSERT_TRUE(tabela.FindField("pun_ds_fabricante").has_value());
  // FiltroSQL is applied as a condition, and the codes come back in code order.
  EXPECT_EQ(Coluna(dao.ConsultarTabela(R"({"FiltroSQL":"pro_ds_grupo = '003'"})"), "pro_ds_referencia"),
            (std::vector<std::string>{"00020", "00021", "00030", "00070"}));
  TDataSetMemoria lata = TDataSetMemoria::DeXml(
      dao.ConsultarTabela(R"({"CdEstoque":2,"FiltroSQL":"TProduto.pro_ds_referencia = '00010'"})"));
  ASSERT_EQ(lata.RecordCount(), 1);
  EXPECT_DOUBLE_EQ(lata.FieldByName("estoque_total").AsFloat(), 50);
  EXPECT_DOUBLE_EQ(lata.FieldByName("estoque_pdv").AsFloat(), 20);
  EXPECT_DOUBLE_EQ(lata.FieldByName("quantidade_repor").AsFloat(), 5);
  EXPECT_EQ(lata.FieldByName("pun_ds_fabricante").AsString(), "ACME");

  struct Aceito {
    std::string filtro;
    std::vector<std::string> refs;
  };
  // Accepted filters: an optional WHERE, AND, ORDER BY, LIKE with a text pattern, a doubled quote
  // inside a string, and != or <> against literals, with TProduto. prefixes or plain column names.
  const std::vector<Aceito> aceitos = {
      {"WHERE TProduto.pro_ds_grupo = '003' AND valvenda >= 1 ORDER BY codpro DESC", {"00070", "00030", "00020"}},
      {"codgru = '002' and tpprod <> 'PRODUTO'", {"00040"}},
      {"nompro LIKE 'SALG%' ORDER BY pro_ds_referencia", {"00011", "00012"}},
      {"nompro = 'O''BRIEN'", {}},
      {"where idq != 1 and idq < 3", {"00010"}},
  };
  for (const Aceito& a : aceitos) {
    EXPECT_EQ(Coluna(dao.ConsultaDadosProduto(a.filtro), "codpro"), a.refs) << a.filtro;
  }
  // An empty filter lists all fourteen rows, the inactive one included.
  EXPECT_EQ(TDataSetMemoria::DeXml(dao.ConsultaDadosProduto("")).RecordCount(), 14);

  // Refused: tautologies, OR, statement separators, subqueries, unknown columns, comments, a LIKE
  // with a number, an unclosed string, another table's prefix, column against column, and dangling
  // keywords.
  const std::vector<std::string> recusados = {
      "1 = 1",
      "codpro = '1' OR 1 = 1",
      "codpro = '1'; DROP TABLE produtos",
      "codpro = (SELECT codpro FROM produtos)",
      "nao_existe = 1",
      "codpro = '1' --",
      "codpro LIKE 5",
      "codpro = 'sem fim",
      "outra.codpro = '1'",
      "codpro = codgru",
      "WHERE",
      "codpro = '1' AND",
      "ORDER BY codpro; DELETE FROM produtos",
  };
  for (const std::string& f : recusados) {
    EXPECT_THROW(dao.ConsultaDadosProduto(f), Erro) << f;
    // Built with nlohmann so the filter's quotes are escaped into valid JSON.
    nlohmann::ordered_json p = {{"FiltroSQL", f}};
    EXPECT_THROW(dao.ConsultarTabela(p.dump()), Erro) << f;
  }
  // FiltroSQL is a condition only.
  EXPECT_THROW(dao.ConsultarTabela(R"({"FiltroSQL":"codpro = '1' ORDER BY codpro"})"), Erro);
  // Nothing refused ran: all fourteen rows remain.
  EXPECT_EQ(Texto("SELECT count(*) FROM produtos"), "14");
}

TEST_F(ProdutoBancoTest, ListasPorTipoFidelidadeEParceiros) {
  TProdutoDao dao(Banco());
  std::vector<std::string> kits;
  for (const TProduto& p : dao.ReadListaPorTipo("KIT")) kits.push_back(p.pro_ds_referencia());
  // Kits come in code order. The lookup compares stored words, so the letter K finds nothing.
  EXPECT_EQ(kits, (std::vector<std::string>{"00030", "00040", "00050", "00051", "00052", "00080"}));
  EXPECT_TRUE(dao.ReadListaPorTipo("SERVICO").empty());
  EXPECT_TRUE(dao.ReadListaPorTipo("K").empty()) << "the table holds words";

  struct Caso {
    std::string premmia, barra;
    int32_t chave;
  };
  // Either code may match. The barcode is searched inside the stored barcodes padded to 14 digits
  // and in the partner EAN. When both codes are given, the first matching product wins, and a % is
  // literal.
  const std::vector<Caso> casos = {
      {"PRM10", "", 2},
      {"", "100103", 2},            // inside a barcode
      {"", "0789100010", 2},        // only inside the barcode padded to 14
      {"", "789555", 5},            // the partner EAN
      {"PRM10", "789555", 2},       // either one: the first product
      {"NOPE", "7890000000028", 4},
      {"NOPE", "", 0},
      {"", "%", 0},
      {"", "", 0},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.readPorCodigoPremmiaBarras(c.premmia, c.barra).pro_cd_produto, c.chave) << c.premmia << "|" << c.barra;
  }

  const std::vector<TProduto> inforlub = dao.ConsultarProdutosInforlub();
  ASSERT_EQ(inforlub.size(), 5u);  // barcodes of the active products of the lubricant group
  EXPECT_EQ(inforlub[0].pro_ds_produto(), "REFRIGERANTE LATA 350ML");
  EXPECT_EQ(inforlub[0].pro_ds_codigo_barra, "7891000100103");
  EXPECT_EQ(inforlub[0].pro_ds_unidade_medida_venda, "UN");
  EXPECT_DOUBLE_EQ(inforlub[0].pun_vl_preco_venda, 6.5);

  const TResultado busca = dao.ConsultarProdutosBuscaPreco();
  EXPECT_EQ(Coluna(busca, "codbar"), (std::vector<std::string>{"7890000000011", "7890000000028", "7891000100103",
                                                               "7891000100110", "7899999999999"}));
  // The price is text with a decimal comma and two places; 4.005 rounds to 4,01.
  EXPECT_EQ(Coluna(busca, "preco")[2], "6,50");
  EXPECT_EQ(Coluna(busca, "preco")[0], "4,01");
  EXPECT_EQ(Coluna(busca, "nome")[2], "REFRIGERANTE LATA 350ML");
  EXPECT_EQ(Coluna(busca, "cd_produto")[2], "00010");
  Banco().Executar("UPDATE produtos SET ativo = 'N'");
  EXPECT_EQ(dao.ConsultarProdutosBuscaPreco().Linhas(), 0);
  EXPECT_TRUE(dao.ConsultarProdutosInforlub().empty());
}

TEST_F(ProdutoBancoTest, PrecosDeFrotasETabela) {
  TProdutoDao dao(Banco());
  struct Caso {
    std::string nivel;
    double preco;
    int modificados;
  };
  // Level A and the empty level use the sale price, B the table price and C the C price. Only a
  // price that differs from the fleet row's 5.5 counts as modified, so B shows none.
  for (const Caso& c : std::vector<Caso>{{"A", 5.79, 1}, {"B", 5.5, 0}, {"C", 5.4, 1}, {"", 5.79, 1}}) {
    Banco().Executar("UPDATE empresa SET unn_fl_preco_pro_frotas = " + Banco().Literal(c.nivel));
    EXPECT_DOUBLE_EQ(dao.consultarPrecoProFrotas(1), c.preco) << c.nivel;
    const TResultado r = dao.consultarProdutosProFrotasPrecosModificados();
    EXPECT_EQ(r.Linhas(), c.modificados) << c.nivel;
    if (r.Linhas() > 0) {
      EXPECT_EQ(Coluna(r, "idq")[0], "1");
      EXPECT_DOUBLE_EQ(std::stod(Coluna(r, "valor")[0]), c.preco);
      EXPECT_EQ(Coluna(r, "codigo_anp")[0], "320102001");
    }
  }
  EXPECT_DOUBLE_EQ(dao.consultarPrecoProFrotas(999), 0);
  // A fuel without a fleet price row differs from any price above 0.
  Banco().Executar("DELETE FROM preco_pro_frotas; UPDATE empresa SET unn_fl_preco_pro_frotas = 'B'");
  const TResultado semLinha = dao.consultarProdutosProFrotasPrecosModificados();
  ASSERT_EQ(semLinha.Linhas(), 1);
  // Without a fleet row, the fuel is listed as modified with a null fleet product column.
  EXPECT_TRUE(semLinha.Nulo(0, semLinha.Coluna("ppf_cd_produto")));

  TDataSetMemoria tabela;
  // Fills the given dataset; the fuel's row carries the table and C prices as the previous prices.
  dao.consultarPrecosTabelaPreco(tabela);
  ASSERT_EQ(tabela.RecordCount(), 1);
  tabela.First();
  EXPECT_EQ(tabela.FieldByName("selecao").AsString(), "N");
  EXPECT_EQ(tabela.FieldByName("codpro").AsString(), "00001");
  EXPECT_DOUBLE_EQ(tabela.FieldByName("preco").AsFloat(), 5.79);
  EXPECT_DOUBLE_EQ(tabela.FieldByName("app_vl_tabela_preco_anterior").AsFloat(), 5.5);
  EXPECT_DOUBLE_EQ(tabela.FieldByName("app_vl_preco_venda_anterior_c").AsFloat(), 5.4);

  dao.atualizarPrecoProduto("00010", 7.25);
  EXPECT_EQ(Texto("SELECT valvenda FROM produtos WHERE idq = 2"), "7.25");
  const std::string umReal = Texto("SELECT count(*) FROM produtos WHERE valvenda = 1");
  // The quoted code matches no product, so the count of products priced at 1 must not change.
  dao.atualizarPrecoProduto("00010' OR '1'='1", 1);
  EXPECT_EQ(Texto("SELECT count(*) FROM produtos WHERE valvenda = 1"), umReal);
}

TEST_F(ProdutoBancoTest, ConsultaImagemCriaPastasSoConectada) {
  TProdutoDao dao(Banco());
  const fs::path imagens = plataforma::MapearCaminho("C:\\MIRTELO\\IMAGENS\\");
  DefinirMaquina(std::make_shared<MaquinaFalsa>(false));
  dao.ConsultaImagem();
  // While the machine is offline, no folder is created.
  EXPECT_FALSE(fs::exists(imagens));
  DefinirMaquina(std::make_shared<MaquinaFalsa>(true));
  dao.ConsultaImagem();
  EXPECT_TRUE(fs::is_directory(imagens));
  EXPECT_TRUE(fs::is_directory(plataforma::MapearCaminho("C:\\MIRTELO\\IMAGENS\\Reduzida/")));
  // A folder that cannot be made is swallowed.
  fs::remove_all(imagens);
  // imagens ends with a separator, so parent_path is the folder's own path, and a file now stands
  // where the folder must go.
  teste::GravarArquivo(imagens.parent_path(), "um arquivo no lugar da pasta");
  EXPECT_NO_THROW(dao.ConsultaImagem());
  // ConsultaImagem swallows the failure to create the folder, but CriarPastaImagens lets it
  // through.
  EXPECT_THROW(dao.CriarPastaImagens(), std::exception);
}

}  // namespace
}  // namespace vorzo
