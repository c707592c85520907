#include "sales/fiscal/DigitosVerificadores.hpp"

#include <algorithm>
#include <array>

#include "sales/fiscal/ChaveAcesso.hpp"

namespace vorzo::fiscal {

namespace {

// Codes the IBGE published with a digit that does not follow its own rule; the authority accepts them.
constexpr std::array<std::int64_t, 9> kMunicipiosDigitoIrregular = {
    4305871, 2201919, 2202251, 2201988, 2611533, 3117836, 3152131, 5203939, 5203962};

}  // namespace

bool InscricaoEstadualValida(std::string_view, std::string_view) {
  return false;  // the states' rules come in the next commit
}

bool CodigoMunicipioValido(std::int64_t codigo) {
  if (codigo < 1000000 || codigo > 9999999) return false;
  if (UfDoCodigoIbge(static_cast<int>(codigo / 100000)).empty()) return false;
  if (std::find(kMunicipiosDigitoIrregular.begin(), kMunicipiosDigitoIrregular.end(), codigo) !=
      kMunicipiosDigitoIrregular.end())
    return true;
  // Modulus 10 over the first six digits, weights 1 and 2 from the left, the digits of each
  // product summed.
  const std::int64_t corpo = codigo / 10;
  int soma = 0;
  for (int i = 0; i < 6; ++i) {
    std::int64_t divisor = 1;
    for (int k = 0; k < 5 - i; ++k) divisor *= 10;
    const int produto = static_cast<int>((corpo / divisor) % 10) * (i % 2 == 0 ? 1 : 2);
    soma += produto / 10 + produto % 10;
  }
  const int dv = (10 - soma % 10) % 10;
  return dv == codigo % 10;
}

}  // namespace vorzo::fiscal
