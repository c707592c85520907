#include "framework/PastaCompartilhada.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

namespace vorzo {

namespace {

constexpr std::string_view kLetras = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSorteados = 6;

// Whether `nome` is one that CriarTemporario draws after `prefixo`.
bool NomeTemporario(std::string_view nome, std::string_view prefixo) {
  if (nome.size() != prefixo.size() + kSorteados || !nome.starts_with(prefixo)) return false;
  return nome.substr(prefixo.size()).find_first_not_of(kLetras) == std::string_view::npos;
}

}  // namespace

int TravarComPrazo(int fd, int modo, std::chrono::milliseconds prazo) {
  using namespace std::chrono_literals;
  if (modo == LOCK_UN) {
    while (::flock(fd, LOCK_UN) != 0)
      if (errno != EINTR) return errno;
    return 0;
  }
  const auto fim = std::chrono::steady_clock::now() + prazo;
  // Short pauses: a holder that lets go for a moment between two turns of its own must not keep the
  // lock from this writer until the bound.
  std::chrono::microseconds pausa = 200us;
  for (;;) {
    if (::flock(fd, modo | LOCK_NB) == 0) return 0;
    const int erro = errno;
    if (erro == EINTR) continue;
    if (erro != EWOULDBLOCK) return erro;
    const auto agora = std::chrono::steady_clock::now();
    if (agora >= fim) return EWOULDBLOCK;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pausa, fim - agora));
    pausa = std::min<std::chrono::microseconds>(pausa * 2, 5ms);
  }
}

plataforma::Descritor CriarTemporario(int pasta, std::string_view prefixo, std::string& nome) {
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    unsigned char sorteio[kSorteados];
    if (::getrandom(sorteio, sizeof sorteio, 0) != static_cast<ssize_t>(sizeof sorteio)) return {};
    nome.assign(prefixo);
    for (unsigned char b : sorteio) nome.push_back(kLetras[b % kLetras.size()]);
    plataforma::Descritor fd(
        ::openat(pasta, nome.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Aberto() || errno != EEXIST) return fd;
  }
  return {};
}

void RemoverTemporariosDeixados(int pasta, std::string_view prefixo) {
  // A descriptor of its own to list it by (the caller's may be an O_PATH one).
  const int copia = ::openat(pasta, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copia < 0) return;
  DIR* dir = ::fdopendir(copia);
  if (!dir) {
    ::close(copia);
    return;
  }
  std::vector<std::string> deixados;
  while (const dirent* e = ::readdir(dir)) {
    if (!NomeTemporario(e->d_name, prefixo)) continue;
    struct stat st {};
    if (::fstatat(pasta, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      deixados.emplace_back(e->d_name);
  }
  ::closedir(dir);
  for (const std::string& nome : deixados) ::unlinkat(pasta, nome.c_str(), 0);
}

}  // namespace vorzo
