#pragma once
// Records that come from the forecourt's readers.
//
// TCartaoNaoCadastrado (cartao_nao_cadastrado): an identification card read at a nozzle's card
// reader that its controller does not know; the reading cycle stores each one a driver reports.
// TLeituraPlaca (leitura_placa): a vehicle plate read by a camera of a camera zone. The camera
// integration writes these rows (and the zones, zona_camera); this server only reads them, to
// attach a plate to a fueling and to check the vehicle's fuel.
//
// The time windows are measured from the program's clock, the one the drivers stamp fuelings
// with, so the database's time-zone setting cannot move them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TCartaoNaoCadastrado : public TEntidade<TCartaoNaoCadastrado> {
 public:
  int32_t cnc_cd_cartao_nao_cadastrado = 0;
  TDateTime cnc_ts_evento;           // moment the card was read
  std::string cnc_ds_sensor;         // card reader
  std::string cnc_ds_cartao;         // card
  int32_t cnc_cd_concentrador = 0;   // controller

  static TDescricaoEntidade Descrever();
};

class TLeituraPlaca : public TEntidade<TLeituraPlaca> {
 public:
  int32_t lpl_cd_leitura_placa = 0;
  std::string lpl_ds_placa;
  TDateTime lpl_ts_leitura;                  // moment of the reading
  std::string lpl_ds_bico;                   // nozzle, when the camera gives one
  int32_t lpl_cd_zona_camera = 0;            // camera zone (nozzles: bic_cd_zona_camera)
  std::vector<unsigned char> lpl_bt_placa;   // image of the plate
  std::vector<unsigned char> lpl_bt_veiculo; // image of the vehicle

  static TDescricaoEntidade Descrever();
};

class TCartaoNaoCadastradoDao : public TGenericDAO<TCartaoNaoCadastrado> {
 public:
  using TGenericDAO::TGenericDAO;

  // The events of that card at that reader and controller read before pDataHora, oldest first.
  std::vector<TCartaoNaoCadastrado> getCartaoProcessoAbertoDataMenor(std::string_view pCodigoSensor,
                                                                     std::string_view pCodigoCartao,
                                                                     int32_t pConcentrador, TDateTime pDataHora);
};

class TLeituraPlacaDao : public TGenericDAO<TLeituraPlaca> {
 public:
  using TGenericDAO::TGenericDAO;

  // The newest reading of the nozzle's camera zone that no fueling of the nozzle read later
  // follows; with Minutos > 0 only readings less than Minutos minutes old. An empty reading
  // (id 0) when none, or when the nozzle has no camera zone.
  TLeituraPlaca consultarUltimaPlacaPorBico(std::string_view Bico, int32_t Minutos);
  // The newest reading of the zone, with the same minutes window; empty when none.
  TLeituraPlaca consultarUltimaPlacaPorZona(int32_t Zona, int32_t Minutos);
  // Whether the zone read that plate within 300 seconds (either side, inclusive) of dataHora.
  bool existe(std::string_view Placa, int32_t Zona, TDateTime dataHora);
  // Whether the nozzle has a reading of that plate at exactly that second.
  bool existePorBico(std::string_view Placa, std::string_view Bico, TDateTime dataHora);
  // The 10 newest readings (by key) since the start of yesterday, each with its zone
  // (zca_ds_descricao), the plate's vehicle data (fip_ds_modelo, fip_ds_combustivel,
  // fip_js_dados; null when the plate is not cached), bicos (the zone's nozzle codes joined by
  // ","), produto_fip (the fuel letters the vehicle may take), produto_cadastro (the distinct fuel
  // types of the zone's nozzles' products joined by "|") and tem_desbloqueio (the plate has an
  // unblock that has not expired). The caller owns the result.
  TResultado consultarUltimasLeituras();
};

}  // namespace vorzo
