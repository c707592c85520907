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
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace {
using namespace std::chrono_literals;
using vorzo::TConfiguracaoServidorWeb;
using vorzo::TRotaWeb;
using vorzo::TServidorWeb;
using vorzo::soap::TChamadaWebchamada;
using vorzo::teste::PortaAceita;

constexpr const char* kUrn = "urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer";
constexpr const char* kTipoXml = "text/xml; charset=\"utf-8\"";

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
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  std::optional<std::string> achado;
  std::function<void(xmlNode*)> visitar = [&](xmlNode* n) {
    for (; n && !achado; n = n->next) {
      if (n->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char*>(n->name)) {
        xmlChar* t = xmlNodeGetContent(n);
        achado = t ? reinterpret_cast<const char*>(t) : "";
        xmlFree(t);
        return;
      }
      visitar(n->children);
    }
  };
  visitar(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  return achado;
}

// The stand-in for the dispatcher: records the calls, can hold them until released, can fail.
struct Porteiro {
  std::mutex m;
  std::condition_variable cv;
  bool segurar = false;
  int emCurso = 0;
  int maximoEmCurso = 0;
  int chamadas = 0;
  TChamadaWebchamada ultima;
  std::string resposta = "{\"RET\":0}";
  std::function<void()> falha;

  std::string Atender(const TChamadaWebchamada& c) {
    std::unique_lock lock(m);
    ++chamadas;
    ultima = c;
    ++emCurso;
    maximoEmCurso = std::max(maximoEmCurso, emCurso);
    cv.notify_all();
    cv.wait(lock, [&] { return !segurar; });
    --emCurso;
    cv.notify_all();
    if (falha) {
      auto f = falha;
      lock.unlock();
      f();
    }
    return resposta;
  }
  bool EsperarEmCurso(int n, std::chrono::milliseconds limite = 10s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limite, [&] { return emCurso >= n; });
  }
  void Liberar() {
    std::lock_guard lock(m);
    segurar = false;
    cv.notify_all();
  }
  int Chamadas() {
    std::lock_guard lock(m);
    return chamadas;
  }
};

struct Resposta {
  bool ok = false;
  int status = 0;
  std::string body;
  std::string tipo;
};

TConfiguracaoServidorWeb Local() {
  TConfiguracaoServidorWeb c;
  c.endereco = "127.0.0.1";
  c.porta = 0;
  return c;
}

class ServidorWebTest : public ::testing::Test {
 protected:
  void Iniciar(TConfiguracaoServidorWeb c = Local()) {
    auto p = porteiro;
    servidor = std::make_unique<TServidorWeb>(c, [p](const TChamadaWebchamada& ch) { return p->Atender(ch); });
    servidor->Iniciar();
  }
  httplib::Client Cliente() {
    httplib::Client c("127.0.0.1", servidor->Porta());
    c.set_read_timeout(20, 0);
    c.set_connection_timeout(5, 0);
    return c;
  }
  Resposta Chamar(const std::string& corpo, const std::string& caminho = "/soap/IZelvanoVorzoServer") {
    auto c = Cliente();
    auto r = c.Post(caminho.c_str(), corpo, "text/xml; charset=utf-8");
    if (!r) return {};
    return {true, r->status, r->body, r->get_header_value("Content-Type")};
  }
  std::string Log() { return vorzo::teste::LerLog(); }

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
  const std::vector<Caso> casos = {
      {"/soap/IZelvanoVorzoServer", TRotaWeb::Soap}, {"/SOAP", TRotaWeb::Soap},
      {"/SoApX", TRotaWeb::Soap},                    {"soap", TRotaWeb::Soap},
      {"/wsdl/IZelvanoVorzoServer", TRotaWeb::Wsdl}, {"/WSDL", TRotaWeb::Wsdl},
      {"/", TRotaWeb::Informacao},                   {"", TRotaWeb::Informacao},
      {"/soa", TRotaWeb::Informacao},                {"/xsoap", TRotaWeb::Informacao},
      {"//soap", TRotaWeb::Informacao},              {"/index.html", TRotaWeb::Informacao},
  };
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
  porteiro->resposta = "{\"RET\":1,\"MEN\":\"a<b & \xC3\xA7\"}";
  Iniciar();
  auto r = Chamar(Envelope("PING", "{\"A\":\"<x>\"}", "meu-token"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.tipo, kTipoXml);
  EXPECT_EQ(porteiro->ultima.funcao, "PING");
  EXPECT_EQ(porteiro->ultima.parametro, "{\"A\":\"<x>\"}");
  EXPECT_EQ(porteiro->ultima.token, "meu-token");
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
  const std::string envelope = Envelope("PING", "{}", "TOKEN-QUE-NAO-VAI-AO-LOG");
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
      porteiro->falha = c.falha;
    }
    auto r = Chamar(c.corpo);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.tipo, kTipoXml);
    EXPECT_EQ(TextoElemento(r.body, "faultcode"), c.codigo) << r.body;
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
  const std::string grande(vorzo::soap::kTamanhoMaximoCorpo + 1, 'x');
  auto r = Chamar(grande);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(porteiro->Chamadas(), 0);
}

// ---- Binding ----

TEST_F(ServidorWebTest, SegundoServidorNaMesmaPortaNaoInicia) {
  Iniciar();
  TConfiguracaoServidorWeb c = Local();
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

TEST_F(ServidorWebTest, PararFechaAPortaEEsperaAChamadaEmCurso) {
  porteiro->segurar = true;
  Iniciar();
  const int porta = servidor->Porta();
  Resposta resultado;
  std::thread cliente([&] { resultado = Chamar(Envelope("PING", "{}", "t")); });
  ASSERT_TRUE(porteiro->EsperarEmCurso(1));

  std::atomic<bool> parou{false};
  bool drenada = false;
  std::thread parada([&] {
    drenada = servidor->Parar();
    parou = true;
  });
  // Closed for new connections while the call still runs.
  for (int i = 0; i < 200 && PortaAceita(porta); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(PortaAceita(porta));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(parou);

  porteiro->Liberar();
  cliente.join();
  parada.join();
  EXPECT_TRUE(drenada);
  ASSERT_TRUE(resultado.ok);
  EXPECT_EQ(resultado.status, 200);
  EXPECT_EQ(TextoElemento(resultado.body, "return"), "{\"RET\":0}");
}

TEST_F(ServidorWebTest, PararDesisteDaChamadaQuePassaDoLimite) {
  porteiro->segurar = true;
  TConfiguracaoServidorWeb c = Local();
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
  EXPECT_EQ(porteiro->maximoEmCurso, 2);
  EXPECT_EQ(porteiro->Chamadas(), 4);
}

TEST_F(ServidorWebTest, ConexaoOciosaLiberaSuaThreadNoFimDoKeepAlive) {
  TConfiguracaoServidorWeb c = Local();
  c.maxConexoes = 1;
  c.keepAlive = 1s;
  Iniciar(c);
  httplib::Client ocioso("127.0.0.1", servidor->Porta());
  ocioso.set_keep_alive(true);
  auto r1 = ocioso.Post("/soap", Envelope("PING", "{}", "t"), "text/xml");
  ASSERT_TRUE(r1);
  // The idle connection holds the only thread; a second terminal gets in once it times out.
  const auto inicio = std::chrono::steady_clock::now();
  auto r2 = Chamar(Envelope("PING", "{}", "t"));
  const auto duracao = std::chrono::steady_clock::now() - inicio;
  ASSERT_TRUE(r2.ok);
  EXPECT_EQ(r2.status, 200);
  EXPECT_GE(duracao, 500ms);
  EXPECT_LT(duracao, 3s);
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
