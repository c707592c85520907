#pragma once
// The port of a text-protocol controller (CBC and Horustech drivers): a serial port or a TCP
// socket over the shared transports (platform/TransportesImpressora.hpp), and the exchange of one
// command and its reply at the protocol's pace.
//
// The pace: every exchange waits t+100 ms before its first read and lasts at most two such
// windows. At the end of the first window everything that has arrived is read; when that is not
// yet a whole reply (nothing, or part of one) reading goes on until it is or the second window
// ends. A reply is whole at its first ")" when it begins with "(", and at its declared length
// plus the two checksum characters when it begins with ">!"; any other reply is taken as it came.
// Bytes that arrive between exchanges (a late reply) are read and logged before the next command
// is sent, so they never pass for its reply.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "forecourt/AmbientePista.hpp"
#include "forecourt/Equipamento.hpp"
#include "platform/TransportesImpressora.hpp"

namespace vorzo::equipamento {

struct OpcoesEnvio {
  bool enquadrar = false;        // sent between "(" and ")"
  bool logarEnquadrado = true;   // the log shows the framed text rather than the command
  // Over TCP both windows are waited, whatever came in the first; the second read is kept only
  // when the first left the reply unfinished.
  bool duasJanelasTcp = false;
};

class Tdm_device {
 public:
  // `avisoPerda` hears of a lost link (end of stream, a read or write error), once per opening.
  // The port settings and the waits are the environment's (null: the process's own).
  explicit Tdm_device(AvisoPerdaConexao avisoPerda = {}, PAmbientePista ambiente = nullptr);
  ~Tdm_device();
  Tdm_device(const Tdm_device&) = delete;
  Tdm_device& operator=(const Tdm_device&) = delete;

  // Closes what is open and opens the port: TCP to `ip` on the port text (a text that is no
  // integer raises ErroConversao), or serial "COM" + the port text at 9600 8N1, raw, DTR on,
  // RTS off, on the device that the PORTAS settings map that name to. A failure to open is
  // logged and gives false. Any other transport gives false.
  bool Conectar(TEquipamentoProtocolo protocolo, std::string_view porta, std::string_view ip);
  void Fechar();
  bool Aberto() const;

  // Makes the transport of the port text Conectar builds ("TCP:host:port", "COM3") in place of the
  // shared transports, for the connections after it: a controller held in memory.
  void DefinirFabricaTransporte(plataforma::FabricaTransporte fabrica) { fabrica_ = std::move(fabrica); }

  // Sends the command (framed when asked; text as Windows-1252 bytes), logs "Envio ->" and
  // "Retorno <-" with unprintable bytes escaped, and returns the reply bytes; empty when nothing
  // came, the port is closed or the link was lost.
  std::string EnviaComando(std::string_view comando, int tempoMs, const OpcoesEnvio& opcoes);

 private:
  std::string LerDisponivel();
  void PerderConexao(const std::string& motivo);
  void Esperar(std::chrono::milliseconds duracao) const;

  AvisoPerdaConexao avisoPerda_;
  PAmbientePista ambiente_;
  TEquipamentoProtocolo protocolo_ = TEquipamentoProtocolo::Serial;
  std::unique_ptr<plataforma::ITransporteImpressora> transporte_;
  plataforma::FabricaTransporte fabrica_;
};

// The text as Windows-1252 bytes (a character it has no code for becomes "?"; a byte that is no
// UTF-8 goes as it is).
std::string ParaWindows1252(std::string_view texto);
// Bytes for a log line: control bytes, DEL, bytes above 127 and "\" written as \xHH.
std::string EscaparBytes(std::string_view bytes);
// What makes a ">!" reply no frame to read: none at all, not begun by ">!", no length field,
// shorter than its declared length (or `corpoMinimo`, the body its layout needs) plus the
// checksum, a declared length under `corpoMinimo`, or a checksum that disagrees. Empty when it is
// a whole frame.
std::string FalhaDoQuadroHorustech(std::string_view resposta, std::size_t corpoMinimo);
// The body of a whole frame (FalhaDoQuadroHorustech finds nothing wrong with it): the characters
// its length field declares, after that field. What follows is its checksum and bytes of no frame.
std::string_view CorpoDoQuadroHorustech(std::string_view quadro);
// A Horustech reply (begun by ">") that is no whole frame: cut before the end of its checksum
// (its declared length, or its length field itself, not reached), without a length field, or
// with a checksum that disagrees. The exchange logs it, and its reader must not believe it (a
// status, a price taken): a reply cut after the character a reader looks at would otherwise
// pass. A reply of another protocol, or none, is not one: the exchange cannot tell them apart, so
// a Horustech reader judges its reply by FalhaDoQuadroHorustech, whatever its first character.
bool RespostaHorustechInvalida(std::string_view resposta);
// Whether a reply is whole by the rule above (an empty one is not).
bool RespostaCompleta(std::string_view resposta);

}  // namespace vorzo::equipamento
