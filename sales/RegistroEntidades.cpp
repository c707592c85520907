#include "sales/RegistroEntidades.hpp"

#include "framework/Entidade.hpp"
#include "sales/Pdv.hpp"

namespace vorzo {

void RegistrarEntidadesVendas() {
  RegistrarEntidade<TPdv>();
}

}  // namespace vorzo
