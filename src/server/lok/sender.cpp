// The RailCom sender of mfx locomotives: F16 on at the sender's own DCC address, so the station
// keeps that address in its refresh and the sender answers in channel 2. On connect, on
// placing and after a save that gave a placed locomotive a new sender address.
#include "base/format.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// Addressed as DCC with 128 steps whatever protocol the locomotive itself drives with, because the
// sender has its own DCC address.
drv::FunctionCommand senderBefehl(int64_t adresse) {
  return drv::FunctionCommand{.Address = adresse,
                              .Protocol = "dcc",
                              .SpeedSteps = 128,
                              .Function = kSenderFunktion,
                              .Active = true};
}

// A placement without a block counts as not placed.
bool platziert(const project::Train& t) { return t.Placement && !t.Placement->BlockID.empty(); }

}  // namespace

// Taken before a save, this map is what senderNachSpeichernAnsprechen later compares the saved
// project with.
std::map<std::string, int64_t> senderAdressenVon(const project::File& p) {
  std::map<std::string, int64_t> aus;
  for (const project::Loco& l : p.Locos) aus[l.ID] = project::SenderAdresse(l);
  return aus;
}

// The caller holds s_.mu. Each sender address comes out once, even when a locomotive stands in two
// placed trains or two locomotives share an address; the interface is that of the first one found.
std::vector<senderLocoCmd> Lok::senderLocoCmdsLocked() {
  s_.mu.assertHeld();
  std::map<std::string, const project::Loco*> index;
  // These pointers reach into s_.project and hold just as long as the lock. The returned commands
  // therefore carry copies of address and interface.
  for (const project::Loco& l : s_.project.Locos) index.try_emplace(l.ID, &l);
  std::vector<senderLocoCmd> aus;
  std::set<int64_t> schon;
  for (const project::Train& t : s_.project.Trains) {
    if (!platziert(t)) continue;
    for (const project::TrainVehicle& v : t.Locos) {
      auto it = index.find(v.ID);
      if (it == index.end()) continue;
      const int64_t a = project::SenderAdresse(*it->second);
      if (a <= 0 || !schon.insert(a).second) continue;
      aus.push_back(senderLocoCmd{.addr = a, .itf = it->second->Interface});
    }
  }
  return aus;
}

// Returns how many commands the driver accepted. In simulation, or without a matching driver,
// nothing is sent and the result is 0.
int64_t Lok::senderFunktionAn(const base::Context& ctx, const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    if (s_.simOn) return 0;
    reg = s_.drivers;
  }
  std::shared_ptr<drv::LocoController> ctl = drv::MatchLoco(reg.get(), dev);
  if (!ctl) return 0;
  // Asked for while s_.mu is free, as in the other callers. Code that already holds the lock uses
  // defaultDriveInterfaceIDLocked instead, as placedLocoCmdsIn does.
  const std::string standard = standardFahrInterface();
  std::vector<senderLocoCmd> ziele;
  {
    base::MutexLock lock(s_.mu);
    ziele = senderLocoCmdsLocked();
  }
  int64_t n = 0;
  for (const senderLocoCmd& z : ziele) {
    // A locomotive without an interface of its own belongs to the standard one. If there is no
    // standard either, it belongs to no device and is skipped.
    const bool gehoert = z.itf.empty() ? !standard.empty() && standard == dev.ID : z.itf == dev.ID;
    if (!gehoert) continue;
    if (base::Result<void> r = ctl->SetLocoFunction(ctx, dev, senderBefehl(z.addr)); !r) {
      senderFehlerMelden(z.addr, "beim Verbinden", r.error());
      // One sender that can't be reached must not keep the others from being switched on.
      continue;
    }
    senderFehlerVergessen(z.addr);
    ++n;
  }
  return n;
}

// Collects addresses and devices under s_.mu and sends after releasing it, because a command can
// wait as long as its time limit.
void Lok::senderFunktionAnFuerZug(const std::string& zug) {
  struct ziel {
    int64_t addr = 0;
    // Stays empty when the interface is unknown or not online; such a locomotive is skipped
    // without a report.
    std::optional<drv::Device> dev;
  };
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    if (s_.simOn) return;
  }
  const std::string standard = standardFahrInterface();
  std::vector<ziel> ziele;
  {
    base::MutexLock lock(s_.mu);
    if (!s_.hardwareOnline) return;
    reg = s_.drivers;
    const project::Train* t = nullptr;
    for (const project::Train& x : s_.project.Trains)
      if (x.ID == zug) {
        t = &x;
        break;
      }
    if (!t) return;
    for (const project::TrainVehicle& v : t->Locos) {
      const project::Loco* l = nullptr;
      for (const project::Loco& x : s_.project.Locos)
        if (x.ID == v.ID) {
          l = &x;
          break;
        }
      if (!l) continue;
      const int64_t a = project::SenderAdresse(*l);
      if (a <= 0) continue;
      const std::string itfID = l->Interface.empty() ? standard : l->Interface;
      ziel z{.addr = a, .dev = std::nullopt};
      const auto& statuses = s_.treiber().statusesLocked();
      for (const project::Interface& i : s_.project.Interfaces) {
        if (i.ID != itfID) continue;
        if (auto st = statuses.find(i.ID); st != statuses.end() && st->second.Online)
          z.dev = deviceFromInterface(i);
        break;
      }
      ziele.push_back(std::move(z));
    }
  }
  for (const ziel& z : ziele) {
    if (!z.dev) continue;
    std::shared_ptr<drv::LocoController> ctl = drv::MatchLoco(reg.get(), *z.dev);
    if (!ctl) continue;
    // The limit applies per command, so a silent station costs one locomotive's wait and the next
    // still gets its turn. The context comes from aufgaben_, which stop() shuts down.
    base::WithCancel frist =
        base::withTimeout(aufgaben_.context(), kSenderAufstellenFrist, s_.clock());
    base::Result<void> r = ctl->SetLocoFunction(frist.ctx, *z.dev, senderBefehl(z.addr));
    frist.cancel();
    if (!r) {
      senderFehlerMelden(z.addr, "beim Aufstellen", r.error());
      continue;
    }
    senderFehlerVergessen(z.addr);
    s_.logf("RailCom-Sender (DCC %d) beim Aufstellen angesprochen: F%d an, damit die Zentrale "
            "die Adresse im Refresh hält (Kanal 2).",
            z.addr, kSenderFunktion);
  }
}

// A locomotive missing from `vorher` counts as address 0. So 0 to 7001 and 7001 to 7002 start a
// task, while 7001 to 7001 and 7001 to 0 do not.
void Lok::senderNachSpeichernAnsprechen(const std::map<std::string, int64_t>& vorher,
                                        const project::File* gespeichert) {
  if (!gespeichert) return;
  std::map<std::string, const project::Loco*> index;
  for (const project::Loco& l : gespeichert->Locos) index.try_emplace(l.ID, &l);
  for (const project::Train& t : gespeichert->Trains) {
    if (!platziert(t)) continue;
    for (const project::TrainVehicle& v : t.Locos) {
      auto it = index.find(v.ID);
      if (it == index.end()) continue;
      const int64_t a = project::SenderAdresse(*it->second);
      auto alt = vorher.find(v.ID);
      if (a <= 0 || a == (alt == vorher.end() ? 0 : alt->second)) continue;
      // The train's ID is copied into the task, which may run after `gespeichert` is gone. One
      // task per train is enough, as it covers all the train's locomotives; hence the break.
      starteAufgabe([this, zug = t.ID] { senderFunktionAnFuerZug(zug); });
      break;
    }
  }
}

// Each failure goes to the server log, but the logbook gets one entry per address until
// senderFehlerVergessen clears the mark.
void Lok::senderFehlerMelden(int64_t adresse, const std::string& grund, const base::Error& err) {
  s_.logf("RailCom-Sender (DCC %d) %s: F%d an fehlgeschlagen: %v", adresse, grund,
          kSenderFunktion, err);
  bool schon = false;
  {
    base::MutexLock lock(s_.mu);
    // Looking and marking share one lock section, so two failures at the same moment still make
    // one logbook entry.
    schon = senderFehlerGemeldet.contains(adresse);
    senderFehlerGemeldet[adresse] = true;
  }
  if (schon) return;
  s_.logbuch().logbuchAppendServer(
      "rc", "RailCom-Sender",
      base::sprintf("Der RailCom-Sender mit DCC-Adresse %d ließ sich nicht ansprechen (%v). An "
                    "einer ECoS muss die Senderadresse dort als DCC-Lok angelegt sein; sonst "
                    "bleibt Kanal 2 in Doppeltraktion stumm.",
                    adresse, err),
      2);
}

// Called after a success, so that a later failure of the same address is reported in the logbook
// again.
void Lok::senderFehlerVergessen(int64_t adresse) {
  base::MutexLock lock(s_.mu);
  senderFehlerGemeldet.erase(adresse);
}

}  // namespace talvor::server
