#pragma once
// The running processes of the machine, ending them, and running a program without a shell.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorzo::plataforma {

// The file a process runs, as the file system knows it: the same pair is the same file, whatever
// path it was started by or renamed to since.
struct IdentidadeArquivo {
  std::uint64_t dispositivo = 0;
  std::uint64_t inode = 0;
  bool operator==(const IdentidadeArquivo&) const = default;
};

struct ProcessoEmExecucao {
  ProcessoEmExecucao() = default;
  ProcessoEmExecucao(int pid_, std::string nome_) : pid(pid_), nome(std::move(nome_)) {}

  int pid = 0;
  // The executable's file name as the process was started (argv[0] without its folder).
  std::string nome;
  // What the restart needs to tell this installation's own service processes from the rest; each
  // is empty when it could not be read (another user's process, one that ended meanwhile).
  std::optional<IdentidadeArquivo> executavel;
  std::optional<unsigned> usuario;  // real user id
  std::optional<std::vector<std::string>> argumentos;
  bool depurado = false;  // a tracer is attached
};

class ITabelaProcessos {
 public:
  virtual ~ITabelaProcessos() = default;
  // Every process that can be seen, in ascending pid order. Throws when the list cannot be read.
  virtual std::vector<ProcessoEmExecucao> Listar() = 0;
  virtual int PidProprio() = 0;
  // The calling process as Listar would give it. By default only its pid is known, so no other
  // process can be shown to run the same file.
  virtual ProcessoEmExecucao Proprio() { return {PidProprio(), {}}; }
};

class IEncerradorProcessos {
 public:
  virtual ~IEncerradorProcessos() = default;
  // Ends another process at once; false when it is refused or already gone.
  virtual bool Encerrar(int pid) = 0;
  // Ends the calling process with `codigo`. The real one never returns.
  virtual void EncerrarProprio(int codigo) = 0;
};

// The name from <raiz>/<pid>/cmdline (argv[0] without its folder), or <raiz>/<pid>/comm when the
// command line is empty (kernel threads, zombies); the name never comes from the executable link:
// after a self-update renamed the running file it names the backup. The file's identity comes from
// the link's target (which follows a rename), the user from status, the arguments from cmdline.
class TabelaProcessosProc : public ITabelaProcessos {
 public:
  explicit TabelaProcessosProc(std::filesystem::path raiz = "/proc");
  std::vector<ProcessoEmExecucao> Listar() override;
  int PidProprio() override;
  ProcessoEmExecucao Proprio() override;

 private:
  std::filesystem::path raiz_;
};

// SIGKILL for the others, _exit for itself.
class EncerradorProcessosSinal : public IEncerradorProcessos {
 public:
  bool Encerrar(int pid) override;
  void EncerrarProprio(int codigo) override;
};

// The name of one process from its /proc folder; empty when it can no longer be read.
std::string NomeProcesso(const std::filesystem::path& pastaProcesso);
// A process's command line from its /proc cmdline file (arguments each ended by a NUL); nothing
// when the file cannot be read or is empty (a kernel thread, a zombie).
std::optional<std::vector<std::string>> LerArgumentos(const std::filesystem::path& arquivo);
// Everything Listar gives of one process from its /proc folder (pid 0; name empty when gone).
ProcessoEmExecucao LerProcesso(const std::filesystem::path& pastaProcesso);

// The calling thread's stack, one frame per line (glibc backtrace), innermost first, without the
// frame of this routine.
std::string PilhaDeChamadas();

struct ResultadoPrograma {
  int codigo = -1;  // exit code; -1 when it was ended by a signal
  int sinal = 0;    // the signal that ended it, 0 when it exited
  std::string saida;
  std::string erros;
};

// What a caller may add to a run: the defaults run the program as ExecutarPrograma always did.
struct OpcoesPrograma {
  // "NAME=value" entries over the process's environment (an entry replaces one of the same name):
  // how a secret reaches a program without showing in its command line, which every local user
  // can read.
  std::vector<std::string> ambiente;
  // The program leads a process group of its own, and the bound ends the whole group: a script's
  // children do not outlive it. The run then ends when the program itself ends, even while a
  // child it left behind still holds its output open.
  bool grupoProprio = false;
  // Called at least every `intervalo` while the program runs, on the calling thread (a window
  // processes its events there, so it stays live while it waits).
  std::function<void()> aoEsperar;
  std::chrono::milliseconds intervalo{50};
};

// Runs `argumentos[0]` (an absolute path) with the given arguments, no shell and no search path,
// standard input from /dev/null, this process's environment but its service manager's
// notification socket (NOTIFY_SOCKET: a child does not speak for the unit). Waits at most
// `limite`, then kills it and throws vorzo::Erro; also throws when it cannot be started.
ResultadoPrograma ExecutarPrograma(const std::vector<std::string>& argumentos,
                                   std::chrono::milliseconds limite = std::chrono::seconds(30));
ResultadoPrograma ExecutarPrograma(const std::vector<std::string>& argumentos, std::chrono::milliseconds limite,
                                   const OpcoesPrograma& opcoes);

// A user account of the system, by its name.
struct UsuarioSistema {
  uid_t uid = 0;
  gid_t gid = 0;
};
// Nothing when the system does not know that name, or the lookup itself failed: `motivo` then
// says which.
std::optional<UsuarioSistema> UsuarioDoSistema(const std::string& nome, std::string& motivo);

}  // namespace vorzo::plataforma
