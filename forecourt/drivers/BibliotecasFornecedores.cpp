/*
 * Resolves a vendor library's path: the key's value in section AUTOMACAO of the database settings
 * file when it is not blank, else the default file mapped under the station's library folder.
 */
#include "forecourt/drivers/BibliotecasFornecedores.hpp"

#include <string>

#include "framework/Ini.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"

namespace vorzo::equipamento {

std::filesystem::path CaminhoBibliotecaFornecedor(std::string_view chave, std::string_view arquivoPadrao) {
  const std::string valor = TIniArquivo::Abrir(ArquivoConfiguracaoBanco()).Ler("AUTOMACAO", chave, "");
  if (!valor.empty()) return std::filesystem::path(valor);
  if (arquivoPadrao.empty()) return {};
  return plataforma::MapearCaminho("C:\\MIRTELO\\INTERFACE\\" + std::string(arquivoPadrao));
}

}  // namespace vorzo::equipamento
