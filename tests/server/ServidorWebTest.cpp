/*
 * Runs the web server over real loopback sockets and checks status lines, Content-Type headers and
 * SOAP bodies, with each body parsed back through libxml2. Fixture tests start a server on an
 * OS-chosen port. Its dispatcher callback forwards to a shared Porteiro, which records calls under
 * its mutex and can block them until Liberar. Holding a call in flight lets tests watch stopping,
 * the worker limit and queued connections. Route matching, base-address building and the
 * configuration readers are checked as plain functions over tables of cases, without any server.
 */
#include "server/ServidorWeb.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Erro.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "server/SistemaGerenciamento.hpp"
#include "support/ChamadaSoap.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace {
using namespace std::chrono_literals;
using vorzo::TConfiguracaoServidorWeb;
using vorzo::TRotaWeb;
using vorzo::TServidorWeb;
using vorzo::soap::TChamadaWebchamada;
using vorzo::teste::Contem;
using vorzo::teste::PortaAceita;

// Namespace put on the webchamada element by Envelope. The route test also expects it somewhere in
// the WSDL body.
constexpr const char* kUrn = "urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer";
// The SOAP 1.1 answer type, quoted charset included. Most tests compare it exactly; the route test
// only checks it as a prefix.
constexpr const char* kTipoXml = "text/xml; charset=\"utf-8\"";

// Escapes the four characters that matter in element text and copies every other byte unchanged,
// UTF-8 included. For example "<x>" becomes "&lt;x&gt;"; the dispatcher test expects the server to
// hand back the original "<x>".
std::string EscaparXml(const std::string& texto) {
  std::string s;
  for (char c : texto) {
    switch (c) {
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '&': s += "&amp;"; break;
      case '"': s += "&quot;"; break;
      default: s += c;
    }
  }
  return s;
}

// SOAP 1.1 RPC-style envelope whose webchamada element holds funcao, parametro and token in that
// order, each typed xsd:string and escaped.
std::string Envelope(const std::string& funcao, const std::string& parametro, const std::string& token) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
             "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
             "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
             "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
             "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
             "<NS1:webchamada xmlns:NS1=\"") +
         kUrn + "\"><funcao xsi:type=\"xsd:string\">" + EscaparXml(funcao) +
         "</funcao><parametro xsi:type=\"xsd:string\">" + EscaparXml(parametro) +
         "</parametro><token xsi:type=\"xsd:string\">" + EscaparXml(token) +
         "</token></NS1:webchamada></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The text of the first element with that local name, read back with libxml2 (so entities and
// CDATA count as the client sees them); nullopt when there is none or the text is not XML.
std::optional<std::string> TextoElemento(const std::string& xml, const std::string& nome) {
  // XML_PARSE_NONET keeps the parser off the network. The two silencing flags stop libxml2 from
  // printing to stderr when a test feeds it a body that is not XML.
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  std::optional<std::string> achado;
  // A std::function lets the lambda call itself. It walks siblings and then children depth-first,
  // in document order, and the check on achado ends every level once a match is found.
  std::function<void(xmlNode*)> visitar = [&](xmlNode* n) {
    for (; n && !achado; n = n->next) {
      // n->name is the local name without a prefix, so "faultcode" matches SOAP-ENV:faultcode and
      // "Value" matches env:Value.
      if (n->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char*>(n->name)) {
        // The content joins all descendant text with entities resolved; a null result is recorded
        // as an empty string rather than as no match.
        xmlChar* t = xmlNodeGetContent(n);
        achado = t ? reinterpret_cast<const char*>(t) : "";
        xmlFree(t);
        return;
      }
      visitar(n->children);
    }
  };
  visitar(xmlDocGetRootElement(doc));
  // The document can be freed here because achado holds its own std::string copy.
  xmlFreeDoc(doc);
  return achado;
}

// The stand-in for the dispatcher: records the calls, can hold them until released, can fail.
struct Porteiro {
  // Both m and cv guard every field below. Tests that set falha or segurar while server threads
  // are running take m first.
  std::mutex m;
  std::condition_variable cv;
  // While true, each call blocks inside Atender after it has been counted, until Liberar clears
  // it.
  bool segurar = false;
  // Callers currently inside Atender. maximoEmCurso keeps the peak, which shows how many workers
  // ran at once.
  int emCurso = 0;
  int maximoEmCurso = 0;
  int chamadas = 0;
  TChamadaWebchamada ultima;
  // JSON text returned to the server as the dispatcher's result; tests can replace it before
  // Iniciar.
  std::string resposta = "{\"RET\":0}";
  // When set, it runs after the hold and outside the lock, so whatever it throws reaches the
  // server as the dispatcher's own exception.
  std::function<void()> falha;

  // Counts and records the call, then raises emCurso and notifies so EsperarEmCurso can see it. It
  // then waits out segurar and notifies again on leaving. The call stays counted even when falha
  // throws.
  std::string Atender(const TChamadaWebchamada& c) {
    std::unique_lock lock(m);
    ++chamadas;
    ultima = c;
    ++emCurso;
    maximoEmCurso = std::max(maximoEmCurso, emCurso);
    cv.notify_all();
    // The predicate is rechecked on every wakeup, so the notify_all from another caller does not
    // release a held call while segurar is still true.
    cv.wait(lock, [&] { return !segurar; });
    --emCurso;
    cv.notify_all();
    if (falha) {
      // The copy is taken under the lock, so a test reassigning falha at the same time cannot race
      // with the call that runs it.
      auto f = falha;
      lock.unlock();
      f();
    }
    return resposta;
  }
  // Returns true as soon as at least n calls are inside Atender, and false if that has not
  // happened within limite (10 s by default).
  bool EsperarEmCurso(int n, std::chrono::milliseconds limite = 10s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limite, [&] { return emCurso >= n; });
  }
  // Releases every held caller at once; nothing in Porteiro releases just one.
  void Liberar() {
    std::lock_guard lock(m);
    segurar = false;
    cv.notify_all();
  }
  // Read under the lock because server worker threads increment chamadas.
  int Chamadas() {
    std::lock_guard lock(m);
    return chamadas;
  }
};

// ok is false when httplib got no response at all; the other fields then keep their zero or empty
// defaults.
struct Resposta {
  bool ok = false;
  int status = 0;
  std::string body;
  std::string tipo;
};

// Port 0 lets the OS pick a free port; tests read the real one back through Porta().
TConfiguracaoServidorWeb Local() {
  TConfiguracaoServidorWeb c;
  c.endereco = "127.0.0.1";
  c.porta = 0;
  return c;
}

// A whole request on one line of bytes, as a terminal sends it.
std::string PedidoHttp(const std::string& corpo, const std::string& extra = "") {
  // Content-Length is the byte count of corpo. Each header in extra must end in "\r\n", and the
  // blank line follows it. With an empty extra the text ends "...Content-Length: N\r\n\r\n" and
  // then the body.
  return "POST /soap/IZelvanoVorzoServer HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(corpo.size()) + "\r\n" + extra + "\r\n" + corpo;
}

class ServidorWebTest : public ::testing::Test {
 protected:
  // The callback captures its own copy of the shared_ptr, so the Porteiro outlives the server.
  // PararDesisteDaChamadaQuePassaDoLimite relies on this when it destroys the server while a call
  // is still held.
  void Iniciar(TConfiguracaoServidorWeb c = Local()) {
    auto p = porteiro;
    servidor = std::make_unique<TServidorWeb>(c, [p](const TChamadaWebchamada& ch) { return p->Atender(ch); });
    servidor->Iniciar();
  }
  httplib::Client Cliente() {
    httplib::Client c("127.0.0.1", servidor->Porta());
    // The 20 s read timeout is longer than any hold in these tests, so held calls wait instead of
    // failing on the client side.
    c.set_read_timeout(20, 0);
    c.set_connection_timeout(5, 0);
    return c;
  }
  // Each call builds a new client and so opens its own connection. An empty Resposta means the
  // request never got an answer.
  Resposta Chamar(const std::string& corpo, const std::string& caminho = "/soap/IZelvanoVorzoServer") {
    auto c = Cliente();
    auto r = c.Post(caminho.c_str(), corpo, "text/xml; charset=utf-8");
    if (!r) return {};
    return {true, r->status, r->body, r->get_header_value("Content-Type")};
  }
  std::string Log() { return vorzo::teste::LerLog(); }

  // Members are destroyed in reverse order, so servidor goes first, then porteiro, then the
  // temporary root.
  vorzo::teste::RaizTemporaria raiz;
  std::shared_ptr<Porteiro> porteiro = std::make_shared<Porteiro>();
  std::unique_ptr<TServidorWeb> servidor;
};

// ---- Routes ----

TEST(ServidorWebRotas, CaminhoSemDiferencaDeCaixa) {
  struct Caso {
    const char* caminho;
    TRotaWeb rota;
  };
  // Per these cases, a path is SOAP or WSDL when, after at most one leading slash, it begins with
  // "soap" or "wsdl" in any letter case. For example "/SoApX" and "soap" are SOAP, while "//soap",
  // "/xsoap" and "/soa" get the information page.
  const std::vector<Caso> casos = {
      {"/soap/IZelvanoVorzoServer", TRotaWeb::Soap}, {"/SOAP", TRotaWeb::Soap},
      {"/SoApX", TRotaWeb::Soap},                    {"soap", TRotaWeb::Soap},
      {"/wsdl/IZelvanoVorzoServer", TRotaWeb::Wsdl}, {"/WSDL", TRotaWeb::Wsdl},
      {"/", TRotaWeb::Informacao},                   {"", TRotaWeb::Informacao},
      {"/soa", TRotaWeb::Informacao},                {"/xsoap", TRotaWeb::Informacao},
      {"//soap", TRotaWeb::Informacao},              {"/index.html", TRotaWeb::Informacao},
  };
  // Streaming the path into the failure message names the case that failed.
  for (const Caso& c : casos) EXPECT_EQ(vorzo::RotaDoCaminho(c.caminho), c.rota) << c.caminho;
}

TEST(ServidorWebRotas, EnderecoBaseSoAceitaHostSimples) {
  struct Caso {
    const char* host;
    const char* local;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      {"estacao:7080", "10.0.0.1", "http://estacao:7080"},
      {"10.0.0.5", "10.0.0.1", "http://10.0.0.5"},
      {"[::1]:7080", "::1", "http://[::1]:7080"},
      {"", "10.0.0.1", "http://10.0.0.1:7080"},
      {"", "::1", "http://[::1]:7080"},
      {"x\"/><evil a=\"", "10.0.0.1", "http://10.0.0.1:7080"},
      {"a b", "10.0.0.1", "http://10.0.0.1:7080"},
      {"host:", "10.0.0.1", "http://10.0.0.1:7080"},
      {"host:80a", "10.0.0.1", "http://10.0.0.1:7080"},
      {":80", "10.0.0.1", "http://10.0.0.1:7080"},
      {"[::1", "10.0.0.1", "http://10.0.0.1:7080"},
  };
  for (const Caso& c : casos) EXPECT_EQ(vorzo::EnderecoBase(c.host, c.local, 7080), c.esperado) << c.host;
}

TEST_F(ServidorWebTest, CadaRotaAtendeComSeuConteudo) {
  Iniciar();
  struct Caso {
    const char* metodo;
    const char* caminho;
    std::string corpo;
    const char* tipo;
    const char* contem;
    bool chamaWebchamada;
  };
  const std::string envelope = Envelope("PING", "{}", "t");
  // Per the table, any method on a WSDL path returns the WSDL, and only POST on a SOAP path
  // reaches the dispatcher. GET on the SOAP path and every other path return the HTML information
  // page.
  const std::vector<Caso> casos = {
      {"GET", "/", "", "text/html", "IZelvanoVorzoServer", false},
      {"GET", "/qualquer/coisa", "", "text/html", "IZelvanoVorzoServer", false},
      {"POST", "/", envelope, "text/html", "IZelvanoVorzoServer", false},
      {"POST", "/xsoap", envelope, "text/html", "IZelvanoVorzoServer", false},
      {"GET", "/soap/IZelvanoVorzoServer", "", "text/html", "IZelvanoVorzoServer", false},
      {"GET", "/wsdl/IZelvanoVorzoServer", "", kTipoXml, kUrn, false},
      {"GET", "/WsDl", "", kTipoXml, kUrn, false},
      {"POST", "/wsdl/IZelvanoVorzoServer", envelope, kTipoXml, kUrn, false},
      {"PUT", "/wsdl", "x", kTipoXml, kUrn, false},
      {"DELETE", "/wsdl", "", kTipoXml, kUrn, false},
      {"POST", "/soap/IZelvanoVorzoServer", envelope, kTipoXml, "webchamadaResponse", true},
      {"POST", "/SOAP/IZelvanoVorzoServer", envelope, kTipoXml, "webchamadaResponse", true},
      {"POST", "/soapqualquer", envelope, kTipoXml, "webchamadaResponse", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.caminho);
    // Comparing the count before and after each request shows whether that request, and only it,
    // called the dispatcher.
    const int antes = porteiro->Chamadas();
    httplib::Request req;
    req.method = c.metodo;
    req.path = c.caminho;
    req.body = c.corpo;
    if (!c.corpo.empty()) req.set_header("Content-Type", "text/xml");
    auto cliente = Cliente();
    auto r = cliente.send(req);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    // rfind with position 0 is a starts-with test, so a charset parameter after text/html does not
    // matter.
    EXPECT_EQ(r->get_header_value("Content-Type").rfind(c.tipo, 0), 0u) << r->get_header_value("Content-Type");
    EXPECT_NE(r->body.find(c.contem), std::string::npos) << r->body.substr(0, 300);
    EXPECT_EQ(porteiro->Chamadas() - antes, c.chamaWebchamada ? 1 : 0);
  }
}

TEST_F(ServidorWebTest, WsdlApontaParaOHostDoPedidoOuParaOEnderecoLocal) {
  Iniciar();
  const std::string porta = std::to_string(servidor->Porta());
  struct Caso {
    const char* host;
    std::string local;
  };
  const std::vector<Caso> casos = {
      {"estacao.local:7080", "http://estacao.local:7080/soap/IZelvanoVorzoServer"},
      {"x\"/><injetado a=\"", "http://127.0.0.1:" + porta + "/soap/IZelvanoVorzoServer"},
  };
  for (const Caso& c : casos) {
    auto cliente = Cliente();
    auto r = cliente.Get("/wsdl/IZelvanoVorzoServer", {{"Host", c.host}});
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("location=\"" + c.local + "\""), std::string::npos) << r->body;
    EXPECT_EQ(r->body.find("injetado"), std::string::npos);
  }
}

// ---- webchamada ----

TEST_F(ServidorWebTest, ChamadaChegaAoDespachanteEResultadoVoltaNoReturn) {
  // The result contains '<', '&' and non-ASCII bytes, so the server must escape it inside return
  // and the client must read back the same bytes.
  porteiro->resposta = "{\"RET\":1,\"MEN\":\"a<b & \xC3\xA7\"}";
  Iniciar();
  auto r = Chamar(Envelope("PING", "{\"A\":\"<x>\"}", "meu-token"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.tipo, kTipoXml);
  EXPECT_EQ(porteiro->ultima.funcao, "PING");
  EXPECT_EQ(porteiro->ultima.parametro, "{\"A\":\"<x>\"}");
  EXPECT_EQ(porteiro->ultima.token, "meu-token");
  // Reading through libxml2 accepts either entity escaping or CDATA, as long as the decoded text
  // matches.
  EXPECT_EQ(TextoElemento(r.body, "return"), porteiro->resposta) << r.body;
}

TEST_F(ServidorWebTest, FalhasViramSoapFaultSemDetalhesInternos) {
  struct Caso {
    const char* nome;
    std::string corpo;
    std::function<void()> falha;
    const char* codigo;
    const char* texto;       // expected in the faultstring (empty: anything)
    const char* nuncaMostra; // never in the answer (empty: no such text)
  };
  // A sentinel token that the log check at the end must not find.
  const std::string envelope = Envelope("PING", "{}", "TOKEN-QUE-NAO-VAI-AO-LOG");
  // Per these cases, broken XML and an empty body give Client faults. An Erro or any other thrown
  // value gives a Server fault with a generic text and hides the thrown message. An ErroSoap's own
  // message is passed on as a Client fault.
  const std::vector<Caso> casos = {
      {"xml quebrado", "<SOAP-ENV:Envelope><token>TOKEN-QUE-NAO-VAI-AO-LOG</token>", nullptr, "SOAP-ENV:Client", "",
       "TOKEN-QUE-NAO-VAI-AO-LOG"},
      {"corpo vazio", "", nullptr, "SOAP-ENV:Client", "", ""},
      {"excecao do sistema", envelope, [] { throw vorzo::Erro("senha do banco: xyz-interno"); }, "SOAP-ENV:Server",
       "Erro interno do servidor.", "xyz-interno"},
      {"excecao qualquer", envelope, [] { throw 42; }, "SOAP-ENV:Server", "Erro interno do servidor.", ""},
      {"erro de soap do despachante", envelope, [] { throw vorzo::soap::ErroSoap("pedido sem operação"); },
       "SOAP-ENV:Client", "pedido sem operação", ""},
  };
  Iniciar();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    {
      std::lock_guard lock(porteiro->m);
      // Cases with a null falha clear any thrower left over from the previous case; the first two
      // never reach the dispatcher anyway.
      porteiro->falha = c.falha;
    }
    auto r = Chamar(c.corpo);
    ASSERT_TRUE(r.ok);
    // SOAP 1.1 faults come back as 500 here, client faults included; the SOAP 1.2 malformed
    // request later expects 400.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.tipo, kTipoXml);
    EXPECT_EQ(TextoElemento(r.body, "faultcode"), c.codigo) << r.body;
    // *c.texto is false only for an empty C string, which the field comments define as "no check".
    if (*c.texto) {
      EXPECT_EQ(TextoElemento(r.body, "faultstring"), c.texto) << r.body;
    }
    if (*c.nuncaMostra) {
      EXPECT_EQ(r.body.find(c.nuncaMostra), std::string::npos) << r.body;
    }
  }
  // Details stay in the log for whoever looks into it; the request body (with its token) never.
  const std::string log = Log();
  EXPECT_NE(log.find("xyz-interno"), std::string::npos) << log;
  EXPECT_EQ(log.find("TOKEN-QUE-NAO-VAI-AO-LOG"), std::string::npos) << log;
}

TEST_F(ServidorWebTest, CorpoAcimaDoLimiteNaoChegaAoDespachante) {
  Iniciar();
  const size_t limite = vorzo::soap::kTamanhoMaximoCorpo;
  std::string chunked;
  for (size_t enviado = 0; enviado <= limite; enviado += 65536) {
    chunked += "10000\r\n" + std::string(65536, 'x') + "\r\n";
  }
  // The zero-size chunk and blank line end the chunked body.
  chunked += "0\r\n\r\n";
  struct Caso {
    const char* nome;
    std::string pedido;
    std::string tipo;  // of the answer
  };
  const std::string falha11 = "text/xml; charset=\"utf-8\"";
  const std::string falha12 = "application/soap+xml; charset=utf-8";
  // Per these cases, oversized requests get 413 in the answer format the request implies: a 1.1
  // fault, a 1.2 fault for application/soap+xml, or plain text outside the SOAP path.
  const std::vector<Caso> casos = {
      {"com Content-Length", PedidoHttp(std::string(limite + 1, 'x')), falha11},
      {"chunked", "POST /soap HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, falha11},
      // Written whole before the caller reads: the answer waits for the last byte it declared.
      {"muito acima do limite", PedidoHttp(std::string(5 * limite, 'x')), falha11},
      {"SOAP 1.2", "POST /soap HTTP/1.1\r\nHost: x\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
                       std::to_string(limite + 1) + "\r\n\r\n" + std::string(limite + 1, 'x'),
       falha12},
      {"fora do ponto SOAP", "POST /outro HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(limite + 1) +
                                 "\r\n\r\n" + std::string(limite + 1, 'x'),
       "text/plain; charset=utf-8"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A raw socket shows the exact bytes. AguardarFechamento reports whether the server closed the
    // connection and gathers everything it sent.
    vorzo::teste::ConexaoTcp conexao(servidor->Porta());
    EXPECT_TRUE(conexao.Enviar(c.pedido));
    std::string recebido;
    EXPECT_TRUE(conexao.AguardarFechamento(10s, &recebido));
    EXPECT_EQ(recebido.rfind("HTTP/1.1 413", 0), 0u) << recebido.substr(0, 200);
    const size_t fimCabecalhos = recebido.find("\r\n\r\n");
    ASSERT_NE(fimCabecalhos, std::string::npos) << recebido.substr(0, 200);
    // The search includes the trailing CRLF, so a longer Content-Type value that merely starts
    // with c.tipo does not match.
    EXPECT_NE(recebido.substr(0, fimCabecalhos).find("Content-Type: " + c.tipo + "\r\n"), std::string::npos)
        << recebido.substr(0, fimCabecalhos);
    const std::string corpoRecebido = recebido.substr(fimCabecalhos + 4);
    if (c.tipo == "text/plain; charset=utf-8") {
      EXPECT_EQ(corpoRecebido, "Payload Too Large");
    } else {
      // SOAP 1.1 carries the message in faultstring, and SOAP 1.2 in Text.
      EXPECT_EQ(TextoElemento(corpoRecebido, c.tipo == falha11 ? "faultstring" : "Text"),
                "Requisição SOAP maior que o limite aceito.")
          << corpoRecebido;
    }
  }
  // None of the oversized requests reached the dispatcher.
  EXPECT_EQ(porteiro->Chamadas(), 0);
  // A body just at the limit is still read and handed on.
  const std::string corpo = Envelope("PING", "{}", "t");
  // Padding with spaces after the root element keeps the XML valid and makes the body exactly
  // limite bytes. This assumes the envelope is shorter than the limit, because the size_t
  // subtraction would otherwise wrap.
  const std::string noLimite = corpo + std::string(limite - corpo.size(), ' ');
  auto r = Chamar(noLimite);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(porteiro->Chamadas(), 1);
}

// Terminals call in SOAP 1.1 or 1.2 and in either of the namespaces the WSDL names (or none); the
// answer comes in the request's SOAP version.
TEST_F(ServidorWebTest, VersaoENamespaceDaChamada) {
  // abertura is the opening webchamada tag, so each case varies its default namespace. funcao,
  // parametro and token inherit that namespace, or none when the tag declares none.
  auto envelope = [](const char* nsEnvelope, const std::string& abertura) {
    return std::string("<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"") + nsEnvelope + "\"><e:Body>" + abertura +
           "<funcao>PING</funcao><parametro>{}</parametro><token>t</token></webchamada></e:Body></e:Envelope>";
  };
  const char* s11 = "http://schemas.xmlsoap.org/soap/envelope/";
  const char* s12 = "http://www.w3.org/2003/05/soap-envelope";
  struct Caso {
    const char* nome;
    std::string corpo;
    std::string tipoPedido;
    const char* tipoResposta;
    const char* nsResposta;
  };
  // The last case adds an action parameter to the request type; the answer type still carries only
  // the charset.
  const std::vector<Caso> casos = {
      {"1.1 urn", envelope(s11, std::string("<webchamada xmlns=\"") + kUrn + "\">"), "text/xml", kTipoXml, s11},
      {"1.1 tempuri", envelope(s11, "<webchamada xmlns=\"http://tempuri.org/\">"), "text/xml", kTipoXml, s11},
      {"1.1 sem namespace", envelope(s11, "<webchamada>"), "text/xml", kTipoXml, s11},
      {"1.2 urn", envelope(s12, std::string("<webchamada xmlns=\"") + kUrn + "\">"), "application/soap+xml",
       "application/soap+xml; charset=utf-8", s12},
      {"1.2 tempuri", envelope(s12, "<webchamada xmlns=\"http://tempuri.org/\">"),
       "application/soap+xml; charset=utf-8; action=\"urn:x#webchamada\"", "application/soap+xml; charset=utf-8", s12},
  };
  Iniciar();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = Cliente().Post("/soap/IZelvanoVorzoServer", c.corpo, c.tipoPedido.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), c.tipoResposta);
    // The response must declare the same envelope namespace the request used, which is how the
    // answer version is checked.
    EXPECT_NE(r->body.find(std::string("=\"") + c.nsResposta + "\""), std::string::npos) << r->body;
    EXPECT_EQ(TextoElemento(r->body, "return"), "{\"RET\":0}") << r->body;
  }
  // A namespace of nobody's is still refused.
  auto outro = Cliente().Post("/soap", envelope(s11, "<webchamada xmlns=\"urn:outro\">"), "text/xml");
  ASSERT_TRUE(outro);
  EXPECT_EQ(outro->status, 500);
  EXPECT_EQ(TextoElemento(outro->body, "faultstring"), "Requisição SOAP não é uma chamada de webchamada.");

  // Faults of a 1.2 request are 1.2 faults: Sender for the caller's, Receiver for the server's.
  auto quebrado = Cliente().Post("/soap", "<nada", "application/soap+xml");
  ASSERT_TRUE(quebrado);
  EXPECT_EQ(quebrado->status, 400);
  EXPECT_EQ(quebrado->get_header_value("Content-Type"), "application/soap+xml; charset=utf-8");
  EXPECT_EQ(TextoElemento(quebrado->body, "Value"), "env:Sender") << quebrado->body;
  {
    std::lock_guard lock(porteiro->m);
    porteiro->falha = [] { throw vorzo::Erro("detalhe interno"); };
  }
  // casos[3] is the "1.2 urn" body.
  auto falha = Cliente().Post("/soap", casos[3].corpo, "application/soap+xml");
  ASSERT_TRUE(falha);
  EXPECT_EQ(falha->status, 500);
  EXPECT_EQ(TextoElemento(falha->body, "Value"), "env:Receiver") << falha->body;
  EXPECT_EQ(TextoElemento(falha->body, "Text"), "Erro interno do servidor.") << falha->body;
}

// ---- Binding ----

TEST_F(ServidorWebTest, SegundoServidorNaMesmaPortaNaoInicia) {
  Iniciar();
  TConfiguracaoServidorWeb c = Local();
  // Reuses the port the first server actually bound.
  c.porta = servidor->Porta();
  TServidorWeb segundo(c, [](const TChamadaWebchamada&) { return std::string("{}"); });
  EXPECT_THROW(segundo.Iniciar(), vorzo::Erro);
  EXPECT_FALSE(segundo.Ativo());
  // The first one still answers every call.
  for (int i = 0; i < 5; ++i) {
    auto r = Chamar(Envelope("PING", "{}", "t"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
  }
  EXPECT_EQ(porteiro->Chamadas(), 5);
}

TEST_F(ServidorWebTest, PortaLiberadaPodeSerReusadaLogoAposParar) {
  Iniciar();
  const int porta = servidor->Porta();
  ASSERT_TRUE(Chamar(Envelope("PING", "{}", "t")).ok);
  // Parar returns true when nothing was left running at the stop; afterwards the port refuses
  // connections.
  EXPECT_TRUE(servidor->Parar());
  EXPECT_FALSE(servidor->Ativo());
  EXPECT_FALSE(PortaAceita(porta));
  // SO_REUSEADDR: connections left in TIME_WAIT do not keep a restarted service off its port.
  TConfiguracaoServidorWeb c = Local();
  c.porta = porta;
  TServidorWeb outro(c, [](const TChamadaWebchamada&) { return std::string("{}"); });
  EXPECT_NO_THROW(outro.Iniciar());
  EXPECT_TRUE(PortaAceita(porta));
}

// ---- Stop and threads ----

// A stop waits for the call in flight with the port still open: every call that comes meanwhile
// (on a new connection or a kept-alive one) and the one still waiting for a worker get the
// restart's fault, none of them served, refused or reset; the call in flight gets its own answer,
// and the port closes once it is done.
TEST_F(ServidorWebTest, ParadaRespondeAsOutrasChamadasComAFalhaDeReinicio) {
  TConfiguracaoServidorWeb c = Local();
  // A single worker makes the NA_FILA call queue behind the held LENTA call.
  c.maxConexoes = 1;
  Iniciar(c);
  const int porta = servidor->Porta();
  vorzo::teste::ConexaoTcp mantida(porta);
  ASSERT_TRUE(mantida.Enviar(PedidoHttp(Envelope("PING", "{}", "t"))));
  std::string recebido;
  // No close within 300 ms shows the server kept the connection alive after its first 200 answer.
  EXPECT_FALSE(mantida.AguardarFechamento(300ms, &recebido));
  ASSERT_EQ(recebido.rfind("HTTP/1.1 200", 0), 0u) << recebido;

  {
    std::lock_guard lock(porteiro->m);
    // Set after the kept-alive call finished, so only later calls are held.
    porteiro->segurar = true;
  }
  Resposta lenta, naFila;
  std::thread cliente([&] { lenta = Chamar(Envelope("LENTA", "{}", "t")); });
  // Once LENTA is inside Atender, the only worker is busy.
  ASSERT_TRUE(porteiro->EsperarEmCurso(1));
  // Behind it, for the only worker.
  std::thread fila([&] { naFila = Chamar(Envelope("NA_FILA", "{}", "t")); });
  // These sleeps are only time for fila to connect and, below, for Parar to begin; nothing
  // synchronises with them.
  std::this_thread::sleep_for(200ms);

  std::atomic<bool> parou{false};
  bool drenada = false;
  // Parar runs on its own thread because it blocks until the held call ends.
  std::thread parada([&] {
    drenada = servidor->Parar();
    parou = true;
  });
  std::this_thread::sleep_for(200ms);

  auto falhaDeReinicio = [](const std::string& corpo) {
    return TextoElemento(corpo, "faultstring") == std::optional<std::string>(vorzo::kMensagemReinicio);
  };
  // Terminals calling side by side while the call is held: each of them answered. (They stop
  // before the port closes: a connection the kernel completes in the instant of the close is
  // reset whatever the server does.)
  std::atomic<bool> bastante{false};
  std::atomic<int> atendidas{0}, semResposta{0};
  std::vector<std::thread> terminais;
  for (int t = 0; t < 4; ++t) {
    // Each terminal keeps calling until bastante is set. Anything other than a 500 carrying the
    // restart message counts as semResposta, which must stay at zero.
    terminais.emplace_back([&] {
      while (!bastante) {
        const vorzo::teste::RespostaWebchamada r = vorzo::teste::ChamarWebchamada(porta, "PING", "{}", "t", 10s);
        if (r.ok && r.status == 500 && falhaDeReinicio(r.corpo)) {
          ++atendidas;
        } else {
          ++semResposta;
        }
      }
    });
  }
  for (int i = 0; i < 5; ++i) {
    const Resposta r = Chamar(Envelope("PING", "{}", "t"));
    ASSERT_TRUE(r.ok) << i;
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(falhaDeReinicio(r.body)) << r.body;
  }
  // A second request on the kept-alive connection also gets the restart fault, and the connection
  // is then closed.
  ASSERT_TRUE(mantida.Enviar(PedidoHttp(Envelope("PING", "{}", "t"))));
  recebido.clear();
  EXPECT_TRUE(mantida.AguardarFechamento(5s, &recebido));
  EXPECT_EQ(recebido.rfind("HTTP/1.1 500", 0), 0u) << recebido;
  EXPECT_TRUE(Contem(recebido, vorzo::kMensagemReinicio)) << recebido;
  // Parar has not returned while LENTA is still held.
  EXPECT_FALSE(parou);
  bastante = true;
  for (auto& t : terminais) t.join();

  // Releasing LENTA lets it answer 200, after which Parar can finish and report a clean drain.
  porteiro->Liberar();
  cliente.join();
  fila.join();
  parada.join();
  EXPECT_TRUE(drenada);
  ASSERT_TRUE(lenta.ok);
  EXPECT_EQ(lenta.status, 200);
  EXPECT_EQ(TextoElemento(lenta.body, "return"), "{\"RET\":0}");
  ASSERT_TRUE(naFila.ok);
  EXPECT_EQ(naFila.status, 500);
  EXPECT_TRUE(falhaDeReinicio(naFila.body)) << naFila.body;
  EXPECT_GT(atendidas.load(), 0);
  EXPECT_EQ(semResposta.load(), 0);
  // Only the kept-alive connection's first call and the slow one reached the dispatcher.
  EXPECT_EQ(porteiro->Chamadas(), 2);
  EXPECT_FALSE(PortaAceita(porta));
}

TEST_F(ServidorWebTest, PararDesisteDaChamadaQuePassaDoLimite) {
  // Set without the lock because the server, and with it any thread that reads segurar, does not
  // exist yet.
  porteiro->segurar = true;
  TConfiguracaoServidorWeb c = Local();
  // With a 1 s limit, Parar gives up on the held call and returns false; the timing checks allow
  // 900 ms to 5 s.
  c.limiteEncerramento = 1s;
  Iniciar(c);
  Resposta resultado;
  std::thread cliente([&] { resultado = Chamar(Envelope("PING", "{}", "t")); });
  ASSERT_TRUE(porteiro->EsperarEmCurso(1));
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_FALSE(servidor->Parar());
  const auto duracao = std::chrono::steady_clock::now() - inicio;
  EXPECT_GE(duracao, 900ms);
  EXPECT_LT(duracao, 5s);
  // The call left behind still finishes on the objects kept alive for it.
  servidor.reset();
  porteiro->Liberar();
  cliente.join();
  ASSERT_TRUE(resultado.ok);
  EXPECT_EQ(resultado.status, 200);
}

TEST_F(ServidorWebTest, ConexoesAlemDoLimiteEsperamUmaThreadLivre) {
  porteiro->segurar = true;
  TConfiguracaoServidorWeb c = Local();
  // Four clients against two workers: after 300 ms exactly two must be inside Atender while the
  // other two wait.
  c.maxConexoes = 2;
  Iniciar(c);
  std::vector<Resposta> resultados(4);
  std::vector<std::thread> clientes;
  for (size_t i = 0; i < resultados.size(); ++i) {
    clientes.emplace_back([&, i] { resultados[i] = Chamar(Envelope("PING", "{}", "t")); });
  }
  ASSERT_TRUE(porteiro->EsperarEmCurso(2));
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(porteiro->m);
    EXPECT_EQ(porteiro->emCurso, 2);
  }
  porteiro->Liberar();
  for (auto& t : clientes) t.join();
  for (auto& r : resultados) {
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
  }
  // The peak of 2 shows the limit held throughout, even after the release.
  EXPECT_EQ(porteiro->maximoEmCurso, 2);
  EXPECT_EQ(porteiro->Chamadas(), 4);
}

TEST_F(ServidorWebTest, ConexaoOciosaFechaNoFimDoKeepAliveSemOcuparTrabalhador) {
  TConfiguracaoServidorWeb c = Local();
  c.maxConexoes = 1;
  // A 1 s keep-alive: still open after 300 ms and after the second call, then closed within 5 s.
  c.keepAlive = 1s;
  Iniciar(c);
  vorzo::teste::ConexaoTcp ociosa(servidor->Porta());
  ASSERT_TRUE(ociosa.Enviar(PedidoHttp(Envelope("PING", "{}", "t"))));
  std::string recebido;
  EXPECT_FALSE(ociosa.AguardarFechamento(300ms, &recebido));
  EXPECT_EQ(recebido.rfind("HTTP/1.1 200", 0), 0u) << recebido;
  // The idle connection holds no worker: the only one serves another terminal at once.
  auto r = Chamar(Envelope("PING", "{}", "t"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(ociosa.AguardarFechamento(0ms));
  EXPECT_TRUE(ociosa.AguardarFechamento(5s));
  EXPECT_EQ(porteiro->Chamadas(), 2);
}

// Each stage's deadline counts from the request's first byte, however steadily the bytes come.
TEST_F(ServidorWebTest, PedidoLentoEFechadoNoPrazoDaSuaEtapa) {
  struct Caso {
    const char* nome;
    std::string inicio;   // sent at once
    std::string gotejar;  // then one byte every 100 ms
    std::chrono::milliseconds minimo, maximo;
  };
  TConfiguracaoServidorWeb c = Local();
  // Headers get 1 s and the body 2 s. The long intervaloQuedas means only the stop writes the drop
  // report. Header-stage cases expect a close at 800 to 1800 ms, and body-stage cases at 1800 to
  // 2800 ms.
  c.prazoCabecalhos = 1s;
  c.prazoCorpo = 2s;
  c.intervaloQuedas = 600s;
  const std::string corpo = Envelope("PING", "{}", "t");
  const std::vector<Caso> casos = {
      {"nada enviado", "", "", 800ms, 1800ms},
      {"cabecalhos a conta-gotas", "", PedidoHttp(corpo), 800ms, 1800ms},
      {"corpo a conta-gotas", PedidoHttp(corpo).substr(0, PedidoHttp(corpo).size() - corpo.size()), corpo, 1800ms,
       2800ms},
      {"PUT sem corpo", "PUT /soap HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n", "", 1800ms, 2800ms},
  };
  Iniciar(c);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const uint64_t quedasAntes = servidor->QuedasPorPrazo();
    vorzo::teste::ConexaoTcp conexao(servidor->Porta());
    ASSERT_TRUE(conexao.Conectada());
    const auto inicio = std::chrono::steady_clock::now();
    if (!caso.inicio.empty()) {
      ASSERT_TRUE(conexao.Enviar(caso.inicio));
    }
    bool fechada = false;
    // Each pass sends one more byte and then waits up to 100 ms for a close. Bytes keep arriving
    // throughout, so only a deadline counted from the first byte can end the connection. The loop
    // itself gives up at 5 s.
    for (size_t i = 0; !fechada && std::chrono::steady_clock::now() - inicio < 5s; ++i) {
      if (i < caso.gotejar.size()) {
        conexao.Enviar(caso.gotejar.substr(i, 1));
      }
      fechada = conexao.AguardarFechamento(100ms);
    }
    const auto duracao = std::chrono::steady_clock::now() - inicio;
    EXPECT_TRUE(fechada);
    EXPECT_GE(duracao, caso.minimo);
    EXPECT_LE(duracao, caso.maximo);
    // Each case must add exactly one to QuedasPorPrazo; Aguardar polls for up to 1 s.
    EXPECT_TRUE(vorzo::teste::Aguardar([&] { return servidor->QuedasPorPrazo() == quedasAntes + 1; }, 1s));
  }
  EXPECT_EQ(porteiro->Chamadas(), 0);
  // One line for all of them, not one per connection (the stop reports what the interval had not).
  EXPECT_EQ(Log().find("conexoes encerradas por prazo"), std::string::npos);
  servidor->Parar();
  const std::string log = Log();
  const size_t linha = log.find("conexoes encerradas por prazo");
  ASSERT_NE(linha, std::string::npos) << log;
  EXPECT_EQ(log.find("conexoes encerradas por prazo", linha + 1), std::string::npos) << log;
  // The single report must count all four cases.
  EXPECT_NE(log.find("desde o ultimo relato: 4", linha), std::string::npos) << log;
}

TEST_F(ServidorWebTest, ConexoesLentasNaoOcupamOsTrabalhadores) {
  TConfiguracaoServidorWeb c = Local();
  c.maxConexoes = 1;
  Iniciar(c);
  std::vector<std::unique_ptr<vorzo::teste::ConexaoTcp>> lentas;
  // Fifty connections each send only a request line and one header. Five complete calls must still
  // be served by the one worker.
  for (int i = 0; i < 50; ++i) {
    lentas.push_back(std::make_unique<vorzo::teste::ConexaoTcp>(servidor->Porta()));
    ASSERT_TRUE(lentas.back()->Enviar("POST /soap HTTP/1.1\r\nHost: x\r\n"));
  }
  for (int i = 0; i < 5; ++i) {
    auto r = Chamar(Envelope("PING", "{}", "t"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
  }
  // Answered while every slow connection is still open, waiting for the rest of its headers.
  for (auto& l : lentas) {
    EXPECT_FALSE(l->AguardarFechamento(0ms));
  }
  EXPECT_EQ(porteiro->Chamadas(), 5);
}

// ---- Settings ----

TEST(ServidorWebConfiguracao, LeSecaoServidorWebEValoresInvalidosFicamNoPadrao) {
  vorzo::teste::RaizTemporaria raiz;
  struct Caso {
    const char* ini;
    const char* endereco;
    int porta;
    int maxConexoes;
  };
  const std::vector<Caso> casos = {
      {"", "0.0.0.0", 7080, 64},
      {"[SERVIDOR_WEB]\nPORTA=8081\nENDERECO=127.0.0.1\nMAX_CONEXOES=16\n", "127.0.0.1", 8081, 16},
      {"[servidor_web]\nporta= 9000 \n", "0.0.0.0", 9000, 64},
      {"[SERVIDOR_WEB]\nPORTA=abc\nMAX_CONEXOES=0\n", "0.0.0.0", 7080, 64},
      {"[SERVIDOR_WEB]\nPORTA=70000\nMAX_CONEXOES=-3\n", "0.0.0.0", 7080, 64},
      {"[SERVIDOR_WEB]\nPORTA=0\nMAX_CONEXOES=5000\n", "0.0.0.0", 7080, 64},
      {"[SERVIDOR_WEB]\nPORTA=80x\nENDERECO=\n", "0.0.0.0", 7080, 64},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ini);
    // DeTexto parses the INI from a string, so no file is read.
    const auto cfg = vorzo::LerConfiguracaoServidorWeb(vorzo::TIniArquivo::DeTexto(c.ini));
    EXPECT_EQ(cfg.endereco, c.endereco);
    EXPECT_EQ(cfg.porta, c.porta);
    EXPECT_EQ(cfg.maxConexoes, c.maxConexoes);
  }
}

TEST(ServidorWebConfiguracao, LinhaDeComandoSobrepoeOArquivo) {
  struct Caso {
    std::vector<std::string> argumentos;
    bool aceita;
    const char* endereco;
    int porta;
  };
  // porta 8081 stands for a value already read from the file. Per these cases, --porta and
  // --endereco override it and "LOGANTIGO" is ignored. --porta=0 is accepted here, though 0 from
  // the file is not, while non-numeric, 65536 or empty values throw Erro.
  const std::vector<Caso> casos = {
      {{}, true, "0.0.0.0", 8081},
      {{"--porta=9100"}, true, "0.0.0.0", 9100},
      {{"--porta=0", "--endereco=127.0.0.1"}, true, "127.0.0.1", 0},
      {{"LOGANTIGO", "--porta=9100"}, true, "0.0.0.0", 9100},
      {{"--porta=abc"}, false, "", 0},
      {{"--porta=65536"}, false, "", 0},
      {{"--porta="}, false, "", 0},
      {{"--endereco="}, false, "", 0},
  };
  for (const Caso& c : casos) {
    TConfiguracaoServidorWeb cfg;
    cfg.porta = 8081;
    if (!c.aceita) {
      EXPECT_THROW(vorzo::AplicarLinhaComandoServidorWeb(cfg, c.argumentos), vorzo::Erro);
      continue;
    }
    vorzo::AplicarLinhaComandoServidorWeb(cfg, c.argumentos);
    EXPECT_EQ(cfg.endereco, c.endereco);
    EXPECT_EQ(cfg.porta, c.porta);
  }
}

}  // namespace
