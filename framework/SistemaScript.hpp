#pragma once
// The schema upgrade: lists of SQL statements that keep the station's shared schema current, the
// registry that records, by position, which statements of the registered list have run
// (sistema_script and its history), and the older counter lists applied from a position kept in
// EMPRESA.
//
// The station's database is shared with the maker's POS program, and both programs identify a
// statement only by its position in its list. This build carries no statement texts: the lists
// are empty. Carrying a partial or guessed list would record wrong texts under real positions,
// and every program that shares the registry would then skip the real statements at those
// positions for good. With the empty lists nothing is recorded and no counter is written; the
// station's schema must already exist (the POS program maintains it). The mechanisms are whole,
// and tests drive them with lists of their own (DefinirListasScript).
//
// The lists are process-wide: those that DefinirListasScript gives replace the built-in ones, read
// and set under a lock from any thread. Two processes never run the upgrade at once: it holds a
// database advisory lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Banco.hpp"

namespace vorzo {

// ---- The statement lists ----

struct TListasScript {
  std::vector<std::string> Servicos;    // the service list (counter EMPRESA.IDSCRIPTSERVICOS)
  std::vector<std::string> PdvParte1;   // the POS list, first part (counter EMPRESA.IDSCRIPTPDV)
  std::vector<std::string> PdvParte2;   // the POS list, second part
  std::vector<std::string> Registrada;  // the registered list: a statement's position is its id
};

// Replaces the lists (tests); nullopt puts back the ones this build carries (all empty).
void DefinirListasScript(std::optional<TListasScript> listas);

std::vector<std::string> ListaScriptsServico();
// First part, then second part.
std::vector<std::string> ListaScriptsPdv();
std::vector<std::string> ListaScriptsRegistrados();

// ---- Serialising runs ----

// Key of the session advisory lock every run holds, so that two processes of this server (the
// service starting while the configurator opens) never run the same statement twice.
inline constexpr std::int64_t kChaveBloqueioScript = 0x566F727A6F5343;  // "VorzoSC"

// Holds the lock for its lifetime: waits for it on construction, releases it on destruction
// (a failure to release is logged; the server releases it anyway when the session ends). Session
// advisory locks nest, so a run inside another run on the same connection goes straight on.
class TBloqueioScript {
 public:
  explicit TBloqueioScript(TConexao& conexao);
  ~TBloqueioScript();
  TBloqueioScript(const TBloqueioScript&) = delete;
  TBloqueioScript& operator=(const TBloqueioScript&) = delete;

 private:
  TConexao& FConexao;
};

// ---- The test override ----

// The statements of TESTE_SCRIPT.txt beside the executable, when the file replaces the registered
// list: only in debug mode, only when it is a regular file of this process's user (or root) that
// no group or other user may write, and only when it has content. Lines beginning with "--" are
// skipped, a line that is exactly "FIM" ends the reading; the text may be Windows-1252 or UTF-8.
// nullopt otherwise; a file that is present but refused is logged with the reason.
std::optional<std::vector<std::string>> LerScriptTeste();

// ---- The registered list ----

class TSistemaScriptBusiness {
 public:
  TSistemaScriptBusiness(TConexao& conexao, std::vector<std::string> lista);

  // Under the lock: creates the registry when missing, then runs and records every statement
  // after the highest id recorded. Each statement commits with its registry row; one that the
  // server refuses inside a transaction block (SQLSTATE 25001), or whose text ends the transaction
  // that holds its row ("...; commit"), is recorded as started (no time, no execution counted)
  // before it runs and completed after, so that a start that finds such a row (the run was cut
  // short) logs it as an error and does not run it again. With the test override its statements run instead, unrecorded,
  // without reading the registry. Failures of single statements are logged and recorded; a
  // failure to create or read the registry propagates.
  void Executar();

  // Logs "--> AtualizaEstruturaBanco" and runs `lista`, or the registered list when none is
  // given. Never throws: whatever fails is logged, so that the caller always goes on.
  static void AtualizaEstruturaBanco(TConexao& conexao, std::optional<std::vector<std::string>> lista = std::nullopt);

  // The consistency pass of the POS program, which Executar runs after the list only in that
  // program (VerificarInconsistenciasScript): every position of the list whose POS-origin registry
  // rows hold another text runs again and updates its row; a position without a row runs and is
  // recorded. Failures of single statements are recorded as in the run.
  void VerificaInconsistencias();

 private:
  enum class TRegistro { Nenhum, Inserir, Atualizar };
  void CriarRegistro();
  int ProximoId();
  // Runs one statement, logs the outcome and records it as asked: in one transaction with its row
  // when the server lets the statement run in one and its text keeps to it, else marked as
  // started before it runs (a text that ends the row's transaction is found out after it ran, and
  // its row then stands as started, committed with it).
  void ExecutarScript(int id, const std::string& texto, TRegistro registro);
  void ExecutarForaDeTransacao(int id, const std::string& texto, TRegistro registro);
  // The statement alone, in auto-commit; its failure logged and given back.
  std::optional<std::string> ExecutarSemTransacao(int id, const std::string& texto);
  // A new position's row marked as started (no time, no execution counted), answering its key.
  std::string SqlIniciado(int id, const std::string& texto) const;
  // The started row finished with the statement's outcome.
  std::string SqlConcluido(const std::string& iniciado, const std::optional<std::string>& falha) const;
  bool LinhaExiste(const std::string& iniciado);
  // Finishes the started row and adds the history line; failures logged.
  void Concluir(int id, const std::string& texto, const std::string& iniciado, const std::optional<std::string>& falha);
  // Rows marked as started and never finished (the run was cut short): each is logged as an error
  // and closed as a failure, never run again.
  void VerificarInterrompidos();
  std::string SqlRegistro(int id, const std::string& texto, const std::optional<std::string>& falha,
                          TRegistro registro) const;
  void Registrar(int id, const std::string& texto, const std::optional<std::string>& falha, TRegistro registro);
  // Logs and raises a failure (so that a savepoint around it can undo it).
  void RegistrarHistorico(int id, const std::string& texto, const std::optional<std::string>& falha);
  void RegistrarHistoricoSemFalhar(int id, const std::string& texto, const std::optional<std::string>& falha);

  std::vector<std::string> vLista;
  TResultado qryComando;   // the last statement's result
  TResultado qryConsulta;  // the last read
  TConexao& FConexao;
  int FNumeroUltimoScript = -1;  // highest id recorded when the run started; -1 when none
};

// Whether a run goes on with the consistency pass: only in the maker's POS program (the title
// "MirteloPDV"), and only while the POS version recorded in EMPRESA is not empty and sorts before
// "26.03.1.1" as text.
bool VerificarInconsistenciasScript(std::string_view tituloAplicacao, std::string_view versaoMirteloPdv);

// Adds sistema_script's origin column when the table exists without it, and marks the rows that
// are not of the maker's payment application as of POS origin. Failures are logged and ignored.
void AdicionarOrigemPdvScript(TConexao& conexao);

// ---- The counter lists (UtilsDB::AcertaBanco runs these, in this order, under the lock) ----

// The service list from EMPRESA.IDSCRIPTSERVICOS, only while the registry holds no POS-origin
// row, then the database's time zone ("GMT n", n the whole hours this process's zone lies west of
// UTC); always the forward repair of the discontinuity sequence. When this process's zone is UTC
// (TZ=UTC, an empty TZ, or a machine set to UTC) no zone is written: the reason, naming the
// machine's zone or TZ as the mend, is logged and answered, for the configurator's status bar.
// Otherwise the answer is empty.
std::string AcertaBancoListaServicos(TConexao& conexao);
// The POS list (plus the registered list) from EMPRESA.IDSCRIPTPDV under the same condition, the
// registered list through AtualizaEstruturaBanco, the forward repairs of the sale, driver-sale
// and SAT-device sequences, and the cancellation of expired pre-sales.
void AcertaBancoListaPdv(TConexao& conexao);

// Moves `sequencia` (a constant "schema.name") forward to the value that `consultaMaximo` (a
// constant query of one value) answers when that value is beyond the sequence's position; never
// moves it back and never draws a value from it. Answers whether it moved. Failures propagate.
bool AvancarSequencia(TConexao& conexao, const std::string& sequencia, const std::string& consultaMaximo);

}  // namespace vorzo
