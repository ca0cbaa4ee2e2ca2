// Switching runs: many turnouts set in one go (the basic-position request, the turnouts of a
// station after it connected, the fall-back of used turnouts). A run works per command station,
// the turnouts of one station one after the other in plan order, the stations side by side;
// before each turnout it checks that the run may go on, that the position can be switched, and
// asks the engine to check and hold the turnout; after the switch it releases the hold and paces
// the next command by the turnout's switching time.
//
// Locking: the central lock only for short reads; a station's run lock for the whole share at
// that station (the engine is asked and turnouts are switched under it, nothing else of this
// area is held then); the bookkeeping lock is a leaf.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "fahrstrasse/namen.h"
#include "follower/topo.h"
#include "gleisgeometrie/weichen.h"
#include "satz/satz.h"
#include "server/server.h"
#include "server/weichen/schutz.h"
#include "server/weichen/stellstand.h"

namespace talvor::server {

inline constexpr const char* kLaufGrundAnlage = "grund:anlage";
inline constexpr const char* kLaufGrundRueckfall = "grund:rueckfall";
std::string verbindenLaufKey(const std::string& itf);

// The display name of a command station, as the turnout part keeps it under the central lock.
std::string zentraleNameLocked(Server& s, const std::string& itf) TALVOR_REQUIRES(s.mu);

// --- Result, skips and report ---

struct stellErgebnis {
  int64_t gestellt = 0;
  int64_t uebersprungen = 0;
  int64_t nichtMehr = 0;
  std::string abbruch{};
  std::vector<std::string> kurz{};
  std::vector<satz::Satz> mehr{};

  void kurzDazu(const std::string& k);
  // One skip: `zugName` gives a train's display name (empty when unknown).
  void ueberspringen(const std::function<std::string(const std::string&)>& zugName,
                     const std::string& weiche, const std::string& code, const std::string& zug,
                     const std::string& fehler);
  // A protection refusal; a "belegt" with a nameable contact gets the contact sentence.
  void ueberspringenSperre(const std::function<std::string(const std::string&)>& zugName,
                           const std::string& weiche, const weicheSperre& sp,
                           const fahrstrasse::kontaktAnzeigeText& kontakt);
  // Adds a station's share (counts, first abort, reasons once, sentences).
  void dazu(const stellErgebnis& teil);
};

std::string stellZeile(bool verbinden, const std::string& modus, int64_t signale,
                       const stellErgebnis& e);
// 2 for an abort or a switching fault, else 1.
int stellSchwere(const stellErgebnis& e);

// A refusal met inside a switching-table sequence: counts as "nicht umgestellt".
struct stellNein {
  std::string art;
  std::string zug;
  std::string satz;
};
base::Error stellNeinFehler(stellNein n);
// The refusal in the chain, if any.
std::optional<stellNein> stellNeinIn(const base::Error& e);

// --- Queue model of a node switching controller ---

struct pvBefehl {
  int64_t kosten = 1;
  bool fertig = false;
};
struct pvSpaet {
  base::Time liegt;
};
struct pvModell {
  int64_t max = 0;
  std::vector<pvBefehl> befehle;
  std::vector<pvSpaet> gerechnet{};
  // When the queue has room again; zero when it has room now.
  base::Time platzAb(base::Time now) const;
};

// --- The run ---

class stellLauf {
 public:
  explicit stellLauf(Server& s) : s_(s) {}

  bool verbinden = false;
  std::string modus = "grund";
  std::vector<stellPosten> posten;
  // The project counter and dry-run flag when the run was made.
  uint64_t welt = 0;
  bool sim = false;
  std::function<bool(const std::string& id, int64_t a, int64_t b)> gleich;
  std::function<base::Result<void>(const base::Context& ctx, const follower::FollowerVia& via)>
      schalten;
  std::function<void(base::Duration)> schlafen;
  base::Time melderBis{};
  // The task's context: a stopping server ends every share at its next check.
  base::Context ctx = base::Context::background();

  stellErgebnis laufen();
  stellErgebnis zentrale(const std::string& itf, const std::vector<const stellPosten*>& items);
  // Target position and whether the stored one was unknown.
  std::pair<int64_t, bool> ziel(const stellPosten& p);
  std::string pruefen(const follower::FollowerVia& via) const;
  std::vector<follower::FollowerVia> umlaufZiele(const std::vector<const stellPosten*>& items);

  // Abort reason, empty to go on.
  std::string abbruch(const std::string& itf);
  std::string warteBis(const std::function<base::Time()>& zeit, const std::string& itf);
  std::string warteAuf(const std::function<bool()>& bedingung, const std::string& itf,
                       base::Time frist);
  std::string drosselZentrale(const std::string& itf, bool letzter,
                              const follower::FollowerVia& via);

 private:
  std::string zugName(const std::string& id);
  Server& s_;
};

// Makes a run from the plan's turnouts; with it the number of hand and spring turnouts left out.
std::pair<std::shared_ptr<stellLauf>, int64_t> neuerStellLauf(Server& s, bool verbinden,
                                                              const std::string& modus,
                                                              const std::string& filter)
    TALVOR_EXCLUDES(s.mu);
std::vector<gleisgeometrie::StellWeiche> stellWeichenAusPlan(Server& s, const json::Value& model)
    TALVOR_EXCLUDES(s.mu);

// The switching-table order that goes with one turnout's switch call.
std::shared_ptr<folgeAuftrag> stellLaufAuftrag(Server& s, const follower::FollowerVia& via);

// --- Track power, pacing, abort ---

std::string stellAbbruchStumm(Server& s, const std::string& itf) TALVOR_EXCLUDES(s.mu);
bool stellZentralePv(Server& s, const std::string& itf, bool sim) TALVOR_EXCLUDES(s.mu);
base::Time pvPlatzAb(Server& s, const std::string& itf, base::Time now);
void stellStromUnbekanntMelden(Server& s, const std::string& itf) TALVOR_EXCLUDES(s.mu);
void stellStromVergessenLocked(Server& s, const std::string& itf) TALVOR_REQUIRES(s.mu);
void stellStromAlleVergessenLocked(Server& s) TALVOR_REQUIRES(s.mu);

// --- Holds ---

struct stellHaltAntwort {
  weicheSperre Sperre;
  std::vector<std::string> Gehalten;
};
inline constexpr base::Duration kStellHaltFrist = std::chrono::seconds(2);
// The hold of a position: 8 s, a pausing sequence of n commands (n − 1) pauses + 10 s more.
base::Duration stellHaltDauer(base::Duration pause, size_t befehle);

// (answer, answered); with the engine not running at once, answered and not refused.
std::pair<stellHaltAntwort, bool> stellHalten(Server& s, const stellPosten& p,
                                              const follower::FollowerVia& ziel)
    TALVOR_EXCLUDES(s.mu);
void stellLoslassen(Server& s, const std::vector<std::string>& keys) TALVOR_EXCLUDES(s.mu);
// Engine task.
void followerAnswerStellHalt(Server& s, const follower::followerLauf& lauf,
                             follower::followerStellHaltMsg& m) TALVOR_EXCLUDES(s.mu);
void stellFreiAnwenden(fahrstrasse::dispatcher* d, const std::vector<std::string>& keys);
void stellLaufVerfallen(fahrstrasse::dispatcher* d, base::Time now);

// --- Report and run keys ---

void stellBericht(Server& s, const stellLauf& lauf, const std::string& station, int64_t signale,
                  const stellErgebnis& e) TALVOR_EXCLUDES(s.mu);

// --- Callers ---

void handleWeichenGrundstellung(Server& s, http::ResponseWriter& w, http::Request& r)
    TALVOR_EXCLUDES(s.mu);
void weichenBeimVerbinden(Server& s, const std::string& itf) TALVOR_EXCLUDES(s.mu);
bool verbindenLauf(Server& s, const base::Context& ctx, const std::string& itf,
                   const std::string& modus) TALVOR_EXCLUDES(s.mu);
int64_t signaleBeimVerbinden(Server& s, const std::string& itf) TALVOR_EXCLUDES(s.mu);

// The fall-back step (engine task, once a second) and its parts.
void rueckfallTakt(Server& s, follower::followerLauf& lauf, base::Time now) TALVOR_EXCLUDES(s.mu);
void rueckfallStellen(Server& s, const std::vector<std::string>& ids) TALVOR_EXCLUDES(s.mu);
void rueckfallBericht(Server& s, const stellErgebnis& e) TALVOR_EXCLUDES(s.mu);
void rueckfallVergessen(Server& s, const std::string& id);
// "weichenRueckfallS": 10 s when absent, not a number, 0 or negative; at most 600 s.
base::Duration rueckfallZeit(const json::Value* wert);

// Wires the runs into the engine, the hardware switch, the turnout part and the routes.
void stellLaufAnschliessen(Server& s);

}  // namespace talvor::server
