/*
 * Maps the preset table and the identified-preset table to their entities and runs the queries
 * that pick one preset of each. Each TPresetDao query filters by situation and, optionally, by
 * nozzle, controller or card reader. The shared order clause then keeps only the newest row, so
 * these methods return one preset or an empty one. ConsultaPorIdPreset looks up the identified
 * preset by its number sent to the pump, comparing trimmed text.
 */
#include "forecourt/Preset.hpp"

#include <string>
#include <variant>

#include "framework/Erro.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

TDescricaoEntidade TPreset::Descrever() {
  using T = TPreset;
  // Property names are lower case but the columns are upper case; valor, valor_realizado and
  // preco_especial are declared Real. New keys come from preset_bico_bomba_idpreset_seq.
  return Descricao<T>("TPreset")
      .TableName("PRESET_BICO_BOMBA")
      .KeyField("IDPRESET")
      .GeneratedQry("select nextval('preset_bico_bomba_idpreset_seq' ) ")
      .Prop("idpreset", &T::idpreset, {.FieldName = "IDPRESET"})
      .Prop("codcb", &T::codcb, {.FieldName = "CODCB"})
      .Prop("codpdv", &T::codpdv, {.FieldName = "CODPDV"})
      .Prop("matfuncionario", &T::matfuncionario, {.FieldName = "MATFUNCIONARIO"})
      .Prop("idqprod", &T::idqprod, {.FieldName = "IDQPROD"})
      .Prop("codabastecimento", &T::codabastecimento, {.FieldName = "CODABASTECIMENTO"})
      .Prop("valor", &T::valor, TipoDeclarado::Real, {.FieldName = "VALOR"})
      .Prop("situacao", &T::situacao, {.FieldName = "SITUACAO"})
      .Prop("valor_realizado", &T::valor_realizado, TipoDeclarado::Real, {.FieldName = "VALOR_REALIZADO"})
      .Prop("preco_especial", &T::preco_especial, TipoDeclarado::Real, {.FieldName = "PRECO_ESPECIAL"})
      .Prop("pbb_cd_tipo_preset", &T::pbb_cd_tipo_preset, {.FieldName = "pbb_cd_tipo_preset"});
}

TDescricaoEntidade TPresetIdentificado::Descrever() {
  using T = TPresetIdentificado;
  // New keys come from preset_identificado_pri_cd_preset_seq.
  return Descricao<T>("TPresetIdentificado")
      .TableName("preset_identificado")
      .KeyField("pri_cd_preset")
      .GeneratedQry("select nextval('preset_identificado_pri_cd_preset_seq' ) ")
      .Prop("pri_cd_preset", &T::pri_cd_preset, {.FieldName = "pri_cd_preset"})
      .Prop("pri_ds_string_preset", &T::pri_ds_string_preset, {.FieldName = "pri_ds_string_preset"})
      .Prop("pri_ds_string_funcionario", &T::pri_ds_string_funcionario, {.FieldName = "pri_ds_string_funcionario"})
      .Prop("pri_ds_cod_concentrador", &T::pri_ds_cod_concentrador, {.FieldName = "pri_ds_cod_concentrador"})
      .Prop("pri_vl_valor", &T::pri_vl_valor, {.FieldName = "pri_vl_valor"});
}

namespace {

// Newest first: a preset the POS program left without a moment never outranks a dated one, and
// the key settles presets queued at the same moment.
const char* const kMaisNovoPrimeiro =
    " ORDER BY preset_bico_bomba.datapreset DESC NULLS LAST , TPreset.idpreset DESC LIMIT 1 ";

}  // namespace

TPreset TPresetDao::getUltimoPreset() {
  // Both pending ("P") and not sent ("N") presets qualify; kMaisNovoPrimeiro begins with a space,
  // so it can be appended after any condition.
  return ReadObject(std::string("SELECT TPreset.* FROM TPreset WHERE TPreset.situacao IN ('P', 'N') ") +
                    kMaisNovoPrimeiro);
}

TPreset TPresetDao::getUltimoPreset(int32_t pConcentrador) {
  // The subquery limits the preset's nozzle code to the nozzle references of that controller; the
  // controller number is inserted as integer text.
  return ReadObject(std::string("SELECT TPreset.* FROM TPreset WHERE TPreset.situacao IN ('P', 'N') "
                                " AND TPreset.codcb IN ( SELECT TBico.bic_ds_referencia FROM TBico "
                                " WHERE TBico.bic_cd_concentrador = ") +
                    std::to_string(pConcentrador) + " ) " + kMaisNovoPrimeiro);
}

TPreset TPresetDao::getPresetExecutandoPorBico(std::string_view codbico) {
  // Literal quotes the nozzle code, so its text cannot alter the statement.
  return ReadObject("SELECT TPreset.* FROM TPreset WHERE TPreset.situacao = 'E' AND TPreset.codcb = " +
                    Conexao().Literal(codbico) + kMaisNovoPrimeiro);
}

TPreset TPresetDao::getPresetExecutandoPorSensor(std::string_view codSensor, int32_t pConcentrador) {
  // The reader code and the controller are both required, because the same reader code can exist
  // on two controllers.
  return ReadObject("SELECT TPreset.* FROM TPreset WHERE TPreset.situacao = 'E' AND TPreset.codcb IN "
                    "( SELECT TBico.bic_ds_referencia FROM TBico WHERE TBico.bic_ds_sensor_idf = " +
                    Conexao().Literal(codSensor) + " AND TBico.bic_cd_concentrador = " +
                    std::to_string(pConcentrador) + " ) " + kMaisNovoPrimeiro);
}

int32_t TPresetDao::getProximoReferencia() {
  // The sequence value may arrive as either a 64-bit or a 32-bit integer; the 64-bit form is
  // narrowed to int32_t.
  const Valor v = getConteudoCampo("select nextval('preset_codi_seq')");
  if (const int64_t* n = std::get_if<int64_t>(&v)) return static_cast<int32_t>(*n);
  if (const int32_t* n = std::get_if<int32_t>(&v)) return *n;
  // Any other value type, a null included, throws.
  throw Erro("A sequência preset_codi_seq não devolveu um número.");
}

std::optional<TPresetIdentificado> TPresetIdentificadoDao::ConsultaPorIdPreset(std::string_view pIdPreset) {
  // A fueling without a second card asks with a blank number: that is no preset at all.
  const std::string id = Trim(pIdPreset);
  if (id.empty()) return std::nullopt;
  // The stored number is trimmed in SQL as well, so blanks on either side do not matter. When
  // several rows match, the highest key wins.
  TResultado r = executaSql(
      "SELECT TPresetIdentificado.* FROM TPresetIdentificado "
      " WHERE trim( TPresetIdentificado.pri_ds_string_preset ) = " + Conexao().Literal(id) +
      " ORDER BY TPresetIdentificado.pri_cd_preset DESC LIMIT 1 ");
  if (r.Linhas() == 0) return std::nullopt;
  // Builds the entity from the first row of the result.
  return desmontaObj(r);
}

}  // namespace vorzo
