// The pump preset through the dispatcher, on the test database, with the controller on the
// simulator's auxiliary port.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "forecourt/Bico.hpp"
#include "forecourt/CompanyTech.hpp"
#include "forecourt/Concentrador.hpp"
#include "forecourt/Preset.hpp"
#include "forecourt/drivers/Fusion.hpp"
#include "framework/Banco.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "records/Funcionario.hpp"
#include "server/RegistroEntidades.hpp"
#include "server/VorzoBusiness.hpp"
#include "support/ChamadaSoap.hpp"
#include "forecourt/SubstitutoTeste.hpp"
#include "forecourt/substitutos/ez/ModeloEz.hpp"
#include "support/ConcentradorSimulado.hpp"
#include "support/FusionFalso.hpp"
#include "support/HiroFalso.hpp"
#include "support/EstacaoTeste.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using teste::CanalSimulado;
using teste::RespostaSimulada;
using teste::estacao::QuadroPreset;

constexpr const char* kToken = "tk-preset-bomba";
constexpr const char* kTag = "TAGFRENTISTA0001";

// Builds the failure package the dispatcher answers with, RET 1 and the message between quotes.
// The message goes in as given, so each expected text must match the dispatcher's wording exactly,
// accents included.
std::string Falha(const std::string& mensagem) { return R"({"RET":1,"MEN":")" + mensagem + R"("})"; }

// Nozzle 01 (code 0A) on a CBC06 controller at the simulator's auxiliary port, nozzle 02 on one
// whose port refuses; employees 00007 (two tags), 00009 (none) and 00010 (a tag of 15
// characters); the preset sequence standing at 42.
class PresetBombaTest : public teste::TesteEntidadeComBanco {
 protected:
  // The order matters. The base class opens the test database first. After that the hooks are set,
  // then the tables are created, then the sequence is set, and only then are the rows inserted
  // that every test reads.
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    // When the base class skips the test, for example with no database reachable, nothing below
    // runs. No tables or rows are made.
    if (IsSkipped()) return;
    RedefinirEstadoLog();
    RegistrarTodasEntidades();
    fs::create_directories(pasta_.caminho() / "Services");
    // The executable path sits under Services in the temporary folder. Settings read beside the
    // executable therefore come from Services/Conf, which is where
    // ControladoresDeBibliotecaNaoLiberamABomba writes its ini file.
    plataforma::DefinirCaminhoExecutavel(pasta_.caminho() / "Services" / "ZelvanoVorzo");
    DefinirTokenAcesso(std::string(kToken));
    DefinirPassoGerenciamento({});
    // Every database connection the dispatcher opens uses this test's parameters. The connection
    // id is passed through unchanged.
    DefinirConectorBanco([this](const TParametrosConexao&, int id) { return TConexao::Conectar(Parametros(), id); });
    // Waits are shortened so the tests run fast. A wait of 100 ms or more runs at a tenth, so 500
    // ms becomes 50 ms. Anything shorter, such as 30 ms, becomes 1 ms.
    DefinirEspera([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d >= 100ms ? d / 10 : 1ms); });
    CriarTabelas(Banco(), {&DescricaoDe<TBico>(), &DescricaoDe<TConcentrador>(), &DescricaoDe<TFuncionario>(),
                           &DescricaoDe<TPresetIdentificado>()});
    // PostgreSQL's setval with one value marks 41 as already used. The next nextval therefore
    // returns 42, which is the first key every test expects.
    Banco().Executar("SELECT setval('preset_identificado_pri_cd_preset_seq', 41)");
    // Controller for nozzle 01: its auxiliary port is the simulator's, so its presets reach sim_.
    const int32_t simulado = Concentrador(sim_.PortaAuxiliar());
    // Controller for nozzle 02: its auxiliary port is the one that refuses connections. This gives
    // the "conexao recusada" case in Falhas.
    const int32_t recusa = Concentrador(std::stoi(fechada_.Porta()));
    Bico("01", 5, simulado);
    Bico("02", 6, recusa);
    // The tags are separated by ";". The rows and frames the tests expect carry kTag, the first
    // tag.
    Funcionario(1, "00007", std::string(kTag) + ";OUTRATAG00000002");
    Funcionario(2, "00009", "");
    // A 15-character tag, one short of kTag's 16. The dispatcher answers "IdPreset fora do padrao"
    // for it only after reaching the controller.
    Funcionario(3, "00010", "TAG000000000015");
  }
  // Every hook set in SetUp is cleared before the base class tears down the database. A later test
  // then starts without this fixture's connector, wait or token.
  void TearDown() override {
    DefinirEspera({});
    DefinirConectorBanco({});
    DefinirPassoGerenciamento({});
    DefinirTokenAcesso(std::nullopt);
    plataforma::DefinirCaminhoExecutavel({});
    TesteEntidadeComBanco::TearDown();
  }

  // Each controller uses the same simulator for its main port and differs only in the auxiliary
  // port. It returns con_cd_concentrador as it stands after incluir, which is the key the nozzles
  // point to.
  int32_t Concentrador(int portaAux) {
    TConcentrador c;
    c.con_fl_usa_rede = "S";
    c.con_ds_protocolo = "IDENTFID2";
    c.con_ds_modelo = "CBC06";
    c.con_ds_ip = "127.0.0.1";
    c.con_cd_porta_tcp = sim_.PortaPrincipal();
    c.con_cd_porta_tcp_aux = portaAux;
    EXPECT_TRUE(TConcentradorDao(Banco()).incluir(c));
    return c.con_cd_concentrador;
  }
  // Every nozzle made here has controller code "0A". That is why the stored rows are expected to
  // hold "|0A|".
  void Bico(const std::string& codigo, int32_t id, int32_t concentrador) {
    TBico b;
    b.bic_ds_referencia = codigo;
    b.bic_cd_bico = id;
    b.bic_ds_concentrador = "0A";
    b.bic_ds_cod_virgula = "2E";
    b.bic_fl_ativo = "S";
    b.bic_cd_concentrador = concentrador;
    EXPECT_TRUE(TBicoDao(Banco()).incluir(b));
  }
  void Funcionario(int32_t id, const std::string& referencia, const std::string& tags) {
    TFuncionario f;
    f.fun_cd_funcionario = id;
    f.fun_ds_referencia = referencia;
    f.fup_ds_identfid = tags;
    EXPECT_TRUE(TFuncionarioDao(Banco()).incluir(f, false, "IDQ"));
  }

  // A new TVorzoBusiness is built for each call over the shared ambiente_. The two threads in
  // DoisPedidosNoMesmoConcentradorEmSequencia each get their own dispatcher and share only the
  // environment.
  std::string Chamar(const std::string& pacote) {
    TVorzoBusiness negocio(ambiente_);
    return negocio.ExecutaFuncao("PRESET_BOMBA", pacote, kToken);
  }
  // Returns the bytes of every request the simulator took on its auxiliary channel, in arrival
  // order. Tests note the size before a call and check only what came after.
  std::vector<std::string> Auxiliar() {
    std::vector<std::string> r;
    for (const auto& p : sim_.Pedidos())
      if (p.canal == CanalSimulado::Auxiliar) r.push_back(p.bytes);
    return r;
  }
  // Returns one line per preset row, with key, preset string, employee string, controller code and
  // value joined by "|", ordered by key. Tests search it for a whole line or compare it before and
  // after a call.
  std::string Presets() {
    const TResultado r = Banco().Executar(
        "SELECT pri_cd_preset || '|' || pri_ds_string_preset || '|' || pri_ds_string_funcionario || '|' || "
        "pri_ds_cod_concentrador || '|' || pri_vl_valor FROM preset_identificado ORDER BY pri_cd_preset");
    std::string s;
    for (int i = 0; i < r.Linhas(); ++i) s += std::string(r.Texto(i, 0)) + "\n";
    return s;
  }

  // Temporary folder holding the Services tree and executable path set in SetUp.
  teste::PastaTemporaria pasta_;
  // Simulated controller with a main and an auxiliary channel. It records each request and answers
  // as told by Responder or ResponderDemais.
  teste::ConcentradorSimulado sim_;
  // A port that refuses connections. Nozzle 02's controller points its auxiliary port here.
  teste::PortaFechada fechada_;
  // The pump preset's environment: the process's own, with the COM servers a test serves.
  std::shared_ptr<TAmbientePista> ambiente_ = std::make_shared<TAmbientePista>(AmbientePistaPadrao());
};

// Each success case must answer with the new key, send exactly two frames on the auxiliary channel
// and leave a row whose value is the volume.
TEST_F(PresetBombaTest, LiberaABombaPeloNumeroDoPresetEPeloFrentista) {
  struct Caso {
    const char* nome;
    std::string pacote;
    std::string campo = "002050";  // the volume's field in both frames
    // A volume of 20.5 fits the field of four integer digits and two decimals as "002050" (0020
    // and 50). It is stored with three decimals as "20.500".
    std::string gravado = "20.500";
  };
  const Caso casos[] = {
      {"volume numero", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":20.5})"},
      {"volume texto com virgula", R"({"BICO":"01","FUNCIONARIO":"00007","VOLUME":"20,5"})"},
      // An integer's text may carry blanks and a sign, as every integer member's.
      {"bico com brancos", R"({"BICO":" 01 ","FUNCIONARIO":"7","VOLUME":20.5})"},
      {"bico com sinal", R"({"BICO":"+01","FUNCIONARIO":"7","VOLUME":20.5})"},
      {"volume no limite do campo", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"9999,99"})", "999999", "9999.990"},
  };
  // The first key is 42, from the setval in SetUp.
  int32_t chave = 42;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The preset number is zero-padded to 16 digits, so 42 becomes "0000000000000042".
    const std::string id = ZerosEsquerda(std::to_string(chave), 16);
    // Both frames are given an answer before the call. The first carries the preset number with
    // the flag false, the second the employee's tag with the flag true.
    sim_.Responder(QuadroPreset(id, false, c.campo), RespostaSimulada::Imediata("(F0A)"));
    sim_.Responder(QuadroPreset(kTag, true, c.campo), RespostaSimulada::Imediata("(F0A)"));
    const std::size_t antes = Auxiliar().size();
    EXPECT_EQ(Chamar(c.pacote), R"({"OBJ":{"ID_PRESET":)" + std::to_string(chave) + "}}");
    const std::vector<std::string> enviados = Auxiliar();
    // Exactly two new frames are expected, so a retry or a third frame fails here.
    ASSERT_EQ(enviados.size(), antes + 2);
    EXPECT_EQ(enviados[antes], QuadroPreset(id, false, c.campo));
    EXPECT_EQ(enviados[antes + 1], QuadroPreset(kTag, true, c.campo));
    // The row holds the padded preset number, kTag as the employee string, controller code 0A and
    // the volume with three decimals.
    EXPECT_NE(Presets().find(std::to_string(chave) + "|" + id + "|" + kTag + "|0A|" + c.gravado + "\n"),
              std::string::npos)
        << Presets();
    // The insert draws the sequence once more.
    chave += 2;
  }
  // Every preset in this test went through the auxiliary port, so the main channel was never
  // opened.
  EXPECT_EQ(sim_.Conexoes(CanalSimulado::Principal), 0) << "presets go through the auxiliary port";
  EXPECT_NE(teste::LerLog().find("Equipamento Conectado"), std::string::npos);
}

TEST_F(PresetBombaTest, Falhas) {
  // How the simulator answers frames not given a reply. Ausente gives no answer, and its cases
  // fail before any connection. Recusa answers "(F0B)" and Aceita "(F0A)". SoOPreset answers only
  // the preset-number frame.
  enum class Controlador { Ausente, Recusa, SoOPreset, Aceita };
  struct Caso {
    const char* nome;
    std::string pacote;
    std::string resposta;
    Controlador controlador;
    // conecta is true when the auxiliary connection count grows during the call.
    bool conecta;       // the controller was reached
    // linhaGravada is true when the output of Presets() differs after the call.
    bool linhaGravada;  // the preset row stays
  };
  // The rest of a valid package, employee 7 and volume 10, added after each BICO under test.
  const std::string ok = R"(,"FUNCIONARIO":"7","VOLUME":10})";
  // Short name used in every case that is refused before any controller is reached.
  const auto N = Controlador::Ausente;
  const std::vector<Caso> casos = {
      {"sem bico", R"({"BICO":"99")" + ok, Falha("BICO não encontrado."), N, false, false},
      {"bico abc", R"({"BICO":"abc")" + ok, Falha("BICO não encontrado."), N, false, false},
      {"sem bico no pacote", R"({"FUNCIONARIO":"7","VOLUME":10})", Falha("BICO não encontrado."), N, false, false},
      {"sem funcionario", R"({"BICO":"01","FUNCIONARIO":"8","VOLUME":10})", Falha("Funcionario não encontrado."), N,
       false, false},
      {"sem cartao", R"({"BICO":"01","FUNCIONARIO":"9","VOLUME":10})",
       Falha("Cartao de identificação não configurado para o funcionario."), N, false, false},
      {"volume 0", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":0})", Falha("Volume não informado."), N, false, false},
      {"sem volume", R"({"BICO":"01","FUNCIONARIO":"7"})", Falha("Volume não informado."), N, false, false},
      {"volume com ponto", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"20.5"})", Falha("Volume não informado."), N,
       false, false},
      {"volume abc", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"abc"})", Falha("Volume não informado."), N, false,
       false},
      {"volume negativo", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":-5})", Falha("Volume não informado."), N, false,
       false},
      // Rounded to the pump's hundredths it is zero ("000000").
      {"volume que fica zero", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":0.004})", Falha("Volume não informado."), N,
       false, false},
      {"volume texto que fica zero", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"0,0049"})",
       Falha("Volume não informado."), N, false, false},
      // Beyond the controller's field of four integer digits and two decimals: refused before
      // anything is stored or sent (PostgreSQL's overflow for 1e300 included).
      {"volume acima do campo", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":12345.67})",
       Falha("Volume acima do máximo do concentrador: 9999,99 litros."), N, false, false},
      {"volume que arredonda acima do campo", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"9999,995"})",
       Falha("Volume acima do máximo do concentrador: 9999,99 litros."), N, false, false},
      {"volume 10000", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":10000})",
       Falha("Volume acima do máximo do concentrador: 9999,99 litros."), N, false, false},
      // An exponent, in a text or in a JSON number, is never read as litres.
      {"volume texto com expoente", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"1e3"})",
       Falha("Volume com expoente não é aceito: 1e3."), N, false, false},
      {"volume numero com expoente", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":1e9})",
       Falha("Volume com expoente não é aceito: 1e9."), N, false, false},
      {"volume enorme", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":1E300})",
       Falha("Volume com expoente não é aceito: 1E300."), N, false, false},
      // Whatever the value: beyond a double, below the pump's hundredths, within the field; read
      // before the nozzle, since a volume no double holds leaves the rest of the package unread.
      {"volume alem de um double", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":1e400})",
       Falha("Volume com expoente não é aceito: 1e400."), N, false, false},
      {"volume negativo alem de um double", R"({"VOLUME":-1E+999,"BICO":"01","FUNCIONARIO":"7"})",
       Falha("Volume com expoente não é aceito: -1E+999."), N, false, false},
      {"volume texto alem de um double", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"1e400"})",
       Falha("Volume com expoente não é aceito: 1e400."), N, false, false},
      {"volume pequeno com expoente", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":1e-3})",
       Falha("Volume com expoente não é aceito: 1e-3."), N, false, false},
      {"volume abaixo de um double", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":1e-400})",
       Falha("Volume com expoente não é aceito: 1e-400."), N, false, false},
      {"volume texto pequeno com expoente", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":" 1,5e-3 "})",
       Falha("Volume com expoente não é aceito: 1,5e-3."), N, false, false},
      {"volume no campo com expoente", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":2E1})",
       Falha("Volume com expoente não é aceito: 2E1."), N, false, false},
      {"volume com expoente e bico ausente", R"({"BICO":"99","FUNCIONARIO":"7","VOLUME":1e3})",
       Falha("Volume com expoente não é aceito: 1e3."), N, false, false},
      // A text with an "e" that is no number in exponent form is only a volume that does not convert.
      {"volume texto com e", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"dez"})", Falha("Volume não informado."),
       N, false, false},
      {"volume texto sem expoente", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"1e"})",
       Falha("Volume não informado."), N, false, false},
      // A repeated VOLUME beyond a double: the first counts, the package is no JSON.
      {"volume repetido alem de um double", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":10,"VOLUME":1e400})",
       Falha("BICO não encontrado."), N, false, false},
      {"bico com fracao", R"({"BICO":"01.0")" + ok, Falha("BICO não encontrado."), N, false, false},
      {"bico com dois sinais", R"({"BICO":"+-01")" + ok, Falha("BICO não encontrado."), N, false, false},
      {"conexao recusada", R"({"BICO":"02")" + ok, Falha("Equipamento não informado."), N, false, false},
      {"primeira chamada recusada", R"({"BICO":"01")" + ok, Falha("Não foi possivel liberar a bomba."),
       Controlador::Recusa, true, true},
      {"segunda chamada sem resposta", R"({"BICO":"01")" + ok, Falha("Não foi possivel liberar a bomba."),
       Controlador::SoOPreset, true, true},
      {"cartao de 15 caracteres", R"({"BICO":"01","FUNCIONARIO":"10","VOLUME":10})",
       Falha("IdPreset fora do padrao."), Controlador::Aceita, true, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The default answer for every frame without its own Responder entry is set again for each
    // case. A case therefore never inherits the previous case's behaviour.
    sim_.ResponderDemais(c.controlador == Controlador::Recusa   ? RespostaSimulada::Imediata("(F0B)")
                         : c.controlador == Controlador::Aceita ? RespostaSimulada::Imediata("(F0A)")
                                                                : RespostaSimulada::Nunca());
    // For SoOPreset the key the next insert will draw is worked out from the sequence's last_value
    // plus one. Only that preset-number frame, with "001000" for 10 litres, gets "(F0A)". The tag
    // frame is left unanswered, so the call fails after the row is written.
    if (c.controlador == Controlador::SoOPreset) {
      const TResultado r = Banco().Executar("SELECT last_value FROM preset_identificado_pri_cd_preset_seq");
      const std::string proxima = std::to_string(std::stoi(std::string(r.Texto(0, 0))) + 1);
      sim_.Responder(QuadroPreset(ZerosEsquerda(proxima, 16), false, "001000"), RespostaSimulada::Imediata("(F0A)"));
    }
    // Counts are taken before each call, since every case shares one simulator and one database.
    const int conexoes = sim_.Conexoes(CanalSimulado::Auxiliar);
    const std::string linhasAntes = Presets();
    EXPECT_EQ(Chamar(c.pacote), c.resposta);
    // The count of auxiliary connections must rise exactly when the case says the controller was
    // reached.
    EXPECT_EQ(sim_.Conexoes(CanalSimulado::Auxiliar) > conexoes, c.conecta);
    EXPECT_EQ(Presets() != linhasAntes, c.linhaGravada) << Presets();
  }
  // At least one case must log the failed connection. The port that refuses connections gives it.
  EXPECT_NE(teste::LerLog().find("Equipamento Nao Conectado"), std::string::npos);
}

// The three text-protocol controllers through the dispatcher, each on the simulator's auxiliary
// port: CBC06 and Horustech send both calls and release the pump; CBC04 has no identified preset,
// so nothing is sent, the row stays and the pump is not released.
TEST_F(PresetBombaTest, ControladoresDeTexto) {
  struct Caso {
    const char* protocolo;
    const char* modelo;
    // The preset frames sent, given the preset number; the Horustech clock frame that goes first
    // at every connection is left out.
    std::function<std::vector<std::string>(const std::string& id)> quadros;
    std::string resposta;  // "" the preset's key
  };
  // Builds a Horustech frame from the fixed prefix and a body, with AdicionaChecksum appending the
  // checksum. Both expected Horustech frames are built the same way.
  auto horustech = [](const std::string& corpo) { return equipamento::AdicionaChecksum(">?002426" + corpo, true); };
  const Caso casos[] = {
      {"IDENTFID2", "CBC06",
       [](const std::string& id) {
         // CBC06 sends the same two frames as in the first test, with "001050" for 10,5 litres.
         return std::vector<std::string>{QuadroPreset(id, false, "001050"), QuadroPreset(kTag, true, "001050")};
       },
       ""},
      {"HORUSTECH", "HORUSTECH",
       [&](const std::string&) {
         return std::vector<std::string>{horustech("0A1VN00105099V00000"), horustech("0A0VS00105099V00000")};
       },
       ""},
      {"CBCPROTOCOLO", "CBC04", [](const std::string&) { return std::vector<std::string>{}; },
       Falha("Não foi possivel liberar a bomba.")},
  };
  // Nozzle references start at 31. They cannot clash with nozzles 01 and 02 or with ids 5 and 6
  // from SetUp.
  int32_t bico = 30;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.protocolo);
    TConcentrador concentrador;
    concentrador.con_fl_usa_rede = "S";
    concentrador.con_ds_protocolo = c.protocolo;
    concentrador.con_ds_modelo = c.modelo;
    concentrador.con_ds_ip = "127.0.0.1";
    concentrador.con_cd_porta_tcp = sim_.PortaPrincipal();
    concentrador.con_cd_porta_tcp_aux = sim_.PortaAuxiliar();
    // Each protocol gets its own controller, with both ports on the simulator.
    ASSERT_TRUE(TConcentradorDao(Banco()).incluir(concentrador));
    const std::string referencia = std::to_string(++bico);
    Bico(referencia, bico, concentrador.con_cd_concentrador);

    // The sequence's last_value plus one is the key this call's insert will draw. It is worked out
    // before the call because it goes into the CBC06 frames and into the expected answer.
    const TResultado seq = Banco().Executar("SELECT last_value FROM preset_identificado_pri_cd_preset_seq");
    const int32_t chave = std::stoi(std::string(seq.Texto(0, 0))) + 1;
    const std::string id = ZerosEsquerda(std::to_string(chave), 16);
    const std::vector<std::string> esperados = c.quadros(id);
    // Every expected frame is answered with "(F0A)". Frames not listed fall to the simulator's
    // default.
    for (const std::string& q : esperados) sim_.Responder(q, RespostaSimulada::Imediata("(F0A)"));
    const std::size_t antes = Auxiliar().size();
    const int conexoes = sim_.Conexoes(CanalSimulado::Auxiliar);
    const std::string linhasAntes = Presets();

    EXPECT_EQ(Chamar(R"({"BICO":")" + referencia + R"(","FUNCIONARIO":"7","VOLUME":"10,5"})"),
              c.resposta.empty() ? R"({"OBJ":{"ID_PRESET":)" + std::to_string(chave) + "}}" : c.resposta);
    // CBC04 connects too, even though it sends no preset.
    EXPECT_GT(sim_.Conexoes(CanalSimulado::Auxiliar), conexoes);
    std::vector<std::string> enviados;
    const std::vector<std::string> todos = Auxiliar();
    // Frames with this prefix are dropped from the comparison. This leaves out the clock frame
    // that the struct's comment says Horustech sends first.
    for (std::size_t i = antes; i < todos.size(); ++i)
      if (!todos[i].starts_with(">?00100A")) enviados.push_back(todos[i]);
    EXPECT_EQ(enviados, esperados);
    // The row is written before any frame is sent, so CBC04 leaves one as well. 10,5 is stored as
    // "10.500".
    EXPECT_NE(Presets().find(std::to_string(chave) + "|" + id + "|" + kTag + "|0A|10.500\n"), std::string::npos)
        << Presets();
    EXPECT_NE(Presets(), linhasAntes);
  }
  // CBC04's refusal is logged with this text.
  EXPECT_NE(teste::LerLog().find("PresetIdentificado nao implementado para esse equipamento"), std::string::npos);
}

// Controllers driven through a vendor's library (the stand-ins, named by the settings beside the
// executable) connect but offer no identified preset: the row stays and the pump is not released.
// IONICS takes no network line, so a TCP one does not connect and no row is written.
TEST_F(PresetBombaTest, ControladoresDeBibliotecaNaoLiberamABomba) {
  // The ini goes under Services/Conf beside the executable path from SetUp. It names the
  // substitute library to load for each protocol.
  fs::create_directories(pasta_.caminho() / "Services" / "Conf");
  teste::GravarArquivo(pasta_.caminho() / "Services" / "Conf" / "ZelvanoVorzo.ini",
                       std::string("[AUTOMACAO]\nBIBLIOTECA_CTECH=") + VORZO_SUBSTITUTO_CTECH +
                           "\nBIBLIOTECA_IONICS=" + VORZO_SUBSTITUTO_IONICS +
                           "\nBIBLIOTECA_VLTECH=" + VORZO_SUBSTITUTO_VLTECH + "\n");
  // Each substitute library is reset so that the arguments checked at the end come only from this
  // test's calls.
  for (const char* biblioteca : {VORZO_SUBSTITUTO_CTECH, VORZO_SUBSTITUTO_IONICS, VORZO_SUBSTITUTO_VLTECH})
    teste::Substituto(biblioteca).Reiniciar();
  struct Caso {
    const char* protocolo;
    const char* rede;
    std::string resposta;
    bool linhaGravada;
  } casos[] = {
      {"CTECH", "N", Falha("Não foi possivel liberar a bomba."), true},
      {"IONICS", "N", Falha("Não foi possivel liberar a bomba."), true},
      {"VLTECH", "N", Falha("Não foi possivel liberar a bomba."), true},
      {"IONICS", "S", Falha("Equipamento não informado."), false},
  };
  // Nozzle references start at 21, separate from those in SetUp and in the text-controller test.
  int32_t bico = 20;
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.protocolo) + " " + c.rede);
    TConcentrador concentrador;
    concentrador.con_fl_usa_rede = c.rede;
    concentrador.con_ds_protocolo = c.protocolo;
    concentrador.con_ds_ip = "127.0.0.1";
    concentrador.con_cd_porta_tcp_aux = sim_.PortaAuxiliar();
    // Serial port 3 is what the library start calls receive: "3,,0" for CTECH and "3" for IONICS.
    concentrador.con_cd_porta_serial = 3;
    ASSERT_TRUE(TConcentradorDao(Banco()).incluir(concentrador));
    const std::string referencia = std::to_string(++bico);
    Bico(referencia, bico, concentrador.con_cd_concentrador);
    const std::string linhasAntes = Presets();
    EXPECT_EQ(Chamar(R"({"BICO":")" + referencia + R"(","FUNCIONARIO":"7","VOLUME":10})"), c.resposta);
    // A row is written for each library controller that connects. The networked IONICS is refused
    // before anything is stored.
    EXPECT_EQ(Presets() != linhasAntes, c.linhaGravada) << Presets();
  }
  EXPECT_EQ(teste::Substituto(VORZO_SUBSTITUTO_CTECH).ArgumentosDe("InicializaCom"),
            std::vector<std::string>{"3,,0"});
  EXPECT_EQ(teste::Substituto(VORZO_SUBSTITUTO_IONICS).ArgumentosDe("IniciaComunicacaoAPE3"),
            std::vector<std::string>{"3"});
  // None of these controllers opened the simulator's auxiliary port, even though it is set on each
  // one.
  EXPECT_EQ(sim_.Conexoes(CanalSimulado::Auxiliar), 0);
}

// Two presets on one controller at once reach it one after the other, each with its two calls
// back to back.
TEST_F(PresetBombaTest, DoisPedidosNoMesmoConcentradorEmSequencia) {
  // Every frame is answered only after 30 ms. This keeps both calls in flight at once, so any
  // interleaving of their frames would show.
  sim_.ResponderDemais(RespostaSimulada::Atrasada(30ms, "(F0A)"));
  std::string r1, r2;
  std::thread a([&] { r1 = Chamar(R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":10})"); });
  std::thread b([&] { r2 = Chamar(R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":10})"); });
  a.join();
  b.join();
  EXPECT_TRUE(r1.starts_with(R"({"OBJ":{"ID_PRESET":)")) << r1;
  EXPECT_TRUE(r2.starts_with(R"({"OBJ":{"ID_PRESET":)")) << r2;
  const std::vector<std::string> enviados = Auxiliar();
  // Four frames mean each call sent its two and nothing was repeated.
  ASSERT_EQ(enviados.size(), 4u);
  const std::string tag = QuadroPreset(kTag, true, "001000");
  // The second preset is 44, not 43, because each preset draws the sequence twice. The frames for
  // 42 must both come before those for 44.
  EXPECT_EQ(enviados[0], QuadroPreset("0000000000000042", false, "001000"));
  EXPECT_EQ(enviados[1], tag);
  EXPECT_EQ(enviados[2], QuadroPreset("0000000000000044", false, "001000"));
  EXPECT_EQ(enviados[3], tag);
}

// Controllers behind a COM server: HIRO has no identified preset, so the pump is not released;
// Fusion sends each of the two calls as a money preset of the volume's value.
TEST_F(PresetBombaTest, ControladoresDeServidorCom) {
  auto hiro = std::make_shared<teste::HiroFalso>();
  auto fusion = std::make_shared<teste::FusionFalso>();
  // The fake HIRO and Fusion servers are registered in this fixture's environment, so only
  // dispatchers built over ambiente_ see them.
  teste::ServirHiro(*ambiente_->servidoresCom, hiro);
  teste::ServirFusion(*ambiente_->servidoresCom, fusion);
  // A fixed draw of 417, which shows up as the fifth argument of each Fusion Preset command.
  ambiente_->sortear = [] { return 417; };
  // Adds a controller at an address outside the simulator, plus one nozzle on it. The Fusion
  // fields give pump 1, nozzle 2 and product 20 in the expected Preset command.
  auto incluir = [this](const char* protocolo, const char* referencia, int32_t id, const char* codigo) {
    TConcentrador c;
    c.con_fl_usa_rede = "S";
    c.con_ds_protocolo = protocolo;
    c.con_ds_ip = "10.0.0.7";
    c.con_cd_porta_tcp_aux = 3001;
    EXPECT_TRUE(TConcentradorDao(Banco()).incluir(c));
    TBico b;
    b.bic_ds_referencia = referencia;
    b.bic_cd_bico = id;
    b.bic_ds_concentrador = codigo;
    b.bic_fl_ativo = "S";
    b.bic_cd_concentrador = c.con_cd_concentrador;
    b.bic_cd_fusion_bomba = 1;
    b.bic_cd_fusion_bico = 2;
    b.bic_cd_fusion_produto = 20;
    EXPECT_TRUE(TBicoDao(Banco()).incluir(b));
  };
  incluir("HIRO", "03", 7, "3");
  incluir("FUSION", "04", 8, "04");

  // Fusion is called first, so it takes key 42 and HIRO's row gets 44.
  EXPECT_EQ(Chamar(R"({"BICO":"04","FUNCIONARIO":"7","VOLUME":20.5})"), R"({"OBJ":{"ID_PRESET":42}})");
  // One connection, then the two calls, each sent as a money preset of 20.5.
  EXPECT_EQ(fusion->Comandos(), (std::vector<std::string>{"Conectar(10.0.0.7)", "Preset(1,MONEY,20.5,2,417,PRESET)",
                                                          "Preset(1,MONEY,20.5,2,417,PRESET)"}));

  EXPECT_EQ(Chamar(R"({"BICO":"03","FUNCIONARIO":"7","VOLUME":20.5})"), Falha("Não foi possivel liberar a bomba."));
  // HIRO connects and passes its test, but no preset command is sent.
  EXPECT_EQ(hiro->chamadas, (std::vector<std::string>{"Connect", "TestarComunicacao"})) << "no preset sent";
  // The HIRO row is still written, with key 44 and the nozzle's code 3.
  EXPECT_NE(Presets().find("|0000000000000044|" + std::string(kTag) + "|3|20.500\n"), std::string::npos)
      << Presets();

  // A connection test other than 2 fails before any preset is recorded or sent.
  hiro->codigoTeste = 1;
  // The recorded calls are cleared so the next check sees only this call.
  hiro->chamadas.clear();
  const std::string antes = Presets();
  EXPECT_EQ(Chamar(R"({"BICO":"03","FUNCIONARIO":"7","VOLUME":20.5})"), Falha("Equipamento não informado."));
  EXPECT_EQ(hiro->chamadas, (std::vector<std::string>{"Connect", "TestarComunicacao"}));
  // No row is added when the connection test fails.
  EXPECT_EQ(Presets(), antes);

  // Without a COM server, as on any Linux station.
  ambiente_->servidoresCom->Registrar<equipamento::IHiroComunicacao>(equipamento::kClasseHiro, nullptr);
  EXPECT_EQ(Chamar(R"({"BICO":"03","FUNCIONARIO":"7","VOLUME":20.5})"),
            Falha("Erro ao conectar no Equipamento: Servidor COM não disponível"));
  EXPECT_EQ(Presets(), antes);
}

// An EZForecourt server behind the vendor's library (the stand-in, named by the settings): the
// first call authorises the pump for the preset number as a tag, the second sends nothing, and
// the driver logs off when the preset is done.
TEST_F(PresetBombaTest, ControladorEz) {
  // The settings root holds one library setting that points the EZ client at the substitute
  // library.
  teste::RaizComBibliotecas raiz(std::map<std::string, std::string>{{"BIBLIOTECA_EZCLIENT_1", VORZO_SUBSTITUTO_EZ}});
  teste::Substituto ez(VORZO_SUBSTITUTO_EZ);
  // The library, its model and its server version are reset before the pump and hose are defined.
  // Each test then starts from an empty model.
  ez.Reiniciar();
  ez.Controle<void()>("sub_ez_modelo_reiniciar")();
  ez.Controle<void(const char*, const char*)>("sub_ez_definir_versoes")(nullptr, "EZServer 3,0,0,2573");
  // Pump 101, the id that Authorise and TagAuthorise receive below.
  ez.Controle<decltype(sub_ez_bomba)>("sub_ez_bomba")(101, 4, 0, 0);
  // Hose data whose values 11 and 1 come back as the last two TagAuthorise arguments.
  const SubEzMangueira mangueira{11, 1, 101, 1, 1, 5.1, 5.2, 0, 0, 1000, 1};
  ez.Controle<decltype(sub_ez_mangueira)>("sub_ez_mangueira")(&mangueira);

  TConcentrador c;
  c.con_fl_usa_rede = "S";
  c.con_ds_protocolo = "EZTECH";
  c.con_ds_modelo = "EZTECH";
  c.con_ds_ip = "10.0.0.5";
  c.con_cd_porta_tcp = 7001;
  // The logon below uses this auxiliary port, 7002, and the controller's IP.
  c.con_cd_porta_tcp_aux = 7002;
  ASSERT_TRUE(TConcentradorDao(Banco()).incluir(c));
  TBico b;
  b.bic_ds_referencia = "05";
  b.bic_cd_bico = 9;
  b.bic_ds_concentrador = "1";
  b.bic_fl_ativo = "S";
  b.bic_cd_concentrador = c.con_cd_concentrador;
  ASSERT_TRUE(TBicoDao(Banco()).incluir(b));

  // Key 42, the first one drawn, is also the tag passed to TagAuthorise.
  EXPECT_EQ(Chamar(R"({"BICO":"05","FUNCIONARIO":"7","VOLUME":20.5})"), R"({"OBJ":{"ID_PRESET":42}})");
  std::vector<std::string> comandos;
  // Only logon, logoff and authorisation or preset commands are kept. Other library calls, such as
  // status reads, do not affect the comparison.
  for (const std::string& chamada : ez.Chamadas())
    if (chamada.starts_with("ClientLog") || chamada.starts_with("Authorise") || chamada.starts_with("TagAuthorise") ||
        chamada.starts_with("LoadPreset") || chamada.starts_with("TempStop"))
      comandos.push_back(chamada);
  // One logon, one authorisation, one tag authorisation carrying preset 42 and 20.5 litres, then
  // the logoff. Nothing for the second call.
  EXPECT_EQ(comandos, (std::vector<std::string>{"ClientLogonEx(7002,1,10.0.0.5,5123,5124,10000,0,0,0)",
                                                "Authorise(101)", "TagAuthorise(101,42,3,20.5,11,1)",
                                                "ClientLogoff()"}));
}

// One call through SOAP to the real executable, on the station's database.
class PresetBombaPontaAPonta : public teste::TesteEstacao {
 protected:
  // Builds the database rows, copies the server executable with its own ini, starts it on a free
  // port and waits until it accepts connections. Each test then talks to a running process.
  void SetUp() override {
    TesteEstacao::SetUp();
    if (IsSkipped()) return;
    CriarTabelas(Banco(), {&DescricaoDe<TConcentrador>(), &DescricaoDe<TPresetIdentificado>()});
    // Applies the "sistema_registro" overlay to the database before the controller is added.
    Sql(OverlayDe("sistema_registro"));
    // The preset controller's main and auxiliary ports point at this fixture's simulator, and kTag
    // is used as the employee's tag.
    teste::estacao::ConcentradorDoPreset(Banco(), sim_.PortaPrincipal(), sim_.PortaAuxiliar(), kTag);

    // The process id in the name keeps runs that happen at the same time from sharing an
    // executable or ini file.
    nome_ = "VorzoPreset" + std::to_string(::getpid());
    fs::create_directories(bin_ / "Conf");
    fs::create_directories(raiz_.caminho() / "Conf");
    // The executable is copied into bin so it reads Conf/<name>.ini from beside itself.
    fs::copy_file(teste::ExecutavelServidor(), bin_ / nome_);
    TParametrosConexao p = Parametros();
    // The schema is left out of the ini. The server finds the test schema through PGOPTIONS'
    // search_path instead.
    p.esquema.clear();
    teste::GravarArquivo(bin_ / "Conf" / (nome_ + ".ini"), teste::TextoIniServidor(p, std::string(kToken)));
    // The maker's cloud out of reach: the device report fails fast and is only logged.
    teste::GravarArquivo(raiz_.caminho() / "Conf" / "Ip.ini",
                         "[SERVIDOR]\r\nURL_NUVEM=http://127.0.0.1:" + std::to_string(teste::PortaLivre()) + "/\r\n");
    // A second free port, taken after the one put in Ip.ini, for the server to listen on.
    porta_ = teste::PortaLivre();
    servidor_ = std::make_unique<teste::Processo>(
        std::vector<std::string>{(bin_ / nome_).string(), "--porta=" + std::to_string(porta_), "--endereco=127.0.0.1"},
        std::vector<std::string>{"MIRTELO_ROOT=" + raiz_.caminho().string(),
                                 "PGOPTIONS=-c search_path=" + Esquema() + ",public"},
        pasta_.caminho() / "saida.txt");
    // The wait ends as soon as the port accepts or the process dies, so a crash does not cost the
    // full 30 s.
    ASSERT_TRUE(teste::Aguardar([&] { return teste::PortaAceita(porta_) || !servidor_->Vivo(); }, 30s));
    // If the process died, its captured output is shown with the failure.
    ASSERT_TRUE(servidor_->Vivo()) << teste::LerArquivoInteiro(pasta_.caminho() / "saida.txt");
  }
  // The server gets SIGTERM and up to 60 s to exit before the base class removes the database it
  // uses.
  void TearDown() override {
    if (servidor_) {
      servidor_->Sinal(SIGTERM);
      EXPECT_TRUE(servidor_->Esperar(60s));
      servidor_.reset();
    }
    TesteEstacao::TearDown();
  }

  teste::PastaTemporaria pasta_;
  fs::path bin_ = pasta_.caminho() / "bin";
  std::string nome_;
  int porta_ = 0;
  teste::ConcentradorSimulado sim_;
  std::unique_ptr<teste::Processo> servidor_;
};

TEST_F(PresetBombaPontaAPonta, PelaChamadaSoap) {
  // The two frames for key 42 and volume 20,5 are given answers before the SOAP call is made.
  sim_.Responder(QuadroPreset("0000000000000042", false, "002050"), RespostaSimulada::Imediata("(F0A)"));
  sim_.Responder(QuadroPreset(kTag, true, "002050"), RespostaSimulada::Imediata("(F0A)"));
  const teste::RespostaWebchamada r =
      teste::ChamarWebchamada(porta_, "PRESET_BOMBA", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"20,5"})", kToken);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200) << r.corpo;
  // If the SOAP reply has no return value, the raw body is compared instead, so the failure
  // message shows what came back.
  EXPECT_EQ(r.retorno.value_or(r.corpo), R"({"OBJ":{"ID_PRESET":42}})");
  std::vector<std::string> auxiliar;
  for (const auto& p : sim_.Pedidos())
    if (p.canal == CanalSimulado::Auxiliar) auxiliar.push_back(p.bytes);
  EXPECT_EQ(auxiliar, (std::vector<std::string>{QuadroPreset("0000000000000042", false, "002050"),
                                                QuadroPreset(kTag, true, "002050")}));
  // The row written by the real process carries kTag as the employee string.
  EXPECT_EQ(Campo("SELECT pri_ds_string_funcionario FROM preset_identificado WHERE pri_cd_preset = 42"), kTag);
}

}  // namespace
}  // namespace vorzo
