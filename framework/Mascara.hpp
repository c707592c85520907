#pragma once
// The logged copies of packages and answers: secrets (passwords, PINs, tokens, certificates,
// CSRT) never reach the log file.
#include <string>
#include <string_view>

namespace vorzo {

// True when a member of that name holds a secret: its lower-case name contains "senha", "pin",
// "token", "secret", "certificado" or "csrt".
bool NomeSecreto(std::string_view nome);

// The text with the value of every secret member, at any depth, replaced by "***" (compact JSON,
// members in the order written, numbers as written). A text that is not JSON (a package cut
// short) comes back as it is but for the value after each quoted secret name and its colon, to
// its closing quote or bracket or the end of the text. A JSON text carried inside a string value
// is not looked into.
std::string MascararSegredosJson(std::string_view texto);

}  // namespace vorzo
