#include "framework/Relogio.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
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

TParada::TParada() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TParada::~TParada() {
  if (fd_ >= 0) ::close(fd_);
}

void TParada::Pedir() noexcept {
  if (pedida_.exchange(true)) return;
  if (fd_ >= 0) {
    const int erroAnterior = errno;
    const std::uint64_t um = 1;
    [[maybe_unused]] const ssize_t escrito = ::write(fd_, &um, sizeof um);
    errno = erroAnterior;
  }
}

bool TParada::Pedida() const noexcept { return pedida_.load(); }

bool Esperar(std::chrono::milliseconds duracao, const TParada& parada) {
  if (parada.Pedida()) return true;
  std::function<void(std::chrono::milliseconds)> e;
  {
    std::lock_guard lock(g_mutex);
    e = g_espera;
  }
  if (e) {
    e(duracao);
    return parada.Pedida();
  }
  // The descriptor is never read: once written it stays readable, for every wait after the stop.
  // Without one (no descriptor could be had) the flag is looked at in short steps.
  using namespace std::chrono;
  const auto fim = steady_clock::now() + duracao;
  for (;;) {
    if (parada.Pedida()) return true;
    const auto resta = duration_cast<milliseconds>(fim - steady_clock::now());
    if (resta <= milliseconds::zero()) return parada.Pedida();
    pollfd p{parada.fd_, POLLIN, 0};
    const int passo = static_cast<int>(std::min<milliseconds::rep>(resta.count() + 1, parada.fd_ >= 0 ? 60000 : 50));
    ::poll(parada.fd_ >= 0 ? &p : nullptr, parada.fd_ >= 0 ? 1 : 0, passo);
  }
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
