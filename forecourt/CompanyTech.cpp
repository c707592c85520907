#include "forecourt/CompanyTech.hpp"

#include <cstdint>

#include "framework/Texto.hpp"

namespace vorzo::equipamento {

namespace {

int Potencia10(std::int64_t expoente) {
  int r = 1;
  for (std::int64_t i = 0; i < expoente; ++i) r *= 10;
  return r;
}

constexpr char kHex[] = "0123456789ABCDEF";

constexpr void Hex2(char* destino, int valor) {
  destino[0] = kHex[(valor >> 4) & 0xF];
  destino[1] = kHex[valor & 0xF];
  destino[2] = '\0';
}

constexpr std::array<TCodigoBico, 48> MontarTabela() {
  std::array<TCodigoBico, 48> t{};
  for (int n = 1; n <= 48; ++n) {
    TCodigoBico& linha = t[static_cast<std::size_t>(n - 1)];
    linha.Id = n;
    Hex2(linha.Codigo1, n + 0x03);
    Hex2(linha.Codigo2, n + 0x43);
    Hex2(linha.Codigo3, n + 0x83);
    Hex2(linha.Codigo4, n + 0xC3);
  }
  return t;
}

constexpr std::array<TCodigoBico, 48> kTabela = MontarTabela();

}  // namespace

int DivisorQuantidade(std::string_view codigoVirgula) {
  return Potencia10((HexParaInteiro(codigoVirgula) & 0x0C) >> 2);
}

int DivisorPrecoUnitario(std::string_view codigoVirgula) {
  return Potencia10((HexParaInteiro(codigoVirgula) & 0x30) >> 4);
}

int DivisorValorTotal(std::string_view codigoVirgula) { return Potencia10(HexParaInteiro(codigoVirgula) & 0x03); }

std::string AdicionaChecksum(std::string_view comando, bool semPrimeiro) {
  std::string_view somados = comando;
  if (semPrimeiro && !somados.empty()) somados.remove_prefix(1);
  unsigned soma = 0;
  for (char c : somados) soma = (soma + static_cast<unsigned char>(c)) & 0xFF;
  std::string r(comando);
  r.push_back(kHex[soma >> 4]);
  r.push_back(kHex[soma & 0xF]);
  return r;
}

const std::array<TCodigoBico, 48>& TabelaCodigosBico() { return kTabela; }

int LocalizaCodigoBico(std::string_view codigo) {
  if (codigo.empty()) return 0;
  for (const TCodigoBico& linha : kTabela)
    for (const char* c : {linha.Codigo1, linha.Codigo2, linha.Codigo3, linha.Codigo4})
      if (IgualSemCaixa(codigo, c)) return linha.Id;
  return 0;
}

}  // namespace vorzo::equipamento
