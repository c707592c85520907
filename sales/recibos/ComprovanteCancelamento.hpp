#pragma once
// The printed receipt of a cancellation event, from the event's fields (the receipt's own model
// stays in the receipt layer).
#include <string>

namespace vorzo::plataforma {
class TImpressoraPos;
}

namespace vorzo::fiscal {

// `dhRegEvento` as the authority wrote it ("YYYY-MM-DDThh:mm:ss-03:00"); the printer must be active.
void ImprimirComprovanteCancelamento(const std::string& chave, const std::string& nProt, const std::string& dhRegEvento,
                                     const std::string& xJust, plataforma::TImpressoraPos& impressora);

}  // namespace vorzo::fiscal
