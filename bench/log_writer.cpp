// Lines per second that reach the log file from 8 request threads with the queued writer on (the
// clock stops once the writer has put every line in the file), against the plain way of logging:
// each thread formats its line, fprintf and fflush to one shared FILE. Both count only the lines
// found in their file afterwards, so a line the queue dropped is not a line written.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"

namespace {
namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kLinhasPorThread = 25000;
// The two take turns, so that a change in the machine's load weighs on both alike; each side's
// median round counts.
constexpr int kRodadas = 3;
const char* const kTexto =
    "Dispatcher - Chamada: PING Terminal: 12 Retorno: {\"RET\":0,\"MEN\":\"Operacao concluida\"}";

fs::path g_pasta;

void LimparPasta() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(g_pasta, ec)) fs::remove_all(e.path(), ec);
}

long LinhasNoArquivo(const fs::path& arquivo, const std::string& marca) {
  std::ifstream in(arquivo, std::ios::binary);
  std::string linha;
  long n = 0;
  while (std::getline(in, linha))
    if (linha.find(marca) != std::string::npos) ++n;
  return n;
}

// Starts the threads together and returns the seconds until `fim` has run after all of them.
template <typename Linha, typename Fim>
double Rodar(Linha linha, Fim fim) {
  std::atomic<bool> largada{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      while (!largada.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 0; i < kLinhasPorThread; ++i) linha();
    });
  const auto inicio = Relogio::now();
  largada.store(true, std::memory_order_release);
  for (auto& th : threads) th.join();
  fim();
  return std::chrono::duration<double>(Relogio::now() - inicio).count();
}

double RodadaFila() {
  vorzo::RedefinirEstadoLog();
  vorzo::ParametrosLog p;  // the station's queue bound and drain period
  p.limiteBytes = std::uint64_t{1} << 40;  // the archive step (a 3 s pause) is not what is measured
  vorzo::DefinirParametrosLog(p);
  vorzo::DefinirLogRapido(true);
  vorzo::IniciarLogger();
  const double segundos = Rodar([] { vorzo::GravarLog(kTexto); }, [] { vorzo::EncerrarLog(); });
  const long linhas = LinhasNoArquivo(vorzo::CaminhoArquivoLog(), "Dispatcher - Chamada");
  vorzo::RedefinirEstadoLog();
  LimparPasta();
  if (linhas < long{kThreads} * kLinhasPorThread)
    std::printf("log_writer: the queue dropped %ld lines\n", long{kThreads} * kLinhasPorThread - linhas);
  return static_cast<double>(linhas) / segundos;
}

double RodadaFprintf() {
  const fs::path arquivo = g_pasta / "fprintf.log";
  std::FILE* f = std::fopen(arquivo.c_str(), "a");
  if (!f) return 0;
  auto linha = [f] {
    auto agora = std::chrono::system_clock::now();
    auto segundos = std::chrono::floor<std::chrono::seconds>(agora);
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(agora - segundos).count());
    std::time_t t = std::chrono::system_clock::to_time_t(segundos);
    std::tm local{};
    localtime_r(&t, &local);
    std::fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s\r\n", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms, kTexto);
    std::fflush(f);
  };
  const double segundos = Rodar(linha, [f] { std::fclose(f); });
  const long linhas = LinhasNoArquivo(arquivo, "Dispatcher - Chamada");
  LimparPasta();
  return static_cast<double>(linhas) / segundos;
}

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char modelo[] = "/tmp/vorzo-bench-log-XXXXXX";
  if (!mkdtemp(modelo)) return 1;
  g_pasta = modelo;
  vorzo::plataforma::DefinirRaizMirtelo(g_pasta);

  std::vector<double> fila, base;
  for (int r = 0; r < kRodadas; ++r) {
    fila.push_back(RodadaFila());
    base.push_back(RodadaFprintf());
    std::printf("round %d: queued %.0f lines/s, fprintf_fflush %.0f lines/s\n", r + 1, fila.back(), base.back());
  }
  std::error_code ec;
  fs::remove_all(g_pasta, ec);
  const double f = Mediana(fila), b = Mediana(base);
  std::printf("log_writer: %.0f lines/s queued, %.0f lines/s fprintf_fflush (%d threads, lines in the file)\n", f, b,
              kThreads);
  std::printf("log_writer: ratio %.2f vs fprintf_fflush (goal 3)\n", b > 0 ? f / b : 0.0);
  return 0;
}
