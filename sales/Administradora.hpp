#pragma once
// Card acquirers (ADMINISTRADORA): one card brand and kind as the back office registers it, with
// the rule by which the acquirer pays card sales out to the station: running days, a weekday, or
// scheduled bands of days of the month (SUBPRAZOADM); days per installment stand in
// administradora_parcelamento. getBomPara gives the day an installment is paid out.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

// One band of days of the month with its pay-out day.
class TAdministradoraProgramado : public TEntidade<TAdministradoraProgramado> {
 public:
  std::string adp_ds_referencia;  // acquirer code
  std::string adp_cd_vendas_de;   // first day of the band (text holding a number)
  std::string adp_cd_vendas_ate;  // last day of the band
  std::string adp_cd_vence;       // pay-out day
  int32_t adp_cd_fator = 0;       // months added to the pay-out month
  int32_t adp_cd_administradora_programad = 0;  // band number

  static TDescricaoEntidade Descrever();
};

class TAdministradoraParcelamento : public TEntidade<TAdministradoraParcelamento> {
 public:
  int32_t apa_cd_adm_parcelamento = 0;
  int32_t apa_cd_administradora = 0;  // ADMINISTRADORA.IDQ
  int32_t apa_cd_parcela = 0;
  double apa_vl_pr_taxa = 0;
  int32_t apa_cd_qtd_dias = 0;  // days until that installment is paid out
  double apa_vl_taxa_troca_valores = 0;

  static TDescricaoEntidade Descrever();
};

// What the pay-out rule reads besides the acquirer itself.
struct TDadosBomPara {
  int diasParcela = 0;       // the installment's own days (0 when it has no row)
  bool temParcelas = false;  // whether the acquirer has any installment rows
  std::string dataBase;      // the company's unn_fl_data_base_bom_para (read for the first installment)
  std::vector<TAdministradoraProgramado> faixas;  // by band number
};

class TAdministradora : public TEntidade<TAdministradora> {
 public:
  int32_t adm_cd_administradora = 0;
  std::string adm_ds_referencia;  // acquirer code, written into payment lines and card receivables
  std::string adm_ds_administradora;
  double adm_vl_pr_comissao = 0;
  int32_t adm_cd_qtd_dias = 0;          // days until pay-out
  std::string adm_fl_tipo_recebimento;  // "C" running days, "S" weekly, else scheduled bands
  std::string adm_fl_permite_parcelar;
  std::string adm_fl_tipo;  // card kind letter
  int32_t adm_cd_max_parcelas = 0;
  std::string adm_fl_ativo;
  std::string adm_ds_bandeira_tef;  // brand name the TEF system reports
  std::string adm_ds_operacao_tef;
  std::string adm_ds_md5;
  std::string for_ds_cnpj_cpf;
  std::string adm_fl_imprime_comprovante;
  int32_t adm_cd_dia_venc_semanal = 0;  // weekday of the weekly pay-out, 1 Sunday to 7 Saturday
  std::string adm_tx_descricao_lio;     // brand description mobile terminals report
  int32_t adm_cd_gestora = 0;
  std::string adm_fl_usa_nsu;
  std::string adm_fl_permite_troco;
  bool adm_bl_ticketlog = false;
  int32_t tla_cd_estabelecimento = 0;
  double adm_vl_taxa_troca = 0;
  bool adm_bl_perc_troca_valor = false;
  bool adm_bl_cashback_zelvano_promo = false;
  std::string adm_ds_codigo_externo;
  bool adm_bl_info_complementar = false;
  bool adm_bl_contabilizar_fds = false;    // kept by adm_fl_contabilizar_fds
  bool adm_bl_venc_fim_de_semana = false;  // kept by adm_fl_venc_fim_de_semana

  // "S": the pay-out may fall on a weekend; also sets adm_bl_venc_fim_de_semana.
  const std::string& adm_fl_venc_fim_de_semana() const { return FAdm_fl_venc_fim_de_semana; }
  void adm_fl_venc_fim_de_semana(std::string valor);
  // "S": weekend days count as running days; also sets adm_bl_contabilizar_fds.
  const std::string& adm_fl_contabilizar_fds() const { return FAdm_fl_contabilizar_fds; }
  void adm_fl_contabilizar_fds(std::string valor);
  // "S" when the TEF brand is configured; an empty text stores "N", as a new acquirer has.
  const std::string& adm_fl_bandeira_tef_configurada() const { return FAdm_fl_bandeira_tef_configurada; }
  void adm_fl_bandeira_tef_configurada(std::string valor);

  // The day installment `piParcela` of `piQtdParcelas` is paid out. Never fails: any error is
  // logged and gives the base date.
  TDate getBomPara(TDate pDataMovimento, TConexao& pConexao, int piParcela, int piQtdParcelas) const;
  // The day instalment `parcela` of a card sale in `parcelas` is paid out: by the acquirer's own days
  // for that instalment where it has them; otherwise the first instalment's day (1 of 1) moved on
  // by calendar months, off the weekend when the acquirer does not pay on one. Never fails.
  TDate getBomParaParcela(TDate pDataMovimento, TConexao& pConexao, int parcela, int parcelas) const;
  // The same over data already read; `ler` is called once, inside the rule's error handling.
  TDate CalcularBomPara(TDate pDataMovimento, int piParcela, int piQtdParcelas,
                        const std::function<TDadosBomPara()>& ler) const;
  // `piDias` days on; without `pbConsideraFimDeSemana` Saturdays and Sundays are not counted.
  static TDate SomaDias(TDate pDataInicio, int piDias, bool pbConsideraFimDeSemana);

  static TDescricaoEntidade Descrever();

 private:
  std::string FAdm_fl_venc_fim_de_semana;
  std::string FAdm_fl_contabilizar_fds;
  std::string FAdm_fl_bandeira_tef_configurada = "N";
};

class TAdministradoraDao : public TGenericDAO<TAdministradora> {
 public:
  using TGenericDAO::TGenericDAO;

  // The acquirer code for a mobile terminal's card kind and brand: (a) kind, brand and managing
  // acquirer, (b) kind and brand, (c) kind with the kind as brand, (d) kind and a brand containing
  // the text; the lowest key of the first step that finds one; "001" when none does.
  std::string getCodigoBandeiraAdministradoraLio(std::string_view pTipo, std::string_view pBandeira,
                                                 int32_t cdGestora);
  // The acquirer with that brand description, else the first by code whose description contains
  // it, else "001".
  std::string getCodigoBandeiraAdministradoraLio(std::string_view pBandeira);
  // The acquirer code for a TEF card kind and brand: (a) kind and brand, (b) kind with the kind as
  // brand; Erro with the text the terminal shows when neither finds one.
  std::string getCodigoBandeiraAdministradoraTef(std::string_view pTipo, std::string_view pBandeira);
  TAdministradora readReferencia(std::string_view pAdmDsReferencia);
  bool existeBandeiraAdministradoraLio(std::string_view pAdministradora);
  std::vector<TAdministradora> getBandeiraTefConfigurada();
  TAdministradora getPorCodigoExterno(std::string_view pAdmCodigoExterno);
  bool TemPrazoVinculado(std::string_view pPrazo);
  bool PrazoAdministradoraVinculado(std::string_view pPrazo, int32_t piCdAdm);
  // Client-dataset XML of the active acquirers, filtered by "FiltroSQL" of the JSON parameter
  // (comparisons of acquirer columns with literals joined by AND, also IS [NOT] NULL; anything
  // else raises Erro and nothing runs), by name.
  std::string ConsultarTabela(std::string_view psParametro);
};

class TAdministradoraProgramadoDao : public TGenericDAO<TAdministradoraProgramado> {
 public:
  using TGenericDAO::TGenericDAO;

  // The acquirer's bands by band number.
  std::vector<TAdministradoraProgramado> getProgramadoPorAdministradora(std::string_view pAdmDsReferencia);
};

class TAdministradoraParcelamentoDao : public TGenericDAO<TAdministradoraParcelamento> {
 public:
  using TGenericDAO::TGenericDAO;

  // Days of that installment; 0 when it has no row.
  int32_t RetornaPrazoVencimentoParcela(int32_t pCdAdministradora, int32_t pCdParcela);
  // The number of installment rows of the acquirer.
  int32_t ParcelasCadastradas(int32_t pCdAdministradora);
  double RetornaTaxaTrocaValoresParcela(int32_t pCdAdministradora, int32_t pCdParcela);
};

}  // namespace vorzo
