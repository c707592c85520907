#include "framework/Trecho.hpp"

#include "framework/Texto.hpp"

namespace vorzo {

std::string TrechoLegivel(std::string_view bytes, std::size_t limite) {
  std::string saida;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool valido = n > 0 && i + n <= bytes.size();
    for (std::size_t k = 1; valido && k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(bytes[i + k]);
      valido = (d & 0xC0) == 0x80;
      c = (c << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not characters either.
    if (valido)
      valido = !(n == 2 && c < 0x80) && !(n == 3 && c < 0x800) && !(n == 4 && (c < 0x10000 || c > 0x10FFFF)) &&
               !(c >= 0xD800 && c <= 0xDFFF);
    if (!valido) {
      n = 1;
      c = 0xFFFD;
    }
    // The text is cut before a character that would cross the limit, never inside it.
    if (i + n > limite) break;
    i += n;
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    // Control characters (an error page's terminal sequences) stay out of the log and the reason.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) continue;
    AcrescentarCodigo(saida, c);
  }
  return saida;
}

std::string TrechoEcoado(std::string_view texto, std::size_t limite) {
  std::string trecho = TrechoLegivel(texto, limite);
  if (texto.size() > limite) trecho += "... (" + std::to_string(texto.size()) + " bytes)";
  return trecho;
}

}  // namespace vorzo
