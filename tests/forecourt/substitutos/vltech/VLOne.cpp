// The stand-in of the VL-TECH library. Replies are queued as their texts and handed out
// length-prefixed; a call without one answers 4 (nothing in memory). VL_AbrePorta answers 1
// (opened) unless the test sets another result.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "forecourt/drivers/FuncoesFornecedores.hpp"
#include "substitutos/Controle.hpp"

namespace fo = vorzo::fornecedores;

SUB_DEFINIR_CONTROLES

namespace {

int32_t Responder(const char* funcao, const std::string& argumentos, uint8_t* buffer, int32_t maximo) {
  bool vazio = false;
  const std::string texto = sub::Texto(funcao, &vazio);
  if (!vazio && buffer && maximo > 0) {
    const std::size_t n = std::min<std::size_t>(texto.size(), static_cast<std::size_t>(std::min(maximo, 255)));
    buffer[0] = static_cast<uint8_t>(n);
    std::memcpy(buffer + 1, texto.data(), n);
  }
  return sub::Chamada(funcao, argumentos, vazio ? 4 : 0);
}

}  // namespace

SUB_EXPORTA int32_t VL_AbrePorta(void) { return sub::Chamada("VL_AbrePorta", "", 1); }

SUB_EXPORTA int32_t VL_LerDadosAbast(uint8_t* buffer, int32_t maximo) {
  return Responder("VL_LerDadosAbast", std::to_string(maximo), buffer, maximo);
}

SUB_EXPORTA int32_t VL_ApagaAbastMem(void) { return sub::Chamada("VL_ApagaAbastMem", ""); }

SUB_EXPORTA int32_t VL_AllStatus(uint8_t* buffer, int32_t maximo) {
  return Responder("VL_AllStatus", std::to_string(maximo), buffer, maximo);
}

SUB_EXPORTA int32_t VL_LerDadosAtuais(uint8_t* buffer, int32_t maximo, int32_t bico) {
  return Responder("VL_LerDadosAtuais", std::to_string(maximo) + "," + std::to_string(bico), buffer, maximo);
}

SUB_EXPORTA int32_t VL_BicoModoBloqueio(int32_t bico, int32_t modo) {
  return sub::Chamada("VL_BicoModoBloqueio", std::to_string(bico) + "," + std::to_string(modo));
}

SUB_EXPORTA int32_t VL_MudarPrecoBomba(int32_t bico, int32_t preco) {
  return sub::Chamada("VL_MudarPrecoBomba", std::to_string(bico) + "," + std::to_string(preco));
}

static_assert(std::is_same_v<decltype(VL_AbrePorta), fo::TVL_AbrePorta>);
static_assert(std::is_same_v<decltype(VL_LerDadosAbast), fo::TVL_LerDadosAbast>);
static_assert(std::is_same_v<decltype(VL_ApagaAbastMem), fo::TVL_ApagaAbastMem>);
static_assert(std::is_same_v<decltype(VL_AllStatus), fo::TVL_AllStatus>);
static_assert(std::is_same_v<decltype(VL_LerDadosAtuais), fo::TVL_LerDadosAtuais>);
static_assert(std::is_same_v<decltype(VL_BicoModoBloqueio), fo::TVL_BicoModoBloqueio>);
static_assert(std::is_same_v<decltype(VL_MudarPrecoBomba), fo::TVL_MudarPrecoBomba>);
