#pragma once
// The SOAP 1.1 (rpc/encoded) face of the server: the one operation webchamada of the interface
// IZelvanoVorzoServer. Requests are read liberally (any prefix, missing xsi:type, any SOAPAction,
// xsi:nil, multi-reference href) but safely (no network, no entities, no DTD, no DOCTYPE);
// answers are written exactly.
#include <string>
#include <string_view>

#include "framework/Erro.hpp"

namespace vorzo::soap {

inline constexpr const char* kNamespace = "urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer";
inline constexpr const char* kInterface = "IZelvanoVorzoServer";
inline constexpr const char* kOperacao = "webchamada";
inline constexpr size_t kTamanhoMaximoCorpo = 2 * 1024 * 1024;

// A request the SOAP layer cannot read; answered with a SOAP fault (HTTP 500).
class ErroSoap : public Erro {
 public:
  using Erro::Erro;
};

struct TChamadaWebchamada {
  std::string funcao;
  std::string parametro;
  std::string token;
};

// Reads the webchamada call from a request body. Throws ErroSoap when it is not one.
TChamadaWebchamada LerChamada(std::string_view corpo);

// The envelope of webchamadaResponse with the answer text in its element "return".
std::string EscreverResposta(std::string_view resultado);
// A SOAP fault (faultcode "SOAP-ENV:Server" or "SOAP-ENV:Client").
std::string EscreverFalha(std::string_view codigo, std::string_view texto);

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
