// Serves one fake Central Station on a loopback address until SIGINT or SIGTERM.
//
//   fake_cs3_station [--listen 127.0.0.1:0] [--web 127.0.0.1:0] [--fw 4.2] [--log 1]
//                    [--lokliste FILE] [--icon NAME=FILE]...
//
// Its members are the station itself (device type 0xFFFF, version --fw), a track-format
// processor (0x0050, 2.1) with identifier 7, one module on its S88 socket and the measurement
// channels 1 (0–2.5 A), 2, 3 (0–40 V) and 4 (0–80 °C), and a Link S88 with identifier 1, its
// direct inputs and one module on bus 1. With --web it serves its web side too: the locomotive
// list from --lokliste and each --icon under its name.
//
// Reads commands on standard input, one a line (the station itself): halt | ueberlast |
// overload | go | stop | kontakt <kennung> <kontakt> 0|1.
//
// Prints "cs3 <address>" on its first line once it serves, "web <address>" on the next when
// it serves its web side, and "ok " with each command it took. With --log 1 it prints every
// received frame as "rx " followed by its bytes in hex, about every 50 ms.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/net/network.h"
#include "fakes/fake_cs3.h"
#include "fakes/station_programm.h"

int main(int argc, char** argv) {
  using namespace talvor;
  std::string adresse = "127.0.0.1:0", web, firmware = "4.2", lokliste;
  std::vector<std::pair<std::string, std::string>> icons;  // name, file
  bool protokoll = false;
  const bool optionenGut = fakes::liesOptionen(
      argc, argv,
      [&](const std::string& opt, const std::string& wert) {
        if (opt == "--listen")
          adresse = wert;
        else if (opt == "--web")
          web = wert;
        else if (opt == "--fw")
          firmware = wert;
        else if (opt == "--log")
          protokoll = wert != "0";
        else if (opt == "--lokliste")
          lokliste = wert;
        else if (opt == "--icon" && wert.find('=') != std::string::npos)
          icons.emplace_back(wert.substr(0, wert.find('=')), wert.substr(wert.find('=') + 1));
        else
          return false;
        return true;
      },
      true);
  if (!optionenGut) return 2;
  const size_t punkt = firmware.find('.');
  const int major = std::atoi(firmware.c_str());
  const int minor = punkt == std::string::npos ? 0 : std::atoi(firmware.c_str() + punkt + 1);
  fakes::Signale signale;
  auto station = fakes::FakeCs3::starte(net::realNetwork(), adresse);
  if (!station) {
    std::fprintf(stderr, "fake_cs3_station: %s\n", station.error().message().c_str());
    return 1;
  }
  fakes::FakeCs3& f = **station;
  f.mitglieder({{0x63735A01, major, minor, fakes::FakeCs3::kTypStation},
                {0x00420001, 2, 1, fakes::FakeCs3::kTypGFP}});
  f.gfp(0x00420001, 7, 1);
  f.kontakte(7, 1, 16);
  f.messkanal({.kanal = 1, .ende = "2.5", .einheit = "A"});
  f.messkanal({.kanal = 2, .ende = "1", .einheit = "A", .name = "PROG"});
  f.messkanal({.kanal = 3, .ende = "40", .einheit = "V", .name = "VOLT"});
  f.messkanal({.kanal = 4, .ende = "80", .einheit = "C", .name = "TEMP"});
  f.rohwert(1, 800);
  f.rohwert(3, 1800);
  f.rohwert(4, 1500);
  f.link(0x53380001, 1, {0, 1, 0, 0});
  f.kontakte(1, 1, 16);
  f.kontakte(1, 1001, 1016);
  std::printf("cs3 %s\n", f.host().c_str());
  if (!web.empty()) {
    base::Result<std::string> w = f.starteWeb(net::realNetwork(), web);
    if (!w) {
      std::fprintf(stderr, "fake_cs3_station: %s\n", w.error().message().c_str());
      return 1;
    }
    auto lesen = [](const std::string& pfad) {
      std::ifstream in(pfad, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    };
    if (!lokliste.empty()) f.lokliste(lesen(lokliste));
    for (const auto& [name, pfad] : icons) f.icon(name, lesen(pfad));
    std::printf("web %s\n", w->c_str());
  }
  std::fflush(stdout);

  fakes::Befehlsleser befehle([&f](const std::string& text) {
    int kenner = 0, kontakt = 0, belegt = 0;
    char rest = 0;
    if (text == "halt")
      f.halt();
    else if (text == "ueberlast" || text == "overload")
      f.ueberlast();
    else if (text == "go")
      f.go();
    else if (text == "stop")
      f.stop(0);
    else if (std::sscanf(text.c_str(), "kontakt %d %d %d %c", &kenner, &kontakt, &belegt, &rest) ==
                 3 &&
             kenner >= 0 && kenner <= 0xFFFF && kontakt >= 0 && kontakt <= 0xFFFF &&
             (belegt == 0 || belegt == 1))
      f.kontakt(static_cast<uint16_t>(kenner), kontakt, belegt == 1);
    else {
      std::fprintf(stderr, "unbekannter Befehl\n");
      return;
    }
    std::printf("ok %s\n", text.c_str());
  });
  signale.warteMitschrift(f.mitschrift(), protokoll, [](const std::string& z) {
    std::string hex;
    for (unsigned char c : z) hex += base::sprintf(" %02X", c);
    return hex;
  });
  return 0;
}
