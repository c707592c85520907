#pragma once
// Customers (CLIENTES), their vehicles and cards (agregado), their drivers (cliente_motorista) and
// their special prices (preco_especial).
//
// The back-office program maintains these tables; this server reads them, except for a vehicle's
// odometer, a customer's prepaid balance and the copy of the special prices kept in
// TABELA_PRECO_ESPECIAL where a station has that table.
//
// Two entities map CLIENTES: TCliente, the short view of the web queries, and TClienteBean, the
// full view of the NFC-e recipient and the forecourt code.
//
// Lookups by a text that identifies someone (document, card, plate, driver CPF or name, tag) find
// no one for a blank text: a blank never identifies a customer, however many rows hold one.
// Condition texts that a caller hands in (FiltroSQL of the table queries, the extra condition of
// the driver lookup) may hold only comparisons of a mapped, non-secret column of the entity with a
// literal, joined by AND; the statement is rebuilt from those parts and anything else raises Erro.
//
// The name of the special-price table is decided once per process, by the first lookup that needs
// it (a failed decision is made again by the next), and shared under a lock: lookups may run on any
// thread.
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

// The final consumer's code: "000001" when the application uses six-digit customer codes, else
// "00001".
std::string CodigoConsumidorFinal();

// ---- Entities ------------------------------------------------------------------------------

// Short view of a customer.
class TCliente : public TEntidade<TCliente> {
 public:
  std::string cli_codigo;  // five or six digits; the final consumer is "00001" / "000001"
  int32_t cli_cd_cliente = 0;  // 0 when nothing was found
  std::string cli_ds_bairro;
  std::string cli_ds_celular;
  std::string cli_ds_cep;
  std::string cli_ds_cnpj;
  std::string cli_ds_cpf;
  std::string cli_ds_email;
  std::string cli_ds_fantasia;
  std::string cli_ds_fax;
  std::string cli_ds_inscricao_estadual;
  std::string cli_ds_logradouro;
  std::string cli_ds_razao_social;
  std::string cli_ds_telefone;
  std::string cli_ds_cidade;
  int32_t cod_cidade = 0;
  std::string cli_ds_complemento;
  std::string numero_endereco;
  std::string cli_ds_uf;
  std::string cli_ds_rg;
  double cli_vl_limite_disponivel = 0;
  double cli_vl_limite_disponivel_litro = 0;
  double cun_vl_saldo_pre_pago = 0;

  static TDescricaoEntidade Descrever();
};

// Full view of a customer.
class TClienteBean : public TEntidade<TClienteBean> {
 public:
  std::string cli_codigo;
  int32_t cli_cd_cliente = 0;
  std::string cli_ds_bairro;
  std::string cli_ds_celular;
  std::string cli_ds_cep;
  std::string cli_ds_cnpj;
  std::string cli_ds_cpf;
  std::string cli_ds_email;
  std::string cli_ds_fantasia;
  std::string cli_ds_fax;
  std::string cli_ds_inscricao_estadual;
  std::string cli_ds_logradouro;
  std::string cli_ds_razao_social;
  std::string cli_ds_telefone;
  std::string cli_ds_cidade;
  int32_t cli_cd_cidade = 0;
  std::string cli_ds_complemento;
  std::string cli_cd_numero;
  std::string cli_ds_uf;
  std::string cli_ds_rg;
  double cli_vl_limite_disponivel = 0;
  std::string cli_ds_cnpj_cpf;  // as registered, with its mask
  std::string pra_ds_referencia;  // default payment term
  std::string cli_ds_ativo;
  double cli_vl_limite_disponivel_litro = 0;
  TDate cli_dt_suspensao;
  std::string cli_ds_movito_suspensao;
  std::string cli_ds_permite_emprestimo;
  std::string cli_fl_segunda_via_promissoria;
  std::string cli_fl_exige_centro_custo;
  int32_t ccf_cd_codigo = 0;
  std::string cli_ds_aviso_frentista;
  double cun_vl_saldo_pre_pago = 0;
  // cli_fl_cliente_identificado: accessors below
  double cli_vl_limite = 0;
  double cli_vl_limite_litro = 0;
  std::string cli_fl_exige_placa;
  std::string cli_fl_exige_km;
  std::string cli_fl_exige_ordem;
  std::string cli_fl_senha_obrigatoria;
  int32_t cli_cd_documento_emissao = 0;
  std::string cli_fl_exige_cartao;
  std::string cli_fl_venda_como_despesa;
  std::string cli_fl_pontuar_motoristas;
  double cli_vl_pontuacao_acumulada = 0;
  // permitecarrosforafrota: accessors below
  bool cli_bl_emite_nfce_identif = false;
  int32_t cli_cd_documentos_reinicio = 0;
  int32_t CodGrupoCliente = 0;
  std::string cli_fl_empenho_obrigatorio;
  std::string cli_ds_contato;
  bool cli_bl_vei_exige_qrcode = false;
  int32_t cli_cd_quant_prod_distintos = 0;
  bool cli_bl_exibir_saldo_pre_pago = false;
  bool cli_bl_vende_abaixo_custo = false;
  bool cli_bl_nfe_preco_custo = false;
  std::string cli_bl_vei_exige_assdigital;
  bool cli_bl_descontar_irrf_nfe_saida = false;
  int32_t cli_cd_regra_preco = 0;
  bool cli_bl_mot_exige_motorista = false;
  bool cli_bl_emite_nfe_op_externa = false;
  double cun_vl_limite_reais = 0;
  double cun_vl_limite_reais_disponivel = 0;
  bool cli_bl_limite_filial = false;
  bool cli_bl_exige_ordem = false;
  std::string cli_fl_usa_frota;
  int32_t cli_cd_tipo_ente_gov = 0;
  // Kept in memory only.
  std::string cli_ds_contato_celular;
  std::string cli_ds_contato_telefone;
  std::string cli_ds_contato_email;
  std::string cli_fl_pessoa;
  int32_t cli_cd_inscricao_estadual = 0;
  std::string cli_ds_tipo_logradouro;
  std::string cli_ds_referencia;
  std::string lista_prazos;           // payment-term kinds joined by ","
  std::string lista_veiculos;         // plates joined by " / "
  std::string lista_placasemmascara;  // plates without "-" joined by " / "
  std::string lista_cartao;           // vehicle cards joined by a blank
  bool ConsumidorFinal = false;
  bool PermitePlacaDeForaDaFrota = false;

  // "N" marks the final consumer: also sets ConsumidorFinal (also when read from the table or a
  // package).
  const std::string& cli_fl_cliente_identificado() const { return FCli_fl_cliente_identificado; }
  void cli_fl_cliente_identificado(std::string valor);
  // "S" lets vehicles outside the fleet buy: also sets PermitePlacaDeForaDaFrota.
  const std::string& permitecarrosforafrota() const { return FPermitecarrosforafrota; }
  void permitecarrosforafrota(std::string valor);

  // The CNPJ when there is one, else the CPF.
  std::string CNPJ_CPF() const;
  // The branch's money still available when the limit is kept per branch, else the customer's;
  // a negative value comes back as it is.
  double getLimiteLiberadoValor() const;
  // Litres still available, 0 when negative.
  double getLimiteLiberadoLitro() const;
  double getLimiteLiberadoPrePago() const;

  static TDescricaoEntidade Descrever();

 private:
  std::string FCli_fl_cliente_identificado;
  std::string FPermitecarrosforafrota;
};

// A customer's vehicle, or a card of the customer.
class TClienteVeiculo : public TEntidade<TClienteVeiculo> {
 public:
  int32_t clv_cd_cliente_veiculo = 0;
  std::string clv_ds_placa;
  std::string clv_ds_cartao;
  std::string clv_ds_cliente_veiculo;
  int32_t clv_cd_km = 0;
  std::string clv_ds_referencia_cliente;  // customer code
  int32_t clv_cd_km_troca_oleo = 0;
  double clv_vl_limite_gasto_reais = 0;
  double clv_vl_limite_gasto_litros = 0;
  // clv_fl_limite_litros, clv_fl_limite_reais, clv_fl_exige_motorista: accessors below
  int32_t cvc_cd_cliente_centro_custo = 0;
  double clv_vl_limite_credito = 0;
  double clv_vl_limite_litros = 0;
  // clv_fl_cartao_coringa: accessors below
  TDateTime clv_dt_oleo_trocado;
  // clv_fl_validakm: accessors below
  std::string clv_ds_dias_abastecimento;  // digits 1 (Sunday) to 7 (Saturday); empty: every day
  int32_t clv_cd_capacidade_tanque = 0;
  bool UsaLimiteLitros = false;
  bool UsaLimiteReais = false;
  bool ExigeMotorista = false;
  bool CartaoCoringa = false;
  bool ValidaKm = false;

  // Each flag stores its text and sets its Boolean twin to whether it is "S".
  const std::string& clv_fl_limite_litros() const { return FClv_fl_limite_litros; }
  void clv_fl_limite_litros(std::string valor);
  const std::string& clv_fl_limite_reais() const { return FClv_fl_limite_reais; }
  void clv_fl_limite_reais(std::string valor);
  const std::string& clv_fl_exige_motorista() const { return FClv_fl_exige_motorista; }
  void clv_fl_exige_motorista(std::string valor);
  const std::string& clv_fl_cartao_coringa() const { return FClv_fl_cartao_coringa; }
  void clv_fl_cartao_coringa(std::string valor);
  const std::string& clv_fl_validakm() const { return FClv_fl_validakm; }
  void clv_fl_validakm(std::string valor);

  // Money and litres still available, 0 when negative.
  double getLimiteLiberadoValor() const;
  double getLimiteLiberadoLitro() const;
  // Whether the vehicle may fuel today (the injectable clock's week day).
  bool VerificaLiberadoDiasSemana() const;

  static TDescricaoEntidade Descrever();

 private:
  std::string FClv_fl_limite_litros;
  std::string FClv_fl_limite_reais;
  std::string FClv_fl_exige_motorista;
  std::string FClv_fl_cartao_coringa;
  std::string FClv_fl_validakm;
};

// One vehicle card with what is left on the customer's commitment notes (filled by a query).
class TCartaoLimiteEmpenho : public TEntidade<TCartaoLimiteEmpenho> {
 public:
  int32_t codigoVeiculo = 0;
  std::string cartao;
  std::string placa;
  std::string nome;
  std::string produto;
  double limite_litros = 0;
  double limite_reais = 0;

  static TDescricaoEntidade Descrever();
};

// One special-price row (read only).
class TPrecoEspecial : public TEntidade<TPrecoEspecial> {
 public:
  std::string pe_ds_codcli;
  std::string pe_ds_codpro;
  double pe_vl_preco = 0;
  std::string pe_ds_prazo;  // null or empty: any term
  int32_t pe_cd_tabela = 0;  // null or 0: no price table
  std::string pe_ds_tipo;   // P, V, R, C, D or T: how pe_vl_preco is read

  static TDescricaoEntidade Descrever();
};

// A driver authorised by a fleet customer.
class TClienteMotorista : public TEntidade<TClienteMotorista> {
 public:
  // cmo_cd_cliente_motorista: accessors below
  std::string cmo_ds_senha;
  std::string cmo_ds_cpf;
  std::string cmo_ds_motorista;
  std::string cmo_ds_cliente_referencia;
  int32_t cmo_cd_cliente = 0;  // memory only
  std::string clm_fl_exige_senha;
  std::string clm_fl_exige_biometria;
  std::string clm_ds_integracaoweb;
  double clm_pontuacao_acumulada = 0;
  int32_t cmo_cd_codigo_motorista = 0;
  std::string clm_ds_celular;

  // Setting the key also sets cmo_cd_codigo_motorista.
  int32_t cmo_cd_cliente_motorista() const { return FCmo_cd_cliente_motorista; }
  void cmo_cd_cliente_motorista(int32_t valor);

  static TDescricaoEntidade Descrever();

 private:
  int32_t FCmo_cd_cliente_motorista = 0;
};

// ---- Data access ---------------------------------------------------------------------------
// Over the caller's connection; results belong to the caller. "Data package" results are
// client-dataset XML. Database errors propagate (except in AlteraKm).

class TClienteDao : public TGenericDAO<TCliente> {
 public:
  using TGenericDAO::TGenericDAO;

  // The first customer whose CNPJ or CPF equals the text, active customers first, then by code.
  // A text that is blank once its mask is removed finds no one.
  TCliente RetornaObjClienteCgcCpf(std::string_view documento);
  TCliente RetornaClienteObj(std::string_view codigo);
  // The customer's term of that kind, the default term first; empty when none.
  std::string RetornaCodigoPrazoCliente(std::string_view codigo, std::string_view tipoPrazo);
  // As RetornaObjClienteCgcCpf, every row.
  TResultado RetornaClienteCgcCpf(std::string_view documento);
  TResultado RetornaClienteCodigo(std::string_view codigo);
  // codpra, nompra, pradias of the customer's "NOTAS" terms by code; none for the final consumer.
  TResultado RetornaPrazosCliente(std::string_view codigo);
  // Whether more than one vehicle of an existing customer carries the card (never for a blank card).
  bool VerificaCartaoIdentifidDuplicado(std::string_view cartao);
  // Subtracts the amount from the customer's prepaid balance (a null balance counts as 0).
  // A non-finite amount raises Erro.
  void AtualizaSaldoPrePago(std::string_view codigo, double valor);
  // Active customers with the short-view columns and their vehicles (JSON member FiltroSQL: an
  // extra condition on TClienteBean columns), ordered by trade name.
  std::string ConsultarTabela(std::string_view parametros);
  // The same columns for one customer, as {"OBJ":[...]} JSON.
  std::string RetornaDadosClientePorReferencia(std::string_view codigo);
};

class TClienteBeanDao : public TGenericDAO<TClienteBean> {
 public:
  using TGenericDAO::TGenericDAO;

  TClienteBean RetornaClienteObj(std::string_view codigo);
  // As TClienteDao::RetornaObjClienteCgcCpf.
  TClienteBean RetornaObjClienteCgcCpf(std::string_view documento);
  TClienteBean ReadIDQ(int32_t idq);
  // The customer whose cli_ds_cod_sou_tag equals the tag (a blank tag finds no one).
  TClienteBean ConsultarSouTag(std::string_view tag);
  TResultado RetornaClienteCgcCpf(std::string_view documento);
  TResultado RetornaClienteCodigo(std::string_view codigo);
  // codpra, nompra, pradias of the customer's "NOTAS" terms by code.
  TResultado RetornaPrazosCliente(std::string_view codigo);
  // The select list of every mapped column under its property name, then lista_placasemmascara,
  // lista_veiculos (" / "), lista_cartao (a blank) and lista_prazos (",").
  std::string CamposCliente() const;
  // CamposCliente over the active customers (JSON member FiltroSQL: an extra condition on
  // TClienteBean columns), ordered by trade name.
  std::string ConsultarTabela(std::string_view parametros);
  // CamposCliente for one customer, as {"OBJ":[...]} JSON.
  std::string RetornaDadosClientePorReferencia(std::string_view codigo);
  // {"OBJ":[{"lista_prazos": "kinds joined by ','"}]}.
  std::string RetornaListaPrazos(std::string_view codigo);
  // The active terms of the customer named by OBJ.cli_codigo of the package, with a float field
  // valor_prazo (0), as client-dataset XML.
  std::string LerPrazosCliente(std::string_view pacote);
};

class TClienteVeiculoDao : public TGenericDAO<TClienteVeiculo> {
 public:
  using TGenericDAO::TGenericDAO;

  // The vehicle with that card / plate (the lowest key when several); a blank one finds none.
  TClienteVeiculo readPorCartao(std::string_view cartao);
  TClienteVeiculo ReadPorPlaca(std::string_view placa);
  TClienteVeiculo readPorCartaoCliente(std::string_view cartao, std::string_view codigoCliente);
  TClienteVeiculo ReadPorPlacaCliente(std::string_view placa, std::string_view codigoCliente);
  // The customer's vehicle with the lowest key.
  TClienteVeiculo ConsultaPorCliente(std::string_view codigoCliente);
  // Sets the odometer of the customer's vehicle with that plate; true when a vehicle was changed,
  // false when none matched or anything failed.
  bool AlteraKm(std::string_view placa, std::string_view codigoCliente, int32_t km);
  // The odometer of the newest valid sale with that plate; 0 for a blank plate or none.
  int32_t ConsultaUlitmoKMPorPlaca(std::string_view placa);
  // The driver when exactly one is linked to the vehicle, else 0.
  int32_t ConsultaUnicoMotorista(int32_t codigoVeiculo);
  // True when the driver is linked to no vehicle, or to this one.
  bool MotoristaPermitido(int32_t codigoVeiculo, int32_t codigoMotorista);
  // Every vehicle with a card, with the litres and money left (at most 15000 each) on the
  // customer's commitment notes valid today for the vehicle's first product; by vehicle key.
  std::vector<TCartaoLimiteEmpenho> ConsultaCartoesLimiteEmpenho();
  // Every mapped column plus PlacaSemMascara (JSON member FiltroSQL: the condition on
  // TClienteVeiculo columns), ordered by plate and name.
  std::string ConsultarTabela(std::string_view parametros);
  // clv_cd_cliente_veiculo, cli_codigo, cli_ds_fantasia of the vehicles with that plate.
  std::string ListaClientesPorPlaca(std::string_view placa);
};

class TPrecoEspecialDao : public TGenericDAO<TPrecoEspecial> {
 public:
  using TGenericDAO::TGenericDAO;

  // Whether the customer has a special price for one of its terms (of that kind, for that
  // product, when given).
  bool temPrecoEspecial(std::string_view codigoCliente, std::string_view produto = {},
                        std::string_view tipoPrazo = {});
  // The special price by its type, truncated to 3 decimals on its decimal value; the customer's
  // default term first, then by term code. 0 when there is none.
  double consultaPrecoEspecial(std::string_view codigoCliente, std::string_view produto = {},
                               std::string_view tipoPrazo = {});
  // codcli, codpro, preco, prazo ("0" for none), tabela, tipo, idq of the customer's special
  // prices without a term or of a "NOTAS", "DINHEIRO" or "CARTÃO" term, by term.
  TResultado Consultar(std::string_view codigoCliente);
  bool TemPrecoConfigurado(std::string_view codigoCliente, std::string_view prazo);
  bool TemPrecoConfiguradoNoPrazo(std::string_view codigoCliente, std::string_view prazo);
  // PRECO, TIPO, PRT_DS_DIAS_PERMITIDOS, FL_BC_PRECO_VENDA of the customer's rows for the product
  // and term (none given: rows without a term), of the card type (rows of its TRANSACAO first,
  // then the general ones); when none, the rows without a term of TRANSACAO 0.
  std::unique_ptr<TDataSetMemoria> ConsultarPrecoClientePrazo(std::string_view codigoCliente,
                                                              std::string_view produto,
                                                              std::string_view tipoCartao,
                                                              std::string_view prazo = {});
  // Distinct codpro of the customer's rows in the special-price table whose price table is
  // active or none.
  std::unique_ptr<TDataSetMemoria> ConsultarPrecosCliente(std::string_view codigoCliente);
  // "TABELA_PRECO_ESPECIAL" when the database has that table, else "PRECO_ESPECIAL". Decided once
  // per process; when the table exists it is first rebuilt from preco_especial, once, in a
  // transaction of its own on a connection of its own (the caller's transaction is not involved).
  std::string getNomeTabelaPrecoEspecial();
  std::unique_ptr<TDataSetMemoria> ConsultarPrecoTabelaFidelidade(std::string_view produto, int32_t tabela,
                                                                  std::string_view prazo);
  std::unique_ptr<TDataSetMemoria> ConsultarPrecoTabelaPrecoCortesia(std::string_view produto, int32_t tabela);
  std::unique_ptr<TDataSetMemoria> ConsultarPrecoEspecialVendaItemPreco(int32_t venda, int32_t controle,
                                                                        bool totalizaPorPrazo,
                                                                        bool todosConfirmados);
  std::unique_ptr<TDataSetMemoria> ConsultarPrecoEspecialVendaItemQuantidade(int32_t venda,
                                                                             bool todosConfirmados);
};

// Tests only: forgets the decision of getNomeTabelaPrecoEspecial so the next call makes it again.
void EsquecerNomeTabelaPrecoEspecial();

class TClienteMotoristaDao : public TGenericDAO<TClienteMotorista> {
 public:
  using TGenericDAO::TGenericDAO;

  // The customer's driver with that CPF / name (a CPF blank once unmasked, or a blank name, finds
  // none); the lowest key when several.
  TClienteMotorista ReadPorCPF(std::string_view cpf, std::string_view codigoCliente);
  TClienteMotorista ReadPorNome(std::string_view nome, std::string_view codigoCliente);
  // The customer's first driver (by key) that also meets the condition (see the top of this file).
  TClienteMotorista RetornaMotoristaCorretoPorCliente(std::string_view condicao, std::string_view codigoCliente);
};

}  // namespace vorzo
