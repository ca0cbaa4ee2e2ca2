// The turnout locks of manual commands: before a turnout is thrown by hand the engine says
// whether a booked route holds it, its own sensor reports it occupied while it locks when
// occupied, or a train's body lies on it. Switching back into the booked position is allowed
// only while the turnout is known free.
//
// The engine computes the record in its own task on its own state (`weicheSperreBerechnen`);
// the asking task posts the question and waits 2 s for the inbox and 2 s for the answer,
// without the central lock. An engine that does not answer, also a stopped one, is "not
// answered": the manual command then switches nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/http/response_writer.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/eingang.h"
#include "follower/halten.h"
#include "server/server.h"
#include "server/weichen/schutz.h"
#include "server/weichen/umstellen.h"

namespace talvor::server {

// What the lock computation reads; everything but the map may be absent.
struct weicheSperreEingang {
  const follower::FahrKarte* karte = nullptr;
  const follower::ZugStaende* trainSt = nullptr;
  // Sensors as they report now.
  const MelderZustaende* melder = nullptr;
  const MelderGnade* gnade = nullptr;
  std::function<bool(const std::string& itf)> lebt;
  base::Time now;
  const fahrstrasse::dispatcher* d = nullptr;
  follower::ZugLaengen laengen;
  follower::WeichenLagen lagen;
  // Whether two positions of a turnout are the same on the wire; null: equal numbers only.
  std::function<bool(const std::string& turnoutId, int64_t a, int64_t b)> lagenGleich;
};

// The map's first record of the turnout with that id and its key; empty key and null when the
// id is blank or not in the map.
std::pair<std::string, const follower::FollowerVia*> weicheInTopoMitKey(
    const follower::FahrKarte& karte, const std::string& id);

weicheSperre weicheSperreBerechnen(const follower::followerWeicheSperreQuery& q,
                                   const weicheSperreEingang& e);
// The extra checks of a switch back into the booked position.
weicheSperre zurueckSperre(weicheSperre r, const std::string& key, const follower::FollowerVia* via,
                           const weicheSperreEingang& e);


// The engine's answer on the question's reply (engine task).
void followerAnswerWeicheSperre(Server& s, const follower::followerLauf& lauf,
                                follower::followerWeicheSperreQuery& q) TALVOR_EXCLUDES(s.mu);

inline constexpr base::Duration kWeicheSperreFrist = std::chrono::seconds(2);

// (answered, record); not answered in 2 s + 2 s gives (false, no lock).
std::pair<bool, weicheSperre> weicheSperreFrage(Server& s, follower::followerWeicheSperreQuery q)
    TALVOR_EXCLUDES(s.mu);
// The same for a position, -1 for none.
std::pair<bool, weicheSperre> weicheSperreFuerLage(Server& s, const std::string& id,
                                                   const std::string& key, int64_t lage)
    TALVOR_EXCLUDES(s.mu);

// The operator sentence of a lock; takes the central lock only to read names.
std::string weicheSperreText(Server& s, const std::string& name, const weicheSperre& r)
    TALVOR_EXCLUDES(s.mu);

// Writes the refusal (409 turnout_locked, 503 when the engine does not answer) and returns
// true; false when the command may go ahead (logged as a switch back when `loggen`).
bool weicheSperreAntwort(Server& s, http::ResponseWriter& w, const std::string& id,
                         const std::string& name, const std::string& key, int64_t lage, bool loggen)
    TALVOR_EXCLUDES(s.mu);

// Links the lock check into the engine and the manual turnout command.
void weicheSperreAnschliessen(Server& s);

}  // namespace talvor::server
