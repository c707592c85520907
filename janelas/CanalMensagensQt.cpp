#include "janelas/CanalMensagensQt.hpp"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>

namespace vorzo::janelas {

namespace {

// The texts come with Windows line ends ("\r\n"); a box shows a bare "\r" as a character.
QString TextoDaCaixa(const std::string& texto) {
  QString t = QString::fromStdString(texto);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QChar('\r'), QChar('\n'));
  return t;
}

void NoTopo(QWidget& caixa) { caixa.setWindowFlag(Qt::WindowStaysOnTopHint, true); }

}  // namespace

CanalMensagensQt::CanalMensagensQt() : somenteLog_(CanalMensagensSomenteLog()) {}

bool CanalMensagensQt::NaThreadDasJanelas() const {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}

void CanalMensagensQt::Mostrar(TipoMensagem tipo, const std::string& titulo, const std::string& texto) {
  if (!NaThreadDasJanelas()) return somenteLog_->Mostrar(tipo, titulo, texto);
  const QMessageBox::Icon icone = tipo == TipoMensagem::Sistema ? QMessageBox::NoIcon
                                  : tipo == TipoMensagem::Falha  ? QMessageBox::Critical
                                                                 : QMessageBox::Information;
  QMessageBox caixa(icone, QString::fromStdString(titulo), TextoDaCaixa(texto), QMessageBox::Ok);
  caixa.setDefaultButton(QMessageBox::Ok);
  NoTopo(caixa);
  caixa.exec();
}

bool CanalMensagensQt::Confirmar(const std::string& titulo, const std::string& texto, bool simComoPadrao) {
  if (!NaThreadDasJanelas()) return somenteLog_->Confirmar(titulo, texto, simComoPadrao);
  QMessageBox caixa(QMessageBox::Question, QString::fromStdString(titulo), TextoDaCaixa(texto),
                    QMessageBox::Yes | QMessageBox::No);
  caixa.setDefaultButton(simComoPadrao ? QMessageBox::Yes : QMessageBox::No);
  // Esc or closing the box is no "Yes".
  caixa.setEscapeButton(QMessageBox::No);
  NoTopo(caixa);
  return caixa.exec() == QMessageBox::Yes;
}

std::string CanalMensagensQt::Digitar(const std::string& titulo, const std::string& subTitulo,
                                      const std::string& conteudo) {
  if (!NaThreadDasJanelas()) return somenteLog_->Digitar(titulo, subTitulo, conteudo);
  QInputDialog caixa;
  caixa.setInputMode(QInputDialog::TextInput);
  caixa.setWindowTitle(QString::fromStdString(titulo));
  caixa.setLabelText(TextoDaCaixa(subTitulo));
  caixa.setTextValue(QString::fromStdString(conteudo));
  NoTopo(caixa);
  if (caixa.exec() != QDialog::Accepted) return conteudo;
  return caixa.textValue().toStdString();
}

}  // namespace vorzo::janelas
