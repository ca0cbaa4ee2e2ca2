// Serves one fake Z21 station on a loopback port until SIGINT or SIGTERM.
//
//   fake_z21_station [--port N] [--serial N] [--hw 0xTYPE] [--fw 0xBCD]
//
// Prints "z21 127.0.0.1:<port>" on its first line once it serves, so a test can read the port
// when it asked for port 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/net/network.h"
#include "fakes/fake_z21.h"

int main(int argc, char** argv) {
  using namespace talvor;
  std::string port = "0";
  fakes::FakeZ21Modell modell;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const unsigned long wert = std::strtoul(argv[i + 1], nullptr, 0);
    if (opt == "--port") port = argv[i + 1];
    else if (opt == "--serial") modell.seriennummer = static_cast<uint32_t>(wert);
    else if (opt == "--hw") modell.hwTyp = static_cast<uint32_t>(wert);
    else if (opt == "--fw") modell.firmware = static_cast<uint16_t>(wert);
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
  auto station = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:" + port, modell);
  if (!station) {
    std::fprintf(stderr, "fake_z21_station: %s\n", station.error().message().c_str());
    return 1;
  }
  std::printf("z21 %s\n", (*station)->host().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signale, &sig);
  (*station)->stop();
  return 0;
}
