#pragma once

namespace vorzo {

// Every entity class of every subsystem, registered once (idempotent).
void RegistrarTodasEntidades();

}  // namespace vorzo
