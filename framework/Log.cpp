#include "framework/Log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

void AvisarSemLog(const fs::path& arquivo, int erro) {
  if (g_avisouSemLog.exchange(true)) return;
  std::cerr << plataforma::NomeBaseExecutavel() << " - não foi possível abrir o log " << arquivo.string() << ": "
            << std::strerror(erro) << " (uid " << ::geteuid()
            << "); as linhas do log se perdem até que ele possa ser aberto." << std::endl;
}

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
  // Straight to the descriptor: a standard error kept in a file on the same full file system
  // leaves a stream failed for good after one refused write, and the next spell would pass unsaid.
  plataforma::EscreverTudo(STDERR_FILENO, plataforma::NomeBaseExecutavel() + " - não foi possível gravar no log " +
                                              arquivo.string() + ": " + std::strerror(erro) +
                                              "; as linhas do log se perdem até que a gravação volte.\n");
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
  if (plataforma::EscreverTudo(fd, linha) < linha.size()) {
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

plataforma::Descritor AbrirParaAcrescentar(const fs::path& arquivo, bool truncar) {
  // Not through a link: the folder may be the service user's while root writes into it.
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  if (truncar) flags |= O_TRUNC;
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
  if (!fd.Aberto()) AvisarSemLog(arquivo, errno);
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

std::string MensagemZip(zip_t* arquivo) {
  const char* m = zip_strerror(arquivo);
  return m ? m : "";
}

// One deflate entry `nomeEntrada` holding `origem`.
void Compactar(const fs::path& origem, const fs::path& destino, const std::string& nomeEntrada) {
  int codigo = 0;
  zip_t* zip = zip_open(destino.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &codigo);
  if (!zip) {
    zip_error_t erro;
    zip_error_init_with_code(&erro, codigo);
    std::string m = zip_error_strerror(&erro);
    zip_error_fini(&erro);
    throw Erro("Não foi possível criar " + destino.string() + ": " + m);
  }
  auto falhar = [&](const std::string& etapa) {
    std::string m = etapa + destino.string() + ": " + MensagemZip(zip);
    zip_discard(zip);
    throw Erro(m);
  };
  zip_source_t* fonte = zip_source_file(zip, origem.c_str(), 0, 0);
  if (!fonte) falhar("Não foi possível ler " + origem.string() + " para ");
  zip_int64_t indice = zip_file_add(zip, nomeEntrada.c_str(), fonte, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (indice < 0) {
    zip_source_free(fonte);
    falhar("Não foi possível incluir " + nomeEntrada + " em ");
  }
  if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(indice), ZIP_CM_DEFLATE, 0) < 0)
    falhar("Não foi possível compactar ");
  if (zip_close(zip) < 0) falhar("Não foi possível gravar ");
  // An archive is as private as the live file it came from.
  std::error_code ec;
  fs::permissions(destino, fs::perms::owner_read | fs::perms::owner_write, ec);
}

// Every process that writes the log (the service, the configurator, a LOGANTIGO run) takes turns
// on a lock of its folder: shared while it appends, exclusive while it archives the file and
// empties it. Without it a line another process appends between the copy and the truncation is
// lost, and two rotations at once shift the archives over each other. The folder and not a file
// beside the log: root (the configurator) would have to create that file in a folder of the
// service's user, and every listing of the folder would show it. A folder that cannot be opened
// leaves the writer alone, as it was before anyone shared the log.
// `modo` is LOCK_SH, LOCK_EX or LOCK_UN; the descriptor is opened at the first lock and kept.
void TravarPastaLog(plataforma::Descritor& pasta, const fs::path& arquivoLog, int modo) {
  if (!pasta.Aberto()) {
    if (modo == LOCK_UN) return;
    pasta = plataforma::Descritor(::open(arquivoLog.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!pasta.Aberto()) return;
  }
  while (::flock(pasta.get(), modo) != 0 && errno == EINTR) {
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
  return ::stat(arquivoLog.c_str(), &agora) == 0 && agora.st_dev == visto.st_dev && agora.st_ino == visto.st_ino &&
         agora.st_size >= visto.st_size;
}

bool TentarRotacionar(const fs::path& arquivoLog, bool copiar, std::string& falha);

void EscreverSincrono(std::string_view texto, bool removerAcentos) {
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
    if (examinar) {
      const std::uint64_t limite = g_limiteBytes.load(std::memory_order_relaxed);
      struct stat st {};
      if (::stat(arquivo.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= limite) {
        std::string falha;
        {
          const VezNoLog vez(arquivo, LOCK_EX);
          // Looked at again under the lock: another process may have rotated it while this one
          // waited, and the file is then a new one.
          if (::stat(arquivo.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= limite)
            TentarRotacionar(arquivo, false, falha);
        }
        if (!falha.empty()) Avisar(" Erro: " + falha);
      }
    }

    std::string linha;
    AcrescentarLinha(linha, Agora(), removerAcentos ? RemoverAcentos(texto) : texto);
    const VezNoLog vez(arquivo, LOCK_SH);
    const plataforma::Descritor fd = AbrirParaAcrescentar(arquivo, false);
    if (!fd.Aberto()) {
      // Said by the open itself; the line is one of those lost.
      std::lock_guard lock(g_mutexFalhaEscrita);
      ++g_linhasPerdidas;
      g_escritaFalhando.store(true, std::memory_order_release);
    } else if (!RetomarEscrita(fd.get(), arquivo)) {
      NotarFalhaEscrita(arquivo, errno, 1);
    } else if (plataforma::EscreverTudo(fd.get(), linha) < linha.size()) {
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

void GravarLog(std::string_view texto, bool removerAcentos, std::string_view modo) {
  try {
    if (SoBrancos(texto)) return;
    if (g_logRapido.load(std::memory_order_acquire) && modo != "N") {
      TFastLogger* logger = g_logger.load(std::memory_order_acquire);
      // Stamped before anything else: the stamp is when the caller logged.
      if (logger && logger->Enfileirar(Agora(), texto, removerAcentos)) return;
    }
    EscreverSincrono(texto, removerAcentos);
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
  if (TFastLogger* logger = g_logger.load(std::memory_order_acquire)) logger->Flush();
}

bool RotacionarLog(const fs::path& arquivoLog, bool copiar) {
  std::string falha;
  {
    const VezNoLog vez(arquivoLog, LOCK_EX);
    if (TentarRotacionar(arquivoLog, copiar, falha)) return true;
  }
  // Outside the rotation locks: the hook may well log the message itself.
  Avisar(" Erro: " + falha);
  return false;
}

namespace {

bool TentarRotacionar(const fs::path& arquivoLog, bool copiar, std::string& falha) {
  std::lock_guard lock(g_mutexRotacao);
  const fs::path pasta = arquivoLog.parent_path();
  const std::string base = arquivoLog.stem().string();
  auto arquivoZip = [&](int n) { return pasta / (base + "." + std::to_string(n) + ".log.zip"); };
  const std::string nomeAntigo = base + ".0.log";
  const fs::path antigo = pasta / nomeAntigo;

  bool antigoNosso = false;  // F.0.log is the copy or the moved file of this rotation
  bool movido = false;
  try {
    // A link in its place would have root (the configurator) archive a file it points to.
    if (fs::is_symlink(arquivoLog)) throw Erro(arquivoLog.string() + " é um link, não o log");
    if (fs::exists(arquivoZip(999))) fs::remove(arquivoZip(999));
    for (int n = 998; n >= 0; --n)
      if (fs::exists(arquivoZip(n))) fs::rename(arquivoZip(n), arquivoZip(n + 1));
    if (fs::exists(antigo)) fs::remove(antigo);
    antigoNosso = true;
    if (copiar) {
      fs::copy_file(arquivoLog, antigo);
    } else {
      fs::rename(arquivoLog, antigo);
      movido = true;
    }
    if (fs::exists(arquivoZip(0))) fs::remove(arquivoZip(0));
    Compactar(antigo, arquivoZip(0), nomeAntigo);
    fs::remove(antigo);
    return true;
  } catch (const std::exception& e) {
    // The log content must survive: a moved file goes back under its name, a half copy goes away.
    std::error_code ec;
    if (movido) {
      if (!fs::exists(arquivoLog, ec)) fs::rename(antigo, arquivoLog, ec);
    } else if (antigoNosso && copiar) {
      fs::remove(antigo, ec);
    }
    falha = e.what();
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
}

ParametrosLog ParametrosLogAtuais() {
  ParametrosLog p;
  p.limiteBytes = g_limiteBytes.load(std::memory_order_relaxed);
  p.verificarACada = g_verificarACada.load(std::memory_order_relaxed);
  p.intervaloFila = std::chrono::milliseconds(g_intervaloFilaMs.load(std::memory_order_relaxed));
  p.pausaRotacao = PausaRotacao();
  p.limiteFilaBytes = g_limiteFila.load(std::memory_order_relaxed);
  p.esperaFilaCheia = std::chrono::milliseconds(g_esperaFilaMs.load(std::memory_order_relaxed));
  return p;
}

void DefinirUsuarioLog(std::string usuario) {
  std::lock_guard lock(g_mutexUsuario);
  g_usuarioLog = std::move(usuario);
}

void RedefinirEstadoLog() {
  EncerrarLog();
  DefinirUsuarioLog({});
  g_avisouSemLog.store(false);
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
  AbrirArquivo(false);
  FThread = std::make_unique<TLoggerThread>(
      this, std::chrono::milliseconds(g_intervaloFilaMs.load(std::memory_order_relaxed)));
}

TFastLogger::~TFastLogger() { Encerrar(); }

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
  if (FThread) {
    FThread->Terminate();
    FThread->WaitFor();
  }
  std::lock_guard escrita(FEscrita);
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_SH);
  EscreverLote();
  RelatarDescartes(true);
  FecharArquivo();
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_UN);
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

void TFastLogger::ProcessarFila() {
  if (!FActive.load(std::memory_order_acquire)) return;
  std::lock_guard escrita(FEscrita);
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_SH);
  EscreverLote();
  RelatarDescartes(false);
  VerificarRotacao();
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_UN);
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
  if (FWriter.Aberto()) {
    const std::size_t escritos = plataforma::EscreverTudo(FWriter.get(), FPendente);
    FPendente.erase(0, escritos);
  }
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
  NotarFalhaEscrita(FArquivo, errno, static_cast<std::uint64_t>(std::count(FPendente.begin(), FPendente.end(), '\n')));
  FPendente.clear();
  FPendente.shrink_to_fit();
}

bool TFastLogger::GravarPendente() {
  if (FPendente.empty()) return true;
  SeguirArquivo();
  if (FWriter.Aberto() && !RetomarEscrita(FWriter.get(), FArquivo)) {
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
    if (cabe == 0 && tamanho == 0) {
      const std::size_t fim = FPendente.find("\r\n");
      cabe = fim == std::string::npos ? FPendente.size() : fim + 2;
    }
    if (cabe > 0) {
      const std::size_t feitos = plataforma::EscreverTudo(FWriter.get(), std::string_view(FPendente).substr(0, cabe));
      FPendente.erase(0, feitos);
      if (feitos < cabe) break;
      if (FPendente.empty()) break;
    }
    if (!Rotacionar()) break;
  }
  const std::size_t escritos = FWriter.Aberto() ? plataforma::EscreverTudo(FWriter.get(), FPendente) : 0;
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
    if (::stat(FArquivo.c_str(), &porCaminho) == 0 && ::fstat(FWriter.get(), &aberto) == 0 &&
        aberto.st_dev == porCaminho.st_dev && aberto.st_ino == porCaminho.st_ino)
      return;
    FecharArquivo();
  }
  CriarArquivo(FArquivo.string());
  AbrirArquivo(false);
}

// Runs with FEscrita held, after a pass.
void TFastLogger::VerificarRotacao() {
  if (FWriter.Aberto()) SeguirArquivo();
  struct stat porCaminho {};
  const bool existe = ::stat(FArquivo.c_str(), &porCaminho) == 0;
  if (!existe) return;
  const double tamanhoMB = static_cast<double>(porCaminho.st_size) / 1024.0 / 1024.0;
  if (tamanhoMB < FMaxSizeMB) return;

  Rotacionar();
}

// Runs with FEscrita and the folder's shared lock held; gives the lock up through the pause (other
// processes go on writing) and holds it exclusively from the copy to the truncation.
bool TFastLogger::Rotacionar() {
  struct stat visto {};
  const bool viu = FWriter.Aberto() ? ::fstat(FWriter.get(), &visto) == 0 : ::stat(FArquivo.c_str(), &visto) == 0;
  FecharArquivo();
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_UN);
  Esperar(PausaRotacao());
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_EX);
  std::string falha;
  bool arquivado = true, esvaziar = false;
  // Another process may have rotated it while this one waited: its lines are in the new file.
  if (!viu || MesmoArquivoLog(FArquivo, visto)) {
    arquivado = TentarRotacionar(FArquivo, true, falha);
    // Emptied only when its content is safe in the archive; otherwise it keeps growing until a
    // later rotation succeeds.
    esvaziar = arquivado;
  }
  CriarArquivo(FArquivo.string());
  AbrirArquivo(esvaziar);
  // The hook runs without the lock: it may log, and a synchronous line of this thread may rotate.
  TravarPastaLog(FPastaTravada, FArquivo, LOCK_UN);
  if (!falha.empty()) Avisar(" Erro: " + falha);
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

void TFastLogger::AbrirArquivo(bool truncar) { FWriter = AbrirParaAcrescentar(FArquivo, truncar); }

void TFastLogger::FecharArquivo() { FWriter.Fechar(); }

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Fundacao, [] { RedefinirEstadoLog(); });
}  // namespace

}  // namespace vorzo
