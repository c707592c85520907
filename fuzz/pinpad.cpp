// The PIN pad's ABECS frame reader: the input is everything the device sends back while the link
// is opened, a message shown, a key awaited and the link closed.
#include "fuzz/Alvos.hpp"
#include "platform/Erro.hpp"
#include "platform/PinPad.hpp"

namespace vorzo::fuzz {

namespace {

// The device's bytes; once they ran out a read fails as a silent device's wait does (vorzo::Erro),
// so no input waits out a time-out.
class PinPadNaMemoria : public plataforma::ITransporteImpressora {
 public:
  explicit PinPadNaMemoria(std::string_view bytes) : pendente_(bytes) {}
  void Abrir() override { aberto_ = true; }
  void Fechar() override { aberto_ = false; }
  bool Aberto() const override { return aberto_; }
  void Escrever(std::string_view) override {}
  bool Bidirecional() const override { return true; }
  std::string Ler(std::size_t maximo, int) override {
    if (pendente_.empty()) throw vorzo::Erro("PinPad: sem resposta");
    std::string r(pendente_.substr(0, maximo));
    pendente_.remove_prefix(r.size());
    return r;
  }
  std::string Descricao() const override { return "MEMORIA"; }

 private:
  std::string_view pendente_;
  bool aberto_ = false;
};

}  // namespace

void Pinpad(std::string_view entrada) {
  fiscal::TConfiguracaoPinPad config;
  config.esperaResposta = std::chrono::milliseconds(1000);
  try {
    fiscal::TPinPadAbecs pinpad(config, [entrada](const std::string&) { return std::make_unique<PinPadNaMemoria>(entrada); });
    pinpad.Abrir("COM1");
    pinpad.Exibir("AGUARDE");
    const std::string tecla = pinpad.AguardarTecla(std::chrono::milliseconds(1000));
    Exigir(tecla.size() <= 2, "a key code longer than its field");
    pinpad.Fechar();
  } catch (const vorzo::Erro&) {
  }
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Pinpad)
