// The dispatcher: who holds which block and which turnout, every train's booked route, and the
// short memories the route rules need. One per server, replaced on every world reset.
//
// Only the follower engine task touches it (inbox handlers and the tick), so it has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/tor.h"
#include "fahrstrasse/welt.h"
#include "follower/strasse.h"
#include "follower/topo.h"
#include "follower/warte.h"

namespace talvor::follower {
struct followerTrainState;
}

namespace talvor::fahrstrasse {

struct regelSlots;

// A reservation: the train (or "stelllauf" for a switching run) and, for a turnout, the
// position it needs; -1 for a block.
struct resEntry {
  std::string owner;
  int64_t pos = -1;
};

// What a train had passed when its route was dropped, and until when that counts as its own.
struct befahrenSpur {
  std::vector<follower::FollowerVia> vias;
  std::vector<follower::FollowerPiece> pieces;
  base::Time bis;
};

// Records of the rules that come with their areas; only their place is fixed here.
struct mitschriebStand {
  std::string zeile;
  base::Time at;
};
using vorrangWunsch = follower::vorrangWunsch;
struct zielWurfStand {
  std::string stand;
  std::vector<std::string> reihe;
};

// The span of the held route from the first hop not yet released up to the head, at least the
// head hop; empty without route, hops or head.
std::vector<follower::FollowerVia> heldBefahrenVias(const follower::heldRoute* route);
std::vector<follower::FollowerPiece> heldBefahrenPieces(const follower::heldRoute* route);

// Both feedback addresses given and equal, and the interfaces equal or one of them empty.
bool gleicherMelder(const std::string& itfA, const std::string& addrA, const std::string& itfB,
                    const std::string& addrB);

// The train's body lies on the turnout and the turnout lies as the hop wants it.
bool eigenerKoerperLiegtSchon(const std::string& train, const std::string& key,
                              const follower::FollowerVia& via, const dispatchWorld& w);

class dispatcher {
 public:
  std::map<std::string, resEntry> resBlock;
  std::map<std::string, resEntry> resTurnout;
  std::map<std::string, base::Time> stellHalt;
  std::map<std::string, std::shared_ptr<follower::heldRoute>> held;
  int64_t genSeq = 0;
  std::map<std::string, int64_t> federRest;
  std::map<std::string, befahrenSpur> zuletztBefahren;
  // The engine's sensor-freshness map, linked in by the engine; null reads as empty.
  const std::map<std::string, base::Time>* melderFrisch = nullptr;
  // The engine map's contact list (linked like the fresh sensors; may be null).
  const std::shared_ptr<const follower::KartenKontakte>* kontakte = nullptr;
  // The engine's sensor-information map, linked anew by the engine with every map it builds;
  // null before the first.
  std::shared_ptr<const follower::auskunftKarte> auskunft;
  std::map<std::string, int64_t> ohneZugGemeldet;
  // Every automatic train's current warning sign.
  std::map<std::string, follower::warteUrsache> schilde;
  std::map<std::string, mitschriebStand> mitschrieb;
  std::map<std::string, std::vector<vorrangWunsch>> vorrangZiel;
  std::map<std::string, std::string> schleifeZurueck;
  std::map<std::string, zielWurfStand> zielWurf;
  // The rules of later areas; linked in by the engine, null gives every slot's neutral answer.
  const regelSlots* regeln = nullptr;

  // The held routes as the routes feed lists them: "train", "from", "end", "blocks" (the booked
  // hops not yet released), "plan" (every hop), "halt" (the stop distance at the end) and
  // "wait" when the route waits.
  json::Value::Array heldList() const;
  // The same list written straight into the encoder, with the bytes the value gives.
  void heldListSchreiben(json::Encoder& e) const;

  // --- Reservations ---
  // Reserves each hop's block and turnouts for the owner, calling `stellen` for each turnout.
  // A failing turnout restores every entry this call changed before returning the error.
  base::Result<void> setFahrstrasse(
      const std::string& owner, const std::vector<follower::routeHop>& hops,
      const std::function<base::Result<void>(const follower::FollowerVia&)>& stellen);
  // Frees the hops' blocks and turnouts held by the owner; other holders' entries stay.
  void releaseFahrstrasse(const std::string& owner, const std::vector<follower::routeHop>& hops);
  bool blockForeign(const std::string& block, const std::string& train) const;

  // --- Own occupancy ---
  // Remembers the passed span of a route being dropped for 2 s.
  void merkeBefahren(const std::string& train, const follower::heldRoute* route, base::Time now);
  bool turnoutOccExplainedBySelf(const std::string& train, const std::string& key,
                                 const follower::FollowerVia& via, const dispatchWorld& w) const;
  bool uebertrittKlingtNach(const std::string& train, const std::string& key, base::Time now,
                            const follower::FollowerVia& via, const dispatchWorld& w) const;
  bool stueckErklaertSich(const std::string& train, base::Time now,
                          const follower::FollowerPiece& piece) const;
  bool stueckKlingtNach(const std::string& train, base::Time now,
                        const follower::FollowerPiece& piece) const;
  const follower::heldRoute* heldOf(const std::string& train) const;
  // The turnout is held for the train only under its body, not booked ahead of its head.
  bool heckHaeltWeiche(const std::string& train, const std::string& key) const;

  // --- Look-ahead priority ---
  // The wishes against the train: the stored ones of failed target searches that still live
  // (the expired ones are dropped), then the live ones of standing trains whose wait names it.
  std::vector<vorrangWunsch> vorrangWuensche(
      const std::string& train, const std::map<std::string, follower::followerTrainState>& trainSt,
      base::Time now);

  // --- Warning signs ---
  // The cause with the chain of trains it waits for, read from `schilde`: the first link, or a
  // mutual blockade found within four steps.
  follower::warteUrsache mitKette(const std::string& train, follower::warteUrsache u) const;

  // --- Hop gate (outer, free on route, core) ---
  // `cm` is the length already driven on the candidate route before this hop.
  bool hopPassable(const std::string& block, const follower::FahrKarte& karte, double cm,
                   const routeRequest& req, const follower::FollowerHop& hop,
                   const dispatchWorld& w) const;
  // The same with the block already looked up: `b` is what `karte.find(block)` gives, null when
  // the map lacks it.
  bool hopPassable(const std::string& block, const follower::FollowerBlock* b,
                   const follower::FahrKarte& karte, double cm, const routeRequest& req,
                   const follower::FollowerHop& hop, const dispatchWorld& w) const;
  torAntwort hopPassableGrund(const std::string& block, const follower::FahrKarte& karte,
                              double cm, const routeRequest& req,
                              const follower::FollowerHop& hop, const dispatchWorld& w) const;
  torAntwort hopFreeOnRouteGrund(const std::string& block, double cm, const routeRequest& req,
                                 const follower::FollowerHop& hop, const dispatchWorld& w) const;
  torAntwort hopFreeAbGrund(const std::string& train, const std::string& block, double cm,
                            double lenCm, const follower::FollowerHop& hop,
                            const dispatchWorld& w) const;
  // The same with the block already looked up: `b` is what `w.block(block)` gives.
  torAntwort hopFreeAbGrund(const std::string& train, const follower::FollowerBlock* b,
                            const std::string& block, double cm, double lenCm,
                            const follower::FollowerHop& hop, const dispatchWorld& w) const;
  // True when a piece of the hop is occupied and not the train's own.
  std::pair<bool, torGrund> stueckBelegt(const std::string& train, base::Time now,
                                         const follower::FollowerHop& hop,
                                         const dispatchWorld& w) const;

 private:
  // The outer and the core gate, answering as `Art` says: the free flag alone or with the
  // refusal (tor.cpp).
  template <class Art>
  typename Art::antwort torAussen(const std::string& block, const follower::FollowerBlock* zb,
                                  const follower::FahrKarte& karte, double cm,
                                  const routeRequest& req, const follower::FollowerHop& hop,
                                  const dispatchWorld& w) const;
  template <class Art>
  typename Art::antwort torKern(const std::string& train, const follower::FollowerBlock* b,
                                const std::string& block, double cm, double lenCm,
                                const follower::FollowerHop& hop, const dispatchWorld& w) const;
  // Whether hopFreeOnRouteGrund would answer free; `b` is what `w.block(block)` gives.
  bool hopFreeOnRouteFrei(const std::string& block, const follower::FollowerBlock* b, double cm,
                          const routeRequest& req, const follower::FollowerHop& hop,
                          const dispatchWorld& w) const;
  bool weicheBelegtSperrt(const std::string& train, const std::string& key, double cm,
                          double lenCm, const follower::FollowerVia& via,
                          const dispatchWorld& w) const;
};

// A fresh dispatcher as the server constructor and every world reset make it.
std::unique_ptr<dispatcher> neuerDispatcher();

}  // namespace talvor::fahrstrasse
