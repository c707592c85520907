// The fiscal XML read back: a stored document (the receipt's reading and the component's load)
// and the XML reader the authority's answers go through.
#include "fuzz/Alvos.hpp"
#include "platform/Erro.hpp"
#include "sales/fiscal/ComponenteNfce.hpp"
#include "sales/fiscal/LeituraNfce.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fuzz {

void Sefaz(std::string_view entrada) {
  bool comProtocolo = false;
  bool lida = false;
  try {
    comProtocolo = static_cast<bool>(fiscal::LerNfceArmazenada(entrada).protocolo);
    lida = true;
  } catch (const vorzo::Erro&) {
  }
  try {
    fiscal::TComponenteNfce componente;
    componente.CarregarXml(entrada);
    Exigir(lida, "the component loads a document the reader refuses");
    // A later send sends these bytes: the document itself, or the NFe of an nfeProc.
    if (!comProtocolo) {
      Exigir(componente.Xml() == entrada, "a loaded document's bytes changed");
    } else {
      try {
        (void)fiscal::LerXml(componente.Xml());
      } catch (const vorzo::Erro&) {
        throw Violacao("the NFe taken out of a stored nfeProc is no XML");
      }
    }
  } catch (const vorzo::Erro&) {
  }
  try {
    (void)fiscal::LerXml(entrada);
  } catch (const vorzo::Erro&) {
  }
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Sefaz)
