#pragma once
// Support for the tests of entity rows: the expected mapping of a row's properties and a fixture
// for the tests of an entity on the test database.
#include "framework/Entidade.hpp"
#include "framework/Log.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {

// One property of a row as its description should declare it, in declaration order.
struct PropriedadeEsperada {
  const char* nome;
  const char* coluna;  // empty: not mapped
  TipoDeclarado tipo;
};

// TesteComBanco with the log of each test landing in a folder of its own. A derived SetUp calls
// TesteEntidadeComBanco::SetUp() first and returns when IsSkipped().
class TesteEntidadeComBanco : public TesteComBanco {
 protected:
  RaizTemporaria raiz_;
};

}  // namespace vorzo::teste
