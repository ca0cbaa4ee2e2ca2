// RailCom placement in the running server: once per feedback state (picture step 18, in the
// engine task) it places, turns or relocates trains from steady RailCom readings, compares the
// readings of placed trains with their direction, and keeps the learned per-block direction
// overlay (project section "rcEich/v1") with its votes.
//
// Locking: the central lock only for the project snapshot; block labels, the logbook, the
// placement itself and every section write take it themselves. `rcEichMu` comes before the
// central lock (its first load reads the section under it); nothing takes `rcEichMu` with the
// central lock held, the operating options are read before it, and the calibration run's lock
// is taken outside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/http/handler.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/rc_platz.h"
#include "server/server.h"
#include "server/sperren.h"

namespace talvor::server {

struct FeedbackState;
struct rcBildSicht;

// What a placement needs besides train, number, block and end.
struct rcPlatzKontext {
  std::string richtungText;
  follower::ZugStaende& trainSt;
  const follower::MelderBelegung& melderOcc;
  base::Time now;
};

// The fields of the project's locomotives and trains that the RailCom steps read, as a flat
// record: comparing it with the project allocates nothing, so what is built from these fields
// is built again only when one of them differs.
class rcFahrzeugAbdruck {
 public:
  // False also before the first nehmen.
  bool gleich(const project::File& p) const;
  void nehmen(const project::File& p);

 private:
  struct lok {
    std::string id, name, protokoll, railcom;
    int64_t adresse = 0;
    int64_t rcAdresse = 0;
  };
  struct zug {
    std::string id, name;
    double laenge = 0;
    bool platz = false;
    std::string block{};
    std::optional<int64_t> ende{};
    size_t loks = 0;
  };
  bool voll_ = false;
  std::vector<lok> loks_;
  std::vector<zug> zuege_;
  std::vector<std::string> zugLoks_;  // the trains' locomotive ids, train after train
};

// The project's figures of one placement check, copied under the central lock.
struct rcPlatzSchnappschuss {
  bool simEinfach = false;
  bool schalter = false;
  // The blocks under the trains' bodies, with the stored turnout positions; only with
  // numbers of trains to check, and for a check only when `mitKoerper`.
  std::set<std::string> koerper;
  bool mitKoerper = true;
  std::map<std::string, std::string> zugName;
  follower::ZugLaengen laengen;
  std::map<std::string, std::string> platzBlock;
  std::map<std::string, int64_t> platzEnde;
  std::set<std::string> belegt;  // blocks holding a placed train
  std::map<std::string, int64_t> zugAdresse;
  std::map<int64_t, std::string> zugVon;
  std::map<std::string, std::vector<int64_t>> nummernVon;
  std::map<int64_t, std::string> lokName;
  std::map<int64_t, std::string> modus;
  std::set<int64_t> aus;
};

class RcPlatz {
 public:
  explicit RcPlatz(Server& s);

  // One filtered feedback state of one interface; `grace` while that interface's feed is in its
  // start grace (the footprints are kept up to date, nothing is decided).
  void rcPlaceCheck(const FeedbackState& state, bool grace, follower::followerLauf& lauf,
                    base::Time now) TALVOR_EXCLUDES(s_.mu, rcEichMu);
  // The same with the state's view.
  void rcPlaceCheck(const FeedbackState& state, const rcBildSicht& sicht, bool grace,
                    follower::followerLauf& lauf, base::Time now) TALVOR_EXCLUDES(s_.mu, rcEichMu);

  // The check's one section under the central lock (read only); the bodies of the run's trains.
  // The engine task's kept snapshot: all but the switch and the bodies is built again only when
  // the project's vehicles or the dry-run mode differ from what it was built from.
  const rcPlatzSchnappschuss& rcSchnappschuss(const follower::followerLauf& lauf)
      TALVOR_EXCLUDES(s_.mu);
  // The same for the check at `now`: the bodies are asked only about the block a train steadily
  // reads in outside its placement block, so without such a reading they are not worked out.
  const rcPlatzSchnappschuss& rcSchnappschuss(const follower::followerLauf& lauf, base::Time now)
      TALVOR_EXCLUDES(s_.mu);

  // Carries out a placement, turn or relocation (end 0 or 1, anything else: unknown).
  void applyRcPlace(const std::string& train, int64_t adresse, int64_t nummer,
                    const std::string& block, int64_t ende, const follower::FahrKarte& topo,
                    const rcPlatzKontext& k) TALVOR_EXCLUDES(s_.mu, rcEichMu);

  // --- The learned direction overlay ---
  follower::RcEichOverlay& rcEichLearnedLocked() TALVOR_REQUIRES(rcEichMu) TALVOR_EXCLUDES(s_.mu);
  bool rcEichInverted(const std::string& block) TALVOR_EXCLUDES(s_.mu, rcEichMu);
  follower::RcEichOverlay rcEichLearnedSnapshot() TALVOR_EXCLUDES(s_.mu, rcEichMu);
  void rcEichVote(const std::string& block, int64_t nummer, bool abweichend)
      TALVOR_EXCLUDES(s_.mu, rcEichMu);
  void rcEichVoteEichmode(const std::string& block, int64_t nummer, bool abweichend)
      TALVOR_EXCLUDES(s_.mu, rcEichMu);
  // After a new driving map with these blocks (not called for a map without blocks).
  void rcEichGC(const std::set<std::string>& bloecke) TALVOR_EXCLUDES(s_.mu, rcEichMu);
  // The project switch: the next use loads the new project's section.
  void rcEichProjektWechsel() TALVOR_EXCLUDES(rcEichMu);
  void handleRcEichAbsorbed(http::ResponseWriter& w, http::Request& r)
      TALVOR_EXCLUDES(s_.mu, rcEichMu);

  base::Mutex rcEichMu{"rcEichMu", kRangRcEich};

 private:
  void rcEichSchreiben(const follower::RcEichOverlay& nurWahr) TALVOR_EXCLUDES(s_.mu, rcEichMu);
  const rcPlatzSchnappschuss& schnappschussFuer(const follower::followerLauf& lauf,
                                                const base::Time* pruefung) TALVOR_EXCLUDES(s_.mu);

  Server& s_;
  // The engine task's alone (rcPlaceCheck and what it calls).
  rcFahrzeugAbdruck snapAbdruck_;
  rcPlatzSchnappschuss snap_;
  std::vector<follower::rcFussSicht> fussSichten_;
  follower::rcFussRaum fussRaum_;
  // The blocks of the map's sensor keys, kept for the map.
  follower::kartenMerk<follower::rcMelderBloecke> index_;
  std::optional<follower::RcEichOverlay> rcEichLearned_ TALVOR_GUARDED_BY(rcEichMu);
  follower::RcEichStimmen rcEichEv_ TALVOR_GUARDED_BY(rcEichMu);
};

}  // namespace talvor::server
