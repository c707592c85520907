/*
 * Exercises consultarDadosCombustivel, which returns a vehicle's fuel for a plate, against a
 * loopback HTTP server and the test database. NuvemFalsa answers the token routes with fixed
 * bodies and answers the plate route through whatever responder the test installs. It records each
 * plate request both raw and decoded under one mutex. The fixture writes Ip.ini so the client
 * targets that server, installs a company with unit 7, resets the web connection and installs a
 * wait function that returns at once. Each test then checks the returned text, how many plate
 * requests arrived and which TFipe rows exist.
 */
#include "records/DadosCombustivel.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/ClienteCloud.hpp"
#include "records/Empresa.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/GenericDAO.hpp"
#include "records/RegistroEntidades.hpp"
#include "framework/Relogio.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using namespace std::chrono_literals;

// The cloud service on loopback: the session token routes and the plate resource, whose answer
// each test chooses. Every plate request is recorded as it arrived (raw target) and decoded.
class NuvemFalsa {
 public:
  // The answer the plate route sends; the body goes out with a JSON content type whatever it
  // holds.
  struct Resposta {
    int status = 200;
    std::string corpo;
  };
  using Responder = std::function<Resposta(const std::string& placa)>;

  // Routes are registered before binding, so no request can reach an unregistered path.
  NuvemFalsa() {
    servidor_.Post("/MIRTELO_PDV/TOKEN_PDV", [](const httplib::Request&, httplib::Response& res) {
      // The unit code 7 here is the same one SetUp gives the global company.
      res.set_content(R"({"TOK_CD_REDE":3,"TOK_CD_UNIDADE_NEGOCIO":7,"TOK_TX_REFRESH_TOKEN":"rt"})",
                      "application/json");
    });
    servidor_.Post("/access_token", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"access_token":"at","expires_in":3600})", "application/json");
    });
    // The regex capture comes from the decoded path, while req.target keeps the percent-encoding
    // the client sent; PlacaViajaCodificadaNoCaminho compares both.
    servidor_.Get(R"(/PLACA_FIPE/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      Responder responder;
      {
        std::lock_guard<std::mutex> l(trava_);
        alvos_.push_back(req.target);
        placas_.push_back(req.matches[1]);
        // The responder is copied under the lock and called after the lock is released, so a
        // responder that sleeps or writes to the database does not hold up Responder_, Alvos or
        // Placas on the test thread.
        responder = responder_;
      }
      // With no responder installed, every plate request gets 404 and an empty body.
      const Resposta r = responder ? responder(req.matches[1]) : Resposta{404, ""};
      res.status = r.status;
      res.set_content(r.corpo, "application/json");
    });
    porta_ = servidor_.bind_to_any_port("127.0.0.1");
    // Listening runs on its own thread, and the constructor then polls is_running every
    // millisecond, so tests start only once the server accepts connections.
    thread_ = std::thread([this] { servidor_.listen_after_bind(); });
    while (!servidor_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop must come first, because listen_after_bind returns only after it; joining without it
  // would never return.
  ~NuvemFalsa() {
    servidor_.stop();
    thread_.join();
  }

  int Porta() const { return porta_; }
  void Responder_(Responder r) {
    std::lock_guard<std::mutex> l(trava_);
    responder_ = std::move(r);
  }
  std::vector<std::string> Alvos() {
    std::lock_guard<std::mutex> l(trava_);
    return alvos_;
  }
  std::vector<std::string> Placas() {
    std::lock_guard<std::mutex> l(trava_);
    return placas_;
  }
  // Only plate requests count; the token routes are not recorded.
  std::size_t Pedidos() { return Alvos().size(); }

 private:
  httplib::Server servidor_;
  std::thread thread_;
  int porta_ = 0;
  // Guards responder_, alvos_ and placas_, which both the server thread and the test thread touch.
  std::mutex trava_;
  Responder responder_;
  // Raw request targets, e.g. /PLACA_FIPE/ABC%201234 for the plate ABC 1234.
  std::vector<std::string> alvos_;
  // Decoded plates, matching alvos_ index for index.
  std::vector<std::string> placas_;
};

// Builds a successful answer with RET 0 and an OBJ carrying fuel and model; the texts are pasted
// in without JSON escaping, so callers pass plain words.
NuvemFalsa::Resposta Veiculo(const std::string& combustivel, const std::string& modelo = "FIAT UNO") {
  return {200, R"({"RET":0,"OBJ":{"PFI_DS_PLACA":"X","PFI_DS_COMBUSTIVEL":")" + combustivel +
                   R"(","PFI_DS_MARCA_MODELO":")" + modelo + R"("}})"};
}

class DadosCombustivelTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    // Without a database the test is skipped and nothing else is prepared.
    if (IsSkipped()) return;
    RegistrarEntidadesFramework();
    // Only the TFipe table is created, since the lookups here touch no other table.
    CriarTabelas(Banco(), {&DescricaoDe<TFipe>()});
    ApontarServico(nuvem_.Porta());
    auto empresa = std::make_unique<TEmpresa>();
    empresa->unn_cd_unidade_negocio = 7;
    DefinirEmpresaGlobal(std::move(empresa));
    // Ip.ini and the company are already in place, so the reset happens with this test's settings.
    RedefinirConexaoWeb();
    // Any wait the lookup asks for returns immediately, so the tests are not slowed.
    DefinirEspera([](std::chrono::milliseconds) {});
  }
  void TearDown() override {
    // Undoes SetUp in reverse order: default wait, fresh web connection, no global company.
    DefinirEspera({});
    RedefinirConexaoWeb();
    DefinirEmpresaGlobal(nullptr);
    TesteComBanco::TearDown();
  }

  // The local service of Ip.ini: the client goes there instead of the maker's cloud.
  void ApontarServico(int porta) {
    // FalhaDeRedeChegaAoChamador rewrites this file mid-test to point at a closed port; lines end
    // in CRLF.
    teste::GravarArquivo(raiz_.caminho() / "Conf" / "Ip.ini",
                         "[SERVIDOR]\r\nEXECUTAR=DEBUG\r\nURL_RETARGUARDA=http://127.0.0.1:" +
                             std::to_string(porta) + "\r\n");
  }

  // Ordered by plate so the indexes stay stable from run to run.
  std::vector<TFipe> Linhas() {
    TFipeDao dao(Banco());
    return dao.readList("SELECT * FROM TFipe ORDER BY TFipe.fip_ds_placa");
  }

  // Writes through the given connection, so a second session can play another writer; the model
  // GUARDADO tells such a row apart from one the lookup stored. ASSERT_TRUE here returns only from
  // this helper.
  void Armazenar(const std::string& placa, const std::string& combustivel, TConexao& conexao) {
    TFipeDao dao(conexao);
    TFipe f;
    f.fip_ds_placa = placa;
    f.fip_ds_combustivel = combustivel;
    f.fip_ds_modelo = "GUARDADO";
    f.fip_js_dados = "{}";
    ASSERT_TRUE(dao.incluir(f));
  }

  // Declared before nuvem_, so the server is stopped and joined before the temporary root goes
  // away.
  teste::RaizTemporaria raiz_;
  NuvemFalsa nuvem_;
};

TEST_F(DadosCombustivelTest, PlacaCurtaNaoConsulta) {
  nuvem_.Responder_([](const std::string&) { return Veiculo("GASOLINA"); });
  // Every plate here has fewer than seven characters; the accented one has six characters but
  // seven bytes in UTF-8, and it is still refused without a request.
  for (const std::string placa : {"", "ABC123", "ÁBC123", "      "})
    EXPECT_EQ(consultarDadosCombustivel(Banco(), placa), "") << placa;
  EXPECT_EQ(nuvem_.Pedidos(), 0u);
  EXPECT_TRUE(Linhas().empty());
}

TEST_F(DadosCombustivelTest, ConsultaGuardaEDepoisServeDoCache) {
  nuvem_.Responder_([](const std::string&) { return Veiculo("FLEX", "VW GOL 1.0"); });
  EXPECT_EQ(consultarDadosCombustivel(Banco(), "ABC1D23"), "FLEX");
  ASSERT_EQ(nuvem_.Pedidos(), 1u);
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_NE(linhas[0].fip_cd_fipe, 0);
  EXPECT_EQ(linhas[0].fip_ds_placa, "ABC1D23");
  EXPECT_EQ(linhas[0].fip_ds_combustivel, "FLEX");
  EXPECT_EQ(linhas[0].fip_ds_modelo, "VW GOL 1.0");
  // The stored JSON is the response body byte for byte.
  EXPECT_EQ(linhas[0].fip_js_dados, Veiculo("FLEX", "VW GOL 1.0").corpo);

  // The cache answers now, whatever the service would say.
  nuvem_.Responder_([](const std::string&) { return Veiculo("DIESEL"); });
  EXPECT_EQ(consultarDadosCombustivel(Banco(), "ABC1D23"), "FLEX");
  EXPECT_EQ(nuvem_.Pedidos(), 1u);
}

TEST_F(DadosCombustivelTest, LinhaJaGuardadaNaoChamaServico) {
  // The row exists before the call, so the service is never asked.
  Armazenar("XYZ9876", "ETANOL", Banco());
  EXPECT_EQ(consultarDadosCombustivel(Banco(), "XYZ9876"), "ETANOL");
  EXPECT_EQ(nuvem_.Pedidos(), 0u);
}

TEST_F(DadosCombustivelTest, MembrosAusentesOuNulosSaoNaoInformado) {
  // OBJ is an object whose fuel is null and whose model is absent, and there is no RET member. The
  // row is still stored, with Nao informado for both fields.
  const std::string corpo = R"({"OBJ":{"PFI_DS_COMBUSTIVEL":null}})";
  nuvem_.Responder_([&](const std::string&) { return NuvemFalsa::Resposta{200, corpo}; });
  EXPECT_EQ(consultarDadosCombustivel(Banco(), "DEF4567"), "Nao informado");
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_EQ(linhas[0].fip_ds_combustivel, "Nao informado");
  EXPECT_EQ(linhas[0].fip_ds_modelo, "Nao informado");
  EXPECT_EQ(linhas[0].fip_js_dados, corpo);
}

// A lookup that brought no vehicle data stores nothing: the plate is asked again next time.
TEST_F(DadosCombustivelTest, SoRespostaComDadosEGuardada) {
  // None of these answers carries usable vehicle data: a failure status, an empty or non-JSON
  // body, RET 1, an OBJ that is null or not an object, or a top-level array.
  const std::vector<NuvemFalsa::Resposta> respostas = {
      {404, R"({"RET":1,"MEN":"Placa não encontrada"})"},
      {500, Veiculo("GASOLINA").corpo},  // data under a failure status is not trusted
      {200, ""},
      {200, "não é JSON"},
      {200, R"({"RET":1,"MEN":"Placa não encontrada"})"},
      {200, R"({"RET":0,"OBJ":null})"},
      {200, R"({"RET":0,"OBJ":"GASOLINA"})"},
      {200, R"([{"OBJ":{"PFI_DS_COMBUSTIVEL":"GASOLINA"}}])"},
  };
  for (const auto& resposta : respostas) {
    // The lambda holds a reference to this iteration's element and is replaced before that element
    // changes.
    nuvem_.Responder_([&](const std::string&) { return resposta; });
    const std::size_t antes = nuvem_.Pedidos();
    EXPECT_EQ(consultarDadosCombustivel(Banco(), "GHI1234"), "") << resposta.status << " " << resposta.corpo;
    // Greater rather than equal, so a lookup may send more than one request; what matters is that
    // no stored row stopped it.
    EXPECT_GT(nuvem_.Pedidos(), antes) << resposta.corpo;
    EXPECT_TRUE(Linhas().empty()) << resposta.status << " " << resposta.corpo;
  }
  // Once the service knows the plate, it is stored.
  nuvem_.Responder_([](const std::string&) { return Veiculo("GNV"); });
  EXPECT_EQ(consultarDadosCombustivel(Banco(), "GHI1234"), "GNV");
  EXPECT_EQ(Linhas().size(), 1u);
}

TEST_F(DadosCombustivelTest, PlacaViajaCodificadaNoCaminho) {
  struct Caso {
    std::string placa;
    std::string alvo;
  };
  // Space, slash, query and fragment signs, a non-ASCII letter and a literal percent all travel
  // percent-encoded, e.g. % becomes %25. The plate therefore stays one path segment and is decoded
  // back to the input.
  const std::vector<Caso> casos = {
      {"ABC1D23", "/PLACA_FIPE/ABC1D23"},
      {"ABC 1234", "/PLACA_FIPE/ABC%201234"},
      {"AB/../x?y=1#z", "/PLACA_FIPE/AB%2F..%2Fx%3Fy%3D1%23z"},
      {"AÇB1234", "/PLACA_FIPE/A%C3%87B1234"},
      {"A%2FB{placa}", "/PLACA_FIPE/A%252FB%7Bplaca%7D"},
  };
  nuvem_.Responder_([](const std::string&) { return Veiculo("GASOLINA"); });
  for (std::size_t i = 0; i < casos.size(); ++i) {
    EXPECT_EQ(consultarDadosCombustivel(Banco(), casos[i].placa), "GASOLINA") << casos[i].placa;
    const auto alvos = nuvem_.Alvos();
    const auto placas = nuvem_.Placas();
    ASSERT_EQ(alvos.size(), i + 1);
    EXPECT_EQ(alvos[i], casos[i].alvo);
    EXPECT_EQ(placas[i], casos[i].placa);
  }
  // Each plate is its own row, stored under the plate as given.
  auto linhas = Linhas();
  // Five distinct plates give five rows.
  ASSERT_EQ(linhas.size(), casos.size());
  // Answered from its stored row, so the request count stays at five.
  EXPECT_EQ(consultarDadosCombustivel(Banco(), "AB/../x?y=1#z"), "GASOLINA");
  EXPECT_EQ(nuvem_.Pedidos(), casos.size());
}

// Two readings of one plate at the same time: one request to the service, both answered, one row.
TEST_F(DadosCombustivelTest, ConsultasSimultaneasDaMesmaPlaca) {
  struct Caso {
    NuvemFalsa::Resposta resposta;
    std::string esperado;
    std::size_t linhas;
  };
  // One lookup that stores a row and one that gets 404 and stores none.
  const std::vector<Caso> casos = {
      {Veiculo("GASOLINA"), "GASOLINA", 1},
      {{404, ""}, "", 0},
  };
  int n = 0;
  for (const auto& c : casos) {
    // A new plate for each case, so the first case's row cannot answer the second.
    const std::string placa = "SIM000" + std::to_string(n++);
    nuvem_.Responder_([&](const std::string&) {
      // The 400 ms delay keeps the first request open while the second lookup, started 50 ms
      // later, arrives.
      std::this_thread::sleep_for(400ms);
      return c.resposta;
    });
    const std::size_t antes = nuvem_.Pedidos();
    // A second connection, so the two lookups run in separate database sessions.
    auto outra = NovaConexao();
    // Results start as "?" so a thread that never assigned one fails the comparison. An exception
    // escaping a std::thread would call std::terminate, so each thread catches and records it
    // instead.
    std::string r1 = "?", r2 = "?";
    std::string e1, e2;
    std::thread t1([&] {
      try {
        r1 = consultarDadosCombustivel(Banco(), placa);
      } catch (const std::exception& e) {
        e1 = e.what();
      }
    });
    std::thread t2([&] {
      try {
        std::this_thread::sleep_for(50ms);
        r2 = consultarDadosCombustivel(*outra, placa);
      } catch (const std::exception& e) {
        e2 = e.what();
      }
    });
    t1.join();
    t2.join();
    EXPECT_EQ(e1, "");
    EXPECT_EQ(e2, "");
    EXPECT_EQ(r1, c.esperado);
    EXPECT_EQ(r2, c.esperado);
    // Exactly one plate request serves both lookups together.
    EXPECT_EQ(nuvem_.Pedidos() - antes, 1u) << placa;
    TFipeDao dao(Banco());
    EXPECT_EQ(dao.readList("SELECT * FROM TFipe WHERE TFipe.fip_ds_placa = '" + placa + "'").size(), c.linhas);
  }
}

// Another writer (the POS program, another server) stores the plate while the service is asked:
// its row is the answer, also inside the caller's transaction, which stays usable.
TEST_F(DadosCombustivelTest, LinhaGravadaPorOutroDuranteAConsulta) {
  for (const bool emTransacao : {false, true}) {
    const std::string placa = emTransacao ? "OUT0002" : "OUT0001";
    auto outra = NovaConexao();
    // Before answering, the responder stores DIESEL for the plate through the second connection.
    // When the lookup comes to store GASOLINA, a row for that plate already exists, and the table
    // holds one row per plate.
    nuvem_.Responder_([&](const std::string& p) {
      Armazenar(p, "DIESEL", *outra);
      return Veiculo("GASOLINA");
    });
    // In the second pass the lookup runs inside a transaction opened on the same connection.
    if (emTransacao) Banco().Begin();
    std::string resultado;
    ASSERT_NO_THROW(resultado = consultarDadosCombustivel(Banco(), placa)) << emTransacao;
    EXPECT_EQ(resultado, "DIESEL") << emTransacao;
    if (emTransacao) {
      // Both calls succeed only if the transaction still accepts statements after the lookup met
      // the existing row.
      EXPECT_NO_THROW(Banco().Executar("SELECT 1"));
      EXPECT_NO_THROW(Banco().Commit());
    }
    TFipeDao dao(Banco());
    const auto linhas = dao.readList("SELECT * FROM TFipe WHERE TFipe.fip_ds_placa = '" + placa + "'");
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0].fip_ds_combustivel, "DIESEL");
  }
}

TEST_F(DadosCombustivelTest, FalhaDeRedeChegaAoChamador) {
  // A port that was just free: bound, never listened on, closed again.
  int portaFechada = 0;
  {
    // Binding to port 0 lets the system choose a free loopback port, and getsockname reads it
    // back. Closing the socket leaves nothing listening there, so a connection to it is refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&endereco), &tamanho), 0);
    portaFechada = ntohs(endereco.sin_port);
    ::close(s);
  }
  ApontarServico(portaFechada);
  // The network failure reaches the caller as Erro rather than as an empty answer, and no row is
  // stored.
  EXPECT_THROW(consultarDadosCombustivel(Banco(), "NET0001"), Erro);
  EXPECT_TRUE(Linhas().empty());
}

}  // namespace
}  // namespace vorzo
