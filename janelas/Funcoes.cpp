#include "janelas/Funcoes.hpp"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <cstdint>
#include <string>

#include "framework/Erro.hpp"
#include "framework/Numeros.hpp"
#include "framework/ValorExato.hpp"

namespace vorzo::janelas {

namespace {

const char* const kNomeFiltro = "TFuncoesFiltro";

class FiltroEdit : public QObject {
 public:
  explicit FiltroEdit(QLineEdit* edit) : QObject(edit), edit_(edit) {
    setObjectName(kNomeFiltro);
    edit->installEventFilter(this);
  }
  bool apenasNumeros = false;
  int casas = 0;

  bool eventFilter(QObject* alvo, QEvent* evento) override {
    if (alvo != edit_) return false;
    switch (evento->type()) {
      case QEvent::KeyPress:
        return apenasNumeros && TFuncoes::EventoOnKeyPress(*static_cast<QKeyEvent*>(evento));
      case QEvent::FocusIn:
        if (Muda(*static_cast<QFocusEvent*>(evento))) Entrar();
        return false;
      case QEvent::FocusOut:
        if (Muda(*static_cast<QFocusEvent*>(evento))) Sair();
        return false;
      default:
        return false;
    }
  }

 private:
  // A menu opening over the window or the window losing the screen leaves the focus where it
  // is in the form: no enter or exit of the edit.
  static bool Muda(const QFocusEvent& e) {
    return e.reason() != Qt::PopupFocusReason && e.reason() != Qt::ActiveWindowFocusReason;
  }
  void Entrar() {
    if (casas == 2) TFuncoes::EventoOnEnter2Casas(edit_);
    if (casas == 3) TFuncoes::EventoOnEnter3Casas(edit_);
  }
  void Sair() {
    if (casas == 2) TFuncoes::EventoOnExit2Casas(edit_);
    if (casas == 3) TFuncoes::EventoOnExit3Casas(edit_);
  }
  QLineEdit* edit_;
};

FiltroEdit& Filtro(QLineEdit* edit) {
  auto* f = edit->findChild<FiltroEdit*>(kNomeFiltro, Qt::FindDirectChildrenOnly);
  return f ? *f : *new FiltroEdit(edit);
}

}  // namespace

void TFuncoes::Edit_ApenasNumeros(QLineEdit* edit) { Filtro(edit).apenasNumeros = true; }

void TFuncoes::Edit_SetaFormatacao(QLineEdit* edit, int casas) {
  if (casas != 2 && casas != 3) return;
  Filtro(edit).casas = casas;
}

bool TFuncoes::EventoOnKeyPress(const QKeyEvent& tecla) {
  switch (tecla.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return false;
    default:
      break;
  }
  const QString texto = tecla.text();
  if (texto.isEmpty()) return false;
  return !(texto.size() == 1 && texto[0] >= QChar('0') && texto[0] <= QChar('9'));
}

void TFuncoes::EventoOnEnter2Casas(QLineEdit* edit) { AjustaCasasDecimais(edit, 2, true); }
void TFuncoes::EventoOnExit2Casas(QLineEdit* edit) { AjustaCasasDecimais(edit, 2, false); }
void TFuncoes::EventoOnEnter3Casas(QLineEdit* edit) { AjustaCasasDecimais(edit, 3, true); }
void TFuncoes::EventoOnExit3Casas(QLineEdit* edit) { AjustaCasasDecimais(edit, 3, false); }

void TFuncoes::AjustaCasasDecimais(QLineEdit* edit, int casas, bool entrando) {
  std::string texto = edit->text().toStdString();
  std::erase(texto, '.');
  Currency valor;
  try {
    valor = Currency::DeTexto(texto);
  } catch (const ErroConversao&) {
    valor = Currency();
  }
  const int64_t fator = casas == 3 ? 1000 : 100;
  try {
    if (entrando) {
      edit->setText(QString::fromStdString(C(ValorExato(valor) * ValorExato::DeInteiro(fator)).Texto()));
    } else {
      const Currency v = C(ValorExato(valor) / ValorExato::DeInteiro(fator));
      edit->setText(QString::fromStdString(FormatarMascara(casas == 3 ? ",0.000" : ",0.00", v)));
    }
  } catch (const ErroConversao&) {
    // A number too large for an amount stays as it was typed.
  }
}

}  // namespace vorzo::janelas
