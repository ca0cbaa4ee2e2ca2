// The per-vehicle block rules bound to the open project: a train's rules and route request, the
// clean-up after deleted vehicles, the logbook's words, the withdrawal of bookings a changed
// rule forbids (engine task) and the two routes that show and set the rules.
//
// Locking: the "Locked" forms expect the central lock held; `fzgRegelnFor` (unless a pass's
// kept rules answer it) and `fzgTrimRequestFor` take it themselves. `trimHeldForFzg` runs only in
// the engine task and takes the lock only inside `fzgTrimRequestFor`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/http/handler.h"
#include "base/thread_annotations.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/fahrzeug.h"
#include "fahrstrasse/regeln.h"
#include "follower/lauf.h"
#include "project/lokindex.h"
#include "server/server.h"

namespace talvor::server {

// None when no train has this ID.
std::optional<fahrstrasse::fzgRegeln> fzgRegelnForLocked(Server& s, const std::string& train)
    TALVOR_REQUIRES(s.mu);
std::optional<fahrstrasse::fzgRegeln> fzgRegelnFor(Server& s, const std::string& train)
    TALVOR_EXCLUDES(s.mu);

// The rules of the trains one pass asks, read from the project at one moment: one walk over
// the trains and the model's blocks for all of them instead of one per train. While a `Gilt`
// of it lives on a thread, `fzgRegelnFor` there answers those trains from it. Refilled in the
// storage of the last pass.
class fzgRegelnVorrat {
 public:
  // `ids` sorted; each kept entry is what fzgRegelnForLocked gives for it now.
  void neuLocked(Server& s, const std::vector<std::string>& ids) TALVOR_REQUIRES(s.mu);
  // The kept answer for one of those trains; null for any other.
  const std::optional<fahrstrasse::fzgRegeln>* fuer(const std::string& train) const;

  // What fzgRegelnForLocked gives for `train` now, for steps that ask one train at a time: the
  // model's blocks with rules are looked for at the first ask since `vergessen`, and a train
  // meets none of them when there are none. Valid while the model is unchanged.
  std::optional<fahrstrasse::fzgRegeln> fuerLocked(Server& s, const std::string& train)
      TALVOR_REQUIRES(s.mu);
  // The model may have changed: the next `fuerLocked` looks for its blocks with rules again.
  void vergessen() { bloeckeDa_ = false; }

  class Gilt {
   public:
    explicit Gilt(const fzgRegelnVorrat& v);
    ~Gilt();
    Gilt(const Gilt&) = delete;
    Gilt& operator=(const Gilt&) = delete;

   private:
    const fzgRegelnVorrat* vorher_;
  };

 private:
  std::vector<std::string> ids_;
  std::vector<std::optional<fahrstrasse::fzgRegeln>> regeln_;
  std::vector<const json::Value*> bloecke_;
  bool bloeckeDa_ = false;
  project::LokIndex loks_;
  fahrstrasse::fzgFahrzeuge fahrzeuge_;
};

// The train's request as the steps under way search with it (`zugAnfrageLocked`); false and a
// zero request when the train does not exist.
bool fzgTrimRequestFor(Server& s, const std::string& train, fahrstrasse::routeRequest& req)
    TALVOR_EXCLUDES(s.mu);
// Drops rules of vehicles that no longer exist; true when something was removed.
bool fzgSweepLocked(Server& s) TALVOR_REQUIRES(s.mu);
std::string fzgRichtungWorteLocked(Server& s, const follower::FollowerBlock* block,
                                   const std::string& regel) TALVOR_REQUIRES(s.mu);

// Engine task: cuts back every booking ahead of its train that the block's rules now forbid.
void trimHeldForFzg(Server& s, const std::string& block, const follower::FahrKarte& karte,
                    const follower::ZugStaende& trainSt) TALVOR_EXCLUDES(s.mu);

void handleBlockFzg(Server& s, http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s.mu);
void handleTrainWege(Server& s, http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s.mu);

// Fills the engine's and the rule slots of the vehicle rules.
void fzgSlotsSetzen(Server& s);

}  // namespace talvor::server
