#include "forecourt/DmDevice.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include "forecourt/CompanyTech.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "platform/TransportesImpressora.hpp"

namespace vorzo::equipamento {

namespace {

using std::chrono::milliseconds;

// Far above any reply of these protocols; only bounds what a runaway peer can make us hold.
constexpr std::size_t kLimiteResposta = 64 * 1024;
// How often the second window looks for the rest of a reply.
constexpr milliseconds kFatia{10};

// Windows-1252 codes 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char32_t kCp1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The declared body length of a ">!" reply; -1 when the field is not there or not hexadecimal.
long ComprimentoDeclarado(std::string_view r) {
  if (r.size() < 6) return -1;
  long n = 0;
  for (char c : r.substr(2, 4)) {
    int v = ValorHex(c);
    if (v < 0) return -1;
    n = n * 16 + v;
  }
  return n;
}

}  // namespace

bool RespostaHorustechInvalida(std::string_view r) {
  return !r.empty() && r[0] == '>' && !FalhaDoQuadroHorustech(r, 0).empty();
}

std::string ParaWindows1252(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  std::size_t pos = 0;
  while (pos < texto.size()) {
    const std::size_t inicio = pos;
    const char32_t c = LerCodigo(texto, pos);
    const unsigned char b = static_cast<unsigned char>(texto[inicio]);
    if (pos - inicio == 1 && b >= 0x80) {
      r.push_back(static_cast<char>(b));  // not UTF-8: already a byte of the code page
    } else if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      r.push_back(static_cast<char>(c));
    } else {
      const char32_t* fim = std::end(kCp1252);
      const char32_t* achado = c == 0xFFFD ? fim : std::find(std::begin(kCp1252), fim, c);
      r.push_back(achado == fim ? '?' : static_cast<char>(0x80 + (achado - std::begin(kCp1252))));
    }
  }
  return r;
}

std::string EscaparBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(bytes.size());
  for (char ch : bytes) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F || b == '\\') {
      r += "\\x";
      r.push_back(kHex[b >> 4]);
      r.push_back(kHex[b & 0xF]);
    } else {
      r.push_back(ch);
    }
  }
  return r;
}

std::string FalhaDoQuadroHorustech(std::string_view r, std::size_t corpoMinimo) {
  if (r.empty()) return "sem resposta";
  if (r.size() < 2 || r[0] != '>' || r[1] != '!') return "resposta sem o início >!";
  const long n = ComprimentoDeclarado(r);
  if (n < 0) return "resposta sem o campo de comprimento";
  const std::size_t corpo = static_cast<std::size_t>(n);
  const std::size_t esperado = 6 + std::max(corpo, corpoMinimo) + 2;
  if (r.size() < esperado)
    return "resposta curta (" + std::to_string(r.size()) + " de " + std::to_string(esperado) + " caracteres)";
  if (corpo < corpoMinimo)
    return "comprimento " + std::to_string(corpo) + " menor que o do registro (" + std::to_string(corpoMinimo) + ")";
  const std::size_t fim = 6 + corpo;
  // A Horustech reply's checksum is that of its requests: the sum without the first character.
  const std::string calculado = AdicionaChecksum(r.substr(0, fim), true).substr(fim);
  if (!IgualSemCaixa(calculado, r.substr(fim, 2))) return "checksum inválido (esperado " + calculado + ")";
  return {};
}

std::string_view CorpoDoQuadroHorustech(std::string_view quadro) {
  const long n = ComprimentoDeclarado(quadro);
  if (n < 0 || quadro.size() < 6) return {};
  return quadro.substr(6, static_cast<std::size_t>(n));
}

bool RespostaCompleta(std::string_view r) {
  if (r.empty()) return false;
  if (r[0] == '(') return r.find(')') != std::string_view::npos;
  if (r[0] == '>') {
    if (r.size() < 2) return false;
    if (r[1] != '!') return true;
    if (r.size() < 6) return false;
    const long n = ComprimentoDeclarado(r);
    if (n < 0) return true;  // no length to wait for
    return r.size() >= 6 + static_cast<std::size_t>(n) + 2;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

Tdm_device::Tdm_device(AvisoPerdaConexao avisoPerda, PAmbientePista ambiente)
    : avisoPerda_(std::move(avisoPerda)), ambiente_(std::move(ambiente)) {}

void Tdm_device::Esperar(std::chrono::milliseconds duracao) const {
  if (ambiente_ && ambiente_->esperar)
    ambiente_->esperar(duracao);
  else
    vorzo::Esperar(duracao);
}

Tdm_device::~Tdm_device() { Fechar(); }

void Tdm_device::Fechar() {
  if (transporte_) transporte_->Fechar();
  transporte_.reset();
}

bool Tdm_device::Aberto() const { return transporte_ && transporte_->Aberto(); }

bool Tdm_device::Conectar(TEquipamentoProtocolo protocolo, std::string_view porta, std::string_view ip) {
  Fechar();
  protocolo_ = protocolo;
  plataforma::ConfiguracaoTransportes cfg =
      ambiente_ ? ambiente_->portas : plataforma::ConfiguracaoTransportesAtual();
  // A controller that keeps talking must not hold up closing: no wait for the peer to close first.
  cfg.tempoLeituraMs = 0;
  std::string texto;
  plataforma::LinhasModem linhas;
  int velocidade = 0;
  if (protocolo == TEquipamentoProtocolo::TCP) {
    const std::int64_t numero = TextoParaInteiro(porta);
    const std::string host(ip);
    texto = "TCP:" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(numero);
  } else if (protocolo == TEquipamentoProtocolo::Serial) {
    texto = "COM" + std::string(porta);
    bool mapeada = false;
    for (const auto& [nome, caminho] : cfg.portasMapeadas) mapeada = mapeada || IgualSemCaixa(nome, texto);
    if (!mapeada) {
      // Guessing a device for a controller could drive whatever else sits on that port.
      GravarLog("Porta " + texto + " sem dispositivo: informe " + texto +
                "=<dispositivo> na seção PORTAS do arquivo de configuração");
      return false;
    }
    linhas = {.definir = true, .dtr = true, .rts = false};
    velocidade = 9600;
  } else {
    return false;
  }
  try {
    std::unique_ptr<plataforma::ITransporteImpressora> t =
        fabrica_ ? fabrica_(texto) : plataforma::CriarTransporte(texto, velocidade, cfg, linhas);
    t->Abrir();
    transporte_ = std::move(t);
    return true;
  } catch (const std::exception& e) {
    GravarLog(NomeClasseErro(e) + " Erro: " + e.what());
    return false;
  }
}

void Tdm_device::PerderConexao(const std::string& motivo) {
  const std::string porta = transporte_ ? transporte_->Descricao() : std::string();
  Fechar();
  GravarLog("Conexão perdida com " + porta + ": " + motivo);
  if (avisoPerda_) avisoPerda_(motivo);
}

std::string Tdm_device::LerDisponivel() {
  if (!Aberto()) return {};
  std::string r = transporte_->Ler(kLimiteResposta, 0);
  const std::string falha = transporte_->FalhaLeitura();
  if (!falha.empty()) PerderConexao(falha);
  return r;
}

std::string Tdm_device::EnviaComando(std::string_view comando, int tempoMs, const OpcoesEnvio& opcoes) {
  const std::string enquadrado = opcoes.enquadrar ? "(" + std::string(comando) + ")" : std::string(comando);
  const std::string bytes = ParaWindows1252(enquadrado);
  GravarLog("Envio ->" + EscaparBytes(opcoes.logarEnquadrado ? bytes : ParaWindows1252(comando)));

  std::string resposta;
  const bool tcp = protocolo_ == TEquipamentoProtocolo::TCP;
  if (Aberto()) {
    const std::string atrasados = LerDisponivel();
    if (!atrasados.empty()) GravarLog("Descartado antes do envio <-" + EscaparBytes(atrasados));
  }
  if (Aberto()) {
    bool enviado = true;
    try {
      transporte_->Escrever(bytes);
    } catch (const std::exception& e) {
      enviado = false;
      PerderConexao(e.what());
    }
    if (enviado) {
      const milliseconds janela(std::max(tempoMs, 0) + 100);
      Esperar(janela);
      resposta = LerDisponivel();
      if (tcp && opcoes.duasJanelasTcp) {
        if (Aberto()) {
          Esperar(janela);
          // A reply already whole takes nothing more: what follows it (a line end, a late echo)
          // is read and dropped before the next command.
          if (!RespostaCompleta(resposta)) resposta += LerDisponivel();
        }
      } else {
        for (milliseconds resta = janela; Aberto() && !RespostaCompleta(resposta) && resta.count() > 0;) {
          const milliseconds fatia = std::min(resta, kFatia);
          Esperar(fatia);
          resta -= fatia;
          resposta += LerDisponivel();
        }
      }
      if (RespostaHorustechInvalida(resposta))
        GravarLog("Retorno com " + FalhaDoQuadroHorustech(resposta, 0) + " <-" + EscaparBytes(resposta));
    }
  }
  GravarLog("Retorno <-" + EscaparBytes(resposta));
  return resposta;
}

}  // namespace vorzo::equipamento
