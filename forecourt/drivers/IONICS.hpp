#pragma once
// The driver of IONICS controllers (APE3, protocol "IONICS"), through the vendor's library
// IonicsAPE3, which speaks to the controller over a serial port only. Every result of the library
// is judged by VerificaRetornoAPE3.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forecourt/drivers/DriverBiblioteca.hpp"
#include "forecourt/drivers/FuncoesFornecedores.hpp"

namespace vorzo::equipamento {

using fornecedores::TInfoRFIDTag;
using fornecedores::TStructAbast;

// True for 0; any other code logs its message and gives false. Only the low eight bits count:
// the library may hand back a byte whose upper bits are undefined.
bool VerificaRetornoAPE3(int32_t retorno);
// The message of a code (its low eight bits), "ERRO GENERICO." for one the library does not list.
std::string MensagemRetornoAPE3(int32_t retorno);

class TIONICS : public TDriverBiblioteca {
 public:
  // The library of the setting BIBLIOTECA_IONICS.
  explicit TIONICS(const CriacaoDriver& criacao);
  TIONICS(const CriacaoDriver& criacao, std::filesystem::path biblioteca);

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

 private:
  bool ResolverEntradas() override;
  // VerificaRetornoAPE3, and the lost-link notice for a line the library lost (1, 100).
  bool Julgar(int32_t retorno);

  struct Entradas {
    fornecedores::TIniciaComunicacaoAPE3* IniciaComunicacaoAPE3 = nullptr;
    fornecedores::TObterAbastecimento2* ObterAbastecimento2 = nullptr;
    fornecedores::TIncrementaPonteiro* IncrementaPonteiro = nullptr;
    fornecedores::TStatusBico* StatusBico = nullptr;
    fornecedores::TPresetBico* PresetBico = nullptr;
    fornecedores::TTravaLiberaBico* TravaLiberaBico = nullptr;
    fornecedores::TAlteraPPL* AlteraPPL = nullptr;
    fornecedores::TObterEncerrantePPLBico* ObterEncerrantePPLBico = nullptr;
  } f_;
};

}  // namespace vorzo::equipamento
