// The logged copies of packages and answers hide secret members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Mascara.hpp"

namespace vorzo {
namespace {

TEST(MascaraTest, MascaraMembrosSecretos) {
  struct Caso {
    const char* descricao;
    std::string entrada;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"cada palavra, qualquer caixa",
       R"({"SENHA":"a","Pin":"1234","access_token":"t","Client_Secret":"s","CERTIFICADO":"c","CSRT":"k","NOME":"ANA"})",
       R"({"SENHA":"***","Pin":"***","access_token":"***","Client_Secret":"***","CERTIFICADO":"***","CSRT":"***","NOME":"ANA"})"},
      {"parte do nome", R"({"FUN_DS_SENHA":"1","ID_CSRT":"2","TOKEN_ACESSO":"3","CHAVE_INTEGRIDADE":"4"})",
       R"({"FUN_DS_SENHA":"***","ID_CSRT":"***","TOKEN_ACESSO":"***","CHAVE_INTEGRIDADE":"***"})"},
      {"qualquer tipo de valor vira texto",
       R"({"PIN":4321,"SENHA":null,"TOKEN":true,"CERTIFICADO":{"PFX":"abc","SENHA":"x"},"SECRETS":[1,2]})",
       R"({"PIN":"***","SENHA":"***","TOKEN":"***","CERTIFICADO":"***","SECRETS":"***"})"},
      {"em qualquer profundidade, dentro de listas",
       R"({"RET":0,"OBJ":[{"FUN_ID":1,"FUN_DS_SENHA":"9"},{"FUN_ID":2,"X":{"pin":"8"}}]})",
       R"({"RET":0,"OBJ":[{"FUN_ID":1,"FUN_DS_SENHA":"***"},{"FUN_ID":2,"X":{"pin":"***"}}]})"},
      {"lista no topo", R"([{"senha":"1"},"senha",3])", R"([{"senha":"***"},"senha",3])"},
      {"numeros como escritos, ordem e texto mantidos, espacos tirados",
       "{ \"Z\" : 10.50 , \"A\" : 1e3, \"NOME\" : \"JOSÉ \\\"Zé\\\"\", \"senha\" : \"ç\" }",
       R"({"Z":10.50,"A":1e3,"NOME":"JOSÉ \"Zé\"","senha":"***"})"},
      {"sem segredo: so compactado", "{\"BICO\": \"01\",\n \"QTD\": 2}", R"({"BICO":"01","QTD":2})"},
      // Only the first of a repeated name counts when the package is read, and the second must not
      // reach the log either.
      {"nome repetido", R"({"SENHA":"a","SENHA":"b","NOME":"c"})", R"({"SENHA":"***","NOME":"c"})"},
      {"valor que contem a palavra nao e mascarado", R"({"OBS":"senha 123"})", R"({"OBS":"senha 123"})"},
      {"texto JSON no topo", R"("senha")", R"("senha")"},
      {"nao e JSON: inalterado", "SENHA=123", "SENHA=123"},
      // A package cut short keeps its text but every secret value, whatever follows or is missing.
      {"JSON incompleto", R"({"SENHA":"123")", R"({"SENHA":"***")"},
      {"JSON incompleto: valor sem fim", R"({"NOME":"ANA","SENHA":"12)", R"({"NOME":"ANA","SENHA":"***")"},
      {"JSON incompleto: aspas escapadas e valor nu",
       R"({"SENHA" : "a\"b,c", "PIN":4321, "X":[1,)", R"({"SENHA" : "***", "PIN":"***", "X":[1,)"},
      {"JSON incompleto: objeto e lista inteiros",
       R"({"CERTIFICADO":{"PFX":"abc","X":[1]},"TOKENS":["t1",{"a":"}"}],"NOME":"ANA",)",
       R"({"CERTIFICADO":"***","TOKENS":"***","NOME":"ANA",)"},
      {"JSON incompleto: objeto sem fim", R"({"OBJ":{"CERTIFICADO":{"PFX":"abc")", R"({"OBJ":{"CERTIFICADO":"***")"},
      {"JSON incompleto: nome sem valor", R"({"SENHA":)", R"({"SENHA":)"},
      {"JSON incompleto: nome secreto como valor", R"({"OBS":"senha", "X":)", R"({"OBS":"senha", "X":)"},
      {"vazio", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    EXPECT_EQ(MascararSegredosJson(c.entrada), c.esperado);
  }
}

TEST(MascaraTest, NomesSecretos) {
  struct Caso {
    const char* nome;
    bool secreto;
  };
  const std::vector<Caso> casos = {
      {"SENHA", true},       {"pin", true},          {"PINPAD", true}, {"tokenAcesso", true},
      {"SECRET_KEY", true},  {"CertificadoA1", true}, {"CSRT_ID", true}, {"NOME", false},
      {"PIX", false},        {"TOK", false},         {"", false},      {"SENH", false},
  };
  for (const auto& c : casos) EXPECT_EQ(NomeSecreto(c.nome), c.secreto) << c.nome;
}

}  // namespace
}  // namespace vorzo
