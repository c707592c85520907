#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <string>

#include "AmbienteJanelas.hpp"
#include "Captura.hpp"
#include "janelas/FormExibeErro.hpp"

namespace vorzo::teste {
namespace {

using janelas::Tform_exibe_erro;

std::string Juntar(const std::vector<std::string>& falhas) {
  std::string s;
  for (const auto& f : falhas) s += f + "\n";
  return s;
}

// Deletes a window the test left open; one that freed itself is already gone.
struct Janela {
  Janela() : form(new Tform_exibe_erro) {}
  ~Janela() { delete form.data(); }
  QPointer<Tform_exibe_erro> form;
};

TEST(FormExibeErro, ControlesTextosEDialogo) {
  Janela j;
  Tform_exibe_erro& f = *j.form;
  EXPECT_EQ(f.windowTitle().toStdString(), "Relatório de Advertências");
  EXPECT_EQ(f.BitBtn2->text().toStdString(), "&OK");
  EXPECT_EQ(f.btnExportar->text().toStdString(), "Exportar");
  // Panel1 holds Panel2 and btnExportar; Panel2 holds BitBtn2.
  EXPECT_EQ(f.Panel2->parentWidget(), f.Panel1);
  EXPECT_EQ(f.btnExportar->parentWidget(), f.Panel1);
  EXPECT_EQ(f.BitBtn2->parentWidget(), f.Panel2);
  EXPECT_EQ(f.ImageList1.size(), 3u);
  for (const QIcon& i : f.ImageList1) EXPECT_FALSE(i.isNull());
  EXPECT_EQ(f.tvErros->topLevelItemCount(), 0);
  EXPECT_EQ(f.dlgSaveTxt->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(f.dlgSaveTxt->defaultSuffix().toStdString(), "txt");
  EXPECT_EQ(f.dlgSaveTxt->nameFilters(), QStringList{"Arquivo (*.txt)"});
  EXPECT_FALSE(f.dlgSaveTxt->isVisible());
}

TEST(FormExibeErro, JanelaDePrimeiroNivelComEntradaPropria) {
  Janela j;
  j.form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(j.form.data()));
  EXPECT_TRUE(j.form->isWindow());
  EXPECT_EQ(j.form->parentWidget(), nullptr);
  EXPECT_EQ(j.form->windowType(), Qt::Window);
  ASSERT_NE(j.form->windowHandle(), nullptr);
  EXPECT_EQ(j.form->windowHandle()->transientParent(), nullptr);
}

TEST(FormExibeErro, OkFechaELiberaAJanela) {
  Janela j;
  j.form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(j.form.data()));
  QTest::mouseClick(j.form->BitBtn2, Qt::LeftButton);
  // Freed on close: gone once the deferred deletes run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(j.form.isNull());
}

TEST(FormExibeErro, ExportarNaoMudaNadaENaoAbreNada) {
  Janela j;
  auto* item = new QTreeWidgetItem(j.form->tvErros, QStringList{"Aviso de teste"});
  item->setIcon(0, j.form->ImageList1[1]);
  j.form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(j.form.data()));
  const QWidgetList antes = QApplication::topLevelWidgets();
  QTest::mouseClick(j.form->btnExportar, Qt::LeftButton);
  QTest::qWait(50);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(j.form.isNull());
  EXPECT_TRUE(j.form->isVisible());
  EXPECT_FALSE(j.form->dlgSaveTxt->isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) {
      EXPECT_EQ(w, j.form.data()) << w->metaObject()->className();
    }
  }
  EXPECT_EQ(QApplication::topLevelWidgets().size(), antes.size());
  ASSERT_EQ(j.form->tvErros->topLevelItemCount(), 1);
  EXPECT_EQ(j.form->tvErros->topLevelItem(0)->text(0).toStdString(), "Aviso de teste");
}

TEST(FormExibeErro, Capturas) {
  {
    Janela j;
    const Captura c = CapturarJanela(*j.form, "form_exibe_erro_vazia");
    EXPECT_TRUE(c.falhas.empty()) << Juntar(c.falhas);
  }
  Janela j;
  const char* avisos[][2] = {{"0", "Certificado digital vence em 10 dias"},
                             {"1", "Série da NFC-e do PDV 001 sem CSC"},
                             {"2", "Não foi possível ler o arquivo Pdv.ini"}};
  for (const auto& a : avisos) {
    auto* item = new QTreeWidgetItem(j.form->tvErros, QStringList{QString::fromUtf8(a[1])});
    item->setIcon(0, j.form->ImageList1[std::stoi(a[0])]);
  }
  const Captura c = CapturarJanela(*j.form, "form_exibe_erro_com_avisos");
  EXPECT_TRUE(c.falhas.empty()) << Juntar(c.falhas);
}

}  // namespace
}  // namespace vorzo::teste
