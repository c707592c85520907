#pragma once
// The one factory of database connections (there is no pool: each consumer opens its own and
// frees it when done), the transaction calls and single statements run directly.
//
// The connector and the name of the settings file are process-wide (tests replace them), read and
// set under a lock from any thread. Each connection made is its caller's, for one thread at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Banco.hpp"
#include "framework/Relogio.hpp"

namespace vorzo {

class TIniArquivo;

// The attempts ended because a stop was asked for: nothing the database did, the process is
// only going away.
class ErroParadaPedida : public Erro {
 public:
  using Erro::Erro;
};

// The settings file that holds the database settings (and the access token and the integrity
// constant): Conf/<name>.ini beside the executable when it exists, else
// C:\Mirtelo\Conf\PDVService.ini. <name> is the executable's base name unless the program named
// another one.
std::filesystem::path ArquivoConfiguracaoBanco();
// A program that works on the service's station under a name of its own (the reading cycle's
// host) reads the service's settings file: the name looked for beside the executable. Empty: the
// executable's base name again.
void DefinirNomeArquivoConfiguracao(std::string nome);

// Section "BANCO DE DADOS": IP, PORTA, NOME_BASE, USUARIO, SENHA, each with its default
// (localhost, 5432, posto, postgres, empty) when the key is missing.
TParametrosConexao ParametrosBanco(const TIniArquivo& ini);

// Opens one connection with the given id. Tests replace it to see the parameters that would be
// used or to stage failures; an empty function goes back to TConexao::Conectar.
using ConectorBanco = std::function<std::unique_ptr<TConexao>(const TParametrosConexao&, int id)>;
void DefinirConectorBanco(ConectorBanco conector);

// Shows the database connection window, modally, on the settings file when a connection that may
// open a window fails. Only a windowed mode registers one (the service has nobody to answer a
// window); without it the failure is only logged. Empty: none.
using JanelaConexaoBanco = std::function<void(const std::filesystem::path& arquivo)>;
void DefinirJanelaConexaoBanco(JanelaConexaoBanco janela);

class UtilsDB {
 public:
  UtilsDB() = delete;

  // Reads the settings file and connects. When no attempt connects: throws ErroBanco
  // "Erro ao conectar no banco de dados" (the reason is in the log's attempt lines) when
  // `abrirJanela` is false; when it is true, shows the registered connection window (if any) on
  // the settings file and answers nullptr once it closes.
  static std::unique_ptr<TConexao> getConexao(bool abrirJanela, std::string_view origem);
  static std::unique_ptr<TConexao> getConexao(std::string_view origem);
  // The same (no window) with the client's socket bounded as `keepalive` says: a session that
  // must not hang on a server or link gone silent.
  static std::unique_ptr<TConexao> getConexao(std::string_view origem, const TKeepaliveConexao& keepalive);
  // The same, the attempt loop run by `executor` (a window runs it off its thread and goes on
  // painting meanwhile); the connection window, if it comes to that, still opens on the caller's
  // thread.
  using ExecutorTentativas =
      std::function<std::unique_ptr<TConexao>(const std::function<std::unique_ptr<TConexao>()>& tentativas)>;
  static std::unique_ptr<TConexao> getConexao(bool abrirJanela, std::string_view origem,
                                              const ExecutorTentativas& executor);

  // The same (no window), the attempts ended early rather than wait past `limite`: a step that
  // has a time of its own to finish in (a sale's document after the database restarted).
  static std::unique_ptr<TConexao> getConexao(std::string_view origem, Instante limite);

  // The same (no window), the attempts ended as soon as `parada` is asked for, with
  // ErroParadaPedida instead of ErroBanco: a start that a stop must not have to wait for.
  static std::unique_ptr<TConexao> getConexao(std::string_view origem, const TParada& parada,
                                              const TKeepaliveConexao& keepalive = {});

  // The attempt loop: up to 10 attempts, 3 s apart while the server is not up yet (starting up,
  // recovering, shutting down for a restart, refusing, or closing the connection as it goes);
  // any other failure ends it at once. `conectado` tells whether a connection came back. With
  // `limite`, no pause that would end after it: the loop ends there. With `parada`, no attempt
  // once it is asked for, and a pause under way ends when it comes.
  static std::unique_ptr<TConexao> getConexao(bool& conectado, const TParametrosConexao& parametros,
                                              std::string_view origem,
                                              std::optional<Instante> limite = std::nullopt,
                                              const TParada* parada = nullptr);

  static void beginTransacao(TConexao& conexao);
  static void commit(TConexao& conexao);
  static void RollBack(TConexao& conexao);

  // Runs the text (several statements allowed) and answers the rows the last one touched.
  // Failures propagate.
  static int64_t ExecutarSqlDireto(std::string_view sql, TConexao& conexao, bool log);
  // The first field of the first row as an integer. Never throws: any failure (no row included)
  // is logged as "SqlErro1 ..." and answers 0, so a caller cannot tell it from a real 0.
  static int ExecutarSqlConteudoCampo(std::string_view sql, TConexao& conexao, bool log);
  // Only logs; the caller still closes and frees the connection.
  static void RemoveConexao(const TConexao& conexao);

  // The configurator's schema upgrade on opening (framework/SistemaScript.hpp): the service list,
  // then the POS list with the registered list, the sequence repairs and the expiry of old
  // pre-sales, all under the upgrade's lock. Never throws: the first failure outside a single
  // statement ends it with the log line "UtilsDB.AcertaBanco - ERRO - " + message. Answers what the
  // configurator's status bar shows afterwards: why the database's zone was not written, or empty.
  static std::string AcertaBanco(TConexao& conexao);
};

}  // namespace vorzo
