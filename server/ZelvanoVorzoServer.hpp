#pragma once
// The one operation of the web interface IZelvanoVorzoServer, below its SOAP envelope.
#include <string>
#include <string_view>

namespace vorzo {

// Serves one call: a dispatcher of its own runs the operation `funcao` with its package and
// answers the envelope text. Failures the dispatcher does not turn into an answer propagate (the
// SOAP layer answers them with a fault).
std::string webchamada(std::string_view funcao, std::string_view parametro, std::string_view token);

}  // namespace vorzo
