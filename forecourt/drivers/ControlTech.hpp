#pragma once
// The driver of ControlTech controllers (protocol "CTECH"), through the vendor's library
// ControlTech32, which does the framing and the line work itself. At each connection it reads
// which nozzle numbers the controller has configured (TBicosct); the statuses are asked of those.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forecourt/drivers/DriverBiblioteca.hpp"
#include "forecourt/drivers/FuncoesFornecedores.hpp"

namespace vorzo::equipamento {

// The nozzle numbers the controller has configured, in the order its pump sides list them.
using TBicosct = std::vector<int32_t>;

class TControlTech : public TDriverBiblioteca {
 public:
  // The library of the setting BIBLIOTECA_CTECH.
  explicit TControlTech(const CriacaoDriver& criacao);
  TControlTech(const CriacaoDriver& criacao, std::filesystem::path biblioteca);

  bool Conectar(TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull, const std::string& Porta,
                const std::string& IP) override;
  bool Conectar(TModeloEquipamento pModelo, TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                const std::string& Porta, const std::string& IP) override;
  std::unique_ptr<TAbastecimento> LerAbastecimento(int32_t pConCdUltimoReg) override;
  bool IncrementarPonteiroAbastecimento(const TAbastecimento& pAbastecimento) override;
  std::string LerStatus() override;
  bool Preset(const std::string& pBicCdCodigoConcentrador, double pPreco) override;
  bool PresetIdentificado(const std::string& pBicCdCodigoConcentrador, double pPreco, const std::string& pIdPreset,
                          TIdentificadorPreset pIdentificadorPreset, TTipoPreset pTipoPreset,
                          bool pAutorizaBomba) override;
  bool AlteraEstadoBico(const std::string& pBicCdCodigoConcentrador, TEquipamentoModoBomba pModo) override;
  retornoTotaisBico LeituraTotaisBico(const std::string& pBicCdCodigoConcentrador) override;
  std::vector<TCartaoNaoCadastrado> LerCartaoNaoCadastrado() override;
  retornoTrocaPreco AlteraPreco(const std::string& pBicCdCodigoConcentrador, double pPreco,
                                TNivelPreco pNivel) override;
  TRetornoCadastroCartao CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario& pCadastro) override;
  bool CadastrarCartaoVeiculo(const CadastroCartaoVeiculo& pCadastro) override;
  bool ExcluirCartaoIdentificacao(const TCartaoIdenficacao& pCartao) override;
  ListaCartoesIdentificacao ConsultarListaCartoesIdentificacao() override;

  // Pumps 1 to 6, sides 1 to 4: every configured position ("00" is none) of a side the library
  // answers adds its number.
  void LerConfiguracaoBicos();
  const TBicosct& Bicosct() const { return bicosct_; }
  // The last status character read.
  char DadoBicoLido() const { return DadosBico; }

 private:
  bool ResolverEntradas() override;
  std::unique_ptr<TAbastecimento> MontaAbastecimento(const std::string& registro);

  struct Entradas {
    fornecedores::TInicializaCom* InicializaCom = nullptr;
    fornecedores::TGetConfig* GetConfig = nullptr;
    fornecedores::TGetAbastecimento* GetAbastecimento = nullptr;
    fornecedores::TApagaAbastecimento* ApagaAbastecimento = nullptr;
    fornecedores::TGetStatusBico* GetStatusBico = nullptr;
    fornecedores::TGetEncerrantes* GetEncerrantes = nullptr;
    fornecedores::TAutorizaAbastecimento* AutorizaAbastecimento = nullptr;
    fornecedores::TCancelaAutorizacao* CancelaAutorizacao = nullptr;
    fornecedores::TPresetValor* PresetValor = nullptr;
    fornecedores::TAlteraPreco* AlteraPreco = nullptr;
  } f_;

  TBicosct bicosct_;
  char DadosBico = '\0';
  // The library's record buffers, one byte longer than it fills, so each always ends in zero.
  char abastecimento_[fornecedores::kCtTamanhoAbastecimento + 1] = {};
  char encerrantes_[fornecedores::kCtTamanhoEncerrantes + 1] = {};
  char configuracao_[64] = {};
};

}  // namespace vorzo::equipamento
