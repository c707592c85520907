// Sale items on the test database: the mapping, the item queries, the tax write-back and the
// correction of a sale's items.
#include "sales/VendaItem.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "records/Empresa.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "records/Produto.hpp"
#include "sales/RegistroEntidades.hpp"
#include "sales/Tributos.hpp"
#include "sales/Venda.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

TEST(VendaItemEntidade, PadroesSetterEPromocao) {
  const TVendaItem lido = TVendaItem::Create(R"({"vei_cd_sequencia": 2, "vei_fl_preco_especial": "S"})");
  EXPECT_TRUE(lido.vei_bl_valida_centro_custo);
  EXPECT_FALSE(lido.vei_bl_complemento);
  EXPECT_EQ(lido.vei_cd_sequencia, 2);
  EXPECT_TRUE(lido.vei_bl_preco_especial);

  const std::vector<std::pair<const char*, bool>> flags = {{"S", true}, {"s", false}, {"N", false}, {"", false}};
  for (const auto& [texto, esperado] : flags) {
    TVendaItem item;
    item.vei_bl_preco_especial = !esperado;
    item.vei_fl_preco_especial(texto);
    EXPECT_EQ(item.vei_bl_preco_especial, esperado) << texto;
  }

  TVendaItem codigo;
  codigo.CodigoLancamento("789");
  EXPECT_EQ(codigo.vei_ds_codigo_lancamento, "789");
  EXPECT_EQ(codigo.xCodigoDigitado, "789");

  const std::vector<std::pair<const char*, std::function<void(TVendaItem&)>>> beneficios = {
      {"promocao", [](TVendaItem& i) { i.vei_cd_promocao = 1; }},
      {"promocao da familia", [](TVendaItem& i) { i.vei_cd_zelvano_promo = 3; }},
      {"promocao do varejo", [](TVendaItem& i) { i.vei_cd_scanntech_promo = 3; }},
      {"cashback", [](TVendaItem& i) { i.vei_cd_cashback_premio = 1; }},
      {"chave de integracao", [](TVendaItem& i) { i.vei_ds_chave_integracao = "k"; }},
      {"fidelidade", [](TVendaItem& i) { i.vei_ds_mercafacil = "m"; }},
      {"kit", [](TVendaItem& i) { i.vei_ds_referencia_kit = "K1"; }},
      {"frota", [](TVendaItem& i) { i.vei_ds_chave_weboil = "w"; }},
      {"parceiro", [](TVendaItem& i) { i.vei_ds_codigo_premmia = "p"; }},
      {"voucher 1", [](TVendaItem& i) { i.viv_cd_integracao = 1; }},
  };
  EXPECT_FALSE(TVendaItem().Promocao());
  for (const auto& [nome, preparar] : beneficios) {
    TVendaItem item;
    preparar(item);
    EXPECT_TRUE(item.Promocao()) << nome;
  }
  TVendaItem negativo;
  negativo.vei_cd_promocao = -1;
  negativo.viv_cd_integracao = 0;
  EXPECT_FALSE(negativo.Promocao());
  EXPECT_FALSE(negativo.verificaDestacaAcrescimoDesconto("00001", 1, 2));
}

class VendaItemBancoTest : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidadesVendas();
    CriarTabelas(Banco(), {&DescricaoDe<TVendaItem>(), &DescricaoDe<TProduto>(), &DescricaoDe<TEmpresa>(),
                           &DescricaoDe<TCfop>(), &DescricaoDe<TTributoCfop>(), &DescricaoDe<TProdutoAliqEfetiva>(),
                           &DescricaoDe<TTributIcmsAliqEfetiva>(), &DescricaoDe<TCbsIbsClassificacaoTributaria>(),
                           &DescricaoDe<TVendaEndereco>()});
  }

  std::string Log() const {
    const auto arquivo = CaminhoArquivoLog();
    return std::filesystem::exists(arquivo) ? teste::LerArquivoInteiro(arquivo) : std::string();
  }
  void LimparLog() {
    RedefinirEstadoLog();
    std::filesystem::remove(CaminhoArquivoLog());
  }
  std::string Consulta(const std::string& sql) {
    const TResultado r = Banco().Executar(sql);
    return r.Linhas() == 0 || r.Nulo(0, 0) ? "null" : std::string(r.Texto(0, 0));
  }
  void InserirEmpresa(bool descontaIcms = false) {
    TEmpresa empresa;
    empresa.unn_ds_uf = "SP";
    empresa.pfi_cd_crt = 3;
    empresa.unn_bl_desc_icms_base_piscofins = descontaIcms;
    TEmpresaDao dao(Banco());
    ASSERT_TRUE(dao.incluir(empresa));
  }
  TProduto InserirProduto(int32_t chave, const std::string& referencia) {
    TProduto p;
    p.pro_cd_produto = chave;
    p.pro_ds_referencia(referencia);
    p.pro_fl_tipo("PRODUTO");
    p.pti_ds_cst_saida = "000";
    p.pti_vl_pr_icms_saida = 18;
    p.pti_vl_pr_fcp = 2;
    p.ptp_ds_cst_pis_saida = "01";
    p.ptp_vl_pr_pis_saida = 1.65;
    p.ptp_ds_cst_cofins_saida = "01";
    p.ptp_vl_pr_cofins_saida = 7.6;
    p.ctp_cd_cbs_ibs_classi_trib = 4;
    TProdutoDao dao(Banco());
    EXPECT_TRUE(dao.incluir(p));
    return p;
  }
  void InserirClassificacao() {
    Banco().Executar(
        "INSERT INTO cbs_ibs_classificacao_tributaria (cct_cd_cbs_ibs_classi_tributaria, cct_cd_cbs_ibs, "
        "cct_vl_aliquota_cbs, cct_vl_aliquota_ibs, cct_vl_reducao_aliquota, cct_vl_reducao_aliquota_ibs, "
        "cct_vl_aliquota_efetiva_cbs, cct_vl_aliquota_efetiva_ibs, cic_ds_cst, clt_ds_cod_class_tributaria) "
        "VALUES (4, 2, 0.9, 0.1, 0, 0, 0.9, 0.1, '000', '000001')");
  }
  TVendaItem NovoItem(const std::string& pedido, int32_t sequencia, const std::string& produto, double valor) {
    TVendaItem i;
    i.ven_ds_referencia = pedido;
    i.vei_cd_sequencia = sequencia;
    i.pro_ds_referencia = produto;
    i.vei_vl_quantidade = 1;
    i.vei_vl_preco_unitario = valor;
    i.vei_vl_item = valor;
    i.vei_vl_subtotal_fiscal = valor;
    i.vei_ds_cfop = "5102";
    return i;
  }
  TVendaItem Gravar(TVendaItem item) {
    TVendaItemDao dao(Banco());
    EXPECT_TRUE(dao.incluir(item));
    return item;
  }
  // The item as the database holds it.
  TVendaItem Relido(const TVendaItem& item) {
    TVendaItemDao dao(Banco());
    return dao.Read(item.vei_cd_itemped);
  }
};

TEST_F(VendaItemBancoTest, TodaColunaMapeadaSobreviveAInclusaoELeitura) {
  TVendaItem item;
  int n = 0;
  for (const TPropriedade& p : item.Descricao().propriedades) {
    if (!p.Mapeada() || p.campo == "vei_cd_itemped") continue;
    ++n;
    switch (p.tipo) {
      case TipoDeclarado::Integer: item.GravarValor(p, Valor(int32_t{100 + n})); break;
      case TipoDeclarado::Real:
      case TipoDeclarado::Double: item.GravarValor(p, Valor(n + 0.125)); break;
      case TipoDeclarado::String: item.GravarValor(p, Valor("t" + std::to_string(n))); break;
      case TipoDeclarado::Boolean: item.GravarValor(p, Valor(n % 2 == 0)); break;
      case TipoDeclarado::TDate: item.GravarValor(p, Valor(46000.0 + n)); break;
      default: ADD_FAILURE() << "tipo inesperado em " << p.nome;
    }
  }
  TVendaItemDao dao(Banco());
  ASSERT_TRUE(dao.incluir(item));
  EXPECT_GT(item.vei_cd_itemped, 0);
  const std::vector<TVendaItem> lidos = dao.getItens(item.ven_ds_referencia);
  ASSERT_EQ(lidos.size(), 1u);
  for (const TPropriedade& p : item.Descricao().propriedades) {
    if (!p.Mapeada()) continue;
    EXPECT_TRUE(item.LerValor(p) == lidos[0].LerValor(p)) << p.nome;
  }
  // Mixed-case names fold to lower case, as the write-back writes them.
  EXPECT_EQ(Consulta("SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema() "
                  "AND table_name = 'itemped' AND column_name = 'vei_vl_aliquota_ibs'"),
            "1");
}

TEST_F(VendaItemBancoTest, AbastecimentoZeroGravadoComoNulo) {
  TVendaItem sem = Gravar(NovoItem("V1", 1, "00001", 10));
  TVendaItem com = NovoItem("V1", 2, "00001", 10);
  com.vei_cd_abastecimento = 77;
  com = Gravar(com);
  EXPECT_EQ(Consulta("SELECT idabast FROM itemped WHERE vei_cd_itemped = " + std::to_string(sem.vei_cd_itemped)), "null");
  EXPECT_EQ(Consulta("SELECT idabast FROM itemped WHERE vei_cd_itemped = " + std::to_string(com.vei_cd_itemped)), "77");
}

// The order ticket's number is named like a password but is none: the item's insert shows it.
TEST_F(VendaItemBancoTest, SenhaDoPedidoNaoEMascaradaNoLog) {
  TVendaItem item = NovoItem("V1", 1, "00001", 10);
  item.vei_cd_senha = 4321;
  Gravar(item);
  const std::string log = teste::LerLog();
  const std::size_t insert = log.find("SQL-INSERT: INSERT INTO itemped");
  ASSERT_NE(insert, std::string::npos) << log;
  const std::string linha = log.substr(insert, log.find('\n', insert) - insert);
  EXPECT_NE(linha.find("4321"), std::string::npos) << linha;
  EXPECT_EQ(linha.find("***"), std::string::npos) << linha;
}

TEST_F(VendaItemBancoTest, ConsultasDosItens) {
  const TVendaItem segundo = Gravar(NovoItem("V1", 2, "00001", 10));
  const TVendaItem primeiro = Gravar(NovoItem("V1", 1, "00001", 10));
  Gravar(NovoItem("V2", 1, "00001", 10));
  TVendaItemDao dao(Banco());
  const auto itens = dao.getItens("V1");
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[0].vei_cd_itemped, primeiro.vei_cd_itemped);
  EXPECT_EQ(itens[1].vei_cd_itemped, segundo.vei_cd_itemped);
  EXPECT_TRUE(dao.getItens("V9").empty());
  EXPECT_EQ(dao.getItensToCds("V1")->RecordCount(), 2);
  EXPECT_EQ(dao.getCdVendaItem(segundo), segundo.vei_cd_itemped);
  EXPECT_EQ(dao.getCdVendaItem(NovoItem("V1", 5, "00001", 1)), 0);
  const std::string kit1 = dao.getProximoIdKit();
  const std::string kit2 = dao.getProximoIdKit();
  EXPECT_FALSE(kit1.empty());
  EXPECT_GT(std::stoll(kit2), std::stoll(kit1));
}

TEST_F(VendaItemBancoTest, CuponsDeSorteio) {
  struct Caso {
    const char* nome;
    double total, aPartirDe, aCada;
    int porPasso;
    int esperado;
  };
  const std::vector<Caso> casos = {
      {"passos de 100 acima de 50", 250.00, 50.00, 100.00, 2, 4},
      {"sem passo, limite atingido", 250.00, 50.00, 0, 2, 2},
      {"sem passo, limite acima do total", 250.00, 300.00, 0, 2, 0},
      {"limite acima do total", 250.00, 400.00, 100.00, 2, 0},
      {"sem passo e sem limite", 250.00, 0, 0, 2, 0},
      {"um passo exato em decimal", 59.90, 50.00, 9.90, 1, 1},
  };
  int n = 0;
  for (const auto& c : casos) {
    ++n;
    const std::string ref = "P" + std::to_string(n);
    Banco().Executar("INSERT INTO produtos (idq, codpro, prs_vl_sorteio_a_partir_de, prs_vl_sorteio_a_cada, "
                     "prs_cd_quant_vias_cupom_sorteio) VALUES (" +
                     std::to_string(n) + ", '" + ref + "', " + ValorParaSql(c.aPartirDe) + ", " +
                     ValorParaSql(c.aCada) + ", " + std::to_string(c.porPasso) + ")");
    Gravar(NovoItem("S" + std::to_string(n), 1, ref, c.total));
    TVendaItemDao dao(Banco());
    EXPECT_EQ(dao.getQuantidadeViasCupomSorteio("S" + std::to_string(n)), c.esperado) << c.nome;
  }
  // The sum over the items of a sale; none for a sale without items.
  Gravar(NovoItem("S1", 2, "P6", 59.90));
  TVendaItemDao dao(Banco());
  EXPECT_EQ(dao.getQuantidadeViasCupomSorteio("S1"), 5);
  EXPECT_EQ(dao.getQuantidadeViasCupomSorteio("S99"), 0);
}

// The write-back runs exactly the statements that its conditions call for.
TEST_F(VendaItemBancoTest, CalcularImpostoGravaSoOQueAsCondicoesPedem) {
  InserirEmpresa();
  const TProduto produto = InserirProduto(7, "00007");
  InserirClassificacao();
  Banco().Executar("INSERT INTO cfop (cfo_cd_cfop, cfo_ds_cfop) VALUES (1, '5102')");

  struct Caso {
    const char* nome;
    std::function<void(TVendaItem&)> carregado;  // the item as loaded
    bool atualizarTabela;
    bool cbsIbs, impostos, cst, fcp;  // statements expected
  };
  // What the calculation gives on 100.00 in the company's state: ICMS 18, PIS 1.65, COFINS 7.60,
  // FCP 2 on a base of 100, classification 4.
  const auto jaCalculado = [](TVendaItem& i) {
    i.vei_vl_icms = 18;
    i.vei_vl_pis = 1.65;
    i.vei_vl_cofins = 7.6;
    i.vei_ds_cst_pis = "01";
    i.vei_ds_cst_cofins = "01";
    i.vei_vl_base_calc_fcp = 100;
    i.vei_vl_pr_fcp = 2;
    i.vei_vl_fcp = 2;
    i.vei_cd_cbs_ibs_classi_trib = 4;
  };
  const std::vector<Caso> casos = {
      {"nada mudou, sem atualizar", jaCalculado, false, false, false, false, false},
      {"ICMS carregado difere", [&](TVendaItem& i) { jaCalculado(i); i.vei_vl_icms = 17.99; }, false, false, true,
       false, false},
      {"sem classificacao carregada", [&](TVendaItem& i) { jaCalculado(i); i.vei_cd_cbs_ibs_classi_trib = 0; },
       false, true, false, false, false},
      {"CST e FCP mudados sem atualizar", [&](TVendaItem& i) { jaCalculado(i); i.vei_ds_cst_pis = "99"; i.vei_vl_fcp = 0; },
       false, false, false, false, false},
      {"atualizar, nada mudou", jaCalculado, true, true, true, false, false},
      {"atualizar com CST e FCP mudados",
       [&](TVendaItem& i) {
         jaCalculado(i);
         i.vei_ds_cst_cofins = "";
         i.vei_vl_pr_fcp = 1;
       },
       true, true, true, true, true},
  };
  int n = 0;
  for (const auto& c : casos) {
    TVendaItem item = NovoItem("I" + std::to_string(++n), 1, "00007", 100);
    c.carregado(item);
    item = Gravar(item);
    LimparLog();
    TVendaItem lido = Relido(item);
    lido.CalcularImposto("", "SP", false, produto, Banco(), c.atualizarTabela);
    const std::string log = Log();
    const auto tem = [&log](const std::string& texto) { return log.find(texto) != std::string::npos; };
    EXPECT_EQ(tem("atualizacao valores CbsIbsClassificacaoTributaria -> update itemped set  vei_cd_cbs_ibs = 2, "
                  "vei_cd_cbs_ibs_classi_trib = 4, vei_ds_cbs_cst = '000'"),
              c.cbsIbs)
        << c.nome << "\n" << log;
    EXPECT_EQ(tem("atualizacao valores impostos -> update itemped set  vei_vl_base_calc_icms = 100, vei_vl_icms = 18, "
                  "ICM = 18, vei_vl_base_calc_pis = 100, vei_vl_pr_pis = 1.65, vei_vl_pis = 1.65"),
              c.impostos)
        << c.nome << "\n" << log;
    EXPECT_EQ(tem("atualizacao valores impostos -> update itemped set  vei_ds_cst_pis = '01', vei_ds_cst_cofins = "
                  "'01' where vei_cd_itemped =  " + std::to_string(item.vei_cd_itemped)),
              c.cst)
        << c.nome << "\n" << log;
    EXPECT_EQ(tem("atualizacao fcp -> update itemped set  vei_vl_base_calc_fcp = 100, vei_vl_pr_fcp = 2, vei_vl_fcp = 2 "
                  "where vei_cd_itemped =  " + std::to_string(item.vei_cd_itemped)),
              c.fcp)
        << c.nome << "\n" << log;
    EXPECT_FALSE(tem("falha atualizacao")) << c.nome << "\n" << log;
    // What was written is what the item holds now.
    const TVendaItem gravado = Relido(item);
    if (c.impostos) {
      EXPECT_EQ(gravado.vei_vl_icms, 18) << c.nome;
    }
    if (c.cbsIbs) {
      EXPECT_EQ(gravado.vei_vl_cbs, lido.vei_vl_cbs) << c.nome;
      EXPECT_EQ(gravado.vei_vl_aliquota_Ibs, 0.1) << c.nome;
    }
    if (c.fcp) {
      EXPECT_EQ(gravado.vei_vl_pr_fcp, 2) << c.nome;
    }
  }
}

TEST_F(VendaItemBancoTest, ComandoRecusadoNaoDerrubaATransacao) {
  InserirEmpresa();
  const TProduto produto = InserirProduto(7, "00007");
  InserirClassificacao();
  Banco().Executar(R"(
    CREATE FUNCTION recusa_icms() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN
      IF NEW.vei_vl_icms IS DISTINCT FROM OLD.vei_vl_icms THEN RAISE EXCEPTION 'ICMS recusado'; END IF;
      RETURN NEW;
    END $$;
    CREATE TRIGGER recusa_icms BEFORE UPDATE ON itemped FOR EACH ROW EXECUTE FUNCTION recusa_icms();)");
  TVendaItem item = Gravar(NovoItem("T1", 1, "00007", 100));
  LimparLog();
  Banco().Begin();
  TVendaItem lido = Relido(item);
  lido.CalcularImposto("", "SP", false, produto, Banco(), true);
  ASSERT_NO_THROW(Banco().Commit());
  const std::string log = Log();
  EXPECT_NE(log.find("falha atualizacao valores impostos -> "), std::string::npos) << log;
  EXPECT_NE(log.find("ICMS recusado"), std::string::npos) << log;
  const TVendaItem gravado = Relido(item);
  EXPECT_EQ(gravado.vei_vl_icms, 0);                     // refused
  EXPECT_EQ(gravado.vei_cd_cbs_ibs_classi_trib, 4);      // before it
  EXPECT_EQ(gravado.vei_ds_cst_pis, "01");               // after it
  EXPECT_EQ(gravado.vei_vl_fcp, 2);
}

TEST_F(VendaItemBancoTest, CorrigeValoresVendaItemSoOndeFalta) {
  InserirEmpresa();
  InserirProduto(7, "00007");
  Banco().Executar("INSERT INTO pedido_endereco (pee_ds_pedido, pee_ds_uf) VALUES ('C1', 'RJ')");
  struct Caso {
    const char* nome;
    std::function<void(TVendaItem&)> carregado;
    bool recalculado;
  };
  const std::vector<Caso> casos = {
      {"com base de ICMS e CSTs vazios", [](TVendaItem& i) { i.vei_vl_base_calc_icms = 50; }, false},
      {"base 0 mas PIS com aliquota e CSTs iguais",
       [](TVendaItem& i) {
         i.vei_vl_pr_pis = 1.65;
         i.vei_ds_cst_pis = "01";
         i.vei_ds_cst_cofins = "01";
       },
       false},
      {"sem base e sem PIS", [](TVendaItem&) {}, true},
      {"CST do PIS difere do produto",
       [](TVendaItem& i) {
         i.vei_vl_base_calc_icms = 50;
         i.vei_ds_cst_pis = "06";
       },
       true},
      {"CST da COFINS difere do produto",
       [](TVendaItem& i) {
         i.vei_vl_base_calc_icms = 50;
         i.vei_ds_cst_cofins = "04";
       },
       true},
  };
  std::vector<TVendaItem> itens;
  int seq = 0;
  for (const auto& c : casos) {
    TVendaItem item = NovoItem("C1", ++seq, "00007", 100);
    c.carregado(item);
    itens.push_back(Gravar(item));
  }
  TVendaItem::CorrigeValoresVendaItem("C1", false, Banco());
  for (std::size_t k = 0; k < casos.size(); ++k) {
    const TVendaItem gravado = Relido(itens[k]);
    EXPECT_EQ(gravado.vei_vl_icms, casos[k].recalculado ? 18 : 0) << casos[k].nome;
    // The buyer is in another state: no FCP.
    EXPECT_EQ(gravado.vei_vl_fcp, 0) << casos[k].nome;
  }

  // Always: every item recalculated, and the fiscal prices of an item without them.
  TVendaItem semFiscal = NovoItem("C2", 1, "00007", 0);
  semFiscal.vei_vl_preco_unitario = 4.999;
  semFiscal.vei_vl_quantidade = 2;
  semFiscal.vei_vl_subtotal_fiscal = 0;
  semFiscal = Gravar(semFiscal);
  TVendaItem comFiscal = NovoItem("C2", 2, "00007", 30);
  comFiscal.vei_vl_fiscal = 30;
  comFiscal.vei_vl_base_calc_icms = 30;
  comFiscal = Gravar(comFiscal);
  LimparLog();
  Banco().Begin();
  TVendaItem::CorrigeValoresVendaItem("C2", true, Banco());
  Banco().Commit();
  const TVendaItem a = Relido(semFiscal);
  EXPECT_EQ(a.vei_vl_fiscal, 4.999);
  EXPECT_EQ(a.vei_vl_subtotal_fiscal, 10.0);
  EXPECT_EQ(a.vei_vl_subtotal_preco_final, 0);  // written only when 0 or less: it was 0, the rule gives 10
  const TVendaItem b = Relido(comFiscal);
  EXPECT_EQ(b.vei_vl_fiscal, 30);
  EXPECT_EQ(b.vei_vl_icms, 5.4);  // 30.00 at 18 percent, buyer state of the company
  const std::string log = Log();
  EXPECT_NE(log.find("atualizacao valores campos fiscais -> update itemped set  vei_vl_fiscal = 4.999, "
                     "vei_vl_subtotal_fiscal = 10 where vei_cd_itemped =  " +
                     std::to_string(semFiscal.vei_cd_itemped)),
            std::string::npos)
      << log;
}

// One item's failure is logged and the next item is still corrected, inside the caller's
// transaction as well.
TEST_F(VendaItemBancoTest, CorrigeValoresVendaItemSegueAposFalhaDeUmItem) {
  InserirEmpresa();
  InserirProduto(7, "00007");
  const TVendaItem ruim = Gravar(NovoItem("E1", 1, "00007", 100));
  TVendaItem semFiscal = NovoItem("E1", 2, "00007", 100);
  semFiscal.vei_vl_subtotal_fiscal = 0;  // the fiscal-price step runs for it
  const TVendaItem bom = Gravar(semFiscal);
  Banco().Executar("UPDATE itemped SET valitem = 'NaN' WHERE vei_cd_itemped = " + std::to_string(ruim.vei_cd_itemped));
  Banco().Executar(R"(
    CREATE FUNCTION recusa_fiscal() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN
      IF NEW.vei_vl_fiscal IS DISTINCT FROM OLD.vei_vl_fiscal THEN RAISE EXCEPTION 'preco fiscal recusado'; END IF;
      RETURN NEW;
    END $$;
    CREATE TRIGGER recusa_fiscal BEFORE UPDATE ON itemped FOR EACH ROW EXECUTE FUNCTION recusa_fiscal();)");
  LimparLog();
  Banco().Begin();
  TVendaItem::CorrigeValoresVendaItem("E1", true, Banco());
  ASSERT_NO_THROW(Banco().Commit());
  EXPECT_EQ(Relido(bom).vei_vl_icms, 18);
  const std::string log = Log();
  EXPECT_NE(log.find("ERRO->CorrigeValoresVendaItem: imposto do item 1 da venda E1"), std::string::npos) << log;
  EXPECT_NE(log.find("falha atualizacao valores campos fiscais -> "), std::string::npos) << log;
  EXPECT_NE(log.find("preco fiscal recusado"), std::string::npos) << log;
  EXPECT_EQ(Relido(bom).vei_vl_fiscal, 0);
}

// A sale's write-back is one UPDATE over all its items, a transaction of its own, when the caller
// has none open; a statement the table refuses costs only its own columns there too. The rows
// read once for the sale still give each product its own rate.
TEST_F(VendaItemBancoTest, CorrigeValoresVendaItemGravaUmComandoParaTodosOsItens) {
  InserirEmpresa();
  InserirProduto(7, "00007");
  InserirProduto(8, "00008");
  Banco().Executar("UPDATE produtos SET pericmse = 12 WHERE idq = 8");
  InserirClassificacao();
  Banco().Executar(R"(
    CREATE TABLE contagem_updates (chave integer);
    CREATE FUNCTION conta_update() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN INSERT INTO contagem_updates VALUES (NEW.vei_cd_itemped); RETURN NEW; END $$;
    CREATE TRIGGER conta_update AFTER UPDATE ON itemped FOR EACH ROW EXECUTE FUNCTION conta_update();
    CREATE TABLE contagem_comandos (n integer);
    CREATE FUNCTION conta_comando() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN INSERT INTO contagem_comandos VALUES (1); RETURN NULL; END $$;
    CREATE TRIGGER conta_comando AFTER UPDATE ON itemped FOR EACH STATEMENT EXECUTE FUNCTION conta_comando();)");
  std::vector<TVendaItem> itens;
  for (int seq = 1; seq <= 3; ++seq) {
    TVendaItem item = NovoItem("L1", seq, seq == 3 ? "00008" : "00007", 100);
    item.vei_vl_subtotal_fiscal = 0;  // the fiscal prices are written too
    itens.push_back(Gravar(item));
  }
  ASSERT_FALSE(Banco().EmTransacao());
  TVendaItem::CorrigeValoresVendaItem("L1", true, Banco());
  EXPECT_FALSE(Banco().EmTransacao());
  EXPECT_EQ(Consulta("SELECT count(*) FROM contagem_updates"), "3");
  EXPECT_EQ(Consulta("SELECT count(DISTINCT chave) FROM contagem_updates"), "3");
  EXPECT_EQ(Consulta("SELECT count(DISTINCT xmin::text) FROM itemped WHERE pedido = 'L1'"), "1");
  EXPECT_EQ(Consulta("SELECT count(*) FROM contagem_comandos"), "1");
  for (const TVendaItem& item : itens) {
    const TVendaItem gravado = Relido(item);
    EXPECT_EQ(gravado.vei_vl_icms, item.pro_ds_referencia == "00008" ? 12 : 18);
    EXPECT_EQ(gravado.vei_cd_cbs_ibs_classi_trib, 4);
    EXPECT_GT(gravado.vei_vl_subtotal_fiscal, 0);
  }

  // The second item's taxes refused: the joined write is undone and every statement runs alone.
  Banco().Executar("DELETE FROM contagem_updates; UPDATE itemped SET vei_vl_icms = 0, vei_cd_cbs_ibs_classi_trib = 0, "
                   "vei_vl_subtotal_fiscal = 0, vei_vl_fiscal = 0 WHERE pedido = 'L1'");
  Banco().Executar("CREATE FUNCTION recusa_icms_2() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                   "IF NEW.vei_cd_itemped = " + std::to_string(itens[1].vei_cd_itemped) +
                   " AND NEW.vei_vl_icms IS DISTINCT FROM OLD.vei_vl_icms THEN RAISE EXCEPTION 'ICMS recusado'; "
                   "END IF; RETURN NEW; END $$; CREATE TRIGGER recusa_icms_2 BEFORE UPDATE ON itemped FOR EACH ROW "
                   "EXECUTE FUNCTION recusa_icms_2();");
  LimparLog();
  TVendaItem::CorrigeValoresVendaItem("L1", true, Banco());
  EXPECT_FALSE(Banco().EmTransacao());
  const std::string log = Log();
  EXPECT_NE(log.find("falha atualizacao valores impostos -> "), std::string::npos) << log;
  for (size_t k = 0; k < itens.size(); ++k) {
    const TVendaItem gravado = Relido(itens[k]);
    EXPECT_EQ(gravado.vei_vl_icms, k == 1 ? 0 : k == 2 ? 12 : 18) << k;
    EXPECT_EQ(gravado.vei_cd_cbs_ibs_classi_trib, 4) << k;
    EXPECT_GT(gravado.vei_vl_subtotal_fiscal, 0) << k;
  }
}

// The batch's one statement over the items writes what each statement alone writes: items that set
// different columns keep the ones they do not set, a column only nulls or texts set keeps its
// type (integer, date), two statements of one item join; a column an item sets twice goes one
// statement at a time, the last one winning as alone.
TEST_F(VendaItemBancoTest, LoteDeAtualizacoesComoCadaComandoSozinho) {
  std::vector<TVendaItem> itens;
  for (int seq = 1; seq <= 3; ++seq) itens.push_back(Gravar(NovoItem("B1", seq, "00007", 100)));
  Banco().Executar(
      "UPDATE itemped SET vei_vl_icms = 9, icm = 7, vei_ds_cst_pis = '01', vei_cd_cbs_ibs = 3, dtmov = '2026-01-02';"
      "CREATE TABLE comandos_itens (n integer);"
      "CREATE FUNCTION conta_comando_item() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "INSERT INTO comandos_itens VALUES (1); RETURN NULL; END $$;"
      "CREATE TRIGGER conta_comando_item AFTER UPDATE ON itemped FOR EACH STATEMENT EXECUTE FUNCTION "
      "conta_comando_item();");
  using Colunas = std::vector<std::pair<std::string, std::string>>;
  struct Comando {
    size_t item;
    Colunas colunas;
  };
  struct Caso {
    std::string nome;
    std::vector<Comando> comandos;
    int comandosJuntos;
  };
  const std::vector<Caso> casos = {
      {"colunas diferentes por item",
       {{0, {{"vei_vl_icms", "1.5"}, {"ICM", "18"}}}, {1, {{"vei_vl_icms", "2.25"}}},
        {2, {{"vei_ds_cst_pis", "'49'"}, {"vei_cd_cbs_ibs", "7"}}}},
       1},
      {"so nulos e textos",
       {{0, {{"vei_cd_cbs_ibs", "null"}, {"dtmov", "'2026-12-17'"}}}, {2, {{"vei_cd_cbs_ibs", "null"}}},
        {1, {{"vei_ds_cst_pis", "'4''9'"}}}},
       1},
      {"dois comandos de um item", {{1, {{"vei_vl_icms", "3"}}}, {1, {{"vei_ds_cst_pis", "'50'"}, {"ICM", "4"}}}}, 1},
      {"coluna duas vezes", {{0, {{"vei_vl_icms", "1"}}}, {0, {{"vei_vl_icms", "3"}}}, {2, {{"icm", "12"}}}}, 3},
  };
  const auto lote = [&](const Caso& c) {
    std::vector<TAtualizacaoItem> atualizacoes;
    for (const Comando& cmd : c.comandos) {
      const int32_t chave = itens[cmd.item].vei_cd_itemped;
      std::string pares;
      for (const auto& [coluna, valor] : cmd.colunas) pares += (pares.empty() ? "" : ", ") + coluna + " = " + valor;
      atualizacoes.push_back({"update itemped set  " + pares + " where vei_cd_itemped =  " + std::to_string(chave),
                              "atualizacao teste -> ", "falha atualizacao teste -> ", chave, cmd.colunas});
    }
    return atualizacoes;
  };
  const auto linhas = [&] {
    return Consulta("SELECT string_agg(concat_ws('|', vei_vl_icms, icm, vei_ds_cst_pis, vei_cd_cbs_ibs, dtmov), "
                    "' ; ' ORDER BY vei_cd_itemped) FROM itemped");
  };
  for (const Caso& c : casos) {
    std::string sozinhos, juntos;
    {
      TTransacao t(Banco());
      for (const TAtualizacaoItem& a : lote(c)) ExecutarAtualizacaoItem(Banco(), a);
      sozinhos = linhas();
    }
    {
      TTransacao t(Banco());
      Banco().Executar("DELETE FROM comandos_itens");
      TLoteAtualizacoes l;
      l.Adicionar(lote(c));
      LimparLog();
      l.Gravar(Banco());
      juntos = linhas();
      EXPECT_EQ(Consulta("SELECT count(*) FROM comandos_itens"), std::to_string(c.comandosJuntos)) << c.nome;
      EXPECT_EQ(Log().find("falha atualizacao teste"), std::string::npos) << c.nome << "\n" << Log();
    }
    EXPECT_EQ(juntos, sozinhos) << c.nome;
    EXPECT_NE(juntos, linhas()) << c.nome << ": nothing was written";
  }
}

// The products of a sale read together are the ones each read by code gives: the lowest key of a
// code with two rows, none for an unknown or empty code.
TEST_F(VendaItemBancoTest, ProdutosDaVendaLidosJuntosComoUmAUm) {
  InserirProduto(9, "00009");
  InserirProduto(5, "00009");
  InserirProduto(7, "00007");
  const std::vector<std::string> codigos = {"00009", "00007", "00404", ""};
  TLeiturasImpostoVenda juntos;
  juntos.LerProdutos(Banco(), codigos);
  TProdutoDao dao(Banco());
  for (const std::string& codigo : codigos) {
    EXPECT_EQ(juntos.ProdutoPorCodigo(Banco(), codigo).pro_cd_produto, dao.ReadReferencia(codigo).pro_cd_produto)
        << codigo;
  }
  EXPECT_EQ(juntos.ProdutoPorCodigo(Banco(), "00009").pro_cd_produto, 5);
}

TEST_F(VendaItemBancoTest, EstoqueDoProdutoDoItem) {
  InserirProduto(7, "00007");
  Banco().Executar("UPDATE produtos SET qtdeat = 10 WHERE idq = 7");
  TVendaItem item = NovoItem("K1", 1, "00007", 10);
  item.vei_vl_quantidade = 2.5;
  item.vei_cd_produto = 0;  // the sale road leaves it 0: the product is found by its code
  TVendaItemDao dao(Banco());
  dao.atualizaEstoqueProduto(item, false);
  EXPECT_EQ(Consulta("SELECT qtdeat FROM produtos WHERE idq = 7"), "7.5");
}

}  // namespace
}  // namespace vorzo
