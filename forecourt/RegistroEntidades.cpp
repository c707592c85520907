#include "forecourt/RegistroEntidades.hpp"

#include "forecourt/ConfigPista.hpp"
#include "framework/Entidade.hpp"

namespace vorzo {

void RegistrarEntidadesForecourt() {
  RegistrarEntidade<TConfigPistaPDV>();
  RegistrarEntidade<TConfigPistaNaoFiscal>();
}

}  // namespace vorzo
