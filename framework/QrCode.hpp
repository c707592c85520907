#pragma once
// The QR code of the graphic NFC-e receipt: the text encoded and drawn into a small 1-bit bitmap,
// one pixel per module, which the receipt layer scales onto the page.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vorzo {

// A black-and-white bitmap, row by row from the top-left corner.
class TBitmapQr {
 public:
  static constexpr int Lado = 74;  // width and height in pixels

  TBitmapQr() : FPixels(static_cast<std::size_t>(Lado) * Lado, 0) {}
  int Largura() const { return Lado; }
  int Altura() const { return Lado; }
  // Whether the pixel is black; pixels outside the bitmap are white.
  bool Preto(int x, int y) const {
    if (x < 0 || y < 0 || x >= Lado || y >= Lado) return false;
    return FPixels[static_cast<std::size_t>(y) * Lado + x] != 0;
  }
  void Pintar(int x, int y, bool preto) { FPixels[static_cast<std::size_t>(y) * Lado + x] = preto ? 1 : 0; }
  // Modules on each side of the symbol drawn (without the quiet zone).
  int Modulos() const { return FModulos; }
  void Modulos(int valor) { FModulos = valor; }

 private:
  std::vector<std::uint8_t> FPixels;
  int FModulos = 0;
};

using TAoGerarQrCode = std::function<void(const TBitmapQr& bitmap)>;

// Encodes the text (its UTF-8 bytes, no byte-order mark; error-correction level M, the smallest
// version that holds it) and hands the 74 x 74 bitmap to the callback: white, with the modules
// drawn black from pixel (1, 1) on, so a quiet zone of one module stays on the top and left.
// A text whose symbol would not fit the bitmap (more than 73 modules: beyond 362 bytes at level
// M), an empty text or a failure of the encoder raises Erro instead of drawing a clipped code
// that no reader could scan.
void GerarQrCode(std::string_view texto, const TAoGerarQrCode& aoGerar);

}  // namespace vorzo
