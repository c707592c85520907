#pragma once
// The driver of EZForecourt servers (protocol "EZTECH"), through the vendor's client library
// (TEZClient). The station's nozzles are mapped onto the server's hoses by physical number; the
// server keeps the deliveries until the driver locks and clears them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forecourt/AmbientePista.hpp"
#include "forecourt/Equipamento.hpp"
#include "forecourt/drivers/EZClient.hpp"

namespace vorzo::equipamento {

// 0 is success ("EzGOODResult" logged when asked); any other code logs "Retorno:" + code + " = " +
// its message and gives false.
bool VerificaRetornoEZ(std::int32_t codigo, bool logarSucesso);

// The status letter of an EZ pump state; empty for a state outside the table (the driver gives
// such a pump "F" with a log line).
std::string LetraEstadoEz(int estado);

struct retornoStatusEztech {
  std::string status;
  double volume = 0;
  double valor = 0;
};

struct retornoCartaoCliente {
  std::int32_t id = 0;
  std::int32_t Number = 0;
};

class TEztech : public IEquipamento {
 public:
  // Loads the library from the configured paths.
  explicit TEztech(const CriacaoDriver& criacao);
  // With a client of the caller's (tests).
  TEztech(const CriacaoDriver& criacao, std::unique_ptr<TEZClient> cliente);
  // Logs off when this driver logged on: the next driver of the same client id (each preset
  // makes one) could not log on while the old session stood.
  ~TEztech() override;

  std::vector<TBico>& GetBicos() override { return vBicos->Bicos(); }
  // A logged-on driver maps the new nozzles onto the server's hoses at once: the mapping is held
  // in the nozzles alone, and unmapped ones would read "F", take deliveries as nozzle "00" and send
  // presets and prices to pump 0 until the next log-on.
  void updateBicos(std::vector<TBico> bicos) override;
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

  // The server's version as read at log-on.
  int Versao() const { return vVersao; }
  bool ler_status_concentrador() const { return Fler_status_concentrador; }

  // Nozzle lookups by controller code (-1 when none), and the code of a hose id (empty when none).
  std::int32_t GetPaBico(std::string_view codigo) const;
  std::int32_t GetHoseBico(std::string_view codigo) const;
  std::int32_t GetHoseNumberBico(std::string_view codigo) const;
  std::string GetBicoPorHose(std::int32_t hose) const;

  // The delivery as the record text of ";"-ended fields, and that text read back into a fueling.
  std::unique_ptr<TAbastecimento> MontaAbastecimento(const std::string& texto) const;

 private:
  // True when the library is loaded; else logs that the operation was not done.
  bool Carregada(const char* operacao) const;
  bool ConectarEZ();
  void MapeiaHosesEZ();
  retornoStatusEztech StatusBomba(std::int32_t pa);

  PAmbientePista ambiente_;
  std::unique_ptr<TEZClient> EZInterface;
  PListaBicos vBicos;
  std::string vIp;
  std::int32_t vPorta = 0;
  int vVersao = 0;
  bool Fler_status_concentrador = false;
  bool logado_ = false;
};

}  // namespace vorzo::equipamento
