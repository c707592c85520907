#pragma once
// The baseline side of the data-layer benchmarks: a bare libpq connection to the benchmark's own
// schema with the session settings the data layer sends, so both sides run under the same rules.
#include <libpq-fe.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "framework/Banco.hpp"
#include "platform/Caminhos.hpp"

namespace vorzo::bench {

// A fresh folder under /tmp made the program's root for one benchmark run; empty, after saying
// so, when the test database tools/bench starts is not there.
inline std::filesystem::path PastaDoBench(const std::string& nome) {
  if (!std::getenv("VORZO_TEST_PGPORT")) {
    std::fprintf(stderr, "%s: no database; run it through tools/bench %s\n", nome.c_str(), nome.c_str());
    return {};
  }
  std::string modelo = "/tmp/vorzo-bench-" + nome + "-XXXXXX";
  if (!mkdtemp(modelo.data())) return {};
  plataforma::DefinirRaizMirtelo(modelo);
  return modelo;
}

inline PGconn* ConectarCru(const TParametrosConexao& p, const std::string& esquema) {
  const std::string opcoes = "-c search_path=" + esquema + ",public";
  const char* chaves[] = {"host", "port", "user", "dbname", "options", "client_encoding", nullptr};
  const char* valores[] = {p.servidor.c_str(), p.porta.c_str(), p.usuario.c_str(), p.base.c_str(), opcoes.c_str(),
                           "UTF8", nullptr};
  PGconn* c = PQconnectdbParams(chaves, valores, 0);
  if (PQstatus(c) != CONNECTION_OK) {
    const std::string erro = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error(erro);
  }
  PQclear(PQexec(c, "SET DateStyle = 'ISO, DMY'; SET standard_conforming_strings = on; SET extra_float_digits = 1"));
  return c;
}

}  // namespace vorzo::bench
