#pragma once
// The driver table of this build: which protocol text makes which driver. It is the only place
// that knows every driver; the environment (AmbientePista.hpp) starts from it.
#include <vector>

#include "forecourt/Equipamento.hpp"

namespace vorzo::equipamento {

// The rows in the order they are tried, each with its driver's factory.
std::vector<LinhaDriver> TabelaDriversPadrao();

}  // namespace vorzo::equipamento
