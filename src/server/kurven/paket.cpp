/*
 * Turns the project's learned and gate curves into three JSON texts, which the curves request
 * answers with and a background watch compares from look to look. Both take a copy of the inputs
 * under the central lock with kurvenStandLocked, release it, and let kurvenPaketAus encode the
 * copy. The watch first checks a cheaper base of the same inputs, so an unchanged project costs a
 * comparison and no copy. When the texts' check value moves, it splits them into parts, builds a
 * delta against the previous parts and broadcasts it if it is small enough. The engine's tick only
 * queues looks; the watch's state lives in its own task.
 */
#include "server/kurven/paket.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <memory>

#include "base/chan.h"
#include "base/json_record.h"
#include "base/select.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/fahrkurve_kopie.h"
#include "kennlinie/vertrauen.h"
#include "project/kurven.h"
#include "server/antwort.h"
#include "server/etag.h"
#include "server/follower/follower.h"

namespace talvor::server {

namespace {

constexpr base::Duration kWachtAbstand = std::chrono::seconds(1);
constexpr int64_t kStufenHoechstens = 126;

// One locomotive's entry in the package. The gate curve fills forward, reverse and quelle, a
// learned curve fills the rest; whatever is empty is left out of the JSON, while perDirection is
// written even when false.
struct lokKurvenEintrag {
  bool perDirection = false;
  json::List<int64_t> forward;
  json::List<int64_t> reverse;
  std::string quelle;
  std::optional<project::TrainLearnedCurve> eingelernt;
  json::List<double> fahrt;
  std::string fahrkurve;
  json::List<double> parabel;
};
TALVOR_JSON_DECLARE(lokKurvenEintrag);
TALVOR_JSON_FIELDS(lokKurvenEintrag, TALVOR_FIELD(perDirection, "perDirection"),
                   TALVOR_FIELD(forward, "forward", json::kOmitEmpty),
                   TALVOR_FIELD(reverse, "reverse", json::kOmitEmpty),
                   TALVOR_FIELD(quelle, "quelle", json::kOmitEmpty),
                   TALVOR_FIELD(eingelernt, "eingelernt", json::kOmitEmpty),
                   TALVOR_FIELD(fahrt, "fahrt", json::kOmitEmpty),
                   TALVOR_FIELD(fahrkurve, "fahrkurve", json::kOmitEmpty),
                   TALVOR_FIELD(parabel, "parabel", json::kOmitEmpty));

// Both lists are written even when empty, since their fields carry no kOmitEmpty; a reader can
// count on finding them.
struct reifegradRichtung {
  json::List<int64_t> gesetzt = json::List<int64_t>::makeEmpty();
  json::List<int64_t> fehlt = json::List<int64_t>::makeEmpty();
  bool brauchbar = false;
};
TALVOR_JSON_DECLARE(reifegradRichtung);
TALVOR_JSON_FIELDS(reifegradRichtung, TALVOR_FIELD(gesetzt, "gesetzt"),
                   TALVOR_FIELD(fehlt, "fehlt"), TALVOR_FIELD(brauchbar, "brauchbar"));

struct reifegradInfo {
  std::string state;
  int64_t pct = 0;
  bool einlernen = true;
  std::string phase;
  int64_t gemessen = 0;
  int64_t uebernommen = 0;
  int64_t hand = 0;
  int64_t ausgenommen = 0;
  int64_t gesamt = 0;
  reifegradRichtung vor;
  reifegradRichtung rueck;
};
TALVOR_JSON_DECLARE(reifegradInfo);
TALVOR_JSON_FIELDS(reifegradInfo, TALVOR_FIELD(state, "state"), TALVOR_FIELD(pct, "pct"),
                   TALVOR_FIELD(einlernen, "einlernen"), TALVOR_FIELD(phase, "phase"),
                   TALVOR_FIELD(gemessen, "gemessen"), TALVOR_FIELD(uebernommen, "uebernommen"),
                   TALVOR_FIELD(hand, "hand"), TALVOR_FIELD(ausgenommen, "ausgenommen"),
                   TALVOR_FIELD(gesamt, "gesamt"), TALVOR_FIELD(vor, "vor"),
                   TALVOR_FIELD(rueck, "rueck"));

// Only the speed part of the driving map's section.
struct karteTempoNur {
  std::optional<follower::FollowerSpeed> speed;
};
TALVOR_JSON_DECLARE(karteTempoNur);
TALVOR_JSON_FIELDS(karteTempoNur, TALVOR_FIELD(speed, "speed"));

// Translates a measuring state into the document's words: the phases "leer" and "fertig" become
// "leer" and "gut", and every other phase counts as "lernt", a newly added one included.
reifegradInfo reifegradAusStand(bool einlernen, const kennlinie::einmessStand& st) {
  reifegradInfo r;
  r.state = st.Phase == "leer" ? "leer" : st.Phase == "fertig" ? "gut" : "lernt";
  // Exempted points count as done, and the percentage is cut, not rounded: 7 measured and 1
  // exempted of 12 give 800 / 12 = 66. With no points at all it stays 0 instead of dividing by
  // zero.
  r.pct = st.Gesamt > 0 ? (st.Gemessen + st.Ausgenommen) * 100 / st.Gesamt : 0;
  r.einlernen = einlernen;
  r.phase = st.Phase;
  r.gemessen = st.Gemessen;
  r.uebernommen = st.Uebernommen;
  r.hand = st.Hand;
  r.ausgenommen = st.Ausgenommen;
  r.gesamt = st.Gesamt;
  // The order must match the second index of st.Gesetzt, because the same i reads both. With
  // points {3, 0, 10, 60}, index 1 lands in neither list, and 3, 10 and 60 go to gesetzt or fehlt
  // by their own flag.
  const int64_t stuetz[4] = {st.Tastpunkt, st.Mitte, st.Langsam, st.Schnell};
  for (int d = 0; d < 2; ++d) {
    reifegradRichtung& rr = d == 0 ? r.vor : r.rueck;
    for (int i = 0; i < 4; ++i)
      if (stuetz[i] > 0) (st.Gesetzt[d][i] ? rr.gesetzt : rr.fehlt).push_back(stuetz[i]);
    rr.brauchbar = st.Brauchbar[d];
  }
  return r;
}

// Becomes the "follower" member of kurvenDokument, so a receiver sees
// {"follower":{"kind":"kurven", ...}}. The patch holds ready JSON per part name.
struct kurvenMeldung {
  std::string kind = "kurven";
  int64_t seq = 0;
  std::string etag;
  json::Map<std::string, json::Raw> patch;
};
TALVOR_JSON_DECLARE(kurvenMeldung);
TALVOR_JSON_FIELDS(kurvenMeldung, TALVOR_FIELD(kind, "kind"), TALVOR_FIELD(seq, "seq"),
                   TALVOR_FIELD(etag, "etag"), TALVOR_FIELD(patch, "patch"));
struct kurvenDokument {
  kurvenMeldung follower;
};
TALVOR_JSON_DECLARE(kurvenDokument);
TALVOR_JSON_FIELDS(kurvenDokument, TALVOR_FIELD(follower, "follower"));

// The learned cm/s of steps 1 to n, rounded to two decimals, and the fit's name.
std::pair<json::List<double>, std::string> lokFahrkurve(const project::TrainLearnedCurve* c,
                                                        int64_t n) {
  // fahrt[0] belongs to step 1, so a reader has to add one to the index. A learned speed of 12.346
  // becomes 1234.6, then 1235, then 12.35. Without a curve, speeds or steps, list and name stay
  // empty and both fields drop out of the entry.
  json::List<double> fahrt;
  if (c == nullptr || c->CmPerS.empty() || n <= 0) return {fahrt, ""};
  for (int64_t i = 1; i <= n; ++i)
    fahrt.push_back(std::round(kennlinie::followerCmSForStep(c, i) * 100) / 100);
  return {fahrt, kennlinie::fahrKurveName(c)};
}

// Keeps the first error only and puts an empty object in place of the failed text, so ziel holds
// valid JSON either way. Callers must still look at p.fehler, as "{}" alone does not tell a
// failure from an empty document.
void fehlerMerken(kurvenPaket& p, const base::Result<std::string>& r, std::string& ziel) {
  if (r) {
    ziel = *r;
  } else {
    ziel = "{}";
    if (!p.fehler) p.fehler = r.error();
  }
}

}  // namespace

// An unreadable section, a missing one and one without speed all end in the same default settings;
// the caller cannot tell them apart.
follower::FollowerSpeed gespeichertesTempo(const project::File& p) {
  karteTempoNur karte;
  if (base::Result<bool> da = p.ReadSection("followerTopo/v1", karte); da && *da && karte.speed)
    return *karte.speed;
  return {};
}

// The project is read through a reference the analysis cannot follow; the lock is checked at
// run time.
kurvenStand kurvenStandLocked(Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  return kurvenStandLocked(s, gespeichertesTempo(s.project));
}

// Copies what the package needs while the lock is held, so kurvenPaketAus can work without
// touching the project. tempo comes by value because its scale is overwritten here.
kurvenStand kurvenStandLocked(Server& s,
                              follower::FollowerSpeed tempo) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  const project::File& p = s.project;
  kurvenStand st;
  // The limits take the layout's scale, not the settings' own.
  tempo.Nenner = nennerFuerSpur(p.TrackPlan.Model);
  for (const project::Train& t : p.Trains) {
    zugReife r;
    r.id = t.ID;
    r.grenzen = kennlinie::einmessGrenzen(t.SpeedKmh, &tempo, tempo.Nenner);
    // A train without locomotives keeps the defaults: no curve, 0 steps, learning on. It still
    // gets its entry in reife, so every train shows up in the maturity document.
    if (!t.Locos.empty()) {
      const std::string& lead = t.Locos.front().ID;
      const auto l = std::find_if(p.Locos.begin(), p.Locos.end(),
                                  [&](const project::Loco& x) { return x.ID == lead; });
      r.stufen = l != p.Locos.end() ? kennlinie::fahrstufenMaxOder(&*l, 0) : 0;
      if (const project::TrainLearnedCurve* c = project::LokKurve(&p, lead)) {
        // The size before the append is the index the new entry will get: with two curves stored,
        // this one becomes 2. zuege and zugFahrt must grow together, since kurve later indexes
        // both.
        r.kurve = static_cast<int64_t>(st.zuege.size());
        r.einlernen = c->Einlernen.value_or(true);
        st.zuege.emplace_back(t.ID, *c);
        st.zugFahrt.push_back(kennlinie::fahrKurveVoll(c));
      }
    }
    st.reife.push_back(std::move(r));
  }
  for (const project::Loco& l : p.Locos) {
    const project::TrainLearnedCurve* c = project::LokKurve(&p, l.ID);
    if (l.SpeedCurve.Forward.empty() && l.SpeedCurve.Reverse.empty() && c == nullptr) continue;
    st.loks.emplace_back(l, c != nullptr ? std::optional(*c) : std::nullopt);
    // A locomotive with only a gate curve gets an empty driving curve as a placeholder; without it
    // the later entries of lokFahrt would slip against loks.
    st.lokFahrt.push_back(c != nullptr ? kennlinie::fahrKurveVoll(c) : kennlinie::FahrKurve{});
  }
  return st;
}

// Must collect the same things in the same form as kurvenGrundlageGiltLocked compares. A field
// added to one only would make the watch miss changes or rebuild for nothing.
kurvenGrundlage kurvenGrundlageLocked(Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  const project::File& p = s.project;
  kurvenGrundlage g;
  // Learned curves are not copied into the base; this mark stands for all of them. Code that
  // changes a learned curve has to move the mark, or the watch takes the old package as still
  // valid.
  g.kurvenStand = p.KurvenStand.wert();
  g.zuege.reserve(p.Trains.size());
  for (const project::Train& t : p.Trains)
    g.zuege.push_back({t.ID, t.Locos.empty() ? "" : t.Locos.front().ID, t.SpeedKmh});
  // The map's text, not its decoded speeds: decoding a large map once a second would hold the
  // central lock far longer than comparing its bytes.
  if (auto karte = p.Sections.find("followerTopo/v1"); karte != p.Sections.end())
    g.karte = karte->second.text();
  g.nenner = nennerFuerSpur(p.TrackPlan.Model);
  g.loks.reserve(p.Locos.size());
  for (const project::Loco& l : p.Locos)
    g.loks.push_back({l.ID, l.SpeedCurve, l.SpeedSteps, l.Protocol});
  return g;
}

namespace {

// The casts select std::vector's comparison, so both lists are compared by length and element.
bool gleicheTorKurve(const project::LocoSpeedCurve& k, const project::LocoSpeedCurve& l) {
  return k.PerDirection == l.PerDirection && k.Quelle == l.Quelle &&
         static_cast<const std::vector<int64_t>&>(k.Forward) ==
             static_cast<const std::vector<int64_t>&>(l.Forward) &&
         static_cast<const std::vector<int64_t>&>(k.Reverse) ==
             static_cast<const std::vector<int64_t>&>(l.Reverse);
}

}  // namespace

bool operator==(const kurvenGrundlage& a, const kurvenGrundlage& b) {
  auto gleich = [](const kurvenGrundlage::lok& x, const kurvenGrundlage::lok& y) {
    return x.id == y.id && x.speedSteps == y.speedSteps && x.protocol == y.protocol &&
           gleicheTorKurve(x.torKurve, y.torKurve);
  };
  return a.kurvenStand == b.kurvenStand && a.zuege == b.zuege && a.nenner == b.nenner &&
         a.karte == b.karte &&
         std::equal(a.loks.begin(), a.loks.end(), b.loks.begin(), b.loks.end(), gleich);
}

bool kurvenGrundlageGiltLocked(Server& s,
                               const kurvenGrundlage& g) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  const project::File& p = s.project;
  // The cheap checks come first, and the size checks also guard the loops below, which index the
  // project's lists with positions from g.
  if (g.kurvenStand != p.KurvenStand.wert() || g.nenner != nennerFuerSpur(p.TrackPlan.Model) ||
      g.zuege.size() != p.Trains.size() || g.loks.size() != p.Locos.size())
    return false;
  // Trains are compared by position, so a mere reordering counts as a change and leads to a
  // rebuild, though the package itself is keyed by id.
  for (size_t i = 0; i < g.zuege.size(); ++i) {
    const project::Train& t = p.Trains[i];
    const kurvenGrundlage::zug& z = g.zuege[i];
    if (z.id != t.ID || z.speedKmh != t.SpeedKmh ||
        z.lead != (t.Locos.empty() ? std::string_view() : std::string_view(t.Locos.front().ID)))
      return false;
  }
  for (size_t i = 0; i < g.loks.size(); ++i) {
    const project::Loco& l = p.Locos[i];
    const kurvenGrundlage::lok& x = g.loks[i];
    if (x.id != l.ID || x.speedSteps != l.SpeedSteps || x.protocol != l.Protocol ||
        !gleicheTorKurve(x.torKurve, l.SpeedCurve))
      return false;
  }
  const auto karte = p.Sections.find("followerTopo/v1");
  // A missing map equals an empty text, just as kurvenGrundlageLocked leaves karte empty when the
  // section is absent.
  return karte != p.Sections.end() ? g.karte == karte->second.text() : g.karte.empty();
}

// Works on the copy alone and needs no lock. Entries are keyed by id, so of two with the same id
// the later one wins.
kurvenPaket kurvenPaketAus(const kurvenStand& st) {
  json::Map<std::string, project::TrainLearnedCurve> curves =
      json::Map<std::string, project::TrainLearnedCurve>::makeEmpty();
  for (const auto& [id, c] : st.zuege) curves[id] = c;
  json::Map<std::string, lokKurvenEintrag> loks =
      json::Map<std::string, lokKurvenEintrag>::makeEmpty();
  for (size_t i = 0; i < st.loks.size(); ++i) {
    const auto& [l, kurve] = st.loks[i];
    const project::TrainLearnedCurve* c = kurve ? &*kurve : nullptr;
    lokKurvenEintrag e;
    e.perDirection = l.SpeedCurve.PerDirection;
    e.forward = l.SpeedCurve.Forward;
    e.reverse = l.SpeedCurve.Reverse;
    e.quelle = l.SpeedCurve.Quelle;
    if (c != nullptr) {
      e.eingelernt = *c;
      // The learned curve's own step count is capped: 28 stays 28 and 128 becomes 126. When it has
      // none, the locomotive's count is used instead; if that is 0 too, lokFahrkurve returns
      // nothing.
      int64_t n = std::min(c->Steps, kStufenHoechstens);
      if (n <= 0) n = kennlinie::fahrstufenMaxOder(&l, 0);
      // The copy's driving curve is the original's: neither computed again nor cached twice.
      const kennlinie::fahrKurveKopieRunde runde(*c, st.lokFahrt[i]);
      // This has to come before the parabola, which takes the fit's name from e.fahrkurve. Both
      // calls pass c, the very object given to runde, and not the separate copy in e.eingelernt.
      std::tie(e.fahrt, e.fahrkurve) = lokFahrkurve(c, n);
      if (std::optional<std::vector<double>> para = kennlinie::lokParabelAnsicht(c, e.fahrkurve, n))
        e.parabel = json::List<double>(*para);
    }
    loks[l.ID] = std::move(e);
  }
  json::Map<std::string, reifegradInfo> reife = json::Map<std::string, reifegradInfo>::makeEmpty();
  for (const zugReife& r : st.reife) {
    const project::TrainLearnedCurve* c =
        r.kurve >= 0 ? &st.zuege[static_cast<size_t>(r.kurve)].second : nullptr;
    // Optional because a train without a curve has nothing to register; its state is computed with
    // a null curve. It is declared inside the loop so that each train's registration ends with its
    // own pass.
    std::optional<kennlinie::fahrKurveKopieRunde> runde;
    if (c != nullptr) runde.emplace(*c, st.zugFahrt[static_cast<size_t>(r.kurve)]);
    reife[r.id] =
        reifegradAusStand(r.einlernen, kennlinie::einmessStandVon(c, r.stufen, r.grenzen, 0));
  }
  kurvenPaket k;
  fehlerMerken(k, json::marshal(curves), k.curves);
  fehlerMerken(k, json::marshal(loks), k.lokKurven);
  fehlerMerken(k, json::marshal(reife), k.reifegrad);
  return k;
}

// Encodes while the caller still holds the lock. handleTrainCurves and the watch call the two
// halves separately to keep that work outside it.
kurvenPaket kurvenPaketLocked(Server& s) { return kurvenPaketAus(kurvenStandLocked(s)); }

void handleTrainCurves(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  // Declared outside the block so the copy outlives the lock and the encoding runs after its
  // release.
  kurvenStand stand;
  {
    base::MutexLock lock(s.mu);
    stand = kurvenStandLocked(s);
  }
  kurvenPaket p = kurvenPaketAus(stand);
  if (p.fehler) return textAntwort(w, 500, p.fehler->message());
  // The same check value over the same three texts gives the etag in the feed's message, so a
  // client can match a patched package with this answer.
  const std::string etag =
      kennlinie::kurvenETag(kennlinie::kurvenPruefwert(p.curves, p.reifegrad, p.lokKurven));
  w.header().set("Cache-Control", "no-store");
  w.header().set("ETag", etag);
  // The ETag is set before this return, so a 304 carries it as well; type and body are left to the
  // full answer.
  if (etagPasst(r.header.get("If-None-Match"), etag)) return w.writeHeader(304);
  w.header().set("Content-Type", std::string(kJSONInhaltstyp));
  w.writeHeader(200);
  // The three texts are already JSON objects, so they are written between fixed keys without being
  // parsed or joined into one large string. A failed write ends the answer at once.
  for (std::string_view teil : {std::string_view("{\"curves\":"), std::string_view(p.curves),
                                std::string_view(",\"lokKurven\":"), std::string_view(p.lokKurven),
                                std::string_view(",\"reifegrad\":"), std::string_view(p.reifegrad),
                                std::string_view("}\n")})
    if (!w.write(teil)) return;
}

std::optional<std::string> kurvenNachricht(const std::map<std::string, std::string>& delta,
                                           int64_t seq, uint64_t pruefwert, size_t paketBytes) {
  if (delta.empty()) return std::nullopt;
  kurvenDokument d;
  d.follower.seq = seq;
  d.follower.etag = kennlinie::kurvenETag(pruefwert);
  // Raw puts the patch in as JSON; a plain string would arrive quoted and escaped.
  for (const auto& [name, patch] : delta) d.follower.patch[name] = json::Raw(patch);
  base::Result<std::string> j = json::marshal(d);
  // For a package of 40000 bytes a message of 9999 bytes passes and one of 10000 does not. A
  // failed encoding also yields no message.
  if (!j || paketBytes == 0 || 4 * j->size() >= paketBytes) return std::nullopt;
  return *j;
}

bool kurvenWachtFaellig(base::Time& zuletzt, base::Time now) {
  // A look that is not due leaves zuletzt alone, so waiting is measured from the last look taken:
  // after one at 10.0 s, 10.9 s is refused and 11.0 s accepted. A zero time means no look yet.
  if (!zuletzt.isZero() && now.sub(zuletzt) < kWachtAbstand) return false;
  zuletzt = now;
  return true;
}

void kurvenWacht::pruefen(Server& s, base::Time now) {
  if (kurvenWachtFaellig(zuletzt, now)) ansehen(s);
}

// Does no pacing of its own; the caller decides when to look. The members have no lock, so a
// single thread must own the watch.
void kurvenWacht::ansehen(Server& s) {
  kurvenStand stand;
  {
    base::MutexLock lock(s.mu);
    // Unchanged input, unchanged package: neither copied nor encoded. The input is compared
    // where it stands and copied only when it changed.
    if (gesehen && grundlage && kurvenGrundlageGiltLocked(s, *grundlage)) return;
    kurvenGrundlage g = kurvenGrundlageLocked(s);
    // The speed settings are decoded from the stored map only when its text changed: decoding
    // the whole map of a large layout is the dearest part of the package under the lock.
    if (!tempo || !grundlage || grundlage->karte != g.karte) tempo = gespeichertesTempo(s.project);
    // Replaced only after the map texts were compared, as the old text is needed for that. Base
    // and stand are taken under one hold of the lock and so describe the same project state.
    grundlage = std::move(g);
    stand = kurvenStandLocked(s, *tempo);
  }
  kurvenPaket p = kurvenPaketAus(stand);
  // The last good check value and parts stay in place for the next comparison. Before the first
  // success gesehen is still false, so the next look tries again; later, the base taken above
  // holds the retry back until an input changes.
  if (p.fehler) return;
  const uint64_t wert = kennlinie::kurvenPruefwert(p.curves, p.reifegrad, p.lokKurven);
  const size_t bytes = p.curves.size() + p.reifegrad.size() + p.lokKurven.size();
  // There is nothing to compare with yet, so the first package is stored without raising the
  // counter or sending anything.
  if (!gesehen) {
    pruefwert = wert;
    vorher = kennlinie::kurvenZerlegenGlieder(p.curves, p.reifegrad, p.lokKurven);
    gesehen = true;
    return;
  }
  // A changed input need not change the package: reordered trains give a different base but the
  // same texts, as the keys are sorted.
  if (wert == pruefwert) return;
  pruefwert = wert;
  // Each package is parsed once: its members serve this comparison as the new and the next one
  // as the old.
  std::optional<kennlinie::kurvenTeileGlieder> alt = std::move(vorher);
  vorher = kennlinie::kurvenZerlegenGlieder(p.curves, p.reifegrad, p.lokKurven);
  // fetch_add returns the old value, so 41 becomes 42 both in the counter and in the message. It
  // is raised before it is known whether a message goes out, so after an unsent change the next
  // message skips a number.
  const int64_t seq = s.follower().seq().kurven.fetch_add(1) + 1;
#ifndef NDEBUG
  // Debug builds compare the kept members' delta with the one of a fresh parse of both texts.
  auto texte = [](const kennlinie::kurvenTeileGlieder& t) {
    kennlinie::kurvenTeile x;
    for (const auto& [name, teil] : t) x[name] = teil.text;
    return x;
  };
  const std::optional<kennlinie::kurvenTeile> frisch =
      kennlinie::kurvenZerlegen(p.curves, p.reifegrad, p.lokKurven);
  assert(frisch.has_value() == vorher.has_value());
  assert(!vorher || *frisch == texte(*vorher));
#endif
  // When either package could not be split there is no delta, but vorher already holds the newest
  // result for the next look.
  if (!alt || !vorher) return;
  std::map<std::string, std::string> delta = kennlinie::kurvenDelta(*alt, *vorher);
  // texte and frisch exist in debug builds only; with NDEBUG the assert disappears together with
  // its use of them.
  assert(delta == kennlinie::kurvenDelta(texte(*alt), *frisch));
  if (std::optional<std::string> m = kurvenNachricht(delta, seq, wert, bytes))
    s.follower().hub().broadcast(std::make_shared<const std::string>(std::move(*m)));
}

namespace {

// A look the tick asks of the watch's task, with the engine run it belongs to: a new run begins
// with a fresh watch, whose first look only takes the package as the one to compare against.
struct wachtAuftrag {
  uint64_t lauf = 0;
};
// Looks waiting for the task; when it falls this far behind, the tick asks again later.
constexpr size_t kWachtAuftraege = 8;

}  // namespace

// Joins two sides that share nothing but the queue: a hook called on the tick and a task that owns
// the watch. The task keeps a reference to s, so the server must outlive it.
void kurvenWachtAnschliessen(Server& s) {
  struct taktSeite {
    base::Time zuletzt;
    uint64_t lauf = 0;
    bool frisch = true;  // no look asked since the run was last without a loaded map
  };
  const base::Chan<wachtAuftrag> auftraege = base::Chan<wachtAuftrag>::make(kWachtAuftraege);
  // The tick's side, used by the engine's thread only. A run without a loaded map (the engine's
  // start, a world reset) makes the next look one of a new run.
  auto takt = std::make_shared<taktSeite>();
  s.follower().nachbarn.kurvenPruefen = [auftraege, takt](follower::followerLauf& lauf,
                                                          base::Time now) {
    if (!lauf.occSeeded) {
      // Only the first tick without a map after a look raises the run, however long the map is
      // missing. Starting at run 0, a look clears frisch, the next mapless tick makes it run 1,
      // and further ones leave it at 1.
      if (!takt->frisch) ++takt->lauf;
      takt->frisch = true;
      // With the time back at zero, the first tick with a loaded map asks for a look at once.
      takt->zuletzt = base::Time{};
      return;
    }
    // kurvenWachtFaellig marks the look as taken before the queue has accepted it. If the queue is
    // full, the old time is put back, so the next tick asks again instead of waiting a whole
    // second.
    const base::Time vorher = takt->zuletzt;
    if (!kurvenWachtFaellig(takt->zuletzt, now)) return;
    takt->frisch = false;
    if (!auftraege.offer({takt->lauf}, base::Offer::reportFull)) takt->zuletzt = vorher;
  };
  std::vector<std::function<void(base::Context)>>& sender = s.follower().nachbarn.sender;
  // The list only ever grows here, so tasks entered by others keep their places; slot 7 needs a
  // size of at least 8.
  if (sender.size() <= kKurvenWachtAufgabe) sender.resize(kKurvenWachtAufgabe + 1);
  sender[kKurvenWachtAufgabe] = [&s, auftraege](base::Context ctx) {
    kurvenWacht wacht;
    // Empty until the first order. An empty optional differs from every number, run 0 included, so
    // that order also starts with a fresh watch.
    std::optional<uint64_t> lauf;
    for (bool weiter = true; weiter;) {
      base::select(base::recvCase(auftraege,
                                  [&](std::optional<wachtAuftrag> a) {
                                    // An empty order means the queue was closed, which ends the
                                    // task just as a cancelled context does. A look already
                                    // running finishes first, since weiter is read only between
                                    // two selects.
                                    if (!a) {
                                      weiter = false;
                                      return;
                                    }
                                    if (lauf != a->lauf) wacht = kurvenWacht{};
                                    lauf = a->lauf;
                                    wacht.ansehen(s);
                                  }),
                   base::recvCase(ctx.done(), [&] { weiter = false; }));
    }
  };
}

}  // namespace talvor::server
