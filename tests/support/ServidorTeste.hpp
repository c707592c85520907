#pragma once
// Running the real server executable from a test: a free loopback port, waiting for it to accept,
// and the child process itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "framework/Banco.hpp"

namespace vorzo::teste {

// A loopback TCP port nobody listens on right now.
int PortaLivre();
// A socket listening on a loopback port the system chose (written to `porta`), `fila` connections
// queued; the caller closes it. Throws std::runtime_error when none can be had.
int OuvirLoopback(std::uint16_t& porta, int fila);
// A loopback port that refuses connections while the object lives: bound, never listening, so no
// other test can take it meanwhile.
class PortaFechada {
 public:
  PortaFechada();
  ~PortaFechada();
  PortaFechada(const PortaFechada&) = delete;
  PortaFechada& operator=(const PortaFechada&) = delete;
  std::string Porta() const { return std::to_string(porta_); }

 private:
  int fd_ = -1;
  int porta_ = 0;
};

// True when something accepts connections on that loopback port.
bool PortaAceita(int porta);

// A raw loopback TCP connection, for requests sent at a pace of the test's choosing.
class ConexaoTcp {
 public:
  explicit ConexaoTcp(int porta);
  ~ConexaoTcp();
  ConexaoTcp(const ConexaoTcp&) = delete;
  ConexaoTcp& operator=(const ConexaoTcp&) = delete;

  bool Conectada() const { return fd_ >= 0; }
  // False once the peer has closed or reset the connection.
  bool Enviar(std::string_view bytes);
  // True when the peer has closed the connection (what it sent before goes to `recebido`),
  // false when it is still open after `limite`.
  bool AguardarFechamento(std::chrono::milliseconds limite, std::string* recebido = nullptr);

 private:
  int fd_ = -1;
};

// Polls the condition until it holds or the limit passes; the last look decides.
template <class F>
bool Aguardar(F condicao, std::chrono::milliseconds limite,
              std::chrono::milliseconds passo = std::chrono::milliseconds(10)) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(passo);
  }
  return condicao();
}

// The text of the server's own settings file (ZelvanoVorzo.ini): the section "BANCO DE DADOS" from
// the parameters and, with a token, the section "SEGURANCA" with it.
std::string TextoIniServidor(const TParametrosConexao& banco, const std::optional<std::string>& token);

// The server executable built next to the running test executable.
std::filesystem::path ExecutavelServidor();

// A child process with its output (stdout and stderr) in a file and the environment of this one
// with `ambienteExtra` ("NOME=valor") laid over it; killed if the test leaves it running.
class Processo {
 public:
  Processo(const std::vector<std::string>& argumentos, const std::vector<std::string>& ambienteExtra,
           const std::filesystem::path& saida);
  ~Processo();
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  bool Iniciado() const { return pid_ > 0; }
  // True when it ended within the limit; Codigo() then holds its exit code (-1 after a signal).
  bool Esperar(std::chrono::milliseconds limite);
  bool Vivo() { return !Esperar(std::chrono::milliseconds(0)); }
  void Sinal(int sinal);
  int Codigo() const { return codigo_; }

 private:
  pid_t pid_ = -1;
  bool terminou_ = false;
  int codigo_ = -1;
};

// The service manager's side of a unit of Type=notify, for a child of the test: a datagram socket
// bound to a path in a folder of its own (a path socket, not an abstract one: nothing of another
// test can share it), named to the child by Ambiente().
class AvisosSystemdFalsos {
 public:
  AvisosSystemdFalsos();
  ~AvisosSystemdFalsos();
  AvisosSystemdFalsos(const AvisosSystemdFalsos&) = delete;
  AvisosSystemdFalsos& operator=(const AvisosSystemdFalsos&) = delete;

  // "NOTIFY_SOCKET=<path>", for the child's environment.
  std::string Ambiente() const;
  // The next message within the limit (its lines as sent); none when nothing came.
  std::optional<std::string> Receber(std::chrono::milliseconds limite);

 private:
  std::filesystem::path pasta_;
  std::filesystem::path caminho_;
  int fd_ = -1;
};

}  // namespace vorzo::teste
