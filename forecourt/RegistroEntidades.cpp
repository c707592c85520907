#include "forecourt/RegistroEntidades.hpp"

#include "forecourt/Abastecimento.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/CartaoPlaca.hpp"
#include "forecourt/ConfigPista.hpp"
#include "forecourt/Cripto.hpp"
#include "forecourt/NaoFiscal.hpp"
#include "forecourt/Preset.hpp"
#include "framework/Entidade.hpp"

namespace vorzo {

void RegistrarEntidadesForecourt() {
  // One line per entity class of this subsystem, e.g. RegistrarEntidade<TCidade>();
  RegistrarEntidade<TBico>();
  RegistrarEntidade<TTanque>();
  RegistrarEntidade<TAbastecimento>();
  RegistrarEntidade<TCripto>();
  RegistrarEntidade<TConfigPistaPDV>();
  RegistrarEntidade<TConfigPistaNaoFiscal>();
  RegistrarEntidade<TImpressoraDisparo>();
  RegistrarEntidade<TAbastecimentoImpressora>();
  RegistrarEntidade<TPreset>();
  RegistrarEntidade<TPresetIdentificado>();
  RegistrarEntidade<TCartaoNaoCadastrado>();
  RegistrarEntidade<TLeituraPlaca>();
}

}  // namespace vorzo
