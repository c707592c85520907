// Prints the DDL of the station tables: every registered entity's table, then the overlays of
// db/overlay/. tools/run pipes it into psql to create the local database's tables.
#include <exception>
#include <iostream>

#include "framework/Entidade.hpp"
#include "support/EsquemaTeste.hpp"
#include "server/RegistroEntidades.hpp"

int main(int argc, char**) {
  if (argc > 1) {
    std::cerr << "usage: vorzo_esquema (prints the DDL on standard output)\n";
    return 2;
  }
  try {
    vorzo::RegistrarTodasEntidades();
    std::cout << vorzo::GerarDdlEstacao(vorzo::DescricoesRegistradas());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vorzo_esquema: " << e.what() << '\n';
    return 1;
  }
}
