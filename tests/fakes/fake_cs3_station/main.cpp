// Serves one fake Central Station on a loopback address until SIGINT or SIGTERM.
//
//   fake_cs3_station [--listen 127.0.0.1:0] [--web 127.0.0.1:0] [--fw 4.2] [--log 1]
//
// Its members are the station itself (device type 0xFFFF, version --fw) and a track-format
// processor (0x0050, 2.1). With --web it serves its web side too.
//
// Reads commands on standard input, one a line (the station itself): halt | ueberlast.
//
// Prints "cs3 <address>" on its first line once it serves, "web <address>" on the next when
// it serves its web side, and "ok " with each command it took. With --log 1 it prints every
// received frame as "rx " followed by its bytes in hex, about every 50 ms.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "base/net/network.h"
#include "fakes/fake_cs3.h"
#include "fakes/station_programm.h"

int main(int argc, char** argv) {
  using namespace talvor;
  std::string adresse = "127.0.0.1:0", web, firmware = "4.2";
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
  std::printf("cs3 %s\n", f.host().c_str());
  if (!web.empty()) {
    base::Result<std::string> w = f.starteWeb(net::realNetwork(), web);
    if (!w) {
      std::fprintf(stderr, "fake_cs3_station: %s\n", w.error().message().c_str());
      return 1;
    }
    std::printf("web %s\n", w->c_str());
  }
  std::fflush(stdout);

  fakes::Befehlsleser befehle([&f](const std::string& text) {
    if (text == "halt")
      f.halt();
    else if (text == "ueberlast")
      f.ueberlast();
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
