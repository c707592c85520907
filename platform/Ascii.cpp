#include "platform/Ascii.hpp"

namespace vorzo::plataforma {

std::string_view Aparar(std::string_view texto) {
  while (!texto.empty() && static_cast<unsigned char>(texto.front()) <= ' ') texto.remove_prefix(1);
  while (!texto.empty() && static_cast<unsigned char>(texto.back()) <= ' ') texto.remove_suffix(1);
  return texto;
}

std::string_view Aparar(std::string_view texto, std::string_view brancos) {
  const std::size_t inicio = texto.find_first_not_of(brancos);
  if (inicio == std::string_view::npos) return texto.substr(texto.size());
  return texto.substr(inicio, texto.find_last_not_of(brancos) - inicio + 1);
}

char MaiusculaAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char MinusculaAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string MaiusculasAscii(std::string_view texto) {
  std::string saida(texto);
  for (char& c : saida) c = MaiusculaAscii(c);
  return saida;
}

std::string MinusculasAscii(std::string_view texto) {
  std::string saida(texto);
  for (char& c : saida) c = MinusculaAscii(c);
  return saida;
}

int CompararSemCaixa(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(MinusculaAscii(a[i]));
    const auto cb = static_cast<unsigned char>(MinusculaAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool IgualSemCaixa(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompararSemCaixa(a, b) == 0;
}

bool ComecaSemCaixa(std::string_view texto, std::string_view prefixo) {
  return texto.size() >= prefixo.size() && IgualSemCaixa(texto.substr(0, prefixo.size()), prefixo);
}

bool Digito(char c) { return c >= '0' && c <= '9'; }

bool SoDigitos(std::string_view texto) {
  if (texto.empty()) return false;
  for (char c : texto) {
    if (!Digito(c)) return false;
  }
  return true;
}

}  // namespace vorzo::plataforma
