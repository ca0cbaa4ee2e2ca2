// RailCom placement, the pure part: footprints from one feedback state, when a reading is steady,
// the effective end of a reading, the rules that allow or refuse moving a placed train to where
// RailCom reads it (with the texts of a refusal), the end a train has after crossing one
// connection, and the learned per-block direction overlay with its votes.
//
// Everything here works on the maps it is given; nothing takes a lock or logs. The server side
// takes the snapshot, writes the texts and applies the placements.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/json_codec.h"
#include "base/time.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/rc_fuss.h"

namespace talvor::follower {

// A reading counts after two states in a row and this long in the same block and direction; the
// same span guards a relocation (home free, after the last one) and the loco's direction change.
inline constexpr base::Duration kRcStabil = std::chrono::seconds(5);

// One channel of a feedback state as the footprints read it.
struct rcFussKanal {
  int64_t Module = 0;
  int64_t Channel = 0;
  std::vector<int64_t> RailCom;
  std::vector<int64_t> RailComDirs;
};

// Brings the footprints up to date with one state of interface `itf`. Nothing happens on an
// empty map. A footprint begun by another interface is not reset by this one's states.
void rcFussAktualisieren(const FahrKarte& topo, const std::string& itf,
                         const std::vector<rcFussKanal>& kanaele, RcFuesse& foot, base::Time now);

// A channel as above, read where it stands.
struct rcFussSicht {
  int64_t Module = 0;
  int64_t Channel = 0;
  std::span<const int64_t> RailCom;
  std::span<const int64_t> RailComDirs;
};
// Room the update keeps between calls, so a state like the last one needs no new memory; what
// it holds between calls means nothing.
struct rcFussRaum {
  struct kanal {
    std::string addr;  // "module.channel", or the whole key when the interface holds a '|'
    std::vector<const std::string*> bloecke;
  };
  std::vector<kanal> kanaele;
  struct lesung {
    int64_t n = 0;
    size_t folge = 0;  // the place in the channels' order
    const kanal* k = nullptr;
    int64_t dir = -1;
    bool mitDir = false;
  };
  std::vector<lesung> lesungen;
  std::vector<const std::string*> menge;
  std::string key;
};
// The blocks of each sensor key ("itf|addr") of a map, every block as often and in the order a
// walk over the map meets it; made once per map, it points into the map's entries.
using rcMelderBloecke = std::unordered_map<std::string, std::vector<const std::string*>>;
rcMelderBloecke rcMelderBloeckeAus(const FahrKarte& topo);

// The same update from views of the channels; with `index`, made from this very map, the blocks
// of the sensors read are looked up there instead of walking the map.
void rcFussAktualisierenAus(const FahrKarte& topo, const std::string& itf,
                            std::span<const rcFussSicht> kanaele, RcFuesse& foot, base::Time now,
                            rcFussRaum& raum, const rcMelderBloecke* index = nullptr);

// Read in one block with one direction in two states in a row, and for 5 s.
bool rcFussStabil(const rcFootprint* f, base::Time now);

// A loco's direction mode ("off", "invert" or empty); the simplified dry run ignores "invert".
std::string rcRichtungFuerModus(const std::string& modus, bool simEinfach);
// The block's RailCom direction setting as a word, "normal" when empty or unknown.
std::string rcFlagWort(const FahrKarte& topo, const std::string& block);
// The end a reading gives: -1 without a usable direction or with the loco's or the block's
// direction off, else turned once for each of loco "invert", block "invert" and a learned
// inversion.
int64_t rcWirksamesEnde(int64_t r, const std::string& lokModus, const std::string& blockRcDir,
                        bool gelerntInvertiert);

// The relocation switch: the plan model's settings.railcom.umsetzen, on only as boolean true.
bool rcUmsetzenAusPlan(const json::Value& model);

// Whether the occupancy of block H can be judged: some sensor's interface has delivered a state
// (a sensor without interface: its address is known on some interface).
bool heimMelderBekannt(const FahrKarte& topo, const std::string& h,
                       const MelderBelegung& melderOcc);

// Keeps heimFreiSeit/heimFreiBlock of the numbers' footprints up to date: since when each train's
// placement block has been free and evaluable.
void rcUmsetzenHeimVormerken(RcFuesse& foot, const std::map<int64_t, std::string>& zugVon,
                             const std::map<std::string, std::string>& platzBlock,
                             const FahrKarte& topo, const MelderBelegung& melderOcc,
                             const BlockBelegung& blockOcc, base::Time now);

// Blocks under the bodies of placed trains (a train's own block not included).
std::set<std::string> rcZugkoerperBloecke(const FahrKarte& topo, const ZugStaende& trainSt,
                                          const ZugLaengen& laengen, const WeichenLagen& lagen);

// B is a neighbour behind the train in H: through the rear end, or either end when the forward
// end is unknown.
bool zielHinterDemZug(const FahrKarte& topo, const std::string& h, int64_t forwardEnd,
                      const std::string& b);

// Why another locomotive of the train disagrees with B; empty when all others read in B.
std::string rcAndereLokAbseits(const RcFuesse& foot, const std::vector<int64_t>& nummern, int64_t n,
                               const std::string& b, const std::set<int64_t>& aus,
                               const std::map<int64_t, std::string>& lokNamen,
                               const std::function<std::string(const std::string&)>& label);

// The facts for moving one train from H to B, in the order the rules ask them.
struct rcUmsetzFakten {
  bool schalter = false;
  bool heimBelegt = false;  // occupied or not evaluable
  base::Time heimFreiSeit;
  bool zielUnterKoerper = false;
  bool zielHinten = false;
  std::string andereLok;
  base::Time umgesetztAt;
};
inline constexpr std::string_view kRcSchalterAus = "„Umsetzen per RailCom“ ist aus";
// The reason against the relocation; empty when it is allowed. The switch is asked last.
std::string rcUmsetzenGrund(base::Time now, const rcUmsetzFakten& f);

// What a refusal reports: the process-log line (empty: already written for this key) and the
// logbook entry (severity 0: none).
struct rcAblehnung {
  std::string zeile;
  int64_t sev = 0;
  std::string buch;
};
// Updates the memory in the footprints (umsetzLetzterGrund of `f`, the hints of all `fuesse`).
rcAblehnung rcUmsetzenAblehnen(rcFootprint* f, const std::string& name, const std::string& h,
                               const std::string& b, const std::string& grund,
                               const std::vector<rcFootprint*>& fuesse,
                               const std::function<std::string(const std::string&)>& label);

// The end of a train that crossed exactly one connection from H into B (1 − ToEnd).
std::optional<int64_t> richtungAusKante(const FahrKarte& topo, const std::string& h,
                                        const std::string& b);

// The polarity reference of a placed train's reading (r raw end, S the tracking state or null).
struct rcPolaritaet {
  bool gelernt = false;  // the reference was learned just now
  int64_t p = -1;        // the predicted raw end, -1 without a tracking state
  bool stimmt = false;   // the reading agrees with the placement
};
rcPolaritaet rcPolaritaetPruefen(followerTrainState* s, int64_t r, int64_t e, int64_t placedEnd);

// --- The learned direction overlay ---

struct rcEichVotes {
  int64_t invert = 0;  // disagreeing readings in a row
  int64_t ok = 0;      // agreeing readings; above 0 the block counts as confirmed
};
using RcEichOverlay = std::map<std::string, bool>;
using RcEichStimmen = std::map<std::string, rcEichVotes>;

enum class rcEichFolge {
  nichts,
  lokVerdacht,  // a confirmed block disagreed twice in a row: the loco is suspect
  gelernt,      // the block's value was flipped
  lernenAus,    // would have learned, but learning is off (warned at the second disagreement)
};
struct rcEichErgebnis {
  rcEichFolge folge = rcEichFolge::nichts;
  bool wert = false;  // the block's new value when learned
};
// One reading of a driven train on its placement block.
rcEichErgebnis rcEichAbstimmen(RcEichOverlay& overlay, RcEichStimmen& stimmen,
                               const std::string& block, bool abweichend, bool lernen);
// One reading of a calibration run's reference loco; the block's value after it.
bool rcEichEichmodeSetzen(RcEichOverlay& overlay, RcEichStimmen& stimmen, const std::string& block,
                          bool abweichend);
// Drops entries and votes of blocks not in `bloecke`; the overlay entries removed, sorted.
std::vector<std::string> rcEichAufraeumen(RcEichOverlay& overlay, RcEichStimmen& stimmen,
                                          const std::set<std::string>& bloecke);
// The editor took the listed blocks over: their votes go, true entries are removed (sorted).
std::vector<std::string> rcEichEingebacken(RcEichOverlay& overlay, RcEichStimmen& stimmen,
                                           const std::vector<std::string>& bloecke);
// The section's form {"learned":{block:true}} (true entries only) and back; anything unreadable
// reads as an empty overlay.
json::Value rcEichSektion(const RcEichOverlay& overlay);
RcEichOverlay rcEichAusSektion(const json::Value& v);
RcEichOverlay rcEichNurWahr(const RcEichOverlay& overlay);

}  // namespace talvor::follower
