#include "platform/Descritor.hpp"

#include <unistd.h>

#include <cerrno>

namespace vorzo::plataforma {

int Descritor::Fechar() {
  if (fd_ < 0) return 0;
  // Linux frees the descriptor even when close fails (EINTR included): never close it twice.
  const int r = ::close(std::exchange(fd_, -1));
  return r == 0 ? 0 : errno;
}

std::size_t EscreverTudo(int fd, std::string_view dados) {
  std::size_t feito = 0;
  while (feito < dados.size()) {
    const ssize_t n = ::write(fd, dados.data() + feito, dados.size() - feito);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      errno = EIO;
      break;
    }
    feito += static_cast<std::size_t>(n);
  }
  return feito;
}

bool LerTudo(int fd, std::size_t maximo, std::string& dados) {
  dados.clear();
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (dados.size() + static_cast<std::size_t>(n) > maximo) {
      errno = EFBIG;
      return false;
    }
    dados.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace vorzo::plataforma
