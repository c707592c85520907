#pragma once
// The one layer over libpq: a connection, a result and a transaction guard. No other file
// includes libpq.
//
// A connection, its results and its transactions are used by one thread at a time, as libpq
// requires; different connections work on different threads at once. The one process-wide part, the
// draw of connection ids (NovoId), has a generator per thread and may be called from any thread.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Erro.hpp"

namespace vorzo {

// A failure reported by the database (or the connection), with its SQLSTATE when there is one.
class ErroBanco : public Erro {
 public:
  ErroBanco(const std::string& mensagem, std::string sqlstate = {})
      : Erro(mensagem), sqlstate_(std::move(sqlstate)) {}
  const std::string& SqlState() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

// The text a terminal's operator gets for a failure: a table the station's database lacks
// (SQLSTATE 42P01) becomes one sentence naming it, in place of the server's words (in its own
// language); any other failure keeps its message. The log keeps the server's text.
std::string MensagemDaFalha(const std::exception& e);

// What a column of a result holds, as the data layer distinguishes it.
enum class TipoColuna {
  Texto,      // text, varchar, bpchar, char, name, json, jsonb, xml, uuid
  Inteiro16,  // int2
  Inteiro32,  // int4, oid
  Inteiro64,  // int8
  Booleano,   // bool
  Real4,      // float4
  Real8,      // float8
  Numerico,   // numeric
  Dinheiro,   // money (its text carries the currency format of the server)
  Data,       // date
  Hora,       // time, timetz
  DataHora,   // timestamp, timestamptz
  Binario,    // bytea
  Outro,
};

class TResultado {
 public:
  TResultado() = default;
  TResultado(TResultado&&) noexcept;
  TResultado& operator=(TResultado&&) noexcept;
  ~TResultado();

  int Linhas() const;
  int Colunas() const;
  std::string NomeColuna(int coluna) const;
  // Index of the column with that name (ignoring ASCII case), or -1.
  int Coluna(std::string_view nome) const;
  TipoColuna Tipo(int coluna) const;
  uint32_t Oid(int coluna) const;
  bool Nulo(int linha, int coluna) const;
  // The value's text as the server sent it (empty for null).
  std::string_view Texto(int linha, int coluna) const;
  // bytea columns decoded to their bytes.
  std::vector<unsigned char> Bytes(int linha, int coluna) const;
  // Rows that an INSERT, UPDATE or DELETE touched.
  int64_t LinhasAfetadas() const;

 private:
  friend class TConexao;
  explicit TResultado(void* pg);
  void* pg_ = nullptr;  // PGresult*
};

// How the client's socket gives up on a server, or a link, that went silent: TCP keepalive
// probes after `ociosoSegundos` without traffic, `intervaloSegundos` apart, `sondagens` of them,
// and data left unacknowledged for `semRespostaMs` (libpq's keepalives_idle, keepalives_interval,
// keepalives_count and tcp_user_timeout). 0: the system's own, some two hours for keepalive.
struct TKeepaliveConexao {
  int ociosoSegundos = 0;
  int intervaloSegundos = 0;
  int sondagens = 0;
  int semRespostaMs = 0;
};

struct TParametrosConexao {
  std::string servidor = "localhost";
  std::string porta = "5432";
  std::string base = "posto";
  std::string usuario = "postgres";
  std::string senha;
  std::string aplicacao;      // application_name; the executable's base name when empty
  int timeoutSegundos = 10;   // connect_timeout
  TKeepaliveConexao keepalive;
  // The connection factory's pause between attempts while the server does not answer yet.
  std::chrono::milliseconds esperaTentativas{3000};
  // When not empty, unqualified names resolve to this schema first, then public (tests give
  // every case a schema of its own).
  std::string esquema;
};

class TConexao {
 public:
  // Opens the connection and applies the session settings every statement of the data layer
  // relies on (DateStyle ISO, DMY; standard_conforming_strings; UTF8; extra_float_digits = 1).
  // Throws ErroBanco with libpq's message when the connection cannot be made.
  static std::unique_ptr<TConexao> Conectar(const TParametrosConexao& parametros);
  // The same with an id drawn beforehand (the connection factory logs it before connecting).
  static std::unique_ptr<TConexao> Conectar(const TParametrosConexao& parametros, int id);
  // A new connection id: a random number from 0 to 999998.
  static int NovoId();
  ~TConexao();
  TConexao(const TConexao&) = delete;
  TConexao& operator=(const TConexao&) = delete;

  // Random number from 0 to 999998, only for log lines.
  int Id() const { return id_; }
  // "Server=...", "Database=...", "Password=...", "User_Name=...", "DriverID=PG",
  // "ApplicationName=...", "Port=..." in that order.
  std::vector<std::string> ParametrosTexto() const;
  const TParametrosConexao& Parametros() const { return parametros_; }
  // The schema that unqualified table names resolve to (caches keyed by table use it): the
  // configured one, which leads the search path; without one, asked of the server at first use.
  const std::string& Esquema();

  // Runs SQL text through the simple-query protocol: several statements may stand in it; the
  // result of the last one is returned. Throws ErroBanco on failure.
  TResultado Executar(std::string_view sql);
  // One statement with bound text parameters ($1, $2, ...); nullopt binds null.
  TResultado ExecutarComParametros(std::string_view sql,
                                   const std::vector<std::optional<std::string>>& parametros);

  // A single-quoted SQL literal of the text (PQescapeStringConn). Refuses a NUL byte.
  std::string Literal(std::string_view texto) const;
  // A double-quoted identifier.
  std::string Identificador(std::string_view nome) const;

  void Begin();
  // A transaction in which a statement failed cannot be committed: the server rolls it back and
  // answers as if nothing were wrong, so this throws ErroBanco (SQLSTATE 25P02) instead of letting
  // the caller believe its rows were stored.
  void Commit();
  void Rollback();
  bool EmTransacao() const;
  // Whether the session is still there. libpq finds a session the server ended (a restart, a
  // terminated backend) at the first statement after it, which fails; from then on this is false
  // and every statement fails at once, until the connection is made again.
  bool Aberta() const;
  // The server process of this session (its pg_backend_pid), known from the connect on; still
  // answered once the session is lost, so that another session can find what is left of it.
  int ProcessoServidor() const;

 private:
  TConexao() = default;
  void* pg_ = nullptr;  // PGconn*
  int id_ = 0;
  TParametrosConexao parametros_;
  std::string esquema_;
  bool esquemaLido_ = false;
};

// Rolls the transaction back unless it was committed.
class TTransacao {
 public:
  explicit TTransacao(TConexao& conexao);
  ~TTransacao();
  TTransacao(const TTransacao&) = delete;
  TTransacao& operator=(const TTransacao&) = delete;
  void Commit();

 private:
  TConexao& conexao_;
  bool ativa_ = true;
};

// Runs `passo` under a savepoint when a transaction is open, so that a failing statement inside
// it leaves the caller's transaction usable; the error goes on to the caller of this function.
template <class F>
void SobPontoDeSalvamento(TConexao& conexao, const char* nome, F&& passo) {
  const bool ponto = conexao.EmTransacao();
  if (ponto) conexao.Executar(std::string("SAVEPOINT ") + nome);
  try {
    passo();
  } catch (...) {
    if (ponto) {
      try {
        conexao.Executar(std::string("ROLLBACK TO SAVEPOINT ") + nome);
        conexao.Executar(std::string("RELEASE SAVEPOINT ") + nome);
      } catch (const std::exception&) {
        // The connection is gone: the error that follows says more than this one.
      }
    }
    throw;
  }
  if (ponto) conexao.Executar(std::string("RELEASE SAVEPOINT ") + nome);
}

}  // namespace vorzo
