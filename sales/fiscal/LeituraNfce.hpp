#pragma once
// A stored NFC-e read back into the document model: the signed NFe on its own (offline or not yet
// sent) or the nfeProc the authority's answer completes with its protNFe. The stored text stays
// the document; the model is only what the receipt and the later steps read from it.
#include <optional>
#include <string>
#include <string_view>

#include "framework/DataHora.hpp"
#include "sales/fiscal/DocumentoNfce.hpp"

namespace vorzo::fiscal {

// The authority's protocol of the document (infProt of protNFe).
struct TProtocoloNfe {
  std::string nProt;
  TDateTime dhRecbto;  // the local date and time as written, without its offset
  int cStat = 0;
  std::string xMotivo;
  std::string digVal;
  std::string chNFe;
};

struct TNfceLida {
  TDocumentoNfce documento;
  std::optional<TProtocoloNfe> protocolo;  // only in an nfeProc
  std::string chave;        // the 44 digits of the infNFe Id
  std::string digestValue;  // of the document's signature; empty when unsigned
  std::string xml;          // the stored text as it was given
};

// Reads the text as outside XML (no network, no entities, no DTD). Fills the identification, the
// issuer, the recipient, the items' product groups with their total tax, the totals, the
// payments, the additional information and infNFeSupl. Throws ErroFiscal with "Documento fiscal
// inválido: ..." for a text that is no NFe nor nfeProc (a reserved row's "NÃO ENVIADA", an
// empty text, another XML) or whose numbers cannot be read.
TNfceLida LerNfceArmazenada(std::string_view xml);

}  // namespace vorzo::fiscal
