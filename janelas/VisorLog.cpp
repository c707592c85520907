#include "janelas/VisorLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/Log.hpp"
#include "platform/Descritor.hpp"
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

// `bytes` were read from one byte before the part of the file kept: the line they begin in the
// middle of goes, unless it is the only one (a single long line shows its end), and then only up to
// a character's start.
void ComecarEmLinhaInteira(std::string& bytes) {
  const std::size_t fim = bytes.find('\n');
  if (fim != std::string::npos && fim + 1 < bytes.size()) {
    bytes.erase(0, fim + 1);
    return;
  }
  std::size_t inicio = 1;
  while (inicio < bytes.size() && (static_cast<unsigned char>(bytes[inicio]) & 0xC0) == 0x80) ++inicio;
  bytes.erase(0, inicio);
}

}  // namespace

TVisorLog::TVisorLog(std::filesystem::path arquivo) : arquivo_(std::move(arquivo)) {}

TVisorLog::Mudanca TVisorLog::Recusar(std::string motivo) {
  lido_ = false;
  Mudanca m;
  m.recusa = std::move(motivo);
  return m;
}

TVisorLog::Mudanca TVisorLog::Ler() {
  Mudanca m;
  // O_NONBLOCK: a FIFO opens without a writer, and a lease the file's owner holds on it answers at
  // once instead of holding the open for as long as the lease lasts.
  const plataforma::Descritor fd(::open(arquivo_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Aberto()) {
    if (errno == ENOENT) return m;
    if (errno == ELOOP) return Recusar(arquivo_.string() + " é um link, não o log");
    throw Erro("não foi possível abrir " + arquivo_.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  std::string motivo;
  if (!ArquivoDoLog(fd.get(), st, motivo)) return Recusar(arquivo_.string() + ": " + motivo);

  const std::uint64_t tamanho = static_cast<std::uint64_t>(st.st_size);
  const bool outro = !lido_ || st.st_dev != dispositivo_ || st.st_ino != inode_ || tamanho < posicao_;
  if (!outro && tamanho == posicao_) return m;
  std::uint64_t inicio = outro ? 0 : posicao_;
  // More than the view keeps: only the end is read (with the byte before it, to see whether it
  // begins a line), and it replaces the view.
  const bool cortado = tamanho - inicio > kCauda;
  if (cortado) inicio = tamanho - kCauda - 1;

  std::string bytes(static_cast<std::size_t>(tamanho - inicio), '\0');
  std::size_t lidos = 0;
  while (lidos < bytes.size()) {
    const ssize_t r = ::pread(fd.get(), bytes.data() + lidos, bytes.size() - lidos, static_cast<off_t>(inicio + lidos));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Erro("não foi possível ler " + arquivo_.string() + ": " + std::strerror(errno));
    }
    if (r == 0) break;  // cut meanwhile: the next look sees it
    lidos += static_cast<std::size_t>(r);
  }
  bytes.resize(lidos);
  bytes.resize(bytes.size() - IncompletoNoFim(bytes));
  const std::uint64_t respondido = inicio + bytes.size();
  if (cortado) ComecarEmLinhaInteira(bytes);

  lido_ = true;
  dispositivo_ = st.st_dev;
  inode_ = st.st_ino;
  posicao_ = respondido;
  m.recarregar = outro || cortado;
  m.texto = std::move(bytes);
  return m;
}

}  // namespace vorzo::janelas
