#include "forecourt/CartaoPlaca.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "forecourt/Bico.hpp"

namespace vorzo {

TDescricaoEntidade TCartaoNaoCadastrado::Descrever() {
  using T = TCartaoNaoCadastrado;
  return Descricao<T>("TCartaoNaoCadastrado")
      .TableName("cartao_nao_cadastrado")
      .KeyField("cnc_cd_cartao_nao_cadastrado")
      .GeneratedQry("select nextval('cartao_nao_cadastrado_cnc_cd_cartao_nao_cadastrado_seq' )")
      .Prop("cnc_cd_cartao_nao_cadastrado", &T::cnc_cd_cartao_nao_cadastrado,
            {.FieldName = "cnc_cd_cartao_nao_cadastrado"})
      .Prop("cnc_ts_evento", &T::cnc_ts_evento, {.FieldName = "cnc_ts_evento"})
      .Prop("cnc_ds_sensor", &T::cnc_ds_sensor, {.FieldName = "cnc_ds_sensor"})
      .Prop("cnc_ds_cartao", &T::cnc_ds_cartao, {.FieldName = "cnc_ds_cartao"})
      .Prop("cnc_cd_concentrador", &T::cnc_cd_concentrador, {.FieldName = "cnc_cd_concentrador"});
}

TDescricaoEntidade TLeituraPlaca::Descrever() {
  using T = TLeituraPlaca;
  return Descricao<T>("TLeituraPlaca")
      .TableName("leitura_placa")
      .KeyField("lpl_cd_leitura_placa")
      .GeneratedQry("select nextval('leitura_placa_lpl_cd_leitura_placa_seq' ) ")
      .Prop("lpl_cd_leitura_placa", &T::lpl_cd_leitura_placa, {.FieldName = "lpl_cd_leitura_placa"})
      .Prop("lpl_ds_placa", &T::lpl_ds_placa, {.FieldName = "lpl_ds_placa"})
      .Prop("lpl_ts_leitura", &T::lpl_ts_leitura, {.FieldName = "lpl_ts_leitura"})
      .Prop("lpl_ds_bico", &T::lpl_ds_bico, {.FieldName = "lpl_ds_bico"})
      .Prop("lpl_cd_zona_camera", &T::lpl_cd_zona_camera, {.FieldName = "lpl_cd_zona_camera"})
      .Prop("lpl_bt_placa", &T::lpl_bt_placa, {.FieldName = "lpl_bt_placa"})
      .Prop("lpl_bt_veiculo", &T::lpl_bt_veiculo, {.FieldName = "lpl_bt_veiculo"});
}

namespace {

constexpr double kSegundo = 1.0 / 86400.0;
constexpr double kMinuto = 1.0 / 1440.0;

std::string Numero(int32_t n) { return std::to_string(n); }

// A moment with its milliseconds, so that windows measured in seconds do not lose or gain the
// fraction of a second that the day count carries.
std::string TextoMomento(double dias) {
  const PartesDataHora p = DecodificarDataHora(dias);
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.ano, p.mes, p.dia, p.hora, p.minuto,
                p.segundo, p.milissegundo);
  return b;
}

std::string TimestampSql(double dias) { return "'" + TextoMomento(dias) + "'::timestamp"; }

// " AND <coluna> > now - Minutos " when a window is asked for.
std::string JanelaMinutos(int32_t minutos) {
  if (minutos <= 0) return {};
  return " AND TLeituraPlaca.lpl_ts_leitura > " + TimestampSql(AgoraDias() - minutos * kMinuto) + " ";
}

const char* const kMaisNovaPrimeiro =
    " ORDER BY TLeituraPlaca.lpl_ts_leitura DESC NULLS LAST , TLeituraPlaca.lpl_cd_leitura_placa DESC LIMIT 1 ";

}  // namespace

std::vector<TCartaoNaoCadastrado> TCartaoNaoCadastradoDao::getCartaoProcessoAbertoDataMenor(
    std::string_view pCodigoSensor, std::string_view pCodigoCartao, int32_t pConcentrador, TDateTime pDataHora) {
  return readList(
      "SELECT TCartaoNaoCadastrado.* FROM TCartaoNaoCadastrado "
      " WHERE TCartaoNaoCadastrado.cnc_ds_sensor = " + Conexao().Literal(pCodigoSensor) +
      " AND TCartaoNaoCadastrado.cnc_ds_cartao = " + Conexao().Literal(pCodigoCartao) +
      " AND TCartaoNaoCadastrado.cnc_cd_concentrador = " + Numero(pConcentrador) +
      " AND TCartaoNaoCadastrado.cnc_ts_evento < " + Conexao().Literal(FormatarDataHoraBr(pDataHora.dias)) +
      " ORDER BY TCartaoNaoCadastrado.cnc_ts_evento , TCartaoNaoCadastrado.cnc_cd_cartao_nao_cadastrado ");
}

TLeituraPlaca TLeituraPlacaDao::consultarUltimaPlacaPorBico(std::string_view Bico, int32_t Minutos) {
  // A nozzle without a camera (zone 0) has no readings of its own, whatever zone a reading holds.
  return ReadObject(
      "SELECT TLeituraPlaca.* FROM TLeituraPlaca "
      " JOIN TBico ON TBico.bic_cd_zona_camera = TLeituraPlaca.lpl_cd_zona_camera "
      " WHERE TBico.bic_ds_referencia = " + Conexao().Literal(Bico) +
      " AND TBico.bic_cd_zona_camera > 0 "
      " AND NOT EXISTS ( SELECT 1 FROM TAbastecimento "
      "  WHERE TAbastecimento.abt_cd_bico = TBico.bic_ds_referencia "
      "  AND TAbastecimento.abt_ts_abastecimento > TLeituraPlaca.lpl_ts_leitura ) " +
      JanelaMinutos(Minutos) + kMaisNovaPrimeiro);
}

TLeituraPlaca TLeituraPlacaDao::consultarUltimaPlacaPorZona(int32_t Zona, int32_t Minutos) {
  return ReadObject("SELECT TLeituraPlaca.* FROM TLeituraPlaca WHERE TLeituraPlaca.lpl_cd_zona_camera = " +
                    Numero(Zona) + " " + JanelaMinutos(Minutos) + kMaisNovaPrimeiro);
}

bool TLeituraPlacaDao::existe(std::string_view Placa, int32_t Zona, TDateTime dataHora) {
  const double janela = 300 * kSegundo;
  TResultado r = Conexao().ExecutarComParametros(
      "SELECT 1 FROM leitura_placa WHERE lpl_cd_zona_camera = $1::integer AND lpl_ds_placa = $2 "
      " AND lpl_ts_leitura BETWEEN $3::timestamp AND $4::timestamp LIMIT 1",
      {Numero(Zona), std::string(Placa), TextoMomento(dataHora.dias - janela), TextoMomento(dataHora.dias + janela)});
  return r.Linhas() > 0;
}

bool TLeituraPlacaDao::existePorBico(std::string_view Placa, std::string_view Bico, TDateTime dataHora) {
  TResultado r = executaSql(
      "SELECT 1 FROM TLeituraPlaca WHERE TLeituraPlaca.lpl_ds_bico = " + Conexao().Literal(Bico) +
      " AND TLeituraPlaca.lpl_ds_placa = " + Conexao().Literal(Placa) +
      " AND TLeituraPlaca.lpl_ts_leitura = " + Conexao().Literal(FormatarDataHoraIso(dataHora.dias)) + " LIMIT 1 ");
  return r.Linhas() > 0;
}

TResultado TLeituraPlacaDao::consultarUltimasLeituras() {
  const double agora = AgoraDias();
  const double ontem = std::floor(agora) - 1;
  return executaSql(
      "SELECT TLeituraPlaca.* , zona_camera.zca_ds_descricao AS zca_ds_descricao , "
      " TFipe.fip_ds_modelo AS fip_ds_modelo , TFipe.fip_ds_combustivel AS fip_ds_combustivel , "
      " TFipe.fip_js_dados AS fip_js_dados , "
      " ( SELECT string_agg( TBico.bic_ds_referencia , ',' ORDER BY TBico.bic_ds_referencia ) FROM TBico "
      "   WHERE TBico.bic_cd_zona_camera = TLeituraPlaca.lpl_cd_zona_camera ) AS bicos , " +
      LetrasCombustivelVeiculo() + " AS produto_fip , "
      " ( SELECT string_agg( DISTINCT TProduto.prl_fl_tipo , '|' ORDER BY TProduto.prl_fl_tipo ) FROM TBico "
      "   JOIN TProduto ON TProduto.pro_ds_referencia = TBico.bic_ds_produto_referencia "
      "   WHERE TBico.bic_cd_zona_camera = TLeituraPlaca.lpl_cd_zona_camera ) AS produto_cadastro , "
      " EXISTS ( SELECT 1 FROM desbloqueio_placa WHERE desbloqueio_placa.dbp_ds_placa = TLeituraPlaca.lpl_ds_placa "
      "   AND desbloqueio_placa.dbp_ts_vencimento >= " + TimestampSql(agora) + " ) AS tem_desbloqueio "
      " FROM TLeituraPlaca "
      " LEFT JOIN zona_camera ON zona_camera.zca_cd_zona_camera = TLeituraPlaca.lpl_cd_zona_camera "
      " LEFT JOIN TFipe ON TFipe.fip_ds_placa = TLeituraPlaca.lpl_ds_placa "
      " WHERE TLeituraPlaca.lpl_ts_leitura >= " + TimestampSql(ontem) +
      " ORDER BY TLeituraPlaca.lpl_cd_leitura_placa DESC LIMIT 10 ");
}

}  // namespace vorzo
