// A module that lies beside the program, loaded when a part of the program first needs it, so
// that the libraries it pulls in are mapped only then. It is never unloaded: its code (and the
// threads of its libraries) may run until the process ends.
#pragma once

#include <string>

namespace talvor::base {

// The address of `einstieg` in the module `datei` beside the program, or nullptr with the
// reason in `grund` ("lässt sich nicht laden: …" or "hat keinen Einstieg").
void* modulEinstieg(const char* datei, const char* einstieg, std::string& grund);

}  // namespace talvor::base
