/*
 * Keeps fueling rows and their integrity seals in step: every write to ABASTECIMENTOS through this
 * DAO runs in one transaction with a statement that takes the md5 of the stored row's JSON plus
 * ChaveIntegridade() and writes it to the row's CRIPTO entry, using the caller's transaction when
 * one is open. incluir also asks the database for a UUID first and, for a fueling not rejected,
 * moves the nozzle's totalizers, the tank's volume and sales, and queues a print request. Reservar
 * lets a POS claim a free fueling and reseal it in a single UPDATE, so two POS cannot both take
 * it. The remaining methods are lookups and listings over open (IMPRIMIU null) and free (TIPO
 * null) fuelings for the reading cycle and the terminals.
 */
#include "forecourt/AbastecimentoDao.hpp"

#include <time.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "forecourt/Bico.hpp"
#include "records/ConfigPista.hpp"
#include "forecourt/Cripto.hpp"
#include "forecourt/AbastecimentoImpressora.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsSQL.hpp"

namespace vorzo {

namespace {

// Numbers enter SQL text only through this, so an id can add nothing but digits and a sign.
std::string Numero(int64_t n) { return std::to_string(n); }

// Exact text of a double for a bound parameter (double precision columns read it back unchanged).
std::string Real(double v) { return detalhe::TextoDoubleExato(v); }

// A transaction of its own when the caller holds none, so that a fueling row is never committed
// without its seal.
class TransacaoSeNecessaria {
 public:
  // Whether the transaction is this object's own is decided once, when it is built. A caller
  // already in a transaction keeps control of commit and rollback.
  explicit TransacaoSeNecessaria(TConexao& conexao) : conexao_(conexao), propria_(!conexao.EmTransacao()) {
    if (propria_) conexao_.Begin();
  }
  ~TransacaoSeNecessaria() {
    // Reached without Commit when a write or the seal threw. The own transaction is then rolled
    // back, so a row never stays without its seal.
    if (!propria_ || confirmada_) return;
    try {
      if (conexao_.EmTransacao()) conexao_.Rollback();
    } catch (...) {
      // The connection is gone; the server dropped the transaction with it.
    }
  }
  TransacaoSeNecessaria(const TransacaoSeNecessaria&) = delete;
  TransacaoSeNecessaria& operator=(const TransacaoSeNecessaria&) = delete;
  // Inside a caller's transaction this only marks the work done. The caller's own commit or
  // rollback decides the outcome.
  void Commit() {
    if (propria_) conexao_.Commit();
    confirmada_ = true;
  }

 private:
  TConexao& conexao_;
  bool propria_;
  bool confirmada_ = false;
};

// The digest of the stored row: to_json gives every column of the table under its name in the
// table's order, json_strip_nulls drops the null members, the constant ($1) follows the text.
constexpr const char* kDigestoLinha =
    "CAST(md5(CAST(json_strip_nulls(to_json(a)) AS text) || $1::text) AS varchar(32))";

// The seal of the rows of a CTE d (controle, md5), written onto each fueling's seal row, or onto a
// new one (key from the seal's sequence) when it has none.
constexpr const char* kGravarSelo =
    "u AS (UPDATE cripto c SET cri_ds_md5 = d.md5 FROM d WHERE c.cri_id_registro = d.controle "
    "RETURNING c.cri_id_registro), "
    "i AS (INSERT INTO cripto (cri_id_cripto, cri_id_registro, cri_ds_md5) "
    "SELECT nextval('cripto_cri_id_cripto_seq'), d.controle, d.md5 FROM d "
    "WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.cri_id_registro = d.controle) RETURNING cri_id_cripto) ";

// An empty table name means the fueling table. The test ignores case and surrounding blanks.
bool EFueling(std::string_view tabela) { return tabela.empty() || IgualSemCaixa(Trim(tabela), "abastecimentos"); }

int32_t LerInteiro32(std::string_view texto) {
  // Text outside the int32 range is clamped to the range by TextoParaInteiro.
  return static_cast<int32_t>(
      TextoParaInteiro(texto, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Local date and time (day count) to UTC, with the process's time zone and its daylight saving.
std::string LocalParaUtcIso(double dias) {
  const PartesDataHora p = DecodificarDataHora(dias);
  struct tm local {};
  local.tm_year = p.ano - 1900;
  local.tm_mon = p.mes - 1;
  local.tm_mday = p.dia;
  local.tm_hour = p.hora;
  local.tm_min = p.minuto;
  local.tm_sec = p.segundo;
  // A tm_isdst of -1 lets mktime decide whether daylight saving applied at that local moment.
  local.tm_isdst = -1;
  const time_t t = mktime(&local);
  struct tm utc {};
  gmtime_r(&t, &utc);
  char texto[64];
  // mktime and gmtime carry whole seconds only, so the milliseconds are copied from the decoded
  // value unchanged.
  std::snprintf(texto, sizeof texto, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, p.milissegundo);
  return texto;
}

// The columns of the fueling listings for the terminals (native SQL over alias a).
constexpr const char* kColunasConsulta =
    "SELECT a.bomba AS abt_cd_bico, %LITROS% AS abt_vl_volume_abastecido, a.total AS abt_vl_abastecimento, "
    "a.hora AS abt_tm_abastecimento, a.controle AS abt_cd_abastecimento, a.abt_ds_cartao_2, "
    "f.nome AS fun_ds_funcionario, p.nompro AS pro_ds_produto, p.codpro AS pro_ds_referencia, "
    "a.abt_ds_cartao_preco, a.tipo AS abt_fl_tipo";
constexpr const char* kJuncoesConsulta =
    " FROM abastecimentos a "
    " LEFT JOIN funcionarios f ON f.matr = a.idfrentista "
    " LEFT JOIN produtos p ON p.codpro = a.codpro ";

std::string ColunasConsulta(std::string_view litros) {
  // Lets each listing choose how the litres column is written, raw or truncated.
  return SubstituirTexto(kColunasConsulta, "%LITROS%", litros);
}

// The columns ConsultarAbastecimentosAEmitir may be ordered by.
const std::vector<std::string>& ColunasEmitir() {
  // Only these names may appear in psOrdem, so caller text never reaches ORDER BY unchecked.
  static const std::vector<std::string> colunas = {
      "abt_cd_abastecimento", "abt_cd_bico", "abt_vl_volume_abastecido", "abt_vl_abastecimento",
      "abt_vl_preco_unitario", "abt_dt_abastecimento", "abt_tm_abastecimento", "abt_ts_abastecimento",
      "pro_ds_referencia", "pro_ds_produto", "abt_cd_funcionario", "fun_ds_funcionario", "bic_cd_bico",
      "abt_cd_pdv", "abt_ds_placa", "abt_ds_cartao_2", "abp_cd_abastecimento"};
  return colunas;
}

std::string OrdemEmitir(std::string_view psOrdem) {
  // With no order given, the listing is newest first by date, time and key.
  if (Trim(psOrdem).empty()) return " ORDER BY ordem_data DESC, ordem_hora DESC, abt_cd_abastecimento DESC ";
  std::string ordem;
  std::size_t inicio = 0;
  const std::string texto(psOrdem);
  // Each comma-separated item is "column [ASC|DESC]". For example, "abt_cd_bico desc,
  // abt_vl_abastecimento" becomes " ORDER BY abt_cd_bico DESC, abt_vl_abastecimento ".
  while (inicio <= texto.size()) {
    const std::size_t virgula = texto.find(',', inicio);
    const std::string item = Trim(std::string_view(texto).substr(
        inicio, virgula == std::string::npos ? std::string::npos : virgula - inicio));
    std::string nome = item, direcao;
    if (const std::size_t espaco = item.find(' '); espaco != std::string::npos) {
      nome = item.substr(0, espaco);
      direcao = MaiusculasAscii(Trim(std::string_view(item).substr(espaco + 1)));
    }
    // Column names are lowered before the check, so "ABT_CD_BICO" is accepted.
    nome = MinusculasAscii(nome);
    bool conhecida = false;
    for (const std::string& c : ColunasEmitir()) conhecida = conhecida || c == nome;
    // An unknown name, an empty item (as from a trailing comma) or a direction other than ASC/DESC
    // throws instead of being dropped.
    if (!conhecida || (!direcao.empty() && direcao != "ASC" && direcao != "DESC")) {
      throw Erro("Ordem inválida para a consulta de abastecimentos: " + item);
    }
    ordem += (ordem.empty() ? "" : ", ") + nome + (direcao.empty() ? "" : " " + direcao);
    if (virgula == std::string::npos) break;
    inicio = virgula + 1;
  }
  return " ORDER BY " + ordem + " ";
}

}  // namespace

// ---- Sealed writes ----

bool TAbastecimentoDao::incluir(TAbastecimento& Obj, bool pValorZeroComoNull, std::string_view psListaCamposDesconsiderar) {
  // The constant is read once and passed to the seal, so the seal uses the same constant as any
  // later check that calls ChaveIntegridade.
  const std::string chave = ChaveIntegridade();
  TransacaoSeNecessaria transacao(Conexao());
  // A fueling that already carries a UUID keeps it. Only a blank one gets a database-generated
  // UUID with its mask removed.
  if (Trim(Obj.abt_ds_uuid).empty()) {
    TResultado r = Conexao().Executar("select uuid_generate_v4()");
    const int coluna = r.Coluna("uuid_generate_v4");
    if (r.Linhas() == 0 || coluna < 0) throw Erro("O banco de dados não gerou o UUID do abastecimento.");
    Obj.abt_ds_uuid = RemoverMascara(r.Texto(0, coluna));
  }
  const bool gravado = TGenericDAO::incluir(Obj, pValorZeroComoNull, psListaCamposDesconsiderar);
  if (gravado) {
    // Sealed after the insert has filled abt_cd_abastecimento, so the digest covers the row as the
    // database stored it.
    Selar(Conexao(), chave, Obj.abt_cd_abastecimento);
    // A rejected fueling ("X") moves neither nozzle nor tank and queues no print.
    if (Obj.abt_fl_imprimiu != "X") AtualizarBicoTanqueImpressora(Obj);
  }
  // Committed even when nothing was inserted, so a generated UUID never leaves an open own
  // transaction.
  transacao.Commit();
  return gravado;
}

bool TAbastecimentoDao::alterar(TAbastecimento& Obj, bool pValorZeroComoNull) {
  const std::string chave = ChaveIntegridade();
  TransacaoSeNecessaria transacao(Conexao());
  const bool alterado = TGenericDAO::alterar(Obj, pValorZeroComoNull);
  // Any update of the row changes its digest, so the seal is rewritten in the same transaction.
  if (alterado) Selar(Conexao(), chave, Obj.abt_cd_abastecimento);
  transacao.Commit();
  return alterado;
}

bool TAbastecimentoDao::IncluirDados(TAbastecimento& entidade, bool gerarChave, std::string_view naoIncluir,
                                     bool valorZeradoComoNull, std::string_view tabela) {
  // Writes to any other table go straight through, with no transaction or seal.
  if (!EFueling(tabela)) return TGenericDAO::IncluirDados(entidade, gerarChave, naoIncluir, valorZeradoComoNull, tabela);
  const std::string chave = ChaveIntegridade();
  TransacaoSeNecessaria transacao(Conexao());
  const bool gravado = TGenericDAO::IncluirDados(entidade, gerarChave, naoIncluir, valorZeradoComoNull, tabela);
  if (gravado) Selar(Conexao(), chave, entidade.abt_cd_abastecimento);
  transacao.Commit();
  return gravado;
}

bool TAbastecimentoDao::AlterarDados(TAbastecimento& entidade, std::string_view campos, TConexao& conexaoAlteracao,
                                     bool valorZeradoComoNull, std::string_view tabela) {
  if (!EFueling(tabela)) {
    return TGenericDAO::AlterarDados(entidade, campos, conexaoAlteracao, valorZeradoComoNull, tabela);
  }
  const std::string chave = ChaveIntegridade();
  // The transaction and the seal both use conexaoAlteracao, the connection the update ran on, not
  // the DAO's own.
  TransacaoSeNecessaria transacao(conexaoAlteracao);
  const bool alterado = TGenericDAO::AlterarDados(entidade, campos, conexaoAlteracao, valorZeradoComoNull, tabela);
  if (alterado) Selar(conexaoAlteracao, chave, entidade.abt_cd_abastecimento);
  transacao.Commit();
  return alterado;
}

void TAbastecimentoDao::AtualizarBicoTanqueImpressora(TAbastecimento& Obj) {
  int32_t impressora = 0;
  // A fueling without a nozzle code updates no nozzle and so can queue no print.
  if (!Trim(Obj.abt_cd_bico).empty()) {
    // Only the columns the fueling carries onto its nozzle: a write of the whole nozzle would
    // put back whatever another writer changed since it was read (a new price) and turn every
    // integer 0 into null. A roll-over the validation found goes with them: the next fueling's
    // totalizer is read with that multiplier.
    const TBico* lido = Obj.Bico();
    const bool multiplicador = lido && lido->bic_fl_multiplicador_atualizado == "S";
    // $1–$4 are always bound. $5 and $6 are added only with the multiplier, matching the optional
    // SET part.
    std::vector<std::optional<std::string>> parametros = {Real(Obj.abt_vl_encerrante_final),
                                                          Real(Obj.abt_vl_encerrante_automacao),
                                                          Real(Obj.abt_vl_abastecimento), Obj.abt_cd_bico};
    if (multiplicador) {
      parametros.emplace_back(Numero(lido->bic_cd_multiplicador));
      parametros.emplace_back(lido->bic_fl_multiplicador_atualizado);
    }
    TResultado r = Conexao().ExecutarComParametros(
        UtilsSQL::ConverteClasseToSQL(
            std::string("UPDATE TBico SET TBico.bic_vl_encerrante_fiscal = $1, TBico.bic_vl_encerrante_automacao = $2, "
                        "TBico.bic_vl_ultimo_valor_abastecido = $3") +
            (multiplicador ? ", TBico.bic_cd_multiplicador = $5::integer, TBico.bic_fl_multiplicador_atualizado = $6"
                           : "") +
            " WHERE TBico.bic_ds_referencia = $4 RETURNING TBico.bic_cd_impressora_disparo "),
        parametros);
    // A missing nozzle row or a null printer leaves impressora at 0, so no print request is made.
    if (r.Linhas() > 0 && !r.Nulo(0, 0)) impressora = LerInteiro32(r.Texto(0, 0));
    // The in-memory nozzle takes the same three values, so a later use of Obj sees what was
    // stored.
    if (TBico* bico = Obj.Bico()) {
      bico->bic_vl_encerrante_fiscal = Obj.abt_vl_encerrante_final;
      bico->bic_vl_encerrante_automacao = Obj.abt_vl_encerrante_automacao;
      bico->bic_vl_ultimo_valor_abastecido = Obj.abt_vl_abastecimento;
    }
  }
  // The tank is updated only when the fueling names one.
  if (!Trim(Obj.tan_ds_referencia).empty()) {
    // Relative to the stored values, so that a concurrent adjustment of the tank is kept.
    Conexao().ExecutarComParametros(
        UtilsSQL::ConverteClasseToSQL(
            "UPDATE TTanque SET TTanque.tan_vl_volume = coalesce( TTanque.tan_vl_volume , 0) - $1::double precision, "
            "TTanque.tan_vl_vendas_turno = coalesce( TTanque.tan_vl_vendas_turno , 0) + $2::double precision "
            "WHERE TTanque.tan_ds_referencia = $3 "),
        {Real(Obj.abt_vl_volume_abastecido), Real(Obj.abt_vl_abastecimento), Obj.tan_ds_referencia});
  }
  // A print request goes only to a printer the nozzle row returned, marked not printed and stamped
  // now.
  if (impressora > 0) {
    TAbastecimentoImpressora pedido;
    pedido.abi_cd_abastecimento = Obj.abt_cd_abastecimento;
    pedido.abi_cd_impressora = impressora;
    pedido.abi_bl_impresso = false;
    pedido.abi_ts_pedido.dias = AgoraDias();
    TGenericDAO<TAbastecimentoImpressora>(Conexao()).incluir(pedido);
  }
}

// ---- The seal ----

std::string TAbastecimentoDao::Selar(TConexao& conexao, const std::string& chave, int32_t id) {
  // One statement: the digest of the row as it now stands in this transaction, written onto the
  // fueling's seal row, or onto a new one when it has none.
  const std::string sql = std::string("WITH d AS (SELECT a.controle, ") + kDigestoLinha +
                          " AS md5 FROM abastecimentos a WHERE a.controle = $2::integer), " + kGravarSelo +
                          "SELECT d.md5 FROM d";
  // $1 is the constant appended to the row's JSON and $2 the fueling key. kGravarSelo either
  // updates the existing CRIPTO row or inserts one.
  TResultado r = conexao.ExecutarComParametros(sql, {chave, Numero(id)});
  // No row means the fueling was not found. The throw makes the callers' own transactions roll
  // back the unsealed write.
  if (r.Linhas() == 0 || r.Nulo(0, 0)) {
    throw Erro("Abastecimento " + Numero(id) + " não encontrado para gravar o selo de integridade.");
  }
  return std::string(r.Texto(0, 0));
}

std::string TAbastecimentoDao::ConsultarMd5(int32_t pAbastecimento) {
  // Computes the digest of the row as it stands now without writing anything. An absent row gives
  // an empty text.
  const std::string chave = ChaveIntegridade();
  TResultado r = Conexao().ExecutarComParametros(
      std::string("SELECT ") + kDigestoLinha + " AS md5 FROM abastecimentos a WHERE a.controle = $2::integer",
      {chave, Numero(pAbastecimento)});
  if (r.Linhas() == 0 || r.Nulo(0, 0)) return {};
  return std::string(r.Texto(0, 0));
}

std::string TAbastecimentoDao::CriptografarAbastecimento(int32_t pId) {
  // Reseals one stored fueling with the current constant and returns the new digest.
  return Selar(Conexao(), ChaveIntegridade(), pId);
}

// ---- The claim ----

bool TAbastecimentoDao::ReservarAbastecimento(int32_t pAbt_cd_abastecimento, int32_t pRefPdv) {
  // Without an object, only tipo is written and only the key is read back.
  return Reservar(pAbt_cd_abastecimento, pRefPdv, nullptr, {});
}

bool TAbastecimentoDao::ReservarAbastecimento(TAbastecimento& pAbastecimento, int32_t pRefPdv,
                                              std::string_view campos) {
  return Reservar(pAbastecimento.abt_cd_abastecimento, pRefPdv, &pAbastecimento, campos);
}

bool TAbastecimentoDao::Reservar(int32_t id, int32_t pRefPdv, TAbastecimento* abastecimento,
                                 std::string_view campos) {
  const std::string chave = ChaveIntegridade();
  const std::string tipo = Numero(pRefPdv);
  // $1 the constant, $2 the mark, $3 the fueling, then the values of the named columns.
  std::vector<std::optional<std::string>> parametros = {chave, tipo, Numero(id)};
  std::string sets = "tipo = $2";
  std::string setsLog = "tipo = '" + tipo + "'";
  if (abastecimento) {
    for (const std::string& nome : detalhe::SepararNomes(campos)) {
      const TPropriedade* p = Descricao().PorNome(nome);
      if (!p) p = Descricao().PorCampo(nome);
      // Only mapped text or char columns may be written by a claim. The key and tipo are refused,
      // so a claim cannot change them.
      if (!p || !p->Mapeada() || (p->tipo != TipoDeclarado::String && p->tipo != TipoDeclarado::Char) ||
          Descricao().EChave(p->campo) || p->campo == "tipo") {
        throw Erro("Campo que a reserva do abastecimento não grava: " + nome);
      }
      const Valor lido = abastecimento->LerValor(*p);
      std::optional<std::string> valor;
      if (const auto* texto = std::get_if<std::string>(&lido)) valor = *texto;
      // An empty text is written as null unless the property keeps empty text.
      if (valor && valor->empty() && !p->vazioComoTexto) valor.reset();
      parametros.push_back(valor);
      // The placeholder is the parameter's position. For example, the first named column becomes
      // "<campo> = $4".
      sets += ", " + p->campo + " = $" + Numero(static_cast<int64_t>(parametros.size()));
      // The log shows secret columns masked and other values as quoted literals.
      setsLog += ", " + p->campo + " = " +
                 (!valor ? std::string("null") : p->secreto ? std::string(kMascara) : Conexao().Literal(*valor));
    }
  }
  // A fueling no POS holds and nothing sold.
  constexpr const char* kLivre = " AND tipo IS NULL AND imprimiu IS NULL";
  GravarLog("SQL-UPDATE: UPDATE abastecimentos SET " + setsLog + " WHERE controle = " + Numero(id) + kLivre +
            " (reserva selada)");
  // The claim, the columns and the seal in one statement: the UPDATE writes the row only while no
  // POS holds it and nothing sold it (under READ COMMITTED a second claimant waits on the row lock,
  // then finds the condition false, or true again when the first rolled back), and the seal is the
  // digest of the row as written (RETURNING), taken after the row's BEFORE rules ran. Nothing is
  // written when no row is claimed.
  const std::string sql = "WITH a AS (UPDATE abastecimentos SET " + sets +
                          " WHERE controle = $3::integer" + kLivre + " RETURNING abastecimentos.*), "
                          "d AS (SELECT a.controle, " + kDigestoLinha + " AS md5 FROM a), " + kGravarSelo +
                          (abastecimento ? "SELECT a.* FROM a" : "SELECT a.controle FROM a");
  TResultado r = Conexao().ExecutarComParametros(sql, parametros);
  // No row means the fueling does not exist, is held by a POS or is already sold, and nothing was
  // written.
  if (r.Linhas() == 0) return false;
  // The caller's object is replaced by the row as stored, including what the row's rules changed.
  if (abastecimento) *abastecimento = desmontaObj(r, 0);
  return true;
}

void TAbastecimentoDao::LimparAbastecimentosReservados(int32_t pAbt_cd_abastecimento, int32_t pRefPdv) {
  const std::string chave = ChaveIntegridade();
  TransacaoSeNecessaria transacao(Conexao());
  // Only fuelings marked with this POS and not on a table (mesa) are freed.
  std::string sql = "UPDATE TAbastecimento SET TAbastecimento.abt_fl_tipo = NULL WHERE TAbastecimento.abt_fl_tipo = '" +
                    Numero(pRefPdv) + "' AND coalesce( TAbastecimento.abt_cd_mesa , 0) = 0 ";
  // Sold fuelings keep the POS that sold them.
  sql += pAbt_cd_abastecimento > 0 ? " AND TAbastecimento.abt_cd_abastecimento = " + Numero(pAbt_cd_abastecimento) + " "
                                   : std::string(" AND TAbastecimento.abt_fl_imprimiu IS NULL ");
  sql += " RETURNING TAbastecimento.abt_cd_abastecimento ";
  TResultado r = executaSql(sql);
  // Each freed row is resealed, since clearing tipo changed its digest.
  for (int i = 0; i < r.Linhas(); ++i) Selar(Conexao(), chave, LerInteiro32(r.Texto(i, 0)));
  transacao.Commit();
}

// ---- Lookups ----

TAbastecimento TAbastecimentoDao::ConsultaAbastecimentoPorRegCBC(int32_t pRegCbc) {
  // Only open and free fuelings count, newest first.
  std::vector<TAbastecimento> lista =
      readList("SELECT TAbastecimento.* FROM TAbastecimento WHERE TAbastecimento.abt_cd_reg_automacao = " +
               Numero(pRegCbc) +
               " AND TAbastecimento.abt_fl_imprimiu IS NULL AND TAbastecimento.abt_fl_tipo IS NULL "
               " ORDER BY TAbastecimento.abt_cd_abastecimento DESC ");
  if (lista.empty()) return TAbastecimento();
  // Several open fuelings with the same record number are logged with their keys, and the newest
  // is used.
  if (lista.size() > 1) {
    std::string ids;
    for (const TAbastecimento& a : lista) ids += (ids.empty() ? "" : ", ") + Numero(a.abt_cd_abastecimento);
    GravarLog("ConsultaAbastecimentoPorRegCBC: " + Numero(static_cast<int64_t>(lista.size())) +
              " abastecimentos em aberto com o registro " + Numero(pRegCbc) + " (" + ids +
              "); usado o mais recente: " + Numero(lista.front().abt_cd_abastecimento));
  }
  return std::move(lista.front());
}

std::optional<TAbastecimento> TAbastecimentoDao::ConsultaAbastecimentoPorCartao2(std::string_view pCartao) {
  // Most fuelings have no second card: a blank would hand out any of them.
  if (Trim(pCartao).empty()) return std::nullopt;
  TAbastecimento a = ReadObject(
      "SELECT TAbastecimento.* FROM TAbastecimento WHERE TAbastecimento.abt_fl_imprimiu IS NULL "
      " AND TAbastecimento.abt_fl_tipo IS NULL AND trim( TAbastecimento.abt_ds_cartao_2 ) = trim( " +
      Conexao().Literal(pCartao) + " ) ORDER BY TAbastecimento.abt_cd_abastecimento DESC LIMIT 1 ");
  // A key of 0 is how ReadObject reports no row.
  if (a.abt_cd_abastecimento == 0) return std::nullopt;
  return a;
}

std::optional<TAbastecimento> TAbastecimentoDao::ConsultaAbastecimentoPorString(std::string_view pStringFull) {
  TAbastecimento a = ReadObject(
      "SELECT TAbastecimento.* FROM TAbastecimento WHERE trim( TAbastecimento.abt_ds_string_full ) = trim( " +
      Conexao().Literal(pStringFull) + " ) ORDER BY TAbastecimento.abt_cd_abastecimento LIMIT 1 ");
  if (a.abt_cd_abastecimento == 0) return std::nullopt;
  return a;
}

std::optional<int32_t> TAbastecimentoDao::DuplicadoDe(const TAbastecimento& pAbastecimento) {
  const std::optional<TAbastecimento> duplicado = ConsultaAbastecimentoPorString(pAbastecimento.abt_ds_string_full);
  if (!duplicado) return std::nullopt;
  return duplicado->abt_cd_abastecimento;
}

TAbastecimento TAbastecimentoDao::ConsultarStatusAbastecimento(std::string_view pCDAbastecimento) {
  return ReadObject("SELECT TAbastecimento.* FROM TAbastecimento WHERE TAbastecimento.abt_cd_abastecimento = " +
                    Numero(LerInteiro32(pCDAbastecimento)) + " ");
}

TAbastecimento TAbastecimentoDao::ConsultarAbastecimentoPendentePrePagoPorUuid(std::string_view uuid) {
  return ReadObject(
      "SELECT TAbastecimento.* FROM TAbastecimento WHERE TAbastecimento.abt_ds_uuid = " + Conexao().Literal(uuid) +
      " AND TAbastecimento.abt_fl_imprimiu IS NULL AND TAbastecimento.abt_fl_tipo IS NULL "
      " AND NOT EXISTS ( SELECT 1 FROM abastecimento_pre_pago pp WHERE pp.abp_cd_abastecimento = "
      "TAbastecimento.abt_cd_abastecimento ) ORDER BY TAbastecimento.abt_cd_abastecimento DESC LIMIT 1 ");
}

TResultado TAbastecimentoDao::ConsultarAbastecimentosDoBico(std::string_view pAbtCdBico) {
  return Conexao().Executar(ColunasConsulta("a.litros") +
                            ", to_char(a.data + a.hora, 'YYYY-MM-DD\"T\"HH24:MI:SS.SS0Z') AS data_hora" +
                            kJuncoesConsulta + " WHERE a.bomba = " + Conexao().Literal(pAbtCdBico) +
                            " AND a.imprimiu IS NULL AND a.tipo IS NULL ORDER BY a.controle DESC");
}

TResultado TAbastecimentoDao::ConsultarAbastecimentosPorId(int32_t pAbtCdAbastecimento) {
  // Litres are truncated to 2 decimals here, not rounded. The nozzle listing gives them raw.
  return Conexao().Executar(ColunasConsulta("trunc(CAST(a.litros AS numeric), 2)") + kJuncoesConsulta +
                            " WHERE a.controle = " + Numero(pAbtCdAbastecimento) +
                            " AND a.imprimiu IS NULL AND a.tipo IS NULL");
}

int32_t TAbastecimentoDao::ConsultaMaxRegCBC(int32_t pConCdConcentrador) {
  const Valor v = getConteudoCampo(
      "SELECT coalesce( max( TAbastecimento.abt_cd_reg_automacao ), 0) FROM TAbastecimento "
      "WHERE TAbastecimento.abt_cd_concentrador = " +
      Numero(pConCdConcentrador) + " ");
  // A controller with no fuelings gives 0 through coalesce.
  int32_t n = 0;
  detalhe::DeValor(v, n);
  return n;
}

std::string TAbastecimentoDao::consultaDataHoraISO(int32_t pId) {
  // The wall-clock time as stored, marked with this machine's offset now: neither the offset the
  // zone had on the fueling's day nor the database session's zone.
  TResultado r = Conexao().Executar(
      "SELECT to_char(data + hora, 'YYYY-MM-DD\"T\"HH24:MI:SS') FROM abastecimentos WHERE controle = " + Numero(pId));
  // An absent fueling gives an empty text.
  if (r.Linhas() == 0 || r.Nulo(0, 0)) return {};
  return std::string(r.Texto(0, 0)) + TextoDeslocamentoUtcAgora();
}

std::string TAbastecimentoDao::MenorDataHoraISO8601(std::string_view pAbastecimento) {
  std::string ids;
  if (!Trim(pAbastecimento).empty()) {
    const std::string texto(pAbastecimento);
    std::size_t inicio = 0;
    while (true) {
      const std::size_t virgula = texto.find(',', inicio);
      const std::string_view item = std::string_view(texto).substr(
          inicio, virgula == std::string::npos ? std::string::npos : virgula - inicio);
      // Each id goes through LerInteiro32, so only numbers reach the IN list.
      ids += (ids.empty() ? "" : ",") + Numero(LerInteiro32(item));
      if (virgula == std::string::npos) break;
      inicio = virgula + 1;
    }
  }
  // An empty list becomes "0", which gives a null minimum and so an empty answer.
  if (ids.empty()) ids = "0";
  TResultado r = Conexao().Executar("SELECT min(abt_ts_abastecimento) FROM abastecimentos WHERE controle IN (" + ids + ")");
  if (r.Linhas() == 0 || r.Nulo(0, 0)) return {};
  const std::optional<double> dias = LerDataHora(r.Texto(0, 0));
  if (!dias) return {};
  // The stored timestamp is local time and is answered in UTC, e.g. "2020-01-01T15:00:00.000Z" for
  // 12:00 at UTC−3.
  return LocalParaUtcIso(*dias);
}

bool TAbastecimentoDao::ExisteAbastecimentoAnterior(std::string_view pBico, TDateTime pDataHora) {
  const std::string sql = "SELECT TAbastecimento.abt_cd_abastecimento FROM TAbastecimento WHERE TAbastecimento.abt_cd_bico = " +
                          Conexao().Literal(pBico) + " AND TAbastecimento.abt_ts_abastecimento > '" +
                          FormatarDataHoraIso(pDataHora.dias) + "' LIMIT 1 ";
  // Strictly later than pDataHora. A fueling at exactly that moment does not count.
  return executaSql(sql, true).Linhas() > 0;
}

// ---- Listings ----

std::vector<TAbastecimento> TAbastecimentoDao::ConsultarAbastecimentosAbertosComCartaoPreco() {
  return readList(
      "SELECT TAbastecimento.* FROM TAbastecimento WHERE TAbastecimento.abt_fl_imprimiu IS NULL "
      " AND TAbastecimento.abt_ds_cartao_preco IS NOT NULL ORDER BY TAbastecimento.abt_cd_abastecimento ");
}

std::vector<TAbastecimento> TAbastecimentoDao::ConsultarAbastecimentosSouTag() {
  // Open unprepaid fuelings whose tag flag is false, newest first. Reservation (tipo) is not
  // checked.
  return readList(
      "SELECT TAbastecimento.* FROM TAbastecimento WHERE TAbastecimento.abt_fl_imprimiu IS NULL "
      " AND TAbastecimento.abt_bl_sou_tag = false "
      " AND NOT EXISTS ( SELECT 1 FROM abastecimento_pre_pago pp WHERE pp.abp_cd_abastecimento = "
      "TAbastecimento.abt_cd_abastecimento ) ORDER BY TAbastecimento.abt_cd_abastecimento DESC ");
}

namespace {
constexpr const char* kAbertosLivres =
    "SELECT TAbastecimento.* FROM TAbastecimento WHERE TAbastecimento.abt_fl_imprimiu IS NULL "
    " AND TAbastecimento.abt_fl_tipo IS NULL ORDER BY TAbastecimento.abt_cd_abastecimento DESC ";
}

// The same open, free fuelings as ConsultarAbastecimentosBaixaAutomatica, given as a raw result.
TResultado TAbastecimentoDao::AbastecimentosBaixaAutomatica() { return executaSql(kAbertosLivres); }

std::vector<TAbastecimento> TAbastecimentoDao::ConsultarAbastecimentosBaixaAutomatica() { return readList(kAbertosLivres); }

int32_t TAbastecimentoDao::GetQuantidadeAbastecimentosPendentes() {
  const Valor v = getConteudoCampo(
      "SELECT count(*) FROM TAbastecimento WHERE TAbastecimento.abt_fl_imprimiu IS NULL ");
  int32_t n = 0;
  detalhe::DeValor(v, n);
  return n;
}

TResultado TAbastecimentoDao::GetBicoETanqueAbastecimento(int32_t Abastecimento) {
  return Conexao().Executar(
      "SELECT b.idq AS vei_cd_bico, t.idq AS vei_cd_tanque FROM abastecimentos a "
      " LEFT JOIN bombas b ON b.codbom = a.bomba LEFT JOIN tanques t ON t.codtan = a.tanque "
      " WHERE a.controle = " +
      Numero(Abastecimento));
}

bool TAbastecimentoDao::PossuiAbastecimentosPendentes(std::string_view psFuncionario, std::string_view sPdv,
                                                      bool pFiltraAbastecimentoVazio, int32_t piCaixasPermitidos) {
  // The inner join keeps only fuelings whose date, shift and POS have a shift-closing row.
  std::string sql =
      "SELECT a.controle FROM abastecimentos a "
      " JOIN fechacaixa c ON c.dtmov = a.data AND c.turno = a.turno AND c.codpdv = a.codpdv "
      " WHERE a.imprimiu IS NULL ";
  if (!Trim(psFuncionario).empty()) {
    const std::string funcionario = Conexao().Literal(Trim(psFuncionario));
    // With pFiltraAbastecimentoVazio, fuelings without an attendant count for every attendant.
    sql += pFiltraAbastecimentoVazio
               ? " AND (a.idfrentista = " + funcionario + " OR coalesce(trim(a.idfrentista), '') = '') "
               : " AND a.idfrentista = " + funcionario + " ";
  }
  if (piCaixasPermitidos > 0) {
    // Only shifts older than the piCaixasPermitidos-th newest of the POS count. With 2, shifts
    // below the second-newest count. With fewer shifts, the subquery is null and nothing counts.
    sql += " AND c.cai_cd_caixa IS NOT NULL AND c.cai_cd_caixa < ( SELECT c2.cai_cd_caixa FROM fechacaixa c2 "
           " WHERE c2.codpdv = " +
           Conexao().Literal(sPdv) + " AND c2.cai_cd_caixa IS NOT NULL ORDER BY c2.cai_cd_caixa DESC OFFSET " +
           Numero(piCaixasPermitidos - 1) + " LIMIT 1 ) ";
  }
  sql += " LIMIT 1";
  TDataSetMemoria ds;
  ConsultarSql(ds, sql, true);
  return !ds.IsEmpty();
}

bool TAbastecimentoDao::PrecoEspecialAplicadoPorCartao(int32_t pIdAbastecimento) {
  // A price other than the registered one on a fueling with a customer is taken as a special card
  // price.
  return executaSql("SELECT TAbastecimento.abt_cd_abastecimento FROM TAbastecimento WHERE "
                    "TAbastecimento.abt_cd_abastecimento = " +
                    Numero(pIdAbastecimento) +
                    " AND TAbastecimento.abt_vl_preco_cadastro <> TAbastecimento.abt_vl_preco_unitario "
                    " AND TAbastecimento.abt_cd_cliente IS NOT NULL ")
             .Linhas() > 0;
}

bool TAbastecimentoDao::PossuiPrecoEspecialCartao(std::string_view psCartao, std::string_view psProduto,
                                                  std::string_view /*psCliente*/, std::string_view psTipoCartao) {
  // A card price counts only with a non-empty term reference, for the given transaction type or
  // "T".
  return Conexao()
             .ExecutarComParametros(
                 "SELECT 1 FROM cartao_preco WHERE crp_ds_cartao = $1 AND crp_ds_produto_referencia = $2 "
                 "AND crp_ds_prazo_referencia <> '' AND crp_fl_tipo_transacao IN ('T', $3) LIMIT 1",
                 {std::string(psCartao), std::string(psProduto), std::string(psTipoCartao)})
             .Linhas() > 0;
}

TResultado TAbastecimentoDao::ConsultarAbastecimentosAEmitir(std::string_view pAbt_cd_bico, int32_t /*pPDV*/,
                                                             int32_t /*pFuncionario*/,
                                                             const TConfigPistaPDV* /*pConfigPista*/,
                                                             int32_t piLimite, std::string_view psOrdem,
                                                             bool pbDesconsiderarPrePago,
                                                             bool pbConsiderarApenasPrePago, int32_t piControle) {
  std::string sql =
      "SELECT * FROM ( SELECT a.controle AS abt_cd_abastecimento, a.bomba AS abt_cd_bico, "
      " a.litros AS abt_vl_volume_abastecido, a.total AS abt_vl_abastecimento, a.pu AS abt_vl_preco_unitario, "
      " a.data AS abt_dt_abastecimento, a.hora AS abt_tm_abastecimento, a.abt_ts_abastecimento, "
      " a.codpro AS pro_ds_referencia, p.nompro AS pro_ds_produto, a.idfrentista AS abt_cd_funcionario, "
      " f.nome AS fun_ds_funcionario, b.idq AS bic_cd_bico, a.codpdv AS abt_cd_pdv, "
      " CASE WHEN length(a.abt_ds_placa) = 7 THEN substr(a.abt_ds_placa, 1, 3) || '-' || substr(a.abt_ds_placa, 4, 4) "
      " ELSE v.agregado END AS abt_ds_placa, a.abt_ds_cartao_2, pp.abp_cd_abastecimento, "
      " a.data AS ordem_data, a.hora AS ordem_hora "
      " FROM abastecimentos a "
      " LEFT JOIN produtos p ON p.codpro = a.codpro "
      " LEFT JOIN funcionarios f ON f.matr = a.idfrentista "
      " LEFT JOIN bombas b ON b.codbom = a.bomba "
      " LEFT JOIN agregado v ON v.clv_cd_cliente_veiculo = a.abt_cd_veiculo ";
  // Only prepaid fuelings are listed (inner join), all of them.
  if (pbConsiderarApenasPrePago) {
    sql += " JOIN abastecimento_pre_pago pp ON pp.abp_cd_abastecimento = a.controle ";
  } else if (pbDesconsiderarPrePago) {
    sql += " LEFT JOIN abastecimento_pre_pago pp ON pp.abp_cd_abastecimento = a.controle ";
  } else {
    // Only a discount paid in advance belongs beside the fueling here; any other prepaid row
    // leaves its columns empty.
    sql += " LEFT JOIN abastecimento_pre_pago pp ON pp.abp_cd_abastecimento = a.controle AND pp.abp_bl_desconto ";
  }
  sql += " WHERE a.imprimiu IS NULL ";
  // Excluding prepaid fuelings works through the join's null side.
  if (!pbConsiderarApenasPrePago && pbDesconsiderarPrePago) sql += " AND pp.abp_cd_abastecimento IS NULL ";
  if (!Trim(pAbt_cd_bico).empty()) sql += " AND a.bomba = " + Conexao().Literal(Trim(pAbt_cd_bico)) + " ";
  if (piControle > 0) sql += " AND a.controle = " + Numero(piControle) + " ";
  // The inner query is wrapped, so the aliases in OrdemEmitir (ordem_data, abt_cd_bico…) can be
  // ordered on.
  sql += " ) a ";
  sql += OrdemEmitir(psOrdem);
  // A limit of zero or less lists all.
  if (piLimite > 0) sql += " LIMIT " + Numero(piLimite);
  return Conexao().Executar(sql);
}

}  // namespace vorzo
