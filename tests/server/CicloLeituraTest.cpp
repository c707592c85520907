// The host of the reading cycle: its loop and stop, its setting, how a restart ends it, and the
// executable itself against the simulated controller and the test database.
#include "server/CicloLeitura.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "server/HostLeituraTeste.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// ---- The loop ----

// Where the stop request comes from, and the passes that must have run by the end. The long pause
// of the last case ends only when the stop cuts it short.
TEST(CicloLeitura, UmaParadaDeixaTerminarAPassagemENaoComecaOutra) {
  enum class Quando { AntesDeComecar, DentroDaPassagem, NaPausa };
  struct Caso {
    const char* nome;
    Quando quando;
    int passagem;  // the pass during which, or in the pause after which, the stop comes
    std::chrono::milliseconds pausa;
    long passagens;
  };
  const std::vector<Caso> casos = {
      {"antes de comecar", Quando::AntesDeComecar, 0, 1ms, 0},
      {"dentro da primeira passagem", Quando::DentroDaPassagem, 1, 1ms, 1},
      {"dentro da terceira passagem", Quando::DentroDaPassagem, 3, 1ms, 3},
      {"sem pausa", Quando::DentroDaPassagem, 4, 0ms, 4},
      {"na pausa longa", Quando::NaPausa, 1, 60s, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TParadaCiclo parada;
    if (c.quando == Quando::AntesDeComecar) parada.Pedir(SIGTERM);
    std::thread pedinte;
    int feitas = 0;
    TCicloLeitura ciclo(
        [&] {
          ++feitas;
          if (feitas != c.passagem) return;
          if (c.quando == Quando::DentroDaPassagem) {
            parada.Pedir(SIGTERM);
          } else if (c.quando == Quando::NaPausa) {
            pedinte = std::thread([&] {
              std::this_thread::sleep_for(100ms);
              parada.Pedir(SIGINT);
            });
          }
        },
        c.pausa, parada);
    const auto inicio = Relogio::now();
    const long passagens = ciclo.Executar();
    const auto tempo = Relogio::now() - inicio;
    if (pedinte.joinable()) pedinte.join();
    EXPECT_EQ(passagens, c.passagens);
    EXPECT_EQ(feitas, c.passagens);
    EXPECT_LT(tempo, 10s) << "the pause was not cut short";
    EXPECT_EQ(parada.Sinal(), c.quando == Quando::NaPausa ? SIGINT : SIGTERM);
  }
}

TEST(CicloLeitura, PausaEntrePassagens) {
  struct Caso {
    const char* ini;
    long ms;
    bool avisa;
  };
  const std::vector<Caso> casos = {
      {"", 1000, false},
      {"[SERVICO]\r\nPASTA_UNIDADES=/tmp\r\n", 1000, false},
      {"[SERVICO]\r\nPAUSA_LEITURA_MS=250\r\n", 250, false},
      {"[servico]\r\npausa_leitura_ms = 0\r\n", 0, false},
      {"[SERVICO]\r\nPAUSA_LEITURA_MS=60000\r\n", 60000, false},
      {"[SERVICO]\r\nPAUSA_LEITURA_MS=60001\r\n", 1000, true},
      {"[SERVICO]\r\nPAUSA_LEITURA_MS=-5\r\n", 1000, true},
      {"[SERVICO]\r\nPAUSA_LEITURA_MS=1,5\r\n", 1000, true},
      {"[SERVICO]\r\nPAUSA_LEITURA_MS=\r\n", 1000, true},
      {"[OUTRA]\r\nPAUSA_LEITURA_MS=250\r\n", 1000, false},
  };
  teste::RaizTemporaria raiz;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ini);
    teste::ApagarLog();
    EXPECT_EQ(LerConfiguracaoCicloLeitura(TIniArquivo::DeTexto(c.ini)).pausa.count(), c.ms);
    EXPECT_EQ(teste::LinhasDoLog("valor invalido para PAUSA_LEITURA_MS em [SERVICO]").size(), c.avisa ? 1u : 0u)
        << teste::LerLog();
  }
}

// ---- The restart ----

// Another process of this installation's host, as the restart routine would find it: it runs the
// same file, under the same user, in the service mode.
class TabelaComOutroHost : public plataforma::ITabelaProcessos {
 public:
  explicit TabelaComOutroHost(int outro) : outro_(outro) {}
  std::vector<plataforma::ProcessoEmExecucao> Listar() override { return {Host(outro_), Host(::getpid())}; }
  int PidProprio() override { return ::getpid(); }
  plataforma::ProcessoEmExecucao Proprio() override { return Host(::getpid()); }

 private:
  static plataforma::ProcessoEmExecucao Host(int pid) {
    plataforma::ProcessoEmExecucao p(pid, kNomeHostLeitura);
    p.executavel = plataforma::IdentidadeArquivo{7, 42};
    p.usuario = ::getuid();
    p.argumentos = std::vector<std::string>{std::string("/opt/mirtelo/Services/") + kNomeHostLeitura};
    return p;
  }
  int outro_;
};

// A real process standing for the other host: it must still run after the restart.
class ProcessoDormindo {
 public:
  ProcessoDormindo() {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~ProcessoDormindo() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int Pid() const { return pid_; }
  bool Vivo() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  int pid_ = -1;
};

TEST(EncerradorHost, ReinicioTerminaSoEsteProcesso) {
  struct Caso {
    const char* nome;
    bool cicloIniciado;
    std::vector<int> codigos;  // the ends of this process asked for
  };
  const std::vector<Caso> casos = {
      // The creation fails on its own afterwards, and the host reports its reason.
      {"ao criar o ciclo", false, {}},
      {"com o ciclo em curso", true, {kCodigoFalhaHost}},
  };
  teste::RaizTemporaria raiz;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    ProcessoDormindo outro;
    ASSERT_GT(outro.Pid(), 0);
    std::vector<int> codigos;
    auto encerrador = std::make_shared<TEncerradorHost>([&codigos](int codigo) { codigos.push_back(codigo); });
    if (c.cicloIniciado) encerrador->CicloIniciado();
    DefinirTabelaProcessos(std::make_shared<TabelaComOutroHost>(outro.Pid()));
    DefinirEncerradorProcessos(encerrador);
    ReiniciaProcesso(kNomeHostLeitura);
    DefinirEncerradorProcessos({});
    DefinirTabelaProcessos({});
    EXPECT_EQ(codigos, c.codigos);
    EXPECT_TRUE(encerrador->ReinicioPedido());
    // The routine did reach the other process, and it was left running.
    EXPECT_EQ(teste::LinhasDoLog("reinicio: o processo " + std::to_string(outro.Pid()) + " nao e encerrado").size(),
              1u)
        << teste::LerLog();
    EXPECT_TRUE(outro.Vivo());
  }
}

// ---- The executable ----

using teste::ExecutavelHost;
using teste::kChavePista;
using teste::RegistroCbc;
using teste::RespostaSimulada;

class HostLeituraPontaAPonta : public teste::HostLeituraTeste {};

// Stopped right after the first fueling is stored, the host finishes that pass (the fueling is
// confirmed) and reads nothing more; started again it stores the rest, each fueling once.
TEST_F(HostLeituraPontaAPonta, CadaAbastecimentoGravadoUmaVezEConfirmadoAteOSigterm) {
  for (int i = 0; i < 3; ++i) sim_.GuardarAbastecimento(RegistroCbc("0A", 42 + i, 102000 + 2000 * i));
  GravarConfiguracao("PAUSA_LEITURA_MS=100\r\n");

  auto primeiro = Iniciar("saida1.txt");
  ASSERT_TRUE(teste::Aguardar([&] { return Gravados() >= 1 || !primeiro->Vivo(); }, 60s)) << LogHost();
  ASSERT_TRUE(primeiro->Vivo()) << Saida("saida1.txt") << LogHost();
  Parar(*primeiro, "saida1.txt", 10s);
  const int antes = Gravados();
  // Whatever was stored was confirmed, and only that.
  EXPECT_EQ(Confirmacoes(), antes);
  EXPECT_EQ(sim_.AbastecimentosGuardados(), static_cast<size_t>(3 - antes));

  auto segundo = Iniciar("saida2.txt");
  ASSERT_TRUE(teste::Aguardar([&] { return sim_.AbastecimentosGuardados() == 0 || !segundo->Vivo(); }, 60s))
      << LogHost();
  // Passes with nothing new to read store nothing more.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(segundo->Vivo()) << Saida("saida2.txt") << LogHost();
  Parar(*segundo, "saida2.txt", 10s);

  EXPECT_EQ(Consultar("SELECT string_agg(regcbc || '|' || bomba || '|' || litros || '|' || coalesce(imprimiu, '-'), "
                      "',' ORDER BY regcbc) FROM abastecimentos"),
            "42|01|20|-,43|01|20|-,44|01|20|-");
  EXPECT_EQ(Confirmacoes(), 3);
  const TResultado ids = Banco().Executar("SELECT controle FROM abastecimentos");
  for (int i = 0; i < ids.Linhas(); ++i) EXPECT_TRUE(Selado(std::stoi(std::string(ids.Texto(i, 0))))) << i;
  EXPECT_EQ(Consultar("SELECT con_cd_ultimo_reg FROM concentrador"), "44");

  const std::string log = LogHost();
  for (const char* linha : {"ZelvanoVorzoPista - configuracao ", "pausa entre passagens de 100 ms",
                            "ZelvanoVorzoPista - sinal 15 recebido: encerrando ao fim da passagem em curso",
                            "ZelvanoVorzoPista - encerrado depois de "}) {
    EXPECT_NE(log.find(linha), std::string::npos) << linha << "\n" << log;
  }
  EXPECT_EQ(log.find(kChavePista), std::string::npos);
  EXPECT_NE(Saida("saida2.txt").find("ZelvanoVorzoPista 26.03.5.1: ciclo de leitura a cada 100 ms"), std::string::npos)
      << Saida("saida2.txt");
}

// A fueling reply that lost a byte on the line (byte 30: read, it would be register 420 with a
// tenfold totalizer) is no record: nothing is stored or confirmed, and the next pass reads the
// record whole and stores it once.
TEST_F(HostLeituraPontaAPonta, RespostaCurtaUmByteNaoGravaEORegistroInteiroGravaUmaVez) {
  const std::string registro = RegistroCbc("0A", 42, 102000);
  sim_.GuardarAbastecimento(registro);
  sim_.Responder("(&A67)", RespostaSimulada::Imediata(std::string(registro).erase(29, 1)));
  GravarConfiguracao("PAUSA_LEITURA_MS=100\r\n");
  auto host = Iniciar("saida.txt");
  ASSERT_TRUE(teste::Aguardar([&] { return sim_.AbastecimentosGuardados() == 0 || !host->Vivo(); }, 60s)) << LogHost();
  // Passes with nothing new to read store nothing more.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(host->Vivo()) << Saida("saida.txt") << LogHost();
  Parar(*host, "saida.txt", 10s);
  EXPECT_EQ(Consultar("SELECT string_agg(regcbc || '|' || litros || '|' || encerrante_automacao || '|' || "
                      "coalesce(imprimiu, '-'), ',') FROM abastecimentos"),
            "42|20|1020|-")
      << LogHost();
  EXPECT_EQ(Confirmacoes(), 1);
  EXPECT_NE(LogHost().find("Abastecimento nao lido: resposta curta (66 de 67 caracteres)"), std::string::npos)
      << LogHost();
}

// A pause far longer than the test's limit: SIGTERM cuts it short.
TEST_F(HostLeituraPontaAPonta, SigtermCortaAPausa) {
  GravarConfiguracao("PAUSA_LEITURA_MS=60000\r\n");
  auto host = Iniciar("saida.txt");
  // The first pass ends as soon as it has connected to the controller; then the pause begins.
  ASSERT_TRUE(teste::Aguardar([&] { return LogHost().find("Equipamento Conectado") != std::string::npos || !host->Vivo(); },
                              60s, 50ms))
      << LogHost();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(host->Vivo()) << Saida("saida.txt") << LogHost();
  Parar(*host, "saida.txt", 10s);
  EXPECT_NE(LogHost().find("ZelvanoVorzoPista - encerrado depois de 1 passagem(ns)"), std::string::npos) << LogHost();
}

// A database that does not answer: the host ends with a failure code, the reason on its standard
// error (the journal) and in its log.
TEST(HostLeitura, SemBancoTerminaComFalhaEOMotivoNaSaidaDeErros) {
  teste::PastaTemporaria pasta;
  const fs::path bin = pasta / "bin";
  const fs::path raiz = pasta / "mirtelo";
  fs::create_directories(bin / "Conf");
  fs::create_directories(raiz);
  fs::copy_file(ExecutavelHost(), bin / kNomeHostLeitura);
  teste::PortaFechada fechada;
  teste::GravarArquivo(bin / "Conf" / "ZelvanoVorzo.ini", "[BANCO DE DADOS]\r\nIP=127.0.0.1\r\nPORTA=" +
                                                              fechada.Porta() + "\r\nESPERA_TENTATIVAS_MS=0\r\n");
  teste::Processo host({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", (bin / kNomeHostLeitura).string(),
                        (pasta / "erros.txt").string()},
                       {"MIRTELO_ROOT=" + raiz.string()}, pasta / "saida.txt");
  ASSERT_TRUE(host.Esperar(60s));
  EXPECT_EQ(host.Codigo(), kCodigoFalhaHost);
  const std::string motivo = "ZelvanoVorzoPista - o ciclo de leitura nao pode comecar: Erro ao conectar no banco de dados";
  EXPECT_NE(teste::LerArquivoInteiro(pasta / "erros.txt").find(motivo), std::string::npos)
      << teste::LerArquivoInteiro(pasta / "erros.txt");
  const std::string log =
      teste::LerArquivoInteiro(raiz / "LOG" / kNomeHostLeitura / (std::string(kNomeHostLeitura) + ".log"));
  EXPECT_NE(log.find(motivo), std::string::npos) << log;
  EXPECT_NE(log.find("Erro ao conectar no banco de dados:"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorzo
