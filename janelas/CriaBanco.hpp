#pragma once
// The installation's database-creation script, <root>/instala/criabanco.bat, run by the connection
// window after it created a database. It runs with no shell, in a process group of its own, with
// three arguments in this order: an empty one (the password's place: the password travels in
// PGPASSWORD, since every local user can read a command line), the port and the database name.
// Its output goes to the log. Only its exit code 0 counts as a database made ready.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vorzo::janelas {

// How long a script may take before its whole process group is ended.
inline constexpr std::chrono::milliseconds kLimiteCriaBanco = std::chrono::minutes(10);

// <C:\Mirtelo\instala\>criabanco.bat under the station root.
std::filesystem::path CaminhoCriaBanco();

struct ResultadoCriaBanco {
  bool criado = false;   // the script ended with code 0
  std::string situacao;  // how it ended, as logged
};

// Runs the script and waits for it at most `limite`, calling `aoEsperar` meanwhile (a window
// processes its events there). Never throws: a script that cannot be started, one that ends with
// another code or by a signal, and one past the bound all answer `criado` false, with a log line
// that says which.
ResultadoCriaBanco ExecutarCriaBanco(const std::string& senha, const std::string& porta, const std::string& nome,
                                     std::chrono::milliseconds limite = kLimiteCriaBanco,
                                     std::function<void()> aoEsperar = {});

}  // namespace vorzo::janelas
