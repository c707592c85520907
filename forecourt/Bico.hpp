#pragma once
// Nozzles (table BOMBAS) and tanks (table TANQUES). A nozzle is the unit the forecourt is counted
// by: each fueling, preset, price and totalizer belongs to one nozzle, each nozzle to one
// controller (through its controller code) and to one tank.
//
// "Unsold" fuelings are those whose IMPRIMIU is null. Values from outside reach the statements
// only as escaped literals, bound parameters or numbers formatted here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TDataSetMemoria;
class TConfigPistaPDV;

class TBico : public TEntidade<TBico> {
 public:
  std::string bic_ds_referencia;                 // nozzle code (key)
  std::string bic_ds_produto_referencia;         // fuel product code
  std::string bic_ds_produto_fiscal_referencia;  // product code on fiscal documents, when set
  std::string pdv_ds_referencia;                 // point of sale of the nozzle
  std::string bic_cd_tanque;                     // tank code
  std::string bic_ds_concentrador;               // the nozzle's address inside its controller
  int32_t bic_cd_bomba = 0;                      // pump (island) number
  double bic_vl_encerrante_fiscal = 0;           // last totalizer recorded by a fueling
  double bic_vl_encerrante_automacao = 0;        // last totalizer read from the controller
  double bic_vl_ultimo_valor_abastecido = 0;     // amount of the newest unsold fueling
  int32_t bic_cd_casas_cbc = 0;                  // decimals of the controller's totalizer
  double bic_vl_preco = 0;                       // price level A
  std::string bic_fl_gera_multiplicador;         // "S": the totalizer rolls over
  std::string bic_fl_ativo;                      // "S" / "N"
  std::string bic_fl_abastecimento_manual;       // "S": no automation
  int32_t bic_cd_multiplicador = 0;              // roll-overs of one million litres
  std::string bic_ds_sensor_idf;                 // identification-card reader
  std::string bic_fl_multiplicador_atualizado;
  std::string bom_ds_referencia;                 // pump code
  int32_t bic_cd_bico = 0;                       // numeric nozzle id
  double bic_vl_preco_automacao = 0;             // price in the controller (null when unknown)
  bool bic_bl_bloq_num_abast = false;            // blocked: too many unsold fuelings
  int32_t bic_cd_qtd_abast = 0;                  // unsold fuelings
  int32_t bic_cd_filial = 0;
  double bic_vl_encerrante_cupom = 0;
  double bic_vl_encerrante_inicial_dia = 0;
  TDateTime bic_dt_encerrante_inicial;
  std::string formas_pgto;
  int32_t bic_cd_concentrador = 0;               // controller; 0 when unassigned
  int32_t bic_cd_pa_eztech = 0;                  // filled by the EZForecourt driver
  int32_t bic_cd_hose_eztech = 0;
  int32_t bic_cd_hose_number_eztech = 0;
  std::string bic_fl_status;                     // the driver's status letter; "F" no communication
  double bic_vl_valor_andamento = 0;             // amount of the fueling in progress
  std::string bip_fl_tipo_cartao;
  int32_t bic_cd_impressora_disparo = 0;         // printer of the fueling slip
  int32_t bic_cd_fusion_bico = 0;
  int32_t bic_cd_fusion_bomba = 0;
  int32_t bic_cd_funcionario_responsavel = 0;    // employee of fuelings without card
  std::string bic_ds_cod_virgula;
  double bic_vl_preco_b = 0;
  double bic_vl_preco_c = 0;
  std::string bic_fl_tabela_preco;
  int32_t bic_cd_fusion_produto = 0;
  TDateTime bic_ts_ultima_falha;                 // without communication since; 0 when none
  std::string bic_fl_integracaoweb;
  std::string bic_ds_ultima_placa;               // last plate read in the nozzle's camera zone
  std::string bic_ds_device;
  int32_t bic_cd_zona_camera = 0;                // 0 when none

  static TDescricaoEntidade Descrever();

  // bic_fl_gera_multiplicador is exactly "S".
  bool bic_bl_gera_multiplicador() const;
  // A controller counts below one million litres: with a multiplier M = bic_cd_multiplicador x
  // 1,000,000 (> 0, and the nozzle keeps one), a totalizer below M gets M added; otherwise it is
  // returned unchanged.
  double getEncerranteComMultiplicador(double pEncerrante) const;
};

class TTanque : public TEntidade<TTanque> {
 public:
  std::string tan_ds_referencia;   // tank code (key)
  double tan_vl_volume = 0;        // current volume, litres
  double tan_vl_vendas_turno = 0;  // litres sold in the current shift

  static TDescricaoEntidade Descrever();
};

class TBicoDao : public TGenericDAO<TBico> {
 public:
  using TGenericDAO::TGenericDAO;

  // Every nozzle ordered by code; an active flag (empty: any) keeps those with that flag, a
  // controller above 0 keeps its nozzles, pTemZonaCamera those with a camera zone.
  std::vector<TBico> getListBicos(std::string_view pBicFlAtivo = {}, int32_t pConcentrador = 0,
                                  bool pTemZonaCamera = false);
  std::vector<TBico> getListBicosPorProduto(std::string_view pProDsReferencia, int32_t pConcentrador,
                                            std::string_view pBicFlAtivo);
  std::vector<TBico> getListBicosPorSensor(std::string_view pBicDsSensorIdf, int32_t pConcentrador);
  // Active, automated nozzles of the controller whose controller price is not known.
  std::vector<TBico> getListBicosSemPrecoAutomacao(int32_t pConcentrador);
  // Unblocked nozzles of the controller with a limit of unsold fuelings that reached it (or, in
  // the state of SC, that hold an unsold fueling read more than 4 hours ago).
  std::vector<TBico> getListBicosParaBloquear(int32_t pConcentrador);
  // Blocked nozzles of the controller back under their limit (in SC, also with no unsold fueling
  // older than 4 hours).
  std::vector<TBico> getListBicosParaDesbloquear(int32_t pConcentrador);
  // The nozzle at that controller address; an empty nozzle (no code) when there is none.
  TBico ReadCodCb(std::string_view pCodCb, int32_t pConcentrador);

  void AlteraStatusParaFalha(int32_t pConcentrador);
  void AtualizaPlacaBico(std::string_view vBico, std::string_view vPlaca);
  // Every nozzle: its count of unsold fuelings and the amount of the newest one (0 when none).
  void AtualizaQtdAbastecimentos();
  // One UPDATE of the nozzle: the counters above, its status, value in progress and failure time;
  // status "F" or "B" clears the last plate.
  void AtualizaTotaisStatus(const TBico& vBico);

  bool ExisteBicosSemCodConcentrador();
  bool BicosEmCaptura();

  // Open queries (the caller owns the result).
  TResultado ConsultarBicosPlacaProduto(int32_t pConcentrador);
  TResultado ConsultarBicosPrecoBParaAlterar(int32_t pConcentrador);
  TResultado ConsultarBicosPrecoCParaAlterar(int32_t pConcentrador);
  TResultado ConsultarBicosComAbastecimentos(int32_t pPDV, int32_t pFuncionario,
                                             const TConfigPistaPDV& pConfigPistaPdv);

  // Client-dataset XML of the rows.
  std::string ConsultarDadosEncerrantesBicos(std::string_view psParametro);
  std::string ConsultarUltimaIntegracao(std::string_view pBomba);
  void ConsultarProduto(TDataSetMemoria& pCds, std::string_view pCodigoBico);

  // True when some other nozzle than the fueling's is blocked and the fueling's own is not.
  bool BicoBloqueadoParaVenda(int32_t pAbastecimento);
  // Whether the plate has an unblock row that has not expired.
  bool ConsultarPlacaDesbloqueada(std::string_view Placa);
};

// The fuel letters a vehicle may take, from the fuel text of its cached plate lookup
// (TFipe.fip_ds_combustivel), as an SQL expression in class notation: "G|H|A|B" for gasoline and
// alcohol, "G|H" for gasoline or hybrid, "A|B" for alcohol, "D|E" for diesel (first match wins,
// null when none matches).
std::string LetrasCombustivelVeiculo();

class TTanqueDao : public TGenericDAO<TTanque> {
 public:
  using TGenericDAO::TGenericDAO;

  // Litres of the tank's unsold fuelings (0 when none); with idAbastecimento > 0 only those up to
  // that id.
  double getAbastecimentosAbertos(std::string_view pTanDsReferencia, int32_t idAbastecimento);
  // The fuel-book product name of the tank of a nozzle of that product; empty when none.
  std::string getDescricaoProdutoLMC(std::string_view CodPro);
};

}  // namespace vorzo
