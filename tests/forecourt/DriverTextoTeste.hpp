#pragma once
// The fixture of the text-protocol driver tests: the simulated controller on loopback and on a
// pseudo-terminal (mapped as COM5 in the drivers' environment), the clock stopped on 16/12/2026 10:30 (a Wednesday), and
// the protocol's waits shortened tenfold but kept in order and recorded, so that each command's
// time-out can be checked.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "forecourt/AmbientePista.hpp"
#include "forecourt/Equipamento.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "platform/TransportesImpressora.hpp"
#include "support/ConcentradorSimulado.hpp"
#include "support/Suporte.hpp"

namespace vorzo::equipamento {

class DriverTextoTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    RedefinirEstadoLog();
    ambiente_->esperar = [this](std::chrono::milliseconds d) {
      {
        std::lock_guard l(m_);
        esperas_.push_back(d);
      }
      std::this_thread::sleep_for(d >= std::chrono::milliseconds(100) ? d / 10 : std::chrono::milliseconds(1));
    };
    ambiente_->portas.portasMapeadas["COM5"] = sim_.DispositivoSerial();
    Relogio(2026, 12, 16, 10, 30);
  }
  void TearDown() override {
    relogio_.reset();
    RedefinirEstadoLog();
  }

  void Relogio(int ano, int mes, int dia, int hora, int minuto) {
    relogio_.reset();
    relogio_ = std::make_unique<teste::RelogioParado>(ano, mes, dia, hora, minuto);
  }

  static TBico Bico(const std::string& codigo, const std::string& virgula, int32_t fusion = 0,
                    const std::string& referencia = "01") {
    TBico b;
    b.bic_ds_referencia = referencia;
    b.bic_ds_concentrador = codigo;
    b.bic_ds_cod_virgula = virgula;
    b.bic_cd_fusion_bico = fusion;
    return b;
  }

  // A driver of the table's row for the protocol, connected over TCP (main port) or the terminal.
  PEquipamento Conectado(const std::string& protocolo, TModeloEquipamento modelo, TTipoStringFull tipo,
                         std::vector<TBico> bicos = {}, bool serial = false, bool lerStatus = false) {
    const std::optional<LinhaDriver> linha = ambiente_->LinhaDoProtocolo(protocolo);
    EXPECT_TRUE(linha && linha->fabrica) << protocolo;
    if (!linha || !linha->fabrica) return nullptr;
    CriacaoDriver criacao;
    criacao.bicos = std::make_shared<TListaBicos>();
    criacao.bicos->Substituir(std::move(bicos));
    criacao.lerStatus = lerStatus;
    criacao.ambiente = ambiente_;
    PEquipamento d = linha->fabrica(criacao);
    const bool ok = serial ? d->Conectar(modelo, TEquipamentoProtocolo::Serial, tipo, "5", "")
                           : d->Conectar(modelo, TEquipamentoProtocolo::TCP, tipo,
                                         std::to_string(sim_.PortaPrincipal()), "127.0.0.1");
    EXPECT_TRUE(ok);
    return d;
  }

  // The requests that came after the first `desde`, waiting briefly for `quantos` of them.
  std::vector<std::string> Pedidos(std::size_t desde, std::size_t quantos = 0) {
    std::vector<std::string> r;
    const auto todos = quantos ? sim_.AguardarPedidos(desde + quantos) : sim_.Pedidos();
    for (std::size_t i = desde; i < todos.size(); ++i) r.push_back(todos[i].bytes);
    return r;
  }
  std::size_t Recebidos() { return sim_.Pedidos().size(); }

  // The first wait of every exchange since the last call: t + 100 ms of its command.
  std::vector<std::chrono::milliseconds> Janelas() {
    std::lock_guard l(m_);
    std::vector<std::chrono::milliseconds> r;
    for (auto d : esperas_)
      if (d >= std::chrono::milliseconds(100)) r.push_back(d);
    esperas_.clear();
    return r;
  }
  void LimparJanelas() {
    std::lock_guard l(m_);
    esperas_.clear();
  }

  static bool NoLog(const std::string& trecho) {
    return teste::LerLog().find(RemoverAcentos(trecho)) != std::string::npos;
  }

  teste::RaizTemporaria raiz_;
  teste::ConcentradorSimulado sim_;
  // The drivers' waits and ports; a test may change it between exchanges.
  std::shared_ptr<TAmbientePista> ambiente_ = std::make_shared<TAmbientePista>(AmbientePistaPadrao());
  std::unique_ptr<teste::RelogioParado> relogio_;
  std::mutex m_;
  std::vector<std::chrono::milliseconds> esperas_;
};

}  // namespace vorzo::equipamento
