#pragma once
// The one reader of UTF-8 in the program. A sequence is well formed as RFC 3629 says: no overlong
// form, no surrogate, nothing past U+10FFFF, never cut short. What becomes of a byte that starts no
// such sequence is the caller's: the devices and the wide texts put U+FFFD in its place, the
// receipt columns read it as the Latin-1 letter of that byte, JSON repairs it to U+FFFD, an INI
// file that holds one is read as Windows-1252 as a whole. Whoever reads on takes the next byte.
//
// Kept free of anything beyond the C++ runtime: the stand-in libraries of the tests build it into
// themselves. Free of state; safe from any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorzo::plataforma {

// The length (1 to 4) of the well-formed sequence that starts at byte `i` (below s.size()), its
// code point in `codigo`; 0 when the byte there starts none, `codigo` then unchanged.
std::size_t SequenciaUtf8(std::string_view s, std::size_t i, char32_t& codigo);

// The next code point from byte `i`, which it moves past it; a byte that starts no well-formed
// sequence gives U+FFFD and is skipped alone.
char32_t ProximoCodigo(std::string_view s, std::size_t& i);

// Whether every byte belongs to a well-formed sequence.
bool Utf8Valido(std::string_view s);
// The text with U+FFFD in place of each byte that belongs to no well-formed sequence.
std::string Utf8Reparado(std::string_view s);

// Appends the UTF-8 form of a code point; a surrogate or a value past U+10FFFF is written as U+FFFD.
void AcrescentarUtf8(std::string& destino, char32_t codigo);

}  // namespace vorzo::plataforma
