// The PIN pad's ABECS frame reader: the input is everything the device sends back while the link
// is opened, a message shown, a key awaited and the link closed.
#include "fuzz/Alvos.hpp"
#include "platform/Erro.hpp"
#include "platform/PinPad.hpp"

namespace vorzo::fuzz {

void Pinpad(std::string_view entrada) {
  auto estado = std::make_shared<plataforma::TransporteMemoria::Estado>();
  estado->pendente = std::string(entrada);
  fiscal::TConfiguracaoPinPad config;
  // No wait: a reply ends where the input does.
  config.esperaResposta = std::chrono::milliseconds(0);
  config.esperaTecla = std::chrono::milliseconds(0);
  try {
    fiscal::TPinPadAbecs pinpad(config, [estado](const std::string&) {
      return std::make_unique<plataforma::TransporteMemoria>(estado);
    });
    pinpad.Abrir("COM1");
    pinpad.Exibir("AGUARDE");
    const std::string tecla = pinpad.AguardarTecla(std::chrono::milliseconds(0));
    Exigir(tecla.size() <= 2, "a key code longer than its field");
    pinpad.Fechar();
  } catch (const vorzo::Erro&) {
  }
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Pinpad)
