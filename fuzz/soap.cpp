// The SOAP request reader: the whole input as a request body, and its first line as the Host
// header the WSDL's address is made of.
#include "fuzz/Alvos.hpp"
#include "platform/Erro.hpp"
#include "server/Soap.hpp"

namespace vorzo::fuzz {

void Soap(std::string_view entrada) {
  try {
    const soap::TChamadaWebchamada c = soap::LerChamada(entrada);
    // What was read is written back into an answer of its version: it must be writable.
    (void)soap::EscreverResposta(c.funcao, c.versao);
  } catch (const vorzo::Erro&) {
  }
  const std::string_view host = entrada.substr(0, entrada.find('\n'));
  try {
    const std::string base = soap::EnderecoBaseDoHost(host, 7080);
    (void)soap::GerarWsdl(base);
  } catch (const vorzo::Erro&) {
  }
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Soap)
