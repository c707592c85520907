#include "sales/fiscal/DigitosVerificadores.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "framework/Texto.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"

namespace vorzo::fiscal {

namespace {

// Codes the IBGE published with a digit that does not follow its own rule; the authority accepts them.
constexpr std::array<std::int64_t, 9> kMunicipiosDigitoIrregular = {
    4305871, 2201919, 2202251, 2201988, 2611533, 3117836, 3152131, 5203939, 5203962};

// ---- Shared arithmetic ----
// Each state's rule names its weights left to right, over the first digits of the registration;
// `d` holds the registration's digits as values 0-9.

using Digitos = std::string;  // values 0-9, not characters

int Soma(const Digitos& d, std::initializer_list<int> pesos, std::size_t inicio = 0) {
  int soma = 0;
  std::size_t i = inicio;
  for (int peso : pesos) soma += d[i++] * peso;
  return soma;
}

// Weights from `maior` down to 2, one per digit of d[0, n).
int SomaDecrescente(const Digitos& d, std::size_t n, int maior) {
  int soma = 0;
  for (std::size_t i = 0; i < n; ++i) soma += d[i] * (maior - static_cast<int>(i));
  return soma;
}

// The common modulus-11 digit: 11 minus the remainder, and 0 where that gives 10 or 11.
int Modulo11(int soma) {
  const int dv = 11 - soma % 11;
  return dv >= 10 ? 0 : dv;
}

// The same with weights from `maior` down to 2 over the first n digits, checked against d[n].
bool Modulo11Decrescente(const Digitos& d, std::size_t n, int maior) {
  return Modulo11(SomaDecrescente(d, n, maior)) == d[n];
}

// ---- One function per state, each checking the lengths its state issues ----

// Acre and the Federal District: 13 digits, two modulus-11 digits.
bool DoisDigitosTreze(const Digitos& d) {
  return Modulo11(Soma(d, {4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2})) == d[11] &&
         Modulo11(Soma(d, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2})) == d[12];
}

bool Acre(const Digitos& d) { return d.size() == 13 && DoisDigitosTreze(d); }

// The Federal District issues registrations starting 07 and 08 alike: only the digits decide.
bool DistritoFederal(const Digitos& d) { return d.size() == 13 && DoisDigitosTreze(d); }

// Alagoas and Rio Grande do Norte: the weighted sum times 10, remainder of 11, 10 counting as 0.
int Produto10(int soma) {
  const int r = (soma * 10) % 11;
  return r == 10 ? 0 : r;
}

bool Alagoas(const Digitos& d) {
  return d.size() == 9 && Produto10(SomaDecrescente(d, 8, 9)) == d[8];
}

bool RioGrandeDoNorte(const Digitos& d) {
  if (d.size() == 9) return Produto10(SomaDecrescente(d, 8, 9)) == d[8];
  if (d.size() == 10) return Produto10(SomaDecrescente(d, 9, 10)) == d[9];
  return false;
}

// Amapá: a constant added to the sum and the digit for remainder 0 both depend on the number's range.
bool Amapa(const Digitos& d) {
  if (d.size() != 9) return false;
  long numero = 0;
  for (std::size_t i = 0; i < 8; ++i) numero = numero * 10 + d[i];
  int p = 0, digitoResto0 = 0;
  if (numero >= 3000001 && numero <= 3017000) {
    p = 5;
  } else if (numero >= 3017001 && numero <= 3019022) {
    p = 9;
    digitoResto0 = 1;
  }
  int dv = 11 - (p + SomaDecrescente(d, 8, 9)) % 11;
  if (dv == 10) dv = 0;
  if (dv == 11) dv = digitoResto0;
  return dv == d[8];
}

// Amazonas: a sum below 11 gives 11 minus the sum.
bool Amazonas(const Digitos& d) {
  if (d.size() != 9) return false;
  const int soma = SomaDecrescente(d, 8, 9);
  const int dv = soma < 11 ? 11 - soma : Modulo11(soma);
  return dv == d[8];
}

// Bahia: 8 or 9 digits, the last digit computed first and then counted in the one before it;
// modulus 10 or 11 by the first digit (8 digits) or the second (9 digits).
bool Bahia(const Digitos& d) {
  const std::size_t n = d.size();
  if (n != 8 && n != 9) return false;
  const int seletor = n == 8 ? d[0] : d[1];
  const bool modulo11 = seletor == 6 || seletor == 7 || seletor == 9;
  auto digito = [modulo11](int soma) {
    if (modulo11) return Modulo11(soma);
    return (10 - soma % 10) % 10;
  };
  const std::size_t base = n - 2;
  const int segundo = digito(SomaDecrescente(d, base, static_cast<int>(base) + 1));
  if (segundo != d[n - 1]) return false;
  Digitos comSegundo = d.substr(0, base);
  comSegundo.push_back(static_cast<char>(segundo));
  return digito(SomaDecrescente(comSegundo, base + 1, static_cast<int>(base) + 2)) == d[n - 2];
}

// Ceará, Espírito Santo, Maranhão, Mato Grosso do Sul, Pará, Paraíba, Piauí, Santa Catarina,
// Sergipe: nine digits, weights 9 to 2.
bool NoveDigitos(const Digitos& d) { return d.size() == 9 && Modulo11Decrescente(d, 8, 9); }

// Goiás: remainder 1 gives 0, except for the numbers between 10103105 and 10119997, where the old
// rule gave 1; both are accepted there, since registrations of that range were issued under it.
bool Goias(const Digitos& d) {
  if (d.size() != 9) return false;
  const int soma = SomaDecrescente(d, 8, 9);
  if (Modulo11(soma) == d[8]) return true;
  long numero = 0;
  for (std::size_t i = 0; i < 8; ++i) numero = numero * 10 + d[i];
  return soma % 11 == 1 && d[8] == 1 && numero >= 10103105 && numero <= 10119997;
}

// Minas Gerais: 13 digits. The first digit over the 11 with a 0 after the 3-digit municipality,
// weights 1 and 2 from the left and the digits of each product summed; the second by modulus 11.
bool MinasGerais(const Digitos& d) {
  if (d.size() != 13) return false;
  Digitos igualado = d.substr(0, 3) + std::string(1, '\0') + d.substr(3, 8);
  int soma = 0;
  for (std::size_t i = 0; i < igualado.size(); ++i) {
    const int produto = igualado[i] * (i % 2 == 0 ? 1 : 2);
    soma += produto / 10 + produto % 10;
  }
  if ((10 - soma % 10) % 10 != d[11]) return false;
  return Modulo11(Soma(d, {3, 2, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2})) == d[12];
}

// Mato Grosso: 11 digits, often written without their leading zeros (9 digits starting 13 or 14).
bool MatoGrosso(const Digitos& d) {
  if (d.size() < 9 || d.size() > 11) return false;
  const Digitos onze = std::string(11 - d.size(), '\0') + d;
  return Modulo11(Soma(onze, {3, 2, 9, 8, 7, 6, 5, 4, 3, 2})) == onze[10];
}

// Pernambuco: the 9 digits of today (two digits) and the 14 of the former register, still found
// on old records (one digit, 10 and 11 becoming 0 and 1).
bool Pernambuco(const Digitos& d) {
  if (d.size() == 9) return Modulo11Decrescente(d, 7, 8) && Modulo11Decrescente(d, 8, 9);
  if (d.size() == 14) {
    int dv = 11 - Soma(d, {5, 4, 3, 2, 1, 9, 8, 7, 6, 5, 4, 3, 2}) % 11;
    if (dv > 9) dv -= 10;
    return dv == d[13];
  }
  return false;
}

bool Parana(const Digitos& d) {
  return d.size() == 10 && Modulo11(Soma(d, {3, 2, 7, 6, 5, 4, 3, 2})) == d[8] &&
         Modulo11(Soma(d, {4, 3, 2, 7, 6, 5, 4, 3, 2})) == d[9];
}

bool RioDeJaneiro(const Digitos& d) {
  return d.size() == 8 && Modulo11(Soma(d, {2, 7, 6, 5, 4, 3, 2})) == d[7];
}

// Rio Grande do Sul: 10 digits, the first three a municipality whose number no longer bounds them.
bool RioGrandeDoSul(const Digitos& d) {
  return d.size() == 10 && Modulo11(Soma(d, {2, 9, 8, 7, 6, 5, 4, 3, 2})) == d[9];
}

// Rondônia: 14 digits since 2000 (10 and 11 become 0 and 1), and the former 9 digits whose first
// three, the municipality, are left out of the sum.
bool Rondonia(const Digitos& d) {
  auto digito = [](int soma) {
    const int dv = 11 - soma % 11;
    return dv > 9 ? dv - 10 : dv;
  };
  if (d.size() == 14) return digito(Soma(d, {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2})) == d[13];
  if (d.size() == 9) return digito(Soma(d, {6, 5, 4, 3, 2}, 3)) == d[8];
  return false;
}

// Roraima: modulus 9, weights 1 to 8.
bool Roraima(const Digitos& d) {
  return d.size() == 9 && Soma(d, {1, 2, 3, 4, 5, 6, 7, 8}) % 9 == d[8];
}

// São Paulo: 12 digits with the 9th and the 12th as check digits, each the last digit of the
// remainder of 11.
bool SaoPaulo(const Digitos& d) {
  return d.size() == 12 && Soma(d, {1, 3, 4, 5, 6, 7, 8, 10}) % 11 % 10 == d[8] &&
         Soma(d, {3, 2, 10, 9, 8, 7, 6, 5, 4, 3, 2}) % 11 % 10 == d[11];
}

// São Paulo's rural producer: "P" and 12 digits, the 9th the check digit of the 8 before it.
bool SaoPauloProdutorRural(const Digitos& d) {
  return d.size() == 12 && Soma(d, {1, 3, 4, 5, 6, 7, 8, 10}) % 11 % 10 == d[8];
}

// Tocantins: the 11 digits of the former form, whose 3rd and 4th (the kind of establishment) stay
// out of the sum, and the 9 digits of today, without them.
bool Tocantins(const Digitos& d) {
  if (d.size() == 11) return Modulo11Decrescente(d.substr(0, 2) + d.substr(4), 8, 9);
  if (d.size() == 9) return Modulo11Decrescente(d, 8, 9);
  return false;
}

using Regra = bool (*)(const Digitos&);

struct RegraEstado {
  const char* uf;
  Regra regra;
};

constexpr std::array<RegraEstado, 27> kRegras = {{
    {"AC", Acre},           {"AL", Alagoas},        {"AP", Amapa},
    {"AM", Amazonas},       {"BA", Bahia},          {"CE", NoveDigitos},
    {"DF", DistritoFederal}, {"ES", NoveDigitos},   {"GO", Goias},
    {"MA", NoveDigitos},    {"MT", MatoGrosso},     {"MS", NoveDigitos},
    {"MG", MinasGerais},    {"PA", NoveDigitos},    {"PB", NoveDigitos},
    {"PR", Parana},         {"PE", Pernambuco},     {"PI", NoveDigitos},
    {"RJ", RioDeJaneiro},   {"RN", RioGrandeDoNorte}, {"RS", RioGrandeDoSul},
    {"RO", Rondonia},       {"RR", Roraima},        {"SC", NoveDigitos},
    {"SP", SaoPaulo},       {"SE", NoveDigitos},    {"TO", Tocantins},
}};

}  // namespace

// Length and check digits decide, never a fixed prefix or a kind-of-establishment digit: those of
// the old rules (a DF starting 07, a PA starting 15, RS municipalities up to 467, ...) refuse
// registrations the states issue today, and a refused issuer cannot issue at all.
bool InscricaoEstadualValida(std::string_view ie, std::string_view uf) {
  const std::string estado = MaiusculasAscii(Trim(uf));
  Regra regra = nullptr;
  for (const auto& r : kRegras)
    if (estado == r.uf) regra = r.regra;
  if (regra == nullptr) return false;

  const std::string texto = Trim(ie);
  Digitos d;
  bool produtorRural = false;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c >= '0' && c <= '9') {
      d.push_back(static_cast<char>(c - '0'));
    } else if ((c == 'P' || c == 'p') && i == 0 && estado == "SP") {
      produtorRural = true;
    } else if (c != '.' && c != '-' && c != '/' && c != ' ') {
      return false;  // "ISENTO" and any other letter are not a registration
    }
  }
  if (d.empty()) return false;
  return produtorRural ? SaoPauloProdutorRural(d) : regra(d);
}

bool CodigoMunicipioValido(std::int64_t codigo) {
  if (codigo < 1000000 || codigo > 9999999) return false;
  if (UfDoCodigoIbge(static_cast<int>(codigo / 100000)).empty()) return false;
  // The order number within the state (the four digits after its code) is never 0000, whatever
  // the check digit.
  if ((codigo / 10) % 10000 == 0) return false;
  if (std::find(kMunicipiosDigitoIrregular.begin(), kMunicipiosDigitoIrregular.end(), codigo) !=
      kMunicipiosDigitoIrregular.end())
    return true;
  // Modulus 10 over the first six digits, weights 1 and 2 from the left, the digits of each
  // product summed.
  int soma = 0;
  std::int64_t resto = codigo / 10;
  for (int i = 5; i >= 0; --i) {  // from the rightmost of the six, whose weight is 2
    const int produto = static_cast<int>(resto % 10) * (i % 2 == 0 ? 1 : 2);
    soma += produto / 10 + produto % 10;
    resto /= 10;
  }
  return (10 - soma % 10) % 10 == codigo % 10;
}

}  // namespace vorzo::fiscal
