/*
 * Maps a sale item onto the ITEMPED table and gives that table's data access. The entity keeps its
 * special-price flag in two forms, the stored text and a Boolean, and its description routes every
 * write of that property through the setter so the two stay in step. The DAO reads a sale's items,
 * ties them back to the product keys of the staged sale that produced them, and looks up an item's
 * row key. It also hands stock updates to the product DAO, draws kit identifiers and counts the
 * lottery coupon copies a sale earns. A free function reads the buyer's state from the sale's
 * address record.
 */
#include "sales/VendaItem.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "framework/Banco.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/ValorExato.hpp"
#include "sales/Venda.hpp"

namespace vorzo {

// Builds an item from a JSON package through the entity's generic create, so the description below
// decides which package fields land in which members.
TVendaItem TVendaItem::Create(std::string_view pJson) { return create(pJson); }

// Only the exact text "S" sets the Boolean; "s", "N", an empty string or any other text clears it.
// The text is moved into the member first and then compared, so the comparison reads the stored
// copy.
void TVendaItem::vei_fl_preco_especial(std::string valor) {
  FVei_fl_preco_especial = std::move(valor);
  vei_bl_preco_especial = FVei_fl_preco_especial == "S";
}

// Keeps the column value and xCodigoDigitado equal. Value is copied into the column before it is
// moved into xCodigoDigitado, because the move leaves Value unspecified.
void TVendaItem::CodigoLancamento(std::string Value) {
  vei_ds_codigo_lancamento = Value;
  xCodigoDigitado = std::move(Value);
}

// An item counts as promotional when any promotion code is positive, any integration key, kit
// reference or benefit code is non-empty, or viv_cd_integracao is at least 1. Zero or negative
// codes count as no promotion, so a row read back with 0 in every code and empty texts is not one.
bool TVendaItem::Promocao() const {
  return vei_cd_promocao > 0 || vei_cd_zelvano_promo > 0 || vei_cd_scanntech_promo > 0 || vei_cd_cashback_premio > 0 ||
         !vei_ds_chave_integracao.empty() || !vei_ds_mercafacil.empty() || !vei_ds_referencia_kit.empty() ||
         !vei_ds_chave_weboil.empty() || !vei_ds_codigo_premmia.empty() || viv_cd_integracao >= 1;
}

// Builds the entity description. Each Prop binds a property name to a member, optionally to an
// ITEMPED column (FieldName) and a declared Real type. The key VEI_CD_ITEMPED is drawn from the
// itemped_seq sequence. vei_cd_abastecimento is flagged as a foreign key and vei_cd_senha as not
// secret.
TDescricaoEntidade TVendaItem::Descrever() {
  using T = TVendaItem;
  // The "vei_fl_preco_especial" property is bound to the raw text member FVei_fl_preco_especial. A
  // generic write through that binding alone would change the text and leave vei_bl_preco_especial
  // stale, which is why the loop after the chain replaces its writer.
  TDescricaoEntidade d = Descricao<T>("TVendaItem")
      .TableName("ITEMPED")
      .KeyField("VEI_CD_ITEMPED")
      .GeneratedQry("select nextval('itemped_seq' ) ")
      .Prop("vei_cd_itemped", &T::vei_cd_itemped, {.FieldName = "VEI_CD_ITEMPED"})
      .Prop("ven_ds_referencia", &T::ven_ds_referencia, {.FieldName = "PEDIDO"})
      .Prop("vei_ds_cupom", &T::vei_ds_cupom, {.FieldName = "CUPOM"})
      .Prop("pro_ds_referencia", &T::pro_ds_referencia, {.FieldName = "CODPEC"})
      .Prop("vei_vl_quantidade", &T::vei_vl_quantidade, TipoDeclarado::Real, {.FieldName = "QUANT"})
      .Prop("vei_vl_preco_unitario", &T::vei_vl_preco_unitario, TipoDeclarado::Real, {.FieldName = "VALUNIT"})
      .Prop("vei_vl_preco_bruto", &T::vei_vl_preco_bruto, TipoDeclarado::Real, {.FieldName = "PRECO"})
      .Prop("vei_vl_item", &T::vei_vl_item, TipoDeclarado::Real, {.FieldName = "VALITEM"})
      .Prop("vei_vl_item_bruto", &T::vei_vl_item_bruto, TipoDeclarado::Real, {.FieldName = "valitembruto"})
      .Prop("vei_vl_preco_custo", &T::vei_vl_preco_custo, TipoDeclarado::Real, {.FieldName = "PCUSTO"})
      .Prop("vei_ds_cst", &T::vei_ds_cst, {.FieldName = "CSTSAI"})
      .Prop("vei_vl_pr_icms", &T::vei_vl_pr_icms, TipoDeclarado::Real, {.FieldName = "ICM"})
      .Prop("vei_cd_sequencia", &T::vei_cd_sequencia, {.FieldName = "CONTROLE"})
      .Prop("vei_fl_preco_especial", &T::FVei_fl_preco_especial, {.FieldName = "PESPECIAL"})
      .Prop("vei_cd_abastecimento", &T::vei_cd_abastecimento, {.FieldName = "IDABAST", .ForeingKey = true})
      .Prop("vei_vl_desconto", &T::vei_vl_desconto, TipoDeclarado::Real, {.FieldName = "DESCONTO"})
      .Prop("vei_vl_acrescimo", &T::vei_vl_acrescimo, TipoDeclarado::Real, {.FieldName = "acrescimo"})
      .Prop("vei_ds_funcionario", &T::vei_ds_funcionario, {.FieldName = "vei_ds_funcionario"})
      .Prop("vei_ds_referencia_kit", &T::vei_ds_referencia_kit, {.FieldName = "vei_ds_referencia_kit"})
      .Prop("bic_ds_referencia", &T::bic_ds_referencia, {.FieldName = "bico"})
      .Prop("vei_vl_encerrante", &T::vei_vl_encerrante, TipoDeclarado::Real, {.FieldName = "encerrante"})
      .Prop("vei_fl_inforlub", &T::vei_fl_inforlub, {.FieldName = "vei_fl_inforlub"})
      .Prop("vei_cd_estoque", &T::vei_cd_estoque, {.FieldName = "vei_cd_estoque"})
      .Prop("vei_ds_cfop", &T::vei_ds_cfop, {.FieldName = "vei_ds_cfop"})
      .Prop("vei_ds_turno", &T::vei_ds_turno, {.FieldName = "turno"})
      .Prop("vei_dt_movimento", &T::vei_dt_movimento, {.FieldName = "dtmov"})
      .Prop("vei_dt_fiscal", &T::vei_dt_fiscal, {.FieldName = "dtfiscal"})
      .Prop("vei_vl_preco_item", &T::vei_vl_preco_item, {.FieldName = "vei_vl_preco"})
      .Prop("vei_vl_subtotal_preco_item", &T::vei_vl_subtotal_preco_item, {.FieldName = "vei_vl_subtotal_preco"})
      .Prop("vei_vl_preco_final", &T::vei_vl_preco_final, {.FieldName = "vei_vl_preco_final"})
      .Prop("vei_vl_subtotal_preco_final", &T::vei_vl_subtotal_preco_final, {.FieldName = "vei_vl_subtotal_preco_final"})
      .Prop("vei_vl_ajuste", &T::vei_vl_ajuste, {.FieldName = "vei_vl_ajuste"})
      .Prop("vei_vl_fiscal", &T::vei_vl_fiscal, {.FieldName = "vei_vl_fiscal"})
      .Prop("vei_vl_subtotal_fiscal", &T::vei_vl_subtotal_fiscal, {.FieldName = "vei_vl_subtotal_fiscal"})
      .Prop("vei_vl_desconto_fiscal", &T::vei_vl_desconto_fiscal, {.FieldName = "vei_vl_desconto_fiscal"})
      .Prop("vei_vl_acrescimo_fiscal", &T::vei_vl_acrescimo_fiscal, {.FieldName = "vei_vl_acrescimo_fiscal"})
      .Prop("vei_cd_mesa", &T::vei_cd_mesa, {.FieldName = "vei_cd_mesa"})
      .Prop("vei_cd_scanntech_promo", &T::vei_cd_scanntech_promo, {.FieldName = "vei_cd_scanntech_promo"})
      .Prop("vei_cd_senha", &T::vei_cd_senha, {.FieldName = "vei_cd_senha", .NaoSecreto = true})
      .Prop("vei_cd_promocao", &T::vei_cd_promocao, {.FieldName = "vei_cd_promocao"})
      .Prop("vei_cd_zelvano_promo", &T::vei_cd_zelvano_promo, {.FieldName = "vei_cd_zelvano_promo"})
      .Prop("vei_ds_idqrcode", &T::vei_ds_idqrcode, {.FieldName = "vei_ds_idqrcode"})
      .Prop("vei_cd_cashback_premio", &T::vei_cd_cashback_premio, {.FieldName = "vei_cd_cashback_premio"})
      .Prop("vei_ds_codigo_lancamento", &T::vei_ds_codigo_lancamento, {.FieldName = "vei_ds_codigo_lancamento"})
      .Prop("vei_ds_ordem_tmpay", &T::vei_ds_ordem_tmpay, {.FieldName = "vei_ds_ordem_tmpay"})
      .Prop("vei_ds_nsu_destino_kmv", &T::vei_ds_nsu_destino_kmv, {.FieldName = "vei_ds_nsu_destino_kmv"})
      .Prop("vei_ds_chave_integracao", &T::vei_ds_chave_integracao, {.FieldName = "vei_ds_chave_integracao"})
      .Prop("vei_vl_quantidade_info", &T::vei_vl_quantidade_info, TipoDeclarado::Real, {.FieldName = "vei_vl_quantidade_info"})
      .Prop("vei_cd_produto_info", &T::vei_cd_produto_info, {.FieldName = "vei_cd_produto_info"})
      .Prop("IdentificacaoKit", &T::IdentificacaoKit, {.FieldName = "vei_ds_id_kit"})
      .Prop("vei_vl_base_calc_icms", &T::vei_vl_base_calc_icms, {.FieldName = "vei_vl_base_calc_icms"})
      .Prop("vei_vl_icms", &T::vei_vl_icms, {.FieldName = "vei_vl_icms"})
      .Prop("vei_vl_base_calc_pis", &T::vei_vl_base_calc_pis, {.FieldName = "vei_vl_base_calc_pis"})
      .Prop("vei_vl_pr_pis", &T::vei_vl_pr_pis, {.FieldName = "vei_vl_pr_pis"})
      .Prop("vei_vl_pis", &T::vei_vl_pis, {.FieldName = "vei_vl_pis"})
      .Prop("vei_vl_base_calc_cofins", &T::vei_vl_base_calc_cofins, {.FieldName = "vei_vl_base_calc_cofins"})
      .Prop("vei_vl_pr_cofins", &T::vei_vl_pr_cofins, {.FieldName = "vei_vl_pr_cofins"})
      .Prop("vei_vl_cofins", &T::vei_vl_cofins, {.FieldName = "vei_vl_cofins"})
      .Prop("vei_ds_cst_pis", &T::vei_ds_cst_pis, {.FieldName = "vei_ds_cst_pis"})
      .Prop("vei_ds_cst_cofins", &T::vei_ds_cst_cofins, {.FieldName = "vei_ds_cst_cofins"})
      .Prop("vei_vl_pr_iss", &T::vei_vl_pr_iss, {.FieldName = "vei_vl_pr_iss"})
      .Prop("vei_vl_iss", &T::vei_vl_iss, {.FieldName = "vei_vl_iss"})
      .Prop("vei_ds_mercafacil", &T::vei_ds_mercafacil, {.FieldName = "vei_ds_mercafacil"})
      .Prop("vei_pr_mono_icms_ret", &T::vei_pr_mono_icms_ret, {.FieldName = "vei_pr_mono_icms_ret"})
      .Prop("vei_vl_mono_icms_ret", &T::vei_vl_mono_icms_ret, {.FieldName = "vei_vl_mono_icms_ret"})
      .Prop("vei_ds_chave_weboil", &T::vei_ds_chave_weboil, {.FieldName = "vei_ds_chave_weboil"})
      .Prop("vei_fl_tabela_preco", &T::vei_fl_tabela_preco, {.FieldName = "vei_fl_tabela_preco"})
      .Prop("vei_vl_preco_venda_a", &T::vei_vl_preco_venda_a, {.FieldName = "vei_vl_preco_venda_a"})
      .Prop("vei_vl_preco_venda_b", &T::vei_vl_preco_venda_b, {.FieldName = "vei_vl_preco_venda_b"})
      .Prop("vei_vl_preco_venda_c", &T::vei_vl_preco_venda_c, {.FieldName = "vei_vl_preco_venda_c"})
      .Prop("vei_vl_quantidade_desconto_voucher", &T::vei_vl_quantidade_desconto_voucher, TipoDeclarado::Real)
      .Prop("VoucherRegistrado", &T::VoucherRegistrado)
      .Prop("viv_cd_integracao", &T::viv_cd_integracao, {.FieldName = "viv_cd_integracao"})
      .Prop("viv_ds_tipo_voucher", &T::viv_ds_tipo_voucher, {.FieldName = "viv_ds_tipo_voucher"})
      .Prop("viv_ds_voucher", &T::viv_ds_voucher, {.FieldName = "viv_ds_voucher"})
      .Prop("vei_cd_controle", &T::vei_cd_controle, {.FieldName = "vei_cd_controle"})
      .Prop("vei_vl_desconto_bruto", &T::vei_vl_desconto_bruto, {.FieldName = "vei_vl_desconto_bruto"})
      .Prop("vei_vl_acrescimo_bruto", &T::vei_vl_acrescimo_bruto, {.FieldName = "vei_vl_acrescimo_bruto"})
      .Prop("vei_vl_desconto_item", &T::vei_vl_desconto_item, {.FieldName = "vei_vl_desconto_item"})
      .Prop("vei_vl_acrescimo_item", &T::vei_vl_acrescimo_item, {.FieldName = "vei_vl_acrescimo_item"})
      .Prop("vei_vl_desc_fidelidade", &T::vei_vl_desc_fidelidade, {.FieldName = "vei_vl_desc_fidelidade"})
      .Prop("vei_vl_base_calc_fcp", &T::vei_vl_base_calc_fcp, {.FieldName = "vei_vl_base_calc_fcp"})
      .Prop("vei_vl_pr_fcp", &T::vei_vl_pr_fcp, {.FieldName = "vei_vl_pr_fcp"})
      .Prop("vei_vl_fcp", &T::vei_vl_fcp, {.FieldName = "vei_vl_fcp"})
      .Prop("vei_vl_integracao_preco_item", &T::vei_vl_integracao_preco_item)
      .Prop("vei_vl_integracao_subtotal_preco_item", &T::vei_vl_integracao_subtotal_preco_item)
      .Prop("pro_ds_referencia_web", &T::pro_ds_referencia_web)
      .Prop("vei_ds_data_hora", &T::vei_ds_data_hora)
      .Prop("vei_vl_especial_preco_base", &T::vei_vl_especial_preco_base)
      .Prop("vei_bl_especial_calculado", &T::vei_bl_especial_calculado)
      .Prop("vei_vl_preco_venda_calculado", &T::vei_vl_preco_venda_calculado)
      .Prop("vei_vl_preco_venda_final", &T::vei_vl_preco_venda_final)
      .Prop("vei_vl_preco_base_fiscal", &T::vei_vl_preco_base_fiscal, TipoDeclarado::Real)
      .Prop("ManterPrecoFiscalDefinido", &T::ManterPrecoFiscalDefinido)
      .Prop("vei_vl_subtotal_preco_venda_calculado", &T::vei_vl_subtotal_preco_venda_calculado)
      .Prop("vei_cd_tabela_preco", &T::vei_cd_tabela_preco)
      .Prop("vei_cd_produto", &T::vei_cd_produto)
      .Prop("vei_cd_funcionario", &T::vei_cd_funcionario)
      .Prop("vei_bl_preco_especial", &T::vei_bl_preco_especial)
      .Prop("vei_cd_produto_kit", &T::vei_cd_produto_kit)
      .Prop("pro_ds_produto", &T::pro_ds_produto)
      .Prop("pgr_ds_codigo_cartao_frota", &T::pgr_ds_codigo_cartao_frota)
      .Prop("pgr_ds_nome_cartao_frota", &T::pgr_ds_nome_cartao_frota)
      .Prop("vei_bl_lancado_voucher", &T::vei_bl_lancado_voucher)
      .Prop("IDVendaItem", &T::IDVendaItem)
      .Prop("Cliente", &T::Cliente)
      .Prop("Prazo", &T::Prazo)
      .Prop("TipoDeCartaoPagamento", &T::TipoDeCartaoPagamento)
      .Prop("CartaoDePreco", &T::CartaoDePreco)
      .Prop("TotalDescontosDigitado", &T::TotalDescontosDigitado)
      .Prop("DescontoDigitado", &T::DescontoDigitado)
      .Prop("AcrescimoDigitado", &T::AcrescimoDigitado)
      .Prop("DescontoAcrescimoAjuste", &T::DescontoAcrescimoAjuste)
      .Prop("QuantidadeDisponivel", &T::QuantidadeDisponivel)
      .Prop("vlr_Desconto", &T::vlr_Desconto)
      .Prop("vlr_Acrescimo", &T::vlr_Acrescimo)
      .Prop("vlr_ValorUnitarioTela", &T::vlr_ValorUnitarioTela)
      .Prop("vlr_DescontoAcrescimo", &T::vlr_DescontoAcrescimo)
      .Prop("vlr_PrecoFinal", &T::vlr_PrecoFinal)
      .Prop("vlr_DescontoRateio", &T::vlr_DescontoRateio)
      .Prop("vlr_AcrescimoRateio", &T::vlr_AcrescimoRateio)
      .Prop("vlr_RateioPrecoEspecial", &T::vlr_RateioPrecoEspecial)
      .Prop("vlr_desconto_inforlub", &T::vlr_desconto_inforlub)
      .Prop("DescontoIntegracaoDestacado", &T::DescontoIntegracaoDestacado)
      .Prop("vlr_FidelidadeDescontoRateio", &T::vlr_FidelidadeDescontoRateio)
      .Prop("vlr_FidelidadeDescontoDireto", &T::vlr_FidelidadeDescontoDireto)
      .Prop("vlr_FidelidadeDescontoCharruaTotal", &T::vlr_FidelidadeDescontoCharruaTotal)
      .Prop("vlr_FidelidadeDescontoCharruaUnitario", &T::vlr_FidelidadeDescontoCharruaUnitario)
      .Prop("CharruaIdentificadorTransacao", &T::CharruaIdentificadorTransacao)
      .Prop("CharruaIdentificadorOrigemDescricao", &T::CharruaIdentificadorOrigemDescricao)
      .Prop("CharruaIdentificadorOrigemTipo", &T::CharruaIdentificadorOrigemTipo)
      .Prop("TotalDescontoValidar", &T::TotalDescontoValidar)
      .Prop("AcrescimoIntegracaoDestacado", &T::AcrescimoIntegracaoDestacado)
      .Prop("vlr_OutrosA", &T::vlr_OutrosA)
      .Prop("vlr_OutrosB", &T::vlr_OutrosB)
      .Prop("vei_bl_comissao", &T::vei_bl_comissao)
      .Prop("xCodigoDigitado", &T::xCodigoDigitado)
      .Prop("CasasDecimais", &T::CasasDecimais)
      .Prop("Validacao", &T::Validacao)
      .Prop("vei_ds_produto_preco", &T::vei_ds_produto_preco)
      .Prop("vei_vl_pr_reducaoicms", &T::vei_vl_pr_reducaoicms)
      .Prop("Combustivel", &T::Combustivel)
      .Prop("PdvAntigo", &T::PdvAntigo)
      .Prop("lista_item_variavel", &T::lista_item_variavel)
      .Prop("PercentualDescontoMaximo", &T::PercentualDescontoMaximo)
      .Prop("ValorDescontoMaximo", &T::ValorDescontoMaximo)
      .Prop("lista_item_observacao", &T::lista_item_observacao)
      .Prop("vei_ds_nsu_origem_kmv", &T::vei_ds_nsu_origem_kmv)
      .Prop("vei_bl_imprimir_expedicao", &T::vei_bl_imprimir_expedicao)
      .Prop("UsaSat", &T::UsaSat)
      .Prop("DestacarDescontoAcrescimo", &T::DestacarDescontoAcrescimo)
      .Prop("SempreDestacarDescontoAcrescimo", &T::SempreDestacarDescontoAcrescimo)
      .Prop("SempreArredondar", &T::SempreArredondar)
      .Prop("vei_ds_ticket_sanvitron", &T::vei_ds_ticket_sanvitron, {.FieldName = "vei_ds_ticket_sanvitron"})
      .Prop("vei_bl_valida_centro_custo", &T::vei_bl_valida_centro_custo, {.FieldName = "vei_bl_valida_centro_custo"})
      .Prop("vei_vl_pr_red_bc_icms_efet", &T::vei_vl_pr_red_bc_icms_efet, {.FieldName = "vei_vl_pr_red_bc_icms_efet"})
      .Prop("vei_vl_bc_icms_efet", &T::vei_vl_bc_icms_efet, {.FieldName = "vei_vl_bc_icms_efet"})
      .Prop("vei_vl_pr_icms_efet", &T::vei_vl_pr_icms_efet, {.FieldName = "vei_vl_pr_icms_efet"})
      .Prop("vei_vl_icms_efet", &T::vei_vl_icms_efet, {.FieldName = "vei_vl_icms_efet"})
      .Prop("vei_cd_tipo_premmia", &T::vei_cd_tipo_premmia, {.FieldName = "vei_cd_tipo_premmia"})
      .Prop("vei_ds_codigo_premmia", &T::vei_ds_codigo_premmia, {.FieldName = "vei_ds_codigo_premmia"})
      .Prop("vei_ds_resgate_beneficio_premmia", &T::vei_ds_resgate_beneficio_premmia, {.FieldName = "vei_ds_resgate_beneficio_premmia"})
      .Prop("vei_ds_codigo_benef", &T::vei_ds_codigo_benef, {.FieldName = "vei_ds_codigo_benef"})
      .Prop("vei_cd_motivo_desoneracao", &T::vei_cd_motivo_desoneracao, {.FieldName = "vei_cd_motivo_desoneracao"})
      .Prop("vei_vl_icms_desonerado", &T::vei_vl_icms_desonerado, {.FieldName = "vei_vl_icms_desonerado"})
      .Prop("vei_ds_tipo_beneficio_premmia", &T::vei_ds_tipo_beneficio_premmia, {.FieldName = "vei_ds_tipo_beneficio_premmia"})
      .Prop("vei_bl_complemento", &T::vei_bl_complemento)
      .Prop("vei_cd_bico", &T::vei_cd_bico, {.FieldName = "vei_cd_bico"})
      .Prop("vei_cd_tanque", &T::vei_cd_tanque, {.FieldName = "vei_cd_tanque"})
      .Prop("vei_ds_csosn", &T::vei_ds_csosn, {.FieldName = "vei_ds_csosn"})
      .Prop("vei_vl_pr_red_bc_icms", &T::vei_vl_pr_red_bc_icms, TipoDeclarado::Real, {.FieldName = "vei_vl_pr_red_bc_icms"})
      .Prop("vei_vl_custo_unitario", &T::vei_vl_custo_unitario, {.FieldName = "vei_vl_custo_unitario"})
      .Prop("vei_vl_custo_medio", &T::vei_vl_custo_medio, {.FieldName = "vei_vl_custo_medio"})
      .Prop("vei_cd_produto_tribut_icms", &T::vei_cd_produto_tribut_icms, {.FieldName = "vei_cd_produto_tribut_icms"})
      .Prop("vei_cd_cbs_ibs", &T::vei_cd_cbs_ibs, {.FieldName = "vei_cd_cbs_ibs"})
      .Prop("vei_cd_cbs_ibs_classi_trib", &T::vei_cd_cbs_ibs_classi_trib, {.FieldName = "vei_cd_cbs_ibs_classi_trib"})
      .Prop("vei_ds_cbs_cst", &T::vei_ds_cbs_cst, {.FieldName = "vei_ds_cbs_cst"})
      .Prop("vei_ds_cbs_classi_trib", &T::vei_ds_cbs_classi_trib, {.FieldName = "vei_ds_cbs_classi_trib"})
      .Prop("vei_vl_bc_cbs", &T::vei_vl_bc_cbs, {.FieldName = "vei_vl_bc_cbs"})
      .Prop("vei_vl_aliquota_efetiva_cbs", &T::vei_vl_aliquota_efetiva_cbs, {.FieldName = "vei_vl_aliquota_efetiva_cbs"})
      .Prop("vei_vl_cbs", &T::vei_vl_cbs, {.FieldName = "vei_vl_cbs"})
      .Prop("vei_ds_ibs_cst", &T::vei_ds_ibs_cst, {.FieldName = "vei_ds_ibs_cst"})
      .Prop("vei_ds_ibs_classi_trib", &T::vei_ds_ibs_classi_trib, {.FieldName = "vei_ds_ibs_classi_trib"})
      .Prop("vei_vl_bc_ibs", &T::vei_vl_bc_ibs, {.FieldName = "vei_vl_bc_ibs"})
      .Prop("vei_vl_aliquota_efetiva_ibs", &T::vei_vl_aliquota_efetiva_ibs, {.FieldName = "vei_vl_aliquota_efetiva_ibs"})
      .Prop("vei_vl_ibs", &T::vei_vl_ibs, {.FieldName = "vei_vl_ibs"})
      .Prop("vei_vl_pr_ad_rem_cbs", &T::vei_vl_pr_ad_rem_cbs, {.FieldName = "vei_vl_pr_ad_rem_cbs"})
      .Prop("vei_vl_ad_rem_cbs", &T::vei_vl_ad_rem_cbs, {.FieldName = "vei_vl_ad_rem_cbs"})
      .Prop("vei_vl_pr_ad_rem_ibs", &T::vei_vl_pr_ad_rem_ibs, {.FieldName = "vei_vl_pr_ad_rem_ibs"})
      .Prop("vei_vl_ad_rem_ibs", &T::vei_vl_ad_rem_ibs, {.FieldName = "vei_vl_ad_rem_ibs"})
      .Prop("vei_vl_aliquota_cbs", &T::vei_vl_aliquota_cbs, {.FieldName = "vei_vl_aliquota_cbs"})
      .Prop("vei_vl_aliquota_Ibs", &T::vei_vl_aliquota_Ibs, {.FieldName = "vei_vl_aliquota_Ibs"})
      .Prop("vei_vl_reducao_aliquota", &T::vei_vl_reducao_aliquota, {.FieldName = "vei_vl_reducao_aliquota"})
      .Prop("vei_vl_reducao_aliquota_ibs", &T::vei_vl_reducao_aliquota_ibs, {.FieldName = "vei_vl_reducao_aliquota_ibs"})
      .Prop("vei_vl_pr_cofins_saida", &T::vei_vl_pr_cofins_saida)
      .Prop("vei_vl_pr_bc_cofins_saida", &T::vei_vl_pr_bc_cofins_saida)
      .Prop("vei_vl_pr_pis_saida", &T::vei_vl_pr_pis_saida)
      .Prop("vei_vl_pr_bc_pis_saida", &T::vei_vl_pr_bc_pis_saida)
      .Prop("viv_vl_taxa", &T::viv_vl_taxa)
      .Prop("viv_vl_taxa_total", &T::viv_vl_taxa_total);
  // Every write of the special-price flag, also from a row or a package, keeps its Boolean form.
  for (TPropriedade& p : d.propriedades) {
    // Matches on the property name given to Prop, not on the member, so renaming that string in
    // the chain would silently skip the override and reopen the stale-Boolean case.
    if (p.nome != "vei_fl_preco_especial") continue;
    // The replacement converts whatever value arrives (from a row or a package) to text and calls
    // the setter. For example, a column value "S" sets both the text and vei_bl_preco_especial to
    // true.
    p.gravar = [](TGenericEntity& e, const Valor& v) {
      std::string texto;
      detalhe::DeValor(v, texto);
      static_cast<T&>(e).vei_fl_preco_especial(std::move(texto));
    };
  }
  // The description is returned by value with the patched writer already inside its property list.
  return d;
}

// ---- Data access ----

std::vector<TVendaItem> TVendaItemDao::getItens(std::string_view psPedido) {
  // The sale reference is quoted through the connection's Literal rather than spliced raw. Items
  // come back in vei_cd_sequencia order, the same numbering LerChavesDosProdutos matches against.
  return readList("SELECT TVendaItem.* FROM TVendaItem WHERE TVendaItem.ven_ds_referencia = " +
                  Conexao().Literal(psPedido) + " ORDER BY TVendaItem.vei_cd_sequencia");
}

// Fills vei_cd_produto on items of one sale, taking the sale from the first item's reference;
// every item is assumed to belong to that same sale. An empty vector returns at once.
void TVendaItemDao::LerChavesDosProdutos(std::vector<TVendaItem>& itens) {
  if (itens.empty()) return;
  const std::string& pedido = itens.front().ven_ds_referencia;
  // The trimmed reference must parse as an integer from 1 to INT32_MAX. A reference such as "A12"
  // or "0" leaves every item untouched.
  const std::optional<std::int64_t> venda = LerInteiro(Trim(pedido), 1, INT32_MAX);
  if (!venda) return;
  // The generator numbers a sale's items in the order of their staged rows' keys.
  const std::string sql =
      "SELECT s.n, s.vmi_cd_produto, p.codpro FROM (SELECT i.vmi_cd_produto, row_number() OVER (ORDER BY "
      "i.vmi_cd_venda_mobile_item) AS n FROM venda_mobile_item i WHERE i.vmi_cd_venda_mobile = (SELECT "
      "max(m.vmo_cd_venda_mobile) FROM venda_mobile m WHERE m.vmo_cd_venda_referencia = " +
      std::to_string(*venda) + ")) s JOIN produtos p ON p.idq = s.vmi_cd_produto";
  // Maps each staged row's position n (1-based, in key order) to its product key and the product's
  // trimmed codpro. The query takes the latest staged sale (highest code) whose
  // vmo_cd_venda_referencia names this sale.
  std::map<int32_t, std::pair<int32_t, std::string>> porLinha;
  try {
    // Runs inside the caller's transaction under the named savepoint helper. A database failure is
    // then caught below, logged as a warning, and the items are returned unchanged instead of the
    // whole call failing.
    SobPontoDeSalvamento(Conexao(), "vorzo_chaves_produtos", [&] {
      const TResultado r = Conexao().Executar(sql);
      for (int i = 0; i < r.Linhas(); ++i) {
        // A row whose position or product key does not parse as an integer in 1..INT32_MAX is
        // skipped, so its item keeps whatever key it had.
        const auto linha = LerInteiro(r.Texto(i, 0), 1, INT32_MAX);
        const auto chave = LerInteiro(r.Texto(i, 1), 1, INT32_MAX);
        if (linha && chave) {
          porLinha[static_cast<int32_t>(*linha)] = {static_cast<int32_t>(*chave), Trim(r.Texto(i, 2))};
        }
      }
    });
  } catch (const ErroBanco& e) {
    GravarLogAviso("Itens da venda " + pedido + " sem as chaves dos produtos vendidos (lidos pelo código): " +
                   e.what());
    // After a failed read no item is touched, not even those the query might have matched before
    // failing.
    return;
  }
  // An item takes a key only when both its sequence equals a staged position and its trimmed
  // codpec equals that row's codpro. For example, item sequence 2 with codpec "123 " matches row
  // n=2 with codpro "123". If the staged rows were reordered or one was removed, the product check
  // fails and the key stays as it was.
  for (TVendaItem& item : itens) {
    const auto it = porLinha.find(item.vei_cd_sequencia);
    if (it != porLinha.end() && it->second.second == Trim(item.pro_ds_referencia)) {
      item.vei_cd_produto = it->second.first;
    }
  }
}

// Passes the item's product code, product key, quantity and stock code, with the variable-stock
// flag, to the product DAO on this same connection. The update therefore joins the caller's
// transaction.
void TVendaItemDao::atualizaEstoqueProduto(const TVendaItem& item, bool pbEstoqueVariavel) {
  TProdutoDao produtos(Conexao());
  produtos.atualizaEstoque(item.pro_ds_referencia, item.vei_cd_produto, pbEstoqueVariavel, item.vei_vl_quantidade,
                           item.vei_cd_estoque);
}

// Finds the row key of the item with this sale reference and sequence (controle), taking the
// lowest key when several rows share them. The result is 0 when there is no such row or the key is
// null.
int32_t TVendaItemDao::getCdVendaItem(const TVendaItem& item) {
  const TResultado r = Conexao().ExecutarComParametros(
      "SELECT vei_cd_itemped FROM itemped WHERE pedido = $1 AND controle = $2 ORDER BY vei_cd_itemped LIMIT 1",
      {item.ven_ds_referencia, std::to_string(item.vei_cd_sequencia)});
  if (r.Linhas() == 0 || r.Nulo(0, 0)) return 0;
  // std::stol throws on a non-numeric key; the result is then narrowed to 32 bits.
  return static_cast<int32_t>(std::stol(std::string(r.Texto(0, 0))));
}

// Unlike getItens, this reads raw itemped rows by their column names into an in-memory dataset,
// ordered by controle.
std::unique_ptr<TDataSetMemoria> TVendaItemDao::getItensToCds(std::string_view psPedido) {
  return CriaCdsSql("SELECT * FROM itemped WHERE pedido = " + Conexao().Literal(psPedido) + " ORDER BY controle");
}

// Each call consumes one value of the itemped_kit sequence. A PostgreSQL sequence value is not
// given back when the transaction rolls back, so kit identifiers can have gaps.
std::string TVendaItemDao::getProximoIdKit() {
  const TResultado r = Conexao().Executar("select nextval('itemped_kit')");
  return std::string(r.Texto(0, 0));
}

// Sums the lottery coupon copies of a sale over its items joined to their products by codpec =
// codpro. Items with no matching product are left out, and null values are read as 0.
int32_t TVendaItemDao::getQuantidadeViasCupomSorteio(std::string_view psPedido) {
  const TResultado r = Conexao().ExecutarComParametros(
      "SELECT coalesce(i.valitem, 0), coalesce(p.prs_vl_sorteio_a_partir_de, 0), "
      "coalesce(p.prs_vl_sorteio_a_cada, 0), coalesce(p.prs_cd_quant_vias_cupom_sorteio, 0) "
      "FROM itemped i JOIN produtos p ON p.codpro = i.codpec WHERE i.pedido = $1",
      {std::string(psPedido)});
  // The sum is accumulated in 64 bits and cast to 32 bits on return.
  int64_t vias = 0;
  for (int linha = 0; linha < r.Linhas(); ++linha) {
    // In decimal: 59.90 over a threshold of 50.00 with a step of 9.90 is exactly one step, where
    // the binary quotient is 0.9999999999999998.
    const Currency total = C(TextoPontoParaDouble(r.Texto(linha, 0)));
    const Currency aPartirDe = C(TextoPontoParaDouble(r.Texto(linha, 1)));
    const Currency aCada = C(TextoPontoParaDouble(r.Texto(linha, 2)));
    // coalesce keeps the copy count non-null, but text that is not an integer still makes
    // std::stoll throw and aborts the whole count.
    const int64_t porPasso = std::stoll(std::string(r.Texto(linha, 3)));
    // An item below the threshold adds nothing; for example, a total of 40.00 against a threshold
    // of 50.00 is skipped.
    if (aPartirDe > total) continue;
    // With no positive step, a positive threshold gives a flat porPasso once reached. For example,
    // threshold 50.00, step 0, 3 copies and a total of 60.00 add 3. With threshold and step both
    // zero, the item adds nothing.
    if (aCada.DezMilesimos() <= 0) {
      if (aPartirDe.DezMilesimos() > 0) vias += porPasso;
      continue;
    }
    // Whole steps above the threshold, computed by integer division of ten-thousandths, times the
    // copies per step. For example, a total of 120.00 against threshold 50.00 and step 20.00 gives
    // 700000 / 200000 = 3 steps; with 2 copies per step that adds 6. A total exactly at the
    // threshold gives 0 steps.
    vias += (total - aPartirDe).DezMilesimos() / aCada.DezMilesimos() * porPasso;
  }
  return static_cast<int32_t>(vias);
}

// Reads the sale's address record through its DAO on the given connection and answers only its
// pee_ds_uf field.
std::string UfCompradorDaVenda(std::string_view psPedido, TConexao& conexao) {
  TVendaEnderecoDao enderecos(conexao);
  return enderecos.Read(psPedido).pee_ds_uf;
}

}  // namespace vorzo
