#include "sales/RegistroEntidades.hpp"

#include "framework/Entidade.hpp"
#include "records/RegistroEntidades.hpp"

namespace vorzo {

void RegistrarEntidadesVendas() {
  // A sale reads the master records, so their descriptions come first.
  RegistrarEntidadesCadastros();
}

}  // namespace vorzo
