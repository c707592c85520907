// The EZForecourt driver against the stand-in library's server model, loaded through the real
// loader from its build path.
#include "forecourt/drivers/Eztech.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SubstitutoTeste.hpp"
#include "forecourt/Concentrador.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "substitutos/ez/ModeloEz.hpp"
#include "support/Suporte.hpp"

namespace vorzo::equipamento {
namespace {

using namespace std::chrono_literals;

// 15/12/2026 09:45:30.
const double kConcluida = CodificarDataHora({2026, 12, 15, 9, 45, 30, 0});

// The stand-in's controls on one build of it.
class ServidorEz {
 public:
  // Each construction clears the recorded calls and resets the model before anything is added. It
  // then sets a version text that the driver reads as 2573 (see VersaoDoServidor), which selects
  // the newer way of reading deliveries and setting prices.
  explicit ServidorEz(const char* caminho) : sub(caminho) {
    sub.Reiniciar();
    sub.Controle<void()>("sub_ez_modelo_reiniciar")();
    Versao("EZServer 3,0,0,2573");
  }
  // The driver's Versao() is parsed from the second text. It is read during log-on
  // (ServerVersion() among the log-on calls), so tests change it before calling Driver().
  void Versao(const char* texto) { sub.Controle<void(const char*, const char*)>("sub_ez_definir_versoes")(nullptr, texto); }
  // Volume and value are the pump's running delivery. LetraDeCadaEstadoDaBomba sees the value as
  // bic_vl_valor_andamento, but only for states 0 to 18.
  void Bomba(int32_t id, int16_t estado, double volume = 0, double valor = 0) {
    sub.Controle<decltype(sub_ez_bomba)>("sub_ez_bomba")(id, estado, volume, valor);
  }
  // Every hose gets tank 1, prices 5.1 to 5.4 and total 12345.678, which PresetModosETotais reads
  // back as Preco and Encerrante. The last field is the one the sensor modes switch between 0 and
  // 1 in the hose's H line.
  void Mangueira(int32_t id, int32_t numero, int32_t bomba, int32_t fisico) {
    const SubEzMangueira m{id, numero, bomba, 1, fisico, 5.1, 5.2, 5.3, 5.4, 12345.678, 1};
    sub.Controle<decltype(sub_ez_mangueira)>("sub_ez_mangueira")(&m);
  }
  void Entrega(const SubEzEntrega& e) { sub.Controle<decltype(sub_ez_entrega)>("sub_ez_entrega")(&e); }
  // The attendant's number is id × 10 and the four zeros are the shift fields, so id 3 lists as "A
  // 3 30 AT TAG0000000000003 0 0 0 0 1".
  void Atendente(int32_t id, const char* tag) {
    sub.Controle<decltype(sub_ez_atendente)>("sub_ez_atendente")(id, id * 10, "AT", tag, 0, 0, 0, 0, 1);
  }
  void ClienteCartao(int32_t id, int32_t numero, const char* tag) {
    sub.Controle<decltype(sub_ez_cliente_cartao)>("sub_ez_cliente_cartao")(id, numero, "CLI", tag, 1);
  }
  void Grade(int32_t id, const char* codigo, int32_t tipo) {
    sub.Controle<decltype(sub_ez_grade)>("sub_ez_grade")(id, codigo, tipo);
  }
  // The id goes in as both of the first two arguments. LeiturasDeCartao expects the pump as Sensor
  // and the tag in decimal as Cartao.
  void LeituraCartao(int32_t id, int32_t bomba, int64_t tag, double hora) {
    sub.Controle<decltype(sub_ez_leitura_cartao)>("sub_ez_leitura_cartao")(id, id, bomba, tag, hora);
  }
  std::vector<std::string> Estado(char tipo) {
    // The model writes its whole state as text lines into this 65536-byte buffer, and the first
    // NUL marks where the text ends.
    std::string t(1 << 16, '\0');
    sub.Controle<decltype(sub_ez_estado)>("sub_ez_estado")(t.data(), static_cast<int32_t>(t.size()));
    t.resize(t.find('\0'));
    // Each line starts with its kind letter: A for attendants, C for card clients, D for
    // deliveries, H for hoses, as the tests that use them show.
    std::vector<std::string> r;
    for (const std::string& l : teste::LinhasDoTexto(t))
      if (!l.empty() && l[0] == tipo) r.push_back(l);
    return r;
  }
  // The calls since the last look, without the wrapper's load.
  std::vector<std::string> Chamadas() {
    std::vector<std::string> r;
    for (const std::string& c : sub.Chamadas())
      if (!c.starts_with("DllVersion(")) r.push_back(c);
    // Clearing the record after each look lets a test call Chamadas() just to discard the log-on's
    // calls before the step it checks.
    sub.Reiniciar();
    return r;
  }

  // Public so tests can set results (DefinirResultado), queue them (EnfileirarResultado) or call
  // other controls directly.
  teste::Substituto sub;
};

// The fields land in the delivery text in this order: id 31, hose 11, state 2, type 1, volume
// 20,123, price level 1, price 6,25, value 125,77, volume2 0, completion, attendant, old volume
// 1000,5, old value 5000, new volume 1020,623, new value 5125,77, tag, duration 95. Decimals are
// written with commas.
SubEzEntrega Entrega(int32_t id, int32_t mangueira = 11) {
  SubEzEntrega e{};
  e.id = id;
  e.mangueira = mangueira;
  // When the driver moves past a delivery, state 2 is locked and then cleared, while state 3 is
  // only locked (IncrementarPonteiroLiberaAEntrega).
  e.estado = 2;
  e.tipo = 1;
  e.volume = 20.123;
  e.nivelPreco = 1;
  e.preco = 6.25;
  e.valor = 125.77;
  e.volume2 = 0;
  // Field 10 of the text prints this as 15/12/2026 09:45:30; a NaN here empties that field
  // instead.
  e.concluida = kConcluida;
  e.volumeAntigo = 1000.5;
  e.valorAntigo = 5000;
  e.volumeNovo = 1020.623;
  e.valorNovo = 5125.77;
  e.duracao = 95;
  return e;
}

// Each test gets a fresh log, a fresh model holding only the SetUp pumps and hoses, and its own
// environment, so every call list starts from a known point.
class EztechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RedefinirEstadoLog();
    // Waits are recorded instead of slept, so tests run without delay and can check them.
    // PresetIdentificado expects exactly one 1000 ms wait after a failed tag authorisation.
    ambiente_->esperar = [this](std::chrono::milliseconds d) { esperas_.push_back(d); };
    // Pump 101 holds hoses 11 and 12 (physical 1 and 2), pump 102 hose 13 (physical 3).
    ez_.Bomba(101, 4);
    // State 4 reads as L in LerStatus, which is why nozzle 3 shows L while pump 101 is in state 8.
    ez_.Bomba(102, 4);
    ez_.Mangueira(11, 1, 101, 1);
    ez_.Mangueira(12, 2, 101, 2);
    ez_.Mangueira(13, 1, 102, 3);
  }
  // Clears log state again so lines from one test cannot satisfy the next test's NoLog.
  void TearDown() override { RedefinirEstadoLog(); }

  // Only the concentrator code is set; the driver fills the pump, hose and hose-number fields when
  // it maps hoses at log-on.
  static TBico Bico(const std::string& codigo) {
    TBico b;
    b.bic_ds_concentrador = codigo;
    return b;
  }
  // Nozzles match hoses by physical number: " 3 ", spaces included, still maps to hose 13. "9" has
  // no hose and keeps -1 in all three mapping fields.
  static std::vector<TBico> Bicos() { return {Bico("1"), Bico("2"), Bico(" 3 "), Bico("9")}; }
  // A driver on that build of the stand-in, logged on as client 7001 (or `cliente`) of 10.0.0.5.
  std::unique_ptr<TEztech> Driver(const char* biblioteca = VORZO_SUBSTITUTO_EZ, bool lerStatus = false,
                                  std::vector<TBico> bicos = Bicos(), const char* cliente = "7001") {
    // Every driver built here must log on, or the EXPECT_TRUE below fails the test, so tests
    // expecting a failed or throwing log-on build TEztech by hand.
    CriacaoDriver criacao;
    criacao.bicos = std::make_shared<TListaBicos>();
    criacao.ambiente = ambiente_;
    criacao.bicos->Substituir(std::move(bicos));
    criacao.lerStatus = lerStatus;
    auto d = std::make_unique<TEztech>(criacao, std::make_unique<TEZClient>(biblioteca, ""));
    EXPECT_TRUE(d->Conectar(TEquipamentoProtocolo::TCP, TTipoStringFull::UMCARTAO, cliente, "10.0.0.5"));
    return d;
  }
  // The excerpt loses its accents before the search, so expectations may be written with them, as
  // in "Preco C não suportado.".
  static bool NoLog(const std::string& trecho) {
    return teste::LerLog().find(RemoverAcentos(trecho)) != std::string::npos;
  }

  // Declared first, so it is built before the server model and the drivers and destroyed after
  // them.
  teste::RaizTemporaria raiz_;
  ServidorEz ez_{VORZO_SUBSTITUTO_EZ};
  std::vector<std::chrono::milliseconds> esperas_;
  // A per-test copy of the default environment, so tests may change esperar or limiteSlotsCartoes
  // without affecting others.
  std::shared_ptr<TAmbientePista> ambiente_ = std::make_shared<TAmbientePista>(AmbientePistaPadrao());
};

TEST_F(EztechTest, ConexaoEMapeamentoDasMangueiras) {
  auto d = Driver();
  // Log-on, pump count and version come first, then the hose count, one ordinal and one properties
  // call per hose, and a single SetDateTime at the end.
  EXPECT_EQ(ez_.Chamadas(),
            (std::vector<std::string>{"ClientLogonEx(7001,1,10.0.0.5,5123,5124,10000,0,0,0)", "GetPumpsCount()",
                                      "ServerVersion()", "GetHosesCount()", "GetHoseByOrdinal(1)",
                                      "GetHoseProperties(11)", "GetHoseByOrdinal(2)", "GetHoseProperties(12)",
                                      "GetHoseByOrdinal(3)", "GetHoseProperties(13)", "SetDateTime()"}));
  struct Esperado {
    int32_t pa, hose, numero;
  };
  // One row per nozzle of Bicos(); nozzle 9 matches no physical number and gets -1 everywhere.
  const Esperado esperados[] = {{101, 11, 1}, {101, 12, 2}, {102, 13, 1}, {-1, -1, -1}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(d->GetBicos()[i].bic_ds_concentrador);
    EXPECT_EQ(d->GetBicos()[i].bic_cd_pa_eztech, esperados[i].pa);
    EXPECT_EQ(d->GetBicos()[i].bic_cd_hose_eztech, esperados[i].hose);
    EXPECT_EQ(d->GetBicos()[i].bic_cd_hose_number_eztech, esperados[i].numero);
  }
  // The reverse lookup gives the nozzle code for a hose id, and an empty string for a hose that no
  // nozzle has.
  EXPECT_EQ(d->GetBicoPorHose(12), "2");
  EXPECT_EQ(d->GetBicoPorHose(99), "");
  // One log line per hose; its line ends are written as the characters \r\n.
  EXPECT_TRUE(NoLog("HoseID:12\\r\\nNumberHose:2\\r\\nPumpId:101\\r\\nTankId:1\\r\\nPhysicalNumber:2"));

  // With the clock flag the log-on sets the server's clock too.
  d.reset();
  // The calls since the last look hold the previous driver's ClientLogoff and this log-on. With
  // the flag the log-on sends SetDateTime twice, against once above.
  d = Driver(VORZO_SUBSTITUTO_EZ, true);
  const std::vector<std::string> chamadas = ez_.Chamadas();
  EXPECT_EQ(std::count(chamadas.begin(), chamadas.end(), "SetDateTime()"), 2);
}

TEST_F(EztechTest, VersaoDoServidor) {
  struct Caso {
    const char* texto;
    int versao;  // 0: the conversion error
  };
  // Every text yields a number except "EZServer 3.0", which has none at its end, so Conectar
  // throws ErroConversao instead of returning false.
  const Caso casos[] = {{"x,2,5,7,3", 2573}, {"2,5,7,2", 2572}, {"EZServer 3,0,0,2573", 2573},
                        {"  2573 ", 2573},    {"EZServer 3.0", 0}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    ez_.Versao(c.texto);
    CriacaoDriver criacao;
    criacao.bicos = std::make_shared<TListaBicos>();
    criacao.ambiente = ambiente_;
    // Built by hand because Driver() expects the log-on to succeed, and the throwing case would
    // fail that check.
    TEztech d(criacao, std::make_unique<TEZClient>(VORZO_SUBSTITUTO_EZ, ""));
    if (!c.versao) {
      EXPECT_THROW(d.Conectar(TEquipamentoProtocolo::TCP, TTipoStringFull::UMCARTAO, "7001", "10.0.0.5"),
                   ErroConversao);
      continue;
    }
    EXPECT_TRUE(d.Conectar(TEquipamentoProtocolo::TCP, TTipoStringFull::UMCARTAO, "7001", "10.0.0.5"));
    EXPECT_EQ(d.Versao(), c.versao);
    // The parsed number is written to the log after "Versao Formatada:".
    EXPECT_TRUE(NoLog("Versao Formatada:" + std::to_string(c.versao)));
  }
}

// A failed log-on is no connection; a driver that logged on logs off when it goes, one that did
// not leaves the session alone.
TEST_F(EztechTest, LogonFalhoELogoffAoLiberar) {
  // ClientLogonEx returns 9, which the driver logs by name and treats as no connection.
  ez_.sub.DefinirResultado("ClientLogonEx", 9);
  {
    CriacaoDriver criacao;
    criacao.bicos = std::make_shared<TListaBicos>();
    criacao.ambiente = ambiente_;
    TEztech d(criacao, std::make_unique<TEZClient>(VORZO_SUBSTITUTO_EZ, ""));
    EXPECT_FALSE(d.Conectar(TEquipamentoProtocolo::TCP, TTipoStringFull::UMCARTAO, "7001", "10.0.0.5"));
    EXPECT_TRUE(NoLog("Retorno:9 = ALREADY_LOGGED_ON_RESULT"));
  }
  // Only the log-on was called: a driver that never logged on leaves its scope without
  // ClientLogoff.
  EXPECT_EQ(ez_.Chamadas(), std::vector<std::string>{"ClientLogonEx(7001,1,10.0.0.5,5123,5124,10000,0,0,0)"});

  { auto d = Driver(); }
  const std::vector<std::string> chamadas = ez_.Chamadas();
  ASSERT_FALSE(chamadas.empty());
  // Destroying a logged-on driver ends its session, and that is the last call it makes.
  EXPECT_EQ(chamadas.back(), "ClientLogoff()");

  CriacaoDriver criacao;
  criacao.bicos = std::make_shared<TListaBicos>();
  criacao.ambiente = ambiente_;
  // An empty library path makes Conectar return false rather than throw.
  TEztech semBiblioteca(criacao, std::make_unique<TEZClient>("", ""));
  EXPECT_FALSE(semBiblioteca.Conectar(TEquipamentoProtocolo::TCP, TTipoStringFull::UMCARTAO, "7001", "10.0.0.5"));
}

TEST_F(EztechTest, LetraDeCadaEstadoDaBomba) {
  // The letters of states 0 to 18; any other state has none of its own.
  const char* letras = "FFFBLLBAAAACACLCFFL";
  // One nozzle, on pump 102, so the status text is a single letter.
  auto d = Driver(VORZO_SUBSTITUTO_EZ, false, {Bico("3")});
  // Running from -1 to 19 checks both sides outside the known states 0 to 18.
  for (int16_t e = -1; e <= 19; ++e) {
    const bool conhecido = e >= 0 && e <= 18;
    // LetraEstadoEz has no letter for an unknown state, yet the driver still reports F for it.
    const std::string letra = conhecido ? std::string(1, letras[e]) : "F";
    SCOPED_TRACE(e);
    ez_.Bomba(102, e, 3.5, 21.7);
    EXPECT_EQ(LetraEstadoEz(e), conhecido ? letra : "");
    EXPECT_EQ(d->LerStatus(), letra);
    EXPECT_EQ(d->GetBicos()[0].bic_fl_status, letra);
    // The running value is passed on only for a known state; an unknown one reads 0.
    EXPECT_EQ(d->GetBicos()[0].bic_vl_valor_andamento, conhecido ? 21.7 : 0);
  }
  EXPECT_TRUE(NoLog("estado desconhecido = 19"));
  // A failing GetPumpStatus gives F and a running value of 0, and the log names the pump as
  // vPa102.
  ez_.sub.DefinirResultado("GetPumpStatus", 12);
  EXPECT_EQ(d->LerStatus(), "F") << "a failed call";
  EXPECT_EQ(d->GetBicos()[0].bic_vl_valor_andamento, 0);
  EXPECT_TRUE(NoLog("vPa102"));
}

// A server that does not answer leaves no stale statuses: every nozzle reads "F" while the driver
// logs on again.
TEST_F(EztechTest, ConexaoPerdidaNoStatus) {
  auto d = Driver();
  // Pump 101 in state 8 makes nozzles 1 and 2 read A; nozzle 3 reads L from pump 102's state 4.
  ez_.Bomba(101, 8);
  EXPECT_EQ(d->LerStatus(), "AALF") << "nozzle 9 has no hose";
  ez_.Chamadas();
  // Only one failing TestConnection result is queued, so the reconnect that follows succeeds.
  ez_.sub.EnfileirarResultado("TestConnection", -14);
  EXPECT_EQ(d->LerStatus(), "FFFF");
  for (const TBico& b : d->GetBicos()) EXPECT_EQ(b.bic_fl_status, "F");
  // After the failed test the driver logs off and then logs on, in that order.
  const std::vector<std::string> chamadas = ez_.Chamadas();
  ASSERT_GE(chamadas.size(), 3u);
  EXPECT_EQ(chamadas[0], "TestConnection()");
  EXPECT_EQ(chamadas[1], "ClientLogoff()");
  EXPECT_EQ(chamadas[2], "ClientLogonEx(7001,1,10.0.0.5,5123,5124,10000,0,0,0)");
}

TEST_F(EztechTest, TextoDaEntregaESeusTresCasosDeTag) {
  // Attendant 5 and card client 8 (number 80) provide the tags that fields 22 and 24 of the text
  // carry.
  ez_.Atendente(5, "ATEND00000000005");
  ez_.ClienteCartao(8, 80, "CLIENTE000000008");
  struct Caso {
    const char* nome;
    int64_t tag;
    int32_t cliente;
    const char* fim;  // fields 21 on
  };
  // From field 21: card client id, attendant tag, nozzle code 1 of hose 11, then the card. A known
  // client gives its tag; otherwise a nonzero tag is zero-padded to 16 digits (77 becomes
  // 0000000000000077). Either way one more zero field follows. With tag 0 and no known client the
  // text ends one field earlier.
  const Caso casos[] = {
      {"cliente de cartao", 77, 8, "8;ATEND00000000005;1;CLIENTE000000008;0000000000000000;"},
      {"tag da entrega", 77, 0, "0;ATEND00000000005;1;0000000000000077;0000000000000000;"},
      {"sem tag", 0, 0, "0;ATEND00000000005;1;0000000000000000;"},
      {"cliente que o servidor nao tem", 0, 9, "9;ATEND00000000005;1;0000000000000000;"},
  };
  auto d = Driver();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    SubEzEntrega e = Entrega(31);
    e.atendente = 5;
    e.tag = c.tag;
    e.clienteCartao = c.cliente;
    ez_.Entrega(e);
    const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->abt_ds_string_full, "31;11;2;1;20,123;1;6,25;125,77;0;15/12/2026 09:45:30;5;0;1000,5;0;5000;1020,623;"
                                     "0;5125,77;" + std::to_string(c.tag) + ";95;" + c.fim);
    // Parsing the text again through MontaAbastecimento yields the same text, so reading and
    // rebuilding agree field by field.
    EXPECT_EQ(d->MontaAbastecimento(a->abt_ds_string_full)->abt_ds_string_full, a->abt_ds_string_full);
  }
  // Reads the delivery left by the last case (unknown client 9, no tag), so the second card is
  // sixteen zeros.
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->Integridade);
  EXPECT_EQ(a->abt_cd_reg_automacao, 31);
  EXPECT_DOUBLE_EQ(a->abt_vl_quantidade_cbc, 20.123);
  EXPECT_DOUBLE_EQ(a->abt_vl_preco_unitario, 6.25);
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 125.77);
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 1020.623);
  // The nozzle code "1" padded to two digits.
  EXPECT_EQ(a->abt_ds_codigo_cbc, "01");
  EXPECT_EQ(a->abt_ds_cartao_1, "ATEND00000000005");
  EXPECT_EQ(a->abt_ds_cartao_2, "0000000000000000");
  EXPECT_EQ(a->abt_cd_state_eztech, 2);
  EXPECT_EQ(a->abt_cd_dtype_eztech, 1);
  EXPECT_EQ(a->abt_tm_duracao, "00:00:00");
  // The completion is split: abt_tm_abastecimento keeps only the time of day and
  // abt_dt_abastecimento only the date.
  EXPECT_EQ(FormatarHora(a->abt_tm_abastecimento.dias), "09:45:30");
  EXPECT_EQ(FormatarDataHoraBr(a->abt_dt_abastecimento.dias), "15/12/2026 00:00:00");
  EXPECT_EQ(a->abt_ds_erro, "");
}

TEST_F(EztechTest, EntregaSemAtendenteSemBicoEDataInvalida) {
  // The stopped clock supplies the delivery's date and time when the server's completion cannot be
  // read.
  teste::RelogioParado relogio(2026, 12, 16, 10, 30);
  SubEzEntrega e = Entrega(32, 99);
  // A NaN completion empties field 10 and sets the error text.
  e.concluida = std::nan("");
  ez_.Entrega(e);
  auto d = Driver();
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ExtrairCampo(a->abt_ds_string_full, 10), "");
  // No attendant was set, so field 22 is empty.
  EXPECT_EQ(ExtrairCampo(a->abt_ds_string_full, 22), "");
  EXPECT_EQ(ExtrairCampo(a->abt_ds_string_full, 23), "") << "hose 99 is no nozzle's";
  EXPECT_EQ(a->abt_ds_codigo_cbc, "00");
  EXPECT_EQ(a->abt_ds_erro, "[Data Hora Tempo inválidos]");
  EXPECT_EQ(FormatarDataHoraBr(a->abt_dt_abastecimento.dias + a->abt_tm_abastecimento.dias), "16/12/2026 10:30:00");
  EXPECT_THROW(d->MontaAbastecimento("1;2;x;"), ErroConversao) << "another number that cannot be read";
}

// Servers above 2572 are read at their last delivery, older ones at the first; nothing pending or
// a silent server gives nothing.
TEST_F(EztechTest, OrdinalDaEntregaLidaPelaVersao) {
  // Two deliveries are pending: 41 at ordinal 1 and 42 at ordinal 2.
  ez_.Entrega(Entrega(41));
  ez_.Entrega(Entrega(42));
  auto d = Driver();
  ez_.Chamadas();
  EXPECT_EQ(d->LerAbastecimento(0)->abt_cd_reg_automacao, 42);
  // A 2573 server has the driver ask for the count and read the delivery at that ordinal, here 2.
  EXPECT_EQ(ez_.Chamadas(), (std::vector<std::string>{"TestConnection()", "GetDeliveriesCount()",
                                                      "GetDeliveryByOrdinal(2)", "GetDeliveryPropertiesEx3(42)"}));
  // An older version skips the count and reads ordinal 1.
  ez_.Versao("2,5,7,2");
  // A different client id keeps this log-on apart from d's session, which stays open as 7001.
  auto antigo = Driver(VORZO_SUBSTITUTO_EZ, false, Bicos(), "7002");
  ez_.Chamadas();
  EXPECT_EQ(antigo->LerAbastecimento(0)->abt_cd_reg_automacao, 41);
  EXPECT_EQ(ez_.Chamadas(), (std::vector<std::string>{"TestConnection()", "GetDeliveryByOrdinal(1)",
                                                      "GetDeliveryPropertiesEx3(41)"}));
  // A failed connection test yields no delivery.
  ez_.sub.EnfileirarResultado("TestConnection", -14);
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);
  ez_.Chamadas();
  // After the model reset nothing is pending; the count of 0 is logged and no delivery is
  // returned.
  ez_.sub.Controle<void()>("sub_ez_modelo_reiniciar")();
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);
  EXPECT_TRUE(NoLog("Ct:0"));
}

TEST_F(EztechTest, IncrementarPonteiroLiberaAEntrega) {
  struct Caso {
    int16_t estado;
    std::vector<std::string> chamadas;
  };
  // The type, 4, is passed to ClearDelivery as its second argument.
  const Caso casos[] = {
      {3, {"LockDelivery(51)"}},
      {2, {"LockDelivery(51)", "ClearDelivery(51,4)"}},
  };
  auto d = Driver();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.estado);
    SubEzEntrega e = Entrega(51);
    e.estado = c.estado;
    e.tipo = 4;
    ez_.Entrega(e);
    const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
    ASSERT_NE(a, nullptr);
    ez_.Chamadas();
    EXPECT_TRUE(d->IncrementarPonteiroAbastecimento(*a));
    EXPECT_EQ(ez_.Chamadas(), c.chamadas);
  }
  // Neither case leaves a delivery line in the model's state.
  EXPECT_TRUE(ez_.Estado('D').empty()) << "cleared";
}

TEST_F(EztechTest, PresetIdentificado) {
  auto d = Driver();
  ez_.Chamadas();
  // Nozzle 2 sits on pump 101. The padded tag 0000000000000042 is sent as 42, and a volume preset
  // goes to TagAuthorise as 3 where a money preset goes as 2.
  EXPECT_TRUE(d->PresetIdentificado("2", 20.5, "0000000000000042", TIdentificadorPreset::Cliente,
                                    TTipoPreset::Volume, false));
  EXPECT_EQ(ez_.Chamadas(), (std::vector<std::string>{"Authorise(101)", "TagAuthorise(101,42,3,20.5,12,1)"}));
  EXPECT_TRUE(d->PresetIdentificado("2", 30, "7", TIdentificadorPreset::Cliente, TTipoPreset::Dinheiro, true));
  EXPECT_EQ(ez_.Chamadas(), (std::vector<std::string>{"Authorise(101)", "TagAuthorise(101,7,2,30,12,1)"}));

  // Attendant and odometer identifiers return true without sending anything.
  for (TIdentificadorPreset outro : {TIdentificadorPreset::Frentista, TIdentificadorPreset::Hodometro}) {
    EXPECT_TRUE(d->PresetIdentificado("2", 20.5, "TAGFRENTISTA0001", outro, TTipoPreset::Volume, true));
    EXPECT_TRUE(ez_.Chamadas().empty()) << "nothing sent";
  }

  // When TagAuthorise fails, the driver stops and cancels the pump's authorisation, waits once for
  // 1000 ms and returns false.
  ez_.sub.DefinirResultado("TagAuthorise", 13);
  esperas_.clear();
  EXPECT_FALSE(d->PresetIdentificado("2", 20.5, "42", TIdentificadorPreset::Cliente, TTipoPreset::Volume, false));
  EXPECT_EQ(ez_.Chamadas(), (std::vector<std::string>{"Authorise(101)", "TagAuthorise(101,42,3,20.5,12,1)",
                                                      "TempStop(101)", "CancelAuthorise(101)"}));
  EXPECT_EQ(esperas_, std::vector<std::chrono::milliseconds>{1000ms});

  // A refused Authorise ends the attempt before any tag is sent.
  ez_.sub.DefinirResultado("Authorise", 12);
  EXPECT_FALSE(d->PresetIdentificado("2", 20.5, "42", TIdentificadorPreset::Cliente, TTipoPreset::Volume, false));
  EXPECT_EQ(ez_.Chamadas(), std::vector<std::string>{"Authorise(101)"});
  // A tag that is not a number throws ErroConversao instead of returning false.
  EXPECT_THROW(d->PresetIdentificado("2", 20.5, "abc", TIdentificadorPreset::Cliente, TTipoPreset::Volume, false),
               ErroConversao);
}

TEST_F(EztechTest, PresetModosETotais) {
  auto d = Driver();
  ez_.Chamadas();
  // LoadPreset takes the nozzle's pump as its first argument and its hose number as its fourth;
  // for nozzle 9 both are -1.
  EXPECT_TRUE(d->Preset("2", 20.5));
  EXPECT_FALSE(d->Preset("9", 20.5)) << "the library gets the -1 of a nozzle without a hose, and refuses it";
  EXPECT_EQ(ez_.Chamadas(), (std::vector<std::string>{"LoadPreset(101,2,20.5,2,1)", "LoadPreset(-1,2,20.5,-1,1)"}));

  EXPECT_TRUE(d->AlteraEstadoBico("2", TEquipamentoModoBomba::Libera));
  EXPECT_TRUE(d->AlteraEstadoBico("2", TEquipamentoModoBomba::ParaAbastecimento));
  // Releasing and stopping go by hose id 12, whereas the tag preset authorises pump 101.
  EXPECT_EQ(ez_.Chamadas(), (std::vector<std::string>{"Authorise(12)", "CancelAuthorise(12)"}));

  EXPECT_TRUE(d->AlteraEstadoBico("2", TEquipamentoModoBomba::DesabilitarSensor));
  // Entry 1 is hose 12's line; its last field drops to 0 with the sensor disabled and returns to 1
  // when it is enabled.
  EXPECT_EQ(ez_.Estado('H')[1], "H 12 5.1 5.2 5.3 5.4 0");
  EXPECT_TRUE(d->AlteraEstadoBico("2", TEquipamentoModoBomba::HabilitarSensor));
  EXPECT_EQ(ez_.Estado('H')[1], "H 12 5.1 5.2 5.3 5.4 1");
  // Nozzle 9 has no hose, so the mode change is refused.
  EXPECT_FALSE(d->AlteraEstadoBico("9", TEquipamentoModoBomba::HabilitarSensor));

  const retornoTotaisBico t = d->LeituraTotaisBico("2");
  EXPECT_EQ(t.BicDsCodigoConcentrador, "2");
  // Preco is the hose's first price, 5.1, and Encerrante its total, 12345.678; both come from
  // ServidorEz::Mangueira.
  EXPECT_DOUBLE_EQ(t.Preco, 5.1);
  EXPECT_DOUBLE_EQ(t.Encerrante, 12345.678);
  // An unknown nozzle returns an empty code.
  EXPECT_EQ(d->LeituraTotaisBico("9").BicDsCodigoConcentrador, "");
}

TEST_F(EztechTest, TrocaDePrecoPelaVersao) {
  struct Caso {
    const char* nome;
    const char* versao;
    const char* biblioteca;
    TNivelPreco nivel;
    bool sucesso;
    const char* chamada;  // the set call; null when none
  };
  // On 2573, SetHosePricesEx sends all four prices with the chosen level's replaced (A is the
  // first, C the third). On 2572, SetHosePrices sends only two, so level C cannot be set. A 2573
  // library without the Ex entries falls back to SetHosePrices.
  const Caso casos[] = {
      {"2573 nivel A", "2573", VORZO_SUBSTITUTO_EZ, TNivelPreco::PRECO_A, true, "SetHosePricesEx(12,3,4,6.5,5.2,5.3,5.4)"},
      {"2573 nivel C", "2573", VORZO_SUBSTITUTO_EZ, TNivelPreco::PRECO_C, true, "SetHosePricesEx(12,3,4,5.1,5.2,6.5,5.4)"},
      {"2572 nivel B", "2572", VORZO_SUBSTITUTO_EZ, TNivelPreco::PRECO_B, true, "SetHosePrices(12,3,4,5.1,6.5)"},
      {"2572 nivel C", "2572", VORZO_SUBSTITUTO_EZ, TNivelPreco::PRECO_C, false, nullptr},
      {"2573 sem as entradas Ex", "2573", VORZO_SUBSTITUTO_EZ_SEM_HOSEPRICESEX, TNivelPreco::PRECO_A, true,
       "SetHosePrices(12,3,4,6.5,5.2)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case builds its own model on its library build and adds only pump 101 and hose 12.
    ServidorEz ez(c.biblioteca);
    ez.Versao(c.versao);
    ez.Bomba(101, 4);
    ez.Mangueira(12, 2, 101, 2);
    // Clearing the log lets the checks below see only this case's lines.
    teste::ApagarLog();
    auto d = Driver(c.biblioteca, false, {Bico("2")});
    ez.Chamadas();
    const retornoTrocaPreco r = d->AlteraPreco("2", 6.5, c.nivel);
    EXPECT_EQ(r.sucesso, c.sucesso);
    // The formatted price comes back as 6.5 whether or not it was set.
    EXPECT_EQ(r.precoFormatado, 6.5);
    const std::vector<std::string> chamadas = ez.Chamadas();
    ASSERT_FALSE(chamadas.empty());
    if (c.chamada)
      EXPECT_EQ(chamadas.back(), c.chamada);
    else
      EXPECT_TRUE(NoLog("Preco C não suportado.")) << "and nothing set: " << chamadas.back();
    // Every case logs the request, with a decimal comma.
    EXPECT_TRUE(NoLog("Bico:2 Preco:6,5"));
  }
  // With pump 101 in state 8, a price change on its nozzle is refused with "Bico Abastecendo".
  ez_.Bomba(101, 8);
  auto d = Driver();
  EXPECT_FALSE(d->AlteraPreco("2", 6.5, TNivelPreco::PRECO_A).sucesso);
  EXPECT_TRUE(NoLog("Bico Abastecendo"));
}

// Ids are the server's: after a deletion they have gaps, and neither registration nor deletion
// may take an ordinal for an id.
TEST_F(EztechTest, AtendentesDepoisDeUmaExclusao) {
  // Ids 1 and 3 leave a gap: the count (2) plus 1 would give 3, an id already taken.
  ez_.Atendente(1, "TAG0000000000001");
  ez_.Atendente(3, "TAG0000000000003");
  auto d = Driver();
  CadastroCartaoFuncionario novo;
  novo.Nome = "ANA";
  novo.Codigo = "00007";
  novo.Cartao = "TAG0000000000007";
  // The new attendant gets id 4 (the highest id plus 1) and number 7 from Codigo "00007".
  EXPECT_EQ(d->CadastrarCartaoIdentificacao(novo), TRetornoCadastroCartao::Cadastrado);
  EXPECT_EQ(ez_.Estado('A'), (std::vector<std::string>{"A 1 10 AT TAG0000000000001 0 0 0 0 1",
                                                        "A 3 30 AT TAG0000000000003 0 0 0 0 1",
                                                        "A 4 7 ANA TAG0000000000007 0 0 0 0 1"}));

  const ListaCartoesIdentificacao lista = d->ConsultarListaCartoesIdentificacao();
  EXPECT_TRUE(lista.completa);
  ASSERT_EQ(lista.cartoes.size(), 3u);
  EXPECT_EQ(lista.cartoes[1].idCartao, 3);
  EXPECT_EQ(lista.cartoes[1].Cartao, "TAG0000000000003");
  EXPECT_TRUE(lista.cartoes[1].ativo);
  // Deletion goes by idCartao 3, not by the entry's position in the list.
  EXPECT_TRUE(d->ExcluirCartaoIdentificacao(lista.cartoes[1]));
  EXPECT_EQ(ez_.Estado('A'), (std::vector<std::string>{"A 1 10 AT TAG0000000000001 0 0 0 0 1",
                                                        "A 4 7 ANA TAG0000000000007 0 0 0 0 1"}));

  // With the status check on, a card that is already registered is reported as CartaoJaExistente.
  novo.VerificarStatus = true;
  EXPECT_EQ(d->CadastrarCartaoIdentificacao(novo), TRetornoCadastroCartao::CartaoJaExistente);
  // A failed count stops the registration.
  ez_.sub.DefinirResultado("GetAttendantsCount", -14);
  EXPECT_EQ(d->CadastrarCartaoIdentificacao(novo), TRetornoCadastroCartao::NaoCadastrado);
}

TEST_F(EztechTest, TurnosDoAtendente) {
  struct Caso {
    const char* nome;
    double inicio, fim;  // hours
    const char* linha;
  };
  // Shift times are written in minutes since midnight: 8 h is 480 and 17 h is 1020. The night
  // shift across midnight is written as 0, 1320 (22 h), 360 (6 h) and 1439, the last minute of the
  // day.
  const Caso casos[] = {
      {"diurno", 8, 17, "A 1 5 BIA TAG0000000000005 480 1020 0 0 1"},
      {"noturno", 22, 6, "A 1 5 BIA TAG0000000000005 0 1320 360 1439 1"},
      {"sem turno", 0, 0, "A 1 5 BIA TAG0000000000005 0 0 0 0 1"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Resetting the model each case makes BIA attendant 1 every time.
    ez_.sub.Controle<void()>("sub_ez_modelo_reiniciar")();
    auto d = Driver(VORZO_SUBSTITUTO_EZ, false, {});
    ez_.Chamadas();
    CadastroCartaoFuncionario f;
    f.Nome = "BIA";
    f.Codigo = "5";
    f.Cartao = "TAG0000000000005";
    // Hours become fractions of a day, so 8 h is 8/24.
    f.TurnoInicio = TTime{c.inicio / 24};
    f.TurnoFim = TTime{c.fim / 24};
    EXPECT_EQ(d->CadastrarCartaoIdentificacao(f), TRetornoCadastroCartao::Cadastrado);
    EXPECT_EQ(ez_.Estado('A'), std::vector<std::string>{c.linha});
    const std::vector<std::string> chamadas = ez_.Chamadas();
    // Any shift selects the Ex setter; with both times at 0 the plain setter is used.
    EXPECT_TRUE(chamadas.back().starts_with(c.inicio || c.fim ? "SetAttendantPropertiesEx(" : "SetAttendantProperties("))
        << chamadas.back();
  }
}

TEST_F(EztechTest, ClientesDeCartao) {
  teste::RelogioParado relogio(2026, 12, 16, 10, 30);
  const double hoje = std::floor(AgoraDias());
  // Grade code "20" has type 5, which a vehicle card with codProduto "20" sends; an unknown code
  // such as "99" sends -1.
  ez_.Grade(1, "10", 2);
  ez_.Grade(2, "20", 5);
  ez_.ClienteCartao(1, 100, "CARTAO0000000001");
  ez_.ClienteCartao(4, 400, "CARTAO0000000004");
  auto d = Driver();
  CadastroCartaoVeiculo v;
  v.idCartao = 77;
  v.Nome = "FROTA";
  v.cartao = "CARTAO0000000004";
  v.Ativo = true;
  v.Placa = "ABC1D23";
  v.Limite = 500;
  v.codProduto = "20";
  ez_.Chamadas();
  // CARTAO0000000004 already belongs to client 4, so that client is rewritten with its own id 4
  // and number 400 rather than idCartao 77.
  EXPECT_TRUE(d->CadastrarCartaoVeiculo(v));
  EXPECT_EQ(ez_.Chamadas().back(), "SetCardClientPropertiesEx2(4,400,FROTA,CARTAO0000000004,1,1,ABC1D23,5,1,3,500,1," +
                                       std::to_string(static_cast<int>(hoje + 1)) + ",-1)");
  v.cartao = "CARTAO0000000009";
  v.codProduto = "99";
  // A new card gets id 5 (one above the highest id, 4) and number 77 from idCartao.
  EXPECT_TRUE(d->CadastrarCartaoVeiculo(v));
  EXPECT_EQ(ez_.Chamadas().back(), "SetCardClientPropertiesEx2(5,77,FROTA,CARTAO0000000009,1,1,ABC1D23,-1,1,3,500,1," +
                                       std::to_string(static_cast<int>(hoje)) + ",-1)");
  EXPECT_EQ(ez_.Estado('C').size(), 3u) << "nobody overwritten";

  // A library build without GetGradePropertiesEx or SetCardClientPropertiesEx2 makes registration
  // fail before any call, and both names are logged.
  ServidorEz semOpcionais(VORZO_SUBSTITUTO_EZ_SEM_OPCIONAIS);
  auto antigo = Driver(VORZO_SUBSTITUTO_EZ_SEM_OPCIONAIS, false, {});
  semOpcionais.Chamadas();
  EXPECT_FALSE(antigo->CadastrarCartaoVeiculo(v));
  EXPECT_TRUE(semOpcionais.Chamadas().empty());
  EXPECT_TRUE(NoLog("a biblioteca não tem GetGradePropertiesEx ou SetCardClientPropertiesEx2"));
}

TEST_F(EztechTest, LeiturasDeCartao) {
  const double hora = CodificarDataHora({2026, 12, 16, 10, 15, 0, 0});
  // Two reads at the same time: tag 123456789 on pump 101 and tag 987654321 on pump 102.
  ez_.LeituraCartao(61, 101, 123456789, hora);
  ez_.LeituraCartao(62, 102, 987654321, hora);
  auto d = Driver();
  const std::vector<TCartaoNaoCadastrado> cartoes = d->LerCartaoNaoCadastrado();
  ASSERT_EQ(cartoes.size(), 2u);
  // Sensor is the pump id as text, and Cartao is the tag in decimal.
  EXPECT_EQ(cartoes[0].Sensor, "101");
  EXPECT_EQ(cartoes[0].Cartao, "123456789");
  EXPECT_EQ(cartoes[0].DataHora.dias, hora);
  EXPECT_EQ(cartoes[1].Cartao, "987654321");
  EXPECT_TRUE(NoLog("Hora Cartão foi passado: 16/12/2026 10:15:00"));
  EXPECT_TRUE(d->LerCartaoNaoCadastrado().empty()) << "both deleted";
}

// The table's row makes the driver with the library of the settings.
TEST_F(EztechTest, DriverDaTabelaComABibliotecaDasConfiguracoes) {
  // The setting BIBLIOTECA_EZCLIENT_1 names the library that the concentrator's driver loads.
  teste::RaizComBibliotecas raiz(std::map<std::string, std::string>{{"BIBLIOTECA_EZCLIENT_1", VORZO_SUBSTITUTO_EZ}});
  TConcentrador con;
  con.Ambiente(ambiente_);
  con.con_ds_protocolo = "EZTECH";
  con.con_fl_usa_rede = "S";
  con.con_ds_ip = "10.0.0.5";
  // The TCP port is what reaches ClientLogonEx as the client id, 7001.
  con.con_cd_porta_tcp = 7001;
  con.Bicos()->Substituir(Bicos());
  EXPECT_TRUE(con.Conectar(false));
  // Nozzle "2" mapped to hose 12 shows that the table's driver ran the hose mapping.
  EXPECT_EQ(con.Bicos()->Bicos()[1].bic_cd_hose_eztech, 12);
  EXPECT_EQ(ez_.Chamadas().front(), "ClientLogonEx(7001,1,10.0.0.5,5123,5124,10000,0,0,0)");
}

// A log-on that throws after the server took it (the version text, a nozzle code) leaves a
// session of that client id; the next log-on ends it first instead of being refused for good.
TEST_F(EztechTest, LogonInterrompidoEncerraASessaoAntesDoSeguinte) {
  struct Caso {
    const char* nome;
    const char* versao;
    const char* codigo;
  };
  // Both cases throw ErroConversao after ClientLogonEx succeeded: the version has no number at its
  // end, and "X1" is not a number.
  const Caso casos[] = {{"versao sem numero no fim", "EZServer 3.0", "1"}, {"codigo de bico sem numero", "2573", "X1"}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ez_.sub.Controle<void()>("sub_ez_modelo_reiniciar")();
    // Only hose 11 (physical number 1) exists, so nozzle "1" maps to it.
    ez_.Mangueira(11, 1, 101, 1);
    ez_.Versao(c.versao);
    CriacaoDriver criacao;
    criacao.bicos = std::make_shared<TListaBicos>();
    criacao.ambiente = ambiente_;
    criacao.bicos->Substituir({Bico(c.codigo)});
    TEztech d(criacao, std::make_unique<TEZClient>(VORZO_SUBSTITUTO_EZ, ""));
    EXPECT_THROW(d.Conectar(TEquipamentoProtocolo::TCP, TTipoStringFull::UMCARTAO, "7001", "10.0.0.5"), ErroConversao);
    ez_.Versao("2573");
    // GetBicos() returns the driver's own list, so the code can be corrected in place before the
    // second log-on.
    d.GetBicos()[0].bic_ds_concentrador = "1";
    ez_.Chamadas();
    // The second log-on first ends the session left by the thrown one, then logs on and maps
    // nozzle 1 to hose 11.
    EXPECT_TRUE(d.Conectar(TEquipamentoProtocolo::TCP, TTipoStringFull::UMCARTAO, "7001", "10.0.0.5"));
    const std::vector<std::string> chamadas = ez_.Chamadas();
    ASSERT_GE(chamadas.size(), 2u);
    EXPECT_EQ(chamadas[0], "ClientLogoff()");
    EXPECT_EQ(chamadas[1], "ClientLogonEx(7001,1,10.0.0.5,5123,5124,10000,0,0,0)");
    EXPECT_EQ(d.GetBicos()[0].bic_cd_hose_eztech, 11);
  }
}

// New nozzles handed to a logged-on driver are mapped at once; a driver not logged on leaves that
// to its log-on.
TEST_F(EztechTest, BicosNovosMapeadosNaHora) {
  auto d = Driver();
  ez_.Chamadas();
  // The driver is logged on, so the new list is mapped at once, starting with GetHosesCount.
  d->updateBicos(Bicos());
  const std::vector<std::string> chamadas = ez_.Chamadas();
  ASSERT_FALSE(chamadas.empty()) << "the new nozzles were not mapped";
  EXPECT_EQ(chamadas.front(), "GetHosesCount()");
  EXPECT_EQ(d->GetBicos()[1].bic_cd_pa_eztech, 101);
  EXPECT_EQ(d->GetBicos()[1].bic_cd_hose_eztech, 12);
  EXPECT_EQ(d->GetBicos()[2].bic_cd_hose_number_eztech, 1);
  EXPECT_EQ(d->GetBicos()[3].bic_cd_hose_eztech, -1);
  ez_.Entrega(Entrega(51, 12));
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  // A delivery on hose 12 now carries nozzle code "02".
  EXPECT_EQ(a->abt_ds_codigo_cbc, "02");
  ez_.Bomba(101, 8);
  EXPECT_EQ(d->LerStatus(), "AALF");

  CriacaoDriver criacao;
  criacao.bicos = std::make_shared<TListaBicos>();
  criacao.ambiente = ambiente_;
  TEztech desligado(criacao, std::make_unique<TEZClient>(VORZO_SUBSTITUTO_EZ, ""));
  ez_.Chamadas();
  // A driver that never logged on only stores the list: no calls, four nozzles.
  desligado.updateBicos(Bicos());
  EXPECT_TRUE(ez_.Chamadas().empty());
  EXPECT_EQ(desligado.GetBicos().size(), 4u);
}

// A hose count no library holds ends at the first ordinal that fails, and, when every ordinal
// answers, at the most hoses a 16-bit hose id allows.
TEST_F(EztechTest, TotalDeMangueirasAbsurdoTemFim) {
  // The first argument is the hose count that the model reports.
  auto total = ez_.sub.Controle<decltype(sub_ez_total_mangueiras)>("sub_ez_total_mangueiras");
  // With 0 the model keeps its three hoses, so ordinal 4 fails and the walk stops there.
  total(2147483647, 0);
  auto d = Driver();
  const std::vector<std::string> ordinais = ez_.sub.ArgumentosDe("GetHoseByOrdinal");
  EXPECT_EQ(ordinais, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(d->GetBicos()[2].bic_cd_hose_eztech, 13);
  EXPECT_EQ(d->GetBicos()[3].bic_cd_hose_eztech, -1);

  d.reset();
  teste::ApagarLog();
  // With 1 every ordinal answers, and the walk ends at 32767, logging one HoseID line per hose.
  total(2147483647, 1);
  d = Driver();
  EXPECT_TRUE(NoLog("GetHosesCount:2147483647 além das 32767 mangueiras que a biblioteca comporta"));
  EXPECT_EQ(teste::LinhasDoLog("HoseID:").size(), 32767u);
  EXPECT_EQ(d->GetBicos()[0].bic_cd_hose_eztech, 11);
}

// Attendants, card clients and card reads are walked only up to the most card slots a scan reads:
// a list cut there is no whole list (nothing registered by it, nothing deleted on it), and the
// reads past it stay on the server for the next call.
TEST_F(EztechTest, ContagensAlemDoLimiteTemFim) {
  // Two slots against three attendants, three card clients and three card reads.
  ambiente_->limiteSlotsCartoes = 2;
  const double hora = CodificarDataHora({2026, 12, 16, 10, 15, 0, 0});
  for (int32_t id = 1; id <= 3; ++id) {
    ez_.Atendente(id, ("TAG000000000000" + std::to_string(id)).c_str());
    ez_.ClienteCartao(id, id * 100, ("CARTAO000000000" + std::to_string(id)).c_str());
    ez_.LeituraCartao(60 + id, 101, 1000 + id, hora);
  }
  auto d = Driver();
  const ListaCartoesIdentificacao lista = d->ConsultarListaCartoesIdentificacao();
  // Only ordinals 1 and 2 are read, and the list is marked incomplete.
  EXPECT_FALSE(lista.completa);
  EXPECT_EQ(lista.cartoes.size(), 2u);
  EXPECT_TRUE(NoLog("GetAttendantsCount:3 além do limite de 2 atendentes"));

  CadastroCartaoFuncionario f;
  f.Nome = "ANA";
  f.Codigo = "7";
  f.Cartao = "TAG0000000000007";
  // An incomplete list leaves no certain new id, so nothing is registered and the three attendants
  // stay as they were.
  EXPECT_EQ(d->CadastrarCartaoIdentificacao(f), TRetornoCadastroCartao::NaoCadastrado);
  EXPECT_EQ(ez_.Estado('A').size(), 3u);
  CadastroCartaoVeiculo v;
  v.idCartao = 77;
  v.Nome = "FROTA";
  v.cartao = "CARTAO0000000003";
  v.Ativo = true;
  // The same rule applies to card clients.
  EXPECT_FALSE(d->CadastrarCartaoVeiculo(v));
  EXPECT_EQ(ez_.Estado('C').size(), 3u);
  EXPECT_TRUE(NoLog("GetCardClientsCount:3 além do limite de 2 clientes de cartão"));

  // Each call takes at most two reads and deletes them; the third read stays on the server and
  // arrives with the next call, again within ordinals 1 and 2.
  const std::vector<TCartaoNaoCadastrado> primeiras = d->LerCartaoNaoCadastrado();
  ASSERT_EQ(primeiras.size(), 2u);
  EXPECT_EQ(primeiras[1].Cartao, "1002");
  const std::vector<TCartaoNaoCadastrado> resto = d->LerCartaoNaoCadastrado();
  ASSERT_EQ(resto.size(), 1u);
  EXPECT_EQ(resto[0].Cartao, "1003");
  // No ordinal past the limit was asked for.
  int ordinais = 0;
  for (const std::string& c : ez_.Chamadas()) {
    if (!c.starts_with("GetAttendantByOrdinal(") && !c.starts_with("GetCardClientByOrdinal(") &&
        !c.starts_with("GetCardReadByOrdinal("))
      continue;
    ++ordinais;
    EXPECT_TRUE(c.ends_with("(1)") || c.ends_with("(2)")) << c;
  }
  EXPECT_GT(ordinais, 0);
}

// The library's tags go into the delivery text without the separator: a ";" in one would move
// the nozzle code and the cards into other fields.
TEST_F(EztechTest, TagsComSeparadorNaoDeslocamOsCampos) {
  // Both tags hold ";", inside the text and at its ends.
  ez_.Atendente(5, "ATE;02");
  ez_.ClienteCartao(8, 80, ";CLI;8;");
  SubEzEntrega e = Entrega(33, 11);
  e.atendente = 5;
  e.clienteCartao = 8;
  ez_.Entrega(e);
  auto d = Driver();
  const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  // The nozzle code keeps its field because every ";" was removed from both tags.
  EXPECT_EQ(a->abt_ds_codigo_cbc, "01") << a->abt_ds_string_full;
  EXPECT_EQ(a->abt_ds_cartao_1, "ATE02");
  EXPECT_EQ(a->abt_ds_cartao_2, "CLI8");
  // Field 25 still holds the zero card field.
  EXPECT_EQ(ExtrairCampo(a->abt_ds_string_full, 25), "0000000000000000");
}

// The new id is the highest + 1 only when every id was read and there is one above it; otherwise
// nothing is written, and no one's card is overwritten.
TEST_F(EztechTest, IdNovoIncertoNaoCadastra) {
  struct Caso {
    const char* nome;
    int32_t segundoId;
    bool falhaPrimeiroOrdinal;
    const char* linha;
  };
  // In the first case the first attendant ordinal fails, so only one of two ids was read. In the
  // second the highest id is 2147483647, the largest int32_t, so no id lies above it.
  const Caso casos[] = {
      {"primeiro ordinal falha", 3, true, "não lido"},
      {"maior id possivel", 2147483647, false, "é o maior id possível"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ez_.sub.Controle<void()>("sub_ez_modelo_reiniciar")();
    ez_.Atendente(1, "TAG0000000000001");
    // Called directly with number 30, since Atendente would compute 2147483647 × 10, which does
    // not fit an int32_t.
    ez_.sub.Controle<decltype(sub_ez_atendente)>("sub_ez_atendente")(c.segundoId, 30, "AT", "TAG0000000000003", 0, 0,
                                                                      0, 0, 1);
    ez_.ClienteCartao(1, 100, "CARTAO0000000001");
    ez_.ClienteCartao(c.segundoId, 400, "CARTAO0000000004");
    auto d = Driver(VORZO_SUBSTITUTO_EZ, false, {});
    const std::vector<std::string> atendentes = ez_.Estado('A');
    const std::vector<std::string> clientes = ez_.Estado('C');
    // The log is cleared after log-on so the check below sees only the refusal.
    teste::ApagarLog();

    // Only the next GetAttendantByOrdinal fails.
    if (c.falhaPrimeiroOrdinal) ez_.sub.EnfileirarResultado("GetAttendantByOrdinal", -13);
    CadastroCartaoFuncionario f;
    f.Nome = "ANA";
    f.Codigo = "7";
    f.Cartao = "TAG0000000000007";
    EXPECT_EQ(d->CadastrarCartaoIdentificacao(f), TRetornoCadastroCartao::NaoCadastrado);
    // The attendant lines are unchanged: nothing was written.
    EXPECT_EQ(ez_.Estado('A'), atendentes);
    EXPECT_TRUE(NoLog(std::string("Atendente ") + (c.falhaPrimeiroOrdinal ? "1 de 2 " : "2147483647 ") + c.linha));

    if (c.falhaPrimeiroOrdinal) ez_.sub.EnfileirarResultado("GetCardClientByOrdinal", -13);
    CadastroCartaoVeiculo v;
    v.idCartao = 77;
    v.Nome = "FROTA";
    v.cartao = "CARTAO0000000009";
    v.Ativo = true;
    // The same two cases for card clients, with the same outcome.
    EXPECT_FALSE(d->CadastrarCartaoVeiculo(v));
    EXPECT_EQ(ez_.Estado('C'), clientes);
    EXPECT_TRUE(NoLog(std::string("Cliente de cartão ") + (c.falhaPrimeiroOrdinal ? "1 de 2 " : "2147483647 ") +
                      c.linha));
  }
}

// Without its library the driver calls nothing: each operation fails or gives nothing, and says so.
TEST_F(EztechTest, SemBibliotecaNenhumaOperacaoChamaOQueNaoFoiCarregado) {
  CriacaoDriver criacao;
  criacao.bicos = std::make_shared<TListaBicos>();
  criacao.ambiente = ambiente_;
  criacao.bicos->Substituir(Bicos());
  // An empty library path, so the client loads nothing.
  TEztech d(criacao, std::make_unique<TEZClient>("", ""));
  TAbastecimento abastecimento;
  struct Caso {
    const char* operacao;
    std::function<bool()> falhou;
  };
  // Failure for each operation means, by case: null, false, empty, NaoCadastrado, or an empty and
  // incomplete list.
  const Caso casos[] = {
      {"LerAbastecimento", [&] { return d.LerAbastecimento(0) == nullptr; }},
      {"IncrementarPonteiroAbastecimento", [&] { return !d.IncrementarPonteiroAbastecimento(abastecimento); }},
      {"LerStatus", [&] { return d.LerStatus().empty(); }},
      {"Preset", [&] { return !d.Preset("1", 20); }},
      {"PresetIdentificado",
       [&] { return !d.PresetIdentificado("1", 20, "42", TIdentificadorPreset::Cliente, TTipoPreset::Volume, false); }},
      {"AlteraEstadoBico", [&] { return !d.AlteraEstadoBico("1", TEquipamentoModoBomba::Libera); }},
      {"LeituraTotaisBico", [&] { return d.LeituraTotaisBico("1").BicDsCodigoConcentrador.empty(); }},
      {"LerCartaoNaoCadastrado", [&] { return d.LerCartaoNaoCadastrado().empty(); }},
      {"AlteraPreco", [&] { return !d.AlteraPreco("1", 6.5, TNivelPreco::PRECO_A).sucesso; }},
      {"CadastrarCartaoIdentificacao",
       [&] { return d.CadastrarCartaoIdentificacao({}) == TRetornoCadastroCartao::NaoCadastrado; }},
      {"CadastrarCartaoVeiculo", [&] { return !d.CadastrarCartaoVeiculo({}); }},
      {"ExcluirCartaoIdentificacao", [&] { return !d.ExcluirCartaoIdentificacao({}); }},
      {"ConsultarListaCartoesIdentificacao", [&] {
         const ListaCartoesIdentificacao l = d.ConsultarListaCartoesIdentificacao();
         return l.cartoes.empty() && !l.completa;
       }},
  };
  for (const Caso& c : casos) {
    EXPECT_TRUE(c.falhou()) << c.operacao;
    // Every operation logs its own name in the same refusal line.
    EXPECT_TRUE(NoLog(std::string("EZClient.dll não carregada: ") + c.operacao + " não executado")) << c.operacao;
  }
  // Storing nozzles needs no library.
  d.updateBicos(Bicos());
  EXPECT_EQ(d.GetBicos().size(), 4u);
}

// A price or preset value that is not finite, not above zero or does not fit reaches no pump:
// nothing is sent to the library, and the line says what was refused.
TEST_F(EztechTest, ValorQueNaoCabeNaoChegaABomba) {
  auto d = Driver();
  // Non-finite, zero, negative, 10000 and 0.0004; the last two are finite and positive, yet still
  // refused.
  const double casos[] = {std::nan(""), INFINITY, -INFINITY, 0, -5, 10000, 0.0004};
  for (double v : casos) {
    SCOPED_TRACE(v);
    ez_.Chamadas();
    teste::ApagarLog();
    EXPECT_FALSE(d->Preset("2", v));
    EXPECT_TRUE(NoLog("Preset não enviado ao bico 2"));
    EXPECT_FALSE(d->PresetIdentificado("2", v, "42", TIdentificadorPreset::Cliente, TTipoPreset::Volume, false));
    EXPECT_FALSE(d->AlteraPreco("2", v, TNivelPreco::PRECO_A).sucesso);
    EXPECT_TRUE(NoLog("Preço não enviado ao bico 2"));
    // None of the three calls reached the library.
    EXPECT_TRUE(ez_.Chamadas().empty());
  }
  // At the edge of the fields they still go.
  EXPECT_TRUE(d->Preset("2", 9999.99));
  // 9999.99 as a preset and 9.999 as a price are still accepted.
  EXPECT_TRUE(d->AlteraPreco("2", 9.999, TNivelPreco::PRECO_A).sucesso);
}

}  // namespace
}  // namespace vorzo::equipamento
