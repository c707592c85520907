/*
 * Builds the XML messages for the authority's NF-e web services in two ways. The consultation,
 * status, cancellation and voiding requests are libxml2 trees: NovoDocumento makes the root, Filho
 * adds children, and SerializarXml turns the tree into text. The envelopes that must carry a
 * stored NFe, protocol or event byte for byte (enviNFe, nfeProc, procEventoNFe) are joined as
 * plain strings around pieces cut out by ElementoDoXml and SemDeclaracao, so those bytes are never
 * reparsed. The two signed messages are signed on the Id of their inner info element only after
 * every child is in place. ValidarMensagem turns both schema errors and an unreadable schema into
 * MensagemForaDoEsquema.
 */
#include "sales/fiscal/MensagensNfe.hpp"

#include <libxml/tree.h>

#include "framework/Texto.hpp"
#include "sales/fiscal/Assinatura.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fiscal {

namespace {

// libxml2 takes unsigned xmlChar strings; this only reinterprets the pointer, so the caller's text
// must outlive the call that uses it.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

xmlNode* Filho(xmlNode* pai, const char* nome, const std::string& texto) {
  // xmlNewTextChild escapes markup characters in the text, and with a null namespace the child
  // takes its parent's namespace, so every child lands in the layout's default namespace.
  return xmlNewTextChild(pai, nullptr, X(nome), X(texto.c_str()));
}

// A new document whose root is `raiz` in the layout's namespace, with attribute versao.
DocXml NovoDocumento(const char* raiz, const char* versao, xmlNode** no) {
  DocXml doc(xmlNewDoc(X("1.0")));
  xmlNode* r = xmlNewNode(nullptr, X(raiz));
  // A null prefix declares the namespace as the default (xmlns="..."), and xmlSetNs then puts the
  // root itself in it.
  xmlNs* ns = xmlNewNs(r, X(kNamespaceNfe), nullptr);
  xmlSetNs(r, ns);
  xmlNewProp(r, X("versao"), X(versao));
  xmlDocSetRootElement(doc.get(), r);
  *no = r;
  return doc;
}

// Rejects negatives and values wider than `largura`, then pads on the left with zeros. Digitos(7,
// 3, "serie") gives "007"; Digitos(1234, 3, "serie") throws, because "1234" has 4 characters.
std::string Digitos(std::int64_t valor, int largura, const char* campo) {
  const std::string s = std::to_string(valor);
  if (valor < 0 || static_cast<int>(s.size()) > largura)
    throw ErroFiscal(std::string("Campo ") + campo + " fora do tamanho: " + s);
  return ZerosEsquerda(s, largura);
}

std::string Cnpj(std::string_view cnpj) {
  // The mask is dropped first, so an 18-character masked CNPJ and its bare 14 digits both pass;
  // any other digit count throws.
  std::string s = SomenteNumeros(cnpj);
  if (s.size() != 14) throw ErroFiscal("CNPJ inválido: " + std::string(cnpj));
  return s;
}

// Skips leading spaces, CR, LF and tabs, drops one declaration up to its first "?>", then trims
// the same whitespace at the end. Text without a declaration is only trimmed, and empty input
// gives an empty string.
std::string SemDeclaracao(std::string_view xml) {
  std::size_t i = 0;
  while (i < xml.size() && (xml[i] == ' ' || xml[i] == '\r' || xml[i] == '\n' || xml[i] == '\t')) ++i;
  // substr clamps at the end of the text, so a text shorter than five characters simply does not
  // match.
  if (xml.substr(i, 5) == "<?xml") {
    const std::size_t fim = xml.find("?>", i);
    if (fim == std::string_view::npos) throw ErroFiscal("Declaração XML sem fim");
    i = fim + 2;
  }
  std::size_t f = xml.size();
  while (f > i && (xml[f - 1] == ' ' || xml[f - 1] == '\r' || xml[f - 1] == '\n' || xml[f - 1] == '\t')) --f;
  return std::string(xml.substr(i, f - i));
}

}  // namespace

std::string ElementoDoXml(std::string_view xml, std::string_view nome) {
  const std::string texto = SemDeclaracao(xml);
  const std::string abre = "<" + std::string(nome), fecha = "</" + std::string(nome) + ">";
  // The element opens with "<name " or "<name>" (never a prefix: the layout's documents use the
  // default namespace).
  std::size_t inicio = std::string::npos;
  // Searching for "<NFe" also hits "<NFeX"; only a following space or '>' accepts the hit. Any
  // other character, including a newline or '/', makes the search resume one byte further on.
  for (std::size_t p = texto.find(abre); p != std::string::npos; p = texto.find(abre, p + 1)) {
    // At the very end of the text there is no following character; '\0' makes that hit fail.
    const char c = p + abre.size() < texto.size() ? texto[p + abre.size()] : '\0';
    if (c == ' ' || c == '>') {
      inicio = p;
      break;
    }
  }
  // The end is the first matching close tag after the start, so a nested element of the same name
  // would cut the result short.
  const std::size_t fim = inicio == std::string::npos ? std::string::npos : texto.find(fecha, inicio);
  if (inicio == std::string::npos || fim == std::string::npos)
    throw ErroFiscal("XML sem o elemento " + std::string(nome));
  // The length runs through the whole close tag: fim + fecha.size() - inicio.
  std::string elemento = texto.substr(inicio, fim + fecha.size() - inicio);
  // Inside an envelope the element may lean on the namespace declared further out.
  if (elemento.find("xmlns=") > elemento.find('>'))
    elemento.insert(abre.size(), std::string(" xmlns=\"") + kNamespaceNfe + "\"");
  return elemento;
}

// Inside an nfeProc the wrapper's "<nfeProc" is lowercase and does not match, so the inner NFe is
// the one cut out.
std::string NfeDoXml(std::string_view xml) { return ElementoDoXml(xml, "NFe"); }

std::string MontarEnviNFe(std::string_view nfe, bool sincrono, int idLote) {
  // Joined as a string so the signed NFe goes out unchanged. idLote is written unpadded, and
  // NfeDoXml throws when the text holds no NFe.
  return std::string("<enviNFe xmlns=\"") + kNamespaceNfe + "\" versao=\"4.00\"><idLote>" +
         std::to_string(idLote) + "</idLote><indSinc>" + (sincrono ? "1" : "0") + "</indSinc>" +
         NfeDoXml(nfe) + "</enviNFe>";
}

std::string MontarConsReciNFe(int tpAmb, std::string_view nRec) {
  xmlNode* r;
  DocXml doc = NovoDocumento("consReciNFe", "4.00", &r);
  // tpAmb and nRec are written as given; nothing here checks them.
  Filho(r, "tpAmb", std::to_string(tpAmb));
  Filho(r, "nRec", std::string(nRec));
  return SerializarXml(doc.get());
}

std::string MontarConsSitNFe(int tpAmb, std::string_view chave) {
  xmlNode* r;
  DocXml doc = NovoDocumento("consSitNFe", "4.00", &r);
  // Children serialize in the order they are added here, which is the order the schema's sequence
  // will check.
  Filho(r, "tpAmb", std::to_string(tpAmb));
  Filho(r, "xServ", "CONSULTAR");
  Filho(r, "chNFe", std::string(chave));
  return SerializarXml(doc.get());
}

std::string MontarConsStatServ(int tpAmb, int cUF) {
  xmlNode* r;
  DocXml doc = NovoDocumento("consStatServ", "4.00", &r);
  Filho(r, "tpAmb", std::to_string(tpAmb));
  // A cUF above 99 or below zero throws before anything is serialized.
  Filho(r, "cUF", Digitos(cUF, 2, "cUF"));
  Filho(r, "xServ", "STATUS");
  return SerializarXml(doc.get());
}

// The key is not checked here. A 44-digit key gives an Id of 8 + 44 + 2 = 54 characters.
std::string IdEventoCancelamento(std::string_view chave) { return "ID110111" + std::string(chave) + "01"; }

std::string MontarEnvEventoCancelamento(const TPedidoCancelamento& e, const TCertificadoDigital& certificado) {
  xmlNode* r;
  DocXml doc = NovoDocumento("envEvento", "1.00", &r);
  Filho(r, "idLote", std::to_string(e.idLote));
  xmlNode* evento = xmlNewChild(r, nullptr, X("evento"), nullptr);
  xmlNewProp(evento, X("versao"), X("1.00"));
  xmlNode* inf = xmlNewChild(evento, nullptr, X("infEvento"), nullptr);
  // The same id becomes infEvento's Id attribute and the reference handed to AssinarXml, so the
  // element signed is the one built below.
  const std::string id = IdEventoCancelamento(e.chave);
  xmlNewProp(inf, X("Id"), X(id.c_str()));
  Filho(inf, "cOrgao", Digitos(e.cOrgao, 2, "cOrgao"));
  Filho(inf, "tpAmb", std::to_string(e.tpAmb));
  Filho(inf, "CNPJ", Cnpj(e.cnpj));
  Filho(inf, "chNFe", e.chave);
  Filho(inf, "dhEvento", DataHoraFiscal(e.dhEvento));
  Filho(inf, "tpEvento", "110111");
  Filho(inf, "nSeqEvento", "1");
  Filho(inf, "verEvento", "1.00");
  xmlNode* det = xmlNewChild(inf, nullptr, X("detEvento"), nullptr);
  xmlNewProp(det, X("versao"), X("1.00"));
  Filho(det, "descEvento", "Cancelamento");
  Filho(det, "nProt", Trim(e.nProt));
  Filho(det, "xJust", TextoFiscal(e.xJust));
  // Signing runs after every child of infEvento has been added; anything appended to it later
  // would not be covered by the digest.
  AssinarXml(doc.get(), id, certificado);
  return SerializarXml(doc.get());
}

std::string IdInutilizacao(const TPedidoInutilizacao& p) {
  // Example: cUF 35, a year that reduces to two digits, a 14-digit CNPJ, model 65, series 1
  // ("001") and numbers 123 ("000000123") give "ID" plus 2+2+14+2+3+9+9 digits, 43 characters in
  // all. A negative year gives a negative remainder and throws.
  return "ID" + Digitos(p.cUF, 2, "cUF") + Digitos(p.ano % 100, 2, "ano") + Cnpj(p.cnpj) +
         Digitos(p.modelo, 2, "mod") + Digitos(p.serie, 3, "serie") + Digitos(p.nNFIni, 9, "nNFIni") +
         Digitos(p.nNFFin, 9, "nNFFin");
}

std::string MontarInutNFe(const TPedidoInutilizacao& p, const TCertificadoDigital& certificado) {
  // The Id is built first, so any field that does not fit throws before a document is created.
  const std::string id = IdInutilizacao(p);
  xmlNode* r;
  DocXml doc = NovoDocumento("inutNFe", "4.00", &r);
  xmlNode* inf = xmlNewChild(r, nullptr, X("infInut"), nullptr);
  xmlNewProp(inf, X("Id"), X(id.c_str()));
  Filho(inf, "tpAmb", std::to_string(p.tpAmb));
  Filho(inf, "xServ", "INUTILIZAR");
  Filho(inf, "cUF", Digitos(p.cUF, 2, "cUF"));
  Filho(inf, "ano", Digitos(p.ano % 100, 2, "ano"));
  Filho(inf, "CNPJ", Cnpj(p.cnpj));
  Filho(inf, "mod", Digitos(p.modelo, 2, "mod"));
  // The body carries series and numbers unpadded (series 1 is "1" while the Id has "001"); their
  // widths were already checked by IdInutilizacao.
  Filho(inf, "serie", std::to_string(p.serie));
  Filho(inf, "nNFIni", std::to_string(p.nNFIni));
  Filho(inf, "nNFFin", std::to_string(p.nNFFin));
  Filho(inf, "xJust", TextoFiscal(p.xJust));
  AssinarXml(doc.get(), id, certificado);
  return SerializarXml(doc.get());
}

std::string MontarNfeProc(std::string_view nfe, std::string_view protNFe) {
  // The NFe comes first, then the protocol with only its declaration and surrounding whitespace
  // removed; the protocol's content is not checked.
  return std::string("<nfeProc xmlns=\"") + kNamespaceNfe + "\" versao=\"4.00\">" + NfeDoXml(nfe) +
         SemDeclaracao(protNFe) + "</nfeProc>";
}

std::string MontarProcEventoNFe(std::string_view evento, std::string_view retEvento) {
  // Both parts are only stripped of declaration and whitespace; neither is namespace-adjusted.
  return std::string("<procEventoNFe xmlns=\"") + kNamespaceNfe + "\" versao=\"1.00\">" +
         SemDeclaracao(evento) + SemDeclaracao(retEvento) + "</procEventoNFe>";
}

void ValidarMensagem(std::string_view xml, std::string_view arquivoXsd) {
  DocXml doc = LerXml(xml);
  std::vector<std::string> erros;
  try {
    erros = ValidarEsquema(doc.get(), arquivoXsd);
  } catch (const MensagemForaDoEsquema&) {
    throw;
  } catch (const ErroFiscal& e) {
    // A schema that cannot be read checks nothing: the message does not leave, as a refused one.
    throw MensagemForaDoEsquema(e.what());
  }
  // Only the first schema error reaches the message text.
  if (!erros.empty()) {
    const xmlNode* raiz = xmlDocGetRootElement(doc.get());
    // A document with no root element is reported under the word "mensagem".
    const std::string nome = raiz ? reinterpret_cast<const char*>(raiz->name) : "mensagem";
    throw MensagemForaDoEsquema(nome + " fora do esquema " + std::string(arquivoXsd) + ": " + erros.front());
  }
}

}  // namespace vorzo::fiscal
