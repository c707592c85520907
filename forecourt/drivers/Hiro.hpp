#pragma once
// The driver of HIRO controllers (protocol "HIRO"), through the controller's COM server
// (HiroComunicacao.hpp). Nozzles are addressed by their controller code as a number; the
// server's command codes are judged by VerificaRetornoHiro.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forecourt/AmbientePista.hpp"
#include "forecourt/Equipamento.hpp"
#include "forecourt/drivers/HiroComunicacao.hpp"

namespace vorzo::equipamento {

// 115 is success; every other code is logged ("Erro de Paramentro" for 112, "Erro no
// Processamento" for 114, "ERRO GENERICO." otherwise) and gives false.
bool VerificaRetornoHiro(std::int32_t codigo);

class THIRO : public IEquipamento {
 public:
  // Takes the server's object from the environment's provider of kClasseHiro; without one every
  // call to the server raises ErroCom "Servidor COM não disponível".
  explicit THIRO(const CriacaoDriver& criacao);

  std::vector<TBico>& GetBicos() override { return vBicos->Bicos(); }
  void updateBicos(std::vector<TBico> bicos) override { vBicos->Substituir(std::move(bicos)); }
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

  // The code of the last connection test.
  std::int32_t StatusComunicacao() const { return statusComunicacao; }

 private:
  IHiroComunicacao& Comunicacao();

  PAmbientePista ambiente_;
  PHiroComunicacao comunicacao;
  std::int32_t statusComunicacao = 0;
  PListaBicos vBicos;
};

// The status letter of a HIRO nozzle status character; "F" for one the server does not define.
std::string LetraStatusHiro(char status);

}  // namespace vorzo::equipamento
