#pragma once
// A network receipt printer on loopback, for the printing tests.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vorzo::teste {

// Keeps every byte of every connection, in order, and answers DLE EOT n with the byte configured
// for n. Serves one connection at a time, until the client closes it.
class ImpressoraTcpFalsa {
 public:
  explicit ImpressoraTcpFalsa(std::map<int, unsigned char> respostas = {});
  ~ImpressoraTcpFalsa();
  ImpressoraTcpFalsa(const ImpressoraTcpFalsa&) = delete;
  ImpressoraTcpFalsa& operator=(const ImpressoraTcpFalsa&) = delete;

  // The printer's port as the settings name it: "TCP:127.0.0.1:<port>".
  std::string Porta() const { return "TCP:127.0.0.1:" + std::to_string(porta_); }
  int Conexoes() const { return conexoes_; }
  // What arrived so far, waiting first (up to two seconds) for at least `esperado` bytes when
  // `esperado` is not 0. The wait ends early once the client has closed every connection it opened
  // and none waits to be accepted: no byte can come after that, so a test that checks nothing more
  // arrives does not sit through the two seconds.
  std::string Recebido(std::size_t esperado = 0);

 private:
  void Servir();

  std::map<int, unsigned char> respostas_;
  int fd_ = -1;
  std::uint16_t porta_ = 0;
  std::atomic<bool> parar_{false};
  std::atomic<int> conexoes_{0};
  std::mutex m_;
  int abertas_ = 0;  // accepted and not yet closed by the client (under m_, like the accept)
  std::string recebido_;
  std::thread thread_;
};

}  // namespace vorzo::teste
