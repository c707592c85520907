#pragma once
// A fake of an outside HTTP service (the maker's cloud, its update server) on loopback: answers
// each path from a script (the last answer repeats; a path without one gets 404) and records
// every request; requests to a held path wait until it is released.
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/ServidorHttpLocal.hpp"

namespace vorzo::teste {

class NuvemFalsa {
 public:
  struct Pedido {
    std::string caminho;
    std::string corpo;
    std::string metodo;
    std::string alvo;  // the path with its query, as the request line carries it
    std::vector<std::pair<std::string, std::string>> cabecalhos;
  };
  // Over TLS with that certificate (chain) and key in PEM files; plain HTTP without them.
  explicit NuvemFalsa(const std::filesystem::path& certificado = {}, const std::filesystem::path& chave = {});
  ~NuvemFalsa() { Liberar(); }
  NuvemFalsa(const NuvemFalsa&) = delete;
  NuvemFalsa& operator=(const NuvemFalsa&) = delete;

  std::string Endereco() const { return servidor_.Endereco(); }
  void Roteirizar(const std::string& caminho, std::vector<std::pair<int, std::string>> respostas);
  void Segurar(const std::string& caminho);
  void Liberar();
  std::vector<Pedido> Pedidos() const;
  std::vector<Pedido> PedidosPara(const std::string& caminho) const;

 private:
  void Atender(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<std::pair<int, std::string>>> roteiros_;
  std::vector<Pedido> pedidos_;
  std::string segurado_;
  bool liberado_ = true;
  // Last, so that it stops before the state its handler uses goes.
  ServidorHttpLocal servidor_;
};

}  // namespace vorzo::teste
