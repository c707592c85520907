#include "support/PostgresSemParametro.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "support/ServidorTeste.hpp"

namespace vorzo::teste {

namespace {

constexpr std::uint32_t kPedidoSsl = 80877103;
constexpr std::uint32_t kPedidoGss = 80877104;

bool LerTudo(int fd, void* destino, std::size_t n) {
  auto* p = static_cast<char*>(destino);
  while (n > 0) {
    const ssize_t lidos = ::recv(fd, p, n, 0);
    if (lidos <= 0) return false;
    p += lidos;
    n -= static_cast<std::size_t>(lidos);
  }
  return true;
}

bool EscreverTudo(int fd, const std::string& bytes) {
  std::size_t feito = 0;
  while (feito < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + feito, bytes.size() - feito, MSG_NOSIGNAL);
    if (n <= 0) return false;
    feito += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t Int32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return ntohl(v);
}

std::string ComInt32(std::uint32_t v) {
  const std::uint32_t rede = htonl(v);
  return std::string(reinterpret_cast<const char*>(&rede), 4);
}

std::string Mensagem(char tipo, const std::string& corpo) {
  return std::string(1, tipo) + ComInt32(static_cast<std::uint32_t>(corpo.size() + 4)) + corpo;
}

}  // namespace

struct PostgresSemParametro::Ligacao {
  int cliente = -1;
  int servidor = -1;
  std::mutex escrita;  // what goes to the client, from either thread
  char estado = 'I';   // of the server's last ReadyForQuery
  ~Ligacao() {
    if (cliente >= 0) ::close(cliente);
    if (servidor >= 0) ::close(servidor);
  }
};

PostgresSemParametro::PostgresSemParametro(std::string host, std::uint16_t porta, std::string parametro)
    : host_(std::move(host)), portaServidor_(porta), parametro_(std::move(parametro)) {
  escuta_ = OuvirLoopback(porta_, 16);
  aceitador_ = std::thread([this] { Aceitar(); });
}

PostgresSemParametro::~PostgresSemParametro() {
  fim_.store(true);
  ::shutdown(escuta_, SHUT_RDWR);
  aceitador_.join();
  ::close(escuta_);
  {
    std::lock_guard l(m_);
    for (const auto& c : ligacoes_) {
      ::shutdown(c->cliente, SHUT_RDWR);
      if (c->servidor >= 0) ::shutdown(c->servidor, SHUT_RDWR);
    }
  }
  for (std::thread& t : threads_) t.join();
}

void PostgresSemParametro::Aceitar() {
  while (!fim_.load()) {
    const int fd = ::accept(escuta_, nullptr, nullptr);
    if (fd < 0) return;
    auto l = std::make_shared<Ligacao>();
    l->cliente = fd;
    l->servidor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(portaServidor_);
    ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
    if (::connect(l->servidor, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
    std::lock_guard g(m_);
    ligacoes_.push_back(l);
    threads_.emplace_back([this, l] { Cliente(l); });
    threads_.emplace_back([this, l] { Servidor(l); });
  }
}

bool PostgresSemParametro::Recusar(const std::string& consulta) const {
  const std::regex set("(^|[;\\s])SET\\s+(SESSION\\s+|LOCAL\\s+)?" + parametro_ + "\\b", std::regex::icase);
  return std::regex_search(consulta, set);
}

// The client's side: the untyped opening messages (an encryption request, declined here, then
// the startup message), then typed messages, each passed on unless it is a query to refuse.
void PostgresSemParametro::Cliente(const std::shared_ptr<Ligacao>& l) {
  Conversar(l);
  ::shutdown(l->servidor, SHUT_RDWR);
}

void PostgresSemParametro::Conversar(const std::shared_ptr<Ligacao>& l) {
  for (;;) {
    char cabecalho[8];
    if (!LerTudo(l->cliente, cabecalho, sizeof cabecalho)) return;
    const std::uint32_t tamanho = Int32(cabecalho);
    const std::uint32_t codigo = Int32(cabecalho + 4);
    if (tamanho < 8) return;
    std::string resto(tamanho - 8, '\0');
    if (!LerTudo(l->cliente, resto.data(), resto.size())) return;
    if (codigo == kPedidoSsl || codigo == kPedidoGss) {
      std::lock_guard g(l->escrita);
      if (!EscreverTudo(l->cliente, "N")) return;
      continue;
    }
    if (!EscreverTudo(l->servidor, std::string(cabecalho, sizeof cabecalho) + resto)) return;
    for (;;) {
      char tipo;
      char tamanhoTexto[4];
      if (!LerTudo(l->cliente, &tipo, 1) || !LerTudo(l->cliente, tamanhoTexto, 4)) return;
      const std::uint32_t n = Int32(tamanhoTexto);
      if (n < 4) return;
      std::string corpo(n - 4, '\0');
      if (!LerTudo(l->cliente, corpo.data(), corpo.size())) return;
      if (tipo == 'Q' && Recusar(corpo)) {
        recusas_.fetch_add(1);
        std::string campos;
        for (const auto& [campo, valor] :
             {std::pair{'S', "ERROR"}, {'V', "ERROR"}, {'C', "42704"}}) {
          campos += campo;
          campos += valor;
          campos += '\0';
        }
        campos += 'M' + ("unrecognized configuration parameter \"" + parametro_ + "\"") + '\0';
        campos += '\0';
        std::lock_guard g(l->escrita);
        // A failed statement inside a transaction block leaves it failed.
        const char estado = l->estado == 'I' ? 'I' : 'E';
        if (!EscreverTudo(l->cliente, Mensagem('E', campos) + Mensagem('Z', std::string(1, estado)))) return;
        continue;
      }
      if (!EscreverTudo(l->servidor, std::string(1, tipo) + tamanhoTexto[0] + tamanhoTexto[1] + tamanhoTexto[2] +
                                          tamanhoTexto[3] + corpo))
        return;
    }
  }
}

// The server's side, passed on message by message, noting the transaction state it reports.
void PostgresSemParametro::Servidor(const std::shared_ptr<Ligacao>& l) {
  for (;;) {
    char cabecalho[5];
    if (!LerTudo(l->servidor, cabecalho, sizeof cabecalho)) break;
    const std::uint32_t n = Int32(cabecalho + 1);
    if (n < 4) break;
    std::string corpo(n - 4, '\0');
    if (!LerTudo(l->servidor, corpo.data(), corpo.size())) break;
    std::lock_guard g(l->escrita);
    if (cabecalho[0] == 'Z' && !corpo.empty()) l->estado = corpo[0];
    if (!EscreverTudo(l->cliente, std::string(cabecalho, sizeof cabecalho) + corpo)) break;
  }
  ::shutdown(l->cliente, SHUT_RDWR);
}

}  // namespace vorzo::teste
