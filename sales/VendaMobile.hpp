#pragma once
// The staged sale of a terminal: the sale operations stage the terminal's package here (the sale,
// one item per fueling or shop product, one transaction per payment) before the sale generator
// turns it into a sale; the staged rows stay afterwards and keep the link to the sale
// (vmo_cd_venda_referencia).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

// ---- Entities ------------------------------------------------------------------------------

class TVendaMobile : public TEntidade<TVendaMobile> {
 public:
  int32_t vmo_cd_venda_mobile = 0;
  int32_t vmo_cd_funcionario = 0;  // FUNCIONARIOS.IDQ
  double vmo_vl_venda = 0;
  std::string vmo_ds_placa;
  TDateTime vmo_dt_venda;  // the sale's fiscal date
  int32_t vmo_cd_caixa = 0;  // the open cash shift of the point of sale
  int32_t vmo_cd_km = 0;
  std::string vmo_fl_situacao;  // "A" while being staged, "C" once handed to the generator
  int32_t vmo_cd_pdv = 0;  // PDV.IDQ
  int32_t vmo_cd_venda_referencia = 0;  // the generated sale's code as a number
  bool vmo_bl_venda_gerada = false;
  TDateTime vmo_ts_evento;
  std::string vmo_ds_cliente_referencia;  // CLIENTES code
  // Kept in memory only.
  std::string vmo_ds_prazo;  // the term of a credit-term payment (PRAZOS.CODPRA)
  int32_t vmo_cd_nDiasPrazo = 0;
  double saldoPagar = 0;
  double valorPagoCartao = 0;

  static TDescricaoEntidade Descrever();
};

class TVendaMobileItem : public TEntidade<TVendaMobileItem> {
 public:
  int32_t vmi_cd_venda_mobile_item = 0;
  int32_t vmi_cd_venda_mobile = 0;
  int32_t vmi_cd_sequencia = 0;
  int32_t vmi_cd_produto = 0;  // PRODUTOS.IDQ
  double vmi_vl_quantidade = 0;  // litres for a fueling
  double vmi_vl_unitario = 0;
  double vmi_vl_item = 0;  // before discount and surcharge
  double vmi_vl_acrescimo = 0;
  double vmi_vl_desconto = 0;
  int32_t vmi_cd_abastecimento = 0;  // ABASTECIMENTOS.CONTROLE; 0 (stored as null) for a shop product

  static TDescricaoEntidade Descrever();
};

// One payment of a staged sale. Payment types (vmc_cd_tipo_transacao): 1 and 2 card, 3 cash,
// 6 customer credit term.
class TVendaMobileTransacao : public TEntidade<TVendaMobileTransacao> {
 public:
  int32_t vmc_cd_venda_mobile_transacao = 0;
  int32_t vmc_cd_venda_mobile = 0;
  int32_t vmc_cd_parcela = 0;  // number of installments
  int32_t vmc_cd_tipo_transacao = 0;
  std::string vmc_fl_status;
  int32_t vmc_cd_bandeira = 0;
  std::string vmc_tx_cupom_cliente;
  std::string vmc_tx_cupom_reduzido;
  std::string vmc_tx_cupom_estabelecimento;
  std::string vmc_tx_retorno_operadora;  // the acquirer's JSON answer for a smart-terminal payment
  TDateTime vmc_ts_transacao;
  std::string vmc_fl_status_operadora;
  std::string vmc_tx_menssagem;
  std::string vmc_tx_cartao;
  std::string vmc_cd_nsu;
  std::string vmc_cd_nsu_autorizadora;
  double vmc_vl_transacao = 0;
  std::string vmc_fl_tipo;  // "C" credit; any other letter is taken as debit
  std::string vmc_tx_bandeira;
  bool vmc_bl_impresso = false;
  bool vmc_bl_pago_lio = false;
  int32_t adm_cd_gestora = 0;
  bool vmc_bl_gerada_api = false;
  // Kept in memory only.
  std::string vmo_ds_prazo;
  std::string vmo_ds_cliente_referencia;
  int32_t vmo_cd_nDiasPrazo = 0;

  // The card kind read from the acquirer's answer: "C" for a credit product, "V" for a voucher,
  // "D" for any other; the stored vmc_fl_tipo when the answer is not an object of that form.
  // Never fails.
  std::string getmvc_fl_tipo_transacao() const;
  // The payment's brand in the acquirer's answer; fails when the answer lacks it.
  std::string getmvc_tx_bandeira_transacao() const;
  // The card receipt of the acquirer's answer, in the printer's markup, for copy `pVia` (1 is the
  // merchant's); fails when the answer lacks a member it prints.
  std::vector<std::string> montaComprovanteCielo(int32_t pVia, bool pReimpressao) const;

  static TDescricaoEntidade Descrever();
};

// ---- Data access ---------------------------------------------------------------------------

class TVendaMobileDao : public TGenericDAO<TVendaMobile> {
 public:
  using TGenericDAO::TGenericDAO;

  std::vector<TVendaMobile> getVendasAbertas();
  // Open staged sales whose stamp lies more than 5 minutes before the clock's present.
  std::vector<TVendaMobile> getVendasAbertasMin();
  std::vector<TVendaMobile> getVendasAbertasPDV(int32_t pPdvCdPdv);
  // The latest complete staged sale of the point of sale whose sale was generated; an empty one
  // when there is none.
  TVendaMobile getUltimaVendaMobilePDV(int32_t pPdvCdPdv);
  // The sale code of the staged sale; 0 when there is none (also for a code that is not a number).
  int32_t getCodigoPedido(std::string_view codi);
  // The staged sale with its sale's coupon and shift and the employee's name; no row while the
  // sale has not been generated.
  TResultado readVendaMobile(int32_t vmo_cd_venda_mobile);
  // Complete staged sales of the point of sale, newest stamp first; a zero date leaves its bound
  // out (both bounds inclusive), an empty list every employee. Raises ErroConversao when the
  // point of sale is not an integer.
  std::vector<TVendaMobile> getHistoricoVendas(std::string_view codigoPdv, TDate data1, TDate data2,
                                               const std::vector<int32_t>& cdFuncionario);
};

class TVendaMobileItemDao : public TGenericDAO<TVendaMobileItem> {
 public:
  using TGenericDAO::TGenericDAO;

  TVendaMobileItem getItemPorAbastecimento(int32_t pvmi_cd_venda_mobile, int32_t pvmi_cd_abastecimento);
  // Raises when the staged sale holds the product more than once.
  TVendaMobileItem getItemPorProduto(int32_t pvmi_cd_venda_mobile, int32_t pvmi_cd_produto);
  TVendaMobileItem getItemSequencia(int32_t pvmi_cd_venda_mobile, int32_t pvmi_cd_sequencia);
  // Every item of the staged sale, in the order they were staged.
  std::vector<TVendaMobileItem> getItens(int32_t pvmi_cd_venda_mobile);
  // vmi_vl_item and the product's name (nompro) of each item. Raises ErroConversao when the code
  // is not an integer.
  TResultado getItensSql(std::string_view pvmi_cd_venda_mobile);
};

class TVendaMobileTransacaoDao : public TGenericDAO<TVendaMobileTransacao> {
 public:
  using TGenericDAO::TGenericDAO;

  // Every payment of the staged sale, in the order they were staged.
  std::vector<TVendaMobileTransacao> getItens(int32_t pvmi_cd_venda_mobile);
  TResultado getTransacoes(int32_t pvmi_cd_venda_mobile);
  // Whether the staged sale already holds a payment of the same type, NSU and amount. A payment
  // without NSU is never a duplicate.
  bool verificaTransacaoDuplicada(const TVendaMobileTransacao& vendaTransacao);
};

}  // namespace vorzo
