// Started by the restart test under a unique file name.
//   restart_helper reiniciar logs through the queued writer and restarts itself
//   restart_helper renomear  the same after renaming its own file, as the self-update does
//   restart_helper <other>   waits: "dormir" is a service process of the same name, "CONFIG" or
//                            "/INSTALL" one of another mode
// Exit codes: 0 from the restart itself, 2 when the restart returned, 3 when the sleep ran out.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/Aplicacao.hpp"
#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string modo = argv[1];
  if (modo != "reiniciar" && modo != "renomear") {
    for (int i = 0; i < 600; ++i) ::usleep(100000);
    return 3;
  }
  vorzo::DefinirLinhaComando(argc, argv);
  // The log folder follows the name the program was started with, also after the rename below.
  vorzo::plataforma::DefinirCaminhoExecutavel(std::filesystem::absolute(argv[0]));
  vorzo::DefinirLogRapido(true);
  vorzo::IniciarLogger();
  if (modo == "renomear") {
    std::error_code ec;
    std::filesystem::rename(argv[0], std::string(argv[0]) + "_BKP", ec);
    if (ec) return 65;
  }
  vorzo::GravarLog("restart_helper: reiniciando a pedido do teste");
  vorzo::ReiniciaProcesso("");
  return 2;
}
