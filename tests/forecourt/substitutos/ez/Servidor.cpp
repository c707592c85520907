// The EZForecourt server as the stand-in library simulates it, and the library's own test
// controls. Each entry point defined here replaces the generated one of the same name.
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

#include "forecourt/drivers/FuncoesFornecedores.hpp"
#include "platform/TextoCom.hpp"
#include "substitutos/Controle.hpp"

using vorzo::plataforma::TextoCom;
namespace pl = vorzo::plataforma;

SUB_DEFINIR_CONTROLES

namespace {

struct Servidor {
  std::mutex m;
  std::string versaoDll = "EZClient substituto 1.0.0.0";
  std::string versaoServidor = "EZServer substituto 3,0,0,2573";
};

Servidor& S() {
  static Servidor s;
  return s;
}

}  // namespace

// ---- Test controls of this library ----

// The wide texts this library has handed out since it was loaded (the caller frees them).
SUB_EXPORTA uint64_t sub_ez_textos_entregues() { return pl::TextosComAlocados(); }
// The texts DllVersion and ServerVersion give.
SUB_EXPORTA void sub_ez_definir_versoes(const char* dll, const char* servidor) {
  std::lock_guard l(S().m);
  if (dll) S().versaoDll = dll;
  if (servidor) S().versaoServidor = servidor;
}

// ---- Entry points ----

SUB_EXPORTA int32_t DllVersion(TextoCom* pName) {
  const int32_t r = sub::Chamada("DllVersion", "");
  std::lock_guard l(S().m);
  if (pName) *pName = pl::AlocarTextoComUtf8(S().versaoDll);
  return r;
}
static_assert(std::is_same_v<decltype(DllVersion), vorzo::fornecedores::TDllVersion>);

SUB_EXPORTA int32_t ServerVersion(TextoCom* pName) {
  const int32_t r = sub::Chamada("ServerVersion", "");
  std::lock_guard l(S().m);
  if (pName) *pName = pl::AlocarTextoComUtf8(S().versaoServidor);
  return r;
}
static_assert(std::is_same_v<decltype(ServerVersion), vorzo::fornecedores::TServerVersion>);
