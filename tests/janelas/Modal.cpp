#include "Modal.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace vorzo::teste {

struct RespostaModal::Estado {
  std::function<void(QWidget&)> acao;
  QTimer timer;
  QElapsedTimer desde;
  int prazoMs = 0;
  bool respondeu = false;
};

RespostaModal::RespostaModal(std::function<void(QWidget&)> acao, int prazoMs)
    : estado_(std::make_shared<Estado>()) {
  estado_->acao = std::move(acao);
  estado_->prazoMs = prazoMs;
  estado_->desde.start();
  estado_->timer.setInterval(5);
  Estado* e = estado_.get();
  QObject::connect(&e->timer, &QTimer::timeout, [e] {
    QWidget* caixa = QApplication::activeModalWidget();
    if (caixa && caixa->isVisible()) {
      e->timer.stop();
      e->respondeu = true;
      e->acao(*caixa);
    } else if (e->desde.elapsed() > e->prazoMs) {
      e->timer.stop();
    }
  });
  e->timer.start();
}

RespostaModal::~RespostaModal() { estado_->timer.stop(); }

bool RespostaModal::Respondeu() const { return estado_->respondeu; }

}  // namespace vorzo::teste
