#include "sales/fiscal/ApoioImpressao.hpp"

#include <cstdlib>
#include <ctime>

#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"

namespace vorzo::teste {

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

AmbienteRecibo::AmbienteRecibo(const std::filesystem::path& pasta) {
  const char* tz = std::getenv("TZ");
  tzAntes_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  GravarEnderecosTeste(pasta / "enderecos.ini");
  fiscal::DefinirArquivoEnderecosNfce(pasta / "enderecos.ini");
}

AmbienteRecibo::~AmbienteRecibo() {
  if (tzAntes_) setenv("TZ", tzAntes_->c_str(), 1);
  else unsetenv("TZ");
  tzset();
  fiscal::DefinirArquivoEnderecosNfce({});
}

void ImpressaoNfceTest::SetUp() { ambiente_.emplace(pasta_.caminho()); }

void ImpressaoNfceTest::TearDown() { ambiente_.reset(); }

}  // namespace vorzo::teste
