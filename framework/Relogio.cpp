#include "framework/Relogio.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/Padroes.hpp"

namespace vorzo {
namespace {
std::mutex g_mutex;
std::function<Instante()> g_relogio;
// Whether a clock is set: the system clock is read without the lock, which every log line would
// otherwise take.
std::atomic<bool> g_temRelogio{false};
std::function<void(std::chrono::milliseconds)> g_espera;
}  // namespace

Instante Agora() {
  if (!g_temRelogio.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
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
  g_temRelogio.store(static_cast<bool>(g_relogio), std::memory_order_release);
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
