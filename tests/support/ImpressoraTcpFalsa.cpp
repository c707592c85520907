#include "support/ImpressoraTcpFalsa.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vorzo::teste {

ImpressoraTcpFalsa::ImpressoraTcpFalsa(std::map<int, unsigned char> respostas) : respostas_(std::move(respostas)) {
  // Non-blocking: the accept under the lock must not wait on a connection the client dropped.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
    ::close(fd_);
    throw std::runtime_error("listen");
  }
  socklen_t t = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &t);
  porta_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Servir(); });
}

ImpressoraTcpFalsa::~ImpressoraTcpFalsa() {
  parar_ = true;
  thread_.join();
  ::close(fd_);
}

std::string ImpressoraTcpFalsa::Recebido(std::size_t esperado) {
  for (int i = 0; esperado > 0 && i < 200; ++i) {
    {
      std::lock_guard<std::mutex> l(m_);
      if (recebido_.size() >= esperado) break;
      // Accepting happens under the same lock: a connection is either still in the backlog (the
      // listening socket reads as ready) or counted in abertas_.
      pollfd p{fd_, POLLIN, 0};
      if (conexoes_ > 0 && abertas_ == 0 && ::poll(&p, 1, 0) == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard<std::mutex> l(m_);
  return recebido_;
}

void ImpressoraTcpFalsa::Servir() {
  while (!parar_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int c = -1;
    {
      std::lock_guard<std::mutex> l(m_);
      c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++conexoes_;
      ++abertas_;
    }
    std::string desta;
    while (!parar_) {
      pollfd q{c, POLLIN, 0};
      const int pr = ::poll(&q, 1, 50);
      if (pr == 0) continue;
      if (pr < 0) break;
      char buf[1024];
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      const std::size_t antes = desta.size();
      desta.append(buf, static_cast<std::size_t>(n));
      {
        std::lock_guard<std::mutex> l(m_);
        recebido_.append(buf, static_cast<std::size_t>(n));
      }
      // A status query may arrive split across reads: look again at the last two bytes before.
      for (std::size_t i = antes >= 2 ? antes - 2 : 0; i + 2 < desta.size(); ++i) {
        if (desta[i] != 0x10 || desta[i + 1] != 0x04 || i + 2 < antes) continue;
        const auto it = respostas_.find(desta[i + 2]);
        if (it == respostas_.end()) continue;
        const char r = static_cast<char>(it->second);
        ::send(c, &r, 1, MSG_NOSIGNAL);
      }
    }
    ::close(c);
    std::lock_guard<std::mutex> l(m_);
    --abertas_;
  }
}

}  // namespace vorzo::teste
