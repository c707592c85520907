#pragma once
// Enveloped XML-DSig with xmlsec1 (OpenSSL back end), as the tax authority requires: inclusive
// C14N 1.0, RSA-SHA1, SHA-1 digest, transforms enveloped-signature and C14N, the signer's
// certificate in KeyInfo/X509Data/X509Certificate, base64 without line breaks.
//
// xmlsec and the OpenSSL providers are set up once for the process, at the first signature, by
// whichever thread makes it.

#include <string>
#include <string_view>

#include "sales/fiscal/Certificado.hpp"

// libxml2's document type, declared as libxml/tree.h declares it: the header stays out of every
// unit that only passes documents along.
typedef struct _xmlDoc xmlDoc;

namespace vorzo::fiscal {

// Signs the element whose attribute Id is `id` (registered as an ID first, since no DTD declares
// it) and appends the Signature as the last child of that element's parent. Returns the text of the
// DigestValue. Raises ErroFiscal.
std::string AssinarXml(xmlDoc* doc, std::string_view id, const TCertificadoDigital& certificado);

// Checks the document's Signature against the certificate it carries (the chain is not checked):
// true when the reference's digest and the signature value both hold.
bool VerificarAssinaturaXml(xmlDoc* doc);

}  // namespace vorzo::fiscal
