// The turnouts at a node address, the lock check before a node is switched from the inspector,
// the forcing protocol, and the bookkeeping after the switch.
//
// Locking: the central lock is held only to copy the target plan; every lock query, position
// and accessory routine runs with no lock held (they lock for themselves, the lock query waits
// at most 2 s + 2 s for the follower engine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/http/response_writer.h"
#include "server/pravik/wache.h"
#include "sirdal/driver/records.h"

namespace talvor::server {

class Server;

// One turnout a node aspect moves.
struct pvKnotenWeicheTreffer {
  std::string id;
  std::string name;
  int64_t lage = 0;
  std::vector<int64_t> kand;
  pvPlanWeiche w;
};

struct pvKnotenWeichen {
  std::vector<pvKnotenWeicheTreffer> treffer;
  std::string warnung;
  std::string code;
  std::string text;  // not empty: the aspect is no position of some turnout
};

struct pvSperre {
  std::string weiche;
  std::string Art;  // "festgelegt", "zug", "fahrstrasse", "stelllauf", "belegt"
  std::string Satz;
  std::string Zug;
};

struct pvZurueck {
  std::string name;
  std::string besitzer;
  int64_t lage = 0;
};

struct pvSperrenErgebnis {
  std::vector<pvSperre> sperren;
  std::vector<pvZurueck> zurueck;
  bool beantwortet = false;
};

struct pvTorErgebnis {
  std::vector<pvKnotenWeicheTreffer> treffer;
  std::vector<pvSperre> sperren;
  bool durch = false;
};

// A node with the lock its next aspect meets (both fields empty when none).
struct pvKnotenKachel {
  sirdal::driver::PravikNode knoten;
  std::string Sperre;
  std::string SperreArt;
};

pvKnotenWeichen pvKnotenWeicheAlle(Server& s, const std::string& geraet, int64_t adresse,
                                   int64_t aspekt);
void pvStellzeitTeilen(Server& s, const std::vector<pvKnotenWeicheTreffer>& treffer);
void pvKnotenWeicheGestellt(Server& s, const std::string& geraet, int64_t adresse,
                            const std::vector<pvKnotenWeicheTreffer>& treffer);
pvSperrenErgebnis pvKnotenSperren(Server& s, const std::string& geraet, int64_t adresse,
                                  const std::vector<pvKnotenWeicheTreffer>& treffer);
void pvSperreAbsage(http::ResponseWriter& w, std::string_view code,
                    const std::vector<pvSperre>& sperren, bool erzwingbar);
// When not passed, the request has been answered.
pvTorErgebnis pvKnotenTor(Server& s, http::ResponseWriter& w, const std::string& geraet,
                          int64_t adresse, int64_t zustand, bool erzwingen,
                          const std::string& grund);
void pvErzwungenGestellt(Server& s, const std::string& geraet, int64_t adresse, int64_t zustand,
                         const std::vector<pvKnotenWeicheTreffer>& treffer,
                         const std::vector<pvSperre>& sperren);
std::vector<pvKnotenKachel> pvKachelnMitSperre(
    Server& s, const std::string& geraet, const std::vector<sirdal::driver::PravikNode>& nodes);
// The tiles as one flat object each: the node's keys and "sperre", "sperreArt".
json::Value pvKachelnJSON(const std::vector<pvKnotenKachel>& kacheln);

}  // namespace talvor::server
