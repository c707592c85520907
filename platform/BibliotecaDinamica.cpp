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

// Owner and mode of one path (the file itself, or its folder).
std::string MotivoDono(const fs::path& caminho, const char* oque) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0)
    return std::string(oque) + " " + caminho.string() + " inacessível: " + std::strerror(errno);
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return std::string(oque) + " " + caminho.string() + " pertence a outro usuário (uid " +
           std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::string(oque) + " " + caminho.string() + " tem escrita para o grupo ou outros";
  return {};
}

}  // namespace

std::string MotivoRecusaBiblioteca(const fs::path& caminho) {
  if (caminho.empty()) return "caminho não configurado";
  if (!caminho.is_absolute()) return "caminho não absoluto: " + caminho.string();
  std::error_code ec;
  const fs::path real = fs::canonical(caminho, ec);
  if (ec) return "arquivo inexistente ou inacessível: " + caminho.string();
  if (!fs::is_regular_file(real, ec)) return "não é um arquivo comum: " + real.string();
  if (std::string m = MotivoDono(real, "arquivo"); !m.empty()) return m;
  return MotivoDono(real.parent_path(), "pasta");
}

bool TBibliotecaDinamica::Abrir() {
  if (handle_) return true;
  if (std::string motivo = MotivoRecusaBiblioteca(caminho_); !motivo.empty()) {
    erro_ = caminho_.string() + ": biblioteca recusada: " + motivo;
    return false;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(caminho_, ec);
  // The checked file by its full path: dlopen searches nothing for a name holding a "/".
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
