/*
 * Tests UtilsJson and JsonLeitor. UtilsJson reads one member from a package or a built tree,
 * follows dotted paths, and builds the RET/MEN/OBJ answer texts. `NumeroJson` formats numbers for
 * the terminals. The reader keeps member order and number lexemes, keeps the first of repeated
 * names, limits depth and replaces invalid UTF-8. Other tests cover finding an out-of-range number
 * and reading data packages with `LinhasPacoteDados`. `Ler` parses a text the test must treat as
 * valid, and `EsperaErro` checks both the exception type and its exact message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Erro.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/UtilsJson.hpp"

namespace vorzo {
namespace {

using nlohmann::ordered_json;

// Runs f, which must throw vorzo::Erro with exactly that message.
template <class F>
void EsperaErro(F&& f, const std::string& mensagem, const std::string& caso) {
  // Only `Erro` is caught here; any other exception escapes to gtest and fails the test there.
  try {
    f();
    ADD_FAILURE() << caso << ": no error, expected \"" << mensagem << "\"";
  } catch (const Erro& e) {
    EXPECT_EQ(e.what(), mensagem) << caso;
  }
}

// On a parse failure the failure is recorded and an empty node is returned, so the caller's later
// checks fail instead of dereferencing nothing.
JsonNo Ler(const std::string& texto) {
  std::string erro;
  auto no = JsonLeitor::parse(texto, &erro);
  if (!no) {
    ADD_FAILURE() << "did not parse: " << texto << " (" << erro << ")";
    return JsonNo();
  }
  return *no;
}

// ---------------------------------------------------------------------------------------------
// Reading one argument of a package

TEST(UtilsJsonGetValueTag, TabelaDeCasos) {
  struct Caso {
    std::string pacote, nome, esperado;
  };
  // Only a top-level member whose name matches exactly, case included, is found. Nested members,
  // member values equal to the name, a prefix of the name and unparseable text all give "".
  // Numbers come back as written and literals as "true"/"false". Null, objects and lists give "",
  // and escapes are decoded.
  const std::vector<Caso> casos = {
      {R"({"BICO":"3"})", "BICO", "3"},
      {R"({"BICO":3})", "BICO", "3"},
      {R"({"bico":"3"})", "BICO", ""},
      {R"({"X":{"BICO":"3"}})", "BICO", ""},
      {R"({"X":[{"BICO":"3"}]})", "BICO", ""},
      {R"(BICO: 3, não é JSON)", "BICO", ""},
      {R"({"BICO":"3")", "BICO", ""},
      {"", "BICO", ""},
      {R"({"X":"BICO"})", "BICO", ""},
      {R"({"BICO":"3"})", "BIC", ""},
      // a number is read as its sender wrote it
      {R"({"V":10.50})", "V", "10.50"},
      {R"({"V":1E2})", "V", "1E2"},
      {R"({"V":-7})", "V", "-7"},
      {R"({"V":0})", "V", "0"},
      {R"({"V":12345678901234567890123})", "V", "12345678901234567890123"},
      {R"({"B":true})", "B", "true"},
      {R"({"B":false})", "B", "false"},
      {R"({"N":null})", "N", ""},
      {R"({"O":{"A":1}})", "O", ""},
      {R"({"L":[1,2]})", "L", ""},
      {R"({"S":"a\"b\\c\u00e7\n"})", "S", "a\"b\\c\xC3\xA7\n"},
      {R"({"S":""})", "S", ""},
      {R"( { "CPF" : "123" , "BICO" : "3" } )", "BICO", "3"},
      // a repeated name counts once: the first occurrence
      {R"({"BICO":"3","BICO":"4"})", "BICO", "3"},
      // bytes that are not UTF-8 read as U+FFFD, never as an invalid package
      {"{\"NOME\":\"Jo\xE3o\"}", "NOME", "Jo\xEF\xBF\xBDo"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(UtilsJson::getValueTag(c.pacote, c.nome), c.esperado) << c.pacote << " / " << c.nome;
  }
}

// Members reached by a dotted path: a null, a missing step or a step that is not an object is
// absent; the required form names the whole path.
TEST(UtilsJsonGetValuePath, DescidaPorPontos) {
  // The paths walk nested objects: "CLIENTE.END.UF" reaches "SP", while "LISTA.A" stops at an
  // array and "CLIENTE." ends on an empty step.
  const JsonNo pacote = Ler(
      R"({"CPF":"123","CLIENTE":{"NOME":"ANA","DOC":null,"END":{"UF":"SP"}},"LISTA":[{"A":1}],"N":5})");
  struct Caso {
    const char* caminho;
    std::optional<std::string> esperado;  // valorTexto of the value; nothing when absent
  } casos[] = {
      {"CPF", "123"},           {"CLIENTE.NOME", "ANA"}, {"CLIENTE.END.UF", "SP"}, {"N", "5"},
      {"CLIENTE.DOC", {}},      {"CLIENTE.RG", {}},      {"CPF.X", {}},            {"LISTA.A", {}},
      {"SEM", {}},              {"cliente.nome", {}},    {"CLIENTE.", {}},
  };
  // Each absent path is checked both ways: the pointer form returns null and the required form
  // throws naming the whole path. For a present path the required form returns the very same node.
  for (const Caso& c : casos) {
    const JsonNo* valor = UtilsJson::getValuePath(pacote, c.caminho);
    if (!c.esperado) {
      EXPECT_EQ(valor, nullptr) << c.caminho;
      EsperaErro([&] { UtilsJson::getValuePathObrigatorio(pacote, c.caminho); },
                 std::string("Value '") + c.caminho + "' not found", c.caminho);
      continue;
    }
    ASSERT_NE(valor, nullptr) << c.caminho;
    EXPECT_EQ(valor->valorTexto(), *c.esperado) << c.caminho;
    EXPECT_EQ(&UtilsJson::getValuePathObrigatorio(pacote, c.caminho), valor) << c.caminho;
  }
  EXPECT_TRUE(UtilsJson::getValuePath(pacote, "CLIENTE.END")->isObjeto());
  // A root that is not an object yields null, not an error.
  EXPECT_EQ(UtilsJson::getValuePath(Ler("[1]"), "A"), nullptr);
}

TEST(UtilsJsonGetValueTag, JsonQueNaoEObjetoFalha) {
  // Each text contains "BICO" so it reaches the parser, which finds a root that is not an object
  // and throws.
  for (const std::string pacote : {R"(["BICO"])", R"("BICO")", R"([{"BICO":"3"}])"}) {
    EsperaErro([&] { UtilsJson::getValueTag(pacote, "BICO"); }, "O pacote JSON não é um objeto.",
               pacote);
  }
  // The substring shortcut comes first: a name that does not occur never parses the text.
  EXPECT_EQ(UtilsJson::getValueTag("[1]", "BICO"), "");
}

TEST(UtilsJsonGetValueTag, ObjetoJaMontado) {
  // The `ordered_json` overload follows the same rules as the text form: names are matched by
  // case, containers and null give "", 10.5 prints as "10.5" and the largest uint64 prints in
  // full.
  ordered_json o = ordered_json::object();
  o["I"] = 5;
  o["F"] = 10.5;
  o["S"] = "x\"y";
  o["B"] = true;
  o["O"] = ordered_json::object();
  o["L"] = ordered_json::array({1});
  o["N"] = nullptr;
  o["U"] = std::numeric_limits<std::uint64_t>::max();
  struct Caso {
    std::string nome, esperado;
  };
  const std::vector<Caso> casos = {{"I", "5"}, {"F", "10.5"}, {"S", "x\"y"}, {"B", "true"},
                                   {"O", ""},  {"L", ""},     {"N", ""},     {"U", "18446744073709551615"},
                                   {"i", ""},  {"Z", ""}};
  for (const auto& c : casos) EXPECT_EQ(UtilsJson::getValueTag(o, c.nome), c.esperado) << c.nome;
  // Unlike the text form, a non-object tree gives "" instead of throwing.
  EXPECT_EQ(UtilsJson::getValueTag(ordered_json::array({1}), "I"), "");
}

TEST(UtilsJsonGetValueTag, MensagemERetorno) {
  struct Caso {
    std::string pacote;
    bool ok;
    std::string men;
  };
  // `isRetObjOK` is true only for a top-level RET of integer 0 or the text "0"; 0.0 and a RET
  // nested in OBJ do not count. `getMen` returns the top-level MEN, or "" when it is absent or the
  // package does not parse.
  const std::vector<Caso> casos = {
      {R"({"RET":0})", true, ""},
      {R"({"RET":"0"})", true, ""},
      {R"({"RET": 0 , "OBJ":{}})", true, ""},
      {R"({"RET":1,"MEN":"Bico \"3\" ocupado."})", false, "Bico \"3\" ocupado."},
      {R"({"RET":0.0})", false, ""},
      {R"({"RET":2,"MEN":"Sem conexão"})", false, "Sem conexão"},
      {R"({"OBJ":{"RET":0,"MEN":"x"}})", false, ""},
      {R"({"MEN":"só mensagem"})", false, "só mensagem"},
      {"", false, ""},
      {"RET MEN", false, ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(UtilsJson::isRetObjOK(c.pacote), c.ok) << c.pacote;
    EXPECT_EQ(UtilsJson::getMen(c.pacote), c.men) << c.pacote;
  }
}

// ---------------------------------------------------------------------------------------------
// The answer texts, byte for byte

TEST(UtilsJsonRespostas, TextosExatos) {
  // Z is added before A to show that insertion order is kept. V and T go through `NumeroJson`, so
  // 10.0 is written as 10 and 0.1 + 0.2 as 0.3.
  ordered_json obj = ordered_json::object();
  obj["Z"] = 1;
  obj["A"] = "x";
  obj["V"] = NumeroJson(10.0);
  obj["T"] = NumeroJson(0.1 + 0.2);
  const std::string lista = "[]";
  const std::string_view visao = R"({"A":[1, 2]})";

  struct Caso {
    std::string obtido, esperado;
  };
  const std::vector<Caso> casos = {
      {UtilsJson::retOk(), R"({"RET":0})"},
      {UtilsJson::retMen("Bico \"3\" ocupado"), R"({"RET":1,"MEN":"Bico \"3\" ocupado"})"},
      {UtilsJson::retMen("a\\b\nc\td\x01"), R"({"RET":1,"MEN":"a\\b\nc\td\u0001"})"},
      {UtilsJson::retMen("Não há abastecimento"), "{\"RET\":1,\"MEN\":\"Não há abastecimento\"}"},
      {UtilsJson::retMen(""), R"({"RET":1,"MEN":""})"},
      {UtilsJson::retMen("x\xFFy"), "{\"RET\":1,\"MEN\":\"x\xEF\xBF\xBDy\"}"},
      // the text form pastes the text with its own blanks
      {UtilsJson::retObj(lista), R"({"RET": 0, "OBJ": []})"},
      {UtilsJson::retObj("[]"), R"({"RET": 0, "OBJ": []})"},
      {UtilsJson::retObj(visao), R"({"RET": 0, "OBJ": {"A":[1, 2]}})"},
      {UtilsJson::retObj(std::string("\"texto\"")), R"({"RET": 0, "OBJ": "texto"})"},
      // the object form is compact, members in the order added
      {UtilsJson::retObj(obj), R"({"RET":0,"OBJ":{"Z":1,"A":"x","V":10,"T":0.3}})"},
      {UtilsJson::retObj(ordered_json::object()), R"({"RET":0,"OBJ":{}})"},
      {UtilsJson::retObj(ordered_json::array({1, "a"})), R"({"RET":0,"OBJ":[1,"a"]})"},
      {TextoJson(UtilsJson::jsonBoolean(true)), "true"},
      {TextoJson(UtilsJson::jsonBoolean(false)), "false"},
  };
  // Cases are reported by index because the obtained texts are built inline and would be
  // unreadable in a message.
  for (std::size_t i = 0; i < casos.size(); ++i) {
    EXPECT_EQ(casos[i].obtido, casos[i].esperado) << "case " << i;
  }
  EXPECT_TRUE(UtilsJson::jsonBoolean(true).is_boolean());
}

TEST(UtilsJsonRespostas, TextoJsonTrocaUtf8Invalido) {
  ordered_json o = ordered_json::object();
  // Both the value and the key carry invalid bytes, and each one is replaced by U+FFFD on its own
  // while valid bytes pass through.
  o["NOME"] = std::string("caf\xE9 \xC3\xA7");  // a Windows-1252 byte next to a valid "ç"
  o["\xFF"] = 1;
  EXPECT_EQ(TextoJson(o), "{\"NOME\":\"caf\xEF\xBF\xBD \xC3\xA7\",\"\xEF\xBF\xBD\":1}");
}

TEST(UtilsJsonMontaOBJ, Casos) {
  struct Caso {
    std::string texto, esperado;
  };
  const std::vector<Caso> casos = {
      {R"({"A":1})", R"({"OBJ":{"A":1}})"},
      {R"( { "A" : [ 1 , 2 ] , "B" : { } } )", R"({"OBJ":{"A":[1,2],"B":{}}})"},
      {R"({"V":10.50,"W":1e3,"X":-0.0})", R"({"OBJ":{"V":10.50,"W":1e3,"X":-0.0}})"},
      {R"({"Z":1,"A":2})", R"({"OBJ":{"Z":1,"A":2}})"},
      {R"({"A":1,"A":2})", R"({"OBJ":{"A":1}})"},
      {R"({"S":"q\"b\\n\n\u0001\/\u00e7"})", "{\"OBJ\":{\"S\":\"q\\\"b\\\\n\\n\\u0001/\xC3\xA7\"}}"},
      {R"({"N":null,"T":true})", R"({"OBJ":{"N":null,"T":true}})"},
      {"{}", R"({"OBJ":{}})"},
      {"", "{}"},
      {"não é json", "{}"},
      {R"({"A":1)", "{}"},
      {R"({"A":1} {"B":2})", "{}"},
  };
  for (const auto& c : casos) EXPECT_EQ(UtilsJson::montaOBJ(c.texto), c.esperado) << c.texto;

  // Text that parses to something other than an object throws instead of giving "{}".
  for (const std::string texto : {"[1]", "3", "\"x\"", "null"}) {
    EsperaErro([&] { UtilsJson::montaOBJ(texto); }, "O pacote JSON não é um objeto.", texto);
  }
}

TEST(UtilsJsonNovo, ObjetoELista) {
  struct Caso {
    std::string texto;
    bool lista;                         // newJsonArray instead of newJsonObject
    std::optional<std::string> esperado;  // dump of the result; nothing = no value
    std::string erro;                   // expected failure
  };
  // Unparseable text gives no value, while text of the wrong kind throws. Repeated names keep the
  // first, and the largest uint64 survives unchanged.
  const std::vector<Caso> casos = {
      {R"({"B":1,"A":[2.5]})", false, R"({"B":1,"A":[2.5]})", ""},
      {R"({"A":1,"A":2})", false, R"({"A":1})", ""},
      {R"({"A":18446744073709551615})", false, R"({"A":18446744073709551615})", ""},
      {"{", false, std::nullopt, ""},
      {"", false, std::nullopt, ""},
      {"[1]", false, std::nullopt, "O texto JSON não é um objeto."},
      {R"([1,{"A":"x"}])", true, R"([1,{"A":"x"}])", ""},
      {"[]", true, "[]", ""},
      {"[1,", true, std::nullopt, ""},
      {R"({"A":1})", true, std::nullopt, "O texto JSON não é uma lista."},
      {"7", true, std::nullopt, "O texto JSON não é uma lista."},
  };
  for (const auto& c : casos) {
    auto chamar = [&] {
      return c.lista ? UtilsJson::newJsonArray(c.texto) : UtilsJson::newJsonObject(c.texto);
    };
    if (!c.erro.empty()) {
      EsperaErro(chamar, c.erro, c.texto);
      continue;
    }
    const auto r = chamar();
    ASSERT_EQ(r.has_value(), c.esperado.has_value()) << c.texto;
    if (r) {
      EXPECT_EQ(TextoJson(*r), *c.esperado) << c.texto;
      EXPECT_EQ(c.lista ? r->is_array() : r->is_object(), true) << c.texto;
    }
  }
}

TEST(UtilsJsonGetJsonObjetctByTag, Casos) {
  struct Caso {
    std::string nome, pacote;
    std::optional<std::string> esperado;
    std::string erro;
  };
  // An empty package is checked before an empty name, so two empty arguments report the package. A
  // missing or nested member and an unparseable package give no value. A member that is not an
  // object, or a root that is not an object, throws.
  const std::vector<Caso> casos = {
      {"OBJ", "", std::nullopt, "O pacote JSON vazio."},
      {"", "", std::nullopt, "O pacote JSON vazio."},
      {"", R"({"OBJ":{}})", std::nullopt, "Tag a ser lida no pacote JSON não foi informada."},
      {"OBJ", R"({"RET":0,"OBJ":{"A":1,"B":[2]}})", R"({"A":1,"B":[2]})", ""},
      {"OBJ", R"({"OBJ":{"A":1},"OBJ":{"A":2}})", R"({"A":1})", ""},
      {"OBJ", R"({"RET":0})", std::nullopt, ""},
      {"OBJ", R"({"X":{"OBJ":{}}})", std::nullopt, ""},
      {"OBJ", "lixo", std::nullopt, ""},
      {"OBJ", R"({"OBJ":[1]})", std::nullopt, "O membro \"OBJ\" do pacote JSON não é um objeto."},
      {"OBJ", R"([{"OBJ":{}}])", std::nullopt, "O pacote JSON não é um objeto."},
  };
  for (const auto& c : casos) {
    const std::string caso = c.nome + " / " + c.pacote;
    auto chamar = [&] { return UtilsJson::getJsonObjetctByTag(c.nome, c.pacote); };
    if (!c.erro.empty()) {
      EsperaErro(chamar, c.erro, caso);
      continue;
    }
    const auto r = chamar();
    ASSERT_EQ(r.has_value(), c.esperado.has_value()) << caso;
    if (r) {
      EXPECT_EQ(TextoJson(*r), *c.esperado) << caso;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Numbers written for the terminals

TEST(UtilsJsonNumero, NumeroJson) {
  struct Caso {
    double valor;
    std::string texto;
    bool inteiro;
  };
  // Values are written with at most 15 significant digits, and an integral result becomes an
  // integer. For example, 0.1*3*10 rounds to 3 and 123456789.123456789 to 123456789.123457.
  // -9007199254740993.0 is held as -9007199254740992 and rounds to -9007199254740990. From 1e20
  // the exponent form is used and the value stays a float; NaN and infinity become null.
  const std::vector<Caso> casos = {
      {100.0, "100", true},
      {0.1 + 0.2, "0.3", false},
      {0.1 * 3 * 10, "3", true},  // 3.0000000000000004
      {-0.0, "0", true},
      {-2.5, "-2.5", false},
      {12.345, "12.345", false},
      {1.0 / 3, "0.333333333333333", false},
      {2.0 / 3, "0.666666666666667", false},
      {123456789.123456789, "123456789.123457", false},
      {1e15 + 0.3, "1000000000000000", true},
      {-9007199254740993.0, "-9007199254740990", true},
      {1e19, "10000000000000000000", true},
      {1e20, "1e+20", false},
      {1e-7, "1e-07", false},
      {std::nan(""), "null", false},
      {std::numeric_limits<double>::infinity(), "null", false},
  };
  for (const auto& c : casos) {
    const ordered_json j = NumeroJson(c.valor);
    EXPECT_EQ(TextoJson(j), c.texto) << c.valor;
    EXPECT_EQ(j.is_number_integer(), c.inteiro) << c.valor;
  }
}

// ---------------------------------------------------------------------------------------------
// The reader

TEST(JsonLeitor, OrdemTiposELexemas) {
  // The names are not sorted, so checking their order shows the reader keeps member order as
  // written.
  const JsonNo raiz = Ler(
      R"({"z":10.50,"b":1E2,"c":-0.0,"d":12345678901234567890123,"e":18446744073709551615,)"
      R"("f":-9223372036854775808,"g":0,"s":"x","t":true,"n":null,"l":[1,"a"],"o":{"k":2}})");
  ASSERT_TRUE(raiz.isObjeto());
  std::vector<std::string> nomes;
  for (const auto& m : raiz.membros()) nomes.push_back(m.nome);
  EXPECT_EQ(nomes, (std::vector<std::string>{"z", "b", "c", "d", "e", "f", "g", "s", "t", "n", "l", "o"}));

  struct CasoNumero {
    std::string nome, lexema;
    double valor;
    JsonNo::FormaNumero forma;
    std::optional<std::int64_t> inteiro;
  };
  using F = JsonNo::FormaNumero;
  // The number kind follows the lexeme. A fraction, exponent or integer past 64 bits is `Real`, a
  // value above the int64 range that fits uint64 is `SemSinal`, and one within the int64 range is
  // `Inteiro`. Only `Inteiro` gives a value from `inteiro()`, and every lexeme is returned
  // unchanged.
  const std::vector<CasoNumero> numeros = {
      {"z", "10.50", 10.5, F::Real, std::nullopt},
      {"b", "1E2", 100.0, F::Real, std::nullopt},
      {"c", "-0.0", 0.0, F::Real, std::nullopt},
      {"d", "12345678901234567890123", 1.2345678901234568e22, F::Real, std::nullopt},
      {"e", "18446744073709551615", 1.8446744073709552e19, F::SemSinal, std::nullopt},
      {"f", "-9223372036854775808", -9.223372036854775808e18, F::Inteiro,
       std::numeric_limits<std::int64_t>::min()},
      {"g", "0", 0.0, F::Inteiro, 0},
  };
  for (const auto& c : numeros) {
    const JsonNo* n = raiz.membro(c.nome);
    ASSERT_NE(n, nullptr) << c.nome;
    ASSERT_TRUE(n->isNumero()) << c.nome;
    EXPECT_EQ(n->lexema(), c.lexema) << c.nome;
    EXPECT_EQ(n->valorTexto(), c.lexema) << c.nome;
    EXPECT_DOUBLE_EQ(n->numero(), c.valor) << c.nome;
    EXPECT_EQ(n->formaNumero(), c.forma) << c.nome;
    EXPECT_EQ(n->inteiro(), c.inteiro) << c.nome;
  }
  EXPECT_EQ(raiz.membro("s")->texto(), "x");
  EXPECT_TRUE(raiz.membro("t")->booleano());
  EXPECT_TRUE(raiz.membro("n")->isNulo());
  ASSERT_EQ(raiz.membro("l")->itens().size(), 2u);
  EXPECT_EQ(raiz.membro("l")->itens()[1].texto(), "a");
  EXPECT_EQ(raiz.membro("o")->membro("k")->lexema(), "2");

  // As text the numbers stay as written; as an nlohmann tree they go by value and keep their kind.
  const JsonNo curto = Ler(R"({ "b" : [1, 2.50, "x", true, null], "a" : {"c": -3, "u": 18446744073709551615} })");
  // `paraTexto` drops the blanks but keeps 2.50, while `paraJson` converts by value. There 2.50
  // becomes the float 2.5, -3 stays signed and the largest uint64 stays unsigned.
  EXPECT_EQ(curto.paraTexto(), R"({"b":[1,2.50,"x",true,null],"a":{"c":-3,"u":18446744073709551615}})");
  const ordered_json j = curto.paraJson();
  EXPECT_EQ(TextoJson(j), R"({"b":[1,2.5,"x",true,null],"a":{"c":-3,"u":18446744073709551615}})");
  EXPECT_TRUE(j["a"]["c"].is_number_integer());
  EXPECT_TRUE(j["a"]["u"].is_number_unsigned());
  EXPECT_TRUE(j["b"][1].is_number_float());
}

TEST(JsonLeitor, ChaveRepetidaFicaComAPrimeira) {
  struct Caso {
    std::string texto, esperado;
  };
  // Forty members precede the repeats of k3 and k39, so a repeat is found far from its first
  // occurrence and the repeated values are dropped.
  std::string largo = "{";
  for (int i = 0; i < 40; ++i) largo += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  largo += R"("k3":"outro","k39":[1],"fim":true})";
  std::string largoEsperado = "{";
  for (int i = 0; i < 40; ++i) largoEsperado += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  largoEsperado += R"("fim":true})";

  // A repeated name drops its whole later value, nested objects and arrays included, and repeats
  // inside nested objects collapse the same way.
  const std::vector<Caso> casos = {
      {R"({"A":1,"A":2})", R"({"A":1})"},
      {R"({"A":{"X":1},"A":2})", R"({"A":{"X":1}})"},
      {R"({"A":1,"A":{"X":[1,{"Y":2,"A":3}],"Z":{}},"B":3})", R"({"A":1,"B":3})"},
      {R"({"A":1,"A":[[{"A":1}],[]],"A":3,"B":[{"C":1,"C":2}]})", R"({"A":1,"B":[{"C":1}]})"},
      {R"({"O":{"K":"a","K":"b"},"O":null})", R"({"O":{"K":"a"}})"},
      {R"({"a":1,"A":2})", R"({"a":1,"A":2})"},  // names differ in case: both stay
      {largo, largoEsperado},
  };
  for (const auto& c : casos) EXPECT_EQ(Ler(c.texto).paraTexto(), c.esperado) << c.texto;
}

TEST(JsonLeitor, BuscaPorNome) {
  // `membro` matches exactly, while `membroSemCaixa` folds ASCII letters only. The uppercase
  // non-ASCII key matches "a..o" with the same non-ASCII bytes but not their lowercase forms.
  const JsonNo o = Ler(R"({"Nome":"a","NOME":"b","A\u00c7\u00c3O":1})");
  struct Caso {
    std::string nome;
    bool semCaixa;
    std::optional<std::string> esperado;
  };
  const std::vector<Caso> casos = {
      {"NOME", false, "b"},      {"Nome", false, "a"},
      {"nome", false, std::nullopt}, {"nome", true, "a"},
      {"NOME", true, "a"},       {"nom", true, std::nullopt},
      {"a\xC3\x87\xC3\x83o", true, "1"},  // ASCII letters fold...
      {"a\xC3\xA7\xC3\xA3o", true, std::nullopt},  // ...the others do not
  };
  for (const auto& c : casos) {
    const JsonNo* n = c.semCaixa ? o.membroSemCaixa(c.nome) : o.membro(c.nome);
    ASSERT_EQ(n != nullptr, c.esperado.has_value()) << c.nome;
    if (n) {
      EXPECT_EQ(n->valorTexto(), *c.esperado) << c.nome;
    }
  }
  EXPECT_EQ(Ler("[1]").membro("1"), nullptr);
}

TEST(JsonLeitor, TextosInvalidos) {
  // The rejected texts cover empty or blank input, a lone brace, trailing commas, single quotes
  // and text after the value. They also cover a truncated literal, a leading zero, a raw control
  // byte, comments, NaN, a lone surrogate escape and an unquoted key; each must also set a
  // non-empty error.
  const std::vector<std::string> textos = {
      "", "   ", "{", "}", R"({"A":1,})", "{'A':1}", R"({"A":1} x)", "[1,]", "nul", R"({"A":01})",
      "{\"A\":\"a\x01\"}", R"({/*c*/})", R"({"A":1 // c
})", R"({"A":NaN})", R"({"A":"\ud800"})", R"({A:1})",
  };
  for (const auto& t : textos) {
    std::string erro;
    EXPECT_FALSE(JsonLeitor::parse(t, &erro).has_value()) << t;
    EXPECT_FALSE(erro.empty()) << t;
  }
  // Valid documents of every top-level kind, and a leading byte-order mark
  EXPECT_TRUE(Ler("3").isNumero());
  EXPECT_TRUE(Ler("\"x\"").isTexto());
  EXPECT_TRUE(Ler("null").isNulo());
  EXPECT_TRUE(Ler(" [ ] ").isLista());
  // A leading byte-order mark is skipped and does not appear in the output.
  EXPECT_EQ(Ler("\xEF\xBB\xBF{\"A\":1}").paraTexto(), R"({"A":1})");
}

// A number no double holds fails the text; the member it was the value of is told only when it is
// a top-level member of an object, and the first of its name.
TEST(JsonLeitor, NumeroForaDoAlcance) {
  struct Caso {
    const char* texto;
    const char* membro;
    std::optional<std::string> lexema;
  };
  // Given a member name, the lexeme comes back only when the parse fails on an out-of-range number
  // that is the direct value of the first member with that name. 1e-400 parses (it underflows
  // rather than overflows), and a text failing on a trailing comma returns nothing.
  const Caso casos[] = {
      {R"({"BICO":"01","VOLUME":1e400})", "VOLUME", "1e400"},
      {R"({"VOLUME": -1E+999 ,"BICO":"01"})", "VOLUME", "-1E+999"},
      {R"({"VOLUME":1e400})", "BICO", std::nullopt},
      {R"({"BICO":1e400,"VOLUME":1})", "VOLUME", std::nullopt},
      {R"({"A":{"VOLUME":1e400}})", "VOLUME", std::nullopt},
      {R"([{"VOLUME":1e400}])", "VOLUME", std::nullopt},
      {R"({"VOLUME":1,"VOLUME":1e400})", "VOLUME", std::nullopt},
      {R"({"VOLUME":1e400,"VOLUME":1})", "VOLUME", "1e400"},
      // Valid texts, and one that fails on something else
      {R"({"VOLUME":1e300})", "VOLUME", std::nullopt},
      {R"({"VOLUME":1e-400})", "VOLUME", std::nullopt},
      {R"({"VOLUME":1e3,})", "VOLUME", std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(JsonLeitor::NumeroForaDoAlcance(c.texto, c.membro), c.lexema);
  }
}

// At any depth: the member of the innermost object that holds the number, as written.
TEST(JsonLeitor, NumeroForaDoAlcanceEmQualquerNivel) {
  struct Caso {
    const char* texto;
    std::optional<std::pair<std::string, std::string>> estouro;  // member, number
  };
  const Caso casos[] = {
      {R"({"PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":1e400}]})", std::pair{"VALOR", "1e400"}},
      {R"({"A":{"B":{"Valor Total":-2E+500}}})", std::pair{"Valor Total", "-2E+500"}},
      {R"({"LISTA":[1, 1e400]})", std::pair{"LISTA", "1e400"}},
      {R"({"VOLUME":1e400})", std::pair{"VOLUME", "1e400"}},
      // A repeated member is not read; a bare array has no member; valid texts and other faults.
      {R"({"P":[{"VALOR":1,"VALOR":1e400}]})", std::nullopt},
      {R"([1e400])", std::nullopt},
      {R"({"P":[{"VALOR":1e300}]})", std::nullopt},
      {R"({"P":[{"VALOR":1e3,}]})", std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    // Without a name, the innermost enclosing member is reported: for a number inside an array, as
    // in LISTA, the member is the one holding the array.
    const auto estouro = JsonLeitor::NumeroForaDoAlcance(c.texto);
    ASSERT_EQ(estouro.has_value(), c.estouro.has_value());
    if (!estouro) continue;
    EXPECT_EQ(estouro->membro, c.estouro->first);
    EXPECT_EQ(estouro->lexema, c.estouro->second);
  }
}

TEST(JsonLeitor, ProfundidadeLimitada) {
  // Exactly `ProfundidadeMaxima` levels of nesting parse; one more fails with a message containing
  // "aninhado".
  auto aninhado = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(JsonLeitor::parse(aninhado(JsonLeitor::ProfundidadeMaxima)).has_value());
  std::string erro;
  EXPECT_FALSE(JsonLeitor::parse(aninhado(JsonLeitor::ProfundidadeMaxima + 1), &erro).has_value());
  EXPECT_NE(erro.find("aninhado"), std::string::npos) << erro;
  // Far deeper input is refused without exhausting the stack, also inside a repeated key's value.
  EXPECT_FALSE(JsonLeitor::parse(aninhado(200000)).has_value());
  EXPECT_FALSE(JsonLeitor::parse("{\"A\":1,\"A\":" + aninhado(200000) + "}").has_value());
}

TEST(JsonLeitor, Utf8InvalidoViraSubstituto) {
  struct Caso {
    std::string texto, esperado;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Each byte of an invalid sequence becomes its own U+FFFD, so an overlong pair gives two and the
  // encoded surrogate three. Valid 2-, 3- and 4-byte sequences pass unchanged.
  const std::vector<Caso> casos = {
      {"\"caf\xE9\"", "caf" + fffd},                       // Windows-1252 byte
      {"\"a\xC3\"", "a" + fffd},                           // cut sequence
      {"\"\xC0\xAF\"", fffd + fffd},                       // overlong
      {"\"\xED\xA0\x80\"", fffd + fffd + fffd},            // surrogate
      {"\"\xF4\x90\x80\x80\"", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\"\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const auto& c : casos) EXPECT_EQ(Ler(c.texto).texto(), c.esperado) << c.texto;
  // A key that is not UTF-8 is repaired the same way
  EXPECT_EQ(Ler("{\"\xFF\":1}").paraTexto(), "{\"" + fffd + "\":1}");
  // ...and so is a text set by hand when it is written out
  JsonNo o = JsonNo::Objeto();
  o.adicionarMembro("N", JsonNo::Texto("x\xFF"));
  EXPECT_EQ(o.paraTexto(), "{\"N\":\"x" + fffd + "\"}");
}

TEST(JsonLeitor, AcessoDeOutroTipoFalha) {
  // Asking a node for a value of another kind throws `Erro`. So does adding a member to a list or
  // an item to an object.
  JsonNo lista = JsonNo::Lista();
  JsonNo objeto = JsonNo::Objeto();
  const JsonNo texto = JsonNo::Texto("1");
  EXPECT_THROW(texto.lexema(), Erro);
  EXPECT_THROW(texto.numero(), Erro);
  EXPECT_THROW(texto.booleano(), Erro);
  EXPECT_THROW(Ler("1").texto(), Erro);
  EXPECT_THROW(lista.adicionarMembro("A", JsonNo()), Erro);
  EXPECT_THROW(objeto.adicionarItem(JsonNo()), Erro);
  EXPECT_TRUE(objeto.adicionarMembro("A", JsonNo::Booleano(true)));
  // A repeated name is refused with false and the first value stays.
  EXPECT_FALSE(objeto.adicionarMembro("A", JsonNo::Booleano(false)));
  EXPECT_EQ(objeto.paraTexto(), R"({"A":true})");
}

// ---------------------------------------------------------------------------------------------
// Data packages

TEST(JsonPacoteDados, Formas) {
  struct Caso {
    std::string pacote;
    std::vector<std::string> linhas;
  };
  // OBJ as an object gives one row and OBJ as a list gives one row per item, with other members
  // ignored. CAM/DAD pair names with values, and a scalar DAD serves one name. Without OBJ or CAM
  // the whole package is the row, and OBJ wins over CAM/DAD. Names match by case, so lowercase
  // cam/dad are ordinary members.
  const std::vector<Caso> casos = {
      {R"({"OBJ":{"A":1,"B":"x"}})", {R"({"A":1,"B":"x"})"}},
      {R"({"OBJ":[{"A":1},{"A":2.50}],"MES":{"X":1},"DET":[]})", {R"({"A":1})", R"({"A":2.50})"}},
      {R"({"OBJ":[]})", {}},
      {R"({"CAM":["A","B","C"],"DAD":[10.50,"x",null]})", {R"({"A":10.50,"B":"x","C":null})"}},
      {R"({"CAM":["A"],"DAD":7})", {R"({"A":7})"}},
      {R"({"CAM":["A"],"DAD":[7]})", {R"({"A":7})"}},
      {R"({"CAM":["A","A"],"DAD":[1,2]})", {R"({"A":1})"}},
      {R"({"A":1,"MES":{}})", {R"({"A":1,"MES":{}})"}},
      {"{}", {"{}"}},
      {R"({"OBJ":{"A":1},"CAM":["B"],"DAD":[2]})", {R"({"A":1})"}},
      {R"({"cam":["A"],"dad":[1]})", {R"({"cam":["A"],"dad":[1]})"}},
  };
  for (const auto& c : casos) {
    std::vector<std::string> obtidas;
    for (const auto& l : LinhasPacoteDados(Ler(c.pacote))) obtidas.push_back(l.paraTexto());
    EXPECT_EQ(obtidas, c.linhas) << c.pacote;
  }
}

TEST(JsonPacoteDados, FormasInvalidas) {
  struct Caso {
    std::string pacote, erro;
  };
  // The messages report the name and value counts, CAM without DAD, a CAM that is not a list of
  // strings, and an OBJ that is text. They also report a non-object item, numbered from 1, and a
  // root that is not an object.
  const std::vector<Caso> casos = {
      {R"({"CAM":["A","B"],"DAD":[1]})", R"(O pacote de dados tem 2 nome(s) em "CAM" e 1 valor(es) em "DAD".)"},
      {R"({"CAM":["A","B"],"DAD":1})", R"(O pacote de dados tem 2 nome(s) em "CAM" e 1 valor(es) em "DAD".)"},
      {R"({"CAM":["A"],"DAD":[1,2]})", R"(O pacote de dados tem 1 nome(s) em "CAM" e 2 valor(es) em "DAD".)"},
      {R"({"CAM":["A"]})", R"(O pacote de dados tem "CAM" sem "DAD".)"},
      {R"({"CAM":"A","DAD":[1]})", R"(O membro "CAM" do pacote de dados não é uma lista de nomes.)"},
      {R"({"CAM":[1],"DAD":[1]})", R"(O membro "CAM" do pacote de dados não é uma lista de nomes.)"},
      {R"({"OBJ":"{\"A\":1}"})", R"(O membro "OBJ" do pacote de dados não é objeto nem lista.)"},
      {R"({"OBJ":[{"A":1},2]})", R"(O item 2 de "OBJ" do pacote de dados não é um objeto.)"},
      {"[1]", "O pacote de dados não é um objeto JSON."},
  };
  for (const auto& c : casos) {
    const JsonNo pacote = Ler(c.pacote);
    EsperaErro([&] { LinhasPacoteDados(pacote); }, c.erro, c.pacote);
  }
}

}  // namespace
}  // namespace vorzo
