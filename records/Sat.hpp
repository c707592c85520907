#pragma once
// The SAT records the station schema keeps: table sat (a CF-e SAT document of a sale) and table
// sat_equipamento (the settings of a SAT or MF-e device). The server issues NFC-e only, so it reads
// these tables for no operation of its own.
//
// sae_tx_chave_ac (the signature key of the commercial application) and sae_tx_codigo_ativacao
// (the device's activation code) are secrets: flagged, so SQL log lines mask them. Never log a
// TSatEquipamento whole.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TDataSetMemoria;

class TSat : public TEntidade<TSat> {
 public:
  int32_t sat_cd_sat = 0;
  std::string sat_ds_pedido;  // sale reference
  int32_t sat_cd_pdv = 0;
  int32_t sat_cd_sat_equipamento = 0;
  int32_t sat_cd_numero = 0;
  int32_t sat_cd_numero_serie = 0;
  int32_t sat_cd_numero_sessao = 0;
  std::string sat_ds_chave;  // access key
  TDate sat_dt_recibo;
  std::string sat_fl_status;
  std::string sat_tx_xml;
  std::string sat_fl_tolvani;

  static TDescricaoEntidade Descrever();
};

class TSatEquipamento : public TEntidade<TSatEquipamento> {
 public:
  int32_t sae_cd_sat_equipamento = 0;
  std::string sae_ds_sat_equipamento;  // upper case; set it through setSae_ds_sat_equipamento
  std::string sae_ds_tcp_ip;
  std::string sae_ds_porta_tcp;
  std::string sae_tx_chave_ac;         // secret
  std::string sae_tx_codigo_ativacao;  // secret
  std::string sae_ds_mfe_chave_requisicao;
  std::string sae_ds_mfe_chave_acesso_validador;
  std::string sae_ds_ver_layout;
  bool sae_bl_destaca_dados_abaste = false;
  std::string sae_fl_integracaoweb;

  // The device name, stored upper-cased (A-Z) whatever is given; reads and packages go through it.
  void setSae_ds_sat_equipamento(std::string_view nome);

  static TDescricaoEntidade Descrever();
};

class TSatDao : public TGenericDAO<TSat> {
 public:
  using TGenericDAO::TGenericDAO;

  // The sat row of that sale reference; an empty object when there is none.
  TSat ReadSatDsPedido(std::string_view pSatDsPedido);
};

class TSatEquipamentoDao : public TGenericDAO<TSatEquipamento> {
 public:
  using TGenericDAO::TGenericDAO;

  // Every sat_equipamento row (by key) into the given table, after emptying it. The table gets the
  // fields it lacks: "sae_cd_sat_equipamento" (integer), "sae_ds_sat_equipamento",
  // "sae_ds_tcp_ip", "sae_ds_porta_tcp", "sae_tx_chave_ac", "sae_tx_codigo_ativacao",
  // "sae_ds_mfe_chave_requisicao", "sae_ds_mfe_chave_acesso_va" (the validator's access key),
  // "sae_ds_ver_layout" (texts) and "sae_bl_destaca_dados_abaste" (Boolean).
  void consultar(TDataSetMemoria& tabela);
};

}  // namespace vorzo
