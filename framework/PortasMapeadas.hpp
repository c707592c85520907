#pragma once
// Which device a Windows port name stands for on this machine (COM3 -> /dev/ttyUSB0): section
// PORTAS of the server's settings file, one key per port name, for printers, PIN pads and
// forecourt controllers alike.
#include <filesystem>

namespace vorzo {

// Replaces the port map of the transports with the keys of section PORTAS of the file (a key
// without a value is skipped); no file or no section leaves the map empty. Logs each mapping.
void CarregarPortasMapeadas(const std::filesystem::path& arquivo);

}  // namespace vorzo
