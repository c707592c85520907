/*
 * Maps sale payments (formaspagrecebida), card entries (CARTES), bank transfers, accounts and
 * suppliers to their tables through entity descriptions, and holds the DAO queries over those
 * tables. A payment's internal control number is drawn lazily from a process-wide random source
 * that DefinirSorteio can replace. A card entry is filled from a payment, with extra acquirer data
 * copied only for TEF payments. The queries splice every text value in through Conexao().Literal;
 * the only number spliced in is a service code, through std::to_string. The card queries use the
 * pair car_bl_resposta_fiscal / car_bl_envia_pagamento to select entries by stage.
 */
#include "sales/VendaPrazo.hpp"

#include <cmath>
#include <mutex>
#include <random>
#include <utility>

#include "framework/AcessoresEntidade.hpp"
#include "framework/DataSetMemoria.hpp"
#include "records/Documentos.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/FiltroTabela.hpp"

namespace vorzo {

namespace {

// Guards g_sorteio, which all threads share. While g_sorteio is empty, Sortear falls back to its
// own generator.
std::mutex g_sorteioTrava;
std::function<int32_t(int32_t)> g_sorteio;

// The hook is copied under the lock and called after the lock is released. A slow or reentrant
// hook therefore never holds the lock, and a concurrent DefinirSorteio cannot destroy the function
// while it runs.
int32_t Sortear(int32_t maximo) {
  std::function<int32_t(int32_t)> s;
  {
    std::lock_guard trava(g_sorteioTrava);
    s = g_sorteio;
  }
  if (s) return s(maximo);
  // Each thread seeds its own engine once from random_device, so the default draw needs no
  // locking. It returns a value from 0 to maximo inclusive.
  thread_local std::mt19937 gerador{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, maximo)(gerador);
}

}  // namespace

// ---- TVendaPrazo -----------------------------------------------------------------------------

void TVendaPrazo::vep_vl_valor(double valor) {
  // Keeps ValorAbsoluto in step with the signed value: -15.5 stores -15.5 and 15.5.
  FVep_vl_valor = valor;
  ValorAbsoluto = std::fabs(valor);
}

std::string TVendaPrazo::car_fl_tipo_inclusao() const {
  // An empty stored inclusion type is read as "P".
  return FCar_fl_tipo_inclusao.empty() ? std::string("P") : FCar_fl_tipo_inclusao;
}

// The number is drawn only while it is zero or negative. A draw of 0 leaves it non-positive, so
// the next call draws again, and the value changes until a positive one is drawn. With the default
// source the range is 0 to 999998.
int32_t TVendaPrazo::getCdControleInterno() {
  if (FVep_cd_controle_interno <= 0) FVep_cd_controle_interno = Sortear(999998);
  return FVep_cd_controle_interno;
}

// Replaces the source for every thread. Passing an empty function restores the default generator.
void TVendaPrazo::DefinirSorteio(std::function<int32_t(int32_t)> sorteio) {
  std::lock_guard trava(g_sorteioTrava);
  g_sorteio = std::move(sorteio);
}

TDescricaoEntidade TVendaPrazo::Descrever() {
  using V = TVendaPrazo;
  using TD = TipoDeclarado;
  // The key "id" is filled from the formaspagrecebida_id_seq query. The properties with a
  // FieldName name their column; the rest carry no column name here. vep_vl_valor and
  // car_fl_tipo_inclusao bind the private fields directly, so the description bypasses the setter
  // and the getter; the hooks below restore their behaviour.
  TDescricaoEntidade d =
      Descricao<V>("TVendaPrazo")
          .TableName("formaspagrecebida")
          .KeyField("id")
          .GeneratedQry("select nextval('formaspagrecebida_id_seq') ")
          .Prop("vep_cd_venda_prazo_referencia", &V::vep_cd_venda_prazo_referencia, {.FieldName = "id"})
          .Prop("vep_ds_tipo", &V::vep_ds_tipo, {.FieldName = "nomeforma"})
          .Prop("vep_vl_valor", &V::FVep_vl_valor, TD::Real, {.FieldName = "valor"})
          .Prop("vep_dt_venda_prazo", &V::vep_dt_venda_prazo, {.FieldName = "data"})
          .Prop("vep_ds_pedido_referencia", &V::vep_ds_pedido_referencia, {.FieldName = "pedido"})
          .Prop("vep_ds_prazo_referencia", &V::vep_ds_prazo_referencia, {.FieldName = "codpra"})
          .Prop("vep_ds_administradora_referencia", &V::vep_ds_administradora_referencia, {.FieldName = "codadm"})
          .Prop("vep_cd_resgate", &V::vep_cd_resgate, {.FieldName = "resgate"})
          .Prop("vep_ds_troco", &V::vep_ds_troco, {.FieldName = "vep_ds_troco"})
          .Prop("vep_cd_parcelas", &V::vep_cd_parcelas, {.FieldName = "vep_cd_parcelas"})
          .Prop("vep_ds_idqrcode", &V::vep_ds_idqrcode, {.FieldName = "vep_ds_idqrcode"})
          .Prop("vep_cd_documento", &V::vep_cd_documento, {.FieldName = "vep_cd_documento"})
          .Prop("vep_bl_gerar_cashback", &V::vep_bl_gerar_cashback, {.FieldName = "vep_bl_gerar_cashback"})
          .Prop("vep_ds_chave_integracao", &V::vep_ds_chave_integracao, {.FieldName = "vep_ds_chave_integracao"})
          .Prop("vep_cd_id_PontoCash", &V::vep_cd_id_PontoCash, {.FieldName = "vep_cd_id_PontoCash"})
          .Prop("vep_ds_fidelidade_voucher", &V::vep_ds_fidelidade_voucher, {.FieldName = "vep_ds_fidelidade_voucher"})
          .Prop("vep_ds_voucher_novenovepop", &V::vep_ds_voucher_novenovepop,
                {.FieldName = "vep_ds_voucher_novenovepop"})
          .Prop("vep_cd_controle", &V::vep_cd_controle, {.FieldName = "vep_cd_controle"})
          .Prop("vep_cd_controle_interno", &V::FVep_cd_controle_interno)
          .Prop("vep_ds_geracao_voucher_novenovepop", &V::vep_ds_geracao_voucher_novenovepop,
                {.FieldName = "vep_ds_geracao_voucher_novenovepop"})
          .Prop("vep_ds_voucher_cibus", &V::vep_ds_voucher_cibus, {.FieldName = "vep_ds_voucher_cibus"})
          .Prop("vep_vl_desconto_acrescimo", &V::vep_vl_desconto_acrescimo, TD::Real,
                {.FieldName = "vep_vl_desconto_acrescimo"})
          .Prop("vep_cd_cliente_embarcacao", &V::vep_cd_cliente_embarcacao)
          .Prop("vep_ds_rod_sindicato", &V::vep_ds_rod_sindicato)
          .Prop("vep_ds_rod_seap", &V::vep_ds_rod_seap)
          .Prop("vep_vl_litragem", &V::vep_vl_litragem)
          .Prop("vep_vl_valor_litro", &V::vep_vl_valor_litro)
          .Prop("vep_vl_valor_lancamento", &V::vep_vl_valor_lancamento, TD::Real)
          .Prop("vep_vl_valor_referencia", &V::vep_vl_valor_referencia, TD::Real)
          .Prop("vep_bl_reuso_autorizacao", &V::vep_bl_reuso_autorizacao)
          .Prop("vep_cd_trocopay_id", &V::vep_cd_trocopay_id)
          .Prop("pra_ds_produto_tef", &V::pra_ds_produto_tef)
          .Prop("pra_cd_max_parcelas", &V::pra_cd_max_parcelas)
          .Prop("vep_ds_cmc7", &V::vep_ds_cmc7)
          .Prop("vep_ds_cpf_cnpj", &V::vep_ds_cpf_cnpj)
          .Prop("vep_ds_codigo_banco", &V::vep_ds_codigo_banco)
          .Prop("vep_ds_agencia", &V::vep_ds_agencia)
          .Prop("vep_ds_numero", &V::vep_ds_numero)
          .Prop("vep_ds_nome", &V::vep_ds_nome)
          .Prop("vep_ds_observacao", &V::vep_ds_observacao)
          .Prop("vep_dt_bom_para", &V::vep_dt_bom_para)
          .Prop("vep_ds_descricao_prazo", &V::vep_ds_descricao_prazo)
          .Prop("vep_ds_conta", &V::vep_ds_conta)
          .Prop("vep_ds_autorizacao", &V::vep_ds_autorizacao)
          .Prop("vep_cd_dias_prazo", &V::vep_cd_dias_prazo)
          .Prop("vep_ds_responsavel", &V::vep_ds_responsavel)
          .Prop("cli_ds_referencia", &V::cli_ds_referencia)
          .Prop("vep_cd_codigo_referencia", &V::vep_cd_codigo_referencia)
          .Prop("vep_cd_referencia", &V::vep_cd_referencia)
          .Prop("vep_cd_numero", &V::vep_cd_numero)
          .Prop("vep_vl_peso", &V::vep_vl_peso)
          .Prop("car_ds_modalidade", &V::car_ds_modalidade)
          .Prop("car_ds_nsutef", &V::car_ds_nsutef)
          .Prop("car_ds_numero_controle", &V::car_ds_numero_controle)
          .Prop("car_ds_codigo_bandeira", &V::car_ds_codigo_bandeira)
          .Prop("car_ds_bandeira", &V::car_ds_bandeira)
          .Prop("car_ds_bin", &V::car_ds_bin)
          .Prop("car_fl_tipo_inclusao", &V::FCar_fl_tipo_inclusao)
          .Prop("car_ds_dono_cartao", &V::car_ds_dono_cartao)
          .Prop("car_ds_operadora", &V::car_ds_operadora)
          .Prop("car_ds_vencimento_cartao", &V::car_ds_vencimento_cartao)
          .Prop("car_ds_ultimos_quatro_digitos", &V::car_ds_ultimos_quatro_digitos)
          .Prop("car_cd_id_fila_mfe", &V::car_cd_id_fila_mfe)
          .Prop("car_ds_transacao_tef", &V::car_ds_transacao_tef)
          .Prop("car_ds_data_hora", &V::car_ds_data_hora)
          .Prop("car_ds_rede", &V::car_ds_rede)
          .Prop("car_ds_carteira_digital", &V::car_ds_carteira_digital)
          .Prop("vep_cd_carteira_digital", &V::vep_cd_carteira_digital)
          .Prop("vep_cd_fidelidade", &V::vep_cd_fidelidade)
          .Prop("vep_cd_tipo_transferencia", &V::vep_cd_tipo_transferencia)
          .Prop("pix_ds_instituicao_pagadora", &V::pix_ds_instituicao_pagadora)
          .Prop("pix_ds_nome_pagador", &V::pix_ds_nome_pagador)
          .Prop("pix_ds_documento_mascarado", &V::pix_ds_documento_mascarado)
          .Prop("pix_ds_transcaoid", &V::pix_ds_transcaoid)
          .Prop("pix_ds_endtoendid", &V::pix_ds_endtoendid)
          .Prop("vep_ds_administradora_comprovante", &V::vep_ds_administradora_comprovante)
          .Prop("vep_ds_adm_ref", &V::vep_ds_adm_ref)
          .Prop("vep_js_dados", &V::vep_js_dados)
          .Prop("vep_vl_liquido", &V::vep_vl_liquido)
          .Prop("PercentualMaximoDeTroco", &V::PercentualMaximoDeTroco)
          .Prop("EdicaoBloqueada", &V::EdicaoBloqueada)
          .Prop("SaldoPrazoAPagar", &V::SaldoPrazoAPagar)
          .Prop("DescontoAcrescimoTEF", &V::DescontoAcrescimoTEF)
          .Prop("TipoDeCartaoPagamento", &V::TipoDeCartaoPagamento)
          .Prop("GerarCaixaMovimento", &V::GerarCaixaMovimento)
          .Prop("Cashback", &V::Cashback)
          .Prop("ValorAbsoluto", &V::ValorAbsoluto)
          .Prop("TipoPagamento", &V::TipoPagamento)
          .Prop("LancamentoDeSaida", &V::LancamentoDeSaida)
          .Prop("cd_prepago", &V::cd_prepago)
          .Prop("NumeroVale", &V::NumeroVale)
          .Prop("LancamentoAutomaticoPagamento", &V::LancamentoAutomaticoPagamento)
          .Prop("DesconsiderarPrecoEspecial", &V::DesconsiderarPrecoEspecial);
  // When vep_vl_valor is written through the description, the field is set without the setter.
  // This hook recomputes ValorAbsoluto so it stays equal to the absolute value.
  AoGravar<V>(d, "vep_vl_valor", [](V& v) { v.ValorAbsoluto = std::fabs(v.FVep_vl_valor); });
  // Reading car_fl_tipo_inclusao through the description goes through the getter, so an empty
  // field is seen as "P" there too.
  AoLer<V>(d, "car_fl_tipo_inclusao", [](const V& v) { return Valor(v.car_fl_tipo_inclusao()); });
  return d;
}

// ---- TCartao ---------------------------------------------------------------------------------

void TCartao::preencheComVendaPrazo(const TVendaPrazo& l, bool pbTef) {
  adm_ds_referencia(l.vep_ds_administradora_referencia);
  car_dt_bom_para = l.vep_dt_venda_prazo;
  car_ds_autorizacao = l.vep_ds_autorizacao;
  car_ds_cli_referencia = l.cli_ds_referencia;
  // The card takes the signed payment value, not ValorAbsoluto.
  car_vl_cartao = l.vep_vl_valor();
  car_dt_movimento = l.vep_dt_venda_prazo;
  car_cd_prepago = l.cd_prepago;
  // Uses the getter, so an empty payment flag becomes "P" on the card.
  car_fl_tipo_inclusao = l.car_fl_tipo_inclusao();
  // Without TEF, brand, NSU and card details are left as they were, and the good-for date stays
  // the sale date set above.
  if (!pbTef) return;
  car_ds_codigo_bandeira = l.car_ds_codigo_bandeira;
  car_ds_bandeira = l.car_ds_bandeira;
  car_ds_operadora = l.car_ds_operadora;
  car_ds_tipo = l.TipoDeCartaoPagamento;
  car_ds_transacao_tef = l.car_ds_transacao_tef;
  // The card's NSU comes from the payment's control number, not from car_ds_nsutef.
  car_ds_nsu = l.car_ds_numero_controle;
  const double agora = AgoraDias();
  // Dropping the fraction keeps only today's day count (45000.75 becomes 45000). For TEF this
  // overrides the sale date set above.
  car_dt_bom_para = TDate{std::floor(agora)};
  const std::optional<double> hora = LerDataHora(Trim(l.car_ds_data_hora));
  // The TEF timestamp is the payment's trimmed date-time text when LerDataHora parses it, and the
  // current moment otherwise.
  car_ts_tef = TDateTime{hora ? *hora : agora};
  car_ds_bin = l.car_ds_bin;
  car_ds_dono_cartao = l.car_ds_dono_cartao;
  car_ds_vencimento_cartao = l.car_ds_vencimento_cartao;
  car_ds_ultimos_quatro_digitos = l.car_ds_ultimos_quatro_digitos;
  car_cd_id_fila_mfe = l.car_cd_id_fila_mfe;
  car_ds_rede = l.car_ds_rede;
  // A TEF card always ends with inclusion type "F", overriding the flag copied above.
  car_fl_tipo_inclusao = "F";
}

TDescricaoEntidade TCartao::Descrever() {
  using C = TCartao;
  using TD = TipoDeclarado;
  // CONTROLE is filled from cartes_controle_seq. car_ds_adm_referencia and adm_ds_referencia both
  // bind FAdmReferencia; only the first names the CODADM column.
  return Descricao<C>("TCartao")
      .TableName("CARTES")
      .KeyField("CONTROLE")
      .GeneratedQry("select nextval('cartes_controle_seq' ) ")
      .Prop("car_cd_cartao", &C::car_cd_cartao, {.FieldName = "CONTROLE"})
      .Prop("car_ds_adm_referencia", &C::FAdmReferencia, {.FieldName = "CODADM"})
      .Prop("car_vl_cartao", &C::car_vl_cartao, TD::Real, {.FieldName = "VALOR"})
      .Prop("car_dt_bom_para", &C::car_dt_bom_para, {.FieldName = "BOMPA"})
      .Prop("car_ds_autorizacao", &C::car_ds_autorizacao, {.FieldName = "AUTORIZA"})
      .Prop("car_ds_transacao_tef", &C::car_ds_transacao_tef, {.FieldName = "transacao_tef"})
      .Prop("car_ds_turno", &C::car_ds_turno, {.FieldName = "turno"})
      .Prop("car_dt_movimento", &C::car_dt_movimento, {.FieldName = "movto"})
      .Prop("car_ds_pdv_referencia", &C::car_ds_pdv_referencia, {.FieldName = "pdv"})
      .Prop("car_ds_cli_referencia", &C::car_ds_cli_referencia, {.FieldName = "codcli"})
      .Prop("car_ds_venda_referencia", &C::car_ds_venda_referencia, {.FieldName = "docu"})
      .Prop("car_ds_cupom", &C::car_ds_cupom, {.FieldName = "cupom"})
      .Prop("car_cd_filial", &C::car_cd_filial, {.FieldName = "FILIAL"})
      .Prop("car_ds_bin", &C::car_ds_bin, {.FieldName = "car_ds_bin"})
      .Prop("car_ds_dono_cartao", &C::car_ds_dono_cartao, {.FieldName = "car_ds_dono_cartao"})
      .Prop("car_ds_vencimento_cartao", &C::car_ds_vencimento_cartao, {.FieldName = "car_ds_vencimento_cartao"})
      .Prop("car_ds_operadora", &C::car_ds_operadora, {.FieldName = "car_ds_operadora"})
      .Prop("car_ds_ultimos_quatro_digitos", &C::car_ds_ultimos_quatro_digitos,
            {.FieldName = "car_ds_ultimos_quatro_digitos"})
      .Prop("car_ds_bandeira", &C::car_ds_bandeira, {.FieldName = "car_ds_bandeira"})
      .Prop("car_ds_codigo_bandeira", &C::car_ds_codigo_bandeira, {.FieldName = "car_ds_codigo_bandeira"})
      .Prop("car_ds_numero_controle", &C::car_ds_numero_controle, {.FieldName = "car_ds_numero_controle"})
      .Prop("car_ds_tipo", &C::car_ds_tipo, {.FieldName = "tipo"})
      .Prop("car_ts_tef", &C::car_ts_tef, {.FieldName = "car_ts_tef"})
      .Prop("car_bl_envia_pagamento", &C::car_bl_envia_pagamento, {.FieldName = "car_bl_envia_pagamento"})
      .Prop("car_bl_resposta_fiscal", &C::car_bl_resposta_fiscal, {.FieldName = "car_bl_resposta_fiscal"})
      .Prop("car_cd_id_pagamento_mfe", &C::car_cd_id_pagamento_mfe, {.FieldName = "car_cd_id_pagamento_mfe"})
      .Prop("car_cd_id_fila_mfe", &C::car_cd_id_fila_mfe, {.FieldName = "car_cd_id_fila_mfe"})
      .Prop("car_fl_tipo_inclusao", &C::car_fl_tipo_inclusao, {.FieldName = "car_fl_tipo_inclusao"})
      .Prop("car_ds_nsu", &C::car_ds_nsu, {.FieldName = "car_ds_nsu"})
      .Prop("car_ds_rede", &C::car_ds_rede, {.FieldName = "car_ds_rede"})
      .Prop("car_bl_lancamento_avulso", &C::car_bl_lancamento_avulso, {.FieldName = "car_bl_lancamento_avulso"})
      .Prop("car_bl_pago_lio", &C::car_bl_pago_lio, {.FieldName = "car_bl_pago_lio"})
      .Prop("car_cd_caixa_funcionario", &C::car_cd_caixa_funcionario, {.FieldName = "car_cd_caixa_funcionario"})
      .Prop("car_ds_matricula", &C::car_ds_matricula, {.FieldName = "matricula"})
      .Prop("car_cd_numero_vale", &C::car_cd_numero_vale, {.FieldName = "numero_vale"})
      .Prop("car_cd_prepago", &C::car_cd_prepago, {.FieldName = "cd_prepago"})
      .Prop("car_ds_doc_troca_valores", &C::car_ds_doc_troca_valores, {.FieldName = "car_ds_doc_troca_valores"})
      .Prop("car_cd_venda_prazo", &C::car_cd_venda_prazo, {.FieldName = "car_cd_venda_prazo"})
      .Prop("car_ds_carteira_digital", &C::car_ds_carteira_digital, {.FieldName = "car_ds_carteira_digital"})
      .Prop("adm_ds_referencia", &C::FAdmReferencia)
      .Prop("car_cd_servico", &C::car_cd_servico, {.FieldName = "car_cd_servico"});
}

// ---- TTransferenciaBancaria, TConta, TFornecedor ---------------------------------------------

TDescricaoEntidade TTransferenciaBancaria::Descrever() {
  using T = TTransferenciaBancaria;
  using TD = TipoDeclarado;
  // The key comes from the transfer table's own sequence. The money fields are declared as Real.
  return Descricao<T>("TTransferenciaBancaria")
      .TableName("TRANSFERENCIA_BANCARIA")
      .KeyField("TRB_CD_TRANSFERENCIA_BANCARIA")
      .GeneratedQry("select nextval('TRANSFERENCIA_BANCARIA_TRB_CD_TRANSFERENCIA_BANCARIA_seq' )")
      .Prop("trb_cd_transferencia_bancaria", &T::trb_cd_transferencia_bancaria,
            {.FieldName = "TRB_CD_TRANSFERENCIA_BANCARIA"})
      .Prop("ven_ds_referencia", &T::ven_ds_referencia, {.FieldName = "VEN_DS_REFERENCIA"})
      .Prop("trb_ds_documento", &T::trb_ds_documento, {.FieldName = "TRB_DS_DOCUMENTO"})
      .Prop("trb_ds_conta_origem", &T::trb_ds_conta_origem, {.FieldName = "TRB_DS_CONTA_ORIGEM"})
      .Prop("trb_cd_conta", &T::trb_cd_conta, {.FieldName = "TRB_CD_CONTA"})
      .Prop("trb_dt_transferencia_bancaria", &T::trb_dt_transferencia_bancaria,
            {.FieldName = "TRB_DT_TRANSFERENCIA_BANCARIA"})
      .Prop("trb_vl_transferencia_bancaria", &T::trb_vl_transferencia_bancaria, TD::Real,
            {.FieldName = "TRB_VL_TRANSFERENCIA_BANCARIA"})
      .Prop("trb_fl_tipo", &T::trb_fl_tipo, {.FieldName = "trb_fl_tipo"})
      .Prop("trb_vl_taxa", &T::trb_vl_taxa, TD::Real, {.FieldName = "TRB_VL_TAXA"})
      .Prop("trb_cd_tipo", &T::trb_cd_tipo, {.FieldName = "TRB_CD_TIPO"})
      .Prop("trb_ds_cpf_cnpj", &T::trb_ds_cpf_cnpj, {.FieldName = "trb_ds_cpf_cnpj"})
      .Prop("trb_ds_instituicao", &T::trb_ds_instituicao, {.FieldName = "trb_ds_instituicao"})
      .Prop("trb_ds_nome_pagador", &T::trb_ds_nome_pagador, {.FieldName = "trb_ds_nome_pagador"})
      .Prop("trb_ds_funcionario", &T::trb_ds_funcionario, {.FieldName = "trb_ds_funcionario"})
      .Prop("trb_ds_turno", &T::trb_ds_turno, {.FieldName = "trb_ds_turno"})
      .Prop("trb_ds_pdv", &T::trb_ds_pdv, {.FieldName = "trb_ds_pdv"})
      .Prop("trb_cd_caixa_funcionario", &T::trb_cd_caixa_funcionario, {.FieldName = "trb_cd_caixa_funcionario"})
      .Prop("trb_cd_trocopay_id", &T::trb_cd_trocopay_id, {.FieldName = "trb_cd_trocopay_id"})
      .Prop("trb_cd_servico", &T::trb_cd_servico, {.FieldName = "trb_cd_servico"})
      .Prop("trb_cd_tipo_inclusao", &T::trb_cd_tipo_inclusao, {.FieldName = "trb_cd_tipo_inclusao"})
      .Prop("trb_cd_troca_valores", &T::trb_cd_troca_valores, {.FieldName = "trb_cd_troca_valores"})
      .Prop("trb_ds_telefone_cliente", &T::trb_ds_telefone_cliente, {.FieldName = "trb_ds_telefone_cliente"})
      .Prop("trb_ds_codigo_banco", &T::trb_ds_codigo_banco, {.FieldName = "trb_ds_codigo_banco"})
      .Prop("trb_ds_agencia", &T::trb_ds_agencia, {.FieldName = "trb_ds_agencia"})
      .Prop("trb_ds_numero_conta", &T::trb_ds_numero_conta, {.FieldName = "trb_ds_numero_conta"})
      .Prop("trb_cd_pre_pago", &T::trb_cd_pre_pago, {.FieldName = "trb_cd_pre_pago"})
      .Prop("trb_cd_vale", &T::trb_cd_vale, {.FieldName = "trb_cd_vale"})
      .Prop("trb_ds_cnpj_instituicao", &T::trb_ds_cnpj_instituicao, {.FieldName = "trb_ds_cnpj_instituicao"})
      .Prop("trb_ds_pix_transacaoid", &T::trb_ds_pix_transacaoid, {.FieldName = "trb_ds_pix_transacaoid"})
      .Prop("trb_ds_pix_endtoendid", &T::trb_ds_pix_endtoendid, {.FieldName = "trb_ds_pix_endtoendid"});
}

// The bank key column is flagged Secreto. Unlike the descriptions above, this one declares no
// generated-key query.
TDescricaoEntidade TConta::Descrever() {
  using C = TConta;
  return Descricao<C>("TConta")
      .TableName("CONTA")
      .KeyField("CON_CD_CONTA")
      .Prop("con_cd_conta", &C::con_cd_conta, {.FieldName = "CON_CD_CONTA"})
      .Prop("con_ds_conta", &C::con_ds_conta, {.FieldName = "CON_DS_CONTA"})
      .Prop("con_ds_referencia", &C::con_ds_referencia, {.FieldName = "CON_DS_REFERENCIA"})
      .Prop("con_bl_cheque_troco", &C::con_bl_cheque_troco, {.FieldName = "con_bl_cheque_troco"})
      .Prop("con_cd_sequencial", &C::con_cd_sequencial, {.FieldName = "con_cd_sequencial"})
      .Prop("con_ds_md5", &C::con_ds_md5, {.FieldName = "con_ds_md5"})
      .Prop("con_bl_recebe_transferencia", &C::con_bl_recebe_transferencia,
            {.FieldName = "con_bl_recebe_transferencia"})
      .Prop("con_bl_sangria_pdv", &C::con_bl_sangria_pdv, {.FieldName = "con_bl_sangria_pdv"})
      .Prop("con_bl_sangria_cofre", &C::con_bl_sangria_cofre, {.FieldName = "con_bl_sangria_cofre"})
      .Prop("con_ds_chave_mirtelo_bank", &C::con_ds_chave_mirtelo_bank,
            {.FieldName = "con_ds_chave_mirtelo_bank", .Secreto = true})
      .Prop("con_cd_fornecedor", &C::con_cd_fornecedor, {.FieldName = "con_cd_fornecedor"});
}

TDescricaoEntidade TFornecedor::Descrever() {
  using F = TFornecedor;
  // Besides the numeric key, for_ds_referencia is declared as the reference field.
  return Descricao<F>("TFornecedor")
      .TableName("fornecedor")
      .KeyField("for_cd_fornecedor")
      .ReferenceField("for_ds_referencia")
      .Prop("for_cd_fornecedor", &F::for_cd_fornecedor, {.FieldName = "for_cd_fornecedor"})
      .Prop("for_ds_referencia", &F::for_ds_referencia, {.FieldName = "for_ds_referencia"})
      .Prop("for_ds_cnpj_cpf", &F::for_ds_cnpj_cpf, {.FieldName = "for_ds_cnpj_cpf"})
      .Prop("for_ds_fantasia", &F::for_ds_fantasia, {.FieldName = "for_ds_fantasia"})
      .Prop("for_ds_md5", &F::for_ds_md5, {.FieldName = "for_ds_md5"});
}

// ---- TVendaPrazoDao --------------------------------------------------------------------------

std::vector<TVendaPrazo> TVendaPrazoDao::getPrazosCodigoVenda(std::string_view psPedido) {
  // Both sides are trimmed, so padded order codes still match. The join with prazos keeps only
  // payments whose codpra exists there, and rows come out ordered by id.
  return readList("SELECT f.* FROM formaspagrecebida f JOIN prazos p ON p.codpra = f.codpra "
                  " WHERE trim( f.pedido ) = trim( " + Conexao().Literal(psPedido) + " ) ORDER BY f.id ",
                  false);
}

std::unique_ptr<TDataSetMemoria> TVendaPrazoDao::getPrazosCodigoVendaToCds(std::string_view psPedido) {
  // Same query without trimming: here a padded pedido matches only its exact text.
  return CriaCdsSql("SELECT f.* FROM formaspagrecebida f JOIN prazos p ON p.codpra = f.codpra "
                    " WHERE f.pedido = " + Conexao().Literal(psPedido) + " ORDER BY f.id ");
}

double TVendaPrazoDao::getTrocoDavenda(std::string_view psPedido) {
  // Adds up the values of the order's payments whose name is the payment name of type 11, then
  // takes the absolute value of the sum. Entries of -3.5 and -1.5 give 5. When no row matches,
  // coalesce yields 0.
  const std::string t = GetFieldSql(
      "SELECT abs( coalesce( sum( coalesce( valor , 0 ) ) , 0 ) ) FROM formaspagrecebida WHERE pedido = " +
      Conexao().Literal(psPedido) + " AND nomeforma = " + Conexao().Literal(NomeFormaPagamento(11)));
  // An empty field text is taken as 0.
  return t.empty() ? 0 : TextoPontoParaDouble(t);
}

// ---- TCartaoDao ------------------------------------------------------------------------------

void TCartaoDao::deletePorTrocaValores(std::string_view vOrdemPagamento) {
  // Removes every card entry of the document, however many there are.
  executaNativa("DELETE FROM cartes WHERE car_ds_doc_troca_valores = " + Conexao().Literal(vOrdemPagamento));
}

std::vector<TCartao> TCartaoDao::getCartaoPorAutorizao(std::string_view pAutorizacao,
                                                      std::string_view pVenDsReferencia) {
  // Both the authorization and the sale reference must match exactly, and entries come in control
  // order.
  return readList("SELECT * FROM cartes WHERE autoriza = " + Conexao().Literal(pAutorizacao) +
                      " AND docu = " + Conexao().Literal(pVenDsReferencia) + " ORDER BY controle ",
                  false);
}

std::vector<TCartao> TCartaoDao::getCartoesEnviarStatus(std::string_view pVenDsReferencia) {
  // Entries of the sale that have neither a fiscal answer nor a sent payment.
  return readList("SELECT * FROM cartes WHERE docu = " + Conexao().Literal(pVenDsReferencia) +
                      " AND car_bl_resposta_fiscal = false AND car_bl_envia_pagamento = false ORDER BY controle ",
                  false);
}

std::vector<TCartao> TCartaoDao::getCartoesPagamentoEnviado(std::string_view pVenDsReferencia) {
  // Entries of the sale whose payment was sent, whatever their fiscal flag.
  return readList("SELECT * FROM cartes WHERE docu = " + Conexao().Literal(pVenDsReferencia) +
                      " AND car_bl_envia_pagamento = true ORDER BY controle ",
                  false);
}

std::vector<TCartao> TCartaoDao::getCartoesPendenteEnvioPagamento() {
  // Across all sales: the fiscal answer arrived but the payment has not been sent yet.
  return readList("SELECT * FROM cartes WHERE car_bl_resposta_fiscal = true AND car_bl_envia_pagamento = false "
                  " ORDER BY controle ",
                  false);
}

std::vector<TCartao> TCartaoDao::getCartoesPendenteRespostaFiscal() {
  // Across all sales: both flags are still false.
  return readList("SELECT * FROM cartes WHERE car_bl_resposta_fiscal = false AND car_bl_envia_pagamento = false "
                  " ORDER BY controle ",
                  false);
}

bool TCartaoDao::VerificaAutorizacao(std::string_view pAdm, std::string_view pAutoriza, TDate pdtMovimento,
                                     bool pValidarData) {
  std::string sql = "SELECT 1 FROM cartes WHERE codadm = " + Conexao().Literal(pAdm) +
                    " AND autoriza = " + Conexao().Literal(pAutoriza);
  // The movement date is compared as Brazilian-format date text, and only when pValidarData is
  // set.
  if (pValidarData) sql += " AND movto = " + Conexao().Literal(FormatarDataBr(pdtMovimento.dias));
  // LIMIT 1 is enough because only existence matters: true when at least one row comes back.
  return executaNativa(sql + " LIMIT 1").Linhas() > 0;
}

// The date argument is unnamed and ignored, so the result equals VerificaAutorizacao with
// pValidarData false.
bool TCartaoDao::VerificaNSU(std::string_view pAdm, std::string_view pAutoriza, TDate) {
  return executaNativa("SELECT 1 FROM cartes WHERE codadm = " + Conexao().Literal(pAdm) +
                       " AND autoriza = " + Conexao().Literal(pAutoriza) + " LIMIT 1")
             .Linhas() > 0;
}

// ---- TTransferenciaBancariaDao ---------------------------------------------------------------

std::vector<TTransferenciaBancaria> TTransferenciaBancariaDao::consultarPorServico(int32_t Servico) {
  // The service code is an integer, so it is spliced in with std::to_string and needs no quoting.
  return readList("SELECT * FROM transferencia_bancaria WHERE trb_cd_servico = " + std::to_string(Servico) +
                      " ORDER BY trb_cd_transferencia_bancaria ",
                  false);
}

std::vector<TTransferenciaBancaria> TTransferenciaBancariaDao::consultarPorVenda(std::string_view venDsReferencia) {
  return readList("SELECT * FROM transferencia_bancaria WHERE ven_ds_referencia = " +
                      Conexao().Literal(venDsReferencia) + " ORDER BY trb_cd_transferencia_bancaria ",
                  false);
}

std::vector<TTransferenciaBancaria> TTransferenciaBancariaDao::consultarTransfDocumento(std::string_view Documento) {
  return readList("SELECT * FROM transferencia_bancaria WHERE trb_ds_documento = " + Conexao().Literal(Documento) +
                      " ORDER BY trb_cd_transferencia_bancaria ",
                  false);
}

// ---- TContaDao -------------------------------------------------------------------------------

TConta TContaDao::contaPorChave(std::string_view chave) {
  // The comparison ignores case. When several accounts share the key, the lowest con_cd_conta
  // wins.
  return ReadObject("SELECT * FROM conta WHERE upper( con_ds_chave_mirtelo_bank ) = upper( " +
                        Conexao().Literal(chave) + " ) ORDER BY con_cd_conta LIMIT 1",
                    false);
}

TConta TContaDao::contaPorReferencia(std::string_view psReferencia) {
  // Same rule applied to the reference: case-insensitive, lowest con_cd_conta first.
  return ReadObject("SELECT * FROM conta WHERE upper( con_ds_referencia ) = upper( " +
                        Conexao().Literal(psReferencia) + " ) ORDER BY con_cd_conta LIMIT 1",
                    false);
}

TConta TContaDao::contaSangriaCofre() {
  // When several accounts are marked as the vault, the first by code is returned.
  return ReadObject("SELECT * FROM conta WHERE con_bl_sangria_cofre = true ORDER BY con_cd_conta LIMIT 1", false);
}

std::string TContaDao::ListaContaComSuprimentoAtivo() {
  // Lists code and name of the accounts enabled for point-of-sale supply, in code order.
  return ConsultarSql("SELECT con_cd_conta , con_ds_conta FROM conta WHERE con_bl_suprimento_pdv = true "
                      " ORDER BY con_cd_conta ",
                      false, true);
}

// ---- TFornecedorDao --------------------------------------------------------------------------

std::string TFornecedorDao::ConsultarTabela(std::string_view psParametro) {
  // Builds the filter condition and ordering from the parameter against this description. Each
  // clause is added only when non-empty, so a parameter that yields neither lists every supplier
  // unordered.
  const TFiltroTabela f = FiltroDaTabela(psParametro, Descricao(), Conexao(), "fornecedores", true);
  std::string sql = ListarFieldsTabela();
  if (!f.condicao.empty()) sql += " WHERE " + f.condicao;
  if (!f.ordem.empty()) sql += " ORDER BY " + f.ordem;
  return ConsultarSql(sql, false, true);
}

}  // namespace vorzo
