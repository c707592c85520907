#include "framework/RegistroEntidades.hpp"

#include "framework/Empresa.hpp"
#include "framework/Entidade.hpp"

namespace vorzo {

void RegistrarEntidadesFramework() {
  RegistrarEntidade<TEmpresa>();
  RegistrarEntidade<TFipe>();
  RegistrarEntidade<TCidade>();
}

}  // namespace vorzo
