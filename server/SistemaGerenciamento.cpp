/*
 * Keeps the station's management records in the database and runs the service's periodic upkeep: a
 * run record per start in sistema_registro, failure records (first written as one-line JSON files,
 * later moved into sistema_exception), a device row in sistema_dispositivo that is mirrored to the
 * cloud, and the check for a newer mandatory build. One process-wide TSistemaGerenciamento, made
 * by getSistemaGerenciamento, owns one connection guarded by FTravaConexao. ServicoIniciar
 * prepares it, each ServicoProcessar call counts a pass and wakes one background thread for the
 * device report and the update check, and ServicoFinalizar waits for that thread before it closes
 * the run record. Restarts go through SolicitarReinicio, which acts once until it is reset and
 * either hands the reason to a registered graceful restart or records the end of the run and
 * restarts the process itself.
 */
#include "server/SistemaGerenciamento.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/IniPista.hpp"
#include "records/InicioSistema.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/ConfiguracaoProtegida.hpp"
#include "records/ClienteCloud.hpp"
#include "framework/DataHora.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/SistemaScript.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "framework/UtilsJson.hpp"
#include "framework/UtilsXE.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Descritor.hpp"
#include "platform/Padroes.hpp"
#include "platform/Processos.hpp"
#include "server/Atualizacao.hpp"
#include "server/IndicesEstacao.hpp"
#include "server/VorzoBusiness.hpp"

namespace vorzo {
namespace fs = std::filesystem;

namespace {

// The device row is reported at most once per 1800 s (30 minutes). A failing report also waits
// this long, because RegistrarSistemaDispositivo stamps the time before it does any work.
constexpr auto kIntervaloDispositivo = std::chrono::seconds(1800);
// The published version is looked up at most once per 600 s. The first check after ServicoIniciar
// runs at once, because ServicoIniciar clears the stamp.
constexpr auto kIntervaloAtualizacao = std::chrono::seconds(600);
// How many times RegistrarAplicacao tries to insert a run record. The "/5" in its log lines is
// written out by hand and must follow this value.
constexpr int kTentativasRegistro = 5;
// The pass limit AtivarPassoGerenciamento gives ServicoProcessar: the 101st counted pass asks for
// a restart instead of being served.
constexpr int kMaximoProcessamentos = 100;
// Used both as the connect deadline and as the whole-request deadline of the external-address
// fetch, with a 4096-byte cap on the answer, so a slow or chatty endpoint costs at most a few
// seconds and a few KB.
constexpr auto kPrazoIpExterno = std::chrono::milliseconds(3000);
constexpr std::uint64_t kTamanhoIpExterno = 4096;
// Written in this form and passed through plataforma::MapearCaminho before every use
// (PastaRegistrosFalha).
constexpr const char* kPastaRegistrosFalha = "C:\\MIRTELO\\LOG\\PDV\\";
// A failure record is a line or two; anything much bigger is not one of ours.
constexpr std::uintmax_t kTamanhoMaximoRegistroFalha = 1 << 20;

// g_sistema is read and replaced only under g_mutexSistema. Destroying the object happens outside
// that lock (RedefinirSistemaGerenciamento).
std::mutex g_mutexSistema;
std::unique_ptr<TSistemaGerenciamento> g_sistema;

// Set by the first SolicitarReinicio and cleared only by RedefinirReinicio. While it is set,
// ServicoProcessar refuses every call with ErroReinicio.
std::atomic<bool> g_reinicioSolicitado{false};
// Guards g_reinicio only. SolicitarReinicio copies the policy under this lock and calls the copy
// after releasing it, so the policy may itself call DefinirReinicioGracioso.
std::mutex g_mutexReinicio;
TReinicioGracioso g_reinicio;

// Builds the application globals on first use, so every caller here gets a valid TAplicacao even
// before any explicit initialisation.
TAplicacao& Aplicacao() {
  if (!AplicacaoGlobal) InicializacaoVariaveis();
  return *AplicacaoGlobal;
}

// Keeps the first `caracteres` characters as PrimeirosCaracteres counts them. Used to fit values
// to column widths before quoting.
std::string Cortar(std::string_view texto, int caracteres) { return PrimeirosCaracteres(texto, caracteres); }

// The first cell of a result as an int. It gives 0 for no rows, no columns, a NULL, or text that
// does not read as an integer, so callers use 0 as "none".
int PrimeiroInteiro(const TResultado& r) {
  if (r.Linhas() < 1 || r.Colunas() < 1 || r.Nulo(0, 0)) return 0;
  return static_cast<int>(LerInteiro(r.Texto(0, 0), INT_MIN, INT_MAX).value_or(0));
}

// The timestamp text every record written here carries. It is quoted with Literal or cast with
// ::timestamp on insert.
std::string AgoraIso() { return FormatarDataHoraIso(AgoraDias()); }

// A blank or all-space InternalName falls back to the executable's name, so a run record never has
// an empty app column.
std::string NomeAplicacao(const TAplicacao& app) {
  return Trim(app.AppDef.InternalName).empty() ? NomeExecutavel() : app.AppDef.InternalName;
}

// The version a run record carries: the service always records its own.
std::string VersaoRegistro(const TAplicacao& app, bool aplicacaoDesktop) {
  if (!aplicacaoDesktop) return kVersaoServidor;
  return app.AppDef.FileVersion == "1.0.0.0" ? std::string(versao::VersaoAplicacao) : app.AppDef.FileVersion;
}

// "YYYYMMDD_hhnnsszzz" of the local time now.
std::string CarimboArquivo() {
  // The file names built from this sort in time order as plain text (fixed-width, zero-padded
  // fields), which is what GravarExceptionLOGs relies on when it sorts them.
  const PartesDataHora p = DecodificarDataHora(AgoraDias());
  char texto[32];
  std::snprintf(texto, sizeof texto, "%04d%02d%02d_%02d%02d%02d%03d", p.ano, p.mes, p.dia, p.hora, p.minuto,
                p.segundo, p.milissegundo);
  return texto;
}

// Keeps a failure record on one line of its file: "a\r\nb" becomes "a b", because the pair is
// replaced first by a single space and any lone \r or \n is turned into a space after.
std::string SemQuebrasDeLinha(std::string texto) {
  texto = SubstituirTexto(texto, "\r\n", " ");
  for (char& c : texto) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return texto;
}

// The folder for failure-record files. RegistrarExceptionLOG writes into it and
// GravarExceptionLOGs empties it.
fs::path PastaRegistrosFalha() { return plataforma::MapearCaminho(kPastaRegistrosFalha); }

// Only files named LogRegSis_*.log are read back and deleted by GravarExceptionLOGs. Anything else
// in the folder is left alone.
bool ArquivoRegistroFalha(const fs::path& arquivo) {
  const std::string nome = arquivo.filename().string();
  return nome.starts_with("LogRegSis_") && nome.ends_with(".log");
}

// The station's business unit as the management connection reads it; 0 when there is none. Its
// column in the station's company table is idq (the company record's mapping of it).
int UnidadeNegocio(TConexao& conexao) {
  // Any failure of the query (no such table or column, a dead connection) counts as "no business
  // unit", which makes IntegrarSistemaDispositivo skip the cloud.
  try {
    return PrimeiroInteiro(conexao.Executar("select idq from empresa"));
  } catch (const std::exception&) {
    return 0;
  }
}

// The device package to the cloud. The report runs in the background, so it keeps the cloud
// client's own waits and retries (three, after 1, 2 and 3 s): a short outage of the service must
// not leave the device unreported until the next report. The answer's text, empty when the service
// did not answer with success.
std::string EnviarDispositivoNuvem(const nlohmann::ordered_json& pacote) {
  return EnviarPacoteJson(kRotaRegistroDispositivo, &pacote, TMetodoHttp::rmPOST);
}

// Created by ValidaEstrutura only when the table is missing. The table's primary key is the pair
// (system, MAC), which RegistrarSistemaDispositivo uses to find this station's row, while
// sid_cd_codigo is the serial code the entity mapping and the DAO use as key.
constexpr const char* kDdlDispositivo =
    "CREATE TABLE sistema_dispositivo ("
    " sid_cd_codigo SERIAL,"
    " sid_cd_sistema_dispositivo INTEGER,"
    " sid_ds_sistema VARCHAR(50),"
    " sid_ds_dispositivo_mac VARCHAR(250),"
    " sid_ds_dispositivo_nome VARCHAR(250),"
    " sid_ds_versao VARCHAR(20),"
    " sid_ts_cadastro TIMESTAMP WITHOUT TIME ZONE DEFAULT now(),"
    " sid_ts_interacao TIMESTAMP WITHOUT TIME ZONE DEFAULT now(),"
    " sid_ds_bd VARCHAR(50),"
    " sid_ds_ip_dispositivo VARCHAR(20),"
    " sid_ds_ip_bd VARCHAR(20),"
    " sid_ds_ip_real VARCHAR(20),"
    " sid_bl_integracao boolean,"
    " CONSTRAINT sistema_dispositivo_pkey PRIMARY KEY (sid_ds_sistema, sid_ds_dispositivo_mac))";

}  // namespace

// ---- The device row ----

TDescricaoEntidade TSistemaDispositivo::Descrever() {
  using T = TSistemaDispositivo;
  // Maps each member to its column of sistema_dispositivo for TSistemaDispositivoDao, with
  // sid_cd_codigo as key and the max+1 query as its generator.
  return Descricao<T>("TSistemaDispositivo")
      .TableName("sistema_dispositivo")
      .KeyField("sid_cd_codigo")
      .GeneratedQry("select coalesce(max(sid_cd_codigo),0)+1 from sistema_dispositivo")
      .Prop("sid_cd_codigo", &T::sid_cd_codigo, {.FieldName = "sid_cd_codigo"})
      .Prop("sid_cd_sistema_dispositivo", &T::sid_cd_sistema_dispositivo, {.FieldName = "sid_cd_sistema_dispositivo"})
      .Prop("sid_ds_sistema", &T::sid_ds_sistema, {.FieldName = "sid_ds_sistema"})
      .Prop("sid_ds_dispositivo_mac", &T::sid_ds_dispositivo_mac, {.FieldName = "sid_ds_dispositivo_mac"})
      .Prop("sid_ds_dispositivo_nome", &T::sid_ds_dispositivo_nome, {.FieldName = "sid_ds_dispositivo_nome"})
      .Prop("sid_ds_versao", &T::sid_ds_versao, {.FieldName = "sid_ds_versao"})
      .Prop("sid_ts_cadastro", &T::sid_ts_cadastro, {.FieldName = "sid_ts_cadastro"})
      .Prop("sid_ts_interacao", &T::sid_ts_interacao, {.FieldName = "sid_ts_interacao"})
      .Prop("sid_ds_bd", &T::sid_ds_bd, {.FieldName = "sid_ds_bd"})
      .Prop("sid_ds_ip_dispositivo", &T::sid_ds_ip_dispositivo, {.FieldName = "sid_ds_ip_dispositivo"})
      .Prop("sid_ds_ip_bd", &T::sid_ds_ip_bd, {.FieldName = "sid_ds_ip_bd"})
      .Prop("sid_ds_ip_real", &T::sid_ds_ip_real, {.FieldName = "sid_ds_ip_real"})
      .Prop("sid_bl_integracao", &T::sid_bl_integracao, {.FieldName = "sid_bl_integracao"})
      .Prop("sid_cd_rede", &T::sid_cd_rede)
      .Prop("sid_cd_unidade_negocio", &T::sid_cd_unidade_negocio);
}

// ---- The management object ----

TSistemaGerenciamento::TSistemaGerenciamento(std::unique_ptr<TConexao> conexao) : FConexao(std::move(conexao)) {
  // A null connection is refused here because every method dereferences FConexao without checking
  // it.
  if (!FConexao) throw Erro("SistemaGerenciamento sem conexão com o banco de dados.");
  // Registered here, before anything of this object reads or writes the device row.
  RegistrarEntidade<TSistemaDispositivo>();
  // Errors are only logged in ValidaEstrutura, so the object is still built when the table cannot
  // be checked or created.
  ValidaEstrutura();
}

// Stops the background thread: the flag is set and announced under FTravaFundo so the thread
// cannot miss it between its check and its wait. The join then waits for any pass in progress to
// finish.
TSistemaGerenciamento::~TSistemaGerenciamento() {
  {
    std::lock_guard l(FTravaFundo);
    FFundoEncerrar = true;
    FAvisoFundo.notify_all();
  }
  if (FFundo.joinable()) FFundo.join();
}

// Asks for one pass of due work and starts the background thread on the first request. Requests
// made after destruction began are dropped.
void TSistemaGerenciamento::PedirTrabalhoDevido() {
  std::lock_guard l(FTravaFundo);
  if (FFundoEncerrar) return;
  FFundoPedido = true;
  // A thread that could not be started leaves the request withdrawn and only logged, so
  // AguardarTrabalhoDevido does not wait for it. The next ServicoProcessar call tries again.
  if (!FFundo.joinable()) {
    try {
      FFundo = std::thread([this] { ExecutarTrabalhoDevido(); });
    } catch (const std::system_error& e) {
      FFundoPedido = false;
      GravarLog(std::string("SistemaGerenciamento - trabalho devido adiado: ") + e.what());
      return;
    }
  }
  FAvisoFundo.notify_all();
}

// Passes asked for while one runs are served by one more pass after it.
void TSistemaGerenciamento::ExecutarTrabalhoDevido() {
  // Runs on the background thread for the object's whole life. FTravaFundo is held only while the
  // flags are read or changed, never during the work itself.
  std::unique_lock l(FTravaFundo);
  for (;;) {
    FAvisoFundo.wait(l, [this] { return FFundoPedido || FFundoEncerrar; });
    if (FFundoEncerrar) break;
    // The request is cleared before the work starts, so a request arriving during the pass sets it
    // again and gets one more pass. Many requests arriving together still give only one extra
    // pass.
    FFundoPedido = false;
    FFundoOcupado = true;
    l.unlock();
    bool atualizado = false;
    try {
      // The pass holds the connection lock for both steps, so calls that use the connection wait
      // for the device report and the update check.
      std::lock_guard trabalho(FTravaConexao);
      GravarLog("SistemaGerenciamento - ServicoProcessar - RegistrarSistemaDispositivo");
      RegistrarSistemaDispositivo();
      GravarLog("SistemaGerenciamento - ServicoProcessar - ServicoVerificaAtualizacao");
      atualizado = ServicoVerificaAtualizacao();
    } catch (const std::exception& e) {
      GravarLog(std::string("SistemaGerenciamento - trabalho devido - falha - ") + e.what());
    }
    // A staged build (a service with a user of its own) is installed by the start that follows.
    if (atualizado) SolicitarReinicio(::geteuid() == 0 ? "atualizacao instalada" : "atualizacao preparada");
    l.lock();
    // Waiters in AguardarTrabalhoDevido are woken after each pass and see idle once no new request
    // arrived meanwhile.
    FFundoOcupado = false;
    FAvisoFundo.notify_all();
  }
  // Reached only when destruction was asked for, so anyone still waiting sees the thread as idle.
  FFundoOcupado = false;
  FAvisoFundo.notify_all();
}

// True once no pass is asked for or running, and at once if the thread never started. False when
// `limite` runs out first.
bool TSistemaGerenciamento::AguardarTrabalhoDevido(std::chrono::milliseconds limite) {
  std::unique_lock l(FTravaFundo);
  return FAvisoFundo.wait_for(l, limite, [this] { return !FFundoPedido && !FFundoOcupado; });
}

// Sets up the run under the connection lock. With pularSeIniciado it does nothing for an object
// already started and returns false. Otherwise it returns true after the steps below, in this
// order.
bool TSistemaGerenciamento::ServicoIniciar(bool pularSeIniciado) {
  std::lock_guard trava(FTravaConexao);
  if (pularSeIniciado && FServicoInicializado) return false;
  const std::string passo = "SistemaGerenciamento - ServicoIniciar - ";
  GravarLog(passo + "Inicio");
  // Marked as started before the steps run, so a step that throws still leaves the object counted
  // as started.
  FServicoInicializado = true;
  GravarLog(passo + "InicializarSistema");
  // The program chose the log writer at its start; a process that embeds the service without
  // that choice keeps the writer it has.
  if (SistemaInicializado()) {
    InicializarSistema();
  } else if (!AplicacaoGlobal || AplicacaoGlobal->AppDef.FileVersion.empty()) {
    InicializacaoVariaveis();
  }

  TAplicacao& app = Aplicacao();
  if (app.AppDef.ServiceName.empty()) app.AppDef.ServiceName = GetServiceNameByExe(app.AppDef.InternalName);
  GravarLog(passo + "ServiceName = " + app.AppDef.ServiceName);

  GravarLog(passo + "Processamentos");
  {
    std::lock_guard contador(FTravaContador);
    // A fresh run starts counting passes from 0, so its first ServicoProcessar does not wait.
    // Clearing both stamps makes the first device report and update check due at once.
    iProcessamentos = 0;
  }
  HoraAtualizacaoSistema = {};
  HoraProcessamentoDispositivo = {};

  GravarLog(passo + "AtualizaEstruturaBanco");
  // The schema is brought up to date before the run record is written and before the customer-code
  // width is read.
  TSistemaScriptBusiness::AtualizaEstruturaBanco(*FConexao);

  GravarLog(passo + "VerificarIndicesEstacao");
  VerificarIndicesEstacao(*FConexao);

  GravarLog(passo + "RegistrarAplicacao");
  RegistrarAplicacao(false);

  // Takes FTravaConexao again while ServicoIniciar holds it. This nesting, like MontarSqlRegistro
  // inside RegistrarAplicacao, relies on that lock being reentrant.
  LerLarguraCodigoCliente();
  GravarLog(passo + "Fim");
  return true;
}

void TSistemaGerenciamento::LerLarguraCodigoCliente() {
  std::lock_guard trava(FTravaConexao);
  vorzo::LerLarguraCodigoCliente(*FConexao);
}

// Decides the customer-code form from the width of clientes.cli_cod_a.
void LerLarguraCodigoCliente(TConexao& conexao) {
  // The customer table the connection's unqualified name reaches (a table of the same name in
  // another schema says nothing about this station's codes).
  const std::string largura =
      "SELECT character_maximum_length FROM information_schema.columns WHERE table_name = " +
      conexao.Literal("clientes") + " AND column_name = " + conexao.Literal("cli_cod_a") +
      " AND table_schema = ANY (current_schemas(false))"
      " ORDER BY array_position(current_schemas(false), table_schema::name) LIMIT 1;";
  // The new code form is switched on only when the column reads exactly 6 wide. Any other width,
  // or no column found, leaves it off.
  Aplicacao().UsaCodigoClienteNovo = UtilsDB::ExecutarSqlConteudoCampo(largura, conexao, false) == 6;
}

// Counts one pass of the management step and asks for the due work. It throws ErroReinicio while a
// restart is pending, and also when this call pushes the count past `maximo`.
bool TSistemaGerenciamento::ServicoProcessar(int segundos, int maximo) {
  GravarLog("SistemaGerenciamento - ServicoProcessar - Inicio");
  if (ReinicioSolicitado()) throw ErroReinicio(kMensagemReinicio);

  bool jaContou = false;
  {
    std::lock_guard contador(FTravaContador);
    // Only calls after the first of a run wait `segundos`, and the wait happens with no lock held.
    // With segundos 0, as AtivarPassoGerenciamento passes, nobody waits.
    jaContou = iProcessamentos > 0;
  }
  if (jaContou && segundos > 0) {
    GravarLog("SistemaGerenciamento - Servico aguardar " + std::to_string(segundos) + " segundos");
    Esperar(std::chrono::seconds(segundos));
  }

  int contagem = 0;
  {
    std::lock_guard contador(FTravaContador);
    // Counted even when the call then goes on to be refused. With maximo 100, the call that makes
    // the count 101 asks for the restart.
    contagem = ++iProcessamentos;
  }
  if (contagem > maximo) {
    GravarLog("SistemaGerenciamento - Reiniciar numero maximo processamentos");
    SolicitarReinicio("numero maximo de processamentos");
    // Not served: the terminal sends it again once the service is back.
    throw ErroReinicio(kMensagemReinicio);
  }
  GravarLog("SistemaGerenciamento - ServicoProcessar - " + std::to_string(contagem));

  // The device report and the update check may take minutes (an update downloads and installs):
  // the call only asks for them.
  PedirTrabalhoDevido();
  GravarLog("SistemaGerenciamento - ServicoProcessar - Inicio");
  return true;
}

// Closes the run: it waits up to 30 s for the background work, then writes the end time, then
// closes the log last so the closing steps are still logged.
void TSistemaGerenciamento::ServicoFinalizar() {
  GravarLog("SistemaGerenciamento - ServicoFinalizar");
  // A pass of due work asked for by the last calls still belongs to this run.
  AguardarTrabalhoDevido(std::chrono::seconds(30));
  GravaEmcerramentoAplicacao();
  EncerrarLog();
}

// Logs the failure with the calling thread's stack and writes a failure record. With `reiniciar`
// it also asks for a restart, which acts only if none is pending.
void TSistemaGerenciamento::ServicoGerouException(const std::exception& e, bool reiniciar) {
  const std::string classe = NomeClasseErro(e);
  // The stack of the thread handling the failure: where it was caught and handed over.
  GravarLog("ServicoGerouException - " + classe + ": " + e.what() + "\n" + plataforma::PilhaDeChamadas());
  RegistrarExceptionLOG("Erro", e.what(), classe, "", "", "");
  if (reiniciar) SolicitarReinicio("ServicoGerouException");
}

// Runs a statement through UtilsDB under the connection lock and returns what ExecutarSqlDireto
// gives.
int64_t TSistemaGerenciamento::ExecutaSql(std::string_view sql, bool log) {
  std::lock_guard trava(FTravaConexao);
  return UtilsDB::ExecutarSqlDireto(sql, *FConexao, log);
}

// Takes no lock of its own: every caller in this file already holds FTravaConexao. It returns the
// number of affected rows.
int64_t TSistemaGerenciamento::ExecutarSqlLocal(std::string_view sql) {
  return FConexao->Executar(sql).LinhasAfetadas();
}

// ---- The run record ----

void TSistemaGerenciamento::RegistrarAplicacao(bool aplicacaoDesktop) {
  // Writes this run's row in sistema_registro and keeps its code in the application globals. Every
  // later record of the run (end time, user, failures) refers to that code.
  std::lock_guard trava(FTravaConexao);
  GravarLog("SistemaGerenciamento - sistema_registro - gerar lançamento - INICIO");
  TAplicacao& app = Aplicacao();
  // Cleared first, so if every attempt fails, the code stays 0 and failure records are switched
  // off for the run.
  app.CodigoRegistroSistema = 0;
  try {
    for (int tentativa = 1; tentativa <= kTentativasRegistro; ++tentativa) {
      const std::string t = "tentativa=" + std::to_string(tentativa) + "/5";
      GravarLog("[REGISTRO] " + t + " - buscando próximo código...");
      int maximo = 0;
      try {
        // Each attempt reads the maximum again, so a code taken meanwhile by another writer is not
        // tried twice. A failing read counts as 0, which gives code 1.
        maximo = PrimeiroInteiro(FConexao->Executar(
            "select coalesce(max(sre_cd_registro),0) as sre_cd_registro from sistema_registro"));
      } catch (const std::exception&) {
        maximo = 0;
      }
      const int codigo = maximo + 1;
      GravarLog("[REGISTRO] " + t + " - próximo código=" + std::to_string(codigo));

      const std::string sql = MontarSqlRegistro(codigo, aplicacaoDesktop);
      GravarLog("[REGISTRO] " + t + " - insert app=" + NomeAplicacao(app) + " versao=" +
                VersaoRegistro(app, aplicacaoDesktop) + " aplicacaoFlag=" + (aplicacaoDesktop ? "True" : "False"));
      try {
        ExecutarSqlLocal(sql);
        app.CodigoRegistroSistema = codigo;
        GravarLog("[REGISTRO][OK] " + t + " - inserido sre_cd_registro=" + std::to_string(codigo));
        break;
      } catch (const std::exception& e) {
        GravarLog("[REGISTRO][ERRO] " + t + " - insert falhou codigo=" + std::to_string(codigo) + ": " +
                  NomeClasseErro(e) + " - " + e.what());
        GravarLog("[REGISTRO][SQL] " + sql);
      }
    }
    // File failure records are enabled only when a run record exists to refer to.
    FRegistraException = app.CodigoRegistroSistema > 0;
    if (FRegistraException) {
      GravarLog("[REGISTRO] finalizado com sucesso - codigo=" + std::to_string(app.CodigoRegistroSistema));
    } else {
      GravarLogAviso("[REGISTRO][FALHA] não foi possível registrar após 5 tentativas");
    }
  } catch (const std::exception& e) {
    GravarLog(std::string("[REGISTRO][FATAL] falha inesperada: ") + NomeClasseErro(e) + " - " + e.what());
  }
  GravarLog("SistemaGerenciamento - sistema_registro - gerar lançamento - FIM");
}

// Builds the insert for one run record. For the service it also sets the application's FileVersion
// to kVersaoServidor, so the device report written later carries the same version.
std::string TSistemaGerenciamento::MontarSqlRegistro(int codigo, bool aplicacaoDesktop) {
  std::lock_guard trava(FTravaConexao);
  TAplicacao& app = Aplicacao();
  const std::string nomeApp = NomeAplicacao(app);
  const std::string versao = VersaoRegistro(app, aplicacaoDesktop);
  if (!aplicacaoDesktop && app.AppDef.FileVersion != kVersaoServidor) app.AppDef.FileVersion = kVersaoServidor;
  TConexao& c = *FConexao;
  // Cut to the columns' widths: a long computer name must not cost the station its run record.
  return "insert into sistema_registro (sre_cd_registro, sre_ts_inicio, sre_ds_ip, sre_ds_nomeip, sre_ds_app, "
         "sre_bl_aplicacao, sre_ds_versao) values (" +
         std::to_string(codigo) + ", " + c.Literal(AgoraIso()) + ", " + c.Literal(Cortar(ObterIpLocal(), 20)) + ", " +
         c.Literal(Cortar(ObterNomeComputador(), 50)) + ", " + c.Literal(Cortar(nomeApp, 50)) + ", " +
         c.Literal(aplicacaoDesktop ? "True" : "False") + ", " + c.Literal(Cortar(versao, 50)) + ")";
}

// Writes the end time on this run's record. It does nothing when the run has no record (code 0).
void TSistemaGerenciamento::GravaEmcerramentoAplicacao() {
  std::lock_guard trava(FTravaConexao);
  const int codigo = AplicacaoGlobal ? AplicacaoGlobal->CodigoRegistroSistema : 0;
  if (codigo <= 0) return;
  GravarLog("SistemaGerenciamento - sistema_registro - encerrar lançamento");
  const auto encerrar = [&] {
    ExecutarSqlLocal("update sistema_registro set sre_ts_fim = " + FConexao->Literal(AgoraIso()) +
                     " where sre_cd_registro = " + std::to_string(codigo));
  };
  try {
    encerrar();
    GravarLog("SistemaGerenciamento - sistema_registro - encerrar lançamento - ok");
    return;
  } catch (const std::exception& e) {
    GravarLog(std::string("SistemaGerenciamento - sistema_registro - encerrar lançamento - falha: ") + e.what());
  }
  // The process's connection may have died long before (a database restart): one new connection
  // on the same settings, so the run is not left open for want of it. One attempt only: the
  // process is on its way out.
  try {
    // The new connection replaces FConexao for good, so anything after the end of the run uses it
    // too.
    FConexao = TConexao::Conectar(FConexao->Parametros());
    encerrar();
    GravarLog("SistemaGerenciamento - sistema_registro - encerrar lançamento - ok (nova conexao)");
  } catch (const std::exception& e) {
    GravarLogErro(std::string("SistemaGerenciamento - sistema_registro - encerrar lançamento - falha: ") + e.what());
  }
}

// With no run record the code is 0. Codes made by RegistrarAplicacao start at 1, so that update
// touches none of its rows. A failure is only logged.
void TSistemaGerenciamento::RegistrarUsuario(const std::string& usuario) {
  std::lock_guard trava(FTravaConexao);
  const int codigo = AplicacaoGlobal ? AplicacaoGlobal->CodigoRegistroSistema : 0;
  try {
    ExecutarSqlLocal("update sistema_registro set sre_ds_usuario = " + FConexao->Literal(Cortar(usuario, 30)) +
                     " where sre_cd_registro = " + std::to_string(codigo));
  } catch (const std::exception& e) {
    GravarLog(std::string("SistemaGerenciamento - sistema_registro - RegistrarUsuario - falha: ") + e.what());
  }
}

// ---- Failure records ----

void TSistemaGerenciamento::RegistrarExceptionLOG(const std::string& tipo, const std::string& descricao,
                                                  const std::string& classe, const std::string& unit,
                                                  const std::string& formulario, const std::string& componente) {
  // Writes one failure record as a line of JSON in a file of its own, not in the database.
  // GravarExceptionLOGs moves these into sistema_exception later. It does nothing while records
  // are switched off or the run has no record.
  try {
    {
      std::lock_guard trava(FTravaConexao);
      if (!FRegistraException) return;
    }
    const int codigo = AplicacaoGlobal ? AplicacaoGlobal->CodigoRegistroSistema : 0;
    if (codigo <= 0) return;
    const fs::path pasta = PastaRegistrosFalha();
    // The permissions are set only when this call created the folder. A folder that already exists
    // keeps the permissions it has.
    if (fs::create_directories(pasta)) {
      fs::permissions(pasta, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    nlohmann::ordered_json r;
    r["sie_cd_registro"] = codigo;
    r["sie_ts_evento"] = AgoraIso();
    r["sie_ds_tipo"] = Cortar(tipo, 20);
    r["sie_ds_classe"] = Cortar(classe, 200);
    r["sie_ds_unit"] = Cortar(unit, 200);
    r["sie_ds_formulario"] = Cortar(formulario, 200);
    r["sie_ds_componente"] = Cortar(componente, 200);
    r["sie_ds_descricao"] = SemQuebrasDeLinha(descricao);
    // Invalid UTF-8 in any value is replaced rather than thrown, so a record with odd bytes is
    // still written.
    const std::string linha = r.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    // The name carries the stamp down to the millisecond. Two records in the same millisecond
    // share a file, as separate lines, through O_APPEND.
    const fs::path arquivo = pasta / ("LogRegSis_" + CarimboArquivo() + ".log");
    const plataforma::Descritor fd(::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (fd.Aberto()) {
      plataforma::EscreverTudo(fd.get(), linha);
    } else {
      GravarLog("SistemaGerenciamento - registro de falha nao gravado em " + arquivo.string() + ": " +
                std::strerror(errno));
    }
  } catch (const std::exception& e) {
    // A failure record that cannot be written must not add a failure of its own: a line says why.
    GravarLog(std::string("SistemaGerenciamento - registro de falha nao gravado: ") + e.what());
  } catch (...) {
  }
}

// Moves every failure-record file into sistema_exception, oldest name first, one insert per line.
// Each file is removed afterwards, whether its lines were inserted or not.
void TSistemaGerenciamento::GravarExceptionLOGs() {
  std::lock_guard trava(FTravaConexao);
  try {
    const fs::path pasta = PastaRegistrosFalha();
    std::error_code ec;
    std::vector<fs::path> arquivos;
    // A missing or unreadable folder only sets `ec` and gives no entries, so there is nothing to
    // move.
    for (const auto& entrada : fs::directory_iterator(pasta, ec)) {
      if (entrada.is_regular_file(ec) && ArquivoRegistroFalha(entrada.path())) arquivos.push_back(entrada.path());
    }
    std::sort(arquivos.begin(), arquivos.end());
    static const char* const kCampos[] = {"sie_ds_tipo", "sie_ds_classe", "sie_ds_unit", "sie_ds_formulario",
                                          "sie_ds_componente", "sie_ds_descricao"};
    for (const fs::path& arquivo : arquivos) {
      try {
        // A file over 1 MiB is logged and removed without being read.
        if (fs::file_size(arquivo) > kTamanhoMaximoRegistroFalha) throw Erro("arquivo grande demais para um registro");
        std::ifstream in(arquivo, std::ios::binary);
        std::string linha;
        while (std::getline(in, linha)) {
          if (Trim(linha).empty()) continue;
          // Parsed without exceptions: a line that is not JSON comes back as a discarded value and
          // fails the object check below.
          const nlohmann::json r = nlohmann::json::parse(linha, nullptr, false);
          const bool valido = r.is_object() && r.contains("sie_cd_registro") && r["sie_cd_registro"].is_number_integer() &&
                              r.contains("sie_ts_evento") && r["sie_ts_evento"].is_string();
          if (!valido) {
            GravarLog("SistemaGerenciamento - GravarExceptionLOGs - registro ignorado em " + arquivo.filename().string() +
                      ": não é um registro de falha");
            continue;
          }
          // The code and the timestamp are required. Missing or non-text fields become empty
          // texts, so each line gives exactly eight parameters in column order.
          std::vector<std::optional<std::string>> valores;
          valores.emplace_back(std::to_string(r["sie_cd_registro"].get<int64_t>()));
          valores.emplace_back(r["sie_ts_evento"].get<std::string>());
          for (const char* campo : kCampos) {
            auto it = r.find(campo);
            valores.emplace_back(it != r.end() && it->is_string() ? it->get<std::string>() : std::string());
          }
          // A failing insert throws out to the catch for this file, so the file's remaining lines
          // are not tried.
          FConexao->ExecutarComParametros(
              "insert into sistema_exception (sie_cd_registro, sie_ts_evento, sie_ds_tipo, sie_ds_classe, sie_ds_unit, "
              "sie_ds_formulario, sie_ds_componente, sie_ds_descricao) values ($1::integer, $2::timestamp, $3, $4, $5, "
              "$6, $7, $8)",
              valores);
        }
      } catch (const std::exception& e) {
        GravarLog("SistemaGerenciamento - GravarExceptionLOGs - falha em " + arquivo.filename().string() + ": " +
                  e.what());
      }
      fs::remove(arquivo, ec);
    }
  } catch (...) {
  }
  // Records are switched back on whenever the run has a record, whatever happened above.
  FRegistraException = AplicacaoGlobal && AplicacaoGlobal->CodigoRegistroSistema > 0;
}

// Inserts a failure record straight into sistema_exception under the connection lock. Any error is
// swallowed.
void TSistemaGerenciamento::RegistrarException(const std::string& tipo, const std::string& descricao,
                                               const std::string& classe, const std::string& unit,
                                               const std::string& formulario, const std::string& componente) {
  std::lock_guard trava(FTravaConexao);
  const bool anterior = FRegistraException;
  // The flag is switched off for the insert and always put back as it was, since the catch takes
  // every exception.
  FRegistraException = false;
  try {
    const int codigo = AplicacaoGlobal ? AplicacaoGlobal->CodigoRegistroSistema : 0;
    FConexao->ExecutarComParametros(
        "insert into sistema_exception (sie_cd_registro, sie_ts_evento, sie_ds_tipo, sie_ds_classe, sie_ds_unit, "
        "sie_ds_formulario, sie_ds_componente, sie_ds_descricao) values ($1::integer, $2::timestamp, $3, $4, $5, $6, "
        "$7, $8)",
        {std::to_string(codigo), AgoraIso(), Cortar(tipo, 20), Cortar(classe, 200), Cortar(unit, 200),
         Cortar(formulario, 200), Cortar(componente, 200), SemQuebrasDeLinha(descricao)});
  } catch (...) {
  }
  FRegistraException = anterior;
}

// ---- The device row ----

void TSistemaGerenciamento::ValidaEstrutura() {
  // Creates sistema_dispositivo when the current schema lacks it. A failure is only logged, and
  // the device report then fails and logs on its own.
  std::lock_guard trava(FTravaConexao);
  try {
    // Looked up in the schema a CREATE TABLE would write to, the one unqualified names reach first.
    const TResultado existe = FConexao->Executar(
        "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND tablename = "
        "'sistema_dispositivo'");
    if (existe.Linhas() == 0) FConexao->Executar(kDdlDispositivo);
  } catch (const std::exception& e) {
    GravarLog(std::string("SistemaGerenciamento - ValidaEstrutura - falha ") + e.what());
  }
}

// Reports this station's row: it finds it by system name and MAC, updates or inserts it, then
// mirrors it to the cloud.
void TSistemaGerenciamento::RegistrarSistemaDispositivo() {
  std::lock_guard trava(FTravaConexao);
  const Instante agora = Agora();
  // A zero stamp means "never reported this run" and is always due.
  if (HoraProcessamentoDispositivo != Instante{} && agora - HoraProcessamentoDispositivo < kIntervaloDispositivo) {
    return;
  }
  HoraProcessamentoDispositivo = agora;
  GravarLog("SistemaGerenciamento - RegistrarSistemaDispositivo - gerar lançamento");
  try {
    TAplicacao& app = Aplicacao();
    TConexao& c = *FConexao;
    // Cut to the columns' widths, the key included, so that a long value neither fails every
    // report nor misses the row it wrote.
    const std::string sistema = Cortar(app.AppDef.InternalName, 50);
    const std::string mac = Cortar(ObterMacAddress(0), 250);
    const std::string consulta = "select sid_cd_codigo from sistema_dispositivo where sid_ds_sistema = " +
                                 c.Literal(sistema) + "  and sid_ds_dispositivo_mac = " + c.Literal(mac);
    GravarLog("SistemaGerenciamento - RegistrarSistemaDispositivo - consultaDispositivo - " + consulta);
    // 0 when no row matches (see PrimeiroInteiro), which chooses the insert.
    int codigo = PrimeiroInteiro(c.Executar(consulta));

    const std::string ipReal = c.Literal(Cortar(ObterIpExterno(), 20));
    const std::string nome = c.Literal(Cortar(ObterNomeComputador(), 250));
    const std::string versao = c.Literal(Cortar(app.AppDef.FileVersion, 20));
    const std::string bd = c.Literal(Cortar(ParametroConexao(c, "DataBase"), 50));
    const std::string ipDispositivo = c.Literal(Cortar(ObterIpLocal(), 20));
    const std::string ipBd = c.Literal(Cortar(ParametroConexao(c, "Server"), 20));
    std::string sql;
    if (codigo > 0) {
      // An update marks the row as not integrated until the cloud confirms it again in
      // IntegrarSistemaDispositivo.
      sql = "update sistema_dispositivo set sid_bl_integracao = false, sid_ts_interacao = now(), sid_ds_ip_real = " +
            ipReal + ", sid_ds_dispositivo_nome = " + nome + ", sid_ds_versao = " + versao + ", sid_ds_bd = " + bd +
            ", sid_ds_ip_dispositivo = " + ipDispositivo + ", sid_ds_ip_bd = " + ipBd +
            " where sid_cd_codigo = " + std::to_string(codigo);
    } else {
      GravarLog("SistemaGerenciamento - RegistrarSistemaDispositivo - Incluir novo Dispositivo");
      sql = "insert into sistema_dispositivo (sid_ds_sistema, sid_ds_dispositivo_mac, sid_ds_dispositivo_nome, "
            "sid_ds_versao, sid_ts_interacao, sid_ds_bd, sid_ds_ip_dispositivo, sid_ds_ip_bd, sid_ds_ip_real) values (" +
            c.Literal(sistema) + ", " + c.Literal(mac) + ", " + nome + ", " + versao + ", now(), " + bd + ", " +
            ipDispositivo + ", " + ipBd + ", " + ipReal + ")";
    }
    GravarLog("SistemaGerenciamento - RegistrarSistemaDispositivo - executa - " + sql);
    try {
      // A failed statement is only logged, and the row is still read and sent as it now stands.
      ExecutarSqlLocal(sql);
    } catch (const std::exception& e) {
      GravarLog(std::string("SistemaGerenciamento - RegistrarSistemaDispositivo - falha delphi - ") + e.what());
      GravarLog("SistemaGerenciamento - RegistrarSistemaDispositivo - falha sql - " + sql);
    }
    // After an insert the code comes from the new row. If the insert failed, it stays 0, and
    // IntegrarSistemaDispositivo stops at its zero-code check.
    if (codigo <= 0) codigo = PrimeiroInteiro(c.Executar(consulta));
    TSistemaDispositivoDao dao(c);
    IntegrarSistemaDispositivo(dao.Read(codigo));
  } catch (const std::exception& e) {
    GravarLog(std::string("SistemaGerenciamento - RegistrarSistemaDispositivo - falha - ") + e.what());
  }
}

// Sends the device row to the cloud and records the outcome on the row. The row is read again by
// its code, and a code of 0 (no row) ends it at once.
void TSistemaGerenciamento::IntegrarSistemaDispositivo(const TSistemaDispositivo& dispositivo) {
  std::lock_guard trava(FTravaConexao);
  TSistemaDispositivoDao dao(*FConexao);
  TSistemaDispositivo linha = dao.Read(dispositivo.sid_cd_codigo);
  if (linha.sid_cd_codigo == 0) return;

  nlohmann::ordered_json membros = nlohmann::ordered_json::object();
  // The cloud's id is sent, as text, only once the row has one. Without it the cloud is asked for
  // an id.
  if (linha.sid_cd_sistema_dispositivo != 0) {
    membros["sidCdSistemaDispositivo"] = std::to_string(linha.sid_cd_sistema_dispositivo);
  }
  membros["sidDsSistema"] = linha.sid_ds_sistema;
  membros["sidDsDispositivoMac"] = linha.sid_ds_dispositivo_mac;
  membros["sidDsDispositivoNome"] = linha.sid_ds_dispositivo_nome;
  membros["sidDsVersao"] = linha.sid_ds_versao;
  membros["sidDsBd"] = linha.sid_ds_bd;
  membros["sidDsIpDispositivo"] = linha.sid_ds_ip_dispositivo;
  membros["sidDsIpBd"] = linha.sid_ds_ip_bd;
  membros["sidDsIpReal"] = linha.sid_ds_ip_real;
  nlohmann::ordered_json pacote;
  pacote["dispositivoSistema"] = membros;
  GravarLog("SistemaGerenciamento - JsonSistemaDispostivo: " + TextoJson(pacote));

  // Without the station's business unit the cloud gives no session: nothing to send (and the
  // cloud client would only try to read the company record again, on a connection of its own).
  if (UnidadeNegocio(*FConexao) < 1) {
    GravarLog("SistemaGerenciamento - RegistrarSistemaDispositivo - empresa sem unidade de negócio: dispositivo não "
              "enviado à nuvem");
    return;
  }
  const std::string resposta = EnviarDispositivoNuvem(pacote);

  // For a row the cloud already knows, a non-empty answer only marks it integrated.
  if (linha.sid_cd_sistema_dispositivo != 0) {
    // Reported only when the service took it.
    if (resposta.empty()) {
      GravarLog("SistemaGerenciamento - RegistrarSistemaDispositivo - a nuvem não confirmou o dispositivo " +
                std::to_string(linha.sid_cd_sistema_dispositivo));
      return;
    }
    linha.sid_bl_integracao = true;
    dao.AlterarDados(linha, "sid_bl_integracao", *FConexao);
    return;
  }
  // Otherwise the new id is read from the answer's OBJ member. Only values from 1 to INT32_MAX are
  // stored, together with the integrated flag.
  const std::optional<int64_t> id =
      LerInteiro(UtilsXE::getCampoJsonString(resposta, "SID_CD_SISTEMA_DISPOSITIVO", "OBJ"));
  if (id && *id > 0 && *id <= INT32_MAX) {
    linha.sid_cd_sistema_dispositivo = static_cast<int32_t>(*id);
    linha.sid_bl_integracao = true;
    dao.AlterarDados(linha, "sid_cd_sistema_dispositivo,sid_bl_integracao", *FConexao);
  }
}

// ---- Updates ----

TDadoVersao TSistemaGerenciamento::SistemaVersaoBuscaDado(const std::string& nome, TTipoVersao tipo) {
  // Reads one column of sistema_versao for a reference name. The column is picked by the enum's
  // value, so kColunas must stay in the order of TTipoVersao's members.
  std::lock_guard trava(FTravaConexao);
  static const char* const kColunas[] = {"siv_ds_versao", "siv_ds_link", "siv_bl_obrigatoria", "siv_ds_notificacao"};
  const bool booleano = tipo == TTipoVersao::srvObrigatoria;
  // srvObrigatoria yields a bool and every other kind a text. No row, a NULL, or a failing query
  // yields false or an empty text.
  const TDadoVersao padrao = booleano ? TDadoVersao(false) : TDadoVersao(std::string());
  try {
    const TResultado r = FConexao->Executar(std::string("select ") + kColunas[static_cast<int>(tipo)] +
                                            " from sistema_versao where siv_ds_referencia = " + FConexao->Literal(nome));
    if (r.Linhas() < 1 || r.Nulo(0, 0)) return padrao;
    // PostgreSQL gives a boolean as the text "t" for true, so any other text counts as false.
    if (booleano) return r.Texto(0, 0) == "t";
    return std::string(r.Texto(0, 0));
  } catch (const std::exception& e) {
    GravarLog(std::string("Exception SistemaVersaoBuscaDado: ") + e.what());
    return padrao;
  }
}

// The text kinds' value. For the boolean kind it gives an empty text.
std::string TSistemaGerenciamento::TextoVersao(const std::string& nome, TTipoVersao tipo) {
  const TDadoVersao v = SistemaVersaoBuscaDado(nome, tipo);
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
}

// Decides whether a newer mandatory build should be fetched now. It returns true only when
// BaixarAtualizacao says it was installed or staged, and that makes the background pass ask for a
// restart.
bool TSistemaGerenciamento::ServicoVerificaAtualizacao() {
  std::lock_guard trava(FTravaConexao);
  TAplicacao& app = Aplicacao();
  const std::string nome = app.AppDef.InternalName;
  const Instante agora = Agora();
  if (HoraAtualizacaoSistema != Instante{}) {
    const Instante proxima = HoraAtualizacaoSistema + kIntervaloAtualizacao;
    GravarLog("SistemaGerenciamento - ServicoVerificaAtualizacao (" + nome + ") Próxima: " +
              FormatarDataHoraBr(DiasDeInstante(proxima)));
    if (agora < proxima) return false;
  }
  // Asked only when a check is due: the lookup runs systemctl.
  if (app.AppDef.ServiceName.empty()) app.AppDef.ServiceName = GetServiceNameByExe(nome);
  // Stamped before the lookup, so a failing or refused check also waits 600 s for the next one.
  HoraAtualizacaoSistema = agora;

  const std::string versao = TextoVersao(nome, TTipoVersao::Versao);
  GravarLog(std::string("SistemaGerenciamento - ServicoVerificaAtualizacao - Versão Atual: ") + kVersaoServidor +
            " -> Versão para atualizacao: " + versao);
  if (versao.empty()) return false;
  // What is installed as root is decided by this order, and only numbers have one.
  if (!VersaoNumerica(versao)) {
    GravarLogErro("SistemaGerenciamento - ServicoVerificaAtualizacao - atualização recusada: " +
                  MotivoVersaoInvalida(versao) + " Nada é baixado; a versão em execução continua.");
    return false;
  }
  // Part by part as numbers: as texts, 26.03.10.1 would sort before 26.03.5.1 and the station would
  // stop taking fixes (or be taken back to an older build).
  if (CompararVersoes(kVersaoServidor, versao) >= 0) {
    GravarLog(std::string("SistemaGerenciamento - ServicoVerificaAtualizacao - Versão publicada não é mais nova: ") +
              kVersaoServidor + " >= " + versao);
    return false;
  }
  // Safe to take as bool: SistemaVersaoBuscaDado always yields a bool for srvObrigatoria, even on
  // failure.
  if (!std::get<bool>(SistemaVersaoBuscaDado(nome, TTipoVersao::srvObrigatoria))) {
    GravarLog(std::string("SistemaGerenciamento - ServicoVerificaAtualizacao - Atualizacao não obrigatoria para ") +
              kVersaoServidor + " < " + versao);
    return false;
  }
  GravarLog(std::string("SistemaGerenciamento - ServicoVerificaAtualizacao - Atualizar Versão -> Atual: ") +
            kVersaoServidor + " atualizando para: " + versao);
  return BaixarAtualizacao(versao);
}

namespace {
// Section ATUALIZACAO of the settings file. A process of root takes the key and the bundle only
// from settings nobody else could have written; otherwise every attempt is refused with the reason.
TConfiguracaoAtualizacao ConfiguracaoAtualizacaoDoArquivo() {
  TConfiguracaoProtegida protegida = LerConfiguracaoProtegida();
  TConfiguracaoAtualizacao c = LerConfiguracaoAtualizacao(protegida.ini);
  c.recusaConfiguracao = protegida.recusa;
  return c;
}
}  // namespace

// Fetches the build at the published link, which is passed on as read and may be empty, with the
// settings read afresh on every attempt.
bool TSistemaGerenciamento::BaixarAtualizacao(const std::string& versao) {
  std::lock_guard trava(FTravaConexao);
  const std::string nome = Aplicacao().AppDef.InternalName;
  const std::string link = TextoVersao(nome, TTipoVersao::Link);
  const TConfiguracaoAtualizacao configuracao = ConfiguracaoAtualizacaoDoArquivo();
  // Run as its own user the service may not write the executable's folder (root's): it only
  // stages the build, and the restart that follows lets the unit's start command, run as root,
  // install it.
  if (::geteuid() != 0) return PrepararAtualizacao(configuracao, nome, PastaPreparoAtualizacao(), link, versao);
  return BaixarEInstalarAtualizacao(configuracao, nome, plataforma::PastaExecutavel(), link, versao);
}

// At process start it installs a build staged by an earlier run, if there is one, comparing it
// against the version now running.
int InstalarAtualizacaoNoInicio() {
  const TConfiguracaoAtualizacao configuracao = ConfiguracaoAtualizacaoDoArquivo();
  InstalarAtualizacaoPreparada(configuracao, Aplicacao().AppDef.InternalName, plataforma::PastaExecutavel(),
                               PastaPreparoAtualizacao(), kVersaoServidor);
  // Whatever became of the staged build, the service starts: the version in place runs.
  return 0;
}

// ---- State ----

int TSistemaGerenciamento::Processamentos() const {
  // The pass count is kept under its own lock, apart from the connection, so reading it never
  // waits for a pass of due work.
  std::lock_guard contador(FTravaContador);
  return iProcessamentos;
}

void TSistemaGerenciamento::DefinirProcessamentos(int quantidade) {
  std::lock_guard contador(FTravaContador);
  iProcessamentos = quantidade;
}

bool TSistemaGerenciamento::RegistraException() const {
  std::lock_guard trava(FTravaConexao);
  return FRegistraException;
}

bool TSistemaGerenciamento::ServicoInicializado() const {
  std::lock_guard trava(FTravaConexao);
  return FServicoInicializado;
}

// ---- The process-wide object ----

TSistemaGerenciamento* SistemaGerenciamentoExistente() {
  std::lock_guard l(g_mutexSistema);
  return g_sistema.get();
}

// The first caller's connection builds the object. Later callers get the existing object, and a
// connection they pass is dropped unused.
TSistemaGerenciamento& getSistemaGerenciamento(std::unique_ptr<TConexao> conexao) {
  {
    std::lock_guard l(g_mutexSistema);
    if (g_sistema) return *g_sistema;
    GravarLog("SistemaGerenciamento - Criar");
    if (conexao) {
      // A failure of the constructor here propagates to the caller, unlike the default-connection
      // branch, which turns it into a restart.
      g_sistema = std::make_unique<TSistemaGerenciamento>(std::move(conexao));
      return *g_sistema;
    }
    try {
      // With no connection given, the default one is opened. Any failure is logged and leads to a
      // restart request and ErroReinicio.
      conexao = UtilsDB::getConexao(false, "SistemaGerenciamento");
      g_sistema = std::make_unique<TSistemaGerenciamento>(std::move(conexao));
      return *g_sistema;
    } catch (const std::exception& e) {
      GravarLog(e.what());
    }
  }
  // Outside the lock: the restart looks for this object to record the end of the run.
  SolicitarReinicio("SistemaGerenciamento sem conexao");
  throw ErroReinicio(kMensagemReinicio);
}

// Drops the process-wide object so the next getSistemaGerenciamento builds a new one, and forgets
// the system initialisation in the same locked step.
void RedefinirSistemaGerenciamento() {
  std::unique_ptr<TSistemaGerenciamento> antigo;
  {
    std::lock_guard l(g_mutexSistema);
    // The old object lives until the end of the function, after g_mutexSistema is released. Its
    // destructor joins the background thread, which may call SistemaGerenciamentoExistente and
    // need that lock.
    antigo = std::move(g_sistema);
    EsquecerInicializacaoSistema();
  }
  // Destroyed outside the lock: its background pass may still look the object up.
}

void AtivarPassoGerenciamento() {
  // Each management step asks for due work with no wait between calls, and restarts after
  // kMaximoProcessamentos passes.
  DefinirPassoGerenciamento([] { return getSistemaGerenciamento().ServicoProcessar(0, kMaximoProcessamentos); });
}

// ---- Restart policy ----

void DefinirReinicioGracioso(TReinicioGracioso reinicio) {
  // An empty policy makes SolicitarReinicio close the run record and restart the process itself.
  std::lock_guard l(g_mutexReinicio);
  g_reinicio = std::move(reinicio);
}

void SolicitarReinicio(const std::string& motivo) {
  // Only the first request acts. Later ones return silently until RedefinirReinicio clears the
  // flag.
  if (g_reinicioSolicitado.exchange(true)) return;
  TReinicioGracioso reinicio;
  {
    std::lock_guard l(g_mutexReinicio);
    reinicio = g_reinicio;
  }
  if (reinicio) {
    GravarLog("SistemaGerenciamento - reinicio pedido ao servico: " + motivo);
    // The graceful policy decides everything from here, including when the run record is closed.
    reinicio(motivo);
    return;
  }
  GravarLog("SistemaGerenciamento - reinicio: " + motivo);
  // As at a stop: the run is recorded as ended before the process goes.
  if (TSistemaGerenciamento* sistema = SistemaGerenciamentoExistente()) sistema->GravaEmcerramentoAplicacao();
  ReiniciaProcesso();
}

bool ReinicioSolicitado() { return g_reinicioSolicitado.load(); }

void RedefinirReinicio() { g_reinicioSolicitado = false; }

// ---- Outbound fetches ----

std::string ConsultarIpExternoHttp(const std::string& url) {
  // Fetches a short text (the external address) over plain HTTP or HTTPS. Any failure, or a status
  // outside 200–299, gives an empty text.
  TRequisicaoHttp r;
  r.url = url;
  r.somenteHttps = false;
  r.prazo = kPrazoIpExterno;
  r.prazoConexao = kPrazoIpExterno;
  r.tamanhoMaximo = kTamanhoIpExterno;
  try {
    long status = 0;
    std::string corpo = ObterTextoHttp(r, status);
    return status >= 200 && status <= 299 ? corpo : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

namespace {
// Registered at static initialisation: the Objetos phase drops the process-wide object.
[[maybe_unused]] const bool kRestauravelObjeto =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Objetos, [] { RedefinirSistemaGerenciamento(); });
// The Ajustes phase clears the restart policy and the pending-restart flag, so ServicoProcessar
// serves again and SolicitarReinicio acts again.
[[maybe_unused]] const bool kRestauravelReinicio = plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] {
  DefinirReinicioGracioso({});
  RedefinirReinicio();
});
}  // namespace

}  // namespace vorzo
