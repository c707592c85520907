#include <string>

#include "sales/recibos/ImpressaoNfce.hpp"
#include "sales/emissao/NFCeBusiness.hpp"

namespace vorzo::fiscal {

bool TNFCeBusiness::GerarImprimessao(TComponenteNfce& pAcbrNFCE, std::string& pMenssagemRetorno, bool pbNfe,
                                     std::string_view psProtocolo) {
  return fiscal::GerarImprimessao(pAcbrNFCE, pMenssagemRetorno, pbNfe, psProtocolo, FConfigPistaNaoFiscal, FNfce,
                                  FConfigPistaNfce);
}

bool TNFCeBusiness::Imprimir(TConexao& pConexao, int pcodPdv, std::string_view pnfc_cd_pedido) {
  return ImprimirNfce([&] {
    auto emissor = Create(pConexao, pcodPdv, pnfc_cd_pedido, false);
    std::string mensagem;
    emissor->GerarImprimessao(emissor->AcbrNFCE(), mensagem, false, "");
  });
}

}  // namespace vorzo::fiscal
