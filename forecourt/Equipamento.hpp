#pragma once
// The device interface: everything in the server drives a forecourt controller (the box behind
// the pumps) through IEquipamento, whatever protocol the controller speaks. A driver implements
// it for one protocol; the controller entity (Concentrador.hpp) picks the driver from its
// protocol text.
//
// This namespace keeps the driver's own record names, which the stored entities also use for
// other things (the unregistered-card event row is vorzo::TCartaoNaoCadastrado).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/Bico.hpp"
#include "framework/DataHora.hpp"

namespace vorzo {
struct TAmbientePista;
}

namespace vorzo::equipamento {

// Ordinals are those the stored settings and the drivers' frames use: never reorder.
enum class TEquipamentoProtocolo { Serial = 0, TCP = 1 };
enum class TModeloEquipamento { SEMMODELO = 0, HORUSTECH = 1, CBC = 2, VWTECH = 3, EZTECH = 4, WAYNEFUSION = 5 };
// How many identification cards a fueling record carries.
enum class TTipoStringFull { SEMIDENTIFICACAO = 0, UMCARTAO = 1, DOISCARTOES = 2 };
enum class TNivelPreco { PRECO_A = 0, PRECO_B = 1, PRECO_C = 2 };
enum class TEquipamentoModoBomba {
  Libera = 0,
  Bloqueia = 1,
  ParaAbastecimento = 2,
  AutorizaUnicoAbastecimento = 3,
  DesabilitarSensor = 4,
  HabilitarSensor = 5,
};
enum class TRetornoCadastroCartao { Cadastrado = 0, NaoCadastrado = 1, CartaoJaExistente = 2 };
enum class TIdentificadorPreset { Frentista = 0, Cliente = 1, Hodometro = 2 };
enum class TTipoPreset { Dinheiro = 0, Volume = 1 };

struct retornoTotaisBico {
  std::string BicDsCodigoConcentrador;  // the nozzle's controller code, at most 2 characters
  double Preco = 0;                     // unit price
  double Encerrante = 0;                // totalizer
};

struct retornoTrocaPreco {
  bool sucesso = false;
  double precoFormatado = 0;  // the price as the controller will hold it
  // Nothing was sent: the price cannot go to that nozzle as things stand (no decimal code, no
  // price above zero, more digits than the controller's field holds), so trying again sends
  // nothing either. The refusal is logged by the driver.
  bool recusado = false;
};
// The answer of a price change refused before anything was sent.
inline retornoTrocaPreco TrocaRecusada() {
  retornoTrocaPreco r;
  r.recusado = true;
  return r;
}

struct CadastroCartaoVeiculo {
  int32_t idCartao = 0;
  double Limite = 0;
  bool Ativo = false;
  std::string Placa;
  std::string Nome;
  std::string cartao;
  std::string codProduto;
};

struct CadastroCartaoFuncionario {
  std::string Nome;
  std::string Codigo;
  std::string Cartao;
  std::string Controle;
  std::string Permissao;
  TTime TurnoInicio;
  TTime TurnoFim;
  bool VerificarStatus = false;  // check first whether the card is already stored
};

// A card read at a reader that the controller does not know.
class TCartaoNaoCadastrado {
 public:
  std::string Sensor;  // reader or nozzle code
  std::string Cartao;  // card number
  TDateTime DataHora;  // moment of the reading
};

// An identification card as the controller stores it.
class TCartaoIdenficacao {
 public:
  std::string Cartao;
  int32_t idCartao = 0;  // slot in the controller
  // Two shift windows, "HHMM".
  std::string turnoInicialA;
  std::string turnoFinalA;
  std::string turnoInicialB;
  std::string turnoFinalB;
  std::string tipo;
  bool ativo = false;
  bool excluir = false;
};

// The cards read from the controller's slots. A scan that stopped before the controller's end
// mark (no reply, too many slots) gives `completa` false: the caller must not take a card that
// is missing from it as deleted at the controller.
struct ListaCartoesIdentificacao {
  std::vector<TCartaoIdenficacao> cartoes;
  bool completa = false;
};

// The nozzles of one controller, shared by the controller and its driver: loading it, or a
// driver's updateBicos, changes it for both, so a driver made before the controller loaded its
// nozzles sees them once they are loaded. `Carregada` tells a list never loaded from an empty one.
class TListaBicos {
 public:
  bool Carregada() const { return carregada_; }
  std::vector<TBico>& Bicos() { return bicos_; }
  const std::vector<TBico>& Bicos() const { return bicos_; }
  void Substituir(std::vector<TBico> bicos) {
    bicos_ = std::move(bicos);
    carregada_ = true;
  }
  // The first nozzle with that controller code; null when none.
  TBico* PorCodigoConcentrador(std::string_view codigo);

 private:
  std::vector<TBico> bicos_;
  bool carregada_ = false;
};
using PListaBicos = std::shared_ptr<TListaBicos>;

// What a driver calls when it finds the link to its controller lost (the peer closed the socket,
// a read or write failed, the vendor library signalled it). The controller then reads as not
// connected, so the reading cycle connects it again. `motivo` is for the log.
using AvisoPerdaConexao = std::function<void(const std::string& motivo)>;

// Implementations are held by shared ownership; a driver closes its port when the last owner
// lets go. One thread at a time uses a driver, and every call blocks while it talks to the
// controller. Failures come back as the result (false, null, empty) with a log line unless an
// operation says otherwise.
class IEquipamento {
 public:
  virtual ~IEquipamento() = default;

  // The driver's own nozzle list (not a copy).
  virtual std::vector<TBico>& GetBicos() = 0;
  // Replaces the nozzle list, for the controller too.
  virtual void updateBicos(std::vector<TBico> vBicos) = 0;
  // True when the port or socket is open.
  virtual bool Conectar(TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                        const std::string& Porta, const std::string& IP) = 0;
  // The one the controller calls.
  virtual bool Conectar(TModeloEquipamento pModelo, TEquipamentoProtocolo pTipoProtocolo,
                        TTipoStringFull pTipoStringFull, const std::string& Porta, const std::string& IP) = 0;
  // The oldest fueling the controller holds, owned by the caller; null when there is none.
  virtual std::unique_ptr<TAbastecimento> LerAbastecimento(int32_t pConCdUltimoReg) = 0;
  // The fueling last read was stored: the next read gives the next one.
  virtual bool IncrementarPonteiroAbastecimento(const TAbastecimento& pAbastecimento) = 0;
  // The status text; also sets bic_fl_status and bic_vl_valor_andamento of the driver's nozzles.
  virtual std::string LerStatus() = 0;
  virtual bool Preset(const std::string& pBicCdCodigoConcentrador, double pPreco) = 0;
  virtual bool PresetIdentificado(const std::string& pBicCdCodigoConcentrador, double pPreco,
                                  const std::string& pIdPreset, TIdentificadorPreset pIdentificadorPreset,
                                  TTipoPreset pTipoPreset, bool pAutorizaBomba) = 0;
  virtual bool AlteraEstadoBico(const std::string& pBicCdCodigoConcentrador, TEquipamentoModoBomba pModo) = 0;
  virtual retornoTotaisBico LeituraTotaisBico(const std::string& pBicCdCodigoConcentrador) = 0;
  virtual std::vector<TCartaoNaoCadastrado> LerCartaoNaoCadastrado() = 0;
  virtual retornoTrocaPreco AlteraPreco(const std::string& pBicCdCodigoConcentrador, double pPreco,
                                        TNivelPreco pNivel) = 0;
  virtual TRetornoCadastroCartao CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario& pCadastro) = 0;
  virtual bool CadastrarCartaoVeiculo(const CadastroCartaoVeiculo& pCadastro) = 0;
  virtual bool ExcluirCartaoIdentificacao(const TCartaoIdenficacao& pCartao) = 0;
  virtual ListaCartoesIdentificacao ConsultarListaCartoesIdentificacao() = 0;
};
using PEquipamento = std::shared_ptr<IEquipamento>;

// ---- Driver choice ----

// What a driver is made with: the controller's nozzle list (never null, perhaps not loaded yet),
// the clock flag (set the controller's clock after connecting), the lost-link notice and the
// forecourt's environment (null: the process's own, AmbientePista.hpp).
struct CriacaoDriver {
  PListaBicos bicos;
  bool lerStatus = false;
  AvisoPerdaConexao avisoPerda;
  std::shared_ptr<const TAmbientePista> ambiente;
};
using FabricaEquipamento = std::function<PEquipamento(const CriacaoDriver&)>;

// What the clock flag of a row is made from.
enum class FlagRelogio { Nenhum, AtualizarHorario, Sempre };

// One row of the driver table (drivers/TabelaDrivers.hpp, carried by the environment): the
// protocol text (compared exactly), whether the nozzle list must be loaded first, the clock flag,
// the factory (empty until the driver exists), and whether the protocol carries price levels (one
// that does not takes every price change as the price the pump sells at).
struct LinhaDriver {
  std::string protocolo;
  bool exigeBicos = false;
  FlagRelogio relogio = FlagRelogio::Nenhum;
  FabricaEquipamento fabrica;
  bool niveisPreco = true;
};

}  // namespace vorzo::equipamento
