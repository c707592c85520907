#include "framework/Log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <new>
#include <utility>

#include "framework/Erro.hpp"
#include "framework/PastaCompartilhada.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "platform/Ascii.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Padroes.hpp"
#include "platform/Processos.hpp"

namespace vorzo {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// Queued bytes past which the writer is woken before its period ends (a quarter of the bound when
// that is smaller).
constexpr std::uint64_t kLimiarLoteMax = 256 * 1024;
// Free blocks the logger keeps for the next lines (4 MiB).
constexpr std::size_t kBlocosRetidos = 128;
// Formatted bytes written at a time: a pass of any size goes out in writes of about this much, from
// one buffer that stays this size.
constexpr std::size_t kFatia = 1024 * 1024;
// A rotation reads at most this much of the log (four times the limit, and never less than this
// floor): a file far beyond it (the service's user can make its log any size, holes included, and
// root rotates it at every start) is archived from its last part, so no rotation costs more than
// about a second of compression whatever the file's size.
constexpr std::uint64_t kLeituraMinimaRotacao = 16 * kMiB;
constexpr std::uint64_t kVezesLimiteRotacao = 4;
// A rotation that failed waits this long before it is tried again unless something changed (the
// wait doubles at each failure of a spell, up to the longest).
constexpr std::chrono::minutes kEsperaRotacaoInicial{1};
constexpr std::chrono::minutes kEsperaRotacaoMaxima{60};

// Process-wide state. The logger object is never freed while the process runs: a producer may
// still hold its pointer when EncerrarLog takes it away, and must find a live object that refuses
// the line (so the line goes synchronously instead).
std::atomic<bool> g_logRapido{false};
std::atomic<TFastLogger*> g_logger{nullptr};
std::mutex g_mutexLogger;
std::vector<std::unique_ptr<TFastLogger>>& LoggersEncerrados() {
  static auto* encerrados = new std::vector<std::unique_ptr<TFastLogger>>();
  return *encerrados;
}

std::atomic<unsigned> g_escritasSincronas{0};

const ParametrosLog kPadrao{};
std::atomic<std::uint64_t> g_limiteBytes{kPadrao.limiteBytes};
std::atomic<unsigned> g_verificarACada{kPadrao.verificarACada};
std::atomic<std::int64_t> g_intervaloFilaMs{kPadrao.intervaloFila.count()};
std::atomic<std::int64_t> g_pausaRotacaoMs{kPadrao.pausaRotacao.count()};
std::atomic<std::uint64_t> g_limiteFila{kPadrao.limiteFilaBytes};
std::atomic<std::int64_t> g_esperaFilaMs{kPadrao.esperaFilaCheia.count()};
std::atomic<std::int64_t> g_esperaTravaMs{kPadrao.esperaTrava.count()};

std::mutex g_mutexAviso;
AvisoFalhaRotacao g_aviso;

// Both writers may rotate; within one process they take turns.
std::mutex g_mutexRotacao;

// Bumped when tests change the zone, so the per-thread time-stamp cache starts over.
std::atomic<unsigned> g_geracaoCarimbo{0};

// `largura` decimal digits of a non-negative value, zero-padded (higher digits cut).
void EscreverDigitos(char* destino, int valor, int largura) {
  for (int i = largura - 1; i >= 0; --i) {
    destino[i] = static_cast<char>('0' + valor % 10);
    valor /= 10;
  }
}

// "yyyy-mm-dd hh:nn:ss.zzz" in local time. The date-and-seconds part is cached per thread: the
// zone conversion takes a process-wide lock in the C library and would serialise every producer.
void FormatarCarimbo(Instante instante, char* saida /* 23 chars */) {
  struct Cache {
    std::int64_t segundo = INT64_MIN;
    unsigned geracao = 0;
    char texto[20] = {};
  };
  thread_local Cache cache;

  const auto segundos = std::chrono::floor<std::chrono::seconds>(instante);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instante - segundos).count();
  const std::int64_t segundo = segundos.time_since_epoch().count();
  const unsigned geracao = g_geracaoCarimbo.load(std::memory_order_relaxed);
  if (cache.segundo != segundo || cache.geracao != geracao) {
    std::time_t t = static_cast<std::time_t>(segundo);
    std::tm local{};
    localtime_r(&t, &local);
    char* p = cache.texto;
    EscreverDigitos(p, local.tm_year + 1900, 4);
    p[4] = '-';
    EscreverDigitos(p + 5, local.tm_mon + 1, 2);
    p[7] = '-';
    EscreverDigitos(p + 8, local.tm_mday, 2);
    p[10] = ' ';
    EscreverDigitos(p + 11, local.tm_hour, 2);
    p[13] = ':';
    EscreverDigitos(p + 14, local.tm_min, 2);
    p[16] = ':';
    EscreverDigitos(p + 17, local.tm_sec, 2);
    cache.segundo = segundo;
    cache.geracao = geracao;
  }
  std::memcpy(saida, cache.texto, 19);
  saida[19] = '.';
  EscreverDigitos(saida + 20, static_cast<int>(ms), 3);
}

// A line break inside a logged text (packages and answers come from outside) would let the text
// pass for lines of its own; it is written as the two characters \r or \n instead.
void AcrescentarEscapado(std::string& destino, std::string_view texto) {
  // Two scans for one byte each: find_first_of would look up the set once per character.
  if (!std::memchr(texto.data(), '\n', texto.size()) && !std::memchr(texto.data(), '\r', texto.size())) {
    destino.append(texto);
    return;
  }
  for (char c : texto) {
    if (c == '\r')
      destino.append("\\r");
    else if (c == '\n')
      destino.append("\\n");
    else
      destino.push_back(c);
  }
}

void AcrescentarLinha(std::string& destino, Instante instante, std::string_view texto) {
  const std::size_t inicio = destino.size();
  destino.resize(inicio + 23);
  FormatarCarimbo(instante, destino.data() + inicio);
  destino.push_back(' ');
  AcrescentarEscapado(destino, texto);
  destino.append("\r\n");
}

bool SoBrancos(std::string_view texto) { return plataforma::Aparar(texto).empty(); }

std::mutex g_mutexUsuario;
std::string g_usuarioLog;

// What root creates of the log is given to the service's user, who writes it afterwards; whoever
// else creates it (that user itself, or a run without a service user) keeps it.
void EntregarAoUsuario(int fd, const fs::path& caminho) {
  if (fd < 0 || ::geteuid() != 0) return;
  std::string usuario;
  {
    std::lock_guard lock(g_mutexUsuario);
    usuario = g_usuarioLog;
  }
  if (usuario.empty()) return;
  std::string falha;
  const std::optional<plataforma::UsuarioSistema> conta = plataforma::UsuarioDoSistema(usuario, falha);
  if (conta && conta->uid != 0 && ::fchown(fd, conta->uid, conta->gid) != 0) falha = std::strerror(errno);
  if (!falha.empty()) {
    // Not into the log: this is the log being made.
    std::cerr << plataforma::NomeBaseExecutavel() << " - não foi possível dar " << caminho.string()
              << " ao usuário do serviço " << usuario << ": " << falha << std::endl;
  }
}

// A process that cannot open its log (a folder or a file of another user's) would lose every line
// without a word: it says so once, on its standard error, which the journal keeps for a service.
std::atomic<bool> g_avisouSemLog{false};

void AvisarSemLog(const fs::path& arquivo, const std::string& motivo) {
  if (g_avisouSemLog.exchange(true)) return;
  std::cerr << plataforma::NomeBaseExecutavel() << " - não foi possível abrir o log " << arquivo.string() << ": "
            << motivo << " (uid " << ::geteuid() << "); as linhas do log se perdem até que ele possa ser aberto."
            << std::endl;
}

// On the standard error, straight to the descriptor: a standard error kept in a file on the same
// full file system leaves a stream failed for good after one refused write, and the next spell
// would pass unsaid.
void DizerNaSaidaDeErro(const std::string& texto) {
  plataforma::EscreverTudo(STDERR_FILENO, plataforma::NomeBaseExecutavel() + " - " + texto + "\n");
}

}  // namespace

// What the log opens of its folder by name must be the log file itself: a regular file with no
// other name. A link is never followed (O_NOFOLLOW), a FIFO is never waited on, and a hard link
// to a file elsewhere (root's) is not the log either.
bool ArquivoDoLog(int fd, struct stat& st, std::string& motivo) {
  if (::fstat(fd, &st) != 0) {
    motivo = std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) return true;
  motivo = S_ISREG(st.st_mode) ? "o arquivo tem outro nome fora do log" : "não é um arquivo comum";
  return false;
}

namespace {

// A log that cannot be written (its file system full) would lose every line without a word: the
// first failed write of a spell says so once, on the standard error (the journal keeps it for a
// service), with the reason; the lines lost meanwhile are counted, and the first write that goes
// in again is preceded by a line that says how many. Both writers share the count.
std::atomic<bool> g_escritaFalhando{false};
std::mutex g_mutexFalhaEscrita;
std::uint64_t g_linhasPerdidas = 0;

void NotarFalhaEscrita(const fs::path& arquivo, int erro, std::uint64_t perdidas) {
  bool avisar = false;
  {
    std::lock_guard lock(g_mutexFalhaEscrita);
    g_linhasPerdidas += perdidas;
    avisar = !g_escritaFalhando.exchange(true);
  }
  if (!avisar) return;
  DizerNaSaidaDeErro("não foi possível gravar no log " + arquivo.string() + ": " + std::strerror(erro) +
                     "; as linhas do log se perdem até que a gravação volte.");
}

// Takes back the part of a line that a write cut short (the file system full) left at the end of
// the file, so that the next line does not begin glued to it: only when the file's last bytes are
// still that part (no other writer appended after it). False when it stays.
bool CortarParteDeLinha(int fd, std::string_view parte) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < parte.size()) return false;
  const off_t inicio = st.st_size - static_cast<off_t>(parte.size());
  std::string fim(parte.size(), '\0');
  if (::pread(fd, fim.data(), fim.size(), inicio) != static_cast<ssize_t>(fim.size()) || fim != parte) return false;
  return ::ftruncate(fd, inicio) == 0;
}

// Appends whole lines ("\r\n" ends). Returns how many bytes are in the file for good: when a
// write is cut short, the whole lines written, the part of the next one taken back out (errno then
// says why the write stopped). `meioDeLinha` is set when that part could not be taken back: it is
// counted as written, and the rest of its line must go in before anything else.
std::size_t AcrescentarLinhas(int fd, std::string_view dados, bool& meioDeLinha) {
  const std::size_t escritos = plataforma::EscreverTudo(fd, dados);
  if (escritos == dados.size()) return escritos;
  const int erro = errno;
  const std::size_t fim = escritos >= 2 ? dados.rfind("\r\n", escritos - 2) : std::string_view::npos;
  const std::size_t inteiros = fim == std::string_view::npos ? 0 : fim + 2;
  std::size_t feitos = inteiros;
  if (escritos > inteiros && !CortarParteDeLinha(fd, dados.substr(inteiros, escritos - inteiros))) {
    feitos = escritos;
    meioDeLinha = true;
  }
  errno = erro;
  return feitos;
}

std::size_t AcrescentarLinhas(int fd, std::string_view dados) {
  bool meioDeLinha = false;
  return AcrescentarLinhas(fd, dados, meioDeLinha);
}

// The bytes of `texto` up to the end of its first line ("\r\n" included): all of it when no line
// ends in it.
std::size_t PrimeiraLinha(std::string_view texto) {
  const std::size_t fim = texto.find("\r\n");
  return fim == std::string_view::npos ? texto.size() : fim + 2;
}

// Writes, before a write that may go in again, the line of the lines lost since the spell began;
// false when even that fails (then nothing more is tried).
bool RetomarEscrita(int fd, const fs::path& arquivo) {
  if (!g_escritaFalhando.load(std::memory_order_acquire)) return true;
  std::uint64_t perdidas = 0;
  {
    std::lock_guard lock(g_mutexFalhaEscrita);
    perdidas = g_linhasPerdidas;
  }
  // Nothing lost yet (what failed waits in the queue): the spell ends only once a write really
  // goes in (EscritaVoltou), or a pass that fails again would say it a second time.
  if (perdidas == 0) return true;
  std::string linha;
  AcrescentarLinha(linha, Agora(),
                   "Log - gravacao retomada: " + std::to_string(perdidas) +
                       " linhas perdidas enquanto o log nao podia ser gravado");
  if (AcrescentarLinhas(fd, linha) < linha.size()) {
    NotarFalhaEscrita(arquivo, errno, 0);
    return false;
  }
  std::lock_guard lock(g_mutexFalhaEscrita);
  g_linhasPerdidas -= perdidas;
  g_escritaFalhando.store(false, std::memory_order_release);
  return true;
}

// A write went in whole: a spell in which nothing was lost ends here.
void EscritaVoltou() {
  if (!g_escritaFalhando.load(std::memory_order_acquire)) return;
  std::lock_guard lock(g_mutexFalhaEscrita);
  if (g_linhasPerdidas == 0) g_escritaFalhando.store(false, std::memory_order_release);
}

// The log's folder, created when missing (and then given to the service's user).
void CriarPastaLog(const fs::path& pasta) {
  std::error_code ec;
  if (!fs::create_directories(pasta, ec) || ec) return;
  const plataforma::Descritor fd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  EntregarAoUsuario(fd.get(), pasta);
}

plataforma::Descritor AbrirParaAcrescentar(const fs::path& arquivo) {
  // Not through a link, nor waiting on a FIFO: the folder may be the service user's while root
  // writes into it. Readable too, to see that the end of a write cut short is its own before taking
  // it back out.
  const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  plataforma::Descritor fd(::open(arquivo.c_str(), flags));
  if (!fd.Aberto() && errno == ENOENT) {
    // The log holds the station's operations: for the service's own user only.
    fd = plataforma::Descritor(::open(arquivo.c_str(), flags | O_CREAT | O_EXCL, 0600));
    if (fd.Aberto()) {
      EntregarAoUsuario(fd.get(), arquivo);
    } else if (errno == EEXIST) {
      fd = plataforma::Descritor(::open(arquivo.c_str(), flags));  // another writer made it meanwhile
    }
  }
  struct stat st {};
  std::string motivo;
  if (!fd.Aberto()) {
    AvisarSemLog(arquivo, std::strerror(errno));
  } else if (!ArquivoDoLog(fd.get(), st, motivo)) {
    fd.Fechar();
    AvisarSemLog(arquivo, motivo);
  }
  return fd;
}

std::chrono::milliseconds PausaRotacao() {
  return std::chrono::milliseconds(g_pausaRotacaoMs.load(std::memory_order_relaxed));
}

void Avisar(const std::string& mensagem) {
  AvisoFalhaRotacao aviso;
  {
    std::lock_guard lock(g_mutexAviso);
    aviso = g_aviso;
  }
  if (!aviso) return;
  try {
    aviso(mensagem);
  } catch (...) {
  }
}

std::string MensagemZip(zip_error_t* erro) {
  const char* m = zip_error_strerror(erro);
  return m ? m : "";
}

// The archive's bytes: one deflate entry `nomeEntrada` with the `tamanho` bytes of the file open as
// `fd` from `inicio` on. Made in memory, so that no file of the library's (its temporary archive,
// made by name and with the umask's mode) ever lies in the log's folder.
std::string CompactarEmMemoria(int fd, std::uint64_t inicio, std::uint64_t tamanho, const std::string& nomeEntrada) {
  zip_error_t erro;
  zip_error_init(&erro);
  auto falhar = [&](const std::string& etapa) {
    std::string m = etapa + ": " + MensagemZip(&erro);
    zip_error_fini(&erro);
    throw Erro(m);
  };
  zip_source_t* destino = zip_source_buffer_create(nullptr, 0, 0, &erro);
  if (!destino) falhar("Não foi possível criar o arquivo compactado");
  zip_t* zip = zip_open_from_source(destino, ZIP_CREATE | ZIP_TRUNCATE, &erro);
  if (!zip) {
    zip_source_free(destino);
    falhar("Não foi possível criar o arquivo compactado");
  }
  // Kept past zip_close, which writes the archive into it.
  zip_source_keep(destino);
  auto descartar = [&](const std::string& etapa) {
    zip_error_set(&erro, zip_error_code_zip(zip_get_error(zip)), zip_error_code_system(zip_get_error(zip)));
    zip_discard(zip);
    zip_source_free(destino);
    falhar(etapa);
  };
  const int copia = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE* origem = copia >= 0 ? ::fdopen(copia, "rb") : nullptr;
  if (!origem) {
    if (copia >= 0) ::close(copia);
    descartar("Não foi possível ler o log");
  }
  zip_source_t* fonte =
      zip_source_filep(zip, origem, static_cast<zip_uint64_t>(inicio), static_cast<zip_int64_t>(tamanho));
  if (!fonte) {
    std::fclose(origem);
    descartar("Não foi possível ler o log");
  }
  const zip_int64_t indice = zip_file_add(zip, nomeEntrada.c_str(), fonte, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (indice < 0) {
    zip_source_free(fonte);
    descartar("Não foi possível incluir " + nomeEntrada);
  }
  if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(indice), ZIP_CM_DEFLATE, 0) < 0)
    descartar("Não foi possível compactar " + nomeEntrada);
  if (zip_close(zip) < 0) descartar("Não foi possível compactar " + nomeEntrada);
  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(destino, &st) == 0 && zip_source_open(destino) == 0) {
    bytes.resize(static_cast<std::size_t>(st.size));
    const zip_int64_t lidos = zip_source_read(destino, bytes.data(), st.size);
    zip_source_close(destino);
    if (lidos != static_cast<zip_int64_t>(st.size)) bytes.clear();
  }
  zip_source_free(destino);
  zip_error_fini(&erro);
  if (bytes.empty()) throw Erro("Não foi possível compactar " + nomeEntrada);
  return bytes;
}

std::chrono::milliseconds EsperaTrava() {
  return std::chrono::milliseconds(g_esperaTravaMs.load(std::memory_order_relaxed));
}

// A folder the writers may write but not open (mode -wx) cannot be locked: said once per process.
std::atomic<bool> g_avisouPastaSemTrava{false};
// Someone else held the lock past the bound: from then on each lock is tried once, without a wait,
// until one is granted (the spell ends). Said once per spell.
std::atomic<bool> g_travaRetida{false};

// Every process that writes the log (the service, the configurator, a LOGANTIGO run) takes turns
// on a lock of its folder: shared while it appends, exclusive while it archives the file and
// empties it. Without it a line another process appends between the copy and the truncation is
// lost, and two rotations at once shift the archives over each other. The folder and not a file
// beside the log: root (the configurator) would have to create that file in a folder of the
// service's user, and every listing of the folder would show it.
// Any account that can open the folder can hold its lock too, so the wait has a bound: past it the
// writer goes on without the lock, as it does in a folder it cannot open, and says so.
// `modo` is LOCK_SH, LOCK_EX or LOCK_UN; the descriptor is opened at the first lock and kept.
void TravarPastaLog(plataforma::Descritor& pasta, const fs::path& arquivoLog, int modo) {
  if (!pasta.Aberto()) {
    if (modo == LOCK_UN) return;
    pasta = plataforma::Descritor(::open(arquivoLog.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!pasta.Aberto()) {
      // A folder not there (yet) is said by the open of the file.
      if (errno != ENOENT && !g_avisouPastaSemTrava.exchange(true)) {
        DizerNaSaidaDeErro("não foi possível abrir a pasta do log " + arquivoLog.parent_path().string() +
                           " para travá-la: " + std::strerror(errno) +
                           "; os processos que gravam o log não se revezam nele e podem perder linhas "
                           "quando um deles o rotaciona.");
      }
      return;
    }
  }
  if (modo == LOCK_UN) {
    TravarComPrazo(pasta.get(), LOCK_UN, {});
    return;
  }
  const bool retida = g_travaRetida.load(std::memory_order_acquire);
  const std::chrono::milliseconds espera = retida ? std::chrono::milliseconds(0) : EsperaTrava();
  const int erro = TravarComPrazo(pasta.get(), modo, espera);
  if (erro == 0) {
    if (retida) g_travaRetida.store(false, std::memory_order_release);
    return;
  }
  if (erro == EWOULDBLOCK ? !g_travaRetida.exchange(true) : !g_avisouPastaSemTrava.exchange(true)) {
    DizerNaSaidaDeErro(
        erro == EWOULDBLOCK
            ? "a pasta do log " + arquivoLog.parent_path().string() + " seguiu travada por outro processo por " +
                  std::to_string(espera.count()) + " ms; o log é gravado sem a trava até que ela se solte."
            : "não foi possível travar a pasta do log " + arquivoLog.parent_path().string() + ": " +
                  std::strerror(erro) + "; os processos que gravam o log não se revezam nele.");
  }
}

// The lock held for one scope, on a descriptor of its own.
class VezNoLog {
 public:
  VezNoLog(const fs::path& arquivoLog, int modo) { TravarPastaLog(pasta_, arquivoLog, modo); }
  VezNoLog(const VezNoLog&) = delete;
  VezNoLog& operator=(const VezNoLog&) = delete;

 private:
  plataforma::Descritor pasta_;  // closing it releases the lock
};

// Whether the log file is still the one seen (same file, not shorter): when it is not, another
// process rotated it meanwhile.
bool MesmoArquivoLog(const fs::path& arquivoLog, const struct stat& visto) {
  struct stat agora {};
  return ::lstat(arquivoLog.c_str(), &agora) == 0 && agora.st_dev == visto.st_dev && agora.st_ino == visto.st_ino &&
         agora.st_size >= visto.st_size;
}

// The first failure of a spell of failed rotations (no room for the archive, say) is said on the
// standard error, to the hook and (by the writer that asked) in the log itself; the spell ends at
// the next rotation that goes through.
std::atomic<bool> g_rotacaoFalhando{false};

// True when this failure opens its spell; the caller then writes `linha` into the log. The line
// bears the instant the rotation began (`instante`): lines logged while it ran come after it in the
// file, and their stamps must not be older than its own.
bool NotarFalhaRotacao(const fs::path& arquivoLog, const std::string& falha, std::string& linha, Instante instante) {
  if (g_rotacaoFalhando.exchange(true)) return false;
  DizerNaSaidaDeErro("não foi possível rotacionar o log " + arquivoLog.string() + ": " + falha +
                     "; os arquivos anteriores ficam como estavam e o log segue crescendo até que a "
                     "rotação volte.");
  Avisar(" Erro: " + falha);
  AcrescentarLinha(linha, instante,
                   RemoverAcentos("Log - rotacao nao feita: " + falha + "; os arquivos anteriores ficam como estavam"));
  return true;
}

// A failed rotation is not tried again at every size check: each try reads and compresses the
// file anew (and the queued writer pauses before it), and what made it fail seldom goes by
// itself. It is tried again once something changed that may let it through (room on the disk, the
// file grown by a quarter, an entry of the folder added, moved or removed) or once the wait is
// up, a wait that doubles at each failure. An explicit RotacionarLog always tries. Process-wide:
// both writers of a process share one log.
// What a retry compares with the failure.
struct SituacaoLog {
  std::uint64_t tamanho = 0;  // the log's size
  std::uint64_t livre = 0;    // free bytes of its file system
  // The folder's entries: its last change (the file system's clock ticks coarsely, so also its
  // link count and size, which a folder or many names coming or going change at once).
  struct timespec pasta {};
  nlink_t ligacoesPasta = 0;
  off_t tamanhoPasta = 0;
};

struct AdiamentoRotacao {
  bool ativo = false;
  Instante quando{};
  std::chrono::milliseconds espera{0};
  std::uint64_t precisava = 0;  // the archive that did not fit (0: not known)
  SituacaoLog situacao;         // at the failure
};
std::mutex g_mutexAdiamento;
AdiamentoRotacao g_adiamento;

std::mutex g_mutexEspacoLivre;
EspacoLivreLog g_espacoLivre;

std::optional<std::uint64_t> EspacoLivre(const fs::path& pasta) {
  EspacoLivreLog espaco;
  {
    std::lock_guard lock(g_mutexEspacoLivre);
    espaco = g_espacoLivre;
  }
  if (espaco) return espaco(pasta);
  struct statvfs vfs {};
  if (::statvfs(pasta.c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

SituacaoLog SituacaoAtual(const fs::path& arquivoLog) {
  SituacaoLog s;
  struct stat st {};
  if (::lstat(arquivoLog.c_str(), &st) == 0) s.tamanho = static_cast<std::uint64_t>(st.st_size);
  if (::lstat(arquivoLog.parent_path().c_str(), &st) == 0) {
    s.pasta = st.st_mtim;
    s.ligacoesPasta = st.st_nlink;
    s.tamanhoPasta = st.st_size;
  }
  s.livre = EspacoLivre(arquivoLog.parent_path()).value_or(0);
  return s;
}

void NotarTentativaFalha(const fs::path& arquivoLog, std::uint64_t precisava) {
  const SituacaoLog s = SituacaoAtual(arquivoLog);
  std::lock_guard lock(g_mutexAdiamento);
  AdiamentoRotacao& a = g_adiamento;
  a.espera = a.ativo ? std::min<std::chrono::milliseconds>(a.espera * 2, kEsperaRotacaoMaxima)
                     : std::chrono::milliseconds(kEsperaRotacaoInicial);
  a.ativo = true;
  a.quando = Agora();
  a.precisava = precisava;
  a.situacao = s;
}

void NotarRotacaoFeita() {
  std::lock_guard lock(g_mutexAdiamento);
  g_adiamento = {};
}

// True while a failed rotation should not be tried again (see AdiamentoRotacao).
bool RotacaoAdiada(const fs::path& arquivoLog) {
  {
    std::lock_guard lock(g_mutexAdiamento);
    if (!g_adiamento.ativo) return false;
  }
  const SituacaoLog s = SituacaoAtual(arquivoLog);
  std::lock_guard lock(g_mutexAdiamento);
  const AdiamentoRotacao& a = g_adiamento;
  if (!a.ativo || Agora() - a.quando >= a.espera) return false;
  const SituacaoLog& antes = a.situacao;
  if (s.tamanho >= antes.tamanho + std::max<std::uint64_t>(antes.tamanho / 4, 1)) return false;
  if (s.pasta.tv_sec != antes.pasta.tv_sec || s.pasta.tv_nsec != antes.pasta.tv_nsec ||
      s.ligacoesPasta != antes.ligacoesPasta || s.tamanhoPasta != antes.tamanhoPasta)
    return false;
  constexpr std::uint64_t kFolga = 64 * 1024;
  const bool espaco = a.precisava > 0 ? s.livre >= antes.livre + kFolga && s.livre >= a.precisava + kFolga
                                      : s.livre >= antes.livre + kMiB;
  return !espaco;
}

// A file past what a rotation reads (see kLeituraMinimaRotacao) is said in the log once its last
// part is archived: `nota` gets the line's text (empty when the whole file went in).
bool TentarRotacionar(const fs::path& arquivoLog, bool copiar, std::uint64_t limite, std::string& falha,
                      std::string& nota);

std::uint64_t LeituraMaximaRotacao(std::uint64_t limite) {
  return limite > UINT64_MAX / kVezesLimiteRotacao ? UINT64_MAX
                                                   : std::max(kLeituraMinimaRotacao, limite * kVezesLimiteRotacao);
}

void DizerNota(const std::string& nota) {
  if (!nota.empty()) DizerNaSaidaDeErro(nota);
}

void EscreverSincrono(std::string_view texto, bool removerAcentos, Instante quando) {
  try {
    const fs::path arquivo = CaminhoArquivoLog();
    CriarPastaLog(arquivo.parent_path());

    // Only every Nth write looks at the size, so the check costs one stat per N lines.
    const unsigned cada = std::max(1u, g_verificarACada.load(std::memory_order_relaxed));
    unsigned atual = g_escritasSincronas.load(std::memory_order_relaxed);
    bool examinar = false;
    for (;;) {
      const unsigned proximo = atual + 1;
      examinar = proximo >= cada;
      if (g_escritasSincronas.compare_exchange_weak(atual, examinar ? 0 : proximo,
                                                    std::memory_order_relaxed))
        break;
    }
    std::string linha;
    if (examinar) {
      const std::uint64_t limite = g_limiteBytes.load(std::memory_order_relaxed);
      struct stat st {};
      if (::lstat(arquivo.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= limite &&
          !RotacaoAdiada(arquivo)) {
        const Instante inicio = Agora();
        std::string falha, nota;
        {
          const VezNoLog vez(arquivo, LOCK_EX);
          // Looked at again under the lock: another process may have rotated it while this one
          // waited, and the file is then a new one.
          if (::lstat(arquivo.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= limite)
            TentarRotacionar(arquivo, false, limite, falha, nota);
        }
        // Outside the lock: the hook may log.
        if (!falha.empty()) NotarFalhaRotacao(arquivo, falha, linha, inicio);
        if (!nota.empty()) {
          DizerNota(nota);
          AcrescentarLinha(linha, inicio, nota);
        }
      }
    }

    AcrescentarLinha(linha, quando, removerAcentos ? RemoverAcentos(texto) : texto);
    const VezNoLog vez(arquivo, LOCK_SH);
    const plataforma::Descritor fd = AbrirParaAcrescentar(arquivo);
    if (!fd.Aberto()) {
      // Said by the open itself; the line is one of those lost.
      std::lock_guard lock(g_mutexFalhaEscrita);
      ++g_linhasPerdidas;
      g_escritaFalhando.store(true, std::memory_order_release);
    } else if (!RetomarEscrita(fd.get(), arquivo)) {
      NotarFalhaEscrita(arquivo, errno, 1);
    } else if (AcrescentarLinhas(fd.get(), linha) < linha.size()) {
      NotarFalhaEscrita(arquivo, errno, 1);
    } else {
      EscritaVoltou();
    }
  } catch (...) {
    // A log line is never worth failing the caller for.
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace {

// Lines logged while the log is held, with their stamps, for the file once it is let go.
struct LinhaRetida {
  Instante instante;
  std::string texto;
  bool removerAcentos;
};
std::atomic<bool> g_logRetido{false};
std::mutex g_mutexRetido;
std::vector<LinhaRetida> g_linhasRetidas;
std::size_t g_bytesRetidos = 0;
bool g_loggerAdiado = false;
// A held log that nobody lets go holds at most this much; what comes past it is dropped.
constexpr std::size_t kLimiteRetido = 1u << 20;

bool Reter(Instante instante, std::string_view texto, bool removerAcentos) {
  std::lock_guard lock(g_mutexRetido);
  if (!g_logRetido.load(std::memory_order_relaxed)) return false;
  if (g_bytesRetidos + texto.size() <= kLimiteRetido) {
    g_bytesRetidos += texto.size();
    g_linhasRetidas.push_back({instante, std::string(texto), removerAcentos});
  }
  return true;
}

void Escrever(Instante instante, std::string_view texto, bool removerAcentos, std::string_view modo) {
  if (g_logRapido.load(std::memory_order_acquire) && modo != "N") {
    TFastLogger* logger = g_logger.load(std::memory_order_acquire);
    if (logger && logger->Enfileirar(instante, texto, removerAcentos)) return;
  }
  EscreverSincrono(texto, removerAcentos, instante);
}

}  // namespace

void GravarLog(std::string_view texto, bool removerAcentos, std::string_view modo) {
  try {
    if (SoBrancos(texto)) return;
    // Stamped before anything else: the stamp is when the caller logged.
    const Instante instante = Agora();
    if (g_logRetido.load(std::memory_order_acquire) && Reter(instante, texto, removerAcentos)) return;
    Escrever(instante, texto, removerAcentos, modo);
  } catch (...) {
  }
}

void ReterLog() {
  std::lock_guard lock(g_mutexRetido);
  g_logRetido.store(true, std::memory_order_release);
}

void LiberarLog() {
  std::vector<LinhaRetida> linhas;
  bool iniciar = false;
  {
    std::lock_guard lock(g_mutexRetido);
    if (!g_logRetido.load(std::memory_order_relaxed)) return;
    g_logRetido.store(false, std::memory_order_release);
    linhas.swap(g_linhasRetidas);
    g_bytesRetidos = 0;
    iniciar = std::exchange(g_loggerAdiado, false);
  }
  try {
    if (iniciar) IniciarLogger();
    for (const LinhaRetida& l : linhas) Escrever(l.instante, l.texto, l.removerAcentos, "");
  } catch (...) {
  }
}

namespace {
std::mutex g_mutexEspelho;
EspelhoLog g_espelho;

void Espelhar(std::string_view linha) {
  EspelhoLog espelho;
  {
    std::lock_guard lock(g_mutexEspelho);
    espelho = g_espelho;
  }
  if (!espelho || SoBrancos(linha)) return;
  try {
    espelho(std::string(linha));
  } catch (...) {
  }
}
}  // namespace

void GravarLogLinhas(std::string_view prefixo, std::string_view texto) {
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fim = texto.find('\n', inicio);
    if (fim == std::string_view::npos) fim = texto.size();
    std::string_view linha = texto.substr(inicio, fim - inicio);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    if (!linha.empty()) GravarLog(std::string(prefixo) + std::string(linha));
    inicio = fim + 1;
  }
}

void GravarLogErro(std::string_view texto) {
  std::string linha = "ERRO->";
  linha.append(texto);
  GravarLog(linha);
  Espelhar(linha);
}

void GravarLogAviso(std::string_view texto) {
  GravarLog(texto);
  Espelhar(texto);
}

void DefinirEspacoLivreLog(EspacoLivreLog espaco) {
  std::lock_guard lock(g_mutexEspacoLivre);
  g_espacoLivre = std::move(espaco);
}

void DefinirEspelhoLog(EspelhoLog espelho) {
  std::lock_guard lock(g_mutexEspelho);
  g_espelho = std::move(espelho);
}

void LogConexaoWeb(std::string_view texto) { GravarLog(texto); }

fs::path CaminhoArquivoLog() {
  const std::string base = plataforma::NomeBaseExecutavel();
  return plataforma::MapearCaminho("C:\\Mirtelo\\LOG\\") / base / (base + ".log");
}

void DefinirLogRapido(bool ligado) { g_logRapido.store(ligado, std::memory_order_release); }

bool LogRapido() { return g_logRapido.load(std::memory_order_acquire); }

void IniciarLogger() {
  {
    // Its folder and file are made once the log is let go.
    std::lock_guard retido(g_mutexRetido);
    if (g_logRetido.load(std::memory_order_relaxed)) {
      g_loggerAdiado = true;
      return;
    }
  }
  std::lock_guard lock(g_mutexLogger);
  if (g_logger.load(std::memory_order_acquire)) return;
  static std::once_flag saidaRegistrada;
  std::call_once(saidaRegistrada, [] { std::atexit([] { EncerrarLog(); }); });

  const std::string base = plataforma::NomeBaseExecutavel();
  const fs::path pasta = plataforma::MapearCaminho("C:\\Mirtelo\\LOG\\") / base;
  CriarPastaLog(pasta);
  const double maxMiB =
      static_cast<double>(g_limiteBytes.load(std::memory_order_relaxed)) / static_cast<double>(kMiB);
  auto logger = std::make_unique<TFastLogger>(pasta, maxMiB, base);
  g_logger.store(logger.release(), std::memory_order_release);
}

void EncerrarLog() {
  std::lock_guard lock(g_mutexLogger);
  TFastLogger* logger = g_logger.exchange(nullptr, std::memory_order_acq_rel);
  if (!logger) return;
  logger->Encerrar();
  LoggersEncerrados().emplace_back(logger);
}

void DescarregarLog() {
  std::lock_guard lock(g_mutexLogger);
  if (TFastLogger* logger = g_logger.load(std::memory_order_acquire)) logger->Descarregar();
}

bool RotacionarLog(const fs::path& arquivoLog, bool copiar) {
  const Instante inicio = Agora();
  std::string falha, nota;
  bool feita = false;
  {
    const VezNoLog vez(arquivoLog, LOCK_EX);
    feita = TentarRotacionar(arquivoLog, copiar, g_limiteBytes.load(std::memory_order_relaxed), falha, nota);
  }
  // Outside the rotation locks: the hook may well log the message itself.
  if (feita) {
    DizerNota(nota);
    GravarLog(nota);
    return true;
  }
  std::string linha;
  NotarFalhaRotacao(arquivoLog, falha, linha, inicio);
  return false;
}

namespace {

// The rotation works in the log's folder only through a descriptor of it, and on the log only
// through the one descriptor it opened without following a link: the folder may be the service
// user's while root rotates (the configurator, the update's start command), and that user may put
// anything under any name it uses meanwhile. Nothing is read, copied or compressed by name, and no
// mode is changed but that of the archive it made itself; the names it renames and removes are
// the folder's own entries (a link is moved or removed, never followed).
// The new archive is made whole (written and synced) under a drawn name before anything moves, so
// a rotation that fails (no room for the archive) leaves the archives and the log as they were.
bool TentarRotacionar(const fs::path& arquivoLog, bool copiar, std::uint64_t limite, std::string& falha,
                      std::string& nota) {
  std::lock_guard lock(g_mutexRotacao);
  nota.clear();
  std::uint64_t precisava = 0;
  const fs::path pasta = arquivoLog.parent_path();
  const std::string nomeLog = arquivoLog.filename().string();
  const std::string base = arquivoLog.stem().string();
  auto nomeZip = [&](int n) { return base + "." + std::to_string(n) + ".log.zip"; };
  const std::string prefixoTemporario = nomeLog + ".zip.tmp";
  try {
    // O_PATH: a folder that may be written but not read (mode -wx) rotates too.
    const plataforma::Descritor dir(::open(pasta.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Aberto()) throw Erro("Não foi possível abrir a pasta " + pasta.string() + ": " + std::strerror(errno));
    auto existe = [&](const std::string& nome) {
      struct stat st {};
      return ::fstatat(dir.get(), nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    auto renomear = [&](const std::string& de, const std::string& para) {
      return ::renameat(dir.get(), de.c_str(), dir.get(), para.c_str()) == 0;
    };
    // Archives a rotation killed half-way left (under the exclusive lock no other is being made).
    RemoverTemporariosDeixados(dir.get(), prefixoTemporario);

    const plataforma::Descritor log(
        ::openat(dir.get(), nomeLog.c_str(), (copiar ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!log.Aberto()) {
      if (errno == ELOOP) throw Erro(arquivoLog.string() + " é um link, não o log");
      throw Erro("Não foi possível abrir " + arquivoLog.string() + ": " + std::strerror(errno));
    }
    struct stat visto {};
    std::string motivo;
    if (!ArquivoDoLog(log.get(), visto, motivo)) throw Erro(arquivoLog.string() + ": " + motivo);

    const auto tamanho = static_cast<std::uint64_t>(visto.st_size);
    const std::uint64_t leitura = LeituraMaximaRotacao(limite);
    std::uint64_t inicio = 0;
    if (tamanho > leitura) {
      // Only the last part, from the first line that begins in it (when one does near its start).
      inicio = tamanho - leitura;
      std::string trecho(64 * 1024, '\0');
      const ssize_t lidos = ::pread(log.get(), trecho.data(), trecho.size(), static_cast<off_t>(inicio));
      const std::size_t fim = lidos > 0 ? std::string_view(trecho.data(), static_cast<std::size_t>(lidos)).find("\r\n")
                                        : std::string_view::npos;
      if (fim != std::string_view::npos && inicio + fim + 2 < tamanho) inicio += fim + 2;
    }
    const std::string bytes = CompactarEmMemoria(log.get(), inicio, tamanho - inicio, base + ".0.log");
    precisava = bytes.size();
    std::string temporario;
    plataforma::Descritor novo = CriarTemporario(dir.get(), prefixoTemporario, temporario);
    if (!novo.Aberto())
      throw Erro("Não foi possível criar " + (pasta / prefixoTemporario).string() + "XXXXXX: " + std::strerror(errno));
    {
      // An archive is as private as the live file it came from (0600), and root's is the service
      // user's, as the live file is.
      EntregarAoUsuario(novo.get(), pasta / nomeZip(0));
      const bool escrito = plataforma::EscreverTudo(novo.get(), bytes) == bytes.size() && ::fsync(novo.get()) == 0;
      const int erro = errno;
      if (novo.Fechar() != 0 || !escrito) {
        ::unlinkat(dir.get(), temporario.c_str(), 0);
        throw Erro("Não foi possível gravar " + (pasta / nomeZip(0)).string() + ": " + std::strerror(escrito ? errno : erro));
      }
    }

    // Only now do the older archives move up one place. The oldest goes aside under the drawn name
    // first (the made archive's, which the move replaces) and is removed last: a rename that fails
    // on the way puts back every archive moved, and nothing was lost.
    std::vector<std::pair<std::string, std::string>> movidos;
    auto desfazer = [&](const std::string& etapa) {
      const int erro = errno;
      for (auto it = movidos.rbegin(); it != movidos.rend(); ++it) renomear(it->second, it->first);
      ::unlinkat(dir.get(), temporario.c_str(), 0);
      throw Erro("Não foi possível " + etapa + " em " + pasta.string() + ": " + std::strerror(erro));
    };
    std::string aparte;
    if (existe(nomeZip(999))) {
      plataforma::Descritor lugar = CriarTemporario(dir.get(), prefixoTemporario, aparte);
      if (!lugar.Aberto()) desfazer("afastar " + nomeZip(999));
      if (!renomear(nomeZip(999), aparte)) {
        const int erro = errno;
        ::unlinkat(dir.get(), aparte.c_str(), 0);
        errno = erro;
        desfazer("afastar " + nomeZip(999));
      }
      movidos.emplace_back(nomeZip(999), aparte);
    }
    for (int n = 998; n >= 0; --n) {
      if (!existe(nomeZip(n))) continue;
      if (!renomear(nomeZip(n), nomeZip(n + 1))) desfazer("renomear " + nomeZip(n));
      movidos.emplace_back(nomeZip(n), nomeZip(n + 1));
    }
    if (!renomear(temporario, nomeZip(0))) desfazer("renomear o novo " + nomeZip(0));
    if (!aparte.empty()) ::unlinkat(dir.get(), aparte.c_str(), 0);

    // The content is safe in the archive: the file it was read from is emptied (the queued writer
    // goes on appending to it) or goes (the synchronous writer's next line makes a new one) —
    // the name goes only while it still names that file.
    if (copiar) {
      if (::ftruncate(log.get(), 0) != 0) throw Erro("Não foi possível esvaziar " + arquivoLog.string() + ": " + std::strerror(errno));
    } else {
      struct stat agora {};
      if (::fstatat(dir.get(), nomeLog.c_str(), &agora, AT_SYMLINK_NOFOLLOW) == 0 && agora.st_dev == visto.st_dev &&
          agora.st_ino == visto.st_ino)
        ::unlinkat(dir.get(), nomeLog.c_str(), 0);
    }
    g_rotacaoFalhando.store(false, std::memory_order_release);
    NotarRotacaoFeita();
    if (inicio > 0) {
      nota = "Log - " + arquivoLog.string() + " tinha " + std::to_string(tamanho) + " bytes (" +
             std::to_string(static_cast<std::uint64_t>(visto.st_blocks) * 512) +
             " alocados no disco), muito acima do limite de " + std::to_string(limite) + ": " + nomeZip(0) +
             " guarda so os ultimos " + std::to_string(tamanho - inicio) + " bytes; os " + std::to_string(inicio) +
             " bytes do inicio foram descartados";
    }
    return true;
  } catch (const std::exception& e) {
    falha = e.what();
    NotarTentativaFalha(arquivoLog, precisava);
    return false;
  }
}

}  // namespace

void DefinirAvisoFalhaRotacao(AvisoFalhaRotacao aviso) {
  std::lock_guard lock(g_mutexAviso);
  g_aviso = std::move(aviso);
}

void DefinirParametrosLog(const ParametrosLog& p) {
  g_limiteBytes.store(p.limiteBytes, std::memory_order_relaxed);
  g_verificarACada.store(p.verificarACada, std::memory_order_relaxed);
  g_intervaloFilaMs.store(p.intervaloFila.count(), std::memory_order_relaxed);
  g_pausaRotacaoMs.store(p.pausaRotacao.count(), std::memory_order_relaxed);
  g_limiteFila.store(p.limiteFilaBytes, std::memory_order_relaxed);
  g_esperaFilaMs.store(p.esperaFilaCheia.count(), std::memory_order_relaxed);
  g_esperaTravaMs.store(p.esperaTrava.count(), std::memory_order_relaxed);
}

ParametrosLog ParametrosLogAtuais() {
  ParametrosLog p;
  p.limiteBytes = g_limiteBytes.load(std::memory_order_relaxed);
  p.verificarACada = g_verificarACada.load(std::memory_order_relaxed);
  p.intervaloFila = std::chrono::milliseconds(g_intervaloFilaMs.load(std::memory_order_relaxed));
  p.pausaRotacao = PausaRotacao();
  p.limiteFilaBytes = g_limiteFila.load(std::memory_order_relaxed);
  p.esperaFilaCheia = std::chrono::milliseconds(g_esperaFilaMs.load(std::memory_order_relaxed));
  p.esperaTrava = EsperaTrava();
  return p;
}

void DefinirUsuarioLog(std::string usuario) {
  std::lock_guard lock(g_mutexUsuario);
  g_usuarioLog = std::move(usuario);
}

void RedefinirEstadoLog() {
  EncerrarLog();
  {
    std::lock_guard lock(g_mutexRetido);
    g_logRetido.store(false);
    g_linhasRetidas.clear();
    g_bytesRetidos = 0;
    g_loggerAdiado = false;
  }
  DefinirUsuarioLog({});
  g_avisouSemLog.store(false);
  g_avisouPastaSemTrava.store(false);
  g_travaRetida.store(false);
  g_rotacaoFalhando.store(false);
  NotarRotacaoFeita();
  {
    std::lock_guard lock(g_mutexFalhaEscrita);
    g_linhasPerdidas = 0;
    g_escritaFalhando.store(false);
  }
  DefinirLogRapido(false);
  g_escritasSincronas.store(0);
  DefinirParametrosLog(kPadrao);
  DefinirAvisoFalhaRotacao({});
  DefinirEspelhoLog({});
  DefinirEspacoLivreLog({});
  g_geracaoCarimbo.fetch_add(1);
}

// ---------------------------------------------------------------------------------------------

TLoggerThread::TLoggerThread(TFastLogger* owner, std::chrono::milliseconds intervalo)
    : FOwner(owner), FIntervalo(intervalo), FThread(&TLoggerThread::Execute, this) {}

TLoggerThread::~TLoggerThread() {
  Terminate();
  WaitFor();
}

void TLoggerThread::Terminate() {
  {
    std::lock_guard lock(FMutex);
    FTerminated = true;
  }
  FSinal.notify_all();
}

void TLoggerThread::Acordar() {
  {
    std::lock_guard lock(FMutex);
    FAcordado = true;
  }
  FSinal.notify_all();
}

void TLoggerThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

// A pass every period until asked to stop. The period comes first, so a logger made over an
// existing file touches it only once the process has had time to queue something.
void TLoggerThread::Execute() {
  std::unique_lock lock(FMutex);
  for (;;) {
    FSinal.wait_for(lock, FIntervalo, [this] { return FTerminated || FAcordado; });
    if (FTerminated) break;
    FAcordado = false;
    lock.unlock();
    try {
      FOwner->ProcessarFila();
    } catch (...) {
      // The thread outlives any failure: the next pass tries again.
    }
    lock.lock();
    // A batch's worth came in during the pass: the line that crossed the mark has gone by, so
    // nobody else would wake the writer for it.
    if (FOwner->LoteCheio()) FAcordado = true;
  }
}

// ---------------------------------------------------------------------------------------------

TFastLogger::TFastLogger(const fs::path& pasta, double maxSizeMB, std::string_view nomeBase)
    : FMaxSizeMB(maxSizeMB),
      FArquivo(pasta / (std::string(nomeBase) + ".log")),
      FLimiteFila(g_limiteFila.load(std::memory_order_relaxed)),
      FLimiarLote(std::clamp<std::uint64_t>(FLimiteFila / 4, 1, kLimiarLoteMax)),
      FEsperaFila(g_esperaFilaMs.load(std::memory_order_relaxed)) {
  FLimitePendente = std::max<std::uint64_t>(static_cast<std::uint64_t>(maxSizeMB * kMiB), kMiB);
  FBlocosLivres.reserve(kBlocosRetidos);
  FActive.store(true);
  CriarPastaLog(pasta);
  CriarArquivo(FArquivo.string());
  AbrirArquivo();
  FThread = std::make_unique<TLoggerThread>(
      this, std::chrono::milliseconds(g_intervaloFilaMs.load(std::memory_order_relaxed)));
}

TFastLogger::~TFastLogger() {
  Encerrar();
  // A thread the end left in its pause still has to come back to this object's members.
  if (FThread) FThread->WaitFor();
}

TFastLogger::Bloco* TFastLogger::NovoBloco(std::size_t cabe) {
  const std::size_t dados = kBytesBloco - sizeof(Bloco);
  if (cabe <= dados) {
    std::lock_guard lock(FTravaBlocos);
    if (!FBlocosLivres.empty()) {
      Bloco* b = FBlocosLivres.back();
      FBlocosLivres.pop_back();
      b->proximo = nullptr;
      b->usado = 0;
      return b;
    }
  }
  // A line longer than a block gets one of its own, which is not kept.
  const std::size_t capacidade = std::max(cabe, dados);
  return new (::operator new(sizeof(Bloco) + capacidade)) Bloco{nullptr, 0, capacidade};
}

void TFastLogger::DevolverBlocos(Bloco* primeiro) {
  std::lock_guard lock(FTravaBlocos);
  while (primeiro) {
    Bloco* b = primeiro;
    primeiro = b->proximo;
    if (b->capacidade == kBytesBloco - sizeof(Bloco) && FBlocosLivres.size() < kBlocosRetidos) {
      FBlocosLivres.push_back(b);
    } else {
      b->~Bloco();
      ::operator delete(b);
    }
  }
}

bool TFastLogger::Log(std::string_view texto) { return Enfileirar(Agora(), texto, false); }

TFastLogger::Faixa& TFastLogger::FaixaDestaThread() {
  static std::atomic<unsigned> proxima{0};
  thread_local const unsigned faixa = proxima.fetch_add(1, std::memory_order_relaxed) % kFaixas;
  return FFaixas[faixa];
}

// A line that does not fit is let in anyway when nothing else is queued, so that one line longer
// than the whole bound still reaches the file. `antes` is what was queued before this line.
bool TFastLogger::Reservar(std::uint64_t custo, std::uint64_t& antes) {
  auto& bytes = FContadores.bytesFila;
  // Below the bound (nearly always) one atomic add decides; only near the bound is the exact check
  // needed, which an add by a producer that then gives its room back would mislead.
  antes = bytes.fetch_add(custo, std::memory_order_relaxed);
  if (antes == 0 || antes + custo <= FLimiteFila) return true;
  bytes.fetch_sub(custo, std::memory_order_relaxed);
  std::uint64_t atual = bytes.load(std::memory_order_relaxed);
  while (atual == 0 || atual + custo <= FLimiteFila) {
    if (bytes.compare_exchange_weak(atual, atual + custo, std::memory_order_relaxed)) {
      antes = atual;
      return true;
    }
  }
  return false;
}

// The caller's whole cost: one lock of its own lane and a copy of its text. Formatting, accents
// and the disk are the writer thread's. Under a flood the queue's bound holds: the caller waits a
// little for the writer, then gives its line up (counted) rather than grow the process.
bool TFastLogger::Enfileirar(Instante instante, std::string_view texto, bool removerAcentos) {
  if (!FActive.load(std::memory_order_acquire)) return false;
  const std::uint64_t custo = Ocupa(texto.size());
  std::uint64_t antes = 0;
  if (!Reservar(custo, antes)) {
    bool cabe = false;
    if (!FDescartando.load(std::memory_order_acquire)) {
      if (FThread) FThread->Acordar();
      std::unique_lock espera(FTravaVaga);
      cabe = FVaga.wait_for(espera, FEsperaFila, [&] {
        return !FActive.load(std::memory_order_acquire) || Reservar(custo, antes);
      });
      if (cabe && !FActive.load(std::memory_order_acquire)) return false;
    }
    if (!cabe) {
      FDescartando.store(true, std::memory_order_release);
      FDescartadas.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
  }
  {
    // While the writer gathers the lanes a producer stands back: one that unlocked its lane and at
    // once locked it again for its next line would keep the writer waiting as long as a flood lasts.
    while (FContadores.colhendo.load(std::memory_order_acquire)) std::this_thread::yield();
    Faixa& faixa = FaixaDestaThread();
    std::lock_guard lock(faixa.trava);
    Lote& fila = faixa.fila;
    // Closed, or no memory for a block: the caller writes the line itself.
    auto recusar = [&] {
      FContadores.bytesFila.fetch_sub(custo, std::memory_order_relaxed);
      return false;
    };
    if (!FActive.load(std::memory_order_relaxed)) return recusar();
    Bloco* bloco = fila.ultimo;
    if (!bloco || bloco->capacidade - bloco->usado < custo) {
      try {
        bloco = NovoBloco(custo);
      } catch (...) {
        return recusar();
      }
      (fila.ultimo ? fila.ultimo->proximo : fila.primeiro) = bloco;
      fila.ultimo = bloco;
    }
    // Drawn under the lane's lock, so that every number below the counter is in a lane by the time
    // the writer holds every lane: a pass's numbers are one unbroken run.
    Pedido* pedido = new (bloco->Dados() + bloco->usado)
        Pedido{FContadores.ordem.fetch_add(1, std::memory_order_relaxed), instante, texto.size(), removerAcentos};
    if (!texto.empty()) std::memcpy(reinterpret_cast<char*>(pedido + 1), texto.data(), texto.size());
    bloco->usado += custo;
    ++fila.linhas;
  }
  // The line that takes the queue past a batch's worth wakes the writer (once per batch).
  if (antes < FLimiarLote && antes + custo >= FLimiarLote && FThread) FThread->Acordar();
  return true;
}

void TFastLogger::Flush() { ProcessarFila(); }

void TFastLogger::Encerrar() {
  {
    // With every lane locked, a producer either has its line in a lane already (the last pass
    // writes it) or finds the logger closed and writes the line itself.
    FContadores.colhendo.store(true, std::memory_order_release);
    std::unique_lock<std::mutex> travas[kFaixas];
    for (std::size_t i = 0; i < kFaixas; ++i) travas[i] = std::unique_lock(FFaixas[i].trava);
    const bool encerrado = std::exchange(FEncerrado, true);
    FActive.store(false);
    FContadores.colhendo.store(false, std::memory_order_release);
    if (encerrado) return;
  }
  {
    std::lock_guard espera(FTravaVaga);
  }
  FVaga.notify_all();
  // The stopped thread's object stays: a producer that found the queue full just before the end
  // may still be waking it.
  if (FThread) FThread->Terminate();
  {
    // Taken between two of the thread's passes, or while it pauses before a rotation: the pause is
    // not waited for, the lines go into the file as it is (the rotation, not begun, is given up).
    std::lock_guard escrita(FEscrita);
    TravarPastaLog(FPastaTravada, FArquivo, LOCK_SH);
    EscreverLote();
    RelatarDescartes(true);
    FecharArquivo();
    TravarPastaLog(FPastaTravada, FArquivo, LOCK_UN);
    FFinalEscrito = true;
    // The object outlives the end (see EncerrarLog), its memory need not.
    std::lock_guard blocos(FTravaBlocos);
    for (Bloco* b : FBlocosLivres) {
      b->~Bloco();
      ::operator delete(b);
    }
    FBlocosLivres = {};
    FOrdenados = {};
    if (FPendente.empty()) FPendente = {};
  }
  // A thread in its pause ends by itself once the pause is over (it finds the end written); any
  // other is about to end and is awaited.
  if (FThread && !FPausando.load(std::memory_order_acquire)) FThread->WaitFor();
}

void TFastLogger::ProcessarFila() {
  if (!FActive.load(std::memory_order_acquire)) return;
  std::lock_guard escrita(FEscrita);
  // Ended while this waited, or another thread pauses before its rotation: the lines wait.
  if (FFinalEscrito || FPausando.load(std::memory_order_relaxed)) return;
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_SH);
  EscreverLote();
  RelatarDescartes(false);
  VerificarRotacao();
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_UN);
}

void TFastLogger::Descarregar() {
  if (!FActive.load(std::memory_order_acquire)) return;
  std::lock_guard escrita(FEscrita);
  if (FFinalEscrito || FPausando.load(std::memory_order_relaxed)) return;
  FSemRotacao = true;
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_SH);
  EscreverLote();
  RelatarDescartes(false);
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_UN);
  FSemRotacao = false;
}

// One line a minute at most (the first at once), so that a flood that keeps dropping does not
// flood the log with its own notices; the last count goes out when the writer stops.
void TFastLogger::RelatarDescartes(bool agora) {
  if (FDescartadas.load(std::memory_order_relaxed) == 0) return;
  const Instante instante = Agora();
  if (!agora && FRelatou && instante - FUltimoRelato < std::chrono::minutes(1)) return;
  const std::uint64_t n = FDescartadas.exchange(0, std::memory_order_relaxed);
  if (n == 0) return;
  FRelatou = true;
  FUltimoRelato = instante;
  AcrescentarLinha(FPendente, instante,
                   "Log - fila cheia: " + std::to_string(n) + " linhas descartadas desde o aviso anterior");
  SeguirArquivo();
  if (FWriter.Aberto() && TerminarLinha()) FPendente.erase(0, AcrescentarLinhas(FWriter.get(), FPendente, FMeioDeLinha));
}

// A write cut short whose part of a line could not be taken back out: the rest of that line, at
// the head of FPendente, goes in before anything else. False when even that fails.
bool TFastLogger::TerminarLinha() {
  if (!FMeioDeLinha) return true;
  const std::size_t resto = PrimeiraLinha(FPendente);
  const std::size_t feitos = plataforma::EscreverTudo(FWriter.get(), std::string_view(FPendente).substr(0, resto));
  FPendente.erase(0, feitos);
  if (feitos < resto) return false;
  FMeioDeLinha = false;
  return true;
}

void TFastLogger::LiberarVaga(std::uint64_t bytes) {
  if (bytes == 0) return;
  FContadores.bytesFila.fetch_sub(bytes, std::memory_order_relaxed);
  FDescartando.store(false, std::memory_order_release);
  {
    std::lock_guard espera(FTravaVaga);
  }
  FVaga.notify_all();
}

void TFastLogger::EscreverLote() {
  {
    // Every lane at once, so that the pass is one cut in time: a line that came after another
    // never goes out in an earlier pass. Producers wait only for these swaps, never for the disk.
    FContadores.colhendo.store(true, std::memory_order_release);
    std::unique_lock<std::mutex> travas[kFaixas];
    for (std::size_t i = 0; i < kFaixas; ++i) travas[i] = std::unique_lock(FFaixas[i].trava);
    for (std::size_t i = 0; i < kFaixas; ++i) FTomadas[i] = std::exchange(FFaixas[i].fila, Lote{});
  }
  FContadores.colhendo.store(false, std::memory_order_release);

  auto cadaPedido = [this](auto&& fazer) {
    for (const Lote& tomada : FTomadas)
      for (Bloco* b = tomada.primeiro; b; b = b->proximo)
        for (std::size_t pos = 0; pos < b->usado;) {
          const auto* p = reinterpret_cast<const Pedido*>(b->Dados() + pos);
          fazer(p);
          pos += Ocupa(p->tamanho);
        }
  };
  // The pass's numbers run unbroken from the smallest, so each line's number is its place.
  std::size_t quantos = 0;
  std::uint64_t base = UINT64_MAX;
  for (const Lote& tomada : FTomadas) {
    quantos += tomada.linhas;
    if (tomada.primeiro)
      base = std::min(base, reinterpret_cast<const Pedido*>(tomada.primeiro->Dados())->ordem);
  }
  FOrdenados.assign(quantos, nullptr);
  bool emOrdem = true;
  cadaPedido([&](const Pedido* p) {
    const std::uint64_t lugar = p->ordem - base;
    if (lugar < quantos && !FOrdenados[lugar])
      FOrdenados[lugar] = p;
    else
      emOrdem = false;
  });
  if (!emOrdem) {
    // Not expected; sorting gives the arrival order all the same.
    FOrdenados.clear();
    cadaPedido([&](const Pedido* p) { FOrdenados.push_back(p); });
    std::sort(FOrdenados.begin(), FOrdenados.end(),
              [](const Pedido* a, const Pedido* b) { return a->ordem < b->ordem; });
  }

  // Formatted and written a slice at a time; each slice's room goes back to producers as soon as
  // it is formatted (the formatted copy is the pass's own, one pass at a time).
  bool gravando = true;
  std::uint64_t formatados = 0;
  for (const Pedido* p : FOrdenados) {
    const std::string_view texto(reinterpret_cast<const char*>(p + 1), p->tamanho);
    // Most lines carry no accented letter: those go in without a copy.
    if (p->removerAcentos && std::memchr(texto.data(), '\xC3', texto.size()))
      AcrescentarLinha(FPendente, p->instante, RemoverAcentos(texto));
    else
      AcrescentarLinha(FPendente, p->instante, texto);
    formatados += Ocupa(p->tamanho);
    if (gravando && FPendente.size() >= kFatia) {
      LiberarVaga(std::exchange(formatados, 0));
      gravando = GravarPendente();
    }
  }
  LiberarVaga(formatados);
  FOrdenados.clear();
  for (Lote& tomada : FTomadas) DevolverBlocos(std::exchange(tomada, Lote{}).primeiro);
  if (gravando) {
    GravarPendente();
  } else if (FPendente.size() > FLimitePendente) {
    // Disk full, file gone, ...: what did not reach the file waits for the next pass, up to about a
    // log file's worth; beyond that the log is broken anyway and the backlog is dropped.
    DescartarPendente();
  }
}

void TFastLogger::DescartarPendente() {
  // The rest of a line begun in the file stays: the next line must not be glued to its first part.
  const std::size_t fica = FMeioDeLinha ? PrimeiraLinha(FPendente) : 0;
  NotarFalhaEscrita(FArquivo, errno,
                    static_cast<std::uint64_t>(std::count(FPendente.begin() + static_cast<std::ptrdiff_t>(fica),
                                                          FPendente.end(), '\n')));
  FPendente.resize(fica);
  FPendente.shrink_to_fit();
}

bool TFastLogger::GravarPendente() {
  if (FPendente.empty()) return true;
  SeguirArquivo();
  if (FWriter.Aberto() && (!TerminarLinha() || !RetomarEscrita(FWriter.get(), FArquivo))) {
    NotarFalhaEscrita(FArquivo, errno, 0);
    FecharArquivo();
    if (FPendente.size() > FLimitePendente) DescartarPendente();
    return false;
  }
  // The limit holds for the file as written: whole lines go in while they fit, the rest opens the
  // next file (a line longer than the whole limit goes alone into a file of its own).
  const auto limite = static_cast<std::uint64_t>(FMaxSizeMB * static_cast<double>(kMiB));
  while (FWriter.Aberto() && limite > 0) {
    struct stat aberto {};
    if (::fstat(FWriter.get(), &aberto) != 0) break;
    const auto tamanho = static_cast<std::uint64_t>(aberto.st_size);
    if (tamanho + FPendente.size() <= limite) break;
    std::size_t cabe = 0;
    if (tamanho < limite) {
      const std::size_t espaco = static_cast<std::size_t>(limite - tamanho);
      const std::size_t fim = espaco >= 2 ? FPendente.rfind("\r\n", espaco - 2) : std::string::npos;
      if (fim != std::string::npos) cabe = fim + 2;
    }
    if (cabe == 0 && tamanho == 0) cabe = PrimeiraLinha(FPendente);
    if (cabe > 0) {
      const std::size_t feitos = AcrescentarLinhas(FWriter.get(), std::string_view(FPendente).substr(0, cabe), FMeioDeLinha);
      FPendente.erase(0, feitos);
      if (feitos < cabe) break;
      if (FPendente.empty()) break;
    }
    // The file filled within this pass: no pause, the lines are already here.
    if (FSemRotacao || !Rotacionar(false)) break;
  }
  const std::size_t escritos = FWriter.Aberto() ? AcrescentarLinhas(FWriter.get(), FPendente, FMeioDeLinha) : 0;
  if (escritos == FPendente.size()) {
    EscritaVoltou();
    FPendente.clear();
    // One very long line does not leave its room behind for good.
    if (FPendente.capacity() > 4 * kFatia) FPendente.shrink_to_fit();
    return true;
  }
  const int erro = errno;
  FPendente.erase(0, escritos);
  FecharArquivo();
  // Kept for the next pass: not lost yet.
  NotarFalhaEscrita(FArquivo, erro, 0);
  if (FPendente.size() > FLimitePendente) DescartarPendente();
  return false;
}

// Another process (the synchronous writer of the configurator) may have rotated the file: the
// descriptor would then feed a renamed or deleted file, so the name is followed before each write
// and after each pass. Runs with FEscrita held.
void TFastLogger::SeguirArquivo() {
  if (FWriter.Aberto()) {
    struct stat porCaminho {}, aberto {};
    if (::lstat(FArquivo.c_str(), &porCaminho) == 0 && ::fstat(FWriter.get(), &aberto) == 0 &&
        aberto.st_dev == porCaminho.st_dev && aberto.st_ino == porCaminho.st_ino)
      return;
    FecharArquivo();
  }
  CriarArquivo(FArquivo.string());
  AbrirArquivo();
}

// Runs with FEscrita held, after a pass.
void TFastLogger::VerificarRotacao() {
  if (FWriter.Aberto()) SeguirArquivo();
  struct stat porCaminho {};
  const bool existe = ::lstat(FArquivo.c_str(), &porCaminho) == 0;
  if (!existe) return;
  const double tamanhoMB = static_cast<double>(porCaminho.st_size) / 1024.0 / 1024.0;
  if (tamanhoMB < FMaxSizeMB || FSemRotacao) return;

  Rotacionar(true);
}

// Runs with FEscrita and the folder's shared lock held; gives both up through the pause (other
// processes go on writing, the end and DescarregarLog do not wait) and holds the folder's lock
// exclusively from the copy to the truncation.
bool TFastLogger::Rotacionar(bool pausar) {
  if (RotacaoAdiada(FArquivo)) return false;
  const Instante inicio = Agora();
  struct stat visto {};
  const bool viu = FWriter.Aberto() ? ::fstat(FWriter.get(), &visto) == 0 : ::lstat(FArquivo.c_str(), &visto) == 0;
  FecharArquivo();
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_UN);
  if (pausar) {
    FPausando.store(true, std::memory_order_release);
    FEscrita.unlock();
    try {
      Esperar(PausaRotacao());
    } catch (...) {
    }
    FEscrita.lock();
    FPausando.store(false, std::memory_order_release);
    // The end came meanwhile and wrote the last lines into the file as it was.
    if (FFinalEscrito) return false;
  }
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_EX);
  std::string falha, nota;
  bool arquivado = true;
  // Another process may have rotated it while this one waited: its lines are in the new file.
  // The rotation empties the file only once its content is safe in the archive; otherwise it keeps
  // growing until a later rotation succeeds.
  if (!viu || MesmoArquivoLog(FArquivo, visto))
    arquivado = TentarRotacionar(FArquivo, true, static_cast<std::uint64_t>(FMaxSizeMB * static_cast<double>(kMiB)),
                                 falha, nota);
  CriarArquivo(FArquivo.string());
  AbrirArquivo();
  // The hook runs without the lock: it may log, and a synchronous line of this thread may rotate.
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_UN);
  if (!falha.empty()) NotarFalhaRotacao(FArquivo, falha, FPendente, inicio);
  if (!nota.empty()) {
    DizerNota(nota);
    AcrescentarLinha(FPendente, inicio, nota);
  }
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_SH);
  // Another process may have had its turn in between.
  SeguirArquivo();
  return arquivado;
}

void TFastLogger::CriarArquivo(std::string_view texto) {
  // Appending even to the file it has just made: another process's writer may find the new file
  // and append its line before this header goes in, and the header must not overwrite it.
  const plataforma::Descritor fd(::open(FArquivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.Aberto()) return;
  EntregarAoUsuario(fd.get(), FArquivo);
  std::string linha;
  AcrescentarEscapado(linha, texto);
  linha.append("\r\n");
  plataforma::EscreverTudo(fd.get(), linha);
}

void TFastLogger::AbrirArquivo() { FWriter = AbrirParaAcrescentar(FArquivo); }

void TFastLogger::FecharArquivo() { FWriter.Fechar(); }

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Fundacao, [] { RedefinirEstadoLog(); });
}  // namespace

}  // namespace vorzo
