#include "forecourt/RegistroEntidades.hpp"

#include "framework/Entidade.hpp"

namespace vorzo {

void RegistrarEntidadesForecourt() {
  // One line per entity class of this subsystem, e.g. RegistrarEntidade<TCidade>();
}

}  // namespace vorzo
