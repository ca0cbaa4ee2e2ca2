// Single-track chains on routes: which hops lie inside a run of single-track (or pass-through)
// blocks, where the route leaves it, the way-out mark a train keeps on that hop while its window
// ends inside the chain, the look-ahead along a chain and the earmark it gives another train,
// the obstacle test for booking a hop along, and following a train ahead through a chain.
//
// Engine task only: everything reads the dispatcher and a world snapshot without a lock;
// `kettenAuswegPflegen` writes only the held route it is given, `mitbuchenHindernis` only its
// working copies. Station track chains (ketten.h) are a different notion.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fahrstrasse/distanz.h"
#include "fahrstrasse/tor.h"
#include "fahrstrasse/welt.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

class dispatcher;

// --- Vocabulary (a missing block answers no) ---
// Pass-through or single-track block.
bool durchfahrblock(const follower::FahrKarte& karte, const std::string& block);
// A plain single-track block: single track and not pass-through.
bool eingleisig(const follower::FahrKarte& karte, const std::string& block);
// A block trains only pass through and that may not be a target.
bool zielDurchfahrblock(const follower::FahrKarte& karte, const std::string& block);
// The hop lies inside a chain: its block is pass-through or single track, or a passing-loop
// track that does not take the train.
bool kettenHop(const follower::FahrKarte& karte, const follower::routeHop& hop);
// The same with the hop's block already looked up (null: the map has none).
bool kettenHop(const follower::FollowerBlock* b, const follower::routeHop& hop);

bool aktiv(const follower::heldRoute& route);
// The first index after i that is the last one or leaves the chain.
int64_t mitbuchenFolgehop(const follower::FahrKarte& karte, const follower::heldRoute& route,
                          int64_t i);
// Where the active route's remaining hops first enter `block`: that index when at `end`, else
// -1. -1 also without route.
int64_t kettenHopIdx(const follower::heldRoute* route, const std::string& block, int64_t end);
// The valid way-out mark as an index into hops, or -1.
int64_t auswegIdx(const follower::heldRoute& route);

// --- Obstacles ---
// Declares an obstacle caused by the named train acceptable.
using mitbuchenAkzeptanz = std::function<bool(const std::string& wer, const torGrund& g)>;

// The train a refusal about a hop with these turnouts is attributed to.
std::string mitbuchenWer(const std::vector<follower::FollowerVia>& vias, const torGrund& g,
                         const dispatchWorld& w);
// Whether someone other than the train blocks the hop: the gate asked again without what is
// the train's own (or acceptable), at most turnouts + 3 times. `accept` may be empty.
std::pair<bool, torGrund> mitbuchenHindernis(const dispatcher* d, const std::string& train,
                                             const mitbuchenAkzeptanz& accept,
                                             const follower::FollowerHop& hop,
                                             const dispatchWorld& w);
// The same for a way-out hop: its block and entry end only.
std::pair<bool, torGrund> kettenAuswegHindernis(const dispatcher* d, const std::string& train,
                                                const follower::routeHop& hop,
                                                const dispatchWorld& w);

// Sets, keeps or clears the way-out mark of the train's held route.
void kettenAuswegPflegen(const dispatcher* d, const std::string& train, follower::heldRoute* route,
                         const follower::FahrKarte& karte, const dispatchWorld& w);
// The same with the route's blocks already looked up (`bloecke` filled for `*route`).
void kettenAuswegPflegen(const dispatcher* d, const std::string& train, follower::heldRoute* route,
                         const hopBloecke& bloecke, const dispatchWorld& w);
// Another train whose valid way-out mark lies on a hop into `block`; empty when none.
std::string auswegVon(const dispatcher* d, const std::string& block, const std::string& train);

// --- Look-ahead and earmarks ---
struct vorausHop {
  std::string Block;
  int64_t ToEnd = 0;
};
using vorausListe = std::vector<vorausHop>;

// The chain beyond `end` of a plain single-track block, ending with the first block that is
// not; empty for any other block.
vorausListe kettenVoraus(const follower::FahrKarte& karte, const std::string& block, int64_t end);
int64_t vorausIdx(const vorausListe& liste, const std::string& block);
// The hop would enter the element's block against the look-ahead.
bool entgegen(const follower::FollowerHop& hop, const vorausHop& e);
// Another train whose look-ahead (from its route's end, or its head without route) contains
// the hop's block in the other direction.
std::string kettenVorausVon(const dispatcher* d, const std::string& train,
                            const follower::FollowerHop& hop, const dispatchWorld& w);
// The other train that has earmarked the hop's block: its way-out mark first, then the
// look-ahead.
std::string vorgemerktVon(const dispatcher* d, const std::string& train,
                          const follower::FollowerHop& hop, const dispatchWorld& w);
// "durchfahrblock" on the single-track `block` with the refusal found behind it.
torGrund kettenDurchfahrGrund(const std::string& block, torGrund innen);
// Whether the chain beyond `end` of `block` is blocked for the train: "durchfahrblock" with
// the element's refusal behind.
std::pair<bool, torGrund> kettenVorausHindernis(const dispatcher* d, const std::string& train,
                                                const std::string& block, int64_t end,
                                                const follower::FahrKarte& karte,
                                                const dispatchWorld& w);

// --- Following through a chain ---
bool kettenFolgeMoeglich(const follower::FahrKarte& karte, const follower::heldRoute& route,
                         int64_t a);
// `wer` runs ahead through the chain of the hop and will leave it.
bool kettenVorlaeufer(const dispatcher* d, const std::string& train, const std::string& wer,
                      const follower::FahrKarte& karte, const follower::FollowerHop& hop,
                      const dispatchWorld& w);
// `wer` stops ahead in the chain but clears it soon with a free way on; `route` is its held
// route (may be null) and `a` the hop's block in it.
bool kettenVorlaeuferHaelt(const dispatcher* d, const std::string& wer,
                           const follower::heldRoute* route, int64_t a,
                           const follower::FahrKarte& karte, const follower::FollowerHop& hop,
                           const dispatchWorld& w);
// `wer` follows the train through the chain that ends before hop a of its route.
bool kettenNachlaeufer(const dispatcher* d, const std::string& train,
                       const follower::heldRoute* route, int64_t a, const std::string& wer);

struct schwanzFolge {
  bool frei = true;
  int64_t idx = -1;
  bool folgt = false;
  torGrund grund;
};
// A hand-held stop signal before hop j of the route: (closed, refusal).
using signalVorHopZuFn = std::function<std::pair<bool, torGrund>(
    const follower::heldRoute& route, int64_t j, const dispatchWorld& w)>;
// Booking along behind the tail of the train ahead, for hop a of the route.
schwanzFolge mitbuchenSchwanzFolge(const dispatcher* d, const std::string& train,
                                   const follower::heldRoute* route, int64_t a,
                                   const follower::FahrKarte& karte, const dispatchWorld& w,
                                   const signalVorHopZuFn& signalZu = {});
// The refusal of a hop into `block` may be planned through: the named train runs ahead through
// the same single-track chain.
bool kettenPlanDurch(const dispatcher& d, const std::string& train, const std::string& block,
                     const follower::FollowerHop& hop, const torGrund& g, const dispatchWorld& w);

}  // namespace talvor::fahrstrasse
