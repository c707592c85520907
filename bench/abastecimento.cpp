// The sale side's fueling writes, 8 points of sale at once, each on its own connection: the claim
// of a fueling (ReservarAbastecimento) with a column the sale writes beside its mark, the seal and
// the row read back, through the fueling data access, against the
// fewest statements that do the same over libpq: one statement that claims and updates the row
// only while it is free, reseals it from the row written and answers the row. Behind the fueling rules stand 1,000,000 sale items (a station's size), with the indexes
// db/ gives the tables. The raw side's statements are built before its clock starts, so it measures
// the database work alone; the data access pays for building, converting and logging its SQL and
// for reading the integrity constant from the settings file on every write.
// Needs the throwaway PostgreSQL of tools/bench (VORZO_TEST_PG* variables).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BancoBench.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/Cripto.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "records/RegistroEntidades.hpp"
#include "platform/Caminhos.hpp"
#include "sales/RegistroEntidades.hpp"
#include "sales/VendaItem.hpp"

namespace {
namespace fs = std::filesystem;
using namespace vorzo;

constexpr int kPdvs = 8;
constexpr int kPorPdv = 200;  // fuelings each POS claims and stores in one round
// The two sides take turns, so that a change in the machine's load weighs on both alike; each
// side's median round counts.
constexpr int kRodadas = 3;
constexpr int kPorLado = kPdvs * kPorPdv;
constexpr int kItensVenda = 1000000;
const std::string kChave = "BenchConstanteDeIntegridade0123456789abcdefghijklmno";  // 52

TParametrosConexao g_parametros;
std::string g_esquema;
int32_t g_primeiro = 0;  // id of the first fueling of round 0, data access side

// Fuelings of round r, side s (0 data access, 1 raw), POS p: a block of kPorPdv consecutive ids.
int32_t Primeiro(int rodada, int lado, int pdv) {
  return g_primeiro + (rodada * 2 + lado) * kPorLado + pdv * kPorPdv;
}

// Rounds each side has run so far: every thread of a run reads it before the run starts, thread
// 0 moves it on once its part is done.
std::atomic<int> g_rodadaDao{0};
std::atomic<int> g_rodadaCru{0};

// ---- Through the data access -------------------------------------------------------------------

void dao(benchmark::State& state) {
  const int pdv = static_cast<int>(state.thread_index());
  const int rodada = g_rodadaDao.load();
  auto conexao = TConexao::Conectar(g_parametros);
  TAbastecimentoDao dao(*conexao);
  const int32_t primeiro = Primeiro(rodada, 0, pdv);
  std::vector<TAbastecimento> abastecimentos =
      dao.readList("SELECT TAbastecimento.* FROM TAbastecimento WHERE TAbastecimento.abt_cd_abastecimento BETWEEN " +
                   std::to_string(primeiro) + " AND " + std::to_string(primeiro + kPorPdv - 1) +
                   " ORDER BY TAbastecimento.abt_cd_abastecimento ");
  if (abastecimentos.size() != kPorPdv) state.SkipWithError("fuelings missing");
  std::size_t i = 0;
  for (auto _ : state) {
    TAbastecimento& a = abastecimentos[i++ % abastecimentos.size()];
    a.abt_ds_observacao = "vendido no pdv " + std::to_string(pdv + 1);
    // One statement, atomic by itself, as the baseline's: in a sale it joins the sale's
    // transaction, here it commits alone.
    if (!dao.ReservarAbastecimento(a, pdv + 1, "abt_ds_observacao")) {
      state.SkipWithError("claim refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (pdv == 0) ++g_rodadaDao;
}

// ---- The same statements over libpq ------------------------------------------------------------

PGconn* ConectarCru() { return vorzo::bench::ConectarCru(g_parametros, g_esquema); }

std::string Texto(PGconn* c, const std::string& t) {
  std::string escapado(t.size() * 2 + 1, '\0');
  escapado.resize(PQescapeStringConn(c, escapado.data(), t.data(), t.size(), nullptr));
  return "'" + escapado + "'";
}

// The claim, the column and the seal in one statement: the UPDATE touches the row only while no
// POS holds it and nothing sold it, the seal is taken from the row as written (RETURNING), and the
// row comes back.
std::string ReservaSeladaCru(PGconn* c, int32_t id, const std::string& tipo, const std::string& observacao) {
  return "WITH u AS (UPDATE abastecimentos SET tipo = " + Texto(c, tipo) + ", abt_ds_observacao = " +
         Texto(c, observacao) + " WHERE controle = " + std::to_string(id) +
         " AND tipo IS NULL AND imprimiu IS NULL RETURNING abastecimentos.*), "
         "s AS (INSERT INTO cripto (cri_id_cripto, cri_id_registro, cri_ds_md5) "
         "SELECT nextval('cripto_cri_id_cripto_seq'), u.controle, "
         "CAST(md5(CAST(json_strip_nulls(to_json(u)) AS text) || $1::text) AS varchar(32)) FROM u "
         "ON CONFLICT (cri_id_registro) DO UPDATE SET cri_ds_md5 = EXCLUDED.cri_ds_md5) "
         "SELECT u.* FROM u";
}

void raw_libpq(benchmark::State& state) {
  const int pdv = static_cast<int>(state.thread_index());
  const int rodada = g_rodadaCru.load();
  PGconn* c = ConectarCru();
  const int32_t primeiro = Primeiro(rodada, 1, pdv);
  struct Passo {
    std::string comando;
  };
  std::vector<Passo> passos;
  const std::string tipo = std::to_string(pdv + 1);
  for (int k = 0; k < kPorPdv; ++k) {
    passos.push_back({ReservaSeladaCru(c, primeiro + k, tipo, "vendido no pdv " + tipo)});
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Passo& p = passos[i++ % passos.size()];
    const char* valores[] = {kChave.c_str()};
    PGresult* r = PQexecParams(c, p.comando.c_str(), 1, nullptr, valores, nullptr, nullptr, 0);
    const bool reservado = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    if (!reservado) {
      state.SkipWithError(PQresultStatus(r) == PGRES_TUPLES_OK ? "claim refused" : PQerrorMessage(c));
      PQclear(r);
      break;
    }
    PQclear(r);
  }
  state.SetItemsProcessed(state.iterations());
  PQfinish(c);
  if (pdv == 0) ++g_rodadaCru;
}

void Registrar() {
  for (int i = 0; i < kRodadas; ++i) {
    benchmark::RegisterBenchmark("raw_libpq", raw_libpq)->Threads(kPdvs)->Iterations(kPorPdv)->UseRealTime();
    benchmark::RegisterBenchmark("dao", dao)->Threads(kPdvs)->Iterations(kPorPdv)->UseRealTime();
  }
}

class Coletor : public benchmark::ConsoleReporter {
 public:
  Coletor() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) {
        erro = true;
        continue;
      }
      const auto itens = r.counters.find("items_per_second");
      if (itens != r.counters.end()) vazao[r.run_name.function_name].push_back(itens->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> vazao;
  bool erro = false;
};

double Mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string Env(const char* nome, const char* padrao) {
  const char* v = std::getenv(nome);
  return v && *v ? v : padrao;
}

void Preparar(TConexao& conexao) {
  CriarTabelas(conexao, {&DescricaoDe<TAbastecimento>(), &DescricaoDe<TCripto>(), &DescricaoDe<TBico>(),
                         &DescricaoDe<TTanque>(), &DescricaoDe<TVendaItem>()});
  // The sale items of the fuelings sold before (none of them is one the rounds claim).
  conexao.Executar("INSERT INTO itemped (vei_cd_itemped, idabast) SELECT g, 20000000 + g FROM generate_series(1, " +
                   std::to_string(kItensVenda) + ") g");
  // A sealed fueling of a nozzle through the data access, the shape of the rest.
  TAbastecimentoDao dao(conexao);
  TAbastecimento modelo;
  modelo.abt_cd_bico = "01";
  modelo.pro_ds_referencia = "000010";
  modelo.abt_cd_pdv = "001";
  modelo.abt_vl_abastecimento = 150.37;
  modelo.abt_vl_volume_abastecido = 25.971;
  modelo.abt_vl_preco_unitario = 5.79;
  modelo.abt_vl_preco_cadastro = 5.79;
  modelo.abt_tm_duracao = "00:01:35";
  modelo.abt_dt_abastecimento.dias = CodificarDataHora({2025, 3, 5});
  modelo.abt_dt_fiscal.dias = CodificarDataHora({2025, 3, 5, 14, 7, 9});
  modelo.abt_tm_abastecimento.dias = CodificarDataHora({1899, 12, 30, 14, 7, 9});
  modelo.abt_ts_abastecimento.dias = CodificarDataHora({2025, 3, 5, 14, 7, 9});
  modelo.abt_ds_string_full = "&01 0150370025971005790";
  modelo.abt_vl_encerrante_automacao = 123456.789;
  modelo.abt_vl_encerrante_final = 123456.789;
  modelo.abt_vl_encerrante_inicial = 123430.818;
  modelo.abt_ds_codigo_cbc = "0A";
  modelo.tan_ds_referencia = "T1";
  modelo.abt_ds_turno = "1º TURNO";
  modelo.abt_cd_concentrador = 1;
  if (!dao.incluir(modelo)) throw std::runtime_error("the model fueling was not stored");
  g_primeiro = modelo.abt_cd_abastecimento + 1;
  // Copies of it under new ids, each with its own seal row (so every update reseals an existing
  // row, as the sale side does).
  const int total = kRodadas * 2 * kPorLado;
  conexao.Executar("CREATE TEMP TABLE modelo AS SELECT * FROM abastecimentos WHERE controle = " +
                   std::to_string(modelo.abt_cd_abastecimento));
  TResultado nomes = conexao.Executar(
      "SELECT string_agg(column_name, ', ' ORDER BY ordinal_position) FROM information_schema.columns "
      "WHERE table_schema = current_schema() AND table_name = 'abastecimentos' AND column_name <> 'controle'");
  const std::string colunas(nomes.Texto(0, 0));
  conexao.Executar("INSERT INTO abastecimentos (controle, " + colunas + ") SELECT nextval('abastecimentos_controle_seq'), " +
                   colunas + " FROM modelo, generate_series(1, " + std::to_string(total) + ")");
  TResultado r = conexao.ExecutarComParametros(
      "INSERT INTO cripto (cri_id_cripto, cri_id_registro, cri_ds_md5) "
      "SELECT nextval('cripto_cri_id_cripto_seq'), a.controle, md5(CAST(json_strip_nulls(to_json(a)) AS text) || $1) "
      "FROM abastecimentos a WHERE a.controle >= $2::integer",
      {kChave, std::to_string(g_primeiro)});
  if (r.LinhasAfetadas() != total) throw std::runtime_error("the fuelings were not sealed");
  conexao.Executar("ANALYZE abastecimentos; ANALYZE cripto; ANALYZE itemped");
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path pasta = vorzo::bench::PastaDoBench("abastecimento");
  if (pasta.empty()) return 1;
  // The constant where the station keeps it: the data access reads it on every write.
  const fs::path ini = plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\PDVService.ini");
  fs::create_directories(ini.parent_path());
  {
    std::FILE* f = std::fopen(ini.c_str(), "wb");
    if (!f) return 1;
    std::fprintf(f, "[BANCO DE DADOS]\r\nIP=127.0.0.1\r\n\r\n[SEGURANCA]\r\nCHAVE_INTEGRIDADE=%s\r\n", kChave.c_str());
    std::fclose(f);
  }
  // As the server runs once its start-up has switched the queued log writer on.
  DefinirLogRapido(true);
  IniciarLogger();
  RegistrarEntidadesFramework();
  RegistrarEntidadesForecourt();
  RegistrarEntidadesVendas();

  g_parametros.servidor = Env("VORZO_TEST_PGHOST", "127.0.0.1");
  g_parametros.porta = Env("VORZO_TEST_PGPORT", "5432");
  g_parametros.usuario = Env("VORZO_TEST_PGUSER", "postgres");
  g_parametros.base = Env("VORZO_TEST_PGDATABASE", "vorzo_test");
  g_esquema = "bench_abastecimento_" + std::to_string(::getpid());
  double nosso = 0, cru = 0;
  bool erro = false;
  {
    auto admin = TConexao::Conectar(g_parametros);
    admin->Executar("CREATE SCHEMA " + g_esquema);
    g_parametros.esquema = g_esquema;
    {
      auto conexao = TConexao::Conectar(g_parametros);
      Preparar(*conexao);
    }
    benchmark::Initialize(&argc, argv);
    Registrar();
    Coletor coletor;
    benchmark::RunSpecifiedBenchmarks(&coletor);
    benchmark::Shutdown();
    nosso = Mediana(coletor.vazao["dao"]);
    cru = Mediana(coletor.vazao["raw_libpq"]);
    erro = coletor.erro;
    admin->Executar("DROP SCHEMA " + g_esquema + " CASCADE");
  }
  EncerrarLog();
  std::error_code ec;
  fs::remove_all(pasta, ec);
  std::printf("abastecimento: %.0f sealed claims/s through the data access, %.0f with the fewest statements "
              "(1 per fueling; 8 connections, %d sale items)\n",
              nosso, cru, kItensVenda);
  std::printf("abastecimento: ratio %.2f vs fewest_statements (goal 0.8)\n", cru > 0 ? nosso / cru : 0.0);
  return erro ? 1 : 0;
}
