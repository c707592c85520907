#pragma once
// The modes of the executable and the service under systemd: /INSTALL and /UNINSTALL of the unit
// ServicoVorzo.service, the replay of a stored sale package, and the service itself, serving in
// the foreground as the unit's main process until SIGTERM or SIGINT.
//
// A signal or a restart request only sets an atomic flag and writes one byte to a pipe that the
// main thread waits on; the service's own steps run on the main thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "framework/ConfiguracaoProtegida.hpp"
#include "server/ServidorWeb.hpp"

namespace vorzo {

class TIniArquivo;
class TParada;

inline constexpr const char* kNomeServico = "ServicoVorzo";
inline constexpr const char* kNomeUnidadeServico = "ServicoVorzo.service";
inline constexpr const char* kDescricaoServico = "ZelvanoVorzoService";
inline constexpr const char* kArquivoPacoteMocado = "VORZO_GERAR_VENDA.json";

// ---- Modes ----

// ModoDosArgumentos of the command line already stored (DefinirLinhaComando), with this process's
// debugger.
TModoExecucao ModoDaLinhaComando();

// Runs the mode of the command line; the process's exit code. "--version" is handled before.
int ExecutarModo();

// Replay: only with ModoMocado, the package stored in VORZO_GERAR_VENDA.json beside the
// executable runs once as GERAR_VENDA without the token check; no port is opened. 0 unless the
// dispatcher raised.
int ExecutarPacoteMocado();

// CONFIG: runs the configurator that the executable registered (the windows sit above this
// library); without one it is logged and the exit code is 2.
int ExecutarConfigurador();
using TExecutorConfigurador = std::function<int()>;
void DefinirConfigurador(TExecutorConfigurador executor);  // empty: none

// ---- systemd unit ----

struct TConfiguracaoServico {
  std::filesystem::path pastaUnidades = "/etc/systemd/system";
  std::string usuario;              // User= of the unit; empty: root
  std::filesystem::path systemctl;  // empty: the platform's default
  // How long a stop or a restart of the process lets the calls in flight finish: a sale's NFC-e
  // send and then some (PRAZO_ENVIO_SEGUNDOS, 60 by default).
  std::chrono::seconds limiteReinicio{120};
  // The settings file these came from, when one was read: /INSTALL checks that the service's user
  // can read it and that no other account can.
  std::optional<TArquivoLido> arquivo;
};

// Section "SERVICO" of the settings file: PASTA_UNIDADES, USUARIO, SYSTEMCTL, LIMITE_REINICIO
// (seconds; an invalid value keeps the default and is logged).
TConfiguracaoServico LerConfiguracaoServico(const TIniArquivo& ini);

// The text of ServicoVorzo.service: a unit of Type=notify whose stop timeout outlasts the calls'
// drain (`limiteReinicio`). The executable path and the station root are quoted for systemd;
// throws vorzo::Erro when a value cannot go into a unit file safely (control characters, a user
// name that is not a plain name).
std::string TextoUnidadeServico(const std::filesystem::path& executavel, const std::string& usuario,
                                const std::filesystem::path& raizMirtelo,
                                std::chrono::seconds limiteReinicio = TConfiguracaoServico{}.limiteReinicio);

// /INSTALL: writes the unit for `executavel` (an absolute path), then `systemctl daemon-reload`
// and `systemctl enable ServicoVorzo.service`. 0 on success; every failure is logged, also on
// standard error, and gives 1.
int InstalarServico(const TConfiguracaoServico& configuracao, const std::filesystem::path& executavel);
// /UNINSTALL: `systemctl stop`, `systemctl disable`, removes the unit (and the recovery drop-in
// the configurator writes), `systemctl daemon-reload`. Stop and disable failures are logged and
// passed over (the unit may not be loaded); 0 when the unit is gone and systemd reloaded.
int DesinstalarServico(const TConfiguracaoServico& configuracao);

// ---- The service ----

// The service module: the start sequence, then the HTTP server.
class TServicoVorzo {
 public:
  explicit TServicoVorzo(TConfiguracaoServidorWeb configuracao, TWebchamada webchamada = {},
                         std::chrono::seconds limiteReinicio = std::chrono::seconds(120));
  ~TServicoVorzo();

  // Warns when no access token is configured, opens a connection ("getConexao1"), makes system
  // management on it and runs its start sequence, puts the per-call step of system management
  // into the dispatcher, then listens. False when any of it fails, the failure logged and
  // recorded: the process must end so that systemd starts it again. With `parada`, the
  // connection's attempts end when it is asked for (a stop while the database does not answer),
  // and the start answers false with nothing recorded.
  bool ServiceStart(const TParada* parada = nullptr);
  // Lets the calls in flight finish (for at most the restart limit, whatever the web settings'
  // own), answering every other call with the restart's fault meanwhile, then closes the port.
  // True when all of them did.
  bool ServiceStop();
  // The graceful restart: ServiceStop's drain, then the process ends through ReiniciaProcesso,
  // which writes the log out; the next process starts only after this one has ended. Returns only
  // with a stand-in terminator (tests): true when every call had finished.
  bool ReiniciarGracioso();
  // Calls being answered right now.
  int ChamadasEmCurso() const;
  TServidorWeb* Servidor() { return FServer.get(); }

 private:
  struct TChamadas;
  TConfiguracaoServidorWeb FConfiguracao;
  TWebchamada FWebchamada;
  std::chrono::seconds FLimiteReinicio;
  std::shared_ptr<TChamadas> FChamadas;
  std::unique_ptr<TServidorWeb> FServer;
};

// Service mode in the foreground: settings (the web section of the settings file, then
// "--porta=" / "--endereco=" of `argumentos`), ServiceStart, then wait for SIGTERM or SIGINT
// (ServiceStop, the end of the run recorded, the log written out) or for a restart that system
// management asks for (ReiniciarGracioso). 0 after a stop, a stop while still starting included;
// non-zero when the start fails.
int ExecutarServico(const std::vector<std::string>& argumentos);

}  // namespace vorzo
