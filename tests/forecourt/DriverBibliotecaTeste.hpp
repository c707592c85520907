#pragma once
// The fixture of the vendor-library driver tests: the station root with the settings naming the
// stand-in libraries at their build paths, the driver of the table's row for the protocol, the
// stand-in's controls (reset before each test) and the lost-link notices the driver gave.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "forecourt/AmbientePista.hpp"
#include "forecourt/Equipamento.hpp"
#include "framework/Log.hpp"
#include "SubstitutoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::equipamento {

class DriverBibliotecaTeste : public ::testing::Test {
 protected:
  DriverBibliotecaTeste(std::string protocolo, const char* biblioteca)
      : protocolo_(std::move(protocolo)), sub_(biblioteca) {}

  void SetUp() override {
    RedefinirEstadoLog();
    raiz_ = std::make_unique<teste::RaizComBibliotecas>(std::map<std::string, std::string>{
        {"BIBLIOTECA_CTECH", VORZO_SUBSTITUTO_CTECH},
        {"BIBLIOTECA_IONICS", VORZO_SUBSTITUTO_IONICS},
        {"BIBLIOTECA_VLTECH", VORZO_SUBSTITUTO_VLTECH}});
    sub_.Reiniciar();
  }
  void TearDown() override {
    raiz_.reset();
    RedefinirEstadoLog();
  }

  static TBico Bico(const std::string& codigo, const std::string& virgula = "") {
    TBico b;
    b.bic_ds_concentrador = codigo;
    b.bic_ds_cod_virgula = virgula;
    return b;
  }

  // The driver of the protocol's row, with these nozzles.
  PEquipamento Driver(std::vector<TBico> bicos = {}) {
    const std::optional<LinhaDriver> linha = ambiente_->LinhaDoProtocolo(protocolo_);
    EXPECT_TRUE(linha && linha->fabrica) << protocolo_;
    if (!linha || !linha->fabrica) return nullptr;
    CriacaoDriver criacao;
    criacao.bicos = std::make_shared<TListaBicos>();
    criacao.bicos->Substituir(std::move(bicos));
    criacao.avisoPerda = [this](const std::string& motivo) { perdas_.push_back(motivo); };
    criacao.ambiente = ambiente_;
    return linha->fabrica(criacao);
  }
  PEquipamento Serial(std::vector<TBico> bicos = {}, const std::string& porta = "3") {
    PEquipamento d = Driver(std::move(bicos));
    EXPECT_TRUE(d->Conectar(TModeloEquipamento::SEMMODELO, TEquipamentoProtocolo::Serial,
                            TTipoStringFull::UMCARTAO, porta, ""));
    return d;
  }

  // The log's lines holding the text (accents are dropped in the log).
  static std::vector<std::string> Log(const std::string& trecho) { return teste::LinhasDoLog(trecho); }

  std::string protocolo_;
  std::shared_ptr<TAmbientePista> ambiente_ = std::make_shared<TAmbientePista>(AmbientePistaPadrao());
  teste::Substituto sub_;
  std::unique_ptr<teste::RaizComBibliotecas> raiz_;
  std::vector<std::string> perdas_;
};

}  // namespace vorzo::equipamento
