#include <gtest/gtest.h>

#include <QPushButton>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Captura.hpp"
#include "Modal.hpp"
#include "framework/Aplicacao.hpp"
#include "janelas/CanalMensagensQt.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {
namespace {

// What a box showed, read inside its own loop before it was answered.
struct CaixaVista {
  bool vista = false;
  std::string titulo, texto;
  QMessageBox::Icon icone = QMessageBox::NoIcon;
  QMessageBox::StandardButtons botoes;
  QMessageBox::StandardButton padrao = QMessageBox::NoButton;
  bool noTopo = false;
};

class CanalMensagensQtTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    AplicacaoGlobal = std::make_unique<TAplicacao>();
    AplicacaoGlobal->AppDef.ProductName = "Produto de Teste";
    DefinirCanalMensagens(std::make_shared<janelas::CanalMensagensQt>());
  }

  // Runs `chamar`, answering its message box with `responder` after noting what it showed.
  CaixaVista Chamar(const std::function<void()>& chamar, const std::function<void(QMessageBox&)>& responder) {
    CaixaVista vista;
    RespostaModal resposta([&](QWidget& w) {
      auto* caixa = qobject_cast<QMessageBox*>(&w);
      if (!caixa) {
        ADD_FAILURE() << "a modal that is no message box: " << w.metaObject()->className();
        w.close();
        return;
      }
      vista.vista = true;
      vista.titulo = caixa->windowTitle().toStdString();
      vista.texto = caixa->text().toStdString();
      vista.icone = caixa->icon();
      vista.botoes = caixa->standardButtons();
      vista.padrao = caixa->standardButton(caixa->defaultButton());
      vista.noTopo = caixa->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      responder(*caixa);
    });
    chamar();
    EXPECT_TRUE(resposta.Respondeu());
    return vista;
  }

  RaizTemporaria raiz;
};

void Clicar(QMessageBox& caixa, QMessageBox::StandardButton botao) { caixa.button(botao)->click(); }

TEST_F(CanalMensagensQtTeste, CadaTipoDeCaixaComTituloTextoIconeEBotao) {
  struct Caso {
    const char* nome;
    std::function<void()> chamar;
    const char* texto;
    QMessageBox::Icon icone;
  };
  const Caso casos[] = {
      {"aviso", [] { TMensagens::MensagemAviso("Atenção ao caixa"); }, "Atenção ao caixa", QMessageBox::Information},
      // The error box takes the information icon too, as the warning does.
      {"erro", [] { TMensagens::MensagemErro("Falhou\r\nDe novo"); }, "Falhou\nDe novo", QMessageBox::Information},
      // A setting the system refused: the error box proper.
      {"falha", [] { TMensagens::MensagemFalha("Recusado\r\nFaça à mão"); }, "Recusado\nFaça à mão",
       QMessageBox::Critical},
      {"sistema", [] { TMensagens::MensagemSistema("Pronto"); }, "Pronto", QMessageBox::NoIcon},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const CaixaVista v = Chamar(c.chamar, [](QMessageBox& b) { Clicar(b, QMessageBox::Ok); });
    EXPECT_EQ(v.titulo, "Produto de Teste");
    EXPECT_EQ(v.texto, c.texto);
    EXPECT_EQ(v.icone, c.icone);
    EXPECT_EQ(v.botoes, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(v.padrao, QMessageBox::Ok);
    EXPECT_TRUE(v.noTopo);
  }
}

// The error box proper, as the configurator shows refused recovery settings.
TEST_F(CanalMensagensQtTeste, CapturaDaCaixaDeFalha) {
  Captura captura;
  const CaixaVista v = Chamar(
      [] { TMensagens::MensagemFalha("Não foi possivel colocar as configurações de Recuperação.\r\nFavor fazer manualmente."); },
      [&](QMessageBox& b) {
        captura = CapturarJanela(b, "caixa_falha_recuperacao");
        Clicar(b, QMessageBox::Ok);
      });
  EXPECT_EQ(v.icone, QMessageBox::Critical);
  EXPECT_TRUE(std::filesystem::exists(captura.arquivo));
  std::string falhas;
  for (const std::string& f : captura.falhas) falhas += f + "\n";
  EXPECT_TRUE(captura.falhas.empty()) << falhas;
}

TEST_F(CanalMensagensQtTeste, TextoEmBrancoNaoAbreCaixa) {
  RespostaModal resposta([](QWidget& w) { w.close(); }, 200);
  TMensagens::MensagemAviso("   ");
  TMensagens::MensagemErro("");
  TMensagens::MensagemSistema(" \t");
  QTest::qWait(250);
  EXPECT_FALSE(resposta.Respondeu());
}

TEST_F(CanalMensagensQtTeste, ConfirmacaoComOBotaoPadraoPedido) {
  struct Caso {
    const char* nome;
    bool simComoPadrao;
    std::function<void(QMessageBox&)> responder;
    bool esperado;
  };
  const Caso casos[] = {
      {"Enter com Sim padrão", true, [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); }, true},
      {"Enter com Não padrão", false, [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); }, false},
      {"Sim clicado com Não padrão", false, [](QMessageBox& b) { Clicar(b, QMessageBox::Yes); }, true},
      {"Não clicado com Sim padrão", true, [](QMessageBox& b) { Clicar(b, QMessageBox::No); }, false},
      {"Esc com Sim padrão", true, [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    bool resposta = !c.esperado;
    const CaixaVista v = Chamar([&] { resposta = TMensagens::MensagemConfirmacao("Apagar?", c.simComoPadrao); },
                                c.responder);
    EXPECT_EQ(resposta, c.esperado);
    EXPECT_EQ(v.titulo, "Produto de Teste");
    EXPECT_EQ(v.texto, "Apagar?");
    EXPECT_EQ(v.icone, QMessageBox::Question);
    EXPECT_EQ(v.botoes, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(v.padrao, c.simComoPadrao ? QMessageBox::Yes : QMessageBox::No);
    EXPECT_TRUE(v.noTopo);
  }
}

TEST_F(CanalMensagensQtTeste, DigitarDevolveOTextoOuOConteudoInicialAoCancelar) {
  struct Caso {
    const char* nome;
    std::function<void(QInputDialog&)> responder;
    std::string esperado;
  };
  const Caso casos[] = {
      {"digitado e confirmado",
       [](QInputDialog& d) {
         auto* edit = d.findChild<QLineEdit*>();
         edit->clear();
         QTest::keyClicks(edit, "posto_novo");
         QTest::keyClick(edit, Qt::Key_Return);
       },
       "posto_novo"},
      {"digitado e cancelado",
       [](QInputDialog& d) {
         QTest::keyClicks(d.findChild<QLineEdit*>(), "xyz");
         QTest::keyClick(&d, Qt::Key_Escape);
       },
       "inicial"},
      {"confirmado sem mudar", [](QInputDialog& d) { d.accept(); }, "inicial"},
      {"apagado e confirmado", [](QInputDialog& d) { d.findChild<QLineEdit*>()->clear(); d.accept(); }, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string titulo, rotulo, inicial;
    bool noTopo = false;
    RespostaModal resposta([&](QWidget& w) {
      auto* d = qobject_cast<QInputDialog*>(&w);
      ASSERT_NE(d, nullptr) << w.metaObject()->className();
      titulo = d->windowTitle().toStdString();
      rotulo = d->labelText().toStdString();
      inicial = d->textValue().toStdString();
      noTopo = d->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      c.responder(*d);
    });
    const std::string r = TMensagens::MensagemDigitar("Novo banco", "Digite o nome do banco :", "inicial");
    ASSERT_TRUE(resposta.Respondeu());
    EXPECT_EQ(r, c.esperado);
    EXPECT_EQ(titulo, "Novo banco");
    EXPECT_EQ(rotulo, "Digite o nome do banco :");
    EXPECT_EQ(inicial, "inicial");
    EXPECT_TRUE(noTopo);
  }
}

TEST_F(CanalMensagensQtTeste, ChamadaDeOutraThreadNaoMostraNadaEResponderComoOLog) {
  RespostaModal resposta([](QWidget& w) { w.close(); }, 300);
  bool confirmouSim = false, confirmouNao = true;
  std::string digitado;
  std::thread outra([&] {
    TMensagens::MensagemAviso("Aviso de outra thread");
    TMensagens::MensagemSistema("Sistema de outra thread");
    confirmouSim = TMensagens::MensagemConfirmacao("Pergunta de outra thread", true);
    confirmouNao = TMensagens::MensagemConfirmacao("Pergunta de outra thread", false);
    digitado = TMensagens::MensagemDigitar("Titulo", "Sub", "conteudo-inicial");
  });
  // The windows' thread keeps its loop running meanwhile, as a window would.
  QTest::qWait(350);
  outra.join();
  EXPECT_FALSE(resposta.Respondeu());
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
  EXPECT_TRUE(confirmouSim);
  EXPECT_FALSE(confirmouNao);
  EXPECT_EQ(digitado, "conteudo-inicial");
  EXPECT_EQ(LinhasDoLog("AVISO: Aviso de outra thread").size(), 1u);
  EXPECT_EQ(LinhasDoLog("MENSAGEM: Sistema de outra thread").size(), 1u);
  EXPECT_EQ(LinhasDoLog("Pergunta de outra thread").size(), 2u);
}

}  // namespace
}  // namespace vorzo::teste
