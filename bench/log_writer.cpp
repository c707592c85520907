// Lines per second that GravarLog accepts from 8 request threads with the queued writer on, against
// the plain way of logging (each thread formats its line, fprintf and fflush to one shared FILE).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"

namespace {
namespace fs = std::filesystem;

constexpr int kThreads = 8;
const char* const kTexto =
    "Dispatcher - Chamada: PING Terminal: 12 Retorno: {\"RET\":0,\"MEN\":\"Operacao concluida\"}";

fs::path g_pasta;

void LimparPasta() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(g_pasta, ec)) fs::remove_all(e.path(), ec);
}

void BM_GravarLogFila(benchmark::State& state) {
  if (state.thread_index() == 0) {
    vorzo::RedefinirEstadoLog();
    vorzo::ParametrosLog p;
    p.limiteBytes = std::uint64_t{1} << 40;  // the archive step is not what is measured
    vorzo::DefinirParametrosLog(p);
    vorzo::DefinirLogRapido(true);
    vorzo::IniciarLogger();
  }
  for (auto _ : state) vorzo::GravarLog(kTexto);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    vorzo::EncerrarLog();
    vorzo::RedefinirEstadoLog();
    LimparPasta();
  }
}

std::FILE* g_arquivo = nullptr;

void BM_FprintfFflush(benchmark::State& state) {
  if (state.thread_index() == 0) g_arquivo = std::fopen((g_pasta / "fprintf.log").c_str(), "a");
  for (auto _ : state) {
    auto agora = std::chrono::system_clock::now();
    auto segundos = std::chrono::floor<std::chrono::seconds>(agora);
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(agora - segundos).count());
    std::time_t t = std::chrono::system_clock::to_time_t(segundos);
    std::tm local{};
    localtime_r(&t, &local);
    std::fprintf(g_arquivo, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s\r\n", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms, kTexto);
    std::fflush(g_arquivo);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    std::fclose(g_arquivo);
    LimparPasta();
  }
}

BENCHMARK(BM_GravarLogFila)->Threads(kThreads)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_FprintfFflush)->Threads(kThreads)->UseRealTime()->MinTime(0.5);

class Coletor : public benchmark::ConsoleReporter {
 public:
  // No colour codes, so the closing ratio line stands clean for whoever reads it.
  Coletor() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) porSegundo[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> porSegundo;
};

double Valor(const std::map<std::string, double>& m, const std::string& prefixo) {
  for (const auto& [nome, v] : m)
    if (nome.rfind(prefixo, 0) == 0) return v;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  char modelo[] = "/tmp/vorzo-bench-log-XXXXXX";
  if (!mkdtemp(modelo)) return 1;
  g_pasta = modelo;
  vorzo::plataforma::DefinirRaizMirtelo(g_pasta);

  benchmark::Initialize(&argc, argv);
  Coletor coletor;
  benchmark::RunSpecifiedBenchmarks(&coletor);
  benchmark::Shutdown();

  std::error_code ec;
  fs::remove_all(g_pasta, ec);
  const double fila = Valor(coletor.porSegundo, "BM_GravarLogFila");
  const double base = Valor(coletor.porSegundo, "BM_FprintfFflush");
  std::printf("log_writer: ratio %.2f vs fprintf_fflush (goal 5)\n", base > 0 ? fila / base : 0.0);
  return 0;
}
