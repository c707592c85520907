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
// bytes read are those of the file checked: the path walked one name at a time, each link followed
// by hand, and every folder looked into on the way checked as for a library, those of the path as
// written and those a link leads into alike (a link may only lead through folders nobody else may
// write, whether or not its target is there); the file reached is opened without following a link
// and its type, owner and mode are taken from that descriptor. Nothing at the path counts as
// missing only once every folder that could hold it has passed.
enum class FaltaArquivoProtegido {
  Nenhuma,
  Arquivo,         // the file's owner or mode
  Pasta,           // a folder's owner or mode
  NaoArquivo,      // something else than a regular file at the name (a FIFO, a folder)
  LigacaoArquivo,  // the name is a link that leads where another user may write
  LigacaoPasta,    // a folder above it is such a link
  Outra,
};
struct ArquivoProtegido {
  Descritor fd;                // open when the file may be used
  std::filesystem::path real;  // the resolved path
  std::string motivo;          // why not; empty when it may
  // The file, folder or link at fault (the one whose owner or mode must be mended, or the link to
  // replace); empty when there is none to name (not absolute, missing).
  std::filesystem::path culpado;
  FaltaArquivoProtegido falta = FaltaArquivoProtegido::Nenhuma;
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
