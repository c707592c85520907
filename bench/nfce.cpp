// NFC-e number reservations: 8 connections, each reserving the next number of one of four series
// and inserting its row in a transaction of its own, over a table of 1,000,000 rows with only the
// indexes db/ gives it (as a station that has the indexes the service asks for). Through the NFC-e
// data access (the bounded series lock, the number, the row built from its description and logged)
// against the fewest statements that do the same over libpq, in the same run: BEGIN, the bounded
// lock, one INSERT that takes the number and the key itself, COMMIT. The lock cannot go into the
// INSERT: a statement's snapshot is taken before it waits, so its MAX could miss the number the
// previous holder just wrote.
// Needs the throwaway PostgreSQL of tools/bench (VORZO_TEST_PG* variables).
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BancoBench.hpp"
#include "framework/Banco.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"
#include "sales/Nfce.hpp"
#include "sales/RegistroEntidades.hpp"

namespace {
namespace fs = std::filesystem;
using namespace vorzo;
using Relogio = std::chrono::steady_clock;

constexpr int kConexoes = 8;
constexpr int kSeries = 4;
constexpr int kPorConexao = 400;
constexpr int kRodadas = 5;

TParametrosConexao g_parametros;
std::string g_esquema;
std::atomic<int> g_pedido{0};

std::string NovoPedido() { return "B" + std::to_string(++g_pedido); }

// ---- Through the NFC-e data access -------------------------------------------------------------

void ReservasCamada(TConexao& c, int serie) {
  TNfceDao dao(c);
  for (int i = 0; i < kPorConexao; ++i) {
    c.Begin();
    TNfce n;
    n.nfc_cd_pedido = NovoPedido();
    n.nfc_cd_serie = serie;
    n.nfc_cd_nota = dao.getNumeroNfce(serie);
    n.nfc_fl_status = "N";
    n.nfc_ds_chave = "NÃO ENVIADA";
    n.nfc_ds_protocolo = "NÃO ENVIADA";
    n.nfc_tx_motivo = "NÃO ENVIADA";
    n.setNfc_ds_xml("NÃO ENVIADA");
    n.nfc_fl_tolvani = "N";
    if (!dao.incluir(n)) throw std::runtime_error("insert wrote no row");
    c.Commit();
  }
}

// ---- The same statements over libpq ------------------------------------------------------------

PGconn* ConectarCru() { return vorzo::bench::ConectarCru(g_parametros, g_esquema); }

std::string Valor(PGconn* c, const std::string& sql, int coluna = 0) {
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK) {
    const std::string erro = PQerrorMessage(c);
    PQclear(r);
    throw std::runtime_error(erro);
  }
  std::string v = PQntuples(r) > 0 ? PQgetvalue(r, 0, coluna) : "";
  PQclear(r);
  return v;
}

constexpr int kComandosCru = 4;

void ReservasCru(PGconn* c, int serie) {
  const std::string s = std::to_string(serie);
  for (int i = 0; i < kPorConexao; ++i) {
    Valor(c, "BEGIN");
    // The bounded wait holds for the rest of the transaction, which waits for nothing else.
    Valor(c, "SELECT set_config('lock_timeout', '30000ms', true), pg_advisory_xact_lock(" +
                 std::to_string(kChaveBloqueioNfce) + ", " + s + ")");
    // The series' highest number plus one; a series without notes starts after its registered
    // starting number.
    Valor(c,
          "INSERT INTO nfce ( nfc_cd_nfce,nfc_cd_pedido,nfc_cd_serie,nfc_cd_nota,nfc_fl_status,nfc_dt_recibo,"
          "nfc_ds_chave,nfc_ds_protocolo,nfc_tx_motivo,nfc_ds_xml,nfc_tx_url_consulta,nfc_tx_url_qrcode,"
          "nfc_cd_tentativas_envio,nfc_fl_tolvani,nfc_dt_cancelamento,nfc_ds_protocolo_cancelamento,"
          "nfc_tx_motivo_cancelamento ) SELECT nextval('nfce_nfc_cd_nfce_seq'),'" +
              NovoPedido() + "'," + s +
              ",CASE WHEN m.n >= 2 THEN m.n ELSE COALESCE((SELECT numero FROM serie_nota WHERE serie = " + s +
              "), 0) + 1 END,'N',null,'NÃO ENVIADA','NÃO ENVIADA','NÃO ENVIADA','NÃO ENVIADA',null,null,0,'N',"
              "null,null,null FROM (SELECT COALESCE(MAX(nfc_cd_nota), 0) + 1 AS n FROM nfce WHERE nfc_cd_serie = " +
              s + ") m RETURNING nfc_cd_nota");
    Valor(c, "COMMIT");
  }
}

// Reservations per second of one round: every connection at once, each on its own series.
template <class Conexao, class Reservas>
double Rodada(std::vector<Conexao>& conexoes, Reservas reservas) {
  std::vector<std::thread> threads;
  const auto inicio = Relogio::now();
  for (int i = 0; i < kConexoes; ++i) {
    threads.emplace_back([&, i] { reservas(conexoes[i], 1 + i % kSeries); });
  }
  for (auto& t : threads) t.join();
  const double segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
  return kConexoes * kPorConexao / segundos;
}

std::string Env(const char* nome, const char* padrao) {
  const char* v = std::getenv(nome);
  return v && *v ? v : padrao;
}

}  // namespace

int main() {
  const fs::path pasta = vorzo::bench::PastaDoBench("nfce");
  if (pasta.empty()) return 1;
  // As the server runs once its start-up has switched the queued log writer on.
  DefinirLogRapido(true);
  IniciarLogger();
  RegistrarEntidadesVendas();

  g_parametros.servidor = Env("VORZO_TEST_PGHOST", "127.0.0.1");
  g_parametros.porta = Env("VORZO_TEST_PGPORT", "5432");
  g_parametros.usuario = Env("VORZO_TEST_PGUSER", "postgres");
  g_parametros.base = Env("VORZO_TEST_PGDATABASE", "vorzo_test");
  g_esquema = "bench_nfce_" + std::to_string(::getpid());
  double camada = 0, cru = 0;
  try {
    auto admin = TConexao::Conectar(g_parametros);
    admin->Executar("CREATE SCHEMA " + g_esquema);
    g_parametros.esquema = g_esquema;
    {
      auto c = TConexao::Conectar(g_parametros);
      CriarTabelas(*c, {&DescricaoDe<TNfce>()});
      c->Executar(
          "INSERT INTO nfce (nfc_cd_nfce, nfc_cd_pedido, nfc_cd_serie, nfc_cd_nota, nfc_fl_status, nfc_dt_recibo, "
          "nfc_ds_chave, nfc_ds_xml, nfc_fl_tolvani, nfc_cd_tentativas_envio) "
          "SELECT nextval('nfce_nfc_cd_nfce_seq'), 'H' || g, 1 + g % 4, 1 + g / 4, 'A', DATE '2024-03-13', "
          "repeat('3', 44), '<nfeProc versao=\"4.00\">' || repeat('x', 2000) || '</nfeProc>', 'S', 1 "
          "FROM generate_series(0, 999999) g");
      c->Executar("ANALYZE nfce");
    }
    std::vector<std::unique_ptr<TConexao>> conexoes;
    std::vector<PGconn*> cruas;
    for (int i = 0; i < kConexoes; ++i) {
      conexoes.push_back(TConexao::Conectar(g_parametros));
      cruas.push_back(ConectarCru());
    }
    // Alternating rounds (each side first in turn), so that neither gets the warmer cache or the
    // quieter moment of a shared machine.
    for (int r = 0; r < kRodadas; ++r) {
      auto pelaCamada = [&] {
        return Rodada(conexoes, [](std::unique_ptr<TConexao>& c, int s) { ReservasCamada(*c, s); });
      };
      auto cruamente = [&] { return Rodada(cruas, [](PGconn*& c, int s) { ReservasCru(c, s); }); };
      double a = 0, b = 0;
      if (r % 2 == 0) {
        a = pelaCamada();
        b = cruamente();
      } else {
        b = cruamente();
        a = pelaCamada();
      }
      std::printf("round %d: data access %.0f/s, fewest statements %.0f/s\n", r + 1, a, b);
      // Over all rounds: the time each side took for all its reservations.
      camada += 1.0 / a;
      cru += 1.0 / b;
    }
    // Every number once per series, none skipped.
    const std::string furos = std::string(admin->Executar(
        "SELECT count(*) FROM (SELECT nfc_cd_serie, count(*) n, count(DISTINCT nfc_cd_nota) d, max(nfc_cd_nota) m "
        "FROM " + g_esquema + ".nfce GROUP BY nfc_cd_serie) x WHERE n <> d OR n <> m").Texto(0, 0));
    if (furos != "0") std::printf("numbering broken in %s series\n", furos.c_str());
    for (PGconn* c : cruas) PQfinish(c);
    conexoes.clear();
    admin->Executar("DROP SCHEMA " + g_esquema + " CASCADE");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nfce: %s\n", e.what());
    return 1;
  }
  EncerrarLog();
  std::error_code ec;
  fs::remove_all(pasta, ec);
  // Reservations per second over every round of each side.
  const double porSegundoCamada = camada > 0 ? kRodadas / camada : 0;
  const double porSegundoCru = cru > 0 ? kRodadas / cru : 0;
  std::printf("reservations per second: data access %.0f, fewest statements (%d per reservation) %.0f\n",
              porSegundoCamada, kComandosCru, porSegundoCru);
  std::printf("nfce: ratio %.2f vs fewest_statements (goal 0.8)\n",
              porSegundoCru > 0 ? porSegundoCamada / porSegundoCru : 0.0);
  return 0;
}
