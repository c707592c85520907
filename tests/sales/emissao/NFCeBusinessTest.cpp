// The NFC-e issuer of a sale over a small station: company, POS settings, products, a nozzle, a
// fueling, the sale with a fuel item and a shop item, the buyer, payments and the NFC-e row.
#include "sales/emissao/NFCeBusiness.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <map>
#include <random>

#include "framework/Texto.hpp"
#include "framework/ValorExato.hpp"
#include "sales/emissao/EstacaoNfce.hpp"
#include "support/ImpressoraTcpFalsa.hpp"

namespace vorzo::fiscal {
namespace {

using namespace teste_nfce;

// Every test below takes its database, issuer factory, log and sale reference (Banco, Sql,
// Emissor, Log, kVenda) from EstacaoNfceTeste; the subclass adds no members of its own and only
// gives these tests a suite name.
class NFCeBusinessTest : public EstacaoNfceTeste {};


// ---- The build rules, one case each on the document model -----------------------------------

TEST_F(NFCeBusinessTest, RegrasDeMontagem) {
  using Verificacao = std::function<void(const TDocumentoNfce&, NFCeBusinessTest&)>;
  // Each case sets exactly one of falha and verificar: the loop calls verificar only when falha is
  // null, and compares the exception text only when it is set.
  struct Caso {
    const char* nome;
    std::vector<std::string> preparo;  // statements run before the build
    const char* falha;                 // the build's failure, or nullptr
    Verificacao verificar;
    // How many times Gerar runs on the same issuer before the check; a value of 2 shows that a
    // second build on one issuer does not repeat what the first already added.
    int geracoes = 1;
  };
  // The entity mappings let each statement below name a property as the mapping knows it and get
  // the real table and column, so the cases do not depend on hard-coded column names.
  const TDescricaoEntidade& di = DescricaoDe<TVendaItem>();
  const TDescricaoEntidade& dp = DescricaoDe<TProduto>();
  const TDescricaoEntidade& de = DescricaoDe<TEmpresa>();
  const TDescricaoEntidade& dv = DescricaoDe<TVendaEndereco>();
  const TDescricaoEntidade& da = DescricaoDe<TAbastecimento>();
  const TDescricaoEntidade& dvv = DescricaoDe<TVenda>();
  // Returns the column that the mapping gives the named property.
  auto col = [](const TDescricaoEntidade& d, const char* nome) { return d.PorNome(nome)->campo; };
  // Statements built from the mappings' column names.
  auto setItem = [&](const char* prop, const std::string& valor, int seq) {
    // Touches only the sale item with the given sequence number. The value is pasted in as SQL
    // text, so string values carry their own quotes, as in "'010'", and numbers go in bare.
    return "UPDATE " + di.tabela + " SET " + col(di, prop) + " = " + valor + " WHERE " + col(di, "vei_cd_sequencia") +
           " = " + std::to_string(seq);
  };
  auto setProduto = [&](const char* prop, const std::string& valor, int codigo) {
    // Touches only the product with the given code. The cases use 10 for the fuel product and 20
    // for the shop product, matching det[0] and det[1].
    return "UPDATE " + dp.tabela + " SET " + col(dp, prop) + " = " + valor + " WHERE " + col(dp, "pro_cd_produto") +
           " = " + std::to_string(codigo);
  };
  auto setEmpresa = [&](const char* prop, const std::string& valor) {
    // This statement has no WHERE clause, so every row of the company table changes; the same
    // holds for the address, fueling and sale statements below.
    return "UPDATE " + de.tabela + " SET " + col(de, prop) + " = " + valor;
  };
  auto setEndereco = [&](const char* prop, const std::string& valor) {
    return "UPDATE " + dv.tabela + " SET " + col(dv, prop) + " = " + valor;
  };
  auto setAbastecimento = [&](const char* prop, const std::string& valor) {
    return "UPDATE " + da.tabela + " SET " + col(da, prop) + " = " + valor;
  };
  auto setVenda = [&](const char* prop, const std::string& valor) {
    return "UPDATE " + dvv.tabela + " SET " + col(dvv, prop) + " = " + valor;
  };
  auto cfg = [](const char* chave, const char* valor) {
    // Adds a setting for POS '001' in the NFCE group. Key and value are pasted inside quotes, so
    // neither may contain a quote.
    return std::string("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao) VALUES "
                       "('001', 'NFCE', '") +
           chave + "', '" + valor + "')";
  };
  auto semConfig = [](const char* chave) {
    // Deletes every row with that key, whatever its POS or group, so the build sees the setting as
    // absent.
    return std::string("DELETE FROM configpista WHERE chave_configuracao = '") + chave + "'";
  };

  // The cases run in the listed order, but each one opens its own TTransacao and builds a fresh
  // issuer, so none of them relies on what an earlier case changed.
  const std::vector<Caso> casos = {
      {"buyer with a CPF", {}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // The fixture's buyer has a CPF and no CEP of its own, so the address takes the company's
         // CEP and UF, and indIEDest is 9.
         ASSERT_TRUE(d.dest);
         EXPECT_EQ(d.dest->CPF, "12345678909");
         EXPECT_EQ(d.dest->CNPJ, "");
         EXPECT_EQ(d.dest->indIEDest, 9);
         EXPECT_EQ(d.dest->xNome, "FULANO DE TAL");
         ASSERT_TRUE(d.dest->enderDest);
         EXPECT_EQ(d.dest->enderDest->CEP, 1001000) << "the company's CEP for a buyer without one";
         EXPECT_EQ(d.dest->enderDest->UF, "SP");
       }},
      {"no valid document, no buyer", {setEndereco("pee_ds_cnpj_cpf", "'123.456.789-00'")}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) { EXPECT_FALSE(d.dest); }},
      {"a company buyer in SC", {setEndereco("pee_ds_cnpj_cpf", "'11.222.333/0001-81'"), setEmpresa("unn_ds_uf", "'SC'")},
       "Não é possivel emitir Nfce para PJ em SC.", nullptr},
      {"a company buyer in SP", {setEndereco("pee_ds_cnpj_cpf", "'11.222.333/0001-81'"), setEndereco("pee_ds_cep", "'04001-000'")},
       nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // The CNPJ loses its punctuation and the CEP '04001-000' becomes the number 4001000: the
         // hyphen is dropped and the leading zero is lost.
         ASSERT_TRUE(d.dest);
         EXPECT_EQ(d.dest->CNPJ, "11222333000181");
         EXPECT_EQ(d.dest->enderDest->CEP, 4001000);
       }},
      {"totalizer, tank, pump, nozzle, origins; item text with density", {}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // det[0] is the fuel item from the fueling and det[1] is the shop item. Only the fuel
         // item gets the comb group with its totalizers, tank, pump, nozzle and the two origin
         // shares.
         ASSERT_EQ(d.det.size(), 2u);
         const TProdNfce& p = d.det[0].prod;
         ASSERT_TRUE(p.comb);
         EXPECT_EQ(p.CFOP, "5656");
         EXPECT_EQ(p.comb->cProdANP, 320102001);
         EXPECT_EQ(p.comb->descANP, "GASOLINA C COMUM");
         EXPECT_EQ(p.comb->UFCons, "SP");
         EXPECT_EQ(p.comb->qTemp, V("25"));
         ASSERT_TRUE(p.comb->encerrante);
         EXPECT_EQ(p.comb->encerrante->vEncFin, V("1000"));
         EXPECT_EQ(p.comb->encerrante->vEncIni, V("975"));
         EXPECT_EQ(p.comb->encerrante->nBico, 1);
         EXPECT_EQ(p.comb->encerrante->nBomba, 2);
         EXPECT_EQ(p.comb->encerrante->nTanque, 3);
         ASSERT_EQ(p.comb->origComb.size(), 2u);
         EXPECT_EQ(p.comb->origComb[0].cUFOrig, 35);
         EXPECT_EQ(p.comb->origComb[0].pOrig, V("60"));
         EXPECT_EQ(p.comb->origComb[1].indImport, 1);
         EXPECT_EQ(p.comb->origComb[1].cUFOrig, 33);
         // The item text lists tank, pump, nozzle, then the start and end totalizers, then the
         // product's density with a decimal comma. The next cases turn off the whole text and the
         // density suffix.
         EXPECT_EQ(d.det[0].infAdProd, "TQ: 3 BB: 2 BC: 1 EI: 975 EF: 1000 Densidade: 0,745 Kg/L");
         EXPECT_FALSE(d.det[1].prod.comb) << "a shop item has no fuel group";
       }},
      {"a fueling above its end totalizer", {setAbastecimento("abt_vl_encerrante_final", "20")}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // An end totalizer of 20 cannot cover the 25 litres fueled (975 to 1000 in the fixture),
         // so the start is written as zero rather than a value outside 0..20.
         EXPECT_EQ(d.det[0].prod.comb->encerrante->vEncIni, Currency());
         EXPECT_EQ(d.det[0].prod.comb->encerrante->vEncFin, V("20"));
       }},
      {"item text off, density off", {semConfig("NFCE_DESTACA_INFO_ABASTECIMENTO"), semConfig("NFCE_DESTACA_DENSIDADE_CUPOM")},
       nullptr, [](const TDocumentoNfce& d, NFCeBusinessTest&) { EXPECT_EQ(d.det[0].infAdProd, ""); }},
      {"density 1 is not shown", {setProduto("pun_vl_densidade", "1", 10)}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // A density of exactly 1 drops only the density suffix; the totalizer part stays.
         EXPECT_EQ(d.det[0].infAdProd, "TQ: 3 BB: 2 BC: 1 EI: 975 EF: 1000");
       }},
      {"SC puts the fueling's time in front", {setEmpresa("unn_ds_uf", "'SC'"), setEndereco("pee_ds_uf", "'SC'")}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // When the company is in SC, the fueling's date and time come first in #DATA#...#HORA#...
         // form, and cUF follows the company's state.
         EXPECT_EQ(d.det[0].infAdProd,
                   "#DATA#2024-05-10#HORA#14:25:00#TQ: 3 BB: 2 BC: 1 EI: 975 EF: 1000 Densidade: 0,745 Kg/L");
         EXPECT_EQ(d.ide.cUF, 42);
       }},
      {"CFOP 5656 without ANP", {setProduto("pro_ds_anp", "''", 10)}, "Codigo anp não preenchido para produto com CFOP 5656",
       nullptr},
      {"an item of value 0", {setItem("vei_vl_subtotal_fiscal", "0", 2)}, "vProd zerado", nullptr},
      {"an item of unit price 0", {setItem("vei_vl_fiscal", "0", 2)}, "vUnTrib zerado", nullptr},
      {"two items of 50.00 with a discount of 5.00",
       {setItem("vei_vl_subtotal_fiscal", "50", 1), setItem("vei_vl_fiscal", "2", 1), setItem("vei_vl_subtotal_fiscal", "50", 2),
        setItem("vei_vl_fiscal", "50", 2), setItem("vei_vl_quantidade", "1", 2), setItem("vei_vl_desconto_fiscal", "5", 2)},
       nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // vProd 100 is 50 + 50 and vDesc is the shop item's 5, so vNF is 100 - 5 = 95.
         EXPECT_EQ(d.total.ICMSTot.vProd, V("100"));
         EXPECT_EQ(d.total.ICMSTot.vDesc, V("5"));
         EXPECT_EQ(d.total.ICMSTot.vNF, V("95"));
       }},
      {"ST with FCP-ST adds both to the total",
       {setItem("vei_ds_cst", "'010'", 2), setItem("vei_vl_pr_fcp", "2", 2)}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // The shop item is worth 7.00 less 0.50 of discount, which gives 6.50. FCP-ST at 2% of
         // that is 0.13, and the baseline vNF of 160.75 plus 0.13 gives 160.88.
         const TIcms& icms = *d.det[1].imposto.ICMS;
         EXPECT_EQ(icms.CST, "10");
         EXPECT_EQ(icms.vBCST, V("6.5")) << "the item's value";
         EXPECT_EQ(icms.vFCPST, V("0.13"));
         EXPECT_EQ(icms.vFCP, V("0.13")) << "from the ICMS base";
         EXPECT_EQ(d.total.ICMSTot.vFCPST, V("0.13"));
         EXPECT_EQ(d.total.ICMSTot.vNF, V("160.88"));
       }},
      {"observations built twice are not repeated",
       {cfg("NFCE_DESTACA_INFO_FCP", "SIM"), setItem("vei_vl_pr_fcp", "2", 2), setVenda("ven_vl_couvert", "10"),
        setVenda("ven_vl_acrescimo", "10")},
       nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest& t) {
         // The build runs twice on one issuer (geracoes 2). The couvert line, the FCP line and the
         // sale's own text appear once each, separated by ';'.
         const std::string esperado =
             "Cobrado R$ 10,00 referente a Couvert Artístico ;Total de FCP: R$0,13;Volte sempre  \r\nObrigado";
         EXPECT_EQ(d.infCpl, esperado);
         const TDescricaoEntidade& dv = DescricaoDe<TVenda>();
         // The same text is also written back into the sale's complementary-information column, so
         // a stored copy must not grow on a rebuild either.
         EXPECT_EQ(t.Campo("SELECT " + dv.PorNome("ven_tx_inf_complementar")->campo + " FROM " + dv.tabela), esperado);
       },
       2},
      {"relieved ICMS of CST 40 from the product's rate",
       {setItem("vei_ds_cst", "'040'", 2), setItem("vei_cd_motivo_desoneracao", "9", 2)}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest& t) {
         // Under CST 40 with a relief reason, the product's 12% rate gives the relieved amount. It
         // shows in the item and in the totals but leaves vNF at the baseline 160.75.
         const TIcms& icms = *d.det[1].imposto.ICMS;
         EXPECT_EQ(icms.motDesICMS, 9);
         EXPECT_EQ(icms.vICMSDeson, V("0.95"));  // 7.00 x 0.12 / 0.88
         EXPECT_EQ(d.total.ICMSTot.vICMSDeson, V("0.95"));
         EXPECT_EQ(d.total.ICMSTot.vNF, V("160.75")) << "not deducted";
         const TDescricaoEntidade& di = DescricaoDe<TVendaItem>();
         // The relieved amount is also stored on item 2's row and read back as the text "0.95".
         EXPECT_EQ(t.Campo("SELECT " + di.PorNome("vei_vl_icms_desonerado")->campo + " FROM " + di.tabela + " WHERE " +
                           di.PorNome("vei_cd_sequencia")->campo + " = 2"),
                   "0.95");
       }},
      {"Simples Nacional, CRT text 0", {setEmpresa("unn_fl_imposto", "'S'"), setEmpresa("pfi_cd_crt", "0"),
                                        setItem("vei_ds_csosn", "'500'", 1), setItem("vei_ds_csosn", "'102'", 2),
                                        // computed taxes, which the build keeps
                                        setItem("vei_vl_pr_pis", "0.65", 1)},
       nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // Under the Simples Nacional the stored CRT text is shifted by one (0 gives 1, 1 gives 2,
         // 2 gives 3), while under the normal regime text 0 still gives 3. The PIS rate set here
         // is kept by the build.
         EXPECT_EQ(d.emit.CRT, 1);
         const TIcms& icms = *d.det[1].imposto.ICMS;
         EXPECT_EQ(icms.CSOSN, "102");
         EXPECT_EQ(icms.vBC, Currency()) << "no ICMS of its own under the Simples Nacional";
         EXPECT_EQ(d.total.ICMSTot.vICMS, Currency());
       }},
      {"Simples Nacional, CRT text 1", {setEmpresa("unn_fl_imposto", "'S'"), setEmpresa("pfi_cd_crt", "1")}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) { EXPECT_EQ(d.emit.CRT, 2); }},
      {"Simples Nacional, CRT text 2", {setEmpresa("unn_fl_imposto", "'S'"), setEmpresa("pfi_cd_crt", "2")}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) { EXPECT_EQ(d.emit.CRT, 3); }},
      {"normal regime", {setEmpresa("pfi_cd_crt", "0")}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // The normal regime with CRT text 0 gives CRT 3, and the ICMS total comes from the items'
         // stored amounts.
         EXPECT_EQ(d.emit.CRT, 3);
         EXPECT_EQ(d.total.ICMSTot.vICMS, V("1.17"));
       }},
      {"benefit code kept for CST 20 in RJ",
       {setEmpresa("unn_ds_uf", "'RJ'"), setProduto("pro_ds_cod_benef", "' RJ850001 '", 20), setItem("vei_ds_cst", "'020'", 2)},
       nullptr, [](const TDocumentoNfce& d, NFCeBusinessTest&) { EXPECT_EQ(d.det[1].prod.cBenef, "RJ850001"); }},
      {"no benefit code for CST 00 in RJ", {setEmpresa("unn_ds_uf", "'RJ'"), setProduto("pro_ds_cod_benef", "'RJ850001'", 20)},
       nullptr, [](const TDocumentoNfce& d, NFCeBusinessTest&) { EXPECT_EQ(d.det[1].prod.cBenef, ""); }},
      {"benefit code for CST 00 elsewhere", {setProduto("pro_ds_cod_benef", "'SP000001'", 20)}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) { EXPECT_EQ(d.det[1].prod.cBenef, "SP000001"); }},
      {"taxable unit other than the unit sold",
       {setProduto("pun_ds_unidade_tributavel", "'CX'", 20), setProduto("pun_vl_conversao_tributavel", "0.5", 20)}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // uCom stays the unit sold while uTrib takes the product's taxable unit. Without a
         // conversion factor, qTrib comes out zero and the build fails with "qTrib zerado" (next
         // case).
         const TProdNfce& p = d.det[1].prod;
         EXPECT_EQ(p.uCom, "UN");
         EXPECT_EQ(p.uTrib, "CX");
         EXPECT_EQ(p.qTrib, V("1"));
         EXPECT_EQ(p.vUnTrib, V("7"));
       }},
      {"taxable unit without conversion", {setProduto("pun_ds_unidade_tributavel", "'CX'", 20)}, "qTrib zerado", nullptr},
      {"GTIN typed and registered",
       {setProduto("pro_fl_envia_gtin", "'S'", 20), setItem("vei_ds_codigo_lancamento", "'7891000100202'", 2),
        "INSERT INTO produto_cbarra (codproduto, cbarra, pcb_bl_principal) VALUES ('00020', '7891000100202', false)"},
       nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // A typed code that is registered as one of the product's barcodes is used for both cEAN
         // and cEANTrib. An unregistered typed code falls back to the main barcode, and no barcode
         // at all gives "SEM GTIN".
         EXPECT_EQ(d.det[1].prod.cEAN, "7891000100202");
         EXPECT_EQ(d.det[1].prod.cEANTrib, "7891000100202");
       }},
      {"GTIN typed but not registered: the main barcode",
       {setProduto("pro_fl_envia_gtin", "'S'", 20), setItem("vei_ds_codigo_lancamento", "'7891000100999'", 2),
        "INSERT INTO produto_cbarra (codproduto, cbarra, pcb_bl_principal) VALUES ('00020', '7891000100301', true)"},
       nullptr, [](const TDocumentoNfce& d, NFCeBusinessTest&) { EXPECT_EQ(d.det[1].prod.cEAN, "7891000100301"); }},
      {"GTIN without any barcode", {setProduto("pro_fl_envia_gtin", "'S'", 20)}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) { EXPECT_EQ(d.det[1].prod.cEAN, "SEM GTIN"); }},
      {"product code from the external code", {setEmpresa("pfi_bl_cod_externo_nfce_sat", "true"),
                                               setProduto("pro_ds_codigo_externo", "' EXT-20 '", 20)},
       nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // The product's external code is trimmed of its spaces. An item whose product has no
         // external code falls back to its web reference.
         EXPECT_EQ(d.det[1].prod.cProd, "EXT-20");
         EXPECT_EQ(d.det[0].prod.cProd, "GAS01") << "no external code: the web reference";
       }},
      {"retentions of a customer that deducts them",
       {"UPDATE clientes SET " + DescricaoDe<TClienteBean>().PorNome("cli_bl_descontar_irrf_nfe_saida")->campo + " = true",
        setProduto("ptc_vl_pr_bc_ir", "100", 20), setProduto("ptc_vl_pr_ir", "10", 20)},
       nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // retTrib appears only when the customer's flag asks for IRRF to be deducted. vIRRF is
         // 10% of the shop item's 6.50, which is 0.65, while vBCIRRF equals the note's vNF of
         // 160.75.
         ASSERT_TRUE(d.total.retTrib);
         EXPECT_EQ(d.total.retTrib->vIRRF, V("0.65"));  // 10% of the item's 6.50
         EXPECT_EQ(d.total.retTrib->vBCIRRF, V("160.75"));
       }},
      {"identification, issuer and totals", {}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // These are the fixture's baseline values. vProd 161.25 less the shop item's 0.50
         // discount gives vNF 160.75, and the two payments add up to exactly that.
         EXPECT_EQ(d.ide.verProc, "26.03.1.1");
         EXPECT_EQ(d.ide.nNF, 1234);
         EXPECT_EQ(d.ide.serie, 1);
         EXPECT_EQ(d.ide.tpEmis, 1);
         EXPECT_EQ(d.ide.tpAmb, 2);
         EXPECT_EQ(d.ide.cUF, 35);
         EXPECT_EQ(d.ide.cMunFG, 3550308);
         EXPECT_EQ(d.emit.CNPJ, "12345678000195");
         EXPECT_EQ(d.emit.IE, "111222333444");
         EXPECT_EQ(d.emit.enderEmit.CEP, 1001000);
         EXPECT_EQ(d.emit.enderEmit.fone, "1133334444");
         EXPECT_EQ(d.total.ICMSTot.vProd, V("161.25"));
         EXPECT_EQ(d.total.ICMSTot.vNF, V("160.75"));
         EXPECT_EQ(d.total.ICMSTot.vPIS, V("0.11"));
         EXPECT_FALSE(d.total.retTrib);
         EXPECT_EQ(d.modFrete, 9);
         ASSERT_TRUE(d.infRespTec);
         EXPECT_EQ(d.infRespTec->CNPJ, "98765432000198");
         EXPECT_EQ(d.infRespTec->fone, "1140041234");
         EXPECT_EQ(d.infRespTec->idCSRT, 1);
         ASSERT_EQ(d.pag.detPag.size(), 2u);
         EXPECT_EQ(d.pag.detPag[0].vPag + d.pag.detPag[1].vPag, d.total.ICMSTot.vNF);
       }},
      {"a tax recalculation that fails is ignored", {"DROP TABLE " + DescricaoDe<TCfop>().tabela}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // With the CFOP table dropped, the tax recalculation throws. The build still succeeds,
         // using the items' stored CST 60 and the baseline total.
         ASSERT_EQ(d.det.size(), 2u);
         EXPECT_EQ(d.det[0].imposto.ICMS->CST, "60");
         EXPECT_EQ(d.total.ICMSTot.vNF, V("160.75"));
       }},
      {"an offline row is built offline", {"UPDATE nfce SET nfc_fl_status = 'O'"}, nullptr,
       [](const TDocumentoNfce& d, NFCeBusinessTest&) {
         // A row with status 'O' is built in contingency: tpEmis 9, the fixed justification text,
         // and a contingency time equal to the emission time.
         EXPECT_EQ(d.ide.tpEmis, 9);
         EXPECT_EQ(d.ide.xJust, "Perda de comunicacao com a Internet");
         EXPECT_EQ(d.ide.dhCont, d.ide.dhEmi);
       }},
  };
  // For each case: run its statements, build Gerar geracoes times, then check either the document
  // or the exception text. An expected failure that never comes is itself a test failure.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TTransacao transacao(Banco());
    for (const std::string& sql : c.preparo) Sql(sql);
    auto emissor = Emissor(false);
    try {
      for (int i = 0; i < c.geracoes; ++i) emissor->Gerar(false);
      // Reaching this line with falha set means Gerar returned normally where it was meant to
      // throw.
      if (c.falha) ADD_FAILURE() << "no failure";
      else c.verificar(emissor->AcbrNFCE().Documento, *this);
    } catch (const std::exception& e) {
      // The whole message is compared exactly, so a change of wording in the issuer breaks the
      // case.
      if (c.falha) EXPECT_STREQ(e.what(), c.falha);
      else ADD_FAILURE() << e.what();
      // Whatever the failure, the component must hold no XML afterwards.
      EXPECT_EQ(emissor->AcbrNFCE().Xml(), "") << "nothing built";
    }
  }
}

// ---- The tax reform's groups: IBS and CBS per item, their totals, vItem and vNFTot --------------

// The text of the element at `caminho` ("imposto/IBSCBS/CST") under `no`; nullopt when absent.
const xmlNode* FilhoXml(const xmlNode* no, std::string_view nome) {
  // Returns the first element child with that exact name, skipping text and comment nodes. A null
  // parent gives null, so calls can be chained without checks.
  for (const xmlNode* n = no ? no->children : nullptr; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char*>(n->name)) return n;
  return nullptr;
}
// Walks the path one segment at a time. For example, "imposto/IBSCBS/CST" takes "imposto", then
// "IBSCBS", then "CST", and an empty path returns the node's own text.
std::optional<std::string> TextoXml(const xmlNode* no, std::string_view caminho) {
  while (no && !caminho.empty()) {
    const auto barra = caminho.find('/');
    no = FilhoXml(no, caminho.substr(0, barra));
    // When no '/' is left, the remaining path becomes empty and the loop ends after this segment.
    caminho = barra == std::string_view::npos ? std::string_view() : caminho.substr(barra + 1);
  }
  // A segment missing anywhere on the path gives nullopt, which lets a test tell an absent element
  // from an empty one.
  if (!no) return std::nullopt;
  // xmlNodeGetContent joins the text of all descendants and hands back a buffer the caller frees
  // with xmlFree.
  xmlChar* c = xmlNodeGetContent(no);
  std::string t = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return t;
}
// A missing element records a test failure and counts as zero, so a running sum can continue and
// still report every gap.
Currency ValorXml(const xmlNode* no, std::string_view caminho) {
  const auto t = TextoXml(no, caminho);
  EXPECT_TRUE(t) << caminho;
  return t ? Currency::DeTextoPonto(*t) : Currency();
}

// The signed document of a sale whose items the tax engine classified, read back as written: each
// item's IBSCBS states its stored columns, IBSCBSTot sums the items' written amounts, vItem adds up
// to vNF and vNFTot is vNF.
TEST_F(NFCeBusinessTest, GruposDaReformaTributaria) {
  // A further shop item, of a product of its own, after the fixture's two.
  auto outroItem = [&](int sequencia, int classificacao, double acrescimo) {
    // Clones product 00020 under code sequence x 10. For example, sequence 3 gives product 30 with
    // reference "00030" and web reference "LOJA3", carrying the given tax classification.
    TProduto p = TProdutoDao(Banco()).ReadReferencia("00020");
    p.pro_cd_produto = sequencia * 10;
    p.pro_ds_referencia("000" + std::to_string(sequencia * 10));
    p.pro_ds_referencia_web = "LOJA" + std::to_string(sequencia);
    p.ctp_cd_cbs_ibs_classi_trib = classificacao;
    ASSERT_TRUE(TProdutoDao(Banco()).incluir(p));
    // Starts from the second stored item of the sale. It then zeroes the ICMS base, the PIS rate
    // and the discount, and sets the surcharge, so the new item's vItem is subtotal plus
    // surcharge.
    TVendaItem i = TVendaItemDao(Banco()).getItens(kVenda).at(1);
    i.vei_cd_itemped = 0;
    i.vei_cd_sequencia = sequencia;
    i.pro_ds_referencia = p.pro_ds_referencia();
    i.vei_vl_base_calc_icms = i.vei_vl_pr_pis = 0;
    i.vei_vl_desconto_fiscal = 0;
    i.vei_vl_acrescimo_fiscal = acrescimo;
    ASSERT_TRUE(TVendaItemDao(Banco()).incluir(i));
  };
  InserirClassificacoes();

  // The IBSCBS shape expected for each item: none at all, the regular group, the regular group
  // with rate reductions, or the monophase retained group.
  enum class Grupo { Nenhum, Regular, Reduzido, Monofasico };
  struct Caso {
    const char* nome;
    std::function<void()> preparo;
    std::vector<Grupo> grupos;  // per item, in order
  };
  // The third case classifies only the fuel product, so the shop item carries no group. The fourth
  // case mixes all shapes and adds item 3, with a 0.25 surcharge, and item 4, left unclassified.
  const std::vector<Caso> casos = {
      {"ordinary CST, no reduction",
       [&] {
         Classificar(10, 1);
         Classificar(20, 1);
         RecalcularItemDaLoja();
       },
       {Grupo::Regular, Grupo::Regular}},
      {"both rate reductions",
       [&] {
         Classificar(10, 2);
         Classificar(20, 2);
         RecalcularItemDaLoja();
       },
       {Grupo::Reduzido, Grupo::Reduzido}},
      {"a monophase fuel item, tax retained earlier", [&] { Classificar(10, 3); },
       {Grupo::Monofasico, Grupo::Nenhum}},
      {"all of them with unclassified items and a discount",
       [&] {
         Classificar(10, 3);
         Classificar(20, 1);
         RecalcularItemDaLoja();
         outroItem(3, 2, 0.25);
         outroItem(4, 0, 0);
       },
       {Grupo::Monofasico, Grupo::Regular, Grupo::Reduzido, Grupo::Nenhum}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TTransacao transacao(Banco());
    c.preparo();
    // Each case builds on a fresh issuer inside its own TTransacao, after the case's
    // classification steps have run.
    auto emissor = Emissor(true);
    ASSERT_TRUE(emissor->Gerar(false));
    const std::string xml = emissor->AcbrNFCE().Xml();
    EXPECT_TRUE(teste::ValidoNoEsquema(xml));
    EXPECT_TRUE(teste::AssinaturaConfere(xml, teste::Certificado(0).pem));
    // Every total starts from nothing again on the same issuer.
    ASSERT_TRUE(emissor->Gerar(false));
    // A second build on the same issuer must produce byte-identical XML, which shows the totals
    // are reset rather than added onto.
    EXPECT_EQ(emissor->AcbrNFCE().Xml(), xml) << "a second build";

    // The columns as the engine left them once the document was built.
    std::map<int, TVendaItem> gravados;
    // Rows are keyed by sequence so that each det can find its row through its nItem attribute.
    for (TVendaItem& i : TVendaItemDao(Banco()).getItens(kVenda)) gravados[i.vei_cd_sequencia] = i;
    DocXml doc = LerXml(xml);
    const xmlNode* infNFe = FilhoXml(xmlDocGetRootElement(doc.get()), "infNFe");
    // These format money and rates the way the document is expected to write them, so the checks
    // compare text to text.
    auto dinheiro = [](double v) { return DecimalFiscal(C(v), 2, 2); };
    auto taxa = [](double v) { return DecimalFiscal(C(v), 2, 4); };
    Currency vBC, vIBSUF, vIBSMun, vIBS, vCBS, vIBSMonoRet, vCBSMonoRet, somaItens;
    std::size_t n = 0;
    // The det elements are taken in document order and matched by position to the case's expected
    // groups.
    for (const xmlNode* det = infNFe->children; det; det = det->next) {
      if (det->type != XML_ELEMENT_NODE || std::string_view(reinterpret_cast<const char*>(det->name)) != "det") continue;
      ASSERT_LT(n, c.grupos.size());
      const Grupo grupo = c.grupos[n++];
      xmlChar* nItem = xmlGetProp(det, BAD_CAST "nItem");
      // A missing nItem gives 0. No row has sequence 0, so gravados.at throws and the case fails.
      const int sequencia = nItem ? std::atoi(reinterpret_cast<const char*>(nItem)) : 0;
      xmlFree(nItem);
      const TVendaItem& i = gravados.at(sequencia);
      SCOPED_TRACE("item " + std::to_string(i.vei_cd_sequencia));
      // vItem is the item's subtotal less its discount plus its surcharge, all read from the
      // stored row.
      EXPECT_EQ(TextoXml(det, "vItem"),
                dinheiro(i.vei_vl_subtotal_fiscal - i.vei_vl_desconto_fiscal + i.vei_vl_acrescimo_fiscal));
      somaItens += ValorXml(det, "vItem");
      const xmlNode* g = FilhoXml(FilhoXml(det, "imposto"), "IBSCBS");
      // An unclassified item must have no IBSCBS element at all, not an empty one.
      if (grupo == Grupo::Nenhum) {
        EXPECT_EQ(g, nullptr);
        continue;
      }
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(TextoXml(g, "CST"), Trim(i.vei_ds_cbs_cst));
      EXPECT_EQ(TextoXml(g, "cClassTrib"), Trim(i.vei_ds_cbs_classi_trib));
      // A monophase item carries CST 620 and only the retained-quantity group: the quantity sold,
      // with per-litre rates and amounts taken from the row.
      if (grupo == Grupo::Monofasico) {
        EXPECT_EQ(TextoXml(g, "CST"), "620");
        EXPECT_FALSE(FilhoXml(g, "gIBSCBS")) << "one group or the other";
        EXPECT_EQ(TextoXml(g, "gIBSCBSMono/gMonoRet/qBCMonoRet"), DecimalFiscal(C(i.vei_vl_quantidade), 4, 4));
        EXPECT_EQ(TextoXml(g, "gIBSCBSMono/gMonoRet/adRemIBSRet"), taxa(i.vei_vl_pr_ad_rem_ibs));
        EXPECT_EQ(TextoXml(g, "gIBSCBSMono/gMonoRet/vIBSMonoRet"), dinheiro(i.vei_vl_ad_rem_ibs));
        EXPECT_EQ(TextoXml(g, "gIBSCBSMono/gMonoRet/adRemCBSRet"), taxa(i.vei_vl_pr_ad_rem_cbs));
        EXPECT_EQ(TextoXml(g, "gIBSCBSMono/gMonoRet/vCBSMonoRet"), dinheiro(i.vei_vl_ad_rem_cbs));
        // Worked amounts: 25 x 0.0205 = 0.5125, written as 0.51, and 25 x 0.1845 = 4.6125, written
        // as 4.61.
        EXPECT_EQ(TextoXml(g, "gIBSCBSMono/gMonoRet/vIBSMonoRet"), "0.51") << "25 L at 0.0205";
        EXPECT_EQ(TextoXml(g, "gIBSCBSMono/gMonoRet/vCBSMonoRet"), "4.61") << "25 L at 0.1845";
        // Retained amounts are summed apart from vBC and vIBS/vCBS, since the totals state them in
        // gMono only.
        vIBSMonoRet += ValorXml(g, "gIBSCBSMono/gMonoRet/vIBSMonoRet");
        vCBSMonoRet += ValorXml(g, "gIBSCBSMono/gMonoRet/vCBSMonoRet");
        continue;
      }
      // A regular item writes its base, state IBS, CBS and a municipal IBS of zero. Each written
      // value must match the engine's stored columns.
      EXPECT_FALSE(FilhoXml(g, "gIBSCBSMono")) << "no monophase quantity on a regular item";
      EXPECT_EQ(TextoXml(g, "gIBSCBS/vBC"), dinheiro(i.vei_vl_bc_cbs));
      EXPECT_EQ(TextoXml(g, "gIBSCBS/gIBSUF/pIBSUF"), taxa(i.vei_vl_aliquota_Ibs));
      EXPECT_EQ(TextoXml(g, "gIBSCBS/gIBSUF/vIBSUF"), dinheiro(i.vei_vl_ibs));
      EXPECT_EQ(TextoXml(g, "gIBSCBS/gIBSMun/pIBSMun"), "0.00");
      EXPECT_EQ(TextoXml(g, "gIBSCBS/gIBSMun/vIBSMun"), "0.00");
      EXPECT_EQ(TextoXml(g, "gIBSCBS/vIBS"), dinheiro(i.vei_vl_ibs));
      EXPECT_EQ(TextoXml(g, "gIBSCBS/gCBS/pCBS"), taxa(i.vei_vl_aliquota_cbs));
      EXPECT_EQ(TextoXml(g, "gIBSCBS/gCBS/vCBS"), dinheiro(i.vei_vl_cbs));
      EXPECT_GT(C(i.vei_vl_cbs), Currency()) << "an amount the engine computed";
      // With reductions, each of the three rate groups carries gRed with its reduction and
      // effective rate; without them, no gRed may appear.
      if (grupo == Grupo::Reduzido) {
        EXPECT_EQ(TextoXml(g, "gIBSCBS/gIBSUF/gRed/pRedAliq"), taxa(i.vei_vl_reducao_aliquota_ibs));
        EXPECT_EQ(TextoXml(g, "gIBSCBS/gIBSUF/gRed/pAliqEfet"), taxa(i.vei_vl_aliquota_efetiva_ibs));
        EXPECT_EQ(TextoXml(g, "gIBSCBS/gIBSUF/gRed/pAliqEfet"), "0.06");
        EXPECT_EQ(TextoXml(g, "gIBSCBS/gIBSMun/gRed/pRedAliq"), "40.00");
        EXPECT_EQ(TextoXml(g, "gIBSCBS/gIBSMun/gRed/pAliqEfet"), "0.00");
        EXPECT_EQ(TextoXml(g, "gIBSCBS/gCBS/gRed/pRedAliq"), taxa(i.vei_vl_reducao_aliquota));
        EXPECT_EQ(TextoXml(g, "gIBSCBS/gCBS/gRed/pAliqEfet"), taxa(i.vei_vl_aliquota_efetiva_cbs));
        EXPECT_EQ(TextoXml(g, "gIBSCBS/gCBS/gRed/pAliqEfet"), "0.36");
      } else {
        for (const char* red : {"gIBSCBS/gIBSUF/gRed", "gIBSCBS/gIBSMun/gRed", "gIBSCBS/gCBS/gRed"})
          EXPECT_FALSE(TextoXml(g, red)) << red;
      }
      // These sums of the written item amounts are what IBSCBSTot must restate.
      vBC += ValorXml(g, "gIBSCBS/vBC");
      vIBSUF += ValorXml(g, "gIBSCBS/gIBSUF/vIBSUF");
      vIBSMun += ValorXml(g, "gIBSCBS/gIBSMun/vIBSMun");
      vIBS += ValorXml(g, "gIBSCBS/vIBS");
      vCBS += ValorXml(g, "gIBSCBS/gCBS/vCBS");
    }
    // Every expected item was seen; fewer det elements than groups would otherwise pass silently.
    EXPECT_EQ(n, c.grupos.size());

    const xmlNode* total = FilhoXml(infNFe, "total");
    const xmlNode* t = FilhoXml(total, "IBSCBSTot");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ValorXml(t, "vBCIBSCBS"), vBC);
    EXPECT_EQ(ValorXml(t, "gIBS/gIBSUF/vIBSUF"), vIBSUF);
    EXPECT_EQ(ValorXml(t, "gIBS/gIBSMun/vIBSMun"), vIBSMun);
    EXPECT_EQ(ValorXml(t, "gIBS/vIBS"), vIBS);
    EXPECT_EQ(ValorXml(t, "gCBS/vCBS"), vCBS);
    // The deferral, refund and presumed-credit totals are always written as 0.00 here, since no
    // item carries them.
    for (const char* zero : {"gIBS/gIBSUF/vDif", "gIBS/gIBSUF/vDevTrib", "gIBS/gIBSMun/vDif", "gIBS/vCredPres",
                             "gIBS/vCredPresCondSus", "gCBS/vDif", "gCBS/vDevTrib", "gCBS/vCredPres"})
      EXPECT_EQ(TextoXml(t, zero), "0.00") << zero;
    // gMono appears exactly when some item had a retained IBS amount above zero.
    const bool monofasico = vIBSMonoRet > Currency();
    EXPECT_EQ(FilhoXml(t, "gMono") != nullptr, monofasico);
    if (monofasico) {
      EXPECT_EQ(ValorXml(t, "gMono/vIBSMonoRet"), vIBSMonoRet);
      EXPECT_EQ(ValorXml(t, "gMono/vCBSMonoRet"), vCBSMonoRet);
      EXPECT_EQ(TextoXml(t, "gMono/vIBSMono"), "0.00");
    }
    EXPECT_FALSE(FilhoXml(total, "ISTot")) << "no item carries the selective tax";
    // The buyer's total: the items add up to it, and the shop item's discount is off it (vProd
    // alone would state the discount as paid).
    const Currency vNF = ValorXml(total, "ICMSTot/vNF");
    // vNFTot must equal vNF, and the sum of vItem must equal vNF. vNF is below vProd because the
    // shop item's discount comes off it.
    EXPECT_EQ(ValorXml(total, "vNFTot"), vNF);
    EXPECT_EQ(somaItens, vNF);
    EXPECT_LT(vNF, ValorXml(total, "ICMSTot/vProd"));
  }
}

// Without any classified item the document is the one the older package describes: none of the
// reform's fields, valid against both packages.
TEST_F(NFCeBusinessTest, SemClassificacaoValeNosDoisPacotes) {
  // With no classification inserted, none of the reform's tags may appear. The check searches the
  // XML text for the literal opening tags.
  auto emissor = Emissor(true);
  ASSERT_TRUE(emissor->Gerar(false));
  const std::string& xml = emissor->AcbrNFCE().Xml();
  for (const char* tag : {"<vItem>", "<IBSCBS>", "<IBSCBSTot>", "<vNFTot>", "<ISTot>"})
    EXPECT_EQ(xml.find(tag), std::string::npos) << tag;
  // The same document must validate against both schema packages.
  for (const char* pacote : {"PL_010_V1.30", "PL_009_V4"})
    EXPECT_TRUE(teste::ValidoNoEsquema(xml, teste::PacotesEsquemasFonte() / pacote)) << pacote;
}

// A value of the document as written ("7.00", "0.0116666667"), exactly.
ValorExato ExatoDoDocumento(const std::string& texto) {
  // Reads digits and one point into an exact fraction. For example, "7.00" becomes 700/100 and
  // "0.0116666667" becomes 116666667/10^10; each digit after the point multiplies the scale by 10.
  ValorExato::Inteiro digitos = 0, escala = 1;
  bool depoisDoPonto = false;
  for (const char c : texto) {
    if (c == '.') {
      depoisDoPonto = true;
      continue;
    }
    digitos = digitos * 10 + (c - '0');
    if (depoisDoPonto) escala *= 10;
  }
  return ValorExato::Fracao(digitos, escala);
}

// A taxable unit many times the unit sold: the document states qTrib x vUnTrib within a cent of
// vProd (what the authority checks), which a unit value held to four decimals misses once qTrib
// passes a few hundred units.
TEST_F(NFCeBusinessTest, UnidadeTributavelFechaOValorDoItemNoCentavo) {
  // For each conversion factor, only product 20 gets taxable unit CX, so only the shop item is
  // checked.
  const TDescricaoEntidade& dp = DescricaoDe<TProduto>();
  auto col = [&](const char* nome) { return dp.PorNome(nome)->campo; };
  for (const char* conversao : {"0.5", "300", "333.3333", "12345.6789"}) {
    SCOPED_TRACE(conversao);
    TTransacao transacao(Banco());
    Sql("UPDATE " + dp.tabela + " SET " + col("pun_ds_unidade_tributavel") + " = 'CX', " +
        col("pun_vl_conversao_tributavel") + " = " + conversao + " WHERE " + col("pro_cd_produto") + " = 20");
    auto emissor = Emissor(true);
    ASSERT_TRUE(emissor->Gerar(false));
    const std::string xml = emissor->AcbrNFCE().Xml();
    EXPECT_TRUE(teste::ValidoNoEsquema(xml));
    DocXml doc = LerXml(xml);
    const xmlNode* infNFe = FilhoXml(xmlDocGetRootElement(doc.get()), "infNFe");
    int comConversao = 0;
    for (const xmlNode* det = infNFe->children; det; det = det->next) {
      if (det->type != XML_ELEMENT_NODE || std::string_view(reinterpret_cast<const char*>(det->name)) != "det") continue;
      const std::string uTrib = TextoXml(det, "prod/uTrib").value_or("");
      if (uTrib != "CX") continue;
      ++comConversao;
      const std::string q = TextoXml(det, "prod/qTrib").value_or("0");
      const std::string u = TextoXml(det, "prod/vUnTrib").value_or("0");
      const std::string v = TextoXml(det, "prod/vProd").value_or("0");
      SCOPED_TRACE(q + " x " + u + " = " + v);
      // Computes qTrib x vUnTrib - vProd exactly, with no floating point. A rounding of up to
      // 0.00005 in vUnTrib would already reach 0.015 at 300 units.
      const ValorExato diferenca = ExatoDoDocumento(q) * ExatoDoDocumento(u) - ExatoDoDocumento(v);
      // The absolute difference must be at most one cent, that is 1/100.
      EXPECT_TRUE((diferenca < ValorExato() ? -diferenca : diferenca) <= ValorExato::Fracao(1, 100))
          << "off by " << DecimalFiscal(diferenca, 2, 10);
    }
    // Exactly one det must carry CX, which confirms the loop checked the changed item and nothing
    // else.
    EXPECT_EQ(comConversao, 1);
  }
}

TEST(CalcularICMSDesoneradoTest, ValorSobreUmMenosAliquota) {
  // Each case is value, rate and expected result. The result is value x rate / (100 - rate),
  // rounded to the cent: 100 x 12 / 88 = 13.636 gives 13.64, 7 x 12 / 88 = 0.9545 gives 0.95, 50 x
  // 18 / 82 = 10.976 gives 10.98, and a zero rate gives 0.
  const std::tuple<const char*, const char*, const char*> casos[] = {
      {"100", "12", "13.64"}, {"7", "12", "0.95"}, {"100", "0", "0"}, {"50", "18", "10.98"}};
  for (const auto& [valor, aliquota, esperado] : casos)
    EXPECT_EQ(TNFCeBusiness::CalcularICMSDesonerado(V(valor), V(aliquota)), V(esperado)) << valor << " " << aliquota;
}

// ---- The golden document: built, signed, valid, its key and QR code right ---------------------

// The debug argument for the life of the object.
struct ArgumentoDebug {
  // The saved command line is taken in the member initializer, before the constructor body
  // replaces it, and the destructor puts it back.
  std::vector<std::string> antes = LinhaComando();
  ArgumentoDebug() { DefinirLinhaComando({"ZelvanoVorzo", "DEBUG"}); }
  ~ArgumentoDebug() { DefinirLinhaComando(antes); }
};

TEST_F(NFCeBusinessTest, DocumentoDaVendaValidaAssinaEChaveEQrConferem) {
  // The issuer is declared outside the block so it outlives the debug argument; only the build
  // itself sees DEBUG.
  std::unique_ptr<TNFCeBusiness> emissor;
  {
    ArgumentoDebug debug;  // for this build only
    emissor = Emissor(true);
    ASSERT_TRUE(emissor->Gerar(false));
  }
  const TComponenteNfce& c = emissor->AcbrNFCE();
  const std::string& xml = c.Xml();
  ASSERT_FALSE(xml.empty());

  EXPECT_TRUE(teste::ValidoNoEsquema(xml));
  EXPECT_TRUE(teste::AssinaturaConfere(xml, teste::Certificado(0).pem));

  // Key: state, year and month, CNPJ, model, series, number, emission type, numeric code, digit.
  const std::string& chave = c.Chave();
  // The first 34 characters are fixed by the fixture. Position 34 is the emission type, 35..42 the
  // eight-digit numeric code, and the last one the check digit that ChaveAcessoValida verifies.
  ASSERT_EQ(chave.size(), 44u);
  const std::int64_t cNF = CodigoNumericoNfe(emissor->Nfce().nfc_cd_nfce, 1234);
  EXPECT_EQ(chave.substr(0, 34), "352405" "12345678000195" "65" "001" "000001234");
  EXPECT_EQ(chave.substr(34, 1), "1");
  char codigo[9];
  // The numeric code is zero-padded to eight digits to match its place in the key.
  std::snprintf(codigo, sizeof codigo, "%08lld", static_cast<long long>(cNF));
  EXPECT_EQ(chave.substr(35, 8), codigo);
  EXPECT_TRUE(ChaveAcessoValida(chave));

  // The sale as the document states it.
  EXPECT_EQ(Entre(xml, "dhEmi"), "2024-05-10T14:30:00-03:00");
  // Because tpAmb is 2, the first product's xProd is replaced by the fixed homologation text.
  EXPECT_EQ(Entre(xml, "cProdANP"), "320102001");
  EXPECT_EQ(Entre(xml, "vEncIni"), "975.000");
  EXPECT_EQ(Entre(xml, "nBico"), "1");
  EXPECT_EQ(Entre(xml, "CPF"), "12345678909");
  EXPECT_EQ(Entre(xml, "vNF"), "160.75");
  EXPECT_EQ(Entre(xml, "xProd"), "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
  EXPECT_EQ(Entre(xml, "infCpl"), "Volte sempre  ;Obrigado");
  EXPECT_EQ(Entre(xml, "hashCSRT"), HashCsrt(teste::kCsrt, chave));
  // vNF by the sum rule, covered by the payments.
  const TDocumentoNfce& d = c.Documento;
  // vNF must follow the sum formula over the written totals, and the two payment lines must add up
  // to it exactly; the second one is a card payment.
  const TIcmsTot& t = d.total.ICMSTot;
  EXPECT_EQ(t.vNF, t.vProd - t.vDesc + t.vST + t.vFCPST + t.vFrete + t.vSeg + t.vOutro + t.vII + t.vIPI + t.vIPIDevol);
  Currency pago;
  for (const TDetPag& p : d.pag.detPag) pago += p.vPag;
  EXPECT_EQ(pago, t.vNF);
  ASSERT_EQ(d.pag.detPag.size(), 2u);
  EXPECT_EQ(d.pag.detPag[1].card->tBand, "02");

  // The QR code online, its hash recomputed from the CSC.
  const std::string qr = Entre(xml, "qrCode");
  // The online QR code is the key followed by "|2|2|2", then the SHA-1 in hex of that text with
  // the CSC appended.
  const std::string prefixo = "https://qrcode.homologacao.teste.invalid/qrcode?p=";
  ASSERT_EQ(qr.rfind(prefixo, 0), 0u) << qr;
  const std::string semHash = chave + "|2|2|2";
  EXPECT_EQ(qr.substr(prefixo.size()), semHash + "|" + teste::Sha1Hex(semHash + teste::kCsc));

  // The row's addresses, stored.
  emissor->Atualizar(true);
  // After Atualizar(true), the sale's row holds the query address and the same QR text that the
  // XML carries.
  const TNfce lida = TNfceDao(Banco()).ReadNfcCdPedido(kVenda);
  EXPECT_EQ(lida.nfc_tx_url_consulta, "https://consulta.homologacao.teste.invalid/consulta");
  EXPECT_EQ(lida.nfc_tx_url_qrcode, qr);

  // The debug copy, readable by the service's user only.
  const auto copia = plataforma::MapearCaminho("C:\\Mirtelo\\NFCe\\XML\\nfce_pedido_9001.xml");
  // The Windows path is mapped under the fixture's root folder, three levels up from the file.
  EXPECT_EQ(copia.parent_path().parent_path().parent_path(), raiz_.caminho());
  struct stat st {};
  ASSERT_EQ(::stat(copia.c_str(), &st), 0);
  // The copy is created with mode 0600 and holds exactly the built XML.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(teste::LerArquivoInteiro(copia), xml);

  // The log: the steps and their times, no secret.
  const std::string log = Log();
  // Each step name and each fueling detail must be logged with the sale's prefix, along with
  // timings in ms, while the CSC, the CSRT and the certificate password never appear.
  for (const char* linha : {"DadosDoNFCe", "INFORMA RESPONSAVEL TECNICO", "[NFCe][pedido=9001] ==> Lendo produto",
                            "[NFCe][pedido=9001] Encerrante: bico=1 tanque=3 bomba=2 EI=975 EF=1000",
                            "[NFCe][pedido=9001] Origens: 2", "[NFCe][pedido=9001] Itens carregados: 2",
                            "ProdutosDoNFCe FIM", "PagamentosDoNFCe"})
    EXPECT_NE(log.find(linha), std::string::npos) << linha;
  EXPECT_NE(log.find(" ms"), std::string::npos);
  for (const std::string& segredo : {std::string(teste::kCsc), std::string(teste::kCsrt), std::string(teste::kSenhaCertificado)})
    EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
}

// The debug copy lies in the message folder, which the service's user writes: that user's link at
// the copy's name (to a file of root's) is replaced, never written through, and a link in place of
// the folder keeps the copy from being made, named in the log. The document is built either way.
TEST_F(NFCeBusinessTest, CopiaDeDepuracaoNaoSegueLigacaoDoUsuario) {
  namespace fs = std::filesystem;
  // parent_path drops the empty name after the trailing separator, leaving the XML folder itself.
  const fs::path pasta = plataforma::MapearCaminho("C:\\Mirtelo\\NFCe\\XML\\").parent_path();
  const fs::path copia = pasta / "nfce_pedido_9001.xml";
  // A separate folder, restricted to mode 0700, holds the target file whose contents must survive
  // unchanged.
  teste::PastaTemporaria deRoot;
  ::chmod(deRoot.caminho().c_str(), 0700);
  teste::GravarArquivo(deRoot / "alvo.xml", "de root");
  struct Caso {
    const char* nome;
    fs::path lugar, alvo;
    bool copiada;
  } casos[] = {
      {"no nome da copia", copia, deRoot / "alvo.xml", true},
      {"no lugar da pasta", pasta, deRoot.caminho(), false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case removes the whole tree above the folder and plants its own link, so the first
    // case's copy cannot affect the second.
    fs::remove_all(pasta.parent_path());
    fs::create_directories(c.lugar.parent_path());
    fs::create_symlink(c.alvo, c.lugar);
    teste::ApagarLog();
    std::string xml;
    {
      ArgumentoDebug debug;
      auto emissor = Emissor(true);
      ASSERT_TRUE(emissor->Gerar(false));
      xml = emissor->AcbrNFCE().Xml();
    }
    // The target keeps its text and no file is added beside it; the only entry in its folder is
    // still the target file.
    EXPECT_EQ(teste::LerArquivoInteiro(deRoot / "alvo.xml"), "de root");
    EXPECT_EQ(std::distance(fs::directory_iterator(deRoot.caminho()), fs::directory_iterator()), 1);
    if (c.copiada) {
      // symlink_status does not follow links, so a regular file here shows the link itself was
      // replaced by the copy.
      EXPECT_EQ(fs::symlink_status(copia).type(), fs::file_type::regular);
      EXPECT_EQ(teste::LerArquivoInteiro(copia), xml);
    } else {
      const std::string log = teste::LerLog();
      EXPECT_NE(log.find("NFCE - copia de depuracao nao gravada: " + pasta.string() + " e uma ligacao simbolica"),
                std::string::npos)
          << log;
    }
  }
  // The mapped tree is removed at the end so that no link or copy outlives the test.
  fs::remove_all(pasta.parent_path());
}

TEST_F(NFCeBusinessTest, OfflineLevaDiaValorEDigestNoQrCode) {
  // Status 'O' makes the build go offline: the key's emission type becomes 9 and the QR code takes
  // its offline form.
  Sql("UPDATE nfce SET nfc_fl_status = 'O'");
  auto emissor = Emissor(true);
  ASSERT_TRUE(emissor->Gerar(false));
  const TComponenteNfce& c = emissor->AcbrNFCE();
  const std::string& xml = c.Xml();
  EXPECT_EQ(c.Chave().substr(34, 1), "9");
  std::string digestHex;
  char b[3];
  // The signature digest bytes are turned into lowercase hex, two characters per byte.
  for (unsigned char ch : c.DigestValue()) {
    std::snprintf(b, sizeof b, "%02x", ch);
    digestHex += b;
  }
  // The offline QR code carries the day of emission (10), vNF 160.75 and the digest, followed by
  // the SHA-1 of that text with the CSC appended.
  const std::string semHash = c.Chave() + "|2|2|10|160.75|" + digestHex + "|2";
  const std::string qr = Entre(xml, "qrCode");
  EXPECT_EQ(qr.substr(qr.find("?p=") + 3), semHash + "|" + teste::Sha1Hex(semHash + teste::kCsc));
  EXPECT_TRUE(teste::ValidoNoEsquema(xml));
}

TEST_F(NFCeBusinessTest, NomeComApostrofoEIgualVerificaDepoisDeGravadoNaLinhaERelido) {
  const TDescricaoEntidade& dp = DescricaoDe<TProduto>();
  // The doubled quote is SQL escaping, so the stored name contains one apostrophe and an '='.
  Sql("UPDATE " + dp.tabela + " SET " + dp.PorNome("pro_ds_produto")->campo + " = 'AGUA D''OURO = 500ML' WHERE " +
      dp.PorNome("pro_cd_produto")->campo + " = 20");
  auto emissor = Emissor(true);
  ASSERT_TRUE(emissor->Gerar(false));
  // The XML is stored in the row and read back, which exercises the text as the database returns
  // it rather than as it was built.
  emissor->Nfce().setNfc_ds_xml(emissor->AcbrNFCE().Xml());
  ASSERT_TRUE(TNfceDao(Banco()).alterar(emissor->Nfce()));
  const std::string lido = TNfceDao(Banco()).ReadNfcCdPedido(kVenda).nfc_ds_xml();
  // The apostrophe is written as the &#39; entity, and the signature must still verify on the text
  // read back.
  EXPECT_NE(lido.find("AGUA D&#39;OURO = 500ML"), std::string::npos) << lido;
  DocXml doc = LerXml(lido);
  EXPECT_TRUE(VerificarAssinaturaXml(doc.get()));
  EXPECT_TRUE(teste::AssinaturaConfere(lido, teste::Certificado(0).pem));
}

TEST_F(NFCeBusinessTest, SemResponsavelTecnicoNoIniSaiSemInfRespTecComAviso) {
  // Called with false, the fixture setup leaves the build without a responsible technician:
  // infRespTec is left out, the document still validates, and a warning is logged.
  IniServidor(false);
  auto emissor = Emissor(true);
  ASSERT_TRUE(emissor->Gerar(false));
  EXPECT_FALSE(emissor->AcbrNFCE().Documento.infRespTec);
  EXPECT_EQ(emissor->AcbrNFCE().Xml().find("infRespTec"), std::string::npos);
  EXPECT_TRUE(emissor->AcbrNFCE().Validar().empty());
  // Without a debug argument no copy is written.
  EXPECT_FALSE(std::filesystem::exists(plataforma::MapearCaminho("C:\\Mirtelo\\NFCe\\XML\\nfce_pedido_9001.xml")));
  // No debug argument is set in this test, so the check above expects no copy on disk.
  const std::string log = Log();
  EXPECT_NE(log.find("responsavel tecnico nao configurado"), std::string::npos) << log;
}

TEST_F(NFCeBusinessTest, FalhaDeItemNaoAssinaENaoDeixaXml) {
  // Item 2 now points at reference '99999', which no product has, so loading the products fails.
  Sql("UPDATE " + DescricaoDe<TVendaItem>().tabela + " SET " + DescricaoDe<TVendaItem>().PorNome("pro_ds_referencia")->campo +
      " = '99999' WHERE " + DescricaoDe<TVendaItem>().PorNome("vei_cd_sequencia")->campo + " = 2");
  auto emissor = Emissor(true);
  try {
    emissor->Gerar(false);
    ADD_FAILURE() << "no failure";
  } catch (const ErroFiscal& e) {
    // The failure surfaces as ErroFiscal carrying the lookup's message; any other exception type
    // escapes the test.
    EXPECT_STREQ(e.what(), "ReadReferencia retornou nil");
  }
  // No XML is left behind, and the log records both the fatal step and the step's total marked
  // FATAL.
  EXPECT_EQ(emissor->AcbrNFCE().Xml(), "");
  const std::string log = Log();
  EXPECT_NE(log.find("[NFCe][pedido=9001] [FATAL] ProdutosDoNFCe: ErroFiscal - ReadReferencia retornou nil"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ProdutosDoNFCe TOTAL (FATAL)"), std::string::npos);
}

}  // namespace
}  // namespace vorzo::fiscal

namespace vorzo::fiscal {
namespace {

// The class-level print reads the sale's stored row through a new issuer: a ready printer gets
// the stored document's key; a sale without a row is logged with the failure's class and false.
TEST_F(NFCeBusinessTest, ImprimirDaClasseLeALinhaGravadaDaVenda) {
  teste::ImpressoraTcpFalsa impressora({{1, 0x12}, {2, 0x12}, {4, 0x12}});
  // Both settings point the non-fiscal printer at the fake printer's port. They go in as bound
  // parameters, so the port text needs no quoting.
  for (const auto& [chave, valor] : std::vector<std::pair<std::string, std::string>>{
           {"NAO_FISCAL_MODELO", "EPSON"}, {"NAO_FISCAL_CAMINHO", impressora.Porta()}}) {
    Banco().ExecutarComParametros(
        "INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao) VALUES ('001', 'NAO_FISCAL', "
        "$1, $2)",
        {chave, valor});
  }
  auto emissor = Emissor(true);
  ASSERT_TRUE(emissor->Gerar(false));
  TNfceDao dao(Banco());
  TNfce linha = dao.ReadNfcCdPedido(kVenda);
  linha.setNfc_ds_xml(emissor->AcbrNFCE().Xml());
  // The stored row gets the built XML and status 'O', and the issuer is released, so the
  // class-level print must read everything back from the database.
  linha.nfc_fl_status = "O";
  ASSERT_TRUE(dao.alterar(linha));
  const std::string chave = emissor->AcbrNFCE().Chave();
  emissor.reset();

  // The printed bytes must contain the key's first eight digits as two groups of four separated by
  // a space.
  EXPECT_TRUE(TNFCeBusiness::Imprimir(Banco(), 1, kVenda));
  const std::string bytes = impressora.Recebido();
  EXPECT_NE(bytes.find(chave.substr(0, 4) + " " + chave.substr(4, 4)), std::string::npos);

  // A sale reference with no row makes the print return false and write " Erro: " to the log.
  EXPECT_FALSE(TNFCeBusiness::Imprimir(Banco(), 1, "SEM-LINHA"));
  EXPECT_NE(Log().find(" Erro: "), std::string::npos);
}

}  // namespace
}  // namespace vorzo::fiscal

namespace vorzo::fiscal {
namespace {

// Every amount tag of the document, read back from its XML.
struct SomasEscritas {
  // Each item tag's amount is added under the name of the ICMSTot field it feeds; for example,
  // vICMSST adds to vST.
  std::map<std::string, Currency> itens;  // sums of the item tags, by total name
  std::map<std::string, Currency> total;  // the ICMSTot tags
  Currency pago, troco;
};

// Parses the element's whole text as a decimal written with a point, then frees the buffer libxml
// returned.
Currency Decimal(xmlNode* n) {
  xmlChar* t = xmlNodeGetContent(n);
  const Currency c = Currency::DeTextoPonto(reinterpret_cast<const char*>(t));
  xmlFree(t);
  return c;
}

// Visits elements depth first, parent before children. Each gets its path from the top, such as
// "/.../det/imposto/ICMS/ICMS00/vBC", so callers match on path endings.
void Visitar(xmlNode* n, const std::function<void(xmlNode*, const std::string&)>& f, const std::string& caminho) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string c = caminho + "/" + reinterpret_cast<const char*>(n->name);
    f(n, c);
    Visitar(n->children, f, c);
  }
}

SomasEscritas LerSomas(const std::string& xml) {
  DocXml doc = LerXml(xml);
  SomasEscritas s;
  // Item tag (its group's path ending) -> the total it adds to.
  const std::vector<std::pair<std::string, std::string>> itens = {
      {"/prod/vProd", "vProd"},  {"/prod/vDesc", "vDesc"}, {"/prod/vOutro", "vOutro"}, {"/prod/vFrete", "vFrete"},
      {"/prod/vSeg", "vSeg"},    {"/vBC", "vBC"},          {"/vICMS", "vICMS"},       {"/vBCST", "vBCST"},
      {"/vICMSST", "vST"},       {"/vFCP", "vFCP"},        {"/vFCPST", "vFCPST"},     {"/vICMSDeson", "vICMSDeson"},
      {"/vPIS", "vPIS"},         {"/vCOFINS", "vCOFINS"}};
  // Only tags inside det feed the item sums; ICMSTot, vPag and vTroco are read by their own paths.
  Visitar(xmlDocGetRootElement(doc.get()), [&](xmlNode* n, const std::string& c) {
    if (c.find("/det/") != std::string::npos) {
      for (const auto& [fim, total] : itens) {
        // ICMS, PIS and COFINS amounts only inside their groups; vBC of PIS/COFINS is not ICMS's.
        const bool icms = c.find("/imposto/ICMS/") != std::string::npos;
        const bool piscofins = c.find("/imposto/PIS/") != std::string::npos || c.find("/imposto/COFINS/") != std::string::npos;
        // The tag must end the path exactly, so "/vBC" does not match inside "/vBCST".
        if (c.size() < fim.size() || c.compare(c.size() - fim.size(), fim.size(), fim) != 0) continue;
        // Tags outside prod count only inside the ICMS, PIS or COFINS groups, and vBC only inside
        // ICMS, since PIS and COFINS have a vBC of their own.
        if (fim.rfind("/prod/", 0) != 0 && !icms && !piscofins) continue;
        if ((fim == "/vBC") && !icms) continue;
        s.itens[total] += Decimal(n);
      }
    } else if (c.find("/total/ICMSTot/") != std::string::npos) {
      // ICMSTot fields are stored by tag name. A field that is never written reads later as a zero
      // Currency through map::operator[].
      s.total[reinterpret_cast<const char*>(n->name)] = Decimal(n);
    } else if (c.find("/pag/detPag/vPag") != std::string::npos) {
      // Payment lines add up, and the change is a single value; the test expects paid minus change
      // to equal vNF.
      s.pago += Decimal(n);
    } else if (c.find("/pag/vTroco") != std::string::npos) {
      s.troco = Decimal(n);
    }
  }, "");
  return s;
}

// Random sales of three-decimal quantities, prices, discounts and surcharges, paid in several
// lines: on the built XML every total is the sum of the item tags as written, vNF follows the
// layout's formula over the written totals and the payments cover vNF to the cent.
TEST_F(NFCeBusinessTest, TotaisSaoASomaDoQueEstaEscrito) {
  // The fixed seed makes the 60 sales the same on every run, so a failure can be reproduced by its
  // sale number.
  const TDescricaoEntidade& di = DescricaoDe<TVendaItem>();
  const TDescricaoEntidade& dp = DescricaoDe<TVendaPrazo>();
  const TDescricaoEntidade& dc = DescricaoDe<TCartao>();
  std::mt19937 aleatorio(20261216);
  // Gives k/1000 for a uniform k in 1..ate, which yields three-decimal amounts up to ate/1000.
  auto milesimos = [&](int ate) { return static_cast<double>(std::uniform_int_distribution<int>(1, ate)(aleatorio)) / 1000; };
  auto chance = [&](int porcento) { return std::uniform_int_distribution<int>(1, 100)(aleatorio) <= porcento; };
  // The reproducer first: items of 154.255 and 7.005 with a discount of 0.505.
  bool reprodutor = true;
  // The first sale is the fixed reproducer; every later one is random.
  for (int venda = 0; venda < 60; ++venda) {
    SCOPED_TRACE("venda " + std::to_string(venda));
    TTransacao transacao(Banco());
    // Each sale clears the whole item, payment and card tables, so only this sale's rows remain.
    Sql("DELETE FROM " + di.tabela);
    Sql("DELETE FROM " + dp.tabela);
    Sql("DELETE FROM " + dc.tabela);
    const int quantos = reprodutor ? 2 : std::uniform_int_distribution<int>(1, 6)(aleatorio);
    double total = 0;
    for (int i = 1; i <= quantos; ++i) {
      TVendaItem item;
      item.ven_ds_referencia = kVenda;
      item.pro_ds_referencia = "00020";
      item.vei_cd_sequencia = i;
      item.vei_ds_cfop = "5102";
      item.vei_ds_cst = "000";
      item.vei_ds_csosn = "0";
      item.vei_vl_quantidade = reprodutor ? 1 : milesimos(20000);
      item.vei_vl_fiscal = reprodutor ? (i == 1 ? 154.255 : 7.005) : milesimos(99999);
      // The subtotal is rounded to three decimals, with a floor of 0.011, so no item is worth less
      // than a cent.
      item.vei_vl_subtotal_fiscal = std::round(item.vei_vl_quantidade * item.vei_vl_fiscal * 1000) / 1000;
      if (item.vei_vl_subtotal_fiscal < 0.01) item.vei_vl_subtotal_fiscal = 0.011;
      // A discount is drawn in 40% of items and never exceeds half the subtotal, so the base stays
      // positive.
      item.vei_vl_desconto_fiscal = reprodutor ? (i == 2 ? 0.505 : 0) : chance(40) ? std::min(milesimos(5000), item.vei_vl_subtotal_fiscal / 2) : 0;
      item.vei_vl_acrescimo_fiscal = !reprodutor && chance(25) ? milesimos(3000) : 0;
      const double base = item.vei_vl_subtotal_fiscal - item.vei_vl_desconto_fiscal + item.vei_vl_acrescimo_fiscal;
      item.vei_vl_item = base;
      item.vei_vl_base_calc_icms = base;
      item.vei_vl_pr_icms = 18;
      item.vei_vl_icms = base * 0.18;
      item.vei_ds_cst_pis = item.vei_ds_cst_cofins = "01";
      item.vei_vl_base_calc_pis = item.vei_vl_base_calc_cofins = base;
      item.vei_vl_pr_pis = 1.65;
      item.vei_vl_pis = base * 0.0165;
      item.vei_vl_pr_cofins = 7.6;
      item.vei_vl_cofins = base * 0.076;
      ASSERT_TRUE(TVendaItemDao(Banco()).incluir(item));
      total += base;
    }
    // Payment lines of three decimals: some short of the total (cash makes up the rest), some over it (change).
    const int linhas = reprodutor ? 1 : std::uniform_int_distribution<int>(1, 4)(aleatorio);
    // Payments aim at 90% or 110% of the total, which gives both a shortfall and change. Each line
    // is target/lines rounded to three decimals.
    const double alvo = reprodutor ? 160.75 : total * (chance(50) ? 0.9 : 1.1);
    for (int l = 0; l < linhas; ++l) {
      TVendaPrazo p;
      p.vep_ds_pedido_referencia = kVenda;
      p.vep_ds_prazo_referencia = "001";
      p.vep_ds_tipo = "DINHEIRO";
      p.vep_vl_valor(std::round(alvo / linhas * 1000) / 1000);
      ASSERT_TRUE(TVendaPrazoDao(Banco()).incluir(p));
    }
    if (!reprodutor && chance(50)) {
      TVendaPrazo p;
      p.vep_ds_pedido_referencia = kVenda;
      p.vep_ds_prazo_referencia = "011";
      p.vep_ds_tipo = "CARTÃO";
      p.vep_vl_valor(milesimos(50000));
      ASSERT_TRUE(TVendaPrazoDao(Banco()).incluir(p));
      TCartao cartao;
      cartao.car_ds_venda_referencia = kVenda;
      cartao.car_ds_adm_referencia("010");
      cartao.car_ds_tipo = "C";
      cartao.car_vl_cartao = p.vep_vl_valor();
      cartao.car_ds_autorizacao = "654321";
      ASSERT_TRUE(TCartaoDao(Banco()).incluir(cartao));
    }
    auto emissor = Emissor(true);
    ASSERT_TRUE(emissor->Gerar(false));
    const std::string& xml = emissor->AcbrNFCE().Xml();
    ASSERT_TRUE(teste::ValidoNoEsquema(xml));
    SomasEscritas s = LerSomas(xml);
    // Every ICMSTot field that the items feed must equal the sum of the item tags as written, not
    // the sum of the unrounded stored values.
    for (const auto& [nome, soma] : s.itens) EXPECT_EQ(s.total[nome], soma) << nome;
    auto t = [&](const char* n) { return s.total[n]; };
    EXPECT_EQ(t("vNF"), t("vProd") - t("vDesc") + t("vST") + t("vFCPST") + t("vFrete") + t("vSeg") + t("vOutro") +
                            t("vII") + t("vIPI") + t("vIPIDevol"));
    EXPECT_EQ(s.pago - s.troco, t("vNF"));
    if (reprodutor) {
      // For the reproducer, 161.27 is 154.26 plus 7.01, each item rounded on its own, where
      // rounding the summed 161.26 once would give a cent less. vNF 160.76 is 161.27 less the
      // written 0.51 discount.
      EXPECT_EQ(t("vProd"), V("161.27"));
      EXPECT_EQ(t("vNF"), V("160.76"));
    }
    reprodutor = false;
  }
}

// The ICMS group through the builder for every CST and CSOSN it writes, valid in the schema; the
// group follows the recalculated CST.
TEST_F(NFCeBusinessTest, GrupoDeIcmsPorCstECsosn) {
  // Each case changes only item 2 (or the regime and profiles) and checks the ICMS group written
  // for the shop item.
  const TDescricaoEntidade& di = DescricaoDe<TVendaItem>();
  const TDescricaoEntidade& dp = DescricaoDe<TProduto>();
  const TDescricaoEntidade& de = DescricaoDe<TEmpresa>();
  auto col = [](const TDescricaoEntidade& d, const char* nome) { return d.PorNome(nome)->campo; };
  auto item = [&](const char* prop, const std::string& valor) {
    return "UPDATE " + di.tabela + " SET " + col(di, prop) + " = " + valor + " WHERE " + col(di, "vei_cd_sequencia") +
           " = 2";
  };
  // Switches the company to the Simples Nacional with CRT text 0.
  const std::string simples = "UPDATE " + de.tabela + " SET " + col(de, "unn_fl_imposto") + " = 'S', " +
                              col(de, "pfi_cd_crt") + " = 0";
  // Every item and every product's profile, since the fuel item is recalculated on each build.
  auto csosn = [&](const char* c) {
    // Two statements in one string: every item and every product profile gets the CSOSN, because
    // the fuel item is recalculated from its profile on each build.
    return "UPDATE " + di.tabela + " SET " + col(di, "vei_ds_csosn") + " = '" + c + "'; UPDATE " + dp.tabela +
           " SET " + col(dp, "pti_ds_csosn") + " = '" + c + "'";
  };
  struct Caso {
    std::string nome;
    std::vector<std::string> preparo;
    std::string grupo, codigo;  // the group written for the shop item, and its CST or CSOSN
  };
  std::vector<Caso> casos;
  // CSTs are stored with a leading origin digit, such as '000'. 41 and 50 share the ICMS40 group,
  // and a 20% base reduction is set for the groups that use one.
  for (const auto& [cst, grupo] : std::vector<std::pair<std::string, std::string>>{
           {"00", "ICMS00"}, {"10", "ICMS10"}, {"20", "ICMS20"}, {"30", "ICMS30"}, {"40", "ICMS40"}, {"41", "ICMS40"},
           {"50", "ICMS40"}, {"60", "ICMS60"}, {"61", "ICMS61"}, {"70", "ICMS70"}, {"90", "ICMS90"}})
    casos.push_back({"CST " + cst, {item("vei_ds_cst", "'0" + cst + "'"), item("vei_vl_pr_red_bc_icms", "20")}, grupo, cst});
  // CSOSNs 103, 300 and 400 are written in the ICMSSN102 group and 203 in ICMSSN202. The
  // recalculated case that follows expects the profile's CST 60 over the stored 00.
  for (const auto& [c, grupo] : std::vector<std::pair<std::string, std::string>>{
           {"101", "ICMSSN101"}, {"102", "ICMSSN102"}, {"103", "ICMSSN102"}, {"201", "ICMSSN201"}, {"202", "ICMSSN202"},
           {"203", "ICMSSN202"}, {"300", "ICMSSN102"}, {"400", "ICMSSN102"}, {"500", "ICMSSN500"}, {"900", "ICMSSN900"}})
    casos.push_back({"CSOSN " + c, {simples, csosn(c.c_str())}, grupo, c});
  // Stored as taxed, recalculated from the product's profile as ST: the group is the profile's.
  casos.push_back({"recalculated 00 -> 60",
                   {item("vei_ds_cst_pis", "'99'"),
                    "UPDATE " + dp.tabela + " SET " + col(dp, "pti_ds_cst_saida") + " = '060' WHERE " +
                        col(dp, "pro_cd_produto") + " = 20"},
                   "ICMS60", "60"});
  // A build that throws is reported and the next case runs, so one bad group does not hide the
  // rest.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TTransacao transacao(Banco());
    for (const std::string& sql : c.preparo) Sql(sql);
    auto emissor = Emissor(true);
    try {
      emissor->Gerar(false);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const std::string& xml = emissor->AcbrNFCE().Xml();
    EXPECT_TRUE(teste::ValidoNoEsquema(xml));
    // The second det is found by its literal opening tag, and its text runs up to the next closing
    // det.
    const std::size_t segundo = xml.find("<det nItem=\"2\">");
    ASSERT_NE(segundo, std::string::npos);
    const std::string det = xml.substr(segundo, xml.find("</det>", segundo) - segundo);
    // The group must open with orig 0 followed by CST or CSOSN, chosen by the length of the
    // expected code: three characters means a CSOSN.
    EXPECT_NE(det.find("<ICMS><" + c.grupo + "><orig>0</orig><" + (c.codigo.size() == 3 ? "CSOSN>" : "CST>") + c.codigo),
              std::string::npos)
        << det.substr(det.find("<imposto>"), 200);
  }
}

}  // namespace
}  // namespace vorzo::fiscal
