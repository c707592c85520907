#include "sales/fiscal/ChaveAcesso.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include "framework/Texto.hpp"
#include "sales/fiscal/ErroFiscal.hpp"

namespace vorzo::fiscal {

namespace {

constexpr std::array<std::pair<const char*, int>, 27> kUfs = {{
    {"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17},
    {"MA", 21}, {"PI", 22}, {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27},
    {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32}, {"RJ", 33}, {"SP", 35}, {"PR", 41},
    {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53},
}};

constexpr std::int64_t kLimite = 100000000;  // 10^8

std::string Digitos(std::int64_t valor, int largura, const char* campo) {
  if (valor < 0) throw ErroFiscal(std::string("Chave de acesso: ") + campo + " negativo");
  std::string texto = std::to_string(valor);
  if (static_cast<int>(texto.size()) > largura)
    throw ErroFiscal(std::string("Chave de acesso: ") + campo + " " + texto + " excede " +
                     std::to_string(largura) + " dígitos");
  return std::string(largura - texto.size(), '0') + texto;
}

}  // namespace

int CodigoUfIbge(std::string_view uf) {
  const std::string u = MaiusculasAscii(Trim(uf));
  for (const auto& [sigla, codigo] : kUfs)
    if (u == sigla) return codigo;
  return 0;
}

std::string UfDoCodigoIbge(int codigo) {
  for (const auto& [sigla, c] : kUfs)
    if (c == codigo) return sigla;
  return {};
}

int DigitoModulo11(std::string_view digitos) {
  int soma = 0, peso = 2;
  for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
    soma += (*it - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int dv = 11 - soma % 11;
  return dv >= 10 ? 0 : dv;
}

bool CodigoNumericoRecusado(std::int64_t codigo) {
  if (codigo < 0 || codigo >= kLimite) return true;
  char texto[9];
  std::snprintf(texto, sizeof texto, "%08lld", static_cast<long long>(codigo));
  bool iguais = true, sequencia = true;
  for (int i = 1; i < 8; ++i) {
    if (texto[i] != texto[0]) iguais = false;
    if (texto[i] - '0' != (texto[i - 1] - '0' + 1) % 10) sequencia = false;
  }
  return iguais || sequencia;
}

std::int64_t CodigoNumericoNfe(std::int64_t codigoRow, std::int64_t nNF) {
  if (codigoRow < 0 || codigoRow >= kLimite)
    throw ErroFiscal("Código numérico da NFC-e (" + std::to_string(codigoRow) +
                     ") não cabe em 8 dígitos");
  std::int64_t codigo = codigoRow;
  while (codigo == nNF || CodigoNumericoRecusado(codigo)) {
    const std::int64_t seguinte = (codigo + 50000000) % kLimite;
    // Adding half the range twice comes back; step one further so the loop always ends.
    codigo = seguinte == codigoRow ? (seguinte + 1) % kLimite : seguinte;
  }
  return codigo;
}

std::string MontarChaveAcesso(const CamposChave& c) {
  const std::string cnpj = SomenteNumeros(c.cnpj);
  if (cnpj.size() != 14) throw ErroFiscal("Chave de acesso: CNPJ do emitente sem 14 dígitos");
  if (c.mes < 1 || c.mes > 12 || c.ano < 2000)
    throw ErroFiscal("Chave de acesso: data de emissão inválida");
  std::string chave = Digitos(c.cUF, 2, "cUF") + Digitos(c.ano % 100, 2, "ano") +
                      Digitos(c.mes, 2, "mês") + cnpj + Digitos(c.modelo, 2, "modelo") +
                      Digitos(c.serie, 3, "série") + Digitos(c.nNF, 9, "número") +
                      Digitos(c.tpEmis, 1, "tpEmis") + Digitos(c.cNF, 8, "cNF");
  chave += static_cast<char>('0' + DigitoModulo11(chave));
  return chave;
}

bool ChaveAcessoValida(std::string_view chave) {
  if (chave.size() != 44) return false;
  for (char ch : chave)
    if (ch < '0' || ch > '9') return false;
  return DigitoModulo11(chave.substr(0, 43)) == chave[43] - '0';
}

}  // namespace vorzo::fiscal
