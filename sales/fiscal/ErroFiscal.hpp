#pragma once
// The failure of the fiscal layer: building, signing, validating or configuring a document.
#include <string>

#include "framework/Erro.hpp"

namespace vorzo::fiscal {

class ErroFiscal : public Erro {
 public:
  using Erro::Erro;
};

}  // namespace vorzo::fiscal
