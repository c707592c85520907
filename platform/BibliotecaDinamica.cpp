#include "platform/BibliotecaDinamica.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vorzo::plataforma {

namespace fs = std::filesystem;

namespace {

// Owner and mode of one path of the resolved chain, not followed: after the resolution none of
// them is a link, and one that has become a link since is refused.
std::string MotivoDono(const fs::path& caminho, bool pasta) {
  const char* oque = pasta ? "pasta" : "arquivo";
  struct stat st {};
  if (::lstat(caminho.c_str(), &st) != 0)
    return std::string(oque) + " " + caminho.string() + " inacessível: " + std::strerror(errno);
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

// Resolves the path once and checks the file it reaches and every folder above it, up to the
// root; `real` gets the resolved path, the one to load.
std::string Verificar(const fs::path& caminho, fs::path& real) {
  if (caminho.empty()) return "caminho não configurado";
  if (!caminho.is_absolute()) return "caminho não absoluto: " + caminho.string();
  std::error_code ec;
  real = fs::canonical(caminho, ec);
  if (ec) return "arquivo inexistente ou inacessível: " + caminho.string();
  if (std::string m = MotivoDono(real, false); !m.empty()) return m;
  for (fs::path pasta = real.parent_path();; pasta = pasta.parent_path()) {
    if (std::string m = MotivoDono(pasta, true); !m.empty()) return m;
    if (pasta == pasta.root_path()) break;
  }
  return {};
}

}  // namespace

std::string MotivoRecusaArquivoProtegido(const fs::path& caminho) {
  fs::path real;
  return Verificar(caminho, real);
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
