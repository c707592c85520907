#include "framework/QrCode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Erro.hpp"

namespace vorzo {
namespace {

TBitmapQr Gerar(const std::string& texto) {
  int chamadas = 0;
  TBitmapQr copia;
  GerarQrCode(texto, [&](const TBitmapQr& bitmap) {
    ++chamadas;
    copia = bitmap;
  });
  EXPECT_EQ(chamadas, 1);
  return copia;
}

// The 7 x 7 finder pattern whose top-left module is at pixel (x0, y0): a black ring, a white
// ring, a black 3 x 3 centre.
bool Localizador(const TBitmapQr& b, int x0, int y0) {
  for (int dy = 0; dy < 7; ++dy)
    for (int dx = 0; dx < 7; ++dx) {
      const bool anelExterno = dx == 0 || dy == 0 || dx == 6 || dy == 6;
      const bool centro = dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4;
      if (b.Preto(x0 + dx, y0 + dy) != (anelExterno || centro)) return false;
    }
  return true;
}

// The symbol's side measured on the bitmap itself: the top row of the top-right finder is the
// last black pixel of row 1.
int LadoMedido(const TBitmapQr& b) {
  int ultimo = -1;
  for (int x = 0; x < b.Largura(); ++x)
    if (b.Preto(x, 1)) ultimo = x;
  return ultimo;  // pixels 1..ultimo hold the modules
}

TEST(QrCodeTest, TamanhoLocalizadoresEMargem) {
  struct Caso {
    std::string texto;
    int modulos;  // expected at level M in byte mode
  };
  const std::vector<Caso> casos = {
      {"ABC", 21},
      {"https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx?p=43250312345678000195650010000012341000012345|2|1|1|"
       "A1B2C3D4E5F60718293A4B5C6D7E8F9012345678",
       0},
      {"Consumidor: JOSÉ DA SILVA — ação", 0},
      {std::string(362, 'x'), 73},  // the largest symbol that fits
  };
  for (const auto& c : casos) {
    const TBitmapQr b = Gerar(c.texto);
    ASSERT_EQ(b.Largura(), 74);
    ASSERT_EQ(b.Altura(), 74);
    const int lado = LadoMedido(b);
    ASSERT_GE(lado, 21) << c.texto;
    EXPECT_EQ((lado - 21) % 4, 0) << "not a QR symbol side: " << lado;
    EXPECT_EQ(b.Modulos(), lado);
    if (c.modulos) {
      EXPECT_EQ(lado, c.modulos) << c.texto;
    }

    EXPECT_TRUE(Localizador(b, 1, 1)) << "top-left finder, " << c.texto;
    EXPECT_TRUE(Localizador(b, lado - 6, 1)) << "top-right finder, " << c.texto;
    EXPECT_TRUE(Localizador(b, 1, lado - 6)) << "bottom-left finder, " << c.texto;
    EXPECT_FALSE(Localizador(b, lado - 6, lado - 6)) << "no finder at the bottom right";

    // Quiet zone on the top and left, white beyond the symbol on the right and bottom.
    for (int i = 0; i < 74; ++i) {
      ASSERT_FALSE(b.Preto(i, 0)) << i;
      ASSERT_FALSE(b.Preto(0, i)) << i;
      for (int j = lado + 1; j < 74; ++j) {
        ASSERT_FALSE(b.Preto(j, i)) << j << "," << i;
        ASSERT_FALSE(b.Preto(i, j)) << i << "," << j;
      }
    }
  }
}

TEST(QrCodeTest, MesmoTextoMesmoDesenhoTextosDiferentesDesenhosDiferentes) {
  auto pixels = [](const TBitmapQr& b) {
    std::string s;
    for (int y = 0; y < 74; ++y)
      for (int x = 0; x < 74; ++x) s += b.Preto(x, y) ? '1' : '0';
    return s;
  };
  EXPECT_EQ(pixels(Gerar("chave 123")), pixels(Gerar("chave 123")));
  EXPECT_NE(pixels(Gerar("chave 123")), pixels(Gerar("chave 124")));
}

TEST(QrCodeTest, TextoQueNaoCabeOuVazioFalha) {
  for (const std::string& texto : {std::string(363, 'x'), std::string()}) {
    bool chamado = false;
    EXPECT_THROW(GerarQrCode(texto, [&](const TBitmapQr&) { chamado = true; }), Erro) << texto.size();
    EXPECT_FALSE(chamado);
  }
}

}  // namespace
}  // namespace vorzo
