#pragma once
// Screenshots of the windows: the window rendered with QWidget::grab() on the offscreen platform,
// written as PNG under artifacts/windows/ of the build folder, and its layout checked.
#include <QImage>
#include <QSize>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorzo::teste {

struct Captura {
  std::filesystem::path arquivo;
  QImage imagem;
  // What the layout check found, one line each; empty when the window is whole.
  std::vector<std::string> falhas;
};

std::filesystem::path PastaCapturas();

// Shows the window when it is hidden, lets it lay out and paint, grabs its client area, writes
// <PastaCapturas()>/<nome>.png and checks:
//   - the client size, when one is given;
//   - not blank: enough pixels that are not the window's background;
//   - every control (a visible widget with an object name of its own, Qt's internal ones left
//     out) inside the window and inside its parent, and none overlapping another that is not its
//     ancestor;
//   - captions whole: a label's, a button's, a check box's or a group's text fits its control.
Captura CapturarJanela(QWidget& janela, const std::string& nome,
                       std::optional<QSize> tamanhoCliente = std::nullopt);

// Shows the window when it is hidden, lets it lay out and paint, and grabs its client area (no
// file written).
QImage RenderizarJanela(QWidget& janela);

// The layout check alone, on a window already laid out.
std::vector<std::string> VerificarLeiaute(const QWidget& janela, const QImage& imagem,
                                          std::optional<QSize> tamanhoCliente);

}  // namespace vorzo::teste
