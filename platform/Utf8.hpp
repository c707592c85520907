#pragma once
// Reading UTF-8 text one character at a time, for the devices that count or convert characters
// and the wide texts of the vendors' libraries. Kept free of anything beyond the C++ runtime: the
// stand-in libraries of the tests build it into themselves.
#include <cstddef>
#include <string_view>

namespace vorzo::plataforma {

// The next code point of UTF-8 text from byte `i`, which it moves past it; a malformed sequence
// gives U+FFFD and skips one byte. An overlong form, a surrogate or a code past U+10FFFF is
// malformed.
char32_t ProximoCodigo(std::string_view s, std::size_t& i);

}  // namespace vorzo::plataforma
