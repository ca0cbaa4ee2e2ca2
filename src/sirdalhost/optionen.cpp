/*
 * Checks the command line from left to right and reports whether to start, show the help or reject
 * the line. The first help option or unknown argument decides, so "--foo --help" is an error while
 * "--help --foo" shows the help.
 */
#include "sirdalhost/optionen.h"

#include <array>

namespace talvor::sirdalhost {

namespace {

constexpr std::array<std::string_view, 4> kMitWert = {"--addr", "-addr", "--port", "-port"};
constexpr std::array<std::string_view, 3> kHilfe = {"-h", "-help", "--help"};

constexpr std::string_view kHilfeText =
    "Aufruf: sirdal [Optionen]\n"
    "\n"
    "Optionen:\n"
    "  --addr ADRESSE  Adresse und Port, unter denen der Server hört (z. B. 127.0.0.1:7061)\n"
    "  --port PORT     Port auf allen Adressen des Rechners (0 oder 1024 bis 65535)\n"
    "  --help          diese Übersicht zeigen und beenden\n"
    "\n"
    "Die Optionen gehen auch mit einem Strich (-addr, -port) und mit \"=\" (--port=7061).\n"
    "Ohne sie gelten DRAVO_SIRDAL_ADDR und DRAVO_SIRDAL_PORT, sonst 0.0.0.0:7061.\n";

bool einesVon(std::string_view arg, auto namen) {
  for (std::string_view n : namen)
    if (arg == n) return true;
  return false;
}

}  // namespace

Befehlszeile befehlszeilePruefen(const std::vector<std::string>& argumente) {
  for (size_t i = 0; i < argumente.size(); ++i) {
    const std::string_view arg = argumente[i];
    if (einesVon(arg, kHilfe)) return {Befehlszeile::Art::hilfe, ""};
    // "--port=7061" is looked up as "--port"; without "=" the whole argument is the name.
    const std::string_view name = arg.substr(0, arg.find('='));
    if (!einesVon(name, kMitWert))
      return {Befehlszeile::Art::falsch, "unbekannte Option: " + std::string(arg)};
    // The value is attached, so the next argument is an option again.
    if (name.size() < arg.size()) continue;
    if (i + 1 == argumente.size())
      return {Befehlszeile::Art::falsch, "Option " + std::string(arg) + " braucht einen Wert"};
    // Skips the value unread: in "--addr --help" the second word counts as the address.
    ++i;
  }
  return {};
}

std::string_view aufrufHilfe() { return kHilfeText; }

}  // namespace talvor::sirdalhost
