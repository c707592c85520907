#include "records/DispositivoImpressora.hpp"

#include <string>

#include "records/Documentos.hpp"
#include "framework/Log.hpp"
#include "platform/ImpressoraPos.hpp"
#include "platform/TransportesImpressora.hpp"

namespace vorzo {

std::unique_ptr<plataforma::TImpressoraPos> NovoDispositivoImpressora(const TDadosImpressora& dados) {
  plataforma::ConfiguracaoImpressora c;
  c.modelo = plataforma::ModeloDeNumero(ModeloPosPrinter(dados.marca));
  c.porta = plataforma::NormalizarPorta(dados.porta);
  c.velocidade = dados.velocidade;
  c.traduzirTags = true;
  c.cortaPapel = dados.cortaPapel;
  c.linhasEntreCupons = dados.linhasEntreCupons;
  c.linhasBuffer = dados.linhasBuffer;
  c.espacoEntreLinhas = dados.espacoEntreLinhas;
  c.colunasFonteNormal = dados.colunasFonteNormal;
  c.controlePorta = true;
  c.arquivoLog = CaminhoArquivoLog().string();
  c.imprimirLogo = dados.imprimirLogo;
  if (c.modelo == plataforma::ModeloImpressora::Personalizado) {
    c.logoKeyCode1 = 1;
    c.logoKeyCode2 = 0;
  }
  auto dispositivo = std::make_unique<plataforma::TImpressoraPos>(c);
  // Through the program's log writer, so the device's lines and the program's never interleave
  // mid-line in the one file.
  dispositivo->DefinirRegistrador([](std::string_view linha) { GravarLog(linha); });
  return dispositivo;
}

}  // namespace vorzo
