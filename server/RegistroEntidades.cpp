#include "server/RegistroEntidades.hpp"

#include <mutex>

#include "forecourt/RegistroEntidades.hpp"
#include "framework/RegistroEntidades.hpp"
#include "sales/RegistroEntidades.hpp"

namespace vorzo {

void RegistrarTodasEntidades() {
  static std::once_flag feito;
  std::call_once(feito, [] {
    RegistrarEntidadesFramework();
    RegistrarEntidadesForecourt();
    RegistrarEntidadesVendas();
  });
}

}  // namespace vorzo
