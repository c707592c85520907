#include "records/Pdv.hpp"

#include "framework/Texto.hpp"

namespace vorzo {

TDescricaoEntidade TPdv::Descrever() {
  return Descricao<TPdv>("TPdv")
      .TableName("PDV")
      .KeyField("IDQ")
      .ReferenceField("CODPDV")
      .Prop("pdv_cd_pdv", &TPdv::pdv_cd_pdv, {.FieldName = "IDQ"})
      .Prop("pdv_ds_pdv", &TPdv::pdv_ds_pdv, {.FieldName = "PDV"})
      .Prop("pdv_ds_referencia", &TPdv::pdv_ds_referencia, {.FieldName = "CODPDV"})
      .Prop("pdv_ds_md5", &TPdv::pdv_ds_md5, {.FieldName = "PDV_DS_MD5"})
      .Prop("pdv_fl_tipo", &TPdv::pdv_fl_tipo, {.FieldName = "TIPO"})
      .Prop("pdv_fl_pista", &TPdv::pdv_fl_pista, {.FieldName = "PISTA"})
      .Prop("pdv_fl_ativo", &TPdv::pdv_fl_ativo, {.FieldName = "OPERANDO"})
      .Prop("pdv_fl_situacao", &TPdv::pdv_fl_situacao, {.FieldName = "SITU"})
      .Prop("pdv_cd_estoque", &TPdv::pdv_cd_estoque, {.FieldName = "pdv_cd_estoque"})
      .Prop("pdv_cd_sat_equipamento", &TPdv::pdv_cd_sat_equipamento, {.FieldName = "pdv_cd_sat_equipamento"})
      .Prop("pdv_cd_centro_custo", &TPdv::pdv_cd_centro_custo, {.FieldName = "pdv_cd_centro_custo"})
      .Prop("pdv_cd_componente_ipiranga", &TPdv::pdv_cd_componente_ipiranga,
            {.FieldName = "pdv_cd_componente_ipiranga"})
      .Prop("pdv_ds_client_id", &TPdv::pdv_ds_client_id, {.FieldName = "pdv_ds_client_id"})
      .Prop("pdv_ds_client_secret", &TPdv::pdv_ds_client_secret, {.FieldName = "pdv_ds_client_secret"})
      .Prop("pdv_ds_token_ipp", &TPdv::pdv_ds_token_ipp, {.FieldName = "pdv_ds_token_ipp"})
      .Prop("pdv_ts_token_ipp", &TPdv::pdv_ts_token_ipp, {.FieldName = "pdv_ts_token_ipp"})
      .Prop("pdv_ds_qrcode_base_64", &TPdv::pdv_ds_qrcode_base_64, {.FieldName = "pdv_ds_qrcode_base_64"})
      .Prop("pdv_ds_qrcode", &TPdv::pdv_ds_qrcode, {.FieldName = "pdv_ds_qrcode"})
      .Prop("pdv_ds_session_code", &TPdv::pdv_ds_session_code, {.FieldName = "pdv_ds_session_code"})
      .Prop("pdv_dt_validade_session_code", &TPdv::pdv_dt_validade_session_code,
            {.FieldName = "pdv_dt_validade_session_code"})
      .Prop("pdv_cd_ppi", &TPdv::pdv_cd_ppi, {.FieldName = "pdv_cd_ppi"})
      .Prop("pdv_cd_conta", &TPdv::pdv_cd_conta, {.FieldName = "pdv_cd_conta"})
      .Prop("pdv_ds_token_sanvitron", &TPdv::pdv_ds_token_sanvitron, {.FieldName = "pdv_ds_token_sanvitron"})
      .Prop("pdv_ts_token_sanvitron", &TPdv::pdv_ts_token_sanvitron, {.FieldName = "pdv_ts_token_sanvitron"})
      .Prop("pdv_cd_br_vibra", &TPdv::pdv_cd_br_vibra, {.FieldName = "pdv_ds_br_vibra"});
}

TPdv TPdvDao::ReadReferencia(std::string_view codigo) {
  return ReadObject("SELECT TPdv.* FROM TPdv WHERE TPdv.pdv_ds_referencia = " + Conexao().Literal(codigo) +
                    " ORDER BY TPdv.pdv_cd_pdv LIMIT 1");
}

std::vector<TPdv> TPdvDao::Consultar() {
  return readList("SELECT TPdv.* FROM TPdv ORDER BY TPdv.pdv_ds_referencia , TPdv.pdv_cd_pdv ");
}

TResultado TPdvDao::ConsultaPDVMobile() {
  return ConsultarSqlFdQuery(
      "SELECT idq AS pdv_cd_pdv, pdv AS pdv_ds_pdv, codpdv AS pdv_ds_referencia FROM pdv "
      "WHERE tipo = 'M' ORDER BY codpdv, idq",
      false, true);
}

int32_t TPdvDao::getConta(std::string_view codigo) {
  int32_t conta = 0;
  detalhe::DeValor(getConteudoCampo("SELECT TPdv.pdv_cd_conta FROM TPdv WHERE TPdv.pdv_ds_referencia = " +
                                    Conexao().Literal(codigo) + " ORDER BY TPdv.pdv_cd_pdv LIMIT 1"),
                   conta);
  return conta;
}

int32_t TPdvDao::getPdvCdPdvPorNumeroTerminal(std::string_view numeroTerminal) {
  const std::string numero = Trim(numeroTerminal);
  // A POS whose setting is blank is not "the POS of an empty terminal number".
  if (numero.empty()) return 0;
  // The setting's value is valor_configuracao, or valor_padrao when that is blank, as the POS
  // settings are read everywhere else.
  int32_t chave = 0;
  detalhe::DeValor(
      getConteudoCampo("SELECT p.idq FROM pdv p JOIN configpista c ON c.codpdv = p.codpdv "
                       "WHERE upper( c.chave_configuracao ) = 'TEF_NUMERO_TERMINAL' AND btrim( CASE WHEN "
                       "btrim( coalesce( c.valor_configuracao , '' ) ) = '' THEN c.valor_padrao ELSE "
                       "c.valor_configuracao END ) = " +
                       Conexao().Literal(numero) + " ORDER BY p.idq LIMIT 1"),
      chave);
  return chave;
}

bool TPdvDao::BrVibraAtivo(std::string_view codigo) {
  const Valor v = getConteudoCampo("SELECT TPdv.pdv_cd_br_vibra IS NOT NULL FROM TPdv WHERE TPdv.pdv_ds_referencia = " +
                                   Conexao().Literal(codigo) + " ORDER BY TPdv.pdv_cd_pdv LIMIT 1");
  const bool* b = std::get_if<bool>(&v);
  return b != nullptr && *b;
}

}  // namespace vorzo
