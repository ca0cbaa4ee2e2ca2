// The node devices' send funnel: every node command to a switching controller passes here, so
// the device's queue model stays loaded, sends in flight are counted for the watch, a failed
// send is remembered as unsure, and an acknowledged one is queued and, for a turnout, booked.
// Also the turnout aspects of node devices and the switching-time diagnostics.
//
// Locking: the book's mutex guards models, send states and load failures; it is never held
// while a transmission runs or a model loads. The central lock is taken alone.
#include <algorithm>
#include <cassert>

#include "base/format.h"
#include "base/json_record.h"
#include "base/stapel.h"
#include "base/text_trim.h"
#include "gleisgeometrie/weichen.h"
#include "server/antwort.h"
#include "server/pravik/pravik.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace sm = stellmodell;

// --- Expectations ---

std::string pvEigenErwartung::erklaert(int64_t ist, base::Time jetzt) const {
  // The returned word tells why a reading `ist` may differ from the aspect commanded here. An
  // empty string means there is nothing to explain or no explanation: the reading matches the
  // command, more than kPvErklaertFrist has passed since `um`, or none of the cases below fits.
  // The first matching case decides.
  if (jetzt.sub(um) > kPvErklaertFrist || ist == befohlen) return "";
  // The node kept its former target, which is plausible for a node without a command of its own,
  // and also for one that is not known.
  if (leer && ist == vorher) return "leer";
  // For nodes that fall back by themselves, a reading of 0 is the end of a normal cycle.
  if (selbstZurueck && ist == 0) return "zurueck";
  // With a known count, a command past the end is expected to stop at the last aspect: with 4
  // aspects, command 6 and reading 3 give "begrenzt", while reading 2 gives an empty string.
  if (aspekte > 0) return befohlen >= aspekte && ist == aspekte - 1 ? "begrenzt" : "";
  // Without a count, a lower reading above 0 has to do: command 5 and reading 2 give "begrenzt".
  // Command 1 can never match, as nothing lies between 0 and 1.
  if (aspekte == 0) return !leer && befohlen >= 2 && ist > 0 && ist < befohlen ? "begrenzt" : "";
  return "";
}

// --- Funnel ---

base::Result<void> Weichen::pvKnotenSenden(int64_t addr, int64_t aspekt,
                                           const std::string& turnoutId,
                                           const std::function<base::Result<void>()>& senden,
                                           const drv::Device& dev) {
  // This must come before the send is counted below. Were `laufend` already raised, pvModellBereit
  // would take this very send for an overlapping one and mark each freshly loaded model as stale.
  pvModellBereit(dev);
  const std::string& id = dev.ID;
  // The marker is shared between this call and the model's list. A reload moves the list into the
  // new model, so the marker stays valid even if the model is replaced during the send.
  std::shared_ptr<sm::pvUnterwegs> unterwegs;
  base::Time t0;
  {
    base::MutexLock lock(stellzeit.mu);
    pvSendeStand& z = stellzeit.senden[id];
    // `gen` rises at the start and at the end of a send, `laufend` only while one runs.
    // pvModellBereit needs both to notice a send that overlaps its load.
    ++z.gen;
    ++z.laufend;
    t0 = s_.clock().now();
    if (auto m = stellzeit.pv.find(id); m != stellzeit.pv.end()) {
      unterwegs = std::make_shared<sm::pvUnterwegs>(sm::pvUnterwegs{.ab = t0, .gescheitert = {}});
      m->second.unterwegs.push_back(unterwegs);
    }
  }
  // Every way out ends the send, an exception included, so that no send stays counted and
  // silences the watch.
  struct sendeEnde {
    Weichen& w;
    const std::string& id;
    const std::shared_ptr<sm::pvUnterwegs>& u;
    bool offen = true;
    ~sendeEnde() {
      // On the normal path the block after the transmission has already booked the end, and a
      // second pass would lower `laufend` twice.
      if (!offen) return;
      base::MutexLock lock(w.stellzeit.mu);
      pvSendeStand& z = w.stellzeit.senden[id];
      ++z.gen;
      --z.laufend;
      if (u) u->gescheitert = w.s_.clock().now();
    }
  } ende{*this, id, unterwegs};

  base::Result<void> ergebnis = senden();
  // Read before waiting for the mutex, so that time spent on the lock does not count as
  // transmission time.
  const base::Time t1 = s_.clock().now();
  int64_t n = 0;
  {
    base::MutexLock lock(stellzeit.mu);
    // From here on this block books the end itself, so the guard must stay quiet.
    ende.offen = false;
    pvSendeStand& z = stellzeit.senden[id];
    ++z.gen;
    --z.laufend;
    auto m = stellzeit.pv.find(id);
    sm::pvModell* modell = m != stellzeit.pv.end() ? &m->second : nullptr;
    // The model may have been replaced, or its list changed, while the mutex was free. The marker
    // counts only if this very object, compared by pointer, is still listed.
    const bool gelistet = modell && unterwegs &&
                          std::find(modell->unterwegs.begin(), modell->unterwegs.end(),
                                    unterwegs) != modell->unterwegs.end();
    if (!ergebnis) {
      // A refusal before anything was switched on cannot have reached the device.
      if (!ergebnis.error().is(kVorEinAbgelehnt)) {
        // The device may or may not have taken the command. The address keeps the aspect and the
        // start time of its latest failed send until a send to the same address is acknowledged.
        z.unsicher[addr] = aspekt;
        z.unsicherAb[addr] = t0;
      }
      if (gelistet) unterwegs->gescheitert = t1;
      // A failed send leaves the expectation and the turnout's booking as they were.
      return ergebnis;
    }
    std::optional<sm::pvFrueherer> frueher;
    // An acknowledged send settles the doubt: the earlier command is handed to the model as
    // `frueher`, so it can be reckoned with, and then forgotten. If aspect 1 to address 12 failed
    // and aspect 0 now succeeds, `frueher` carries aspect 1 and the time the failed send began.
    if (auto u = z.unsicher.find(addr); u != z.unsicher.end()) {
      base::Time ab = z.unsicherAb[addr];
      frueher = sm::pvFrueherer{.aspekt = u->second, .ab = ab.isZero() ? t0 : ab};
      z.unsicher.erase(u);
      z.unsicherAb.erase(addr);
    }
    // Without a model there is no queue to book into, but the count and the unsure mark above are
    // already settled.
    if (!modell) return ergebnis;
    auto k = modell->knoten.find(addr);
    const bool bekannt = k != modell->knoten.end();
    auto vorher = modell->ziel.find(addr);
    // Filled in before quittiert() hears of the new aspect, so `vorher` is the target that stood
    // until now. An unknown node or a fallback model sets `leer`, which lets
    // pvEigenErwartung::erklaert accept an unchanged reading.
    z.erwartet[addr] = pvEigenErwartung{
        .befohlen = aspekt,
        .vorher = vorher != modell->ziel.end() ? vorher->second : 0,
        .aspekte = bekannt ? k->second.Aspects : 0,
        .leer = modell->rueckfall || !bekannt || k->second.Command == 0,
        .selbstZurueck = bekannt && (k->second.Command == 7 || k->second.Command == 170),
        .um = t1};
    // The result is the command's sequence number in the queue. A value of 0 or less means there
    // is no entry to wait for.
    n = modell->quittiert(addr, aspekt, t0, t1, gelistet ? unterwegs : nullptr, frueher);
    // A node command without a turnout is queued all the same; only the booking below is skipped.
    // With n <= 0 an older booking is removed, so the turnout does not point at a command that no
    // longer concerns it.
    if (!turnoutId.empty()) {
      stellzeit.endlagen.stellen(turnoutId, s_.clock().now());
      if (n <= 0)
        stellzeit.weichen.erase(turnoutId);
      else
        stellzeit.weichen[turnoutId] = stellEintrag{.dev = id, .seq = n, .ab = {}, .beginn = {}};
    }
  }
  // Called after the block above has released the mutex, and only if something was queued.
  if (n > 0) umlaufAnstossen();
  return ergebnis;
}

// Makes sure a model stands for the device before a send. A current model is used as it is, a
// missing or stale one is loaded without the mutex, and the result is then merged with the model
// standing at that moment.
void Weichen::pvModellBereit(const drv::Device& dev) {
  const std::string& id = dev.ID;
  uint64_t gen0 = 0;
  int64_t lauf0 = 0;
  {
    base::MutexLock lock(stellzeit.mu);
    const pvSendeStand& z = stellzeit.senden[id];
    // `laufend` alone would miss a send that begins and ends within the load, as it reads 0 both
    // before and after. `gen` shows it: it goes from 4 to 6.
    gen0 = z.gen;
    lauf0 = z.laufend;
    if (auto m = stellzeit.pv.find(id); m != stellzeit.pv.end() && !m->second.veraltet) {
      // A fallback model that is not stale is kept until kPvLadePause has passed since the last
      // failed load, so a device that does not answer does not hold up each send with another
      // attempt.
      if (!m->second.rueckfall) return;
      auto f = stellzeit.ladeFehl.find(id);
      if (f != stellzeit.ladeFehl.end() && s_.clock().now().sub(f->second) < kPvLadePause) return;
    }
  }
  base::Result<sm::pvModell> geladen = pvModellLaden(dev);
  {
    base::MutexLock lock(stellzeit.mu);
    const pvSendeStand& z = stellzeit.senden[id];
    sm::pvModell neu;
    if (geladen) {
      neu = std::move(*geladen);
      // Its node states may predate a send that overlapped the load.
      neu.veraltet = lauf0 > 0 || z.laufend > 0 || z.gen != gen0;
      stellzeit.ladeFehl.erase(id);
    } else {
      // The failure time starts the pause checked above. The fallback model reckons with few
      // places, so sends can go on without the device's settings.
      stellzeit.ladeFehl[id] = s_.clock().now();
      neu.max = sm::kRueckfallPlaetze;
      neu.rueckfall = true;
    }
    // The queue, the sequence counter and the sends in flight pass into the new model. The counter
    // must not start again, because turnout bookings in `stellzeit.weichen` refer to its numbers.
    if (auto alt = stellzeit.pv.find(id); alt != stellzeit.pv.end()) {
      sm::pvModell& a = alt->second;
      neu.bef = std::move(a.bef);
      neu.seq = a.seq;
      neu.unterwegs = std::move(a.unterwegs);
      neu.gelesen = a.gelesen;
      // Normally the known targets win over the states just read: if node 5 reads 0 but its target
      // was 2, it stays 2. After pvModellAlt with `zieleNeu` the read states win, and the wish is
      // kept for the next load if this one is already stale.
      if (!a.zieleNeu) {
        for (const auto& [addr, ziel] : a.ziel) neu.ziel[addr] = ziel;
      } else {
        neu.zieleNeu = neu.veraltet;
      }
    }
    stellzeit.pv[id] = std::move(neu);
  }
  if (!geladen)
    s_.logf(
        "Stellzeit: Einstellungen des Pravik-Vortells %s nicht lesbar (%v) — gerechnet wird "
        "vorsichtig mit %d Platz und %.1f s je Weiche.",
        id, geladen.error(), sm::kRueckfallPlaetze,
        std::chrono::duration<double>(sm::kRueckfallDauer).count());
}

// Builds the model from the settings, the node list and the node states. Any failed read ends the
// load with an error, so no half-filled model comes out.
base::Result<sm::pvModell> Weichen::pvModellLaden(const drv::Device& dev) {
  std::shared_ptr<drv::pravikConfigurer> cfg = s_.pravik().pravikConfigurerFor(dev);
  std::shared_ptr<drv::pravikSwitcher> sw = s_.pravik().pravikSwitcherFor(dev);
  if (!cfg || !sw) return base::fail("Treiber ohne Einstellungen");
  // One time limit covers all reads together, not each one singly.
  base::WithCancel frist = base::withTimeout(base::Context::background(), kPvLadeFrist, s_.clock());
  struct abbrechen {
    base::WithCancel& f;
    ~abbrechen() { f.cancel(); }
  } a{frist};
  base::Result<drv::GeraeteEinstellung> e = cfg->DeviceConfig(frist.ctx, dev);
  if (!e) return base::fail(e.error());
  // The last known node list saves a query; the device is asked only when that list is empty.
  std::vector<drv::PravikNode> knoten = s_.pravik().pravikKnotenZuletzt(dev.ID);
  if (knoten.empty()) {
    base::Result<std::vector<drv::PravikNode>> gelesen = sw->NodeConfig(frist.ctx, dev);
    if (!gelesen) return base::fail(gelesen.error());
    knoten = std::move(*gelesen);
  }
  base::Result<std::vector<int64_t>> zustaende = sw->NodeStatus(frist.ctx, dev);
  if (!zustaende) return base::fail(zustaende.error());
  sm::pvModell m;
  // Only the low byte holds the number of places: 0x0205 gives 5.
  m.max = e->schaltKonfig & 0xff;
  for (const drv::PravikNode& k : knoten) m.knoten[k.Address] = k;
  // The states come as a plain list whose index is the node address, while `knoten` is keyed by
  // the address in each record.
  for (size_t i = 0; i < zustaende->size(); ++i) m.ziel[static_cast<int64_t>(i)] = (*zustaende)[i];
  return m;
}

// Marks models as stale instead of erasing them, so the queue survives until pvModellBereit merges
// it into the reload. An empty id means every device.
void Weichen::pvModellAlt(const std::string& id, bool zieleNeu) {
  base::MutexLock lock(stellzeit.mu);
  for (auto& [dev, m] : stellzeit.pv) {
    if (!id.empty() && dev != id) continue;
    m.veraltet = true;
    // Only ever set here: a later call without the flag does not take back an earlier wish for
    // fresh targets.
    if (zieleNeu) m.zieleNeu = true;
  }
  // Forgetting the failure also lifts the pause before the next attempt.
  if (id.empty())
    stellzeit.ladeFehl.clear();
  else
    stellzeit.ladeFehl.erase(id);
}

// --- Aspects ---

std::optional<std::vector<int64_t>> Weichen::pvZuordnung(const std::string& turnoutId) {
  // The result keeps two cases apart: an empty list means the turnout is known but names no
  // aspects, no value means it was found neither in the plan nor in the topology.
  const std::string id(base::trimSpace(turnoutId));
  if (id.empty()) return std::nullopt;
  // Callers are request and sender tasks; the central lock is taken here.
  assert(s_.mu.halter() != base::fadenKennung());
  base::ReadOnlyLock lock(s_.mu);
  // The plan object decides, even with an empty list.
  if (const json::Value* inst = planInstanzLocked(id))
    return gleisgeometrie::PvAspekteFuerWeiche(*inst).value_or(std::vector<int64_t>{});
  // The topology is asked only for a turnout without a plan object.
  if (weichenPvTopo_)
    if (auto it = weichenPvTopo_->find(id); it != weichenPvTopo_->end()) return it->second;
  return std::nullopt;
}

int64_t pvAspektAus(const std::vector<int64_t>* zuordnung, int64_t positionen, int64_t index,
                    int64_t wert) {
  // The turnout's own aspect for this position comes first. A negative entry means none is set:
  // with {5, -1}, index 0 gives 5 and index 1 goes on to the rules below.
  if (zuordnung && index >= 0 && index < static_cast<int64_t>(zuordnung->size()) &&
      (*zuordnung)[index] >= 0)
    return (*zuordnung)[index];
  // Here `wert` counts, not `index`: value 0 of a four-position turnout gives aspect 3, value 3
  // gives 2.
  if (positionen == 4 && wert >= 0 && wert <= 3) {
    // A double slip's positions without an own aspect.
    constexpr int64_t kVierer[] = {3, 1, 0, 2};
    return kVierer[wert];
  }
  return wert;
}

// The reverse of pvAspektAus, found by trying each position. Several positions may share an
// aspect, and none may match, so the result can hold many entries or be empty.
std::vector<int64_t> pvLagenAus(const std::vector<int64_t>* zuordnung, int64_t positionen,
                                bool invert, int64_t aspekt) {
  const int64_t n = std::max<int64_t>(positionen, 2);
  std::vector<int64_t> lagen;
  for (int64_t i = 0; i < n; ++i) {
    // Inversion swaps only two-position turnouts. Without a mapping, an inverted turnout at aspect
    // 0 gives position 1. An own aspect is chosen by index and is not swapped.
    const int64_t wert = invert && n == 2 ? 1 - i : i;
    if (pvAspektAus(zuordnung, n, i, wert) == aspekt) lagen.push_back(i);
  }
  return lagen;
}

std::vector<int64_t> Weichen::pvLagenAusAspekt(const std::string& turnoutId, int64_t positionen,
                                               bool invert, int64_t aspekt) {
  const std::optional<std::vector<int64_t>> z = pvZuordnung(turnoutId);
  return pvLagenAus(z ? &*z : nullptr, positionen, invert, aspekt);
}

// Only the bare transmission; counting and booking belong to pvKnotenSenden.
base::Result<void> Weichen::pvKnotenDraht(const base::Context& ctx, int64_t knoten, int64_t aspekt,
                                          const drv::Device& dev) {
  std::shared_ptr<drv::pravikSwitcher> sw = s_.pravik().pravikSwitcherFor(dev);
  if (!sw) return base::fail("Gerät kann keine Knoten schalten");
  return sw->SetNode(ctx, dev, knoten, aspekt);
}

}  // namespace talvor::server

namespace talvor::server {

// The answer of the switching-time diagnostics.
struct stellzeitBefehl {
  int64_t Seq = 0;
  int64_t Adresse = 0;
  int64_t Aspekt = 0;
  int64_t Plaetze = 0;
  int64_t DauerMs = 0;
  int64_t VorMs = 0;
  bool Fertig = false;
  // Times relative to the moment of the answer: negative once passed, and 0 also when the time is
  // not known.
  int64_t LiegtInMs = 0;
  int64_t BeginntSpaetestensInMs = 0;
};
TALVOR_JSON_DECLARE(stellzeitBefehl);
TALVOR_JSON_FIELDS(stellzeitBefehl, TALVOR_FIELD(Seq, "seq"), TALVOR_FIELD(Adresse, "adresse"),
                   TALVOR_FIELD(Aspekt, "aspekt"), TALVOR_FIELD(Plaetze, "plaetze"),
                   TALVOR_FIELD(DauerMs, "dauerMs"), TALVOR_FIELD(VorMs, "vorMs"),
                   TALVOR_FIELD(Fertig, "fertig"), TALVOR_FIELD(LiegtInMs, "liegtInMs"),
                   TALVOR_FIELD(BeginntSpaetestensInMs, "beginntSpaetestensInMs"));

struct stellzeitGeraet {
  int64_t Plaetze = 0;
  int64_t Knoten = 0;
  bool Rueckfall = false;
  bool Veraltet = false;
  json::List<stellzeitBefehl> Befehle = json::List<stellzeitBefehl>::makeEmpty();
};
TALVOR_JSON_DECLARE(stellzeitGeraet);
TALVOR_JSON_FIELDS(stellzeitGeraet, TALVOR_FIELD(Plaetze, "plaetze"),
                   TALVOR_FIELD(Knoten, "knoten"), TALVOR_FIELD(Rueckfall, "rueckfall"),
                   TALVOR_FIELD(Veraltet, "veraltet"), TALVOR_FIELD(Befehle, "befehle"));

struct stellzeitWarte {
  int64_t Hop = 0;
  int64_t Gen = 0;
  json::List<std::string> Weichen = json::List<std::string>::makeEmpty();
  int64_t LiegtInMs = 0;
};
TALVOR_JSON_DECLARE(stellzeitWarte);
TALVOR_JSON_FIELDS(stellzeitWarte, TALVOR_FIELD(Hop, "hop"), TALVOR_FIELD(Gen, "gen"),
                   TALVOR_FIELD(Weichen, "weichen"), TALVOR_FIELD(LiegtInMs, "liegtInMs"));

struct stellzeitAntwort {
  json::Map<std::string, stellzeitGeraet> PravikVortell =
      json::Map<std::string, stellzeitGeraet>::makeEmpty();
  json::Map<std::string, int64_t> WeichenLiegenInMs = json::Map<std::string, int64_t>::makeEmpty();
  json::Map<std::string, json::List<stellzeitWarte>> FreigabeWartet =
      json::Map<std::string, json::List<stellzeitWarte>>::makeEmpty();
  double UmlaufZentraleS = 0;
};
TALVOR_JSON_DECLARE(stellzeitAntwort);
TALVOR_JSON_FIELDS(stellzeitAntwort, TALVOR_FIELD(PravikVortell, "pravikVortell"),
                   TALVOR_FIELD(WeichenLiegenInMs, "weichenLiegenInMs"),
                   TALVOR_FIELD(FreigabeWartet, "freigabeWartet"),
                   TALVOR_FIELD(UmlaufZentraleS, "umlaufZentraleS"));

namespace {

int64_t msAb(base::Time t, base::Time now) {
  if (t.isZero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.sub(now)).count();
}
int64_t ms(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

void Weichen::handleStellzeit(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  // One moment serves the whole answer, so its figures can be compared with each other.
  const base::Time now = s_.clock().now();
  stellzeitAntwort a;
  {
    base::MutexLock lock(stellzeit.mu);
    for (auto& [id, m] : stellzeit.pv) {
      // Called before `bef` is read, since the times belong to the queue entries by index as they
      // stand after this call.
      const std::vector<sm::pvSpaet> zeiten = m.ausscheiden(now);
      stellzeitGeraet g{.Plaetze = m.max,
                        .Knoten = static_cast<int64_t>(m.knoten.size()),
                        .Rueckfall = m.rueckfall,
                        .Veraltet = m.veraltet};
      for (size_t i = 0; i < m.bef.size() && i < zeiten.size(); ++i) {
        const sm::pvBefehl& b = m.bef[i];
        g.Befehle.push_back({.Seq = b.seq,
                             .Adresse = b.addr,
                             .Aspekt = b.aspekt,
                             .Plaetze = b.kosten,
                             .DauerMs = ms(b.dauer),
                             .VorMs = b.an.isZero() ? 0 : ms(now.sub(b.an)),
                             .Fertig = b.fertig,
                             .LiegtInMs = msAb(zeiten[i].liegt, now),
                             .BeginntSpaetestensInMs = msAb(zeiten[i].start, now)});
      }
      a.PravikVortell[id] = std::move(g);
    }
    for (const auto& [id, e] : stellzeit.weichen)
      if (base::Time t = stellzeit.liegenAbLocked({id}, now); !t.isZero())
        a.WeichenLiegenInMs[id] = msAb(t, now);
    for (const auto& [zug, liste] : stellzeit.warten) {
      json::List<stellzeitWarte> aus = json::List<stellzeitWarte>::makeEmpty();
      for (const stellWarte& h : liste) {
        // Sorted in a copy, so the waiting entry keeps its own order.
        std::vector<std::string> ids = h.ids;
        std::sort(ids.begin(), ids.end());
        aus.push_back({.Hop = h.msg.HopIdx,
                       .Gen = h.msg.Gen,
                       .Weichen = ids,
                       .LiegtInMs = msAb(stellzeit.liegenAbLocked(h.ids, now), now)});
      }
      a.FreigabeWartet[zug] = std::move(aus);
    }
  }
  {
    // Taken only after the book's mutex is released; the two locks are never held together here.
    base::MutexLock lock(s_.mu);
    a.UmlaufZentraleS = weichenUmlaufSLocked();
  }
  writeJSON(w, a);
}

}  // namespace talvor::server
