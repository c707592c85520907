// Inserting 10,000 rows of a 20-column entity one statement at a time and reading them back,
// through the generic data access (statements built from the description, logged, rows mapped
// onto entities) against the same statements and the same parsing written directly over libpq.
// Needs the throwaway PostgreSQL of tools/bench (VORZO_TEST_PG* variables).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BancoBench.hpp"
#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "platform/Caminhos.hpp"

namespace {
namespace fs = std::filesystem;
using namespace vorzo;

// Each timed iteration inserts this many rows and expects the same count back, the last being i =
// 9999, hence the "REF-9999" checks on both sides.
constexpr int kLinhas = 10000;

class TBenchLinha : public TEntidade<TBenchLinha> {
 public:
  int32_t lin_cd = 0;
  int32_t lin_cd_loja = 0, lin_cd_bico = 0, lin_qt_itens = 0;
  int64_t lin_cd_grande = 0, lin_cd_sequencia = 0;
  double lin_vl_litros = 0, lin_vl_preco = 0, lin_vl_total = 0, lin_vl_encerrante = 0;
  Currency lin_vl_desconto, lin_vl_acrescimo;
  std::string lin_ds_nome, lin_ds_placa, lin_ds_obs, lin_ds_ref;
  bool lin_bl_ativo = false;
  TDate lin_dt_data;
  TDateTime lin_dh_momento;
  TTime lin_hr_hora;

  // One Prop per column, each member mapped to a column of the same name; the generic DAO builds
  // its statements from this and `CriarTabelas` in `main` creates `bench_linhas` from it.
  static TDescricaoEntidade Descrever() {
    return Descricao<TBenchLinha>("TBenchLinha")
        .TableName("bench_linhas")
        .KeyField("lin_cd")
        .Prop("lin_cd", &TBenchLinha::lin_cd, {.FieldName = "lin_cd"})
        .Prop("lin_cd_loja", &TBenchLinha::lin_cd_loja, {.FieldName = "lin_cd_loja"})
        .Prop("lin_cd_bico", &TBenchLinha::lin_cd_bico, {.FieldName = "lin_cd_bico"})
        .Prop("lin_qt_itens", &TBenchLinha::lin_qt_itens, {.FieldName = "lin_qt_itens"})
        .Prop("lin_cd_grande", &TBenchLinha::lin_cd_grande, {.FieldName = "lin_cd_grande"})
        .Prop("lin_cd_sequencia", &TBenchLinha::lin_cd_sequencia, {.FieldName = "lin_cd_sequencia"})
        .Prop("lin_vl_litros", &TBenchLinha::lin_vl_litros, {.FieldName = "lin_vl_litros"})
        .Prop("lin_vl_preco", &TBenchLinha::lin_vl_preco, {.FieldName = "lin_vl_preco"})
        .Prop("lin_vl_total", &TBenchLinha::lin_vl_total, {.FieldName = "lin_vl_total"})
        .Prop("lin_vl_encerrante", &TBenchLinha::lin_vl_encerrante, {.FieldName = "lin_vl_encerrante"})
        .Prop("lin_vl_desconto", &TBenchLinha::lin_vl_desconto, {.FieldName = "lin_vl_desconto"})
        .Prop("lin_vl_acrescimo", &TBenchLinha::lin_vl_acrescimo, {.FieldName = "lin_vl_acrescimo"})
        .Prop("lin_ds_nome", &TBenchLinha::lin_ds_nome, {.FieldName = "lin_ds_nome"})
        .Prop("lin_ds_placa", &TBenchLinha::lin_ds_placa, {.FieldName = "lin_ds_placa"})
        .Prop("lin_ds_obs", &TBenchLinha::lin_ds_obs, {.FieldName = "lin_ds_obs"})
        .Prop("lin_ds_ref", &TBenchLinha::lin_ds_ref, {.FieldName = "lin_ds_ref"})
        .Prop("lin_bl_ativo", &TBenchLinha::lin_bl_ativo, {.FieldName = "lin_bl_ativo"})
        .Prop("lin_dt_data", &TBenchLinha::lin_dt_data, {.FieldName = "lin_dt_data"})
        .Prop("lin_dh_momento", &TBenchLinha::lin_dh_momento, {.FieldName = "lin_dh_momento"})
        .Prop("lin_hr_hora", &TBenchLinha::lin_hr_hora, {.FieldName = "lin_hr_hora"});
  }
};

// Encoded once at namespace scope, so `Preencher` only copies these values and does no date
// encoding inside the timed loops.
const double kData = CodificarDataHora(PartesDataHora{2024, 3, 13, 0, 0, 0, 0});
const double kMomento = CodificarDataHora(PartesDataHora{2024, 3, 13, 14, 7, 9, 0});
const double kHora = CodificarDataHora(PartesDataHora{1899, 12, 30, 14, 7, 9, 0});

// Deterministic row `i` with `lin_cd = i + 1`, so the keys are 1..10000 again after each TRUNCATE.
// For i = 9999: loja 1 + 3 = 4, bico 1 + 15 = 16, placa "ABC1D19", ref "REF-9999". The apostrophe
// in the name makes both sides quote text.
void Preencher(TBenchLinha& e, int i) {
  e.lin_cd = i + 1;
  e.lin_cd_loja = 1 + i % 7;
  e.lin_cd_bico = 1 + i % 24;
  e.lin_qt_itens = i % 5;
  // 9000000000 and, below, 1000000 * 9999 lie beyond the int32 range, so these columns really
  // carry 64-bit values; the LL suffix keeps the arithmetic in 64 bits.
  e.lin_cd_grande = 9000000000LL + i;
  e.lin_cd_sequencia = 1000000LL * i;
  e.lin_vl_litros = 10.0 + i / 1000.0;
  e.lin_vl_preco = 5.79;
  e.lin_vl_total = e.lin_vl_litros * e.lin_vl_preco;
  e.lin_vl_encerrante = 123456.789 + i;
  e.lin_vl_desconto = Currency::DeDezMilesimos(i * 100);
  e.lin_vl_acrescimo = Currency::DeDezMilesimos(12345);
  e.lin_ds_nome = "Cliente d'Avila " + std::to_string(i);
  e.lin_ds_placa = "ABC1D" + std::to_string(10 + i % 90);
  e.lin_ds_obs = "abastecimento de teste numero " + std::to_string(i);
  e.lin_ds_ref = "REF-" + std::to_string(i);
  e.lin_bl_ativo = i % 2 == 0;
  e.lin_dt_data.dias = kData;
  e.lin_dh_momento.dias = kMomento;
  e.lin_hr_hora.dias = kHora;
}

// Shared by both benchmarks. ORDER BY lin_cd makes `back()` the row of i = 9999, and the column
// order here is what the raw side's indices 0..19 rely on.
const char* kSelect =
    "SELECT lin_cd,lin_cd_loja,lin_cd_bico,lin_qt_itens,lin_cd_grande,lin_cd_sequencia,lin_vl_litros,"
    "lin_vl_preco,lin_vl_total,lin_vl_encerrante,lin_vl_desconto,lin_vl_acrescimo,lin_ds_nome,lin_ds_placa,"
    "lin_ds_obs,lin_ds_ref,lin_bl_ativo,lin_dt_data,lin_dh_momento,lin_hr_hora FROM bench_linhas ORDER BY lin_cd";

// Filled by `main` before any benchmark runs; its `esquema` is set only after the schema exists,
// so every connection the benchmarks open lands in it.
TParametrosConexao g_parametros;
std::string g_esquema;

// ---- Through the data layer ------------------------------------------------------------------

void BM_CamadaDeDados(benchmark::State& state) {
  // Connecting happens before the state loop, so its cost stays out of the measured time.
  auto conexao = TConexao::Conectar(g_parametros);
  TGenericDAO<TBenchLinha> dao(*conexao);
  TBenchLinha e;
  for (auto _ : state) {
    // Each registered run reuses keys 1..10000 on the same table, so it is emptied first, untimed.
    state.PauseTiming();
    conexao->Executar("TRUNCATE bench_linhas");
    state.ResumeTiming();
    for (int i = 0; i < kLinhas; ++i) {
      Preencher(e, i);
      // A false return marks the run as errored; `Coletor` then leaves its time out of the median.
      if (!dao.incluir(e)) state.SkipWithError("insert wrote no row");
    }
    auto lista = dao.readList(kSelect, false);
    // Checks that the DAO's row mapping produced every row, the last with the expected text.
    if (lista.size() != kLinhas || lista.back().lin_ds_ref != "REF-9999") state.SkipWithError("rows read back differ");
    // Keeps the read result observable so the work of building it is not optimised away.
    benchmark::DoNotOptimize(lista.data());
  }
}

// ---- The same statements over libpq ------------------------------------------------------------

struct LinhaCrua {
  // Target of the hand-written parse: the money columns become plain doubles and dates and times
  // are split into integers instead of the framework's types.
  int32_t cd, loja, bico, itens;
  int64_t grande, sequencia;
  double litros, preco, total, encerrante, desconto, acrescimo;
  std::string nome, placa, obs, ref;
  bool ativo;
  int dia, mes, ano, hora, minuto, segundo;
};

PGconn* ConectarCru() { return vorzo::bench::ConectarCru(g_parametros, g_esquema); }

// `to_chars` without a format gives the shortest text that reads back as the same double,
// independent of locale (5.79 stays "5.79"); 32 bytes hold any such form.
void Acrescentar(std::string& s, double v) {
  char buf[32];
  s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// `PQescapeStringConn` needs room for 2n+1 bytes and returns the escaped length, which the resize
// keeps; "d'Avila" is appended as 'd''Avila'.
void AcrescentarTexto(PGconn* c, std::string& s, const std::string& t) {
  std::string escapado(t.size() * 2 + 1, '\0');
  escapado.resize(PQescapeStringConn(c, escapado.data(), t.data(), t.size(), nullptr));
  s += '\'';
  s += escapado;
  s += '\'';
}

// One literal INSERT per row, columns in the same order as `kSelect`, with no parameters, like a
// statement built as text.
std::string InsertCru(PGconn* c, const TBenchLinha& e) {
  std::string s =
      "INSERT INTO bench_linhas ( lin_cd,lin_cd_loja,lin_cd_bico,lin_qt_itens,lin_cd_grande,lin_cd_sequencia,"
      "lin_vl_litros,lin_vl_preco,lin_vl_total,lin_vl_encerrante,lin_vl_desconto,lin_vl_acrescimo,lin_ds_nome,"
      "lin_ds_placa,lin_ds_obs,lin_ds_ref,lin_bl_ativo,lin_dt_data,lin_dh_momento,lin_hr_hora ) VALUES ( ";
  s += std::to_string(e.lin_cd) + "," + std::to_string(e.lin_cd_loja) + "," + std::to_string(e.lin_cd_bico) + "," +
       std::to_string(e.lin_qt_itens) + "," + std::to_string(e.lin_cd_grande) + "," +
       std::to_string(e.lin_cd_sequencia) + ",";
  Acrescentar(s, e.lin_vl_litros);
  s += ',';
  Acrescentar(s, e.lin_vl_preco);
  s += ',';
  Acrescentar(s, e.lin_vl_total);
  s += ',';
  Acrescentar(s, e.lin_vl_encerrante);
  s += "," + e.lin_vl_desconto.TextoPonto() + "," + e.lin_vl_acrescimo.TextoPonto() + ",";
  AcrescentarTexto(c, s, e.lin_ds_nome);
  s += ',';
  AcrescentarTexto(c, s, e.lin_ds_placa);
  s += ',';
  AcrescentarTexto(c, s, e.lin_ds_obs);
  s += ',';
  AcrescentarTexto(c, s, e.lin_ds_ref);
  s += e.lin_bl_ativo ? ",true," : ",false,";
  // The date, moment and time go in as quoted literals in the three formats the framework
  // formatters produce.
  s += "'" + FormatarDataIso(e.lin_dt_data.dias) + "','" + FormatarDataHoraBr(e.lin_dh_momento.dias) + "','" +
       FormatarHora(e.lin_hr_hora.dias) + "' ) ";
  return s;
}

void BM_LibpqDireto(benchmark::State& state) {
  PGconn* c = ConectarCru();
  TBenchLinha e;
  for (auto _ : state) {
    state.PauseTiming();
    // Same untimed emptying as the data-layer side; this result is not checked.
    PQclear(PQexec(c, "TRUNCATE bench_linhas"));
    state.ResumeTiming();
    for (int i = 0; i < kLinhas; ++i) {
      Preencher(e, i);
      PGresult* r = PQexec(c, InsertCru(c, e).c_str());
      // `PQcmdTuples` is the affected-row count as text, so "1" confirms exactly one row was
      // written.
      if (PQresultStatus(r) != PGRES_COMMAND_OK || std::string_view(PQcmdTuples(r)) != "1") {
        state.SkipWithError(PQerrorMessage(c));
      }
      PQclear(r);
    }
    // Rows come back in text form; the conversions below are the raw counterpart of the DAO
    // mapping rows onto entities.
    PGresult* r = PQexec(c, kSelect);
    std::vector<LinhaCrua> lista;
    const int n = PQntuples(r);
    lista.reserve(n);
    for (int i = 0; i < n; ++i) {
      // Captures `i` by reference, so `v(col)` always reads the row currently being built.
      auto v = [&](int col) { return PQgetvalue(r, i, col); };
      LinhaCrua l{};
      l.cd = std::atoi(v(0));
      l.loja = std::atoi(v(1));
      l.bico = std::atoi(v(2));
      l.itens = std::atoi(v(3));
      l.grande = std::atoll(v(4));
      l.sequencia = std::atoll(v(5));
      l.litros = std::strtod(v(6), nullptr);
      l.preco = std::strtod(v(7), nullptr);
      l.total = std::strtod(v(8), nullptr);
      l.encerrante = std::strtod(v(9), nullptr);
      l.desconto = std::strtod(v(10), nullptr);
      l.acrescimo = std::strtod(v(11), nullptr);
      l.nome = v(12);
      l.placa = v(13);
      l.obs = v(14);
      l.ref = v(15);
      // PostgreSQL prints booleans in text form as "t" or "f".
      l.ativo = v(16)[0] == 't';
      std::sscanf(v(17), "%d-%d-%d", &l.ano, &l.mes, &l.dia);
      // Reads the moment as "year-month-day hour:minute:second".
      std::sscanf(v(18), "%d-%d-%d %d:%d:%d", &l.ano, &l.mes, &l.dia, &l.hora, &l.minuto, &l.segundo);
      std::sscanf(v(19), "%d:%d:%d", &l.hora, &l.minuto, &l.segundo);
      lista.push_back(std::move(l));
    }
    PQclear(r);
    if (lista.size() != kLinhas || lista.back().ref != "REF-9999") state.SkipWithError("rows read back differ");
    benchmark::DoNotOptimize(lista.data());
  }
  PQfinish(c);
}

// The two take turns (each first in every other round), so that a change in the machine's load
// weighs on both alike; each side's median round counts.
constexpr int kRodadas = 3;

// Three rounds of two registrations in the order A B, B A, A B. Each run is one iteration in
// milliseconds of wall time, since most of it is spent waiting on the server.
void Registrar() {
  for (int r = 0; r < kRodadas; ++r) {
    auto camada = [] {
      benchmark::RegisterBenchmark("BM_CamadaDeDados", BM_CamadaDeDados)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    auto cru = [] {
      benchmark::RegisterBenchmark("BM_LibpqDireto", BM_LibpqDireto)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    if (r % 2 == 0) {
      camada();
      cru();
    } else {
      cru();
      camada();
    }
  }
}

// Forwards every report to the console and keeps each non-errored run's time under its name, so
// `main` can take medians afterwards.
class Coletor : public benchmark::ConsoleReporter {
 public:
  Coletor() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred)
        erro = true;
      else
        tempo[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> tempo;
  bool erro = false;
};

// Median of every run whose name starts with `prefixo`. The reported names carry suffixes for the
// run options, so the match is on the start. Three times {120, 100, 140} sort to give 120; an even
// count takes the upper middle; none gives 0.
double Tempo(const std::map<std::string, std::vector<double>>& m, const std::string& prefixo) {
  std::vector<double> v;
  for (const auto& [nome, tempos] : m)
    if (nome.rfind(prefixo, 0) == 0) v.insert(v.end(), tempos.begin(), tempos.end());
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// An unset variable and an empty one both give the default.
std::string Env(const char* nome, const char* padrao) {
  const char* v = std::getenv(nome);
  return v && *v ? v : padrao;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path pasta = vorzo::bench::PastaDoBench("dados");
  // An empty path means no working folder could be had, and the run stops before touching the
  // database.
  if (pasta.empty()) return 1;
  // As the server runs once its start-up has switched the queued log writer on.
  DefinirLogRapido(true);
  IniciarLogger();

  g_parametros.servidor = Env("VORZO_TEST_PGHOST", "127.0.0.1");
  g_parametros.porta = Env("VORZO_TEST_PGPORT", "5432");
  g_parametros.usuario = Env("VORZO_TEST_PGUSER", "postgres");
  g_parametros.base = Env("VORZO_TEST_PGDATABASE", "vorzo_test");
  // The process id in the name keeps schemas of concurrent runs apart.
  g_esquema = "bench_dados_" + std::to_string(::getpid());
  double camada = 0, cru = 0;
  {
    // Opened before `esquema` is set, so this connection stays outside the new schema; it creates
    // it and drops it at the end.
    auto admin = TConexao::Conectar(g_parametros);
    admin->Executar("CREATE SCHEMA " + g_esquema);
    g_parametros.esquema = g_esquema;
    {
      // Scoped so this connection is closed before the benchmarks open their own.
      auto conexao = TConexao::Conectar(g_parametros);
      CriarTabelas(*conexao, {&DescricaoDe<TBenchLinha>()});
    }
    Registrar();
    // Parses the benchmark command-line flags; the registrations made just before are what the
    // flags then select from.
    benchmark::Initialize(&argc, argv);
    Coletor coletor;
    benchmark::RunSpecifiedBenchmarks(&coletor);
    benchmark::Shutdown();
    camada = Tempo(coletor.tempo, "BM_CamadaDeDados");
    cru = Tempo(coletor.tempo, "BM_LibpqDireto");
    // CASCADE takes the table with the schema.
    admin->Executar("DROP SCHEMA " + g_esquema + " CASCADE");
  }
  EncerrarLog();
  std::error_code ec;
  // Errors are collected in `ec` and ignored, so a leftover folder does not change the result.
  fs::remove_all(pasta, ec);
  std::printf("dados: %.0f ms data access, %.0f ms raw libpq (median of %d alternating rounds)\n", camada, cru,
              kRodadas);
  // A ratio of times, so above 1 means the data layer is slower: 900 ms against 600 ms prints
  // 1.50. With no raw time it prints 0.00 rather than dividing by zero.
  std::printf("dados: ratio %.2f vs raw_libpq (goal 1.5)\n", cru > 0 ? camada / cru : 0.0);
  return 0;
}
