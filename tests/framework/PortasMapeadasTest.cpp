#include "framework/PortasMapeadas.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/Log.hpp"
#include "platform/TransportesImpressora.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

TEST(PortasMapeadas, SecaoPortasDoArquivoDeConfiguracao) {
  RedefinirEstadoLog();
  teste::RaizTemporaria raiz;
  teste::PastaTemporaria pasta;
  plataforma::ConfiguracaoTransportes antes;
  antes.portasMapeadas["COM9"] = "/dev/ttyUSB9";
  antes.tempoConexaoMs = 1234;
  plataforma::DefinirConfiguracaoTransportes(antes);

  teste::GravarArquivo(pasta / "ZelvanoVorzo.ini",
                       "[BANCO DE DADOS]\nIP=localhost\n[portas]\nCOM3=/dev/ttyUSB0\nlpt1 = /dev/usb/lp0 \nCOM4=\n");
  CarregarPortasMapeadas(pasta / "ZelvanoVorzo.ini");
  const plataforma::ConfiguracaoTransportes cfg = plataforma::ConfiguracaoTransportesAtual();
  EXPECT_EQ(cfg.portasMapeadas,
            (std::map<std::string, std::string>{{"COM3", "/dev/ttyUSB0"}, {"LPT1", "/dev/usb/lp0"}}));
  EXPECT_EQ(cfg.tempoConexaoMs, 1234) << "only the map changes";
  EXPECT_EQ(plataforma::CaminhoDispositivo("com3", cfg), "/dev/ttyUSB0");
  EXPECT_EQ(plataforma::CaminhoDispositivo("COM4", cfg), "/dev/ttyS3") << "printers keep their default";
  EXPECT_NE(teste::LerLog().find("Porta COM3 -> /dev/ttyUSB0"), std::string::npos);

  CarregarPortasMapeadas(pasta / "nao-existe.ini");
  EXPECT_TRUE(plataforma::ConfiguracaoTransportesAtual().portasMapeadas.empty());
  RedefinirEstadoLog();
}

}  // namespace
}  // namespace vorzo
