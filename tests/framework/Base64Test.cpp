#include "framework/Base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorzo {
namespace {

std::vector<unsigned char> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, CodificaComPreenchimento) {
  struct Caso {
    std::string entrada, saida;
  } casos[] = {
      {"", ""},           {"M", "TQ=="},         {"Ma", "TWE="},
      {"Man", "TWFu"},    {"Many", "TWFueQ=="},  {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(CodificarBase64(c.entrada), c.saida) << c.entrada;
    EXPECT_EQ(CodificarBase64(Bytes(c.entrada)), c.saida) << c.entrada;
  }
}

TEST(Base64, TodosOsBytesVoltamIguais) {
  std::vector<unsigned char> todos;
  for (int volta = 0; volta < 3; ++volta)
    for (int i = 0; i < 256; ++i) todos.push_back(static_cast<unsigned char>(i));
  for (std::size_t n : {todos.size(), todos.size() - 1, todos.size() - 2}) {
    const std::vector<unsigned char> parte(todos.begin(), todos.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string texto = CodificarBase64(parte);
    EXPECT_EQ(texto.size() % 4, 0u);
    EXPECT_EQ(DecodificarBase64(texto), parte) << n;
  }
}

TEST(Base64, Decodifica) {
  struct Caso {
    const char* nome;
    std::string entrada;
    std::optional<std::string> saida;
  } casos[] = {
      {"vazio", "", ""},
      {"so brancos", " \r\n\t", ""},
      {"grupo inteiro", "TWFu", "Man"},
      {"um igual", "TWE=", "Ma"},
      {"dois iguais", "TQ==", "M"},
      {"sem preenchimento", "TWE", "Ma"},
      {"sem preenchimento, um byte", "TQ", "M"},
      {"preenchimento curto", "TQ=", "M"},
      {"quebra MIME no meio", "TW\r\nFu", "Man"},
      {"brancos em volta e entre os iguais", "  TQ= =\n", "M"},
      {"mais e barra", "AP/+", std::string("\0\xff\xfe", 3)},
      {"caractere fora do alfabeto", "TW*u", std::nullopt},
      {"alfabeto url", "AP_-", std::nullopt},
      {"texto depois do preenchimento", "TQ==TWFu", std::nullopt},
      {"igual no meio de um grupo", "TW=u", std::nullopt},
      {"preenchimento demais", "TQ===", std::nullopt},
      {"preenchimento num grupo inteiro", "TWFu=", std::nullopt},
      {"so preenchimento", "==", std::nullopt},
      {"um caractere solto no fim", "TWFuT", std::nullopt},
      {"byte nulo", std::string("TW\0u", 4), std::nullopt},
  };
  for (const auto& c : casos) {
    const auto r = DecodificarBase64(c.entrada);
    if (c.saida) {
      ASSERT_TRUE(r.has_value()) << c.nome;
      EXPECT_EQ(std::string(r->begin(), r->end()), *c.saida) << c.nome;
    } else {
      EXPECT_FALSE(r.has_value()) << c.nome;
    }
  }
}

}  // namespace
}  // namespace vorzo
