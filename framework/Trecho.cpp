#include "framework/Trecho.hpp"

#include <string>

#include "platform/Utf8.hpp"

namespace vorzo {

std::string TrechoLegivel(std::string_view bytes, std::size_t limite) {
  std::string saida;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t proximo = i;
    char32_t c = plataforma::ProximoCodigo(bytes, proximo);
    // The text is cut before a character that would cross the limit, never inside it.
    if (proximo > limite) break;
    i = proximo;
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    // Control characters (an error page's terminal sequences) stay out of the log and the reason.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) continue;
    plataforma::AcrescentarUtf8(saida, c);
  }
  return saida;
}

std::string TrechoEcoado(std::string_view texto, std::size_t limite) {
  std::string trecho = TrechoLegivel(texto, limite);
  if (texto.size() > limite) trecho += "... (" + std::to_string(texto.size()) + " bytes)";
  return trecho;
}

}  // namespace vorzo
