#pragma once
// Failures carry the Portuguese message that reaches the user (or the terminal's answer).
#include <stdexcept>
#include <string>

namespace vorzo {

class Erro : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A conversion of text to a number that the routines refuse (malformed text, out of range).
class ErroConversao : public Erro {
 public:
  using Erro::Erro;
};

}  // namespace vorzo
