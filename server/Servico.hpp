#pragma once
// The modes of the executable and the service under systemd: /INSTALL and /UNINSTALL of the unit
// ServicoVorzo.service, the replay of a stored sale package, and the service itself, serving in
// the foreground as the unit's main process until SIGTERM or SIGINT.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/ServidorWeb.hpp"

namespace vorzo {

class TIniArquivo;

inline constexpr const char* kNomeServico = "ServicoVorzo";
inline constexpr const char* kNomeUnidadeServico = "ServicoVorzo.service";
inline constexpr const char* kDescricaoServico = "ZelvanoVorzoService";
inline constexpr const char* kArquivoPacoteMocado = "VORZO_GERAR_VENDA.json";

// ---- Modes ----

enum class TModoExecucao { Replay, Configurador, Instalar, Desinstalar, Servico };

// From the command line already stored (DefinirLinhaComando): first argument "DEBUG" or
// ModoMocado -> replay; first argument "CONFIG" -> configurator; "/INSTALL" or "/UNINSTALL"
// (any letter case) -> those; anything else -> the service.
TModoExecucao ModoDaLinhaComando();

// Runs the mode of the command line; the process's exit code. "--version" is handled before.
int ExecutarModo();

// Replay: only with ModoMocado, the package stored in VORZO_GERAR_VENDA.json beside the
// executable runs once as GERAR_VENDA without the token check; no port is opened. 0 unless the
// dispatcher raised.
int ExecutarPacoteMocado();

// The configurator window is not part of this build: logged, exit code 2.
int ExecutarConfigurador();

// ---- systemd unit ----

struct TConfiguracaoServico {
  std::filesystem::path pastaUnidades = "/etc/systemd/system";
  std::string usuario;              // User= of the unit; empty: root
  std::filesystem::path systemctl;  // empty: the platform's default
};

// Section "SERVICO" of the settings file: PASTA_UNIDADES, USUARIO, SYSTEMCTL.
TConfiguracaoServico LerConfiguracaoServico(const TIniArquivo& ini);

// The text of ServicoVorzo.service. The executable path and the station root are quoted for
// systemd; throws vorzo::Erro when a value cannot go into a unit file safely (control
// characters, a user name that is not a plain name).
std::string TextoUnidadeServico(const std::filesystem::path& executavel, const std::string& usuario,
                                const std::filesystem::path& raizMirtelo);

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
  explicit TServicoVorzo(TConfiguracaoServidorWeb configuracao, TWebchamada webchamada = {});
  ~TServicoVorzo();

  // Warns when no access token is configured, proves the database answers (a connection through
  // UtilsDB::getConexao, closed again; system management will run its start sequence on it),
  // then listens. False, logged, when either fails: the process must end so that systemd starts
  // it again.
  bool ServiceStart();
  // Stops accepting and lets the calls in flight finish (bounded). True when all of them did.
  bool ServiceStop();
  TServidorWeb* Servidor() { return FServer.get(); }

 private:
  TConfiguracaoServidorWeb FConfiguracao;
  TWebchamada FWebchamada;
  std::unique_ptr<TServidorWeb> FServer;
};

// Service mode in the foreground: settings (the web section of the settings file, then
// "--porta=" / "--endereco=" of `argumentos`), ServiceStart, wait for SIGTERM or SIGINT,
// ServiceStop, the log written out. 0 after a stop; non-zero when the start fails.
int ExecutarServico(const std::vector<std::string>& argumentos);

}  // namespace vorzo
