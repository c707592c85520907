#include "sales/fiscal/LeituraNfce.hpp"

#include <libxml/tree.h>

#include <cstring>
#include <exception>
#include <limits>

#include "framework/Numeros.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fiscal {

namespace {

constexpr const char* kNamespaceAssinatura = "http://www.w3.org/2000/09/xmldsig#";

bool Eh(const xmlNode* no, const char* nome, const char* ns = kNamespaceNfe) {
  return no && no->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(no->name), nome) == 0 &&
         no->ns && no->ns->href && std::strcmp(reinterpret_cast<const char*>(no->ns->href), ns) == 0;
}

const xmlNode* Filho(const xmlNode* pai, const char* nome, const char* ns = kNamespaceNfe) {
  if (!pai) return nullptr;
  for (const xmlNode* n = pai->children; n; n = n->next)
    if (Eh(n, nome, ns)) return n;
  return nullptr;
}

std::string Conteudo(const xmlNode* no) {
  if (!no) return {};
  xmlChar* c = xmlNodeGetContent(no);
  std::string texto = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return texto;
}

std::string Texto(const xmlNode* pai, const char* nome) { return Conteudo(Filho(pai, nome)); }

// Numbers and dates are read field by field so that a failure names the tag.
class Leitor {
 public:
  std::int64_t Inteiro(const xmlNode* pai, const char* nome, std::int64_t padrao = 0) const {
    const std::string t = Texto(pai, nome);
    if (t.empty()) return padrao;
    std::int64_t v = 0;
    for (char c : t) {
      if (c < '0' || c > '9' || v > 100000000000000000) Falhar(nome, t);
      v = v * 10 + (c - '0');
    }
    return v;
  }
  int Int(const xmlNode* pai, const char* nome, int padrao = 0) const {
    const std::int64_t v = Inteiro(pai, nome, padrao);
    if (v > std::numeric_limits<int>::max()) Falhar(nome, Texto(pai, nome));
    return static_cast<int>(v);
  }
  Currency Valor(const xmlNode* pai, const char* nome) const {
    const std::string t = Texto(pai, nome);
    if (t.empty()) return {};
    try {
      return Currency::DeTextoPonto(t);
    } catch (const std::exception&) {
      Falhar(nome, t);
    }
  }
  std::optional<Currency> Opcional(const xmlNode* pai, const char* nome) const {
    if (!Filho(pai, nome)) return std::nullopt;
    return Valor(pai, nome);
  }
  // "YYYY-MM-DDThh:mm:ss" with or without the offset that follows it.
  TDateTime DataHora(const xmlNode* pai, const char* nome) const {
    std::string t = Texto(pai, nome);
    if (t.empty()) return {};
    if (t.size() < 19 || t[10] != 'T') Falhar(nome, t);
    std::string local = t.substr(0, 19);
    local[10] = ' ';
    const auto dias = LerDataHora(local);
    if (!dias) Falhar(nome, t);
    return TDateTime{*dias};
  }
  TDate Data(const xmlNode* pai, const char* nome) const {
    const std::string t = Texto(pai, nome);
    if (t.empty()) return {};
    const auto dias = t.size() == 10 ? LerDataHora(t) : std::nullopt;
    if (!dias) Falhar(nome, t);
    return TDate{*dias};
  }

  [[noreturn]] static void Falhar(const char* nome, const std::string& texto) {
    throw ErroFiscal(std::string("Documento fiscal inválido: valor de ") + nome + " ilegível (" + texto + ")");
  }
};

TEndereco LerEndereco(const Leitor& l, const xmlNode* e) {
  TEndereco r;
  r.xLgr = Texto(e, "xLgr");
  r.nro = Texto(e, "nro");
  r.xCpl = Texto(e, "xCpl");
  r.xBairro = Texto(e, "xBairro");
  r.cMun = l.Int(e, "cMun");
  r.xMun = Texto(e, "xMun");
  r.UF = Texto(e, "UF");
  r.CEP = l.Inteiro(e, "CEP");
  r.cPais = l.Int(e, "cPais", 1058);
  r.xPais = Filho(e, "xPais") ? Texto(e, "xPais") : "BRASIL";
  r.fone = Texto(e, "fone");
  return r;
}

void LerIde(const Leitor& l, const xmlNode* n, TIdeNfce& ide) {
  ide.cUF = l.Int(n, "cUF");
  ide.codigoNumerico = l.Inteiro(n, "cNF");
  ide.natOp = Texto(n, "natOp");
  ide.mod = l.Int(n, "mod");
  ide.serie = l.Int(n, "serie");
  ide.nNF = l.Inteiro(n, "nNF");
  ide.dhEmi = l.DataHora(n, "dhEmi");
  ide.dhSaiEnt = l.DataHora(n, "dhSaiEnt");
  ide.tpNF = l.Int(n, "tpNF");
  ide.idDest = l.Int(n, "idDest");
  ide.cMunFG = l.Int(n, "cMunFG");
  ide.tpImp = l.Int(n, "tpImp");
  ide.tpEmis = l.Int(n, "tpEmis");
  ide.tpAmb = l.Int(n, "tpAmb");
  ide.finNFe = l.Int(n, "finNFe");
  ide.indFinal = l.Int(n, "indFinal");
  ide.indPres = l.Int(n, "indPres");
  ide.indIntermed = Filho(n, "indIntermed") ? std::optional<int>(l.Int(n, "indIntermed")) : std::nullopt;
  ide.procEmi = l.Int(n, "procEmi");
  ide.verProc = Texto(n, "verProc");
  ide.dhCont = l.DataHora(n, "dhCont");
  ide.xJust = Texto(n, "xJust");
}

void LerEmit(const Leitor& l, const xmlNode* n, TEmitNfce& emit) {
  emit.CNPJ = Texto(n, "CNPJ");
  emit.xNome = Texto(n, "xNome");
  emit.xFant = Texto(n, "xFant");
  emit.enderEmit = LerEndereco(l, Filho(n, "enderEmit"));
  emit.IE = Texto(n, "IE");
  emit.IEST = Texto(n, "IEST");
  emit.IM = Texto(n, "IM");
  emit.CNAE = Texto(n, "CNAE");
  emit.CRT = l.Int(n, "CRT");
}

TDestNfce LerDest(const Leitor& l, const xmlNode* n) {
  TDestNfce d;
  d.CNPJ = Texto(n, "CNPJ");
  d.CPF = Texto(n, "CPF");
  d.idEstrangeiro = Texto(n, "idEstrangeiro");
  d.xNome = Texto(n, "xNome");
  if (const xmlNode* e = Filho(n, "enderDest")) d.enderDest = LerEndereco(l, e);
  d.indIEDest = l.Int(n, "indIEDest", 9);
  d.IE = Texto(n, "IE");
  d.ISUF = Texto(n, "ISUF");
  d.IM = Texto(n, "IM");
  d.email = Texto(n, "email");
  return d;
}

TDetNfce LerDet(const Leitor& l, const xmlNode* n) {
  TDetNfce det;
  const xmlChar* item = xmlGetProp(n, reinterpret_cast<const xmlChar*>("nItem"));
  if (item) {
    const std::string t = reinterpret_cast<const char*>(item);
    xmlFree(const_cast<xmlChar*>(item));
    // Digits only, and the layout's item numbers are three digits at most.
    if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos) Leitor::Falhar("nItem", t);
    det.nItem = std::stoi(t);
  }
  const xmlNode* p = Filho(n, "prod");
  if (!p) throw ErroFiscal("Documento fiscal inválido: item sem o grupo prod");
  TProdNfce& prod = det.prod;
  prod.cProd = Texto(p, "cProd");
  prod.cEAN = Texto(p, "cEAN");
  prod.xProd = Texto(p, "xProd");
  prod.NCM = Texto(p, "NCM");
  prod.CEST = Texto(p, "CEST");
  prod.cBenef = Texto(p, "cBenef");
  prod.EXTIPI = Texto(p, "EXTIPI");
  prod.CFOP = Texto(p, "CFOP");
  prod.uCom = Texto(p, "uCom");
  prod.qCom = l.Valor(p, "qCom");
  prod.vUnCom = l.Valor(p, "vUnCom");
  prod.vProd = l.Valor(p, "vProd");
  prod.cEANTrib = Texto(p, "cEANTrib");
  prod.uTrib = Texto(p, "uTrib");
  prod.qTrib = l.Valor(p, "qTrib");
  prod.vUnTrib = l.Valor(p, "vUnTrib");
  prod.vFrete = l.Valor(p, "vFrete");
  prod.vSeg = l.Valor(p, "vSeg");
  prod.vDesc = l.Valor(p, "vDesc");
  prod.vOutro = l.Valor(p, "vOutro");
  prod.indTot = l.Int(p, "indTot", 1);
  if (const xmlNode* c = Filho(p, "comb")) {
    TComb comb;
    comb.cProdANP = l.Inteiro(c, "cProdANP");
    comb.descANP = Texto(c, "descANP");
    comb.UFCons = Texto(c, "UFCons");
    prod.comb = comb;
  }
  if (const xmlNode* imp = Filho(n, "imposto")) det.imposto.vTotTrib = l.Valor(imp, "vTotTrib");
  det.infAdProd = Texto(n, "infAdProd");
  return det;
}

void LerTotal(const Leitor& l, const xmlNode* n, TTotalNfce& total) {
  const xmlNode* t = Filho(n, "ICMSTot");
  if (!t) throw ErroFiscal("Documento fiscal inválido: total sem o grupo ICMSTot");
  TIcmsTot& i = total.ICMSTot;
  i.vBC = l.Valor(t, "vBC");
  i.vICMS = l.Valor(t, "vICMS");
  i.vICMSDeson = l.Valor(t, "vICMSDeson");
  i.vFCP = l.Valor(t, "vFCP");
  i.vBCST = l.Valor(t, "vBCST");
  i.vST = l.Valor(t, "vST");
  i.vFCPST = l.Valor(t, "vFCPST");
  i.vFCPSTRet = l.Valor(t, "vFCPSTRet");
  i.qBCMonoRet = l.Valor(t, "qBCMonoRet");
  i.vICMSMonoRet = l.Valor(t, "vICMSMonoRet");
  i.vProd = l.Valor(t, "vProd");
  i.vFrete = l.Valor(t, "vFrete");
  i.vSeg = l.Valor(t, "vSeg");
  i.vDesc = l.Valor(t, "vDesc");
  i.vII = l.Valor(t, "vII");
  i.vIPI = l.Valor(t, "vIPI");
  i.vIPIDevol = l.Valor(t, "vIPIDevol");
  i.vPIS = l.Valor(t, "vPIS");
  i.vCOFINS = l.Valor(t, "vCOFINS");
  i.vOutro = l.Valor(t, "vOutro");
  i.vNF = l.Valor(t, "vNF");
  i.vTotTrib = l.Valor(t, "vTotTrib");
  if (const xmlNode* s = Filho(n, "ISSQNtot")) {
    TIssqnTot q;
    q.vServ = l.Valor(s, "vServ");
    q.vBC = l.Valor(s, "vBC");
    q.vISS = l.Valor(s, "vISS");
    q.vPIS = l.Valor(s, "vPIS");
    q.vCOFINS = l.Valor(s, "vCOFINS");
    q.dCompet = l.Data(s, "dCompet");
    total.ISSQNtot = q;
  }
}

void LerPag(const Leitor& l, const xmlNode* n, TPagNfce& pag) {
  for (const xmlNode* d = n ? n->children : nullptr; d; d = d->next) {
    if (!Eh(d, "detPag")) continue;
    TDetPag p;
    if (Filho(d, "indPag")) p.indPag = l.Int(d, "indPag");
    p.tPag = Texto(d, "tPag");
    p.xPag = Texto(d, "xPag");
    p.vPag = l.Valor(d, "vPag");
    if (const xmlNode* c = Filho(d, "card")) {
      TCartaoPag card;
      card.tpIntegra = l.Int(c, "tpIntegra", 2);
      card.CNPJ = Texto(c, "CNPJ");
      card.tBand = Texto(c, "tBand");
      card.cAut = Texto(c, "cAut");
      card.CNPJReceb = Texto(c, "CNPJReceb");
      card.idTermPag = Texto(c, "idTermPag");
      p.card = card;
    }
    pag.detPag.push_back(p);
  }
  pag.vTroco = l.Valor(n, "vTroco");
}

std::string Atributo(const xmlNode* no, const char* nome) {
  xmlChar* v = xmlGetProp(no, reinterpret_cast<const xmlChar*>(nome));
  std::string t = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return t;
}

void LerNFe(const Leitor& l, const xmlNode* nfe, TNfceLida& r) {
  const xmlNode* inf = Filho(nfe, "infNFe");
  if (!inf) throw ErroFiscal("Documento fiscal inválido: NFe sem infNFe");
  const std::string id = Atributo(inf, "Id");
  if (id.size() != 47 || id.compare(0, 3, "NFe") != 0 ||
      id.find_first_not_of("0123456789", 3) != std::string::npos)
    throw ErroFiscal("Documento fiscal inválido: Id de infNFe sem a chave de acesso (" + id + ")");
  r.chave = id.substr(3);
  const xmlNode* ide = Filho(inf, "ide");
  const xmlNode* emit = Filho(inf, "emit");
  const xmlNode* total = Filho(inf, "total");
  if (!ide || !emit || !total)
    throw ErroFiscal("Documento fiscal inválido: infNFe sem ide, emit ou total");
  TDocumentoNfce& d = r.documento;
  if (const std::string versao = Atributo(inf, "versao"); !versao.empty()) d.versao = versao;
  LerIde(l, ide, d.ide);
  LerEmit(l, emit, d.emit);
  if (const xmlNode* dest = Filho(inf, "dest")) d.dest = LerDest(l, dest);
  for (const xmlNode* n = inf->children; n; n = n->next)
    if (Eh(n, "det")) d.det.push_back(LerDet(l, n));
  LerTotal(l, total, d.total);
  if (const xmlNode* transp = Filho(inf, "transp")) d.modFrete = l.Int(transp, "modFrete", 9);
  LerPag(l, Filho(inf, "pag"), d.pag);
  if (const xmlNode* adic = Filho(inf, "infAdic")) {
    d.infAdFisco = Texto(adic, "infAdFisco");
    d.infCpl = Texto(adic, "infCpl");
  }
  if (const xmlNode* resp = Filho(inf, "infRespTec")) {
    TInfRespTec t;
    t.CNPJ = Texto(resp, "CNPJ");
    t.xContato = Texto(resp, "xContato");
    t.email = Texto(resp, "email");
    t.fone = Texto(resp, "fone");
    t.idCSRT = l.Int(resp, "idCSRT");
    d.infRespTec = t;
  }
  if (const xmlNode* supl = Filho(nfe, "infNFeSupl"))
    d.infNFeSupl = TInfNFeSupl{Texto(supl, "qrCode"), Texto(supl, "urlChave")};
  const xmlNode* assinatura = Filho(nfe, "Signature", kNamespaceAssinatura);
  const xmlNode* signedInfo = Filho(assinatura, "SignedInfo", kNamespaceAssinatura);
  const xmlNode* referencia = Filho(signedInfo, "Reference", kNamespaceAssinatura);
  r.digestValue = Conteudo(Filho(referencia, "DigestValue", kNamespaceAssinatura));
}

TProtocoloNfe LerProtocolo(const Leitor& l, const xmlNode* prot) {
  const xmlNode* inf = Filho(prot, "infProt");
  if (!inf) throw ErroFiscal("Documento fiscal inválido: protNFe sem infProt");
  TProtocoloNfe p;
  p.chNFe = Texto(inf, "chNFe");
  p.dhRecbto = l.DataHora(inf, "dhRecbto");
  p.nProt = Texto(inf, "nProt");
  p.digVal = Texto(inf, "digVal");
  p.cStat = l.Int(inf, "cStat");
  p.xMotivo = Texto(inf, "xMotivo");
  return p;
}

// What is kept for a resend is cut from the stored text by its NFe element: the text must hold no
// comment, CDATA or processing instruction, and no NFe element but the one read, so that the cut
// is the document read.
void ConferirEstrutura(const xmlNode* n, const xmlNode* nfe) {
  for (; n; n = n->next) {
    if (n->type == XML_COMMENT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_PI_NODE)
      throw ErroFiscal("Documento fiscal inválido: comentário, CDATA ou instrução no documento armazenado");
    if (n->type != XML_ELEMENT_NODE) continue;
    if (n != nfe && std::strcmp(reinterpret_cast<const char*>(n->name), "NFe") == 0)
      throw ErroFiscal("Documento fiscal inválido: mais de um elemento NFe");
    if (n == nfe && n->ns && n->ns->prefix)
      throw ErroFiscal("Documento fiscal inválido: elemento NFe com prefixo");
    ConferirEstrutura(n->children, nfe);
  }
}

}  // namespace

TNfceLida LerNfceArmazenada(std::string_view xml) {
  const std::size_t inicio = xml.find_first_not_of(" \t\r\n");
  if (inicio == std::string_view::npos || xml[inicio] != '<')
    throw ErroFiscal("Documento fiscal inválido: o texto armazenado não é XML (" +
                     std::string(xml.substr(0, 40)) + ")");
  DocXml doc;
  try {
    doc = LerXml(xml);
  } catch (const ErroFiscal& e) {
    throw ErroFiscal(std::string("Documento fiscal inválido: ") + e.what());
  }
  const xmlNode* raiz = xmlDocGetRootElement(doc.get());
  TNfceLida r;
  Leitor l;
  if (Eh(raiz, "NFe")) {
    ConferirEstrutura(doc->children, raiz);
    LerNFe(l, raiz, r);
  } else if (Eh(raiz, "nfeProc")) {
    const xmlNode* nfe = Filho(raiz, "NFe");
    if (!nfe) throw ErroFiscal("Documento fiscal inválido: nfeProc sem NFe");
    ConferirEstrutura(doc->children, nfe);
    LerNFe(l, nfe, r);
    if (const xmlNode* prot = Filho(raiz, "protNFe")) {
      r.protocolo = LerProtocolo(l, prot);
      if (!r.protocolo->chNFe.empty() && r.protocolo->chNFe != r.chave)
        throw ErroFiscal("Documento fiscal inválido: o protocolo é da chave " + r.protocolo->chNFe);
    }
  } else {
    throw ErroFiscal(std::string("Documento fiscal inválido: elemento raiz ") +
                     (raiz ? reinterpret_cast<const char*>(raiz->name) : "ausente") + " não é NFe nem nfeProc");
  }
  r.xml = std::string(xml);
  return r;
}

}  // namespace vorzo::fiscal
