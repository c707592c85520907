#pragma once
// The fuel of a vehicle by its licence plate: the plate cache (table FIPE) first, else the
// maker's cloud service, whose answer is kept in the cache.
//
// Lookups may run on any thread: the lookups of one plate that wait for the service are shared,
// process-wide and under a lock, the first caller asking for all of them.
#include <string>
#include <string_view>

namespace vorzo {

class TConexao;

// The fuel text of the vehicle; empty for a plate of 6 characters or fewer, and when the service
// answers without vehicle data (nothing is cached then, so a later call asks again). Lookups of
// one plate that overlap inside the process share one request to the service and all get its
// answer; a row another writer stored meanwhile counts as found. Database and network errors
// reach the caller (every overlapping caller of the same plate gets the error).
std::string consultarDadosCombustivel(TConexao& conexao, std::string_view placa);

}  // namespace vorzo
