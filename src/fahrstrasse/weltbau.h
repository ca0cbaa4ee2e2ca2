// Building the dispatch world of one train from what the server read for it: the occupancy, the
// placed trains, the turnout tables and positions, and the safety distance.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/knoten.h"
#include "base/standkarte.h"
#include "base/vorladen.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/welt.h"
#include "follower/einfahrt.h"
#include "follower/halten.h"

namespace talvor::fahrstrasse {

// The snapshots of other areas that one world reads, taken by the caller with their own locks.
struct weltQuellen {
  double safeDistCm = 0;
  std::vector<follower::followerCandidate> platziert;
  std::shared_ptr<const WeichenTabellen> weichenTab;
  std::shared_ptr<const PvTabellen> weichenPvTab;
  std::shared_ptr<const DrahtPartnerKarte> drahtPartner;
  std::map<std::string, int64_t> turnoutPos;
  // The stand number of the stored positions `turnoutPos` is of (base::StandKarte), 0 when not
  // known. `lagenDa`, set before a kept world's filler runs: the stand its world's positions
  // are of already. A filler that finds its source at that stand may leave `turnoutPos` as it
  // was, in release builds (debug builds fill it, to check the kept world by it).
  uint64_t turnoutPosStand = 0;
  uint64_t lagenDa = 0;
  // The map's contact list (may be null: the map is walked).
  const follower::KartenKontakte* kontakte = nullptr;
  base::Time jetzt;
  // The caller holds the central lock (the tick): the device-alive rule must not take it.
  bool zentraleGehalten = false;
  // Set for the filler when the moment asks worlds alone: the placed trains may then come
  // without their locomotives' facts, which only a request reads.
  bool nurWelten = false;
  // Set by a filler that writes `platziert` over the list it held: whether every entry kept
  // its id, block, push-pull flag and length, in the same order and number. Unset: not known.
  std::optional<bool> platzWieVorher;
  // Set by such a filler with `platzWieVorher` false when only blocks changed: the positions,
  // ascending, of the entries whose block alone changed; the others kept all four.
  std::vector<size_t> neueBloecke;
};

struct weltErgebnis {
  dispatchWorld welt;
  routeRequest req;
  bool placed = false;
  // "train-not-placed" when the train has no block; world and request are empty then.
  std::string code;
};

// The world and route request of the train. `d` may be null (no fresh sensors, no rules).
weltErgebnis dispatchWeltBauen(const dispatcher* d, const std::string& train,
                               const follower::FahrKarte& karte,
                               const follower::ZugStaende& trainSt,
                               const follower::BlockBelegung& blockOcc,
                               const follower::MelderBelegung& melderOcc,
                               std::shared_ptr<const std::map<std::string, bool>> raeumtBald,
                               std::map<std::string, bool> geduldAus, weltQuellen q);

// Takes the asking train's own tail out of a world shared by the trains of one moment, before
// the next train's is entered: each entry went where neither map had the turnout, so taking its
// key out restores both.
void eigenesHeckRaus(dispatchWorld& w);

// Step 1 and the asking train's entry of the placed trains: where it stands. `st`: its state,
// null when it has none; its own tail reads it too.
struct zugStart {
  std::string block;
  int64_t fwd = -1;
  const follower::followerCandidate* platz = nullptr;
  const follower::followerTrainState* st = nullptr;
};

// What a world kept between moments keeps besides the world: the trains' lengths, and the
// order of the placed trains by id.
struct weltLager {
  // Made anew each moment from the placed trains, whose ids it names: the list was just
  // written, where a kept map's nodes would be cold by then.
  follower::ZugLaengenFolge laengen;
  std::vector<size_t> platzReihe;
  // `ausPlatzGefuellt`: the maps by train id (the world's push-pull and block maps) hold the
  // list last read, set by a refill. `platzGleich`: the moment's list has the ids, blocks,
  // push-pull flags and lengths of the one before in the same order, so those maps and the order
  // serve as they are.
  bool ausPlatzGefuellt = false;
  bool platzGleich = false;
  // As `platzGleich`, but for the blocks of the sources' `neueBloecke`: the block map is
  // changed at those trains alone.
  bool nurBloeckeNeu = false;
  // The body marks on blocks of one refill: block id and train, pointing into the map and the
  // train states of that moment.
  std::vector<follower::KoerperBlockPaar> koerperMarken;
  // The marks the blocks' body names were last refilled from, as names, and the sensors' stand
  // the occupied blocks were last refilled at together with those marks (0: not from one).
  std::vector<std::pair<std::string, std::string>> markenVorher;
  uint64_t belegtStand = 0;
  // Whether the last refill left the occupied blocks, and the body names, as they were.
  bool belegtGespart = false;
  bool koerperGespart = false;
  // The names of the occupied blocks of a refill from the sensors and the marks, in order.
  std::vector<const std::string*> belegtNamen;
  // The nodes of blocks that left the occupied blocks, the sensors' part and the body names,
  // for the blocks that come next.
  base::Knotenlager<std::map<std::string, bool>> belegtKnoten;
  base::Knotenlager<std::map<std::string, bool>> sensorKnoten;
  base::Knotenlager<std::map<std::string, std::string>> koerperKnoten;
  // The occupied blocks of the last walk over the occupancy, and the occupancy's stand then.
  std::map<std::string, bool> sensorBelegt;
  uint64_t blockStand = 0;
  // Room for the occupancy's entries written since that stand.
  std::vector<follower::BlockBelegung::const_iterator> gesetzt;
  // The stand of the stored positions the world's are of (0: not known), and whether the last
  // moment kept them as they were.
  uint64_t lagenStand = 0;
  bool lagenGespart = false;
  // The turnouts' RailCom answer the world's map was copied from.
  std::shared_ptr<const std::map<std::string, std::string>> rcSelf;
  // Whether the records above are kept for a next moment, and whether the world's callers only
  // read the maps filled from kept sources (weltFuerAlle::neu).
  bool behalten = false;
  bool nurLesend = false;
};

// The worlds of several trains at one moment: what they share is built once, at the first
// train asked for that stands somewhere; each train then enters only its own start, tail and
// request. `quellen` fills the sources once, at the first call.
class weltFuerAlle {
 public:
  using quellenFn = std::function<void(weltQuellen&)>;
  weltFuerAlle() = default;
  weltFuerAlle(const dispatcher* d, const follower::FahrKarte& karte,
               const follower::ZugStaende& trainSt, const follower::BlockBelegung& blockOcc,
               const follower::MelderBelegung& melderOcc, std::function<weltQuellen()> quellen);
  // A new moment for a kept instance: the next `fuer` builds anew, in the storage of the last
  // moment's world, so a moment like the last allocates little.
  // `blockStand`, when not 0, is the stand number of `blockOcc` (base::neuerStand, as a
  // base::StandKarte or the block decision's sight gives it): an equal one at the next moment
  // spares the walk over every block. With `nurWelten` the moment is asked by `weltFuer` alone.
  // With `nurLesend` the callers change none of the world's maps by train id, occupied blocks or
  // body names, so the next moment may keep them where their sources are the same (without it,
  // a moment undoes a caller's changes to them). `blockKarte`, when given, is the map
  // `blockOcc` belongs to (its stand is `blockStand`): at a new stand only the entries it wrote
  // since the last one are looked at, where it still knows them.
  void neu(const dispatcher* d, const follower::FahrKarte& karte,
           const follower::ZugStaende& trainSt, const follower::BlockBelegung& blockOcc,
           const follower::MelderBelegung& melderOcc, quellenFn quellen, uint64_t blockStand = 0,
           bool nurWelten = false, bool nurLesend = false,
           const base::StandKarte<follower::BlockBelegung>* blockKarte = nullptr);
  // The world and request of `train`, as `dispatchWeltBauen` makes them (no trains clearing
  // soon, no patience cut; the stations closed to its kind of train as the moment's first train
  // of that kind was told); valid until the next call. The caller may change the request and
  // the world's power cuts.
  weltErgebnis* fuer(const std::string& train);
  // The world alone, as `fuer` makes it, for a caller that reads no request: the request's
  // rules are not asked. Null when the train stands nowhere; valid until the next call.
  dispatchWorld* weltFuer(const std::string& train);

 private:
  // The shared world with the train's own tail entered; null when the train stands nowhere.
  dispatchWorld* bereiten(const std::string& train, zugStart& z);
  // Starts loading the nodes of the maps a moment walks, as the last moment left them.
  void knotenVorladen();
  // Whether the occupancy's map tells the entries it wrote since the last moment's stand (they
  // are then in lager_.gesetzt).
  bool blockGesetztBekannt();

  const dispatcher* d_ = nullptr;
  const follower::FahrKarte* karte_ = nullptr;
  const follower::ZugStaende* trainSt_ = nullptr;
  const follower::BlockBelegung* blockOcc_ = nullptr;
  const follower::MelderBelegung* melderOcc_ = nullptr;
  uint64_t blockStand_ = 0;
  const base::StandKarte<follower::BlockBelegung>* blockKarte_ = nullptr;
  bool nurWelten_ = false;
  bool nurLesend_ = false;
  quellenFn quellen_;
  weltQuellen q_;
  bool gelesen_ = false;
  bool gebaut_ = false;
  weltErgebnis e_;
  weltErgebnis leer_;
  weltLager lager_;
  // The stations closed to each kind of train asked for this moment: the rule reads the
  // project under its lock, alike for every train of a kind.
  std::vector<std::pair<std::string, std::map<std::string, bool>>> geschlossen_;
  // The shared world's power cuts before a caller's changes.
  decltype(dispatchWorld::stromlos) stromlos_;
  // The shared world's turnout occupancy before any train's own entries; kept by debug builds
  // only, to check that taking the entries out again restores it.
  decltype(dispatchWorld::turnoutOccupied) occ_;
  decltype(dispatchWorld::turnoutKoerper) koerper_;
  std::array<base::Knotenvorlauf, 11> vorlauf_;
};

}  // namespace talvor::fahrstrasse
