#pragma once
// Following a log file the way a view that reloads it would show its end, reading only what
// changed: the bytes appended since the last look, or the file's end again once it shrank, was
// replaced by another file (a rotation renames the old one away and starts a new one) or grew by
// more than the view holds.
//
// The log's folder is the service user's while the configurator, root, looks into it: what lies at
// the log's name is opened without following a link and without waiting (on a FIFO, on a lease),
// and read only when it is the log itself, a regular file of one name. Then no look waits on
// another process (a FIFO's writer, a lease's holder), and none reads or holds more than the
// view's share of the file, however large it was made.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vorzo::janelas {

class TVisorLog {
 public:
  // The most of the file's end one look reads, and what the view keeps. The view is a dozen lines
  // high and refreshed every second: a few hundred lines to scroll back through (about 500 of the
  // log's) is what anyone reads there, and older lines are in the file and its archives. Reading
  // and laying out that much is quick on the window's thread, whatever the file's size.
  static constexpr std::size_t kCauda = 64 * 1024;

  explicit TVisorLog(std::filesystem::path arquivo);

  struct Mudanca {
    bool recarregar = false;  // `texto` is the file's end: it replaces the view
    std::string texto;        // otherwise: what to add at the view's end (may be empty)
    // Not empty: what lies at the log's name is not the log, and why (nothing of it was read). The
    // view shows that instead, and the next look that finds the log reloads it.
    std::string recusa;
  };

  // What the file holds beyond what was already answered. Texts end on a whole UTF-8 character:
  // the bytes of one a writer is still in the middle of wait for the next look; a reloaded end
  // begins on a whole line when it holds more than one. Throws on an open or read failure (a file
  // that does not exist answers nothing to change).
  Mudanca Ler();

  const std::filesystem::path& Arquivo() const { return arquivo_; }

 private:
  Mudanca Recusar(std::string motivo);

  std::filesystem::path arquivo_;
  bool lido_ = false;
  dev_t dispositivo_ = 0;
  ino_t inode_ = 0;
  std::uint64_t posicao_ = 0;  // bytes of the file already answered (or skipped)
};

}  // namespace vorzo::janelas
