#pragma once
// Non-fiscal printing: texts that are no fiscal document (the promissory note of a term sale,
// the fueling slip of a trigger printer) printed on a receipt printer, or saved to a text file
// when the server runs with the argument SEM_IMPRESSAO.
//
// A trigger printer (TImpressoraDisparo, table impressora_disparo) is a receipt printer tied to
// nozzles; a print request (TAbastecimentoImpressora, AbastecimentoImpressora.hpp) asks for the
// slip of one fueling on such a printer. The fueling data access inserts the requests; this
// module only reads and prints them.
//
// Thread safety: the fueling slip's footer text is process-wide, read and set under a lock from
// any thread; a TNaoFiscalBusiness belongs to the thread of the call that made it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forecourt/AbastecimentoImpressora.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TConexao;
class TConfigPistaNaoFiscal;
class TEmpresa;
class TAbastecimento;

namespace plataforma {
class TImpressoraPos;
}

// Prints lines on this server's POS non-fiscal printer, optionally under the company header and
// with a date line. One object lives as long as its creator; the printer is active only while
// ImprimeTexto runs, so the port is held only while printing.
class TNaoFiscalBusiness {
 public:
  // Reads the non-fiscal settings of this server's POS (Pdv.ini) and the company record; their
  // errors propagate. Takes the printer over, or builds one from the settings when none is given.
  explicit TNaoFiscalBusiness(TConexao& conexao, std::unique_ptr<plataforma::TImpressoraPos> componente = nullptr);
  // The same settings and company record as the call has already read them.
  TNaoFiscalBusiness(TConexao& conexao, const TConfigPistaNaoFiscal& configuracao, const TEmpresa& empresa);
  ~TNaoFiscalBusiness();
  TNaoFiscalBusiness(const TNaoFiscalBusiness&) = delete;
  TNaoFiscalBusiness& operator=(const TNaoFiscalBusiness&) = delete;

  // True when the text was printed. Never throws: failures are logged and give false. With
  // SEM_IMPRESSAO the lines (no header) are saved under Relatorios beside the executable and the result is false; when
  // saving fails they are printed instead. The header needs both header flags; the date line
  // needs pCabecalhoRodapeTef and IMPRIME_DATA_HORA_REL_GERENCIAL exactly "SIM". pRepete prints
  // a second copy.
  bool ImprimeTexto(const std::vector<std::string>& pTexto, bool pRepete, bool pCabecalho, bool pCabecalhoRodapeTef);
  // Columns of the normal font of the printer that prints the texts.
  int Colunas() const;

 private:
  bool SalvarEmArquivo(const std::vector<std::string>& linhas) const;
  bool Imprimir(const std::vector<std::string>& pTexto, bool pRepete, bool pCabecalho, bool pCabecalhoRodapeTef);

  TConexao& conexao_;
  std::unique_ptr<TConfigPistaNaoFiscal> configuracao_;
  std::unique_ptr<plataforma::TImpressoraPos> componente_;
  std::unique_ptr<TEmpresa> empresa_;
};

// A receipt printer tied to nozzles.
class TImpressoraDisparo : public TEntidade<TImpressoraDisparo> {
 public:
  int32_t imd_cd_impressora = 0;
  int32_t imd_cd_velocidade_porta = 0;
  std::string imd_ds_modelo;         // printer brand text
  bool imd_bl_corta_papel = false;   // cut after each slip
  std::string imd_ds_porta;          // port, or the name of a printer of the printing system
  int32_t imd_cd_espaco_linhas = 0;  // line spacing in dots
  int32_t imd_cd_linha_entre_cupons = 0;
  std::string imd_ds_md5;            // kept by the maker's programs
  bool imd_bl_pedido_cozinha = false;

  static TDescricaoEntidade Descrever();

  // A new printer device set up from the row, not yet active: tags interpreted, logo never
  // printed, port control on, its log lines in the program's log. A port that names no device
  // kind becomes "RAW:" + port (a printer by name).
  std::unique_ptr<plataforma::TImpressoraPos> getDevice() const;
};

// The footer of the fueling slip: the product's name and web site unless the process set another
// text (an empty text puts the default back).
std::string RodapeComandaAbastecimento();
void DefinirRodapeComandaAbastecimento(std::string rodape);

// A number through the mask "###,##0" with `casas` decimals (FormatarMascara): 1234.5 with 3
// decimals is "1.234,500". NaN and the infinities print as 0.
std::string FormatarMilhares(double valor, int casas);

}  // namespace vorzo
