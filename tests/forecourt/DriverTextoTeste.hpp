#pragma once
// The fixture of the text-protocol driver tests: the simulated controller on loopback and on a
// pseudo-terminal (mapped as COM5 in the drivers' environment), the clock stopped on 16/12/2026 10:30 (a Wednesday), and
// the protocol's waits shortened tenfold but kept in order and recorded, so that each command's
// time-out can be checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "forecourt/AmbientePista.hpp"
#include "forecourt/CompanyTech.hpp"
#include "forecourt/Equipamento.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "platform/TransportesImpressora.hpp"
#include "support/ConcentradorSimulado.hpp"
#include "support/Suporte.hpp"

namespace vorzo::equipamento {

// A Horustech reply with its length field and checksum.
inline std::string RespostaHorustech(const std::string& corpo) {
  char comprimento[5];
  std::snprintf(comprimento, sizeof comprimento, "%04X", static_cast<unsigned>(corpo.size()));
  return AdicionaChecksum(">!" + std::string(comprimento) + corpo, true);
}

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

  // The Horustech price change of a driver of `protocolo` (the Horustech one, and CBC06 on model
  // HORUSTECH), whose request waits `tempo` ms, on nozzle 0A (reference B12) for each kind of
  // decimal code: a six-digit field with three decimals, or two where the code's price divisor is
  // 100; a price that field cannot hold goes nowhere and says so; a reply cut anywhere before the
  // end of its checksum, or without its frame, confirms nothing, though its "A" came.
  void ConferirTrocaPrecoHorustech(const std::string& protocolo, int tempo) {
    struct Preco {
      double preco;
      const char* tresCasas;
      double formatadoTres;
      const char* duasCasas;
      double formatadoDuas;
    };
    const Preco precos[] = {
        {9.999, "009999", 9.999, "001000", 10.0},
        {10.49, "010490", 10.49, "001049", 10.49},
        {99.99, "099990", 99.99, "009999", 99.99},
    };
    const std::string aceita = RespostaHorustech("3212A000000");
    for (const auto& [virgula, duas] : {std::pair{"3", false}, {"0E", false}, {"15", false}, {"2E", true},
                                        {"3E", false}}) {
      PEquipamento d = Conectado(protocolo, TModeloEquipamento::HORUSTECH, TTipoStringFull::UMCARTAO,
                                 {Bico("0A", virgula, 0, "B12")});
      for (const Preco& p : precos) {
        SCOPED_TRACE(std::string("codigo ") + virgula + ", preco " + TextoDecimal(p.preco));
        const std::string pedido = AdicionaChecksum(std::string(">?000B3212" "0") + (duas ? p.duasCasas : p.tresCasas), true);
        sim_.Responder(pedido, teste::RespostaSimulada::Imediata(aceita));
        const std::size_t antes = Recebidos();
        LimparJanelas();
        const retornoTrocaPreco r = d->AlteraPreco("0A", p.preco, TNivelPreco::PRECO_A);
        EXPECT_TRUE(r.sucesso);
        EXPECT_FALSE(r.recusado);
        EXPECT_DOUBLE_EQ(r.precoFormatado, duas ? p.formatadoDuas : p.formatadoTres);
        EXPECT_EQ(Pedidos(antes, 1), std::vector<std::string>{pedido});
        const auto janelas = Janelas();
        ASSERT_FALSE(janelas.empty());
        EXPECT_EQ(janelas[0], std::chrono::milliseconds(tempo + 100));
      }
      SCOPED_TRACE(std::string("codigo ") + virgula);
      // One digit past the field: 1000 in three integer digits, 10000 in four.
      const double largo = duas ? 10000 : 1000;
      const std::size_t antes = Recebidos();
      const retornoTrocaPreco r = d->AlteraPreco("0A", largo, TNivelPreco::PRECO_A);
      EXPECT_FALSE(r.sucesso);
      EXPECT_TRUE(r.recusado);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(Recebidos(), antes);
      EXPECT_TRUE(NoLog("Preço não enviado ao bico 0A: " + TextoDecimal(largo) + " fora do campo de 6 dígitos"))
          << teste::LerLog();
    }

    PEquipamento d = Conectado(protocolo, TModeloEquipamento::HORUSTECH, TTipoStringFull::UMCARTAO,
                               {Bico("0A", "3", 0, "B12")});
    const std::string pedido = AdicionaChecksum(">?000B32120005990", true);
    for (std::size_t corte = 1; corte < aceita.size(); ++corte) {
      SCOPED_TRACE("resposta cortada em " + std::to_string(corte) + " de " + std::to_string(aceita.size()));
      sim_.Responder(pedido, teste::RespostaSimulada::Imediata(aceita.substr(0, corte)));
      const retornoTrocaPreco r = d->AlteraPreco("0A", 5.99, TNivelPreco::PRECO_A);
      EXPECT_FALSE(r.sucesso);
      EXPECT_FALSE(r.recusado) << "it was sent";
    }
    EXPECT_TRUE(NoLog("Troca de preço do bico 0A não confirmada: resposta curta")) << teste::LerLog();
    // Nor is a reply that lost its ">", or one with no frame at all, though its "A" stands where a
    // frame's would.
    for (const std::string& semQuadro : {aceita.substr(1), std::string("0123456789A")}) {
      SCOPED_TRACE("resposta '" + semQuadro + "'");
      sim_.Responder(pedido, teste::RespostaSimulada::Imediata(semQuadro));
      const retornoTrocaPreco r = d->AlteraPreco("0A", 5.99, TNivelPreco::PRECO_A);
      EXPECT_FALSE(r.sucesso);
      EXPECT_FALSE(r.recusado) << "it was sent";
    }
    EXPECT_TRUE(NoLog("Troca de preço do bico 0A não confirmada: resposta sem o início >!")) << teste::LerLog();
    sim_.Responder(pedido, teste::RespostaSimulada::Imediata(aceita));
    EXPECT_TRUE(d->AlteraPreco("0A", 5.99, TNivelPreco::PRECO_A).sucesso);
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
