// The entity readers: a package's JSON and an entity's XML into entities that together hold
// every declared property type (text, integers, money, floats, dates, times, stamps, flags).
#include <mutex>

#include "forecourt/Abastecimento.hpp"
#include "fuzz/Alvos.hpp"
#include "platform/Erro.hpp"
#include "sales/VendaMobile.hpp"
#include "server/RegistroEntidades.hpp"

namespace vorzo::fuzz {

namespace {

template <class E>
void Ler(std::string_view entrada) {
  try {
    E e;
    e.loadJSONString(entrada);
  } catch (const vorzo::Erro&) {
  }
  try {
    E e;
    e.loadXMLData(entrada);
  } catch (const vorzo::Erro&) {
  }
}

}  // namespace

void Entidade(std::string_view entrada) {
  static std::once_flag registrado;
  std::call_once(registrado, [] { RegistrarTodasEntidades(); });
  Ler<TAbastecimento>(entrada);
  Ler<TVendaMobile>(entrada);
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Entidade)
