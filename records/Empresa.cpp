/*
 * Implements the company record's derived flags and helpers, the descriptions that map each
 * entity's properties to table columns, and the data-access queries for the company, plate and
 * city tables. Each Descrever builds a TDescricaoEntidade with the Descricao builder. TEmpresa's
 * description binds two properties straight to private fields, so AoGravar hooks repeat the rules
 * of the matching setters and the derived flags stay in step however the field is written. Version
 * checking runs through the two helpers in the anonymous namespace. The DAO methods build SQL text
 * by concatenation: values are quoted through Conexao().Literal, and a column name is checked
 * first by NomeDeColunaSimples.
 */
#include "records/Empresa.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <utility>
#include <vector>

#include "framework/AcessoresEntidade.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

namespace {

// A version text as the whole number its digits make, compared without a width limit: the
// digits only, without leading zeros. Anything but digits once unmasked is not a version.
std::string NumeroDaVersao(std::string_view versao) {
  const std::string digitos = RemoverMascara(versao);
  bool valido = !digitos.empty();
  // The loop variable is unsigned char, so std::isdigit never receives a negative char value. A
  // single non-digit anywhere makes valido false for the rest of the loop.
  for (unsigned char c : digitos) valido = valido && std::isdigit(c);
  if (!valido) throw ErroConversao("'" + std::string(versao) + "' não é um valor inteiro válido.");
  // Leading zeros are dropped so that "007" and "7" give the same text. An all-zero text such as
  // "000" finds no position (npos) and becomes "0", never an empty string.
  const auto inicio = digitos.find_first_not_of('0');
  return inicio == std::string::npos ? "0" : digitos.substr(inicio);
}

// Both inputs come from NumeroDaVersao, which has no leading zeros, so a longer text is a larger
// number. For example, "99" against "100" gives -1 from the sizes alone. Because no integer
// conversion happens, versions of any length compare without overflow.
int CompararNumeros(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // With equal lengths, comparing the characters gives the same order as comparing the numbers:
  // "123" against "124" gives -1. The result is reduced to -1, 0 or 1.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Accepts an identifier only: a letter or underscore first, then letters, digits or underscores.
// "cnpj" and "_x1" pass; "1abc", "" and "cnpj, nome" fail, the last because of the comma and the
// space.
bool NomeDeColunaSimples(std::string_view nome) {
  if (nome.empty()) return false;
  const unsigned char primeiro = static_cast<unsigned char>(nome.front());
  if (!std::isalpha(primeiro) && primeiro != '_') return false;
  for (unsigned char c : nome) {
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TEmpresa

void TEmpresa::act_fl_ativo(std::string valor) {
  FAct_fl_ativo = std::move(valor);
  // Any value other than exactly "N" makes the flag true, including "" and a lowercase "n". The
  // AoGravar hook in Descrever applies the same rule.
  AcordoTefAtivo = FAct_fl_ativo != "N";
}

void TEmpresa::red_cd_servidor_perfil(int32_t valor) {
  FRed_cd_servidor_perfil = valor;
  // Only profile 3 turns the flag on; every other value, 0 included, turns it off.
  ReceberAtualizacaoImediata = valor == 3;
}

// Case-sensitive: "s" or " S" count as not simplified.
bool TEmpresa::SimplesNacional() const { return unn_fl_imposto == "S"; }

std::string TEmpresa::telefone_fiscal(std::string_view telefone) const {
  // With contact kind 1 the mobile number wins, provided it is not empty after unmasking.
  // Otherwise the code falls through to the ordinary telephone.
  if (pfi_cd_tipo_contato_filial == 1) {
    std::string celular = RemoverMascara(unn_ds_celular);
    if (!celular.empty()) return celular;
  }
  // A telephone passed in by the caller takes precedence over unn_ds_telefone. Only when the
  // argument is empty is the stored number used.
  return RemoverMascara(telefone.empty() ? std::string_view(unn_ds_telefone) : telefone);
}

std::string TEmpresa::unn_ds_cnpj_sem_mascara() const { return RemoverMascara(unn_ds_cnpj); }

bool TEmpresa::VerificaVersao(std::string_view versao) {
  const std::vector<std::string> argumentos = LinhaComando();
  // Index 1 is the first argument after index 0. The DEBUG bypass returns before any parsing, so
  // it neither throws nor stores anything.
  if (argumentos.size() > 1 && argumentos[1] == "DEBUG") return true;
  // The given version is parsed first, so an invalid given version raises ErroConversao even when
  // no version is stored yet.
  const std::string dada = NumeroDaVersao(versao);
  if (!unn_ds_versao_pdv.empty()) {
    // The stored version is parsed too, so an invalid stored text also raises. For example, stored
    // "1.2.3" (123) against given "1.2.4" (124) gives -1, and the code falls through to store
    // "1.2.4".
    const int comparacao = CompararNumeros(NumeroDaVersao(unn_ds_versao_pdv), dada);
    if (comparacao == 0) return true;
    if (comparacao > 0) return false;
  }
  // The text is stored as given, mask included, not its digit form. Only this object's field
  // changes; the method writes nothing to the table itself.
  unn_ds_versao_pdv = std::string(versao);
  return true;
}

// Each Prop ties a property name to a member pointer and, through FieldName, to a column. The
// names often differ from the columns: unn_cd_unidade_negocio is read from IDQ and unn_ds_fantasia
// from NOME. act_fl_ativo and red_cd_servidor_perfil point at the private fields FAct_fl_ativo and
// FRed_cd_servidor_perfil, not at the setters.
TDescricaoEntidade TEmpresa::Descrever() {
  TDescricaoEntidade d =
      Descricao<TEmpresa>("TEmpresa")
          .TableName("EMPRESA")
          .Prop("unn_cd_unidade_negocio", &TEmpresa::unn_cd_unidade_negocio, {.FieldName = "IDQ"})
          .Prop("unn_ds_cnpj", &TEmpresa::unn_ds_cnpj, {.FieldName = "CNPJ"})
          .Prop("unn_ds_inscricao_estadual", &TEmpresa::unn_ds_inscricao_estadual, {.FieldName = "INSCRICAO_ESTADUAL"})
          .Prop("unn_ds_inscricao_municipal", &TEmpresa::unn_ds_inscricao_municipal,
                {.FieldName = "INSCRICAO_MUNICIPAL"})
          .Prop("unn_ds_razao_social", &TEmpresa::unn_ds_razao_social, {.FieldName = "RAZAO_SOCIAL"})
          .Prop("unn_ds_fantasia", &TEmpresa::unn_ds_fantasia, {.FieldName = "NOME"})
          .Prop("unn_fl_usa_conexao_web", &TEmpresa::unn_fl_usa_conexao_web, {.FieldName = "USA_CONEXAO_MIRTELO_WEB"})
          .Prop("unn_ds_versao_pdv", &TEmpresa::unn_ds_versao_pdv, {.FieldName = "VERSAO_MIRTELOPDV"})
          .Prop("unn_ds_logradouro", &TEmpresa::unn_ds_logradouro, {.FieldName = "ENDERECO"})
          .Prop("unn_ds_bairro", &TEmpresa::unn_ds_bairro, {.FieldName = "BAIRRO"})
          .Prop("cid_ds_cidade", &TEmpresa::cid_ds_cidade, {.FieldName = "CIDADE"})
          .Prop("unn_ds_uf", &TEmpresa::unn_ds_uf, {.FieldName = "ESTADO"})
          .Prop("unn_ds_cep", &TEmpresa::unn_ds_cep, {.FieldName = "CEP"})
          .Prop("unn_ds_proprietario", &TEmpresa::unn_ds_proprietario, {.FieldName = "PROPRIETARIO"})
          .Prop("cid_cd_cidade", &TEmpresa::cid_cd_cidade, {.FieldName = "COD_CIDADE"})
          .Prop("unn_cd_numero", &TEmpresa::unn_cd_numero, {.FieldName = "NUMERO"})
          .Prop("unn_ds_nfe_certificado", &TEmpresa::unn_ds_nfe_certificado, {.FieldName = "UNN_DS_NFE_CERTIFICADO"})
          .Prop("unn_ds_nfe_pin", &TEmpresa::unn_ds_nfe_pin, {.FieldName = "UNN_DS_NFE_PIN"})
          .Prop("unn_ds_versao_ibpt", &TEmpresa::unn_ds_versao_ibpt, {.FieldName = "UNN_DS_VERSAO_IBPT"})
          .Prop("unn_ds_telefone", &TEmpresa::unn_ds_telefone, {.FieldName = "FONE"})
          .Prop("rep_ds_nome", &TEmpresa::rep_ds_nome, {.FieldName = "rep_ds_nome"})
          .Prop("rep_ds_telefone", &TEmpresa::rep_ds_telefone, {.FieldName = "rep_ds_telefone"})
          .Prop("red_cd_servidor_perfil", &TEmpresa::FRed_cd_servidor_perfil, {.FieldName = "red_cd_servidor_perfil"})
          .Prop("plano_conta_despesa_uso_consumo", &TEmpresa::plano_conta_despesa_uso_consumo,
                {.FieldName = "PLANO_CONTA_DESPESA_USO_CONSUMO"})
          .Prop("unn_ds_mfe_estabelecimento", &TEmpresa::unn_ds_mfe_estabelecimento,
                {.FieldName = "unn_ds_mfe_estabelecimento"})
          .Prop("unn_cd_prefixo_vale", &TEmpresa::unn_cd_prefixo_vale, {.FieldName = "unn_cd_prefixo_vale"})
          .Prop("unn_cd_csrt", &TEmpresa::unn_cd_csrt, {.FieldName = "unn_cd_csrt"})
          .Prop("unn_ds_hash_csrt", &TEmpresa::unn_ds_hash_csrt, {.FieldName = "unn_ds_hash_csrt"})
          .Prop("unn_fl_placa_sem_mascara", &TEmpresa::unn_fl_placa_sem_mascara, {.FieldName = "UNN_FL_PLACA_SEM_MASCARA"})
          .Prop("unn_fl_imposto", &TEmpresa::unn_fl_imposto, {.FieldName = "SUPERSIMPLES"})
          .Prop("rep_ds_contato_suporte", &TEmpresa::rep_ds_contato_suporte, {.FieldName = "REP_DS_CONTATO_SUPORTE"})
          .Prop("unn_fl_data_base_bom_para", &TEmpresa::unn_fl_data_base_bom_para,
                {.FieldName = "unn_fl_data_base_bom_para"})
          .Prop("unn_cd_tabela_preco_cortesia", &TEmpresa::unn_cd_tabela_preco_cortesia,
                {.FieldName = "unn_cd_tabela_preco_cortesia"})
          .Prop("tlo_ds_usuario", &TEmpresa::tlo_ds_usuario, {.FieldName = "tlo_ds_usuario"})
          .Prop("tlo_ds_senha", &TEmpresa::tlo_ds_senha, {.FieldName = "tlo_ds_senha"})
          .Prop("tlo_fl_preco_ticketlog", &TEmpresa::tlo_fl_preco_ticketlog, {.FieldName = "tlo_fl_preco_ticketlog"})
          .Prop("unn_ds_tef_cnpj", &TEmpresa::unn_ds_tef_cnpj, {.FieldName = "unn_ds_tef_cnpj"})
          .Prop("unn_ds_pagpix_cnpj", &TEmpresa::unn_ds_pagpix_cnpj, {.FieldName = "unn_ds_pagpix_cnpj"})
          .Prop("scn_cd_id_empresa", &TEmpresa::scn_cd_id_empresa, {.FieldName = "scn_cd_id_empresa"})
          .Prop("scn_cd_id_filial", &TEmpresa::scn_cd_id_filial, {.FieldName = "scn_cd_id_filial"})
          .Prop("scn_js_promocoes", &TEmpresa::scn_js_promocoes, {.FieldName = "scn_js_promocoes"})
          .Prop("act_fl_ativo", &TEmpresa::FAct_fl_ativo, {.FieldName = "act_fl_ativo"})
          .Prop("sel_ds_ibm", &TEmpresa::sel_ds_ibm, {.FieldName = "sel_ds_ibm"})
          .Prop("unn_bl_desc_icms_base_piscofins", &TEmpresa::unn_bl_desc_icms_base_piscofins,
                {.FieldName = "UNN_BL_DESC_ICMS_BASE_PISCOFINS"})
          .Prop("rep_ds_link_suporte", &TEmpresa::rep_ds_link_suporte, {.FieldName = "rep_ds_link_suporte"})
          .Prop("ipp_js_component", &TEmpresa::ipp_js_component, {.FieldName = "ipp_js_component"})
          .Prop("unn_ds_token_club_petro", &TEmpresa::unn_ds_token_club_petro, {.FieldName = "unn_ds_token_club_petro"})
          .Prop("unn_ds_client_id_club_petro", &TEmpresa::unn_ds_client_id_club_petro,
                {.FieldName = "unn_ds_client_id_club_petro"})
          .Prop("unn_ds_client_secret_club_petro", &TEmpresa::unn_ds_client_secret_club_petro,
                {.FieldName = "unn_ds_client_secret_club_petro"})
          .Prop("unn_ds_premmia", &TEmpresa::unn_ds_premmia, {.FieldName = "unn_ds_premmia"})
          .Prop("pfi_bl_cod_externo_nfce_sat", &TEmpresa::pfi_bl_cod_externo_nfce_sat,
                {.FieldName = "unn_bl_cod_externo_nfce_sat"})
          .Prop("pfi_bl_cod_externo_nfe", &TEmpresa::pfi_bl_cod_externo_nfe, {.FieldName = "unn_bl_cod_externo_nfe"})
          .Prop("scn_ts_ultimo_envio", &TEmpresa::scn_ts_ultimo_envio, {.FieldName = "scn_ts_ultimo_envio"})
          .Prop("scn_tm_hora_envio", &TEmpresa::scn_tm_hora_envio, {.FieldName = "scn_tm_hora_envio"})
          .Prop("unn_ds_sentivo_token", &TEmpresa::unn_ds_sentivo_token, {.FieldName = "unn_ds_sentivo_token"})
          .Prop("unn_bl_produto_desbloqueado", &TEmpresa::unn_bl_produto_desbloqueado,
                {.FieldName = "unn_bl_produto_desbloqueado"})
          .Prop("unn_bl_primeiro_vencimento", &TEmpresa::unn_bl_primeiro_vencimento,
                {.FieldName = "unn_bl_primeiro_vencimento"})
          .Prop("unn_cd_prazo_dinheiro_premmia", &TEmpresa::unn_cd_prazo_dinheiro_premmia,
                {.FieldName = "unn_cd_prazo_dinheiro_premmia"})
          .Prop("unn_fl_ativo", &TEmpresa::unn_fl_ativo, {.FieldName = "unn_fl_ativo"})
          .Prop("gfu_ds_idaplicativo", &TEmpresa::gfu_ds_idaplicativo, {.FieldName = "gfu_ds_idaplicativo"})
          .Prop("gfu_ds_identificador", &TEmpresa::gfu_ds_identificador, {.FieldName = "gfu_ds_identificador"})
          .Prop("unn_bl_juros_cheque_ao_mes", &TEmpresa::unn_bl_juros_cheque_ao_mes)
          .Prop("unn_vl_pr_juros_cheque", &TEmpresa::unn_vl_pr_juros_cheque)
          .Prop("unn_ds_cibus_token", &TEmpresa::unn_ds_cibus_token, {.FieldName = "unn_ds_cibus_token"})
          .Prop("unn_tx_certificado", &TEmpresa::unn_tx_certificado, {.FieldName = "unn_tx_certificado"})
          .Prop("unn_bl_integra_por_pdv", &TEmpresa::unn_bl_integra_por_pdv, {.FieldName = "unn_bl_integra_por_pdv"})
          .Prop("unn_bl_enviar_venda_premmia", &TEmpresa::unn_bl_enviar_venda_premmia,
                {.FieldName = "unn_bl_enviar_venda_premmia"})
          .Prop("unn_bl_enviar_abastecimento_club_petro", &TEmpresa::unn_bl_enviar_abastecimento_club_petro,
                {.FieldName = "unn_bl_enviar_abastecimento_club_petro"})
          .Prop("unn_ts_bloqueio_consumo_indevido", &TEmpresa::unn_ts_bloqueio_consumo_indevido,
                {.FieldName = "unn_ts_bloqueio_consumo_indevido"})
          .Prop("mpr_ds_url", &TEmpresa::mpr_ds_url, {.FieldName = "mpr_ds_url"})
          .Prop("mpr_ds_company_id", &TEmpresa::mpr_ds_company_id, {.FieldName = "mpr_ds_company_id"})
          .Prop("cha_ds_email", &TEmpresa::cha_ds_email, {.FieldName = "cha_ds_email"})
          .Prop("cha_ds_senha", &TEmpresa::cha_ds_senha, {.FieldName = "cha_ds_senha"})
          .Prop("brc_ds_zbrm", &TEmpresa::brc_ds_zbrm, {.FieldName = "brc_ds_zbrm"})
          .Prop("unn_tx_certificado_instalado", &TEmpresa::unn_tx_certificado_instalado,
                {.FieldName = "unn_tx_certificado_instalado"})
          .Prop("pcx_bl_abastecimento_mesa", &TEmpresa::pcx_bl_abastecimento_mesa,
                {.FieldName = "pcx_bl_abastecimento_mesa"})
          .Prop("zap_bl_envia_resgate_brinde", &TEmpresa::zap_bl_envia_resgate_brinde,
                {.FieldName = "zap_bl_envia_resgate_brinde"})
          .Prop("pfi_cd_tipo_contato_filial", &TEmpresa::pfi_cd_tipo_contato_filial,
                {.FieldName = "pfi_cd_tipo_contato_filial"})
          .Prop("unn_ds_celular", &TEmpresa::unn_ds_celular, {.FieldName = "unn_ds_celular"})
          .Prop("pcx_bl_bloq_bico_qtd_aberto", &TEmpresa::pcx_bl_bloq_bico_qtd_aberto,
                {.FieldName = "pcx_bl_bloq_bico_qtd_aberto"})
          .Prop("itk_ds_token_rti_gotas", &TEmpresa::itk_ds_token_rti_gotas, {.FieldName = "itk_ds_token_rti_gotas"})
          .Prop("unn_fl_premiacao_cliente", &TEmpresa::unn_fl_premiacao_cliente, {.FieldName = "unn_fl_premiacao_cliente"})
          .Prop("pfi_cd_crt", &TEmpresa::pfi_cd_crt, {.FieldName = "pfi_cd_crt"})
          .Prop("pcx_bl_pontua_resgate", &TEmpresa::pcx_bl_pontua_resgate, {.FieldName = "pcx_bl_pontua_resgate"})
          .Prop("pfi_cd_prazo_rod", &TEmpresa::pfi_cd_prazo_rod, {.FieldName = "pfi_cd_prazo_rod"})
          .Prop("pfi_cd_cliente_rod", &TEmpresa::pfi_cd_cliente_rod, {.FieldName = "pfi_cd_cliente_rod"})
          .Prop("pfi_vl_por_litro_rod", &TEmpresa::pfi_vl_por_litro_rod, {.FieldName = "pfi_vl_por_litro_rod"})
          .Prop("unn_ts_token_premmia", &TEmpresa::unn_ts_token_premmia, {.FieldName = "unn_ts_token_premmia"})
          .Prop("unn_ds_token_premmia", &TEmpresa::unn_ds_token_premmia, {.FieldName = "unn_ds_token_premmia"})
          .Prop("AcordoTefAtivo", &TEmpresa::AcordoTefAtivo)
          .Prop("ReceberAtualizacaoImediata", &TEmpresa::ReceberAtualizacaoImediata)
          .Prop("NomeRede", &TEmpresa::NomeRede)
          .Prop("BandeiraConecta", &TEmpresa::BandeiraConecta);
  // The framework writes through the member pointers and bypasses the setters. Without these
  // hooks, AcordoTefAtivo and ReceberAtualizacaoImediata would keep stale values after a row is
  // loaded. The hooks are registered on d after the Prop chain, which names the properties they
  // attach to.
  AoGravar<TEmpresa>(d, "act_fl_ativo", [](TEmpresa& e) { e.AcordoTefAtivo = e.FAct_fl_ativo != "N"; });
  AoGravar<TEmpresa>(d, "red_cd_servidor_perfil",
           [](TEmpresa& e) { e.ReceberAtualizacaoImediata = e.FRed_cd_servidor_perfil == 3; });
  return d;
}

// ---------------------------------------------------------------------------------------------
// TFipe, TCidade, TToken

TDescricaoEntidade TFipe::Descrever() {
  // fip_cd_fipe is the key, and GeneratedQry gives the query that draws its next value from the
  // fipe_fip_cd_fipe_seq sequence.
  return Descricao<TFipe>("TFipe")
      .TableName("FIPE")
      .KeyField("fip_cd_fipe")
      .GeneratedQry("select nextval('fipe_fip_cd_fipe_seq' ) ")
      .Prop("fip_cd_fipe", &TFipe::fip_cd_fipe, {.FieldName = "fip_cd_fipe"})
      .Prop("fip_ds_placa", &TFipe::fip_ds_placa, {.FieldName = "fip_ds_placa"})
      .Prop("fip_js_dados", &TFipe::fip_js_dados, {.FieldName = "fip_js_dados"})
      .Prop("fip_ds_combustivel", &TFipe::fip_ds_combustivel, {.FieldName = "fip_ds_combustivel"})
      .Prop("fip_ds_modelo", &TFipe::fip_ds_modelo, {.FieldName = "fip_ds_modelo"});
}

TDescricaoEntidade TCidade::Descrever() {
  // The property names (cid_cd_cidade, cid_ds_cidade, cid_ds_uf) map onto the columns codigo, nome
  // and uf of the cidades table. The DAO below writes some queries with the class and property
  // names and others with the table and column names.
  return Descricao<TCidade>("TCidade")
      .TableName("cidades")
      .KeyField("codigo")
      .Prop("cid_cd_cidade", &TCidade::cid_cd_cidade, {.FieldName = "codigo"})
      .Prop("cid_ds_cidade", &TCidade::cid_ds_cidade, {.FieldName = "nome"})
      .Prop("cid_ds_uf", &TCidade::cid_ds_uf, {.FieldName = "uf"});
}

int32_t TToken::TOK_CD_IDQ_CAIXA() const {
  GravarLog("GetTOK_CD_IDQ_CAIXA_173");
  GravarLog("Result:" + std::to_string(0));
  GravarLog("GetTOK_CD_IDQ_CAIXA_181");
  return 0;
}

TDescricaoEntidade TToken::Descrever() {
  return Descricao<TToken>("TToken")
      .Prop("OperadorCodigo", &TToken::OperadorCodigo)
      .Prop("OperadorNome", &TToken::OperadorNome)
      .Prop("OperadorCpf", &TToken::OperadorCpf)
      .Prop("OperadorAutorizador", &TToken::OperadorAutorizador)
      .Prop("PDV", &TToken::PDV)
      .Prop("PDVNome", &TToken::PDVNome)
      .Prop("PDV_Logado", &TToken::PDV_Logado)
      .Prop("Turno", &TToken::Turno)
      .Prop("Data", &TToken::Data)
      .Prop("TOK_CD_CAIXA", &TToken::TOK_CD_CAIXA)
      .Prop("TOK_CD_CAIXA_FUNCIONARIO", &TToken::TOK_CD_CAIXA_FUNCIONARIO)
      .Prop("TOK_CD_FUNCIONARIO", &TToken::TOK_CD_FUNCIONARIO)
      .Prop("TOK_CD_PDV", &TToken::TOK_CD_PDV)
      .Prop("TOK_CD_PDV_Logado", &TToken::TOK_CD_PDV_Logado)
      .Prop("TOK_CD_COMPONENTE_IPP", &TToken::TOK_CD_COMPONENTE_IPP)
      .Prop("TOK_CD_EQUIPAMENTO_SAT", &TToken::TOK_CD_EQUIPAMENTO_SAT)
      .Prop("isPdvEspelho", &TToken::isPdvEspelho)
      .Prop("isCliCodNovo", &TToken::isCliCodNovo);
}

// ---------------------------------------------------------------------------------------------
// TEmpresaDao

bool TEmpresaDao::alterar(TEmpresa& entidade, bool valorZeradoComoNull) {
  // GetFieldSql returns the count as text. Empty, "0" and "1" pass silently; anything else, for
  // example "3", logs "EMPRESA tem 3 linhas" and the update still goes ahead.
  const std::string linhas = GetFieldSql("select count(*) from empresa");
  if (!linhas.empty() && linhas != "0" && linhas != "1") {
    GravarLog("TEmpresaDao.alterar: EMPRESA tem " + linhas + " linhas; todas serao alteradas");
  }
  // The row count only adds a log line; the result always comes from the generic update.
  return TGenericDAO::alterar(entidade, valorZeradoComoNull);
}

TResultado TEmpresaDao::ConsultarDadosEmpresa() {
  return executaSql("SELECT TEmpresa.unn_cd_unidade_negocio as unn_cd_unidade_negocio FROM TEmpresa ");
}

std::string TEmpresaDao::getCnpjEmpresa() { return GetFieldSql("select cnpj from empresa"); }

Valor TEmpresaDao::getCampoEmpresa(std::string_view coluna) {
  // Only ever a column name written by the calling code; refusing anything else keeps the
  // statement's shape fixed whatever reaches here.
  if (!NomeDeColunaSimples(coluna)) throw Erro("Nome de coluna inválido: " + std::string(coluna));
  return getConteudoCampo("select " + std::string(coluna) + " from empresa");
}

std::string TEmpresaDao::BandeiraConecta() {
  const std::string texto = GetFieldSql("select ipp_js_component from empresa");
  // The parse is called with exceptions turned off, so malformed text yields a discarded value and
  // an empty answer instead of throwing.
  const auto json = nlohmann::ordered_json::parse(texto, nullptr, false);
  // Only the first array element is inspected. An object, an empty array or a first element that
  // is not an object all yield "".
  if (json.is_discarded() || !json.is_array() || json.empty() || !json.front().is_object()) return {};
  const auto imagem = json.front().find("imagemPosto");
  if (imagem == json.front().end() || !imagem->is_string()) return {};
  const std::string& nome = imagem->get_ref<const std::string&>();
  // An empty imagemPosto gives "", not "I"; any non-empty name other than the exact literal below
  // gives "I". The comparison is case-sensitive.
  if (nome.empty()) return {};
  return nome == "Texaco" ? "T" : "I";
}

// ---------------------------------------------------------------------------------------------
// TFipeDao, TCidadeDao

TFipe TFipeDao::consultarPorPlaca(std::string_view placa) {
  // The plate is compared exactly as given, without unmasking, so a plate written with and without
  // a hyphen matches different rows.
  return ReadObject(" SELECT * FROM TFipe WHERE fip_ds_placa = " + Conexao().Literal(placa));
}

TResultado TCidadeDao::Consultar(std::string_view uf) {
  // ORDER BY 2 sorts by the second selected column, the city name.
  return executaSql(
      " SELECT TCidade.cid_cd_cidade as cid_cd_cidade,         TCidade.cid_ds_cidade as cid_ds_cidade  FROM "
      "TCidade  WHERE TCidade.cid_ds_uf =  " +
      Conexao().Literal(uf) + " ORDER BY 2 ");
}

int32_t TCidadeDao::getCodigoIBGE(std::string_view uf, std::string_view cidade) {
  // Accents go first: an upper-casing that knows only ASCII would leave "ã" inside "SãO".
  const Valor v = getConteudoCampo(
      "SELECT TCidade.cid_cd_cidade FROM TCidade WHERE TCidade.cid_ds_uf = " +
      Conexao().Literal(MaiusculasAscii(uf)) + " AND TCidade.cid_ds_cidade = " +
      Conexao().Literal(MaiusculasAscii(RemoverAcentos(cidade))));
  // The driver can deliver the code as int32_t or int64_t, so both are accepted; a 64-bit value is
  // narrowed to 32 bits by the cast.
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* l = std::get_if<int64_t>(&v)) return static_cast<int32_t>(*l);
  // Anything else, including monostate when no city matches, gives 0.
  return 0;
}

std::string TCidadeDao::ListaCidade(std::string_view pacote) {
  // The UF is read from the "UF" member inside "OBJ" of the package text and reaches the SQL only
  // through Literal.
  const std::string uf = getCampoJsonString(pacote, "UF", "OBJ");
  return ConsultarSql("select codigo, nome, uf from cidades where uf = " + Conexao().Literal(uf) + " order by nome");
}

// The parameter is unnamed and unused; the list always covers every distinct uf in cidades.
std::string TCidadeDao::ListaEstado(std::string_view) {
  return ConsultarSql("select distinct uf from cidades order by uf");
}

}  // namespace vorzo
