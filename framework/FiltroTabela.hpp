#pragma once
// The "FiltroSQL" and "OrdemSQL" members of a table query's JSON parameter, read through the
// caller-condition filter (framework/FiltroSql.hpp): comparisons of the entity's columns with
// literals joined by AND (=, <>, !=, <, <=, >, >=, LIKE, IS [NOT] NULL) and an ordering of its
// columns with ASC or DESC. Anything else raises Erro naming the piece, before any statement runs.
#include <string>
#include <string_view>

namespace vorzo {

class TConexao;
struct TDescricaoEntidade;

struct TFiltroTabela {
  std::string condicao;  // rebuilt, table-qualified; empty for none
  std::string ordem;     // "tabela.col [ASC|DESC], ..."; empty for none or when not read
};

// `assunto` names the rows in the refusal ("fornecedores": "Filtro de fornecedores não aceito").
TFiltroTabela FiltroDaTabela(std::string_view parametro, const TDescricaoEntidade& descricao,
                             const TConexao& conexao, std::string_view assunto, bool lerOrdem);

}  // namespace vorzo
