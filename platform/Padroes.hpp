#pragma once
// The process-wide parts that tests replace (the clock, the waits, paths, transports, injected
// services, process-wide objects) each register here how they go back to their default, next to
// the state itself. RestaurarPadroes puts every one of them back at once, so no test has to know
// the list, and a part added later is restored without anyone else changing.
//
// The list of restores is process-wide, under a lock: modules register from their static
// initialisers, in any order. RestaurarPadroes runs the restores outside that lock; the tests' main
// calls it between two tests, when no other thread of a test runs.
namespace vorzo::plataforma {

// The order in which the registered parts go back. Process-wide objects go first: freeing one
// may still log, read a path or call an injected service. The log and the paths go last.
enum class FaseRestauracao { Objetos, Ajustes, Fundacao };

// Registers `restaurar`; meant for a namespace-scope initializer of the module that owns the state:
//   const bool kRestauravel = plataforma::RegistrarRestauracao(FaseRestauracao::Ajustes, [] { ... });
// Returns true, for that initializer.
bool RegistrarRestauracao(FaseRestauracao fase, void (*restaurar)());

// Puts every registered part back to its default, phase by phase. Only the parts of modules
// linked into the program are registered, and only those can have been changed.
void RestaurarPadroes();

}  // namespace vorzo::plataforma
