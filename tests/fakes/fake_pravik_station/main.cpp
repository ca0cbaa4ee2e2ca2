// Serves one fake Pravik switching controller on a loopback port until SIGINT or SIGTERM.
//
//   fake_pravik_station [--host 127.x.y.z] [--log 1]
//
// Reads commands on standard input, one a line:
//   knoten <addr> <output> <type> [name]    puts a node at that address (0..255) on an output,
//                                           its state 0; a command type the catalogue lacks is
//                                           added with the aspect count of the aspect table
//   bus <n> <live hex> <stored hex>         bus 1 or 2 holds these module bytes ("90C0A0";
//                                           "-" for none)
//   panel <addr> <state>                    the device's own panel sets a node's state
//   led <addr> [output]                     an LED module driven by the room-light node at
//                                           that address (command type 254, put on the output
//                                           when given), its channels dark and no curves
//   einstellung <hex>                       the settings bytes: configuration byte, then
//                                           optionally switchConfig and switchInit ("1B0803")
//   pegel <output> <level>                  an output's live level (0..255) changes
//   zeige <addr>                            prints "knoten <addr> zustand=<state>" and, for an
//                                           LED module, " kanaele=<r>,<g>,<b>,<w>"
//
// Prints "pravik 127.0.0.1:<port>" on its first line once it serves. With --log 1 it then
// prints every request as a line "rx <command> <payload>" in hex ("rx 6C 00 03 01"), about
// every 50 ms.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "fakes/fake_pravik.h"
#include "fakes/station_programm.h"
#include "gleisgeometrie/signalsystem.h"

namespace {

using talvor::fakes::PravikKnoten;
using talvor::fakes::PravikModell;

constexpr uint8_t kRaumlicht = 254;  // the command type of a room-light node

std::optional<long> zahl(const std::string& text, long bis) {
  char* ende = nullptr;
  const long z = std::strtol(text.c_str(), &ende, 0);
  if (text.empty() || *ende != '\0' || z < 0 || z > bis) return std::nullopt;
  return z;
}

std::optional<std::vector<uint8_t>> hexBytes(const std::string& text) {
  std::vector<uint8_t> aus;
  if (text == "-") return aus;
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  for (size_t i = 0; i < text.size(); i += 2) {
    std::optional<long> b = zahl("0x" + text.substr(i, 2), 0xFF);
    if (!b) return std::nullopt;
    aus.push_back(static_cast<uint8_t>(*b));
  }
  return aus;
}

// The catalogue entry a node of this type needs, so the driver finds its aspects.
void typAnlegen(PravikModell& m, uint8_t typ) {
  for (const auto& k : m.katalog)
    if (k.nr == typ) return;
  const auto& namen = talvor::gleisgeometrie::signalTabellen().Kommandos;
  auto it = namen.find(typ);
  const size_t aspekte = it == namen.end() ? 2 : it->second.size();
  m.katalog.push_back(
      {typ, static_cast<uint8_t>(aspekte), 1, 0, talvor::base::sprintf("Typ %d", typ)});
}

// One command line; false when it is none of the known ones.
bool befehl(talvor::fakes::FakePravik& f, const std::string& zeile) {
  std::istringstream in(zeile);
  std::string wort, a, b, c;
  in >> wort >> a >> b;
  if (wort == "knoten" && (in >> c)) {
    std::string name;
    std::getline(in >> std::ws, name);
    std::optional<long> adr = zahl(a, 255), ausgang = zahl(b, 0xFFFF), typ = zahl(c, 255);
    if (!adr || !ausgang || !typ || name.size() > 32) return false;
    f.mitModell([&](PravikModell& m) {
      m.knoten[static_cast<size_t>(*adr)] = {static_cast<int>(*ausgang), static_cast<uint8_t>(*typ),
                                             0, 0, name};
      typAnlegen(m, static_cast<uint8_t>(*typ));
    });
    return true;
  }
  if (wort == "bus" && (in >> c)) {
    std::optional<long> nr = zahl(a, 2);
    std::optional<std::vector<uint8_t>> live = hexBytes(b), gespeichert = hexBytes(c);
    if (!nr || *nr < 1 || !live || !gespeichert || live->size() > 48 || gespeichert->size() > 48)
      return false;
    f.mitModell([&](PravikModell& m) {
      m.busse[static_cast<size_t>(*nr - 1)].live = *live;
      m.busse[static_cast<size_t>(*nr - 1)].gespeichert = *gespeichert;
    });
    return true;
  }
  if (wort == "panel") {
    std::optional<long> adr = zahl(a, 255), zustand = zahl(b, 15);
    if (!adr || !zustand) return false;
    f.mitModell([&](PravikModell& m) {
      m.knoten[static_cast<size_t>(*adr)].state = static_cast<uint8_t>(*zustand);
    });
    return true;
  }
  if (wort == "led") {
    std::optional<long> adr = zahl(a, 255);
    std::optional<long> ausgang = b.empty() ? std::optional<long>(-1) : zahl(b, 0xFFFF);
    if (!adr || !ausgang) return false;
    f.mitModell([&](PravikModell& m) {
      PravikKnoten& k = m.knoten[static_cast<size_t>(*adr)];
      k.command = kRaumlicht;
      if (*ausgang >= 0) k.output = static_cast<int>(*ausgang);
      if (k.name.empty()) k.name = "Raumlicht";
      typAnlegen(m, kRaumlicht);
      m.led[static_cast<int>(*adr)] = talvor::fakes::PravikLED{};
    });
    return true;
  }
  if (wort == "pegel") {
    std::optional<long> ausgang = zahl(a, 0xFFFF), pegel = zahl(b, 255);
    if (!ausgang || !pegel) return false;
    f.mitModell([&](PravikModell& m) {
      const size_t o = static_cast<size_t>(*ausgang);
      if (m.pegel.size() <= o) m.pegel.resize(o + 1, 0);
      m.pegel[o] = static_cast<uint8_t>(*pegel);
    });
    return true;
  }
  if (wort == "zeige") {
    std::optional<long> adr = zahl(a, 255);
    if (!adr) return false;
    const PravikModell m = f.modell();
    std::string zeile = talvor::base::sprintf("knoten %d zustand=%d", *adr,
                                              m.knoten[static_cast<size_t>(*adr)].state);
    if (auto l = m.led.find(static_cast<int>(*adr)); l != m.led.end())
      zeile += talvor::base::sprintf(" kanaele=%d,%d,%d,%d", l->second.kanaele[0],
                                     l->second.kanaele[1], l->second.kanaele[2],
                                     l->second.kanaele[3]);
    std::printf("%s\n", zeile.c_str());
    std::fflush(stdout);
    return true;
  }
  if (wort == "einstellung") {
    std::optional<std::vector<uint8_t>> bytes = hexBytes(a);
    if (!bytes || bytes->empty() || bytes->size() > 3) return false;
    f.mitModell([&](PravikModell& m) {
      m.flags = (*bytes)[0];
      if (bytes->size() > 1) m.schaltKonfig = (*bytes)[1];
      if (bytes->size() > 2) m.schaltInit = (*bytes)[2];
    });
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvor;
  std::string host = "127.0.0.1";
  bool protokoll = false;
  const bool optionenGut =
      fakes::liesOptionen(argc, argv, [&](const std::string& opt, const std::string& wert) {
        if (opt == "--host")
          host = wert;
        else if (opt == "--log")
          protokoll = wert != "0";
        else if (opt != "--port" || wert != "0")  // the port is always a free one
          return false;
        return true;
      });
  if (!optionenGut) return 2;
  fakes::Signale signale;
  fakes::FakePravik f({.host = host});
  std::printf("pravik %s:%d\n", f.host().c_str(), f.port());
  std::fflush(stdout);
  fakes::Befehlsleser befehle([&f](const std::string& zeile) {
    if (!befehl(f, zeile)) std::fprintf(stderr, "unbekannter Befehl\n");
  });
  if (!protokoll) {
    signale.warte();
    return 0;
  }
  signale.warteMitAnfragen([&f] { return f.empfangen(); });
  return 0;
}
