#pragma once
// Records of the station database that belong to POS features the server does not perform: the
// answer of the card-payment client for a fueling (CTFCLIENT), the payment terminals (POS) and the
// prepaid credit entries (pre_pago). No operation of the server reads or writes them.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

// The card-payment client's answer for the fueling it paid. The card number as the client
// returned it may be a whole one: its column is flagged secret, so no log line shows it.
class TCtfClient : public TEntidade<TCtfClient> {
 public:
  int32_t ctf_cd_abastecimento = 0;
  int32_t ctf_cd_cod_retorno = 0;
  std::string ctf_ds_display;
  int32_t ctf_cd_nsu_ctf = 0;
  int32_t ctf_cd_nsu_autorizadora = 0;
  std::string ctf_ds_cod_aprovacao;
  std::string ctf_ds_cod_erro;
  std::string ctf_ds_cod_resp_autorizadora;
  std::string ctf_ds_cartao;
  std::string ctf_ds_bandeira;
  std::string ctf_ds_cupom_reduzido;
  std::string ctf_ds_cupom_cliente;
  std::string ctf_ds_cupom_estabelecimento;

  static TDescricaoEntidade Descrever();
};

// A payment terminal. pos_ds_md5 is carried as the POS program stores it; the server neither
// computes nor checks it.
class TPos : public TEntidade<TPos> {
 public:
  int32_t pos_cd_pos = 0;
  std::string pos_ds_md5;
  std::string pos_ds_descricao;
  std::string pos_ds_serial;
  std::string pos_fl_ativo;

  static TDescricaoEntidade Descrever();
};

// A prepaid credit entry; the key comes from pre_pago_pre_cd_pre_pago_seq.
class TPrePago : public TEntidade<TPrePago> {
 public:
  int32_t pre_cd_pre_pago = 0;
  TDateTime pre_ts_evento;
  double pre_vl_pre_pago = 0;
  std::string pre_fl_tipo;
  int32_t pre_cd_cliente = 0;
  int32_t pre_cd_funcionario = 0;
  TDateTime pre_dt_movimento;
  std::string pre_ds_turno;
  std::string pre_ds_pdv;
  std::string pre_ds_integracaoweb;  // "N" or null until the entry is sent to the back office
  std::string pre_ds_operador;
  int32_t pre_cd_caixa_funcionario = 0;
  std::string pre_ds_pedido;
  std::string pre_tx_obs;

  static TDescricaoEntidade Descrever();
};

class TPrePagoDao : public TGenericDAO<TPrePago> {
 public:
  using TGenericDAO::TGenericDAO;

  // The next value of pre_pago_pre_cd_pre_pago_seq (the sequence moves on).
  int32_t getProximaReferencia();
  // The entries not yet sent to the back office (pre_ds_integracaoweb "N" or null), lowest key
  // first.
  std::vector<TPrePago> getItens();
};

}  // namespace vorzo
