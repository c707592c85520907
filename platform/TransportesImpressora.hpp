#pragma once
// The ways bytes reach a receipt printer (and other serial or network devices: PIN pads,
// forecourt controllers), chosen by the port text:
//   "COMn"                 serial port, mapped to a device path by the settings (COM1 -> /dev/ttyS0)
//   "/dev/ttyXXX"          serial port named directly
//   "LPTn", "/dev/lpN", "/dev/usb/lpN"   line-printer device node (LPTn mapped like COMn)
//   "TCP:host:port"        network printer (port 9100 when left out)
//   "FILE:name", a path    a file, only inside the configured folder
//   "RAW:queue"            a raw print queue of the printing system (CUPS), no shell involved
// Anything else is no device kind; the caller turns it into "RAW:" + text (a printer by name).
//
// The transport settings are process-wide: read (as a copy) and replaced under a lock, from any
// thread. A transport object is used by one thread at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vorzo::plataforma {

enum class TipoPorta {
  Desconhecida,  // not a device kind: the text names a printer of the printing system
  Serial,
  Paralela,      // line-printer device node
  Tcp,
  Arquivo,
  Raw,           // print queue
};

// The port text taken apart. `alvo` is the device path, file path (as written, not yet checked
// against the folder), queue name or host; `portaTcp` only for TCP.
struct DescricaoPorta {
  TipoPorta tipo = TipoPorta::Desconhecida;
  std::string alvo;
  std::uint16_t portaTcp = 0;
};

// Settings shared by every printer of the process. The service fills them at start-up; tests
// replace them.
struct ConfiguracaoTransportes {
  // "COM1" -> "/dev/ttyUSB0" and "LPT1" -> "/dev/usb/lp0" (names compared without case). A COMn
  // without an entry goes to /dev/ttyS(n-1); an LPTn without one to /dev/usb/lp(n-1).
  std::map<std::string, std::string> portasMapeadas;
  // The only folder file ports may write into; empty means C:\Mirtelo\TMP\ mapped.
  std::filesystem::path pastaArquivos;
  // CUPS server ("host", "host:port" or a socket path); empty means the system default.
  std::string servidorCups;
  int tempoConexaoMs = 5000;   // TCP connect and CUPS connect
  int tempoEnvioMs = 10000;    // one write (TCP send, serial drain)
  int tempoLeituraMs = 500;    // one status answer
  // How long Ativar waits for another printer object of this process to let go of the same port.
  int esperaPortaMs = 30000;
};

ConfiguracaoTransportes ConfiguracaoTransportesAtual();
void DefinirConfiguracaoTransportes(const ConfiguracaoTransportes& configuracao);

// Takes a port text apart (blanks around it ignored). Never fails: an unknown text comes back
// as TipoPorta::Desconhecida.
DescricaoPorta AnalisarPorta(std::string_view porta);
// The port to use: the text itself when it is a device kind, else "RAW:" + text.
std::string NormalizarPorta(std::string_view porta);

// The device path a serial or line-printer port text leads to ("COM3" -> /dev/ttyS2 unless
// mapped). Throws vorzo::Erro for a text that is no such port.
std::string CaminhoDispositivo(std::string_view porta, const ConfiguracaoTransportes& cfg);

// The file a file port writes to: inside cfg.pastaArquivos (or its default) or refused with
// vorzo::Erro (a ".." component, an absolute path elsewhere, a link that leads out of it).
std::filesystem::path CaminhoArquivoPorta(std::string_view alvo, const ConfiguracaoTransportes& cfg);

// One open channel to a printer. Writes are whole or fail with vorzo::Erro.
class ITransporteImpressora {
 public:
  virtual ~ITransporteImpressora() = default;
  virtual void Abrir() = 0;
  virtual void Fechar() = 0;  // never throws; a transport that only commits on close (print
                              // queue) reports its failure from Finalizar
  virtual bool Aberto() const = 0;
  virtual void Escrever(std::string_view bytes) = 0;
  // Ends what was written since Abrir (the print job of a queue) and closes; throws on failure.
  virtual void Finalizar() { Fechar(); }
  // Checks that the port can be used without sending anything that prints.
  virtual void Verificar() {
    Abrir();
    Fechar();
  }
  // Whether the printer can answer (status queries).
  virtual bool Bidirecional() const { return false; }
  // Up to `maximo` bytes within `tempoMs`; empty when nothing came. A read that met the end of
  // the stream or an error returns what came before it and says so through FalhaLeitura.
  virtual std::string Ler(std::size_t maximo, int tempoMs) {
    (void)maximo;
    (void)tempoMs;
    return {};
  }
  // Why the channel can no longer be read (the peer closed it, a read failed); empty while it is
  // merely silent. Set by Ler, cleared by Abrir.
  virtual std::string FalhaLeitura() const { return {}; }
  // Text for log lines (never holds a secret).
  virtual std::string Descricao() const = 0;
  // What two printer objects must not use at the same time (device path, file, host and port,
  // queue); empty when nothing is shared.
  virtual std::string Chave() const { return Descricao(); }
};

// Modem lines a serial port sets once open, where the device has them (a pseudo-terminal has
// none). Printers leave them as the system has them; forecourt controllers want DTR on, RTS off.
struct LinhasModem {
  bool definir = false;
  bool dtr = true;
  bool rts = false;
};

// The transport for a port text, not yet open. Throws vorzo::Erro for a text it cannot serve
// (an unknown kind is expected to be normalised to "RAW:" first).
std::unique_ptr<ITransporteImpressora> CriarTransporte(std::string_view porta, int velocidade,
                                                       const ConfiguracaoTransportes& cfg,
                                                       const LinhasModem& linhas = {});

// Makes the transport of a port text, not yet open, in place of CriarTransporte: a device held in
// memory, or a test's.
using FabricaTransporte = std::function<std::unique_ptr<ITransporteImpressora>(const std::string& porta)>;

// Keeps what is written in memory: for tests, and for callers that want the bytes themselves.
// It answers the status queries (DLE EOT n) with the bytes of `respostasDleEot`.
class TransporteMemoria : public ITransporteImpressora {
 public:
  // Shared with the test after the device took the transport over.
  struct Estado {
    std::string escrito;
    std::map<int, unsigned char> respostasDleEot;  // n -> answer byte; no entry: no answer
    std::string pendente;                          // answers not read yet
    int aberturas = 0;
    int escritas = 0;
    bool falharAbertura = false;
  };
  explicit TransporteMemoria(std::shared_ptr<Estado> estado = std::make_shared<Estado>(),
                             bool bidirecional = true)
      : estado_(std::move(estado)), bidirecional_(bidirecional) {}

  void Abrir() override;
  void Fechar() override { aberto_ = false; }
  bool Aberto() const override { return aberto_; }
  void Escrever(std::string_view bytes) override;
  bool Bidirecional() const override { return bidirecional_; }
  std::string Ler(std::size_t maximo, int tempoMs) override;
  std::string Descricao() const override { return "MEMORIA"; }
  std::string Chave() const override { return {}; }
  const std::shared_ptr<Estado>& estado() const { return estado_; }

 private:
  std::shared_ptr<Estado> estado_;
  bool bidirecional_;
  bool aberto_ = false;
};

}  // namespace vorzo::plataforma
