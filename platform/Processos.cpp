#include "platform/Processos.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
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
  return ExecutarPrograma(argumentos, limite, OpcoesPrograma{});
}

namespace {

// The process's environment with `extras` over it: an entry of the same name is replaced. The
// service manager's notification socket stays with this process: a child (systemctl, an installer
// run) must not speak for the unit (systemd's own tools report their exit on it).
std::vector<std::string> AmbienteCom(const std::vector<std::string>& extras) {
  auto nome = [](std::string_view entrada) { return entrada.substr(0, entrada.find('=')); };
  std::vector<std::string> ambiente;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entrada(*e);
    const bool substituida = std::any_of(extras.begin(), extras.end(),
                                         [&](const std::string& x) { return nome(x) == nome(entrada); });
    if (!substituida && nome(entrada) != "NOTIFY_SOCKET") ambiente.emplace_back(entrada);
  }
  ambiente.insert(ambiente.end(), extras.begin(), extras.end());
  return ambiente;
}

void Encerrar(pid_t pid, bool grupo) {
  ::kill(grupo ? -pid : pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void Preencher(ResultadoPrograma& resultado, int status) {
  resultado.codigo = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  resultado.sinal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

ResultadoPrograma ExecutarPrograma(const std::vector<std::string>& argumentos, std::chrono::milliseconds limite,
                                   const OpcoesPrograma& opcoes) {
  if (argumentos.empty() || argumentos[0].empty() || argumentos[0][0] != '/')
    throw Erro("Programa sem caminho absoluto: " + (argumentos.empty() ? std::string() : argumentos[0]));
  for (const std::string& entrada : opcoes.ambiente) {
    if (entrada.find('=') == std::string::npos || entrada.front() == '=')
      throw Erro("Entrada de ambiente sem nome: " + entrada.substr(0, entrada.find('=')));
  }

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
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  if (opcoes.grupoProprio) {
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&atributos, 0);
  }

  std::vector<char*> argv;
  argv.reserve(argumentos.size() + 1);
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> ambiente = AmbienteCom(opcoes.ambiente);
  std::vector<char*> envp;
  for (auto& e : ambiente) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argumentos[0].c_str(), &acoes, &atributos, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&atributos);
  if (rc != 0) throw Erro("Não foi possível executar " + argumentos[0] + ": " + std::strerror(rc));
  saidaEscrita.Fechar();
  errosEscrita.Fechar();

  const auto passo = std::chrono::duration_cast<std::chrono::milliseconds>(
      opcoes.aoEsperar ? std::clamp(opcoes.intervalo, std::chrono::milliseconds(1), std::chrono::milliseconds(1000))
                       : std::chrono::milliseconds(1000));
  auto esperar = [&] {
    if (opcoes.aoEsperar) opcoes.aoEsperar();
  };

  ResultadoPrograma resultado;
  const auto prazo = std::chrono::steady_clock::now() + limite;
  bool abertos[2] = {true, true};
  bool estourou = false;
  bool terminou = false;
  int status = 0;
  char buffer[4096];
  auto ler = [&](int timeoutMs) {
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
    int pr = ::poll(fds, n, timeoutMs);
    if (pr < 0 && errno != EINTR) return false;
    for (nfds_t i = 0; pr > 0 && i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t lidos = ::read(fds[i].fd, buffer, sizeof buffer);
      if (lidos > 0)
        (qual[i] == 0 ? resultado.saida : resultado.erros).append(buffer, static_cast<size_t>(lidos));
      else if (lidos == 0 || errno != EINTR)
        abertos[qual[i]] = false;
    }
    return true;
  };
  while (abertos[0] || abertos[1]) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
    if (resta.count() <= 0) {
      estourou = true;
      break;
    }
    if (!ler(static_cast<int>(std::min<long long>(resta.count(), passo.count())))) break;
    esperar();
    if (opcoes.grupoProprio && !terminou) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        terminou = true;
        // What it wrote before it ended is in the pipes; what a child it left keeps writing is not
        // waited for.
        while (abertos[0] || abertos[1]) {
          const size_t antes = resultado.saida.size() + resultado.erros.size();
          const int abertosAntes = abertos[0] + abertos[1];
          if (!ler(0)) break;
          if (resultado.saida.size() + resultado.erros.size() == antes && abertosAntes == abertos[0] + abertos[1])
            break;
        }
        break;
      }
    }
  }

  if (estourou) {
    Encerrar(pid, opcoes.grupoProprio);
    throw Erro(argumentos[0] + " não terminou no tempo esperado.");
  }
  if (terminou) {
    Preencher(resultado, status);
    return resultado;
  }
  // The pipes closed; the program is ending. Wait for it within what is left of the limit.
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) throw Erro(std::string("waitpid: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= prazo) {
      Encerrar(pid, opcoes.grupoProprio);
      throw Erro(argumentos[0] + " não terminou no tempo esperado.");
    }
    if (opcoes.aoEsperar) {
      esperar();
      ::usleep(static_cast<useconds_t>(std::min<long long>(passo.count(), 20) * 1000));
    } else {
      ::usleep(2000);
    }
  }
  Preencher(resultado, status);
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

std::optional<UsuarioSistema> UsuarioDoSistema(const std::string& nome, std::string& motivo) {
  passwd registro{};
  passwd* achado = nullptr;
  std::vector<char> buffer(16384);
  const int erro = ::getpwnam_r(nome.c_str(), &registro, buffer.data(), buffer.size(), &achado);
  if (achado == nullptr) {
    motivo = erro != 0 ? std::strerror(erro) : "o sistema não conhece esse usuário";
    return std::nullopt;
  }
  return UsuarioSistema{achado->pw_uid, achado->pw_gid};
}

}  // namespace vorzo::plataforma
