#pragma once
// The example NFC-e pieces and the in-memory certificate that the fiscal tests, the fuzz targets
// and the benchmarks build their documents from. Header-only and free of GoogleTest: the fuzz
// targets include it under clang's sanitizers without linking the test support.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "framework/DataHora.hpp"
#include "framework/Numeros.hpp"
#include "sales/fiscal/Certificado.hpp"
#include "sales/fiscal/DocumentoNfce.hpp"
#include "sales/fiscal/MensagensNfe.hpp"

namespace vorzo::teste {

// A key and a self-signed certificate made in memory, read back as the layer reads a PEM file.
// `cn` names the holder ("NAME:CNPJ"); valid from now for `validadeSegundos`.
inline std::shared_ptr<fiscal::TCertificadoDigital> CertificadoEmMemoria(const char* cn, long serie,
                                                                         long validadeSegundos) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave(EVP_RSA_gen(2048), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!chave || !cert) throw std::runtime_error("no key for the in-memory certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serie);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), validadeSegundos);
  X509_set_pubkey(cert.get(), chave.get());
  X509_NAME* nome = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert.get(), nome);
  if (X509_sign(cert.get(), chave.get(), EVP_sha256()) <= 0)
    throw std::runtime_error("the in-memory certificate did not sign");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  PEM_write_bio_PrivateKey(bio.get(), chave.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &dados);
  return fiscal::TCertificadoDigital::DePem(std::string_view(dados, static_cast<std::size_t>(n)));
}

// Identification and issuer of the example document: number 1234 of series 1, issued on
// 10/05/2024 14:30 in homologation by the test company of Sao Paulo (identifiers masked; a caller
// that writes them bare sets them after).
inline void CabecalhoExemplo(fiscal::TDocumentoNfce& d) {
  d.ide.cUF = 35;
  d.ide.codigoNumerico = 4471;
  d.ide.serie = 1;
  d.ide.nNF = 1234;
  d.ide.dhEmi.dias = CodificarDataHora(PartesDataHora{2024, 5, 10, 14, 30, 0, 0});
  d.ide.cMunFG = 3550308;
  d.ide.tpAmb = 2;
  d.ide.verProc = "26.03.1.1";
  d.emit.CNPJ = "12.345.678/0001-95";
  d.emit.xNome = "POSTO DE TESTE LTDA";
  d.emit.enderEmit = fiscal::TEndereco{"RUA DAS FLORES", "100", "", "CENTRO", 3550308, "SAO PAULO", "SP",
                                       1001000, 1058, "BRASIL", "(11) 3333-4444"};
  d.emit.IE = "111.222.333.444";
  d.emit.CRT = 3;
}

// The shop item: two bottles of water at 3.50 with 0.50 off, ICMS 00 at 18% and PIS/COFINS 01
// on the 6.50 left.
inline fiscal::TDetNfce ItemLojaExemplo(int nItem) {
  auto C = [](const char* t) { return Currency::DeTextoPonto(t); };
  fiscal::TDetNfce loja;
  loja.nItem = nItem;
  fiscal::TProdNfce& q = loja.prod;
  q.cProd = "7891000100103";
  q.cEAN = q.cEANTrib = "7891000100103";
  q.xProd = "AGUA MINERAL 500ML";
  q.NCM = "22011000";
  q.CFOP = "5102";
  q.uCom = q.uTrib = "UN";
  q.qCom = q.qTrib = C("2");
  q.vUnCom = q.vUnTrib = C("3.50");
  q.vProd = C("7.00");
  q.vDesc = C("0.50");
  fiscal::TIcms icms00;
  icms00.CST = "00";
  icms00.vBC = C("6.50");
  icms00.pICMS = C("18");
  icms00.vICMS = C("1.17");
  loja.imposto.ICMS = icms00;
  loja.imposto.PIS = fiscal::TPisCofins{"01", C("6.50"), C("1.65"), C("0.11"), {}, {}};
  loja.imposto.COFINS = fiscal::TPisCofins{"01", C("6.50"), C("7.60"), C("0.49"), {}, {}};
  return loja;
}

// The totals the shop item alone carries (its discount and taxes); the products' sum and the
// document's value are the caller's, which may have more items.
inline void TotaisLojaExemplo(fiscal::TIcmsTot& t) {
  auto C = [](const char* v) { return Currency::DeTextoPonto(v); };
  t.vBC = C("6.50");
  t.vICMS = C("1.17");
  t.vDesc = C("0.50");
  t.vPIS = C("0.11");
  t.vCOFINS = C("0.49");
}

// Cash paid in full at the sale.
inline fiscal::TDetPag PagamentoDinheiro(Currency valor) {
  fiscal::TDetPag dinheiro;
  dinheiro.indPag = 0;
  dinheiro.tPag = "01";
  dinheiro.vPag = valor;
  return dinheiro;
}

// The example company's cancellation of the document `chave` under protocol 135240000000001.
inline fiscal::TPedidoCancelamento CancelamentoExemplo(const std::string& chave, TDateTime dhEvento) {
  fiscal::TPedidoCancelamento e;
  e.cOrgao = 35;
  e.tpAmb = 2;
  e.cnpj = "12.345.678/0001-95";
  e.chave = chave;
  e.dhEvento = dhEvento;
  e.nProt = "135240000000001";
  e.xJust = "Cliente desistiu da compra do produto";
  return e;
}

// The example company's voiding of number 1240 of series 1, 2024.
inline fiscal::TPedidoInutilizacao InutilizacaoExemplo() {
  fiscal::TPedidoInutilizacao p;
  p.tpAmb = 2;
  p.cUF = 35;
  p.ano = 2024;
  p.cnpj = "12345678000195";
  p.serie = 1;
  p.nNFIni = p.nNFFin = 1240;
  p.xJust = "Numero pulado por falha do sistema";
  return p;
}

}  // namespace vorzo::teste
