#pragma once
// The loopback HTTP server under the fakes of outside services (the maker's cloud and the like):
// every request, of any method and path, goes to one handler of the fake's own.
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vorzo::teste {

class ServidorHttpLocal {
 public:
  using Tratador = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Listens on a free loopback port and returns once the server runs: over TLS with that
  // certificate (chain) and key in PEM files, plain HTTP without them. Throws when the
  // certificate or key cannot be used or no port can be bound.
  explicit ServidorHttpLocal(Tratador tratador, const std::filesystem::path& certificado = {},
                             const std::filesystem::path& chave = {});
  // Stops the server and waits for its thread: a fake that holds requests releases them first.
  ~ServidorHttpLocal();
  ServidorHttpLocal(const ServidorHttpLocal&) = delete;
  ServidorHttpLocal& operator=(const ServidorHttpLocal&) = delete;

  int Porta() const { return porta_; }
  bool Ativo() const { return srv_->is_running(); }
  // "http://127.0.0.1:<port>" and the path ("https" over TLS)
  std::string Endereco(const std::string& caminho) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(porta_) + caminho;
  }
  std::string Endereco() const { return Endereco("/"); }

 private:
  std::unique_ptr<httplib::Server> srv_;
  bool tls_ = false;
  int porta_ = 0;
  std::thread thread_;
};

}  // namespace vorzo::teste
