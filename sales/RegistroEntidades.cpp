#include "sales/RegistroEntidades.hpp"

#include "framework/Entidade.hpp"
#include "sales/Caixa.hpp"
#include "sales/Cliente.hpp"
#include "sales/Funcionario.hpp"
#include "sales/Pdv.hpp"
#include "sales/Produto.hpp"

namespace vorzo {

void RegistrarEntidadesVendas() {
  // One line per entity class of this subsystem, e.g. RegistrarEntidade<TCidade>();
  RegistrarEntidade<TCliente>();
  RegistrarEntidade<TClienteBean>();
  RegistrarEntidade<TClienteVeiculo>();
  RegistrarEntidade<TPrecoEspecial>();
  RegistrarEntidade<TClienteMotorista>();
  RegistrarEntidade<TFuncionario>();
  RegistrarEntidade<TPdv>();
  RegistrarEntidade<TCaixa>();
  RegistrarEntidade<TProduto>();
}

}  // namespace vorzo
