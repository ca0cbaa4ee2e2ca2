#include "signale/begriff.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/json_record.h"
#include "base/sichtindex.h"
#include "base/vorladen.h"
#include "fahrstrasse/ausgang.h"
#include "fahrstrasse/distanz.h"
#include "follower/melder_sicht.h"

namespace talvor::signale {

using json::kOmitEmpty;

TALVOR_JSON_FIELDS(SignalStand, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Haupt, "haupt", kOmitEmpty),
                   TALVOR_FIELD(Vor, "vor", kOmitEmpty), TALVOR_FIELD(Grund, "grund", kOmitEmpty),
                   TALVOR_FIELD(Kmh, "kmh", kOmitEmpty),
                   TALVOR_FIELD(VorKmh, "vorKmh", kOmitEmpty));

namespace {

constexpr char kKeineStrasse[] = "keine Fahrstraße gebucht";
constexpr char kNichtGestellt[] = "Fahrweg noch nicht gestellt";

double nenner(const follower::FollowerSpeed* speed) {
  return speed && speed->Nenner > 0 ? speed->Nenner : 87;
}

std::string label(const signalUmfeld& u, const std::string& block) {
  return u.blockLabel ? u.blockLabel(block) : block;
}

int64_t endeVon(int64_t e) { return e != 0 ? 1 : 0; }

grundText zielText(const signalUmfeld& u, const std::string& block) {
  return "Fahrstraße endet in " + label(u, block);
}

grundText zielGrund(const signalUmfeld& u, const std::string& block, int64_t ende) {
  if (u.held)
    for (const auto& [id, rp] : *u.held) {
      if (!rp || rp->bookedTo < 0 || rp->bookedTo >= static_cast<int64_t>(rp->hops.size()))
        continue;
      const routeHop& letzter = rp->hops[static_cast<size_t>(rp->bookedTo)];
      if (letzter.Block == block && endeVon(ende) == 1 - endeVon(letzter.ToEnd))
        return zielText(u, block);
    }
  return kKeineStrasse;
}

}  // namespace

namespace {

// What a row of block ends read of one held route, copied: the kept row's block names point
// into it, and the next derivation compares the route against it.
struct viaBild {
  std::string ID;
  std::string Itf;
  int64_t Addr = 0;
  std::string Proto;
  int64_t Pos = 0;
};
struct hopBild {
  std::string Block;
  int64_t ToEnd = 0;
  std::optional<int64_t> VonEnde;
  std::vector<viaBild> Via;
  // What a row found for the hop, kept while this copy of it stands over the same map: a route
  // that moved on is walked again, and its booked hops are mostly the ones walked before. The
  // end by which block `vonBlock` is left towards the hop (`ausDa`), and the hop's block in the
  // map, null when it has none (`blockDa`).
  mutable std::string vonBlock;
  mutable fahrstrasse::endeWahl aus;
  mutable bool ausDa = false;
  mutable const follower::FollowerBlock* block = nullptr;
  mutable bool blockDa = false;
};
struct routeBild {
  // Held, so a route given up cannot leave its address to a new one.
  std::shared_ptr<heldRoute> route;
  std::string trainID;
  std::string from;
  int64_t bookedTo = -1;
  // The hops the route had released from its front when copied.
  int64_t trimmed = 0;
  std::vector<hopBild> hops;
  // Whether the route passes a block twice, as a row found it from this copy (`doppeltDa`):
  // it stands while the start and the blocks of the hops do.
  mutable bool doppelt = false;
  mutable bool doppeltDa = false;
};

// What one route adds to a kept row, kept beside its copy while the copy stands and the map
// is the same: the block ends it leaves (the names point into the copy) with the hop behind
// each, and the end where it is booked to.
struct routeTeil {
  struct ende {
    std::string_view block;
    int64_t ende = 0;
    int64_t idx = -1;
  };
  bool da = false;
  std::vector<ende> enden;
  std::optional<std::pair<std::string_view, int64_t>> ziel;
};

bool gleicherHop(const hopBild& hb, const routeHop& h) {
  if (hb.ToEnd != h.ToEnd || hb.VonEnde != h.VonEnde || hb.Block != h.Block ||
      hb.Via.size() != h.Via.size())
    return false;
  for (size_t k = 0; k < h.Via.size(); ++k) {
    const viaBild& vb = hb.Via[k];
    const follower::FollowerVia& v = h.Via[k];
    if (vb.Addr != v.Addr || vb.Pos != v.Pos || vb.ID != v.ID || vb.Itf != v.Itf ||
        vb.Proto != v.Proto)
      return false;
  }
  return true;
}

// Whether the row made from the copy is the one the route makes. Of a hop past the booked
// ones the row reads only the block (whether the route passes one twice), so only that is
// compared there; the copy may hold the rest of such a hop stale, and a route booked further
// differs in `bookedTo`, so its copy is refilled hop by hop before the row reads it.
bool gleichesBild(const routeBild& b, const std::shared_ptr<heldRoute>& rp) {
  const heldRoute& r = *rp;
  if (b.route != rp || b.bookedTo != r.bookedTo || b.hops.size() != r.hops.size() ||
      b.from != r.from || b.trainID != r.trainID)
    return false;
  const size_t gebucht =
      r.bookedTo < 0 ? 0 : std::min(r.hops.size(), static_cast<size_t>(r.bookedTo) + 1);
  for (size_t j = 0; j < gebucht; ++j)
    if (!gleicherHop(b.hops[j], r.hops[j])) return false;
  for (size_t j = gebucht; j < r.hops.size(); ++j)
    if (b.hops[j].Block != r.hops[j].Block) return false;
  return true;
}

// What the rows found for the hops goes with the map.
void hopMerkLeeren(const routeBild& b) {
  for (const hopBild& hb : b.hops) {
    hb.ausDa = false;
    hb.blockDa = false;
  }
}

// Refilled in place: the strings and lists keep their storage.
void bildFuellen(routeBild& b, const std::shared_ptr<heldRoute>& rp) {
  const heldRoute& r = *rp;
  bool bloeckeGleich = b.route == rp && r.trimmed == b.trimmed && b.from == r.from &&
                       b.hops.size() == r.hops.size();
  // A route that released the hops behind its train lost them from its front: the copies of
  // the others move up with what was found for them.
  if (b.route == rp && r.trimmed > b.trimmed)
    b.hops.erase(b.hops.begin(), b.hops.begin() + static_cast<ptrdiff_t>(std::min(
                                                      static_cast<size_t>(r.trimmed - b.trimmed),
                                                      b.hops.size())));
  b.trimmed = r.trimmed;
  b.route = rp;
  b.trainID = r.trainID;
  b.from = r.from;
  b.bookedTo = r.bookedTo;
  b.hops.resize(r.hops.size());
  for (size_t j = 0; j < r.hops.size(); ++j) {
    hopBild& hb = b.hops[j];
    const routeHop& h = r.hops[j];
    // A hop the copy holds already keeps what was found for it.
    if (gleicherHop(hb, h)) continue;
    bloeckeGleich = bloeckeGleich && hb.Block == h.Block;
    hb.ausDa = false;
    hb.blockDa = false;
    hb.Block = h.Block;
    hb.ToEnd = h.ToEnd;
    hb.VonEnde = h.VonEnde;
    hb.Via.resize(h.Via.size());
    for (size_t k = 0; k < h.Via.size(); ++k) {
      viaBild& vb = hb.Via[k];
      const follower::FollowerVia& v = h.Via[k];
      vb.ID = v.ID;
      vb.Itf = v.Itf;
      vb.Addr = v.Addr;
      vb.Proto = v.Proto;
      vb.Pos = v.Pos;
    }
  }
  if (!bloeckeGleich) b.doppeltDa = false;
}

}  // namespace

struct hopStelle {
  routeHopWahl wahl;
  // Looked up once by a kept row (`blockDa`): the hop's block in the map, null when it has
  // none, and the entry at the end by which that block is left, null when no route leaves it.
  const follower::FollowerBlock* block = nullptr;
  const hopStelle* folge = nullptr;
  bool blockDa = false;
  // Whether a booked route ends in the block, entered so that it would leave by this end: in
  // the entry, so the one probe that finds it answers this too.
  bool ziel = false;
  // Whether the hop's block is occupied, as the engine's occupancy sight answered at stand
  // `belegtStand` (0: not kept). A kept row's entry names the same hop in every derivation it
  // is handed to, and is made anew with the row.
  mutable bool belegt = false;
  mutable uint64_t belegtStand = 0;
};

// The held route and hop index behind every block end that a route leaves, built once per
// derivation. The routes are few and short next to the signals, so walking each route once
// beats asking every route at every signal. One sorted row with a flat index by block: the cab
// records ask it twice per placed train in every tick, so one probe answers instead of a search
// that reads a block name per step, and a row of views costs two heap blocks, not one per end.
class hopTafel {
 public:
  // `bilder`: copies of the non-null routes in their order; the row's block names then point
  // into them instead of into the routes.
  // `teile`: beside `bilder`, what each route added to the last row made with them; a route
  // whose part is there adds it again, one whose part is not has it made and kept. Null: every
  // route is walked.
  hopTafel(const signalUmfeld& u, const std::vector<routeBild>* bilder = nullptr,
           std::vector<routeTeil>* teile = nullptr) {
    bauen(u, bilder, teile);
  }
  // Makes the row anew, in the storage of the last one: a kept row is made again whenever a
  // route moved on, and its rows would otherwise grow from nothing each time.
  void bauen(const signalUmfeld& u, const std::vector<routeBild>* bilder = nullptr,
             std::vector<routeTeil>* teile = nullptr) {
    tafel_.clear();
    zielEnden_.clear();
    index_.leeren();
    doppelt_ = false;
    if (!u.held) return;
    std::vector<std::string_view>& gesehen = gesehen_;
    size_t k = 0;
    for (const auto& [id, rp] : *u.held) {
      if (!rp) continue;
      const heldRoute& r = *rp;
      const routeBild* bild = bilder ? &(*bilder)[k] : nullptr;
      routeTeil* teil = bild && teile && u.topo ? &(*teile)[k] : nullptr;
      ++k;
      // A route that did not change since its part was made adds the same ends in the same
      // order, so the row sorts as if it had been walked.
      if (teil && teil->da) {
        assert(bild->route.get() == &r);
        if (teil->ziel) zielEnden_.push_back(*teil->ziel);
        for (const routeTeil::ende& e : teil->enden)
          tafel_.push_back({e.block, e.ende, {&r, e.idx}, tafel_.size(),
                            &bild->hops[static_cast<size_t>(e.idx)]});
        continue;
      }
      const size_t ab = tafel_.size();
      const size_t zieleAb = zielEnden_.size();
      if (r.bookedTo >= 0 && r.bookedTo < static_cast<int64_t>(r.hops.size())) {
        const size_t j = static_cast<size_t>(r.bookedTo);
        const routeHop& letzter = r.hops[j];
        zielEnden_.push_back(
            {bild ? bild->hops[j].Block : letzter.Block, 1 - endeVon(letzter.ToEnd)});
      }
      if (!u.topo) continue;
      const std::string& from = bild ? bild->from : r.from;
      const auto block = [&](size_t j) -> const std::string& {
        return bild ? bild->hops[j].Block : r.hops[j].Block;
      };
      // A block the route passes once is left towards the hop after it; a block it passes
      // twice is asked the long way, which knows where the head is.
      const auto zweimal = [&] {
        gesehen.assign({r.from});
        bool ja = false;
        for (const routeHop& h : r.hops) {
          ja = ja || std::find(gesehen.begin(), gesehen.end(), h.Block) != gesehen.end();
          gesehen.push_back(h.Block);
        }
        return ja;
      };
      // A route booked on keeps its blocks: its copy, made anew with a part to make, knows.
      bool doppelt;
      if (teil && bild->doppeltDa) {
        doppelt = bild->doppelt;
        assert(doppelt == zweimal());
      } else {
        doppelt = zweimal();
        if (teil) {
          bild->doppelt = doppelt;
          bild->doppeltDa = true;
        }
      }
      // The long way reads where the head is, which the kept copies do not hold.
      doppelt_ = doppelt_ || doppelt;
      // The end towards hop `next`, from the hop's copy while it was found from the same block.
      const auto ausgang = [&](const hopBild* kopie, const std::string& b, int64_t next) {
        if (!kopie) return fahrstrasse::routeExitEndNach(*u.topo, r, b, next);
        if (!kopie->ausDa || kopie->vonBlock != b) {
          kopie->aus = fahrstrasse::routeExitEndNach(*u.topo, r, b, next);
          kopie->vonBlock = b;
          kopie->ausDa = true;
        }
#ifndef NDEBUG
        const fahrstrasse::endeWahl frisch = fahrstrasse::routeExitEndNach(*u.topo, r, b, next);
        assert(frisch.ok == kopie->aus.ok && (!frisch.ok || frisch.ende == kopie->aus.ende));
#endif
        return kopie->aus;
      };
      auto pruefen = [&](const std::string& b, int64_t next) {
        if (doppelt) {
          const fahrstrasse::hopWahl n = fahrstrasse::routeNextHopIdx(&r, b);
          if (!n.ok) return;
          next = n.index;
        }
        if (next < 0 || next >= static_cast<int64_t>(r.hops.size()) || r.bookedTo < next) return;
        const hopBild* kopie = bild ? &bild->hops[static_cast<size_t>(next)] : nullptr;
        const fahrstrasse::endeWahl e = ausgang(kopie, b, next);
        if (!e.ok) return;
        tafel_.push_back({b, endeVon(e.ende), {&r, next}, tafel_.size(), kopie});
      };
      pruefen(from, 0);
      for (size_t j = 0; j + 1 < r.hops.size() && static_cast<int64_t>(j) < r.bookedTo; ++j)
        if (r.hops[j].Block != r.from) pruefen(block(j), static_cast<int64_t>(j) + 1);
      // The hops booked later are left from the blocks before them, as the row will ask once
      // they are booked: found now, while the route is walked anyway, their ends wait in the
      // copies. A driving train books on as it enters a block, and all of them at once do so in
      // one tick; that tick then finds the ends here instead of in the map. Only a route with
      // a part to make was copied anew, hops past the booked ones too.
      if (teil && !doppelt)
        for (size_t next = r.bookedTo < 0 ? 0 : static_cast<size_t>(r.bookedTo) + 1;
             next < r.hops.size(); ++next)
          ausgang(&bild->hops[next], next == 0 ? from : block(next - 1),
                  static_cast<int64_t>(next));
      // The long way reads the head, which moves without the copy changing: never kept.
      if (teil && !doppelt) {
        teil->enden.clear();
        for (size_t i = ab; i < tafel_.size(); ++i)
          teil->enden.push_back({tafel_[i].block, tafel_[i].ende, tafel_[i].wahl.idx});
        teil->ziel.reset();
        if (zielEnden_.size() > zieleAb) teil->ziel = zielEnden_.back();
        teil->da = true;
      }
    }
#ifndef NDEBUG
    // Only the debug checks search this row; the slots below answer in any order.
    std::sort(zielEnden_.begin(), zielEnden_.end());
#endif
    // The slots stay where they are from here on: room for every name is made first.
    index_.reservieren(tafel_.size() + zielEnden_.size());
    // Of several routes at one end the one whose train sorts first; of one train's, the first
    // found. Chosen in the slot as the ends come in the order found, so the row needs no
    // sorting: a later end takes the slot only from a train that sorts after its own.
    stellen_.clear();
    for (const eintrag& t : tafel_) {
      hopStelle& st = index_.eintrag(t.block).stelle[static_cast<size_t>(t.ende)];
      if (!st.wahl.route ||
          (st.wahl.route != t.wahl.route && t.wahl.route->trainID < st.wahl.route->trainID))
        st.wahl = t.wahl;
      stellen_.push_back(&st);
    }
    for (const auto& [b, e] : zielEnden_)
      index_.eintrag(b).stelle[static_cast<size_t>(e)].ziel = true;
#ifndef NDEBUG
    // The row sorted by end, and of several at one end the first by train, then as found: each
    // slot holds what that row holds first.
    sortiert_ = tafel_;
    std::sort(sortiert_.begin(), sortiert_.end(), [](const eintrag& a, const eintrag& b) {
      if (vor(a, b)) return true;
      if (vor(b, a)) return false;
      if (const int c = a.wahl.route->trainID.compare(b.wahl.route->trainID); c != 0) return c < 0;
      return a.folge < b.folge;
    });
    sortiert_.erase(std::unique(sortiert_.begin(), sortiert_.end(),
                                [](const eintrag& a, const eintrag& b) {
                                  return a.block == b.block && a.ende == b.ende;
                                }),
                    sortiert_.end());
    for (const eintrag& t : sortiert_) {
      const hopStelle* st = stelle(t.block, t.ende);
      assert(st && st->wahl.route == t.wahl.route && st->wahl.idx == t.wahl.idx);
    }
#endif
    // A kept row is asked in many derivations: the cab records then find the hop's block and
    // the signal beyond it here instead of looking them up in every tick. The hop's copy keeps
    // the block it looked up.
    if (bilder && u.topo)
      for (size_t i = 0; i < tafel_.size(); ++i) {
        const eintrag& t = tafel_[i];
        hopStelle& st = *stellen_[i];
        if (st.blockDa || st.wahl.route != t.wahl.route || st.wahl.idx != t.wahl.idx) continue;
        const routeHop& hop = t.wahl.route->hops[static_cast<size_t>(t.wahl.idx)];
        // With copies every end has the copy of its hop.
        assert(t.hopKopie);
        if (!t.hopKopie->blockDa) {
          auto it = u.topo->find(hop.Block);
          t.hopKopie->block = it != u.topo->end() ? &it->second : nullptr;
          t.hopKopie->blockDa = true;
        }
        st.block = t.hopKopie->block;
        assert(st.block == [&]() -> const follower::FollowerBlock* {
          auto it = u.topo->find(hop.Block);
          return it != u.topo->end() ? &it->second : nullptr;
        }());
        const hopStelle* weiter = stelle(hop.Block, 1 - endeVon(hop.ToEnd));
        st.folge = weiter && weiter->wahl.route ? weiter : nullptr;
        st.blockDa = true;
      }
  }
  // The entry at that block end: null when the row has nothing at the block, one without a
  // route when none leaves by that end.
  const hopStelle* stelle(std::string_view block, int64_t ende) const {
    const enden* p = index_.finden(block);
    return p ? &p->stelle[static_cast<size_t>(endeVon(ende))] : nullptr;
  }
  routeHopWahl finden(std::string_view block, int64_t ende) const {
    const int64_t e = endeVon(ende);
    const hopStelle* p = stelle(block, e);
    const routeHopWahl w = p ? p->wahl : routeHopWahl{};
#ifndef NDEBUG
    auto it = std::lower_bound(sortiert_.begin(), sortiert_.end(), eintrag{block, e, {}, 0}, vor);
    const routeHopWahl sortiert =
        it != sortiert_.end() && it->block == block && it->ende == e ? it->wahl : routeHopWahl{};
    assert(w.route == sortiert.route && w.idx == sortiert.idx);
#endif
    return w;
  }
  // Whether a booked route ends in the block, entered so that it would leave by that end.
  bool zielEnde(std::string_view block, int64_t ende) const {
    const int64_t e = endeVon(ende);
    const enden* p = index_.finden(block);
    const bool ziel = p && p->stelle[static_cast<size_t>(e)].ziel;
    assert(ziel == std::binary_search(zielEnden_.begin(), zielEnden_.end(),
                                      std::pair<std::string_view, int64_t>{block, e}));
    return ziel;
  }
  // Whether a route passes a block twice: then the row depends on more than the copies hold.
  bool doppelt() const { return doppelt_; }
#ifndef NDEBUG
  // Whether `o` answers every question as this row does (debug builds): the entries' places
  // differ between two rows, so the entry beyond counts by its route and hop.
  bool gleichWie(const hopTafel& o) const {
    if (doppelt_ != o.doppelt_ || zielEnden_ != o.zielEnden_ || tafel_.size() != o.tafel_.size() ||
        index_.size() != o.index_.size())
      return false;
    const auto wahlGleich = [](const routeHopWahl& a, const routeHopWahl& b) {
      return a.route == b.route && a.idx == b.idx;
    };
    for (size_t i = 0; i < tafel_.size(); ++i) {
      const eintrag& a = tafel_[i];
      const eintrag& b = o.tafel_[i];
      if (a.block != b.block || a.ende != b.ende || !wahlGleich(a.wahl, b.wahl)) return false;
      const hopStelle* x = stelle(a.block, a.ende);
      const hopStelle* y = o.stelle(b.block, b.ende);
      if (!x || !y || !wahlGleich(x->wahl, y->wahl) || x->block != y->block ||
          x->blockDa != y->blockDa || !x->folge != !y->folge ||
          (x->folge && !wahlGleich(x->folge->wahl, y->folge->wahl)))
        return false;
    }
    for (const auto& [b, e] : zielEnden_)
      if (zielEnde(b, e) != o.zielEnde(b, e)) return false;
    return true;
  }
#endif

 private:
  // The views point into the held routes, which stay as they are while the row is in use, or
  // into the kept copies of them.
  struct eintrag {
    std::string_view block;
    int64_t ende = 0;
    routeHopWahl wahl;
    size_t folge = 0;
    // The copy of its hop; null without copies.
    const hopBild* hopKopie = nullptr;
  };
  static bool vor(const eintrag& a, const eintrag& b) {
    return std::tie(a.block, a.ende) < std::tie(b.block, b.ende);
  }
  // In the order found, several at one end.
  std::vector<eintrag> tafel_;
  // Per entry of `tafel_` its end's slot in `index_`.
  std::vector<hopStelle*> stellen_;
#ifndef NDEBUG
  std::vector<eintrag> sortiert_;
#endif
  // The last booked block end of every route, for the reason of a stop where none leaves; sorted
  // in debug builds, whose checks search it.
  std::vector<std::pair<std::string_view, int64_t>> zielEnden_;
  // Both rows by block, per end: the route and hop of the row above (none: null, -1) and
  // whether a route ends there. Every placed train asks it in every tick; the answer stands in
  // the slot itself, so a lookup reads no entry of the row.
  struct enden {
    std::array<hopStelle, 2> stelle{};
  };
  base::SichtIndex<enden> index_;
  bool doppelt_ = false;
  // The blocks of one route seen so far, while the row is made; kept for its storage.
  std::vector<std::string_view> gesehen_;
};

struct hopTafelMerk::stand {
  uint64_t nummer = 0;
  uint64_t naechste = 0;
  std::shared_ptr<const void> karte;
  const follower::FahrKarte* topo = nullptr;
  std::vector<routeBild> bilder;
  // Beside `bilder`: what each route added to the row; gone with its copy or the map.
  std::vector<routeTeil> teile;
  std::shared_ptr<hopTafel> tafel;
};

hopTafelMerk::hopTafelMerk() : s_(std::make_unique<stand>()) {}
hopTafelMerk::~hopTafelMerk() = default;

void hopTafelMerk::einsetzen(const signalUmfeld& u, const std::shared_ptr<const void>& karte) {
  stand& s = *s_;
  if (!karte || !u.topo || !u.held) {
    s.nummer = 0;
    s.tafel.reset();
    s.karte.reset();
    s.bilder.clear();
    s.teile.clear();
    u.tafel.reset();
    return;
  }
  bool gleich = s.tafel && !s.tafel->doppelt() && s.karte == karte && s.topo == u.topo;
  if (gleich) {
    // The routes are cold by now: the loads of what the comparison reads, started for all of
    // them at once, overlap instead of each route waiting for its own.
    for (const auto& [id, rp] : *u.held)
      if (rp) {
        __builtin_prefetch(&rp->trainID);
        __builtin_prefetch(&rp->bookedTo);
      }
    for (const auto& [id, rp] : *u.held)
      if (rp)
        for (const routeHop& h : rp->hops) {
          __builtin_prefetch(&h.Block);
          __builtin_prefetch(&h.VonEnde);
        }
    // And the copies they are compared with, as cold: what a hop's comparison reads.
    base::bereichVorladen(s.bilder.data(), s.bilder.size() * sizeof(routeBild));
    for (const routeBild& b : s.bilder)
      for (const hopBild& hb : b.hops) base::felderVorladen(hb.Block, hb.Via);
  }
  size_t n = 0;
  // The routes in front found equal to their copies.
  size_t gleichVorn = 0;
  for (const auto& [id, rp] : *u.held) {
    if (!rp) continue;
    gleich = gleich && n < s.bilder.size() && gleichesBild(s.bilder[n], rp);
    if (gleich) ++gleichVorn;
    ++n;
  }
  if (gleich && n == s.bilder.size()) {
    u.tafel = s.tafel;
    return;
  }
  // The old row points into the copies refilled below. Held by nobody else (every holder holds
  // the central lock, as this step does), it is made anew in its own storage.
  std::shared_ptr<hopTafel> alt = std::move(s.tafel);
  if (alt && alt.use_count() != 1) alt.reset();
  // The parts stand for the routes whose copies stand, in the same places and over the same
  // map: the kept names point into the copies.
  const bool teileGelten = n == s.bilder.size() && s.karte == karte && s.topo == u.topo;
  if (s.karte != karte || s.topo != u.topo)
    for (const routeBild& b : s.bilder) hopMerkLeeren(b);
  s.bilder.resize(n);
  s.teile.resize(n);
  size_t k = 0;
  for (const auto& [id, rp] : *u.held) {
    if (!rp) continue;
    if (!teileGelten || (k >= gleichVorn && !gleichesBild(s.bilder[k], rp))) {
      bildFuellen(s.bilder[k], rp);
      s.teile[k].da = false;
    }
    ++k;
  }
  s.karte = karte;
  s.topo = u.topo;
  if (alt) {
    alt->bauen(u, &s.bilder, &s.teile);
    s.tafel = std::move(alt);
  } else {
    s.tafel = std::make_shared<hopTafel>(u, &s.bilder, &s.teile);
  }
  assert(s.tafel->gleichWie(hopTafel(u, &s.bilder)));
  s.nummer = ++s.naechste;
  u.tafel = s.tafel;
}

uint64_t hopTafelMerk::nummer() const { return s_->nummer; }

namespace {

const hopTafel& tafelVon(const signalUmfeld& u) {
  if (!u.tafel) u.tafel = std::make_shared<const hopTafel>(u);
  return *u.tafel;
}

routeHopWahl hopAus(const signalUmfeld& u, const hopTafel* t, const std::string& block,
                    int64_t ende) {
  // Without a held route no end is left: nothing to build.
  if (!u.held || u.held->empty()) return {};
  return (t ? *t : tafelVon(u)).finden(block, ende);
}

// Whether the reason is wanted: the distant aspect reads only the word, so the texts made for
// a block are left unmade.
enum class grundArt { mit, ohne };

// The section limit of the hop whose block `b` is (null: the map has none).
std::pair<bool, double> abschnittLimit(const signalUmfeld& u, const routeHop& hop,
                                       const follower::FollowerBlock* b) {
  if (!u.speed) return {false, 0};
  const double d = nenner(u.speed);
  const double a = u.speed->Layout > 0 ? u.speed->Layout * kKmhZuCmS / d : 0;
  double lim = u.weichenLimitCmS ? u.weichenLimitCmS(hop) : 0;
  if (lim < 0) lim = 0;
  if (b && b->MaxKmh && *b->MaxKmh > 0) {
    const double m = *b->MaxKmh * kKmhZuCmS / d;
    if (lim == 0 || lim > m) lim = m;
  }
  if (const double e = u.stationLimitCmS ? u.stationLimitCmS(hop.Block) : 0; e > 0)
    if (lim == 0 || lim > e) lim = e;
  if (lim <= 0) return {false, 0};
  if (a <= 0) return {true, lim};
  return {a > lim, lim};
}

const follower::FollowerBlock* blockIn(const signalUmfeld& u, const std::string& block) {
  if (!u.topo) return nullptr;
  auto it = u.topo->find(block);
  return it != u.topo->end() ? &it->second : nullptr;
}

// Whether the block of the hop of entry `st` is occupied in `belegt`. The tree's nodes are cold
// in every tick; while the engine's occupancy sight says the block neither came nor went since
// the entry last asked, the kept answer stands.
bool hopBelegt(const follower::BlockBelegung& belegt, const hopStelle& st,
               const std::string& block) {
  const auto suche = [&] {
    auto it = belegt.find(block);
    return it != belegt.end() && it->second;
  };
  const bool b = follower::BloeckeSicht::belegtGemerkt(
      belegt, st.belegt, st.belegtStand, [&block] { return follower::BloeckeSicht::zeichen(block); },
      suche);
  assert(b == suche());
  return b;
}

// The main aspect at the block end whose entry of `tafel` is `st` (null: none there).
hauptBegriff hauptAn(const signalUmfeld& u, const hopTafel& tafel, const hopStelle* st,
                     const std::string& block, [[maybe_unused]] int64_t ende, grundArt art) {
  const routeHopWahl w = st ? st->wahl : routeHopWahl{};
  const bool mitGrund = art == grundArt::mit;
  if (!w.route) {
    if (!mitGrund) return {"halt", {}, nullptr, -1};
    // Asked with the reason, `st` is the end's own entry: it knows whether a route ends there.
    assert(st == tafel.stelle(block, ende));
    const bool ziel = st && st->ziel;
    assert(ziel == tafel.zielEnde(block, ende));
    return {"halt", ziel ? zielText(u, block) : kKeineStrasse, nullptr, -1};
  }
  const heldRoute& r = *w.route;
  const hauptBefund befund{&u, &tafel, st};
  auto halt = [&](grundText grund) {
    return hauptBegriff{"halt", std::move(grund), &r, w.idx, befund};
  };
  const routeHop& hop = r.hops[static_cast<size_t>(w.idx)];
  // The block's name only for a reason that is wanted.
  auto blockGrund = [&](const char* warum) {
    return mitGrund ? grundText(label(u, hop.Block) + warum) : grundText();
  };
  if (r.confirmedTo < w.idx) return halt(kNichtGestellt);
  if (r.headHop >= w.idx) return halt("Zug hat das Signal bereits passiert");
  const follower::FollowerBlock* b = st->blockDa ? st->block : blockIn(u, hop.Block);
  assert(b == blockIn(u, hop.Block));
  if (b && b->Locked) return halt(blockGrund(" ist gesperrt"));
  if (u.belegt && hopBelegt(*u.belegt, *st, hop.Block)) return halt(blockGrund(" ist belegt"));
  if (!u.kurzschlussMelden && u.stromlos && u.stromlos(hop.Block))
    return halt(blockGrund(" hat keinen Fahrstrom"));
  if (u.auskunftHalt)
    if (std::string text = u.auskunftHalt(hop); !text.empty()) return halt(std::move(text));
  if (u.vorDurchfahrblockHalt && u.vorDurchfahrblockHalt(r, w.idx, b)) return halt(kNichtGestellt);
  if (r.rangier) return {"rangier", "", &r, w.idx, befund};
  hauptBefund mitLimit = befund;
  mitLimit.limitHop = &hop;
  mitLimit.limit = abschnittLimit(u, hop, b);
  return {mitLimit.limit.first ? "langsam" : "fahrt", "", &r, w.idx, mitLimit};
}

hauptBegriff hauptMit(const signalUmfeld& u, const hopTafel* t, const std::string& block,
                      int64_t ende, grundArt art = grundArt::mit) {
  if (!u.held || u.held->empty()) return {"halt", kKeineStrasse, nullptr, -1};
  const hopTafel& tafel = t ? *t : tafelVon(u);
  return hauptAn(u, tafel, tafel.stelle(block, ende), block, ende, art);
}

// `befund`: what the aspect of the signal before found; its limit stands when it is this hop's.
double kmhAus(const signalUmfeld& u, const routeHop& hop, const hauptBefund* befund = nullptr) {
  const bool bekannt = befund && befund->umfeld == &u && befund->limitHop == &hop;
  const auto [begrenzt, cmS] = bekannt ? befund->limit : signalAbschnittLimitCmS(u, hop);
  assert(!bekannt || (begrenzt == signalAbschnittLimitCmS(u, hop).first &&
                      std::bit_cast<uint64_t>(cmS) ==
                          std::bit_cast<uint64_t>(signalAbschnittLimitCmS(u, hop).second)));
  if (!begrenzt || cmS <= 0) return 0;
  return cmS * nenner(u.speed) * 3600 / 100000;
}

// As `hauptKmhMit` at the block end `h` was made for, from what it found.
double hauptKmhVon(const signalUmfeld& u, const hauptBegriff& h) {
  if (!h.route) return 0;
  return kmhAus(u, h.route->hops[static_cast<size_t>(h.idx)], &h.befund);
}

double hauptKmhMit(const signalUmfeld& u, const hopTafel* t, const std::string& block,
                   int64_t ende) {
  if (!u.held) return 0;
  const routeHopWahl w = hopAus(u, t, block, ende);
  if (!w.route || w.idx < 0 || w.idx >= static_cast<int64_t>(w.route->hops.size())) return 0;
  return kmhAus(u, w.route->hops[static_cast<size_t>(w.idx)]);
}

// One block end as the derivation sees it.
struct endeStand {
  hauptBegriff h;
  double kmh = 0;
  bool traegt = false;
  bool sperre = false;
};

}  // namespace

namespace {

// The distant word of a main aspect, as `vorVonHaupt`, without a string made.
std::string_view vorWort(std::string_view haupt) {
  if (haupt == "fahrt") return "vrFahrt";
  if (haupt == "langsam") return "vrLangsam";
  if (haupt == "rangier") return "vrDunkel";
  return "vrHalt";
}

}  // namespace

std::string blockEndeKey(const std::string& block, int64_t ende) {
  return block + (ende != 0 ? "|1" : "|0");
}

std::string vorVonHaupt(std::string_view haupt) { return std::string(vorWort(haupt)); }

routeHopWahl signalHop(const signalUmfeld& u, const std::string& block, int64_t ende) {
  return hopAus(u, nullptr, block, ende);
}

std::string signalZielGrund(const signalUmfeld& u, const std::string& block, int64_t ende) {
  return std::string(zielGrund(u, block, ende).text());
}

hauptBegriff signalHauptBegriff(const signalUmfeld& u, const std::string& block, int64_t ende) {
  return hauptMit(u, nullptr, block, ende);
}

const hopStelle* signalStelle(const signalUmfeld& u, std::string_view block, int64_t ende) {
  if (!u.held || u.held->empty()) return nullptr;
  return tafelVon(u).stelle(block, ende);
}

hauptBegriff signalHauptBegriffAn(const signalUmfeld& u, const hopStelle* stelle,
                                  const std::string& block, int64_t ende) {
  if (!u.held || u.held->empty()) return {"halt", kKeineStrasse, nullptr, -1};
  const hopTafel& tafel = tafelVon(u);
  assert(stelle == tafel.stelle(block, ende));
  return hauptAn(u, tafel, stelle, block, ende, grundArt::mit);
}

void stelleVorladen(const hopStelle* stelle) {
  if (!stelle) return;
  // The entry may lie across two lines.
  __builtin_prefetch(stelle);
  __builtin_prefetch(reinterpret_cast<const char*>(stelle) + sizeof *stelle - 1);
}

namespace {

// What the main aspect reads of the hop's block: whether it is locked and its limit, and, for
// the check before a pass-through block, whether it is one; they lie in three lines.
void blockVorladen(const hopStelle* stelle) {
  if (!stelle->blockDa || !stelle->block) return;
  const follower::FollowerBlock* b = stelle->block;
  __builtin_prefetch(&b->Locked);
  __builtin_prefetch(&b->MustChain);
  __builtin_prefetch(&b->Einspur);
}

// The hop itself: its block, turnouts and, at its end, the passing-loop mark.
void hopVorladen(const hopStelle* stelle) {
  const heldRoute* r = stelle->wahl.route;
  if (!r || stelle->wahl.idx < 0 || stelle->wahl.idx >= static_cast<int64_t>(r->hops.size()))
    return;
  const routeHop& hop = r->hops[static_cast<size_t>(stelle->wahl.idx)];
  __builtin_prefetch(&hop.Block);
  __builtin_prefetch(&hop.AuswegPasst);
}

}  // namespace

void stelleFolgeVorladen(const hopStelle* stelle) {
  if (!stelle) return;
  if (const heldRoute* r = stelle->wahl.route) {
    __builtin_prefetch(&r->confirmedTo);
    __builtin_prefetch(&r->headHop);
    __builtin_prefetch(&r->rangier);
    __builtin_prefetch(&r->hops);
  }
  blockVorladen(stelle);
  stelleVorladen(stelle->folge);
}

void stelleHopVorladen(const hopStelle* stelle) {
  if (!stelle) return;
  hopVorladen(stelle);
  if (const hopStelle* folge = stelle->folge) {
    blockVorladen(folge);
    hopVorladen(folge);
  }
}

const routeHop* stelleHop(const hopStelle* stelle, const follower::FollowerBlock*& block) {
  if (!stelle || !stelle->blockDa || !stelle->wahl.route) return nullptr;
  block = stelle->block;
  return &stelle->wahl.route->hops[static_cast<size_t>(stelle->wahl.idx)];
}

namespace {

// The end's entry holds both the route leaving and whether one ends there.
bool ohneStrasse(const hopStelle* st) { return !st || (!st->wahl.route && !st->ziel); }

}  // namespace

bool signalOhneStrasse(const signalUmfeld& u, const std::string& block, int64_t ende) {
  if (!u.held || u.held->empty()) return true;
  const hopTafel& tafel = tafelVon(u);
  // One probe answers both.
  const bool ohne = ohneStrasse(tafel.stelle(block, ende));
  assert(ohne == (!tafel.finden(block, ende).route && !tafel.zielEnde(block, ende)));
  return ohne;
}

bool signalOhneStrasseAn(const signalUmfeld& u, const hopStelle* stelle, const std::string& block,
                         int64_t ende) {
  assert(stelle == signalStelle(u, block, ende));
  const bool ohne = ohneStrasse(stelle);
  assert(ohne == signalOhneStrasse(u, block, ende));
  (void)u, (void)block, (void)ende;
  return ohne;
}

std::pair<bool, double> signalAbschnittLimitCmS(const signalUmfeld& u, const routeHop& hop) {
  if (!u.speed) return {false, 0};
  return abschnittLimit(u, hop, blockIn(u, hop.Block));
}

double signalHauptKmh(const signalUmfeld& u, const std::string& block, int64_t ende) {
  return hauptKmhMit(u, nullptr, block, ende);
}

namespace {

#ifndef NDEBUG
// The derivation as made from nothing, for the debug check of the one below that reuses what
// the last tick left.
void signaleFrisch(const signalUmfeld& u, const std::vector<FollowerSignal>& signale,
                    const std::map<std::string, signalHandSperre>& handSperren,
                    const SignalMap& hand, base::Time now, signalStaende& st) {
  if (signale.empty()) {
    if (!st.signale.empty()) {
      st.signale.clear();
      st.signaleDirty = true;
    }
    st.signalFahrtSeit.clear();
    return;
  }
  const hopTafel& tafel = tafelVon(u);
  std::map<std::string, endeStand> enden;
  for (const FollowerSignal& s : signale) {
    if (s.Art == "vor") continue;
    const std::string key = blockEndeKey(s.Block, s.EndIdx);
    auto [it, neu] = enden.try_emplace(key);
    endeStand& e = it->second;
    if (s.Art != "sperr") e.traegt = true;
    if (!neu) continue;
    e.h = hauptMit(u, &tafel, s.Block, s.EndIdx);
    e.kmh = hauptKmhVon(u, e.h);
    assert(std::bit_cast<uint64_t>(e.kmh) ==
           std::bit_cast<uint64_t>(hauptKmhMit(u, &tafel, s.Block, s.EndIdx)));
    if (auto h = handSperren.find(key); h != handSperren.end())
      e.sperre = !(h->second.NurZug && e.h.route && e.h.route->rangier);
  }

  // Proceed-since times follow the aspects with the manual locks applied.
  for (auto it = st.signalFahrtSeit.begin(); it != st.signalFahrtSeit.end();) {
    auto e = enden.find(it->first);
    if (e == enden.end() || e->second.sperre || e->second.h.begriff == "halt") {
      it = st.signalFahrtSeit.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [key, e] : enden)
    if (!e.sperre && e.h.begriff != "halt") st.signalFahrtSeit.try_emplace(key, now);

  SignalMap neu;
  for (const FollowerSignal& s : signale) {
    SignalStand r;
    r.ID = s.ID;
    const std::string key = blockEndeKey(s.Block, s.EndIdx);
    auto e = enden.find(key);
    if (s.Art == "vor") {
      if (e != enden.end()) {
        r.Vor = vorVonHaupt(e->second.h.begriff);
        r.VorKmh = e->second.kmh;
      } else {
        // No main signal at this end: the distant signal tells why it expects a stop.
        const hauptBegriff h = hauptMit(u, &tafel, s.Block, s.EndIdx);
        r.Vor = vorVonHaupt(h.begriff);
        r.VorKmh = hauptKmhVon(u, h);
        assert(std::bit_cast<uint64_t>(r.VorKmh) ==
               std::bit_cast<uint64_t>(hauptKmhMit(u, &tafel, s.Block, s.EndIdx)));
        r.Grund = h.grund;
      }
    } else if (e != enden.end()) {
      r.Haupt = e->second.h.begriff;
      r.Grund = e->second.h.grund;
      r.Kmh = e->second.kmh;
      if (s.Art == "kombi") {
        if (r.Haupt == "halt" || r.Haupt == "rangier") {
          r.Vor = "vrDunkel";
        } else {
          r.Vor = "vrHalt";
          const routeHopWahl w = tafel.finden(s.Block, s.EndIdx);
          if (w.route)
            for (size_t i = static_cast<size_t>(w.idx); i < w.route->hops.size(); ++i) {
              const routeHop& h = w.route->hops[i];
              auto n = enden.find(blockEndeKey(h.Block, h.ToEnd == 1 ? 0 : 1));
              if (n == enden.end() || !n->second.traegt) continue;
              r.Vor = vorVonHaupt(n->second.h.begriff);
              r.VorKmh = n->second.kmh;
              break;
            }
        }
      }
    }
    if (auto h = hand.find(s.ID); h != hand.end()) {
      r = h->second;
      r.ID = s.ID;
    }
    neu[s.ID] = std::move(r);
  }
  st.signale = std::move(neu);
  if (st.signale != st.signaleSent) st.signaleDirty = true;
}
#endif

// Block id + "|1" or "|0" into `aus`, in its storage.
void blockEndeKeyIn(std::string& aus, const std::string& block, int64_t ende) {
  aus.assign(block);
  aus += ende != 0 ? "|1" : "|0";
}

// A block end of the signal list as the derivation numbered `runde` saw it.
struct endeMerk {
  uint64_t runde = 0;
  endeStand e;
};

}  // namespace

void signaleUpdate(const signalUmfeld& u, const std::vector<FollowerSignal>& signale,
                   const std::map<std::string, signalHandSperre>& handSperren,
                   const SignalMap& hand, base::Time now, signalStaende& st) {
#ifndef NDEBUG
  signalStaende frisch = st;
  signaleFrisch(u, signale, handSperren, hand, now, frisch);
#endif
  if (signale.empty()) {
    if (!st.signale.empty()) {
      st.signale.clear();
      st.signaleDirty = true;
    }
    st.signalFahrtSeit.clear();
    return;
  }
  // Without a held route no end is left: the empty row answers as a built one would.
  static const hopTafel keineStrassen{signalUmfeld{}};
  const hopTafel& tafel = u.held && !u.held->empty() ? tafelVon(u) : keineStrassen;
  // The block ends, their keys and the records are written over in place: a layout whose
  // signals stand makes no block on the heap in a tick. Kept by the engine's thread for their
  // storage; an entry counts only in the derivation that wrote it.
  thread_local std::map<std::string, endeMerk> enden;
  thread_local uint64_t runden = 0;
  thread_local std::string key;
  const uint64_t runde = ++runden;
  size_t endenJetzt = 0;
  const auto jetzt = [&](const std::string& k) -> const endeStand* {
    auto it = enden.find(k);
    return it != enden.end() && it->second.runde == runde ? &it->second.e : nullptr;
  };
  for (const FollowerSignal& s : signale) {
    if (s.Art == "vor") continue;
    blockEndeKeyIn(key, s.Block, s.EndIdx);
    auto it = enden.find(key);
    if (it == enden.end()) it = enden.try_emplace(key).first;
    endeMerk& m = it->second;
    const bool neu = m.runde != runde;
    endeStand& e = m.e;
    if (neu) {
      m.runde = runde;
      ++endenJetzt;
      e.traegt = false;
      e.sperre = false;
    }
    if (s.Art != "sperr") e.traegt = true;
    if (!neu) continue;
    e.h = hauptMit(u, &tafel, s.Block, s.EndIdx);
    e.kmh = hauptKmhVon(u, e.h);
    assert(std::bit_cast<uint64_t>(e.kmh) ==
           std::bit_cast<uint64_t>(hauptKmhMit(u, &tafel, s.Block, s.EndIdx)));
    if (!handSperren.empty())
      if (auto h = handSperren.find(key); h != handSperren.end())
        e.sperre = !(h->second.NurZug && e.h.route && e.h.route->rangier);
  }
  // The ends of an earlier list go.
  if (enden.size() != endenJetzt)
    std::erase_if(enden, [runde](const auto& e) { return e.second.runde != runde; });

  // Proceed-since times follow the aspects with the manual locks applied.
  for (auto it = st.signalFahrtSeit.begin(); it != st.signalFahrtSeit.end();) {
    const endeStand* e = jetzt(it->first);
    if (!e || e->sperre || e->h.begriff == "halt") {
      it = st.signalFahrtSeit.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [k, m] : enden)
    if (!m.e.sperre && m.e.h.begriff != "halt") st.signalFahrtSeit.try_emplace(k, now);

  // Each record is made in one kept record and written over the map's when it differs.
  thread_local SignalStand r;
  thread_local std::vector<const SignalMap::value_type*> gesetzt;
  gesetzt.clear();
  for (const FollowerSignal& s : signale) {
    r.ID = s.ID;
    r.Haupt.clear();
    r.Vor.clear();
    r.Grund.clear();
    r.Kmh = 0;
    r.VorKmh = 0;
    blockEndeKeyIn(key, s.Block, s.EndIdx);
    const endeStand* e = jetzt(key);
    if (s.Art == "vor") {
      if (e) {
        r.Vor = vorWort(e->h.begriff);
        r.VorKmh = e->kmh;
      } else {
        // No main signal at this end: the distant signal tells why it expects a stop.
        const hauptBegriff h = hauptMit(u, &tafel, s.Block, s.EndIdx);
        r.Vor = vorWort(h.begriff);
        r.VorKmh = hauptKmhVon(u, h);
        assert(std::bit_cast<uint64_t>(r.VorKmh) ==
               std::bit_cast<uint64_t>(hauptKmhMit(u, &tafel, s.Block, s.EndIdx)));
        r.Grund = h.grund.text();
      }
    } else if (e) {
      r.Haupt = e->h.begriff;
      r.Grund = e->h.grund.text();
      r.Kmh = e->kmh;
      if (s.Art == "kombi") {
        if (r.Haupt == "halt" || r.Haupt == "rangier") {
          r.Vor = "vrDunkel";
        } else {
          r.Vor = "vrHalt";
          const routeHopWahl w = tafel.finden(s.Block, s.EndIdx);
          if (w.route)
            for (size_t i = static_cast<size_t>(w.idx); i < w.route->hops.size(); ++i) {
              const routeHop& h = w.route->hops[i];
              blockEndeKeyIn(key, h.Block, h.ToEnd == 1 ? 0 : 1);
              const endeStand* n = jetzt(key);
              if (!n || !n->traegt) continue;
              r.Vor = vorWort(n->h.begriff);
              r.VorKmh = n->kmh;
              break;
            }
        }
      }
    }
    if (auto h = hand.find(s.ID); h != hand.end()) {
      r = h->second;
      r.ID = s.ID;
    }
    auto it = st.signale.find(s.ID);
    if (it == st.signale.end()) it = st.signale.try_emplace(s.ID).first;
    if (!(it->second == r)) it->second = r;
    gesetzt.push_back(&*it);
  }
  // The records of signals no longer listed go; a list that names one id twice writes it twice.
  if (gesetzt.size() != st.signale.size()) {
    std::sort(gesetzt.begin(), gesetzt.end(), std::less<>());
    gesetzt.erase(std::unique(gesetzt.begin(), gesetzt.end()), gesetzt.end());
    if (gesetzt.size() != st.signale.size())
      std::erase_if(st.signale, [](const SignalMap::value_type& e) {
        return !std::binary_search(gesetzt.begin(), gesetzt.end(), &e, std::less<>());
      });
  }
  if (st.signale != st.signaleSent) st.signaleDirty = true;
  assert(st.signale == frisch.signale);
  assert(st.signalFahrtSeit == frisch.signalFahrtSeit);
  assert(st.signaleDirty == frisch.signaleDirty);
}

bool fahrreglerBegriffSetzen(const signalUmfeld& u, const std::vector<FollowerSignal>& signale,
                             const fahrerBegriffFn& fuerFahrer, const haltRestFn& haltRest,
                             const std::string& train, const std::string& block, int64_t ende,
                             double posCm, follower::FahrreglerBegriff& f) {
  const follower::FollowerBlock* b = nullptr;
  if (u.topo)
    if (auto it = u.topo->find(block); it != u.topo->end()) b = &it->second;
  return fahrreglerBegriffSetzen(u, signale, fuerFahrer, haltRest, train, block, b, ende, posCm, f);
}

const FollowerSignal* signalAnEnde(const std::vector<FollowerSignal>& signale,
                                   std::string_view block, int64_t ende) {
  for (const FollowerSignal& s : signale)
    if (s.Block == block && endeVon(s.EndIdx) == ende && s.Art != "vor") return &s;
  return nullptr;
}

void signalOrte::bauen(const std::vector<FollowerSignal>& signale) {
  signale_ = &signale;
  folge_.resize(signale.size());
  for (size_t i = 0; i < signale.size(); ++i) folge_[i] = static_cast<uint32_t>(i);
  // By block, and within a block in the list's order.
  std::stable_sort(folge_.begin(), folge_.end(), [&signale](uint32_t a, uint32_t b) {
    return signale[a].Block < signale[b].Block;
  });
  index_.leeren();
  index_.reservieren(signale.size());
  for (size_t i = 0; i < folge_.size();) {
    size_t j = i + 1;
    while (j < folge_.size() && signale[folge_[j]].Block == signale[folge_[i]].Block) ++j;
    index_.eintrag(signale[folge_[i]].Block) = {static_cast<uint32_t>(i), static_cast<uint32_t>(j)};
    i = j;
  }
}

std::span<const uint32_t> signalOrte::an(std::string_view block) const {
  const std::pair<uint32_t, uint32_t>* p = index_.finden(block);
  if (!p) return {};
  return std::span<const uint32_t>(folge_).subspan(p->first, p->second - p->first);
}

const FollowerSignal* signalOrte::anEnde(std::string_view block, int64_t ende) const {
  const FollowerSignal* gefunden = nullptr;
  for (const uint32_t i : an(block)) {
    const FollowerSignal& s = (*signale_)[i];
    if (endeVon(s.EndIdx) == ende && s.Art != "vor") {
      gefunden = &s;
      break;
    }
  }
  assert(!signale_ || gefunden == signalAnEnde(*signale_, block, ende));
  return gefunden;
}

bool fahrreglerBegriffSetzen(const signalUmfeld& u, const std::vector<FollowerSignal>& signale,
                             const fahrerBegriffFn& fuerFahrer, const haltRestFn& haltRest,
                             const std::string& train, const std::string& block,
                             const follower::FollowerBlock* blockDaten, int64_t ende, double posCm,
                             follower::FahrreglerBegriff& f) {
  return fahrreglerBegriffSetzen(u, signalAnEnde(signale, block, ende), fuerFahrer, haltRest, train,
                                 block, blockDaten, ende, posCm, f);
}

namespace {

// The main aspect at the end by which the hop behind `h` leaves its block, for the distant word:
// from the kept row's entry that `h` came from, when it is this derivation's.
hauptBegriff vorHaupt(const signalUmfeld& u, const hauptBegriff& h, const routeHop& hop) {
  const int64_t ende = 1 - endeVon(hop.ToEnd);
  const hopStelle* st = h.befund.stelle;
  if (h.befund.umfeld != &u || !st || !st->blockDa || h.befund.tafel != u.tafel.get() ||
      st->wahl.route != h.route || st->wahl.idx != h.idx)
    return hauptMit(u, nullptr, hop.Block, ende, grundArt::ohne);
  assert(st->folge == h.befund.tafel->stelle(hop.Block, ende) ||
         (!st->folge && !h.befund.tafel->finden(hop.Block, ende).route));
  return hauptAn(u, *h.befund.tafel, st->folge, hop.Block, ende, grundArt::ohne);
}

}  // namespace

bool fahrreglerBegriffSetzen(const signalUmfeld& u, const FollowerSignal* signal,
                             const fahrerBegriffFn& fuerFahrer, const haltRestFn& haltRest,
                             const std::string& train, const std::string& block,
                             const follower::FollowerBlock* blockDaten, int64_t ende, double posCm,
                             follower::FahrreglerBegriff& f) {
  const hauptBegriff h = fuerFahrer ? fuerFahrer(block, ende) : signalHauptBegriff(u, block, ende);
  double kmh = 0;
  std::string_view vor;
  if (h.begriff == "halt") {
    vor = "vrDunkel";
  } else if (h.route && h.idx >= 0 && h.idx < static_cast<int64_t>(h.route->hops.size())) {
    const routeHop& hop = h.route->hops[static_cast<size_t>(h.idx)];
    kmh = kmhAus(u, hop, &h.befund);
    if (h.route->rangier) {
      const double r = u.speed && u.speed->Rangier > 0 ? u.speed->Rangier : 40;
      if (r > 0 && (kmh == 0 || kmh > r)) kmh = r;
      vor = "vrDunkel";
    } else {
      vor = vorWort(vorHaupt(u, h, hop).begriff);
    }
  } else {
    vor = "vrHalt";
  }
  // Every member named: a new one does not compile until it is written here (or left to the
  // caller, as the dwell, departure and limit parts).
  auto& [Train, Block, End, Haupt, Vor, Grund, SignalID, SignalName, Kmh, StreckeKmh, HaltCm,
         SignalCm, DwellMs, DwellTotalS, Bahnhof, Grenze, Uhr] = f;
  (void)DwellMs, (void)DwellTotalS, (void)Bahnhof, (void)Grenze, (void)Uhr;
  (void)StreckeKmh, (void)HaltCm, (void)SignalCm;
  bool anders = false;
  setzenMerken(Train, train, anders);
  setzenMerken(Block, block, anders);
  setzenMerken(End, ende, anders);
  setzenMerken(Haupt, h.begriff, anders);
  setzenMerken(Vor, vor, anders);
  setzenMerken(Grund, h.grund.text(), anders);
  setzenMerken(SignalID, signal ? std::string_view(signal->ID) : std::string_view(), anders);
  setzenMerken(SignalName, signal ? std::string_view(signal->Name) : std::string_view(), anders);
  setzenMerken(Kmh, kmh, anders);
  return fahrreglerBegriffAbstaendeSetzen(u, signal, haltRest, blockDaten, ende, posCm, f) ||
         anders;
}

bool fahrreglerBegriffAbstaendeSetzen(const signalUmfeld& u, const FollowerSignal* signal,
                                      const haltRestFn& haltRest,
                                      const follower::FollowerBlock* blockDaten, int64_t ende,
                                      double posCm, follower::FahrreglerBegriff& f) {
  double haltCm = 0;
  if (blockDaten && haltRest) haltCm = haltRest(*blockDaten, ende, posCm);
  bool anders = false;
  setzenMerken(f.StreckeKmh, u.speed ? u.speed->Layout : 0.0, anders);
  // The distances travel in their own push.
  f.HaltCm = haltCm;
  f.SignalCm = signal ? haltCm + signal->HauptAbstandCm : 0;
  return anders;
}

bool fahrbegriffZusatzSetzen(follower::FahrreglerBegriff& f, int64_t dwellMs,
                             std::string_view bahnhof, double dwellTotalS,
                             const follower::AbfahrtUhr& uhr, const follower::TempoGrenze& grenze) {
  bool anders = abfahrtStufe(f.Uhr.AbfahrtMs) != abfahrtStufe(uhr.AbfahrtMs);
  f.DwellMs = dwellMs;
  f.Uhr.AbfahrtMs = uhr.AbfahrtMs;
  setzenMerken(f.Uhr.AbfahrtS, uhr.AbfahrtS, anders);
  setzenMerken(f.Bahnhof, bahnhof, anders);
  setzenMerken(f.DwellTotalS, dwellTotalS, anders);
  // Copied whole, so no number of the limit stands in for an equal one; mostly empty.
  anders = anders || !(f.Grenze == grenze);
  f.Grenze = grenze;
  return anders;
}

follower::FahrreglerBegriff fahrreglerBegriff(const signalUmfeld& u,
                                              const std::vector<FollowerSignal>& signale,
                                              const fahrerBegriffFn& fuerFahrer,
                                              const haltRestFn& haltRest, const std::string& train,
                                              const std::string& block, int64_t ende, double posCm,
                                              std::string grundPuffer) {
  follower::FahrreglerBegriff f;
  // The reason goes into the given block.
  f.Grund = std::move(grundPuffer);
  f.Grund.clear();
  fahrreglerBegriffSetzen(u, signale, fuerFahrer, haltRest, train, block, ende, posCm, f);
  return f;
}

int64_t abfahrtStufe(int64_t ms) { return ms > 0 ? (ms - 1) / 5000 + 1 : ms; }

namespace {

// The members that count for a broadcast, compared in place: the comparison runs for every
// train in every tick. The binding names every member, so a new one does not compile until it
// is sorted in here.
auto zaehlt(const follower::FahrreglerBegriff& f) {
  const auto& [Train, Block, End, Haupt, Vor, Grund, SignalID, SignalName, Kmh, StreckeKmh, HaltCm,
               SignalCm, DwellMs, DwellTotalS, Bahnhof, Grenze, Uhr] = f;
  const auto& [AbfahrtMs, AbfahrtS] = Uhr;
  // The distances travel in their own push; the dwell and the departure step are compared by
  // the callers.
  (void)HaltCm, (void)SignalCm, (void)DwellMs, (void)AbfahrtMs;
  return std::tie(Train, Block, End, Haupt, Vor, Grund, SignalID, SignalName, Kmh, StreckeKmh,
                  DwellTotalS, Bahnhof, Grenze, AbfahrtS);
}

bool gleichOhneDwell(const follower::FahrreglerBegriff& a, const follower::FahrreglerBegriff& b) {
  return abfahrtStufe(a.Uhr.AbfahrtMs) == abfahrtStufe(b.Uhr.AbfahrtMs) && zaehlt(a) == zaehlt(b);
}

// Both maps are sorted by address: side by side, without a search per record.
template <class Gleich>
bool mapsGleich(const Fahrbegriffe& a, const Fahrbegriffe& b, Gleich gleich) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || !gleich(i->second, j->second)) return false;
  return true;
}

}  // namespace

bool fahrbegriffGleich(const follower::FahrreglerBegriff& a, const follower::FahrreglerBegriff& b) {
  return gleichOhneDwell(a, b) && dwellGleich(a.DwellMs, b.DwellMs);
}

bool fahrbegriffTextGleich(const follower::FahrreglerBegriff& a,
                           const follower::FahrreglerBegriff& b) {
  return gleichOhneDwell(a, b);
}

bool fahrbegriffeGleich(const Fahrbegriffe& a, const Fahrbegriffe& b) {
  return mapsGleich(a, b, fahrbegriffGleich);
}

bool fahrbegriffeTextGleich(const Fahrbegriffe& a, const Fahrbegriffe& b) {
  return mapsGleich(a, b, gleichOhneDwell);
}

bool fahrbegriffeDwellGleich(const Fahrbegriffe& a, const Fahrbegriffe& b) {
  return mapsGleich(a, b,
                    [](const follower::FahrreglerBegriff& x, const follower::FahrreglerBegriff& y) {
                      return dwellGleich(x.DwellMs, y.DwellMs);
                    });
}

void dwellStaendeSetzen(const Fahrbegriffe& a, DwellStaende& aus) {
  aus.clear();
  aus.reserve(a.size());
  for (const auto& [adresse, f] : a) aus.emplace_back(adresse, f.DwellMs);
}

bool fahrbegriffeDwellGleich(const DwellStaende& a, const Fahrbegriffe& b) {
  if (a.size() != b.size()) return false;
  auto j = b.begin();
  for (const auto& [adresse, dwellMs] : a) {
    if (adresse != j->first || !dwellGleich(dwellMs, j->second.DwellMs)) return false;
    ++j;
  }
  return true;
}

}  // namespace talvor::signale
