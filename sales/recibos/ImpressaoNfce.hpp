#pragma once
// Printing the receipt of a stored NFC-e on the POS's printer: the stored row's status and
// document, the printer's status checks, the graphic receipt when the POS asks for it, and the
// messages the sale operations return.
#include <functional>
#include <string>
#include <string_view>

#include "sales/recibos/ReciboNfce.hpp"

namespace vorzo {
class TConfigPistaNaoFiscal;
class TConfigPistaNfce;
class TNfce;
namespace plataforma {
class TImpressoraPos;
}
}  // namespace vorzo

namespace vorzo::fiscal {

class TComponenteNfce;

inline constexpr const char* kMensagemNotaNaoEmitida = "Nota fiscal não Emitida!";
inline constexpr const char* kMensagemStatusImpressora =
    "Erro - verifique uma das situações abaixo:\r- Impressora Fora de Linha\r- Impressora Desligada \r- "
    "Impressora Sem Papel\r- Verifique se os cabos estão devidamente encaixados.Caso não resolva, entre em "
    "contato com o suporte.";
inline constexpr const char* kMensagemEcfDesligada = "ECF desligada ou não conectada! Verifique os cabos";
inline constexpr const char* kLogEcfDesligada = "ECF desligada ou não conectada!\r\nVerifique os cabos";

// The stored row of the receipt: its status ("A" authorised, "O" offline, "N" not issued) and its
// stored document (nfc_ds_xml).
struct TNfceParaImprimir {
  std::string status;
  std::string xml;
};

// Reads the document (a text that is not one raises ErroFiscal before the printer is touched),
// then asks the printer for its status three times: the first answer is checked for paper out,
// the second for off line, the third for cover open. A printer in one of these gets no receipt:
// `mensagem` is the printer-status text and the result false. A ready printer prints the receipt
// (the paper cut as its settings say) and the result is true; a printer that fails gives the
// "ECF desligada" text and false. A row of status "N" puts "Nota fiscal não Emitida!" in
// `mensagem` and is still printed. The printer is left inactive. The printer is held from its
// Ativar to its Desativar: Ativar takes its port's turn, so concurrent jobs on one port never mix.
bool ImprimirNfceEscPos(plataforma::TImpressoraPos& impressora, const TNfceParaImprimir& nfce,
                        const TOpcoesRecibo& opcoes, std::string& mensagem);

// The issuer's printing of its sale's receipt. `pAcbrNFCE` is the issuer's fiscal component;
// with `pbNfe` its document as last built (GerarXML) is printed, otherwise the one stored in the
// sale's row `nfce` (a row of status "N" gives "Nota fiscal não Emitida!" in the message, also
// logged, and is printed all the same). With `pbNfe` or when `NFCE_DANFE_GRAFICO` (the POS's
// setting) is exactly "SIM", the graphic receipt goes to the print queue named by the printer's
// port (without "RAW:") through the fiscal data module, without status readings, and the result
// is true. Otherwise the ESC/POS receipt as ImprimirNfceEscPos prints it. A failure of the
// printing itself gives the "ECF desligada" message and false; a stored text that is no document
// raises ErroFiscal before any printer is touched. `psProtocolo` replaces the document's own
// authorisation protocol when given. The component's document becomes the one printed.
bool GerarImprimessao(TComponenteNfce& pAcbrNFCE, std::string& pMenssagemRetorno, bool pbNfe,
                      std::string_view psProtocolo, plataforma::TImpressoraPos& device, const TNfce& nfce,
                      std::string_view NFCE_DANFE_GRAFICO);
// The same on a new printer device built from the POS's non-fiscal settings (getDevice).
bool GerarImprimessao(TComponenteNfce& pAcbrNFCE, std::string& pMenssagemRetorno, bool pbNfe,
                      std::string_view psProtocolo, const TConfigPistaNaoFiscal& naoFiscal, const TNfce& nfce,
                      std::string_view NFCE_DANFE_GRAFICO);
// The same with the POS's NFC-e settings, as the issuer holds them.
bool GerarImprimessao(TComponenteNfce& pAcbrNFCE, std::string& pMenssagemRetorno, bool pbNfe,
                      std::string_view psProtocolo, const TConfigPistaNaoFiscal& naoFiscal, const TNfce& nfce,
                      const TConfigPistaNfce& configPistaNfce);

// The class-level print of a sale's receipt: `criarEImprimir` creates the issuer without
// certificate validation, runs its GerarImprimessao and frees it. True once it ran to its end,
// whatever the printer did (GerarImprimessao reports that in its message and the log); any
// exception is logged as its class name + " Erro: " + its message and gives false.
bool ImprimirNfce(const std::function<void()>& criarEImprimir);

}  // namespace vorzo::fiscal
