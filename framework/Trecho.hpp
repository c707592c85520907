#pragma once
// Outside text (an authority's answer, a package's member, a value a loader refused) fit to be
// quoted in a log line, a stored reason or a terminal's answer.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorzo {

// At most `limite` bytes of `bytes`, cut at a character boundary, every byte that is not UTF-8
// read as U+FFFD, line breaks and tabs as blanks and other control characters left out.
std::string TrechoLegivel(std::string_view bytes, std::size_t limite);

// How much of an outside text a message quotes.
inline constexpr std::size_t kLimiteEco = 200;

// Outside text echoed into a message: TrechoLegivel of it, and when it was longer than `limite`
// bytes, "... (N bytes)" after the piece, so that one request cannot make a line of any length
// and a reader still sees that it was cut and from what.
std::string TrechoEcoado(std::string_view texto, std::size_t limite = kLimiteEco);

}  // namespace vorzo
