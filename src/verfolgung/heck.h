// A train's tail and the body display.
//
// The tail is derived from the head and the train length by walking back over the block's rear
// end through the first hop whose turnouts lie for it, one hop at most: a tail beyond the
// previous block is placed at that block's far end. The body display names the blocks and the
// turnouts with their own contact that train bodies still cover behind their head blocks. Pure
// functions of the maps they are given.
#pragma once

#include <map>
#include <string>

#include "base/json.h"
#include "follower/ereignis.h"
#include "follower/halten.h"
#include "follower/lauf.h"

namespace talvor::verfolgung {

struct heckOrtErgebnis {
  std::string block;
  bool gefunden = false;
  double cm = 0;
  // How far the tail lies behind the head block's rear edge in the connection.
  double carryCm = 0;
  // The end of the tail's block that faces the head block, when the tail lies in the block
  // behind; -1 otherwise.
  int64_t anEnde = -1;
};

heckOrtErgebnis heckOrt(const follower::FahrKarte& topo, const follower::followerTrainState* st,
                        const follower::WeichenLagen& lagen, double zugLenCm);
// The same with the head block already found: `block` is the map's node for st->BlockID, or
// null when the map has none.
heckOrtErgebnis heckOrt(const follower::FahrKarte& topo, const follower::followerTrainState* st,
                        const follower::FahrKarte::value_type* block,
                        const follower::WeichenLagen& lagen, double zugLenCm);

// Where the head stands once a standing train has turned: where its tail was. A tail in the
// block behind puts the head there, running away from the old head block; a tail in the
// connection or beyond a buffer stop leaves it at the head block's rear end. `st` is the state
// before the turn.
struct kopfNachWende {
  bool gefunden = false;
  std::string block;
  double cm = 0;
  int64_t forwardEnd = -1;
  friend bool operator==(const kopfNachWende&, const kopfNachWende&) = default;
};
kopfNachWende kopfNachWendeAus(const follower::FahrKarte& topo,
                               const follower::followerTrainState& st,
                               const follower::WeichenLagen& lagen, double zugLenCm);

// Writes a found tail into the event; leaves the event as it is otherwise.
void heckStempeln(follower::FollowerEvent& ev, const heckOrtErgebnis& heck);

// The body display: block and turnout id → train id or "*"; the tail members of the booking
// are null until it adds them.
struct zugkoerperAnzeige {
  std::map<std::string, std::string> bloecke;
  std::map<std::string, std::string> weichen;
  json::Value heckWeichen;
  json::Value heckBloecke;
  json::Value hinweise;
  friend bool operator==(const zugkoerperAnzeige&, const zugkoerperAnzeige&) = default;
};
// {"bloecke":…,"weichen":…} with the tail members where they are set.
json::Value zugkoerperJSON(const zugkoerperAnzeige& a);

zugkoerperAnzeige zugkoerperAnzeigeAus(const follower::FahrKarte& topo,
                                       const follower::ZugStaende& trainSt,
                                       const follower::ZugLaengen& laengen,
                                       const follower::WeichenLagen& lagen);
// The same display written over `a`, whose map nodes serve the new entries: made in every tick,
// it mostly names the blocks of the last one and needs no heap block for them. True when the
// blocks' and turnouts' displays are left exactly as they were (the tail members are reset).
bool zugkoerperAnzeigeIn(const follower::FahrKarte& topo, const follower::ZugStaende& trainSt,
                         const follower::ZugLaengen& laengen, const follower::WeichenLagen& lagen,
                         zugkoerperAnzeige& a);

}  // namespace talvor::verfolgung
