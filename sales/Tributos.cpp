/*
 * Describes the tax tables used in a sale: CFOP, taxes per CFOP, effective rates per product or
 * ICMS rule and state, CBS/IBS classification and IBPT approximate shares. The DAOs read one row
 * by code and state, or clear a table outright or down to a list of keys. TImpostos loads the four
 * IBPT shares of an NCM into its own fields. Text values reach statements only as connection
 * literals or parameters, and key lists only as re-printed integers.
 */
#include "sales/Tributos.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "framework/Erro.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

TDescricaoEntidade TCfop::Descrever() {
  using T = TCfop;
  return Descricao<T>("TCfop")
      .TableName("CFOP")
      .KeyField("cfo_cd_cfop")
      .Prop("cfo_cd_cfop_local", &T::cfo_cd_cfop_local, {.FieldName = "cfo_cd_cfop_local"})
      .Prop("cfo_cd_cfop", &T::cfo_cd_cfop, {.FieldName = "cfo_cd_cfop"})
      .Prop("cfo_ds_cfop", &T::cfo_ds_cfop, {.FieldName = "cfo_ds_cfop"})
      .Prop("cfo_ds_descricao", &T::cfo_ds_descricao, {.FieldName = "cfo_ds_descricao"})
      .Prop("cfo_cd_cfop_interestadual", &T::cfo_cd_cfop_interestadual, {.FieldName = "cfo_cd_cfop_interestadual"});
}

// Gets the CFOP whose text code equals pCfop. If several rows match, ordering by cfo_cd_cfop and
// taking LIMIT 1 picks the one with the lowest key every time.
TCfop TCfopDao::LerCfop(std::string_view pCfop) {
  return ReadObject("SELECT TCfop.* FROM TCfop WHERE TCfop.cfo_ds_cfop = " + Conexao().Literal(pCfop) +
                    " ORDER BY TCfop.cfo_cd_cfop LIMIT 1");
}

// Deletes every row with no condition, so any CFOP that is still needed must be written back
// afterwards.
void TCfopDao::limpaTabela() { executaUpdateInsert("DELETE FROM TCfop"); }

// The pti_ (ICMS) and ptp_ (PIS/COFINS) values are mapped as columns of tributo_cfop itself, so a
// row carries its tax figures alongside its links to the tax rules.
TDescricaoEntidade TTributoCfop::Descrever() {
  using T = TTributoCfop;
  return Descricao<T>("TTributoCfop")
      .TableName("tributo_cfop")
      .KeyField("tcf_cd_tributo_cfop")
      .Prop("tcf_cd_tributo_cfop", &T::tcf_cd_tributo_cfop, {.FieldName = "tcf_cd_tributo_cfop"})
      .Prop("tcf_cd_referencia", &T::tcf_cd_referencia, {.FieldName = "tcf_cd_referencia"})
      .Prop("tcf_ds_referencia", &T::tcf_ds_referencia, {.FieldName = "tcf_ds_referencia"})
      .Prop("tcf_cd_cfop", &T::tcf_cd_cfop, {.FieldName = "tcf_cd_cfop"})
      .Prop("tcf_cd_produto_tributo_icms", &T::tcf_cd_produto_tributo_icms, {.FieldName = "tcf_cd_produto_tributo_icms"})
      .Prop("tcf_cd_produto_tributo_pis_cof", &T::tcf_cd_produto_tributo_pis_cof,
            {.FieldName = "tcf_cd_produto_tributo_pis_cof"})
      .Prop("pti_vl_pr_icms_saida", &T::pti_vl_pr_icms_saida, {.FieldName = "pti_vl_pr_icms_saida"})
      .Prop("pti_ds_cst_saida", &T::pti_ds_cst_saida, {.FieldName = "pti_ds_cst_saida"})
      .Prop("pti_vl_pr_fcp", &T::pti_vl_pr_fcp, {.FieldName = "pti_vl_pr_fcp"})
      .Prop("pti_ds_csosn_saida", &T::pti_ds_csosn_saida, {.FieldName = "pti_ds_csosn_saida"})
      .Prop("pti_vl_pr_red_bc_icms_de", &T::pti_vl_pr_red_bc_icms_de, {.FieldName = "pti_vl_pr_red_bc_icms_de"})
      .Prop("pti_vl_pr_red_bc_icms_para", &T::pti_vl_pr_red_bc_icms_para, {.FieldName = "pti_vl_pr_red_bc_icms_para"})
      .Prop("pti_vl_pr_red_bc_icms", &T::pti_vl_pr_red_bc_icms, {.FieldName = "pti_vl_pr_red_bc_icms"})
      .Prop("ptp_vl_pr_cofins_saida", &T::ptp_vl_pr_cofins_saida, {.FieldName = "ptp_vl_pr_cofins_saida"})
      .Prop("ptp_vl_pr_bc_cofins_saida", &T::ptp_vl_pr_bc_cofins_saida, {.FieldName = "ptp_vl_pr_bc_cofins_saida"})
      .Prop("ptp_ds_cst_cofins_saida", &T::ptp_ds_cst_cofins_saida, {.FieldName = "ptp_ds_cst_cofins_saida"})
      .Prop("ptp_vl_pr_pis_saida", &T::ptp_vl_pr_pis_saida, {.FieldName = "ptp_vl_pr_pis_saida"})
      .Prop("ptp_vl_pr_bc_pis_saida", &T::ptp_vl_pr_bc_pis_saida, {.FieldName = "ptp_vl_pr_bc_pis_saida"})
      .Prop("ptp_ds_cst_pis_saida", &T::ptp_ds_cst_pis_saida, {.FieldName = "ptp_ds_cst_pis_saida"})
      .Prop("pti_cd_produto_tribut_icms", &T::pti_cd_produto_tribut_icms, {.FieldName = "pti_cd_produto_tribut_icms"})
      .Prop("pti_cd_motivo_desoneracao", &T::pti_cd_motivo_desoneracao, {.FieldName = "pti_cd_motivo_desoneracao"});
}

namespace {

// The integers of a comma-separated list ("3, 7" gives 3 and 7); Erro for an empty list, an
// empty item or an item that is not an integer.
std::vector<int64_t> ListaDeChaves(std::string_view lista) {
  std::vector<int64_t> chaves;
  // The same message, quoting the whole list, is thrown for every kind of bad input, whichever
  // item failed.
  const auto recusar = [&lista]() {
    throw Erro("A lista de chaves \"" + std::string(lista) + "\" não é uma lista de números inteiros.");
  };
  std::size_t inicio = 0;
  while (true) {
    // find returns npos after the last comma, and the min clamps it to the size, so the last item
    // runs to the end and fim == size marks it. For "3, 7" the first item is "3" (fim 1), then
    // inicio 2 and fim 4 give " 7", which trims to "7".
    const std::size_t fim = std::min(lista.find(',', inicio), lista.size());
    const std::string item = Trim(lista.substr(inicio, fim - inicio));
    int64_t chave = 0;
    const char* primeiro = item.data();
    const char* ultimo = item.data() + item.size();
    const auto r = std::from_chars(primeiro, ultimo, chave);
    // r.ptr != ultimo refuses trailing text such as "3x", and from_chars refuses a leading '+' and
    // values beyond int64. An empty list, "3,," or a trailing "3," all produce an empty item and
    // throw. "-5" is accepted.
    if (item.empty() || r.ec != std::errc() || r.ptr != ultimo) recusar();
    chaves.push_back(chave);
    // The last item is pushed before the loop stops, so a list with no comma still yields its
    // single key.
    if (fim == lista.size()) break;
    inicio = fim + 1;
  }
  return chaves;
}

}  // namespace

// Deletes every tax-per-CFOP row whose key is not in the list. A bad list throws before any
// statement runs, and because the list is never empty, "NOT IN ( )" is never sent. Duplicated keys
// are simply repeated in the list.
void TTributoCfopDao::limpaListaTabela(std::string_view pListaChaves) {
  // Re-written from the parsed integers, so the list's text never reaches the statement.
  std::string manter;
  for (int64_t chave : ListaDeChaves(pListaChaves)) {
    if (!manter.empty()) manter += ", ";
    manter += std::to_string(chave);
  }
  executaUpdateInsert("DELETE FROM TTributoCfop WHERE TTributoCfop.tcf_cd_tributo_cfop NOT IN ( " + manter + " )");
}

// Removes all tax-per-CFOP rows, unlike limpaListaTabela, which keeps the listed keys.
void TTributoCfopDao::limpaTabela() { executaUpdateInsert("DELETE FROM TTributoCfop"); }

TDescricaoEntidade TProdutoAliqEfetiva::Descrever() {
  using T = TProdutoAliqEfetiva;
  return Descricao<T>("TProdutoAliqEfetiva")
      .TableName("produto_aliq_efetiva")
      .KeyField("pae_cd_produto_aliq_efetiva")
      .Prop("pae_cd_produto_aliq_efetiva", &T::pae_cd_produto_aliq_efetiva, {.FieldName = "pae_cd_produto_aliq_efetiva"})
      .Prop("pae_cd_produto", &T::pae_cd_produto, {.FieldName = "pae_cd_produto"})
      .Prop("pae_ds_uf", &T::pae_ds_uf, {.FieldName = "pae_ds_uf"})
      .Prop("pae_vl_pr_aliquota_efetiva", &T::pae_vl_pr_aliquota_efetiva, {.FieldName = "pae_vl_pr_aliquota_efetiva"})
      .Prop("pae_vl_pr_reducao_efetiva", &T::pae_vl_pr_reducao_efetiva, {.FieldName = "pae_vl_pr_reducao_efetiva"});
}

// Gets the product's effective ICMS rate and reduction for one state. The state goes in as a
// literal, and the lowest key wins when several rows match.
TProdutoAliqEfetiva TProdutoAliqEfetivaDao::BuscarAl_quotas(int32_t pCdProduto, std::string_view pUf) {
  return ReadObject("SELECT TProdutoAliqEfetiva.* FROM TProdutoAliqEfetiva WHERE TProdutoAliqEfetiva.pae_cd_produto = " +
                    std::to_string(pCdProduto) + " AND TProdutoAliqEfetiva.pae_ds_uf = " + Conexao().Literal(pUf) +
                    " ORDER BY TProdutoAliqEfetiva.pae_cd_produto_aliq_efetiva LIMIT 1");
}

TDescricaoEntidade TTributIcmsAliqEfetiva::Descrever() {
  using T = TTributIcmsAliqEfetiva;
  return Descricao<T>("TTributIcmsAliqEfetiva")
      .TableName("tribut_icms_aliq_efetiva")
      .KeyField("tia_cd_produto_tribut_icms")
      .Prop("tia_cd_produto_tribut_icms", &T::tia_cd_produto_tribut_icms, {.FieldName = "tia_cd_produto_tribut_icms"})
      .Prop("tia_ds_uf", &T::tia_ds_uf, {.FieldName = "tia_ds_uf"})
      .Prop("tia_vl_pr_aliquota_efetiva", &T::tia_vl_pr_aliquota_efetiva, {.FieldName = "tia_vl_pr_aliquota_efetiva"})
      .Prop("tia_vl_pr_reducao_efetiva", &T::tia_vl_pr_reducao_efetiva, {.FieldName = "tia_vl_pr_reducao_efetiva"});
}

// Same lookup, keyed by the ICMS tax rule instead of the product; only one row is taken.
TTributIcmsAliqEfetiva TTributIcmsAliqEfetivaDao::BuscarAl_quotas(int32_t pCdProdutoTributIcms, std::string_view pUf) {
  return ReadObject(
      "SELECT TTributIcmsAliqEfetiva.* FROM TTributIcmsAliqEfetiva WHERE TTributIcmsAliqEfetiva.tia_cd_produto_tribut_icms = " +
      std::to_string(pCdProdutoTributIcms) + " AND TTributIcmsAliqEfetiva.tia_ds_uf = " + Conexao().Literal(pUf) +
      " ORDER BY TTributIcmsAliqEfetiva.tia_cd_produto_tribut_icms LIMIT 1");
}

TDescricaoEntidade TCbsIbsClassificacaoTributaria::Descrever() {
  using T = TCbsIbsClassificacaoTributaria;
  return Descricao<T>("TCbsIbsClassificacaoTributaria")
      .TableName("cbs_ibs_classificacao_tributaria")
      .KeyField("cct_cd_cbs_ibs_classi_tributaria")
      .Prop("cct_cd_cbs_ibs_classi_tributaria", &T::cct_cd_cbs_ibs_classi_tributaria,
            {.FieldName = "cct_cd_cbs_ibs_classi_tributaria"})
      .Prop("cct_cd_cbs_ibs", &T::cct_cd_cbs_ibs, {.FieldName = "cct_cd_cbs_ibs"})
      .Prop("cct_vl_aliquota_cbs", &T::cct_vl_aliquota_cbs, {.FieldName = "cct_vl_aliquota_cbs"})
      .Prop("cct_vl_aliquota_ibs", &T::cct_vl_aliquota_ibs, {.FieldName = "cct_vl_aliquota_ibs"})
      .Prop("cct_vl_reducao_aliquota", &T::cct_vl_reducao_aliquota, {.FieldName = "cct_vl_reducao_aliquota"})
      .Prop("cct_vl_reducao_aliquota_ibs", &T::cct_vl_reducao_aliquota_ibs, {.FieldName = "cct_vl_reducao_aliquota_ibs"})
      .Prop("cct_vl_aliquota_efetiva_cbs", &T::cct_vl_aliquota_efetiva_cbs, {.FieldName = "cct_vl_aliquota_efetiva_cbs"})
      .Prop("cct_vl_aliquota_efetiva_ibs", &T::cct_vl_aliquota_efetiva_ibs, {.FieldName = "cct_vl_aliquota_efetiva_ibs"})
      .Prop("cic_ds_cst", &T::cic_ds_cst, {.FieldName = "cic_ds_cst"})
      .Prop("clt_ds_cod_class_tributaria", &T::clt_ds_cod_class_tributaria, {.FieldName = "clt_ds_cod_class_tributaria"});
}

// The table keeps its upper-case column names (NCM, ALIQNAC and so on), and FieldName maps each to
// an ibpt_ property. NCM is the key, and the shares are declared Real.
TDescricaoEntidade TIBPT::Descrever() {
  using T = TIBPT;
  return Descricao<T>("TIBPT")
      .TableName("ibpt")
      .KeyField("NCM")
      .Prop("ibpt_ds_ncm", &T::ibpt_ds_ncm, {.FieldName = "NCM"})
      .Prop("ibpt_vl_pr_nacional", &T::ibpt_vl_pr_nacional, TipoDeclarado::Real, {.FieldName = "ALIQNAC"})
      .Prop("ibpt_vl_pr_importacao", &T::ibpt_vl_pr_importacao, TipoDeclarado::Real, {.FieldName = "ALIQIMP"})
      .Prop("ibpt_vl_pr_estadual", &T::ibpt_vl_pr_estadual, TipoDeclarado::Real, {.FieldName = "ALIQESTADUAL"})
      .Prop("ibpt_vl_pr_municipal", &T::ibpt_vl_pr_municipal, TipoDeclarado::Real, {.FieldName = "ALIQMUNICIPAL"});
}

// The NCM is sent as the parameter $1, so its text never becomes part of the SQL. A missing share
// comes back as 0.00 through coalesce. With no row, the result is false and the fields are left
// untouched. Only the first row is read.
bool TImpostos::GetAliquota(std::string_view pNcm, TConexao& pConexao) {
  const TResultado r = pConexao.ExecutarComParametros(
      "SELECT coalesce(ALIQNAC, 0.00), coalesce(ALIQIMP, 0.00), coalesce(ALIQESTADUAL, 0.00), "
      "coalesce(ALIQMUNICIPAL, 0.00) FROM IBPT WHERE NCM = $1",
      {std::string(pNcm)});
  if (r.Linhas() == 0) return false;
  // Each share arrives as text with a point as the decimal mark and is converted here, for example
  // "4.20" to 4.2.
  const auto aliquota = [&r](int coluna) { return TextoPontoParaDouble(r.Texto(0, coluna)); };
  // Every share is read before any is stored, so a failure leaves the object as it was.
  const double nacional = aliquota(0), importacao = aliquota(1), estadual = aliquota(2), municipal = aliquota(3);
  // NCM is set only after all four conversions have succeeded, together with the shares.
  NCM = std::string(pNcm);
  AliqNacional = nacional;
  AliqImportacao = importacao;
  AliqEstadual = estadual;
  AliqMunicipal = municipal;
  return true;
}

}  // namespace vorzo
