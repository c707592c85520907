#pragma once
// A forecourt controller for the device and driver tests: a thread of the test process that
// listens on two loopback ports chosen by the system (main and auxiliary) and on a
// pseudo-terminal, records every request byte for byte and answers from the test's script.
//
// Requests are told apart as the controllers do: a CBC request runs from "(" to the first ")";
// a Horustech request is ">?", four hexadecimal digits of length, the body and two checksum
// characters, a slot request "?>", six digits and the checksum. Anything else, or a frame whose
// length field does not match what was sent, ends where the sender pauses, so it is recorded
// whole and never merged with the next request.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorzo::teste {

enum class CanalSimulado { Principal, Auxiliar, Serial };

// How the controller answers one request. Each piece goes `atraso` after the request was
// recognised (counted from the request, not from the piece before).
struct RespostaSimulada {
  struct Trecho {
    std::chrono::milliseconds atraso{0};
    std::string bytes;
  };
  std::vector<Trecho> trechos;  // none: it never answers
  // Closes the connection after the last piece; on the terminal, hangs it up for good.
  bool fechar = false;

  static RespostaSimulada Imediata(std::string bytes);
  static RespostaSimulada Atrasada(std::chrono::milliseconds atraso, std::string bytes);
  static RespostaSimulada EmPedacos(std::vector<Trecho> trechos);
  static RespostaSimulada Nunca();
  // Closes at once, without an answer.
  static RespostaSimulada Fechando();
};

struct PedidoRecebido {
  CanalSimulado canal;
  std::string bytes;
};

class ConcentradorSimulado {
 public:
  ConcentradorSimulado();
  ~ConcentradorSimulado();
  ConcentradorSimulado(const ConcentradorSimulado&) = delete;
  ConcentradorSimulado& operator=(const ConcentradorSimulado&) = delete;

  std::uint16_t PortaPrincipal() const { return portas_[0]; }
  std::uint16_t PortaAuxiliar() const { return portas_[1]; }
  // The pseudo-terminal's device path, for the PORTAS map of the tests.
  const std::string& DispositivoSerial() const { return dispositivo_; }

  // The answer to the next request equal to `pedido`, byte for byte; answers given for the same
  // request are used in order, once each.
  void Responder(std::string pedido, RespostaSimulada resposta);
  // The answer to any request that neither the script nor the fueling memory covers (at first:
  // none).
  void ResponderDemais(RespostaSimulada resposta);
  // The CBC fueling memory: "&A" (with or without its checksum, framed or not) is answered at
  // once with the oldest record, "(0)" when there is none; "&I" drops the oldest record.
  void GuardarAbastecimento(std::string registro);
  std::size_t AbastecimentosGuardados() const;
  // The pause of the sender that ends a request no rule ends (30 ms at first).
  void DefinirPausa(std::chrono::milliseconds pausa);

  std::vector<PedidoRecebido> Pedidos() const;
  // Waits up to two seconds for at least `quantidade` requests; returns those that came.
  std::vector<PedidoRecebido> AguardarPedidos(std::size_t quantidade) const;
  // Accepted TCP connections of the channel.
  int Conexoes(CanalSimulado canal) const;
  // Of those, the ones the client closed (an end of stream read), waiting up to two seconds for at
  // least `quantidade`.
  int FechadasPeloCliente(CanalSimulado canal, int quantidade = 0) const;

 private:
  struct Envio {
    std::chrono::steady_clock::time_point quando;
    int canal;
    unsigned geracao;
    std::string bytes;
    bool fechar;
  };
  struct Canal {
    int fd = -1;
    unsigned geracao = 0;
    std::string pendente;
    std::chrono::steady_clock::time_point ultimoByte;
    int conexoes = 0;
    int fechadasPeloCliente = 0;
  };

  void Executar();
  void Receber(int indice, std::chrono::steady_clock::time_point agora);
  void Separar(int indice, std::chrono::steady_clock::time_point agora, bool pausa);
  void Atender(int indice, std::string pedido, std::chrono::steady_clock::time_point agora);
  void FecharCanal(int indice);

  std::uint16_t portas_[2] = {0, 0};
  int escuta_[2] = {-1, -1};
  int mestre_ = -1;
  int escravo_ = -1;  // kept open so the terminal never hangs up between clients
  int despertar_[2] = {-1, -1};
  std::string dispositivo_;

  mutable std::mutex m_;
  mutable std::condition_variable chegou_;
  Canal canais_[3];
  std::map<std::string, std::deque<RespostaSimulada>> roteiro_;
  RespostaSimulada demais_;
  std::deque<std::string> memoria_;
  std::chrono::milliseconds pausa_{30};
  std::vector<PedidoRecebido> pedidos_;
  std::vector<Envio> envios_;
  bool parar_ = false;
  std::thread thread_;
};

// A loopback port whose connects are never answered: its one-place queue is already full, so the
// system drops further connection requests and a client waits for its own time-out.
class PortaSemResposta {
 public:
  PortaSemResposta();
  ~PortaSemResposta();
  PortaSemResposta(const PortaSemResposta&) = delete;
  PortaSemResposta& operator=(const PortaSemResposta&) = delete;
  std::uint16_t Porta() const { return porta_; }

 private:
  int escuta_ = -1;
  int ocupante_ = -1;
  std::uint16_t porta_ = 0;
};

// A one-card CBC record of 20 litres at 6,00 (comma code `virgula`) on nozzle `bico`, 16/12 09:45,
// register `reg`, its totalizer in hundredths.
std::string RegistroCbc(const std::string& bico, int reg, long long encerrante, const std::string& virgula = "2E");

}  // namespace vorzo::teste
