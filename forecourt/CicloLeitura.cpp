#include "forecourt/CicloLeitura.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "forecourt/Automacao.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/PortasMapeadas.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Servicos.hpp"
#include "platform/Versao.hpp"
#include "records/InicioSistema.hpp"

namespace vorzo {

namespace {

constexpr const char* kSecaoServico = "SERVICO";
constexpr const char* kPrefixo = "ZelvanoVorzoPista - ";

// What the journal must show as well as the log: systemd keeps the host's standard error.
void Informar(const std::string& texto) {
  GravarLogErro(kPrefixo + texto);
  std::cerr << kPrefixo << texto << std::endl;
}

// Tells systemd (a unit of Type=notify) where the host stands; nothing without its socket.
void AvisarSystemd(const char* estado) {
  if (plataforma::AvisarSystemd(estado) == plataforma::AvisoSystemd::Falhou)
    GravarLogErro(kPrefixo + std::string("nao foi possivel avisar o systemd: ") + estado);
}

sigset_t SinaisParada() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  return s;
}

// The one thread that receives SIGTERM and SIGINT (blocked everywhere else): it turns them into a
// stop request. It looks for its own end a few times a second.
class TEsperaSinais {
 public:
  explicit TEsperaSinais(TParadaCiclo& parada)
      : thread_([this, &parada] {
          const sigset_t sinais = SinaisParada();
          const timespec passo{0, 100'000'000};
          while (!fim_.load()) {
            siginfo_t info{};
            const int sinal = ::sigtimedwait(&sinais, &info, &passo);
            if (sinal <= 0) continue;
            GravarLog(kPrefixo + std::string("sinal ") + std::to_string(sinal) +
                      " recebido: encerrando ao fim da passagem em curso");
            AvisarSystemd(plataforma::kParandoSystemd);
            parada.Pedir(sinal);
          }
        }) {}
  ~TEsperaSinais() {
    fim_.store(true);
    thread_.join();
  }
  TEsperaSinais(const TEsperaSinais&) = delete;
  TEsperaSinais& operator=(const TEsperaSinais&) = delete;

 private:
  std::atomic<bool> fim_{false};
  std::thread thread_;
};

}  // namespace

// ---- Settings ----

TConfiguracaoCicloLeitura LerConfiguracaoCicloLeitura(const TIniArquivo& ini) {
  TConfiguracaoCicloLeitura c;
  // A key's text read as a number within its bounds; another text (logged): nothing.
  const auto dentro = [](const char* chave, const std::string& texto, int64_t minimo, int64_t maximo,
                         int64_t padrao) -> std::optional<int64_t> {
    if (const auto valor = LerInteiro(Trim(texto), minimo, maximo)) return valor;
    GravarLog(kPrefixo + std::string("valor invalido para ") + chave + " em [" + kSecaoServico + "]: '" + Trim(texto) +
              "'; usando " + std::to_string(padrao));
    return std::nullopt;
  };
  if (ini.TemChave(kSecaoServico, "PAUSA_LEITURA_MS"))
    if (const auto ms = dentro("PAUSA_LEITURA_MS", ini.Ler(kSecaoServico, "PAUSA_LEITURA_MS"), 0, 60000,
                               c.pausa.count()))
      c.pausa = std::chrono::milliseconds(*ms);
  if (ini.TemChave(kSecaoServico, "LIMITE_SESSAO_PERDIDA_S"))
    if (const auto s = dentro("LIMITE_SESSAO_PERDIDA_S", ini.Ler(kSecaoServico, "LIMITE_SESSAO_PERDIDA_S"), 2, 7200,
                              c.limiteSessao.count()))
      c.limiteSessao = std::chrono::seconds(*s);
  return c;
}

std::chrono::milliseconds EsperaPorOutroProcesso(std::chrono::seconds limiteSessao) {
  // A quarter more than the limit: the server's last probe, and a pass to take the lock after it.
  return std::chrono::duration_cast<std::chrono::milliseconds>(limiteSessao) * 5 / 4;
}

// ---- Stop ----

void TParadaCiclo::Pedir(int sinal) {
  {
    std::lock_guard l(mutex_);
    if (!pedida_) sinal_ = sinal;
    pedida_ = true;
  }
  pedido_.notify_all();
  interrupcao_.Pedir();
}

bool TParadaCiclo::Pedida() const {
  std::lock_guard l(mutex_);
  return pedida_;
}

int TParadaCiclo::Sinal() const {
  std::lock_guard l(mutex_);
  return sinal_;
}

bool TParadaCiclo::Esperar(std::chrono::milliseconds pausa) {
  std::unique_lock l(mutex_);
  return pedido_.wait_for(l, pausa, [this] { return pedida_; });
}

// ---- The loop ----

TCicloLeitura::TCicloLeitura(std::function<void()> passagem, std::chrono::milliseconds pausa, TParadaCiclo& parada)
    : passagem_(std::move(passagem)), pausa_(pausa), parada_(parada) {}

long TCicloLeitura::Executar() {
  long passagens = 0;
  while (!parada_.Pedida()) {
    passagem_();
    ++passagens;
    if (parada_.Esperar(pausa_)) break;
  }
  return passagens;
}

// ---- Restart ----

TEncerradorHost::TEncerradorHost(TTerminar terminar) : terminar_(std::move(terminar)) {
  if (!terminar_) terminar_ = [](int codigo) { std::_Exit(codigo); };
}

bool TEncerradorHost::Encerrar(int pid) {
  GravarLog(kPrefixo + std::string("reinicio: o processo ") + std::to_string(pid) +
            " nao e encerrado; so este processo termina");
  return false;
}

void TEncerradorHost::EncerrarProprio(int) {
  pedido_.store(true);
  if (!emCiclo_.load()) return;
  // The restart routine wrote the log out before it came here; the line below goes straight to the
  // file.
  Informar("reinicio pedido pelo ciclo de leitura: o processo termina com o codigo " +
           std::to_string(kCodigoFalhaHost) + " para o systemd inicia-lo de novo");
  terminar_(kCodigoFalhaHost);
}

void TEncerradorHost::CicloIniciado() { emCiclo_.store(true); }

bool TEncerradorHost::ReinicioPedido() const { return pedido_.load(); }

// ---- The host ----

bool BloquearSinaisParada() {
  const sigset_t sinais = SinaisParada();
  return ::pthread_sigmask(SIG_BLOCK, &sinais, nullptr) == 0;
}

int ExecutarHostLeitura() {
  // A controller that hangs up while it is written to must not end the host.
  ::signal(SIGPIPE, SIG_IGN);
  if (!BloquearSinaisParada()) {
    Informar("nao foi possivel tratar os sinais");
    return kCodigoFalhaHost;
  }
  TParadaCiclo parada;
  TEsperaSinais sinais(parada);

  GravarLog(kPrefixo + std::string(kNomeHostLeitura) + " " + versao::FileVersion + " iniciando");
  const std::filesystem::path arquivo = ArquivoConfiguracaoBanco();
  CarregarPortasMapeadas(arquivo);
  const TConfiguracaoCicloLeitura configuracao = LerConfiguracaoCicloLeitura(TIniArquivo::Abrir(arquivo));
  GravarLog(kPrefixo + std::string("configuracao ") + arquivo.string() + ", pausa entre passagens de " +
            std::to_string(configuracao.pausa.count()) + " ms, sessao de um host perdido encerrada em ate " +
            std::to_string(configuracao.limiteSessao.count()) + " s");

  auto encerrador = std::make_shared<TEncerradorHost>();
  DefinirEncerradorProcessos(encerrador);
  std::unique_ptr<TAutomacao> automacao;
  try {
    // After the port settings are loaded: the environment takes them as they are now.
    automacao = std::make_unique<TAutomacao>(std::make_shared<const TAmbientePista>(
        AmbientePistaPadrao(configuracao.limiteSessao, &parada.Interrupcao())));
  } catch (const ErroParadaPedida&) {
    // The signal's line is in the log already; this one says the start never came to the cycle.
    GravarLog(kPrefixo + std::string("parada pedida durante as tentativas de conexao do inicio: nenhuma passagem"));
    EncerrarLog();
    return 0;
  } catch (const std::exception& e) {
    Informar(std::string("o ciclo de leitura nao pode comecar: ") + e.what());
    EncerrarLog();
    return kCodigoFalhaHost;
  }
  if (encerrador->ReinicioPedido()) {
    Informar("o ciclo de leitura pediu um reinicio ao comecar");
    EncerrarLog();
    return kCodigoFalhaHost;
  }
  encerrador->CicloIniciado();
  // Connected to the station's database with its controllers listed: the unit is active.
  AvisarSystemd(plataforma::kProntoSystemd);
  std::cout << kNomeHostLeitura << " " << versao::FileVersion << ": ciclo de leitura a cada "
            << configuracao.pausa.count() << " ms" << NotaDoLog() << std::endl;

  long passagens = 0;
  bool deOutroProcesso = false;
  const std::chrono::milliseconds espera = EsperaPorOutroProcesso(configuracao.limiteSessao);
  std::optional<std::chrono::steady_clock::time_point> recusadoDesde;
  try {
    TCicloLeitura ciclo(
        [&] {
          automacao->ProcessoLeitura();
          if (!automacao->ConcentradoresComOutroProcesso()) {
            recusadoDesde.reset();
            return;
          }
          // Another process reads all there is to read. It may be a host that died with its
          // machine, whose session the server has not ended yet: this one tries again until it
          // would have, and only then leaves the controllers to the other.
          const auto agora = std::chrono::steady_clock::now();
          if (!recusadoDesde) {
            recusadoDesde = agora;
            GravarLog(kPrefixo + std::string("todos os concentradores desta maquina ja sao lidos por outro processo: "
                                             "tentando de novo por ate ") +
                      std::to_string(espera.count() / 1000) + " s");
          } else if (agora - *recusadoDesde >= espera) {
            deOutroProcesso = true;
            parada.Pedir();
          }
        },
        configuracao.pausa, parada);
    passagens = ciclo.Executar();
  } catch (const std::exception& e) {
    // A pass never raises; should one, systemd starts a fresh host.
    Informar(std::string("o ciclo de leitura falhou: ") + e.what());
    EncerrarLog();
    return kCodigoFalhaHost;
  }
  if (deOutroProcesso) {
    Informar("todos os concentradores desta maquina ja sao lidos por outro processo (outro " +
             std::string(kNomeHostLeitura) + " nesta maquina ou numa com a mesma identidade): nada a ler");
    automacao.reset();
    EncerrarLog();
    return kCodigoFalhaHost;
  }
  GravarLog(kPrefixo + std::string("encerrado depois de ") + std::to_string(passagens) + " passagem(ns)");
  automacao.reset();
  EncerrarLog();
  return 0;
}

}  // namespace vorzo
