#include "framework/RegistroEntidades.hpp"

#include "framework/Entidade.hpp"

namespace vorzo {

void RegistrarEntidadesFramework() {
  // One line per entity class of this subsystem, e.g. RegistrarEntidade<TCidade>();
}

}  // namespace vorzo
