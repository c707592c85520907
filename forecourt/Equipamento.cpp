#include "forecourt/Equipamento.hpp"

#include <map>
#include <mutex>

#include "forecourt/drivers/CBC04.hpp"
#include "forecourt/drivers/CBC06.hpp"
#include "forecourt/drivers/ControlTech.hpp"
#include "forecourt/drivers/Eztech.hpp"
#include "forecourt/drivers/Fusion.hpp"
#include "forecourt/drivers/Hiro.hpp"
#include "forecourt/drivers/Horustech.hpp"
#include "forecourt/drivers/IONICS.hpp"
#include "forecourt/drivers/VLTECH.hpp"
#include "framework/Erro.hpp"
#include "platform/Padroes.hpp"

namespace vorzo::equipamento {

TBico* TListaBicos::PorCodigoConcentrador(std::string_view codigo) {
  for (TBico& b : bicos_)
    if (b.bic_ds_concentrador == codigo) return &b;
  return nullptr;
}

namespace {

template <class Driver>
PEquipamento Fabrica(const CriacaoDriver& criacao) {
  return std::make_shared<Driver>(criacao);
}

// The driver table. A driver's own code puts its factory in its row; a row without one names a
// protocol this build has no driver for.
std::vector<LinhaDriver> LinhasProprias() {
  return {
      {"IDENTFID2", false, FlagRelogio::AtualizarHorario, Fabrica<TCBC06>},
      {"CBCPROTOCOLO", false, FlagRelogio::AtualizarHorario, Fabrica<TCBC04>},
      {"CTECH", false, FlagRelogio::Nenhum, Fabrica<TControlTech>},
      {"IONICS", true, FlagRelogio::Nenhum, Fabrica<TIONICS>},
      {"EZTECH", true, FlagRelogio::AtualizarHorario, Fabrica<TEztech>},
      {"HIRO", true, FlagRelogio::Nenhum, Fabrica<THIRO>},
      {"FUSION", true, FlagRelogio::Nenhum, Fabrica<TFusion>},
      {"VLTECH", true, FlagRelogio::Nenhum, Fabrica<TVLTECH>},
      {"HORUSTECH", true, FlagRelogio::Sempre, Fabrica<THORUSTECH>},
  };
}

std::mutex g_mutex;
std::map<std::string, FabricaEquipamento, std::less<>> g_substitutas;

}  // namespace

std::vector<LinhaDriver> TabelaDrivers() {
  std::vector<LinhaDriver> linhas = LinhasProprias();
  std::lock_guard l(g_mutex);
  for (LinhaDriver& linha : linhas) {
    auto it = g_substitutas.find(linha.protocolo);
    if (it != g_substitutas.end()) linha.fabrica = it->second;
  }
  return linhas;
}

std::optional<LinhaDriver> LinhaDoProtocolo(std::string_view protocolo) {
  for (LinhaDriver& linha : TabelaDrivers())
    if (linha.protocolo == protocolo) return std::move(linha);
  return std::nullopt;
}

void DefinirFabricaDriver(std::string_view protocolo, FabricaEquipamento fabrica) {
  bool existe = false;
  for (const LinhaDriver& linha : LinhasProprias()) existe = existe || linha.protocolo == protocolo;
  if (!existe) throw Erro("Protocolo sem linha na tabela de drivers: " + std::string(protocolo));
  std::lock_guard l(g_mutex);
  if (fabrica)
    g_substitutas[std::string(protocolo)] = std::move(fabrica);
  else
    g_substitutas.erase(std::string(protocolo));
}

namespace {
[[maybe_unused]] const bool kRestauravel = plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] {
  std::lock_guard l(g_mutex);
  g_substitutas.clear();
});
}  // namespace

}  // namespace vorzo::equipamento
