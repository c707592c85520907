/*
 * Serializes two nozzles with listToJsonArray and compares the whole text. This pins every field
 * name, the field order, the number and boolean forms and the date format. The first nozzle sets a
 * spread of fields. The second sets only its reference and number, so its strings, integers,
 * doubles and dates show their defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forecourt/Bico.hpp"
#include "framework/DataHora.hpp"
#include "framework/UtilsJson.hpp"
#include "framework/UtilsList.hpp"

namespace vorzo {
namespace {

// The nozzle list of the terminals' answer: every field of the nozzle, named and ordered as
// declared, zero integers and empty texts present, dates in ISO 8601 from the stored value.
TEST(ListaBicos, FormaDosCamposDeDados) {
  std::vector<TBico> bicos(2);
  TBico& a = bicos[0];
  a.bic_ds_referencia = "01";
  a.bic_ds_produto_referencia = "00001";
  a.pdv_ds_referencia = "001";
  a.bic_cd_bomba = 1;
  // In double arithmetic 0.1 + 0.2 is 0.30000000000000004, yet the expected text holds 0.3.
  a.bic_vl_encerrante_fiscal = 0.1 + 0.2;
  a.bic_vl_preco = 5.79;
  a.bic_fl_ativo = "S";
  a.bic_cd_bico = 1;
  // A whole double such as 10.0 is written as 10.
  a.bic_vl_preco_automacao = 10.0;
  a.bic_bl_bloq_num_abast = true;
  // A negative count stays negative in the output.
  a.bic_cd_qtd_abast = -2;
  // The 500 milliseconds appear as .500, and the stored 06:00 is written unchanged with a Z
  // suffix.
  a.bic_dt_encerrante_inicial.dias = CodificarDataHora(PartesDataHora{2024, 3, 5, 6, 0, 0, 500});
  a.bic_cd_concentrador = 3;
  TBico& b = bicos[1];
  b.bic_ds_referencia = "02";
  // The rest of this nozzle stays at its defaults: empty strings, zeros, false, and a zero date
  // written as 1899-12-30T00:00:00.000Z.
  b.bic_cd_bico = 2;

  // The unset bic_ts_ultima_falha of both nozzles also shows the zero-date text, and the boolean
  // is a JSON true or false.
  const std::string esperado =
      R"([{"bic_ds_referencia":"01","bic_ds_produto_referencia":"00001",)"
      R"("bic_ds_produto_fiscal_referencia":"","pdv_ds_referencia":"001","bic_cd_tanque":"",)"
      R"("bic_ds_concentrador":"","bic_cd_bomba":1,"bic_vl_encerrante_fiscal":0.3,)"
      R"("bic_vl_encerrante_automacao":0,"bic_vl_ultimo_valor_abastecido":0,"bic_cd_casas_cbc":0,)"
      R"("bic_vl_preco":5.79,"bic_fl_gera_multiplicador":"","bic_fl_ativo":"S",)"
      R"("bic_fl_abastecimento_manual":"","bic_cd_multiplicador":0,"bic_ds_sensor_idf":"",)"
      R"("bic_fl_multiplicador_atualizado":"","bom_ds_referencia":"","bic_cd_bico":1,)"
      R"("bic_vl_preco_automacao":10,"bic_bl_bloq_num_abast":true,"bic_cd_qtd_abast":-2,)"
      R"("bic_cd_filial":0,"bic_vl_encerrante_cupom":0,"bic_vl_encerrante_inicial_dia":0,)"
      R"("bic_dt_encerrante_inicial":"2024-03-05T06:00:00.500Z","formas_pgto":"",)"
      R"("bic_cd_concentrador":3,"bic_cd_pa_eztech":0,"bic_cd_hose_eztech":0,)"
      R"("bic_cd_hose_number_eztech":0,"bic_fl_status":"","bic_vl_valor_andamento":0,)"
      R"("bip_fl_tipo_cartao":"","bic_cd_impressora_disparo":0,"bic_cd_fusion_bico":0,)"
      R"("bic_cd_fusion_bomba":0,"bic_cd_funcionario_responsavel":0,"bic_ds_cod_virgula":"",)"
      R"("bic_vl_preco_b":0,"bic_vl_preco_c":0,"bic_fl_tabela_preco":"","bic_cd_fusion_produto":0,)"
      R"("bic_ts_ultima_falha":"1899-12-30T00:00:00.000Z","bic_fl_integracaoweb":"",)"
      R"("bic_ds_ultima_placa":"","bic_ds_device":"","bic_cd_zona_camera":0},{"bic_ds_referencia":"02",)"
      R"("bic_ds_produto_referencia":"","bic_ds_produto_fiscal_referencia":"","pdv_ds_referencia":"",)"
      R"("bic_cd_tanque":"","bic_ds_concentrador":"","bic_cd_bomba":0,"bic_vl_encerrante_fiscal":0,)"
      R"("bic_vl_encerrante_automacao":0,"bic_vl_ultimo_valor_abastecido":0,"bic_cd_casas_cbc":0,)"
      R"("bic_vl_preco":0,"bic_fl_gera_multiplicador":"","bic_fl_ativo":"",)"
      R"("bic_fl_abastecimento_manual":"","bic_cd_multiplicador":0,"bic_ds_sensor_idf":"",)"
      R"("bic_fl_multiplicador_atualizado":"","bom_ds_referencia":"","bic_cd_bico":2,)"
      R"("bic_vl_preco_automacao":0,"bic_bl_bloq_num_abast":false,"bic_cd_qtd_abast":0,)"
      R"("bic_cd_filial":0,"bic_vl_encerrante_cupom":0,"bic_vl_encerrante_inicial_dia":0,)"
      R"("bic_dt_encerrante_inicial":"1899-12-30T00:00:00.000Z","formas_pgto":"",)"
      R"("bic_cd_concentrador":0,"bic_cd_pa_eztech":0,"bic_cd_hose_eztech":0,)"
      R"("bic_cd_hose_number_eztech":0,"bic_fl_status":"","bic_vl_valor_andamento":0,)"
      R"("bip_fl_tipo_cartao":"","bic_cd_impressora_disparo":0,"bic_cd_fusion_bico":0,)"
      R"("bic_cd_fusion_bomba":0,"bic_cd_funcionario_responsavel":0,"bic_ds_cod_virgula":"",)"
      R"("bic_vl_preco_b":0,"bic_vl_preco_c":0,"bic_fl_tabela_preco":"","bic_cd_fusion_produto":0,)"
      R"("bic_ts_ultima_falha":"1899-12-30T00:00:00.000Z","bic_fl_integracaoweb":"",)"
      R"("bic_ds_ultima_placa":"","bic_ds_device":"","bic_cd_zona_camera":0}])";
  // TextoJson renders the array with no spaces between tokens, as the expected string is written.
  EXPECT_EQ(TextoJson(TUtilsList<TBico>::listToJsonArray(bicos)), esperado);
}

}  // namespace
}  // namespace vorzo
