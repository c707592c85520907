#pragma once
// A vendor's shared library, opened from the absolute path the station configures, never through
// a search path, and only when neither the file nor any folder above it can have been planted by
// someone else: each must be owned by root or by the user the process runs as, and writable by
// neither group nor others (a sticky folder of root's, such as /tmp, excepted). The path is
// resolved once and the file so reached is the one checked and loaded. Symbols are looked up by their exact name. A library, once open, stays loaded
// for the life of the process (as the vendors' libraries expect: they hold the line).
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Descritor.hpp"

namespace vorzo::plataforma {

// Why a file that decides what this process runs or trusts (a library, the key an update must be
// signed with, the authorities its download is checked against) may not be used; empty when it
// may. Checks that the path is absolute, that it names a regular file (symbolic links are followed
// and the file they reach is checked), and the owner and mode of that file and of every folder
// above it, as for a library (above).
std::string MotivoRecusaArquivoProtegido(const std::filesystem::path& caminho);

// A file that decides what a process of root runs or trusts, opened under that rule so that the
// bytes read are those of the file checked: the path resolved once, the file reached opened by that
// resolved path without following a link, its type, owner and mode taken from that descriptor, and
// every folder above it checked as for a library, those of the path as written as well (a link on
// it must lie in a folder nobody else may write).
struct ArquivoProtegido {
  Descritor fd;                // open when the file may be used
  std::filesystem::path real;  // the resolved path
  std::string motivo;          // why not; empty when it may
  // The file or folder at fault (the one whose owner or mode must be mended); empty when there is
  // none to name (not absolute, missing).
  std::filesystem::path culpado;
  bool inexistente = false;    // nothing at that path (nor at what a link there names)
};
ArquivoProtegido AbrirArquivoProtegido(const std::filesystem::path& caminho);

// Why the library may not be loaded; empty when it may.
inline std::string MotivoRecusaBiblioteca(const std::filesystem::path& caminho) {
  return MotivoRecusaArquivoProtegido(caminho);
}

class TBibliotecaDinamica {
 public:
  explicit TBibliotecaDinamica(std::filesystem::path caminho) : caminho_(std::move(caminho)) {}

  const std::filesystem::path& Caminho() const { return caminho_; }
  // Checks and opens the library on the first call; later calls answer the first one's outcome
  // when it succeeded and try again when it failed (the file may have been put right meanwhile).
  // False with Erro() telling why.
  bool Abrir();
  bool Aberta() const { return handle_ != nullptr; }
  // The symbol of that exact name, opening the library first when needed; null with Erro()
  // telling why.
  void* Simbolo(const char* nome);
  // The last failure: "<path>: <reason>" or "<path>: símbolo <name> não encontrado".
  const std::string& Erro() const { return erro_; }

 private:
  std::filesystem::path caminho_;
  void* handle_ = nullptr;
  std::string erro_;
};

}  // namespace vorzo::plataforma
