/*
 * Maps the sale entity and its delivery address onto their tables, and holds the SQL of the sale
 * DAO: lookups by code, the last odometer of a plate, promissory-note checks, fiscal coupon
 * listings, and many pending queues that integrations poll and then mark done. Most queues share
 * the fragments kValida, kCancelada, kFinalizada, kNfceAutorizadaOuOutroModelo and kMaisNovas, so
 * a sale enters a queue only when it is valid or cancelled and finished, with the newest first.
 * Lista and Uma wrap a WHERE text into a full select of pedido. The update methods set the flag
 * columns those queues read, so a sale stays listed until the matching update runs. Time windows
 * come from the process clock through AgoraSql and HojeSql, and caller text reaches SQL through
 * Conexao().Literal.
 */
#include "sales/Venda.hpp"

#include <charconv>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "framework/Aplicacao.hpp"
#include "framework/DataSetMemoria.hpp"
#include "records/Documentos.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsSQL.hpp"

namespace vorzo {

namespace vendas {

// Parses a whole text as a signed 64-bit integer and falls back to padrao. Blanks around it are
// trimmed and one leading '+' is skipped, so " +12 " gives 12 and "-3" gives -3. The texts "",
// "12a" and "1.5", or a value beyond the int64 range, all give padrao.
int64_t InteiroOu(std::string_view texto, int64_t padrao) {
  const std::string t = Trim(texto);
  if (t.empty()) return padrao;
  // from_chars does not accept a plus sign, so it is stepped over here. A text of only "+" leaves
  // an empty range and yields padrao.
  const char* inicio = t.data() + (t[0] == '+' ? 1 : 0);
  int64_t valor = 0;
  const auto [fim, erro] = std::from_chars(inicio, t.data() + t.size(), valor);
  // Both checks are needed. The error catches text with no digits and overflow, and the
  // end-pointer test catches characters left after a valid number.
  if (erro != std::errc() || fim != t.data() + t.size()) return padrao;
  return valor;
}

}  // namespace vendas

namespace {

// A valid (not cancelled) sale; finished; and "not model 65, or with its NFC-e authorised".
constexpr const char* kValida = "p.situ IS NULL";
// A cancelled sale carries 'X' in situ and a valid one has it null. A sale whose situ holds any
// other value matches neither filter.
constexpr const char* kCancelada = "p.situ = 'X'";
constexpr const char* kFinalizada = "p.ven_fl_pedido_finalizado = 'S'";
// A sale of any other model passes as it is. A model 65 sale passes only once an nfce row for it
// has status 'A', and a null model counts as not 65.
constexpr const char* kNfceAutorizadaOuOutroModelo =
    "(COALESCE(p.ven_ds_modelo, '') <> '65' OR EXISTS (SELECT 1 FROM nfce n WHERE n.nfc_cd_pedido = p.codi AND "
    "n.nfc_fl_status = 'A'))";
// A sale without a time is no newer than any other (PostgreSQL sorts nulls first in a descending
// order).
constexpr const char* kMaisNovas = " ORDER BY p.ven_ts_venda DESC NULLS LAST, p.codi DESC";

// The process's clock as SQL literals. The times these filters compare with were written from
// it, while LOCALTIMESTAMP and CURRENT_DATE follow the database session's zone, which need not be
// the process's.
std::string AgoraSql() { return "'" + FormatarDataHoraIso(AgoraDias()) + "'::timestamp"; }
std::string HojeSql() { return "'" + FormatarDataIso(AgoraDias()) + "'::date"; }

// The promissory-note payment lines of a sale (joined with its items, so a sale without items has
// none).
std::string CondicaoPromissoria(const std::string& pedido) {
  // pedido is spliced in as SQL text. Callers pass either a quoted literal (temPromissoria) or the
  // column p.codi, which ties it to an outer query (getDadosNotaPromissoria). The item join can
  // repeat a payment line once per item, which does not matter inside EXISTS, where the text is
  // used. Lines with a zero or negative value and TROCO lines never count.
  return "FROM formaspagrecebida f JOIN prazos pz ON pz.codpra = f.codpra JOIN itemped i ON i.pedido = f.pedido "
         "WHERE f.pedido = " + pedido + " AND f.valor > 0 AND COALESCE(f.nomeforma, '') <> 'TROCO' AND " +
         CondicaoTipoPrazo("pz.tpprazo", {"NOTAS"});
}

}  // namespace

// Builds the field map of a sale. Props with a FieldName are tied to that PEDIDO column, and CODI
// is both the key and the column read into ven_ds_referencia. Props without a FieldName are
// registered under their own names. TipoDeclarado gives some numeric members a declared type.
TDescricaoEntidade TVenda::Descrever() {
  TDescricaoEntidade d = Descricao<TVenda>("TVenda")
      .TableName("PEDIDO")
      .KeyField("CODI")
      .Prop("ven_ds_referencia", &TVenda::ven_ds_referencia, {.FieldName = "CODI"})
      .Prop("ven_vl_venda", &TVenda::ven_vl_venda, TipoDeclarado::Real, {.FieldName = "VALORTOTAL"})
      .Prop("ven_cd_km", &TVenda::ven_cd_km, TipoDeclarado::Real, {.FieldName = "KM"})
      .Prop("ven_tm_venda", &TVenda::ven_tm_venda, {.FieldName = "HSMOV"})
      .Prop("ven_dt_fiscal", &TVenda::ven_dt_fiscal, {.FieldName = "DTFISCAL"})
      .Prop("ven_ds_ordem_abastecimento", &TVenda::ven_ds_ordem_abastecimento, {.FieldName = "ORDEMABASTECIMENTO"})
      .Prop("ven_fl_cancelada", &TVenda::ven_fl_cancelada, {.FieldName = "SITU"})
      .Prop("ven_ds_placa", &TVenda::ven_ds_placa, {.FieldName = "PLACA"})
      .Prop("ven_cd_origem_placa", &TVenda::ven_cd_origem_placa)
      .Prop("ven_ds_cupom", &TVenda::ven_ds_cupom, {.FieldName = "CUPOM"})
      .Prop("fun_ds_referencia", &TVenda::fun_ds_referencia, {.FieldName = "VENDEDOR"})
      .Prop("ecf_cd_referencia", &TVenda::ecf_cd_referencia, {.FieldName = "IDECF"})
      .Prop("cli_ds_referencia", &TVenda::cli_ds_referencia, {.FieldName = "CLIE"})
      .Prop("ven_ds_turno", &TVenda::ven_ds_turno, {.FieldName = "TURNO"})
      .Prop("ven_ds_pdv", &TVenda::ven_ds_pdv, {.FieldName = "PDV"})
      .Prop("ven_dt_movimento", &TVenda::ven_dt_movimento, {.FieldName = "DTEM"})
      .Prop("ven_cd_desconto_fidelidade", &TVenda::ven_cd_desconto_fidelidade, {.FieldName = "PED_CD_DESCONTO_FIDELIDADE"})
      .Prop("ven_vl_desconto", &TVenda::ven_vl_desconto, TipoDeclarado::Real, {.FieldName = "desconto"})
      .Prop("ven_vl_desconto_fidelidade", &TVenda::ven_vl_desconto_fidelidade, TipoDeclarado::Real, {.FieldName = "desconto_fidelidade"})
      .Prop("ven_fl_tipo", &TVenda::ven_fl_tipo, {.FieldName = "INTEGRACAOWEB"})
      .Prop("ven_fl_situ_fiscal", &TVenda::ven_fl_situ_fiscal, {.FieldName = "SITUFISCAL"})
      .Prop("ven_ds_prazo", &TVenda::ven_ds_prazo, {.FieldName = "FORMAPG"})
      .Prop("vmo_cd_motorista", &TVenda::vmo_cd_motorista, {.FieldName = "CODIGO_MOTORISTA"})
      .Prop("ven_ds_modelo", &TVenda::ven_ds_modelo, {.FieldName = "VEN_DS_MODELO"})
      .Prop("ven_ds_cartao", &TVenda::ven_ds_cartao, {.FieldName = "VEN_DS_CARTAO"})
      .Prop("ven_tx_observacao", &TVenda::ven_tx_observacao, {.FieldName = "VEN_TX_OBSERVACAO"})
      .Prop("ven_ts_venda", &TVenda::ven_ts_venda, {.FieldName = "VEN_TS_VENDA"})
      .Prop("ven_cd_nota_saida", &TVenda::ven_cd_nota_saida, {.FieldName = "VEN_CD_NOTA_SAIDA", .ForeingKey = true})
      .Prop("ven_tx_motivo_cancelamento", &TVenda::ven_tx_motivo_cancelamento, {.FieldName = "VEN_TX_MOTIVO_CANCELAMENTO"})
      .Prop("ven_tx_inf_complementar", &TVenda::ven_tx_inf_complementar, {.FieldName = "VEN_TX_INF_COMPLEMENTAR"})
      .Prop("ven_ds_cnpj_cpf", &TVenda::ven_ds_cnpj_cpf, {.FieldName = "ven_ds_cnpj_cpf"})
      .Prop("ven_fl_integracao_marka", &TVenda::ven_fl_integracao_marka, {.FieldName = "ven_fl_integracao_marka"})
      .Prop("ven_ds_identificacao_fidelidade", &TVenda::ven_ds_identificacao_fidelidade, {.FieldName = "ven_ds_identificacao_fidelidade"})
      .Prop("ven_cd_pdv_gerou_venda", &TVenda::ven_cd_pdv_gerou_venda, {.FieldName = "ven_cd_pdv_gerou_venda"})
      .Prop("ven_fl_pedido_finalizado", &TVenda::ven_fl_pedido_finalizado, {.FieldName = "ven_fl_pedido_finalizado"})
      .Prop("ven_vl_acrescimo", &TVenda::ven_vl_acrescimo, TipoDeclarado::Real, {.FieldName = "acrescimo"})
      .Prop("ven_cd_sinaliza_acres_desc", &TVenda::ven_cd_sinaliza_acres_desc, {.FieldName = "ven_cd_sinaliza_acres_desc"})
      .Prop("ven_cd_registro", &TVenda::ven_cd_registro, {.FieldName = "ven_cd_registro"})
      .Prop("ven_cd_caixa_funcionario", &TVenda::ven_cd_caixa_funcionario, {.FieldName = "ven_cd_caixa_funcionario"})
      .Prop("ven_cd_caixa", &TVenda::ven_cd_caixa, {.FieldName = "ven_cd_caixa"})
      .Prop("ven_fl_autorizado_biometria", &TVenda::ven_fl_autorizado_biometria, {.FieldName = "ven_fl_autorizado_biometria"})
      .Prop("ven_cd_prevenda", &TVenda::ven_cd_prevenda, {.FieldName = "ven_cd_prevenda"})
      .Prop("ven_bl_funcao_mirtelopdv", &TVenda::ven_bl_funcao_mirtelopdv, {.FieldName = "ven_bl_funcao_mirtelopdv"})
      .Prop("ven_js_mesas", &TVenda::ven_js_mesas, {.FieldName = "ven_js_mesas"})
      .Prop("voa_cd_ordem_abastecimento", &TVenda::voa_cd_ordem_abastecimento, {.FieldName = "voa_cd_ordem_abastecimento"})
      .Prop("ven_ds_uuid_motorista", &TVenda::ven_ds_uuid_motorista, {.FieldName = "ven_ds_uuid_motorista"})
      .Prop("ven_ds_cpf_cnpj_abastece", &TVenda::ven_ds_cpf_cnpj_abastece, {.FieldName = "ven_ds_cpf_cnpj_abastece"})
      .Prop("ven_bl_identificacao_fidelidade_lancado", &TVenda::ven_bl_identificacao_fidelidade_lancado)
      .Prop("ven_bl_sinapseapis", &TVenda::ven_bl_sinapseapis, {.FieldName = "ven_bl_sinapseapis"})
      .Prop("ven_vl_horimetro", &TVenda::ven_vl_horimetro, TipoDeclarado::Real, {.FieldName = "ven_vl_horimetro"})
      .Prop("lcm_ds_cupom", &TVenda::lcm_ds_cupom, {.FieldName = "lcm_ds_cupom"})
      .Prop("ven_ds_cupom_gaspass", &TVenda::ven_ds_cupom_gaspass, {.FieldName = "ven_ds_cupom_gaspass"})
      .Prop("ven_vl_couvert", &TVenda::ven_vl_couvert, TipoDeclarado::Real, {.FieldName = "ven_vl_couvert"})
      .Prop("ven_ds_chave_value4u_autenticacao", &TVenda::ven_ds_chave_value4u_autenticacao)
      .Prop("ven_ds_chave_value4u", &TVenda::ven_ds_chave_value4u, {.FieldName = "ven_ds_chave_value4u"})
      .Prop("ven_ds_chave_integracao", &TVenda::ven_ds_chave_integracao, {.FieldName = "ven_ds_chave_integracao"})
      .Prop("ven_ds_chave_promoflex", &TVenda::ven_ds_chave_promoflex, {.FieldName = "ven_ds_chave_promoflex"})
      .Prop("ven_ds_chave_fidelimax", &TVenda::ven_ds_chave_fidelimax, {.FieldName = "ven_ds_chave_fidelimax"})
      .Prop("ven_ds_chave_weboil", &TVenda::ven_ds_chave_weboil, {.FieldName = "ven_ds_chave_weboil"})
      .Prop("ven_ds_chave_gasforus", &TVenda::ven_ds_chave_gasforus, {.FieldName = "ven_ds_chave_gasforus"})
      .Prop("ven_ds_chave_pontuax", &TVenda::ven_ds_chave_pontuax, {.FieldName = "ven_ds_chave_pontuax"})
      .Prop("ven_ds_cpf_kmv", &TVenda::ven_ds_cpf_kmv, {.FieldName = "ven_ds_cpf_kmv"})
      .Prop("ven_ds_cpf_funcionario", &TVenda::ven_ds_cpf_funcionario)
      .Prop("ven_ds_voucher_digital", &TVenda::ven_ds_voucher_digital, {.FieldName = "ven_ds_voucher_digital"})
      .Prop("ven_bl_kmv_lancado", &TVenda::ven_bl_kmv_lancado)
      .Prop("ven_ds_nsu_origem_kmv", &TVenda::ven_ds_nsu_origem_kmv, {.FieldName = "ven_ds_nsu_origem_kmv"})
      .Prop("ven_ds_nsu_kmv", &TVenda::ven_ds_nsu_kmv, {.FieldName = "ven_ds_nsu_kmv"})
      .Prop("ven_ds_statuscode_kmv", &TVenda::ven_ds_statuscode_kmv, {.FieldName = "ven_ds_statuscode_kmv"})
      .Prop("ven_ds_telefone_kmv", &TVenda::ven_ds_telefone_kmv, {.FieldName = "ven_ds_telefone_kmv"})
      .Prop("ven_cd_campanha_kmv", &TVenda::ven_cd_campanha_kmv)
      .Prop("ven_ds_cliente_preco", &TVenda::ven_ds_cliente_preco, {.FieldName = "ven_ds_cliente_preco"})
      .Prop("ven_vl_cashback", &TVenda::ven_vl_cashback, TipoDeclarado::Real, {.FieldName = "ven_vl_cashback"})
      .Prop("ven_cd_km_troca_oleo", &TVenda::ven_cd_km_troca_oleo, {.FieldName = "ven_cd_km_troca_oleo"})
      .Prop("ven_dt_troca_oleo", &TVenda::ven_dt_troca_oleo, {.FieldName = "ven_dt_troca_oleo"})
      .Prop("ven_cd_simples_faturamento", &TVenda::ven_cd_simples_faturamento, {.FieldName = "ven_cd_simples_faturamento"})
      .Prop("ven_ds_id_bonus", &TVenda::ven_ds_id_bonus, {.FieldName = "ven_ds_id_bonus"})
      .Prop("ven_bl_gerar_cashback", &TVenda::ven_bl_gerar_cashback, {.FieldName = "ven_bl_gerar_cashback"})
      .Prop("ven_ds_uuid", &TVenda::ven_ds_uuid, {.FieldName = "ven_ds_uuid"})
      .Prop("ven_ds_nota_base64", &TVenda::ven_ds_nota_base64)
      .Prop("ven_js_atendimento_jetoil", &TVenda::ven_js_atendimento_jetoil, {.FieldName = "ven_js_atendimento_jetoil"})
      .Prop("ven_js_validacao_voucher", &TVenda::ven_js_validacao_voucher, {.FieldName = "ven_js_validacao_voucher"})
      .Prop("ven_ds_codigo_voucher", &TVenda::ven_ds_codigo_voucher, {.FieldName = "ven_ds_codigo_voucher"})
      .Prop("ven_js_queima_voucher", &TVenda::ven_js_queima_voucher, {.FieldName = "ven_js_queima_voucher"})
      .Prop("ven_ds_mercafacil", &TVenda::ven_ds_mercafacil, {.FieldName = "ven_ds_mercafacil"})
      .Prop("ven_ds_motorista_abastece", &TVenda::ven_ds_motorista_abastece, {.FieldName = "ven_ds_motorista_abastece"})
      .Prop("ven_ds_mercafacil_id", &TVenda::ven_ds_mercafacil_id, {.FieldName = "ven_ds_mercafacil_id"})
      .Prop("ven_vl_iss", &TVenda::ven_vl_iss, {.FieldName = "ven_vl_iss"})
      .Prop("ven_fl_integracao_mercafacil", &TVenda::ven_fl_integracao_mercafacil, {.FieldName = "ven_fl_integracao_mercafacil"})
      .Prop("ven_ds_voucher_novenovepop", &TVenda::ven_ds_voucher_novenovepop, {.FieldName = "ven_ds_voucher_novenovepop"})
      .Prop("ven_cd_pre_pago_pro_frotas", &TVenda::ven_cd_pre_pago_pro_frotas, {.FieldName = "ven_cd_pre_pago_pro_frotas"})
      .Prop("ven_fl_integracao_novenove", &TVenda::ven_fl_integracao_novenove, {.FieldName = "ven_fl_integracao_novenove"})
      .Prop("ven_tx_url_qrcode", &TVenda::ven_tx_url_qrcode, {.FieldName = "ven_tx_url_qrcode"})
      .Prop("ven_ds_chave_pontuacao_meuposto", &TVenda::ven_ds_chave_pontuacao_meuposto)
      .Prop("ven_ds_voucher_jet_oil", &TVenda::ven_ds_voucher_jet_oil)
      .Prop("ven_cd_funcionario", &TVenda::ven_cd_funcionario)
      .Prop("ven_cd_ecf", &TVenda::ven_cd_ecf)
      .Prop("ven_cd_cliente", &TVenda::ven_cd_cliente)
      .Prop("ccc_cd_centro_custo", &TVenda::ccc_cd_centro_custo)
      .Prop("ven_bl_pontuaX", &TVenda::ven_bl_pontuaX)
      .Prop("ven_js_venda_abasteceai", &TVenda::ven_js_venda_abasteceai)
      .Prop("ven_ds_codigo_posto_aki", &TVenda::ven_ds_codigo_posto_aki, {.FieldName = "ven_ds_codigo_posto_aki"})
      .Prop("ven_ds_servidor_posto_aki", &TVenda::ven_ds_servidor_posto_aki, {.FieldName = "ven_ds_servidor_posto_aki"})
      .Prop("ven_ds_envio_orquestrador", &TVenda::ven_ds_envio_orquestrador)
      .Prop("ven_bl_recusa_telefone_kmv", &TVenda::ven_bl_recusa_telefone_kmv)
      .Prop("ven_ds_codigo_apetrus", &TVenda::ven_ds_codigo_apetrus)
      .Prop("TotalPrecoBruto", &TVenda::TotalPrecoBruto)
      .Prop("TotalPrecoVenda", &TVenda::TotalPrecoVenda)
      .Prop("TotalPrecoFinal", &TVenda::TotalPrecoFinal)
      .Prop("DescontoDigitado", &TVenda::DescontoDigitado)
      .Prop("AcrescimoDigitado", &TVenda::AcrescimoDigitado)
      .Prop("DescontoFidelidade", &TVenda::DescontoFidelidade)
      .Prop("PrazoInicialDaVenda", &TVenda::PrazoInicialDaVenda)
      .Prop("Sequencia", &TVenda::Sequencia)
      .Prop("TipoPagamentoForma", &TVenda::TipoPagamentoForma)
      .Prop("TipoPagamento", &TVenda::TipoPagamento)
      .Prop("TipoDeCartaoObrigatorio", &TVenda::TipoDeCartaoObrigatorio)
      .Prop("TipoDeCartaoPagamento", &TVenda::TipoDeCartaoPagamento)
      .Prop("TipoDeCartaoPagamentoCabecalho", &TVenda::TipoDeCartaoPagamentoCabecalho)
      .Prop("TipoDeCartaoAbastecimento", &TVenda::TipoDeCartaoAbastecimento)
      .Prop("TipoDeCartaoPermitido", &TVenda::TipoDeCartaoPermitido)
      .Prop("TipoDeTransferenciaPermitida", &TVenda::TipoDeTransferenciaPermitida)
      .Prop("TipoDeChequePermitido", &TVenda::TipoDeChequePermitido)
      .Prop("VendaComPromocao", &TVenda::VendaComPromocao)
      .Prop("ClienteLiberado", &TVenda::ClienteLiberado)
      .Prop("Troco", &TVenda::Troco)
      .Prop("TrocoLancado", &TVenda::TrocoLancado)
      .Prop("TotalPago", &TVenda::TotalPago)
      .Prop("TotalDescontoMaximo", &TVenda::TotalDescontoMaximo)
      .Prop("VendaVirtual", &TVenda::VendaVirtual)
      .Prop("ValorDescontoTEF", &TVenda::ValorDescontoTEF)
      .Prop("ValorDescontoCupom", &TVenda::ValorDescontoCupom)
      .Prop("ValorDescontoCashback", &TVenda::ValorDescontoCashback)
      .Prop("ValorTrocoVale", &TVenda::ValorTrocoVale)
      .Prop("ValorTrocoCheque", &TVenda::ValorTrocoCheque)
      .Prop("ListaChequeTroco", &TVenda::ListaChequeTroco)
      .Prop("ResgateCashBack", &TVenda::ResgateCashBack)
      .Prop("AcrescimoSistema", &TVenda::AcrescimoSistema)
      .Prop("BloqueioPrecoEspecialIntegracao", &TVenda::BloqueioPrecoEspecialIntegracao)
      .Prop("VoucherIntegracaoUtilizado", &TVenda::VoucherIntegracaoUtilizado)
      .Prop("PossuiPrecoEspecialEmDiversos", &TVenda::PossuiPrecoEspecialEmDiversos)
      .Prop("OperadorVendaAtual", &TVenda::OperadorVendaAtual)
      .Prop("ClienteSuspensoAutorizado", &TVenda::ClienteSuspensoAutorizado)
      .Prop("NomeMotorista", &TVenda::NomeMotorista)
      .Prop("NomeVeiculo", &TVenda::NomeVeiculo)
      .Prop("RegistrouTefNaVenda", &TVenda::RegistrouTefNaVenda)
      .Prop("VendaAutomatica", &TVenda::VendaAutomatica)
      .Prop("Restaurante", &TVenda::Restaurante)
      .Prop("lista_prazos", &TVenda::lista_prazos)
      .Prop("lista_codigo_prazos", &TVenda::lista_codigo_prazos)
      .Prop("printer_lines", &TVenda::printer_lines)
      .Prop("pacoteZelvanoAbastece", &TVenda::pacoteZelvanoAbastece)
      .Prop("nem_cd_nota_empenho", &TVenda::nem_cd_nota_empenho)
      .Prop("ven_cd_id_PontoCash", &TVenda::ven_cd_id_PontoCash, {.FieldName = "ven_cd_id_PontoCash"})
      .Prop("ven_ds_codigo_unico_pontoCash", &TVenda::ven_ds_codigo_unico_pontoCash, {.FieldName = "ven_ds_codigo_unico_pontoCash"})
      .Prop("ven_bl_enviado_pontocash", &TVenda::ven_bl_enviado_pontocash, {.FieldName = "ven_bl_enviado_pontocash"})
      .Prop("ven_bl_enviado_cancelado_pontocash", &TVenda::ven_bl_enviado_cancelado_pontocash, {.FieldName = "ven_bl_enviado_cancelado_pontocash"})
      .Prop("ven_ds_chave_acesso", &TVenda::ven_ds_chave_acesso, {.FieldName = "chave_acesso"})
      .Prop("ven_ds_voucher_cibus", &TVenda::ven_ds_voucher_cibus, {.FieldName = "ven_ds_voucher_cibus"})
      .Prop("ven_ds_geracao_voucher_novenovepop", &TVenda::ven_ds_geracao_voucher_novenovepop, {.FieldName = "ven_ds_geracao_voucher_novenovepop"})
      .Prop("ven_bl_promocao_zelvano_abastece", &TVenda::ven_bl_promocao_zelvano_abastece)
      .Prop("ven_ds_zelvanopromo_uuid", &TVenda::ven_ds_zelvanopromo_uuid)
      .Prop("ven_ds_fidelidade_voucher", &TVenda::ven_ds_fidelidade_voucher, {.FieldName = "ven_ds_fidelidade_voucher"})
      .Prop("ven_ds_fidelidade", &TVenda::ven_ds_fidelidade, {.FieldName = "ven_ds_fidelidade"})
      .Prop("ven_cd_tipo_fidelidade", &TVenda::ven_cd_tipo_fidelidade, {.FieldName = "ven_cd_tipo_fidelidade"})
      .Prop("ven_vl_desconto_resgate_cashback", &TVenda::ven_vl_desconto_resgate_cashback, TipoDeclarado::Real)
      .Prop("ven_bl_acumulo_cashback_cibus", &TVenda::ven_bl_acumulo_cashback_cibus, {.FieldName = "ven_bl_acumulo_cashback_cibus"})
      .Prop("ven_bl_resgate_cashback_cibus", &TVenda::ven_bl_resgate_cashback_cibus, {.FieldName = "ven_bl_resgate_cashback_cibus"})
      .Prop("ven_ts_cancelamento", &TVenda::ven_ts_cancelamento, {.FieldName = "ven_ts_cancelamento"})
      .Prop("ven_bl_acumulo_enviado_cibus", &TVenda::ven_bl_acumulo_enviado_cibus, {.FieldName = "ven_bl_acumulo_enviado_cibus"})
      .Prop("ven_bl_enviado_cancelamento_cibus", &TVenda::ven_bl_enviado_cancelamento_cibus, {.FieldName = "ven_bl_enviado_cancelamento_cibus"})
      .Prop("vna_cd_venda_atual", &TVenda::vna_cd_venda_atual, {.FieldName = "vna_cd_venda_atual"})
      .Prop("ven_ds_transacao_premmia", &TVenda::ven_ds_transacao_premmia, {.FieldName = "ven_ds_transacao_premmia"})
      .Prop("ven_cd_id_venda_gasfourus", &TVenda::ven_cd_id_venda_gasfourus, {.FieldName = "ven_cd_id_venda_gasfourus"})
      .Prop("ven_cd_delivery_venda", &TVenda::ven_cd_delivery_venda, {.FieldName = "ven_cd_delivery_venda"})
      .Prop("ven_vl_acrescimo_supertroco", &TVenda::ven_vl_acrescimo_supertroco, {.FieldName = "ven_vl_acrescimo_supertroco"})
      .Prop("ven_ds_codigo_unico_supertroco", &TVenda::ven_ds_codigo_unico_supertroco, {.FieldName = "ven_ds_codigo_unico_supertroco"})
      .Prop("ven_fl_nota_status", &TVenda::ven_fl_nota_status, {.FieldName = "ven_fl_nota_status"})
      .Prop("ChaveAtualizacaoKit", &TVenda::ChaveAtualizacaoKit)
      .Prop("ven_cd_integracao", &TVenda::ven_cd_integracao)
      .Prop("ven_ds_cod_administracao", &TVenda::ven_ds_cod_administracao)
      .Prop("ven_ds_autorizacao", &TVenda::ven_ds_autorizacao)
      .Prop("ven_cd_avaliacao", &TVenda::ven_cd_avaliacao)
      .Prop("vmp_ds_id_transacao", &TVenda::vmp_ds_id_transacao, {.FieldName = "vmp_ds_id_transacao"})
      .Prop("ven_ds_transacao_poshcash", &TVenda::ven_ds_transacao_poshcash, {.FieldName = "ven_ds_transacao_poshcash"})
      .Prop("ven_cd_id_venda_charrua", &TVenda::ven_cd_id_venda_charrua, {.FieldName = "vmp_ds_id_transacao_cancelada"})
      .Prop("ven_js_voucher_charrua", &TVenda::ven_js_voucher_charrua, {.FieldName = "ven_js_voucher_charrua"})
      .Prop("ven_charrua_id_emrpesa", &TVenda::ven_charrua_id_emrpesa)
      .Prop("ven_charrua_cd_tentativa", &TVenda::ven_charrua_cd_tentativa)
      .Prop("ven_js_pro_frotas", &TVenda::ven_js_pro_frotas, {.FieldName = "ven_js_pro_frotas"})
      .Prop("ven_vl_pontos_premmia", &TVenda::ven_vl_pontos_premmia, TipoDeclarado::Extended, {.FieldName = "ven_vl_pontos_premmia"})
      .Prop("documentoFidelidade", &TVenda::documentoFidelidade)
      .Prop("ven_bl_premmia_processado", &TVenda::ven_bl_premmia_processado)
      .Prop("PossuiOrdemWebFrota", &TVenda::PossuiOrdemWebFrota)
      .Prop("vmp_ds_id_transacao_cancelada", &TVenda::vmp_ds_id_transacao_cancelada)
      .Prop("BloqueiaTransferencia", &TVenda::BloqueiaTransferencia)
      .Prop("BloqueiaCarteiraDigital", &TVenda::BloqueiaCarteiraDigital)
      .Prop("UtilizaTabelaPrecoFidelidade", &TVenda::UtilizaTabelaPrecoFidelidade)
      .Prop("sys_cd_produto_tabela", &TVenda::sys_cd_produto_tabela)
      .Prop("IntegracoesFinalizacaoProcessada", &TVenda::IntegracoesFinalizacaoProcessada)
      .Prop("venda_resgate_pontos", &TVenda::venda_resgate_pontos, {.FieldName = "venda_resgate_pontos"})
      .Prop("ven_cd_venda", &TVenda::ven_cd_venda);
  // A package that names the operator goes through the setter, as code does.
  for (TPropriedade& p : d.propriedades) {
    // Only the OperadorVendaAtual entry is changed; every other property keeps the writer that
    // Descricao gave it.
    if (p.nome != "OperadorVendaAtual") continue;
    // With this writer, a value loaded through the description goes through setOperadorVendaAtual
    // and so is logged, instead of being stored straight into the member.
    p.gravar = [](TGenericEntity& e, const Valor& v) {
      std::string texto;
      // The incoming Valor is first turned into text. The cast holds because this description is
      // built for TVenda only.
      detalhe::DeValor(v, texto);
      static_cast<TVenda&>(e).setOperadorVendaAtual(texto);
    };
  }
  return d;
}

// Appends a table number to the JSON list in ven_js_mesas and writes the list back in compact
// form. Blank text starts a new list, so "" plus 5 gives "[5]" and "[3]" plus 5 gives "[3,5]". The
// same number can be appended more than once.
void TVenda::setMesa(int32_t mesa) {
  nlohmann::json mesas = nlohmann::json::array();
  if (!Trim(ven_js_mesas).empty()) {
    // With exceptions off, malformed text parses to a discarded value, which is not an array. Both
    // bad JSON and JSON that is not a list therefore reach the throw below, and ven_js_mesas is
    // left unchanged.
    mesas = nlohmann::json::parse(ven_js_mesas, nullptr, false);
    if (!mesas.is_array()) {
      throw Erro("As mesas da venda não são uma lista JSON: " + ven_js_mesas);
    }
  }
  mesas.push_back(mesa);
  ven_js_mesas = mesas.dump();
}

// Stores the operator and logs it, in a line that joins "setOperador Venda" and the name with no
// space between them. The writer set up in Descrever routes loaded values through here as well.
void TVenda::setOperadorVendaAtual(std::string_view operador) {
  OperadorVendaAtual = std::string(operador);
  GravarLog("setOperador Venda" + OperadorVendaAtual);
}

// The price client is ven_ds_cliente_preco unless that is blank after trimming; then the sale's
// own client reference is used. The stored value is returned untrimmed.
std::string TVenda::getClientePreco() const {
  return Trim(ven_ds_cliente_preco).empty() ? cli_ds_referencia : ven_ds_cliente_preco;
}

// Maps a sale's address and customer data onto pedido_endereco, keyed by the sale code in
// pee_ds_pedido. pee_ds_razaosocial and pee_ds_tipologradouro have no FieldName, unlike
// pee_ds_tipo_logradouro, which has one.
TDescricaoEntidade TVendaEndereco::Descrever() {
  return Descricao<TVendaEndereco>("TVendaEndereco")
      .TableName("pedido_endereco")
      .KeyField("pee_ds_pedido")
      .Prop("pee_ds_pedido", &TVendaEndereco::pee_ds_pedido, {.FieldName = "pee_ds_pedido"})
      .Prop("pee_ds_cep", &TVendaEndereco::pee_ds_cep, {.FieldName = "pee_ds_cep"})
      .Prop("pee_ds_bairro", &TVendaEndereco::pee_ds_bairro, {.FieldName = "pee_ds_bairro"})
      .Prop("pee_cd_cidade", &TVendaEndereco::pee_cd_cidade, {.FieldName = "pee_cd_cidade"})
      .Prop("pee_ds_cidade", &TVendaEndereco::pee_ds_cidade, {.FieldName = "pee_ds_cidade"})
      .Prop("pee_ds_uf", &TVendaEndereco::pee_ds_uf, {.FieldName = "pee_ds_uf"})
      .Prop("pee_ds_endereco", &TVendaEndereco::pee_ds_endereco, {.FieldName = "pee_ds_endereco"})
      .Prop("pee_ds_numero", &TVendaEndereco::pee_ds_numero, {.FieldName = "pee_ds_numero"})
      .Prop("pee_ds_complemento", &TVendaEndereco::pee_ds_complemento, {.FieldName = "pee_ds_complemento"})
      .Prop("pee_ds_cnpj_cpf", &TVendaEndereco::pee_ds_cnpj_cpf, {.FieldName = "pee_ds_cnpj_cpf"})
      .Prop("pee_ds_cliente_nome", &TVendaEndereco::pee_ds_cliente_nome, {.FieldName = "pee_ds_cliente_nome"})
      .Prop("pee_ds_inscricao_estadual", &TVendaEndereco::pee_ds_inscricao_estadual, {.FieldName = "pee_ds_inscricao_estadual"})
      .Prop("pee_ds_tipo_logradouro", &TVendaEndereco::pee_ds_tipo_logradouro, {.FieldName = "pee_ds_tipo_logradouro"})
      .Prop("pee_fl_cadastrar_cliente", &TVendaEndereco::pee_fl_cadastrar_cliente, {.FieldName = "pee_fl_cadastrar_cliente"})
      .Prop("pee_ds_telefone", &TVendaEndereco::pee_ds_telefone, {.FieldName = "pee_ds_telefone"})
      .Prop("pee_ds_celular", &TVendaEndereco::pee_ds_celular, {.FieldName = "pee_ds_celular"})
      .Prop("pee_ds_email", &TVendaEndereco::pee_ds_email, {.FieldName = "pee_ds_email"})
      .Prop("pee_ds_contato", &TVendaEndereco::pee_ds_contato, {.FieldName = "pee_ds_contato"})
      .Prop("pee_ds_razaosocial", &TVendaEndereco::pee_ds_razaosocial)
      .Prop("pee_ds_tipologradouro", &TVendaEndereco::pee_ds_tipologradouro)
      .Prop("pee_cd_grupo_cliente", &TVendaEndereco::pee_cd_grupo_cliente, {.FieldName = "pee_cd_grupo_cliente"});
}

// ---- TVendaDao ----

std::vector<TVenda> TVendaDao::Lista(std::string_view condicaoEOrdem) {
  // The argument holds the whole condition plus any ORDER BY and LIMIT, and it is appended after
  // WHERE as it is. Callers build it from literals they have already quoted.
  return readList("SELECT p.* FROM pedido p WHERE " + std::string(condicaoEOrdem), false);
}

// Adds its own ORDER BY p.codi LIMIT 1, so the condition must not carry an order. When several
// sales match, the one with the lowest codi wins.
TVenda TVendaDao::Uma(std::string_view condicao) {
  return ReadObject("SELECT p.* FROM pedido p WHERE " + std::string(condicao) + " ORDER BY p.codi LIMIT 1", false);
}

// Each call advances pedido_codi_seq, so a code that is taken and not used is skipped for good.
// The value comes back as text.
std::string TVendaDao::getProximoReferencia() { return GetFieldSql("select nextval('pedido_codi_seq')"); }

// Finds the odometer of the newest valid sale of a plate, optionally only among sales older than a
// reference sale. A blank plate gives 0 without running a query. A null km reads 0, and no row, a
// null first value or unparsable text also give 0.
int32_t TVendaDao::KmAnterior(std::string_view placa, std::string_view referencia, bool sempreLimitar) {
  if (Trim(placa).empty()) return 0;
  std::string sql = "SELECT COALESCE(p.km, 0) FROM pedido p WHERE p.placa = " + Conexao().Literal(placa) + " AND " +
                    kValida;
  // The time limit is added when sempreLimitar is set or a reference is given. If no sale has that
  // code, the subquery is null, no row passes and the answer is 0.
  if (sempreLimitar || !referencia.empty()) {
    sql += " AND p.ven_ts_venda < (SELECT r.ven_ts_venda FROM pedido r WHERE r.codi = " +
           Conexao().Literal(referencia) + ")";
  }
  // The newest sale comes first. Sales without a time come last, so they are used only when no
  // timed sale matches.
  sql += " ORDER BY p.ven_ts_venda DESC NULLS LAST LIMIT 1";
  TResultado r = Conexao().Executar(sql);
  if (r.Linhas() == 0 || r.Nulo(0, 0)) return 0;
  double km = 0;
  const std::string t(r.Texto(0, 0));
  // km is read as a double and truncated toward zero, so "15230.8" gives 15230. A failed parse
  // leaves it at 0.
  std::from_chars(t.data(), t.data() + t.size(), km);
  return static_cast<int32_t>(std::trunc(km));
}

// Without a reference, this reads the newest sale of the plate with no time limit. With one, it
// uses only sales made before that sale.
int32_t TVendaDao::GetKmAnteriorVeiculo(std::string_view placa, std::string_view pVenDsReferencia) {
  return KmAnterior(placa, pVenDsReferencia, false);
}

// Always limits the search to sales before the reference sale, so an empty reference ends in 0, as
// KmAnterior shows.
int32_t TVendaDao::GetKmAnterior(std::string_view placa, std::string_view pVenDsReferencia) {
  return KmAnterior(placa, pVenDsReferencia, true);
}

// True when the sale has at least one promissory-note payment line and at least one item.
// PostgreSQL renders a boolean as "t" or "f", and any other answer counts as false.
bool TVendaDao::temPromissoria(std::string_view pVenDsReferencia) {
  return GetFieldSql("SELECT EXISTS (SELECT 1 " + CondicaoPromissoria(Conexao().Literal(pVenDsReferencia)) + ")") ==
         "t";
}

// Sums the item quantities of fuelings (items joined to abastecimentos) on non-cancelled sales of
// the plate whose fiscal date is on or after the process's today minus pQuantidadeDeDias. With 0
// days the window starts today. The plate is sent as a bound parameter and the date as a formatted
// literal.
double TVendaDao::getSomaLitrosPlacaUltimosDiasParametrizados(std::string_view pPlaca, int32_t pQuantidadeDeDias) {
  const std::string desde = FormatarDataBr(AgoraDias() - pQuantidadeDeDias);
  TResultado r = Conexao().ExecutarComParametros(
      "SELECT COALESCE(SUM(i.quant), 0) FROM itemped i JOIN abastecimentos a ON a.controle = i.idabast "
      "JOIN pedido p ON p.codi = i.pedido WHERE (p.situ <> 'X' OR p.situ IS NULL) AND p.placa = $1 "
      "AND p.dtfiscal >= '" + desde + "'",
      {std::string(pPlaca)});
  double total = 0;
  // COALESCE turns an empty set into 0, so exactly one row comes back. Text that does not parse
  // leaves the total at 0.
  const std::string t(r.Texto(0, 0));
  std::from_chars(t.data(), t.data() + t.size(), total);
  return total;
}

// Returns up to 100 uuids (as tax_code) of sales already flagged as sent, with any non-null situ,
// that are not yet flagged as cancelled there. atualizaStatusIntegracaoCanceladaClubPetro sets the
// flag that removes them.
TResultado TVendaDao::getVendaCanceladasClubPetroGestaoMeta() {
  return Conexao().Executar(
      "SELECT p.ven_ds_uuid AS tax_code FROM pedido p WHERE p.ven_bl_integracao_clubpetro = true AND "
      "COALESCE(p.ven_bl_cancelada_clubpetro, false) = false AND p.situ IS NOT NULL" +
      std::string(kMaisNovas) + " LIMIT 100");
}

// Returns up to 100 sales that have a sat row and an unset flag, with the SAT XML, serial, number,
// receipt date and the address document. Cancelled sales are not excluded, and a sale with several
// sat rows appears once per row. atualizaStatusIntegracaoAgrisal takes a sale off the list.
TResultado TVendaDao::getVendaPendenteAgrisal() {
  return Conexao().Executar(
      "SELECT p.codi AS \"idVenda\", s.sat_tx_xml AS file, s.sat_cd_numero_serie AS \"nserieSat\", "
      "s.sat_cd_numero AS \"nCfe\", s.sat_dt_recibo AS \"dEmi\", p.valortotal AS total, "
      "p.ven_ds_identificacao_fidelidade AS customer, e.pee_ds_cnpj_cpf AS custumer_fiscal "
      "FROM pedido p JOIN sat s ON s.sat_ds_pedido = p.codi LEFT JOIN pedido_endereco e ON e.pee_ds_pedido = p.codi "
      "WHERE COALESCE(p.ven_bl_integracao_agrisal, false) = false" +
      std::string(kMaisNovas) + " LIMIT 100");
}

// Returns up to 100 valid, unsent sales whose loyalty id holds a digit. The coupon joins the first
// five digits of the company document, the PDV code and the coupon with "_", so
// "12.345.678/0001-90", PDV "3" and coupon "881" give "12345_3_881". sellerCod is the trimmed
// seller as an integer only when it has one to nine digits; otherwise it is null.
TResultado TVendaDao::getVendaPendenteFarol() {
  return Conexao().Executar(
      "SELECT p.codi AS \"idVenda\", p.ven_ds_identificacao_fidelidade AS \"clientCpf\", "
      "substr(regexp_replace(COALESCE((SELECT e.cnpj FROM empresa e LIMIT 1), ''), '[^0-9]', '', 'g'), 1, 5) || '_' || "
      "COALESCE(d.codpdv, '') || '_' || COALESCE(p.cupom, '') AS cupom, "
      "CASE WHEN trim(p.vendedor) ~ '^[0-9]{1,9}$' THEN trim(p.vendedor)::integer END AS \"sellerCod\" "
      "FROM pedido p LEFT JOIN pdv d ON d.idq = p.ven_cd_pdv_gerou_venda "
      "WHERE p.situ IS NULL AND COALESCE(p.ven_bl_integracao_farol, false) = false AND "
      "p.ven_ds_identificacao_fidelidade ~ '[0-9]'" +
      std::string(kMaisNovas) + " LIMIT 100");
}

// Returns at most one sale, the newest, that has a non-blank loyalty id and an unset flag. It
// qualifies once it is 30 minutes old by the process clock, or at once when
// ven_ds_referencia_premmia is '-1'. Cancelled sales are not filtered out here.
std::vector<TVenda> TVendaDao::getVendaPendentePremmia() {
  return Lista(
      "COALESCE(p.ven_bl_integracao_premmia, false) = false AND COALESCE(trim(p.ven_ds_identificacao_fidelidade), '') "
      "<> '' AND (p.ven_ts_venda <= " + AgoraSql() + " - interval '30 minutes' OR p.ven_ds_referencia_premmia = '-1')" +
      kMaisNovas + " LIMIT 1");
}

// Returns the newest sale with an unset flag that either has a loyalty id or is at least 30
// minutes old, so an identified sale is taken at once.
std::vector<TVenda> TVendaDao::getVendaPendenteOnFacil() {
  return Lista(
      "COALESCE(p.ven_bl_integracao_onfacil, false) = false AND (COALESCE(trim(p.ven_ds_identificacao_fidelidade), "
      "'') <> '' OR p.ven_ts_venda <= " + AgoraSql() + " - interval '30 minutes')" + kMaisNovas + " LIMIT 1");
}

TVenda TVendaDao::getVendaPorReferencia(std::string_view psReferencia) {
  return Uma("p.codi = " + Conexao().Literal(psReferencia));
}

// Lists valid, finished sales marked to accumulate cashback whose accumulation has not been sent,
// with no PDV filter and no limit.
std::vector<TVenda> TVendaDao::getVendaPendenteAutorizadaCibus() {
  return Lista(std::string(kValida) + " AND " + kFinalizada +
               " AND p.ven_bl_acumulo_cashback_cibus = true AND COALESCE(p.ven_bl_acumulo_enviado_cibus, false) = false" +
               kMaisNovas);
}

namespace {
// Shared by the authorised queues: the flag must be 'N' or 'E'. Sorting by the flag ascending puts
// the 'E' rows before the 'N' rows, newest first within each. pdv must already be a quoted
// literal.
std::string PendenteAutorizada(const std::string& coluna, const std::string& pdv) {
  return "p." + coluna + " IN ('N', 'E') AND " + kValida + " AND " + kFinalizada + " AND p.pdv = " + pdv + " AND " +
         kNfceAutorizadaOuOutroModelo + " ORDER BY p." + coluna + ", p.ven_ts_venda DESC NULLS LAST, p.codi DESC";
}
// Shared by the cancelled queues: the flag must equal the letter the caller passes, so each
// integration chooses which value still counts as pending.
std::string PendenteCancelada(const std::string& coluna, const std::string& letra, const std::string& pdv) {
  return "p." + coluna + " = '" + letra + "' AND " + kCancelada + " AND " + kFinalizada + " AND p.pdv = " + pdv +
         kMaisNovas;
}
}  // namespace

// An authorised queue on ven_fl_integracao_marka. atualizaStatusIntegracaoMarka writes the flag
// back from the entity, so the caller must set a value other than 'N' or 'E' for the sale to leave
// the queue.
std::vector<TVenda> TVendaDao::getVendaPendenteAutorizadaMarka(std::string_view pPdvDsReferencia) {
  return Lista(PendenteAutorizada("ven_fl_integracao_marka", Conexao().Literal(pPdvDsReferencia)));
}

std::vector<TVenda> TVendaDao::getVendaPendenteAutorizadaMercaFacil(std::string_view pPdvDsReferencia) {
  return Lista(PendenteAutorizada("ven_fl_integracao_mercafacil", Conexao().Literal(pPdvDsReferencia)));
}

std::vector<TVenda> TVendaDao::getVendaPendenteAutorizadaNoveNove(std::string_view pPdvDsReferencia) {
  return Lista(PendenteAutorizada("ven_fl_integracao_novenove", Conexao().Literal(pPdvDsReferencia)));
}

// Lists cancelled, finished sales of the PDV whose flag is still 'S'. The caller must change that
// value for a sale to leave this queue.
std::vector<TVenda> TVendaDao::getVendaPendenteCanceladaNoveNove(std::string_view pPdvDsReferencia) {
  return Lista(PendenteCancelada("ven_fl_integracao_novenove", "S", Conexao().Literal(pPdvDsReferencia)));
}

// Lists valid, finished sales of the PDV that have a nonzero id, have not been sent, are of any
// model but '2D' and pass the shared NFC-e rule. A null id counts as 0 and is left out.
std::vector<TVenda> TVendaDao::getVendaPendenteAutorizadaPontoCash(std::string_view pPdvDsReferencia) {
  return Lista("COALESCE(p.ven_cd_id_pontocash, 0) <> 0 AND " + std::string(kValida) + " AND " + kFinalizada +
               " AND COALESCE(p.ven_bl_enviado_pontocash, false) = false AND p.pdv = " +
               Conexao().Literal(pPdvDsReferencia) + " AND COALESCE(p.ven_ds_modelo, '') <> '2D' AND " +
               kNfceAutorizadaOuOutroModelo + kMaisNovas);
}

// Works like the authorised queues but on a boolean flag, and a model 65 sale also passes when a
// sat row for it has status 'A'. Since the WHERE keeps only false, the sort on the flag ties every
// row.
std::vector<TVenda> TVendaDao::getVendaPendenteAutorizadaSinapseapis(std::string_view pPdvDsReferencia) {
  return Lista("COALESCE(p.ven_bl_sinapseapis, false) = false AND " + std::string(kValida) + " AND " + kFinalizada +
               " AND p.pdv = " + Conexao().Literal(pPdvDsReferencia) +
               " AND (COALESCE(p.ven_ds_modelo, '') <> '65' OR EXISTS (SELECT 1 FROM nfce n WHERE n.nfc_cd_pedido = "
               "p.codi AND n.nfc_fl_status = 'A') OR EXISTS (SELECT 1 FROM sat s WHERE s.sat_ds_pedido = p.codi AND "
               "s.sat_fl_status = 'A')) ORDER BY p.ven_bl_sinapseapis, p.ven_ts_venda DESC NULLS LAST, p.codi DESC");
}

// Lists cancelled, finished sales with a non-blank ven_ds_voucher_cibus whose cancellation has not
// been sent, with no PDV filter.
std::vector<TVenda> TVendaDao::getVendaPendenteCanceladaCibus() {
  return Lista(std::string(kCancelada) + " AND " + kFinalizada +
               " AND COALESCE(p.ven_bl_enviado_cancelamento_cibus, false) = false AND "
               "COALESCE(trim(p.ven_ds_voucher_cibus), '') <> ''" +
               kMaisNovas);
}

// This cancelled queue waits on 'N', while the other letter-based cancelled queues wait on 'S'.
std::vector<TVenda> TVendaDao::getVendaPendenteCanceladaMarka(std::string_view pPdvDsReferencia) {
  return Lista(PendenteCancelada("ven_fl_integracao_marka", "N", Conexao().Literal(pPdvDsReferencia)));
}

std::vector<TVenda> TVendaDao::getVendaPendenteCanceladaMercaFacil(std::string_view pPdvDsReferencia) {
  return Lista(PendenteCancelada("ven_fl_integracao_mercafacil", "S", Conexao().Literal(pPdvDsReferencia)));
}

// Lists cancelled, finished sales of the PDV that have a nonzero id and whose cancellation has not
// been sent yet.
std::vector<TVenda> TVendaDao::getVendaPendenteCanceladaPontoCash(std::string_view pPdvDsReferencia) {
  return Lista("COALESCE(p.ven_cd_id_pontocash, 0) <> 0 AND " + std::string(kCancelada) + " AND " + kFinalizada +
               " AND p.pdv = " + Conexao().Literal(pPdvDsReferencia) +
               " AND COALESCE(p.ven_bl_enviado_cancelado_pontocash, false) = false" + kMaisNovas);
}

// Uses the same boolean column as the authorised queue, so setting it true removes the sale from
// both.
std::vector<TVenda> TVendaDao::getVendaPendenteCanceladaSinapseapis(std::string_view pPdvDsReferencia) {
  return Lista("COALESCE(p.ven_bl_sinapseapis, false) = false AND " + std::string(kCancelada) + " AND " +
               kFinalizada + " AND p.pdv = " + Conexao().Literal(pPdvDsReferencia) + kMaisNovas);
}

// Returns up to 100 valid sales not yet sent. The store code is the CLUBPETRO_CODIGO_LOJA value
// from configpista for the sale's PDV, taken from the lowest group and reduced to digits. The
// seller is the employee's card id when it is not blank, else the registration. With
// abastecimentos false, only sales with at least one non-fueling item are listed.
TResultado TVendaDao::getVendaPendenteClubPetroFidelidade(bool abastecimentos) {
  std::string sql =
      "SELECT 'venda' AS operacao, "
      "regexp_replace(COALESCE((SELECT c.valor_configuracao FROM configpista c WHERE c.codpdv = p.pdv AND "
      "c.chave_configuracao = 'CLUBPETRO_CODIGO_LOJA' ORDER BY c.grupo LIMIT 1), ''), '[^0-9]', '', 'g') AS cod_loja, "
      "p.ven_ts_venda::date AS data, p.ven_ts_venda::time AS hora, d.codpdv AS pdv, p.ven_ds_uuid AS id_venda, "
      "p.ven_ds_identificacao_fidelidade AS cartao, "
      "COALESCE(NULLIF(trim(f.cartaoidentfid), ''), f.matr) AS vendedor "
      "FROM pedido p LEFT JOIN pdv d ON d.idq = p.ven_cd_pdv_gerou_venda LEFT JOIN funcionarios f ON f.matr = "
      "p.vendedor WHERE p.situ IS NULL AND COALESCE(p.ven_bl_integracao_fidelidade_clubpetro, false) = false";
  if (!abastecimentos) {
    sql += " AND EXISTS (SELECT 1 FROM itemped i WHERE i.pedido = p.codi AND i.idabast IS NULL)";
  }
  return Conexao().Executar(sql + kMaisNovas + " LIMIT 100");
}

// Returns up to 100 valid, unsent sales, with the company document reduced to digits, the
// generating PDV and the type of the sale's own PDV. atualizaStatusIntegracaoClubPetro removes
// them by uuid.
TResultado TVendaDao::getVendaPendenteClubPetroGestaoMeta() {
  return Conexao().Executar(
      "SELECT regexp_replace(COALESCE((SELECT e.cnpj FROM empresa e LIMIT 1), ''), '[^0-9]', '', 'g') AS store_number, "
      "'Zelvano' || ' ' || '26.03.5.1' AS provider_info, d.codpdv AS pdv, p.ven_ds_uuid AS tax_code, "
      "p.ven_ts_venda AS sale_date, p.ven_ds_identificacao_fidelidade AS customer_number, c.tipo AS tipo_pdv "
      "FROM pedido p LEFT JOIN pdv d ON d.idq = p.ven_cd_pdv_gerou_venda LEFT JOIN pdv c ON c.codpdv = p.pdv "
      "WHERE p.situ IS NULL AND COALESCE(p.ven_bl_integracao_clubpetro, false) = false" +
      std::string(kMaisNovas) + " LIMIT 100");
}

// Returns the sale linked to that outgoing note, taking the lowest code when several sales are
// linked.
TVenda TVendaDao::readNotaSaida(int32_t pNotaSaida) {
  return Uma("p.ven_cd_nota_saida = " + std::to_string(pNotaSaida));
}

// Returns the sale linked to that delivery order, taking the lowest code when several sales are
// linked.
TVenda TVendaDao::readPedidoDelivery(int32_t pPedidoDelivery) {
  return Uma("p.ven_cd_delivery_venda = " + std::to_string(pPedidoDelivery));
}

TVenda TVendaDao::readVenCdVenda(int32_t pVenCdVenda) { return Uma("p.ven_cd_venda = " + std::to_string(pVenCdVenda)); }

// Sets the loyalty document on the sale that venda_mobile maps the given mobile code to, comparing
// both codes as text. With no mapping, the subquery is null and no row changes.
void TVendaDao::setCpfCnpjVendaFidelidade(std::string_view pCpfCnpj, std::string_view pCodVenda) {
  Conexao().Executar("UPDATE pedido SET ven_ds_identificacao_fidelidade = " + Conexao().Literal(pCpfCnpj) +
                     " WHERE codi = (SELECT v.vmo_cd_venda_referencia::text FROM venda_mobile v WHERE "
                     "v.vmo_cd_venda_mobile::text = " + Conexao().Literal(pCodVenda) + " LIMIT 1)");
}

// True when any item of the sale has that output CST, compared as exact text.
bool TVendaDao::temItemComCST(std::string_view pVenda, std::string_view psCst) {
  return GetFieldSql("SELECT EXISTS (SELECT 1 FROM itemped i WHERE i.pedido = " + Conexao().Literal(pVenda) +
                     " AND i.cstsai = " + Conexao().Literal(psCst) + ")") == "t";
}

// The allow-list read by AlteraCampoEnviadoIntegracaoFidelidade. Its names are lower case, which
// matches the lower-cased input there, and a new flag column has to be added here before it can be
// set that way.
const std::vector<std::string>& TVendaDao::ColunasIntegracao() {
  // The flags that record what was sent to a partner programme (not the sale's own facts).
  static const std::vector<std::string> colunas = {
      "ven_bl_sinapseapis",
      "ven_bl_enviado_pontocash",
      "ven_bl_enviado_cancelado_pontocash",
      "ven_bl_acumulo_enviado_cibus",
      "ven_bl_enviado_cancelamento_cibus",
      "ven_bl_integracao_clubpetro",
      "ven_bl_cancelada_clubpetro",
      "ven_bl_integracao_fidelidade_clubpetro",
      "ven_bl_integracao_agrisal",
      "ven_bl_integracao_farol",
      "ven_bl_integracao_premmia",
      "ven_bl_integracao_onfacil",
  };
  return colunas;
}

void TVendaDao::AlteraCampoEnviadoIntegracaoFidelidade(std::string_view pColuna, bool pStatus,
                                                       std::string_view pCodigoVenda) {
  // A column name cannot be a bound parameter: only the sale's own integration flags are taken,
  // so a name from outside never shapes the statement.
  const std::string coluna = MinusculasAscii(Trim(pColuna));
  // The input is trimmed and lower-cased first, so " VEN_BL_SINAPSEAPIS " is accepted. The error
  // message shows the input as it was given.
  bool conhecida = false;
  for (const std::string& c : ColunasIntegracao()) conhecida = conhecida || c == coluna;
  if (!conhecida) {
    throw Erro("Coluna de integração desconhecida: " + std::string(pColuna));
  }
  // The column name goes in through Identificador. The value is a fixed true or false, and the
  // sale is found by its code.
  Conexao().Executar("UPDATE pedido SET " + Conexao().Identificador(coluna) + " = " + (pStatus ? "true" : "false") +
                     " WHERE codi = " + Conexao().Literal(pCodigoVenda));
}

// Marks one sale by code so that getVendaPendenteAgrisal no longer lists it.
void TVendaDao::atualizaStatusIntegracaoAgrisal(std::string_view pVenda) {
  Conexao().Executar("UPDATE pedido SET ven_bl_integracao_agrisal = true WHERE codi = " + Conexao().Literal(pVenda));
}

// Matches by uuid, so every sale carrying that uuid is marked.
void TVendaDao::atualizaStatusIntegracaoClubPetro(std::string_view ven_ds_uuid) {
  Conexao().Executar("UPDATE pedido SET ven_bl_integracao_clubpetro = true WHERE ven_ds_uuid = " +
                     Conexao().Literal(ven_ds_uuid));
}

// Also stores the id returned for the sale, for every sale carrying that uuid.
void TVendaDao::atualizaStatusIntegracaoClubPetro(std::string_view ven_ds_uuid,
                                                  std::string_view ven_ds_sale_id_club_petro) {
  Conexao().Executar("UPDATE pedido SET ven_bl_integracao_clubpetro = true, ven_ds_global_id_club_petro = " +
                     Conexao().Literal(ven_ds_sale_id_club_petro) + " WHERE ven_ds_uuid = " +
                     Conexao().Literal(ven_ds_uuid));
}

void TVendaDao::atualizaStatusIntegracaoCanceladaClubPetro(std::string_view ven_ds_uuid) {
  Conexao().Executar("UPDATE pedido SET ven_bl_cancelada_clubpetro = true WHERE ven_ds_uuid = " +
                     Conexao().Literal(ven_ds_uuid));
}

// Stores the reply text together with the flag, which removes the sale from
// getVendaPendenteClubPetroFidelidade.
void TVendaDao::atualizaStatusIntegracaoClubPetroFidelidade(std::string_view ven_ds_uuid, std::string_view retorno) {
  Conexao().Executar(
      "UPDATE pedido SET ven_bl_integracao_fidelidade_clubpetro = true, ven_tx_integracao_fidelidade_clubpetro = " +
      Conexao().Literal(retorno) + " WHERE ven_ds_uuid = " + Conexao().Literal(ven_ds_uuid));
}

void TVendaDao::atualizaStatusIntegracaoFarol(std::string_view pVenda) {
  Conexao().Executar("UPDATE pedido SET ven_bl_integracao_farol = true WHERE codi = " + Conexao().Literal(pVenda));
}

// Writes the value the entity carries, not a fixed one. The authorised queue keeps listing the
// sale while that value is 'N' or 'E'.
void TVendaDao::atualizaStatusIntegracaoMarka(const TVenda& pVenda) {
  Conexao().Executar("UPDATE pedido SET ven_fl_integracao_marka = " + Conexao().Literal(pVenda.ven_fl_integracao_marka) +
                     " WHERE codi = " + Conexao().Literal(pVenda.ven_ds_referencia));
}

void TVendaDao::atualizaStatusIntegracaoMercaFacil(const TVenda& pVenda) {
  Conexao().Executar("UPDATE pedido SET ven_fl_integracao_mercafacil = " +
                     Conexao().Literal(pVenda.ven_fl_integracao_mercafacil) + " WHERE codi = " +
                     Conexao().Literal(pVenda.ven_ds_referencia));
}

void TVendaDao::atualizaStatusIntegracaoPremmia(const TVenda&) {}

// Writes the entity's boolean, and writing false keeps the sale in both of its queues.
void TVendaDao::atualizaStatusIntegracaoSinapseapis(const TVenda& pVenda) {
  Conexao().Executar(std::string("UPDATE pedido SET ven_bl_sinapseapis = ") +
                     (pVenda.ven_bl_sinapseapis ? "true" : "false") + " WHERE codi = " +
                     Conexao().Literal(pVenda.ven_ds_referencia));
}

// Marks one fueling by its controle so that getAbastecimentoPendenteXodo no longer lists it.
void TVendaDao::atualizaStatusIntegracaoXodoApp(int32_t id_abast) {
  Conexao().Executar("UPDATE abastecimentos SET abt_bl_integracao_xodoapp = true WHERE controle = " +
                     std::to_string(id_abast));
}

// Lists fuelings with status 1 that were not printed, on a pump enabled for this with a non-blank
// address, from the last 15 minutes by the process clock. A fueling without a timestamp is placed
// at midnight of its date. Litres are truncated to two decimals, and the nozzle is the sensor id
// when not blank, else the pump reference.
TResultado TVendaDao::getAbastecimentoPendenteSemParar() {
  return Conexao().Executar(
      "SELECT a.controle, (SELECT e.unn_ds_codigo_sem_parar FROM empresa e LIMIT 1) AS codigo_estabelecimento, "
      "to_char(a.data, 'YYYY-MM-DD') || 'T' || COALESCE(to_char(a.hora, 'HH24:MI:SS'), '') AS data_hora, "
      "a.encerrante_automacao, b.codbom AS bomba, COALESCE(NULLIF(trim(b.bic_ds_sensor_idf), ''), "
      "b.bom_ds_referencia) AS bico, pr.codigo_anp AS codigo_anp, a.total, a.pu, "
      "trunc(a.litros::numeric, 2) AS litros, b.bic_ds_ip_sem_parar AS endereco "
      "FROM abastecimentos a JOIN bombas b ON b.codbom = a.bomba LEFT JOIN produtos pr ON pr.codpro = a.codpro "
      "WHERE a.abt_cd_status_sem_parar = 1 AND a.imprimiu IS NULL AND b.bic_bl_sem_parar = true AND "
      "COALESCE(trim(b.bic_ds_ip_sem_parar), '') <> '' AND "
      "COALESCE(a.abt_ts_abastecimento, a.data::timestamp) >= " + AgoraSql() + " - interval '15 minutes' "
      "ORDER BY a.controle");
}

// Lists sales with a ven_ds_cpf_kmv, a 5xx status code and no origin NSU, dated today or up to
// three days earlier, newest first. Cancelled sales are not filtered out.
std::vector<TVenda> TVendaDao::consultaVendaPendenteKMV() {
  return Lista(
      "COALESCE(trim(p.ven_ds_cpf_kmv), '') <> '' AND trim(p.ven_ds_statuscode_kmv) ~ '^5[0-9]{2}$' AND "
      "COALESCE(trim(p.ven_ds_nsu_origem_kmv), '') = '' AND p.dtfiscal >= " + HojeSql() + " - 3" + kMaisNovas);
}

// Lists every fueling not yet flagged, oldest controle first. Date and time are joined, with
// midnight when the time is null, and written with a fixed -03:00 offset.
TResultado TVendaDao::getAbastecimentoPendenteXodo() {
  return Conexao().Executar(
      "SELECT regexp_replace(COALESCE((SELECT e.cnpj FROM empresa e LIMIT 1), ''), '[^0-9]', '', 'g') AS cnpj, "
      "a.controle, a.regcbc AS id_erp, a.total, a.litros, a.pu, a.tempo, "
      "to_char(a.data + COALESCE(a.hora, '00:00'::time), 'YYYY-MM-DD\"T\"HH24:MI:SS-03:00') AS data, "
      "a.ei AS encerrante_inicial, a.encerrante AS encerrante_final, a.bomba AS bico, a.codpro AS produto, "
      "a.abt_ds_cartao_1 AS cartao_frentista, a.abt_ds_cartao_preco AS cartao_preco "
      "FROM abastecimentos a WHERE COALESCE(a.abt_bl_integracao_xodoapp, false) = false ORDER BY a.controle");
}

// Returns the code of the oldest valid model 59 sale with integracaoweb 'N' that is at least 30
// minutes old and has no sat row yet. It returns empty text when there is none, so callers test
// for empty.
std::string TVendaDao::getConsultarVendaPendenteSat() {
  return Trim(GetFieldSql(
      "SELECT p.codi FROM pedido p WHERE p.situ IS NULL AND p.ven_ds_modelo = '59' AND p.integracaoweb = 'N' AND "
      "p.ven_ts_venda <= " + AgoraSql() + " - interval '30 minutes' AND NOT EXISTS (SELECT 1 FROM sat s WHERE "
      "s.sat_ds_pedido = p.codi) ORDER BY p.ven_ts_venda, p.codi LIMIT 1"));
}

// Loads only the listed columns, and only for a sale with a promissory-note line, so other members
// keep their defaults. CondicaoPromissoria is tied to the outer row through p.codi.
TVenda TVendaDao::getDadosNotaPromissoria(std::string_view psPedido) {
  return ReadObject(
      "SELECT p.codi, p.clie, p.placa, p.ven_tx_observacao, p.dtem, p.turno, p.cupom, p.valortotal, p.desconto, "
      "p.ordemabastecimento, p.km FROM pedido p WHERE p.codi = " + Conexao().Literal(psPedido) +
          " AND EXISTS (SELECT 1 " + CondicaoPromissoria("p.codi") + ") LIMIT 1",
      false);
}

// Lists the items of the sale with that uuid in entry order, with product name and group when they
// are found. With abastecimentos false, fuelings are left out.
TResultado TVendaDao::getItensVendaGestaoClubPetroFidelidade(std::string_view vVen_ds_uuid, bool abastecimentos) {
  std::string sql =
      "SELECT i.codpec AS codigo, pr.nompro AS nome, g.grupo AS grupo, i.valitem AS valor, i.quant AS quantidade, "
      "(i.idabast IS NOT NULL) AS abastecimento "
      "FROM itemped i JOIN pedido p ON p.codi = i.pedido LEFT JOIN produtos pr ON pr.codpro = i.codpec "
      "LEFT JOIN grupos g ON g.codi = pr.codgru WHERE p.ven_ds_uuid = " + Conexao().Literal(vVen_ds_uuid);
  if (!abastecimentos) sql += " AND i.idabast IS NULL";
  return Conexao().Executar(sql + " ORDER BY i.controle");
}

// The seller's card and registration come from the sale, so they repeat on every item row.
TResultado TVendaDao::getItensVendaGestaoMetaClubPetro(std::string_view vVen_ds_uuid) {
  return Conexao().Executar(
      "SELECT f.cartaoidentfid AS cartao_vendedor, f.matr AS matricula, i.codpec AS codigo, pr.nompro AS nome, "
      "i.valitem AS total, i.valunit AS preco, i.quant AS quantidade, (i.idabast IS NOT NULL) AS abastecimento "
      "FROM itemped i JOIN pedido p ON p.codi = i.pedido LEFT JOIN funcionarios f ON f.matr = p.vendedor "
      "LEFT JOIN produtos pr ON pr.codpro = i.codpec WHERE p.ven_ds_uuid = " + Conexao().Literal(vVen_ds_uuid) +
      " ORDER BY i.controle");
}

// codigo is set only for item codes of one to eighteen digits, and the bigint cast drops leading
// zeros, so " 000123 " gives "123". Any other code gives null.
TResultado TVendaDao::getItensVendaFarol(std::string_view vVenda) {
  return Conexao().Executar(
      "SELECT CASE WHEN trim(i.codpec) ~ '^[0-9]{1,18}$' THEN trim(i.codpec)::bigint::text END AS codigo, "
      "i.valitem AS valor, i.quant AS quantidade FROM itemped i JOIN pedido p ON p.codi = i.pedido "
      "WHERE p.ven_ds_uuid = " + Conexao().Literal(vVenda) + " ORDER BY i.controle");
}

// Lists a client's active payment terms, default first, leaving out term '004'. Card and TEF
// terms, as CondicaoTipoPrazo matches them, join the card-type table on nothing else, so each such
// term appears once per card-type letter in TP_ORDEM order. Other terms appear once with type 'T'
// and an empty description. The amount columns are fixed zeros, and FatorAplicado is 1.
std::string TVendaDao::RetornaPagamentoPrazosCliente(std::string_view codigo) {
  // The same copied letters build both the CASE and the joined table, so every letter in the table
  // has a description.
  std::vector<std::string> letras(LetrasTipoCartao.begin(), LetrasTipoCartao.end());
  const std::string sql =
      "SELECT pz.codpra AS pra_ds_referencia, pz.nompra AS pra_ds_prazo, pz.tpprazo AS pra_fl_tipo, "
      "COALESCE(tc.TIPO_PRAZO, 'T') AS pra_ds_tipo_cartao, "
      "COALESCE(CASE tc.TIPO_PRAZO " + TConvertEnum<TTipoCartao>::CaseWhen(letras) + " END, '') AS "
      "pra_ds_descricao_tipo_cartao, "
      "CAST(0 AS NUMERIC(18,9)) AS \"FatorDesconto\", CAST(1 AS NUMERIC(18,9)) AS \"FatorAplicado\", "
      "CAST(0 AS NUMERIC(18,4)) AS \"TotalPagar\", CAST(0 AS NUMERIC(18,4)) AS \"TotalVenda\", "
      "CAST(0 AS NUMERIC(18,4)) AS \"SaldoPagar\", CAST(0 AS NUMERIC(18,4)) AS \"ValorAplicado\", "
      "CAST(0 AS NUMERIC(18,4)) AS \"TotalPago\", CAST(0 AS NUMERIC(18,4)) AS \"TotalPagoAplicado\", "
      "CAST(0 AS NUMERIC(18,4)) AS \"DescontoSobreSaldo\", CAST(0 AS NUMERIC(18,4)) AS \"AcrescimoSobreSaldo\", "
      "'N' AS \"PossuiPrecoDiferenciado\" "
      "FROM clientes_prazo cp JOIN prazos pz ON pz.codpra = cp.codpra "
      "LEFT JOIN (" + TConvertEnum<TTipoCartao>::SqlTabela("TIPO_PRAZO", "TP_ORDEM", "TP_DESCRICAO", letras) +
      ") tc ON " + CondicaoTipoPrazo("pz.tpprazo", {"CARTÃO", "TEF"}) + " "
      "WHERE pz.ativo = 'S' AND cp.cliente = " + Conexao().Literal(codigo) + " AND pz.codpra <> '004' "
      "ORDER BY cp.padrao DESC, pz.codpra, tc.TP_ORDEM";
  // The full statement is logged before it runs.
  GravarLog(sql);
  return ConsultarSql(sql, false, true);
}

// Gives the next coupon number of a model: the largest numeric coupon plus one, so 41 gives "42",
// with blanks around coupons ignored.
std::string TVendaDao::NumeroCupomPorModelo(std::string_view pModelo) {
  // Only all-digit coupons are numbers; one other coupon would fail the whole query.
  const std::string maior = GetFieldSql(
      "SELECT MAX(trim(p.cupom)::bigint) FROM pedido p WHERE p.ven_ds_modelo = " + Conexao().Literal(pModelo) +
      " AND trim(p.cupom) ~ '^[0-9]{1,18}$'");
  // When no coupon of the model is numeric, MAX is null, the field reads blank and "2" is
  // returned.
  if (Trim(maior).empty()) return "2";
  return std::to_string(vendas::InteiroOu(maior, 0) + 1);
}

// Builds the coupon listing used by ConsultaRPS and ConsultaSAT, and model 59 adds the SAT and
// seller columns and joins. pStatus "A" keeps valid sales, "C" keeps cancelled ones, and any other
// value applies no situ filter.
std::string TVendaDao::SqlConsultaCupons(std::string_view modelo, std::string_view pStatus, std::string_view psNota,
                                         std::string_view psCliente, std::string_view psSerie,
                                         std::string_view psOperador, TDate pdtDataIni, TDate pdtDataFim) {
  const bool sat = modelo == "59";
  std::string sql =
      "SELECT p.dtfiscal, p.situ, p.codi, p.cupom, c.cli_nome_a, p.valortotal, p.placa, fc.fechado AS caixa_fechado, "
      "p.ven_cd_venda";
  if (sat) {
    sql +=
        ", s.sat_cd_numero, s.sat_fl_status, c.idq AS cli_cd_cliente, c.cli_fl_cliente_identificado, "
        "p.ven_cd_pdv_gerou_venda, p.ven_ts_venda, s.sat_fl_tolvani, s.sat_cd_sat, s.sat_ds_chave, "
        "f.nome AS funcionario";
  }
  sql +=
      " FROM pedido p JOIN clientes c ON c.cli_cod_a = p.clie "
      "LEFT JOIN fechacaixa fc ON fc.dtmov = p.dtem AND fc.codpdv = p.pdv AND fc.turno = p.turno";
  if (sat) {
    sql += " LEFT JOIN sat s ON s.sat_ds_pedido = p.codi LEFT JOIN funcionarios f ON f.matr = p.vendedor";
  }
  sql += " WHERE p.ven_ds_modelo = " + Conexao().Literal(modelo);
  if (pStatus == "A") sql += " AND p.situ IS NULL";
  if (pStatus == "C") sql += " AND p.situ = 'X'";
  if (sat) {
    // For SAT, "N" keeps valid sales with no ven_cd_venda and no SAT number. Every other status
    // requires a SAT number above 0, which also drops sales without a sat row.
    if (pStatus == "N") {
      sql += " AND p.situ IS NULL AND p.ven_cd_venda IS NULL AND COALESCE(s.sat_cd_numero, 0) = 0";
    } else {
      sql += " AND s.sat_cd_numero > 0";
    }
  }
  if (!psSerie.empty()) sql += " AND p.pdv = " + Conexao().Literal(psSerie);
  if (!psOperador.empty()) sql += " AND p.vendedor = " + Conexao().Literal(psOperador);
  // A date with zero days applies no bound, and both bounds are inclusive.
  if (pdtDataIni.dias > 0) sql += " AND p.dtfiscal >= '" + FormatarDataBr(pdtDataIni.dias) + "'";
  if (pdtDataFim.dias > 0) sql += " AND p.dtfiscal <= '" + FormatarDataBr(pdtDataFim.dias) + "'";
  if (!psNota.empty()) {
    // The note text is reduced to an integer and matched anywhere in the coupon. "0042" searches
    // for "42", and text that is not a number searches for "0".
    sql += " AND p.cupom LIKE '%" + std::to_string(vendas::InteiroOu(psNota, 0)) + "%'";
  }
  if (!psCliente.empty()) {
    // PadraoLikeContem builds a contains pattern, and the ESCAPE clause makes backslash its
    // escape. The name is matched without regard to case.
    sql += " AND c.cli_nome_a ILIKE " + Conexao().Literal(PadraoLikeContem(psCliente)) + " ESCAPE '\\'";
  }
  return sql + " ORDER BY p.ven_ts_venda, p.codi";
}

// Lists RPS coupons (model "SE") with the shared filters, saving the SQL through SalvarDadosDebug
// before loading it into an in-memory dataset.
std::unique_ptr<TDataSetMemoria> TVendaDao::ConsultaRPS(std::string_view pStatus, std::string_view psNota,
                                                        std::string_view psCliente, std::string_view psSerie,
                                                        std::string_view psOperador, TDate pdtDataIni,
                                                        TDate pdtDataFim) {
  const std::string sql = SqlConsultaCupons("SE", pStatus, psNota, psCliente, psSerie, psOperador, pdtDataIni, pdtDataFim);
  SalvarDadosDebug(nullptr, "ConsultaRPS", sql);
  return CriaCdsSql(sql);
}

// Lists SAT coupons (model "59"), which brings in the extra SAT columns and the status rules of
// SqlConsultaCupons.
std::unique_ptr<TDataSetMemoria> TVendaDao::ConsultaSAT(std::string_view pStatus, std::string_view psNota,
                                                        std::string_view psCliente, std::string_view psSerie,
                                                        std::string_view psOperador, TDate pdtDataIni,
                                                        TDate pdtDataFim) {
  const std::string sql = SqlConsultaCupons("59", pStatus, psNota, psCliente, psSerie, psOperador, pdtDataIni, pdtDataFim);
  SalvarDadosDebug(nullptr, "ConsultaSAT", sql);
  return CriaCdsSql(sql);
}

}  // namespace vorzo
