#pragma once
// Helpers that create, clear and reshape in-memory tables and copy rows between them. A "dataset
// variable" is a std::unique_ptr<TDataSetMemoria> that may be empty; the helpers that take one
// create the table in it when they need one.
#include <memory>
#include <string>
#include <string_view>

#include "framework/DataSetMemoria.hpp"

namespace vorzo {

class TResultado;

class UtilsDS {
 public:
  UtilsDS() = delete;
  using VarDataSet = std::unique_ptr<TDataSetMemoria>;

  // Creates a table in the variable when it holds none.
  static void Criar(VarDataSet& ds);
  // Drops a pending edit, closes and frees the table, leaving the variable empty.
  static void Destruir(VarDataSet& ds);

  // Display format of a money field for that many decimals ("#,###,##0.00" for 0 or fewer and for
  // 2, "#,###,##0.0" for 1, up to "#,###,##0.000000" for 6; more than 6 leaves it as it is); the
  // edit format then copies the display format. Nothing when the field does not exist.
  static void Formata_Campo_Monetario(TDataSetMemoria& ds, std::string_view campo, int casas);

  // True when the table has a current record, unless its only field is "MENSAGEM".
  static bool Possui_Dados(const TDataSetMemoria* ds);

  // Empties the rows; `estrutura` also removes every field, `dados` also closes the table.
  // Never raises.
  static void Limpar(VarDataSet& ds, bool estrutura, bool dados);

  static bool Campo_Existe(const TDataSetMemoria& ds, std::string_view campo);

  // Adds a field that holds `valor` in every row, keeping the rows and the current row. The old
  // fields are declared again: string and wide-string fields sized to their longest value (or
  // their old size when larger), FMT-BCD fields becoming float. The new field takes `tamanho` or
  // the length of the value's text when longer; a nested dataset field takes the structure of
  // `aninhado` and a copy of it as its value. The short form uses size 10 and no nested dataset.
  static void Campo_Insere(VarDataSet& ds, std::string_view nome, const ValorCampo& valor,
                           TFieldType tipo);
  static void Campo_Insere(VarDataSet& ds, std::string_view nome, const ValorCampo& valor,
                           TFieldType tipo, int tamanho, const TDataSetMemoria* aninhado);

  // Removes that field, keeping the other fields, every row and the current row.
  static void Campo_Remover(VarDataSet& ds, std::string_view nome);

  // Adds the fields of a list "NAME,TYPE[,SIZE];..." (TYPE one of FTSTRING, FTSMALLINT,
  // FTINTEGER, FTWORD, FTBOOLEAN, FTFLOAT, FTCURRENCY, FTBCD, FTDATE, FTTIME, FTDATETIME,
  // FTBYTES, FTVARBYTES, FTAUTOINC, FTBLOB, FTMEMO, FTGRAPHIC, FTVARIANT, FTARRAY, any case)
  // after the existing ones, keeping the rows; a string field without size gets 10. The table is
  // opened when it was not. An unknown type or a malformed entry raises Erro.
  static void Campo_AdicionaLista(std::string_view lista, VarDataSet& ds);

  // The field type of one of the names above; ftUnknown (0) for any other.
  static TFieldType Retorna_Tipo_Dados_Campo(std::string_view tipo);

  // The field's value when the table is open, has the field and the value is not null; else
  // `padrao`.
  static ValorCampo Conteudo_Campo(const TDataSetMemoria* ds, std::string_view campo,
                                   const ValorCampo& padrao);

  // Copies the current row of `origem` (with `todasLinhas`, every row from the current one on)
  // into `destino` field by field, by name: as new rows when `inserir` (implied by all rows),
  // else into the current row. With `clonar` the destination is first replaced by an empty table
  // of the source's structure; otherwise fields it lacks are skipped.
  static void TranfereDadosCDS(TDataSetMemoria& origem, VarDataSet& destino, bool todasLinhas,
                               bool inserir, bool clonar);

  // Empties the table and appends one row per query row with every field the table has (text
  // trimmed); a row whose copy fails is dropped and logged. The query is consumed.
  static void TranfereDadosParaCDS(TResultado consulta, TDataSetMemoria& ds);

  // Like TranfereDadosCDS, appending rows (or, with `editarAtual`, writing into the current row),
  // text fields as text; a field that cannot be copied is skipped. `limparClonar` first replaces
  // the destination by an empty table of the source's structure.
  static void TransferirDadosEnteCDS(TDataSetMemoria& origem, VarDataSet& destino,
                                     bool limparClonar, bool todasLinhas, bool editarAtual);

  // Adds the source's field definitions (name, type, size) to the destination and opens it empty.
  static void Clonar_Estrutura(const TDataSetMemoria& origem, VarDataSet& destino);

  // The sum of the field as float over every row (the cursor does not move).
  static double SomaConteudoCampo(const TDataSetMemoria& ds, std::string_view campo);

  // From the current row to the last, every row whose value differs is set to `valor`; the table
  // is then back on its first row.
  static void AlteraConteudoCampo(TDataSetMemoria& ds, std::string_view campo, double valor);

  // The message in a "SERVIDOR_MENSAGEM" string field, returned as the table's XML. Without
  // `acumular` the table is first emptied with its structure; with it an existing message gets
  // the new one after a carriage return.
  static std::string MensagemRetorno(VarDataSet& ds, std::string_view mensagem, bool acumular);

  // False when the current row holds a non-empty "SERVIDOR_MENSAGEM" (which is shown as a
  // warning: in the service, a log line); else true.
  static bool RetornoOk(const TDataSetMemoria& ds);

  // Kept for the callers of the older interface; they have never done anything.
  static void JsonToDataset(TDataSetMemoria& ds, std::string_view json);
  static void getDadosXML(ValorCampo& dados, std::string_view xml);
};

// Creates a table in the variable when it holds none (as UtilsDS::Criar).
void GarantirClientDataSet(UtilsDS::VarDataSet& ds);

}  // namespace vorzo
