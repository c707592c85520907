#include "framework/UtilsList.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Erro.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/UtilsJson.hpp"

namespace vorzo {
namespace {

enum class ESituacao { Nenhuma = 0, Aberta = 1, Fechada = 2 };

// Every declared kind; one property unmapped, one secret by its column's name.
class TItemLista : public TEntidade<TItemLista> {
 public:
  int32_t lst_cd_codigo = 0;
  int64_t lst_nr_grande = 0;
  double lst_vl_real = 0;
  double lst_vl_double = 0;
  double lst_vl_ext = 0;
  Currency lst_vl_preco;
  std::string lst_ds_nome;
  std::string lst_ds_letra;
  bool lst_fl_ativo = false;
  TDate lst_dt_data;
  TTime lst_hr_hora;
  TDateTime lst_ts_momento;
  ESituacao lst_tp_situacao = ESituacao::Nenhuma;
  std::vector<unsigned char> lst_bt_dados;
  int32_t lst_cd_pin = 0;

  static TDescricaoEntidade Descrever() {
    using T = TItemLista;
    return Descricao<T>("TItemLista")
        .TableName("item_lista")
        .KeyField("lst_cd_codigo")
        .Prop("lst_cd_codigo", &T::lst_cd_codigo, {.FieldName = "lst_cd_codigo"})
        .Prop("lst_nr_grande", &T::lst_nr_grande, {.FieldName = "lst_nr_grande"})
        .Prop("lst_vl_real", &T::lst_vl_real, TipoDeclarado::Real, {.FieldName = "lst_vl_real"})
        .Prop("lst_vl_double", &T::lst_vl_double, {.FieldName = "lst_vl_double"})
        .Prop("lst_vl_ext", &T::lst_vl_ext, TipoDeclarado::Extended, {.FieldName = "lst_vl_ext"})
        .Prop("lst_vl_preco", &T::lst_vl_preco, {.FieldName = "lst_vl_preco"})
        .Prop("lst_ds_nome", &T::lst_ds_nome, {.FieldName = "lst_ds_nome"})
        .Prop("lst_ds_letra", &T::lst_ds_letra, TipoDeclarado::Char)
        .Prop("lst_fl_ativo", &T::lst_fl_ativo, {.FieldName = "lst_fl_ativo"})
        .Prop("lst_dt_data", &T::lst_dt_data, {.FieldName = "lst_dt_data"})
        .Prop("lst_hr_hora", &T::lst_hr_hora, {.FieldName = "lst_hr_hora"})
        .Prop("lst_ts_momento", &T::lst_ts_momento, {.FieldName = "lst_ts_momento"})
        .Prop("lst_tp_situacao", &T::lst_tp_situacao, {.FieldName = "lst_tp_situacao"})
        .Prop("lst_bt_dados", &T::lst_bt_dados, {.FieldName = "lst_bt_dados"})
        .Prop("lst_cd_pin", &T::lst_cd_pin, {.FieldName = "lst_cd_pin"})
        .Blob("lst_im_foto", {.FieldName = "lst_im_foto"});
  }
};

using Lista = TUtilsList<TItemLista>;

const std::string kNomeLista = "TUtilsList<ucItemLista.TItemLista>";
const std::string kFalha = "Erro ao carregar JSON Não foi possivel carregar o objeto " + kNomeLista;

// "codigo:nome" per entity, "|" between them; or "ERRO: " and the failure's text.
template <class F>
std::string Resumo(F&& carregar) {
  try {
    std::string r;
    for (const TItemLista& e : carregar()) {
      if (!r.empty()) r += "|";
      r += std::to_string(e.lst_cd_codigo) + ":" + e.lst_ds_nome;
    }
    return r;
  } catch (const Erro& e) {
    return std::string("ERRO: ") + e.what();
  }
}

JsonNo Json(const std::string& texto) {
  std::optional<JsonNo> no = JsonLeitor::parse(texto);
  EXPECT_TRUE(no.has_value()) << texto;
  return no.value_or(JsonNo());
}

const TPropriedade& Propriedade(const char* nome) {
  const TPropriedade* p = DescricaoDe<TItemLista>().PorNome(nome);
  EXPECT_NE(p, nullptr) << nome;
  return *p;
}

// ---------------------------------------------------------------------------------------------
// Loading a package

TEST(UtilsListCarga, PacotesEListas) {
  struct Caso {
    const char* pacote;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {R"({})", ""},
      {R"({"OBJ":[]})", ""},
      {R"({"OBJ":{"lst_cd_codigo":1,"lst_ds_nome":"A"}})", "1:A"},
      {R"({"OBJ":[{"lst_cd_codigo":1},{"lst_cd_codigo":2,"lst_ds_nome":"B"}]})", "1:|2:B"},
      // one column: each row may be the bare value, or an array of one
      {R"({"CAM":["lst_cd_codigo"],"DAD":[7,8]})", "7:|8:"},
      {R"({"CAM":["lst_cd_codigo"],"DAD":[[7],[8]]})", "7:|8:"},
      {R"({"CAM":["lst_cd_codigo","lst_ds_nome"],"DAD":[[7,"A"],[8,"B"]]})", "7:A|8:B"},
      {R"({"CAM":["lst_cd_codigo"],"DAD":[]})", ""},
      // names in another case; names no property has
      {R"({"OBJ":{"LST_CD_CODIGO":3,"Lst_Ds_Nome":"X"}})", "3:X"},
      {R"({"OBJ":{"xyz":1,"lst_cd_codigo":4,"outro":{"a":1}}})", "4:"},
      {R"({"CAM":["xyz","LST_CD_CODIGO"],"DAD":[["nada",5]]})", "5:"},
      // "CAM" wins over "OBJ"; a lower-case obj is neither
      {R"({"CAM":["lst_cd_codigo"],"DAD":[6],"OBJ":{"lst_cd_codigo":1}})", "6:"},
      {R"({"obj":{"lst_cd_codigo":1}})", ""},
      // "MES" and "DET" of their kinds ride along; of another kind they are refused
      {R"({"MES":{},"DET":[],"OBJ":{"lst_cd_codigo":1}})", "1:"},
      {R"({"MES":"aviso","OBJ":{"lst_cd_codigo":1}})", R"(ERRO: O membro "MES" do pacote JSON precisa ser um objeto.)"},
      {R"({"DET":{},"OBJ":{"lst_cd_codigo":1}})", R"(ERRO: O membro "DET" do pacote JSON precisa ser uma lista.)"},
      {R"({"DET":"x"})", R"(ERRO: O membro "DET" do pacote JSON precisa ser uma lista.)"},
      // not a package
      {R"([{"lst_cd_codigo":1}])", "ERRO: O pacote JSON é inválido."},
      {R"("texto")", "ERRO: O pacote JSON é inválido."},
      {R"({"OBJ":)", "ERRO: O pacote JSON é inválido."},
      {"", "ERRO: O pacote JSON é inválido."},
      // malformed members
      {R"({"OBJ":5})", R"(ERRO: O membro "OBJ" do pacote JSON precisa ser um objeto ou uma lista de objetos.)"},
      {R"({"OBJ":[{"lst_cd_codigo":1},2]})",
       R"(ERRO: O membro "OBJ" do pacote JSON precisa ser um objeto ou uma lista de objetos.)"},
      {R"({"CAM":"lst_cd_codigo","DAD":[1]})", R"(ERRO: O membro "CAM" do pacote JSON precisa ser uma lista.)"},
      {R"({"CAM":["lst_cd_codigo"]})", R"(ERRO: O membro "DAD" do pacote JSON precisa ser uma lista.)"},
      {R"({"CAM":["lst_cd_codigo","lst_ds_nome"],"DAD":[7]})",
       R"(ERRO: O membro "DAD" do pacote JSON precisa ser uma lista de linhas, cada uma uma lista de valores.)"},
      {R"({"CAM":["lst_cd_codigo","lst_ds_nome"],"DAD":[[7,"A"],[8]]})",
       R"(ERRO: Uma linha de "DAD" do pacote JSON tem menos valores que as colunas de "CAM".)"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Resumo([&] { return Lista::loadFromJson(c.pacote); }), c.esperado) << c.pacote;
  }
}

TEST(UtilsListCarga, ListaDeUmMembroDoObjeto) {
  struct Caso {
    const char* objeto;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {R"({"ITENS":[{"lst_cd_codigo":1},{"lst_cd_codigo":2}]})", "1:|2:"},
      {R"({"ITENS":{"lst_cd_codigo":3,"lst_ds_nome":"C"}})", "3:C"},
      {R"({"ITENS":[]})", ""},
      {R"({"OUTRO":[{"lst_cd_codigo":1}]})", ""},
      {R"({"itens":[{"lst_cd_codigo":1}]})", ""},
      {R"({"ITENS":5})", R"(ERRO: O membro "ITENS" do pacote JSON precisa ser um objeto ou uma lista de objetos.)"},
      {R"([{"lst_cd_codigo":1}])", "ERRO: O pacote JSON é inválido."},
  };
  for (const Caso& c : casos) {
    const JsonNo objeto = Json(c.objeto);
    EXPECT_EQ(Resumo([&] { return Lista::loadFromJson(objeto, "ITENS"); }), c.esperado) << c.objeto;
  }
}

TEST(UtilsListCarga, ListaPorTag) {
  struct Caso {
    const char* pacote;
    const char* tag;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"", "ITENS", "ERRO: O pacote JSON vazio."},
      {"", "", "ERRO: O pacote JSON vazio."},
      {R"({"ITENS":{"OBJ":[]}})", "", "ERRO: Tag a ser lida no pacote JSON não foi informada."},
      {"[1]", "ITENS", "ERRO: O pacote JSON é inválido."},
      {"{", "ITENS", "ERRO: O pacote JSON é inválido."},
      // a missing tag, or one without a value: no list, no failure
      {R"({"OUTRO":{"OBJ":{"lst_cd_codigo":1}}})", "ITENS", ""},
      {R"({"ITENS":null})", "ITENS", ""},
      // the member is itself a package
      {R"({"ITENS":{"OBJ":[{"lst_cd_codigo":1},{"lst_cd_codigo":2}]}})", "ITENS", "1:|2:"},
      {R"({"ITENS":{"CAM":["lst_cd_codigo"],"DAD":[9]}})", "ITENS", "9:"},
      {R"({"ITENS":[{"lst_cd_codigo":1}]})", "ITENS", "ERRO: O pacote JSON é inválido."},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Resumo([&] { return Lista::loadFromJsonByTag(c.pacote, c.tag); }), c.esperado)
        << c.pacote << " / " << c.tag;
  }
}

// The wrapped failure of a property that cannot take its value, in each of its forms.
TEST(UtilsListCarga, FalhaAoPreencherNasTresFormas) {
  const std::string padrao = kFalha + " Erro ao preencher atributo ";
  const std::string semEspaco = kFalha + "Erro ao preencher atributo ";
  // A value of the package's is quoted cut, and so is the cause that quotes it again.
  const std::string longo(300, 'x');
  const std::string causaLonga = "O valor \"" + longo + "\" não pode ser convertido para Integer.";
  struct Caso {
    std::string pacote;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      // one object
      {R"({"OBJ":{"lst_cd_codigo":null}})", padrao + "\"lst_cd_codigo\".\rValor: "},
      {R"({"OBJ":{"lst_tp_situacao":1}})", padrao + "\"lst_tp_situacao\".\rValor: 1"},
      // one column with bare values
      {R"({"CAM":["lst_cd_codigo"],"DAD":[7,"x"]})", padrao + "\"lst_cd_codigo\".\rValor: x"},
      // rows as arrays
      {R"({"CAM":["lst_cd_codigo","lst_ds_nome"],"DAD":[[7,"A"],["x","B"]]})",
       semEspaco + "\"lst_cd_codigo\".\rValor: x"},
      {R"({"CAM":["lst_nr_grande"],"DAD":[[null]]})", semEspaco + "\"lst_nr_grande\".\rValor: "},
      // an array of objects: the cause follows the value
      {R"({"OBJ":[{"lst_cd_codigo":1},{"lst_cd_codigo":7.50}]})",
       padrao + "\"lst_cd_codigo\".\rValor: 7.50O valor \"7.50\" não pode ser convertido para Integer."},
      {R"({"OBJ":[{"lst_dt_data":"31/02/2024"}]})",
       padrao + "\"lst_dt_data\".\rValor: 31/02/2024'31/02/2024' não é uma data válida."},
      {R"({"OBJ":[{"lst_bt_dados":"AQID"}]})", padrao + "\"lst_bt_dados\".\rValor: AQIDTipo não suportado"},
      // a secret's value is not repeated
      {R"({"OBJ":{"lst_cd_pin":"12x4"}})", padrao + "\"lst_cd_pin\".\rValor: ***"},
      // a long value is cut, its length noted
      {R"({"OBJ":{"lst_cd_codigo":")" + longo + R"("}})",
       padrao + "\"lst_cd_codigo\".\rValor: " + std::string(200, 'x') + "... (300 bytes)"},
      {R"({"OBJ":[{"lst_cd_codigo":")" + longo + R"("}]})",
       padrao + "\"lst_cd_codigo\".\rValor: " + std::string(200, 'x') + "... (300 bytes)" + causaLonga.substr(0, 200) +
           "... (" + std::to_string(causaLonga.size()) + " bytes)"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Resumo([&] { return Lista::loadFromJson(c.pacote); }), "ERRO: " + c.esperado) << c.pacote;
  }

  // The member of an object: an array of objects with the cause, one object without it.
  const JsonNo lista = Json(R"({"ITENS":[{"lst_hr_hora":"25:00:00"}]})");
  EXPECT_EQ(Resumo([&] { return Lista::loadFromJson(lista, "ITENS"); }),
            "ERRO: " + padrao + "\"lst_hr_hora\".\rValor: 25:00:00'25:00:00' não é uma hora válida.");
  const JsonNo objeto = Json(R"({"ITENS":{"lst_hr_hora":"25:00:00"}})");
  EXPECT_EQ(Resumo([&] { return Lista::loadFromJson(objeto, "ITENS"); }),
            "ERRO: " + padrao + "\"lst_hr_hora\".\rValor: 25:00:00");
}

TEST(UtilsListCarga, NomeDaClasseVemDaDescricao) {
  EXPECT_EQ(Lista::NomeClasse(), kNomeLista);
}

// ---------------------------------------------------------------------------------------------
// One property from one value

TEST(UtilsListValor, BooleanoSoParaOLiteralTrue) {
  struct Caso {
    const char* valor;
    bool esperado;
  };
  const std::vector<Caso> casos = {
      {"true", true}, {"false", false}, {R"("S")", false},    {"1", false},
      {"null", false}, {R"("true")", false}, {R"("")", false},
  };
  for (const Caso& c : casos) {
    TItemLista e;
    e.lst_fl_ativo = !c.esperado;
    Lista::setValueProperty(e, Propriedade("lst_fl_ativo"), Json(c.valor));
    EXPECT_EQ(e.lst_fl_ativo, c.esperado) << c.valor;
  }
}

TEST(UtilsListValor, InteirosPeloTextoDoValor) {
  struct Caso {
    const char* propriedade;
    const char* valor;
    std::optional<int64_t> esperado;  // nothing: refused
  };
  const std::vector<Caso> casos = {
      {"lst_cd_codigo", "7", 7},
      {"lst_cd_codigo", R"("7")", 7},
      {"lst_cd_codigo", "-3", -3},
      {"lst_cd_codigo", "null", std::nullopt},
      {"lst_cd_codigo", R"("")", std::nullopt},
      {"lst_cd_codigo", "7.5", std::nullopt},
      {"lst_cd_codigo", "7.0", std::nullopt},
      {"lst_cd_codigo", R"("sete")", std::nullopt},
      {"lst_cd_codigo", "3000000000", std::nullopt},
      {"lst_nr_grande", "9000000000", 9000000000},
      {"lst_nr_grande", R"("9000000000")", 9000000000},
      {"lst_nr_grande", "null", std::nullopt},
  };
  for (const Caso& c : casos) {
    TItemLista e;
    e.lst_cd_codigo = 99;
    e.lst_nr_grande = 99;
    const std::string nome = c.propriedade;
    try {
      Lista::setValueProperty(e, Propriedade(c.propriedade), Json(c.valor));
      ASSERT_TRUE(c.esperado.has_value()) << c.valor << " was accepted";
      EXPECT_EQ(nome == "lst_cd_codigo" ? e.lst_cd_codigo : e.lst_nr_grande, *c.esperado) << c.valor;
    } catch (const Erro&) {
      EXPECT_FALSE(c.esperado.has_value()) << c.valor << " was refused";
    }
  }
}

TEST(UtilsListValor, TextoSoQuandoNaoVazio) {
  struct Caso {
    const char* propriedade;
    const char* valor;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"lst_ds_nome", R"("")", "antes"},
      {"lst_ds_nome", "null", "antes"},
      {"lst_ds_nome", R"("novo")", "novo"},
      {"lst_ds_nome", "57.50", "57.50"},  // a number's text as written
      {"lst_ds_nome", "1e3", "1e3"},
      {"lst_ds_nome", "true", "true"},
      {"lst_ds_letra", R"("X")", "X"},
      {"lst_ds_letra", "null", "antes"},
  };
  for (const Caso& c : casos) {
    TItemLista e;
    e.lst_ds_nome = "antes";
    e.lst_ds_letra = "antes";
    Lista::setValueProperty(e, Propriedade(c.propriedade), Json(c.valor));
    EXPECT_EQ(std::string(c.propriedade) == "lst_ds_nome" ? e.lst_ds_nome : e.lst_ds_letra, c.esperado)
        << c.propriedade << " = " << c.valor;
  }
}

TEST(UtilsListValor, PontoFlutuanteNumeroPeloValorTextoNaFormaDoPosto) {
  struct Caso {
    const char* valor;
    double esperado;
  };
  const std::vector<Caso> casos = {
      {"57.5", 57.5},          // a JSON number by its value
      {"10", 10},
      {"-0.25", -0.25},
      {R"("57,5")", 57.5},     // a text in the station's form
      {R"("1.234,5")", 1234.5},
      {R"("57.5")", 575},      // its points are thousands separators
      {R"("abc")", 0},
      {R"("")", 0},
      {"null", 0},
  };
  for (const char* propriedade : {"lst_vl_real", "lst_vl_double", "lst_vl_ext"}) {
    for (const Caso& c : casos) {
      TItemLista e;
      e.lst_vl_real = e.lst_vl_double = e.lst_vl_ext = 99;
      Lista::setValueProperty(e, Propriedade(propriedade), Json(c.valor));
      const std::string nome = propriedade;
      const double lido = nome == "lst_vl_real" ? e.lst_vl_real : nome == "lst_vl_double" ? e.lst_vl_double : e.lst_vl_ext;
      EXPECT_DOUBLE_EQ(lido, c.esperado) << propriedade << " = " << c.valor;
    }
  }

  struct CasoMoeda {
    const char* valor;
    int64_t dezMilesimos;
  };
  const std::vector<CasoMoeda> moeda = {
      {"0.1", 1000},        {"12.34567", 123457},  {R"("1.234,56")", 12345600},
      {R"("57,5")", 575000}, {R"("abc")", 0},       {"null", 0},
  };
  for (const CasoMoeda& c : moeda) {
    TItemLista e;
    e.lst_vl_preco = Currency(99);
    Lista::setValueProperty(e, Propriedade("lst_vl_preco"), Json(c.valor));
    EXPECT_EQ(e.lst_vl_preco.DezMilesimos(), c.dezMilesimos) << c.valor;
  }
}

TEST(UtilsListValor, DatasSoNasFormasDoPosto) {
  struct Caso {
    const char* propriedade;
    const char* valor;
    std::string esperado;  // "DD/MM/YYYY hh:mm:ss", or the failure's text
  };
  const std::vector<Caso> casos = {
      {"lst_ts_momento", R"("05/03/2024 14:07:09")", "05/03/2024 14:07:09"},
      {"lst_ts_momento", R"("05/03/2024")", "05/03/2024 00:00:00"},
      {"lst_ts_momento", R"("2024-03-05 14:07:09")", "'2024-03-05 14:07:09' não é uma data e hora válida."},
      {"lst_ts_momento", R"("31/02/2024 10:00:00")", "'31/02/2024 10:00:00' não é uma data e hora válida."},
      {"lst_ts_momento", R"("0")", "'0' não é uma data e hora válida."},
      {"lst_ts_momento", "null", "'' não é uma data e hora válida."},
      {"lst_dt_data", R"("05/03/2024")", "05/03/2024 00:00:00"},
      {"lst_dt_data", R"("05/03/2024 14:07:09")", "'05/03/2024 14:07:09' não é uma data válida."},
      {"lst_dt_data", "45356", "'45356' não é uma data válida."},
      {"lst_hr_hora", R"("14:07:09")", "30/12/1899 14:07:09"},
      {"lst_hr_hora", R"("05/03/2024")", "'05/03/2024' não é uma hora válida."},
  };
  for (const Caso& c : casos) {
    TItemLista e;
    std::string lido;
    try {
      Lista::setValueProperty(e, Propriedade(c.propriedade), Json(c.valor));
      const std::string nome = c.propriedade;
      lido = FormatarDataHoraBr(nome == "lst_ts_momento" ? e.lst_ts_momento.dias
                                : nome == "lst_dt_data"  ? e.lst_dt_data.dias
                                                         : e.lst_hr_hora.dias);
    } catch (const Erro& erro) {
      lido = erro.what();
    }
    EXPECT_EQ(lido, c.esperado) << c.propriedade << " = " << c.valor;
  }

  // Day first: 5 March, not 3 May.
  TItemLista e;
  Lista::setValueProperty(e, Propriedade("lst_ts_momento"), Json(R"("05/03/2024 14:07:09")"));
  const PartesDataHora p = DecodificarDataHora(e.lst_ts_momento.dias);
  EXPECT_EQ(p.dia, 5);
  EXPECT_EQ(p.mes, 3);
}

TEST(UtilsListValor, OutrosTiposNaoSuportados) {
  for (const char* propriedade : {"lst_tp_situacao", "lst_bt_dados", "lst_im_foto"}) {
    TItemLista e;
    try {
      Lista::setValueProperty(e, Propriedade(propriedade), Json("1"));
      ADD_FAILURE() << propriedade << " was set";
    } catch (const Erro& erro) {
      EXPECT_STREQ(erro.what(), "Tipo não suportado") << propriedade;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writing a list

double Momento(int ano, int mes, int dia, int hora, int minuto, int segundo, int milissegundo) {
  return CodificarDataHora(PartesDataHora{ano, mes, dia, hora, minuto, segundo, milissegundo});
}

TEST(UtilsListEscrita, CamposComoDeclaradosEmOrdem) {
  std::vector<TItemLista> lista(2);
  TItemLista& a = lista[0];
  a.lst_cd_codigo = 10;
  a.lst_nr_grande = 9000000000;
  a.lst_vl_real = 10.0;
  a.lst_vl_double = 5.79;
  a.lst_vl_ext = 0.1 + 0.2;
  a.lst_vl_preco = Currency(12.5);
  a.lst_ds_nome = "JOSÉ \"Zé\"";
  a.lst_ds_letra = "X";
  a.lst_fl_ativo = true;
  a.lst_dt_data.dias = Momento(2024, 3, 5, 0, 0, 0, 0);
  a.lst_hr_hora.dias = Momento(1899, 12, 30, 14, 7, 9, 250);
  a.lst_ts_momento.dias = Momento(2024, 3, 5, 14, 7, 9, 123);
  a.lst_tp_situacao = ESituacao::Fechada;
  a.lst_bt_dados = {1, 2, 255};
  a.lst_cd_pin = 1234;
  TItemLista& b = lista[1];
  b.lst_cd_codigo = -1;
  b.lst_vl_double = 12.300000000000001;  // what float sums leave behind

  const std::string esperado =
      R"([{"lst_cd_codigo":10,"lst_nr_grande":9000000000,"lst_vl_real":10,"lst_vl_double":5.79,"lst_vl_ext":0.3,)"
      R"("lst_vl_preco":12.5,"lst_ds_nome":"JOSÉ \"Zé\"","lst_ds_letra":"X","lst_fl_ativo":true,)"
      R"("lst_dt_data":"2024-03-05T00:00:00.000Z","lst_hr_hora":"1899-12-30T14:07:09.250Z",)"
      R"("lst_ts_momento":"2024-03-05T14:07:09.123Z","lst_tp_situacao":2,"lst_bt_dados":[1,2,255],"lst_cd_pin":1234},)"
      R"({"lst_cd_codigo":-1,"lst_nr_grande":0,"lst_vl_real":0,"lst_vl_double":12.3,"lst_vl_ext":0,)"
      R"("lst_vl_preco":0,"lst_ds_nome":"","lst_ds_letra":"","lst_fl_ativo":false,)"
      R"("lst_dt_data":"1899-12-30T00:00:00.000Z","lst_hr_hora":"1899-12-30T00:00:00.000Z",)"
      R"("lst_ts_momento":"1899-12-30T00:00:00.000Z","lst_tp_situacao":0,"lst_bt_dados":[],"lst_cd_pin":0}])";
  EXPECT_EQ(TextoJson(Lista::listToJsonArray(lista)), esperado);
  EXPECT_EQ(TextoJson(Lista::listToJsonArray({})), "[]");
}

// ---------------------------------------------------------------------------------------------
// Instances and in-memory tables

TEST(UtilsListTabela, CdsToListPercorreATabelaSemConverter) {
  TDataSetMemoria ds;
  ds.AdicionarCampo("lst_cd_codigo", TFieldType::ftInteger);
  ds.CreateDataSet();
  for (int i = 1; i <= 3; ++i) {
    ds.Append();
    ds.FieldByName("lst_cd_codigo").SetValue(ValorCampo(int64_t{i}));
    ds.Post();
  }
  ds.First();
  EXPECT_TRUE(Lista::cdsToList(ds).empty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 3);

  const std::unique_ptr<TItemLista> nova = Lista::CreateInstance();
  ASSERT_NE(nova, nullptr);
  EXPECT_EQ(nova->lst_cd_codigo, 0);
  EXPECT_EQ(nova->lst_ds_nome, "");
  EXPECT_EQ(&nova->Descricao(), &DescricaoDe<TItemLista>());
}

}  // namespace
}  // namespace vorzo
