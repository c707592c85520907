#pragma once
// libxml2 reports some failures through its process-wide handlers whatever a parser's options
// say: a failed encoding conversion quotes bytes of the input, and its default handler writes them
// to standard error (the service's journal), before the caller's token was even checked. Every
// reader of outside XML starts with IniciarLibxml, which puts the project's handlers in their
// place; what they collect is the reader's to take.
#include <string>

namespace vorzo {

// Initialises libxml2 once and installs the project's generic and structured error handlers for
// the calling thread and as the default of every thread libxml2 meets later; empties what this
// thread collected, so a reader that calls it just before parsing takes only its own errors.
// Cheap after the first call on a thread; safe from any thread.
void IniciarLibxml();

// What libxml2 reported on this thread since IniciarLibxml or the last call (messages one per
// line, at most a few kilobytes), emptied. Never logged as it stands: it may quote the input.
std::string TomarErrosLibxml();

}  // namespace vorzo
