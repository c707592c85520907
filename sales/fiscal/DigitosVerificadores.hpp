#pragma once
// Check digits of the registrations a fiscal document carries besides CNPJ and CPF: the state
// registration (IE) of each state and the IBGE municipality code.
#include <cstdint>
#include <string_view>

namespace vorzo::fiscal {

// The state registration `ie` (digits, with or without its punctuation) of state `uf` ("SP", "DF", ...),
// judged by that state's published length and check-digit rules. "ISENTO" is not a registration
// here: callers that accept it check it first. False for an unknown state.
bool InscricaoEstadualValida(std::string_view ie, std::string_view uf);
// The seven-digit IBGE municipality code (state code, four digits, check digit) with its check digit
// by the published rule, or one of the published codes whose digit is irregular. 9999999 is NOT
// valid here (the callers accept it only where the place is abroad).
bool CodigoMunicipioValido(std::int64_t codigo);

}  // namespace vorzo::fiscal
