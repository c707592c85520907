#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Captura.hpp"

namespace vorzo::teste {
namespace {

// A dialog of the connection window's kind: 419 x 128 client pixels, controls placed by hand.
struct DialogoDeTeste {
  DialogoDeTeste() {
    dialogo = std::make_unique<QDialog>();
    dialogo->setFixedSize(419, 128);
    titulo = Criar<QLabel>("lblTitulo", "Configurações de Teste do Banco de Dados", 8, 8, 300, 17);
    rotulo = Criar<QLabel>("lblServidor", "Servidor", 8, 36, 60, 17);
    edit = Criar<QLineEdit>("edtServidor", "", 8, 54, 150, 23);
    botao = Criar<QPushButton>("btnLigar", "&Ligar", 168, 53, 75, 25);
    edit->setText("localhost");
  }
  template <class W>
  W* Criar(const char* nome, const char* texto, int x, int y, int l, int a) {
    W* w;
    if constexpr (std::is_same_v<W, QLineEdit>) {
      w = new W(dialogo.get());
    } else {
      w = new W(QString::fromUtf8(texto), dialogo.get());
    }
    w->setObjectName(nome);
    w->setGeometry(x, y, l, a);
    return w;
  }
  std::unique_ptr<QDialog> dialogo;
  QLabel* titulo;
  QLabel* rotulo;
  QLineEdit* edit;
  QPushButton* botao;
};

bool Contem(const std::vector<std::string>& falhas, const std::string& trecho) {
  for (const auto& f : falhas) {
    if (f.find(trecho) != std::string::npos) return true;
  }
  return false;
}

std::string Juntar(const std::vector<std::string>& falhas) {
  std::string s;
  for (const auto& f : falhas) s += f + "\n";
  return s;
}

TEST(Captura, DialogoInteiroSaiComTextoESemFalhas) {
  DialogoDeTeste d;
  const Captura c = CapturarJanela(*d.dialogo, "captura_dialogo_de_teste", QSize(419, 128));
  EXPECT_TRUE(c.falhas.empty()) << Juntar(c.falhas);
  ASSERT_TRUE(std::filesystem::exists(c.arquivo));
  EXPECT_EQ(c.imagem.size(), QSize(419, 128));
  QImage lida(QString::fromStdString(c.arquivo.string()));
  EXPECT_EQ(lida.size(), QSize(419, 128));
  // The label's text is drawn: dark pixels inside its rectangle.
  const QRect r = d.titulo->geometry();
  int escuros = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) escuros += qGray(c.imagem.pixel(x, y)) < 100;
  }
  EXPECT_GT(escuros, 100);
}

TEST(Captura, OVerificadorAchaCadaDefeito) {
  struct Caso {
    const char* nome;
    std::function<void(DialogoDeTeste&)> estragar;
    QSize tamanho;
    const char* achado;
  };
  const QSize certo(419, 128);
  const Caso casos[] = {
      {"tamanho do cliente", [](DialogoDeTeste&) {}, QSize(420, 128), "client size 419x128, expected 420x128"},
      {"controle sobre outro", [](DialogoDeTeste& d) { d.botao->move(120, 53); }, certo,
       "edtServidor (QLineEdit) at 8,54 150x23 overlaps btnLigar (QPushButton)"},
      {"controle fora da janela", [](DialogoDeTeste& d) { d.botao->move(380, 53); }, certo,
       "btnLigar (QPushButton) at 380,53 75x25 is not inside the window"},
      {"legenda cortada de rotulo", [](DialogoDeTeste& d) { d.titulo->resize(90, 17); }, certo,
       "caption of lblTitulo (QLabel) \"Configurações de Teste do Banco de Dados\" cut: width"},
      {"legenda cortada de botao", [](DialogoDeTeste& d) { d.botao->setText("Ligar ao servidor agora"); }, certo,
       "caption of btnLigar (QPushButton) \"Ligar ao servidor agora\" cut: width"},
      {"legenda baixa demais", [](DialogoDeTeste& d) { d.rotulo->resize(60, 6); }, certo,
       "caption of lblServidor (QLabel) \"Servidor\" cut: height"},
      {"janela em branco",
       [](DialogoDeTeste& d) {
         delete d.titulo;
         delete d.rotulo;
         delete d.edit;
         delete d.botao;
       },
       certo, "blank:"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    DialogoDeTeste d;
    c.estragar(d);
    const QImage imagem = RenderizarJanela(*d.dialogo);
    const auto falhas = VerificarLeiaute(*d.dialogo, imagem, c.tamanho);
    EXPECT_TRUE(Contem(falhas, c.achado)) << Juntar(falhas);
  }
}

TEST(Captura, ControleDentroDoPaiNaoSobrepoeOPai) {
  QDialog dialogo;
  dialogo.setFixedSize(200, 100);
  auto* painel = new QWidget(&dialogo);
  painel->setObjectName("pnlFundo");
  painel->setGeometry(0, 0, 200, 100);
  auto* rotulo = new QLabel("Dentro do painel", painel);
  rotulo->setObjectName("lblDentro");
  rotulo->setGeometry(10, 10, 150, 17);
  auto* fora = new QLabel("Fora", painel);
  fora->setObjectName("lblFora");
  fora->setGeometry(10, 40, 40, 17);
  const QImage imagem = RenderizarJanela(dialogo);
  auto falhas = VerificarLeiaute(dialogo, imagem, QSize(200, 100));
  EXPECT_TRUE(falhas.empty()) << Juntar(falhas);
  // Cut off by its own parent, though still inside the window.
  painel->resize(30, 100);
  falhas = VerificarLeiaute(dialogo, imagem, QSize(200, 100));
  EXPECT_TRUE(Contem(falhas, "lblDentro (QLabel) at 10,10 150x17 is not inside its parent pnlFundo")) << Juntar(falhas);
}

}  // namespace
}  // namespace vorzo::teste
