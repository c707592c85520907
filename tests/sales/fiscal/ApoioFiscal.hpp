#pragma once
// Shared by the fiscal-layer tests: test certificates made at run time with the openssl tool, a
// file of authority addresses that points at test hosts, and a hand-filled NFC-e.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sales/fiscal/DocumentoNfce.hpp"

namespace vorzo::teste {

using namespace vorzo::fiscal;

inline constexpr const char* kSenhaCertificado = "Pfx#Senha-9137";
inline constexpr const char* kCsc = "CSC-SEGREDO-0A1B2C3D4E5F";
inline constexpr const char* kIdCsc = "000002";
inline constexpr const char* kCsrt = "CSRT-SEGREDO-77Q";

struct CertificadoTeste {
  std::filesystem::path pfx;   // PKCS#12 in legacy algorithms (RC2/3DES), kSenhaCertificado
  std::filesystem::path pem;   // certificate only, for the xmlsec1 tool
  std::filesystem::path pemComChave;  // certificate and unencrypted key
  std::vector<unsigned char> bytes;   // of the pfx
  std::string serie;                  // upper-case hexadecimal
};

// Made once per process (first use), each with its own serial number; `indice` 0 or 1.
const CertificadoTeste& Certificado(int indice = 0);

// Runs a command line made of fixed texts and temporary paths; its exit code, output in `saida`.
int Executar(const std::string& comando, std::string* saida = nullptr);

// The document as the command-line tools see it, apart from the layer's own checks: valid against
// the layout's schema (xmllint), and its signature good for the trusted certificate `pem`
// (xmlsec1). A failure carries the tool's output.
::testing::AssertionResult ValidoNoEsquema(const std::string& xml);
// Against nfe_v4.00.xsd of the package in `pasta`.
::testing::AssertionResult ValidoNoEsquema(const std::string& xml, const std::filesystem::path& pasta);
::testing::AssertionResult AssinaturaConfere(const std::string& xml, const std::filesystem::path& pem);

// Writes an addresses file with SP in homologation and production and RS served by "SVRS".
void GravarEnderecosTeste(const std::filesystem::path& arquivo);

// A complete NFC-e of a company in SP: a fuel item with fueling, nozzle, tank, ANP and two
// origins, a shop item, a buyer CPF, paid in cash and by card; totals that add up.
TDocumentoNfce DocumentoExemplo();

// Upper-case hexadecimal SHA-1 of the text, computed here so the QR hash is checked apart from
// the code that writes it.
std::string Sha1Hex(const std::string& texto);

}  // namespace vorzo::teste
