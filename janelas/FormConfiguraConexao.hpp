#pragma once
// The database connection window: the installer types the server and port, connects, picks the
// database from the server's list (or creates one) and saves it into a connection settings file;
// the program then ends, so that it starts again on the new settings.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QDialog>

#include "janelas/CriaBanco.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;

namespace vorzo {
class TConexao;
}

namespace vorzo::janelas {

// A new database's name: lower-case letters, digits and "_", not starting with a digit, at most
// 60 characters (what the window's list holds, so the name made can be chosen and saved). It
// reaches a script's command line and the settings; a peer that writes it unquoted folds it to
// lower case, so an upper-case name would lead it to another database.
bool NomeBancoValido(const std::string& nome);

class Tform_configura_conexao : public QDialog {
 public:
  // What ends the application after a save outside configurator mode; the default writes out the
  // log and ends the process with code 0.
  using Encerrar = std::function<void()>;

  // `configurador`: configurator mode (the window gets its system menu and Esc closes it; saving
  // appends the connection to Tolvani.ini instead of writing the settings file). `arquivoIni`:
  // the settings file edited.
  Tform_configura_conexao(QWidget* owner, bool configurador, std::filesystem::path arquivoIni,
                          Encerrar encerrar = {}, std::chrono::milliseconds limiteCriaBanco = kLimiteCriaBanco);
  ~Tform_configura_conexao() override;

  void FormShow();
  void btnConectarClick();
  void btnGravarClick();
  void btnNovoBancoClick();

  // Without border icons the window closes only through "Salvar"; Esc does nothing.
  void reject() override;

 protected:
  void showEvent(QShowEvent* evento) override;
  void closeEvent(QCloseEvent* evento) override;

 private:
  // The attempt loop on the edits' server and port, the file's user, password and pause, off the
  // window's thread; the window takes no input meanwhile but keeps painting.
  std::unique_ptr<TConexao> Conectar(const std::string& base, bool& conectado);
  void MostrarConectado(bool conectado);
  void AtualizarSalvar();
  bool GravarArquivoIni(const std::string& base);
  bool GravarTolvani(const std::string& base);
  bool BancoNaLista(const std::string& nome) const;

  bool bConfigurador;
  std::filesystem::path ini;
  Encerrar encerrar_;
  std::chrono::milliseconds limiteCriaBanco_;
  bool fechando_ = false;

  QStackedWidget* pgcConexao;
  QWidget* tsConexao;
  QLabel* lbl8;
  QLabel* lblIp;
  QLineEdit* edtIp;
  QLabel* lblPorta;
  QLineEdit* edtPorta;
  QPushButton* btnConectar;
  QLabel* lblNomeBanco;
  QComboBox* cbbNomeBanco;
  QToolButton* btnNovoBanco;
  QPushButton* btnGravar;
  QStandardItemModel* cdsBancos;
};

// The window UtilsDB::getConexao shows when a connection that may open a window fails: modal on
// the settings file, on the windows' thread only (elsewhere the failure is only logged). The
// configurator mode calls this once its application object exists.
void RegistrarJanelaConexaoBanco();

}  // namespace vorzo::janelas
