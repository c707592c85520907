/*
 * Runs a soak of the sale service. A supervisor thread starts a copy of the executable again
 * whenever it exits, as a service manager would. Meanwhile, terminal threads send weighted random
 * queries and sales until the duration or the operation count runs out. An optional forecourt
 * thread keeps the pool of unsold fuelings filled. All shared state sits in Soak::Estado under its
 * mutex, where an odd generation number ties each answer and each restart refusal to the process
 * that gave it. Once the threads are joined, the database's sales, fuelings and rules are checked
 * against every successful answer, and the per-second counts are trimmed before the result
 * returns.
 */
#include "support/Soak.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Preset.hpp"
#include "records/Cliente.hpp"
#include "server/SistemaGerenciamento.hpp"
#include "support/ChamadaSoap.hpp"
#include "support/EsquemaTeste.hpp"
#include "support/EstacaoTeste.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "support/SefazFalsa.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Relogio = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The CSRT given to the service's preparation; it reaches nothing else here.
constexpr const char* kCsrt = "CSRT-SOAK-SEGREDO-7Y4";
// The seller of every sale. The constructor stores the same digits, formatted, as employee 0001's
// CPF.
constexpr const char* kCpfVendedor = "52998224725";
constexpr const char* kCnpjCliente = "11.444.777/0001-61";
// The answer to a claim of a fueling another sale holds (the other refusal a claim may get: the
// fueling is no longer among the unsold ones).
constexpr const char* kUtilizado = "Esse abastecimento foi utilizado pelo pdv:5";
// Every fueling of the pool: 10 L at 6.00.
constexpr double kValorAbastecimento = 60;
// The shop product's unit price, which is also the expected total and payment of a product sale.
constexpr double kValorProduto = 3.5;
// The fuelings' automation register numbers start here and grow by one per fueling; a sale claims
// a fueling by this number.
constexpr int32_t kPrimeiroRegistro = 500000;
// A call's answer may take this long; an operation may go unanswered (every send refused) this
// long; a process that refused a call for its restart must have ended this long after.
constexpr auto kEsperaResposta = 30s;
constexpr auto kEsperaOperacao = 60s;
constexpr auto kEsperaReinicio = 30s;
// As the unit's RestartSec.
constexpr auto kPausaReinicio = 500ms;
// Violations past this many are only counted, and the count is appended as one final line.
constexpr size_t kViolacoesListadas = 40;

// Resposta is any answer other than a restart refusal; Reinicio is HTTP 500 carrying the restart
// message; PortaFechada is a refused connection; SemResposta is any other failure to get an
// answer.
enum class Desfecho { Resposta, Reinicio, PortaFechada, SemResposta };

struct Envio {
  Desfecho desfecho = Desfecho::SemResposta;
  std::string retorno;  // the <return> text, or what came instead of it
};

// A non-200 answer, or one without a return package, still counts as Resposta. It is marked "<HTTP
// n>" with the first 300 characters of the body, so the caller reports it as unexpected instead of
// sending again.
Envio Enviar(int porta, const std::string& funcao, const std::string& pacote, const std::string& token) {
  const RespostaWebchamada r = ChamarWebchamada(porta, funcao, pacote, token, kEsperaResposta);
  if (!r.ok) return {r.recusada ? Desfecho::PortaFechada : Desfecho::SemResposta, {}};
  if (r.status == 500 && r.corpo.find(kMensagemReinicio) != std::string::npos) return {Desfecho::Reinicio, {}};
  if (r.status != 200 || !r.retorno) {
    return {Desfecho::Resposta, "<HTTP " + std::to_string(r.status) + "> " + r.corpo.substr(0, 300)};
  }
  return {Desfecho::Resposta, *r.retorno};
}

// Parsing without exceptions: invalid JSON gives a discarded value, which becomes nullopt.
std::optional<json> Ler(const std::string& texto) {
  json j = json::parse(texto, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// The sale's reference of an answer {"RET": 0, "OBJ": {"id_venda": "..."}}; empty for any other.
std::string IdVenda(const std::optional<json>& j) {
  // A missing RET reads as -1, so only an explicit 0 counts.
  if (!j || !j->is_object() || j->value("RET", -1) != 0) return {};
  const auto obj = j->find("OBJ");
  if (obj == j->end() || !obj->is_object()) return {};
  const auto id = obj->find("id_venda");
  return id != obj->end() && id->is_string() ? id->get<std::string>() : std::string();
}

enum class TipoVenda { Nenhuma, Abastecimento, Produto };

struct Operacao {
  const char* funcao;
  std::string pacote;  // the queries'; the sales build theirs
  const char* marca;   // a text every successful answer holds
  int peso;
  TipoVenda venda = TipoVenda::Nenhuma;
};

// One sale answered with success, tied to the fueling it claimed and to the km of the call that
// made it.
struct VendaRespondida {
  std::string venda;
  TipoVenda tipo;
  int abastecimento;  // index in the pool, -1 for a product
  int32_t km;         // the call's own mark
};

// A NULL column reads as an empty string.
std::string Texto(const TResultado& r, int i, int j) { return r.Nulo(i, j) ? std::string() : std::string(r.Texto(i, j)); }

// An empty or unreadable number gives NaN, which fails both Igual and !=, so the value is reported
// as a mismatch.
double Numero(const std::string& t) {
  try {
    return t.empty() ? NAN : std::stod(t);
  } catch (const std::exception&) {
    return NAN;
  }
}

// Money is compared to within half a cent.
bool Igual(double a, double b) { return std::fabs(a - b) < 0.005; }

}  // namespace

// Mean operations per second over seconds [de, ate), with ate clamped to the data. For example,
// porSegundo {4,6,8} and Taxa(1,5) clamp ate to 3 and give (6+8)/2 = 7; an empty range gives 0.
double ResultadoSoak::Taxa(size_t de, size_t ate) const {
  ate = std::min(ate, porSegundo.size());
  if (de >= ate) return 0;
  long soma = 0;
  for (size_t i = de; i < ate; ++i) soma += porSegundo[i];
  return static_cast<double>(soma) / static_cast<double>(ate - de);
}

double ResultadoSoak::TaxaInicio(int janela) const { return Taxa(0, static_cast<size_t>(janela)); }

// The last `janela` seconds, or all of them when the run is shorter.
double ResultadoSoak::TaxaFim(int janela) const {
  const size_t n = std::min(porSegundo.size(), static_cast<size_t>(janela));
  return Taxa(porSegundo.size() - n, porSegundo.size());
}

// Averages over processes after the first whose first answer and end are both known and whose end
// falls within [de, ate) seconds (times kept in ms). It measures the gap from the previous
// process's end to this one's first answer, and this one's serving time. For example, a previous
// end of 10000, a first answer at 10800 and an end at 25000 give 800 and 14200.
ResultadoSoak::Tempos ResultadoSoak::TemposProcessos(double de, double ate) const {
  Tempos t;
  for (size_t i = 1; i < processos.size(); ++i) {
    const ProcessoSoak& p = processos[i];
    // 0 means not recorded; Ms() is never 0, so any recorded time is at least 1.
    if (p.atende == 0 || p.fim == 0 || p.fim < de * 1000 || p.fim >= ate * 1000) continue;
    t.semServico += static_cast<double>(p.atende - processos[i - 1].fim);
    t.atendendo += static_cast<double>(p.fim - p.atende);
    ++t.processos;
  }
  if (t.processos > 0) {
    t.semServico /= t.processos;
    t.atendendo /= t.processos;
  }
  return t;
}

// What the terminals, the supervisor and the pool's keeper share during a run.
struct Soak::Estado {
  // A pool fueling: its database id, the register number a sale claims it by, and what the
  // terminals have seen of it.
  struct Abastecimento {
    int32_t id = 0;
    int32_t registro = 0;
    std::string venda;  // the reference of the sale answered with success
    int emVenda = 0;    // claims sent and not yet answered
    int recusas = 0;    // claims answered with the fueling's refusal
  };

  // Guards pool, vendas, violacoesOmitidas and r.
  std::mutex m;
  std::vector<Abastecimento> pool;
  std::vector<VendaRespondida> vendas;
  long violacoesOmitidas = 0;
  ResultadoSoak r;

  // Taken before each operation; once it reaches c_.operacoes, each terminal stops.
  std::atomic<long> reservadas{0};  // operations taken by the terminals (for the count's limit)
  // Odd while a process runs (its index in r.processos is geracao / 2), even between two. Changed
  // under `m` together with recusaReinicioMs, so that a refusal is never charged to the process
  // after the one that gave it.
  std::atomic<long> geracao{0};
  // Ms() of the running process's first restart refusal, 0 when none. The supervisor kills the
  // process kEsperaReinicio after it.
  std::atomic<long long> recusaReinicioMs{0};  // first restart refusal of the running process
  const Relogio::time_point inicio = Relogio::now();

  // The added 1 keeps every reading above 0, which is reserved for "not set".
  long long Ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - inicio).count() + 1;
  }
  void Violacao(const std::string& texto) {
    std::lock_guard l(m);
    if (r.violacoes.size() < kViolacoesListadas) r.violacoes.push_back(texto);
    else ++violacoesOmitidas;
  }
  // Adds to the result field named by the member pointer, under the lock; for example,
  // Contar(&ResultadoSoak::envios).
  void Contar(long ResultadoSoak::*campo, long n = 1) {
    std::lock_guard l(m);
    r.*campo += n;
  }
};

// Only prepares the copy, the database and the settings; the run itself is Executar.
Soak::Soak(ConfiguracaoSoak configuracao)
    : c_(std::move(configuracao)),
      sefaz_(std::make_unique<SefazFalsa>()),
      impressora_(std::make_unique<ImpressoraTcpFalsa>(estacao::ImpressoraPronta())) {
  token_ = TokenAleatorio("tk-soak-");
  // Chosen once: every restarted process listens on the same port, so the terminals keep a single
  // address.
  porta_ = PortaLivre();
  const fs::path bin = c_.pasta / "bin";
  nome_ = estacao::CopiarServicoVendas(bin, "VorzoSoak");

  auto c = TConexao::Conectar(c_.banco);
  estacao::PrepararServicoVendas(*c, c_.raiz, kCsrt, *sefaz_, *impressora_);
  CriarTabelas(*c, {&DescricaoDe<TPrecoEspecial>()});
  // The CPF the sales send (kCpfVendedor), formatted.
  c->Executar("UPDATE funcionarios SET cpf = '529.982.247-25' WHERE matr = '0001'");
  // What the queries read: the nozzle's number and price, the shop products' group.
  c->Executar("UPDATE bombas SET idq = 1, preco = 6 WHERE codbom = '" + std::string(estacao::kBico) + "'");
  c->Executar("INSERT INTO grupos (idq, codi, grupo) VALUES (2, '002', 'BEBIDAS')");
  // The server's settings beside the copy, with a send deadline of 10, as in the sale tests.
  GravarArquivo(estacao::ArquivoIniServicoVendas(bin, nome_), estacao::TextoIniServicoVendas(c_.banco, token_, 10));
}

Soak::~Soak() = default;

ResultadoSoak Soak::Executar() {
  Estado e;
  auto conexao = TConexao::Conectar(c_.banco);
  int32_t proximoRegistro = kPrimeiroRegistro;
  // Inserts `quantos` fuelings of 10 L at 6.0, each with the next register number, and appends
  // them to the pool only after every insert has succeeded. The database work happens outside the
  // lock, and a failed insert throws.
  auto abastecer = [&](TConexao& c, int quantos) {
    TAbastecimentoDao dao(c);
    std::vector<Estado::Abastecimento> novos;
    for (int i = 0; i < quantos; ++i) {
      TAbastecimento a = estacao::NovoAbastecimento(10, 6.0);
      a.abt_cd_funcionario = "0001";
      a.abt_cd_reg_automacao = proximoRegistro++;
      if (!dao.incluir(a)) throw std::runtime_error("abastecimento do soak não gravado");
      novos.push_back({a.abt_cd_abastecimento, a.abt_cd_reg_automacao, {}, 0, 0});
    }
    std::lock_guard l(e.m);
    e.pool.insert(e.pool.end(), novos.begin(), novos.end());
  };
  abastecer(*conexao, c_.abastecimentos);
  // The first c_.silencios authorisation sends get no answer; their sales are later accepted in
  // contingency.
  if (c_.silencios > 0) {
    sefaz_->Roteiro(ServicoSefaz::Autorizacao, std::vector<RespostaSefaz>(static_cast<size_t>(c_.silencios),
                                                                          RespostaSefaz::De(RespostaSefaz::Forma::Silencio)));
  }

  const std::vector<std::string> ambienteServico = estacao::AmbienteServicoVendas(c_.raiz, c_.banco.esquema);
  std::vector<std::string> linha{(c_.pasta / "bin" / nome_).string()};
  for (std::string& a : estacao::ArgumentosServicoVendas(porta_)) linha.push_back(std::move(a));
  const fs::path saida = c_.pasta / "saida.txt";

  // ---- The service manager: starts the service again after it exits ----
  // Ends the forecourt and the supervisor once the terminals are done.
  std::atomic<bool> parar{false};
  // The port accepting must come from a process the supervisor actually started.
  std::atomic<bool> primeiroInicio{false};
  // One pass per process: record its start, spawn it, watch it in 50 ms steps, close its record,
  // then stop or pause before the next pass.
  std::thread supervisor([&] {
    while (!parar) {
      {
        std::lock_guard l(e.m);
        e.r.processos.push_back({e.Ms(), 0, 0});
      }
      Processo servico(linha, ambienteServico, saida);
      // Odd while this process runs, so its record is processos[geracao / 2]. For example, 0→1
      // gives index 0, the end makes 2, and the next start 3 gives index 1, matching push_back
      // order.
      ++e.geracao;
      // No further process is tried after a failed spawn.
      if (!servico.Iniciado()) {
        e.Violacao("o serviço não pôde ser iniciado");
        break;
      }
      primeiroInicio = true;
      bool terminou = false;
      while (!parar) {
        if (servico.Esperar(50ms)) {
          terminou = true;
          break;
        }
        // Read without the lock; a refusal older than kEsperaReinicio means the process did not
        // end after announcing its restart, so it is killed.
        const long long recusa = e.recusaReinicioMs.load();
        if (recusa != 0 && e.Ms() - recusa > std::chrono::milliseconds(kEsperaReinicio).count()) {
          e.Violacao("o processo não terminou " + std::to_string(kEsperaReinicio.count()) +
                     " s depois de recusar uma chamada pelo reinício");
          servico.Sinal(SIGKILL);
          servico.Esperar(10s);
          terminou = true;
          break;
        }
      }
      // Refusals seen from here on belong to the next process.
      {
        // Bumping the generation, recording the end and clearing the refusal under the same lock
        // the terminals use to charge a refusal keeps a late refusal off the next process.
        std::lock_guard l(e.m);
        ++e.geracao;
        e.r.processos.back().fim = e.Ms();
        e.recusaReinicioMs = 0;
      }
      // The process was still running when the run ended: it must stop on SIGTERM with exit code
      // 0.
      if (!terminou) {
        servico.Sinal(SIGTERM);
        if (!servico.Esperar(60s)) e.Violacao("o serviço não parou 60 s depois do SIGTERM");
        else if (servico.Codigo() != 0) e.Violacao("o serviço parou no SIGTERM com o código " + std::to_string(servico.Codigo()));
        break;
      }
      // An exit with code 0 and no SIGTERM is the service's own restart.
      if (servico.Codigo() == 0) {
        e.Contar(&ResultadoSoak::reinicios);
      } else {
        e.Violacao("o serviço saiu com o código " + std::to_string(servico.Codigo()) + ": " +
                   LerArquivoInteiro(saida).substr(0, 500));
      }
      // The pause before the next start ends early once the run stops.
      Aguardar([&] { return parar.load(); }, kPausaReinicio);
    }
  });
  std::thread pista;
  // The joinable checks let this run twice: once explicitly, then again from AoSair.
  auto encerrarServico = [&] {
    parar = true;
    if (pista.joinable()) pista.join();
    if (supervisor.joinable()) supervisor.join();
  };
  // Also when a check below throws: no thread outlives the run.
  struct AoSair {
    std::function<void()> f;
    // Runs on every way out of Executar, because destroying a still-joinable std::thread calls
    // std::terminate.
    ~AoSair() { f(); }
  } aoSair{encerrarServico};

  if (!Aguardar([&] { return PortaAceita(porta_); }, 30s) || !primeiroInicio) {
    e.Violacao("o serviço não passou a escutar em 30 s: " + LerArquivoInteiro(saida).substr(0, 500));
    encerrarServico();
    return e.r;
  }

  // ---- The terminals ----
  const std::vector<Operacao> operacoes = {
      {"PING", "{}", "\"RET\":0", 2},
      {"CONSULTA_BICOS", "{}", "\"01\"", 1},
      {"CONSULTA_ABASTECIMENTO", R"({"BICO":"01"})", "ABT_CD_BICO", 1},
      {"CONSULTA_PRECO_PRODUTO", std::string(R"({"CNPJ":")") + kCnpjCliente + R"(","BICO":"01","TP_VENDA":"N"})",
       "GASOLINA COMUM", 1},
      {"CONSULTA_PRODUTO", "{}", "AGUA", 1},
      {"CONSULTA_FUNCIONARIO", R"({"CPF":"529.982.247-25"})", "ANA", 1},
      // The sales: a fueling of the pool, a shop product.
      {"GERAR_VENDA_COMPLETA", "", "", 3, TipoVenda::Abastecimento},
      {"GERAR_VENDA_COMPLETA", "", "", 1, TipoVenda::Produto},
  };
  // For these weights, the total is 11, so each draw falls in [0, 11).
  int pesoTotal = 0;
  for (const Operacao& o : operacoes) pesoTotal += o.peso;
  const auto inicio = Relogio::now();
  const auto fimDoPrazo = inicio + c_.duracao;

  // The seed depends only on the terminal's number (terminal 1: 7936), so each terminal's draws
  // repeat from run to run.
  auto terminal = [&](int numero) {
    std::mt19937 aleatorio(static_cast<unsigned>(numero * 7919 + 17));
    int32_t sequencia = 0;
    while (Relogio::now() < fimDoPrazo) {
      // fetch_add comes before the check, so the value goes past the limit, but only values 0 to
      // c_.operacoes-1 let an operation through.
      if (c_.operacoes > 0 && e.reservadas.fetch_add(1) >= c_.operacoes) break;
      // Subtracts weights until the draw falls inside one. A draw of 3 takes PING (2) to 1 and
      // CONSULTA_BICOS (1) to 0, and stops at CONSULTA_ABASTECIMENTO.
      int sorteio = static_cast<int>(aleatorio() % static_cast<unsigned>(pesoTotal));
      size_t k = 0;
      while (sorteio >= operacoes[k].peso) sorteio -= operacoes[k++].peso;
      const Operacao& op = operacoes[k];
      const TipoVenda tipo = op.venda;
      // The sale keeps it (pedido.km): a sale in the database is traced to its call.
      const int32_t km = numero * 10000000 + ++sequencia;
      std::string pacote = op.pacote;
      int indice = -1;
      if (tipo != TipoVenda::Nenhuma) {
        json venda = {{"CPF_FUNCIONARIO", kCpfVendedor}, {"KM", std::to_string(km)}, {"IMPRIMIR", false},
                      {"ABASTECIMENTOS", json::array()}, {"PRODUTOS", json::array()}};
        if (tipo == TipoVenda::Abastecimento) {
          std::lock_guard l(e.m);
          // Mostly one of the first unsold ones (the terminals race for them), now and then one
          // already sold.
          std::vector<int> livres, vendidos;
          // The scan stops at the third unsold fueling, collecting the sold ones met before it.
          for (size_t i = 0; i < e.pool.size() && livres.size() < 3; ++i) {
            (e.pool[i].venda.empty() ? livres : vendidos).push_back(static_cast<int>(i));
          }
          // A sold fueling is taken 15% of the time, or whenever no unsold one was found. An empty
          // pool leaves indice at -1.
          if (!vendidos.empty() && (livres.empty() || aleatorio() % 100 < 15)) {
            indice = vendidos[aleatorio() % vendidos.size()];
          } else if (!livres.empty()) {
            indice = livres[aleatorio() % livres.size()];
          }
          if (indice >= 0) {
            Estado::Abastecimento& a = e.pool[static_cast<size_t>(indice)];
            // Counts claims on a fueling already sold or with another claim still in flight.
            if (!a.venda.empty() || a.emVenda > 0) ++e.r.disputas;
            ++a.emVenda;
            venda["ABASTECIMENTOS"].push_back({{"CODIGO", std::to_string(a.registro)}});
          }
        }
        // A fueling sale that found no fueling is sent as a product sale.
        if (tipo == TipoVenda::Produto || indice < 0) {
          venda["PRODUTOS"].push_back({{"CODIGO", estacao::kAgua}, {"QUANTIDADE", 1}, {"VALOR_UNITARIO", kValorProduto}});
          // The shop's sales print their receipt.
          venda["IMPRIMIR"] = true;
        }
        // The payment always equals the expected total.
        venda["PAGAMENTOS"] = {{{"TIPO", "DINHEIRO"}, {"VALOR", indice >= 0 ? kValorAbastecimento : kValorProduto}}};
        pacote = venda.dump();
      }

      // Sent until the service answers it.
      const auto desde = Relogio::now();
      std::optional<std::string> retorno;
      // The same package, and so the same km, is sent again after a restart refusal, a closed port
      // or no answer, with 20 ms between tries.
      while (!retorno && Relogio::now() - desde < kEsperaOperacao) {
        // Read before the send: the answer or refusal is charged to a process only if the
        // generation has not moved since.
        const long geracao = e.geracao.load();
        const auto antes = Relogio::now();
        const Envio envio = Enviar(porta_, op.funcao, pacote, token_);
        e.Contar(&ResultadoSoak::envios);
        switch (envio.desfecho) {
          case Desfecho::Resposta: {
            retorno = envio.retorno;
            std::lock_guard l(e.m);
            // The first answer of a running process records when it began serving.
            if (geracao % 2 == 1 && e.geracao.load() == geracao && e.r.processos[static_cast<size_t>(geracao / 2)].atende == 0) {
              e.r.processos[static_cast<size_t>(geracao / 2)].atende = e.Ms();
            }
            break;
          }
          case Desfecho::Reinicio: {
            e.Contar(&ResultadoSoak::recusasReinicio);
            {
              std::lock_guard l(e.m);
              // Only the first refusal of a process sets the time the supervisor measures from.
              if (e.geracao.load() == geracao && e.recusaReinicioMs.load() == 0) e.recusaReinicioMs = e.Ms();
            }
            std::this_thread::sleep_for(20ms);
            break;
          }
          case Desfecho::PortaFechada:
            e.Contar(&ResultadoSoak::portaFechada);
            std::this_thread::sleep_for(20ms);
            break;
          case Desfecho::SemResposta:
            e.Contar(&ResultadoSoak::semResposta);
            // Only a send that took the full kEsperaResposta is a violation; a faster failure is
            // simply retried.
            if (Relogio::now() - antes >= kEsperaResposta) {
              e.Violacao(std::string(op.funcao) + " sem resposta em " + std::to_string(kEsperaResposta.count()) + " s");
            }
            std::this_thread::sleep_for(20ms);
            break;
        }
      }
      // An unanswered claim releases its place so the fueling counts as free again.
      if (!retorno) {
        e.Violacao(std::string(op.funcao) + " não atendida em " + std::to_string(kEsperaOperacao.count()) + " s");
        if (indice >= 0) {
          std::lock_guard l(e.m);
          --e.pool[static_cast<size_t>(indice)].emVenda;
        }
        continue;
      }

      const std::optional<json> j = Ler(*retorno);
      std::string problema;
      if (tipo == TipoVenda::Nenhuma) {
        // A query succeeds with RET 0, or, when there is no RET, with an OBJ; its answer must also
        // hold the operation's mark.
        const bool sucesso = j && j->is_object() &&
                             (j->contains("RET") ? j->at("RET") == 0 : j->contains("OBJ"));
        if (!sucesso || retorno->find(op.marca) == std::string::npos) problema = "resposta inesperada";
      } else {
        const std::string venda = IdVenda(j);
        std::lock_guard l(e.m);
        if (indice >= 0) --e.pool[static_cast<size_t>(indice)].emVenda;
        if (!venda.empty()) {
          ++e.r.vendasOk;
          ++(indice >= 0 ? e.r.vendasAbastecimento : e.r.vendasProduto);
          e.vendas.push_back({venda, indice >= 0 ? TipoVenda::Abastecimento : TipoVenda::Produto, indice, km});
          if (indice >= 0) {
            Estado::Abastecimento& a = e.pool[static_cast<size_t>(indice)];
            // A second success for a fueling already sold is a double sale.
            if (!a.venda.empty()) {
              problema = "abastecimento " + std::to_string(a.id) + " vendido de novo (vendas " + a.venda + " e " +
                         venda + ")";
            } else {
              a.venda = venda;
            }
          }
        } else if (indice >= 0 && j && j->is_object() && j->value("RET", -1) == 1 &&
                   (j->value("MEN", "") == kUtilizado ||
                    j->value("MEN", "") ==
                        "Abastecimento ID:" + std::to_string(e.pool[static_cast<size_t>(indice)].registro) +
                            " não encontrado.")) {
          ++e.r.recusasDisputa;
          ++e.pool[static_cast<size_t>(indice)].recusas;
        } else {
          problema = "resposta inesperada";
        }
      }
      if (!problema.empty()) e.Violacao(std::string(op.funcao) + " " + pacote + ": " + problema + ": " + retorno->substr(0, 300));
      // Seconds since the terminals began; porSegundo grows with zeros through seconds with no
      // finished operation.
      const size_t segundo = static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(Relogio::now() - inicio).count());
      std::lock_guard l(e.m);
      ++e.r.operacoes;
      if (e.r.porSegundo.size() <= segundo) e.r.porSegundo.resize(segundo + 1, 0);
      ++e.r.porSegundo[segundo];
    }
  };

  // ---- The forecourt: new fuelings while the pool runs low ----
  if (c_.reabastecer) {
    // Tops up the pool whenever fewer fuelings are free (unsold and never refused) than there are
    // terminals. An exception becomes a violation instead of ending the process.
    pista = std::thread([&] {
      try {
        auto c = TConexao::Conectar(c_.banco);
        while (!parar) {
          size_t livres = 0;
          {
            std::lock_guard l(e.m);
            for (const auto& a : e.pool) livres += a.venda.empty() && a.recusas == 0;
          }
          if (livres < static_cast<size_t>(c_.terminais)) abastecer(*c, c_.abastecimentos);
          std::this_thread::sleep_for(100ms);
        }
      } catch (const std::exception& ex) {
        e.Violacao(std::string("pista: ") + ex.what());
      }
    });
  }

  std::vector<std::thread> terminais;
  for (int t = 1; t <= c_.terminais; ++t) terminais.emplace_back(terminal, t);
  for (std::thread& t : terminais) t.join();
  // Measured before the service stops, so shutdown time is left out.
  e.r.segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
  encerrarServico();

  // ---- The database against every answer ----
  std::map<std::string, const VendaRespondida*> respondidas;
  // Each sale reference must answer a single call.
  for (const VendaRespondida& v : e.vendas) {
    if (!respondidas.emplace(v.venda, &v).second) e.Violacao("a venda " + v.venda + " respondida a duas chamadas");
  }
  // Columns: reference, total, km, model, items as "product:fueling:quantity" in item order,
  // payment sum, staged mobile sales, numbered NFC-e, and the first NFC-e's status and key.
  const TResultado vendas = conexao->Executar(
      "SELECT p.codi, p.valortotal, p.km, p.ven_ds_modelo, "
      " (SELECT string_agg(i.codpec || ':' || coalesce(i.idabast, 0) || ':' || i.quant, ',' ORDER BY i.controle) "
      "    FROM itemped i WHERE i.pedido = p.codi), "
      " (SELECT sum(f.valor) FROM formaspagrecebida f WHERE f.pedido = p.codi), "
      " (SELECT count(*) FROM venda_mobile v WHERE v.vmo_bl_venda_gerada AND p.codi ~ '^[0-9]+$' "
      "    AND v.vmo_cd_venda_referencia = p.codi::bigint), "
      " (SELECT count(*) FROM nfce n WHERE n.nfc_cd_pedido = p.codi AND n.nfc_cd_nota IS NOT NULL), "
      " (SELECT n.nfc_fl_status || ' ' || coalesce(n.nfc_ds_chave, '') FROM nfce n WHERE n.nfc_cd_pedido = p.codi "
      "    ORDER BY n.nfc_cd_nfce LIMIT 1) "
      "FROM pedido p");
  // The documents whose send the fake authority withheld its answer to, by the key's part that
  // offline contingency keeps (state, month, issuer, model, series, number).
  constexpr size_t kPrefixoChave = 34;
  std::set<std::string> silenciadas;
  for (const PedidoSefaz& p : sefaz_->Pedidos(ServicoSefaz::Autorizacao)) {
    if (p.resposta == RespostaSefaz::Forma::Silencio) silenciadas.insert(p.chave.substr(0, kPrefixoChave));
  }
  e.r.silenciados = static_cast<long>(silenciadas.size());
  std::set<std::string> noBanco;
  for (int i = 0; i < vendas.Linhas(); ++i) {
    const std::string codi = Texto(vendas, i, 0);
    noBanco.insert(codi);
    const auto it = respondidas.find(codi);
    if (it == respondidas.end()) {
      e.Violacao("venda " + codi + " (km " + Texto(vendas, i, 2) + ") no banco sem resposta de sucesso");
      continue;
    }
    const VendaRespondida& v = *it->second;
    std::string itens;
    // Expected: a fueling sale has item 00010 with that fueling's id and 10 units, totalling 60; a
    // product sale has "00020:0:1", totalling 3.5.
    double total = kValorProduto;
    if (v.tipo == TipoVenda::Abastecimento) {
      itens = "00010:" + std::to_string(e.pool[static_cast<size_t>(v.abastecimento)].id) + ":10";
      total = kValorAbastecimento;
    } else {
      itens = "00020:0:1";
    }
    std::string falta;
    if (!Igual(Numero(Texto(vendas, i, 1)), total)) falta += " total " + Texto(vendas, i, 1);
    if (Numero(Texto(vendas, i, 2)) != v.km) falta += " km " + Texto(vendas, i, 2);
    if (Texto(vendas, i, 3) != "65") falta += " modelo " + Texto(vendas, i, 3);
    if (Texto(vendas, i, 4) != itens) falta += " itens " + Texto(vendas, i, 4);
    if (!Igual(Numero(Texto(vendas, i, 5)), total)) falta += " pagamentos " + Texto(vendas, i, 5);
    if (Texto(vendas, i, 6) != "1") falta += " vendas encenadas " + Texto(vendas, i, 6);
    if (Texto(vendas, i, 7) != "1") falta += " NFC-e numeradas " + Texto(vendas, i, 7);
    const std::string nfce = Texto(vendas, i, 8);
    // "A" counts as authorised. "O" counts only when the key's first 34 characters, read after "O
    // ", match a silenced send; anything else is reported.
    if (nfce.rfind("A ", 0) == 0) {
      ++e.r.autorizadas;
    } else if (nfce.rfind("O ", 0) == 0 && silenciadas.count(nfce.substr(2, kPrefixoChave))) {
      ++e.r.contingencia;
    } else {
      falta += " NFC-e '" + nfce + "'";
    }
    if (!falta.empty()) e.Violacao("venda " + codi + " incompleta:" + falta);
  }
  for (const auto& [codi, v] : respondidas) {
    if (!noBanco.count(codi)) e.Violacao("venda " + codi + " (km " + std::to_string(v->km) + ") respondida com sucesso e ausente do banco");
  }

  const TResultado abastecimentos = conexao->Executar(
      "SELECT a.controle, coalesce(a.docu, ''), coalesce(a.imprimiu, ''), "
      " (SELECT count(*) FROM itemped i WHERE i.idabast = a.controle) FROM abastecimentos a");
  // Rows for fuelings outside the pool are skipped.
  std::map<int32_t, int> indicePorId;
  for (size_t i = 0; i < e.pool.size(); ++i) indicePorId[e.pool[i].id] = static_cast<int>(i);
  for (int i = 0; i < abastecimentos.Linhas(); ++i) {
    const auto it = indicePorId.find(static_cast<int32_t>(Numero(Texto(abastecimentos, i, 0))));
    if (it == indicePorId.end()) continue;
    const Estado::Abastecimento& a = e.pool[static_cast<size_t>(it->second)];
    const std::string docu = Texto(abastecimentos, i, 1), itens = Texto(abastecimentos, i, 3);
    if (itens != "0" && itens != "1") e.Violacao("abastecimento " + std::to_string(a.id) + " em " + itens + " itens de venda");
    // A sold fueling must name its sale in docu, sit in exactly one item and be marked printed
    // with 'S'.
    if (!a.venda.empty() && (docu != a.venda || itens != "1" || Texto(abastecimentos, i, 2) != "S")) {
      e.Violacao("abastecimento " + std::to_string(a.id) + " vendido por " + a.venda + " e no banco com docu '" + docu +
                 "', " + itens + " itens");
    }
    // A refused fueling that no sale item holds was turned away without ever being sold.
    if (a.venda.empty() && a.recusas > 0 && itens == "0") {
      e.Violacao("abastecimento " + std::to_string(a.id) + " recusado " + std::to_string(a.recusas) +
                 " vez(es) e nunca vendido");
    }
  }
  for (const estacao::RegraViolada& v : estacao::RegrasVioladas(*conexao)) {
    e.Violacao(v.regra + ": " + v.linhas.substr(0, 500));
  }
  e.r.vendasBanco = vendas.Linhas();
  if (e.r.vendasBanco != e.r.vendasOk) {
    e.Violacao(std::to_string(e.r.vendasOk) + " vendas respondidas com sucesso e " + std::to_string(e.r.vendasBanco) +
               " no banco");
  }
  // Every successful sale must have exactly one staged mobile sale.
  const std::string encenadas(conexao->Executar("SELECT count(*) FROM venda_mobile").Texto(0, 0));
  if (encenadas != std::to_string(e.r.vendasOk)) {
    e.Violacao(encenadas + " vendas encenadas para " + std::to_string(e.r.vendasOk) + " vendas respondidas");
  }

  // Past the run's duration the terminals only finish the call each has in flight (through a
  // restart, seconds with no answer at all): those seconds would weigh on the last minute's rate.
  const size_t duracao = static_cast<size_t>(c_.duracao.count());
  if (duracao > 0 && e.r.porSegundo.size() > duracao) e.r.porSegundo.resize(duracao);
  // The second being counted when the run ended is not a whole one.
  if (e.r.porSegundo.size() > 1 && static_cast<double>(e.r.porSegundo.size()) > e.r.segundos) e.r.porSegundo.pop_back();
  if (e.violacoesOmitidas > 0) e.r.violacoes.push_back("e mais " + std::to_string(e.violacoesOmitidas) + " violações");
  return e.r;
}

}  // namespace vorzo::teste
