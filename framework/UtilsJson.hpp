#pragma once
// The answer envelope that every web operation returns ({"RET":0}, {"RET":1,"MEN":...},
// {"RET":0,"OBJ":...}), the readers of single members of an incoming package, and the data
// package shapes from which entities are loaded.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "framework/JsonLeitor.hpp"

namespace vorzo {

class TResultado;
class TDataSetMemoria;
class TGenericEntity;
class TJsonClientDataSet;

// Compact text of a JSON value, members in insertion order. Bytes that are not valid UTF-8 (text
// columns of an old database) are written as U+FFFD instead of failing the whole answer.
std::string TextoJson(const nlohmann::ordered_json& valor);

// A double as the terminals expect it: rounded to 15 significant digits first, and written as a
// JSON integer when that leaves no fraction (100.0 -> 100, 0.1+0.2 -> 0.3). NaN and infinities,
// which JSON cannot hold, become null.
nlohmann::ordered_json NumeroJson(double valor);

// The rows of a data package, one object per entity:
//   {"OBJ": {...}}            one row
//   {"OBJ": [{...}, ...]}     one row per element
//   {"CAM": [names], "DAD": [values]}   one row built from the names and values ("DAD" may be a
//                             single scalar when "CAM" has one name)
//   any other object          itself, as {"OBJ": package}
// A package of another shape (mismatched "CAM"/"DAD", an "OBJ" that is neither object nor list,
// a list element that is not an object) throws vorzo::Erro.
std::vector<JsonNo> LinhasPacoteDados(const JsonNo& pacote);

class UtilsJson {
 public:
  UtilsJson() = delete;

  static std::string retOk();
  static std::string retMen(std::string_view mensagem);

  // {"RET":0,"OBJ":<value>}. Only an nlohmann value binds here; any text goes to the overload below.
  template <class J>
    requires std::same_as<std::remove_cvref_t<J>, nlohmann::ordered_json>
  static std::string retObj(const J& objeto) {
    return retObjValor(objeto);
  }
  // The text is inserted unchanged, so pass only JSON this program built.
  static std::string retObj(std::string_view textoJson);

  // {"OBJ":<object>}; a text that is not valid JSON gives {}; valid JSON that is not an object
  // throws vorzo::Erro.
  static std::string montaOBJ(std::string_view textoJson);
  // The same from the package as parsed (nothing when it was not valid JSON).
  static std::string montaOBJ(const std::optional<JsonNo>& lido);

  // The text of a top-level member of the package (a string's content, a number as written,
  // "true"/"false"); empty when absent, of another kind, or when the package is not valid JSON.
  // Valid JSON that is not an object throws vorzo::Erro.
  static std::string getValueTag(std::string_view pacote, std::string_view nome);
  // The same from the package's text and its parse (nothing when it was not valid JSON), for a
  // caller that reads many members of one package.
  static std::string getValueTag(const std::optional<JsonNo>& lido, std::string_view pacote, std::string_view nome);
  template <class J>
    requires std::same_as<std::remove_cvref_t<J>, nlohmann::ordered_json>
  static std::string getValueTag(const J& objeto, std::string_view nome) {
    return getValueTagObjeto(objeto, nome);
  }

  // The value at a path of member names joined by dots ("CLIENTE.NOME": member NOME of the
  // object CLIENTE), each step by its exact name. Nothing when a step is missing or is not an
  // object, or when the value is JSON null: a null member counts as absent.
  static const JsonNo* getValuePath(const JsonNo& raiz, std::string_view caminho);
  // The same for a member the package must carry: vorzo::Erro "Value '<path>' not found" when
  // it is absent.
  static const JsonNo& getValuePathObrigatorio(const JsonNo& raiz, std::string_view caminho);

  static std::string getMen(std::string_view pacote);
  static bool isRetObjOK(std::string_view pacote);

  // The member's value as an object; nothing when the member is absent or the package is not
  // valid JSON. Throws vorzo::Erro for an empty package, an empty name, a package that is not an
  // object and a member that is not an object.
  static std::optional<nlohmann::ordered_json> getJsonObjetctByTag(std::string_view nome,
                                                                   std::string_view pacote);

  // Nothing when the text is not valid JSON; vorzo::Erro when it is JSON of the other kind.
  static std::optional<nlohmann::ordered_json> newJsonObject(std::string_view textoJson);
  static std::optional<nlohmann::ordered_json> newJsonArray(std::string_view textoJson);

  static nlohmann::ordered_json jsonBoolean(bool valor);

  // The object's data fields (the typed lists' form, detalhe::ObjetoDeCampos): every value
  // property in declaration order under its own name, zeros and empty texts included, dates and
  // times as "YYYY-MM-DDThh:mm:ss.zzzZ" marked as UTC; nested objects and binary field objects
  // are not data fields.
  static nlohmann::ordered_json ObjectToJSON(const TGenericEntity& objeto);

  // One row of a query as an object keyed by the column names in upper case (a repeated name
  // keeps its first column): int4 other than 0 as a number; float, real and numeric as numbers;
  // bool as true/false; dates as "DD/MM/YYYY", times as "hh:mm:ss", timestamps as
  // "DD/MM/YYYY hh:mm:ss" ("DD/MM/YYYY" at midnight exactly), whole seconds, no time zone;
  // everything else (int4 0, int2, int8, money, texts) as its text trimmed. A null gives ""
  // (0 for a number column, false for bool).
  static nlohmann::ordered_json qryToJson(const TResultado& consulta, int linha);
  // The first row; a result without rows gives every column all the same, each with the value a
  // null gives, so an answer keeps its members when there is nothing to show.
  static nlohmann::ordered_json qryToJson(const TResultado& consulta);
  // Every row through qryToJson; no row gives [].
  static nlohmann::ordered_json qryToJsonArray(const TResultado& consulta);

  // The values of one field over every row of a copy of the table (only the rows the filter
  // keeps, when one is given; see TDataSetMemoria::Filtrado): integer fields as integers, float
  // fields as numbers, all others as strings (null as 0 or ""). No row gives []. A missing field
  // or a malformed filter raises Erro.
  static nlohmann::ordered_json GetJSONArray(const TDataSetMemoria& ds, std::string_view campo,
                                             std::string_view filtro = {});

  // The JSON of every row of the dataset (TJsonClientDataSet::getDataJSON), from the first,
  // appended to `destino` when one is given (and returned as it then stands), else to a new array.
  // The dataset's position and controls are restored afterwards. Any failure gives nothing and
  // leaves `destino` as it was. Defined beside the dataset (records/JsonClientDataSet.cpp).
  static std::optional<nlohmann::ordered_json> JCDSparaJArray(TJsonClientDataSet& ds,
                                                              nlohmann::ordered_json* destino = nullptr);

 private:
  static std::string retObjValor(const nlohmann::ordered_json& objeto);
  static std::string getValueTagObjeto(const nlohmann::ordered_json& objeto, std::string_view nome);
};

}  // namespace vorzo
