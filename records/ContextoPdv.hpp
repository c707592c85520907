#pragma once
// What one call of a terminal reads about its point of sale: the POS row, its settings groups,
// the company record, its open cash shift and the products of its sale, each read once when
// first needed and handed to everything the call runs (the sale generator, the NFC-e issuer, the
// promissory note), instead of each of them reading it again.
//
// It lives for one call: the next call reads everything again, so a change of the settings or of
// the company takes effect at the next operation, as it did when each class read its own. A step
// that writes one of these rows (the company, when an NFC-e issuer stores the certificate or a
// block) hands the row as it now stands back with the Definir... methods.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "records/Caixa.hpp"
#include "records/ConfigPista.hpp"
#include "records/Empresa.hpp"
#include "records/Funcionario.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"

namespace vorzo {

class TConexao;

class TContextoPdv {
 public:
  // The POS of that key (PDV.IDQ), read when first needed.
  TContextoPdv(TConexao& conexao, int32_t pdv_cd_pdv);
  // The POS row the caller has already read (by its key or its code).
  TContextoPdv(TConexao& conexao, const TPdv& pdv);
  TContextoPdv(const TContextoPdv&) = delete;
  TContextoPdv& operator=(const TContextoPdv&) = delete;

  TConexao& Conexao() const { return conexao_; }
  int32_t CodigoPdv() const { return codigo_; }
  const TPdv& Pdv();
  const TConfigPistaPDV& Geral();
  const TConfigPistaNfce& Nfce();
  const TConfigPistaSat& Sat();
  // The non-fiscal printer's settings of this POS (by its code).
  const TConfigPistaNaoFiscal& NaoFiscal();
  // The same for the POS that Pdv.ini names: this one's when it is the same POS.
  const TConfigPistaNaoFiscal& NaoFiscalDoIni();
  const TEmpresa& Empresa();
  void DefinirEmpresa(const TEmpresa& empresa) { empresa_ = empresa; }
  // The open cash shift of this POS (TCaixaDao::getCaixaAberto): read with this call's POS row
  // and general settings.
  const TCaixa& CaixaAberto();
  bool CaixaLido() const { return caixa_.has_value(); }
  // The products of the call's sale.
  TProdutosDaVenda& Produtos() { return produtos_; }
  // The employees of the call: a row the call has read (by whatever lookup) serves the reads by
  // its key; a read by reference serves the later reads by that reference.
  void DefinirFuncionario(const TFuncionario& funcionario);
  const TFuncionario& FuncionarioPorChave(int32_t chave);
  const TFuncionario& FuncionarioPorReferencia(const std::string& referencia);

 private:
  TConexao& conexao_;
  int32_t codigo_;
  std::optional<TPdv> pdv_;
  std::optional<TConfigPistaPDV> geral_;
  std::optional<TConfigPistaNfce> nfce_;
  std::optional<TConfigPistaSat> sat_;
  std::optional<TConfigPistaNaoFiscal> naoFiscal_;
  std::optional<TConfigPistaNaoFiscal> naoFiscalIni_;
  std::optional<TEmpresa> empresa_;
  std::optional<TCaixa> caixa_;
  TProdutosDaVenda produtos_;
  std::map<int32_t, TFuncionario> funcionarios_;
  std::map<std::string, TFuncionario> funcionariosPorReferencia_;
};

}  // namespace vorzo
