#pragma once
// The NFC-e's XML: built on libxml2 from the document model, written without whitespace between
// tags, every text through the layout's text rule and every number with its tag's decimals.

#include <memory>
#include <string>
#include <string_view>

#include "framework/DataHora.hpp"
#include "framework/Numeros.hpp"
#include "framework/ValorExato.hpp"
#include "sales/fiscal/DocumentoNfce.hpp"

// libxml2's document type, declared as libxml/tree.h declares it: the header stays out of every
// unit that only passes documents along.
typedef struct _xmlDoc xmlDoc;

namespace vorzo::fiscal {

inline constexpr const char* kNamespaceNfe = "http://www.portalfiscal.inf.br/nfe";
inline constexpr const char* kTextoHomologacaoProduto =
    "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
inline constexpr const char* kTextoHomologacaoDestinatario =
    "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";

// The layout's text rule (printable characters from blank to U+00FF, no blank at either end): each
// line break (CR LF, CR or LF) becomes ";", characters outside that range are left out and blanks
// at both ends are trimmed. The receipt turns ";" back into line breaks.
std::string TextoFiscal(std::string_view texto);

// The value rounded half up to `maxCasas` decimals and written with a point, trailing zeros dropped
// down to `minCasas` decimals: (12.5, 2, 2) "12.50", (1.65, 2, 4) "1.65", (0.12345, 2, 4) "0.1235".
std::string DecimalFiscal(Currency valor, int minCasas, int maxCasas);
// The same for an exact value, up to the layout's ten decimals: rounded half away from zero at
// `maxCasas` (0 to 10), trailing zeros dropped down to `minCasas`.
std::string DecimalFiscal(const ValorExato& valor, int minCasas, int maxCasas);
// The value DecimalFiscal writes with `casas` decimals (0 to 4): what the document states. Amounts
// the document sums are taken this way before they are summed, so that every total is the sum of
// the tags as written.
Currency ValorEscrito(Currency valor, int casas = 2);

// "YYYY-MM-DDThh:mm:ss" followed by the offset of the process's local time zone on that date
// ("-03:00").
std::string DataHoraFiscal(TDateTime quando);

// Owner of a libxml2 document.
struct LiberarDocXml {
  void operator()(xmlDoc* doc) const;
};
using DocXml = std::unique_ptr<xmlDoc, LiberarDocXml>;

// The access key of the document (cNF through CodigoNumericoNfe).
std::string ChaveDoDocumento(const TDocumentoNfce& documento);

// hashCSRT: Base64 of SHA-1 of the CSRT key followed by the access key.
std::string HashCsrt(std::string_view csrt, std::string_view chave);

// The NFe element (infNFe with the Id "NFe" + key, registered as an ID) without signature and
// without infNFeSupl. Throws ErroFiscal for a model that cannot be written (an ICMS code the writer
// does not know, a missing required group).
DocXml MontarXmlNfce(const TDocumentoNfce& documento);

// Adds infNFeSupl to the NFe element, before its Signature.
void InserirInfNFeSupl(xmlDoc* doc, const TInfNFeSupl& supl);

// The document as text: no declaration, no whitespace between tags, attributes in double quotes,
// text and attribute values escaped as &lt; &gt; &amp; &quot; &#39;.
std::string SerializarXml(xmlDoc* doc);

// Parses XML from outside or from storage: network access off, no entity substitution, no DTD
// loading; a DOCTYPE is refused. Throws ErroFiscal.
DocXml LerXml(std::string_view texto);

}  // namespace vorzo::fiscal
