#pragma once
// The PIN pad of a point of sale: a serial device that shows short messages and reads a key.
// Our interface over it, and its implementation in the ABECS protocol over a serial port.
//
// ABECS frames, as this implementation writes and reads them:
//   SYN (0x16) · data · ETB (0x17) · CRC-16 (two bytes, high byte first)
// The CRC is CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection) over the data and
// the ETB. A byte 0x13, 0x16 or 0x17 of the data or the CRC travels as DC3 (0x13) followed by the
// byte + 0x20. The data is the command's three-letter name followed by its fields; in the answer the
// name is followed by a three-digit status ("000" success). The device acknowledges each frame
// with ACK (0x06), or NAK (0x15) for a corrupted one, which is sent again (up to three times).
// Commands used here (the fields are ASCII):
//   OPN  opens the link                       "OPN"
//   CLO  closes it, showing a message        "CLO" + length (3 digits) + message (up to 32)
//   DEX  shows a message                      "DEX" + length (3 digits) + message (up to 32)
//   CEX  waits for an event, here a key       "CEX" + length (3) + "100000" (keys on, card off,
//                                             contactless off, timeout 00 = the device's own)
// The CEX answer carries, after the status, a length (3 digits) and its fields; its first two
// characters are the key code ("00" the confirmation key, "13" cancellation, others the keys).
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TransportesImpressora.hpp"

namespace vorzo::fiscal {

// The PIN pad's operations. Implementations throw vorzo::Erro when the device fails or does not
// answer in time.
class IPinPad {
 public:
  virtual ~IPinPad() = default;
  // Opens the serial port and the PIN pad's link; Fechar closes both and never throws.
  virtual void Abrir(const std::string& porta) = 0;
  virtual void Fechar() = 0;
  virtual bool Aberto() const = 0;
  virtual void Exibir(std::string_view mensagem) = 0;
  // The code of the next key pressed within `espera`; empty when none came.
  virtual std::string AguardarTecla(std::chrono::milliseconds espera) = 0;
};

// The PIN-pad settings of the server (the scan and the wait are bounded on purpose: a PIN pad is
// looked for only on the ports listed, so ABECS bytes never reach a forecourt controller's port).
// The fiscal data module reads them from the server's INI file (LerConfiguracaoPinPad).
struct TConfiguracaoPinPad {
  // Serial ports to try, in order ("COM3", "/dev/ttyUSB0"; COMn mapped as the transports map
  // them); none by default.
  std::vector<std::string> portas;
  std::chrono::milliseconds esperaTecla{60000};      // ExibeMensagemPinpad gives up after this
  std::chrono::milliseconds esperaResposta{2000};    // one frame's acknowledgement or answer
  int velocidade = 19200;
  plataforma::ConfiguracaoTransportes transportes = plataforma::ConfiguracaoTransportesAtual();
};

// CRC-16/XMODEM of the bytes.
std::uint16_t Crc16Abecs(std::string_view bytes);
// SYN + data + ETB + CRC, with the bytes that need it escaped.
std::string QuadroAbecs(std::string_view dados);
// A message field: length in three digits and the text (cut to 32 characters).
std::string CampoMensagemAbecs(std::string_view mensagem);

// The ABECS PIN pad on a serial port (libserialport).
class TPinPadAbecs : public IPinPad {
 public:
  // `fabrica` makes the transport of a port name; by default the serial port itself.
  explicit TPinPadAbecs(TConfiguracaoPinPad configuracao = {}, plataforma::FabricaTransporte fabrica = {});
  ~TPinPadAbecs() override;
  void Abrir(const std::string& porta) override;
  void Fechar() override;
  bool Aberto() const override;
  void Exibir(std::string_view mensagem) override;
  std::string AguardarTecla(std::chrono::milliseconds espera) override;

  // Sends one command and returns its answer's data (name, status and fields), checking the CRC
  // and the status; the answer must come within `espera`.
  std::string Comando(std::string_view dados, std::chrono::milliseconds espera);

 private:
  void EnviarQuadro(const std::string& quadro);
  std::string LerResposta(std::chrono::milliseconds espera);
  char LerByte(std::chrono::steady_clock::time_point limite);
  TConfiguracaoPinPad config_;
  plataforma::FabricaTransporte fabrica_;
  std::unique_ptr<plataforma::ITransporteImpressora> porta_;
  std::string pendente_;
};

}  // namespace vorzo::fiscal
