#pragma once
// The driver of CBC-06 controllers with attendant identification (protocol "IDENTFID2"): the CBC
// ASCII commands over a serial port or TCP; with model HORUSTECH the price change and the
// unregistered-card read go as Horustech frames.
#include <memory>
#include <string>

#include "forecourt/drivers/RotinasDriver.hpp"

namespace vorzo::equipamento {

class TCBC06 : public TDriverTexto {
 public:
  explicit TCBC06(const CriacaoDriver& criacao) : TDriverTexto(criacao) {}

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
  // A CBC command, framed; with `checksum` the checksum of the whole command is appended first.
  std::string Enviar(const std::string& comando, int tempoMs, bool checksum);
  std::unique_ptr<TAbastecimento> MontaAbastecimento(const std::string& resposta);
  ListaCartoesIdentificacao Varrer(std::string_view procurado, bool* achado);

  TTipoStringFull vTipoStringFull = TTipoStringFull::SEMIDENTIFICACAO;
  TModeloEquipamento vModeloEquipamento = TModeloEquipamento::SEMMODELO;
};

// The reading of a CBC fueling reply shared with the CBC04 driver: the totalizer and unit price
// commands of a nozzle, sent through `enviar` (command with its checksum, time-out).
retornoTotaisBico LerTotaisCbc(const std::function<std::string(const std::string&, int)>& enviar,
                               const TListaBicos& bicos, const std::string& codigo);

}  // namespace vorzo::equipamento
