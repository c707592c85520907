#include "records/Produto.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>

#include "records/ConfigPista.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/FiltroSql.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsSQL.hpp"
#include "framework/UtilsXE.hpp"
#include "platform/Caminhos.hpp"

namespace vorzo {

namespace {

constexpr const char* kSemGtin = "SEM GTIN";
// Marks a planned stock line that goes out as an error.
constexpr std::string_view kLinhaErro = "\x01ERRO";
// What QuantidadeDisponivelEmEstoque answers when nothing limits the sale.
constexpr double kQuantidadeIlimitada = 9999999;

// Replaces the plain store of a property with its setter, so that reads from the table and
// packages derive and cut as assignments in code do.
template <class V>
void UsarSetter(TDescricaoEntidade& d, std::string_view nome, void (TProduto::*setter)(V)) {
  for (TPropriedade& p : d.propriedades) {
    if (p.nome != nome) continue;
    p.gravar = [setter](TGenericEntity& e, const Valor& v) {
      std::decay_t<V> m{};
      detalhe::DeValor(v, m);
      (static_cast<TProduto&>(e).*setter)(std::move(m));
    };
    return;
  }
  throw Erro("TProduto: propriedade sem descrição: " + std::string(nome));
}

bool LerDouble(std::string_view texto, double& valor) {
  const std::string t = Trim(texto);
  if (t.empty()) return false;
  const char* fim = t.data() + t.size();
  const auto r = std::from_chars(t.data(), fim, valor);
  return r.ec == std::errc() && r.ptr == fim;
}

double DoubleDaColuna(const TResultado& r, int linha, int coluna) {
  double d = 0;
  if (linha < r.Linhas() && coluna < r.Colunas() && !r.Nulo(linha, coluna)) LerDouble(r.Texto(linha, coluna), d);
  return d;
}

std::string TextoDaColuna(const TResultado& r, int linha, int coluna) {
  if (linha >= r.Linhas() || coluna >= r.Colunas() || r.Nulo(linha, coluna)) return {};
  return Trim(r.Texto(linha, coluna));
}

int32_t InteiroDaColuna(const TResultado& r, int linha, int coluna) {
  if (linha >= r.Linhas() || coluna >= r.Colunas() || r.Nulo(linha, coluna)) return 0;
  return static_cast<int32_t>(LerInteiro(r.Texto(linha, coluna), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()).value_or(0));
}

// A member of a JSON parameter (UtilsXE::getCampoJson) as text; absent or null gives "".
std::string TextoDoParametro(std::string_view json, std::string_view campo) {
  const Valor v = UtilsXE::getCampoJson(json, campo);
  if (const auto* s = std::get_if<std::string>(&v)) return *s == "null" ? std::string() : Trim(*s);
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return TextoDecimalPonto(*d);
  return {};
}

// The member as a whole number; 0 when absent or not a number.
int64_t InteiroDoParametro(std::string_view json, std::string_view campo) {
  const Valor v = UtilsXE::getCampoJson(json, campo);
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) {
    return std::isfinite(*d) && std::fabs(*d) < 9e18 ? static_cast<int64_t>(*d) : 0;
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    return LerInteiro(*s).value_or(0);
  }
  return 0;
}

// A quantity in SQL text (decimal point, whatever the locale); a value that is not finite has
// no text the database would take.
std::string QuantidadeSql(double quantidade) {
  if (!std::isfinite(quantidade)) throw Erro("Quantidade inválida para a atualização de estoque.");
  return ValorParaSql(quantidade);
}

// ---- Filters given as text ----
// Only conditions "column operator value" joined by AND (and, where allowed, a leading WHERE and
// an ORDER BY over columns) are taken; the statement is rebuilt from the recognised parts, so a
// filter can never change the shape of the statement around it.

TFiltroSql MontarFiltro(const TConexao& conexao, std::string_view filtro, bool clausula) {
  static const TGramaticaFiltro kCondicao{.recusa = "Filtro de produtos não aceito"};
  static const TGramaticaFiltro kClausula{.recusa = "Filtro de produtos não aceito", .whereEOrdem = true};
  return MontarFiltroSql(filtro, DescricaoDe<TProduto>(), conexao, clausula ? kClausula : kCondicao);
}

bool ComparadorValido(std::string_view op) {
  static constexpr std::string_view kOperadores[] = {"=", "<>", "<", ">", "<=", ">="};
  return std::find(std::begin(kOperadores), std::end(kOperadores), op) != std::end(kOperadores);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TProduto

void TProduto::pro_ds_referencia(std::string valor) {
  // Codes typed with a leading check letter (six characters) are kept as the five-character code.
  FCodigoGravado = valor;
  FPro_ds_referencia = ContarCaracteres(valor) == 6 ? Copiar(valor, 2, 5) : std::move(valor);
}

void TProduto::pro_ds_produto(std::string valor) {
  FPro_ds_produto = ContarCaracteres(valor) < 36 ? std::move(valor) : PrimeirosCaracteres(valor, 35);
}

void TProduto::pro_ds_resumido(std::string valor) {
  FPro_ds_resumido = ContarCaracteres(valor) <= 20 ? std::move(valor) : PrimeirosCaracteres(valor, 20);
}

void TProduto::pds_vl_pr_desconto(double valor) {
  FPds_vl_pr_desconto = valor;
  pro_fl_desconto = valor <= 0 ? "N" : "S";
}

void TProduto::pro_cd_produto_lmc(int32_t valor) {
  FPro_cd_produto_lmc = valor;
  pro_ds_cod_lmc = std::to_string(valor);
}

void TProduto::pro_fl_tipo(std::string valor) {
  pro_fl_possui_lmc = "N";
  static const std::pair<std::string_view, std::string_view> kTipos[] = {
      {"C", "COMBUSTIVEL"}, {"P", "PRODUTO"}, {"I", "INSUMO"}, {"O", "COMPOSTO"},
      {"U", "USO CONSUMO"}, {"K", "KIT"},     {"S", "SERVICO"}};
  FPro_fl_tipo = std::move(valor);
  for (const auto& [letra, palavra] : kTipos) {
    if (FPro_fl_tipo == letra) {
      FPro_fl_tipo = palavra;
      break;
    }
  }
  if (FPro_fl_tipo == "COMBUSTIVEL") pro_fl_possui_lmc = "S";
}

bool TProduto::GrupoCombustivel() const { return pro_ds_grupo == "001" || FPro_fl_tipo == "COMBUSTIVEL"; }

std::string TProduto::getCodigoBarras() const {
  std::string codigo = Trim(pro_ds_codigo_barra);
  return ContarCaracteres(codigo) < 8 ? std::string(kSemGtin) : codigo;
}

bool TProduto::BloqueiaEstoqueNegativo() const {
  return pun_fl_vende_estoque_negativo != "S" && !GrupoCombustivel() && pti_ds_cst_saida != "090" &&
         pti_ds_cst_saida != "099";
}

bool TProduto::VerificaCadastroCorretoProduto(bool bpSimplesNacional) const {
  static constexpr std::string_view kFinais[] = {"00", "20", "30", "40", "41", "60", "61",
                                                 "70", "99", "02", "15", "53", "90"};
  const std::string fim = Copiar(pti_ds_cst_saida, 2, 2);
  if (std::find(std::begin(kFinais), std::end(kFinais), fim) == std::end(kFinais)) return false;
  if (pti_vl_pr_icms_saida <= 0 && fim == "00" && !bpSimplesNacional) return false;
  if (pun_vl_preco_venda <= 0) return false;
  return !Trim(FPro_ds_produto).empty();
}

TDescricaoEntidade TProduto::Descrever() {
  TDescricaoEntidade d = Descricao<TProduto>("TProduto")
      .TableName("PRODUTOS")
      .KeyField("IDQ")
      .ReferenceField("CODPRO")
      .Prop("pro_cd_produto", &TProduto::pro_cd_produto, {.FieldName = "IDQ"})
      .Prop("pro_ds_referencia", &TProduto::FPro_ds_referencia, {.FieldName = "CODPRO"})
      .Prop("pro_ds_produto", &TProduto::FPro_ds_produto, {.FieldName = "NOMPRO"})
      .Prop("pro_ds_resumido", &TProduto::FPro_ds_resumido, {.FieldName = "DESCRICAO_RESUMIDA"})
      .Prop("pro_ds_grupo", &TProduto::pro_ds_grupo, {.FieldName = "CODGRU"})
      .Prop("pro_ds_unidade_medida_venda", &TProduto::pro_ds_unidade_medida_venda, {.FieldName = "UNI"})
      .Prop("pti_ds_cst_saida", &TProduto::pti_ds_cst_saida, {.FieldName = "CSTSAI"})
      .Prop("pun_vl_quantidade", &TProduto::pun_vl_quantidade, TipoDeclarado::Real, {.FieldName = "QTDEAT"})
      .Prop("pti_vl_pr_icms_saida", &TProduto::pti_vl_pr_icms_saida, TipoDeclarado::Real, {.FieldName = "PERICMSE"})
      .Prop("ptp_vl_pr_cofins_saida", &TProduto::ptp_vl_pr_cofins_saida, TipoDeclarado::Real, {.FieldName = "PERCOF"})
      .Prop("ptp_vl_pr_pis_saida", &TProduto::ptp_vl_pr_pis_saida, TipoDeclarado::Real, {.FieldName = "PERPIS"})
      .Prop("pun_vl_preco_venda", &TProduto::pun_vl_preco_venda, TipoDeclarado::Real, {.FieldName = "VALVENDA"})
      .Prop("pun_vl_preco_custo", &TProduto::pun_vl_preco_custo, TipoDeclarado::Real, {.FieldName = "CUSTO"})
      .Prop("pro_ds_cod_lmc", &TProduto::pro_ds_cod_lmc, {.FieldName = "CODLMC"})
      .Prop("pun_vl_preco_compra", &TProduto::pun_vl_preco_compra, TipoDeclarado::Real, {.FieldName = "PRECO_COMPRA"})
      .Prop("pro_ds_unidade_medida_compra", &TProduto::pro_ds_unidade_medida_compra, {.FieldName = "UNICOMPRA"})
      .Prop("pun_fl_vende_estoque_negativo", &TProduto::pun_fl_vende_estoque_negativo, {.FieldName = "VENDEESTOQUENEGATIVO"})
      .Prop("pro_fl_estoque", &TProduto::pro_fl_estoque, {.FieldName = "POSSUI_ESTOQUE"})
      .Prop("pro_ds_ncm", &TProduto::pro_ds_ncm, {.FieldName = "NCM"})
      .Prop("pun_fl_ativo", &TProduto::pun_fl_ativo, {.FieldName = "ATIVO"})
      .Prop("pro_fl_participa_premiacao", &TProduto::pro_fl_participa_premiacao, {.FieldName = "PRO_PARTICIPAPREMIACAO"})
      .Prop("ptp_ds_cst_pis_saida", &TProduto::ptp_ds_cst_pis_saida, {.FieldName = "CST_PIS_SAI"})
      .Prop("ptp_ds_cst_cofins_saida", &TProduto::ptp_ds_cst_cofins_saida, {.FieldName = "CST_COFINS_SAI"})
      .Prop("ptp_ds_cst_pis_entrada", &TProduto::ptp_ds_cst_pis_entrada, {.FieldName = "CST_PIS_ENT"})
      .Prop("ptp_ds_cst_cofins_entrada", &TProduto::ptp_ds_cst_cofins_entrada, {.FieldName = "CST_COFINS_ENT"})
      .Prop("pro_ds_codigo_receita", &TProduto::pro_ds_codigo_receita, {.FieldName = "CODIGO_NATUREZA_RECEITA"})
      .Prop("pro_fl_balanca", &TProduto::pro_fl_balanca, {.FieldName = "BALANCA"})
      .Prop("pro_fl_vende_fracionado", &TProduto::pro_fl_vende_fracionado, {.FieldName = "VENDEFRACIONADO"})
      .Prop("pro_ds_md5", &TProduto::pro_ds_md5, {.FieldName = "PRO_DS_MD5"})
      .Prop("pro_fl_possui_lmc", &TProduto::pro_fl_possui_lmc, {.FieldName = "POSSUI_LMC"})
      .Prop("pro_fl_tipo", &TProduto::FPro_fl_tipo, {.FieldName = "TPPROD"})
      .Prop("pro_fl_desconto", &TProduto::pro_fl_desconto, {.FieldName = "DESCONTO"})
      .Prop("pds_vl_pr_desconto", &TProduto::FPds_vl_pr_desconto, TipoDeclarado::Real, {.FieldName = "PERDESCONTO"})
      .Prop("prl_fl_tipo", &TProduto::prl_fl_tipo, {.FieldName = "TPCOMBUSTIVEL"})
      .Prop("ccu_ds_referencia", &TProduto::ccu_ds_referencia, {.FieldName = "CODCCU"})
      .Prop("prc_vl_comissao", &TProduto::prc_vl_comissao, TipoDeclarado::Real, {.FieldName = "PERCOM"})
      .Prop("pro_ds_cest", &TProduto::pro_ds_cest, {.FieldName = "CEST"})
      .Prop("pro_ds_anp", &TProduto::pro_ds_anp, {.FieldName = "CODIGO_ANP"})
      .Prop("pro_cd_imagem_touch", &TProduto::pro_cd_imagem_touch, {.FieldName = "IMAGEMTOUCH"})
      .Prop("pro_cd_posicao_touch", &TProduto::pro_cd_posicao_touch, {.FieldName = "POSICAOTOUCH"})
      .Prop("pti_ds_csosn", &TProduto::pti_ds_csosn, {.FieldName = "CSOSN"})
      .Prop("pro_vl_fator_premiacao", &TProduto::pro_vl_fator_premiacao, TipoDeclarado::Real, {.FieldName = "PRO_VL_FATOR_PREMIACAO"})
      .Prop("pro_vl_quant_min_premiacao", &TProduto::pro_vl_quant_min_premiacao, TipoDeclarado::Real, {.FieldName = "PRO_VL_QUANT_MIN_PREMIACAO"})
      .Prop("pro_fl_gera_pedido", &TProduto::pro_fl_gera_pedido, {.FieldName = "PRO_FL_GERA_PEDIDO"})
      .Prop("pro_cd_produto_sub_grupo", &TProduto::pro_cd_produto_sub_grupo, {.FieldName = "PRO_CD_PRODUTO_SUB_GRUPO"})
      .Prop("pro_ds_cfop_saida", &TProduto::pro_ds_cfop_saida, {.FieldName = "pro_ds_cfop_saida"})
      .Prop("pro_vl_preco_minimo", &TProduto::pro_vl_preco_minimo, TipoDeclarado::Real, {.FieldName = "PRECO_MINIMO"})
      .Prop("pun_fl_tabela_preco", &TProduto::pun_fl_tabela_preco, {.FieldName = "pun_fl_tabela_preco"})
      .Prop("pun_vl_tabela_preco", &TProduto::pun_vl_tabela_preco, TipoDeclarado::Real, {.FieldName = "pun_vl_tabela_preco"})
      .Prop("pro_ds_codigo_barra", &TProduto::pro_ds_codigo_barra, {.FieldName = "codbar"})
      .Prop("pun_vl_iss_percentual", &TProduto::pun_vl_iss_percentual, TipoDeclarado::Real, {.FieldName = "periss"})
      .Prop("pro_ds_cod_abrasf", &TProduto::pro_ds_cod_abrasf, {.FieldName = "pro_ds_cod_abrasf"})
      .Prop("pro_ds_cod_benef", &TProduto::pro_ds_cod_benef, {.FieldName = "PRO_DS_COD_BENEF"})
      .Prop("pro_ds_referencia_web", &TProduto::pro_ds_referencia_web, {.FieldName = "pro_ds_referencia"})
      .Prop("pgl_vl_pr_glp", &TProduto::pgl_vl_pr_glp, TipoDeclarado::Real, {.FieldName = "pgl_vl_pr_glp"})
      .Prop("pgl_vl_pr_gas_natural", &TProduto::pgl_vl_pr_gas_natural, TipoDeclarado::Real, {.FieldName = "pgl_vl_pr_gas_natural"})
      .Prop("pgl_vl_pr_gas_natural_importado", &TProduto::pgl_vl_pr_gas_natural_importado, TipoDeclarado::Real, {.FieldName = "pgl_vl_pr_gas_natural_importado"})
      .Prop("pgl_vl_partida", &TProduto::pgl_vl_partida, TipoDeclarado::Real, {.FieldName = "pgl_vl_partida"})
      .Prop("pro_fl_destaca_insumos", &TProduto::pro_fl_destaca_insumos, {.FieldName = "pro_fl_destaca_insumos"})
      .Prop("pun_ds_fabricante", &TProduto::pun_ds_fabricante, {.FieldName = "pun_ds_fabricante"})
      .Prop("pti_vl_pr_fcp", &TProduto::pti_vl_pr_fcp, TipoDeclarado::Real, {.FieldName = "pti_vl_pr_fcp"})
      .Prop("pro_fl_usa_codigo_barra", &TProduto::pro_fl_usa_codigo_barra, {.FieldName = "pro_fl_usa_codigo_barras"})
      .Prop("pro_ds_identificador_tmpay", &TProduto::pro_ds_identificador_tmpay, {.FieldName = "pro_ds_identificador_tmpay"})
      .Prop("ipp_ds_codigo", &TProduto::ipp_ds_codigo, {.FieldName = "ipp_ds_codigo"})
      .Prop("ipp_cd_tipo_componente", &TProduto::ipp_cd_tipo_componente, {.FieldName = "ipp_cd_tipo_componente"})
      .Prop("ipp_fl_estoque", &TProduto::ipp_fl_estoque, {.FieldName = "ipp_fl_estoque"})
      .Prop("ipp_cd_qtd_km", &TProduto::ipp_cd_qtd_km, {.FieldName = "ipp_cd_qtd_km"})
      .Prop("ipp_ds_descricao_pro_frotas", &TProduto::ipp_ds_descricao_pro_frotas, {.FieldName = "ipp_ds_descricao_pro_frotas"})
      .Prop("pro_fl_depto_selcon", &TProduto::pro_fl_depto_selcon, {.FieldName = "pro_fl_depto_selcon"})
      .Prop("sel_ds_cod_mix", &TProduto::sel_ds_cod_mix, {.FieldName = "sel_ds_cod_mix"})
      .Prop("sel_ds_ean_pac", &TProduto::sel_ds_ean_pac, {.FieldName = "sel_ds_ean_pac"})
      .Prop("sel_ds_cod_produto", &TProduto::sel_ds_cod_produto, {.FieldName = "sel_ds_cod_produto"})
      .Prop("sel_ds_cod_barra_principal", &TProduto::sel_ds_cod_barra_principal, {.FieldName = "sel_ds_cod_barra_principal"})
      .Prop("pro_fl_envia_gtin", &TProduto::pro_fl_envia_gtin, {.FieldName = "pro_fl_envia_gtin"})
      .Prop("pro_cd_quant_compl_sem_cobr", &TProduto::pro_cd_quant_compl_sem_cobr, {.FieldName = "pro_cd_quant_compl_sem_cobr"})
      .Prop("pun_vl_preco_venda_c", &TProduto::pun_vl_preco_venda_c, TipoDeclarado::Real, {.FieldName = "pun_vl_preco_venda_c"})
      .Prop("pti_cd_motivo_desoneracao", &TProduto::pti_cd_motivo_desoneracao, {.FieldName = "pti_cd_motivo_desoneracao"})
      .Prop("pun_fl_bc_preco_venda", &TProduto::pun_fl_bc_preco_venda, {.FieldName = "pun_fl_bc_preco_venda"})
      .Prop("pro_bl_imprimir_expedicao", &TProduto::pro_bl_imprimir_expedicao, {.FieldName = "pro_bl_imprimir_expedicao"})
      .Prop("pun_vl_pmpf", &TProduto::pun_vl_pmpf, {.FieldName = "pun_vl_pmpf"})
      .Prop("pun_vl_pr_pmpf_estadual", &TProduto::pun_vl_pr_pmpf_estadual, {.FieldName = "pun_vl_pr_pmpf_estadual"})
      .Prop("pun_vl_pr_pmpf_federal", &TProduto::pun_vl_pr_pmpf_federal, {.FieldName = "pun_vl_pr_pmpf_federal"})
      .Prop("pro_ds_codigo_premmia", &TProduto::pro_ds_codigo_premmia, {.FieldName = "pro_ds_codigo_premmia"})
      .Prop("codigo_premmia", &TProduto::codigo_premmia, {.FieldName = "codigo_premmia"})
      .Prop("bcc_dt_data_final_br", &TProduto::bcc_dt_data_final_br, {.FieldName = "bcc_dt_data_final_br"})
      .Prop("pro_ds_codigo_externo", &TProduto::pro_ds_codigo_externo, {.FieldName = "pro_ds_codigo_externo"})
      .Prop("pro_pr_mono_icms_ret", &TProduto::pro_pr_mono_icms_ret, {.FieldName = "pro_pr_mono_icms_ret"})
      .Prop("pro_cd_produto_grupo", &TProduto::pro_cd_produto_grupo)
      .Prop("pro_cd_produto_lmc", &TProduto::FPro_cd_produto_lmc)
      .Prop("GrupoCombustivel", &TProduto::FGrupoCombustivel)
      .Prop("pun_vl_densidade", &TProduto::pun_vl_densidade, TipoDeclarado::Real, {.FieldName = "pun_vl_densidade"})
      .Prop("pti_vl_pr_red_bc_icms", &TProduto::pti_vl_pr_red_bc_icms, TipoDeclarado::Real, {.FieldName = "pti_vl_pr_red_bc_icms"})
      .Prop("pti_vl_pr_red_bc_icms_st", &TProduto::pti_vl_pr_red_bc_icms_st, TipoDeclarado::Real, {.FieldName = "pti_vl_pr_red_bc_icms_st"})
      .Prop("pro_Vl_Pr_Mistura_Biodisel", &TProduto::pro_Vl_Pr_Mistura_Biodisel, TipoDeclarado::Real, {.FieldName = "pro_Vl_Pr_Mistura_Biodisel"})
      .Prop("pro_js_produto_origem", &TProduto::pro_js_produto_origem, {.FieldName = "pro_js_produto_origem"})
      .Prop("ipp_ds_cod_grupo", &TProduto::ipp_ds_cod_grupo, {.FieldName = "ipp_ds_cod_grupo"})
      .Prop("gfp_cd_codigo_gasfourus", &TProduto::gfp_cd_codigo_gasfourus, {.FieldName = "gfp_cd_codigo_gasfourus"})
      .Prop("pro_cd_produto_sub_grupo_b", &TProduto::pro_cd_produto_sub_grupo_b, {.FieldName = "pro_cd_produto_sub_grupo_b"})
      .Prop("pro_cd_produto_sub_grupo_c", &TProduto::pro_cd_produto_sub_grupo_c, {.FieldName = "pro_cd_produto_sub_grupo_c"})
      .Prop("ptc_vl_pr_ir", &TProduto::ptc_vl_pr_ir, {.FieldName = "ptc_vl_pr_ir"})
      .Prop("ptc_vl_pr_bc_ir", &TProduto::ptc_vl_pr_bc_ir, {.FieldName = "ptc_vl_pr_bc_ir"})
      .Prop("ptc_vl_pr_bc_csll", &TProduto::ptc_vl_pr_bc_csll, {.FieldName = "ptc_vl_pr_bc_csll"})
      .Prop("ptc_vl_pr_csll", &TProduto::ptc_vl_pr_csll, {.FieldName = "ptc_vl_pr_csll"})
      .Prop("brp_ds_posicao_livre", &TProduto::brp_ds_posicao_livre, {.FieldName = "brp_ds_posicao_livre"})
      .Prop("brp_ds_ean_br", &TProduto::brp_ds_ean_br, {.FieldName = "brp_ds_ean_br"})
      .Prop("pti_cd_produto_tribut_icms", &TProduto::pti_cd_produto_tribut_icms, {.FieldName = "pti_cd_produto_tribut_icms"})
      .Prop("pun_ds_unidade_tributavel", &TProduto::pun_ds_unidade_tributavel, {.FieldName = "pun_ds_unidade_tributavel"})
      .Prop("pun_vl_conversao_tributavel", &TProduto::pun_vl_conversao_tributavel, {.FieldName = "pun_vl_conversao_tributavel"})
      .Prop("ptp_vl_pr_bc_pis_saida", &TProduto::ptp_vl_pr_bc_pis_saida, {.FieldName = "ptp_vl_pr_bc_pis_saida"})
      .Prop("ptp_vl_pr_bc_cofins_saida", &TProduto::ptp_vl_pr_bc_cofins_saida, {.FieldName = "ptp_vl_pr_bc_cofins_saida"})
      .Prop("pun_ds_unidade_medida_etiqueta", &TProduto::pun_ds_unidade_medida_etiqueta, {.FieldName = "pun_ds_unidade_medida_etiqueta"})
      .Prop("pun_vl_preco_unidade_medida", &TProduto::pun_vl_preco_unidade_medida, {.FieldName = "pun_vl_preco_unidade_medida"})
      .Prop("pun_vl_custo_unitario", &TProduto::pun_vl_custo_unitario, {.FieldName = "pun_vl_custo_unitario"})
      .Prop("pun_vl_custo_medio", &TProduto::pun_vl_custo_medio, {.FieldName = "pun_vl_custo_medio"})
      .Prop("pun_vl_ad_rem_cbs", &TProduto::pun_vl_ad_rem_cbs, {.FieldName = "pun_vl_ad_rem_cbs"})
      .Prop("pun_vl_ad_rem_ibs", &TProduto::pun_vl_ad_rem_ibs, {.FieldName = "pun_vl_ad_rem_ibs"})
      .Prop("ctp_cd_cbs_ibs_classi_trib", &TProduto::ctp_cd_cbs_ibs_classi_trib, {.FieldName = "ctp_cd_cbs_ibs_classi_trib"})
      .Prop("tid_vl_aliquota", &TProduto::tid_vl_aliquota, {.FieldName = "tid_vl_aliquota"})
      .Prop("QuantidadeDefinida", &TProduto::QuantidadeDefinida)
      .Prop("CodigoAbastecimento", &TProduto::CodigoAbastecimento);

  UsarSetter(d, "pro_ds_referencia", &TProduto::pro_ds_referencia);
  UsarSetter(d, "pro_ds_produto", &TProduto::pro_ds_produto);
  UsarSetter(d, "pro_ds_resumido", &TProduto::pro_ds_resumido);
  UsarSetter(d, "pds_vl_pr_desconto", &TProduto::pds_vl_pr_desconto);
  UsarSetter(d, "pro_cd_produto_lmc", &TProduto::pro_cd_produto_lmc);
  UsarSetter(d, "pro_fl_tipo", &TProduto::pro_fl_tipo);
  // GrupoCombustivel is read-only: it shows the derived value and ignores writes.
  for (TPropriedade& p : d.propriedades) {
    if (p.nome != "GrupoCombustivel") continue;
    p.ler = [](const TGenericEntity& e) { return Valor(static_cast<const TProduto&>(e).GrupoCombustivel()); };
    p.gravar = [](TGenericEntity&, const Valor&) {};
  }
  return d;
}

// ---------------------------------------------------------------------------------------------
// TProdutoDao: reads

TProduto TProdutoDao::ReadReferencia(std::string_view referencia) {
  // An empty code names no product (a blank CODPRO row is not "the" product of an empty code).
  if (Trim(referencia).empty()) return TProduto();
  return ReadObject("SELECT TProduto.* FROM TProduto WHERE TProduto.pro_ds_referencia = " +
                    Conexao().Literal(referencia) + " ORDER BY TProduto.pro_cd_produto LIMIT 1");
}

TProduto TProdutoDao::ReadIDQ(int32_t chave) {
  return ReadObject("SELECT TProduto.* FROM TProduto WHERE TProduto.pro_cd_produto = " + std::to_string(chave));
}

std::vector<TProduto> TProdutoDao::ReadListaPorTipo(std::string_view tipo) {
  return readList("SELECT * FROM produtos WHERE tpprod = " + Conexao().Literal(tipo) +
                      " AND ativo = 'S' ORDER BY codpro, idq",
                  false);
}

TProduto TProdutoDao::readPorCodigoExterno(std::string_view codigo) {
  if (Trim(codigo).empty()) return TProduto();
  return ReadObject("SELECT * FROM produtos WHERE pro_ds_codigo_externo = " + Conexao().Literal(codigo) +
                        " ORDER BY idq LIMIT 1",
                    false);
}

TProduto TProdutoDao::readPorCodigoPremmiaBarras(std::string_view codigoPremmia, std::string_view codigoBarras) {
  std::vector<std::string> condicoes;
  if (!codigoPremmia.empty()) condicoes.push_back("p.codigo_premmia = " + Conexao().Literal(codigoPremmia));
  if (!codigoBarras.empty()) {
    const std::string padrao = Conexao().Literal(PadraoLikeContem(codigoBarras));
    condicoes.push_back(
        "(EXISTS (SELECT 1 FROM produto_cbarra b WHERE b.codproduto = p.codpro AND (b.cbarra LIKE " + padrao +
        " ESCAPE '\\' OR lpad(b.cbarra, 14, '0') LIKE " + padrao + " ESCAPE '\\'))" +
        " OR lpad(p.brp_ds_ean_br, 14, '0') LIKE " + padrao + " ESCAPE '\\')");
  }
  // Neither code: nothing to look for (not "any product").
  if (condicoes.empty()) return TProduto();
  std::string sql = "SELECT p.* FROM produtos p WHERE " + condicoes[0];
  if (condicoes.size() > 1) sql += " OR " + condicoes[1];
  return ReadObject(sql + " ORDER BY p.idq LIMIT 1", false);
}

// ---------------------------------------------------------------------------------------------
// The products of one sale

const TProduto& TProdutosDaVenda::PorChave(int32_t chave) {
  if (auto it = porChave_.find(chave); it != porChave_.end()) return it->second;
  return porChave_[chave] = TProdutoDao(conexao_).ReadIDQ(chave);
}

const TProduto& TProdutosDaVenda::PorCodigo(const std::string& codigo) {
  if (auto it = porCodigo_.find(codigo); it != porCodigo_.end()) return it->second;
  const TProduto& lido = porCodigo_[codigo] = TProdutoDao(conexao_).ReadReferencia(codigo);
  // The row of a code is also the row of its key.
  if (lido.pro_cd_produto != 0) porChave_.try_emplace(lido.pro_cd_produto, lido);
  return lido;
}

void TProdutosDaVenda::LerChaves(const std::vector<int32_t>& chaves) {
  std::string lista;
  std::vector<int32_t> pedidas;
  for (const int32_t chave : chaves) {
    if (porChave_.count(chave) || std::find(pedidas.begin(), pedidas.end(), chave) != pedidas.end()) continue;
    pedidas.push_back(chave);
    lista += (lista.empty() ? "" : ", ") + std::to_string(chave);
  }
  if (lista.empty()) return;
  for (TProduto& p : TProdutoDao(conexao_).readList("SELECT TProduto.* FROM TProduto WHERE TProduto.pro_cd_produto IN (" +
                                                    lista + ") ORDER BY TProduto.pro_cd_produto")) {
    porChave_.try_emplace(p.pro_cd_produto, std::move(p));
  }
  // A key without a row reads as the empty product, as its own read gives it.
  for (const int32_t chave : pedidas) porChave_.try_emplace(chave, TProduto());
}

void TProdutosDaVenda::LerCodigos(const std::vector<std::string>& codigos) {
  std::string lista;
  for (const std::string& codigo : codigos) {
    if (Trim(codigo).empty() || porCodigo_.count(codigo)) continue;
    lista += (lista.empty() ? "" : ", ") + conexao_.Literal(codigo);
  }
  if (lista.empty()) return;
  for (TProduto& p : TProdutoDao(conexao_).readList("SELECT TProduto.* FROM TProduto WHERE TProduto.pro_ds_referencia IN (" +
                                                    lista + ") ORDER BY TProduto.pro_cd_produto")) {
    // Rows come by key: the first of a code is the one its own read would give. A code that no
    // row equals exactly (padding) is left to its own read.
    const std::string codigo = p.CodigoGravado();
    porChave_.try_emplace(p.pro_cd_produto, p);
    if (std::find(codigos.begin(), codigos.end(), codigo) != codigos.end()) porCodigo_.try_emplace(codigo, std::move(p));
  }
}

void TProdutosDaVenda::EstoqueMovido(int32_t chave, double quantidade) {
  if (auto it = porChave_.find(chave); it != porChave_.end()) it->second.pun_vl_quantidade = quantidade;
  for (auto& [codigo, produto] : porCodigo_) {
    if (produto.pro_cd_produto == chave) produto.pun_vl_quantidade = quantidade;
  }
}

// ---------------------------------------------------------------------------------------------
// Stock

void TProdutoDao::atualizaEstoque(std::string_view psReferenciaProduto, int32_t piCdProduto, bool pbEstoqueVariavel,
                                  double pdQuantidade, int32_t piCdEstoque) {
  AtualizarEstoque({{std::string(psReferenciaProduto), piCdProduto, pbEstoqueVariavel, pdQuantidade, piCdEstoque}},
                   nullptr);
}

void TProdutoDao::atualizaEstoque(std::string_view psReferenciaProduto, int32_t piCdProduto, bool pbEstoqueVariavel,
                                  double pdQuantidade, int32_t piCdEstoque, TProdutosDaVenda& produtosDaVenda) {
  AtualizarEstoque({{std::string(psReferenciaProduto), piCdProduto, pbEstoqueVariavel, pdQuantidade, piCdEstoque}},
                   &produtosDaVenda);
}

void TProdutoDao::atualizaEstoque(const std::vector<TMovimentoEstoque>& movimentos,
                                  TProdutosDaVenda& produtosDaVenda) {
  AtualizarEstoque(movimentos, &produtosDaVenda);
}

// The moves of the products (kits taken apart) in the order the items and their components come,
// each with the log lines that come before its statement; the lines after the last move wait in
// `pendentes`.
struct TProdutoDao::PlanoEstoque {
  struct Movimento {
    int32_t produto = 0;
    std::string referencia;
    int32_t estoque = 0;
    double quantidade = 0;
    std::string quantidadeSql;
    std::string sqlLog;  // the product's statement as a move of its own would send it
    bool daVenda = false;  // a product the sale's products learn the stock of
    std::vector<std::string> antes;
  };
  std::vector<Movimento> movimentos;
  std::vector<std::string> pendentes;
};

void TProdutoDao::AtualizarEstoque(const std::vector<TMovimentoEstoque>& movimentos,
                                   TProdutosDaVenda* produtosDaVenda) {
  PlanoEstoque plano;
  try {
    for (const TMovimentoEstoque& m : movimentos) {
      std::vector<std::pair<int32_t, std::string>> kits;
      PlanejarEstoque(m.referencia, m.chave, m.estoqueVariavel, m.quantidade, m.estoque, kits, produtosDaVenda,
                      plano);
    }
  } catch (...) {
    // The moves before the one refused are written as they were before it was reached.
    MoverEstoque(plano, produtosDaVenda);
    throw;
  }
  MoverEstoque(plano, produtosDaVenda);
}

void TProdutoDao::PlanejarEstoque(std::string referencia, int32_t chave, bool estoqueVariavel, double quantidade,
                                  int32_t estoque, std::vector<std::pair<int32_t, std::string>>& kits,
                                  TProdutosDaVenda* produtosDaVenda, PlanoEstoque& plano) {
  plano.pendentes.push_back("Atualização saldo estoque -> Produto: " + referencia + " - piCdProduto: " +
                            std::to_string(chave) + " - piCdEstoque: " + std::to_string(estoque) +
                            " - pdQuantidade: " + TextoDecimal(quantidade));
  const std::string quantidadeSql = QuantidadeSql(quantidade);

  TProduto produto;
  if (chave > 0) {
    // The key names the row itself. The code kept in memory need not: a six-character code is kept
    // as its last five characters, which may be another product's code.
    produto = produtosDaVenda ? produtosDaVenda->PorChave(chave) : ReadIDQ(chave);
    if (Trim(referencia).empty()) referencia = produto.pro_ds_referencia();
  } else if (!Trim(referencia).empty()) {
    produto = produtosDaVenda ? produtosDaVenda->PorCodigo(referencia) : ReadReferencia(referencia);
  } else {
    throw Erro("Atualização de estoque sem produto: informe a referência ou o código do produto.");
  }
  if (produto.pro_cd_produto == 0) {
    plano.pendentes.push_back(std::string(kLinhaErro) + "Atualização saldo estoque -> Produto não encontrado: " +
                              referencia + " - piCdProduto: " + std::to_string(chave) + " - estoque não alterado");
    return;
  }
  // Everything below addresses the product by the key of the row just read: the code kept in
  // memory may differ from the stored one (six-character codes), the key cannot.
  const std::string chaveProduto = std::to_string(produto.pro_cd_produto);

  if (produto.pro_fl_tipo() == "KIT") {
    if (estoqueVariavel) return;  // the POS decrements the components it chose itself
    for (const auto& [chaveKit, nome] : kits) {
      if (chaveKit != produto.pro_cd_produto) continue;
      std::string caminho;
      for (const auto& k : kits) caminho += k.second + " -> ";
      throw Erro("Kit circular: o kit " + referencia + " faz parte da própria composição (" + caminho + referencia +
                 "). Estoque não atualizado.");
    }
    struct Componente {
      std::string referencia;
      int32_t chave;
      double quantidade;
    };
    std::vector<Componente> componentes;
    {
      const TResultado r = Conexao().Executar(
          "SELECT pi.codpro_insumo, pi.quantidade, p.idq FROM produtos_insumos pi "
          "JOIN produtos p ON p.codpro = pi.codpro_insumo "
          "WHERE pi.codpro_composto = (SELECT k.codpro FROM produtos k WHERE k.idq = " +
          chaveProduto + ")");
      for (int i = 0; i < r.Linhas(); ++i) {
        componentes.push_back({TextoDaColuna(r, i, 0), InteiroDaColuna(r, i, 2), DoubleDaColuna(r, i, 1)});
      }
    }
    kits.emplace_back(produto.pro_cd_produto, referencia);
    for (const Componente& c : componentes) {
      PlanejarEstoque(c.referencia, c.chave, false, quantidade * c.quantidade, estoque, kits, nullptr, plano);
    }
    kits.pop_back();
    return;
  }

  PlanoEstoque::Movimento m;
  m.produto = produto.pro_cd_produto;
  m.referencia = referencia;
  m.estoque = estoque;
  m.quantidade = quantidade;
  m.quantidadeSql = quantidadeSql;
  // A null stock counts as 0, so that the sale still moves it.
  m.sqlLog = UtilsSQL::ConverteClasseToSQL(
      "UPDATE TProduto SET TProduto.pun_vl_quantidade = COALESCE( TProduto.pun_vl_quantidade , 0 ) - " +
      quantidadeSql + " WHERE TProduto.pro_cd_produto = " + chaveProduto);
  m.daVenda = produtosDaVenda != nullptr;
  m.antes = std::move(plano.pendentes);
  plano.pendentes.clear();
  plano.movimentos.push_back(std::move(m));
}

namespace {

// A planned line that says the stock was not moved goes out as an error line.
void RegistrarLinhaEstoque(std::string_view linha) {
  if (linha.substr(0, kLinhaErro.size()) == kLinhaErro) {
    GravarLogErro(linha.substr(kLinhaErro.size()));
  } else {
    GravarLog(linha);
  }
}

// The value a stored double has after the statement subtracts that SQL number from it: the server
// reads the number as the nearest double and subtracts in double precision. (from_chars reads
// the point whatever the process's locale.)
double Menos(double valor, const std::string& quantidadeSql) {
  double quantidade = 0;
  std::from_chars(quantidadeSql.data(), quantidadeSql.data() + quantidadeSql.size(), quantidade);
  return valor - quantidade;
}

}  // namespace

void TProdutoDao::MoverEstoque(PlanoEstoque& plano, TProdutosDaVenda* produtosDaVenda) {
  using Movimento = PlanoEstoque::Movimento;
  std::vector<Movimento>& movimentos = plano.movimentos;
  const auto registrarPendentes = [&] {
    for (const std::string& linha : plano.pendentes) RegistrarLinhaEstoque(linha);
    plano.pendentes.clear();
  };
  // A move's lines as its own statement would have logged them.
  const auto registrarMovimento = [](const Movimento& m) {
    for (const std::string& linha : m.antes) RegistrarLinhaEstoque(linha);
    GravarLog("SQL-UPDATE: " + m.sqlLog);
  };
  if (movimentos.empty()) {
    registrarPendentes();
    return;
  }
  // Each product (each product's balance at a location) moves by its items' quantities one after
  // another, as the statements of one item after another would: the same subtractions in the
  // same order give the same double. The rows are locked in key order, so that two sales of the
  // same products wait for each other instead of locking each other out. A product's lock is the
  // one its update takes, which does not wait for the rows that only refer to it (a sale's staged
  // items): a stronger one would wait for every other sale that staged the product, and theirs for
  // this one.
  std::vector<int32_t> produtos;
  std::map<int32_t, std::string> subtracoesProduto;
  std::vector<std::pair<int32_t, int32_t>> saldos;
  std::map<std::pair<int32_t, int32_t>, std::string> subtracoesSaldo;
  for (const Movimento& m : movimentos) {
    if (!subtracoesProduto.count(m.produto)) produtos.push_back(m.produto);
    subtracoesProduto[m.produto] += " - " + m.quantidadeSql;
    const std::pair<int32_t, int32_t> saldo{m.produto, m.estoque};
    if (!subtracoesSaldo.count(saldo)) saldos.push_back(saldo);
    subtracoesSaldo[saldo] += " - " + m.quantidadeSql;
  }
  std::string casosProduto, listaProduto;
  for (const int32_t p : produtos) {
    const std::string chave = std::to_string(p);
    casosProduto += " WHEN " + chave + " THEN COALESCE(p.qtdeat, 0)" + subtracoesProduto[p];
    listaProduto += (listaProduto.empty() ? "" : ", ") + chave;
  }
  std::string casosSaldo, listaSaldo;
  for (const auto& [p, e] : saldos) {
    const std::string chave = std::to_string(p), local = std::to_string(e);
    casosSaldo += " WHEN s.sle_cd_produto = " + chave + " AND s.sle_cd_estoque = " + local +
                  " THEN COALESCE(s.sle_vl_estoque, 0)" + subtracoesSaldo[{p, e}];
    listaSaldo += (listaSaldo.empty() ? "" : ", ") + ("(" + chave + ", " + local + ")");
  }

  // The stock before the moves, each row read under its lock (so the value is the one the moves
  // start from), and after them.
  std::map<int32_t, std::pair<double, double>> estoques;
  std::map<std::pair<int32_t, int32_t>, double> anteriores;
  try {
    const TResultado movido = Conexao().Executar(
        "UPDATE produtos p SET qtdeat = CASE p.idq" + casosProduto +
        " ELSE p.qtdeat END FROM (SELECT idq, COALESCE(qtdeat, 0) AS anterior FROM produtos WHERE idq IN (" +
        listaProduto + ") ORDER BY idq FOR NO KEY UPDATE) a WHERE p.idq = a.idq RETURNING a.idq, a.anterior, p.qtdeat");
    for (int i = 0; i < movido.Linhas(); ++i) {
      estoques[InteiroDaColuna(movido, i, 0)] = {DoubleDaColuna(movido, i, 1),
                                                 movido.Nulo(i, 2) ? 0 : DoubleDaColuna(movido, i, 2)};
    }
    const TResultado saldo = Conexao().Executar(
        "UPDATE saldo_estoque s SET sle_vl_estoque = CASE" + casosSaldo +
        " ELSE s.sle_vl_estoque END FROM (SELECT sle_cd_produto, sle_cd_estoque, COALESCE(sle_vl_estoque, 0) AS "
        "anterior FROM saldo_estoque WHERE (sle_cd_produto, sle_cd_estoque) IN (VALUES " + listaSaldo +
        ") ORDER BY sle_cd_produto, sle_cd_estoque FOR UPDATE) a WHERE s.sle_cd_produto = a.sle_cd_produto AND "
        "s.sle_cd_estoque = a.sle_cd_estoque RETURNING a.sle_cd_produto, a.sle_cd_estoque, a.anterior");
    for (int i = 0; i < saldo.Linhas(); ++i) {
      anteriores[{InteiroDaColuna(saldo, i, 0), InteiroDaColuna(saldo, i, 1)}] += DoubleDaColuna(saldo, i, 2);
    }
  } catch (...) {
    for (const Movimento& m : movimentos) registrarMovimento(m);
    registrarPendentes();
    throw;
  }

  // Each move's lines as its own statements would have logged them, with the stock it started from.
  std::map<int32_t, double> estoqueAtual;
  std::map<int32_t, int> restantes;
  for (const Movimento& m : movimentos) ++restantes[m.produto];
  std::map<int32_t, double> paraAVenda;
  for (const Movimento& m : movimentos) {
    registrarMovimento(m);
    if (auto e = estoques.find(m.produto); e == estoques.end()) {
      // The sale is made and its stock is not: someone must put the stock right.
      GravarLogErro("Atualização saldo estoque -> Produto: " + m.referencia + " - nenhuma linha de PRODUTOS alterada");
    } else {
      double& atual = estoqueAtual.try_emplace(m.produto, e->second.first).first->second;
      // The last move leaves what the statement stored.
      atual = --restantes[m.produto] == 0 ? e->second.second : Menos(atual, m.quantidadeSql);
      if (m.daVenda) paraAVenda[m.produto] = atual;
    }
    auto a = anteriores.find({m.produto, m.estoque});
    if (a == anteriores.end()) continue;
    const double anterior = a->second;
    GravarLog("Atualização saldo_estoque -> Produto: " + m.referencia + " - Saldo anterior: " + TextoDecimal(anterior) +
              " - Quantidade Vendida: " + TextoDecimal(m.quantidade) +
              " - Saldo calculado: " + TextoDecimal(anterior - m.quantidade));
    a->second = Menos(anterior, m.quantidadeSql);
  }
  registrarPendentes();
  // The sale's products learn the quantity the move stored.
  if (produtosDaVenda) {
    for (const auto& [produto, quantidade] : paraAVenda) produtosDaVenda->EstoqueMovido(produto, quantidade);
  }
}

double TProdutoDao::QuantidadeDisponivelEmEstoque(int32_t piIdqProduto, int32_t piCdEstoque,
                                                  std::string_view psComparador,
                                                  bool ConfigPDVBloqueiaEstoqueNegativo) {
  const std::string comparador = Trim(psComparador);
  // Checked before anything else: the operator goes into the statement.
  if (piCdEstoque != 0 && !ComparadorValido(comparador)) {
    throw Erro("Operador de comparação de estoque inválido: " + comparador);
  }
  const TProduto produto = ReadIDQ(piIdqProduto);
  if ((!ConfigPDVBloqueiaEstoqueNegativo && !produto.BloqueiaEstoqueNegativo()) || produto.pro_fl_tipo() == "KIT") {
    return kQuantidadeIlimitada;
  }
  std::string sql =
      "SELECT COALESCE(SUM(COALESCE(s.sle_vl_estoque, p.qtdeat)), 0) FROM saldo_estoque s "
      "JOIN produtos p ON p.idq = s.sle_cd_produto "
      "WHERE s.sle_cd_produto = " +
      std::to_string(piIdqProduto) +
      " AND EXISTS (SELECT 1 FROM estoque e WHERE e.est_cd_estoque = s.sle_cd_estoque AND e.est_bl_venda_pdv)";
  if (piCdEstoque != 0) sql += " AND s.sle_cd_estoque " + comparador + " " + std::to_string(piCdEstoque);
  return DoubleDaColuna(Conexao().Executar(sql), 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Barcodes

std::string TProdutoDao::PrimeiroTexto(const std::string& sql) { return TextoDaColuna(Conexao().Executar(sql), 0, 0); }

namespace {
// Main barcodes first (a null flag counts as not main), then by the barcode text.
constexpr const char* kOrdemBarras = " ORDER BY pcb_bl_principal DESC NULLS LAST, cbarra";
}  // namespace

std::string TProdutoDao::readCodigoBarrasNfce(std::string_view referencia) {
  const TResultado r = Conexao().Executar("SELECT cbarra FROM produto_cbarra WHERE codproduto = " +
                                          Conexao().Literal(referencia) + kOrdemBarras + " LIMIT 1");
  return r.Linhas() == 0 ? std::string(kSemGtin) : TextoDaColuna(r, 0, 0);
}

bool TProdutoDao::existeCodigoBarras(std::string_view referencia, std::string_view codigoBarras) {
  return Conexao()
             .Executar("SELECT 1 FROM produto_cbarra WHERE codproduto = " + Conexao().Literal(referencia) +
                       " AND cbarra = " + Conexao().Literal(codigoBarras) + " LIMIT 1")
             .Linhas() > 0;
}

std::string TProdutoDao::CodigoBarraReferencia(std::string_view referencia) {
  return PrimeiroTexto("SELECT cbarra FROM produto_cbarra WHERE codproduto = " + Conexao().Literal(referencia) +
                       " ORDER BY cbarra LIMIT 1");
}

std::string TProdutoDao::CodigoBarraReferenciaPrincipal(std::string_view referencia, bool somentePrincipal) {
  return PrimeiroTexto("SELECT cbarra FROM produto_cbarra WHERE codproduto = " + Conexao().Literal(referencia) +
                       (somentePrincipal ? " AND pcb_bl_principal" : "") + kOrdemBarras + " LIMIT 1");
}

std::string TProdutoDao::CodigoDeBarras(std::string_view referencia) {
  return PrimeiroTexto("SELECT string_agg(cbarra, ' / '" + std::string(kOrdemBarras) +
                       ") FROM produto_cbarra WHERE codproduto = " + Conexao().Literal(referencia));
}

std::string TProdutoDao::LerProdutoPeloCodigoDeBarras(std::string_view codigoBarras) {
  return PrimeiroTexto("SELECT codproduto FROM produto_cbarra WHERE cbarra = " + Conexao().Literal(codigoBarras) +
                       " ORDER BY pcb_bl_principal DESC NULLS LAST, codproduto LIMIT 1");
}

std::string TProdutoDao::GetCodigoBarraToCodigoProduto(std::string_view codigoBarras) {
  return TextoDaColuna(Conexao().ExecutarComParametros(
                           "SELECT codproduto FROM produto_cbarra WHERE cbarra = $1"
                           " ORDER BY pcb_bl_principal DESC NULLS LAST, codproduto LIMIT 1",
                           {std::string(codigoBarras)}),
                       0, 0);
}

// ---------------------------------------------------------------------------------------------
// Single values

std::string TProdutoDao::DescricaoANP(std::string_view codigoAnp) {
  return PrimeiroTexto("SELECT anp_ds_produto FROM anp WHERE anp_ds_codigo_anp = " + Conexao().Literal(codigoAnp) +
                       " ORDER BY anp_ds_produto LIMIT 1");
}

int32_t TProdutoDao::RetornaQuantidadeComplementosGratuitos(std::string_view referencia) {
  return InteiroDaColuna(Conexao().Executar("SELECT pro_cd_quant_compl_sem_cobr FROM produtos WHERE codpro = " +
                                            Conexao().Literal(referencia) + " ORDER BY idq LIMIT 1"),
                         0, 0);
}

namespace {
bool Verdadeiro(const TResultado& r) { return r.Linhas() > 0 && !r.Nulo(0, 0) && r.Texto(0, 0) == "t"; }
}  // namespace

bool TProdutoDao::VerificaDisponibilidadeCashBackGrupo(std::string_view referencia) {
  return Verdadeiro(Conexao().Executar(
      "SELECT g.pgr_bl_cash_back FROM produtos p JOIN grupos g ON g.codi = p.codgru WHERE p.codpro = " +
      Conexao().Literal(referencia) + " ORDER BY p.idq, g.idq LIMIT 1"));
}

bool TProdutoDao::VerificaDisponibilidadeDescontoCashBackGrupo(std::string_view referencia) {
  return Verdadeiro(Conexao().Executar(
      "SELECT g.pgr_bl_resgatar_cash_back FROM produtos p JOIN grupos g ON g.codi = p.codgru WHERE p.codpro = " +
      Conexao().Literal(referencia) + " ORDER BY p.idq, g.idq LIMIT 1"));
}

bool TProdutoDao::LiberadoResgateKVM(std::string_view referencia) {
  const std::string hoje = "CAST('" + FormatarDataIso(AgoraDias()) + "' AS date)";
  return Conexao()
             .Executar("SELECT 1 FROM produtos WHERE codpro = " + Conexao().Literal(referencia) +
                       " AND ipp_cd_qtd_km > 0 AND " + hoje + " BETWEEN ipp_dt_ini AND ipp_dt_fim LIMIT 1")
             .Linhas() > 0;
}

bool TProdutoDao::ProdutosLiberadoParaOCliente(std::string_view psCliente, std::string_view psProduto,
                                               int32_t pClvCdClienteVeiculo) {
  auto contem = [&psProduto](const TResultado& r) {
    for (int i = 0; i < r.Linhas(); ++i) {
      if (TextoDaColuna(r, i, 0) == psProduto) return true;
    }
    return false;
  };
  if (pClvCdClienteVeiculo > 0) {
    const TResultado veiculo = Conexao().Executar(
        "SELECT cvp_ds_produto_referencia FROM cliente_veiculo_produto WHERE cvp_ds_cliente_referencia = " +
        Conexao().Literal(psCliente) + " AND cvp_cd_cliente_veiculo = " + std::to_string(pClvCdClienteVeiculo));
    if (veiculo.Linhas() > 0) return contem(veiculo);
  }
  const TResultado cliente =
      Conexao().Executar("SELECT codpro FROM clientes_produtos WHERE cliente = " + Conexao().Literal(psCliente));
  return cliente.Linhas() == 0 || contem(cliente);
}

void TProdutoDao::atualizarPrecoProduto(std::string_view referencia, double valor) {
  if (!std::isfinite(valor)) throw Erro("Preço inválido para o produto " + std::string(referencia) + ".");
  Conexao().ExecutarComParametros("UPDATE produtos SET valvenda = $1 WHERE codpro = $2",
                                  {detalhe::TextoDoubleExato(valor), std::string(referencia)});
}

// ---------------------------------------------------------------------------------------------
// Fleet programme

namespace {
// The price column of the level the company gives fleet programmes; A (the sale price) for an
// empty or unknown level.
std::string ColunaPrecoProFrotas(TConexao& conexao) {
  const TResultado r = conexao.Executar("SELECT unn_fl_preco_pro_frotas FROM empresa LIMIT 1");
  const std::string nivel = MaiusculasAscii(TextoDaColuna(r, 0, 0));
  if (nivel == "B") return "pun_vl_tabela_preco";
  if (nivel == "C") return "pun_vl_preco_venda_c";
  return "valvenda";
}
}  // namespace

double TProdutoDao::consultarPrecoProFrotas(int32_t chave) {
  const std::string coluna = ColunaPrecoProFrotas(Conexao());
  return DoubleDaColuna(
      Conexao().Executar("SELECT COALESCE(" + coluna + ", 0) FROM produtos WHERE idq = " + std::to_string(chave)), 0,
      0);
}

TResultado TProdutoDao::consultarProdutosProFrotasPrecosModificados() {
  const std::string coluna = "p." + ColunaPrecoProFrotas(Conexao());
  return Conexao().Executar("SELECT p.idq, COALESCE(" + coluna + ", 0) AS valor, p.codigo_anp, f.ppf_cd_produto "
                            "FROM produtos p LEFT JOIN preco_pro_frotas f ON f.ppf_cd_produto = p.idq "
                            "WHERE p.tpprod = 'COMBUSTIVEL' AND COALESCE(f.ppf_vl_preco, 0) <> COALESCE(" +
                            coluna + ", 0) ORDER BY p.idq");
}

// ---------------------------------------------------------------------------------------------
// Lists

TResultado TProdutoDao::ConsultarProdutos() {
  return Conexao().Executar(
      "SELECT p.idq AS codigo, p.nompro AS nome, p.ativo, p.valvenda AS preco, p.qtdeat AS estoque, "
      "g.grupo, p.vendeestoquenegativo AS vende_estoque_negativo "
      "FROM produtos p JOIN grupos g ON g.codi = p.codgru WHERE p.tpprod = 'PRODUTO'");
}

namespace {

// The products of the cost centres whose code contains the POS setting, tied to the product.
std::string CondicaoCentroCusto(const TConexao& conexao, const TConfigPistaPDV& config) {
  return " AND EXISTS ( SELECT 1 FROM centrocusto c JOIN centro_custo_produto ccp ON ccp.ccp_cd_centro_custo = c.idq"
         " WHERE c.codcc LIKE " +
         conexao.Literal(PadraoLikeContem(config.CentroDeCusto)) +
         " ESCAPE '\\' AND ccp.pro_ds_referencia = TProduto.pro_ds_referencia )";
}

// Type, price, activity, name and barcode filters of the terminals' product search.
std::string CondicoesBusca(const TConexao& conexao, std::string_view texto, std::string_view codigoBarras) {
  std::string sql =
      " WHERE TProduto.pro_fl_tipo = 'PRODUTO' AND TProduto.pun_vl_preco_venda > 0 AND TProduto.pun_fl_ativo = 'S'";
  if (!texto.empty()) {
    sql += " AND UPPER( TProduto.pro_ds_resumido ) LIKE UPPER( " + conexao.Literal(PadraoLikeContem(texto)) +
           " ) ESCAPE '\\'";
  }
  if (!codigoBarras.empty()) {
    sql += " AND EXISTS ( SELECT 1 FROM produto_cbarra b WHERE b.codproduto = TProduto.pro_ds_referencia"
           " AND b.cbarra LIKE " +
           conexao.Literal(PadraoLikeContem(codigoBarras)) + " ESCAPE '\\' )";
  }
  return sql;
}

std::string ColunasBusca(int32_t estoque, std::string_view desconto) {
  return "TProduto.pro_cd_produto as pro_cd_produto , TProduto.pro_ds_resumido as pro_ds_produto ,"
         " TProduto.pun_vl_preco_venda as pun_vl_preco_venda ,"
         " ( SELECT SUM( s.sle_vl_estoque ) FROM saldo_estoque s WHERE s.sle_cd_produto = TProduto.pro_cd_produto"
         " AND s.sle_cd_estoque = " +
         std::to_string(estoque) +
         " ) as pun_vl_quantidade ,"
         " TProduto.pun_fl_vende_estoque_negativo as pun_fl_vende_estoque_negativo ,"
         " TProduto.pro_ds_referencia as pro_ds_referencia , TProduto.pro_vl_preco_minimo as pro_vl_preco_minimo , " +
         std::string(desconto) + " , TProduto.pds_vl_pr_desconto as perdesconto";
}

}  // namespace

TResultado TProdutoDao::ConsultarProdutos(std::string_view pBuscaTexto, std::string_view pBarCode,
                                          const TConfigPistaPDV& vConfPistaPDV, int32_t cdEstoque) {
  std::string sql = "SELECT DISTINCT " +
                    ColunasBusca(cdEstoque,
                                 "CASE WHEN COALESCE( TProduto.pds_vl_pr_desconto , 0 ) = 0 THEN 'N' ELSE 'S' END"
                                 " as desconto") +
                    " FROM TProduto" + CondicoesBusca(Conexao(), pBuscaTexto, pBarCode);
  if (pBuscaTexto.empty() && pBarCode.empty()) sql += " AND TProduto.pro_cd_posicao_touch > 0";
  sql += CondicaoCentroCusto(Conexao(), vConfPistaPDV) + " ORDER BY 6 , 1";
  return Conexao().Executar(ConverterPrimeiraForma(sql));
}

TResultado TProdutoDao::ConsultarProdutosVendidos(std::string_view pBuscaTexto, std::string_view pBarCode,
                                                  const TConfigPistaPDV& vConfPistaPDV, int32_t cdEstoque) {
  const std::string sql =
      "SELECT " + ColunasBusca(cdEstoque, "TProduto.pro_fl_desconto as pro_fl_desconto") +
      " , CAST( ( SELECT COALESCE( SUM( i.quant ) , 0 ) FROM itemped i WHERE i.codpec = TProduto.pro_ds_referencia"
      " ) AS double precision ) as quantidade FROM TProduto" +
      CondicoesBusca(Conexao(), pBuscaTexto, pBarCode) + CondicaoCentroCusto(Conexao(), vConfPistaPDV) +
      " ORDER BY quantidade DESC , 6 , 1 LIMIT 20";
  return Conexao().Executar(ConverterPrimeiraForma(sql));
}

std::vector<TVinculoInsumo> TProdutoDao::ConsultarVinculoInsumo(std::string_view ReferenciaProduto) {
  // A fixed row names its component; a variable row lists its choices in itens_variavel.
  const std::string sql =
      "SELECT CASE WHEN pi.codpro_insumo IS NOT NULL THEN 'fixo' "
      "WHEN el.item ->> 'PRK_CD_PRODUTO_INSUMO' IS NOT NULL THEN 'variavel' END AS tipoinsumo, "
      "CASE WHEN pi.codpro_insumo IS NOT NULL THEN fx.nompro ELSE el.item ->> 'PRO_DS_PRODUTO' END AS nomeinsumo, "
      "fx.brp_ds_ean_br AS vinculoinsumofixo, "
      "vr.brp_ds_ean_br AS vinculoinsumovariavel, "
      "k.brp_ds_posicao_livre AS posicaolivre, "
      "CASE WHEN pi.codpro_insumo IS NOT NULL THEN pi.codpro_insumo "
      "ELSE el.item ->> 'PRK_DS_PRODUTO_INSUMO_REFERENCIA' END AS codigoinsumo "
      "FROM produtos k "
      "JOIN produtos_insumos pi ON pi.codpro_composto = k.codpro "
      "LEFT JOIN produtos fx ON fx.codpro = pi.codpro_insumo "
      "LEFT JOIN LATERAL json_array_elements(CASE WHEN pi.codpro_insumo IS NULL "
      "AND json_typeof(CAST(pi.itens_variavel AS json)) = 'array' THEN CAST(pi.itens_variavel AS json) END) "
      "AS el(item) ON true "
      "LEFT JOIN produtos vr ON CAST(vr.idq AS text) = el.item ->> 'PRK_CD_PRODUTO_INSUMO' "
      "WHERE k.tpprod = 'KIT' AND k.codpro = " +
      Conexao().Literal(ReferenciaProduto) +
      " AND (pi.codpro_insumo IS NOT NULL OR el.item IS NOT NULL) "
      "ORDER BY tipoinsumo, codigoinsumo, nomeinsumo";
  const TResultado r = Conexao().Executar(sql);
  std::vector<TVinculoInsumo> lista;
  lista.reserve(static_cast<std::size_t>(r.Linhas()));
  for (int i = 0; i < r.Linhas(); ++i) {
    lista.push_back({TextoDaColuna(r, i, 0), TextoDaColuna(r, i, 1), TextoDaColuna(r, i, 2), TextoDaColuna(r, i, 3),
                     TextoDaColuna(r, i, 4), TextoDaColuna(r, i, 5)});
  }
  return lista;
}

namespace {

// Stock columns per product: the total over all locations and the given location's balance,
// standard quantity and quantity to restock.
std::string ColunasEstoque(int64_t estoque) {
  const std::string local =
      " FROM saldo_estoque s WHERE s.sle_cd_produto = TProduto.pro_cd_produto AND s.sle_cd_estoque = " +
      std::to_string(estoque) + " ) AS numeric(18,4) )";
  return "CAST( COALESCE( ( SELECT SUM( s.sle_vl_estoque ) FROM saldo_estoque s"
         " WHERE s.sle_cd_produto = TProduto.pro_cd_produto ) , 0 ) AS numeric(18,4) ) as estoque_total ,"
         " CAST( ( SELECT SUM( s.sle_vl_estoque )" +
         local + " as estoque_pdv , CAST( ( SELECT SUM( s.sle_vl_padrao )" + local +
         " as estoque_padrao , CAST( ( SELECT SUM( s.sle_vl_padrao - s.sle_vl_estoque )" + local +
         " as quantidade_repor";
}

constexpr const char* kListaBarras =
    "( SELECT string_agg( b.cbarra , ' / ' ORDER BY b.pcb_bl_principal DESC NULLS LAST , b.cbarra )"
    " FROM produto_cbarra b WHERE b.codproduto = TProduto.pro_ds_referencia ) as lista_codigo_de_barras";

constexpr const char* kProdutoDoToque =
    "p.tpprod IN ('PRODUTO', 'KIT') AND p.valvenda > 0 AND p.posicaotouch > 0 AND p.ativo = 'S'";

}  // namespace

std::string TProdutoDao::ConsultarListaProdutos(std::string_view psParametro) {
  const int64_t estoque = InteiroDoParametro(psParametro, "CdEstoque");
  const std::string grupo = TextoDoParametro(psParametro, "CodigoGrupo");
  const std::string produto = TextoDoParametro(psParametro, "CodigoProduto");
  const int64_t subGrupo = InteiroDoParametro(psParametro, "CodigoSubGrupo");
  const int64_t abastecimento = InteiroDoParametro(psParametro, "CodigoAbastecimento");

  std::string preco = "ROUND( CAST( TProduto.pun_vl_preco_venda AS numeric ) , 2 )";
  if (abastecimento > 0) {
    preco = "COALESCE( ( SELECT a.pu FROM abastecimentos a WHERE a.controle = " + std::to_string(abastecimento) +
            " ) , " + preco + " )";
  }
  std::string sql =
      "SELECT TProduto.pro_cd_imagem_touch as pro_cd_imagemtouch ,"
      " ( SELECT g.imagemtouch FROM grupos g WHERE g.codi = TProduto.pro_ds_grupo ORDER BY g.idq LIMIT 1 )"
      " as gru_cd_imagemtouch , TProduto.pro_cd_posicao_touch as posicaotouch , " +
      std::to_string(abastecimento) +
      " as codigoabastecimento ,"
      " CAST( ( SELECT COALESCE( SUM( i.quant ) , 0 ) FROM itemped i WHERE i.codpec = TProduto.pro_ds_referencia"
      " ) AS double precision ) as quantidade ,"
      " TProduto.pro_ds_referencia as pro_ds_referencia , TProduto.pro_ds_produto as pro_ds_produto ,"
      " TProduto.pro_cd_produto as pro_cd_produto ,"
      " TProduto.pro_ds_unidade_medida_venda as pro_ds_unidade_medida_venda ,"
      " TProduto.pro_cd_quant_compl_sem_cobr as pro_cd_quant_compl_sem_cobr ,"
      " CAST( " +
      preco + " AS double precision ) as pun_vl_preco_venda , " + kListaBarras + " , " + ColunasEstoque(estoque) +
      " , TProduto.pro_cd_imagem_touch as pro_cd_imagem FROM TProduto";
  if (!produto.empty()) {
    sql += " WHERE TProduto.pro_ds_referencia = " + Conexao().Literal(produto);
  } else {
    sql += " WHERE TProduto.pro_fl_tipo IN ( 'PRODUTO' , 'KIT' ) AND TProduto.pun_vl_preco_venda > 0"
           " AND TProduto.pro_cd_posicao_touch > 0 AND TProduto.pun_fl_ativo = 'S'";
  }
  if (!grupo.empty()) sql += " AND TProduto.pro_ds_grupo = " + Conexao().Literal(grupo);
  if (subGrupo != 0) {
    const std::string n = std::to_string(subGrupo);
    sql += " AND ( TProduto.pro_cd_produto_sub_grupo = " + n + " OR TProduto.pro_cd_produto_sub_grupo_b = " + n +
           " OR TProduto.pro_cd_produto_sub_grupo_c = " + n + " )";
  }
  sql += " ORDER BY TProduto.pro_cd_posicao_touch , TProduto.pro_ds_referencia , TProduto.pro_cd_produto";
  return ConsultarSql(ConverterPrimeiraForma(sql), false, true);
}

std::string TProdutoDao::ConsultarListaGrupos(std::string_view /*psParametro*/) {
  return ConsultarSql(
      "SELECT g.imagemtouch AS gru_cd_imagemtouch, g.codi AS gru_ds_referencia, g.grupo AS gru_ds_grupo, "
      "g.idq AS gru_cd_grupo, g.pgr_cd_imagem, 0 AS psg_cd_produto_sub_grupo_pai FROM grupos g "
      "WHERE EXISTS (SELECT 1 FROM produtos p WHERE p.codgru = g.codi AND " +
          std::string(kProdutoDoToque) + ") ORDER BY g.imagemtouch, g.grupo, g.idq",
      false, true);
}

std::string TProdutoDao::ConsultarListaSubGrupos(std::string_view psParametro) {
  const std::string digitos = SomenteNumeros(psParametro);
  // Too many digits: no such group.
  const int64_t numero = digitos.empty() ? 0 : LerInteiro(digitos).value_or(-1);
  const std::string n = std::to_string(numero);
  const std::string condicao = psParametro.find('g') != std::string_view::npos
                                   ? "s.psg_cd_produto_sub_grupo_pai = 0 AND s.psg_cd_produto_grupo = " + n
                                   : "s.psg_cd_produto_sub_grupo_pai = " + n;
  return ConsultarSql(
      "SELECT CAST('' AS varchar(10)) AS gru_ds_referencia, s.psg_ds_produto_sub_grupo AS gru_ds_grupo, "
      "s.psg_cd_produto_sub_grupo AS gru_cd_grupo, s.psg_cd_imagem AS pgr_cd_imagem, s.psg_cd_produto_sub_grupo_pai "
      "FROM produto_sub_grupo s WHERE " +
          condicao +
          " AND EXISTS (SELECT 1 FROM produtos p WHERE s.psg_cd_produto_sub_grupo IN (p.pro_cd_produto_sub_grupo, "
          "p.pro_cd_produto_sub_grupo_b, p.pro_cd_produto_sub_grupo_c) AND " +
          kProdutoDoToque + ") ORDER BY s.psg_ds_produto_sub_grupo, s.psg_cd_produto_sub_grupo",
      false, true);
}

std::string TProdutoDao::ConsultarTabela(std::string_view psParametro) {
  const std::string filtro = TextoDoParametro(psParametro, "FiltroSQL");
  const int64_t estoque = InteiroDoParametro(psParametro, "CdEstoque");
  std::string sql =
      "SELECT TProduto.pro_ds_referencia as pro_ds_referencia , TProduto.pro_ds_produto as pro_ds_produto ,"
      " TProduto.pro_cd_produto as pro_cd_produto ,"
      " TProduto.pro_ds_unidade_medida_venda as pro_ds_unidade_medida_venda ,"
      " TProduto.pun_vl_preco_venda as pun_vl_preco_venda , TProduto.pro_fl_tipo as pro_fl_tipo , " +
      std::string(kListaBarras) + " , " + ColunasEstoque(estoque) +
      " , TProduto.pun_ds_fabricante as pun_ds_fabricante FROM TProduto"
      " WHERE TProduto.pun_fl_ativo = 'S' AND TProduto.pun_vl_preco_venda > 0";
  // The filter is rebuilt after the conversion: its values never meet the class-notation converter.
  std::string convertido = ConverterPrimeiraForma(sql);
  if (!filtro.empty()) convertido += " AND " + MontarFiltro(Conexao(), filtro, false).condicao;
  convertido += " ORDER BY produtos.codpro, produtos.idq";
  return ConsultarSql(convertido, false, true);
}

std::string TProdutoDao::ConsultaDadosProduto(std::string_view filtro) {
  const TFiltroSql f = MontarFiltro(Conexao(), filtro, true);
  std::string sql = "SELECT * FROM produtos";
  if (!f.condicao.empty()) sql += " WHERE " + f.condicao;
  if (!f.ordem.empty()) sql += " ORDER BY " + f.ordem;
  return ConsultarSql(sql, false, true);
}

void TProdutoDao::consultarPrecosTabelaPreco(TDataSetMemoria& destino) {
  ConsultarSql(destino,
               "SELECT 'N' AS selecao, codpro, nompro, valvenda, valvenda AS preco, "
               "pun_vl_tabela_preco AS app_vl_tabela_preco, pun_vl_tabela_preco AS app_vl_tabela_preco_anterior, "
               "pun_vl_preco_venda_c AS app_vl_preco_venda_c, pun_vl_preco_venda_c AS app_vl_preco_venda_anterior_c "
               "FROM produtos WHERE ativo = 'S' AND codgru = '001' ORDER BY codpro, idq",
               true);
}

TResultado TProdutoDao::ConsultarProdutosBuscaPreco() {
  return Conexao().Executar(
      "SELECT b.cbarra AS codbar, upper(substr(p.nompro, 1, 50)) AS nome, "
      "trim(replace(to_char(round(CAST(p.valvenda AS numeric), 2), '99990.99'), '.', ',')) AS preco, "
      "p.valvenda AS preco_busca_preco, "
      "p.codpro AS cd_produto FROM produto_cbarra b JOIN produtos p ON p.codpro = b.codproduto "
      "WHERE p.ativo = 'S' AND p.valvenda > 0 AND trim(coalesce(p.codgru, '')) <> '' "
      "ORDER BY b.cbarra, p.codpro");
}

std::vector<TProduto> TProdutoDao::ConsultarProdutosInforlub() {
  return readList(
      "SELECT b.cbarra AS codbar, upper(substr(p.nompro, 1, 50)) AS nompro, p.uni, p.valvenda "
      "FROM produto_cbarra b JOIN produtos p ON p.codpro = b.codproduto WHERE p.ativo = 'S' "
      "AND EXISTS (SELECT 1 FROM grupos g WHERE g.codi = p.codgru AND g.pgr_fl_inforlub = 'S') "
      "ORDER BY 2, 1",
      false);
}

// ---------------------------------------------------------------------------------------------
// Images

void TProdutoDao::ConsultaImagem() {
  try {
    if (ConectadoInternet()) CriarPastaImagens();
  } catch (...) {
    // A missing picture folder must never stop the terminal's product screens.
  }
}

void TProdutoDao::CriarPastaImagens() {
  std::filesystem::create_directories(plataforma::MapearCaminho("C:\\MIRTELO\\IMAGENS\\"));
  std::filesystem::create_directories(plataforma::MapearCaminho("C:\\MIRTELO\\IMAGENS\\Reduzida/"));
}

}  // namespace vorzo
