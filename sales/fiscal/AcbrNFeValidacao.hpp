#pragma once
// The issuer's check of an NF-e/NFC-e before it is sent: the schema, the authority's published
// business rules (its rejection codes) and the reformatting of the authority's own messages, each
// message naming its item by number, code and description. Nothing here raises: a failure inside
// becomes text, and a document that could not be checked is never reported as valid.
#include <string>
#include <string_view>
#include <vector>

#include "sales/fiscal/ComponenteNfce.hpp"

namespace vorzo::fiscal {

// A rule that fails: its message as the authority writes it ("701-Rejeição: Versão inválida") and,
// for an item rule, the item's position in the document (1-based; 0 for the other rules).
struct TFalhaRegra {
  std::string mensagem;
  int item = 0;
  friend bool operator==(const TFalhaRegra&, const TFalhaRegra&) = default;
};

// The failing rules of the component's document, in the order they run (document, NFC-e or NF-e,
// downloaders, items, totals); with `somenteProduto` only the item rules. "Now" is the injected
// clock's time.
std::vector<TFalhaRegra> RegrasQueFalham(const TComponenteNfce& componente, bool somenteProduto);

class TAcbrNFeValidacao {
 public:
  // Empty when the document is valid: the schema alerts of the signed document (and, when
  // `verificarRegrasDeNegocio`, the business-rule report instead when a rule fails), or the
  // errors the caller reports in `errosReportados`, with their items named.
  static std::string ValidarDadosDaNota(const TComponenteNfce& componente, bool somenteProduto,
                                        bool verificarRegrasDeNegocio, std::string_view errosReportados);
  // The business-rule report; empty when no rule fails.
  static std::string ValidarRegrasdeNegocios(const TComponenteNfce& componente, bool somenteProduto);
  // Fuel items without their ANP description, one line each as `<det nItem="N"><prod> ...`.
  static std::string ValidarRegrasNegociosXML(const TComponenteNfce& componente);
  // Whether the access key (Chave()) matches the identification fields of the document.
  static bool ValidarConcatChave(const TComponenteNfce& componente);
  // "\r        Item: N - Código: C\r" followed by eight blanks and the first 45 characters of xProd.
  static std::string MensagemItemDaNota(const TDetNfce& det);
  // The authority's messages with each "[nItem:N]" line expanded to name its item.
  static std::string TratarMensagemRetornoSEFAZ(const TComponenteNfce& componente, std::string_view mensagens);
};

}  // namespace vorzo::fiscal
