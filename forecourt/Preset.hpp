#pragma once
// Presets: how much a pump may deliver, fixed before the fueling starts.
//
// TPreset (PRESET_BICO_BOMBA) is queued for a nozzle by the station's POS program and moves
// through "P" pending, "E" being executed (sent to the controller), "N" not sent (the nozzle's
// status did not allow it; taken again on the next pass) and "R" carried out by a fueling.
// TPresetIdentificado (preset_identificado) ties the number sent to the pump as the client
// identifier to the attendant who made the preset; written once, never changed.
//
// The moment a preset was queued, datapreset, is written by the POS program and no mapping holds
// it: the queries here only order by it, a preset without one counting as the oldest.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TPreset : public TEntidade<TPreset> {
 public:
  int32_t idpreset = 0;           // key
  std::string codcb;              // nozzle code (CODBOM of the nozzle)
  std::string codpdv;             // point of sale that queued it
  std::string matfuncionario;     // employee reference
  std::string idqprod;            // product
  int32_t codabastecimento = 0;   // the fueling that carried it out; 0 (or null) until then
  double valor = 0;               // litres or money, by pbb_cd_tipo_preset
  std::string situacao;           // "P", "E", "N" or "R"
  double valor_realizado = 0;     // amount of the fueling that carried it out
  double preco_especial = 0;      // price per litre to set on the nozzle first; 0 none
  int32_t pbb_cd_tipo_preset = 0; // 0 volume, any other value money

  static TDescricaoEntidade Descrever();
};

class TPresetIdentificado : public TEntidade<TPresetIdentificado> {
 public:
  int32_t pri_cd_preset = 0;
  std::string pri_ds_string_preset;       // the key, zero-padded to 16 digits, as sent to the pump
  std::string pri_ds_string_funcionario;  // the attendant's identification tag
  std::string pri_ds_cod_concentrador;    // the nozzle's code inside its controller
  double pri_vl_valor = 0;                // preset volume

  static TDescricaoEntidade Descrever();
};

class TPresetDao : public TGenericDAO<TPreset> {
 public:
  using TGenericDAO::TGenericDAO;

  // The newest preset still waiting to be sent ("P" or "N"); an empty preset (id 0) when none.
  TPreset getUltimoPreset();
  // The same among the presets of the nozzles of that controller.
  TPreset getUltimoPreset(int32_t pConcentrador);
  // The newest preset being executed on the nozzle; empty when none.
  TPreset getPresetExecutandoPorBico(std::string_view codbico);
  // The newest preset being executed on a nozzle of that controller served by that card reader;
  // empty when none. Readers are numbered per controller: "01" on two controllers are two
  // readers.
  TPreset getPresetExecutandoPorSensor(std::string_view codSensor, int32_t pConcentrador);
  // The next value of the sequence preset_codi_seq.
  int32_t getProximoReferencia();
};

class TPresetIdentificadoDao : public TGenericDAO<TPresetIdentificado> {
 public:
  using TGenericDAO::TGenericDAO;

  // The identified preset whose number, blanks around it ignored on both sides, is pIdPreset;
  // none when there is none or the number is blank.
  std::optional<TPresetIdentificado> ConsultaPorIdPreset(std::string_view pIdPreset);
};

}  // namespace vorzo
