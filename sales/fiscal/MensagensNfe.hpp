#pragma once
// The messages of the authority's web services (layout 4.00): each is built as text without
// whitespace between tags and checked against its schema of the package in use (PastaEsquemas) before
// it leaves; the cancellation event and the voiding request are signed.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/DataHora.hpp"
#include "sales/fiscal/Certificado.hpp"
#include "sales/fiscal/ErroFiscal.hpp"

namespace vorzo::fiscal {

// The NFe element of a stored document, byte for byte: an XML declaration in front is dropped and
// an nfeProc gives its NFe. Raises ErroFiscal when the text holds no NFe.
std::string NfeDoXml(std::string_view xml);
// The first element `nome` of the text, byte for byte (nested elements of the same name are not
// expected), with the layout's namespace declared on it when it had leant on an outer one.
std::string ElementoDoXml(std::string_view xml, std::string_view nome);

// enviNFe versao 4.00 holding the NFe bytes as they are (not zipped).
std::string MontarEnviNFe(std::string_view nfe, bool sincrono, int idLote = 1);
std::string MontarConsReciNFe(int tpAmb, std::string_view nRec);
// xServ "CONSULTAR".
std::string MontarConsSitNFe(int tpAmb, std::string_view chave);
// xServ "STATUS".
std::string MontarConsStatServ(int tpAmb, int cUF);

struct TPedidoCancelamento {
  int cOrgao = 0;  // IBGE code of the issuer's state
  int tpAmb = 1;
  std::string cnpj;  // author, with or without mask
  std::string chave;
  TDateTime dhEvento;
  std::string nProt;  // of the authorisation
  std::string xJust;
  int idLote = 1;
};
// "ID110111" + key + sequence in two digits (always 01: one cancellation per document).
std::string IdEventoCancelamento(std::string_view chave);
// envEvento versao 1.00 with one signed cancellation (tpEvento 110111, nSeqEvento 1).
std::string MontarEnvEventoCancelamento(const TPedidoCancelamento& evento, const TCertificadoDigital& certificado);

struct TPedidoInutilizacao {
  int tpAmb = 1;
  int cUF = 0;
  int ano = 0;  // two or four digits; the message carries two
  std::string cnpj;
  int modelo = 65;
  int serie = 0;
  std::int64_t nNFIni = 0, nNFFin = 0;
  std::string xJust;
};
// "ID" + state code + two-digit year + CNPJ + model + series in 3 digits + first and last number
// in 9. Fields that do not fit raise ErroFiscal.
std::string IdInutilizacao(const TPedidoInutilizacao& pedido);
// inutNFe versao 4.00, signed (xServ "INUTILIZAR").
std::string MontarInutNFe(const TPedidoInutilizacao& pedido, const TCertificadoDigital& certificado);

// nfeProc versao 4.00: the NFe bytes as sent, then the protocol.
std::string MontarNfeProc(std::string_view nfe, std::string_view protNFe);
// procEventoNFe versao 1.00: the signed event as sent, then the authority's retEvento.
std::string MontarProcEventoNFe(std::string_view evento, std::string_view retEvento);

// A message its schema refused before it left.
class MensagemForaDoEsquema : public ErroFiscal {
 public:
  using ErroFiscal::ErroFiscal;
};
// Raises MensagemForaDoEsquema "<root> fora do esquema <xsd>: <first error>" unless the message is
// valid, and with the schema's own failure when the schema file is missing or does not parse.
void ValidarMensagem(std::string_view xml, std::string_view arquivoXsd);

}  // namespace vorzo::fiscal
