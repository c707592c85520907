#pragma once
// The SOAP (rpc/encoded) face of the server: the one operation webchamada of the interface
// IZelvanoVorzoServer. Requests are read liberally (SOAP 1.1 or 1.2, any prefix, the operation in
// the interface's namespace, in the WSDL's target namespace or in none, missing xsi:type, any
// SOAPAction, xsi:nil, multi-reference href) but safely (no network, no entities, no DTD, no
// DOCTYPE); answers are written exactly, in the SOAP version of the request.
#include <string>
#include <string_view>

#include "framework/Erro.hpp"

namespace vorzo::soap {

inline constexpr const char* kNamespace = "urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer";
// Several SOAP stacks build an rpc request in the WSDL's target namespace instead.
inline constexpr const char* kNamespaceAlvo = "http://tempuri.org/";
inline constexpr const char* kInterface = "IZelvanoVorzoServer";
inline constexpr const char* kOperacao = "webchamada";
inline constexpr size_t kTamanhoMaximoCorpo = 2 * 1024 * 1024;
// The fault text of a call whose body passes that limit.
inline constexpr const char* kMensagemCorpoGrande = "Requisição SOAP maior que o limite aceito.";

// A request the SOAP layer cannot read; answered with a SOAP fault (HTTP 500).
class ErroSoap : public Erro {
 public:
  using Erro::Erro;
};

enum class TVersaoSoap { Soap11, Soap12 };

struct TChamadaWebchamada {
  std::string funcao;
  std::string parametro;
  std::string token;
  TVersaoSoap versao = TVersaoSoap::Soap11;
};

// The content type of an answer in that version.
const char* TipoConteudo(TVersaoSoap versao);
// The version a request's Content-Type names (application/soap+xml is 1.2), for faults about a
// body that cannot be read far enough to tell.
TVersaoSoap VersaoDoTipo(std::string_view tipoConteudo);

// Reads the webchamada call from a request body. Throws ErroSoap when it is not one.
TChamadaWebchamada LerChamada(std::string_view corpo);

// The envelope of webchamadaResponse with the answer text in its element "return".
std::string EscreverResposta(std::string_view resultado, TVersaoSoap versao = TVersaoSoap::Soap11);
// A SOAP 1.1 fault (faultcode "SOAP-ENV:Server" or "SOAP-ENV:Client").
std::string EscreverFalha(std::string_view codigo, std::string_view texto);
// A fault of the caller (Client / Sender) or of the server (Server / Receiver) in that version.
std::string EscreverFalha(TVersaoSoap versao, bool doChamador, std::string_view texto);

// The base address ("http://host:port") that a request's Host header names. A header without a
// port gets portaPadrao (80 leaves the port out). Anything but host[:port] (a name, an IPv4 address
// or a bracketed IPv6 literal) is refused with ErroSoap, so a forged header cannot shape the WSDL.
std::string EnderecoBaseDoHost(std::string_view host, int portaPadrao);

// The WSDL; the service address is enderecoBase + "/soap/IZelvanoVorzoServer"
// (enderecoBase like "http://host:7080"; anything but http(s)://host[:port] is refused with ErroSoap).
std::string GerarWsdl(std::string_view enderecoBase);
// The service-information page (HTML); an empty enderecoBase gives links relative to the root.
std::string PaginaInformacao(std::string_view enderecoBase);

}  // namespace vorzo::soap
