/*
 * Builds the NFC-e QR-code text. ParametroQrCode joins the key, the fixed "2" and the environment,
 * adds day, vNF and the DigestValue hex when tpEmis is 9, then appends the CSC identifier and an
 * upper-case SHA-1 over that text followed by the CSC. TextoQrCode puts the state's address and
 * "?p=" in front of it.
 */
#include "sales/fiscal/QrCodeNfce.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstdio>

#include "framework/Texto.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fiscal {

std::string IdCscSemZeros(std::string_view idCsc) {
  const std::string t = Trim(idCsc);
  const auto inicio = t.find_first_not_of('0');
  // All zeros collapse to "0" (for example "000" gives "0"), while an empty or blank identifier
  // stays empty.
  if (inicio == std::string::npos) return t.empty() ? t : "0";
  return t.substr(inicio);
}

std::string ParametroQrCode(const TDadosQrCode& d) {
  if (Trim(d.csc).empty()) throw ErroFiscal("CSC não configurado!");
  std::string texto = d.chave + "|2|" + std::to_string(d.tpAmb) + "|";
  if (d.tpEmis == 9) {
    char dia[4];
    std::snprintf(dia, sizeof dia, "%02d", d.diaEmissao);
    std::string hex;
    static const char* kHex = "0123456789abcdef";
    for (unsigned char c : d.digestValue) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    texto += std::string(dia) + "|" + DecimalFiscal(d.vNF, 2, 2) + "|" + hex + "|";
  }
  texto += IdCscSemZeros(d.idCsc);
  std::string entrada = texto + Trim(d.csc);
  unsigned char hash[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(entrada.data()), entrada.size(), hash);
  // Only entrada ever held the CSC, and it is wiped right after hashing; texto goes on without it.
  OPENSSL_cleanse(entrada.data(), entrada.size());
  static const char* kHexMaiusculo = "0123456789ABCDEF";
  texto += '|';
  for (unsigned char c : hash) {
    texto += kHexMaiusculo[c >> 4];
    texto += kHexMaiusculo[c & 15];
  }
  return texto;
}

std::string TextoQrCode(std::string_view enderecoQrCode, const TDadosQrCode& dados) {
  return std::string(Trim(enderecoQrCode)) + "?p=" + ParametroQrCode(dados);
}

}  // namespace vorzo::fiscal
