#include "forecourt/drivers/TabelaDrivers.hpp"

#include <memory>

#include "forecourt/drivers/CBC04.hpp"
#include "forecourt/drivers/CBC06.hpp"
#include "forecourt/drivers/ControlTech.hpp"
#include "forecourt/drivers/Eztech.hpp"
#include "forecourt/drivers/Fusion.hpp"
#include "forecourt/drivers/Hiro.hpp"
#include "forecourt/drivers/Horustech.hpp"
#include "forecourt/drivers/IONICS.hpp"
#include "forecourt/drivers/VLTECH.hpp"

namespace vorzo::equipamento {

namespace {

template <class Driver>
PEquipamento Fabrica(const CriacaoDriver& criacao) {
  return std::make_shared<Driver>(criacao);
}

}  // namespace

// A driver's own code puts its factory in its row; a row without one names a protocol this build
// has no driver for.
std::vector<LinhaDriver> TabelaDriversPadrao() {
  return {
      {"IDENTFID2", false, FlagRelogio::AtualizarHorario, Fabrica<TCBC06>},
      // The CBC04 price command has no level: a level B or C price would become the pump's price.
      {"CBCPROTOCOLO", false, FlagRelogio::AtualizarHorario, Fabrica<TCBC04>, false},
      {"CTECH", false, FlagRelogio::Nenhum, Fabrica<TControlTech>},
      {"IONICS", true, FlagRelogio::Nenhum, Fabrica<TIONICS>},
      {"EZTECH", true, FlagRelogio::AtualizarHorario, Fabrica<TEztech>},
      {"HIRO", true, FlagRelogio::Nenhum, Fabrica<THIRO>},
      {"FUSION", true, FlagRelogio::Nenhum, Fabrica<TFusion>},
      {"VLTECH", true, FlagRelogio::Nenhum, Fabrica<TVLTECH>},
      {"HORUSTECH", true, FlagRelogio::Sempre, Fabrica<THORUSTECH>},
  };
}

}  // namespace vorzo::equipamento
