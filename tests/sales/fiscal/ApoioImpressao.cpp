/*
 * Builds what the receipt tests print from: the example document signed with the first test
 * certificate and the fixed CSC, and that signed document wrapped in an authorization answer.
 * AmbienteRecibo points the fiscal layer at a freshly written addresses file, with São Paulo as
 * the time zone, and clears the file setting when destroyed. The fixture builds it in SetUp and
 * drops it in TearDown.
 */
#include "sales/fiscal/ApoioImpressao.hpp"

#include <cstdlib>
#include <ctime>

#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"

namespace vorzo::teste {

// The key and digVal come from the signed component itself, so GerarXML must already have run;
// tpAmb is always 2, whatever the document's environment.
std::string NfeProc(const fiscal::TComponenteNfce& c, const ProtocoloTeste& p) {
  return std::string("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">") + c.Xml() +
         "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP_NFCE_PL_009_V400</verAplic>"
         "<chNFe>" + c.Chave() + "</chNFe><dhRecbto>" + p.dhRecbto + "</dhRecbto><nProt>" + p.nProt +
         "</nProt><digVal>" + c.DigestValue() + "</digVal><cStat>" + std::to_string(p.cStat) +
         "</cStat><xMotivo>" + p.xMotivo + "</xMotivo></infProt></protNFe></nfeProc>";
}

fiscal::TComponenteNfce Assinar(const fiscal::TDocumentoNfce& d) {
  fiscal::TComponenteNfce c;
  c.Configuracoes.certificado = fiscal::TCertificadoDigital::DePkcs12(Certificado().bytes, kSenhaCertificado);
  c.Configuracoes.idCsc = kIdCsc;
  c.Configuracoes.csc = kCsc;
  c.Documento = d;
  c.GerarXML();
  return c;
}

AmbienteRecibo::AmbienteRecibo(const std::filesystem::path& pasta) : fuso_("America/Sao_Paulo") {
  GravarEnderecosTeste(pasta / "enderecos.ini");
  fiscal::DefinirArquivoEnderecosNfce(pasta / "enderecos.ini");
}

AmbienteRecibo::~AmbienteRecibo() { fiscal::DefinirArquivoEnderecosNfce({}); }

void ImpressaoNfceTest::SetUp() { ambiente_.emplace(pasta_.caminho()); }

void ImpressaoNfceTest::TearDown() { ambiente_.reset(); }

}  // namespace vorzo::teste
