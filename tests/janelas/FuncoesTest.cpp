#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

#include "janelas/Funcoes.hpp"

namespace vorzo::teste {
namespace {

using janelas::TFuncoes;

// A shown, active window with the edit under test and a second edit to move the focus to.
class TelaEdit {
 public:
  TelaEdit() {
    auto* l = new QVBoxLayout(&tela);
    edit = new QLineEdit(&tela);
    outro = new QLineEdit(&tela);
    l->addWidget(edit);
    l->addWidget(outro);
    tela.show();
    tela.activateWindow();
    ativa = QTest::qWaitForWindowActive(&tela);
    outro->setFocus();
  }
  QWidget tela;
  QLineEdit* edit;
  QLineEdit* outro;
  bool ativa = false;
};

std::string Texto(const QLineEdit* e) { return e->text().toStdString(); }

// QTest's key clicks take ASCII alone; other characters go as key events carrying their text.
void Digitar(QWidget* w, const char* utf8) {
  for (const QChar ch : QString::fromUtf8(utf8)) {
    if (ch.unicode() < 128) {
      QTest::keyClick(w, static_cast<char>(ch.unicode()));
    } else {
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
  }
}

TEST(Funcoes, ApenasNumerosDescartaOQueNaoEDigito) {
  struct Caso {
    const char* digitado;
    const char* esperado;
  };
  const Caso casos[] = {
      {"a1b2,3.4-5 ", "12345"},
      {"R$ 10,00", "1000"},
      {"0987654321", "0987654321"},
      {"ção5", "5"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.digitado);
    TelaEdit t;
    TFuncoes::Edit_ApenasNumeros(t.edit);
    Digitar(t.edit, c.digitado);
    EXPECT_EQ(Texto(t.edit), c.esperado);
  }
}

TEST(Funcoes, ApenasNumerosDeixaPassarApagarEnterESetas) {
  TelaEdit t;
  TFuncoes::Edit_ApenasNumeros(t.edit);
  int enter = 0;
  QObject::connect(t.edit, &QLineEdit::returnPressed, [&] { ++enter; });
  QTest::keyClicks(t.edit, "123");
  QTest::keyClick(t.edit, Qt::Key_Backspace);
  EXPECT_EQ(Texto(t.edit), "12");
  QTest::keyClick(t.edit, Qt::Key_Left);
  QTest::keyClicks(t.edit, "9");
  EXPECT_EQ(Texto(t.edit), "192");
  QTest::keyClick(t.edit, Qt::Key_Return);
  EXPECT_EQ(enter, 1);
}

TEST(Funcoes, FormatacaoAoEntrarEAoSair) {
  struct Caso {
    const char* nome;
    int casas;
    const char* inicial;
    const char* digitado;  // after entering, on the cleared edit; nullptr: nothing typed
    const char* aoEntrar;
    const char* aoSair;
  };
  const Caso casos[] = {
      {"2 casas com milhar", 2, "1.234,56", nullptr, "123456", "1.234,56"},
      {"3 casas", 3, "1,234", nullptr, "1234", "1,234"},
      {"3 casas com milhares", 3, "1.234.567,891", nullptr, "1234567891", "1.234.567,891"},
      {"2 casas sem decimais", 2, "5", nullptr, "500", "5,00"},
      {"2 casas digitadas da direita", 2, "1.234,56", "98765", "123456", "987,65"},
      {"3 casas digitadas", 3, "", "5", "0", "0,005"},
      {"texto que nao e numero", 2, "abc", nullptr, "0", "0,00"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TelaEdit t;
    ASSERT_TRUE(t.ativa);
    t.edit->setText(QString::fromUtf8(c.inicial));
    TFuncoes::Edit_ApenasNumeros(t.edit);
    TFuncoes::Edit_SetaFormatacao(t.edit, c.casas);
    t.edit->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(Texto(t.edit), c.aoEntrar);
    if (c.digitado) {
      t.edit->clear();
      QTest::keyClicks(t.edit, c.digitado);
    }
    QTest::keyClick(t.edit, Qt::Key_Tab);
    ASSERT_TRUE(t.outro->hasFocus());
    EXPECT_EQ(Texto(t.edit), c.aoSair);
  }
}

TEST(Funcoes, FormatacaoDeOutrasCasasNaoMudaNada) {
  TelaEdit t;
  ASSERT_TRUE(t.ativa);
  t.edit->setText("1.234,56");
  TFuncoes::Edit_SetaFormatacao(t.edit, 4);
  t.edit->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(t.edit, Qt::Key_Tab);
  EXPECT_EQ(Texto(t.edit), "1.234,56");
}

TEST(Funcoes, FormatacaoDefinidaDuasVezesAjustaUmaVez) {
  TelaEdit t;
  ASSERT_TRUE(t.ativa);
  t.edit->setText("1,5");
  TFuncoes::Edit_SetaFormatacao(t.edit, 2);
  TFuncoes::Edit_SetaFormatacao(t.edit, 3);
  t.edit->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(Texto(t.edit), "1500");
}

}  // namespace
}  // namespace vorzo::teste
