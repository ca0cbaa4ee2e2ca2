// Sensor availability: whether the sensors of a block or a turnout contact can be trusted now.
//
// One small state machine per feedback station follows the station's feedback runs as the
// engine sees them (announced, pictured, ended) and bridges a stream that is being rebuilt for a
// few seconds. From it and the decision occupancy a map is built after every change: the blocks
// and turnout keys with information, the cause of each gap and the stations fully active. The
// gates, the display and the logbook read only that map.
//
// Everything here is owned by the engine task and used without a lock. A map is complete before
// it is published and never changed afterwards; other tasks read whole maps through shared
// pointers. The display run and the logbook state live here too, their steps in the server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "follower/topo.h"

namespace talvor::follower {

using FahrKarte = BlockKarte;
using MelderBelegung = std::map<std::string, std::map<std::string, bool>>;
using ZentralenZustaende = std::map<std::string, int64_t>;

enum class melderZustand : int64_t { OHNE = 0, ANLAUF = 1, AKTIV = 2, BRUECKE = 3 };
const char* String(melderZustand z);

// Why a sensor has no information; the text form is what refusals and the display carry.
enum class auskunftArt : int64_t {
  stumm = 0,
  anlauf = 1,
  offline = 2,
  aus = 3,
  weg = 4,
  keineMelder = 5,
  aufbau = 6,
  keine = 7,
};
const char* String(auskunftArt a);

inline constexpr base::Duration kAuskunftKarenz = std::chrono::seconds(5);
inline constexpr base::Duration kAuskunftFrist = std::chrono::seconds(3);
inline constexpr base::Duration kAuskunftObergrenze = std::chrono::seconds(8);
// The occupancy the map reads holds a sensor this long after it was last occupied.
inline constexpr base::Duration kAuskunftHalt = std::chrono::seconds(5);
// At most this many run numbers that ended before they were accepted are kept per station.
inline constexpr size_t kAuskunftBeendetMax = 8;

struct melderGeraet {
  melderZustand zustand = melderZustand::OHNE;
  int64_t n = 0;
  int64_t n0 = 0;
  base::Time brueckeSeit;
  base::Time fristBis;
  base::Time karenzBis;
  std::set<int64_t> beendet;
  std::string aufbauFehler;
};
using melderGeraetPtr = std::shared_ptr<melderGeraet>;

// One published list of the project's feedback stations.
struct melderZentralenListe {
  uint64_t gen = 0;
  std::map<std::string, bool> online;
  std::set<std::string> aus;
  std::set<std::string> ohneMelder;
};

struct auskunftGrund {
  auskunftArt art = auskunftArt::stumm;
  std::string itf;
  std::string fehler;
  friend bool operator==(const auskunftGrund&, const auskunftGrund&) = default;
};

// A station's answer: information, or the cause of the gap.
struct auskunftStand {
  bool mit = false;
  auskunftGrund grund;
};

struct auskunftKarte {
  std::set<std::string> mit;
  std::map<std::string, auskunftGrund> grund;
  std::set<std::string> weicheMit;
  std::map<std::string, auskunftGrund> weicheGrund;
  std::map<std::string, std::string> weicheID;
  std::map<std::string, std::string> weicheName;
  // Station id → true for every station in AKTIV (a bridging station is not in it).
  std::map<std::string, bool> aktiv;
  // Blocks whose gap the display does not show yet.
  std::set<std::string> still;
  // The entries of `mit` in the driving map the map was built from, in address order, with that
  // map, its stand of entries then and the count of `mit` (none for a map made otherwise). The
  // gates ask a block by the entry they hold: while the map shows that stand, an entry names
  // the block it named then, and one search of this list replaces a walk down the names.
  std::vector<const FollowerBlock*> mitEintraege;
  const FahrKarte* mitKarte = nullptr;
  uint64_t mitStand = 0;
  size_t mitZahl = 0;

  // Whether the map was built over `karte` at its present stand of entries, with `mit` as built
  // (only tests write a built map): then `mitEintraege` holds its blocks with information and
  // `grund` every other block.
  bool gebautUeber(const FahrKarte* karte) const {
    return karte != nullptr && karte == mitKarte && karte->gefuegeStand() == mitStand &&
           mit.size() == mitZahl;
  }
};
using auskunftKarteZeiger = std::shared_ptr<const auskunftKarte>;

// Lets gaps pass the gates: every gap, or those of the listed blocks.
struct auskunftDurchlass {
  bool alle = false;
  std::set<std::string> bloecke;
  bool laesst(const std::string& block) const { return alle || bloecke.contains(block); }
};

// "id:" and the turnout id; without one "tk:", interface, "|", address, "|", protocol.
std::string weicheAuskunftSchluessel(const FollowerVia& v);

class melderAuskunft {
 public:
  std::map<std::string, melderGeraetPtr> geraete;
  std::optional<std::map<std::string, bool>> liste;
  uint64_t listeGen = 0;
  uint64_t weltGen = 0;
  base::Duration karenz = kAuskunftKarenz;
  base::Duration frist = kAuskunftFrist;
  base::Duration obergr = kAuskunftObergrenze;
  // The finished log line; without it nothing is logged.
  std::function<void(const std::string& zeile)> logf;
  // Station id → display name; without it the id is shown.
  std::function<std::string(const std::string& itf)> name;
  std::set<std::string> listeAus;
  std::set<std::string> listeOhneMelder;

  void ansage(const std::string& itf, int64_t r, base::Time t);
  void bild(const std::string& itf, int64_t r, base::Time t);
  // The end of run r; a zero end time or one after `now` counts as now.
  void ende(const std::string& itf, int64_t r, bool ausfall, bool gescheitert,
            const std::string& fehler, base::Time at, base::Time now);
  void takt(base::Time t);
  // Takes the list when it is newer than the world and the accepted one; false when refused.
  bool listeSetzen(const melderZentralenListe& l, base::Time t);
  // A new world: every station forgotten, lists up to `gen` refused.
  void weltwechsel(uint64_t gen);

  auskunftGrund ohneGrund(const std::string& itf) const;
  // For the empty station: the sensors that name no station.
  auskunftStand melderStand(const std::string& itf) const;
  // The station's state; OHNE when unknown.
  melderZustand zustandVon(const std::string& itf) const;
  const melderGeraet* geraet(const std::string& itf) const;
  ZentralenZustaende zustaende() const;

  json::Value::Object dump(const auskunftKarte* karte) const;

 private:
  melderGeraet& holen(const std::string& itf);
  void laufNeu(melderGeraet& g, int64_t r, base::Time t);
  void nachfolger(melderGeraet& g, int64_t r, base::Time t);
  void ohne(const std::string& itf, melderGeraet& g, const std::string& warum, base::Time t);
  void listePruefen(base::Time t);
  void log(const std::string& itf, const std::string& rest);
  std::string anzeigeName(const std::string& itf) const;
  void ereignis(const std::string& itf, int64_t r, base::Time t, bool istBild);
};

// The map of this moment: blocks and turnout contacts of the driving map against the states
// and the occupancy (held as the decisions hold it).
std::shared_ptr<auskunftKarte> auskunftKarteBauen(const melderAuskunft& a, const FahrKarte& topo,
                                                  const MelderBelegung& occ);

// Whether a block has at least one sensor with an address.
bool blockHatMelder(const FollowerBlock& b);

// Whether block `id` is in `k.mit`; `b` is its entry in `karte` (both may be null).
bool auskunftMitBlock(const auskunftKarte& k, const FahrKarte* karte, const FollowerBlock* b,
                      const std::string& id);

// A gap the display shows: a block (by its id) or a turnout (by its turnout id, with the name
// its sentence gives it) without information, and the cause.
struct auskunftLuecke {
  std::string id;
  std::string weiche;
  auskunftGrund grund;
  friend bool operator==(const auskunftLuecke&, const auskunftLuecke&) = default;
};
struct auskunftLuecken {
  std::vector<auskunftLuecke> bloecke;
  std::vector<auskunftLuecke> weichen;
  friend bool operator==(const auskunftLuecken&, const auskunftLuecken&) = default;
};

// The display as last worded: the gaps and the names its sentences were worded from. While both
// stay the same, a display step words and encodes nothing anew.
struct auskunftWortlaut {
  bool gilt = false;
  auskunftLuecken luecken;
  // The texts the names are made of, in the order the server compares them.
  std::vector<std::string> namen;
};

// The display run: one per hardware-online phase and world, with its start grace.
inline constexpr base::Duration kAuskunftAnzeigeGnade = std::chrono::seconds(20);
struct auskunftAnzeigeLauf {
  bool an = false;
  base::Time anSeit;
  uint64_t weltGen = 0;
  std::optional<std::map<std::string, melderGeraetPtr>> gesehen;
  std::string gesendet;
  auskunftWortlaut wortlaut;
  // The gaps of the step under way; kept between steps so that their room is reused.
  auskunftLuecken jetzt;

  bool zeigt(const melderAuskunft& a, auskunftArt art, const std::string& itf,
             base::Time now) const;
  // The gaps shown now, blocks and turnouts each in ascending order of their map keys, into
  // `aus` (emptied first).
  void luecken(const auskunftKarte& karte, const FahrKarte& topo, const melderAuskunft& a,
               base::Time now, auskunftLuecken& aus) const;
  // The gaps not shown yet; absent while the run is off or there is no map.
  std::optional<std::set<std::string>> stillBloecke(const auskunftKarte* karte,
                                                    const FahrKarte& topo, const melderAuskunft& a,
                                                    base::Time now) const;
};

// One outage or set-up failure episode of a station in the logbook.
struct melderEpisode {
  bool zeile = false;
  std::string satz{};
  base::Time ausfallAb{};
  base::Time seit{};
  int64_t versuche = 0;
  base::Time zuletzt{};
  int64_t lauf = 0;
};
struct melderBuchStand {
  melderGeraetPtr g;
  melderZustand zustand = melderZustand::OHNE;
  bool gemeldet = false;
  melderEpisode episode;
};
struct melderAuskunftBuch {
  std::optional<std::map<std::string, melderBuchStand>> stand;
  std::function<base::Time()> uhr;
};

inline constexpr base::Duration kAusfallVerzug = std::chrono::seconds(2);
inline constexpr base::Duration kAufbauEpisodeMin = std::chrono::seconds(10);
inline constexpr base::Duration kAufbauEpisodeLuecke = std::chrono::seconds(15);

// The logbook sentence after the station's name.
std::string melderAusfallSatz(const std::string& ursache, const std::vector<std::string>& bloecke,
                              bool warAktiv);
// The names of the blocks whose sensors name the station, or name none while the sensors
// without station lack information; sorted, each once.
std::vector<std::string> auskunftBetroffen(const melderAuskunft& a, const FahrKarte& topo,
                                           const std::string& itf);

}  // namespace talvor::follower
