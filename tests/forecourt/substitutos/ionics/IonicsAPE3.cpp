// The stand-in of the IONICS APE3 library. A fueling is queued as one text
// "IdBico;Volume;Valor;PPL;EncerranteInic;Encerrante;DateTime;Tag1;Tag2" (numbers with a point);
// without one the call answers 22 (no fueling pending). A status is queued as the byte's number
// (none: 11), the totals as "encerrante;preco" (none: 12). A result set by the test overrides.
// The texts are written whole (up to 63 bytes), whatever the contract's sizes: a driver must give
// room for a library that writes more than it should.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "forecourt/drivers/FuncoesFornecedores.hpp"
#include "substitutos/Controle.hpp"

namespace fo = vorzo::fornecedores;

SUB_DEFINIR_CONTROLES

namespace {

std::vector<std::string> Partes(const std::string& texto) {
  std::vector<std::string> r(1);
  for (char c : texto) {
    if (c == ';')
      r.emplace_back();
    else
      r.back() += c;
  }
  return r;
}

double Real(const std::vector<std::string>& p, std::size_t i) {
  return i < p.size() ? std::strtod(p[i].c_str(), nullptr) : 0;
}

}  // namespace

SUB_EXPORTA int32_t IniciaComunicacaoAPE3(int32_t portaSerial) {
  return sub::Chamada("IniciaComunicacaoAPE3", std::to_string(portaSerial));
}

SUB_EXPORTA int32_t ObterAbastecimento2(fo::TStructAbast* s) {
  bool vazio = false;
  const std::string texto = sub::Texto("ObterAbastecimento2", &vazio);
  if (!vazio && s) {
    const std::vector<std::string> p = Partes(texto);
    auto texto8 = [&p](std::size_t i) { return i < p.size() ? p[i] : std::string(); };
    sub::Copiar(s->IdBico, texto8(0), 63);
    s->Volume = Real(p, 1);
    s->Valor = Real(p, 2);
    s->PPL = Real(p, 3);
    s->EncerranteInic = Real(p, 4);
    s->Encerrante = Real(p, 5);
    sub::Copiar(s->DateTime, texto8(6), 63);
    sub::Copiar(s->Tag1, texto8(7), 63);
    sub::Copiar(s->Tag2, texto8(8), 63);
  }
  return sub::Chamada("ObterAbastecimento2", "", vazio ? 22 : 0);
}

SUB_EXPORTA int32_t IncrementaPonteiro(void) { return sub::Chamada("IncrementaPonteiro", ""); }

SUB_EXPORTA int32_t StatusBico(const char* bico, uint8_t* status) {
  bool vazio = false;
  const std::string texto = sub::Texto("StatusBico", &vazio);
  if (!vazio && status) *status = static_cast<uint8_t>(std::atoi(texto.c_str()));
  return sub::Chamada("StatusBico", sub::Texto(bico), vazio ? 11 : 0);
}

SUB_EXPORTA int32_t PresetBico(const char* bico, int32_t zero, double valor) {
  return sub::Chamada("PresetBico", sub::Texto(bico) + "," + std::to_string(zero) + "," + sub::Numero(valor));
}

SUB_EXPORTA int32_t TravaLiberaBico(const char* bico, int32_t libera) {
  return sub::Chamada("TravaLiberaBico", sub::Texto(bico) + "," + std::to_string(libera));
}

SUB_EXPORTA int32_t AlteraPPL(const char* bico, double preco) {
  return sub::Chamada("AlteraPPL", sub::Texto(bico) + "," + sub::Numero(preco));
}

SUB_EXPORTA int32_t ObterEncerrantePPLBico(const char* bico, double* encerrante, double* preco) {
  bool vazio = false;
  const std::vector<std::string> p = Partes(sub::Texto("ObterEncerrantePPLBico", &vazio));
  if (!vazio) {
    if (encerrante) *encerrante = Real(p, 0);
    if (preco) *preco = Real(p, 1);
  }
  return sub::Chamada("ObterEncerrantePPLBico", sub::Texto(bico), vazio ? 12 : 0);
}

static_assert(std::is_same_v<decltype(IniciaComunicacaoAPE3), fo::TIniciaComunicacaoAPE3>);
static_assert(std::is_same_v<decltype(ObterAbastecimento2), fo::TObterAbastecimento2>);
static_assert(std::is_same_v<decltype(IncrementaPonteiro), fo::TIncrementaPonteiro>);
static_assert(std::is_same_v<decltype(StatusBico), fo::TStatusBico>);
static_assert(std::is_same_v<decltype(PresetBico), fo::TPresetBico>);
static_assert(std::is_same_v<decltype(TravaLiberaBico), fo::TTravaLiberaBico>);
static_assert(std::is_same_v<decltype(AlteraPPL), fo::TAlteraPPL>);
static_assert(std::is_same_v<decltype(ObterEncerrantePPLBico), fo::TObterEncerrantePPLBico>);
