/*
 * Maps the nozzle and tank entities to their table columns, and gathers the queries the forecourt
 * cycle and the POS run over nozzles and tanks. Most SQL uses entity and property names (TBico,
 * TAbastecimento, bic_ds_referencia), which readList, executaSql and ConsultarSql take. The
 * UPDATEs that need correlated subqueries use table and column names instead (bombas,
 * abastecimentos, codbom) and go through executaInsertUpdateSqlNativo. Text values reach the SQL
 * through Conexao().Literal and integers through Numero. Time windows come from the program's
 * clock, not the database's.
 */
#include "forecourt/Bico.hpp"

#include <string>

#include "records/ConfigPista.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Numeros.hpp"

namespace vorzo {

// The key is CODBOM, the column bic_ds_referencia maps to, so a nozzle's reference identifies its
// row. Prices and totalizers are declared Real so they are read and written as floating point
// whatever the column type. The three eztech properties are given no FieldName.
TDescricaoEntidade TBico::Descrever() {
  using T = TBico;
  return Descricao<T>("TBico")
      .TableName("BOMBAS")
      .KeyField("CODBOM")
      .Prop("bic_ds_referencia", &T::bic_ds_referencia, {.FieldName = "CODBOM"})
      .Prop("bic_ds_produto_referencia", &T::bic_ds_produto_referencia, {.FieldName = "CODPRO"})
      .Prop("bic_ds_produto_fiscal_referencia", &T::bic_ds_produto_fiscal_referencia, {.FieldName = "CODPROFISCAL"})
      .Prop("pdv_ds_referencia", &T::pdv_ds_referencia, {.FieldName = "CODPDV"})
      .Prop("bic_cd_tanque", &T::bic_cd_tanque, {.FieldName = "CODTAN"})
      .Prop("bic_ds_concentrador", &T::bic_ds_concentrador, {.FieldName = "CODCB"})
      .Prop("bic_cd_bomba", &T::bic_cd_bomba, {.FieldName = "ILHA"})
      .Prop("bic_vl_encerrante_fiscal", &T::bic_vl_encerrante_fiscal, TipoDeclarado::Real,
            {.FieldName = "ULTIMOABASTECIMENTO"})
      .Prop("bic_vl_encerrante_automacao", &T::bic_vl_encerrante_automacao, TipoDeclarado::Real,
            {.FieldName = "BIC_VL_ENCERRANTE_AUTOMACAO"})
      .Prop("bic_vl_ultimo_valor_abastecido", &T::bic_vl_ultimo_valor_abastecido, TipoDeclarado::Real,
            {.FieldName = "ULTIMOVALORABASTECIDO"})
      .Prop("bic_cd_casas_cbc", &T::bic_cd_casas_cbc, {.FieldName = "CASASCBCTOTAL"})
      .Prop("bic_vl_preco", &T::bic_vl_preco, TipoDeclarado::Real, {.FieldName = "PRECO"})
      .Prop("bic_fl_gera_multiplicador", &T::bic_fl_gera_multiplicador, {.FieldName = "bic_fl_gera_multiplicador"})
      .Prop("bic_fl_ativo", &T::bic_fl_ativo, {.FieldName = "bic_fl_ativo"})
      .Prop("bic_fl_abastecimento_manual", &T::bic_fl_abastecimento_manual,
            {.FieldName = "bic_fl_abastecimento_manual"})
      .Prop("bic_cd_multiplicador", &T::bic_cd_multiplicador, {.FieldName = "multiplicador"})
      .Prop("bic_ds_sensor_idf", &T::bic_ds_sensor_idf, {.FieldName = "BIC_DS_SENSOR_IDF"})
      .Prop("bic_fl_multiplicador_atualizado", &T::bic_fl_multiplicador_atualizado,
            {.FieldName = "bic_fl_multiplicador_atualizado"})
      .Prop("bom_ds_referencia", &T::bom_ds_referencia, {.FieldName = "bom_ds_referencia"})
      .Prop("bic_cd_bico", &T::bic_cd_bico, {.FieldName = "idq"})
      .Prop("bic_vl_preco_automacao", &T::bic_vl_preco_automacao, TipoDeclarado::Real,
            {.FieldName = "bic_vl_preco_automacao"})
      .Prop("bic_bl_bloq_num_abast", &T::bic_bl_bloq_num_abast, {.FieldName = "bic_bl_bloq_num_abast"})
      .Prop("bic_cd_qtd_abast", &T::bic_cd_qtd_abast, {.FieldName = "bic_cd_qtd_abast"})
      .Prop("bic_cd_filial", &T::bic_cd_filial, {.FieldName = "filial"})
      .Prop("bic_vl_encerrante_cupom", &T::bic_vl_encerrante_cupom, {.FieldName = "enccupom"})
      .Prop("bic_vl_encerrante_inicial_dia", &T::bic_vl_encerrante_inicial_dia, {.FieldName = "encinicialdia"})
      .Prop("bic_dt_encerrante_inicial", &T::bic_dt_encerrante_inicial, {.FieldName = "dataencinicial"})
      .Prop("formas_pgto", &T::formas_pgto, {.FieldName = "formaspgto"})
      .Prop("bic_cd_concentrador", &T::bic_cd_concentrador, {.FieldName = "bic_cd_concentrador"})
      .Prop("bic_cd_pa_eztech", &T::bic_cd_pa_eztech)
      .Prop("bic_cd_hose_eztech", &T::bic_cd_hose_eztech)
      .Prop("bic_cd_hose_number_eztech", &T::bic_cd_hose_number_eztech)
      .Prop("bic_fl_status", &T::bic_fl_status, {.FieldName = "bic_fl_status"})
      .Prop("bic_vl_valor_andamento", &T::bic_vl_valor_andamento, {.FieldName = "bic_vl_valor_andamento"})
      .Prop("bip_fl_tipo_cartao", &T::bip_fl_tipo_cartao, {.FieldName = "tipo_cartao"})
      .Prop("bic_cd_impressora_disparo", &T::bic_cd_impressora_disparo, {.FieldName = "bic_cd_impressora_disparo"})
      .Prop("bic_cd_fusion_bico", &T::bic_cd_fusion_bico, {.FieldName = "bic_cd_fusion_bico"})
      .Prop("bic_cd_fusion_bomba", &T::bic_cd_fusion_bomba, {.FieldName = "bic_cd_fusion_bomba"})
      .Prop("bic_cd_funcionario_responsavel", &T::bic_cd_funcionario_responsavel,
            {.FieldName = "bic_cd_funcionario_responsavel"})
      .Prop("bic_ds_cod_virgula", &T::bic_ds_cod_virgula, {.FieldName = "bic_ds_cod_virgula"})
      .Prop("bic_vl_preco_b", &T::bic_vl_preco_b, TipoDeclarado::Real, {.FieldName = "preco_b"})
      .Prop("bic_vl_preco_c", &T::bic_vl_preco_c, TipoDeclarado::Real, {.FieldName = "preco_c"})
      .Prop("bic_fl_tabela_preco", &T::bic_fl_tabela_preco, {.FieldName = "bic_fl_tabela_preco"})
      .Prop("bic_cd_fusion_produto", &T::bic_cd_fusion_produto, {.FieldName = "bic_cd_fusion_produto"})
      .Prop("bic_ts_ultima_falha", &T::bic_ts_ultima_falha, {.FieldName = "bic_ts_ultima_falha"})
      .Prop("bic_fl_integracaoweb", &T::bic_fl_integracaoweb, {.FieldName = "bic_fl_integracaoweb"})
      .Prop("bic_ds_ultima_placa", &T::bic_ds_ultima_placa, {.FieldName = "bic_ds_ultima_placa"})
      .Prop("bic_ds_device", &T::bic_ds_device, {.FieldName = "bic_ds_device"})
      .Prop("bic_cd_zona_camera", &T::bic_cd_zona_camera, {.FieldName = "bic_cd_zona_camera"});
}

// Only an exact "S" turns the multiplier on; "s", "N", an empty string or any other value leaves
// it off.
bool TBico::bic_bl_gera_multiplicador() const { return bic_fl_gera_multiplicador == "S"; }

// Adds the multiplier's millions to a totalizer that has not reached them yet. Example: multiplier
// 2 with the flag on and 1234.5 read gives m = 2,000,000 and returns 2,001,234.5. A value of
// 2,000,000 or more comes back unchanged, so applying this twice gives the same result. A
// multiplier of zero or less, or the flag off, returns the input as is.
double TBico::getEncerranteComMultiplicador(double pEncerrante) const {
  if (bic_cd_multiplicador <= 0 || !bic_bl_gera_multiplicador()) return pEncerrante;
  const double m = static_cast<double>(bic_cd_multiplicador) * 1000000.0;
  return pEncerrante < m ? pEncerrante + m : pEncerrante;
}

// The key CODTAN is the column tan_ds_referencia maps to. Volume and shift sales are declared
// Real.
TDescricaoEntidade TTanque::Descrever() {
  using T = TTanque;
  return Descricao<T>("TTanque")
      .TableName("TANQUES")
      .KeyField("CODTAN")
      .Prop("tan_ds_referencia", &T::tan_ds_referencia, {.FieldName = "CODTAN"})
      .Prop("tan_vl_volume", &T::tan_vl_volume, TipoDeclarado::Real, {.FieldName = "QTDEAT"})
      .Prop("tan_vl_vendas_turno", &T::tan_vl_vendas_turno, TipoDeclarado::Real, {.FieldName = "VENDASTURNO"});
}

namespace {

// Integers go into the SQL as plain decimal text, so they need no quoting; a negative number keeps
// its sign.
std::string Numero(int32_t n) { return std::to_string(n); }

// "Now" for the time windows below comes from the program's clock, the same one that stamps
// abt_ts_abastecimento, so a database time-zone setting cannot shift the window.
std::string TimestampSql(double dias) { return "'" + FormatarDataHoraIso(dias) + "'::timestamp"; }

// Times are held in days, so four hours is 4/24 ≈ 0.1667 of a day, subtracted from AgoraDias() for
// the window.
constexpr double kQuatroHoras = 4.0 / 24.0;

// A result that is not a bool (a null, or no row) counts as false, so an EXISTS check that fails
// to give a value reads as "no".
bool Verdadeiro(const Valor& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  return false;
}

// Unsold fuelings of the nozzle of the current row of TBico, in class notation.
const char* const kAbertosDoBico =
    " FROM TAbastecimento WHERE TAbastecimento.abt_cd_bico = TBico.bic_ds_referencia "
    " AND TAbastecimento.abt_fl_imprimiu IS NULL ";

// The company's state (the company table holds one row).
const char* const kEstadoEmpresa =
    " coalesce( ( SELECT trim( TEmpresa.unn_ds_uf ) FROM TEmpresa ORDER BY TEmpresa.unn_cd_unidade_negocio LIMIT 1 ), '') ";

}  // namespace

// ---- Lists ----

std::vector<TBico> TBicoDao::getListBicos(std::string_view pBicFlAtivo, int32_t pConcentrador, bool pTemZonaCamera) {
  // "1 = 1" lets every optional filter start with AND. An empty flag leaves active and inactive
  // nozzles in, a controller of 0 or less means all controllers, and the ordering by reference
  // gives a stable list.
  std::string sql = "SELECT TBico.* FROM TBico WHERE 1 = 1 ";
  if (!pBicFlAtivo.empty()) sql += " AND TBico.bic_fl_ativo = " + Conexao().Literal(pBicFlAtivo) + " ";
  if (pConcentrador > 0) sql += " AND TBico.bic_cd_concentrador = " + Numero(pConcentrador) + " ";
  if (pTemZonaCamera) sql += " AND TBico.bic_cd_zona_camera > 0 ";
  sql += " ORDER BY TBico.bic_ds_referencia ";
  return readList(sql);
}

// The product filter is always applied; the active flag and the controller are optional, as in
// getListBicos.
std::vector<TBico> TBicoDao::getListBicosPorProduto(std::string_view pProDsReferencia, int32_t pConcentrador,
                                                    std::string_view pBicFlAtivo) {
  std::string sql = "SELECT TBico.* FROM TBico WHERE TBico.bic_ds_produto_referencia = " +
                    Conexao().Literal(pProDsReferencia) + " ";
  if (!pBicFlAtivo.empty()) sql += " AND TBico.bic_fl_ativo = " + Conexao().Literal(pBicFlAtivo) + " ";
  if (pConcentrador > 0) sql += " AND TBico.bic_cd_concentrador = " + Numero(pConcentrador) + " ";
  sql += " ORDER BY TBico.bic_ds_referencia ";
  return readList(sql);
}

// The controller filter is always applied, even with 0, so an unassigned nozzle is never returned
// here.
std::vector<TBico> TBicoDao::getListBicosPorSensor(std::string_view pBicDsSensorIdf, int32_t pConcentrador) {
  return readList("SELECT TBico.* FROM TBico WHERE TBico.bic_ds_sensor_idf = " + Conexao().Literal(pBicDsSensorIdf) +
                  " AND TBico.bic_cd_concentrador = " + Numero(pConcentrador) + " ORDER BY TBico.bic_ds_referencia ");
}

// Active nozzles fed by the controller whose automation price has never been stored (NULL, not
// zero), so the cycle can read it first.
std::vector<TBico> TBicoDao::getListBicosSemPrecoAutomacao(int32_t pConcentrador) {
  return readList(
      "SELECT TBico.* FROM TBico WHERE TBico.bic_fl_ativo = 'S' AND TBico.bic_fl_abastecimento_manual = 'N' "
      " AND TBico.bic_cd_concentrador = " + Numero(pConcentrador) +
      " AND TBico.bic_vl_preco_automacao IS NULL ORDER BY TBico.bic_ds_referencia ");
}

// Nozzles to block: not blocked yet, with a fueling limit above zero, and either as many unsold
// fuelings as the limit or more, or the company in SC with an unsold fueling older than four
// hours. Example: limit 3 and 3 unsold fuelings blocks the nozzle; in SC, limit 5 with one unsold
// fueling of five hours ago also blocks it.
std::vector<TBico> TBicoDao::getListBicosParaBloquear(int32_t pConcentrador) {
  const double agora = AgoraDias();
  return readList(
      "SELECT TBico.* FROM TBico WHERE TBico.bic_cd_concentrador = " + Numero(pConcentrador) +
      " AND coalesce( TBico.bic_bl_bloq_num_abast , false) = false "
      " AND coalesce(bombas.bic_cd_max_abastecimentos, 0) > 0 "
      " AND ( ( SELECT count(*) " + std::string(kAbertosDoBico) + " ) >= bombas.bic_cd_max_abastecimentos "
      "  OR ( " + kEstadoEmpresa + " = 'SC' AND EXISTS ( SELECT 1 " + kAbertosDoBico +
      "  AND TAbastecimento.abt_ts_abastecimento < " + TimestampSql(agora - kQuatroHoras) + " ) ) ) "
      " ORDER BY TBico.bic_ds_referencia ");
}

// The reverse of getListBicosParaBloquear: blocked nozzles now under their limit. In SC, the
// oldest unsold fueling must also be at most four hours old. When there is none, the coalesce
// gives now, which is always within the window, so the state does not keep the nozzle blocked.
std::vector<TBico> TBicoDao::getListBicosParaDesbloquear(int32_t pConcentrador) {
  const double agora = AgoraDias();
  return readList(
      "SELECT TBico.* FROM TBico WHERE TBico.bic_cd_concentrador = " + Numero(pConcentrador) +
      " AND coalesce( TBico.bic_bl_bloq_num_abast , false) = true "
      " AND coalesce(bombas.bic_cd_max_abastecimentos, 0) > 0 "
      " AND ( SELECT count(*) " + std::string(kAbertosDoBico) + " ) < bombas.bic_cd_max_abastecimentos "
      " AND ( " + kEstadoEmpresa + " <> 'SC' "
      "  OR coalesce( ( SELECT min( TAbastecimento.abt_ts_abastecimento ) " + kAbertosDoBico + " ), " +
      TimestampSql(agora) + " ) >= " + TimestampSql(agora - kQuatroHoras) + " ) "
      " ORDER BY TBico.bic_ds_referencia ");
}

// Nozzle codes of the controller are unique only per controller, so both are filtered. When
// several rows share them, the lowest reference is taken.
TBico TBicoDao::ReadCodCb(std::string_view pCodCb, int32_t pConcentrador) {
  return ReadObject("SELECT TBico.* FROM TBico WHERE TBico.bic_ds_concentrador = " + Conexao().Literal(pCodCb) +
                    " AND TBico.bic_cd_concentrador = " + Numero(pConcentrador) +
                    " ORDER BY TBico.bic_ds_referencia LIMIT 1 ");
}

// ---- Updates ----

void TBicoDao::AlteraStatusParaFalha(int32_t pConcentrador) {
  // Every nozzle of the controller, active or not, is set to status F at once; no other column
  // changes.
  executaInsertUpdate("UPDATE TBico SET TBico.bic_fl_status = 'F' WHERE TBico.bic_cd_concentrador = " +
                      Numero(pConcentrador) + " ");
}

// The plate is stored as given; an empty plate becomes an empty literal, not NULL.
void TBicoDao::AtualizaPlacaBico(std::string_view vBico, std::string_view vPlaca) {
  executaInsertUpdate("UPDATE TBico SET TBico.bic_ds_ultima_placa = " + Conexao().Literal(vPlaca) +
                      " WHERE TBico.bic_ds_referencia = " + Conexao().Literal(vBico) + " ");
}

namespace {

// The two counters of a nozzle, as assignments of an UPDATE of bombas (subqueries, so native).
const char* const kQtdAbertos =
    " bic_cd_qtd_abast = ( SELECT count(*) FROM abastecimentos a "
    "   WHERE a.bomba = bombas.codbom AND a.imprimiu IS NULL ) ";
// The total of the unsold fueling with the highest controle number, with null numbers last; 0 when
// the nozzle has none.
const char* const kUltimoValorAberto =
    " ultimovalorabastecido = coalesce( ( SELECT a.total FROM abastecimentos a "
    "   WHERE a.bomba = bombas.codbom AND a.imprimiu IS NULL "
    "   ORDER BY a.controle DESC NULLS LAST LIMIT 1 ), 0) ";

}  // namespace

// No WHERE: every nozzle of every controller gets its unsold count and last unsold value
// recomputed in one statement.
void TBicoDao::AtualizaQtdAbastecimentos() {
  executaInsertUpdateSqlNativo(std::string("UPDATE bombas SET ") + kQtdAbertos + ", " + kUltimoValorAberto);
}

// Writes one nozzle's counters and live status. An empty status stores NULL, and F or B also
// clears the last plate so no stale plate is checked. A failure time of 0 days stores NULL; any
// other is written in the Brazilian date and time format. The row is found by codbom, the nozzle's
// reference.
void TBicoDao::AtualizaTotaisStatus(const TBico& vBico) {
  const std::string& status = vBico.bic_fl_status;
  std::string sql = std::string("UPDATE bombas SET ") + kQtdAbertos;
  sql += ", bic_fl_status = " + (status.empty() ? std::string("NULL") : Conexao().Literal(status));
  if (status == "F" || status == "B") sql += ", bic_ds_ultima_placa = NULL";
  sql += ", bic_vl_valor_andamento = " + ValorParaSql(vBico.bic_vl_valor_andamento);
  sql += std::string(", ") + kUltimoValorAberto;
  sql += ", bic_ts_ultima_falha = " + (vBico.bic_ts_ultima_falha.dias == 0
                                           ? std::string("NULL")
                                           : Conexao().Literal(FormatarDataHoraBr(vBico.bic_ts_ultima_falha.dias)));
  sql += " WHERE codbom = " + Conexao().Literal(vBico.bic_ds_referencia);
  executaInsertUpdateSqlNativo(sql);
}

// ---- Checks ----

bool TBicoDao::ExisteBicosSemCodConcentrador() {
  // True when any nozzle has no controller, which the cycle needs to know before it assigns them.
  return Verdadeiro(getConteudoCampo("SELECT EXISTS ( SELECT 1 FROM TBico WHERE TBico.bic_cd_concentrador IS NULL ) "));
}

// True when some nozzle's POS reference equals the pdvaux column of its own row.
bool TBicoDao::BicosEmCaptura() {
  return Verdadeiro(
      getConteudoCampo("SELECT EXISTS ( SELECT 1 FROM TBico WHERE TBico.pdv_ds_referencia = bombas.pdvaux ) "));
}

// ---- Open queries ----

std::string LetrasCombustivelVeiculo() {
  // The CASE tests in order, so the flex case (both gasoline and alcohol) must come before
  // gasoline alone. Example: "ALCOOL/GASOLINA" gives 'G|H|A|B', not 'G|H'. Hybrid counts as
  // gasoline. A description matching none gives NULL.
  const std::string combustivel = " upper( TFipe.fip_ds_combustivel ) ";
  auto contem = [&](const char* palavra) { return " strpos(" + combustivel + ", '" + palavra + "') > 0 "; };
  return " CASE WHEN " + contem("GASOLINA") + " AND " + contem("ALCOOL") + " THEN 'G|H|A|B' " +
         " WHEN " + contem("GASOLINA") + " THEN 'G|H' " +
         " WHEN " + contem("HIBRIDO") + " THEN 'G|H' " +
         " WHEN " + contem("ALCOOL") + " THEN 'A|B' " +
         " WHEN " + contem("DIESEL") + " THEN 'D|E' END ";
}

// Inner joins keep only nozzles with a last plate known in TFipe and a product. Validation must be
// on and a fueling in progress (a running value above zero), so idle nozzles are never checked.
TResultado TBicoDao::ConsultarBicosPlacaProduto(int32_t pConcentrador) {
  return executaSql(
      "SELECT TBico.bic_ds_referencia AS bic_ds_referencia, TBico.bic_ds_concentrador AS bic_ds_concentrador, "
      " TProduto.pro_ds_produto AS pro_ds_produto, TFipe.fip_ds_placa AS fip_ds_placa, "
      " TProduto.prl_fl_tipo AS pro_fl_tipo_combustivel, TFipe.fip_ds_combustivel AS fip_ds_combustivel, " +
      LetrasCombustivelVeiculo() + " AS fip_tipo_web_posto "
      " FROM TBico "
      " JOIN TFipe ON TFipe.fip_ds_placa = TBico.bic_ds_ultima_placa "
      " JOIN TProduto ON TProduto.pro_ds_referencia = TBico.bic_ds_produto_referencia "
      " WHERE TBico.bic_cd_concentrador = " + Numero(pConcentrador) +
      " AND bombas.bic_bl_validar_produto IS TRUE AND TBico.bic_vl_valor_andamento > 0 "
      " ORDER BY TBico.bic_ds_referencia ");
}

namespace {

// Active nozzles of the controller whose product's price at a level differs from the nozzle's.
std::string SqlPrecoParaAlterar(const char* precoProduto, const char* precoBico, const char* sufixo,
                                int32_t concentrador) {
  // IS DISTINCT FROM also lists a nozzle whose stored price is NULL, which a plain <> would skip.
  // Products with no price at that level (zero or less) are left out, so nothing is sent as a zero
  // price.
  const std::string pp = std::string(" TProduto.") + precoProduto + " ";
  const std::string pb = std::string(" TBico.") + precoBico + " ";
  return "SELECT " + pp + " AS preco_produto_" + sufixo + ", " + pb + " AS preco_bico_" + sufixo + ", "
         " TBico.bic_ds_concentrador AS codcb, TBico.bic_ds_referencia AS codbom "
         " FROM TBico JOIN TProduto ON TProduto.pro_ds_referencia = TBico.bic_ds_produto_referencia "
         " WHERE TBico.bic_fl_ativo = 'S' AND TBico.bic_cd_concentrador = " + Numero(concentrador) +
         " AND " + pp + " > 0 AND " + pp + " IS DISTINCT FROM " + pb +
         " ORDER BY TBico.bic_ds_referencia ";
}

}  // namespace

// Level B takes the product's table price and compares it with the nozzle's preco_b.
TResultado TBicoDao::ConsultarBicosPrecoBParaAlterar(int32_t pConcentrador) {
  return executaSql(SqlPrecoParaAlterar("pun_vl_tabela_preco", "bic_vl_preco_b", "b", pConcentrador));
}

// Level C takes the product's C sale price and compares it with the nozzle's preco_c.
TResultado TBicoDao::ConsultarBicosPrecoCParaAlterar(int32_t pConcentrador) {
  return executaSql(SqlPrecoParaAlterar("pun_vl_preco_venda_c", "bic_vl_preco_c", "c", pConcentrador));
}

TResultado TBicoDao::ConsultarBicosComAbastecimentos(int32_t pPDV, int32_t pFuncionario,
                                                     const TConfigPistaPDV& pConfigPistaPdv) {
  // One row per nozzle and product of unsold fuelings with no type. The last value is the amount
  // of the fueling with the highest id, nulls last. The LEFT JOIN keeps fuelings whose product is
  // unknown, under a NULL product name.
  std::string sql =
      "SELECT TAbastecimento.abt_cd_bico AS bic_cd_bico, TProduto.pro_ds_produto AS pro_ds_produto, "
      " count(*) AS quantidade_abastecimentos, "
      " ( array_agg( TAbastecimento.abt_vl_abastecimento ORDER BY "
      "   TAbastecimento.abt_cd_abastecimento DESC NULLS LAST ) )[1] AS ultimo_valor "
      " FROM TAbastecimento "
      " LEFT JOIN TProduto ON TProduto.pro_ds_referencia = TAbastecimento.pro_ds_referencia "
      " WHERE TAbastecimento.abt_fl_imprimiu IS NULL AND TAbastecimento.abt_fl_tipo IS NULL ";
  // A fueling with no employee is shown to every employee. Example: " 0042 " matches employee 42,
  // while "A42" or a ten-digit reference matches nobody.
  if (pConfigPistaPdv.CaixaIndividual) {
    // The employee reference is a text of digits; it is compared by its number so that leading
    // zeros do not matter, and a reference that is not a number matches no employee.
    sql += " AND ( coalesce( trim( TAbastecimento.abt_cd_funcionario ), '') = '' "
           "  OR CASE WHEN trim( TAbastecimento.abt_cd_funcionario ) ~ '^[0-9]{1,9}$' "
           "  THEN CAST( trim( TAbastecimento.abt_cd_funcionario ) AS integer) = " + Numero(pFuncionario) +
           "  ELSE false END ) ";
  }
  // A POS that may not see all fuelings sees those with no POS and those of its own POS reference.
  // A POS number with no row makes the subquery NULL, leaving only the fuelings without a POS.
  if (!pConfigPistaPdv.VisualizarTodosAbastecimentos) {
    sql += " AND ( coalesce( trim( TAbastecimento.abt_cd_pdv ), '') = '' "
           "  OR TAbastecimento.abt_cd_pdv = ( SELECT TPdv.pdv_ds_referencia FROM TPdv "
           "  WHERE TPdv.pdv_cd_pdv = " + Numero(pPDV) + " ) ) ";
  }
  // The grouping matches the selected columns, so each nozzle and product pair gives one row.
  sql += " GROUP BY TAbastecimento.abt_cd_bico , TProduto.pro_ds_produto "
         " ORDER BY TAbastecimento.abt_cd_bico , TProduto.pro_ds_produto ";
  return executaSql(sql);
}

// ---- Client-dataset answers ----

std::string TBicoDao::ConsultarDadosEncerrantesBicos(std::string_view) {
  // Today written as an ISO date: a two-digit year would depend on the session's DateStyle.
  const std::string hoje = "'" + FormatarDataIso(AgoraDias()) + "'";
  // Gives one row per nozzle and discontinuity of today's fuelings not marked X. The first initial
  // and the last final totalizer come by fueling id, or the nozzle's fiscal totalizer when there
  // is none. The LEFT JOIN keeps nozzles without fuelings today as a single row with a NULL
  // discontinuity and the fiscal value in all three columns.
  return ConsultarSql(
      "SELECT TBico.bic_ds_referencia AS bic_cd_bico, "
      " CAST( coalesce( ( array_agg( TAbastecimento.abt_vl_encerrante_inicial ORDER BY "
      "   TAbastecimento.abt_cd_abastecimento ) )[1], TBico.bic_vl_encerrante_fiscal ) AS numeric(18,3) )"
      "   AS encerrante_inicial, "
      " CAST( coalesce( ( array_agg( TAbastecimento.abt_vl_encerrante_final ORDER BY "
      "   TAbastecimento.abt_cd_abastecimento DESC NULLS LAST ) )[1], TBico.bic_vl_encerrante_fiscal ) AS numeric(18,3) )"
      "   AS encerrante_final, "
      " CAST( TBico.bic_vl_encerrante_fiscal AS numeric(18,3) ) AS encerrante_bico "
      " FROM TBico LEFT JOIN TAbastecimento ON TAbastecimento.abt_cd_bico = TBico.bic_ds_referencia "
      "  AND TAbastecimento.abt_dt_abastecimento = " + hoje +
      "  AND coalesce( TAbastecimento.abt_fl_imprimiu , '') <> 'X' "
      " GROUP BY TBico.bic_ds_referencia , TAbastecimento.abt_cd_descontinuidade , TBico.bic_vl_encerrante_fiscal "
      " ORDER BY TBico.bic_ds_referencia , TAbastecimento.abt_cd_descontinuidade ");
}

// The last integration time of the nozzle, read from bombas through the nozzle's reference.
std::string TBicoDao::ConsultarUltimaIntegracao(std::string_view pBomba) {
  return ConsultarSql("SELECT bombas.bic_ts_ultima_integracao FROM TBico WHERE TBico.bic_ds_referencia = " +
                      Conexao().Literal(pBomba) + " ");
}

// Fills the given dataset with the nozzle's product, its sale price and fiscal totalizer. The LEFT
// JOIN keeps the row with a NULL price when the product is missing.
void TBicoDao::ConsultarProduto(TDataSetMemoria& pCds, std::string_view pCodigoBico) {
  ConsultarSql(pCds,
               "SELECT TBico.bic_ds_produto_referencia AS codpro, TProduto.pun_vl_preco_venda AS valvenda, "
               " TBico.bic_vl_encerrante_fiscal AS ultimoabastecimento "
               " FROM TBico LEFT JOIN TProduto ON TProduto.pro_ds_referencia = TBico.bic_ds_produto_referencia "
               " WHERE TBico.bic_ds_referencia = " + Conexao().Literal(pCodigoBico) + " ");
}

// ---- Parameterised checks ----

bool TBicoDao::BicoBloqueadoParaVenda(int32_t pAbastecimento) {
  // True only when some other nozzle is blocked and the fueling's own nozzle is not. Example:
  // fueling 10 on nozzle 01 with nozzle 02 blocked gives true; with 01 also blocked, false; with
  // no blocked nozzle, false. An unknown fueling makes the subquery NULL, so "<>" matches no row
  // and false comes back.
  const std::vector<std::optional<std::string>> parametros{Numero(pAbastecimento)};
  TResultado outro = Conexao().ExecutarComParametros(
      "SELECT 1 FROM bombas WHERE bic_bl_bloq_num_abast IS TRUE "
      " AND codbom <> ( SELECT a.bomba FROM abastecimentos a WHERE a.controle = $1::integer ) LIMIT 1",
      parametros);
  if (outro.Linhas() == 0) return false;
  TResultado proprio = Conexao().ExecutarComParametros(
      "SELECT 1 FROM abastecimentos a JOIN bombas b ON b.codbom = a.bomba "
      " WHERE a.controle = $1::integer AND b.bic_bl_bloq_num_abast IS TRUE LIMIT 1",
      parametros);
  return proprio.Linhas() == 0;
}

// The plate must match exactly and its release must not have expired at the program's current
// time, passed as an ISO timestamp parameter.
bool TBicoDao::ConsultarPlacaDesbloqueada(std::string_view Placa) {
  TResultado r = Conexao().ExecutarComParametros(
      "SELECT 1 FROM desbloqueio_placa WHERE dbp_ds_placa = $1 AND dbp_ts_vencimento >= $2::timestamp LIMIT 1",
      {std::string(Placa), FormatarDataHoraIso(AgoraDias())});
  return r.Linhas() > 0;
}

// ---- Tanks ----

double TTanqueDao::getAbastecimentosAbertos(std::string_view pTanDsReferencia, int32_t idAbastecimento) {
  // The volume of the tank's unsold fuelings. An id above zero counts only fuelings up to and
  // including it; the cast makes the sum a double. Any other result, null included, gives 0.
  std::string sql =
      "SELECT CAST( coalesce( sum( TAbastecimento.abt_vl_volume_abastecido ), 0) AS double precision ) "
      " FROM TAbastecimento WHERE TAbastecimento.tan_ds_referencia = " + Conexao().Literal(pTanDsReferencia) +
      " AND TAbastecimento.abt_fl_imprimiu IS NULL ";
  if (idAbastecimento > 0) sql += " AND TAbastecimento.abt_cd_abastecimento <= " + Numero(idAbastecimento) + " ";
  const Valor v = getConteudoCampo(sql);
  if (const double* d = std::get_if<double>(&v)) return *d;
  return 0;
}

// The fuel-book description comes from the tank of the product's lowest-reference nozzle. A
// product with no nozzle or tank, or a non-text value, gives an empty string.
std::string TTanqueDao::getDescricaoProdutoLMC(std::string_view CodPro) {
  const Valor v = getConteudoCampo(
      "SELECT tanques.prl_ds_produto_lmc FROM TProduto "
      " JOIN TBico ON TBico.bic_ds_produto_referencia = TProduto.pro_ds_referencia "
      " JOIN TTanque ON TTanque.tan_ds_referencia = TBico.bic_cd_tanque "
      " WHERE TProduto.pro_ds_referencia = " + Conexao().Literal(CodPro) +
      " ORDER BY TBico.bic_ds_referencia LIMIT 1 ");
  if (const std::string* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

}  // namespace vorzo
