#include "janelas/FormPrincipal.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <charconv>
#include <utility>

#include "framework/Aplicacao.hpp"
#include "framework/Log.hpp"
#include "server/ServidorWeb.hpp"

namespace vorzo::janelas {

namespace {

constexpr const char* kOrigem = "Tform_principal";

QPushButton* Botao(QWidget* pai, const char* nome, const char* texto, int x, int y, int largura) {
  auto* b = new QPushButton(QString::fromUtf8(texto), pai);
  b->setObjectName(nome);
  b->setGeometry(x, y, largura, 25);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

std::optional<int> PortaDoTexto(const std::string& texto) {
  // from_chars alone would take a sign.
  if (texto.empty() || texto.front() < '0' || texto.front() > '9') return std::nullopt;
  int porta = 0;
  const char* fim = texto.data() + texto.size();
  const auto [resto, erro] = std::from_chars(texto.data(), fim, porta);
  if (erro != std::errc() || resto != fim || porta < 1 || porta > 65535) return std::nullopt;
  return porta;
}

Tform_principal::Tform_principal(Navegador navegador, QWidget* owner)
    : QWidget(owner, Qt::Window), navegador_(std::move(navegador)) {
  if (!navegador_) navegador_ = AbrirNoNavegador;

  setObjectName("form_principal");
  setWindowTitle(QStringLiteral("Start"));
  resize(399, 235);

  Label1 = new QLabel(QStringLiteral("Port"), this);
  Label1->setObjectName("Label1");
  Label1->move(24, 48);
  Label1->adjustSize();
  EditPort = new QLineEdit(QStringLiteral("7080"), this);
  EditPort->setObjectName("EditPort");
  EditPort->setGeometry(24, 67, 121, 23);
  ButtonStart = Botao(this, "ButtonStart", "Start", 24, 112, 75);
  ButtonStop = Botao(this, "ButtonStop", "Stop", 105, 112, 75);
  ButtonOpenBrowser = Botao(this, "ButtonOpenBrowser", "Open Browser", 24, 160, 107);

  connect(ButtonStart, &QPushButton::clicked, this, [this] { ButtonStartClick(); });
  connect(ButtonStop, &QPushButton::clicked, this, [this] { ButtonStopClick(); });
  connect(ButtonOpenBrowser, &QPushButton::clicked, this, [this] { ButtonOpenBrowserClick(); });

  ApplicationEvents1Idle();
}

void Tform_principal::ApplicationEvents1Idle() {
  const bool ativo = FServer.Ativo();
  ButtonStart->setEnabled(!ativo);
  EditPort->setEnabled(!ativo);
  ButtonStop->setEnabled(ativo);
}

bool Tform_principal::StartServer() {
  bool serve = FServer.Ativo();
  if (!serve) {
    const std::string texto = EditPort->text().toStdString();
    if (const std::optional<int> porta = PortaDoTexto(texto); !porta) {
      GravarLog(std::string(kOrigem) + " - porta inválida: \"" + texto + "\"");
      TMensagens::MensagemErro("Porta inválida: " + texto);
    } else if (const std::optional<std::string> falha = FServer.Iniciar(*porta)) {
      TMensagens::MensagemErro(*falha);
    } else {
      serve = true;
    }
  }
  ApplicationEvents1Idle();
  return serve;
}

void Tform_principal::ButtonStartClick() { StartServer(); }

void Tform_principal::ButtonStopClick() {
  FServer.Parar();
  ApplicationEvents1Idle();
}

void Tform_principal::ButtonOpenBrowserClick() {
  if (!StartServer()) return;
  const std::string url = "http://localhost:" + std::to_string(FServer.Servidor()->Porta());
  if (!navegador_(url)) GravarLog(std::string(kOrigem) + " - o navegador não abriu " + url);
}

}  // namespace vorzo::janelas
