#pragma once
// Registering the entities of every subsystem, for the executables and the tests.
//
// The registry is process-wide (framework/Entidade.hpp). The first call fills it; any other call,
// from whatever thread, waits until that one is done and does nothing.

namespace vorzo {

// Every entity class of every subsystem, registered once (idempotent).
void RegistrarTodasEntidades();

}  // namespace vorzo
