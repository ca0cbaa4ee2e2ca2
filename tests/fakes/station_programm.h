// What the fake station programs share: the command line, the commands on standard input and the
// wait for SIGINT or SIGTERM.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "fakes/dravo_geraet.h"

namespace talvor::fakes {

// Hands each "--option value" pair of the command line to `nimm`. Where `nimm` does not take
// one, prints "unbekannte Option" with the option (and with `wertZeigen` its value) on standard
// error and returns false.
bool liesOptionen(int argc, char** argv,
                  const std::function<bool(const std::string& opt, const std::string& wert)>& nimm,
                  bool wertZeigen = false);

// A command line "<word> <a> <b> <c>" of three numbers in C notation (0x85 as well as 133);
// false when it is not one.
bool dreiZahlen(const std::string& zeile, std::string& wort, long& a, long& b, long& c);

// Blocks SIGINT and SIGTERM on construction; made before any thread starts, so only warte()
// receives them.
class Signale {
 public:
  Signale();

  // Waits for SIGINT or SIGTERM. With `empfangen`, calls it about every 50 ms meanwhile and
  // prints each text it returns on a line after "rx", flushing standard output.
  void warte(const std::function<std::vector<std::string>()>& empfangen = {});
  // Waits as warte() and drains the station's record meanwhile (without `zeigen` too, so that it
  // never fills); with `zeigen` each recorded entry is printed as `zeile` makes it.
  void warteMitschrift(const base::Chan<std::string>& mitschrift, bool zeigen,
                       const std::function<std::string(const std::string&)>& zeile);
  // Waits as warte() and prints each request a fake Dravo device received on its protocol port
  // (`empfangen` gives all it recorded) as its command and payload in hex, without the packet
  // number ("rx 90 06 00 00").
  void warteMitAnfragen(const std::function<std::vector<DravoEmpfang>()>& empfangen);

 private:
  sigset_t signale_;
};

// Reads standard input in its own thread and hands each line to `befehl`, an unterminated last
// one at its end too. It polls, so that it ends with the program: the destructor stops and joins.
class Befehlsleser {
 public:
  explicit Befehlsleser(std::function<void(const std::string& zeile)> befehl);
  ~Befehlsleser();
  Befehlsleser(const Befehlsleser&) = delete;
  Befehlsleser& operator=(const Befehlsleser&) = delete;

 private:
  std::atomic<bool> ende_{false};
  std::thread faden_;
};

}  // namespace talvor::fakes
