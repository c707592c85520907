#pragma once
// Folders and files that a process of root reaches inside folders another account may write (the
// service's user's, under the station root). Each level is opened from the descriptor of the one
// above it and never through a link, and each file from the descriptor of its folder: whoever
// writes one of those folders can neither turn root to a place of its choosing (a link at any
// level, swapped at any time) nor make it wait (a FIFO where a file is expected).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Descritor.hpp"

namespace vorzo::plataforma {

// A folder or file so opened, or the place that stopped it and why.
struct AberturaSemLigacao {
  Descritor fd;                 // open when the whole way was taken
  std::filesystem::path lugar;  // the level or file reached, or the one refused
  // Why not, naming `lugar` ("<lugar> é uma ligação simbólica"); empty when open.
  std::string motivo;
  bool inexistente = false;     // nothing at `lugar` (and nothing was to be made)
  bool Aberta() const { return fd.Aberto(); }
};

// The folder `pasta` (absolute), walked one level at a time: from the station root when it lies
// inside it (the root itself is root's and opened as configured), else from the folder above it.
// With `modoNovo`, a missing level is made with exactly that mode; without it, a missing level
// ends the walk with `inexistente`.
AberturaSemLigacao AbrirPastaSemLigacoes(const std::filesystem::path& pasta,
                                         std::optional<mode_t> modoNovo = std::nullopt);

// The levels of `relativo` (names only: no "..", not absolute) below the folder open as `base`
// (whose path is `caminhoBase`, for the messages), as above.
AberturaSemLigacao AbrirPastaAbaixo(int base, const std::filesystem::path& caminhoBase,
                                    const std::filesystem::path& relativo, std::optional<mode_t> modoNovo);

// The file `nome` of the folder open as `pasta` (at `caminhoPasta`), opened with `flags` (O_RDONLY,
// O_WRONLY | O_CREAT | O_EXCL, O_WRONLY | O_CREAT | O_APPEND...; `modo` for one it creates) plus
// O_NOFOLLOW and O_NONBLOCK: a link is refused, a FIFO never holds the open. Only a regular file
// of one name is taken, as its descriptor shows (a second name could be anyone's file).
AberturaSemLigacao AbrirArquivoNaPasta(int pasta, const std::filesystem::path& caminhoPasta, const std::string& nome,
                                       int flags, mode_t modo = 0600);

// The names in the folder open as `pasta` ("." and ".." left out), read through a descriptor of
// its own, so `pasta` stays where it was. False (errno says why) when it cannot be listed.
bool NomesNaPasta(int pasta, std::vector<std::string>& nomes);

}  // namespace vorzo::plataforma
