#include "records/Documentos.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "framework/Texto.hpp"

namespace vorzo {

namespace {

// The CPF and CNPJ masks over the characters of the text, whatever they are.
std::string MascaraCpf(std::string_view t) {
  return Copiar(t, 1, 3) + "." + Copiar(t, 4, 3) + "." + Copiar(t, 7, 3) + "-" + Copiar(t, 10, 2);
}

std::string MascaraCnpj(std::string_view t) {
  return Copiar(t, 1, 2) + "." + Copiar(t, 3, 3) + "." + Copiar(t, 6, 3) + "/" + Copiar(t, 9, 4) + "-" +
         Copiar(t, 13, 2);
}

// The value of a character that must be a decimal digit; anything else fails the document.
struct DigitoInvalido {};

int Digito(std::string_view caractere) {
  if (caractere.size() != 1 || caractere[0] < '0' || caractere[0] > '9') throw DigitoInvalido{};
  return caractere[0] - '0';
}

// Eleven equal digits, or any shorter run of one digit, make an invalid CPF.
constexpr std::string_view kSequenciasCpf =
    "11111111111.22222222222.33333333333.44444444444.55555555555.66666666666.77777777777."
    "88888888888.99999999999.00000000000";

bool TesteCpf(const std::string& mascarado) {
  const std::string limpo = LimparDocumento(mascarado);
  if (limpo.empty()) return true;
  if (kSequenciasCpf.find(limpo) != std::string_view::npos) return false;
  try {
    // The masked form is 999.999.999-99: the nine digits sit between the separators at 4, 8, 12.
    static constexpr int kPosicoes[9] = {1, 2, 3, 5, 6, 7, 9, 10, 11};
    int d[9];
    for (int i = 0; i < 9; ++i) d[i] = Digito(Copiar(mascarado, kPosicoes[i], 1));
    const std::string informados = Copiar(mascarado, 13, 2);
    for (int i = 0; i < 2; ++i) Digito(Copiar(informados, i + 1, 1));

    int soma = 0;
    for (int i = 0; i < 9; ++i) soma += (10 - i) * d[i];
    int primeiro = 11 - soma % 11;
    if (primeiro >= 10) primeiro = 0;
    soma = 0;
    for (int i = 0; i < 9; ++i) soma += (11 - i) * d[i];
    soma += 2 * primeiro;
    int segundo = 11 - soma % 11;
    if (segundo >= 10) segundo = 0;
    return std::to_string(primeiro) + std::to_string(segundo) == informados;
  } catch (const DigitoInvalido&) {
    return false;
  }
}

int DigitoCnpj(int resto) { return resto < 2 ? 0 : 11 - resto; }

bool TesteCnpj(const std::string& mascarado) {
  const std::string limpo = LimparDocumento(mascarado);
  if (limpo.empty()) return true;
  try {
    const int total = static_cast<int>(ContarCaracteres(mascarado));
    int soma1 = 0, soma2 = 0, i = 0;
    for (int pos = 1; pos <= total - 2; ++pos) {
      const std::string c = Copiar(mascarado, pos, 1);
      if (c == "." || c == "-" || c == "/") continue;
      const int d = Digito(c);
      ++i;
      soma1 += d * (i <= 4 ? 6 - i : 14 - i);
      soma2 += d * (i <= 5 ? 7 - i : 15 - i);
    }
    const int primeiro = DigitoCnpj(soma1 % 11);
    const int segundo = DigitoCnpj((soma2 + 2 * primeiro) % 11);
    return std::to_string(primeiro) + std::to_string(segundo) == UltimosCaracteres(mascarado, 2);
  } catch (const DigitoInvalido&) {
    return false;
  }
}

struct AliquotaUf {
  std::string_view uf;
  int aliquota;
};

constexpr AliquotaUf kAliquotasInternas[] = {
    {"AC", 17}, {"AL", 17}, {"AP", 17}, {"AM", 17}, {"BA", 17}, {"CE", 17}, {"DF", 17},
    {"ES", 17}, {"GO", 17}, {"MA", 17}, {"MT", 17}, {"MS", 17}, {"MG", 18}, {"PA", 17},
    {"PB", 17}, {"PR", 18}, {"PE", 17}, {"PI", 17}, {"RJ", 17}, {"RN", 17}, {"RS", 19},
    {"RO", 17}, {"RR", 17}, {"SC", 17}, {"SP", 18}, {"SE", 17}, {"TO", 17},
};

constexpr std::string_view kUfsSulSudeste[] = {"RS", "SC", "PR", "SP", "MG", "RJ"};

// Codes without a name are empty.
constexpr std::string_view kNomesFormaPagamento[QuantidadeFormasPagamento] = {
    "",                   // 0
    "DINHEIRO",           // 1
    "CHEQUE",             // 2
    "CARTÃO",             // 3
    "VALE",               // 4
    "NOTAS",              // 5
    "PRE",                // 6
    "CARTA",              // 7
    "TEF",                // 8
    "DIVERSOS",           // 9
    "",                   // 10
    "TROCO",              // 11
    "TROCO_VALE",         // 12
    "TROCO_CHEQUE",       // 13
    "TRANSF",             // 14
    "TROCO_PREPAGO",      // 15
    "",                   // 16
    "SERVICO",            // 17
    "",                   // 18
    "CASHBACK",           // 19
    "TROCO_TRANSF",       // 20
    "E",                  // 21
    "CUPOM_DESCONTO",     // 22
    "",                   // 23
    "TROCO_SUPER_TROCO",  // 24
    "",                   // 25
};

struct ModeloMarca {
  std::string_view marca;
  int modelo;
};

constexpr ModeloMarca kModelosPosPrinter[] = {
    {"EPSON", 1}, {"BEMAFI32", 2}, {"DARUMA32", 3}, {"DIEBOLD", 5},
    {"ELGIN32", 6}, {"CUSTOMPOS", 7}, {"ZJIANG", 9},
};

}  // namespace

std::string LimparDocumento(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (char c : texto) {
    switch (c) {
      case '.':
      case '-':
      case '/':
      case ':':
      case '*':
      case '>':
      case '<':
      case '|':
      case '_':
        break;
      default:
        saida.push_back(c);
    }
  }
  return saida;
}

bool TamanhoCpf(std::string_view texto) { return ContarCaracteres(RemoverMascara(texto)) == 11; }

bool TamanhoCnpj(std::string_view texto) { return ContarCaracteres(RemoverMascara(texto)) == 14; }

std::string FormatarDocumento(std::string_view texto) {
  const std::string limpo = Trim(RemoverMascara(texto));
  return ContarCaracteres(limpo) < 12 ? MascaraCpf(limpo) : MascaraCnpj(limpo);
}

std::string FormatarCpfCnpj(std::string_view digitos) {
  return ContarCaracteres(digitos) > 11 ? MascaraCnpj(digitos) : MascaraCpf(digitos);
}

bool ValidarCpfCnpj(std::string_view texto) {
  const std::string semMascara = Trim(RemoverMascara(texto));
  std::string semZeros = semMascara;
  semZeros.erase(std::remove(semZeros.begin(), semZeros.end(), '0'), semZeros.end());
  if (ContarCaracteres(semZeros) < 3) return false;
  // The masks keep only the first 14 characters: a longer text would otherwise pass on the
  // check digits of its first 14.
  if (ContarCaracteres(semMascara) > 14) return false;
  const std::string mascarado = FormatarDocumento(texto);
  return TamanhoCpf(mascarado) ? TesteCpf(mascarado) : TesteCnpj(mascarado);
}

int AliquotaIcmsInterna(std::string_view uf) {
  for (const auto& a : kAliquotasInternas)
    if (a.uf == uf) return a.aliquota;
  return -1;
}

int AliquotaIcmsInterestadual(std::string_view ufOrigem, std::string_view ufDestino) {
  auto naLista = [](std::string_view uf) {
    return std::find(std::begin(kUfsSulSudeste), std::end(kUfsSulSudeste), uf) != std::end(kUfsSulSudeste);
  };
  return naLista(ufOrigem) && !naLista(ufDestino) ? 7 : 12;
}

int CodigoFormaPagamento(std::string_view nome) {
  const std::string maiusculo = MaiusculasAscii(nome);
  for (int codigo = 0; codigo < QuantidadeFormasPagamento; ++codigo) {
    const auto& n = kNomesFormaPagamento[codigo];
    if (!n.empty() && n == maiusculo) return codigo;
  }
  return 0;
}

std::string NomeFormaPagamento(int codigo) {
  if (codigo < 0 || codigo >= QuantidadeFormasPagamento) return {};
  return std::string(kNomesFormaPagamento[codigo]);
}

namespace {

struct LetraTipoPrazo {
  std::string_view letra;
  std::string_view palavra;
};

constexpr LetraTipoPrazo kTiposPrazo[] = {
    {"D", "DINHEIRO"}, {"N", "NOTAS"}, {"C", "CHEQUE"},   {"R", "CARTÃO"},   {"T", "TEF"},    {"F", "CARTA"},
    {"V", "VALE"},     {"P", "PRE"},   {"I", "DIVERSOS"}, {"O", "CHQTROCO"}, {"B", "TRANSF"},
};

}  // namespace

std::string TipoPrazoPorLetra(std::string valor) {
  for (const auto& [letra, palavra] : kTiposPrazo) {
    if (valor == letra) return std::string(palavra);
  }
  return valor;
}

std::string CondicaoTipoPrazo(std::string_view coluna, std::initializer_list<std::string_view> tipos) {
  std::vector<std::string_view> formas;
  for (const std::string_view tipo : tipos) {
    formas.push_back(tipo);
    for (const auto& [letra, palavra] : kTiposPrazo) {
      if (tipo == palavra) formas.push_back(letra);
      if (tipo == letra) formas.push_back(palavra);
    }
  }
  std::string lista;
  for (const std::string_view forma : formas) lista += (lista.empty() ? "" : ", ") + detalhe_enum::Aspas(forma);
  return "trim(" + std::string(coluna) + ") IN (" + lista + ")";
}

int TipoCartaoPorTexto(std::string_view texto) {
  const std::string aparado = Trim(texto);
  if (aparado.empty()) return static_cast<int>(TTipoCartao::TODOS);
  for (std::size_t i = 0; i < LetrasTipoCartao.size(); ++i)
    if (IgualSemCaixa(LetrasTipoCartao[i], aparado)) return static_cast<int>(i);
  return -1;
}

int ModeloPosPrinter(std::string_view marca) {
  for (const auto& m : kModelosPosPrinter)
    if (IgualSemCaixa(m.marca, marca)) return m.modelo;
  return 2;
}

namespace detalhe_enum {

std::string Aspas(std::string_view texto) {
  std::string saida = "'";
  for (char c : texto) {
    if (c == '\'') saida += '\'';
    saida += c;
  }
  saida += '\'';
  return saida;
}

std::string Rotulo(const std::vector<std::string>& rotulos, std::size_t ordinal) {
  return ordinal < rotulos.size() ? rotulos[ordinal] : std::to_string(ordinal);
}

void FalhaEnum() { throw ErroConversao("O Parâmetro passado não corresponde a um Tipo ENUM"); }

void FalhaStrConvert(std::string_view texto) {
  throw ErroConversao("O Parâmetro \"" + std::string(texto) +
                      "\" passado não \r\n corresponde a um Tipo Enumerado");
}

void FalhaConvertStr() {
  throw ErroConversao("O Parâmetro passado não corresponde a \r\num inteiro Ou a um Tipo Enumerado");
}

}  // namespace detalhe_enum

}  // namespace vorzo
