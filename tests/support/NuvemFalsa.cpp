#include "support/NuvemFalsa.hpp"

#include <chrono>

namespace vorzo::teste {

NuvemFalsa::NuvemFalsa(const std::filesystem::path& certificado, const std::filesystem::path& chave)
    : servidor_([this](const httplib::Request& req, httplib::Response& res) { Atender(req, res); }, certificado,
                chave) {}

void NuvemFalsa::Roteirizar(const std::string& caminho, std::vector<std::pair<int, std::string>> respostas) {
  std::lock_guard l(m_);
  roteiros_[caminho] = std::deque<std::pair<int, std::string>>(respostas.begin(), respostas.end());
}

void NuvemFalsa::Segurar(const std::string& caminho) {
  std::lock_guard l(m_);
  segurado_ = caminho;
  liberado_ = false;
}

void NuvemFalsa::Liberar() {
  std::lock_guard l(m_);
  liberado_ = true;
  cv_.notify_all();
}

std::vector<NuvemFalsa::Pedido> NuvemFalsa::Pedidos() const {
  std::lock_guard l(m_);
  return pedidos_;
}

std::vector<NuvemFalsa::Pedido> NuvemFalsa::PedidosPara(const std::string& caminho) const {
  std::lock_guard l(m_);
  std::vector<Pedido> r;
  for (const Pedido& p : pedidos_)
    if (p.caminho == caminho) r.push_back(p);
  return r;
}

void NuvemFalsa::Atender(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock l(m_);
  pedidos_.push_back({req.path, req.body, req.method, req.target, {req.headers.begin(), req.headers.end()}});
  std::pair<int, std::string> r{404, "{}"};
  if (auto it = roteiros_.find(req.path); it != roteiros_.end() && !it->second.empty()) {
    r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
  }
  if (req.path == segurado_) cv_.wait_for(l, std::chrono::seconds(20), [this] { return liberado_; });
  res.status = r.first;
  res.set_content(r.second, "application/json");
}

}  // namespace vorzo::teste
