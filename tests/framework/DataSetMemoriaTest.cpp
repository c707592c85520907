#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Erro.hpp"
#include "framework/UtilsJson.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using nlohmann::ordered_json;

double Dia(int a, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return CodificarDataHora(PartesDataHora{a, m, d, h, mi, s, ms});
}

std::vector<unsigned char> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

using teste::Contem;

// ---------------------------------------------------------------------------------------------
// The XML round trip

struct CampoDeTeste {
  std::string nome;
  TFieldType tipo;
  int tamanho;
  ValorCampo valor;
};

// One field of every kind the table holds, with a value that would show a lossy writer.
std::vector<CampoDeTeste> CamposDeTodosOsTipos() {
  auto aninhado = std::make_shared<TDataSetMemoria>();
  aninhado->AdicionarCampo("PARCELA", TFieldType::ftInteger);
  aninhado->AdicionarCampo("OBS", TFieldType::ftString, 20);
  aninhado->CreateDataSet();
  for (int i = 1; i <= 2; ++i) {
    aninhado->Append();
    aninhado->FieldByName("PARCELA").SetAsInteger(i);
    aninhado->FieldByName("OBS").SetAsString(i == 1 ? "a \"b\" & <c>" : "");
    aninhado->Post();
  }
  return {
      {"NOME", TFieldType::ftString, 60, std::string("Pão & \"Café\" <já> 'x'\ttab\nlinha\rcr")},
      {"PEQUENO", TFieldType::ftSmallint, 0, int64_t{-32768}},
      {"INTEIRO", TFieldType::ftInteger, 0, int64_t{2147483647}},
      {"PALAVRA", TFieldType::ftWord, 0, int64_t{65535}},
      {"ATIVO", TFieldType::ftBoolean, 0, true},
      {"REAL", TFieldType::ftFloat, 0, 0.1 + 0.2},
      {"MOEDA", TFieldType::ftCurrency, 0, -1234.5678},
      {"BCD", TFieldType::ftBCD, 4, 12.3456},
      {"DATA", TFieldType::ftDate, 0, Dia(2024, 2, 29)},
      {"HORA", TFieldType::ftTime, 0, Dia(1899, 12, 30, 23, 59, 58, 7)},
      {"DATAHORA", TFieldType::ftDateTime, 0, Dia(2024, 1, 15, 14, 30, 5, 123)},
      {"BYTES", TFieldType::ftBytes, 4, Bytes(std::string("\x00\x01\xFF\x7F", 4))},
      {"VARBYTES", TFieldType::ftVarBytes, 10, Bytes("abc")},
      {"AUTO", TFieldType::ftAutoInc, 0, int64_t{7}},
      {"BLOB", TFieldType::ftBlob, 0, Bytes(std::string("\x89PNG\r\n\x1a\n\x00", 9))},
      {"MEMO", TFieldType::ftMemo, 0, std::string("memo com\nduas linhas e ç")},
      {"GRAFICO", TFieldType::ftGraphic, 0, Bytes("GIF89a")},
      {"FMTMEMO", TFieldType::ftFmtMemo, 0, std::string("{\\rtf1}")},
      {"FIXO", TFieldType::ftFixedChar, 3, std::string("AB ")},
      {"LARGO", TFieldType::ftWideString, 20, std::string("ação ñ 日本")},
      {"GRANDE", TFieldType::ftLargeint, 0, int64_t{-9223372036854775807LL - 1}},
      {"GUID", TFieldType::ftGuid, 38, std::string("{0F8FAD5B-D9CB-469F-A165-70867728950E}")},
      {"CARIMBO", TFieldType::ftTimeStamp, 0, Dia(1999, 12, 31, 23, 59, 59, 999)},
      {"FMTBCD", TFieldType::ftFMTBcd, 2, 98765432.1},
      {"LARGOMEMO", TFieldType::ftWideMemo, 0, std::string("wide memo ü")},
      {"VARIANTE", TFieldType::ftVariant, 0, std::string("qualquer")},
      {"LISTA", TFieldType::ftArray, 0, std::string("[1,2]")},
      {"ANINHADO", TFieldType::ftDataSet, 0, std::shared_ptr<const TDataSetMemoria>(aninhado)},
  };
}

TDataSetMemoria TabelaDeTodosOsTipos() {
  TDataSetMemoria ds;
  for (const auto& c : CamposDeTodosOsTipos()) ds.AdicionarCampo(c.nome, c.tipo, c.tamanho);
  ds.DefinicaoCampo(ds.IndiceCampo("BCD")).precisao = 10;
  ds.DefinicaoCampo(ds.IndiceCampo("FMTBCD")).precisao = 18;
  ds.CreateDataSet();
  ds.Append();
  for (const auto& c : CamposDeTodosOsTipos()) ds.FieldByName(c.nome).SetValue(c.valor);
  ds.Post();
  ds.Append();  // every field null
  ds.Post();
  ds.Append();  // empty text and empty bytes are values, not null
  ds.FieldByName("NOME").SetAsString("");
  ds.FieldByName("BLOB").SetAsBytes({});
  ds.Post();
  return ds;
}

void EsperarIguais(const TDataSetMemoria& a, const TDataSetMemoria& b);

void EsperarValoresIguais(const ValorCampo& x, const ValorCampo& y, const std::string& onde) {
  ASSERT_EQ(x.index(), y.index()) << onde;
  if (const auto* d = std::get_if<std::shared_ptr<const TDataSetMemoria>>(&x)) {
    EsperarIguais(**d, *std::get<std::shared_ptr<const TDataSetMemoria>>(y));
  } else if (const auto* r = std::get_if<double>(&x)) {
    EXPECT_EQ(*r, std::get<double>(y)) << onde;
  } else {
    EXPECT_TRUE(x == y) << onde;
  }
}

void EsperarIguais(const TDataSetMemoria& a, const TDataSetMemoria& b) {
  ASSERT_EQ(a.FieldCount(), b.FieldCount());
  for (int c = 0; c < a.FieldCount(); ++c) {
    const auto& da = a.Campos()[c];
    const auto& db = b.Campos()[c];
    EXPECT_EQ(da.nome, db.nome);
    EXPECT_EQ(da.tipo, db.tipo) << da.nome << ": " << NomeTipoCampo(db.tipo);
    EXPECT_EQ(da.tamanho, db.tamanho) << da.nome;
    EXPECT_EQ(da.subcampos.size(), db.subcampos.size()) << da.nome;
  }
  ASSERT_EQ(a.RecordCount(), b.RecordCount());
  for (int l = 0; l < a.RecordCount(); ++l) {
    for (int c = 0; c < a.FieldCount(); ++c) {
      EsperarValoresIguais(a.ValorLinha(l, c), b.ValorLinha(l, c),
                           a.Campos()[c].nome + " row " + std::to_string(l + 1));
    }
  }
}

TEST(DataSetMemoriaXml, IdaEVoltaComTodosOsTiposNulosEEscapes) {
  const TDataSetMemoria original = TabelaDeTodosOsTipos();
  const std::string xml = original.XMLData();
  const TDataSetMemoria lido = TDataSetMemoria::DeXml(xml);
  EsperarIguais(original, lido);
  EXPECT_EQ(lido.Campos()[lido.IndiceCampo("BCD")].precisao, 10);
  EXPECT_EQ(lido.RecNo(), 1);
  EXPECT_TRUE(lido.Active());
  // Written again, the packet is the same text.
  EXPECT_EQ(lido.XMLData(), xml);
}

TEST(DataSetMemoriaXml, FormaDoPacote) {
  TDataSetMemoria ds;
  ds.AdicionarCampo("NOME", TFieldType::ftString, 30);
  ds.AdicionarCampo("DATA", TFieldType::ftDate);
  ds.AdicionarCampo("QUANDO", TFieldType::ftDateTime);
  ds.AdicionarCampo("HORA", TFieldType::ftTime);
  ds.AdicionarCampo("VALOR", TFieldType::ftFMTBcd, 2);
  ds.AdicionarCampo("OK", TFieldType::ftBoolean);
  ds.AdicionarCampo("QTD", TFieldType::ftInteger);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("NOME").SetAsString("A&B \"C\"");
  ds.FieldByName("DATA").SetAsDateTime(Dia(2024, 1, 15));
  ds.FieldByName("QUANDO").SetAsDateTime(Dia(2024, 1, 15, 9, 5, 7, 45));
  ds.FieldByName("HORA").SetAsDateTime(Dia(1899, 12, 30, 9, 5, 7));
  ds.FieldByName("VALOR").SetAsFloat(1234.5);
  ds.FieldByName("OK").SetAsBoolean(false);
  ds.Post();
  const std::string xml = ds.XMLData();
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" standalone=\"yes\"?>", 0), 0u) << xml;
  for (const char* parte : {
           "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>",
           "<FIELD attrname=\"NOME\" fieldtype=\"string\" WIDTH=\"30\"/>",
           "<FIELD attrname=\"DATA\" fieldtype=\"date\"/>",
           "<FIELD attrname=\"QUANDO\" fieldtype=\"dateTime\"/>",
           "<FIELD attrname=\"VALOR\" fieldtype=\"fixedFMT\" WIDTH=\"32\" DECIMALS=\"2\"/>",
           "<FIELD attrname=\"OK\" fieldtype=\"boolean\"/>",
           "</FIELDS><PARAMS/></METADATA><ROWDATA>",
           "NOME=\"A&amp;B &quot;C&quot;\"",
           "DATA=\"20240115\"",
           "QUANDO=\"20240115T09:05:07045\"",
           "HORA=\"09:05:07000\"",
           "VALOR=\"1234.5\"",
           "OK=\"FALSE\"",
           "</ROWDATA></DATAPACKET>",
       }) {
    EXPECT_TRUE(Contem(xml, parte)) << parte << "\n" << xml;
  }
  // QTD is null: no attribute at all.
  EXPECT_FALSE(Contem(xml, "QTD=")) << xml;
}

TEST(DataSetMemoriaXml, NomesDeColunaQueNaoSaoNomesXml) {
  const std::vector<std::string> nomes = {"valor total", "count(*)", "1col", "a:b", "?column?",
                                          "a_x0020_b", "preço"};
  TDataSetMemoria ds;
  for (const auto& n : nomes) ds.AdicionarCampo(n, TFieldType::ftString, 10);
  ds.CreateDataSet();
  ds.Append();
  for (std::size_t i = 0; i < nomes.size(); ++i) ds.Fields(static_cast<int>(i)).SetAsString("v" + std::to_string(i));
  ds.Post();
  const std::string xml = ds.XMLData();
  EXPECT_TRUE(Contem(xml, "valor_x0020_total=\"v0\"")) << xml;
  EXPECT_TRUE(Contem(xml, "preço=\"v6\"")) << xml;
  const TDataSetMemoria lido = TDataSetMemoria::DeXml(xml);
  ASSERT_EQ(lido.FieldCount(), static_cast<int>(nomes.size()));
  for (std::size_t i = 0; i < nomes.size(); ++i) {
    EXPECT_EQ(lido.Campos()[i].nome, nomes[i]);
    EXPECT_EQ(lido.Fields(static_cast<int>(i)).AsString(), "v" + std::to_string(i)) << nomes[i];
  }
}

TEST(DataSetMemoriaXml, PacoteDeOutroProdutor) {
  // Line breaks between elements, PARAMS with attributes, a RowState and an unknown attribute.
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<DATAPACKET Version="2.0">
  <METADATA>
    <FIELDS>
      <FIELD attrname="CODIGO" fieldtype="i4"/>
      <FIELD attrname="NOME" fieldtype="string" WIDTH="40"/>
      <FIELD attrname="PRECO" fieldtype="r8" SUBTYPE="Money"/>
      <FIELD attrname="EMISSAO" fieldtype="SQLdateTime"/>
      <FIELD attrname="FOTO" fieldtype="bin.hex" SUBTYPE="Binary"/>
      <FIELD attrname="NOVO" fieldtype="tipoQueNaoExiste"/>
    </FIELDS>
    <PARAMS DEFAULT_ORDER="1" PRIMARY_KEY="1" LCID="1046"/>
  </METADATA>
  <ROWDATA>
    <ROW RowState="4" CODIGO="12" NOME="Jos&#233; &amp; Cia" PRECO="5.99" EMISSAO="20230704T08:00:00" FOTO="AAEC" EXTRA="x" NOVO="?"/>
    <ROW CODIGO="13"/>
  </ROWDATA>
</DATAPACKET>)";
  TDataSetMemoria ds = TDataSetMemoria::DeXml(xml);
  ASSERT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.FieldByName("PRECO").DataType(), TFieldType::ftCurrency);
  EXPECT_EQ(ds.FieldByName("EMISSAO").DataType(), TFieldType::ftTimeStamp);
  EXPECT_EQ(ds.FieldByName("NOVO").DataType(), TFieldType::ftString);
  EXPECT_EQ(ds.FieldByName("CODIGO").AsInteger(), 12);
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "José & Cia");
  EXPECT_DOUBLE_EQ(ds.FieldByName("PRECO").AsFloat(), 5.99);
  EXPECT_EQ(ds.FieldByName("EMISSAO").AsDateTime(), Dia(2023, 7, 4, 8));
  EXPECT_EQ(ds.FieldByName("FOTO").AsBytes(), (std::vector<unsigned char>{0, 1, 2}));
  EXPECT_EQ(ds.FieldByName("NOVO").AsString(), "?");
  ds.Next();
  EXPECT_EQ(ds.FieldByName("CODIGO").AsInteger(), 13);
  EXPECT_TRUE(ds.FieldByName("NOME").IsNull());
  EXPECT_TRUE(ds.FieldByName("EMISSAO").IsNull());
}

TEST(DataSetMemoriaXml, TextoRecusadoDeixaATabelaComoEstava) {
  struct Caso {
    const char* nome;
    std::string xml;
  };
  const std::string campos = R"(<METADATA><FIELDS><FIELD attrname="A" fieldtype="i4"/><FIELD attrname="D" fieldtype="date"/></FIELDS><PARAMS/></METADATA>)";
  const std::vector<Caso> casos = {
      {"not XML", "isto não é XML"},
      {"malformed", "<?xml version=\"1.0\"?><DATAPACKET><METADATA>"},
      {"entity expansion",
       "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
       "<DATAPACKET Version=\"2.0\">" + campos + "<ROWDATA><ROW A=\"&b;\"/></ROWDATA></DATAPACKET>"},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<DATAPACKET Version=\"2.0\">" + campos + "<ROWDATA><ROW A=\"&x;\"/></ROWDATA></DATAPACKET>"},
      {"undeclared entity", "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\">" + campos +
                                "<ROWDATA><ROW A=\"&x;\"/></ROWDATA></DATAPACKET>"},
      {"other root", "<?xml version=\"1.0\"?><NFe/>"},
      {"no FIELDS", "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><ROWDATA/></DATAPACKET>"},
      {"FIELD without name", "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                             "<FIELD fieldtype=\"i4\"/></FIELDS></METADATA></DATAPACKET>"},
      {"repeated field", "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                         "<FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"a\" fieldtype=\"i4\"/>"
                         "</FIELDS></METADATA></DATAPACKET>"},
      {"integer that is not", "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\">" + campos +
                                  "<ROWDATA><ROW A=\"12a\"/></ROWDATA></DATAPACKET>"},
      {"impossible date", "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\">" + campos +
                              "<ROWDATA><ROW D=\"20230229\"/></ROWDATA></DATAPACKET>"},
      {"bytes its declared encoding has not", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><DATAPACKET Version=\"2.0\">" +
                                                  campos + "<ROWDATA><ROW A=\"" + std::string("\xFF\xFE\x00\x01\x81", 5) +
                                                  "\"/></ROWDATA></DATAPACKET>"},
  };
  // libxml2 quotes what it cannot read: none of it may reach standard error (the journal).
  testing::internal::CaptureStderr();
  for (const auto& c : casos) {
    TDataSetMemoria ds;
    ds.AdicionarCampo("X", TFieldType::ftString, 5);
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("X").SetAsString("antes");
    ds.Post();
    EXPECT_THROW(ds.CarregarXMLData(c.xml), Erro) << c.nome;
    ASSERT_EQ(ds.FieldCount(), 1) << c.nome;
    EXPECT_EQ(ds.FieldByName("X").AsString(), "antes") << c.nome;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DataSetMemoriaXml, PacoteSemLinhas) {
  TDataSetMemoria ds;
  ds.AdicionarCampo("A", TFieldType::ftInteger);
  ds.CreateDataSet();
  const TDataSetMemoria lido = TDataSetMemoria::DeXml(ds.XMLData());
  EXPECT_TRUE(lido.Active());
  EXPECT_TRUE(lido.IsEmpty());
  EXPECT_TRUE(lido.Eof());
  EXPECT_EQ(lido.RecNo(), 0);
  EXPECT_TRUE(lido.FieldByName("A").IsNull());
}

// ---------------------------------------------------------------------------------------------
// Navigation and editing

TDataSetMemoria TabelaNumerada(int linhas) {
  TDataSetMemoria ds;
  ds.AdicionarCampo("ID", TFieldType::ftInteger);
  ds.AdicionarCampo("NOME", TFieldType::ftString, 10);
  ds.CreateDataSet();
  for (int i = 1; i <= linhas; ++i) {
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(i);
    ds.FieldByName("NOME").SetAsString("n" + std::to_string(i));
    ds.Post();
  }
  ds.First();
  return ds;
}

std::vector<int> Ids(TDataSetMemoria& ds) {
  std::vector<int> r;
  for (ds.First(); !ds.Eof(); ds.Next()) r.push_back(ds.FieldByName("ID").AsInteger());
  return r;
}

TEST(DataSetMemoriaNavegacao, PercorrerDoPrimeiroAoFim) {
  TDataSetMemoria ds = TabelaNumerada(3);
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 3);  // Eof stays on the last row
  ds.Prior();
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);
  ds.SetRecNo(2);
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "n2");

  TDataSetMemoria vazia = TabelaNumerada(0);
  EXPECT_TRUE(vazia.Eof());
  EXPECT_TRUE(vazia.Bof());
  EXPECT_EQ(vazia.RecNo(), 0);
  EXPECT_TRUE(vazia.FieldByName("ID").IsNull());
}

TEST(DataSetMemoriaEdicao, IncluirEditarCancelarExcluir) {
  TDataSetMemoria ds = TabelaNumerada(3);
  ds.SetRecNo(2);
  ds.Insert();
  ds.FieldByName("ID").SetAsInteger(9);
  ds.Post();
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(Ids(ds), (std::vector<int>{1, 9, 2, 3}));

  ds.SetRecNo(3);
  ds.Edit();
  ds.FieldByName("NOME").SetAsString("mudou");
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "mudou");  // the buffer while editing
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "n2");

  ds.Edit();
  ds.FieldByName("NOME").SetAsString("mudou");
  ds.Next();  // moving posts the pending edit
  ds.SetRecNo(3);
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "mudou");

  ds.Append();
  ds.FieldByName("ID").SetAsInteger(10);
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 4);

  ds.Last();
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);  // the new last row
  ds.First();
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 9);  // the next row
  EXPECT_EQ(Ids(ds), (std::vector<int>{9, 2}));
}

TEST(DataSetMemoriaEdicao, RegrasDeEstado) {
  TDataSetMemoria ds = TabelaNumerada(1);
  EXPECT_THROW(ds.FieldByName("ID").SetAsInteger(5), Erro);  // not in edit or insert
  EXPECT_THROW(ds.FieldByName("NAOEXISTE"), Erro);
  EXPECT_FALSE(ds.FindField("NAOEXISTE").has_value());
  EXPECT_EQ(ds.FieldByName("id").FieldName(), "ID");  // names ignore case
  EXPECT_THROW(ds.AdicionarCampo("id", TFieldType::ftString, 1), Erro);
  EXPECT_THROW(ds.AdicionarCampo("", TFieldType::ftString, 1), Erro);

  TDataSetMemoria vazia = TabelaNumerada(0);
  vazia.Edit();  // on an empty table: a new row
  vazia.FieldByName("ID").SetAsInteger(1);
  vazia.Post();
  EXPECT_EQ(vazia.RecordCount(), 1);
  vazia.Delete();
  EXPECT_THROW(vazia.Delete(), Erro);

  TDataSetMemoria fechada;
  EXPECT_THROW(fechada.CreateDataSet(), Erro);  // no fields
  fechada.AdicionarCampo("A", TFieldType::ftInteger);
  EXPECT_THROW(fechada.Append(), Erro);  // not created yet

  // A field added to a table with rows is null in them.
  TDataSetMemoria cheia = TabelaNumerada(2);
  cheia.AdicionarCampo("NOVO", TFieldType::ftFloat);
  EXPECT_TRUE(cheia.FieldByName("NOVO").IsNull());
  EXPECT_EQ(cheia.FieldByName("ID").AsInteger(), 1);
  EXPECT_TRUE(cheia.RemoverCampo("ID"));
  EXPECT_EQ(cheia.RecordCount(), 2);
  EXPECT_EQ(cheia.FieldByName("NOME").AsString(), "n1");
}

TEST(DataSetMemoriaEdicao, CopiaIndependente) {
  TDataSetMemoria a = TabelaNumerada(2);
  TDataSetMemoria b = a;
  b.Edit();
  b.FieldByName("NOME").SetAsString("outro");
  b.Post();
  b.Append();
  b.Post();
  EXPECT_EQ(a.RecordCount(), 2);
  EXPECT_EQ(a.FieldByName("NOME").AsString(), "n1");
  EXPECT_EQ(b.RecordCount(), 3);

  a.Limpar(false);
  EXPECT_TRUE(a.Active());
  EXPECT_EQ(a.FieldCount(), 2);
  EXPECT_TRUE(a.IsEmpty());
  a.Limpar(true);
  EXPECT_FALSE(a.Active());
  EXPECT_EQ(a.FieldCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Conversions of values

TEST(DataSetMemoriaConversao, ValoresNoTipoDoCampo) {
  struct Caso {
    TFieldType tipo;
    ValorCampo entrada;
    ValorCampo esperado;
  };
  const std::vector<Caso> casos = {
      {TFieldType::ftFloat, std::string("1234,5"), 1234.5},
      {TFieldType::ftFloat, int64_t{3}, 3.0},
      {TFieldType::ftFloat, std::string(""), ValorCampo{}},
      {TFieldType::ftInteger, std::string(" 42 "), int64_t{42}},
      {TFieldType::ftInteger, 2.5, int64_t{2}},
      {TFieldType::ftInteger, 3.5, int64_t{4}},
      {TFieldType::ftInteger, true, int64_t{1}},
      {TFieldType::ftInteger, std::string(""), ValorCampo{}},
      {TFieldType::ftString, int64_t{-7}, std::string("-7")},
      {TFieldType::ftString, 2.5, std::string("2,5")},
      {TFieldType::ftString, true, std::string("True")},
      {TFieldType::ftBoolean, std::string("S"), true},
      {TFieldType::ftBoolean, std::string("false"), false},
      {TFieldType::ftBoolean, int64_t{0}, false},
      {TFieldType::ftDate, std::string("15/01/2024 10:30"), Dia(2024, 1, 15)},
      {TFieldType::ftDate, Dia(2024, 1, 15, 10, 30), Dia(2024, 1, 15)},
      {TFieldType::ftTime, Dia(2024, 1, 15, 10, 30), Dia(1899, 12, 30, 10, 30)},
      {TFieldType::ftDateTime, std::string("2024-01-15 10:30:00"), Dia(2024, 1, 15, 10, 30)},
      {TFieldType::ftBlob, std::string("ab"), Bytes("ab")},
  };
  for (const auto& c : casos) {
    const ValorCampo r = ConverterParaTipo(c.entrada, c.tipo);
    EXPECT_TRUE(r == c.esperado) << NomeTipoCampo(c.tipo) << " from " << TextoDoValor(c.entrada, TFieldType::ftString)
                                 << " gave " << TextoDoValor(r, TFieldType::ftString);
  }
  const std::vector<std::pair<TFieldType, ValorCampo>> recusados = {
      {TFieldType::ftInteger, std::string("12a")},
      {TFieldType::ftInteger, std::string("1.5")},
      {TFieldType::ftFloat, std::string("1.234,5")},
      {TFieldType::ftBoolean, std::string("talvez")},
      {TFieldType::ftDate, std::string("31/02/2024")},
      {TFieldType::ftDate, true},
      {TFieldType::ftDataSet, std::string("x")},
  };
  for (const auto& [tipo, v] : recusados) {
    EXPECT_THROW(ConverterParaTipo(v, tipo), ErroConversao) << NomeTipoCampo(tipo);
  }
}

TEST(DataSetMemoriaConversao, LeituraPorTipo) {
  TDataSetMemoria ds;
  ds.AdicionarCampo("D", TFieldType::ftDateTime);
  ds.AdicionarCampo("F", TFieldType::ftFloat);
  ds.AdicionarCampo("S", TFieldType::ftString, 10);
  ds.AdicionarCampo("G", TFieldType::ftLargeint);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("D").SetAsDateTime(Dia(2024, 3, 1, 8, 0, 9));
  ds.FieldByName("F").SetAsFloat(0.1 + 0.2);
  ds.FieldByName("S").SetAsString("12,5");
  ds.FieldByName("G").SetAsInteger(int64_t{1} << 40);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("D").AsString(), "01/03/2024 08:00:09");
  EXPECT_EQ(ds.FieldByName("F").AsString(), "0,3");
  EXPECT_DOUBLE_EQ(ds.FieldByName("S").AsFloat(), 12.5);
  EXPECT_THROW(ds.FieldByName("S").AsInteger(), ErroConversao);
  EXPECT_EQ(ds.FieldByName("G").AsLargeInt(), int64_t{1} << 40);
  EXPECT_THROW(ds.FieldByName("G").AsInteger(), ErroConversao);  // beyond 32 bits
}

// ---------------------------------------------------------------------------------------------
// Filter and GetJSONArray

TDataSetMemoria TabelaParaFiltro() {
  TDataSetMemoria ds;
  ds.AdicionarCampo("ID", TFieldType::ftInteger);
  ds.AdicionarCampo("NOME", TFieldType::ftString, 10);
  ds.AdicionarCampo("VALOR", TFieldType::ftFloat);
  ds.AdicionarCampo("ATIVO", TFieldType::ftBoolean);
  ds.AdicionarCampo("DATA", TFieldType::ftDate);
  ds.CreateDataSet();
  struct L {
    int id;
    const char* nome;
    ValorCampo valor;
    bool ativo;
    double data;
  };
  const std::vector<L> linhas = {
      {1, "Ana", 10.5, true, Dia(2024, 1, 1)},
      {2, "Bruno", 3.0, false, Dia(2024, 2, 1)},
      {3, "O'Neil", ValorCampo{}, true, Dia(2024, 3, 1)},
      {4, "ana", -2.25, false, Dia(2024, 4, 1)},
  };
  for (const auto& l : linhas) {
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(l.id);
    ds.FieldByName("NOME").SetAsString(l.nome);
    ds.FieldByName("VALOR").SetValue(l.valor);
    ds.FieldByName("ATIVO").SetAsBoolean(l.ativo);
    ds.FieldByName("DATA").SetAsDateTime(l.data);
    ds.Post();
  }
  return ds;
}

TEST(DataSetMemoriaFiltro, Condicoes) {
  const TDataSetMemoria ds = TabelaParaFiltro();
  struct Caso {
    const char* filtro;
    std::vector<int> ids;
  };
  const std::vector<Caso> casos = {
      {"", {1, 2, 3, 4}},
      {"ID = 2", {2}},
      {"ID <> 2", {1, 3, 4}},
      {"id >= 3", {3, 4}},
      {"NOME = 'Ana'", {1}},  // text compares with case
      {"NOME = 'O''Neil'", {3}},
      {"VALOR > 3", {1}},
      {"VALOR >= 3.0 OR VALOR < 0", {1, 2, 4}},
      {"VALOR < 11 AND ATIVO = TRUE", {1}},
      {"VALOR IS NULL", {3}},
      {"VALOR IS NOT NULL AND NOT (ID = 1)", {2, 4}},
      {"VALOR = NULL", {3}},
      {"VALOR <> 3", {1, 4}},  // null is neither equal nor different
      {"DATA >= '01/02/2024' AND DATA < '2024-04-01'", {2, 3}},
      {"[NOME] = 'ana' OR (ID = 1 AND ATIVO = FALSE)", {4}},
      {"ID = '2'", {2}},
  };
  for (const auto& c : casos) {
    TDataSetMemoria f = ds.Filtrado(c.filtro);
    EXPECT_EQ(Ids(f), c.ids) << c.filtro;
  }
  for (const char* ruim : {"ID =", "ID = 'x", "NAOEXISTE = 1", "ID = 1 AND", "(ID = 1", "ID ! 1",
                           "ID = abc", "DATA = 'ontem'", "ID IS 1"}) {
    EXPECT_THROW(ds.Filtrado(ruim), Erro) << ruim;
  }
}

TEST(DataSetMemoriaFiltro, GetJSONArray) {
  const TDataSetMemoria ds = TabelaParaFiltro();
  EXPECT_EQ(TextoJson(UtilsJson::GetJSONArray(ds, "ID")), "[1,2,3,4]");
  EXPECT_EQ(TextoJson(UtilsJson::GetJSONArray(ds, "VALOR")), "[10.5,3,0,-2.25]");
  EXPECT_EQ(TextoJson(UtilsJson::GetJSONArray(ds, "NOME", "ATIVO = TRUE")), R"(["Ana","O'Neil"])");
  EXPECT_EQ(TextoJson(UtilsJson::GetJSONArray(ds, "DATA", "ID = 1")), R"(["01/01/2024"])");
  EXPECT_EQ(TextoJson(UtilsJson::GetJSONArray(ds, "ID", "ID > 10")), "[]");
  EXPECT_EQ(TextoJson(UtilsJson::GetJSONArray(TabelaNumerada(0), "ID")), "[]");
  EXPECT_THROW(UtilsJson::GetJSONArray(ds, "NAOEXISTE"), Erro);
}

// ---------------------------------------------------------------------------------------------
// Query results

class DataSetMemoriaBanco : public teste::TesteComBanco {};

TEST_F(DataSetMemoriaBanco, DeResultadoMapeiaTiposLinhasENulos) {
  TResultado r = Banco().Executar(
      "select * from (values "
      "('abc'::varchar, 1::int2, 2::int4, 3000000000::int8, true, 1.5::float8, 12.3400::numeric(10,4), "
      " 5.25::money, '2024-01-15'::date, '10:20:30.5'::time, '2024-01-15 10:20:30'::timestamp, "
      " '\\x00ff'::bytea, '14:00:00-03'::timetz, 'x'::text, 'ação'::text), "
      "(null, null, null, null, false, null, null, null, null, null, null, null, null, 'y', 'zé')) "
      "as t(texto, pequeno, inteiro, grande, logico, real, numero, dinheiro, data, hora, quando, "
      "binario, horafuso, codigo, codigo2)");
  const TDataSetMemoria ds = TDataSetMemoria::DeResultado(r);
  struct Esperado {
    const char* nome;
    TFieldType tipo;
  };
  const std::vector<Esperado> tipos = {
      {"texto", TFieldType::ftString},     {"pequeno", TFieldType::ftSmallint},
      {"inteiro", TFieldType::ftInteger},  {"grande", TFieldType::ftLargeint},
      {"logico", TFieldType::ftBoolean},   {"real", TFieldType::ftFloat},
      {"numero", TFieldType::ftFMTBcd},    {"dinheiro", TFieldType::ftCurrency},
      {"data", TFieldType::ftDate},        {"hora", TFieldType::ftTime},
      {"quando", TFieldType::ftDateTime},  {"binario", TFieldType::ftBlob},
      {"horafuso", TFieldType::ftTime},    {"codigo", TFieldType::ftString},
      {"codigo2", TFieldType::ftString},
  };
  ASSERT_EQ(ds.FieldCount(), static_cast<int>(tipos.size()));
  for (std::size_t i = 0; i < tipos.size(); ++i) {
    EXPECT_EQ(ds.Campos()[i].nome, tipos[i].nome);
    EXPECT_EQ(ds.Campos()[i].tipo, tipos[i].tipo) << tipos[i].nome;
  }
  EXPECT_EQ(ds.FieldByName("texto").Size(), 3);
  EXPECT_EQ(ds.FieldByName("codigo2").Size(), 4);  // characters, not bytes
  EXPECT_EQ(ds.FieldByName("numero").Size(), 4);   // decimals
  ASSERT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(ds.FieldByName("texto").AsString(), "abc");
  EXPECT_EQ(ds.FieldByName("pequeno").AsInteger(), 1);
  EXPECT_EQ(ds.FieldByName("grande").AsLargeInt(), 3000000000LL);
  EXPECT_TRUE(ds.FieldByName("logico").AsBoolean());
  EXPECT_DOUBLE_EQ(ds.FieldByName("real").AsFloat(), 1.5);
  EXPECT_DOUBLE_EQ(ds.FieldByName("numero").AsFloat(), 12.34);
  EXPECT_DOUBLE_EQ(ds.FieldByName("dinheiro").AsFloat(), 5.25);
  EXPECT_EQ(ds.FieldByName("data").AsDateTime(), Dia(2024, 1, 15));
  EXPECT_EQ(ds.FieldByName("hora").AsDateTime(), Dia(1899, 12, 30, 10, 20, 30, 500));
  EXPECT_EQ(ds.FieldByName("quando").AsDateTime(), Dia(2024, 1, 15, 10, 20, 30));
  EXPECT_EQ(ds.FieldByName("binario").AsBytes(), (std::vector<unsigned char>{0x00, 0xff}));
  EXPECT_EQ(ds.FieldByName("horafuso").AsDateTime(), Dia(1899, 12, 30, 14));
  for (int c = 0; c < ds.FieldCount(); ++c) {
    if (c == 4 || c >= 13) continue;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ds.ValorLinha(1, c))) << ds.Campos()[c].nome;
  }
  EXPECT_FALSE(ds.ValorLinha(1, 4) == ValorCampo{true});
  // The table survives its own XML.
  EsperarIguais(ds, TDataSetMemoria::DeXml(ds.XMLData()));
}

TEST_F(DataSetMemoriaBanco, NomesRepetidosEResultadoVazio) {
  const TDataSetMemoria ds = TDataSetMemoria::DeResultado(
      Banco().Executar("select 1 as codigo, 2 as codigo, 3 as CODIGO_1, 4 as codigo"));
  ASSERT_EQ(ds.FieldCount(), 4);
  EXPECT_EQ(ds.Campos()[0].nome, "codigo");
  EXPECT_EQ(ds.Campos()[1].nome, "codigo_1");
  EXPECT_EQ(ds.Campos()[2].nome, "codigo_1_1");
  EXPECT_EQ(ds.Campos()[3].nome, "codigo_2");
  EXPECT_EQ(ds.FieldByName("codigo_2").AsInteger(), 4);

  TDataSetMemoria vazio;
  vazio.CarregarResultado(Banco().Executar("select 1 as a where false"));
  EXPECT_TRUE(vazio.Active());
  EXPECT_TRUE(vazio.IsEmpty());
  EXPECT_EQ(vazio.FieldCount(), 1);
  EXPECT_THROW(TDataSetMemoria::DeResultado(Banco().Executar("select 'infinity'::date as d")), ErroConversao);
}

}  // namespace
}  // namespace vorzo
