#include "records/ContextoPdv.hpp"

#include "framework/Texto.hpp"
#include "records/IniPista.hpp"

namespace vorzo {

TContextoPdv::TContextoPdv(TConexao& conexao, int32_t pdv_cd_pdv)
    : conexao_(conexao), codigo_(pdv_cd_pdv), produtos_(conexao) {}

TContextoPdv::TContextoPdv(TConexao& conexao, const TPdv& pdv)
    : conexao_(conexao), codigo_(pdv.pdv_cd_pdv), pdv_(pdv), produtos_(conexao) {}

const TPdv& TContextoPdv::Pdv() {
  if (!pdv_) pdv_ = TPdvDao(conexao_).Read(codigo_);
  return *pdv_;
}

const TConfigPistaPDV& TContextoPdv::Geral() {
  if (!geral_) geral_ = TConfigPistaPDVDao(conexao_).Read(codigo_);
  return *geral_;
}

const TConfigPistaNfce& TContextoPdv::Nfce() {
  if (!nfce_) nfce_ = TConfigPistaNfceDao(conexao_).Read(codigo_);
  return *nfce_;
}

const TConfigPistaSat& TContextoPdv::Sat() {
  if (!sat_) sat_ = TConfigPistaSatDao(conexao_).Read(codigo_);
  return *sat_;
}

const TConfigPistaNaoFiscal& TContextoPdv::NaoFiscal() {
  if (!naoFiscal_) naoFiscal_ = TConfigPistaNaoFiscalDao(conexao_).Read(std::string_view(Pdv().pdv_ds_referencia));
  return *naoFiscal_;
}

const TConfigPistaNaoFiscal& TContextoPdv::NaoFiscalDoIni() {
  const std::string doIni = ZerosEsquerda(IniPistaGlobal.LeIniPdvString(kSecaoConfiguracaoPdv, "PDV", ""), 3);
  if (doIni == Pdv().pdv_ds_referencia) return NaoFiscal();
  if (!naoFiscalIni_) naoFiscalIni_ = TConfigPistaNaoFiscalDao(conexao_).Read(std::string_view(doIni));
  return *naoFiscalIni_;
}

const TEmpresa& TContextoPdv::Empresa() {
  if (!empresa_) empresa_ = TEmpresaDao(conexao_).Read(0);
  return *empresa_;
}

const TCaixa& TContextoPdv::CaixaAberto() {
  if (!caixa_) caixa_ = TCaixaDao(conexao_).getCaixaAberto(Geral(), Pdv());
  return *caixa_;
}

void TContextoPdv::DefinirFuncionario(const TFuncionario& funcionario) {
  if (funcionario.fun_cd_funcionario != 0) funcionarios_.insert_or_assign(funcionario.fun_cd_funcionario, funcionario);
}

const TFuncionario& TContextoPdv::FuncionarioPorChave(int32_t chave) {
  if (auto it = funcionarios_.find(chave); it != funcionarios_.end()) return it->second;
  return funcionarios_[chave] = TFuncionarioDao(conexao_).Read(chave);
}

const TFuncionario& TContextoPdv::FuncionarioPorReferencia(const std::string& referencia) {
  if (auto it = funcionariosPorReferencia_.find(referencia); it != funcionariosPorReferencia_.end()) return it->second;
  const TFuncionario& lido = funcionariosPorReferencia_[referencia] = TFuncionarioDao(conexao_).ReadReferencia(referencia);
  DefinirFuncionario(lido);
  return lido;
}

}  // namespace vorzo
