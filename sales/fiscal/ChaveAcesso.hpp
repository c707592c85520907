#pragma once
// The access key of an NF-e/NFC-e (44 digits), its check digit, the numeric code inside it and the
// IBGE codes of the states.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorzo::fiscal {

// IBGE code of a state ("SP" -> 35), compared after trimming and in upper case; 0 for an unknown one.
int CodigoUfIbge(std::string_view uf);
// The state of an IBGE code (35 -> "SP"); empty for an unknown one.
std::string UfDoCodigoIbge(int codigo);

// Mod-11 check digit of the digits: weights 2 to 9 from the right, repeating; 0 when 11 minus the
// remainder is 10 or 11.
int DigitoModulo11(std::string_view digitos);

// The numeric code (cNF) that goes into the key of the document numbered `nNF`. The row's code is
// used as it stands (8 digits) unless it equals the document number or is one the authority refuses
// (all eight digits alike, or an ascending run such as 12345678 or 01234567); then 50000000 is added
// modulo 10^8 until the code is allowed (and 1 more whenever that comes back to where it started), so
// that every rebuild of the same row gives the same key. A code below 0 or above 99999999 raises
// ErroFiscal.
std::int64_t CodigoNumericoNfe(std::int64_t codigoRow, std::int64_t nNF);
// True for the codes the authority refuses.
bool CodigoNumericoRecusado(std::int64_t codigo);

struct CamposChave {
  int cUF = 0;
  int ano = 0, mes = 0;  // of the issue date
  std::string cnpj;      // 14 digits
  int modelo = 65;
  int serie = 0;
  std::int64_t nNF = 0;
  int tpEmis = 1;
  std::int64_t cNF = 0;  // already through CodigoNumericoNfe
};

// The 44 digits (43 plus the check digit). Fields that do not fit their widths raise ErroFiscal.
std::string MontarChaveAcesso(const CamposChave& campos);
// True when the text is 44 digits whose last one is the check digit of the others.
bool ChaveAcessoValida(std::string_view chave);

}  // namespace vorzo::fiscal
