#include "records/Caixa.hpp"

#include <cmath>
#include <cstdio>

#include "records/ConfigPista.hpp"
#include "framework/Texto.hpp"
#include "records/Pdv.hpp"

namespace vorzo {

namespace {

// The highest shift number first; a row without a number never wins over one with it. The
// other columns only make the choice among equal numbers repeatable.
constexpr const char* kMaisRecente =
    " ORDER BY TCaixa.cai_cd_caixa_referencia DESC NULLS LAST , TCaixa.cai_dt_movimento DESC , "
    "TCaixa.cai_ds_pdv , TCaixa.cai_ds_turno DESC LIMIT 1";

// "dd.mm.yyyy", the form the shift key's date is compared in (the session is DMY).
std::string DataComPontos(TDate data) {
  const PartesDataHora p = DecodificarDataHora(data.dias);
  char texto[16];
  std::snprintf(texto, sizeof texto, "%02d.%02d.%04d", p.dia, p.mes, p.ano);
  return texto;
}

std::string Momento(TDateTime momento) { return "'" + FormatarDataHoraIso(momento.dias) + "'"; }

}  // namespace

TDescricaoEntidade TCaixa::Descrever() {
  return Descricao<TCaixa>("TCaixa")
      .TableName("FECHACAIXA")
      .KeyField("DTMOV")
      .KeyField("CODPDV")
      .KeyField("TURNO")
      .Prop("cai_ds_turno", &TCaixa::cai_ds_turno, {.FieldName = "TURNO"})
      .Prop("cai_dt_movimento", &TCaixa::cai_dt_movimento, {.FieldName = "DTMOV"})
      .Prop("cai_fl_fechado", &TCaixa::cai_fl_fechado, {.FieldName = "FECHADO"})
      .Prop("cai_ds_pdv", &TCaixa::cai_ds_pdv, {.FieldName = "CODPDV"})
      .Prop("cai_ds_funcionario", &TCaixa::cai_ds_funcionario, {.FieldName = "MATRICULA"})
      .Prop("cai_cd_caixa", &TCaixa::cai_cd_caixa, {.FieldName = "IDQ"})
      .Prop("cai_cd_caixa_referencia", &TCaixa::cai_cd_caixa_referencia, {.FieldName = "CAI_CD_CAIXA"})
      .Prop("cai_fl_enviado", &TCaixa::cai_fl_enviado, {.FieldName = "INTEGRACAOWEB"})
      .Prop("cai_dt_preco", &TCaixa::cai_dt_preco, {.FieldName = "DTPRECO"})
      .Prop("cai_ts_fechamento", &TCaixa::cai_ts_fechamento, {.FieldName = "CAI_TS_FECHAMENTO"})
      .Prop("cai_ts_abertura", &TCaixa::cai_ts_abertura, {.FieldName = "CAI_TS_ABERTURA"})
      .Prop("cai_fl_pendente_abertura", &TCaixa::cai_fl_pendente_abertura, {.FieldName = "CAI_FL_PENDENTE_ABERTURA"})
      .Prop("cai_cd_turno", &TCaixa::cai_cd_turno, {.FieldName = "CAI_CD_TURNO"})
      .Prop("cai_fl_consolidado", &TCaixa::cai_fl_consolidado, {.FieldName = "CONSOLIDADO"})
      .Prop("cai_fl_liberado_data_posterior", &TCaixa::cai_fl_liberado_data_posterior,
            {.FieldName = "CAI_FL_LIBERADO_DATA_POSTERIOR"});
}

TCaixa TCaixaDao::UltimoOnde(std::string_view condicao, bool logar, std::string_view juncao) {
  const std::string sql =
      "SELECT TCaixa.* FROM TCaixa " + std::string(juncao) + "WHERE " + std::string(condicao) + kMaisRecente;
  if (!logar) return ReadObject(sql);
  TResultado r = executaSql(sql, true);
  return desmontaObj(r);
}

int32_t TCaixaDao::getCaiCdCaixaAberto(int32_t pdv_cd_pdv) {
  return getCaixaAberto(pdv_cd_pdv).cai_cd_caixa_referencia;
}

TCaixa TCaixaDao::getCaixaAberto(int32_t pdv_cd_pdv) {
  TConfigPistaPDVDao configuracoes(Conexao());
  const std::string mestre = Trim(configuracoes.Read(pdv_cd_pdv).SLAVE_DO_PDV);
  TPdvDao pdvs(Conexao());
  // A slave POS books its sales to its master's shift.
  const TPdv pdv = mestre.empty() ? pdvs.Read(pdv_cd_pdv) : pdvs.ReadReferencia(mestre);
  return getCaixaAberto(std::string_view(pdv.pdv_ds_referencia));
}

TCaixa TCaixaDao::getCaixaAberto(const TConfigPistaPDV& configuracao, const TPdv& pdv) {
  const std::string mestre = Trim(configuracao.SLAVE_DO_PDV);
  if (mestre.empty()) return getCaixaAberto(std::string_view(pdv.pdv_ds_referencia));
  return getCaixaAberto(std::string_view(TPdvDao(Conexao()).ReadReferencia(mestre).pdv_ds_referencia));
}

TCaixa TCaixaDao::getCaixaAberto(std::string_view codigoPdv) {
  if (Trim(codigoPdv).empty()) return TCaixa();
  return UltimoOnde("TCaixa.cai_ds_pdv = " + Conexao().Literal(codigoPdv) + " AND TCaixa.cai_fl_fechado = 'N'");
}

TCaixa TCaixaDao::readReferencia(int32_t numeroCaixa) {
  return UltimoOnde("TCaixa.cai_cd_caixa_referencia = " + std::to_string(numeroCaixa));
}

TCaixa TCaixaDao::getUltimoCaixaAbertoDePista() {
  return UltimoOnde("TPdv.pdv_fl_tipo = 'P' AND TCaixa.cai_fl_fechado = 'N'", false,
                    "JOIN TPdv ON TPdv.pdv_ds_referencia = TCaixa.cai_ds_pdv ");
}

TCaixa TCaixaDao::readReferencia(std::string_view codigoPdv, std::string_view turno, TDate dataMovimento) {
  return UltimoOnde("TCaixa.cai_ds_pdv = " + Conexao().Literal(codigoPdv) + " AND TCaixa.cai_ds_turno = " +
                    Conexao().Literal(turno) + " AND TCaixa.cai_dt_movimento = '" + DataComPontos(dataMovimento) +
                    "'");
}

TCaixa TCaixaDao::getCaixaAbertoFuncionario(std::string_view codigoFuncionario) {
  return UltimoOnde("TCaixa.cai_ds_funcionario = " + Conexao().Literal(codigoFuncionario) +
                    " AND TCaixa.cai_fl_fechado = 'N'");
}

TCaixa TCaixaDao::getCaixaAbertoFuncionarioDataHora(std::string_view codigoFuncionario, TDateTime momento) {
  return UltimoOnde("TCaixa.cai_ds_funcionario = " + Conexao().Literal(codigoFuncionario) +
                        " AND TCaixa.cai_fl_fechado = 'N' AND TCaixa.cai_ts_abertura <= " + Momento(momento),
                    true);
}

TCaixa TCaixaDao::getCaixaFechadoFuncionarioDataHora(std::string_view codigoFuncionario, TDateTime momento) {
  return UltimoOnde("TCaixa.cai_ds_funcionario = " + Conexao().Literal(codigoFuncionario) +
                        " AND TCaixa.cai_fl_fechado = 'S' AND TCaixa.cai_ts_abertura <= " + Momento(momento) +
                        " AND TCaixa.cai_ts_fechamento >= " + Momento(momento),
                    true);
}

TCaixa TCaixaDao::getUltimoCaixa(std::string_view codigoPdv) {
  return UltimoOnde("TCaixa.cai_ds_pdv = " + Conexao().Literal(codigoPdv));
}

int32_t TCaixaDao::getProximoCaixa(std::unique_ptr<TCaixa>& caixa, std::string_view codigoPdv) {
  if (!caixa) caixa = std::make_unique<TCaixa>();
  const double agora = AgoraDias();
  const double hoje = std::floor(agora);
  const TCaixa ultimo = getUltimoCaixa(codigoPdv);
  const bool mesmoDia = !ultimo.cai_ds_pdv.empty() && std::floor(ultimo.cai_dt_movimento.dias) == hoje;
  const int32_t turno = mesmoDia ? ultimo.cai_cd_turno + 1 : 1;

  caixa->cai_ds_pdv = std::string(codigoPdv);
  caixa->cai_dt_movimento.dias = hoje;
  caixa->cai_ts_abertura.dias = agora;
  caixa->cai_fl_pendente_abertura = "N";
  caixa->cai_fl_consolidado = "N";
  caixa->cai_fl_fechado = "N";
  caixa->cai_fl_enviado = "N";
  caixa->cai_fl_liberado_data_posterior = "N";
  caixa->cai_cd_turno = turno;
  caixa->cai_ds_turno = std::to_string(turno) + "º TURNO";
  return 0;
}

bool TCaixaDao::CaixaAberto(int32_t numeroCaixa) {
  return Trim(GetFieldSql("SELECT fechado FROM fechacaixa WHERE cai_cd_caixa = " + std::to_string(numeroCaixa) +
                          " ORDER BY fechado DESC NULLS LAST LIMIT 1")) != "S";
}

TCaixa TCaixaDao::readIdq(int32_t cai_cd_caixa) {
  return UltimoOnde("TCaixa.cai_cd_caixa = " + std::to_string(cai_cd_caixa));
}

}  // namespace vorzo
