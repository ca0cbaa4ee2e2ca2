// Serves one fake Z21 station on a loopback port until SIGINT or SIGTERM.
//
//   fake_z21_station [--host 127.x.y.z] [--port N] [--rundruf ADDR] [--serial N] [--hw 0xTYPE]
//                    [--fw 0xBCD] [--log 1] [--anlage PROJECT-FOLDER [--itf ID]]
//                    [--prog CV=VALUE[,CV=VALUE...]] [--seite CV31/CV32:CV=VALUE[,...]]...
//                    [--uhr HH:MM[@FACTOR]] [--faehig 0xBITS] [--zustandex 0xBITS]
//                    [--zubehoer ADDRESS:CV=VALUE[,...]]... [--zubehoer-fest ADDRESS:CV=VALUE[,...]]...
//
// --host is the address to bind (127.0.0.1 by default); with --rundruf the station also hears
// that broadcast address on its port, as the device search reaches it.
//
// With --prog a decoder sits on the programming track with those CV values ("--prog 1=3"); it
// takes what is written (an address change moves it). Each --seite gives it a RailCom page: the
// CVs 257..512 it reads while CV 31/32 hold those values (needs --prog).
// --faehig and --zustandex are the capabilities and extended-state bytes of its system state
// (0x08 RailCom on; 0x20 RCN-213 counting). Each --zubehoer puts an accessory decoder with those
// CV values on the main track at that turnout address; --zubehoer-fest makes that decoder read
// those CVs as these values whatever is written.
// With --uhr the station keeps a model clock, running from that time at that factor (1 when
// not given) on weekday 0.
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
//   kurz <0|1>                      a short circuit is held (power off) or cleared
//   strom <0|1>                     another throttle switches the track power
//   messwerte <track mV> <supply mV> <main mA> <prog mA> <°C>
//                                   new measured values (the system state to subscribed
//                                   clients)
//   nothalt                         another throttle's emergency stop
//   uhrstumm <0|1>                  the station leaves clock requests unanswered (or not)
//   cv <normal|nack|nie>            how the decoders answer CV accesses from now on: as they
//                                   are, with a NACK (61 13), or never
//   weiche <address> <0|1>          another throttle switches a turnout (its switch-on and
//                                   switch-off records go to subscribed clients)
//
// Prints "z21 <host>:<port>" on its first line once it serves, so a test can read the port
// when it asked for port 0. With --log 1 it then prints every received datagram as a line
// "rx " followed by its bytes in hex ("rx 09 00 40 00 …"), about every 50 ms.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/format.h"
#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "fakes/fake_z21_anlage/fake_z21_anlage.h"
#include "fakes/station_programm.h"
#include "project/ordner.h"
#include "sirdal/driver/device.h"

int main(int argc, char** argv) {
  using namespace talvor;
  std::string port = "0", host = "127.0.0.1", rundruf;
  bool protokoll = false;
  std::string anlageOrdner, itf;
  fakes::FakeZ21Modell modell;
  std::vector<std::tuple<int64_t, int64_t, std::map<int64_t, uint8_t>>> seiten;
  const auto cvListe = [](const std::string& text, std::map<int64_t, uint8_t>& cvs) {
    std::istringstream in(text);
    for (std::string paar; std::getline(in, paar, ',');) {
      const size_t gleich = paar.find('=');
      if (gleich == std::string::npos) return false;
      const long cv = std::strtol(paar.substr(0, gleich).c_str(), nullptr, 0);
      const long w = std::strtol(paar.substr(gleich + 1).c_str(), nullptr, 0);
      if (cv < 1 || cv > 1024 || w < 0 || w > 255) return false;
      cvs[cv] = static_cast<uint8_t>(w);
    }
    return true;
  };
  const bool optionenGut =
      fakes::liesOptionen(argc, argv, [&](const std::string& opt, const std::string& text) {
        const unsigned long wert = std::strtoul(text.c_str(), nullptr, 0);
        if (opt == "--port")
          port = text;
        else if (opt == "--host")
          host = text;
        else if (opt == "--rundruf")
          rundruf = text;
        else if (opt == "--serial")
          modell.seriennummer = static_cast<uint32_t>(wert);
        else if (opt == "--hw")
          modell.hwTyp = static_cast<uint32_t>(wert);
        else if (opt == "--fw")
          modell.firmware = static_cast<uint16_t>(wert);
        else if (opt == "--log")
          protokoll = wert != 0;
        else if (opt == "--anlage")
          anlageOrdner = text;
        else if (opt == "--itf")
          itf = text;
        else if (opt == "--prog") {
          std::map<int64_t, uint8_t> cvs;
          if (!cvListe(text, cvs)) return false;
          modell.decoder = std::make_shared<fakes::FakeDecoder>(std::move(cvs));
        } else if (opt == "--seite") {
          int cv31 = -1, cv32 = -1, gelesen = 0;
          std::map<int64_t, uint8_t> cvs;
          if (std::sscanf(text.c_str(), "%d/%d:%n", &cv31, &cv32, &gelesen) < 2 || gelesen == 0 ||
              cv31 < 0 || cv31 > 255 || cv32 < 0 || cv32 > 255 || !cvListe(text.substr(gelesen), cvs))
            return false;
          seiten.emplace_back(cv31, cv32, std::move(cvs));
        } else if (opt == "--faehig") {
          modell.faehigkeiten = static_cast<uint8_t>(wert);
        } else if (opt == "--zustandex") {
          modell.zustandEx = static_cast<uint8_t>(wert);
        } else if (opt == "--zubehoer" || opt == "--zubehoer-fest") {
          const size_t doppel = text.find(':');
          const long adresse = std::strtol(text.substr(0, doppel).c_str(), nullptr, 0);
          std::map<int64_t, uint8_t> cvs;
          if (doppel == std::string::npos || adresse < 1 || adresse > 2044 ||
              !cvListe(text.substr(doppel + 1), cvs))
            return false;
          std::shared_ptr<fakes::FakeDecoder>& d = modell.zubehoerDecoder[adresse];
          if (!d) d = std::make_shared<fakes::FakeDecoder>();
          for (const auto& [cv, w] : cvs) {
            if (opt == "--zubehoer")
              (void)d->schreiben(cv, w);
            else
              d->liestAls(cv, w);
          }
        } else if (opt == "--uhr") {
          int stunde = -1, minute = -1, rate = 1;
          const int n = std::sscanf(text.c_str(), "%d:%d@%d", &stunde, &minute, &rate);
          if (n < 2 || stunde < 0 || stunde > 23 || minute < 0 || minute > 59 || rate < 0 ||
              rate > 63)
            return false;
          modell.uhr = fakes::FakeZ21Uhr{0, stunde * 3600 + minute * 60, rate, false,
                                         net::realNetwork().clock().now()};
        } else
          return false;
        return true;
      });
  if (!optionenGut || (!seiten.empty() && !modell.decoder)) return 2;
  for (auto& [cv31, cv32, cvs] : seiten) modell.decoder->seite(cv31, cv32, std::move(cvs));
  fakes::Signale signale;
  auto station = fakes::FakeZ21::starte(net::realNetwork(), host + ":" + port, modell, rundruf);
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
  fakes::FakeZ21& f = **station;
  std::printf("z21 %s\n", f.host().c_str());
  std::fflush(stdout);
  {
    fakes::Befehlsleser befehle([&f](const std::string& text) {
      std::string befehl;
      long x = 0, y = 0, z = 0;
      const bool zahlen = fakes::dreiZahlen(text, befehl, x, y, z);
      if (zahlen && befehl == "rbus")
        f.rbusKontakt(x, static_cast<int>(y), z != 0);
      else if (long a = 0, b = -1; befehl == "weiche" &&
                                   (std::istringstream(text) >> befehl >> a >> b) && a > 0 &&
                                   (b == 0 || b == 1))
        f.fremdeWeiche(a, static_cast<int>(b));
      else if (zahlen && befehl == "lok" && x > 0 && (y == 14 || y == 28 || y == 128) && z >= 0 &&
               z <= 0xFF)
        f.fremderRegler(x, y, static_cast<uint8_t>(z));
      else if (text == "kurz 0" || text == "kurz 1")
        f.kurzschluss(text.back() == '1');
      else if (text == "strom 0" || text == "strom 1")
        f.fremderFahrstrom(text.back() == '1');
      else if (text == "nothalt")
        f.fremderNothalt();
      else if (long g = 0, v = 0, h = 0, p = 0, c = 0;
               befehl == "messwerte" &&
               (std::istringstream(text) >> befehl >> g >> v >> h >> p >> c) && g >= 0 &&
               g <= 0xFFFF && v >= 0 && v <= 0xFFFF && h >= 0 && h <= 0x7FFF && p >= 0 &&
               p <= 0x7FFF && c >= -100 && c <= 200)
        f.messwerte(static_cast<uint16_t>(g), static_cast<uint16_t>(v), static_cast<int16_t>(h),
                    static_cast<int16_t>(p), static_cast<int16_t>(c));
      else if (text == "uhrstumm 0" || text == "uhrstumm 1")
        f.uhrStumm(text.back() == '1');
      else if (text == "cv normal" || text == "cv nack" || text == "cv nie")
        f.progSkript({.art = text == "cv nack" ? fakes::FakeZ21CVArt::nack
                             : text == "cv nie" ? fakes::FakeZ21CVArt::nie
                                                : fakes::FakeZ21CVArt::normal});
      else
        std::fprintf(stderr, "unbekannter Befehl\n");
    });
    if (protokoll) {
      size_t gedruckt = 0;
      signale.warte([&] {
        const std::vector<std::string> rx = f.empfangen();
        std::vector<std::string> zeilen;
        for (; gedruckt < rx.size(); ++gedruckt) {
          std::string zeile;
          for (unsigned char c : rx[gedruckt]) zeile += base::sprintf(" %02X", c);
          zeilen.push_back(std::move(zeile));
        }
        return zeilen;
      });
    } else {
      signale.warte();
    }
  }
  if (anlage) anlage->stop();
  f.stop();
  return 0;
}
