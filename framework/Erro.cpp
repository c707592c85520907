#include "framework/Erro.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace vorzo {

std::string NomeClasseErro(const std::exception& e) {
  const char* bruto = typeid(e).name();
  int estado = 0;
  char* legivel = abi::__cxa_demangle(bruto, nullptr, nullptr, &estado);
  std::string nome = estado == 0 && legivel ? legivel : bruto;
  std::free(legivel);

  // Only the part outside angle brackets counts.
  std::string simples;
  int profundidade = 0;
  for (char c : nome) {
    if (c == '<') ++profundidade;
    if (profundidade == 0) simples.push_back(c);
    if (c == '>' && profundidade > 0) --profundidade;
  }
  if (const size_t abi = simples.find("[abi:"); abi != std::string::npos) simples.erase(abi);
  if (const size_t ultimo = simples.rfind("::"); ultimo != std::string::npos) simples.erase(0, ultimo + 2);
  return simples.empty() ? nome : simples;
}

}  // namespace vorzo
