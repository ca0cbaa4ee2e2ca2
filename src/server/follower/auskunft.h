// The sensor availability in the server: the engine's entries into the state machine, the map's
// publication, the display of the gaps with its push, the logbook lines, the refusals and halts
// built from the map, and the wiring of all of it into the engine, the gates and the feedback
// part.
//
// Locking: the engine entries run in the engine task without the central lock, because the
// state machine's lines name stations through zentraleNameProtokoll, which takes it. The display
// step holds the central lock for its whole run; the logbook step takes none itself.
// auskunftHaltLocked runs under the lock in the tick and uses only "Locked" helpers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/time.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/welt.h"
#include "follower/auskunft.h"
#include "follower/eingang.h"
#include "follower/grund.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "gleisgeometrie/zentralen.h"
#include "server/server.h"

namespace talvor::fahrstrasse {
class dispatcher;
}

namespace talvor::server {

// --- Engine task, central lock not held ---
void auskunftAnsage(Server& s, follower::followerLauf& lauf, const std::string& itf, int64_t r)
    TALVOR_EXCLUDES(s.mu);
void auskunftBild(Server& s, follower::followerLauf& lauf, const std::string& itf, int64_t r)
    TALVOR_EXCLUDES(s.mu);
void auskunftEnde(Server& s, follower::followerLauf& lauf, const follower::melderLaufEnde& e)
    TALVOR_EXCLUDES(s.mu);
void melderListeHolen(Server& s, follower::followerLauf& lauf, base::Time now)
    TALVOR_EXCLUDES(s.mu);
void auskunftTakt(Server& s, follower::followerLauf& lauf, base::Time now) TALVOR_EXCLUDES(s.mu);
void auskunftNeu(Server& s, follower::followerLauf& lauf, base::Time now) TALVOR_EXCLUDES(s.mu);
void melderWeltwechsel(Server& s, follower::followerLauf& lauf) TALVOR_EXCLUDES(s.mu);
// The engine's start: the log and name callbacks and the first map.
void auskunftStarten(Server& s, follower::followerLauf& lauf) TALVOR_EXCLUDES(s.mu);

// The display of gaps browsers show while nothing has been pushed: none.
json::Value ohneAuskunftLeer();
void auskunftAnzeigeTakt(Server& s, follower::followerLauf& lauf, base::Time now)
    TALVOR_EXCLUDES(s.mu);
void auskunftLogbuch(Server& s, follower::followerLauf& lauf) TALVOR_EXCLUDES(s.mu);

// The map the engine published last, for any task; null before the first.
follower::auskunftKarteZeiger auskunftKarteJetzt(Server& s);

// --- Refusals and halts ---
// The refusal text for a departure from `block` (empty when fine) with its record; takes the
// central lock for the names. Engine task.
std::pair<std::string, follower::torGrund> auskunftKopfAbsage(Server& s,
                                                              const follower::FahrKarte& topo,
                                                              const std::string& block)
    TALVOR_EXCLUDES(s.mu);
// Whether a train's block is among the map's blocks with information, kept per train (by an
// index of the caller's) from tick to tick: a made map is never changed, so the answer stands
// while the map and the block do.
class auskunftMitGemerkt {
 public:
  // `blockEintrag`: the block's entry in `topo`, when the caller has it (both may be null); a
  // block asked anew is then found by its entry.
  bool drin(const follower::auskunftKarteZeiger& karte, size_t zug, const std::string& block,
            const follower::FahrKarte* topo = nullptr,
            const follower::FollowerBlock* blockEintrag = nullptr);

 private:
  struct eintrag {
    bool da = false;
    bool drin = false;
    std::string block;
  };
  follower::auskunftKarteZeiger karte_;
  std::vector<eintrag> zuege_;
};
// auskunftKopfAbsage's text, with `mit` keeping for train `zug` that its block has information.
std::string auskunftKopfAbsageGemerkt(Server& s, const follower::FahrKarte& topo,
                                      const std::string& block, auskunftMitGemerkt& mit, size_t zug)
    TALVOR_EXCLUDES(s.mu);
// Stops a driving train whose block lost its sensor information; true when the tick is to skip
// the train. Lines for the process log go to `logs`. `block`: the train's block as looked up in
// `lauf.topo`, when the caller has it.
bool auskunftHaltLocked(Server& s, follower::followerLauf& lauf, const project::Train& train,
                        follower::goOrder& order, follower::followerTrainState* st, base::Time now,
                        std::vector<std::string>& logs,
                        const follower::FollowerBlock* block = nullptr) TALVOR_REQUIRES(s.mu);
// Holds an automatic train before departure while its block has no information; true when
// held. Engine task, without the central lock.
bool autoAuskunftTor(Server& s, const std::string& train, follower::autoState* a,
                     const follower::FahrKarte& topo, const follower::followerTrainState* st,
                     const std::map<std::string, follower::goOrder>& orders, base::Time now)
    TALVOR_EXCLUDES(s.mu);

// --- The feedback-station endpoint ---
// For every drawn block ("b:" and its id) and every drawn piece with a sensor ("i:" and its
// number): the station its sensors belong to, where that comes from, and the addresses.
json::Value::Object melderZentralenAuskunft(const json::Value& model,
                                            const gleisgeometrie::MelderZentralen* zentralen);
// GET /api/melder/zentralen, with an entity tag.
void handleMelderZentralen(Server& s, http::ResponseWriter& w, http::Request& r)
    TALVOR_EXCLUDES(s.mu);

// Links the availability into the engine, the gates, the drive orders and the feedback part.
void auskunftAnschliessen(Server& s);

}  // namespace talvor::server
