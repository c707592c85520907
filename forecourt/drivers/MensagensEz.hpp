#pragma once
// The result messages of the EZForecourt library, which the Fusion interop gives back as well.
#include <cstdint>
#include <string_view>

namespace vorzo::equipamento {

// The message of a result code; empty for 0 and for a code without one.
std::string_view MensagemRetornoEz(std::int32_t codigo);

}  // namespace vorzo::equipamento
