#include "server/ZelvanoVorzoServer.hpp"

#include "server/VorzoBusiness.hpp"

namespace vorzo {

std::string webchamada(std::string_view funcao, std::string_view parametro, std::string_view token) {
  TVorzoBusiness negocio;
  return negocio.ExecutaFuncao(funcao, parametro, token);
}

}  // namespace vorzo
