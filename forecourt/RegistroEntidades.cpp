#include "forecourt/RegistroEntidades.hpp"

#include "forecourt/Abastecimento.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/CartaoPlaca.hpp"
#include "forecourt/ConfigPista.hpp"
#include "forecourt/Preset.hpp"
#include "framework/Entidade.hpp"

namespace vorzo {

void RegistrarEntidadesForecourt() {
  RegistrarEntidade<TBico>();
  RegistrarEntidade<TTanque>();
  RegistrarEntidade<TAbastecimento>();
  RegistrarEntidade<TConfigPistaPDV>();
  RegistrarEntidade<TConfigPistaNaoFiscal>();
  RegistrarEntidade<TPreset>();
  RegistrarEntidade<TPresetIdentificado>();
  RegistrarEntidade<TCartaoNaoCadastrado>();
  RegistrarEntidade<TLeituraPlaca>();
}

}  // namespace vorzo
