#include "sales/fiscal/ImpressaoNfce.hpp"

#include <exception>

#include "framework/DanfeEscPos.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/ImpressoraPos.hpp"

namespace vorzo::fiscal {

using plataforma::StatusImpressora;

bool ImprimirNfceEscPos(plataforma::TImpressoraPos& impressora, const TNfceParaImprimir& nfce,
                        const TOpcoesRecibo& opcoes, std::string& mensagem) {
  const std::unique_ptr<TDanfeEscPos> danfe = CriarDanfeEscPos(impressora);
  if (Trim(nfce.status) == "N") {
    mensagem = kMensagemNotaNaoEmitida;
    GravarLog(kMensagemNotaNaoEmitida);
  }
  const TReciboNfce recibo = MontarReciboNfce(LerNfceArmazenada(nfce.xml), opcoes);
  impressora.Desativar();
  bool impresso = false;
  try {
    if (!impressora.Ativo()) impressora.Ativar();
    const StatusImpressora condicoes[] = {StatusImpressora::stSemPapel, StatusImpressora::stOffLine,
                                          StatusImpressora::stTampaAberta};
    bool impedida = false;
    for (StatusImpressora condicao : condicoes) {
      if (impressora.LerStatus().Contem(condicao)) {
        impedida = true;
        break;
      }
    }
    if (impedida) {
      mensagem = kMensagemStatusImpressora;
      std::string log = kMensagemStatusImpressora;
      log.replace(log.find(".Caso não resolva"), 1, " \r");
      GravarLog(log);
      impressora.Desativar();
    } else {
      ImprimirReciboEscPos(recibo, *danfe);
      impresso = true;
    }
  } catch (const std::exception&) {
    mensagem = kMensagemEcfDesligada;
    GravarLog("ECF desligada ou não conectada!\r\nVerifique os cabos");
    impressora.Desativar();
    impresso = false;
  }
  if (impressora.Ativo()) impressora.Desativar();
  return impresso;
}

}  // namespace vorzo::fiscal
