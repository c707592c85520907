/*
 * Declares TCBC04, a TDriverTexto that covers the whole driver interface, with a public clock
 * setter and private helpers for sending and decoding.
 */
#pragma once
// The driver of CBC-04 controllers, without attendant identification (protocol "CBCPROTOCOLO"):
// the CBC ASCII commands for fuelings, status, presets, pump modes, totals and prices, every
// command framed, and over TCP both windows of every exchange waited.
#include <memory>
#include <string>

#include "forecourt/drivers/RotinasDriver.hpp"

namespace vorzo::equipamento {

// Declares no fields of its own: the device, nozzle list and flags it uses are inherited from
// TDriverTexto, which is built from the CriacaoDriver.
class TCBC04 : public TDriverTexto {
 public:
  explicit TCBC04(const CriacaoDriver& criacao) : TDriverTexto(criacao) {}

  bool Conectar(TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull, const std::string& Porta,
                const std::string& IP) override;
  bool Conectar(TModeloEquipamento pModelo, TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                const std::string& Porta, const std::string& IP) override;
  // The register number passed in is not used; the record read is whatever &A returns.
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

  // Public; Conectar calls it only on an open line with Fler_status_concentrador set.
  void AtualizaHoraConcentrador();

 private:
  // Every command is sent framed with the kCbc04 options; with `checksum`, the checksum is first
  // appended to the bare command.
  std::string Enviar(const std::string& comando, int tempoMs, bool checksum);
  // Expects a record that has passed LerAbastecimento's checks.
  std::unique_ptr<TAbastecimento> MontaAbastecimento(const std::string& resposta);
};

}  // namespace vorzo::equipamento
