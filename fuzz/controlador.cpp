// The replies of the text-protocol controllers (CBC-06, CBC-04, Horustech) to their drivers: the
// input's first byte picks the driver and its settings, the rest, cut at NUL bytes, is what the
// controller answers to each command in turn.
#include <deque>
#include <memory>

#include "forecourt/DmDevice.hpp"
#include "forecourt/drivers/CBC04.hpp"
#include "forecourt/drivers/CBC06.hpp"
#include "forecourt/drivers/Horustech.hpp"
#include "framework/Relogio.hpp"
#include "fuzz/Alvos.hpp"
#include "platform/Erro.hpp"
#include "platform/TransportesImpressora.hpp"

namespace vorzo::fuzz {

namespace {

using namespace vorzo::equipamento;

// A controller that answers each command with the next reply of the input, and nothing once they
// ran out.
class ControladorNaMemoria : public plataforma::ITransporteImpressora {
 public:
  explicit ControladorNaMemoria(std::shared_ptr<std::deque<std::string>> respostas)
      : respostas_(std::move(respostas)) {}
  void Abrir() override { aberto_ = true; }
  void Fechar() override { aberto_ = false; }
  bool Aberto() const override { return aberto_; }
  void Escrever(std::string_view) override {
    if (respostas_->empty()) return;
    pendente_ += respostas_->front();
    respostas_->pop_front();
  }
  bool Bidirecional() const override { return true; }
  std::string Ler(std::size_t maximo, int) override {
    std::string r = pendente_.substr(0, maximo);
    pendente_.erase(0, r.size());
    return r;
  }
  std::string Descricao() const override { return "MEMORIA"; }

 private:
  std::shared_ptr<std::deque<std::string>> respostas_;
  std::string pendente_;
  bool aberto_ = false;
};

// The driver with its port reachable, to hand it the controller in memory.
template <class D>
class NaMemoria : public D {
 public:
  using D::D;
  void Ligar(std::shared_ptr<std::deque<std::string>> respostas) {
    this->vDevice.DefinirFabricaTransporte([respostas](const std::string&) {
      return std::make_unique<ControladorNaMemoria>(respostas);
    });
  }
};

TBico Bico(const std::string& codigo, const std::string& virgula) {
  TBico b;
  b.bic_ds_referencia = codigo;
  b.bic_ds_concentrador = codigo;
  b.bic_ds_cod_virgula = virgula;
  b.bic_cd_casas_cbc = 2;
  b.bic_fl_ativo = "S";
  return b;
}

template <class D>
void Exercitar(TModeloEquipamento modelo, TTipoStringFull tipo, std::shared_ptr<std::deque<std::string>> respostas) {
  CriacaoDriver criacao;
  criacao.bicos = std::make_shared<TListaBicos>();
  criacao.bicos->Substituir({Bico("01", "2"), Bico("0A", "3")});
  NaMemoria<D> driver(criacao);
  driver.Ligar(respostas);
  // Each step on its own: a step refusing what it read must not keep the next from being read.
  auto passo = [](auto&& f) {
    try {
      f();
    } catch (const vorzo::Erro&) {
    }
  };
  bool conectado = false;
  passo([&] { conectado = driver.Conectar(modelo, TEquipamentoProtocolo::TCP, tipo, "4000", "127.0.0.1"); });
  if (!conectado) return;
  passo([&] {
    if (std::unique_ptr<TAbastecimento> a = driver.LerAbastecimento(0)) driver.IncrementarPonteiroAbastecimento(*a);
  });
  passo([&] { (void)driver.LerStatus(); });
  passo([&] { (void)driver.LeituraTotaisBico("01"); });
  passo([&] { (void)driver.AlteraPreco("01", 5.999, TNivelPreco::PRECO_A); });
  passo([&] { (void)driver.Preset("0A", 50.0); });
  passo([&] { (void)driver.AlteraEstadoBico("01", TEquipamentoModoBomba::Bloqueia); });
  passo([&] { (void)driver.LerCartaoNaoCadastrado(); });
  passo([&] { (void)driver.ConsultarListaCartoesIdentificacao(); });
  passo([&] { if (std::unique_ptr<TAbastecimento> a = driver.LerAbastecimento(1)) driver.IncrementarPonteiroAbastecimento(*a); });
}

}  // namespace

void Controlador(std::string_view entrada) {
  if (entrada.empty()) return;
  // The protocol's waits are the controller's pace: in memory every reply is already there.
  DefinirEspera([](std::chrono::milliseconds) {});
  const unsigned char seletor = static_cast<unsigned char>(entrada[0]);
  auto respostas = std::make_shared<std::deque<std::string>>();
  std::string_view resto = entrada.substr(1);
  for (std::size_t fim; (fim = resto.find('\0')) != std::string_view::npos; resto.remove_prefix(fim + 1))
    respostas->emplace_back(resto.substr(0, fim));
  respostas->emplace_back(resto);
  const TTipoStringFull tipo = static_cast<TTipoStringFull>((seletor / 3) % 3);
  const TModeloEquipamento modelo = (seletor / 9) % 2 ? TModeloEquipamento::HORUSTECH : TModeloEquipamento::CBC;
  switch (seletor % 3) {
    case 0: Exercitar<TCBC06>(modelo, tipo, respostas); break;
    case 1: Exercitar<TCBC04>(modelo, tipo, respostas); break;
    default: Exercitar<THORUSTECH>(TModeloEquipamento::HORUSTECH, tipo, respostas); break;
  }
  DefinirEspera({});
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Controlador)
