/*
 * Runs the compiled nets cycle by cycle and settles wishes that compete for the same object.
 * `Laden` compiles the plans and swaps in the new nets; `Zyklus` then evaluates the active ones
 * and hands their wishes to `aufloesen`, which keeps one per key. Run state is held per plan ID
 * and survives a reload as long as the plan's stored text is unchanged. `infos_` and
 * `freigabeAbfahrten_` run parallel to `netze_` and must be rebuilt with it. The reading methods
 * see the tables of the last finished cycle.
 */
#include "ablauf/werk.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "ablauf/bausteine.h"
#include "ablauf/freigabe.h"
#include "ablauf/katalog.h"
#include "base/format.h"
#include "base/json.h"

namespace talvor::ablauf {

namespace {

bool beginntMit(std::string_view s, std::string_view p) { return s.starts_with(p); }

// Input readers hand out pointers to this signal, so it has to outlive every cycle.
const signal kAus{};

// The counter is shared by all engines in the process, so two loads do not get the same number.
// Relaxed order is enough, since nothing but the number itself is passed between threads.
uint64_t neueLadung() {
  static std::atomic<uint64_t> zaehler{0};
  return zaehler.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// ---- Wishes ----

std::string Schreibwunsch::Schluessel() const {
  // For these two kinds the wanted position is in `Detail`. Leaving it out of the key makes
  // "gruen" and "rot" for one output compete instead of both being written.
  const std::string art = TeileBezeichner(Objekt).first;
  if (art == "weiche" || art == "schalt") return Objekt;
  if (beginntMit(Detail, "fahrstufe:")) return Objekt + "|fahrstufe";
  return Objekt + "|" + Detail;
}

bool Schreibwunsch::Gleichwertig(const Schreibwunsch& o) const {
  if (An != o.An || Zahl != o.Zahl) return false;
  // Both numbers are equal by now, so testing one for 0 covers both wishes.
  if (beginntMit(Detail, "fahrstufe:") && beginntMit(o.Detail, "fahrstufe:") && Zahl == 0)
    return true;
  return Detail == o.Detail;
}

// `koll` carries the open collisions from cycle to cycle, so a collision is reported when it
// begins and when it ends, not in between. One that lasts four cycles gives one message at the
// start, is counted three more times, and gives one message in the first cycle without it.
Ergebnis aufloesen(std::map<std::string, kollStand>& koll, const std::vector<Schreibwunsch>& w) {
  std::map<std::string, std::vector<const Schreibwunsch*>> gruppen;
  for (const Schreibwunsch& x : w) gruppen[x.Schluessel()].push_back(&x);
  Ergebnis e;
  std::vector<Meldung> neu, behoben;
  std::map<std::string, bool> inKollision;
  auto anAus = [](bool an) { return an ? "AN" : "AUS"; };
  for (const auto& [key, gruppe] : gruppen) {
    // The last wish wins. `Zyklus` delivers them by plan ID and, within a plan, in evaluation
    // order.
    const Schreibwunsch& sieger = *gruppe.back();
    e.Schreiben.push_back(sieger);
    const Schreibwunsch* gegner = nullptr;
    // Wishes are compared with the winner only; of several that differ, the last one is named in
    // the message.
    for (const Schreibwunsch* x : gruppe)
      if (!x->Gleichwertig(sieger)) gegner = x;
    if (!gegner) continue;
    inKollision[key] = true;
    auto it = koll.find(key);
    if (it != koll.end()) {
      ++it->second.wiederholt;
      continue;
    }
    koll.emplace(key, kollStand{});
    const std::string ort =
        sieger.Detail.empty() ? sieger.Objekt : sieger.Objekt + " " + sieger.Detail;
    neu.push_back(
        {base::sprintf("Ablauf-Kollision an %s: „%s/%s“ will %s, „%s/%s“ will %s — es "
                       "gilt der letzte („%s“).",
                       ort, gegner->PlanName, gegner->Baustein, anAus(gegner->An), sieger.PlanName,
                       sieger.Baustein, anAus(sieger.An), sieger.PlanName),
         true});
  }
  // A collision also ends when nobody wishes for the key any more, not only when the wishes agree.
  for (auto it = koll.begin(); it != koll.end();) {
    if (inKollision.contains(it->first)) {
      ++it;
      continue;
    }
    behoben.push_back(
        {it->second.wiederholt < 1
             ? base::sprintf("Ablauf-Kollision an %s ist behoben.", it->first)
             : base::sprintf("Ablauf-Kollision an %s ist behoben — sie hat sich %d-mal wiederholt.",
                             it->first, it->second.wiederholt),
         false});
    it = koll.erase(it);
  }
  e.Meldungen = std::move(neu);
  for (Meldung& m : behoben) e.Meldungen.push_back(std::move(m));
  return e;
}

// ---- The engine ----

Werk::Werk(base::Rand& rand, const WerkNachbarn* aktoren, const UebersetzenNachbarn* pruefungen)
    : rand_(rand), aktoren_(aktoren), pruefungen_(pruefungen) {}

// Drops the run state only; the fingerprint and the entry in `aktiv_` stay.
void Werk::vergessen(const std::string& planID) { laeufe_.erase(planID); }

// A plan that does not compile is reported and left out while the others load. As it is then
// missing from `gesehen`, its fingerprint and run state are dropped as well.
std::vector<base::Error> Werk::Laden(const std::vector<Plan>& plaene) {
  std::vector<base::Error> fehler;
  std::vector<Netz> netze;
  std::map<std::string, bool> gesehen;
  for (const Plan& p : plaene) {
    base::Result<Netz> n = Uebersetzen(p, pruefungen_);
    if (!n) {
      const std::string name = p.Name.empty() ? p.ID : p.Name;
      fehler.push_back(base::errorf("Ablauf „%s“: %w", name, n.error()));
      continue;
    }
    gesehen[p.ID] = true;
    base::Result<std::string> text = json::marshal(p);
    const std::string finger = text ? std::move(*text) : p.ID + ":?";
    auto it = finger_.find(p.ID);
    // Block states are found by their position in the evaluation order, and an edit can shift that
    // order. Any change to the stored text therefore discards the plan's whole run state.
    if (it == finger_.end() || it->second != finger) {
      finger_.insert_or_assign(p.ID, finger);
      vergessen(p.ID);
    }
    netze.push_back(std::move(*n));
  }
  for (auto it = finger_.begin(); it != finger_.end();) {
    if (gesehen.contains(it->first)) {
      ++it;
      continue;
    }
    vergessen(it->first);
    it = finger_.erase(it);
  }
  // Sorting by ID makes the winner of a collision independent of the order in which the plans were
  // passed in.
  std::stable_sort(netze.begin(), netze.end(),
                   [](const Netz& a, const Netz& b) { return a.PlanID < b.PlanID; });
  netze_ = std::move(netze);
  ladung_ = neueLadung();
  infos_.clear();
  freigabeAbfahrten_.clear();
  for (const Netz& n : netze_) {
    std::vector<const ArtInfo*>& infos = infos_.emplace_back();
    std::vector<size_t>& abfahrten = freigabeAbfahrten_.emplace_back();
    for (size_t i = 0; i < n.knoten.size(); ++i) {
      infos.push_back(artInfo(n.knoten[i].b.Art));
      // Worked out once per load, so `BrauchtFreigabe` need not search the net on each question.
      if (n.knoten[i].b.Art == "abfahrt" && erreichtFreigabe(n, i)) abfahrten.push_back(i);
    }
  }
  return fehler;
}

// The nets and fingerprints stay, so the next cycle runs the same plans from empty state. Open
// collisions vanish without an end message.
void Werk::Kaltstart() {
  ladung_ = neueLadung();
  laeufe_.clear();
  koll_.clear();
  aktiv_.clear();
}

Ergebnis Werk::Zyklus(const Bild& bild) {
  std::vector<Schreibwunsch> wuensche;
  for (size_t j = 0; j < netze_.size(); ++j) {
    const Netz& n = netze_[j];
    if (n.Aktiv) {
      aktiv_[n.PlanID] = true;
      std::vector<Schreibwunsch> w = rechneNetz(n, infos_[j], bild);
      for (Schreibwunsch& x : w) wuensche.push_back(std::move(x));
    } else if (aktiv_.erase(n.PlanID) > 0) {
      vergessen(n.PlanID);
    }
  }
  // Called even without wishes, since that is how ended collisions are noticed.
  return aufloesen(koll_, wuensche);
}

std::map<std::string, FahrtStand> Werk::FahrtStaende() const {
  std::map<std::string, FahrtStand> aus;
  for (const Netz& n : netze_) {
    auto l = laeufe_.find(n.PlanID);
    if (l == laeufe_.end()) continue;
    for (size_t i = 0; i < n.knoten.size() && i < l->second.staende.size(); ++i) {
      const stand* st = l->second.staende[i].get();
      if (!st || n.knoten[i].b.Art != "fahrstrasse") continue;
      FahrtStand f;
      // The flags build on each other: booked needs running, and waiting needs booked. Values left
      // in the state after the route is released are thus not shown.
      f.Laeuft = st->haelt && !st->fahrtZug.empty();
      f.Absage = st->fahrtAbsage;
      f.Verworfen = st->fahrtVerworfen && !st->fahrtAbsage.empty();
      f.Gebucht = f.Laeuft && st->fahrtGesehen;
      f.Wartet = f.Gebucht && st->fahrtWartet;
      if (f.Gebucht) f.WartetVor = st->fahrtWarteVor;
      if (!f.leer()) aus.insert_or_assign(n.PlanID + "|" + n.knoten[i].b.ID, std::move(f));
    }
  }
  return aus;
}

stand& Werk::standFuer(lauf& l, size_t i) {
  if (!l.staende[i]) l.staende[i] = std::make_unique<stand>();
  return *l.staende[i];
}

std::vector<Schreibwunsch> Werk::rechneNetz(const Netz& netz,
                                            const std::vector<const ArtInfo*>& infos,
                                            const Bild& bild) {
  const size_t n = netz.knoten.size();
  lauf& l = laeufe_[netz.PlanID];
  l.staende.resize(n);
  // All outputs start as off, so a feedback wire reads off in the first cycle.
  if (l.letzte.size() != n) l.letzte.assign(n, signale{});
  l.jetzt.resize(n);

  // What the input reader needs, behind one pointer so the reader stays small.
  struct quellen {
    const knoten* k;
    const lauf* l;
  } q{nullptr, &l};
  // Nodes have few inputs and outputs: a scan that compares lengths first beats a tree search.
  const leser ein = [&q](std::string_view name) {
    const std::vector<quelle>* qs = nullptr;
    for (const auto& [n, liste] : q.k->ein)
      if (std::string_view(n) == name) qs = &liste;
    if (!qs) return eingang{};
    std::vector<const signal*> werte;
    werte.reserve(qs->size());
    for (const quelle& s : *qs) {
      // The evaluation order puts ordinary sources before this node, so their outputs in `jetzt`
      // are already new. A feedback source may come later and is read from the previous cycle.
      const signale& von = s.rueck ? q.l->letzte[s.von] : q.l->jetzt[s.von];
      // An output missing from the source's table reads as off.
      const signal* w = &kAus;
      for (const auto& [aus, sig] : von)
        if (std::string_view(aus) == s.vonAus) w = &sig;
      werte.push_back(w);
    }
    return eingang(std::move(werte));
  };

  umfeld u{rand_, aktoren_};
  std::vector<Schreibwunsch> wuensche;
  for (size_t i = 0; i < n; ++i) {
    const knoten& k = netz.knoten[i];
    q.k = &k;
    stand& st = standFuer(l, i);
    const ArtInfo* info = infos[i];
    signale& aus = l.jetzt[i];
    if (info && !info->Ausgaenge.empty()) {
      aus = werteMehrfach(st, ein, k.b, bild, u);
    } else {
      signal s = werteBaustein(st, ein, k.b, bild, u);
      // The table of the cycle before last holds the one unnamed output already.
      if (aus.size() == 1 && aus.begin()->first.empty()) {
        aus.begin()->second = std::move(s);
      } else {
        aus.clear();
        aus.emplace("", std::move(s));
      }
    }
    // An actor without any wire never makes a wish.
    if (info && std::string_view(info->Rolle) == "aktor" && !k.ein.empty() && aktoren_ &&
        aktoren_->aktorWunsch) {
      auto s = aus.find("");
      const signal& sig = s == aus.end() ? kAus : s->second;
      for (Schreibwunsch& w : aktoren_->aktorWunsch(st, sig.an, sig.zug, sig.ziel, k.b, bild)) {
        // The wish carries its origin from here on; collision messages name plan and block from
        // these fields.
        w.PlanID = netz.PlanID;
        w.PlanName = netz.PlanName;
        w.Baustein = k.b.Beschriftung();
        wuensche.push_back(std::move(w));
      }
    }
  }
  // Must wait until all nodes are done, because feedback wires read `letzte` during the loop. The
  // older tables become the buffer for the next cycle.
  std::swap(l.letzte, l.jetzt);
  l.gelaufen = true;
  return wuensche;
}

// In ID order, with inactive plans included.
std::vector<std::string> Werk::PlanIDs() const {
  std::vector<std::string> ids;
  for (const Netz& n : netze_) ids.push_back(n.PlanID);
  return ids;
}

// Calls `f` for each block first with a null output for the block as a whole, then once per
// output. `WerteStand` stores bare bytes and depends on this order being the same on each call.
template <class F>
void Werk::werteBesuchen(const Netz& netz, const lauf& lf, F&& f) const {
  static const std::string kEigener;
  for (size_t j = 0; j < netz.knoten.size() && j < lf.letzte.size(); ++j) {
    const Baustein& b = netz.knoten[j].b;
    const signale& s = lf.letzte[j];
    const ArtInfo* info = artInfo(b.Art);
    const bool mehrfach = info && !info->Ausgaenge.empty();
    auto an = [&](const std::string& name) {
      auto it = s.find(name);
      return it != s.end() && it->second.an;
    };
    // A multi-output actor counts as active by its unnamed output alone, so a named output that is
    // on does not light up the block.
    bool aktiv = mehrfach && std::string_view(info->Rolle) == "aktor" ? an("") : irgendein(s);
    // These kinds can be at work while their outputs are off, for example a delay with an on edge
    // still in its queue.
    if (!aktiv && j < lf.staende.size() && lf.staende[j]) {
      const stand& st = *lf.staende[j];
      if (b.Art == "schritt" || b.Art == "fahrstrasse" || b.Art == "fahrstrecke")
        aktiv = st.haelt;
      else if (b.Art == "verzoegerung")
        aktiv = std::any_of(st.schlange.begin(), st.schlange.end(),
                            [](const schiebeKante& k) { return k.an; });
    }
    f(b, nullptr, aktiv);
    if (mehrfach) {
      for (const std::string& name : info->Ausgaenge) f(b, &name, an(name));
    } else {
      f(b, &kEigener, an(""));
    }
  }
}

// No value means the plan is not loaded; an empty map means it is loaded but has not run. A block
// "b1" with one unnamed output gives the keys "b1" and "b1|".
std::optional<std::map<std::string, bool>> Werk::LetzteWerte(const std::string& planID) const {
  const Netz* netz = nullptr;
  for (const Netz& n : netze_)
    if (n.PlanID == planID) netz = &n;
  if (!netz) return std::nullopt;
  std::map<std::string, bool> aus;
  auto l = laeufe_.find(planID);
  if (l == laeufe_.end() || !l->second.gelaufen) return aus;
  werteBesuchen(*netz, l->second, [&](const Baustein& b, const std::string* ausgang, bool an) {
    aus.insert_or_assign(ausgang ? b.ID + "|" + *ausgang : b.ID, an);
  });
  return aus;
}

// The values carry no names, so the load number goes first, lowest byte first, and sets apart
// equal bytes from different loads. The plan marks 2 and 3 cannot be mistaken for a value, which
// is 0 or 1. A plan with one single-output block that is on adds 2, 1, 1.
void Werk::WerteStand(std::vector<uint8_t>& aus) const {
  aus.clear();
  for (int i = 0; i < 8; ++i) aus.push_back(static_cast<uint8_t>(ladung_ >> (8 * i)));
  for (const Netz& n : netze_) {
    auto l = laeufe_.find(n.PlanID);
    const bool gelaufen = l != laeufe_.end() && l->second.gelaufen;
    // A plan that has not run has no values; one that has, one byte per value.
    aus.push_back(gelaufen ? 2 : 3);
    if (gelaufen)
      werteBesuchen(n, l->second,
                    [&](const Baustein&, const std::string*, bool an) { aus.push_back(an); });
  }
}

// Only departure blocks found at load time to reach a release are asked, and only in active plans;
// one match is enough.
bool Werk::BrauchtFreigabe(const std::string& block, const std::string& zug,
                           const std::string& gattung) const {
  for (size_t j = 0; j < netze_.size(); ++j) {
    if (!netze_[j].Aktiv) continue;
    for (size_t i : freigabeAbfahrten_[j])
      if (abfahrtFuer(netze_[j].knoten[i].b, block, zug, gattung)) return true;
  }
  return false;
}

}  // namespace talvor::ablauf
