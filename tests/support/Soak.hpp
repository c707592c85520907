#pragma once
// The soak of the running service, shared by its short test and its long benchmark: a copy of the
// real executable of its own (a restart ends every service process of the same file and user, so
// the shared build's executable would take other tests down with it) with the management step on,
// so that it ends itself after every 100 operations; a supervisor that starts it again 500 ms after
// it exits 0, as the service manager does; terminals calling the queries and the model-65 sales
// (a fixed pool of fuelings the terminals race to sell, and shop products) and sending again every
// call refused by the restart or by the closed port; then the database checked against every
// answer: each answered sale whole with its items, payments and NFC-e authorised (in offline
// contingency where the fake authority withheld its answer), and the station's rules of
// estacao::RegrasVioladas (stock, seals, numbering) kept.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/Banco.hpp"

namespace vorzo::teste {

class ImpressoraTcpFalsa;
class SefazFalsa;

struct ConfiguracaoSoak {
  // The station's database, already prepared by estacao::PrepararBanco (its schema, if any, is the
  // one the service's connection reaches through PGOPTIONS).
  TParametrosConexao banco;
  // The station root (MIRTELO_ROOT) that this process and the service share; Conf/Pdv.ini names
  // POS "005".
  std::filesystem::path raiz;
  // A folder of the soak's own: the executable's copy and its output.
  std::filesystem::path pasta;
  int terminais = 8;
  // The run ends after this many operations (0: no count) or at `duracao`, whichever first.
  int operacoes = 0;
  std::chrono::seconds duracao{60};
  // Unsold fuelings in the pool at the start; the pool is topped up by this many whenever fewer
  // than a round of terminals are left unsold.
  int abastecimentos = 32;
  bool reabastecer = false;
  // The fake authority withholds its answer to this many of the first sends (each such sale ends
  // in offline contingency, "O").
  int silencios = 0;
};

// One run of the service process, in milliseconds from the soak's start.
struct ProcessoSoak {
  long long inicio = 0;    // started
  long long atende = 0;    // its first answer (0: none)
  long long fim = 0;       // ended
};

struct ResultadoSoak {
  long operacoes = 0;  // answered (each counted once, however often it was sent)
  long envios = 0;     // every call sent
  long recusasReinicio = 0;  // refused with the restart's fault, sent again
  long portaFechada = 0;     // the port refused the connection, sent again
  long semResposta = 0;      // the connection ended without an answer, sent again
  long reinicios = 0;        // exits with code 0, each followed by a new start
  long vendasOk = 0;         // sales answered with success
  long vendasAbastecimento = 0, vendasProduto = 0;
  long disputas = 0;         // claims of a fueling another terminal had sold or was selling
  long recusasDisputa = 0;   // claims answered with the fueling's refusal
  long vendasBanco = 0;      // sales in the database afterwards
  long autorizadas = 0, contingencia = 0;  // answered sales whose NFC-e is "A", "O" afterwards
  long silenciados = 0;      // sends the fake authority withheld its answer to
  double segundos = 0;
  std::vector<long> porSegundo;  // operations answered in each second of the run
  std::vector<ProcessoSoak> processos;
  std::vector<std::string> violacoes;

  // Operations per second over the seconds [de, ate) of the run (as far as it went).
  double Taxa(size_t de, size_t ate) const;
  // Operations per second over the first `janela` seconds of the run, and over the last.
  double TaxaInicio(int janela = 60) const;
  double TaxaFim(int janela = 60) const;
  // Of the processes that ended within [de, ate) seconds of the run: the mean time from the
  // previous one's end to its first answer, and from its first answer to its end.
  struct Tempos {
    double semServico = 0, atendendo = 0;
    int processos = 0;
  };
  Tempos TemposProcessos(double de, double ate) const;
};

class Soak {
 public:
  // Adds to the station what the service's NFC-e sales need (the company's certificate, the fake
  // authority's addresses, the receipt printer, the pool of fuelings) and writes the service's
  // settings; the fakes live as long as the object.
  explicit Soak(ConfiguracaoSoak configuracao);
  ~Soak();
  Soak(const Soak&) = delete;
  Soak& operator=(const Soak&) = delete;

  ResultadoSoak Executar();

 private:
  struct Estado;
  ConfiguracaoSoak c_;
  std::unique_ptr<SefazFalsa> sefaz_;
  std::unique_ptr<ImpressoraTcpFalsa> impressora_;
  std::string nome_, token_;
  int porta_ = 0;
};

}  // namespace vorzo::teste
