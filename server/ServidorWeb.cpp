#include "server/ServidorWeb.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/Erro.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

namespace {

constexpr const char* kSecao = "SERVIDOR_WEB";
constexpr const char* kTipoXml = "text/xml; charset=\"utf-8\"";
constexpr const char* kTipoHtml = "text/html; charset=utf-8";
// What a terminal hears when a call fails inside the server: the details stay in the log.
constexpr const char* kFalhaInterna = "Erro interno do servidor.";
constexpr int kMaximoConexoes = 1024;
// Requests served on one connection before it is closed (an idle one closes sooner, at the
// keep-alive timeout).
constexpr size_t kRequisicoesPorConexao = 100;

std::optional<int> InteiroEstrito(std::string_view texto, int minimo, int maximo) {
  const std::string t = Trim(texto);
  int valor = 0;
  const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), valor);
  if (t.empty() || erro != std::errc() || fim != t.data() + t.size() || valor < minimo || valor > maximo) {
    return std::nullopt;
  }
  return valor;
}

// ---- The connection threads ----

// One thread per connection, started when a connection finds no idle thread, up to the limit;
// beyond it connections wait in line for the first thread that frees up. A thread that finishes
// a connection stays for the next one.
struct EstadoFila {
  std::mutex mutex;
  std::condition_variable trabalho;
  std::condition_variable fim;
  std::deque<std::function<void()>> fila;
  std::vector<std::thread> threads;
  size_t vivas = 0;
  size_t ociosas = 0;
  size_t maximo = 1;
  bool encerrando = false;
  // Set by shutdown: true when every call ended within the limit.
  std::atomic<bool> drenada{false};
  std::atomic<bool> encerrada{false};
};

void Trabalhar(std::shared_ptr<EstadoFila> e) {
  std::unique_lock lock(e->mutex);
  for (;;) {
    ++e->ociosas;
    e->trabalho.wait(lock, [&] { return !e->fila.empty() || e->encerrando; });
    --e->ociosas;
    if (e->fila.empty()) break;
    std::function<void()> tarefa = std::move(e->fila.front());
    e->fila.pop_front();
    lock.unlock();
    try {
      tarefa();
    } catch (...) {
      // A connection that fails must not take the thread (and the process) with it.
    }
    lock.lock();
  }
  --e->vivas;
  e->fim.notify_all();
}

class TFilaConexoes : public httplib::TaskQueue {
 public:
  TFilaConexoes(std::shared_ptr<EstadoFila> estado, std::chrono::milliseconds limite)
      : e_(std::move(estado)), limite_(limite) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(e_->mutex);
    e_->fila.push_back(std::move(fn));
    if (e_->ociosas < e_->fila.size() && e_->vivas < e_->maximo) {
      try {
        e_->threads.emplace_back(Trabalhar, e_);
        ++e_->vivas;
      } catch (const std::system_error&) {
        // No thread to be had: the connection waits for one of the running ones.
      }
    }
    e_->trabalho.notify_one();
  }

  // The listener has stopped accepting. Connections still waiting in line are closed unserved
  // (the server no longer runs them); the ones being served get until the limit.
  void shutdown() override {
    std::vector<std::thread> threads;
    bool drenada = false;
    {
      std::unique_lock lock(e_->mutex);
      e_->encerrando = true;
      e_->trabalho.notify_all();
      drenada = e_->fim.wait_for(lock, limite_, [&] { return e_->vivas == 0; });
      threads.swap(e_->threads);
    }
    for (auto& t : threads) {
      if (drenada) {
        t.join();
      } else {
        t.detach();
      }
    }
    e_->drenada = drenada;
    e_->encerrada = true;
  }

 private:
  std::shared_ptr<EstadoFila> e_;
  std::chrono::milliseconds limite_;
};

// SO_REUSEADDR only: with SO_REUSEPORT (httplib's default on Linux) a second server would share
// the port and silently take part of the terminals' calls instead of failing to start.
void OpcoesSocket(socket_t sock) {
  int sim = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof(sim));
  // Programs the service starts (systemctl, the update) must not keep the port open.
  const int flags = ::fcntl(sock, F_GETFD);
  if (flags >= 0) ::fcntl(sock, F_SETFD, flags | FD_CLOEXEC);
}

bool HostSimples(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::string_view nome = host;
  std::string_view porta;
  if (host.front() == '[') {
    const size_t fecha = host.find(']');
    if (fecha == std::string_view::npos) return false;
    for (char c : host.substr(1, fecha - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    std::string_view resto = host.substr(fecha + 1);
    if (!resto.empty()) {
      if (resto.front() != ':') return false;
      porta = resto.substr(1);
      if (porta.empty()) return false;
    }
  } else {
    const size_t doisPontos = host.find(':');
    if (doisPontos != std::string_view::npos) {
      nome = host.substr(0, doisPontos);
      porta = host.substr(doisPontos + 1);
      if (porta.empty()) return false;
    }
    if (nome.empty()) return false;
    for (char c : nome) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
    }
  }
  if (porta.size() > 5) return false;
  for (char c : porta) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

// ---- Settings ----

TConfiguracaoServidorWeb LerConfiguracaoServidorWeb(const TIniArquivo& ini) {
  TConfiguracaoServidorWeb c;
  const std::string endereco = ini.Ler(kSecao, "ENDERECO");
  if (!endereco.empty()) c.endereco = endereco;
  auto inteiro = [&](const char* chave, int& destino, int minimo, int maximo) {
    if (!ini.TemChave(kSecao, chave)) return;
    const std::string texto = ini.Ler(kSecao, chave);
    if (auto v = InteiroEstrito(texto, minimo, maximo)) {
      destino = *v;
    } else {
      GravarLog("ServidorWeb - valor invalido para " + std::string(chave) + " em [" + kSecao + "]: '" + texto +
                "'; usando " + std::to_string(destino));
    }
  };
  inteiro("PORTA", c.porta, 1, 65535);
  inteiro("MAX_CONEXOES", c.maxConexoes, 1, kMaximoConexoes);
  return c;
}

void AplicarLinhaComandoServidorWeb(TConfiguracaoServidorWeb& c, const std::vector<std::string>& argumentos) {
  for (const std::string& a : argumentos) {
    const std::string_view arg = a;
    if (arg.starts_with("--porta=")) {
      auto v = InteiroEstrito(arg.substr(8), 0, 65535);
      if (!v) throw Erro("Porta inválida: " + a);
      c.porta = *v;
    } else if (arg.starts_with("--endereco=")) {
      if (arg.size() == 11) throw Erro("Endereço inválido: " + a);
      c.endereco = std::string(arg.substr(11));
    }
  }
}

TRotaWeb RotaDoCaminho(std::string_view caminho) {
  if (!caminho.empty() && caminho.front() == '/') caminho.remove_prefix(1);
  const std::string minusculo = MinusculasAscii(caminho.substr(0, 4));
  if (minusculo == "soap") return TRotaWeb::Soap;
  if (minusculo == "wsdl") return TRotaWeb::Wsdl;
  return TRotaWeb::Informacao;
}

std::string EnderecoBase(std::string_view host, std::string_view enderecoLocal, int portaLocal) {
  if (HostSimples(host)) return "http://" + std::string(host);
  std::string local(enderecoLocal.empty() ? "127.0.0.1" : enderecoLocal);
  if (local.find(':') != std::string::npos) local = "[" + local + "]";
  return "http://" + local + ":" + std::to_string(portaLocal);
}

// ---- The server ----

struct TServidorWeb::Estado {
  TWebchamada webchamada;
  std::shared_ptr<EstadoFila> fila;
  std::thread escuta;
  std::atomic<bool> escutaTerminou{false};

  void Atender(const httplib::Request& req, httplib::Response& res) const {
    const std::string base = EnderecoBase(req.get_header_value("Host"), req.local_addr, req.local_port);
    switch (RotaDoCaminho(req.path)) {
      case TRotaWeb::Soap:
        if (req.method == "POST") {
          AtenderSoap(req, res);
          return;
        }
        break;
      case TRotaWeb::Wsdl:
        res.status = 200;
        res.set_content(soap::GerarWsdl(base), kTipoXml);
        return;
      case TRotaWeb::Informacao:
        break;
    }
    res.status = 200;
    res.set_content(soap::PaginaInformacao(base), kTipoHtml);
  }

  // The body holds the caller's token: it is never logged, not even in part.
  void AtenderSoap(const httplib::Request& req, httplib::Response& res) const {
    auto falha = [&res](const char* codigo, std::string_view texto) {
      res.status = 500;
      res.set_content(soap::EscreverFalha(codigo, texto), kTipoXml);
    };
    try {
      const soap::TChamadaWebchamada chamada = soap::LerChamada(req.body);
      const std::string resposta = webchamada(chamada);
      res.status = 200;
      res.set_content(soap::EscreverResposta(resposta), kTipoXml);
    } catch (const soap::ErroSoap& e) {
      GravarLog("ServidorWeb - requisicao SOAP recusada (" + req.remote_addr + "): " + e.what());
      falha("SOAP-ENV:Client", e.what());
    } catch (const std::exception& e) {
      GravarLogErro("ServidorWeb - falha em webchamada (" + req.remote_addr + "): " + e.what());
      falha("SOAP-ENV:Server", kFalhaInterna);
    } catch (...) {
      GravarLogErro("ServidorWeb - falha desconhecida em webchamada (" + req.remote_addr + ")");
      falha("SOAP-ENV:Server", kFalhaInterna);
    }
  }
};

TServidorWeb::TServidorWeb(TConfiguracaoServidorWeb configuracao, TWebchamada webchamada)
    : configuracao_(std::move(configuracao)), estado_(std::make_shared<Estado>()) {
  estado_->webchamada = std::move(webchamada);
}

TServidorWeb::~TServidorWeb() { Parar(); }

void TServidorWeb::Iniciar() {
  if (servidor_) throw Erro("O servidor web já foi iniciado.");
  auto servidor = std::make_unique<httplib::Server>();
  auto fila = std::make_shared<EstadoFila>();
  fila->maximo = static_cast<size_t>(std::max(1, configuracao_.maxConexoes));
  estado_->fila = fila;
  const auto limite = std::chrono::duration_cast<std::chrono::milliseconds>(configuracao_.limiteEncerramento);
  servidor->new_task_queue = [fila, limite]() -> httplib::TaskQueue* { return new TFilaConexoes(fila, limite); };
  servidor->set_socket_options(OpcoesSocket);
  servidor->set_tcp_nodelay(true);
  servidor->set_keep_alive_timeout(configuracao_.keepAlive.count());
  servidor->set_keep_alive_max_count(kRequisicoesPorConexao);
  servidor->set_read_timeout(configuracao_.timeoutLeitura.count(), 0);
  servidor->set_write_timeout(configuracao_.timeoutEscrita.count(), 0);
  servidor->set_payload_max_length(soap::kTamanhoMaximoCorpo);

  auto atender = [estado = estado_](const httplib::Request& req, httplib::Response& res) { estado->Atender(req, res); };
  const std::string todos = ".*";
  servidor->Get(todos, atender);
  servidor->Post(todos, atender);
  servidor->Put(todos, atender);
  servidor->Patch(todos, atender);
  servidor->Delete(todos, atender);
  servidor->Options(todos, atender);
  servidor->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(kFalhaInterna, "text/plain; charset=utf-8");
  });

  errno = 0;
  if (configuracao_.porta == 0) {
    porta_ = servidor->bind_to_any_port(configuracao_.endereco);
  } else {
    porta_ = servidor->bind_to_port(configuracao_.endereco, configuracao_.porta) ? configuracao_.porta : -1;
  }
  if (porta_ <= 0) {
    const int erro = errno;
    porta_ = 0;
    throw Erro("Não foi possível escutar em " + configuracao_.endereco + ":" + std::to_string(configuracao_.porta) +
               (erro ? std::string(": ") + std::strerror(erro) : std::string()));
  }

  httplib::Server* bruto = servidor.get();
  auto estado = estado_;
  estado_->escuta = std::thread([bruto, estado] {
    bruto->listen_after_bind();
    estado->escutaTerminou = true;
  });
  // stop() is ignored until the listener runs, so a stop right after the start must not be lost.
  while (!bruto->is_running() && !estado_->escutaTerminou) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!bruto->is_running()) {
    estado_->escuta.join();
    porta_ = 0;
    throw Erro("O servidor web não começou a aceitar conexões em " + configuracao_.endereco + ":" +
               std::to_string(configuracao_.porta) + ".");
  }
  servidor_ = std::move(servidor);
}

bool TServidorWeb::Ativo() const { return servidor_ && !parado_ && servidor_->is_running(); }

bool TServidorWeb::Parar() {
  if (!servidor_ || parado_) return drenada_;
  parado_ = true;
  servidor_->stop();
  if (estado_->escuta.joinable()) estado_->escuta.join();
  drenada_ = !estado_->fila->encerrada || estado_->fila->drenada;
  if (!drenada_) {
    // A call still runs on the server's objects: they must outlive it.
    (void)servidor_.release();
  }
  return drenada_;
}

}  // namespace vorzo
