#include "janelas/ServidorEmProcesso.hpp"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <exception>
#include <utility>

#include "framework/Log.hpp"
#include "server/ServidorWeb.hpp"
#include "server/SistemaGerenciamento.hpp"
#include "server/ZelvanoVorzoServer.hpp"

namespace vorzo::janelas {

bool AbrirNoNavegador(const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

TServidorEmProcesso::TServidorEmProcesso(std::string origem) : origem_(std::move(origem)) {}

TServidorEmProcesso::~TServidorEmProcesso() { Parar(); }

bool TServidorEmProcesso::Ativo() const { return servidor_ && servidor_->Ativo(); }

std::optional<std::string> TServidorEmProcesso::Iniciar(int porta) {
  if (Ativo()) return std::nullopt;
  Parar();
  // A call may ask for a restart (ErroFatal): it only gets the restart's fault. Ending the process
  // would end the window, and the configurator's installation's running service with it.
  const std::string origem = origem_;
  DefinirReinicioGracioso([origem](const std::string& motivo) {
    GravarLog(origem + " - servidor de teste: reinicio pedido (" + motivo + ") e ignorado");
  });
  TConfiguracaoServidorWeb configuracao;
  configuracao.porta = porta;
  auto servidor = std::make_unique<TServidorWeb>(configuracao, [](const soap::TChamadaWebchamada& c) {
    return webchamada(c.funcao, c.parametro, c.token);
  });
  try {
    servidor->Iniciar();
  } catch (const std::exception& e) {
    const std::string texto = "Falha ao iniciar servidor na porta " + std::to_string(porta) + ": " + e.what();
    GravarLog(origem_ + " - " + texto);
    return texto;
  }
  servidor_ = std::move(servidor);
  GravarLog(origem_ + " - servidor de teste na porta " + std::to_string(servidor_->Porta()));
  return std::nullopt;
}

void TServidorEmProcesso::Parar() {
  if (!servidor_) return;
  if (!servidor_->Parar()) {
    // A call still runs on it: the server's state must outlive it.
    (void)servidor_.release();
    GravarLog(origem_ + " - servidor de teste parado com chamada em curso");
  }
  servidor_.reset();
}

}  // namespace vorzo::janelas
