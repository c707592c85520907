#include "sales/recibos/ImpressaoNfce.hpp"

#include <exception>

#include "framework/DanfeEscPos.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/ImpressoraPos.hpp"
#include "records/ConfigPista.hpp"
#include "sales/Nfce.hpp"
#include "sales/fiscal/ComponenteNfce.hpp"
#include "sales/recibos/DmAcbr.hpp"

namespace vorzo::fiscal {

using plataforma::StatusImpressora;

namespace {

void NotaNaoEmitida(const std::string& status, std::string& mensagem) {
  if (Trim(status) == "N") {
    mensagem = kMensagemNotaNaoEmitida;
    GravarLog(kMensagemNotaNaoEmitida);
  }
}

// Steps of the ESC/POS print once the document is read: activate, the three status readings,
// the receipt; the printer is left inactive.
bool ImprimirEscPos(plataforma::TImpressoraPos& impressora, const TDanfeEscPos& danfe, const TReciboNfce& recibo,
                    std::string& mensagem) {
  if (!impressora.Ativo()) impressora.Ativar();
  const StatusImpressora condicoes[] = {StatusImpressora::stSemPapel, StatusImpressora::stOffLine,
                                        StatusImpressora::stTampaAberta};
  for (StatusImpressora condicao : condicoes) {
    if (impressora.LerStatus().Contem(condicao)) {
      mensagem = kMensagemStatusImpressora;
      std::string log = kMensagemStatusImpressora;
      log.replace(log.find(".Caso não resolva"), 1, " \r");
      GravarLog(log);
      impressora.Desativar();
      return false;
    }
  }
  ImprimirReciboEscPos(recibo, danfe);
  return true;
}

void FalhaImpressora(plataforma::TImpressoraPos& impressora, std::string& mensagem) {
  mensagem = kMensagemEcfDesligada;
  GravarLog(kLogEcfDesligada);
  impressora.Desativar();
}

}  // namespace

bool ImprimirNfceEscPos(plataforma::TImpressoraPos& impressora, const TNfceParaImprimir& nfce,
                        const TOpcoesRecibo& opcoes, std::string& mensagem) {
  const std::unique_ptr<TDanfeEscPos> danfe = CriarDanfeEscPos(impressora);
  NotaNaoEmitida(nfce.status, mensagem);
  const TReciboNfce recibo = MontarReciboNfce(LerNfceArmazenada(nfce.xml), opcoes);
  impressora.Desativar();
  bool impresso = false;
  try {
    impresso = ImprimirEscPos(impressora, *danfe, recibo, mensagem);
  } catch (const std::exception&) {
    FalhaImpressora(impressora, mensagem);
    impresso = false;
  }
  if (impressora.Ativo()) impressora.Desativar();
  return impresso;
}

bool GerarImprimessao(TComponenteNfce& pAcbrNFCE, std::string& pMenssagemRetorno, bool pbNfe,
                      std::string_view psProtocolo, plataforma::TImpressoraPos& device, const TNfce& nfce,
                      std::string_view NFCE_DANFE_GRAFICO) {
  const std::unique_ptr<TDanfeEscPos> danfe = CriarDanfeEscPos(device);
  TNfceLida lida;
  if (!pbNfe) {
    NotaNaoEmitida(nfce.nfc_fl_status, pMenssagemRetorno);
    lida = LerNfceArmazenada(nfce.nfc_ds_xml());
    pAcbrNFCE.Documento = lida.documento;
  } else {
    lida = LerNfceArmazenada(pAcbrNFCE.Xml());
  }
  device.Desativar();
  bool impresso = false;
  try {
    if (pbNfe || NFCE_DANFE_GRAFICO == "SIM") {
      TdmAcbr* modulo = dmAcbr();
      if (!modulo) throw Erro("Módulo fiscal não criado");
      if (!lida.documento.infNFeSupl) {
        // A document without its QR group: the component's addresses and QR text of it.
        lida.documento.infNFeSupl = TInfNFeSupl{pAcbrNFCE.CalcularQrCode(), pAcbrNFCE.UrlConsulta()};
      }
      modulo->imprimeNfce(lida, true, device.Porta(), psProtocolo);
      impresso = true;
    } else {
      TOpcoesRecibo opcoes;
      opcoes.protocolo = std::string(psProtocolo);
      impresso = ImprimirEscPos(device, *danfe, MontarReciboNfce(lida, opcoes), pMenssagemRetorno);
    }
  } catch (const std::exception&) {
    FalhaImpressora(device, pMenssagemRetorno);
    impresso = false;
  }
  if (device.Ativo()) device.Desativar();
  return impresso;
}

bool GerarImprimessao(TComponenteNfce& pAcbrNFCE, std::string& pMenssagemRetorno, bool pbNfe,
                      std::string_view psProtocolo, const TConfigPistaNaoFiscal& naoFiscal, const TNfce& nfce,
                      std::string_view NFCE_DANFE_GRAFICO) {
  const std::unique_ptr<plataforma::TImpressoraPos> device = naoFiscal.getDevice();
  return GerarImprimessao(pAcbrNFCE, pMenssagemRetorno, pbNfe, psProtocolo, *device, nfce, NFCE_DANFE_GRAFICO);
}

bool GerarImprimessao(TComponenteNfce& pAcbrNFCE, std::string& pMenssagemRetorno, bool pbNfe,
                      std::string_view psProtocolo, const TConfigPistaNaoFiscal& naoFiscal, const TNfce& nfce,
                      const TConfigPistaNfce& configPistaNfce) {
  return GerarImprimessao(pAcbrNFCE, pMenssagemRetorno, pbNfe, psProtocolo, naoFiscal, nfce,
                          configPistaNfce.NFCE_DANFE_GRAFICO);
}

bool ImprimirNfce(const std::function<void()>& criarEImprimir) {
  try {
    criarEImprimir();
    return true;
  } catch (const std::exception& e) {
    GravarLog(NomeClasseErro(e) + " Erro: " + e.what());
    return false;
  }
}

}  // namespace vorzo::fiscal
