// Serves one fake ECoS station on a loopback address until SIGINT or SIGTERM.
//
//   fake_ecos_station [--listen 127.0.0.1:0] [--lok ID:ADDR:PROTOCOL[:NAME]]… [--booster ID:MA]
//                     [--name NAME] [--fw VERSION] [--log 1] [--melder OBJECT:PORTS]…
//                     [--web 127.0.0.1:0] [--bild user:0:image/png:BYTES]…
//
// Reads commands on standard input, one a line (another throttle or the station itself):
//   lok <id> speedstep <n> | lok <id> dir <0|1> | lok <id> func <n> <0|1>
//   status <GO|STOP|SHUTDOWN>
//   neu <id> <addr> <protocol>      a new locomotive (announced to the list's viewers)
//   melder <object> <state>         a feedback object's new occupancy, e.g. "melder 100 0x0003"
//
// Prints "ecos <address>" on its first line once it serves (then "web <address>" with --web), and
// "ok " with each command it took. With --log 1 it prints every received line as "rx " followed by
// the line, about every 50 ms.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/net/network.h"
#include "fakes/fake_ecos.h"
#include "fakes/station_programm.h"

namespace {

// "a:b:c" split at colons.
std::vector<std::string> teile(const std::string& s) {
  std::vector<std::string> t;
  std::istringstream in(s);
  for (std::string x; std::getline(in, x, ':');) t.push_back(x);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvor;
  std::string adresse = "127.0.0.1:0", name = "ECoS", firmware = "4.2.13";
  bool protokoll = false;
  std::vector<fakes::FakeEcosLok> loks;
  std::vector<std::pair<int64_t, int64_t>> booster;
  std::vector<fakes::FakeEcosMelder> melder;
  std::string web;
  std::vector<std::vector<std::string>> bilder;
  const bool optionenGut = fakes::liesOptionen(
      argc, argv,
      [&](const std::string& opt, const std::string& wert) {
        const std::vector<std::string> t = teile(wert);
        if (opt == "--listen")
          adresse = wert;
        else if (opt == "--log")
          protokoll = wert != "0";
        else if (opt == "--name")
          name = wert;
        else if (opt == "--fw")
          firmware = wert;
        else if (opt == "--lok" && (t.size() == 3 || t.size() == 4))
          loks.push_back({.id = std::atoll(t[0].c_str()),
                          .name = t.size() == 4 ? t[3] : std::string(),
                          .addr = std::atoll(t[1].c_str()),
                          .protocol = t[2]});
        else if (opt == "--web")
          web = wert;
        else if (opt == "--bild" && t.size() == 4)
          bilder.push_back(t);
        else if (opt == "--melder" && t.size() == 2)
          melder.push_back({.id = std::atoll(t[0].c_str()), .ports = t[1], .state = "0x0000"});
        else if (opt == "--booster" && t.size() == 2)
          booster.emplace_back(std::atoll(t[0].c_str()), std::atoll(t[1].c_str()));
        else
          return false;
        return true;
      },
      true);
  if (!optionenGut) return 2;
  fakes::Signale signale;
  auto station = fakes::FakeEcos::starte(net::realNetwork(), adresse);
  if (!station) {
    std::fprintf(stderr, "fake_ecos_station: %s\n", station.error().message().c_str());
    return 1;
  }
  fakes::FakeEcos& f = **station;
  f.geraet(name, firmware);
  for (fakes::FakeEcosLok& l : loks) f.lokAnlegen(std::move(l));
  for (auto [id, mA] : booster) f.boosterLimit(id, mA);
  for (fakes::FakeEcosMelder& m : melder) f.melderAnlegen(std::move(m));
  std::printf("ecos %s\n", f.host().c_str());
  if (!web.empty()) {
    base::Result<std::string> w = f.starteWeb(net::realNetwork(), web);
    if (!w) {
      std::fprintf(stderr, "fake_ecos_station: %s\n", w.error().message().c_str());
      return 1;
    }
    for (const std::vector<std::string>& b : bilder)
      f.bild(b[0], std::atoll(b[1].c_str()), b[2], b[3]);
    std::printf("web %s\n", w->c_str());
  }
  std::fflush(stdout);

  fakes::Befehlsleser befehle([&f](const std::string& text) {
    std::istringstream zeile(text);
    std::string befehl, a, b, c, d;
    zeile >> befehl >> a >> b >> c >> d;
    const int64_t x = std::atoll(a.c_str()), z = std::atoll(c.c_str());
    if (befehl == "lok" && b == "speedstep")
      f.fremdeFahrt(x, z);
    else if (befehl == "lok" && b == "dir")
      f.fremdeRichtung(x, z);
    else if (befehl == "lok" && b == "func")
      f.fremdeFunktion(x, z, d == "1");
    else if (befehl == "status")
      f.setzeStatus(a);
    else if (befehl == "melder")
      f.melder(x, b);
    else if (befehl == "neu")
      f.neueLok({.id = x, .addr = std::atoll(b.c_str()), .protocol = c});
    else {
      std::fprintf(stderr, "unbekannter Befehl\n");
      return;
    }
    std::printf("ok %s\n", text.c_str());
  });
  signale.warteMitschrift(f.mitschrift(), protokoll, [](const std::string& z) { return " " + z; });
  return 0;
}
