/*
 * Turns the JSON text of a fuel's origins into origin entities, and describes the produto_origem
 * table whose columns they mirror. Both overloads reach the same parser; the one that takes a
 * product just passes along its pro_js_produto_origem text.
 */
#include "sales/ProdutoOrigem.hpp"

#include "framework/Texto.hpp"
#include "framework/UtilsList.hpp"
#include "records/Produto.hpp"

namespace vorzo {

TDescricaoEntidade TProdutoOrigem::Descrever() {
  using T = TProdutoOrigem;
  return Descricao<T>("TProdutoOrigem")
      .TableName("produto_origem")
      .KeyField("por_cd_produto_origem")
      .Prop("por_cd_produto_origem", &T::por_cd_produto_origem, {.FieldName = "por_cd_produto_origem"})
      .Prop("por_cd_indicador_importacao", &T::por_cd_indicador_importacao, {.FieldName = "por_cd_indicador_importacao"})
      .Prop("por_ds_uf", &T::por_ds_uf, {.FieldName = "por_ds_uf"})
      .Prop("por_vl_percentual", &T::por_vl_percentual, TipoDeclarado::Real, {.FieldName = "por_vl_percentual"});
}

std::vector<TProdutoOrigem> OrigensDoCombustivel(std::string_view pProJsProdutoOrigem) {
  // Text that is empty or only blanks gives no origins and never reaches the loader.
  if (Trim(pProJsProdutoOrigem).empty()) return {};
  // The product text is set as the value of a member OBJ, and that wrapper is what the list loader
  // is given.
  return TUtilsList<TProdutoOrigem>::loadFromJson("{\"OBJ\":" + std::string(pProJsProdutoOrigem) + "}");
}

std::vector<TProdutoOrigem> OrigensDoCombustivel(const TProduto& pProduto) {
  return OrigensDoCombustivel(pProduto.pro_js_produto_origem);
}

}  // namespace vorzo
