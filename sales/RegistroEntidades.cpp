#include "sales/RegistroEntidades.hpp"

#include "framework/Entidade.hpp"

namespace vorzo {

void RegistrarEntidadesVendas() {
  // One line per entity class of this subsystem, e.g. RegistrarEntidade<TCidade>();
}

}  // namespace vorzo
