#include "records/PosPrePago.hpp"

#include <limits>

#include "framework/Numeros.hpp"
#include "platform/Erro.hpp"

namespace vorzo {

TDescricaoEntidade TCtfClient::Descrever() {
  using T = TCtfClient;
  return Descricao<T>("TCtfClient")
      .TableName("CTFCLIENT")
      .KeyField("CTF_CD_ABASTECIMENTO")
      .Prop("ctf_cd_abastecimento", &T::ctf_cd_abastecimento, {.FieldName = "CTF_CD_ABASTECIMENTO"})
      .Prop("ctf_cd_cod_retorno", &T::ctf_cd_cod_retorno, {.FieldName = "CTF_CD_COD_RETORNO"})
      .Prop("ctf_ds_display", &T::ctf_ds_display, {.FieldName = "CTF_DS_DISPLAY"})
      .Prop("ctf_cd_nsu_ctf", &T::ctf_cd_nsu_ctf, {.FieldName = "CTF_CD_NSU_CTF"})
      .Prop("ctf_cd_nsu_autorizadora", &T::ctf_cd_nsu_autorizadora, {.FieldName = "CTF_CD_NSU_AUTORIZADORA"})
      .Prop("ctf_ds_cod_aprovacao", &T::ctf_ds_cod_aprovacao, {.FieldName = "CTF_DS_COD_APROVACAO"})
      .Prop("ctf_ds_cod_erro", &T::ctf_ds_cod_erro, {.FieldName = "CTF_DS_COD_ERRO"})
      .Prop("ctf_ds_cod_resp_autorizadora", &T::ctf_ds_cod_resp_autorizadora,
            {.FieldName = "CTF_DS_COD_RESP_AUTORIZADORA"})
      .Prop("ctf_ds_cartao", &T::ctf_ds_cartao, {.FieldName = "CTF_DS_CARTAO", .Secreto = true})
      .Prop("ctf_ds_bandeira", &T::ctf_ds_bandeira, {.FieldName = "CTF_DS_BANDEIRA"})
      .Prop("ctf_ds_cupom_reduzido", &T::ctf_ds_cupom_reduzido, {.FieldName = "CTF_DS_CUPOM_REDUZIDO"})
      .Prop("ctf_ds_cupom_cliente", &T::ctf_ds_cupom_cliente, {.FieldName = "CTF_DS_CUPOM_CLIENTE"})
      .Prop("ctf_ds_cupom_estabelecimento", &T::ctf_ds_cupom_estabelecimento,
            {.FieldName = "CTF_DS_CUPOM_ESTABELECIMENTO"});
}

TDescricaoEntidade TPos::Descrever() {
  using T = TPos;
  return Descricao<T>("TPos")
      .TableName("POS")
      .KeyField("POS_CD_POS")
      .Prop("pos_cd_pos", &T::pos_cd_pos, {.FieldName = "pos_cd_pos"})
      .Prop("pos_ds_md5", &T::pos_ds_md5, {.FieldName = "pos_ds_md5"})
      .Prop("pos_ds_descricao", &T::pos_ds_descricao, {.FieldName = "pos_ds_descricao"})
      .Prop("pos_ds_serial", &T::pos_ds_serial, {.FieldName = "pos_ds_serial"})
      .Prop("pos_fl_ativo", &T::pos_fl_ativo, {.FieldName = "pos_fl_ativo"});
}

TDescricaoEntidade TPrePago::Descrever() {
  using T = TPrePago;
  return Descricao<T>("TPrePago")
      .TableName("pre_pago")
      .KeyField("pre_cd_pre_pago")
      .GeneratedQry("select nextval('pre_pago_pre_cd_pre_pago_seq' ) ")
      .Prop("pre_cd_pre_pago", &T::pre_cd_pre_pago, {.FieldName = "pre_cd_pre_pago"})
      .Prop("pre_ts_evento", &T::pre_ts_evento, {.FieldName = "pre_ts_evento"})
      .Prop("pre_vl_pre_pago", &T::pre_vl_pre_pago, {.FieldName = "pre_vl_pre_pago"})
      .Prop("pre_fl_tipo", &T::pre_fl_tipo, {.FieldName = "pre_fl_tipo"})
      .Prop("pre_cd_cliente", &T::pre_cd_cliente, {.FieldName = "pre_cd_cliente"})
      .Prop("pre_cd_funcionario", &T::pre_cd_funcionario, {.FieldName = "pre_cd_funcionario"})
      .Prop("pre_dt_movimento", &T::pre_dt_movimento, {.FieldName = "pre_dt_movimento"})
      .Prop("pre_ds_turno", &T::pre_ds_turno, {.FieldName = "pre_ds_turno"})
      .Prop("pre_ds_pdv", &T::pre_ds_pdv, {.FieldName = "pre_ds_pdv"})
      .Prop("pre_ds_integracaoweb", &T::pre_ds_integracaoweb, {.FieldName = "pre_ds_integracaoweb"})
      .Prop("pre_ds_operador", &T::pre_ds_operador, {.FieldName = "pre_ds_operador"})
      .Prop("pre_cd_caixa_funcionario", &T::pre_cd_caixa_funcionario, {.FieldName = "pre_cd_caixa_funcionario"})
      .Prop("pre_ds_pedido", &T::pre_ds_pedido, {.FieldName = "pre_ds_pedido"})
      .Prop("pre_tx_obs", &T::pre_tx_obs, {.FieldName = "pre_tx_obs"});
}

int32_t TPrePagoDao::getProximaReferencia() {
  const std::string valor = GetFieldSql("select nextval('pre_pago_pre_cd_pre_pago_seq')");
  const auto n = LerInteiro(valor, 1, std::numeric_limits<int32_t>::max());
  if (!n) throw Erro("Sequência pre_pago_pre_cd_pre_pago_seq sem valor válido: " + valor);
  return static_cast<int32_t>(*n);
}

std::vector<TPrePago> TPrePagoDao::getItens() {
  return readList(ListarFieldsTabela() +
                      " WHERE pre_pago.pre_ds_integracaoweb = 'N' OR pre_pago.pre_ds_integracaoweb IS NULL "
                      "ORDER BY pre_pago.pre_cd_pre_pago",
                  false);
}

}  // namespace vorzo
