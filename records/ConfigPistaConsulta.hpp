#pragma once
// The query pieces every settings read of a POS shares (records/ConfigPista.cpp): the column
// package of a set of configpista rows, each key with its value or, when that is missing or blank,
// its default; the rows of one group of a POS; the package of no rows; the loader of a package;
// the read of a package through a DAO.
// For the settings classes of records/ only.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/Log.hpp"

namespace vorzo::config_pista {

// SELECT of one JSON text {"CAM":[keys],"DAD":[values]} over the rows `deOnde` selects (a FROM
// clause naming configpista as c), `chave` the key's expression (upper(c.chave_configuracao), or
// c.chave_configuracao for the keys as stored). Rows in a fixed order (group, key, value).
std::string SqlPacote(std::string_view chave, std::string_view deOnde);
// FROM clause of the rows of group `grupo` (a literal of the code, never outside input) of the POS
// whose code (PDV.IDQ) is given.
std::string DeGrupoDoPdv(std::string_view grupo, int32_t pdv_cd_pdv);
// The package of no rows ({"CAM":null,"DAD":null}).
bool PacoteVazio(const std::string& json);
// Loads a column package onto the entity; an integer property whose value is not a number is
// logged (masked when secret) and read as 0 instead of failing the load. Empty: nothing.
void Carregar(TGenericEntity& e, std::string_view pacote);

// The attributes of a property loaded by name only, flagged secret or not.
inline Atributos Segredo(bool secreto) { return {.Secreto = secreto}; }

// T::create of the package; a load that fails is logged with the POS it was about and raised again.
template <class T>
T CarregarDaConsulta(const std::string& json, const std::string& pdv) {
  try {
    return T::create(json);
  } catch (const std::exception& ex) {
    GravarLogErro("Configuração do PDV " + pdv + ": " + ex.what());
    throw;
  }
}

// The settings of the package `sql` selects (SqlPacote); the package of no rows gives T().
// `pdv` names the POS in the log line of a load that fails.
template <class T>
T LerPacote(TDaoBase& dao, std::string_view sql, const std::string& pdv) {
  const std::string json = dao.GetFieldSql(sql);
  if (PacoteVazio(json)) return T();
  return CarregarDaConsulta<T>(json, pdv);
}

// The settings of one group of the POS whose code (PDV.IDQ) is given.
template <class T>
T LerGrupo(TDaoBase& dao, std::string_view chave, std::string_view grupo, int32_t pdv_cd_pdv) {
  return LerPacote<T>(dao, SqlPacote(chave, DeGrupoDoPdv(grupo, pdv_cd_pdv)), std::to_string(pdv_cd_pdv));
}

}  // namespace vorzo::config_pista
