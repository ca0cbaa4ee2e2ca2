// Serves one fake Ostrel station with a module bus on a loopback port until SIGINT or SIGTERM.
//
//   fake_ostrel_station [--host 127.x.y.z] [--port N] [--modul ADDR:TYPE[:NAME]]… [--log 1]
//                       [--prograv ADDR[,MAJOR.MINOR]] [--mfx-lok UID-HEX,SID,NAME]…
//                       [--tachrin-auto GATE,LOK,MMS] [--boot-port N] [--bootloader ADDR]…
//                       [--spaet-neustart 1] [--wartet ADDR:TYPE[:NAME]]…
//
// Each --modul puts a module on the bus (type 3 a booster, 6 and 7 large boosters, 5 a speed
// gate, 10 a programming-track module), its outputs off; each --wartet one in programming mode,
// listed in that slot while it waits for an address. --prograv puts a Prograv (type 10) at
// the address with that firmware (0.14 by default); each --mfx-lok puts an mfx decoder on its
// programming track (SID 0: assigned at discovery). --tachrin-auto puts the speed gate at GATE
// (type 5) into its automatic mode: every drive command for locomotive address LOK starts a
// passage at MMS mm/s per speed step, with a length of 200 mm while its length measurement is on.
//
// --boot-port binds the programming port (11090 for the program's module firmware; a free one by
// default); each --bootloader puts the module at that address into its bootloader. With
// --spaet-neustart 1 the first block of the fourth page of the first run also carries a late ACK
// for a block of the first page (a Prograv transfer then starts again at block 0).
//
// Reads commands on standard input, one a line:
//   booster <address> <A> <B>       the booster's outputs change (0 off, 1 on, 2 short), an EVT
//                                   0x90 to the subscribers when anything changed
//   kurz <address> <a|b>            a short circuit on one output
//   lok <address> <14|28|126> <speed byte>
//                                   another throttle drives a locomotive (DCC): its EVT 0xC1 to
//                                   the subscribers; the speed byte with 0x80 for forward
//   tachrin <addr> <kind> <value> <flags>
//                                   the speed gate at the address reports one EVT 0x9D: kind 1
//                                   speed (mm/s), 2 length (mm), 3 tolerance; flags 1 measuring,
//                                   2 valid, 4 sensor left, 8 sensor right
//
// Prints "ostrel 127.0.0.1:<port>" on its first line once it serves. With --log 1 it then
// prints every request as a line "rx <command> <payload>" in hex without the packet number
// ("rx 90 06 00 00"), about every 50 ms.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_ostrel.h"
#include "fakes/station_programm.h"

namespace {

using talvor::fakes::FakeBusModul;

// "ADDR:TYPE[:NAME]".
bool modulAus(const std::string& text, FakeBusModul& m) {
  std::istringstream in(text);
  std::string adr, typ;
  if (!std::getline(in, adr, ':') || !std::getline(in, typ, ':')) return false;
  std::getline(in, m.name);
  char* ende = nullptr;
  const long a = std::strtol(adr.c_str(), &ende, 0);
  if (adr.empty() || *ende != '\0' || a < 1 || a > 63) return false;
  const long t = std::strtol(typ.c_str(), &ende, 0);
  if (typ.empty() || *ende != '\0' || t < 1 || t > 63) return false;
  m.adresse = a;
  m.typ = static_cast<uint8_t>(t);
  return true;
}

// "ADDR[,MAJOR.MINOR]".
bool progravAus(const std::string& text, FakeBusModul& m) {
  m.typ = 10;
  m.name = "Prograv";
  m.fwMajor = 0;
  m.fwMinor = 14;
  unsigned a = 0, major = 0, minor = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%u,%u.%u%c", &a, &major, &minor, &rest) == 3) {
    m.fwMajor = static_cast<uint8_t>(major);
    m.fwMinor = static_cast<uint8_t>(minor);
  } else if (std::sscanf(text.c_str(), "%u%c", &a, &rest) != 1) {
    return false;
  }
  if (a < 1 || a > 63 || major > 255 || minor > 255) return false;
  m.adresse = a;
  return true;
}

// "UID-HEX,SID,NAME".
bool lokAus(const std::string& text, talvor::fakes::FakeMfxDecoder& d) {
  std::istringstream in(text);
  std::string uid, sid;
  if (!std::getline(in, uid, ',') || !std::getline(in, sid, ',')) return false;
  std::getline(in, d.name);
  char* ende = nullptr;
  const unsigned long u = std::strtoul(uid.c_str(), &ende, 16);
  if (uid.empty() || *ende != '\0' || u == 0 || u > 0xFFFFFFFFul) return false;
  const long s = std::strtol(sid.c_str(), &ende, 10);
  if (sid.empty() || *ende != '\0' || s < 0 || s > 16383 || d.name.size() > 16) return false;
  d.uid = static_cast<uint32_t>(u);
  d.sid = s;
  return true;
}

uint8_t stufenByte(long stufen) { return stufen == 14 ? 0x11 : stufen == 28 ? 0x31 : 0x41; }

}  // namespace

int main(int argc, char** argv) {
  using namespace talvor;
  std::string host = "127.0.0.1";
  int port = 0;
  bool protokoll = false;
  std::vector<FakeBusModul> module;
  std::vector<fakes::FakeMfxDecoder> loks;
  std::optional<fakes::FakeTachrinAuto> automatik;
  int bootPort = 0;
  std::vector<long> imBootloader;
  bool spaetNeustart = false;
  const bool optionenGut = fakes::liesOptionen(
      argc, argv,
      [&](const std::string& opt, const std::string& wert) {
        if (opt == "--host") {
          host = wert;
        } else if (opt == "--port") {
          port = std::atoi(wert.c_str());
        } else if (opt == "--boot-port") {
          bootPort = std::atoi(wert.c_str());
        } else if (opt == "--bootloader") {
          imBootloader.push_back(std::atol(wert.c_str()));
        } else if (opt == "--spaet-neustart") {
          spaetNeustart = wert != "0";
        } else if (opt == "--log") {
          protokoll = wert != "0";
        } else if (opt == "--modul") {
          FakeBusModul m;
          if (!modulAus(wert, m)) return false;
          module.push_back(std::move(m));
        } else if (opt == "--wartet") {
          FakeBusModul m;
          if (!modulAus(wert, m)) return false;
          m.wartetAufAdresse = true;
          module.push_back(std::move(m));
        } else if (opt == "--prograv") {
          FakeBusModul m;
          if (!progravAus(wert, m)) return false;
          module.push_back(std::move(m));
        } else if (opt == "--mfx-lok") {
          fakes::FakeMfxDecoder d;
          if (!lokAus(wert, d)) return false;
          loks.push_back(std::move(d));
        } else if (opt == "--tachrin-auto") {
          unsigned tor = 0, lok = 0, mms = 0;
          char rest = 0;
          if (std::sscanf(wert.c_str(), "%u,%u,%u%c", &tor, &lok, &mms, &rest) != 3 || tor < 1 ||
              tor > 63 || lok < 1 || lok > 0x3FFF || mms < 1 || mms > 2000)
            return false;
          fakes::FakeTachrinAuto a{.tor = tor, .lok = lok};
          for (int64_t st = 1; st <= 126; ++st)
            a.mmsJeStufe[st] = std::min<int64_t>(mms * st, 0xFFFF);
          automatik = a;
        } else {
          return false;
        }
        return true;
      },
      true);
  if (!optionenGut) return 2;
  fakes::Signale signale;
  fakes::FakeOstrel f({.host = host, .port = port, .bootPort = bootPort});
  for (FakeBusModul m : module) {
    m.bootloader = std::find(imBootloader.begin(), imBootloader.end(), m.adresse) != imBootloader.end();
    f.bus().modul(m);
  }
  if (spaetNeustart)
    // The session's packet numbers start at 1 with the Prograv's first block.
    f.lader().skript([erst = true, anfang = -1](int nr, const fakes::LaderPaket& p) mutable
                     -> std::optional<fakes::DravoSkript> {
      if (p.cmd == 0xFC && p.flash == 0x3000 && anfang < 0) anfang = nr;
      if (!erst || anfang < 0 || p.cmd != 0xFC || (p.flash - 0x3000) != 3 * 2048)
        return std::nullopt;
      erst = false;
      const int pno = nr - anfang + 1;
      return fakes::DravoSkript{
          .zuvor = {std::string{'\x21', '\xFC', static_cast<char>(pno - 40)}}};
    });
  if (automatik) f.bus().tachrinAutomatik(automatik);
  for (const fakes::FakeMfxDecoder& d : loks) f.prograv().decoder(d);
  std::printf("ostrel %s:%d\n", f.host().c_str(), f.port());
  std::fflush(stdout);
  fakes::Befehlsleser befehle([&f](const std::string& text) {
    std::string befehl, kanal;
    long x = 0, y = 0, z = 0;
    const bool zahlen = fakes::dreiZahlen(text, befehl, x, y, z);
    if (zahlen && befehl == "booster" && y >= 0 && y <= 2 && z >= 0 && z <= 2 && f.bus().modulAn(x))
      f.bus().booster(x, static_cast<uint8_t>(y), static_cast<uint8_t>(z));
    else if (zahlen && befehl == "lok" && x > 0 && x < 0x4000 && (y == 14 || y == 28 || y == 126) &&
             z >= 0 && z <= 0xFF)
      f.ereignis(0xC1, {stufenByte(y), static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(x >> 8),
                        static_cast<uint8_t>(z & 0x80), static_cast<uint8_t>(z & 0x7F)});
    else if (std::istringstream in(text); (in >> befehl >> x >> kanal) && befehl == "kurz" &&
                                          (kanal == "a" || kanal == "b") && f.bus().modulAn(x))
      f.bus().kurz(x, kanal[0]);
    else if (long w = 0; std::istringstream(text) >> befehl >> x >> y >> z >> w &&
                         befehl == "tachrin" && x >= 1 && x <= 63 && y >= 1 && y <= 255 && z >= 0 &&
                         z <= 0xFFFF && w >= 0 && w <= 15)
      f.ereignis(0x9D, {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                        static_cast<uint8_t>(z >> 8), static_cast<uint8_t>(z & 0xFF),
                        static_cast<uint8_t>(w & 1), static_cast<uint8_t>((w >> 1) & 1),
                        static_cast<uint8_t>((w >> 2) & 1), static_cast<uint8_t>((w >> 3) & 1)});
    else
      std::fprintf(stderr, "unbekannter Befehl\n");
  });
  if (!protokoll) {
    signale.warte();
    return 0;
  }
  signale.warteMitAnfragen([&f] { return f.empfangen(); });
  return 0;
}
