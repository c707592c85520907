#pragma once
// The origins of a fuel: the share of each import indicator and state of origin that the NFC-e's
// fuel group states. A product keeps its origins as a JSON array in pro_js_produto_origem, one
// object per origin with members named after these properties.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Entidade.hpp"

namespace vorzo {

class TProduto;

class TProdutoOrigem : public TEntidade<TProdutoOrigem> {
 public:
  int32_t por_cd_produto_origem = 0;
  int32_t por_cd_indicador_importacao = 0;  // import indicator of the origin
  std::string por_ds_uf;                    // state of origin
  double por_vl_percentual = 0;             // share of the origin, percent

  static TDescricaoEntidade Descrever();
};

// The origins written in a product's pro_js_produto_origem (an array of objects, or one object);
// none for an empty text. A text that is not such JSON fails with the list loader's message.
std::vector<TProdutoOrigem> OrigensDoCombustivel(std::string_view pProJsProdutoOrigem);
std::vector<TProdutoOrigem> OrigensDoCombustivel(const TProduto& pProduto);

}  // namespace vorzo
