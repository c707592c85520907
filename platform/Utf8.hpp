#pragma once
// Reading UTF-8 text one character at a time, for the devices that count or convert characters.
#include <cstddef>
#include <string_view>

namespace vorzo::plataforma {

// The next code point of UTF-8 text from byte `i`, which it moves past it; a malformed sequence
// gives U+FFFD and skips one byte.
char32_t ProximoCodigo(std::string_view s, std::size_t& i);

}  // namespace vorzo::plataforma
