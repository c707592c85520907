#include "platform/Utf8.hpp"

namespace vorzo::plataforma {

std::size_t SequenciaUtf8(std::string_view s, std::size_t i, char32_t& codigo) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    codigo = b;
    return 1;
  }
  // C0 and C1 could only start overlong forms; F5 to F7 only codes past U+10FFFF, which the range
  // check below refuses with the rest.
  const std::size_t extra = b >= 0xF8 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;
  if (extra == 0 || s.size() - i <= extra) return 0;
  char32_t c = b & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xC0) != 0x80) return 0;
    c = (c << 6) | (x & 0x3F);
  }
  static constexpr char32_t kMinimo[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMinimo[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  codigo = c;
  return extra + 1;
}

char32_t ProximoCodigo(std::string_view s, std::size_t& i) {
  char32_t c = 0xFFFD;
  const std::size_t n = SequenciaUtf8(s, i, c);
  i += n == 0 ? 1 : n;
  return c;
}

bool Utf8Valido(std::string_view s) {
  char32_t c = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = SequenciaUtf8(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string Utf8Reparado(std::string_view s) {
  std::string saida;
  saida.reserve(s.size() + 8);
  char32_t c = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = SequenciaUtf8(s, i, c);
    if (n == 0) {
      saida += "\xEF\xBF\xBD";
      ++i;
    } else {
      saida.append(s.substr(i, n));
      i += n;
    }
  }
  return saida;
}

void AcrescentarUtf8(std::string& destino, char32_t codigo) {
  if (codigo > 0x10FFFF || (codigo >= 0xD800 && codigo <= 0xDFFF)) codigo = 0xFFFD;
  if (codigo < 0x80) {
    destino.push_back(static_cast<char>(codigo));
  } else if (codigo < 0x800) {
    destino.push_back(static_cast<char>(0xC0 | (codigo >> 6)));
    destino.push_back(static_cast<char>(0x80 | (codigo & 0x3F)));
  } else if (codigo < 0x10000) {
    destino.push_back(static_cast<char>(0xE0 | (codigo >> 12)));
    destino.push_back(static_cast<char>(0x80 | ((codigo >> 6) & 0x3F)));
    destino.push_back(static_cast<char>(0x80 | (codigo & 0x3F)));
  } else {
    destino.push_back(static_cast<char>(0xF0 | (codigo >> 18)));
    destino.push_back(static_cast<char>(0x80 | ((codigo >> 12) & 0x3F)));
    destino.push_back(static_cast<char>(0x80 | ((codigo >> 6) & 0x3F)));
    destino.push_back(static_cast<char>(0x80 | (codigo & 0x3F)));
  }
}

}  // namespace vorzo::plataforma
