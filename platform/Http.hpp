#pragma once
// One HTTP exchange over libcurl, the set-up every client of the program shares: the cloud
// service's client, the tax authority's web services and the self-update's downloads. TLS peer and
// host verification always on; no redirect followed (a bearer token or a client certificate must
// not travel to another host); a deadline for the whole exchange and one for the connection; a cap
// on the body received, counted after decoding (a small compressed answer may inflate without
// limit); no signal used for the time-outs (the request runs on any thread).
//
// libcurl is set up once for the process, at the first exchange; each exchange has a handle of its
// own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Erro.hpp"

namespace vorzo::plataforma {

struct PedidoHttp {
  std::string url;
  // The schemes allowed, as libcurl names them ("https", "http,https").
  std::string protocolos = "https";
  // "GET", "POST", or another method sent as it stands. A body goes with anything but GET.
  std::string metodo = "GET";
  std::optional<std::string> corpo;
  // Header lines "Name: value", sent as they stand.
  std::vector<std::string> cabecalhos;
  // Accept-Encoding: the encodings asked for and decoded ("" asks for every one libcurl decodes);
  // none: the header is not sent.
  std::optional<std::string> codificacoes;
  std::string agente;  // User-Agent; empty: none sent
  std::chrono::milliseconds prazo{30000};         // the whole exchange
  std::chrono::milliseconds prazoConexao{15000};  // connecting, TLS included (at most `prazo`)
  // Trusted certificate authorities (a PEM file): then only these; empty: the system's.
  std::filesystem::path certificadosCa;
  // TLS 1.2 or later only.
  bool tls12 = false;
  // The client certificate (PEM, chain included) and its private key (PEM). The key's text is
  // lent, not copied: it must outlive the call, and its owner wipes it.
  std::string_view certificadoCliente;
  std::string_view chaveCliente;
  std::uint64_t tamanhoMaximo = 1u << 20;  // body bytes
  // The body piece by piece; false from it ends the transfer. Empty: the body is kept in the
  // answer.
  std::function<bool(std::string_view)> receber;
  // Each header line of the answer, its line end cut (status lines included: an interim 1xx
  // answer comes before the final one).
  std::function<void(std::string_view)> cabecalho;
};

struct RespostaHttp {
  long status = 0;
  std::string corpo;  // unless the request had `receber`
};

// No complete answer came. Its text is libcurl's detail (or its code's text).
class ErroHttp : public Erro {
 public:
  enum class Tipo { Cliente, Transporte, TempoEsgotado, RespostaGrande, Interrompida };
  ErroHttp(Tipo tipo, std::string codigo, const std::string& detalhe)
      : Erro(detalhe.empty() ? codigo : detalhe), tipo_(tipo), codigo_(std::move(codigo)) {}
  Tipo TipoFalha() const { return tipo_; }
  // libcurl's text of its result code (the detail, when there is one, is what()).
  const std::string& Codigo() const { return codigo_; }

 private:
  Tipo tipo_;
  std::string codigo_;
};

// Sends the request and answers the HTTP status (and the body). Throws ErroHttp: Cliente when
// libcurl cannot make a handle, RespostaGrande when the body passes `tamanhoMaximo`, Interrompida
// when `receber` ended it, TempoEsgotado at a deadline, Transporte for the rest (name, connection,
// TLS, protocol).
RespostaHttp ExecutarHttp(const PedidoHttp& pedido);

}  // namespace vorzo::plataforma
