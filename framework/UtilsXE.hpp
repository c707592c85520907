#pragma once
// Conversions between the forms in which data moves: JSON text, the in-memory table with its XML
// form, and entity objects.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/DataSetMemoria.hpp"
#include "framework/Entidade.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/UtilsJson.hpp"

namespace vorzo {

class TGenericEntity;

class UtilsXE {
 public:
  UtilsXE() = delete;

  // With `padrao`: the text as it is when it already holds an OBJ or CAM package ({"OBJ": or
  // {"CAM":, also written inside a JSON string as {\"OBJ\":), else {"OBJ": + text + }.
  // Without it the text as it is.
  static std::string JsonToJsonPadraoOBJ(std::string_view json, bool padrao);

  // The value of the member `propriedade` of a package, as text: {"OBJ":{"A":1}} gives {"A":1},
  // and so does {"OBJ":[{"A":1}]} (the brackets of a list are dropped, also those of a list
  // written as a JSON string). A package without that member comes back whole; a text that is not
  // JSON is repaired where a list of objects can be cut out of it.
  static std::string getStringJson(std::string_view texto, std::string_view propriedade);

  // The text parsed as a JSON object: the member `propriedade` when it is an object, else the
  // whole object. Nothing when the text is not a JSON object (or the member is not an object).
  static std::optional<JsonNo> JsonToJSONObject(std::string_view json, std::string_view propriedade);

  // Fills the entity from the object that getStringJson of the text finds (matching members to
  // properties ignoring case). Raises "O pacote JSON é inválido.  Classe: X" when no object can
  // be read from the text.
  static void JsonToObjeto(TGenericEntity& objeto, std::string_view json, std::string_view propriedade);

  // ---- Members of a package ----

  // The text of the top-level member `campo` of a package: with `propriedade` named in the text
  // ({"OBJ":{...}}) the member is looked up inside it. Member names match after trimming,
  // ignoring case; the last match wins. Client-dataset XML is first turned into its rows under
  // "OBJ" (so that the property "OBJ" reaches the first row). A text that is not a JSON object
  // gives what stands after the field's name, colon and opening quote up to the first quote that
  // a closing brace follows. Empty when the field is absent; never raises.
  static std::string getCampoJsonString(std::string_view json, std::string_view campo,
                                        std::string_view propriedade);
  // The value after the first member named exactly `campo`, at any depth: an integer as int64_t,
  // any other number as double (read as JSON writes numbers), a string as its text, true/false as
  // bool, null as the text "null", an object or list as its JSON text. No such member (or a text
  // that is not JSON before the member is reached) gives the empty text; never raises.
  static Valor getCampoJson(std::string_view json, std::string_view campo);

  // ---- Tables, their XML and entities ----

  // Every row from the first as an object with one member per field: text fields as strings,
  // integer fields as numbers, float, currency and FMT-BCD fields as numbers, Booleans as
  // true/false, date and time fields and all others as strings of their text; null as 0, false
  // or "". Without `padrao`: {"membro":[rows]} (the bare list when `membro` is empty); with it:
  // {"RET":0,"OBJ":"<the list as a JSON string>"}. Strings escape the quotation mark, the
  // backslash, "/" (as \/), \b \t \n \f \r and other control characters (\u00XX). A field that
  // cannot be converted is logged ("CdsToJson FIELD: message") and raises Erro with that text.
  static std::string CdsToJson(const TDataSetMemoria& ds, std::string_view membro, bool padrao);
  // The current row into the entity's properties of the same names (ignoring case). Raises
  // "Erro ao carregar XMLData. Não foi possivel carregar o objeto CLASS Erro ao preencher
  // atributo FIELD Valor: TEXT" when a property cannot take its field's value.
  static void CdsToObjeto(const TDataSetMemoria& ds, TGenericEntity& objeto);
  // The entity's AsJsonObject text (when that fails, every property under its declared name,
  // dates as "YYYY-MM-DD hh:mm:ss"); with `padrao` wrapped as {"OBJ": ... }.
  static std::string ObjetoToJson(const TGenericEntity& objeto, bool padrao);
  // Another class, by its to_json.
  template <class T>
    requires(!std::is_base_of_v<TGenericEntity, T>)
  static std::string ObjetoToJson(const T& objeto, bool padrao) {
    const nlohmann::ordered_json j = objeto;
    return EnvolverPadrao(TextoJson(j), padrao);
  }
  // A JSON list whose elements are the ObjetoToJson texts of the objects, each as a JSON string;
  // wrapped like ObjetoToJson with `padrao`. Elements may be objects or pointers to them.
  template <class Lista>
  static std::string ListaObjetoToJson(const Lista& lista, bool padrao) {
    std::vector<std::string> textos;
    for (const auto& item : lista) {
      if constexpr (requires { *item; }) {
        textos.push_back(ObjetoToJson(*item, false));
      } else {
        textos.push_back(ObjetoToJson(item, false));
      }
    }
    return ListaDeTextos(textos, padrao);
  }
  // Without `editar` a table without fields first gets one per property (upper-case names:
  // dates as date-time, Booleans, integers, 64-bit integers as large integers, floats, anything
  // else as a string of 250). Unless `somenteEstrutura`, a row is appended (with `editar`, the
  // current row is edited) with every field that names a property, and posted.
  static void ObjetoToCds(TDataSetMemoria& ds, const TGenericEntity& objeto, bool somenteEstrutura,
                          bool editar);
  static std::string CdsXmlToJson(std::string_view xml, std::string_view membro);
  static void CdsXmlToObjeto(TGenericEntity& objeto, std::string_view xml);
  // {"membro":[{...},...]} with every field as a JSON string of its text.
  static std::string CdsXmlToJsonWRITER(const TDataSetMemoria& ds, std::string_view membro);
  // The objects of the first member named `propriedade` (at any depth; the whole text when
  // empty), one row each; a member goes into the field of its name, which with `podeAdicionar`
  // is added when missing, typed by its first value: integer, float, Boolean, a "DD/MM/YYYY" or
  // "DD/MM/YYYY hh:mm:ss" string as date-time, other strings as strings of 255 (or their length).
  // A member whose value its field cannot take is logged ("JsonToCds FIELD - VALUE: message")
  // and skipped. The table is created when the variable holds none. Raises Erro for text that is
  // not JSON.
  static void JsonToCds(std::unique_ptr<TDataSetMemoria>& ds, std::string_view json,
                        std::string_view propriedade, bool podeAdicionar);
  // JsonToCds into a new table (fields added as needed), as client-dataset XML.
  static std::string JsonToXml(std::string_view json, std::string_view propriedade);

  // ---- Older answer forms ----

  // {"RET":0,"propriedade":"texto"}.
  static std::string RetornaObjeto(std::string_view texto, std::string_view propriedade);
  // Adds one member to `objeto` (or to a new object when null) and returns the object's text:
  // integer and float types as numbers, anything else as a string of its text.
  static std::string MontaConteudoJson(std::string_view nome, const ValorCampo& valor,
                                       nlohmann::ordered_json* objeto, TFieldType tipo);
  // An object with a string member per pair whose name is not empty.
  static std::string MontaConteudoJsonParametros(std::string_view nome1, std::string_view valor1,
                                                 std::string_view nome2 = {}, std::string_view valor2 = {},
                                                 std::string_view nome3 = {}, std::string_view valor3 = {},
                                                 std::string_view nome4 = {}, std::string_view valor4 = {},
                                                 std::string_view nome5 = {}, std::string_view valor5 = {});
  // No message: `padrao`. Else {"SERVIDOR_MENSAGEM":"..."} plus "SERVIDOR_DADOS" when `dados`
  // is not empty (JSON strings, escaped).
  static std::string MensagemRetorno(std::string_view mensagem, std::string_view padrao,
                                     std::string_view dados);
  // The same with "SERVIDOR_AVISO"; without a message: `dados` when given, else `padrao`.
  static std::string AvisoRetorno(std::string_view mensagem, std::string_view padrao,
                                  std::string_view dados);
  // Whether an older-form answer reports success. A client-dataset XML answer (or "OBJ" part)
  // gives UtilsDS::RetornoOk. Else its "OBJ" part: empty gives false (and clears the entity);
  // JSON with a non-empty
  // "SERVIDOR_MENSAGEM" gives false (logged and shown as a warning); a non-empty
  // "SERVIDOR_AVISO" is shown and the answer is true. The entity, when given, is then loaded
  // from "SERVIDOR_DADOS" when present, else from the "OBJ" part as an OBJ package.
  static bool RetornoOk(std::string_view resposta, TGenericEntity* entidade);

  // One entity of the registered class `classe` per element of a JSON list (loaded with
  // loadJSONString); an empty list when the text is not a list. Raises Erro for a class that is
  // not registered.
  static std::vector<std::unique_ptr<TGenericEntity>> JsonListObjeto(std::string_view json,
                                                                     std::string_view classe);
  // One copy of `modelo` per element of a JSON list, each then filled from its element with
  // JsonToObjeto; `modelo` itself is not changed.
  static std::vector<std::unique_ptr<TGenericEntity>> JsonListObjetoDefinido(
      std::string_view json, const TGenericEntity& modelo);
  // Kept for the callers of the older interface: fills nothing and returns an empty list.
  static std::vector<std::unique_ptr<TGenericEntity>> JsonToListaObjeto(
      std::string_view json, std::vector<std::unique_ptr<TGenericEntity>>& lista,
      std::string_view classe);

 private:
  static std::string EnvolverPadrao(std::string texto, bool padrao);
  static std::string ListaDeTextos(const std::vector<std::string>& textos, bool padrao);
};

// True when the text begins with "<?xml".
bool IsXml(std::string_view texto);
// Client-dataset XML as the JSON of its rows (CdsToJson with that member, no standard form);
// any other text as it is.
std::string VariantXmlParaJson(std::string_view texto, std::string_view membro);

}  // namespace vorzo
