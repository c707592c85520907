#pragma once
// A request to print the slip of one fueling on a trigger printer (table
// abastecimento_impressora). The fueling data access inserts the requests without the printing
// business; the slip itself is laid out and printed by the non-fiscal printing (NaoFiscal.cpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TConexao;
class TAbastecimento;

// A request to print the slip of one fueling on a trigger printer.
class TAbastecimentoImpressora : public TEntidade<TAbastecimentoImpressora> {
 public:
  bool abi_bl_impresso = false;
  int32_t abi_cd_impressora = 0;     // imd_cd_impressora
  int32_t abi_cd_abastecimento = 0;  // the fueling's CONTROLE
  TDateTime abi_ts_pedido;
  int32_t abi_cd_abastecimento_impressora = 0;  // key, from the sequence

  static TDescricaoEntidade Descrever();

  // Prints the fueling's slip on the request's trigger printer, under the company header; the
  // result is that of ImprimeTexto. A request whose fueling or printer does not exist prints
  // nothing and gives false. The request row is left as it is.
  bool imprimir(TConexao& conexao) const;

  // The slip's lines for a printer of `colunas` columns (employee line only with a name).
  static std::vector<std::string> LinhasComanda(const TAbastecimento& abastecimento, std::string_view nomeProduto,
                                                std::string_view nomeFuncionario, int colunas);
};

class TAbastecimentoImpressoraDao : public TGenericDAO<TAbastecimentoImpressora> {
 public:
  using TGenericDAO::TGenericDAO;

  // The requests not printed yet, oldest first.
  std::vector<TAbastecimentoImpressora> Consultar();
};

}  // namespace vorzo
