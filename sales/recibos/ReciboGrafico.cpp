/*
 * Paints the receipt model either into a PNG image or onto a named print queue, inside
 * ExecutarPintura. Both paths first prepare the content once (the logo image and a copy of the QR
 * bitmap), then lay the page out twice with the same Desenhar. The first pass uses a Pagina with
 * no painter on a 1×1 image set to the target resolution, only to measure the height. The second
 * pass sizes the image or paper to that height and paints with a real QPainter. Measuring and
 * painting at one resolution keeps the two passes in agreement.
 */
#include "sales/recibos/ReciboGrafico.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPen>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cmath>

#include "forecourt/NaoFiscal.hpp"
#include "framework/QrCode.hpp"
#include "platform/Erro.hpp"
#include "sales/recibos/AmbienteGrafico.hpp"

namespace vorzo::fiscal {

namespace {

constexpr int kFonteNormal = 7;
constexpr int kFontePequena = 5;
constexpr double kLogoMm = 15.0;
constexpr double kQrMm = 30.0;

// The explicit size keeps the whole UTF-8 text, accents included.
QString Q(const std::string& t) { return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())); }

// "#0.000" and "#0.00": the station's decimal comma, no thousands separator.
std::string SemMilhar(double valor, int casas) {
  std::string t = FormatarMilhares(valor, casas);
  // For example "1.234,500" becomes "1234,500"; used for the item columns only.
  t.erase(std::remove(t.begin(), t.end(), '.'), t.end());
  return t;
}

// Lays the receipt out from the top, in millimetres. Without a painter it only measures.
class Pagina {
 public:
  // dpmm_ is device pixels per millimetre, e.g. 203 dpi gives about 7.99; y_ starts 1 mm below the
  // top.
  Pagina(QPaintDevice& dispositivo, QPainter* pintor)
      : d_(dispositivo), p_(pintor), dpmm_(dispositivo.logicalDpiX() / 25.4) {}

  double Y() const { return y_; }
  void Espaco(double mm) { y_ += mm; }

  // A block of text in the column [x, x + largura], wrapped at word ends.
  void Texto(const std::string& texto, double x, double largura, int pontos, bool negrito = false,
             Qt::Alignment alinhamento = Qt::AlignHCenter, bool avancar = true) {
    // Empty texts neither draw nor advance, so the model's optional lines take no space when
    // unset.
    if (texto.empty()) return;
    QFont f = Fonte(pontos, negrito);
    // The 1e6 height leaves the box effectively unbounded, so wrapping is never clipped; the real
    // height comes from boundingRect.
    const QRectF area(x * dpmm_, y_ * dpmm_, largura * dpmm_, 1e6);
    const int flags = static_cast<int>(alinhamento) | Qt::AlignTop | Qt::TextWordWrap;
    // Measured with the device's own metrics, so the measuring pass and the painting pass advance
    // by the same amounts.
    const QRectF ocupado = QFontMetricsF(f, &d_).boundingRect(area, flags, Q(texto));
    if (p_) {
      p_->setFont(f);
      p_->drawText(area, flags, Q(texto));
    }
    // With avancar false the next text starts on the same line; Par and the item columns rely on
    // this.
    if (avancar) y_ += ocupado.height() / dpmm_;
  }
  void Centro(const std::string& texto, int pontos = kFonteNormal, bool negrito = false) {
    Texto(texto, 0, kLarguraReciboMm, pontos, negrito);
  }
  // Left and right texts on one line.
  void Par(const std::string& esquerda, const std::string& direita, int pontos = kFonteNormal, bool negrito = false) {
    // The right text is placed without advancing, then the left one, kept to 70% of the width so
    // it wraps before reaching a short right text, advances the cursor by its own height.
    Texto(direita, 0, kLarguraReciboMm, pontos, negrito, Qt::AlignRight, false);
    Texto(esquerda, 0, kLarguraReciboMm * 0.7, pontos, negrito, Qt::AlignLeft);
  }
  void Traco() {
    // 0.8 mm above and below, the dashed line in the middle: each rule costs 1.6 mm.
    y_ += 0.8;
    if (p_) {
      QPen caneta(Qt::black);
      caneta.setWidthF(0.2 * dpmm_);
      caneta.setStyle(Qt::DashLine);
      p_->setPen(caneta);
      p_->drawLine(QPointF(0, y_ * dpmm_), QPointF(kLarguraReciboMm * dpmm_, y_ * dpmm_));
      // Restores a solid pen so later drawing is not dashed.
      p_->setPen(Qt::black);
    }
    y_ += 0.8;
  }
  void Imagem(const QImage& imagem, double x, double largura, double altura) {
    // Does not advance: the logo sits beside the header texts, and Desenhar pads below it
    // afterwards.
    if (p_) p_->drawImage(QRectF(x * dpmm_, y_ * dpmm_, largura * dpmm_, altura * dpmm_), imagem);
  }
  // The QR bitmap's symbol with its quiet zone of one module on each side, drawn pixel by pixel
  // in whole device pixels, so that the edges stay sharp; centred on the page.
  void Qr(const TBitmapQr& b, double ladoMm) {
    // One bitmap pixel per module: the symbol plus two quiet-zone modules, never more than the
    // bitmap; with no module count the whole bitmap. E.g. 25 modules give 27.
    const int lado = std::min(b.Largura(), b.Modulos() > 0 ? b.Modulos() + 2 : b.Largura());
    // A whole number of pixels per module, at least 1: 30 mm at 203 dpi is about 240 px, 240 / 27
    // floors to 8, so 216 px, about 27 mm.
    const int escala = std::max(1, static_cast<int>(std::floor(ladoMm * dpmm_ / lado)));
    // Centred on the 72 mm width and rounded to a whole pixel, so every module starts on a pixel
    // edge.
    const double x0 = std::round((kLarguraReciboMm * dpmm_ - escala * lado) / 2);
    const double y0 = std::round(y_ * dpmm_);
    if (p_) {
      for (int y = 0; y < lado; ++y)
        for (int x = 0; x < lado; ++x)
          if (b.Preto(x, y)) p_->fillRect(QRectF(x0 + x * escala, y0 + y * escala, escala, escala), Qt::black);
    }
    // Computed in the measuring pass as well, so the page height includes the QR plus 1 mm.
    y_ += escala * lado / dpmm_ + 1;
  }

 private:
  // The style hint lets the font system pick a sans-serif font when DejaVu Sans is not installed.
  static QFont Fonte(int pontos, bool negrito) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(pontos);
    f.setBold(negrito);
    return f;
  }

  QPaintDevice& d_;
  QPainter* p_;
  double dpmm_;
  double y_ = 1;
};

void Desenhar(Pagina& pg, const TReciboNfce& r, const QImage& logo, const TBitmapQr* qr) {
  // The header column comes from the model: 16 mm from the left and 56 wide with a logo, otherwise
  // the full 72.
  const double esquerda = r.esquerdaCabecalho, largura = r.larguraCabecalho;
  const double topo = pg.Y();
  if (r.mostraLogo && !logo.isNull()) {
    // Inside its square, keeping its proportions.
    const double w = logo.width(), h = std::max(1, logo.height());
    // Fits the logo in a 15 mm square: 300×150 px gives 15×7.5 mm at x 0.5; 150×300 gives 7.5×15
    // mm at x 4.25. The max(1, …) guards keep zero sizes from dividing by zero.
    const double largo = kLogoMm * std::min(1.0, w / h), alto = kLogoMm * std::min(1.0, h / std::max(1.0, w));
    pg.Imagem(logo, 0.5 + (kLogoMm - largo) / 2, largo, alto);
  }
  pg.Texto(r.nomeFantasia, esquerda, largura, r.fonteNomeFantasia, true);
  pg.Texto(r.razaoSocial, esquerda, largura, r.fonteRazaoSocial);
  pg.Texto(r.cnpjIe, esquerda, largura, kFontePequena);
  pg.Texto(r.endereco1, esquerda, largura, kFontePequena);
  pg.Texto(r.endereco2, esquerda, largura, kFontePequena);
  pg.Texto(r.endereco3, esquerda, largura, kFontePequena);
  // When the header texts end above the logo's bottom, the cursor is pushed to it, e.g. from 10 mm
  // to 16 mm when the top was 1. This padding also applies when the logo file did not load.
  if (r.mostraLogo && pg.Y() < topo + kLogoMm) pg.Espaco(topo + kLogoMm - pg.Y());
  pg.Traco();
  pg.Centro(r.titulo, kFontePequena, true);
  pg.Centro(r.danfeSimplificado, kFontePequena, true);
  if (r.mostraContingencia) {
    pg.Centro("EMITIDA EM CONTINGÊNCIA", kFonteNormal, true);
    pg.Centro("Pendente de autorização", kFontePequena);
  }
  pg.Traco();

  pg.Texto("Cód   Descrição                  Qtd  UN V Unit   V Total", 0, kLarguraReciboMm, kFontePequena, true,
           Qt::AlignLeft);
  for (const TItemRecibo& i : r.itens) {
    pg.Texto(i.codigo + " " + i.descricao, 0, kLarguraReciboMm, kFontePequena, false, Qt::AlignLeft);
    // Quantity, unit, unit value and total share the line below the description at fixed
    // millimetre columns; only the total advances.
    pg.Texto(SemMilhar(i.quantidade, 3), 20, 20, kFontePequena, false, Qt::AlignRight, false);
    pg.Texto(i.unidade, 41, 6, kFontePequena, false, Qt::AlignLeft, false);
    pg.Texto(SemMilhar(i.valorunitario, 3), 46, 12, kFontePequena, false, Qt::AlignRight, false);
    pg.Texto(SemMilhar(i.valortotal, 2), 58, 14, kFontePequena, false, Qt::AlignRight);
    // The extra line is drawn only when either side has text.
    if (!i.Linha.empty() || !i.linha_direita.empty()) pg.Par(i.Linha, i.linha_direita, kFontePequena);
  }
  pg.Traco();

  pg.Par("Qtde. total de itens", std::to_string(r.quantidadeItens));
  pg.Par("Valor total R$", r.valorTotal);
  if (r.mostraDesconto) pg.Par("Desconto R$", r.desconto);
  if (r.mostraAcrescimos) pg.Par("Acréscimos R$", r.acrescimos);
  pg.Par("Valor a Pagar R$", r.valorPagar, kFonteNormal, true);
  pg.Par("FORMA PAGAMENTO", "VALOR PAGO R$", kFontePequena, true);
  // Payment values keep their thousands separators, unlike the item columns.
  for (const TPagamentoRecibo& p : r.pagamentos) pg.Par(p.Pagamento, FormatarMilhares(p.Valor, 2), kFontePequena);
  if (r.mostraTroco) pg.Par("Troco R$", r.troco);
  pg.Traco();

  pg.Centro(r.textoConsulta, kFontePequena, true);
  pg.Centro(r.urlConsulta, kFontePequena);
  pg.Centro(r.chave, kFontePequena);
  pg.Traco();

  // The QR appears only when the model asks for it and Preparar built a bitmap.
  if (r.mostraQrCode && qr) pg.Qr(*qr, kQrMm);
  if (r.mostraCodigoBarras) pg.Centro(r.codigoBarras, kFontePequena);
  pg.Centro(r.consumidor, kFontePequena, true);
  pg.Centro(r.consumidor1, kFontePequena);
  pg.Centro(r.consumidor2, kFontePequena);
  pg.Centro(r.consumidor3, kFontePequena);
  pg.Centro(r.numeroSerie, kFontePequena, true);
  // An NF-e carries its emission date in numeroSerie, so the date line is only for NFC-e.
  if (!r.nfe) pg.Centro(r.dataEmissao, kFontePequena);
  pg.Centro(r.tipoOperacao, kFontePequena);
  if (r.mostraProtocolo) pg.Centro(r.textoProtocolo, kFontePequena);
  if (r.mostraDataAutorizacao) pg.Centro(r.dataAutorizacao, kFontePequena);
  if (r.mostraContingencia) {
    pg.Centro("EMITIDA EM CONTINGÊNCIA", kFonteNormal, true);
    pg.Centro("Pendente de autorização", kFontePequena);
  }
  // The tributos text starts with a newline from the model, leaving one blank line before it; then
  // 3 mm of margin.
  pg.Texto(r.tributos, 0, kLarguraReciboMm, kFontePequena, false, Qt::AlignLeft);
  pg.Espaco(3);
}

// Built once and read by both the measuring and the painting pass.
struct Conteudo {
  QImage logo;
  std::unique_ptr<TBitmapQr> qr;
};

Conteudo Preparar(const TReciboNfce& r, const std::filesystem::path& logo) {
  Conteudo c;
  // A path that does not read as an image leaves a null QImage, which Desenhar skips.
  if (r.mostraLogo && !logo.empty()) c.logo = QImage(QString::fromStdString(logo.string()));
  if (r.mostraQrCode && !r.qrCode.empty())
    GerarQrCode(r.qrCode, [&](const TBitmapQr& b) { c.qr = std::make_unique<TBitmapQr>(b); });
  return c;
}

// The page's height in millimetres on a device of that resolution.
double Altura(const TReciboNfce& r, const Conteudo& c, double dpi) {
  // A 1×1 image whose dots per metre set the logical dpi: 203 dpi is 203 / 0.0254 ≈ 7992 dots per
  // metre.
  QImage medida(1, 1, QImage::Format_Mono);
  medida.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
  medida.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
  Pagina pg(medida, nullptr);
  Desenhar(pg, r, c.logo, c.qr.get());
  return pg.Y();
}

}  // namespace

void GravarReciboGraficoPng(const TReciboNfce& recibo, const std::filesystem::path& logo,
                            const std::filesystem::path& png, int dpi) {
  ExecutarPintura([&] {
    const Conteudo c = Preparar(recibo, logo);
    const double dpmm = dpi / 25.4;
    const double altura = Altura(recibo, c, dpi);
    // At 203 dpi the width is lround(72 × 7.99) = 575 px; the height is rounded up so the last
    // line is not cut.
    QImage imagem(static_cast<int>(std::lround(kLarguraReciboMm * dpmm)), static_cast<int>(std::ceil(altura * dpmm)),
                  QImage::Format_RGB32);
    imagem.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
    imagem.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
    imagem.fill(Qt::white);
    {
      QPainter p(&imagem);
      p.setPen(Qt::black);
      Pagina pg(imagem, &p);
      Desenhar(pg, recibo, c.logo, c.qr.get());
    }
    if (!imagem.save(QString::fromStdString(png.string()), "PNG"))
      throw Erro("Não foi possível gravar a imagem do recibo em " + png.string());
  });
}

void ImprimirReciboGrafico(const TReciboNfce& recibo, const std::filesystem::path& logo,
                           const std::string& impressora) {
  ExecutarPintura([&] {
    const QString nome = Q(impressora);
    // An unknown queue fails before any content is prepared.
    if (QPrinterInfo::printerInfo(nome).isNull()) throw Erro("Impressora não encontrada: " + impressora);
    const Conteudo c = Preparar(recibo, logo);
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(nome);
    printer.setOutputFormat(QPrinter::NativeFormat);
    // An empty output file name keeps the job on the queue rather than in a file.
    printer.setOutputFileName(QString());
    printer.setDocName(Q(recibo.nomeDocumento));
    // Full page with zero margins puts the page origin at the paper edge, as Desenhar assumes.
    printer.setFullPage(true);
    // Measured at the printer's own resolution so the page fits what is painted.
    const double altura = Altura(recibo, c, printer.resolution());
    // The paper length is rounded up to whole millimetres, e.g. 143.2 mm of content gives a 144 mm
    // page.
    printer.setPageSize(QPageSize(QSizeF(kLarguraReciboMm, std::ceil(altura)), QPageSize::Millimeter,
                                  QStringLiteral("NFC-e"), QPageSize::ExactMatch));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter p;
    // Opening the painter starts the job; closing it sends the job, and a failure in either
    // throws.
    if (!p.begin(&printer)) throw Erro("Não foi possível imprimir na impressora " + impressora);
    p.setPen(Qt::black);
    Pagina pg(printer, &p);
    Desenhar(pg, recibo, c.logo, c.qr.get());
    if (!p.end()) throw Erro("Falha ao enviar o recibo à impressora " + impressora);
  });
}

}  // namespace vorzo::fiscal
