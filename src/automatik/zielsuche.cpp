/*
 * Searches the driving map breadth first from one end of a block for places where the train could
 * stop, and picks a target for roaming. Blocks taken from the queue are tested for room, a way out
 * and a tail in the way; suitable ones go to the collector with a rank, refusals go to a list of
 * notes. The collector also holds the passable edges and decides after the walk which targets are
 * worth offering. The outer functions run a search, may draw among targets of equal class in an
 * order kept in the dispatcher, and for an extension also search and cut the route.
 */
#include "automatik/zielsuche.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "automatik/heck.h"
#include "automatik/platz.h"
#include "base/format.h"
#include "base/komponenten.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/ketten.h"
#include "fahrstrasse/route.h"
#include "fahrstrasse/streckenziel.h"
#include "fahrstrasse/tor.h"

namespace talvor::automatik {

namespace {

// Items taken from the queue before the walk ends, visited ones included.
constexpr int64_t kKappe = 4000;
// A measuring run takes no block deeper than this.
constexpr int64_t kMesstiefe = 6;
// Roaming targets tried per extension.
constexpr size_t kRoamVersuche = 4;

bool frage(const std::function<bool(const std::string&)>& f, const std::string& s) {
  return f && f(s);
}

// Yields a number from 0 to n-1. With n of 0 or 1, or without a source, it is 0 and nothing is
// drawn; the modulo keeps a source that returns too much in range.
uint64_t ziehe(const std::function<uint64_t(uint64_t)>& zufall, uint64_t n) {
  if (n <= 1 || !zufall) return 0;
  return zufall(n) % n;
}

bool enthalten(const std::shared_ptr<const std::map<std::string, bool>>& m, const std::string& k) {
  if (!m) return false;
  auto it = m->find(k);
  return it != m->end() && it->second;
}

// A station table the caller keeps alive, as the same-station test takes it.
std::shared_ptr<const stationMap> ohneBesitz(const stationMap& m) {
  // The aliasing constructor with an empty owner gives a pointer that deletes nothing and keeps
  // nothing alive, so `m` must outlive each holder of it.
  return std::shared_ptr<const stationMap>(std::shared_ptr<const stationMap>(), &m);
}

const stationMap& leereStationen() {
  static const stationMap leer;
  return leer;
}

const followerStation* stationVon(const stationMap& m, const std::string& block) {
  auto it = m.find(block);
  return it == m.end() ? nullptr : it->second.get();
}

std::string anzeige(const followerStation& st) { return st.Name.empty() ? st.ID : st.Name; }

bool hatAdresse(const follower::FollowerBlock& b) {
  return std::any_of(b.Melders.begin(), b.Melders.end(),
                     [](const follower::FollowerMelder& m) { return !m.Addr.empty(); });
}

// A block with MustChain is exempt: its mode "nein" does not count as switched off here.
bool zielAus(const follower::FollowerBlock& b) { return !b.MustChain && b.ZielModus == "nein"; }

// A bounded set of class numbers as bits, the key of the cycle cache.
uint64_t rangBits(const std::set<int64_t>& r) {
  // {1, 2} gives 6 and {1, 2, 3} gives 14. Numbers outside 0 to 63 set no bit; the ranks used here
  // run from 1 to 5.
  uint64_t bits = 0;
  for (int64_t x : r)
    if (x >= 0 && x < 64) bits |= uint64_t{1} << x;
  return bits;
}

// The hand-set stop at the exit that holds this request, or null.
const fahrstrasse::signalSperre* handHalt(const std::string& from, int64_t exitEnd,
                                          const fahrstrasse::routeRequest& req,
                                          const fahrstrasse::dispatchWorld& welt) {
  if (welt.signalHalt.empty()) return nullptr;
  auto it = welt.signalHalt.find({from, exitEnd == 0 ? 0 : 1});
  // A stop marked NurZug does not hold a request with `rangier` set.
  if (it == welt.signalHalt.end() || (it->second.NurZug && req.rangier)) return nullptr;
  return &it->second;
}

// zielKanteFrei with the hop's block looked up already (null when the map lacks it).
bool kanteFrei(const fahrstrasse::dispatcher& d, const std::string& from, int64_t exitEnd,
               const follower::FollowerBlock* nach, const follower::FahrKarte& karte, double cm,
               const fahrstrasse::routeRequest& req, const follower::FollowerHop& hop,
               const fahrstrasse::dispatchWorld& welt) {
  return handHalt(from, exitEnd, req, welt) == nullptr &&
         d.hopPassable(hop.Block, nach, karte, cm, req, hop, welt);
}

// The refusal of a stop place that would leave the tail in another train's way.
zielVerworfen heckVerworfen(const std::string& b, int64_t d, const follower::torGrund& g,
                            bool bahnhof) {
  zielVerworfen z;
  z.Block = b;
  z.Tiefe = d;
  z.Grund = g;
  z.Bahnhof = bahnhof;
  z.Mitschrieb = "heck-im-weg " + (g.HeckIn.empty() ? g.Weiche : g.HeckIn) + " (" + g.Wer + ")";
  return z;
}

// For one rank: the ranks that end the way from the start to a target (`davor`), and those that
// end the way on from it (`dahinter`). The collector's walks treat targets of these ranks as
// walls.
struct rangKlasse {
  int64_t rang;
  std::set<int64_t> davor;
  std::set<int64_t> dahinter;
};

const std::vector<rangKlasse>& klassenTafel() {
  // Rank 1 has no row because k1 accepts it without a test. Rank 2 is reached only past no other
  // target of rank 1 or 2, and its way on must meet none of rank 1.
  static const std::vector<rangKlasse> t = {{2, {1, 2}, {1}},
                                            {3, {1, 2, 3}, {1, 2}},
                                            {4, {1, 2, 3}, {1, 2, 3, 4}},
                                            {5, {1, 2, 3, 4}, {1, 2, 3, 4, 5}}};
  return t;
}

const rangKlasse* klasseVon(int64_t rang) {
  for (const rangKlasse& k : klassenTafel())
    if (k.rang == rang) return &k;
  return nullptr;
}

// One link of the search paths: the hop taken (the map's own), pointing at the link before it
// (-1: the start).
struct wegGlied {
  const follower::FollowerHop* hop = nullptr;
  // An index, not a pointer, because the vector of links grows and may move. Paths that branch
  // share their common links.
  int64_t vorher = -1;
};

// A queue item. The block is the map's own entry, looked up when the hop was taken; `knoten`
// numbers the block and its entry end within the search.
struct qn {
  const std::string* block = nullptr;
  const follower::FollowerBlock* blk = nullptr;
  int64_t entryEnd = 0;
  int64_t dist = 0;
  // Sum of the block lengths from the first hop up to and including this block; the start block is
  // not counted.
  double cm = 0;
  int64_t weg = -1;  // newest link
  size_t knoten = 0;
};

class suche {
 public:
  suche(const std::string& zug, const std::string& start, int64_t ende, const std::string& meiden,
        const follower::FahrKarte& karte, const zielKontext& k)
      : zug_(zug),
        start_(start),
        ende_(ende),
        meiden_(meiden),
        karte_(karte),
        k_(k),
        stationen_(k.stationen ? *k.stationen : leereStationen()),
        same_(
            fahrstrasse::sameStationWith(k.stationen ? k.stationen : ohneBesitz(leereStationen()))),
        req_(k.req) {}

  zielErgebnis lauf();

 private:
  // `nach` is the hop's block.
  bool gate(const std::string& von, int64_t aus, int64_t tiefe, double cm,
            const follower::FollowerHop& h, const follower::FollowerBlock& nach);
  void kandidat(const std::string& b, const follower::FollowerBlock& blk, int64_t e, int64_t d,
                int64_t weg, bool& rang1);
  // (fits, room); the part of the room behind the entry goes to `dahinter`.
  std::pair<bool, double> passtHier(const std::string& b, const follower::FollowerBlock& blk,
                                    int64_t e, double& dahinter);
  halteplatz halt(const std::string& b) const {
    return zielHalteplatzZug(&stationen_, b, zugHalt{req_.gattung, "", false, wurf_});
  }
  // Another train than this one standing in the block; empty for none.
  std::string andererZug(const std::string& b) const;
  // A station track refused for traffic that goes away by itself will become free.
  void gleisFlag(const std::string& b, const std::string& code);
  std::vector<heckGlied> weg(int64_t i) const;
  // The search's number of a block entered through an end, as the collector's node key tells
  // them apart (end 1, or any other); and its node in the collector.
  size_t knoten(const follower::FollowerBlock* b, int64_t entryEnd);
  size_t sammlerKnoten(size_t knoten, const std::string& block, int64_t entryEnd);
  void rueckfallMerken(const std::string& b, int64_t d, double platz, bool mitGleichstand);
  zielErgebnis sofort(const std::string& b, const std::string& grund);
  void abgeben();

  const std::string& zug_;
  const std::string& start_;
  int64_t ende_;
  const std::string& meiden_;
  const follower::FahrKarte& karte_;
  const zielKontext& k_;
  const stationMap& stationen_;
  fahrstrasse::gleicheStation same_;
  fahrstrasse::routeRequest req_;
  // The gate's and the edge check's requests; only `to` changes per hop.
  fahrstrasse::routeRequest torReq_;
  // Differs from `torReq_` by zielMussRaus being off; used for hops into blocks already visited.
  fahrstrasse::routeRequest kanteReq_;

  bool tour_ = false;
  bool messung_ = false;
  std::string startBahnhof_;
  haltWurfZug wurf_;
  zielAbsage absage_;
  zielSammler sammler_;
  streckenZiele strecken_;
  std::optional<taschenKarte> tasche_;
  std::optional<heckSicht> heck_;
  std::vector<wegGlied> glieder_;
  std::unordered_map<const follower::FollowerBlock*, size_t> blockNr_;
  // By search number: the collector's node, or none yet.
  std::vector<std::optional<size_t>> sammlerNr_;

  bool gleisWirdFrei_ = false;
  bool meidenGesehen_ = false;
  std::string rueck_;
  int64_t rueckTiefe_ = -1;
  int64_t rueckGleich_ = 0;
  std::string rueckKnapp_;
  int64_t rueckKnappTiefe_ = -1;
};

std::string suche::andererZug(const std::string& b) const {
  if (k_.welt == nullptr) return "";
  for (const auto& [zug, block] : k_.welt->trainBlock)
    if (zug != zug_ && block == b) return zug;
  return "";
}

// Sets the flag for a traffic refusal, unless another train stands in the block and the list
// raeumtBald exists without naming it. Without that list the refusal alone is enough.
void suche::gleisFlag(const std::string& b, const std::string& code) {
  if (gleisWirdFrei_ || !fahrstrasse::verkehrsCode(code)) return;
  const std::string u = andererZug(b);
  if (!u.empty() && k_.welt->raeumtBald && !enthalten(k_.welt->raeumtBald, u)) return;
  gleisWirdFrei_ = true;
}

// Answers whether the hop may be taken. A refused hop is handed to the refusal list on each call,
// with its depth and reason, which is why lauf asks kanteFrei instead for hops into visited
// blocks.
bool suche::gate(const std::string& von, int64_t aus, int64_t tiefe, double cm,
                 const follower::FollowerHop& h, const follower::FollowerBlock& nach) {
  torReq_.to = h.Block;
  // Most hops are free: the refusal is asked for only when there is one.
  if (kanteFrei(*k_.d, von, aus, &nach, karte_, cm, torReq_, h, *k_.welt)) return true;
  auto [frei, g] = zielTor(*k_.d, von, aus, karte_, cm, torReq_, h, *k_.welt);
  if (frei) return true;
  zielVerworfen z;
  z.Block = h.Block;
  z.Tiefe = tiefe;
  z.Grund = g;
  const bool bahnhof = halt(h.Block).station != nullptr;
  z.Bahnhof = bahnhof;
  const auto& bald = k_.welt->raeumtBald;
  // Set only when there is a raeumtBald list and it lacks the train named in the refusal; the
  // holder "stelllauf" is not counted.
  z.Haengt = !g.Wer.empty() && g.Wer != "stelllauf" && bald && !enthalten(bald, g.Wer);
  z.Mitschrieb = g.Code;
  if (const std::string u = andererZug(h.Block); !u.empty()) {
    if (!bald)
      z.Mitschrieb += " (" + u + ")";
    else if (enthalten(bald, u))
      z.Mitschrieb += " (" + u + " fährt gleich)";
    else
      z.Mitschrieb += " (" + u + " kommt nicht weg)";
  }
  z.NurFremdeWeichen =
      g.Code == "turnout-foreign" && k_.fragen.zielTorOhneFremdeWeichen &&
      k_.fragen.zielTorOhneFremdeWeichen(zug_, von, aus, h.Block, karte_, cm, torReq_, h, *k_.welt);
  absage_.notieren(std::move(z));
  if (bahnhof) gleisFlag(h.Block, g.Code);
  return false;
}

std::pair<bool, double> suche::passtHier(const std::string& b, const follower::FollowerBlock& blk,
                                         int64_t e, double& dahinter) {
  dahinter = 0;
  // An unknown length fits anywhere; the room of 0 then also skips the tail test in the callers.
  if (req_.lenCm <= 0) return {true, 0};
  auto [passt, platz] =
      zugPasstZumHaltFuer(karte_, blk, req_.gattung, e, same_, req_.lenCm, &dahinter);
  const followerStation* st = stationVon(stationen_, b);
  // Shortage refuses the block only where its station lists it in LaengePruefen. Elsewhere it
  // passes with the room found, and passtMitRand later sorts it into fitting or tight.
  if (st == nullptr || !st->LaengePruefen.contains(b)) return {true, platz};
  if (!passt && k_.fragen.platzAbgelehnt) k_.fragen.platzAbgelehnt(zug_, b, platz, req_.lenCm);
  return {passt, platz};
}

std::vector<heckGlied> suche::weg(int64_t i) const {
  std::vector<heckGlied> w;
  // Follows the links back to the start, so the result runs from the newest hop to the first.
  for (; i >= 0; i = glieder_[static_cast<size_t>(i)].vorher) {
    const follower::FollowerHop& h = *glieder_[static_cast<size_t>(i)].hop;
    w.push_back({h.Block, h.Via, h.ConnCm});
  }
  return w;
}

size_t suche::knoten(const follower::FollowerBlock* b, int64_t entryEnd) {
  // The number handed out is the table's size before the insert, so blocks count 0, 1, 2. Block 3
  // gives node 7 when entered at end 1 and node 6 otherwise.
  const size_t nr = blockNr_.try_emplace(b, blockNr_.size()).first->second;
  return 2 * nr + (entryEnd == 1 ? 1 : 0);
}

size_t suche::sammlerKnoten(size_t knoten, const std::string& block, int64_t entryEnd) {
  if (knoten >= sammlerNr_.size()) sammlerNr_.resize(knoten + 1);
  if (!sammlerNr_[knoten])
    sammlerNr_[knoten] = sammler_.nummer(zielSammler::schluessel(block, entryEnd));
  return *sammlerNr_[knoten];
}

// Remembers the deepest block with a margin and, apart from it, the deepest tight one. On equal
// depth the first found stays unless a draw is asked for.
void suche::rueckfallMerken(const std::string& b, int64_t d, double platz, bool mitGleichstand) {
  if (passtMitRand(platz, req_.lenCm)) {
    if (d > rueckTiefe_) {
      rueck_ = b;
      rueckTiefe_ = d;
      rueckGleich_ = 1;
    } else if (mitGleichstand && req_.stumpfZiel && d == rueckTiefe_) {
      // The k-th block of equal depth replaces the kept one with a chance of 1/k, which gives each
      // the same chance: the third draws from 0 to 2 and wins on 0. Without a random source ziehe
      // returns 0, so the last one wins.
      ++rueckGleich_;
      if (ziehe(k_.fragen.zufall, static_cast<uint64_t>(rueckGleich_)) == 0) rueck_ = b;
    }
  } else if (d > rueckKnappTiefe_) {
    rueckKnapp_ = b;
    rueckKnappTiefe_ = d;
  }
}

// Judges one block in an ordinary run. The tests narrow `tauglich` step by step: room and way out,
// then the tail, then the chain ahead. What is left becomes a station target of rank 1 to 3 or a
// track block; a halt in the start's own station becomes neither.
void suche::kandidat(const std::string& b, const follower::FollowerBlock& blk, int64_t e, int64_t d,
                     int64_t w, bool& rang1) {
  double dahinter = 0;
  auto [passt, platz] = passtHier(b, blk, e, dahinter);
  bool tauglich = passt && tasche_->kommtRaus(b, e);
  const halteplatz hp = halt(b);
  const bool hatHalt = hp.station != nullptr;

  // The tail left over the connection it came through.
  // The tail view asks only with a room and a length.
  if (tauglich && platz > 0 && req_.lenCm > 0 &&
      (hatHalt || blk.ZielModus != "nein" || blk.MustChain)) {
    // The path is passed as a callable, so its list of hops is built only if the tail view calls
    // for it. A plain block switched off as a target does not get here: streckenblock refuses it
    // below with its own reason.
    if (auto [imWeg, g] = heck_->imWegMit([&] { return weg(w); }, b, platz, dahinter); imWeg) {
      absage_.notieren(heckVerworfen(b, d, g, hatHalt));
      if (hatHalt) gleisFlag(b, g.Code);
      tauglich = false;
    }
  }

  // A single-track block is a target only when the chain ahead lets the train on.
  if (tauglich && !hatHalt && blk.ZielFrei && blk.Einspur && !blk.MustChain) {
    const fahrstrasse::kommtRausFn raus = [this](const std::string& x, int64_t ende) {
      return tasche_->kommtRaus(x, ende);
    };
    if (auto [zu, g] =
            fahrstrasse::kettenZielHindernis(k_.d, zug_, b, 1 - e, raus, karte_, req_, *k_.welt);
        zu) {
      zielVerworfen z;
      z.Block = b;
      z.Tiefe = d;
      z.Grund = g;
      z.Mitschrieb = "Kette voraus nicht frei (" + (g.Dahinter ? g.Dahinter->Block : g.Block) + ")";
      absage_.notieren(std::move(z));
      tauglich = false;
    }
  }

  const bool fremd = hatHalt && (startBahnhof_.empty() || hp.station->ID != startBahnhof_);
  // Called for suitable blocks as well; `tauglich` tells them apart. The way out is a callable
  // because the first test skipped it if the train did not fit.
  absage_.untauglichMerken(
      b, d, fremd, hatHalt, passt, tauglich, [&] { return tasche_->kommtRaus(b, e); }, platz,
      req_.lenCm);

  const std::string schluessel = zielSammler::schluessel(b, e);
  if (fremd && tauglich) {
    zielKandidat z;
    z.Block = b;
    z.Bahnhof = hp.station->ID;
    z.BahnhofName = anzeige(*hp.station);
    z.Tiefe = d;
    // Rank by kind of track: own platform 1, storage track 2, other halts 3.
    if (hp.eigenesGleis) {
      z.Rang = 1;
      z.Grund = "nächster Bahnsteig (" + z.BahnhofName + ")";
    } else if (hp.abstellGleis) {
      z.Rang = 2;
      z.Grund = "Abstellgleis in " + z.BahnhofName + " — kein Bahnsteig frei";
    } else {
      z.Rang = 3;
      z.Grund = "Durchfahrtsgleis in " + z.BahnhofName + " — kein Bahnsteig nimmt diesen Zug";
    }
    // Tells lauf not to walk past this block: with a platform found, nothing behind it is sought
    // on this path.
    rang1 = z.Rang == 1;
    sammler_.ziel(schluessel, std::move(z));
  }

  if (tauglich && !hatHalt) {
    // False means the block is neither released nor switched off as a target. It is then noted as
    // no station track and kept just as a fallback.
    if (!strecken_.streckenblock(&absage_, blk, d, platz, req_, k_.fragen.zufall)) {
      zielVerworfen z;
      z.Block = b;
      z.Tiefe = d;
      z.Grund.Code = "kein-bahnhofsgleis";
      z.Grund.Block = b;
      z.Mitschrieb = "kein Bahnhofsgleis";
      absage_.notieren(std::move(z));
      rueckfallMerken(b, d, platz, true);
    }
    // A released block enters the collector too, as rank 4 or 5, so that it can be a candidate
    // beside the stations.
    if (blk.ZielFrei && !zielAus(blk)) sammler_.strecke(schluessel, b, d, platz, req_);
  }
}

void suche::abgeben() {
  if (k_.absage != nullptr) k_.absage->anhaengen(absage_.liste());
}

zielErgebnis suche::sofort(const std::string& b, const std::string& grund) {
  // This return skips the end of lauf, so the refusals gathered so far must be handed over here.
  abgeben();
  zielErgebnis e;
  zielKandidat z;
  z.Block = b;
  z.Grund = grund;
  e.kandidaten.push_back(std::move(z));
  // Tells the callers to skip the draw and the choice log.
  e.sofort = true;
  return e;
}

zielErgebnis suche::lauf() {
  auto s = karte_.find(start_);
  if (s == karte_.end() || ende_ < 0 || ende_ >= static_cast<int64_t>(s->second.Ends.size()) ||
      k_.d == nullptr || k_.welt == nullptr)
    return {};
  // An end other than the request's forward end means reversing, which must be allowed. This has
  // to be tested before `from` and `forwardEnd` are overwritten below.
  if (req_.from == start_ && req_.forwardEnd != ende_ &&
      !fahrstrasse::blockAusfahrtErlaubt(&s->second, ende_, req_))
    return {};

  tour_ = frage(k_.fragen.eichTourWants, zug_);
  messung_ = frage(k_.fragen.messfahrtAktivFor, zug_);
  if (const followerStation* st = stationVon(stationen_, start_)) startBahnhof_ = st->ID;
  if (k_.fragen.wurfFuer) wurf_ = k_.fragen.wurfFuer(zug_);

  req_.from = start_;
  req_.forwardEnd = ende_;
  // Built from the stations in the request, while `tasche_` below uses the search's own table. It
  // has to come after the start is set and before `torReq_` is copied, or the gate's request would
  // lack it.
  if (req_.zielMussRaus && !req_.tasche) {
    stationMap eigene;
    for (const auto& [block, bhf] : req_.stationOf)
      if (bhf.satz) eigene[block] = bhf.satz;
    req_.tasche = std::make_shared<const taschenKarte>(neueTaschenKarte(karte_, eigene, req_));
  }
  tasche_.emplace(neueTaschenKarte(karte_, stationen_, req_));
  heck_.emplace(k_.d, zug_, start_, k_.welt, &karte_, req_, same_);
  torReq_ = req_;
  kanteReq_ = req_;
  // An edge into a visited block only completes the graph for the collector, so the demand for a
  // way out is dropped.
  kanteReq_.zielMussRaus = false;

  std::deque<qn> schlange;
  // By search number; asked once for every item and every hop.
  std::vector<bool> besucht;
  const auto gesehen = [&](size_t n) { return n < besucht.size() && besucht[n]; };
  const auto merken = [&](size_t n) {
    if (n >= besucht.size()) besucht.resize(std::max(2 * besucht.size(), n + 1));
    const bool neu = !besucht[n];
    besucht[n] = true;
    return neu;
  };
  const size_t wurzel = zielSammler::kWurzel;
  for (const follower::FollowerHop& h : s->second.Ends[static_cast<size_t>(ende_)]) {
    auto t = karte_.find(h.Block);
    if (t == karte_.end() || !gate(start_, ende_, 1, 0, h, t->second)) continue;
    glieder_.push_back({&h, -1});
    const size_t n = knoten(&t->second, h.ToEnd);
    // The length sum starts with the first block itself: blocks of 120 and 80 give 120, then 200.
    // The gate was asked with 0, the sum before that block.
    schlange.push_back({&t->first, &t->second, h.ToEnd, 1, t->second.CmLen,
                        static_cast<int64_t>(glieder_.size()) - 1, n});
    sammler_.kante(wurzel, sammlerKnoten(n, t->first, h.ToEnd));
  }
  // The start counts as entered at the far end, the state whose way out was just walked. Coming
  // back in through the exit end is another state and stays open.
  merken(knoten(&s->second, 1 - ende_));

  int64_t genommen = 0;
  while (!schlange.empty() && genommen < kKappe) {
    ++genommen;
    const qn q = schlange.front();
    schlange.pop_front();
    // Marked when taken, not when queued, so one state can be queued several times. The queue runs
    // by depth, hence the first one taken has the smallest depth.
    if (!merken(q.knoten)) continue;
    const std::string& block = *q.block;
    const follower::FollowerBlock& blk = *q.blk;
    const int64_t o = 1 - q.entryEnd;
    const bool sackgasse = o < 0 || o >= static_cast<int64_t>(blk.Ends.size()) ||
                           blk.Ends[static_cast<size_t>(o)].empty();
    absage_.sackgasseMerken(block, q.dist, sackgasse && !req_.stumpfZiel, stationen_, startBahnhof_,
                            blk.MustChain);

    // The three cases below rule the block out as a target only; the walk can still go on behind
    // it.
    bool tauglich = true;
    if (!meiden_.empty() && block == meiden_) {
      tauglich = false;
      meidenGesehen_ = true;
    } else if (!hatAdresse(blk)) {
      tauglich = false;
    } else if (durchfahrblockMerken(&absage_, karte_, block, q.dist)) {
      tauglich = false;
    }

    // On a tour, a stub that still needs a reading is taken at once, without the room and way-out
    // tests used below.
    if (tauglich && sackgasse && tour_ && frage(k_.fragen.eichNeedsStubRc, block))
      return sofort(block, "Eich-Tour: Stumpfgleis braucht noch eine RC-Lesung");

    bool rang1 = false;
    // A dead end is a target just in an ordinary run whose request allows it (stumpfZiel).
    if (!tauglich || (sackgasse && (!req_.stumpfZiel || tour_ || messung_))) {
      // only the expansion
    } else if (tour_) {
      if (frage(k_.fragen.eichNeedsBlock, block)) {
        auto [passt, platz] =
            zugPasstZumHaltFuer(karte_, blk, req_.gattung, q.entryEnd, same_, req_.lenCm);
        const followerStation* st = stationVon(stationen_, block);
        if (st != nullptr && st->LaengePruefen.contains(block) && !passt) {
          if (k_.fragen.platzAbgelehnt) k_.fragen.platzAbgelehnt(zug_, block, platz, req_.lenCm);
        } else if (tasche_->kommtRaus(block, q.entryEnd)) {
          return sofort(block, "Eich-Tour: dieser Block braucht noch Messung/RC");
        }
      }
    } else if (messung_) {
      double dahinter = 0;
      auto [passt, platz] = passtHier(block, blk, q.entryEnd, dahinter);
      // The depth limit bounds the targets, not the walk: blocks beyond it are still expanded.
      if (passt && tasche_->kommtRaus(block, q.entryEnd) && q.dist <= kMesstiefe) {
        if (auto [imWeg, g] =
                platz > 0 && req_.lenCm > 0
                    ? heck_->imWegMit([&] { return weg(q.weg); }, block, platz, dahinter)
                    : std::pair<bool, follower::torGrund>{};
            imWeg) {
          absage_.notieren(heckVerworfen(block, q.dist, g, false));
        } else {
          // A measuring run collects no ranked candidates; its target comes from this fallback,
          // and on equal depth the first found stays.
          rueckfallMerken(block, q.dist, platz, false);
        }
      }
    } else {
      kandidat(block, blk, q.entryEnd, q.dist, q.weg, rang1);
    }

    // A node left here has no outgoing edge, and the collector reads that as a place where the way
    // ends.
    if (sackgasse || rang1) continue;
    const size_t von = sammlerKnoten(q.knoten, block, q.entryEnd);
    for (const follower::FollowerHop& h : blk.Ends[static_cast<size_t>(o)]) {
      auto t = karte_.find(h.Block);
      if (t == karte_.end()) continue;
      const size_t nach = knoten(&t->second, h.ToEnd);
      // A visited neighbour is not queued again, but its edge is recorded, since this is how
      // circuits get into the graph. A refusal here is not noted.
      if (gesehen(nach)) {
        kanteReq_.to = h.Block;
        if (kanteFrei(*k_.d, block, o, &t->second, karte_, q.cm, kanteReq_, h, *k_.welt))
          sammler_.kante(von, sammlerKnoten(nach, t->first, h.ToEnd));
      } else if (gate(block, o, q.dist + 1, q.cm, h, t->second)) {
        glieder_.push_back({&h, q.weg});
        schlange.push_back({&t->first, &t->second, h.ToEnd, q.dist + 1, q.cm + t->second.CmLen,
                            static_cast<int64_t>(glieder_.size()) - 1, nach});
        sammler_.kante(von, sammlerKnoten(nach, t->first, h.ToEnd));
      }
    }
  }

  std::map<std::string, std::string> karte;
  for (const zielVerworfen& z : absage_.liste()) karte[z.Block] = z.Mitschrieb;
  if (meidenGesehen_ && !karte.contains(meiden_)) karte[meiden_] = "eben erst Ziel gewesen";
  const bool gleisFrei = gleisWirdFrei_ && !messung_;
  const bool geduldAus = k_.welt->geduldAus.contains(zug_) && k_.welt->geduldAus.at(zug_);
  // Run by ergebnis just when no other candidate is left. It reads locals by reference, so it must
  // not outlive this call.
  auto rueckfall = [&] {
    return zielStreckenblock(rueck_, rueckTiefe_, rueckKnapp_, rueckKnappTiefe_, gleisFrei,
                             geduldAus);
  };
  abgeben();
  return sammler_.ergebnis(strecken_, rueckfall, std::move(karte));
}

}  // namespace

// --- Track-block targets ---

bool passtMitRand(double platzCm, double langCm) {
  // An unknown room or length counts as fitting. A train of 150 needs a room of 170; 169 is tight.
  return platzCm <= 0 || langCm <= 0 || platzCm >= langCm + 20;
}

std::string streckeGrund(int64_t tiefe, bool passt) {
  return passt ? base::sprintf("Streckenblock erlaubt — %d Blöcke voraus", tiefe)
               : base::sprintf(
                     "Streckenblock erlaubt — nur ein knapper Halteplatz (%d Blöcke "
                     "voraus)",
                     tiefe);
}

// Returns whether the block is dealt with here, be it remembered as a target or refused as
// switched off. False leaves it to the caller's fallback.
bool streckenZiele::streckenblock(zielAbsage* absage, const follower::FollowerBlock& block,
                                  int64_t tiefe, double platzCm,
                                  const fahrstrasse::routeRequest& req,
                                  const std::function<uint64_t(uint64_t)>& zufall) {
  if (zielAus(block)) {
    if (absage != nullptr) {
      zielVerworfen z;
      z.Block = block.ID;
      z.Tiefe = tiefe;
      z.Grund.Code = "ziel-aus";
      z.Grund.Block = block.ID;
      z.Mitschrieb = "Ziel am Block abgeschaltet";
      absage->notieren(std::move(z));
    }
    return true;
  }
  if (!block.ZielFrei) return false;
  // The deepest fitting block wins. On equal depth the draw works as in rueckfallMerken, with a
  // chance of 1/k for the k-th.
  if (passtMitRand(platzCm, req.lenCm)) {
    if (tiefe > passtTiefe_) {
      passt_ = block.ID;
      passtTiefe_ = tiefe;
      gleichstand_ = 1;
    } else if (req.stumpfZiel && tiefe == passtTiefe_) {
      ++gleichstand_;
      if (ziehe(zufall, static_cast<uint64_t>(gleichstand_)) == 0) passt_ = block.ID;
    }
  } else if (tiefe > knappTiefe_) {
    knapp_ = block.ID;
    knappTiefe_ = tiefe;
  }
  return true;
}

std::pair<std::string, std::string> streckenZiele::ziel() const {
  // A fitting block goes before a tight one even when the tight one lies deeper.
  if (!passt_.empty()) return {passt_, streckeGrund(passtTiefe_, true)};
  if (!knapp_.empty()) return {knapp_, streckeGrund(knappTiefe_, false)};
  return {};
}

// --- The collector ---

zielSammler::knoten zielSammler::schluessel(const std::string& block, int64_t entryEnd) {
  // B7 entered at end 1 gives B7#1, otherwise B7#0. No key is empty, so the empty name is left
  // free for the start.
  return block + (entryEnd == 1 ? "#1" : "#0");
}

void zielSammler::ziel(const knoten& k, zielKandidat z) {
  // The running number records the order of finding and breaks ties later. A second target under
  // the same key replaces the first.
  z.Seq = ++seq_;
  typ_[k] = std::move(z);
}

void zielSammler::strecke(const knoten& k, const std::string& block, int64_t tiefe, double platzCm,
                          const fahrstrasse::routeRequest& req) {
  const bool passt = passtMitRand(platzCm, req.lenCm);
  zielKandidat z;
  z.Block = block;
  z.Grund = streckeGrund(tiefe, passt);
  z.Rang = passt ? 4 : 5;
  z.Tiefe = tiefe;
  ziel(k, std::move(z));
}

void zielSammler::kante(const knoten& von, const knoten& nach) { kante(nummer(von), nummer(nach)); }

size_t zielSammler::nummer(const knoten& k) {
  auto [it, neu] = nummern_.try_emplace(k, namen_.size());
  if (neu) {
    namen_.push_back(k);
    ausNr_.emplace_back();
  }
  return it->second;
}

void zielSammler::kante(size_t von, size_t nach) {
  ausNr_[von].push_back(nach);
  aus_.reset();
}

const std::map<zielSammler::knoten, std::vector<zielSammler::knoten>>& zielSammler::aus() const {
  // Built on first use and kept until the next edge; a reference from here is void after that.
  if (!aus_) {
    aus_.emplace();
    for (size_t i = 0; i < ausNr_.size(); ++i) {
      if (ausNr_[i].empty()) continue;
      std::vector<knoten>& nach = (*aus_)[namen_[i]];
      nach.reserve(ausNr_[i].size());
      for (size_t n : ausNr_[i]) nach.push_back(namen_[n]);
    }
  }
  return *aus_;
}

bool zielSammler::kandidatIn(const knoten& k, const std::set<int64_t>& raenge) const {
  auto it = typ_.find(k);
  return it != typ_.end() && raenge.contains(it->second.Rang);
}

// Depth in hops of each node reachable from the start without passing a target of the given ranks.
// Such a target gets a depth itself but is not expanded: with start to A (rank 2) to B and ranks
// {1, 2}, A gets 1 and B is missing.
std::map<zielSammler::knoten, int64_t> zielSammler::davor(const std::set<int64_t>& raenge) const {
  std::map<knoten, int64_t> tiefe;
  std::deque<std::pair<knoten, int64_t>> offen{{"", 0}};
  while (!offen.empty()) {
    auto [k, t] = offen.front();
    offen.pop_front();
    auto it = aus().find(k);
    if (it == aus().end()) continue;
    for (const knoten& n : it->second) {
      if (n.empty() || tiefe.contains(n)) continue;
      tiefe[n] = t + 1;
      if (!kandidatIn(n, raenge)) offen.emplace_back(n, t + 1);
    }
  }
  return tiefe;
}

// Finds the nodes from which the train can go on to an end of the graph or into a circuit without
// meeting a target of the given ranks. It seeds the set with those ends and circuits, then spreads
// backward along the edges.
std::set<zielSammler::knoten> zielSammler::dahinter(const std::set<int64_t>& raenge) {
  std::set<knoten> alle;
  std::map<knoten, std::vector<knoten>> zurueck;
  for (const auto& [von, nach] : aus()) {
    if (!von.empty()) alle.insert(von);
    for (const knoten& n : nach) {
      alle.insert(n);
      zurueck[n].push_back(von);
    }
  }
  std::set<knoten> drin;
  std::vector<knoten> arbeit;
  auto dazu = [&](const knoten& n) {
    if (drin.insert(n).second) arbeit.push_back(n);
  };
  for (const knoten& n : alle) {
    auto it = aus().find(n);
    if ((it == aus().end() || it->second.empty()) && !kandidatIn(n, raenge)) dazu(n);
  }
  for (const std::vector<knoten>& kreis : kreise(raenge))
    for (const knoten& n : kreis) dazu(n);
  // The list grows while it is read, hence the index instead of an iterator.
  for (size_t i = 0; i < arbeit.size(); ++i) {
    auto it = zurueck.find(arbeit[i]);
    if (it == zurueck.end()) continue;
    for (const knoten& v : it->second)
      if (!v.empty() && !kandidatIn(v, raenge)) dazu(v);
  }
  return drin;
}

const std::vector<std::vector<zielSammler::knoten>>& zielSammler::kreise(
    const std::set<int64_t>& raenge) {
  // Kept per rank set, so edges and targets must be complete before the first call.
  const uint64_t bits = rangBits(raenge);
  if (auto it = kreisJ_.find(bits); it != kreisJ_.end()) return it->second;

  // Strongly connected components of the allowed nodes, computed once per rank set.
  std::vector<knoten> ids;
  std::map<knoten, size_t> nummer;
  auto id = [&](const knoten& k) {
    auto [it, neu] = nummer.try_emplace(k, ids.size());
    if (neu) ids.push_back(k);
    return it->second;
  };
  for (const auto& [von, nach] : aus()) {
    if (von.empty()) continue;
    id(von);
    for (const knoten& n : nach) id(n);
  }
  std::vector<bool> erlaubt(ids.size());
  // Targets of the given ranks are taken out, so a circuit that runs through one does not count.
  for (size_t i = 0; i < ids.size(); ++i) erlaubt[i] = !kandidatIn(ids[i], raenge);
  std::vector<std::vector<size_t>> nachbarn(ids.size());
  std::vector<bool> selbst(ids.size(), false);
  for (const auto& [von, nach] : aus()) {
    if (von.empty() || !erlaubt[nummer.at(von)]) continue;
    const size_t a = nummer.at(von);
    for (const knoten& z : nach) {
      const size_t b = nummer.at(z);
      if (!erlaubt[b]) continue;
      nachbarn[a].push_back(b);
      if (a == b) selbst[a] = true;
    }
  }
  std::vector<std::vector<knoten>> kreise;
  for (const std::vector<size_t>& gruppe : base::starkeKomponenten(nachbarn)) {
    // A group of one is a circuit just when the node leads to itself. A node taken out has no
    // edges and stands alone, so testing the first member is enough.
    if (!erlaubt[gruppe.front()] || (gruppe.size() < 2 && !selbst[gruppe.front()])) continue;
    std::vector<knoten> teil;
    for (size_t i : gruppe) teil.push_back(ids[i]);
    kreise.push_back(std::move(teil));
  }
  return kreisJ_[bits] = std::move(kreise);
}

// Accepts the deepest track blocks on a circuit. When A, B and C at depths 1, 2 and 3 form a ring
// and have rank 4, dahinter() finds no way on, since rank 4 is a wall there, and k1 alone would
// accept none. The ring found with the `davor` ranks {1, 2, 3} still contains them, and C is
// taken.
void zielSammler::streckeImKreis(std::set<knoten>& angenommen,
                                 const std::map<int64_t, std::map<knoten, int64_t>>& davorJe) {
  for (int64_t r : {4, 5}) {
    const std::map<knoten, int64_t>& d = davorJe.at(r);
    auto tiefeVon = [&](const knoten& k) {
      auto it = d.find(k);
      return it == d.end() ? int64_t{0} : it->second;
    };
    bool offen = false;
    // Skips the circuit search when each reachable target of this rank is accepted already.
    for (const auto& [k, z] : typ_)
      if (z.Rang == r && tiefeVon(k) > 0 && !angenommen.contains(k)) offen = true;
    if (!offen) continue;
    for (const std::vector<knoten>& kreis : kreise(klasseVon(r)->davor)) {
      int64_t best = 0;
      for (const knoten& k : kreis) {
        auto it = typ_.find(k);
        if (it != typ_.end() && it->second.Rang == r) best = std::max(best, tiefeVon(k));
      }
      if (best <= 0) continue;
      for (const knoten& k : kreis) {
        auto it = typ_.find(k);
        if (it != typ_.end() && it->second.Rang == r && tiefeVon(k) == best) angenommen.insert(k);
      }
    }
  }
}

// Picks the targets worth offering. Rank 1 passes untested; ranks 2 to 5 pass when reachable under
// their row's `davor` and when the way ends there or goes on without a target of the `dahinter`
// ranks. Then each station keeps its best rank and each block its first find.
std::vector<zielKandidat> zielSammler::k1() {
  std::set<knoten> angenommen;
  for (const auto& [k, z] : typ_)
    if (z.Rang == 1) angenommen.insert(k);
  std::map<int64_t, std::map<knoten, int64_t>> davorJe;
  std::set<int64_t> raenge;
  for (const auto& [k, z] : typ_) raenge.insert(z.Rang);
  for (const rangKlasse& rk : klassenTafel()) {
    // The depths are read only for targets of the class's own rank.
    if (!raenge.contains(rk.rang)) {
      // Creates an empty entry, since streckeImKreis looks up ranks 4 and 5 with at().
      davorJe[rk.rang];
      continue;
    }
    davorJe[rk.rang] = davor(rk.davor);
    const std::map<knoten, int64_t>& d = davorJe[rk.rang];
    bool gibt = false;
    for (const auto& [k, z] : typ_) gibt = gibt || (z.Rang == rk.rang && d.contains(k));
    if (!gibt) continue;
    const std::set<knoten> w = dahinter(rk.dahinter);
    for (const auto& [k, z] : typ_) {
      if (z.Rang != rk.rang || !d.contains(k)) continue;
      auto it = aus().find(k);
      // The way ends at this target, so no better one can follow behind it.
      if (it == aus().end() || it->second.empty()) {
        angenommen.insert(k);
        continue;
      }
      // One onward neighbour is enough, if it is no target of the `dahinter` ranks and lies in
      // `w`.
      for (const knoten& s : it->second)
        if (!kandidatIn(s, rk.dahinter) && w.contains(s)) {
          angenommen.insert(k);
          break;
        }
    }
  }
  streckeImKreis(angenommen, davorJe);

  std::map<std::string, int64_t> besterRang;
  for (const knoten& k : angenommen) {
    const zielKandidat& z = typ_.at(k);
    if (z.Bahnhof.empty()) continue;
    auto [it, neu] = besterRang.try_emplace(z.Bahnhof, z.Rang);
    if (!neu) it->second = std::min(it->second, z.Rang);
  }
  std::map<std::string, zielKandidat> jeBlock;
  for (const knoten& k : angenommen) {
    const zielKandidat& z = typ_.at(k);
    // A station with a storage track (2) and a through track (3) accepted keeps just the storage
    // track.
    if (!z.Bahnhof.empty() && z.Rang != besterRang.at(z.Bahnhof)) continue;
    // A block entered from both ends has two nodes; the one found first stays.
    auto [it, neu] = jeBlock.try_emplace(z.Block, z);
    if (!neu && z.Seq < it->second.Seq) it->second = z;
  }
  std::vector<zielKandidat> l;
  for (auto& [b, z] : jeBlock) l.push_back(std::move(z));
  std::sort(l.begin(), l.end(),
            [](const zielKandidat& a, const zielKandidat& b) { return a.Seq < b.Seq; });
  return l;
}

// Puts one head in front of the list from k1: the earliest found station target of the best rank,
// else the track block `z` chose. The fallback is asked when there is neither a head nor a list.
zielErgebnis zielSammler::ergebnis(
    const streckenZiele& z,
    const std::function<std::optional<std::pair<std::string, std::string>>()>& rueckfall,
    std::map<std::string, std::string> karte) {
  const auto [zBlock, zGrund] = z.ziel();
  std::vector<zielKandidat> l = k1();
  std::stable_sort(l.begin(), l.end(), [&](const zielKandidat& a, const zielKandidat& b) {
    if (a.Rang != b.Rang) return a.Rang < b.Rang;
    const bool az = !zBlock.empty() && a.Block == zBlock;
    const bool bz = !zBlock.empty() && b.Block == zBlock;
    if (az != bz) return az;
    return a.Seq < b.Seq;
  });
  std::optional<zielKandidat> kopf;
  for (int64_t r : {1, 2, 3}) {
    // Looks through the targets as found, not just those k1 accepted, so the head may be one that
    // k1 left out.
    for (const auto& [k, c] : typ_)
      if (c.Rang == r && (!kopf || c.Seq < kopf->Seq)) kopf = c;
    if (kopf) break;
  }
  if (!kopf && !zBlock.empty()) {
    zielKandidat c;
    c.Block = zBlock;
    c.Grund = zGrund;
    c.Rang = z.passend() ? 4 : 5;
    kopf = c;
  }
  zielErgebnis e;
  if (kopf) e.kandidaten.push_back(*kopf);
  for (const zielKandidat& c : l)
    if (!kopf || c.Block != kopf->Block) e.kandidaten.push_back(c);
  if (e.kandidaten.empty() && rueckfall) {
    if (auto r = rueckfall()) {
      zielKandidat c;
      c.Block = r->first;
      c.Grund = r->second;
      c.Rang = 6;
      e.kandidaten.push_back(std::move(c));
    }
  }
  e.karte = std::move(karte);
  return e;
}

// --- Gates ---

std::pair<bool, follower::torGrund> zielTor(const fahrstrasse::dispatcher& d,
                                            const std::string& from, int64_t exitEnd,
                                            const follower::FahrKarte& karte, double cm,
                                            const fahrstrasse::routeRequest& req,
                                            const follower::FollowerHop& hop,
                                            const fahrstrasse::dispatchWorld& welt) {
  // The hand-set stop is reported before the dispatcher is asked, so its code hides other reasons
  // for a refusal.
  if (const fahrstrasse::signalSperre* halt = handHalt(from, exitEnd, req, welt)) {
    follower::torGrund g;
    g.Code = halt->NurZug ? "signal-rangier" : "signal-halt";
    g.Block = hop.Block;
    g.Signal = halt->Name;
    return {false, g};
  }
  fahrstrasse::torAntwort a = d.hopPassableGrund(hop.Block, karte, cm, req, hop, welt);
  return {a.frei, std::move(a.grund)};
}

bool zielKanteFrei(const fahrstrasse::dispatcher& d, const std::string& from, int64_t exitEnd,
                   const follower::FahrKarte& karte, double cm,
                   const fahrstrasse::routeRequest& req, const follower::FollowerHop& hop,
                   const fahrstrasse::dispatchWorld& welt) {
  auto it = karte.find(hop.Block);
  return kanteFrei(d, from, exitEnd, it == karte.end() ? nullptr : &it->second, karte, cm, req, hop,
                   welt);
}

zielErgebnis zielSuche(const std::string& train, const std::string& start, int64_t exitEnd,
                       const std::string& meiden, const follower::FahrKarte& karte,
                       const zielKontext& k) {
  return suche(train, start, exitEnd, meiden, karte, k).lauf();
}

namespace {

void zielwahlSchreiben(const zielKontext& k, const std::string& train, const std::string& block,
                       const std::vector<std::string>& namen,
                       const std::map<std::string, std::string>& karte) {
  if (!k.fragen.zielwahl) return;
  const std::string zeile = zielwahlMitschrieb(train, block, namen, karte);
  if (!zeile.empty()) k.fragen.zielwahl(train, zeile);
}

}  // namespace

std::pair<std::string, std::string> autoPickTargetRoamAbs(const std::string& train,
                                                          const std::string& start, int64_t exitEnd,
                                                          const std::string& meiden,
                                                          const follower::FahrKarte& karte,
                                                          const zielKontext& k) {
  const zielErgebnis e = zielSuche(train, start, exitEnd, meiden, karte, k);
  std::pair<std::string, std::string> r;
  // Takes the head without a draw; both strings stay empty when nothing was found.
  if (!e.kandidaten.empty()) r = {e.kandidaten.front().Block, e.kandidaten.front().Grund};
  if (!e.sofort) zielwahlSchreiben(k, train, r.first, {}, e.karte);
  return r;
}

// --- The kept random choice ---

int64_t zielKlasse(int64_t rang) {
  // Order of preference for the draw: a fitting track block (rank 4) goes before storage (2) and
  // through tracks (3), and a tight one (5) comes after them.
  switch (rang) {
    case 1:
      return 1;
    case 4:
      return 2;
    case 2:
      return 3;
    case 3:
      return 4;
    case 5:
      return 5;
    default:
      return 6;
  }
}

bool zielWurfErlaubt(const std::string& train, const follower::autoState* a,
                     const zielFragen& fragen) {
  // A train with a plan, on its way home or on a measuring run does not draw and keeps the
  // search's order.
  if (a == nullptr || !a->Plan.empty() || a->HomeRun || a->Messfahrt) return false;
  if (frage(fragen.eichActiveFor, train)) return false;
  return !frage(fragen.eichTourWants, train);
}

// Gives the candidates in a drawn order that is kept in the dispatcher under `key` until `stand`
// changes, so that repeated calls do not change the choice.
std::vector<zielKandidat> zielReihenfolge(fahrstrasse::dispatcher& d, const std::string& key,
                                          const std::string& stand,
                                          const std::vector<zielKandidat>& kandidaten,
                                          const std::function<uint64_t(uint64_t)>& zufall) {
  auto it = d.zielWurf.find(key);
  if (it == d.zielWurf.end() || it->second.stand != stand) {
    fahrstrasse::zielWurfStand neu;
    neu.stand = stand;
    std::vector<std::string> topf;
    for (const zielKandidat& c : kandidaten) topf.push_back(c.Block);
    // Draws without putting back. Without a random source index 0 is taken each time, which leaves
    // the given order.
    while (!topf.empty()) {
      const auto i = static_cast<ptrdiff_t>(ziehe(zufall, topf.size()));
      neu.reihe.push_back(topf[static_cast<size_t>(i)]);
      topf.erase(topf.begin() + i);
    }
    it = d.zielWurf.insert_or_assign(key, std::move(neu)).first;
  }
  std::vector<zielKandidat> l;
  std::set<std::string> genommen;
  // Kept blocks that are no candidates now drop out, and new ones are appended undrawn: kept C, A,
  // B with candidates A, C, D gives C, A, D.
  for (const std::string& b : it->second.reihe) {
    if (!genommen.insert(b).second) continue;
    for (const zielKandidat& c : kandidaten)
      if (c.Block == b) {
        l.push_back(c);
        break;
      }
  }
  for (const zielKandidat& c : kandidaten)
    if (!genommen.contains(c.Block)) l.push_back(c);
  return l;
}

std::vector<zielKandidat> gleicheKlasse(const std::vector<zielKandidat>& liste) {
  if (liste.size() < 2) return liste;
  std::vector<zielKandidat> l{liste.front()};
  // The head sets the class, even when a later entry has a better one.
  const int64_t k = zielKlasse(liste.front().Rang);
  for (size_t i = 1; i < liste.size(); ++i)
    if (zielKlasse(liste[i].Rang) == k) l.push_back(liste[i]);
  return l;
}

std::pair<std::vector<zielKandidat>, std::vector<std::string>> zielWurfListe(
    const std::string& train, const std::string& platz, const std::string& stand,
    const follower::autoState* a, const zielErgebnis& e, bool erlaubt, const zielKontext& k) {
  std::vector<zielKandidat> c = e.kandidaten;
  // On the last trip other targets drop out in favour of stations, unless there is no station
  // among them.
  if (a != nullptr && a->LetzteFahrt) {
    std::vector<zielKandidat> bhf;
    for (const zielKandidat& z : c)
      if (!z.Bahnhof.empty()) bhf.push_back(z);
    if (!bhf.empty()) c = std::move(bhf);
  }
  if (e.sofort || !erlaubt || k.d == nullptr) return {gleicheKlasse(c), {}};
  int64_t klasse = 99;
  for (const zielKandidat& z : c) klasse = std::min(klasse, zielKlasse(z.Rang));
  std::vector<zielKandidat> m;
  for (const zielKandidat& z : c)
    if (zielKlasse(z.Rang) == klasse) m.push_back(z);
  if (m.size() < 2) return {m, {}};
  std::vector<std::string> namen;
  for (const zielKandidat& z : m) namen.push_back(z.Block);
  std::sort(namen.begin(), namen.end());
  std::vector<zielKandidat> l =
      zielReihenfolge(*k.d, train + "|" + platz, stand, m, k.fragen.zufall);
  // Changes the returned copy, not the kept order. Other ranks keep the reason from the search.
  if (l.front().Rang == 1)
    l.front().Grund = base::sprintf("Bahnsteig in %s — gewürfelt unter %d Zielen",
                                    l.front().BahnhofName, static_cast<int64_t>(l.size()));
  return {l, namen};
}

std::string zielStandStrasse(const follower::heldRoute* r) {
  if (r == nullptr) return "";
  // Trimming leaves this unchanged, as a hop dropped from the list is counted in `trimmed`: 3 + 5
  // and 4 + 4 both give 8. An appended hop or another `gen` brings a new value and so a new draw.
  return base::sprintf("%d/%d", r->gen, r->trimmed + static_cast<int64_t>(r->hops.size()));
}

std::string zielPlatz(const std::string& wort, const std::string& block, int64_t exitEnd) {
  // For example stand:B7#1. The word keeps draws for different occasions at the same block end
  // apart.
  return wort + ":" + block + "#" + std::to_string(exitEnd);
}

std::pair<std::string, std::string> zielGenommen(const std::string& train, const zielErgebnis& e,
                                                 const std::vector<zielKandidat>& liste,
                                                 const std::vector<std::string>& namen,
                                                 const zielKontext& k) {
  if (liste.empty()) {
    // An empty choice is logged too, together with the notes on the blocks that were refused.
    if (!e.sofort) zielwahlSchreiben(k, train, "", {}, e.karte);
    return {};
  }
  if (!e.sofort) zielwahlSchreiben(k, train, liste.front().Block, namen, e.karte);
  return {liste.front().Block, liste.front().Grund};
}

std::pair<std::string, std::string> zielWahlStand(const std::string& train,
                                                  const follower::followerTrainState* st,
                                                  const follower::autoState* a, int64_t exitEnd,
                                                  const follower::FahrKarte& karte,
                                                  const zielKontext& k) {
  if (st == nullptr) return {};
  // The last target is avoided only while the train stands in it.
  const std::string meiden =
      a != nullptr && !a->LastTarget.empty() && a->LastTarget == st->BlockID ? a->LastTarget : "";
  const zielErgebnis e = zielSuche(train, st->BlockID, exitEnd, meiden, karte, k);
  const auto [liste, namen] = zielWurfListe(train, zielPlatz("stand", st->BlockID, exitEnd),
                                            "anker:" + std::to_string(st->AnkerNr), a, e,
                                            zielWurfErlaubt(train, a, k.fragen), k);
  return zielGenommen(train, e, liste, namen, k);
}

std::pair<std::string, std::string> zielWahlUmweg(
    const std::string& train, const std::string& block, int64_t exitEnd,
    const follower::autoState* a, const follower::heldRoute* route,
    const follower::FahrKarte& karte, const std::string& aktuell, const zielKontext& k) {
  // A copy without the refusal list, so this side search adds nothing to the caller's.
  zielKontext ohne = k;
  ohne.absage = nullptr;
  const zielErgebnis e =
      zielSuche(train, block, exitEnd, a != nullptr ? a->LastTarget : "", karte, ohne);
  // The current target is still the first choice, so there is no detour: the result is empty and
  // nothing is logged.
  if (!aktuell.empty() && !e.kandidaten.empty() && e.kandidaten.front().Block == aktuell) return {};
  zielErgebnis e2 = e;
  std::erase_if(e2.kandidaten, [&](const zielKandidat& c) { return c.Block == aktuell; });
  // A route whose target was named (zielBenannt) gets no draw.
  const bool erlaubt =
      zielWurfErlaubt(train, a, k.fragen) && !(route != nullptr && route->zielBenannt);
  const auto [liste, namen] = zielWurfListe(train, zielPlatz("umweg", block, exitEnd),
                                            zielStandStrasse(route), a, e2, erlaubt, k);
  return zielGenommen(train, e, liste, namen, k);
}

// --- Roaming extension ---

bool heimatIstZiel(const follower::FahrKarte& karte, const stationMap& stationen,
                   const project::Train* train, const follower::autoState* a,
                   const std::string& block) {
  if (train == nullptr || a == nullptr || !train->Placement ||
      train->Placement->HomeBlockID.empty() || block.empty() || !(a->HomeRun || a->HeimkehrHeimat))
    return false;
  return fahrstrasse::followerChainSame(karte, train->Placement->HomeBlockID, block,
                                        fahrstrasse::sameStationWith(ohneBesitz(stationen)));
}

bool roamHaeltAmEnde(const follower::FahrKarte& karte, const stationMap& stationen,
                     const zugHalt& halt, const project::Train* train, const follower::autoState* a,
                     const std::string& block, const std::string& ziel) {
  return roamHaeltHierZug(&stationen, block, ziel, halt) ||
         heimatIstZiel(karte, stationen, train, a, block);
}

// Cuts the found route to the part that can be appended. First it ends before the first block of
// the held route, then it is shortened from the back until its last block can hold the train. If
// nothing is left, the reason is returned instead.
std::pair<std::vector<follower::routeHop>, std::string> roamAnhang(
    const follower::heldRoute& held, const std::vector<follower::routeHop>& gefunden,
    const follower::FahrKarte& karte, const stationMap& stationen, const taschenKarte& tasche,
    const fahrstrasse::routeRequest& req) {
  std::set<std::string> eigene;
  // The hops not yet released start one behind releasedTo, which is below 0 when none is released.
  for (int64_t i = std::max<int64_t>(held.releasedTo + 1, 0);
       i < static_cast<int64_t>(held.hops.size()); ++i)
    eigene.insert(held.hops[static_cast<size_t>(i)].Block);
  // The start block belongs to the route as long as no hop is trimmed or released, except when
  // `vorlauf` is set and entry 0 is marked free.
  if (held.trimmed <= 0 && held.releasedTo < 0) {
    auto frei = held.einfahrtFrei.find(0);
    if (!(held.vorlauf != 0 && frei != held.einfahrtFrei.end() && frei->second))
      eigene.insert(held.from);
  }
  // Counts the hops before the first own block: own block B3 in the route B1, B2, B3, B4 gives 2.
  size_t j = 0;
  while (j < gefunden.size() && !eigene.contains(gefunden[j].Block)) ++j;
  std::string text;
  if (j < gefunden.size())
    text = gefunden[j].Block == req.to ? "steht noch im eigenen Plan"
                                       : "Weg durch die eigene Straße (" + gefunden[j].Block + ")";
  else if (!gefunden.empty())
    text = "Straßenende taugt nicht (" + gefunden.front().Block + ")";
  for (; j > 0; --j) {
    const follower::routeHop& h = gefunden[j - 1];
    auto b = karte.find(h.Block);
    // A block with MustChain is no end, and a single-track one just when ZielFrei is set or its
    // mode is "nein". A block the map lacks passes here.
    const bool haltbar =
        b == karte.end() || (!b->second.MustChain && (!b->second.Einspur || b->second.ZielFrei ||
                                                      b->second.ZielModus == "nein"));
    if (!haltbar || !tasche.kommtRaus(h.Block, h.ToEnd)) continue;
    const std::vector<follower::routeHop> bis(gefunden.begin(),
                                              gefunden.begin() + static_cast<ptrdiff_t>(j));
    if (zielbahnhofPlatz(karte, stationVon(stationen, h.Block), stationen, h.Block, bis, req))
      break;
  }
  if (j == 0) return {{}, text};
  return {std::vector<follower::routeHop>(gefunden.begin(),
                                          gefunden.begin() + static_cast<ptrdiff_t>(j)),
          ""};
}

// Finds hops to append to a held route. It searches targets from the end block, orders them, then
// tries the first few: move the target deeper into its chain, search a route, cut it with
// roamAnhang. The first that leaves any hops wins; an empty result means no extension.
std::vector<follower::routeHop> roamZielWeg(
    const project::Train& train, const follower::autoState* a, const follower::heldRoute& held,
    const std::string& endBlock, int64_t exitEnd, const follower::FahrKarte& karte,
    const std::map<std::string, bool>& ketten, const zielKontext& k) {
  // The routes are searched with the caller's request, which starts at the end block.
  zielKontext ohne = k;
  ohne.absage = nullptr;
  const zielErgebnis e =
      zielSuche(train.ID, endBlock, exitEnd, a != nullptr ? a->LastTarget : "", karte, ohne);
  const bool erlaubt = zielWurfErlaubt(train.ID, a, k.fragen) && !held.zielBenannt;
  const auto [liste, namen] = zielWurfListe(train.ID, zielPlatz("verl", endBlock, exitEnd),
                                            zielStandStrasse(&held), a, e, erlaubt, k);
  const stationMap& stationen = k.stationen ? *k.stationen : leereStationen();
  const fahrstrasse::gleicheStation same = fahrstrasse::sameStationWith(ohneBesitz(stationen));

  std::vector<std::string> versucht;
  std::map<std::string, std::string> notiz;
  std::optional<taschenKarte> tasche;
  std::string gewaehlt;
  std::vector<follower::routeHop> anhang;
  if (k.d != nullptr && k.welt != nullptr) {
    for (size_t i = 0; i < liste.size() && i < kRoamVersuche; ++i) {
      const zielKandidat& t = liste[i];
      fahrstrasse::routeRequest q = k.req;
      q.to = t.Block;
      // The target may be moved deeper into a chain; log and notes go on naming the candidate
      // itself.
      const std::string tiefer = fahrstrasse::chainDeepenFor(k.d, karte, train.ID, endBlock,
                                                             t.Block, ketten, *k.welt, q, same);
      if (!tiefer.empty() && tiefer != t.Block) q.to = tiefer;
      versucht.push_back(t.Block);
      const std::vector<follower::routeHop> weg = fahrstrasse::findRoute(*k.d, karte, *k.welt, q);
      if (weg.empty()) {
        notiz[t.Block] = "kein Weg";
        continue;
      }
      if (!tasche) tasche.emplace(neueTaschenKarte(karte, stationen, q));
      auto [hops, text] = roamAnhang(held, weg, karte, stationen, *tasche, q);
      notiz[t.Block] = text;
      if (!hops.empty()) {
        gewaehlt = t.Block;
        anhang = std::move(hops);
        break;
      }
    }
  }
  // Logs one of three cases: the chosen target with the drawn names, the failed tries with their
  // own notes, or no try at all.
  if (!e.sofort) {
    if (!gewaehlt.empty()) {
      zielwahlSchreiben(k, train.ID, gewaehlt, namen, e.karte);
    } else if (!versucht.empty()) {
      // For the same block, a note from the tries stays in place over one from the search.
      for (const auto& [b, t] : e.karte) notiz.try_emplace(b, t);
      zielwahlSchreiben(k, train.ID, "", versucht, notiz);
    } else {
      zielwahlSchreiben(k, train.ID, "", {}, e.karte);
    }
  }
  return anhang;
}

}  // namespace talvor::automatik
