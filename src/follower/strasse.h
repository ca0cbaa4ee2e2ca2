// A booked route: its start block, its hops, how far it is booked, confirmed and released,
// where the train's head is on it, and the state the booking rules keep per route.
//
// The four marks keep −1 ≤ releasedTo < headHop ≤ confirmedTo ≤ bookedTo ≤ last hop, except
// releasedTo = headHop = −1 while the head is still in `from`; −1 is "none". Hops after
// bookedTo are only planned: nothing of them is reserved. Hop numbers that leave the engine
// (switch jobs, confirmations, the way-out mark) are absolute: index + trimmed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "follower/grund.h"
#include "follower/topo.h"

namespace talvor::follower {

struct routeHop {
  std::string Block{};
  int64_t ToEnd = 0;
  double ConnCm = 0;
  std::vector<FollowerVia> Via{};
  std::vector<FollowerPiece> Pieces{};
  std::vector<std::string> Kreuzungen{};
  // The train reverses in the previous block before this hop.
  bool Kopf = false;
  // The entered block is a passing loop whose strand takes the train.
  bool AuswegPasst = false;
  // The end by which the previous block is left (turntable bridges); absent otherwise.
  std::optional<int64_t> VonEnde{};
  bool bediener = false;
};

// The stop point of the route's train category in its last block.
struct gattungHalt {
  std::string gattung;
  std::string block;
  int64_t toEnd = 0;
  double cm = 0;
};

// One turnout ahead that holds the train: it was moved from outside, or it reports no end
// position (`Endlage`). `Zurueck`: it lies right again but still moves.
struct fremdStoerung {
  std::string ID;
  std::string Name;
  std::string Block;
  int64_t Soll = 0;
  base::Time Seit;
  bool Zurueck = false;
  bool Endlage = false;
};

// A window held back before turnouts that moved from outside: the confirmed extent to restore,
// the route generation it belongs to, and the held turnouts by turnout key.
struct fremdHalt {
  int64_t bis = -1;
  int64_t gen = 0;
  std::map<std::string, fremdStoerung> weichen;
};

// The pass-through latches: positions are hop index + trimmed + 1 (0: unset), each valid only
// for its generation.
struct riegelStand {
  // The permission may end on this pass-through hop: its continuation cannot be booked now.
  int64_t eigen = 0;
  int64_t gen = 0;
  // First block of the run, "|", block after the confirmed end, of the last permission line.
  std::string gemeldet;
  // Too near to take the run starting here back.
  int64_t nah = 0;
  int64_t nahGen = 0;
  // Following another train through the chain to the planned passing track.
  int64_t folgt = 0;
  int64_t folgtGen = 0;
};

// The soft halt's decision for one pass-through hop (position as above).
struct sanftHalt {
  int64_t d = 0;
  int64_t gen = 0;
  bool kann = false;
  double v = 0;
};

// Start of a route that returns to its start block.
struct rundeStart {
  bool bestimmt = false;
  std::string start;
  std::string from;
  bool geraeumt = false;
  bool eigen = false;
};

// A window extension not yet written to the logbook.
struct offeneVerlaengerung {
  int64_t ab = 0;
  std::string block;
  std::string von;
};

struct auswegMarke {
  int64_t abs = 0;  // absolute hop index + 1; 0: none
  int64_t gen = 0;
};

struct signalMarke {
  int64_t hop = 0;
  int64_t gen = 0;
  bool steht = false;
};

struct vorrangWunsch {
  std::string wer;
  std::string block;
  std::string weiche;
  base::Time bis;
};

struct heldRoute {
  std::string trainID;
  std::string from;
  std::vector<routeHop> hops;
  base::Time since;
  int64_t bookedTo = -1;
  int64_t confirmedTo = -1;
  int64_t releasedTo = -1;
  // The hop the head is in; -1 for the start block.
  int64_t headHop = -1;
  std::map<int64_t, base::Time> enteredAt;
  std::map<int64_t, bool> einfahrtFrei;
  std::string waitWhy;
  torGrund waitGrund;
  std::shared_ptr<fremdHalt> fremd;
  riegelStand riegel;
  sanftHalt sanft;
  bool asIs = false;
  std::string bahnhof;
  base::Time bahnhofAt;
  double saegeHalt = 0;
  double bahnsteigHalt = 0;
  double buehneHalt = 0;
  gattungHalt gh;
  std::map<std::string, bool> saegeWeiter;
  bool zielBenannt = false;
  bool rangier = false;
  base::Time waitSince;
  base::Time rerouteAt;
  int64_t gen = 0;
  base::Time unbestaetigtSeit;
  base::Time stelltBis;
  base::Time nasenWendeAm;
  bool nasenWendeGewarnt = false;
  bool angekommen = false;
  base::Time zurueckgenommenAm;
  std::string zugName;
  int64_t vorlauf = 0;
  rundeStart runde;
  std::string heckAbsage;
  int64_t trimmed = 0;
  std::optional<offeneVerlaengerung> verl;
  auswegMarke ausweg;
  signalMarke signalDurch;
  std::vector<vorrangWunsch> vorrang;
  base::Time vorrangAm;
  base::Time auswegBis;
  // A hop whose turnout failed is booked again no earlier than this; zero: at once.
  base::Time neuBuchenAb;

  // Where the block lies: the occurrence still ahead first, then the start block as -1, then
  // the released hops; -2 when it is not on the route.
  int64_t hopIndex(const std::string& block) const;
  // The last hop's block; `from` without hops.
  const std::string& endBlock() const;
  // After the head entered `block`: the first hop after the head with that block becomes the
  // head hop. The start block met again while the head is still in it changes nothing.
  void advanceHead(const std::string& block);
  // Counts hops whose turnouts need no command (none, hand or spring) as confirmed, up to the
  // first that needs one; true when confirmedTo moved.
  bool cascadeConfirmed();
  // The confirmed part: the route itself when everything is confirmed, else a copy with hops
  // 0 … confirmedTo.
  heldRoute windowView() const;
  // Cuts the released hops off the front, moving every mark with them.
  void trimReleased();
};

// hopIndex of an absent route is -2.
int64_t hopIndex(const heldRoute* route, const std::string& block);
// The hop after the one the head is in, when it is confirmed; -1 otherwise.
int64_t nextConfirmedHopIdx(const heldRoute* route, const std::string& block);
// That hop's connection length, 0 when negative or when there is none.
double connCmToNextConfirmedCm(const heldRoute* route, const std::string& block);

// Stores a new route for the train under a fresh generation, replacing an older one (whose
// reservations the caller has given back).
heldRoute& storeHeld(std::map<std::string, std::shared_ptr<heldRoute>>& held, int64_t& genSeq,
                     const std::string& train, const std::string& from,
                     std::vector<routeHop> hops, bool asIs, bool rangier, base::Time now);

}  // namespace talvor::follower
