// End to end: the real executable, copied into a folder of its own, serving on a free loopback port
// against the test PostgreSQL, called by real SOAP clients.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Banco.hpp"
#include "support/BancoTeste.hpp"
#include "support/ChamadaSoap.hpp"
#include "support/EsquemaTeste.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"
#include "support/SystemctlFalso.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorzo::teste::GravarArquivo;
using vorzo::teste::LerArquivoInteiro;
using vorzo::teste::Aguardar;
using vorzo::teste::ExecutavelServidor;
using vorzo::teste::PortaAceita;
using vorzo::teste::PortaLivre;
using vorzo::teste::Processo;
using vorzo::teste::EnvelopeWebchamada;
using vorzo::teste::RetornoWebchamada;

constexpr const char* kUrn = vorzo::teste::kUrnWebchamada;
constexpr const char* kOk = "{\"RET\":0}";
constexpr const char* kTokenInvalido = "{\"RET\":1,\"MEN\":\"Token inválido.\"}";
constexpr const char* kNaoEncontrada = "{\"RET\":1,\"MEN\":\"Função não encontrada!\"}";
constexpr const char* kSemBanco =
    "{\"RET\":1,\"MEN\":\"Erro ao conectar no banco de dados\"}";

using vorzo::teste::Contem;
using vorzo::teste::Vezes;

fs::path ClienteZeep() { return fs::path(__FILE__).parent_path() / "clientes" / "zeep_webchamada.py"; }


struct Resposta {
  bool ok = false;
  int status = 0;
  std::string corpo;
  std::string tipo;
};

class PontaAPonta : public ::testing::Test {
 protected:
  void SetUp() override {
    VORZO_EXIGIR_BANCO();
    fs::create_directories(bin_);
    fs::copy_file(ExecutavelServidor(), exe_);
    banco_ = *vorzo::teste::ParametrosBancoDeTeste();
  }

  // The server's own settings file beside its executable; written whole and renamed into place,
  // because the running server reads it on every call.
  void GravarIni(const vorzo::TParametrosConexao& p, const std::optional<std::string>& token,
                 const std::string& mais = "") {
    const std::string t = vorzo::teste::TextoIniServidor(p, token) + mais;
    const fs::path ini = bin_ / "Conf" / "ZelvanoVorzo.ini";
    GravarArquivo(ini.string() + ".novo", t);
    fs::rename(ini.string() + ".novo", ini);
  }
  void GravarIni() { GravarIni(banco_, token_); }
  // The same settings with a port where no database listens, and a shorter pause between the
  // connection attempts than the three seconds of the default.
  void BancoInacessivel() {
    vorzo::TParametrosConexao p = banco_;
    p.porta = std::to_string(PortaLivre());
    p.esperaTentativas = std::chrono::milliseconds(1000);
    GravarIni(p, token_);
  }

  std::unique_ptr<Processo> Executar(const std::vector<std::string>& argumentos, const std::string& saida,
                                     const std::vector<std::string>& ambiente = {}) {
    std::vector<std::string> linha{exe_.string()};
    linha.insert(linha.end(), argumentos.begin(), argumentos.end());
    std::vector<std::string> variaveis{"MIRTELO_ROOT=" + raiz_.string()};
    variaveis.insert(variaveis.end(), ambiente.begin(), ambiente.end());
    auto p = std::make_unique<Processo>(linha, variaveis, pasta_ / saida);
    EXPECT_TRUE(p->Iniciado());
    return p;
  }

  // Starts the service on a free port and waits until it accepts connections.
  std::unique_ptr<Processo> IniciarServidor(int porta = 0) {
    porta_ = porta ? porta : PortaLivre();
    auto p = Executar({"--porta=" + std::to_string(porta_), "--endereco=127.0.0.1"}, "servidor.txt");
    EXPECT_TRUE(Aguardar([&] { return PortaAceita(porta_) || !p->Vivo(); }, 30s));
    EXPECT_TRUE(p->Vivo()) << Log() << LerArquivoInteiro(pasta_ / "servidor.txt");
    return p;
  }

  Resposta Post(const std::string& corpo, std::chrono::seconds espera = 20s) {
    httplib::Client c("127.0.0.1", porta_);
    c.set_read_timeout(espera);
    auto r = c.Post("/soap/IZelvanoVorzoServer",
                    {{"SOAPAction", std::string("\"") + kUrn + "#webchamada\""}}, corpo, "text/xml; charset=utf-8");
    if (!r) return {};
    return {true, r->status, r->body, r->get_header_value("Content-Type")};
  }
  Resposta Get(const std::string& caminho) {
    httplib::Client c("127.0.0.1", porta_);
    auto r = c.Get(caminho.c_str());
    if (!r) return {};
    return {true, r->status, r->body, r->get_header_value("Content-Type")};
  }

  // Through python3-zeep, which builds its call from our WSDL.
  std::string Zeep(const std::string& funcao, const std::string& parametro, const std::string& token) {
    const std::string wsdl = "http://127.0.0.1:" + std::to_string(porta_) + "/wsdl/IZelvanoVorzoServer";
    Processo p({"/usr/bin/python3", ClienteZeep().string(), wsdl, funcao, parametro},
               {"VORZO_TOKEN=" + token, "PYTHONDONTWRITEBYTECODE=1"}, pasta_ / "zeep.txt");
    EXPECT_TRUE(p.Esperar(90s));
    const std::string saida = LerArquivoInteiro(pasta_ / "zeep.txt");
    EXPECT_EQ(p.Codigo(), 0) << saida;
    return saida;
  }

  // The unit folder and a systemctl that notes each call's arguments in chamadas_, and the section
  // SERVICO that names both.
  std::string SecaoServicoFalso() {
    fs::create_directories(unidades_);
    GravarArquivo(systemctl_, "#!/bin/sh\necho \"$*\" >> '" + chamadas_.string() + "'\n");
    fs::permissions(systemctl_, fs::perms::owner_all);
    return "\r\n[SERVICO]\r\nPASTA_UNIDADES=" + unidades_.string() + "\r\nSYSTEMCTL=" + systemctl_.string() + "\r\n";
  }

  std::string Log() { return LerArquivoInteiro(raiz_ / "LOG" / "ZelvanoVorzo" / "ZelvanoVorzo.log"); }
  // A running service writes its log through the queued writer: a line shows up shortly after.
  bool LogMostra(const std::string& parte, std::chrono::milliseconds limite = 10s) {
    return Aguardar([&] { return Contem(Log(), parte); }, limite);
  }

  void Parar(Processo& p) {
    p.Sinal(SIGTERM);
    ASSERT_TRUE(p.Esperar(45s));
    EXPECT_EQ(p.Codigo(), 0);
  }

  vorzo::teste::PastaTemporaria pasta_;
  fs::path bin_ = pasta_ / "bin";
  fs::path exe_ = bin_ / "ZelvanoVorzo";
  fs::path raiz_ = pasta_ / "mirtelo";
  fs::path unidades_ = pasta_ / "system";
  fs::path systemctl_ = pasta_ / "systemctl";
  fs::path chamadas_ = pasta_ / "chamadas.txt";
  vorzo::TParametrosConexao banco_;
  std::string token_ = vorzo::teste::TokenAleatorio("tk-");
  int porta_ = 0;
};

TEST_F(PontaAPonta, PingPeloZeepLendoNossoWsdl) {
  GravarIni();
  auto servidor = IniciarServidor();
  EXPECT_EQ(Zeep("PING", "{}", token_), kOk);
  EXPECT_EQ(Zeep("PING", "{}", "outro-token"), kTokenInvalido);
  EXPECT_EQ(Zeep("ping", "{}", token_), kNaoEncontrada);
  Parar(*servidor);
}

TEST_F(PontaAPonta, PedidoRpcEncodedDeTerminaisAntigos) {
  GravarIni();
  auto servidor = IniciarServidor();
  struct Caso {
    const char* funcao;
    std::string token;
    const char* resposta;
  };
  const std::vector<Caso> casos = {
      {"PING", token_, kOk},
      {"PING", token_ + "x", kTokenInvalido},
      {"PING", token_.substr(0, token_.size() - 1), kTokenInvalido},
      {"PING", "", kTokenInvalido},
      {"ping", token_, kNaoEncontrada},
      {"PING ", token_, kNaoEncontrada},
      {" PING", token_, kNaoEncontrada},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string("[") + c.funcao + "] " + c.token);
    const Resposta r = Post(EnvelopeWebchamada(c.funcao, "{}", c.token));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.tipo, "text/xml; charset=\"utf-8\"");
    EXPECT_TRUE(Contem(r.corpo, "webchamadaResponse")) << r.corpo;
    EXPECT_TRUE(Contem(r.corpo, kUrn)) << r.corpo;
    EXPECT_EQ(RetornoWebchamada(r.corpo), c.resposta) << r.corpo;
  }
  // Something that is not a call at all is answered with a fault, and the server goes on.
  const Resposta quebrado = Post("<SOAP-ENV:Envelope><nada>");
  ASSERT_TRUE(quebrado.ok);
  EXPECT_EQ(quebrado.status, 500);
  EXPECT_TRUE(Contem(quebrado.corpo, "SOAP-ENV:Client")) << quebrado.corpo;
  EXPECT_EQ(RetornoWebchamada(Post(EnvelopeWebchamada("PING", "{}", token_)).corpo), kOk);
  Parar(*servidor);
}

TEST_F(PontaAPonta, PaginaDeInformacaoEWsdl) {
  GravarIni();
  auto servidor = IniciarServidor();
  struct Caso {
    const char* caminho;
    const char* tipo;
    std::vector<std::string> contem;
  };
  const std::string soap = "http://127.0.0.1:" + std::to_string(porta_) + "/soap/IZelvanoVorzoServer";
  const std::vector<Caso> casos = {
      {"/", "text/html", {"IZelvanoVorzoServer", "webchamada"}},
      {"/nao/existe", "text/html", {"IZelvanoVorzoServer"}},
      {"/wsdl/IZelvanoVorzoServer", "text/xml", {std::string("namespace=\"") + kUrn + "\"", "style=\"rpc\"",
                                                  "use=\"encoded\"", "location=\"" + soap + "\""}},
      {"/WSDL", "text/xml", {std::string("namespace=\"") + kUrn + "\""}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.caminho);
    const Resposta r = Get(c.caminho);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.tipo.rfind(c.tipo, 0), 0u) << r.tipo;
    for (const auto& parte : c.contem) EXPECT_TRUE(Contem(r.corpo, parte)) << parte << "\n" << r.corpo;
  }
  Parar(*servidor);
}

TEST_F(PontaAPonta, SemTokenConfiguradoTodaChamadaERecusada) {
  struct Caso {
    const char* nome;
    std::optional<std::string> configurado;
  };
  const std::vector<Caso> casos = {{"sem a chave", std::nullopt}, {"chave vazia", ""}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    GravarIni(banco_, c.configurado);
    fs::remove(raiz_ / "LOG" / "ZelvanoVorzo" / "ZelvanoVorzo.log");
    auto servidor = IniciarServidor();
    EXPECT_TRUE(LogMostra("nenhum token de acesso configurado")) << Log();
    for (const std::string& token : {std::string(), std::string("qualquer")}) {
      EXPECT_EQ(RetornoWebchamada(Post(EnvelopeWebchamada("PING", "{}", token)).corpo), kTokenInvalido);
    }
    Parar(*servidor);
  }
}

TEST_F(PontaAPonta, LogNuncaGuardaOToken) {
  GravarIni();
  auto servidor = IniciarServidor();
  const std::string errado = vorzo::teste::TokenAleatorio("tk-");
  EXPECT_EQ(Zeep("PING", "{}", token_), kOk);
  EXPECT_EQ(RetornoWebchamada(Post(EnvelopeWebchamada("PING", "{}", token_)).corpo), kOk);
  EXPECT_EQ(RetornoWebchamada(Post(EnvelopeWebchamada("PING", "{}", errado)).corpo), kTokenInvalido);
  EXPECT_EQ(RetornoWebchamada(Post(EnvelopeWebchamada("nao existe", "{\"TOKEN\":\"" + token_ + "\"}", token_)).corpo), kNaoEncontrada);
  EXPECT_EQ(Post("<SOAP-ENV:Envelope><token>" + token_ + "</token>").status, 500);
  Parar(*servidor);
  const std::string log = Log();
  ASSERT_TRUE(Contem(log, "Funcao:PING")) << log;
  EXPECT_FALSE(Contem(log, token_)) << log;
  EXPECT_FALSE(Contem(log, errado)) << log;
}

// Envelopes in encodings whose conversion fails on their bytes: libxml2's own handlers would write
// those bytes (and whatever else the body holds, the token too) to the journal. The service's
// stdout and stderr stay free of them on every thread that serves a call.
TEST_F(PontaAPonta, EnvelopeComCodificacaoRuimNaoEscreveNoStderr) {
  GravarIni();
  auto servidor = IniciarServidor();
  const std::string bytes("\xFF\xFE\x00\x01\x8E\xFF", 6);
  for (const char* codificacao : {"EUC-JP", "Shift_JIS", "ISO-2022-JP"}) {
    SCOPED_TRACE(codificacao);
    std::string envelope = EnvelopeWebchamada(bytes, "{}", token_);
    const std::string declaracao = "<?xml version=\"1.0\"?>";
    ASSERT_EQ(envelope.rfind(declaracao, 0), 0u);
    envelope.replace(0, declaracao.size(), std::string("<?xml version=\"1.0\" encoding=\"") + codificacao + "\"?>");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Post(envelope).status, 500);
  }
  // A good call after them still gets through.
  EXPECT_EQ(RetornoWebchamada(Post(EnvelopeWebchamada("PING", "{}", token_)).corpo), kOk);
  Parar(*servidor);
  const std::string saida = LerArquivoInteiro(pasta_ / "servidor.txt");
  EXPECT_FALSE(Contem(saida, "encoding error")) << saida;
  EXPECT_FALSE(Contem(saida, "conversion failed")) << saida;
  EXPECT_FALSE(Contem(saida, "0xFF")) << saida;
  EXPECT_FALSE(Contem(saida, token_)) << saida;
}

// What the start tells on its output, which the journal keeps: a restart limit too short for a
// sale's NFC-e send is warned of there as well as in the log, and the listening line names the
// log only when this process can write it.
TEST_F(PontaAPonta, SaidaDoInicioAvisaDoLimiteENomeiaSoUmLogQueAbre) {
  const fs::path arquivoLog = raiz_ / "LOG" / "ZelvanoVorzo" / "ZelvanoVorzo.log";
  struct Caso {
    const char* nome;
    bool logAbre;
  };
  for (const Caso& c : {Caso{"log que abre", true}, Caso{"log que nao abre", false}}) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    fs::remove_all(raiz_ / "LOG", ec);
    // A folder where the file should be: not even root opens it for writing.
    if (!c.logAbre) fs::create_directories(arquivoLog);
    GravarIni(banco_, token_, "\r\n[SERVICO]\r\nLIMITE_REINICIO=30\r\n");
    auto servidor = IniciarServidor();
    Parar(*servidor);
    const std::string saida = LerArquivoInteiro(pasta_ / "servidor.txt");
    EXPECT_TRUE(Contem(saida, "ServicoVorzo - AVISO: LIMITE_REINICIO (30 s) não cobre o prazo de envio da NFC-e"))
        << saida;
    const size_t escutando = saida.find(": escutando em 127.0.0.1:" + std::to_string(porta_));
    ASSERT_NE(escutando, std::string::npos) << saida;
    const std::string linha = saida.substr(escutando, saida.find('\n', escutando) - escutando);
    if (c.logAbre) {
      EXPECT_TRUE(Contem(linha, "(log em " + arquivoLog.string() + ")")) << linha;
      EXPECT_TRUE(Contem(Log(), "LIMITE_REINICIO (30 s) nao cobre")) << Log();
    } else {
      EXPECT_FALSE(Contem(linha, arquivoLog.string())) << linha;
      EXPECT_TRUE(Contem(linha, "(sem log: o arquivo de log não pôde ser aberto)")) << linha;
      EXPECT_TRUE(Contem(saida, "não foi possível abrir o log " + arquivoLog.string())) << saida;
    }
  }
}

// The database away: the call waits between its ten connection attempts (a second apart here),
// and is in flight when SIGTERM arrives; it still gets its answer, the unreachable database's.
TEST_F(PontaAPonta, SigtermEsperaAChamadaEmCursoNoBancoInacessivelEFechaAPorta) {
  GravarIni();
  auto servidor = IniciarServidor();
  BancoInacessivel();
  Resposta resposta;
  std::atomic<bool> respondeu{false};
  std::thread cliente([&] {
    resposta = Post(EnvelopeWebchamada("PING", "{}", token_), 60s);
    respondeu = true;
  });
  ASSERT_TRUE(LogMostra("Tentativa 4 falhou ao conectar", 30s)) << Log();

  servidor->Sinal(SIGTERM);
  ASSERT_TRUE(LogMostra("ServicoVorzo - sinal 15 recebido: encerrando", 10s)) << Log();
  // The port still answers while the call waits: with the restart's fault, never served.
  const Resposta durante = Post(EnvelopeWebchamada("PING", "{}", token_), 10s);
  ASSERT_TRUE(durante.ok);
  EXPECT_EQ(durante.status, 500) << durante.corpo;
  EXPECT_TRUE(Contem(durante.corpo, "O servidor está reiniciando; envie a chamada novamente em instantes."))
      << durante.corpo;
  EXPECT_FALSE(respondeu);
  EXPECT_TRUE(servidor->Vivo());

  cliente.join();
  ASSERT_TRUE(resposta.ok);
  EXPECT_EQ(resposta.status, 200);
  EXPECT_EQ(RetornoWebchamada(resposta.corpo), kSemBanco) << resposta.corpo;

  ASSERT_TRUE(servidor->Esperar(20s));
  EXPECT_EQ(servidor->Codigo(), 0);
  EXPECT_FALSE(PortaAceita(porta_));
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "Tentativa 10/10")) << log;
  EXPECT_TRUE(Contem(log, "ServicoVorzo - sinal 15 recebido: encerrando")) << log;
  EXPECT_TRUE(Contem(log, "ServicoVorzo - servidor web parado.")) << log;
  EXPECT_LT(log.find("sinal 15 recebido"), log.find("Retorno:{\"RET\":1")) << log;
}

// Slow terminals cost no worker: 200 connections sending their headers a byte a second leave
// PING answering at once, and each of them is dropped at the headers' deadline.
// A stop while the start still tries a database that refuses: the attempts end there, and the
// process ends as stopped (code 0, so that systemd counts the stop it asked for, not a failed
// start), saying so in its log.
TEST_F(PontaAPonta, SigtermNasTentativasDoInicioEncerraComoParada) {
  vorzo::teste::PortaFechada fechada;
  vorzo::TParametrosConexao p = banco_;
  p.servidor = "127.0.0.1";
  p.porta = fechada.Porta();
  // The default pause: ten attempts take some 27 s.
  p.esperaTentativas = 3000ms;
  GravarIni(p, token_);
  vorzo::teste::AvisosSystemdFalsos systemd;
  porta_ = PortaLivre();
  auto servidor = Executar({"--porta=" + std::to_string(porta_), "--endereco=127.0.0.1"}, "servidor.txt",
                           {systemd.Ambiente()});
  ASSERT_TRUE(LogMostra("Tentativa 2 falhou ao conectar", 60s)) << Log();
  servidor->Sinal(SIGTERM);
  // The pauses still ahead are 3 s each, eight of them at this point: the end comes well before.
  ASSERT_TRUE(servidor->Esperar(10s)) << "still starting 10 s after SIGTERM\n" << Log();
  EXPECT_EQ(servidor->Codigo(), 0) << LerArquivoInteiro(pasta_ / "servidor.txt");
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "Tentativas encerradas: parada pedida")) << log;
  EXPECT_TRUE(Contem(log, "ServicoVorzo - sinal 15 recebido durante o inicio: encerrando")) << log;
  EXPECT_FALSE(Contem(log, "Tentativa 10/10")) << log;
  // A stop is no failure: nothing recorded or told as one.
  EXPECT_FALSE(Contem(log, "Erro ao conectar no banco de dados")) << log;
  EXPECT_FALSE(Contem(log, "ServicoGerouException")) << log;
  // Never ready; told that it stops.
  EXPECT_EQ(systemd.Receber(0ms), std::optional<std::string>("STOPPING=1"));
  EXPECT_FALSE(systemd.Receber(0ms));
  EXPECT_FALSE(PortaAceita(porta_));
}

TEST_F(PontaAPonta, ConexoesLentasNaoSeguramOServico) {
  GravarIni();
  auto servidor = IniciarServidor();
  std::vector<std::unique_ptr<vorzo::teste::ConexaoTcp>> lentas;
  for (int i = 0; i < 200; ++i) {
    lentas.push_back(std::make_unique<vorzo::teste::ConexaoTcp>(porta_));
    ASSERT_TRUE(lentas.back()->Conectada()) << i;
  }
  const std::string pedido = "POST /soap/IZelvanoVorzoServer HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const auto inicio = std::chrono::steady_clock::now();
  std::vector<bool> fechada(lentas.size(), false);
  size_t fechadas = 0;
  for (size_t segundo = 0; fechadas < lentas.size() && segundo < 20; ++segundo) {
    for (size_t i = 0; i < lentas.size(); ++i) {
      if (!fechada[i]) lentas[i]->Enviar(pedido.substr(segundo % pedido.size(), 1));
    }
    if (segundo < 5) {
      const auto antes = std::chrono::steady_clock::now();
      EXPECT_EQ(RetornoWebchamada(Post(EnvelopeWebchamada("PING", "{}", token_)).corpo), kOk);
      // A service held by the slow connections answers only after their 10 s header deadline; the
      // bound sits well below it and well above a loaded test machine's pace.
      EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s) << "second " << segundo;
    }
    const auto proximo = inicio + std::chrono::seconds(segundo + 1);
    for (size_t i = 0; i < lentas.size(); ++i) {
      if (fechada[i]) continue;
      const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(proximo - std::chrono::steady_clock::now());
      if (lentas[i]->AguardarFechamento(std::max(resta, 0ms) / static_cast<int>(lentas.size() - i))) {
        fechada[i] = true;
        ++fechadas;
        // At the headers' deadline, counted from the first byte, not before.
        EXPECT_GE(std::chrono::steady_clock::now() - inicio, 9s) << i;
      }
    }
    std::this_thread::sleep_until(proximo);
  }
  EXPECT_EQ(fechadas, lentas.size());
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 15s);
  Parar(*servidor);
  EXPECT_TRUE(Contem(Log(), "conexoes encerradas por prazo esgotado (cabecalhos, corpo ou resposta) desde o ultimo "
                            "relato: 200"))
      << Log().substr(0, 4000);
}

// A burst far beyond the workers (and beyond any small listen backlog): every call is answered.
TEST_F(PontaAPonta, QuinhentosPingsAoMesmoTempo) {
  GravarIni();
  porta_ = PortaLivre();
  auto servidor = Executar({"--porta=" + std::to_string(porta_), "--endereco=127.0.0.1", "--sem-gerenciamento"},
                           "servidor.txt");
  ASSERT_TRUE(Aguardar([&] { return PortaAceita(porta_) || !servidor->Vivo(); }, 30s));
  std::vector<Resposta> respostas(500);
  std::vector<std::thread> clientes;
  std::atomic<bool> largar{false};
  for (size_t i = 0; i < respostas.size(); ++i) {
    clientes.emplace_back([&, i] {
      while (!largar) std::this_thread::yield();
      respostas[i] = Post(EnvelopeWebchamada("PING", "{}", token_), 60s);
    });
  }
  largar = true;
  for (auto& t : clientes) t.join();
  size_t certas = 0;
  for (const Resposta& r : respostas) certas += r.ok && r.status == 200 && RetornoWebchamada(r.corpo) == kOk;
  EXPECT_EQ(certas, respostas.size());
  Parar(*servidor);
}

// The other SOAP stacks: 1.2, and rpc requests built in the WSDL's target namespace.
TEST_F(PontaAPonta, Soap12ENamespaceAlvo) {
  GravarIni();
  auto servidor = IniciarServidor();
  auto envelope = [&](const char* nsEnvelope, const char* nsOperacao) {
    return std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"") + nsEnvelope + "\"><s:Body><m:webchamada xmlns:m=\"" +
           nsOperacao + "\"><funcao>PING</funcao><parametro>{}</parametro><token>" + token_ +
           "</token></m:webchamada></s:Body></s:Envelope>";
  };
  struct Caso {
    const char* nome;
    std::string corpo;
    const char* tipo;
    const char* tipoResposta;
    const char* nsResposta;
  };
  const char* s11 = "http://schemas.xmlsoap.org/soap/envelope/";
  const char* s12 = "http://www.w3.org/2003/05/soap-envelope";
  const std::vector<Caso> casos = {
      {"1.2", envelope(s12, kUrn), "application/soap+xml; charset=utf-8", "application/soap+xml; charset=utf-8", s12},
      {"1.1 tempuri", envelope(s11, "http://tempuri.org/"), "text/xml; charset=utf-8", "text/xml; charset=\"utf-8\"", s11},
      {"1.2 tempuri", envelope(s12, "http://tempuri.org/"), "application/soap+xml", "application/soap+xml; charset=utf-8",
       s12},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    httplib::Client cliente("127.0.0.1", porta_);
    cliente.set_read_timeout(30s);
    auto r = cliente.Post("/soap/IZelvanoVorzoServer", c.corpo, c.tipo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), c.tipoResposta);
    EXPECT_TRUE(Contem(r->body, std::string("xmlns:env=\"") + c.nsResposta) ||
                Contem(r->body, std::string("xmlns:SOAP-ENV=\"") + c.nsResposta))
        << r->body;
    EXPECT_EQ(RetornoWebchamada(r->body), kOk) << r->body;
  }
  Parar(*servidor);
}

// A stranger without the token cannot fill the log: a 1.9 MiB name leaves a short line.
TEST_F(PontaAPonta, NomeEnormeSemTokenDeixaLinhaCurta) {
  GravarIni();
  auto servidor = IniciarServidor();
  const std::string nome(1900 * 1024, 'F');
  for (int i = 0; i < 12; ++i) EXPECT_EQ(RetornoWebchamada(Post(EnvelopeWebchamada(nome, "{}", "errado")).corpo), kTokenInvalido);
  Parar(*servidor);
  const std::string log = Log();
  EXPECT_LT(log.size(), 64u * 1024) << "the log grew by the names";
  size_t linhas = 0;
  for (size_t p = log.find("Chamada recusada"); p != std::string::npos; p = log.find("Chamada recusada", p + 1)) {
    const size_t inicio = log.rfind("\r\n", p);
    const size_t fim = log.find("\r\n", p);
    EXPECT_LT(fim - (inicio == std::string::npos ? 0 : inicio), 300u);
    ++linhas;
  }
  EXPECT_EQ(linhas, 12u);
}

// Under a unit of Type=notify systemd counts the service started when it says so: once its port
// answers, never before; and it hears of the stop as soon as it begins.
TEST_F(PontaAPonta, SystemdOuveQueOServicoServeEQuandoPara) {
  GravarIni();
  vorzo::teste::AvisosSystemdFalsos systemd;
  porta_ = PortaLivre();
  auto p = Executar({"--porta=" + std::to_string(porta_), "--endereco=127.0.0.1"}, "servidor.txt",
                    {systemd.Ambiente()});
  const std::optional<std::string> pronto = systemd.Receber(60s);
  // Looked at the moment the message came, before anything else.
  const bool aceitava = PortaAceita(porta_);
  ASSERT_TRUE(pronto) << Log() << LerArquivoInteiro(pasta_ / "servidor.txt");
  EXPECT_EQ(*pronto, "READY=1");
  EXPECT_TRUE(aceitava);
  EXPECT_EQ(RetornoWebchamada(Post(EnvelopeWebchamada("PING", "{}", token_)).corpo), kOk);
  EXPECT_FALSE(systemd.Receber(0ms));

  p->Sinal(SIGTERM);
  EXPECT_EQ(systemd.Receber(30s), std::optional<std::string>("STOPPING=1"));
  ASSERT_TRUE(p->Esperar(45s));
  EXPECT_EQ(p->Codigo(), 0);
  EXPECT_FALSE(systemd.Receber(0ms));
  EXPECT_TRUE(Contem(Log(), "ServicoVorzo - systemd avisado: READY=1")) << Log();
}

TEST_F(PontaAPonta, SegundoServidorNaMesmaPortaNaoInicia) {
  GravarIni();
  auto primeiro = IniciarServidor();
  auto segundo = Executar({"--porta=" + std::to_string(porta_), "--endereco=127.0.0.1"}, "segundo.txt");
  ASSERT_TRUE(segundo->Esperar(30s)) << Log();
  EXPECT_NE(segundo->Codigo(), 0);
  EXPECT_TRUE(LogMostra("Nao foi possivel escutar em 127.0.0.1:" + std::to_string(porta_))) << Log();
  // The first one keeps every call.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RetornoWebchamada(Post(EnvelopeWebchamada("PING", "{}", token_)).corpo), kOk);
  Parar(*primeiro);
}

// A start that fails says why on its output (the journal keeps it; the log may be readable by
// the service's user alone), without the graphic layer's warning about a missing runtime folder
// (a service has no login session); the run it recorded is closed, with the failure beside it.
TEST_F(PontaAPonta, InicioQueFalhaDizPorQueEEncerraORegistro) {
  vorzo::teste::EsquemaDeTeste esquema;
  {
    auto c = esquema.Conectar();
    c->Executar(vorzo::OverlayDe("sistema_registro"));
    c->Executar(vorzo::OverlayDe("sistema_exception"));
  }
  // Something else listens on the service's port.
  const int ocupada = PortaLivre();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(static_cast<uint16_t>(ocupada));
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  struct Fechar {
    int fd;
    ~Fechar() { ::close(fd); }
  } fechar{fd};

  struct Caso {
    const char* nome;
    bool bancoAcessivel;
    std::vector<std::string> naSaida;
  };
  const std::vector<Caso> casos = {
      {"sem banco",
       false,
       {"ZelvanoVorzo: Falha ao conectar após ", "Connection refused",
        "ZelvanoVorzo: ERRO->ServicoVorzo - falha na sequência de início: Erro ao conectar no banco de dados"}},
      {"porta ocupada", true, {"ZelvanoVorzo: ERRO->ServicoVorzo - Não foi possível escutar em 127.0.0.1:" +
                               std::to_string(ocupada)}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    if (c.bancoAcessivel) {
      GravarIni();
    } else {
      BancoInacessivel();
    }
    // Under a unit of Type=notify: systemd never hears that a start which failed is ready.
    vorzo::teste::AvisosSystemdFalsos systemd;
    auto p = Executar({"--porta=" + std::to_string(ocupada), "--endereco=127.0.0.1"}, "falha.txt",
                      {"PGOPTIONS=-c search_path=" + esquema.nome() + ",public", "XDG_RUNTIME_DIR=",
                       systemd.Ambiente()});
    ASSERT_TRUE(p->Esperar(60s)) << Log();
    EXPECT_EQ(p->Codigo(), 1);
    EXPECT_EQ(systemd.Receber(0ms), std::nullopt);
    const std::string saida = LerArquivoInteiro(pasta_ / "falha.txt");
    for (const std::string& parte : c.naSaida) EXPECT_TRUE(Contem(saida, parte)) << parte << "\n" << saida;
    EXPECT_FALSE(Contem(saida, "XDG_RUNTIME_DIR")) << saida;
    EXPECT_FALSE(Contem(saida, token_)) << saida;
  }

  // Only the second run reached the database: its record is closed, and its failure stored.
  auto c = esquema.Conectar();
  EXPECT_EQ(c->Executar("SELECT count(*) FROM sistema_registro").Texto(0, 0), "1");
  EXPECT_EQ(c->Executar("SELECT count(*) FROM sistema_registro WHERE sre_ts_fim IS NULL").Texto(0, 0), "0");
  const vorzo::TResultado falhas = c->Executar(
      "SELECT e.sie_ds_descricao FROM sistema_exception e JOIN sistema_registro r ON r.sre_cd_registro = "
      "e.sie_cd_registro");
  ASSERT_EQ(falhas.Linhas(), 1);
  EXPECT_TRUE(Contem(std::string(falhas.Texto(0, 0)), "Não foi possível escutar em 127.0.0.1:" + std::to_string(ocupada)))
      << falhas.Texto(0, 0);
}

TEST_F(PontaAPonta, ModosQueTerminamSemAbrirPorta) {
  GravarIni();
  struct Caso {
    const char* nome;
    std::vector<std::string> argumentos;
    std::optional<std::string> pacote;
    int codigo;
    std::vector<std::string> noLog;
    std::vector<std::string> foraDoLog;
    std::vector<std::string> ambiente = {};
    const char* saida = "";  // what it writes on its own output
  };
  const std::vector<Caso> casos = {
      {"replay sem pacote",
       {"DEBUG", "MOCADO"},
       std::nullopt,
       0,
       {"TesteDebugVorzo - Pacote (MOCADO) - cancelado, retorno vazio."},
       {"Funcao:"}},
      {"replay com pacote vazio", {"DEBUG", "MOCADO"}, "", 0, {"cancelado, retorno vazio."}, {"Funcao:"}},
      {"replay com pacote",
       {"DEBUG", "MOCADO"},
       "{\"CODIGO_PDV\":1,\"SENHA_CARTAO\":\"s3nh4-n40-l0g4d4\"}",
       0,
       // The sale operation runs and refuses it (this database has no station tables), naming the
       // table in the answer and keeping the server's words in the log.
       {"TesteDebugVorzo - Pacote (MOCADO) ", "Funcao:GERAR_VENDA", "GerarVenda - relation \"pdv\" does not exist",
        "Retorno:{\"RET\":1,\"MEN\":\"A tabela pdv nao existe no banco de dados da estacao.\"}"},
       {"s3nh4-n40-l0g4d4", "cancelado", "Funcao nao encontrada"}},
      {"DEBUG sem MOCADO", {"DEBUG"}, "{\"CODIGO_PDV\":1}", 0, {}, {"Funcao:", "Pacote (MOCADO)"}},
      // No display, whatever the shell that runs the tests has.
      {"configurador",
       {"CONFIG"},
       std::nullopt,
       1,
       {"CONFIG: nenhum display disponivel"},
       {"configurador nao esta disponivel", "getConexao1"},
       {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
       "o configurador precisa de uma sessão gráfica."},
      // A display that is named but does not open (no X server there, or sudo without its X
      // authority): no abort inside Qt.
      {"configurador com um display que nao abre",
       {"CONFIG"},
       std::nullopt,
       1,
       {"CONFIG: o display nao pode ser aberto (DISPLAY=:77)", "sessao grafica que este usuario possa usar"},
       {"getConexao1"},
       {"DISPLAY=:77", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_SESSION_TYPE="},
       "ZelvanoVorzo - CONFIG: o display não pôde ser aberto (DISPLAY=:77): "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove(raiz_ / "LOG" / "ZelvanoVorzo" / "ZelvanoVorzo.log");
    fs::remove(bin_ / "VORZO_GERAR_VENDA.json");
    if (c.pacote) GravarArquivo(bin_ / "VORZO_GERAR_VENDA.json", *c.pacote);
    auto p = Executar(c.argumentos, "modo.txt", c.ambiente);
    ASSERT_TRUE(p->Esperar(30s));
    EXPECT_EQ(p->Codigo(), c.codigo);
    EXPECT_TRUE(Contem(LerArquivoInteiro(pasta_ / "modo.txt"), c.saida)) << LerArquivoInteiro(pasta_ / "modo.txt");
    const std::string log = Log();
    for (const auto& parte : c.noLog) EXPECT_TRUE(Contem(log, parte)) << parte << "\n" << log;
    for (const auto& parte : c.foraDoLog) EXPECT_FALSE(Contem(log, parte)) << parte << "\n" << log;
    EXPECT_FALSE(Contem(log, "servidor web escutando")) << log;
  }
}

// The configurator and /INSTALL run as root and log first; the service runs as the unit's User=.
// What root makes of the log goes to that user, and a process that cannot open its log says so.
TEST_F(PontaAPonta, OLogFicaComOUsuarioDoServico) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root runs a process as another user";
  const uid_t outro = 65534;
  const passwd* registro = ::getpwuid(outro);
  if (!registro) GTEST_SKIP() << "no user with uid 65534";
  const std::string usuario = registro->pw_name;
  const gid_t grupo = registro->pw_gid;
  const fs::path pastaLog = raiz_ / "LOG" / "ZelvanoVorzo";
  const fs::path arquivoLog = pastaLog / "ZelvanoVorzo.log";
  auto executar = [&](bool comoServico, const std::string& saida) {
    std::vector<std::string> linha;
    if (comoServico) {
      linha = {"/usr/bin/setpriv", "--reuid=" + std::to_string(outro), "--regid=" + std::to_string(grupo),
               "--clear-groups"};
    }
    linha.push_back(exe_.string());
    linha.push_back("--version");
    Processo p(linha, {"MIRTELO_ROOT=" + raiz_.string()}, pasta_ / saida);
    EXPECT_TRUE(p.Iniciado());
    EXPECT_TRUE(p.Esperar(30s));
    return LerArquivoInteiro(pasta_ / saida);
  };
  auto dono = [](const fs::path& caminho) {
    struct stat st {};
    return ::stat(caminho.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  };
  // The line each run of --version logs.
  const std::string linhaDoExecutavel = " " + bin_.string() + "\r\n";
  struct Caso {
    const char* nome;
    bool usuarioConfigurado;
    uid_t donoEsperado;
    bool servicoEscreve;
    bool arquivoDoUsuario = false;
  };
  const Caso casos[] = {
      // As before: root's folder and file, which the service cannot open; it says so, once.
      {"sem usuario do servico", false, 0, false},
      {"com usuario do servico", true, outro, true},
      // Root gives its files to nobody named in settings that another user could have written.
      {"usuario num arquivo que nao e de root", true, 0, false, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    fs::remove_all(raiz_ / "LOG", ec);
    GravarIni(banco_, token_, c.usuarioConfigurado ? "\r\n[SERVICO]\r\nUSUARIO=" + usuario + "\r\n" : "");
    if (c.arquivoDoUsuario) {
      ASSERT_EQ(::chown((bin_ / "Conf" / "ZelvanoVorzo.ini").c_str(), 4242, 4242), 0);
    }
    executar(false, "como_root.txt");
    EXPECT_EQ(dono(pastaLog), c.donoEsperado);
    EXPECT_EQ(dono(arquivoLog), c.donoEsperado);
    EXPECT_EQ(dono(raiz_ / "LOG"), 0u) << "the folder of every executable's log stays root's";
    const std::string saida = executar(true, "como_servico.txt");
    EXPECT_EQ(Vezes(saida, "não foi possível abrir o log " + arquivoLog.string() + ": Permission denied (uid 65534)"),
              c.servicoEscreve ? 0u : 1u)
        << saida;
    EXPECT_EQ(Vezes(Log(), linhaDoExecutavel), c.servicoEscreve ? 2u : 1u) << Log();
  }
}

TEST_F(PontaAPonta, InstalarEDesinstalarPeloExecutavel) {
  const fs::path& unidades = unidades_;
  const fs::path& chamadas = chamadas_;
  GravarIni(banco_, token_, SecaoServicoFalso());
  // Closed to other accounts, as README has it: /INSTALL refuses settings every account can read.
  ASSERT_EQ(::chmod((bin_ / "Conf" / "ZelvanoVorzo.ini").c_str(), 0600), 0);

  auto instalar = Executar({"/INSTALL"}, "instalar.txt");
  ASSERT_TRUE(instalar->Esperar(30s));
  EXPECT_EQ(instalar->Codigo(), 0) << LerArquivoInteiro(pasta_ / "instalar.txt");
  const std::string unidade = LerArquivoInteiro(unidades / "ServicoVorzo.service");
  EXPECT_TRUE(Contem(unidade, "ExecStart=\"" + exe_.string() + "\"\n")) << unidade;
  EXPECT_TRUE(Contem(unidade, "Environment=\"MIRTELO_ROOT=" + raiz_.string() + "\"\n")) << unidade;
  EXPECT_TRUE(Contem(unidade, "Restart=always\n")) << unidade;
  EXPECT_EQ(LerArquivoInteiro(chamadas), "daemon-reload\nenable ServicoVorzo.service\n");

  auto desinstalar = Executar({"/UNINSTALL"}, "desinstalar.txt");
  ASSERT_TRUE(desinstalar->Esperar(30s));
  EXPECT_EQ(desinstalar->Codigo(), 0) << LerArquivoInteiro(pasta_ / "desinstalar.txt");
  EXPECT_FALSE(fs::exists(unidades / "ServicoVorzo.service"));
  EXPECT_EQ(LerArquivoInteiro(chamadas),
            "daemon-reload\nenable ServicoVorzo.service\nstop ServicoVorzo.service\ndisable ServicoVorzo.service\n"
            "daemon-reload\n");
  EXPECT_FALSE(Contem(Log(), "servidor web escutando"));
}

// The settings file given to the service's user (as README once said: chown posto:, 0600), and the
// user, a child process under another uid, choosing in it what root runs, where root writes the
// unit, whom the unit runs as and which key vouches for an update. No root process takes any of it:
// /INSTALL and /UNINSTALL end with code 1 and write nothing, the start command logs why and lets
// the service start; each says how to give the file back to root. Given back, /INSTALL installs.
TEST_F(PontaAPonta, ProcessosDeRootSoTomamConfiguracaoDeRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root runs a step as another user";
  constexpr unsigned kUsuario = 4242;
  const fs::path& unidades = unidades_;
  const fs::path& systemctl = systemctl_;
  const fs::path& chamadas = chamadas_;
  // The user's own folders, as /INSTALL leaves them.
  const fs::path tmp = raiz_ / "TMP";
  const fs::path preparo = raiz_ / "Atualizacao";
  for (const fs::path& p : {tmp, preparo}) {
    fs::create_directories(p);
    ASSERT_EQ(::chown(p.c_str(), kUsuario, kUsuario), 0);
  }
  const fs::path ini = bin_ / "Conf" / "ZelvanoVorzo.ini";
  const std::string deRoot = SecaoServicoFalso();
  // What the user's script leaves behind, were it ever run.
  const fs::path marca = pasta_ / "marca";
  const fs::path script = tmp / "systemctl";
  struct Caso {
    const char* nome;
    std::string argumento;
    std::string doUsuario;  // the user's [SERVICO] and [ATUALIZACAO]
    int codigo;
  };
  const std::vector<Caso> casos = {
      {"SYSTEMCTL do usuario no /INSTALL", "/INSTALL",
       "\r\n[SERVICO]\r\nPASTA_UNIDADES=" + unidades.string() + "\r\nSYSTEMCTL=" + script.string() + "\r\n", 1},
      {"USUARIO=root", "/INSTALL", deRoot + "USUARIO=root\r\n", 1},
      {"PASTA_UNIDADES do usuario", "/INSTALL", "\r\n[SERVICO]\r\nPASTA_UNIDADES=" + tmp.string() + "\r\nSYSTEMCTL=" +
       systemctl.string() + "\r\n", 1},
      {"SYSTEMCTL do usuario no /UNINSTALL", "/UNINSTALL",
       "\r\n[SERVICO]\r\nPASTA_UNIDADES=" + unidades.string() + "\r\nSYSTEMCTL=" + script.string() + "\r\n", 1},
      {"CHAVE_PUBLICA do usuario no comando de inicio", "/ATUALIZAR",
       "\r\n[ATUALIZACAO]\r\nCHAVE_PUBLICA=" + (preparo / "chave.pem").string() + "\r\n", 0},
  };
  const std::string antes = LerArquivoInteiro(exe_);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove(chamadas);
    GravarIni();
    ASSERT_EQ(::chown(ini.c_str(), kUsuario, kUsuario), 0);
    ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
    const std::string texto = vorzo::teste::TextoIniServidor(banco_, token_) + c.doUsuario;
    ASSERT_EQ(vorzo::teste::ComoOutroUsuario(kUsuario,
                                             [&] {
                                               GravarArquivo(ini, texto);
                                               GravarArquivo(script, "#!/bin/sh\ntouch '" + marca.string() + "'\n");
                                               fs::permissions(script, fs::perms::owner_all | fs::perms::others_exec |
                                                                           fs::perms::others_read);
                                               // A build staged with a key of its own beside it.
                                               GravarArquivo(preparo / "chave.pem", "-----BEGIN PUBLIC KEY-----\n");
                                               for (const char* f : {"ZelvanoVorzo", "ZelvanoVorzo.manifest",
                                                                     "ZelvanoVorzo.sig"})
                                                 GravarArquivo(preparo / f, "x");
                                             }),
              0);
    auto p = Executar({c.argumento}, "raiz.txt");
    ASSERT_TRUE(p->Esperar(60s));
    EXPECT_EQ(p->Codigo(), c.codigo);
    const std::string saida = LerArquivoInteiro(pasta_ / "raiz.txt");
    EXPECT_TRUE(Contem(saida, "as configurações de " + ini.string() + " não valem para root")) << saida;
    EXPECT_TRUE(Contem(saida, "pertence a outro usuário (uid 4242)")) << saida;
    EXPECT_TRUE(Contem(saida, "corrija com: chown root:")) << saida;
    EXPECT_TRUE(Contem(saida, ini.string() + " && chmod 0640 " + ini.string())) << saida;
    EXPECT_FALSE(fs::exists(marca)) << "root ran the user's script";
    EXPECT_FALSE(fs::exists(chamadas)) << LerArquivoInteiro(chamadas);
    EXPECT_FALSE(fs::exists(unidades / "ServicoVorzo.service"));
    EXPECT_FALSE(fs::exists(tmp / "ServicoVorzo.service"));
    EXPECT_TRUE(LerArquivoInteiro(exe_) == antes);
    EXPECT_FALSE(fs::exists(bin_ / "ZelvanoVorzo_BKP"));
    EXPECT_FALSE(fs::exists(raiz_ / "NFCE"));
  }

  // Root's again, readable by the user's group: root acts on it.
  GravarIni(banco_, token_, deRoot);
  ASSERT_EQ(::chown(ini.c_str(), 0, kUsuario), 0);
  ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
  auto instalar = Executar({"/INSTALL"}, "instalar.txt");
  ASSERT_TRUE(instalar->Esperar(60s));
  EXPECT_EQ(instalar->Codigo(), 0) << LerArquivoInteiro(pasta_ / "instalar.txt");
  EXPECT_EQ(LerArquivoInteiro(chamadas), "daemon-reload\nenable ServicoVorzo.service\n");
}

// The unit's start command as systemd runs it, with root's rights, before the service of a user of
// its own: a staged build it cannot verify is refused, its reason in the command's output (the
// journal) and the log; the executable stays, the staged files go but for the refused manifest,
// and the start goes on (exit code 0) without this command serving anything.
TEST_F(PontaAPonta, ComandoDeInicioRecusaOQueNaoVerificaESegue) {
  GravarIni();  // no CHAVE_PUBLICA
  const fs::path preparo = raiz_ / "Atualizacao";
  fs::create_directories(preparo);
  for (const std::string sufixo : {"", ".manifest", ".sig"}) GravarArquivo(preparo / ("ZelvanoVorzo" + sufixo), "x");
  const std::string antes = LerArquivoInteiro(exe_);

  auto inicio = Executar({"/ATUALIZAR"}, "atualizar.txt");
  ASSERT_TRUE(inicio->Esperar(30s));
  EXPECT_EQ(inicio->Codigo(), 0);
  const std::string saida = LerArquivoInteiro(pasta_ / "atualizar.txt");
  EXPECT_TRUE(Contem(saida, "SistemaGerenciamento - InstalarAtualizacaoPreparada - atualização recusada: nenhuma "
                            "chave pública configurada"))
      << saida;
  EXPECT_TRUE(Contem(Log(), "InstalarAtualizacaoPreparada - atualizacao recusada: nenhuma chave publica")) << Log();
  EXPECT_TRUE(LerArquivoInteiro(exe_) == antes);
  EXPECT_FALSE(fs::exists(bin_ / "ZelvanoVorzo_BKP"));
  EXPECT_FALSE(fs::exists(preparo / "ZelvanoVorzo"));
  EXPECT_FALSE(fs::exists(preparo / "ZelvanoVorzo.sig"));
  EXPECT_EQ(LerArquivoInteiro(preparo / "ZelvanoVorzo.recusada"), "x");
  EXPECT_FALSE(Contem(Log(), "servidor web escutando"));
}

// Everything under the folder, as `ls -lR` shows it: each entry's path, type, owner, group, mode
// and size.
std::string Listagem(const fs::path& pasta, const std::vector<fs::path>& fora = {}) {
  std::vector<std::string> linhas;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(pasta, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (std::find(fora.begin(), fora.end(), it->path()) != fora.end()) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    linhas.push_back(it->path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                     std::to_string(st.st_gid) + " " + std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size));
  }
  std::sort(linhas.begin(), linhas.end());
  std::string texto;
  for (const std::string& l : linhas) texto += l + "\n";
  return texto;
}

// The modes that only check and refuse write nothing, their own log included: the station's root,
// empty, stays as it was, and so does the executable's folder; the refusal is said on the
// standard error alone and systemd is asked nothing.
TEST_F(PontaAPonta, InstalarOuDesinstalarRecusadoNaoCriaNada) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a folder to another user";
  vorzo::teste::PastaTemporaria unidades;
  vorzo::teste::SystemctlFalso systemctl(unidades.caminho());
  const fs::path ini = bin_ / "Conf" / "ZelvanoVorzo.ini";
  const std::string servico = "\r\n[SERVICO]\r\nPASTA_UNIDADES=" + unidades.caminho().string() +
                              "\r\nSYSTEMCTL=" + systemctl.Caminho().string() + "\r\n";
  // The service's TMP/, where its user put the settings root's link led to, and then removed them.
  const fs::path tmp = raiz_ / "TMP";
  const auto ligacaoSemAlvo = [&] {
    // Were the link taken for no file, the station's other settings file would stand in, and its
    // unit would go to the fake manager, not to this machine's.
    const fs::path outro = raiz_ / "Conf" / "PDVService.ini";
    GravarArquivo(outro, servico);
    ASSERT_EQ(::chmod(outro.c_str(), 0600), 0);
    fs::create_directories(tmp);
    ASSERT_EQ(::chown(tmp.c_str(), 4242, 4242), 0);
    fs::remove(ini);
    fs::create_symlink(tmp / "ZelvanoVorzo.ini", ini);
  };
  struct Caso {
    const char* nome;
    const char* argumento;
    std::string mais;
    mode_t modo;
    std::function<void()> preparar;
    std::string motivo;
  };
  const Caso casos[] = {
      {"usuario que o sistema nao conhece", "/INSTALL", servico + "USUARIO=postoo\r\n", 0600, {},
       "/INSTALL recusado: usuário do serviço postoo (USUARIO da seção SERVICO): o sistema não conhece esse usuário."},
      {"configuracoes com escrita do grupo", "/UNINSTALL", servico, 0660, {}, "/UNINSTALL recusado: as configurações de"},
      {"ligacao para a pasta do usuario, alvo removido", "/INSTALL", servico, 0600, ligacaoSemAlvo,
       "/INSTALL recusado: as configurações de " + ini.string() + " não valem para root (a ligação " + ini.string() +
           " leva a uma pasta que root não controla sozinho"},
  };
  fs::create_directories(raiz_);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    GravarIni(banco_, token_, c.mais);
    ASSERT_EQ(::chmod(ini.c_str(), c.modo), 0);
    if (c.preparar) c.preparar();
    const fs::path saida = pasta_ / "recusa.txt";
    const std::string antes = Listagem(pasta_.caminho(), {saida});
    auto p = Executar({c.argumento}, "recusa.txt");
    ASSERT_TRUE(p->Esperar(30s));
    EXPECT_EQ(p->Codigo(), 1);
    EXPECT_TRUE(Contem(LerArquivoInteiro(saida), c.motivo)) << LerArquivoInteiro(saida);
    EXPECT_EQ(Listagem(pasta_.caminho(), {saida}), antes);
    EXPECT_FALSE(fs::exists(unidades / "ServicoVorzo.service"));
    EXPECT_EQ(systemctl.TextoChamadas(), "");
  }
}

// The settings file as the service's user and every other account see it: /INSTALL refuses one the
// user cannot read and one any account can, naming the command that mends it, which does.
TEST_F(PontaAPonta, InstalarConfereQuemLeAsConfiguracoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root installs for a service user";
  const passwd* conta = ::getpwnam("nobody");
  if (conta == nullptr) GTEST_SKIP() << "the system has no user nobody";
  const gid_t gidUsuario = conta->pw_gid;
  const group* g = ::getgrgid(gidUsuario);
  const std::string grupoUsuario = g ? g->gr_name : std::to_string(gidUsuario);
  vorzo::teste::PastaTemporaria unidades;
  vorzo::teste::SystemctlFalso systemctl(unidades.caminho());
  const fs::path ini = bin_ / "Conf" / "ZelvanoVorzo.ini";
  const std::string f = ini.string();
  const std::string servico = "\r\n[SERVICO]\r\nPASTA_UNIDADES=" + unidades.caminho().string() +
                              "\r\nSYSTEMCTL=" + systemctl.Caminho().string() + "\r\n";
  const std::string paraOUsuario = "chown root:" + grupoUsuario + " " + f + " && chmod 0640 " + f;
  struct Caso {
    const char* nome;
    bool comUsuario;
    gid_t grupo;
    mode_t modo;
    std::string motivo;
    std::string correcao;
  };
  const Caso casos[] = {
      {"de root so, o grupo esquecido", true, 0, 0600,
       "o usuário do serviço nobody não pode ler as configurações de " + f + " (grupo root, modo 0600)", paraOUsuario},
      {"de root, do grupo root", true, 0, 0640, "o usuário do serviço nobody não pode ler", paraOUsuario},
      {"lido por todos", true, 0, 0644, "podem ser lidas por qualquer usuário (grupo root, modo 0644)", paraOUsuario},
      {"do grupo do usuario e lido por todos", true, gidUsuario, 0644, "podem ser lidas por qualquer usuário",
       paraOUsuario},
      {"sem usuario do servico, lido por todos", false, 0, 0644, "podem ser lidas por qualquer usuário",
       "chmod 0600 " + f},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    systemctl.EsquecerChamadas();
    fs::remove(unidades / "ServicoVorzo.service");
    GravarIni(banco_, token_, servico + (c.comUsuario ? "USUARIO=nobody\r\n" : ""));
    ASSERT_EQ(::chown(ini.c_str(), 0, c.grupo), 0);
    ASSERT_EQ(::chmod(ini.c_str(), c.modo), 0);
    auto p = Executar({"/INSTALL"}, "instalar.txt");
    ASSERT_TRUE(p->Esperar(60s));
    const std::string saida = LerArquivoInteiro(pasta_ / "instalar.txt");
    EXPECT_EQ(p->Codigo(), 1) << saida;
    EXPECT_TRUE(Contem(saida, "ServicoVorzo - /INSTALL recusado: ")) << saida;
    EXPECT_TRUE(Contem(saida, c.motivo)) << saida;
    EXPECT_TRUE(Contem(saida, "corrija com: " + c.correcao + "\n")) << saida;
    EXPECT_FALSE(fs::exists(unidades / "ServicoVorzo.service"));
    EXPECT_EQ(systemctl.TextoChamadas(), "");

    ASSERT_EQ(std::system(c.correcao.c_str()), 0) << c.correcao;
    auto depois = Executar({"/INSTALL"}, "instalar.txt");
    ASSERT_TRUE(depois->Esperar(60s));
    EXPECT_EQ(depois->Codigo(), 0) << LerArquivoInteiro(pasta_ / "instalar.txt");
    EXPECT_EQ(Contem(LerArquivoInteiro(unidades / "ServicoVorzo.service"), "\nUser=nobody\n"), c.comUsuario);
  }
}

// The service, run as its user, meets a settings file it may not read: it says so by name (in the
// journal too) and does not start on defaults.
TEST_F(PontaAPonta, ServicoQueNaoLeAsConfiguracoesDizPorQueENaoInicia) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root runs the service as another user";
  const passwd* conta = ::getpwnam("nobody");
  if (conta == nullptr) GTEST_SKIP() << "the system has no user nobody";
  GravarIni();
  const fs::path ini = bin_ / "Conf" / "ZelvanoVorzo.ini";
  ASSERT_EQ(::chown(ini.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
  porta_ = PortaLivre();
  Processo p({"/usr/bin/setpriv", "--reuid=" + std::to_string(conta->pw_uid), "--regid=" + std::to_string(conta->pw_gid),
              "--clear-groups", exe_.string(), "--porta=" + std::to_string(porta_), "--endereco=127.0.0.1"},
             {"MIRTELO_ROOT=" + raiz_.string(), "XDG_RUNTIME_DIR="}, pasta_ / "servico.txt");
  ASSERT_TRUE(p.Iniciado());
  ASSERT_TRUE(p.Esperar(60s));
  const std::string saida = LerArquivoInteiro(pasta_ / "servico.txt");
  EXPECT_EQ(p.Codigo(), 1) << saida;
  EXPECT_TRUE(Contem(saida, "não foi possível ler " + ini.string() + ": Permission denied; o serviço não inicia"))
      << saida;
  EXPECT_FALSE(Contem(saida, "localhost")) << saida;
  EXPECT_FALSE(Contem(saida, "escutando")) << saida;
}

// The unit's start command, as root, finds a log of many GiB, nearly all of it holes (the service's
// user may make its log any size): it ends without compressing the file, and an archive made of it
// holds only its last part. The wait is a bound against a run that never ends (a whole compression
// takes minutes), not the verdict.
TEST_F(PontaAPonta, ComandoDeInicioComLogEnormeNaoOCompactaInteiro) {
  GravarIni();
  const fs::path pastaLog = raiz_ / "LOG" / "ZelvanoVorzo";
  const fs::path arquivoLog = pastaLog / "ZelvanoVorzo.log";
  fs::create_directories(pastaLog);
  GravarArquivo(arquivoLog, "inicio\r\n");
  constexpr std::uintmax_t kTamanho = std::uintmax_t{64} << 30;
  fs::resize_file(arquivoLog, kTamanho);

  auto inicio = Executar({"/ATUALIZAR"}, "atualizar.txt");
  ASSERT_TRUE(inicio->Esperar(120s)) << "the start command is still compressing the log";
  EXPECT_EQ(inicio->Codigo(), 0) << LerArquivoInteiro(pasta_ / "atualizar.txt");

  // The run's lines are in the log: at the end of the big file, or in a new one after its archive.
  std::string fim(64 * 1024, '\0');
  {
    const int fd = ::open(arquivoLog.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const off_t tamanho = ::lseek(fd, 0, SEEK_END);
    const off_t desde = tamanho > static_cast<off_t>(fim.size()) ? tamanho - static_cast<off_t>(fim.size()) : 0;
    const ssize_t lidos = ::pread(fd, fim.data(), fim.size(), desde);
    ::close(fd);
    fim.resize(lidos > 0 ? static_cast<std::size_t>(lidos) : 0);
  }
  EXPECT_TRUE(std::regex_search(fim, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\r\n]+\r\n)")))
      << "no line of the run at the end of the log";
  const fs::path arquivo = pastaLog / "ZelvanoVorzo.0.log.zip";
  if (fs::exists(arquivo)) {
    int erro = 0;
    zip_t* zip = zip_open(arquivo.c_str(), ZIP_RDONLY, &erro);
    ASSERT_NE(zip, nullptr);
    zip_stat_t st;
    zip_stat_init(&st);
    ASSERT_EQ(zip_stat_index(zip, 0, 0, &st), 0);
    // Four times the default limit of 10 MiB.
    EXPECT_LE(st.size, std::uint64_t{40} << 20) << "the archive holds the log's last part only";
    zip_close(zip);
  }
}

}  // namespace

