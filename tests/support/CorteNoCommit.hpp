#pragma once
// A TCP relay in front of the test's PostgreSQL that cuts a sale's COMMIT: every connection made
// to it is relayed to the server, and the first connection that stages a sale (its statements
// name "INSERT INTO venda_mobile") is cut at its simple query "COMMIT": the statement goes on and
// the server's answer is dropped (the commit stands, unanswered), or the statement itself is
// dropped (it never arrives; the server's side closed as well, or left open). Either way that
// connection's client side is then closed, as a restart or a lost link closes it. Only that one
// COMMIT is cut.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Banco.hpp"
#include "support/ServidorTeste.hpp"

namespace vorzo::teste {

class CorteNoCommit {
 public:
  // CommitRetido: the statement dropped and the client's side closed, the server's left open (a
  // link cut where the server does not notice): its session waits in the transaction.
  enum class Corte { RespostaPerdida, CommitPerdido, CommitRetido };

  CorteNoCommit(const std::string& portaServidor, Corte corte) : corte_(corte) {
    escuta_ = OuvirLoopback(porta_, 16);
    destino_.sin_family = AF_INET;
    destino_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    destino_.sin_port = htons(static_cast<uint16_t>(std::stoi(portaServidor)));
    aceitar_ = std::thread([this] { Aceitar(); });
  }
  ~CorteNoCommit() {
    parar_ = true;
    aceitar_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& t : relays_) t.join();
    for (const int fd : retidos_) ::close(fd);
    ::close(escuta_);
  }
  CorteNoCommit(const CorteNoCommit&) = delete;
  CorteNoCommit& operator=(const CorteNoCommit&) = delete;

  std::string Porta() const { return std::to_string(porta_); }
  bool Cortou() const { return cortou_; }
  // The server's connection settings with the relay in its place.
  TParametrosConexao Por(TParametrosConexao p) const {
    p.servidor = "127.0.0.1";
    p.porta = Porta();
    return p;
  }

  // The two cuts a test goes through, and whether the sale stands after each.
  struct Caso {
    const char* nome;
    Corte corte;
    bool gravada;
  };
  // The failure answered for a cut commit that did not stand, and nothing of its sale left: no
  // sale beyond the `vendasAntes` there were, the fueling free, and no session still in the
  // transaction holding its claim (the attendant's retry can take it).
  static void ExpectNaoGravada(TConexao& banco, const std::string& resposta, int32_t abastecimento, int vendasAntes) {
    EXPECT_NE(resposta.find(R"({"RET":1,"MEN":")"), std::string::npos) << resposta;
    EXPECT_NE(resposta.find("server closed the connection unexpectedly"), std::string::npos) << resposta;
    EXPECT_EQ(std::string(banco.Executar("SELECT count(*) FROM pedido").Texto(0, 0)), std::to_string(vendasAntes));
    const std::string onde = " FROM abastecimentos WHERE controle = " + std::to_string(abastecimento);
    EXPECT_EQ(std::string(banco.Executar("SELECT coalesce(tipo, 'livre')" + onde).Texto(0, 0)), "livre");
    EXPECT_NO_THROW(banco.Executar("SET lock_timeout = '2s'; SELECT 1" + onde + " FOR UPDATE; RESET lock_timeout"));
  }

  static std::vector<Caso> Casos() {
    return {{"resposta do commit perdida", Corte::RespostaPerdida, true},
            {"commit que não chegou", Corte::CommitPerdido, false},
            {"commit retido com a sessão aberta no servidor", Corte::CommitRetido, false}};
  }

 private:
  static bool Enviar(int fd, const char* dados, std::size_t n) {
    while (n > 0) {
      const ssize_t m = ::send(fd, dados, n, MSG_NOSIGNAL);
      if (m <= 0) return false;
      dados += m;
      n -= static_cast<std::size_t>(m);
    }
    return true;
  }
  static uint32_t Inteiro32(const std::string& b, std::size_t i) {
    return (uint32_t(uint8_t(b[i])) << 24) | (uint32_t(uint8_t(b[i + 1])) << 16) | (uint32_t(uint8_t(b[i + 2])) << 8) |
           uint32_t(uint8_t(b[i + 3]));
  }

  void Aceitar() {
    while (!parar_) {
      pollfd p{escuta_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int cliente = ::accept(escuta_, nullptr, nullptr);
      if (cliente < 0) continue;
      std::lock_guard lock(mutex_);
      relays_.emplace_back([this, cliente] { Repassar(cliente); });
    }
  }

  void Repassar(int cliente) {
    int servidor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(servidor, reinterpret_cast<const sockaddr*>(&destino_), sizeof destino_) != 0) {
      ::close(cliente);
      ::close(servidor);
      return;
    }
    // What the client sent that is not yet a whole message; the startup messages carry no type byte.
    std::string pendente;
    bool iniciado = false;
    bool vendaEncenada = false;
    bool descartarResposta = false;
    bool aberto = true;
    char bloco[65536];
    while (!parar_ && aberto) {
      pollfd p[2] = {{cliente, POLLIN, 0}, {servidor, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(servidor, bloco, sizeof bloco, 0);
        if (n <= 0 || descartarResposta) break;  // the commit's answer goes with the connection
        if (!Enviar(cliente, bloco, static_cast<std::size_t>(n))) break;
      }
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(cliente, bloco, sizeof bloco, 0);
      if (n <= 0) break;
      pendente.append(bloco, static_cast<std::size_t>(n));
      for (;;) {
        const std::size_t tipo = iniciado ? 1 : 0;
        if (pendente.size() < tipo + 4) break;
        const std::size_t tamanho = tipo + Inteiro32(pendente, tipo);
        if (pendente.size() < tamanho) break;
        const std::string mensagem = pendente.substr(0, tamanho);
        pendente.erase(0, tamanho);
        if (!iniciado) {
          // SSL and GSS requests come before the startup message, the last untyped one.
          const uint32_t codigo = Inteiro32(mensagem, 4);
          iniciado = codigo != 80877103 && codigo != 80877104;
        } else if (mensagem.find("INSERT INTO venda_mobile") != std::string::npos) {
          vendaEncenada = true;
        } else if (vendaEncenada && mensagem[0] == 'Q' && mensagem.compare(5, 6, "COMMIT") == 0 &&
                   !cortou_.exchange(true)) {
          if (corte_ == Corte::RespostaPerdida) {
            descartarResposta = true;
          } else {
            if (corte_ == Corte::CommitRetido) Reter(servidor);
            aberto = false;
            break;
          }
        }
        if (!Enviar(servidor, mensagem.data(), mensagem.size())) {
          aberto = false;
          break;
        }
      }
    }
    ::close(cliente);
    if (servidor >= 0) ::close(servidor);
  }
  // The server's side kept open, unread, until the relay ends.
  void Reter(int& servidor) {
    std::lock_guard lock(mutex_);
    retidos_.push_back(servidor);
    servidor = -1;
  }

  Corte corte_;
  int escuta_ = -1;
  std::uint16_t porta_ = 0;
  sockaddr_in destino_{};
  std::atomic<bool> parar_{false};
  std::atomic<bool> cortou_{false};
  std::thread aceitar_;
  std::mutex mutex_;
  std::vector<std::thread> relays_;
  std::vector<int> retidos_;
};

}  // namespace vorzo::teste
