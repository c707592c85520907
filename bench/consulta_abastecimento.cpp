// CONSULTA_ABASTECIMENTO over HTTP against the running service, 8 terminals at once, on a station
// table of 500,000 fuelings across 20 nozzles (with the indexes db/ gives it), measured against PING in the same run: both open
// and close a database connection per call, so the ratio is what the query and its answer cost.
// As at a station, nearly every stored fueling is sold: each nozzle keeps its newest few unsold
// (one of them claimed by a point of sale), and the answer is the newest unsold, free one.
// Run through `tools/bench consulta_abastecimento` (it starts the throwaway PostgreSQL).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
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

#include "forecourt/Abastecimento.hpp"
#include "forecourt/Bico.hpp"
#include "framework/Banco.hpp"
#include "framework/Entidade.hpp"
#include "support/EsquemaTeste.hpp"
#include "records/Funcionario.hpp"
#include "records/Produto.hpp"
#include "server/RegistroEntidades.hpp"
#include "ServicoBench.hpp"
#include "support/ServidorTeste.hpp"

namespace {
namespace fs = std::filesystem;
namespace teste = vorzo::teste;
using namespace std::chrono_literals;

constexpr int kClientes = 8;
constexpr int kChamadasPorCliente = 50;
constexpr int kAbastecimentos = 500000;
constexpr int kBicos = 20;
// Unsold fuelings kept at the top of each nozzle; the newest of them is claimed.
constexpr int kAbertosPorBico = 4;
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
std::string g_envelopePing;
std::vector<std::string> g_envelopesConsulta;  // one per nozzle

std::string CodigoBico(int i) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", i);
  return b;
}

// The station tables the call reads, filled in bulk: nozzles, employees, products and the
// fuelings, spread over the nozzles in turn.
void Preparar(vorzo::TConexao& c) {
  using namespace vorzo;
  CriarTabelas(c, {&DescricaoDe<TAbastecimento>(), &DescricaoDe<TBico>(), &DescricaoDe<TFuncionario>(),
                   &DescricaoDe<TProduto>()});
  c.Executar("INSERT INTO bombas (codbom, idq, codpro, bic_fl_ativo) SELECT lpad(g::text, 2, '0'), g, '0000' || (g % 4), 'S' "
             "FROM generate_series(1, " + std::to_string(kBicos) + ") g");
  c.Executar("INSERT INTO funcionarios (idq, matr, nome) SELECT g, lpad(g::text, 4, '0'), 'FRENTISTA ' || g "
             "FROM generate_series(1, 20) g");
  c.Executar("INSERT INTO produtos (idq, codpro, nompro, tpprod, valvenda) SELECT g + 1, '0000' || g, "
             "'COMBUSTIVEL ' || g, 'COMBUSTIVEL', 5.79 + g FROM generate_series(0, 3) g");
  const std::string n = std::to_string(kAbastecimentos);
  const std::string abertos = std::to_string(kAbastecimentos - kAbertosPorBico * kBicos);
  c.Executar(
      "INSERT INTO abastecimentos (controle, bomba, codpro, idfrentista, litros, total, pu, data, hora, "
      "abt_ds_cartao_2, imprimiu, tipo) "
      "SELECT g, lpad((g % " + std::to_string(kBicos) + " + 1)::text, 2, '0'), '0000' || (g % 4), "
      "lpad((g % 20 + 1)::text, 4, '0'), 10 + (g % 37) * 0.5, trunc((10 + (g % 37) * 0.5) * 6.29, 2), 6.29, "
      "DATE '2026-03-05' - (" + n + " - g) / 400, TIME '06:00' + (g % 960) * INTERVAL '1 minute', '', "
      "CASE WHEN g <= " + abertos + " THEN 'S' END, "
      "CASE WHEN g > " + std::to_string(kAbastecimentos - kBicos) + " THEN '2' END "
      "FROM generate_series(1, " + n + ") g");
  c.Executar("SELECT setval('abastecimentos_controle_seq', " + n + "); ANALYZE");
}

// ---- The two measurements ----

// One call of the kind per iteration; each thread walks the nozzles from its own place.
void Chamar(benchmark::State& state, bool consulta) {
  // A terminal keeps its connection open between calls.
  httplib::Client cliente("127.0.0.1", g_porta);
  cliente.set_keep_alive(true);
  // Headers and body leave in two writes; without this the body would wait out the delayed ACK.
  cliente.set_tcp_nodelay(true);
  cliente.set_read_timeout(60, 0);
  size_t bico = static_cast<size_t>(state.thread_index());
  const std::string esperado = consulta ? "{&quot;RET&quot;:0,&quot;OBJ&quot;:{&quot;ABT_CD_BICO&quot;:&quot;" : "{&quot;RET&quot;:0}";
  for (auto _ : state) {
    const std::string& envelope = consulta ? g_envelopesConsulta[bico++ % g_envelopesConsulta.size()] : g_envelopePing;
    auto r = cliente.Post("/soap/IZelvanoVorzoServer", envelope, "text/xml; charset=utf-8");
    if (!r || r->status != 200 ||
        (r->body.find(esperado) == std::string::npos &&
         r->body.find(consulta ? "{\"RET\":0,\"OBJ\":{\"ABT_CD_BICO\":\"" : "{\"RET\":0}") == std::string::npos)) {
      state.SkipWithError(r ? ("answer: " + r->body.substr(0, 300)).c_str() : "no answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void ping(benchmark::State& state) { Chamar(state, false); }
void consulta_abastecimento(benchmark::State& state) { Chamar(state, true); }

void Registrar() {
  for (int i = 0; i < kRodadas; ++i) {
    benchmark::RegisterBenchmark("ping", ping)->Threads(kClientes)->Iterations(kChamadasPorCliente)->UseRealTime();
    benchmark::RegisterBenchmark("consulta_abastecimento", consulta_abastecimento)
        ->Threads(kClientes)
        ->Iterations(kChamadasPorCliente)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (Ambiente("VORZO_TEST_PGPORT", "").empty()) {
    std::cerr << "bench_consulta_abastecimento: needs the throwaway PostgreSQL (run it as `tools/bench "
                 "consulta_abastecimento`)\n";
    return 2;
  }
  g_banco = {Ambiente("VORZO_TEST_PGHOST", "127.0.0.1"), Ambiente("VORZO_TEST_PGPORT", ""),
             Ambiente("VORZO_TEST_PGUSER", "postgres"), Ambiente("VORZO_TEST_PGDATABASE", "vorzo_test")};
  g_token = Aleatorio(32);
  g_envelopePing = EnvelopeWebchamada("PING", "{}", g_token);
  for (int i = 1; i <= kBicos; ++i) {
    g_envelopesConsulta.push_back(EnvelopeWebchamada("CONSULTA_ABASTECIMENTO", "{\"BICO\":\"" + CodigoBico(i) + "\"}", g_token));
  }
  g_porta = teste::PortaLivre();

  // A station database of its own: the service reads the public schema, as at a station.
  vorzo::TParametrosConexao admin;
  admin.servidor = g_banco.host;
  admin.porta = g_banco.porta;
  admin.base = g_banco.base;
  admin.usuario = g_banco.usuario;
  const std::string base = "vorzo_bench_consulta_" + Aleatorio(8);
  int codigo = 0;
  const fs::path pasta = fs::temp_directory_path() / ("vorzo-bench-consulta-" + Aleatorio(8));
  fs::create_directories(pasta);
  try {
    vorzo::TConexao::Conectar(admin)->Executar("CREATE DATABASE " + base);
    g_banco.base = base;
    vorzo::RegistrarTodasEntidades();
    {
      vorzo::TParametrosConexao p = admin;
      p.base = base;
      Preparar(*vorzo::TConexao::Conectar(p));
    }
    Servidor servidor(pasta, g_banco, g_token, g_porta);
    if (!servidor.Iniciar()) {
      std::ifstream saida(servidor.Saida());
      std::cerr << "bench_consulta_abastecimento: the service did not start\n" << saida.rdbuf() << "\n";
      codigo = 1;
    } else {
      Registrar();
      benchmark::Initialize(&argc, argv);
      Coletor coletor;
      benchmark::RunSpecifiedBenchmarks(&coletor);
      benchmark::Shutdown();
      const double consultas = Mediana(coletor.porSegundo, "consulta_abastecimento");
      const double pings = Mediana(coletor.porSegundo, "ping");
      if (coletor.erro || pings <= 0 || consultas <= 0) {
        std::cerr << "bench_consulta_abastecimento: a measurement failed\n";
        codigo = 1;
      } else {
        std::printf("consulta_abastecimento: %.0f calls/s, ping: %.0f calls/s (%d clients, %d fuelings, %d nozzles)\n",
                    consultas, pings, kClientes, kAbastecimentos, kBicos);
        std::printf("consulta_abastecimento: ratio %.2f vs ping (goal 0.7)\n", consultas / pings);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "bench_consulta_abastecimento: " << e.what() << "\n";
    codigo = 1;
  }
  try {
    vorzo::TConexao::Conectar(admin)->Executar("DROP DATABASE IF EXISTS " + base + " WITH (FORCE)");
  } catch (const std::exception&) {
  }
  std::error_code ec;
  fs::remove_all(pasta, ec);
  return codigo;
}
