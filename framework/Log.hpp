#pragma once
// The application log: one text file per executable, written by every part of the program through
// GravarLog. Until the queued writer is switched on every line is written synchronously (open,
// append, close); once on, callers only enqueue and one background thread appends the lines.
//
// GravarLog may be called from any thread: a synchronous line is one append to the file, and the
// queue takes every producer. The log's settings (DefinirLogRapido, DefinirParametrosLog,
// DefinirAvisoFalhaRotacao) are process-wide, each set atomically or under a lock of its own.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/Relogio.hpp"
#include "platform/Descritor.hpp"

namespace vorzo {

// Writes one line. Blank texts are skipped; with mode "N" the line goes synchronously even while
// the queued writer is on.
void GravarLog(std::string_view texto, bool removerAcentos = true, std::string_view modo = "");
void GravarLogErro(std::string_view texto);
// A warning: the line as GravarLog writes it, also told to the mirror below.
void GravarLogAviso(std::string_view texto);
void LogConexaoWeb(std::string_view texto);
// A program's output as log lines: one line per non-empty line of `texto` (its "\r\n" or "\n"
// ends dropped), each after `prefixo`.
void GravarLogLinhas(std::string_view prefixo, std::string_view texto);

// <C:\Mirtelo\LOG\>/<base>/<base>.log, base being the executable's name up to its first dot.
std::filesystem::path CaminhoArquivoLog();

// Whether `fd`, opened by name in the log's folder (O_NOFOLLOW | O_NONBLOCK), is the log itself: a
// regular file with no other name. The folder may be the service user's while root opens what lies
// in it. False, with the reason, when it is not; `st` gets what fstat says of it.
bool ArquivoDoLog(int fd, struct stat& st, std::string& motivo);

// The service's user (USUARIO of section SERVICO): the log's folder and files that this process
// creates while it runs as root (the configurator, /INSTALL) are given to that user, so that the
// service, running as it, can go on writing and rotating them. Empty: none (they stay the
// creator's). A process that cannot open its log says so once on its standard error.
void DefinirUsuarioLog(std::string usuario);

// A run that may refuse before it may write anything (/INSTALL, /UNINSTALL) holds its log: until
// LiberarLog no line reaches the file and nothing of the log is made (folder, file, the queued
// writer IniciarLogger asks for); the lines wait in memory, stamped, and LiberarLog writes them
// in their order. A run that ends held has written nothing of its log: what it had to say went to
// its standard error.
void ReterLog();
void LiberarLog();

// The queued writer: DefinirLogRapido(true) routes lines to it once IniciarLogger has created it.
void DefinirLogRapido(bool ligado);
bool LogRapido();
// Creates the process's queued writer; later calls do nothing until EncerrarLog.
void IniciarLogger();
// Stops the queued writer after writing every line still queued. Runs at normal exit on its own;
// whoever ends the process any other way (the restart routine) calls it first. Lines logged
// afterwards go to the file synchronously. A stop never waits for a rotation's pause: a rotation
// that has not begun is given up (the next run's writer does it).
void EncerrarLog();
// Writes every line queued so far to the file and returns; nothing to do while the queued writer
// is off. Whoever reads the log file while the writer may be on (tests) calls it first. It never
// rotates the file and never waits for a rotation's pause: while the writer pauses before a
// rotation it returns at once, and the lines go into the new file.
void DescarregarLog();

// F.log -> F.0.log.zip, older archives shifted up to F.999.log.zip once the new one is whole. A
// file of more than four times the limit (and of more than 16 MiB) goes in from its last part only,
// that much, from its first whole line, and the log says how much of its beginning was left out.
// `copiar` leaves F.log in place, emptied (the queued writer goes on appending to it); otherwise it
// goes. Returns true when the new archive was written; on failure the log and the archives stay as
// they were, and the first failure of a spell is said (standard error, the notice hook).
bool RotacionarLog(const std::filesystem::path& arquivoLog, bool copiar);

// Who hears " Erro: <message>" when a rotation fails (the first failure of a spell: the next
// rotation that goes through ends it). The service leaves it empty (a service thread never waits
// on a dialog); the configurator sets it. It may be called on the writer thread.
using AvisoFalhaRotacao = std::function<void(const std::string& mensagem)>;
void DefinirAvisoFalhaRotacao(AvisoFalhaRotacao aviso);

// Who else hears the error lines (GravarLogErro, with their "ERRO->") and the warnings
// (GravarLogAviso), the same text the file gets (which holds no secret: packages and SQL are
// masked before they are logged): a service that fails to start tells its output, where the
// system journal keeps it, and not only its own file. Empty: nobody.
using EspelhoLog = std::function<void(const std::string& linha)>;
void DefinirEspelhoLog(EspelhoLog espelho);

// How much room the log's file system has, for the failed rotation's retry rule: the bytes an
// unprivileged writer may still use there, or nullopt when it cannot be known. Empty: statvfs of
// the folder. Tests set their own, since the room of a shared disk moves with whatever else runs.
using EspacoLivreLog = std::function<std::optional<std::uint64_t>(const std::filesystem::path& pasta)>;
void DefinirEspacoLivreLog(EspacoLivreLog espaco);

// Thresholds and waits; tests lower them.
struct ParametrosLog {
  std::uint64_t limiteBytes = 10485760;           // rotation size of both writers
  unsigned verificarACada = 101;                  // synchronous writes between size checks
  std::chrono::milliseconds intervaloFila{50};    // queued writer's drain period
  std::chrono::milliseconds pausaRotacao{3000};   // pause before the queued writer rotates
  // The queued writer holds at most this much of lines not yet written (texts and their
  // bookkeeping); a producer that finds it full waits up to `esperaFilaCheia` for room, and past
  // that its line is dropped and counted.
  std::uint64_t limiteFilaBytes = 64 * 1024 * 1024;
  std::chrono::milliseconds esperaFilaCheia{50};
  // The longest wait for the folder's lock, which any account that can open the folder can hold:
  // past it a writer goes on without the lock (and says so once, on its standard error).
  std::chrono::milliseconds esperaTrava{5000};
};
void DefinirParametrosLog(const ParametrosLog& parametros);
ParametrosLog ParametrosLogAtuais();

// Tests: stops the queued writer and puts every process-wide setting back to its start value
// (and forgets the cached local-time rendering, for tests that change TZ).
void RedefinirEstadoLog();

class TFastLogger;

class TLoggerThread {
 public:
  // Starts the thread at once.
  TLoggerThread(TFastLogger* owner, std::chrono::milliseconds intervalo);
  ~TLoggerThread();
  TLoggerThread(const TLoggerThread&) = delete;
  TLoggerThread& operator=(const TLoggerThread&) = delete;
  void Terminate();
  void WaitFor();
  // An early pass (the queue is full).
  void Acordar();

 private:
  void Execute();

  TFastLogger* FOwner;
  std::chrono::milliseconds FIntervalo;
  std::mutex FMutex;
  std::condition_variable FSinal;
  bool FTerminated = false;
  bool FAcordado = false;
  std::thread FThread;
};

class TFastLogger {
 public:
  // Create: the file is <pasta>/<nomeBase>.log; a new file starts with its own path as first line.
  TFastLogger(const std::filesystem::path& pasta, double maxSizeMB, std::string_view nomeBase);
  // Destroy: stops accepting lines and writes everything still queued.
  ~TFastLogger();
  TFastLogger(const TFastLogger&) = delete;
  TFastLogger& operator=(const TFastLogger&) = delete;

  // Queues one line stamped now. False when the logger no longer accepts lines.
  bool Log(std::string_view texto);
  // The same with the caller's stamp; the text is copied, the accents go on the writer thread.
  bool Enfileirar(Instante instante, std::string_view texto, bool removerAcentos);
  void Flush();
  // Writes the lines queued so far without rotating the file, and at once when the writer is in
  // the pause before a rotation (the lines then wait for the new file).
  void Descarregar();
  // Lines dropped because the queue stayed full, not yet reported in the log.
  std::uint64_t Descartadas() const { return FDescartadas.load(std::memory_order_relaxed); }
  // The Destroy steps without freeing the object (so a caller still holding it stays safe).
  void Encerrar();
  const std::filesystem::path& Arquivo() const { return FArquivo; }

 private:
  friend class TLoggerThread;
  void ProcessarFila();
  bool LoteCheio() const { return FContadores.bytesFila.load(std::memory_order_relaxed) >= FLimiarLote; }
  void VerificarRotacao();
  // Closes the file, archives it and opens it again emptied; false when the archive failed or was
  // not tried (the file then keeps its content and is opened as it is). With `pausar` the rotation
  // pauses first, without FEscrita (the end and DescarregarLog do not wait on it).
  bool Rotacionar(bool pausar);
  void CriarArquivo(std::string_view texto);
  void EscreverLote();   // one pass: queue -> file (caller holds FEscrita)
  // Writes FPendente out (rotating before the file would pass its limit); false when some of it
  // stays for a later pass.
  bool GravarPendente();
  bool TerminarLinha();
  // Drops the backlog that a failing file system left, counting its lines as lost.
  void DescartarPendente();
  void SeguirArquivo();  // reopens when the path no longer names the open file
  void AbrirArquivo();
  void FecharArquivo();
  bool Reservar(std::uint64_t custo, std::uint64_t& antes);
  void RelatarDescartes(bool agora);

  // A line as its caller handed it in: stamped, not yet formatted; its text follows it in its
  // lane's block.
  struct Pedido {
    std::uint64_t ordem;  // order of arrival over every lane
    Instante instante;
    std::size_t tamanho;
    bool removerAcentos;
  };
  // A line's room in its lane's block: its header and its text, up to the next header's place.
  static constexpr std::size_t Ocupa(std::size_t tamanho) {
    return sizeof(Pedido) + (tamanho + alignof(Pedido) - 1) / alignof(Pedido) * alignof(Pedido);
  }
  // A lane's lines lie back to back in blocks of one size, which go back to a pool once written:
  // queuing a line copies its text and allocates nothing, and the memory a flood goes through is
  // the same few blocks over and over, not fresh pages to fault in and give back.
  struct Bloco {
    Bloco* proximo = nullptr;
    std::size_t usado = 0;
    std::size_t capacidade = 0;
    char* Dados() { return reinterpret_cast<char*>(this + 1); }
  };
  static constexpr std::size_t kBytesBloco = 32 * 1024;
  struct Lote {
    Bloco* primeiro = nullptr;
    Bloco* ultimo = nullptr;
    std::size_t linhas = 0;
  };
  // Producers spread over lanes so that they seldom wait for one another; each holds its lane's
  // lock only to append a line (or the writer, to take the lane's lines away).
  struct alignas(64) Faixa {
    std::mutex trava;
    Lote fila;
  };
  static constexpr std::size_t kFaixas = 16;
  Faixa& FaixaDestaThread();
  Bloco* NovoBloco(std::size_t cabe);
  void DevolverBlocos(Bloco* primeiro);
  void LiberarVaga(std::uint64_t bytes);

  plataforma::Descritor FWriter;      // the log file, opened for appending
  // The log's folder, locked shared through each pass, exclusive through a rotation (with FEscrita
  // held), so that the other processes writing the log take turns with this one; each wait for it
  // has a bound (ParametrosLog::esperaTrava).
  plataforma::Descritor FPastaTravada;
  Faixa FFaixas[kFaixas];
  Lote FTomadas[kFaixas];             // the writer's side of each lane
  std::vector<const Pedido*> FOrdenados;  // one pass's lines in arrival order
  std::mutex FTravaBlocos;
  std::vector<Bloco*> FBlocosLivres;
  // The counters every line moves, on a cache line of their own: one line goes from producer to
  // producer, not two, and the fields the producers only read stay shared in their caches.
  struct alignas(64) Contadores {
    std::atomic<std::uint64_t> ordem{0};
    // The bound: bytes queued or taken by a pass and not yet formatted.
    std::atomic<std::uint64_t> bytesFila{0};
    std::atomic<bool> colhendo{false};  // the writer is taking the lanes
  };
  Contadores FContadores;
  std::mutex FEscrita;                // one pass (or rotation) at a time over FWriter
  // The writer is in the pause before a rotation, FEscrita given up (set and read under FEscrita,
  // read without it by the end).
  std::atomic<bool> FPausando{false};
  bool FSemRotacao = false;           // the pass under way must not rotate (under FEscrita)
  bool FFinalEscrito = false;         // the end wrote the last lines (under FEscrita)
  std::unique_ptr<TLoggerThread> FThread;
  double FMaxSizeMB;
  std::filesystem::path FArquivo;
  std::atomic<bool> FActive{false};   // changed only with every lane locked
  std::string FPendente;              // formatted, not yet written (a failed write's bytes first)
  bool FMeioDeLinha = false;          // the file ends in a line whose rest heads FPendente
  std::uint64_t FLimitePendente;
  bool FEncerrado = false;
  // Producers waiting for room sleep on FVaga; once one has waited in vain, the others drop at
  // once until the next pass.
  std::uint64_t FLimiteFila;
  // Queued bytes that wake the writer before its period is up: a flood is written in batches while
  // it comes in, instead of all at once after it.
  std::uint64_t FLimiarLote;
  std::chrono::milliseconds FEsperaFila;
  std::atomic<bool> FDescartando{false};
  std::atomic<std::uint64_t> FDescartadas{0};
  std::mutex FTravaVaga;
  std::condition_variable FVaga;
  Instante FUltimoRelato{};
  bool FRelatou = false;
};

}  // namespace vorzo
