#include "forecourt/Abastecimento.hpp"

#include <string>
#include <utility>

#include "framework/Aplicacao.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

// Each Prop ties a member to a column name given by FieldName. The key CONTROLE takes its next
// value from the sequence query. Members passed Real are declared as real numbers, and TOTAL is
// truncated to two places. The nozzle and register objects are registered as Bico and Caixa over
// bico_ and caixa_.
TDescricaoEntidade TAbastecimento::Descrever() {
  using T = TAbastecimento;
  constexpr auto Real = TipoDeclarado::Real;
  return Descricao<T>("TAbastecimento")
      .TableName("ABASTECIMENTOS")
      .KeyField("CONTROLE")
      .GeneratedQry("select nextval('abastecimentos_controle_seq' )")
      .Prop("abt_cd_abastecimento", &T::abt_cd_abastecimento, {.FieldName = "CONTROLE"})
      .Prop("abt_vl_abastecimento", &T::abt_vl_abastecimento, Real, {.FieldName = "TOTAL", .Truncar = 2})
      .Prop("abt_vl_quantidade_cbc", &T::abt_vl_quantidade_cbc, Real, {.FieldName = "QTDECBC"})
      .Prop("abt_vl_preco_unitario", &T::abt_vl_preco_unitario, Real, {.FieldName = "PU"})
      .Prop("abt_tm_duracao", &T::abt_tm_duracao, {.FieldName = "TEMPO"})
      .Prop("abt_cd_bico", &T::abt_cd_bico, {.FieldName = "BOMBA"})
      .Prop("pro_ds_referencia", &T::pro_ds_referencia, {.FieldName = "CODPRO"})
      .Prop("pro_ds_referencia_original", &T::pro_ds_referencia_original, {.FieldName = "CODPROORIGINAL"})
      .Prop("abt_cd_pdv", &T::abt_cd_pdv, {.FieldName = "CODPDV"})
      .Prop("abt_dt_abastecimento", &T::abt_dt_abastecimento, {.FieldName = "DATA"})
      .Prop("abt_dt_fiscal", &T::abt_dt_fiscal, {.FieldName = "DATAFISCAL"})
      .Prop("abt_tm_abastecimento", &T::abt_tm_abastecimento, {.FieldName = "HORA"})
      .Prop("abt_ds_string_full", &T::abt_ds_string_full, {.FieldName = "STRING_FULL"})
      .Prop("abt_cd_reg_automacao", &T::abt_cd_reg_automacao, {.FieldName = "REGCBC"})
      .Prop("abt_vl_encerrante_automacao", &T::abt_vl_encerrante_automacao, Real,
            {.FieldName = "ENCERRANTE_AUTOMACAO"})
      .Prop("abt_ds_md5", &T::abt_ds_md5, {.FieldName = "MD5"})
      .Prop("abt_cd_funcionario", &T::abt_cd_funcionario, {.FieldName = "IDFRENTISTA"})
      .Prop("abt_cd_cliente", &T::abt_cd_cliente, {.FieldName = "IDCLIENTE"})
      .Prop("abt_vl_encerrante_inicial", &T::abt_vl_encerrante_inicial, Real, {.FieldName = "EI"})
      .Prop("abt_vl_volume_abastecido", &T::abt_vl_volume_abastecido, Real, {.FieldName = "LITROS"})
      .Prop("abt_ds_codigo_cbc", &T::abt_ds_codigo_cbc, {.FieldName = "CODCB"})
      .Prop("abt_cd_descontinuidade", &T::abt_cd_descontinuidade, {.FieldName = "ABA_CD_ID_DESCONTINUIDADE"})
      .Prop("abt_fl_imprimiu", &T::abt_fl_imprimiu, {.FieldName = "IMPRIMIU"})
      .Prop("abt_ds_erro", &T::abt_ds_erro, {.FieldName = "MOTIVO_ERRO"})
      .Prop("abt_fl_tipo", &T::abt_fl_tipo, {.FieldName = "TIPO"})
      .Prop("ven_ds_referencia", &T::ven_ds_referencia, {.FieldName = "DOCU"})
      .Prop("abt_ds_cartao_1", &T::abt_ds_cartao_1, {.FieldName = "ABT_DS_CARTAO_1"})
      .Prop("abt_ds_cartao_2", &T::abt_ds_cartao_2, {.FieldName = "ABT_DS_CARTAO_2"})
      .Prop("abt_cd_veiculo", &T::abt_cd_veiculo, {.FieldName = "ABT_CD_VEICULO", .ForeingKey = true})
      .Prop("tan_ds_referencia", &T::tan_ds_referencia, {.FieldName = "TANQUE"})
      .Prop("abt_ds_turno", &T::abt_ds_turno, {.FieldName = "TURNO"})
      .Prop("abt_ds_cartao_preco", &T::abt_ds_cartao_preco, {.FieldName = "abt_ds_cartao_preco"})
      .Prop("abt_vl_encerrante_final", &T::abt_vl_encerrante_final, Real, {.FieldName = "ENCERRANTE"})
      .Prop("abt_cd_concentrador", &T::abt_cd_concentrador, {.FieldName = "abt_cd_concentrador", .ForeingKey = true})
      .Prop("abt_fl_classifica", &T::abt_fl_classifica, {.FieldName = "FLAGCLASSIFICA"})
      .Prop("abt_ds_tempo", &T::abt_ds_tempo, {.FieldName = "abt_ds_tempo"})
      .Prop("abt_ds_cod_virgula", &T::abt_ds_cod_virgula, {.FieldName = "abt_ds_cod_virgula"})
      .Prop("abt_ds_cod_virgula_valor_total", &T::abt_ds_cod_virgula_valor_total,
            {.FieldName = "abt_ds_cod_virgula_valor_total"})
      .Prop("abt_ds_cod_virgula_valor_unitario", &T::abt_ds_cod_virgula_valor_unitario,
            {.FieldName = "abt_ds_cod_virgula_valor_unitario"})
      .Prop("abt_ts_abastecimento", &T::abt_ts_abastecimento, {.FieldName = "abt_ts_abastecimento"})
      .Prop("abt_vl_preco_cadastro", &T::abt_vl_preco_cadastro, Real, {.FieldName = "abt_vl_preco_cadastro"})
      .Prop("abt_vl_preco_venda_a", &T::abt_vl_preco_venda_a, Real, {.FieldName = "abt_vl_preco_venda_a"})
      .Prop("abt_vl_preco_venda_b", &T::abt_vl_preco_venda_b, Real, {.FieldName = "abt_vl_preco_venda_b"})
      .Prop("abt_vl_preco_venda_c", &T::abt_vl_preco_venda_c, Real, {.FieldName = "abt_vl_preco_venda_c"})
      .Prop("abt_fl_tabela_preco", &T::abt_fl_tabela_preco, {.FieldName = "abt_fl_tabela_preco"})
      .Prop("abt_cd_filial", &T::abt_cd_filial, {.FieldName = "FILIAL"})
      .Prop("abt_ds_referencia", &T::abt_ds_referencia, {.FieldName = "abt_ds_referencia"})
      .Prop("abt_ds_uuid", &T::abt_ds_uuid, {.FieldName = "abt_ds_uuid"})
      .Prop("abt_cd_mesa", &T::abt_cd_mesa, {.FieldName = "abt_cd_mesa"})
      .Prop("abt_ds_placa", &T::abt_ds_placa, {.FieldName = "abt_ds_placa"})
      .Prop("abt_bl_sou_tag", &T::abt_bl_sou_tag, {.FieldName = "abt_bl_sou_tag"})
      .Prop("abt_cd_leitura_placa", &T::abt_cd_leitura_placa, {.FieldName = "abt_cd_leitura_placa"})
      .Prop("abt_cd_km", &T::abt_cd_km, {.FieldName = "abt_cd_km"})
      .Prop("abt_ds_observacao", &T::abt_ds_observacao, {.FieldName = "abt_ds_observacao"})
      .Prop("abt_ds_cod_virgula_bico", &T::abt_ds_cod_virgula_bico)
      .Prop("bic_ds_referencia", &T::bic_ds_referencia)
      .Prop("abt_ds_bico", &T::abt_ds_bico)
      .Prop("abt_cd_referencia", &T::abt_cd_referencia)
      .Prop("abt_cd_dtype_eztech", &T::abt_cd_dtype_eztech)
      .Prop("abt_cd_state_eztech", &T::abt_cd_state_eztech)
      .Prop("abt_cd_bomba", &T::abt_cd_bomba)
      .Prop("abt_fl_tipo_combustivel", &T::abt_fl_tipo_combustivel)
      .Prop("QuantidadeSaltoEncerrante", &T::QuantidadeSaltoEncerrante, Real)
      .Prop("Integridade", &T::Integridade)
      .Prop("tipoInconsistencia", &T::tipoInconsistencia)
      .Prop("Bico", &T::bico_)
      .Prop("Caixa", &T::caixa_);
}

// The original product reference is always the nozzle's own product. The fiscal reference wins
// when it is not empty: with fiscal "" and product "GC", both fields become "GC".
void TAbastecimento::Bico(TBico valor) {
  bico_ = std::move(valor);
  const TBico& b = *bico_;
  pro_ds_referencia_original = b.bic_ds_produto_referencia;
  pro_ds_referencia = b.bic_ds_produto_fiscal_referencia.empty() ? b.bic_ds_produto_referencia
                                                                 : b.bic_ds_produto_fiscal_referencia;
  abt_cd_pdv = b.pdv_ds_referencia;
  abt_cd_bico = b.bic_ds_referencia;
  abt_cd_bomba = std::to_string(b.bic_cd_bomba);
  tan_ds_referencia = b.bic_cd_tanque;
  abt_ds_cod_virgula_bico = b.bic_ds_cod_virgula;
}

// Valida treats an empty shift copied here as "no open register".
void TAbastecimento::Caixa(TCaixa valor) {
  caixa_ = std::move(valor);
  abt_ds_turno = caixa_->cai_ds_turno;
}

// Only a plate of exactly 7 characters is split after its third character, so "ABC1234" becomes
// "ABC-1234". Any other length comes back as stored.
std::string TAbastecimento::abt_ds_placa_formatada() const {
  if (ContarCaracteres(abt_ds_placa) != 7) return abt_ds_placa;
  return Copiar(abt_ds_placa, 1, 3) + "-" + Copiar(abt_ds_placa, 4, 4);
}

// The record is kept with its reason and the "X" flag. Returning true lets Valida report a
// finished check even when it rejects.
bool TAbastecimento::Rejeitar(const std::string& motivo) {
  abt_ds_erro = motivo;
  abt_fl_imprimiu = "X";
  return true;
}

// The order of checks decides which reason a record gets. For example, a duplicate is reported
// before a zero reading, and a missing register before a zero value.
bool TAbastecimento::Valida(TConexao& pConexao, std::optional<int32_t> pDuplicado, bool pEncerranteFiscal,
                            bool pAceitaAbastecimentoValorZerado, int32_t con_cd_limite_descontinuidade,
                            const std::function<void()>& pReiniciar) {
  // With no nozzle set, a default-built one stands in, so the comparisons below run against its
  // default readings.
  const TBico semBico;
  const TBico& bico = bico_ ? *bico_ : semBico;

  // A missing nozzle code is an inconsistency, not a rejection: nothing is written to abt_ds_erro.
  if (Trim(abt_cd_bico).empty()) {
    GravarLog("NÃO FOI ENCONTRADO NENHUM BICO COM O CODIGO AUTOMAÇÃO:" + abt_ds_codigo_cbc + " no concentrador:" +
              std::to_string(abt_cd_concentrador));
    tipoInconsistencia = TInconsistencias::_tiCodCbNaoConfigurado;
    return false;
  }

  // With the option on, a zero volume is rebuilt from the automation readings. For example, a
  // previous reading of 1000.000 and a new one of 1012.500 give 12.5 L; at 5.99 that is 74.875,
  // truncated to 74.87. The fiscal closing reading then adds the volume to the nozzle's fiscal
  // reading. The error text set here is a note, not a rejection, and a later rejection overwrites
  // it.
  if (pAceitaAbastecimentoValorZerado && (abt_vl_abastecimento == 0 || abt_vl_volume_abastecido == 0)) {
    if (abt_vl_volume_abastecido == 0) {
      abt_vl_volume_abastecido = abt_vl_encerrante_automacao - bico.bic_vl_encerrante_automacao;
      abt_vl_abastecimento = TruncarCasas(abt_vl_volume_abastecido * abt_vl_preco_unitario, 2);
      if (pEncerranteFiscal) abt_vl_encerrante_final = bico.bic_vl_encerrante_fiscal + abt_vl_volume_abastecido;
    }
    if (abt_vl_abastecimento == 0) {
      abt_vl_abastecimento = TruncarCasas(abt_vl_volume_abastecido * abt_vl_preco_unitario, 2);
    }
    GravarLog("ABASTECIMENTO VALOR OU QUANTIDADE ZERADA");
    abt_ds_erro = "ABASTECIMENTO VALOR OU QUANTIDADE ZERADA. AJUSTE FEITO POIS OPÇÃO ESTA MARCADA";
  }

  // A duplicate id supplied by the caller rejects before any reading is checked, and its id is
  // carried in the reason.
  if (pDuplicado) {
    const std::string id = std::to_string(*pDuplicado);
    GravarLog("[ABASTECIMENTO DUPLICADO STRING FULL" + id + "]");
    return Rejeitar("ABASTECIMENTO DUPLICADO STRING FULL; ID" + id);
  }
  // A reading equal to the nozzle's last one means no new volume passed since then.
  if (abt_vl_encerrante_automacao == bico.bic_vl_encerrante_automacao) {
    GravarLog("[ABASTECIMENTO DUPLICADO; POIS ENCERRANTE E QUANTIDADE IGUAIS A DO ABASTECIMENTO ANTERIOR]");
    return Rejeitar("ABASTECIMENTO DUPLICADO; POIS ENCERRANTE E QUANTIDADE IGUAIS A DO ABASTECIMENTO ANTERIOR");
  }
  if (abt_vl_encerrante_automacao < 0) {
    GravarLog("[ENCERRANTE MENOR QUE ZERO]" + abt_ds_string_full);
    return Rejeitar("ENCERRANTE MENOR QUE ZERO");
  }
  if (abt_vl_encerrante_automacao == 0) {
    GravarLog("[ENCERRANTE ZERADO]" + abt_ds_string_full);
    return Rejeitar("ENCERRANTE ZERADO");
  }
  // A restart goes through the caller's callback when one is given, otherwise through
  // ReiniciaProcesso. The record is neither rejected nor accepted.
  if (!caixa_ || Trim(caixa_->cai_ds_turno).empty()) {
    GravarLog("Não existe caixa aberto para esse bico.");
    GravarLog("ApagaProcessos:TAbastecimento.Valida");
    if (pReiniciar)
      pReiniciar();
    else
      ReiniciaProcesso();
    return false;
  }
  // Zero, or a positive value under one cent, still fails here even after the adjustment above,
  // for example when the unit price is zero.
  if (abt_vl_abastecimento == 0 || abt_vl_volume_abastecido == 0 ||
      (abt_vl_abastecimento > 0 && abt_vl_abastecimento < 0.01)) {
    GravarLog("[ABASTECIMENTO ZERADO]" + abt_ds_string_full);
    return Rejeitar("ABASTECIMENTO ZERADO");
  }
  if (abt_vl_volume_abastecido < 0) {
    GravarLog("[ABASTECIMENTO COM QUANTIDADE NEGATIVA]" + abt_ds_string_full);
    return Rejeitar("ABASTECIMENTO COM QUANTIDADE NEGATIVA");
  }
  // The texts name older limits; the limit is 5000 litres.
  if (abt_vl_volume_abastecido > 5000) {
    GravarLog("[QUANTIDADE SUPERIOR A 1999]" + abt_ds_string_full);
    return Rejeitar("[ABASTECIMENTO QUANTIDADE SUPERIOR A 4999]");
  }
  // Integridade is a member filled before Valida; when it is false, the record is rejected.
  if (!Integridade) {
    GravarLog("[ERRO INTEGRIDADE ABASTECIMENTO]  Bomba:" + abt_cd_bico + " [" + abt_ds_string_full + "]");
    return Rejeitar("[Erro-Integridade Abastecimento!]");
  }
  // A nozzle whose decimal code differs from the reading's is marked as an inconsistency and stops
  // with false.
  if (abt_ds_cod_virgula != abt_ds_cod_virgula_bico) {
    tipoInconsistencia = TInconsistencias::_tiCodVirgulaAlterado;
    GravarLog("Cod Virgula divergente!");
    return false;
  }
  // The registered price is rounded to CasasPrecoUnitario places when that is not negative, then
  // both prices are compared as decimal text. For example, 5.989 at 2 places compares as 5.99.
  const double precoNoCampo =
      CasasPrecoUnitario >= 0 ? ArredondarPorTexto(abt_vl_preco_cadastro, CasasPrecoUnitario) : abt_vl_preco_cadastro;
  // A price that differs is not rejected: the fueling is marked and its value recomputed from the
  // automation's unit price, and validation goes on to accept it.
  if (abt_vl_preco_cadastro > 0 && TextoDecimal(precoNoCampo) != TextoDecimal(abt_vl_preco_unitario)) {
    tipoInconsistencia = TInconsistencias::_tiPrecoDiferentedoCadastro;
    GravarLog("Preço do Bico diferente do Cadastro!");
    // Describes the fueling record's mapping to the ABASTECIMENTOS table, fills its product, pump,
    // tank and shift fields from the nozzle and cash register it is given, formats its plate, and
    // checks a reading from the automation before it is kept. Bico and Caixa store the objects
    // that Valida later reads through bico_ and caixa_, so they are set before validating. Valida
    // runs its checks in a fixed order and ends in one of four ways: it rejects the record through
    // Rejeitar and returns true, marks an inconsistency and returns false, restarts the process
    // when no register is open, or accepts with true.
    abt_vl_abastecimento = TruncarCasas(abt_vl_volume_abastecido * abt_vl_preco_unitario, 2);
  }
  // The jump check needs a previous reading; a nozzle at zero skips it.
  if (bico.bic_vl_encerrante_automacao > 0) {
    VerificaSaltoEncerrantes(pConexao, bico.bic_vl_encerrante_automacao, pEncerranteFiscal,
                             con_cd_limite_descontinuidade);
  }
  // Accepted, though tipoInconsistencia may still carry the price mismatch.
  return true;
}

}  // namespace vorzo
