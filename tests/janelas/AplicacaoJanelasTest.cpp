#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "AmbienteJanelas.hpp"
#include "janelas/AplicacaoJanelas.hpp"
#include "platform/Erro.hpp"
#include "sales/recibos/AmbienteGrafico.hpp"

namespace vorzo::teste {
namespace {

TEST(AplicacaoJanelas, GuardaOLocaleDoProcesso) {
  // The environment offered Qt another locale; the process must still have its own.
  ASSERT_NE(LocaleAoIniciar().antes, "C.UTF-8");
  EXPECT_EQ(LocaleAoIniciar().depois, LocaleAoIniciar().antes);
}

TEST(AplicacaoJanelas, ORecibosUsaOMesmoObjetoDeAplicacao) {
  QCoreApplication* app = QCoreApplication::instance();
  ASSERT_NE(qobject_cast<QApplication*>(app), nullptr);
  EXPECT_TRUE(fiscal::AmbienteGraficoIniciado());
  fiscal::IniciarAmbienteGrafico();
  EXPECT_EQ(QCoreApplication::instance(), app);
  // And the receipts paint through it.
  QImage imagem(20, 20, QImage::Format_RGB32);
  imagem.fill(Qt::white);
  fiscal::ExecutarPintura([&] {
    QPainter p(&imagem);
    p.fillRect(0, 0, 10, 10, Qt::black);
  });
  EXPECT_EQ(imagem.pixel(5, 5), qRgb(0, 0, 0));
}

TEST(AplicacaoJanelas, UmSegundoObjetoERecusado) {
  int argc = 1;
  char nome[] = "segundo";
  char* argv[] = {nome, nullptr};
  EXPECT_THROW(janelas::IniciarAplicacaoJanelas(argc, argv), Erro);
}

}  // namespace
}  // namespace vorzo::teste
