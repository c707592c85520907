// The client-dataset XML reader: a whole data packet into the in-memory table, and its first row
// into an entity.
#include <mutex>

#include "forecourt/Abastecimento.hpp"
#include "framework/DataSetMemoria.hpp"
#include "fuzz/Alvos.hpp"
#include "platform/Erro.hpp"
#include "server/RegistroEntidades.hpp"

namespace vorzo::fuzz {

void Cds(std::string_view entrada) {
  static std::once_flag registrado;
  std::call_once(registrado, [] { RegistrarTodasEntidades(); });
  try {
    TDataSetMemoria ds = TDataSetMemoria::DeXml(entrada);
    // A table read back is written again: what it holds must be writable.
    (void)ds.XMLData();
  } catch (const vorzo::Erro&) {
  }
  try {
    TAbastecimento a;
    CarregarDeXmlCds(a, entrada);
  } catch (const vorzo::Erro&) {
  }
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Cds)
