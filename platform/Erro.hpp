#pragma once
// Failures carry the Portuguese message that reaches the user (or the terminal's answer). The
// base type lives at the bottom of the library order so that the platform stand-ins throw the same
// failures as everything above them.
#include <stdexcept>

namespace vorzo {

class Erro : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vorzo
