// The running service for ten minutes through its restarts: the real executable (a copy of its
// own) with the management step on, so that it ends itself after every 100 operations and is started
// again 500 ms later as the service manager does; eight terminals calling the queries and the
// model-65 sales (fuelings they race to sell, shop products), sending again every call refused by
// the restart or by the closed port. Every answer is checked against the database afterwards (no
// sale lost, doubled or answered without its commit, each with its NFC-e authorised, its stock
// moved and its fueling's seal intact, no NFC-e number used twice or skipped; exit 1 on any).
// The baseline is the service's own first minute: the ratio is the last minute's calls per second
// over the first's, so a service that slows down as its tables and restarts add up shows.
// Run through `tools/bench soak` (durable throwaway PostgreSQL); `--segundos=N` shortens the run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "BancoBench.hpp"
#include "forecourt/Cripto.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/Banco.hpp"
#include "sales/RegistroEntidades.hpp"
#include "support/BancoTeste.hpp"
#include "support/EstacaoTeste.hpp"
#include "support/Soak.hpp"
#include "support/Suporte.hpp"

namespace {
namespace fs = std::filesystem;
using namespace vorzo;

}  // namespace

int main(int argc, char** argv) {
  int segundos = 600;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--segundos=", 11) == 0) segundos = std::atoi(argv[i] + 11);
  }
  const fs::path pasta = bench::PastaDoBench("soak");
  if (pasta.empty()) return 2;
  RegistrarEntidadesForecourt();
  RegistrarEntidadesVendas();
  DefinirChaveIntegridade(std::string(teste::estacao::kChaveIntegridade));

  // PastaDoBench found the throwaway server.
  const TParametrosConexao admin = *teste::ParametrosBancoDeTeste();
  TParametrosConexao estacao = admin;
  estacao.base = "vorzo_bench_soak_" + std::to_string(::getpid());

  int codigo = 0;
  auto conexaoAdmin = TConexao::Conectar(admin);
  try {
    conexaoAdmin->Executar("CREATE DATABASE " + estacao.base);
    {
      auto c = TConexao::Conectar(estacao);
      c->Executar("CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\"");
      teste::estacao::PrepararBanco(*c);
    }
    fs::create_directories(pasta / "Conf");
    teste::GravarArquivo(pasta / "Conf" / "Pdv.ini", teste::estacao::kPdvIni);

    teste::ConfiguracaoSoak configuracao;
    configuracao.banco = estacao;
    configuracao.raiz = pasta;
    configuracao.pasta = pasta / "soak";
    configuracao.terminais = 8;
    configuracao.duracao = std::chrono::seconds(segundos);
    configuracao.abastecimentos = 32;
    configuracao.reabastecer = true;
    teste::Soak soak(configuracao);
    const teste::ResultadoSoak r = soak.Executar();

    std::printf("soak: %ld operations in %.0f s by %d terminals (%ld calls sent), %ld restarts\n", r.operacoes,
                r.segundos, configuracao.terminais, r.envios, r.reinicios);
    std::printf("soak: sent again: %ld refused by the restart, %ld on the closed port, %ld without an answer\n",
                r.recusasReinicio, r.portaFechada, r.semResposta);
    std::printf("soak: %ld sales answered with success (%ld of fuelings, %ld of products), %ld in the database; "
                "%ld claims of a fueling sold or being sold, %ld answered with its refusal\n",
                r.vendasOk, r.vendasAbastecimento, r.vendasProduto, r.vendasBanco, r.disputas, r.recusasDisputa);
    std::printf("soak: NFC-e %ld authorised, %ld in offline contingency (%ld sends unanswered)\n", r.autorizadas,
                r.contingencia, r.silenciados);
    const double primeiro = r.TaxaInicio(60), ultimo = r.TaxaFim(60);
    std::printf("soak: first minute %.1f calls/s, last minute %.1f calls/s\n", primeiro, ultimo);
    std::string minutos;
    for (size_t m = 0; m * 60 < r.porSegundo.size(); ++m) {
      char t[32];
      std::snprintf(t, sizeof t, " %.1f", r.Taxa(m * 60, (m + 1) * 60));
      minutos += t;
    }
    std::printf("soak: calls/s by minute:%s\n", minutos.c_str());
    const auto inicio = r.TemposProcessos(0, 60), fim = r.TemposProcessos(r.segundos - 60, r.segundos);
    std::printf("soak: per process, first minute: %.0f ms from the previous one's exit to its first answer, %.0f ms "
                "answering (%d processes); last minute: %.0f ms, %.0f ms (%d processes)\n",
                inicio.semServico, inicio.atendendo, inicio.processos, fim.semServico, fim.atendendo, fim.processos);
    for (const std::string& v : r.violacoes) std::printf("soak: violation: %s\n", v.c_str());
    if (!r.violacoes.empty() || r.operacoes == 0) codigo = 1;
    std::printf("soak: ratio %.2f vs first_minute (goal 0.9)\n", primeiro > 0 ? ultimo / primeiro : 0.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    codigo = 1;
  }
  try {
    conexaoAdmin->Executar("DROP DATABASE IF EXISTS " + estacao.base + " WITH (FORCE)");
  } catch (const std::exception&) {
  }
  std::error_code ec;
  fs::remove_all(pasta, ec);
  return codigo;
}
