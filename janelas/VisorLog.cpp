#include "janelas/VisorLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Erro.hpp"

namespace vorzo::janelas {

namespace {

// Bytes at the end of `texto` that start a UTF-8 character not yet whole.
std::size_t IncompletoNoFim(const std::string& texto) {
  const std::size_t n = texto.size();
  for (std::size_t volta = 1; volta <= 4 && volta <= n; ++volta) {
    const unsigned char c = static_cast<unsigned char>(texto[n - volta]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t tamanho = 1;
    if ((c & 0xE0) == 0xC0) tamanho = 2;
    else if ((c & 0xF0) == 0xE0) tamanho = 3;
    else if ((c & 0xF8) == 0xF0) tamanho = 4;
    return tamanho > volta ? volta : 0;
  }
  return 0;
}

struct Descritor {
  int fd;
  ~Descritor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

TVisorLog::TVisorLog(std::filesystem::path arquivo) : arquivo_(std::move(arquivo)) {}

TVisorLog::Mudanca TVisorLog::Ler() {
  Mudanca m;
  Descritor d{::open(arquivo_.c_str(), O_RDONLY | O_CLOEXEC)};
  if (d.fd < 0) {
    if (errno == ENOENT) return m;
    throw Erro("não foi possível abrir " + arquivo_.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(d.fd, &st) != 0) throw Erro("não foi possível ler " + arquivo_.string() + ": " + std::strerror(errno));
  const std::uint64_t tamanho = static_cast<std::uint64_t>(st.st_size);
  const bool outro = !lido_ || st.st_dev != dispositivo_ || st.st_ino != inode_ || tamanho < posicao_;
  const std::uint64_t inicio = outro ? 0 : posicao_;
  if (!outro && tamanho == posicao_) return m;

  std::string bytes(static_cast<std::size_t>(tamanho - inicio), '\0');
  std::size_t lidos = 0;
  while (lidos < bytes.size()) {
    const ssize_t r = ::pread(d.fd, bytes.data() + lidos, bytes.size() - lidos, static_cast<off_t>(inicio + lidos));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Erro("não foi possível ler " + arquivo_.string() + ": " + std::strerror(errno));
    }
    if (r == 0) break;  // cut meanwhile: the next look sees it
    lidos += static_cast<std::size_t>(r);
  }
  bytes.resize(lidos);
  bytes.resize(bytes.size() - IncompletoNoFim(bytes));

  lido_ = true;
  dispositivo_ = st.st_dev;
  inode_ = st.st_ino;
  posicao_ = inicio + bytes.size();
  m.recarregar = outro;
  m.texto = std::move(bytes);
  return m;
}

}  // namespace vorzo::janelas
