// The running service through its restarts: eight terminals calling the queries and the model-65
// sales while the management step ends the process after every 100 operations and the soak's
// supervisor starts it again; every answer checked against the database afterwards. The long form
// is bench/soak.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/EstacaoTeste.hpp"
#include "support/Soak.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using namespace std::chrono_literals;

class Soak : public teste::TesteEstacao {};

// About 250 operations: at least two restarts, each with calls refused and sent again; sales of a
// pool of fuelings the terminals race for (so second claims are tried and refused) and of shop
// products; no sale lost, doubled or answered without its commit, none without its NFC-e
// authorised (but the one whose send the authority left unanswered, in offline contingency), its
// stock moved and its fueling's seal intact; no NFC-e number used twice or skipped.
TEST_F(Soak, OitoTerminaisAtravesDosReiniciosSemVendaPerdidaNemDuplicada) {
  teste::PastaTemporaria pasta;
  teste::ConfiguracaoSoak c;
  c.banco = Parametros();
  c.raiz = raiz_.caminho();
  c.pasta = pasta.caminho();
  c.terminais = 8;
  c.operacoes = 260;
  c.duracao = 90s;
  c.abastecimentos = 40;
  c.silencios = 1;
  teste::Soak soak(c);
  const teste::ResultadoSoak r = soak.Executar();

  std::printf("soak: %ld operations in %.1f s (%ld sent), %ld restarts, %ld refused by the restart, %ld on the "
              "closed port, %ld without an answer; %ld sales (%ld of fuelings), %ld claims raced, %ld refused\n",
              r.operacoes, r.segundos, r.envios, r.reinicios, r.recusasReinicio, r.portaFechada, r.semResposta,
              r.vendasOk, r.vendasAbastecimento, r.disputas, r.recusasDisputa);
  std::printf("soak: NFC-e %ld authorised, %ld in offline contingency (%ld sends unanswered)\n", r.autorizadas,
              r.contingencia, r.silenciados);
  std::string violacoes;
  for (const std::string& v : r.violacoes) violacoes += v + "\n";
  EXPECT_TRUE(r.violacoes.empty()) << violacoes;
  EXPECT_EQ(r.operacoes, c.operacoes) << "in " << r.segundos << " s";
  EXPECT_GE(r.reinicios, 2);
  // The 101st operation of each process is refused with the restart's fault and sent again.
  EXPECT_GE(r.recusasReinicio, r.reinicios);
  EXPECT_GT(r.vendasAbastecimento, 0);
  EXPECT_GT(r.vendasProduto, 0);
  EXPECT_GT(r.disputas, 0);
  EXPECT_GT(r.recusasDisputa, 0);
  EXPECT_EQ(r.vendasBanco, r.vendasOk);
  EXPECT_EQ(r.silenciados, 1);
  EXPECT_EQ(r.autorizadas + r.contingencia, r.vendasOk);
}

}  // namespace
}  // namespace vorzo
