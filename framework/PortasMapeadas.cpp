#include "framework/PortasMapeadas.hpp"

#include <string>

#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/TransportesImpressora.hpp"

namespace vorzo {

void CarregarPortasMapeadas(const std::filesystem::path& arquivo) {
  const TIniArquivo ini = TIniArquivo::Abrir(arquivo);
  plataforma::ConfiguracaoTransportes cfg = plataforma::ConfiguracaoTransportesAtual();
  cfg.portasMapeadas.clear();
  for (const std::string& chave : ini.Chaves("PORTAS")) {
    const std::string nome = MaiusculasAscii(Trim(chave));
    const std::string dispositivo = Trim(ini.Ler("PORTAS", chave));
    if (nome.empty() || dispositivo.empty()) continue;
    cfg.portasMapeadas[nome] = dispositivo;
    GravarLog("Porta " + nome + " -> " + dispositivo);
  }
  plataforma::DefinirConfiguracaoTransportes(cfg);
}

}  // namespace vorzo
