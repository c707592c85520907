/*
 * Helpers that let a test run and talk to the real server executable. They find, hold or probe
 * loopback ports, and they keep a raw TCP connection whose pace the test sets. They also write the
 * server's settings text, locate its executable, spawn it as a child process, and stand in for the
 * service manager's notify socket. A port from PortaLivre is closed before it is returned, while
 * PortaFechada keeps its socket bound for as long as it lives. Processo reaps its child only once:
 * Esperar records the exit, and the destructor kills only a child not yet seen to end.
 */
#include "support/ServidorTeste.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The process's own environment, which Processo copies into the child's before laying the extra
// variables over it.
extern char** environ;

namespace vorzo::teste {

namespace fs = std::filesystem;

// Binds port 0 so the kernel picks a free port, reads the port back and closes the socket, so the
// port is free only at the moment it is read.
int PortaLivre() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// Same port-0 bind as PortaLivre, but the socket stays open and listening; a failure in bind,
// listen or getsockname closes the socket and throws with the errno text.
int OuvirLoopback(std::uint16_t& porta, int fila) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t tam = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, fila) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &tam) != 0) {
    ::close(fd);
    throw std::runtime_error("loopback: " + std::string(std::strerror(errno)));
  }
  porta = ntohs(a.sin_port);
  return fd;
}

// Bound but never listening: connections to the port are refused, and no one else can take the
// port while fd_ stays open.
PortaFechada::PortaFechada() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0) {
    throw std::runtime_error("could not bind a loopback port");
  }
  socklen_t tamanho = sizeof endereco;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
  porta_ = ntohs(endereco.sin_port);
}

PortaFechada::~PortaFechada() {
  if (fd_ >= 0) ::close(fd_);
}

// A blocking connect that reports true only when it succeeds; the socket is closed either way.
bool PortaAceita(int porta) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(s);
  return ok;
}

ConexaoTcp::ConexaoTcp(int porta) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect leaves fd_ at -1, so Conectada reports false and Enviar returns false at
  // once.
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ConexaoTcp::~ConexaoTcp() {
  if (fd_ >= 0) ::close(fd_);
}

bool ConexaoTcp::Enviar(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE,
    // which would end the whole test process. send may write fewer bytes than asked, so the loop
    // drops what was written and sends again.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until end of stream. Each poll waits only the time left before `fim`, so the whole wait
// stays within `limite`. For example, with 100 ms and data arriving after 30 ms, the next poll
// waits about 70 ms.
bool ConexaoTcp::AguardarFechamento(std::chrono::milliseconds limite, std::string* recebido) {
  if (fd_ < 0) return true;
  const auto fim = std::chrono::steady_clock::now() + limite;
  for (;;) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Once `fim` has passed, the remaining time clamps to 0, and poll returns at once with
    // whatever is ready.
    const int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, resta.count())));
    if (n <= 0) return false;
    char bloco[4096];
    const ssize_t lidos = ::recv(fd_, bloco, sizeof bloco, 0);
    // A recv of 0 (orderly close) and a failed recv (such as a reset) both count as closed.
    if (lidos <= 0) return true;
    if (recebido) recebido->append(bloco, static_cast<size_t>(lidos));
  }
}

// Lines end in CRLF; the retry wait is written as a plain number of milliseconds.
std::string TextoIniServidor(const TParametrosConexao& banco, const std::optional<std::string>& token) {
  std::string t = "[BANCO DE DADOS]\r\nIP=" + banco.servidor + "\r\nPORTA=" + banco.porta + "\r\nNOME_BASE=" + banco.base +
                  "\r\nUSUARIO=" + banco.usuario + "\r\nSENHA=" + banco.senha +
                  "\r\nESPERA_TENTATIVAS_MS=" + std::to_string(banco.esperaTentativas.count()) + "\r\n";
  if (token) t += "\r\n[SEGURANCA]\r\nTOKEN_ACESSO=" + *token + "\r\n";
  return t;
}

// /proc/self/exe is the running test binary. Going up two folders from it and into server/ gives
// the server built in the same tree.
fs::path ExecutavelServidor() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "server" / "ZelvanoVorzo";
}

Processo::Processo(const std::vector<std::string>& argumentos, const std::vector<std::string>& ambienteExtra,
                   const fs::path& saida) {
  std::vector<std::string> ambiente;
  // An inherited variable is dropped when an extra one has the same name. Names are compared up to
  // and including '=', so an extra "PATH=/x" replaces any inherited "PATH=…".
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool substituido = false;
    for (const auto& extra : ambienteExtra) {
      if (v.substr(0, v.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) substituido = true;
    }
    if (!substituido) ambiente.push_back(v);
  }
  ambiente.insert(ambiente.end(), ambienteExtra.begin(), ambienteExtra.end());
  std::vector<char*> argv, envp;
  // posix_spawn takes non-const pointers; the strings behind them outlive the call.
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& a : ambiente) envp.push_back(const_cast<char*>(a.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  // stdin comes from /dev/null. stdout is opened on the file (truncated, mode 0600), and stderr is
  // then duplicated from it; the dup must follow the open, or stderr would copy the test's own
  // stdout.
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&acoes, 1, 2);
  // posix_spawn does not search PATH, so argv[0] must be a path. A failure leaves pid_ at -1,
  // which Iniciado reports.
  if (::posix_spawn(&pid_, argv[0], &acoes, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&acoes);
}

// A child still running when the object goes is killed and reaped, so no stray server or zombie
// outlives the test.
Processo::~Processo() {
  if (pid_ > 0 && !terminou_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Polls waitpid with WNOHANG. Once the child is reaped, terminou_ is latched, because the pid
// cannot be waited for a second time. The exit code is -1 when a signal ended the child.
bool Processo::Esperar(std::chrono::milliseconds limite) {
  if (terminou_) return true;
  return Aguardar(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        terminou_ = true;
        codigo_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      },
      limite);
}

void Processo::Sinal(int sinal) { ::kill(pid_, sinal); }

// The socket lives in a fresh mkdtemp folder, so its path is unique to this object.
AvisosSystemdFalsos::AvisosSystemdFalsos() {
  char modelo[] = "/tmp/vorzo-notify-XXXXXX";
  if (::mkdtemp(modelo) == nullptr) throw std::runtime_error("mkdtemp falhou");
  pasta_ = modelo;
  caminho_ = pasta_ / "notify";
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket AF_UNIX falhou");
  sockaddr_un endereco{};
  endereco.sun_family = AF_UNIX;
  const std::string texto = caminho_.string();
  // sun_path must also hold the terminating zero, which the zeroed address supplies after the
  // copy.
  if (texto.size() >= sizeof endereco.sun_path) throw std::runtime_error("caminho longo demais: " + texto);
  std::copy(texto.begin(), texto.end(), endereco.sun_path);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0)
    throw std::runtime_error("bind de " + texto + " falhou");
}

// Removing the folder removes the socket file too; errors are ignored.
AvisosSystemdFalsos::~AvisosSystemdFalsos() {
  if (fd_ >= 0) ::close(fd_);
  std::error_code ec;
  fs::remove_all(pasta_, ec);
}

std::string AvisosSystemdFalsos::Ambiente() const { return "NOTIFY_SOCKET=" + caminho_.string(); }

// Each recv takes one datagram, and a datagram longer than 4096 bytes is cut short. A timeout or a
// poll or recv error gives nothing.
std::optional<std::string> AvisosSystemdFalsos::Receber(std::chrono::milliseconds limite) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limite.count())) <= 0) return std::nullopt;
  char mensagem[4096];
  const ssize_t n = ::recv(fd_, mensagem, sizeof mensagem, 0);
  if (n < 0) return std::nullopt;
  return std::string(mensagem, static_cast<size_t>(n));
}

}  // namespace vorzo::teste
