/*
 * Helpers for the tests: throwaway folders and station roots, writing files and reading files or
 * the log as text or lines, a fixed clock and a temporary time zone, gzip compression, and forked
 * child processes. ProcessoComo runs a body in a child, optionally as another user, and talks to
 * it over three pipes: the child signals readiness on one, polls another whose closing by the
 * parent tells it to stop, and writes its stderr to the third. Encerrar gathers that stderr and
 * the exit code, killing the child if it outlives its limit.
 */
#include "support/Suporte.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "platform/Caminhos.hpp"

namespace vorzo::teste {
namespace fs = std::filesystem;

std::filesystem::path PacotesEsquemasFonte() { return VORZO_PACOTES_ESQUEMAS; }

void GravarPacotesNaEstacao(const std::filesystem::path& estacao, const std::vector<PacoteNaEstacao>& pacotes) {
  // The station folder is emptied first, so nothing from an earlier run survives, then each
  // package's source tree is copied into its own subfolder.
  fs::remove_all(estacao);
  fs::create_directories(estacao);
  for (const PacoteNaEstacao& p : pacotes) {
    fs::create_directories(estacao / p.pasta);
    fs::copy(PacotesEsquemasFonte() / p.fonte, estacao / p.pasta,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
}

PastaTemporaria::PastaTemporaria() {
  static std::atomic<unsigned> contador{0};
  std::random_device rd;
  // The name joins the pid, a counter shared by the process and a random number, so parallel test
  // processes and repeated constructions rarely collide; create_directory fails on an existing
  // path, which moves on to the next attempt, up to 100.
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    fs::path p = fs::temp_directory_path() /
                 ("vorzo-test-" + std::to_string(::getpid()) + "-" + std::to_string(contador++) + "-" +
                  std::to_string(rd() % 100000));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      caminho_ = p;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

// Errors go to the error_code, so the destructor never throws.
PastaTemporaria::~PastaTemporaria() {
  std::error_code ec;
  fs::remove_all(caminho_, ec);
}

void GravarArquivo(const fs::path& arquivo, std::string_view conteudo) {
  fs::create_directories(arquivo.parent_path());
  std::ofstream out(arquivo, std::ios::binary | std::ios::trunc);
  out.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
  // A failure to open or to write both leave the stream failed and end here.
  if (!out) throw std::runtime_error("could not write " + arquivo.string());
}

// Writes a byte order mark, then each UTF-16 unit in the chosen order: 'A' (0x0041) becomes 0x00
// 'A' big-endian and 'A' 0x00 little-endian.
std::string Utf16(std::string_view texto, bool bigEndian) {
  std::string r = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : ParaUtf16(texto)) {
    const char alto = static_cast<char>(u >> 8), baixo = static_cast<char>(u & 0xFF);
    r += bigEndian ? std::string{alto, baixo} : std::string{baixo, alto};
  }
  return r;
}

std::string TokenAleatorio(std::string_view prefixo) {
  std::random_device rd;
  std::string t(prefixo);
  // Appends 24 random hex digits to the prefix.
  for (int i = 0; i < 24; ++i) t += "0123456789abcdef"[rd() % 16];
  return t;
}

std::string LerArquivoInteiro(const fs::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string LerLog() { return LerLog(CaminhoArquivoLog()); }

// The log is flushed first so that lines just logged are in the file.
std::string LerLog(const fs::path& arquivo) {
  DescarregarLog();
  return LerArquivoInteiro(arquivo);
}

std::vector<std::string> LinhasDoTexto(std::string_view texto) {
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  // A final '\n' adds no empty line and a '\r' before it is dropped: "a\r\nb\n" gives {"a","b"},
  // "\n\n" gives {"",""}, and empty text gives no lines.
  while (inicio < texto.size()) {
    std::size_t fim = texto.find('\n', inicio);
    if (fim == std::string_view::npos) fim = texto.size();
    std::string_view linha = texto.substr(inicio, fim - inicio);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    linhas.emplace_back(linha);
    inicio = fim + 1;
  }
  return linhas;
}

std::vector<std::string> LinhasDoLog(std::string_view trecho) {
  std::vector<std::string> r;
  for (std::string& linha : LinhasDoTexto(LerLog())) {
    if (linha.find(trecho) != std::string::npos) r.push_back(std::move(linha));
  }
  return r;
}

std::vector<std::string> LinhasDoLogDesde(std::string_view trecho) {
  std::vector<std::string> r;
  // Each matching line is cut to begin at the first occurrence of the fragment.
  for (const std::string& linha : LinhasDoLog(trecho)) r.push_back(linha.substr(linha.find(trecho)));
  return r;
}

// Flushed before removal so buffered lines are not written to the file afterwards.
void ApagarLog() {
  DescarregarLog();
  std::error_code ec;
  fs::remove(CaminhoArquivoLog(), ec);
}

// The station root is pointed at the member folder for the object's life; the destructor closes
// the log before clearing the root, while that folder still exists.
RaizTemporaria::RaizTemporaria() { plataforma::DefinirRaizMirtelo(pasta_.caminho()); }
RaizTemporaria::~RaizTemporaria() {
  EncerrarLog();
  plataforma::DefinirRaizMirtelo({});
}

// With VORZO_TEST_PGPORT unset or empty there is no database and the result is empty; the other
// settings fall back to their defaults.
std::optional<BancoTeste> BancoDeTeste() {
  const char* porta = std::getenv("VORZO_TEST_PGPORT");
  if (!porta || !*porta) return std::nullopt;
  auto env = [](const char* nome, const char* padrao) {
    const char* v = std::getenv(nome);
    return std::string(v && *v ? v : padrao);
  };
  return BancoTeste{env("VORZO_TEST_PGHOST", "127.0.0.1"), porta, env("VORZO_TEST_PGUSER", "postgres"),
                    env("VORZO_TEST_PGDATABASE", "vorzo_test")};
}

// mktime reads the fields as local time, and tm_isdst -1 lets it decide daylight saving; every
// clock read then returns that instant until the destructor clears it.
RelogioParado::RelogioParado(int ano, int mes, int dia, int hora, int minuto) {
  std::tm t{};
  t.tm_year = ano - 1900;
  t.tm_mon = mes - 1;
  t.tm_mday = dia;
  t.tm_hour = hora;
  t.tm_min = minuto;
  t.tm_isdst = -1;
  const auto instante = std::chrono::system_clock::from_time_t(std::mktime(&t));
  DefinirRelogio([instante] { return instante; });
}

RelogioParado::~RelogioParado() { DefinirRelogio({}); }

// The previous TZ is kept to restore it later, and tzset makes the C library's time functions pick
// up the change.
FusoHorario::FusoHorario(const char* zona) {
  if (const char* tz = std::getenv("TZ")) antes_ = tz;
  setenv("TZ", zona, 1);
  tzset();
}

FusoHorario::~FusoHorario() {
  if (antes_) setenv("TZ", antes_->c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

std::string Gzip(const std::string& dados) {
  z_stream z{};
  // Window bits 15+16 make zlib write a gzip header and trailer; the output holds compressBound
  // plus 64 bytes for them, so the single Z_FINISH call writes all of it.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string saida(compressBound(dados.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
  z.avail_in = static_cast<uInt>(dados.size());
  z.next_out = reinterpret_cast<Bytef*>(saida.data());
  z.avail_out = static_cast<uInt>(saida.size());
  deflate(&z, Z_FINISH);
  saida.resize(z.total_out);
  deflateEnd(&z);
  return saida;
}

// Each body runs in a forked child that blocks reading the pipe until the parent has closed both
// ends; the read then returns 0 in every child at once. Codes: 0 on return, 3 on exception, 2 if a
// byte was read, -1 if the child did not exit normally.
std::vector<int> ProcessosAoMesmoTempo(const std::vector<std::function<void()>>& corpos) {
  int largada[2];
  if (::pipe(largada) != 0) throw std::runtime_error("pipe");
  std::vector<pid_t> filhos;
  for (const auto& corpo : corpos) {
    const pid_t filho = ::fork();
    if (filho < 0) break;
    if (filho == 0) {
      ::close(largada[1]);
      char c;
      if (::read(largada[0], &c, 1) != 0) ::_exit(2);  // all start when the pipe closes
      try {
        corpo();
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    filhos.push_back(filho);
  }
  ::close(largada[0]);
  ::close(largada[1]);
  std::vector<int> codigos;
  for (const pid_t filho : filhos) {
    int estado = 0;
    const bool saiu = ::waitpid(filho, &estado, 0) == filho && WIFEXITED(estado);
    codigos.push_back(saiu ? WEXITSTATUS(estado) : -1);
  }
  // Children forked before a failed fork are still waited for before the throw.
  if (filhos.size() < corpos.size()) throw std::runtime_error("fork");
  return codigos;
}

// Writes one byte and closes the end, so calls after the first do nothing.
void ProcessoComo::Controle::Pronto() {
  if (pronto_ < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(pronto_, "p", 1);
  ::close(pronto_);
  pronto_ = -1;
}

// A zero timeout makes this a non-blocking check.
bool ProcessoComo::Controle::Continuar() {
  pollfd p{parar_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;  // the parent's end closes to stop the body
}

// O_CLOEXEC keeps the pipes from leaking into programs the child executes; the child's stderr goes
// into the error pipe for Encerrar to collect.
ProcessoComo::ProcessoComo(unsigned uid, unsigned gid, const std::function<void(Controle&)>& corpo) {
  int pronto[2], parar[2], erro[2];
  if (::pipe2(pronto, O_CLOEXEC) != 0 || ::pipe2(parar, O_CLOEXEC) != 0 || ::pipe2(erro, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  const pid_t filho = ::fork();
  if (filho < 0) throw std::runtime_error("fork");
  if (filho == 0) {
    ::close(pronto[0]);
    ::close(parar[1]);
    ::close(erro[0]);
    ::dup2(erro[1], 2);
    const bool outra = uid != ::geteuid() || gid != ::getegid();
    // Supplementary groups and the gid are changed before the uid, because after giving up root
    // the other changes would be refused; any failure exits with 2.
    if (outra && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
    Controle controle;
    controle.pronto_ = pronto[1];
    controle.parar_ = parar[0];
    try {
      corpo(controle);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  pid_ = filho;
  ::close(pronto[1]);
  ::close(parar[0]);
  ::close(erro[1]);
  pronto_ = pronto[0];
  parar_ = parar[1];
  erro_ = erro[0];
}

ProcessoComo::~ProcessoComo() { Encerrar(); }

// False on timeout, or when the child closes its end without writing, where read returns 0.
bool ProcessoComo::EsperarPronto(int limiteMs) {
  if (pronto_ < 0) return false;
  pollfd p{pronto_, POLLIN, 0};
  char c = 0;
  return ::poll(&p, 1, limiteMs) == 1 && ::read(pronto_, &c, 1) == 1;
}

// Closing the stop pipe asks the body to end; stderr is drained without blocking every 2 ms while
// waiting, so a child writing much cannot stall on a full pipe. A second call returns the stored
// code.
int ProcessoComo::Encerrar(int limiteMs, std::string* saidaErro) {
  if (pid_ < 0) return codigo_;
  ::close(parar_);
  const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(limiteMs);
  std::string texto;
  int estado = 0;
  bool saiu = false;
  ::fcntl(erro_, F_SETFL, O_NONBLOCK);
  for (;;) {
    char bloco[4096];
    for (ssize_t n; (n = ::read(erro_, bloco, sizeof bloco)) > 0;) texto.append(bloco, static_cast<std::size_t>(n));
    if (::waitpid(pid_, &estado, WNOHANG) == pid_) {
      saiu = true;
      break;
    }
    if (std::chrono::steady_clock::now() > fim) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!saiu) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &estado, 0);
  }
  char bloco[4096];
  for (ssize_t n; (n = ::read(erro_, bloco, sizeof bloco)) > 0;) texto.append(bloco, static_cast<std::size_t>(n));
  ::close(erro_);
  if (pronto_ >= 0) ::close(pronto_);
  codigo_ = saiu && WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  pid_ = -1;
  if (saidaErro) *saidaErro = texto;
  return codigo_;
}

// Runs inside a child: an exclusive flock on the folder is held until the parent asks to stop, and
// it is released when the process exits; open or lock failure exits with 4.
void SegurarTravaDaPasta(const std::filesystem::path& pasta, ProcessoComo::Controle& controle) {
  const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(4);
  controle.Pronto();
  while (controle.Continuar()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

int ComoOutroUsuario(unsigned uid, const std::function<void()>& corpo) {
  // The group is set to the same number as the user.
  ProcessoComo filho(uid, uid, [&](ProcessoComo::Controle&) { corpo(); });
  // No bound of its own: the callers' bodies end by themselves, and ctest's limit still holds.
  return filho.Encerrar(24 * 60 * 60 * 1000);
}

}  // namespace vorzo::teste
