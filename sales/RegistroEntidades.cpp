#include "sales/RegistroEntidades.hpp"

#include "framework/Entidade.hpp"
#include "records/RegistroEntidades.hpp"
#include "sales/Nfce.hpp"
#include "sales/ProdutoOrigem.hpp"
#include "sales/Tributos.hpp"
#include "sales/Venda.hpp"
#include "sales/VendaItem.hpp"

namespace vorzo {

void RegistrarEntidadesVendas() {
  // A sale reads the master records, so their descriptions come first.
  RegistrarEntidadesCadastros();
  RegistrarEntidade<TCfop>();
  RegistrarEntidade<TTributoCfop>();
  RegistrarEntidade<TProdutoAliqEfetiva>();
  RegistrarEntidade<TTributIcmsAliqEfetiva>();
  RegistrarEntidade<TCbsIbsClassificacaoTributaria>();
  RegistrarEntidade<TIBPT>();
  RegistrarEntidade<TProdutoOrigem>();
  RegistrarEntidade<TVenda>();
  RegistrarEntidade<TVendaEndereco>();
  RegistrarEntidade<TVendaItem>();
  RegistrarEntidade<TNfce>();
}

}  // namespace vorzo
