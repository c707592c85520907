#include "Captura.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>

#include <stdexcept>

namespace vorzo::teste {

namespace {

std::string Nome(const QWidget* w) {
  return w->objectName().toStdString() + " (" + w->metaObject()->className() + ")";
}

std::string Retangulo(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The window's controls: visible in it, named by the window's code (Qt names its own parts
// "qt_...").
std::vector<const QWidget*> Controles(const QWidget& janela) {
  std::vector<const QWidget*> controles;
  for (const QWidget* w : janela.findChildren<QWidget*>()) {
    const QString nome = w->objectName();
    if (nome.isEmpty() || nome.startsWith(QStringLiteral("qt_"))) continue;
    if (w->isWindow() || !w->isVisibleTo(&janela)) continue;
    controles.push_back(w);
  }
  return controles;
}

QRect NaJanela(const QWidget& janela, const QWidget* w) {
  return QRect(w->mapTo(&janela, QPoint(0, 0)), w->size());
}

bool Ancestral(const QWidget* a, const QWidget* b) {
  for (const QWidget* p = b->parentWidget(); p; p = p->parentWidget()) {
    if (p == a) return true;
  }
  return false;
}

// The caption as drawn: the mnemonic marks ("&") left out, a doubled one kept as one.
QString SemMnemonico(QString t) {
  t.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  t.remove(QChar('&'));
  t.replace(QChar('\x01'), QChar('&'));
  return t;
}

void VerificarLegenda(const QWidget* w, std::vector<std::string>& falhas) {
  const QFontMetrics fm(w->font());
  auto falta = [&](const QString& texto, const char* onde, int precisa, int tem) {
    falhas.push_back("caption of " + Nome(w) + " \"" + texto.toStdString() + "\" cut: " + onde + " needs " +
                     std::to_string(precisa) + ", has " + std::to_string(tem));
  };
  if (const auto* l = qobject_cast<const QLabel*>(w)) {
    const QString t = SemMnemonico(l->text());
    if (t.isEmpty() || l->textFormat() == Qt::RichText) return;
    const QRect area = l->contentsRect();
    if (l->wordWrap()) {
      const int altura = fm.boundingRect(area, Qt::TextWordWrap, t).height();
      if (altura > area.height()) falta(t, "height", altura, area.height());
      return;
    }
    const int largura = fm.horizontalAdvance(t);
    if (largura > area.width()) falta(t, "width", largura, area.width());
    if (fm.height() > area.height()) falta(t, "height", fm.height(), area.height());
  } else if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
    const QString t = SemMnemonico(b->text());
    if (t.isEmpty()) return;
    int largura = fm.horizontalAdvance(t);
    if (qobject_cast<const QCheckBox*>(b) || qobject_cast<const QRadioButton*>(b)) {
      largura += w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                 w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
    } else {
      // The button's frame on either side, and its icon beside the text.
      largura += 2 * w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
      if (!b->icon().isNull()) largura += b->iconSize().width() + 4;
    }
    if (largura > b->width()) falta(t, "width", largura, b->width());
    if (fm.height() > b->height()) falta(t, "height", fm.height(), b->height());
  } else if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
    const QString t = SemMnemonico(g->title());
    if (t.isEmpty()) return;
    const int largura = fm.horizontalAdvance(t) + 16;
    if (largura > g->width()) falta(t, "width", largura, g->width());
  }
}

}  // namespace

std::filesystem::path PastaCapturas() { return VORZO_PASTA_CAPTURAS; }

std::vector<std::string> VerificarLeiaute(const QWidget& janela, const QImage& imagem,
                                          std::optional<QSize> tamanhoCliente) {
  std::vector<std::string> falhas;
  if (tamanhoCliente && janela.size() != *tamanhoCliente) {
    falhas.push_back("client size " + std::to_string(janela.width()) + "x" + std::to_string(janela.height()) +
                     ", expected " + std::to_string(tamanhoCliente->width()) + "x" +
                     std::to_string(tamanhoCliente->height()));
  }
  // Blank: next to nothing but the background. A window with text and frames has far more.
  const QRgb fundo = janela.palette().color(janela.backgroundRole()).rgb();
  long diferentes = 0;
  for (int y = 0; y < imagem.height(); ++y) {
    for (int x = 0; x < imagem.width(); ++x) diferentes += imagem.pixel(x, y) != fundo;
  }
  const long total = static_cast<long>(imagem.width()) * imagem.height();
  if (total == 0 || diferentes * 200 < total) {
    falhas.push_back("blank: " + std::to_string(diferentes) + " of " + std::to_string(total) +
                     " pixels differ from the background");
  }
  const auto controles = Controles(janela);
  for (const QWidget* w : controles) {
    const QRect r = NaJanela(janela, w);
    if (!janela.rect().contains(r)) {
      falhas.push_back(Nome(w) + " at " + Retangulo(r) + " is not inside the window " + Retangulo(janela.rect()));
    } else if (w->parentWidget() && !w->parentWidget()->rect().contains(w->geometry())) {
      falhas.push_back(Nome(w) + " at " + Retangulo(w->geometry()) + " is not inside its parent " +
                       Nome(w->parentWidget()));
    }
    VerificarLegenda(w, falhas);
  }
  for (std::size_t i = 0; i < controles.size(); ++i) {
    for (std::size_t j = i + 1; j < controles.size(); ++j) {
      const QWidget* a = controles[i];
      const QWidget* b = controles[j];
      if (Ancestral(a, b) || Ancestral(b, a)) continue;
      const QRect ra = NaJanela(janela, a), rb = NaJanela(janela, b);
      if (ra.intersects(rb)) {
        falhas.push_back(Nome(a) + " at " + Retangulo(ra) + " overlaps " + Nome(b) + " at " + Retangulo(rb));
      }
    }
  }
  return falhas;
}

QImage RenderizarJanela(QWidget& janela) {
  if (!janela.isVisible()) janela.show();
  if (!QTest::qWaitForWindowExposed(&janela)) {
    throw std::runtime_error("the window " + janela.objectName().toStdString() + " was not exposed");
  }
  // Pending layouts and paints first.
  QTest::qWait(20);
  return janela.grab().toImage();
}

Captura CapturarJanela(QWidget& janela, const std::string& nome, std::optional<QSize> tamanhoCliente) {
  Captura c;
  c.imagem = RenderizarJanela(janela);
  std::filesystem::create_directories(PastaCapturas());
  c.arquivo = PastaCapturas() / (nome + ".png");
  if (!c.imagem.save(QString::fromStdString(c.arquivo.string()), "PNG")) {
    throw std::runtime_error("could not write " + c.arquivo.string());
  }
  c.falhas = VerificarLeiaute(janela, c.imagem, tamanhoCliente);
  return c;
}

}  // namespace vorzo::teste
