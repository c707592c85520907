#include "sales/fiscal/Assinatura.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <mutex>

#include "framework/ErrosLibxml.hpp"
#include "sales/fiscal/ErroFiscal.hpp"

namespace vorzo::fiscal {

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Failures surface as ErroFiscal; the library's own report would go to the standard error.
void SemRelatorio(const char*, int, const char*, const char*, const char*, int, const char*) {}

void IniciarXmlSec() {
  static std::once_flag uma;
  static bool ok = false;
  std::call_once(uma, [] {
    CarregarProvedoresOpenSsl();
    IniciarLibxml();
    ok = xmlSecInit() >= 0 && xmlSecCryptoAppInit(nullptr) >= 0 && xmlSecCryptoInit() >= 0;
    // The authority refuses edit characters: no line breaks inside the base64 values.
    xmlSecBase64SetDefaultLineSize(1 << 20);
    xmlSecErrorsSetCallback(SemRelatorio);
  });
  if (!ok) throw ErroFiscal("Biblioteca de assinatura XML não iniciou");
}

xmlNode* ProcurarPorId(xmlNode* no, std::string_view id, xmlAttr** atributo) {
  for (; no; no = no->next) {
    if (no->type != XML_ELEMENT_NODE) continue;
    if (xmlAttr* a = xmlHasProp(no, X("Id"))) {
      xmlChar* valor = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
      const bool igual = valor && std::string_view(reinterpret_cast<char*>(valor)) == id;
      xmlFree(valor);
      if (igual) {
        *atributo = a;
        return no;
      }
    }
    if (xmlNode* achado = ProcurarPorId(no->children, id, atributo)) return achado;
  }
  return nullptr;
}

// The templates put line breaks between the signature's elements; the authority refuses them.
void RemoverEspacos(xmlNode* no) {
  for (xmlNode* n = no->children; n;) {
    xmlNode* seguinte = n->next;
    if (n->type == XML_TEXT_NODE && xmlIsBlankNode(n)) {
      xmlUnlinkNode(n);
      xmlFreeNode(n);
    } else if (n->type == XML_TEXT_NODE && n->content) {
      std::string t(reinterpret_cast<const char*>(n->content));
      std::string limpo;
      for (char c : t)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') limpo += c;
      if (limpo != t) xmlNodeSetContent(n, X(limpo.c_str()));
    } else if (n->type == XML_ELEMENT_NODE) {
      RemoverEspacos(n);
    }
    n = seguinte;
  }
}

struct Contexto {
  xmlSecDSigCtxPtr ctx;
  explicit Contexto(xmlSecKeysMngrPtr mngr) : ctx(xmlSecDSigCtxCreate(mngr)) {}
  ~Contexto() {
    if (ctx) xmlSecDSigCtxDestroy(ctx);
  }
};

}  // namespace

std::string AssinarXml(xmlDoc* doc, std::string_view id, const TCertificadoDigital& certificado) {
  IniciarXmlSec();
  xmlAttr* atributo = nullptr;
  xmlNode* alvo = ProcurarPorId(xmlDocGetRootElement(doc), id, &atributo);
  if (!alvo || !alvo->parent || alvo->parent->type != XML_ELEMENT_NODE)
    throw ErroFiscal("Elemento a assinar não encontrado: " + std::string(id));
  const std::string idTexto(id);
  if (!xmlGetID(doc, X(idTexto.c_str()))) xmlAddID(nullptr, doc, X(idTexto.c_str()), atributo);

  xmlNode* assinatura =
      xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
  if (!assinatura) throw ErroFiscal("Falha ao criar o modelo da assinatura");
  xmlAddChild(alvo->parent, assinatura);
  const std::string uri = "#" + idTexto;
  xmlNode* referencia = xmlSecTmplSignatureAddReference(assinatura, xmlSecTransformSha1Id, nullptr,
                                                        X(uri.c_str()), nullptr);
  xmlNode* x509 = nullptr;
  if (referencia && xmlSecTmplReferenceAddTransform(referencia, xmlSecTransformEnvelopedId) &&
      xmlSecTmplReferenceAddTransform(referencia, xmlSecTransformInclC14NId)) {
    if (xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(assinatura, nullptr))
      x509 = xmlSecTmplKeyInfoAddX509Data(keyInfo);
  }
  if (!x509 || !xmlSecTmplX509DataAddCertificate(x509)) {
    xmlUnlinkNode(assinatura);
    xmlFreeNode(assinatura);
    throw ErroFiscal("Falha ao montar o modelo da assinatura");
  }
  RemoverEspacos(assinatura);

  Contexto c(nullptr);
  bool ok = false;
  if (c.ctx) {
    EVP_PKEY_up_ref(certificado.Chave());
    xmlSecKeyDataPtr dados = xmlSecOpenSSLEvpKeyAdopt(certificado.Chave());
    xmlSecKeyPtr chave = dados ? xmlSecKeyCreate() : nullptr;
    if (chave && xmlSecKeySetValue(chave, dados) >= 0) {
      xmlSecKeyDataPtr dadosX509 = xmlSecKeyEnsureData(chave, xmlSecOpenSSLKeyDataX509Id);
      X509_up_ref(certificado.Certificado());
      if (dadosX509 && xmlSecOpenSSLKeyDataX509AdoptCert(dadosX509, certificado.Certificado()) >= 0) {
        c.ctx->signKey = chave;
        ok = xmlSecDSigCtxSign(c.ctx, assinatura) >= 0;
      } else {
        X509_free(certificado.Certificado());
        xmlSecKeyDestroy(chave);
      }
    } else {
      if (chave) xmlSecKeyDestroy(chave);
      if (dados) xmlSecKeyDataDestroy(dados);
      else EVP_PKEY_free(certificado.Chave());
    }
  }
  if (!ok) {
    xmlUnlinkNode(assinatura);
    xmlFreeNode(assinatura);
    throw ErroFiscal("Falha ao assinar o documento " + idTexto);
  }
  // The values written while signing (base64) come with line breaks of their own: only the
  // digest is inside what was signed, and it has none.
  RemoverEspacos(assinatura);
  xmlNode* digest = xmlSecFindNode(assinatura, xmlSecNodeDigestValue, xmlSecDSigNs);
  xmlChar* texto = digest ? xmlNodeGetContent(digest) : nullptr;
  std::string valor = texto ? reinterpret_cast<char*>(texto) : "";
  xmlFree(texto);
  return valor;
}

bool VerificarAssinaturaXml(xmlDoc* doc) {
  IniciarXmlSec();
  xmlNode* assinatura =
      xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
  if (!assinatura) return false;
  // Register every Id the document carries, as the reference points at one of them.
  std::vector<xmlNode*> pilha{xmlDocGetRootElement(doc)};
  while (!pilha.empty()) {
    xmlNode* n = pilha.back();
    pilha.pop_back();
    for (; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      if (xmlAttr* a = xmlHasProp(n, X("Id"))) {
        xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
        if (v && !xmlGetID(doc, v)) xmlAddID(nullptr, doc, v, a);
        xmlFree(v);
      }
      if (n->children) pilha.push_back(n->children);
    }
  }
  xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
  if (!mngr || xmlSecCryptoAppDefaultKeysMngrInit(mngr) < 0) {
    if (mngr) xmlSecKeysMngrDestroy(mngr);
    return false;
  }
  bool valido = false;
  {
    Contexto c(mngr);
    if (c.ctx) {
      // The signer is judged elsewhere; here only the signature's integrity counts.
      c.ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
      valido = xmlSecDSigCtxVerify(c.ctx, assinatura) >= 0 && c.ctx->status == xmlSecDSigStatusSucceeded;
    }
  }
  xmlSecKeysMngrDestroy(mngr);
  return valido;
}

}  // namespace vorzo::fiscal
