#pragma once
#include <exception>
#include <string>

#include "platform/Erro.hpp"

namespace vorzo {

// A conversion of text to a number that the routines refuse (malformed text, out of range).
class ErroConversao : public Erro {
 public:
  using Erro::Erro;
};

// The class name of a failure as the log lines show it: the type's own name, without namespaces,
// "[abi:...]" tags or template arguments ("ErroBanco", "runtime_error", "out_of_range").
std::string NomeClasseErro(const std::exception& e);

}  // namespace vorzo
