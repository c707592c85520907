#pragma once
// The sale header (table PEDIDO) that the station's POS programs share, the buyer's address of a
// sale (pedido_endereco) and their data access. This server writes new sales, reads them back for
// the consumer document and the promissory note, and keeps the queues of sales pending with the
// loyalty and partner programmes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TDataSetMemoria;

class TVenda : public TEntidade<TVenda> {
 public:
  std::string ven_ds_referencia;
  double ven_vl_venda = 0;
  double ven_cd_km = 0;
  TTime ven_tm_venda;
  TDate ven_dt_fiscal;
  std::string ven_ds_ordem_abastecimento;
  std::string ven_fl_cancelada;
  std::string ven_ds_placa;
  int32_t ven_cd_origem_placa = 0;
  std::string ven_ds_cupom;
  std::string fun_ds_referencia;
  int32_t ecf_cd_referencia = 0;
  std::string cli_ds_referencia;
  std::string ven_ds_turno;
  std::string ven_ds_pdv;
  TDate ven_dt_movimento;
  int32_t ven_cd_desconto_fidelidade = 0;
  double ven_vl_desconto = 0;
  double ven_vl_desconto_fidelidade = 0;
  std::string ven_fl_tipo;
  std::string ven_fl_situ_fiscal;
  std::string ven_ds_prazo;
  int32_t vmo_cd_motorista = 0;
  std::string ven_ds_modelo;
  std::string ven_ds_cartao;
  std::string ven_tx_observacao;
  TDateTime ven_ts_venda;
  int32_t ven_cd_nota_saida = 0;
  std::string ven_tx_motivo_cancelamento;
  std::string ven_tx_inf_complementar;
  std::string ven_ds_cnpj_cpf;
  std::string ven_fl_integracao_marka;
  std::string ven_ds_identificacao_fidelidade;
  int32_t ven_cd_pdv_gerou_venda = 0;
  std::string ven_fl_pedido_finalizado;
  double ven_vl_acrescimo = 0;
  int32_t ven_cd_sinaliza_acres_desc = 0;
  int32_t ven_cd_registro = 0;
  int32_t ven_cd_caixa_funcionario = 0;
  int32_t ven_cd_caixa = 0;
  std::string ven_fl_autorizado_biometria;
  int32_t ven_cd_prevenda = 0;
  bool ven_bl_funcao_mirtelopdv = false;
  std::string ven_js_mesas;
  std::string voa_cd_ordem_abastecimento;
  std::string ven_ds_uuid_motorista;
  std::string ven_ds_cpf_cnpj_abastece;
  bool ven_bl_identificacao_fidelidade_lancado = false;
  bool ven_bl_sinapseapis = false;
  double ven_vl_horimetro = 0;
  std::string lcm_ds_cupom;
  std::string ven_ds_cupom_gaspass;
  double ven_vl_couvert = 0;
  std::string ven_ds_chave_value4u_autenticacao;
  std::string ven_ds_chave_value4u;
  std::string ven_ds_chave_integracao;
  std::string ven_ds_chave_promoflex;
  std::string ven_ds_chave_fidelimax;
  std::string ven_ds_chave_weboil;
  std::string ven_ds_chave_gasforus;
  std::string ven_ds_chave_pontuax;
  std::string ven_ds_cpf_kmv;
  std::string ven_ds_cpf_funcionario;
  std::string ven_ds_voucher_digital;
  bool ven_bl_kmv_lancado = false;
  std::string ven_ds_nsu_origem_kmv;
  std::string ven_ds_nsu_kmv;
  std::string ven_ds_statuscode_kmv;
  std::string ven_ds_telefone_kmv;
  int32_t ven_cd_campanha_kmv = 0;
  std::string ven_ds_cliente_preco;
  double ven_vl_cashback = 0;
  int32_t ven_cd_km_troca_oleo = 0;
  TDate ven_dt_troca_oleo;
  int32_t ven_cd_simples_faturamento = 0;
  std::string ven_ds_id_bonus;
  bool ven_bl_gerar_cashback = false;
  std::string ven_ds_uuid;
  std::string ven_ds_nota_base64;
  std::string ven_js_atendimento_jetoil;
  std::string ven_js_validacao_voucher;
  std::string ven_ds_codigo_voucher;
  std::string ven_js_queima_voucher;
  std::string ven_ds_mercafacil;
  std::string ven_ds_motorista_abastece;
  std::string ven_ds_mercafacil_id;
  double ven_vl_iss = 0;
  std::string ven_fl_integracao_mercafacil;
  std::string ven_ds_voucher_novenovepop;
  int32_t ven_cd_pre_pago_pro_frotas = 0;
  std::string ven_fl_integracao_novenove;
  std::string ven_tx_url_qrcode;
  std::string ven_ds_chave_pontuacao_meuposto;
  std::string ven_ds_voucher_jet_oil;
  int32_t ven_cd_funcionario = 0;
  int32_t ven_cd_ecf = 0;
  int32_t ven_cd_cliente = 0;
  int32_t ccc_cd_centro_custo = 0;
  bool ven_bl_pontuaX = false;
  std::string ven_js_venda_abasteceai;
  std::string ven_ds_codigo_posto_aki;
  std::string ven_ds_servidor_posto_aki;
  std::string ven_ds_envio_orquestrador;
  bool ven_bl_recusa_telefone_kmv = false;
  std::string ven_ds_codigo_apetrus;
  double TotalPrecoBruto = 0;
  double TotalPrecoVenda = 0;
  double TotalPrecoFinal = 0;
  double DescontoDigitado = 0;
  double AcrescimoDigitado = 0;
  double DescontoFidelidade = 0;
  std::string PrazoInicialDaVenda;
  int32_t Sequencia = 0;
  std::string TipoPagamentoForma;
  std::string TipoPagamento;
  bool TipoDeCartaoObrigatorio = false;
  std::string TipoDeCartaoPagamento;
  std::string TipoDeCartaoPagamentoCabecalho;
  std::string TipoDeCartaoAbastecimento;
  std::string TipoDeCartaoPermitido;
  int32_t TipoDeTransferenciaPermitida = 0;
  std::string TipoDeChequePermitido;
  bool VendaComPromocao = false;
  std::string ClienteLiberado;
  double Troco = 0;
  double TrocoLancado = 0;
  double TotalPago = 0;
  double TotalDescontoMaximo = 0;
  bool VendaVirtual = false;
  double ValorDescontoTEF = 0;
  double ValorDescontoCupom = 0;
  double ValorDescontoCashback = 0;
  double ValorTrocoVale = 0;
  double ValorTrocoCheque = 0;
  std::string ListaChequeTroco;
  bool ResgateCashBack = false;
  double AcrescimoSistema = 0;
  bool BloqueioPrecoEspecialIntegracao = false;
  std::string VoucherIntegracaoUtilizado;
  std::string PossuiPrecoEspecialEmDiversos;
  std::string OperadorVendaAtual;
  bool ClienteSuspensoAutorizado = false;
  std::string NomeMotorista;
  std::string NomeVeiculo;
  bool RegistrouTefNaVenda = false;
  bool VendaAutomatica = false;
  bool Restaurante = false;
  std::string lista_prazos;
  std::string lista_codigo_prazos;
  std::string printer_lines;
  std::string pacoteZelvanoAbastece;
  int32_t nem_cd_nota_empenho = 0;
  int32_t ven_cd_id_PontoCash = 0;
  std::string ven_ds_codigo_unico_pontoCash;
  bool ven_bl_enviado_pontocash = false;
  bool ven_bl_enviado_cancelado_pontocash = false;
  std::string ven_ds_chave_acesso;
  std::string ven_ds_voucher_cibus;
  std::string ven_ds_geracao_voucher_novenovepop;
  bool ven_bl_promocao_zelvano_abastece = false;
  std::string ven_ds_zelvanopromo_uuid;
  std::string ven_ds_fidelidade_voucher;
  std::string ven_ds_fidelidade;
  int32_t ven_cd_tipo_fidelidade = 0;
  double ven_vl_desconto_resgate_cashback = 0;
  bool ven_bl_acumulo_cashback_cibus = false;
  bool ven_bl_resgate_cashback_cibus = false;
  TDateTime ven_ts_cancelamento;
  bool ven_bl_acumulo_enviado_cibus = false;
  bool ven_bl_enviado_cancelamento_cibus = false;
  int32_t vna_cd_venda_atual = 0;
  std::string ven_ds_transacao_premmia;
  int32_t ven_cd_id_venda_gasfourus = 0;
  int32_t ven_cd_delivery_venda = 0;
  double ven_vl_acrescimo_supertroco = 0;
  std::string ven_ds_codigo_unico_supertroco;
  std::string ven_fl_nota_status;
  std::string ChaveAtualizacaoKit;
  int32_t ven_cd_integracao = 0;
  std::string ven_ds_cod_administracao;
  std::string ven_ds_autorizacao;
  int32_t ven_cd_avaliacao = 0;
  std::string vmp_ds_id_transacao;
  std::string ven_ds_transacao_poshcash;
  std::string ven_cd_id_venda_charrua;
  std::string ven_js_voucher_charrua;
  std::string ven_charrua_id_emrpesa;
  int32_t ven_charrua_cd_tentativa = 0;
  std::string ven_js_pro_frotas;
  double ven_vl_pontos_premmia = 0;
  std::string documentoFidelidade;
  bool ven_bl_premmia_processado = false;
  bool PossuiOrdemWebFrota = false;
  std::string vmp_ds_id_transacao_cancelada;
  bool BloqueiaTransferencia = false;
  bool BloqueiaCarteiraDigital = false;
  bool UtilizaTabelaPrecoFidelidade = false;
  int32_t sys_cd_produto_tabela = 0;
  bool IntegracoesFinalizacaoProcessada = false;
  bool venda_resgate_pontos = false;
  int32_t ven_cd_venda = 0;

  static TDescricaoEntidade Descrever();

  // Appends the table number to the JSON array of ven_js_mesas (a new array when it is blank).
  // Any other text there is refused (Erro) and left as it is.
  void setMesa(int32_t mesa);
  // Stores the operator and logs "setOperador Venda" followed by it.
  void setOperadorVendaAtual(std::string_view operador);

  double AcrescimoFinal() const { return AcrescimoDigitado + AcrescimoSistema; }
  double DescontoFinal() const { return DescontoDigitado; }
  double AcrescimoDescontoAplicado() const {
    return AcrescimoDigitado - DescontoDigitado - ven_vl_desconto_fidelidade - ValorDescontoTEF;
  }
  double TotalLiquido() const { return AcrescimoDescontoAplicado() + TotalPrecoVenda; }
  // The customer whose prices apply: the price customer when it is not blank, else the sale's.
  std::string getClientePreco() const;
};

class TVendaEndereco : public TEntidade<TVendaEndereco> {
 public:
  std::string pee_ds_pedido;
  std::string pee_ds_cep;
  std::string pee_ds_bairro;
  int32_t pee_cd_cidade = 0;
  std::string pee_ds_cidade;
  std::string pee_ds_uf;
  std::string pee_ds_endereco;
  std::string pee_ds_numero;
  std::string pee_ds_complemento;
  std::string pee_ds_cnpj_cpf;
  std::string pee_ds_cliente_nome;
  std::string pee_ds_inscricao_estadual;
  std::string pee_ds_tipo_logradouro;
  std::string pee_fl_cadastrar_cliente;
  std::string pee_ds_telefone;
  std::string pee_ds_celular;
  std::string pee_ds_email;
  std::string pee_ds_contato;
  std::string pee_ds_razaosocial;
  std::string pee_ds_tipologradouro;
  int32_t pee_cd_grupo_cliente = 0;

  static TDescricaoEntidade Descrever();
};

class TVendaEnderecoDao : public TGenericDAO<TVendaEndereco> {
 public:
  using TGenericDAO::TGenericDAO;
};

// The sale queries. Reads of one sale answer an empty TVenda (empty code) when none matches;
// lists hold the sales in the query's order; an open query (TResultado) belongs to the caller.
class TVendaDao : public TGenericDAO<TVenda> {
 public:
  using TGenericDAO::TGenericDAO;

  // ---- Called by the sale road ----
  // The next sale code: the next value of pedido_codi_seq as text.
  std::string getProximoReferencia();
  // The km of the newest valid sale with that plate (sold before the sale `pVenDsReferencia` when
  // it is given); 0 for a blank plate, a null km or no such sale.
  int32_t GetKmAnteriorVeiculo(std::string_view placa, std::string_view pVenDsReferencia);
  // Whether the sale has a payment line above 0, other than change, on a promissory-note term.
  bool temPromissoria(std::string_view pVenDsReferencia);

  // ---- Queues and lookups of the partner programmes ----
  double getSomaLitrosPlacaUltimosDiasParametrizados(std::string_view pPlaca, int32_t pQuantidadeDeDias);
  TResultado getVendaCanceladasClubPetroGestaoMeta();
  TResultado getVendaPendenteAgrisal();
  TResultado getVendaPendenteFarol();
  std::vector<TVenda> getVendaPendentePremmia();
  std::vector<TVenda> getVendaPendenteOnFacil();
  TVenda getVendaPorReferencia(std::string_view psReferencia);
  std::vector<TVenda> getVendaPendenteAutorizadaCibus();
  std::vector<TVenda> getVendaPendenteAutorizadaMarka(std::string_view pPdvDsReferencia);
  std::vector<TVenda> getVendaPendenteAutorizadaMercaFacil(std::string_view pPdvDsReferencia);
  std::vector<TVenda> getVendaPendenteAutorizadaNoveNove(std::string_view pPdvDsReferencia);
  std::vector<TVenda> getVendaPendenteCanceladaNoveNove(std::string_view pPdvDsReferencia);
  std::vector<TVenda> getVendaPendenteAutorizadaPontoCash(std::string_view pPdvDsReferencia);
  std::vector<TVenda> getVendaPendenteAutorizadaSinapseapis(std::string_view pPdvDsReferencia);
  std::vector<TVenda> getVendaPendenteCanceladaCibus();
  std::vector<TVenda> getVendaPendenteCanceladaMarka(std::string_view pPdvDsReferencia);
  std::vector<TVenda> getVendaPendenteCanceladaMercaFacil(std::string_view pPdvDsReferencia);
  std::vector<TVenda> getVendaPendenteCanceladaPontoCash(std::string_view pPdvDsReferencia);
  std::vector<TVenda> getVendaPendenteCanceladaSinapseapis(std::string_view pPdvDsReferencia);
  TResultado getVendaPendenteClubPetroFidelidade(bool abastecimentos);
  TResultado getVendaPendenteClubPetroGestaoMeta();
  TVenda readNotaSaida(int32_t pNotaSaida);
  TVenda readPedidoDelivery(int32_t pPedidoDelivery);
  TVenda readVenCdVenda(int32_t pVenCdVenda);
  // The loyalty identification of the sale generated from the staged sale `pCodVenda`.
  void setCpfCnpjVendaFidelidade(std::string_view pCpfCnpj, std::string_view pCodVenda);
  bool temItemComCST(std::string_view pVenda, std::string_view psCst);
  // Sets one Boolean integration column of the sale. Only the columns of ColunasIntegracao() are
  // taken; any other name is refused (Erro) and nothing changes.
  void AlteraCampoEnviadoIntegracaoFidelidade(std::string_view pColuna, bool pStatus, std::string_view pCodigoVenda);
  static const std::vector<std::string>& ColunasIntegracao();
  void atualizaStatusIntegracaoAgrisal(std::string_view pVenda);
  void atualizaStatusIntegracaoClubPetro(std::string_view ven_ds_uuid);
  void atualizaStatusIntegracaoClubPetro(std::string_view ven_ds_uuid, std::string_view ven_ds_sale_id_club_petro);
  void atualizaStatusIntegracaoCanceladaClubPetro(std::string_view ven_ds_uuid);
  void atualizaStatusIntegracaoClubPetroFidelidade(std::string_view ven_ds_uuid, std::string_view retorno);
  void atualizaStatusIntegracaoFarol(std::string_view pVenda);
  void atualizaStatusIntegracaoMarka(const TVenda& pVenda);
  void atualizaStatusIntegracaoMercaFacil(const TVenda& pVenda);
  void atualizaStatusIntegracaoPremmia(const TVenda& pVenda);  // does nothing
  void atualizaStatusIntegracaoSinapseapis(const TVenda& pVenda);
  void atualizaStatusIntegracaoXodoApp(int32_t id_abast);
  TResultado getAbastecimentoPendenteSemParar();
  std::vector<TVenda> consultaVendaPendenteKMV();
  TResultado getAbastecimentoPendenteXodo();
  // The code of one valid model-59 sale still without its SAT row; empty when none.
  std::string getConsultarVendaPendenteSat();
  TVenda getDadosNotaPromissoria(std::string_view psPedido);
  TResultado getItensVendaGestaoClubPetroFidelidade(std::string_view vVen_ds_uuid, bool abastecimentos);
  TResultado getItensVendaGestaoMetaClubPetro(std::string_view vVen_ds_uuid);
  TResultado getItensVendaFarol(std::string_view vVenda);
  // The customer's active payment terms as client-dataset XML (a card or TEF term once per card
  // type), the default term first.
  std::string RetornaPagamentoPrazosCliente(std::string_view codigo);
  // As GetKmAnteriorVeiculo, always bounded by the given sale (a blank or unknown code gives 0).
  int32_t GetKmAnterior(std::string_view placa, std::string_view pVenDsReferencia);
  // The highest all-digit coupon of the model's sales plus 1; "2" when there is none.
  std::string NumeroCupomPorModelo(std::string_view pModelo);
  // Service invoices (model "SE") and SAT coupons (model "59") for the consultation windows.
  std::unique_ptr<TDataSetMemoria> ConsultaRPS(std::string_view pStatus, std::string_view psNota,
                                               std::string_view psCliente, std::string_view psSerie,
                                               std::string_view psOperador, TDate pdtDataIni, TDate pdtDataFim);
  std::unique_ptr<TDataSetMemoria> ConsultaSAT(std::string_view pStatus, std::string_view psNota,
                                               std::string_view psCliente, std::string_view psSerie,
                                               std::string_view psOperador, TDate pdtDataIni, TDate pdtDataFim);

 private:
  std::vector<TVenda> Lista(std::string_view condicaoEOrdem);
  TVenda Uma(std::string_view condicao);
  int32_t KmAnterior(std::string_view placa, std::string_view referencia, bool sempreLimitar);
  std::string SqlConsultaCupons(std::string_view modelo, std::string_view pStatus, std::string_view psNota,
                                std::string_view psCliente, std::string_view psSerie, std::string_view psOperador,
                                TDate pdtDataIni, TDate pdtDataFim);
};

namespace vendas {
// The integer value of a text, or `padrao` when it is not one.
int64_t InteiroOu(std::string_view texto, int64_t padrao);
}  // namespace vendas

}  // namespace vorzo
