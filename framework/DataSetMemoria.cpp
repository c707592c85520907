/*
 * Keeps a table in memory: field definitions in campos_, and rows in linhas_ that hold one
 * ValorCampo per field, with a cursor (atual_, bof_, eof_) and a state that is inactive, browsing,
 * editing or inserting. TCampo and TCampoLeitura are handles made of a dataset pointer and a field
 * index. Reads go through ValorAtual, which sees the edit buffer_ while a record is open; writes
 * go through ConverterParaTipo into buffer_, so Edit, Append or Insert must come before any
 * SetValue, and Post or any cursor move copies buffer_ into linhas_. Filtrado parses a small
 * WHERE-like expression into a node tree and copies the matching rows into a new dataset.
 * CarregarResultado builds a dataset from a query result's text cells, and XMLData and
 * CarregarXMLData write and read the client-dataset XML packet, with nested datasets as child
 * elements.
 */
#include "framework/DataSetMemoria.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "framework/Banco.hpp"
#include "framework/Base64.hpp"
#include "framework/DataHora.hpp"
#include "framework/ErrosLibxml.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/Trecho.hpp"

namespace vorzo {

// ---------------------------------------------------------------------------------------------
// Field types

const char* NomeTipoCampo(TFieldType tipo) {
  // The table is indexed by the enum's integer value, so each name is right only while TFieldType
  // lists its enumerators in this same order; there are 40 entries, for indices 0 to 39.
  static const char* const nomes[] = {
      "ftUnknown",   "ftString",     "ftSmallint",   "ftInteger",    "ftWord",     "ftBoolean",
      "ftFloat",     "ftCurrency",   "ftBCD",        "ftDate",       "ftTime",     "ftDateTime",
      "ftBytes",     "ftVarBytes",   "ftAutoInc",    "ftBlob",       "ftMemo",     "ftGraphic",
      "ftFmtMemo",   "ftParadoxOle", "ftDBaseOle",   "ftTypedBinary", "ftCursor",  "ftFixedChar",
      "ftWideString", "ftLargeint",  "ftADT",        "ftArray",      "ftReference", "ftDataSet",
      "ftOraBlob",   "ftOraClob",    "ftVariant",    "ftInterface",  "ftIDispatch", "ftGuid",
      "ftTimeStamp", "ftFMTBcd",     "ftFixedWideChar", "ftWideMemo"};
  const int i = static_cast<int>(tipo);
  // A value outside the table gives "ftUnknown" instead of a read past the array's end.
  if (i < 0 || i >= static_cast<int>(sizeof nomes / sizeof nomes[0])) return "ftUnknown";
  return nomes[i];
}

// Chooses the stored value kind for a declared type. Every type not listed, including ftUnknown,
// the memo types, ftGuid and ftCursor, falls to text.
ClasseCampo ClasseDoTipo(TFieldType tipo) {
  switch (tipo) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      return ClasseCampo::Inteiro;
    case TFieldType::ftBoolean:
      return ClasseCampo::Booleano;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return ClasseCampo::Real;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      return ClasseCampo::DataHora;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
      return ClasseCampo::Binario;
    case TFieldType::ftDataSet:
      return ClasseCampo::Aninhado;
    default:
      return ClasseCampo::Texto;
  }
}

// ---------------------------------------------------------------------------------------------
// Value conversions

namespace {

// The one shared empty value. ValorAtual returns a reference to it when there is no current row,
// so it must live for the whole program.
const ValorCampo kNulo{};

// Wraps a text in single quotes for error messages.
std::string Aspas(std::string_view s) { return "'" + std::string(s) + "'"; }

// from_chars takes no leading '+', so one is dropped first. The whole text must be consumed, with
// a dot as the decimal mark and no spaces: "+1.5" gives 1.5, while "1,5" fails because parsing
// stops at the comma.
bool LerRealPonto(std::string_view t, double& v) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

int64_t InteiroDeReal(double d) {
  // The bounds are -2^63 and 2^63; the upper one is excluded because it is one past the largest
  // int64_t, and the cast would overflow on it or on a non-finite value.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    throw ErroConversao("'" + TextoDecimal(d) + "' não é um valor inteiro válido.");
  }
  // nearbyint follows the current rounding mode; under the default round-to-nearest-even mode, 3.6
  // gives 4 and 2.5 gives 2.
  return static_cast<int64_t>(std::nearbyint(d));
}

// Drops the time of day by zeroing the decoded time parts and encoding again, which keeps the
// whole day count.
double SomenteData(double dias) {
  PartesDataHora p = DecodificarDataHora(dias);
  p.hora = p.minuto = p.segundo = p.milissegundo = 0;
  return CodificarDataHora(p);
}

// Sets the date to day zero (30/12/1899), so only the fraction stays: 45000.75 becomes 0.75, which
// is 18:00.
double SomenteHora(double dias) {
  PartesDataHora p = DecodificarDataHora(dias);
  p.ano = 1899;
  p.mes = 12;
  p.dia = 30;
  return CodificarDataHora(p);
}

// ftDateTime and ftTimeStamp keep both the date and the time; only ftDate and ftTime are cut down.
double AjustarDataHora(double dias, TFieldType tipo) {
  if (tipo == TFieldType::ftDate) return SomenteData(dias);
  if (tipo == TFieldType::ftTime) return SomenteHora(dias);
  return dias;
}

// Compares after trimming and ASCII upper-casing. On an unknown word it returns false and leaves v
// as it was.
bool BooleanoDeTexto(std::string_view texto, bool& v) {
  const std::string t = MaiusculasAscii(Trim(texto));
  if (t == "TRUE" || t == "T" || t == "S" || t == "SIM" || t == "Y" || t == "YES" || t == "1") {
    v = true;
    return true;
  }
  if (t == "FALSE" || t == "F" || t == "N" || t == "NAO" || t == "NÃO" || t == "NO" || t == "0") {
    v = false;
    return true;
  }
  return false;
}

// Copies the bytes into a string exactly as they are, with no change of encoding.
std::string TextoDeBytes(const std::vector<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

// Converts any value to the kind that the class of tipo stores, or throws ErroConversao. For
// example, "12" becomes 12 for ftInteger, 3.6 becomes 4, "  " becomes null for ftDate, and
// 45000.75 becomes 0.75 for ftTime.
ValorCampo ConverterParaTipo(const ValorCampo& valor, TFieldType tipo) {
  // A null value stays null for every type.
  if (std::holds_alternative<std::monostate>(valor)) return valor;
  const ClasseCampo classe = ClasseDoTipo(tipo);
  const auto* texto = std::get_if<std::string>(&valor);
  // An empty text clears any field that is not a text field.
  if (texto && classe != ClasseCampo::Texto && classe != ClasseCampo::Binario &&
      Trim(*texto).empty()) {
    // Binary fields are left out of this rule, so a blank text stays as its bytes instead of
    // clearing the field.
    return kNulo;
  }
  switch (classe) {
    case ClasseCampo::Texto:
      if (texto) return valor;
      // Any kind except a nested dataset can become text. Booleans become "True"/"False", the same
      // words TextoDoValor writes.
      if (const auto* i = std::get_if<int64_t>(&valor)) return std::to_string(*i);
      if (const auto* d = std::get_if<double>(&valor)) return TextoDecimal(*d);
      if (const auto* b = std::get_if<bool>(&valor)) return std::string(*b ? "True" : "False");
      if (const auto* y = std::get_if<std::vector<unsigned char>>(&valor)) return TextoDeBytes(*y);
      break;
    case ClasseCampo::Inteiro:
      if (std::holds_alternative<int64_t>(valor)) return valor;
      // Reals are rounded, not truncated, and throw when they are out of the int64_t range.
      if (const auto* d = std::get_if<double>(&valor)) return InteiroDeReal(*d);
      if (const auto* b = std::get_if<bool>(&valor)) return int64_t{*b ? 1 : 0};
      if (texto) {
        const auto v = LerInteiro(*texto);
        if (!v) throw ErroConversao(Aspas(*texto) + " não é um valor inteiro válido.");
        return *v;
      }
      break;
    case ClasseCampo::Real:
      if (std::holds_alternative<double>(valor)) return valor;
      if (const auto* i = std::get_if<int64_t>(&valor)) return static_cast<double>(*i);
      if (const auto* b = std::get_if<bool>(&valor)) return *b ? 1.0 : 0.0;
      // TextoParaDouble's own error is replaced by one that quotes the rejected text.
      if (texto) {
        try {
          return TextoParaDouble(*texto);
        } catch (const ErroConversao&) {
          throw ErroConversao(Aspas(*texto) + " não é um valor numérico válido.");
        }
      }
      break;
    case ClasseCampo::DataHora:
      if (const auto* d = std::get_if<double>(&valor)) return AjustarDataHora(*d, tipo);
      // An integer is taken as a whole day count. Booleans are not accepted for dates and reach
      // the final throw.
      if (const auto* i = std::get_if<int64_t>(&valor)) {
        return AjustarDataHora(static_cast<double>(*i), tipo);
      }
      if (texto) {
        const auto d = LerDataHora(*texto);
        if (!d) throw ErroConversao(Aspas(*texto) + " não é uma data e hora válida.");
        // Text is read in any form LerDataHora accepts, then cut down for ftDate or ftTime.
        return AjustarDataHora(*d, tipo);
      }
      break;
    case ClasseCampo::Booleano:
      if (std::holds_alternative<bool>(valor)) return valor;
      // Any non-zero number is true.
      if (const auto* i = std::get_if<int64_t>(&valor)) return *i != 0;
      if (const auto* d = std::get_if<double>(&valor)) return *d != 0;
      if (texto) {
        bool v = false;
        if (!BooleanoDeTexto(*texto, v)) {
          throw ErroConversao(Aspas(*texto) + " não é um valor lógico válido.");
        }
        return v;
      }
      break;
    case ClasseCampo::Binario:
      if (std::holds_alternative<std::vector<unsigned char>>(valor)) return valor;
      // Text becomes its raw bytes. Numbers and booleans are not accepted for binary fields.
      if (texto) return std::vector<unsigned char>(texto->begin(), texto->end());
      break;
    case ClasseCampo::Aninhado:
      // Only a dataset pointer is accepted here, including a null pointer.
      if (std::holds_alternative<std::shared_ptr<const TDataSetMemoria>>(valor)) return valor;
      break;
  }
  // Reached by each break above, where the value's kind has no conversion to this class.
  throw ErroConversao(std::string("Valor incompatível com um campo do tipo ") +
                      NomeTipoCampo(tipo) + ".");
}

// Gives the display text of a value under a declared type. Null gives an empty string. A real in a
// date class is printed day-first, using the form for that type; any other real uses TextoDecimal.
std::string TextoDoValor(const ValorCampo& valor, TFieldType tipo) {
  return std::visit(
      [tipo](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          if (ClasseDoTipo(tipo) == ClasseCampo::DataHora) {
            if (tipo == TFieldType::ftDate) return FormatarDataBr(v);
            if (tipo == TFieldType::ftTime) return FormatarHora(v);
            return FormatarDataHoraBr(v);
          }
          return TextoDecimal(v);
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "True" : "False";
        } else if constexpr (std::is_same_v<V, std::vector<unsigned char>>) {
          return TextoDeBytes(v);
        } else {
          // Only the nested dataset alternative is left here.
          return "(DATASET)";
        }
      },
      valor);
}

// ---------------------------------------------------------------------------------------------
// Fields

const TDefinicaoCampo& TCampoLeitura::Definicao() const { return ds_->campos_.at(indice_); }

// While a record is being edited or inserted this reads the edit buffer, otherwise the stored
// current row.
const ValorCampo& TCampoLeitura::Value() const { return ds_->ValorAtual(indice_); }

bool TCampoLeitura::IsNull() const { return std::holds_alternative<std::monostate>(Value()); }

// Formats by the declared type, so a date field's day count prints as "DD/MM/YYYY hh:mm:ss" and
// not as a number.
std::string TCampoLeitura::AsString() const { return TextoDoValor(Value(), DataType()); }

int64_t TCampoLeitura::AsLargeInt() const {
  // Converting through ftLargeint rounds reals and parses text; bad text throws ErroConversao. A
  // null field gives 0.
  const ValorCampo v = ConverterParaTipo(Value(), TFieldType::ftLargeint);
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  return 0;
}

int32_t TCampoLeitura::AsInteger() const {
  const int64_t v = AsLargeInt();
  // Values outside the int32_t range throw instead of being cut down.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    throw ErroConversao("'" + std::to_string(v) + "' não é um valor inteiro válido.");
  }
  return static_cast<int32_t>(v);
}

// A null field gives 0; text that is not a number throws.
double TCampoLeitura::AsFloat() const {
  const ValorCampo& atual = Value();
  // A date keeps its day count; only text goes through the number rules.
  if (const auto* d = std::get_if<double>(&atual)) return *d;
  const ValorCampo v = ConverterParaTipo(atual, TFieldType::ftFloat);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

// A null field gives false. Text must be one of BooleanoDeTexto's words, or this throws.
bool TCampoLeitura::AsBoolean() const {
  const ValorCampo v = ConverterParaTipo(Value(), TFieldType::ftBoolean);
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return false;
}

// Text is parsed with LerDataHora and an integer is taken as days; a null field gives 0.
double TCampoLeitura::AsDateTime() const {
  const ValorCampo v = ConverterParaTipo(Value(), TFieldType::ftDateTime);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

std::vector<unsigned char> TCampoLeitura::AsBytes() const {
  // A text field gives the bytes of its text; a null field gives an empty vector.
  const ValorCampo v = ConverterParaTipo(Value(), TFieldType::ftBlob);
  if (const auto* b = std::get_if<std::vector<unsigned char>>(&v)) return *b;
  return {};
}

// Returns a copy of the nested dataset. A null value or a null pointer gives an empty, inactive
// dataset.
TDataSetMemoria TCampoLeitura::AsDataSet() const {
  if (const auto* d = std::get_if<std::shared_ptr<const TDataSetMemoria>>(&Value())) {
    if (*d) return **d;
  }
  return TDataSetMemoria();
}

void TCampo::SetValue(const ValorCampo& valor) {
  // The value is converted to the field's declared type before storing, so buffer_ only holds
  // values of the field's class. Storing throws unless the dataset is editing or inserting.
  mutavel()->GravarValorAtual(indice_, ConverterParaTipo(valor, DataType()));
}
void TCampo::SetAsString(std::string_view valor) { SetValue(std::string(valor)); }
void TCampo::SetAsInteger(int64_t valor) { SetValue(valor); }
void TCampo::SetAsFloat(double valor) { SetValue(valor); }
void TCampo::SetAsBoolean(bool valor) { SetValue(valor); }
void TCampo::SetAsDateTime(double dias) {
  // A text field receives the formatted day-first date and time; without this the number would be
  // stored as decimal text.
  if (ClasseDoTipo(DataType()) == ClasseCampo::Texto) {
    SetValue(TextoDoValor(dias, TFieldType::ftDateTime));
  } else {
    SetValue(dias);
  }
}
void TCampo::SetAsBytes(std::vector<unsigned char> valor) { SetValue(std::move(valor)); }
void TCampo::SetAsDataSet(const TDataSetMemoria& valor) {
  // Stores a const shared copy, so later changes to the argument do not reach the stored value.
  SetValue(std::make_shared<const TDataSetMemoria>(valor));
}
// Bypasses conversion but still needs an open record.
void TCampo::Clear() { mutavel()->GravarValorAtual(indice_, kNulo); }
void TCampo::SetDisplayFormat(std::string formato) {
  // Formats live in the field definition and apply to every row. No edit state is needed, because
  // DefinicaoCampo only checks the index.
  mutavel()->DefinicaoCampo(indice_).DisplayFormat = std::move(formato);
}
void TCampo::SetEditFormat(std::string formato) {
  mutavel()->DefinicaoCampo(indice_).EditFormat = std::move(formato);
}

// ---------------------------------------------------------------------------------------------
// Structure

void TDataSetMemoria::AdicionarCampo(std::string nome, TFieldType tipo, int tamanho) {
  // Builds a bare definition and reuses the checks of the overload below.
  TDefinicaoCampo d;
  d.nome = std::move(nome);
  d.tipo = tipo;
  d.tamanho = tamanho;
  AdicionarCampo(std::move(d));
}

// Fails on a blank name or one CampoExiste already finds. The structure cannot change while
// buffer_ is open, because buffer_ must keep one slot per field.
void TDataSetMemoria::AdicionarCampo(TDefinicaoCampo definicao) {
  if (Trim(definicao.nome).empty()) throw Erro("Nome de campo vazio.");
  if (CampoExiste(definicao.nome)) throw Erro("Campo duplicado: " + definicao.nome + ".");
  if (estado_ == EstadoDataSet::Edicao || estado_ == EstadoDataSet::Insercao) {
    throw Erro("Não é possível alterar a estrutura durante a edição de um registro.");
  }
  campos_.push_back(std::move(definicao));
  // Each existing row gains a null value for the new field, so every row keeps one value per
  // field.
  for (auto& linha : linhas_) linha.emplace_back();
}

// Returns false without checking the state when no field has that name.
bool TDataSetMemoria::RemoverCampo(std::string_view nome) {
  const int i = IndiceCampo(nome);
  if (i < 0) return false;
  if (estado_ == EstadoDataSet::Edicao || estado_ == EstadoDataSet::Insercao) {
    throw Erro("Não é possível alterar a estrutura durante a edição de um registro.");
  }
  campos_.erase(campos_.begin() + i);
  // Takes the same slot out of every row, so values stay lined up with campos_.
  for (auto& linha : linhas_) linha.erase(linha.begin() + i);
  // With no fields left, the rows are dropped and the dataset closes, just as CreateDataSet
  // refuses to open one with no fields.
  if (campos_.empty()) {
    linhas_.clear();
    estado_ = EstadoDataSet::Inativo;
    Posicionar(-1);
  }
  return true;
}

// Linear, case-insensitive search. The first match wins, and -1 means no field has that name.
int TDataSetMemoria::IndiceCampo(std::string_view nome) const {
  for (std::size_t i = 0; i < campos_.size(); ++i) {
    if (IgualSemCaixa(campos_[i].nome, nome)) return static_cast<int>(i);
  }
  return -1;
}

TDefinicaoCampo& TDataSetMemoria::DefinicaoCampo(int indice) {
  // Throws on an index outside 0 to FieldCount()-1.
  if (indice < 0 || indice >= FieldCount()) throw Erro("Índice de campo fora dos limites.");
  return campos_[static_cast<std::size_t>(indice)];
}

// Needs at least one field. It discards all rows and any open record, and opens the dataset in the
// browse state with no current row.
void TDataSetMemoria::CreateDataSet() {
  if (campos_.empty()) throw Erro("Não há definições de campos para criar o conjunto de dados.");
  linhas_.clear();
  buffer_.clear();
  estado_ = EstadoDataSet::Navegacao;
  Posicionar(-1);
}

// Keeps the field definitions, so CreateDataSet can open the dataset again.
void TDataSetMemoria::Close() {
  linhas_.clear();
  buffer_.clear();
  estado_ = EstadoDataSet::Inativo;
  Posicionar(-1);
}

// Keeps the fields and an inactive state. A pending edit is dropped, not posted.
void TDataSetMemoria::EmptyDataSet() {
  linhas_.clear();
  buffer_.clear();
  if (estado_ != EstadoDataSet::Inativo) estado_ = EstadoDataSet::Navegacao;
  Posicionar(-1);
}

// When estrutura is true, the field definitions are removed as well and the dataset is closed.
void TDataSetMemoria::Limpar(bool estrutura) {
  EmptyDataSet();
  if (estrutura) {
    campos_.clear();
    estado_ = EstadoDataSet::Inativo;
  }
}

// ---------------------------------------------------------------------------------------------
// Fields of the current row

TCampo TDataSetMemoria::Fields(int indice) {
  // Called only for its bounds check, which throws on a bad index.
  DefinicaoCampo(indice);
  return TCampo(this, indice);
}

TCampoLeitura TDataSetMemoria::Fields(int indice) const {
  // The const overload cannot call the non-const DefinicaoCampo, so it repeats the check here.
  if (indice < 0 || indice >= FieldCount()) throw Erro("Índice de campo fora dos limites.");
  return TCampoLeitura(this, indice);
}

// Throws when the name is missing; FindField gives nullopt in that case instead.
TCampo TDataSetMemoria::FieldByName(std::string_view nome) {
  const int i = IndiceCampo(nome);
  if (i < 0) throw Erro("Campo '" + std::string(nome) + "' não encontrado.");
  return TCampo(this, i);
}

TCampoLeitura TDataSetMemoria::FieldByName(std::string_view nome) const {
  const int i = IndiceCampo(nome);
  if (i < 0) throw Erro("Campo '" + std::string(nome) + "' não encontrado.");
  return TCampoLeitura(this, i);
}

std::optional<TCampo> TDataSetMemoria::FindField(std::string_view nome) {
  const int i = IndiceCampo(nome);
  if (i < 0) return std::nullopt;
  return TCampo(this, i);
}

std::optional<TCampoLeitura> TDataSetMemoria::FindField(std::string_view nome) const {
  const int i = IndiceCampo(nome);
  if (i < 0) return std::nullopt;
  return TCampoLeitura(this, i);
}

// While a record is open this reads buffer_. Otherwise, with no current row (closed or empty
// dataset) it returns the shared null, so reading fields of an empty dataset gives null instead of
// throwing.
const ValorCampo& TDataSetMemoria::ValorAtual(int indice) const {
  if (estado_ == EstadoDataSet::Edicao || estado_ == EstadoDataSet::Insercao) {
    return buffer_.at(static_cast<std::size_t>(indice));
  }
  if (atual_ < 0 || atual_ >= RecordCount()) return kNulo;
  return linhas_[static_cast<std::size_t>(atual_)].at(static_cast<std::size_t>(indice));
}

// Stores an already converted value into the edit buffer; this is the one write path that field
// handles use.
void TDataSetMemoria::GravarValorAtual(int indice, ValorCampo valor) {
  if (estado_ != EstadoDataSet::Edicao && estado_ != EstadoDataSet::Insercao) {
    throw Erro("O conjunto de dados não está em edição nem em inclusão.");
  }
  TDefinicaoCampo& def = DefinicaoCampo(indice);
  if (const auto* d = std::get_if<std::shared_ptr<const TDataSetMemoria>>(&valor)) {
    // A nested field that was declared without its structure takes that of its first value.
    if (*d && def.subcampos.empty()) def.subcampos = (*d)->Campos();
  }
  buffer_.at(static_cast<std::size_t>(indice)) = std::move(valor);
}

// Reads stored rows directly, ignoring any edit buffer; the filter and the XML writer read rows
// this way. Out-of-range positions throw.
const ValorCampo& TDataSetMemoria::ValorLinha(int linha, int campo) const {
  if (linha < 0 || linha >= RecordCount() || campo < 0 || campo >= FieldCount()) {
    throw Erro("Posição fora dos limites do conjunto de dados.");
  }
  return linhas_[static_cast<std::size_t>(linha)][static_cast<std::size_t>(campo)];
}

// ---------------------------------------------------------------------------------------------
// Navigation and editing

void TDataSetMemoria::VerificarNavegavel() const {
  if (!Active()) throw Erro("O conjunto de dados está fechado.");
}

// Navigation posts a pending edit, so moving the cursor keeps unsaved changes instead of
// discarding them.
void TDataSetMemoria::ConfirmarPendente() {
  if (estado_ == EstadoDataSet::Edicao || estado_ == EstadoDataSet::Insercao) Post();
}

// Clamps into the row range: with 3 rows, 7 gives row 2 and -1 gives row 0. The cursor is -1 only
// when there are no rows, and bof_ and eof_ are both set only then.
void TDataSetMemoria::Posicionar(int indice) {
  atual_ = linhas_.empty() ? -1 : std::clamp(indice, 0, RecordCount() - 1);
  eof_ = linhas_.empty();
  bof_ = linhas_.empty();
}

void TDataSetMemoria::First() {
  ConfirmarPendente();
  Posicionar(0);
  // Marks the start even when rows exist, so Bof() is true right after First().
  bof_ = true;
}

// At the last row the cursor does not move and eof_ is set, so a loop of while(!Eof()) { ...;
// Next(); } visits the last row once and then stops. With two rows: First gives row 0, Next gives
// row 1, and the next Next sets Eof.
void TDataSetMemoria::Next() {
  ConfirmarPendente();
  if (linhas_.empty()) return;
  if (atual_ < RecordCount() - 1) {
    ++atual_;
    bof_ = false;
    eof_ = false;
  } else {
    eof_ = true;
  }
}

void TDataSetMemoria::Prior() {
  ConfirmarPendente();
  if (linhas_.empty()) return;
  // At the first row the cursor stays and only bof_ is set.
  if (atual_ > 0) {
    --atual_;
    eof_ = false;
    bof_ = false;
  } else {
    bof_ = true;
  }
}

void TDataSetMemoria::Last() {
  ConfirmarPendente();
  Posicionar(RecordCount() - 1);
  // Marks the end at once, so Eof() is already true on the last row after Last().
  eof_ = true;
}

// An empty dataset is always both at the end and at the start.
bool TDataSetMemoria::Eof() const { return eof_ || linhas_.empty(); }
bool TDataSetMemoria::Bof() const { return bof_ || linhas_.empty(); }

// Row numbers start at 1. The result is 0 while inserting or when there is no current row.
int TDataSetMemoria::RecNo() const {
  if (estado_ == EstadoDataSet::Insercao) return 0;
  return atual_ < 0 ? 0 : atual_ + 1;
}

void TDataSetMemoria::SetRecNo(int numero) {
  ConfirmarPendente();
  // Out-of-range numbers are clamped by Posicionar, not rejected.
  Posicionar(numero - 1);
}

void TDataSetMemoria::Append() {
  VerificarNavegavel();
  ConfirmarPendente();
  // The new record starts with every field null.
  buffer_.assign(campos_.size(), ValorCampo{});
  // -1 makes Post add the record after the last row.
  posicaoInsercao_ = -1;
  estado_ = EstadoDataSet::Insercao;
}

void TDataSetMemoria::Insert() {
  VerificarNavegavel();
  ConfirmarPendente();
  buffer_.assign(campos_.size(), ValorCampo{});
  // The record will go in before the current row. On an empty dataset atual_ is -1, so Post adds
  // it at the end.
  posicaoInsercao_ = atual_;
  estado_ = EstadoDataSet::Insercao;
}

void TDataSetMemoria::Edit() {
  VerificarNavegavel();
  // Calling Edit again on an open record does nothing, so earlier changes in buffer_ are kept.
  if (estado_ == EstadoDataSet::Edicao || estado_ == EstadoDataSet::Insercao) return;
  // There is no row to edit on an empty dataset, so this starts an append instead.
  if (linhas_.empty()) {
    Append();
    return;
  }
  // The buffer starts as a copy of the current row; changes reach linhas_ only on Post.
  buffer_ = linhas_[static_cast<std::size_t>(atual_)];
  estado_ = EstadoDataSet::Edicao;
}

void TDataSetMemoria::Post() {
  if (estado_ == EstadoDataSet::Insercao) {
    int pos = posicaoInsercao_;
    // An insert position outside 0 to RecordCount() means the end.
    if (pos < 0 || pos > RecordCount()) pos = RecordCount();
    linhas_.insert(linhas_.begin() + pos, std::move(buffer_));
    estado_ = EstadoDataSet::Navegacao;
    buffer_.clear();
    // After an insert, the cursor moves to the new row.
    Posicionar(pos);
  } else if (estado_ == EstadoDataSet::Edicao) {
    linhas_[static_cast<std::size_t>(atual_)] = std::move(buffer_);
    buffer_.clear();
    estado_ = EstadoDataSet::Navegacao;
  }
}

// Drops the buffer; no stored row changes.
void TDataSetMemoria::Cancel() {
  if (estado_ == EstadoDataSet::Edicao || estado_ == EstadoDataSet::Insercao) {
    buffer_.clear();
    estado_ = EstadoDataSet::Navegacao;
  }
}

void TDataSetMemoria::Delete() {
  VerificarNavegavel();
  // Deleting during an insert only discards the new record.
  if (estado_ == EstadoDataSet::Insercao) {
    Cancel();
    return;
  }
  Cancel();
  if (linhas_.empty()) throw Erro("Não há registro para excluir.");
  // The cursor keeps its index, so it lands on the row that followed, or on the new last row when
  // the last one was removed.
  linhas_.erase(linhas_.begin() + atual_);
  Posicionar(atual_);
}

// ---------------------------------------------------------------------------------------------
// Filter

namespace {

// Recursive-descent parser and evaluator for filter text such as "NOME = 'A' AND (IDADE >= 18 OR
// ATIVO = TRUE)". Nodes live in nos_ and point to each other by index, and raiz_ is the top node.
// Fields are resolved and literals converted once, at parse time. It keeps a view of the text and
// a reference to the dataset, so both must outlive it.
class Filtro {
 public:
  // Text that is empty or only spaces leaves vazio_ set, and then every row matches.
  Filtro(const TDataSetMemoria& ds, std::string_view texto) : ds_(ds), t_(texto) {
    Avancar();
    if (tok_.tipo == Tok::Fim) {
      vazio_ = true;
      return;
    }
    raiz_ = Ou();
    // Anything left after a full expression is an error; this catches, for example, a stray
    // closing parenthesis.
    if (tok_.tipo != Tok::Fim) Falha("texto inesperado '" + tok_.texto + "'");
  }

  bool Avaliar(int linha) const { return vazio_ || Avaliar(raiz_, linha); }

 private:
  // The lexer gives keywords as Nome tokens; Palavra tells them apart from field names.
  enum class Tok { Fim, Nome, Texto, Numero, Operador, Abre, Fecha };
  struct Token {
    Tok tipo = Tok::Fim;
    std::string texto;
    bool citado = false;  // a name written between brackets or double quotes
  };
  enum class Op { Igual, Diferente, Menor, Maior, MenorIgual, MaiorIgual };
  // One node type serves every kind; each kind uses only the members it needs.
  struct No {
    enum Tipo { E, Ou, Nao, Compara, Nulo } tipo = Compara;
    int esquerda = -1, direita = -1;  // children (indices into nos_)
    int campo = -1;
    Op op = Op::Igual;
    ValorCampo literal;
    bool negado = false;  // IS NOT NULL
  };

  // The message repeats the whole filter text after the reason.
  [[noreturn]] void Falha(const std::string& motivo) const {
    throw Erro("Filtro inválido (" + motivo + "): " + std::string(t_));
  }

  void Avancar() {
    while (p_ < t_.size() && static_cast<unsigned char>(t_[p_]) <= ' ') ++p_;
    tok_ = Token{};
    if (p_ >= t_.size()) return;
    const char c = t_[p_];
    if (c == '(' || c == ')') {
      tok_.tipo = c == '(' ? Tok::Abre : Tok::Fecha;
      tok_.texto = std::string(1, c);
      ++p_;
    } else if (c == '\'') {
      tok_.tipo = Tok::Texto;
      ++p_;
      for (;;) {
        if (p_ >= t_.size()) Falha("texto sem aspa de fechamento");
        if (t_[p_] == '\'') {
          if (p_ + 1 < t_.size() && t_[p_ + 1] == '\'') {
            tok_.texto += '\'';
            p_ += 2;
            continue;
          }
          ++p_;
          break;
        }
        tok_.texto += t_[p_++];
      }
    } else if (c == '[' || c == '"') {
      const char fim = c == '[' ? ']' : '"';
      const auto f = t_.find(fim, p_ + 1);
      if (f == std::string_view::npos) Falha("nome sem fechamento");
      tok_.tipo = Tok::Nome;
      tok_.citado = true;
      tok_.texto = std::string(t_.substr(p_ + 1, f - p_ - 1));
      p_ = f + 1;
    } else if (c == '=' || c == '<' || c == '>' || c == '!') {
      tok_.tipo = Tok::Operador;
      tok_.texto = std::string(1, c);
      ++p_;
      // Joins the two-character forms "<=", ">=", "<>", "!=" and "==". A lone "!" and "==" are
      // then rejected.
      if (p_ < t_.size() && (t_[p_] == '=' || (c == '<' && t_[p_] == '>'))) tok_.texto += t_[p_++];
      if (tok_.texto == "!" || tok_.texto == "=<" || tok_.texto == "==") Falha("operador " + tok_.texto);
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      tok_.tipo = Tok::Numero;
      const std::size_t ini = p_;
      ++p_;
      while (p_ < t_.size()) {
        const char d = t_[p_];
        // A sign is part of a number only right after an exponent mark, as in "1e-5". The text is
        // only collected here; Literal checks that it is a valid number.
        const bool expoente = (d == '+' || d == '-') && (t_[p_ - 1] == 'e' || t_[p_ - 1] == 'E');
        if ((d >= '0' && d <= '9') || d == '.' || d == 'e' || d == 'E' || expoente) {
          ++p_;
        } else {
          break;
        }
      }
      tok_.texto = std::string(t_.substr(ini, p_ - ini));
    } else {
      // An unquoted name runs until a space, a parenthesis, an operator character or a quote.
      tok_.tipo = Tok::Nome;
      const std::size_t ini = p_;
      while (p_ < t_.size()) {
        const unsigned char d = static_cast<unsigned char>(t_[p_]);
        if (d <= ' ' || d == '(' || d == ')' || d == '=' || d == '<' || d == '>' || d == '!' ||
            d == '\'') {
          break;
        }
        ++p_;
      }
      tok_.texto = std::string(t_.substr(ini, p_ - ini));
    }
  }

  bool Palavra(std::string_view palavra) const {
    // Keywords match only unquoted and without regard to case, so [AND] is a field named AND.
    return tok_.tipo == Tok::Nome && !tok_.citado && IgualSemCaixa(tok_.texto, palavra);
  }

  // Returns the new node's index in nos_.
  int Novo(No no) {
    nos_.push_back(std::move(no));
    return static_cast<int>(nos_.size()) - 1;
  }

  // OR binds less tightly than AND and groups from the left: "A=1 OR B=2 AND C=3" parses as A=1 OR
  // (B=2 AND C=3).
  int Ou() {
    int e = E();
    while (Palavra("OR")) {
      Avancar();
      No no;
      no.tipo = No::Ou;
      no.esquerda = e;
      no.direita = E();
      e = Novo(std::move(no));
    }
    return e;
  }

  int E() {
    int e = Nao();
    while (Palavra("AND")) {
      Avancar();
      No no;
      no.tipo = No::E;
      no.esquerda = e;
      no.direita = Nao();
      e = Novo(std::move(no));
    }
    return e;
  }

  // NOT applies to the next NOT, parenthesised group or comparison, so it binds tighter than AND.
  int Nao() {
    if (Palavra("NOT")) {
      Avancar();
      No no;
      no.tipo = No::Nao;
      no.esquerda = Nao();
      return Novo(std::move(no));
    }
    if (tok_.tipo == Tok::Abre) {
      Avancar();
      const int e = Ou();
      if (tok_.tipo != Tok::Fecha) Falha("parêntese sem fechamento");
      Avancar();
      return e;
    }
    return Comparacao();
  }

  int Comparacao() {
    // The left side must be a field name; a literal there, as in "1 = X", is an error.
    if (tok_.tipo != Tok::Nome) Falha("esperado um nome de campo");
    // Fields are resolved without regard to case when the filter is parsed, so an unknown field
    // fails before any row is read.
    const int campo = ds_.IndiceCampo(tok_.texto);
    if (campo < 0) Falha("campo '" + tok_.texto + "' não encontrado");
    Avancar();
    No no;
    no.campo = campo;
    // "IS NULL" and "IS NOT NULL" become null tests that ignore op.
    if (Palavra("IS")) {
      Avancar();
      no.tipo = No::Nulo;
      if (Palavra("NOT")) {
        no.negado = true;
        Avancar();
      }
      if (!Palavra("NULL")) Falha("esperado NULL");
      Avancar();
      return Novo(std::move(no));
    }
    if (tok_.tipo != Tok::Operador) Falha("esperado um operador");
    const std::string op = tok_.texto;
    if (op == "=") no.op = Op::Igual;
    else if (op == "<>" || op == "!=") no.op = Op::Diferente;
    else if (op == "<") no.op = Op::Menor;
    else if (op == ">") no.op = Op::Maior;
    else if (op == "<=") no.op = Op::MenorIgual;
    else if (op == ">=") no.op = Op::MaiorIgual;
    else Falha("operador " + op);
    Avancar();
    // "= NULL" and "<> NULL" (or "!= NULL") are also turned into null tests. Other operators with
    // NULL are rejected.
    if (Palavra("NULL")) {
      if (no.op != Op::Igual && no.op != Op::Diferente) Falha("NULL só se compara com = ou <>");
      no.tipo = No::Nulo;
      no.negado = no.op == Op::Diferente;
      Avancar();
      return Novo(std::move(no));
    }
    no.literal = Literal(campo);
    // Literal reads the current token without consuming it; this call moves past it.
    Avancar();
    return Novo(std::move(no));
  }

  // The literal in the kind of the field it is compared with.
  ValorCampo Literal(int campo) {
    const TDefinicaoCampo& def = ds_.Campos()[static_cast<std::size_t>(campo)];
    const ClasseCampo classe = ClasseDoTipo(def.tipo);
    ValorCampo bruto;
    if (tok_.tipo == Tok::Texto) {
      bruto = tok_.texto;
    } else if (tok_.tipo == Tok::Numero) {
      double d = 0;
      // An integer-looking number stays int64_t, so "5" compares exactly and "5.0" compares as a
      // real.
      if (const auto i = LerInteiro(tok_.texto)) bruto = *i;
      else if (LerRealPonto(tok_.texto, d)) bruto = d;
      else Falha("número '" + tok_.texto + "'");
    } else if (Palavra("TRUE") || Palavra("FALSE")) {
      // Palavra("TRUE") is true only for TRUE, so FALSE gives false.
      bruto = Palavra("TRUE");
    } else {
      Falha("esperado um valor");
    }
    try {
      switch (classe) {
        case ClasseCampo::Texto:
          return ConverterParaTipo(bruto, def.tipo);
        case ClasseCampo::Inteiro:
        case ClasseCampo::Real:
          // Quoted numbers are accepted for numeric fields. Integer reading is tried first, then
          // dot-decimal reading, and last TextoParaDouble, whose failure becomes a filter error
          // through the catch below.
          if (const auto* s = std::get_if<std::string>(&bruto)) {
            double d = 0;
            if (const auto i = LerInteiro(*s)) return *i;
            if (LerRealPonto(Trim(*s), d)) return d;
            return TextoParaDouble(*s);
          }
          if (const auto* b = std::get_if<bool>(&bruto)) return int64_t{*b ? 1 : 0};
          return bruto;
        case ClasseCampo::Booleano:
        case ClasseCampo::DataHora:
          // A literal against an ftDate field is converted as ftDateTime, so a time written in the
          // literal is kept and not cut off.
          return ConverterParaTipo(bruto, def.tipo == TFieldType::ftDate ? TFieldType::ftDateTime
                                                                         : def.tipo);
        default:
          // Binary and nested fields cannot be compared.
          Falha("o campo '" + def.nome + "' não pode ser comparado");
      }
    } catch (const ErroConversao& e) {
      // Conversion errors come out as filter errors that include the full filter text.
      Falha(e.what());
    }
  }

  // Gives -1, 0 or 1. Two texts compare byte by byte, which is case-sensitive. Two booleans
  // compare with false before true, and two integers compare exactly. Any other pair is compared
  // as reals, with non-numbers counting as 0: the integer 3 against the real 2.5 gives 1.
  static int Comparar(const ValorCampo& a, const ValorCampo& b) {
    auto sinal = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (const auto* sa = std::get_if<std::string>(&a)) {
      if (const auto* sb = std::get_if<std::string>(&b)) return sinal(*sa, *sb);
    }
    if (const auto* ba = std::get_if<bool>(&a)) {
      if (const auto* bb = std::get_if<bool>(&b)) return sinal(int{*ba}, int{*bb});
    }
    const auto* ia = std::get_if<int64_t>(&a);
    const auto* ib = std::get_if<int64_t>(&b);
    if (ia && ib) return sinal(*ia, *ib);
    auto real = [](const ValorCampo& v) {
      if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
      if (const auto* d = std::get_if<double>(&v)) return *d;
      return 0.0;
    };
    return sinal(real(a), real(b));
  }

  // AND and OR short-circuit, so the right side is not evaluated when the left side decides.
  bool Avaliar(int indice, int linha) const {
    const No& no = nos_[static_cast<std::size_t>(indice)];
    switch (no.tipo) {
      case No::E:
        return Avaliar(no.esquerda, linha) && Avaliar(no.direita, linha);
      case No::Ou:
        return Avaliar(no.esquerda, linha) || Avaliar(no.direita, linha);
      case No::Nao:
        return !Avaliar(no.esquerda, linha);
      case No::Nulo: {
        const bool nulo = std::holds_alternative<std::monostate>(ds_.ValorLinha(linha, no.campo));
        return no.negado ? !nulo : nulo;
      }
      case No::Compara:
        break;
    }
    const ValorCampo& v = ds_.ValorLinha(linha, no.campo);
    // A null value fails every comparison, including "<>"; only the null tests match null values.
    if (std::holds_alternative<std::monostate>(v)) return false;
    const int c = Comparar(v, no.literal);
    switch (no.op) {
      case Op::Igual: return c == 0;
      case Op::Diferente: return c != 0;
      case Op::Menor: return c < 0;
      case Op::Maior: return c > 0;
      case Op::MenorIgual: return c <= 0;
      case Op::MaiorIgual: return c >= 0;
    }
    return false;
  }

  const TDataSetMemoria& ds_;
  std::string_view t_;
  std::size_t p_ = 0;
  Token tok_;
  std::vector<No> nos_;
  int raiz_ = -1;
  bool vazio_ = false;
};

}  // namespace

// Parses first, so a bad filter throws before anything is copied. The result has the same fields
// and copies of the matching stored rows, with its cursor on the first row. A pending edit buffer
// is not seen, and the source is left unchanged.
TDataSetMemoria TDataSetMemoria::Filtrado(std::string_view filtro) const {
  const Filtro f(*this, filtro);
  TDataSetMemoria copia;
  copia.campos_ = campos_;
  copia.estado_ = Active() ? EstadoDataSet::Navegacao : EstadoDataSet::Inativo;
  for (int i = 0; i < RecordCount(); ++i) {
    // Copying a row copies shared pointers, so nested values in the result share the same const
    // datasets as the source.
    if (f.Avaliar(i)) copia.linhas_.push_back(linhas_[static_cast<std::size_t>(i)]);
  }
  copia.Posicionar(0);
  copia.bof_ = true;
  return copia;
}

// ---------------------------------------------------------------------------------------------
// Query results

namespace {

// A timetz text ("10:00:00-03", "10:00:00.5+05:30"): the wall time as written.
std::string_view SemFuso(std::string_view t) {
  // Starts at index 1, so a sign at the front is not taken as a zone: "10:00:00-03" gives
  // "10:00:00" and "10:00:00.5+05:30" gives "10:00:00.5".
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i] == '+' || t[i] == '-') return t.substr(0, i);
  }
  return t;
}

// Both real widths map to ftFloat, and any column kind not listed becomes text.
TFieldType TipoDaColuna(TipoColuna t) {
  switch (t) {
    case TipoColuna::Inteiro16: return TFieldType::ftSmallint;
    case TipoColuna::Inteiro32: return TFieldType::ftInteger;
    case TipoColuna::Inteiro64: return TFieldType::ftLargeint;
    case TipoColuna::Booleano: return TFieldType::ftBoolean;
    case TipoColuna::Real4:
    case TipoColuna::Real8: return TFieldType::ftFloat;
    case TipoColuna::Numerico: return TFieldType::ftFMTBcd;
    case TipoColuna::Dinheiro: return TFieldType::ftCurrency;
    case TipoColuna::Data: return TFieldType::ftDate;
    case TipoColuna::Hora: return TFieldType::ftTime;
    case TipoColuna::DataHora: return TFieldType::ftDateTime;
    case TipoColuna::Binario: return TFieldType::ftBlob;
    default: return TFieldType::ftString;
  }
}

// Parses a cell's text by its column kind. Booleans must be exactly "t" or "f", numeric and real
// columns become double, and a time column drops its zone before parsing. Any failure throws an
// error that names the column and quotes the text.
ValorCampo ValorDaColuna(const TResultado& r, int linha, int coluna, TipoColuna tipo,
                         const std::string& nome) {
  const std::string_view t = r.Texto(linha, coluna);
  auto falha = [&]() -> ErroConversao {
    return ErroConversao("Valor '" + std::string(t) + "' da coluna " + nome +
                         " não pode ser lido.");
  };
  switch (tipo) {
    case TipoColuna::Inteiro16:
    case TipoColuna::Inteiro32:
    case TipoColuna::Inteiro64: {
      const auto v = LerInteiro(t);
      if (!v) throw falha();
      return *v;
    }
    case TipoColuna::Booleano:
      if (t == "t") return true;
      if (t == "f") return false;
      throw falha();
    case TipoColuna::Real4:
    case TipoColuna::Real8:
    case TipoColuna::Numerico: {
      double v = 0;
      if (!LerRealPonto(t, v)) throw falha();
      return v;
    }
    case TipoColuna::Dinheiro:
      try {
        // Money text goes through Currency and is stored as a double.
        return Currency::DeTextoMonetario(t).ParaDouble();
      } catch (const ErroConversao&) {
        throw falha();
      }
    case TipoColuna::Data:
    case TipoColuna::DataHora: {
      const auto d = LerDataHora(t);
      if (!d) throw falha();
      return *d;
    }
    case TipoColuna::Hora: {
      const auto d = LerDataHora(SemFuso(t));
      if (!d) throw falha();
      return *d;
    }
    case TipoColuna::Binario:
      // Binary cells are read with Bytes instead of from their text.
      return r.Bytes(linha, coluna);
    default:
      return std::string(t);
  }
}

}  // namespace

ValorCampo ValorDoResultado(const TResultado& resultado, int linha, int coluna) {
  // A null cell gives an empty value without any parsing.
  if (resultado.Nulo(linha, coluna)) return {};
  return ValorDaColuna(resultado, linha, coluna, resultado.Tipo(coluna), resultado.NomeColuna(coluna));
}

TDataSetMemoria TDataSetMemoria::DeResultado(const TResultado& resultado) {
  TDataSetMemoria ds;
  ds.CarregarResultado(resultado);
  return ds;
}

// Builds the whole dataset in a separate object and assigns it only at the end, so a cell that
// cannot be read throws and leaves this dataset unchanged.
void TDataSetMemoria::CarregarResultado(const TResultado& r) {
  TDataSetMemoria novo;
  const int colunas = r.Colunas();
  const int linhas = r.Linhas();
  std::vector<TipoColuna> tipos;
  for (int c = 0; c < colunas; ++c) {
    TDefinicaoCampo def;
    std::string base = r.NomeColuna(c);
    // Unnamed columns get "COLUNA" and their 1-based position.
    if (base.empty()) base = "COLUNA" + std::to_string(c + 1);
    def.nome = base;
    // Repeated names get a suffix: two columns named "id" become "id" and "id_1".
    for (int n = 1; novo.CampoExiste(def.nome); ++n) def.nome = base + "_" + std::to_string(n);
    // The column kinds are kept so that each cell is parsed by kind without asking the result
    // again.
    tipos.push_back(r.Tipo(c));
    def.tipo = TipoDaColuna(tipos.back());
    novo.campos_.push_back(std::move(def));
  }
  novo.linhas_.reserve(static_cast<std::size_t>(linhas));
  for (int l = 0; l < linhas; ++l) {
    std::vector<ValorCampo> linha(static_cast<std::size_t>(colunas));
    for (int c = 0; c < colunas; ++c) {
      // Null cells stay as the default null value.
      if (r.Nulo(l, c)) continue;
      linha[static_cast<std::size_t>(c)] =
          ValorDaColuna(r, l, c, tipos[static_cast<std::size_t>(c)],
                        novo.campos_[static_cast<std::size_t>(c)].nome);
    }
    novo.linhas_.push_back(std::move(linha));
  }
  // Sizes from the values: the longest text, the most decimals of a numeric column.
  for (int c = 0; c < colunas; ++c) {
    TDefinicaoCampo& def = novo.campos_[static_cast<std::size_t>(c)];
    if (def.tipo == TFieldType::ftString) {
      // The text width is the longest value counted in characters, at least 1, so an all-null
      // column still gets width 1.
      std::size_t maior = 1;
      for (int l = 0; l < linhas; ++l) {
        if (!r.Nulo(l, c)) maior = std::max(maior, ContarCaracteres(r.Texto(l, c)));
      }
      def.tamanho = static_cast<int>(maior);
    } else if (def.tipo == TFieldType::ftFMTBcd) {
      int casas = 0, digitos = 1;
      for (int l = 0; l < linhas; ++l) {
        if (r.Nulo(l, c)) continue;
        const std::string_view t = r.Texto(l, c);
        const auto ponto = t.find('.');
        int d = 0;
        // Every digit counts, before and after the dot: "123.4500" has 7 digits and 4 decimals.
        for (char ch : t) d += (ch >= '0' && ch <= '9') ? 1 : 0;
        digitos = std::max(digitos, d);
        if (ponto != std::string_view::npos) {
          casas = std::max(casas, static_cast<int>(t.size() - ponto - 1));
        }
      }
      def.tamanho = casas;
      // The precision is never below 18, and tamanho holds the decimals, the same layout
      // EscreverCampos writes as DECIMALS and WIDTH.
      def.precisao = std::max(digitos, 18);
    }
  }
  // The result opens on its first row with bof_ set, as Filtrado does.
  novo.estado_ = EstadoDataSet::Navegacao;
  novo.Posicionar(0);
  novo.bof_ = true;
  *this = std::move(novo);
}

// ---------------------------------------------------------------------------------------------
// Client-dataset XML

namespace {

// XML 1.0 (fifth edition) name characters.
bool CaractereDeNome(char32_t c, bool primeiro) {
  // The colon is not in these ranges, so a colon in a field name is escaped like any other
  // character outside them.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
  if ((c >= 0xC0 && c <= 0x2FF && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x37D) ||
      (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
      (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
      (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
      (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF)) {
    return true;
  }
  // Digits, '-', '.', U+00B7 and combining marks are allowed only after the first character.
  if (primeiro) return false;
  return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// True when the text starts with four hexadecimal digits.
bool Hex4(std::string_view s) {
  if (s.size() < 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[static_cast<std::size_t>(i)]))) return false;
  }
  return true;
}

// The ROW attribute name of a field.
std::string NomeXml(std::string_view nome) {
  std::string s;
  std::size_t p = 0;
  bool primeiro = true;
  while (p < nome.size()) {
    const std::size_t ini = p;
    const char32_t c = LerCodigo(nome, p);
    // A literal "_xHHHH_" is escaped itself, so that two names never give one attribute.
    const bool pareceEscape = c == '_' && ini + 7 <= nome.size() && nome[ini + 1] == 'x' &&
                              Hex4(nome.substr(ini + 2)) && nome[ini + 6] == '_';
    // U+FFFD is always escaped, and so is an underscore that begins a literal "_xHHHH_": "_x0041_"
    // is written as "_x005F_x0041_".
    if (CaractereDeNome(c, primeiro) && c != 0xFFFD && !pareceEscape) {
      AcrescentarCodigo(s, c);
    } else {
      char b[16];
      std::snprintf(b, sizeof b, "_x%04X_", static_cast<unsigned>(c > 0xFFFF ? 0xFFFD : c));
      s += b;
    }
    // Only the name's first character uses the stricter start rules.
    primeiro = false;
  }
  return s;
}

// Escapes a value for a double-quoted attribute. Tab, line feed and carriage return are written as
// character references, because XML attribute normalization would turn the raw characters into
// spaces when the value is read back.
void EscreverValorAtributo(std::string& s, std::string_view v) {
  std::size_t p = 0;
  while (p < v.size()) {
    const unsigned char b = static_cast<unsigned char>(v[p]);
    if (b < 0x80) {
      ++p;
      switch (b) {
        case '&': s += "&amp;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '"': s += "&quot;"; break;
        case '\t': s += "&#9;"; break;
        case '\n': s += "&#10;"; break;
        case '\r': s += "&#13;"; break;
        default:
          // Other control characters cannot stand in XML 1.0, not even as references.
          if (b < 0x20) s += "\xEF\xBF\xBD";
          else s += static_cast<char>(b);
      }
      continue;
    }
    // Non-ASCII text is decoded and encoded again by code point; the noncharacters U+FFFE and
    // U+FFFF become U+FFFD.
    char32_t c = LerCodigo(v, p);
    if (c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
    AcrescentarCodigo(s, c);
  }
}

// Writes ` name="value"` with a leading space. Only the value is escaped, so callers pass names
// that already fit.
void Atributo(std::string& s, std::string_view nome, std::string_view valor) {
  s += ' ';
  s += nome;
  s += "=\"";
  EscreverValorAtributo(s, valor);
  s += '"';
}

// to_chars without a precision gives the shortest text that reads back to the same double. Fixed
// notation is used for zero and for magnitudes from 1e-5 up to 1e15, and scientific notation
// outside that: 0.1 gives "0.1" and 1e20 gives "1e+20". The 400-byte buffer holds the longest
// fixed text in that range.
std::string TextoReal(double d) {
  char b[400];
  const double a = std::fabs(d);
  std::to_chars_result r;
  if (a == 0 || (a >= 1e-5 && a < 1e15)) {
    r = std::to_chars(b, b + sizeof b, d, std::chars_format::fixed);
  } else {
    r = std::to_chars(b, b + sizeof b, d, std::chars_format::scientific);
  }
  return std::string(b, r.ptr);
}

// Dates are written as YYYYMMDD. Times are hh:mm:ss followed directly by three millisecond digits,
// so 14:07:09.250 gives "14:07:09250". Every other date type, ftTimeStamp included, uses YYYYMMDDT
// followed by that time.
std::string TextoDataXml(double dias, TFieldType tipo) {
  const PartesDataHora p = DecodificarDataHora(dias);
  char b[64];
  if (tipo == TFieldType::ftDate) {
    std::snprintf(b, sizeof b, "%04d%02d%02d", p.ano, p.mes, p.dia);
  } else if (tipo == TFieldType::ftTime) {
    std::snprintf(b, sizeof b, "%02d:%02d:%02d%03d", p.hora, p.minuto, p.segundo, p.milissegundo);
  } else {
    std::snprintf(b, sizeof b, "%04d%02d%02dT%02d:%02d:%02d%03d", p.ano, p.mes, p.dia, p.hora,
                  p.minuto, p.segundo, p.milissegundo);
  }
  return b;
}

// A packet's fieldtype attribute and an optional SUBTYPE.
struct TipoXml {
  const char* fieldtype;
  const char* subtype;  // nullptr: none
};

// Maps each field type to its packet type. Types not listed, such as ftUnknown and ftCursor, are
// written as plain strings.
TipoXml TipoXmlDe(TFieldType t) {
  switch (t) {
    case TFieldType::ftString: return {"string", nullptr};
    case TFieldType::ftFixedChar: return {"string", "FixedChar"};
    case TFieldType::ftGuid: return {"string", "Guid"};
    case TFieldType::ftVariant: return {"string", "Variant"};
    case TFieldType::ftArray: return {"string", "Array"};
    case TFieldType::ftADT: return {"string", "ADT"};
    case TFieldType::ftReference: return {"string", "Reference"};
    case TFieldType::ftWideString: return {"string.uni", nullptr};
    case TFieldType::ftFixedWideChar: return {"string.uni", "FixedChar"};
    case TFieldType::ftSmallint: return {"i2", nullptr};
    case TFieldType::ftInteger: return {"i4", nullptr};
    case TFieldType::ftWord: return {"ui2", nullptr};
    case TFieldType::ftAutoInc: return {"i4", "Autoinc"};
    case TFieldType::ftLargeint: return {"i8", nullptr};
    case TFieldType::ftBoolean: return {"boolean", nullptr};
    case TFieldType::ftFloat: return {"r8", nullptr};
    case TFieldType::ftCurrency: return {"r8", "Money"};
    case TFieldType::ftBCD: return {"fixed", nullptr};
    case TFieldType::ftFMTBcd: return {"fixedFMT", nullptr};
    case TFieldType::ftDate: return {"date", nullptr};
    case TFieldType::ftTime: return {"time", nullptr};
    case TFieldType::ftDateTime: return {"dateTime", nullptr};
    case TFieldType::ftTimeStamp: return {"SQLdateTime", nullptr};
    case TFieldType::ftBytes: return {"bin.hex", nullptr};
    case TFieldType::ftVarBytes: return {"bin.hex", "VarBytes"};
    case TFieldType::ftBlob: return {"bin.hex", "Binary"};
    case TFieldType::ftOraBlob: return {"bin.hex", "Binary"};
    case TFieldType::ftTypedBinary: return {"bin.hex", "TypedBinary"};
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle: return {"bin.hex", "Binary"};
    case TFieldType::ftGraphic: return {"bin.hex", "Graphics"};
    case TFieldType::ftMemo: return {"bin.hex", "Text"};
    case TFieldType::ftOraClob: return {"bin.hex", "Text"};
    case TFieldType::ftFmtMemo: return {"bin.hex", "Formatted"};
    case TFieldType::ftWideMemo: return {"bin.hex", "WideText"};
    case TFieldType::ftDataSet: return {"nested", nullptr};
    default: return {"string", nullptr};
  }
}

// Reverses TipoXmlDe and also accepts "i1", "ui1", "ui4", "ui8" and "r4". Several types share a
// form and come back as one type: ftOraBlob, ftParadoxOle and ftDBaseOle read back as ftBlob, and
// ftOraClob reads back as ftMemo.
TFieldType TipoDeXml(std::string_view tipo, std::string_view sub) {
  if (tipo == "string") {
    if (sub == "FixedChar") return TFieldType::ftFixedChar;
    if (sub == "Guid") return TFieldType::ftGuid;
    if (sub == "Variant") return TFieldType::ftVariant;
    if (sub == "Array") return TFieldType::ftArray;
    if (sub == "ADT") return TFieldType::ftADT;
    if (sub == "Reference") return TFieldType::ftReference;
    return TFieldType::ftString;
  }
  if (tipo == "string.uni") {
    return sub == "FixedChar" ? TFieldType::ftFixedWideChar : TFieldType::ftWideString;
  }
  if (tipo == "i1" || tipo == "ui1" || tipo == "i2") return TFieldType::ftSmallint;
  if (tipo == "ui2") return TFieldType::ftWord;
  if (tipo == "i4") return sub == "Autoinc" ? TFieldType::ftAutoInc : TFieldType::ftInteger;
  if (tipo == "ui4" || tipo == "i8" || tipo == "ui8") return TFieldType::ftLargeint;
  if (tipo == "boolean") return TFieldType::ftBoolean;
  if (tipo == "r8" || tipo == "r4") return sub == "Money" ? TFieldType::ftCurrency : TFieldType::ftFloat;
  if (tipo == "fixed") return TFieldType::ftBCD;
  if (tipo == "fixedFMT") return TFieldType::ftFMTBcd;
  if (tipo == "date") return TFieldType::ftDate;
  if (tipo == "time") return TFieldType::ftTime;
  if (tipo == "dateTime") return TFieldType::ftDateTime;
  if (tipo == "SQLdateTime") return TFieldType::ftTimeStamp;
  if (tipo == "bin.hex") {
    if (sub == "Text") return TFieldType::ftMemo;
    if (sub == "WideText") return TFieldType::ftWideMemo;
    if (sub == "Formatted") return TFieldType::ftFmtMemo;
    if (sub == "Graphics") return TFieldType::ftGraphic;
    if (sub == "Binary") return TFieldType::ftBlob;
    if (sub == "VarBytes") return TFieldType::ftVarBytes;
    if (sub == "TypedBinary") return TFieldType::ftTypedBinary;
    return TFieldType::ftBytes;
  }
  if (tipo == "nested") return TFieldType::ftDataSet;
  // A type this program does not know keeps its text.
  return TFieldType::ftString;
}

// attrname carries the field's own name, escaped only as an attribute value, while the row
// attributes use NomeXml. The reader matches these two through NomeXml.
void EscreverCampos(std::string& s, const std::vector<TDefinicaoCampo>& campos) {
  s += "<FIELDS>";
  for (const auto& c : campos) {
    const TipoXml t = TipoXmlDe(c.tipo);
    s += "<FIELD";
    Atributo(s, "attrname", c.nome);
    Atributo(s, "fieldtype", t.fieldtype);
    if (t.subtype) Atributo(s, "SUBTYPE", t.subtype);
    const ClasseCampo classe = ClasseDoTipo(c.tipo);
    // BCD widths are the precision, or 32 when none is set; DECIMALS holds tamanho, with a
    // negative value written as 0.
    if (c.tipo == TFieldType::ftBCD || c.tipo == TFieldType::ftFMTBcd) {
      Atributo(s, "WIDTH", std::to_string(c.precisao > 0 ? c.precisao : 32));
      Atributo(s, "DECIMALS", std::to_string(std::max(c.tamanho, 0)));
    } else if ((classe == ClasseCampo::Texto &&
                c.tipo != TFieldType::ftMemo && c.tipo != TFieldType::ftWideMemo &&
                c.tipo != TFieldType::ftFmtMemo && c.tipo != TFieldType::ftOraClob) ||
               c.tipo == TFieldType::ftBytes || c.tipo == TFieldType::ftVarBytes) {
      // WIDTH is written for non-memo text types and fixed or variable byte types, and only when
      // the width is positive.
      if (c.tamanho > 0) Atributo(s, "WIDTH", std::to_string(c.tamanho));
    }
    // A nested field carries its own FIELDS block, so its sub-rows can be read with their own
    // definitions.
    if (c.tipo == TFieldType::ftDataSet) {
      s += '>';
      EscreverCampos(s, c.subcampos);
      s += "<PARAMS/></FIELD>";
    } else {
      s += "/>";
    }
  }
  s += "</FIELDS>";
}

// Writes one element per row, with each non-null value as an attribute. Null values are left out,
// and the reader keeps them null. Each std::get below needs the stored value to be of its field's
// class, which SetValue's conversion keeps.
void EscreverLinhas(std::string& s, const TDataSetMemoria& ds, const std::string& elemento) {
  const auto& campos = ds.Campos();
  std::vector<std::string> nomes;
  for (const auto& c : campos) nomes.push_back(NomeXml(c.nome));
  for (int l = 0; l < ds.RecordCount(); ++l) {
    s += '<';
    s += elemento;
    std::vector<std::pair<int, const TDataSetMemoria*>> aninhados;
    for (int c = 0; c < ds.FieldCount(); ++c) {
      const ValorCampo& v = ds.ValorLinha(l, c);
      if (std::holds_alternative<std::monostate>(v)) continue;
      const TFieldType tipo = campos[static_cast<std::size_t>(c)].tipo;
      const std::string& nome = nomes[static_cast<std::size_t>(c)];
      switch (ClasseDoTipo(tipo)) {
        case ClasseCampo::Texto:
          Atributo(s, nome, TextoDoValor(v, tipo));
          break;
        case ClasseCampo::Inteiro:
          Atributo(s, nome, std::to_string(std::get<int64_t>(v)));
          break;
        case ClasseCampo::Booleano:
          Atributo(s, nome, std::get<bool>(v) ? "TRUE" : "FALSE");
          break;
        case ClasseCampo::Real:
          Atributo(s, nome, TextoReal(std::get<double>(v)));
          break;
        case ClasseCampo::DataHora:
          Atributo(s, nome, TextoDataXml(std::get<double>(v), tipo));
          break;
        case ClasseCampo::Binario:
          Atributo(s, nome, CodificarBase64(std::get<std::vector<unsigned char>>(v)));
          break;
        case ClasseCampo::Aninhado:
          // A null nested pointer writes nothing, like a null value.
          if (const auto& d = std::get<std::shared_ptr<const TDataSetMemoria>>(v)) {
            aninhados.emplace_back(c, d.get());
          }
          break;
      }
    }
    // A row with no nested values closes itself.
    if (aninhados.empty()) {
      s += "/>";
      continue;
    }
    s += '>';
    for (const auto& [c, d] : aninhados) {
      const std::string& nome = nomes[static_cast<std::size_t>(c)];
      // Nested rows sit inside a child element named after the field, with row elements named
      // "ROW" plus that name: for a field "Itens", this gives <Itens><ROWItens .../></Itens>.
      s += '<' + nome + '>';
      EscreverLinhas(s, *d, "ROW" + nome);
      s += "</" + nome + '>';
    }
    s += "</" + elemento + '>';
  }
}

// ---- Reading ----

struct Documento {
  // Frees the parsed document on every way out, including the throws from FalhaXml.
  xmlDocPtr doc = nullptr;
  ~Documento() {
    if (doc) xmlFreeDoc(doc);
  }
};

[[noreturn]] void FalhaXml(const std::string& motivo) {
  throw Erro("XML de conjunto de dados inválido: " + motivo);
}

std::string NomeNo(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// Reads only attributes without a namespace. libxml2 hands back its own copy, which is freed once
// it has been copied into a std::string. A missing attribute gives nullopt.
std::optional<std::string> Propriedade(const xmlNode* n, const char* nome) {
  xmlChar* v = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(nome));
  if (!v) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// Element children in document order; text, comments and other node types are skipped. An empty
// name matches every element.
std::vector<const xmlNode*> Filhos(const xmlNode* n, std::string_view nome = {}) {
  std::vector<const xmlNode*> r;
  for (const xmlNode* f = n->children; f; f = f->next) {
    if (f->type == XML_ELEMENT_NODE && (nome.empty() || NomeNo(f) == nome)) r.push_back(f);
  }
  return r;
}

// First element child with that name, or nullptr.
const xmlNode* Filho(const xmlNode* n, std::string_view nome) {
  for (const xmlNode* f = n->children; f; f = f->next) {
    if (f->type == XML_ELEMENT_NODE && NomeNo(f) == nome) return f;
  }
  return nullptr;
}

// A missing attribute gives 0. Present text must read as an integer between 0 and the largest int,
// as the bounds passed to LerInteiro ask, or the packet is rejected.
int NumeroAtributo(const xmlNode* n, const char* nome) {
  const auto v = Propriedade(n, nome);
  if (!v) return 0;
  const auto i = LerInteiro(*v, 0, std::numeric_limits<int>::max());
  if (!i) FalhaXml(std::string(nome) + " \"" + *v + "\"");
  return static_cast<int>(*i);
}

// Every FIELD needs a non-empty attrname and a fieldtype, while SUBTYPE and WIDTH may be missing.
// For BCD types, WIDTH is the precision and DECIMALS the scale, as EscreverCampos writes them.
std::vector<TDefinicaoCampo> LerCampos(const xmlNode* fields) {
  std::vector<TDefinicaoCampo> campos;
  for (const xmlNode* f : Filhos(fields, "FIELD")) {
    TDefinicaoCampo d;
    const auto nome = Propriedade(f, "attrname");
    const auto tipo = Propriedade(f, "fieldtype");
    if (!nome || nome->empty()) FalhaXml("FIELD sem attrname");
    if (!tipo) FalhaXml("FIELD " + *nome + " sem fieldtype");
    d.nome = *nome;
    d.tipo = TipoDeXml(*tipo, Propriedade(f, "SUBTYPE").value_or(""));
    if (d.tipo == TFieldType::ftBCD || d.tipo == TFieldType::ftFMTBcd) {
      d.precisao = NumeroAtributo(f, "WIDTH");
      d.tamanho = NumeroAtributo(f, "DECIMALS");
    } else {
      d.tamanho = NumeroAtributo(f, "WIDTH");
    }
    if (d.tipo == TFieldType::ftDataSet) {
      // A nested field without its own FIELDS keeps no sub-fields; WriteValorAtual can later take
      // them from its first value.
      if (const xmlNode* sub = Filho(f, "FIELDS")) d.subcampos = LerCampos(sub);
    }
    for (const auto& c : campos) {
      // Names are compared without regard to case, the same way IndiceCampo looks them up, so a
      // packet cannot hold two fields that lookup could not tell apart.
      if (IgualSemCaixa(c.nome, d.nome)) FalhaXml("campo repetido " + d.nome);
    }
    campos.push_back(std::move(d));
  }
  return campos;
}

// Reads exactly n decimal digits starting at ini; it fails when the text is too short or a
// character is not a digit.
bool Digitos(std::string_view s, std::size_t ini, std::size_t n, int& v) {
  if (ini + n > s.size()) return false;
  v = 0;
  for (std::size_t i = ini; i < ini + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// Reads YYYYMMDD and checks the month, the day against the month's length, and a year of at least
// 1. February 29 passes only in leap years under the Gregorian rule.
bool LerDataXml(std::string_view s, PartesDataHora& p) {
  if (!Digitos(s, 0, 4, p.ano) || !Digitos(s, 4, 2, p.mes) || !Digitos(s, 6, 2, p.dia)) return false;
  if (p.mes < 1 || p.mes > 12 || p.dia < 1) return false;
  static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bissexto = (p.ano % 4 == 0 && p.ano % 100 != 0) || p.ano % 400 == 0;
  const int limite = dias[p.mes - 1] + (p.mes == 2 && bissexto ? 1 : 0);
  return p.dia <= limite && p.ano >= 1;
}

// "hh:nn:ss", "hh:nn:sszzz" or "hh:nn:ss.zzz".
bool LerHoraXml(std::string_view s, PartesDataHora& p) {
  if (!Digitos(s, 0, 2, p.hora) || s.size() < 8 || s[2] != ':' || !Digitos(s, 3, 2, p.minuto) ||
      s[5] != ':' || !Digitos(s, 6, 2, p.segundo)) {
    return false;
  }
  std::string_view resto = s.substr(8);
  if (!resto.empty() && resto[0] == '.') resto.remove_prefix(1);
  p.milissegundo = 0;
  // Anything after the seconds other than three digits fails.
  if (!resto.empty() && !(resto.size() == 3 && Digitos(resto, 0, 3, p.milissegundo))) return false;
  return p.hora <= 23 && p.minuto <= 59 && p.segundo <= 59;
}

// Turns one attribute's text into a value of the field's kind, or rejects the packet. Blank text
// means null for every class except text and binary. Text keeps the untrimmed original, and binary
// decodes the untrimmed text from Base64.
ValorCampo LerValorXml(const std::string& t, const TDefinicaoCampo& def) {
  const ClasseCampo classe = ClasseDoTipo(def.tipo);
  const std::string v = Trim(t);
  if (v.empty() && classe != ClasseCampo::Texto && classe != ClasseCampo::Binario) return {};
  bool ok = false;
  ValorCampo r;
  switch (classe) {
    case ClasseCampo::Texto:
      return t;
    case ClasseCampo::Inteiro: {
      const auto i = LerInteiro(v);
      ok = i.has_value();
      r = i.value_or(0);
      break;
    }
    case ClasseCampo::Booleano: {
      const std::string u = MaiusculasAscii(v);
      // Only TRUE, FALSE, 1 and 0 are accepted here, in any case; the wider word list of
      // BooleanoDeTexto is not used.
      ok = u == "TRUE" || u == "1" || u == "FALSE" || u == "0";
      r = u == "TRUE" || u == "1";
      break;
    }
    case ClasseCampo::Real: {
      double d = 0;
      ok = LerRealPonto(v, d);
      r = d;
      break;
    }
    case ClasseCampo::DataHora: {
      PartesDataHora p;
      // An ftTime value is read as a bare time. Other date types are read as an 8-character date
      // or as date, 'T' and time; any other length fails.
      if (def.tipo == TFieldType::ftTime) {
        ok = LerHoraXml(v, p);
      } else if (v.size() == 8) {
        ok = LerDataXml(v, p);
        p.hora = p.minuto = p.segundo = p.milissegundo = 0;
      } else if (v.size() > 9 && v[8] == 'T') {
        ok = LerDataXml(v, p) && LerHoraXml(std::string_view(v).substr(9), p);
      }
      // Cuts the value down to the date or the time for ftDate and ftTime, as ConverterParaTipo
      // does.
      if (ok) r = AjustarDataHora(CodificarDataHora(p), def.tipo);
      break;
    }
    case ClasseCampo::Binario: {
      auto b = DecodificarBase64(t);
      ok = b.has_value();
      if (ok) r = std::move(*b);
      break;
    }
    // The nested case leaves ok false; LerLinha skips nested attributes before calling here.
    case ClasseCampo::Aninhado:
      break;
  }
  if (!ok) {
    FalhaXml("valor \"" + t + "\" do campo " + def.nome + " (" + NomeTipoCampo(def.tipo) + ")");
  }
  return r;
}

// Declared first because LerLinha and LerLinhas call each other for nested rows.
TDataSetMemoria LerLinhas(const std::vector<TDefinicaoCampo>& campos, const xmlNode* pai,
                          const std::string& elemento);

// Adds one row element to ds. Append opens an all-null record, so attributes that are missing stay
// null, and Post at the end adds the record after the last row.
void LerLinha(const xmlNode* row, const std::vector<TDefinicaoCampo>& campos,
              const std::unordered_map<std::string, int>& porNome,
              const std::vector<std::string>& nomes, TDataSetMemoria& ds) {
  ds.Append();
  for (const xmlAttr* a = row->properties; a; a = a->next) {
    // Namespaced attributes and names that match no field are ignored.
    if (a->ns) continue;
    const auto it = porNome.find(reinterpret_cast<const char*>(a->name));
    if (it == porNome.end()) continue;
    const TDefinicaoCampo& def = campos[static_cast<std::size_t>(it->second)];
    if (def.tipo == TFieldType::ftDataSet) continue;
    // Joins the attribute's text nodes, with references already turned into their characters.
    xmlChar* v = xmlNodeListGetString(row->doc, a->children, 1);
    const std::string texto = v ? reinterpret_cast<const char*>(v) : "";
    if (v) xmlFree(v);
    // SetValue converts again, which for these values leaves the kind they already have.
    ds.Fields(it->second).SetValue(LerValorXml(texto, def));
  }
  for (std::size_t c = 0; c < campos.size(); ++c) {
    if (campos[c].tipo != TFieldType::ftDataSet) continue;
    // Nested rows come from the child element named by the field's escaped name.
    if (const xmlNode* n = Filho(row, nomes[c])) {
      ds.Fields(static_cast<int>(c)).SetAsDataSet(LerLinhas(campos[c].subcampos, n, "ROW" + nomes[c]));
    }
  }
  ds.Post();
}

// Builds a dataset with the given fields and fills it from the row elements under pai. With no
// fields it returns a closed, empty dataset. When pai is null (no ROWDATA), the dataset is open
// and empty.
TDataSetMemoria LerLinhas(const std::vector<TDefinicaoCampo>& campos, const xmlNode* pai,
                          const std::string& elemento) {
  TDataSetMemoria ds;
  for (const auto& c : campos) ds.AdicionarCampo(c);
  if (campos.empty()) return ds;
  ds.CreateDataSet();
  std::unordered_map<std::string, int> porNome;
  std::vector<std::string> nomes;
  // Maps each escaped attribute name back to its field's index, so row attributes are matched as
  // EscreverLinhas wrote them.
  for (std::size_t i = 0; i < campos.size(); ++i) {
    nomes.push_back(NomeXml(campos[i].nome));
    porNome.emplace(nomes.back(), static_cast<int>(i));
  }
  if (pai) {
    for (const xmlNode* row : Filhos(pai, elemento)) LerLinha(row, campos, porNome, nomes, ds);
  }
  // Leaves the cursor on the first row with bof set.
  ds.First();
  return ds;
}

}  // namespace

// Writes the stored rows only, so an edit that has not been posted is not in the output.
std::string TDataSetMemoria::XMLData() const {
  std::string s = "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>";
  EscreverCampos(s, campos_);
  s += "<PARAMS/></METADATA><ROWDATA>";
  EscreverLinhas(s, *this, "ROW");
  s += "</ROWDATA></DATAPACKET>";
  return s;
}

// Replaces this dataset with one read from a data packet. A missing DATAPACKET or METADATA/FIELDS,
// a DOCTYPE, repeated fields or an unreadable value throw, and the new dataset is built
// separately, so a failure leaves this one unchanged. ROWDATA may be missing.
void TDataSetMemoria::CarregarXMLData(std::string_view xml) {
  IniciarLibxml();
  // A DOCTYPE is refused once in the raw text here and once more after parsing, through the parsed
  // internal and external subsets.
  if (xml.find("<!DOCTYPE") != std::string_view::npos) FalhaXml("DOCTYPE não é aceito");
  // xmlCtxtReadMemory takes the length as an int.
  if (xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) FalhaXml("texto grande demais");
  Documento d;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) FalhaXml("sem memória");
  // No network, no DTD loading, no entity substitution; errors come back here, not on stderr.
  d.doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::string erro;
  // Called whether or not parsing failed.
  const std::string coletado = TomarErrosLibxml();
  if (!d.doc) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    // The error text is the context's last message if there is one, else the first line of the
    // collected messages, else a generic text.
    erro = e && e->message       ? Trim(e->message)
           : !coletado.empty() ? TrechoEcoado(Trim(coletado.substr(0, coletado.find('\n'))))
                               : "texto não é XML";
  }
  // The context is freed before any throw below, since FalhaXml leaves this function; Documento
  // frees the document.
  xmlFreeParserCtxt(ctxt);
  if (!d.doc) FalhaXml(erro);
  if (d.doc->intSubset || d.doc->extSubset) FalhaXml("DOCTYPE não é aceito");
  const xmlNode* raiz = xmlDocGetRootElement(d.doc);
  if (!raiz || NomeNo(raiz) != "DATAPACKET") FalhaXml("falta o elemento DATAPACKET");
  const xmlNode* meta = Filho(raiz, "METADATA");
  const xmlNode* fields = meta ? Filho(meta, "FIELDS") : nullptr;
  if (!fields) FalhaXml("falta METADATA/FIELDS");
  const std::vector<TDefinicaoCampo> campos = LerCampos(fields);
  TDataSetMemoria novo = LerLinhas(campos, Filho(raiz, "ROWDATA"), "ROW");
  // With no fields, the result stays closed even though LerLinhas already returned an empty
  // dataset.
  if (campos.empty()) novo.estado_ = EstadoDataSet::Inativo;
  *this = std::move(novo);
}

// Builds a new dataset from packet text; it throws on the same packets CarregarXMLData rejects.
TDataSetMemoria TDataSetMemoria::DeXml(std::string_view xml) {
  TDataSetMemoria ds;
  ds.CarregarXMLData(xml);
  return ds;
}

}  // namespace vorzo
