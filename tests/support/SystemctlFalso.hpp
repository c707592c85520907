#pragma once
// A systemctl stand-in: a shell script in a temporary folder that records each call's arguments
// (one line per call) and answers per verb from files, so a test, the program under test and a
// child process it starts all see the same manager:
//   - start / stop: the unit's ActiveState becomes "active" / "inactive", or the states scripted
//     for that verb are read one per later `show -p ActiveState` (the last one stays); or, for a
//     unit set to fail in a cycle, each look answers by the time since the start, as systemd
//     restarting a unit that fails at every run (see FalharEmCiclo);
//   - reset-failed: NRestarts back to 0 and a "failed" unit "inactive";
//   - show -p ActiveState / LoadState --value: the state in its file; LoadState, when not set,
//     is "loaded" while the unit file lies in the unit folder, else "not-found";
//   - show --property=ActiveState,SubState,Result,NRestarts,TimeoutStartUSec: as systemd writes
//     them, from the state's line "ActiveState [SubState [Result]]" (Result "success" when not
//     given), the restart count (0 unless set) and the start timeout ("2min" unless set); a
//     scripted line is taken by either kind of look;
//   - list-units and the other `show`: the texts given;
//   - every other verb (enable, disable, daemon-reload...) succeeds;
//   - a refused verb writes its text to the error output and exits with code 4.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Suporte.hpp"

namespace vorzo::teste {

class SystemctlFalso {
 public:
  // `pastaUnidades`: where the unit file is looked for (empty: LoadState only as set).
  explicit SystemctlFalso(std::filesystem::path pastaUnidades = {});

  const std::filesystem::path& Caminho() const { return script_; }
  const std::filesystem::path& Pasta() const { return pasta_.caminho(); }

  // The unit's ActiveState from now on ("active", "inactive", "activating"...), optionally followed
  // by its SubState and Result ("activating auto-restart exit-code"); a failing cycle under way ends.
  void Estado(const std::string& activeState);
  std::string EstadoAtual() const;  // the ActiveState alone
  // From the next start, every run of the unit fails as under systemd with Restart=always: it is
  // "activating" (SubState start, Result success) for `iniciando`, "active" (running) for `ativo`,
  // "failed" (Result exit-code) for `falho`, then "activating" (auto-restart, exit-code) for
  // `esperaReinicio`, after which the next run starts, NRestarts one higher and Result "success"
  // again. It goes on until a stop, which keeps the count reached.
  void FalharEmCiclo(std::chrono::milliseconds iniciando, std::chrono::milliseconds ativo,
                     std::chrono::milliseconds falho, std::chrono::milliseconds esperaReinicio);
  // From the next start the unit starts as it should (the cycle's current run goes on until a stop).
  void Consertar();
  // The NRestarts answered until the next start of a cycle or reset-failed.
  void Reinicios(int nRestarts);
  // The TimeoutStartUSec answered from now on, as systemctl writes it ("2min", "1s").
  void LimiteInicio(const std::string& timeoutStartUSec);
  // The LoadState answered from now on ("loaded", "not-found"); empty: from the unit file.
  void Carga(const std::string& loadState);
  // What `verbo` ("start", "stop") leaves: the state lines read one per later look.
  void Roteiro(const std::string& verbo, const std::vector<std::string>& estados);
  // `verbo` fails from now on with `texto` on its error output ("falhou <verbo>" by default).
  void Recusar(const std::string& verbo, const std::string& texto = "");
  void Aceitar(const std::string& verbo);
  // The output of `list-units` and of a `show` that asks no single state.
  void Listagem(const std::string& texto);
  void Show(const std::string& texto);

  // Each call's arguments, in order.
  std::vector<std::string> Chamadas() const;
  std::string TextoChamadas() const;
  void EsquecerChamadas();

 private:
  PastaTemporaria pasta_;
  std::filesystem::path script_;
};

}  // namespace vorzo::teste
