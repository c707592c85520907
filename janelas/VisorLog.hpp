#pragma once
// Following a log file the way a view that reloads it whole would show it, reading only what
// changed: the bytes appended since the last look, or the whole file again once it shrank or was
// replaced by another file (a rotation renames the old one away and starts a new one).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorzo::janelas {

class TVisorLog {
 public:
  explicit TVisorLog(std::filesystem::path arquivo);

  struct Mudanca {
    bool recarregar = false;  // `texto` is the whole file: it replaces the view
    std::string texto;        // otherwise: what to add at the view's end (may be empty)
  };

  // What the file holds beyond what was already answered. Texts end on a whole UTF-8 character:
  // the bytes of one a writer is still in the middle of wait for the next look. Throws on a read
  // failure (a file that does not exist answers nothing to change).
  Mudanca Ler();

  const std::filesystem::path& Arquivo() const { return arquivo_; }

 private:
  std::filesystem::path arquivo_;
  bool lido_ = false;
  dev_t dispositivo_ = 0;
  ino_t inode_ = 0;
  std::uint64_t posicao_ = 0;  // bytes of the file already answered
};

}  // namespace vorzo::janelas
