#pragma once
// Time stamps, clocks and waits go through here so that tests can run without real waits.
//
// The clock and the wait are process-wide (tests replace them), read and set under a lock from any
// thread; while no clock is set, the system clock is read without it.
#include <atomic>
#include <chrono>
#include <functional>

namespace vorzo {

using Instante = std::chrono::system_clock::time_point;

// The current local wall-clock time (as a system_clock instant; formatting applies the local zone).
Instante Agora();
// Pauses the calling thread (retry pauses, rotation pause, log drain).
void Esperar(std::chrono::milliseconds duracao);

// A stop that cuts short the waits it is given: a signal handler may ask for it (Pedir stores a
// flag and writes to a descriptor, nothing else), any thread may wait on it. Asked once, it stays
// asked.
class TParada {
 public:
  TParada();
  ~TParada();
  TParada(const TParada&) = delete;
  TParada& operator=(const TParada&) = delete;

  void Pedir() noexcept;
  bool Pedida() const noexcept;

 private:
  friend bool Esperar(std::chrono::milliseconds duracao, const TParada& parada);
  std::atomic<bool> pedida_{false};
  int fd_ = -1;
};

// Pauses like Esperar, ending early when `parada` is asked for; true when it was (also before the
// call). A replaced wait (DefinirEspera) runs whole, and the stop is looked at after it.
bool Esperar(std::chrono::milliseconds duracao, const TParada& parada);

// Tests replace either; an empty function restores the real one.
void DefinirRelogio(std::function<Instante()> relogio);
void DefinirEspera(std::function<void(std::chrono::milliseconds)> espera);

}  // namespace vorzo
