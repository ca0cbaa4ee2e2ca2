// The engine host: reload, cold start, the per-tick cycle, the live push, the action trace and
// the diagnosis. The engine itself is only ever called under `werkMu_`, never together with the
// central lock.
#include <cassert>
#include <chrono>

#include "base/format.h"
#include "base/json_record.h"
#include "server/ablauf/ablauf.h"
#include "server/follower/follower.h"
#include "server/follower/hub.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(ablaufSpurZeile, TALVOR_FIELD(Zeit, "zeit"), TALVOR_FIELD(Objekt, "objekt"),
                   TALVOR_FIELD(Detail, "detail"), TALVOR_FIELD(An, "an"),
                   TALVOR_FIELD(Plan, "plan"), TALVOR_FIELD(Baustein, "baustein"));

namespace {

constexpr size_t kSpurZeilen = 40;
constexpr base::Duration kLiveAbstand = std::chrono::milliseconds(150);

using liveWerte = std::map<std::string, std::map<std::string, bool>>;

bool gleicheSpeed(const std::optional<follower::FollowerSpeed>& a,
                  const std::optional<follower::FollowerSpeed>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->Layout == b->Layout && a->Turnout == b->Turnout && a->Station == b->Station &&
         a->Creep == b->Creep && a->Rangier == b->Rangier && a->HaltBandM == b->HaltBandM &&
         a->Nenner == b->Nenner;
}

json::Map<std::string, json::Map<std::string, bool>> alsMap(const liveWerte& w) {
  json::Map<std::string, json::Map<std::string, bool>> m =
      json::Map<std::string, json::Map<std::string, bool>>::makeEmpty();
  for (const auto& [id, v] : w) m.insert_or_assign(m.end(), id, json::Map<std::string, bool>(v));
  return m;
}

template <class T>
json::Value alsWert(const T& v) {
  json::Value aus;
  if (base::Result<std::string> text = json::marshal(v); text) (void)json::unmarshal(*text, aus);
  return aus;
}

}  // namespace

std::string nowHHMMSSmmm(base::Time now) {
  const base::Civil c = base::civil(now.local());
  return base::sprintf("%02d:%02d:%02d.%03d", static_cast<int64_t>(c.hour),
                       static_cast<int64_t>(c.minute), static_cast<int64_t>(c.second),
                       static_cast<int64_t>(c.nanosecond / 1'000'000));
}

void Ablauf::ablaufWerkNeuLaden() {
  // The stored plans are never altered: the class translation works on a copy.
  const std::vector<ablauf::Plan> plaene = ablaufGattungenAufSchluessel(ablaufPlaeneSnapshot());
  std::shared_ptr<ablauf::Werk> w;
  {
    base::MutexLock lock(s_.mu);
    if (!werk_) werk_ = std::make_shared<ablauf::Werk>(werkZufall_, &werk, &pruefungen);
    w = werk_;
  }
  std::vector<base::Error> fehler;
  {
    base::MutexLock wl(werkMu_);
    const auto beginn = std::chrono::steady_clock::now();
    fehler = w->Laden(plaene);
    ladeDauer_.store(
        std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now() - beginn));
  }
  for (const base::Error& e : fehler) s_.logf("Ablaufsteuerung: %s", e.message());
}

void Ablauf::ablaufKaltstart() {
  std::shared_ptr<ablauf::Werk> w;
  {
    base::MutexLock lock(s_.mu);
    live_.clear();
    gesendet_.clear();
    vollGemeldet_.clear();
    if (nachbarn.schalterLeerenLocked) nachbarn.schalterLeerenLocked();
    w = werk_;
  }
  if (!w) return;
  base::MutexLock wl(werkMu_);
  w->Kaltstart();
}

void Ablauf::ablaufTick(const std::vector<follower::FollowerEvent>& events,
                        const follower::BlockBelegung& bloecke,
                        const follower::MelderBelegung& melder, base::Time now,
                        follower::followerLauf* lauf) {
  std::shared_ptr<ablauf::Werk> w;
  bool speedNeu = false;
  {
    // Written only when it changed: a section that only reads leaves the caches keyed by the
    // lock's change count good.
    base::ReadOnlyLock lock(s_.mu);
    speedNeu = lauf && lauf->speedCfg && !gleicheSpeed(speed_, lauf->speedCfg);
    w = werk_;
  }
  if (speedNeu) {
    base::MutexLock lock(s_.mu);
    speed_ = lauf->speedCfg;
  }
  if (!w) return;
  zyklen_.fetch_add(1, std::memory_order_relaxed);
  // Without trains and orders only the occupancies, the speed configuration and the map go in.
  const bool mitZuegen = lauf && !(lauf->trainSt.empty() && lauf->orders.empty());
  ablaufTaktLage l;
  l.melder = &melder;
  if (lauf) l.topo = &lauf->topo;
  if (mitZuegen) {
    l.orders = &lauf->orders;
    l.autoSt = &lauf->autoSt;
    l.trainSt = &lauf->trainSt;
  }
  // Without a net nothing reads the picture, and building it reads the whole project under the
  // central lock: a layout without plans does not pay for it every tick.
  bool ohneNetze = false;
  {
    base::MutexLock wl(werkMu_);
    ohneNetze = w->Netze().empty();
  }
  static const std::vector<follower::FollowerEvent> keine;
  static const ablauf::Bild leer;
  const ablauf::Bild* b = &leer;
  if (!ohneNetze) {
    (void)ablaufBild(mitZuegen ? events : keine, &bloecke, &melder, now, l.orders, l.trainSt,
                     l.topo);
    if (nachbarn.abfahrten) vorrat_.bild.Abfahrten = nachbarn.abfahrten(l);
    b = &vorrat_.bild;
  }
  ablauf::Ergebnis e;
  {
    base::MutexLock wl(werkMu_);
    // Plans loaded since the check wait for the next tick's picture.
    if (ohneNetze && !w->Netze().empty()) return;
    // A resting engine's cycle writes and reports nothing and changes none of its state.
    if (!w->Ruht()) {
      e = w->Zyklus(*b);
    } else {
#ifndef NDEBUG
      const ablauf::Ergebnis nichts = w->Zyklus(*b);
      assert(nichts.Schreiben.empty() && nichts.Meldungen.empty() && w->Ruht());
#endif
    }
  }
  gerechnet_.fetch_add(1, std::memory_order_relaxed);
  for (const ablauf::Meldung& m : e.Meldungen) s_.logf("%s", m.Text);
  // Without wishes there is no locomotive to look up under the central lock.
  if (!e.Schreiben.empty()) ablaufSchreiben(e.Schreiben, l, now);
  if (nachbarn.fahrtStaendeUebergeben) nachbarn.fahrtStaendeUebergeben();
  ablaufLivePush(now);
}

void Ablauf::ablaufLivePush(base::Time now) {
  std::shared_ptr<ablauf::Werk> w;
  {
    base::ReadOnlyLock lock(s_.mu);
    w = werk_;
  }
  // The plans' values are built as tables only when their sequence moved since it was last
  // pushed or found equal to what was pushed: a quiet tick compares bytes and copies nothing.
  std::optional<liveWerte> werte;
  if (w) {
    base::MutexLock wl(werkMu_);
    w->WerteStand(werteStand_);
    if (werteStand_ != werteGesehen_) {
      werte.emplace();
      for (const std::string& id : w->PlanIDs())
        if (std::optional<std::map<std::string, bool>> v = w->LetzteWerte(id))
          werte->insert_or_assign(werte->end(), id, std::move(*v));
    }
  } else {
    werte.emplace();
  }
  std::map<std::string, bool> schalter;
  std::string fahrplan;
  std::vector<ablaufSpurZeile> spur;
  bool werteGleich = false;
  // Reads the pushed parts (central lock held); whether there is nothing to push now.
  auto nichts = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    schalter = nachbarn.schalterStandLocked ? nachbarn.schalterStandLocked()
                                            : std::map<std::string, bool>{};
    fahrplan = nachbarn.fahrplanStandLocked
                   ? std::string(nachbarn.fahrplanStandLocked().text())
                   : std::string("null");
    werteGleich = !werte || *werte == live_;
    const bool gleich = werteGleich && schalter == schalterSent_ && fahrplan == fahrplanGesendet_;
    // A change that came too early stays unpushed: the comparison base is left as it was.
    return gleich || (!liveAt_.isZero() && now.before(liveAt_.add(kLiveAbstand)));
  };
  // The values found equal to those pushed need not be built again until they move.
  auto gesehen = [&] {
    if (!w || !werteGleich) return;
    base::MutexLock wl(werkMu_);
    werteGesehen_ = werteStand_;
  };
  bool ohne = false;
  {
    // Nothing to push is only a look: the section then leaves the lock's change count.
    base::ReadOnlyLock lock(s_.mu);
    ohne = nichts();
  }
  if (!ohne) {
    base::MutexLock lock(s_.mu);
    ohne = nichts();
    if (!ohne) {
      if (werte)
        live_ = *werte;
      else
        werte = live_;
      schalterSent_ = schalter;
      fahrplanGesendet_ = fahrplan;
      liveAt_ = now;
      spur = spur_;
      werteGleich = true;
    }
  }
  gesehen();
  if (ohne) return;
  followerGlieder g;
  if (std::optional<json::Raw> r = glied(alsMap(*werte))) g.insert_or_assign("werte", *r);
  if (std::optional<json::Raw> r = glied(json::List<ablaufSpurZeile>(spur)))
    g.insert_or_assign("spur", *r);
  if (schalter.empty()) {
    g.insert_or_assign("schalter", json::Raw("null"));
  } else if (std::optional<json::Raw> r = glied(json::Map<std::string, bool>(schalter))) {
    g.insert_or_assign("schalter", *r);
  }
  g.insert_or_assign("fahrplan", json::Raw(fahrplan));
  if (followerFrame f = followerFrameAus("ablauf", std::move(g)))
    s_.follower().hub().broadcast(std::move(f));
}

std::optional<liveWerte> Ablauf::ablaufLiveStand() {
  base::ReadOnlyLock lock(s_.mu);
  if (live_.empty()) return std::nullopt;
  return live_;
}

void Ablauf::ablaufHallo(json::Value::Object& h) {
  std::optional<liveWerte> live = ablaufLiveStand();
  if (!live) return;
  h["ablaufLive"] = alsWert(alsMap(*live));
  h["ablaufSpur"] = alsWert(json::List<ablaufSpurZeile>(ablaufSpurLesen()));
}

void Ablauf::ablaufSpurAnhaengen(ablaufSpurZeile z) {
  base::MutexLock lock(s_.mu);
  spur_.push_back(std::move(z));
  if (spur_.size() > kSpurZeilen)
    spur_.erase(spur_.begin(),
                spur_.begin() + static_cast<std::ptrdiff_t>(spur_.size() - kSpurZeilen));
}

void Ablauf::ablaufSpurWunsch(const ablauf::Schreibwunsch& w, satz::Satz detail, bool an,
                              base::Time now) {
  ablaufSpurAnhaengen({.Zeit = nowHHMMSSmmm(now),
                       .Objekt = w.Objekt,
                       .Detail = std::move(detail),
                       .An = an,
                       .Plan = w.PlanName,
                       .Baustein = w.Baustein});
}

std::vector<ablaufSpurZeile> Ablauf::ablaufSpurLesen() {
  base::ReadOnlyLock lock(s_.mu);
  return spur_;
}

std::map<std::string, int64_t> Ablauf::ablaufDiagnose() {
  std::shared_ptr<ablauf::Werk> w;
  {
    base::ReadOnlyLock lock(s_.mu);
    w = werk_;
  }
  int64_t netze = 0;
  if (w) {
    base::MutexLock wl(werkMu_);
    netze = static_cast<int64_t>(w->Netze().size());
  }
  return {{"netze", netze},
          {"takte", zyklen_.load(std::memory_order_relaxed)},
          {"gerechnet", gerechnet_.load(std::memory_order_relaxed)}};
}

bool Ablauf::ablaufBrauchtFreigabe(const std::string& block, const std::string& zug,
                                   const std::string& gattung) {
  std::shared_ptr<ablauf::Werk> w;
  {
    base::ReadOnlyLock lock(s_.mu);
    w = werk_;
  }
  if (!w) return false;
  base::MutexLock wl(werkMu_);
  return w->BrauchtFreigabe(block, zug, gattung);
}

std::optional<follower::FollowerSpeed> Ablauf::ablaufSpeedLesen() {
  base::ReadOnlyLock lock(s_.mu);
  return speed_;
}

}  // namespace talvor::server
