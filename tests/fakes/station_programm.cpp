/*
 * Gives the station programs their option parsing, their input commands and their wait for a
 * signal to end. Signale has to exist before a Befehlsleser, whose thread then inherits the
 * blocked signals; commands run on that thread while the caller sits in one of the wait methods.
 * The two richer waits only supply warte() with a callback that turns new records into lines.
 */
#include "fakes/station_programm.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "base/format.h"

namespace talvor::fakes {

bool dreiZahlen(const std::string& zeile, std::string& wort, long& a, long& b, long& c) {
  std::istringstream in(zeile);
  std::string x, y, z;
  in >> wort >> x >> y >> z;
  // Base 0 reads 0x85 as 133 and 010 as octal 8. An absent word is empty and fails; words after
  // the fourth are ignored.
  const auto zahl = [](const std::string& s, long& wert) {
    char* ende = nullptr;
    wert = std::strtol(s.c_str(), &ende, 0);
    return !s.empty() && *ende == '\0';
  };
  return zahl(x, a) && zahl(y, b) && zahl(z, c);
}

bool liesOptionen(int argc, char** argv,
                  const std::function<bool(const std::string& opt, const std::string& wert)>& nimm,
                  bool wertZeigen) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], wert = argv[i + 1];
    if (nimm(opt, wert)) continue;
    if (wertZeigen)
      std::fprintf(stderr, "unbekannte Option %s %s\n", opt.c_str(), wert.c_str());
    else
      std::fprintf(stderr, "unbekannte Option %s\n", opt.c_str());
    return false;
  }
  return true;
}

Signale::Signale() {
  sigemptyset(&signale_);
  sigaddset(&signale_, SIGINT);
  sigaddset(&signale_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signale_, nullptr);
}

void Signale::warte(const std::function<std::vector<std::string>()>& empfangen) {
  if (!empfangen) {
    int sig = 0;
    sigwait(&signale_, &sig);
    return;
  }
  const timespec takt{0, 50'000'000};
  // A timeout gives -1 and so one more turn of the loop; a signal number is positive and ends it.
  while (sigtimedwait(&signale_, nullptr, &takt) < 0) {
    for (const std::string& z : empfangen()) std::printf("rx%s\n", z.c_str());
    std::fflush(stdout);
  }
}

void Signale::warteMitschrift(const base::Chan<std::string>& mitschrift, bool zeigen,
                              const std::function<std::string(const std::string&)>& zeile) {
  warte([&] {
    std::vector<std::string> rx;
    while (std::optional<std::string> z = mitschrift.tryRecv())
      if (zeigen) rx.push_back(zeile(*z));
    return rx;
  });
}

void Signale::warteMitAnfragen(const std::function<std::vector<DravoEmpfang>()>& empfangen) {
  // The callback returns the whole record each time, so this index carries over: after 3 and then
  // 5 entries, the second turn looks at indexes 3 and 4.
  size_t gedruckt = 0;
  warte([&] {
    const std::vector<DravoEmpfang> rx = empfangen();
    std::vector<std::string> zeilen;
    for (; gedruckt < rx.size(); ++gedruckt) {
      const DravoEmpfang& e = rx[gedruckt];
      if (e.anschluss != DravoAnschluss::protokoll || e.raw.size() < 3 ||
          static_cast<uint8_t>(e.raw[0]) != 0x20)
        continue;
      std::string zeile;
      // Bytes 20 90 07 06 00 00 become " 90 06 00 00"; index 2 is the packet number.
      for (size_t i = 1; i < e.raw.size(); ++i)
        if (i != 2) zeile += base::sprintf(" %02X", static_cast<uint8_t>(e.raw[i]));
      zeilen.push_back(std::move(zeile));
    }
    return zeilen;
  });
}

// The thread reads ende_ from its start, so ende_ must stay declared before faden_.
Befehlsleser::Befehlsleser(std::function<void(const std::string& zeile)> befehl)
    : faden_([this, befehl = std::move(befehl)] {
        std::string puffer;
        while (!ende_.load()) {
          pollfd p{STDIN_FILENO, POLLIN, 0};
          if (poll(&p, 1, 100) <= 0) continue;
          char buf[256];
          const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
          if (n <= 0) break;
          puffer.append(buf, static_cast<size_t>(n));
          // One read may hold several lines or part of one: "a 1", a newline and "b" hand on "a 1"
          // and keep "b" for the next read.
          for (size_t nl; (nl = puffer.find('\n')) != std::string::npos; puffer.erase(0, nl + 1))
            befehl(puffer.substr(0, nl));
        }
        if (!puffer.empty() && !ende_.load()) befehl(puffer);
      }) {}

Befehlsleser::~Befehlsleser() {
  ende_.store(true);
  faden_.join();
}

}  // namespace talvor::fakes
