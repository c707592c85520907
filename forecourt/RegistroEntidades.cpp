/*
 * Registers every entity of the forecourt module, after the master-record entities, so their table
 * mappings are known before any of them is read or written. RegistrarEntidadesForecourt has to run
 * before those entities are used.
 */
#include "forecourt/RegistroEntidades.hpp"

#include "forecourt/Abastecimento.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/CartaoPlaca.hpp"
#include "forecourt/Concentrador.hpp"
#include "forecourt/Cripto.hpp"
#include "forecourt/NaoFiscal.hpp"
#include "forecourt/Preset.hpp"
#include "framework/Entidade.hpp"
#include "records/RegistroEntidades.hpp"

namespace vorzo {

void RegistrarEntidadesForecourt() {
  // Fuelings and presets read the master records and POS settings.
  RegistrarEntidadesCadastros();
  RegistrarEntidade<TBico>();
  RegistrarEntidade<TTanque>();
  RegistrarEntidade<TAbastecimento>();
  RegistrarEntidade<TCripto>();
  RegistrarEntidade<TImpressoraDisparo>();
  RegistrarEntidade<TAbastecimentoImpressora>();
  RegistrarEntidade<TPreset>();
  RegistrarEntidade<TPresetIdentificado>();
  RegistrarEntidade<TCartaoNaoCadastrado>();
  RegistrarEntidade<TLeituraPlaca>();
  RegistrarEntidade<TConcentrador>();
}

}  // namespace vorzo
