// The item price stages and taxes, computed without the database: tables of cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/Entidade.hpp"
#include "framework/Log.hpp"
#include "records/Produto.hpp"
#include "sales/Tributos.hpp"
#include "sales/VendaItem.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using Campos = std::vector<std::pair<const char*, double>>;

// Reads a field by its described name rather than by member, so the case tables can name any
// stored or computed field. A name the description does not know records a non-fatal failure and
// returns -99999, which then also fails the comparison instead of stopping the whole table. The
// property's value must hold a double.
double Campo(const TVendaItem& item, const char* nome) {
  const TPropriedade* p = item.Descricao().PorNome(nome);
  if (p == nullptr) {
    ADD_FAILURE() << "sem propriedade " << nome;
    return -99999;
  }
  return std::get<double>(item.LerValor(*p));
}

// Each expected value is compared with EXPECT_EQ, not with a tolerance, so a table entry must be
// the exact double the calculation produces. The case and field names are attached to every
// failure, which lets one loop report many cases.
void ConferirCampos(const TVendaItem& item, const Campos& esperados, const std::string& caso) {
  for (const auto& [nome, valor] : esperados) EXPECT_EQ(Campo(item, nome), valor) << caso << ": " << nome;
}

// Fixture for checks on the log file: Log() answers the whole file, or an empty string when no
// file exists, so a case that wrote nothing reads as having no error lines.
class ComLog : public ::testing::Test {
 protected:
  std::string Log() const {
    const auto arquivo = CaminhoArquivoLog();
    return std::filesystem::exists(arquivo) ? teste::LerArquivoInteiro(arquivo) : std::string();
  }
  teste::RaizTemporaria raiz_;
};

// One price case: preparar sets the inputs on a default item, and esperado lists only the fields
// that case is about.
struct CasoPreco {
  const char* nome;
  std::function<void(TVendaItem&)> preparar;
  Campos esperado;
};

// Every case starts from a default item, runs CalcularPreco once and checks its own fields, so
// cases cannot leak into one another.
TEST(VendaItemPreco, EstagiosDoPreco) {
  const std::vector<CasoPreco> casos = {
      {"preco abaixo do bruto com desconto digitado",
       [](TVendaItem& i) {
         // Worked: 5.999 x 10 = 59.99 and 6.199 x 10 = 61.99. The typed 0.50 brings the total to
         // 59.49, and 61.99 - 59.49 = 2.50 is the item's discount. The unit 59.49 / 10 = 5.949
         // shows as 5.95, and 5.95 x 10 = 59.50 leaves an adjustment of -0.01.
         i.vei_vl_preco_item = 5.999;
         i.vei_vl_preco_bruto = 6.199;
         i.vei_vl_quantidade = 10;
         i.DescontoDigitado = 0.50;
       },
       {{"vei_vl_subtotal_preco_item", 59.99},
        {"vei_vl_item_bruto", 61.99},
        {"vei_vl_desconto_item", 2.50},
        {"vei_vl_acrescimo_item", 0},
        {"vei_vl_desconto", 0.50},
        {"vei_vl_preco_venda_calculado", 5.95},
        {"vei_vl_preco_final", 5.95},
        {"vei_vl_subtotal_preco_final", 59.49},
        {"vei_vl_preco_unitario", 5.95},
        {"vei_vl_item", 59.49},
        {"vei_vl_ajuste", -0.01},
        {"vlr_PrecoFinal", 59.49},
        {"vlr_DescontoAcrescimo", -0.50},
        {"vlr_ValorUnitarioTela", 6.199}}},
      {"desconto rateado: unidade e total ajustados a parte",
       [](TVendaItem& i) {
         // Worked: 10 x 3 = 30, less the shared 1.00, gives 29.00. The unit 29 / 3 = 9.666 becomes
         // 9.67, and 9.67 x 3 = 29.01 gives the -0.01 adjustment. The calculated sale price stays
         // at 10 because a shared discount is not folded into it.
         i.vei_vl_preco_item = 10;
         i.vei_vl_preco_bruto = 10;
         i.vei_vl_quantidade = 3;
         i.vlr_DescontoRateio = 1.00;
       },
       {{"vei_vl_preco_final", 9.67},
        {"vei_vl_subtotal_preco_final", 29.00},
        {"vei_vl_ajuste", -0.01},
        {"vei_vl_preco_venda_calculado", 10},
        {"vei_vl_subtotal_preco_venda_calculado", 30},
        {"vei_vl_desconto", 1.00},
        {"vei_vl_desconto_bruto", 1.00},
        {"TotalDescontosDigitado", 1.00},
        {"TotalDescontoValidar", 1.00},
        {"vlr_ValorUnitarioTela", 10}}},
      {"preco de tres casas sem ajuste",
       [](TVendaItem& i) {
         // 5.999 x 10 = 59.99, but the unit shows 6.00 and 6.00 x 10 = 60.00, hence -0.01. The
         // fiscal and integration prices keep the three decimals.
         i.vei_vl_preco_item = 5.999;
         i.vei_vl_preco_bruto = 5.999;
         i.vei_vl_quantidade = 10;
       },
       {{"vei_vl_subtotal_preco_item", 59.99},
        {"vei_vl_preco_final", 6.00},
        {"vei_vl_subtotal_preco_final", 59.99},
        {"vei_vl_ajuste", -0.01},
        {"vei_vl_fiscal", 5.999},
        {"vei_vl_subtotal_fiscal", 59.99},
        {"vei_vl_integracao_preco_item", 5.999},
        {"vei_vl_integracao_subtotal_preco_item", 59.99}}},
      {"quantidade 0 vale 1",
       [](TVendaItem& i) {
         // A zero quantity is stored as 1, so the item is priced as one unit rather than as
         // nothing.
         i.vei_vl_preco_item = 2.5;
         i.vei_vl_quantidade = 0;
       },
       {{"vei_vl_quantidade", 1}, {"vei_vl_subtotal_preco_item", 2.5}, {"vei_vl_item", 2.5}}},
      {"bruto 0 toma o preco do item",
       [](TVendaItem& i) {
         // With no gross price set, the item's own price becomes the gross price, so there is
         // neither a discount nor a surcharge to derive.
         i.vei_vl_preco_item = 4;
         i.vei_vl_quantidade = 2;
       },
       {{"vei_vl_preco_bruto", 4},
        {"vei_vl_item_bruto", 8},
        {"vei_vl_desconto_item", 0},
        {"vei_vl_acrescimo_item", 0}}},
      {"preco acima do bruto e acrescimo do item",
       [](TVendaItem& i) {
         // (5.2 - 5.0) x 2 = 0.4, counted as a surcharge on both the item and the gross values.
         i.vei_vl_preco_item = 5.2;
         i.vei_vl_preco_bruto = 5.0;
         i.vei_vl_quantidade = 2;
       },
       {{"vei_vl_acrescimo_item", 0.4}, {"vei_vl_desconto_item", 0}, {"vei_vl_acrescimo_bruto", 0.4}}},
      // ABNT at an R2 site: half up would give 2.35.
      {"ABNT no preco final",
       [](TVendaItem& i) {
         // With a quantity of 1, the subtotal takes the same rounded 2.34 as the unit price.
         i.vei_vl_preco_item = 2.345;
         i.vei_vl_quantidade = 1;
       },
       {{"vei_vl_preco_final", 2.34}, {"vei_vl_preco_venda_calculado", 2.34}, {"vei_vl_subtotal_preco_item", 2.34}}},
      // ABNT at an R3 site: the share -1/16 = -0.0625 is -0.062; half up (-0.063) would make the
      // final price 9.94.
      {"ABNT na parte por unidade",
       [](TVendaItem& i) {
         // Worked: 10.008 x 16 = 160.128, giving 160.13, and 160.13 - 1.00 = 159.13. The unit is
         // 10.008 - 0.062 = 9.946, shown as 9.95, and 9.95 x 16 = 159.20, so the adjustment is
         // 159.13 - 159.20 = -0.07.
         i.vei_vl_preco_item = 10.008;
         i.vei_vl_quantidade = 16;
         i.DescontoDigitado = 1.00;
       },
       {{"vei_vl_preco_final", 9.95},
        {"vei_vl_subtotal_preco_item", 160.13},
        {"vei_vl_subtotal_preco_final", 159.13},
        {"vei_vl_ajuste", -0.07}}},
      {"ajuste manual nos totais",
       [](TVendaItem& i) {
         // The manual 0.05 moves every total to 10.05 while the unit price stays 10.
         i.vei_vl_preco_item = 10;
         i.vei_vl_quantidade = 1;
         i.DescontoAcrescimoAjuste = 0.05;
       },
       {{"vei_vl_item", 10.05},
        {"vei_vl_subtotal_preco_item", 10.05},
        {"vei_vl_subtotal_preco_final", 10.05},
        {"vei_vl_subtotal_preco_venda_calculado", 10.05},
        {"vlr_PrecoFinal", 10.05},
        {"vei_vl_ajuste", 0.05},
        {"vei_vl_subtotal_fiscal", 10.05},
        {"vei_vl_preco_unitario", 10}}},
      {"destacar: preco bruto no documento e a diferenca como desconto",
       [](TVendaItem& i) {
         // Worked: the document carries 6.199, with a subtotal of 61.99, and 61.99 - 59.99 = 2.00
         // becomes the fiscal discount.
         i.vei_vl_preco_item = 5.999;
         i.vei_vl_preco_bruto = 6.199;
         i.vei_vl_quantidade = 10;
         i.DestacarDescontoAcrescimo = true;
       },
       {{"vei_vl_fiscal", 6.199},
        {"vei_vl_subtotal_fiscal", 61.99},
        {"vei_vl_desconto_fiscal", 2.00},
        {"vei_vl_acrescimo_fiscal", 0}}},
      {"destacar: preco especial com preco base fiscal",
       [](TVendaItem& i) {
         // With the special price flagged, the fiscal base price 5.75 is used instead of the gross
         // 6.0. 5.75 x 2 = 11.5, and 11.5 - 11.0 = 0.5 is the fiscal discount.
         i.vei_vl_preco_item = 5.5;
         i.vei_vl_preco_bruto = 6.0;
         i.vei_vl_quantidade = 2;
         i.vei_fl_preco_especial("S");
         i.vei_vl_preco_base_fiscal = 5.75;
         i.DestacarDescontoAcrescimo = true;
       },
       {{"vei_vl_fiscal", 5.75}, {"vei_vl_subtotal_fiscal", 11.5}, {"vei_vl_desconto_fiscal", 0.5}}},
      {"destacar: preco acima do bruto vira acrescimo",
       [](TVendaItem& i) {
         // The gross 6.0 goes on the document, and the 0.5 above it becomes a fiscal surcharge
         // rather than a negative discount.
         i.vei_vl_preco_item = 6.5;
         i.vei_vl_preco_bruto = 6.0;
         i.vei_vl_quantidade = 1;
         i.DestacarDescontoAcrescimo = true;
       },
       {{"vei_vl_fiscal", 6.0}, {"vei_vl_acrescimo_fiscal", 0.5}, {"vei_vl_desconto_fiscal", 0}}},
      // 10.90 x 5 / 100 = 0.545: ABNT keeps the even 4, half up would give 0.55.
      {"ISS do item",
       [](TVendaItem& i) {
         i.vei_vl_preco_item = 10.90;
         i.vei_vl_quantidade = 1;
         i.vei_vl_pr_iss = 5;
       },
       {{"vei_vl_iss", 0.54}}},
      {"desconto de fidelidade e desconto maximo",
       [](TVendaItem& i) {
         // The direct 0.3 and the shared 0.2 add up to a loyalty discount of 0.5. The maximum is
         // 10% of the 18.00 subtotal (5.999 x 3), which is 1.80.
         i.vei_vl_preco_item = 5.999;
         i.vei_vl_quantidade = 3;
         i.vlr_FidelidadeDescontoDireto = 0.3;
         i.vlr_FidelidadeDescontoRateio = 0.2;
         i.PercentualDescontoMaximo = 10;
       },
       {{"vei_vl_desc_fidelidade", 0.5},
        {"vei_vl_desconto_bruto", 0.5},
        {"ValorDescontoMaximo", 1.80},
        {"TotalDescontoValidar", -0.2},
        {"vei_vl_integracao_preco_item", 0}}},
  };
  // A fresh item for each case keeps one case's derived fields from feeding the next.
  for (const auto& c : casos) {
    TVendaItem item;
    c.preparar(item);
    item.CalcularPreco();
    ConferirCampos(item, c.esperado, c.nome);
  }
}

// Setting the price also sets the special flag and its bool, and recomputes the total: 3.5 x 2 =
// 7.0.
TEST(VendaItemPreco, CalcularPrecoItemEAjuste) {
  TVendaItem item;
  item.vei_vl_quantidade = 2;
  item.CalcularPrecoItem(3.5, "S");
  EXPECT_EQ(item.vei_vl_preco_item, 3.5);
  EXPECT_EQ(item.vei_fl_preco_especial(), "S");
  EXPECT_TRUE(item.vei_bl_preco_especial);
  EXPECT_EQ(item.vei_vl_item, 7.0);
  // A price of 0 and an empty flag keep what the item has.
  item.CalcularPrecoItem(0, "");
  EXPECT_EQ(item.vei_vl_preco_item, 3.5);
  EXPECT_EQ(item.vei_fl_preco_especial(), "S");

  // A zero adjustment changes nothing. A negative one lowers the item total and the three
  // subtotals together, here 7.0 - 0.1 = 6.9.
  item.ProcessarAjuste(0);
  EXPECT_EQ(item.vei_vl_item, 7.0);
  item.ProcessarAjuste(-0.1);
  ConferirCampos(item,
                 {{"vei_vl_item", 6.9},
                  {"vlr_PrecoFinal", 6.9},
                  {"vei_vl_subtotal_preco_item", 6.9},
                  {"vei_vl_subtotal_preco_final", 6.9},
                  {"vei_vl_subtotal_preco_venda_calculado", 6.9}},
                 "ajuste");
  // The test expects the loyalty price call to answer the price it is given and to leave the
  // item's total as it was.
  EXPECT_EQ(item.CalcularPrecoItemFidelidade(1, "x", 4.25, 1, true, true, true, 0, 0, "c", 0, 0), 4.25);
  EXPECT_EQ(item.vei_vl_item, 6.9);
}

// ---- Taxes ----

TProduto ProdutoBase() {
  // A normal-regime product: CST 000 with ICMS at 18%, and PIS 1.65% and COFINS 7.6% under CST 01.
  // Each tax case changes only what it needs from here.
  TProduto p;
  p.pro_cd_produto = 7;
  p.pro_ds_referencia("00007");
  p.pti_ds_cst_saida = "000";
  p.pti_vl_pr_icms_saida = 18;
  p.ptp_ds_cst_pis_saida = "01";
  p.ptp_vl_pr_pis_saida = 1.65;
  p.ptp_ds_cst_cofins_saida = "01";
  p.ptp_vl_pr_cofins_saida = 7.6;
  return p;
}

// One unit at 100 with a fiscal subtotal of 100, so each percentage reads directly as the tax
// value.
TVendaItem ItemBase() {
  TVendaItem i;
  i.vei_cd_itemped = 1;
  i.ven_ds_referencia = "V1";
  i.pro_ds_referencia = "00007";
  i.vei_vl_quantidade = 1;
  i.vei_vl_item = 100;
  i.vei_vl_subtotal_fiscal = 100;
  return i;
}

// The company is in SP with CRT 3. A customer in SP is therefore in-state, and RJ is interstate.
TDadosImpostoItem DadosBase() {
  TDadosImpostoItem d;
  d.ufEmpresa = "SP";
  d.crt = 3;
  return d;
}

// fator is the expected vei_vl_pr_reducaoicms. linhaErro is a substring the log must contain, and
// an empty string means the log must have no ERRO-> line at all.
struct CasoBaseIcms {
  const char* nome;
  const char* cst;
  double reducao;
  double aliquota;
  double valorItem;
  const char* ufCliente;
  const char* ufEmpresa;
  double fator;
  double base;
  double icms;
  const char* linhaErro;  // empty: no error line
};

class VendaItemBaseIcms : public ComLog {};

// Worked: a fixed 40% reduction gives a factor of 0.6, a base of 60 and ICMS of 10.8. A derived
// 12/18 gives 0.6667, a base of 66.67 and ICMS of 12.00. A reduction over 100%, no customer UF, or
// a zero rate each zero the ICMS and log an error naming item 3.
TEST_F(VendaItemBaseIcms, BasePorCauda) {
  const std::vector<CasoBaseIcms> casos = {
      {"00", "000", 0, 18, 100, "SP", "SP", 0, 100, 18, ""},
      {"10", "010", 0, 18, 100, "SP", "SP", 0, 100, 18, ""},
      {"20 fixa 40", "020", 40, 18, 100, "SP", "SP", 0.6, 60, 10.8, ""},
      {"20 fixa 100", "020", 100, 18, 100, "SP", "SP", 0, 0, 0, ""},
      {"20 fixa 41,6667 exata", "020", 41.6667, 18, 1000, "SP", "SP", 1 - 41.6667 / 100, 583.33, 105.0, ""},
      {"20 fixa 150", "020", 150, 18, 100, "SP", "SP", 0, 0, 0, "acima de 100% no item 3"},
      {"20 derivada 12/18", "020", 0, 18, 100, "SP", "SP", 0.6667, 66.67, 12.00, ""},
      {"20 derivada 12/12", "020", 0, 12, 100, "SP", "SP", 1, 100, 12,
       "fator de reducao derivado 1 (aliquota interestadual 12 / aliquota 12) no item 3"},
      // 12/7 would raise the base to 171.43 and the ICMS to 12.00: no reduction instead.
      {"20 derivada 12/7", "020", 0, 7, 100, "SP", "SP", 1, 100, 7,
       "fator de reducao derivado 1,7143 (aliquota interestadual 12 / aliquota 7) no item 3"},
      {"20 sem UF", "020", 0, 18, 100, "", "", 0, 0, 0, "CST 020 e UF do cliente para c"},
      {"20 aliquota 0", "020", 0, 0, 100, "SP", "SP", 0, 0, 0, "CST 020 sem al"},
      {"40 com UF", "040", 0, 18, 100, "SP", "SP", 0.12, 0, 0, ""},
      {"41", "041", 0, 18, 100, "SP", "SP", 0, 0, 0, ""},
      {"60", "060", 0, 18, 100, "SP", "SP", 0, 0, 0, ""},
      {"70 sem fator", "070", 0, 18, 100, "SP", "SP", 0, 0, 0, ""},
  };
  for (const auto& c : casos) {
    // Resetting the log state and removing the file makes Log() see only the lines this case
    // wrote.
    RedefinirEstadoLog();
    std::filesystem::remove(CaminhoArquivoLog());
    TProduto produto = ProdutoBase();
    produto.pti_ds_cst_saida = c.cst;
    produto.pti_vl_pr_red_bc_icms = c.reducao;
    produto.pti_vl_pr_icms_saida = c.aliquota;
    TVendaItem item = ItemBase();
    item.vei_cd_sequencia = 3;
    item.vei_vl_item = c.valorItem;
    TDadosImpostoItem dados = DadosBase();
    dados.ufEmpresa = c.ufEmpresa;
    item.CalcularImpostoComDados(c.ufCliente, false, produto, dados);
    // The factor is compared within a tolerance because 1 - 41.6667 / 100 is computed in floating
    // point. The base and the ICMS must match exactly.
    EXPECT_NEAR(item.vei_vl_pr_reducaoicms, c.fator, 1e-15) << c.nome;
    EXPECT_EQ(item.vei_vl_base_calc_icms, c.base) << c.nome;
    EXPECT_EQ(item.vei_vl_icms, c.icms) << c.nome;
    const std::string log = Log();
    if (*c.linhaErro) {
      EXPECT_NE(log.find(std::string("ERRO->")), std::string::npos) << c.nome;
      EXPECT_NE(log.find(c.linhaErro), std::string::npos) << c.nome << "\n" << log;
    } else {
      EXPECT_EQ(log.find("ERRO->"), std::string::npos) << c.nome << "\n" << log;
    }
  }
}

// Calulo_BaseIcmsST answers the item value only for CSTs 010, 030 and 070. Any other CST,
// including the empty one, answers 0.
TEST(VendaItemBaseIcmsST, SomenteCaudasComSubstituicao) {
  const std::vector<std::pair<const char*, double>> casos = {
      {"010", 50}, {"030", 50}, {"070", 50}, {"060", 0}, {"000", 0}, {"", 0}};
  for (const auto& [cst, esperado] : casos) {
    TVendaItem item;
    item.vei_ds_cst = cst;
    item.vei_vl_item = 50;
    EXPECT_EQ(item.Calulo_BaseIcmsST(), esperado) << cst;
  }
}

struct CasoImposto {
  const char* nome;
  std::function<void(TVendaItem&, TProduto&, TDadosImpostoItem&)> preparar;
  const char* ufCliente;
  bool emissaoNfe;
  Campos esperado;
};

// Builds a classification with code 4 and tributary class 000001. ValoresCarregadosECfopDoPerfil
// expects these two values copied onto the item.
TCbsIbsClassificacaoTributaria Classificacao(double aliquotaCbs, double efetivaCbs, double aliquotaIbs,
                                             double efetivaIbs) {
  TCbsIbsClassificacaoTributaria c;
  c.cct_cd_cbs_ibs_classi_tributaria = 4;
  c.cct_cd_cbs_ibs = 2;
  c.cct_vl_aliquota_cbs = aliquotaCbs;
  c.cct_vl_aliquota_efetiva_cbs = efetivaCbs;
  c.cct_vl_aliquota_ibs = aliquotaIbs;
  c.cct_vl_aliquota_efetiva_ibs = efetivaIbs;
  c.cic_ds_cst = "000";
  c.clt_ds_cod_class_tributaria = "000001";
  return c;
}

// Each case starts from the three base records and changes only what it is about, so a field left
// unmentioned keeps the normal-regime result.
TEST(VendaItemImposto, CalculoSemBanco) {
  const std::vector<CasoImposto> casos = {
      {"regime normal", [](TVendaItem&, TProduto&, TDadosImpostoItem&) {}, "SP", false,
       {{"vei_vl_base_calc_icms", 100},
        {"vei_vl_icms", 18},
        {"vei_vl_pr_icms", 18},
        {"vei_vl_base_calc_pis", 100},
        {"vei_vl_pis", 1.65},
        {"vei_vl_pr_pis", 1.65},
        {"vei_vl_base_calc_cofins", 100},
        {"vei_vl_cofins", 7.6},
        {"vei_vl_bc_icms_efet", 100},
        {"vei_vl_icms_efet", 0}}},
      {"Simples CRT 0 CSOSN 102",
       [](TVendaItem&, TProduto& p, TDadosImpostoItem& d) {
         // Under the Simples with CSOSN 102, the ICMS rate, base and value are all zero, while PIS
         // is still charged.
         d.simplesNacional = true;
         d.crt = 0;
         p.pti_ds_csosn = "102";
       },
       "SP", false, {{"vei_vl_pr_icms", 0}, {"vei_vl_base_calc_icms", 0}, {"vei_vl_icms", 0}, {"vei_vl_pis", 1.65}}},
      {"Simples CRT 0 CSOSN 900",
       [](TVendaItem&, TProduto& p, TDadosImpostoItem& d) {
         d.simplesNacional = true;
         d.crt = 0;
         p.pti_ds_csosn = " 900 ";
       },
       "SP", false, {{"vei_vl_pr_icms", 18}, {"vei_vl_base_calc_icms", 100}, {"vei_vl_icms", 18}}},
      {"FCP no estado", [](TVendaItem&, TProduto& p, TDadosImpostoItem&) { p.pti_vl_pr_fcp = 2; }, "SP", false,
       {{"vei_vl_base_calc_fcp", 100}, {"vei_vl_pr_fcp", 2}, {"vei_vl_fcp", 2}}},
      {"FCP fora do estado", [](TVendaItem&, TProduto& p, TDadosImpostoItem&) { p.pti_vl_pr_fcp = 2; }, "RJ", false,
       {{"vei_vl_base_calc_fcp", 0}, {"vei_vl_pr_fcp", 0}, {"vei_vl_fcp", 0}, {"vei_vl_icms", 18}}},
      {"NF-e para outro estado com a aliquota interestadual", [](TVendaItem&, TProduto&, TDadosImpostoItem&) {}, "RJ",
       true, {{"vei_vl_pr_icms", 12}, {"vei_vl_icms", 12}}},
      {"ICMS monofasico retido",
       [](TVendaItem& i, TProduto& p, TDadosImpostoItem&) {
         // Monophasic retained ICMS is per quantity: 1.12 x 30.5 = 34.16, and no ICMS base is
         // built.
         p.pti_ds_cst_saida = "061";
         p.pro_pr_mono_icms_ret = 1.12;
         i.vei_vl_quantidade = 30.5;
       },
       "SP", false, {{"vei_pr_mono_icms_ret", 1.12}, {"vei_vl_mono_icms_ret", 34.16}, {"vei_vl_base_calc_icms", 0}}},
      {"efetiva pela linha do produto, CST 060",
       [](TVendaItem&, TProduto& p, TDadosImpostoItem& d) {
         // The product's row takes precedence over the profile's rate of 7. 100 less the 20%
         // reduction gives 80, and 18% of 80 is 14.4. CST 060 itself yields no ICMS.
         p.pti_ds_cst_saida = "060";
         d.leuAliquotaEfetiva = true;
         d.aliqEfetivaProduto.pae_cd_produto_aliq_efetiva = 1;
         d.aliqEfetivaProduto.pae_vl_pr_reducao_efetiva = 20;
         d.aliqEfetivaProduto.pae_vl_pr_aliquota_efetiva = 18;
         d.aliqEfetivaPerfil.tia_cd_produto_tribut_icms = 5;
         d.aliqEfetivaPerfil.tia_vl_pr_aliquota_efetiva = 7;
       },
       "SP", false,
       {{"vei_vl_base_calc_icms", 0},
        {"vei_vl_icms", 0},
        {"vei_vl_pr_red_bc_icms_efet", 20},
        {"vei_vl_pr_icms_efet", 18},
        {"vei_vl_bc_icms_efet", 80},
        {"vei_vl_icms_efet", 14.4}}},
      {"efetiva pelo perfil, CST 070",
       [](TVendaItem&, TProduto& p, TDadosImpostoItem& d) {
         // With no product row, the profile applies: 100 less the 10% reduction gives 90, and 12%
         // of 90 is 10.8.
         p.pti_ds_cst_saida = "070";
         d.leuAliquotaEfetiva = true;
         d.aliqEfetivaPerfil.tia_cd_produto_tribut_icms = 5;
         d.aliqEfetivaPerfil.tia_vl_pr_reducao_efetiva = 10;
         d.aliqEfetivaPerfil.tia_vl_pr_aliquota_efetiva = 12;
       },
       "SP", false,
       {{"vei_vl_pr_red_bc_icms_efet", 10},
        {"vei_vl_pr_icms_efet", 12},
        {"vei_vl_bc_icms_efet", 90},
        {"vei_vl_icms_efet", 10.8}}},
      // Unrounded, held to four decimals: 33.3333 x 7 / 100 = 2.333331.
      {"efetiva sem arredondar a duas casas",
       [](TVendaItem& i, TProduto& p, TDadosImpostoItem& d) {
         p.pti_ds_cst_saida = "060";
         i.vei_vl_item = 33.3333;
         d.leuAliquotaEfetiva = true;
         d.aliqEfetivaPerfil.tia_vl_pr_aliquota_efetiva = 7;
       },
       "SP", false, {{"vei_vl_bc_icms_efet", 33.3333}, {"vei_vl_icms_efet", 2.3333}}},
      {"efetiva sem linha, CSOSN 500",
       [](TVendaItem& i, TProduto& p, TDadosImpostoItem& d) {
         // Leaving the effective ICMS base at 100 (rows below) and clearing a rate left from an
         // earlier run, with no row to replace it, keeps the item from carrying that stale 9.
         d.simplesNacional = true;
         d.crt = 0;
         p.pti_ds_csosn = "500";
         i.vei_vl_pr_icms_efet = 9;  // a rate left from an earlier calculation goes
         d.leuAliquotaEfetiva = true;
       },
       "SP", false, {{"vei_vl_pr_red_bc_icms_efet", 0}, {"vei_vl_pr_icms_efet", 0}, {"vei_vl_bc_icms_efet", 100}}},
      {"PIS e COFINS CST 05", [](TVendaItem&, TProduto& p, TDadosImpostoItem&) {
         // CST 05 keeps the PIS and COFINS rates but zeroes their bases and values. CST 06 below
         // also zeroes the rate, and COFINS stays at 7.6.
         p.ptp_ds_cst_pis_saida = "05";
         p.ptp_ds_cst_cofins_saida = "05";
       },
       "SP", false,
       {{"vei_vl_base_calc_pis", 0},
        {"vei_vl_pr_pis", 1.65},
        {"vei_vl_pis", 0},
        {"vei_vl_base_calc_cofins", 0},
        {"vei_vl_pr_cofins", 7.6},
        {"vei_vl_cofins", 0}}},
      {"PIS CST 06", [](TVendaItem&, TProduto& p, TDadosImpostoItem&) { p.ptp_ds_cst_pis_saida = "06"; }, "SP",
       false, {{"vei_vl_base_calc_pis", 0}, {"vei_vl_pr_pis", 0}, {"vei_vl_pis", 0}, {"vei_vl_cofins", 7.6}}},
      {"PIS CST 01 sobre subtotal menos desconto fiscal",
       [](TVendaItem& i, TProduto&, TDadosImpostoItem&) {
         // The PIS base is the fiscal subtotal less the fiscal discount: 110 - 10 = 100.
         i.vei_vl_subtotal_fiscal = 110;
         i.vei_vl_desconto_fiscal = 10;
       },
       "SP", false, {{"vei_vl_base_calc_pis", 100}, {"vei_vl_pis", 1.65}}},
      {"PIS CST 01 com parte da base de 40%",
       [](TVendaItem& i, TProduto& p, TDadosImpostoItem&) {
         // A 40% base share applies to PIS only: the base is 40 and 1.65% of 40 is 0.66. The
         // COFINS base stays at 100.
         i.vei_vl_subtotal_fiscal = 110;
         i.vei_vl_desconto_fiscal = 10;
         p.ptp_vl_pr_bc_pis_saida = 40;
       },
       "SP", false, {{"vei_vl_base_calc_pis", 40}, {"vei_vl_pis", 0.66}, {"vei_vl_base_calc_cofins", 100}}},
      {"ICMS deduzido das bases de PIS e COFINS",
       [](TVendaItem&, TProduto&, TDadosImpostoItem& d) { d.descontaIcmsBasePisCofins = true; }, "SP", false,
       {{"vei_vl_base_calc_pis", 82}, {"vei_vl_pis", 1.35}, {"vei_vl_base_calc_cofins", 82}, {"vei_vl_cofins", 6.23}}},
      {"perfil do CFOP sobrepoe o do produto",
       [](TVendaItem&, TProduto& p, TDadosImpostoItem& d) {
         // The CFOP's profile replaces the product's rules. CST 020 at 12% with a 50% reduction
         // gives a base of 50 and ICMS of 6. Its PIS CST 06 gives no PIS, COFINS at 3% gives 3,
         // and the product's FCP is not charged.
         p.pti_vl_pr_fcp = 2;
         d.tributoCfop.tcf_cd_tributo_cfop = 9;
         d.tributoCfop.pti_ds_cst_saida = "020";
         d.tributoCfop.pti_vl_pr_icms_saida = 12;
         d.tributoCfop.pti_vl_pr_red_bc_icms = 50;
         d.tributoCfop.pti_cd_produto_tribut_icms = 31;
         d.tributoCfop.ptp_ds_cst_pis_saida = "06";
         d.tributoCfop.ptp_ds_cst_cofins_saida = "01";
         d.tributoCfop.ptp_vl_pr_cofins_saida = 3;
       },
       "SP", false,
       {{"vei_vl_pr_icms", 12},
        {"vei_vl_base_calc_icms", 50},
        {"vei_vl_icms", 6},
        {"vei_vl_fcp", 0},
        {"vei_vl_pis", 0},
        {"vei_vl_cofins", 3}}},
      {"servico: sem ICMS, o ISS reduz a base de CBS e IBS",
       [](TVendaItem&, TProduto& p, TDadosImpostoItem& d) {
         // Worked: with no ICMS, the CBS and IBS base is 100 - 5 (ISS) - 1.65 - 7.6 = 85.75. CBS
         // at 0.9% is 0.772, shown as 0.77, and IBS at 0.1% is 0.086, shown as 0.09.
         p.pro_fl_tipo("SERVICO");
         p.pti_vl_pr_fcp = 2;
         d.tipoProdutoRelido = "SERVICO";
         d.issPercentualRelido = 5;
         d.classificacao = Classificacao(0.9, 0.9, 0.1, 0.1);
       },
       "SP", false,
       {{"vei_vl_base_calc_icms", 0},
        {"vei_vl_icms", 0},
        {"vei_vl_fcp", 0},
        {"vei_vl_bc_icms_efet", 0},
        {"vei_vl_pis", 1.65},
        {"vei_vl_cofins", 7.6},
        {"vei_vl_bc_cbs", 85.75},
        {"vei_vl_cbs", 0.77},
        {"vei_vl_bc_ibs", 85.75},
        {"vei_vl_ibs", 0.09}}},
      {"classificacao com IBS de aliquota 0",
       [](TVendaItem& i, TProduto& p, TDadosImpostoItem& d) {
         // An IBS rate of 0 leaves no IBS base. The CBS base is 100 - 18 - 1.65 - 7.6 = 72.75, and
         // 0.9% of it gives 0.65. The ad rem amount is 0.0133 x 30 = 0.399, shown as 0.40.
         d.classificacao = Classificacao(0.9, 0.9, 0, 0.1);
         d.classificacao.cct_vl_reducao_aliquota = 10;
         p.pun_vl_ad_rem_cbs = 0.0133;
         i.vei_vl_quantidade = 30;
       },
       "SP", false,
       {{"vei_vl_bc_ibs", 0},
        {"vei_vl_ibs", 0},
        {"vei_vl_aliquota_Ibs", 0},
        {"vei_vl_bc_cbs", 72.75},
        {"vei_vl_cbs", 0.65},
        {"vei_vl_aliquota_cbs", 0.9},
        {"vei_vl_aliquota_efetiva_cbs", 0.9},
        {"vei_vl_aliquota_efetiva_ibs", 0},
        {"vei_vl_pr_ad_rem_cbs", 0.0133},
        {"vei_vl_ad_rem_cbs", 0.40}}},
  };
  // Fresh copies of the item, product and data for each case keep one case's settings out of the
  // next.
  for (const auto& c : casos) {
    TVendaItem item = ItemBase();
    TProduto produto = ProdutoBase();
    TDadosImpostoItem dados = DadosBase();
    c.preparar(item, produto, dados);
    item.CalcularImpostoComDados(c.ufCliente, c.emissaoNfe, produto, dados);
    ConferirCampos(item, c.esperado, c.nome);
  }
}

// The call answers the values the item held before the calculation (ICMS 3, PIS CST 99, FCP 1) and
// the product's 18% rate before the CFOP's 17% replaces it. The item then carries the CFOP
// profile's code 44 and the classification's code and class.
TEST(VendaItemImposto, ValoresCarregadosECfopDoPerfil) {
  TVendaItem item = ItemBase();
  item.vei_vl_icms = 3;
  item.vei_ds_cst_pis = "99";
  item.vei_vl_fcp = 1;
  item.vei_cd_cbs_ibs_classi_trib = 0;
  TProduto produto = ProdutoBase();
  TDadosImpostoItem dados = DadosBase();
  dados.classificacao = Classificacao(0.9, 0.9, 0.1, 0.1);
  dados.tributoCfop.tcf_cd_tributo_cfop = 2;
  dados.tributoCfop.pti_cd_produto_tribut_icms = 44;
  dados.tributoCfop.pti_ds_cst_saida = "000";
  dados.tributoCfop.pti_vl_pr_icms_saida = 17;
  const TValoresCarregados c = item.CalcularImpostoComDados("SP", false, produto, dados);
  EXPECT_EQ(c.icms, 3);
  EXPECT_EQ(c.cstPis, "99");
  EXPECT_EQ(c.fcp, 1);
  EXPECT_EQ(c.aliquotaIcmsProduto, 18);  // the product's rate, before the CFOP's
  EXPECT_EQ(c.cdClassificacao, 0);
  EXPECT_TRUE(c.achouClassificacao);
  EXPECT_EQ(item.vei_cd_produto_tribut_icms, 44);
  EXPECT_EQ(item.vei_vl_pr_icms, 17);
  EXPECT_EQ(item.vei_cd_cbs_ibs_classi_trib, 4);
  EXPECT_EQ(item.vei_ds_ibs_classi_trib, "000001");
}

}  // namespace
}  // namespace vorzo
