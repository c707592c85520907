/*
 * Tests the UtilsDS helpers that work on in-memory datasets. They cover monetary field formats,
 * data checks, clearing, creating and destroying datasets, and inserting or removing fields while
 * rows and cursor stay put. They also cover copying rows between tables, summing or overwriting a
 * column, building a server message, and filling a dataset from a database query. `Tabela` builds
 * each test's (ID, NOME, VALOR) table and `Coluna` reads a whole column as text. The message and
 * database tests use fixtures that hold a temporary root, and they read the log through
 * `teste::LerLog`.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/UtilsDS.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using VarDataSet = UtilsDS::VarDataSet;

// Rows of (ID, NOME, VALOR), positioned on the first.
VarDataSet Tabela(const std::vector<std::tuple<int, std::string, double>>& linhas) {
  // NOME gets size 5 and VALOR is FMT-BCD with 2 as its size argument, so later tests can show a
  // field being resized or retyped.
  auto ds = std::make_unique<TDataSetMemoria>();
  ds->AdicionarCampo("ID", TFieldType::ftInteger);
  ds->AdicionarCampo("NOME", TFieldType::ftString, 5);
  ds->AdicionarCampo("VALOR", TFieldType::ftFMTBcd, 2);
  ds->CreateDataSet();
  for (const auto& [id, nome, valor] : linhas) {
    ds->Append();
    ds->FieldByName("ID").SetAsInteger(id);
    ds->FieldByName("NOME").SetAsString(nome);
    ds->FieldByName("VALOR").SetAsFloat(valor);
    ds->Post();
  }
  // The cursor starts on the first row because `Possui_Dados` and `Conteudo_Campo` read the
  // current row.
  ds->First();
  return ds;
}

// Walks from the first row to Eof, so the cursor is left past the last row; tests check `RecNo`
// before calling this, never after.
std::vector<std::string> Coluna(TDataSetMemoria& ds, const std::string& campo) {
  std::vector<std::string> r;
  for (ds.First(); !ds.Eof(); ds.Next()) r.push_back(ds.FieldByName(campo).AsString());
  return r;
}

TEST(UtilsDSFormato, CampoMonetario) {
  // Negative and zero counts fall back to two decimals, 1 to 6 give that many zeros after the
  // point, and 7 leaves the format untouched. The field is passed as "valor", so the lookup
  // ignores case.
  const std::vector<std::pair<int, std::string>> casos = {
      {-1, "#,###,##0.00"},   {0, "#,###,##0.00"},    {1, "#,###,##0.0"},
      {2, "#,###,##0.00"},    {3, "#,###,##0.000"},   {4, "#,###,##0.0000"},
      {5, "#,###,##0.00000"}, {6, "#,###,##0.000000"}, {7, "antes"},
  };
  for (const auto& [casas, formato] : casos) {
    VarDataSet ds = Tabela({});
    // The format is preset to "antes" so case 7 can show it was left alone, and `EditFormat` is
    // blanked to show that both formats are written.
    ds->DefinicaoCampo(2).DisplayFormat = "antes";
    ds->DefinicaoCampo(2).EditFormat = "";
    UtilsDS::Formata_Campo_Monetario(*ds, "valor", casas);
    EXPECT_EQ(ds->Campos()[2].DisplayFormat, formato) << casas;
    EXPECT_EQ(ds->Campos()[2].EditFormat, formato) << casas;
  }
  VarDataSet ds = Tabela({});
  // An unknown field name raises no error and changes no field's format.
  UtilsDS::Formata_Campo_Monetario(*ds, "NAOEXISTE", 2);  // nothing to format
  for (const auto& c : ds->Campos()) EXPECT_EQ(c.DisplayFormat, "");
}

TEST(UtilsDSEstado, PossuiDadosLimparConteudo) {
  VarDataSet nada;
  // A null pointer and an empty table both count as no data, and so does a single row in a table
  // whose only field is MENSAGEM.
  EXPECT_FALSE(UtilsDS::Possui_Dados(nada.get()));
  EXPECT_FALSE(UtilsDS::Possui_Dados(Tabela({}).get()));
  EXPECT_TRUE(UtilsDS::Possui_Dados(Tabela({{1, "a", 1}}).get()));
  auto mensagem = std::make_unique<TDataSetMemoria>();
  mensagem->AdicionarCampo("MENSAGEM", TFieldType::ftString, 50);
  mensagem->CreateDataSet();
  mensagem->Append();
  mensagem->Post();
  EXPECT_FALSE(UtilsDS::Possui_Dados(mensagem.get()));

  VarDataSet ds = Tabela({{1, "a", 1.5}});
  // The value of the named field in the current row is returned. The given default comes back when
  // the field is missing, when the dataset pointer is null, or when the field is null (as in the
  // check after `Limpar`).
  EXPECT_TRUE(UtilsDS::Conteudo_Campo(ds.get(), "valor", ValorCampo{0.0}) == ValorCampo{1.5});
  EXPECT_TRUE(UtilsDS::Conteudo_Campo(ds.get(), "OUTRO", std::string("d")) == ValorCampo{std::string("d")});
  EXPECT_TRUE(UtilsDS::Conteudo_Campo(nada.get(), "ID", int64_t{9}) == ValorCampo{int64_t{9}});
  EXPECT_TRUE(UtilsDS::Campo_Existe(*ds, "nome"));
  EXPECT_FALSE(UtilsDS::Campo_Existe(*ds, "SOBRENOME"));

  // The flag pairs give three outcomes: (false, false) drops the rows but keeps the dataset open
  // with all three fields, (false, true) closes it, and (true, false) removes the fields.
  UtilsDS::Limpar(ds, false, false);
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->FieldCount(), 3);
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(UtilsDS::Conteudo_Campo(ds.get(), "ID", int64_t{9}) == ValorCampo{int64_t{9}});  // null
  UtilsDS::Limpar(ds, false, true);
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->FieldCount(), 3);
  UtilsDS::Limpar(ds, true, false);
  EXPECT_EQ(ds->FieldCount(), 0);
  UtilsDS::Limpar(nada, true, true);  // nothing to clear: no error

  // `Criar` allocates into a null holder, `GarantirClientDataSet` keeps an instance that already
  // exists, and `Destruir` leaves the holder null.
  UtilsDS::Criar(nada);
  ASSERT_TRUE(nada);
  TDataSetMemoria* antes = nada.get();
  GarantirClientDataSet(nada);
  EXPECT_EQ(nada.get(), antes);
  UtilsDS::Destruir(nada);
  EXPECT_FALSE(nada);
}

TEST(UtilsDSCampos, InsereMantemLinhasEPosicao) {
  VarDataSet ds = Tabela({{1, "abcdefgh", 1.25}, {2, "b", 2.5}, {3, "c", 0}});
  // The cursor is placed on row 2 to show that `Campo_Insere` restores it after rebuilding the
  // table.
  ds->SetRecNo(2);
  UtilsDS::Campo_Insere(ds, "valor_prazo", 0.0, TFieldType::ftFloat);
  ASSERT_EQ(ds->FieldCount(), 4);
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(ds->RecNo(), 2);
  // Rebuilding also reshapes the old fields. NOME grows from 5 to 8, the length of "abcdefgh", and
  // VALOR loses its FMT-BCD type.
  EXPECT_EQ(ds->FieldByName("NOME").Size(), 8);                      // sized to its longest value
  EXPECT_EQ(ds->FieldByName("VALOR").DataType(), TFieldType::ftFloat);  // FMT-BCD becomes float
  EXPECT_EQ(Coluna(*ds, "ID"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Coluna(*ds, "NOME"), (std::vector<std::string>{"abcdefgh", "b", "c"}));
  // Values are read with a comma as decimal separator, so 1.25 reads "1,25" and 0 reads "0".
  EXPECT_EQ(Coluna(*ds, "VALOR"), (std::vector<std::string>{"1,25", "2,5", "0"}));
  EXPECT_EQ(Coluna(*ds, "valor_prazo"), (std::vector<std::string>{"0", "0", "0"}));

  UtilsDS::Campo_Insere(ds, "OBS", std::string("um texto longo"), TFieldType::ftString);
  // 14 is the length of "um texto longo".
  EXPECT_EQ(ds->FieldByName("OBS").Size(), 14);  // the value is longer than the size 10
  // A name that differs only in case counts as a duplicate: it throws `Erro` and adds nothing, so
  // the count stays 5.
  EXPECT_THROW(UtilsDS::Campo_Insere(ds, "obs", std::string("x"), TFieldType::ftString), Erro);
  EXPECT_EQ(ds->FieldCount(), 5);

  // A nested dataset field holds a copy of the given table in every row.
  VarDataSet parcelas = Tabela({{7, "p", 1}});
  // The nested field takes its three subfields from the `parcelas` table, and the check after the
  // XML round trip shows the copy survives `XMLData`/`DeXml`.
  UtilsDS::Campo_Insere(ds, "PARCELAS", ValorCampo{}, TFieldType::ftDataSet, 0, parcelas.get());
  EXPECT_EQ(ds->Campos().back().subcampos.size(), 3u);
  ds->Last();
  EXPECT_EQ(ds->FieldByName("PARCELAS").AsDataSet().FieldByName("ID").AsInteger(), 7);
  const TDataSetMemoria lido = TDataSetMemoria::DeXml(ds->XMLData());
  EXPECT_EQ(lido.FieldByName("PARCELAS").AsDataSet().FieldByName("NOME").AsString(), "p");

  VarDataSet vazio;
  // A null holder is created and opened by `Campo_Insere`, with no rows added.
  UtilsDS::Campo_Insere(vazio, "A", int64_t{1}, TFieldType::ftInteger);
  EXPECT_TRUE(vazio->Active());
  EXPECT_TRUE(vazio->IsEmpty());
}

TEST(UtilsDSCampos, RemoverEAdicionarLista) {
  VarDataSet ds = Tabela({{1, "a", 1}, {2, "b", 2}});
  ds->Last();
  // Removal keeps every row and leaves the cursor on the last row (ID 2); an unknown name is
  // ignored.
  UtilsDS::Campo_Remover(ds, "nome");
  EXPECT_FALSE(ds->CampoExiste("NOME"));
  EXPECT_EQ(ds->RecordCount(), 2);  // every row stays
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 2);
  UtilsDS::Campo_Remover(ds, "NAOEXISTE");
  EXPECT_EQ(ds->FieldCount(), 2);

  // Entries are split on ';' and hold "name,type" or "name,type,size". Blanks are trimmed, type
  // names ignore case, the empty entry is skipped, and a string field without a size gets 10.
  UtilsDS::Campo_AdicionaLista(" CODIGO,ftString; QTD, FTINTEGER ;OBS,ftstring,40;;QUANDO,FTDATETIME", ds);
  ASSERT_EQ(ds->FieldCount(), 6);
  EXPECT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(ds->FieldByName("CODIGO").DataType(), TFieldType::ftString);
  EXPECT_EQ(ds->FieldByName("CODIGO").Size(), 10);
  EXPECT_EQ(ds->FieldByName("QTD").DataType(), TFieldType::ftInteger);
  EXPECT_EQ(ds->FieldByName("OBS").Size(), 40);
  EXPECT_EQ(ds->FieldByName("QUANDO").DataType(), TFieldType::ftDateTime);
  EXPECT_TRUE(ds->FieldByName("QTD").IsNull());
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 2);

  // The cases are: an unknown type, a missing type, a non-numeric size, an existing field (ID),
  // and a valid entry followed by a bad one. Even in that last case B is not added, so the list is
  // checked before any field is created.
  for (const char* ruim : {"A,FTNADA", "A", "A,FTSTRING,x", "ID,FTINTEGER", "B,FTSTRING;C,FTXX"}) {
    EXPECT_THROW(UtilsDS::Campo_AdicionaLista(ruim, ds), Erro) << ruim;
    EXPECT_EQ(ds->FieldCount(), 6) << ruim;  // nothing added
  }

  VarDataSet novo;
  UtilsDS::Campo_AdicionaLista("A,FTINTEGER", novo);
  EXPECT_TRUE(novo->Active());

  // Type names match without regard to case; FTLARGEINT and the empty name both map to
  // `ftUnknown`.
  const std::vector<std::pair<const char*, TFieldType>> tipos = {
      {"FTSTRING", TFieldType::ftString},   {"ftSmallint", TFieldType::ftSmallint},
      {"FTINTEGER", TFieldType::ftInteger}, {"FTWORD", TFieldType::ftWord},
      {"FTBOOLEAN", TFieldType::ftBoolean}, {"FTFLOAT", TFieldType::ftFloat},
      {"FTCURRENCY", TFieldType::ftCurrency}, {"FTBCD", TFieldType::ftBCD},
      {"FTDATE", TFieldType::ftDate},       {"FTTIME", TFieldType::ftTime},
      {"FTDATETIME", TFieldType::ftDateTime}, {"FTBYTES", TFieldType::ftBytes},
      {"FTVARBYTES", TFieldType::ftVarBytes}, {"FTAUTOINC", TFieldType::ftAutoInc},
      {"FTBLOB", TFieldType::ftBlob},       {"FTMEMO", TFieldType::ftMemo},
      {"FTGRAPHIC", TFieldType::ftGraphic}, {"FTVARIANT", TFieldType::ftVariant},
      {"FTARRAY", TFieldType::ftArray},     {"FTLARGEINT", TFieldType::ftUnknown},
      {"", TFieldType::ftUnknown},
  };
  for (const auto& [nome, tipo] : tipos) {
    EXPECT_EQ(UtilsDS::Retorna_Tipo_Dados_Campo(nome), tipo) << nome;
  }
  // Pins the numeric value of `ftFloat` as 6.
  EXPECT_EQ(static_cast<int>(UtilsDS::Retorna_Tipo_Dados_Campo("ftFloat")), 6);
}

TEST(UtilsDSCopia, TransferenciasEntreTabelas) {
  VarDataSet origem = Tabela({{1, "a", 1}, {2, "b", 2}, {3, "c", 3}});

  // Only the current row, as a new row of a table that lacks a field.
  auto destino = std::make_unique<TDataSetMemoria>();
  destino->AdicionarCampo("ID", TFieldType::ftInteger);
  destino->AdicionarCampo("EXTRA", TFieldType::ftString, 5);
  destino->CreateDataSet();
  origem->SetRecNo(2);
  // With these flags only origem's current row (ID 2) is appended. Destino keeps its own EXTRA
  // field, and fields that destino lacks are ignored.
  UtilsDS::TranfereDadosCDS(*origem, destino, false, true, false);
  EXPECT_EQ(destino->FieldCount(), 2);
  EXPECT_EQ(Coluna(*destino, "ID"), (std::vector<std::string>{"2"}));

  // Into the current row.
  origem->SetRecNo(3);
  // With the second flag off, the current destino row is overwritten (2 becomes 3) instead of a
  // row being appended.
  UtilsDS::TranfereDadosCDS(*origem, destino, false, false, false);
  EXPECT_EQ(Coluna(*destino, "ID"), (std::vector<std::string>{"3"}));

  // Every row from the current one on, into a clone of the structure.
  origem->SetRecNo(2);
  // Destino's structure is replaced by origem's, which drops EXTRA. Only rows from origem's
  // current row (2) onward are copied.
  UtilsDS::TranfereDadosCDS(*origem, destino, true, false, true);
  EXPECT_FALSE(destino->CampoExiste("EXTRA"));
  EXPECT_EQ(Coluna(*destino, "NOME"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(Coluna(*destino, "VALOR"), (std::vector<std::string>{"2", "3"}));

  // Text fields take the text form; a value a field cannot take is skipped.
  auto textos = std::make_unique<TDataSetMemoria>();
  textos->AdicionarCampo("ID", TFieldType::ftString, 5);
  textos->AdicionarCampo("VALOR", TFieldType::ftString, 5);
  textos->AdicionarCampo("NOME", TFieldType::ftInteger);
  textos->CreateDataSet();
  origem->First();
  // Starting at origem's first row, this call writes one textos row per source row. Numbers are
  // written into text fields as text, and NOME's letters do not fit the integer field, so they are
  // skipped and read as empty.
  UtilsDS::TransferirDadosEnteCDS(*origem, textos, false, true, false);
  EXPECT_EQ(Coluna(*textos, "ID"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Coluna(*textos, "VALOR"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Coluna(*textos, "NOME"), (std::vector<std::string>{"", "", ""}));
  origem->SetRecNo(1);
  textos->SetRecNo(2);
  // Origem row 1 is written into textos' current row 2, so the middle ID becomes "1" and rows 1
  // and 3 stay.
  UtilsDS::TransferirDadosEnteCDS(*origem, textos, false, false, true);
  EXPECT_EQ(Coluna(*textos, "ID"), (std::vector<std::string>{"1", "1", "3"}));
  // With the first flag on, textos takes origem's structure, so NOME becomes a string field, and
  // it ends with the single row "a".
  UtilsDS::TransferirDadosEnteCDS(*origem, textos, true, false, false);
  EXPECT_EQ(textos->FieldByName("NOME").DataType(), TFieldType::ftString);
  EXPECT_EQ(Coluna(*textos, "NOME"), (std::vector<std::string>{"a"}));

  VarDataSet clone;
  // The clone keeps NOME's size 5 and VALOR's FMT-BCD type, and is opened empty.
  UtilsDS::Clonar_Estrutura(*origem, clone);
  ASSERT_EQ(clone->FieldCount(), 3);
  EXPECT_EQ(clone->Campos()[1].tamanho, 5);
  EXPECT_EQ(clone->Campos()[2].tipo, TFieldType::ftFMTBcd);
  EXPECT_TRUE(clone->Active());
  EXPECT_TRUE(clone->IsEmpty());
}

TEST(UtilsDSCopia, SomaEAlteraConteudo) {
  VarDataSet ds = Tabela({{1, "a", 1.5}, {2, "b", 2.25}, {3, "c", 4}});
  ds->SetRecNo(2);
  // 1.5 + 2.25 + 4 = 7.75, summed over all rows whatever the cursor position.
  EXPECT_DOUBLE_EQ(UtilsDS::SomaConteudoCampo(*ds, "VALOR"), 7.75);
  EXPECT_EQ(ds->RecNo(), 2);  // the cursor did not move
  // Only rows from the current one (row 2) to the end get 9, so row 1 keeps 1,5. The next sum,
  // over ID, is 1 + 2 + 3 = 6.
  UtilsDS::AlteraConteudoCampo(*ds, "VALOR", 9);
  EXPECT_EQ(Coluna(*ds, "VALOR"), (std::vector<std::string>{"1,5", "9", "9"}));
  EXPECT_EQ(UtilsDS::SomaConteudoCampo(*ds, "ID"), 6);
  EXPECT_THROW(UtilsDS::SomaConteudoCampo(*ds, "NAOEXISTE"), Erro);
}

class UtilsDSMensagem : public ::testing::Test {
 protected:
  teste::RaizTemporaria raiz;
};

TEST_F(UtilsDSMensagem, MensagemERetornoOk) {
  VarDataSet ds = Tabela({{1, "a", 1}});
  // With the last argument false, the dataset is emptied of rows and fields before the message is
  // written. The result is one row with only SERVIDOR_MENSAGEM, the message is logged, and
  // `RetornoOk` reads the message as a failure.
  const std::string xml = UtilsDS::MensagemRetorno(ds, "Primeira", false);
  TDataSetMemoria lido = TDataSetMemoria::DeXml(xml);
  ASSERT_EQ(lido.FieldCount(), 1);  // emptied with its structure first
  EXPECT_EQ(lido.RecordCount(), 1);
  EXPECT_EQ(lido.FieldByName("SERVIDOR_MENSAGEM").AsString(), "Primeira");
  EXPECT_FALSE(UtilsDS::RetornoOk(lido));
  EXPECT_TRUE(teste::LerLog().find("Primeira") != std::string::npos);

  // With true, the new text is appended to the existing message after a '\r', and the row count
  // stays 1.
  lido = TDataSetMemoria::DeXml(UtilsDS::MensagemRetorno(ds, "Segunda", true));
  EXPECT_EQ(lido.FieldByName("SERVIDOR_MENSAGEM").AsString(), "Primeira\rSegunda");
  EXPECT_EQ(lido.RecordCount(), 1);

  VarDataSet comDados = Tabela({{1, "a", 1}});
  // Accumulating on a table with data keeps its row and three fields and adds SERVIDOR_MENSAGEM as
  // the fourth.
  lido = TDataSetMemoria::DeXml(UtilsDS::MensagemRetorno(comDados, "Aviso", true));
  EXPECT_EQ(lido.FieldCount(), 4);  // accumulated: the rows and fields stay
  EXPECT_EQ(lido.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(lido.FieldByName("SERVIDOR_MENSAGEM").AsString(), "Aviso");

  EXPECT_TRUE(UtilsDS::RetornoOk(*Tabela({{1, "a", 1}})));
  VarDataSet branca;
  // A message of only blanks still leaves `RetornoOk` true.
  UtilsDS::MensagemRetorno(branca, "  ", false);
  EXPECT_TRUE(UtilsDS::RetornoOk(*branca));
}

class UtilsDSBanco : public teste::TesteComBanco {
 protected:
  teste::RaizTemporaria raiz;
};

TEST_F(UtilsDSBanco, TranfereDadosParaCDS) {
  VarDataSet ds = Tabela({{9, "velho", 9}});
  ds->AdicionarCampo("QUANDO", TFieldType::ftDate);
  // Query columns are matched to fields by name, and the extra column `sobra` is ignored. The old
  // row (9) is replaced, text is trimmed, nulls read as empty, and the date is shown as
  // day/month/year.
  UtilsDS::TranfereDadosParaCDS(
      Banco().Executar("select * from (values (1, '  ana  ', 1.5::numeric, '2024-01-15'::date, 'x'), "
                       "(2, null, 2.25, null, 'y'), (3, 'c', 7, null, 'z')) as t(id, nome, valor, quando, sobra)"),
      *ds);
  EXPECT_EQ(Coluna(*ds, "ID"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Coluna(*ds, "NOME"), (std::vector<std::string>{"ana", "", "c"}));  // trimmed
  EXPECT_EQ(Coluna(*ds, "VALOR"), (std::vector<std::string>{"1,5", "2,25", "7"}));
  EXPECT_EQ(Coluna(*ds, "QUANDO"), (std::vector<std::string>{"15/01/2024", "", ""}));

  // A row whose value its field cannot take is dropped, and the log says so.
  auto numeros = std::make_unique<TDataSetMemoria>();
  numeros->AdicionarCampo("N", TFieldType::ftInteger);
  numeros->CreateDataSet();
  // The row with 'x' cannot go into the integer field, so only rows 1 and 3 remain, and the log
  // names row 2.
  UtilsDS::TranfereDadosParaCDS(Banco().Executar("select * from (values ('1'), ('x'), ('3')) as t(n)"), *numeros);
  EXPECT_EQ(Coluna(*numeros, "N"), (std::vector<std::string>{"1", "3"}));
  EXPECT_NE(teste::LerLog().find("TranfereDadosParaCDS linha 2"), std::string::npos);
}

}  // namespace
}  // namespace vorzo
