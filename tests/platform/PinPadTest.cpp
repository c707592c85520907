#include "platform/PinPad.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Erro.hpp"
#include "platform/TransportesImpressora.hpp"

namespace vorzo::fiscal {
namespace {

const std::string kAck(1, '\x06');
const std::string kNak(1, '\x15');
// "OPN000" framed, its CRC-16/XMODEM worked out by hand (0x775E over the data and ETB).
const std::string kOpnAceito = kAck + "\x16OPN000\x17\x77\x5E";

std::string Quadro(const std::string& dados) { return QuadroAbecs(dados); }

struct Sessao {
  std::shared_ptr<plataforma::TransporteMemoria::Estado> estado = std::make_shared<plataforma::TransporteMemoria::Estado>();
  std::vector<std::string> portas;
  std::unique_ptr<TPinPadAbecs> pinpad;

  explicit Sessao(const std::string& dispositivo) {
    estado->pendente = dispositivo;
    TConfiguracaoPinPad config;
    // What the device sends is all queued already: a short wait ends each exchange.
    config.esperaResposta = std::chrono::milliseconds(20);
    pinpad = std::make_unique<TPinPadAbecs>(config, [this](const std::string& porta) {
      portas.push_back(porta);
      return std::make_unique<plataforma::TransporteMemoria>(estado);
    });
  }
};

TEST(PinPadAbecs, AbreNaPortaDaFabricaEConfirmaOQuadro) {
  Sessao s(kOpnAceito);
  s.pinpad->Abrir("COM3");
  EXPECT_TRUE(s.pinpad->Aberto());
  EXPECT_EQ(s.portas, std::vector<std::string>{"COM3"});
  EXPECT_EQ(s.estado->escrito, Quadro("OPN000") + kAck);
  EXPECT_THROW(Sessao(kOpnAceito).pinpad->Abrir("TCP:10.0.0.1:9100"), Erro);
}

TEST(PinPadAbecs, LeituraDasRespostas) {
  struct Caso {
    const char* nome;
    std::string dispositivo;  // after the link was opened
    std::string esperado;     // the answer's data, or the failure's text
    bool falha = false;
    std::string escritoContem = {};
  };
  const std::vector<Caso> casos = {
      {"resposta aceita", kAck + Quadro("DEX000"), "DEX000"},
      {"NAK reenvia o quadro", kNak + kAck + Quadro("DEX000"), "DEX000", false,
       Quadro("DEX000004TESTE") + Quadro("DEX000004TESTE")},
      {"CRC errado pede outra vez", kAck + std::string("\x16" "DEX000\x17\x00\x00", 10) + Quadro("DEX000"), "DEX000", false, kNak},
      {"bytes escapados voltam como eram", kAck + Quadro(std::string("DEX000\x13\x16\x17", 9)),
       std::string("DEX000\x13\x16\x17", 9)},
      {"SYN no meio recomeca o quadro", kAck + "\x16" "DEX9" + Quadro("DEX000"), "DEX000"},
      {"status de erro", kAck + Quadro("DEX013"), "retornou 013", true},
      {"resposta de outro comando", kAck + Quadro("CLO000"), "resposta CLO ao comando DEX", true},
      {"resposta curta", kAck + Quadro("DEX"), "retornou", true},
      {"sem resposta", kAck, "sem resposta", true},
      {"tres NAK", kNak + kNak + kNak, "recusado", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Sessao s(kOpnAceito + c.dispositivo);
    s.pinpad->Abrir("COM3");
    std::string resposta;
    try {
      resposta = s.pinpad->Comando("DEX000004TESTE", std::chrono::milliseconds(20));
      EXPECT_FALSE(c.falha) << resposta;
      EXPECT_EQ(resposta, c.esperado);
    } catch (const Erro& e) {
      EXPECT_TRUE(c.falha) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.esperado), std::string::npos) << e.what();
    }
    EXPECT_NE(s.estado->escrito.find(c.escritoContem), std::string::npos);
  }
}

TEST(PinPadAbecs, TeclaDaRespostaDoCex) {
  Sessao s(kOpnAceito + kAck + Quadro("CEX00000213"));
  s.pinpad->Abrir("COM3");
  EXPECT_EQ(s.pinpad->AguardarTecla(std::chrono::milliseconds(20)), "13");
  // Nothing pressed: the wait ends and the device is told to stop waiting.
  Sessao vazia(kOpnAceito + kAck);
  vazia.pinpad->Abrir("COM3");
  EXPECT_EQ(vazia.pinpad->AguardarTecla(std::chrono::milliseconds(20)), "");
  EXPECT_EQ(vazia.estado->escrito.back(), '\x18');
}

}  // namespace
}  // namespace vorzo::fiscal
