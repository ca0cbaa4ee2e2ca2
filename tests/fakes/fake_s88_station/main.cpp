// Serves one fake S88 feedback controller on a loopback port until SIGINT or SIGTERM.
//
//   fake_s88_station [--host 127.x.y.z] [--port N] [--boot-port N] [--fw MAJOR.MINOR.PATCH]
//                    [--log 1]
//
// The controller has a smart module of type 0x31 at address 5 named "Ost" and a plain
// 16-channel module at address 9 on bus 1. The module at 5 takes firmware through the
// controller's firmware session on the bootloader port (11090 with --boot-port 11090). Reads commands on standard input, one a line:
//   kontakt <module> <channel> <0|1>   a contact changes (an event to the subscribed clients)
//   railcom <module> <channel> <address> <0|1>   the channel starts (1) or stops (0) reading
//                                        a locomotive address by RailCom (the same event way)
//   strom <module> <channel> <raw> <quality>   a channel's raw current (0–255) and track
//                                        quality (0–100), as the controller's raw-current event
//   prog <module> <0|1>                  the module enters (1) or leaves (0) programming mode
//   dcc <0|1>                            a DCC signal is on the track (thresholds are only
//                                        stored then)
//   zeige <module>                       prints "modul <address> name=<name> schwellen=<24 bytes
//                                        in hex>", or "modul <address> fehlt"
//
// Prints "s88 <host>:<port>" on its first line once it serves (the same port for UDP and TCP).
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/format.h"
#include "fakes/fake_s88.h"
#include "fakes/station_programm.h"

int main(int argc, char** argv) {
  using namespace talvor;
  fakes::FakeS88::Optionen o;
  o.bus1 = {fakes::S88Modul{.adresse = 5, .typ = 0x31, .name = "Ost"},
            fakes::S88Modul{.adresse = 9, .typ = 0, .kanaele = 16}};
  const bool optionenGut =
      fakes::liesOptionen(argc, argv, [&](const std::string& opt, const std::string& text) {
        if (opt == "--port") {
          o.port = std::atoi(text.c_str());
        } else if (opt == "--boot-port") {
          o.bootPort = std::atoi(text.c_str());
        } else if (opt == "--host") {
          o.host = text;
        } else if (opt == "--log") {
          // The controller logs nothing; the option is taken for the stations' common start.
        } else if (opt == "--fw") {
          unsigned a = 0, b = 0, c = 0;
          if (std::sscanf(text.c_str(), "%u.%u.%u", &a, &b, &c) < 1) return false;
          o.major = static_cast<uint8_t>(a);
          o.minor = static_cast<uint8_t>(b);
          o.patch = static_cast<uint8_t>(c);
        } else {
          return false;
        }
        return true;
      });
  if (!optionenGut) return 2;
  fakes::Signale signale;
  fakes::FakeS88 f(o);
  std::printf("s88 %s:%d\n", f.host().c_str(), f.port());
  std::fflush(stdout);
  {
    fakes::Befehlsleser befehle([&f](const std::string& text) {
      std::istringstream zeile(text);
      std::string befehl;
      long modul = 0, kanal = 0, dritte = 0, liest = 0;
      zeile >> befehl >> modul;
      const bool einModul = modul > 0 && modul < 256;
      if (befehl == "dcc" && (modul == 0 || modul == 1)) {
        f.dccSignal(modul == 1);
        return;
      }
      if (befehl == "zeige" && einModul) {
        const std::optional<fakes::S88Modul> m = f.modul(static_cast<uint8_t>(modul));
        if (!m) {
          std::printf("modul %ld fehlt\n", modul);
        } else {
          std::string hex;
          for (uint8_t b : m->schwellen) hex += base::sprintf("%02X", b);
          std::printf("modul %ld name=%s schwellen=%s\n", modul, m->name.c_str(), hex.c_str());
        }
        std::fflush(stdout);
        return;
      }
      const bool gelesen = static_cast<bool>(zeile >> kanal);
      if (gelesen && befehl == "prog" && einModul && (kanal == 0 || kanal == 1)) {
        f.progModus(static_cast<uint8_t>(modul), kanal == 1);
        return;
      }
      const bool ort = gelesen && einModul && kanal >= 1 && kanal <= 16 &&
                       static_cast<bool>(zeile >> dritte);
      long qualitaet = 0;
      if (ort && befehl == "strom" && dritte >= 0 && dritte <= 255 && (zeile >> qualitaet) &&
          qualitaet >= 0 && qualitaet <= 100) {
        const uint8_t m = static_cast<uint8_t>(modul), k = static_cast<uint8_t>(kanal - 1);
        f.ereignis(0x3A, {2, m, static_cast<uint8_t>(0x20 | k), static_cast<uint8_t>(dritte), m,
                          static_cast<uint8_t>(0x30 | k), static_cast<uint8_t>(qualitaet)});
      } else if (ort && befehl == "kontakt") {
        f.kontakt(static_cast<uint8_t>(modul), static_cast<int>(kanal), dritte != 0);
      } else if (ort && befehl == "railcom" && (zeile >> liest) && dritte >= 1 && dritte <= 10239) {
        f.railcom(static_cast<uint8_t>(modul), static_cast<int>(kanal), dritte, liest != 0);
      } else
        std::fprintf(stderr, "unbekannter Befehl\n");
    });
    signale.warte();
  }
  return 0;
}
