// Serves one fake Dravo device at its own loopback address until SIGINT or SIGTERM.
//
//   fake_dravo_geraet --host 127.x.y.z [--port 11092] [--boot-port 11090] [--rundruf ADDR]
//                     [--typ 10] [--version 6.2.1] [--name NETWORK-NAME]
//                     [--lader avr|esp32] [--nachher 2.4.1]
//
// The device-protocol port takes UDP and TCP, the bootloader port UDP with the network
// settings (0xF9 read, 0xF8 write). With --lader it also takes firmware there (dravo_geraet.h),
// an AVR restarting into the version --nachher. With --rundruf it also hears that broadcast address on both
// ports. Prints "dravo <host>" on its first line once it serves.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakes/dravo_geraet.h"
#include "fakes/station_programm.h"

int main(int argc, char** argv) {
  using namespace talvor;
  fakes::FakeDravo::Optionen o;
  o.host = "";
  o.port = 11092;
  o.bootPort = 11090;
  // A foreign sender is a test script's matter, not this program's.
  o.fremderHost = "";
  o.udp = true;
  const auto zahl = [](const std::string& t) { return std::strtol(t.c_str(), nullptr, 0); };
  const bool gut =
      fakes::liesOptionen(argc, argv, [&](const std::string& opt, const std::string& t) {
        if (opt == "--host")
          o.host = t;
        else if (opt == "--port")
          o.port = static_cast<int>(zahl(t));
        else if (opt == "--boot-port")
          o.bootPort = static_cast<int>(zahl(t));
        else if (opt == "--rundruf")
          o.rundruf = t;
        else if (opt == "--typ")
          o.type = static_cast<uint8_t>(zahl(t));
        else if (opt == "--name")
          o.netzName = t;
        else if (opt == "--lader" && (t == "avr" || t == "esp32")) {
          if (!o.lader) o.lader = fakes::DravoLader{};
          o.lader->esp32 = t == "esp32";
        } else if (opt == "--nachher") {
          unsigned a = 0, b = 0, c = 0;
          if (std::sscanf(t.c_str(), "%u.%u.%u", &a, &b, &c) != 3) return false;
          if (!o.lader) o.lader = fakes::DravoLader{};
          o.lader->nachher = {static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                              static_cast<uint8_t>(c)};
        }
        else if (opt == "--version") {
          unsigned a = 0, b = 0, c = 0;
          if (std::sscanf(t.c_str(), "%u.%u.%u", &a, &b, &c) != 3) return false;
          o.major = static_cast<uint8_t>(a);
          o.minor = static_cast<uint8_t>(b);
          o.patch = static_cast<uint8_t>(c);
        } else
          return false;
        return true;
      });
  if (!gut) return 2;
  if (o.host.empty()) {
    std::fprintf(stderr, "fake_dravo_geraet: --host fehlt\n");
    return 2;
  }
  fakes::Signale signale;
  fakes::FakeDravo geraet(o);
  std::printf("dravo %s\n", geraet.host().c_str());
  std::fflush(stdout);
  signale.warte();
  return 0;
}
