#include "sales/fiscal/DigitosVerificadores.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorzo::fiscal {
namespace {

// The same registration with the digit at `indice` (counting digits only, punctuation skipped)
// moved one up, 9 wrapping to 0.
std::string UmDigitoTrocado(const std::string& ie, int indice) {
  std::string trocada = ie;
  int n = 0;
  for (char& c : trocada) {
    if (c < '0' || c > '9') continue;
    if (n++ == indice) {
      c = c == '9' ? '0' : static_cast<char>(c + 1);
      return trocada;
    }
  }
  ADD_FAILURE() << "sem o dígito " << indice << " em " << ie;
  return trocada;
}

int QuantosDigitos(const std::string& ie) {
  int n = 0;
  for (char c : ie) n += c >= '0' && c <= '9';
  return n;
}

struct ExemploIe {
  const char* uf;
  std::string ie;
  int digitosVerificadores;  // how many of the last digits are check digits
  int primeiroNaSoma = 0;    // the first digit the rule weighs
};

// Worked examples published with each state's rule, each beside the page it comes from.
const std::vector<ExemploIe>& ExemplosPublicados() {
  static const std::vector<ExemploIe> exemplos = {
      // Business::BR::IE documentation (metacpan), synopsis
      {"AC", "01.004.823/001-12", 2},
      {"AL", "24.000.004-8", 1},
      {"AM", "04.117.161-6", 1},
      {"AP", "03.012.345-9", 1},
      {"MA", "12.000.038-5", 1},
      {"RR", "24.006.628-1", 1},
      {"MG", "062.307.904/0081", 2},  // its first check digit, 8, also worked in the MG roteiro
      {"SP", "110.042.490.114", 2},   // also the issuer of the station fixture
      // Bahia: the 8-digit roteiro ("Governo do Estado da Bahia - Roteiro de crítica da inscrição
      // estadual") and the 9-digit page of the state ("Fórmula de cálculo dos dígitos verificadores
      // da inscrição estadual", sefaz.ba.gov.br), modulus 10 and modulus 11
      {"BA", "123456-63", 2},
      {"BA", "1234567-48", 2},
      {"BA", "1623456-51", 2},
      // "Governo do Estado de Goiás - Roteiro de crítica da inscrição estadual"
      {"GO", "10.987.654-7", 1},
      // "Governo do Estado de Pernambuco - Roteiro de crítica da inscrição estadual": eFisco and
      // the former CACEPE register
      {"PE", "0321418-40", 2},
      {"PE", "18.1.001.0000004-9", 1},
      // Paraná, "Cálculo do dígito verificador" (fazenda.pr.gov.br)
      {"PR", "123.45678-50", 2},
      // "Governo do Estado de Rondônia - Roteiro de crítica da inscrição estadual": the form
      // before 01/08/2000 and the same registration in today's 14 digits
      {"RO", "101.62521-3", 1, 3},  // the municipality, 101, stays out of the sum
      {"RO", "0000000062521-3", 1},
      // "Roteiro de crítica da inscrição estadual - Tocantins" (the Sintegra text): the 11-digit
      // form, and the 9 digits of today's form, which are the eight digits its worked sum uses
      // (170, remainder 5) with the same check digit
      {"TO", "29.01.022783-6", 1},
      {"TO", "29.022.783-6", 1},
  };
  return exemplos;
}

TEST(InscricaoEstadualTest, ExemplosPublicadosPassamEUmDigitoTrocadoFalha) {
  for (const auto& [uf, ie, verificadores, primeiroNaSoma] : ExemplosPublicados()) {
    EXPECT_TRUE(InscricaoEstadualValida(ie, uf)) << uf << " " << ie;
    const int n = QuantosDigitos(ie);
    for (int k = 1; k <= verificadores; ++k) {
      const std::string trocada = UmDigitoTrocado(ie, n - k);
      EXPECT_FALSE(InscricaoEstadualValida(trocada, uf)) << uf << " " << trocada;
    }
    // A digit of the number itself.
    const std::string primeira = UmDigitoTrocado(ie, primeiroNaSoma);
    EXPECT_FALSE(InscricaoEstadualValida(primeira, uf)) << uf << " " << primeira;
  }
}

TEST(InscricaoEstadualTest, PontuacaoOpcionalEDigitoAMenosFalha) {
  for (const auto& exemplo : ExemplosPublicados()) {
    const char* uf = exemplo.uf;
    const std::string& ie = exemplo.ie;
    std::string digitos;
    for (char c : ie)
      if (c >= '0' && c <= '9') digitos.push_back(c);
    EXPECT_TRUE(InscricaoEstadualValida(digitos, uf)) << uf << " " << digitos;
    EXPECT_TRUE(InscricaoEstadualValida("  " + ie + " ", uf)) << uf << " " << ie;
    // Without its last digit it is another length than the rule's.
    EXPECT_FALSE(InscricaoEstadualValida(digitos.substr(0, digitos.size() - 1), uf))
        << uf << " " << digitos;
  }
}

TEST(InscricaoEstadualTest, FixturesDaEstacao) {
  EXPECT_TRUE(InscricaoEstadualValida("110.042.490.114", "SP"));
  EXPECT_TRUE(InscricaoEstadualValida("110042490114", "sp"));
  // The issuer fixture of the fiscal tests: well formed, wrong check digits.
  EXPECT_FALSE(InscricaoEstadualValida("111.222.333.444", "SP"));
}

TEST(InscricaoEstadualTest, OQueNaoEInscricao) {
  const struct {
    const char* ie;
    const char* uf;
  } casos[] = {
      {"ISENTO", "SP"},              // callers that accept it check it before
      {"ISENTO", "MG"},
      {"", "SP"},
      {"...-/", "SP"},
      {"110.042.490.11A", "SP"},     // a letter where a digit goes
      {"110.042.490.114", ""},       // no state
      {"110.042.490.114", "XX"},     // an unknown one
      {"110.042.490.114", "EX"},     // abroad has no registrations
      {"P-110.042.490.114", "PR"},   // the rural producer's letter is São Paulo's only
      {"01.004.823/001-12", "SP"},   // a valid registration of another state
  };
  for (const auto& c : casos) EXPECT_FALSE(InscricaoEstadualValida(c.ie, c.uf)) << c.uf << " " << c.ie;
}

TEST(CodigoMunicipioTest, DigitoPublicadoEIrregulares) {
  const struct {
    std::int64_t codigo;
    bool valido;
  } casos[] = {
      // IBGE codes of the capitals, as quoted from the IBGE table on the "IBGE City Code
      // Validator" page of 1001ferramentas.com, and one from the IBGE's "Tabela de Municípios e
      // Distritos do Brasil" as reproduced by 2fconsultoria.com.br
      {3550308, true},  // São Paulo, the city of the station fixture
      {3304557, true},  // Rio de Janeiro
      {5300108, true},  // Brasília
      {4205407, true},  // Florianópolis
      {3106200, true},  // Belo Horizonte
      {2304400, true},  // Fortaleza (a sum ending in 0 gives the digit 0)
      {1302603, true},  // Manaus
      {2927408, true},  // Salvador
      {4314902, true},  // Porto Alegre
      {1100015, true},  // Alta Floresta D'Oeste
      // One digit off
      {3550307, false},
      {3550309, false},
      {3450308, false},
      {5300118, false},
      // The nine codes the IBGE published with a digit outside its rule, which the NF-e taxpayer
      // manual (Manual de Orientação do Contribuinte) lists as accepted
      {4305871, true},
      {2201919, true},
      {2202251, true},
      {2201988, true},
      {2611533, true},
      {3117836, true},
      {3152131, true},
      {5203939, true},
      {5203962, true},
      // ... and only those: their neighbours follow the rule again
      {4305872, false},
      {5203961, false},
      // Abroad is for the callers to accept where the place is abroad
      {9999999, false},
      // No state 20 or 99, though the digit would be right for the six before it
      {2050003, false},
      {9900002, false},
      // Order number 0000 within the state, which no municipality is given, though the digit
      // would be right
      {3500006, false},
      {5300009, false},
      // Not seven digits
      {0, false},
      {-3550308, false},
      {355030, false},
      {35503080, false},
  };
  for (const auto& c : casos) EXPECT_EQ(CodigoMunicipioValido(c.codigo), c.valido) << c.codigo;
}

}  // namespace
}  // namespace vorzo::fiscal
