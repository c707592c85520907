#include "sales/recibos/ComprovanteCancelamento.hpp"

#include "framework/DataHora.hpp"
#include "sales/recibos/ReciboNfce.hpp"

namespace vorzo::fiscal {

void ImprimirComprovanteCancelamento(const std::string& chave, const std::string& nProt, const std::string& dhRegEvento,
                                     const std::string& xJust, plataforma::TImpressoraPos& impressora) {
  TEventoCancelamento evento;
  evento.chave = chave;
  evento.nProt = nProt;
  // The local date and time as written; the offset is the authority's zone, not ours to apply.
  std::string local = dhRegEvento.substr(0, 19);
  if (local.size() > 10 && local[10] == 'T') local[10] = ' ';
  evento.dhRegEvento = TDateTime{LerDataHora(local).value_or(0)};
  evento.xJust = xJust;
  ImprimirReciboCancelamento(evento, impressora);
}

}  // namespace vorzo::fiscal
