#pragma once
// The settings of the NFC-e receipt printed on an ESC/POS receipt printer. The receipt layer of
// the NFC-e reads them when it lays the document out; this bundle only fixes what every NFC-e
// receipt of the system shares and names the printer it goes to.
//
// The product site is process-wide: SiteProduto and DefinirSiteProduto take one lock, from any
// thread. A settings bundle belongs to the receipt that uses it.
#include <memory>
#include <string>

namespace vorzo {

namespace plataforma {
class TImpressoraPos;
}

// How each payment line of the receipt is described.
struct TDescricaoPagamentos {
  bool Tipo = false;         // the payment form
  bool Bandeira = false;     // the card brand
  bool Autorizacao = false;  // the card authorisation code
};

struct TDanfeEscPos {
  bool MostraStatus = false;        // status messages shown while printing
  bool ImprimeEmUmaLinha = false;   // each item on a single line
  std::string Site;                 // web site printed at the foot
  std::string Sistema;              // system name printed at the foot
  bool ImprimeNomeFantasia = false; // the issuer's trade name printed
  int CasasDecimaisQuantidade = 0;  // decimals of the item quantity
  TDescricaoPagamentos DescricaoPagamentos;
  // The printer the receipt goes to; not owned.
  plataforma::TImpressoraPos* PosPrinter = nullptr;
};

// The product's web site printed on the receipts; the process may replace it (an empty text
// puts the default back).
std::string SiteProduto();
void DefinirSiteProduto(std::string site);

// The receipt component for the given printer: status messages on, one line per item, the
// product's site, system "ZelvanoPDV", payments described by type, brand and authorisation code,
// the trade name printed, 3 decimals for the quantity. The caller owns the result; the printer
// must outlive it.
std::unique_ptr<TDanfeEscPos> CriarDanfeEscPos(plataforma::TImpressoraPos& posPrinter);

}  // namespace vorzo
