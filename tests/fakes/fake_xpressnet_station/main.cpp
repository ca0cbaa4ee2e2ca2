// Serves one fake XpressNet LAN interface on a loopback address until SIGINT or SIGTERM.
//
//   fake_xpressnet_station [--adresse 127.0.0.1] [--port 5550]
//
// Prints "xpressnet <address>:<port>" on its first line once it serves. Reads commands on
// standard input, one a line:
//   lok <address> <14|27|28|128> <speed byte>
//       a handheld drives a locomotive; the client that drove it last gets the takeover
//       notice; the speed byte as on the wire, e.g. 0x85 for step 7 forward at 28 steps
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/net/network.h"
#include "fakes/fake_xpressnet.h"
#include "fakes/station_programm.h"

int main(int argc, char** argv) {
  using namespace talvor;
  std::string adresse = "127.0.0.1";
  std::string port = "5550";
  const bool optionenGut =
      fakes::liesOptionen(argc, argv, [&](const std::string& opt, const std::string& wert) {
        std::string* feld = opt == "--adresse" ? &adresse : opt == "--port" ? &port : nullptr;
        if (feld) *feld = wert;
        return feld != nullptr;
      });
  if (!optionenGut) return 2;
  fakes::Signale signale;
  const std::string ziel =
      adresse.find(':') != std::string::npos ? "[" + adresse + "]:" + port : adresse + ":" + port;
  fakes::FakeXpressNet station(net::realNetwork(), ziel);
  std::printf("xpressnet %s\n", station.adresse().c_str());
  std::fflush(stdout);
  fakes::Befehlsleser eingabe([&station](const std::string& zeile) {
    std::istringstream in(zeile);
    std::string wort, wert;
    int adr = 0, stufen = 0;
    if (in >> wort >> adr >> stufen >> wert && wort == "lok")
      station.handregler(adr, stufen, static_cast<uint8_t>(std::strtoul(wert.c_str(), nullptr, 0)));
    else
      std::fprintf(stderr, "unbekannt: %s\n", zeile.c_str());
  });
  signale.warte();
  std::fflush(stdout);
  return 0;
}
