#pragma once
// The machine's service manager (systemd): the running services and the recovery settings of ours.
//
// The path of systemctl is a process-wide setting (tests replace it), read and set under a lock
// from any thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorzo::plataforma {

// systemctl is always run by this path, with a fixed argument list and no shell. Tests point it at
// a stand-in; an empty path goes back to /usr/bin/systemctl.
std::filesystem::path CaminhoSystemctl();
void DefinirCaminhoSystemctl(const std::filesystem::path& caminho);

struct ServicoEmExecucao {
  std::string Name;         // the unit name without ".service"
  std::string DisplayName;  // the unit's description
  std::string PathName;     // the command line it was started with
};

class IRegistroServicos {
 public:
  virtual ~IRegistroServicos() = default;
  // The running services, in the manager's order. Throws vorzo::Erro when they cannot be read.
  virtual std::vector<ServicoEmExecucao> EmExecucao() = 0;
};

// `systemctl list-units --type=service --state=running`, then one `systemctl show` of those units
// for their descriptions and command lines.
class RegistroServicosSystemctl : public IRegistroServicos {
 public:
  std::vector<ServicoEmExecucao> EmExecucao() override;
};

// Unit names in the first column of `list-units --plain --no-legend` output.
std::vector<std::string> UnidadesListadas(std::string_view saida);
// The services of `systemctl show -p Id -p Description -p ExecStart` output, in `ordem`.
std::vector<ServicoEmExecucao> ServicosDeShow(std::string_view saida, const std::vector<std::string>& ordem);
// The command lines (argv[]) of an ExecStart value, joined by " ; "; the value itself when it has none.
std::string LinhaDeComandoExecStart(std::string_view valor);

class IGerenciadorServicos {
 public:
  virtual ~IGerenciadorServicos() = default;
  // The service restarts `atraso` after it ends, `quantidade` restart actions, the failure count
  // reset after `periodoReinicio` (zero: never). False when the manager refuses.
  virtual bool DefinirAcoesFalha(const std::string& servico, std::chrono::milliseconds atraso, int quantidade,
                                 std::chrono::seconds periodoReinicio) = 0;
};

// Writes <pastaUnidades>/<unit>.service.d/recovery.conf and reloads systemd.
// A restart action whose last step repeats for every later failure (the service never stays down)
// is systemd's Restart=always without a start limit. The service exits with code 0 when it restarts
// itself, so on-failure would not bring it back.
class GerenciadorServicosSystemd : public IGerenciadorServicos {
 public:
  explicit GerenciadorServicosSystemd(std::filesystem::path pastaUnidades = "/etc/systemd/system");
  bool DefinirAcoesFalha(const std::string& servico, std::chrono::milliseconds atraso, int quantidade,
                         std::chrono::seconds periodoReinicio) override;

 private:
  std::filesystem::path pasta_;
};

// The state of a unit as the service manager reports it (its ActiveState).
enum class EstadoServico { Inativo, Iniciando, Ativo, Parando, Falhou, Desconhecido };
EstadoServico EstadoServicoDeTexto(std::string_view activeState);

// Where a start under way stands. A unit of Restart=always whose start fails does not stay
// "failed": systemd shows it "activating" while it waits to start it again (SubState
// "auto-restart", 500 ms for the unit /INSTALL writes) and sets Result back to "success" at every
// start, so those two tell a failure only to a look that falls inside that wait. What stays is the
// count of restarts (NRestarts), which grows at each one.
struct SituacaoInicio {
  EstadoServico estado = EstadoServico::Desconhecido;
  // It has failed once already: restarted since the start (NRestarts above zero), SubState
  // "auto-restart", or a Result other than "success".
  bool falhou = false;
  // The unit's TimeoutStartSec; zero when unknown or infinite.
  std::chrono::milliseconds limite{0};
  // NRestarts: the restarts since the counter was last reset (Iniciar resets it).
  int reinicios = 0;
};
// The SituacaoInicio of `systemctl show` lines ActiveState=, SubState=, Result=, NRestarts= and
// TimeoutStartUSec= (a time span as systemctl writes it: "2min", "1min 30s", "500ms", "infinity").
SituacaoInicio SituacaoDeShow(std::string_view saida);

class IControleServicos {
 public:
  virtual ~IControleServicos() = default;
  // Ask the manager to start (stop) the service and return at once; false when it refuses.
  virtual bool Iniciar(const std::string& servico) = 0;
  virtual bool Parar(const std::string& servico) = 0;
  virtual EstadoServico Estado(const std::string& servico) = 0;
  // The state with what tells a failed start from a slow one; by default only the state.
  virtual SituacaoInicio Situacao(const std::string& servico) { return {Estado(servico), false, {}, 0}; }
  // The manager knows a unit of that name (installed, loaded or not).
  virtual bool Instalado(const std::string& servico) = 0;
  // This process may manage units (install, start, stop, reload the manager).
  virtual bool AcessoTotal() = 0;
};

// `systemctl start|stop --no-block X.service` (a start after `systemctl reset-failed X.service`,
// so that NRestarts counts the restarts of this start only: systemd keeps the count of a unit
// stopped while it waited to restart), `systemctl show -p ActiveState --value` and
// `-p LoadState` (installed unless "not-found"; a manager that cannot be asked knows no unit).
// Full access is root's unless `acessoTotal` answers otherwise.
class ControleServicosSystemctl : public IControleServicos {
 public:
  explicit ControleServicosSystemctl(std::function<bool()> acessoTotal = {});
  bool Iniciar(const std::string& servico) override;
  bool Parar(const std::string& servico) override;
  EstadoServico Estado(const std::string& servico) override;
  // `systemctl show --property=ActiveState,SubState,Result,NRestarts,TimeoutStartUSec X.service`.
  SituacaoInicio Situacao(const std::string& servico) override;
  bool Instalado(const std::string& servico) override;
  bool AcessoTotal() override;

 private:
  std::function<bool()> acessoTotal_;
};

// The drop-in text for those failure actions.
std::string ConteudoRecuperacao(std::chrono::milliseconds atraso, int quantidade);
// "X" -> "X.service"; empty when the name is not a plain unit name (it becomes part of a path).
std::string NomeUnidadeServico(std::string_view servico);

// ---- Readiness (the units' Type=notify) ----

// What this process tells the service manager that started it: kProntoSystemd once it serves,
// kParandoSystemd when it begins to stop. Only a unit of Type=notify hands the process a socket
// (NOTIFY_SOCKET, inherited by its children but accepted from the unit's main process alone);
// without one, as in a run by hand or under tools/run, nothing is sent.
inline constexpr const char* kProntoSystemd = "READY=1";
inline constexpr const char* kParandoSystemd = "STOPPING=1";
enum class AvisoSystemd { SemGerenciador, Enviado, Falhou };
AvisoSystemd AvisarSystemd(const char* estado);

}  // namespace vorzo::plataforma
