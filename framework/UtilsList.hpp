#pragma once
// Typed entity lists: an owning list of one entity class loaded from a data package, and a list
// written as a JSON array of objects.
//
//   std::vector<TProdutoOrigem> origens =
//       TUtilsList<TProdutoOrigem>::loadFromJson(R"({"OBJ":[{"por_ds_uf":"SP"}]})");
//   nlohmann::ordered_json bicos = TUtilsList<TBico>::listToJsonArray(lista);
//
// Everything works from the entity's description (Entidade.hpp); the template only fixes the
// class. A load that fails throws and returns no list at all, never a partly filled one.
//
// The list loader has rules of its own, apart from the single-entity loader of the entity base:
// dates only in the day-first forms, integers only from the value's text (a JSON null fails),
// enumerations and byte arrays refused.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Entidade.hpp"
#include "framework/Erro.hpp"
#include "framework/JsonLeitor.hpp"

namespace vorzo {

class TDataSetMemoria;

namespace detalhe {

// Gives a new entity, appended to the list being loaded.
using NovaEntidade = std::function<TGenericEntity&()>;

// "TUtilsList<ucProdutoOrigem.TProdutoOrigem>".
std::string NomeListaDe(const TDescricaoEntidade& descricao);

// The loaders over a description. `nomeLista` goes into the wrapped failure texts.
void CarregarListaDePacote(const JsonNo& pacote, const TDescricaoEntidade& descricao,
                           const std::string& nomeLista, const NovaEntidade& nova);
void CarregarListaDeTexto(std::string_view pacote, const TDescricaoEntidade& descricao,
                          const std::string& nomeLista, const NovaEntidade& nova);
void CarregarListaDeMembro(const JsonNo& objeto, std::string_view tag, const TDescricaoEntidade& descricao,
                           const std::string& nomeLista, const NovaEntidade& nova);
void CarregarListaPorTag(std::string_view pacote, std::string_view tag, const TDescricaoEntidade& descricao,
                         const std::string& nomeLista, const NovaEntidade& nova);

// One property from one JSON value, by the list's rules.
void DefinirValorDeLista(TGenericEntity& entidade, const TPropriedade& propriedade, const JsonNo& valor);

// The entity's data fields: every property but object references, named as declared.
nlohmann::ordered_json ObjetoDeCampos(const TGenericEntity& entidade);

// Walks the table's cursor from its first row to its end.
void PercorrerTabela(TDataSetMemoria& tabela);

}  // namespace detalhe

template <class T>
class TUtilsList {
 public:
  TUtilsList() = delete;

  using Lista = std::vector<T>;

  // The class name as it stands in the failure texts.
  static std::string NomeClasse() { return detalhe::NomeListaDe(DescricaoDe<T>()); }

  // A package as text: {"OBJ": object or array of objects}, or {"CAM": [names], "DAD": [rows]}
  // (one column: each row may be the bare value; otherwise each row is an array of values in
  // the columns' order). Members are matched to properties ignoring case; others are skipped.
  // "MES", when present, must be an object and "DET" an array. A package with neither "OBJ" nor
  // "CAM" gives the empty list; a text that is not a JSON object fails with
  // "O pacote JSON é inválido.".
  static Lista loadFromJson(std::string_view pPacote) {
    Lista lista;
    detalhe::CarregarListaDeTexto(pPacote, DescricaoDe<T>(), NomeClasse(), Adicionar(lista));
    return lista;
  }

  // The member `pTag` of an object: an array of objects gives one entity per element, an object
  // one entity, a missing member the empty list.
  static Lista loadFromJson(const JsonNo& pPacote, std::string_view pTag) {
    Lista lista;
    detalhe::CarregarListaDeMembro(pPacote, pTag, DescricaoDe<T>(), NomeClasse(), Adicionar(lista));
    return lista;
  }

  // The member `Tag` of the package, itself a package ({"OBJ": ...} or "CAM"/"DAD"), loaded as
  // loadFromJson(text) does. Missing, or null: the empty list.
  static Lista loadFromJsonByTag(std::string_view JSONPacote, std::string_view Tag) {
    Lista lista;
    detalhe::CarregarListaPorTag(JSONPacote, Tag, DescricaoDe<T>(), NomeClasse(), Adicionar(lista));
    return lista;
  }

  // Walks the table from its first row to its end and gives an empty list: no row is converted.
  static Lista cdsToList(TDataSetMemoria& CdsTemp) {
    detalhe::PercorrerTabela(CdsTemp);
    return {};
  }

  // By the declared type: dates from "DD/MM/YYYY hh:mm:ss", "hh:mm:ss" and "DD/MM/YYYY" (a text
  // that does not convert fails); Boolean true only for the literal true; integers from the
  // value's text (a null fails); texts only when the value's text is not empty; floats and money
  // from a JSON number by its value, from a string in the station's form ("1.234,5"; 0 when it
  // does not convert); any other kind fails with "Tipo não suportado".
  static void setValueProperty(T& pObjeto, const TPropriedade& pProp, const JsonNo& pValue) {
    detalhe::DefinirValorDeLista(pObjeto, pProp, pValue);
  }

  // A new, empty T from the description's factory; nothing when the description has none.
  static std::unique_ptr<T> CreateInstance() {
    const auto& criar = DescricaoDe<T>().criar;
    if (!criar) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(criar().release()));
  }

  // One object per entity, in list order: every property but object references, named exactly
  // as declared, integers and texts always present, floats by NumeroJson, dates as
  // "YYYY-MM-DDThh:mm:ss.zzzZ" from the stored value.
  static nlohmann::ordered_json listToJsonArray(const Lista& pList) {
    nlohmann::ordered_json lista = nlohmann::ordered_json::array();
    for (const T& e : pList) lista.push_back(detalhe::ObjetoDeCampos(e));
    return lista;
  }

 private:
  static detalhe::NovaEntidade Adicionar(Lista& lista) {
    return [&lista]() -> TGenericEntity& {
      std::unique_ptr<T> nova = CreateInstance();
      if (!nova) throw Erro("A classe " + DescricaoDe<T>().classe + " não tem um construtor sem parâmetros.");
      lista.push_back(std::move(*nova));
      return lista.back();
    };
  }
};

}  // namespace vorzo
