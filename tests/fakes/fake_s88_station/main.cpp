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
//
// Prints "s88 <host>:<port>" on its first line once it serves (the same port for UDP and TCP).
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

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
      const bool gelesen = static_cast<bool>(zeile >> befehl >> modul >> kanal >> dritte);
      const bool ort = gelesen && modul > 0 && modul < 256 && kanal >= 1 && kanal <= 16;
      if (ort && befehl == "kontakt") {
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
