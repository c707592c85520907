// System management on the test database, with the clock, the machine, the service list, the
// public-address lookup and the restarter replaced, and the maker's cloud faked on loopback; then
// the service itself, started on a database of its own, end to end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "records/IniPista.hpp"
#include "records/InicioSistema.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "records/ClienteCloud.hpp"
#include "framework/DataHora.hpp"
#include "records/Empresa.hpp"
#include "framework/Ini.hpp"
#include "forecourt/Abastecimento.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Maquina.hpp"
#include "platform/Processos.hpp"
#include "platform/Servicos.hpp"
#include "records/Produto.hpp"
#include "sales/Nfce.hpp"
#include "sales/VendaItem.hpp"
#include "server/IndicesEstacao.hpp"
#include "server/Servico.hpp"
#include "server/SistemaGerenciamento.hpp"
#include "server/VorzoBusiness.hpp"
#include "support/BancoTeste.hpp"
#include "support/ChamadaSoap.hpp"
#include "support/NuvemFalsa.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using teste::GravarArquivo;
using teste::LerArquivoInteiro;
using teste::LerLog;
using teste::Aguardar;
using teste::PortaAceita;
using teste::PortaLivre;
using teste::Processo;
using teste::EnvelopeWebchamada;
using teste::RetornoWebchamada;

// Access token handed to DefinirTokenAcesso in SetUp and sent in every SOAP envelope PostSoap
// builds. The end-to-end test checks that it never appears in the service's log.
constexpr const char* kToken = "tk-gerenciamento";
// Device-report route on the fake cloud. Tests script its answers with Roteirizar and count the
// requests made to it with PedidosPara.
constexpr const char* kRotaDispositivo = "/MIRTELO_PDV/REGISTRO_SISTEMA_DISPOSITIVO";
constexpr const char* kUrn = teste::kUrnWebchamada;

using teste::Contem;

using teste::Vezes;

// Result of one SOAP post. Status 0 means httplib gave no response at all (refused, reset or timed
// out), which keeps "no answer" apart from an HTTP 500 fault.
struct RespostaSoap {
  int status = 0;  // 0: no answer
  std::string corpo;
};


// Posts one webchamada envelope for the given function to the service's SOAP path on loopback,
// with the SOAPAction header written as the quoted URN followed by "#webchamada". The 60 s read
// timeout outlasts the slow call in the graceful-restart test, which may stay blocked for up to 30
// s.
RespostaSoap PostSoap(int porta, const std::string& funcao, const std::string& token = kToken) {
  httplib::Client c("127.0.0.1", porta);
  c.set_read_timeout(60s);
  auto r = c.Post("/soap/IZelvanoVorzoServer", {{"SOAPAction", std::string("\"") + kUrn + "#webchamada\""}},
                  EnvelopeWebchamada(funcao, "{}", token), "text/xml; charset=utf-8");
  // No response object: return the default, status 0 and empty body.
  if (!r) return {};
  return {r->status, r->body};
}

// ---- Stand-ins ----

class MaquinaFalsa : public plataforma::IMaquina {
 public:
  // Fixed values, so that the rows written and the report bodies sent can be compared with literal
  // texts. "POSTO-01" is expected as sre_ds_nomeip and as sidDsDispositivoNome.
  std::string IdentificadorMaquina() override { return "0123456789abcdef0123456789abcdef"; }
  std::string NomeComputador() override { return "POSTO-01"; }
  std::vector<plataforma::AdaptadorRede> Adaptadores() override {
    plataforma::AdaptadorRede a;
    a.indice = 2;
    a.nome = "eth0";
    a.enderecoFisico = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    a.ipv4 = {"10.0.0.5"};
    return {a};
  }
  // Always online and never under a debugger, so neither branch varies between runs.
  bool ConectadoInternet() override { return true; }
  bool DepuradorPresente() override { return false; }
};

// A single running service. After a start the tests expect AppDef.ServiceName to be
// "ServicoVorzo", the first field of this entry.
class ServicosFalsos : public plataforma::IRegistroServicos {
 public:
  std::vector<plataforma::ServicoEmExecucao> EmExecucao() override {
    return {{"ServicoVorzo", "ZelvanoVorzoService", "/opt/vorzo/ZelvanoVorzo"}};
  }
};

// A process table holding one entry, named like the executable, whose pid is also the one reported
// as this process's own.
class TabelaSoEsteProcesso : public plataforma::ITabelaProcessos {
 public:
  std::vector<plataforma::ProcessoEmExecucao> Listar() override { return {{1234, "ZelvanoVorzo"}}; }
  int PidProprio() override { return 1234; }
};

// Records the end of this process instead of ending it.
class EncerradorFalso : public plataforma::IEncerradorProcessos {
 public:
  // Reports success for any pid without acting on it.
  bool Encerrar(int) override { return true; }
  // Stores the exit code and counts the calls. Tests read proprios to tell whether a restart went
  // as far as ending the process, and expect codigo_ to be 0.
  void EncerrarProprio(int codigo) override {
    codigo_ = codigo;
    ++proprios;
  }
  // Atomic because in the graceful-restart test the restart runs on a thread of its own while the
  // test thread reads these counters.
  std::atomic<int> proprios{0};
  std::atomic<int> codigo_{-1};
};

// Canned answer of the token route. Across several device reports the tests expect this route to
// be asked once.
const std::string kRespostaToken =
    R"({"RET":0,"TOK_CD_REDE":5,"TOK_CD_UNIDADE_NEGOCIO":12,"TOK_CD_USUARIO":77,"TOK_CD_PERFIL":3,)"
    R"("TOK_CD_PERFIL_SERVIDOR":104,"TOK_CD_BANCO_DADOS":9,"TOK_TX_REFRESH_TOKEN":"RT-1"})";

// Device-route answer carrying the id the cloud assigns; for example 55 gives
// {"RET":0,"OBJ":{"SID_CD_SISTEMA_DISPOSITIVO":55}}.
std::string RespostaDispositivo(int id) {
  return R"({"RET":0,"OBJ":{"SID_CD_SISTEMA_DISPOSITIVO":)" + std::to_string(id) + "}}";
}

// ---- The log writer ----

TEST(SistemaGerenciamentoLog, EscritorAntigoSoComOArgumentoEOIniPedindo) {
  using namespace std::string_literals;
  // One start of the log writer. argumento adds LOGANTIGO to the command line, ini holds the raw
  // bytes of Pdv.ini or nothing for no file, and rapido is the expected LogRapido().
  struct Caso {
    const char* nome;
    bool argumento;
    std::optional<std::string> ini;  // bytes of Pdv.ini
    bool rapido;
  };
  // The old writer is expected only where the argument is present and the file sets LOGANTIGO=SIM.
  // The UTF-8, Windows-1252 and BOM-marked UTF-16 forms must all be read, and missing the
  // argument, the key or the value keeps the fast writer.
  const std::string sim = "[CONFIGURAÇÃO]\r\nLOGANTIGO=SIM\r\n";
  // The cases with embedded NULs use the "s" literal suffix, so that each std::string keeps its
  // full length instead of stopping at the first NUL.
  const std::vector<Caso> casos = {
      {"nada", false, std::nullopt, true},
      {"so o ini", false, sim, true},
      {"so o argumento, sem arquivo", true, std::nullopt, true},
      {"argumento, ini sem a chave", true, "[CONFIGURAÇÃO]\r\nPDV=3\r\n", true},
      {"argumento, ini NAO", true, "[CONFIGURAÇÃO]\r\nLOGANTIGO=NAO\r\n", true},
      {"argumento e ini SIM", true, sim, false},
      {"argumento e ini SIM em Windows-1252", true, "[CONFIGURA\xC7\xC3O]\r\nLOGANTIGO=SIM\r\n", false},
      {"argumento e ini SIM em UTF-16", true,
       "\xFF\xFE[\0C\0O\0N\0F\0I\0G\0U\0R\0A\0\xC7\0\xC3\0O\0]\0\r\0\n\0"
       "L\0O\0G\0A\0N\0T\0I\0G\0O\0=\0S\0I\0M\0\r\0\n\0"s,
       false},
      // A file refused for its NUL counts as missing; the start goes on with the default writer.
      {"argumento e ini SIM antes de um NUL", true, "[CONFIGURAÇÃO]\r\nLOGANTIGO=SIM\r\n;\0\r\n"s,
       true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The file is written under CaminhoIniPdv() only after the root for this case exists; its
    // folder is created first because GravarArquivo is given the full path.
    teste::RaizTemporaria raiz;
    if (c.ini) {
      fs::create_directories(CaminhoIniPdv().parent_path());
      GravarArquivo(CaminhoIniPdv(), *c.ini);
    }
    std::vector<std::string> linha{"ZelvanoVorzo"};
    if (c.argumento) linha.push_back("LOGANTIGO");
    // Command line, log state and application object are set before InicializarSistema because it
    // reads the first two and builds the third; AplicacaoGlobal is reset so that InternalName is
    // checked on a new object.
    DefinirLinhaComando(linha);
    RedefinirEstadoLog();
    AplicacaoGlobal.reset();

    InicializarSistema();
    EXPECT_EQ(LogRapido(), c.rapido);
    ASSERT_TRUE(AplicacaoGlobal);
    EXPECT_EQ(AplicacaoGlobal->AppDef.InternalName, "ZelvanoVorzo");
    // The log is closed before it is read, so the line that records the writer chosen (LOGRAPIDO =
    // SIM or NAO) is in the file.
    EncerrarLog();
    const std::string log = LerLog();
    EXPECT_TRUE(Contem(log, c.rapido ? "SistemaGerenciamento - LOGRAPIDO = SIM" : "SistemaGerenciamento - LOGRAPIDO = NAO"))
        << log;
  }
  // Leaves the globals as the other tests expect them: no log state, no application object, a
  // plain command line.
  RedefinirEstadoLog();
  AplicacaoGlobal.reset();
  DefinirLinhaComando(std::vector<std::string>{"ZelvanoVorzo"});
}

// LOGFILAMB gives the log queue limit in MiB. For example 8 becomes 8 × 1048576 = 8388608 bytes,
// while a missing key, 0, a negative value or text all keep the 64 MiB default.
TEST(SistemaGerenciamentoLog, LimiteDaFilaDoLogVemDoIni) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::vector<std::pair<std::string, std::uint64_t>> casos = {
      {"[CONFIGURAÇÃO]\r\nPDV=3\r\n", 64 * kMiB},
      {"[CONFIGURAÇÃO]\r\nLOGFILAMB=8\r\n", 8 * kMiB},
      {"[CONFIGURAÇÃO]\r\nLOGFILAMB=0\r\n", 64 * kMiB},
      {"[CONFIGURAÇÃO]\r\nLOGFILAMB=-5\r\n", 64 * kMiB},
      {"[CONFIGURAÇÃO]\r\nLOGFILAMB=muito\r\n", 64 * kMiB},
  };
  for (const auto& [ini, limite] : casos) {
    SCOPED_TRACE(ini);
    teste::RaizTemporaria raiz;
    fs::create_directories(CaminhoIniPdv().parent_path());
    GravarArquivo(CaminhoIniPdv(), ini);
    DefinirLinhaComando(std::vector<std::string>{"ZelvanoVorzo"});
    RedefinirEstadoLog();
    AplicacaoGlobal.reset();
    InicializarSistema();
    EXPECT_EQ(ParametrosLogAtuais().limiteFilaBytes, limite);
    EncerrarLog();
  }
  RedefinirEstadoLog();
  AplicacaoGlobal.reset();
}

// LIMITE_REINICIO in the [SERVICO] section, in seconds. Surrounding spaces are accepted (" 300 "
// gives 300); 0, text, a trailing unit and 99999 each fall back to the 120 s default.
TEST(SistemaGerenciamentoReinicio, LimiteDaEsperaDoReinicioNaSecaoServico) {
  struct Caso {
    const char* ini;
    int segundos;
  };
  const std::vector<Caso> casos = {
      {"", 120}, {"LIMITE_REINICIO=45", 45}, {"LIMITE_REINICIO= 300 ", 300}, {"LIMITE_REINICIO=0", 120},
      {"LIMITE_REINICIO=abc", 120}, {"LIMITE_REINICIO=99999", 120}, {"LIMITE_REINICIO=12s", 120},
  };
  for (const Caso& c : casos) {
    // The parser is driven from text alone, so this test needs neither a file nor a database.
    const TConfiguracaoServico s = LerConfiguracaoServico(TIniArquivo::DeTexto(std::string("[SERVICO]\n") + c.ini + "\n"));
    EXPECT_EQ(s.limiteReinicio, std::chrono::seconds(c.segundos)) << c.ini;
  }
}

// ---- On the test database ----

class SistemaGerenciamentoTest : public teste::TesteComBanco {
 protected:
  // The base SetUp connects to the test schema first; every platform seam is then replaced before
  // any system-management object exists, because the object reads them when it is built and when
  // it starts.
  void SetUp() override {
    teste::TesteComBanco::SetUp();
    // The base class skips the test when there is no test database; then none of the seams are
    // installed.
    if (IsSkipped()) return;
    DefinirLinhaComando(std::vector<std::string>{"ZelvanoVorzo"});
    fs::create_directories(bin_);
    GravarArquivo(bin_ / "ZelvanoVorzo", "executavel");
    // The executable path points into the temporary bin folder, so the per-program ini the update
    // test writes under bin/Conf belongs to this "executable".
    plataforma::DefinirCaminhoExecutavel(bin_ / "ZelvanoVorzo");
    DefinirTabelaProcessos(std::make_shared<TabelaSoEsteProcesso>());
    DefinirEncerradorProcessos(encerrador_);
    DefinirMaquina(std::make_shared<MaquinaFalsa>());
    DefinirRegistroServicos(std::make_shared<ServicosFalsos>());
    // The public-address lookup reads ipExterno_ under mIp_ because the device report calls it
    // from a background thread while the test changes it through IpExterno.
    DefinirConsultaIpExterno([this](const std::string&) {
      std::lock_guard l(mIp_);
      return ipExterno_;
    });
    DefinirPaginaIpExterno("https://ip.exemplo.test/");
    // The clock is inicio_ plus segundos_. Tests move time by assigning segundos_; nothing waits
    // for real time.
    DefinirRelogio([this] { return inicio_ + std::chrono::seconds(segundos_.load()); });
    // Waits requested by the code under test return at once, so retry back-offs cost nothing; one
    // test replaces this to record them.
    DefinirEspera([](std::chrono::milliseconds) {});
    AplicacaoGlobal.reset();
    // Singletons and restart state are cleared before the first Sistema() call, so no object or
    // pending restart from an earlier test is reused.
    RedefinirSistemaGerenciamento();
    RedefinirReinicio();
    DefinirReinicioGracioso({});
    RedefinirConexaoWeb();
    // Business unit 12, the same value the token answer carries and the empresa table row below
    // holds. One test deletes that row to show that without a unit nothing goes to the cloud.
    auto empresa = std::make_unique<TEmpresa>();
    empresa->unn_cd_unidade_negocio = 12;
    DefinirEmpresaGlobal(std::move(empresa));
    // Ip.ini is written at the path the Windows form maps to, with URL_NUVEM pointing at the fake
    // cloud on loopback.
    const fs::path ipIni = plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\Ip.ini");
    fs::create_directories(ipIni.parent_path());
    GravarArquivo(ipIni, "[SERVIDOR]\r\nURL_NUVEM=" + nuvem_.Endereco() + "\r\n");
    nuvem_.Roteirizar("/MIRTELO_PDV/TOKEN_PDV", {{200, kRespostaToken}});
    nuvem_.Roteirizar("/access_token", {{200, R"({"access_token":"AT","expires_in":600})"}});
    nuvem_.Roteirizar(kRotaDispositivo, {{200, RespostaDispositivo(55)}});
    // Whatever settings it is asked for, every connection system management opens goes to the test
    // database, so its rows land in this test's schema.
    DefinirConectorBanco([this](const TParametrosConexao&, int id) { return TConexao::Conectar(Parametros(), id); });
    DefinirTokenAcesso(std::string(kToken));

    // Only these three overlays are applied; sistema_dispositivo is left to system management,
    // which creates it where it is missing.
    for (const char* tabela : {"sistema_registro", "sistema_exception", "sistema_versao"}) {
      Banco().Executar(OverlayDe(tabela));
    }
    // clientes with a six-character cli_cod_a makes UsaCodigoClienteNovo true by default, and the
    // empresa row holds unit 12.
    Banco().Executar("CREATE TABLE clientes (cli_cod_a varchar(6)); CREATE TABLE empresa (idq integer); "
                     "INSERT INTO empresa VALUES (12)");
  }

  // System management is reset before the seams it may still use are cleared; the base TearDown
  // runs last, after every global that refers to the test database is gone.
  void TearDown() override {
    RedefinirSistemaGerenciamento();
    DefinirPassoGerenciamento({});
    DefinirReinicioGracioso({});
    RedefinirReinicio();
    DefinirConectorBanco({});
    DefinirTokenAcesso(std::nullopt);
    DefinirTabelaProcessos({});
    DefinirEncerradorProcessos({});
    DefinirMaquina({});
    DefinirRegistroServicos({});
    DefinirConsultaIpExterno({});
    DefinirPaginaIpExterno("");
    DefinirRelogio({});
    DefinirEspera({});
    RedefinirConexaoWeb();
    DefinirEmpresaGlobal(nullptr);
    AplicacaoGlobal.reset();
    plataforma::DefinirCaminhoExecutavel({});
    RedefinirEstadoLog();
    teste::TesteComBanco::TearDown();
  }

  // Returns the shared object for a new connection; SistemaNovo clears it first, so without that
  // reset the object returned is the one an earlier call made.
  TSistemaGerenciamento& Sistema() { return getSistemaGerenciamento(NovaConexao()); }
  // A fresh object and application record, as a new process would have them.
  TSistemaGerenciamento& SistemaNovo() {
    RedefinirSistemaGerenciamento();
    AplicacaoGlobal.reset();
    return Sistema();
  }
  std::string Log() { return LerLog(); }
  // The first column of the first row, "" for none, "<null>" for null.
  std::string Valor(const std::string& sql) {
    const TResultado r = Banco().Executar(sql);
    if (r.Linhas() < 1) return "";
    return r.Nulo(0, 0) ? "<null>" : std::string(r.Texto(0, 0));
  }
  // The timestamp text the database holds for the fake clock at the given offset; tests compare
  // sre_ts_inicio and sre_ts_fim with it.
  std::string Momento(int64_t segundos) {
    return FormatarDataHoraIso(DiasDeInstante(inicio_ + std::chrono::seconds(segundos)));
  }
  void IpExterno(std::string ip) {
    std::lock_guard l(mIp_);
    ipExterno_ = std::move(ip);
  }

  teste::RaizTemporaria raiz_;
  teste::PastaTemporaria pasta_;
  fs::path bin_ = pasta_ / "bin";
  teste::NuvemFalsa nuvem_;
  std::shared_ptr<EncerradorFalso> encerrador_ = std::make_shared<EncerradorFalso>();
  // Whole seconds, so that the stamps the database keeps compare as texts.
  Instante inicio_ = std::chrono::floor<std::chrono::seconds>(Agora());
  // Atomic because the fake clock is read from the background thread that does the work found due.
  std::atomic<int64_t> segundos_{0};
  std::mutex mIp_;
  // The public address seen by the first report; the device test later changes it to see when the
  // row takes the new one.
  std::string ipExterno_ = "200.1.2.3";
};

// ---- The start sequence ----

TEST_F(SistemaGerenciamentoTest, InicioGravaORegistroDaExecucao) {
  // antes is a row that already exists; codigo is the registro code expected next. The next code
  // is the highest plus one: 41 gives 42, an empty table gives 1.
  struct Caso {
    const char* nome;
    std::string antes;
    int codigo;
  };
  const std::vector<Caso> casos = {
      {"primeira execucao", "", 1},
      {"depois de outras", "INSERT INTO sistema_registro (sre_cd_registro, sre_ds_app) VALUES (41, 'MirteloPDV')", 42},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The table is emptied for each case, so the expected code depends on antes alone.
    Banco().Executar("DELETE FROM sistema_registro");
    if (!c.antes.empty()) Banco().Executar(c.antes);
    // The log is emptied, so the ordered search below starts at this case's start.
    vorzo::teste::ApagarLog();
    TSistemaGerenciamento& sistema = SistemaNovo();
    ASSERT_TRUE(sistema.ServicoIniciar(false));

    EXPECT_EQ(AplicacaoGlobal->CodigoRegistroSistema, c.codigo);
    EXPECT_TRUE(sistema.RegistraException());
    EXPECT_TRUE(sistema.ServicoInicializado());
    EXPECT_EQ(AplicacaoGlobal->AppDef.FileVersion, "26.03.5.1");
    EXPECT_EQ(AplicacaoGlobal->AppDef.ServiceName, "ServicoVorzo");
    // Address and name come from the fake adapter and machine, sre_bl_aplicacao is f for a
    // service, the start is clock time 0, and a NULL end shows as "aberto".
    const std::string linha =
        Valor("SELECT concat_ws('|', sre_ds_ip, sre_ds_nomeip, sre_ds_app, sre_bl_aplicacao, sre_ds_versao, "
              "sre_ts_inicio, coalesce(sre_ts_fim::text, 'aberto')) FROM sistema_registro WHERE sre_cd_registro = " +
              std::to_string(c.codigo));
    EXPECT_EQ(linha, "10.0.0.5|POSTO-01|ZelvanoVorzo|f|26.03.5.1|" + Momento(0) + "|aberto");

    const std::string log = Log();
    const std::string p = "SistemaGerenciamento - ServicoIniciar - ";
    const std::string codigo = std::to_string(c.codigo);
    // Each line is searched from where the previous one was found, so the test checks the order of
    // the start's steps as well as their presence.
    size_t pos = 0;
    for (const std::string& l :
         {p + "Inicio", p + "InicializarSistema", p + "ServiceName = ServicoVorzo", p + "Processamentos",
          p + "AtualizaEstruturaBanco", p + "RegistrarAplicacao",
          std::string("SistemaGerenciamento - sistema_registro - gerar lancamento - INICIO"),
          "[REGISTRO] tentativa=1/5 - proximo codigo=" + codigo,
          std::string("[REGISTRO] tentativa=1/5 - insert app=ZelvanoVorzo versao=26.03.5.1 aplicacaoFlag=False"),
          "[REGISTRO][OK] tentativa=1/5 - inserido sre_cd_registro=" + codigo,
          "[REGISTRO] finalizado com sucesso - codigo=" + codigo,
          std::string("SistemaGerenciamento - sistema_registro - gerar lancamento - FIM"), p + "Fim"}) {
      const size_t achado = log.find(l, pos);
      ASSERT_NE(achado, std::string::npos) << l << "\n" << log;
      pos = achado;
    }
    // Already started: the skipping form does nothing.
    EXPECT_FALSE(sistema.ServicoIniciar(true));
  }
}

// An index is known by its table and leading columns, whatever it is called; a missing one costs
// a warning line, never the start.
TEST_F(SistemaGerenciamentoTest, InicioAvisaCadaIndiceQueFaltaESegue) {
  // The nfce index has the right columns in the wrong order, so it does not count. The produtos
  // index, with an operator class and any name, does count for codpro, so exactly one warning is
  // expected.
  Banco().Executar(
      "CREATE TABLE nfce (nfc_cd_nfce integer PRIMARY KEY, nfc_cd_serie integer, nfc_cd_nota integer);"
      "CREATE INDEX nfce_nota ON nfce (nfc_cd_nota, nfc_cd_serie);"
      "CREATE TABLE produtos (idq integer PRIMARY KEY, codpro varchar);"
      "CREATE INDEX qualquer_nome ON produtos (codpro varchar_pattern_ops);");
  const std::string aviso = "Aviso: falta o indice em nfce (nfc_cd_serie, nfc_cd_nota)";
  vorzo::teste::ApagarLog();
  EXPECT_TRUE(SistemaNovo().ServicoIniciar(false));
  std::string log = Log();
  EXPECT_EQ(Vezes(log, "Aviso: falta o indice"), 1u) << log;
  EXPECT_TRUE(Contem(log, aviso)) << log;
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - ServicoIniciar - Fim")) << log;

  // A differently named index with DESC and a WHERE clause still leads with (nfc_cd_serie,
  // nfc_cd_nota), and that is enough.
  Banco().Executar("CREATE INDEX outro_nome ON nfce (nfc_cd_serie, nfc_cd_nota DESC) WHERE nfc_cd_nota > 0");
  vorzo::teste::ApagarLog();
  EXPECT_TRUE(SistemaNovo().ServicoIniciar(false));
  log = Log();
  EXPECT_FALSE(Contem(log, "Aviso: falta o indice")) << log;
}

// db/'s overlays make every index the service looks for.
TEST_F(SistemaGerenciamentoTest, OverlaysCriamTodosOsIndicesDaEstacao) {
  // Tables built from the record descriptions, together with their overlays. Every index looked
  // for must exist; dropping one leaves exactly one gap, reported by table and in the log.
  CriarTabelas(Banco(), {&DescricaoDe<TAbastecimento>(), &DescricaoDe<TProduto>(), &DescricaoDe<TNfce>(),
                         &DescricaoDe<TVendaItem>()});
  vorzo::teste::ApagarLog();
  EXPECT_TRUE(VerificarIndicesEstacao(Banco()).empty()) << Log();
  Banco().Executar("DROP INDEX itemped_idabast_idx");
  const auto faltando = VerificarIndicesEstacao(Banco());
  ASSERT_EQ(faltando.size(), 1u);
  EXPECT_EQ(faltando[0].tabela, "itemped");
  EXPECT_TRUE(Contem(Log(), "Aviso: falta o indice em itemped (idabast)")) << Log();
}

// Column lists read back from index definitions as PostgreSQL prints them. Sort order, NULLS,
// WHERE clauses and operator classes are dropped, unquoted names are lowercased, quoted names keep
// their case, an expression is kept whole, and text with no list gives none.
TEST(IndicesEstacao, ColunasDaDefinicao) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
      {"CREATE INDEX a ON s.t USING btree (x)", {"x"}},
      {"CREATE UNIQUE INDEX a ON s.t USING btree (x, y DESC NULLS LAST) WHERE (z IS NULL)", {"x", "y"}},
      {"CREATE INDEX a ON s.t USING btree (\"Codigo\", lower((nome)::text))", {"Codigo", "lower((nome)::text)"}},
      {"CREATE INDEX a ON s.t USING btree (codpro varchar_pattern_ops)", {"codpro"}},
      {"CREATE INDEX a ON s.t USING btree (CODPRO)", {"codpro"}},
      {"nada", {}},
  };
  for (const auto& [definicao, colunas] : casos) EXPECT_EQ(ColunasDaDefinicao(definicao), colunas) << definicao;
}

// Without sistema_registro the start still succeeds: the insert is tried five times, the code
// stays 0, failures are not recorded, and a later failure with reiniciar=false creates no record
// folder.
TEST_F(SistemaGerenciamentoTest, InicioSemTabelaDeRegistroSegueSemRegistrarFalhas) {
  Banco().Executar("DROP TABLE sistema_registro");
  TSistemaGerenciamento& sistema = SistemaNovo();
  EXPECT_TRUE(sistema.ServicoIniciar(false));
  EXPECT_EQ(AplicacaoGlobal->CodigoRegistroSistema, 0);
  EXPECT_FALSE(sistema.RegistraException());
  sistema.ServicoGerouException(Erro("qualquer"), /*reiniciar=*/false);
  const std::string log = Log();
  EXPECT_EQ(Vezes(log, "[REGISTRO][ERRO] tentativa="), 5u) << log;
  EXPECT_TRUE(Contem(log, "[REGISTRO][ERRO] tentativa=5/5 - insert falhou codigo=1: ErroBanco - ")) << log;
  EXPECT_TRUE(Contem(log, "[REGISTRO][SQL] insert into sistema_registro")) << log;
  EXPECT_TRUE(Contem(log, "[REGISTRO][FALHA] nao foi possivel registrar apos 5 tentativas")) << log;
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - ServicoIniciar - Fim")) << log;
  EXPECT_FALSE(fs::exists(plataforma::MapearCaminho("C:\\MIRTELO\\LOG\\PDV\\")));
}

// The new customer code is used only when the clientes table visible to the connection has a
// six-character cli_cod_a. A width of 5, no table, or such a table only in another schema each
// turn it off.
TEST_F(SistemaGerenciamentoTest, LarguraDoCodigoDoClienteDaTabelaQueAConexaoAlcanca) {
  const std::string outro = Esquema() + "_outro";
  struct Caso {
    const char* nome;
    std::string ddl;
    bool novo;
  };
  const std::vector<Caso> casos = {
      {"seis caracteres", "CREATE TABLE clientes (cli_cod_a varchar(6))", true},
      {"cinco caracteres", "CREATE TABLE clientes (cli_cod_a varchar(5))", false},
      {"sem a tabela", "", false},
      {"seis so em outro esquema",
       "CREATE SCHEMA " + outro + "; CREATE TABLE " + outro + ".clientes (cli_cod_a varchar(6))", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Drops per case, so one case's table or schema does not leak into the next.
    Banco().Executar("DROP TABLE IF EXISTS clientes; DROP SCHEMA IF EXISTS " + outro + " CASCADE");
    if (!c.ddl.empty()) Banco().Executar(c.ddl);
    ASSERT_TRUE(SistemaNovo().ServicoIniciar(false));
    EXPECT_EQ(AplicacaoGlobal->UsaCodigoClienteNovo, c.novo);
  }
  Banco().Executar("DROP SCHEMA IF EXISTS " + outro + " CASCADE");
}

// The user name and the end time 95 s after start are written to registro 1, the row this start
// created.
TEST_F(SistemaGerenciamentoTest, FimDaExecucaoEUsuarioNoRegistro) {
  TSistemaGerenciamento& sistema = SistemaNovo();
  ASSERT_TRUE(sistema.ServicoIniciar(false));
  segundos_ = 95;
  sistema.RegistrarUsuario("gerente");
  sistema.ServicoFinalizar();
  EXPECT_EQ(Valor("SELECT sre_ds_usuario || '|' || sre_ts_fim FROM sistema_registro WHERE sre_cd_registro = 1"),
            "gerente|" + Momento(95));
  EXPECT_TRUE(Contem(Log(), "SistemaGerenciamento - sistema_registro - encerrar lancamento - ok"));
}

// A run whose connection died before its end (a database restart, a terminated session) is
// still closed: one new connection on the same settings.
TEST_F(SistemaGerenciamentoTest, FimDaExecucaoDepoisDeCairAConexao) {
  TSistemaGerenciamento& sistema = SistemaNovo();
  ASSERT_TRUE(sistema.ServicoIniciar(false));
  // The session is tagged through system management's own connection, with the schema in the name
  // so that concurrent runs do not find each other's session.
  const std::string nome = "fim-" + Esquema();
  sistema.ExecutaSql("SET application_name = " + Banco().Literal(nome), false);
  const std::string sessao = "FROM pg_stat_activity WHERE application_name = " + Banco().Literal(nome);
  ASSERT_EQ(Valor("SELECT count(*) " + sessao), "1");
  Banco().Executar("SELECT pg_terminate_backend(pid) " + sessao);
  // Waits until the backend is really gone, so the end below meets a dead connection.
  ASSERT_TRUE(teste::Aguardar([&] { return Valor("SELECT count(*) " + sessao) == "0"; }, 10s));
  segundos_ = 40;
  sistema.ServicoFinalizar();
  EXPECT_EQ(Valor("SELECT sre_ts_fim::text FROM sistema_registro WHERE sre_cd_registro = 1"), Momento(40)) << Log();
  EXPECT_TRUE(Contem(Log(), "encerrar lancamento - ok (nova conexao)")) << Log();
}

// ---- The per-call step ----

TEST_F(SistemaGerenciamentoTest, CentesimaPrimeiraChamadaReiniciaAntesDaLinhaDaChamada) {
  // The object is created before the step is switched on, so each call made through TVorzoBusiness
  // counts against it.
  Sistema();
  AtivarPassoGerenciamento();
  // Calls 1 to 100 are answered and logged; only from the 101st on does the step refuse.
  for (int i = 1; i <= 100; ++i) {
    TVorzoBusiness negocio;
    ASSERT_EQ(negocio.ExecutaFuncao("PING", "{}", kToken), "{\"RET\":0}") << i;
  }
  EXPECT_EQ(encerrador_->proprios.load(), 0);
  const std::string antes = Log();

  // The 101st and 102nd calls both throw ErroReinicio, yet the process is ended only once, with
  // code 0.
  for (int vez = 0; vez < 2; ++vez) {
    TVorzoBusiness negocio;
    EXPECT_THROW(negocio.ExecutaFuncao("PING", "{}", kToken), ErroReinicio);
  }
  EXPECT_EQ(encerrador_->proprios.load(), 1);
  EXPECT_EQ(encerrador_->codigo_.load(), 0);

  const std::string log = Log();
  EXPECT_EQ(Vezes(log, "Funcao:PING    -Pacote:"), 100u);
  EXPECT_EQ(Vezes(log, "Retorno:{\"RET\":0}"), 100u);
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - ServicoProcessar - 100\r\n"));
  EXPECT_FALSE(Contem(log, "SistemaGerenciamento - ServicoProcessar - 101\r\n"));
  // The log only grows, so the part written after the first 100 calls is the tail past their
  // length.
  const std::string depois = log.substr(antes.size());
  // The 101st restarts; the 102nd finds the restart under way and is refused as well.
  EXPECT_EQ(Vezes(depois, "SistemaGerenciamento - Reiniciar numero maximo processamentos"), 1u) << depois;
  EXPECT_EQ(Vezes(depois, "SistemaGerenciamento - ServicoProcessar - Inicio"), 2u) << depois;
  EXPECT_EQ(Vezes(depois, "Reinicia Processo!"), 1u) << depois;
  EXPECT_FALSE(Contem(depois, "Funcao:")) << depois;
}

TEST_F(SistemaGerenciamentoTest, DispositivoRelatadoACadaTrintaMinutosGuardandoOIdentificador) {
  // Answers consumed in order, one per report: 55, then 77, then a 404, then 88.
  nuvem_.Roteirizar(kRotaDispositivo, {{200, RespostaDispositivo(55)}, {200, RespostaDispositivo(77)},
                                       {404, R"({"RET":1})"}, {200, RespostaDispositivo(88)}});
  TSistemaGerenciamento& sistema = Sistema();
  const std::string banco = Parametros().base;
  const std::string servidor = Parametros().servidor;
  // Expected report body. The first report carries no id; later ones carry the id the row keeps.
  // Database name and server come from the test connection settings.
  auto corpo = [&](const std::string& id, const std::string& ip) {
    return std::string(R"({"dispositivoSistema":{)") + (id.empty() ? "" : R"("sidCdSistemaDispositivo":")" + id + "\",") +
           R"("sidDsSistema":"ZelvanoVorzo","sidDsDispositivoMac":"00-11-22-33-44-55","sidDsDispositivoNome":"POSTO-01",)"
           R"("sidDsVersao":"26.03.1.1","sidDsBd":")" + banco + R"(","sidDsIpDispositivo":"10.0.0.5","sidDsIpBd":")" +
           servidor + R"(","sidDsIpReal":")" + ip + "\"}}";
  };
  struct Passo {
    int64_t segundos;
    std::string ip;
    size_t envios;     // reports sent so far
    std::string corpo;  // of the last one
    std::string linha;  // id|reported|public address of the row
  };
  // The report is due at 0 and again only 1800 s after the last one. At 60 and 1799 s nothing is
  // sent and the row keeps the old address. The 404 at 3600 s leaves the row unreported with the
  // new address, and 5400 s is due again, counted from that failed attempt.
  const std::vector<Passo> passos = {
      {0, "200.1.2.3", 1, corpo("", "200.1.2.3"), "55|t|200.1.2.3"},
      {60, "200.1.2.3", 1, corpo("", "200.1.2.3"), "55|t|200.1.2.3"},
      {1799, "200.9.9.9", 1, corpo("", "200.1.2.3"), "55|t|200.1.2.3"},
      // Due again; the service answers another id, the device keeps its own.
      {1800, "200.9.9.9", 2, corpo("55", "200.9.9.9"), "55|t|200.9.9.9"},
      // The service does not take it: the row stays unreported.
      {3600, "200.9.9.9", 3, corpo("55", "200.9.9.9"), "55|f|200.9.9.9"},
      {5400, "200.9.9.9", 4, corpo("55", "200.9.9.9"), "55|t|200.9.9.9"},
  };
  for (const Passo& p : passos) {
    SCOPED_TRACE(p.segundos);
    segundos_ = p.segundos;
    IpExterno(p.ip);
    EXPECT_TRUE(sistema.ServicoProcessar(0, 100));
    // The report runs in the background, so its work is waited for before the cloud and the row
    // are inspected.
    ASSERT_TRUE(sistema.AguardarTrabalhoDevido(15s));
    const auto envios = nuvem_.PedidosPara(kRotaDispositivo);
    ASSERT_EQ(envios.size(), p.envios);
    EXPECT_EQ(envios.back().corpo, p.corpo);
    EXPECT_EQ(Valor("SELECT count(*) FROM sistema_dispositivo"), "1");
    EXPECT_EQ(Valor("SELECT concat_ws('|', sid_cd_sistema_dispositivo, sid_bl_integracao, sid_ds_ip_real) FROM "
                    "sistema_dispositivo WHERE sid_ds_sistema = 'ZelvanoVorzo' AND sid_ds_dispositivo_mac = "
                    "'00-11-22-33-44-55'"),
              p.linha);
  }
  // The table was made as the station's, keyed by system and adapter.
  EXPECT_EQ(Valor("SELECT string_agg(a.attname, ',' ORDER BY array_position(i.indkey, a.attnum)) FROM pg_index i "
                  "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) WHERE i.indisprimary "
                  "AND i.indrelid = 'sistema_dispositivo'::regclass"),
            "sid_ds_sistema,sid_ds_dispositivo_mac");
  // Four reports, one token request: the token is kept between reports.
  EXPECT_EQ(nuvem_.PedidosPara("/MIRTELO_PDV/TOKEN_PDV").size(), 1u);
}

// The report runs in the background and keeps the cloud client's own retries: a service that
// answers 503 for a moment still gets the device, after waits of 1, 2 and 3 s; one that keeps
// failing is given up after the third retry, the row left unreported.
TEST_F(SistemaGerenciamentoTest, DispositivoRelatadoAtravesDeFalhasCurtasDaNuvem) {
  // Records each wait the retries ask for; the mutex is needed because they are asked for on the
  // background thread.
  std::mutex m;
  std::vector<std::chrono::milliseconds> esperas;
  DefinirEspera([&](std::chrono::milliseconds d) {
    std::lock_guard l(m);
    esperas.push_back(d);
  });
  const std::pair<int, std::string> indisponivel{503, R"({"erro":"indisponivel"})"};
  struct Caso {
    const char* nome;
    int falhas;  // 503 answers before the 200
    size_t envios;
    std::vector<std::chrono::milliseconds> esperas;
    std::string linha;  // id|reported
  };
  // Three retries at most, waiting 1, 2 and 3 s. Four 503 answers therefore mean four requests and
  // no id, which the query renders as 0 and false.
  const std::vector<Caso> casos = {
      {"um 503", 1, 2, {1000ms}, "55|t"},
      {"tres 503", 3, 4, {1000ms, 2000ms, 3000ms}, "55|t"},
      {"quatro 503", 4, 4, {1000ms, 2000ms, 3000ms}, "0|f"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The table is dropped and the object replaced, so each case starts with the report due and no
    // row.
    Banco().Executar("DROP TABLE IF EXISTS sistema_dispositivo");
    std::vector<std::pair<int, std::string>> roteiro(static_cast<size_t>(c.falhas), indisponivel);
    roteiro.emplace_back(200, RespostaDispositivo(55));
    nuvem_.Roteirizar(kRotaDispositivo, roteiro);
    // Requests accumulate across cases, so this case's count is the difference from this starting
    // value.
    const size_t antes = nuvem_.PedidosPara(kRotaDispositivo).size();
    {
      std::lock_guard l(m);
      esperas.clear();
    }
    TSistemaGerenciamento& sistema = SistemaNovo();
    EXPECT_TRUE(sistema.ServicoProcessar(0, 100));
    ASSERT_TRUE(sistema.AguardarTrabalhoDevido(15s));
    EXPECT_EQ(nuvem_.PedidosPara(kRotaDispositivo).size() - antes, c.envios);
    {
      std::lock_guard l(m);
      EXPECT_EQ(esperas, c.esperas);
    }
    EXPECT_EQ(Valor("SELECT concat_ws('|', coalesce(sid_cd_sistema_dispositivo, 0), coalesce(sid_bl_integracao, false)) FROM "
                    "sistema_dispositivo"),
              c.linha);
  }
  DefinirEspera([](std::chrono::milliseconds) {});
}

// The station schema that tools/run generates holds the device table in the shape system
// management gives it where it is missing, and the device report works on it.
TEST_F(SistemaGerenciamentoTest, RelatorioDoDispositivoNaTabelaGerada) {
  // Describes the table by its columns (type, length, nullability, default, in order) and by its
  // primary-key columns in key order; equal texts mean equal shapes.
  auto forma = [](TConexao& c) {
    const TResultado r = c.Executar(
        "SELECT string_agg(concat_ws(':', column_name, data_type, character_maximum_length, is_nullable, "
        "column_default), ' | ' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = "
        "current_schema() AND table_name = 'sistema_dispositivo'");
    const TResultado chave = c.Executar(
        "SELECT string_agg(a.attname, ',' ORDER BY array_position(i.indkey, a.attnum)) FROM pg_index i JOIN "
        "pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) WHERE i.indisprimary AND "
        "i.indrelid = 'sistema_dispositivo'::regclass");
    return std::string(r.Texto(0, 0)) + " / " + std::string(chave.Texto(0, 0));
  };
  teste::EsquemaDeTeste outro;
  std::string criada;
  {
    // Building the object on the other schema's connection is what creates the table there; the
    // scope ends before that schema is compared with this one.
    TSistemaGerenciamento proprio(outro.Conectar());
    auto c = outro.Conectar();
    criada = forma(*c);
  }
  // The generated table must have the serial sid_cd_codigo key that the object itself gives the
  // table.
  ASSERT_NE(criada.find("sid_cd_codigo:integer:NO:nextval("), std::string::npos) << criada;

  CriarTabelas(Banco(), {&DescricaoDe<TSistemaDispositivo>()});
  EXPECT_EQ(forma(Banco()), criada);

  EXPECT_TRUE(Sistema().ServicoProcessar(0, 100));
  // The report runs in the background; the call only started it.
  ASSERT_TRUE(Sistema().AguardarTrabalhoDevido(15s));
  EXPECT_EQ(nuvem_.PedidosPara(kRotaDispositivo).size(), 1u);
  // One row with code 1, id 55 from the cloud, marked reported.
  EXPECT_EQ(Valor("SELECT concat_ws('|', count(*), min(sid_cd_codigo), min(sid_cd_sistema_dispositivo), "
                  "bool_and(sid_bl_integracao)) FROM sistema_dispositivo"),
            "1|1|55|t");
  EXPECT_FALSE(Contem(Log(), "RegistrarSistemaDispositivo - falha"));
}

// A desktop program's start and end on the shared class: its run recorded as an application's,
// the device reported at once (also when reported a minute before), the end recorded and the
// customer-code width read again.
TEST_F(SistemaGerenciamentoTest, InicioEFimDeUmaAplicacao) {
  nuvem_.Roteirizar(kRotaDispositivo, {{200, RespostaDispositivo(55)}, {200, RespostaDispositivo(55)}});
  TSistemaGerenciamento& sistema = Sistema();
  // An application start records its run with sre_bl_aplicacao true and reports the device at
  // once; the second start, only 60 s later, reports again instead of waiting 1800 s, while the
  // row count stays 1.
  sistema.AplicacaoIniciar();
  EXPECT_EQ(Valor("SELECT concat_ws('|', sre_cd_registro, sre_bl_aplicacao, sre_ts_fim IS NULL) FROM sistema_registro"),
            "1|t|t");
  EXPECT_EQ(AplicacaoGlobal->CodigoRegistroSistema, 1);
  EXPECT_EQ(nuvem_.PedidosPara(kRotaDispositivo).size(), 1u);
  segundos_ = 60;
  sistema.AplicacaoIniciar();
  EXPECT_EQ(nuvem_.PedidosPara(kRotaDispositivo).size(), 2u);
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_dispositivo"), "1");

  // Set to false so that AplicacaoFinalizar reading the width again shows as a change back to
  // true, since clientes is six characters wide.
  AplicacaoGlobal->UsaCodigoClienteNovo = false;
  sistema.AplicacaoFinalizar();
  // The second start created registro 2, so that row gets the end time.
  EXPECT_EQ(Valor("SELECT sre_ts_fim FROM sistema_registro WHERE sre_cd_registro = 2"), Momento(60));
  EXPECT_TRUE(AplicacaoGlobal->UsaCodigoClienteNovo);

  const std::string log = Log();
  const std::string p = "SistemaGerenciamento - AplicacaoIniciar - ";
  size_t pos = 0;
  for (const std::string& l :
       {p + "Inicio", p + "InicializarSistema", p + "AtualizaEstruturaBanco", p + "RegistrarAplicacao",
        std::string("aplicacaoFlag=True"), p + "RegistrarSistemaDispositivo", p + "Fim",
        std::string("SistemaGerenciamento - AplicacaoFinalizar"),
        std::string("SistemaGerenciamento - sistema_registro - encerrar lancamento - ok")}) {
    const size_t achado = log.find(l, pos);
    ASSERT_NE(achado, std::string::npos) << l << "\n" << log;
    pos = achado;
  }
}

// A service manager that answers the states it is given, the last one for good.
class ControleFalso : public plataforma::IControleServicos {
 public:
  // Start and stop requests are recorded and answered as configured. Estado hands out the queued
  // states in order and keeps repeating the last one.
  ControleFalso(bool aceita, std::deque<plataforma::EstadoServico> estados)
      : aceita_(aceita), estados_(std::move(estados)) {}
  bool Iniciar(const std::string& servico) override {
    pedidos.push_back("start " + servico);
    return aceita_;
  }
  bool Parar(const std::string& servico) override {
    pedidos.push_back("stop " + servico);
    return aceita_;
  }
  plataforma::EstadoServico Estado(const std::string&) override {
    ++consultas;
    // The last state is never popped, so a queue of one state is an endless answer.
    const plataforma::EstadoServico e = estados_.front();
    if (estados_.size() > 1) estados_.pop_front();
    return e;
  }
  bool Instalado(const std::string&) override { return true; }
  bool AcessoTotal() override { return true; }
  std::vector<std::string> pedidos;
  int consultas = 0;

 private:
  bool aceita_;
  std::deque<plataforma::EstadoServico> estados_;
};

TEST_F(SistemaGerenciamentoTest, IniciarEPararOServicoAcompanhandoOEstado) {
  using E = plataforma::EstadoServico;
  TSistemaGerenciamento& sistema = Sistema();
  struct Caso {
    const char* nome;
    bool iniciar;
    bool aceita;
    std::deque<E> estados;
    bool resultado;
    // One pending line is expected for each in-progress state read before the final one. The start
    // that never leaves starting stops after 120 such reads.
    size_t pendentes;     // "..._PENDING" lines
    const char* final_;   // the last line
  };
  const std::vector<Caso> casos = {
      {"starts", true, true, {E::Iniciando, E::Iniciando, E::Ativo}, true, 2, "Servico em execucao"},
      {"fails while starting", true, true, {E::Iniciando, E::Falhou}, false, 1, "Falha ao iniciar servico"},
      {"start refused", true, false, {E::Inativo}, false, 0, "Falha ao iniciar servico"},
      {"never leaves starting", true, true, {E::Iniciando}, false, 120, "Falha ao iniciar servico"},
      {"stops", false, true, {E::Parando, E::Inativo}, true, 1, "Servico Parado Ok"},
      {"stop refused", false, false, {E::Ativo}, false, 0, "Erro ao parar servico"},
      {"still running", false, true, {E::Ativo}, false, 0, "Falha ao parar servico"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string antes = Log();
    ControleFalso controle(c.aceita, c.estados);
    const bool r = c.iniciar ? sistema.IniciarServico("ServicoVorzo", &controle)
                             : sistema.PararServico("ServicoVorzo", &controle);
    EXPECT_EQ(r, c.resultado);
    EXPECT_EQ(controle.pedidos, std::vector<std::string>{std::string(c.iniciar ? "start" : "stop") + " ServicoVorzo"});
    // A refused request is never followed by a state query.
    if (!c.aceita) {
      EXPECT_EQ(controle.consultas, 0);
    }
    // Only the part of the log written by this case is examined.
    const std::string log = Log().substr(antes.size());
    EXPECT_TRUE(Contem(log, c.iniciar ? "Iniciando servico ServicoVorzo" : "Parando servico ServicoVorzo")) << log;
    EXPECT_EQ(Vezes(log, c.iniciar ? "SERVICE_START_PENDING" : "SERVICE_STOP_PENDING"), c.pendentes);
    EXPECT_TRUE(Contem(log, std::string(c.final_) + "\r\n")) << log;
  }
}

TEST_F(SistemaGerenciamentoTest, FalhaDoServicoLevaAPilhaAoLog) {
  Sistema().ServicoGerouException(Erro("quebrou"), /*reiniciar=*/false);
  const std::string log = Log();
  // The log keeps a record on one line, its line breaks written as \n: the frames follow the
  // message, one per line, each with its address.
  const size_t linha = log.find("ServicoGerouException - Erro: quebrou\\n");
  ASSERT_NE(linha, std::string::npos) << log;
  const std::string pilha = log.substr(linha, log.find("\r\n", linha) - linha);
  EXPECT_GE(Vezes(pilha, "\\n"), 2u) << pilha;
  EXPECT_TRUE(Contem(pilha, "[0x")) << pilha;
}

TEST_F(SistemaGerenciamentoTest, SemUnidadeDeNegocioNadaVaiANuvem) {
  // With the empresa row gone there is no business unit: neither the token nor the device route is
  // called, yet the row is still written locally with the public address.
  Banco().Executar("DELETE FROM empresa");
  EXPECT_TRUE(Sistema().ServicoProcessar(0, 100));
  ASSERT_TRUE(Sistema().AguardarTrabalhoDevido(15s));
  EXPECT_TRUE(nuvem_.PedidosPara(kRotaDispositivo).empty());
  EXPECT_TRUE(nuvem_.PedidosPara("/MIRTELO_PDV/TOKEN_PDV").empty());
  EXPECT_EQ(Valor("SELECT sid_ds_ip_real FROM sistema_dispositivo"), "200.1.2.3");
  EXPECT_TRUE(Contem(Log(), "dispositivo nao enviado a nuvem"));
}

// The call that finds work due only starts it: neither it nor the calls after it wait for the
// cloud, and the work is done once.
TEST_F(SistemaGerenciamentoTest, ChamadasNaoEsperamOTrabalhoDevido) {
  // The fake cloud holds its answers on the device route until Liberar, keeping the report in
  // flight while more calls are made.
  nuvem_.Segurar(kRotaDispositivo);
  TSistemaGerenciamento& sistema = Sistema();
  EXPECT_TRUE(sistema.ServicoProcessar(0, 100));
  ASSERT_TRUE(Aguardar([&] { return nuvem_.PedidosPara(kRotaDispositivo).size() == 1; }, 15s));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sistema.ServicoProcessar(0, 100));
  // Four calls counted; none of them waited for the held report.
  EXPECT_EQ(sistema.Processamentos(), 4);
  // All four answered while the report still waits for the cloud.
  EXPECT_FALSE(sistema.AguardarTrabalhoDevido(0ms));

  nuvem_.Liberar();
  // After release the work finishes once: one device record and one update check in the log, one
  // request to the cloud.
  ASSERT_TRUE(sistema.AguardarTrabalhoDevido(15s));
  const std::string log = Log();
  EXPECT_EQ(Vezes(log, "SistemaGerenciamento - RegistrarSistemaDispositivo - gerar lancamento"), 1u) << log;
  EXPECT_EQ(Vezes(log, "Versao para atualizacao:"), 1u) << log;
  EXPECT_EQ(nuvem_.PedidosPara(kRotaDispositivo).size(), 1u);
}

// An update server that takes every connection and answers only after 20 s.
class ServidorDeAtualizacaoLento {
 public:
  // Binds to port 0 on loopback and reads back the port the system chose with getsockname.
  ServidorDeAtualizacaoLento() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Atender(); });
  }
  // Tells the thread to stop, waits for it, and only then closes the listening socket the thread
  // polls.
  ~ServidorDeAtualizacaoLento() {
    fim_ = true;
    thread_.join();
    ::close(fd_);
  }
  int Porta() const { return porta_; }
  int Aceitas() const { return aceitas_.load(); }
  bool Respondeu() const { return respondeu_.load(); }

 private:
  // Polls for 50 ms at a time, so the loop sees fim_ soon after the destructor sets it. Each
  // accepted connection is kept open with its time of arrival.
  void Atender() {
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> abertas;
    while (!fim_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          abertas.emplace_back(c, std::chrono::steady_clock::now());
          ++aceitas_;
        }
      }
      // A connection is closed, unanswered, once it is 20 s old; that counts as the server having
      // responded.
      for (auto it = abertas.begin(); it != abertas.end();) {
        if (std::chrono::steady_clock::now() - it->second < 20s) {
          ++it;
          continue;
        }
        respondeu_ = true;
        ::close(it->first);
        it = abertas.erase(it);
      }
    }
    // Connections still open when the loop ends are closed without setting respondeu_.
    for (auto& [c, quando] : abertas) ::close(c);
  }
  int fd_ = -1;
  int porta_ = 0;
  std::atomic<bool> fim_{false};
  std::atomic<int> aceitas_{0};
  std::atomic<bool> respondeu_{false};
  std::thread thread_;
};

TEST_F(SistemaGerenciamentoTest, VerificacaoDeAtualizacaoDevidaNaoAtrasaAChamada) {
  ServidorDeAtualizacaoLento lento;
  const fs::path chave = pasta_ / "fabricante.pem";
  // The key file holds placeholder text; the update is expected to stop at the download, before
  // the key is used.
  GravarArquivo(chave, "lida só depois que o manifesto chegar");
  GravarArquivo(bin_ / "Conf" / "ZelvanoVorzo.ini", "[ATUALIZACAO]\r\nCHAVE_PUBLICA=" + chave.string() + "\r\n");
  Banco().Executar("INSERT INTO sistema_versao (siv_ds_referencia, siv_ds_versao, siv_ds_link, siv_bl_obrigatoria) "
                   "VALUES ('ZelvanoVorzo', '26.03.6.1', 'https://127.0.0.1:" + std::to_string(lento.Porta()) +
                   "/ZelvanoVorzo', true)");
  TSistemaGerenciamento& sistema = Sistema();
  EXPECT_TRUE(sistema.ServicoProcessar(0, 100));
  // The call is back; the update it found due is still talking to the update server.
  ASSERT_TRUE(Aguardar([&] { return lento.Aceitas() > 0; }, 15s)) << Log();
  EXPECT_FALSE(lento.Respondeu());
  EXPECT_FALSE(sistema.AguardarTrabalhoDevido(0ms));
  // A second call is answered while the update still waits, and both calls are counted.
  EXPECT_TRUE(sistema.ServicoProcessar(0, 100));
  EXPECT_EQ(sistema.Processamentos(), 2);

  // Up to 60 s for the background update to give up after the slow server drops the connection at
  // 20 s.
  ASSERT_TRUE(sistema.AguardarTrabalhoDevido(60s));
  // The download gave up: nothing installed, no restart.
  EXPECT_EQ(encerrador_->proprios.load(), 0);
  EXPECT_FALSE(ReinicioSolicitado());
  EXPECT_TRUE(Contem(Log(), "Atualizar Versao -> Atual: 26.03.5.1 atualizando para: 26.03.6.1")) << Log();
}

// ---- Failure records ----

TEST_F(SistemaGerenciamentoTest, RegistroDeFalhaELidoComoDadoNuncaComoSql) {
  TSistemaGerenciamento& sistema = SistemaNovo();
  ASSERT_TRUE(sistema.ServicoIniciar(false));
  const fs::path pasta = plataforma::MapearCaminho("C:\\MIRTELO\\LOG\\PDV\\");
  // The failure is recorded 30 s after start, and the row read back is expected to carry that
  // time.
  segundos_ = 30;

  // Without the reiniciar argument the failure also ends the process, as proprios shows, and
  // leaves one LogRegSis_ file whose JSON description has the CRLF turned into a space and keeps
  // the quotes.
  sistema.ServicoGerouException(Erro("banco fora\r\nsegunda linha 'aspas'"));
  EXPECT_EQ(encerrador_->proprios.load(), 1);
  std::vector<fs::path> arquivos;
  for (const auto& e : fs::directory_iterator(pasta)) arquivos.push_back(e.path());
  ASSERT_EQ(arquivos.size(), 1u);
  EXPECT_EQ(arquivos[0].filename().string().rfind("LogRegSis_", 0), 0u);
  EXPECT_TRUE(Contem(LerArquivoInteiro(arquivos[0]), "\"sie_ds_descricao\":\"banco fora segunda linha 'aspas'\""));
  EXPECT_TRUE(Contem(Log(), "ServicoGerouException - Erro: banco fora"));

  // A record in the old form, a statement to run, is not run.
  GravarArquivo(pasta / "LogRegSis_20250101_000000000.log",
                "insert into sistema_exception (sie_cd_registro, sie_ds_tipo) values (1, 'x'); drop table "
                "sistema_versao;\n");
  // Loading the folder inserts only the JSON record; the statement file is skipped with a log
  // line, sistema_versao still exists, and every file is removed from the folder.
  sistema.GravarExceptionLOGs();

  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_exception"), "1");
  EXPECT_EQ(Valor("SELECT concat_ws('|', sie_cd_registro, sie_ts_evento, sie_ds_tipo, sie_ds_classe, sie_ds_unit, "
                  "sie_ds_descricao) FROM sistema_exception"),
            "1|" + Momento(30) + "|Erro|Erro||banco fora segunda linha 'aspas'");
  EXPECT_EQ(Valor("SELECT to_regclass('sistema_versao') IS NOT NULL"), "t");
  EXPECT_TRUE(fs::is_empty(pasta));
  EXPECT_TRUE(Contem(Log(), "GravarExceptionLOGs - registro ignorado em LogRegSis_20250101_000000000.log"));
  EXPECT_TRUE(sistema.RegistraException());

  // A record that cannot be written is lost with a line that says why (a plain file where its
  // folder goes: not even root writes there).
  const fs::path semBarra = pasta.parent_path();
  fs::remove_all(semBarra);
  GravarArquivo(semBarra, "");
  sistema.ServicoGerouException(Erro("sem pasta"));
  // The record is lost, and the log line carries the system's error text, which for this case
  // contains "File exists".
  EXPECT_TRUE(Contem(Log(), "SistemaGerenciamento - registro de falha nao gravado: ")) << Log();
  EXPECT_TRUE(Contem(Log(), "File exists")) << Log();
}

// ---- The graceful restart ----

TEST_F(SistemaGerenciamentoTest, ReinicioEsperaAChamadaEmCursoEDepoisEncerra) {
  std::mutex m;
  std::condition_variable cv;
  bool lentaIniciada = false;
  bool liberar = false;
  // The slow operation signals that it has started, then blocks until liberar is set (at most 30
  // s), so it is still in progress when the restart begins.
  RegistrarOperacao("TESTE_LENTA", [&](TVorzoBusiness&, std::string_view) {
    std::unique_lock l(m);
    lentaIniciada = true;
    cv.notify_all();
    cv.wait_for(l, 30s, [&] { return liberar; });
    return std::string(R"({"RET":0,"LENTA":1})");
  });
  TConfiguracaoServidorWeb configuracao;
  configuracao.endereco = "127.0.0.1";
  configuracao.porta = 0;
  // Port 0 lets the service pick a free port, which is read back from its server.
  TServicoVorzo servico(configuracao, {}, 30s);
  ASSERT_TRUE(servico.ServiceStart()) << Log();
  const int porta = servico.Servidor()->Porta();

  std::mutex mReinicio;
  std::thread reinicio;
  bool pedido = false;
  // The restart runs on its own thread so that the call that triggers it can return its fault
  // while the restart waits for the slow call.
  DefinirReinicioGracioso([&](const std::string&) {
    std::lock_guard l(mReinicio);
    reinicio = std::thread([&servico] { servico.ReiniciarGracioso(); });
    pedido = true;
  });
  // With 98 already counted, the slow call is the 99th, the next PING the 100th, and the one after
  // that is refused.
  getSistemaGerenciamento().DefinirProcessamentos(98);

  RespostaSoap lenta;
  std::thread cliente([&] { lenta = PostSoap(porta, "TESTE_LENTA"); });  // call 99
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return lentaIniciada; }));
  }
  EXPECT_EQ(RetornoWebchamada(PostSoap(porta, "PING").corpo), "{\"RET\":0}");  // call 100
  const RespostaSoap centesimaPrimeira = PostSoap(porta, "PING");
  EXPECT_EQ(centesimaPrimeira.status, 500) << centesimaPrimeira.corpo;

  // Still waiting for the slow call, and still answering: a call meanwhile gets the restart's
  // fault instead of a refused connection.
  const RespostaSoap durante = PostSoap(porta, "PING");
  EXPECT_EQ(durante.status, 500) << durante.corpo;
  EXPECT_TRUE(Contem(durante.corpo, kMensagemReinicio)) << durante.corpo;
  // Gives the restart time in which it could end the process too early; it must not, since the
  // slow call is still counted as in progress.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(encerrador_->proprios.load(), 0);
  EXPECT_EQ(servico.ChamadasEmCurso(), 1);

  {
    std::lock_guard l(m);
    liberar = true;
    cv.notify_all();
  }
  // Once the slow call returns 200 the restart may finish; it is joined before the end of the
  // process is checked.
  cliente.join();
  EXPECT_EQ(lenta.status, 200);
  EXPECT_EQ(RetornoWebchamada(lenta.corpo), R"({"RET":0,"LENTA":1})");
  {
    std::unique_lock l(mReinicio);
    ASSERT_TRUE(pedido);
  }
  reinicio.join();
  EXPECT_EQ(encerrador_->proprios.load(), 1);

  const std::string log = Log();
  const size_t retornoLenta = log.find("Retorno:{\"RET\":0,\"LENTA\":1}");
  const size_t reinicia = log.find("Reinicia Processo!");
  ASSERT_NE(retornoLenta, std::string::npos) << log;
  ASSERT_NE(reinicia, std::string::npos) << log;
  // The slow call's return is logged before the process end, and only the 100th PING ever reached
  // the function.
  EXPECT_LT(retornoLenta, reinicia) << log;
  EXPECT_TRUE(Contem(log, "ServicoVorzo - reinicio: nenhuma chamada em curso")) << log;
  EXPECT_EQ(Vezes(log, "Funcao:PING    -Pacote:"), 1u) << log;
}

// ---- End to end ----

// The service on a database of its own (its tables in public, as at a station).
class SistemaGerenciamentoPontaAPonta : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips when there is no test database; the server's own database is created only when one is
    // available.
    VORZO_EXIGIR_BANCO();
    std::random_device rd;
    banco_ = *teste::ParametrosBancoDeTeste();
    base_ = banco_.base;
    // A database name unique to this run, for example vorzo_sg_4321_987654, made from the pid and
    // a random number below one million.
    banco_.base = "vorzo_sg_" + std::to_string(::getpid()) + "_" + std::to_string(rd() % 1000000);
    // Created through the original database; criado_ is set only after that succeeds, so TearDown
    // drops only what this test made.
    Administrar("CREATE DATABASE " + banco_.base);
    criado_ = true;
    auto c = TConexao::Conectar(banco_);
    // Only sistema_registro is prepared; the service creates sistema_dispositivo itself, and the
    // test later expects a row there.
    c->Executar(OverlayDe("sistema_registro"));
  }
  void TearDown() override {
    // WITH (FORCE) drops the database even while sessions are still connected to it.
    if (criado_) Administrar("DROP DATABASE IF EXISTS " + banco_.base + " WITH (FORCE)");
  }
  void Administrar(const std::string& sql) {
    TParametrosConexao p = banco_;
    p.base = base_;
    TConexao::Conectar(p)->Executar(sql);
  }
  std::string Valor(const std::string& sql) {
    // A new connection for each query, made after the server has written through its own.
    const TResultado r = TConexao::Conectar(banco_)->Executar(sql);
    return r.Linhas() < 1 ? std::string() : r.Nulo(0, 0) ? std::string("<null>") : std::string(r.Texto(0, 0));
  }
  // Where the server writes its log when started with MIRTELO_ROOT set to raiz_.
  std::string Log() { return LerArquivoInteiro(raiz_ / "LOG" / "ZelvanoVorzo" / "ZelvanoVorzo.log"); }

  teste::PastaTemporaria pasta_;
  fs::path bin_ = pasta_ / "bin";
  fs::path raiz_ = pasta_ / "mirtelo";
  TParametrosConexao banco_;
  std::string base_;
  bool criado_ = false;
};

TEST_F(SistemaGerenciamentoPontaAPonta, GravaAExecucaoRespondePingETerminaNoSigterm) {
  const fs::path executavel = teste::ExecutavelServidor();
  fs::create_directories(bin_ / "Conf");
  fs::create_directories(raiz_ / "Conf");
  // The built server is copied under the name the program uses, next to a Conf folder holding its
  // ini with the database settings and token.
  fs::copy_file(executavel, bin_ / "ZelvanoVorzo");
  GravarArquivo(bin_ / "Conf" / "ZelvanoVorzo.ini", teste::TextoIniServidor(banco_, kToken));
  // The maker's cloud out of reach: the device report fails fast and is only logged.
  GravarArquivo(raiz_ / "Conf" / "Ip.ini",
                "[SERVIDOR]\r\nURL_NUVEM=http://127.0.0.1:" + std::to_string(PortaLivre()) + "/\r\n");

  const int porta = PortaLivre();
  // The server's output goes to saida.txt, which is shown if it dies before its port accepts
  // connections.
  Processo servidor({(bin_ / "ZelvanoVorzo").string(), "--porta=" + std::to_string(porta), "--endereco=127.0.0.1"},
                    {"MIRTELO_ROOT=" + raiz_.string()}, pasta_ / "saida.txt");
  ASSERT_TRUE(servidor.Iniciado());
  // Ends as soon as the port accepts or the process has died, so a failed start does not cost the
  // full 30 s.
  ASSERT_TRUE(Aguardar([&] { return PortaAceita(porta) || !servidor.Vivo(); }, 30s));
  ASSERT_TRUE(servidor.Vivo()) << LerArquivoInteiro(pasta_ / "saida.txt");

  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_registro"), "1");
  EXPECT_EQ(Valor("SELECT concat_ws('|', sre_cd_registro, sre_ds_app, sre_bl_aplicacao, sre_ds_versao, "
                  "coalesce(sre_ts_fim::text, 'aberto')) FROM sistema_registro"),
            "1|ZelvanoVorzo|f|26.03.5.1|aberto");

  for (int i = 0; i < 3; ++i) {
    const RespostaSoap r = PostSoap(porta, "PING");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(RetornoWebchamada(r.corpo), "{\"RET\":0}") << r.corpo;
  }
  // SIGTERM is expected to stop the server with code 0, close its port, close the run with an end
  // time and leave the device row written.
  servidor.Sinal(SIGTERM);
  ASSERT_TRUE(servidor.Esperar(45s));
  EXPECT_EQ(servidor.Codigo(), 0);
  EXPECT_FALSE(PortaAceita(porta));

  EXPECT_NE(Valor("SELECT coalesce(sre_ts_fim::text, 'aberto') FROM sistema_registro"), "aberto");
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_dispositivo WHERE sid_ds_sistema = 'ZelvanoVorzo'"), "1");
  const std::string log = Log();
  for (const char* linha :
       {"SistemaGerenciamento - LOGRAPIDO = SIM", "SistemaGerenciamento - ServicoIniciar - Fim",
        "[REGISTRO][OK] tentativa=1/5 - inserido sre_cd_registro=1", "SistemaGerenciamento - ServicoProcessar - 3",
        "ServicoVorzo - sinal 15 recebido: encerrando", "SistemaGerenciamento - ServicoFinalizar",
        "SistemaGerenciamento - sistema_registro - encerrar lancamento - ok"}) {
    EXPECT_TRUE(Contem(log, linha)) << linha << "\n" << log;
  }
  EXPECT_FALSE(Contem(log, kToken));
}

// The 101st call through the running program: refused, the calls before it answered, the process
// ends itself with code 0 for systemd to start it again. The executable has a name of its own, so
// that the restart (which ends every process of that name) touches nothing but it.
TEST_F(SistemaGerenciamentoPontaAPonta, CentesimaPrimeiraChamadaEncerraOProcessoParaOReinicio) {
  // A pid-based executable name, so that different runs use different names and logs.
  const std::string nome = "ZelvanoVorzoReinicio" + std::to_string(::getpid());
  const fs::path executavel = teste::ExecutavelServidor();
  fs::create_directories(bin_ / "Conf");
  fs::create_directories(raiz_ / "Conf");
  fs::copy_file(executavel, bin_ / nome);
  GravarArquivo(bin_ / "Conf" / (nome + ".ini"), teste::TextoIniServidor(banco_, kToken));
  GravarArquivo(raiz_ / "Conf" / "Ip.ini",
                "[SERVIDOR]\r\nURL_NUVEM=http://127.0.0.1:" + std::to_string(PortaLivre()) + "/\r\n");
  const int porta = PortaLivre();
  Processo servidor({(bin_ / nome).string(), "--porta=" + std::to_string(porta), "--endereco=127.0.0.1"},
                    {"MIRTELO_ROOT=" + raiz_.string()}, pasta_ / "saida.txt");
  // Waits for the port or for the process to die, as in the previous test.
  ASSERT_TRUE(Aguardar([&] { return PortaAceita(porta) || !servidor.Vivo(); }, 30s));
  ASSERT_TRUE(servidor.Vivo()) << LerArquivoInteiro(pasta_ / "saida.txt");

  // Calls 1 to 100 must all be answered; ASSERT stops at the first call that is not, and shows its
  // number.
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(RetornoWebchamada(PostSoap(porta, "PING").corpo), "{\"RET\":0}") << i;
  // The 101st call gets a SOAP fault asking the client to send it again, and the process then
  // exits by itself with code 0.
  const RespostaSoap recusada = PostSoap(porta, "PING");
  EXPECT_EQ(recusada.status, 500);
  EXPECT_TRUE(Contem(recusada.corpo, "<faultstring>O servidor está reiniciando; envie a chamada novamente em "
                                     "instantes.</faultstring>"))
      << recusada.corpo;
  const fs::path arquivoLog = raiz_ / "LOG" / nome / (nome + ".log");
  // Where the restart stopped is the last line it logged.
  ASSERT_TRUE(servidor.Esperar(30s)) << LerArquivoInteiro(arquivoLog) << LerArquivoInteiro(pasta_ / "saida.txt");
  EXPECT_EQ(servidor.Codigo(), 0);
  EXPECT_FALSE(PortaAceita(porta));
  // The run is closed as at a stop, not left open.
  EXPECT_NE(Valor("SELECT coalesce(sre_ts_fim::text, 'aberto') FROM sistema_registro"), "aberto");

  // Exactly 100 PINGs reached the function, and the restart's steps appear in order, ending with
  // the run closed and the process end.
  const std::string log = LerArquivoInteiro(arquivoLog);
  EXPECT_EQ(Vezes(log, "Funcao:PING    -Pacote:"), 100u) << log;
  size_t pos = 0;
  for (const char* linha :
       {"SistemaGerenciamento - ServicoProcessar - 100", "SistemaGerenciamento - Reiniciar numero maximo processamentos",
        "SistemaGerenciamento - reinicio pedido ao servico: numero maximo de processamentos",
        "ServicoVorzo - reinicio: as novas chamadas recebem a falha de reinicio", "ServicoVorzo - reinicio: nenhuma chamada em curso",
        "SistemaGerenciamento - sistema_registro - encerrar lancamento - ok", "Reinicia Processo!"}) {
    const size_t achado = log.find(linha, pos);
    ASSERT_NE(achado, std::string::npos) << linha << "\n" << log;
    pos = achado;
  }
}

}  // namespace
}  // namespace vorzo
