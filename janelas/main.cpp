// ZelvanoVorzo: the station server. The version switch first, then the mode of the command line:
// the replay of a stored package, the configurator (its windows), /INSTALL and /UNINSTALL of the systemd unit,
// or the service itself.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "framework/Aplicacao.hpp"
#include "framework/ErrosLibxml.hpp"
#include "records/ClienteCloud.hpp"
#include "records/InicioSistema.hpp"
#include "framework/Log.hpp"
#include "janelas/FormConfiguracaoVorzo.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Versao.hpp"
#include "server/RegistroEntidades.hpp"
#include "server/Servico.hpp"
#include "server/SistemaGerenciamento.hpp"

namespace {

// version.txt holds the bare version text: no line end, no byte-order mark.
int EscreverVersao() {
  vorzo::GravarLog(vorzo::plataforma::PastaExecutavel().string());
  const auto arquivo = vorzo::plataforma::PastaExecutavel() / "version.txt";
  std::ofstream out(arquivo, std::ios::binary | std::ios::trunc);
  out << vorzo::versao::FileVersion;
  out.close();
  if (!out) {
    std::cerr << "could not write " << arquivo << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A self-update renames the running file; the paths derived from it (log folder, INI name)
  // must keep the name the process started with.
  vorzo::plataforma::DefinirCaminhoExecutavel(vorzo::plataforma::CaminhoExecutavel());
  vorzo::DefinirLinhaComando(argc, argv);
  // Every entity description is in the registry before the first class-notation SQL runs.
  vorzo::RegistrarTodasEntidades();
  // libxml2's handlers are ours before any thread starts: its default ones write what a hostile
  // document held to standard error, and every thread started later inherits ours.
  vorzo::IniciarLibxml();
  // The modes that may refuse write nothing, their log included, before their checks have passed.
  if (const vorzo::TModoExecucao modo = vorzo::ModoDaLinhaComando();
      modo == vorzo::TModoExecucao::Instalar || modo == vorzo::TModoExecucao::Desinstalar)
    vorzo::ReterLog();
  // The log writer (LOGANTIGO), the log's owner and the application record, before anything else
  // is logged.
  vorzo::InicializarSistema();
  // The public-address lookup of the device report, bounded in time, only where Ip.ini names the
  // page to ask (URL_IP_EXTERNO of section SERVIDOR): no third party is called by default.
  vorzo::DefinirConsultaIpExterno(vorzo::ConsultarIpExternoHttp);
  vorzo::DefinirPaginaIpExterno(vorzo::LeIpIni("URL_IP_EXTERNO", "", true));

  if (vorzo::ExisteParametro("--version")) return EscreverVersao();

  // CONFIG opens the windows, which the server's modes cannot reach themselves.
  vorzo::DefinirConfigurador([&argc, argv] { return vorzo::janelas::ExecutarConfigurador(argc, argv); });

  // The vendor libraries of the forecourt controllers are loaded by absolute, configured paths:
  // there is no search path to extend here.
  return vorzo::ExecutarModo();
}
