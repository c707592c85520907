#pragma once
// A PostgreSQL cluster of a test suite's own, made as tools/test makes the shared one, for a test
// that restarts the database: the server the other suites share is never restarted under them.
// While the suite runs (UsarNaSuite in its SetUpTestSuite, DeixarASuite in its TearDownTestSuite)
// the variables that name the test database name this cluster, so the suite's schemas, stations
// and services live there; without the shared server (tests run outside tools/test) or without
// PostgreSQL 15's binaries there is none, and DaSuite() is null.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/Banco.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {

class ClusterProprio {
 public:
  static void UsarNaSuite() {
    if (!BancoDeTeste()) return;
    const std::filesystem::path bin = "/usr/lib/postgresql/15/bin";
    if (!std::filesystem::exists(bin / "initdb")) return;
    for (const char* nome : {"VORZO_TEST_PGHOST", "VORZO_TEST_PGPORT", "VORZO_TEST_PGUSER", "VORZO_TEST_PGDATABASE"}) {
      const char* valor = std::getenv(nome);
      Antes().emplace_back(nome, valor ? std::optional<std::string>(valor) : std::nullopt);
    }
    Atual().reset(new ClusterProprio(bin));
    ::setenv("VORZO_TEST_PGHOST", "127.0.0.1", 1);
    ::setenv("VORZO_TEST_PGPORT", Atual()->porta_.c_str(), 1);
    ::setenv("VORZO_TEST_PGUSER", "postgres", 1);
    ::setenv("VORZO_TEST_PGDATABASE", "vorzo_test", 1);
  }
  static void DeixarASuite() {
    for (const auto& [nome, valor] : Antes()) {
      if (valor) {
        ::setenv(nome.c_str(), valor->c_str(), 1);
      } else {
        ::unsetenv(nome.c_str());
      }
    }
    Antes().clear();
    Atual().reset();
  }
  static ClusterProprio* DaSuite() { return Atual().get(); }
  // SQL that holds a sale's session where a restart right after its commit would meet it: the
  // first signed NFC-e stored waits (pg_sleep, "PgSleep" in pg_stat_activity) until the session
  // is ended.
  static std::string PausaNoDocumentoAssinado() {
    return "CREATE SEQUENCE pausa_nfce; "
           "CREATE FUNCTION pausa_nfce() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
           "IF NEW.nfc_ds_xml LIKE '%<Signature%' AND nextval('pausa_nfce') = 1 THEN PERFORM pg_sleep(60); END IF; "
           "RETURN NEW; END $$; "
           "CREATE TRIGGER pausa_nfce BEFORE UPDATE ON nfce FOR EACH ROW EXECUTE FUNCTION pausa_nfce()";
  }

  ~ClusterProprio() {
    Rodar(Dono() + (bin_ / "pg_ctl").string() + " -D " + (pasta_ / "data").string() + " -m fast -w stop >/dev/null");
    std::error_code ec;
    std::filesystem::remove_all(pasta_, ec);
  }
  ClusterProprio(const ClusterProprio&) = delete;
  ClusterProprio& operator=(const ClusterProprio&) = delete;

  // A fast restart (pg_ctl restart -m fast): the sessions are ended, new ones refused while it
  // shuts down and starts up.
  void Reiniciar() {
    if (!Rodar(Dono() + (bin_ / "pg_ctl").string() + " -D " + (pasta_ / "data").string() +
               " -m fast -w -t 60 restart >/dev/null")) {
      throw std::runtime_error("pg_ctl restart failed: " + LerArquivoInteiro(pasta_ / "server.log"));
    }
  }

 private:
  explicit ClusterProprio(std::filesystem::path bin) : bin_(std::move(bin)) {
    char modelo[] = "/tmp/vorzo-pg-proprio.XXXXXX";
    if (::mkdtemp(modelo) == nullptr) throw std::runtime_error("mkdtemp");
    pasta_ = modelo;
    ::chmod(pasta_.c_str(), 0755);
    if (::geteuid() == 0) Rodar("chown postgres:postgres " + pasta_.string());
    porta_ = std::to_string(PortaLivre());
    const std::string data = (pasta_ / "data").string();
    // Without fsync, as the shared one.
    if (!Rodar(Dono() + (bin_ / "initdb").string() + " -D " + data +
               " -U postgres -A trust -E UTF8 --locale=C.UTF-8 >/dev/null 2>&1") ||
        !Rodar(Dono() + (bin_ / "pg_ctl").string() + " -D " + data + " -l " + (pasta_ / "server.log").string() +
               " -w -t 60 -o \"-p " + porta_ + " -k " + pasta_.string() +
               " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=100\" start >/dev/null") ||
        !Rodar((bin_ / "createdb").string() + " -h 127.0.0.1 -p " + porta_ + " -U postgres vorzo_test")) {
      throw std::runtime_error("cluster of its own not started in " + pasta_.string());
    }
    // What the shared server is given once per process, this one is given here.
    TParametrosConexao p;
    p.servidor = "127.0.0.1";
    p.porta = porta_;
    p.base = "vorzo_test";
    TConexao::Conectar(p)->Executar("CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\" WITH SCHEMA public");
  }
  static std::string Dono() { return ::geteuid() == 0 ? "runuser -u postgres -- " : ""; }
  static bool Rodar(const std::string& comando) { return std::system(comando.c_str()) == 0; }
  static std::unique_ptr<ClusterProprio>& Atual() {
    static std::unique_ptr<ClusterProprio> atual;
    return atual;
  }
  static std::vector<std::pair<std::string, std::optional<std::string>>>& Antes() {
    static std::vector<std::pair<std::string, std::optional<std::string>>> antes;
    return antes;
  }

  std::filesystem::path bin_;
  std::filesystem::path pasta_;
  std::string porta_;
};

// The fixture `Base` with its suite on a cluster of its own (skipped where there is none).
template <class Base>
class NoClusterProprio : public Base {
 protected:
  static void SetUpTestSuite() { ClusterProprio::UsarNaSuite(); }
  static void TearDownTestSuite() { ClusterProprio::DeixarASuite(); }
  void SetUp() override {
    if (!ClusterProprio::DaSuite()) GTEST_SKIP() << "no cluster of its own (no PostgreSQL 15 binaries)";
    Base::SetUp();
  }
};

}  // namespace vorzo::teste
