#pragma once
// Tests that need PostgreSQL: connections to the throwaway server of tools/test, each test on a
// schema of its own so that tests running in parallel never see each other's tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/Banco.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {

// Skips the current test when the tests run without the throwaway server.
#define VORZO_EXIGIR_BANCO()                                                              \
  do {                                                                                    \
    if (!::vorzo::teste::BancoDeTeste()) GTEST_SKIP() << "no test database (tools/test)"; \
  } while (0)

// The throwaway server's connection settings (no schema of its own); nullopt without it.
std::optional<TParametrosConexao> ParametrosBancoDeTeste();

// A schema of its own on the throwaway server, created on construction and dropped with
// everything in it on destruction. The first one of a process also makes sure that the
// extension "uuid-ossp" exists in public. Throws when there is no server.
class EsquemaDeTeste {
 public:
  EsquemaDeTeste();
  ~EsquemaDeTeste();
  EsquemaDeTeste(const EsquemaDeTeste&) = delete;
  EsquemaDeTeste& operator=(const EsquemaDeTeste&) = delete;

  const std::string& nome() const { return nome_; }
  // The server's settings with search_path = this schema, public.
  TParametrosConexao Parametros() const;
  std::unique_ptr<TConexao> Conectar() const;

 private:
  std::string nome_;
};

// A connection on a fresh schema; the schema is dropped when the process ends. Throws when there
// is no server (call VORZO_EXIGIR_BANCO() first).
std::unique_ptr<TConexao> ConexaoDeTeste();

// Fixture: skips without the server, otherwise gives Banco(), a connection on a schema of the
// test's own. A derived SetUp calls TesteComBanco::SetUp() first and returns when IsSkipped();
// connections a derived fixture keeps must be closed before TesteComBanco::TearDown() drops the
// schema.
class TesteComBanco : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TConexao& Banco() { return *conexao_; }
  // Banco() made again, for a test whose server ended its sessions (a restart).
  void ReabrirBanco() { conexao_ = esquema_->Conectar(); }
  // Another connection on the same schema.
  std::unique_ptr<TConexao> NovaConexao() const { return esquema_->Conectar(); }
  const std::string& Esquema() const { return esquema_->nome(); }
  TParametrosConexao Parametros() const { return esquema_->Parametros(); }

 private:
  std::unique_ptr<EsquemaDeTeste> esquema_;
  std::unique_ptr<TConexao> conexao_;
};

// Writes a settings file with the section "BANCO DE DADOS" (IP, PORTA, NOME_BASE, USUARIO,
// SENHA) from the parameters, e.g. ParametrosBancoDeTeste() with a field changed.
void GravarIniBanco(const std::filesystem::path& arquivo, const TParametrosConexao& parametros);

// Counts the statements that update the stock: each UPDATE statement of `produtos` or
// `saldo_estoque` adds a row (the table's name) to the table `comandos_estoque` it creates.
void ContarComandosDeEstoque(TConexao& conexao);

}  // namespace vorzo::teste
