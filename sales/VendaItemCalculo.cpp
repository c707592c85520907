// The item price stages and the item taxes, in four-decimal fixed point with exact products and
// quotients; the write-back of the tax columns.
#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/Documentos.hpp"
#include "records/Empresa.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/ValorExato.hpp"
#include "records/Produto.hpp"
#include "sales/Tributos.hpp"
#include "sales/VendaItem.hpp"

namespace vorzo {

namespace {

using V = ValorExato;

// A floating field as an exact amount.
V X(double valor) { return V(C(valor)); }
// Converts a fixed-point amount back to the double nearest it, the form every field of the record
// holds.
double Dbl(Currency valor) { return valor.ParaDouble(); }
// The default-constructed amount, used as the zero in every sign test and equality test below.
const Currency kZero;

// Exact 100, the divisor that turns every stored percentage into a share.
V Cem() { return V::DeInteiro(100); }

// The CST without its origin digit: "60" for "060".
std::string Cauda(std::string_view cst) {
  // Trimming first lets a padded CST still match. A CST of one character or less has no tail and
  // gives an empty string, which matches none of the tails tested in this file.
  const std::string t = Trim(cst);
  return t.size() > 1 ? t.substr(1, 2) : std::string();
}

// Decides whether the effective ICMS rates apply: CST tails 60 or 70, or CSOSN 500.
// LerDadosImposto and CalcularImpostoComDados both ask it, so the rows read and the rows used come
// from the same test.
bool PedeAliquotaEfetiva(std::string_view cst, std::string_view csosn) {
  const std::string cauda = Cauda(cst);
  return cauda == "60" || cauda == "70" || Trim(csosn) == "500";
}

// Product types are compared after trimming; only exactly "SERVICO" counts as a service, which
// skips ICMS, FCP and the effective rates.
bool EServico(std::string_view tipo) { return Trim(tipo) == "SERVICO"; }

// The item's description used in every error line of the calculation, built from its line number,
// sale code and product code.
std::string NomeItem(const TVendaItem& item) {
  return "item " + std::to_string(item.vei_cd_sequencia) + " da venda " + item.ven_ds_referencia + " (produto " +
         item.pro_ds_referencia + ")";
}

// "update itemped set  c1 = v1, c2 = v2 where vei_cd_itemped =  key"
class MontadorUpdate {
 public:
  // The connection is held only to quote text values, so it must outlive the builder.
  explicit MontadorUpdate(const TConexao& conexao) : conexao_(conexao) {}
  // Numbers go through ValorParaSql, codes as plain integers, texts quoted by the connection.
  MontadorUpdate& Numero(const char* coluna, double valor) { return Par(coluna, ValorParaSql(valor)); }
  MontadorUpdate& Codigo(const char* coluna, int32_t valor) { return Par(coluna, std::to_string(valor)); }
  MontadorUpdate& Texto(const char* coluna, std::string_view valor) { return Par(coluna, conexao_.Literal(valor)); }
  // Pairs are written in the order they were added; the statement's text, double spaces included,
  // is also what the log line shows.
  std::string Sql(int32_t chave) const {
    std::string pares;
    for (const auto& [coluna, valor] : colunas_) pares += (pares.empty() ? "" : ", ") + coluna + " = " + valor;
    return "update itemped set  " + pares + " where vei_cd_itemped =  " + std::to_string(chave);
  }
  // The statement with its prefixes, and what a batch needs to join it with others.
  TAtualizacaoItem Atualizacao(int32_t chave, const char* prefixoLog, const char* prefixoFalha) const {
    // The column list is copied into the statement so that a batch can later rebuild it as part of
    // a joined UPDATE.
    return {Sql(chave), prefixoLog, prefixoFalha, chave, colunas_};
  }

 private:
  // Each setter appends one pair and returns the builder, so calls chain.
  MontadorUpdate& Par(const char* coluna, const std::string& valor) {
    colunas_.emplace_back(coluna, valor);
    return *this;
  }
  const TConexao& conexao_;
  std::vector<std::pair<std::string, std::string>> colunas_;
};

// One UPDATE of the items' rows: each column a CASE on the row's key giving each item its own
// value, the columns an item does not set kept. The CASE ends in the column itself, so its type is
// the column's and each value converts to it as it does in the item's own statement.
// (VALUES rows would type a column of only quoted texts or nulls as text, which an integer or
// boolean column does not take.) Empty when some item would set a column twice: only the
// statements one by one give that the order it needs.
std::string SqlAtualizacaoItens(const std::vector<TAtualizacaoItem>& atualizacoes) {
  // chaves keeps the item keys in first-seen order for the IN list, colunas keeps the columns in
  // first-seen order, porColuna holds each column's (key, value) pairs, and definidas catches an
  // item naming the same column twice.
  std::vector<int32_t> chaves;
  std::vector<std::string> colunas;
  std::map<std::string, std::vector<std::pair<int32_t, const std::string*>>> porColuna;
  std::set<std::pair<int32_t, std::string>> definidas;
  for (const TAtualizacaoItem& a : atualizacoes) {
    // A statement with no positive key or no columns cannot be placed in a CASE, so the whole
    // batch gives an empty string and the caller runs the statements one by one.
    if (a.chave <= 0 || a.colunas.empty()) return {};
    if (std::find(chaves.begin(), chaves.end(), a.chave) == chaves.end()) chaves.push_back(a.chave);
    for (const auto& [coluna, valor] : a.colunas) {
      // An item setting one column in two statements needs them run in order, which a single CASE
      // cannot express, so the join is abandoned.
      if (!definidas.emplace(a.chave, coluna).second) return {};
      auto [it, nova] = porColuna.try_emplace(coluna);
      if (nova) colunas.push_back(coluna);
      // The value is kept as a pointer into the statement's own column list; the input vector is
      // const and outlives the string built from it.
      it->second.emplace_back(a.chave, &valor);
    }
  }
  std::string sets;
  for (const std::string& coluna : colunas) {
    // For keys 7 and 9 this gives "vei_vl_icms = CASE vei_cd_itemped WHEN 7 THEN 1.5 WHEN 9 THEN 2
    // ELSE vei_vl_icms END".
    sets += (sets.empty() ? "" : ", ") + coluna + " = CASE vei_cd_itemped";
    for (const auto& [chave, valor] : porColuna[coluna]) sets += " WHEN " + std::to_string(chave) + " THEN " + *valor;
    sets += " ELSE " + coluna + " END";
  }
  std::string lista;
  // The IN list limits the UPDATE to the batch's rows, so the ELSE branch only touches rows of
  // items that set some other column.
  for (const int32_t chave : chaves) lista += (lista.empty() ? "" : ", ") + std::to_string(chave);
  return "update itemped set " + sets + " where vei_cd_itemped IN (" + lista + ")";
}

}  // namespace

// ---- Price stages ----

void TVendaItem::CalcularPreco(const TConfigPistaPDV*) {
  // With no gross price the gross equals the item price, so no price-difference discount or
  // surcharge arises.
  if (vei_vl_preco_bruto <= 0) vei_vl_preco_bruto = vei_vl_preco_item;
  // A quantity below half a ten-thousandth is no quantity in four decimals either.
  if (vei_vl_quantidade <= 0 || C(vei_vl_quantidade) <= kZero) vei_vl_quantidade = 1;
  const Currency P = C(vei_vl_preco_item);
  const Currency PB = C(vei_vl_preco_bruto);
  const Currency q = C(vei_vl_quantidade);

  // The loyalty discount is the sum of the direct and prorated loyalty discounts.
  vei_vl_desc_fidelidade = Dbl(C(vlr_FidelidadeDescontoDireto) + C(vlr_FidelidadeDescontoRateio));
  // Subtotal at the item price, rounded to cents: P 5.49 and q 3 give 16.47.
  const Currency S = R2(V(P) * V(q));
  vei_vl_subtotal_preco_item = Dbl(S);
  const Currency SB = R2(V(PB) * V(q));
  vei_vl_item_bruto = Dbl(SB);
  // The maximum discount is a percentage of the gross subtotal: 10% with PB 5.00 and q 2 gives
  // 1.00.
  ValorDescontoMaximo = Dbl(R2(X(PercentualDescontoMaximo) / Cem() * V(PB) * V(q)));
  // A negative d means the item price is below the gross price.
  const Currency d = S - SB;
  TotalDescontoValidar = Dbl(R2(C(vlr_DescontoRateio) - C(vlr_FidelidadeDescontoRateio) + C(DescontoDigitado)));

  // A price below the gross price counts as a discount of the item, one above it as a surcharge.
  Currency descontoItem = C(DescontoDigitado) + C(vlr_desconto_inforlub);
  Currency acrescimoItem = C(AcrescimoDigitado);
  // With P 4.50, PB 5.00 and q 2, S is 9.00, SB is 10.00 and d is -1.00, so 1.00 is added to the
  // item's discount; a positive d goes to the surcharge instead.
  if (d < kZero) descontoItem -= d;
  if (d > kZero) acrescimoItem += d;
  vei_vl_desconto_item = Dbl(descontoItem);
  vei_vl_acrescimo_item = Dbl(acrescimoItem);
  vei_vl_desconto_bruto = Dbl(descontoItem + C(vlr_DescontoRateio) + C(vei_vl_desc_fidelidade));
  vei_vl_acrescimo_bruto = Dbl(acrescimoItem + C(vlr_AcrescimoRateio));
  // The net typed and prorated discount, surcharges subtracted; the price difference d is not part
  // of it.
  TotalDescontosDigitado =
      Dbl((C(DescontoDigitado) + C(vlr_DescontoRateio)) - (C(AcrescimoDigitado) + C(vlr_AcrescimoRateio)));
  // Unlike vei_vl_desconto_item, these totals leave out the price difference d but add the
  // integration amounts and the prorated parts.
  vei_vl_desconto =
      Dbl(C(DescontoDigitado) + C(vlr_DescontoRateio) + C(vlr_desconto_inforlub) + C(DescontoIntegracaoDestacado));
  vei_vl_acrescimo = Dbl(C(AcrescimoDigitado) + C(vlr_AcrescimoRateio) + C(AcrescimoIntegracaoDestacado));

  // The item's own net adjustment and the prorated one, then their shares per unit.
  const Currency A = R3(C(AcrescimoDigitado) + C(AcrescimoIntegracaoDestacado) - C(DescontoDigitado) -
                        C(vlr_desconto_inforlub) - C(DescontoIntegracaoDestacado));
  const Currency B = R3(C(vlr_AcrescimoRateio) - C(vlr_DescontoRateio));
  // q is positive here because of the quantity rule above.
  const Currency a = R3(V(A) / V(q));
  const Currency b = R3(V(B) / V(q));

  // The calculated price carries only the item's own adjustment, not the prorated one.
  vei_vl_preco_venda_calculado = Dbl(R2(P + a));
  vei_vl_subtotal_preco_venda_calculado = Dbl(R2(S + A));
  // The unit price and the total are adjusted separately, never derived from each other.
  const Currency PF = R2(P + a + b);
  const Currency SF = R2(S + A + B);
  vei_vl_preco_final = Dbl(PF);
  vei_vl_subtotal_preco_final = Dbl(SF);
  vei_vl_preco_unitario = Dbl(PF);
  vei_vl_item = Dbl(SF);
  // The rounding gap between the total and unit price times quantity, plus the manual adjustment:
  // -0.01 in the example above.
  vei_vl_ajuste = Dbl(R2(V(SF) - V(PF) * V(q)) + C(DescontoAcrescimoAjuste));

  // With a direct loyalty discount the integration prices keep whatever they already held.
  if (C(vlr_FidelidadeDescontoDireto) == kZero) {
    vei_vl_integracao_subtotal_preco_item = Dbl(S);
    vei_vl_integracao_preco_item = Dbl(P);
  }
  // Runs after the totals are set, so the adjustment is added to them once. The fiscal subtotal
  // copied below therefore includes it too.
  if (C(DescontoAcrescimoAjuste) != kZero) ProcessarAjuste(DescontoAcrescimoAjuste);

  // By default the fiscal price is the item price and the fiscal discount and surcharge equal the
  // item's own.
  vei_vl_fiscal = Dbl(P);
  vei_vl_subtotal_fiscal = vei_vl_subtotal_preco_item;
  vei_vl_desconto_fiscal = vei_vl_desconto;
  vei_vl_acrescimo_fiscal = vei_vl_acrescimo;
  // When discounts are shown separately, the fiscal price becomes the gross price, or the special
  // fiscal base price on a special-priced item, and the gap to the item price becomes fiscal
  // discount or surcharge.
  if (DestacarDescontoAcrescimo) {
    vei_vl_fiscal = Dbl(PB);
    vei_vl_subtotal_fiscal = Dbl(SB);
    if (vei_vl_preco_base_fiscal > 0 && vei_bl_preco_especial) {
      vei_vl_fiscal = Dbl(C(vei_vl_preco_base_fiscal));
      // The fiscal subtotal is recomputed from the base price so that it matches that price times
      // the quantity.
      vei_vl_subtotal_fiscal = Dbl(R2(X(vei_vl_fiscal) * V(q)));
    }
    const Currency fiscal = C(vei_vl_fiscal);
    const Currency subtotalFiscal = C(vei_vl_subtotal_fiscal);
    const Currency subtotalPreco = C(vei_vl_subtotal_preco_item);
    const auto modulo = [](Currency v) { return v < kZero ? -v : v; };
    // With P 4.50, fiscal price 5.00 and q 2, the fiscal subtotal is 10.00 against 9.00, so the
    // fiscal discount is 1.00 plus vei_vl_desconto.
    if (P < fiscal) vei_vl_desconto_fiscal = Dbl(modulo(subtotalFiscal - subtotalPreco) + C(vei_vl_desconto));
    if (P > fiscal) vei_vl_acrescimo_fiscal = Dbl(modulo(subtotalPreco - subtotalFiscal) + C(vei_vl_acrescimo));
  }
  // ISS is taken on the final total and only when a rate is set; otherwise vei_vl_iss keeps its
  // value.
  if (vei_vl_pr_iss > 0) vei_vl_iss = Dbl(R2(X(vei_vl_pr_iss) / Cem() * X(vei_vl_item)));

  // Copied after ProcessarAjuste, so this value holds the adjustment once; the earlier addition to
  // vlr_PrecoFinal is overwritten.
  vlr_PrecoFinal = vei_vl_subtotal_preco_final;
  vlr_DescontoAcrescimo = Dbl(C(AcrescimoDigitado) - C(DescontoDigitado));
  // The screen shows the gross price while a typed discount or surcharge is in effect, else the
  // item price.
  vlr_ValorUnitarioTela = C(vlr_DescontoAcrescimo) != kZero ? vei_vl_preco_bruto : vei_vl_preco_item;
}

void TVendaItem::CalcularPrecoItem(double pdPrecoItem, std::string_view psEspecial) {
  // A price of 0 or less keeps the item's current price.
  if (pdPrecoItem > 0) {
    vei_vl_preco_item = pdPrecoItem;
    vei_vl_preco_unitario = pdPrecoItem;
  }
  // An empty flag keeps the item's special-price flag as it is.
  if (!psEspecial.empty()) vei_fl_preco_especial(std::string(psEspecial));
  CalcularPreco();
}

void TVendaItem::ProcessarAjuste(double pdValorAjuste, const TConfigPistaPDV*) {
  const Currency ajuste = C(pdValorAjuste);
  // A zero adjustment after rounding to four decimals changes nothing.
  if (ajuste == kZero) return;
  // Every final-total field gets the same amount, each rounded to four decimals again.
  for (double* campo : {&vlr_PrecoFinal, &vei_vl_item, &vei_vl_subtotal_preco_item, &vei_vl_subtotal_preco_final,
                        &vei_vl_subtotal_preco_venda_calculado}) {
    *campo = Dbl(C(*campo) + ajuste);
  }
}

// Every argument but the price is ignored, and the item is not changed.
double TVendaItem::CalcularPrecoItemFidelidade(int32_t, std::string_view, double pdPrecoItem, double, bool, bool, bool,
                                               double, double, std::string_view, double, double) {
  return pdPrecoItem;
}

// ---- ICMS base ----

double TVendaItem::Calulo_BaseIcms(std::string_view uf_cliente, std::string_view uf_empresa, const TProduto*) {
  // The base depends only on the CST tail: 00 and 10 use the full value, 20 and 70 a reduced one,
  // and any other tail gives 0.
  const std::string cauda = Cauda(vei_ds_cst);
  const Currency item = C(vei_vl_item);
  // vei_vl_pr_red_bc_icms is the share of the base taken off; a derived factor is the share that
  // stays. A fixed reduction is applied exactly, never through a rounded factor.
  bool reducaoFixa = false;
  // Tails 20 and 40 set the reduction factor. For 40 the base is still 0 further down; only
  // vei_vl_pr_reducaoicms is set.
  if (cauda == "20" || cauda == "40") {
    const Currency reducao = C(vei_vl_pr_red_bc_icms);
    if (reducao > kZero) {
      // A reduction over 100% would make the base negative, so it is logged and the base and
      // factor are both 0.
      if (reducao > C(100.0)) {
        GravarLogErro("Redução de base do ICMS de " + TextoDecimal(vei_vl_pr_red_bc_icms) + "% acima de 100% no " +
                      NomeItem(*this) + ": base de cálculo 0.");
        vei_vl_pr_reducaoicms = 0;
        return 0;
      }
      reducaoFixa = true;
      // A reduction of 33.33 leaves a factor of 0.6667; the base below uses the percentage itself
      // rather than this factor.
      vei_vl_pr_reducaoicms = ((Cem() - V(reducao)) / Cem()).ParaDouble();
    } else if (uf_cliente.empty()) {
      GravarLogErro("CST 020 e UF do cliente para cálculo da redução de base não identificada!");
      return 0;
    } else {
      const V interestadual = V::DeInteiro(AliquotaIcmsInterestadual(uf_empresa, uf_cliente));
      if (cauda == "40") {
        // For tail 40 the factor is the interstate rate as a share: 12 gives 0.12.
        vei_vl_pr_reducaoicms = Dbl(R4(interestadual / Cem()));
      } else {
        const Currency aliquota = C(vei_vl_pr_icms);
        if (aliquota == kZero) {
          GravarLogErro("CST 020 sem alíquota de ICMS para a redução de base pela alíquota interestadual no " +
                        NomeItem(*this) + ": base de cálculo 0.");
          return 0;
        }
        // The share of the base that stays is the interstate rate over the item rate: 12 and 18
        // give 0.6667, so an item of 100.00 has a base of 66.67.
        const Currency fator = R4(interestadual / V(aliquota));
        if (fator >= C(1.0)) {
          // At or below the interstate rate the derived share would keep the whole base or raise
          // it: a reduction never raises the tax, so the base is the item's value.
          GravarLogErro("CST 020 com fator de redução derivado " + fator.Texto() + " (alíquota interestadual " +
                        TextoDecimal(interestadual.ParaDouble()) + " / alíquota " + aliquota.Texto() + ") no " +
                        NomeItem(*this) + ": sem redução, base de cálculo igual ao valor do item.");
          // A factor of 1 keeps the whole base, so the tax never rises above the unreduced one.
          vei_vl_pr_reducaoicms = 1;
        } else {
          vei_vl_pr_reducaoicms = Dbl(fator);
        }
      }
    }
  }
  // The 0 returned from the guards above applies before this point; a tail of 70 does not set a
  // factor above, so it uses the vei_vl_pr_reducaoicms the item already had.
  if (cauda == "00" || cauda == "10") return Dbl(item);
  if (cauda == "20" || cauda == "70") {
    // The fixed reduction is applied to the value directly: 100.00 with 33.33 off gives 66.67.
    if (reducaoFixa) return Dbl(R2(V(item) * (Cem() - X(vei_vl_pr_red_bc_icms)) / Cem()));
    return Dbl(R2(V(item) * X(vei_vl_pr_reducaoicms)));
  }
  return 0;
}

double TVendaItem::Calulo_BaseIcmsST() const {
  const std::string cauda = Cauda(vei_ds_cst);
  // The ST base is the item's whole value, with no reduction.
  return cauda == "10" || cauda == "30" || cauda == "70" ? vei_vl_item : 0;
}

// ---- Taxes ----

const TLeiturasImpostoVenda::Empresa& TLeiturasImpostoVenda::DadosEmpresa(TConexao& conexao) {
  // The company row with key 0 is read on the first call. If the read throws, nothing is stored,
  // so the next call tries again.
  if (!empresa_) {
    TEmpresaDao empresas(conexao);
    const TEmpresa empresa = empresas.Read(0);
    empresa_ = Empresa{empresa.unn_ds_uf, empresa.SimplesNacional(), empresa.pfi_cd_crt,
                       empresa.unn_bl_desc_icms_base_piscofins};
  }
  return *empresa_;
}

int32_t TLeiturasImpostoVenda::CodigoCfop(TConexao& conexao, const std::string& cfop) {
  // The result is kept per CFOP text, a 0 for an unknown CFOP included, so an unknown CFOP is
  // queried once per sale.
  if (auto it = cfops_.find(cfop); it != cfops_.end()) return it->second;
  TCfopDao cfops(conexao);
  return cfops_[cfop] = cfops.LerCfop(cfop).cfo_cd_cfop;
}

const TTributoCfop& TLeiturasImpostoVenda::TributoDoCfop(TConexao& conexao, int32_t cdCfop) {
  if (auto it = tributos_.find(cdCfop); it != tributos_.end()) return it->second;
  TTributoCfopDao tributos(conexao);
  // When several profiles share a CFOP, the one with the lowest key is taken.
  return tributos_[cdCfop] =
             tributos.ReadObject("SELECT TTributoCfop.* FROM TTributoCfop WHERE TTributoCfop.tcf_cd_cfop = " +
                                 std::to_string(cdCfop) + " ORDER BY TTributoCfop.tcf_cd_tributo_cfop LIMIT 1");
}

const TProdutoAliqEfetiva& TLeiturasImpostoVenda::AliquotaDoProduto(TConexao& conexao, int32_t produto,
                                                                     const std::string& uf) {
  // Effective rates depend on the company's state as well, so the key is the product and state
  // pair; an empty result is kept too.
  const auto chave = std::make_pair(produto, uf);
  if (auto it = aliquotasProduto_.find(chave); it != aliquotasProduto_.end()) return it->second;
  TProdutoAliqEfetivaDao porProduto(conexao);
  return aliquotasProduto_[chave] = porProduto.BuscarAl_quotas(produto, uf);
}

const TTributIcmsAliqEfetiva& TLeiturasImpostoVenda::AliquotaDoPerfil(TConexao& conexao, int32_t perfil,
                                                                      const std::string& uf) {
  const auto chave = std::make_pair(perfil, uf);
  if (auto it = aliquotasPerfil_.find(chave); it != aliquotasPerfil_.end()) return it->second;
  TTributIcmsAliqEfetivaDao porPerfil(conexao);
  return aliquotasPerfil_[chave] = porPerfil.BuscarAl_quotas(perfil, uf);
}

const TProduto& TLeiturasImpostoVenda::ProdutoPorCodigo(TConexao& conexao, const std::string& codigo) {
  if (auto it = produtos_.find(codigo); it != produtos_.end()) return it->second;
  TProdutoDao produtos(conexao);
  return produtos_[codigo] = produtos.ReadReferencia(codigo);
}

// A key with no row is kept as an empty product, so later calls for it go straight to the code.
const TProduto& TLeiturasImpostoVenda::ProdutoPorChave(TConexao& conexao, int32_t chave) {
  if (auto it = produtosPorChave_.find(chave); it != produtosPorChave_.end()) return it->second;
  TProdutoDao produtos(conexao);
  return produtosPorChave_[chave] = produtos.ReadIDQ(chave);
}

const TProduto& TLeiturasImpostoVenda::ProdutoDoItem(TConexao& conexao, const TVendaItem& item) {
  // The key is trusted only when its row exists (a nonzero key in the result); otherwise the item
  // falls back to its stored code.
  if (item.vei_cd_produto > 0) {
    const TProduto& produto = ProdutoPorChave(conexao, item.vei_cd_produto);
    if (produto.pro_cd_produto != 0) return produto;
  }
  return ProdutoPorCodigo(conexao, item.pro_ds_referencia);
}

void TLeiturasImpostoVenda::LerProdutosDosItens(TConexao& conexao, const std::vector<TVendaItem>& itens) {
  // Items without a key go into the code list; keyed items whose rows are not yet kept are
  // gathered for one IN query.
  std::vector<std::string> codigos;
  std::string chaves;
  for (const TVendaItem& item : itens) {
    if (item.vei_cd_produto <= 0) {
      codigos.push_back(item.pro_ds_referencia);
    } else if (!produtosPorChave_.count(item.vei_cd_produto)) {
      chaves += (chaves.empty() ? "" : ", ") + std::to_string(item.vei_cd_produto);
    }
  }
  // The code reads go first; the key query below then fetches only keys that are not already kept.
  LerProdutos(conexao, codigos);
  if (chaves.empty()) return;
  TProdutoDao produtos(conexao);
  for (TProduto& p : produtos.readList("SELECT TProduto.* FROM TProduto WHERE TProduto.pro_cd_produto IN (" + chaves +
                                       ") ORDER BY TProduto.pro_cd_produto")) {
    // try_emplace keeps rows that are already stored. A key the query does not return stays
    // unstored, so ProdutoPorChave reads it on its own later.
    produtosPorChave_.try_emplace(p.pro_cd_produto, std::move(p));
  }
}

void TLeiturasImpostoVenda::LerProdutos(TConexao& conexao, const std::vector<std::string>& codigos) {
  std::string lista;
  for (const std::string& codigo : codigos) {
    // Blank codes and codes already kept are left out, and every code is quoted by the connection.
    if (Trim(codigo).empty() || produtos_.count(codigo)) continue;
    lista += (lista.empty() ? "" : ", ") + conexao.Literal(codigo);
  }
  if (lista.empty()) return;
  TProdutoDao produtos(conexao);
  for (TProduto& p : produtos.readList("SELECT TProduto.* FROM TProduto WHERE TProduto.pro_ds_referencia IN (" + lista +
                                       ") ORDER BY TProduto.pro_cd_produto")) {
    // Rows come by key: the first of a code is the one its own read would give.
    const std::string codigo = p.CodigoGravado();
    // Only a row whose stored code is exactly one that was asked for is kept. Because rows arrive
    // in key order and try_emplace keeps the first, each code gets its lowest key.
    if (std::find(codigos.begin(), codigos.end(), codigo) != codigos.end()) produtos_.try_emplace(codigo, std::move(p));
  }
}

const TCbsIbsClassificacaoTributaria& TLeiturasImpostoVenda::Classificacao(TConexao& conexao, int32_t codigo) {
  if (auto it = classificacoes_.find(codigo); it != classificacoes_.end()) return it->second;
  TCbsIbsClassificacaoTributariaDao classificacoes(conexao);
  return classificacoes_[codigo] = classificacoes.Read(codigo);
}

TDadosImpostoItem TVendaItem::LerDadosImposto(const TProduto& vProduto, TConexao& vConexao) const {
  // A fresh set of reads, so every call queries the database for everything.
  TLeiturasImpostoVenda leituras;
  return LerDadosImposto(vProduto, vConexao, leituras);
}

TDadosImpostoItem TVendaItem::LerDadosImposto(const TProduto& vProduto, TConexao& vConexao,
                                              TLeiturasImpostoVenda& leituras) const {
  TDadosImpostoItem d;
  {
    const TLeiturasImpostoVenda::Empresa& empresa = leituras.DadosEmpresa(vConexao);
    d.ufEmpresa = empresa.uf;
    d.simplesNacional = empresa.simplesNacional;
    d.crt = empresa.crt;
    d.descontaIcmsBasePisCofins = empresa.descontaIcmsBasePisCofins;
  }
  d.cdCfop = leituras.CodigoCfop(vConexao, vei_ds_cfop);
  d.tributoCfop = leituras.TributoDoCfop(vConexao, d.cdCfop);
  // The CST and CSOSN the calculation will hold decide whether the effective rates are read.
  const bool porCfop = d.tributoCfop.tcf_cd_tributo_cfop > 0;
  const std::string& cst = porCfop ? d.tributoCfop.pti_ds_cst_saida : vProduto.pti_ds_cst_saida;
  const std::string& csosn = porCfop ? d.tributoCfop.pti_ds_csosn_saida : vProduto.pti_ds_csosn;
  const int32_t perfil = porCfop ? d.tributoCfop.pti_cd_produto_tribut_icms : vei_cd_produto_tribut_icms;
  if (!EServico(vProduto.pro_fl_tipo()) && PedeAliquotaEfetiva(cst, csosn)) {
    d.leuAliquotaEfetiva = true;
    d.aliqEfetivaProduto = leituras.AliquotaDoProduto(vConexao, vProduto.pro_cd_produto, d.ufEmpresa);
    // The profile's rates are read only when the product has no row of its own, which is the order
    // CalcularImpostoComDados uses them.
    if (d.aliqEfetivaProduto.pae_cd_produto_aliq_efetiva <= 0) {
      d.aliqEfetivaPerfil = leituras.AliquotaDoPerfil(vConexao, perfil, d.ufEmpresa);
    }
  }
  // The product is read again from the item's own key or code, and it may differ from vProduto.
  // Only its type and ISS percentage are used, for the ISS deducted from the CBS/IBS base.
  const TProduto& relido = leituras.ProdutoDoItem(vConexao, *this);
  d.tipoProdutoRelido = relido.pro_fl_tipo();
  d.issPercentualRelido = relido.pun_vl_iss_percentual;
  // The classification comes from vProduto's code, not from the product read again.
  d.classificacao = leituras.Classificacao(vConexao, vProduto.ctp_cd_cbs_ibs_classi_trib);
  return d;
}

TValoresCarregados TVendaItem::CalcularImpostoComDados(std::string_view uf_cliente, bool pbEmissaoNfe,
                                                       const TProduto& vProduto, const TDadosImpostoItem& dados) {
  TValoresCarregados carregados;
  // An empty client state counts as the company's own: no interstate rate, and FCP applies.
  const std::string ufCliente = uf_cliente.empty() ? dados.ufEmpresa : std::string(uf_cliente);
  // The item's earlier classification lets the write-back tell whether a classification was newly
  // found.
  carregados.cdClassificacao = vei_cd_cbs_ibs_classi_trib;

  // The product's profile.
  vei_ds_cst = vProduto.pti_ds_cst_saida;
  vei_vl_pr_icms = vProduto.pti_vl_pr_icms_saida;
  // This holds the product's rate before the interstate or CFOP override, so any override makes
  // the ICMS statement part of the write-back.
  carregados.aliquotaIcmsProduto = vei_vl_pr_icms;
  // The earlier tax values are captured before they are reset below, so the write-back can compare
  // against them.
  carregados.icms = vei_vl_icms;
  carregados.pis = vei_vl_pis;
  carregados.cofins = vei_vl_cofins;
  carregados.cstPis = vei_ds_cst_pis;
  carregados.cstCofins = vei_ds_cst_cofins;
  vei_ds_cst_pis = vProduto.ptp_ds_cst_pis_saida;
  vei_ds_cst_cofins = vProduto.ptp_ds_cst_cofins_saida;
  double aliquotaFcp = vProduto.pti_vl_pr_fcp;
  vei_cd_motivo_desoneracao = vProduto.pti_cd_motivo_desoneracao;
  vei_vl_pr_bc_pis_saida = vProduto.ptp_vl_pr_bc_pis_saida;
  vei_vl_pr_pis_saida = vProduto.ptp_vl_pr_pis_saida;
  vei_vl_pr_bc_cofins_saida = vProduto.ptp_vl_pr_bc_cofins_saida;
  vei_vl_pr_cofins_saida = vProduto.ptp_vl_pr_cofins_saida;
  vei_vl_pr_red_bc_icms = vProduto.pti_vl_pr_red_bc_icms;
  vei_ds_csosn = vProduto.pti_ds_csosn;

  // The interstate rate applies only on an NF-e to another state and only when the product has a
  // positive rate.
  if (ufCliente != dados.ufEmpresa && pbEmissaoNfe && vei_vl_pr_icms > 0) {
    vei_vl_pr_icms = AliquotaIcmsInterestadual(dados.ufEmpresa, ufCliente);
  }
  // The CFOP's profile replaces the product's.
  const TTributoCfop& t = dados.tributoCfop;
  // A CFOP profile with a key replaces the product's fields, the interstate rate set just above
  // included.
  if (t.tcf_cd_tributo_cfop > 0) {
    vei_vl_pr_icms = t.pti_vl_pr_icms_saida;
    vei_ds_cst = t.pti_ds_cst_saida;
    aliquotaFcp = t.pti_vl_pr_fcp;
    vei_ds_csosn = t.pti_ds_csosn_saida;
    vei_vl_pr_red_bc_icms = t.pti_vl_pr_red_bc_icms;
    vei_cd_motivo_desoneracao = t.pti_cd_motivo_desoneracao;
    vei_cd_produto_tribut_icms = t.pti_cd_produto_tribut_icms;
    vei_vl_pr_cofins_saida = t.ptp_vl_pr_cofins_saida;
    vei_vl_pr_bc_cofins_saida = t.ptp_vl_pr_bc_cofins_saida;
    vei_ds_cst_cofins = t.ptp_ds_cst_cofins_saida;
    vei_vl_pr_pis_saida = t.ptp_vl_pr_pis_saida;
    vei_vl_pr_bc_pis_saida = t.ptp_vl_pr_bc_pis_saida;
    vei_ds_cst_pis = t.ptp_ds_cst_pis_saida;
  }

  carregados.baseFcp = vei_vl_base_calc_fcp;
  carregados.aliquotaFcp = vei_vl_pr_fcp;
  carregados.fcp = vei_vl_fcp;
  // Every base, rate and value starts at zero, so exempt paths and services leave zeros in the
  // row.
  vei_vl_base_calc_fcp = vei_vl_pr_fcp = vei_vl_fcp = 0;
  vei_vl_base_calc_icms = vei_vl_icms = 0;
  vei_vl_base_calc_pis = vei_vl_pr_pis = vei_vl_pis = 0;
  vei_vl_base_calc_cofins = vei_vl_pr_cofins = vei_vl_cofins = 0;

  // These stay zero for services and when no ICMS is computed, so they subtract nothing from the
  // bases below.
  Currency icms;
  Currency fcp;
  if (!EServico(vProduto.pro_fl_tipo())) {
    Currency base;
    const auto calcularIcms = [&]() {
      base = C(Calulo_BaseIcms(ufCliente, dados.ufEmpresa));
      icms = R2(V(base) * X(vei_vl_pr_icms) / Cem());
    };
    // Under Simples Nacional with CRT 0, ICMS is computed only for CSOSN 900. Otherwise the rate
    // is zeroed and the base stays 0.
    if (dados.simplesNacional && dados.crt == 0) {
      if (Trim(vei_ds_csosn) == "900") {
        calcularIcms();
      } else {
        vei_vl_pr_icms = 0;
      }
    } else {
      calcularIcms();
      // Monophasic retained ICMS is a rate per unit times the quantity: 1.2 over 50 units is
      // 60.00. Without a rate the item keeps its earlier values.
      if (vProduto.pro_pr_mono_icms_ret > 0) {
        vei_pr_mono_icms_ret = vProduto.pro_pr_mono_icms_ret;
        vei_vl_mono_icms_ret = Dbl(R2(X(vei_pr_mono_icms_ret) * X(vei_vl_quantidade)));
      }
    }
    vei_vl_base_calc_icms = Dbl(base);
    vei_vl_icms = Dbl(icms);

    // FCP applies only within the same state, with a positive rate and base: base 100.00 at 2%
    // gives 2.00.
    if (ufCliente == dados.ufEmpresa && aliquotaFcp > 0 && base > kZero) {
      vei_vl_base_calc_fcp = Dbl(base);
      vei_vl_pr_fcp = aliquotaFcp;
      fcp = R2(V(base) * X(aliquotaFcp) / Cem());
      vei_vl_fcp = Dbl(fcp);
    }

    // The published layout carries the effective base reduction wherever it carries the
    // effective rate (ICMS60, ICMS70, ICMSSN500), so the reduction is taken with the rate.
    if (PedeAliquotaEfetiva(vei_ds_cst, vei_ds_csosn)) {
      if (dados.aliqEfetivaProduto.pae_cd_produto_aliq_efetiva > 0) {
        vei_vl_pr_red_bc_icms_efet = dados.aliqEfetivaProduto.pae_vl_pr_reducao_efetiva;
        vei_vl_pr_icms_efet = dados.aliqEfetivaProduto.pae_vl_pr_aliquota_efetiva;
      } else {
        vei_vl_pr_red_bc_icms_efet = dados.aliqEfetivaPerfil.tia_vl_pr_reducao_efetiva;
        vei_vl_pr_icms_efet = dados.aliqEfetivaPerfil.tia_vl_pr_aliquota_efetiva;
      }
    }
    const V itemExato = X(vei_vl_item);
    // Kept at four decimals, not rounded to cents: an item of 100.00 with 20 off has a base of
    // 80.00, and at 18 its effective ICMS is 14.40.
    const Currency baseEfetiva = C(itemExato - itemExato * X(vei_vl_pr_red_bc_icms_efet) / Cem());
    vei_vl_bc_icms_efet = Dbl(baseEfetiva);
    vei_vl_icms_efet = Dbl(C(V(baseEfetiva) * X(vei_vl_pr_icms_efet) / Cem()));
  }

  // The computed ICMS comes off the PIS/COFINS base only when the company's setting says so.
  const Currency deducao = dados.descontaIcmsBasePisCofins ? icms : kZero;
  const Currency subtotalFiscal = C(vei_vl_subtotal_fiscal);
  const Currency descontoFiscal = C(vei_vl_desconto_fiscal);
  // PIS and COFINS share one rule.
  const auto contribuicao = [&](const std::string& cst, double aliquotaSaida, double parteBase, double& baseCampo,
                                double& aliquotaCampo, double& valorCampo) -> Currency {
    const std::string c = Trim(cst);
    // CSTs 04 to 09 carry no contribution, so base and value stay at zero; CST 05 still records
    // the rate.
    if (c == "04" || c == "05" || c == "06" || c == "07" || c == "08" || c == "09") {
      if (c == "05") aliquotaCampo = aliquotaSaida;
      return kZero;
    }
    // The base is the fiscal subtotal less the fiscal discount and any ICMS deduction; the fiscal
    // surcharge is not added here.
    Currency base = subtotalFiscal - descontoFiscal - deducao;
    aliquotaCampo = aliquotaSaida;
    // A base share is applied first: base 100.00 with 50% kept gives 50.00, and a rate of 7.6 then
    // gives 3.80.
    if (parteBase > 0) base = R2(X(parteBase) / Cem() * V(base));
    const Currency valor = R2(V(base) * X(aliquotaCampo) / Cem());
    baseCampo = Dbl(base);
    valorCampo = Dbl(valor);
    return valor;
  };
  const Currency pis = contribuicao(vei_ds_cst_pis, vei_vl_pr_pis_saida, vei_vl_pr_bc_pis_saida, vei_vl_base_calc_pis,
                                    vei_vl_pr_pis, vei_vl_pis);
  const Currency cofins = contribuicao(vei_ds_cst_cofins, vei_vl_pr_cofins_saida, vei_vl_pr_bc_cofins_saida,
                                       vei_vl_base_calc_cofins, vei_vl_pr_cofins, vei_vl_cofins);

  // ISS here uses the product read again; it is only deducted from the CBS/IBS base and is not
  // stored on the item.
  const Currency issServico =
      EServico(dados.tipoProdutoRelido) ? R2(V(subtotalFiscal) * X(dados.issPercentualRelido) / Cem()) : kZero;

  const TCbsIbsClassificacaoTributaria& cl = dados.classificacao;
  // Without a classification row every CBS/IBS field keeps the item's earlier value.
  if (cl.cct_cd_cbs_ibs_classi_tributaria > 0) {
    carregados.achouClassificacao = true;
    vei_cd_cbs_ibs_classi_trib = cl.cct_cd_cbs_ibs_classi_tributaria;
    vei_cd_cbs_ibs = cl.cct_cd_cbs_ibs;
    vei_ds_cbs_cst = vei_ds_ibs_cst = cl.cic_ds_cst;
    vei_ds_cbs_classi_trib = vei_ds_ibs_classi_trib = cl.clt_ds_cod_class_tributaria;
    // Example: fiscal subtotal 100.00, ICMS 18.00, PIS 1.65 and COFINS 7.60, with no surcharge,
    // discount, FCP or ISS, give a base of 72.75.
    const Currency base = subtotalFiscal + C(vei_vl_acrescimo_fiscal) - descontoFiscal - icms - pis - cofins - fcp -
                          issServico;
    // A tax has a base only when its nominal rate is positive, and its value uses the effective
    // rate.
    const Currency baseIbs = cl.cct_vl_aliquota_ibs > 0 ? base : kZero;
    const Currency baseCbs = cl.cct_vl_aliquota_cbs > 0 ? base : kZero;
    vei_vl_bc_ibs = Dbl(baseIbs);
    vei_vl_bc_cbs = Dbl(baseCbs);
    vei_vl_aliquota_Ibs = cl.cct_vl_aliquota_ibs;
    vei_vl_ibs = Dbl(R2(V(baseIbs) * X(cl.cct_vl_aliquota_efetiva_ibs) / Cem()));
    vei_vl_aliquota_cbs = cl.cct_vl_aliquota_cbs;
    vei_vl_cbs = Dbl(R2(V(baseCbs) * X(cl.cct_vl_aliquota_efetiva_cbs) / Cem()));
    vei_vl_reducao_aliquota_ibs = cl.cct_vl_reducao_aliquota_ibs;
    // The effective rates are stored only when a reduction exists, else 0, while the values above
    // use the effective rate in both cases.
    vei_vl_aliquota_efetiva_ibs = cl.cct_vl_reducao_aliquota_ibs > 0 ? cl.cct_vl_aliquota_efetiva_ibs : 0;
    vei_vl_reducao_aliquota = cl.cct_vl_reducao_aliquota;
    vei_vl_aliquota_efetiva_cbs = cl.cct_vl_reducao_aliquota > 0 ? cl.cct_vl_aliquota_efetiva_cbs : 0;
    vei_vl_pr_ad_rem_ibs = vProduto.pun_vl_ad_rem_ibs;
    vei_vl_pr_ad_rem_cbs = vProduto.pun_vl_ad_rem_cbs;
    // The ad rem amounts are per-unit values times the quantity, rounded to cents.
    vei_vl_ad_rem_ibs = Dbl(R2(X(vei_vl_quantidade) * X(vei_vl_pr_ad_rem_ibs)));
    vei_vl_ad_rem_cbs = Dbl(R2(X(vei_vl_quantidade) * X(vei_vl_pr_ad_rem_cbs)));
  }
  return carregados;
}

std::vector<TAtualizacaoItem> TVendaItem::AtualizacoesImposto(const TValoresCarregados& carregados,
                                                              bool pbAtualizarTabela, const TConexao& vConexao) const {
  std::vector<TAtualizacaoItem> lista;
  // Values are compared at four decimals, so double noise alone never causes a write.
  const auto difere = [](double a, double b) { return C(a) != C(b); };
  // CBS/IBS is written when asked, or when this calculation found a classification for an item
  // that had none.
  if (pbAtualizarTabela || (carregados.achouClassificacao && carregados.cdClassificacao <= 0)) {
    MontadorUpdate u(vConexao);
    u.Codigo("vei_cd_cbs_ibs", vei_cd_cbs_ibs)
        .Codigo("vei_cd_cbs_ibs_classi_trib", vei_cd_cbs_ibs_classi_trib)
        .Texto("vei_ds_cbs_cst", vei_ds_cbs_cst)
        .Texto("vei_ds_cbs_classi_trib", vei_ds_cbs_classi_trib)
        .Numero("vei_vl_bc_cbs", vei_vl_bc_cbs)
        .Numero("vei_vl_aliquota_efetiva_cbs", vei_vl_aliquota_efetiva_cbs)
        .Numero("vei_vl_cbs", vei_vl_cbs)
        .Texto("vei_ds_ibs_cst", vei_ds_ibs_cst)
        .Texto("vei_ds_ibs_classi_trib", vei_ds_ibs_classi_trib)
        .Numero("vei_vl_bc_ibs", vei_vl_bc_ibs)
        .Numero("vei_vl_aliquota_efetiva_ibs", vei_vl_aliquota_efetiva_ibs)
        .Numero("vei_vl_ibs", vei_vl_ibs)
        .Numero("vei_vl_pr_ad_rem_cbs", vei_vl_pr_ad_rem_cbs)
        .Numero("vei_vl_ad_rem_cbs", vei_vl_ad_rem_cbs)
        .Numero("vei_vl_pr_ad_rem_ibs", vei_vl_pr_ad_rem_ibs)
        .Numero("vei_vl_ad_rem_ibs", vei_vl_ad_rem_ibs)
        .Numero("vei_vl_aliquota_cbs", vei_vl_aliquota_cbs)
        .Numero("vei_vl_aliquota_Ibs", vei_vl_aliquota_Ibs)
        .Numero("vei_vl_reducao_aliquota", vei_vl_reducao_aliquota)
        .Numero("vei_vl_reducao_aliquota_ibs", vei_vl_reducao_aliquota_ibs);
    lista.push_back(u.Atualizacao(vei_cd_itemped, "atualizacao valores CbsIbsClassificacaoTributaria -> ", "falha atualizacao valores CbsIbsClassificacaoTributaria -> "));
  }
  // ICMS, PIS and COFINS are written when asked or when any of those values, or the ICMS rate,
  // differs from what was loaded. The rate goes to the column ICM.
  if (pbAtualizarTabela || difere(vei_vl_icms, carregados.icms) ||
      difere(vei_vl_pr_icms, carregados.aliquotaIcmsProduto) || difere(vei_vl_pis, carregados.pis) ||
      difere(vei_vl_cofins, carregados.cofins)) {
    MontadorUpdate u(vConexao);
    u.Numero("vei_vl_base_calc_icms", vei_vl_base_calc_icms)
        .Numero("vei_vl_icms", vei_vl_icms)
        .Numero("ICM", vei_vl_pr_icms)
        .Numero("vei_vl_base_calc_pis", vei_vl_base_calc_pis)
        .Numero("vei_vl_pr_pis", vei_vl_pr_pis)
        .Numero("vei_vl_pis", vei_vl_pis)
        .Numero("vei_vl_base_calc_cofins", vei_vl_base_calc_cofins)
        .Numero("vei_vl_pr_cofins", vei_vl_pr_cofins)
        .Numero("vei_vl_cofins", vei_vl_cofins)
        .Numero("vei_pr_mono_icms_ret", vei_pr_mono_icms_ret)
        .Numero("vei_vl_mono_icms_ret", vei_vl_mono_icms_ret);
    lista.push_back(u.Atualizacao(vei_cd_itemped, "atualizacao valores impostos -> ", "falha atualizacao valores impostos -> "));
  }
  // The PIS/COFINS CSTs are written only when asked and only when either changed.
  if (pbAtualizarTabela && (vei_ds_cst_pis != carregados.cstPis || vei_ds_cst_cofins != carregados.cstCofins)) {
    MontadorUpdate u(vConexao);
    u.Texto("vei_ds_cst_pis", vei_ds_cst_pis).Texto("vei_ds_cst_cofins", vei_ds_cst_cofins);
    lista.push_back(u.Atualizacao(vei_cd_itemped, "atualizacao valores impostos -> ", "falha atualizacao cst pis/cofins -> "));
  }
  // FCP is written only when asked and only when its base, rate or value changed.
  if (pbAtualizarTabela && (difere(vei_vl_base_calc_fcp, carregados.baseFcp) ||
                            difere(vei_vl_pr_fcp, carregados.aliquotaFcp) || difere(vei_vl_fcp, carregados.fcp))) {
    MontadorUpdate u(vConexao);
    u.Numero("vei_vl_base_calc_fcp", vei_vl_base_calc_fcp)
        .Numero("vei_vl_pr_fcp", vei_vl_pr_fcp)
        .Numero("vei_vl_fcp", vei_vl_fcp);
    lista.push_back(u.Atualizacao(vei_cd_itemped, "atualizacao fcp -> ", "falha atualizacao fcp -> "));
  }
  return lista;
}

namespace {

// The statement under a savepoint when a transaction is open; its failure logged, not thrown.
void RodarAtualizacao(TConexao& conexao, const TAtualizacaoItem& atualizacao) {
  try {
    // Every statement reuses one savepoint name, taken inside the caller's transaction when one is
    // open. Only exceptions derived from std::exception are caught.
    SobPontoDeSalvamento(conexao, "vorzo_atualizacao_item", [&] { conexao.Executar(atualizacao.sql); });
  } catch (const std::exception& e) {
    GravarLog(atualizacao.prefixoFalha + e.what());
  }
}

}  // namespace

void ExecutarAtualizacaoItem(TConexao& conexao, const TAtualizacaoItem& atualizacao) {
  // The line is logged before the statement runs, so it appears even when the statement fails.
  GravarLog(atualizacao.prefixoLog + atualizacao.sql);
  RodarAtualizacao(conexao, atualizacao);
}

void TLoteAtualizacoes::Adicionar(TAtualizacaoItem atualizacao) {
  // Logged at add time, so the log reads as if each statement ran when it was added, whatever
  // Gravar later does.
  GravarLog(atualizacao.prefixoLog + atualizacao.sql);
  atualizacoes_.push_back(std::move(atualizacao));
}

void TLoteAtualizacoes::Adicionar(std::vector<TAtualizacaoItem> atualizacoes) {
  for (TAtualizacaoItem& a : atualizacoes) Adicionar(std::move(a));
}

void TLoteAtualizacoes::Gravar(TConexao& conexao) noexcept {
  // A moved-from vector is not guaranteed empty; clearing it leaves the batch empty for reuse.
  std::vector<TAtualizacaoItem> atualizacoes = std::move(atualizacoes_);
  atualizacoes_.clear();
  if (atualizacoes.empty()) return;
  // The empty string is SqlAtualizacaoItens' signal that the statements cannot be joined.
  if (const std::string sql = SqlAtualizacaoItens(atualizacoes); !sql.empty()) {
    // Outside a transaction the one statement is a transaction of its own; inside the caller's,
    // a savepoint lets a refused write be undone and retried one statement at a time.
    try {
      // On success every item is written by the one statement and nothing runs one by one.
      SobPontoDeSalvamento(conexao, "vorzo_lote_atualizacao", [&] { conexao.Executar(sql); });
      return;
    } catch (const std::exception&) {
      // Each statement's own failure line below says what was refused.
    }
  }
  // Each statement runs under its own savepoint, so a refused value costs only that statement's
  // columns. For example, one item's bad text leaves every other item written.
  for (const TAtualizacaoItem& a : atualizacoes) RodarAtualizacao(conexao, a);
}

void TVendaItem::CalcularImposto(std::string_view codigoCliente, std::string_view uf_cliente, bool pbEmissaoNfe,
                                 const TProduto& vProduto, TConexao& vConexao, bool pbAtualizarTabela) {
  // Its own batch and reads, written as soon as the item is computed.
  TLoteAtualizacoes lote;
  TLeiturasImpostoVenda leituras;
  CalcularImposto(codigoCliente, uf_cliente, pbEmissaoNfe, vProduto, vConexao, pbAtualizarTabela, lote, leituras);
  lote.Gravar(vConexao);
}

void TVendaItem::CalcularImposto(std::string_view, std::string_view uf_cliente, bool pbEmissaoNfe,
                                 const TProduto& vProduto, TConexao& vConexao, bool pbAtualizarTabela,
                                 TLoteAtualizacoes& lote, TLeiturasImpostoVenda& leituras) {
  // Reads come first, so the computation itself touches no database; the write-back list is built
  // from the values captured during it.
  const TDadosImpostoItem dados = LerDadosImposto(vProduto, vConexao, leituras);
  const TValoresCarregados carregados = CalcularImpostoComDados(uf_cliente, pbEmissaoNfe, vProduto, dados);
  lote.Adicionar(AtualizacoesImposto(carregados, pbAtualizarTabela, vConexao));
}

void TVendaItem::CorrigeValoresVendaItem(std::string_view psPedido, bool pbSempreAtualizar, TConexao& vConexao) {
  TVendaItemDao itens(vConexao);
  // The items in line order; an unknown sale gives an empty list and an empty batch.
  std::vector<TVendaItem> lista = itens.getItens(psPedido);
  // An empty state here counts as the company's own state in the calculation.
  const std::string ufComprador = UfCompradorDaVenda(psPedido, vConexao);
  TLoteAtualizacoes lote;
  TLeiturasImpostoVenda leituras;
  // Product keys are taken first so the prefetch below can read by key.
  itens.LerChavesDosProdutos(lista);
  try {
    // The prefetch runs under a savepoint so that a failed query does not abort the caller's
    // transaction; each item then reads its product on its own.
    SobPontoDeSalvamento(vConexao, "vorzo_produtos_venda", [&] { leituras.LerProdutosDosItens(vConexao, lista); });
  } catch (const std::exception&) {
    // Each item reads its product on its own, and fails there as it would have.
  }
  for (TVendaItem& item : lista) {
    const auto registrarFalha = [&](const char* passo, const std::exception& e) {
      GravarLogErro("CorrigeValoresVendaItem: " + std::string(passo) + " do " + NomeItem(item) + " não corrigido: " +
                    NomeClasseErro(e) + " - " + e.what());
    };
    try {
      // Each item's tax step has its own savepoint: a failure undoes only that item's reads and is
      // logged, and the next item follows.
      SobPontoDeSalvamento(vConexao, "vorzo_corrige_item", [&] {
        const TProduto produto = leituras.ProdutoDoItem(vConexao, item);
        // Taxes are recomputed when always asked, when the row has neither an ICMS base nor a PIS
        // rate, or when a stored PIS or COFINS CST differs from the product's.
        const bool calcular =
            pbSempreAtualizar || (item.vei_vl_base_calc_icms <= 0 && item.vei_vl_pr_pis <= 0) ||
            (!item.vei_ds_cst_pis.empty() && item.vei_ds_cst_pis != produto.ptp_ds_cst_pis_saida) ||
            (!item.vei_ds_cst_cofins.empty() && item.vei_ds_cst_cofins != produto.ptp_ds_cst_cofins_saida);
        // No client code is passed, and with NF-e false no interstate rate applies; the write-back
        // is always requested.
        if (calcular) item.CalcularImposto("", ufComprador, false, produto, vConexao, true, lote, leituras);
      });
    } catch (const std::exception& e) {
      registrarFalha("imposto", e);
    }
    try {
      // Fiscal prices are rebuilt only when asked and when both are zero, by running the price
      // stages again from the stored unit price.
      if (pbSempreAtualizar && item.vei_vl_fiscal <= 0 && item.vei_vl_subtotal_fiscal <= 0) {
        item.CalcularPrecoItem(item.vei_vl_preco_unitario, "");
        MontadorUpdate u(vConexao);
        u.Numero("vei_vl_fiscal", item.vei_vl_fiscal).Numero("vei_vl_subtotal_fiscal", item.vei_vl_subtotal_fiscal);
        // The final subtotal joins the statement only when the recomputed one is 0 or less.
        if (item.vei_vl_subtotal_preco_final <= 0) u.Numero("vei_vl_subtotal_preco_final", item.vei_vl_subtotal_preco_final);
        lote.Adicionar(u.Atualizacao(item.vei_cd_itemped, "atualizacao valores campos fiscais -> ",
                                     "falha atualizacao valores campos fiscais -> "));
      }
    } catch (const std::exception& e) {
      registrarFalha("preço fiscal", e);
    }
  }
  // One batch stores every item's statements; its failures are logged inside and never reach the
  // caller.
  lote.Gravar(vConexao);
}

}  // namespace vorzo
