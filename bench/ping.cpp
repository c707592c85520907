// PING over HTTP against the running service, 8 terminals at once, measured against what a PING
// cannot avoid: one PostgreSQL connect and disconnect per call, at the same concurrency.
// Run through `tools/bench ping` (it starts the throwaway PostgreSQL and exports VORZO_TEST_PG*).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ServicoBench.hpp"
#include "support/ServidorTeste.hpp"

namespace {
namespace fs = std::filesystem;
namespace teste = vorzo::teste;
using namespace std::chrono_literals;

constexpr int kClientes = 8;
constexpr int kChamadasPorCliente = 250;
// The two take turns, so that a change in the machine's load weighs on both alike; each side's
// median round counts.
constexpr int kRodadas = 3;

using vorzo::bench::Aleatorio;
using vorzo::bench::Ambiente;
using vorzo::bench::Banco;
using vorzo::bench::Coletor;
using vorzo::bench::EnvelopeWebchamada;
using vorzo::bench::Mediana;
using vorzo::bench::Servidor;

Banco g_banco;
int g_porta = 0;
std::string g_token;
std::string g_envelope;

// ---- The two measurements ----

void libpq_connect(benchmark::State& state) {
  const char* chaves[] = {"host", "port", "dbname", "user", "application_name", "connect_timeout", nullptr};
  const char* valores[] = {g_banco.host.c_str(), g_banco.porta.c_str(), g_banco.base.c_str(),
                           g_banco.usuario.c_str(), "bench_ping", "10", nullptr};
  for (auto _ : state) {
    PGconn* c = PQconnectdbParams(chaves, valores, 0);
    if (PQstatus(c) != CONNECTION_OK) {
      state.SkipWithError(PQerrorMessage(c));
      PQfinish(c);
      break;
    }
    PQfinish(c);
  }
  state.SetItemsProcessed(state.iterations());
}

void ping(benchmark::State& state) {
  // A terminal keeps its connection open between calls.
  httplib::Client cliente("127.0.0.1", g_porta);
  cliente.set_keep_alive(true);
  // Headers and body leave in two writes; without this the body would wait out the delayed ACK.
  cliente.set_tcp_nodelay(true);
  cliente.set_read_timeout(60, 0);
  for (auto _ : state) {
    auto r = cliente.Post("/soap/IZelvanoVorzoServer", g_envelope, "text/xml; charset=utf-8");
    if (!r || r->status != 200 || r->body.find("{\"RET\":0}") == std::string::npos) {
      state.SkipWithError(r ? ("answer: " + r->body.substr(0, 300)).c_str() : "no answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Registrar() {
  for (int i = 0; i < kRodadas; ++i) {
    benchmark::RegisterBenchmark("libpq_connect", libpq_connect)
        ->Threads(kClientes)
        ->Iterations(kChamadasPorCliente)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ping", ping)->Threads(kClientes)->Iterations(kChamadasPorCliente)->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (Ambiente("VORZO_TEST_PGPORT", "").empty()) {
    std::cerr << "bench_ping: needs the throwaway PostgreSQL (run it as `tools/bench ping`)\n";
    return 2;
  }
  g_banco = {Ambiente("VORZO_TEST_PGHOST", "127.0.0.1"), Ambiente("VORZO_TEST_PGPORT", ""),
             Ambiente("VORZO_TEST_PGUSER", "postgres"), Ambiente("VORZO_TEST_PGDATABASE", "vorzo_test")};
  g_token = Aleatorio(32);
  g_envelope = EnvelopeWebchamada("PING", "{}", g_token);
  g_porta = teste::PortaLivre();

  const fs::path pasta = fs::temp_directory_path() / ("vorzo-bench-ping-" + Aleatorio(8));
  fs::create_directories(pasta);
  int codigo = 0;
  {
    Servidor servidor(pasta, g_banco, g_token, g_porta);
    if (!servidor.Iniciar()) {
      std::ifstream saida(servidor.Saida());
      std::cerr << "bench_ping: the service did not start\n" << saida.rdbuf() << "\n";
      codigo = 1;
    } else {
      Registrar();
      benchmark::Initialize(&argc, argv);
      Coletor coletor;
      benchmark::RunSpecifiedBenchmarks(&coletor);
      benchmark::Shutdown();
      const double pings = Mediana(coletor.porSegundo, "ping");
      const double conexoes = Mediana(coletor.porSegundo, "libpq_connect");
      if (coletor.erro || pings <= 0 || conexoes <= 0) {
        std::cerr << "bench_ping: a measurement failed\n";
        codigo = 1;
      } else {
        std::printf("ping: %.0f calls/s, libpq_connect: %.0f connects/s (%d clients)\n", pings, conexoes, kClientes);
        std::printf("ping: ratio %.2f vs libpq_connect (goal 0.8)\n", pings / conexoes);
      }
    }
  }
  std::error_code ec;
  fs::remove_all(pasta, ec);
  return codigo;
}
