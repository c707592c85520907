#include "support/ChamadaSoap.hpp"

#include <httplib.h>

#include <utility>
#include <vector>

namespace vorzo::teste {

namespace {

std::string EscaparXml(const std::string& texto) {
  std::string s;
  for (char c : texto) {
    if (c == '<') s += "&lt;";
    else if (c == '&') s += "&amp;";
    else if (c == '>') s += "&gt;";
    else s += c;
  }
  return s;
}

std::string DesescaparXml(std::string s) {
  const std::vector<std::pair<std::string, std::string>> entidades = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [de, para] : entidades) {
    for (size_t p = s.find(de); p != std::string::npos; p = s.find(de, p + para.size())) s.replace(p, de.size(), para);
  }
  return s;
}

}  // namespace

std::string EnvelopeWebchamada(const std::string& funcao, const std::string& parametro, const std::string& token) {
  return std::string(
             "<?xml version=\"1.0\"?>\r\n"
             "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
             "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
             "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
             "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
             "<NS1:webchamada xmlns:NS1=\"") +
         kUrnWebchamada + "\"><funcao xsi:type=\"xsd:string\">" + EscaparXml(funcao) +
         "</funcao><parametro xsi:type=\"xsd:string\">" + EscaparXml(parametro) +
         "</parametro><token xsi:type=\"xsd:string\">" + EscaparXml(token) +
         "</token></NS1:webchamada></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
}

std::optional<std::string> RetornoWebchamada(const std::string& xml) {
  const size_t abre = xml.find("<return");
  if (abre == std::string::npos) return std::nullopt;
  const size_t inicio = xml.find('>', abre);
  if (inicio == std::string::npos) return std::nullopt;
  const size_t fim = xml.find("</return>", inicio);
  if (fim == std::string::npos) return std::nullopt;
  return DesescaparXml(xml.substr(inicio + 1, fim - inicio - 1));
}

RespostaWebchamada PostarWebchamada(int porta, const std::string& envelope, std::chrono::seconds espera) {
  httplib::Client c("127.0.0.1", porta);
  c.set_connection_timeout(std::chrono::seconds(5));
  c.set_read_timeout(espera);
  c.set_write_timeout(std::chrono::seconds(10));
  auto r = c.Post("/soap/IZelvanoVorzoServer", {{"SOAPAction", std::string("\"") + kUrnWebchamada + "#webchamada\""}},
                  envelope, "text/xml; charset=utf-8");
  if (!r) {
    RespostaWebchamada falha;
    falha.recusada = r.error() == httplib::Error::Connection;
    return falha;
  }
  return {true, false, r->status, r->body, RetornoWebchamada(r->body)};
}

RespostaWebchamada ChamarWebchamada(int porta, const std::string& funcao, const std::string& parametro,
                                    const std::string& token, std::chrono::seconds espera) {
  return PostarWebchamada(porta, EnvelopeWebchamada(funcao, parametro, token), espera);
}

}  // namespace vorzo::teste
