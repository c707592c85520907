#pragma once
// The driver of VL-TECH controllers (protocol "VLTECH"), through the vendor's library VLOne, which
// owns the serial line. Replies come back as length-prefixed texts with fixed positions.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forecourt/drivers/DriverBiblioteca.hpp"
#include "forecourt/drivers/FuncoesFornecedores.hpp"

namespace vorzo::equipamento {

class TVLTECH : public TDriverBiblioteca {
 public:
  // The library of the setting BIBLIOTECA_VLTECH.
  explicit TVLTECH(const CriacaoDriver& criacao);
  TVLTECH(const CriacaoDriver& criacao, std::filesystem::path biblioteca);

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

  // True for 0; any other code logs its line and gives false. The line errors (1, 2, 3 and 5)
  // also report the link lost, so the reading cycle opens the port again on its next pass.
  bool VerificaRetornoVL(int32_t retorno);

 private:
  bool ResolverEntradas() override;

  struct Entradas {
    fornecedores::TVL_AbrePorta* VL_AbrePorta = nullptr;
    fornecedores::TVL_LerDadosAbast* VL_LerDadosAbast = nullptr;
    fornecedores::TVL_ApagaAbastMem* VL_ApagaAbastMem = nullptr;
    fornecedores::TVL_AllStatus* VL_AllStatus = nullptr;
    fornecedores::TVL_LerDadosAtuais* VL_LerDadosAtuais = nullptr;
    fornecedores::TVL_BicoModoBloqueio* VL_BicoModoBloqueio = nullptr;
    fornecedores::TVL_MudarPrecoBomba* VL_MudarPrecoBomba = nullptr;
  } f_;
};

}  // namespace vorzo::equipamento
