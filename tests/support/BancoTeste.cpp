#include "support/BancoTeste.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

namespace vorzo::teste {

namespace {

// Any number will do as long as every test process uses the same one.
constexpr const char* kChaveExtensao = "730517";

std::unique_ptr<TConexao> ConexaoAdministrativa() {
  auto p = ParametrosBancoDeTeste();
  if (!p) throw std::runtime_error("no test database (run the tests through tools/test)");
  return TConexao::Conectar(*p);
}

// Two test processes may both find the extension missing; the advisory lock makes the second
// wait and then find it, and a failure that still comes is fine as long as the extension exists.
// Once one process has made it, the others only look: no lock that every test process queues on.
void GarantirExtensao(TConexao& conexao) {
  static std::once_flag feito;
  std::call_once(feito, [&conexao] {
    if (conexao.Executar("SELECT 1 FROM pg_extension WHERE extname = 'uuid-ossp'").Linhas() == 1) return;
    conexao.Executar(std::string("SELECT pg_advisory_lock(") + kChaveExtensao + ")");
    try {
      conexao.Executar("CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\" WITH SCHEMA public");
    } catch (const ErroBanco&) {
      const bool existe = conexao.Executar("SELECT 1 FROM pg_extension WHERE extname = 'uuid-ossp'").Linhas() == 1;
      conexao.Executar(std::string("SELECT pg_advisory_unlock(") + kChaveExtensao + ")");
      if (!existe) throw;
      return;
    }
    conexao.Executar(std::string("SELECT pg_advisory_unlock(") + kChaveExtensao + ")");
  });
}

std::string NovoNomeEsquema() {
  static std::atomic<unsigned> contador{0};
  std::random_device rd;
  return "t" + std::to_string(::getpid()) + "_" + std::to_string(contador++) + "_" + std::to_string(rd() % 1000000);
}

void ApagarEsquema(const std::string& nome) {
  try {
    auto conexao = ConexaoAdministrativa();
    // A connection left open in a transaction would hold the drop forever; give up instead (the
    // throwaway server goes away with the run anyway).
    conexao->Executar("SET lock_timeout = '10s'; DROP SCHEMA IF EXISTS " + conexao->Identificador(nome) +
                      " CASCADE");
  } catch (...) {
  }
}

// Schemas handed out by ConexaoDeTeste(), dropped at process end.
struct EsquemasAvulsos {
  std::mutex mutex;
  std::vector<std::unique_ptr<EsquemaDeTeste>> lista;
  ~EsquemasAvulsos() { lista.clear(); }
};
EsquemasAvulsos& Avulsos() {
  static EsquemasAvulsos avulsos;
  return avulsos;
}

}  // namespace

std::optional<TParametrosConexao> ParametrosBancoDeTeste() {
  auto banco = BancoDeTeste();
  if (!banco) return std::nullopt;
  TParametrosConexao p;
  p.servidor = banco->host;
  p.porta = banco->porta;
  p.usuario = banco->usuario;
  p.base = banco->base;
  p.senha.clear();
  p.timeoutSegundos = 10;
  return p;
}

EsquemaDeTeste::EsquemaDeTeste() {
  auto conexao = ConexaoAdministrativa();
  GarantirExtensao(*conexao);
  nome_ = NovoNomeEsquema();
  conexao->Executar("CREATE SCHEMA " + conexao->Identificador(nome_));
}

EsquemaDeTeste::~EsquemaDeTeste() { ApagarEsquema(nome_); }

TParametrosConexao EsquemaDeTeste::Parametros() const {
  TParametrosConexao p = *ParametrosBancoDeTeste();
  p.esquema = nome_;
  return p;
}

std::unique_ptr<TConexao> EsquemaDeTeste::Conectar() const { return TConexao::Conectar(Parametros()); }

std::unique_ptr<TConexao> ConexaoDeTeste() {
  auto esquema = std::make_unique<EsquemaDeTeste>();
  auto conexao = esquema->Conectar();
  auto& avulsos = Avulsos();
  std::lock_guard lock(avulsos.mutex);
  avulsos.lista.push_back(std::move(esquema));
  return conexao;
}

void TesteComBanco::SetUp() {
  if (!BancoDeTeste()) GTEST_SKIP() << "no test database (tools/test)";
  esquema_ = std::make_unique<EsquemaDeTeste>();
  conexao_ = esquema_->Conectar();
}

void TesteComBanco::TearDown() {
  conexao_.reset();
  esquema_.reset();
}

void GravarIniBanco(const std::filesystem::path& arquivo, const TParametrosConexao& p) {
  GravarArquivo(arquivo, "[BANCO DE DADOS]\r\nIP=" + p.servidor + "\r\nPORTA=" + p.porta + "\r\nNOME_BASE=" + p.base +
                             "\r\nUSUARIO=" + p.usuario + "\r\nSENHA=" + p.senha + "\r\n");
}

void ContarComandosDeEstoque(TConexao& conexao) {
  conexao.Executar(
      "CREATE TABLE comandos_estoque (tabela text);"
      "CREATE FUNCTION conta_comando() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "INSERT INTO comandos_estoque VALUES (TG_TABLE_NAME); RETURN NULL; END $$;"
      "CREATE TRIGGER conta_produtos AFTER UPDATE ON produtos FOR EACH STATEMENT EXECUTE FUNCTION conta_comando();"
      "CREATE TRIGGER conta_saldos AFTER UPDATE ON saldo_estoque FOR EACH STATEMENT EXECUTE FUNCTION "
      "conta_comando();");
}

}  // namespace vorzo::teste
