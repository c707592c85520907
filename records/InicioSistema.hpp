#pragma once
// The start of each of the system's processes (the service and the reading cycle's host): the log
// writer and the application record, chosen before anything else is logged.
#include <string>

namespace vorzo {

// The log writer of the process (queued unless "LOGANTIGO" is on the command line and also
// LOGANTIGO = "SIM" in [CONFIGURAÇÃO] of Pdv.ini; the queue's bound from LOGFILAMB there, in MiB)
// and the user given the log files it makes as root (USUARIO of [SERVICO] in the settings file)
// and the application record. Each program calls it at its start; the service's start sequence
// repeats it only in a process that did.
void InicializarSistema();
// InicializarSistema ran since the process started or since EsquecerInicializacaoSistema.
bool SistemaInicializado();
// The writer choice belongs to the start of the system: a service made anew chooses again.
void EsquecerInicializacaoSistema();

// What a process's start line says of its log, once what it logged so far is written: " (log em
// <file>)" when this process can append to the file, else " (sem log: o arquivo de log não pôde ser
// aberto)" (it said why on its standard error), so that the line never names a log it has not.
std::string NotaDoLog();

}  // namespace vorzo
