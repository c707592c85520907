#include "forecourt/AmbientePista.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "forecourt/drivers/TabelaDrivers.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/Erro.hpp"
#include "framework/Relogio.hpp"
#include "framework/UtilsDB.hpp"

namespace vorzo {

using namespace equipamento;

std::optional<LinhaDriver> TAmbientePista::LinhaDoProtocolo(std::string_view protocolo) const {
  for (const LinhaDriver& linha : drivers)
    if (linha.protocolo == protocolo) return linha;
  return std::nullopt;
}

void TAmbientePista::SubstituirFabrica(std::string_view protocolo, FabricaEquipamento fabrica) {
  for (LinhaDriver& linha : drivers)
    if (linha.protocolo == protocolo) {
      linha.fabrica = std::move(fabrica);
      return;
    }
  throw Erro("Protocolo sem linha na tabela de drivers: " + std::string(protocolo));
}

TKeepaliveConexao KeepaliveDoLimite(std::chrono::seconds limite) {
  const int total = static_cast<int>(std::max<std::chrono::seconds::rep>(limite.count(), 2));
  TKeepaliveConexao k;
  k.ociosoSegundos = total / 2;
  const int resto = total - k.ociosoSegundos;
  k.sondagens = std::clamp(resto, 1, 6);
  k.intervaloSegundos = std::max(1, resto / k.sondagens);
  k.semRespostaMs = total * 1000;
  return k;
}

TAmbientePista AmbientePistaPadrao(std::chrono::seconds limiteSessao, const TParada* parada) {
  TAmbientePista a;
  a.limiteSessaoCiclo = limiteSessao;
  a.conectar = [keepalive = KeepaliveDoLimite(limiteSessao), parada] {
    return parada ? UtilsDB::getConexao("getConexao1", *parada, keepalive) : UtilsDB::getConexao("getConexao1", keepalive);
  };
  a.esperar = [](std::chrono::milliseconds d) { Esperar(d); };
  a.maquina = [] { return LerMachineGuid(); };
  a.reiniciar = [] { ReiniciaProcesso(); };
  a.sortear = [] {
    thread_local std::mt19937 gerador{std::random_device{}()};
    return std::uniform_int_distribution<std::int32_t>(0, 999)(gerador);
  };
  a.drivers = TabelaDriversPadrao();
  a.portas = plataforma::ConfiguracaoTransportesAtual();
  a.servidoresCom = std::make_shared<TServidoresCom>();
  return a;
}

PAmbientePista AmbienteOuPadrao(PAmbientePista ambiente) {
  if (ambiente) return ambiente;
  return std::make_shared<const TAmbientePista>(AmbientePistaPadrao());
}

}  // namespace vorzo
