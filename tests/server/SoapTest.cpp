#include "server/Soap.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/Suporte.hpp"

namespace {
namespace fs = std::filesystem;
using vorzo::soap::ErroSoap;
using vorzo::soap::TChamadaWebchamada;

constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kXsi = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kXsd = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kUrn = "urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer";
constexpr const char* kWsdl = "http://schemas.xmlsoap.org/wsdl/";
constexpr const char* kWsdlSoap = "http://schemas.xmlsoap.org/wsdl/soap/";

void Substituir(std::string& texto, const std::string& de, const std::string& para) {
  for (auto p = texto.find(de); p != std::string::npos; p = texto.find(de, p + para.size())) {
    texto.replace(p, de.size(), para);
  }
}

// ---- reading a document back with libxml2 ----

struct Xml {
  struct Libera {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
  };
  std::unique_ptr<xmlDoc, Libera> doc;
  explicit Xml(const std::string& texto)
      : doc(xmlReadMemory(texto.data(), static_cast<int>(texto.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}
  xmlNode* raiz() const { return xmlDocGetRootElement(doc.get()); }
};

std::string Nome(const xmlNode* n) { return n && n->name ? reinterpret_cast<const char*>(n->name) : ""; }
std::string Ns(const xmlNode* n) { return n && n->ns ? reinterpret_cast<const char*>(n->ns->href) : ""; }

std::vector<xmlNode*> Filhos(const xmlNode* pai, const std::string& nome = "") {
  std::vector<xmlNode*> v;
  for (xmlNode* n = pai ? pai->children : nullptr; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && (nome.empty() || Nome(n) == nome)) v.push_back(n);
  }
  return v;
}

xmlNode* Filho(const xmlNode* pai, const std::string& nome) {
  auto v = Filhos(pai, nome);
  return v.empty() ? nullptr : v.front();
}

std::string Conteudo(const xmlNode* n) {
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

std::string Atributo(xmlNode* n, const char* nome, const char* ns = nullptr) {
  xmlChar* v = ns ? xmlGetNsProp(n, BAD_CAST nome, BAD_CAST ns) : xmlGetNoNsProp(n, BAD_CAST nome);
  std::string s = v ? reinterpret_cast<const char*>(v) : "<ausente>";
  xmlFree(v);
  return s;
}

// ---- LerChamada: envelopes that must be read ----

struct CasoAceito {
  const char* nome;
  std::string corpo;
  TChamadaWebchamada esperado;
};

const std::string kCabecalhoToolkit =
    R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" )"
    R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
    R"(xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/">)";

std::vector<CasoAceito> CasosAceitos() {
  return {
      {"toolkit", R"(<?xml version="1.0" encoding="utf-8"?>)" + kCabecalhoToolkit +
                      R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
  <NS1:webchamada xmlns:NS1="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer">
   <funcao xsi:type="xsd:string">PING</funcao>
   <parametro xsi:type="xsd:string">{}</parametro>
   <token xsi:type="xsd:string">abc123</token>
  </NS1:webchamada>
 </SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       {"PING", "{}", "abc123"}},
      {"soapenv e ns sem xsi:type, parametros fora de ordem",
       R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Header/>)"
       R"(<soapenv:Body><ns:webchamada xmlns:ns="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer">)"
       R"(<token>t</token><parametro>p</parametro><funcao>f</funcao></ns:webchamada></soapenv:Body></soapenv:Envelope>)",
       {"f", "p", "t"}},
      {"soap e operacao sem namespace",
       R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>)"
       R"(<webchamada><funcao>PING</funcao><parametro>{}</parametro><token>x</token></webchamada>)"
       R"(</soap:Body></soap:Envelope>)",
       {"PING", "{}", "x"}},
      {"namespace padrao no envelope e na operacao",
       R"(<Envelope xmlns="http://schemas.xmlsoap.org/soap/envelope/"><Body>)"
       R"(<webchamada xmlns="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer"><funcao>A</funcao>)"
       R"(<parametro>B</parametro><token>C</token></webchamada></Body></Envelope>)",
       {"A", "B", "C"}},
      {"parametros qualificados com o prefixo da operacao",
       R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
       R"(<NS1:webchamada xmlns:NS1="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer"><NS1:funcao>A</NS1:funcao>)"
       R"(<NS1:parametro>B</NS1:parametro><NS1:token>C</NS1:token></NS1:webchamada></s:Body></s:Envelope>)",
       {"A", "B", "C"}},
      {"xsi:type do esquema de 1999 e SOAP-ENC:string",
       R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" )"
       R"(xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance" xmlns:xsd="http://www.w3.org/1999/XMLSchema" )"
       R"(xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body>)"
       R"(<m:webchamada xmlns:m="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer">)"
       R"(<funcao xsi:type="xsd:string">A</funcao><parametro xsi:type="SOAP-ENC:string">B</parametro>)"
       R"(<token xsi:type="xsd:string">C</token></m:webchamada></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       {"A", "B", "C"}},
      {"xsi:nil, xsi:null de 1999 e token ausente",
       kCabecalhoToolkit + R"(<SOAP-ENV:Body><NS1:webchamada xmlns:NS1="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer" )"
                           R"(xmlns:x99="http://www.w3.org/1999/XMLSchema-instance">)"
                           R"(<funcao xsi:type="xsd:string">PING</funcao>)"
                           R"(<parametro xsi:nil="true">ignorado</parametro></NS1:webchamada>)"
                           R"(</SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       {"PING", "", ""}},
      {"xsi:null=1 do esquema de 1999 e nil falso",
       kCabecalhoToolkit + R"(<SOAP-ENV:Body><NS1:webchamada xmlns:NS1="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer" )"
                           R"(xmlns:x99="http://www.w3.org/1999/XMLSchema-instance">)"
                           R"(<funcao xsi:nil="false">F</funcao><parametro x99:null="1">x</parametro>)"
                           R"(<token nil="true">sem namespace nao e nil</token></NS1:webchamada>)"
                           R"(</SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       {"F", "", "sem namespace nao e nil"}},
      {"multiRef por href, inclusive encadeado e nulo",
       kCabecalhoToolkit + R"(<SOAP-ENV:Body><NS1:webchamada xmlns:NS1="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer">)"
                           R"(<funcao href="#id0"/><parametro href="#id1"/><token href="#id3"/></NS1:webchamada>)"
                           R"(<multiRef id="id0" SOAP-ENC:root="0" xsi:type="xsd:string">PING</multiRef>)"
                           R"(<multiRef id="id1" href="#id2"/>)"
                           R"(<wrapper><multiRef id="id2" xsi:type="xsd:string">{"a":1}</multiRef></wrapper>)"
                           R"(<multiRef id="id3" xsi:nil="1"/>)"
                           R"(</SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       {"PING", R"({"a":1})", ""}},
      {"JSON com entidades e referencias de caractere",
       kCabecalhoToolkit + R"(<SOAP-ENV:Body><NS1:webchamada xmlns:NS1="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer">)"
                           R"(<funcao>GRAVAR</funcao>)"
                           R"(<parametro>{&quot;NOME&quot;:&quot;Jos&#233; &lt;a&gt; &amp; &apos;b&apos; &#x20AC;&quot;}</parametro>)"
                           R"(<token>t&amp;k</token></NS1:webchamada></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       {"GRAVAR", "{\"NOME\":\"José <a> & 'b' €\"}", "t&k"}},
      {"CDATA, sozinho e misturado com texto",
       kCabecalhoToolkit + R"(<SOAP-ENV:Body><NS1:webchamada xmlns:NS1="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer">)"
                           R"(<funcao><![CDATA[PING]]></funcao>)"
                           R"(<parametro><![CDATA[{"x":"<b>&amp;</b>"}]]></parametro>)"
                           R"(<token>a<![CDATA[<&>]]>b</token></NS1:webchamada></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       {"PING", R"({"x":"<b>&amp;</b>"})", "a<&>b"}},
      {"texto exato: brancos, tab e CR por referencia",
       kCabecalhoToolkit + "<SOAP-ENV:Body><NS1:webchamada xmlns:NS1=\"" + kUrn + "\">" +
           "<funcao> PING </funcao><parametro>\t{ }\r\n&#13;\n</parametro><token></token>"
           "</NS1:webchamada></SOAP-ENV:Body></SOAP-ENV:Envelope>",
       {" PING ", "\t{ }\n\r\n", ""}},
      {"UTF-8 fora do ASCII", kCabecalhoToolkit + "<SOAP-ENV:Body><NS1:webchamada xmlns:NS1=\"" + kUrn + "\">" +
                                  "<funcao>PING</funcao><parametro>{\"D\":\"Ação São João 😀\"}</parametro>"
                                  "<token>ç</token></NS1:webchamada></SOAP-ENV:Body></SOAP-ENV:Envelope>",
       {"PING", "{\"D\":\"Ação São João 😀\"}", "ç"}},
      {"ISO-8859-1 declarado vira UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kCabecalhoToolkit + "<SOAP-ENV:Body><NS1:webchamada xmlns:NS1=\"" +
           kUrn + "\"><funcao>PING</funcao><parametro>Jos\xE9</parametro><token>x</token>"
                  "</NS1:webchamada></SOAP-ENV:Body></SOAP-ENV:Envelope>",
       {"PING", "José", "x"}},
      {"SOAP 1.2",
       R"(<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope"><env:Body>)"
       R"(<m:webchamada xmlns:m="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer"><funcao>A</funcao>)"
       R"(<parametro>B</parametro><token>C</token></m:webchamada></env:Body></env:Envelope>)",
       {"A", "B", "C"}},
      {"primeiro parametro repetido vale; comentarios e PI ignorados",
       R"(<!-- antes --><?algo x?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>)"
       R"(<!-- c --><webchamada><funcao>A<!-- nao entra -->B</funcao><funcao>X</funcao>)"
       R"(<parametro>P</parametro><token>T</token></webchamada></soap:Body></soap:Envelope>)",
       {"AB", "P", "T"}},
  };
}

TEST(SoapLerChamada, AceitaAsFormasDosClientes) {
  for (const auto& caso : CasosAceitos()) {
    SCOPED_TRACE(caso.nome);
    TChamadaWebchamada c;
    ASSERT_NO_THROW(c = vorzo::soap::LerChamada(caso.corpo));
    EXPECT_EQ(c.funcao, caso.esperado.funcao);
    EXPECT_EQ(c.parametro, caso.esperado.parametro);
    EXPECT_EQ(c.token, caso.esperado.token);
  }
}

// ---- LerChamada: envelopes that must be refused ----

// Every refused body carries this token; no message may repeat it.
constexpr const char* kTokenSecreto = "TOKEN-SECRETO-9f8e";

std::string ComToken(const std::string& operacao) {
  return kCabecalhoToolkit + "<SOAP-ENV:Body>" + operacao + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}
std::string Webchamada(const std::string& dentro) {
  return std::string("<NS1:webchamada xmlns:NS1=\"") + kUrn + "\">" + dentro + "</NS1:webchamada>";
}

struct CasoRecusado {
  const char* nome;
  std::string corpo;  // %ARQUIVO% stands for a file holding a secret
  const char* mensagem;
};

const std::string kRisadas = [] {
  std::string s = "<?xml version=\"1.0\"?><!DOCTYPE SOAP-ENV:Envelope [<!ENTITY lol \"lol\">";
  std::string anterior = "lol";
  for (int i = 1; i <= 9; ++i) {
    const std::string nome = "lol" + std::to_string(i);
    s += "<!ENTITY " + nome + " \"";
    for (int k = 0; k < 10; ++k) s += "&" + anterior + ";";
    s += "\">";
    anterior = nome;
  }
  s += "]>" + ComToken(Webchamada("<funcao>&lol9;</funcao><token>" + std::string(kTokenSecreto) + "</token>"));
  return s;
}();

// An envelope declaring a multi-byte encoding with bytes no such text has: libxml2's converter
// reports them, quoted, through its process-wide handlers whatever the parser's options say.
std::string EnvelopeCodificacaoRuim(const char* codificacao) {
  return std::string("<?xml version=\"1.0\" encoding=\"") + codificacao + "\"?>" +
         ComToken(Webchamada("<funcao>" + std::string("\xFF\xFE\x00\x01\x8E\xFF", 6) + "</funcao><token>" +
                             kTokenSecreto + "</token>"));
}

std::vector<CasoRecusado> CasosRecusados() {
  const std::string token = std::string("<token>") + kTokenSecreto + "</token>";
  return {
      {"EUC-JP com bytes invalidos", EnvelopeCodificacaoRuim("EUC-JP"), "inválida"},
      {"Shift_JIS com bytes invalidos", EnvelopeCodificacaoRuim("Shift_JIS"), "inválida"},
      {"ISO-2022-JP com bytes invalidos", EnvelopeCodificacaoRuim("ISO-2022-JP"), "inválida"},
      {"DOCTYPE com entidade interna",
       "<!DOCTYPE x [<!ENTITY t \"PING\">]>" + ComToken(Webchamada("<funcao>&t;</funcao>" + token)),
       "DOCTYPE"},
      {"entidade externa", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file://%ARQUIVO%\">]>" +
                               ComToken(Webchamada("<funcao>PING</funcao><parametro>&e;</parametro>" + token)),
       "DOCTYPE"},
      {"DTD externa", "<!DOCTYPE x SYSTEM \"file://%ARQUIVO%\">" + ComToken(Webchamada(token)), "DOCTYPE"},
      {"entidade de parametro", "<!DOCTYPE x [<!ENTITY % p SYSTEM \"file://%ARQUIVO%\"> %p;]>" +
                                    ComToken(Webchamada(token)),
       "DOCTYPE"},
      {"billion laughs", kRisadas, "DOCTYPE"},
      {"entidade nao declarada", ComToken(Webchamada("<funcao>&nada;</funcao>" + token)), "inválida"},
      {"nao e XML", std::string("funcao=PING&token=") + kTokenSecreto, "inválida"},
      {"JSON", std::string("{\"funcao\":\"PING\",\"token\":\"") + kTokenSecreto + "\"}", "inválida"},
      {"vazio", "", "inválida"},
      {"XML cortado", ComToken(Webchamada(token)).substr(0, 300), "inválida"},
      {"tag errada no fechamento", ComToken("<NS1:webchamada xmlns:NS1=\"urn:x\">" + token + "</NS1:outra>"),
       "inválida"},
      {"prefixo nao declarado", "<soap:Envelope><soap:Body>" + Webchamada(token) + "</soap:Body></soap:Envelope>",
       "inválida"},
      {"envelope de outro namespace",
       "<s:Envelope xmlns:s=\"urn:outro\"><s:Body>" + Webchamada(token) + "</s:Body></s:Envelope>", "inválida"},
      {"sem Body",
       std::string("<s:Envelope xmlns:s=\"") + kSoap11 + "\"><s:Header>" + Webchamada(token) + "</s:Header></s:Envelope>",
       "inválida"},
      {"raiz que nao e Envelope", Webchamada(token), "inválida"},
      {"outra operacao",
       ComToken(std::string("<NS1:consultar xmlns:NS1=\"") + kUrn + "\">" + token + "</NS1:consultar>"),
       "webchamada"},
      {"webchamada de outro namespace",
       ComToken("<x:webchamada xmlns:x=\"urn:outro\"><funcao>PING</funcao>" + token + "</x:webchamada>"),
       "webchamada"},
      {"webchamada no namespace do envelope",
       std::string("<Envelope xmlns=\"") + kSoap11 + "\"><Body><webchamada>" + token + "</webchamada></Body></Envelope>",
       "webchamada"},
      {"Body vazio", ComToken(""), "webchamada"},
      {"href para id inexistente", ComToken(Webchamada("<funcao href=\"#id9\"/>" + token)), "referência"},
      {"href sem #", ComToken(Webchamada("<funcao href=\"id0\"/>" + token) + "<multiRef id=\"id0\">X</multiRef>"),
       "referência"},
      {"href em laco",
       ComToken(Webchamada("<funcao href=\"#a\"/>" + token) + "<m id=\"a\" href=\"#b\"/><m id=\"b\" href=\"#a\"/>"),
       "referência"},
      {"href para si mesmo", ComToken(Webchamada("<funcao id=\"s\" href=\"#s\"/>" + token)), "referência"},
  };
}

class SoapRecusa : public ::testing::Test {
 protected:
  void SetUp() override {
    arquivo_ = pasta_ / "segredo.txt";
    vorzo::teste::GravarArquivo(arquivo_, "CONTEUDO-DO-ARQUIVO-SECRETO");
  }
  vorzo::teste::PastaTemporaria pasta_;
  fs::path arquivo_;
};

TEST_F(SoapRecusa, RecusaSemEcoarOCorpo) {
  for (auto caso : CasosRecusados()) {
    SCOPED_TRACE(caso.nome);
    Substituir(caso.corpo, "%ARQUIVO%", arquivo_.string());
    // libxml2 prints its errors, quoting the input, unless told otherwise: nothing may reach stderr.
    testing::internal::CaptureStderr();
    const auto inicio = std::chrono::steady_clock::now();
    std::string mensagem = "<nada lançado>";
    try {
      vorzo::soap::LerChamada(caso.corpo);
    } catch (const ErroSoap& e) {
      mensagem = e.what();
    }
    const auto duracao = std::chrono::steady_clock::now() - inicio;
    const std::string saidaErro = testing::internal::GetCapturedStderr();
    EXPECT_NE(mensagem.find(caso.mensagem), std::string::npos) << mensagem;
    EXPECT_EQ(mensagem.find(kTokenSecreto), std::string::npos);
    EXPECT_EQ(mensagem.find("CONTEUDO-DO-ARQUIVO"), std::string::npos);
    EXPECT_EQ(saidaErro, "");
    EXPECT_LT(duracao, std::chrono::milliseconds(500));
  }
}

// The service's threads start after the first reader ran: the handlers libxml2 gives a thread it
// meets later must be the project's too.
TEST(SoapLerChamada, ErroDeCodificacaoNumaThreadNovaNaoChegaAoStderr) {
  testing::internal::CaptureStderr();
  std::string mensagem;
  std::thread([&] {
    try {
      vorzo::soap::LerChamada(EnvelopeCodificacaoRuim("EUC-JP"));
    } catch (const ErroSoap& e) {
      mensagem = e.what();
    }
  }).join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(mensagem.find("inválida"), std::string::npos) << mensagem;
}

// The cap counts the whole body: a call exactly at the limit is read, one byte more is not.
TEST(SoapLerChamada, LimiteDoCorpo) {
  const std::string antes = kCabecalhoToolkit + "<SOAP-ENV:Body><NS1:webchamada xmlns:NS1=\"" + kUrn +
                            "\"><funcao>PING</funcao><parametro>";
  const std::string depois = "</parametro><token>t</token>" + std::string("</NS1:webchamada></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  const std::size_t recheio = vorzo::soap::kTamanhoMaximoCorpo - antes.size() - depois.size();
  const std::string noLimite = antes + std::string(recheio, 'x') + depois;
  ASSERT_EQ(noLimite.size(), vorzo::soap::kTamanhoMaximoCorpo);
  EXPECT_EQ(vorzo::soap::LerChamada(noLimite).parametro.size(), recheio);

  const std::string acima = antes + std::string(recheio + 1, 'x') + depois;
  try {
    vorzo::soap::LerChamada(acima);
    ADD_FAILURE() << "corpo acima do limite foi aceito";
  } catch (const ErroSoap& e) {
    EXPECT_NE(std::string(e.what()).find("limite"), std::string::npos) << e.what();
  }
}

// ---- EscreverResposta and EscreverFalha, read back with libxml2 ----

TEST(SoapEscreverResposta, FormaExata) {
  EXPECT_EQ(vorzo::soap::EscreverResposta(R"({"RET":0})"),
            R"(<?xml version="1.0" encoding="utf-8"?>)"
            R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" )"
            R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
            R"(xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/">)"
            R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
            R"(<NS1:webchamadaResponse xmlns:NS1="urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer">)"
            R"(<return xsi:type="xsd:string">{"RET":0}</return></NS1:webchamadaResponse>)"
            R"(</SOAP-ENV:Body></SOAP-ENV:Envelope>)");
}

struct CasoTexto {
  const char* nome;
  std::string texto;
  std::string lido;  // what a reader of the answer gets
};

std::vector<CasoTexto> CasosTexto() {
  return {
      {"JSON simples", R"({"RET":0,"OBJ":[1,2]})", R"({"RET":0,"OBJ":[1,2]})"},
      {"aspas e apostrofos", R"({"MEN":"d'água \"x\""})", R"({"MEN":"d'água \"x\""})"},
      {"marcacao", "<a href=\"x\">&amp; & ]]> </a>", "<a href=\"x\">&amp; & ]]> </a>"},
      {"acentos e 4 bytes", "Ação São João — 😀 ção", "Ação São João — 😀 ção"},
      {"CR, CRLF, LF e tab", "a\rb\r\nc\nd\te", "a\rb\r\nc\nd\te"},
      {"caracteres de controle", std::string("a\x01" "b\x1F" "c\0d\x0B" "e", 9),
       "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD" "e"},
      {"nao caracteres U+FFFE e U+FFFF", "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "x\xEF\xBF\xBDy\xEF\xBF\xBDz"},
      {"byte solto lido como Latin-1", "Jos\xE9!", "José!"},
      {"surrogate codificado", "a\xED\xA0\x80" "b", "a\xC3\xAD\xC2\xA0\xC2\x80" "b"},
      {"vazio", "", ""},
  };
}

TEST(SoapEscreverResposta, RelidaPeloLibxml2) {
  for (const auto& caso : CasosTexto()) {
    SCOPED_TRACE(caso.nome);
    const std::string envelope = vorzo::soap::EscreverResposta(caso.texto);
    Xml xml(envelope);
    xmlNode* raiz = xml.raiz();
    ASSERT_NE(raiz, nullptr) << envelope;
    EXPECT_EQ(Nome(raiz), "Envelope");
    EXPECT_EQ(Ns(raiz), kSoap11);
    auto corpos = Filhos(raiz);
    ASSERT_EQ(corpos.size(), 1u);
    EXPECT_EQ(Nome(corpos[0]), "Body");
    EXPECT_EQ(Ns(corpos[0]), kSoap11);
    auto respostas = Filhos(corpos[0]);
    ASSERT_EQ(respostas.size(), 1u);
    EXPECT_EQ(Nome(respostas[0]), "webchamadaResponse");
    EXPECT_EQ(Ns(respostas[0]), kUrn);
    auto retornos = Filhos(respostas[0]);
    ASSERT_EQ(retornos.size(), 1u);
    xmlNode* retorno = retornos[0];
    EXPECT_EQ(Nome(retorno), "return");
    EXPECT_EQ(Ns(retorno), "");
    // xsi:type="xsd:string" must resolve to the schema's string type.
    EXPECT_EQ(Atributo(retorno, "type", kXsi), "xsd:string");
    xmlNsPtr xsd = xmlSearchNs(xml.doc.get(), retorno, BAD_CAST "xsd");
    ASSERT_NE(xsd, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(xsd->href)), kXsd);
    EXPECT_EQ(Conteudo(retorno), caso.lido);
  }
}

TEST(SoapEscreverFalha, RelidaPeloLibxml2) {
  struct Caso {
    const char* codigo;
    std::string texto;
    std::string lido;
  };
  const std::vector<Caso> casos = {
      {"SOAP-ENV:Server", "Erro ao gravar: <tabela> & \"x\" não existe\r\n", "Erro ao gravar: <tabela> & \"x\" não existe\r\n"},
      {"SOAP-ENV:Client", std::string("Requisição\x02 inválida"), "Requisição\xEF\xBF\xBD inválida"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.codigo);
    const std::string envelope = vorzo::soap::EscreverFalha(caso.codigo, caso.texto);
    EXPECT_EQ(envelope.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
    Xml xml(envelope);
    xmlNode* raiz = xml.raiz();
    ASSERT_NE(raiz, nullptr) << envelope;
    EXPECT_EQ(Nome(raiz), "Envelope");
    EXPECT_EQ(Ns(raiz), kSoap11);
    xmlNode* falha = Filho(Filho(raiz, "Body"), "Fault");
    ASSERT_NE(falha, nullptr) << envelope;
    EXPECT_EQ(Ns(falha), kSoap11);
    ASSERT_EQ(Filhos(falha).size(), 2u);
    EXPECT_EQ(Ns(Filho(falha, "faultcode")), "");
    EXPECT_EQ(Conteudo(Filho(falha, "faultcode")), caso.codigo);
    EXPECT_EQ(Conteudo(Filho(falha, "faultstring")), caso.lido);
  }
}

// ---- the published address ----

TEST(SoapEndereco, EnderecoBaseDoHost) {
  struct Caso {
    const char* host;
    int portaPadrao;
    const char* esperado;  // nullptr: refused
  };
  const std::vector<Caso> casos = {
      {"posto.local:7080", 7080, "http://posto.local:7080"},
      {"posto", 7080, "http://posto:7080"},
      {"posto", 80, "http://posto"},
      {"10.0.0.5:8080", 7080, "http://10.0.0.5:8080"},
      {"POSTO_01:7080", 7080, "http://POSTO_01:7080"},
      {" posto:7080\t", 7080, "http://posto:7080"},
      {"[::1]:7080", 7080, "http://[::1]:7080"},
      {"[fe80::1]", 7080, "http://[fe80::1]:7080"},
      {"", 7080, nullptr},
      {"posto:", 7080, nullptr},
      {"posto:0", 7080, nullptr},
      {"posto:65536", 7080, nullptr},
      {"posto:123456", 7080, nullptr},
      {"posto:80:80", 7080, nullptr},
      {"posto:8a", 7080, nullptr},
      {"pos to", 7080, nullptr},
      {"posto/soap", 7080, nullptr},
      {"usuario@posto", 7080, nullptr},
      {"evil\"/><x y=\"", 7080, nullptr},
      {"a&b", 7080, nullptr},
      {"[::1", 7080, nullptr},
      {"[zz::1]", 7080, nullptr},
      {"[::1]x", 7080, nullptr},
      {"posto", 0, nullptr},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.host);
    if (caso.esperado) {
      EXPECT_EQ(vorzo::soap::EnderecoBaseDoHost(caso.host, caso.portaPadrao), caso.esperado);
    } else {
      EXPECT_THROW(vorzo::soap::EnderecoBaseDoHost(caso.host, caso.portaPadrao), ErroSoap);
    }
  }
}

TEST(SoapEndereco, WsdlEPaginaRecusamEnderecoForaDaForma) {
  for (const char* base : {"", "posto:7080", "ftp://posto", "http://", "http://posto/caminho", "http://po\"sto",
                           "http://posto:7080?x=1", "javascript:alert(1)"}) {
    SCOPED_TRACE(base);
    EXPECT_THROW(vorzo::soap::GerarWsdl(base), ErroSoap);
    if (*base) {
      EXPECT_THROW(vorzo::soap::PaginaInformacao(base), ErroSoap);
    }
  }
}

// ---- the WSDL ----

TEST(SoapWsdl, EstruturaRpcEncoded) {
  Xml xml(vorzo::soap::GerarWsdl("http://posto:7080"));
  xmlNode* def = xml.raiz();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(Nome(def), "definitions");
  EXPECT_EQ(Ns(def), kWsdl);
  EXPECT_EQ(Atributo(def, "targetNamespace"), "http://tempuri.org/");

  std::vector<std::string> mensagens;
  for (xmlNode* m : Filhos(def, "message")) {
    std::string partes;
    for (xmlNode* p : Filhos(m, "part")) partes += Atributo(p, "name") + ":" + Atributo(p, "type") + " ";
    mensagens.push_back(Atributo(m, "name") + " " + partes);
  }
  EXPECT_EQ(mensagens, (std::vector<std::string>{"webchamada0Request funcao:xs:string parametro:xs:string token:xs:string ",
                                                 "webchamada0Response return:xs:string "}));
  xmlNsPtr xs = xmlSearchNs(xml.doc.get(), def, BAD_CAST "xs");
  ASSERT_NE(xs, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(xs->href)), kXsd);

  xmlNode* portType = Filho(def, "portType");
  ASSERT_NE(portType, nullptr);
  EXPECT_EQ(Atributo(portType, "name"), "IZelvanoVorzoServer");
  EXPECT_EQ(Atributo(Filho(portType, "operation"), "name"), "webchamada");

  xmlNode* binding = Filho(def, "binding");
  ASSERT_NE(binding, nullptr);
  xmlNode* soapBinding = Filho(binding, "binding");
  ASSERT_NE(soapBinding, nullptr);
  EXPECT_EQ(Ns(soapBinding), kWsdlSoap);
  EXPECT_EQ(Atributo(soapBinding, "style"), "rpc");
  xmlNode* op = Filho(binding, "operation");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(Atributo(Filho(op, "operation"), "soapAction"), "urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer#webchamada");
  for (const char* direcao : {"input", "output"}) {
    SCOPED_TRACE(direcao);
    xmlNode* body = Filho(Filho(op, direcao), "body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(Ns(body), kWsdlSoap);
    EXPECT_EQ(Atributo(body, "use"), "encoded");
    EXPECT_EQ(Atributo(body, "namespace"), kUrn);
    EXPECT_EQ(Atributo(body, "encodingStyle"), "http://schemas.xmlsoap.org/soap/encoding/");
  }

  xmlNode* servico = Filho(def, "service");
  ASSERT_NE(servico, nullptr);
  EXPECT_EQ(Atributo(servico, "name"), "IZelvanoVorzoServerservice");
  xmlNode* endereco = Filho(Filho(servico, "port"), "address");
  ASSERT_NE(endereco, nullptr);
  EXPECT_EQ(Atributo(endereco, "location"), "http://posto:7080/soap/IZelvanoVorzoServer");
}

// Runs a script under Debian's python3 and gives its standard output.
std::string RodarPython(const fs::path& script, const fs::path& pasta, int& codigo) {
  const std::string comando = "/usr/bin/python3 '" + script.string() + "' '" + pasta.string() + "' 2>&1";
  std::FILE* f = ::popen(comando.c_str(), "r");
  if (!f) {
    codigo = -1;
    return {};
  }
  std::string saida;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) saida.append(buf, n);
  const int rc = ::pclose(f);
  codigo = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return saida;
}

constexpr const char* kScriptZeep = R"PY(
import json, sys
from lxml import etree
from zeep import Client

pasta = sys.argv[1]
entrada = json.load(open(pasta + '/entrada.json', encoding='utf-8'))
client = Client(pasta + '/servico.wsdl')
binding = client.service._binding
op = binding._operations['webchamada']
res = {
    'assinatura': op.name + '(' + op.input.signature(as_output=False) + ') -> ' + op.output.signature(as_output=True),
    'soapAction': op.soapaction,
    'endereco': client.service._binding_options['address'],
}
pedido = client.create_message(client.service, 'webchamada', funcao=entrada['funcao'],
                               parametro=entrada['parametro'], token=entrada['token'])
open(pasta + '/pedido.xml', 'wb').write(etree.tostring(pedido, xml_declaration=True, encoding='utf-8'))

class Resposta:
    def __init__(self, status, arquivo):
        self.status_code = status
        self.content = open(arquivo, 'rb').read()
        self.headers = {'Content-Type': 'text/xml; charset="utf-8"'}
        self.encoding = 'utf-8'

res['retorno'] = binding.process_reply(client, op, Resposta(200, pasta + '/resposta.xml'))
try:
    binding.process_reply(client, op, Resposta(500, pasta + '/falha.xml'))
    res['falha'] = None
except Exception as e:
    res['falha'] = {'tipo': type(e).__name__, 'mensagem': e.message, 'codigo': e.code}
json.dump(res, open(pasta + '/saida.json', 'w', encoding='utf-8'))
)PY";

// A SOAP client nobody here wrote reads the WSDL, builds its own request (which LerChamada must
// accept) and reads the answer and the fault back.
TEST(SoapWsdl, ClienteZeep) {
  vorzo::teste::PastaTemporaria pasta;
  const std::string parametro = "{\"NOME\":\"Ação <x> & 'y'\",\"OBS\":\"linha1\r\nlinha2\"}";
  const std::string retorno = "{\"RET\":0,\"MEN\":\"Conclusão <ok> & \\\"feito\\\"\r\n\"}";
  nlohmann::ordered_json entrada = {{"funcao", "PING"}, {"parametro", parametro}, {"token", "t&k<\"z\">"}};
  vorzo::teste::GravarArquivo(pasta / "entrada.json", entrada.dump());
  vorzo::teste::GravarArquivo(pasta / "servico.wsdl", vorzo::soap::GerarWsdl("http://127.0.0.1:7080"));
  vorzo::teste::GravarArquivo(pasta / "resposta.xml", vorzo::soap::EscreverResposta(retorno));
  vorzo::teste::GravarArquivo(pasta / "falha.xml", vorzo::soap::EscreverFalha("SOAP-ENV:Server", "Falhou: <x> & ç"));
  vorzo::teste::GravarArquivo(pasta / "teste_zeep.py", kScriptZeep);

  int codigo = 0;
  const std::string saida = RodarPython(pasta / "teste_zeep.py", pasta.caminho(), codigo);
  ASSERT_EQ(codigo, 0) << "zeep (python3-zeep under /usr/bin/python3) failed:\n" << saida;

  const auto res = nlohmann::json::parse(vorzo::teste::LerArquivoInteiro(pasta / "saida.json"));
  EXPECT_EQ(res["assinatura"], "webchamada(funcao: xsd:string, parametro: xsd:string, token: xsd:string) -> return: xsd:string");
  EXPECT_EQ(res["soapAction"], "urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer#webchamada");
  EXPECT_EQ(res["endereco"], "http://127.0.0.1:7080/soap/IZelvanoVorzoServer");
  EXPECT_EQ(res["retorno"], retorno);
  ASSERT_TRUE(res["falha"].is_object()) << res.dump();
  EXPECT_EQ(res["falha"]["tipo"], "Fault");
  EXPECT_EQ(res["falha"]["codigo"], "SOAP-ENV:Server");
  EXPECT_EQ(res["falha"]["mensagem"], "Falhou: <x> & ç");

  const TChamadaWebchamada chamada = vorzo::soap::LerChamada(vorzo::teste::LerArquivoInteiro(pasta / "pedido.xml"));
  EXPECT_EQ(chamada.funcao, "PING");
  EXPECT_EQ(chamada.parametro, parametro);
  EXPECT_EQ(chamada.token, "t&k<\"z\">");
}

// ---- the information page ----

TEST(SoapPagina, NomeiaInterfaceOperacaoEWsdl) {
  struct Caso {
    const char* base;
    const char* link;
  };
  for (const Caso& caso : {Caso{"http://posto:7080", "href=\"http://posto:7080/wsdl/IZelvanoVorzoServer\""},
                           Caso{"", "href=\"/wsdl/IZelvanoVorzoServer\""}}) {
    SCOPED_TRACE(caso.base);
    const std::string pagina = vorzo::soap::PaginaInformacao(caso.base);
    EXPECT_NE(pagina.find("<html"), std::string::npos);
    EXPECT_NE(pagina.find(">IZelvanoVorzoServer<"), std::string::npos);
    EXPECT_NE(pagina.find(">webchamada<"), std::string::npos);
    EXPECT_NE(pagina.find(caso.link), std::string::npos) << pagina;
  }
}

}  // namespace
