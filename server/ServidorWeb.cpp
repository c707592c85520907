#include "server/ServidorWeb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
// Boost 1.74 Asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "framework/Erro.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "server/SistemaGerenciamento.hpp"

namespace vorzo {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Relogio = std::chrono::steady_clock;

constexpr const char* kSecao = "SERVIDOR_WEB";
constexpr const char* kTipoHtml = "text/html; charset=utf-8";
// What a terminal hears when a call fails inside the server: the details stay in the log.
constexpr const char* kFalhaInterna = "Erro interno do servidor.";
constexpr int kMaximoConexoes = 1024;
// Requests served on one connection before it is closed (an idle one closes sooner, at the
// keep-alive timeout).
constexpr int kRequisicoesPorConexao = 100;
// Far more than any terminal sends; a bigger header block is refused before it costs memory.
constexpr std::uint32_t kLimiteCabecalhos = 64 * 1024;
// After refusing a body, what is still coming is read and dropped for this long (so the caller
// sees the answer instead of a reset), at most this much, or the length it declared when that is
// more: a caller that writes its whole body before it reads gets the answer only once it has.
constexpr auto kDescarteDepoisDeRecusa = std::chrono::seconds(2);
constexpr std::size_t kMaximoDescartado = 2 * soap::kTamanhoMaximoCorpo;
// Once a stop's calls are done, how long the restart's own answers (and the requests of the
// connections taken from the listen queue) may still take before the rest is closed.
constexpr auto kRespostasDepoisDoFechamento = std::chrono::seconds(2);

std::optional<int> InteiroEstrito(std::string_view texto, int minimo, int maximo) {
  const std::string t = Trim(texto);
  int valor = 0;
  const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), valor);
  if (t.empty() || erro != std::errc() || fim != t.data() + t.size() || valor < minimo || valor > maximo) {
    return std::nullopt;
  }
  return valor;
}

// Programs the service starts (systemctl, the update) must not keep the port or a terminal's
// connection open.
void FecharNaExecucao(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// ---- The workers ----

// The calls run here, at most `maximo` at once. A worker is started when a call finds none idle,
// up to the limit; beyond it calls wait in line. A worker that finishes a call stays for the next.
class TPoolChamadas {
 public:
  explicit TPoolChamadas(size_t maximo) : maximo_(std::max<size_t>(1, maximo)) {}

  void Enfileirar(std::function<void()> tarefa) {
    std::lock_guard lock(mutex_);
    fila_.push_back(std::move(tarefa));
    if (ociosas_ < fila_.size() && vivas_ < maximo_) {
      try {
        threads_.emplace_back([this] { Trabalhar(); });
        ++vivas_;
      } catch (const std::system_error&) {
        // No thread to be had: the call waits for one of the running ones.
      }
    }
    trabalho_.notify_one();
  }

  // The calls still in line are run; then the workers end. `juntar` false leaves them behind
  // (a call outlived the stop's limit; the pool is then never destroyed).
  void Encerrar(bool juntar) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      encerrando_ = true;
      trabalho_.notify_all();
      threads.swap(threads_);
    }
    for (auto& t : threads) {
      if (juntar) {
        t.join();
      } else {
        t.detach();
      }
    }
  }

 private:
  void Trabalhar() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++ociosas_;
      trabalho_.wait(lock, [&] { return !fila_.empty() || encerrando_; });
      --ociosas_;
      if (fila_.empty()) break;
      std::function<void()> tarefa = std::move(fila_.front());
      fila_.pop_front();
      lock.unlock();
      try {
        tarefa();
      } catch (...) {
        // A call that fails must not take the worker (and the process) with it.
      }
      tarefa = nullptr;
      lock.lock();
    }
    --vivas_;
  }

  std::mutex mutex_;
  std::condition_variable trabalho_;
  std::deque<std::function<void()>> fila_;
  std::vector<std::thread> threads_;
  size_t vivas_ = 0;
  size_t ociosas_ = 0;
  size_t maximo_;
  bool encerrando_ = false;
};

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


// ---- The server ----

class Sessao;

// The server's state, shared by the I/O threads, the workers and the connections.
struct Nucleo {
  // Declared before the I/O context: the sessions its queued handlers still hold take themselves
  // off this list while the context is destroyed.
  std::mutex mutexSessoes;
  std::unordered_map<std::uint64_t, std::weak_ptr<Sessao>> sessoes;
  std::uint64_t proximaSessao = 0;

  // Requests being handled: from the end of their reading to the end of their answer.
  std::mutex mutexChamadas;
  std::condition_variable semChamadas;
  int chamadas = 0;

  // Calls inside the dispatcher. Once a stop begins (`parando`, set under this lock) no call enters
  // it any more: the stop waits for these alone, answering every other call with the restart's
  // fault meanwhile.
  std::mutex mutexServico;
  std::condition_variable semServico;
  int servindo = 0;

  TConfiguracaoServidorWeb configuracao;
  TWebchamada webchamada;
  std::atomic<bool> parando{false};
  std::atomic<bool> escutando{false};
  std::atomic<std::uint64_t> quedasPorPrazo{0};
  std::atomic<std::uint64_t> quedasNaoRelatadas{0};
  std::unique_ptr<TPoolChamadas> pool;

  asio::io_context ioc;
  tcp::acceptor acceptor{asio::make_strand(ioc)};
  asio::steady_timer relatorio{acceptor.get_executor()};
  asio::steady_timer pausaAceite{acceptor.get_executor()};
  std::vector<std::thread> threadsIo;
  // Held from the start to the end of a stop: without it the context stops by itself once a stop
  // has closed the acceptor and the last connection ended, and the stop's own handlers, posted
  // after that, would never run (the stop then waits out its whole limit).
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> vivo;

  void ContarQueda() {
    ++quedasPorPrazo;
    ++quedasNaoRelatadas;
  }
  void RelatarQuedas() {
    const std::uint64_t n = quedasNaoRelatadas.exchange(0);
    if (n == 0) return;
    GravarLog("ServidorWeb - conexoes encerradas por prazo esgotado (cabecalhos, corpo ou resposta) desde o ultimo "
              "relato: " + std::to_string(n));
  }
  void AgendarRelatorio() {
    relatorio.expires_after(configuracao.intervaloQuedas);
    relatorio.async_wait([this](const beast::error_code& ec) {
      if (ec) return;
      RelatarQuedas();
      AgendarRelatorio();
    });
  }

  void InicioChamada() {
    std::lock_guard l(mutexChamadas);
    ++chamadas;
  }
  void FimChamada() {
    std::lock_guard l(mutexChamadas);
    if (--chamadas == 0) semChamadas.notify_all();
  }

  bool EntrarServico() {
    std::lock_guard l(mutexServico);
    if (parando) return false;
    ++servindo;
    return true;
  }
  void SairServico() {
    std::lock_guard l(mutexServico);
    if (--servindo == 0) semServico.notify_all();
  }
  int Servindo() {
    std::lock_guard l(mutexServico);
    return servindo;
  }
  size_t Sessoes() {
    std::lock_guard l(mutexSessoes);
    return sessoes.size();
  }

  void Aceitar();
  // The connections already waiting in the listen queue, taken in before the acceptor closes:
  // closed unaccepted they would be reset unanswered.
  void AceitarPendentes();
  void NovaSessao(tcp::socket socket);
  // A call that arrives while the server stops: never served, the terminal sends it again.
  http::response<http::string_body> RespostaReinicio(const http::request<http::string_body>& req,
                                                     const std::string& remoto) const;
  http::response<http::string_body> AtenderSoap(const http::request<http::string_body>& req,
                                                const std::string& remoto) const;
};

// One connection: reads a request under its deadlines, hands a SOAP call to the workers, writes
// the answer, then waits (idle, at most keepAlive) for the next request. Every step runs on the
// connection's strand; `ocupada` (a request between read and answer) only changes there.
class Sessao : public std::enable_shared_from_this<Sessao> {
 public:
  Sessao(Nucleo& estado, tcp::socket socket) : e_(estado), stream_(std::move(socket)) {
    beast::error_code ec;
    const tcp::endpoint local = stream_.socket().local_endpoint(ec);
    if (!ec) {
      enderecoLocal_ = local.address().to_string();
      portaLocal_ = local.port();
    }
    const tcp::endpoint remoto = stream_.socket().remote_endpoint(ec);
    if (!ec) remoto_ = remoto.address().to_string();
  }
  ~Sessao() {
    std::lock_guard l(e_.mutexSessoes);
    e_.sessoes.erase(id_);
  }

  void Iniciar() {
    {
      std::lock_guard l(e_.mutexSessoes);
      id_ = ++e_.proximaSessao;
      e_.sessoes.emplace(id_, weak_from_this());
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      // A new connection that sends nothing is a request whose headers never come.
      self->AguardarPedido(self->e_.configuracao.prazoCabecalhos, true);
    });
  }

  // Called on the strand by a stop: a connection that is not answering a request is closed.
  void FecharSeOciosa() {
    if (!ocupada_) Fechar();
  }
  // The same for a kept-alive connection still waiting for its next request; one just accepted
  // is left to send the request it was opened for.
  void FecharSeMantidaOciosa() {
    if (aguardando_ && atendidas_ > 0) Fechar();
  }
  asio::any_io_executor Executor() { return stream_.get_executor(); }

 private:
  // Also while the server stops: a request read then is answered with the restart's fault.
  void AguardarPedido(std::chrono::seconds prazo, bool contaQueda) {
    parser_.emplace();
    parser_->body_limit(soap::kTamanhoMaximoCorpo);
    parser_->header_limit(kLimiteCabecalhos);
    if (buffer_.size() > 0) {
      primeiroByte_ = Relogio::now();
      return LerCabecalhos();
    }
    stream_.expires_after(prazo);
    aguardando_ = true;
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this(), contaQueda](beast::error_code ec,
                                                                                           std::size_t n) {
      self->aguardando_ = false;
      if (ec) {
        if (ec == beast::error::timeout && contaQueda) self->e_.ContarQueda();
        return self->Fechar();
      }
      self->buffer_.commit(n);
      self->primeiroByte_ = Relogio::now();
      self->LerCabecalhos();
    });
  }

  void LerCabecalhos() {
    stream_.expires_at(primeiroByte_ + e_.configuracao.prazoCabecalhos);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->FalhaLeitura(ec);
      const auto& req = self->parser_->get();
      if (IgualSemCaixa(Trim(std::string(req[http::field::expect])), "100-continue") && !self->parser_->is_done()) {
        return self->Continuar();
      }
      self->LerCorpo();
    });
  }

  // The caller waits for leave to send its body.
  void Continuar() {
    static constexpr std::string_view kContinuar = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_at(primeiroByte_ + e_.configuracao.prazoCorpo);
    asio::async_write(stream_, asio::buffer(kContinuar.data(), kContinuar.size()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->FalhaLeitura(ec);
                        self->LerCorpo();
                      });
  }

  void LerCorpo() {
    if (parser_->is_done()) return Atender();
    stream_.expires_at(primeiroByte_ + e_.configuracao.prazoCorpo);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->FalhaLeitura(ec);
      self->Atender();
    });
  }

  void FalhaLeitura(const beast::error_code& ec) {
    if (ec == beast::error::timeout) {
      e_.ContarQueda();
      return Fechar();
    }
    if (ec == http::error::body_limit) return RecusarCorpoGrande();
    if (ec == http::error::header_limit) {
      return Recusar(http::status::request_header_fields_too_large, "Request Header Fields Too Large");
    }
    static const std::error_category& kCategoriaHttp = http::make_error_code(http::error::bad_method).category();
    if (ec.category() == kCategoriaHttp && ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return Recusar(http::status::bad_request, "Bad Request");
    }
    Fechar();
  }

  // An answer to a request that cannot be served; the connection closes after it.
  void Recusar(http::status status, const char* texto) {
    http::response<http::string_body> res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = texto;
    Recusar(std::move(res));
  }
  void Recusar(http::response<http::string_body> res) {
    ocupada_ = true;
    e_.InicioChamada();
    res.keep_alive(false);
    descartarDepois_ = true;
    Escrever(std::move(res), false);
  }

  // A call to the endpoint gets the endpoint's fault of a refused call, in its SOAP version; any
  // other request the plain answer.
  void RecusarCorpoGrande() {
    const auto& req = parser_->get();
    // The field as sent: a length past the limit stops the parser before its header is done.
    std::optional<std::uint64_t> declarado;
    {
      const std::string texto = Trim(std::string(req[http::field::content_length]));
      std::uint64_t n = 0;
      const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
      if (!texto.empty() && erro == std::errc() && fim == texto.data() + texto.size()) declarado = n;
    }
    if (declarado) maximoDescartado_ = std::max<std::uint64_t>(maximoDescartado_, *declarado);
    GravarLog("ServidorWeb - requisicao recusada (" + remoto_ + "): corpo acima de " +
              std::to_string(soap::kTamanhoMaximoCorpo) + " bytes" +
              (declarado ? " (" + std::to_string(*declarado) + " declarados)" : std::string()));
    std::string caminho(req.target());
    if (const size_t q = caminho.find('?'); q != std::string::npos) caminho.resize(q);
    if (RotaDoCaminho(caminho) != TRotaWeb::Soap || req.method() != http::verb::post) {
      return Recusar(http::status::payload_too_large, "Payload Too Large");
    }
    const soap::TVersaoSoap versao = soap::VersaoDoTipo(std::string(req[http::field::content_type]));
    http::response<http::string_body> res{http::status::payload_too_large, 11};
    res.set(http::field::content_type, soap::TipoConteudo(versao));
    res.body() = soap::EscreverFalha(versao, true, soap::kMensagemCorpoGrande);
    Recusar(std::move(res));
  }

  void Atender() {
    // Closed by a stop after the request was read: nobody is waiting for the answer.
    if (!stream_.socket().is_open()) return;
    ocupada_ = true;
    e_.InicioChamada();
    ++atendidas_;
    http::request<http::string_body> req = parser_->release();
    const bool manter = req.keep_alive() && atendidas_ < kRequisicoesPorConexao;
    std::string caminho(req.target());
    if (const size_t q = caminho.find('?'); q != std::string::npos) caminho.resize(q);
    const TRotaWeb rota = RotaDoCaminho(caminho);
    const std::string base = EnderecoBase(std::string(req[http::field::host]), enderecoLocal_, portaLocal_);
    if (rota == TRotaWeb::Soap && req.method() == http::verb::post) {
      if (e_.parando) {
        http::response<http::string_body> res = e_.RespostaReinicio(req, remoto_);
        res.version(req.version());
        return Escrever(std::move(res), false);
      }
      auto self = shared_from_this();
      // The I/O threads stay while a call is out on a worker, even with nothing else to do.
      auto trabalho = asio::make_work_guard(e_.ioc);
      e_.pool->Enfileirar([self, req = std::move(req), manter, trabalho = std::move(trabalho)]() mutable {
        // Still in line when the stop began: answered, not served.
        http::response<http::string_body> res;
        if (self->e_.EntrarServico()) {
          struct Saida {
            Nucleo& e;
            ~Saida() { e.SairServico(); }
          } saida{self->e_};
          res = self->e_.AtenderSoap(req, self->remoto_);
        } else {
          res = self->e_.RespostaReinicio(req, self->remoto_);
        }
        res.version(req.version());
        asio::post(self->stream_.get_executor(), [self, res = std::move(res), manter]() mutable {
          self->Escrever(std::move(res), manter);
        });
      });
      return;
    }
    http::response<http::string_body> res{http::status::ok, req.version()};
    try {
      if (rota == TRotaWeb::Wsdl) {
        res.set(http::field::content_type, soap::TipoConteudo(soap::TVersaoSoap::Soap11));
        res.body() = soap::GerarWsdl(base);
      } else {
        res.set(http::field::content_type, kTipoHtml);
        res.body() = soap::PaginaInformacao(base);
      }
    } catch (const std::exception&) {
      res.result(http::status::internal_server_error);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = kFalhaInterna;
    }
    cabeca_ = req.method() == http::verb::head;
    Escrever(std::move(res), manter);
  }

  void Escrever(http::response<http::string_body> res, bool manter) {
    resposta_ = std::move(res);
    resposta_.keep_alive(manter && !e_.parando);
    resposta_.prepare_payload();
    if (cabeca_) {
      // HEAD: the length of the body that a GET would get, and no body.
      const std::string tamanho = std::to_string(resposta_.body().size());
      resposta_.body().clear();
      resposta_.set(http::field::content_length, tamanho);
      cabeca_ = false;
    }
    stream_.expires_after(e_.configuracao.timeoutEscrita);
    http::async_write(stream_, resposta_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->ocupada_ = false;
      self->e_.FimChamada();
      if (ec) {
        if (ec == beast::error::timeout) self->e_.ContarQueda();
        return self->Fechar();
      }
      if (self->descartarDepois_) return self->Descartar();
      if (!self->resposta_.keep_alive()) return self->Fechar();
      self->resposta_ = {};
      self->AguardarPedido(self->e_.configuracao.keepAlive, false);
    });
  }

  // What the caller still sends after a refusal is read and dropped, bounded, before the close.
  void Descartar() {
    beast::error_code ignorado;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignorado);
    buffer_.clear();
    if (descartado_ == 0) stream_.expires_after(kDescarteDepoisDeRecusa);
    stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->descartado_ += n;
      if (ec || self->descartado_ > self->maximoDescartado_) return self->Fechar();
      self->Descartar();
    });
  }

  void Fechar() {
    beast::error_code ignorado;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignorado);
    stream_.socket().close(ignorado);
  }

  Nucleo& e_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> resposta_;
  Relogio::time_point primeiroByte_{};
  std::uint64_t id_ = 0;
  int atendidas_ = 0;
  bool ocupada_ = false;
  bool aguardando_ = false;  // waiting for the first byte of a request
  bool cabeca_ = false;
  bool descartarDepois_ = false;
  std::uint64_t descartado_ = 0;
  std::uint64_t maximoDescartado_ = kMaximoDescartado;
  std::string enderecoLocal_;
  std::string remoto_;
  int portaLocal_ = 0;
};

void Nucleo::Aceitar() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, or a connection reset before its accept: try again shortly, the
      // connections already open go on.
      pausaAceite.expires_after(std::chrono::milliseconds(50));
      pausaAceite.async_wait([this](const beast::error_code& erro) {
        if (!erro && acceptor.is_open()) Aceitar();
      });
      return;
    }
    FecharNaExecucao(socket.native_handle());
    NovaSessao(std::move(socket));
    Aceitar();
  });
}

void Nucleo::NovaSessao(tcp::socket socket) {
  beast::error_code ignorado;
  socket.set_option(tcp::no_delay(true), ignorado);
  std::make_shared<Sessao>(*this, std::move(socket))->Iniciar();
}

void Nucleo::AceitarPendentes() {
  beast::error_code ec;
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return;
  for (;;) {
    pollfd p{acceptor.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    tcp::socket socket(asio::make_strand(ioc));
    socket.assign(local.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    NovaSessao(std::move(socket));
  }
}

http::response<http::string_body> Nucleo::RespostaReinicio(const http::request<http::string_body>& req,
                                                           const std::string& remoto) const {
  const soap::TVersaoSoap versao = soap::VersaoDoTipo(std::string(req[http::field::content_type]));
  GravarLog("ServidorWeb - chamada recusada (" + remoto + "): o servidor esta reiniciando");
  http::response<http::string_body> res{http::status::internal_server_error, 11};
  res.set(http::field::content_type, soap::TipoConteudo(versao));
  res.body() = soap::EscreverFalha(versao, false, kMensagemReinicio);
  return res;
}

// The body holds the caller's token: it is never logged, not even in part.
http::response<http::string_body> Nucleo::AtenderSoap(const http::request<http::string_body>& req,
                                                      const std::string& remoto) const {
  soap::TVersaoSoap versao = soap::VersaoDoTipo(std::string(req[http::field::content_type]));
  http::response<http::string_body> res;
  auto responder = [&](http::status status, std::string corpo) {
    res.result(status);
    res.set(http::field::content_type, soap::TipoConteudo(versao));
    res.body() = std::move(corpo);
  };
  auto falha = [&](bool doChamador, std::string_view texto) {
    // SOAP 1.2 tells a caller's fault from the server's by the status too.
    const http::status status = versao == soap::TVersaoSoap::Soap12 && doChamador
                                    ? http::status::bad_request
                                    : http::status::internal_server_error;
    responder(status, soap::EscreverFalha(versao, doChamador, texto));
  };
  try {
    const soap::TChamadaWebchamada chamada = soap::LerChamada(req.body());
    versao = chamada.versao;
    const std::string resposta = webchamada(chamada);
    responder(http::status::ok, soap::EscreverResposta(resposta, versao));
  } catch (const soap::ErroSoap& e) {
    GravarLog("ServidorWeb - requisicao SOAP recusada (" + remoto + "): " + e.what());
    falha(true, e.what());
  } catch (const ErroReinicio& e) {
    GravarLog("ServidorWeb - chamada recusada (" + remoto + "): o servidor esta reiniciando");
    falha(false, e.what());
  } catch (const std::exception& e) {
    GravarLogErro("ServidorWeb - falha em webchamada (" + remoto + "): " + e.what());
    falha(false, kFalhaInterna);
  } catch (...) {
    GravarLogErro("ServidorWeb - falha desconhecida em webchamada (" + remoto + ")");
    falha(false, kFalhaInterna);
  }
  return res;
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

struct TServidorWeb::Estado : Nucleo {};

TServidorWeb::TServidorWeb(TConfiguracaoServidorWeb configuracao, TWebchamada webchamada)
    : configuracao_(std::move(configuracao)), estado_(std::make_shared<Estado>()) {
  estado_->configuracao = configuracao_;
  estado_->webchamada = std::move(webchamada);
}

TServidorWeb::~TServidorWeb() { Parar(); }

void TServidorWeb::Iniciar() {
  if (estado_->escutando || parado_) throw Erro("O servidor web já foi iniciado.");
  Estado& e = *estado_;
  const std::string onde = configuracao_.endereco + ":" + std::to_string(configuracao_.porta);
  beast::error_code ec;
  tcp::endpoint ponto;
  const asio::ip::address endereco = asio::ip::make_address(configuracao_.endereco, ec);
  if (!ec) {
    ponto = tcp::endpoint(endereco, static_cast<unsigned short>(configuracao_.porta));
  } else {
    tcp::resolver resolvedor(e.ioc);
    const auto resultados = resolvedor.resolve(configuracao_.endereco, std::to_string(configuracao_.porta),
                                               tcp::resolver::passive, ec);
    if (ec || resultados.empty()) throw Erro("Não foi possível escutar em " + onde + ": " + ec.message());
    ponto = resultados.begin()->endpoint();
  }
  e.acceptor.open(ponto.protocol(), ec);
  if (!ec) {
    FecharNaExecucao(e.acceptor.native_handle());
    // SO_REUSEADDR only (connections left in TIME_WAIT do not keep a restarted service off its
    // port); never SO_REUSEPORT, with which a second server would share the port and silently
    // take part of the terminals' calls instead of failing to start.
    e.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  }
  if (!ec) e.acceptor.bind(ponto, ec);
  // The system's maximum: a burst of terminals waits in the kernel's queue instead of being lost.
  if (!ec) e.acceptor.listen(SOMAXCONN, ec);
  if (ec) {
    beast::error_code ignorado;
    e.acceptor.close(ignorado);
    throw Erro("Não foi possível escutar em " + onde + ": " + ec.message());
  }
  porta_ = e.acceptor.local_endpoint(ec).port();

  e.pool = std::make_unique<TPoolChamadas>(static_cast<size_t>(std::max(1, configuracao_.maxConexoes)));
  e.escutando = true;
  e.Aceitar();
  e.AgendarRelatorio();
  // Reading and writing only: a couple of threads keep up with any number of connections.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  e.vivo.emplace(e.ioc.get_executor());
  for (unsigned i = 0; i < threads; ++i) {
    e.threadsIo.emplace_back([&e] { e.ioc.run(); });
  }
}

bool TServidorWeb::Ativo() const { return !parado_ && estado_->escutando; }

uint64_t TServidorWeb::QuedasPorPrazo() const { return estado_->quedasPorPrazo.load(); }

bool TServidorWeb::Parar() {
  if (parado_ || !estado_->escutando) return drenada_;
  parado_ = true;
  Estado& e = *estado_;
  const auto limite = Relogio::now() + configuracao_.limiteEncerramento;

  // The port stays open while the calls in flight finish: every call that comes meanwhile gets
  // the restart's fault at once, so a terminal always has an answer to act on instead of a
  // refused connection.
  {
    std::unique_lock l(e.mutexServico);
    e.parando = true;
    drenada_ = e.semServico.wait_until(l, limite, [&] { return e.servindo == 0; });
  }

  // Closed for new connections only now, what the listen queue holds taken in first.
  std::promise<void> fechado;
  asio::post(e.acceptor.get_executor(), [&e, &fechado] {
    e.AceitarPendentes();
    beast::error_code ignorado;
    e.acceptor.close(ignorado);
    e.relatorio.cancel();
    e.pausaAceite.cancel();
    fechado.set_value();
  });
  fechado.get_future().wait();
  e.escutando = false;
  e.RelatarQuedas();

  // Each connection looked at on its own strand; `fechar` decides which are closed.
  auto percorrer = [&e](auto fechar, Relogio::time_point ate) {
    std::vector<std::shared_ptr<Sessao>> sessoes;
    {
      std::lock_guard l(e.mutexSessoes);
      for (auto& [id, fraca] : e.sessoes) {
        if (auto s = fraca.lock()) sessoes.push_back(std::move(s));
      }
    }
    struct Pendentes {
      std::mutex m;
      std::condition_variable cv;
      size_t n = 0;
    };
    auto pendentes = std::make_shared<Pendentes>();
    pendentes->n = sessoes.size();
    for (auto& s : sessoes) {
      asio::post(s->Executor(), [s, pendentes, fechar] {
        fechar(*s);
        std::lock_guard l(pendentes->m);
        if (--pendentes->n == 0) pendentes->cv.notify_all();
      });
    }
    sessoes.clear();
    std::unique_lock l(pendentes->m);
    pendentes->cv.wait_until(l, ate, [&] { return pendentes->n == 0; });
  };

  // The restart's answers still being written, and the requests of the connections just taken
  // from the queue, get a moment of their own even when the calls used up the limit.
  const auto prazoRespostas = std::max(limite, Relogio::now() + kRespostasDepoisDoFechamento);
  percorrer([](Sessao& s) { s.FecharSeMantidaOciosa(); }, prazoRespostas);
  while (Relogio::now() < prazoRespostas && e.Sessoes() > static_cast<size_t>(e.Servindo())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What is left is not answering a request: nobody waits for it.
  percorrer([](Sessao& s) { s.FecharSeOciosa(); }, prazoRespostas);

  if (drenada_) {
    std::unique_lock l(e.mutexChamadas);
    e.semChamadas.wait_until(l, prazoRespostas, [&] { return e.chamadas == 0; });
  }
  if (!drenada_) {
    // A call still runs on this server's objects: the workers and the I/O threads stay to
    // answer it, and the state is kept alive for them until the process ends.
    e.pool->Encerrar(false);
    for (auto& t : e.threadsIo) t.detach();
    new std::shared_ptr<Estado>(estado_);
    return false;
  }
  e.pool->Encerrar(true);
  e.vivo.reset();
  e.ioc.stop();
  for (auto& t : e.threadsIo) t.join();
  e.threadsIo.clear();
  return true;
}

}  // namespace vorzo
