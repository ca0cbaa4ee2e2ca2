// The switching question: the world the switching checks read, built from the engine's state
// and the server's snapshots; the engine's answer; the question from another task; and the
// automatic switch that asks before its first and before every further command.
#pragma once

#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "server/server.h"
#include "server/weichen/umstellen.h"

namespace talvor::server {

// Device alive for the sensor pictures: hardware online, the interface online and its
// feedback stream running. The variants take the central lock, or need it held.
bool stellMelderGeraetLebt(Server& s, const std::string& itf) TALVOR_EXCLUDES(s.mu);
bool stellMelderGeraetLebtLocked(Server& s, const std::string& itf) TALVOR_REQUIRES(s.mu);
// The rule with the dispatcher's availability map first.
bool umstellMelderLebt(Server& s, const std::string& itf) TALVOR_EXCLUDES(s.mu);

// The world of the switching checks. Takes the central lock per snapshot: called without it.
fahrstrasse::dispatchWorld umstellWelt(Server& s, const follower::FahrKarte& karte,
                                       const follower::ZugStaende& trainSt,
                                       const MelderZustaende& melder, const MelderGnade* gnade)
    TALVOR_EXCLUDES(s.mu);

// The engine's answer to a switching question (engine task).
void followerAnswerUmstellen(Server& s, const fahrstrasse::dispatcher* d,
                             const follower::followerLauf& lauf,
                             follower::followerUmstellFrage& frage) TALVOR_EXCLUDES(s.mu);
// The automation's own check on its decided occupancy, without a train (engine task).
std::optional<follower::torGrund> ablaufUmstellSperre(Server& s, const fahrstrasse::dispatcher* d,
                                                      const follower::FahrKarte& karte,
                                                      const follower::ZugStaende& trainSt,
                                                      const MelderZustaende& melder,
                                                      const follower::FollowerVia& via)
    TALVOR_EXCLUDES(s.mu);

// How long the asker waits for the inbox, and then for the answer.
inline constexpr base::Duration kUmstellFrist = std::chrono::seconds(2);

// Asks the engine from another task; the flag is false when it did not answer in time.
std::pair<follower::umstellAntwort, bool> umstellFragen(Server& s, const std::string& asker,
                                                        const follower::FollowerVia& via)
    TALVOR_EXCLUDES(s.mu);

// Switches a turnout for a train (empty when none) once the engine allows it; a refusal is
// logged and written to the logbook, a silent engine refuses without a word.
base::Result<void> weicheAutomatischStellen(Server& s, const base::Context& ctx,
                                            const std::string& train,
                                            const follower::FollowerVia& via)
    TALVOR_EXCLUDES(s.mu);

// Links the switching checks into the engine, the dispatcher's rules, the route turnout queue
// and the booking.
void umstellenAnschliessen(Server& s);

}  // namespace talvor::server
