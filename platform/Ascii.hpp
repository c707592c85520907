#pragma once
// The ASCII basics of a text: blanks at its ends, the letter case of A-Z and a-z alone, digits.
// Every byte of a multi-byte UTF-8 character is above 127 and so never a blank, a letter or a digit
// here: none of these routines splits or changes one. Free of state; safe from any thread.
#include <string>
#include <string_view>

namespace vorzo::plataforma {

// The text without the bytes of code 32 or less (blanks, tabs, line ends, NUL) at either end.
std::string_view Aparar(std::string_view texto);
// The text without the bytes of `brancos` at either end.
std::string_view Aparar(std::string_view texto, std::string_view brancos);

// Only A-Z / a-z change; every other byte stays as it is.
char MaiusculaAscii(char c);
char MinusculaAscii(char c);
std::string MaiusculasAscii(std::string_view texto);
std::string MinusculasAscii(std::string_view texto);
// Comparison that ignores the case of A-Z only, byte by byte: negative, zero or positive like strcmp.
int CompararSemCaixa(std::string_view a, std::string_view b);
bool IgualSemCaixa(std::string_view a, std::string_view b);
bool ComecaSemCaixa(std::string_view texto, std::string_view prefixo);

bool Digito(char c);
// At least one character, each of them 0-9.
bool SoDigitos(std::string_view texto);

}  // namespace vorzo::plataforma
