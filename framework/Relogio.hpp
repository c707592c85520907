#pragma once
// Time stamps, clocks and waits go through here so that tests can run without real waits.
//
// The clock and the wait are process-wide (tests replace them), read and set under a lock from any
// thread; while no clock is set, the system clock is read without it.
#include <chrono>
#include <functional>

namespace vorzo {

using Instante = std::chrono::system_clock::time_point;

// The current local wall-clock time (as a system_clock instant; formatting applies the local zone).
Instante Agora();
// Pauses the calling thread (retry pauses, rotation pause, log drain).
void Esperar(std::chrono::milliseconds duracao);

// Tests replace either; an empty function restores the real one.
void DefinirRelogio(std::function<Instante()> relogio);
void DefinirEspera(std::function<void(std::chrono::milliseconds)> espera);

}  // namespace vorzo
