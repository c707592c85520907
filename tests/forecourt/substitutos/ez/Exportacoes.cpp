// Every entry point of the EZForecourt client library, made from the list the wrapper resolves.
// Those without a signature are stubs without arguments that give 0. Those with one get a weak
// definition that gives 0 and fills nothing, which the server model (Servidor.cpp) replaces for
// the calls it simulates. The variants of the library leave names out at link time (CMake).
#include <cstdint>
#include <type_traits>

#include "forecourt/drivers/FuncoesFornecedores.hpp"
#include "substitutos/Controle.hpp"

using vorzo::plataforma::TextoCom;

#pragma GCC diagnostic ignored "-Wunused-parameter"

#define EZ_OBRIGATORIA(nome) \
  SUB_EXPORTA int32_t nome(void) { return 0; }
#define EZ_OPCIONAL(nome) EZ_OBRIGATORIA(nome)
#define EZ_OBRIGATORIA_TIPADA(nome, parametros)                             \
  SUB_EXPORTA __attribute__((weak)) int32_t nome parametros { return 0; } \
  static_assert(std::is_same_v<decltype(nome), vorzo::fornecedores::T##nome>);
#define EZ_OPCIONAL_TIPADA(nome, parametros) EZ_OBRIGATORIA_TIPADA(nome, parametros)
#include "forecourt/drivers/EZClientEntradas.inc"
