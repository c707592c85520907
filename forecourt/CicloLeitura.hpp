#pragma once
// The host of the forecourt reading cycle, the executable ZelvanoVorzoPista: one TAutomacao on the
// service's station (the service's settings file and root, a log of its own), one pass after
// another with a pause between them, until SIGTERM or SIGINT ends it after the pass under way.
// systemd runs it beside the service, which never starts it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "framework/Relogio.hpp"
#include "platform/Processos.hpp"

namespace vorzo {

class TIniArquivo;

inline constexpr const char* kNomeHostLeitura = "ZelvanoVorzoPista";
// The settings file the host reads beside its executable (Conf/<name>.ini), as the service does.
inline constexpr const char* kNomeConfiguracaoServico = "ZelvanoVorzo";
// The exit code of a host whose cycle could not start or asked for a restart: systemd starts it
// again, and the journal has the reason.
inline constexpr int kCodigoFalhaHost = 1;

struct TConfiguracaoCicloLeitura {
  // Between the end of one pass and the start of the next.
  std::chrono::milliseconds pausa{1000};
  // How long the session of a host whose machine died, or lost its link, may keep the
  // controllers (TAmbientePista::limiteSessaoCiclo).
  std::chrono::seconds limiteSessao{60};
};

// Section "SERVICO" of the settings file: PAUSA_LEITURA_MS (0 to 60000) and
// LIMITE_SESSAO_PERDIDA_S (2 to 7200); another value keeps the default and is logged.
TConfiguracaoCicloLeitura LerConfiguracaoCicloLeitura(const TIniArquivo& ini);

// A request to stop the cycle, from any thread; it cuts a pause short.
class TParadaCiclo {
 public:
  void Pedir(int sinal = 0);
  bool Pedida() const;
  // The signal that asked for the stop; 0 when none did.
  int Sinal() const;
  // Waits up to `pausa` or until a stop is asked for; true when one was (also before the call).
  bool Esperar(std::chrono::milliseconds pausa);
  // The same stop for the waits outside the loop (the database's attempts at the start).
  const TParada& Interrupcao() const { return interrupcao_; }

 private:
  TParada interrupcao_;
  mutable std::mutex mutex_;
  std::condition_variable pedido_;
  bool pedida_ = false;
  int sinal_ = 0;
};

// Passes one after another, `pausa` apart, until `parada` is asked for: the pass under way
// finishes and no other starts.
class TCicloLeitura {
 public:
  TCicloLeitura(std::function<void()> passagem, std::chrono::milliseconds pausa, TParadaCiclo& parada);
  // The number of passes run.
  long Executar();

 private:
  std::function<void()> passagem_;
  std::chrono::milliseconds pausa_;
  TParadaCiclo& parada_;
};

// How the restart routine ends the host when the cycle's code asks for a restart: never another
// process (the service's processes, a second host), and this one with kCodigoFalhaHost, so that
// systemd starts it again. While the cycle is being created the request is only recorded and
// returns: the creation then fails with its own reason, which the host reports before it ends.
class TEncerradorHost : public plataforma::IEncerradorProcessos {
 public:
  using TTerminar = std::function<void(int codigo)>;
  // `terminar` ends the process with the code; empty: std::_Exit.
  explicit TEncerradorHost(TTerminar terminar = {});

  // Refused, logged.
  bool Encerrar(int pid) override;
  void EncerrarProprio(int codigo) override;
  // From here on a restart request ends the process at once.
  void CicloIniciado();
  bool ReinicioPedido() const;

 private:
  TTerminar terminar_;
  std::atomic<bool> emCiclo_{false};
  std::atomic<bool> pedido_{false};
};

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it starts later, so that
// only the host's waiting thread receives them and no call of the cycle (a controller's read, a
// database wait) is cut short by one. Called by main before any other thread starts. False when
// the mask cannot be set.
bool BloquearSinaisParada();

// How long a host whose controllers are all read by another process goes on trying before it
// ends: the other may be a host that died, whose session the server ends within the limit.
std::chrono::milliseconds EsperaPorOutroProcesso(std::chrono::seconds limiteSessao);

// The host: the settings, the cycle's restart behaviour, TAutomacao, then the passes until a
// signal. 0 after a stop by SIGTERM or SIGINT; kCodigoFalhaHost when the cycle cannot be created
// (a machine without identity among the reasons) or when its passes found every controller of
// this machine read by another process for EsperaPorOutroProcesso, the reason on standard error
// as well as in the log.
int ExecutarHostLeitura();

}  // namespace vorzo
