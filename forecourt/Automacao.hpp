#pragma once
// The forecourt reading cycle: on a database connection of its own it goes over every forecourt
// controller and, for each one this machine owns, stores the next fueling validated and sealed,
// reads the nozzles' status, checks vehicle fuel against camera plates, blocks and unblocks
// nozzles, applies scheduled and card prices, sends queued presets and keeps the attendants'
// tags in the controller. A host makes one TAutomacao and calls ProcessoLeitura, one pass per
// call, always on the same thread.
//
// Bad data never ends the process: a fueling of an unknown nozzle, a changed decimal code, no
// open cash shift or nozzles without controller among several controllers are logged, the
// record is left unread, and the next pass reloads the nozzle assignment and every controller's
// nozzles before it reads again. Each controller, and each step of a controller's pass, runs in its
// own error scope: a record the driver cannot convert stays unconfirmed in the controller (logged
// once a pass) while status, prices, presets, blocks and tags go on.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/AmbientePista.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/Concentrador.hpp"
#include "forecourt/Equipamento.hpp"
#include "framework/Banco.hpp"
#include "framework/Relogio.hpp"
#include "records/Empresa.hpp"
#include "records/Funcionario.hpp"

namespace vorzo {

// The first key of the session lock that makes one process the reader of a controller
// (pg_try_advisory_lock(key, controller code)). Locks of two 32-bit keys are a key space apart
// from those of one 64-bit key (the schema script's), and the NFC-e number lock's first key is
// another.
inline constexpr int32_t kChaveTravaConcentrador = 0x50495354;  // "PIST"

class TCartaoPreco;

class TAutomacao {
 public:
  // Raises, before anything else, when the environment gives no machine identity: such a machine
  // would claim every free controller with an empty identity, as would any other without one.
  // Connects through the environment (a failed connection logs and restarts the process through
  // it, and raises when the restart returns), rewrites the forecourt settings of the POS for the
  // service, loads the company and the controllers with their nozzles and assigns the nozzles
  // without controller. Every controller and driver is made in that environment (null: the
  // process's own).
  explicit TAutomacao(PAmbientePista ambiente);
  ~TAutomacao();
  TAutomacao(const TAutomacao&) = delete;
  TAutomacao& operator=(const TAutomacao&) = delete;

  // One pass over the controllers, in the list's order. Never raises. A connection the server
  // ended is opened again first; when that fails the pass does nothing more (logged) and the
  // next one tries again.
  void ProcessoLeitura();
  // Reads the controllers again, each with its active nozzles (the old list and its drivers go).
  void AtualizaListaConcentrador();
  // Whether the POS blocked the reading of fuelings, or the last open forecourt shift is of
  // another day (which sets con_bl_leitura_abast_bloq_caixa; a shift of today clears it).
  bool LeituraAbastecimentoBloqueada(TConcentrador& pConcentrador);
  // Puts the normal price back on the nozzles of the reader of the nozzle with that controller
  // code that a card price or the customer's special price had changed.
  void VoltaPrecoNormal(TConcentrador& pConcentrador, const std::string& pCodigoConcentrador,
                        const std::string& vCodigoCliente);

  // The cycle's connection. A pass that finds it ended by the server opens a new one, so the
  // reference holds until the next ProcessoLeitura.
  TConexao& Conexao() { return *vConexao; }
  std::vector<TConcentrador>& Concentradores() { return vListaConcentrador; }
  // The last pass found controllers of this machine, and another process (a second host on this
  // machine, or one on a machine with a copy of its identity) held the lock of every one of them.
  bool ConcentradoresComOutroProcesso() const { return proprios_ > 0 && deOutroProcesso_ == proprios_; }

 private:
  // A connection of the environment with the cycle's statement bounds set; null when none.
  std::unique_ptr<TConexao> Conectar();
  void CriarAcessos();
  // True with an open connection: the one there is, or a new one when the server ended it (the
  // data access objects are made again over it). False, logged, when no new one could be made.
  bool ConexaoDisponivel();
  void ConfiguraConcentradorNoServico();
  void VinculaBicosConcentrador();
  // What a restart would have reloaded: the nozzle assignment and each controller's nozzles.
  void Recarregar();
  void ProcessarConcentrador(TConcentrador& c);
  // Runs one step of the controller's pass; a failure is logged with the step's name, what it
  // left open is rolled back, and false comes back.
  bool Passo(const TConcentrador& c, const char* nome, const std::function<void()>& passo);
  // Rolls back a transaction left open by a failure.
  void Desfazer();
  // The controller is this machine's (claimed now if it was free) and this process holds its lock.
  bool VerificaMacConcentrador(TConcentrador& c);
  // Takes the controller's lock on the cycle's connection unless it holds it already; false, with
  // a line a minute, while another session holds it.
  bool TravaConcentrador(const TConcentrador& c);
  // Lets go of a controller given to another machine: its connection closes and its lock goes,
  // each when held, with one line saying so.
  void LiberaConcentrador(TConcentrador& c);
  bool VerificaLimiteDescontinuidade(const TConcentrador& c);
  void GravarConcentrador(TConcentrador& c);
  // Reads the controller's active nozzles from the table and hands them to its driver.
  void RecarregarBicos(TConcentrador& c);

  void lerAbastecimentos(TConcentrador& c);
  void lerStatus(TConcentrador& c);
  void lerValidarCombustivel(TConcentrador& c);
  void VerificarCombustivelValidos(TConcentrador& c);
  void LerPrecosAutomacao(TConcentrador& c);
  void trocarPreco(TConcentrador& c);
  void AtualizarPrecosBC(TConcentrador& c);
  void BloquearDesbloquearBicos(TConcentrador& c);
  void ProcessaPreset(TConcentrador& c);
  // One card-price change or return: up to six tries a second apart, each `tentativa` (the
  // driver's answer, and whether it counts as taken). A price the nozzle refuses before anything
  // is sent ends the tries: `recusa` is logged the first time, and the same nozzle, decimal code
  // and price are not tried again. False unless an attempt counted.
  bool TentarPrecoCartao(TConcentrador& c, const std::string& codigo, double preco, const std::string& recusa,
                         const std::function<std::pair<equipamento::retornoTrocaPreco, bool>()>& tentativa);
  // The return of nozzle `b` to the price it lists, by TentarPrecoCartao; `oque` names the step.
  bool VoltarPreco(TConcentrador& c, const TCartaoPreco& b, const char* oque);
  void finalizaProcessoCartaoPrecoInterrompido(TConcentrador& c);
  void lerCartaoTrocaPreco(TConcentrador& c);
  void SincronizarCartoesIdentificacao(TConcentrador& c);
  // Sets the tag digest of the employees every synchronising controller now holds.
  void ConcluirSincronizacao();

  PAmbientePista ambiente_;
  std::string maquina_;
  std::unique_ptr<TConexao> vConexao;
  std::unique_ptr<TBicoDao> vBicoDao;
  std::unique_ptr<TConcentradorDao> vConcentradorDao;
  std::unique_ptr<TAbastecimentoDao> vAbastecimentoDao;
  TEmpresa vEmpresa;
  std::vector<TConcentrador> vListaConcentrador;
  bool recarregar_ = false;
  // The controllers seen as another machine's since this cycle last read them.
  std::set<int32_t> deOutraMaquina_;
  // The controllers whose lock the current connection holds; a new connection holds none.
  std::set<int32_t> travados_;
  // The scheduled changes a nozzle refused before anything was sent, with the decimal code and
  // price it refused (change, nozzle -> decimal code|price): not tried again while those stay,
  // and the change ends without that nozzle.
  std::map<std::pair<int32_t, std::string>, std::string> precosRecusados_;
  // The card prices and returns a nozzle refused before anything was sent (controller, nozzle
  // code, decimal code, price): not tried again while those stay.
  std::set<std::string> precosCartaoRecusados_;
  // The server refused tcp_user_timeout (a server before PostgreSQL 12), said once.
  bool semTcpUserTimeout_ = false;
  // When the skip of a controller held by another process was last logged.
  std::map<int32_t, Instante> avisosTrava_;
  // Of the last pass: controllers of this machine, and those of them another process held.
  int proprios_ = 0;
  int deOutroProcesso_ = 0;

  // The tag synchronisation of one pass: the employees read once, those some synchronising
  // controller does not hold yet, and whether a synchronising controller was left out.
  struct Sincronizacao {
    bool verificada = false;
    bool mudanca = false;
    std::vector<TFuncionario> funcionarios;
    std::set<int32_t> pendentes;
    bool incompleta = false;
    int controladores = 0;
  };
  Sincronizacao sincronizacao_;
};

}  // namespace vorzo
