/*
 * Runs PostgreSQL work through libpq for the rest of the program: TConexao opens one connection
 * per call with its session settings packed into the startup options, runs plain or parameterised
 * statements and escapes literals and identifiers, and TResultado owns each PGresult it gets back
 * and gives checked access to its cells. Every statement result passes through Conferir, which
 * turns failures into ErroBanco carrying the server's message and SQLSTATE and ends any COPY the
 * server starts. TTransacao issues BEGIN on construction and rolls back on destruction unless
 * Commit ran. Texts with a NUL character are refused before they reach libpq.
 */
#include "framework/Banco.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "platform/Caminhos.hpp"

namespace vorzo {
namespace {

// The header keeps the libpq handles as void* so it does not need libpq-fe.h; these casts recover
// the real types.
PGconn* Pg(void* p) { return static_cast<PGconn*>(p); }
PGresult* Res(void* p) { return static_cast<PGresult*>(p); }

// libpq's messages end in a line break and put hints on indented lines of their own; a log line
// and an answer to a terminal want them on one line.
std::string MensagemEmUmaLinha(const char* texto) {
  std::string saida;
  bool branco = false;
  // Line breaks and tabs collapse into at most one space, none at the start; e.g. "ERROR:  x\n
  // HINT:  y\n" becomes "ERROR:  x   HINT:  y" once Trim drops what is left at the ends.
  for (const char* p = texto ? texto : ""; *p; ++p) {
    const char c = *p;
    if (c == '\n' || c == '\r' || c == '\t') {
      branco = true;
      continue;
    }
    // The check on the last character keeps a break that follows a space from adding a second one.
    if (branco && !saida.empty() && saida.back() != ' ') saida.push_back(' ');
    branco = false;
    saida.push_back(c);
  }
  return Trim(saida);
}

std::string MensagemConexao(PGconn* pg) {
  std::string m = MensagemEmUmaLinha(PQerrorMessage(pg));
  // An empty libpq message still leaves the user a readable cause.
  return m.empty() ? std::string("Falha na comunicação com o banco de dados.") : m;
}

void RecusarNulo(std::string_view texto) {
  // libpq takes C strings, so an embedded NUL would silently cut the text short.
  if (texto.find('\0') != std::string_view::npos) {
    throw ErroBanco("Texto com caractere nulo não pode ser enviado ao banco de dados.");
  }
}

// Server notices ("table does not exist, skipping", "there is no transaction in progress") would
// otherwise go to stderr; nothing in this program acts on them.
void IgnorarAviso(void*, const char*) {}

// A COPY started by a statement would leave the connection waiting for data that never comes;
// end it so the connection stays usable.
void EncerrarCopia(PGconn* pg, ExecStatusType status) {
  if (status == PGRES_COPY_IN) {
    PQputCopyEnd(pg, "COPY não é suportado por esta conexão");
  } else if (status == PGRES_COPY_OUT) {
    char* buffer = nullptr;
    // Each COPY OUT row is freed until the stream ends; the loop afterwards drains the results
    // left, so the next statement finds the connection idle.
    while (PQgetCopyData(pg, &buffer, 0) > 0) {
      PQfreemem(buffer);
      buffer = nullptr;
    }
  }
  while (PGresult* r = PQgetResult(pg)) PQclear(r);
}

}  // namespace

// ---- TResultado ----

TResultado::TResultado(void* pg) : pg_(pg) {}

// The moved-from result is left empty, so its destructor and its Linhas and Colunas see no result
// (zero rows and columns).
TResultado::TResultado(TResultado&& outro) noexcept : pg_(std::exchange(outro.pg_, nullptr)) {}

TResultado& TResultado::operator=(TResultado&& outro) noexcept {
  if (this != &outro) {
    // The result held before is freed, so assignment leaks nothing.
    if (pg_) PQclear(Res(pg_));
    pg_ = std::exchange(outro.pg_, nullptr);
  }
  return *this;
}

TResultado::~TResultado() {
  if (pg_) PQclear(Res(pg_));
}

// With no result held, both counts are zero, so every cell access is then refused by the range
// checks.
int TResultado::Linhas() const { return pg_ ? PQntuples(Res(pg_)) : 0; }

int TResultado::Colunas() const { return pg_ ? PQnfields(Res(pg_)) : 0; }

namespace {
void ConferirColuna(int coluna, int colunas) {
  if (coluna < 0 || coluna >= colunas) {
    throw Erro("Coluna " + std::to_string(coluna) + " fora do resultado (" + std::to_string(colunas) +
               " colunas).");
  }
}
void ConferirCelula(int linha, int coluna, int linhas, int colunas) {
  ConferirColuna(coluna, colunas);
  if (linha < 0 || linha >= linhas) {
    throw Erro("Linha " + std::to_string(linha) + " fora do resultado (" + std::to_string(linhas) +
               " linhas).");
  }
}

// Maps PostgreSQL's built-in type oids to the program's column kinds; any oid not listed,
// user-defined types included, is Outro.
TipoColuna TipoPorOid(Oid oid) {
  switch (oid) {
    case 16: return TipoColuna::Booleano;   // bool
    case 17: return TipoColuna::Binario;    // bytea
    case 18:                                // "char"
    case 19:                                // name
    case 25:                                // text
    case 114:                               // json
    case 142:                               // xml
    case 705:                               // unknown
    case 1042:                              // bpchar
    case 1043:                              // varchar
    case 2950:                              // uuid
    case 3802:                              // jsonb
      return TipoColuna::Texto;
    case 20: return TipoColuna::Inteiro64;  // int8
    case 21: return TipoColuna::Inteiro16;  // int2
    case 23:                                // int4
    case 26:                                // oid
      return TipoColuna::Inteiro32;
    case 700: return TipoColuna::Real4;     // float4
    case 701: return TipoColuna::Real8;     // float8
    case 790: return TipoColuna::Dinheiro;  // money
    case 1082: return TipoColuna::Data;     // date
    case 1083:                              // time
    case 1266:                              // timetz
      return TipoColuna::Hora;
    case 1114:                              // timestamp
    case 1184:                              // timestamptz
      return TipoColuna::DataHora;
    case 1700: return TipoColuna::Numerico;  // numeric
    default: return TipoColuna::Outro;
  }
}
}  // namespace

std::string TResultado::NomeColuna(int coluna) const {
  ConferirColuna(coluna, Colunas());
  return PQfname(Res(pg_), coluna);
}

// First column whose name matches ignoring case; -1 when none does or no result is held.
int TResultado::Coluna(std::string_view nome) const {
  const int n = Colunas();
  for (int c = 0; c < n; ++c) {
    if (IgualSemCaixa(PQfname(Res(pg_), c), nome)) return c;
  }
  return -1;
}

// The member Oid checks the column range before the type is mapped.
TipoColuna TResultado::Tipo(int coluna) const { return TipoPorOid(Oid(coluna)); }

uint32_t TResultado::Oid(int coluna) const {
  ConferirColuna(coluna, Colunas());
  return PQftype(Res(pg_), coluna);
}

bool TResultado::Nulo(int linha, int coluna) const {
  ConferirCelula(linha, coluna, Linhas(), Colunas());
  return PQgetisnull(Res(pg_), linha, coluna) != 0;
}

// The view points into the result's memory and is valid only while this TResultado lives; SQL NULL
// gives an empty view, so Nulo tells it apart from ''.
std::string_view TResultado::Texto(int linha, int coluna) const {
  ConferirCelula(linha, coluna, Linhas(), Colunas());
  PGresult* r = Res(pg_);
  if (PQgetisnull(r, linha, coluna)) return {};
  return std::string_view(PQgetvalue(r, linha, coluna), static_cast<size_t>(PQgetlength(r, linha, coluna)));
}

std::vector<unsigned char> TResultado::Bytes(int linha, int coluna) const {
  ConferirCelula(linha, coluna, Linhas(), Colunas());
  PGresult* r = Res(pg_);
  if (PQgetisnull(r, linha, coluna)) return {};
  size_t tamanho = 0;
  // The cell holds bytea's text form; PQunescapeBytea decodes it into a buffer that libpq
  // allocates and this code frees after copying.
  unsigned char* bytes =
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, linha, coluna)), &tamanho);
  if (!bytes) throw ErroBanco("Falha ao decodificar o conteúdo binário da coluna.");
  std::vector<unsigned char> saida(bytes, bytes + tamanho);
  PQfreemem(bytes);
  return saida;
}

int64_t TResultado::LinhasAfetadas() const {
  if (!pg_) return 0;
  const char* texto = PQcmdTuples(Res(pg_));
  // PQcmdTuples is empty for commands that report no count; a text that does not read as an
  // integer gives 0.
  return texto ? LerInteiro(texto).value_or(0) : 0;
}

// ---- TConexao ----

int TConexao::NovoId() {
  // One generator per thread, seeded once, so threads need no lock; ids fall in 0..999998.
  thread_local std::mt19937 gerador{std::random_device{}()};
  std::uniform_int_distribution<int> distribuicao(0, 999998);
  return distribuicao(gerador);
}

std::unique_ptr<TConexao> TConexao::Conectar(const TParametrosConexao& parametros) {
  return Conectar(parametros, NovoId());
}

std::unique_ptr<TConexao> TConexao::Conectar(const TParametrosConexao& parametros, int id) {
  std::unique_ptr<TConexao> conexao(new TConexao());
  conexao->id_ = id;
  conexao->parametros_ = parametros;
  // Without a name of its own the connection reports the executable's base name as
  // application_name.
  if (conexao->parametros_.aplicacao.empty()) {
    conexao->parametros_.aplicacao = plataforma::NomeBaseExecutavel();
  }
  const TParametrosConexao& p = conexao->parametros_;
  for (const std::string* valor : {&p.servidor, &p.porta, &p.base, &p.usuario, &p.senha, &p.aplicacao}) {
    RecusarNulo(*valor);
  }

  // The session's settings travel in the startup packet, not in a statement after it: each call
  // opens its own connection, and a second round trip costs as much as a short query. An options
  // text replaces libpq's PGOPTIONS: a connection without a configured schema always took its
  // options from there, so they go first and ours, after them, win. The schema goes in as a
  // quoted identifier; blanks and backslashes are escaped because libpq splits the options text
  // on them.
  std::string opcoes;
  // PGOPTIONS is read only when no schema is configured.
  if (const char* ambiente = std::getenv("PGOPTIONS"); ambiente && *ambiente && p.esquema.empty()) {
    opcoes = std::string(ambiente) + " ";
  }
  // The blank inside the DateStyle value is escaped because libpq splits options on blanks.
  opcoes += "-c DateStyle=ISO,\\ DMY -c standard_conforming_strings=on -c extra_float_digits=1";
  if (!p.esquema.empty()) {
    RecusarNulo(p.esquema);
    std::string identificador = "\"";
    for (char c : p.esquema) {
      if (c == '"') identificador += '"';
      identificador += c;
    }
    identificador += "\",public";
    opcoes += " -c search_path=";
    for (char c : identificador) {
      if (c == ' ' || c == '\\' || c == '\t') opcoes += '\\';
      opcoes += c;
    }
  }
  // A timeout of zero or less falls back to 10 seconds.
  const std::string timeout = std::to_string(p.timeoutSegundos > 0 ? p.timeoutSegundos : 10);

  std::vector<const char*> chaves = {"host", "port", "dbname", "user", "password", "application_name",
                                     "connect_timeout", "client_encoding"};
  std::vector<const char*> valores = {p.servidor.c_str(), p.porta.c_str(), p.base.c_str(),
                                      p.usuario.c_str(), p.senha.c_str(), p.aplicacao.c_str(),
                                      timeout.c_str(), "UTF8"};
  chaves.push_back("options");
  valores.push_back(opcoes.c_str());
  const TKeepaliveConexao& k = p.keepalive;
  const std::pair<const char*, int> limites[] = {{"keepalives_idle", k.ociosoSegundos},
                                                 {"keepalives_interval", k.intervaloSegundos},
                                                 {"keepalives_count", k.sondagens},
                                                 {"tcp_user_timeout", k.semRespostaMs}};
  // The values' texts outlive the connect call: the arrays point into them.
  std::string textosLimites[std::size(limites)];
  for (std::size_t i = 0; i < std::size(limites); ++i) {
    // A limit of zero or less is left out, so libpq and the system keep their own values for it.
    if (limites[i].second <= 0) continue;
    textosLimites[i] = std::to_string(limites[i].second);
    chaves.push_back(limites[i].first);
    valores.push_back(textosLimites[i].c_str());
  }
  // libpq reads both arrays up to the first null key.
  chaves.push_back(nullptr);
  valores.push_back(nullptr);

  // expand_dbname = 0: a database name that looks like a connection string stays a name.
  PGconn* pg = PQconnectdbParams(chaves.data(), valores.data(), 0);
  if (!pg) throw ErroBanco("Sem memória para abrir a conexão com o banco de dados.");
  // The handle is stored before the status check, so a failed connection is still closed by
  // PQfinish when the unique_ptr releases the object during the throw.
  conexao->pg_ = pg;
  if (PQstatus(pg) != CONNECTION_OK) throw ErroBanco(MensagemConexao(pg));
  // Set only after the connection is open, so notices from later statements are dropped.
  PQsetNoticeProcessor(pg, IgnorarAviso, nullptr);

  return conexao;
}

const std::string& TConexao::Esquema() {
  // A configured schema is taken as is, without a round trip.
  if (!esquemaLido_ && !parametros_.esquema.empty()) {
    esquema_ = parametros_.esquema;
    esquemaLido_ = true;
  }
  if (!esquemaLido_) {
    TResultado r = Executar("SELECT current_schema()");
    // current_schema() can be NULL (no schema on the path); the empty view then leaves the text
    // empty, and it is still marked read, so the query runs at most once.
    if (r.Linhas() == 1 && r.Colunas() == 1) esquema_ = std::string(r.Texto(0, 0));
    esquemaLido_ = true;
  }
  return esquema_;
}

TConexao::~TConexao() {
  if (pg_) PQfinish(Pg(pg_));
}

std::vector<std::string> TConexao::ParametrosTexto() const {
  // The connection as Name=value lines, password included, one per line.
  return {"Server=" + parametros_.servidor,      "Database=" + parametros_.base,
          "Password=" + parametros_.senha,       "User_Name=" + parametros_.usuario,
          "DriverID=PG",                         "ApplicationName=" + parametros_.aplicacao,
          "Port=" + parametros_.porta};
}

std::string MensagemDaFalha(const std::exception& e) {
  const auto* banco = dynamic_cast<const ErroBanco*>(&e);
  // Only undefined-table errors (SQLSTATE 42P01) are reworded; every other exception keeps its own
  // text.
  if (banco == nullptr || banco->SqlState() != "42P01") return e.what();
  // The name is the message's first quoted word, whatever the language: relation "pdv" does not
  // exist, relação "pdv" não existe.
  const std::string texto = e.what();
  const std::size_t inicio = texto.find('"');
  const std::size_t fim = inicio == std::string::npos ? inicio : texto.find('"', inicio + 1);
  // No quoted word, or an empty one, gives the generic message.
  if (fim == std::string::npos || fim == inicio + 1) {
    return "Falta uma tabela da estação no banco de dados.";
  }
  return "A tabela " + texto.substr(inicio + 1, fim - inicio - 1) + " não existe no banco de dados da estação.";
}

namespace {
// The result when the statement succeeded; otherwise throws with the server's primary message
// and its SQLSTATE.
PGresult* Conferir(PGconn* pg, PGresult* r) {
  // A null result from libpq means the connection or memory failed, not the statement.
  if (!r) throw ErroBanco(MensagemConexao(pg));
  const ExecStatusType status = PQresultStatus(r);
  switch (status) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return r;
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
      // The result is freed before draining, since EncerrarCopia collects the rest of the results
      // itself.
      PQclear(r);
      EncerrarCopia(pg, status);
      throw ErroBanco("COPY não é suportado por esta conexão.");
    default: {
      const char* primaria = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
      const char* estado = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      // The primary message alone keeps detail and hint lines out; the whole message is the
      // fallback when the field is missing.
      std::string mensagem = MensagemEmUmaLinha(primaria ? primaria : PQresultErrorMessage(r));
      if (mensagem.empty()) mensagem = MensagemConexao(pg);
      std::string sqlstate = estado ? estado : "";
      PQclear(r);
      throw ErroBanco(mensagem, sqlstate);
    }
  }
}
}  // namespace

TResultado TConexao::Executar(std::string_view sql) {
  RecusarNulo(sql);
  const std::string texto(sql);
  PGconn* pg = Pg(pg_);
  return TResultado(Conferir(pg, PQexec(pg, texto.c_str())));
}

TResultado TConexao::ExecutarComParametros(std::string_view sql,
                                           const std::vector<std::optional<std::string>>& parametros) {
  RecusarNulo(sql);
  std::vector<const char*> valores;
  valores.reserve(parametros.size());
  for (const auto& p : parametros) {
    if (p) RecusarNulo(*p);
    // An empty optional is sent as SQL NULL; every value goes as text, its type left to the
    // server.
    valores.push_back(p ? p->c_str() : nullptr);
  }
  const std::string texto(sql);
  PGconn* pg = Pg(pg_);
  return TResultado(Conferir(pg, PQexecParams(pg, texto.c_str(), static_cast<int>(valores.size()), nullptr,
                                              valores.empty() ? nullptr : valores.data(), nullptr, nullptr, 0)));
}

std::string TConexao::Literal(std::string_view texto) const {
  RecusarNulo(texto);
  // The buffer is twice the input plus one, as libpq requires for the worst case before the length
  // is trimmed to what was written.
  std::string escapado(texto.size() * 2 + 1, '\0');
  int erro = 0;
  const size_t n = PQescapeStringConn(Pg(pg_), escapado.data(), texto.data(), texto.size(), &erro);
  if (erro) throw ErroBanco(MensagemConexao(Pg(pg_)));
  escapado.resize(n);
  return "'" + escapado + "'";
}

std::string TConexao::Identificador(std::string_view nome) const {
  RecusarNulo(nome);
  // The returned text already carries its double quotes and is libpq's allocation, freed after the
  // copy.
  char* escapado = PQescapeIdentifier(Pg(pg_), nome.data(), nome.size());
  if (!escapado) throw ErroBanco(MensagemConexao(Pg(pg_)));
  std::string saida(escapado);
  PQfreemem(escapado);
  return saida;
}

void TConexao::Begin() { Executar("BEGIN"); }

void TConexao::Commit() {
  TResultado r = Executar("COMMIT");
  const char* etiqueta = PQcmdStatus(Res(r.pg_));
  // A COMMIT in a transaction that had already failed succeeds but reports ROLLBACK; it is raised
  // as 25P02 so the caller does not take the data as saved.
  if (etiqueta && std::string_view(etiqueta) == "ROLLBACK") {
    throw ErroBanco("A transação foi desfeita por um erro anterior; nada foi gravado.", "25P02");
  }
}

void TConexao::Rollback() { Executar("ROLLBACK"); }

bool TConexao::Aberta() const { return pg_ && PQstatus(Pg(pg_)) == CONNECTION_OK; }

int TConexao::ProcessoServidor() const { return pg_ ? PQbackendPID(Pg(pg_)) : 0; }

bool TConexao::EmTransacao() const {
  const PGTransactionStatusType estado = PQtransactionStatus(Pg(pg_));
  // A failed transaction still counts as open, so TTransacao's destructor rolls it back and the
  // connection takes statements again.
  return estado == PQTRANS_INTRANS || estado == PQTRANS_INERROR || estado == PQTRANS_ACTIVE;
}

// ---- TTransacao ----

TTransacao::TTransacao(TConexao& conexao) : conexao_(conexao) { conexao_.Begin(); }

TTransacao::~TTransacao() {
  // After Commit the guard does nothing, even when the commit threw.
  if (!ativa_) return;
  try {
    // A rollback is sent only when a transaction is still open, so one already ended by ROLLBACK
    // in the caller's own SQL is left alone.
    if (conexao_.EmTransacao()) conexao_.Rollback();
  } catch (...) {
    // The connection is gone; the server has dropped the transaction with it.
  }
}

void TTransacao::Commit() {
  // Cleared before committing, so the destructor never sends ROLLBACK after a commit attempt.
  ativa_ = false;
  conexao_.Commit();
}

}  // namespace vorzo
