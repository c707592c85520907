#pragma once
// The web API served inside a window's own process, for a test at the station: the service's
// dispatcher without its system-management step (no operation counter, device report or update
// check runs), and a restart a call asks for only logged, since ending this process would end the
// window and whatever else runs in it.
#include <memory>
#include <optional>
#include <string>

namespace vorzo {
class TServidorWeb;
}

namespace vorzo::janelas {

// Opens an address in the desktop's browser through its own handler (no shell); false when it could
// not. The windows' launcher when none is given.
bool AbrirNoNavegador(const std::string& url);

class TServidorEmProcesso {
 public:
  // `origem`: the window the log lines name.
  explicit TServidorEmProcesso(std::string origem);
  // Stops it when still serving.
  ~TServidorEmProcesso();
  TServidorEmProcesso(const TServidorEmProcesso&) = delete;
  TServidorEmProcesso& operator=(const TServidorEmProcesso&) = delete;

  // Binds the port and serves; while it is serving, nothing changes. Empty when it serves, else
  // the failure as the window shows it ("Falha ao iniciar servidor na porta N: " + the cause),
  // the server stopped.
  std::optional<std::string> Iniciar(int porta);
  void Parar();
  bool Ativo() const;
  // The server, while one is serving.
  TServidorWeb* Servidor() const { return servidor_.get(); }

 private:
  std::string origem_;
  std::unique_ptr<TServidorWeb> servidor_;
};

}  // namespace vorzo::janelas
