// The automation part of the server: the layout snapshot its cycle reads, and the compiler's
// static checks as the later automation areas fill them.
//
// `ablaufBild` runs in the follower engine task once per cycle. It takes the central lock once,
// for the project's trains and locomotives, and builds everything else after releasing it: the
// tails, the actor states (the function memory and the stored turnout positions take their own
// locks) and the fields whose builders belong to later areas, each behind a named slot whose
// empty form gives the neutral value. The snapshot is a plain value for one cycle.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ablauf/bild.h"
#include "ablauf/stand.h"
#include "ablauf/uebersetzen.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "follower/ereignis.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "server/server.h"

namespace talvor::server {

// The snapshot's builders of later areas; empty slots give the values in brackets.
struct AblaufBildNachbarn {
  // Model minute of the day and weekday (−1, 0: never read).
  base::Slot<std::pair<int64_t, int64_t>()> modellZeit{"modellZeit"};
  // Adds the held push buttons whose hold has not passed and forgets the expired ones (none).
  base::Slot<void(std::map<std::string, bool>& tasten, base::Time now)> tastenGehaltenLocked{
      "tastenGehaltenLocked"};
  // The latched switch buttons that still exist in the plans (none).
  base::Slot<std::map<std::string, bool>()> schalterGerastetLocked{"schalterGerastetLocked"};
  // Journey states by train (none).
  base::Slot<std::map<std::string, ablauf::ZugFahrt>(
      const std::map<std::string, follower::goOrder>* orders, const follower::ZugStaende* trainSt)>
      zugFahrten{"zugFahrten"};
  // Turnout id → type from the track plan (none: every turnout reads the default table).
  base::Slot<std::map<std::string, std::string>()> weichenTypen{"weichenTypen"};
  // The position values of a turnout type in position order (none: "gerade", "abzweig").
  base::Slot<std::optional<std::vector<std::string>>(const std::string& typ)> lagenTabelle{
      "lagenTabelle"};
  // Named speeds, wagon lengths per train, run-out per moving train (empty).
  base::Slot<std::map<std::string, double>()> tempi{"tempi"};
  base::Slot<std::map<std::string, std::vector<double>>()> wagenlaengen{"wagenlaengen"};
  base::Slot<std::map<std::string, double>(const follower::ZugStaende* trainSt)> auslaufCm{
      "auslaufCm"};
  // Adds the switching states that are on to the actor states (none).
  base::Slot<void(std::map<std::string, bool>& aktorAn)> schaltStaende{"schaltStaende"};
};

// What the snapshot takes from the project, read in one stretch under the central lock.
struct ablaufProjekt {
  std::map<std::string, std::string> gattung;  // train id → class
  std::map<std::string, double> laenge;        // train id → length in cm
  std::map<std::string, std::string> zugLok;   // train id → "lok:" + first locomotive
  std::map<std::string, int64_t> lokAdressen;  // "lok:" + id → address above 0
  std::map<std::string, std::map<std::string, int64_t>> lokFunktionen;
};

class Ablauf {
 public:
  explicit Ablauf(Server& s);

  // The snapshot of one cycle. Every map may be absent (no trains, no driving map). Called in
  // the follower engine task without the central lock; takes it once itself.
  ablauf::Bild ablaufBild(const std::vector<follower::FollowerEvent>& events,
                          const follower::BlockBelegung* bloecke,
                          const follower::MelderBelegung* melder, base::Time now,
                          const std::map<std::string, follower::goOrder>* orders,
                          const follower::ZugStaende* trainSt, const follower::FahrKarte* topo)
      TALVOR_EXCLUDES(s_.mu);
  // The snapshot's step under the central lock.
  ablaufProjekt ablaufProjektLocked() TALVOR_REQUIRES(s_.mu);
  // The pressed push buttons and latched switch buttons, every value true.
  std::map<std::string, bool> ablaufTastenStand(base::Time now) TALVOR_EXCLUDES(s_.mu);
  // "lok:" + id → ("name:" + name and "icon:" + icon → function number); the first function
  // of a key in the stored order wins; locomotives without an entry are left out.
  std::map<std::string, std::map<std::string, int64_t>> ablaufFnKarteLocked()
      TALVOR_REQUIRES(s_.mu);
  // The actor states that are on: remembered functions of locomotives with an address and the
  // stored turnout positions by their position tables. Takes no lock of its own.
  std::map<std::string, bool> ablaufAktorStand(const std::map<std::string, int64_t>& lokAdressen,
                                               const std::map<std::string, int64_t>& weichenLagen,
                                               const std::map<std::string, std::string>& typen);

  // The position values of a turnout type: its table, else "gerade", "abzweig".
  std::vector<std::string> lagenWerte(const std::string& typ);

  AblaufBildNachbarn bild;
  // The compiler's static checks.
  ablauf::UebersetzenNachbarn pruefungen;
  // The engine's actors and their questions.
  ablauf::WerkNachbarn werk;

 private:
  Server& s_;
};

}  // namespace talvor::server
