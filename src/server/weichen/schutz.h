// The protection checks before a switching run moves a turnout and holds it: the turnout's
// circle (itself, its wire partners, every record of the map with its id or key), a train on
// the circle, the sensor pictures of the circle and reservations of it. Pure: the engine task
// gives its map, train states, sensor states and dispatcher.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fahrstrasse/dispatcher.h"
#include "follower/halten.h"
#include "follower/topo.h"
#include "server/weichen/draht.h"
#include "server/weichen/umstellen.h"

namespace talvor::server {

// Whether a turnout may be switched now, and why not.
struct weicheSperre {
  bool Gesperrt = false;
  // Switching runs: "zugkoerper", "zugUnbekannt", "belegt", "melderOhneBild", "fahrstrasse";
  // manual commands besides: "zurueck-belegt", "zurueck-ohne-auskunft". Empty when free.
  std::string Art;
  std::string Zug{};
  int64_t Pos = -1;
  // The turnout is not in the driving map: nothing could be checked.
  bool OhnePruefung = false;
  std::string Kontakt;
  std::string KontaktAn;
  bool Gebucht = false;
  int64_t GebuchtLage = -1;
  std::string Besitzer{};
  // The requested position is the booked one: a switch back, checked for a free turnout.
  bool Zurueck = false;
};

// A switching run's question: the turnout id, its key as the run knows it, the turnout with
// the target position.
struct stellFrage {
  std::string ID;
  std::string Key;
  follower::FollowerVia Via;
};

// Turnout id → record.
using StellKreis = std::map<std::string, follower::FollowerVia>;

// The wire tables the circle reads.
struct schutzTabellen {
  const WeichenTopo* tabellen = nullptr;
  const WeichenPvTopo* pv = nullptr;
  const DrahtPartnerKarte* partner = nullptr;
};

StellKreis stellKreis(const std::string& key, const follower::FahrKarte& karte,
                      const stellFrage& frage, const schutzTabellen& t);

struct zugDarauf {
  std::string zug;
  std::string art;
};
// The first train whose body covers a turnout passing the test ("zugkoerper"), else the last
// train of unknown position beside one ("zugUnbekannt"), else nothing.
zugDarauf stellZugDarauf(const follower::FahrKarte& karte, const follower::ZugStaende& trainSt,
                         const std::function<double(const std::string& train)>& laenge,
                         const std::function<bool(const follower::FollowerVia& v)>& inFrage);

// What a protection answer reads.
struct schutzEingang {
  const follower::FahrKarte* karte = nullptr;
  const follower::ZugStaende* trainSt = nullptr;
  std::function<double(const std::string& train)> laenge;
  const MelderZustaende* melder = nullptr;
  const MelderGnade* gnade = nullptr;
  std::function<bool(const std::string& itf)> lebt;
  base::Time now;
  const fahrstrasse::dispatcher* d = nullptr;
  schutzTabellen tabellen;
};

struct schutzAntwort {
  StellKreis kreis;
  std::string key;
  weicheSperre sperre;
};
schutzAntwort stellSchutzAntwort(const schutzEingang& e, const stellFrage& frage);

// The keys a switching run holds for the question (the turnout's first when it has an
// address, then its circle's with addresses, each once), and the answer.
std::pair<std::vector<std::string>, weicheSperre> stellSchutz(const schutzEingang& e,
                                                              const stellFrage& frage);

}  // namespace talvor::server
