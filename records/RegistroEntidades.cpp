#include "records/RegistroEntidades.hpp"

#include "framework/Entidade.hpp"
#include "records/Caixa.hpp"
#include "records/Cliente.hpp"
#include "records/ConfigPista.hpp"
#include "records/ConfigPistaMarkaTef.hpp"
#include "records/Empresa.hpp"
#include "records/Funcionario.hpp"
#include "records/Pdv.hpp"
#include "records/PosPrePago.hpp"
#include "records/Produto.hpp"
#include "records/Sat.hpp"

namespace vorzo {

void RegistrarEntidadesCadastros() {
  RegistrarEntidade<TCliente>();
  RegistrarEntidade<TClienteBean>();
  RegistrarEntidade<TClienteVeiculo>();
  RegistrarEntidade<TPrecoEspecial>();
  RegistrarEntidade<TClienteMotorista>();
  RegistrarEntidade<TFuncionario>();
  RegistrarEntidade<TPdv>();
  RegistrarEntidade<TCaixa>();
  RegistrarEntidade<TProduto>();
  RegistrarEntidade<TConfigPistaPDV>();
  RegistrarEntidade<TConfigPistaNaoFiscal>();
  RegistrarEntidade<TConfigPistaNfce>();
  RegistrarEntidade<TConfigPistaSat>();
  RegistrarEntidade<TSat>();
  RegistrarEntidade<TSatEquipamento>();
  RegistrarEntidade<TConfigPistaMarka>();
  RegistrarEntidade<TConfigPistaTEF>();
  RegistrarEntidade<TCtfClient>();
  RegistrarEntidade<TPos>();
  RegistrarEntidade<TPrePago>();
}

void RegistrarEntidadesFramework() {
  RegistrarEntidade<TEmpresa>();
  RegistrarEntidade<TFipe>();
  RegistrarEntidade<TCidade>();
}

}  // namespace vorzo
