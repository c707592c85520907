#pragma once
// The tax tables that are not kept on the product: the CFOP list, the tax profile of a CFOP that
// overrides the product's own, effective ICMS rates per product or per ICMS profile and state,
// the CBS/IBS classifications and the IBPT approximate tax shares per NCM. The back-office
// program maintains them; the sale reads them in the item tax calculation and the consumer tax
// text. A lookup that finds nothing gives an empty entity (key 0, rates 0): no rule.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TCfop : public TEntidade<TCfop> {
 public:
  int32_t cfo_cd_cfop_local = 0;          // CFOP used inside the state
  int32_t cfo_cd_cfop = 0;                // key (numeric code)
  std::string cfo_ds_cfop;                // the code as text, as the sale item stores it
  std::string cfo_ds_descricao;
  int32_t cfo_cd_cfop_interestadual = 0;  // CFOP used for another state

  static TDescricaoEntidade Descrever();
};

class TCfopDao : public TGenericDAO<TCfop> {
 public:
  using TGenericDAO::TGenericDAO;

  // The CFOP row whose text code is that text (the lowest key when several are); an empty entity
  // (key 0) when there is none.
  TCfop LerCfop(std::string_view pCfop);
  // Deletes every CFOP row (logged).
  void limpaTabela();
};

// The tax profile of a CFOP.
class TTributoCfop : public TEntidade<TTributoCfop> {
 public:
  int32_t tcf_cd_tributo_cfop = 0;
  int32_t tcf_cd_referencia = 0;
  std::string tcf_ds_referencia;
  int32_t tcf_cd_cfop = 0;                     // CFOP key the profile applies to
  int32_t tcf_cd_produto_tributo_icms = 0;     // ICMS taxation profile
  int32_t tcf_cd_produto_tributo_pis_cof = 0;  // PIS/COFINS taxation profile
  double pti_vl_pr_icms_saida = 0;             // ICMS rate, percent
  std::string pti_ds_cst_saida;
  double pti_vl_pr_fcp = 0;
  std::string pti_ds_csosn_saida;
  double pti_vl_pr_red_bc_icms_de = 0;
  double pti_vl_pr_red_bc_icms_para = 0;
  double pti_vl_pr_red_bc_icms = 0;            // ICMS base reduction, percent
  double ptp_vl_pr_cofins_saida = 0;
  double ptp_vl_pr_bc_cofins_saida = 0;
  std::string ptp_ds_cst_cofins_saida;
  double ptp_vl_pr_pis_saida = 0;
  double ptp_vl_pr_bc_pis_saida = 0;
  std::string ptp_ds_cst_pis_saida;
  int32_t pti_cd_produto_tribut_icms = 0;      // ICMS profile for the effective-rate table
  int32_t pti_cd_motivo_desoneracao = 0;       // ICMS relief reason

  static TDescricaoEntidade Descrever();
};

class TTributoCfopDao : public TGenericDAO<TTributoCfop> {
 public:
  using TGenericDAO::TGenericDAO;

  // Deletes every row whose key is not in the list: integers separated by commas (blanks around
  // each allowed). An empty list, or one holding anything but integers, is refused with Erro and
  // nothing is deleted.
  void limpaListaTabela(std::string_view pListaChaves);
  // Deletes every row (logged).
  void limpaTabela();
};

// Effective ICMS of a product in a state.
class TProdutoAliqEfetiva : public TEntidade<TProdutoAliqEfetiva> {
 public:
  int32_t pae_cd_produto_aliq_efetiva = 0;
  int32_t pae_cd_produto = 0;  // PRODUTOS.IDQ
  std::string pae_ds_uf;
  double pae_vl_pr_aliquota_efetiva = 0;
  double pae_vl_pr_reducao_efetiva = 0;

  static TDescricaoEntidade Descrever();
};

class TProdutoAliqEfetivaDao : public TGenericDAO<TProdutoAliqEfetiva> {
 public:
  using TGenericDAO::TGenericDAO;

  // The row of that product and state (the lowest key when several are); an empty entity when
  // there is none.
  TProdutoAliqEfetiva BuscarAl_quotas(int32_t pCdProduto, std::string_view pUf);
};

// Effective ICMS of an ICMS taxation profile in a state.
class TTributIcmsAliqEfetiva : public TEntidade<TTributIcmsAliqEfetiva> {
 public:
  int32_t tia_cd_produto_tribut_icms = 0;  // the profile (key)
  std::string tia_ds_uf;
  double tia_vl_pr_aliquota_efetiva = 0;
  double tia_vl_pr_reducao_efetiva = 0;

  static TDescricaoEntidade Descrever();
};

class TTributIcmsAliqEfetivaDao : public TGenericDAO<TTributIcmsAliqEfetiva> {
 public:
  using TGenericDAO::TGenericDAO;

  // The row of that profile and state; an empty entity when there is none.
  TTributIcmsAliqEfetiva BuscarAl_quotas(int32_t pCdProdutoTributIcms, std::string_view pUf);
};

class TCbsIbsClassificacaoTributaria : public TEntidade<TCbsIbsClassificacaoTributaria> {
 public:
  int32_t cct_cd_cbs_ibs_classi_tributaria = 0;  // key (the product's ctp_cd_cbs_ibs_classi_trib)
  int32_t cct_cd_cbs_ibs = 0;
  double cct_vl_aliquota_cbs = 0;
  double cct_vl_aliquota_ibs = 0;
  double cct_vl_reducao_aliquota = 0;
  double cct_vl_reducao_aliquota_ibs = 0;
  double cct_vl_aliquota_efetiva_cbs = 0;  // the rate the amount is computed with
  double cct_vl_aliquota_efetiva_ibs = 0;
  std::string cic_ds_cst;
  std::string clt_ds_cod_class_tributaria;

  static TDescricaoEntidade Descrever();
};

class TCbsIbsClassificacaoTributariaDao : public TGenericDAO<TCbsIbsClassificacaoTributaria> {
 public:
  using TGenericDAO::TGenericDAO;
};

// Approximate tax shares of an NCM, percent.
class TIBPT : public TEntidade<TIBPT> {
 public:
  std::string ibpt_ds_ncm;  // key
  double ibpt_vl_pr_nacional = 0;
  double ibpt_vl_pr_importacao = 0;
  double ibpt_vl_pr_estadual = 0;
  double ibpt_vl_pr_municipal = 0;

  static TDescricaoEntidade Descrever();
};

class TIBPTDao : public TGenericDAO<TIBPT> {
 public:
  using TGenericDAO::TGenericDAO;
};

// The approximate tax shares of one NCM as the ibpt table holds them.
class TImpostos {
 public:
  std::string NCM;
  double AliqNacional = 0;
  double AliqImportacao = 0;
  double AliqEstadual = 0;
  double AliqMunicipal = 0;

  // The shares of that NCM (a null share reads 0) on the connection; true when the table has
  // the NCM. Without it the object stays as it was and the answer is false.
  bool GetAliquota(std::string_view pNcm, TConexao& pConexao);
};

}  // namespace vorzo
