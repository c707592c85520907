#pragma once
// Base64 (the standard alphabet with "+" and "/") for bytes carried in text: binary columns in SQL
// literals and client-dataset XML, files in JSON packages, update signatures.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorzo {

// Always padded with "=" to a multiple of four characters; no line breaks.
std::string CodificarBase64(const unsigned char* dados, std::size_t tamanho);
std::string CodificarBase64(std::string_view dados);
std::string CodificarBase64(const std::vector<unsigned char>& dados);

// Blanks and line breaks anywhere are skipped (MIME-wrapped text reads as well), and the closing
// "=" may be missing or short. Nothing for any other character, for text after the padding, for
// more padding than completes the last group of four, and for a last group of a single character
// (which cannot end a byte).
std::optional<std::vector<unsigned char>> DecodificarBase64(std::string_view texto);

}  // namespace vorzo
