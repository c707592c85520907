// Kept free of anything beyond the C and C++ runtime and platform/Utf8: the stand-in libraries of
// the tests build these same files into themselves.
#include "platform/TextoCom.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/Utf8.hpp"

namespace vorzo::plataforma {

namespace {

std::atomic<std::uint64_t> g_alocados{0};
std::atomic<std::uint64_t> g_liberados{0};

constexpr std::size_t kPrefixo = sizeof(std::uint32_t);

}  // namespace

TextoCom AlocarTextoCom(std::u16string_view texto) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(texto.size()) * 2;
  if (bytes > 0x7FFFFFFFu) return nullptr;
  auto* bloco = static_cast<unsigned char*>(std::malloc(kPrefixo + bytes + 2));
  if (!bloco) return nullptr;
  const auto tamanho = static_cast<std::uint32_t>(bytes);
  std::memcpy(bloco, &tamanho, kPrefixo);
  auto* chars = reinterpret_cast<char16_t*>(bloco + kPrefixo);
  if (!texto.empty()) std::memcpy(chars, texto.data(), bytes);
  chars[texto.size()] = u'\0';
  ++g_alocados;
  return chars;
}

TextoCom AlocarTextoComUtf8(std::string_view utf8) { return AlocarTextoCom(Utf8ParaUtf16(utf8)); }

void LiberarTextoCom(TextoCom texto) {
  if (!texto) return;
  ++g_liberados;
  std::free(reinterpret_cast<unsigned char*>(texto) - kPrefixo);
}

std::uint32_t TamanhoTextoCom(const char16_t* texto) {
  if (!texto) return 0;
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(texto) - kPrefixo, kPrefixo);
  return bytes / 2;
}

std::u16string_view VistaTextoCom(const char16_t* texto) {
  return texto ? std::u16string_view(texto, TamanhoTextoCom(texto)) : std::u16string_view();
}

std::string TextoComParaUtf8(const char16_t* texto) {
  const std::u16string_view v = VistaTextoCom(texto);
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char32_t c = v[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < v.size() && v[i + 1] >= 0xDC00 && v[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (v[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AcrescentarUtf8(s, c);
  }
  return s;
}

std::u16string Utf8ParaUtf16(std::string_view utf8) {
  std::u16string r;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = ProximoCodigo(utf8, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (c >> 10));
      r += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      r += static_cast<char16_t>(c);
    }
  }
  return r;
}

std::uint64_t TextosComAlocados() { return g_alocados; }
std::uint64_t TextosComLiberados() { return g_liberados; }

}  // namespace vorzo::plataforma
