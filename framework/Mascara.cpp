#include "framework/Mascara.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "framework/JsonLeitor.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

namespace {

constexpr std::array<std::string_view, 7> kPartesSecretas = {"senha", "pin",  "token", "secret",
                                                              "certificado", "csrt", "chave"};
constexpr const char* kMascara = "***";

JsonNo Mascarar(const JsonNo& no) {
  if (no.isObjeto()) {
    JsonNo copia = JsonNo::Objeto();
    for (const JsonMembro& m : no.membros()) {
      copia.adicionarMembro(m.nome, NomeSecreto(m.nome) ? JsonNo::Texto(kMascara) : Mascarar(m.valor));
    }
    return copia;
  }
  if (no.isLista()) {
    JsonNo copia = JsonNo::Lista();
    for (const JsonNo& item : no.itens()) copia.adicionarItem(Mascarar(item));
    return copia;
  }
  return no;
}

// Where the string opening at `inicio` ends (past its closing quote), or the end of the text.
std::size_t FimDaString(std::string_view t, std::size_t inicio) {
  for (std::size_t j = inicio + 1; j < t.size(); ++j) {
    if (t[j] == '\\') {
      ++j;
    } else if (t[j] == '"') {
      return j + 1;
    }
  }
  return t.size();
}

// Where the value starting at `inicio` ends: a string past its closing quote, an object or list
// past its closing bracket, anything else at the next separator; the end of the text when the
// text ends first.
std::size_t FimDoValor(std::string_view t, std::size_t inicio) {
  if (inicio >= t.size()) return inicio;
  if (t[inicio] == '"') return FimDaString(t, inicio);
  if (t[inicio] == '{' || t[inicio] == '[') {
    int profundidade = 0;
    for (std::size_t j = inicio; j < t.size();) {
      if (t[j] == '"') {
        j = FimDaString(t, j);
        continue;
      }
      if (t[j] == '{' || t[j] == '[') ++profundidade;
      if ((t[j] == '}' || t[j] == ']') && --profundidade == 0) return j + 1;
      ++j;
    }
    return t.size();
  }
  return std::min(t.find_first_of(",}] \t\r\n", inicio), t.size());
}

// A text that does not parse (a package cut short, a stray character) keeps its characters but
// the value after each quoted secret name and its colon.
std::string MascararTextoQuebrado(std::string_view t) {
  std::string r;
  r.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] != '"') {
      r += t[i++];
      continue;
    }
    const std::size_t fim = FimDaString(t, i);
    const std::string_view nome = t.substr(i + 1, fim - i - 1 - (t[fim - 1] == '"' && fim - i >= 2 ? 1 : 0));
    r.append(t.substr(i, fim - i));
    i = fim;
    if (!NomeSecreto(nome)) continue;
    std::size_t j = std::min(t.find_first_not_of(" \t\r\n", i), t.size());
    if (j >= t.size() || t[j] != ':') continue;
    j = std::min(t.find_first_not_of(" \t\r\n", j + 1), t.size());
    r.append(t.substr(i, j - i));
    const std::size_t fimValor = FimDoValor(t, j);
    if (fimValor > j) r += "\"***\"";
    i = fimValor;
  }
  return r;
}

}  // namespace

bool NomeSecreto(std::string_view nome) {
  const std::string minusculo = MinusculasAscii(nome);
  for (std::string_view parte : kPartesSecretas) {
    if (minusculo.find(parte) != std::string::npos) return true;
  }
  return false;
}

std::string MascararSegredosJson(std::string_view texto) {
  std::optional<JsonNo> raiz = JsonLeitor::parse(texto);
  if (!raiz) return MascararTextoQuebrado(texto);
  return Mascarar(*raiz).paraTexto();
}

}  // namespace vorzo
