#include "framework/QrCode.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "framework/Erro.hpp"

namespace vorzo {

namespace {

struct LiberarQr {
  void operator()(QRcode* qr) const { QRcode_free(qr); }
};

constexpr int kMargem = 1;

}  // namespace

void GerarQrCode(std::string_view texto, const TAoGerarQrCode& aoGerar) {
  if (texto.empty()) throw Erro("QR Code sem conteúdo.");
  errno = 0;
  std::unique_ptr<QRcode, LiberarQr> qr(QRcode_encodeData(static_cast<int>(texto.size()),
                                                          reinterpret_cast<const unsigned char*>(texto.data()),
                                                          0, QR_ECLEVEL_M));
  if (!qr) {
    const int erro = errno;
    throw Erro("Falha ao gerar o QR Code: " + std::string(erro ? std::strerror(erro) : "erro desconhecido"));
  }
  const int modulos = qr->width;
  if (modulos + kMargem > TBitmapQr::Lado)
    throw Erro("Texto longo demais para o QR Code (" + std::to_string(texto.size()) + " bytes).");

  TBitmapQr bitmap;
  bitmap.Modulos(modulos);
  // Bit 0 of each module byte tells black (1) from white; the others are the encoder's notes.
  for (int y = 0; y < modulos; ++y)
    for (int x = 0; x < modulos; ++x)
      bitmap.Pintar(x + kMargem, y + kMargem, (qr->data[y * modulos + x] & 1) != 0);
  qr.reset();
  if (aoGerar) aoGerar(bitmap);
}

}  // namespace vorzo
