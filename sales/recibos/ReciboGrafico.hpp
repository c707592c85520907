#pragma once
// The graphic consumer receipt (DANFE NFC-e): the receipt model painted on a page 72 mm wide, as
// long as its content, in two font sizes (7 points, and 5 for long names and the detail lines),
// with the logo beside the issuer's labels and the QR code drawn from its bitmap. Painted through
// the graphic environment (AmbienteGrafico.hpp), which must have been started.
#include <filesystem>
#include <string>

#include "sales/recibos/ReciboNfce.hpp"

namespace vorzo::fiscal {

inline constexpr double kLarguraReciboMm = 72.0;

// The page as a PNG image at `dpi` (203 for the common thermal printers). `logo` is the logo
// file, shown when the model says so and the file reads as an image. Throws vorzo::Erro when the
// image cannot be written.
void GravarReciboGraficoPng(const TReciboNfce& recibo, const std::filesystem::path& logo,
                            const std::filesystem::path& png, int dpi = 203);

// The page printed on the print queue named `impressora` (the printing system's own name, no
// file output, no dialog), as one job named by the model's document name. Throws vorzo::Erro when
// the queue is unknown or the job cannot be made.
void ImprimirReciboGrafico(const TReciboNfce& recibo, const std::filesystem::path& logo,
                           const std::string& impressora);

}  // namespace vorzo::fiscal
