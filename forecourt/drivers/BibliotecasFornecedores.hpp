#pragma once
// Where the vendors' controller libraries lie: section AUTOMACAO of the settings file that holds
// the database settings, one key per library, each an absolute path. A key left out takes the
// station's library folder C:\MIRTELO\INTERFACE\ under the station root.
#include <filesystem>
#include <string_view>

namespace vorzo::equipamento {

inline constexpr const char* kBibliotecaCtech = "BIBLIOTECA_CTECH";
inline constexpr const char* kBibliotecaIonics = "BIBLIOTECA_IONICS";
inline constexpr const char* kBibliotecaVltech = "BIBLIOTECA_VLTECH";
inline constexpr const char* kBibliotecaEzclient1 = "BIBLIOTECA_EZCLIENT_1";
inline constexpr const char* kBibliotecaEzclient2 = "BIBLIOTECA_EZCLIENT_2";

// The configured path of that key; when the key is missing or blank, the file `arquivoPadrao`
// of the station's library folder (empty for an empty `arquivoPadrao`).
std::filesystem::path CaminhoBibliotecaFornecedor(std::string_view chave, std::string_view arquivoPadrao);

}  // namespace vorzo::equipamento
