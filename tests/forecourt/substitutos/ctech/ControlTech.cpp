// The stand-in of the ControlTech library. Calls that fill a buffer hand out the next text queued
// for them (sub_enfileirar_texto) and answer 0, or answer 1 when none is queued; a result set by
// the test overrides either.
#include <cstdint>
#include <string>
#include <type_traits>

#include "forecourt/drivers/FuncoesFornecedores.hpp"
#include "substitutos/Controle.hpp"

namespace fo = vorzo::fornecedores;

SUB_DEFINIR_CONTROLES

namespace {

int32_t Preencher(const char* funcao, const std::string& argumentos, char* destino, std::size_t maximo) {
  bool vazio = false;
  const std::string texto = sub::Texto(funcao, &vazio);
  if (!vazio) sub::Copiar(destino, texto, maximo);
  return sub::Chamada(funcao, argumentos, vazio ? 1 : 0);
}

}  // namespace

SUB_EXPORTA int32_t InicializaCom(int32_t portaSerial, const char* ip, int32_t portaTcp) {
  return sub::Chamada("InicializaCom", std::to_string(portaSerial) + "," + sub::Texto(ip) + "," +
                                           std::to_string(portaTcp));
}

SUB_EXPORTA int32_t GetConfig(int32_t bomba, int32_t lado, char* configuracao) {
  return Preencher("GetConfig", std::to_string(bomba) + "," + std::to_string(lado), configuracao,
                   fo::kCtTamanhoConfiguracao);
}

SUB_EXPORTA int32_t GetAbastecimento(char* abastecimento) {
  return Preencher("GetAbastecimento", "", abastecimento, fo::kCtTamanhoAbastecimento);
}

SUB_EXPORTA int32_t ApagaAbastecimento(int32_t registro) {
  return sub::Chamada("ApagaAbastecimento", std::to_string(registro));
}

// The status goes out as the library writes it, a zero-terminated text in the buffer of
// kCtTamanhoStatus (the queued text may hold more than the one character). A buffer that was not
// zeroed when it came in is recorded as such: "GetStatusBico(5,sujo)".
SUB_EXPORTA int32_t GetStatusBico(int32_t bico, char* status) {
  bool vazio = false;
  const std::string texto = sub::Texto("GetStatusBico", &vazio);
  bool zerado = true;
  for (int i = 0; status && i < fo::kCtTamanhoStatus; ++i) zerado = zerado && status[i] == '\0';
  if (!vazio) sub::Copiar(status, texto, fo::kCtTamanhoStatus - 1);
  return sub::Chamada("GetStatusBico", std::to_string(bico) + (zerado ? "" : ",sujo"), vazio ? 1 : 0);
}

SUB_EXPORTA int32_t GetEncerrantes(int32_t bico, char* encerrantes) {
  return Preencher("GetEncerrantes", std::to_string(bico), encerrantes, fo::kCtTamanhoEncerrantes);
}

SUB_EXPORTA int32_t AutorizaAbastecimento(int32_t bico) {
  return sub::Chamada("AutorizaAbastecimento", std::to_string(bico));
}

SUB_EXPORTA int32_t CancelaAutorizacao(int32_t bico) {
  return sub::Chamada("CancelaAutorizacao", std::to_string(bico));
}

SUB_EXPORTA int32_t PresetValor(int32_t bico, const char* valor) {
  return sub::Chamada("PresetValor", std::to_string(bico) + "," + sub::Texto(valor));
}

SUB_EXPORTA int32_t AlteraPreco(int32_t bico, const char* preco) {
  return sub::Chamada("AlteraPreco", std::to_string(bico) + "," + sub::Texto(preco));
}

static_assert(std::is_same_v<decltype(InicializaCom), fo::TInicializaCom>);
static_assert(std::is_same_v<decltype(GetConfig), fo::TGetConfig>);
static_assert(std::is_same_v<decltype(GetAbastecimento), fo::TGetAbastecimento>);
static_assert(std::is_same_v<decltype(ApagaAbastecimento), fo::TApagaAbastecimento>);
static_assert(std::is_same_v<decltype(GetStatusBico), fo::TGetStatusBico>);
static_assert(std::is_same_v<decltype(GetEncerrantes), fo::TGetEncerrantes>);
static_assert(std::is_same_v<decltype(AutorizaAbastecimento), fo::TAutorizaAbastecimento>);
static_assert(std::is_same_v<decltype(CancelaAutorizacao), fo::TCancelaAutorizacao>);
static_assert(std::is_same_v<decltype(PresetValor), fo::TPresetValor>);
static_assert(std::is_same_v<decltype(AlteraPreco), fo::TAlteraPreco>);
