#pragma once
// The HTTP face of the service: port 7080 on every interface by default, and three routes matched
// without regard to case on the path after its leading slash: "soap*" (the webchamada calls),
// "wsdl*" (the WSDL, any method) and everything else (the service-information page).
//
// Connections are read and written by a few I/O threads that never wait on a caller: a connection
// costs a worker only once its whole request is in, so slow, idle or half-open connections cost
// nothing but a socket. Each stage has a deadline counted from the request's first byte (headers,
// then body), whatever the pace the bytes come at; a call runs on a bounded pool of workers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/Soap.hpp"

namespace vorzo {

class TIniArquivo;

struct TConfiguracaoServidorWeb {
  std::string endereco = "0.0.0.0";
  int porta = 7080;  // 0: any free port (tests)
  // Calls run at once (the workers); any number of connections may wait beside them.
  int maxConexoes = 64;
  // An idle keep-alive connection is closed after this long.
  std::chrono::seconds keepAlive{5};
  // From a request's first byte (for a new connection: from its accept): all of its headers
  // within this...
  std::chrono::seconds prazoCabecalhos{10};
  // ...and all of its body within this.
  std::chrono::seconds prazoCorpo{30};
  // An answer the caller does not take within this long is dropped with its connection.
  std::chrono::seconds timeoutEscrita{30};
  // How long a stop waits for the calls in flight.
  std::chrono::seconds limiteEncerramento{30};
  // Connections dropped at a deadline are counted and logged in one line per interval.
  std::chrono::seconds intervaloQuedas{60};
};

// Section "SERVIDOR_WEB" of the settings file: ENDERECO, PORTA, MAX_CONEXOES. A missing or invalid
// value keeps its default (an invalid one is logged).
TConfiguracaoServidorWeb LerConfiguracaoServidorWeb(const TIniArquivo& ini);
// The switches "--porta=N" and "--endereco=A" override the settings file; an invalid value is
// refused with vorzo::Erro.
void AplicarLinhaComandoServidorWeb(TConfiguracaoServidorWeb& configuracao, const std::vector<std::string>& argumentos);

// What answers one webchamada: the answer text, or an exception (answered as a SOAP fault).
using TWebchamada = std::function<std::string(const soap::TChamadaWebchamada& chamada)>;

// The route of a request path (ignoring case, after the leading slash).
enum class TRotaWeb { Soap, Wsdl, Informacao };
TRotaWeb RotaDoCaminho(std::string_view caminho);

// The service address as clients must see it: "http://" + the request's Host header when it is a
// plain host[:port], else the local address the request came in on.
std::string EnderecoBase(std::string_view host, std::string_view enderecoLocal, int portaLocal);

class TServidorWeb {
 public:
  TServidorWeb(TConfiguracaoServidorWeb configuracao, TWebchamada webchamada);
  // Stops the server when still running.
  ~TServidorWeb();
  TServidorWeb(const TServidorWeb&) = delete;
  TServidorWeb& operator=(const TServidorWeb&) = delete;

  // Binds and starts serving on a thread of its own; returns once connections are accepted.
  // Throws vorzo::Erro when the address cannot be bound (another server on the port included).
  void Iniciar();
  // The port bound (the configured one, or the one the system chose for 0).
  int Porta() const { return porta_; }
  // Accepting connections.
  bool Ativo() const;
  // Connections dropped at a deadline since the start (also those already logged).
  uint64_t QuedasPorPrazo() const;
  // Lets the calls in flight finish (at most limiteEncerramento) while it keeps accepting: every
  // call that arrives meanwhile, or was still waiting for a worker, is answered with the restart's
  // fault (kMensagemReinicio) and never served. Then the connections waiting in the listen queue
  // are taken in and answered the same way, the port is closed, and it returns. False when some
  // call was still running at the limit: its thread is left behind and the server's state is kept
  // alive for it, so the caller should end the process soon.
  bool Parar();

 private:
  struct Estado;
  TConfiguracaoServidorWeb configuracao_;
  std::shared_ptr<Estado> estado_;
  int porta_ = 0;
  bool parado_ = false;
  bool drenada_ = true;
};


}  // namespace vorzo
