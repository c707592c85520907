#pragma once
// What the writers of a folder shared with other processes and other accounts (the log's, the
// settings') need of it: a lock that whoever holds it cannot make them wait on for ever, a file of
// a drawn name made there without opening anything planted under a known one, and the clearing of
// such files that a writer killed half-way left behind.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/Descritor.hpp"

namespace vorzo {

// flock(fd, modo) tried until it is granted or `prazo` has passed (LOCK_UN at once). Any account
// that can open a folder can hold its flock, so no writer waits on it without a bound. 0 when the
// lock is held; otherwise the errno: EWOULDBLOCK when someone else held it all along.
int TravarComPrazo(int fd, int modo, std::chrono::milliseconds prazo);

// A new file named `prefixo` and six drawn letters or digits, in the folder open as `pasta`, open
// for reading and writing with mode 0600: created exclusively, so a link or a file planted under
// the name is never opened. `nome` gets the name. Not open (errno says why) when it cannot be made.
plataforma::Descritor CriarTemporario(int pasta, std::string_view prefixo, std::string& nome);

// Removes the regular files of the folder that bear a name CriarTemporario draws after `prefixo`:
// what a writer killed before its rename left (each may be a whole copy of a secret). Whatever else
// bears such a name (a link, a folder) stays as it is. Called with the folder's lock held, the lock
// every writer of those files holds while its file exists, so no live writer's file goes.
void RemoverTemporariosDeixados(int pasta, std::string_view prefixo);

}  // namespace vorzo
