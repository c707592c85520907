#include "support/ConcentradorSimulado.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "framework/Texto.hpp"
#include "support/ServidorTeste.hpp"

namespace vorzo::teste {

std::string RegistroCbc(const std::string& bico, int reg, long long encerrante, const std::string& virgula) {
  const auto zeros = [](long long valor, int largura) { return ZerosEsquerda(std::to_string(valor), largura); };
  return "(1" + zeros(12000, 6) + zeros(20000, 6) + zeros(600, 4) + virgula + "0312" + bico + "160945" + "12" +
         zeros(reg, 4) + zeros(encerrante, 10) + "00" + "0000000000000000" + ")";
}

namespace {

using Relogio = std::chrono::steady_clock;

int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IniciaPedido(std::string_view s) {
  if (s.empty()) return false;
  if (s[0] == '(') return true;
  if (s.size() == 1) return s[0] == '>' || s[0] == '?';
  return s.starts_with(">?") || s.starts_with("?>");
}

// Where the request at the start of `s` ends by the protocols' rules; 0 when they cannot tell
// (yet): the sender's pause decides.
std::size_t FimPedido(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == '(') {
    auto fim = s.find(')');
    return fim == std::string_view::npos ? 0 : fim + 1;
  }
  std::size_t total = 0;
  if (s.starts_with(">?")) {
    if (s.size() < 6) return 0;
    std::size_t n = 0;
    for (char c : s.substr(2, 4)) {
      int v = ValorHex(c);
      if (v < 0) return 0;
      n = n * 16 + static_cast<std::size_t>(v);
    }
    total = 6 + n + 2;
  } else if (s.starts_with("?>")) {
    total = 10;
  } else {
    return 0;
  }
  if (s.size() < total) return 0;
  // More bytes behind a frame that do not begin another one: the length field lied.
  if (s.size() > total && !IniciaPedido(s.substr(total))) return 0;
  return total;
}

// "&A", "&A67", "(&A299)" -> "&A"...: the command letters of a CBC request.
std::string Comando(std::string_view pedido) {
  if (!pedido.empty() && pedido.front() == '(') pedido.remove_prefix(1);
  if (!pedido.empty() && pedido.back() == ')') pedido.remove_suffix(1);
  return std::string(pedido.substr(0, 2));
}

}  // namespace

RespostaSimulada RespostaSimulada::Imediata(std::string bytes) { return Atrasada(std::chrono::milliseconds(0), std::move(bytes)); }

RespostaSimulada RespostaSimulada::Atrasada(std::chrono::milliseconds atraso, std::string bytes) {
  RespostaSimulada r;
  r.trechos.push_back({atraso, std::move(bytes)});
  return r;
}

RespostaSimulada RespostaSimulada::EmPedacos(std::vector<Trecho> trechos) {
  RespostaSimulada r;
  r.trechos = std::move(trechos);
  return r;
}

RespostaSimulada RespostaSimulada::Nunca() { return {}; }

RespostaSimulada RespostaSimulada::Fechando() {
  RespostaSimulada r;
  r.fechar = true;
  return r;
}

ConcentradorSimulado::ConcentradorSimulado() {
  escuta_[0] = OuvirLoopback(portas_[0], 4);
  escuta_[1] = OuvirLoopback(portas_[1], 4);
  mestre_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (mestre_ < 0 || ::grantpt(mestre_) != 0 || ::unlockpt(mestre_) != 0)
    throw std::runtime_error("posix_openpt: " + std::string(std::strerror(errno)));
  char nome[128];
  if (::ptsname_r(mestre_, nome, sizeof nome) != 0) throw std::runtime_error("ptsname_r");
  dispositivo_ = nome;
  escravo_ = ::open(nome, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (escravo_ < 0) throw std::runtime_error("pts: " + std::string(std::strerror(errno)));
  // Raw from the start: an echoing terminal would hand the answers back as requests.
  termios t{};
  ::tcgetattr(escravo_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(escravo_, TCSANOW, &t);
  if (::pipe2(despertar_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2");
  // Never a blocking read under the lock: a hang-up wakes poll, and a driver that opens the
  // terminal again before the read left the simulator asleep in it with the test waiting on it.
  ::fcntl(mestre_, F_SETFL, ::fcntl(mestre_, F_GETFL) | O_NONBLOCK);
  canais_[2].fd = mestre_;
  thread_ = std::thread([this] { Executar(); });
}

ConcentradorSimulado::~ConcentradorSimulado() {
  {
    std::lock_guard l(m_);
    parar_ = true;
  }
  char c = 0;
  [[maybe_unused]] ssize_t n = ::write(despertar_[1], &c, 1);
  thread_.join();
  for (int i = 0; i < 3; ++i) FecharCanal(i);
  for (int fd : escuta_) ::close(fd);
  ::close(despertar_[0]);
  ::close(despertar_[1]);
}

void ConcentradorSimulado::Responder(std::string pedido, RespostaSimulada resposta) {
  std::lock_guard l(m_);
  roteiro_[std::move(pedido)].push_back(std::move(resposta));
}

void ConcentradorSimulado::ResponderDemais(RespostaSimulada resposta) {
  std::lock_guard l(m_);
  demais_ = std::move(resposta);
}

void ConcentradorSimulado::GuardarAbastecimento(std::string registro) {
  std::lock_guard l(m_);
  memoria_.push_back(std::move(registro));
}

std::size_t ConcentradorSimulado::AbastecimentosGuardados() const {
  std::lock_guard l(m_);
  return memoria_.size();
}

void ConcentradorSimulado::DefinirPausa(std::chrono::milliseconds pausa) {
  std::lock_guard l(m_);
  pausa_ = pausa;
}

std::vector<PedidoRecebido> ConcentradorSimulado::Pedidos() const {
  std::lock_guard l(m_);
  return pedidos_;
}

std::vector<PedidoRecebido> ConcentradorSimulado::AguardarPedidos(std::size_t quantidade) const {
  std::unique_lock l(m_);
  chegou_.wait_for(l, std::chrono::seconds(2), [&] { return pedidos_.size() >= quantidade; });
  return pedidos_;
}

int ConcentradorSimulado::Conexoes(CanalSimulado canal) const {
  std::lock_guard l(m_);
  return canais_[static_cast<int>(canal)].conexoes;
}

int ConcentradorSimulado::FechadasPeloCliente(CanalSimulado canal, int quantidade) const {
  std::unique_lock l(m_);
  const Canal& c = canais_[static_cast<int>(canal)];
  chegou_.wait_for(l, std::chrono::seconds(2), [&] { return c.fechadasPeloCliente >= quantidade; });
  return c.fechadasPeloCliente;
}

void ConcentradorSimulado::FecharCanal(int indice) {
  Canal& c = canais_[indice];
  if (c.fd < 0) return;
  if (indice == 2) {
    // The terminal hangs up for good: the client's next read fails.
    ::close(escravo_);
    escravo_ = -1;
    mestre_ = -1;
  }
  ::close(c.fd);
  c.fd = -1;
  c.pendente.clear();
  ++c.geracao;
}

void ConcentradorSimulado::Atender(int indice, std::string pedido, Relogio::time_point agora) {
  pedidos_.push_back({static_cast<CanalSimulado>(indice), pedido});
  chegou_.notify_all();
  RespostaSimulada resposta;
  auto it = roteiro_.find(pedido);
  const std::string comando = Comando(pedido);
  if (it != roteiro_.end() && !it->second.empty()) {
    resposta = std::move(it->second.front());
    it->second.pop_front();
  } else if (comando == "&A") {
    resposta = RespostaSimulada::Imediata(memoria_.empty() ? "(0)" : memoria_.front());
  } else if (comando == "&I") {
    if (!memoria_.empty()) memoria_.pop_front();
    return;
  } else {
    resposta = demais_;
  }
  const Canal& c = canais_[indice];
  for (const RespostaSimulada::Trecho& t : resposta.trechos)
    envios_.push_back({agora + t.atraso, indice, c.geracao, t.bytes, false});
  if (resposta.fechar) {
    auto ultimo = resposta.trechos.empty() ? std::chrono::milliseconds(0) : resposta.trechos.back().atraso;
    envios_.push_back({agora + ultimo, indice, c.geracao, {}, true});
  }
}

void ConcentradorSimulado::Separar(int indice, Relogio::time_point agora, bool pausa) {
  Canal& c = canais_[indice];
  for (;;) {
    if (c.pendente.empty()) return;
    std::size_t fim = FimPedido(c.pendente);
    if (fim == 0) {
      if (!pausa) return;
      fim = c.pendente.size();
    }
    std::string pedido = c.pendente.substr(0, fim);
    c.pendente.erase(0, fim);
    Atender(indice, std::move(pedido), agora);
  }
}

void ConcentradorSimulado::Receber(int indice, Relogio::time_point agora) {
  Canal& c = canais_[indice];
  char buf[512];
  ssize_t n = ::read(c.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    if (indice != 2) {
      if (n == 0) {
        ++c.fechadasPeloCliente;
        chegou_.notify_all();
      }
      FecharCanal(indice);
    }
    return;
  }
  c.pendente.append(buf, static_cast<std::size_t>(n));
  c.ultimoByte = agora;
  // Acknowledge at once, as a controller's small stack does: a delayed acknowledgement would hold
  // the client's next small request back (Nagle) for longer than a shortened wait.
  if (indice != 2) {
    const int um = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &um, sizeof um);
  }
  Separar(indice, agora, false);
}

void ConcentradorSimulado::Executar() {
  std::unique_lock l(m_);
  while (!parar_) {
    const auto agora = Relogio::now();
    // Due answers first, in the order they were scheduled.
    std::stable_sort(envios_.begin(), envios_.end(), [](const Envio& a, const Envio& b) { return a.quando < b.quando; });
    while (!envios_.empty() && envios_.front().quando <= agora) {
      Envio e = std::move(envios_.front());
      envios_.erase(envios_.begin());
      Canal& c = canais_[e.canal];
      if (c.fd < 0 || c.geracao != e.geracao) continue;
      if (e.fechar) {
        FecharCanal(e.canal);
      } else if (!e.bytes.empty()) {
        ssize_t w = e.canal == 2 ? ::write(c.fd, e.bytes.data(), e.bytes.size())
                                 : ::send(c.fd, e.bytes.data(), e.bytes.size(), MSG_NOSIGNAL);
        (void)w;
      }
    }
    // A sender's pause ends what no rule ended.
    auto proximo = agora + std::chrono::milliseconds(50);
    for (int i = 0; i < 3; ++i) {
      Canal& c = canais_[i];
      if (c.pendente.empty()) continue;
      if (agora - c.ultimoByte >= pausa_)
        Separar(i, agora, true);
      else
        proximo = std::min(proximo, c.ultimoByte + pausa_);
    }
    if (!envios_.empty()) proximo = std::min(proximo, envios_.front().quando);

    pollfd fds[6];
    int idx[6];
    int n = 0;
    fds[n] = {despertar_[0], POLLIN, 0}, idx[n++] = -1;
    fds[n] = {escuta_[0], POLLIN, 0}, idx[n++] = 10;
    fds[n] = {escuta_[1], POLLIN, 0}, idx[n++] = 11;
    for (int i = 0; i < 3; ++i)
      if (canais_[i].fd >= 0) fds[n] = {canais_[i].fd, POLLIN, 0}, idx[n++] = i;
    const int espera = static_cast<int>(
        std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(proximo - agora).count() + 1));
    l.unlock();
    ::poll(fds, static_cast<nfds_t>(n), espera);
    l.lock();
    const auto depois = Relogio::now();
    for (int k = 0; k < n; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (idx[k] == -1) {
        char lixo[16];
        while (::read(despertar_[0], lixo, sizeof lixo) > 0) {
        }
      } else if (idx[k] >= 10) {
        const int canal = idx[k] - 10;
        int fd = ::accept4(escuta_[canal], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          FecharCanal(canal);
          canais_[canal].fd = fd;
          ++canais_[canal].conexoes;
        }
      } else if (canais_[idx[k]].fd == fds[k].fd) {
        // A connection accepted in this same pass replaced the one poll saw.
        Receber(idx[k], depois);
      }
    }
  }
}

PortaSemResposta::PortaSemResposta() {
  escuta_ = OuvirLoopback(porta_, 0);
  ocupante_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(porta_);
  if (::connect(ocupante_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("PortaSemResposta: " + std::string(std::strerror(errno)));
}

PortaSemResposta::~PortaSemResposta() {
  ::close(ocupante_);
  ::close(escuta_);
}

}  // namespace vorzo::teste
