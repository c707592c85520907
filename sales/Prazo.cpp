#include "sales/Prazo.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "framework/AcessoresEntidade.hpp"
#include "framework/Calendario.hpp"
#include "records/Documentos.hpp"
#include "framework/Erro.hpp"
#include "framework/Texto.hpp"
#include "records/Cliente.hpp"
#include "framework/FiltroTabela.hpp"
#include "framework/Numeros.hpp"

namespace vorzo {


// ---- TPrazo ----------------------------------------------------------------------------------

void TPrazo::pra_fl_tipo(std::string valor) { FPra_fl_tipo = TipoPrazoPorLetra(std::move(valor)); }

void TPrazo::pra_fl_venc_fim_de_semana(std::string valor) {
  FPra_fl_venc_fim_de_semana = std::move(valor);
  FPra_bl_venc_fim_de_semana = FPra_fl_venc_fim_de_semana == "S";
}

void TPrazo::pra_bl_venc_fim_de_semana(bool valor) {
  FPra_bl_venc_fim_de_semana = valor;
  FPra_fl_venc_fim_de_semana = valor ? "S" : "N";
}

TDate TPrazo::DataVencimento(TDate PDataMovimento, const std::vector<TSubPrazo>& faixas) const {
  const double movimento = std::floor(PDataMovimento.dias);
  double r = movimento;
  int diasEstendidos = 0;
  if (pra_fl_tipo_recebimento == "C") {
    const double inicio = pra_bl_contabilizar_fds ? movimento : ForaDoFimDeSemana(movimento);
    r = inicio + pra_cd_qtd_dias;
  } else if (pra_fl_tipo_recebimento == "S") {
    r = ProximoDiaDaSemana(movimento, pra_cd_dia_venc_semanal) + pra_cd_qtd_dias;
  } else {
    int ano = 0, mes = 0, dia = 0;
    DecodificarData(movimento, ano, mes, dia);
    auto numero = [&](const TSubPrazo& f, const std::string& texto) {
      const std::optional<int> n = LerInteiro(texto, INT32_MIN, INT32_MAX);
      if (!n) {
        throw Erro("Prazo " + pra_ds_referencia + ": faixa " + std::to_string(f.subpr_cd_id) +
                   " com dia inválido: " + texto);
      }
      return *n;
    };
    std::optional<int> vence;
    for (const TSubPrazo& f : faixas) {
      const int de = numero(f, f.subpr_ds_vendas_de);
      const int ate = numero(f, f.subpr_ds_vendas_Ate);
      if (dia < de || dia > ate) continue;
      if (f.subpr_cd_fator > 0) diasEstendidos = f.prp_cd_venc_estendido_dia;
      vence = numero(f, f.subpr_ds_vence);
      if (ate > *vence) ++mes;
    }
    if (!vence) {
      throw Erro("Prazo " + pra_ds_referencia + ": nenhuma faixa de vencimento cobre o dia " + std::to_string(dia));
    }
    if (mes > 12) {
      mes -= 12;
      ++ano;
    }
    int diaVencimento = *vence;
    if (mes == 2 && diaVencimento > 28) diaVencimento = 28;
    if ((mes == 4 || mes == 6 || mes == 9 || mes == 11) && diaVencimento == 31) diaVencimento = 30;
    r = CodificarData(ano, mes, diaVencimento);
  }
  if (diasEstendidos > 0) r += diasEstendidos;
  if (!pra_bl_venc_fim_de_semana()) r = ForaDoFimDeSemana(r);
  return TDate{r};
}

TDate TPrazo::get_data_vencimento(TDate PDataMovimento, TConexao& Conexao) const {
  if (pra_fl_tipo_recebimento == "C" || pra_fl_tipo_recebimento == "S") return DataVencimento(PDataMovimento, {});
  return DataVencimento(PDataMovimento, TSubPrazoDao(Conexao).getSubPrazos(pra_ds_referencia));
}

TDescricaoEntidade TPrazo::Descrever() {
  using P = TPrazo;
  using TD = TipoDeclarado;
  TDescricaoEntidade d =
      Descricao<P>("TPrazo")
          .TableName("PRAZOS")
          .KeyField("CODPRA")
          .ReferenceField("CODPRA")
          .Prop("pra_cd_prazo", &P::pra_cd_prazo, {.FieldName = "IDQ"})
          .Prop("pra_ds_referencia", &P::pra_ds_referencia, {.FieldName = "CODPRA"})
          .Prop("pra_ds_prazo", &P::pra_ds_prazo, {.FieldName = "NOMPRA"})
          .Prop("pra_fl_tipo_recebimento", &P::pra_fl_tipo_recebimento, {.FieldName = "PRAVEN"})
          .Prop("pra_fl_tipo", &P::FPra_fl_tipo, {.FieldName = "TPPRAZO"})
          .Prop("pra_fl_ativo", &P::pra_fl_ativo, {.FieldName = "ATIVO"})
          .Prop("pra_cd_dia_venc_semanal", &P::pra_cd_dia_venc_semanal, {.FieldName = "DIA_VENCE_SEMANAL"})
          .Prop("pra_cd_qtd_dias", &P::pra_cd_qtd_dias, {.FieldName = "PRADIAS"})
          .Prop("pra_ds_md5", &P::pra_ds_md5, {.FieldName = "PRA_DS_MD5"})
          .Prop("pra_vl_quantidade_abastecimento", &P::pra_vl_quantidade_abastecimento,
                {.FieldName = "PRA_CD_NUM_ABAST"})
          .Prop("pra_fl_venc_fim_de_semana", &P::FPra_fl_venc_fim_de_semana, {.FieldName = "PRA_FL_VENC_FIM_DE_SEMANA"})
          .Prop("pra_cd_qtd_parcelas", &P::pra_cd_qtd_parcelas, {.FieldName = "PRA_CD_QTD_PARCELAS"})
          .Prop("pra_vl_pr_max_troco", &P::pra_vl_pr_max_troco, TD::Real, {.FieldName = "PRA_VL_PR_MAX_TROCO"})
          .Prop("pra_ds_produto_tef", &P::pra_ds_produto_tef, {.FieldName = "pra_ds_produto_tef"})
          .Prop("pra_cd_cmp_sat", &P::pra_cd_cmp_sat, {.FieldName = "pra_cd_cmp_sat"})
          .Prop("pra_bl_venc_fim_de_semana", &P::FPra_bl_venc_fim_de_semana)
          .Prop("pra_cd_prazo_tabela_preco", &P::pra_cd_prazo_tabela_preco)
          .Prop("pra_bl_gerar_cashback", &P::pra_bl_gerar_cashback, {.FieldName = "pra_bl_gerar_cashback"})
          .Prop("pra_bl_contabilizar_fds", &P::pra_bl_contabilizar_fds, {.FieldName = "pra_bl_contabilizar_fds"})
          .Prop("pra_bl_utilizacao_cupom_sorteio", &P::pra_bl_utilizacao_cupom_sorteio,
                {.FieldName = "pra_bl_utilizacao_cupom_sorteio"})
          .Prop("pra_ds_codigo_externo", &P::pra_ds_codigo_externo, {.FieldName = "pra_ds_codigo_externo"})
          .Prop("pra_bl_venda_prod_com_comb", &P::pra_bl_venda_prod_com_comb,
                {.FieldName = "pra_bl_venda_prod_com_comb"})
          .Prop("pra_bl_venda_comb_diferente", &P::pra_bl_venda_comb_diferente,
                {.FieldName = "pra_bl_venda_comb_diferente"})
          .Prop("pra_bl_venda_outro_prazo", &P::pra_bl_venda_outro_prazo, {.FieldName = "pra_bl_venda_outro_prazo"});
  AoGravar<P>(d, "pra_fl_tipo", [](P& p) { p.FPra_fl_tipo = TipoPrazoPorLetra(std::move(p.FPra_fl_tipo)); });
  AoGravar<P>(d, "pra_fl_venc_fim_de_semana",
              [](P& p) { p.FPra_bl_venc_fim_de_semana = p.FPra_fl_venc_fim_de_semana == "S"; });
  AoGravar<P>(d, "pra_bl_venc_fim_de_semana",
              [](P& p) { p.FPra_fl_venc_fim_de_semana = p.FPra_bl_venc_fim_de_semana ? "S" : "N"; });
  return d;
}

TDescricaoEntidade TSubPrazo::Descrever() {
  using S = TSubPrazo;
  return Descricao<S>("TSubPrazo")
      .TableName("SUBPRAZO")
      .KeyField("CODPRA")
      .Prop("subpr_cd_id", &S::subpr_cd_id, {.FieldName = "SEQUEN"})
      .Prop("subpr_ds_prazo_referencia", &S::subpr_ds_prazo_referencia, {.FieldName = "CODPRA"})
      .Prop("subpr_ds_vendas_de", &S::subpr_ds_vendas_de, {.FieldName = "VENDASDE"})
      .Prop("subpr_ds_vendas_Ate", &S::subpr_ds_vendas_Ate, {.FieldName = "VENDASATE"})
      .Prop("subpr_ds_vence", &S::subpr_ds_vence, {.FieldName = "VENCE"})
      .Prop("subpr_cd_fator", &S::subpr_cd_fator, {.FieldName = "FATOR"})
      .Prop("prp_cd_venc_estendido_dia", &S::prp_cd_venc_estendido_dia, {.FieldName = "prp_cd_venc_estendido_dia"});
}

TDescricaoEntidade TPrazoDesconto::Descrever() {
  using D = TPrazoDesconto;
  using TD = TipoDeclarado;
  return Descricao<D>("TPrazoDesconto")
      .TableName("descontos")
      .Prop("ppe_cd_prazo_preco_especial", &D::ppe_cd_prazo_preco_especial, {.FieldName = "ppe_cd_prazo_preco_especial"})
      .Prop("ppe_fl_tipo_transacao", &D::ppe_fl_tipo_transacao, {.FieldName = "ppe_fl_tipo_transacao"})
      .Prop("ppe_vl_fator", &D::ppe_vl_fator, TD::Real, {.FieldName = "percentual"})
      .Prop("ppe_fl_fator", &D::ppe_fl_fator, {.FieldName = "tipo"})
      .Prop("ppe_ds_prazo", &D::ppe_ds_prazo, {.FieldName = "codpra"})
      .Prop("ppe_ds_produto", &D::ppe_ds_produto, {.FieldName = "codpro"})
      .Prop("ppe_ds_codcli", &D::ppe_ds_codcli, {.FieldName = "codcli"})
      .Prop("ppe_fl_tipo", &D::ppe_fl_tipo, {.FieldName = "tipo"})
      .Prop("ppe_fl_usa_intervalo", &D::ppe_fl_usa_intervalo, {.FieldName = "ppe_fl_usa_intervalo"})
      .Prop("ppe_vl_de", &D::ppe_vl_de, TD::Real, {.FieldName = "ppe_vl_de"})
      .Prop("ppe_vl_ate", &D::ppe_vl_ate, TD::Real, {.FieldName = "ppe_vl_ate"})
      .Prop("ppe_cd_cliente_grupo", &D::ppe_cd_cliente_grupo, {.FieldName = "ppe_cd_cliente_grupo"})
      .Prop("ppe_cd_produto_sub_grupo", &D::ppe_cd_produto_sub_grupo, {.FieldName = "ppe_cd_produto_sub_grupo"})
      .Prop("ppe_fl_bc_preco_venda", &D::ppe_fl_bc_preco_venda, {.FieldName = "ppe_fl_bc_preco_venda"})
      .Prop("ppe_cd_tipo_intervalo", &D::ppe_cd_tipo_intervalo, {.FieldName = "ppe_cd_tipo_intervalo"});
}

// ---- TSubPrazoDao ----------------------------------------------------------------------------

std::vector<TSubPrazo> TSubPrazoDao::getSubPrazos(std::string_view codpra) {
  return readList("SELECT * FROM subprazo WHERE codpra = " + Conexao().Literal(codpra) + " ORDER BY sequen ", false);
}

namespace {

[[noreturn]] void RecusarFaixa(std::string_view operacao) {
  throw Erro(std::string(operacao) +
             " recusada: a chave de TSubPrazo (CODPRA) nomeia todas as faixas do prazo; nenhuma linha de "
             "subprazo foi alterada.");
}

[[noreturn]] void RecusarDesconto(std::string_view operacao) {
  throw Erro(std::string(operacao) +
             " recusada: TPrazoDesconto não tem chave e mapeia a coluna tipo duas vezes; nada foi gravado em "
             "descontos.");
}

}  // namespace

bool TSubPrazoDao::alterar(TSubPrazo&, bool) { RecusarFaixa("Alteração"); }
bool TSubPrazoDao::excluir(const TSubPrazo&) { RecusarFaixa("Exclusão"); }
bool TSubPrazoDao::AlterarDados(TSubPrazo&, std::string_view, TConexao&, bool, std::string_view) {
  RecusarFaixa("Alteração");
}
bool TSubPrazoDao::ExcluirDados(const TSubPrazo&, std::string_view) { RecusarFaixa("Exclusão"); }

// ---- TPrazoDao -------------------------------------------------------------------------------

TPrazo TPrazoDao::ConsultarSouTag(std::string_view c) {
  return ReadObject("SELECT * FROM prazos WHERE pra_ds_cod_sou_tag = " + Conexao().Literal(c) +
                        " ORDER BY codpra LIMIT 1",
                    false);
}

std::string TPrazoDao::ConsultarTabela(std::string_view psParametro) {
  const TFiltroTabela f = FiltroDaTabela(psParametro, Descricao(), Conexao(), "prazos", false);
  return ConsultarSql(
      "SELECT DISTINCT prazos.idq AS pra_cd_prazo , prazos.codpra AS pra_ds_referencia , "
      " prazos.nompra AS pra_ds_prazo , prazos.pradias AS pra_cd_qtd_dias , prazos.tpprazo AS pra_fl_tipo , "
      " prazos.pra_bl_gerar_cashback AS pra_bl_gerar_cashback "
      " FROM prazos JOIN clientes_prazo ON clientes_prazo.codpra = prazos.codpra "
      " WHERE prazos.ativo = 'S' " +
          (f.condicao.empty() ? "" : " AND " + f.condicao) + " ORDER BY prazos.codpra ",
      false, true);
}

std::string TPrazoDao::RetornaPrazoPorTipo(std::string_view tipo) {
  return Trim(GetFieldSql("SELECT codpra FROM prazos WHERE " + CondicaoTipoPrazo("tpprazo", {tipo}) +
                          " ORDER BY codpra LIMIT 1"));
}

std::string TPrazoDao::RetornaIDPrazoPorTipo(std::string_view tipo) {
  return Trim(GetFieldSql("SELECT idq FROM prazos WHERE " + CondicaoTipoPrazo("tpprazo", {tipo}) +
                          " ORDER BY codpra LIMIT 1"));
}

std::vector<TPrazo> TPrazoDao::ReadTipo(std::string_view t) {
  return readList("SELECT * FROM prazos WHERE " + CondicaoTipoPrazo("tpprazo", {t}) + " ORDER BY codpra ", false);
}

std::string TPrazoDao::RetornaCodigoExterno(std::string_view ref) {
  return Trim(GetFieldSql("SELECT pra_ds_codigo_externo FROM prazos WHERE codpra = " + Conexao().Literal(ref)));
}

TPrazo TPrazoDao::ReadCdPrazo(int32_t id) {
  return ReadObject("SELECT * FROM prazos WHERE idq = " + std::to_string(id) + " ORDER BY codpra LIMIT 1", false);
}

TPrazo TPrazoDao::readDescricao(std::string_view s) {
  return ReadObject("SELECT * FROM prazos WHERE nompra = " + Conexao().Literal(s) + " ORDER BY codpra LIMIT 1",
                    false);
}

TPrazo TPrazoDao::readReferencia(std::string_view s) {
  return ReadObject("SELECT * FROM prazos WHERE codpra = " + Conexao().Literal(s), false);
}

std::string TPrazoDao::ConsultaTiposPrazoCliente(std::string_view cliente) {
  return ConsultarSql("SELECT prazos.tpprazo AS pra_fl_tipo , min( prazos.codpra ) AS pra_ds_referencia "
                      " FROM clientes_prazo LEFT JOIN prazos ON prazos.codpra = clientes_prazo.codpra "
                      " WHERE clientes_prazo.cliente = " + Conexao().Literal(cliente) +
                          " AND prazos.ativo = 'S' GROUP BY prazos.tpprazo ORDER BY prazos.tpprazo ",
                      false, true);
}

TPrazo TPrazoDao::readCodigoExterno(std::string_view c) {
  return ReadObject("SELECT * FROM prazos WHERE pra_ds_codigo_externo = " + Conexao().Literal(c) +
                        " ORDER BY codpra LIMIT 1",
                    false);
}

bool TPrazoDao::PossuiIntegracaoPrazo(int32_t integracao) {
  return Conexao()
             .ExecutarComParametros("SELECT 1 FROM integracao_prazo WHERE inp_cd_integracao = $1 LIMIT 1",
                                    {std::to_string(integracao)})
             .Linhas() > 0;
}

bool TPrazoDao::VerificaIntegracaoPrazoPermitido(std::string_view prazo) {
  return Conexao()
             .ExecutarComParametros("SELECT 1 FROM integracao_prazo WHERE inp_pra_ds_tipo = $1 LIMIT 1",
                                    {std::string(prazo)})
             .Linhas() > 0;
}

std::string TPrazoDao::RetornaListaPrazosDisponiveis(int32_t integracao) {
  TResultado r = Conexao().ExecutarComParametros(
      "SELECT string_agg( t , ',' ORDER BY t ) FROM ( SELECT DISTINCT inp_pra_ds_tipo AS t FROM integracao_prazo "
      " WHERE inp_cd_integracao = $1 ) tipos",
      {std::to_string(integracao)});
  return r.Linhas() > 0 ? std::string(r.Texto(0, 0)) : std::string();
}

bool TPrazoDao::LiberadaIntegracaoPrazo(int32_t integracao, std::string_view prazo) {
  if (prazo.empty()) return true;
  return Conexao()
             .ExecutarComParametros(
                 "SELECT 1 FROM integracao_prazo WHERE inp_cd_integracao = $1 AND inp_pra_ds_tipo = $2 LIMIT 1",
                 {std::to_string(integracao), std::string(prazo)})
             .Linhas() > 0;
}

// ---- TPrazoDescontoDao -----------------------------------------------------------------------

TResultado TPrazoDescontoDao::Consultar(std::string_view codCliente) {
  const std::string cliente = Conexao().Literal(codCliente);
  std::string quem = "descontos.codcli = " + cliente;
  if (codCliente == CodigoConsumidorFinal()) {
    quem = "( " + quem + " OR coalesce( trim( descontos.codcli ) , '' ) = '' OR descontos.codcli = '00000' )";
  }
  return executaNativa(
      "SELECT CAST( descontos.codpra AS integer ) AS ppe_cd_prazo , descontos.percentual AS ppe_vl_fator , "
      " descontos.tipo AS ppe_fl_fator , descontos.ppe_fl_tipo_transacao AS ppe_fl_tipo_transacao , "
      " produtos.idq AS pro_cd_produto "
      " FROM descontos JOIN produtos ON produtos.codpro = descontos.codpro "
      " WHERE descontos.codpra IN ( '001' , '011' ) AND " + quem +
      " ORDER BY descontos.codpra , produtos.idq ");
}

bool TPrazoDescontoDao::VerificaSelecionaTipoCartao(std::string_view codPrazo, std::string_view codCliente,
                                                    std::string_view codGruCli) {
  const std::string cliente = Conexao().Literal(codCliente);
  const std::string prazo = Conexao().Literal(codPrazo);
  auto existe = [this](const std::string& sql) { return executaNativa(sql).Linhas() > 0; };
  if (existe("SELECT 1 FROM descontos WHERE descontos.codpra = " + prazo +
             " AND ( descontos.codcli IN ( " + cliente + " , '00000' ) "
             "  OR CAST( coalesce( descontos.ppe_cd_cliente_grupo , 0 ) AS varchar ) IN ( " +
             Conexao().Literal(codGruCli) + " , '0' ) ) "
             " AND coalesce( trim( descontos.ppe_fl_tipo_transacao ) , '' ) <> '' "
             " AND descontos.ppe_fl_tipo_transacao <> 'T' LIMIT 1")) {
    return true;
  }
  const std::string precos = "SELECT 1 FROM preco_especial WHERE preco_especial.codcli IN ( " + cliente +
                             " , '00000' ) AND preco_especial.transacao > 0 ";
  const std::string doPrazo = codPrazo.empty()
                                  ? " AND coalesce( trim( preco_especial.prazo ) , '' ) = '' "
                                  : " AND preco_especial.prazo = " + prazo;
  if (existe(precos + doPrazo + " LIMIT 1")) return true;
  return existe(precos + " LIMIT 1");
}

std::string TPrazoDescontoDao::ConsultarPrecoClientePrazo(std::string_view psCliente, std::string_view psProduto,
                                                          std::string_view psPrazo, std::string_view psTipoPagamento,
                                                          std::string_view psGrupoProduto,
                                                          std::string_view psGrupCliente, int32_t piSubGrupo) {
  const int tipo = TipoCartaoPorTexto(psTipoPagamento);
  std::string letras = "'T'";
  if (tipo > 0 && tipo < static_cast<int>(LetrasTipoCartao.size())) {
    letras += " , " + Conexao().Literal(LetrasTipoCartao[static_cast<std::size_t>(tipo)]);
  }
  std::string sql = "SELECT " + ListarFieldsTabela(true) +
                    " , prazo_tabela_preco.hora_inicial AS hora_inicial , prazo_tabela_preco.hora_final AS hora_final "
                    " , prazo_tabela_preco.ptp_ts_inicio_vigencia AS ptp_ts_inicio_vigencia "
                    " , prazo_tabela_preco.ptp_ts_fim_vigencia AS ptp_ts_fim_vigencia "
                    " , prazo_tabela_preco.ptp_ds_dias_permitidos AS ptp_ds_dias_permitidos "
                    " , prazo_tabela_preco.ptp_bl_hora_dia AS ptp_bl_hora_dia "
                    " FROM descontos LEFT JOIN prazos ON prazos.codpra = descontos.codpra "
                    " LEFT JOIN prazo_tabela_preco "
                    "  ON prazo_tabela_preco.ptp_cd_prazo_tabela_preco = prazos.pra_cd_prazo_tabela_preco "
                    " WHERE descontos.codpra = " + Conexao().Literal(psPrazo) +
                    " AND coalesce( nullif( trim( descontos.ppe_fl_tipo_transacao ) , '' ) , 'T' ) IN ( " + letras + " ) ";
  if (!psCliente.empty()) sql += " AND descontos.codcli = " + Conexao().Literal(psCliente);
  if (!psGrupoProduto.empty()) {
    sql += " AND descontos.codpro IN ( SELECT produtos.codpro FROM produtos WHERE produtos.codgru = " +
           Conexao().Literal(psGrupoProduto) + " ) AND coalesce( descontos.ppe_cd_produto_sub_grupo , 0 ) IN ( 0 , " +
           std::to_string(piSubGrupo) + " ) ";
  }
  if (!psProduto.empty()) sql += " AND descontos.codpro = " + Conexao().Literal(psProduto);
  if (!psGrupCliente.empty()) {
    sql += " AND CAST( coalesce( descontos.ppe_cd_cliente_grupo , 0 ) AS varchar ) IN ( " +
           Conexao().Literal(psGrupCliente) + " , '0' ) ";
  }
  return ConsultarSql(sql + " ORDER BY descontos.codpro , descontos.codcli ", false, true);
}

bool TPrazoDescontoDao::VerificaUtilizaPercentualUsoDePrazo() {
  return executaNativa("SELECT 1 FROM descontos WHERE ppe_cd_tipo_intervalo = 2 LIMIT 1").Linhas() > 0;
}

bool TPrazoDescontoDao::incluir(TPrazoDesconto&, bool, std::string_view) { RecusarDesconto("Inclusão"); }
bool TPrazoDescontoDao::alterar(TPrazoDesconto&, bool) { RecusarDesconto("Alteração"); }
bool TPrazoDescontoDao::excluir(const TPrazoDesconto&) { RecusarDesconto("Exclusão"); }
bool TPrazoDescontoDao::IncluirDados(TPrazoDesconto&, bool, std::string_view, bool, std::string_view) {
  RecusarDesconto("Inclusão");
}
bool TPrazoDescontoDao::AlterarDados(TPrazoDesconto&, std::string_view, TConexao&, bool, std::string_view) {
  RecusarDesconto("Alteração");
}
bool TPrazoDescontoDao::ExcluirDados(const TPrazoDesconto&, std::string_view) { RecusarDesconto("Exclusão"); }

}  // namespace vorzo
