#include "framework/Ini.hpp"

// The text is decoded to UTF-8 before SimpleIni sees it, so it needs no converter of its own.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace vorzo {

namespace {

bool Utf8Valido(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += n + 1;
  }
  return true;
}

void AnexarUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Windows-1252 bytes 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char32_t kCp1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

}  // namespace

std::string DecodificarTextoIni(std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
    bytes.remove_prefix(3);
  if (Utf8Valido(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out.push_back(ch);
    else if (c < 0xA0)
      AnexarUtf8(out, kCp1252[c - 0x80]);
    else
      AnexarUtf8(out, c);
  }
  return out;
}

struct TIniArquivo::Dados {
  // Case-insensitive sections and keys; multi-key so that a repeated key keeps its first value.
  CSimpleIniA ini{true, true, false};
};

TIniArquivo::TIniArquivo() : dados_(std::make_unique<Dados>()) {}
TIniArquivo::TIniArquivo(TIniArquivo&&) noexcept = default;
TIniArquivo& TIniArquivo::operator=(TIniArquivo&&) noexcept = default;
TIniArquivo::~TIniArquivo() = default;

TIniArquivo TIniArquivo::DeTexto(std::string_view bytes) {
  TIniArquivo r;
  std::string texto = DecodificarTextoIni(bytes);
  r.existe_ = r.dados_->ini.LoadData(texto.data(), texto.size()) >= 0;
  return r;
}

TIniArquivo TIniArquivo::Abrir(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) return TIniArquivo();
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return TIniArquivo();
  return DeTexto(bytes);
}

std::string TIniArquivo::Ler(std::string_view secao, std::string_view chave,
                             std::string_view padrao) const {
  const char* v = dados_->ini.GetValue(std::string(secao).c_str(), std::string(chave).c_str(), nullptr);
  if (!v) return std::string(padrao);
  std::string_view s(v);
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

bool TIniArquivo::TemChave(std::string_view secao, std::string_view chave) const {
  return dados_->ini.GetValue(std::string(secao).c_str(), std::string(chave).c_str(), nullptr) != nullptr;
}

bool TIniArquivo::TemSecao(std::string_view secao) const {
  return dados_->ini.GetSection(std::string(secao).c_str()) != nullptr;
}

std::vector<std::string> TIniArquivo::Chaves(std::string_view secao) const {
  CSimpleIniA::TNamesDepend nomes;
  dados_->ini.GetAllKeys(std::string(secao).c_str(), nomes);
  nomes.sort(CSimpleIniA::Entry::LoadOrder());
  std::vector<std::string> r;
  for (const auto& e : nomes) r.emplace_back(e.pItem);
  return r;
}

}  // namespace vorzo
