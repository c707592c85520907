#pragma once
// A point of sale (table PDV): the station's POS rows, maintained by the POS program and read
// here. The partner-integration secret and token columns are flagged secret by their names, so
// SQL log lines mask them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TPdv : public TEntidade<TPdv> {
 public:
  int32_t pdv_cd_pdv = 0;
  std::string pdv_ds_pdv;
  std::string pdv_ds_referencia;  // the POS code, as in the POS INI file
  std::string pdv_ds_md5;
  std::string pdv_fl_tipo;  // "P" forecourt, "M" mobile terminal
  std::string pdv_fl_pista;
  std::string pdv_fl_ativo;
  std::string pdv_fl_situacao;
  int32_t pdv_cd_estoque = 0;
  int32_t pdv_cd_sat_equipamento = 0;
  int32_t pdv_cd_centro_custo = 0;
  int32_t pdv_cd_componente_ipiranga = 0;
  std::string pdv_ds_client_id;
  std::string pdv_ds_client_secret;
  std::string pdv_ds_token_ipp;
  TDateTime pdv_ts_token_ipp;
  std::string pdv_ds_qrcode_base_64;
  std::string pdv_ds_qrcode;
  std::string pdv_ds_session_code;
  TDate pdv_dt_validade_session_code;
  int32_t pdv_cd_ppi = 0;
  int32_t pdv_cd_conta = 0;
  std::string pdv_ds_token_sanvitron;
  TDateTime pdv_ts_token_sanvitron;
  std::string pdv_cd_br_vibra;  // null (empty) while that integration is inactive

  static TDescricaoEntidade Descrever();
};

class TPdvDao : public TGenericDAO<TPdv> {
 public:
  using TGenericDAO::TGenericDAO;

  // Read (by key) is the inherited one. The POS of that code; an empty entity (key 0) when there
  // is none.
  TPdv ReadReferencia(std::string_view codigo);
  // Every POS, by code.
  std::vector<TPdv> Consultar();
  // pdv_cd_pdv, pdv_ds_pdv and pdv_ds_referencia (columns named so) of the mobile terminals
  // (kind "M"), by code.
  TResultado ConsultaPDVMobile();
  // The bank or cash account of the POS of that code; 0 when there is no such POS.
  int32_t getConta(std::string_view codigo);
  // The key of the POS whose setting TEF_NUMERO_TERMINAL is that terminal number (both trimmed);
  // 0 when there is none or the number is empty.
  int32_t getPdvCdPdvPorNumeroTerminal(std::string_view numeroTerminal);
  // Whether the POS of that code has a fuel-distributor code (pdv_ds_br_vibra not null).
  bool BrVibraAtivo(std::string_view codigo);
};

}  // namespace vorzo
