#include "forecourt/DmDevice.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "forecourt/CompanyTech.hpp"
#include "forecourt/Concentrador.hpp"
#include "forecourt/EquipamentoFalso.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "platform/TransportesImpressora.hpp"
#include "support/ConcentradorSimulado.hpp"
#include "support/Suporte.hpp"

namespace vorzo::equipamento {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using teste::CanalSimulado;
using teste::RespostaSimulada;

// Every exchange here uses t = 100 ms: windows of 200 ms.
constexpr int kTempo = 100;
constexpr milliseconds kJanela{200};

const OpcoesEnvio kCbc06{.enquadrar = true};
const OpcoesEnvio kCbc04{.enquadrar = true, .logarEnquadrado = false, .duasJanelasTcp = true};
const OpcoesEnvio kHorustech{.enquadrar = false, .logarEnquadrado = false};

class DmDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The waits stay real, so that the simulator's timing means something, and are counted.
    ambiente_->esperar = [this](milliseconds d) {
      esperado_ += d;
      std::this_thread::sleep_for(d);
    };
    ambiente_->portas.portasMapeadas["COM5"] = sim_.DispositivoSerial();
  }

  bool ConectarTcp(Tdm_device& d) {
    return d.Conectar(TEquipamentoProtocolo::TCP, std::to_string(sim_.PortaPrincipal()), "127.0.0.1");
  }
  // The waits of one exchange.
  milliseconds Medir(const std::function<void()>& troca) {
    esperado_ = 0ms;
    troca();
    return esperado_;
  }
  // The log strips accents.
  static bool NoLog(const std::string& trecho) { return teste::LerLog().find(trecho) != std::string::npos; }

  teste::RaizTemporaria raiz_;
  teste::ConcentradorSimulado sim_;
  milliseconds esperado_{0};
  std::shared_ptr<TAmbientePista> ambiente_ = std::make_shared<TAmbientePista>(AmbientePistaPadrao());
};

TEST_F(DmDeviceTest, RespostaImediataAoFimDaPrimeiraJanela) {
  Tdm_device d({}, ambiente_);
  ASSERT_TRUE(ConectarTcp(d));
  sim_.Responder("(&S)", RespostaSimulada::Imediata("(0123)"));
  std::string r;
  EXPECT_EQ(Medir([&] { r = d.EnviaComando("&S", kTempo, kCbc06); }), kJanela);
  EXPECT_EQ(r, "(0123)");
  EXPECT_TRUE(NoLog("Envio ->(&S)"));
  EXPECT_TRUE(NoLog("Retorno <-(0123)"));

  // CBC04 over TCP waits both windows, and logs the command as given.
  sim_.Responder("(&T)", RespostaSimulada::Imediata("(0456)"));
  EXPECT_EQ(Medir([&] { r = d.EnviaComando("&T", kTempo, kCbc04); }), 2 * kJanela);
  EXPECT_EQ(r, "(0456)");
  EXPECT_TRUE(NoLog("Envio ->&T"));

  const auto pedidos = sim_.Pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].bytes, "(&S)");
  EXPECT_EQ(pedidos[0].canal, CanalSimulado::Principal);
  EXPECT_EQ(pedidos[1].bytes, "(&T)");
}

// Replies that come in pieces, or that begin in the first window and end in the second, come back
// whole; no more is waited than the reply needs.
TEST_F(DmDeviceTest, RespostaEmPedacosVoltaInteira) {
  enum class Espera { Uma, ParteDaSegunda, Duas };
  struct Caso {
    const char* nome;
    std::vector<RespostaSimulada::Trecho> trechos;
    const char* comando;
    OpcoesEnvio opcoes;
    std::string esperado;
    Espera espera;
  };
  const Espera U = Espera::Uma, P = Espera::ParteDaSegunda, D = Espera::Duas;
  const Caso casos[] = {
      {"pedacos na primeira janela", {{0ms, "(12345"}, {60ms, "67890)"}}, "&A", kCbc06, "(1234567890)", U},
      {"fim na segunda janela", {{60ms, "(ABC"}, {300ms, "DEF)"}}, "&A", kCbc06, "(ABCDEF)", P},
      {"nada na primeira janela", {{300ms, "(XYZ)"}}, "&A", kCbc06, "(XYZ)", P},
      {"horustech pelo comprimento", {{60ms, ">!0002"}, {300ms, "0245"}}, ">?00020162", kHorustech, ">!00020245", P},
      {"o que vem depois do fim fica", {{0ms, "(P01)xy"}}, "&P", kCbc06, "(P01)xy", U},
      // CBC04 waits both windows; a reply whole after the first takes nothing of the second.
      {"cbc04, fim de linha depois da resposta inteira", {{0ms, "(P0A)"}, {300ms, "\r\n"}}, "&P0A", kCbc04, "(P0A)", D},
      {"cbc04, fim na segunda janela", {{0ms, "(P0"}, {300ms, "A)"}}, "&P0B", kCbc04, "(P0A)", D},
  };
  Tdm_device d({}, ambiente_);
  ASSERT_TRUE(ConectarTcp(d));
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string pedido = c.opcoes.enquadrar ? "(" + std::string(c.comando) + ")" : c.comando;
    sim_.Responder(pedido, RespostaSimulada::EmPedacos(c.trechos));
    std::string r;
    const milliseconds esperou = Medir([&] { r = d.EnviaComando(c.comando, kTempo, c.opcoes); });
    EXPECT_EQ(r, c.esperado);
    if (c.espera == Espera::ParteDaSegunda) {
      EXPECT_GT(esperou, kJanela);
      EXPECT_LT(esperou, 2 * kJanela);
    } else {
      EXPECT_EQ(esperou, c.espera == Espera::Uma ? kJanela : 2 * kJanela);
    }
  }
  EXPECT_FALSE(NoLog("checksum"));
}

TEST_F(DmDeviceTest, SilencioDaRespostaVaziaAposDuasJanelas) {
  Tdm_device d({}, ambiente_);
  ASSERT_TRUE(ConectarTcp(d));
  std::string r = "x";
  EXPECT_EQ(Medir([&] { r = d.EnviaComando("&S", kTempo, kCbc06); }), 2 * kJanela);
  EXPECT_EQ(r, "");
  EXPECT_TRUE(NoLog("Retorno <-"));
  EXPECT_TRUE(d.Aberto()) << "silence is no lost link";
}

// A reply later than both windows is read and logged before the next send: it never passes for
// the next command's reply. The late reply comes 600 ms after the two windows and 400 ms before
// the next send, margins a loaded machine's scheduling does not eat.
TEST_F(DmDeviceTest, RespostaAtrasadaNaoViraAProxima) {
  Tdm_device d({}, ambiente_);
  ASSERT_TRUE(ConectarTcp(d));
  sim_.Responder("(?F0A)", RespostaSimulada::Atrasada(1000ms, "(F0A)"));
  EXPECT_EQ(d.EnviaComando("?F0A", kTempo, kCbc06), "");
  std::this_thread::sleep_for(1000ms);
  sim_.Responder("(&S)", RespostaSimulada::Atrasada(50ms, "(S1)"));
  EXPECT_EQ(d.EnviaComando("&S", kTempo, kCbc06), "(S1)");
  EXPECT_TRUE(NoLog("Descartado antes do envio <-(F0A)"));
}

TEST_F(DmDeviceTest, ChecksumErradoDeHorustechLogadoEDevolvido) {
  Tdm_device d({}, ambiente_);
  ASSERT_TRUE(ConectarTcp(d));
  sim_.Responder(">?00020162", RespostaSimulada::Imediata(">!00020245"));
  EXPECT_EQ(d.EnviaComando(">?00020162", kTempo, kHorustech), ">!00020245");
  EXPECT_FALSE(NoLog("checksum"));
  sim_.Responder(">?00020162", RespostaSimulada::Imediata(">!00020246"));
  EXPECT_EQ(d.EnviaComando(">?00020162", kTempo, kHorustech), ">!00020246");
  EXPECT_TRUE(NoLog("Retorno com checksum invalido (esperado 45) <->!00020246"));
}

TEST_F(DmDeviceTest, TextoEmWindows1252EBytesEscapadosNoLog) {
  Tdm_device d({}, ambiente_);
  ASSERT_TRUE(ConectarTcp(d));
  sim_.Responder("(&N\xE7\x80)", RespostaSimulada::Imediata("(OK\r\n\\\xB0)"));
  EXPECT_EQ(d.EnviaComando("&Nç€", kTempo, kCbc06), "(OK\r\n\\\xB0)");
  EXPECT_TRUE(NoLog("Envio ->(&N\\xE7\\x80)"));
  EXPECT_TRUE(NoLog("Retorno <-(OK\\x0D\\x0A\\x5C\\xB0)"));
  EXPECT_EQ(ParaWindows1252("a\xE7z"), "a\xE7z") << "a byte that is no UTF-8 goes as it is";
  EXPECT_EQ(ParaWindows1252("日"), "?");
}

// A TCP port text that is no number raises the conversion error out of Conectar; a port that
// never answers fails after the connect time-out; COMn without a mapped device does not open.
TEST_F(DmDeviceTest, FalhasAoAbrir) {
  Tdm_device d({}, ambiente_);
  EXPECT_THROW(d.Conectar(TEquipamentoProtocolo::TCP, "20a1", "127.0.0.1"), ErroConversao);

  ambiente_->portas.tempoConexaoMs = 300;
  teste::PortaSemResposta mudo;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.Conectar(TEquipamentoProtocolo::TCP, std::to_string(mudo.Porta()), "127.0.0.1"));
  const auto levou = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(levou, 290ms);
  EXPECT_LT(levou, 3s);
  EXPECT_TRUE(NoLog("Erro Erro: Nao foi possivel conectar a TCP:127.0.0.1:" + std::to_string(mudo.Porta()) +
                    ": tempo esgotado"));
  EXPECT_FALSE(d.Aberto());

  EXPECT_FALSE(d.Conectar(TEquipamentoProtocolo::Serial, "7", ""));
  EXPECT_TRUE(NoLog("Porta COM7 sem dispositivo: informe COM7=<dispositivo> na secao PORTAS"));
  EXPECT_EQ(d.EnviaComando("&S", kTempo, kCbc06), "") << "a closed port answers nothing";
}

// The pseudo-terminal: replies longer than the old 89-byte read come back whole, at once or in
// pieces across the windows.
TEST_F(DmDeviceTest, SerialRespostasLongasInteirasEDesligamento) {
  Tdm_device d({}, ambiente_);
  ASSERT_TRUE(d.Conectar(TEquipamentoProtocolo::Serial, "5", ""));
  const std::string doisCartoes = "(" + std::string(119, '7') + ")";
  const std::string horustech = ">!0076" + std::string(0x76, '1');
  const std::string horustechCompleto = AdicionaChecksum(horustech, true);
  ASSERT_EQ(doisCartoes.size(), 121u);
  ASSERT_EQ(horustechCompleto.size(), 126u);

  sim_.Responder("(&A299)", RespostaSimulada::Imediata(doisCartoes));
  EXPECT_EQ(d.EnviaComando("&A299", kTempo, kCbc06), doisCartoes);
  sim_.Responder(">?000402A1D7", RespostaSimulada::EmPedacos({{0ms, horustechCompleto.substr(0, 89)},
                                                               {300ms, horustechCompleto.substr(89)}}));
  EXPECT_EQ(d.EnviaComando(">?000402A1D7", kTempo, kHorustech), horustechCompleto);
  EXPECT_FALSE(NoLog("checksum"));

  const auto pedidos = sim_.Pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].canal, CanalSimulado::Serial);
  EXPECT_EQ(pedidos[0].bytes, "(&A299)");
  EXPECT_EQ(pedidos[1].bytes, ">?000402A1D7");

  // A terminal that hangs up is a lost link, not silence.
  int avisos = 0;
  Tdm_device outro([&](const std::string&) { ++avisos; }, ambiente_);
  d.Fechar();
  ASSERT_TRUE(outro.Conectar(TEquipamentoProtocolo::Serial, "5", ""));
  sim_.Responder("(&S)", RespostaSimulada::Fechando());
  EXPECT_EQ(outro.EnviaComando("&S", kTempo, kCbc06), "");
  EXPECT_EQ(avisos, 1);
  EXPECT_FALSE(outro.Aberto());
  EXPECT_EQ(outro.EnviaComando("&S", kTempo, kCbc06), "");
  EXPECT_EQ(avisos, 1) << "once per opening";
}

// ---- Through the controller ----

class DriverTexto : public teste::EquipamentoFalso {
 public:
  explicit DriverTexto(const CriacaoDriver& c) : EquipamentoFalso("IDENTFID2", c), device(c.avisoPerda, c.ambiente) {}
  using EquipamentoFalso::Conectar;
  bool Conectar(TModeloEquipamento, TEquipamentoProtocolo protocolo, TTipoStringFull, const std::string& porta,
                const std::string& ip) override {
    return device.Conectar(protocolo, porta, ip);
  }
  Tdm_device device;
};

TEST_F(DmDeviceTest, PerdaDoParDeixaOConcentradorDesconectado) {
  ambiente_->SubstituirFabrica("IDENTFID2", [](const CriacaoDriver& c) { return std::make_shared<DriverTexto>(c); });
  TConcentrador con;
  con.Ambiente(ambiente_);
  con.con_ds_protocolo = "IDENTFID2";
  con.con_fl_usa_rede = "S";
  con.con_ds_ip = "127.0.0.1";
  con.con_cd_porta_tcp = sim_.PortaPrincipal();
  con.con_cd_porta_tcp_aux = sim_.PortaAuxiliar();
  con.SetConectado(con.Conectar(false));
  ASSERT_TRUE(con.Conectado());
  auto driver = std::dynamic_pointer_cast<DriverTexto>(con.Equipamento());

  sim_.Responder("(&S)", RespostaSimulada::Fechando());
  EXPECT_EQ(driver->device.EnviaComando("&S", kTempo, kCbc06), "");
  EXPECT_FALSE(con.Conectado());
  EXPECT_TRUE(NoLog("conexao encerrada pelo outro lado"));

  // The next Conectar opens the port again.
  con.SetConectado(con.Conectar(false));
  ASSERT_TRUE(con.Conectado());
  sim_.Responder("(&S)", RespostaSimulada::Imediata("(S2)"));
  EXPECT_EQ(driver->device.EnviaComando("&S", kTempo, kCbc06), "(S2)");
  EXPECT_EQ(sim_.Conexoes(CanalSimulado::Principal), 2);

  // The auxiliary port.
  ASSERT_TRUE(con.Conectar(true));
  sim_.Responder("(&P)", RespostaSimulada::Imediata("(P)"));
  EXPECT_EQ(driver->device.EnviaComando("&P", kTempo, kCbc06), "(P)");
  EXPECT_EQ(sim_.Conexoes(CanalSimulado::Auxiliar), 1);
  EXPECT_EQ(sim_.Pedidos().back().canal, CanalSimulado::Auxiliar);
}

// ---- The simulator itself ----

TEST_F(DmDeviceTest, SimuladorSeparaPedidosEGuardaAbastecimentos) {
  Tdm_device d({}, ambiente_);
  ASSERT_TRUE(ConectarTcp(d));
  // The length field says 0x24; the body is shorter. It is still one request, not merged with the
  // next.
  const std::string presetHorustech = AdicionaChecksum(">?0024260A1VS00125099V00000", true);
  const std::string slot = AdicionaChecksum("?>000001", true);
  d.EnviaComando(presetHorustech, 0, kHorustech);
  d.EnviaComando(slot, 0, kHorustech);
  d.EnviaComando(">?00020162", 0, kHorustech);
  auto pedidos = sim_.AguardarPedidos(3);
  ASSERT_EQ(pedidos.size(), 3u);
  EXPECT_EQ(pedidos[0].bytes, presetHorustech);
  EXPECT_EQ(pedidos[1].bytes, slot);
  EXPECT_EQ(pedidos[2].bytes, ">?00020162");

  sim_.GuardarAbastecimento("(REG1)");
  sim_.GuardarAbastecimento("(REG2)");
  EXPECT_EQ(d.EnviaComando("&A67", 0, kCbc06), "(REG1)");
  EXPECT_EQ(d.EnviaComando("&A67", 0, kCbc06), "(REG1)") << "read again until advanced";
  d.EnviaComando("&I", 0, kCbc06);
  EXPECT_EQ(d.EnviaComando("&A299", 0, kCbc06), "(REG2)");
  d.EnviaComando("&I", 0, kCbc06);
  EXPECT_EQ(d.EnviaComando("&A67", 0, kCbc06), "(0)");
  EXPECT_EQ(sim_.AbastecimentosGuardados(), 0u);
}

// A transport handed to the port takes the place of the shared ones: the port text Conectar made
// reaches it, and the exchange runs over it.
TEST_F(DmDeviceTest, TransporteEntregueNoLugarDoDaPorta) {
  auto estado = std::make_shared<plataforma::TransporteMemoria::Estado>();
  std::vector<std::string> portas;
  Tdm_device d;
  d.DefinirFabricaTransporte([&](const std::string& porta) {
    portas.push_back(porta);
    return std::make_unique<plataforma::TransporteMemoria>(estado);
  });
  ASSERT_TRUE(d.Conectar(TEquipamentoProtocolo::TCP, "4000", "10.0.0.9"));
  EXPECT_EQ(d.EnviaComando("S", kTempo, kCbc06), "");
  EXPECT_EQ(portas, std::vector<std::string>{"TCP:10.0.0.9:4000"});
  EXPECT_EQ(estado->escrito, "(S)");
}

}  // namespace
}  // namespace vorzo::equipamento
