#include "server/Dispositivo.hpp"

namespace vorzo {

TDescricaoEntidade TDispositivo::Descrever() {
  using T = TDispositivo;
  return Descricao<T>("TDispositivo")
      .TableName("DISPOSITIVO")
      .KeyField("DIS_CD_DISPOSITIVO")
      .GeneratedQry("SELECT GEN_ID(gen_dispositivo_id, 1) FROM RDB$DATABASE")
      .Prop("dis_cd_dispositivo", &T::dis_cd_dispositivo, {.FieldName = "DIS_CD_DISPOSITIVO"})
      .Prop("dis_cd_android_id", &T::dis_cd_android_id, {.FieldName = "DIS_CD_ANDROID_ID"});
}

TDescricaoEntidade TLogMobile::Descrever() {
  using T = TLogMobile;
  return Descricao<T>("TLogMobile")
      .TableName("log_mobile")
      .KeyField("lgm_cd_log_mobile")
      .GeneratedQry("select nextval('log_mobile_lgm_cd_log_mobile_seq') ")
      .Prop("lgm_cd_log_mobile", &T::lgm_cd_log_mobile, {.FieldName = "lgm_cd_log_mobile"})
      .Prop("lgm_ts_evento", &T::lgm_ts_evento, {.FieldName = "lgm_ts_evento"})
      .Prop("lgm_tx_log", &T::lgm_tx_log, {.FieldName = "lgm_tx_log"});
}

}  // namespace vorzo
