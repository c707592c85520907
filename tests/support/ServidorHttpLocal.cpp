#include "support/ServidorHttpLocal.hpp"

#include <chrono>
#include <stdexcept>

namespace vorzo::teste {

ServidorHttpLocal::ServidorHttpLocal(Tratador tratador, const std::filesystem::path& certificado,
                                     const std::filesystem::path& chave)
    : srv_(certificado.empty() ? std::make_unique<httplib::Server>()
                               : std::make_unique<httplib::SSLServer>(certificado.c_str(), chave.c_str())),
      tls_(!certificado.empty()) {
  // An SSL server whose certificate or key did not load would never run: waiting for it would
  // only hand back a port nobody listens on.
  if (!srv_->is_valid()) throw std::runtime_error("certificado ou chave inutilizavel: " + certificado.string());
  auto atender = [t = std::move(tratador)](const httplib::Request& req, httplib::Response& res) { t(req, res); };
  srv_->Get(".*", atender);
  srv_->Post(".*", atender);
  srv_->Put(".*", atender);
  srv_->Delete(".*", atender);
  srv_->Patch(".*", atender);
  porta_ = srv_->bind_to_any_port("127.0.0.1");
  if (porta_ <= 0) throw std::runtime_error("nenhuma porta livre em 127.0.0.1");
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  for (int i = 0; i < 400 && !srv_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ServidorHttpLocal::~ServidorHttpLocal() {
  srv_->stop();
  thread_.join();
}

}  // namespace vorzo::teste
