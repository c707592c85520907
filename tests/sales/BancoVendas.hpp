#pragma once
// The sales schema for the tests of the sale and NFC-e records: the sale tables with the master
// records their queries join, on the test's own schema.
#include <cstdint>
#include <string>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo::teste {

class TesteVendas : public TesteEntidadeComBanco {
 public:
  // For the fixtures that tables of cases build.
  TConexao& Db() { return Banco(); }
  void Sql(const std::string& sql) { Banco().Executar(sql); }

 protected:
  void SetUp() override;

  // A sale row with the columns the queries look at; `ts` is the sale time.
  void Venda(const std::string& codi, double ts, const std::string& modelo = "65", const std::string& situ = "",
             int32_t pdvGerou = 1, const std::string& integracaoweb = "N");
  // The NFC-e row of a sale.
  void Nfce(const std::string& pedido, int32_t serie, int32_t nota, const std::string& status = "N",
            int32_t tentativas = 0, double recibo = 0);
  std::string Campo(const std::string& sql);
};

// Waits (up to ten seconds) until pg_locks shows a lock that is asked for and not granted and
// meets the SQL condition; false when none came.
bool AguardarBloqueio(TConexao& observador, const std::string& condicao);
// The condition of the NFC-e number lock of a series.
std::string BloqueioSerieNfce(int32_t serie);

// Local time, minutes from now (negative: in the past).
double MinutosAtras(int minutos);
double Data(int ano, int mes, int dia, int hora = 0, int minuto = 0, int segundo = 0);

}  // namespace vorzo::teste
