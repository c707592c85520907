#include "framework/Numeros.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "platform/Ascii.hpp"

namespace vorzo {

// Arredondar needs a 64-bit significand for its scaled product (x87 extended precision): in double
// precision 2.355 x 1000 rounds up to 2355 and the value would round to 2.36.
static_assert(std::numeric_limits<long double>::digits == 64,
              "Arredondar needs the 80-bit extended long double of x86-64");

namespace {

constexpr std::array<double, 10> kPotencias = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

void ValidarCasas(int casas) {
  if (casas < 0 || casas > 9) {
    throw ErroConversao("Número de casas decimais fora do intervalo de 0 a 9: " + std::to_string(casas));
  }
}

double Potencia10(int casas) {
  ValidarCasas(casas);
  return kPotencias[static_cast<std::size_t>(casas)];
}

// Never hand a negative zero back: it would print as "-0" in JSON and in SQL.
double SemZeroNegativo(double v) { return v == 0.0 ? 0.0 : v; }

// The 15 significant digits of a finite, non-zero value: d1 d2 ... dk x 10^(expoente - k + 1),
// trailing zeros dropped.
struct Cientifico {
  bool negativo = false;
  std::string digitos;
  int expoente = 0;
};

Cientifico DecomporCientifico(double valor) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, valor, std::chars_format::scientific, 14);
  const std::string_view texto(buffer, static_cast<std::size_t>(r.ptr - buffer));
  Cientifico c;
  std::size_t pos = 0;
  if (texto[pos] == '-') {
    c.negativo = true;
    ++pos;
  }
  const std::size_t e = texto.find('e', pos);
  for (std::size_t i = pos; i < e; ++i) {
    if (texto[i] != '.') c.digitos.push_back(texto[i]);
  }
  while (c.digitos.size() > 1 && c.digitos.back() == '0') c.digitos.pop_back();
  std::from_chars(texto.data() + e + (texto[e + 1] == '+' ? 2 : 1), texto.data() + texto.size(), c.expoente);
  return c;
}

// The decimal text in fixed notation, whatever the magnitude: magnitude digits split at the
// separator ("0" when there is no integer part, an empty fraction when there is none).
struct Fixo {
  bool negativo = false;
  std::string inteiros = "0";
  std::string fracao;
};

Fixo DecomporFixo(double valor) {
  Fixo f;
  if (valor == 0.0) return f;
  const Cientifico c = DecomporCientifico(valor);
  f.negativo = c.negativo;
  const int k = static_cast<int>(c.digitos.size());
  if (c.expoente >= 0) {
    const int nInteiros = c.expoente + 1;
    if (k <= nInteiros) {
      f.inteiros = c.digitos + std::string(static_cast<std::size_t>(nInteiros - k), '0');
    } else {
      f.inteiros = c.digitos.substr(0, static_cast<std::size_t>(nInteiros));
      f.fracao = c.digitos.substr(static_cast<std::size_t>(nInteiros));
    }
  } else {
    f.fracao = std::string(static_cast<std::size_t>(-c.expoente - 1), '0') + c.digitos;
  }
  return f;
}

std::string FormatarGeral(double valor, char separador) {
  if (std::isnan(valor)) return "NAN";
  if (std::isinf(valor)) return valor > 0 ? "INF" : "-INF";
  if (valor == 0.0) return "0";
  const Cientifico c = DecomporCientifico(valor);
  std::string saida = c.negativo ? "-" : "";
  if (c.expoente < -5 || c.expoente >= 15) {
    saida += c.digitos[0];
    if (c.digitos.size() > 1) {
      saida += separador;
      saida.append(c.digitos, 1);
    }
    saida += 'E';
    saida += std::to_string(c.expoente);
    return saida;
  }
  const Fixo f = DecomporFixo(valor);
  saida += f.inteiros;
  if (!f.fracao.empty()) {
    saida += separador;
    saida += f.fracao;
  }
  return saida;
}

ErroConversao ErroPontoFlutuante(std::string_view texto) {
  return ErroConversao("'" + std::string(texto) + "' não é um valor de ponto flutuante válido");
}

using plataforma::Digito;

// Checks the whole grammar here, then lets from_chars (which never looks at the locale) do the
// correctly rounded conversion.
double LerDecimal(std::string_view original, char separador) {
  const std::string texto = Trim(original);
  std::string normal;
  normal.reserve(texto.size() + 1);
  std::size_t i = 0;
  if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) {
    if (texto[i] == '-') normal.push_back('-');
    ++i;
  }
  std::size_t digitos = 0;
  std::string inteiros;
  while (i < texto.size() && Digito(texto[i])) inteiros.push_back(texto[i++]);
  digitos += inteiros.size();
  normal += inteiros.empty() ? "0" : inteiros;
  if (i < texto.size() && texto[i] == separador) {
    ++i;
    std::string fracao;
    while (i < texto.size() && Digito(texto[i])) fracao.push_back(texto[i++]);
    digitos += fracao.size();
    if (!fracao.empty()) normal += "." + fracao;
  }
  if (digitos == 0) throw ErroPontoFlutuante(original);
  if (i < texto.size() && (texto[i] == 'e' || texto[i] == 'E')) {
    normal.push_back('e');
    ++i;
    if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) normal.push_back(texto[i++]);
    std::size_t nExpoente = 0;
    while (i < texto.size() && Digito(texto[i])) {
      normal.push_back(texto[i++]);
      ++nExpoente;
    }
    if (nExpoente == 0) throw ErroPontoFlutuante(original);
  }
  if (i != texto.size()) throw ErroPontoFlutuante(original);
  double valor = 0;
  const auto r = std::from_chars(normal.data(), normal.data() + normal.size(), valor, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != normal.data() + normal.size()) throw ErroPontoFlutuante(original);
  return valor;
}

double ValorDoFixo(const Fixo& f) {
  std::string texto = f.negativo ? "-" : "";
  texto += f.inteiros;
  if (!f.fracao.empty()) texto += "." + f.fracao;
  double valor = 0;
  std::from_chars(texto.data(), texto.data() + texto.size(), valor, std::chars_format::fixed);
  return SemZeroNegativo(valor);
}

// Adds one to a text of decimal digits; returns true when it carries out of the leftmost digit.
bool SomarUm(std::string& digitos) {
  for (std::size_t i = digitos.size(); i > 0; --i) {
    if (digitos[i - 1] != '9') {
      ++digitos[i - 1];
      return false;
    }
    digitos[i - 1] = '0';
  }
  return true;
}

// Half up on the magnitude's digits, keeping `casas` decimals.
void ArredondarDigitos(Fixo& f, int casas) {
  const auto n = static_cast<std::size_t>(casas);
  if (f.fracao.size() <= n) {
    f.fracao.resize(n, '0');
    return;
  }
  const char seguinte = f.fracao[n];
  f.fracao.resize(n);
  if (seguinte >= '5' && SomarUm(f.fracao)) {
    if (SomarUm(f.inteiros)) f.inteiros.insert(f.inteiros.begin(), '1');
  }
}

bool CabeEmInt32(const std::string& inteiros) {
  std::size_t inicio = inteiros.find_first_not_of('0');
  if (inicio == std::string::npos) return true;
  const std::string_view significativos = std::string_view(inteiros).substr(inicio);
  if (significativos.size() != 10) return significativos.size() < 10;
  return significativos <= "2147483647";
}

// Digits of an integral double (any magnitude), with a sign only when negative.
std::string DigitosInteiro(double inteiro) {
  if (inteiro == 0.0) return "0";
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, inteiro, std::chars_format::fixed, 0);
  return std::string(buffer, r.ptr);
}

}  // namespace

// ---- Text of numbers ----

std::string TextoDecimal(double valor) { return FormatarGeral(valor, ','); }
std::string TextoDecimalPonto(double valor) { return FormatarGeral(valor, '.'); }
double TextoParaDouble(std::string_view texto) { return LerDecimal(texto, ','); }
double TextoPontoParaDouble(std::string_view texto) { return LerDecimal(texto, '.'); }

std::optional<std::int64_t> LerInteiro(std::string_view texto, std::int64_t minimo, std::int64_t maximo) {
  // The blanks of Trim: every code of 32 or less.
  auto branco = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!texto.empty() && branco(texto.front())) texto.remove_prefix(1);
  while (!texto.empty() && branco(texto.back())) texto.remove_suffix(1);
  // from_chars takes a minus but no plus; a sign followed by another sign is no number.
  if (!texto.empty() && texto.front() == '+') {
    texto.remove_prefix(1);
    if (!texto.empty() && texto.front() == '-') return std::nullopt;
  }
  if (texto.empty() || texto.front() == '+' || branco(texto.front())) return std::nullopt;
  std::int64_t valor = 0;
  const auto r = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (r.ec != std::errc() || r.ptr != texto.data() + texto.size() || valor < minimo || valor > maximo) {
    return std::nullopt;
  }
  return valor;
}

std::int64_t TextoParaInteiro(std::string_view texto, std::int64_t minimo, std::int64_t maximo) {
  const auto valor = LerInteiro(texto, minimo, maximo);
  if (!valor) throw ErroConversao("'" + Trim(texto) + "' não é um valor inteiro válido.");
  return *valor;
}
std::string ValorParaSql(double valor) { return InverterSeparadores(TextoDecimal(valor)); }

// ---- Rounding and truncation ----

double Arredondar(double valor, int casas) {
  const double escala = Potencia10(casas);
  if (!std::isfinite(valor)) return valor;
  // Exact in the 64-bit significand for up to 3 decimals; only the first dropped digit survives the
  // truncation, and nearbyintl rounds the remaining half to even (the default rounding mode).
  const long double produto = static_cast<long double>(valor) * (static_cast<long double>(escala) * 10.0L);
  const long double arredondado = std::nearbyint(std::trunc(produto) / 10.0L);
  // The last division in double gives the double nearest the decimal result (2.35, not a neighbour).
  return SemZeroNegativo(static_cast<double>(arredondado) / escala);
}

double ArredondarABNT(double valor, int casas) {
  const double escala = Potencia10(casas);
  if (!std::isfinite(valor)) return valor;
  const bool negativo = valor < 0;
  const long double decimo = std::fabs(static_cast<long double>(valor)) / 10.0L;
  const long double inteiro = std::trunc(decimo);
  const long double fracao = decimo - inteiro;
  // Nine decimals remove the binary noise (2.675 is stored as 2.67499..., its scaled value becomes
  // the exact half 267.5); std::round takes halves away from zero.
  long double p = fracao * 10.0L * static_cast<long double>(escala);
  p = std::round(p * 1e9L) / 1e9L;
  long double mantidos = std::trunc(p);
  const long double fracaoP = p - mantidos;
  const long double descartados = std::trunc(fracaoP * 100.0L);
  constexpr long double kTolerancia = 0.00001L;
  if (descartados > 50.0L) {
    mantidos += 1.0L;
  } else if (descartados == 50.0L) {
    const bool ultimoImpar = std::fmod(mantidos, 2.0L) != 0.0L;
    if (ultimoImpar) {
      mantidos += 1.0L;
    } else {
      const long double p10 = p * 10.0L;
      if (p10 - std::trunc(p10) > kTolerancia) mantidos += 1.0L;
    }
  }
  double resultado;
  // One division of an exact integer gives the double nearest the decimal result.
  const long double total = inteiro * 10.0L * static_cast<long double>(escala) + mantidos;
  if (total < 9007199254740992.0L) {
    resultado = static_cast<double>(total) / escala;
  } else {
    resultado = static_cast<double>(inteiro * 10.0L + mantidos / static_cast<long double>(escala));
  }
  return SemZeroNegativo(negativo ? -resultado : resultado);
}

double ArredondarPorTexto(double valor, int casas) {
  ValidarCasas(casas);
  if (!std::isfinite(valor)) return valor;
  if (std::fabs(valor) >= 1e15) {
    // Exponent form: with significant digits after the first one it cannot be split into an
    // integer part and decimals.
    const std::string texto = TextoDecimal(valor);
    if (texto.find(',') != std::string::npos) {
      throw ErroConversao("'" + texto + "' não é um valor inteiro válido");
    }
    return valor;
  }
  Fixo f = DecomporFixo(valor);
  if (f.fracao.empty()) return valor;
  if (!CabeEmInt32(f.inteiros)) {
    throw ErroConversao("'" + std::string(f.negativo ? "-" : "") + f.inteiros + "' não é um valor inteiro válido");
  }
  ArredondarDigitos(f, casas);
  return ValorDoFixo(f);
}

double ArredondarCasas(double valor, int casas, bool escala) {
  const double potencia = Potencia10(casas);
  const double escalado = escala ? valor * potencia : valor;
  if (!std::isfinite(escalado)) return escala ? valor : valor / potencia;
  // The 15-digit text decides: 28.999999999999996 reads "29" and is an integer, not 28 plus a fraction.
  const Fixo f = DecomporFixo(escalado);
  double lido = ValorDoFixo(f);
  if (!f.fracao.empty()) lido = std::trunc(lido);
  return SemZeroNegativo(lido / potencia);
}

double TruncarCasas(double valor, int casas) {
  const double potencia = Potencia10(casas);
  if (!std::isfinite(valor)) return 0.0;
  const double escalado = valor * potencia;
  if (!std::isfinite(escalado)) return valor;
  return SemZeroNegativo(std::trunc(ValorDoFixo(DecomporFixo(escalado))) / potencia);
}

double TruncarDuasCasas(double valor) { return ArredondarCasas(valor, 2, true); }

double CalcularQuantidadePorValor(double precoUnitario, double valor) {
  if (!std::isfinite(precoUnitario) || !std::isfinite(valor) || precoUnitario <= 0 || valor <= 0) return 0.0;
  const double estimativa = std::nearbyint(valor / precoUnitario * 1000.0);
  if (!std::isfinite(estimativa) || estimativa > 9e15) return 0.0;
  // Quantities are held as whole thousandths so that stepping adds no binary drift.
  const auto quantidade = [](double milesimos) { return milesimos / 1000.0; };
  const auto centavos = [](double v) { return std::nearbyint(v * 100.0); };
  const auto valorDe = [&](double milesimos) { return TruncarDuasCasas(quantidade(milesimos) * precoUnitario); };
  const double alvo = centavos(valor);
  if (centavos(valorDe(estimativa)) == alvo) return quantidade(estimativa);
  // Price x 0.001 per step: a sane price settles within a few steps; the bound only keeps an absurd
  // price (fractions of a cent) from holding the fueling processing.
  constexpr int kMaximoPassos = 100000;
  double milesimos = estimativa - 3.0;
  for (int passo = 0; passo < kMaximoPassos; ++passo) {
    milesimos += 1.0;
    const double c = centavos(valorDe(milesimos));
    if (c > alvo) return quantidade(std::max(milesimos - 1.0, 0.0));
    if (c == alvo) return quantidade(milesimos);
  }
  return quantidade(estimativa);
}

std::string FormatarNumeroFixo(int largura, int decimais, double valor) {
  const double potencia = Potencia10(decimais);
  const double escalado = valor * potencia;
  if (!std::isfinite(escalado)) throw ErroConversao("'" + TextoDecimal(valor) + "' não é um valor numérico válido");
  // Through the 15-digit text, as TruncarCasas: 1.15 x 100 is 114.99999999999999 in binary and
  // must still give 115 (the controller would otherwise get a price one cent low).
  const double inteiro = SemZeroNegativo(std::trunc(ValorDoFixo(DecomporFixo(escalado))));
  return ZerosEsquerda(DigitosInteiro(inteiro), largura);
}

// ---- Amount in words ----

namespace {

constexpr std::array<const char*, 10> kUnidades = {"",      "um",   "dois", "três", "quatro",
                                                   "cinco", "seis", "sete", "oito", "nove"};
constexpr std::array<const char*, 10> kDezenasUm = {"",       "onze",      "doze",      "treze",   "quatorze",
                                                    "quinze", "dezesseis", "dezessete", "dezoito", "dezenove"};
constexpr std::array<const char*, 10> kDezenas = {"",          "dez",      "vinte",    "trinta",  "quarenta",
                                                  "cinqüenta", "sessenta", "setenta", "oitenta", "noventa"};
constexpr std::array<const char*, 10> kCentenas = {"",           "cento",      "duzentos",   "trezentos",
                                                   "quatrocentos", "quinhentos", "seiscentos", "setecentos",
                                                   "oitocentos",   "novecentos"};

// Words of a group of three digits; empty for "000".
std::string PalavrasGrupo(std::string_view tres) {
  const int c = tres[0] - '0';
  const int d = tres[1] - '0';
  const int u = tres[2] - '0';
  std::string dezena;
  std::string unidade;
  if (d == 1 && u != 0) {
    unidade = kDezenasUm[static_cast<std::size_t>(u)];
  } else {
    if (d != 0) dezena = kDezenas[static_cast<std::size_t>(d)];
    if (u != 0) unidade = kUnidades[static_cast<std::size_t>(u)];
  }
  std::string centena;
  if (c == 1 && dezena.empty() && unidade.empty()) {
    centena = "cem";
  } else if (c != 0) {
    centena = kCentenas[static_cast<std::size_t>(c)];
  }
  std::string saida;
  for (const std::string* parte : {&centena, &dezena, &unidade}) {
    if (parte->empty()) continue;
    if (!saida.empty()) saida += " e ";
    saida += *parte;
  }
  return saida;
}

bool TemE(const std::string& texto) { return texto.find(" e ") != std::string::npos; }

}  // namespace

std::string ValorPorExtenso(bool comMoeda, Moeda moeda, double valor) {
  if (!std::isfinite(valor) || valor < 0) {
    throw ErroConversao("Valor inválido para escrita por extenso: " + TextoDecimal(valor));
  }
  Fixo f = DecomporFixo(valor);
  ArredondarDigitos(f, 2);
  if (f.inteiros.size() > 12) {
    throw ErroConversao("Valor inválido para escrita por extenso: " + TextoDecimal(valor));
  }
  const std::string inteiros = std::string(12 - f.inteiros.size(), '0') + f.inteiros;
  const bool inteiroZero = inteiros == "000000000000";
  const bool centavosZero = f.fracao == "00";
  if (inteiroZero && (centavosZero || !comMoeda)) return comMoeda ? "" : "zero";

  const std::string bilhoes = inteiros.substr(0, 3);
  const std::string milhoes = inteiros.substr(3, 3);
  const std::string milhares = inteiros.substr(6, 3);
  const std::string unidades = inteiros.substr(9, 3);
  std::string pBilhoes = PalavrasGrupo(bilhoes);
  std::string pMilhoes = PalavrasGrupo(milhoes);
  std::string pMilhares = PalavrasGrupo(milhares);
  const std::string pUnidades = PalavrasGrupo(unidades);
  if (!pBilhoes.empty()) pBilhoes += bilhoes == "001" ? " bilhão" : " bilhões";
  if (!pMilhoes.empty()) pMilhoes += milhoes == "001" ? " milhão" : " milhões";
  if (!pMilhares.empty()) pMilhares += " mil";

  std::vector<std::string> grupos;
  for (const std::string* g : std::initializer_list<const std::string*>{&pBilhoes, &pMilhoes, &pMilhares, &pUnidades}) {
    if (!g->empty()) grupos.push_back(*g);
  }
  std::string texto;
  if (!grupos.empty()) {
    texto = grupos.back();
    for (std::size_t i = grupos.size() - 1; i > 0; --i) {
      const std::string& grupo = grupos[i - 1];
      texto = grupo + ((TemE(grupo) || TemE(texto)) ? ", " : " e ") + texto;
    }
  }
  if (!comMoeda) return texto;

  const bool dolar = moeda == Moeda::DolarAmericano;
  const std::string pCentavos = PalavrasGrupo("0" + f.fracao);
  const std::string nomeCentavos =
      f.fracao == "01" ? (dolar ? " cent" : " centavo") : (dolar ? " cents" : " centavos");
  if (inteiroZero) return pCentavos + nomeCentavos;

  if (pMilhares.empty() && pUnidades.empty()) {
    texto += dolar ? " de dolares americanos" : " de reais";
  } else if (inteiros == "000000000001") {
    texto += dolar ? " dolar americano" : " real";
  } else {
    texto += dolar ? " dolares americanos" : " reais";
  }
  if (!pCentavos.empty()) texto += " e " + pCentavos + nomeCentavos;
  return texto;
}

std::string ValorPorExtenso(bool comMoeda, int moeda, double valor) {
  return ValorPorExtenso(comMoeda, moeda == 0 ? Moeda::Real : Moeda::DolarAmericano, valor);
}

// ---- Display masks ----

namespace {

struct MascaraNumero {
  std::string prefixo;
  std::string sufixo;
  bool milhares = false;
  std::size_t inteirosMinimos = 0;
  std::size_t decimaisMinimos = 0;
  std::size_t decimaisMaximos = 0;
};

MascaraNumero LerMascara(std::string_view mascara) {
  std::size_t inicio = mascara.find_first_of("#0");
  const std::size_t fim = mascara.find_last_of("#0");
  if (inicio == std::string_view::npos) {
    throw ErroConversao("Máscara numérica sem dígitos: '" + std::string(mascara) + "'");
  }
  // A "," right before the first placeholder groups the thousands (",0.00" is "#,##0.00"), as
  // it does anywhere among them: it is no literal text.
  while (inicio > 0 && mascara[inicio - 1] == ',') --inicio;
  MascaraNumero m;
  m.prefixo = std::string(mascara.substr(0, inicio));
  m.sufixo = std::string(mascara.substr(fim + 1));
  bool decimais = false;
  bool zeroInteiro = false;
  for (char c : mascara.substr(inicio, fim - inicio + 1)) {
    switch (c) {
      case '#':
      case '0':
        if (decimais) {
          ++m.decimaisMaximos;
          if (c == '0') m.decimaisMinimos = m.decimaisMaximos;
        } else {
          // Every placeholder from the first "0" on is a digit always written.
          zeroInteiro = zeroInteiro || c == '0';
          if (zeroInteiro) ++m.inteirosMinimos;
        }
        break;
      case ',':
        if (decimais) throw ErroConversao("Máscara numérica inválida: '" + std::string(mascara) + "'");
        m.milhares = true;
        break;
      case '.':
        if (decimais) throw ErroConversao("Máscara numérica inválida: '" + std::string(mascara) + "'");
        decimais = true;
        break;
      default:
        throw ErroConversao("Máscara numérica inválida: '" + std::string(mascara) + "'");
    }
  }
  return m;
}

// The exact magnitude digits of `f` through the mask.
std::string AplicarMascara(const MascaraNumero& m, Fixo f) {
  ArredondarDigitos(f, static_cast<int>(m.decimaisMaximos));
  while (f.fracao.size() > m.decimaisMinimos && f.fracao.back() == '0') f.fracao.pop_back();
  const std::size_t primeiro = f.inteiros.find_first_not_of('0');
  std::string inteiros = primeiro == std::string::npos ? std::string() : f.inteiros.substr(primeiro);
  if (inteiros.size() < m.inteirosMinimos) inteiros.insert(0, m.inteirosMinimos - inteiros.size(), '0');
  std::string saida;
  for (std::size_t i = 0; i < inteiros.size(); ++i) {
    if (m.milhares && i > 0 && (inteiros.size() - i) % 3 == 0) saida += '.';
    saida += inteiros[i];
  }
  if (!f.fracao.empty()) saida += ',' + f.fracao;
  // A value that rounds to zero carries no sign.
  const bool negativo = f.negativo && (inteiros.find_first_not_of('0') != std::string::npos ||
                                       f.fracao.find_first_not_of('0') != std::string::npos);
  return (negativo ? "-" : "") + m.prefixo + saida + m.sufixo;
}

}  // namespace

std::string FormatarMascara(std::string_view mascara, double valor) {
  const MascaraNumero m = LerMascara(mascara);
  if (!std::isfinite(valor)) throw ErroConversao("'" + TextoDecimal(valor) + "' não é um valor numérico válido");
  return AplicarMascara(m, DecomporFixo(valor));
}

std::string FormatarMascara(std::string_view mascara, Currency valor) {
  const MascaraNumero m = LerMascara(mascara);
  const std::int64_t v = valor.DezMilesimos();
  // The magnitude as unsigned, so that the most negative amount has one too.
  const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  Fixo f;
  f.negativo = v < 0;
  f.inteiros = std::to_string(magnitude / static_cast<std::uint64_t>(Currency::kEscala));
  const std::string fracao = std::to_string(magnitude % static_cast<std::uint64_t>(Currency::kEscala));
  f.fracao = std::string(4 - fracao.size(), '0') + fracao;
  return AplicarMascara(m, f);
}

// ---- Time zone ----

std::string FusoHorarioGmt() {
  const long minutosParaUtc = -DeslocamentoUtcAgora() / 60;
  return "GMT " + std::to_string(minutosParaUtc / 60);
}

// ---- Money ----

namespace {

ErroConversao ErroMonetario(const std::string& detalhe) {
  return ErroConversao("Valor monetário fora do intervalo: " + detalhe);
}

Currency DeFixo(Fixo f, const std::string& origem) {
  ArredondarDigitos(f, 4);
  const std::size_t inicio = f.inteiros.find_first_not_of('0');
  const std::string_view inteiros =
      inicio == std::string::npos ? std::string_view() : std::string_view(f.inteiros).substr(inicio);
  // 922337203685477 is the largest whole part that fits ten-thousandths in an int64.
  if (inteiros.size() > 15 || (inteiros.size() == 15 && inteiros > "922337203685477")) throw ErroMonetario(origem);
  std::int64_t v = 0;
  for (char c : inteiros) v = v * 10 + (c - '0');
  std::int64_t fr = 0;
  for (char c : f.fracao) fr = fr * 10 + (c - '0');
  // Built on the value's own side of zero, so that the most negative value fits as well.
  if (f.negativo) {
    v = -v;
    fr = -fr;
  }
  std::int64_t total = 0;
  if (__builtin_mul_overflow(v, Currency::kEscala, &total) || __builtin_add_overflow(total, fr, &total)) {
    throw ErroMonetario(origem);
  }
  return Currency::DeDezMilesimos(total);
}

Currency LerCurrency(std::string_view texto, char separador) {
  const double comoDouble = LerDecimal(texto, separador);  // validates the grammar
  const std::string limpo = Trim(texto);
  if (limpo.find_first_of("eE") != std::string::npos) return Currency(comoDouble);
  // Plain digits are taken exactly, without passing through binary.
  Fixo f;
  std::size_t i = 0;
  if (limpo[i] == '+' || limpo[i] == '-') f.negativo = limpo[i++] == '-';
  const std::size_t sep = limpo.find(separador, i);
  f.inteiros = limpo.substr(i, sep == std::string::npos ? std::string::npos : sep - i);
  if (f.inteiros.empty()) f.inteiros = "0";
  if (sep != std::string::npos) f.fracao = limpo.substr(sep + 1);
  return DeFixo(f, limpo);
}

std::string TextoCurrency(std::int64_t valor, char separador) {
  const bool negativo = valor < 0;
  const std::uint64_t magnitude =
      negativo ? static_cast<std::uint64_t>(-(valor + 1)) + 1 : static_cast<std::uint64_t>(valor);
  std::string saida = negativo ? "-" : "";
  saida += std::to_string(magnitude / Currency::kEscala);
  std::string fracao = std::to_string(magnitude % Currency::kEscala);
  fracao.insert(fracao.begin(), 4 - fracao.size(), '0');
  while (!fracao.empty() && fracao.back() == '0') fracao.pop_back();
  if (!fracao.empty()) {
    saida += separador;
    saida += fracao;
  }
  return saida;
}

}  // namespace

Currency::Currency(double valor) {
  if (!std::isfinite(valor)) throw ErroMonetario(TextoDecimal(valor));
  valor_ = DeFixo(DecomporFixo(valor), TextoDecimal(valor)).valor_;
}

Currency Currency::DeTexto(std::string_view texto) { return LerCurrency(texto, ','); }
Currency Currency::DeTextoPonto(std::string_view texto) { return LerCurrency(texto, '.'); }

Currency Currency::DeTextoMonetario(std::string_view texto) {
  bool negativo = false;
  std::string digitos;
  std::vector<std::pair<std::size_t, char>> separadores;  // digits before each one, and which
  for (char c : texto) {
    if (c == '-' || c == '(') negativo = true;
    if (c >= '0' && c <= '9') digitos += c;
    if (c == '.' || c == ',') separadores.emplace_back(digitos.size(), c);
  }
  if (digitos.empty()) throw ErroConversao("'" + std::string(texto) + "' não é um valor monetário válido.");
  std::size_t casas = 0;
  if (!separadores.empty()) {
    const auto [posicao, ultimo] = separadores.back();
    bool doisTipos = false;
    for (const auto& s : separadores) doisTipos = doisTipos || s.second != ultimo;
    const std::size_t depois = digitos.size() - posicao;
    if (doisTipos || depois != 3 || digitos.size() == depois) casas = depois;
  }
  std::string numero = digitos.substr(0, digitos.size() - casas);
  if (numero.empty()) numero = "0";
  if (casas > 0) numero += "." + digitos.substr(digitos.size() - casas);
  const Currency c = DeTextoPonto(numero);
  return negativo ? -c : c;
}

double Currency::ParaDouble() const { return static_cast<double>(valor_) / static_cast<double>(kEscala); }
std::string Currency::Texto() const { return TextoCurrency(valor_, ','); }
std::string Currency::TextoPonto() const { return TextoCurrency(valor_, '.'); }

Currency Currency::operator-() const {
  if (valor_ == std::numeric_limits<std::int64_t>::min()) throw ErroMonetario(Texto());
  return DeDezMilesimos(-valor_);
}

Currency& Currency::operator+=(Currency outro) {
  std::int64_t soma = 0;
  if (__builtin_add_overflow(valor_, outro.valor_, &soma)) throw ErroMonetario(Texto() + " + " + outro.Texto());
  valor_ = soma;
  return *this;
}

Currency& Currency::operator-=(Currency outro) {
  std::int64_t diferenca = 0;
  if (__builtin_sub_overflow(valor_, outro.valor_, &diferenca)) {
    throw ErroMonetario(Texto() + " - " + outro.Texto());
  }
  valor_ = diferenca;
  return *this;
}

Currency& Currency::operator*=(double fator) {
  *this = Currency(ParaDouble() * fator);
  return *this;
}

}  // namespace vorzo
