/*
 * Registers the entity descriptions that the sales module uses, so that the framework can map each
 * type to its table and columns. The master-record registration runs first, and then each sales
 * type is registered once, with one call per type. Only that first call has an order that matters.
 */
#include "sales/RegistroEntidades.hpp"

#include "framework/Entidade.hpp"
#include "records/RegistroEntidades.hpp"
#include "sales/Administradora.hpp"
#include "sales/Nfce.hpp"
#include "sales/Nota.hpp"
#include "sales/Prazo.hpp"
#include "sales/ProdutoOrigem.hpp"
#include "sales/Tributos.hpp"
#include "sales/Venda.hpp"
#include "sales/VendaItem.hpp"
#include "sales/VendaMobile.hpp"
#include "sales/VendaPrazo.hpp"

namespace vorzo {

void RegistrarEntidadesVendas() {
  // A sale reads the master records, so their descriptions come first.
  RegistrarEntidadesCadastros();
  // The types are listed alphabetically by name, so a new sales entity goes in at its name's place
  // with one more call.
  RegistrarEntidade<TAdministradora>();
  RegistrarEntidade<TAdministradoraParcelamento>();
  RegistrarEntidade<TAdministradoraProgramado>();
  RegistrarEntidade<TCartao>();
  RegistrarEntidade<TCbsIbsClassificacaoTributaria>();
  RegistrarEntidade<TCfop>();
  RegistrarEntidade<TConta>();
  RegistrarEntidade<TFornecedor>();
  RegistrarEntidade<TIBPT>();
  RegistrarEntidade<TNfce>();
  RegistrarEntidade<TNota>();
  RegistrarEntidade<TPrazo>();
  RegistrarEntidade<TPrazoDesconto>();
  RegistrarEntidade<TProdutoAliqEfetiva>();
  RegistrarEntidade<TProdutoOrigem>();
  RegistrarEntidade<TSubPrazo>();
  RegistrarEntidade<TTransferenciaBancaria>();
  RegistrarEntidade<TTributIcmsAliqEfetiva>();
  RegistrarEntidade<TTributoCfop>();
  RegistrarEntidade<TVenda>();
  RegistrarEntidade<TVendaEndereco>();
  RegistrarEntidade<TVendaItem>();
  RegistrarEntidade<TVendaMobile>();
  RegistrarEntidade<TVendaMobileItem>();
  RegistrarEntidade<TVendaMobileTransacao>();
  RegistrarEntidade<TVendaPrazo>();
}

}  // namespace vorzo
