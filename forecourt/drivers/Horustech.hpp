#pragma once
// The driver of Horustech controllers (protocol "HORUSTECH"): requests ">?" + four hexadecimal
// digits of length + the body + a checksum of everything after the first character, replies
// ">!" in the same form; never framed in parentheses.
#include <memory>
#include <string>

#include "forecourt/drivers/RotinasDriver.hpp"

namespace vorzo::equipamento {

class THORUSTECH : public TDriverTexto {
 public:
  explicit THORUSTECH(const CriacaoDriver& criacao) : TDriverTexto(criacao) {}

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

  void AtualizaHoraConcentrador();

 private:
  // The request with its checksum (first character left out of the sum), not framed.
  std::string Enviar(const std::string& pedido, int tempoMs);
  std::unique_ptr<TAbastecimento> MontaAbastecimento(const std::string& resposta);

  TTipoStringFull vTipoStringFull = TTipoStringFull::SEMIDENTIFICACAO;
};

}  // namespace vorzo::equipamento
