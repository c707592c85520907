#pragma once
// The station's company record (the one row of EMPRESA) and three small shared entities: the
// plate cache (TFipe), the official city table (TCidade) and the values of an operator's login
// (TToken), with their data-access classes.
//
// EMPRESA keeps the certificate, its PIN, passwords and integration tokens in the clear (the
// table belongs to the POS program). Those columns are flagged secret, so SQL log lines mask
// them; the record's JSON or text form (ToString, AsJsonObject) must never be logged or sent:
// log MascararSegredosJson of it at most.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/Numeros.hpp"

namespace vorzo {

class TEmpresa : public TEntidade<TEmpresa> {
 public:
  int32_t unn_cd_unidade_negocio = 0;
  std::string unn_ds_cnpj;
  std::string unn_ds_inscricao_estadual;
  std::string unn_ds_inscricao_municipal;
  std::string unn_ds_razao_social;
  std::string unn_ds_fantasia;
  std::string unn_fl_usa_conexao_web;
  std::string unn_ds_versao_pdv;
  std::string unn_ds_logradouro;
  std::string unn_ds_bairro;
  std::string cid_ds_cidade;
  std::string unn_ds_uf;
  std::string unn_ds_cep;
  std::string unn_ds_proprietario;
  int32_t cid_cd_cidade = 0;
  std::string unn_cd_numero;
  std::string unn_ds_nfe_certificado;
  std::string unn_ds_nfe_pin;
  std::string unn_ds_versao_ibpt;
  std::string unn_ds_telefone;
  std::string rep_ds_nome;
  std::string rep_ds_telefone;
  // red_cd_servidor_perfil: see the accessors below.
  int32_t plano_conta_despesa_uso_consumo = 0;
  std::string unn_ds_mfe_estabelecimento;
  int32_t unn_cd_prefixo_vale = 0;
  int32_t unn_cd_csrt = 0;
  std::string unn_ds_hash_csrt;
  std::string unn_fl_placa_sem_mascara;
  std::string unn_fl_imposto;
  std::string rep_ds_contato_suporte;
  std::string unn_fl_data_base_bom_para;
  int32_t unn_cd_tabela_preco_cortesia = 0;
  std::string tlo_ds_usuario;
  std::string tlo_ds_senha;
  std::string tlo_fl_preco_ticketlog;
  std::string unn_ds_tef_cnpj;
  std::string unn_ds_pagpix_cnpj;
  int32_t scn_cd_id_empresa = 0;
  int32_t scn_cd_id_filial = 0;
  std::string scn_js_promocoes;
  // act_fl_ativo: see the accessors below.
  std::string sel_ds_ibm;
  bool unn_bl_desc_icms_base_piscofins = false;
  std::string rep_ds_link_suporte;
  std::string ipp_js_component;
  std::string unn_ds_token_club_petro;
  std::string unn_ds_client_id_club_petro;
  std::string unn_ds_client_secret_club_petro;
  std::string unn_ds_premmia;
  bool pfi_bl_cod_externo_nfce_sat = false;
  bool pfi_bl_cod_externo_nfe = false;
  TDateTime scn_ts_ultimo_envio;
  TDateTime scn_tm_hora_envio;
  std::string unn_ds_sentivo_token;
  bool unn_bl_produto_desbloqueado = false;
  bool unn_bl_primeiro_vencimento = false;
  int32_t unn_cd_prazo_dinheiro_premmia = 0;
  std::string unn_fl_ativo;
  std::string gfu_ds_idaplicativo;
  std::string gfu_ds_identificador;
  bool unn_bl_juros_cheque_ao_mes = false;
  double unn_vl_pr_juros_cheque = 0;
  std::string unn_ds_cibus_token;
  std::string unn_tx_certificado;
  bool unn_bl_integra_por_pdv = false;
  bool unn_bl_enviar_venda_premmia = false;
  bool unn_bl_enviar_abastecimento_club_petro = false;
  TDateTime unn_ts_bloqueio_consumo_indevido;
  std::string mpr_ds_url;
  std::string mpr_ds_company_id;
  std::string cha_ds_email;
  std::string cha_ds_senha;
  std::string brc_ds_zbrm;
  std::string unn_tx_certificado_instalado;
  bool pcx_bl_abastecimento_mesa = false;
  bool zap_bl_envia_resgate_brinde = false;
  int32_t pfi_cd_tipo_contato_filial = 0;
  std::string unn_ds_celular;
  bool pcx_bl_bloq_bico_qtd_aberto = false;
  std::string itk_ds_token_rti_gotas;
  std::string unn_fl_premiacao_cliente;
  int32_t pfi_cd_crt = 0;
  bool pcx_bl_pontua_resgate = false;
  int32_t pfi_cd_prazo_rod = 0;
  int32_t pfi_cd_cliente_rod = 0;
  Currency pfi_vl_por_litro_rod;
  TDateTime unn_ts_token_premmia;
  std::string unn_ds_token_premmia;
  bool AcordoTefAtivo = false;
  bool ReceberAtualizacaoImediata = false;
  std::string NomeRede;
  std::string BandeiraConecta;

  // Two properties derive another when written (also when read from the table or a package):
  // act_fl_ativo sets AcordoTefAtivo (true unless exactly "N"); red_cd_servidor_perfil sets
  // ReceberAtualizacaoImediata (true for profile 3).
  const std::string& act_fl_ativo() const { return FAct_fl_ativo; }
  void act_fl_ativo(std::string valor);
  int32_t red_cd_servidor_perfil() const { return FRed_cd_servidor_perfil; }
  void red_cd_servidor_perfil(int32_t valor);

  // The simplified tax regime: unn_fl_imposto exactly "S".
  bool SimplesNacional() const;
  // The telephone for fiscal documents: the one given (or unn_ds_telefone), unmasked; the mobile
  // number instead when the branch's contact kind is 1 and it has one.
  std::string telefone_fiscal(std::string_view telefone = {}) const;
  std::string unn_ds_cnpj_sem_mascara() const;
  // With first command-line argument "DEBUG", true. Otherwise the versions are compared as whole
  // numbers once unmasked ("26.03.5.1" is 260351): equal to the stored one, true; the stored one
  // greater, false; none stored or a smaller one, the given version is stored and the result is
  // true. A version that is not a number once unmasked raises ErroConversao.
  bool VerificaVersao(std::string_view versao);

  static TDescricaoEntidade Descrever();

 private:
  std::string FAct_fl_ativo;
  int32_t FRed_cd_servidor_perfil = 0;
};

// One licence plate's vehicle data, cached from the plate lookup service.
class TFipe : public TEntidade<TFipe> {
 public:
  int32_t fip_cd_fipe = 0;
  std::string fip_ds_placa;
  std::string fip_js_dados;  // the vehicle data, JSON text
  std::string fip_ds_combustivel;
  std::string fip_ds_modelo;

  static TDescricaoEntidade Descrever();
};

// The official (IBGE) city table.
class TCidade : public TEntidade<TCidade> {
 public:
  int32_t cid_cd_cidade = 0;
  std::string cid_ds_cidade;
  std::string cid_ds_uf;

  static TDescricaoEntidade Descrever();
};

// The values of a point-of-sale operator's login; not stored in a table.
class TToken : public TEntidade<TToken> {
 public:
  std::string OperadorCodigo;
  std::string OperadorNome;
  std::string OperadorCpf;
  std::string OperadorAutorizador;
  std::string PDV;
  std::string PDVNome;
  std::string PDV_Logado;
  std::string Turno;
  TDate Data;
  int32_t TOK_CD_CAIXA = 0;
  int32_t TOK_CD_CAIXA_FUNCIONARIO = 0;
  int32_t TOK_CD_FUNCIONARIO = 0;
  int32_t TOK_CD_PDV = 0;
  int32_t TOK_CD_PDV_Logado = 0;
  int32_t TOK_CD_COMPONENTE_IPP = 0;
  int32_t TOK_CD_EQUIPAMENTO_SAT = 0;
  bool isPdvEspelho = false;
  bool isCliCodNovo = false;

  // Stored, but never given back: reading logs three trace lines and answers 0.
  void TOK_CD_IDQ_CAIXA(int32_t valor) { FTOK_CD_IDQ_CAIXA = valor; }
  int32_t TOK_CD_IDQ_CAIXA() const;

  static TDescricaoEntidade Descrever();

 private:
  int32_t FTOK_CD_IDQ_CAIXA = 0;
};

class TEmpresaDao : public TGenericDAO<TEmpresa> {
 public:
  using TGenericDAO::TGenericDAO;

  // EMPRESA has no key: the statement has no condition and rewrites every row. The table is kept
  // as one row; finding more is logged, since each of them is overwritten.
  bool alterar(TEmpresa& entidade, bool valorZeradoComoNull = false) override;

  // The company's unn_cd_unidade_negocio, as an open result.
  TResultado ConsultarDadosEmpresa();
  std::string getCnpjEmpresa();
  // The named column of the company row (monostate when there is no row or it is null). The
  // name must be a plain column name; anything else raises Erro.
  Valor getCampoEmpresa(std::string_view coluna);
  // "T" when the first element of the JSON array in ipp_js_component has imagemPosto "Texaco",
  // "I" for any other imagemPosto, empty when there is none (or the text is no such array).
  std::string BandeiraConecta();
};

class TFipeDao : public TGenericDAO<TFipe> {
 public:
  using TGenericDAO::TGenericDAO;

  // The cached row of the plate; an empty entity when there is none.
  TFipe consultarPorPlaca(std::string_view placa);
};

class TCidadeDao : public TGenericDAO<TCidade> {
 public:
  using TGenericDAO::TGenericDAO;

  // Codes and names of the cities of a state, by name, as an open result.
  TResultado Consultar(std::string_view uf);
  // The code of the city of that state and name (compared in upper case, accents removed);
  // 0 when there is none.
  int32_t getCodigoIBGE(std::string_view uf, std::string_view cidade);
  // Client-dataset XML of the cities of the state named by "UF" inside the package's "OBJ".
  std::string ListaCidade(std::string_view pacote);
  // Client-dataset XML of the states that have cities; the package is not read.
  std::string ListaEstado(std::string_view pacote = {});
};

}  // namespace vorzo
