#include "platform/Padroes.hpp"

#include <mutex>
#include <vector>

namespace vorzo::plataforma {
namespace {

struct Registro {
  FaseRestauracao fase;
  void (*restaurar)();
};

// Function-local: registrations run from other modules' static initializers, in any order.
struct Registros {
  std::mutex trava;
  std::vector<Registro> lista;
};
Registros& Todos() {
  static Registros r;
  return r;
}

}  // namespace

bool RegistrarRestauracao(FaseRestauracao fase, void (*restaurar)()) {
  Registros& r = Todos();
  std::lock_guard trava(r.trava);
  r.lista.push_back({fase, restaurar});
  return true;
}

void RestaurarPadroes() {
  std::vector<Registro> lista;
  {
    Registros& r = Todos();
    std::lock_guard trava(r.trava);
    lista = r.lista;
  }
  // Outside the lock: a restore may free an object whose destructor reaches another module.
  for (FaseRestauracao fase : {FaseRestauracao::Objetos, FaseRestauracao::Ajustes, FaseRestauracao::Fundacao}) {
    for (const Registro& registro : lista)
      if (registro.fase == fase) registro.restaurar();
  }
}

}  // namespace vorzo::plataforma
