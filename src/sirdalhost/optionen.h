// The program's command line: which options it takes, and whether a start goes ahead.
//
// Only the listen address is set on the command line (adresse.h reads its value); "--help"
// and a line the program does not understand end the start before anything is touched: no
// configuration folder, no listener.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvor::sirdalhost {

struct Befehlszeile {
  enum class Art { starten, hilfe, falsch };
  Art art = Art::starten;
  std::string fehler;  // for `falsch`: what was not understood
};

// Arguments without the program name: "--addr" and "--port" (also with one dash, with their
// value after "=" or as the next argument), and "-h", "-help" or "--help".
Befehlszeile befehlszeilePruefen(const std::vector<std::string>& argumente);

// The usage text: the options and where the address comes from without them.
std::string_view aufrufHilfe();

}  // namespace talvor::sirdalhost
