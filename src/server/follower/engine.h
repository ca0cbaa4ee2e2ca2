// The follower engine: the run state and what one inbox message and one tick do to it.
//
// The engine has no lock and no thread of its own: the engine task (Follower::runFollowerEngine)
// calls nachricht for every message it takes and schritt for every tick; unit tests call them
// from the test thread. Each step reads the time from the clock just before it runs. Calls
// into other areas go through the neighbour slots; the engine never waits on a channel: every
// reply is offered into a channel with room for one.
#pragma once

#include <memory>

#include "base/clock.h"
#include "follower/eingang.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/melder_sicht.h"
#include "server/follower/nachbarn.h"

namespace talvor::server {

struct LocoLiveState;

// The flipped exit end of a train whose locomotive changed direction. The direction line of
// the driving area joins here.
int64_t richtungKippen(const std::string& train, const std::string& block, int64_t alt,
                       int64_t neu, int64_t ende);

class FollowerEngine {
 public:
  // The neighbours must outlive the engine.
  FollowerEngine(base::Clock& clock, const FollowerNachbarn& nachbarn);

  // Handles the first filled member of one message.
  void nachricht(follower::followerInput m);
  // One tick; `takt` is the ticker's time.
  void schritt(base::Time takt);

  follower::followerLauf& lauf() { return lauf_; }
  // Links the dispatcher to the engine's sensor-freshness map, the availability map and the
  // rule slots.
  void dispatcherVerbinden();

  // The train's tracking state, seeded from its saved placement when it has no block or no
  // forward end yet; null when it has no state and no usable placement.
  follower::followerTrainState* followerSeedAnker(const std::string& train);
  // The same for a drive order, with the seeding's log line.
  follower::followerTrainState* ankerFuerAuftrag(const std::string& train);

 private:
  void schrittLaufen(const followerSchritt& s);
  void topoLaden(follower::FollowerTopo karte, const std::shared_ptr<const std::string>& json);
  void bildNehmen(const std::shared_ptr<const FeedbackState>& bild, int64_t lauf);
  void streamStart(const std::string& itf, int64_t lauf);
  void lokStaende(const LocoLiveState& st);
  void weltLeeren(const follower::followerWorldResetMsg& m);
  void zugStandAntworten(const follower::followerZugStandQuery& q);
  void followerAnswerBookBediener(follower::followerBookMsg& m);
  void autoAntworten(follower::followerAutoMsg& m);
  void planAntworten(const follower::followerPlanMsg& m);
  std::map<std::string, bool> blockBelegung() const;
  // The channels of the last picture of an interface, their order by key (the map's order), and
  // while `stand` is lauf_.melderOcc's: the map's entries of the channels and their states, in
  // the picture's order. A picture of the same channels walks the map at most once instead of
  // searching each key, and not at all while the stand holds.
  struct stellenOrdnung {
    std::vector<std::pair<int64_t, int64_t>> kanaele;
    std::vector<uint32_t> nachSchluessel;
    std::vector<std::map<std::string, bool>::const_iterator> stellen;
    std::vector<char> werte;
    uint64_t stand = 0;
  };
  // The order of the picture's interface, its entries filled; null unless the picture has exactly
  // the map's channels, each once and ascending.
  stellenOrdnung* stellenFinden(const FeedbackState& bild);
  // lauf_.melderOcc for a write of one interface's states: the orders' stands move with it.
  std::map<std::string, std::map<std::string, bool>>& melderOccAendern();
  bool blockBesetzt(const follower::FollowerBlock& b) const;
  // A picture's change of the blocks' occupancy: every block walked, or only those naming a
  // sensor in bildWechsel_.
  void bloeckeGanz(bildFolgen& folgen, base::Time now);
  void bloeckeNachWechsel(const std::string& itf, bildFolgen& folgen, base::Time now);
  bool inGnade(const std::string& itf, base::Time now) const;
  void locksAnwenden(const std::map<std::string, bool>& locks);
  void lernenZuruecksetzen(const std::string& train, base::Time bis,
                           const std::optional<base::Chan<base::Unit>>& ack);
  json::Value debugDump() const;
  // A train and a block as the log names them (the id while the slots are empty).
  std::string zugImLog(const std::string& train) const;
  std::string blockImLog(const std::string& block) const;

  base::Clock& clock_;
  const FollowerNachbarn& n_;
  follower::followerLauf lauf_;
  // The tick's decision occupancy of the sensors, kept between ticks: every change of
  // lauf_.melderOcc is told to it.
  follower::MelderSicht melderSicht_;
  // The same for the blocks: every change of lauf_.blockOcc is told to it.
  follower::BloeckeSicht bloeckeSicht_;
  // A copy of lauf_.melderOcc per interface for the end-position book, made anew only when a
  // picture changed it: the book then has nothing to copy. The copy handed before it is kept
  // with the keys changed since, while that is known, to be written over once the book let it go.
  struct geteiltesBild {
    std::shared_ptr<std::map<std::string, bool>> aktuell;
    std::shared_ptr<std::map<std::string, bool>> vorrat;
    std::vector<std::string> seit;
  };
  std::map<std::string, geteiltesBild> bildGeteilt_;
  std::vector<std::pair<int64_t, int64_t>> bildKanaele_;
  // The keys of the sensors whose state the picture changed, when it had the last one's channels.
  std::vector<const std::string*> bildWechsel_;
  std::vector<const std::string*> bildKandidaten_;
  // Whether the picture found its entries kept, with no look at the map.
  bool bildOhneGang_ = false;
  // The occupied blocks' entries of lauf_.blockOcc, and the stands of blockOcc and of the map's
  // set of blocks the last picture left: while both are the same, the entries are the map's.
  std::vector<follower::BlockBelegung::const_iterator> belegteBloecke_;
  uint64_t bildBlockStand_ = 0;
  uint64_t bildTopoStand_ = 0;
  // By interface; emptied whole beyond kStellenOrdnungen interfaces.
  std::map<std::string, stellenOrdnung> stellenOrdnung_;
  static constexpr size_t kStellenOrdnungen = 64;
};

}  // namespace talvor::server
