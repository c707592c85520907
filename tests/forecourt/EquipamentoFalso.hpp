#pragma once
// Drivers for the tests of the controller and of the device port: every operation answers the
// empty result of its kind; the connection records what the controller handed over.
#include <string>
#include <vector>

#include "forecourt/AmbientePista.hpp"
#include "forecourt/Equipamento.hpp"

namespace vorzo::teste {

class EquipamentoFalso : public equipamento::IEquipamento {
 public:
  struct Conexao {
    equipamento::TModeloEquipamento modelo;
    equipamento::TEquipamentoProtocolo protocolo;
    equipamento::TTipoStringFull tipoStringFull;
    std::string porta;
    std::string ip;
  };

  EquipamentoFalso(std::string protocolo, equipamento::CriacaoDriver criacao)
      : protocolo_(std::move(protocolo)), criacao_(std::move(criacao)) {}

  const std::string& Protocolo() const { return protocolo_; }
  const equipamento::CriacaoDriver& Criacao() const { return criacao_; }
  const std::vector<Conexao>& Conexoes() const { return conexoes_; }
  bool resultadoConectar = true;

  std::vector<TBico>& GetBicos() override { return criacao_.bicos->Bicos(); }
  void updateBicos(std::vector<TBico> vBicos) override { criacao_.bicos->Substituir(std::move(vBicos)); }
  bool Conectar(equipamento::TEquipamentoProtocolo pTipoProtocolo, equipamento::TTipoStringFull pTipoStringFull,
                const std::string& Porta, const std::string& IP) override {
    return Conectar(equipamento::TModeloEquipamento::SEMMODELO, pTipoProtocolo, pTipoStringFull, Porta, IP);
  }
  bool Conectar(equipamento::TModeloEquipamento pModelo, equipamento::TEquipamentoProtocolo pTipoProtocolo,
                equipamento::TTipoStringFull pTipoStringFull, const std::string& Porta, const std::string& IP) override {
    conexoes_.push_back({pModelo, pTipoProtocolo, pTipoStringFull, Porta, IP});
    return resultadoConectar;
  }
  std::unique_ptr<TAbastecimento> LerAbastecimento(int32_t) override { return nullptr; }
  bool IncrementarPonteiroAbastecimento(const TAbastecimento&) override { return false; }
  std::string LerStatus() override { return {}; }
  bool Preset(const std::string&, double) override { return false; }
  bool PresetIdentificado(const std::string&, double, const std::string&, equipamento::TIdentificadorPreset,
                          equipamento::TTipoPreset, bool) override {
    return false;
  }
  bool AlteraEstadoBico(const std::string&, equipamento::TEquipamentoModoBomba) override { return false; }
  equipamento::retornoTotaisBico LeituraTotaisBico(const std::string&) override { return {}; }
  std::vector<equipamento::TCartaoNaoCadastrado> LerCartaoNaoCadastrado() override { return {}; }
  equipamento::retornoTrocaPreco AlteraPreco(const std::string&, double, equipamento::TNivelPreco) override {
    return {};
  }
  equipamento::TRetornoCadastroCartao CadastrarCartaoIdentificacao(
      const equipamento::CadastroCartaoFuncionario&) override {
    return equipamento::TRetornoCadastroCartao::NaoCadastrado;
  }
  bool CadastrarCartaoVeiculo(const equipamento::CadastroCartaoVeiculo&) override { return false; }
  bool ExcluirCartaoIdentificacao(const equipamento::TCartaoIdenficacao&) override { return false; }
  equipamento::ListaCartoesIdentificacao ConsultarListaCartoesIdentificacao() override { return {}; }

 private:
  std::string protocolo_;
  equipamento::CriacaoDriver criacao_;
  std::vector<Conexao> conexoes_;
};

// Puts a fake driver in every row of the environment's driver table.
inline void RegistrarEquipamentosFalsos(TAmbientePista& ambiente) {
  for (equipamento::LinhaDriver& linha : ambiente.drivers) {
    const std::string protocolo = linha.protocolo;
    linha.fabrica = [protocolo](const equipamento::CriacaoDriver& c) {
      return std::make_shared<EquipamentoFalso>(protocolo, c);
    };
  }
}

// The process's own environment with a fake driver in every row.
inline std::shared_ptr<TAmbientePista> AmbienteComEquipamentosFalsos() {
  auto ambiente = std::make_shared<TAmbientePista>(AmbientePistaPadrao());
  RegistrarEquipamentosFalsos(*ambiente);
  return ambiente;
}

}  // namespace vorzo::teste
