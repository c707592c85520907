#pragma once
// Printing the receipt of a stored NFC-e on the POS's ESC/POS printer: the stored row's status
// and document, the printer's status checks and the messages the sale operations return.
#include <string>

#include "sales/fiscal/ReciboNfce.hpp"

namespace vorzo::plataforma {
class TImpressoraPos;
}

namespace vorzo::fiscal {

inline constexpr const char* kMensagemNotaNaoEmitida = "Nota fiscal não Emitida!";
inline constexpr const char* kMensagemStatusImpressora =
    "Erro - verifique uma das situações abaixo:\r- Impressora Fora de Linha\r- Impressora Desligada \r- "
    "Impressora Sem Papel\r- Verifique se os cabos estão devidamente encaixados.Caso não resolva, entre em "
    "contato com o suporte.";
inline constexpr const char* kMensagemEcfDesligada = "ECF desligada ou não conectada! Verifique os cabos";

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
// `mensagem` and is still printed. The printer is left inactive. The caller holds the printer
// for the whole job: Ativar takes its port's turn, so concurrent jobs on one port never mix.
bool ImprimirNfceEscPos(plataforma::TImpressoraPos& impressora, const TNfceParaImprimir& nfce,
                        const TOpcoesRecibo& opcoes, std::string& mensagem);

}  // namespace vorzo::fiscal
