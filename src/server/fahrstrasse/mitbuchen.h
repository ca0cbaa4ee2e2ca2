// Pass-through blocks: a block in which no train halts of its own accord (marked so, on a
// single-track line, or a passing track that does not take the train) is booked only together
// with the block behind its run. The first window is completed or cut around such runs, the
// window extension waits in front of them while the block behind is not free, the driving
// permission never ends inside a run unless a latch allows it, a run whose block behind became
// blocked is taken back out of the window while the train can still stop in front of it, and
// the soft halt moves its stop off runs.
//
// A hop counts as pass-through when `kettenHop` holds and it is not the route's last hop (the
// target is an ordinary block); only the signal check judges the last hop too. Latch and mark
// positions are hop index + trimmed + 1 and hold only for their generation.
//
// Engine task; the window and decision steps run with the central lock held and take no lock
// here (names come from the window's neighbours).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/einspur.h"
#include "fahrstrasse/namen.h"
#include "fahrstrasse/welt.h"
#include "follower/auskunft.h"
#include "follower/strasse.h"
#include "follower/topo.h"
#include "project/file.h"
#include "satz/satz.h"
#include "server/fahrstrasse/fenster.h"

namespace talvor::server {

// --- Vocabulary ---
// Hop i is a pass-through hop below the route's last hop.
bool mitbuchenHop(const follower::FahrKarte& karte, const std::vector<follower::routeHop>& hops,
                  int64_t i);
// The same from the route's blocks when they are at hand (`bloecke` filled for `route`), else
// looked up in the map.
bool mitbuchenHop(const follower::FahrKarte& karte, const fahrstrasse::hopBloecke* bloecke,
                  const follower::heldRoute& route, int64_t i);
// The stored form of a hop index of the route.
int64_t mitbuchenPos(const follower::heldRoute& r, int64_t i);
// 10 cm plus the larger of 20 cm and the safety distance.
double mitbuchenHaltAbstandCm(double sicherCm);
// The tail check of a pass-through hop: every hop after it up to the block behind its run.
fahrstrasse::schwanzFolge mitbuchenSchwanz(const fahrstrasse::dispatcher* d,
                                           const std::string& train,
                                           const follower::heldRoute* route, int64_t i,
                                           const follower::FahrKarte& karte,
                                           const fahrstrasse::dispatchWorld& w);

// --- First window and extension ---
// Hop n cannot join the first window: something other than the train blocks it.
bool folgehopFremdBelegt(const fahrstrasse::dispatcher* d, const std::string& train,
                         const std::vector<follower::routeHop>& hops, int64_t n,
                         const fahrstrasse::dispatchWorld& w);
// The first window's length with every pass-through run completed up to its block behind or
// removed; may be 0.
int64_t fensterMitbuchen(const fahrstrasse::dispatcher* d, const std::string& train,
                         const std::vector<follower::routeHop>& hops, int64_t n,
                         const follower::FahrKarte& karte, const fahrstrasse::dispatchWorld& w,
                         const WeichenTopo* tab, const WeichenPvTopo* pv);
// Writes the pass-through waiting reason; true when it differs from the one there.
bool mitbuchenGrund(follower::heldRoute& r, const std::string& block, const std::string& dahinter,
                    bool einspur, const follower::torGrund& hinten, base::Time now);
// The extension must not book hop bookedTo + 1 now: it enters a run whose block behind is not
// free.
bool mitbuchenWartet(const fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                     const fensterZug& train, follower::heldRoute& route,
                     const follower::FahrKarte& karte, const fahrstrasse::dispatchWorld& w);
// The window ends on a pass-through hop and its next hop could be booked now.
// `bloecke`, when given, holds the route's blocks looked up (filled for `route`), here and below.
bool mitbuchenOffen(const fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                    const std::string& train, const follower::heldRoute* route,
                    const follower::FahrKarte& karte, const fahrstrasse::dispatchWorld& w,
                    const fahrstrasse::hopBloecke* bloecke = nullptr);
// The block behind the run beginning at hop i is free (also when hop i is no pass-through hop).
bool mitbuchenFrei(const fahrstrasse::dispatcher* d, const std::string& train,
                   const follower::heldRoute* route, int64_t i, const follower::FahrKarte& karte,
                   const fahrstrasse::dispatchWorld& w);
// The extra lead the window needs before a pass-through hop next to book; 0 otherwise.
double mitbuchenVorlaufCm(const follower::FahrKarte& karte, const follower::heldRoute* route,
                          const follower::FollowerSafety* safety);

// --- Driving permission ---
// The follows latch holds for hop a and the chain after it ends at the planned passing track.
bool mitbuchenFolgt(const follower::heldRoute* route, const follower::FahrKarte& karte, int64_t a);
// The permission p of a head at hop h, moved back off a run whose continuation is not secured.
// With `bloecke` (filled for `route`) the hops' blocks are read from there, else looked up in
// `karte`.
int64_t mitbuchenRiegel(const follower::FahrKarte& karte, const follower::heldRoute* route,
                        int64_t h, int64_t p, const fahrstrasse::hopBloecke* bloecke = nullptr);
void mitbuchenNahPflegen(follower::heldRoute& r, const follower::FahrKarte& karte);
// Recomputes the own and follows latches and reports a permission cut before a run once.
void mitbuchenRiegelPflegen(const fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                            const fensterZug& train, follower::heldRoute* route,
                            const follower::FahrKarte& karte, const fahrstrasse::dispatchWorld& w,
                            const fahrstrasse::hopBloecke* bloecke = nullptr);
bool mitbuchenVorDurchfahrblock(const follower::FahrKarte& karte, const follower::heldRoute* route,
                                int64_t a);
// As above, and the run is booked; with a = -1 only while the head is in the start block.
bool mitbuchenHaltVorDurchfahrblock(const follower::FahrKarte& karte,
                                    const follower::heldRoute* route, int64_t a);
// Whether the stop before a run applies after permission a, and the margin to keep.
std::pair<bool, double> mitbuchenGefahrenSchutz(const follower::FahrKarte& karte,
                                                const follower::heldRoute* route, int64_t a,
                                                double sicherCm);
// The same with the route's blocks already looked up (`bloecke` filled for `*route`).
std::pair<bool, double> mitbuchenGefahrenSchutz(const fahrstrasse::hopBloecke& bloecke,
                                                const follower::heldRoute* route, int64_t a,
                                                double sicherCm);
// The unpowered blocks among the confirmed hops ahead; none when there is none or short
// circuits are only reported (`stromlos` absent).
std::optional<std::map<std::string, std::string>> signalStromlos(
    const follower::heldRoute& route,
    const std::optional<std::map<std::string, std::string>>& stromlos);
// The main signal in front of hop a must hold: a pass-through hop (the last one included) the
// safe permission does not reach.
bool signalVorDurchfahrblockHalt(const follower::FahrKarte& karte, const follower::heldRoute* route,
                                 int64_t a, const follower::BlockBelegung& belegt,
                                 const std::optional<std::map<std::string, std::string>>& stromlos,
                                 const follower::auskunftKarte* auskunft);

// --- Take-back and soft halt ---
// The train is too near to take back the run starting at hop k.
bool mitbuchenZuNah(const fensterZug& train, const follower::followerTrainState& st,
                    follower::heldRoute& route, const follower::FahrKarte& karte, int64_t k,
                    const follower::FollowerSafety* safety);
// Before the extension books: takes a run whose block behind is not free back out of the
// window, or latches "too near"; true means do not extend in this tick.
bool mitbuchenRuecknahme(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                         const fensterZug& train, const follower::followerTrainState* st,
                         follower::heldRoute& route, const follower::FahrKarte& karte,
                         const follower::FollowerSafety* safety,
                         const fahrstrasse::dispatchWorld& w,
                         const fahrstrasse::hopBloecke* bloecke = nullptr);
// Can-stop before hop m with the safety distance s, cached in the route's soft-halt mark.
bool sanftKannHalten(const std::string& zuglast, const project::TrainLearnedCurve* curve,
                     const follower::followerTrainState& st, follower::heldRoute& route,
                     const follower::FahrKarte& karte, int64_t m, int64_t rampMs, double s);
// The soft halt's stop hop moved off pass-through runs, and whether it was moved back.
std::pair<int64_t, bool> sanftOhneDurchfahrblock(const std::string& zuglast,
                                                 const project::TrainLearnedCurve* curve,
                                                 const follower::followerTrainState& st,
                                                 const follower::FahrKarte& karte,
                                                 follower::heldRoute* route, int64_t k,
                                                 int64_t rampMs, double s);
// The distance to the waiting position in front of the run after hop k; 0 when unknown.
double sanftWartestellungCm(const follower::FahrKarte& karte, const follower::heldRoute& route,
                            const follower::followerTrainState& st, int64_t k, double s);

// --- Sentences ---
satz::Satz durchfahrblockSatz(const fahrstrasse::namenSicht& namen, const follower::torGrund& g);
// A shunting request whose only route reverses inside a pass-through block; empty otherwise.
std::string saegeDurchfahrblockGrund(const fahrstrasse::dispatcher* d,
                                     const follower::FahrKarte& karte,
                                     const std::function<std::string(const std::string&)>& name,
                                     const fahrstrasse::dispatchWorld& w,
                                     const fahrstrasse::routeRequest& req);

}  // namespace talvor::server
