#pragma once
// What the forecourt reaches outside itself, in one record: the database connection of the
// reading cycle with the bounds of its statements, the wait of retries and of the controllers'
// reply windows, this machine's identity (which controllers it owns), the process restart, the
// random source of preset numbers, the driver table, the port settings of serial and TCP
// controllers and the COM servers.
// The host of the reading cycle and the pump preset each build one from the process's defaults
// (AmbientePistaPadrao) and hand it to TAutomacao, the controllers and, through CriacaoDriver,
// every driver; a test builds its own, so no forecourt test changes process state.
//
// The clock stays the framework's (framework/Relogio.hpp): stored entities stamp their rows with
// it far from any environment.
//
// Thread safety: the record is not changed once it is shared (PAmbientePista points to const);
// its functions are called on the thread of the caller (the cycle's, or a preset call's). The
// COM servers lock themselves (drivers/ServidorCom.hpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forecourt/Equipamento.hpp"
#include "forecourt/drivers/ServidorCom.hpp"
#include "framework/Banco.hpp"
#include "platform/TransportesImpressora.hpp"

namespace vorzo {

class TConexao;
class TParada;

inline constexpr int kLimiteSlotsCartoesPadrao = 10000;
// How long the session of a reading host whose machine died or lost its link may live on.
inline constexpr std::chrono::seconds kLimiteSessaoCicloPadrao{60};

// The TCP bounds that end, within `limite`, a connection whose other end went silent: keepalive
// probes after half of it without traffic, then up to six more a few seconds apart, and unsent
// or unacknowledged data given up at the whole of it. Both ends of the reading cycle's
// connection take them: the client in libpq's parameters, the server on the session.
TKeepaliveConexao KeepaliveDoLimite(std::chrono::seconds limite);

struct TAmbientePista {
  // A new connection to the station's database; null or an exception when none can be made.
  std::function<std::unique_ptr<TConexao>()> conectar;
  std::function<void(std::chrono::milliseconds)> esperar;
  // The identity a controller's con_ds_mac must hold for this machine to read it.
  std::function<std::string()> maquina;
  // Restarts the process; may return (then the caller raises).
  std::function<void()> reiniciar;
  // A number from 0 to 999 (the Fusion preset's request number).
  std::function<std::int32_t()> sortear;
  // The rows in the order they are tried.
  std::vector<equipamento::LinhaDriver> drivers;
  // Serial port names and TCP time-outs, as the receipt printers take them.
  plataforma::ConfiguracaoTransportes portas;
  // Never null in an environment built by AmbientePistaPadrao.
  std::shared_ptr<equipamento::TServidoresCom> servidoresCom;
  // The most card slots one scan of a controller reads before it gives up.
  int limiteSlotsCartoes = kLimiteSlotsCartoesPadrao;
  // The bounds of the reading cycle's statements: how long one waits for a row another session
  // holds (a POS transaction on a nozzle or tank), and how long one may run at all. A fueling
  // whose statements run into either stays unconfirmed and is stored on a later pass.
  std::chrono::milliseconds esperaBloqueioCiclo{5000};
  std::chrono::milliseconds limiteComandoCiclo{15000};
  // How long a host that died with its machine, or lost its link, keeps its session and with it
  // the locks of its controllers: the server ends the session within it (KeepaliveDoLimite, set
  // on the session by the cycle), and a host refused at start tries again for about as long.
  std::chrono::seconds limiteSessaoCiclo = kLimiteSessaoCicloPadrao;

  // The row of a protocol text (exact, letter case and blanks count); nothing when none names it.
  std::optional<equipamento::LinhaDriver> LinhaDoProtocolo(std::string_view protocolo) const;
  // The factory of the row of that protocol replaced; raises Erro when no row names it.
  void SubstituirFabrica(std::string_view protocolo, equipamento::FabricaEquipamento fabrica);
};
using PAmbientePista = std::shared_ptr<const TAmbientePista>;

// The process's own: the framework's connection factory ("getConexao1", its socket bounded by
// KeepaliveDoLimite(limiteSessao), its attempts ended by `parada` when one is given, with
// ErroParadaPedida), wait, machine identity and restart, a random source, the drivers of this
// build, the port settings of the moment and no COM server. `parada` outlives the environment.
TAmbientePista AmbientePistaPadrao(std::chrono::seconds limiteSessao = kLimiteSessaoCicloPadrao,
                                   const TParada* parada = nullptr);
// The environment given, or the process's own when none was.
PAmbientePista AmbienteOuPadrao(PAmbientePista ambiente);

}  // namespace vorzo
