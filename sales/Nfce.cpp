/*
 * Stores one NFC-e record per sale and hands out note numbers per series. Numbering is serialised
 * by a transaction-scoped advisory lock on the series, bounded by a process-wide wait that each
 * DAO copies when it is built. getNumeroNfce and the backfill CriarNfceNaoProcessadas use the same
 * rule for the next number: the highest stored note, or the series' starting number from
 * serie_nota while no note above 0 exists. The remaining methods read single records, list notes
 * for automatic sending, and build the NFC-e listing query.
 */
#include "sales/Nfce.hpp"

#include <atomic>
#include <string>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsSQL.hpp"
#include "platform/Padroes.hpp"
#include "sales/Venda.hpp"

namespace vorzo {

namespace {

// Default bound on the wait for a series lock, 30 s; it is also used wherever a non-positive wait
// is given.
constexpr std::chrono::milliseconds kEsperaPadrao{30000};
// Process-wide and atomic, because any thread may change it. A DAO reads it once, in its
// constructor.
std::atomic<long long> gEsperaMs{kEsperaPadrao.count()};

// Placeholder written into the XML, key, protocol and reason columns of rows created by the
// backfill.
constexpr const char* kNaoEnviada = "NÃO ENVIADA";

// Narrows the result of vendas::InteiroOu, called with 0 as its fallback, to 32 bits. Every number
// built into SQL here goes through it, so only digits reach the statement.
int32_t Inteiro32(std::string_view texto) { return static_cast<int32_t>(vendas::InteiroOu(texto, 0)); }

// The sales that the backfill gives a row, with the series their POS issues in. The series is
// read as the sale generator reads it: 1 when the setting is blank, missing or not a number.
// Ten minutes before the process's clock, which wrote the sale times (the database session's
// LOCALTIMESTAMP follows its own zone).
std::string DezMinutosAtras() {
  // For example, a process clock of 14:30 compares sale times against 14:20, taken from the
  // process's own clock rather than the database session's.
  return "'" + FormatarDataHoraIso(AgoraDias()) + "'::timestamp - interval '10 minutes'";
}

std::string SelecaoSemNfce() {
  // The regex allows one to nine digits, so the cast cannot overflow int4 (999999999 <
  // 2147483647). The LEFT JOIN LATERAL … ON true keeps sales whose POS has no NFCE_SERIE row;
  // those get series 1, and the lowest grupo wins when there are several.
  return "SELECT p.codi, p.dtfiscal, CASE WHEN s.valor ~ '^[0-9]{1,9}$' THEN s.valor::integer ELSE 1 END AS serie "
         "FROM pedido p "
         "LEFT JOIN LATERAL (SELECT trim(c.valor_configuracao) AS valor FROM configpista c "
         "JOIN pdv d ON d.codpdv = c.codpdv WHERE d.idq = p.ven_cd_pdv_gerou_venda "
         "AND c.chave_configuracao = 'NFCE_SERIE' ORDER BY c.grupo LIMIT 1) s ON true "
         "WHERE p.ven_ds_modelo = '65' AND NOT EXISTS (SELECT 1 FROM nfce n WHERE n.nfc_cd_pedido = p.codi) "
         "AND p.ven_ts_venda < " + DezMinutosAtras() + " AND p.integracaoweb = 'N' AND p.situ IS NULL";
}

}  // namespace

void DefinirEsperaNumeroNfce(std::chrono::milliseconds espera) {
  // A zero or negative wait falls back to the default; for example, {} gives 0 ms, which becomes
  // 30000. DAOs that already exist keep the wait they copied.
  gEsperaMs = espera.count() > 0 ? espera.count() : kEsperaPadrao.count();
}

std::chrono::milliseconds EsperaNumeroNfce() { return std::chrono::milliseconds(gEsperaMs.load()); }

void TNfce::setNfc_ds_xml(std::string_view xml) { xml_ = AspasDuplasXml(xml); }

TDescricaoEntidade TNfce::Descrever() {
  TDescricaoEntidade d =
      Descricao<TNfce>("TNfce")
          .TableName("nfce")
          .KeyField("nfc_cd_nfce")
          .GeneratedQry("select nextval('nfce_nfc_cd_nfce_seq' ) ")
          .Prop("nfc_cd_nfce", &TNfce::nfc_cd_nfce, {.FieldName = "nfc_cd_nfce"})
          .Prop("nfc_cd_pedido", &TNfce::nfc_cd_pedido, {.FieldName = "nfc_cd_pedido"})
          .Prop("nfc_cd_serie", &TNfce::nfc_cd_serie, {.FieldName = "nfc_cd_serie"})
          .Prop("nfc_cd_nota", &TNfce::nfc_cd_nota, {.FieldName = "nfc_cd_nota"})
          .Prop("nfc_fl_status", &TNfce::nfc_fl_status, {.FieldName = "nfc_fl_status"})
          .Prop("nfc_dt_recibo", &TNfce::nfc_dt_recibo, {.FieldName = "nfc_dt_recibo"})
          .Prop("nfc_ds_chave", &TNfce::nfc_ds_chave, {.FieldName = "nfc_ds_chave"})
          .Prop("nfc_ds_protocolo", &TNfce::nfc_ds_protocolo, {.FieldName = "nfc_ds_protocolo"})
          .Prop("nfc_tx_motivo", &TNfce::nfc_tx_motivo, {.FieldName = "nfc_tx_motivo"})
          .Prop("nfc_ds_xml", &TNfce::xml_, {.FieldName = "nfc_ds_xml"})
          .Prop("nfc_tx_url_consulta", &TNfce::nfc_tx_url_consulta, {.FieldName = "nfc_tx_url_consulta"})
          .Prop("nfc_tx_url_qrcode", &TNfce::nfc_tx_url_qrcode, {.FieldName = "nfc_tx_url_qrcode"})
          .Prop("nfc_cd_tentativas_envio", &TNfce::nfc_cd_tentativas_envio, {.FieldName = "nfc_cd_tentativas_envio"})
          .Prop("nfc_fl_tolvani", &TNfce::nfc_fl_tolvani, {.FieldName = "nfc_fl_tolvani"})
          .Prop("nfc_dt_cancelamento", &TNfce::nfc_dt_cancelamento, {.FieldName = "nfc_dt_cancelamento"})
          .Prop("nfc_ds_protocolo_cancelamento", &TNfce::nfc_ds_protocolo_cancelamento,
                {.FieldName = "nfc_ds_protocolo_cancelamento"})
          .Prop("nfc_tx_motivo_cancelamento", &TNfce::nfc_tx_motivo_cancelamento,
                {.FieldName = "nfc_tx_motivo_cancelamento"});
  // Reads from the table and packages store the document through its setter, as code does.
  for (TPropriedade& p : d.propriedades) {
    if (p.nome != "nfc_ds_xml") continue;
    p.gravar = [](TGenericEntity& e, const Valor& v) {
      std::string texto;
      detalhe::DeValor(v, texto);
      static_cast<TNfce&>(e).setNfc_ds_xml(texto);
    };
  }
  return d;
}

// Copies the current wait, so a later DefinirEsperaNumeroNfce affects only DAOs built after it.
TNfceDao::TNfceDao(TConexao& conexao) : TGenericDAO(conexao), espera_(EsperaNumeroNfce()) {}

void TNfceDao::BloquearSerie(int32_t serie) {
  // Falls back to the default again, because espera_ may hold any duration.
  const long long ms = espera_.count() > 0 ? espera_.count() : kEsperaPadrao.count();
  // The bound holds for the lock only: the rest of the sale's transaction keeps the session's own
  // waits. One statement: the setting taken and bounded in a subquery kept apart (OFFSET 0), the
  // lock drawn after it (it depends on that row), the setting put back last.
  try {
    Conexao().Executar(
        "SELECT set_config('lock_timeout', s.anterior, true) FROM (SELECT current_setting('lock_timeout') AS anterior, "
        "set_config('lock_timeout', '" + std::to_string(ms) + "ms', true) AS limite OFFSET 0) s "
        "CROSS JOIN LATERAL (SELECT pg_advisory_xact_lock(" + std::to_string(kChaveBloqueioNfce) + ", " +
        std::to_string(serie) + ") WHERE s.limite IS NOT NULL OFFSET 0) l");
  } catch (const ErroBanco& e) {
    // 55P03 is the PostgreSQL SQLSTATE raised when lock_timeout expires. Any other database error
    // propagates unchanged.
    if (e.SqlState() != "55P03") throw;
    // The wait is shown in seconds, so 30000 ms gives 30. The SQLSTATE is kept, so callers can
    // still recognise the timeout.
    throw ErroBanco("Tempo esgotado aguardando a numeração da NFC-e da série " + std::to_string(serie) + " (" +
                        TextoDecimal(static_cast<double>(ms) / 1000.0) + " s): outra venda da série não terminou.",
                    e.SqlState());
  }
}

int32_t TNfceDao::getNumeroSerieNota(int32_t serie) {
  TResultado r = Conexao().Executar("SELECT COALESCE(numero, 0) FROM serie_nota WHERE serie = " +
                                    std::to_string(serie));
  // No serie_nota row gives 0, and so does a null number, through the COALESCE.
  return r.Linhas() > 0 ? Inteiro32(r.Texto(0, 0)) : 0;
}

int32_t TNfceDao::getNumeroNfce(int32_t pSerie) {
  // Outside a transaction the lock would end with its own statement, and two sales could take the
  // same number without anyone noticing.
  if (!Conexao().EmTransacao()) {
    throw Erro("O número da NFC-e da série " + std::to_string(pSerie) +
               " só pode ser reservado dentro da transação da venda.");
  }
  // Converted before the lock: other sales of the series wait for as little as possible.
  const std::string maior = ConverterPrimeiraForma(
      "SELECT COALESCE(MAX( TNfce.NFC_CD_NOTA ), 0) + 1 FROM TNfce WHERE TNfce.NFC_CD_SERIE = " + std::to_string(pSerie));
  // The lock lasts until the sale's transaction ends. The NFC-e row carrying this number must be
  // written in that same transaction, or the next sale of the series would compute the same MAX.
  BloquearSerie(pSerie);
  TResultado r = Conexao().Executar(maior);
  const int32_t proximo = Inteiro32(r.Texto(0, 0));
  // A result of 2 or more means a note numbered 1 or higher exists, so MAX+1 is used. Otherwise
  // the series' starting number continues: a start of 500 gives 501, and no serie_nota row gives
  // 1.
  if (proximo >= 2) return proximo;
  return getNumeroSerieNota(pSerie) + 1;
}

TNfce TNfceDao::ReadNfcCdPedido(std::string_view pNfcCdPedido) {
  // When a sale has several rows, the one with the lowest key is returned.
  return ReadObject("SELECT TNfce.* FROM TNfce WHERE TNfce.nfc_cd_pedido = " + Conexao().Literal(pNfcCdPedido) +
                    " ORDER BY TNfce.nfc_cd_nfce LIMIT 1");
}

std::string TNfceDao::GetNumeroPedidoNota(std::string_view pNfcCdNota) {
  // The note text is parsed to an integer first; the sale code comes back trimmed, taken from the
  // lowest-keyed row.
  return Trim(GetFieldSql("SELECT nfc_cd_pedido FROM nfce WHERE nfc_cd_nota = " + std::to_string(Inteiro32(pNfcCdNota)) +
                          " ORDER BY nfc_cd_nfce LIMIT 1"));
}

std::string TNfceDao::GetXmlNota(int32_t nfc_cd_nfce) {
  return GetFieldSql("SELECT nfc_ds_xml FROM nfce WHERE nfc_cd_nfce = " + std::to_string(nfc_cd_nfce));
}

std::vector<TNfce> TNfceDao::getNfceParaEnvioAutomatico() {
  // Selects pending statuses O and N with up to 10 recorded attempts, for sales older than ten
  // minutes, oldest receipt first.
  return readList(
      "SELECT n.* FROM nfce n JOIN pedido p ON p.codi = n.nfc_cd_pedido "
      "WHERE n.nfc_fl_status IN ('O', 'N') AND COALESCE(n.nfc_cd_tentativas_envio, 0) <= 10 "
      "AND p.ven_ts_venda < " + DezMinutosAtras() + " ORDER BY n.nfc_dt_recibo, n.nfc_cd_nfce",
      false);
}

void TNfceDao::CriarNfceNaoProcessadas() {
  // The method opens and commits its own TTransacao, so it refuses to run inside another
  // transaction.
  if (Conexao().EmTransacao()) {
    throw Erro("As NFC-e das vendas sem nota são criadas numa transação própria, fora da transação em curso.");
  }
  const std::string existe = GetFieldSql(
      "SELECT count(*) > 0 as existe FROM pg_indexes WHERE schemaname = current_schema() and indexname = "
      "'nfce_idx_pedido_unico' ");
  // PostgreSQL returns a boolean as "t". When the unique index on nfc_cd_pedido is missing, this
  // call only creates it and returns; the backfill runs on a later call. A failure to create the
  // index is only logged.
  if (existe != "t") {
    try {
      Conexao().Executar("CREATE UNIQUE INDEX nfce_idx_pedido_unico ON nfce USING btree (nfc_cd_pedido);");
    } catch (const std::exception& e) {
      GravarLog("Erro ao criar o index unico.");
      GravarLog(e.what());
    }
    return;
  }

  TTransacao transacao(Conexao());
  // Every series touched, locked in ascending order so that two backfills (or a backfill and a
  // sale) never wait on each other in a circle.
  const std::string selecao = SelecaoSemNfce();
  // Ascending and without duplicates; the order is what avoids circular waits between backfills
  // and sales.
  TResultado series = Conexao().Executar("SELECT DISTINCT serie FROM (" + selecao + ") v ORDER BY serie");
  if (series.Linhas() == 0) {
    // With no pending sales, the transaction is committed with nothing written.
    transacao.Commit();
    return;
  }
  std::string lista;
  for (int i = 0; i < series.Linhas(); ++i) {
    const int32_t serie = Inteiro32(series.Texto(i, 0));
    BloquearSerie(serie);
    // Builds a list such as "1, 3". The insert below reruns the selection and keeps only these
    // locked series, so a sale from a series that appeared after the locks is left for a later
    // run.
    lista += (i ? ", " : "") + std::to_string(serie);
  }
  // Numbered within each series after what getNumeroNfce would give next: the highest stored
  // number, or the series' starting number while it has none above 0.
  Conexao().Executar(
      std::string("INSERT INTO nfce (nfc_cd_nfce, nfc_ds_xml, nfc_ds_chave, nfc_ds_protocolo, nfc_tx_motivo, "
                  "nfc_dt_recibo, nfc_fl_status, nfc_cd_pedido, nfc_cd_serie, nfc_cd_nota, nfc_fl_tolvani, "
                  "nfc_cd_tentativas_envio) "
                  "SELECT nextval('nfce_nfc_cd_nfce_seq'), ") +
      Conexao().Literal(kNaoEnviada) + ", " + Conexao().Literal(kNaoEnviada) + ", " + Conexao().Literal(kNaoEnviada) +
      ", " + Conexao().Literal(kNaoEnviada) +
      ", v.dtfiscal, 'O', v.codi, v.serie, "
      "(row_number() OVER (PARTITION BY v.serie ORDER BY v.codi) + b.base)::integer, 'N', 0 "
      "FROM (" +
      selecao +
      ") v CROSS JOIN LATERAL (SELECT CASE WHEN COALESCE(MAX(n.nfc_cd_nota), 0) + 1 >= 2 THEN MAX(n.nfc_cd_nota) "
      "ELSE COALESCE((SELECT sn.numero FROM serie_nota sn WHERE sn.serie = v.serie LIMIT 1), 0) END AS base "
      "FROM nfce n WHERE n.nfc_cd_serie = v.serie) b "
      "WHERE v.serie IN (" +
      lista + ")");
  // This server stores an empty coupon as null.
  Conexao().Executar(
      "UPDATE pedido p SET cupom = n.nfc_cd_nota::text FROM nfce n WHERE n.nfc_cd_pedido = p.codi "
      "AND p.ven_ds_modelo = '65' AND (p.cupom = '' OR p.cupom IS NULL)");
  transacao.Commit();
}

std::string TNfceDao::MontarSqlConsultaNFCe(std::string_view pStatus, std::string_view psNota,
                                            std::string_view psCliente, std::string_view psSerie,
                                            std::string_view psOperador, TDateTime pdtDataIni,
                                            TDateTime pdtDataFim) {
  std::string sql =
      "SELECT n.nfc_cd_nota AS NOTA, c.cli_nome_a AS CLIENTE, n.nfc_dt_recibo AS DATA_NFCE, "
      "CASE WHEN COALESCE(TRIM(n.nfc_tx_motivo_cancelamento), '') <> '' THEN n.nfc_tx_motivo_cancelamento "
      "ELSE n.nfc_tx_motivo END AS MOTIVO, "
      "n.nfc_fl_status AS STATUS, n.nfc_ds_chave AS CHAVE, n.nfc_cd_pedido AS PEDIDO, p.valortotal AS VALOR, "
      "f.nome AS FUNCIONARIO, f.matr AS MATRICULA, n.nfc_cd_serie AS SERIE, n.nfc_cd_nfce, "
      "fc.fechado AS CAIXA_FECHADO, fc.cai_cd_caixa AS CAI_CD_CAIXA, c.idq AS CLI_CD_CLIENTE, p.ven_cd_venda, "
      "c.email AS REC_INF_EMAIL, d.pdv AS PDV, p.ven_ts_venda AS VEN_TS_VENDA, p.placa AS PLACA, n.nfc_fl_tolvani, "
      "c.cli_fl_cliente_identificado, c.cli_cod_a AS CLI_COD_A, "
      "string_agg(DISTINCT pr.nompra, ', ') AS FORMASPAGAMENTO "
      "FROM nfce n "
      "JOIN pedido p ON p.codi = n.nfc_cd_pedido "
      "JOIN clientes c ON c.cli_cod_a = p.clie "
      "LEFT JOIN funcionarios f ON f.matr = p.vendedor "
      "LEFT JOIN fechacaixa fc ON fc.dtmov = p.dtem AND fc.codpdv = p.pdv AND fc.turno = p.turno "
      "LEFT JOIN pdv d ON d.idq = p.ven_cd_pdv_gerou_venda "
      "JOIN formaspagrecebida fp ON fp.pedido = p.codi "
      "JOIN prazos pr ON pr.codpra = fp.codpra "
      "WHERE (COALESCE(TRIM(n.nfc_fl_status), '') <> '' OR n.nfc_fl_status IS NULL)";
  const std::string status(pStatus);
  if (status == "ID") {
    sql += " AND (n.nfc_fl_status IS NULL OR TRIM(n.nfc_fl_status) = '' OR n.nfc_fl_status IN ('I', 'D'))";
  } else if (!status.empty()) {
    sql += " AND (n.nfc_fl_status IS NULL OR TRIM(n.nfc_fl_status) = '' OR n.nfc_fl_status = " +
           Conexao().Literal(status) + ")";
  }
  if (!psSerie.empty()) sql += " AND n.nfc_cd_serie = " + std::to_string(Inteiro32(psSerie));
  if (!psOperador.empty()) sql += " AND p.vendedor = " + Conexao().Literal(psOperador);
  // A day count of 0 means the bound was not given.
  if (pdtDataIni.dias > 0) sql += " AND n.nfc_dt_recibo >= '" + FormatarDataBr(pdtDataIni.dias) + "'";
  if (pdtDataFim.dias > 0) sql += " AND n.nfc_dt_recibo <= '" + FormatarDataBr(pdtDataFim.dias) + "'";
  if (!psNota.empty()) {
    // Matches the note's digits as a substring: "12" finds 12, 112 and 1200. Parsing the input
    // also drops leading zeros, so "0012" searches for "12".
    sql += " AND CAST(n.nfc_cd_nota AS varchar) LIKE '%" + std::to_string(Inteiro32(psNota)) + "%'";
  }
  if (!psCliente.empty()) {
    // Case-insensitive contains match; PadraoLikeContem prepares the pattern for the backslash
    // escape declared here.
    sql += " AND c.cli_nome_a ILIKE " + Conexao().Literal(PadraoLikeContem(psCliente)) + " ESCAPE '\\'";
  }
  // Grouping by the 23 plain columns lets string_agg gather each note's distinct payment names.
  // The inner joins on payments leave out notes without payment lines. Past 1000 rows, the newest
  // are not returned.
  sql +=
      " GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, n.nfc_ds_xml"
      " ORDER BY n.nfc_dt_recibo, n.nfc_cd_nfce LIMIT 1000";
  return sql;
}

std::unique_ptr<TDataSetMemoria> TNfceDao::ConsultaNFCe(std::string_view pStatus, std::string_view psNota,
                                                        std::string_view psCliente, std::string_view psSerie,
                                                        std::string_view psOperador, TDateTime pdtDataIni,
                                                        TDateTime pdtDataFim) {
  const std::string sql = MontarSqlConsultaNFCe(pStatus, psNota, psCliente, psSerie, psOperador, pdtDataIni, pdtDataFim);
  // The SQL is saved for debugging before the dataset is built.
  SalvarDadosDebug(nullptr, "ConsultaNFCE", sql);
  return CriaCdsSql(sql);
}

namespace {
// Registered during static initialisation. In the Ajustes restore phase, it sets the wait back to
// 0 ms, which becomes the 30 s default.
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { DefinirEsperaNumeroNfce({}); });
}  // namespace

}  // namespace vorzo
