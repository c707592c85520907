#pragma once
// The in-memory table: typed field definitions, rows of nullable values and a current row, with
// the client-dataset XML form (DATAPACKET) in which query results and old-style answers travel.
//
// Values are held by kind, whatever the exact field type:
//   text (string, memo, wide string, fixed char, GUID, variant, array, ...)  std::string
//   integers (small integer, integer, word, auto-increment, large integer)  int64_t
//   Boolean                                                                  bool
//   float, currency, BCD, FMT-BCD                                            double
//   date, time, date-time, timestamp: the day count since 30/12/1899        double
//   bytes, var-bytes, blob, graphic                                          byte vector
//   nested dataset                                                           shared dataset
// and null is std::monostate. Sizes are descriptive (the XML WIDTH): a value is never cut to them.
//
// Client-dataset XML, as written and read here:
//   <?xml version="1.0" standalone="yes"?>  <DATAPACKET Version="2.0"><METADATA><FIELDS>
//   <FIELD attrname="NAME" fieldtype="TYPE" [SUBTYPE=".."] [WIDTH=".."] [DECIMALS=".."]/>...
//   </FIELDS><PARAMS/></METADATA><ROWDATA><ROW NAME="value" .../></ROWDATA></DATAPACKET>
// Field types: string (WIDTH, characters), string.uni (wide string), string SUBTYPE="FixedChar" /
// "Guid" / "Variant" / "Array" / "ADT" / "Reference", i2, i4, ui2, i4 SUBTYPE="Autoinc", i8,
// boolean, r8, r8 SUBTYPE="Money", fixed and fixedFMT (WIDTH = digits, DECIMALS), date, time,
// dateTime, SQLdateTime (timestamp), bin.hex with SUBTYPE Binary (blob), Text (memo), WideText,
// Formatted, Graphics, or with WIDTH only (bytes; SUBTYPE="VarBytes" for var-bytes), nested.
// Values: integers in decimal; floats and decimals with a point, shortest text that reads back to
// the same double; Booleans TRUE/FALSE; dates yyyymmdd; times hh:nn:sszzz; date-times and
// timestamps yyyymmddThh:nn:sszzz (zzz the milliseconds, three digits); bin.hex in Base64; a null
// value is an absent attribute. A nested dataset's rows are child elements of the ROW: <NAME> with
// one <ROWNAME .../> per nested row, its fields declared inside its FIELD as <FIELDS>.
// The attrname holds the field name as it is; the ROW attribute is the same name with every
// character that an XML name cannot hold written as _xHHHH_ (a blank in "valor total" gives
// "valor_x0020_total"), so that any column name of a query survives.
// Reading refuses a DOCTYPE and never loads or substitutes entities or touches the network.
//
// A table is used by one thread at a time. The XML parser is set up once for the process, at its
// first use, by whichever thread comes first.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/Erro.hpp"

namespace vorzo {

class TResultado;
class TDataSetMemoria;

// Field types, with the ordinals of the station programs' field-type list.
enum class TFieldType : int {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
  ftFixedWideChar = 38,
  ftWideMemo = 39,
};

// "ftString", "ftInteger", ...; "ftUnknown" for any other ordinal.
const char* NomeTipoCampo(TFieldType tipo);

// How a field type holds its values (see the table at the top of this file).
enum class ClasseCampo { Texto, Inteiro, Booleano, Real, DataHora, Binario, Aninhado };
ClasseCampo ClasseDoTipo(TFieldType tipo);

using ValorCampo = std::variant<std::monostate, int64_t, double, bool, std::string,
                                std::vector<unsigned char>, std::shared_ptr<const TDataSetMemoria>>;

struct TDefinicaoCampo {
  std::string nome;
  TFieldType tipo = TFieldType::ftUnknown;
  int tamanho = 0;   // characters of a string, bytes of a byte field, decimals of a BCD field
  int precisao = 0;  // digits of a BCD / FMT-BCD field (0: not known)
  std::string DisplayFormat;
  std::string EditFormat;
  std::vector<TDefinicaoCampo> subcampos;  // the structure of a nested dataset field
};

enum class EstadoDataSet { Inativo, Navegacao, Edicao, Insercao };

// A read-only view of one field of a dataset's current row (the edit buffer while a row is being
// edited or inserted). Reading a dataset without a current row gives null.
class TCampoLeitura {
 public:
  const TDefinicaoCampo& Definicao() const;
  const std::string& FieldName() const { return Definicao().nome; }
  TFieldType DataType() const { return Definicao().tipo; }
  int Size() const { return Definicao().tamanho; }
  int Index() const { return indice_; }

  bool IsNull() const;
  const ValorCampo& Value() const;
  // Null reads as "", 0, false or an empty byte vector. Text forms: integers in decimal, floats
  // as the station writes them ("1234,5"), Booleans "True"/"False", dates "DD/MM/YYYY", times
  // "hh:mm:ss", date-times "DD/MM/YYYY hh:mm:ss", bytes as they are. A value that does not
  // convert to the kind asked for raises ErroConversao.
  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  double AsDateTime() const;
  std::vector<unsigned char> AsBytes() const;
  // A copy of the nested dataset (an empty, inactive one for null).
  TDataSetMemoria AsDataSet() const;

 protected:
  TCampoLeitura(const TDataSetMemoria* ds, int indice) : ds_(ds), indice_(indice) {}
  friend class TDataSetMemoria;
  const TDataSetMemoria* ds_;
  int indice_;
};

// One field of the current row, writable while the dataset is in edit or insert state.
class TCampo : public TCampoLeitura {
 public:
  // The value is converted to the field's kind: text into a number is read in the station form
  // ("1234,5"), text into a date in the day-first or ISO forms, a float into an integer rounded.
  // A value that does not convert raises ErroConversao; writing outside edit or insert raises Erro.
  void SetValue(const ValorCampo& valor);
  void SetAsString(std::string_view valor);
  void SetAsInteger(int64_t valor);
  void SetAsFloat(double valor);
  void SetAsBoolean(bool valor);
  void SetAsDateTime(double dias);
  void SetAsBytes(std::vector<unsigned char> valor);
  void SetAsDataSet(const TDataSetMemoria& valor);
  void Clear();
  // Display and edit formats of a numeric field (kept with the definition, shown by windows).
  void SetDisplayFormat(std::string formato);
  void SetEditFormat(std::string formato);

 private:
  friend class TDataSetMemoria;
  TCampo(TDataSetMemoria* ds, int indice) : TCampoLeitura(ds, indice) {}
  TDataSetMemoria* mutavel() const { return const_cast<TDataSetMemoria*>(ds_); }
};

class TDataSetMemoria {
 public:
  TDataSetMemoria() = default;

  // ---- Structure ----
  // Adds a field definition after the others; rows already present get null in it. Names are
  // compared ignoring ASCII case; an empty or repeated name raises Erro.
  void AdicionarCampo(std::string nome, TFieldType tipo, int tamanho = 0);
  void AdicionarCampo(TDefinicaoCampo definicao);
  // Removes the field and its values from every row; false when there is no such field.
  bool RemoverCampo(std::string_view nome);
  const std::vector<TDefinicaoCampo>& Campos() const { return campos_; }
  int FieldCount() const { return static_cast<int>(campos_.size()); }
  // Index of the field with that name (ignoring ASCII case), or -1.
  int IndiceCampo(std::string_view nome) const;
  bool CampoExiste(std::string_view nome) const { return IndiceCampo(nome) >= 0; }
  TDefinicaoCampo& DefinicaoCampo(int indice);

  // Opens an empty table over the field definitions (raises Erro without any).
  void CreateDataSet();
  bool Active() const { return estado_ != EstadoDataSet::Inativo; }
  EstadoDataSet State() const { return estado_; }
  // Discards the rows (and a pending edit) and leaves the table inactive; fields stay.
  void Close();
  // Removes every row; the table stays open.
  void EmptyDataSet();
  // Rows away (the table stays open); with `estrutura` also every field, leaving it inactive.
  void Limpar(bool estrutura);

  // ---- Fields of the current row ----
  TCampo Fields(int indice);
  TCampoLeitura Fields(int indice) const;
  // Raises Erro "Campo 'NOME' não encontrado." when absent.
  TCampo FieldByName(std::string_view nome);
  TCampoLeitura FieldByName(std::string_view nome) const;
  std::optional<TCampo> FindField(std::string_view nome);
  std::optional<TCampoLeitura> FindField(std::string_view nome) const;

  // ---- Navigation (a pending edit is posted first) ----
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const;
  bool Bof() const;
  bool IsEmpty() const { return linhas_.empty(); }
  int RecordCount() const { return static_cast<int>(linhas_.size()); }
  // 1-based number of the current row; 0 when there is none.
  int RecNo() const;
  // Moves to the row of that 1-based number (clamped to the rows there are).
  void SetRecNo(int numero);

  // ---- Editing ----
  // A new row at the end / before the current row, every field null, in insert state.
  void Append();
  void Insert();
  // The current row into the edit buffer; on an empty table this appends a row.
  void Edit();
  // Stores the buffer: an inserted row becomes the current one.
  void Post();
  // Drops the buffer.
  void Cancel();
  // Removes the current row; the next one (or the new last one) becomes current.
  void Delete();

  // Values of a row without moving the cursor (0-based row and field).
  const ValorCampo& ValorLinha(int linha, int campo) const;

  // A copy with only the rows for which the filter holds, positioned on its first row. The filter
  // is a condition over the fields: comparisons NAME op literal (op =, <>, !=, <, >, <=, >=), NAME
  // IS [NOT] NULL, joined with AND / OR, NOT and parentheses. Literals: 'text' ('' for a quote),
  // numbers with a point, TRUE, FALSE, NULL; dates as 'DD/MM/YYYY[ hh:mm[:ss]]' or ISO text.
  // Names may be written [between brackets]. Text compares exactly (case included). An empty
  // filter keeps every row. A malformed filter or an unknown field raises Erro.
  TDataSetMemoria Filtrado(std::string_view filtro) const;

  // ---- Query results ----
  // Every row and column of the result, positioned on the first row. Column types: text
  // string (sized to its longest value), int2 small integer, int4 integer, int8 large integer,
  // bool Boolean, float4/float8 float, numeric FMT-BCD, money currency, date, time, timestamp
  // date-time, bytea blob, anything else string. A repeated column name gets "_1", "_2", ...
  static TDataSetMemoria DeResultado(const TResultado& resultado);
  // The same into this table, replacing its structure and rows.
  void CarregarResultado(const TResultado& resultado);

  // ---- Client-dataset XML ----
  std::string XMLData() const;
  // Replaces structure and rows with those of the XML, positioned on the first row. Raises Erro
  // for text that is not a data packet (malformed XML, a DOCTYPE, a value that does not fit its
  // field type); the table is left as it was then.
  void CarregarXMLData(std::string_view xml);
  static TDataSetMemoria DeXml(std::string_view xml);

 private:
  friend class TCampoLeitura;
  friend class TCampo;
  const ValorCampo& ValorAtual(int indice) const;
  void GravarValorAtual(int indice, ValorCampo valor);
  void VerificarNavegavel() const;
  void ConfirmarPendente();
  void Posicionar(int indice);

  std::vector<TDefinicaoCampo> campos_;
  std::vector<std::vector<ValorCampo>> linhas_;
  EstadoDataSet estado_ = EstadoDataSet::Inativo;
  int atual_ = -1;  // index of the current row, -1 when there is none
  bool eof_ = true;
  bool bof_ = true;
  std::vector<ValorCampo> buffer_;  // the row being edited or inserted
  int posicaoInsercao_ = -1;        // where an inserted row goes (-1: at the end)
};

// Converts a value to the kind a field type holds (the rules of TCampo::SetValue).
ValorCampo ConverterParaTipo(const ValorCampo& valor, TFieldType tipo);
// The text form of a value as a field of that type shows it (the rules of TCampoLeitura::AsString).
std::string TextoDoValor(const ValorCampo& valor, TFieldType tipo);
// One value of a query result in the kind its column type gives (see DeResultado); null for SQL
// null. Raises ErroConversao for text its column type cannot hold (a date 'infinity').
ValorCampo ValorDoResultado(const TResultado& resultado, int linha, int coluna);

class TGenericEntity;
// Loads the first row of a client-dataset XML text into the entity (UtilsXE::CdsToObjeto).
// Raises Erro when the XML is not a data packet or a property cannot take its value.
void CarregarDeXmlCds(TGenericEntity& entidade, std::string_view xml);

}  // namespace vorzo
