/*
 * Exercises the UtilsXE conversion helpers with GoogleTest. It covers field lookup in JSON or
 * datapacket text, dataset-to-JSON output, loading entities from XML datapackets and JSON lists,
 * filling datasets from JSON, and the helpers that build and check server answers. A small entity
 * with one property of each supported kind gives a filled instance from ItemPreenchido, and round
 * trips are compared against it field by field with EsperarItensIguais. Table-driven tests list
 * input, arguments and expected text, and stream the input so a failing row can be identified.
 * Tests that check logging use the UtilsXELog fixture, whose temporary root holds the log that
 * Log() reads back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/DataHora.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Entidade.hpp"
#include "framework/Erro.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/Log.hpp"
#include "framework/UtilsDS.hpp"
#include "framework/UtilsJson.hpp"
#include "framework/UtilsXE.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

// Builds a date serial from calendar parts with milliseconds fixed at zero, and the time parts
// default to midnight; for example Dia(2024, 1, 15, 10, 30) is 10:30:00 on 15 January 2024.
double Dia(int a, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return CodificarDataHora(PartesDataHora{a, m, d, h, mi, s, 0});
}

using teste::Contem;

// Entity with a key field and one property per value kind: 32- and 64-bit integers, text, double,
// Currency, bool, date-time and date. Each conversion path is therefore hit once per round trip.
class TItemCdsTeste : public TEntidade<TItemCdsTeste> {
 public:
  int32_t ite_cd_item = 0;
  int64_t ite_cd_grande = 0;
  std::string ite_ds_nome;
  double ite_vl_preco = 0;
  Currency ite_vl_total;
  bool ite_bl_ativo = false;
  TDateTime ite_dt_cadastro;
  TDate ite_dt_validade;

  // Maps each member to a property whose field name is the member name in lowercase. The loaders
  // tested below still match upper-case names such as ITE_DS_NOME, and ObjetoToCds creates
  // upper-case fields from these properties.
  static TDescricaoEntidade Descrever() {
    return Descricao<TItemCdsTeste>("TItemCdsTeste")
        .TableName("itens_cds")
        .KeyField("ite_cd_item")
        .Prop("ite_cd_item", &TItemCdsTeste::ite_cd_item, {.FieldName = "ite_cd_item"})
        .Prop("ite_cd_grande", &TItemCdsTeste::ite_cd_grande, {.FieldName = "ite_cd_grande"})
        .Prop("ite_ds_nome", &TItemCdsTeste::ite_ds_nome, {.FieldName = "ite_ds_nome"})
        .Prop("ite_vl_preco", &TItemCdsTeste::ite_vl_preco, {.FieldName = "ite_vl_preco"})
        .Prop("ite_vl_total", &TItemCdsTeste::ite_vl_total, {.FieldName = "ite_vl_total"})
        .Prop("ite_bl_ativo", &TItemCdsTeste::ite_bl_ativo, {.FieldName = "ite_bl_ativo"})
        .Prop("ite_dt_cadastro", &TItemCdsTeste::ite_dt_cadastro, {.FieldName = "ite_dt_cadastro"})
        .Prop("ite_dt_validade", &TItemCdsTeste::ite_dt_validade, {.FieldName = "ite_dt_validade"});
  }
};

// The values stress the conversions: 5000000000 exceeds the 32-bit range, the name holds non-ASCII
// text and quotes that need escaping, the total has four decimals, and both dates are non-zero.
TItemCdsTeste ItemPreenchido() {
  TItemCdsTeste e;
  e.ite_cd_item = 12;
  e.ite_cd_grande = 5000000000LL;
  e.ite_ds_nome = "Óleo \"2T\"";
  e.ite_vl_preco = 12.5;
  e.ite_vl_total = Currency(99.1234);
  e.ite_bl_ativo = true;
  e.ite_dt_cadastro.dias = Dia(2024, 1, 15, 10, 30);
  e.ite_dt_validade.dias = Dia(2025, 6, 30);
  return e;
}

// Checks every property, since a loader that skipped one would leave its default and fail only
// here. Equality is exact, including the double and the date serials.
void EsperarItensIguais(const TItemCdsTeste& a, const TItemCdsTeste& b) {
  EXPECT_EQ(a.ite_cd_item, b.ite_cd_item);
  EXPECT_EQ(a.ite_cd_grande, b.ite_cd_grande);
  EXPECT_EQ(a.ite_ds_nome, b.ite_ds_nome);
  EXPECT_EQ(a.ite_vl_preco, b.ite_vl_preco);
  EXPECT_EQ(a.ite_vl_total, b.ite_vl_total);
  EXPECT_EQ(a.ite_bl_ativo, b.ite_bl_ativo);
  EXPECT_EQ(a.ite_dt_cadastro, b.ite_dt_cadastro);
  EXPECT_EQ(a.ite_dt_validade, b.ite_dt_validade);
}

// A log in a temporary station root, read back as text.
class UtilsXELog : public ::testing::Test {
 protected:
  // Reads the log again on each call, so a later check in the same test also sees lines written by
  // earlier calls.
  std::string Log() const { return teste::LerLog(); }
  teste::RaizTemporaria raiz;
};

// ---------------------------------------------------------------------------------------------
// Members of a package

TEST(UtilsXEGetCampoJsonString, TabelaDeCasos) {
  struct Caso {
    std::string json, campo, propriedade, esperado;
  };
  // Members are looked up under the property first, matching names without regard to case or
  // surrounding spaces and taking the first element of an array. Without that property the top
  // level alone is searched, and a later duplicate wins. Non-string values come back as their JSON
  // text and null as empty. Text that is not JSON falls back to cutting the first braced object
  // out of it.
  const std::vector<Caso> casos = {
      {R"({"OBJ":{"cli_codigo":"00012"}})", "cli_codigo", "OBJ", "00012"},
      {R"({"OBJ":{"cli_codigo":"00012"}})", "cli_nome", "OBJ", ""},
      {R"({"OBJ":{"CLI_CODIGO":"7"}})", "cli_codigo", "OBJ", "7"},
      {R"({"OBJ":{" cli_codigo ":"8"}})", "cli_codigo", "OBJ", "8"},
      {R"({"OBJ":[{"cli_codigo":"9"}]})", "cli_codigo", "OBJ", "9"},
      {R"({"RET":0,"OBJ":{"SID_CD_SISTEMA_DISPOSITIVO":15}})", "SID_CD_SISTEMA_DISPOSITIVO", "OBJ", "15"},
      // no property in the text: the top level
      {R"({"A":"1","a":"2"})", "A", "OBJ", "2"},
      {R"({"A":"1","A":"3"})", "A", "OBJ", "3"},
      {R"({"V":10.50})", "V", "OBJ", "10.50"},
      {R"({"V":true})", "V", "OBJ", "true"},
      {R"({"V":null})", "V", "OBJ", ""},
      {R"({"V":{"X":[1,"a\"b"],"Y":{}}})", "V", "OBJ", R"({"X":[1,"a\"b"],"Y":{}})"},
      {R"({"X":{"V":"1"}})", "V", "OBJ", ""},
      {"", "V", "OBJ", ""},
      // not a JSON object: cut out of the text
      {R"(lixo {"cli_codigo":"00012"} resto)", "cli_codigo", "", "00012"},
      {R"(lixo {"CLI_CODIGO":"00013"} resto)", "cli_codigo", "", "00013"},
      {R"(lixo {"cli_codigo":"00012", resto)", "cli_codigo", "", ""},
      {R"([{"cli_codigo":"5"}])", "cli_codigo", "", "5"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(UtilsXE::getCampoJsonString(c.json, c.campo, c.propriedade), c.esperado)
        << c.json << " / " << c.campo;
  }
}

// The XML datapacket of a one-row dataset is also accepted: a present field gives its text and an
// absent one gives empty.
TEST(UtilsXEGetCampoJsonString, PacoteXml) {
  TDataSetMemoria ds;
  ds.AdicionarCampo("cli_codigo", TFieldType::ftString, 5);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("cli_codigo").SetAsString("00012");
  ds.Post();
  EXPECT_EQ(UtilsXE::getCampoJsonString(ds.XMLData(), "cli_codigo", "OBJ"), "00012");
  EXPECT_EQ(UtilsXE::getCampoJsonString(ds.XMLData(), "cli_nome", "OBJ"), "");
}

// Turns the variant from getCampoJson into a tagged string, so one EXPECT_EQ checks both the
// alternative held and its value. Reals are printed with a decimal point through
// TextoDecimalPonto, and any unlisted alternative becomes "other".
std::string Descrever(const Valor& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using V = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<V, std::string>) return "text:" + x;
        else if constexpr (std::is_same_v<V, int64_t>) return "int:" + std::to_string(x);
        else if constexpr (std::is_same_v<V, double>) return "real:" + TextoDecimalPonto(x);
        else if constexpr (std::is_same_v<V, bool>) return x ? "bool:true" : "bool:false";
        else return "other";
      },
      v);
}

TEST(UtilsXEGetCampoJson, TabelaDeCasos) {
  struct Caso {
    std::string json, campo, esperado;
  };
  // getCampoJson takes the first member with that exact, case-sensitive name at any depth, in
  // document order. Integers become int, fractions and exponents real, and strings, null, arrays
  // and objects text. A missing member or unparseable text gives empty text, and an integer beyond
  // int64 gives 0.
  const std::vector<Caso> casos = {
      {R"({"OBJ":{"F":{"CodigoProduto":"123"}}})", "CodigoProduto", "text:123"},
      {R"({"CodigoAbastecimento":45})", "CodigoAbastecimento", "int:45"},
      {R"({"X":-7})", "X", "int:-7"},
      {R"({"X":1.5})", "X", "real:1.5"},  // a JSON number by its value, never the comma rule
      {R"({"X":1E2})", "X", "real:100"},
      {R"({"X":"1,5"})", "X", "text:1,5"},
      {R"({"X":true})", "X", "bool:true"},
      {R"({"X":null})", "X", "text:null"},
      {R"({"X":[1, {"a":"b"}]})", "X", R"(text:[1,{"a":"b"}])"},
      {R"({"X":{"Y":1}})", "X", R"(text:{"Y":1})"},
      {R"({"A":{"X":1},"X":2})", "X", "int:1"},  // the first at any depth
      {R"([{"Y":"X"},{"X":3}])", "X", "int:3"},  // a value "X" is not a member
      {R"({"x":1})", "X", "text:"},
      {R"({"X":18446744073709551615})", "X", "int:0"},
      {R"({"X":7,"Y": )", "X", "int:7"},  // the rest of the text is not read
      {R"({"Y":,"X":7})", "X", "text:"},
      {"não é json", "X", "text:"},
      {"", "X", "text:"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Descrever(UtilsXE::getCampoJson(c.json, c.campo)), c.esperado) << c.json;
  }
}

// ---------------------------------------------------------------------------------------------
// CdsToJson

TDataSetMemoria TabelaParaJson(const std::string& nome = "a\"b/c\\d\ne\tf\x01g ção") {
  // Two-row table with one field of each type that CdsToJson formats differently. The default name
  // holds a quote, slash, backslash, newline, tab, a control character and non-ASCII text to test
  // escaping. The second row is posted with no values, so all its fields are null.
  TDataSetMemoria ds;
  ds.AdicionarCampo("ID", TFieldType::ftInteger);
  ds.AdicionarCampo("NOME", TFieldType::ftString, 40);
  ds.AdicionarCampo("VALOR", TFieldType::ftFloat);
  ds.AdicionarCampo("PRECO", TFieldType::ftFMTBcd, 2);
  ds.AdicionarCampo("OK", TFieldType::ftBoolean);
  ds.AdicionarCampo("DATA", TFieldType::ftDate);
  ds.AdicionarCampo("BCD", TFieldType::ftBCD, 2);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("ID").SetAsInteger(5);
  ds.FieldByName("NOME").SetAsString(nome);
  ds.FieldByName("VALOR").SetAsFloat(12.5);
  // 0.1 + 0.2 is not exactly 0.3 in binary; the two-decimal FMTBcd field is expected to come out
  // as 0.3.
  ds.FieldByName("PRECO").SetAsFloat(0.1 + 0.2);
  ds.FieldByName("OK").SetAsBoolean(true);
  ds.FieldByName("DATA").SetAsDateTime(Dia(2024, 1, 15));
  // Unlike the numeric PRECO, this BCD field is expected in the JSON as the quoted comma text
  // "1,5".
  ds.FieldByName("BCD").SetAsFloat(1.5);
  ds.Post();
  ds.Append();  // all null
  ds.Post();
  return ds;
}

TEST(UtilsXECdsToJson, FormasDoResultado) {
  const TDataSetMemoria ds = TabelaParaJson();
  const std::string linhas =
      R"([{"ID":5,"NOME":"a\"b\/c\\d\ne\tf\u0001g ção","VALOR":12.5,"PRECO":0.3,"OK":true,)"
      R"("DATA":"15\/01\/2024","BCD":"1,5"},)"
      R"({"ID":0,"NOME":"","VALOR":0,"PRECO":0,"OK":false,"DATA":"","BCD":""}])";
  // A non-empty member name wraps the array in an object; an empty name returns the bare array.
  EXPECT_EQ(UtilsXE::CdsToJson(ds, "OBJ", false), "{\"OBJ\":" + linhas + "}");
  EXPECT_EQ(UtilsXE::CdsToJson(ds, "", false), linhas);

  // With the envelope flag set, the result is {"RET":0,"OBJ":...} with the rows as one JSON
  // string, whatever member name is passed; "membro" does not appear in it.
  const std::string padrao = UtilsXE::CdsToJson(ds, "membro", true);
  const auto raiz = JsonLeitor::parse(padrao);
  ASSERT_TRUE(raiz.has_value()) << padrao;
  EXPECT_EQ(raiz->membro("RET")->lexema(), "0");
  ASSERT_TRUE(raiz->membro("OBJ")->isTexto());
  EXPECT_EQ(raiz->membro("OBJ")->texto(), linhas);

  // The quote is escaped exactly once: the text reads back as the value.
  const auto lido = JsonLeitor::parse(linhas);
  ASSERT_TRUE(lido.has_value());
  EXPECT_EQ(lido->itens()[0].membro("NOME")->texto(), "a\"b/c\\d\ne\tf\x01g ção");

  // A table with fields but no rows gives an empty array in each of the three forms.
  TDataSetMemoria vazio;
  vazio.AdicionarCampo("A", TFieldType::ftInteger);
  vazio.CreateDataSet();
  EXPECT_EQ(UtilsXE::CdsToJson(vazio, "member", false), R"({"member":[]})");
  EXPECT_EQ(UtilsXE::CdsToJson(vazio, "", false), "[]");
  EXPECT_EQ(UtilsXE::CdsToJson(vazio, "m", true), R"({"RET":0,"OBJ":"[]"})");
}

TEST(UtilsXECdsToJson, PeloXml) {
  // (XML 1.0 cannot carry a control character such as \x01: the XML tests keep to the others.)
  const TDataSetMemoria ds = TabelaParaJson("a\"b/c\\d\ne\tf g ção");
  // The XML-based converters must give exactly what direct dataset conversion gives.
  // VariantXmlParaJson returns text that is not XML unchanged.
  EXPECT_EQ(UtilsXE::CdsXmlToJson(ds.XMLData(), "OBJ"), UtilsXE::CdsToJson(ds, "OBJ", false));
  EXPECT_EQ(VariantXmlParaJson(ds.XMLData(), "X"), UtilsXE::CdsToJson(ds, "X", false));
  EXPECT_EQ(VariantXmlParaJson(R"({"A":1})", "X"), R"({"A":1})");
  // IsXml is case-sensitive and needs the declaration at the very first character; a leading space
  // fails.
  EXPECT_TRUE(IsXml("<?xml version=\"1.0\"?><a/>"));
  EXPECT_FALSE(IsXml("<?XML version=\"1.0\"?><a/>"));
  EXPECT_FALSE(IsXml(" <?xml"));
  // This writer emits every value as a string: comma decimals, "True", unescaped slashes, and
  // nulls as empty strings.
  EXPECT_EQ(UtilsXE::CdsXmlToJsonWRITER(ds, "LINHAS"),
            R"({"LINHAS":[{"ID":"5","NOME":"a\"b/c\\d\ne\tf g ção","VALOR":"12,5","PRECO":"0,3",)"
            R"("OK":"True","DATA":"15/01/2024","BCD":"1,5"},)"
            R"({"ID":"","NOME":"","VALOR":"","PRECO":"","OK":"","DATA":"","BCD":""}]})");
}

// ---------------------------------------------------------------------------------------------
// Entities and tables

TEST(UtilsXEEntidade, CarregadaDeUmDatapacket) {
  // The field order differs from the entity, one attribute name is upper-case, and the extra field
  // "outro" has no property. The date-time is stored as text, the date as yyyymmdd and the boolean
  // as "TRUE". The result matches the first row, so the second row with key 13 does not overwrite
  // it.
  const std::string xml = R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
                          R"(<FIELD attrname="ite_cd_item" fieldtype="i4"/>)"
                          R"(<FIELD attrname="ITE_DS_NOME" fieldtype="string" WIDTH="30"/>)"
                          R"(<FIELD attrname="ite_vl_preco" fieldtype="r8"/>)"
                          R"(<FIELD attrname="ite_vl_total" fieldtype="fixedFMT" WIDTH="15" DECIMALS="4"/>)"
                          R"(<FIELD attrname="ite_bl_ativo" fieldtype="boolean"/>)"
                          R"(<FIELD attrname="ite_dt_cadastro" fieldtype="string" WIDTH="19"/>)"
                          R"(<FIELD attrname="ite_dt_validade" fieldtype="date"/>)"
                          R"(<FIELD attrname="ite_cd_grande" fieldtype="i8"/>)"
                          R"(<FIELD attrname="outro" fieldtype="string" WIDTH="5"/>)"
                          R"(</FIELDS><PARAMS/></METADATA><ROWDATA>)"
                          R"(<ROW ite_cd_item="12" ITE_DS_NOME="Óleo &quot;2T&quot;" ite_vl_preco="12.5" )"
                          R"(ite_vl_total="99.1234" ite_bl_ativo="TRUE" ite_dt_cadastro="15/01/2024 10:30:00" )"
                          R"(ite_dt_validade="20250630" ite_cd_grande="5000000000" outro="x"/>)"
                          R"(<ROW ite_cd_item="13"/>)"
                          R"(</ROWDATA></DATAPACKET>)";
  // create and CarregarDeXmlCds into an existing object must give the same result.
  const TItemCdsTeste e = TItemCdsTeste::create(xml);
  EsperarItensIguais(e, ItemPreenchido());

  TItemCdsTeste direto;
  CarregarDeXmlCds(direto, xml);
  EsperarItensIguais(direto, ItemPreenchido());

  // A value that its property cannot take names the class and the field.
  const std::string ruim = R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
                           R"(<FIELD attrname="ite_cd_item" fieldtype="string" WIDTH="5"/>)"
                           R"(</FIELDS><PARAMS/></METADATA><ROWDATA><ROW ite_cd_item="abc"/></ROWDATA></DATAPACKET>)";
  // The failure must surface as Erro naming the class, field and value; ADD_FAILURE records a
  // missing throw without ending the test.
  try {
    TItemCdsTeste::create(ruim);
    ADD_FAILURE() << "no error";
  } catch (const Erro& erro) {
    EXPECT_STREQ(erro.what(),
                 "Erro ao carregar XMLData. Não foi possivel carregar o objeto TItemCdsTeste Erro ao "
                 "preencher atributo ite_cd_item Valor: abc");
  }
  // A document without datapacket structure also throws.
  EXPECT_THROW(TItemCdsTeste::create("<?xml version=\"1.0\"?><nada/>"), Erro);
}

TEST(UtilsXEEntidade, ObjetoParaTabelaEDeVolta) {
  const TItemCdsTeste item = ItemPreenchido();
  TDataSetMemoria ds;
  // On an empty dataset with both flags false, fields are created in declaration order with
  // upper-case names and one row is appended. Currency becomes ftFloat, text ftString of 250, and
  // both date kinds ftDateTime.
  UtilsXE::ObjetoToCds(ds, item, false, false);
  struct Esperado {
    const char* nome;
    TFieldType tipo;
    int tamanho;
  };
  const std::vector<Esperado> campos = {
      {"ITE_CD_ITEM", TFieldType::ftInteger, 0},       {"ITE_CD_GRANDE", TFieldType::ftLargeint, 0},
      {"ITE_DS_NOME", TFieldType::ftString, 250},      {"ITE_VL_PRECO", TFieldType::ftFloat, 0},
      {"ITE_VL_TOTAL", TFieldType::ftFloat, 0},        {"ITE_BL_ATIVO", TFieldType::ftBoolean, 0},
      {"ITE_DT_CADASTRO", TFieldType::ftDateTime, 0},  {"ITE_DT_VALIDADE", TFieldType::ftDateTime, 0},
  };
  ASSERT_EQ(ds.FieldCount(), static_cast<int>(campos.size()));
  for (std::size_t i = 0; i < campos.size(); ++i) {
    EXPECT_EQ(ds.Campos()[i].nome, campos[i].nome);
    EXPECT_EQ(ds.Campos()[i].tipo, campos[i].tipo) << campos[i].nome;
    EXPECT_EQ(ds.Campos()[i].tamanho, campos[i].tamanho) << campos[i].nome;
  }
  ASSERT_EQ(ds.RecordCount(), 1);
  // Dates and Booleans are written too.
  EXPECT_TRUE(ds.FieldByName("ITE_BL_ATIVO").AsBoolean());
  EXPECT_EQ(ds.FieldByName("ITE_DT_VALIDADE").AsDateTime(), Dia(2025, 6, 30));

  TItemCdsTeste volta;
  // Reading the packet into a fresh entity restores every property, so names and types survive the
  // XML.
  UtilsXE::CdsXmlToObjeto(volta, ds.XMLData());
  EsperarItensIguais(volta, item);

  // Editing writes into the current row; structure only adds no row.
  TItemCdsTeste outro = item;
  outro.ite_ds_nome = "outro";
  // With the last flag set, the current row is edited instead of a new one appended, so the count
  // stays 1.
  UtilsXE::ObjetoToCds(ds, outro, false, true);
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName("ITE_DS_NOME").AsString(), "outro");
  TDataSetMemoria estrutura;
  // With the structure flag set, only fields are created: the dataset is active with 8 fields and
  // no rows.
  UtilsXE::ObjetoToCds(estrutura, item, true, false);
  EXPECT_EQ(estrutura.FieldCount(), 8);
  EXPECT_TRUE(estrutura.Active());
  EXPECT_TRUE(estrutura.IsEmpty());

  // A table of text fields takes the properties as text.
  TDataSetMemoria textos;
  textos.AdicionarCampo("ite_dt_validade", TFieldType::ftString, 10);
  textos.AdicionarCampo("ite_vl_total", TFieldType::ftString, 10);
  textos.CreateDataSet();
  UtilsXE::ObjetoToCds(textos, item, false, false);
  EXPECT_EQ(textos.FieldByName("ite_dt_validade").AsString(), "30/06/2025");
  EXPECT_EQ(textos.FieldByName("ite_vl_total").AsString(), "99,1234");
}

TEST(UtilsXEEntidade, ObjetoEListaParaJson) {
  TItemCdsTeste a;
  a.ite_cd_item = 1;
  a.ite_ds_nome = "A";
  TItemCdsTeste b;
  b.ite_cd_item = 2;
  // ObjetoToJson returns the entity's ToString text, optionally wrapped as the value of OBJ.
  EXPECT_EQ(UtilsXE::ObjetoToJson(a, false), a.ToString());
  EXPECT_EQ(UtilsXE::ObjetoToJson(a, true), "{\"OBJ\":" + a.ToString() + "}");

  const std::vector<const TItemCdsTeste*> lista = {&a, &b};
  // Each element is written as a JSON string holding the entity's text, not as a nested object.
  const std::string texto = UtilsXE::ListaObjetoToJson(lista, false);
  const auto raiz = JsonLeitor::parse(texto);
  ASSERT_TRUE(raiz && raiz->isLista()) << texto;
  ASSERT_EQ(raiz->itens().size(), 2u);
  EXPECT_EQ(raiz->itens()[0].texto(), a.ToString());  // each element a JSON string
  EXPECT_EQ(raiz->itens()[1].texto(), b.ToString());
  EXPECT_EQ(UtilsXE::ListaObjetoToJson(std::vector<TItemCdsTeste>{}, true), R"({"OBJ":[]})");
}

TEST(UtilsXEEntidade, ListasDeJson) {
  // JsonListObjeto creates instances by class name, so the class is registered first; an unknown
  // name throws Erro.
  RegistrarEntidade<TItemCdsTeste>();
  const std::string json = R"([{"ite_cd_item":1,"ite_ds_nome":"A"},{"ITE_CD_ITEM":2}])";
  // Names match regardless of case, as with ITE_CD_ITEM. A top-level object instead of an array
  // yields an empty list.
  const auto lista = UtilsXE::JsonListObjeto(json, "TItemCdsTeste");
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(static_cast<const TItemCdsTeste&>(*lista[0]).ite_ds_nome, "A");
  EXPECT_EQ(static_cast<const TItemCdsTeste&>(*lista[1]).ite_cd_item, 2);
  EXPECT_TRUE(UtilsXE::JsonListObjeto(R"({"ite_cd_item":1})", "TItemCdsTeste").empty());
  EXPECT_THROW(UtilsXE::JsonListObjeto(json, "TClasseQueNaoExiste"), Erro);

  // One object per element, each starting from the model's values.
  TItemCdsTeste modelo;
  modelo.ite_ds_nome = "modelo";
  modelo.ite_vl_preco = 3.5;
  // Each element starts from its own copy of the model, so members it lacks keep the model's
  // values, such as p1's name and price.
  const auto definidos = UtilsXE::JsonListObjetoDefinido(json, modelo);
  ASSERT_EQ(definidos.size(), 2u);
  EXPECT_NE(definidos[0].get(), definidos[1].get());
  const auto& p0 = static_cast<const TItemCdsTeste&>(*definidos[0]);
  const auto& p1 = static_cast<const TItemCdsTeste&>(*definidos[1]);
  EXPECT_EQ(p0.ite_cd_item, 1);
  EXPECT_EQ(p0.ite_ds_nome, "A");
  EXPECT_EQ(p1.ite_cd_item, 2);
  EXPECT_EQ(p1.ite_ds_nome, "modelo");
  EXPECT_EQ(p1.ite_vl_preco, 3.5);
  EXPECT_EQ(modelo.ite_cd_item, 0);  // the model is left alone

  std::vector<std::unique_ptr<TGenericEntity>> destino;
  // With a valid list and a registered class, an empty return is expected.
  EXPECT_TRUE(UtilsXE::JsonToListaObjeto(json, destino, "TItemCdsTeste").empty());
}

// ---------------------------------------------------------------------------------------------
// JsonToCds

TEST_F(UtilsXELog, JsonToCdsCriaCamposPeloPrimeiroValor) {
  // The first row fixes each type: whole numbers ftInteger, or ftLargeint beyond 32 bits; 2.5
  // ftFloat; true ftBoolean; and dd/mm/yyyy with or without time ftDateTime. A two-digit year
  // stays ftString, as does null. A member first seen on a later row, NOVO, is appended as
  // ftString.
  const std::string json =
      R"({"RET":0,"OBJ":[{"ID":1,"NOME":"A","PRECO":2.5,"OK":true,"DATA":"15/01/2024",)"
      R"("QUANDO":"15/01/2024 10:00:00","CURTA":"15/01/24","GRANDE":5000000000,"NADA":null},)"
      R"({"ID":2,"NOME":"B","PRECO":3,"NOVO":"x"}]})";
  std::unique_ptr<TDataSetMemoria> ds;
  // The last argument set creates fields from the JSON, and the unique_ptr receives a new dataset.
  UtilsXE::JsonToCds(ds, json, "OBJ", true);
  ASSERT_TRUE(ds);
  struct Esperado {
    const char* nome;
    TFieldType tipo;
  };
  const std::vector<Esperado> campos = {
      {"ID", TFieldType::ftInteger},    {"NOME", TFieldType::ftString},
      {"PRECO", TFieldType::ftFloat},   {"OK", TFieldType::ftBoolean},
      {"DATA", TFieldType::ftDateTime}, {"QUANDO", TFieldType::ftDateTime},
      {"CURTA", TFieldType::ftString},  {"GRANDE", TFieldType::ftLargeint},
      {"NADA", TFieldType::ftString},   {"NOVO", TFieldType::ftString},
  };
  ASSERT_EQ(ds->FieldCount(), static_cast<int>(campos.size()));
  for (std::size_t i = 0; i < campos.size(); ++i) {
    EXPECT_EQ(ds->Campos()[i].nome, campos[i].nome);
    EXPECT_EQ(ds->Campos()[i].tipo, campos[i].tipo) << campos[i].nome;
  }
  // Text fields created from JSON are 255 wide.
  EXPECT_EQ(ds->FieldByName("NOME").Size(), 255);
  ASSERT_EQ(ds->RecordCount(), 2);
  // After loading, the cursor is back on the first record.
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(ds->FieldByName("DATA").AsDateTime(), Dia(2024, 1, 15));
  EXPECT_EQ(ds->FieldByName("QUANDO").AsDateTime(), Dia(2024, 1, 15, 10));
  EXPECT_EQ(ds->FieldByName("GRANDE").AsLargeInt(), 5000000000LL);
  EXPECT_TRUE(ds->FieldByName("NADA").IsNull());
  EXPECT_TRUE(ds->FieldByName("NOVO").IsNull());
  ds->Next();
  EXPECT_EQ(ds->FieldByName("NOME").AsString(), "B");
  EXPECT_DOUBLE_EQ(ds->FieldByName("PRECO").AsFloat(), 3.0);
  EXPECT_EQ(ds->FieldByName("NOVO").AsString(), "x");
  // A member missing from a row leaves that field null.
  EXPECT_TRUE(ds->FieldByName("OK").IsNull());

  // JsonToXml must produce the same datapacket that the dataset filled by JsonToCds writes.
  EXPECT_EQ(TDataSetMemoria::DeXml(UtilsXE::JsonToXml(json, "OBJ")).XMLData(), ds->XMLData());
}

TEST_F(UtilsXELog, JsonToCdsNosCamposExistentes) {
  auto ds = std::make_unique<TDataSetMemoria>();
  ds->AdicionarCampo("ID", TFieldType::ftInteger);
  ds->AdicionarCampo("QTD", TFieldType::ftFloat);
  ds->AdicionarCampo("TXT", TFieldType::ftString, 10);
  ds->CreateDataSet();
  // The member is found nested under X. With false, only existing fields are filled. "abc" cannot
  // go into the integer ID, so it is logged and skipped while the row is kept. "1.234,5" reads as
  // 1234.5, and the number 10.50 keeps its JSON spelling in the text field.
  UtilsXE::JsonToCds(ds, R"({"X":{"LINHAS":[{"ID":"abc","QTD":"1.234,5","TXT":10.50,"NOVO":1},)"
                         R"({"ID":3,"QTD":2}]}})",
                     "LINHAS", false);
  EXPECT_EQ(ds->FieldCount(), 3);  // NOVO is not added
  ASSERT_EQ(ds->RecordCount(), 2);
  EXPECT_TRUE(ds->FieldByName("ID").IsNull());  // logged and skipped, the row kept
  EXPECT_DOUBLE_EQ(ds->FieldByName("QTD").AsFloat(), 1234.5);
  EXPECT_EQ(ds->FieldByName("TXT").AsString(), "10.50");
  ds->Next();
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 3);
  EXPECT_TRUE(Contem(Log(), "JsonToCds ID - abc: ")) << Log();

  // A secret member's value never reaches the log.
  ds->AdicionarCampo("USU_CD_SENHA", TFieldType::ftInteger);
  UtilsXE::JsonToCds(ds, R"({"OBJ":[{"USU_CD_SENHA":"segredo123"}]})", "OBJ", false);
  EXPECT_TRUE(Contem(Log(), "JsonToCds USU_CD_SENHA - ***")) << Log();
  EXPECT_FALSE(Contem(Log(), "segredo123")) << Log();

  // Unparseable text throws Erro, while a missing member raises nothing and adds no rows, leaving
  // 3 records.
  EXPECT_THROW(UtilsXE::JsonToCds(ds, "{não é json", "OBJ", true), Erro);
  UtilsXE::JsonToCds(ds, R"({"OUTRO":[{"ID":9}]})", "OBJ", true);  // no such member
  EXPECT_EQ(ds->RecordCount(), 3);
}

// ---------------------------------------------------------------------------------------------
// Older answer forms

TEST(UtilsXERespostas, MontadasComoJson) {
  // The text is escaped into a JSON string under the given member, after RET 0.
  EXPECT_EQ(UtilsXE::RetornaObjeto("a\"b", "OBJ"), R"({"RET":0,"OBJ":"a\"b"})");
  // Arguments are name/value pairs, and a pair with an empty name is dropped along with its value.
  EXPECT_EQ(UtilsXE::MontaConteudoJsonParametros("A", "1", "", "ignorado", "C", "x\"y"),
            R"({"A":"1","C":"x\"y"})");

  // Each call adds a member converted by the field type and returns the object's text. Integer
  // text becomes a number and a date-time serial becomes dd/mm/yyyy hh:mm:ss. With nullptr, a
  // one-member object is built, here with a string because the type is ftString.
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  UtilsXE::MontaConteudoJson("QTD", std::string("3"), &obj, TFieldType::ftInteger);
  UtilsXE::MontaConteudoJson("VALOR", 2.5, &obj, TFieldType::ftFloat);
  UtilsXE::MontaConteudoJson("DATA", CodificarDataHora({2024, 1, 15, 8, 0, 0, 0}), &obj,
                             TFieldType::ftDateTime);
  EXPECT_EQ(UtilsXE::MontaConteudoJson("NOME", std::string("Zé"), &obj, TFieldType::ftString),
            R"({"QTD":3,"VALOR":2.5,"DATA":"15/01/2024 08:00:00","NOME":"Zé"})");
  EXPECT_EQ(TextoJson(obj), R"({"QTD":3,"VALOR":2.5,"DATA":"15/01/2024 08:00:00","NOME":"Zé"})");
  EXPECT_EQ(UtilsXE::MontaConteudoJson("N", int64_t{7}, nullptr, TFieldType::ftString), R"({"N":"7"})");

  struct Caso {
    std::string mensagem, padrao, dados, esperadoMensagem, esperadoAviso;
  };
  // With an empty message, the default is returned, or the data when given, unwrapped. Otherwise
  // the message goes under SERVIDOR_MENSAGEM or SERVIDOR_AVISO, plus SERVIDOR_DADOS as a string
  // when there is data.
  const std::vector<Caso> casos = {
      {"", "padrão", "", "padrão", "padrão"},
      {"", "padrão", "dados", "padrão", "dados"},
      {"falhou \"x\"", "p", "", R"({"SERVIDOR_MENSAGEM":"falhou \"x\""})", R"({"SERVIDOR_AVISO":"falhou \"x\""})"},
      {"m", "p", "{\"A\":1}", R"({"SERVIDOR_MENSAGEM":"m","SERVIDOR_DADOS":"{\"A\":1}"})",
       R"({"SERVIDOR_AVISO":"m","SERVIDOR_DADOS":"{\"A\":1}"})"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(UtilsXE::MensagemRetorno(c.mensagem, c.padrao, c.dados), c.esperadoMensagem);
    EXPECT_EQ(UtilsXE::AvisoRetorno(c.mensagem, c.padrao, c.dados), c.esperadoAviso);
  }
  // A quote in the message keeps the answer one valid object of one member.
  const auto lido = JsonLeitor::parse(UtilsXE::MensagemRetorno(R"(x","SERVIDOR_DADOS":"y)", "", ""));
  ASSERT_TRUE(lido.has_value());
  EXPECT_EQ(lido->membros().size(), 1u);
}

TEST_F(UtilsXELog, RetornoOk) {
  TItemCdsTeste e = ItemPreenchido();
  // An empty answer fails and resets the passed entity to its defaults.
  EXPECT_FALSE(UtilsXE::RetornoOk("", &e));
  EXPECT_EQ(e.ite_cd_item, 0);  // cleared
  EXPECT_EQ(e.ite_ds_nome, "");

  // A SERVIDOR_MENSAGEM under OBJ fails, and the message and the whole answer are logged; a
  // password member's value stays out of the log.
  const std::string falha = R"({"OBJ":{"SERVIDOR_MENSAGEM":"Sem estoque"}})";
  EXPECT_FALSE(UtilsXE::RetornoOk(falha, nullptr));
  EXPECT_TRUE(Contem(Log(), "Mensagem-Retorno: Sem estoque - " + falha)) << Log();
  EXPECT_FALSE(UtilsXE::RetornoOk(R"({"OBJ":{"SERVIDOR_MENSAGEM":"Negado","usu_ds_senha":"s3nh4"}})", nullptr));
  EXPECT_TRUE(Contem(Log(), "Mensagem-Retorno: Negado - ")) << Log();
  EXPECT_FALSE(Contem(Log(), "s3nh4")) << Log();

  TItemCdsTeste dados;
  // A SERVIDOR_AVISO counts as success, and the entity is loaded from the OBJ inside
  // SERVIDOR_DADOS. A plain OBJ object is loaded directly.
  EXPECT_TRUE(UtilsXE::RetornoOk(
      R"({"OBJ":{"SERVIDOR_AVISO":"Atenção","SERVIDOR_DADOS":{"OBJ":{"ite_cd_item":4}}}})", &dados));
  EXPECT_EQ(dados.ite_cd_item, 4);
  TItemCdsTeste direto;
  EXPECT_TRUE(UtilsXE::RetornoOk(R"({"RET":0,"OBJ":{"ite_cd_item":6,"ite_ds_nome":"N"}})", &direto));
  EXPECT_EQ(direto.ite_cd_item, 6);
  EXPECT_EQ(direto.ite_ds_nome, "N");

  std::unique_ptr<TDataSetMemoria> ds;
  // An XML answer carrying a message from UtilsDS::MensagemRetorno fails, while a datapacket
  // without one succeeds.
  const std::string xml = UtilsDS::MensagemRetorno(ds, "Falha no XML", false);
  EXPECT_FALSE(UtilsXE::RetornoOk(xml, nullptr));
  std::unique_ptr<TDataSetMemoria> semMensagem = std::make_unique<TDataSetMemoria>();
  semMensagem->AdicionarCampo("A", TFieldType::ftInteger);
  semMensagem->CreateDataSet();
  EXPECT_TRUE(UtilsXE::RetornoOk(semMensagem->XMLData(), nullptr));
}

}  // namespace
}  // namespace vorzo
