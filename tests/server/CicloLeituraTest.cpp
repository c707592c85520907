// The host of the reading cycle: its loop and stop, its setting, how a restart ends it, and the
// executable itself against the simulated controller and the test database.
#include "forecourt/CicloLeitura.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "forecourt/CompanyTech.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/Maquina.hpp"
#include "server/HostLeituraTeste.hpp"
#include "server/Servico.hpp"
#include "support/PostgresSemParametro.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"
#include "support/SystemctlFalso.hpp"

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

// The limit of a lost host's session: its bounds, and the wait of a host refused at start.
TEST(CicloLeitura, LimiteDaSessaoDeUmHostPerdido) {
  struct Caso {
    const char* valor;  // nullptr: no key
    long segundos;
    bool avisa;
  };
  const Caso casos[] = {
      {nullptr, 60, false}, {"2", 2, false}, {"7200", 7200, false}, {"1", 60, true}, {"7201", 60, true}, {"x", 60, true},
  };
  teste::RaizTemporaria raiz;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.valor ? c.valor : "sem chave");
    teste::ApagarLog();
    const std::string ini = c.valor ? std::string("[SERVICO]\r\nLIMITE_SESSAO_PERDIDA_S=") + c.valor + "\r\n" : "";
    const TConfiguracaoCicloLeitura lida = LerConfiguracaoCicloLeitura(TIniArquivo::DeTexto(ini));
    EXPECT_EQ(lida.limiteSessao.count(), c.segundos);
    EXPECT_EQ(lida.pausa.count(), 1000);
    EXPECT_EQ(teste::LinhasDoLog("valor invalido para LIMITE_SESSAO_PERDIDA_S em [SERVICO]").size(), c.avisa ? 1u : 0u);
  }
  EXPECT_EQ(EsperaPorOutroProcesso(60s), 75s);
  EXPECT_EQ(EsperaPorOutroProcesso(4s), 5s);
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
using teste::Contem;
using teste::PastaTemporaria;
using teste::Processo;
using teste::SystemctlFalso;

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

  AguardarTravaLivre();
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

// The host run as the service's user, as README's unit runs it: /INSTALL has made the host's log
// folder for that user, and the host logs there; without it (the station's LOG is root's) the
// host has no log, and its start line says so instead of naming one.
TEST_F(HostLeituraPontaAPonta, ComoUsuarioDoServicoLogaNaPastaQueOInstallFaz) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root runs the host as another user";
  const passwd* conta = ::getpwnam("nobody");
  if (conta == nullptr) GTEST_SKIP() << "the system has no user nobody";
  const uid_t uid = conta->pw_uid;
  const gid_t gid = conta->pw_gid;
  GravarConfiguracao("PAUSA_LEITURA_MS=100\r\n");
  const fs::path pastaLog = raiz_.caminho() / "LOG" / kNomeHostLeitura;
  const fs::path arquivoLog = pastaLog / (std::string(kNomeHostLeitura) + ".log");
  PastaTemporaria unidades;
  SystemctlFalso systemctl(unidades.caminho());
  for (const bool instalado : {true, false}) {
    SCOPED_TRACE(instalado ? "depois do /INSTALL" : "sem a pasta do log");
    std::error_code ec;
    fs::remove_all(pastaLog, ec);
    fs::create_directories(pastaLog.parent_path());
    if (instalado) {
      TConfiguracaoServico servico;
      servico.usuario = "nobody";
      servico.pastaUnidades = unidades.caminho();
      servico.systemctl = systemctl.Caminho();
      ASSERT_EQ(InstalarServico(servico, bin_ / "ZelvanoVorzo"), 0) << teste::LerLog();
    }
    AguardarTravaLivre();
    Processo host({"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                   "--clear-groups", (bin_ / kNomeHostLeitura).string()},
                  {"MIRTELO_ROOT=" + raiz_.caminho().string(), "PGOPTIONS=-c search_path=" + Esquema() + ",public",
                   "XDG_RUNTIME_DIR="},
                  pasta_ / "como_usuario.txt");
    ASSERT_TRUE(teste::Aguardar([&] { return Contem(Saida("como_usuario.txt"), "ciclo de leitura a cada") || !host.Vivo(); },
                                60s));
    ASSERT_TRUE(host.Vivo()) << Saida("como_usuario.txt");
    Parar(host, "como_usuario.txt", 10s);
    const std::string saida = Saida("como_usuario.txt");
    if (instalado) {
      EXPECT_TRUE(Contem(saida, "ciclo de leitura a cada 100 ms (log em " + arquivoLog.string() + ")")) << saida;
      struct stat st {};
      ASSERT_EQ(::lstat(arquivoLog.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, uid);
      EXPECT_TRUE(Contem(LogHost(), "ZelvanoVorzoPista - configuracao ")) << LogHost();
    } else {
      EXPECT_TRUE(Contem(saida, "ciclo de leitura a cada 100 ms (sem log: o arquivo de log não pôde ser aberto)"))
          << saida;
      EXPECT_FALSE(Contem(saida, "(log em ")) << saida;
    }
  }
}

// Against a server before PostgreSQL 12, played by a stand-in that refuses tcp_user_timeout as
// such a server does, the host starts, reads and stores, and says once that its connection goes
// on without it.
TEST_F(HostLeituraPontaAPonta, ServidorSemTcpUserTimeoutLeEGrava) {
  TParametrosConexao banco = BancoDoHost();
  if (banco.servidor.find('/') != std::string::npos) GTEST_SKIP() << "the test server is not reached over TCP";
  teste::PostgresSemParametro antigo(banco.servidor, static_cast<std::uint16_t>(std::stoi(banco.porta)),
                                     "tcp_user_timeout");
  banco.servidor = "127.0.0.1";
  banco.porta = std::to_string(antigo.Porta());
  GravarConfiguracao(Principal(), "PAUSA_LEITURA_MS=100\r\n", teste::kIdentidadeHost, banco);
  sim_.GuardarAbastecimento(RegistroCbc("0A", 42, 102000));
  auto host = Iniciar("saida.txt");
  ASSERT_TRUE(teste::Aguardar([&] { return Confirmacoes() >= 1 || !host->Vivo(); }, 60s)) << LogHost();
  ASSERT_TRUE(host->Vivo()) << Saida("saida.txt") << LogHost();
  Parar(*host, "saida.txt", 10s);
  EXPECT_EQ(Consultar("SELECT string_agg(regcbc::text, ',') FROM abastecimentos"), "42");
  EXPECT_GE(antigo.Recusas(), 1);
  const std::string log = LogHost();
  const std::string linha = "O servidor do banco de dados nao conhece tcp_user_timeout";
  EXPECT_NE(log.find(linha), std::string::npos) << log;
  EXPECT_EQ(log.find(linha), log.rfind(linha)) << "said once\n" << log;
}

// A record the controller gives wrong once (an 'X' in its totalizer) and right the next time: the
// pass that could not convert it still sends the scheduled price of another product, and the
// record is stored and confirmed once.
TEST_F(HostLeituraPontaAPonta, RegistroIlegivelNaoParaAPassagemEDepoisEGravado) {
  const std::string bom = RegistroCbc("0A", 42, 102000);
  std::string ruim = bom;
  ruim[45] = 'X';
  sim_.Responder("(&A67)", teste::RespostaSimulada::Imediata(ruim));
  sim_.GuardarAbastecimento(bom);
  const std::string troca = "(" + equipamento::AdicionaChecksum("&U0C000519") + ")";
  sim_.Responder(troca, teste::RespostaSimulada::Imediata("(U0C)"));
  Sql("INSERT INTO preco_programado (controle, codpro, preco_previsto, situ, autorizada) "
      " VALUES (1, '00002', 5.19, 'N', 'S')");
  GravarConfiguracao("PAUSA_LEITURA_MS=100\r\n");

  auto host = Iniciar("saida.txt");
  ASSERT_TRUE(teste::Aguardar([&] { return Gravados() >= 1 || !host->Vivo(); }, 60s)) << LogHost();
  ASSERT_TRUE(host->Vivo()) << Saida("saida.txt") << LogHost();
  Parar(*host, "saida.txt", 10s);

  EXPECT_EQ(Consultar("SELECT string_agg(regcbc || '|' || bomba || '|' || litros || '|' || coalesce(imprimiu, '-'), "
                      "',') FROM abastecimentos"),
            "42|01|20|-");
  EXPECT_EQ(Confirmacoes(), 1);
  EXPECT_EQ(sim_.AbastecimentosGuardados(), 0u);
  EXPECT_EQ(Consultar("SELECT situ FROM preco_programado"), "S");
  // In the order the controller got them: the wrong read, the price, the right read, its
  // confirmation.
  std::vector<std::string> ordem;
  for (const auto& p : sim_.Pedidos())
    if (p.bytes == "(&A67)" || p.bytes == troca || p.bytes == "(&I)") ordem.push_back(p.bytes);
  ordem.resize(std::min<std::size_t>(ordem.size(), 4));
  EXPECT_EQ(ordem, (std::vector<std::string>{"(&A67)", troca, "(&A67)", "(&I)"}));
  const std::string log = LogHost();
  const std::string linha = "lerAbastecimentos: registro do concentrador " + Consultar("SELECT con_cd_concentrador "
                                                                                      " FROM concentrador") +
                            " nao convertido";
  EXPECT_NE(log.find(linha), std::string::npos) << log;
  EXPECT_EQ(log.find(linha), log.rfind(linha)) << "logged once\n" << log;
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

// A pause far longer than the test's limit: SIGTERM cuts it short. Under a unit of Type=notify,
// systemd hears that the host is ready once its cycle is connected, and hears of the stop at the
// signal, while the pass under way may still run.
TEST_F(HostLeituraPontaAPonta, SigtermCortaAPausa) {
  GravarConfiguracao("PAUSA_LEITURA_MS=60000\r\n");
  teste::AvisosSystemdFalsos systemd;
  auto host = Iniciar("saida.txt", {systemd.Ambiente()});
  EXPECT_EQ(systemd.Receber(60s), std::optional<std::string>("READY=1")) << LogHost();
  // The first pass ends as soon as it has connected to the controller; then the pause begins.
  ASSERT_TRUE(teste::Aguardar([&] { return LogHost().find("Equipamento Conectado") != std::string::npos || !host->Vivo(); },
                              60s, 50ms))
      << LogHost();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(host->Vivo()) << Saida("saida.txt") << LogHost();
  EXPECT_FALSE(systemd.Receber(0ms));
  Parar(*host, "saida.txt", 10s);
  EXPECT_EQ(systemd.Receber(0ms), std::optional<std::string>("STOPPING=1"));
  EXPECT_NE(LogHost().find("ZelvanoVorzoPista - encerrado depois de 1 passagem(ns)"), std::string::npos) << LogHost();
}

// A second host on the machine of a running one (beside it, or on a machine with a copy of its
// identity) reads nothing: its only controller is the first one's, so once it has tried for the
// time a dead host's session could last (a quarter more than its 4 s), it ends with the failure
// code, the reason on its standard error and in its log. Every fueling is stored once, by the
// first host, which goes on.
TEST_F(HostLeituraPontaAPonta, SegundoHostDaMesmaMaquinaNadaGravaETerminaDizendoPorque) {
  for (int i = 0; i < 3; ++i) sim_.GuardarAbastecimento(RegistroCbc("0A", 42 + i, 102000 + 2000 * i));
  GravarConfiguracao("PAUSA_LEITURA_MS=100\r\n");
  auto primeiro = Iniciar("saida1.txt");
  ASSERT_TRUE(teste::Aguardar([&] { return Gravados() >= 1 || !primeiro->Vivo(); }, 60s)) << LogHost();
  ASSERT_TRUE(primeiro->Vivo()) << Saida("saida1.txt") << LogHost();

  const Lugar outro = OutroLugar("segundo");
  GravarConfiguracao(outro, "PAUSA_LEITURA_MS=100\r\nLIMITE_SESSAO_PERDIDA_S=4\r\n", teste::kIdentidadeHost);
  const auto inicio = Relogio::now();
  auto segundo = Iniciar(outro, "saida2.txt", "erros2.txt");
  ASSERT_TRUE(segundo->Esperar(60s)) << "the second host did not end\n" << LogHost(outro);
  EXPECT_GE(Relogio::now() - inicio, 5s) << LogHost(outro);
  EXPECT_EQ(segundo->Codigo(), kCodigoFalhaHost) << Saida("saida2.txt") << LogHost(outro);
  EXPECT_NE(LogHost(outro).find("lidos por outro processo: tentando de novo por ate 5 s"), std::string::npos)
      << LogHost(outro);
  const std::string motivo = "ZelvanoVorzoPista - todos os concentradores desta maquina ja sao lidos por outro processo";
  EXPECT_NE(Saida("erros2.txt").find(motivo), std::string::npos) << Saida("erros2.txt");
  const std::string log = LogHost(outro);
  EXPECT_NE(log.find(motivo), std::string::npos) << log;
  EXPECT_NE(log.find("Concentrador " + Consultar("SELECT con_cd_concentrador FROM concentrador") +
                     " ja e lido por outro processo (sessao "),
            std::string::npos)
      << log;

  ASSERT_TRUE(teste::Aguardar([&] { return sim_.AbastecimentosGuardados() == 0 || !primeiro->Vivo(); }, 60s))
      << LogHost();
  ASSERT_TRUE(primeiro->Vivo()) << Saida("saida1.txt") << LogHost();
  Parar(*primeiro, "saida1.txt", 10s);
  EXPECT_EQ(Consultar("SELECT string_agg(regcbc || '|' || coalesce(imprimiu, '-'), ',' ORDER BY regcbc) "
                      " FROM abastecimentos"),
            "42|-,43|-,44|-");
  EXPECT_EQ(Confirmacoes(), 3);
  // The second host never spoke to the controller.
  EXPECT_EQ(sim_.Conexoes(teste::CanalSimulado::Principal), 1);
}

// A TCP relay between one client and the database server that can vanish as the machine of a
// host that lost its power does: it stops forwarding, and the server's end of its link is closed
// in the kernel's repair mode, which sends neither a FIN nor a reset. The server hears of it only
// when a keepalive probe of its own finds nobody there.
class RetransmissorQueSome {
 public:
  RetransmissorQueSome(const std::string& ipServidor, int portaServidor) {
    escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(escuta_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(escuta_, 1) != 0 ||
        ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("relay: no listening socket");
    porta_ = ntohs(a.sin_port);
    servidor_.sin_family = AF_INET;
    servidor_.sin_port = htons(static_cast<uint16_t>(portaServidor));
    if (::inet_pton(AF_INET, ipServidor.c_str(), &servidor_.sin_addr) != 1)
      throw std::runtime_error("relay: the server is no IPv4 address");
    thread_ = std::thread([this] { Executar(); });
  }
  ~RetransmissorQueSome() {
    Parar();
    for (int fd : {escuta_, cliente_, servidor_fd_})
      if (fd >= 0) ::close(fd);
  }
  int Porta() const { return porta_; }

  // Stops forwarding and drops the server's end without a word; false when the system refuses
  // the repair mode (it needs CAP_NET_ADMIN).
  bool Sumir() {
    Parar();
    const int um = 1;
    if (servidor_fd_ < 0 || ::setsockopt(servidor_fd_, IPPROTO_TCP, TCP_REPAIR, &um, sizeof um) != 0) return false;
    ::close(servidor_fd_);
    servidor_fd_ = -1;
    return true;
  }

 private:
  void Parar() {
    parar_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  void Executar() {
    while (!parar_.load()) {
      if (cliente_ < 0) {
        pollfd p{escuta_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        cliente_ = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
        servidor_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(servidor_fd_, reinterpret_cast<sockaddr*>(&servidor_), sizeof servidor_) != 0) return;
        continue;
      }
      pollfd p[2] = {{cliente_, POLLIN, 0}, {servidor_fd_, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[16384];
        const ssize_t lidos = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (lidos <= 0) return;  // one end closed: forward no more
        if (::send(i == 0 ? servidor_fd_ : cliente_, buf, static_cast<std::size_t>(lidos), MSG_NOSIGNAL) != lidos)
          return;
      }
    }
  }

  int escuta_ = -1;
  int cliente_ = -1;
  int servidor_fd_ = -1;
  int porta_ = 0;
  sockaddr_in servidor_{};
  std::atomic<bool> parar_{false};
  std::thread thread_;
};

// A host whose machine died: its session outlives it, holding the controller's lock, and the
// host systemd starts again finds the controller read by another process. The dead host's cycle
// had bounded its session (8 s here), so the server ends it within that; the new host, trying
// again meanwhile, names the holder, then reads the controller and stores its fueling.
TEST_F(HostLeituraPontaAPonta, HostMortoLiberaOConcentradorDentroDoLimite) {
  const TParametrosConexao banco = Parametros();
  std::unique_ptr<RetransmissorQueSome> rede;
  try {
    rede = std::make_unique<RetransmissorQueSome>(banco.servidor, std::stoi(banco.porta));
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  constexpr auto kLimite = 8s;
  auto ambiente = std::make_shared<TAmbientePista>(AmbientePistaPadrao(kLimite));
  ambiente->maquina = [] { return std::string(teste::kIdentidadeHost); };
  ambiente->reiniciar = [] { ADD_FAILURE() << "the dead host's cycle asked for a restart"; };
  ambiente->conectar = [&] {
    TParametrosConexao p = banco;
    p.servidor = "127.0.0.1";
    p.porta = std::to_string(rede->Porta());
    p.keepalive = KeepaliveDoLimite(kLimite);
    return TConexao::Conectar(p);
  };
  auto morto = std::make_unique<TAutomacao>(ambiente);
  morto->ProcessoLeitura();
  ASSERT_TRUE(morto->Concentradores()[0].Conectado()) << teste::LerLog();
  const std::string sessao(morto->Conexao().Executar("SELECT pg_backend_pid()").Texto(0, 0));
  if (!rede->Sumir()) GTEST_SKIP() << "no TCP repair mode here (CAP_NET_ADMIN)";
  const auto morte = Relogio::now();
  morto.reset();
  ASSERT_EQ(Consultar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + sessao), "1")
      << "the server saw the host go";

  sim_.GuardarAbastecimento(RegistroCbc("0A", 42, 102000));
  GravarConfiguracao("PAUSA_LEITURA_MS=100\r\nLIMITE_SESSAO_PERDIDA_S=8\r\n");
  auto host = Iniciar("saida.txt");
  ASSERT_TRUE(teste::Aguardar([&] { return Gravados() >= 1 || !host->Vivo(); }, 30s)) << LogHost();
  EXPECT_LE(Relogio::now() - morte, kLimite + 3s) << LogHost();
  ASSERT_TRUE(host->Vivo()) << Saida("saida.txt") << LogHost();
  Parar(*host, "saida.txt", 10s);
  EXPECT_EQ(Consultar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + sessao), "0");
  EXPECT_EQ(Consultar("SELECT string_agg(regcbc || '|' || coalesce(imprimiu, '-'), ',') FROM abastecimentos"), "42|-");
  const std::string log = LogHost();
  EXPECT_NE(log.find("ja e lido por outro processo (sessao " + sessao + " "), std::string::npos) << log;
  EXPECT_NE(log.find("lidos por outro processo: tentando de novo por ate 10 s"), std::string::npos) << log;
}

// Two machines, each with a controller of its own (the second controller given to the second
// machine's identity): their hosts run side by side and each stores its controller's fuelings.
TEST_F(HostLeituraPontaAPonta, DuasMaquinasComUmConcentradorCadaGravamOsSeus) {
  teste::ConcentradorSimulado sim2;
  TConcentrador c = ConcentradorCbc06(sim2.PortaPrincipal(), "MAQUINA-B");
  ASSERT_TRUE(TConcentradorDao(Banco()).incluir(c));
  Sql("UPDATE concentrador SET con_ds_mac = 'MAQUINA-A' WHERE con_cd_concentrador <> " +
      std::to_string(c.con_cd_concentrador));
  // Nozzle 04 of the second controller, a copy of nozzle 01.
  Sql("CREATE TEMP TABLE bico_novo AS SELECT * FROM bombas WHERE codbom = '01'; "
      "UPDATE bico_novo SET codbom = '04', codcb = '0D', idq = 4, bic_cd_concentrador = " +
      std::to_string(c.con_cd_concentrador) + "; INSERT INTO bombas SELECT * FROM bico_novo; DROP TABLE bico_novo");
  for (int i = 0; i < 2; ++i) {
    sim_.GuardarAbastecimento(RegistroCbc("0A", 42 + i, 102000 + 2000 * i));
    sim2.GuardarAbastecimento(RegistroCbc("0D", 70 + i, 102000 + 2000 * i));
  }
  GravarConfiguracao(Principal(), "PAUSA_LEITURA_MS=100\r\n", "MAQUINA-A");
  const Lugar b = OutroLugar("maquina-b");
  GravarConfiguracao(b, "PAUSA_LEITURA_MS=100\r\n", "MAQUINA-B");
  auto hostA = Iniciar("saida-a.txt");
  auto hostB = Iniciar(b, "saida-b.txt");
  ASSERT_TRUE(teste::Aguardar(
      [&] {
        return (sim_.AbastecimentosGuardados() == 0 && sim2.AbastecimentosGuardados() == 0) || !hostA->Vivo() ||
               !hostB->Vivo();
      },
      60s))
      << LogHost() << LogHost(b);
  ASSERT_TRUE(hostA->Vivo()) << Saida("saida-a.txt") << LogHost();
  ASSERT_TRUE(hostB->Vivo()) << Saida("saida-b.txt") << LogHost(b);
  Parar(*hostA, "saida-a.txt", 10s);
  Parar(*hostB, "saida-b.txt", 10s);
  EXPECT_EQ(Consultar("SELECT string_agg(bomba || '|' || regcbc || '|' || coalesce(imprimiu, '-'), ',' "
                      " ORDER BY bomba, regcbc) FROM abastecimentos"),
            "01|42|-,01|43|-,04|70|-,04|71|-");
  EXPECT_EQ(LogHost().find("lido por outro processo"), std::string::npos) << LogHost();
  EXPECT_EQ(LogHost(b).find("lido por outro processo"), std::string::npos) << LogHost(b);
}

// A database that does not answer: the host ends with a failure code, the reason on its standard
// error (the journal) and in its log.
// A copy of the host in a folder of its own, its settings beside it and a station root of its own.
struct HostNaPasta {
  teste::PastaTemporaria pasta;
  const fs::path bin = pasta / "bin";
  const fs::path raiz = pasta / "mirtelo";
  explicit HostNaPasta(const std::string& ini) {
    fs::create_directories(bin / "Conf");
    fs::create_directories(raiz);
    fs::copy_file(ExecutavelHost(), bin / kNomeHostLeitura);
    teste::GravarArquivo(bin / "Conf" / "ZelvanoVorzo.ini", ini);
  }
};

TEST(HostLeitura, SemBancoTerminaComFalhaEOMotivoNaSaidaDeErros) {
  teste::PortaFechada fechada;
  HostNaPasta local("[BANCO DE DADOS]\r\nIP=127.0.0.1\r\nPORTA=" + fechada.Porta() + "\r\nESPERA_TENTATIVAS_MS=0\r\n");
  const fs::path& pasta = local.pasta.caminho();
  const fs::path& bin = local.bin;
  const fs::path& raiz = local.raiz;
  // Under a unit of Type=notify: never ready.
  teste::AvisosSystemdFalsos systemd;
  teste::Processo host({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", (bin / kNomeHostLeitura).string(),
                        (pasta / "erros.txt").string()},
                       {"MIRTELO_ROOT=" + raiz.string(), systemd.Ambiente()}, pasta / "saida.txt");
  ASSERT_TRUE(host.Esperar(60s));
  EXPECT_EQ(host.Codigo(), kCodigoFalhaHost);
  EXPECT_EQ(systemd.Receber(0ms), std::nullopt);
  const std::string motivo = "ZelvanoVorzoPista - o ciclo de leitura nao pode comecar: Erro ao conectar no banco de dados";
  EXPECT_NE(teste::LerArquivoInteiro(pasta / "erros.txt").find(motivo), std::string::npos)
      << teste::LerArquivoInteiro(pasta / "erros.txt");
  const std::string log =
      teste::LerArquivoInteiro(raiz / "LOG" / kNomeHostLeitura / (std::string(kNomeHostLeitura) + ".log"));
  EXPECT_NE(log.find(motivo), std::string::npos) << log;
  EXPECT_NE(log.find("Erro ao conectar no banco de dados:"), std::string::npos) << log;
}

// A stop while the host still tries a database that refuses: the attempts end there and the host
// ends as stopped (code 0), never ready, with no restart asked for.
TEST(HostLeitura, SigtermNasTentativasDoInicioEncerraComoParada) {
  teste::PortaFechada fechada;
  // The default pause: ten attempts take some 27 s.
  HostNaPasta local("[BANCO DE DADOS]\r\nIP=127.0.0.1\r\nPORTA=" + fechada.Porta() +
                    "\r\nESPERA_TENTATIVAS_MS=3000\r\n\r\n[AUTOMACAO]\r\nIDENTIFICADOR_MAQUINA=" +
                    teste::kIdentidadeHost + "\r\n");
  const fs::path& pasta = local.pasta.caminho();
  const fs::path& bin = local.bin;
  const fs::path& raiz = local.raiz;
  teste::AvisosSystemdFalsos systemd;
  teste::Processo host({(bin / kNomeHostLeitura).string()}, {"MIRTELO_ROOT=" + raiz.string(), systemd.Ambiente()},
                       pasta / "saida.txt");
  const fs::path arquivoLog = raiz / "LOG" / kNomeHostLeitura / (std::string(kNomeHostLeitura) + ".log");
  const auto log = [&] { return teste::LerArquivoInteiro(arquivoLog); };
  ASSERT_TRUE(teste::Aguardar([&] { return teste::Contem(log(), "Tentativa 2 falhou ao conectar") || !host.Vivo(); },
                              60s))
      << log();
  ASSERT_TRUE(host.Vivo()) << log();
  host.Sinal(SIGTERM);
  // The pauses still ahead are 3 s each, eight of them at this point: the end comes well before.
  ASSERT_TRUE(host.Esperar(10s)) << "still starting 10 s after SIGTERM\n" << log();
  EXPECT_EQ(host.Codigo(), 0) << teste::LerArquivoInteiro(pasta / "saida.txt");
  const std::string texto = log();
  EXPECT_TRUE(teste::Contem(texto, "Tentativas encerradas: parada pedida")) << texto;
  EXPECT_TRUE(teste::Contem(texto, "ZelvanoVorzoPista - parada pedida durante as tentativas de conexao do inicio"))
      << texto;
  EXPECT_FALSE(teste::Contem(texto, "Tentativa 10/10")) << texto;
  EXPECT_FALSE(teste::Contem(texto, "Reinicia Processo!")) << texto;
  EXPECT_FALSE(teste::Contem(texto, "o ciclo de leitura nao pode comecar")) << texto;
  EXPECT_EQ(systemd.Receber(0ms), std::optional<std::string>("STOPPING=1"));
  EXPECT_FALSE(systemd.Receber(0ms));
}

// A machine without identity (no machine id, nothing in the settings) would claim every free
// controller with an empty one: the host does not start, and says why on its standard error and
// in its log, before it asks anything of the database.
TEST(HostLeitura, SemIdentidadeDaMaquinaNaoComecaEDizPorque) {
  teste::RaizTemporaria raiz;
  teste::PastaTemporaria semIdentidade;
  DefinirMaquina(std::make_shared<plataforma::MaquinaLinux>(semIdentidade.caminho()));
  ASSERT_EQ(LerMachineGuid(), "");
  // What the host changes in the calling thread and the process, put back afterwards.
  sigset_t mascara;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mascara), 0);
  struct sigaction sigpipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &sigpipe), 0);
  testing::internal::CaptureStderr();
  const int codigo = ExecutarHostLeitura();
  const std::string erros = testing::internal::GetCapturedStderr();
  ::pthread_sigmask(SIG_SETMASK, &mascara, nullptr);
  ::sigaction(SIGPIPE, &sigpipe, nullptr);
  DefinirMaquina({});

  EXPECT_EQ(codigo, kCodigoFalhaHost);
  const std::string motivo = "ZelvanoVorzoPista - o ciclo de leitura nao pode comecar: Esta máquina não tem identidade";
  EXPECT_NE(erros.find(motivo), std::string::npos) << erros;
  const std::string log = teste::LerLog();
  EXPECT_NE(log.find(RemoverAcentos(motivo)), std::string::npos) << log;
  EXPECT_EQ(log.find("getConexao"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorzo
