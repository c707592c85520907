#include "server/RegistroEntidades.hpp"

#include <mutex>

#include "forecourt/RegistroEntidades.hpp"
#include "records/RegistroEntidades.hpp"
#include "sales/RegistroEntidades.hpp"
#include "server/Dispositivo.hpp"
#include "server/SistemaGerenciamento.hpp"

namespace vorzo {

void RegistrarTodasEntidades() {
  static std::once_flag feito;
  std::call_once(feito, [] {
    RegistrarEntidadesFramework();
    RegistrarEntidadesForecourt();
    RegistrarEntidadesVendas();
    // The device record of system management and the mobile terminals' records.
    RegistrarEntidade<TSistemaDispositivo>();
    RegistrarEntidade<TDispositivo>();
    RegistrarEntidade<TLogMobile>();
  });
}

}  // namespace vorzo
