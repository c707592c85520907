#pragma once
// The configurator: what the installer at the station sees with CONFIG. On opening it brings the
// station database's schema up to date; then it installs, removes, starts and stops the systemd
// service, edits the database connection, follows the application log and runs the web API in
// this process for a test.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>

#include "janelas/ServidorEmProcesso.hpp"
#include "janelas/VisorLog.hpp"
#include "platform/Processos.hpp"
#include "platform/Servicos.hpp"

class QAction;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QStatusBar;
class QTimer;

namespace vorzo {
class TConexao;
class TServidorWeb;
}  // namespace vorzo

namespace vorzo::janelas {

// The service's executable as the configurator installs it: <root>/Services/ZelvanoVorzo/.
std::filesystem::path PastaInstalacao();
std::filesystem::path ExecutavelInstalacao();

// What the configurator talks to; each empty member takes the real one.
struct TDependenciasConfigurador {
  // The service manager (systemctl; full access is root's).
  std::shared_ptr<plataforma::IControleServicos> servicos;
  // Runs the installed executable with /INSTALL or /UNINSTALL (plataforma::ExecutarPrograma).
  using Executor = std::function<plataforma::ResultadoPrograma(
      const std::vector<std::string>&, std::chrono::milliseconds, const plataforma::OpcoesPrograma&)>;
  Executor executar;
  // Opens an address in the desktop's browser (QDesktopServices::openUrl); false when it could not.
  std::function<bool(const std::string& url)> navegador;
  // Asks the application to end (the window closes once the current event is done).
  std::function<void()> encerrar;
  // The start and stop polls' interval.
  std::chrono::milliseconds intervaloConsulta{1000};
  // How long the unit must keep one state, with no restart, for it to count: up for a start to be
  // done (a unit that fails at every run is up for a moment in each), failed for a restarting
  // unit to be given up by systemd, up again for it to have recovered.
  std::chrono::milliseconds estabilidade{std::chrono::seconds(2)};
  // How long /INSTALL and /UNINSTALL may take.
  std::chrono::milliseconds limiteInstalacao{std::chrono::seconds(60)};
  // The in-process test server's port.
  int portaServidor = 7080;
  // The log followed; empty: CaminhoArquivoLog().
  std::filesystem::path arquivoLog;
  // Why the settings file may not decide the service (LerConfiguracaoProtegida), and the command
  // that mends it: when set, it is logged and shown on the status bar, and nothing of the service
  // is asked or done.
  std::string recusaConfiguracao;
  std::string correcaoConfiguracao;
};

class Tform_configuracao_Vorzo : public QMainWindow {
 public:
  explicit Tform_configuracao_Vorzo(TDependenciasConfigurador dependencias = {}, QWidget* owner = nullptr);
  ~Tform_configuracao_Vorzo() override;

  void FormShow();
  void btnInstalarClick();
  void btnDesinstalarClick();
  void btnStartClick();
  void btnStopClick();
  void btnConexaoClick();
  void actConfigurarServicoExecute();
  void ButtonStartClick();
  void ButtonStopClick();
  void ButtonOpenBrowserClick();
  void cxCbxAtualizarLogPropertiesEditValueChanged();
  void tmrLogTimer();

  // The in-process server, when it is serving.
  TServidorWeb* Servidor() const;
  bool ServicoInstalado() const { return FservicoInstalado; }
  // FormShow has run to its end (it runs once the shown window is on the screen).
  bool Aberta() const { return aberta_; }
  bool ServicoStartado() const { return FservicoStartado; }
  // Its start failed and systemd keeps starting it again.
  bool ServicoReiniciando() const { return FservicoReiniciando; }

 protected:
  void showEvent(QShowEvent* evento) override;

 private:
  void AtualizarBotoes();
  void VerificarServico();
  void SetServicoInstalado(bool instalado);
  void SetServicoStartado(bool startado);
  // Failed and started again by systemd: shown as restarting, with "Parar" to end it, and
  // followed by the poll until it stays up, stays down or is stopped.
  void SetServicoReiniciando(const plataforma::SituacaoInicio& situacao);
  void IniciarServidorHttp();
  // In place of the hint event: Start while the server is inactive, Stop while it is active.
  void AtualizarBotoesServidor();
  void Status(const QString& texto);
  // Runs the installed executable with the switch and waits for it, the window live; an error box
  // when it failed (its exit code or signal; its reason is in the log). False when it is missing.
  bool ExecutarInstalacao(const char* chave);
  void ConsultarTransicao();
  void ConsultarInicio(const plataforma::SituacaoInicio& situacao);
  void ConsultarReinicio(const plataforma::SituacaoInicio& situacao);
  void EncerrarConsulta();
  // Whether the unit has shown this state and restart count for `estabilidade` (the clock starts
  // at the first look that shows them).
  bool Firme(const plataforma::SituacaoInicio& situacao);

  TDependenciasConfigurador dep_;
  std::unique_ptr<TConexao> FConexao;
  bool aberta_ = false;
  bool FservicoInstalado = false;
  bool FservicoStartado = false;
  bool FservicoReiniciando = false;
  TServidorEmProcesso FServer{"Tform_configuracao_Vorzo"};
  TVisorLog visor_;

  // The start or stop being followed, or the restarts of a unit whose start failed.
  enum class Transicao { Nenhuma, Iniciando, Parando, Reiniciando };
  Transicao transicao_ = Transicao::Nenhuma;
  std::chrono::steady_clock::time_point inicioTransicao_{};
  // The state and restart count of the last look, and since when the looks show them.
  plataforma::EstadoServico estadoVisto_ = plataforma::EstadoServico::Desconhecido;
  int reiniciosVistos_ = -1;
  std::chrono::steady_clock::time_point vistoDesde_{};
  // A start's wait when the unit does not say its own start timeout (the unit /INSTALL writes has 120 s).
  static constexpr std::chrono::milliseconds kLimiteInicioPadrao{std::chrono::seconds(120)};
  QTimer* tmrConsulta_;

 public:
  QStackedWidget* pgcServico;
  QWidget* tsServico;
  QLabel* lbl8;
  QLabel* lblVersao;
  QLabel* Label1;
  QPushButton* btnInstalar;
  QPushButton* btnDesinstalar;
  QPushButton* btnStart;
  QPushButton* btnStop;
  QPushButton* btnConexao;
  QCheckBox* cxCbxAtualizarLog;
  QPlainTextEdit* mmoLog;
  QStatusBar* stsMessage;
  QPushButton* ButtonStart;
  QPushButton* ButtonStop;
  QPushButton* ButtonOpenBrowser;
  QTimer* tmrLog;
  QAction* actIncluir;
  QAction* actAlterar;
  QAction* actSair;
  QAction* actSalvar;
  QAction* actConfigurarServico;
};

// CONFIG: the windows' application object, the message boxes and the connection window's hook,
// the configurator, the fiscal data module and the warnings window, in that order; 0 once the
// configurator closes. Without a display, or with one that does not open for this user: a
// message on standard error and in the log, 1.
int ExecutarConfigurador(int& argc, char** argv);

}  // namespace vorzo::janelas
