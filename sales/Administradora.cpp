#include "sales/Administradora.hpp"

#include <cmath>
#include <exception>
#include <utility>

#include "framework/AcessoresEntidade.hpp"
#include "framework/Banco.hpp"
#include "framework/Calendario.hpp"
#include "records/Empresa.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsSQL.hpp"
#include "framework/Numeros.hpp"
#include "framework/FiltroTabela.hpp"

namespace vorzo {

namespace {

int InteiroOuErro(std::string_view texto) {
  const std::optional<int> n = LerInteiro(texto, INT32_MIN, INT32_MAX);
  if (!n) throw ErroConversao("'" + std::string(texto) + "' não é um valor inteiro válido");
  return *n;
}

std::string Texto(const Valor& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return Trim(*s);
  return {};
}

}  // namespace

// ---- TAdministradora -------------------------------------------------------------------------

void TAdministradora::adm_fl_venc_fim_de_semana(std::string valor) {
  FAdm_fl_venc_fim_de_semana = std::move(valor);
  adm_bl_venc_fim_de_semana = FAdm_fl_venc_fim_de_semana == "S";
}

void TAdministradora::adm_fl_contabilizar_fds(std::string valor) {
  FAdm_fl_contabilizar_fds = std::move(valor);
  adm_bl_contabilizar_fds = FAdm_fl_contabilizar_fds == "S";
}

void TAdministradora::adm_fl_bandeira_tef_configurada(std::string valor) {
  FAdm_fl_bandeira_tef_configurada = valor.empty() ? std::string("N") : std::move(valor);
}

TDate TAdministradora::SomaDias(TDate pDataInicio, int piDias, bool pbConsideraFimDeSemana) {
  return TDate{SomarDias(pDataInicio.dias, piDias, pbConsideraFimDeSemana)};
}

TDate TAdministradora::CalcularBomPara(TDate pDataMovimento, int piParcela, int piQtdParcelas,
                                       const std::function<TDadosBomPara()>& ler) const {
  GravarLog("Inicio Calculo Bom Para");
  GravarLog("pDataMovimento ->" + FormatarDataBr(pDataMovimento.dias));
  double base = pDataMovimento.dias;
  double r = base;
  try {
    const TDadosBomPara dados = ler();
    int dias = dados.diasParcela;
    if ((!dados.temParcelas && dias <= 0) || piQtdParcelas == 1) dias = adm_cd_qtd_dias;

    if (piParcela <= 1 && dados.dataBase == "F") {
      base = AgoraDias();
      GravarLog("unn_fl_data_base_bom_para ->" + dados.dataBase);
      GravarLog("pDataMovimento ->" + FormatarDataHoraBr(base));
    }

    if (adm_fl_tipo_recebimento == "C") {
      GravarLog("Corrido");
      r = SomarDias(base, dias, adm_bl_contabilizar_fds);
    } else if (adm_fl_tipo_recebimento == "S") {
      GravarLog("Semanal");
      r = ProximoDiaDaSemana(base, adm_cd_dia_venc_semanal) + dias;
    } else {
      GravarLog("Progamado");
      int ano = 0, mes = 0, dia = 0;
      DecodificarData(base, ano, mes, dia);
      int diaPagamento = 0;
      int fator = 0;
      for (const TAdministradoraProgramado& f : dados.faixas) {
        const int de = InteiroOuErro(f.adp_cd_vendas_de);
        const int ate = InteiroOuErro(f.adp_cd_vendas_ate);
        if (dia < de || dia > ate) continue;
        diaPagamento = InteiroOuErro(f.adp_cd_vence);
        if (ate >= diaPagamento) ++mes;
        fator = f.adp_cd_fator;
      }
      mes += fator;
      if (mes > 12) {
        mes -= 12;
        ++ano;
      }
      if (mes == 2 && diaPagamento > 28) diaPagamento = 28;
      if ((mes == 4 || mes == 6 || mes == 9 || mes == 11) && diaPagamento == 31) diaPagamento = 30;
      // No band covering the day leaves day 0, which is no date.
      r = CodificarData(ano, mes, diaPagamento);
    }

    if (r < base) {
      GravarLog("Incrementa 1 Mês");
      r = SomarMeses(base, 1);
    }
    if (!adm_bl_venc_fim_de_semana) {
      GravarLog("Não Vence Fim de semana");
      r = ForaDoFimDeSemana(r);
    }
  } catch (const std::exception& e) {
    GravarLog(NomeClasseErro(e) + " Erro: " + e.what());
    r = base;
  }
  const TDate resultado{std::floor(r)};
  GravarLog("Result ->" + FormatarDataBr(resultado.dias));
  GravarLog("Fim Calculo Bom Para");
  return resultado;
}

TDate TAdministradora::getBomPara(TDate pDataMovimento, TConexao& pConexao, int piParcela, int piQtdParcelas) const {
  return CalcularBomPara(pDataMovimento, piParcela, piQtdParcelas, [&] {
    TDadosBomPara d;
    // The date falls back to the base date when a read fails (a station without the instalment
    // table or the company flag); inside the sale's transaction that failure must not abort it.
    SobPontoDeSalvamento(pConexao, "vorzo_bom_para", [&] {
      TAdministradoraParcelamentoDao parcelas(pConexao);
      d.diasParcela = parcelas.RetornaPrazoVencimentoParcela(adm_cd_administradora, piParcela);
      d.temParcelas = parcelas.ParcelasCadastradas(adm_cd_administradora) > 0;
      if (piParcela <= 1) d.dataBase = Texto(TEmpresaDao(pConexao).getCampoEmpresa("unn_fl_data_base_bom_para"));
      if (adm_fl_tipo_recebimento != "C" && adm_fl_tipo_recebimento != "S") {
        d.faixas = TAdministradoraProgramadoDao(pConexao).getProgramadoPorAdministradora(adm_ds_referencia);
      }
    });
    return d;
  });
}

TDate TAdministradora::getBomParaParcela(TDate pDataMovimento, TConexao& pConexao, int parcela, int parcelas) const {
  if (parcelas > 1) {
    int dias = 0;
    try {
      SobPontoDeSalvamento(pConexao, "vorzo_bom_para_parcela", [&] {
        dias = TAdministradoraParcelamentoDao(pConexao).RetornaPrazoVencimentoParcela(adm_cd_administradora, parcela);
      });
    } catch (const std::exception& e) {
      // A station without the instalment table: the months rule, as getBomPara falls back itself.
      GravarLog(NomeClasseErro(e) + " Erro: " + e.what());
    }
    if (dias > 0) return getBomPara(pDataMovimento, pConexao, parcela, parcelas);
  }
  const TDate primeira = getBomPara(pDataMovimento, pConexao, 1, 1);
  if (parcela <= 1) return primeira;
  // A month on from a payable day can be a Saturday or a Sunday.
  const double r = SomarMeses(primeira.dias, parcela - 1);
  return TDate{adm_bl_venc_fim_de_semana ? r : ForaDoFimDeSemana(r)};
}

TDescricaoEntidade TAdministradora::Descrever() {
  using A = TAdministradora;
  using TD = TipoDeclarado;
  TDescricaoEntidade d =
      Descricao<A>("TAdministradora")
          .TableName("ADMINISTRADORA")
          .KeyField("IDQ")
          .ReferenceField("CODADM")
          .Prop("adm_cd_administradora", &A::adm_cd_administradora, {.FieldName = "IDQ"})
          .Prop("adm_ds_referencia", &A::adm_ds_referencia, {.FieldName = "CODADM"})
          .Prop("adm_ds_administradora", &A::adm_ds_administradora, {.FieldName = "NOMADM"})
          .Prop("adm_vl_pr_comissao", &A::adm_vl_pr_comissao, TD::Real, {.FieldName = "PERCOM"})
          .Prop("adm_cd_qtd_dias", &A::adm_cd_qtd_dias, {.FieldName = "DIAS"})
          .Prop("adm_fl_tipo_recebimento", &A::adm_fl_tipo_recebimento, {.FieldName = "SEMANAL"})
          .Prop("adm_fl_permite_parcelar", &A::adm_fl_permite_parcelar, {.FieldName = "PERMITEPARCELAR"})
          .Prop("adm_fl_tipo", &A::adm_fl_tipo, {.FieldName = "TIPOCARTAO"})
          .Prop("adm_cd_max_parcelas", &A::adm_cd_max_parcelas, {.FieldName = "NUMEROPARCELAS"})
          .Prop("adm_fl_ativo", &A::adm_fl_ativo, {.FieldName = "ATIVO"})
          .Prop("adm_ds_bandeira_tef", &A::adm_ds_bandeira_tef, {.FieldName = "BANDEIRA_TEF"})
          .Prop("adm_ds_operacao_tef", &A::adm_ds_operacao_tef, {.FieldName = "CODTIPO_TEF"})
          .Prop("adm_ds_md5", &A::adm_ds_md5, {.FieldName = "ADM_DS_MD5"})
          .Prop("for_ds_cnpj_cpf", &A::for_ds_cnpj_cpf, {.FieldName = "FOR_DS_CNPJ"})
          .Prop("adm_fl_venc_fim_de_semana", &A::FAdm_fl_venc_fim_de_semana, {.FieldName = "ADM_FL_VENC_FIM_DE_SEMANA"})
          .Prop("adm_fl_bandeira_tef_configurada", &A::FAdm_fl_bandeira_tef_configurada,
                {.FieldName = "BANDEIRA_TEF_CONFIGURADA"})
          .Prop("adm_fl_imprime_comprovante", &A::adm_fl_imprime_comprovante, {.FieldName = "IMPRIME_COMPROVANTE"})
          .Prop("adm_cd_dia_venc_semanal", &A::adm_cd_dia_venc_semanal, {.FieldName = "DIAVENCIMENTO"})
          .Prop("adm_tx_descricao_lio", &A::adm_tx_descricao_lio, {.FieldName = "ADM_TX_DESCRICAO_LIO"})
          .Prop("adm_cd_gestora", &A::adm_cd_gestora, {.FieldName = "adm_cd_gestora"})
          .Prop("adm_fl_usa_nsu", &A::adm_fl_usa_nsu, {.FieldName = "adm_fl_usa_nsu"})
          .Prop("adm_fl_permite_troco", &A::adm_fl_permite_troco, {.FieldName = "ADM_FL_PERMITE_TROCO"})
          .Prop("adm_fl_contabilizar_fds", &A::FAdm_fl_contabilizar_fds, {.FieldName = "ADM_FL_CONTABILIZAR_FDS"})
          .Prop("adm_bl_ticketlog", &A::adm_bl_ticketlog, {.FieldName = "adm_bl_ticketlog"})
          .Prop("tla_cd_estabelecimento", &A::tla_cd_estabelecimento, {.FieldName = "tla_cd_estabelecimento"})
          .Prop("adm_vl_taxa_troca", &A::adm_vl_taxa_troca, TD::Real, {.FieldName = "adm_vl_taxa_troca"})
          .Prop("adm_bl_perc_troca_valor", &A::adm_bl_perc_troca_valor, {.FieldName = "adm_bl_perc_troca_valor"})
          .Prop("adm_bl_cashback_zelvano_promo", &A::adm_bl_cashback_zelvano_promo,
                {.FieldName = "adm_bl_cashback_zelvano_promo"})
          .Prop("adm_ds_codigo_externo", &A::adm_ds_codigo_externo, {.FieldName = "adm_ds_codigo_externo"})
          .Prop("adm_bl_info_complementar", &A::adm_bl_info_complementar, {.FieldName = "adm_bl_info_complementar"})
          .Prop("adm_bl_contabilizar_fds", &A::adm_bl_contabilizar_fds)
          .Prop("adm_bl_venc_fim_de_semana", &A::adm_bl_venc_fim_de_semana);
  AoGravar<A>(d, "adm_fl_venc_fim_de_semana",
              [](A& a) { a.adm_bl_venc_fim_de_semana = a.FAdm_fl_venc_fim_de_semana == "S"; });
  AoGravar<A>(d, "adm_fl_contabilizar_fds",
              [](A& a) { a.adm_bl_contabilizar_fds = a.FAdm_fl_contabilizar_fds == "S"; });
  AoGravar<A>(d, "adm_fl_bandeira_tef_configurada", [](A& a) {
    if (a.FAdm_fl_bandeira_tef_configurada.empty()) a.FAdm_fl_bandeira_tef_configurada = "N";
  });
  return d;
}

TDescricaoEntidade TAdministradoraProgramado::Descrever() {
  using P = TAdministradoraProgramado;
  return Descricao<P>("TAdministradoraProgramado")
      .TableName("SUBPRAZOADM")
      .KeyField("CODADM")
      .KeyField("SEQUEN")
      .Prop("adp_ds_referencia", &P::adp_ds_referencia, {.FieldName = "CODADM"})
      .Prop("adp_cd_vendas_de", &P::adp_cd_vendas_de, {.FieldName = "VENDASDE"})
      .Prop("adp_cd_vendas_ate", &P::adp_cd_vendas_ate, {.FieldName = "VENDASATE"})
      .Prop("adp_cd_vence", &P::adp_cd_vence, {.FieldName = "VENCE"})
      .Prop("adp_cd_fator", &P::adp_cd_fator, {.FieldName = "FATOR"})
      .Prop("adp_cd_administradora_programad", &P::adp_cd_administradora_programad, {.FieldName = "SEQUEN"});
}

TDescricaoEntidade TAdministradoraParcelamento::Descrever() {
  using P = TAdministradoraParcelamento;
  return Descricao<P>("TAdministradoraParcelamento")
      .TableName("administradora_parcelamento")
      .KeyField("apa_cd_adm_parcelamento")
      .Prop("apa_cd_adm_parcelamento", &P::apa_cd_adm_parcelamento, {.FieldName = "apa_cd_adm_parcelamento"})
      .Prop("apa_cd_administradora", &P::apa_cd_administradora, {.FieldName = "apa_cd_administradora"})
      .Prop("apa_cd_parcela", &P::apa_cd_parcela, {.FieldName = "apa_cd_parcela"})
      .Prop("apa_vl_pr_taxa", &P::apa_vl_pr_taxa, {.FieldName = "apa_vl_pr_taxa"})
      .Prop("apa_cd_qtd_dias", &P::apa_cd_qtd_dias, {.FieldName = "apa_cd_qtd_dias"})
      .Prop("apa_vl_taxa_troca_valores", &P::apa_vl_taxa_troca_valores, {.FieldName = "apa_vl_taxa_troca_valores"});
}

// ---- TAdministradoraDao ----------------------------------------------------------------------

namespace {

// The code of the first acquirer, by key, that the condition finds; nothing when none does.
std::optional<std::string> PrimeiroCodigo(TDaoBase& dao, const std::string& condicao,
                                          std::string_view ordem = "idq") {
  TResultado r = dao.executaNativa("SELECT codadm FROM administradora WHERE " + condicao + " ORDER BY " +
                                   std::string(ordem) + " LIMIT 1");
  if (r.Linhas() == 0) return std::nullopt;
  return Trim(r.Texto(0, 0));
}

}  // namespace

std::string TAdministradoraDao::getCodigoBandeiraAdministradoraLio(std::string_view pTipo, std::string_view pBandeira,
                                                                   int32_t cdGestora) {
  const std::string tipo = "tipocartao = " + Conexao().Literal(pTipo);
  const std::string bandeira = " AND adm_tx_descricao_lio = " + Conexao().Literal(pBandeira);
  const std::string condicoes[] = {
      tipo + bandeira + " AND adm_cd_gestora = " + std::to_string(cdGestora),
      tipo + bandeira,
      tipo + " AND adm_tx_descricao_lio = " + Conexao().Literal(pTipo),
      tipo + " AND adm_tx_descricao_lio LIKE " + Conexao().Literal(PadraoLikeContem(pBandeira)) + " ESCAPE '\\'",
  };
  for (const std::string& c : condicoes) {
    if (auto codigo = PrimeiroCodigo(*this, c)) return *codigo;
  }
  return "001";
}

std::string TAdministradoraDao::getCodigoBandeiraAdministradoraLio(std::string_view pBandeira) {
  if (auto c = PrimeiroCodigo(*this, "adm_tx_descricao_lio = " + Conexao().Literal(pBandeira))) return *c;
  if (auto c = PrimeiroCodigo(*this,
                              "adm_tx_descricao_lio LIKE " + Conexao().Literal(PadraoLikeContem(pBandeira)) +
                                  " ESCAPE '\\'",
                              "codadm , idq")) {
    return *c;
  }
  return "001";
}

std::string TAdministradoraDao::getCodigoBandeiraAdministradoraTef(std::string_view pTipo,
                                                                  std::string_view pBandeira) {
  const std::string tipo = "tipocartao = " + Conexao().Literal(pTipo);
  if (auto c = PrimeiroCodigo(*this, tipo + " AND bandeira_tef = " + Conexao().Literal(pBandeira))) return *c;
  if (auto c = PrimeiroCodigo(*this, tipo + " AND bandeira_tef = " + Conexao().Literal(pTipo))) return *c;
  throw Erro("{RESULT:1,TEXTO:\"Administradora não encontrada, finalize pelo PDV\"}");
}

TAdministradora TAdministradoraDao::readReferencia(std::string_view ref) {
  return ReadObject("SELECT * FROM administradora WHERE codadm = " + Conexao().Literal(ref) +
                        " ORDER BY idq LIMIT 1",
                    false);
}

bool TAdministradoraDao::existeBandeiraAdministradoraLio(std::string_view p) {
  return executaNativa("SELECT 1 FROM administradora WHERE adm_tx_descricao_lio = " + Conexao().Literal(p) +
                       " LIMIT 1")
             .Linhas() > 0;
}

std::vector<TAdministradora> TAdministradoraDao::getBandeiraTefConfigurada() {
  return readList("SELECT * FROM administradora WHERE bandeira_tef_configurada = 'S' AND idq IS NOT NULL "
                  " AND coalesce( trim( bandeira_tef ) , '' ) <> '' ORDER BY idq ",
                  false);
}

TAdministradora TAdministradoraDao::getPorCodigoExterno(std::string_view c) {
  return ReadObject("SELECT * FROM administradora WHERE adm_ds_codigo_externo = " + Conexao().Literal(c) +
                        " ORDER BY idq LIMIT 1",
                    false);
}

bool TAdministradoraDao::TemPrazoVinculado(std::string_view pPrazo) {
  return executaNativa("SELECT 1 FROM prazo_administradora WHERE pad_cd_prazo = " + Conexao().Literal(pPrazo) +
                       " LIMIT 1")
             .Linhas() > 0;
}

bool TAdministradoraDao::PrazoAdministradoraVinculado(std::string_view pPrazo, int32_t piCdAdm) {
  return executaNativa("SELECT 1 FROM prazo_administradora WHERE pad_cd_prazo = " + Conexao().Literal(pPrazo) +
                       " AND pad_cd_administradora = " + std::to_string(piCdAdm) + " LIMIT 1")
             .Linhas() > 0;
}

std::string TAdministradoraDao::ConsultarTabela(std::string_view psParametro) {
  const TFiltroTabela f = FiltroDaTabela(psParametro, Descricao(), Conexao(), "administradoras", false);
  std::string colunas = ListarFieldsTabela(true);
  return ConsultarSql("SELECT DISTINCT " + colunas +
                          " FROM administradora LEFT JOIN prazo_administradora "
                          " ON prazo_administradora.pad_cd_administradora = administradora.idq "
                          " WHERE administradora.ativo = 'S' " +
                          (f.condicao.empty() ? "" : " AND " + f.condicao) +
                          " ORDER BY administradora.nomadm , administradora.idq ",
                      false, true);
}

// ---- Rule tables -----------------------------------------------------------------------------

std::vector<TAdministradoraProgramado> TAdministradoraProgramadoDao::getProgramadoPorAdministradora(
    std::string_view ref) {
  return readList("SELECT * FROM subprazoadm WHERE codadm = " + Conexao().Literal(ref) + " ORDER BY sequen ", false);
}

int32_t TAdministradoraParcelamentoDao::RetornaPrazoVencimentoParcela(int32_t adm, int32_t parcela) {
  const std::string t = GetFieldSql("SELECT apa_cd_qtd_dias FROM administradora_parcelamento "
                                    " WHERE apa_cd_administradora = " + std::to_string(adm) +
                                    " AND apa_cd_parcela = " + std::to_string(parcela) +
                                    " ORDER BY apa_cd_adm_parcelamento LIMIT 1");
  return static_cast<int32_t>(LerInteiro(t, INT32_MIN, INT32_MAX).value_or(0));
}

int32_t TAdministradoraParcelamentoDao::ParcelasCadastradas(int32_t adm) {
  return static_cast<int32_t>(
      LerInteiro(GetFieldSql("SELECT count(*) FROM administradora_parcelamento WHERE apa_cd_administradora = " +
                             std::to_string(adm)),
                 INT32_MIN, INT32_MAX)
          .value_or(0));
}

double TAdministradoraParcelamentoDao::RetornaTaxaTrocaValoresParcela(int32_t adm, int32_t parcela) {
  const std::string t = GetFieldSql("SELECT apa_vl_taxa_troca_valores FROM administradora_parcelamento "
                                    " WHERE apa_cd_administradora = " + std::to_string(adm) +
                                    " AND apa_cd_parcela = " + std::to_string(parcela) +
                                    " ORDER BY apa_cd_adm_parcelamento LIMIT 1");
  return t.empty() ? 0 : TextoPontoParaDouble(t);
}

}  // namespace vorzo
