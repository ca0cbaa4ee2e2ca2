// Serves one fake XpressNet LAN interface on a loopback address until SIGINT or SIGTERM.
//
//   fake_xpressnet_station [--adresse 127.0.0.1] [--port 5550] [--log 1]
//                          [--anlage PROJECT-FOLDER [--itf ID]]
//
// With --anlage the interface has that project's layout behind it (fakes::FakeXpressNetAnlage):
// its driving map and placed trains, the interface being the project's interface ID (without
// --itf the project's first XpressNet interface). Drive commands move the trains, accessories
// switch, and the occupied sensors come back as LR101 feedback.
//
// Prints "xpressnet <address>:<port>" on its first line once it serves. With --log 1 it then
// prints every received telegram as a line "rx " followed by its bytes in hex ("rx FF FE 21 24
// 05"), about every 50 ms. Reads commands on standard input, one a line:
//   lok <address> <14|27|28|128> <speed byte>
//       a handheld drives a locomotive; the client that drove it last gets the takeover
//       notice; the speed byte as on the wire, e.g. 0x85 for step 7 forward at 28 steps
//   melder <module> <input> <0|1>
//       input 1…8 of the LR101 module 1…128 changes; a change is broadcast to every client
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/net/network.h"
#include "fakes/fake_xpressnet.h"
#include "fakes/fake_xpressnet_anlage/fake_xpressnet_anlage.h"
#include "fakes/station_programm.h"
#include "project/ordner.h"
#include "sirdal/driver/device.h"

int main(int argc, char** argv) {
  using namespace talvor;
  std::string adresse = "127.0.0.1";
  std::string port = "5550";
  std::string log, anlageOrdner, itf;
  const bool optionenGut =
      fakes::liesOptionen(argc, argv, [&](const std::string& opt, const std::string& wert) {
        std::string* feld = opt == "--adresse"  ? &adresse
                            : opt == "--port"   ? &port
                            : opt == "--log"    ? &log
                            : opt == "--anlage" ? &anlageOrdner
                            : opt == "--itf"    ? &itf
                                                : nullptr;
        if (feld) *feld = wert;
        return feld != nullptr;
      });
  if (!optionenGut) return 2;
  fakes::Signale signale;
  const std::string ziel =
      adresse.find(':') != std::string::npos ? "[" + adresse + "]:" + port : adresse + ":" + port;
  fakes::FakeXpressNet station(net::realNetwork(), ziel);
  std::shared_ptr<fakes::FakeXpressNetAnlage> anlage;
  if (!anlageOrdner.empty()) {
    base::Result<project::File> p = project::LoadFolder(anlageOrdner);
    if (!p) {
      std::fprintf(stderr, "fake_xpressnet_station: %s\n", p.error().message().c_str());
      return 1;
    }
    for (const project::Interface& i : p->Interfaces)
      if (itf.empty() && i.DeviceID == sirdal::driver::kProduktLenz) itf = i.ID;
    auto a = fakes::FakeXpressNetAnlage::starte(station, *p, itf);
    if (!a) {
      std::fprintf(stderr, "fake_xpressnet_station: %s\n", a.error().message().c_str());
      return 1;
    }
    anlage = std::move(*a);
  }
  std::printf("xpressnet %s\n", station.adresse().c_str());
  std::fflush(stdout);
  {
    fakes::Befehlsleser eingabe([&station](const std::string& zeile) {
      std::string wort;
      long x = 0, y = 0, z = 0;
      const bool zahlen = fakes::dreiZahlen(zeile, wort, x, y, z);
      if (zahlen && wort == "lok" && z >= 0 && z <= 0xFF)
        station.handregler(static_cast<int>(x), static_cast<int>(y), static_cast<uint8_t>(z));
      else if (zahlen && wort == "melder" && x >= 1 && x <= 128 && y >= 1 && y <= 8)
        station.melder(static_cast<int>(x), static_cast<int>(y), z != 0);
      else
        std::fprintf(stderr, "unbekannt: %s\n", zeile.c_str());
    });
    if (log == "1") {
      size_t gedruckt = 0;
      signale.warte([&] {
        std::vector<std::string> zeilen;
        const std::vector<fakes::FakeXpressNet::Eintrag> alle = station.protokoll();
        // The record keeps its newer half when it grows too long; go on from what is left.
        if (gedruckt > alle.size()) gedruckt = 0;
        for (size_t i = 0; i < alle.size(); ++i) {
          if (!alle[i].empfangen) continue;
          if (i < gedruckt) continue;
          std::string z;
          for (uint8_t byte : alle[i].bytes) z += base::sprintf(" %02X", unsigned{byte});
          zeilen.push_back(std::move(z));
        }
        gedruckt = alle.size();
        return zeilen;
      });
    } else {
      signale.warte();
    }
  }
  if (anlage) anlage->stop();
  std::fflush(stdout);
  return 0;
}
