#include "platform/PinPad.hpp"

#include <thread>

#include "platform/Erro.hpp"
#include "platform/Utf8.hpp"

namespace vorzo::fiscal {

namespace {

constexpr char kSyn = 0x16;
constexpr char kEtb = 0x17;
constexpr char kDc3 = 0x13;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;
constexpr int kTentativasQuadro = 3;

void AcrescentarEscapado(std::string& saida, char c) {
  if (c == kDc3 || c == kSyn || c == kEtb) {
    saida += kDc3;
    saida += static_cast<char>(c + 0x20);
  } else {
    saida += c;
  }
}

std::string Tres(std::size_t n) {
  std::string t = std::to_string(n);
  return std::string(3 - std::min<std::size_t>(3, t.size()), '0') + t;
}

}  // namespace

std::uint16_t Crc16Abecs(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= static_cast<std::uint16_t>(b) << 8;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
  }
  return crc;
}

std::string QuadroAbecs(std::string_view dados) {
  std::string r(1, kSyn);
  for (char c : dados) AcrescentarEscapado(r, c);
  r += kEtb;
  const std::uint16_t crc = Crc16Abecs(std::string(dados) + kEtb);
  AcrescentarEscapado(r, static_cast<char>(crc >> 8));
  AcrescentarEscapado(r, static_cast<char>(crc & 0xFF));
  return r;
}

std::string CampoMensagemAbecs(std::string_view mensagem) {
  // 32 characters, not bytes: a letter of UTF-8 text is never cut in two.
  std::size_t fim = 0;
  for (int n = 0; n < 32 && fim < mensagem.size(); ++n) plataforma::ProximoCodigo(mensagem, fim);
  const std::string texto(mensagem.substr(0, fim));
  return Tres(texto.size()) + texto;
}

TPinPadAbecs::TPinPadAbecs(TConfiguracaoPinPad configuracao, plataforma::FabricaTransporte fabrica)
    : config_(std::move(configuracao)), fabrica_(std::move(fabrica)) {}

TPinPadAbecs::~TPinPadAbecs() { Fechar(); }

bool TPinPadAbecs::Aberto() const { return porta_ && porta_->Aberto(); }

void TPinPadAbecs::Abrir(const std::string& porta) {
  Fechar();
  const plataforma::DescricaoPorta d = plataforma::AnalisarPorta(porta);
  if (d.tipo != plataforma::TipoPorta::Serial) throw Erro("PinPad: " + porta + " não é uma porta serial");
  porta_ = fabrica_ ? fabrica_(porta) : plataforma::CriarTransporte(porta, config_.velocidade, config_.transportes);
  try {
    porta_->Abrir();
    pendente_.clear();
    Comando("OPN000", config_.esperaResposta);
  } catch (...) {
    porta_->Fechar();
    porta_.reset();
    throw;
  }
}

void TPinPadAbecs::Fechar() {
  if (!porta_) return;
  try {
    if (porta_->Aberto()) Comando("CLO" + CampoMensagemAbecs(""), config_.esperaResposta);
  } catch (const std::exception&) {
    // The link goes down with the port anyway.
  }
  porta_->Fechar();
  porta_.reset();
}

void TPinPadAbecs::Exibir(std::string_view mensagem) {
  Comando("DEX" + CampoMensagemAbecs(mensagem), config_.esperaResposta);
}

std::string TPinPadAbecs::AguardarTecla(std::chrono::milliseconds espera) {
  // Keys on, magnetic card off, chip card off, contactless off; no time-out of the device's own:
  // the wait is ours, and an abort (CAN) ends it.
  const std::string resposta = Comando("CEX006100000", espera);
  if (resposta.empty()) return {};
  // CEX + status (3) + length (3) + fields; the key's code is the first field.
  return resposta.size() >= 11 ? resposta.substr(9, 2) : std::string();
}

void TPinPadAbecs::EnviarQuadro(const std::string& quadro) {
  if (!Aberto()) throw Erro("PinPad: porta fechada");
  porta_->Escrever(quadro);
}

char TPinPadAbecs::LerByte(std::chrono::steady_clock::time_point limite) {
  while (pendente_.empty()) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    if (resta.count() <= 0) throw Erro("PinPad: sem resposta");
    pendente_ = porta_->Ler(1, static_cast<int>(std::min<long long>(resta.count(), 200)));
  }
  const char c = pendente_.front();
  pendente_.erase(0, 1);
  return c;
}

std::string TPinPadAbecs::LerResposta(std::chrono::milliseconds espera) {
  const auto limite = std::chrono::steady_clock::now() + espera;
  for (;;) {
    while (LerByte(limite) != kSyn) {
    }
    std::string dados;
    bool escape = false;
    char c;
    while ((c = LerByte(limite)) != kEtb || escape) {
      if (c == kSyn && !escape) {
        dados.clear();
        continue;
      }
      if (escape) {
        dados += static_cast<char>(c - 0x20);
        escape = false;
      } else if (c == kDc3) {
        escape = true;
      } else {
        dados += c;
      }
    }
    std::string crc;
    while (crc.size() < 2) {
      char b = LerByte(limite);
      if (b == kDc3) b = static_cast<char>(LerByte(limite) - 0x20);
      crc += b;
    }
    const std::uint16_t recebido = static_cast<std::uint16_t>((static_cast<unsigned char>(crc[0]) << 8) |
                                                              static_cast<unsigned char>(crc[1]));
    if (recebido == Crc16Abecs(dados + kEtb)) {
      porta_->Escrever(std::string(1, kAck));
      return dados;
    }
    porta_->Escrever(std::string(1, kNak));
  }
}

std::string TPinPadAbecs::Comando(std::string_view dados, std::chrono::milliseconds espera) {
  const std::string quadro = QuadroAbecs(dados);
  const auto limiteAck = [this] { return std::chrono::steady_clock::now() + config_.esperaResposta; };
  bool aceito = false;
  for (int tentativa = 0; tentativa < kTentativasQuadro && !aceito; ++tentativa) {
    EnviarQuadro(quadro);
    const auto limite = limiteAck();
    char c = 0;
    while (c != kAck && c != kNak) c = LerByte(limite);
    aceito = c == kAck;
  }
  if (!aceito) throw Erro("PinPad: comando " + std::string(dados.substr(0, 3)) + " recusado");
  std::string resposta;
  try {
    resposta = LerResposta(espera);
  } catch (const Erro&) {
    if (dados.substr(0, 3) != "CEX") throw;
    // Nothing pressed in time: the PIN pad is told to stop waiting.
    porta_->Escrever(std::string(1, kCan));
    return {};
  }
  if (resposta.substr(0, 3) != dados.substr(0, 3))
    throw Erro("PinPad: resposta " + resposta.substr(0, 3) + " ao comando " + std::string(dados.substr(0, 3)));
  if (resposta.size() < 6 || resposta.substr(3, 3) != "000")
    throw Erro("PinPad: comando " + std::string(dados.substr(0, 3)) + " retornou " + resposta.substr(3, 3));
  return resposta;
}

}  // namespace vorzo::fiscal
