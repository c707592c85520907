/*
 * Tests the entity framework end to end, using three fixture entities whose static Descrever
 * builds the description that the framework reads through Descricao(). The tests cover several
 * areas: the stored description (lowercased names, keys, secret flags), the global registry and
 * its behaviour under concurrent use, Valor-to-member conversions, the JSON writer's omission
 * rules, and the JSON reader's package forms and failure messages. They also cover the XML
 * datapacket path and the UtilsXE fallback helpers the reader relies on. MensagemDe turns a thrown
 * vorzo::Erro into comparable text. RodarLeitura runs table-driven reader cases from one seeded
 * starting state, so each case can tell a kept value from a replaced one.
 */
#include "framework/Entidade.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Erro.hpp"
#include "framework/UtilsJson.hpp"
#include "framework/UtilsXE.hpp"

namespace vorzo {
namespace {

using nlohmann::ordered_json;

// Explicit underlying values matter: the writer emits the integer (Nenhuma as 0, Verde as 2), and
// the reader maps the text "1" back to Azul.
enum class ECor { Nenhuma = 0, Azul = 1, Verde = 2 };

// Every declared kind and every attribute.
class TTodosTipos : public TEntidade<TTodosTipos> {
 public:
  // The key member. The writer drops integers that are zero or negative, so a new entity's code
  // never appears in its JSON.
  int32_t tdt_cd_codigo = 0;
  // Flagged as a foreign key in its options; no other property sets that flag.
  int32_t tdt_cd_cliente = 0;
  // A 64-bit integer whose value 9007199254740993 must survive reading and writing exactly; that
  // value is one past the range a double can hold without loss.
  int64_t tdt_nr_grande = 0;
  // Declared Real explicitly, and written even when zero; the default JSON starts with
  // "TDT_VL_REAL":0.
  double tdt_vl_real = 0;
  // Truncar = 2 is stored in the description as truncar; the JSON tests here still write and read
  // 12.5 and 1234.56 unchanged.
  double tdt_vl_total = 0;
  // Declared Extended explicitly. It is written like the other doubles, so -2.25 gives -2.25.
  double tdt_vl_ext = 0;
  // Currency holds ten-thousandths: Currency::DeDezMilesimos(12345678) equals 1234.5678.
  Currency tdt_vl_preco;
  // The column "NOME" differs from the property name. PorCampo("Nome") and PorNome("TDT_DS_NOME")
  // both reach this property because lookups ignore case.
  std::string tdt_ds_nome;
  // Declared Char; it is still written as a JSON string ("S").
  std::string tdt_ds_letra;
  // Marked secret only because its column name ends in senha, with no Secreto option.
  std::string tdt_ds_senha;
  // Secret by column name as well. When reading fails, its value appears as *** in the error
  // message.
  int32_t tdt_cd_pin = 0;
  bool tdt_fl_ativo = false;
  TDate tdt_dt_data;
  TTime tdt_hr_hora;
  TDateTime tdt_dh_momento;
  // No kind is passed, yet the description records Enumeracao, inferred from the enum member type.
  ECor tdt_tp_cor = ECor::Nenhuma;
  // Declared without options, so it has no column (Mapeada() is false). The JSON writer still
  // emits it when it is not empty.
  std::string tdt_ds_calculado;
  std::vector<TTodosTipos> tdt_itens;  // a nested list: out of JSON and SQL
  // ReadOnly in the description; the reader and writer tests here do not exercise the flag.
  int32_t tdt_cd_versao = 0;
  // The column name alone would not make this property secret, so the Secreto option is what sets
  // the flag.
  std::string tdt_ds_chave_banco;

  // Names passed in mixed case (table, key, reference, query) come back lowercased from the
  // description. Blob adds a property of kind TBlobField with no member behind it, which JSON
  // never writes or reads.
  static TDescricaoEntidade Descrever() {
    using T = TTodosTipos;
    return Descricao<T>("TTodosTipos")
        .TableName("TODOS_Tipos")
        .KeyField("TDT_CD_CODIGO")
        .ReferenceField("TDT_DS_Nome")
        .GeneratedQry("SELECT NEXTVAL('TODOS_TIPOS_SEQ')")
        .Prop("tdt_cd_codigo", &T::tdt_cd_codigo, {.FieldName = "TDT_CD_CODIGO"})
        .Prop("tdt_cd_cliente", &T::tdt_cd_cliente, {.FieldName = "tdt_cd_cliente", .ForeingKey = true})
        .Prop("tdt_nr_grande", &T::tdt_nr_grande, {.FieldName = "tdt_nr_grande"})
        .Prop("tdt_vl_real", &T::tdt_vl_real, TipoDeclarado::Real, {.FieldName = "tdt_vl_real"})
        .Prop("tdt_vl_total", &T::tdt_vl_total, {.FieldName = "tdt_vl_total", .Truncar = 2})
        .Prop("tdt_vl_ext", &T::tdt_vl_ext, TipoDeclarado::Extended, {.FieldName = "tdt_vl_ext"})
        .Prop("tdt_vl_preco", &T::tdt_vl_preco, {.FieldName = "tdt_vl_preco"})
        .Prop("tdt_ds_nome", &T::tdt_ds_nome, {.FieldName = "NOME"})
        .Prop("tdt_ds_letra", &T::tdt_ds_letra, TipoDeclarado::Char, {.FieldName = "tdt_ds_letra"})
        .Prop("tdt_ds_senha", &T::tdt_ds_senha, {.FieldName = "tdt_ds_senha"})
        .Prop("tdt_cd_pin", &T::tdt_cd_pin, {.FieldName = "tdt_cd_pin"})
        .Prop("tdt_fl_ativo", &T::tdt_fl_ativo, {.FieldName = "tdt_fl_ativo"})
        .Prop("tdt_dt_data", &T::tdt_dt_data, {.FieldName = "tdt_dt_data"})
        .Prop("tdt_hr_hora", &T::tdt_hr_hora, {.FieldName = "tdt_hr_hora"})
        .Prop("tdt_dh_momento", &T::tdt_dh_momento, {.FieldName = "tdt_dh_momento"})
        .Prop("tdt_tp_cor", &T::tdt_tp_cor, {.FieldName = "tdt_tp_cor"})
        .Prop("tdt_ds_calculado", &T::tdt_ds_calculado)
        .Prop("tdt_itens", &T::tdt_itens)
        .Prop("tdt_cd_versao", &T::tdt_cd_versao, {.FieldName = "tdt_cd_versao", .ReadOnly = true})
        .Prop("tdt_ds_chave_banco", &T::tdt_ds_chave_banco,
              {.FieldName = "tdt_ds_chave_banco", .Secreto = true})
        .Blob("tdt_ds_foto", {.FieldName = "tdt_ds_foto"});
  }
};

// A composite key.
class TItemComposto : public TEntidade<TItemComposto> {
 public:
  // The first of two key members; KeyField order makes it PrimeiraChave().
  int32_t ite_cd_venda = 0;
  int32_t ite_nr_item = 0;
  double ite_qt_quantidade = 0;
  // Two KeyField calls keep their order in chaves, and the name given in upper case is stored
  // lowercased.
  static TDescricaoEntidade Descrever() {
    using T = TItemComposto;
    return Descricao<T>("TItemComposto")
        .TableName("itens")
        .KeyField("ITE_CD_VENDA")
        .KeyField("ite_nr_item")
        .Prop("ite_cd_venda", &T::ite_cd_venda, {.FieldName = "ite_cd_venda"})
        .Prop("ite_nr_item", &T::ite_nr_item, {.FieldName = "ite_nr_item"})
        .Prop("ite_qt_quantidade", &T::ite_qt_quantidade, {.FieldName = "ite_qt_quantidade"});
  }
};

// No key, and a byte array, which no JSON form can carry.
class TSemChave : public TEntidade<TSemChave> {
 public:
  // The only text member; setting it does not stop the byte member from making JSON writing fail.
  std::string sem_ds_texto;
  // A byte vector: JSON writing throws "Type not Supported", and loading a JSON value into it
  // fails and leaves the vector empty.
  std::vector<unsigned char> sem_bt_dados;
  // Declares no KeyField, so chaves is empty and PrimeiraChave() returns an empty string.
  static TDescricaoEntidade Descrever() {
    using T = TSemChave;
    return Descricao<T>("TSemChave")
        .TableName("sem_chave")
        .Prop("sem_ds_texto", &T::sem_ds_texto, {.FieldName = "sem_ds_texto"})
        .Prop("sem_bt_dados", &T::sem_bt_dados, {.FieldName = "sem_bt_dados"});
  }
};

// Runs f and returns the what() text of a vorzo::Erro. It returns nullopt when nothing is thrown;
// other exception types pass through to gtest.
template <class F>
std::optional<std::string> MensagemDe(F&& f) {
  try {
    f();
  } catch (const Erro& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// Parses with LerDataHora. A parse failure is recorded as a non-fatal test failure naming the
// text, and 0 is returned so the calling case can still finish.
double Dias(const char* texto) {
  const auto d = LerDataHora(texto);
  EXPECT_TRUE(d.has_value()) << texto;
  return d.value_or(0);
}

// ---------------------------------------------------------------------------------------------
// Description and registry

TEST(EntidadeDescricao, AtributosGuardadosEmMinusculas) {
  // Descricao() hands out a reference. The registry test compares addresses, so one description
  // object serves every instance of the class.
  const TDescricaoEntidade& d = TTodosTipos().Descricao();
  EXPECT_EQ(d.classe, "TTodosTipos");
  // The unit name comes from the class: "uc" plus the name without its leading T, so TTodosTipos
  // gives ucTodosTipos. The concurrency test builds its unit names the same way.
  EXPECT_EQ(d.unidade, "ucTodosTipos");
  EXPECT_EQ(d.tabela, "todos_tipos");
  EXPECT_EQ(d.chaves, std::vector<std::string>{"tdt_cd_codigo"});
  EXPECT_EQ(d.referencia, "tdt_ds_nome");
  // The whole generator query is lowercased, including the sequence name inside the quotes.
  EXPECT_EQ(d.geradaQry, "select nextval('todos_tipos_seq')");
  EXPECT_EQ(d.PrimeiraChave(), "tdt_cd_codigo");
  EXPECT_TRUE(d.EChave("tdt_cd_codigo"));
  EXPECT_FALSE(d.EChave("nome"));

  // PorNome matches without regard to case and returns nullptr for an unknown name, so the ASSERT
  // guards the dereference that follows.
  ASSERT_NE(d.PorNome("TDT_DS_NOME"), nullptr);
  EXPECT_EQ(d.PorNome("TDT_DS_NOME")->campo, "nome");
  // PorCampo searches column names, ignoring case, and returns the same property pointer as the
  // name lookup.
  EXPECT_EQ(d.PorCampo("Nome"), d.PorNome("tdt_ds_nome"));
  EXPECT_EQ(d.PorCampo(""), nullptr);  // unmapped properties have no column
  EXPECT_EQ(d.PorNome("nao_existe"), nullptr);
  EXPECT_FALSE(d.PorNome("tdt_ds_calculado")->Mapeada());

  EXPECT_TRUE(d.PorNome("tdt_cd_cliente")->foreingKey);
  EXPECT_TRUE(d.PorNome("tdt_cd_versao")->readOnly);
  EXPECT_EQ(d.PorNome("tdt_vl_total")->truncar, 2);
  EXPECT_EQ(d.PorNome("tdt_vl_real")->tipo, TipoDeclarado::Real);
  EXPECT_EQ(d.PorNome("tdt_ds_letra")->tipo, TipoDeclarado::Char);
  EXPECT_EQ(d.PorNome("tdt_tp_cor")->tipo, TipoDeclarado::Enumeracao);
  EXPECT_EQ(d.PorNome("tdt_itens")->tipo, TipoDeclarado::Objeto);
  EXPECT_EQ(d.PorNome("tdt_ds_foto")->tipo, TipoDeclarado::TBlobField);

  // secret by column name, or declared so
  EXPECT_TRUE(d.PorNome("tdt_ds_senha")->secreto);
  // No Secreto option is given, so the pin is secret by its column name alone.
  EXPECT_TRUE(d.PorNome("tdt_cd_pin")->secreto);
  EXPECT_TRUE(d.PorNome("tdt_ds_chave_banco")->secreto);
  EXPECT_FALSE(d.PorNome("tdt_ds_nome")->secreto);

  // A composite key keeps both names in declaration order, lowercased.
  const TDescricaoEntidade& composto = TItemComposto().Descricao();
  EXPECT_EQ(composto.chaves, (std::vector<std::string>{"ite_cd_venda", "ite_nr_item"}));
  EXPECT_EQ(composto.PrimeiraChave(), "ite_cd_venda");
  // A keyless entity gives an empty list and an empty first key rather than an error.
  EXPECT_TRUE(TSemChave().Descricao().chaves.empty());
  EXPECT_EQ(TSemChave().Descricao().PrimeiraChave(), "");
}

// Table of column names against the expected secret flag. Matching ignores case, as the two senha
// spellings show, and the empty name is not secret.
TEST(EntidadeDescricao, CampoSecretoPorNome) {
  struct Caso {
    const char* campo;
    bool secreto;
  };
  const std::vector<Caso> casos = {
      {"fun_ds_senha", true},    {"FUN_DS_SENHA", true},      {"cfg_cd_pin", true},
      {"api_ds_token", true},    {"cli_ds_client_secret", true}, {"emp_ds_certificado", true},
      {"emp_ds_csrt", true},     {"ven_ds_referencia", false}, {"cli_ds_nome", false},
      {"", false},
  };
  // Streaming the column name makes a failing row identify itself.
  for (const auto& c : casos) EXPECT_EQ(CampoSecretoPorNome(c.campo), c.secreto) << c.campo;
}

// Registration makes a description findable by class name or by unit.class, in any case.
TEST(EntidadeRegistro, BuscaPorClasseOuQualificadoSemCaixa) {
  RegistrarEntidade<TTodosTipos>();
  RegistrarEntidade<TItemComposto>();
  const TDescricaoEntidade* d = BuscarDescricao("TTodosTipos");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->tabela, "todos_tipos");
  for (const char* nome : {"ttodostipos", "TTODOSTIPOS", "ucTodosTipos.TTodosTipos",
                           "UCTODOSTIPOS.ttodostipos"}) {
    EXPECT_EQ(BuscarDescricao(nome), d) << nome;
  }
  // Only the full class name or the full qualified name matches; neither the name without T nor
  // the unit alone finds anything.
  EXPECT_EQ(BuscarDescricao("TodosTipos"), nullptr);
  EXPECT_EQ(BuscarDescricao("ucTodosTipos"), nullptr);
  EXPECT_EQ(BuscarDescricao("TNaoExiste"), nullptr);
  EXPECT_EQ(BuscarDescricao(""), nullptr);

  // The registered description builds entities of its class.
  auto e = d->criar();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(&e->Descricao(), &TTodosTipos().Descricao());

  // Registering again changes nothing: same description, listed once.
  const std::size_t antes = DescricoesRegistradas().size();
  RegistrarEntidade<TTodosTipos>();
  EXPECT_EQ(BuscarDescricao("TTodosTipos"), d);
  EXPECT_EQ(DescricoesRegistradas().size(), antes);
  int vezes = 0;
  for (const auto* r : DescricoesRegistradas()) vezes += r->classe == "TTodosTipos" ? 1 : 0;
  EXPECT_EQ(vezes, 1);
}

// Eight threads each register fifty uniquely named descriptions twice and immediately look each
// one up by its qualified name. faltando counts lookups that missed or returned another class.
TEST(EntidadeRegistro, RegistroELeituraConcorrentes) {
  // Many subsystems register at start-up while converters may already look names up.
  constexpr int kThreads = 8;
  constexpr int kPorThread = 50;
  std::atomic<int> faltando{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &faltando] {
      for (int i = 0; i < kPorThread; ++i) {
        // Copies the composite-key description and renames it, so every RegistrarDescricao call in
        // the run has a distinct class.
        TDescricaoEntidade d = TItemComposto().Descricao();
        d.classe = "TConcorrente" + std::to_string(t) + "x" + std::to_string(i);
        d.unidade = "uc" + d.classe.substr(1);
        RegistrarDescricao(d);
        // The duplicate registration checks that concurrent repeats do not add a second entry; the
        // final count would exceed 400 if they did.
        RegistrarDescricao(d);
        const TDescricaoEntidade* achada = BuscarDescricao(d.unidade + "." + d.classe);
        if (achada == nullptr || achada->classe != d.classe) ++faltando;
        (void)DescricoesRegistradas();
      }
    });
  }
  // All threads must be joined before the shared counter and the registry are checked.
  for (auto& th : threads) th.join();
  EXPECT_EQ(faltando.load(), 0);
  int concorrentes = 0;
  for (const auto* r : DescricoesRegistradas()) {
    // rfind with position 0 is a prefix test: it counts only the names this test created.
    if (r->classe.rfind("TConcorrente", 0) == 0) ++concorrentes;
  }
  // Exactly 8 × 50 = 400 entries means no registration was lost or doubled.
  EXPECT_EQ(concorrentes, kThreads * kPorThread);
}

// ---------------------------------------------------------------------------------------------
// Conversions between members and values

TEST(EntidadeValores, ConversoesEntreTipos) {
  // esperado nullptr means the conversion must throw vorzo::Erro.
  struct Caso {
    const char* caso;
    Valor valor;
    std::function<std::string(const Valor&)> converter;
    const char* esperado;  // nullptr: vorzo::Erro
  };
  // Each converter starts its member at a sentinel (-99, "antes", true, day -5, {1}). A case that
  // expects zero or empty therefore proves the conversion wrote the value instead of leaving the
  // member untouched.
  const auto comoInt = [](const Valor& v) {
    int32_t m = -99;
    detalhe::DeValor(v, m);
    return std::to_string(m);
  };
  const auto comoInt64 = [](const Valor& v) {
    int64_t m = -99;
    detalhe::DeValor(v, m);
    return std::to_string(m);
  };
  const auto comoDouble = [](const Valor& v) {
    double m = -99;
    detalhe::DeValor(v, m);
    // TextoDecimalPonto prints with a decimal point, so 12.5 comes out as "12.5" whatever the
    // regional settings.
    return TextoDecimalPonto(m);
  };
  const auto comoCurrency = [](const Valor& v) {
    Currency m = Currency::DeDezMilesimos(-99);
    detalhe::DeValor(v, m);
    // Currency prints through TextoPonto, so 1234.5678 keeps all four decimals.
    return m.TextoPonto();
  };
  const auto comoTexto = [](const Valor& v) {
    std::string m = "antes";
    detalhe::DeValor(v, m);
    return m;
  };
  const auto comoBool = [](const Valor& v) {
    bool m = true;
    detalhe::DeValor(v, m);
    return std::string(m ? "true" : "false");
  };
  const auto comoData = [](const Valor& v) {
    TDateTime m{-5};
    detalhe::DeValor(v, m);
    // Dates compare as Brazilian day/month/year text, so day 45356.5 reads 05/03/2024 12:00:00.
    return FormatarDataHoraBr(m.dias);
  };
  const auto comoBytes = [](const Valor& v) {
    std::vector<unsigned char> m{1};
    detalhe::DeValor(v, m);
    return std::string(m.begin(), m.end());
  };
  // Rules the table pins down: integers accept doubles and Currency only when they are whole (5.0
  // passes, 5.7 throws), and int64 values above the int32 range throw. Text is trimmed and may
  // carry '+', but "4.0" and "" fail. Doubles accept text only with a point. Text made from a
  // double or a Currency uses a comma ("12,5"). Currency rounds 2.67505 to 2.6751 and rejects
  // 2^62. Booleans accept t, S, N and nonzero ints. Null and "0" give date day zero, 30/12/1899.
  const std::vector<Caso> casos = {
      {"int de nulo", Valor(), comoInt, "0"},
      {"int de int64", Valor(int64_t{7}), comoInt, "7"},
      {"int de int64 grande", Valor(int64_t{3000000000}), comoInt, nullptr},
      {"int de double inteiro", Valor(5.0), comoInt, "5"},
      {"int de double com fração", Valor(5.7), comoInt, nullptr},
      {"int de texto", Valor(std::string(" -42 ")), comoInt, "-42"},
      {"int de texto +", Valor(std::string("+8")), comoInt, "8"},
      {"int de texto vazio", Valor(std::string("")), comoInt, nullptr},
      {"int de texto com fração", Valor(std::string("4.0")), comoInt, nullptr},
      {"int de currency inteiro", Valor(Currency(3.0)), comoInt, "3"},
      {"int de currency com fração", Valor(Currency(3.5)), comoInt, nullptr},
      {"int de bool", Valor(true), comoInt, nullptr},
      {"int64 de texto", Valor(std::string("9007199254740993")), comoInt64, "9007199254740993"},
      {"int64 de double além de 2^53", Valor(1e17), comoInt64, nullptr},
      {"double de texto com ponto", Valor(std::string("12.5")), comoDouble, "12.5"},
      {"double de texto com vírgula", Valor(std::string("12,5")), comoDouble, nullptr},
      {"double de texto vazio", Valor(std::string("")), comoDouble, nullptr},
      {"double de int", Valor(int32_t{3}), comoDouble, "3"},
      {"double de currency", Valor(Currency(1.25)), comoDouble, "1.25"},
      {"double de nulo", Valor(), comoDouble, "0"},
      {"double de bool", Valor(false), comoDouble, nullptr},
      {"currency de texto", Valor(std::string("1234.5678")), comoCurrency, "1234.5678"},
      {"currency de double", Valor(2.67505), comoCurrency, "2.6751"},
      {"currency de int64", Valor(int64_t{12}), comoCurrency, "12"},
      {"currency de int64 fora da faixa", Valor(int64_t{1} << 62), comoCurrency, nullptr},
      {"currency de texto inválido", Valor(std::string("abc")), comoCurrency, nullptr},
      {"texto de int", Valor(int32_t{5}), comoTexto, "5"},
      {"texto de double", Valor(12.5), comoTexto, "12,5"},
      {"texto de currency", Valor(Currency(12.5)), comoTexto, "12,5"},
      {"texto de nulo", Valor(), comoTexto, ""},
      {"texto de bytes", Valor(std::vector<unsigned char>{65}), comoTexto, nullptr},
      {"bool de t", Valor(std::string("t")), comoBool, "true"},
      {"bool de S", Valor(std::string("S")), comoBool, "true"},
      {"bool de N", Valor(std::string("N")), comoBool, "false"},
      {"bool de int", Valor(int32_t{2}), comoBool, "true"},
      {"bool de texto estranho", Valor(std::string("talvez")), comoBool, nullptr},
      {"data de texto", Valor(std::string("13/03/2024 10:00:00")), comoData, "13/03/2024 10:00:00"},
      {"data de texto ISO", Valor(std::string("2024-03-05")), comoData, "05/03/2024 00:00:00"},
      {"data de número", Valor(45356.5), comoData, "05/03/2024 12:00:00"},
      {"data de texto 0", Valor(std::string("0")), comoData, "30/12/1899 00:00:00"},
      {"data de nulo", Valor(), comoData, "30/12/1899 00:00:00"},
      {"data de texto inválido", Valor(std::string("32/03/2024")), comoData, nullptr},
      {"data de bool", Valor(true), comoData, nullptr},
      {"bytes de texto", Valor(std::string("AB")), comoBytes, "AB"},
      {"bytes de nulo", Valor(), comoBytes, ""},
      {"bytes de int", Valor(int32_t{1}), comoBytes, nullptr},
  };
  // The converter runs inside MensagemDe. When an error was expected, the value it produced is
  // printed instead.
  for (const auto& c : casos) {
    std::string obtido;
    const auto erro = MensagemDe([&] { obtido = c.converter(c.valor); });
    if (c.esperado == nullptr) {
      EXPECT_TRUE(erro.has_value()) << c.caso << " gave " << obtido;
    } else {
      EXPECT_FALSE(erro.has_value()) << c.caso << ": " << erro.value_or("");
      EXPECT_EQ(obtido, c.esperado) << c.caso;
    }
  }
}

// ToString of a new entity is the reference state. Clear must bring every member back to it,
// including the unmapped text and the enumeration.
TEST(EntidadeValores, ClearVoltaAoVazioDeCadaTipo) {
  TTodosTipos e;
  const std::string padrao = e.ToString();
  e.tdt_cd_codigo = 5;
  e.tdt_nr_grande = 6;
  e.tdt_vl_real = 1.5;
  e.tdt_vl_preco = Currency(2.5);
  e.tdt_ds_nome = "x";
  e.tdt_fl_ativo = true;
  // Dates, times and date-times all hold a day count in dias; a fractional part is the time of
  // day.
  e.tdt_dt_data.dias = 45356;
  e.tdt_hr_hora.dias = 0.5;
  e.tdt_dh_momento.dias = 45356.5;
  e.tdt_tp_cor = ECor::Verde;
  e.tdt_ds_calculado = "c";
  ASSERT_NE(e.ToString(), padrao);
  e.Clear();
  EXPECT_EQ(e.ToString(), padrao);
  EXPECT_EQ(e.tdt_ds_calculado, "");
  EXPECT_EQ(e.tdt_tp_cor, ECor::Nenhuma);
}

// ---------------------------------------------------------------------------------------------
// JSON writer

TEST(EntidadeJsonEscrita, PadroesEmOrdemDeDeclaracao) {
  // Only members written at their default appear, in declaration order with uppercased keys:
  // doubles and Currency as 0, false, a zero time, date-time day zero and enum 0. Zero integers,
  // empty strings and a zero date are dropped.
  EXPECT_EQ(TTodosTipos().ToString(),
            R"({"TDT_VL_REAL":0,"TDT_VL_TOTAL":0,"TDT_VL_EXT":0,"TDT_VL_PRECO":0,)"
            R"("TDT_FL_ATIVO":false,"TDT_HR_HORA":"00:00:00","TDT_DH_MOMENTO":"30/12/1899 00:00:00",)"
            R"("TDT_TP_COR":0})");
  EXPECT_EQ(TTodosTipos().ToJson(), TTodosTipos().ToString());
}

// Each case changes one member of a new entity and checks whether its key is present and its exact
// JSON text.
TEST(EntidadeJsonEscrita, TabelaDeValores) {
  struct Caso {
    const char* caso;
    std::function<void(TTodosTipos&)> definir;
    const char* chave;
    const char* esperado;  // JSON text of the member; nullptr: left out
  };
  // Integers and int64 appear only when above zero. Doubles are always written in shortest form,
  // so 0.1 + 0.2 gives 0.3. Empty strings are dropped, and other strings are escaped. A zero date
  // is dropped, but times and date-times are always written. The nested list and the blob never
  // appear.
  const std::vector<Caso> casos = {
      {"int 0", [](TTodosTipos& e) { e.tdt_cd_codigo = 0; }, "TDT_CD_CODIGO", nullptr},
      {"int negativo", [](TTodosTipos& e) { e.tdt_cd_codigo = -1; }, "TDT_CD_CODIGO", nullptr},
      {"int 1", [](TTodosTipos& e) { e.tdt_cd_codigo = 1; }, "TDT_CD_CODIGO", "1"},
      {"int 5", [](TTodosTipos& e) { e.tdt_cd_codigo = 5; }, "TDT_CD_CODIGO", "5"},
      {"int64 0", [](TTodosTipos& e) { e.tdt_nr_grande = 0; }, "TDT_NR_GRANDE", nullptr},
      {"int64 negativo", [](TTodosTipos& e) { e.tdt_nr_grande = -3; }, "TDT_NR_GRANDE", nullptr},
      {"int64 grande", [](TTodosTipos& e) { e.tdt_nr_grande = 9007199254740993; }, "TDT_NR_GRANDE",
       "9007199254740993"},
      {"real 0", [](TTodosTipos& e) { e.tdt_vl_real = 0; }, "TDT_VL_REAL", "0"},
      {"double fração", [](TTodosTipos& e) { e.tdt_vl_total = 12.5; }, "TDT_VL_TOTAL", "12.5"},
      {"double inteiro", [](TTodosTipos& e) { e.tdt_vl_total = 100.0; }, "TDT_VL_TOTAL", "100"},
      {"double ruído", [](TTodosTipos& e) { e.tdt_vl_total = 0.1 + 0.2; }, "TDT_VL_TOTAL", "0.3"},
      {"double negativo", [](TTodosTipos& e) { e.tdt_vl_ext = -2.25; }, "TDT_VL_EXT", "-2.25"},
      {"currency", [](TTodosTipos& e) { e.tdt_vl_preco = Currency(4.999); }, "TDT_VL_PRECO", "4.999"},
      {"currency inteiro", [](TTodosTipos& e) { e.tdt_vl_preco = Currency(3.0); }, "TDT_VL_PRECO", "3"},
      {"texto vazio", [](TTodosTipos& e) { e.tdt_ds_nome = ""; }, "TDT_DS_NOME", nullptr},
      {"texto", [](TTodosTipos& e) { e.tdt_ds_nome = "JOSÉ \"Zé\""; }, "TDT_DS_NOME",
       R"("JOSÉ \"Zé\"")"},
      {"char", [](TTodosTipos& e) { e.tdt_ds_letra = "S"; }, "TDT_DS_LETRA", R"("S")"},
      {"bool falso", [](TTodosTipos& e) { e.tdt_fl_ativo = false; }, "TDT_FL_ATIVO", "false"},
      {"bool verdadeiro", [](TTodosTipos& e) { e.tdt_fl_ativo = true; }, "TDT_FL_ATIVO", "true"},
      {"data zero", [](TTodosTipos& e) { e.tdt_dt_data.dias = 0; }, "TDT_DT_DATA", nullptr},
      {"data", [](TTodosTipos& e) { e.tdt_dt_data.dias = Dias("05/03/2024 10:11:12"); },
       "TDT_DT_DATA", R"("05/03/2024")"},
      {"hora zero", [](TTodosTipos& e) { e.tdt_hr_hora.dias = 0; }, "TDT_HR_HORA", R"("00:00:00")"},
      {"hora", [](TTodosTipos& e) { e.tdt_hr_hora.dias = Dias("14:07:09"); }, "TDT_HR_HORA",
       R"("14:07:09")"},
      {"data e hora zero", [](TTodosTipos& e) { e.tdt_dh_momento.dias = 0; }, "TDT_DH_MOMENTO",
       R"("30/12/1899 00:00:00")"},
      {"data e hora", [](TTodosTipos& e) { e.tdt_dh_momento.dias = Dias("13/03/2024 14:07:09"); },
       "TDT_DH_MOMENTO", R"("13/03/2024 14:07:09")"},
      {"enumeração 0", [](TTodosTipos& e) { e.tdt_tp_cor = ECor::Nenhuma; }, "TDT_TP_COR", "0"},
      {"enumeração", [](TTodosTipos& e) { e.tdt_tp_cor = ECor::Verde; }, "TDT_TP_COR", "2"},
      {"não mapeada", [](TTodosTipos& e) { e.tdt_ds_calculado = "c"; }, "TDT_DS_CALCULADO", R"("c")"},
      {"objeto", [](TTodosTipos& e) { e.tdt_itens.resize(2); }, "TDT_ITENS", nullptr},
      {"blob", [](TTodosTipos&) {}, "TDT_DS_FOTO", nullptr},
  };
  for (const auto& c : casos) {
    TTodosTipos e;
    c.definir(e);
    // AsJsonObject gives an ordered_json keyed by uppercased property names, so lookups in this
    // test use upper case.
    const ordered_json j = e.AsJsonObject();
    if (c.esperado == nullptr) {
      EXPECT_FALSE(j.contains(c.chave)) << c.caso << ": " << TextoJson(j);
    } else {
      ASSERT_TRUE(j.contains(c.chave)) << c.caso << ": " << TextoJson(j);
      EXPECT_EQ(TextoJson(j[c.chave]), c.esperado) << c.caso;
    }
  }
}

// A byte vector has no JSON form, so both writers throw even though a text member is set.
TEST(EntidadeJsonEscrita, BytesNaoSuportados) {
  TSemChave e;
  e.sem_ds_texto = "a";
  EXPECT_EQ(MensagemDe([&] { (void)e.AsJsonObject(); }), "Type not Supported");
  EXPECT_EQ(MensagemDe([&] { (void)e.ToString(); }), "Type not Supported");
}

// ---------------------------------------------------------------------------------------------
// JSON reader

const char* const kInvalido = "O pacote JSON é inválido.  Classe: TTodosTipos";
// Prefix of a member fill failure in the OBJ form. The cases append the quoted property name, a
// carriage return and "Valor: " with the offending text.
const std::string kFalhaObjeto =
    "Erro ao carregar JSON Não foi possivel carregar o objeto TTodosTipos Erro ao preencher atributo ";
// The CAM/DAD form's message differs from kFalhaObjeto only by the spacing after the class name,
// and the cases compare the whole message exactly.
const std::string kFalhaColunas =
    "Erro ao carregar JSON Não foi possivel carregar o objeto TTodosTiposErro ao preencher atributo ";

// verificar may be empty. An empty erro means the package must load without throwing.
struct CasoLeitura {
  const char* caso;
  std::string pacote;
  std::function<void(const TTodosTipos&)> verificar;
  std::string erro = {};  // empty: loads without error
};

void RodarLeitura(const std::vector<CasoLeitura>& casos) {
  for (const auto& c : casos) {
    // Every case starts from values the package may keep or replace.
    TTodosTipos e;
    // Seeded values show afterwards whether the package replaced a member or left it alone.
    e.tdt_cd_codigo = 9;
    e.tdt_ds_nome = "antes";
    e.tdt_fl_ativo = true;
    e.tdt_vl_total = 7;
    // CarregarPacote receives the raw text; its form (OBJ, CAM/DAD, plain object, XML) is worked
    // out from the content.
    const auto erro = MensagemDe([&] { e.CarregarPacote(c.pacote); });
    if (c.erro.empty()) {
      EXPECT_FALSE(erro.has_value()) << c.caso << ": " << erro.value_or("");
    } else {
      // "(no error)" stands in when nothing was thrown, so the mismatch message shows that
      // clearly.
      EXPECT_EQ(erro.value_or("(no error)"), c.erro) << c.caso;
    }
    // The check runs even after an expected error, which lets cases assert what a partial load
    // left behind. SCOPED_TRACE labels any failure with the case name.
    if (c.verificar) {
      SCOPED_TRACE(c.caso);
      c.verificar(e);
    }
  }
}

TEST(EntidadeJsonLeitura, FormasDoPacote) {
  // Member names match without regard to case. Unknown members are ignored, and a repeated name
  // keeps its first value. OBJ may be an object or a list of one; a list of two throws and changes
  // nothing. A top-level array, a number, non-JSON text and XML with an uppercase prolog are all
  // rejected with kInvalido.
  RodarLeitura({
      {"membro em maiúsculas", R"({"OBJ":{"TDT_DS_NOME":"novo","Tdt_Cd_Codigo":3}})",
       [](const TTodosTipos& e) {
         EXPECT_EQ(e.tdt_ds_nome, "novo");
         EXPECT_EQ(e.tdt_cd_codigo, 3);
       }},
      {"membros desconhecidos e não mencionados", R"({"OBJ":{"xyz":1,"tdt_nr_grande":4}})",
       [](const TTodosTipos& e) {
         EXPECT_EQ(e.tdt_nr_grande, 4);
         // Members the package does not mention keep their previous values.
         EXPECT_EQ(e.tdt_ds_nome, "antes");
         EXPECT_EQ(e.tdt_cd_codigo, 9);
       }},
      {"nome repetido: vale o primeiro", R"({"OBJ":{"tdt_ds_nome":"a","tdt_ds_nome":"b"}})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "a"); }},
      {"OBJ lista de um", R"({"OBJ":[{"tdt_ds_nome":"um"}]})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "um"); }},
      {"OBJ lista de dois", R"({"OBJ":[{"tdt_ds_nome":"um"},{"tdt_ds_nome":"dois"}]})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "antes"); },
       "Esse pacote Json precisa ser desmontado em uma lista de TTodosTipos"},
      {"OBJ lista vazia", R"({"OBJ":[]})",
       [](const TTodosTipos& e) {
         // An empty OBJ list loads nothing and raises no error.
         EXPECT_EQ(e.tdt_ds_nome, "antes");
         EXPECT_EQ(e.tdt_cd_codigo, 9);
       }},
      {"OBJ que não é objeto", R"({"OBJ":"tdt_ds_nome"})", nullptr, kInvalido},
      {"OBJ lista de texto", R"({"OBJ":["x"]})", nullptr, kInvalido},
      {"obj em minúsculas é embrulhado", R"({"obj":{"tdt_ds_nome":"dentro"},"tdt_cd_codigo":5})",
       [](const TTodosTipos& e) {
         // A lowercase obj is not the wrapper: the whole object is wrapped, so the top-level code
         // 5 is read and "obj" is skipped as an unknown member.
         EXPECT_EQ(e.tdt_ds_nome, "antes");
         EXPECT_EQ(e.tdt_cd_codigo, 5);
       }},
      {"objeto simples é embrulhado", R"({"tdt_ds_nome":"solto"})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "solto"); }},
      {"MES e DET aceitos", R"({"OBJ":{"tdt_ds_nome":"m"},"MES":{"A":1},"DET":[1,2]})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "m"); }},
      {"CAM e DAD", R"({"CAM":["tdt_cd_codigo","TDT_DS_NOME"],"DAD":[7,"col"]})",
       [](const TTodosTipos& e) {
         // CAM lists names (matched without regard to case) and DAD gives the values by position.
         EXPECT_EQ(e.tdt_cd_codigo, 7);
         EXPECT_EQ(e.tdt_ds_nome, "col");
       }},
      {"CAM com nome desconhecido", R"({"CAM":["nada","tdt_ds_nome"],"DAD":[1,"z"]})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "z"); }},
      {"CAM de um com DAD solto", R"({"CAM":["tdt_ds_nome"],"DAD":"so"})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "so"); }},
      {"CAM sem valores suficientes", R"({"CAM":["tdt_cd_codigo","tdt_ds_nome"],"DAD":[1]})", nullptr,
       kInvalido},
      {"CAM que não é lista", R"({"CAM":"tdt_ds_nome","DAD":["x"]})", nullptr, kInvalido},
      {"pacote OBJ aninhado fora do topo", R"({"RET":0,"X":{"OBJ":{"tdt_ds_nome":"fundo"}},"tdt_cd_codigo":2})",
       [](const TTodosTipos& e) {
         // An OBJ below the top level is not treated as the package wrapper; the outer object
         // itself is read.
         EXPECT_EQ(e.tdt_cd_codigo, 2);
         EXPECT_EQ(e.tdt_ds_nome, "antes");
       }},
      {"texto vazio: nada muda", "",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "antes"); }},
      {"<?XML em maiúsculas é JSON", R"(<?XML version="1.0"?><DATAPACKET/>)", nullptr, kInvalido},
      {"não é JSON", "abc", nullptr, kInvalido},
      {"lista no topo", R"([{"tdt_ds_nome":"x"}])", nullptr, kInvalido},
      {"número no topo", "12", nullptr, kInvalido},
  });
}

TEST(EntidadeJsonLeitura, ValoresPorTipo) {
  // Reading rules by kind: an empty string, null or an object leaves a text member unchanged. A
  // JSON number stored in text keeps its written digits. A boolean becomes true only from JSON
  // true; "S", 1 and "true" all set it false, overriding the seeded true.
  RodarLeitura({
      {"texto vazio não muda", R"({"OBJ":{"tdt_ds_nome":""}})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "antes"); }},
      {"null não muda texto", R"({"OBJ":{"tdt_ds_nome":null}})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "antes"); }},
      {"objeto num texto não muda", R"({"OBJ":{"tdt_ds_nome":{"a":1}}})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "antes"); }},
      {"número num texto fica como escrito", R"({"OBJ":{"tdt_ds_nome":10.50,"tdt_ds_letra":"S"}})",
       [](const TTodosTipos& e) {
         EXPECT_EQ(e.tdt_ds_nome, "10.50");
         EXPECT_EQ(e.tdt_ds_letra, "S");
       }},
      {"bool S", R"({"OBJ":{"tdt_fl_ativo":"S"}})",
       [](const TTodosTipos& e) { EXPECT_FALSE(e.tdt_fl_ativo); }},
      {"bool 1", R"({"OBJ":{"tdt_fl_ativo":1}})",
       [](const TTodosTipos& e) { EXPECT_FALSE(e.tdt_fl_ativo); }},
      {"bool texto true", R"({"OBJ":{"tdt_fl_ativo":"true"}})",
       [](const TTodosTipos& e) { EXPECT_FALSE(e.tdt_fl_ativo); }},
      {"bool true", R"({"OBJ":{"tdt_fl_ativo":true,"tdt_cd_codigo":1}})",
       [](const TTodosTipos& e) { EXPECT_TRUE(e.tdt_fl_ativo); }},
      // Numbers are taken by their value, in every floating kind.
      {"números por valor", R"({"OBJ":{"tdt_vl_real":12.5,"tdt_vl_total":12.5,"tdt_vl_ext":1.50,"tdt_vl_preco":12.5}})",
       [](const TTodosTipos& e) {
         // JSON numbers are taken by value in every floating kind, Currency included.
         EXPECT_EQ(e.tdt_vl_real, 12.5);
         EXPECT_EQ(e.tdt_vl_total, 12.5);
         EXPECT_EQ(e.tdt_vl_ext, 1.5);
         EXPECT_EQ(e.tdt_vl_preco, Currency(12.5));
       }},
      {"número com expoente", R"({"OBJ":{"tdt_vl_total":1.5E2,"tdt_vl_preco":2e-2}})",
       [](const TTodosTipos& e) {
         EXPECT_EQ(e.tdt_vl_total, 150);
         // 2e-2 becomes 200 ten-thousandths, that is 0.02.
         EXPECT_EQ(e.tdt_vl_preco, Currency::DeDezMilesimos(200));
       }},
      {"currency pelo texto escrito", R"({"OBJ":{"tdt_vl_preco":92233720368547.7580}})",
       [](const TTodosTipos& e) {
         // Currency is read from the digits as written, not through a double, which could not hold
         // these eighteen significant digits.
         EXPECT_EQ(e.tdt_vl_preco, Currency::DeDezMilesimos(922337203685477580));
       }},
      // Strings go through the station's regional form: "." groups thousands, "," is decimal.
      {"texto regional", R"({"OBJ":{"tdt_vl_total":"1.234,5","tdt_vl_preco":"1.234,5678","tdt_vl_real":"2,5"}})",
       [](const TTodosTipos& e) {
         // Quoted numbers use the regional form: "1.234,5" gives 1234.5, and "1.234,5678" gives
         // 12345678 ten-thousandths.
         EXPECT_EQ(e.tdt_vl_total, 1234.5);
         EXPECT_EQ(e.tdt_vl_preco, Currency::DeDezMilesimos(12345678));
         EXPECT_EQ(e.tdt_vl_real, 2.5);
       }},
      {"texto com ponto perde o ponto", R"({"OBJ":{"tdt_vl_total":"12.5"}})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_vl_total, 125); }},
      {"texto inconvertível dá 0", R"({"OBJ":{"tdt_vl_total":"abc","tdt_vl_preco":""}})",
       [](const TTodosTipos& e) {
         // Text that cannot be converted gives zero rather than an error for doubles and Currency.
         // In the preceding case, "12.5" loses its grouping point and becomes 125.
         EXPECT_EQ(e.tdt_vl_total, 0);
         EXPECT_EQ(e.tdt_vl_preco, Currency());
       }},
      {"null em double dá 0", R"({"OBJ":{"tdt_vl_total":null}})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_vl_total, 0); }},
      {"inteiros", R"({"OBJ":{"tdt_cd_codigo":"12","tdt_cd_cliente":5.0,"tdt_nr_grande":9007199254740993,"tdt_tp_cor":2}})",
       [](const TTodosTipos& e) {
         // Integers accept quoted digits and whole doubles (5.0), int64 keeps all its digits, and
         // an enumeration takes its integer.
         EXPECT_EQ(e.tdt_cd_codigo, 12);
         EXPECT_EQ(e.tdt_cd_cliente, 5);
         EXPECT_EQ(e.tdt_nr_grande, 9007199254740993);
         EXPECT_EQ(e.tdt_tp_cor, ECor::Verde);
       }},
      {"enumeração de texto", R"({"OBJ":{"tdt_tp_cor":"1"}})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_tp_cor, ECor::Azul); }},
      {"datas", R"({"OBJ":{"tdt_dt_data":"05/03/2024","tdt_hr_hora":"14:07:09","tdt_dh_momento":"13/03/2024 14:07:09"}})",
       [](const TTodosTipos& e) {
         // Quoted dates in Brazilian form are read into day counts and print back identically.
         EXPECT_EQ(FormatarDataBr(e.tdt_dt_data.dias), "05/03/2024");
         EXPECT_EQ(FormatarHora(e.tdt_hr_hora.dias), "14:07:09");
         EXPECT_EQ(FormatarDataHoraBr(e.tdt_dh_momento.dias), "13/03/2024 14:07:09");
       }},
      {"datas vazias e 0", R"({"OBJ":{"tdt_dt_data":"","tdt_dh_momento":"0","tdt_hr_hora":0}})",
       [](const TTodosTipos& e) {
         // An empty string, the text "0" and the number 0 all give day zero.
         EXPECT_EQ(e.tdt_dt_data.dias, 0);
         EXPECT_EQ(e.tdt_dh_momento.dias, 0);
         EXPECT_EQ(e.tdt_hr_hora.dias, 0);
       }},
      {"objeto e blob ignorados", R"({"OBJ":{"tdt_itens":[1,2],"tdt_ds_foto":"AAAA","tdt_ds_nome":"ok"}})",
       [](const TTodosTipos& e) {
         // Nested lists and blobs are skipped on reading, and the remaining members still load.
         EXPECT_TRUE(e.tdt_itens.empty());
         EXPECT_EQ(e.tdt_ds_nome, "ok");
       }},
  });
}

TEST(EntidadeJsonLeitura, FalhasAoPreencher) {
  // A failed member keeps its prior value (code stays 9), and members read before it stay set
  // ("parcial"). Null and empty strings show an empty value in the message, and secret values show
  // ***. Fractions in integers, 3000000000 in an int32, impossible dates and a number given for a
  // date all fail.
  RodarLeitura({
      // 5.7 is refused, not cut to 5.
      {"fração em Integer", R"({"OBJ":{"tdt_cd_codigo":5.7}})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_cd_codigo, 9); },
       kFalhaObjeto + "\"tdt_cd_codigo\".\rValor: 5.7"},
      {"texto vazio em Integer", R"({"OBJ":{"tdt_cd_codigo":""}})", nullptr,
       kFalhaObjeto + "\"tdt_cd_codigo\".\rValor: "},
      {"null em Integer", R"({"OBJ":{"tdt_cd_codigo":null}})", nullptr,
       kFalhaObjeto + "\"tdt_cd_codigo\".\rValor: "},
      {"Integer fora da faixa", R"({"OBJ":{"tdt_cd_codigo":3000000000}})", nullptr,
       kFalhaObjeto + "\"tdt_cd_codigo\".\rValor: 3000000000"},
      {"Int64 com fração", R"({"OBJ":{"tdt_nr_grande":"7.5"}})", nullptr,
       kFalhaObjeto + "\"tdt_nr_grande\".\rValor: 7.5"},
      {"data impossível", R"({"OBJ":{"tdt_dh_momento":"31/02/2024 10:00:00"}})", nullptr,
       kFalhaObjeto + "\"tdt_dh_momento\".\rValor: 31/02/2024 10:00:00"},
      {"data como número", R"({"OBJ":{"tdt_dt_data":45356}})", nullptr,
       kFalhaObjeto + "\"tdt_dt_data\".\rValor: 45356"},
      {"o que já foi lido fica", R"({"OBJ":{"tdt_ds_nome":"parcial","tdt_cd_codigo":"x1"}})",
       [](const TTodosTipos& e) { EXPECT_EQ(e.tdt_ds_nome, "parcial"); },
       kFalhaObjeto + "\"tdt_cd_codigo\".\rValor: x1"},
      {"forma de colunas", R"({"CAM":["tdt_cd_codigo"],"DAD":["abc"]})", nullptr,
       kFalhaColunas + "\"tdt_cd_codigo\".\rValor: abc"},
      // A secret's value never reaches the message (it is logged and answered).
      {"segredo não aparece", R"({"OBJ":{"tdt_cd_pin":"12a4"}})", nullptr,
       kFalhaObjeto + "\"tdt_cd_pin\".\rValor: ***"},
  });

  // Loading JSON into the byte vector fails; the message names TSemChave and leaves the vector
  // empty.
  TSemChave s;
  EXPECT_EQ(MensagemDe([&] { s.loadJSONString(R"({"OBJ":{"sem_bt_dados":"AQID"}})"); }),
            "Erro ao carregar JSON Não foi possivel carregar o objeto TSemChave Erro ao preencher "
            "atributo \"sem_bt_dados\".\rValor: AQID");
  EXPECT_TRUE(s.sem_bt_dados.empty());
}

TEST(EntidadeJsonLeitura, CreateEIdaEVolta) {
  // create with empty text gives an entity equal to a default-constructed one.
  const TTodosTipos vazio = TTodosTipos::create("");
  EXPECT_EQ(vazio.ToString(), TTodosTipos().ToString());

  TTodosTipos e;
  e.tdt_cd_codigo = 12;
  e.tdt_cd_cliente = 3;
  e.tdt_nr_grande = 9007199254740993;
  e.tdt_vl_real = 0.1 + 0.2;
  e.tdt_vl_total = 1234.56;
  e.tdt_vl_ext = -7.25;
  // DeTextoPonto reads point-decimal text, so "4.9990" becomes 49990 ten-thousandths.
  e.tdt_vl_preco = Currency::DeTextoPonto("4.9990");
  e.tdt_ds_nome = "Pão de Açúcar \"Centro\"";
  e.tdt_ds_letra = "N";
  e.tdt_fl_ativo = true;
  e.tdt_dt_data.dias = Dias("05/03/2024");
  e.tdt_hr_hora.dias = Dias("13:03:05");
  e.tdt_dh_momento.dias = Dias("13/03/2024 05:03:13");
  e.tdt_tp_cor = ECor::Azul;
  e.tdt_ds_calculado = "calc";

  // Writing and reading back must reproduce the same JSON. The exact checks below confirm the
  // int64, double, Currency and date-time values themselves.
  const TTodosTipos lido = TTodosTipos::create(e.ToString());
  EXPECT_EQ(lido.ToString(), e.ToString());
  EXPECT_EQ(lido.tdt_nr_grande, 9007199254740993);
  EXPECT_EQ(lido.tdt_vl_total, 1234.56);
  EXPECT_EQ(lido.tdt_vl_preco, Currency::DeDezMilesimos(49990));
  EXPECT_EQ(FormatarDataHoraBr(lido.tdt_dh_momento.dias), "13/03/2024 05:03:13");

  // The same through an OBJ package, as the terminals send it.
  const TTodosTipos pacote = TTodosTipos::create(UtilsJson::montaOBJ(e.ToString()));
  EXPECT_EQ(pacote.ToString(), e.ToString());
}

TEST(EntidadeXml, PrimeiraLinhaDoDataPacket) {
  const std::string xml =
      R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
      R"(<FIELD attrname="TDT_CD_CODIGO" fieldtype="i4"/>)"
      R"(<FIELD attrname="tdt_ds_nome" fieldtype="string" WIDTH="20"/>)"
      R"(<FIELD attrname="tdt_vl_total" fieldtype="r8"/>)"
      R"(<FIELD attrname="tdt_dh_momento" fieldtype="dateTime"/>)"
      R"(</FIELDS><PARAMS/></METADATA><ROWDATA>)"
      R"(<ROW TDT_CD_CODIGO="5" tdt_ds_nome="xml" tdt_vl_total="12.5" tdt_dh_momento="20240313T14:07:09000"/>)"
      R"(<ROW TDT_CD_CODIGO="6" tdt_ds_nome="segunda"/>)"
      R"(</ROWDATA></DATAPACKET>)";
  // create recognises the XML datapacket and loads only the first ROW. attrname matching ignores
  // case, and the dateTime text 20240313T14:07:09000 reads as 13/03/2024 14:07:09.
  const TTodosTipos e = TTodosTipos::create(xml);
  EXPECT_EQ(e.tdt_cd_codigo, 5);
  EXPECT_EQ(e.tdt_ds_nome, "xml");
  EXPECT_EQ(e.tdt_vl_total, 12.5);
  EXPECT_EQ(FormatarDataHoraBr(e.tdt_dh_momento.dias), "13/03/2024 14:07:09");

  // loadXMLData takes only XML: any other text leaves the entity as it is.
  TTodosTipos outro;
  outro.tdt_ds_nome = "antes";
  outro.loadXMLData(R"({"OBJ":{"tdt_ds_nome":"json"}})");
  EXPECT_EQ(outro.tdt_ds_nome, "antes");
}

// ---------------------------------------------------------------------------------------------
// Fallback helpers of the reader

TEST(EntidadeUtilsXE, JsonToJsonPadraoOBJ) {
  struct Caso {
    const char* json;
    bool padrao;
    const char* esperado;
  };
  // With padrao true, a plain object is wrapped as {"OBJ": …} with its text kept as written,
  // spaces included. CAM/DAD packages are left alone, as is OBJ nested or inside a string. A
  // lowercase obj, or "OBJ" followed by a space before the colon, is not recognised, so the object
  // gets wrapped again.
  const std::vector<Caso> casos = {
      {R"({"A":1})", true, R"({"OBJ":{"A":1}})"},
      {R"({"A":1})", false, R"({"A":1})"},
      {R"({"CAM":["A"],"DAD":[1]})", true, R"({"CAM":["A"],"DAD":[1]})"},
      {R"({"X":{"OBJ":1}})", true, R"({"X":{"OBJ":1}})"},
      {R"({"X":"{\"OBJ\":1}"})", true, R"({"X":"{\"OBJ\":1}"})"},
      {R"({"obj":{"A":1}})", true, R"({"OBJ":{"obj":{"A":1}}})"},
      {R"({"OBJ" : 1})", true, R"({"OBJ":{"OBJ" : 1}})"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(UtilsXE::JsonToJsonPadraoOBJ(c.json, c.padrao), c.esperado) << c.json;
  }
}

TEST(EntidadeUtilsXE, GetStringJson) {
  struct Caso {
    const char* texto;
    const char* esperado;
  };
  // getStringJson returns the object under OBJ. From a list, or a list written as a string (even
  // an invalid one), it takes the element. A top-level array also yields its element. Text with no
  // OBJ key, or with an unterminated OBJ, comes back unchanged.
  const std::vector<Caso> casos = {
      {R"({"OBJ":{"A":1}})", R"({"A":1})"},
      {R"({"OBJ":[{"A":1}]})", R"({"A":1})"},
      {R"({"OBJ":"[{\"A\":1}]"})", R"({"A":1})"},  // a list written as a JSON string
      {R"({"OBJ":"[{"A":1}]"})", R"({"A":1})"},    // the same, not even valid JSON
      {R"({"X":"OBJ","B":2})", R"({"X":"OBJ","B":2})"},
      {R"({"X":1})", R"({"X":1})"},
      {R"([{"A":1}])", R"({"A":1})"},
      {R"({"OBJ": sem fim)", R"({"OBJ": sem fim)"},
  };
  for (const auto& c : casos) EXPECT_EQ(UtilsXE::getStringJson(c.texto, "OBJ"), c.esperado) << c.texto;
}

TEST(EntidadeUtilsXE, JsonToObjeto) {
  TTodosTipos e;
  // A list of one under OBJ fills the entity, matching member names without regard to case.
  UtilsXE::JsonToObjeto(e, R"({"OBJ":[{"TDT_DS_NOME":"lista","tdt_vl_total":2.5}]})", "OBJ");
  EXPECT_EQ(e.tdt_ds_nome, "lista");
  EXPECT_EQ(e.tdt_vl_total, 2.5);

  // A raw line break inside a string is escaped on the second try.
  UtilsXE::JsonToObjeto(e, "{\"tdt_ds_nome\":\"linha1\nlinha2\"}", "OBJ");
  EXPECT_EQ(e.tdt_ds_nome, "linha1\nlinha2");

  // A list of two, and text that is not JSON, both throw kInvalido.
  EXPECT_EQ(MensagemDe([&] { UtilsXE::JsonToObjeto(e, R"({"OBJ":[{"A":1},{"A":2}]})", "OBJ"); }),
            kInvalido);
  EXPECT_EQ(MensagemDe([&] { UtilsXE::JsonToObjeto(e, "nada", "OBJ"); }), kInvalido);
  // The failed calls left the entity as the previous successful load set it.
  EXPECT_EQ(e.tdt_ds_nome, "linha1\nlinha2");
}

}  // namespace
}  // namespace vorzo
