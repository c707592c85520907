#pragma once
// The stand-alone server window: the web API served in this process on the port typed in, with a
// button that opens its address in the browser. No mode of the executable opens it.
#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "janelas/ServidorEmProcesso.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vorzo {
class TServidorWeb;
}

namespace vorzo::janelas {

// A port as typed: decimal digits only, 1 to 65535; anything else is none. A wider number would
// not be the port the server binds (a port is 16 bits), and 0 would bind any free one.
std::optional<int> PortaDoTexto(const std::string& texto);

class Tform_principal : public QWidget {
 public:
  // Opens an address in the browser; false when it could not. Empty: AbrirNoNavegador.
  using Navegador = std::function<bool(const std::string& url)>;
  explicit Tform_principal(Navegador navegador = {}, QWidget* owner = nullptr);

  void ButtonStartClick();
  void ButtonStopClick();
  void ButtonOpenBrowserClick();
  // Start and the port while the server is inactive, Stop while it is active; run after every
  // change of the server's state, where the window's idle event would have caught it.
  void ApplicationEvents1Idle();

  // The server, while it is serving.
  TServidorWeb* Servidor() const { return FServer.Servidor(); }

  QLabel* Label1;
  QLineEdit* EditPort;
  QPushButton* ButtonStart;
  QPushButton* ButtonStop;
  QPushButton* ButtonOpenBrowser;

 private:
  // Serves on the port of EditPort unless it already serves; false, with a box saying why, when
  // it does not serve.
  bool StartServer();

  Navegador navegador_;
  TServidorEmProcesso FServer{"Tform_principal"};
};

}  // namespace vorzo::janelas
