#include "framework/Base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace vorzo {

namespace {

bool Alfabeto(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool Branco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string CodificarBase64(const unsigned char* dados, std::size_t tamanho) {
  if (tamanho == 0) return {};
  std::string saida((tamanho + 2) / 3 * 4 + 1, '\0');
  // EVP_EncodeBlock takes an int length: long inputs go in slices of whole groups of three.
  constexpr std::size_t kFatia = 3u << 28;
  std::size_t escritos = 0;
  for (std::size_t feito = 0; feito < tamanho; feito += kFatia) {
    const std::size_t n = std::min(kFatia, tamanho - feito);
    escritos += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data() + escritos),
                                                         dados + feito, static_cast<int>(n)));
  }
  saida.resize(escritos);
  return saida;
}

std::string CodificarBase64(std::string_view dados) {
  return CodificarBase64(reinterpret_cast<const unsigned char*>(dados.data()), dados.size());
}

std::string CodificarBase64(const std::vector<unsigned char>& dados) {
  return CodificarBase64(dados.data(), dados.size());
}

std::optional<std::vector<unsigned char>> DecodificarBase64(std::string_view texto) {
  // EVP_DecodeBlock wants whole groups of four and nothing but the alphabet and the padding, so
  // the text is checked and brought to that form first.
  std::string limpo;
  limpo.reserve(texto.size() + 3);
  std::size_t preenchimento = 0;
  for (char c : texto) {
    if (Branco(c)) continue;
    if (c == '=') {
      ++preenchimento;
      continue;
    }
    if (preenchimento > 0 || !Alfabeto(c)) return std::nullopt;
    limpo.push_back(c);
  }
  const std::size_t resto = limpo.size() % 4;
  if (resto == 1) return std::nullopt;
  const std::size_t falta = resto == 0 ? 0 : 4 - resto;
  if (preenchimento > falta) return std::nullopt;
  limpo.append(falta, '=');
  if (limpo.empty()) return std::vector<unsigned char>{};

  std::vector<unsigned char> saida(limpo.size() / 4 * 3);
  // Slices of whole groups of four, for the int length of EVP_DecodeBlock.
  constexpr std::size_t kFatia = 4u << 28;
  std::size_t escritos = 0;
  for (std::size_t feito = 0; feito < limpo.size(); feito += kFatia) {
    const std::size_t n = std::min(kFatia, limpo.size() - feito);
    const int r = EVP_DecodeBlock(saida.data() + escritos, reinterpret_cast<const unsigned char*>(limpo.data() + feito),
                                  static_cast<int>(n));
    if (r < 0) return std::nullopt;
    escritos += static_cast<std::size_t>(r);
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  saida.resize(escritos - falta);
  return saida;
}

}  // namespace vorzo
