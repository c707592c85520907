// ZelvanoVorzo: the station server. This entry point grows with the service; today it handles
// the version switch and logs its start.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "framework/Aplicacao.hpp"
#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Versao.hpp"

namespace {

// version.txt holds the bare version text: no line end, no byte-order mark.
int EscreverVersao() {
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

  if (vorzo::ExisteParametro("--version")) return EscreverVersao();

  vorzo::GravarLog(std::string("ZelvanoVorzo ") + vorzo::versao::FileVersion + " iniciado");
  std::cout << "ZelvanoVorzo " << vorzo::versao::FileVersion << ": log em "
            << vorzo::CaminhoArquivoLog().string() << "\n";
  return 0;
}
