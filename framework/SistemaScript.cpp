#include "framework/SistemaScript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "framework/Aplicacao.hpp"
#include "framework/DataHora.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Descritor.hpp"
#include "platform/Padroes.hpp"
#include "platform/Versao.hpp"

namespace vorzo {

namespace {

// ---- The lists ----

std::mutex g_mutexListas;
std::optional<TListasScript> g_listas;

// The lists this build carries: empty, for the reason the header gives.
const TListasScript& ListasCompiladas() {
  static const TListasScript listas;
  return listas;
}

TListasScript ListasAtuais() {
  std::lock_guard lock(g_mutexListas);
  return g_listas ? *g_listas : ListasCompiladas();
}

// ---- Registry statements ----

constexpr const char* kCriarSistemaScript =
    "CREATE TABLE public.sistema_script (  scr_cd_registro    SERIAL,  scr_cd_id          INTEGER NOT NULL,  "
    "scr_ts_cadastro    TIMESTAMP WITHOUT TIME ZONE DEFAULT now(),  scr_ts_execucao    TIMESTAMP,  "
    "scr_ts_falha       TIMESTAMP,  scr_ds_app         VARCHAR(50),  scr_ds_versao      VARCHAR(50),  "
    "scr_ds_script      TEXT,  scr_ds_falha       TEXT,  scr_ds_md5         VARCHAR(50),  "
    "scr_cd_execucoes   INTEGER,  scr_ts_atualizacao TIMESTAMP WITHOUT TIME zone,  "
    "CONSTRAINT sistema_script_pkey PRIMARY KEY(scr_cd_registro))";

constexpr const char* kCriarSistemaScriptHistorico =
    "CREATE TABLE public.sistema_script_historico (  sch_cd_registro    SERIAL,  sch_cd_id          INTEGER NOT NULL,  "
    "sch_ts_cadastro    TIMESTAMP WITHOUT TIME ZONE DEFAULT now(),  sch_ds_app         VARCHAR(50),  "
    "sch_ds_versao      VARCHAR(50),  sch_ds_script      TEXT,  sch_ds_falha       TEXT,  "
    "CONSTRAINT sistema_script_historico_pkey PRIMARY KEY(sch_cd_registro))";

constexpr const char* kArquivoScriptTeste = "TESTE_SCRIPT.txt";

std::string NomeAplicacao() {
  return AplicacaoGlobal ? AplicacaoGlobal->AppDef.InternalName : std::string(versao::InternalName);
}

std::string VersaoAplicacao() {
  return AplicacaoGlobal ? AplicacaoGlobal->AppDef.FileVersion : std::string(versao::FileVersion);
}

std::string Mensagem(const std::exception& e) { return e.what(); }

// active_sql_transaction: the statement cannot run inside a transaction block.
constexpr const char* kSqlStateDentroDeTransacao = "25001";

constexpr const char* kFalhaInterrompido =
    "interrompido antes do fim: não se sabe se foi aplicado, não será executado de novo";

// A whole number field; null (and no row) is 0.
std::int64_t Inteiro(const TResultado& r, int linha, int coluna) {
  if (r.Linhas() <= linha || r.Colunas() <= coluna || r.Nulo(linha, coluna)) return 0;
  return TextoParaInteiro(r.Texto(linha, coluna));
}

bool ExisteRelacao(TConexao& conexao, const std::string& nomeQualificado) {
  const TResultado r = conexao.Executar("SELECT to_regclass(" + conexao.Literal(nomeQualificado) + ") IS NOT NULL");
  return r.Linhas() == 1 && r.Texto(0, 0) == "t";
}

// ---- The test file ----

// The file's bytes when it may be trusted; nullopt (and the reason logged) when not. Opened
// without following a link and checked on the open descriptor, so what is checked is what is
// read.
std::optional<std::string> LerArquivoConfiavel(const std::filesystem::path& arquivo) {
  const plataforma::Descritor descritor(::open(arquivo.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  const int fd = descritor.get();
  if (fd < 0) {
    if (errno != ENOENT) {
      GravarLogErro(std::string(kArquivoScriptTeste) + " ignorado: não foi possível abri-lo (" +
                    std::strerror(errno) + ")");
    }
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    GravarLogErro(std::string(kArquivoScriptTeste) + " ignorado: não é um arquivo comum");
    return std::nullopt;
  }
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    GravarLogErro(std::string(kArquivoScriptTeste) + " ignorado: o arquivo não pertence ao usuário do processo");
    return std::nullopt;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    GravarLogErro(std::string(kArquivoScriptTeste) + " ignorado: outros usuários podem alterá-lo");
    return std::nullopt;
  }
  std::string bytes;
  char bloco[8192];
  for (;;) {
    const ssize_t lidos = ::read(fd, bloco, sizeof bloco);
    if (lidos < 0) {
      if (errno == EINTR) continue;
      GravarLogErro(std::string(kArquivoScriptTeste) + " ignorado: falha de leitura (" + std::strerror(errno) + ")");
      return std::nullopt;
    }
    if (lidos == 0) break;
    bytes.append(bloco, static_cast<std::size_t>(lidos));
  }
  return bytes;
}

void ExecutarScriptContador(TConexao& conexao, const std::string& texto, bool direto) {
  try {
    if (direto) {
      UtilsDB::ExecutarSqlDireto(texto, conexao, true);
    } else {
      conexao.Executar(texto);
    }
  } catch (const std::exception& e) {
    if (direto) {
      // Once more as a query that returns rows; whatever it says, the first failure is the one
      // logged below.
      try {
        conexao.Executar(texto);
      } catch (const std::exception&) {
      }
    }
    GravarLog("Script não executado: " + texto + " ### VALIDAÇÃO: " + Mensagem(e));
  }
}

// A database without the registry holds no rows of it: no failure worth a log line.
int ContarRegistrosOrigemPdv(TConexao& conexao) {
  if (!ExisteRelacao(conexao, "public.sistema_script")) return 0;
  return UtilsDB::ExecutarSqlConteudoCampo("select count(*) from sistema_script where scr_bl_origem_pdv ", conexao,
                                           false);
}

// The POS program's version recorded in EMPRESA; empty when there is none or it cannot be read.
std::string VersaoMirteloPdvEmpresa(TConexao& conexao) {
  try {
    const TResultado r = conexao.Executar("select VERSAO_MIRTELOPDV from empresa");
    return r.Linhas() > 0 ? Trim(r.Texto(0, 0)) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// Why no zone is written on a machine whose zone is UTC: no station lies there, and the POS
// program's sessions and the server's own DEFAULT now() columns would read hours ahead. The
// service may well run in the station's zone through the unit's TZ while the configurator, started
// by hand, does not. The configurator's zone when it is UTC, as the notice names it; nothing
// otherwise.
std::optional<std::string> ZonaUtcDoConfigurador() {
  if (DeslocamentoUtcAgora() != 0) return std::nullopt;
  const char* tz = std::getenv("TZ");
  return tz ? (*tz ? "TZ=" + std::string(tz) : std::string("TZ vazio")) : std::string("o do computador");
}

// The log gets the whole mend; the answer is what fits on the configurator's status bar.
std::optional<std::string> AjustarFusoHorarioBanco(TConexao& conexao) {
  if (const std::optional<std::string> zona = ZonaUtcDoConfigurador()) {
    GravarLogAviso("UtilsDB.AcertaBanco - Fuso horário do banco não gravado: o fuso deste configurador é UTC (" +
                   *zona +
                   ") e nenhum posto fica em UTC. Ajuste o fuso do computador (timedatectl set-timezone "
                   "America/Sao_Paulo) ou a variável TZ e abra o configurador de novo.");
    return "Fuso do banco não gravado: o fuso deste configurador é UTC (" + *zona +
           "). Ajuste o fuso do computador ou TZ.";
  }
  // quote_ident quotes the name exactly when the server needs it.
  const TResultado nome = conexao.Executar("SELECT quote_ident(current_database())");
  if (nome.Linhas() != 1) throw Erro("Nome do banco de dados não encontrado.");
  conexao.Executar("ALTER DATABASE " + std::string(nome.Texto(0, 0)) + " SET TIMEZONE TO  " +
                   conexao.Literal(FusoHorarioGmt()));
  return std::nullopt;
}

// Items first, then the pre-sales, in one transaction: a pre-sale is never left open with its
// items cancelled.
void ExpirarPreVendas(TConexao& conexao) {
  const TResultado empresa = conexao.Executar("SELECT unn_cd_pre_venda_dias_aberta FROM public.empresa");
  const std::int64_t dias = Inteiro(empresa, 0, 0);
  if (dias <= 0) return;
  const std::string n = std::to_string(dias);
  const TResultado abertas = conexao.Executar(
      "SELECT * FROM movimento.prevenda where pve_dt_venda <=  (CURRENT_DATE - INTERVAL '" + n +
      "DAYS') and pve_fl_situacao <> 'C'");
  if (abertas.Linhas() == 0 || Inteiro(abertas, 0, 0) <= 0) return;

  TTransacao transacao(conexao);
  UtilsDB::ExecutarSqlDireto(
      " UPDATE movimento.prevenda_item set pvi_fl_situacao = 'C' where pvi_cd_venda in (           SELECT "
      "pve_cd_venda           FROM movimento.prevenda           where pve_dt_venda <=  (CURRENT_DATE - INTERVAL '" +
          n + "DAYS') " + "          and pve_fl_situacao <> 'C' " + ");",
      conexao, true);
  UtilsDB::ExecutarSqlDireto(
      "UPDATE movimento.prevenda set pve_fl_situacao = 'C' where pve_dt_venda <= (CURRENT_DATE - INTERVAL '" + n +
          "DAYS') and pve_fl_situacao <> 'C'",
      conexao, true);
  transacao.Commit();
}

}  // namespace

// ---- The lists ----

void DefinirListasScript(std::optional<TListasScript> listas) {
  std::lock_guard lock(g_mutexListas);
  g_listas = std::move(listas);
}

std::vector<std::string> ListaScriptsServico() { return ListasAtuais().Servicos; }

std::vector<std::string> ListaScriptsPdv() {
  TListasScript listas = ListasAtuais();
  std::vector<std::string> lista = std::move(listas.PdvParte1);
  lista.insert(lista.end(), listas.PdvParte2.begin(), listas.PdvParte2.end());
  return lista;
}

std::vector<std::string> ListaScriptsRegistrados() { return ListasAtuais().Registrada; }

// ---- The lock ----

TBloqueioScript::TBloqueioScript(TConexao& conexao) : FConexao(conexao) {
  FConexao.Executar("SELECT pg_advisory_lock(" + std::to_string(kChaveBloqueioScript) + ")");
}

TBloqueioScript::~TBloqueioScript() {
  try {
    FConexao.Executar("SELECT pg_advisory_unlock(" + std::to_string(kChaveBloqueioScript) + ")");
  } catch (const std::exception& e) {
    GravarLogErro("Script - falha ao liberar o bloqueio da atualização do banco: " + Mensagem(e));
  }
}

// ---- The test override ----

std::optional<std::vector<std::string>> LerScriptTeste() {
  if (!ModoDebug()) return std::nullopt;
  const std::optional<std::string> bytes = LerArquivoConfiavel(plataforma::PastaExecutavel() / kArquivoScriptTeste);
  if (!bytes || bytes->empty()) return std::nullopt;

  const std::string texto = DecodificarTextoIni(*bytes);
  std::vector<std::string> lista;
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fim = texto.find('\n', inicio);
    if (fim == std::string::npos) fim = texto.size();
    std::string linha = texto.substr(inicio, fim - inicio);
    inicio = fim + 1;
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    if (linha.rfind("--", 0) == 0) continue;
    if (linha == "FIM") break;
    lista.push_back(std::move(linha));
  }
  return lista;
}

// ---- The registered list ----

TSistemaScriptBusiness::TSistemaScriptBusiness(TConexao& conexao, std::vector<std::string> lista)
    : vLista(std::move(lista)), FConexao(conexao) {}

void TSistemaScriptBusiness::AtualizaEstruturaBanco(TConexao& conexao, std::optional<std::vector<std::string>> lista) {
  GravarLog("--> AtualizaEstruturaBanco");
  try {
    TSistemaScriptBusiness negocio(conexao, lista ? std::move(*lista) : ListaScriptsRegistrados());
    negocio.Executar();
  } catch (const std::exception& e) {
    GravarLogErro("AtualizaEstruturaBanco - ERRO - " + Mensagem(e));
  } catch (...) {
    GravarLogErro("AtualizaEstruturaBanco - ERRO - falha desconhecida");
  }
}

void TSistemaScriptBusiness::Executar() {
  std::optional<std::vector<std::string>> teste = LerScriptTeste();
  TBloqueioScript bloqueio(FConexao);
  if (teste) {
    // Statements of a test file are not the registered list: recording them under its ids would
    // make every program sharing the registry skip the real statements at those ids.
    vLista = std::move(*teste);
    GravarLog("Script - " + std::string(kArquivoScriptTeste) + ": " + std::to_string(vLista.size()) +
              " scripts de teste, sem registro em sistema_script");
    for (std::size_t i = 0; i < vLista.size(); ++i) ExecutarScript(static_cast<int>(i), vLista[i], TRegistro::Nenhum);
    return;
  }

  CriarRegistro();
  VerificarInterrompidos();
  const int inicio = ProximoId();
  for (std::size_t i = static_cast<std::size_t>(inicio); i < vLista.size(); ++i) {
    ExecutarScript(static_cast<int>(i), vLista[i], TRegistro::Inserir);
  }
  if (VerificarInconsistenciasScript(TituloDaAplicacao(), VersaoMirteloPdvEmpresa(FConexao))) VerificaInconsistencias();
}

void TSistemaScriptBusiness::VerificaInconsistencias() {
  GravarLog("Script - VerificaInconsistencias - INICIO");
  qryConsulta =
      FConexao.Executar("select scr_cd_id, scr_ds_script from sistema_script where scr_bl_origem_pdv order by scr_cd_id ");
  // A position may have been recorded more than once (both programs record in the registry): it
  // is consistent when one of its rows holds the text.
  std::map<std::int64_t, std::vector<std::string>> registrados;
  for (int l = 0; l < qryConsulta.Linhas(); ++l) {
    registrados[Inteiro(qryConsulta, l, 0)].emplace_back(qryConsulta.Texto(l, 1));
  }
  for (std::size_t i = 0; i < vLista.size(); ++i) {
    const int id = static_cast<int>(i);
    const std::string& texto = vLista[i];
    const auto linhas = registrados.find(id);
    if (linhas == registrados.end()) {
      GravarLog("Script inconsistente (não encontrado): " + std::to_string(id) + " - " + texto);
      ExecutarScript(id, texto, TRegistro::Inserir);
      continue;
    }
    bool igual = false;
    for (const std::string& registrado : linhas->second) igual = igual || registrado == texto;
    if (igual) continue;
    GravarLog("Script inconsistente: " + std::to_string(id) + " - " + texto);
    ExecutarScript(id, texto, TRegistro::Atualizar);
  }
  GravarLog("Script - VerificaInconsistencias - FIM");
}

void TSistemaScriptBusiness::CriarRegistro() {
  if (!ExisteRelacao(FConexao, "public.sistema_script")) qryComando = FConexao.Executar(kCriarSistemaScript);
  if (!ExisteRelacao(FConexao, "public.sistema_script_historico")) {
    qryComando = FConexao.Executar(kCriarSistemaScriptHistorico);
  }
  AdicionarOrigemPdvScript(FConexao);
}

int TSistemaScriptBusiness::ProximoId() {
  qryConsulta = FConexao.Executar("select scr_cd_id, scr_ds_script from sistema_script order by scr_cd_id desc");
  FNumeroUltimoScript = qryConsulta.Linhas() > 0 ? static_cast<int>(Inteiro(qryConsulta, 0, 0)) : -1;
  // Ids are positions: a row with a negative id says nothing about where the list stands.
  return FNumeroUltimoScript < 0 ? 0 : FNumeroUltimoScript + 1;
}

void TSistemaScriptBusiness::ExecutarScript(int id, const std::string& texto, TRegistro registro) {
  if (registro == TRegistro::Nenhum) {
    try {
      qryComando = FConexao.Executar(texto);
      GravarLog("Script executado: " + std::to_string(id));
    } catch (const std::exception& e) {
      GravarLog("Script NÃO executado: " + std::to_string(id) + " - " + texto + " ### VALIDAÇÃO: " + Mensagem(e));
    }
    return;
  }
  // The statement and its row commit together: a run cut short (systemd's start timeout, a power
  // cut) leaves neither, and the next start runs the statement once. A new position's row goes in
  // first, marked as started, and the transaction that holds it is noted: a text that ends its own
  // transaction ("...; commit") has committed the row with whatever came before its commit, and is
  // then finished as a statement run outside a transaction, so that a start cut from there on
  // finds the started row instead of running the statement again.
  std::optional<std::string> falha;
  bool foraDeTransacao = false;
  std::string iniciado;  // the started row's key (a new position's only)
  {
    TTransacao transacao(FConexao);
    std::string transacaoDoRegistro;
    try {
      const TResultado r = FConexao.Executar(registro == TRegistro::Inserir
                                                 ? SqlIniciado(id, texto) + ", txid_current()::text"
                                                 : std::string("select null, txid_current()::text"));
      iniciado = std::string(r.Texto(0, 0));
      transacaoDoRegistro = std::string(r.Texto(0, 1));
    } catch (const std::exception& e) {
      GravarLog("Script falha ao registra sistema_script: " + std::to_string(id) + " - " + texto +
                " ### VALIDAÇÃO: " + Mensagem(e));
      try {
        FConexao.Rollback();
      } catch (const std::exception&) {
      }
      // Nothing ran: a start that can record runs it.
      RegistrarHistoricoSemFalhar(id, texto, Mensagem(e));
      return;
    }
    try {
      qryComando = FConexao.Executar(texto);
    } catch (const ErroBanco& e) {
      // The server refuses it inside a transaction block (CREATE INDEX CONCURRENTLY, VACUUM,
      // ALTER TYPE ... ADD VALUE before PostgreSQL 12): nothing of it ran.
      foraDeTransacao = e.SqlState() == kSqlStateDentroDeTransacao;
      falha = Mensagem(e);
    } catch (const std::exception& e) {
      falha = Mensagem(e);
    }
    bool mesma = false;
    if (!falha) {
      try {
        const TResultado r = FConexao.Executar("select txid_current_if_assigned()::text");
        mesma = !r.Nulo(0, 0) && r.Texto(0, 0) == transacaoDoRegistro;
      } catch (const std::exception& e) {
        falha = Mensagem(e);
      }
    }
    if (mesma) {
      std::optional<std::string> falhaRegistro;
      try {
        qryComando = FConexao.Executar(registro == TRegistro::Inserir ? SqlConcluido(iniciado, std::nullopt)
                                                                      : SqlRegistro(id, texto, std::nullopt, registro));
        try {
          SobPontoDeSalvamento(FConexao, "sistema_script_historico", [&] { RegistrarHistorico(id, texto, std::nullopt); });
        } catch (const std::exception&) {
          // Logged where it happened; the savepoint left the statement and its row standing.
        }
        transacao.Commit();
        GravarLog("Script executado: " + std::to_string(id));
        return;
      } catch (const std::exception& e) {
        falhaRegistro = Mensagem(e);
        GravarLog("Script falha ao registra sistema_script: " + std::to_string(id) + " - " + texto +
                  " ### VALIDAÇÃO: " + *falhaRegistro);
      }
      // Rolled back with its row: the statement did not stay either, and a later start runs it.
      try {
        if (FConexao.EmTransacao()) FConexao.Rollback();
      } catch (const std::exception&) {
      }
      RegistrarHistoricoSemFalhar(id, texto, falhaRegistro);
      return;
    }
    try {
      // What the text left open of its own after ending the row's transaction is the end of its
      // text: it stays as the rest did. After a failure nothing open is kept.
      if (!falha && FConexao.EmTransacao()) transacao.Commit();
    } catch (const std::exception& e) {
      falha = Mensagem(e);
    }
  }
  // A started row that outlived the transaction was committed by the text itself.
  const bool ficou = !iniciado.empty() && LinhaExiste(iniciado);
  if (foraDeTransacao && !ficou) {
    ExecutarForaDeTransacao(id, texto, registro);
    return;
  }
  GravarLog(falha ? "Script NÃO executado: " + std::to_string(id) + " - " + texto + " ### VALIDAÇÃO: " + *falha
                  : "Script executado: " + std::to_string(id));
  if (ficou) {
    Concluir(id, texto, iniciado, falha);
  } else {
    // A failure, or a text that ran on by itself after rolling back the row's transaction.
    Registrar(id, texto, falha, registro);
  }
}

std::optional<std::string> TSistemaScriptBusiness::ExecutarSemTransacao(int id, const std::string& texto) {
  try {
    qryComando = FConexao.Executar(texto);
    GravarLog("Script executado: " + std::to_string(id));
    return std::nullopt;
  } catch (const std::exception& e) {
    const std::string falha = Mensagem(e);
    GravarLog("Script NÃO executado: " + std::to_string(id) + " - " + texto + " ### VALIDAÇÃO: " + falha);
    return falha;
  }
}

// Recorded as started (no time of execution or failure, no execution counted) before it runs, so
// that a run cut short in the middle is found by the next start instead of run twice.
void TSistemaScriptBusiness::ExecutarForaDeTransacao(int id, const std::string& texto, TRegistro registro) {
  if (registro == TRegistro::Atualizar) {
    // Only the POS program's consistency pass updates rows; its statement runs as it always did.
    const std::optional<std::string> falha = ExecutarSemTransacao(id, texto);
    Registrar(id, texto, falha, registro);
    return;
  }
  std::string iniciado;
  try {
    iniciado = std::string(FConexao.Executar(SqlIniciado(id, texto)).Texto(0, 0));
  } catch (const std::exception& e) {
    // Without the mark, a run cut short would run it again: it waits for a start that can record.
    GravarLog("Script falha ao registra sistema_script: " + std::to_string(id) + " - " + texto +
              " ### VALIDAÇÃO: " + Mensagem(e));
    return;
  }
  Concluir(id, texto, iniciado, ExecutarSemTransacao(id, texto));
}

std::string TSistemaScriptBusiness::SqlIniciado(int id, const std::string& texto) const {
  return "insert into sistema_script (scr_cd_id, scr_ds_script, scr_ds_app, scr_ds_versao, scr_bl_origem_pdv, "
         "scr_ds_md5, scr_cd_execucoes) values (" +
         std::to_string(id) + ", " + FConexao.Literal(texto) + ", " + FConexao.Literal(NomeAplicacao()) + ", " +
         FConexao.Literal(VersaoAplicacao()) + ", true, null, 0) returning scr_cd_registro";
}

std::string TSistemaScriptBusiness::SqlConcluido(const std::string& iniciado,
                                                 const std::optional<std::string>& falha) const {
  return "update sistema_script set scr_cd_execucoes = 1" +
         (falha ? ", scr_ts_falha = now(), scr_ds_falha = " + FConexao.Literal(*falha)
                : std::string(", scr_ts_execucao = now()")) +
         " where scr_cd_registro = " + iniciado;
}

bool TSistemaScriptBusiness::LinhaExiste(const std::string& iniciado) {
  qryConsulta = FConexao.Executar("select 1 from sistema_script where scr_cd_registro = " + iniciado);
  return qryConsulta.Linhas() > 0;
}

void TSistemaScriptBusiness::Concluir(int id, const std::string& texto, const std::string& iniciado,
                                      const std::optional<std::string>& falha) {
  try {
    qryComando = FConexao.Executar(SqlConcluido(iniciado, falha));
  } catch (const std::exception& e) {
    GravarLog("Script falha ao registra sistema_script: " + std::to_string(id) + " - " + texto +
              " ### VALIDAÇÃO: " + Mensagem(e));
  }
  RegistrarHistoricoSemFalhar(id, texto, falha);
}

void TSistemaScriptBusiness::VerificarInterrompidos() {
  qryConsulta = FConexao.Executar(
      "select scr_cd_registro, scr_cd_id, scr_ds_script from sistema_script where scr_cd_execucoes = 0 "
      "and scr_ts_execucao is null and scr_ts_falha is null order by scr_cd_id");
  for (int l = 0; l < qryConsulta.Linhas(); ++l) {
    const std::string id = std::to_string(Inteiro(qryConsulta, l, 1));
    // Whether it finished is not known: running it again could apply it twice. Whoever looks at
    // the station decides; the registry says so once and the row is closed as a failure.
    GravarLogErro("Script interrompido: " + id + " - " + std::string(qryConsulta.Texto(l, 2)) + " ### " +
                  kFalhaInterrompido);
    qryComando = FConexao.Executar("update sistema_script set scr_cd_execucoes = 1, scr_ts_falha = now(), "
                                   "scr_ds_falha = " + FConexao.Literal(kFalhaInterrompido) +
                                   " where scr_cd_registro = " + std::to_string(Inteiro(qryConsulta, l, 0)));
  }
}

std::string TSistemaScriptBusiness::SqlRegistro(int id, const std::string& texto,
                                                const std::optional<std::string>& falha, TRegistro registro) const {
  const std::string nome = NomeAplicacao();
  const std::string versao = VersaoAplicacao();
  return registro == TRegistro::Atualizar
             ? "update sistema_script set scr_ds_script = " + FConexao.Literal(texto) + ", scr_ds_md5 = null " +
                   ", scr_bl_origem_pdv = true " + ", scr_ds_app = " + FConexao.Literal(nome) +
                   ", scr_ds_versao = " + FConexao.Literal(versao) + ", scr_ts_atualizacao = now() " +
                   ", scr_cd_execucoes = scr_cd_execucoes + 1 " +
                   (falha ? ", scr_ts_falha = now(), scr_ds_falha = " + FConexao.Literal(*falha)
                          : std::string(", scr_ts_execucao = now() ")) +
                   " where scr_cd_id = " + std::to_string(id)
             : "insert into sistema_script (scr_cd_id, scr_ds_script, scr_ds_app, scr_ds_versao, scr_bl_origem_pdv, "
               "scr_ds_md5, scr_cd_execucoes" +
                   std::string(falha ? ", scr_ts_falha, scr_ds_falha " : ", scr_ts_execucao ") + ") values (" +
                   std::to_string(id) + ", " + FConexao.Literal(texto) + ", " + FConexao.Literal(nome) + ", " +
                   FConexao.Literal(versao) + ", " + "true, null, 1" +
                   (falha ? ", now(), " + FConexao.Literal(*falha) : std::string(", now() ")) + ") ";
}

void TSistemaScriptBusiness::Registrar(int id, const std::string& texto, const std::optional<std::string>& falha,
                                       TRegistro registro) {
  try {
    qryComando = FConexao.Executar(SqlRegistro(id, texto, falha, registro));
  } catch (const std::exception& e) {
    GravarLog("Script falha ao registra sistema_script: " + std::to_string(id) + " - " + texto +
              " ### VALIDAÇÃO: " + Mensagem(e));
  }
  RegistrarHistoricoSemFalhar(id, texto, falha);
}

void TSistemaScriptBusiness::RegistrarHistorico(int id, const std::string& texto, const std::optional<std::string>& falha) {
  try {
    qryComando = FConexao.Executar(
        "insert into sistema_script_historico (sch_cd_id, sch_ds_script, sch_ds_falha, sch_ds_app, sch_ds_versao) "
        "values (" +
        std::to_string(id) + ", " + FConexao.Literal(texto) + ", " + FConexao.Literal(falha.value_or("")) + ", " +
        FConexao.Literal(NomeAplicacao()) + ", " + FConexao.Literal(VersaoAplicacao()) + ")");
  } catch (const std::exception& e) {
    GravarLogErro("Script falha ao registra sistema_script_historico: " + std::to_string(id) + " - " +
                  Mensagem(e));
    throw;
  }
}

void TSistemaScriptBusiness::RegistrarHistoricoSemFalhar(int id, const std::string& texto,
                                                         const std::optional<std::string>& falha) {
  try {
    RegistrarHistorico(id, texto, falha);
  } catch (const std::exception&) {
  }
}

bool VerificarInconsistenciasScript(std::string_view tituloAplicacao, std::string_view versaoMirteloPdv) {
  return tituloAplicacao == "MirteloPDV" && !versaoMirteloPdv.empty() && versaoMirteloPdv < std::string_view("26.03.1.1");
}

void AdicionarOrigemPdvScript(TConexao& conexao) {
  try {
    if (!ExisteRelacao(conexao, "public.sistema_script")) return;
    const TResultado colunas = conexao.Executar(
        "select count(*) from information_schema.columns where lower(table_schema) = 'public' "
        "and lower(table_name) = 'sistema_script' and lower(column_name) = 'scr_bl_origem_pdv'");
    if (Inteiro(colunas, 0, 0) > 0) return;
    // One text, so the column never exists without its rows marked.
    conexao.Executar(
        "ALTER TABLE public.sistema_script ADD scr_bl_origem_pdv boolean; "
        "update public.sistema_script set scr_bl_origem_pdv = true where not(scr_ds_app ilike '%ZelvanoPay%') ");
  } catch (const std::exception& e) {
    GravarLogErro("Script - falha ao criar a coluna scr_bl_origem_pdv: " + Mensagem(e));
  }
}

// ---- The counter lists ----

std::string AcertaBancoListaServicos(TConexao& conexao) {
  std::string aviso;
  const std::vector<std::string> lista = ListaScriptsServico();
  const int tamanho = static_cast<int>(lista.size());
  int inicio = UtilsDB::ExecutarSqlConteudoCampo("select coalesce(IDSCRIPTSERVICOS,0) from empresa ", conexao, false);
  if (inicio < 0 || tamanho < inicio) inicio = 0;

  AdicionarOrigemPdvScript(conexao);
  if (ContarRegistrosOrigemPdv(conexao) == 0) {
    for (int i = inicio; i < tamanho; ++i) ExecutarScriptContador(conexao, lista[static_cast<std::size_t>(i)], false);
    // A counter stands for statements that ran; a build without them leaves it alone.
    if (tamanho > 0 && tamanho != inicio) {
      conexao.Executar("UPDATE EMPRESA SET IDSCRIPTSERVICOS =" + std::to_string(tamanho));
    }
    aviso = AjustarFusoHorarioBanco(conexao).value_or("");
  }

  try {
    AvancarSequencia(conexao, "public.descontinuidade_encerrante_id_descontinuidade_seq",
                     "select max(id_descontinuidade) FROM descontinuidade_encerrante");
  } catch (const std::exception& e) {
    GravarLogErro("UtilsDB.AcertaBanco - descontinuidade_encerrante - " + Mensagem(e));
  }
  return aviso;
}

void AcertaBancoListaPdv(TConexao& conexao) {
  std::vector<std::string> lista = ListaScriptsPdv();
  const std::int64_t contadorLido =
      UtilsDB::ExecutarSqlConteudoCampo("select coalesce(IDSCRIPTPDV,0) from empresa ", conexao, false);
  const std::int64_t contador = contadorLido < 0 ? -contadorLido : contadorLido;
  AdicionarOrigemPdvScript(conexao);
  const int origemPdv = ContarRegistrosOrigemPdv(conexao);
  const std::vector<std::string> registrada = ListaScriptsRegistrados();
  lista.insert(lista.end(), registrada.begin(), registrada.end());
  const std::int64_t tamanho = static_cast<std::int64_t>(lista.size());

  if (origemPdv == 0) {
    for (std::int64_t i = contador; i < tamanho; ++i) {
      ExecutarScriptContador(conexao, lista[static_cast<std::size_t>(i)], true);
    }
    // Only forward, and only over statements this build carries: a counter beyond the list was
    // reached by a program that carries more.
    if (tamanho > contador) {
      UtilsDB::ExecutarSqlDireto("UPDATE EMPRESA SET IDSCRIPTPDV = " + std::to_string(tamanho), conexao, true);
    }
  }

  lista.clear();
  lista = registrada;
  TSistemaScriptBusiness::AtualizaEstruturaBanco(conexao, std::move(lista));

  AvancarSequencia(conexao, "public.pedido_codi_seq", "SELECT MAX(cast(CODI as integer)) FROM PEDIDO");
  AvancarSequencia(conexao, "public.venda_motorista_vmo_cd_venda_motorista_seq",
                   "SELECT MAX(vmo_cd_venda_motorista) FROM venda_motorista");
  AvancarSequencia(conexao, "public.sat_equipamento_sae_cd_sat_equipamento_seq",
                   "SELECT MAX(sae_cd_sat_equipamento) FROM sat_equipamento");
  ExpirarPreVendas(conexao);
}

bool AvancarSequencia(TConexao& conexao, const std::string& sequencia, const std::string& consultaMaximo) {
  // The position is read from the sequence itself (nextval would hand out a number, a sale number
  // among them, on every opening); one statement reads and moves it.
  const TResultado r = conexao.Executar(
      "SELECT setval(" + conexao.Literal(sequencia) + ", x.maximo, true) FROM (SELECT (" + consultaMaximo +
      ") AS maximo, s.last_value, s.is_called FROM " + sequencia +
      " s) x WHERE x.maximo > CASE WHEN x.is_called THEN x.last_value ELSE x.last_value - 1 END");
  return r.Linhas() > 0;
}

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { DefinirListasScript(std::nullopt); });
}  // namespace

}  // namespace vorzo
