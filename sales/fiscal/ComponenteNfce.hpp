#pragma once
// Our fiscal component: the settings an NFC-e needs (certificate, security code, state,
// environment, time-outs, folders) and the document model of one NFC-e, with the step that turns
// the model into the signed XML with its QR-code group.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sales/fiscal/Certificado.hpp"
#include "sales/fiscal/DocumentoNfce.hpp"

namespace vorzo::fiscal {

enum class VersaoQrCode { Indeterminada = 0, V100 = 1, V200 = 2, V300 = 3 };

enum class OrigemCertificado { Arquivo, Instalado };

// How the component issues: normally or in one of the contingencies (the tpEmis codes).
enum class FormaEmissao { Normal = 1, FS = 2, SCAN = 3, EPEC = 4, FSDA = 5, SVCAN = 6, SVCRS = 7, OffLine = 9 };

struct TConfiguracaoNfce {
  // Certificate: the file and its password, or an installed one by serial number.
  OrigemCertificado origem = OrigemCertificado::Arquivo;
  std::filesystem::path arquivoCertificado;
  std::string senhaCertificado;  // secret
  std::string numeroSerie;
  std::shared_ptr<TCertificadoDigital> certificado;  // loaded key and certificate
  // Security code of the taxpayer.
  std::string idCsc;
  std::string csc;  // secret
  bool exibirErroSchema = false;
  // Web services.
  std::string uf;
  int tpAmb = 1;  // 1 production, 2 homologation
  // The server issues normally (an offline document says so in its own tpEmis); another form is
  // for a caller that issues through a contingency service.
  FormaEmissao formaEmissao = FormaEmissao::Normal;
  bool visualizar = false;
  bool salvarMensagens = true;
  bool ajustaAguardaConsultaRet = true;
  // Recorded as configured; the web-service client requires TLS 1.2 at least on every call, so
  // there is nothing left for it to switch.
  bool forcarTls12 = false;
  int timeoutMs = 60000;
  int intervaloTentativasMs = 3000;
  int tentativas = 10;
  // The technical responsible's CSRT, for documents built after it is set.
  int idCsrt = 0;
  std::string csrt;  // secret
  // Files.
  bool separarPorDia = true;
  // Recorded as configured: no document or event file is written apart from the exchanged
  // messages (salvarMensagens), which hold every event and every answer, processed or not.
  bool salvarEventos = false;
  bool salvarApenasProcessados = false;
  std::filesystem::path pastaSchemas;
  std::filesystem::path pastaXml;
  VersaoQrCode versaoQrCode = VersaoQrCode::V200;
};

class TComponenteNfce {
 public:
  TConfiguracaoNfce Configuracoes;
  TDocumentoNfce Documento;

  // Builds the XML from the model; with a certificate loaded it is signed, then the QR code is
  // computed and infNFeSupl put before the Signature. Raises ErroFiscal; on failure Xml() is left
  // empty.
  void GerarXML();
  // Takes a stored document as the one in hand: its bytes stay as they are (a later send sends
  // them), the model, key and digest are read from them. Raises ErroFiscal for a text that is no
  // NFe nor nfeProc.
  void CarregarXml(std::string_view xml);
  // Schema errors of the XML last built (nfe_v4.00.xsd of the schema folder); empty when valid.
  std::vector<std::string> Validar() const;

  const std::string& Chave() const { return chave_; }
  const std::string& Xml() const { return xml_; }
  const std::string& DigestValue() const { return digest_; }

  // The QR-code text of the document as built (after GerarXML, for the offline form).
  std::string CalcularQrCode() const;
  // The consultation address of the document's state and environment.
  std::string UrlConsulta() const;

 private:
  std::string chave_, xml_, digest_;
};

}  // namespace vorzo::fiscal
