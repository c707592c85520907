// ZelvanoVorzoPista: the host of the forecourt reading cycle, run by systemd beside the service.
#include <iostream>

#include "forecourt/CicloLeitura.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/ErrosLibxml.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "records/InicioSistema.hpp"
#include "records/RegistroEntidades.hpp"

int main(int argc, char** argv) {
  // Before the log writer's thread or any other starts, so that every thread inherits the mask.
  if (!vorzo::BloquearSinaisParada()) {
    std::cerr << vorzo::kNomeHostLeitura << ": nao foi possivel bloquear SIGTERM e SIGINT" << std::endl;
    return vorzo::kCodigoFalhaHost;
  }
  // The log folder keeps the name the process started with, as the service's does.
  vorzo::plataforma::DefinirCaminhoExecutavel(vorzo::plataforma::CaminhoExecutavel());
  vorzo::DefinirLinhaComando(argc, argv);
  // The station is the service's: its settings file beside the executables, else PDVService.ini.
  vorzo::DefinirNomeArquivoConfiguracao(vorzo::kNomeConfiguracaoServico);
  // The entities the forecourt reads and writes: the cycle reaches no sale.
  vorzo::RegistrarEntidadesFramework();
  vorzo::RegistrarEntidadesForecourt();
  // libxml2's handlers are ours before any other thread starts (see the service's start).
  vorzo::IniciarLibxml();
  // The log writer as the service chooses it (LOGANTIGO, LOGFILAMB) and the application record.
  vorzo::InicializarSistema();
  return vorzo::ExecutarHostLeitura();
}
