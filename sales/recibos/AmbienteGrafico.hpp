#pragma once
// The process's graphic environment: the one Qt application object, on the offscreen platform
// (the server has no display), made by the main thread at start. The graphic receipt is painted
// through it, on the request's thread where the platform renders text off its GUI thread, else
// handed to the main thread, which serves the paints between its other waits.
#include <chrono>
#include <functional>

namespace vorzo::fiscal {

// Creates the application object on the calling thread, which becomes the GUI thread, and
// decides where paints run. Idempotent; later calls from other threads change nothing.
void IniciarAmbienteGrafico();
bool AmbienteGraficoIniciado();

// Whether paints run on the requesting thread (the platform renders text off the GUI thread) or
// are handed to the GUI thread. The second form forces the hand-off on or off (tests).
bool PinturaNaThreadDoPedido();
void DefinirPinturaNaThreadPrincipal(bool naPrincipal);

// Runs `pintura` where painting may run: at once on the calling thread when it may paint there
// (the GUI thread itself, or any thread when the platform allows it), else on the GUI thread,
// waiting at most `espera` for it. Its exception reaches the caller. Throws vorzo::Erro when the
// environment was not started or the GUI thread did not take the paint in time (the paint is
// then dropped, never run later).
void ExecutarPintura(const std::function<void()>& pintura,
                     std::chrono::milliseconds espera = std::chrono::seconds(60));

// The GUI thread's turn: runs the paints handed to it and Qt's pending events, waiting up to
// `espera` for a paint when none is there. Only the GUI thread may call it.
void AtenderPinturas(std::chrono::milliseconds espera = std::chrono::milliseconds(0));

}  // namespace vorzo::fiscal
