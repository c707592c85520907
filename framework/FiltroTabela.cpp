#include "framework/FiltroTabela.hpp"

#include "framework/Entidade.hpp"
#include "framework/FiltroSql.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsJson.hpp"

namespace vorzo {

TFiltroTabela FiltroDaTabela(std::string_view parametro, const TDescricaoEntidade& descricao,
                             const TConexao& conexao, std::string_view assunto, bool lerOrdem) {
  TFiltroTabela r;
  if (Trim(parametro).empty()) return r;
  const std::string filtro = UtilsJson::getValueTag(parametro, "FiltroSQL");
  const TGramaticaFiltro condicoes{.recusa = "Filtro de " + std::string(assunto) + " não aceito", .isNull = true};
  r.condicao = MontarFiltroSql(filtro, descricao, conexao, condicoes).condicao;
  if (lerOrdem) {
    const std::string ordem = Trim(UtilsJson::getValueTag(parametro, "OrdemSQL"));
    if (!ordem.empty()) {
      // Read as the ORDER BY of a clause, so that only column names and ASC / DESC get through.
      const TGramaticaFiltro ordenacao{.recusa = "Ordem de " + std::string(assunto) + " não aceita",
                                       .whereEOrdem = true};
      const TFiltroSql f = MontarFiltroSql("ORDER BY " + ordem, descricao, conexao, ordenacao);
      r.ordem = f.ordem;
    }
  }
  return r;
}

}  // namespace vorzo
