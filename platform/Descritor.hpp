#pragma once
// A raw file descriptor with one owner, and the write loop every descriptor writer needs.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vorzo::plataforma {

// Closes its descriptor when it goes; moves, never copies. -1 is "none".
class Descritor {
 public:
  Descritor() = default;
  explicit Descritor(int fd) : fd_(fd) {}
  ~Descritor() { Fechar(); }
  Descritor(Descritor&& outro) noexcept : fd_(std::exchange(outro.fd_, -1)) {}
  Descritor& operator=(Descritor&& outro) noexcept {
    if (this != &outro) {
      Fechar();
      fd_ = std::exchange(outro.fd_, -1);
    }
    return *this;
  }
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;

  int get() const { return fd_; }
  bool Aberto() const { return fd_ >= 0; }
  // Closes now. 0, or the errno of a close that failed (for a file, a write the kernel could not
  // finish: the caller must not count the file as written).
  int Fechar();
  // Gives the descriptor up without closing it.
  int Liberar() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Writes every byte, again after a signal and after a short write. Returns how many bytes went out
// before the first failure (errno then says why): dados.size() when all did.
std::size_t EscreverTudo(int fd, std::string_view dados);

// Reads to the end, again after a signal, into `dados`. False on a read that failed (errno says
// why) or past `maximo` bytes (errno EFBIG).
bool LerTudo(int fd, std::size_t maximo, std::string& dados);

}  // namespace vorzo::plataforma
