/*
 * Reads a webchamada call out of a SOAP request body and writes the SOAP, WSDL and HTML texts the
 * server sends back. LerChamada hands the body to Analisar, a libxml2 parse with hooks that stop
 * at any DOCTYPE, resolve no entity and print no error. It then walks Envelope, Body and the
 * operation element, and pulls each parameter through TextoDoParametro, which follows href
 * references and honours xsi:nil. The writers build their output by plain string concatenation,
 * and every piece of caller or configured text passes through Escapar. Host and base addresses are
 * checked by HostPortaValido before they reach the WSDL or the page.
 */
#include "server/Soap.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <array>
#include <cstring>
#include <memory>

#include "framework/ErrosLibxml.hpp"
#include "framework/Texto.hpp"

namespace vorzo::soap {
namespace {

// LerChamada stores one of these two pointers in nsEnvelope and later compares the pointer itself
// with kEnvelopeSoap12, so the version has to come from these constants and not from a copy.
constexpr const char* kEnvelopeSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kEnvelopeSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kCodificacaoSoap = "http://schemas.xmlsoap.org/soap/encoding/";
// Old toolkits still write the instance namespace of the 1999 and 2000 schema drafts, where
// nil was spelled "null".
constexpr std::array<const char*, 3> kNamespacesInstancia = {
    "http://www.w3.org/2001/XMLSchema-instance",
    "http://www.w3.org/2000/10/XMLSchema-instance",
    "http://www.w3.org/1999/XMLSchema-instance",
};
// A chain of references longer than this is a loop or an attack, never a real client.
constexpr int kMaximoReferencias = 16;

// The messages never quote the body: it carries the caller's token.
constexpr const char* kMsgInvalida = "Requisição SOAP inválida.";
constexpr const char* kMsgDoctype = "Requisição SOAP com DOCTYPE não é aceita.";
constexpr const char* kMsgOperacao = "Requisição SOAP não é uma chamada de webchamada.";
constexpr const char* kMsgReferencia = "Requisição SOAP com referência inválida.";
constexpr const char* kMsgEndereco = "Endereço do serviço inválido.";

// A null attribute value never matches, not even an empty b, so an absent id or href is never
// taken for a match.
bool Igual(const xmlChar* a, const char* b) {
  return a != nullptr && std::strcmp(reinterpret_cast<const char*>(a), b) == 0;
}

// An element without a namespace never matches any ns.
bool NoNamespace(const xmlNode* no, const char* ns) { return no->ns != nullptr && Igual(no->ns->href, ns); }

// ---- parsing hooks ----

struct EstadoLeitura {
  // Set by RecusarDoctype. It lets Analisar report a DOCTYPE with its own message even though the
  // stopped parse also looks malformed.
  bool doctype = false;
};

// Parser errors quote the offending input, and the input holds the token: they go nowhere.
void SilenciarErro(void*, xmlErrorPtr) {}

// Any DOCTYPE is refused before its internal subset is read, so no entity declaration ever
// exists (no expansion bombs, no external entities).
void RecusarDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  // _private points at Analisar's local EstadoLeitura. The null check covers a context on which it
  // was never set.
  if (ctxt->_private != nullptr) static_cast<EstadoLeitura*>(ctxt->_private)->doctype = true;
  xmlStopParser(ctxt);
}

// Returning null means no external entity or DTD is ever fetched.
xmlParserInputPtr NaoResolver(void*, const xmlChar*, const xmlChar*) { return nullptr; }

struct LiberaContexto {
  void operator()(xmlParserCtxtPtr c) const { xmlFreeParserCtxt(c); }
};
struct LiberaDocumento {
  void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using Documento = std::unique_ptr<xmlDoc, LiberaDocumento>;

// The hooks must be installed on the context before xmlCtxtReadMemory runs. Throws ErroSoap on any
// failure, so the caller only ever gets a parsed document.
Documento Analisar(std::string_view corpo) {
  IniciarLibxml();
  std::unique_ptr<xmlParserCtxt, LiberaContexto> ctxt(xmlNewParserCtxt());
  // Without a SAX handler table the hooks below could not be installed.
  if (!ctxt || !ctxt->sax) throw ErroSoap(kMsgInvalida);
  EstadoLeitura estado;
  ctxt->_private = &estado;
  ctxt->sax->internalSubset = RecusarDoctype;
  ctxt->sax->resolveEntity = NaoResolver;
  // The structured error callback swallows everything, and the nulled legacy callbacks below leave
  // libxml2 no other place to print.
  ctxt->sax->serror = SilenciarErro;
  ctxt->sax->warning = nullptr;
  ctxt->sax->error = nullptr;
  ctxt->sax->fatalError = nullptr;
  int opcoes = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
#if LIBXML_VERSION >= 21300
  // Guarded because older libxml2 headers do not define this flag.
  opcoes |= XML_PARSE_NO_XXE;
#endif
  // The int cast is safe here because LerChamada caps the body at kTamanhoMaximoCorpo, which is 2
  // MiB.
  Documento doc(xmlCtxtReadMemory(ctxt.get(), corpo.data(), static_cast<int>(corpo.size()), nullptr, nullptr,
                                  opcoes));
  // What libxml2 said quotes the body, and the body holds the token: dropped.
  (void)TomarErrosLibxml();
  // Checked before well-formedness because xmlStopParser also leaves wellFormed false.
  if (estado.doctype) throw ErroSoap(kMsgDoctype);
  if (!doc || !ctxt->wellFormed) throw ErroSoap(kMsgInvalida);
  // A second guard: any subset that made it into the tree without the hook firing is still
  // refused.
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) throw ErroSoap(kMsgDoctype);
  return doc;
}

// ---- reading the call ----

xmlNode* PrimeiroFilho(xmlNode* pai, const char* nome, const char* ns) {
  // Only direct children are searched, and the first match wins, so a duplicate is ignored. ns ==
  // nullptr accepts any namespace, including none.
  for (xmlNode* n = pai->children; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && Igual(n->name, nome) && (ns == nullptr || NoNamespace(n, ns))) return n;
  }
  return nullptr;
}

// The value of an attribute that carries no namespace (href, id), or nullptr.
const xmlChar* AtributoSemNamespace(const xmlNode* no, const char* nome) {
  for (const xmlAttr* a = no->properties; a != nullptr; a = a->next) {
    // The value must be exactly one text child. The function returns "" when that text is empty,
    // so a caller can tell an empty attribute from an absent one.
    if (a->ns == nullptr && Igual(a->name, nome) && a->children != nullptr &&
        (a->children->type == XML_TEXT_NODE) && a->children->next == nullptr) {
      return a->children->content ? a->children->content : reinterpret_cast<const xmlChar*>("");
    }
  }
  return nullptr;
}

// Joins every child's content, unlike AtributoSemNamespace, so a nil value is read however libxml2
// split it.
std::string TextoDoAtributo(const xmlAttr* a) {
  std::string texto;
  for (const xmlNode* n = a->children; n != nullptr; n = n->next) {
    if (n->content) texto += reinterpret_cast<const char*>(n->content);
  }
  return texto;
}

bool Nulo(const xmlNode* no) {
  for (const xmlAttr* a = no->properties; a != nullptr; a = a->next) {
    // A nil or null attribute without a namespace is ignored, and so is one in any namespace
    // outside kNamespacesInstancia.
    if (a->ns == nullptr || !(Igual(a->name, "nil") || Igual(a->name, "null"))) continue;
    bool instancia = false;
    for (const char* ns : kNamespacesInstancia) instancia = instancia || Igual(a->ns->href, ns);
    if (!instancia) continue;
    const std::string valor = Trim(TextoDoAtributo(a));
    // The value is compared after trimming, so xsi:nil=" true " counts. xsi:nil="false" falls
    // through to the next attribute.
    if (valor == "true" || valor == "1") return true;
  }
  return false;
}

// The multi-reference target: the element anywhere under Body whose id matches.
xmlNode* ProcurarId(xmlNode* raiz, const char* id) {
  // Walked without recursion, through the parent links, so a deep body cannot exhaust the stack.
  xmlNode* n = raiz->children;
  // Pre-order walk: it goes down to children first, then to the next sibling, climbing parents
  // when a branch runs out. The first id in document order wins.
  while (n != nullptr) {
    if (n->type == XML_ELEMENT_NODE) {
      if (Igual(AtributoSemNamespace(n, "id"), id)) return n;
      if (n->children != nullptr) {
        n = n->children;
        continue;
      }
    }
    while (n != nullptr && n->next == nullptr) {
      n = n->parent;
      // Reaching raiz again means the whole subtree was searched without a match.
      if (n == raiz) return nullptr;
    }
    if (n != nullptr) n = n->next;
  }
  return nullptr;
}

// Example: <token href="#a"/> plus <x id="a">abc</x> under Body. At step 0 href "#a" leads to x;
// at step 1 x has no href, so the loop breaks and "abc" is returned.
std::string TextoDoParametro(xmlNode* no, xmlNode* corpo) {
  for (int passo = 0; no != nullptr; ++passo) {
    // Nil is checked at every hop, so nil on the referencing element or on any target yields "".
    if (Nulo(no)) return {};
    const xmlChar* href = AtributoSemNamespace(no, "href");
    if (href == nullptr) break;
    // The 17th href (passo 16) is refused. A bare "#" or a value without '#' is refused too.
    if (passo >= kMaximoReferencias || href[0] != '#' || href[1] == '\0') throw ErroSoap(kMsgReferencia);
    xmlNode* alvo = ProcurarId(corpo, reinterpret_cast<const char*>(href + 1));
    // A self-reference is caught right away; longer cycles end at the hop limit.
    if (alvo == nullptr || alvo == no) throw ErroSoap(kMsgReferencia);
    no = alvo;
  }
  // Reached only when the parameter element was absent, which reads as "".
  if (no == nullptr) return {};
  // Only the element's own text and CDATA, exactly as sent: no trimming.
  std::string texto;
  // Text inside child elements is skipped: <funcao>a<b>c</b>d</funcao> gives "ad".
  for (const xmlNode* n = no->children; n != nullptr; n = n->next) {
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
      texto += reinterpret_cast<const char*>(n->content);
    }
  }
  return texto;
}

// ---- writing ----

enum class Contexto { Texto, Atributo };

// XML 1.0 refuses most control characters even as references; they become U+FFFD so that the
// answer always parses. A byte that is not UTF-8 is read as its Latin-1 letter, as everywhere else.
void Escapar(std::string& destino, std::string_view texto, Contexto contexto) {
  // Reserves about one eighth extra for the entities the escapes add.
  destino.reserve(destino.size() + texto.size() + texto.size() / 8);
  std::size_t pos = 0;
  while (pos < texto.size()) {
    const std::size_t inicio = pos;
    // LerCodigo advances pos past the character it reads, so pos - inicio is the number of bytes
    // that character took.
    const char32_t c = LerCodigo(texto, pos);
    switch (c) {
      // continue inside the switch jumps to the next loop pass, skipping the checks below.
      case U'&': destino += "&amp;"; continue;
      case U'<': destino += "&lt;"; continue;
      case U'>': destino += "&gt;"; continue;
      // A literal CR would be folded into LF by the reader's line-end handling.
      case U'\r': destino += "&#13;"; continue;
      default: break;
    }
    if (contexto == Contexto::Atributo) {
      if (c == U'"') { destino += "&quot;"; continue; }
      if (c == U'\'') { destino += "&apos;"; continue; }
      // Attribute values normalise tab and LF into blanks; references keep them.
      if (c == U'\t') { destino += "&#9;"; continue; }
      if (c == U'\n') { destino += "&#10;"; continue; }
    }
    // These are the characters XML 1.0 allows. Surrogates, U+FFFE, U+FFFF and C0 controls other
    // than tab and LF become U+FFFD; for example U+0001 is written as U+FFFD.
    const bool permitido = c == U'\t' || c == U'\n' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                           (c >= 0x10000 && c <= 0x10FFFF);
    if (!permitido) {
      AcrescentarCodigo(destino, 0xFFFD);
    } else if (pos - inicio == 1 && static_cast<unsigned char>(texto[inicio]) >= 0x80) {
      AcrescentarCodigo(destino, c);  // a stray byte: write its letter as proper UTF-8
    } else {
      // A valid sequence is copied byte for byte.
      destino.append(texto.substr(inicio, pos - inicio));
    }
  }
}

std::string EscaparTexto(std::string_view texto, Contexto contexto = Contexto::Texto) {
  std::string s;
  Escapar(s, texto, contexto);
  return s;
}

// Declares every prefix the SOAP 1.1 writers use: SOAP-ENV, xsd, xsi and SOAP-ENC.
constexpr const char* kCabecalhoEnvelope =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">";
constexpr const char* kFimEnvelope = "</SOAP-ENV:Envelope>";
constexpr const char* kCodificacaoSoap12 = "http://www.w3.org/2003/05/soap-encoding";
// The SOAP 1.2 header has no SOAP-ENC prefix. encodingStyle is written on the response element
// instead.
constexpr const char* kCabecalhoEnvelope12 =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
constexpr const char* kFimEnvelope12 = "</env:Envelope>";

// host[:port], where host is a name (letters, digits, '-', '.', '_': Windows station names use
// underscores), an IPv4 address or a bracketed IPv6 literal. Nothing else reaches an address we
// publish.
bool HostPortaValido(std::string_view s) {
  std::string_view host = s;
  std::string_view porta;
  if (!s.empty() && s.front() == '[') {
    const auto fecha = s.find(']');
    // fecha < 2 refuses "[]", a bracket pair with nothing inside.
    if (fecha == std::string_view::npos || fecha < 2) return false;
    for (char c : s.substr(1, fecha - 1)) {
      // Only the character set is checked, not the shape of the IPv6 address.
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
      if (!ok) return false;
    }
    host = s.substr(0, fecha + 1);
    std::string_view resto = s.substr(fecha + 1);
    if (!resto.empty()) {
      // After ']' only ":port" may follow.
      if (resto.front() != ':') return false;
      porta = resto.substr(1);
      if (porta.empty()) return false;
    }
  } else {
    // Splits at the first colon, so "a:b:80" leaves the port "b:80", which the digit check
    // refuses.
    const auto doisPontos = s.find(':');
    if (doisPontos != std::string_view::npos) {
      host = s.substr(0, doisPontos);
      porta = s.substr(doisPontos + 1);
      if (porta.empty()) return false;
    }
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                      c == '.' || c == '_';
      if (!ok) return false;
    }
  }
  if (!porta.empty()) {
    // At most five digits are accepted, so the sum below cannot overflow. "00080" passes as 80,
    // while "0" and "65536" fail the range check.
    if (porta.size() > 5) return false;
    long valor = 0;
    for (char c : porta) {
      if (c < '0' || c > '9') return false;
      valor = valor * 10 + (c - '0');
    }
    if (valor < 1 || valor > 65535) return false;
  }
  return true;
}

// enderecoBase is "http://" or "https://" followed by host[:port], nothing more.
bool EnderecoBaseValido(std::string_view endereco) {
  for (std::string_view esquema : {std::string_view("http://"), std::string_view("https://")}) {
    if (endereco.substr(0, esquema.size()) == esquema) return HostPortaValido(endereco.substr(esquema.size()));
  }
  return false;
}

}  // namespace

TChamadaWebchamada LerChamada(std::string_view corpo) {
  // Both limits are checked before any parsing work starts.
  if (corpo.size() > kTamanhoMaximoCorpo) throw ErroSoap(kMensagemCorpoGrande);
  if (corpo.empty()) throw ErroSoap(kMsgInvalida);
  Documento doc = Analisar(corpo);

  xmlNode* envelope = xmlDocGetRootElement(doc.get());
  // Only the local name is compared; the prefix is free, and the namespace is checked just below.
  if (envelope == nullptr || !Igual(envelope->name, "Envelope")) throw ErroSoap(kMsgInvalida);
  const char* nsEnvelope = nullptr;
  if (NoNamespace(envelope, kEnvelopeSoap11)) {
    nsEnvelope = kEnvelopeSoap11;
  } else if (NoNamespace(envelope, kEnvelopeSoap12)) {
    nsEnvelope = kEnvelopeSoap12;
  } else {
    throw ErroSoap(kMsgInvalida);
  }
  // Body must share the Envelope's namespace, and a Header before it is skipped.
  xmlNode* body = PrimeiroFilho(envelope, "Body", nsEnvelope);
  if (body == nullptr) throw ErroSoap(kMsgInvalida);

  xmlNode* operacao = nullptr;
  // The first element named webchamada wins, in no namespace, kNamespace or kNamespaceAlvo, under
  // any prefix.
  for (xmlNode* n = body->children; n != nullptr && operacao == nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && Igual(n->name, kOperacao) &&
        (n->ns == nullptr || NoNamespace(n, kNamespace) || NoNamespace(n, kNamespaceAlvo))) {
      operacao = n;
    }
  }
  if (operacao == nullptr) throw ErroSoap(kMsgOperacao);

  TChamadaWebchamada chamada;
  chamada.versao = nsEnvelope == kEnvelopeSoap12 ? TVersaoSoap::Soap12 : TVersaoSoap::Soap11;
  // Parameters match by local name in any namespace; a missing one becomes "". References resolve
  // anywhere under Body.
  chamada.funcao = TextoDoParametro(PrimeiroFilho(operacao, "funcao", nullptr), body);
  chamada.parametro = TextoDoParametro(PrimeiroFilho(operacao, "parametro", nullptr), body);
  chamada.token = TextoDoParametro(PrimeiroFilho(operacao, "token", nullptr), body);
  return chamada;
}

const char* TipoConteudo(TVersaoSoap versao) {
  return versao == TVersaoSoap::Soap12 ? "application/soap+xml; charset=utf-8" : "text/xml; charset=\"utf-8\"";
}

TVersaoSoap VersaoDoTipo(std::string_view tipoConteudo) {
  // Example: "Application/SOAP+XML ; charset=utf-8" becomes "application/soap+xml", which is
  // Soap12. Anything else, empty included, is Soap11.
  const std::string tipo = MinusculasAscii(Trim(tipoConteudo.substr(0, tipoConteudo.find(';'))));
  return tipo == "application/soap+xml" ? TVersaoSoap::Soap12 : TVersaoSoap::Soap11;
}

std::string EscreverResposta(std::string_view resultado, TVersaoSoap versao) {
  std::string s;
  // Reserves the result's length plus headroom for the fixed markup.
  s.reserve(resultado.size() + 700);
  if (versao == TVersaoSoap::Soap12) {
    s += kCabecalhoEnvelope12;
    // In 1.2 encodingStyle sits on the response element; in 1.1 it sits on Body.
    s += "<env:Body><NS1:webchamadaResponse xmlns:NS1=\"";
    s += kNamespace;
    s += "\" env:encodingStyle=\"";
    s += kCodificacaoSoap12;
    s += "\"><return xsi:type=\"xsd:string\">";
    Escapar(s, resultado, Contexto::Texto);
    s += "</return></NS1:webchamadaResponse></env:Body>";
    s += kFimEnvelope12;
    return s;
  }
  s += kCabecalhoEnvelope;
  s += "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"";
  s += kCodificacaoSoap;
  s += "\"><NS1:webchamadaResponse xmlns:NS1=\"";
  s += kNamespace;
  s += "\"><return xsi:type=\"xsd:string\">";
  Escapar(s, resultado, Contexto::Texto);
  s += "</return></NS1:webchamadaResponse></SOAP-ENV:Body>";
  s += kFimEnvelope;
  return s;
}

std::string EscreverFalha(std::string_view codigo, std::string_view texto) {
  std::string s = kCabecalhoEnvelope;
  s += "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>";
  // The fault code is escaped like the text.
  Escapar(s, codigo, Contexto::Texto);
  s += "</faultcode><faultstring>";
  Escapar(s, texto, Contexto::Texto);
  s += "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>";
  s += kFimEnvelope;
  return s;
}

std::string EscreverFalha(TVersaoSoap versao, bool doChamador, std::string_view texto) {
  // SOAP 1.1 faults reuse the code-and-text writer with the fixed 1.1 codes.
  if (versao == TVersaoSoap::Soap11) return EscreverFalha(doChamador ? "SOAP-ENV:Client" : "SOAP-ENV:Server", texto);
  std::string s = kCabecalhoEnvelope12;
  s += "<env:Body><env:Fault><env:Code><env:Value>";
  s += doChamador ? "env:Sender" : "env:Receiver";
  s += "</env:Value></env:Code><env:Reason><env:Text xml:lang=\"pt-BR\">";
  Escapar(s, texto, Contexto::Texto);
  s += "</env:Text></env:Reason></env:Fault></env:Body>";
  s += kFimEnvelope12;
  return s;
}

std::string EnderecoBaseDoHost(std::string_view host, int portaPadrao) {
  while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.remove_suffix(1);
  // Also refuses a default port outside 1..65535.
  if (!HostPortaValido(host) || portaPadrao < 1 || portaPadrao > 65535) throw ErroSoap(kMsgEndereco);
  std::string endereco = "http://" + std::string(host);
  const bool temPorta = host.front() == '[' ? host.back() != ']' : host.find(':') != std::string_view::npos;
  if (!temPorta && portaPadrao != 80) endereco += ":" + std::to_string(portaPadrao);
  return endereco;
}

std::string GerarWsdl(std::string_view enderecoBase) {
  // Refused before any text is built, so a bad base never appears in the output.
  if (!EnderecoBaseValido(enderecoBase)) throw ErroSoap(kMsgEndereco);
  const std::string ns = kNamespace;
  const std::string itf = kInterface;
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  // targetNamespace is kNamespaceAlvo while the operation uses kNamespace, which is why LerChamada
  // accepts both namespaces.
  s += "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
       " name=\"" + itf + "service\" targetNamespace=\"http://tempuri.org/\" xmlns:tns=\"http://tempuri.org/\""
       " xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\""
       " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">\n";
  s += "  <message name=\"webchamada0Request\">\n"
       "    <part name=\"funcao\" type=\"xs:string\"/>\n"
       "    <part name=\"parametro\" type=\"xs:string\"/>\n"
       "    <part name=\"token\" type=\"xs:string\"/>\n"
       "  </message>\n"
       "  <message name=\"webchamada0Response\">\n"
       "    <part name=\"return\" type=\"xs:string\"/>\n"
       "  </message>\n";
  s += "  <portType name=\"" + itf + "\">\n"
       "    <operation name=\"webchamada\">\n"
       "      <input message=\"tns:webchamada0Request\"/>\n"
       "      <output message=\"tns:webchamada0Response\"/>\n"
       "    </operation>\n"
       "  </portType>\n";
  // The same soap:body binding serves both input and output.
  const std::string corpo = "<soap:body use=\"encoded\" encodingStyle=\"" + std::string(kCodificacaoSoap) +
                            "\" namespace=\"" + ns + "\"/>";
  s += "  <binding name=\"" + itf + "binding\" type=\"tns:" + itf + "\">\n"
       "    <soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>\n"
       "    <operation name=\"webchamada\">\n"
       "      <soap:operation soapAction=\"" + ns + "#webchamada\" style=\"rpc\"/>\n"
       "      <input>" + corpo + "</input>\n"
       "      <output>" + corpo + "</output>\n"
       "    </operation>\n"
       "  </binding>\n";
  s += "  <service name=\"" + itf + "service\">\n"
       "    <port name=\"" + itf + "Port\" binding=\"tns:" + itf + "binding\">\n"
       "      <soap:address location=\"";
  Escapar(s, enderecoBase, Contexto::Atributo);
  // The published address is the base followed by "/soap/" and the interface name.
  s += "/soap/" + itf + "\"/>\n"
       "    </port>\n"
       "  </service>\n"
       "</definitions>\n";
  return s;
}

std::string PaginaInformacao(std::string_view enderecoBase) {
  // Empty is allowed; anything else must pass the same check GerarWsdl uses.
  if (!enderecoBase.empty() && !EnderecoBaseValido(enderecoBase)) throw ErroSoap(kMsgEndereco);
  // Without a known address the links stay relative to the root, so they work from any path.
  const std::string base = EscaparTexto(enderecoBase, Contexto::Atributo);
  const std::string itf = kInterface;
  std::string s;
  s += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ZelvanoVorzo - " + itf +
       "</title></head><body>\n";
  s += "<h1>ZelvanoVorzo</h1>\n";
  s += "<table border=\"1\"><tr><th>Port type</th><th>Namespace</th><th>Operações</th><th>WSDL</th></tr>\n";
  // kNamespace is escaped for text, while the interface name is inserted as it stands.
  s += "<tr><td>" + itf + "</td><td>" + EscaparTexto(kNamespace) + "</td><td>webchamada</td><td><a href=\"" +
       base + "/wsdl/" + itf + "\">wsdl/" + itf + "</a></td></tr>\n";
  s += "</table>\n";
  s += "<p>Endereço SOAP: " + base + "/soap/" + itf + "</p>\n";
  s += "</body></html>\n";
  return s;
}

}  // namespace vorzo::soap
