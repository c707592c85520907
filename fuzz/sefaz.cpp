// The fiscal XML read back: a stored document (the receipt's reading and the component's load)
// and the XML reader the authority's answers go through.
#include "fuzz/Alvos.hpp"
#include "platform/Erro.hpp"
#include "sales/fiscal/ComponenteNfce.hpp"
#include "sales/fiscal/LeituraNfce.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fuzz {

void Sefaz(std::string_view entrada) {
  try {
    (void)fiscal::LerNfceArmazenada(entrada);
  } catch (const vorzo::Erro&) {
  }
  try {
    fiscal::TComponenteNfce componente;
    componente.CarregarXml(entrada);
    Exigir(componente.Xml() == entrada, "a loaded document's bytes changed");
  } catch (const vorzo::Erro&) {
  }
  try {
    (void)fiscal::LerXml(entrada);
  } catch (const vorzo::Erro&) {
  }
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Sefaz)
