// The COM wide text: the input as the UTF-16 characters a library hands back, and as UTF-8 the
// program hands to one.
#include <cstring>

#include "fuzz/Alvos.hpp"
#include "platform/TextoCom.hpp"

namespace vorzo::fuzz {

namespace {

bool SemSurrogateSolto(std::u16string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= t.size() || t[i + 1] < 0xDC00 || t[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Nothing here refuses an input: every length and every unit of UTF-16 or byte of UTF-8 is a text.
void TextoCom(std::string_view entrada) {
  std::u16string largo(entrada.size() / 2, u'\0');
  if (!largo.empty()) std::memcpy(largo.data(), entrada.data(), largo.size() * 2);
  plataforma::TextoCom t = plataforma::AlocarTextoCom(largo);
  Exigir(t != nullptr, "a short text could not be made");
  Exigir(plataforma::TamanhoTextoCom(t) == largo.size(), "the length prefix disagrees");
  Exigir(plataforma::VistaTextoCom(t) == largo, "the characters changed");
  const std::string utf8 = plataforma::TextoComParaUtf8(t);
  plataforma::LiberarTextoCom(t);
  // Text without a lone surrogate goes to UTF-8 and back unchanged.
  if (SemSurrogateSolto(largo)) Exigir(plataforma::Utf8ParaUtf16(utf8) == largo, "UTF-16 did not come back");

  plataforma::TextoCom u = plataforma::AlocarTextoComUtf8(entrada);
  Exigir(u != nullptr, "a short text could not be made");
  const std::string volta = plataforma::TextoComParaUtf8(u);
  plataforma::LiberarTextoCom(u);
  Exigir(plataforma::Utf8ParaUtf16(volta) == plataforma::Utf8ParaUtf16(entrada), "UTF-8 did not come back");
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(TextoCom)
