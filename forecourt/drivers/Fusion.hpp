#pragma once
// The driver of Wayne Fusion controllers (protocol "FUSION"), through the Fusion interop COM object
// (FusionInterop.hpp). Pumps, nozzles and products are named by the Fusion ids kept on each
// nozzle; commands act on whole pumps.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forecourt/AmbientePista.hpp"
#include "forecourt/Equipamento.hpp"
#include "forecourt/drivers/FusionInterop.hpp"

namespace vorzo::equipamento {

// 1 is the good result ("GoodResult" logged when asked); any other code logs "*** Error: (" +
// code + ") " + its message and gives false.
bool VerificaRetornoFusion(std::int32_t codigo, bool logarSucesso);

// The Fusion ids of a nozzle.
struct IdsFusion {
  std::int32_t bomba = 0;
  std::int32_t bico = 0;
  std::int32_t produto = 0;
};
// Those of the first nozzle with that controller code; zeros when none.
IdsFusion GetIdsFusionBico(const TListaBicos& bicos, std::string_view codigo);
// The controller code of the first nozzle with both ids; empty, with a log line, when none.
std::string GetBicoPorIdsFusion(const TListaBicos& bicos, std::int32_t bomba, std::int32_t bico);

// The letter of a pump state text: CLOSED, CALLING and PAUSED "B", IDLE and AUTHORIZED "L",
// STARTING and FUELLING "A", ERROR and anything else "F".
std::string LetraEstadoFusion(const std::string& estado);
// The 16 characters after "~TAG=" of a sale kind that begins with "PREPAY"; empty otherwise.
std::string TagPrepagoFusion(const std::string& tipoVenda);
// A number of the interop ("1234.567"): its first "." read as the decimal comma. Raises
// ErroConversao when it is not one.
double LerNumeroFusion(const std::string& texto);
// A number for the interop: the decimal text with "." for ",".
std::string TextoNumeroFusion(double valor);

class TFusion : public IEquipamento {
 public:
  // Takes the interop object from the environment's provider of kClasseFusion; without one every
  // call to it raises ErroCom "Servidor COM não disponível". A preset's reference number is the
  // environment's random source's.
  explicit TFusion(const CriacaoDriver& criacao);

  std::vector<TBico>& GetBicos() override { return vBicos->Bicos(); }
  void updateBicos(std::vector<TBico> bicos) override { vBicos->Substituir(std::move(bicos)); }
  bool Conectar(TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull, const std::string& Porta,
                const std::string& IP) override;
  bool Conectar(TModeloEquipamento pModelo, TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                const std::string& Porta, const std::string& IP) override;
  // The sale after the last one stored (pConCdUltimoReg + 1); null while the controller has none.
  std::unique_ptr<TAbastecimento> LerAbastecimento(int32_t pConCdUltimoReg) override;
  bool IncrementarPonteiroAbastecimento(const TAbastecimento& pAbastecimento) override;
  std::string LerStatus() override;
  bool Preset(const std::string& pBicCdCodigoConcentrador, double pPreco) override;
  // A money preset of the amount, as Preset: the identification and its kind are not sent.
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
  IFusionInterop& Interop();
  // The connection state is good; otherwise the link is reported lost.
  bool ConexaoBoa();

  PAmbientePista ambiente_;
  PFusionInterop FusionInterop;
  PListaBicos vBicos;
  AvisoPerdaConexao avisoPerda_;
  // The last register was the largest a sale id can be: said once, not at every pass.
  bool avisouUltimoRegistro_ = false;
};

}  // namespace vorzo::equipamento
