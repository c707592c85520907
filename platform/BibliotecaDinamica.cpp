#include "platform/BibliotecaDinamica.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>
#include <vector>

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
std::string Resolver(const fs::path& caminho, fs::path& real) {
  if (caminho.empty()) return "caminho não configurado";
  if (!caminho.is_absolute()) return "caminho não absoluto: " + caminho.string();
  std::error_code ec;
  real = fs::canonical(caminho, ec);
  if (ec) return "arquivo inexistente ou inacessível: " + caminho.string();
  return {};
}

// Every folder above the resolved file, up to the root.
std::string VerificarPastas(const fs::path& real) {
  for (fs::path pasta = real.parent_path();; pasta = pasta.parent_path()) {
    if (std::string m = MotivoDono(pasta, true); !m.empty()) return m;
    if (pasta == pasta.root_path()) break;
  }
  return {};
}

// Resolves the path once and checks the file it reaches and every folder above it, up to the
// root; `real` gets the resolved path, the one to load.
std::string Verificar(const fs::path& caminho, fs::path& real) {
  if (std::string m = Resolver(caminho, real); !m.empty()) return m;
  if (std::string m = MotivoDono(real, false); !m.empty()) return m;
  return VerificarPastas(real);
}

}  // namespace

std::string MotivoRecusaArquivoProtegido(const fs::path& caminho) {
  fs::path real;
  return Verificar(caminho, real);
}

namespace {

using Falta = FaltaArquivoProtegido;

// A name still to walk, and the link whose target it came from (empty: the path as written).
struct Passo {
  std::string nome;
  fs::path ligacao;
  bool ligacaoFinal = false;  // that link stands for the file itself, not for a folder above it
};

void Empilhar(std::deque<Passo>& resto, const fs::path& caminho, const fs::path& ligacao, bool ligacaoFinal) {
  std::vector<Passo> novos;
  for (const fs::path& parte : caminho.relative_path()) {
    const std::string nome = parte.string();
    if (!nome.empty() && nome != ".") novos.push_back({nome, ligacao, ligacaoFinal});
  }
  resto.insert(resto.begin(), novos.begin(), novos.end());
}

// The path walked as the kernel resolves it, one name at a time, each link followed by hand and
// each folder checked before anything in it counts. A fault met past a link is the link's: it is
// what must go (the folder it leads into may well be the service user's by right). `a.real` gets
// the file reached.
void Caminhar(const fs::path& caminho, ArquivoProtegido& a) {
  const auto recusar = [&](std::string motivo, const Passo* passo, const fs::path& onde, Falta falta) {
    if (passo && !passo->ligacao.empty()) {
      a.motivo = "a ligação " + passo->ligacao.string() + " leva a uma pasta que root não controla sozinho (" +
                 motivo + ")";
      a.culpado = passo->ligacao;
      a.falta = passo->ligacaoFinal ? Falta::LigacaoArquivo : Falta::LigacaoPasta;
    } else {
      a.motivo = std::move(motivo);
      a.culpado = onde;
      a.falta = falta;
    }
  };
  std::deque<Passo> resto;
  Empilhar(resto, caminho, {}, false);
  fs::path atual = caminho.root_path();
  struct stat st {};
  if (::lstat(atual.c_str(), &st) != 0)
    return recusar("pasta " + atual.string() + " inacessível: " + std::strerror(errno), nullptr, atual, Falta::Outra);
  if (std::string m = MotivoDonoModo(st, atual, true); !m.empty()) return recusar(m, nullptr, atual, Falta::Pasta);
  int ligacoes = 0;
  while (!resto.empty()) {
    const Passo passo = resto.front();
    resto.pop_front();
    // Every folder from the root down to `atual` has been checked.
    if (passo.nome == "..") {
      atual = atual.parent_path();
      continue;
    }
    const fs::path proximo = atual / passo.nome;
    if (::lstat(proximo.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        a.inexistente = true;
        a.motivo = "arquivo inexistente: " + caminho.string();
        return;
      }
      return recusar(proximo.string() + " inacessível: " + std::strerror(errno), &passo, proximo, Falta::Outra);
    }
    if (S_ISLNK(st.st_mode)) {
      if (++ligacoes > 40) return recusar("ligações demais em " + caminho.string(), &passo, proximo, Falta::Outra);
      std::error_code ec;
      const fs::path alvo = fs::read_symlink(proximo, ec);
      if (ec)
        return recusar("ligação " + proximo.string() + " ilegível: " + ec.message(), &passo, proximo, Falta::Outra);
      if (alvo.is_absolute()) atual = alvo.root_path();
      Empilhar(resto, alvo, proximo, resto.empty());
      continue;
    }
    if (resto.empty()) {
      a.real = proximo;
      return;
    }
    // Nothing lies under what is no folder, and only whoever writes `atual` (checked) could make
    // it one.
    if (!S_ISDIR(st.st_mode)) {
      a.inexistente = true;
      a.motivo = "arquivo inexistente: " + caminho.string();
      return;
    }
    if (std::string m = MotivoDonoModo(st, proximo, true); !m.empty()) return recusar(m, &passo, proximo, Falta::Pasta);
    atual = proximo;
  }
  // The path ends in a folder ("/", "x/.."): the open below finds no regular file there.
  a.real = atual;
}

}  // namespace

ArquivoProtegido AbrirArquivoProtegido(const fs::path& caminho) {
  ArquivoProtegido a;
  if (caminho.empty() || !caminho.is_absolute()) {
    a.motivo = caminho.empty() ? "caminho não configurado" : "caminho não absoluto: " + caminho.string();
    a.falta = Falta::Outra;
    return a;
  }
  Caminhar(caminho, a);
  if (!a.motivo.empty()) return a;
  // No FIFO can hold the open: only a regular file is read from it. Every folder above `real` is
  // one nobody else may write, so the name still leads to what was walked.
  Descritor fd(::open(a.real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.Aberto() || ::fstat(fd.get(), &st) != 0) {
    const int erro = errno;
    struct stat visto {};
    const bool outroTipo = ::lstat(a.real.c_str(), &visto) == 0 && !S_ISREG(visto.st_mode);
    a.motivo = "arquivo " + a.real.string() + " inacessível: " + std::strerror(erro);
    a.culpado = a.real;
    a.falta = outroTipo ? Falta::NaoArquivo : Falta::Outra;
    return a;
  }
  a.motivo = MotivoDonoModo(st, a.real, false);
  if (!a.motivo.empty()) {
    a.culpado = a.real;
    a.falta = S_ISREG(st.st_mode) ? Falta::Arquivo : Falta::NaoArquivo;
    return a;
  }
  a.fd = std::move(fd);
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
