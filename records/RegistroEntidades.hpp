#pragma once

namespace vorzo {

// Puts the station's master records and POS settings into the description registry. Called once
// at start (and by tests) before any SQL text in class notation is converted.
void RegistrarEntidadesCadastros();

// The company record and its tables (plate cache, cities); once in framework, hence the name.
// Called once at start (and by tests) like the others.
void RegistrarEntidadesFramework();

}  // namespace vorzo
