// The no-progress watchdog's words and memory: what probably keeps a train from moving, the
// sentence for its warning sign, the count of forced stops in one block and the final stop after
// the fourth, and the refusal that comes from the train's own head standing on the turnout ahead.
#pragma once

#include <optional>
#include <string>

#include "base/thread_annotations.h"
#include "base/time.h"
#include "follower/grund.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "project/file.h"
#include "satz/satz.h"
#include "server/follower/takt.h"
#include "server/server.h"

namespace talvor::server {

// The explanation of a no-progress stop: a suffix for its texts, the kind and its detail.
struct wachhundErklaerung {
  std::string suffix;
  std::string art;
  std::string detail;
};
wachhundErklaerung wachhundVerdacht(const fahrTakt& ft, const follower::goOrder& o,
                                    const follower::followerTrainState& st,
                                    const follower::heldRoute* route,
                                    const follower::BlockBelegung& bloecke, base::Time now,
                                    base::Duration frist);

// Whether a sensor reports occupied: on its interface when one is named (nothing when the
// occupancy lacks that interface), else on any interface (nothing when the occupancy is empty).
std::optional<bool> melderMeldet(const follower::MelderBelegung& melder, const std::string& itf,
                                 const std::string& addr);

// The display name (else the id) of the first turnout of the hop leaving `block` whose own
// sensor reports occupied; empty when none.
std::string weicheVornBelegt(const follower::heldRoute* route, const std::string& block,
                             const follower::MelderBelegung& melder);

satz::Satz wachhundSatz(const std::string& art, const std::string& detail,
                        const std::string& blockName);

// Counts a forced stop of the train in its block and records it on the automatic state; the
// fourth counted stop in one block stops the train for good and writes its own logbook entry.
// True when the caller is to write the stop's text to the logbook.
bool zwangshaltMerkenLocked(Server& s, const project::Train* zug, follower::autoState* a,
                            const follower::followerTrainState* st, base::Time now,
                            const std::string& art, const std::string& detail)
    TALVOR_REQUIRES(s.mu);

// The refusal of a turnout ahead that reports occupied comes from the train's own head on it.
bool spitzeAufWeiche(const follower::followerTrainState* st, const follower::FahrKarte& blocks,
                     const follower::torGrund& g);

}  // namespace talvor::server
