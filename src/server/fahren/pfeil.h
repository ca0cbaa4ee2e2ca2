// The departure arrow of an automatic train: taken from the auto message, held in the train's
// automatic state, and checked by the dispatch before each search. Engine task only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "automatik/absage.h"
#include "base/time.h"
#include "fahrstrasse/welt.h"
#include "follower/eingang.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "server/server.h"

namespace talvor::server {

// The arrow the message carries (none for a message without departure or end), or the refusal.
std::pair<std::shared_ptr<follower::pfeilAbfahrt>, std::string> pfeilAusNachricht(
    Server& s, const follower::followerAutoMsg& m, const follower::autoState* alt,
    follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
    const follower::MelderBelegung& melder, base::Time now);
std::pair<std::shared_ptr<follower::pfeilAbfahrt>, std::string> pfeilSeiteAnnehmen(
    Server& s, const std::string& train, int64_t ende, follower::followerLauf& lauf,
    const follower::BlockBelegung& bloecke, const follower::MelderBelegung& melder, base::Time now);
// Empty when the train may leave over that end of its block.
std::string pfeilSeiteErlaubt(Server& s, const std::string& train, const std::string& block,
                              int64_t ende, follower::followerLauf& lauf,
                              const follower::BlockBelegung& bloecke,
                              const follower::MelderBelegung& melder);
// A direction change of the lead loco that the station has not echoed yet.
bool pfeilRichtungUnterwegs(Server& s, const std::string& train,
                            const follower::followerLauf& lauf);
// Whether the dispatch may go on with the train in this pass.
bool pfeilTor(Server& s, const std::string& train, follower::autoState& a,
              const follower::followerTrainState& st, const follower::FahrKarte& karte,
              base::Time now);
// Withdraws the arrow; the train stays armed and waits with the text.
void pfeilAbbrechen(Server& s, const std::string& train, follower::autoState& a,
                    const std::string& text, base::Time now);
// Nothing to reach in the arrow's direction: the train waits with the cause of the refusals,
// told once per arrow.
void pfeilKeinZiel(Server& s, const std::string& train, follower::autoState& a,
                   const follower::followerTrainState& st, const follower::FahrKarte& karte,
                   const automatik::zielAbsage& absage,
                   const std::map<std::string, follower::goOrder>& orders,
                   const fahrstrasse::dispatchWorld& welt, base::Time now);
// Where the end leads: up to three labels, then "…"; "?" for an unknown block or end.
std::string pfeilWohin(const follower::FahrKarte& karte, const std::string& block, int64_t ende,
                       const std::function<std::string(const std::string&)>& label);

}  // namespace talvor::server
