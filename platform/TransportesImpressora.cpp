#include "platform/TransportesImpressora.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <libserialport.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Ascii.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Erro.hpp"
#include "platform/Padroes.hpp"
#include "platform/PastaSemLigacoes.hpp"

namespace vorzo::plataforma {
namespace fs = std::filesystem;

namespace {

std::mutex g_mutexCfg;
ConfiguracaoTransportes g_cfg;

// A port text loses blanks, tabs and line ends around it; another control byte stays part of it.
std::string_view ApararPorta(std::string_view s) { return Aparar(s, " \t\r\n"); }

bool SoAlfanumericos(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

// "COM3" or "COM3:" -> 3; 0 when the text is not such a name.
int NumeroPortaWindows(std::string_view s, std::string_view prefixo) {
  if (!ComecaSemCaixa(s, prefixo)) return 0;
  std::string_view resto = s.substr(prefixo.size());
  if (!resto.empty() && resto.back() == ':') resto.remove_suffix(1);
  if (!SoDigitos(resto) || resto.size() > 3) return 0;
  int n = 0;
  for (char c : resto) n = n * 10 + (c - '0');
  return n;
}

// A text that reads as a file: a path with separators, a drive letter, or a printer-file suffix.
bool PareceArquivo(std::string_view s) {
  if (s.find('/') != std::string_view::npos || s.find('\\') != std::string_view::npos) return true;
  if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')))
    return true;
  std::string m = MaiusculasAscii(s);
  for (const char* sufixo : {".TXT", ".PRN", ".BIN"})
    if (m.size() > std::strlen(sufixo) && m.ends_with(sufixo)) return true;
  return false;
}

// Host and port of "host:port", "[v6]:port", "host" (9100).
bool SepararHostPorta(std::string_view s, std::string& host, std::uint16_t& porta) {
  std::string_view p;
  if (!s.empty() && s.front() == '[') {
    auto fim = s.find(']');
    if (fim == std::string_view::npos) return false;
    host = std::string(s.substr(1, fim - 1));
    std::string_view resto = s.substr(fim + 1);
    if (!resto.empty()) {
      if (resto.front() != ':') return false;
      p = resto.substr(1);
    }
  } else {
    auto dois = s.rfind(':');
    if (dois == std::string_view::npos) {
      host = std::string(s);
    } else {
      host = std::string(s.substr(0, dois));
      p = s.substr(dois + 1);
    }
  }
  if (host.empty()) return false;
  if (p.empty()) {
    porta = 9100;
    return true;
  }
  if (!SoDigitos(p) || p.size() > 5) return false;
  unsigned long n = std::stoul(std::string(p));
  if (n == 0 || n > 65535) return false;
  porta = static_cast<std::uint16_t>(n);
  return true;
}

std::string MensagemErrno(int erro) { return std::strerror(erro); }

// Queue names are passed to the printing system as a destination name that ends up in a request
// URI: only the characters of an ordinary queue name go through.
bool NomeFilaValido(std::string_view nome) {
  if (nome.empty() || nome.size() > 127) return false;
  return std::all_of(nome.begin(), nome.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '-' || c == '.' || c == '+';
  });
}

// Remaining milliseconds to a deadline, at least 0.
int Restante(std::chrono::steady_clock::time_point limite) {
  auto agora = std::chrono::steady_clock::now();
  if (agora >= limite) return 0;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limite - agora).count());
}

// ---------------------------------------------------------------------------------------------
// Writes through a descriptor with a deadline per write (line-printer nodes, files, sockets).
void EscreverDescritor(int fd, std::string_view bytes, int tempoMs, const std::string& nome) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(tempoMs);
  std::size_t enviados = 0;
  while (enviados < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + enviados, bytes.size() - enviados, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + enviados, bytes.size() - enviados);
    if (n > 0) {
      enviados += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int resta = Restante(limite);
      if (resta <= 0) throw Erro("Tempo esgotado ao enviar para " + nome);
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, resta);
      if (r == 0) throw Erro("Tempo esgotado ao enviar para " + nome);
      if (r < 0 && errno != EINTR) throw Erro("Erro ao enviar para " + nome + ": " + MensagemErrno(errno));
      continue;
    }
    throw Erro("Erro ao enviar para " + nome + ": " + MensagemErrno(n < 0 ? errno : EIO));
  }
}

const char* const kFimDoFluxo = "conexão encerrada pelo outro lado";

// `falha` gets the end of the stream or the error that stopped the read; silence leaves it as is.
std::string LerDescritor(int fd, std::size_t maximo, int tempoMs, std::string& falha) {
  std::string buf;
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(tempoMs);
  while (buf.size() < maximo) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, Restante(limite));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) falha = MensagemErrno(errno);
    if (r <= 0) break;
    char tmp[256];
    ssize_t n = ::read(fd, tmp, std::min(sizeof tmp, maximo - buf.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 0) falha = kFimDoFluxo;
    if (n < 0) falha = MensagemErrno(errno);
    if (n <= 0) break;
    buf.append(tmp, static_cast<std::size_t>(n));
  }
  return buf;
}

// ---------------------------------------------------------------------------------------------
// libserialport for the serial ports the system describes; terminals it cannot describe
// (pseudo-terminals of port redirectors, gadget ports) are driven through termios directly.
class TransporteSerial : public ITransporteImpressora {
 public:
  TransporteSerial(std::string caminho, int velocidade, int tempoEnvioMs, LinhasModem linhas)
      : caminho_(std::move(caminho)), velocidade_(velocidade), tempoEnvioMs_(tempoEnvioMs), linhas_(linhas) {}
  ~TransporteSerial() override { Fechar(); }

  void Abrir() override {
    if (Aberto()) return;
    falha_.clear();
    if (sp_get_port_by_name(caminho_.c_str(), &porta_) != SP_OK) {
      porta_ = nullptr;
      std::string msg = UltimoErro();
      if (AbrirTerminal()) {
        DefinirLinhasTerminal();
        return;
      }
      throw Erro("Porta serial " + caminho_ + " não encontrada: " + msg);
    }
    if (sp_open(porta_, SP_MODE_READ_WRITE) != SP_OK) {
      std::string msg = UltimoErro();
      sp_free_port(porta_);
      porta_ = nullptr;
      throw Erro("Não foi possível abrir a porta serial " + caminho_ + ": " + msg);
    }
    sp_port_config* cfg = nullptr;
    bool ok = sp_new_config(&cfg) == SP_OK && sp_set_config_baudrate(cfg, velocidade_) == SP_OK &&
              sp_set_config_bits(cfg, 8) == SP_OK && sp_set_config_parity(cfg, SP_PARITY_NONE) == SP_OK &&
              sp_set_config_stopbits(cfg, 1) == SP_OK &&
              sp_set_config_flowcontrol(cfg, SP_FLOWCONTROL_NONE) == SP_OK &&
              sp_set_config(porta_, cfg) == SP_OK;
    std::string msg = ok ? std::string() : UltimoErro();
    if (cfg) sp_free_config(cfg);
    if (!ok) {
      Fechar();
      throw Erro("Não foi possível configurar a porta serial " + caminho_ + " em " +
                 std::to_string(velocidade_) + " bps: " + msg);
    }
    // A device without modem lines refuses them; that is no reason not to use it.
    if (linhas_.definir) {
      sp_set_dtr(porta_, linhas_.dtr ? SP_DTR_ON : SP_DTR_OFF);
      sp_set_rts(porta_, linhas_.rts ? SP_RTS_ON : SP_RTS_OFF);
    }
  }

  void Fechar() override {
    if (porta_) {
      sp_close(porta_);
      sp_free_port(porta_);
      porta_ = nullptr;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Aberto() const override { return porta_ != nullptr || fd_ >= 0; }

  void Escrever(std::string_view bytes) override {
    if (!Aberto()) throw Erro("Porta serial " + caminho_ + " fechada");
    if (bytes.empty()) return;
    if (fd_ >= 0) {
      EscreverDescritor(fd_, bytes, tempoEnvioMs_, caminho_);
      return;
    }
    sp_return r = sp_blocking_write(porta_, bytes.data(), bytes.size(), static_cast<unsigned>(tempoEnvioMs_));
    if (r < 0) throw Erro("Erro ao escrever na porta serial " + caminho_ + ": " + UltimoErro());
    if (static_cast<std::size_t>(r) < bytes.size())
      throw Erro("Tempo esgotado ao escrever na porta serial " + caminho_);
  }

  bool Bidirecional() const override { return true; }

  std::string Ler(std::size_t maximo, int tempoMs) override {
    if (!Aberto() || maximo == 0) return {};
    if (fd_ >= 0) return LerDescritor(fd_, maximo, tempoMs, falha_);
    std::string buf(maximo, '\0');
    std::size_t lidos = 0;
    auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(tempoMs);
    // A zero wait still takes what the port already holds.
    bool primeira = true;
    while (lidos < maximo) {
      int resta = Restante(limite);
      if (resta <= 0 && !primeira) break;
      primeira = false;
      sp_return r = resta > 0 ? sp_blocking_read_next(porta_, buf.data() + lidos, maximo - lidos, static_cast<unsigned>(resta))
                              : sp_nonblocking_read(porta_, buf.data() + lidos, maximo - lidos);
      if (r < 0) falha_ = UltimoErro();
      if (r <= 0) break;
      lidos += static_cast<std::size_t>(r);
    }
    buf.resize(lidos);
    return buf;
  }

  std::string FalhaLeitura() const override { return falha_; }

  std::string Descricao() const override { return caminho_; }

 private:
  void DefinirLinhasTerminal() {
    if (!linhas_.definir) return;
    int ligar = (linhas_.dtr ? TIOCM_DTR : 0) | (linhas_.rts ? TIOCM_RTS : 0);
    int desligar = (linhas_.dtr ? 0 : TIOCM_DTR) | (linhas_.rts ? 0 : TIOCM_RTS);
    if (ligar) ::ioctl(fd_, TIOCMBIS, &ligar);
    if (desligar) ::ioctl(fd_, TIOCMBIC, &desligar);
  }

  static speed_t Velocidade(int bps) {
    switch (bps) {
      case 1200: return B1200;
      case 2400: return B2400;
      case 4800: return B4800;
      case 9600: return B9600;
      case 19200: return B19200;
      case 38400: return B38400;
      case 57600: return B57600;
      case 115200: return B115200;
      case 230400: return B230400;
      default: return B0;
    }
  }

  // false when the path is no terminal at all (the libserialport message is then the one given).
  bool AbrirTerminal() {
    int fd = ::open(caminho_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    if (!::isatty(fd)) {
      ::close(fd);
      return false;
    }
    termios t{};
    speed_t v = Velocidade(velocidade_);
    bool ok = v != B0 && ::tcgetattr(fd, &t) == 0;
    if (ok) {
      ::cfmakeraw(&t);
      t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
      t.c_cflag |= CS8 | CLOCAL | CREAD;
      t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
      ok = ::cfsetispeed(&t, v) == 0 && ::cfsetospeed(&t, v) == 0 && ::tcsetattr(fd, TCSANOW, &t) == 0;
    }
    if (!ok) {
      int erro = errno;
      ::close(fd);
      throw Erro("Não foi possível configurar a porta serial " + caminho_ + " em " + std::to_string(velocidade_) +
                 " bps" + (v == B0 ? std::string() : ": " + MensagemErrno(erro)));
    }
    fd_ = fd;
    return true;
  }

  static std::string UltimoErro() {
    char* m = sp_last_error_message();
    std::string r = m ? m : "erro desconhecido";
    if (m) sp_free_error_message(m);
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    return r;
  }

  std::string caminho_;
  int velocidade_;
  int tempoEnvioMs_;
  LinhasModem linhas_;
  sp_port* porta_ = nullptr;
  int fd_ = -1;
  std::string falha_;
};

class TransporteDescritor : public ITransporteImpressora {
 public:
  ~TransporteDescritor() override { Fechar(); }
  void Fechar() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Aberto() const override { return fd_ >= 0; }
  void Escrever(std::string_view bytes) override {
    if (fd_ < 0) throw Erro("Porta " + Descricao() + " fechada");
    EscreverDescritor(fd_, bytes, tempoEnvioMs_, Descricao());
  }

 protected:
  explicit TransporteDescritor(int tempoEnvioMs) : tempoEnvioMs_(tempoEnvioMs) {}
  int fd_ = -1;
  int tempoEnvioMs_;
};

// A line-printer device node (/dev/usb/lp0): written like a file, but never created.
class TransporteParalela : public TransporteDescritor {
 public:
  TransporteParalela(std::string caminho, int tempoEnvioMs)
      : TransporteDescritor(tempoEnvioMs), caminho_(std::move(caminho)) {}
  void Abrir() override {
    if (fd_ >= 0) return;
    fd_ = ::open(caminho_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw Erro("Não foi possível abrir a porta " + caminho_ + ": " + MensagemErrno(errno));
  }
  std::string Descricao() const override { return caminho_; }

 private:
  std::string caminho_;
};

class TransporteArquivo : public TransporteDescritor {
 public:
  TransporteArquivo(fs::path arquivo, fs::path pasta, int tempoEnvioMs)
      : TransporteDescritor(tempoEnvioMs), arquivo_(std::move(arquivo)), pasta_(fs::absolute(pasta).lexically_normal()) {}
  void Abrir() override {
    if (fd_ >= 0) return;
    // The folder is the service's user's, and a process of root prints too: the check of the port
    // text above saw the folder once, so the file is reached again here, level by level from the
    // station root, each from the descriptor of the one above, and opened from its folder's, never
    // through a link and never waiting on a FIFO. The file port's own folder is made when missing.
    const AberturaSemLigacao pasta = AbrirPastaSemLigacoes(pasta_, 0700);
    if (!pasta.Aberta()) throw Erro("Não foi possível abrir o arquivo " + arquivo_.string() + ": " + pasta.motivo);
    // A name with folders of its own ("FILE:sub/cupom.prn") goes through them as they stand.
    const fs::path abaixo = arquivo_.parent_path().lexically_relative(pasta.lugar);
    if (abaixo.empty() || *abaixo.begin() == "..")
      throw Erro("Não foi possível abrir o arquivo " + arquivo_.string() + ": fora da pasta " + pasta.lugar.string());
    const AberturaSemLigacao dono = AbrirPastaAbaixo(pasta.fd.get(), pasta.lugar, abaixo, std::nullopt);
    if (!dono.Aberta()) throw Erro("Não foi possível abrir o arquivo " + arquivo_.string() + ": " + dono.motivo);
    AberturaSemLigacao a = AbrirArquivoNaPasta(dono.fd.get(), dono.lugar, arquivo_.filename().string(),
                                               O_WRONLY | O_CREAT | O_APPEND, 0640);
    if (!a.Aberta()) throw Erro("Não foi possível abrir o arquivo " + arquivo_.string() + ": " + a.motivo);
    // A regular file ignores O_NONBLOCK; the descriptor writer waits on it as on any other.
    fd_ = a.fd.Liberar();
  }
  std::string Descricao() const override { return arquivo_.string(); }

 private:
  fs::path arquivo_;
  fs::path pasta_;
};

// ---------------------------------------------------------------------------------------------
class TransporteTcp : public TransporteDescritor {
 public:
  TransporteTcp(std::string host, std::uint16_t porta, const ConfiguracaoTransportes& cfg)
      : TransporteDescritor(cfg.tempoEnvioMs), host_(std::move(host)), porta_(porta),
        tempoConexaoMs_(cfg.tempoConexaoMs), tempoLeituraMs_(cfg.tempoLeituraMs) {}
  ~TransporteTcp() override { Fechar(); }

  void Abrir() override {
    if (fd_ >= 0) return;
    falha_.clear();
    addrinfo dica{};
    dica.ai_family = AF_UNSPEC;
    dica.ai_socktype = SOCK_STREAM;
    dica.ai_flags = AI_NUMERICSERV;
    addrinfo* lista = nullptr;
    std::string servico = std::to_string(porta_);
    int g = ::getaddrinfo(host_.c_str(), servico.c_str(), &dica, &lista);
    if (g != 0) throw Erro("Endereço " + Descricao() + " não encontrado: " + gai_strerror(g));
    std::string ultimo = "sem endereço";
    auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(tempoConexaoMs_);
    for (addrinfo* a = lista; a && fd_ < 0; a = a->ai_next) {
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) {
        ultimo = MensagemErrno(errno);
        continue;
      }
      int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
      if (r < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int pr;
        do {
          pr = ::poll(&p, 1, Restante(limite));
        } while (pr < 0 && errno == EINTR);
        if (pr == 0) {
          ::close(fd);
          ultimo = "tempo esgotado";
          break;
        }
        int erro = 0;
        socklen_t tam = sizeof erro;
        if (pr < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &tam) < 0) erro = errno;
        r = erro == 0 ? 0 : -1;
        if (erro != 0) errno = erro;
      }
      if (r == 0) {
        fd_ = fd;
      } else {
        ultimo = MensagemErrno(errno);
        ::close(fd);
      }
    }
    ::freeaddrinfo(lista);
    if (fd_ < 0) throw Erro("Não foi possível conectar a " + Descricao() + ": " + ultimo);
  }

  void Fechar() override {
    if (fd_ < 0) return;
    // Closing with unread answers pending would reset the connection and could drop the tail
    // of the receipt at the printer: say we are done and let the printer close first.
    ::shutdown(fd_, SHUT_WR);
    auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(tempoLeituraMs_, 500));
    char lixo[256];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, Restante(limite));
      if (r <= 0) break;
      ssize_t n = ::recv(fd_, lixo, sizeof lixo, 0);
      if (n <= 0) break;
    }
    ::close(fd_);
    fd_ = -1;
  }

  bool Bidirecional() const override { return true; }

  std::string Ler(std::size_t maximo, int tempoMs) override {
    return fd_ < 0 ? std::string() : LerDescritor(fd_, maximo, tempoMs, falha_);
  }
  std::string FalhaLeitura() const override { return falha_; }

  std::string Descricao() const override {
    bool v6 = host_.find(':') != std::string::npos;
    return "TCP:" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(porta_);
  }
  std::string Chave() const override { return MaiusculasAscii(Descricao()); }

 private:
  std::string host_;
  std::uint16_t porta_;
  int tempoConexaoMs_;
  int tempoLeituraMs_;
  std::string falha_;
};

// ---------------------------------------------------------------------------------------------
// One print job per Abrir..Finalizar on a raw queue, sent through the printing system's API.
class TransporteCups : public ITransporteImpressora {
 public:
  TransporteCups(std::string fila, const ConfiguracaoTransportes& cfg)
      : fila_(std::move(fila)), servidor_(cfg.servidorCups), tempoConexaoMs_(cfg.tempoConexaoMs) {}
  ~TransporteCups() override { Fechar(); }

  void Abrir() override {
    if (http_) return;
    Conectar();
    job_ = cupsCreateJob(http_, fila_.c_str(), "Vorzo", 0, nullptr);
    if (job_ == 0) {
      std::string msg = cupsLastErrorString();
      Desconectar();
      throw Erro("Erro ao criar o trabalho na fila " + fila_ + ": " + msg);
    }
    if (cupsStartDocument(http_, fila_.c_str(), job_, "Vorzo", CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
      std::string msg = cupsLastErrorString();
      Cancelar();
      throw Erro("Erro ao iniciar o documento na fila " + fila_ + ": " + msg);
    }
  }

  void Escrever(std::string_view bytes) override {
    if (!http_) throw Erro("Fila " + fila_ + " fechada");
    if (bytes.empty()) return;
    if (cupsWriteRequestData(http_, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
      std::string msg = cupsLastErrorString();
      Cancelar();
      throw Erro("Erro ao enviar para a fila " + fila_ + ": " + msg);
    }
  }

  void Finalizar() override {
    if (!http_) return;
    ipp_status_t s = cupsFinishDocument(http_, fila_.c_str());
    std::string msg = cupsLastErrorString();
    job_ = 0;
    Desconectar();
    if (static_cast<int>(s) > 0x00FF)  // anything but a successful-ok status
      throw Erro("Erro ao concluir o trabalho na fila " + fila_ + ": " + msg);
  }

  // A job that was never finished is cancelled, not printed half.
  void Fechar() override {
    if (http_) Cancelar();
  }

  bool Aberto() const override { return http_ != nullptr; }

  void Verificar() override {
    Conectar();
    cups_dest_t* destino = cupsGetNamedDest(http_, fila_.c_str(), nullptr);
    std::string msg = cupsLastErrorString();
    Desconectar();
    if (!destino) throw Erro("Fila de impressão " + fila_ + " não encontrada: " + msg);
    cupsFreeDests(1, destino);
  }

  std::string Descricao() const override { return "RAW:" + fila_; }

 private:
  void Conectar() {
    std::string host = servidor_.empty() ? std::string(cupsServer()) : servidor_;
    int porta = ippPort();
    if (!host.empty() && host.front() != '/') {
      auto dois = host.rfind(':');
      if (dois != std::string::npos && host.find(']') == std::string::npos && SoDigitos(host.substr(dois + 1))) {
        porta = std::stoi(host.substr(dois + 1));
        host.resize(dois);
      }
    }
    http_ = httpConnect2(host.c_str(), porta, nullptr, AF_UNSPEC, cupsEncryption(), 1, tempoConexaoMs_, nullptr);
    if (!http_) throw Erro("Servidor de impressão inacessível para a fila " + fila_ + ": " + cupsLastErrorString());
  }

  void Desconectar() {
    if (http_) httpClose(http_);
    http_ = nullptr;
  }

  void Cancelar() {
    int job = job_;
    job_ = 0;
    Desconectar();
    if (job == 0) return;
    try {
      Conectar();
      cupsCancelJob2(http_, fila_.c_str(), job, 0);
    } catch (const Erro&) {
    }
    Desconectar();
  }

  std::string fila_;
  std::string servidor_;
  int tempoConexaoMs_;
  http_t* http_ = nullptr;
  int job_ = 0;
};

}  // namespace

// -------------------------------------------------------------------------------------------------
ConfiguracaoTransportes ConfiguracaoTransportesAtual() {
  std::lock_guard<std::mutex> l(g_mutexCfg);
  return g_cfg;
}

void DefinirConfiguracaoTransportes(const ConfiguracaoTransportes& configuracao) {
  std::lock_guard<std::mutex> l(g_mutexCfg);
  g_cfg = configuracao;
}

DescricaoPorta AnalisarPorta(std::string_view porta) {
  std::string_view p = ApararPorta(porta);
  DescricaoPorta d;
  if (p.empty()) return d;
  if (ComecaSemCaixa(p, "RAW:")) {
    d.tipo = TipoPorta::Raw;
    d.alvo = std::string(ApararPorta(p.substr(4)));
    return d;
  }
  if (ComecaSemCaixa(p, "TCP:")) {
    d.tipo = TipoPorta::Tcp;
    std::string host;
    std::uint16_t numero = 0;
    if (SepararHostPorta(ApararPorta(p.substr(4)), host, numero)) {
      d.alvo = host;
      d.portaTcp = numero;
    }
    return d;
  }
  if (ComecaSemCaixa(p, "FILE:")) {
    d.tipo = TipoPorta::Arquivo;
    d.alvo = std::string(ApararPorta(p.substr(5)));
    return d;
  }
  if (NumeroPortaWindows(p, "COM") > 0) {
    d.tipo = TipoPorta::Serial;
    d.alvo = MaiusculasAscii(p);
    if (d.alvo.back() == ':') d.alvo.pop_back();
    return d;
  }
  if (NumeroPortaWindows(p, "LPT") > 0) {
    d.tipo = TipoPorta::Paralela;
    d.alvo = MaiusculasAscii(p);
    if (d.alvo.back() == ':') d.alvo.pop_back();
    return d;
  }
  if (p.starts_with("/dev/tty")) {
    d.tipo = TipoPorta::Serial;
    d.alvo = std::string(p);
    return d;
  }
  if (p.starts_with("/dev/lp") || p.starts_with("/dev/usb/lp")) {
    d.tipo = TipoPorta::Paralela;
    d.alvo = std::string(p);
    return d;
  }
  if (PareceArquivo(p)) {
    d.tipo = TipoPorta::Arquivo;
    d.alvo = std::string(p);
    return d;
  }
  d.alvo = std::string(p);
  return d;
}

std::string NormalizarPorta(std::string_view porta) {
  std::string_view p = ApararPorta(porta);
  if (AnalisarPorta(p).tipo == TipoPorta::Desconhecida) return "RAW:" + std::string(p);
  return std::string(p);
}

std::string CaminhoDispositivo(std::string_view porta, const ConfiguracaoTransportes& cfg) {
  DescricaoPorta d = AnalisarPorta(porta);
  if (d.tipo != TipoPorta::Serial && d.tipo != TipoPorta::Paralela)
    throw Erro("Porta " + std::string(ApararPorta(porta)) + " não é serial nem paralela");
  if (d.alvo.starts_with("/dev/")) {
    // Named directly in the settings of the point of sale: only the plain device names.
    std::string_view nome = d.alvo;
    bool ok = false;
    if (nome.starts_with("/dev/tty")) ok = SoAlfanumericos(nome.substr(8));
    else if (nome.starts_with("/dev/usb/lp")) ok = SoDigitos(nome.substr(11));
    else if (nome.starts_with("/dev/lp")) ok = SoDigitos(nome.substr(7));
    if (!ok) throw Erro("Dispositivo de impressora inválido: " + d.alvo);
    return d.alvo;
  }
  for (const auto& [nome, caminho] : cfg.portasMapeadas)
    if (MaiusculasAscii(nome) == d.alvo) return caminho;
  bool serial = d.tipo == TipoPorta::Serial;
  int n = NumeroPortaWindows(d.alvo, serial ? "COM" : "LPT");
  return (serial ? "/dev/ttyS" : "/dev/usb/lp") + std::to_string(n - 1);
}

fs::path CaminhoArquivoPorta(std::string_view alvo, const ConfiguracaoTransportes& cfg) {
  std::string texto(ApararPorta(alvo));
  const std::string original = texto;
  fs::path pasta = cfg.pastaArquivos.empty() ? MapearCaminho("C:\\Mirtelo\\TMP\\") : cfg.pastaArquivos;
  pasta = fs::absolute(pasta).lexically_normal();
  if (pasta.has_filename() == false) pasta = pasta.parent_path();
  auto recusar = [&](const char* motivo) -> fs::path {
    throw Erro("Arquivo de impressora recusado (" + std::string(motivo) + "): " + original);
  };
  if (texto.empty()) recusar("nome vazio");
  if (texto.find('\0') != std::string::npos) recusar("nome inválido");
  // Climbing out is refused as written, before any mapping could hide it.
  {
    std::string comp;
    for (std::size_t i = 0; i <= texto.size(); ++i) {
      if (i == texto.size() || texto[i] == '/' || texto[i] == '\\') {
        if (comp == "..") recusar("'..' no caminho");
        comp.clear();
      } else {
        comp.push_back(texto[i]);
      }
    }
  }
  fs::path arquivo;
  bool windows = texto.size() >= 2 && texto[1] == ':' && std::isalpha(static_cast<unsigned char>(texto[0]));
  if (windows) {
    arquivo = MapearCaminho(texto);
    if (!arquivo.is_absolute()) recusar("fora da pasta permitida");
  } else {
    std::replace(texto.begin(), texto.end(), '\\', '/');
    arquivo = texto.front() == '/' ? fs::path(texto) : pasta / texto;
  }
  arquivo = arquivo.lexically_normal();
  if (!arquivo.has_filename()) recusar("não é um arquivo");
  auto dentro = [](const fs::path& base, const fs::path& p) {
    auto b = base.begin(), q = p.begin();
    for (; b != base.end(); ++b, ++q) {
      if (b->empty()) continue;  // trailing separator of the folder
      if (q == p.end() || *b != *q) return false;
    }
    return q != p.end();
  };
  if (!dentro(pasta, arquivo)) recusar("fora da pasta permitida");
  // Links inside the folder may lead out of it.
  std::error_code ec;
  fs::path pastaReal = fs::weakly_canonical(pasta, ec);
  fs::path paiReal = fs::weakly_canonical(arquivo.parent_path(), ec);
  if (!ec && !(paiReal == pastaReal || dentro(pastaReal, paiReal))) recusar("fora da pasta permitida");
  return arquivo;
}

std::unique_ptr<ITransporteImpressora> CriarTransporte(std::string_view porta, int velocidade,
                                                       const ConfiguracaoTransportes& cfg, const LinhasModem& linhas) {
  DescricaoPorta d = AnalisarPorta(porta);
  switch (d.tipo) {
    case TipoPorta::Serial:
      return std::make_unique<TransporteSerial>(CaminhoDispositivo(porta, cfg), velocidade > 0 ? velocidade : 9600,
                                                cfg.tempoEnvioMs, linhas);
    case TipoPorta::Paralela:
      return std::make_unique<TransporteParalela>(CaminhoDispositivo(porta, cfg), cfg.tempoEnvioMs);
    case TipoPorta::Tcp:
      if (d.portaTcp == 0) throw Erro("Endereço TCP inválido: " + std::string(ApararPorta(porta)));
      return std::make_unique<TransporteTcp>(d.alvo, d.portaTcp, cfg);
    case TipoPorta::Arquivo: {
      fs::path arquivo = CaminhoArquivoPorta(d.alvo, cfg);
      fs::path pasta = cfg.pastaArquivos.empty() ? MapearCaminho("C:\\Mirtelo\\TMP\\") : cfg.pastaArquivos;
      return std::make_unique<TransporteArquivo>(arquivo, pasta, cfg.tempoEnvioMs);
    }
    case TipoPorta::Raw:
      if (!NomeFilaValido(d.alvo)) throw Erro("Nome de fila de impressão inválido: " + d.alvo);
      return std::make_unique<TransporteCups>(d.alvo, cfg);
    case TipoPorta::Desconhecida:
      break;
  }
  throw Erro("Porta não reconhecida: " + std::string(ApararPorta(porta)));
}

// -------------------------------------------------------------------------------------------------
void TransporteMemoria::Abrir() {
  if (estado_->falharAbertura) throw Erro("Porta MEMORIA indisponível");
  if (!aberto_) ++estado_->aberturas;
  aberto_ = true;
}

void TransporteMemoria::Escrever(std::string_view bytes) {
  if (!aberto_) throw Erro("Porta MEMORIA fechada");
  estado_->escrito.append(bytes);
  ++estado_->escritas;
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] != 0x10 || bytes[i + 1] != 0x04) continue;
    auto it = estado_->respostasDleEot.find(static_cast<unsigned char>(bytes[i + 2]));
    if (it != estado_->respostasDleEot.end()) estado_->pendente.push_back(static_cast<char>(it->second));
  }
}

std::string TransporteMemoria::Ler(std::size_t maximo, int tempoMs) {
  (void)tempoMs;
  if (!aberto_) return {};
  std::size_t n = std::min(maximo, estado_->pendente.size());
  std::string r = estado_->pendente.substr(0, n);
  estado_->pendente.erase(0, n);
  return r;
}

namespace {
[[maybe_unused]] const bool kRestauravel =
    RegistrarRestauracao(FaseRestauracao::Ajustes, [] { DefinirConfiguracaoTransportes({}); });
}  // namespace

}  // namespace vorzo::plataforma
