#pragma once
// Payments of a sale: payment lines (formaspagrecebida), card receivables (CARTES, one per
// installment, what the acquirer owes the station and when), bank transfers and instant payments
// (TRANSFERENCIA_BANCARIA), the station's accounts (CONTA) and suppliers (fornecedor).
//
// The draw of the note numbers (DefinirSorteio, tests) is process-wide, read and set under a lock
// from any thread; without one, each thread draws from a generator of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/Numeros.hpp"

namespace vorzo {

class TDataSetMemoria;

// ---- Entities ------------------------------------------------------------------------------

// One payment of a sale.
class TVendaPrazo : public TEntidade<TVendaPrazo> {
 public:
  int32_t vep_cd_venda_prazo_referencia = 0;
  std::string vep_ds_tipo;  // payment kind name ("DINHEIRO", "CARTÃO CREDITO", "NOTAS", "TROCO", ...)
  TDate vep_dt_venda_prazo;
  std::string vep_ds_pedido_referencia;         // sale code
  std::string vep_ds_prazo_referencia;          // PRAZOS.CODPRA
  std::string vep_ds_administradora_referencia; // ADMINISTRADORA.CODADM
  int32_t vep_cd_resgate = 0;
  std::string vep_ds_troco;
  int32_t vep_cd_parcelas = 0;
  std::string vep_ds_idqrcode;
  int32_t vep_cd_documento = 0;
  bool vep_bl_gerar_cashback = false;
  std::string vep_ds_chave_integracao;
  int32_t vep_cd_id_PontoCash = 0;
  std::string vep_ds_fidelidade_voucher;
  std::string vep_ds_voucher_novenovepop;
  int32_t vep_cd_controle = 0;
  std::string vep_ds_geracao_voucher_novenovepop;
  std::string vep_ds_voucher_cibus;
  double vep_vl_desconto_acrescimo = 0;
  // Kept in memory only.
  int32_t vep_cd_cliente_embarcacao = 0;
  std::string vep_ds_rod_sindicato;
  std::string vep_ds_rod_seap;
  Currency vep_vl_litragem;
  Currency vep_vl_valor_litro;
  double vep_vl_valor_lancamento = 0;
  double vep_vl_valor_referencia = 0;
  bool vep_bl_reuso_autorizacao = false;
  int32_t vep_cd_trocopay_id = 0;
  std::string pra_ds_produto_tef;
  int32_t pra_cd_max_parcelas = 0;
  std::string vep_ds_cmc7;
  std::string vep_ds_cpf_cnpj;
  std::string vep_ds_codigo_banco;
  std::string vep_ds_agencia;
  std::string vep_ds_numero;
  std::string vep_ds_nome;
  std::string vep_ds_observacao;
  TDate vep_dt_bom_para;
  std::string vep_ds_descricao_prazo;
  std::string vep_ds_conta;
  std::string vep_ds_autorizacao;
  int32_t vep_cd_dias_prazo = 0;
  std::string vep_ds_responsavel;
  std::string cli_ds_referencia;
  int32_t vep_cd_codigo_referencia = 0;
  int32_t vep_cd_referencia = 0;
  int32_t vep_cd_numero = 0;
  int32_t vep_vl_peso = 0;
  std::string car_ds_modalidade;
  std::string car_ds_nsutef;
  std::string car_ds_numero_controle;
  std::string car_ds_codigo_bandeira;
  std::string car_ds_bandeira;
  std::string car_ds_bin;
  std::string car_ds_dono_cartao;
  std::string car_ds_operadora;
  std::string car_ds_vencimento_cartao;
  std::string car_ds_ultimos_quatro_digitos;
  int32_t car_cd_id_fila_mfe = 0;
  std::string car_ds_transacao_tef;
  std::string car_ds_data_hora;  // time of the card transaction, "dd/mm/yyyy hh:nn:ss"
  std::string car_ds_rede;
  std::string car_ds_carteira_digital;
  int32_t vep_cd_carteira_digital = 0;
  int32_t vep_cd_fidelidade = 0;
  int32_t vep_cd_tipo_transferencia = 0;
  std::string pix_ds_instituicao_pagadora;
  std::string pix_ds_nome_pagador;
  std::string pix_ds_documento_mascarado;
  std::string pix_ds_transcaoid;
  std::string pix_ds_endtoendid;
  std::string vep_ds_administradora_comprovante;
  std::string vep_ds_adm_ref;
  std::string vep_js_dados;
  double vep_vl_liquido = 0;
  double PercentualMaximoDeTroco = 0;
  bool EdicaoBloqueada = false;
  double SaldoPrazoAPagar = 0;
  double DescontoAcrescimoTEF = 0;
  std::string TipoDeCartaoPagamento;
  bool GerarCaixaMovimento = false;
  bool Cashback = false;
  double ValorAbsoluto = 0;  // |vep_vl_valor|, kept by its setter
  std::string TipoPagamento;
  bool LancamentoDeSaida = false;
  int32_t cd_prepago = 0;
  int64_t NumeroVale = 0;
  bool LancamentoAutomaticoPagamento = false;
  bool DesconsiderarPrecoEspecial = false;

  // The amount; setting it also sets ValorAbsoluto.
  double vep_vl_valor() const { return FVep_vl_valor; }
  void vep_vl_valor(double valor);
  // Origin letter of the card receivable made from this line: "P" while none is stored.
  std::string car_fl_tipo_inclusao() const;
  void car_fl_tipo_inclusao(std::string valor) { FCar_fl_tipo_inclusao = std::move(valor); }
  int32_t getCdControle() const { return vep_cd_controle; }
  // The internal control number; while it is 0 or less a number from 0 to 999998 is drawn from
  // the random source and kept.
  int32_t getCdControleInterno();
  void vep_cd_controle_interno(int32_t valor) { FVep_cd_controle_interno = valor; }

  // The random source of getCdControleInterno: a number from 0 to `maximo`. Tests replace it; an
  // empty function puts the real one back.
  static void DefinirSorteio(std::function<int32_t(int32_t maximo)> sorteio);

  static TDescricaoEntidade Descrever();

 private:
  double FVep_vl_valor = 0;
  std::string FCar_fl_tipo_inclusao;
  int32_t FVep_cd_controle_interno = 0;
};

// One installment that a card acquirer owes the station.
class TCartao : public TEntidade<TCartao> {
 public:
  int32_t car_cd_cartao = 0;
  double car_vl_cartao = 0;
  TDate car_dt_bom_para;  // the day the acquirer pays the installment
  std::string car_ds_autorizacao;
  std::string car_ds_transacao_tef;
  std::string car_ds_turno;
  TDate car_dt_movimento;
  std::string car_ds_pdv_referencia;
  std::string car_ds_cli_referencia;
  std::string car_ds_venda_referencia;  // sale code
  std::string car_ds_cupom;
  int32_t car_cd_filial = 0;
  std::string car_ds_bin;
  std::string car_ds_dono_cartao;
  std::string car_ds_vencimento_cartao;
  std::string car_ds_operadora;
  std::string car_ds_ultimos_quatro_digitos;
  std::string car_ds_bandeira;
  std::string car_ds_codigo_bandeira;
  std::string car_ds_numero_controle;
  std::string car_ds_tipo;
  TDateTime car_ts_tef;
  bool car_bl_envia_pagamento = false;
  bool car_bl_resposta_fiscal = false;
  int32_t car_cd_id_pagamento_mfe = 0;
  int32_t car_cd_id_fila_mfe = 0;
  std::string car_fl_tipo_inclusao;  // "O" sale generator, "F" TEF line, else the line's letter
  std::string car_ds_nsu;
  std::string car_ds_rede;
  bool car_bl_lancamento_avulso = false;
  bool car_bl_pago_lio = false;
  int32_t car_cd_caixa_funcionario = 0;
  std::string car_ds_matricula;
  int64_t car_cd_numero_vale = 0;
  int32_t car_cd_prepago = 0;
  std::string car_ds_doc_troca_valores;
  int32_t car_cd_venda_prazo = 0;  // formaspagrecebida.id
  std::string car_ds_carteira_digital;
  int32_t car_cd_servico = 0;

  // The acquirer reference under either name; setting one sets both.
  const std::string& car_ds_adm_referencia() const { return FAdmReferencia; }
  void car_ds_adm_referencia(std::string valor) { FAdmReferencia = std::move(valor); }
  const std::string& adm_ds_referencia() const { return FAdmReferencia; }
  void adm_ds_referencia(std::string valor) { FAdmReferencia = std::move(valor); }

  // Fills the receivable from a payment line; with `pbTef` also the card transaction's data, the
  // pay-out date and transaction time now (the line's "dd/mm/yyyy hh:nn:ss" time when it reads)
  // and the origin "F".
  void preencheComVendaPrazo(const TVendaPrazo& pVendaPrazo, bool pbTef);

  static TDescricaoEntidade Descrever();

 private:
  // Both names stand for one value, so they can never disagree.
  std::string FAdmReferencia;
};

class TTransferenciaBancaria : public TEntidade<TTransferenciaBancaria> {
 public:
  int32_t trb_cd_transferencia_bancaria = 0;
  std::string ven_ds_referencia;  // sale code
  std::string trb_ds_documento;
  std::string trb_ds_conta_origem;
  int32_t trb_cd_conta = 0;  // CONTA.CON_CD_CONTA
  TDate trb_dt_transferencia_bancaria;
  double trb_vl_transferencia_bancaria = 0;
  std::string trb_fl_tipo;
  double trb_vl_taxa = 0;
  int32_t trb_cd_tipo = 0;
  std::string trb_ds_cpf_cnpj;
  std::string trb_ds_instituicao;
  std::string trb_ds_nome_pagador;
  std::string trb_ds_funcionario;
  std::string trb_ds_turno;
  std::string trb_ds_pdv;
  int32_t trb_cd_caixa_funcionario = 0;
  int32_t trb_cd_trocopay_id = 0;
  int32_t trb_cd_servico = 0;
  int32_t trb_cd_tipo_inclusao = 0;
  int32_t trb_cd_troca_valores = 0;
  std::string trb_ds_telefone_cliente;
  std::string trb_ds_codigo_banco;
  std::string trb_ds_agencia;
  std::string trb_ds_numero_conta;
  int32_t trb_cd_pre_pago = 0;
  int64_t trb_cd_vale = 0;
  std::string trb_ds_cnpj_instituicao;
  std::string trb_ds_pix_transacaoid;
  std::string trb_ds_pix_endtoendid;

  static TDescricaoEntidade Descrever();
};

// A bank or cash account of the station.
class TConta : public TEntidade<TConta> {
 public:
  int32_t con_cd_conta = 0;
  std::string con_ds_conta;
  std::string con_ds_referencia;
  bool con_bl_cheque_troco = false;
  int32_t con_cd_sequencial = 0;
  std::string con_ds_md5;
  bool con_bl_recebe_transferencia = false;
  bool con_bl_sangria_pdv = false;
  bool con_bl_sangria_cofre = false;
  std::string con_ds_chave_mirtelo_bank;  // the account's key at the banking service: secret
  int32_t con_cd_fornecedor = 0;

  static TDescricaoEntidade Descrever();
};

class TFornecedor : public TEntidade<TFornecedor> {
 public:
  int32_t for_cd_fornecedor = 0;
  std::string for_ds_referencia;
  std::string for_ds_cnpj_cpf;
  std::string for_ds_fantasia;
  std::string for_ds_md5;

  static TDescricaoEntidade Descrever();
};

// ---- Data access ---------------------------------------------------------------------------

class TVendaPrazoDao : public TGenericDAO<TVendaPrazo> {
 public:
  using TGenericDAO::TGenericDAO;

  // The sale's lines (the code compared trimmed) that have their term in PRAZOS, by key.
  std::vector<TVendaPrazo> getPrazosCodigoVenda(std::string_view psPedido);
  // The same rows (the code compared as given) as an in-memory table.
  std::unique_ptr<TDataSetMemoria> getPrazosCodigoVendaToCds(std::string_view psPedido);
  // |sum of the change lines' amounts|; 0 when there are none.
  double getTrocoDavenda(std::string_view psPedido);
};

class TCartaoDao : public TGenericDAO<TCartao> {
 public:
  using TGenericDAO::TGenericDAO;

  void deletePorTrocaValores(std::string_view vOrdemPagamento);
  std::vector<TCartao> getCartaoPorAutorizao(std::string_view pAutorizacao, std::string_view pVenDsReferencia);
  // The sale's receivables with neither the payment sent nor the fiscal answer received.
  std::vector<TCartao> getCartoesEnviarStatus(std::string_view pVenDsReferencia);
  std::vector<TCartao> getCartoesPagamentoEnviado(std::string_view pVenDsReferencia);
  std::vector<TCartao> getCartoesPendenteEnvioPagamento();
  std::vector<TCartao> getCartoesPendenteRespostaFiscal();
  // Whether the acquirer has a receivable with that authorisation (of that movement date when
  // `pValidarData`).
  bool VerificaAutorizacao(std::string_view pAdm, std::string_view pAutoriza, TDate pdtMovimento, bool pValidarData);
  bool VerificaNSU(std::string_view pAdm, std::string_view pAutoriza, TDate pdtMovimento);
};

class TTransferenciaBancariaDao : public TGenericDAO<TTransferenciaBancaria> {
 public:
  using TGenericDAO::TGenericDAO;

  std::vector<TTransferenciaBancaria> consultarPorServico(int32_t Servico);
  std::vector<TTransferenciaBancaria> consultarPorVenda(std::string_view venDsReferencia);
  std::vector<TTransferenciaBancaria> consultarTransfDocumento(std::string_view Documento);
};

class TContaDao : public TGenericDAO<TConta> {
 public:
  using TGenericDAO::TGenericDAO;

  // The account with the lowest code whose banking key equals the text, ignoring case.
  TConta contaPorChave(std::string_view con_ds_chave_mirtelo_bank);
  TConta contaPorReferencia(std::string_view psReferencia);
  // The safe that receives cash withdrawals: the lowest code among those marked for it.
  TConta contaSangriaCofre();
  // Client-dataset XML of code and name of the accounts that supply the points of sale.
  std::string ListaContaComSuprimentoAtivo();
};

class TFornecedorDao : public TGenericDAO<TFornecedor> {
 public:
  using TGenericDAO::TGenericDAO;

  // Client-dataset XML of every mapped column, filtered by "FiltroSQL" and ordered by "OrdemSQL"
  // of the JSON parameter: comparisons of supplier columns with literals joined by AND (also IS
  // [NOT] NULL), an ordering of supplier columns. Anything else raises Erro and nothing runs.
  std::string ConsultarTabela(std::string_view psParametro);
};

}  // namespace vorzo
