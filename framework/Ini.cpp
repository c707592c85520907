#include "framework/Ini.hpp"

// The text is decoded to UTF-8 before SimpleIni sees it, so it needs no converter of its own.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/Ascii.hpp"
#include "platform/Utf8.hpp"

namespace vorzo {

namespace {

// Windows-1252 bytes 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char32_t kCp1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

bool Prefixo(std::string_view bytes, std::string_view prefixo) {
  return bytes.size() >= prefixo.size() && bytes.compare(0, prefixo.size(), prefixo) == 0;
}

constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view kBomUtf16LE = "\xFF\xFE";
constexpr std::string_view kBomUtf16BE = "\xFE\xFF";

void LerUtf16(std::string_view bytes, bool bigEndian, TextoIni& r) {
  if (bytes.size() % 2 != 0) {
    r.recusa = "UTF-16 com número ímpar de bytes";
    return;
  }
  auto unidade = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
  };
  const std::size_t n = bytes.size() / 2;
  r.texto.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = unidade(i);
    if (c == 0) {
      r.recusa = "caractere NUL na posição " + std::to_string(2 * i + 3);
      r.texto.clear();
      return;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && unidade(i + 1) >= 0xDC00 && unidade(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unidade(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
      r.exato = false;
    }
    AcrescentarCodigo(r.texto, c);
  }
}

}  // namespace

std::string Windows1252ParaUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out.push_back(ch);
    else
      AcrescentarCodigo(out, c < 0xA0 ? kCp1252[c - 0x80] : char32_t{c});
  }
  return out;
}

std::string Utf8ParaWindows1252(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  std::size_t pos = 0;
  while (pos < texto.size()) {
    const char32_t c = LerCodigo(texto, pos);
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      r.push_back(static_cast<char>(c));
      continue;
    }
    char byte = '?';
    for (int i = 0; i < 32; ++i) {
      if (kCp1252[i] == c && c != 0xFFFD) byte = static_cast<char>(0x80 + i);
    }
    r.push_back(byte);
  }
  return r;
}

TextoIni LerBytesIni(std::string_view bytes) {
  TextoIni r;
  if (Prefixo(bytes, kBomUtf16LE) || Prefixo(bytes, kBomUtf16BE)) {
    const bool bigEndian = Prefixo(bytes, kBomUtf16BE);
    r.codificacao = bigEndian ? CodificacaoIni::Utf16BE : CodificacaoIni::Utf16LE;
    LerUtf16(bytes.substr(2), bigEndian, r);
    return r;
  }
  // Every parser of these files stops at a NUL, so whatever follows one would silently vanish.
  if (const auto nul = bytes.find('\0'); nul != std::string_view::npos)
    r.recusa = "byte NUL na posição " + std::to_string(nul + 1);
  r.texto = DecodificarTextoIni(bytes);
  if (Prefixo(bytes, kBomUtf8))
    r.codificacao = CodificacaoIni::Utf8ComBom;
  else
    r.codificacao = plataforma::Utf8Valido(bytes) ? CodificacaoIni::Utf8 : CodificacaoIni::Windows1252;
  return r;
}

std::string DecodificarTextoIni(std::string_view bytes) {
  if (Prefixo(bytes, kBomUtf8)) bytes.remove_prefix(kBomUtf8.size());
  return plataforma::Utf8Valido(bytes) ? std::string(bytes) : Windows1252ParaUtf8(bytes);
}

std::string CodificarTextoIni(std::string_view texto, CodificacaoIni codificacao) {
  switch (codificacao) {
    case CodificacaoIni::Utf8:
      return std::string(texto);
    case CodificacaoIni::Utf8ComBom:
      return std::string(kBomUtf8) + std::string(texto);
    case CodificacaoIni::Windows1252:
      return Utf8ParaWindows1252(texto);
    case CodificacaoIni::Utf16LE:
    case CodificacaoIni::Utf16BE: {
      const bool bigEndian = codificacao == CodificacaoIni::Utf16BE;
      std::string r(bigEndian ? kBomUtf16BE : kBomUtf16LE);
      for (char16_t u : ParaUtf16(texto)) {
        const char alto = static_cast<char>(u >> 8), baixo = static_cast<char>(u & 0xFF);
        r.push_back(bigEndian ? alto : baixo);
        r.push_back(bigEndian ? baixo : alto);
      }
      return r;
    }
  }
  return std::string(texto);
}

std::vector<LinhaIni> LinhasIni(std::string_view texto) {
  std::vector<LinhaIni> linhas;
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fim = texto.find_first_of("\r\n", inicio);
    if (fim == std::string_view::npos) {
      linhas.push_back({texto.substr(inicio), {}});
      break;
    }
    const std::size_t tamanhoFim = texto.compare(fim, 2, "\r\n") == 0 ? 2 : 1;
    linhas.push_back({texto.substr(inicio, fim - inicio), texto.substr(fim, tamanhoFim)});
    inicio = fim + tamanhoFim;
  }
  return linhas;
}

struct TIniArquivo::Dados {
  // Case-insensitive sections and keys; multi-key so that a repeated key keeps its first value.
  CSimpleIniA ini{true, true, false};
};

TIniArquivo::TIniArquivo() : dados_(std::make_unique<Dados>()) {}
TIniArquivo::TIniArquivo(TIniArquivo&&) noexcept = default;
TIniArquivo& TIniArquivo::operator=(TIniArquivo&&) noexcept = default;
TIniArquivo::~TIniArquivo() = default;

TIniArquivo TIniArquivo::Carregar(std::string_view bytes, std::string_view origem) {
  TIniArquivo r;
  const TextoIni lido = LerBytesIni(bytes);
  if (!lido.recusa.empty()) {
    GravarLogErro("Arquivo INI recusado, lido como ausente: " + std::string(origem) + " (" + lido.recusa + ")");
    r.recusa_ = lido.recusa;
    return r;
  }
  // The parser gets the lines already split and joined by LF alone, so that where a line ends is
  // decided by LinhasIni and nowhere else.
  std::string texto;
  texto.reserve(lido.texto.size());
  for (const LinhaIni& linha : LinhasIni(lido.texto)) {
    texto.append(linha.texto);
    texto.push_back('\n');
  }
  r.existe_ = r.dados_->ini.LoadData(texto.data(), texto.size()) >= 0;
  return r;
}

TIniArquivo TIniArquivo::DeTexto(std::string_view bytes) { return Carregar(bytes, "(texto)"); }

TIniArquivo TIniArquivo::Abrir(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) return TIniArquivo();
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return TIniArquivo();
  return Carregar(bytes, arquivo.string());
}

std::string TIniArquivo::Ler(std::string_view secao, std::string_view chave,
                             std::string_view padrao) const {
  const char* v = dados_->ini.GetValue(std::string(secao).c_str(), std::string(chave).c_str(), nullptr);
  if (!v) return std::string(padrao);
  return std::string(plataforma::Aparar(v));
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
