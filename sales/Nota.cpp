#include "sales/Nota.hpp"

#include <string>

namespace vorzo {

void TNota::AtualizarPrazoVencimento(int32_t nDiasVencimento) {
  not_dt_Vencimento.dias = not_dt_movimento.dias + nDiasVencimento;
}

TDescricaoEntidade TNota::Descrever() {
  using N = TNota;
  using TD = TipoDeclarado;
  return Descricao<N>("TNota")
      .TableName("FINANCEIRO")
      .KeyField("CODI")
      .GeneratedQry("select nextval('financeiro_codi_seq') ")
      .Prop("not_cd_nota", &N::not_cd_nota, {.FieldName = "CODI"})
      .Prop("not_ds_venda_referencia", &N::not_ds_venda_referencia, {.FieldName = "DOCU"})
      .Prop("not_dt_movimento", &N::not_dt_movimento, {.FieldName = "MOVTO"})
      .Prop("not_ds_cliente_referencia", &N::not_ds_cliente_referencia, {.FieldName = "CLIE"})
      .Prop("not_vl_valor", &N::not_vl_valor, TD::Real, {.FieldName = "VALOR"})
      .Prop("not_ds_tipo", &N::not_ds_tipo, {.FieldName = "TIPO"})
      .Prop("not_dt_Vencimento", &N::not_dt_Vencimento, {.FieldName = "DTVC"})
      .Prop("not_ds_referencia_funcionario", &N::not_ds_referencia_funcionario, {.FieldName = "MATRICULA"})
      .Prop("not_ds_referencia_pdv", &N::not_ds_referencia_pdv, {.FieldName = "PDV"})
      .Prop("not_ds_turno", &N::not_ds_turno, {.FieldName = "TURNO"})
      .Prop("not_ds_cupom", &N::not_ds_cupom, {.FieldName = "CUPOM"})
      .Prop("not_cd_tipocf", &N::not_cd_tipocf, {.FieldName = "FIN_CD_TIPOCF"})
      .Prop("not_ds_prazo_referencia", &N::not_ds_prazo_referencia, {.FieldName = "PRAZO"})
      .Prop("not_cd_filial", &N::not_cd_filial, {.FieldName = "FILIAL"})
      .Prop("not_cd_caixa_funcionario", &N::not_cd_caixa_funcionario, {.FieldName = "not_cd_caixa_funcionario"})
      .Prop("not_ds_nota_base64", &N::not_ds_nota_base64, {.FieldName = "NOTA_BASE64"})
      .Prop("not_ds_assinatura_base64", &N::not_ds_assinatura_base64, {.FieldName = "not_ds_assinatura_base64"})
      .Prop("not_ds_placa", &N::not_ds_placa, {.FieldName = "not_ds_placa"})
      .Prop("not_ds_motorista", &N::not_ds_motorista, {.FieldName = "not_ds_motorista"})
      .Prop("not_fl_enviado", &N::not_fl_enviado, {.FieldName = "not_fl_enviado"})
      .Prop("not_fl_tipo", &N::not_fl_tipo, {.FieldName = "not_fl_tipo"})
      .Prop("not_ds_parcela", &N::not_ds_parcela, {.FieldName = "parc"})
      .Prop("not_ds_numero_documento", &N::not_ds_numero_documento, {.FieldName = "ncf_ds_numero_documento"})
      .Prop("not_ds_assinatura_bmp_base64", &N::not_ds_assinatura_bmp_base64,
            {.FieldName = "not_ds_assinatura_bmp_base64"})
      .Prop("not_cd_venda_prazo", &N::not_cd_venda_prazo, {.FieldName = "not_cd_venda_prazo"})
      .Prop("not_cd_cliente_embarcacao", &N::not_cd_cliente_embarcacao, {.FieldName = "not_cd_cliente_embarcacao"})
      .Prop("not_ds_rod_sindicato", &N::not_ds_rod_sindicato, {.FieldName = "not_ds_rod_sindicato"})
      .Prop("not_ds_rod_seap", &N::not_ds_rod_seap, {.FieldName = "not_ds_rod_seap"})
      .Prop("not_vl_litragem", &N::not_vl_litragem, {.FieldName = "not_vl_litragem"})
      .Prop("not_vl_valor_litro", &N::not_vl_valor_litro, {.FieldName = "not_vl_valor_litro"});
}

std::vector<TNota> TNotaDao::readPorVendaECliente(std::string_view pVenDsreferencia,
                                                  std::string_view pCliDsreferencia) {
  // Ordered, so that the due dates print in the order they fall.
  return readList("SELECT TNota.* FROM TNota WHERE TNota.not_ds_venda_referencia = " +
                  Conexao().Literal(pVenDsreferencia) + " AND TNota.not_ds_cliente_referencia = " +
                  Conexao().Literal(pCliDsreferencia) +
                  " AND COALESCE( TNota.not_cd_cliente_embarcacao , 0 ) = 0"
                  " ORDER BY TNota.not_dt_Vencimento, TNota.not_cd_nota");
}

TResultado TNotaDao::readPrazosVendaMobile(int32_t vmo_cd_venda_referencia) {
  return Conexao().Executar("SELECT * FROM financeiro WHERE docu = " +
                            Conexao().Literal(std::to_string(vmo_cd_venda_referencia)));
}

}  // namespace vorzo
