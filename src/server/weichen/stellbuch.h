// The switching-time book: until when each turnout that the program switched moves, and the
// route sections held back until their turnouts lie (and their end-position contacts confirm).
// Held confirmations of one train are released strictly in their order; at most one release
// timer per train is pending (a call for an earlier time moves it).
//
// The switching display's waiting part (`umlaufReihen`) and the route turnout queue's job
// record live here too: both read the book.
//
// Lock order: central lock, `stellBuch::mu`, the end-position book's `mu`, the display's `mu`,
// its `anMu`. The inbox hand-over, logging and timers run after `mu` is released.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "follower/eingang.h"
#include "follower/topo.h"
#include "server/sperren.h"
#include "server/weichen/endlagen.h"
#include "stellmodell/stellmodell.h"

namespace talvor::server {

// One turnout's entry: a pulse turnout lies from `ab`; a node-device turnout (`seq` > 0) asks
// its device's queue model.
struct stellEintrag {
  std::string dev;
  int64_t seq = 0;
  base::Time ab;
  base::Time beginn;
  int64_t ziel = 0;
  bool mitZiel = false;
};

// One held section confirmation with the ids of its program-switched turnouts.
struct stellWarte {
  follower::switchedMsg msg;
  std::vector<std::string> ids;
};

// What the program expects a node to show after its last acknowledged own command; lets the
// watch tell an own command the device took differently from an outside change.
struct pvEigenErwartung {
  int64_t befohlen = 0;
  int64_t vorher = 0;
  int64_t aspekte = 0;
  bool leer = false;
  bool selbstZurueck = false;
  base::Time um;
  // "leer", "zurueck", "begrenzt", or empty when `ist` read at `jetzt` is not explained.
  std::string erklaert(int64_t ist, base::Time jetzt) const;
};

// The sends to one node device: `gen` rises when a send starts and again when it ends, so a
// reader working without the lock sees whether a send overlapped it.
struct pvSendeStand {
  uint64_t gen = 0;
  int64_t laufend = 0;
  std::map<int64_t, int64_t> unsicher;
  std::map<int64_t, base::Time> unsicherAb;
  std::map<int64_t, pvEigenErwartung> erwartet;
};

inline constexpr base::Duration kPvErklaertFrist = std::chrono::seconds(30);
inline constexpr base::Duration kPvLadePause = std::chrono::seconds(30);
inline constexpr base::Duration kPvLadeFrist = std::chrono::seconds(4);

class stellBuch {
 public:
  mutable base::Mutex mu{"stellBuch.mu", kRangStellBuch};
  std::map<std::string, stellEintrag> weichen TALVOR_GUARDED_BY(mu);
  std::map<std::string, std::vector<stellWarte>> warten TALVOR_GUARDED_BY(mu);
  endlagenBuch endlagen;
  // The queue model of each node device; asking it retires finished commands, which even the
  // const queries do.
  mutable std::map<std::string, stellmodell::pvModell> pv TALVOR_GUARDED_BY(mu);
  std::map<std::string, pvSendeStand> senden TALVOR_GUARDED_BY(mu);
  // When the settings of a device last failed to load.
  std::map<std::string, base::Time> ladeFehl TALVOR_GUARDED_BY(mu);

  // The latest end among the moving turnouts of `ids`; zero when none moves.
  base::Time stellzeitAbLocked(const std::vector<std::string>& ids, base::Time now) const
      TALVOR_REQUIRES(mu);
  // The same, at least now + 200 ms while a turnout with contacts does not confirm its target.
  base::Time liegenAbLocked(const std::vector<std::string>& ids, base::Time now) const
      TALVOR_REQUIRES(mu);
  base::Time weichenLiegenAb(const std::vector<std::string>& ids, base::Time now) const
      TALVOR_EXCLUDES(mu);
  // From when a node-device turnout's command lies by its device's model; zero without one.
  base::Time pvLiegtAbLocked(const stellEintrag& e, base::Time now) const TALVOR_REQUIRES(mu);
  std::pair<base::Time, bool> stellzeitEndeLocked(const std::string& id, base::Time now) const
      TALVOR_REQUIRES(mu);

  // The pending release timer of each train: due time, the token that identifies it, and the
  // channel that ends its task when an earlier time replaces it.
  struct wecker {
    base::Time faellig;
    uint64_t token = 0;
    base::Chan<base::Unit> abbruch;
  };
  std::map<std::string, wecker> weckerVon TALVOR_GUARDED_BY(mu);
  uint64_t weckerN TALVOR_GUARDED_BY(mu) = 0;
};

// The ids of the turnouts of a section that the program switches (not hand, spring or fixed;
// blank ids left out), in via order.
std::vector<std::string> stellIDs(const std::vector<follower::FollowerVia>& vias);
// A passage's name in messages: its trimmed name, else "Weiche " and its id, else "Weiche".
std::string viaName(const follower::FollowerVia& via);

// One turnout in the switching display.
struct UmlaufStand {
  int64_t Pos = -1;
  int64_t BeginnMs = 0;
  int64_t EndeMs = 0;
  bool Wartet = false;
};
TALVOR_JSON_DECLARE(UmlaufStand);

// The waiting part of the switching display: per entry key ("r1", "r2", ...) the turnouts of a
// queued section with the positions they wait for.
struct umlaufReihen {
  base::Mutex mu{"umlaufAnzeige.mu", kRangUmlaufReihen};
  int64_t n TALVOR_GUARDED_BY(mu) = 0;
  std::map<std::string, std::map<std::string, int64_t>> wartet TALVOR_GUARDED_BY(mu);
  base::Mutex anMu{"umlaufAnzeige.anMu", kRangUmlaufAnstoss};
  bool geplant TALVOR_GUARDED_BY(anMu) = false;
};

// One queued route section.
struct switchJob {
  std::string Train;
  int64_t HopIdx = 0;
  int64_t Gen = 0;
  std::vector<follower::FollowerVia> Vias;
  std::string umlauf;
};

inline constexpr size_t kSwitchJobsPlatz = 64;
inline constexpr base::Duration kSwitchJobFrist = std::chrono::seconds(5);
inline constexpr base::Duration kUmlaufBuendeln = std::chrono::milliseconds(40);
inline constexpr base::Duration kEndlagenNachsehen = std::chrono::milliseconds(200);
inline constexpr base::Duration kStellWeckerZugabe = std::chrono::milliseconds(5);
inline constexpr base::Duration kSwitchedFrist = std::chrono::seconds(2);

}  // namespace talvor::server
