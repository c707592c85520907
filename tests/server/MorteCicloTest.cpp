// The host of the reading cycle killed with SIGKILL where a fueling is half done: inside the
// fueling's transaction, between its commit and the controller's confirmation, and at moments
// drawn over a queue of fuelings. After every kill, and once a host has read the rest, each
// fueling the controller gave is stored once as sold-able, every row is sealed, and the register
// stands on a stored fueling.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "server/HostLeituraTeste.hpp"

namespace vorzo {
namespace {

using namespace std::chrono_literals;

// The register the fixture leaves on the controller row, below every record given.
constexpr int kRegistroInicial = 1;
constexpr int kPrimeiroRegistro = 42;

class MorteCicloLeitura : public teste::HostLeituraTeste {
 protected:
  // `quantidade` more records into the controller's memory, one nozzle's fuelings one after the
  // other (20 litres each on its totalizer).
  void Guardar(int quantidade) {
    for (int i = 0; i < quantidade; ++i) {
      const int n = static_cast<int>(dados_.size());
      dados_.push_back(teste::RegistroCbc("0A", kPrimeiroRegistro + n, 102000 + 2000 * n));
      sim_.GuardarAbastecimento(dados_.back());
    }
  }

  // As systemd would, once the last host's session is gone (before that, the new one ends at once:
  // its controller is still read by another process).
  std::unique_ptr<teste::Processo> IniciarHost() {
    AguardarTravaLivre();
    saida_ = "saida" + std::to_string(++inicios_) + ".txt";
    return Iniciar(saida_);
  }

  void Matar(teste::Processo& host) {
    host.Sinal(SIGKILL);
    ASSERT_TRUE(host.Esperar(10s)) << "the host outlived SIGKILL";
  }

  int Leituras() {
    int n = 0;
    for (const auto& p : sim_.Pedidos()) n += p.bytes.starts_with("(&A");
    return n;
  }

  // A host that runs until the controller holds nothing more, then is stopped with SIGTERM. It
  // has read the controller at least once: before its first pass it may not yet take SIGTERM.
  void Esvaziar() {
    const int antes = Leituras();
    auto host = IniciarHost();
    ASSERT_TRUE(teste::Aguardar(
        [&] { return (sim_.AbastecimentosGuardados() == 0 && Leituras() > antes) || !host->Vivo(); }, 60s))
        << LogHost();
    ASSERT_TRUE(host->Vivo()) << Saida(saida_) << LogHost();
    Parar(*host, saida_, 10s);
  }

  // What must hold whenever no host runs, however the last one ended. The controller drops a
  // record only on its confirmation, so the records it no longer holds are the first ones given;
  // `todosLidos`: every record was read and confirmed. The rows are read in one snapshot: a
  // killed host's session may still be committing while they are read.
  void VerificarEstado(const std::string& quando, bool todosLidos) {
    SCOPED_TRACE(quando);
    const std::size_t confirmados = dados_.size() - sim_.AbastecimentosGuardados();
    TTransacao leitura(Banco());
    Banco().Executar("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    const TResultado linhas = Banco().Executar(
        "SELECT controle, btrim(string_full), imprimiu IS NULL AND tipo IS NULL, coalesce(motivo_erro, ''), regcbc "
        " FROM abastecimentos ORDER BY controle");
    const int registro = std::stoi(Consultar("SELECT con_cd_ultimo_reg FROM concentrador"));
    std::vector<int> validos(dados_.size(), 0);
    std::vector<int> duplicados(dados_.size(), 0);
    int ultimoValido = kRegistroInicial;
    for (int i = 0; i < linhas.Linhas(); ++i) {
      const int id = std::stoi(std::string(linhas.Texto(i, 0)));
      const std::string registroBruto(linhas.Texto(i, 1));
      const auto dado = std::find(dados_.begin(), dados_.end(), registroBruto);
      ASSERT_NE(dado, dados_.end()) << "a row of no record the controller gave: " << registroBruto;
      const auto indice = static_cast<std::size_t>(dado - dados_.begin());
      // Sold-able: unsold and claimed by no point of sale.
      if (linhas.Texto(i, 2) == "t") {
        ++validos[indice];
        ultimoValido = std::max(ultimoValido, std::stoi(std::string(linhas.Texto(i, 4))));
      } else {
        // A record read again after its confirmation was lost is the one rejected row allowed.
        EXPECT_TRUE(std::string(linhas.Texto(i, 3)).starts_with("ABASTECIMENTO DUPLICADO"))
            << "row " << id << " rejected for another reason: " << linhas.Texto(i, 3);
        ++duplicados[indice];
      }
      EXPECT_TRUE(Selado(id)) << "row " << id << " is not sealed as stored";
    }
    for (std::size_t i = 0; i < dados_.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(kPrimeiroRegistro + static_cast<int>(i)));
      EXPECT_LE(validos[i], 1) << "stored more than once as sold-able";
      if (i < confirmados || todosLidos) {
        EXPECT_EQ(validos[i], 1) << (todosLidos ? "not stored" : "confirmed to the controller, not stored");
      }
      if (kPrimeiroRegistro + static_cast<int>(i) <= registro) {
        EXPECT_EQ(validos[i], 1) << "the register " << registro << " moved past a fueling not stored";
      }
      EXPECT_LE(duplicados[i], 1) << "the duplicate stored more than once";
      if (duplicados[i] > 0) {
        EXPECT_EQ(validos[i], 1) << "a duplicate of a fueling not stored";
      }
    }
    // The register goes with the fueling's rows: never past them, never behind them.
    EXPECT_EQ(registro, ultimoValido);
  }

  std::vector<std::string> dados_;  // every record the controller was given, oldest first
  int inicios_ = 0;
  std::string saida_;  // the output file of the last host started
};

// The host is killed while the fueling's transaction waits on a lock the test holds: at its
// INSERT, or at its last statement, the register's UPDATE, when the row and its seal are written.
// None of the fueling stays, the controller still holds it, and the next host stores each record
// once.
TEST_F(MorteCicloLeitura, MortoDentroDaTransacaoNadaFicaEONovoHostGrava) {
  struct Caso {
    const char* nome;
    const char* trava;     // taken in the test's own transaction
    const char* espera;    // how the statement that waits on it begins
    const char* escritas;  // of the fueling's and seal's tables, those the transaction wrote by then
  };
  const std::vector<Caso> casos = {
      // SHARE lets the pass read the table and holds every write to it.
      {"no INSERT", "LOCK TABLE abastecimentos IN SHARE MODE", "INSERT INTO abastecimentos", ""},
      {"no registro", "SELECT 1 FROM concentrador FOR UPDATE", "UPDATE concentrador SET con_cd_ultimo_reg",
       "abastecimentos,cripto"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case's fuelings follow the last case's on the same nozzle.
    const int gravados = Gravados();
    const std::string selos = Consultar("SELECT count(*) FROM cripto");
    Guardar(2);
    // The controller is this machine's already: no pass writes its row before the fueling's.
    Banco().ExecutarComParametros("UPDATE concentrador SET con_ds_mac = $1", {teste::kIdentidadeHost});
    GravarConfiguracao("PAUSA_LEITURA_MS=100\r\n");
    std::unique_ptr<TConexao> trava = NovaConexao();
    trava->Begin();
    trava->Executar(c.trava);
    const std::string travador(trava->Executar("SELECT pg_backend_pid()").Texto(0, 0));

    auto host = IniciarHost();
    std::string pid, consulta;
    ASSERT_TRUE(teste::Aguardar(
        [&] {
          const TResultado r = Banco().Executar(
              "SELECT pid, query FROM pg_stat_activity "
              " WHERE " + travador + " = ANY(pg_blocking_pids(pid))");
          if (r.Linhas() == 0) return !host->Vivo();
          pid = r.Texto(0, 0);
          consulta = r.Texto(0, 1);
          return true;
        },
        60s, 20ms));
    ASSERT_FALSE(pid.empty()) << Saida(saida_) << LogHost();
    EXPECT_TRUE(consulta.starts_with(c.espera)) << consulta;
    EXPECT_EQ(Consultar("SELECT coalesce(string_agg(c.relname, ',' ORDER BY c.relname), '') FROM pg_locks l "
                        " JOIN pg_class c ON c.oid = l.relation WHERE l.pid = " + pid +
                        " AND l.granted AND l.mode = 'RowExclusiveLock' AND c.relkind = 'r' "
                        " AND c.oid IN ('abastecimentos'::regclass, 'cripto'::regclass)"),
              c.escritas);
    Matar(*host);
    trava->Rollback();
    // The killed host's session gets the lock, finds its client gone and rolls back; a statement
    // run outside the fueling's transaction would have landed by the time it is gone.
    ASSERT_TRUE(teste::Aguardar(
        [&] { return Consultar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) == "0"; }, 10s));

    VerificarEstado(std::string("morto ") + c.nome, false);
    EXPECT_EQ(Gravados(), gravados);
    EXPECT_EQ(Consultar("SELECT count(*) FROM cripto"), selos);
    EXPECT_EQ(sim_.AbastecimentosGuardados(), 2u);

    Esvaziar();
    VerificarEstado(std::string("depois do host que seguiu o morto ") + c.nome, true);
    // Nothing had been stored: no rejected duplicate either.
    EXPECT_EQ(Gravados(), gravados + 2);
  }
}

// The controller lets the first confirmation go unheeded and the host is killed right after it
// sent it, after the fueling's commit: the row stays, the controller gives the record again, and
// the next host stores it as the rejected duplicate and confirms it.
TEST_F(MorteCicloLeitura, MortoEntreOCommitEAConfirmacaoGravaSoODuplicadoRejeitado) {
  Guardar(2);
  sim_.Responder("(&I)", teste::RespostaSimulada::Nunca());
  // A pause that keeps the next pass (which would read the record again) well after the kill.
  GravarConfiguracao("PAUSA_LEITURA_MS=1000\r\n");
  auto host = IniciarHost();
  ASSERT_TRUE(teste::Aguardar([&] { return Confirmacoes() >= 1 || !host->Vivo(); }, 60s, 5ms)) << LogHost();
  Matar(*host);
  ASSERT_EQ(Confirmacoes(), 1) << Saida(saida_) << LogHost();

  VerificarEstado("morto antes da confirmacao", false);
  // The commit came before the confirmation was sent.
  EXPECT_EQ(Gravados(), 1);
  EXPECT_EQ(sim_.AbastecimentosGuardados(), 2u);

  Esvaziar();
  VerificarEstado("depois do novo host", true);
  EXPECT_EQ(Consultar("SELECT string_agg(regcbc || '|' || coalesce(imprimiu, '-'), ',' ORDER BY controle) "
                      " FROM abastecimentos"),
            "42|-,42|X,43|-");
}

// Kills at moments drawn from a seed (the GoogleTest seed of a shuffled run moves it) over a
// queue of fuelings, some of whose confirmations the controller lets go unheeded; the state holds
// after every kill, and a last host reads what is left. Half the moments are drawn over the
// whole run of a host, half over the few milliseconds of database work that follow a read: the
// driver waits 400 ms on each read before it takes the answer.
TEST_F(MorteCicloLeitura, MortoEmMomentosSorteadosSobreUmaFila) {
  const unsigned semente = 20261217u + static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed());
  SCOPED_TRACE("semente " + std::to_string(semente));
  std::mt19937 gerador(semente);
  std::bernoulli_distribution aposLeitura(0.5);
  std::uniform_int_distribution<int> qualquer(0, 3000);
  std::uniform_int_distribution<int> depoisDaLeitura(370, 470);
  std::bernoulli_distribution perder(0.3);
  Guardar(5);
  GravarConfiguracao("PAUSA_LEITURA_MS=0\r\n");
  for (int rodada = 1; rodada <= 10 && sim_.AbastecimentosGuardados() > 0; ++rodada) {
    const bool perdida = perder(gerador);
    if (perdida) sim_.Responder("(&I)", teste::RespostaSimulada::Nunca());
    const bool mirado = aposLeitura(gerador);
    const int ms = mirado ? depoisDaLeitura(gerador) : qualquer(gerador);
    const int leituras = Leituras();
    auto host = IniciarHost();
    if (mirado) {
      ASSERT_TRUE(teste::Aguardar([&] { return Leituras() > leituras || !host->Vivo(); }, 60s, 1ms));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ASSERT_TRUE(host->Vivo()) << Saida(saida_) << LogHost();
    Matar(*host);
    VerificarEstado("rodada " + std::to_string(rodada) + ", morto " + std::to_string(ms) + " ms depois " +
                        (mirado ? "da leitura" : "do inicio") + (perdida ? ", uma confirmacao perdida" : ""),
                    false);
    if (HasFailure()) return;
  }
  Esvaziar();
  VerificarEstado("depois do ultimo host", true);
}

}  // namespace
}  // namespace vorzo
