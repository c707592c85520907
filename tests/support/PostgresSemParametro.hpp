#pragma once
// An older PostgreSQL server played in front of the test server: a loopback port that passes
// every connection through to the real server byte for byte, except a simple query that SETs the
// one parameter it does not know. That query it answers itself, as a server without the
// parameter does: ERROR, SQLSTATE 42704, 'unrecognized configuration parameter "NAME"', then
// ReadyForQuery. A query of several statements that sets it is refused whole, as such a server
// refuses the implicit transaction the statements share. It declines SSL and GSS encryption, so
// that the stream stays readable.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorzo::teste {

class PostgresSemParametro {
 public:
  // In front of the server at `host`:`porta` (an IPv4 address), without `parametro`.
  PostgresSemParametro(std::string host, std::uint16_t porta, std::string parametro);
  ~PostgresSemParametro();
  PostgresSemParametro(const PostgresSemParametro&) = delete;
  PostgresSemParametro& operator=(const PostgresSemParametro&) = delete;

  std::uint16_t Porta() const { return porta_; }
  // The queries refused so far.
  int Recusas() const { return recusas_.load(); }

 private:
  struct Ligacao;
  void Aceitar();
  void Cliente(const std::shared_ptr<Ligacao>& l);
  void Conversar(const std::shared_ptr<Ligacao>& l);
  void Servidor(const std::shared_ptr<Ligacao>& l);
  bool Recusar(const std::string& consulta) const;

  std::string host_;
  std::uint16_t portaServidor_;
  std::string parametro_;
  int escuta_ = -1;
  std::uint16_t porta_ = 0;
  std::atomic<bool> fim_{false};
  std::atomic<int> recusas_{0};
  std::mutex m_;
  std::vector<std::shared_ptr<Ligacao>> ligacoes_;
  std::vector<std::thread> threads_;
  std::thread aceitador_;
};

}  // namespace vorzo::teste
