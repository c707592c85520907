#include "records/Cliente.hpp"

#include <cctype>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "framework/AcessoresEntidade.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Calendario.hpp"
#include "framework/DataSetMemoria.hpp"
#include "records/Documentos.hpp"
#include "framework/Erro.hpp"
#include "framework/FiltroSql.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDS.hpp"
#include "framework/UtilsJson.hpp"
#include "framework/UtilsXE.hpp"
#include "platform/Padroes.hpp"

namespace vorzo {

std::string CodigoConsumidorFinal() {
  return AplicacaoGlobal && AplicacaoGlobal->UsaCodigoClienteNovo ? "000001" : "00001";
}

namespace {

// ---- SQL helpers ---------------------------------------------------------------------------

std::string Numero(int64_t n) { return std::to_string(n); }

// A number read from the first field of a query (0 for none or null).
double ValorNumerico(const Valor& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* l = std::get_if<int64_t>(&v)) return static_cast<double>(*l);
  if (const auto* c = std::get_if<Currency>(&v)) return c->ParaDouble();
  if (const auto* s = std::get_if<std::string>(&v)) return s->empty() ? 0 : TextoPontoParaDouble(*s);
  return 0;
}

bool ValorBooleano(const Valor& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return ValorNumerico(v) != 0;
}

int32_t InteiroDoTexto(std::string_view texto) {
  return static_cast<int32_t>(LerInteiro(texto, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()).value_or(0));
}

double DoubleDoResultado(const TResultado& r, int linha, int coluna) {
  if (r.Nulo(linha, coluna)) return 0;
  return TextoPontoParaDouble(r.Texto(linha, coluna));
}

// ---- Conditions handed in by callers ---------------------------------------------------------
//
// Comparisons of a mapped, non-secret column with a literal joined by AND; also [NOT] LIKE,
// [NOT] ILIKE, IS [NOT] NULL and TRUE / FALSE, and an opening AND of an appended condition. The
// condition comes back rebuilt and in parentheses (empty for a blank text).

std::string CondicaoPermitida(std::string_view texto, const TDescricaoEntidade& d, const TConexao& conexao) {
  static const TGramaticaFiltro kGramatica{.recusa = "Filtro não permitido",
                                           .andInicial = true,
                                           .ilike = true,
                                           .notLike = true,
                                           .isNull = true,
                                           .booleanos = true};
  const TFiltroSql f = MontarFiltroSql(texto, d, conexao, kGramatica);
  return f.condicao.empty() ? std::string() : "( " + f.condicao + " )";
}

std::string FiltroDoPacote(std::string_view parametros, const TDescricaoEntidade& d, const TConexao& c) {
  if (Trim(parametros).empty()) return {};
  return CondicaoPermitida(UtilsJson::getValueTag(parametros, "FiltroSQL"), d, c);
}

// ---- Customer select lists -------------------------------------------------------------------

// The customer's plates (without "-" when asked), joined by the separator, by plate.
std::string ListaPlacas(std::string_view separador, bool semMascara) {
  return std::string("( SELECT string_agg( ") + (semMascara ? "replace( v.agregado , '-' , '' )" : "v.agregado") +
         " , '" + std::string(separador) +
         "' ORDER BY v.agregado ) FROM agregado v WHERE v.codcf = clientes.cli_cod_a "
         " AND coalesce( trim( v.agregado ) , '' ) <> '' )";
}

std::string ListaCartoes(std::string_view separador) {
  return "( SELECT string_agg( v.cartao , '" + std::string(separador) +
         "' ORDER BY v.cartao ) FROM agregado v WHERE v.codcf = clientes.cli_cod_a "
         " AND coalesce( trim( v.cartao ) , '' ) <> '' )";
}

// The distinct trimmed kinds of the customer's terms joined by ",".
std::string ListaTiposPrazo() {
  return "( SELECT string_agg( DISTINCT trim( p.tpprazo ) , ',' ORDER BY trim( p.tpprazo ) ) "
         " FROM clientes_prazo cp JOIN prazos p ON p.codpra = cp.codpra "
         " WHERE cp.cliente = clientes.cli_cod_a AND coalesce( trim( p.tpprazo ) , '' ) <> '' )";
}

// Every mapped column of an entity of CLIENTES under its property name.
std::string ColunasPorPropriedade(const TDescricaoEntidade& d) {
  std::string s;
  for (const TPropriedade& p : d.propriedades) {
    if (!p.Mapeada() || p.tipo == TipoDeclarado::TBlobField || p.tipo == TipoDeclarado::Objeto) continue;
    s += (s.empty() ? "" : ", ") + d.tabela + "." + p.campo + " AS " + p.nome;
  }
  return s;
}

// The short view's columns with the registered document, the terms, limits, balances,
// suspension, requirement flags and points of the full view.
std::string ColunasClienteCurto() {
  return ColunasPorPropriedade(DescricaoDe<TCliente>()) +
         ", replace( replace( replace( clientes.cgccpf , '-' , '' ) , '/' , '' ) , '.' , '' ) AS cpf_cnpj_semmascara"
         ", CASE WHEN coalesce( trim( clientes.cgc ) , '' ) <> '' THEN clientes.cgc ELSE clientes.cpf END"
         " AS cli_ds_cnpj_cpf"
         ", clientes.codpra AS pra_ds_referencia"
         ", clientes.vallimc AS cli_vl_limite, clientes.vallimc_litros AS cli_vl_limite_litro"
         ", clientes.cun_vl_limite_reais AS cun_vl_limite_reais"
         ", clientes.cun_vl_limite_reais_disponivel AS cun_vl_limite_reais_disponivel"
         ", clientes.cli_bl_limite_filial AS cli_bl_limite_filial"
         ", clientes.dtsuspen AS cli_dt_suspensao, clientes.motsuspen AS cli_ds_movito_suspensao"
         ", clientes.exigeplaca AS cli_fl_exige_placa, clientes.exigekm AS cli_fl_exige_km"
         ", clientes.exigeordem AS cli_fl_exige_ordem, clientes.requercartao AS cli_fl_exige_cartao"
         ", clientes.senha_obrigatoria AS cli_fl_senha_obrigatoria"
         ", clientes.pontuacao_acumulada AS cli_vl_pontuacao_acumulada";
}

// cgc or cpf equal to the document; FALSE (no one) for a document that is blank once unmasked.
std::string CondicaoDocumento(std::string_view documento, const TConexao& c) {
  if (RemoverMascara(documento).empty()) return "FALSE";
  const std::string lit = c.Literal(documento);
  return "( clientes.cgc = " + lit + " OR clientes.cpf = " + lit + " )";
}

// Active customers first, then by code.
constexpr const char* kOrdemClienteAtivo = " ORDER BY clientes.ativo DESC NULLS LAST , clientes.cli_cod_a ";

std::string SqlPrazosNotas(std::string_view codigo, const TConexao& c, bool excluirConsumidorFinal) {
  std::string sql =
      "SELECT prazos.codpra , prazos.nompra , prazos.pradias FROM clientes_prazo "
      " JOIN prazos ON prazos.codpra = clientes_prazo.codpra "
      " WHERE clientes_prazo.cliente = " + c.Literal(codigo) + " AND " +
      CondicaoTipoPrazo("prazos.tpprazo", {"NOTAS"}) + " ";
  if (excluirConsumidorFinal) sql += " AND clientes_prazo.cliente <> " + c.Literal(CodigoConsumidorFinal());
  return sql + " ORDER BY prazos.codpra ";
}

// ---- Special prices --------------------------------------------------------------------------

// The joins of a customer, its terms and its special prices for those terms, restricted to the
// product and the term kind when given.
std::string JuncaoPrecoEspecial(std::string_view cliente, std::string_view produto, std::string_view tipoPrazo,
                                bool comProduto, const TConexao& c) {
  std::string sql =
      " FROM clientes "
      " JOIN clientes_prazo ON clientes_prazo.cliente = clientes.cli_cod_a "
      " JOIN preco_especial ON preco_especial.codcli = clientes.cli_cod_a "
      "  AND preco_especial.prazo = clientes_prazo.codpra ";
  if (comProduto) sql += " JOIN produtos ON produtos.codpro = preco_especial.codpro ";
  sql += " JOIN prazos ON prazos.codpra = clientes_prazo.codpra "
         " WHERE clientes.cli_cod_a = " + c.Literal(cliente);
  if (!produto.empty()) sql += " AND preco_especial.codpro = " + c.Literal(produto);
  if (!tipoPrazo.empty()) sql += " AND " + CondicaoTipoPrazo("prazos.tpprazo", {tipoPrazo});
  return sql;
}

// Whether a price table number is none or an active table.
constexpr const char* kTabelaAtivaOuNenhuma =
    " ( pe.tabela IS NULL OR pe.tabela = 0 OR EXISTS ( SELECT 1 FROM tabela_preco tp "
    "   WHERE tp.prt_cd_produto_tabela = pe.tabela AND tp.prt_bl_ativo IS TRUE ) ) ";

constexpr const char* kColunasCopiaPreco =
    "codcli , codpro , preco , prazo , tipo , prt_ds_dias_permitidos , tabela , transacao , id , "
    "fl_bc_preco_venda , vl_percentual_troco";

struct DecisaoTabelaPreco {
  std::once_flag vez;
  std::string nome;
};

std::mutex& TravaDecisao() {
  static std::mutex trava;
  return trava;
}

std::shared_ptr<DecisaoTabelaPreco>& DecisaoAtual() {
  static std::shared_ptr<DecisaoTabelaPreco> decisao = std::make_shared<DecisaoTabelaPreco>();
  return decisao;
}

// Probes for TABELA_PRECO_ESPECIAL and, when it exists, rebuilds it from preco_especial, on a
// connection of its own so that neither the caller's transaction nor its rollback is involved.
std::string DecidirTabelaPreco(const TParametrosConexao& parametros) {
  auto conexao = TConexao::Conectar(parametros);
  TTransacao transacao(*conexao);
  const TResultado r = conexao->Executar(
      "SELECT 1 FROM information_schema.tables WHERE upper( table_name ) = 'TABELA_PRECO_ESPECIAL' "
      " AND table_type = 'BASE TABLE' AND table_schema = ANY ( current_schemas( false ) ) LIMIT 1");
  if (r.Linhas() == 0) return "PRECO_ESPECIAL";
  conexao->Executar(std::string("DELETE FROM tabela_preco_especial; "
                                "INSERT INTO tabela_preco_especial ( ") +
                    kColunasCopiaPreco + " ) SELECT " + kColunasCopiaPreco + " FROM preco_especial");
  transacao.Commit();
  return "TABELA_PRECO_ESPECIAL";
}

}  // namespace

// ---- TCliente ------------------------------------------------------------------------------

TDescricaoEntidade TCliente::Descrever() {
  return Descricao<TCliente>("TCliente")
      .TableName("CLIENTES")
      .KeyField("cli_cod_a")
      .Prop("cli_codigo", &TCliente::cli_codigo, {.FieldName = "cli_cod_a"})
      .Prop("cli_cd_cliente", &TCliente::cli_cd_cliente, {.FieldName = "IDQ"})
      .Prop("cli_ds_bairro", &TCliente::cli_ds_bairro, {.FieldName = "bairro"})
      .Prop("cli_ds_celular", &TCliente::cli_ds_celular, {.FieldName = "celular"})
      .Prop("cli_ds_cep", &TCliente::cli_ds_cep, {.FieldName = "cep"})
      .Prop("cli_ds_cnpj", &TCliente::cli_ds_cnpj, {.FieldName = "cgc"})
      .Prop("cli_ds_cpf", &TCliente::cli_ds_cpf, {.FieldName = "cpf"})
      .Prop("cli_ds_email", &TCliente::cli_ds_email, {.FieldName = "email"})
      .Prop("cli_ds_fantasia", &TCliente::cli_ds_fantasia, {.FieldName = "cli_nome_a"})
      .Prop("cli_ds_fax", &TCliente::cli_ds_fax, {.FieldName = "fax"})
      .Prop("cli_ds_inscricao_estadual", &TCliente::cli_ds_inscricao_estadual, {.FieldName = "inscest"})
      .Prop("cli_ds_logradouro", &TCliente::cli_ds_logradouro, {.FieldName = "endereco"})
      .Prop("cli_ds_razao_social", &TCliente::cli_ds_razao_social, {.FieldName = "cli_rsocial_a"})
      .Prop("cli_ds_telefone", &TCliente::cli_ds_telefone, {.FieldName = "telefone"})
      .Prop("cli_ds_cidade", &TCliente::cli_ds_cidade, {.FieldName = "cidade"})
      .Prop("cod_cidade", &TCliente::cod_cidade, {.FieldName = "cod_cidade"})
      .Prop("cli_ds_complemento", &TCliente::cli_ds_complemento, {.FieldName = "cli_ds_complemento"})
      .Prop("numero_endereco", &TCliente::numero_endereco, {.FieldName = "numero_endereco"})
      .Prop("cli_ds_uf", &TCliente::cli_ds_uf, {.FieldName = "estado"})
      .Prop("cli_ds_rg", &TCliente::cli_ds_rg, {.FieldName = "identidade"})
      .Prop("cli_vl_limite_disponivel", &TCliente::cli_vl_limite_disponivel, TipoDeclarado::Real,
            {.FieldName = "cli_vl_limite_disponivel"})
      .Prop("cli_vl_limite_disponivel_litro", &TCliente::cli_vl_limite_disponivel_litro, TipoDeclarado::Real,
            {.FieldName = "cli_vl_limite_disponivel_litro"})
      .Prop("cun_vl_saldo_pre_pago", &TCliente::cun_vl_saldo_pre_pago, TipoDeclarado::Real,
            {.FieldName = "cun_vl_saldo_pre_pago"});
}

// ---- TClienteBean --------------------------------------------------------------------------

void TClienteBean::cli_fl_cliente_identificado(std::string valor) {
  FCli_fl_cliente_identificado = std::move(valor);
  ConsumidorFinal = FCli_fl_cliente_identificado == "N";
}

void TClienteBean::permitecarrosforafrota(std::string valor) {
  FPermitecarrosforafrota = std::move(valor);
  PermitePlacaDeForaDaFrota = FPermitecarrosforafrota == "S";
}

std::string TClienteBean::CNPJ_CPF() const { return cli_ds_cnpj.empty() ? cli_ds_cpf : cli_ds_cnpj; }

double TClienteBean::getLimiteLiberadoValor() const {
  return cli_bl_limite_filial ? cun_vl_limite_reais_disponivel : cli_vl_limite_disponivel;
}

double TClienteBean::getLimiteLiberadoLitro() const {
  return cli_vl_limite_disponivel_litro < 0 ? 0 : cli_vl_limite_disponivel_litro;
}

double TClienteBean::getLimiteLiberadoPrePago() const { return cun_vl_saldo_pre_pago; }

TDescricaoEntidade TClienteBean::Descrever() {
  using B = TClienteBean;
  TDescricaoEntidade d =
      Descricao<B>("TClienteBean")
          .TableName("CLIENTES")
          .KeyField("cli_cod_a")
          .ReferenceField("cli_cod_a")
          .Prop("cli_codigo", &B::cli_codigo, {.FieldName = "cli_cod_a"})
          .Prop("cli_cd_cliente", &B::cli_cd_cliente, {.FieldName = "IDQ"})
          .Prop("cli_ds_bairro", &B::cli_ds_bairro, {.FieldName = "bairro"})
          .Prop("cli_ds_celular", &B::cli_ds_celular, {.FieldName = "celular"})
          .Prop("cli_ds_cep", &B::cli_ds_cep, {.FieldName = "cep"})
          .Prop("cli_ds_cnpj", &B::cli_ds_cnpj, {.FieldName = "cgc"})
          .Prop("cli_ds_cpf", &B::cli_ds_cpf, {.FieldName = "cpf"})
          .Prop("cli_ds_email", &B::cli_ds_email, {.FieldName = "email"})
          .Prop("cli_ds_fantasia", &B::cli_ds_fantasia, {.FieldName = "cli_nome_a"})
          .Prop("cli_ds_fax", &B::cli_ds_fax, {.FieldName = "fax"})
          .Prop("cli_ds_inscricao_estadual", &B::cli_ds_inscricao_estadual, {.FieldName = "inscest"})
          .Prop("cli_ds_logradouro", &B::cli_ds_logradouro, {.FieldName = "endereco"})
          .Prop("cli_ds_razao_social", &B::cli_ds_razao_social, {.FieldName = "cli_rsocial_a"})
          .Prop("cli_ds_telefone", &B::cli_ds_telefone, {.FieldName = "telefone"})
          .Prop("cli_ds_cidade", &B::cli_ds_cidade, {.FieldName = "cidade"})
          .Prop("cli_cd_cidade", &B::cli_cd_cidade, {.FieldName = "cod_cidade"})
          .Prop("cli_ds_complemento", &B::cli_ds_complemento, {.FieldName = "cli_ds_complemento"})
          .Prop("cli_cd_numero", &B::cli_cd_numero, {.FieldName = "numero_endereco"})
          .Prop("cli_ds_uf", &B::cli_ds_uf, {.FieldName = "estado"})
          .Prop("cli_ds_rg", &B::cli_ds_rg, {.FieldName = "identidade"})
          .Prop("cli_vl_limite_disponivel", &B::cli_vl_limite_disponivel, TipoDeclarado::Real,
                {.FieldName = "cli_vl_limite_disponivel"})
          .Prop("cli_ds_cnpj_cpf", &B::cli_ds_cnpj_cpf, {.FieldName = "cgccpf"})
          .Prop("pra_ds_referencia", &B::pra_ds_referencia, {.FieldName = "codpra"})
          .Prop("cli_ds_ativo", &B::cli_ds_ativo, {.FieldName = "ativo"})
          .Prop("cli_vl_limite_disponivel_litro", &B::cli_vl_limite_disponivel_litro,
                {.FieldName = "cli_vl_limite_disponivel_litro"})
          .Prop("cli_dt_suspensao", &B::cli_dt_suspensao, {.FieldName = "dtsuspen"})
          .Prop("cli_ds_movito_suspensao", &B::cli_ds_movito_suspensao, {.FieldName = "motsuspen"})
          .Prop("cli_ds_permite_emprestimo", &B::cli_ds_permite_emprestimo, {.FieldName = "permite_emprestimo"})
          .Prop("cli_fl_segunda_via_promissoria", &B::cli_fl_segunda_via_promissoria,
                {.FieldName = "cli_fl_segunda_via_promissoria"})
          .Prop("cli_fl_exige_centro_custo", &B::cli_fl_exige_centro_custo, {.FieldName = "cli_fl_exige_centro_custo"})
          .Prop("ccf_cd_codigo", &B::ccf_cd_codigo, {.FieldName = "ccfcodigo"})
          .Prop("cli_ds_aviso_frentista", &B::cli_ds_aviso_frentista, {.FieldName = "avisofrentista"})
          .Prop("cun_vl_saldo_pre_pago", &B::cun_vl_saldo_pre_pago, {.FieldName = "cun_vl_saldo_pre_pago"})
          .Prop("cli_fl_cliente_identificado", &B::FCli_fl_cliente_identificado,
                {.FieldName = "cli_fl_cliente_identificado"})
          .Prop("cli_vl_limite", &B::cli_vl_limite, {.FieldName = "vallimc"})
          .Prop("cli_vl_limite_litro", &B::cli_vl_limite_litro, {.FieldName = "vallimc_litros"})
          .Prop("cli_fl_exige_placa", &B::cli_fl_exige_placa, {.FieldName = "exigeplaca"})
          .Prop("cli_fl_exige_km", &B::cli_fl_exige_km, {.FieldName = "exigekm"})
          .Prop("cli_fl_exige_ordem", &B::cli_fl_exige_ordem, {.FieldName = "exigeordem"})
          .Prop("cli_fl_senha_obrigatoria", &B::cli_fl_senha_obrigatoria, {.FieldName = "senha_obrigatoria"})
          .Prop("cli_cd_documento_emissao", &B::cli_cd_documento_emissao, {.FieldName = "cli_cd_documento_emissao"})
          .Prop("cli_fl_exige_cartao", &B::cli_fl_exige_cartao, {.FieldName = "requercartao"})
          .Prop("cli_fl_venda_como_despesa", &B::cli_fl_venda_como_despesa, {.FieldName = "cli_fl_venda_como_despesa"})
          .Prop("cli_fl_pontuar_motoristas", &B::cli_fl_pontuar_motoristas, {.FieldName = "cli_fl_pontuar_motoristas"})
          .Prop("cli_vl_pontuacao_acumulada", &B::cli_vl_pontuacao_acumulada, {.FieldName = "pontuacao_acumulada"})
          .Prop("permitecarrosforafrota", &B::FPermitecarrosforafrota, {.FieldName = "permitecarrosforafrota"})
          .Prop("cli_bl_emite_nfce_identif", &B::cli_bl_emite_nfce_identif, {.FieldName = "cli_bl_emite_nfce_identif"})
          .Prop("cli_cd_documentos_reinicio", &B::cli_cd_documentos_reinicio,
                {.FieldName = "cli_cd_documentos_reinicio"})
          .Prop("CodGrupoCliente", &B::CodGrupoCliente, {.FieldName = "codgrucli"})
          .Prop("cli_fl_empenho_obrigatorio", &B::cli_fl_empenho_obrigatorio,
                {.FieldName = "cli_fl_empenho_obrigatorio"})
          .Prop("cli_ds_contato", &B::cli_ds_contato, {.FieldName = "contato"})
          .Prop("cli_bl_vei_exige_qrcode", &B::cli_bl_vei_exige_qrcode, {.FieldName = "cli_bl_vei_exige_qrcode"})
          .Prop("cli_cd_quant_prod_distintos", &B::cli_cd_quant_prod_distintos,
                {.FieldName = "cli_cd_quant_prod_distintos"})
          .Prop("cli_bl_exibir_saldo_pre_pago", &B::cli_bl_exibir_saldo_pre_pago,
                {.FieldName = "cli_bl_exibir_saldo_pre_pago"})
          .Prop("cli_bl_vende_abaixo_custo", &B::cli_bl_vende_abaixo_custo, {.FieldName = "cli_bl_vende_abaixo_custo"})
          .Prop("cli_bl_nfe_preco_custo", &B::cli_bl_nfe_preco_custo, {.FieldName = "cli_bl_nfe_preco_custo"})
          .Prop("cli_bl_vei_exige_assdigital", &B::cli_bl_vei_exige_assdigital, {.FieldName = "exigeassinatura"})
          .Prop("cli_bl_descontar_irrf_nfe_saida", &B::cli_bl_descontar_irrf_nfe_saida,
                {.FieldName = "cli_bl_descontar_irrf_nfe_saida"})
          .Prop("cli_cd_regra_preco", &B::cli_cd_regra_preco, {.FieldName = "cli_cd_regra_preco"})
          .Prop("cli_bl_mot_exige_motorista", &B::cli_bl_mot_exige_motorista,
                {.FieldName = "cli_bl_mot_exige_motorista"})
          .Prop("cli_bl_emite_nfe_op_externa", &B::cli_bl_emite_nfe_op_externa,
                {.FieldName = "cli_bl_emite_nfe_op_externa"})
          .Prop("cun_vl_limite_reais", &B::cun_vl_limite_reais, {.FieldName = "cun_vl_limite_reais"})
          .Prop("cun_vl_limite_reais_disponivel", &B::cun_vl_limite_reais_disponivel,
                {.FieldName = "cun_vl_limite_reais_disponivel"})
          .Prop("cli_bl_limite_filial", &B::cli_bl_limite_filial, {.FieldName = "cli_bl_limite_filial"})
          .Prop("cli_bl_exige_ordem", &B::cli_bl_exige_ordem, {.FieldName = "cli_bl_exige_ordem"})
          .Prop("cli_fl_usa_frota", &B::cli_fl_usa_frota, {.FieldName = "cli_fl_usa_frota"})
          .Prop("cli_cd_tipo_ente_gov", &B::cli_cd_tipo_ente_gov, {.FieldName = "cli_cd_tipo_ente_gov"})
          .Prop("cli_ds_contato_celular", &B::cli_ds_contato_celular)
          .Prop("cli_ds_contato_telefone", &B::cli_ds_contato_telefone)
          .Prop("cli_ds_contato_email", &B::cli_ds_contato_email)
          .Prop("cli_fl_pessoa", &B::cli_fl_pessoa)
          .Prop("cli_cd_inscricao_estadual", &B::cli_cd_inscricao_estadual)
          .Prop("cli_ds_tipo_logradouro", &B::cli_ds_tipo_logradouro)
          .Prop("cli_ds_referencia", &B::cli_ds_referencia)
          .Prop("lista_prazos", &B::lista_prazos)
          .Prop("lista_veiculos", &B::lista_veiculos)
          .Prop("lista_placasemmascara", &B::lista_placasemmascara)
          .Prop("lista_cartao", &B::lista_cartao)
          .Prop("ConsumidorFinal", &B::ConsumidorFinal)
          .Prop("PermitePlacaDeForaDaFrota", &B::PermitePlacaDeForaDaFrota);
  AoGravar<B>(d, "cli_fl_cliente_identificado",
              [](B& b) { b.ConsumidorFinal = b.FCli_fl_cliente_identificado == "N"; });
  AoGravar<B>(d, "permitecarrosforafrota",
              [](B& b) { b.PermitePlacaDeForaDaFrota = b.FPermitecarrosforafrota == "S"; });
  return d;
}

// ---- TClienteVeiculo -----------------------------------------------------------------------

void TClienteVeiculo::clv_fl_limite_litros(std::string valor) {
  FClv_fl_limite_litros = std::move(valor);
  UsaLimiteLitros = FClv_fl_limite_litros == "S";
}
void TClienteVeiculo::clv_fl_limite_reais(std::string valor) {
  FClv_fl_limite_reais = std::move(valor);
  UsaLimiteReais = FClv_fl_limite_reais == "S";
}
void TClienteVeiculo::clv_fl_exige_motorista(std::string valor) {
  FClv_fl_exige_motorista = std::move(valor);
  ExigeMotorista = FClv_fl_exige_motorista == "S";
}
void TClienteVeiculo::clv_fl_cartao_coringa(std::string valor) {
  FClv_fl_cartao_coringa = std::move(valor);
  CartaoCoringa = FClv_fl_cartao_coringa == "S";
}
void TClienteVeiculo::clv_fl_validakm(std::string valor) {
  FClv_fl_validakm = std::move(valor);
  ValidaKm = FClv_fl_validakm == "S";
}

double TClienteVeiculo::getLimiteLiberadoValor() const {
  return clv_vl_limite_gasto_reais < 0 ? 0 : clv_vl_limite_gasto_reais;
}

double TClienteVeiculo::getLimiteLiberadoLitro() const {
  return clv_vl_limite_gasto_litros < 0 ? 0 : clv_vl_limite_gasto_litros;
}

bool TClienteVeiculo::VerificaLiberadoDiasSemana() const {
  const std::string dias = Trim(clv_ds_dias_abastecimento);
  if (dias.empty()) return true;
  return dias.find(static_cast<char>('0' + DiaDaSemana(AgoraDias()))) != std::string::npos;
}

TDescricaoEntidade TClienteVeiculo::Descrever() {
  using V = TClienteVeiculo;
  TDescricaoEntidade d =
      Descricao<V>("TClienteVeiculo")
          .TableName("agregado")
          .KeyField("clv_cd_cliente_veiculo")
          .ReferenceField("agregado")
          .Prop("clv_cd_cliente_veiculo", &V::clv_cd_cliente_veiculo, {.FieldName = "clv_cd_cliente_veiculo"})
          .Prop("clv_ds_placa", &V::clv_ds_placa, {.FieldName = "agregado"})
          .Prop("clv_ds_cartao", &V::clv_ds_cartao, {.FieldName = "cartao"})
          .Prop("clv_ds_cliente_veiculo", &V::clv_ds_cliente_veiculo, {.FieldName = "nome"})
          .Prop("clv_cd_km", &V::clv_cd_km, {.FieldName = "km"})
          .Prop("clv_ds_referencia_cliente", &V::clv_ds_referencia_cliente, {.FieldName = "codcf"})
          .Prop("clv_cd_km_troca_oleo", &V::clv_cd_km_troca_oleo, {.FieldName = "km_troca_oleo"})
          .Prop("clv_vl_limite_gasto_reais", &V::clv_vl_limite_gasto_reais, {.FieldName = "clv_vl_limite_gasto_reais"})
          .Prop("clv_vl_limite_gasto_litros", &V::clv_vl_limite_gasto_litros,
                {.FieldName = "clv_vl_limite_gasto_litros"})
          .Prop("clv_fl_limite_litros", &V::FClv_fl_limite_litros, {.FieldName = "clv_fl_limite_litros"})
          .Prop("clv_fl_limite_reais", &V::FClv_fl_limite_reais, {.FieldName = "clv_fl_limite_reais"})
          .Prop("clv_fl_exige_motorista", &V::FClv_fl_exige_motorista, {.FieldName = "clv_fl_exige_motorista"})
          .Prop("cvc_cd_cliente_centro_custo", &V::cvc_cd_cliente_centro_custo,
                {.FieldName = "cvc_cd_cliente_centro_custo"})
          .Prop("clv_vl_limite_credito", &V::clv_vl_limite_credito, {.FieldName = "limitecredito"})
          .Prop("clv_vl_limite_litros", &V::clv_vl_limite_litros, {.FieldName = "clv_vl_limite_litros"})
          .Prop("clv_fl_cartao_coringa", &V::FClv_fl_cartao_coringa, {.FieldName = "CLV_FL_CARTAO_CORINGA"})
          .Prop("clv_dt_oleo_trocado", &V::clv_dt_oleo_trocado, {.FieldName = "clv_dt_oleo_trocado"})
          .Prop("clv_fl_validakm", &V::FClv_fl_validakm, {.FieldName = "clv_fl_validakm"})
          .Prop("clv_ds_dias_abastecimento", &V::clv_ds_dias_abastecimento, {.FieldName = "clv_ds_dias_abastecimento"})
          .Prop("clv_cd_capacidade_tanque", &V::clv_cd_capacidade_tanque, {.FieldName = "clv_cd_capacidade_tanque"})
          .Prop("UsaLimiteLitros", &V::UsaLimiteLitros)
          .Prop("UsaLimiteReais", &V::UsaLimiteReais)
          .Prop("ExigeMotorista", &V::ExigeMotorista)
          .Prop("CartaoCoringa", &V::CartaoCoringa)
          .Prop("ValidaKm", &V::ValidaKm);
  AoGravar<V>(d, "clv_fl_limite_litros", [](V& v) { v.UsaLimiteLitros = v.FClv_fl_limite_litros == "S"; });
  AoGravar<V>(d, "clv_fl_limite_reais", [](V& v) { v.UsaLimiteReais = v.FClv_fl_limite_reais == "S"; });
  AoGravar<V>(d, "clv_fl_exige_motorista", [](V& v) { v.ExigeMotorista = v.FClv_fl_exige_motorista == "S"; });
  AoGravar<V>(d, "clv_fl_cartao_coringa", [](V& v) { v.CartaoCoringa = v.FClv_fl_cartao_coringa == "S"; });
  AoGravar<V>(d, "clv_fl_validakm", [](V& v) { v.ValidaKm = v.FClv_fl_validakm == "S"; });
  return d;
}

// ---- TCartaoLimiteEmpenho, TPrecoEspecial, TClienteMotorista -------------------------------

TDescricaoEntidade TCartaoLimiteEmpenho::Descrever() {
  using C = TCartaoLimiteEmpenho;
  return Descricao<C>("TCartaoLimiteEmpenho")
      .Prop("codigoVeiculo", &C::codigoVeiculo)
      .Prop("cartao", &C::cartao)
      .Prop("placa", &C::placa)
      .Prop("nome", &C::nome)
      .Prop("produto", &C::produto)
      .Prop("limite_litros", &C::limite_litros, TipoDeclarado::Real)
      .Prop("limite_reais", &C::limite_reais, TipoDeclarado::Real);
}

TDescricaoEntidade TPrecoEspecial::Descrever() {
  using P = TPrecoEspecial;
  return Descricao<P>("TPrecoEspecial")
      .TableName("preco_especial")
      .Prop("pe_ds_codcli", &P::pe_ds_codcli, {.FieldName = "codcli"})
      .Prop("pe_ds_codpro", &P::pe_ds_codpro, {.FieldName = "codpro"})
      .Prop("pe_vl_preco", &P::pe_vl_preco, TipoDeclarado::Real, {.FieldName = "preco"})
      .Prop("pe_ds_prazo", &P::pe_ds_prazo, {.FieldName = "prazo"})
      .Prop("pe_cd_tabela", &P::pe_cd_tabela, {.FieldName = "tabela"})
      .Prop("pe_ds_tipo", &P::pe_ds_tipo, TipoDeclarado::Char, {.FieldName = "tipo"});
}

void TClienteMotorista::cmo_cd_cliente_motorista(int32_t valor) {
  FCmo_cd_cliente_motorista = valor;
  cmo_cd_codigo_motorista = valor;
}

TDescricaoEntidade TClienteMotorista::Descrever() {
  using M = TClienteMotorista;
  TDescricaoEntidade d =
      Descricao<M>("TClienteMotorista")
          .TableName("cliente_motorista")
          .KeyField("idq")
          .Prop("cmo_cd_cliente_motorista", &M::FCmo_cd_cliente_motorista, {.FieldName = "idq"})
          .Prop("cmo_ds_senha", &M::cmo_ds_senha, {.FieldName = "clm_ds_senha", .Secreto = true})
          .Prop("cmo_ds_cpf", &M::cmo_ds_cpf, {.FieldName = "cpf"})
          .Prop("cmo_ds_motorista", &M::cmo_ds_motorista, {.FieldName = "nome"})
          .Prop("cmo_ds_cliente_referencia", &M::cmo_ds_cliente_referencia, {.FieldName = "codigo_cliente"})
          .Prop("cmo_cd_cliente", &M::cmo_cd_cliente)
          .Prop("clm_fl_exige_senha", &M::clm_fl_exige_senha, {.FieldName = "clm_fl_exige_senha"})
          .Prop("clm_fl_exige_biometria", &M::clm_fl_exige_biometria, {.FieldName = "clm_fl_exige_biometria"})
          .Prop("clm_ds_integracaoweb", &M::clm_ds_integracaoweb, {.FieldName = "clm_ds_integracaoweb"})
          .Prop("clm_pontuacao_acumulada", &M::clm_pontuacao_acumulada, {.FieldName = "clm_pontuacao_acumulada"})
          .Prop("cmo_cd_codigo_motorista", &M::cmo_cd_codigo_motorista, {.FieldName = "codigo_motorista"})
          .Prop("clm_ds_celular", &M::clm_ds_celular, {.FieldName = "clm_ds_celular"});
  AoGravar<M>(d, "cmo_cd_cliente_motorista",
              [](M& m) { m.cmo_cd_codigo_motorista = m.FCmo_cd_cliente_motorista; });
  return d;
}

// ---- TClienteDao ---------------------------------------------------------------------------

TCliente TClienteDao::RetornaObjClienteCgcCpf(std::string_view documento) {
  if (RemoverMascara(documento).empty()) return TCliente{};
  const std::string lit = Conexao().Literal(documento);
  return ReadObject("SELECT TCliente.* FROM TCliente WHERE ( TCliente.cli_ds_cnpj = " + lit +
                    " OR TCliente.cli_ds_cpf = " + lit +
                    " ) ORDER BY TClienteBean.cli_ds_ativo DESC NULLS LAST , TCliente.cli_codigo LIMIT 1");
}

TCliente TClienteDao::RetornaClienteObj(std::string_view codigo) {
  return ReadObject("SELECT TCliente.* FROM TCliente WHERE TCliente.cli_codigo = " + Conexao().Literal(codigo));
}

std::string TClienteDao::RetornaCodigoPrazoCliente(std::string_view codigo, std::string_view tipoPrazo) {
  const Valor v = getConteudoCampo(
      "SELECT clientes_prazo.codpra FROM clientes_prazo "
      " JOIN prazos ON prazos.codpra = clientes_prazo.codpra "
      " WHERE clientes_prazo.cliente = " + Conexao().Literal(codigo) +
      " AND " + CondicaoTipoPrazo("prazos.tpprazo", {tipoPrazo}) +
      " ORDER BY clientes_prazo.padrao DESC NULLS LAST , clientes_prazo.codpra LIMIT 1");
  if (const auto* s = std::get_if<std::string>(&v)) return Trim(*s);
  return {};
}

TResultado TClienteDao::RetornaClienteCgcCpf(std::string_view documento) {
  return executaNativa("SELECT clientes.* FROM clientes WHERE " + CondicaoDocumento(documento, Conexao()) +
                       kOrdemClienteAtivo);
}

TResultado TClienteDao::RetornaClienteCodigo(std::string_view codigo) {
  return executaSql("SELECT TCliente.* FROM TCliente WHERE TCliente.cli_codigo = " + Conexao().Literal(codigo));
}

TResultado TClienteDao::RetornaPrazosCliente(std::string_view codigo) {
  return executaNativa(SqlPrazosNotas(codigo, Conexao(), true));
}

bool TClienteDao::VerificaCartaoIdentifidDuplicado(std::string_view cartao) {
  if (Trim(cartao).empty()) return false;
  const Valor v = getConteudoCampo(
      "SELECT count(*) FROM agregado JOIN clientes ON clientes.cli_cod_a = agregado.codcf "
      " WHERE agregado.cartao = " + Conexao().Literal(cartao));
  return ValorNumerico(v) > 1;
}

void TClienteDao::AtualizaSaldoPrePago(std::string_view codigo, double valor) {
  if (!std::isfinite(valor)) throw Erro("Valor inválido para o saldo pré-pago do cliente.");
  ExecutarDireto("UPDATE clientes SET cun_vl_saldo_pre_pago = coalesce( cun_vl_saldo_pre_pago , 0 ) - ( " +
                 ValorParaSql(valor) + " ) WHERE cli_cod_a = " + Conexao().Literal(codigo));
}

std::string TClienteDao::ConsultarTabela(std::string_view parametros) {
  const std::string filtro = FiltroDoPacote(parametros, DescricaoDe<TClienteBean>(), Conexao());
  return ConsultarSql("SELECT " + ColunasClienteCurto() + ", " + ListaPlacas(", ", true) +
                          " AS lista_placasemmascara, " + ListaPlacas(", ", false) + " AS lista_veiculos, " +
                          ListaCartoes(", ") + " AS lista_cartao FROM clientes WHERE clientes.ativo = 'S' " +
                          (filtro.empty() ? "" : " AND " + filtro) +
                          " ORDER BY clientes.cli_nome_a , clientes.cli_cod_a ",
                      false, true);
}

std::string TClienteDao::RetornaDadosClientePorReferencia(std::string_view codigo) {
  return ConsultarSqlJson("SELECT " + ColunasClienteCurto() + ", " + ListaPlacas(" / ", true) +
                          " AS lista_placasemmascara, " + ListaPlacas(" / ", false) + " AS lista_veiculos, " +
                          ListaTiposPrazo() + " AS lista_prazos FROM clientes WHERE clientes.cli_cod_a = " +
                          Conexao().Literal(codigo));
}

// ---- TClienteBeanDao -----------------------------------------------------------------------

TClienteBean TClienteBeanDao::RetornaClienteObj(std::string_view codigo) {
  return ReadObject("SELECT TClienteBean.* FROM TClienteBean WHERE TClienteBean.cli_codigo = " +
                    Conexao().Literal(codigo));
}

TClienteBean TClienteBeanDao::RetornaObjClienteCgcCpf(std::string_view documento) {
  if (RemoverMascara(documento).empty()) return TClienteBean{};
  const std::string lit = Conexao().Literal(documento);
  return ReadObject("SELECT TClienteBean.* FROM TClienteBean WHERE ( TClienteBean.cli_ds_cnpj = " + lit +
                    " OR TClienteBean.cli_ds_cpf = " + lit +
                    " ) ORDER BY TClienteBean.cli_ds_ativo DESC NULLS LAST , TClienteBean.cli_codigo LIMIT 1");
}

TClienteBean TClienteBeanDao::ReadIDQ(int32_t idq) {
  return ReadObject(ListarFieldsTabela(false, true) + " WHERE clientes.idq = " + Numero(idq) +
                        " ORDER BY clientes.cli_cod_a LIMIT 1",
                    false);
}

TClienteBean TClienteBeanDao::ConsultarSouTag(std::string_view tag) {
  if (Trim(tag).empty()) return TClienteBean{};
  return ReadObject("SELECT * FROM clientes WHERE cli_ds_cod_sou_tag = " + Conexao().Literal(tag) +
                        " ORDER BY cli_cod_a LIMIT 1",
                    false);
}

TResultado TClienteBeanDao::RetornaClienteCgcCpf(std::string_view documento) {
  return executaNativa("SELECT clientes.* FROM clientes WHERE " + CondicaoDocumento(documento, Conexao()) +
                       kOrdemClienteAtivo);
}

TResultado TClienteBeanDao::RetornaClienteCodigo(std::string_view codigo) {
  return executaSql("SELECT TClienteBean.* FROM TClienteBean WHERE TClienteBean.cli_codigo = " +
                    Conexao().Literal(codigo));
}

TResultado TClienteBeanDao::RetornaPrazosCliente(std::string_view codigo) {
  return executaNativa(SqlPrazosNotas(codigo, Conexao(), false));
}

std::string TClienteBeanDao::CamposCliente() const {
  return ColunasPorPropriedade(Descricao()) + ", " + ListaPlacas(" / ", true) + " AS lista_placasemmascara, " +
         ListaPlacas(" / ", false) + " AS lista_veiculos, " + ListaCartoes(" ") + " AS lista_cartao, " +
         ListaTiposPrazo() + " AS lista_prazos ";
}

std::string TClienteBeanDao::ConsultarTabela(std::string_view parametros) {
  const std::string filtro = FiltroDoPacote(parametros, Descricao(), Conexao());
  return ConsultarSql("SELECT " + CamposCliente() + " FROM clientes WHERE clientes.ativo = 'S' " +
                          (filtro.empty() ? "" : " AND " + filtro) +
                          " ORDER BY clientes.cli_nome_a , clientes.cli_cod_a ",
                      false, true);
}

std::string TClienteBeanDao::RetornaDadosClientePorReferencia(std::string_view codigo) {
  return ConsultarSqlJson("SELECT " + CamposCliente() + " FROM clientes WHERE clientes.cli_cod_a = " +
                          Conexao().Literal(codigo));
}

std::string TClienteBeanDao::RetornaListaPrazos(std::string_view codigo) {
  return ConsultarSqlJson(
      "SELECT ( SELECT string_agg( DISTINCT trim( p.tpprazo ) , ',' ORDER BY trim( p.tpprazo ) ) "
      " FROM clientes_prazo cp JOIN prazos p ON p.codpra = cp.codpra "
      " WHERE cp.cliente = " + Conexao().Literal(codigo) +
      " AND coalesce( trim( p.tpprazo ) , '' ) <> '' ) AS lista_prazos");
}

std::string TClienteBeanDao::LerPrazosCliente(std::string_view pacote) {
  const std::string codigo = UtilsXE::getCampoJsonString(pacote, "cli_codigo", "OBJ");
  UtilsDS::VarDataSet ds = CriaCdsSql(
      "SELECT cp.cliente AS clp_ds_cliente , cp.padrao AS clp_fl_padrao , p.nompra AS pra_ds_prazo , "
      " p.pra_cd_qtd_parcelas AS pra_cd_qtd_parcelas , p.tpprazo AS pra_fl_tipo , "
      " p.praven AS pra_fl_tipo_recebimento "
      " FROM clientes_prazo cp JOIN prazos p ON p.codpra = cp.codpra "
      " WHERE cp.cliente = " + Conexao().Literal(codigo) + " AND p.ativo = 'S' "
      " ORDER BY p.nompra DESC , p.codpra ");
  UtilsDS::Campo_Insere(ds, "valor_prazo", ValorCampo(0.0), TFieldType::ftFloat);
  return ds->XMLData();
}

// ---- TClienteVeiculoDao --------------------------------------------------------------------

TClienteVeiculo TClienteVeiculoDao::readPorCartao(std::string_view cartao) {
  if (Trim(cartao).empty()) return TClienteVeiculo{};
  return ReadObject("SELECT TClienteVeiculo.* FROM TClienteVeiculo WHERE TClienteVeiculo.clv_ds_cartao = " +
                    Conexao().Literal(cartao) + " ORDER BY TClienteVeiculo.clv_cd_cliente_veiculo LIMIT 1");
}

TClienteVeiculo TClienteVeiculoDao::ReadPorPlaca(std::string_view placa) {
  if (Trim(placa).empty()) return TClienteVeiculo{};
  return ReadObject("SELECT TClienteVeiculo.* FROM TClienteVeiculo WHERE TClienteVeiculo.clv_ds_placa = " +
                    Conexao().Literal(placa) + " ORDER BY TClienteVeiculo.clv_cd_cliente_veiculo LIMIT 1");
}

TClienteVeiculo TClienteVeiculoDao::readPorCartaoCliente(std::string_view cartao, std::string_view codigoCliente) {
  if (Trim(cartao).empty()) return TClienteVeiculo{};
  return ReadObject("SELECT TClienteVeiculo.* FROM TClienteVeiculo WHERE TClienteVeiculo.clv_ds_cartao = " +
                    Conexao().Literal(cartao) + " AND TClienteVeiculo.clv_ds_referencia_cliente = " +
                    Conexao().Literal(codigoCliente) + " ORDER BY TClienteVeiculo.clv_cd_cliente_veiculo LIMIT 1");
}

TClienteVeiculo TClienteVeiculoDao::ReadPorPlacaCliente(std::string_view placa, std::string_view codigoCliente) {
  if (Trim(placa).empty()) return TClienteVeiculo{};
  return ReadObject("SELECT TClienteVeiculo.* FROM TClienteVeiculo WHERE TClienteVeiculo.clv_ds_placa = " +
                    Conexao().Literal(placa) + " AND TClienteVeiculo.clv_ds_referencia_cliente = " +
                    Conexao().Literal(codigoCliente) + " ORDER BY TClienteVeiculo.clv_cd_cliente_veiculo LIMIT 1");
}

TClienteVeiculo TClienteVeiculoDao::ConsultaPorCliente(std::string_view codigoCliente) {
  return ReadObject("SELECT TClienteVeiculo.* FROM TClienteVeiculo WHERE TClienteVeiculo.clv_ds_referencia_cliente = " +
                    Conexao().Literal(codigoCliente) + " ORDER BY TClienteVeiculo.clv_cd_cliente_veiculo LIMIT 1");
}

bool TClienteVeiculoDao::AlteraKm(std::string_view placa, std::string_view codigoCliente, int32_t km) {
  try {
    return executaInsertUpdate("UPDATE TClienteVeiculo SET TClienteVeiculo.clv_cd_km = " + Numero(km) +
                               " WHERE TClienteVeiculo.clv_ds_placa = " + Conexao().Literal(placa) +
                               " AND TClienteVeiculo.clv_ds_referencia_cliente = " + Conexao().Literal(codigoCliente));
  } catch (const std::exception& e) {
    GravarLogErro("AlteraKm: " + std::string(e.what()));
    return false;
  }
}

int32_t TClienteVeiculoDao::ConsultaUlitmoKMPorPlaca(std::string_view placa) {
  const std::string aparada = Trim(placa);
  if (aparada.empty()) return 0;
  const Valor v = getConteudoCampo(
      "SELECT pedido.km FROM pedido WHERE trim( pedido.placa ) = " + Conexao().Literal(aparada) +
      " AND pedido.situ IS NULL ORDER BY pedido.ven_ts_venda DESC NULLS LAST , pedido.codi DESC LIMIT 1");
  return static_cast<int32_t>(std::llround(ValorNumerico(v)));
}

int32_t TClienteVeiculoDao::ConsultaUnicoMotorista(int32_t codigoVeiculo) {
  const TResultado r = executaNativa(
      "SELECT min( cvm_cd_cliente_motorista ) , count( DISTINCT cvm_cd_cliente_motorista ) "
      " FROM cliente_veiculo_motorista WHERE cvm_cd_cliente_veiculo = " + Numero(codigoVeiculo));
  if (r.Linhas() == 0 || r.Nulo(0, 0) || InteiroDoTexto(r.Texto(0, 1)) != 1) return 0;
  return InteiroDoTexto(r.Texto(0, 0));
}

bool TClienteVeiculoDao::MotoristaPermitido(int32_t codigoVeiculo, int32_t codigoMotorista) {
  const std::string motorista = Numero(codigoMotorista);
  return ValorBooleano(getConteudoCampo(
      "SELECT ( NOT EXISTS ( SELECT 1 FROM cliente_veiculo_motorista WHERE cvm_cd_cliente_motorista = " + motorista +
      " ) OR EXISTS ( SELECT 1 FROM cliente_veiculo_motorista WHERE cvm_cd_cliente_motorista = " + motorista +
      " AND cvm_cd_cliente_veiculo = " + Numero(codigoVeiculo) + " ) )"));
}

std::vector<TCartaoLimiteEmpenho> TClienteVeiculoDao::ConsultaCartoesLimiteEmpenho() {
  const std::string hoje = Conexao().Literal(FormatarDataIso(AgoraDias()));
  const TResultado r = executaNativa(
      "SELECT v.clv_cd_cliente_veiculo , v.cartao , v.agregado , v.nome , pr.produto , "
      " coalesce( l.litros , 0 ) , coalesce( l.reais , 0 ) "
      " FROM agregado v "
      " LEFT JOIN clientes cl ON cl.cli_cod_a = v.codcf "
      " LEFT JOIN LATERAL ( SELECT cvp.cvp_ds_produto_referencia AS produto FROM cliente_veiculo_produto cvp "
      "   WHERE cvp.cvp_cd_cliente_veiculo = v.clv_cd_cliente_veiculo "
      "   ORDER BY cvp.cvp_ds_produto_referencia LIMIT 1 ) pr ON TRUE "
      " LEFT JOIN produtos p ON p.codpro = pr.produto "
      " LEFT JOIN ( SELECT nep.nep_cd_produto AS produto , nec.nec_cd_cliente AS cliente , "
      "   least( sum( nep.nep_vl_saldo_quantidade ) , 15000 ) AS litros , "
      "   least( sum( nep.nep_vl_saldo_dinheiro ) , 15000 ) AS reais "
      "   FROM nota_empenho nem "
      "   JOIN nota_empenho_produto nep ON nep.nep_cd_nota_empenho = nem.nem_cd_nota_empenho "
      "   JOIN nota_empenho_cliente nec ON nec.nec_cd_nota_empenho = nem.nem_cd_nota_empenho "
      "   WHERE CAST( nem.nem_dt_inicio AS date ) <= CAST( " + hoje + " AS date ) "
      "   AND CAST( nem.nem_dt_encerramento AS date ) >= CAST( " + hoje + " AS date ) "
      "   GROUP BY nep.nep_cd_produto , nec.nec_cd_cliente ) l ON l.produto = p.idq AND l.cliente = cl.idq "
      " WHERE coalesce( trim( v.cartao ) , '' ) <> '' "
      " ORDER BY v.clv_cd_cliente_veiculo ");
  std::vector<TCartaoLimiteEmpenho> lista;
  lista.reserve(static_cast<std::size_t>(r.Linhas()));
  for (int i = 0; i < r.Linhas(); ++i) {
    TCartaoLimiteEmpenho& c = lista.emplace_back();
    c.codigoVeiculo = InteiroDoTexto(r.Texto(i, 0));
    c.cartao = Trim(r.Texto(i, 1));
    c.placa = Trim(r.Texto(i, 2));
    c.nome = Trim(r.Texto(i, 3));
    c.produto = Trim(r.Texto(i, 4));
    c.limite_litros = DoubleDoResultado(r, i, 5);
    c.limite_reais = DoubleDoResultado(r, i, 6);
  }
  return lista;
}

std::string TClienteVeiculoDao::ConsultarTabela(std::string_view parametros) {
  const std::string filtro = FiltroDoPacote(parametros, Descricao(), Conexao());
  return ConsultarSql("SELECT " + ListarFieldsTabela(true, true) +
                          ", replace( agregado.agregado , '-' , '' ) AS PlacaSemMascara FROM agregado " +
                          (filtro.empty() ? "" : " WHERE " + filtro) +
                          " ORDER BY agregado.agregado , agregado.nome , agregado.clv_cd_cliente_veiculo ",
                      false, true);
}

std::string TClienteVeiculoDao::ListaClientesPorPlaca(std::string_view placa) {
  const std::string condicao = Trim(placa).empty() ? "FALSE" : "agregado.agregado = " + Conexao().Literal(placa);
  return ConsultarSql(
      "SELECT agregado.clv_cd_cliente_veiculo , clientes.cli_cod_a AS cli_codigo , "
      " clientes.cli_nome_a AS cli_ds_fantasia FROM agregado "
      " JOIN clientes ON clientes.cli_cod_a = agregado.codcf WHERE " + condicao +
          " ORDER BY clientes.cli_cod_a , agregado.clv_cd_cliente_veiculo ",
      false, true);
}

// ---- TPrecoEspecialDao ---------------------------------------------------------------------

bool TPrecoEspecialDao::temPrecoEspecial(std::string_view codigoCliente, std::string_view produto,
                                         std::string_view tipoPrazo) {
  const TResultado r = executaNativa("SELECT 1 " +
                                     JuncaoPrecoEspecial(codigoCliente, produto, tipoPrazo, false, Conexao()) +
                                     " LIMIT 1");
  return r.Linhas() > 0;
}

double TPrecoEspecialDao::consultaPrecoEspecial(std::string_view codigoCliente, std::string_view produto,
                                                std::string_view tipoPrazo) {
  // Computed and cut in the database on the decimal value: a binary 5.7 stays 5.700.
  const Valor v = getConteudoCampo(
      "SELECT trunc( CAST( CASE preco_especial.tipo "
      "   WHEN 'P' THEN produtos.valvenda + produtos.valvenda * preco_especial.preco / 100 "
      "   WHEN 'V' THEN preco_especial.preco "
      "   WHEN 'R' THEN produtos.valvenda + preco_especial.preco "
      "   WHEN 'C' THEN produtos.custo "
      "   WHEN 'D' THEN produtos.custo + produtos.custo * preco_especial.preco / 100 "
      "   WHEN 'T' THEN produtos.custo + preco_especial.preco "
      "   END AS numeric ) , 3 ) " +
      JuncaoPrecoEspecial(codigoCliente, produto, tipoPrazo, true, Conexao()) +
      " ORDER BY clientes_prazo.padrao DESC NULLS LAST , clientes_prazo.codpra , preco_especial.codpro , "
      " preco_especial.id NULLS LAST LIMIT 1");
  return ValorNumerico(v);
}

TResultado TPrecoEspecialDao::Consultar(std::string_view codigoCliente) {
  return executaNativa(
      "SELECT pe.codcli , pe.codpro , pe.preco , "
      " CASE WHEN coalesce( trim( pe.prazo ) , '' ) = '' THEN '0' ELSE pe.prazo END AS prazo , "
      " pe.tabela , pe.tipo , pr.idq "
      " FROM preco_especial pe "
      " LEFT JOIN produtos pr ON pr.codpro = pe.codpro "
      " LEFT JOIN prazos pz ON pz.codpra = pe.prazo "
      " WHERE pe.codcli = " + Conexao().Literal(codigoCliente) +
      " AND ( coalesce( trim( pe.prazo ) , '' ) = '' OR " +
      CondicaoTipoPrazo("pz.tpprazo", {"NOTAS", "DINHEIRO", "CARTÃO"}) + " ) "
      " ORDER BY 4 , pe.codpro , pe.id NULLS LAST ");
}

bool TPrecoEspecialDao::TemPrecoConfigurado(std::string_view codigoCliente, std::string_view prazo) {
  const std::string cliente = Conexao().Literal(codigoCliente);
  return ValorBooleano(getConteudoCampo(
      "SELECT ( EXISTS ( SELECT 1 FROM preco_especial WHERE codcli = " + cliente + " ) "
      " OR EXISTS ( SELECT 1 FROM descontos WHERE codpra = " + Conexao().Literal(prazo) + " ) "
      " OR EXISTS ( SELECT 1 FROM clientes WHERE cli_cod_a = " + cliente +
      " AND cli_bl_nfe_preco_custo IS TRUE ) )"));
}

bool TPrecoEspecialDao::TemPrecoConfiguradoNoPrazo(std::string_view codigoCliente, std::string_view prazo) {
  const std::string cliente = Conexao().Literal(codigoCliente);
  const std::string termo = Conexao().Literal(prazo);
  return ValorBooleano(getConteudoCampo(
      "SELECT ( EXISTS ( SELECT 1 FROM preco_especial WHERE codcli = " + cliente + " AND prazo = " + termo + " ) "
      " OR EXISTS ( SELECT 1 FROM descontos d WHERE d.codpra = " + termo +
      "   AND ( d.codcli = " + cliente + " OR ( d.codcli = '00000' AND coalesce( d.ppe_cd_cliente_grupo , 0 ) = 0 ) ) ) "
      " OR EXISTS ( SELECT 1 FROM descontos d JOIN clientes c ON c.codgrucli = d.ppe_cd_cliente_grupo "
      "   WHERE d.codpra = " + termo + " AND c.cli_cod_a = " + cliente + " AND c.codgrucli > 0 ) "
      " OR EXISTS ( SELECT 1 FROM clientes WHERE cli_cod_a = " + cliente +
      "   AND cli_bl_nfe_preco_custo IS TRUE ) )"));
}

std::unique_ptr<TDataSetMemoria> TPrecoEspecialDao::ConsultarPrecoClientePrazo(std::string_view codigoCliente,
                                                                               std::string_view produto,
                                                                               std::string_view tipoCartao,
                                                                               std::string_view prazo) {
  const std::string base =
      "SELECT pe.preco , pe.tipo , pe.prt_ds_dias_permitidos , pe.fl_bc_preco_venda FROM preco_especial pe "
      " WHERE pe.codcli = " + Conexao().Literal(codigoCliente) + " AND pe.codpro = " + Conexao().Literal(produto) +
      " AND " + kTabelaAtivaOuNenhuma;
  const std::string semPrazo = " AND coalesce( trim( pe.prazo ) , '' ) = '' ";
  const int tipo = TipoCartaoPorTexto(tipoCartao);
  std::string sql = base + (prazo.empty() ? semPrazo : " AND pe.prazo = " + Conexao().Literal(prazo));
  if (tipo >= 1 && tipo <= 5) sql += " AND coalesce( pe.transacao , 0 ) IN ( " + Numero(tipo) + " , 0 ) ";
  // The card type's own price before the general one.
  const std::string ordem = " ORDER BY coalesce( pe.transacao , 0 ) DESC , pe.id NULLS LAST ";
  auto ds = CriaCdsSql(sql + ordem);
  if (!ds->IsEmpty()) return ds;
  return CriaCdsSql(base + semPrazo + " AND coalesce( pe.transacao , 0 ) = 0 " + ordem);
}

std::unique_ptr<TDataSetMemoria> TPrecoEspecialDao::ConsultarPrecosCliente(std::string_view codigoCliente) {
  // One of two fixed names, never a text from outside.
  const std::string tabela = MinusculasAscii(getNomeTabelaPrecoEspecial());
  return CriaCdsSql("SELECT DISTINCT pe.codpro FROM " + tabela + " pe WHERE pe.codcli = " +
                    Conexao().Literal(codigoCliente) + " AND " + kTabelaAtivaOuNenhuma + " ORDER BY pe.codpro ");
}

std::string TPrecoEspecialDao::getNomeTabelaPrecoEspecial() {
  std::shared_ptr<DecisaoTabelaPreco> decisao;
  {
    std::lock_guard<std::mutex> trava(TravaDecisao());
    decisao = DecisaoAtual();
  }
  // A failed decision leaves the flag unset, so the next call tries again.
  std::call_once(decisao->vez, [&] { decisao->nome = DecidirTabelaPreco(Conexao().Parametros()); });
  return decisao->nome;
}

void EsquecerNomeTabelaPrecoEspecial() {
  std::lock_guard<std::mutex> trava(TravaDecisao());
  DecisaoAtual() = std::make_shared<DecisaoTabelaPreco>();
}

std::unique_ptr<TDataSetMemoria> TPrecoEspecialDao::ConsultarPrecoTabelaFidelidade(std::string_view produto,
                                                                                   int32_t tabela,
                                                                                   std::string_view prazo) {
  return CriaCdsSql(
      "SELECT ptp.ptp_vl_preco AS preco , ptp.ptp_fl_tipo AS tipo , ptp.ptp_fl_tipo AS fl_bc_preco_venda , "
      " tp.prt_ds_dias_permitidos "
      " FROM tabela_preco_produto ptp "
      " JOIN tabela_preco tp ON tp.prt_cd_produto_tabela = ptp.ptp_cd_produto_tabela "
      " JOIN tabela_preco_prazo tpp ON tpp.tpp_cd_produto_tabela = ptp.ptp_cd_produto_tabela "
      " WHERE ptp.ptp_cd_produto_tabela = " + Numero(tabela) +
      " AND ptp.ptp_ds_produto = " + Conexao().Literal(produto) +
      " AND tpp.tpp_ds_prazo = " + Conexao().Literal(prazo) + " ORDER BY ptp.ptp_vl_preco ");
}

std::unique_ptr<TDataSetMemoria> TPrecoEspecialDao::ConsultarPrecoTabelaPrecoCortesia(std::string_view produto,
                                                                                      int32_t tabela) {
  return CriaCdsSql(
      "SELECT preco , tipo , prt_ds_dias_permitidos , fl_bc_preco_venda FROM preco_especial_cortesia "
      " WHERE tabela = " + Numero(tabela) + " AND codpro = " + Conexao().Literal(produto) + " ORDER BY preco ");
}

std::unique_ptr<TDataSetMemoria> TPrecoEspecialDao::ConsultarPrecoEspecialVendaItemPreco(int32_t venda,
                                                                                         int32_t controle,
                                                                                         bool totalizaPorPrazo,
                                                                                         bool todosConfirmados) {
  const std::string grupo = totalizaPorPrazo ? "vip_cd_controle_vep" : "vip_cd_controle_vei";
  const std::string linhas = todosConfirmados
                                 ? " AND ( vip_bl_confirmado IS TRUE OR vip_cd_controle = " + Numero(controle) + " ) "
                                 : " AND vip_cd_controle = " + Numero(controle) + " ";
  return CriaCdsSql("SELECT " + grupo + " , sum( vip_vl_desconto_item ) AS vip_vl_desconto_item , "
                    " max( vip_vl_preco_aplicado ) AS maior_preco_aplicado , "
                    " min( vip_vl_preco_aplicado ) AS menor_preco_aplicado "
                    " FROM venda_item_precos WHERE vip_cd_venda = " + Numero(venda) + linhas +
                    " GROUP BY " + grupo + " ORDER BY " + grupo);
}

std::unique_ptr<TDataSetMemoria> TPrecoEspecialDao::ConsultarPrecoEspecialVendaItemQuantidade(int32_t venda,
                                                                                              bool todosConfirmados) {
  return CriaCdsSql(std::string("SELECT vip_cd_controle_vei , sum( vip_vl_quantidade_falta ) AS vip_vl_quantidade_falta , "
                                " sum( vip_vl_quantidade_paga ) AS vip_vl_quantidade_paga "
                                " FROM venda_item_precos WHERE vip_cd_venda = ") +
                    Numero(venda) + (todosConfirmados ? " AND vip_bl_confirmado IS TRUE " : " ") +
                    " GROUP BY vip_cd_controle_vei ORDER BY vip_cd_controle_vei");
}

// ---- TClienteMotoristaDao ------------------------------------------------------------------

TClienteMotorista TClienteMotoristaDao::ReadPorCPF(std::string_view cpf, std::string_view codigoCliente) {
  if (RemoverMascara(cpf).empty()) return TClienteMotorista{};
  return ReadObject("SELECT TClienteMotorista.* FROM TClienteMotorista WHERE TClienteMotorista.cmo_ds_cpf = " +
                    Conexao().Literal(cpf) + " AND TClienteMotorista.cmo_ds_cliente_referencia = " +
                    Conexao().Literal(codigoCliente) + " ORDER BY TClienteMotorista.cmo_cd_cliente_motorista LIMIT 1");
}

TClienteMotorista TClienteMotoristaDao::ReadPorNome(std::string_view nome, std::string_view codigoCliente) {
  if (Trim(nome).empty()) return TClienteMotorista{};
  return ReadObject("SELECT TClienteMotorista.* FROM TClienteMotorista WHERE TClienteMotorista.cmo_ds_motorista = " +
                    Conexao().Literal(nome) + " AND TClienteMotorista.cmo_ds_cliente_referencia = " +
                    Conexao().Literal(codigoCliente) + " ORDER BY TClienteMotorista.cmo_cd_cliente_motorista LIMIT 1");
}

TClienteMotorista TClienteMotoristaDao::RetornaMotoristaCorretoPorCliente(std::string_view condicao,
                                                                          std::string_view codigoCliente) {
  const std::string extra = CondicaoPermitida(condicao, Descricao(), Conexao());
  return ReadObject("SELECT * FROM cliente_motorista WHERE codigo_cliente = " + Conexao().Literal(codigoCliente) +
                        (extra.empty() ? "" : " AND " + extra) + " ORDER BY idq LIMIT 1",
                    false);
}

namespace {
// The decision is made on the first connection's database; another database decides again.
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { EsquecerNomeTabelaPrecoEspecial(); });
}  // namespace

}  // namespace vorzo
