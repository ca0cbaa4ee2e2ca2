// Serves one fake Z21 station on a loopback port until SIGINT or SIGTERM.
//
//   fake_z21_station [--port N] [--serial N] [--hw 0xTYPE] [--fw 0xBCD] [--log 1]
//                    [--anlage PROJECT-FOLDER [--itf ID]]
//
// With --anlage the station has that project's layout behind it (fakes::FakeZ21Anlage): its
// driving map and placed trains, the station being the project's interface ID (without --itf
// the project's first Z21 interface). Drive commands move the trains, turnouts switch, and the
// occupied sensors come back as R-Bus contacts.
//
// Reads commands on standard input, one a line:
//   rbus <module> <contact> <0|1>   an R-Bus contact changes (broadcast to subscribed clients)
//   lok <address> <14|28|128> <speed byte>
//                                   another throttle drives a locomotive (its LocoInfo goes to
//                                   subscribed clients); the speed byte as on the wire, e.g.
//                                   0x86 for step 5 forward at 128 steps
//
// Prints "z21 127.0.0.1:<port>" on its first line once it serves, so a test can read the port
// when it asked for port 0. With --log 1 it then prints every received datagram as a line
// "rx " followed by its bytes in hex ("rx 09 00 40 00 …"), about every 50 ms.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "fakes/fake_z21_anlage/fake_z21_anlage.h"
#include "project/ordner.h"
#include "sirdal/driver/device.h"

int main(int argc, char** argv) {
  using namespace talvor;
  std::string port = "0";
  bool protokoll = false;
  std::string anlageOrdner, itf;
  fakes::FakeZ21Modell modell;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const unsigned long wert = std::strtoul(argv[i + 1], nullptr, 0);
    if (opt == "--port") port = argv[i + 1];
    else if (opt == "--serial") modell.seriennummer = static_cast<uint32_t>(wert);
    else if (opt == "--hw") modell.hwTyp = static_cast<uint32_t>(wert);
    else if (opt == "--fw") modell.firmware = static_cast<uint16_t>(wert);
    else if (opt == "--log") protokoll = wert != 0;
    else if (opt == "--anlage") anlageOrdner = argv[i + 1];
    else if (opt == "--itf") itf = argv[i + 1];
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
  std::shared_ptr<fakes::FakeZ21Anlage> anlage;
  if (!anlageOrdner.empty()) {
    base::Result<project::File> p = project::LoadFolder(anlageOrdner);
    if (!p) {
      std::fprintf(stderr, "fake_z21_station: %s\n", p.error().message().c_str());
      return 1;
    }
    for (const project::Interface& i : p->Interfaces)
      if (itf.empty() && i.DeviceID == sirdal::driver::kProduktZ21) itf = i.ID;
    auto a = fakes::FakeZ21Anlage::starte(**station, *p, itf);
    if (!a) {
      std::fprintf(stderr, "fake_z21_station: %s\n", a.error().message().c_str());
      return 1;
    }
    anlage = std::move(*a);
  }
  std::printf("z21 %s\n", (*station)->host().c_str());
  std::fflush(stdout);
  // The command reader polls, so that it ends with the program.
  std::atomic<bool> ende{false};
  std::thread befehle([&] {
    std::string puffer;
    while (!ende.load()) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) return;
      puffer.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = puffer.find('\n')) != std::string::npos; puffer.erase(0, nl + 1)) {
        std::istringstream zeile(puffer.substr(0, nl));
        std::string befehl, a, b, c;
        zeile >> befehl >> a >> b >> c;
        const auto zahl = [](const std::string& s, long& wert) {
          char* ende = nullptr;
          wert = std::strtol(s.c_str(), &ende, 0);
          return !s.empty() && *ende == '\0';
        };
        long x = 0, y = 0, z = 0;
        const bool zahlen = zahl(a, x) && zahl(b, y) && zahl(c, z);
        if (zahlen && befehl == "rbus")
          (*station)->rbusKontakt(x, static_cast<int>(y), z != 0);
        else if (zahlen && befehl == "lok" && x > 0 && (y == 14 || y == 28 || y == 128) && z >= 0 &&
                 z <= 0xFF)
          (*station)->fremderRegler(x, y, static_cast<uint8_t>(z));
        else
          std::fprintf(stderr, "unbekannter Befehl\n");
      }
    }
  });
  if (protokoll) {
    size_t gedruckt = 0;
    const timespec takt{0, 50'000'000};
    while (sigtimedwait(&signale, nullptr, &takt) < 0) {
      const std::vector<std::string> rx = (*station)->empfangen();
      for (; gedruckt < rx.size(); ++gedruckt) {
        std::string zeile = "rx";
        for (unsigned char c : rx[gedruckt]) zeile += base::sprintf(" %02X", c);
        std::printf("%s\n", zeile.c_str());
      }
      std::fflush(stdout);
    }
  } else {
    int sig = 0;
    sigwait(&signale, &sig);
  }
  ende.store(true);
  befehle.join();
  if (anlage) anlage->stop();
  (*station)->stop();
  return 0;
}
