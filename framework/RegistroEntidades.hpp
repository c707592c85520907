#pragma once

namespace vorzo {

// Puts every entity class of this subsystem into the description registry. Called once at start
// (and by tests) before any SQL text in class notation is converted.
void RegistrarEntidadesFramework();

}  // namespace vorzo
