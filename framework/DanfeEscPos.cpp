#include "framework/DanfeEscPos.hpp"

#include <mutex>
#include <utility>

#include "platform/Padroes.hpp"

namespace vorzo {

namespace {

// A placeholder that never resolves, until the station sets its own.
constexpr const char* kSitePadrao = "www.zelvano.invalid";

std::mutex& TravaSite() {
  static std::mutex trava;
  return trava;
}

std::string& SiteAtual() {
  static std::string site = kSitePadrao;
  return site;
}

}  // namespace

std::string SiteProduto() {
  std::lock_guard<std::mutex> trava(TravaSite());
  return SiteAtual();
}

void DefinirSiteProduto(std::string site) {
  std::lock_guard<std::mutex> trava(TravaSite());
  SiteAtual() = site.empty() ? std::string(kSitePadrao) : std::move(site);
}

std::unique_ptr<TDanfeEscPos> CriarDanfeEscPos(plataforma::TImpressoraPos& posPrinter) {
  auto danfe = std::make_unique<TDanfeEscPos>();
  danfe->MostraStatus = true;
  danfe->ImprimeEmUmaLinha = true;
  danfe->Site = SiteProduto();
  danfe->Sistema = "ZelvanoPDV";
  danfe->PosPrinter = &posPrinter;
  danfe->DescricaoPagamentos = {.Tipo = true, .Bandeira = true, .Autorizacao = true};
  danfe->ImprimeNomeFantasia = true;
  danfe->CasasDecimaisQuantidade = 3;
  return danfe;
}

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { DefinirSiteProduto({}); });
}  // namespace

}  // namespace vorzo
