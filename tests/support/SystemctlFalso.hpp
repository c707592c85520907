#pragma once
// A systemctl stand-in: a shell script in a temporary folder that records each call's arguments
// (one line per call) and answers per verb from files, so a test, the program under test and a
// child process it starts all see the same manager:
//   - start / stop: the unit's ActiveState becomes "active" / "inactive", or the states scripted
//     for that verb are read one per later `show -p ActiveState` (the last one stays);
//   - show -p ActiveState / LoadState --value: the state in its file; LoadState, when not set,
//     is "loaded" while the unit file lies in the unit folder, else "not-found";
//   - show --property=ActiveState,SubState,Result,TimeoutStartUSec: as systemd writes them, from
//     the state's line "ActiveState [SubState [Result]]" (Result "success" when not given) and the
//     start timeout ("2min" unless set); a scripted line is taken by either kind of look;
//   - list-units and the other `show`: the texts given;
//   - every other verb (enable, disable, daemon-reload...) succeeds;
//   - a refused verb writes its text to the error output and exits with code 4.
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
  // by its SubState and Result ("activating auto-restart exit-code").
  void Estado(const std::string& activeState);
  std::string EstadoAtual() const;  // the ActiveState alone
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
