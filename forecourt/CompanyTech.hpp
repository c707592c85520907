#pragma once
// The code routines shared by the CBC and Horustech drivers: the decimal-place divisors of a
// nozzle's comma code, the command checksum and the nozzle-code table.
#include <array>
#include <string>
#include <string_view>

namespace vorzo::equipamento {

// The comma code is two hexadecimal digits (the nozzle's bic_ds_cod_virgula, or the field a
// fueling reply carries); a text that is no hexadecimal number raises ErroConversao. Each divisor
// is 1, 10, 100 or 1000: a raw integer field divided by it gives the value with its decimals.
int DivisorQuantidade(std::string_view codigoVirgula);
int DivisorPrecoUnitario(std::string_view codigoVirgula);
int DivisorValorTotal(std::string_view codigoVirgula);

// The command followed by the sum of its character codes modulo 256, as two upper-case
// hexadecimal digits; with `semPrimeiro` the first character stays in front but is left out of
// the sum.
std::string AdicionaChecksum(std::string_view comando, bool semPrimeiro = false);

// A controller names nozzle N (1 to 48) by any of four codes: the hexadecimal texts of N+0x03,
// N+0x43, N+0x83 and N+0xC3.
struct TCodigoBico {
  int Id;
  char Codigo1[3];
  char Codigo2[3];
  char Codigo3[3];
  char Codigo4[3];
};
const std::array<TCodigoBico, 48>& TabelaCodigosBico();

// The nozzle number of a code, letter case ignored; 0 when no row holds it (an empty code too).
int LocalizaCodigoBico(std::string_view codigo);

}  // namespace vorzo::equipamento
