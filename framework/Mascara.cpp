#include "framework/Mascara.hpp"

#include <array>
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
  if (!raiz) return std::string(texto);
  return Mascarar(*raiz).paraTexto();
}

}  // namespace vorzo
