#pragma once
// The NFC-e QR-code text, version 2.00 of the published rule.
#include <string>
#include <string_view>

#include "framework/Numeros.hpp"

namespace vorzo::fiscal {

struct TDadosQrCode {
  std::string chave;  // 44 digits
  int tpAmb = 2;
  int tpEmis = 1;      // 9: offline contingency
  int diaEmissao = 0;  // day of dhEmi (offline)
  Currency vNF;        // offline
  std::string digestValue;  // the signature's DigestValue text (offline)
  std::string idCsc;
  std::string csc;
};

// The CSC identifier without leading zeros ("000001" -> "1").
std::string IdCscSemZeros(std::string_view idCsc);

// The parameter text after "?p=": online key|2|tpAmb|CSC id|hash; offline (tpEmis 9)
// key|2|tpAmb|day|vNF|hex of the DigestValue's characters|CSC id|hash; hash the upper-case
// hexadecimal SHA-1 of the text before it followed by the CSC. The CSC itself never appears.
std::string ParametroQrCode(const TDadosQrCode& dados);

// The QR address of the state + "?p=" + the parameter text.
std::string TextoQrCode(std::string_view enderecoQrCode, const TDadosQrCode& dados);

}  // namespace vorzo::fiscal
