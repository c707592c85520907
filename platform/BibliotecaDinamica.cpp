#include "platform/BibliotecaDinamica.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vorzo::plataforma {

namespace fs = std::filesystem;

namespace {

// Owner and mode of a file or folder as this process may trust it: owned by root or by this
// process's user, writable by neither group nor others.
std::string MotivoDonoModo(const struct stat& st, const fs::path& caminho, bool pasta) {
  const char* oque = pasta ? "pasta" : "arquivo";
  if (pasta ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return std::string(pasta ? "não é uma pasta: " : "não é um arquivo comum: ") + caminho.string();
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return std::string(oque) + " " + caminho.string() + " pertence a outro usuário (uid " +
           std::to_string(st.st_uid) + ")";
  // In a sticky folder of root's (/tmp) others may add entries but not rename or remove one of
  // another owner, so nothing already in the path can be swapped through it.
  const bool pegajosaDeRoot = pasta && (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !pegajosaDeRoot)
    return std::string(oque) + " " + caminho.string() + " tem escrita para o grupo ou outros";
  return {};
}

// Owner and mode of one path of the resolved chain, not followed: after the resolution none of
// them is a link, and one that has become a link since is refused.
std::string MotivoDono(const fs::path& caminho, bool pasta) {
  struct stat st {};
  if (::lstat(caminho.c_str(), &st) != 0)
    return std::string(pasta ? "pasta" : "arquivo") + " " + caminho.string() + " inacessível: " + std::strerror(errno);
  return MotivoDonoModo(st, caminho, pasta);
}

// The path resolved once; `real` gets it. Empty, or why it cannot be.
std::string Resolver(const fs::path& caminho, fs::path& real, bool* inexistente = nullptr) {
  if (caminho.empty()) return "caminho não configurado";
  if (!caminho.is_absolute()) return "caminho não absoluto: " + caminho.string();
  std::error_code ec;
  real = fs::canonical(caminho, ec);
  if (ec) {
    if (inexistente) *inexistente = ec == std::errc::no_such_file_or_directory;
    return "arquivo inexistente ou inacessível: " + caminho.string();
  }
  return {};
}

// Every folder above the resolved file, up to the root; `culpado` gets the one refused.
std::string VerificarPastas(const fs::path& real, fs::path* culpado) {
  for (fs::path pasta = real.parent_path();; pasta = pasta.parent_path()) {
    if (std::string m = MotivoDono(pasta, true); !m.empty()) {
      if (culpado) *culpado = pasta;
      return m;
    }
    if (pasta == pasta.root_path()) break;
  }
  return {};
}

// Resolves the path once and checks the file it reaches and every folder above it, up to the
// root; `real` gets the resolved path, the one to load.
std::string Verificar(const fs::path& caminho, fs::path& real) {
  if (std::string m = Resolver(caminho, real); !m.empty()) return m;
  if (std::string m = MotivoDono(real, false); !m.empty()) return m;
  return VerificarPastas(real, nullptr);
}

}  // namespace

std::string MotivoRecusaArquivoProtegido(const fs::path& caminho) {
  fs::path real;
  return Verificar(caminho, real);
}

ArquivoProtegido AbrirArquivoProtegido(const fs::path& caminho) {
  ArquivoProtegido a;
  a.motivo = Resolver(caminho, a.real, &a.inexistente);
  if (!a.motivo.empty()) return a;
  // The folders of the path as written too: a link on it, in a folder another user may write,
  // would let that user choose the file at every use. A link itself cannot be changed, only
  // replaced by whoever writes its folder, which the next folder up answers for.
  for (fs::path pasta = caminho.lexically_normal().parent_path();; pasta = pasta.parent_path()) {
    struct stat st {};
    if (::lstat(pasta.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      if (std::string m = MotivoDonoModo(st, pasta, true); !m.empty()) {
        a.motivo = std::move(m);
        a.culpado = pasta;
        return a;
      }
    }
    if (pasta == pasta.root_path() || pasta.empty()) break;
  }
  // No FIFO can hold the open: only a regular file is read from it.
  Descritor fd(::open(a.real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.Aberto() || ::fstat(fd.get(), &st) != 0) {
    a.motivo = "arquivo " + a.real.string() + " inacessível: " + std::strerror(errno);
    a.culpado = a.real;
    return a;
  }
  a.motivo = MotivoDonoModo(st, a.real, false);
  if (!a.motivo.empty()) {
    a.culpado = a.real;
    return a;
  }
  a.motivo = VerificarPastas(a.real, &a.culpado);
  if (a.motivo.empty()) a.fd = std::move(fd);
  return a;
}

bool TBibliotecaDinamica::Abrir() {
  if (handle_) return true;
  fs::path real;
  if (std::string motivo = Verificar(caminho_, real); !motivo.empty()) {
    erro_ = caminho_.string() + ": biblioteca recusada: " + motivo;
    return false;
  }
  // The path checked, as resolved, not the configured one again: a link in it may have been
  // turned meanwhile. With its "/" dlopen searches nothing.
  void* h = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    erro_ = caminho_.string() + ": " + (e ? e : "falha ao carregar");
    return false;
  }
  handle_ = h;
  erro_.clear();
  return true;
}

void* TBibliotecaDinamica::Simbolo(const char* nome) {
  if (!Abrir()) return nullptr;
  ::dlerror();
  void* s = ::dlsym(handle_, nome);
  if (!s) {
    erro_ = caminho_.string() + ": símbolo " + nome + " não encontrado";
    return nullptr;
  }
  return s;
}

}  // namespace vorzo::plataforma
