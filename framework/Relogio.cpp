#include "framework/Relogio.hpp"

#include <mutex>
#include <thread>

#include "platform/Padroes.hpp"

namespace vorzo {
namespace {
std::mutex g_mutex;
std::function<Instante()> g_relogio;
std::function<void(std::chrono::milliseconds)> g_espera;
}  // namespace

Instante Agora() {
  std::function<Instante()> r;
  {
    std::lock_guard lock(g_mutex);
    r = g_relogio;
  }
  return r ? r() : std::chrono::system_clock::now();
}

void Esperar(std::chrono::milliseconds duracao) {
  std::function<void(std::chrono::milliseconds)> e;
  {
    std::lock_guard lock(g_mutex);
    e = g_espera;
  }
  if (e)
    e(duracao);
  else
    std::this_thread::sleep_for(duracao);
}

void DefinirRelogio(std::function<Instante()> relogio) {
  std::lock_guard lock(g_mutex);
  g_relogio = std::move(relogio);
}

void DefinirEspera(std::function<void(std::chrono::milliseconds)> espera) {
  std::lock_guard lock(g_mutex);
  g_espera = std::move(espera);
}

namespace {
[[maybe_unused]] const bool kRestauravel = plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] {
  DefinirRelogio({});
  DefinirEspera({});
});
}  // namespace

}  // namespace vorzo
