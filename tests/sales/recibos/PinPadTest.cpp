// The PIN-pad routines of the fiscal data module on a PIN pad played by a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Ini.hpp"
#include "sales/recibos/DmAcbr.hpp"
#include "platform/PinPad.hpp"

namespace vorzo::fiscal {
namespace {

using namespace std::chrono_literals;

// The frames of the exchanges below, written out byte by byte (SYN, data, ETB, the CRC-16 of data
// and ETB, high byte first), as a PIN pad sends and expects them. None of these CRCs needs an escape.
std::string Quadro(const std::string& dados, const char (&crc)[3]) { return "\x16" + dados + "\x17" + crc; }
const std::map<std::string, std::string> kQuadros = {
    {"OPN000", Quadro("OPN000", "\x77\x5E")},
    {"CLO000", Quadro("CLO000", "\x9E\x03")},
    {"DEX000", Quadro("DEX000", "\xAC\x2B")},
    {"DEX016CONFIRME O VALOR", Quadro("DEX016CONFIRME O VALOR", "\xEE\xBC")},
    {"DEX014\r\n  ZelvanoPDV", Quadro("DEX014\r\n  ZelvanoPDV", "\xE2\x93")},
    {"CEX006100000", Quadro("CEX006100000", "\x26\xFD")},
    {"CEX00000205", Quadro("CEX00000205", "\xED\x60")},
    {"CEX00000200", Quadro("CEX00000200", "\x12\x95")},
    {"CEX00000213", Quadro("CEX00000213", "\x70\xF6")},
};

// A PIN pad on the far side of a pseudo-terminal: acknowledges every frame that is, byte for byte,
// one of kQuadros (any other is refused as a bad CRC would be),
// answers OPN, CLO and DEX with success and CEX with the next key of its list (no key: no
// answer). With `muda` it never answers anything (another device on a serial port).
class PinPadFalso {
 public:
  explicit PinPadFalso(std::vector<std::string> teclas = {}, bool muda = false)
      : teclas_(teclas.begin(), teclas.end()), muda_(muda) {
    char nome[128] = {};
    if (::openpty(&mestre_, &escravo_, nome, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    termios t{};
    ::tcgetattr(escravo_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(escravo_, TCSANOW, &t);
    caminho_ = nome;
    thread_ = std::thread([this] { Servir(); });
  }
  ~PinPadFalso() {
    parar_ = true;
    thread_.join();
    ::close(mestre_);
    ::close(escravo_);
  }
  const std::string& Caminho() const { return caminho_; }
  // The commands received, in order (their data); "CAN" for an abort byte.
  std::vector<std::string> Comandos() {
    std::lock_guard<std::mutex> l(m_);
    return comandos_;
  }

 private:
  void Servir() {
    std::string buf;
    while (!parar_) {
      pollfd p{mestre_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char tmp[256];
      const ssize_t n = ::read(mestre_, tmp, sizeof tmp);
      if (n <= 0) continue;
      buf.append(tmp, static_cast<std::size_t>(n));
      Consumir(buf);
    }
  }
  // Takes every complete frame (and abort byte) off the front of `buf`.
  void Consumir(std::string& buf) {
    for (;;) {
      if (buf.empty()) return;
      if (buf[0] == 0x18) {
        Registrar("CAN");
        buf.erase(0, 1);
        continue;
      }
      if (buf[0] != 0x16) {
        buf.erase(0, 1);
        continue;
      }
      std::string dados, crc;
      std::size_t i = 1;
      bool dentro = true, completo = false;
      while (i < buf.size()) {
        char c = buf[i++];
        if (c == 0x13) {
          if (i >= buf.size()) return;
          c = static_cast<char>(buf[i++] - 0x20);
        } else if (c == 0x17 && dentro) {
          dentro = false;
          continue;
        }
        (dentro ? dados : crc) += c;
        if (!dentro && crc.size() == 2) {
          completo = true;
          break;
        }
      }
      if (!completo) return;
      const std::string quadro = buf.substr(0, i);
      buf.erase(0, i);
      if (muda_) continue;
      const auto conhecido = kQuadros.find(dados);
      if (conhecido == kQuadros.end() || conhecido->second != quadro) {
        Escrever("\x15");
        continue;
      }
      Registrar(dados);
      Escrever("\x06");
      Responder(dados);
    }
  }
  void Responder(const std::string& dados) {
    const std::string nome = dados.substr(0, 3);
    if (nome == "CEX") {
      if (teclas_.empty()) return;
      const std::string tecla = teclas_.front();
      teclas_.pop_front();
      Escrever(kQuadros.at("CEX000002" + tecla));
    } else {
      Escrever(kQuadros.at(nome + "000"));
    }
  }
  void Escrever(const std::string& bytes) { (void)!::write(mestre_, bytes.data(), bytes.size()); }
  void Registrar(const std::string& c) {
    std::lock_guard<std::mutex> l(m_);
    comandos_.push_back(c);
  }

  int mestre_ = -1, escravo_ = -1;
  std::string caminho_;
  std::deque<std::string> teclas_;
  bool muda_;
  std::atomic<bool> parar_{false};
  std::mutex m_;
  std::vector<std::string> comandos_;
  std::thread thread_;
};

TConfiguracaoPinPad Configuracao(std::vector<std::string> portas, std::map<std::string, std::string> mapa) {
  TConfiguracaoPinPad c;
  c.portas = std::move(portas);
  c.transportes.portasMapeadas = std::move(mapa);
  c.esperaResposta = 300ms;
  c.esperaTecla = 400ms;
  return c;
}

TEST(PinPadAbecs, Quadros) {
  EXPECT_EQ(Crc16Abecs("123456789"), 0x31C3);  // the CRC's published check value
  for (const auto& [dados, quadro] : kQuadros) EXPECT_EQ(QuadroAbecs(dados), quadro) << dados;
  // A control byte inside the data travels escaped.
  EXPECT_EQ(QuadroAbecs(std::string("A\x16") + "B"), std::string("\x16" "A\x13\x36" "B\x17\xE0\x93", 8));
  EXPECT_EQ(CampoMensagemAbecs("ABASTECA"), "008ABASTECA");
  EXPECT_EQ(CampoMensagemAbecs(std::string(40, 'X')), "032" + std::string(32, 'X'));
}

// No port is scanned unless the settings list it; bad numbers keep the defaults.
TEST(PinPadAbecs, Configuracao) {
  const struct {
    const char* ini;
    std::vector<std::string> portas;
    long long esperaMs;
    int velocidade;
  } casos[] = {
      {"", {}, 60000, 19200},
      {"[PINPAD]\nPORTAS= COM3 ; /dev/ttyUSB1,,COM9\nESPERA_TECLA_MS=1500\nVELOCIDADE=9600\n",
       {"COM3", "/dev/ttyUSB1", "COM9"}, 1500, 9600},
      {"[PINPAD]\nPORTAS=\nESPERA_TECLA_MS=0\nVELOCIDADE=rapida\n", {}, 60000, 19200},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.ini);
    const TConfiguracaoPinPad c = LerConfiguracaoPinPad(TIniArquivo::DeTexto(caso.ini));
    EXPECT_EQ(c.portas, caso.portas);
    EXPECT_EQ(c.esperaTecla.count(), caso.esperaMs);
    EXPECT_EQ(c.velocidade, caso.velocidade);
  }
}

// The PIN pad is looked for only on the listed ports, in order: none by default; a port that does
// not exist and a device that does not answer are passed over.
TEST(PinPadAbecs, ProcuraSoNasPortasListadas) {
  PinPadFalso pinpad;
  PinPadFalso outro({}, /*muda=*/true);
  const std::map<std::string, std::string> mapa = {
      {"COM5", "/dev/ttyNAOEXISTE9"}, {"COM6", outro.Caminho()}, {"COM7", pinpad.Caminho()}};
  {
    TdmAcbr dm(Configuracao({}, mapa));
    EXPECT_EQ(dm.ProcuraPortaSerialPinPad(), "");
    EXPECT_FALSE(dm.ConectaPinPad("COM7"));
    EXPECT_TRUE(pinpad.Comandos().empty());
  }
  TdmAcbr dm(Configuracao({"COM5", "COM6", "COM7"}, mapa));
  EXPECT_EQ(dm.ProcuraPortaSerialPinPad(), "COM7");
  EXPECT_EQ(pinpad.Comandos(), (std::vector<std::string>{"OPN000", "CLO000"}));
  EXPECT_FALSE(dm.ACBrAbecsPinPad1->Aberto());
}

// The message is shown until the confirmation or the cancellation key; other keys show it again.
// A key that never comes ends the wait with false and an abort. The PIN pad is let go showing the
// system's name.
TEST(PinPadAbecs, ExibeMensagemAteATecla) {
  const std::string dex = "DEX" + CampoMensagemAbecs("CONFIRME O VALOR");
  const std::string fim = "DEX" + CampoMensagemAbecs("\r\n  ZelvanoPDV");
  const struct {
    const char* nome;
    std::vector<std::string> teclas;
    bool resultado;
    std::vector<std::string> comandos;
  } casos[] = {
      {"confirmação depois de outra tecla", {"05", "00"}, true,
       {"OPN000", "CLO000", "OPN000", dex, "CEX006100000", dex, "CEX006100000", fim, "CLO000"}},
      {"cancelamento", {"13"}, false, {"OPN000", "CLO000", "OPN000", dex, "CEX006100000", fim, "CLO000"}},
      {"nenhuma tecla", {}, false, {"OPN000", "CLO000", "OPN000", dex, "CEX006100000", "CAN", fim, "CLO000"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    PinPadFalso pinpad(caso.teclas);
    TdmAcbr dm(Configuracao({"COM7"}, {{"COM7", pinpad.Caminho()}}));
    EXPECT_EQ(dm.ExibeMensagemPinpad("CONFIRME O VALOR"), caso.resultado);
    EXPECT_FALSE(dm.ACBrAbecsPinPad1->Aberto());
    EXPECT_EQ(pinpad.Comandos(), caso.comandos);
  }
}

}  // namespace
}  // namespace vorzo::fiscal
