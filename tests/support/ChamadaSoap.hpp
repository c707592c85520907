#pragma once
// One webchamada call over plain HTTP, as the terminals' older SOAP stacks send it: the
// rpc/encoded envelope, the answer's status and body, and the text of its <return> element.
#include <chrono>
#include <optional>
#include <string>

namespace vorzo::teste {

inline constexpr const char* kUrnWebchamada = "urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer";

std::string EnvelopeWebchamada(const std::string& funcao, const std::string& parametro, const std::string& token);

// The unescaped text of <return ...>...</return>; nullopt when the answer has none (a fault).
std::optional<std::string> RetornoWebchamada(const std::string& xml);

struct RespostaWebchamada {
  bool ok = false;  // an HTTP answer arrived
  bool recusada = false;  // no answer because nothing accepted the connection (the port closed)
  int status = 0;
  std::string corpo;
  std::optional<std::string> retorno;  // RetornoWebchamada(corpo)
};

// POSTs an envelope (whole or not) to the service's SOAP path on that loopback port.
RespostaWebchamada PostarWebchamada(int porta, const std::string& envelope,
                                    std::chrono::seconds espera = std::chrono::seconds(60));
// POSTs the envelope of one call to the service on that loopback port.
RespostaWebchamada ChamarWebchamada(int porta, const std::string& funcao, const std::string& parametro,
                                    const std::string& token,
                                    std::chrono::seconds espera = std::chrono::seconds(60));

}  // namespace vorzo::teste
