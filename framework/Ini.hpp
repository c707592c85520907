#pragma once
// The one reader of the station's INI files (database settings, Ip.ini, Pdv.ini, the server's own),
// and the one writer of a key beside it.
// Files written on Windows are usually Windows-1252; newer ones UTF-8, with or without a BOM, and
// Windows' own editors may save UTF-16 (with its BOM, either byte order).
// Sections and keys ignore letter case; when a key repeats, the first occurrence wins.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorzo {

// A settings file is a few kilobytes: one far beyond is no settings file. Every reader (root's
// included) and the writer refuse the same size, so no two processes act on different settings.
inline constexpr std::size_t kTamanhoMaximoIni = std::size_t{1} << 20;

class TIniArquivo {
 public:
  // A missing file, or anything but a regular file under the name (a FIFO is never waited on),
  // gives an empty reader: every key then takes its default. So does a refused file (bytes that
  // are no INI text, such as a NUL outside UTF-16, or more than kTamanhoMaximoIni of them) and a
  // file this process may not read (Ilegivel()), each logged with the file's name and telling why
  // through Recusa(): neither is ever read as a shorter file, nor taken for no file by whoever
  // asks.
  static TIniArquivo Abrir(const std::filesystem::path& arquivo);
  // The regular file open on `fd`, read as Abrir reads one; `arquivo` names it in the log.
  static TIniArquivo DeDescritor(int fd, const std::filesystem::path& arquivo);
  // Reads from text already in memory (decoded the same way as a file's bytes); `origem` names
  // where the bytes came from in the log line of a refusal.
  static TIniArquivo DeTexto(std::string_view bytes, std::string_view origem = "(texto)");

  TIniArquivo(TIniArquivo&&) noexcept;
  TIniArquivo& operator=(TIniArquivo&&) noexcept;
  ~TIniArquivo();

  bool Existe() const { return existe_; }
  // Why the bytes were refused or could not be read; empty when they were read (or there was no
  // file).
  const std::string& Recusa() const { return recusa_; }
  // The file is there and this process may not read it (its mode, a folder above it).
  bool Ilegivel() const { return ilegivel_; }
  // The value trimmed, or the default when the section or key is missing.
  std::string Ler(std::string_view secao, std::string_view chave, std::string_view padrao = "") const;
  bool TemChave(std::string_view secao, std::string_view chave) const;
  bool TemSecao(std::string_view secao) const;
  std::vector<std::string> Chaves(std::string_view secao) const;

 private:
  TIniArquivo();
  static TIniArquivo Carregar(std::string_view bytes, std::string_view origem);
  static TIniArquivo NaoLido(const std::filesystem::path& arquivo, int erro);
  struct Dados;
  std::unique_ptr<Dados> dados_;
  bool existe_ = false;
  bool ilegivel_ = false;
  std::string recusa_;
};

// How the bytes of an INI file are written; a file is written back the way it came.
enum class CodificacaoIni { Utf8, Utf8ComBom, Windows1252, Utf16LE, Utf16BE };

struct TextoIni {
  std::string texto;  // UTF-8, without a BOM
  CodificacaoIni codificacao = CodificacaoIni::Utf8;
  // Why the bytes are no INI text; empty when they are.
  std::string recusa;
  // False when something could not be decoded as it stands (a lone UTF-16 surrogate became
  // U+FFFD), so the text does not encode back to the same bytes.
  bool exato = true;
};

// Bytes of an INI file decoded: a UTF-16 BOM (FF FE, FE FF) gives UTF-16 of that byte order; else
// a UTF-8 BOM is dropped, valid UTF-8 is kept and anything else is taken as Windows-1252. A NUL
// (a zero byte outside UTF-16, a U+0000 inside it) or an odd UTF-16 length refuses the bytes; the
// reason gives the NUL's position among the file's bytes, counted from 1.
TextoIni LerBytesIni(std::string_view bytes);
// 8-bit text as UTF-8, for texts that are no whole file (a controller's or a library's): a UTF-8
// BOM is dropped, valid UTF-8 is kept, anything else is taken as Windows-1252; nothing is refused.
std::string DecodificarTextoIni(std::string_view bytes);
// UTF-8 text as the bytes of the encoding, with its BOM where it has one; a character that
// Windows-1252 lacks becomes '?'.
std::string CodificarTextoIni(std::string_view texto, CodificacaoIni codificacao);
// Windows-1252 bytes as UTF-8 whatever they look like, and back. The five bytes Windows-1252 leaves
// undefined read as U+FFFD and do not come back: whoever rewrites a file keeps the bytes of the
// lines it does not change.
std::string Windows1252ParaUtf8(std::string_view bytes);
std::string Utf8ParaWindows1252(std::string_view texto);

// One line of an INI text and the end that closed it ("\r\n", "\n", "\r", or empty for a last
// line without one).
struct LinhaIni {
  std::string_view texto;
  std::string_view fim;
};
// The lines as the reader sees them: CR LF, LF and a lone CR each end a line. Whoever rewrites an
// INI file splits it here, so it changes the very lines the reader reads.
std::vector<LinhaIni> LinhasIni(std::string_view texto);

// The value of a key as the POS program's readers find it: the section and the key also by their
// Latin-1 letters all upper or all lower case (the POS program writes "CONFIGURAÇÃO" either way),
// the first spelling the file holds, a value between matching quotes without them. Nothing when
// the file lacks the key.
std::optional<std::string> LerChaveIni(const TIniArquivo& ini, std::string_view secao, std::string_view chave);

// Sets one key of an INI file and keeps all else: sections, comments, order, encoding, each line's
// end. The new text goes to a temporary file beside it, created under a drawn name (never through a
// link planted there), with the file's mode (0600 for a new file: it may hold a password or a
// token) and its owner and group (a new file's: its folder's; a process that may not give them,
// not being root, logs a warning and writes the file as its own), is read back with LerChaveIni,
// synced to the disk and renamed over the old file, and the folder is synced after the rename: a
// reader sees the old file or the new one, a power cut leaves one of them whole, and a key that
// would not read back as written is never stored. Writers of the same folder, in this process or
// another, take turns on an exclusive lock of the folder held from the read to the rename, so none
// loses another's key; a writer waits for it up to a bound (DefinirEsperaTravaIni), and the
// temporary files of this file that a writer killed half-way left are removed by the next one.
// The file is read once, never through a link nor from anything but a regular file, and its mode
// and owner are those of the bytes read. Raises Erro, naming the file and why ("Arquivo INI não
// gravado: <file> (<reason>)"), when nothing was written: a section, key or value that cannot
// stand on one line, a file the reader refuses, one that is a link, a FIFO or a folder, one that
// cannot be read, written or replaced, a folder locked past the bound, or a key that would not read
// back.
void GravarChaveIni(const std::filesystem::path& arquivo, std::string_view secao, std::string_view chave,
                    std::string_view valor);

// Several keys in one pass, in their order, as GravarChaveIni writes one: all or none.
struct ChaveIni {
  std::string secao;
  std::string chave;
  std::string valor;
};
void GravarChavesIni(const std::filesystem::path& arquivo, const std::vector<ChaveIni>& chaves);

// The calls by which the writer makes its file durable (fsync of the temporary file and of the
// folder, the rename between them); tests replace them to see the order. Empty: the system's.
struct ChamadasGravacaoIni {
  std::function<int(int fd)> sincronizar;
  std::function<int(const char* de, const char* para)> renomear;
};
void DefinirChamadasGravacaoIni(ChamadasGravacaoIni chamadas);
// How long a writer waits for the folder's lock, which any account that can open the folder can
// hold, before it gives up with nothing written: 10 s unless tests shorten it.
void DefinirEsperaTravaIni(std::chrono::milliseconds espera);

// The POS program's rules for a key read with LerChaveIni, shared by every reader of settings
// files: an integer is the value as a decimal integer (blanks around it allowed), `padrao` when the
// key is missing or its value is no integer that fits; a Boolean is true only when the value, or
// `padrao` when the key is missing, is exactly "True" ("true" and "1" are false).
int InteiroIni(const std::optional<std::string>& valor, int padrao);
bool BooleanoIni(const std::optional<std::string>& valor, std::string_view padrao);

}  // namespace vorzo
