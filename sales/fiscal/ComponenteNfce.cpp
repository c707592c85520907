#include "sales/fiscal/ComponenteNfce.hpp"

#include "sales/fiscal/Assinatura.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "sales/fiscal/LeituraNfce.hpp"
#include "sales/fiscal/MensagensNfe.hpp"
#include "sales/fiscal/QrCodeNfce.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fiscal {

void TComponenteNfce::GerarXML() {
  chave_.clear();
  xml_.clear();
  digest_.clear();
  TDocumentoNfce documento = Documento;
  documento.infNFeSupl.reset();
  if (documento.infRespTec && Configuracoes.idCsrt > 0 && !Configuracoes.csrt.empty()) {
    documento.infRespTec->idCSRT = Configuracoes.idCsrt;
    documento.infRespTec->chaveCsrt = Configuracoes.csrt;
  }
  DocXml doc = MontarXmlNfce(documento);
  const std::string chave = ChaveDoDocumento(documento);
  std::string digest;
  if (Configuracoes.certificado) {
    digest = AssinarXml(doc.get(), "NFe" + chave, *Configuracoes.certificado);
    chave_ = chave;
    digest_ = digest;
    TInfNFeSupl supl;
    supl.qrCode = CalcularQrCode();
    supl.urlChave = UrlConsulta();
    InserirInfNFeSupl(doc.get(), supl);
    Documento.infNFeSupl = supl;
  }
  chave_ = chave;
  xml_ = SerializarXml(doc.get());
}

void TComponenteNfce::CarregarXml(std::string_view xml) {
  TNfceLida lida = LerNfceArmazenada(xml);
  Documento = std::move(lida.documento);
  chave_ = lida.chave;
  digest_ = lida.digestValue;
  // An nfeProc gives its NFe: what goes to the authority is the signed document alone.
  xml_ = lida.protocolo ? NfeDoXml(xml) : std::string(xml);
}

std::vector<std::string> TComponenteNfce::Validar() const {
  if (xml_.empty()) throw ErroFiscal("Nenhum XML gerado para validar");
  DocXml doc = LerXml(xml_);
  return Configuracoes.pastaSchemas.empty()
             ? ValidarEsquema(doc.get(), "nfe_v4.00.xsd")
             : ValidarEsquema(doc.get(), "nfe_v4.00.xsd", Configuracoes.pastaSchemas);
}

std::string TComponenteNfce::CalcularQrCode() const {
  TDadosQrCode dados;
  dados.chave = chave_.empty() ? ChaveDoDocumento(Documento) : chave_;
  dados.tpAmb = Documento.ide.tpAmb;
  dados.tpEmis = Documento.ide.tpEmis;
  dados.diaEmissao = DecodificarDataHora(Documento.ide.dhEmi.dias).dia;
  dados.vNF = Documento.total.ICMSTot.vNF;
  dados.digestValue = digest_;
  dados.idCsc = Configuracoes.idCsc;
  dados.csc = Configuracoes.csc;
  if (dados.tpEmis == 9 && dados.digestValue.empty())
    throw ErroFiscal("QR code offline exige o documento assinado");
  const std::string uf = UfDoCodigoIbge(Documento.ide.cUF);
  return TextoQrCode(EnderecoNfce(uf, Documento.ide.tpAmb, ServicoNfce::QrCode), dados);
}

std::string TComponenteNfce::UrlConsulta() const {
  return EnderecoNfce(UfDoCodigoIbge(Documento.ide.cUF), Documento.ide.tpAmb, ServicoNfce::UrlChave);
}

}  // namespace vorzo::fiscal
