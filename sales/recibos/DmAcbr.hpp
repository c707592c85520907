#pragma once
// The fiscal data module of the process: the graphic receipt with its two in-memory tables
// (items and payments), filled and printed one receipt at a time, and the PIN-pad routines.
// One instance lives for the whole process; the main program makes it at start.
//
// Printing takes one lock of the process, since the tables and the report are the module's only
// ones; dmAcbr and CriarDmAcbr take the module's lock, from any thread.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/DataSetMemoria.hpp"
#include "sales/fiscal/LeituraNfce.hpp"
#include "platform/PinPad.hpp"
#include "sales/recibos/ReciboNfce.hpp"

namespace vorzo {
class TIniArquivo;
}

namespace vorzo::fiscal {

// The settings from section PINPAD of the server's INI file: PORTAS (ports separated by ";" or
// ","), ESPERA_TECLA_MS (1 to 600000) and VELOCIDADE (baud rate). Missing or unreadable values
// keep the defaults of TConfiguracaoPinPad.
TConfiguracaoPinPad LerConfiguracaoPinPad(const TIniArquivo& ini);

class TdmAcbr {
 public:
  // Runs DataModuleCreate; the PIN pad is the ABECS one on the given settings.
  explicit TdmAcbr(TConfiguracaoPinPad pinPad = {});
  TdmAcbr(const TdmAcbr&) = delete;
  TdmAcbr& operator=(const TdmAcbr&) = delete;

  // The receipt's items: "Item" (integer), "Linha", "codigo", "descricao", "unidade",
  // "linha_direita" (texts), "quantidade" and "valorunitario" (floats, "#0.000"), "valortotal"
  // (float, "#0.00").
  TDataSetMemoria cdsDANFCeItens;
  // The receipt's payments: "Pagamento" (text) and "Valor" (float, "#,0.00;-#,0.00").
  TDataSetMemoria cdsDANFCePgtos;
  // The PIN pad (owned).
  std::unique_ptr<IPinPad> ACBrAbecsPinPad1;

  // Creates the two tables, empty.
  void DataModuleCreate();

  // Fills the tables and prints the graphic receipt of the document on the print queue
  // `Impressora` ("RAW:" taken off), with the document name "NFC-e <number> série <series>".
  // `psProtocolo` replaces the document's protocol when given; card payments show brand and
  // authorisation when `DanfeExibirDetalhamentoCartao`. The logo is
  // C:\MIRTELO\NFCE\LOGO_UNIDADE_NEGOCIO.PNG under the station root, shown when it is there.
  // One receipt at a time in the whole process: the lock is held from the first row filled to the
  // end of the print. Throws vorzo::Erro when the print fails.
  void imprimeNfce(const TNfceLida& AcbrNFCE, bool DanfeExibirDetalhamentoCartao, std::string_view Impressora,
                   std::string_view psProtocolo);

  // Sends the page to this PNG file instead of the print queue (an empty path prints again).
  void DefinirSaidaImagem(std::filesystem::path png);
  // The queue, the document name and the layout of the last receipt (printed or written to the
  // image).
  std::string UltimaImpressora() const;
  std::string UltimoDocumento() const;
  TReciboNfce UltimoRecibo() const;

  // PIN pad. Connects when not connected, on the port the scan finds (`pComPort` is not used);
  // true when connected.
  bool ConectaPinPad(const std::string& pComPort = {});
  // Shows the system's name and disconnects.
  void DesconectaPinPad();
  // Connects, shows the message and waits for a key until the confirmation ("00") or the
  // cancellation ("13") key; other keys show it again. Disconnects; true for the confirmation.
  // No key within the settings' wait gives false.
  bool ExibeMensagemPinpad(const std::string& pMSG);
  // The first of the settings' ports (at most 64) on which the PIN pad opens and closes its
  // link; empty when none. No other port is opened.
  std::string ProcuraPortaSerialPinPad();
  TConfiguracaoPinPad& ConfiguracaoPinPad() { return pinPad_; }

 private:
  mutable std::mutex estado_;  // the last print's names and the image output
  std::filesystem::path saidaImagem_;
  std::string ultimaImpressora_, ultimoDocumento_;
  TReciboNfce ultimoRecibo_;
  TConfiguracaoPinPad pinPad_;
  std::string portaPinPad_;
};

// The process's data module: made once by the main program (in the service mode before the
// service module); null until then.
TdmAcbr* dmAcbr();
TdmAcbr& CriarDmAcbr(TConfiguracaoPinPad pinPad = {});

}  // namespace vorzo::fiscal
