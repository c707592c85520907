#include "platform/PastaSemLigacoes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/Caminhos.hpp"

namespace vorzo::plataforma {

namespace fs = std::filesystem;

namespace {

fs::path SemBarraFinal(const fs::path& p) {
  const fs::path n = p.lexically_normal();
  return n.has_filename() || n == n.root_path() ? n : n.parent_path();
}

// What stands at `nome` in `pasta` where a folder was wanted: an open refused with ENOTDIR or ELOOP
// says only that the way stops there, the refusal should say what the user put there.
std::string MotivoNivel(int pasta, const std::string& nome, const fs::path& lugar, int erro) {
  struct stat st {};
  if ((erro == ENOTDIR || erro == ELOOP) && ::fstatat(pasta, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return lugar.string() + " é uma ligação simbólica";
    if (!S_ISDIR(st.st_mode)) return lugar.string() + " não é uma pasta";
  }
  return lugar.string() + ": " + std::strerror(erro);
}

}  // namespace

AberturaSemLigacao AbrirPastaAbaixo(int base, const fs::path& caminhoBase, const fs::path& relativo,
                                    std::optional<mode_t> modoNovo) {
  AberturaSemLigacao a;
  a.lugar = caminhoBase;
  Descritor atual(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!atual.Aberto()) {
    a.motivo = caminhoBase.string() + ": " + std::strerror(errno);
    return a;
  }
  if (relativo.has_root_path()) {
    a.motivo = relativo.string() + " não está abaixo de " + caminhoBase.string();
    return a;
  }
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (const fs::path& parte : relativo) {
    const std::string nome = parte.string();
    if (nome.empty() || nome == ".") continue;  // a trailing separator
    a.lugar /= nome;
    if (nome == "..") {
      a.motivo = a.lugar.string() + " sai da pasta " + caminhoBase.string();
      return a;
    }
    Descritor proximo(::openat(atual.get(), nome.c_str(), kFlags));
    bool feita = false;
    if (!proximo.Aberto() && errno == ENOENT && modoNovo) {
      if (::mkdirat(atual.get(), nome.c_str(), *modoNovo) == 0) {
        feita = true;
      } else if (errno != EEXIST) {  // EEXIST: someone made it meanwhile, and the open below judges it
        a.motivo = a.lugar.string() + ": não foi possível criar a pasta: " + std::strerror(errno);
        return a;
      }
      proximo = Descritor(::openat(atual.get(), nome.c_str(), kFlags));
    }
    if (!proximo.Aberto()) {
      const int erro = errno;
      a.inexistente = erro == ENOENT;
      a.motivo = MotivoNivel(atual.get(), nome, a.lugar, erro);
      return a;
    }
    // The mode asked for, whatever the umask: these folders hold what only their owner may read.
    if (feita) ::fchmod(proximo.get(), *modoNovo);
    atual = std::move(proximo);
  }
  a.fd = std::move(atual);
  return a;
}

AberturaSemLigacao AbrirPastaSemLigacoes(const fs::path& pasta, std::optional<mode_t> modoNovo) {
  AberturaSemLigacao a;
  const fs::path alvo = SemBarraFinal(pasta);
  a.lugar = alvo;
  if (!alvo.is_absolute()) {
    a.motivo = "caminho não absoluto: " + pasta.string();
    return a;
  }
  const fs::path raiz = SemBarraFinal(RaizMirtelo());
  const fs::path relativoARaiz = alvo.lexically_relative(raiz);
  const bool naRaiz = raiz.is_absolute() && !relativoARaiz.empty() && *relativoARaiz.begin() != "..";
  const fs::path base = naRaiz ? raiz : alvo.parent_path();
  const fs::path relativo = naRaiz ? relativoARaiz : alvo.filename();
  if (modoNovo) {
    // The start is root's own choice (the station root, or the folder a setting names the parent
    // of), made by its path as before.
    std::error_code ec;
    fs::create_directories(base, ec);
  }
  const Descritor fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Aberto()) {
    a.lugar = base;
    a.inexistente = errno == ENOENT;
    a.motivo = base.string() + ": " + std::strerror(errno);
    return a;
  }
  return AbrirPastaAbaixo(fd.get(), base, relativo, modoNovo);
}

AberturaSemLigacao AbrirArquivoNaPasta(int pasta, const fs::path& caminhoPasta, const std::string& nome, int flags,
                                       mode_t modo) {
  AberturaSemLigacao a;
  a.lugar = caminhoPasta / nome;
  if (nome.empty() || nome == "." || nome == ".." || nome.find('/') != std::string::npos) {
    a.motivo = a.lugar.string() + " não é um nome de arquivo";
    return a;
  }
  Descritor fd(::openat(pasta, nome.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, modo));
  if (!fd.Aberto()) {
    const int erro = errno;
    a.inexistente = erro == ENOENT;
    struct stat st {};
    const bool ligacao = erro == ELOOP || (erro == EEXIST && ::fstatat(pasta, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                           S_ISLNK(st.st_mode));
    if (ligacao) a.motivo = a.lugar.string() + " é uma ligação simbólica";
    else if (erro == EEXIST) a.motivo = a.lugar.string() + " já existe";
    // A folder opened for writing, a FIFO nobody reads opened without waiting.
    else if (erro == EISDIR || erro == ENXIO) a.motivo = a.lugar.string() + " não é um arquivo comum";
    else a.motivo = a.lugar.string() + ": " + std::strerror(erro);
    return a;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    a.motivo = a.lugar.string() + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    a.motivo = a.lugar.string() + " não é um arquivo comum";
  } else if (st.st_nlink > 1) {
    a.motivo = a.lugar.string() + " tem mais de um nome (ligação física)";
  } else {
    a.fd = std::move(fd);
  }
  return a;
}

bool NomesNaPasta(int pasta, std::vector<std::string>& nomes) {
  Descritor copia(::fcntl(pasta, F_DUPFD_CLOEXEC, 0));
  DIR* lista = copia.Aberto() ? ::fdopendir(copia.get()) : nullptr;
  if (lista == nullptr) return false;
  copia.Liberar();  // the listing's now
  // From the start, whatever an earlier listing of the same open folder left.
  ::rewinddir(lista);
  nomes.clear();
  errno = 0;
  while (const dirent* e = ::readdir(lista)) {
    const std::string nome = e->d_name;
    if (nome != "." && nome != "..") nomes.push_back(nome);
  }
  const int erro = errno;
  ::closedir(lista);
  errno = erro;
  return erro == 0;
}

}  // namespace vorzo::plataforma
