// Serves one fake XpressNet LAN interface on a loopback address until SIGINT or SIGTERM.
//
//   fake_xpressnet_station [--adresse 127.0.0.1] [--port 5550]
//
// Prints "xpressnet <address>:<port>" on its first line once it serves. Reads commands on
// standard input, one a line:
//   lok <address> <14|27|28|128> <speed byte>
//       a handheld drives a locomotive; the client that drove it last gets the takeover
//       notice; the speed byte as on the wire, e.g. 0x85 for step 7 forward at 28 steps
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "base/net/network.h"
#include "fakes/fake_xpressnet.h"

int main(int argc, char** argv) {
  using namespace talvor;
  std::string adresse = "127.0.0.1";
  std::string port = "5550";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--adresse")
      adresse = argv[i + 1];
    else if (opt == "--port")
      port = argv[i + 1];
    else {
      std::fprintf(stderr, "unbekannte Option %s\n", opt.c_str());
      return 2;
    }
  }
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGINT);
  sigaddset(&signale, SIGTERM);
  // Blocked before any thread starts, so only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);
  const std::string ziel =
      adresse.find(':') != std::string::npos ? "[" + adresse + "]:" + port : adresse + ":" + port;
  fakes::FakeXpressNet station(net::realNetwork(), ziel);
  std::printf("xpressnet %s\n", station.adresse().c_str());
  std::fflush(stdout);
  std::thread eingabe([&station] {
    for (std::string zeile; std::getline(std::cin, zeile);) {
      std::istringstream in(zeile);
      std::string wort, wert;
      int adr = 0, stufen = 0;
      if (in >> wort >> adr >> stufen >> wert && wort == "lok")
        station.handregler(adr, stufen,
                           static_cast<uint8_t>(std::strtoul(wert.c_str(), nullptr, 0)));
      else
        std::fprintf(stderr, "unbekannt: %s\n", zeile.c_str());
    }
  });
  eingabe.detach();
  int sig = 0;
  sigwait(&signale, &sig);
  // The input thread may still hold the station; end without tearing it down under it.
  std::fflush(stdout);
  std::_Exit(0);
}
