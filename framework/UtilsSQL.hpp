#pragma once
// Class-notation SQL: data-access code names tables and columns by entity class and property
// ("SELECT TVenda.ven_ds_referencia FROM TVenda"); the converter turns such a text into plain SQL
// through the entity description registry.
//
// The text is cut into words at blanks only (a word keeps its trailing blank). A word whose
// trimmed text begins with "T" is a class-notation word; an unknown class leaves it as written.
// Converted words are followed by two blanks, or by ", " when a comma followed them. Nothing
// inside a quoted literal ('...') is rewritten, and a word that holds a quote is left as written.
#include <memory>
#include <string>
#include <string_view>

#include "framework/Entidade.hpp"

namespace vorzo {

class UtilsSQL {
 public:
  UtilsSQL() = delete;

  // Converts every class-notation word; between SET and WHERE of an UPDATE (keywords in upper
  // case, recognised at the start of a word) columns are written without their table. The
  // result ends with one blank more than the text.
  static std::string ConverteClasseToSQL(std::string_view sql);

  // For the texts of the in-memory tables: in a text that contains FROM (outside its literals)
  // columns are table-qualified; in one without it (a condition, an assignment list) they are
  // bare and a bare class name is left as written. With an object name, only words containing it
  // are converted, and a text that does not mention it comes back exactly as given.
  static std::string ConverteClasseToSQL(std::string_view sql, std::string_view nomeObjeto);

  // One word: "TVenda" -> "pedido  ", "TVenda.ven_ds_referencia," -> "pedido.codi, ",
  // "TVenda.*" -> "pedido.*  ", in update mode "TVenda.ven_ds_referencia" -> "codi  ".
  // `palavra` is the word as it stands in the text (with its trailing blank).
  static std::string BuscaCampoBD(std::string_view palavra, bool modoUpdate);

  // A new entity, at its defaults, of the class registered under that qualified name
  // ("ucVenda.TVenda", ignoring ASCII case). Null for a name without its unit, a class that is not
  // registered, or a failure while creating it; it never raises.
  static std::unique_ptr<TGenericEntity> Instanciar(std::string_view nomeQualificado);
  // The same for the class T, looked up again by its qualified name: null while T is not registered.
  template <class T>
  static std::unique_ptr<TGenericEntity> Instanciar() {
    const TDescricaoEntidade& d = DescricaoDe<T>();
    return Instanciar(d.unidade + "." + d.classe);
  }
};

// A LIKE pattern that finds the text anywhere, its own %, _ and \ matching only themselves: use it
// as a literal followed by ESCAPE '\'.
std::string PadraoLikeContem(std::string_view texto);

}  // namespace vorzo
