#pragma once
// System management: the one process-wide object that keeps the server's run under control. At
// service start it applies the registered schema statements, records the run and learns the
// width of the customer code; before every web operation it counts the operation (restarting the
// process after the limit), reports this machine's device row to the maker's cloud at most every
// 30 minutes and checks at most every 10 minutes for a newer mandatory build, which it installs.
// It also records start failures and chooses the log writer of the process.
//
// Locks: the operation counter has a lock of its own, held only to count. The management
// connection, the two times and the due work (device report, update check) are under a second
// lock that no web call waits for: a call only wakes the object's background thread, which does
// whatever work is due, and goes on at once. No two threads ever use the connection at the same
// time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "framework/Entidade.hpp"
#include "framework/Erro.hpp"
#include "framework/GenericDAO.hpp"
#include "platform/Versao.hpp"
#include "framework/Relogio.hpp"

namespace vorzo {

class TConexao;
namespace plataforma {
class IControleServicos;
}  // namespace plataforma

// ---- The device row ----

class TSistemaDispositivo : public TEntidade<TSistemaDispositivo> {
 public:
  int32_t sid_cd_codigo = 0;
  int32_t sid_cd_sistema_dispositivo = 0;  // the id the cloud service gave this device
  std::string sid_ds_sistema;
  std::string sid_ds_dispositivo_mac;
  std::string sid_ds_dispositivo_nome;
  std::string sid_ds_versao;
  TDateTime sid_ts_cadastro;
  TDateTime sid_ts_interacao;
  std::string sid_ds_bd;
  std::string sid_ds_ip_dispositivo;
  std::string sid_ds_ip_bd;
  std::string sid_ds_ip_real;
  bool sid_bl_integracao = false;  // the row was reported
  int32_t sid_cd_rede = 0;
  int32_t sid_cd_unidade_negocio = 0;

  static TDescricaoEntidade Descrever();
};

class TSistemaDispositivoDao : public TGenericDAO<TSistemaDispositivo> {
 public:
  using TGenericDAO::TGenericDAO;
};

// ---- Versions ----

// The version this server records and compares with the published ones.
inline constexpr const char* kVersaoServidor = versao::FileVersion;
inline constexpr const char* kRotaRegistroDispositivo = "MIRTELO_PDV/REGISTRO_SISTEMA_DISPOSITIVO";

// Selects a column of sistema_versao.
enum class TTipoVersao { Versao = 0, Link = 1, srvObrigatoria = 2, srvNotificacao = 3 };
using TDadoVersao = std::variant<std::string, bool>;

inline constexpr const char* kMensagemReinicio = "O servidor está reiniciando; envie a chamada novamente em instantes.";

// A web call refused because the process is restarting (it is not served; the terminal sends it
// again once the service is back).
class ErroReinicio : public Erro {
 public:
  using Erro::Erro;
};

// ---- The management object ----

class TSistemaGerenciamento {
 public:
  // Keeps the connection for the life of the process and makes sure the device table exists.
  explicit TSistemaGerenciamento(std::unique_ptr<TConexao> conexao);
  // Waits for a pass of due work that is running.
  ~TSistemaGerenciamento();
  TSistemaGerenciamento(const TSistemaGerenciamento&) = delete;
  TSistemaGerenciamento& operator=(const TSistemaGerenciamento&) = delete;

  // The start sequence; false at once when `pularSeIniciado` and it already ran, else true.
  bool ServicoIniciar(bool pularSeIniciado);
  // The step before every web operation: the counter (above `maximo` the process restarts and
  // this call is refused with ErroReinicio), and a pass of the due work (device report, update
  // check; an installed update restarts the process) started on the background thread, which the
  // call does not wait for. True when the call may go on.
  bool ServicoProcessar(int segundos, int maximo);
  // Until no pass of due work is asked for or running; false when one still is at the limit.
  bool AguardarTrabalhoDevido(std::chrono::milliseconds limite);
  // The end of the run recorded, the queued log written out.
  void ServicoFinalizar();
  // Logs (with the stack of the thread that handles it) and records a failure; with `reiniciar`,
  // restarts the process. The service start passes false: it ends the process itself, before any
  // call is in flight.
  void ServicoGerouException(const std::exception& e, bool reiniciar = true);

  // ---- A desktop program sharing this class ----
  // The log writer and application record, both times back to never, the registered schema
  // statements, the run recorded as a desktop program's and the device report, each step logged.
  void AplicacaoIniciar();
  // The end of the run recorded, the queued log written out, the customer-code width read again.
  void AplicacaoFinalizar();

  // Start (stop) the service through the service manager (systemctl unless `controle` is given)
  // and follow it every second while it is starting (stopping), at most two minutes. True when it
  // ends running (stopped).
  bool IniciarServico(const std::string& servico, plataforma::IControleServicos* controle = nullptr);
  bool PararServico(const std::string& servico, plataforma::IControleServicos* controle = nullptr);

  int64_t ExecutaSql(std::string_view sql, bool log);

  // ---- The run record ----
  void RegistrarAplicacao(bool aplicacaoDesktop);
  std::string MontarSqlRegistro(int codigo, bool aplicacaoDesktop);
  void GravaEmcerramentoAplicacao();
  void RegistrarUsuario(const std::string& usuario);

  // ---- Failure records ----
  // One JSON line in C:\MIRTELO\LOG\PDV\LogRegSis_<time>.log, for GravarExceptionLOGs to store.
  void RegistrarExceptionLOG(const std::string& tipo, const std::string& descricao, const std::string& classe,
                             const std::string& unit, const std::string& formulario, const std::string& componente);
  // Stores every waiting record in sistema_exception and removes its file. The files are data:
  // nothing in them is ever run as SQL.
  void GravarExceptionLOGs();
  // The same row, inserted at once.
  void RegistrarException(const std::string& tipo, const std::string& descricao, const std::string& classe,
                          const std::string& unit, const std::string& formulario, const std::string& componente);

  // ---- The device row ----
  void ValidaEstrutura();
  void RegistrarSistemaDispositivo();
  void IntegrarSistemaDispositivo(const TSistemaDispositivo& dispositivo);

  // ---- Updates ----
  // The column of the row of `nome`; false / empty text without a row or on failure.
  TDadoVersao SistemaVersaoBuscaDado(const std::string& nome, TTipoVersao tipo);
  // True when an update was installed, or, run as a user of its own, staged for the start command
  // (the process must restart either way).
  bool ServicoVerificaAtualizacao();
  bool BaixarAtualizacao(const std::string& versao);

  // ---- State ----
  int Processamentos() const;
  void DefinirProcessamentos(int quantidade);  // tests
  bool RegistraException() const;
  bool ServicoInicializado() const;

 private:
  int64_t ExecutarSqlLocal(std::string_view sql);
  // UsaCodigoClienteNovo of the application record from the width of clientes.cli_cod_a.
  void LerLarguraCodigoCliente();
  std::string TextoVersao(const std::string& nome, TTipoVersao tipo);
  void PedirTrabalhoDevido();
  void ExecutarTrabalhoDevido();

  std::unique_ptr<TConexao> FConexao;
  bool FRegistraException = false;
  bool FServicoInicializado = false;
  int iProcessamentos = 0;
  Instante HoraAtualizacaoSistema{};        // {}: never
  Instante HoraProcessamentoDispositivo{};  // {}: never
  bool servicoStartado = false;  // the last IniciarServico / PararServico left the service running

  mutable std::mutex FTravaContador;             // iProcessamentos
  mutable std::recursive_mutex FTravaConexao;    // FConexao, the times, the due work

  // The background thread of the due work, started with the first pass asked for.
  std::mutex FTravaFundo;
  std::condition_variable FAvisoFundo;
  std::thread FFundo;
  bool FFundoPedido = false;
  bool FFundoOcupado = false;
  bool FFundoEncerrar = false;
};

// The process-wide object, created on first use on `conexao` (or on a connection of its own when
// none is given; when that fails the process restarts). Later calls ignore the argument.
TSistemaGerenciamento& getSistemaGerenciamento(std::unique_ptr<TConexao> conexao = nullptr);
// The object when it exists; nullptr before the first use.
TSistemaGerenciamento* SistemaGerenciamentoExistente();
// Tests: frees the object (and its connection) and forgets the log writer choice of its start;
// the next use creates it again.
void RedefinirSistemaGerenciamento();

// The dispatcher's per-call step: ServicoProcessar with no wait and a limit of 100 operations.
void AtivarPassoGerenciamento();

// UsaCodigoClienteNovo of the application record from the width of clientes.cli_cod_a as the
// connection's unqualified name reaches it (six characters: six-digit customer codes).
void LerLarguraCodigoCliente(TConexao& conexao);

// ---- Restart policy ----

// How the running service restarts gracefully: it stops accepting calls, lets the calls in flight
// finish (bounded), writes the log out and ends the process as ReiniciaProcesso does. Called once,
// on the requesting thread, which is itself a call in flight: it must hand the work over and
// return at once.
using TReinicioGracioso = std::function<void(const std::string& motivo)>;
void DefinirReinicioGracioso(TReinicioGracioso reinicio);  // empty: none

// The first request hands over to the registered service, or, without one, records the end of
// the run and restarts at once (ReiniciaProcesso). Later requests do nothing.
void SolicitarReinicio(const std::string& motivo);
bool ReinicioSolicitado();
// Tests: forgets an earlier request.
void RedefinirReinicio();

// ---- The start command ----

// The mode kArgumentoInstalarAtualizacao, which systemd runs as root before every start of a
// service that has a user of its own: installs the build that the service staged
// (InstalarAtualizacaoPreparada with the settings file's section ATUALIZACAO). Always 0, so that
// a refused build never keeps the service from starting; every refusal is logged.
int InstalarAtualizacaoNoInicio();

// ---- Outbound fetches ----

// The public-address lookup of ObterIpExterno: a GET of `url` (HTTP or HTTPS) bounded to 3
// seconds and 4 KiB; the body, or empty on any failure.
std::string ConsultarIpExternoHttp(const std::string& url);

}  // namespace vorzo
