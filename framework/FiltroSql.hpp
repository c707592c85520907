#pragma once
// Condition texts that callers hand in (the FiltroSQL member of a table query, an extra condition
// of a lookup). Such a text may hold only comparisons of a column of one entity with a literal,
// joined by AND:
//   column op literal          op one of = <> != < > <= >=; literal 'text' or a number
//   column LIKE 'text'
// and, where the caller's grammar allows it:
//   column [NOT] LIKE 'text', column [NOT] ILIKE 'text', column IS [NOT] NULL, TRUE / FALSE as
//   the literal of a comparison, an opening AND (an appended condition), an opening WHERE and a
//   closing ORDER BY column [ASC|DESC], ...
// A column is a property or column name of the entity, optionally after the class or table name
// and a point; it must be mapped, not secret and not a blob or an object. The text is rebuilt
// from the recognised parts (each column table-qualified, each text quoted again by the
// connection), so nothing a caller writes can change the shape of the statement around it;
// anything else raises Erro.
#include <string>
#include <string_view>

namespace vorzo {

class TConexao;
struct TDescricaoEntidade;

// What one caller accepts beyond the plain comparisons and LIKE.
struct TGramaticaFiltro {
  // The start of the refusal message: "<recusa> (<reason>): <text>".
  std::string recusa;
  bool andInicial = false;   // the text may open with its own AND
  bool whereEOrdem = false;  // the text may open with WHERE and end with ORDER BY
  bool ilike = false;        // ILIKE besides LIKE
  bool notLike = false;      // NOT LIKE (and NOT ILIKE when ilike)
  bool isNull = false;       // IS NULL, IS NOT NULL
  bool booleanos = false;    // TRUE / FALSE as the literal of a comparison
};

struct TFiltroSql {
  std::string condicao;  // "tabela.col op literal AND ..."; empty for a blank text
  std::string ordem;     // "tabela.col [DESC], ..."; only with whereEOrdem
};

// Rebuilds the caller's text by the grammar; throws Erro for anything it does not accept.
TFiltroSql MontarFiltroSql(std::string_view texto, const TDescricaoEntidade& descricao, const TConexao& conexao,
                           const TGramaticaFiltro& gramatica);

}  // namespace vorzo
