#include "platform/Processos.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/Ascii.hpp"
#include "platform/Descritor.hpp"
#include "platform/Erro.hpp"

extern char** environ;

namespace vorzo::plataforma {
namespace fs = std::filesystem;

namespace {

std::string LerTudo(const fs::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The command line as written by the kernel: arguments each ended by a NUL. An empty file (a
// kernel thread, a zombie) or one that cannot be read gives nothing.
std::optional<std::vector<std::string>> LerArgumentos(const fs::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.empty()) return std::nullopt;
  std::vector<std::string> argumentos;
  size_t inicio = 0;
  while (inicio < bytes.size()) {
    size_t fim = bytes.find('\0', inicio);
    if (fim == std::string::npos) fim = bytes.size();
    argumentos.push_back(bytes.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  return argumentos;
}

ProcessoEmExecucao LerProcesso(const fs::path& pastaProcesso) {
  ProcessoEmExecucao p;
  p.nome = NomeProcesso(pastaProcesso);
  struct stat st {};
  // stat follows the link to the file the process runs, renamed or not.
  if (::stat((pastaProcesso / "exe").c_str(), &st) == 0)
    p.executavel = IdentidadeArquivo{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  std::istringstream status(LerTudo(pastaProcesso / "status"));
  for (std::string linha; std::getline(status, linha);) {
    std::istringstream campos(linha);
    std::string chave;
    campos >> chave;
    if (chave == "Uid:") {
      unsigned real = 0;
      if (campos >> real) p.usuario = real;
    } else if (chave == "TracerPid:") {
      long tracer = 0;
      if (campos >> tracer) p.depurado = tracer != 0;
    }
  }
  p.argumentos = LerArgumentos(pastaProcesso / "cmdline");
  return p;
}

std::string NomeProcesso(const fs::path& pastaProcesso) {
  std::string cmdline = LerTudo(pastaProcesso / "cmdline");
  std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  if (!argv0.empty()) {
    auto barra = argv0.rfind('/');
    return barra == std::string::npos ? argv0 : argv0.substr(barra + 1);
  }
  std::string comm = LerTudo(pastaProcesso / "comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return comm;
}

TabelaProcessosProc::TabelaProcessosProc(fs::path raiz) : raiz_(std::move(raiz)) {}

std::vector<ProcessoEmExecucao> TabelaProcessosProc::Listar() {
  std::error_code ec;
  fs::directory_iterator it(raiz_, ec);
  if (ec) throw Erro("Não foi possível ler a lista de processos: " + ec.message());
  std::vector<ProcessoEmExecucao> lista;
  for (fs::directory_iterator fim; it != fim; it.increment(ec)) {
    if (ec) break;
    std::string nome = it->path().filename().string();
    if (!SoDigitos(nome) || nome.size() > 9) continue;
    // A process that ended between the listing and the read has no name left: skip it.
    ProcessoEmExecucao p = LerProcesso(it->path());
    if (p.nome.empty()) continue;
    p.pid = std::stoi(nome);
    lista.push_back(std::move(p));
  }
  std::sort(lista.begin(), lista.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return lista;
}

int TabelaProcessosProc::PidProprio() { return static_cast<int>(::getpid()); }

ProcessoEmExecucao TabelaProcessosProc::Proprio() {
  ProcessoEmExecucao p = LerProcesso(raiz_ / std::to_string(::getpid()));
  p.pid = PidProprio();
  return p;
}

bool EncerradorProcessosSinal::Encerrar(int pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

void EncerradorProcessosSinal::EncerrarProprio(int codigo) { ::_exit(codigo); }

ResultadoPrograma ExecutarPrograma(const std::vector<std::string>& argumentos, std::chrono::milliseconds limite) {
  if (argumentos.empty() || argumentos[0].empty() || argumentos[0][0] != '/')
    throw Erro("Programa sem caminho absoluto: " + (argumentos.empty() ? std::string() : argumentos[0]));

  int saida[2], erros[2];
  if (::pipe2(saida, O_CLOEXEC) != 0) throw Erro(std::string("pipe: ") + std::strerror(errno));
  Descritor saidaLeitura(saida[0]), saidaEscrita(saida[1]);
  if (::pipe2(erros, O_CLOEXEC) != 0) throw Erro(std::string("pipe: ") + std::strerror(errno));
  Descritor errosLeitura(erros[0]), errosEscrita(erros[1]);

  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acoes, saidaEscrita.get(), 1);
  posix_spawn_file_actions_adddup2(&acoes, errosEscrita.get(), 2);

  std::vector<char*> argv;
  argv.reserve(argumentos.size() + 1);
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argumentos[0].c_str(), &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  if (rc != 0) throw Erro("Não foi possível executar " + argumentos[0] + ": " + std::strerror(rc));
  saidaEscrita.Fechar();
  errosEscrita.Fechar();

  ResultadoPrograma resultado;
  const auto prazo = std::chrono::steady_clock::now() + limite;
  bool abertos[2] = {true, true};
  bool estourou = false;
  char buffer[4096];
  while (abertos[0] || abertos[1]) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
    if (resta.count() <= 0) {
      estourou = true;
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    int qual[2];
    if (abertos[0]) {
      fds[n] = {saidaLeitura.get(), POLLIN, 0};
      qual[n++] = 0;
    }
    if (abertos[1]) {
      fds[n] = {errosLeitura.get(), POLLIN, 0};
      qual[n++] = 1;
    }
    int pr = ::poll(fds, n, static_cast<int>(std::min<long long>(resta.count(), 1000)));
    if (pr < 0 && errno != EINTR) break;
    for (nfds_t i = 0; pr > 0 && i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t lidos = ::read(fds[i].fd, buffer, sizeof buffer);
      if (lidos > 0)
        (qual[i] == 0 ? resultado.saida : resultado.erros).append(buffer, static_cast<size_t>(lidos));
      else if (lidos == 0 || errno != EINTR)
        abertos[qual[i]] = false;
    }
  }

  int status = 0;
  if (estourou) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw Erro(argumentos[0] + " não terminou no tempo esperado.");
  }
  // The pipes closed; the program is ending. Wait for it within what is left of the limit.
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) throw Erro(std::string("waitpid: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= prazo) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      throw Erro(argumentos[0] + " não terminou no tempo esperado.");
    }
    ::usleep(2000);
  }
  resultado.codigo = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return resultado;
}

std::string PilhaDeChamadas() {
  void* quadros[64];
  const int n = ::backtrace(quadros, 64);
  char** nomes = ::backtrace_symbols(quadros, n);
  std::string texto;
  for (int i = 1; i < n; ++i) {
    if (!texto.empty()) texto += '\n';
    texto += nomes ? nomes[i] : "?";
  }
  std::free(nomes);
  return texto;
}

}  // namespace vorzo::plataforma
