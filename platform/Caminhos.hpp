#pragma once
// The fixed Windows paths of the station (C:\Mirtelo\...) live under one root folder on Linux.
//
// The root and the executable's path are process-wide settings (tests replace them), each read and
// set under one lock: any thread may map a path.
#include <filesystem>
#include <string>
#include <string_view>

namespace vorzo::plataforma {

// MIRTELO_ROOT, or /opt/mirtelo when unset. Tests point it at a temporary folder.
std::filesystem::path RaizMirtelo();
// Overrides the root for this process (tests); an empty path goes back to the environment.
void DefinirRaizMirtelo(const std::filesystem::path& raiz);

// Maps "C:\Mirtelo\LOG\X\" (any letter case, either slash) to <root>/LOG/X/. Each component is
// matched without regard to case against what exists on disk, else takes the canonical spelling
// of the station's folders (LOG, Conf, Services, NFCE, TMP, PDV, ...), else stays as written.
// A path that does not start with C:\Mirtelo is returned with its slashes turned.
// A trailing separator is kept, so "…\LOG\" maps to a path ending in '/'.
std::filesystem::path MapearCaminho(std::string_view caminhoWindows);

// Refuses components that climb out of the folder they are appended to (".." or absolute).
bool ComponenteSeguro(std::string_view nome);

// The running executable: its full path, folder, file name and base name (file name up to the
// first dot). Tests may replace it so that "beside the executable" is a temporary folder.
std::filesystem::path CaminhoExecutavel();
std::filesystem::path PastaExecutavel();
std::string NomeArquivoExecutavel();
std::string NomeBaseExecutavel();
void DefinirCaminhoExecutavel(const std::filesystem::path& caminho);

}  // namespace vorzo::plataforma
