/*
 * Decides and computes how function keys, CVs and speed curves are exchanged between a project
 * vehicle and its portal entry. Each group is reduced to a short content hash; the planner
 * compares it with the agreed hash in `stand` and with the portal's change times, and emits one
 * Tat for each group that needs work. Once the portal's data is fetched, lokSyncGruppenRechnen
 * merges it into local copies, derives the uploads from the merged copies, and hashes them as
 * NachHash. Hash, merge and comparison must therefore agree on what counts as content, such as
 * excluded keys or unmeasured curve points.
 */
#include "server/lokdb/gruppen.h"

#include <algorithm>
#include <cmath>

#include "base/crypto.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/lokdb/messwerte.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(lokDbCv, TALVOR_FIELD(CV, "cv"), TALVOR_FIELD(Value, "value"),
                   TALVOR_FIELD(Protocol, "protocol"));
TALVOR_JSON_FIELDS(lokDbSpeed, TALVOR_FIELD(Step, "step"), TALVOR_FIELD(Speed, "speed"),
                   TALVOR_FIELD(Direction, "direction"));

namespace {

// Tail on an agreed hash marking a postponed group. Hashes here are hex digits or empty, so the
// bar can't occur inside one.
constexpr std::string_view kAufgeschoben = "|aufgeschoben";

// Sorting makes the hash independent of list order. The sort is textual, so "10=" comes before
// "2=", which is harmless because only a repeatable order matters.
std::string sortiertGehasht(std::vector<std::string> zeilen) {
  std::sort(zeilen.begin(), zeilen.end());
  return kurzHash(zeilen);
}

bool istAus(const lokdbFahrzeug& f, const std::string& feld) {
  const std::vector<std::string>& aus = f.dbAus();
  return std::find(aus.begin(), aus.end(), feld) != aus.end();
}

// Any other text, the empty one included, counts as forward.
bool rueckwaerts(std::string_view richtung) {
  return base::klein(base::trimSpace(richtung)) == "reverse";
}

// Values below 1 stand for unmeasured steps, so an empty list or one of zeros has no measurement.
bool hatMesswert(const json::List<int64_t>& werte) {
  return std::any_of(werte.begin(), werte.end(), [](int64_t v) { return v >= 1; });
}

// An extra with an empty Typ means there is nothing to send; callers test for that before they
// queue it.
lokSyncExtra messHinauf(const lokSyncGruppenTat& tat, const project::Loco& l, std::string_view name,
                        std::string localId, std::string label) {
  lokMessDaten d = lokMessAenderung(name, l);
  if (d.typ.empty()) return {};
  return lokSyncExtra{.LocalID = std::move(localId),
                      .EntityID = tat.LokID,
                      .Typ = std::move(d.typ),
                      .Aktion = "update",
                      .Daten = std::move(d.daten),
                      .Label = std::move(label)};
}

}  // namespace

// A hash of the group's content; for wagons there is no loco, so only "#tasten" exists.
const lokSyncFeld lokSyncFeldTasten = {"functions",
                                       "",
                                       "Funktionstasten",
                                       false,
                                       false,
                                       false,
                                       false,
                                       [](const lokdbFahrzeug& f) { return lokSyncTastenHash(f); },
                                       nullptr};
const lokSyncFeld lokSyncFeldCvs = {
    "cvs",  "",    "CVs", false,
    false,  false, false, [](const lokdbFahrzeug& f) { return lokSyncCvHash(f.Lok); },
    nullptr};

// The result depends on the order of the lines. An empty list gives "" instead of the hash of an
// empty text; otherwise the first 8 digest bytes become 16 hex digits, a byte 0xa3 giving "a3".
std::string kurzHash(const std::vector<std::string>& zeilen) {
  if (zeilen.empty()) return "";
  const base::Sha1Digest d = base::sha1(base::join(zeilen, "\n"));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string aus;
  aus.reserve(16);
  for (size_t i = 0; i < 8; ++i) {
    aus.push_back(kHex[d[i] >> 4]);
    aus.push_back(kHex[d[i] & 0x0f]);
  }
  return aus;
}

// One line per key, such as "3|licht|Horn|moment". Excluded keys are left out, so editing one
// doesn't make the group look changed, and neither does white space around a name.
std::string lokSyncTastenHash(const lokdbFahrzeug& f) {
  std::vector<std::string> zeilen;
  for (const project::LocoFunction& fn : f.funktionen()) {
    if (istAus(f, "fkey:" + std::to_string(fn.F))) continue;
    // Either word of a momentary key hashes as "moment", so hashes stored earlier stay valid.
    const std::string_view modus = fkeyTastend(fn.Mode) ? std::string_view("moment") : fn.Mode;
    zeilen.push_back(std::to_string(fn.F) + "|" + fn.Icon + "|" +
                     std::string(base::trimSpace(fn.Name)) + "|" + std::string(modus));
  }
  return sortiertGehasht(std::move(zeilen));
}

// No loco and a loco without CVs both give ""; lokSyncGruppenHash tells the two apart through its
// second value.
std::string lokSyncCvHash(const project::Loco* l) {
  if (l == nullptr) return "";
  std::vector<std::string> zeilen;
  for (const lokCvPosten& c : lokCvs(*l).posten)
    zeilen.push_back(std::to_string(c.cv) + "=" + std::to_string(c.value));
  return sortiertGehasht(std::move(zeilen));
}

// Needs no sort, since the points are visited by direction and step. Reverse values count only
// while PerDirection is set, so leftovers in that list don't affect the hash.
std::string lokSyncKennlinieHash(const project::Loco* l) {
  if (l == nullptr) return "";
  std::vector<std::string> zeilen;
  auto richtung = [&zeilen](const json::List<int64_t>& werte, std::string_view name) {
    for (size_t i = 0; i < werte.size(); ++i) {
      const int64_t v = werte[i];
      // Skipping unmeasured steps means that a curve padded with zeros hashes like the shorter
      // one.
      if (v < 1) continue;
      // Values are tenths and steps count from 1: 123 at index 0 gives "false:1=12.3".
      zeilen.push_back(
          base::sprintf("%s:%d=%d.%d", name, static_cast<int64_t>(i + 1), v / 10, v % 10));
    }
  };
  richtung(l->SpeedCurve.Forward, "false");
  if (l->SpeedCurve.PerDirection) richtung(l->SpeedCurve.Reverse, "true");
  return kurzHash(zeilen);
}

// The false flag makes callers skip the group: a vehicle without a loco has no CVs or curve to
// compare, and an unknown group name has no content.
std::pair<std::string, bool> lokSyncGruppenHash(std::string_view gruppe, const lokdbFahrzeug& f) {
  if (gruppe == "#tasten") return {lokSyncTastenHash(f), true};
  if (gruppe == "#cvs") return {lokSyncCvHash(f.Lok), f.Lok != nullptr};
  if (gruppe == "#kennlinie") return {lokSyncKennlinieHash(f.Lok), f.Lok != nullptr};
  return {"", false};
}

bool lokSyncGruppeHierGeaendert(const lokSyncAnlage& stand, const lokdbFahrzeug& f) {
  for (std::string_view g : lokSyncGruppen) {
    const auto [hash, gibt] = lokSyncGruppenHash(g, f);
    if (!gibt) continue;
    // A group never agreed on counts as changed, even if its content is empty.
    const std::string* v = stand.gemeinsam(f.ID, g);
    if (v == nullptr) return true;
    // A postponed group whose content is still the same is not a new local change, so the hash
    // with the tail is accepted as well.
    if (*v != hash && *v != hash + std::string(kAufgeschoben)) return true;
  }
  return false;
}

std::pair<bool, int64_t> lokSyncGruppeDrueben(std::string_view gruppe, int64_t lokId,
                                              const lokSyncDrueben& drueben) {
  auto it = drueben.zeiten.find(lokId);
  if (it == drueben.zeiten.end()) return {false, 0};
  bool da = false;
  int64_t spaet = 0;
  for (const auto& [key, zeit] : it->second) {
    // "fkey:" alone names no key.
    const bool gehoert = gruppe == "#tasten"      ? key.size() > 5 && key.starts_with("fkey:")
                         : gruppe == "#cvs"       ? key == "cv"
                         : gruppe == "#kennlinie" ? key == "speed"
                                                  : false;
    if (!gehoert) continue;
    const int64_t s = zeit.unix();
    // The first match is taken as it is, not compared with the initial 0, so a time before 1970
    // would survive.
    spaet = da ? std::max(spaet, s) : s;
    da = true;
  }
  return {da, da ? spaet : 0};
}

std::vector<lokSyncGruppenTat> lokSyncGruppenPlanen(const std::vector<lokdbFahrzeug>& fahrzeuge,
                                                    bool wagen, const lokDbEintraege& eintraege,
                                                    lokSyncAnlage& stand, int64_t passZeit,
                                                    const lokSyncDrueben& drueben) {
  std::vector<lokSyncGruppenTat> aus;
  // Converted once, so every group in this pass is given the same time.
  const base::Time jetzt = base::Time::fromUnix(passZeit).local();
  for (const lokdbFahrzeug& f : fahrzeuge) {
    // Without a portal id, or without an entry for it, there is nothing to compare with.
    if (f.LokID == 0) continue;
    auto eintrag = eintraege.find(f.LokID);
    if (eintrag == eintraege.end()) continue;
    for (std::string_view g : lokSyncGruppen) {
      const auto [hash, gibt] = lokSyncGruppenHash(g, f);
      if (!gibt) continue;
      const std::string gruppe(g);
      const std::string* v = stand.gemeinsam(f.ID, g);
      if (v != nullptr && v->size() >= kAufgeschoben.size() && v->ends_with(kAufgeschoben)) {
        // Retried only once the loco's steps match the entry's; then as if never agreed.
        const int64_t stufen = eintrag->second.ThrottleMode;
        // The same step test as in lokSyncGruppenRechnen. Until it holds the group stays out of
        // the plan, as planning it would only postpone it again.
        if (f.Lok == nullptr || stufen <= 0 || stufen != f.Lok->SpeedSteps) continue;
        v = nullptr;
      }
      lokSyncGruppenTat tat{.FzID = f.ID,
                            .Name = f.Name,
                            .Wagen = wagen,
                            .LokID = f.LokID,
                            .Gruppe = gruppe,
                            .Hash = hash};
      // With no agreed state nobody can tell which side changed, so both directions are set and
      // the computation merges.
      if (v == nullptr) {
        tat.Herunter = tat.Hinauf = true;
      } else {
        // One changed side wins outright. If both changed, the later time wins. The purely local
        // case also calls lokalSeit and drops the result, because the call is needed for the
        // change time it records in `stand`.
        const bool hier = *v != hash;
        const auto [drueben_, dbZeit] = lokSyncGruppeDrueben(g, f.LokID, drueben);
        if (hier && drueben_) {
          // A tie goes to the project: with both times at 1000 the group is sent up, at 1001 on
          // the portal it is taken down.
          const base::Time lokal = stand.lokalSeit(f.ID, gruppe, jetzt);
          (dbZeit > lokal.unix() ? tat.Herunter : tat.Hinauf) = true;
        } else if (hier) {
          (void)stand.lokalSeit(f.ID, gruppe, jetzt);
          tat.Hinauf = true;
        } else if (drueben_) {
          tat.Herunter = true;
        } else {
          continue;
        }
      }
      aus.push_back(std::move(tat));
    }
  }
  return aus;
}

bool gleichGross(std::string_view a, std::string_view b) {
  return base::klein(base::trimSpace(a)) == base::klein(base::trimSpace(b));
}

std::pair<std::vector<project::LocoFunction>, int> lokSyncTastenHerunter(
    const std::vector<lokFkey>& keys, const lokdbFahrzeug& f) {
  // Works on a copy; the vehicle's own list stays untouched until the caller applies the result.
  std::vector<project::LocoFunction> liste(f.funktionen().begin(), f.funktionen().end());
  int n = 0;
  for (const lokFeldDiff& d : lokFkeyDiffs(keys, true, f)) {
    if (istAus(f, d.Feld)) continue;
    json::Value wert;
    // A difference without a JSON object as its value can't be merged; it is skipped and not
    // counted.
    if (d.Wert.isEmpty() || !json::unmarshal(d.Wert.text(), wert) || !wert.isObject()) continue;
    int64_t nr = 0;
    if (const json::Value* v = wert.find("f"); v && v->isNumber()) {
      const double x = v->asNumber();
      // NaN fails the first test and infinity the second, so the cast sees only whole numbers that
      // int64_t can hold.
      if (x == std::trunc(x) && std::fabs(x) < 1e15) nr = static_cast<int64_t>(x);
    }
    // Looked up afresh for each difference, because emplace_back may move the list and leave an
    // older pointer dangling.
    project::LocoFunction* ziel = nullptr;
    for (project::LocoFunction& fn : liste)
      if (fn.F == nr) ziel = &fn;
    if (ziel == nullptr)
      ziel = &liste.emplace_back(
          project::LocoFunction{.F = nr, .Name = "", .Mode = "toggle", .Icon = ""});
    // Only fields present as strings are taken; the others keep the project's value, or the
    // defaults of a newly added key.
    if (const json::Value* v = wert.find("icon"); v && v->isString()) ziel->Icon = v->asString();
    if (const json::Value* v = wert.find("name"); v && v->isString()) ziel->Name = v->asString();
    if (const json::Value* v = wert.find("mode"); v && v->isString())
      // The project's own words: "momentary" or "toggle".
      ziel->Mode = fkeyTastend(v->asString()) ? "momentary" : "toggle";
    ++n;
  }
  std::stable_sort(
      liste.begin(), liste.end(),
      [](const project::LocoFunction& a, const project::LocoFunction& b) { return a.F < b.F; });
  return {std::move(liste), n};
}

// Missing CVs are always added, differing ones replaced only with `ueberschreiben`. With CV 3 = 10
// here and CV 3 = 12, CV 4 = 5 on the portal, the flag off keeps the 10, adds CV 4 and returns 1;
// with it on both are taken and 2 is returned.
std::pair<std::vector<project::LocoCV>, int> lokSyncCvsHerunter(const std::vector<lokDbCv>& cvs,
                                                                bool ueberschreiben,
                                                                const project::Loco& l) {
  std::vector<project::LocoCV> liste(l.CVs.begin(), l.CVs.end());
  const std::string p = lokProtokollApi(l);
  int n = 0;
  for (const lokDbCv& c : cvs) {
    // A value no CV can hold would reach the decoder with the next write.
    if (c.CV <= 0 || !gleichGross(c.Protocol, p) || c.Value < 0 || c.Value > 255) continue;
    project::LocoCV* ziel = nullptr;
    // Only entries with Index 0 are matched, so an indexed value under the same CV number is left
    // alone.
    for (project::LocoCV& x : liste)
      if (x.CV == c.CV && x.Index == 0) ziel = &x;
    if (ziel == nullptr) {
      liste.push_back(project::LocoCV{.CV = c.CV, .Index = 0, .Value = c.Value, .ReadAt = 0});
      ++n;
    } else if (ziel->Value != c.Value && ueberschreiben) {
      ziel->Value = c.Value;
      // The old read time belonged to the replaced value, so it is cleared along with it.
      ziel->ReadAt = 0;
      ++n;
    }
  }
  std::stable_sort(liste.begin(), liste.end(),
                   [](const project::LocoCV& a, const project::LocoCV& b) {
                     return a.CV != b.CV ? a.CV < b.CV : a.Index < b.Index;
                   });
  return {std::move(liste), n};
}

// One-sided: extra CVs on the portal don't matter, and a loco without CVs gives true. If the
// portal lists a CV twice for this protocol, the last value counts.
bool lokSyncCvsDrueben(const std::vector<lokDbCv>& cvs, const project::Loco& l) {
  const std::string p = lokProtokollApi(l);
  std::map<int64_t, int64_t> index;
  for (const lokDbCv& c : cvs)
    if (gleichGross(c.Protocol, p)) index[c.CV] = c.Value;
  for (const lokCvPosten& c : lokCvs(l).posten) {
    auto it = index.find(c.cv);
    if (it == index.end() || it->second != c.value) return false;
  }
  return true;
}

// Also one-sided; a loco without measured points gives true.
bool lokSyncKurveDrueben(const std::vector<lokDbSpeed>& speeds, const project::Loco& l) {
  std::map<std::pair<bool, int64_t>, double> index;
  for (const lokDbSpeed& s : speeds) index[{rueckwaerts(s.Direction), s.Step}] = s.Speed;
  auto alle = [&index](const json::List<int64_t>& werte, bool rueck) {
    for (size_t i = 0; i < werte.size(); ++i) {
      if (werte[i] < 1) continue;
      auto it = index.find({rueck, static_cast<int64_t>(i + 1)});
      // The project stores tenths. For 123 the portal's 12.34 passes, being 0.04 away, while 12.4
      // does not. The negated comparison below also rejects NaN.
      const double lokal = static_cast<double>(werte[i]) / 10;
      // A small slack for the portal's own rounding of the decimal.
      if (it == index.end() || !(std::fabs(it->second - lokal) <= 0.05 + 1e-9)) return false;
    }
    return true;
  };
  return alle(l.SpeedCurve.Forward, false) &&
         (!l.SpeedCurve.PerDirection || alle(l.SpeedCurve.Reverse, true));
}

std::optional<project::LocoSpeedCurve> lokSyncKurveAus(const std::vector<lokDbSpeed>& speeds,
                                                       int64_t stufen) {
  if (stufen <= 0) return std::nullopt;
  // Step n sits at index n - 1. Steps the portal doesn't mention stay 0, which the hash and the
  // comparison treat as unmeasured.
  std::vector<int64_t> vor(static_cast<size_t>(stufen), 0), rueck(static_cast<size_t>(stufen), 0);
  bool vorDa = false, rueckDa = false;
  // The largest value the curve record holds; a larger one would not convert.
  constexpr double kGrenze = 9223372036854774784.0;
  for (const lokDbSpeed& s : speeds) {
    // Written as a negation so that NaN is dropped along with zero and negative speeds; the step
    // range protects the index below.
    if (s.Step < 1 || s.Step > stufen || !(s.Speed > 0)) continue;
    // To tenths, as the project stores them: 12.34 becomes 123.
    const double v = std::round(s.Speed * 10);
    if (!std::isfinite(v) || v > kGrenze) continue;
    const bool r = rueckwaerts(s.Direction);
    (r ? rueck : vor)[static_cast<size_t>(s.Step - 1)] = static_cast<int64_t>(v);
    (r ? rueckDa : vorDa) = true;
  }
  if (!vorDa) return std::nullopt;
  project::LocoSpeedCurve k;
  k.Forward = std::move(vor);
  k.Quelle = "import";
  if (rueckDa) {
    k.PerDirection = true;
    k.Reverse = std::move(rueck);
  }
  return k;
}

// False means the data needed was not fetched or the loco is missing, so the change must not be
// applied. `f` itself is never altered; all merging happens in the copies.
std::pair<lokSyncGruppenAenderung, bool> lokSyncGruppenRechnen(const lokSyncGruppenDrueben& d,
                                                               const lokSyncGruppenTat& tat,
                                                               const lokdbFahrzeug& f,
                                                               const lokDbEintrag& e) {
  lokSyncGruppenAenderung a{.Tat = tat};
  // Copies the steps below may change.
  lokdbFahrzeug sicht = f;
  std::optional<project::Loco> lok;
  if (f.Lok != nullptr) lok = *f.Lok;
  std::vector<project::LocoFunction> funktionen(f.funktionen().begin(), f.funktionen().end());
  // `sicht` points at the local copies, so later assignments to `funktionen` and `lok` show
  // through it. That is how uploads and NachHash see the merged state.
  sicht.Functions = &funktionen;
  sicht.Lok = lok ? &*lok : nullptr;
  const std::string basis = tat.FzID + "|" + tat.Gruppe;

  if (tat.Gruppe == "#tasten") {
    auto keys = d.tasten.find(tat.LokID);
    // Required for sending as well, because the upload is worked out against the portal's keys.
    if (keys == d.tasten.end()) return {std::move(a), false};
    if (tat.Herunter) {
      auto [liste, n] = lokSyncTastenHerunter(keys->second, sicht);
      if (n > 0) {
        // Both copies get the list, so the loco and the vehicle view don't disagree. This has to
        // come before the move into the result.
        funktionen = liste;
        if (lok) lok->Functions = liste;
        a.Funktionen = std::move(liste);
        a.Herunter = std::to_string(n) + " Funktionstasten";
      }
    }
    if (tat.Hinauf) {
      // Runs after the merge, so keys just taken from the portal already count as the project's
      // content.
      const std::vector<lokHinaufFeld> felder = lokFkeyHinaufFelder(keys->second, true, sicht);
      for (size_t i = 0; i < felder.size(); ++i) {
        const lokHinaufFeld& h = felder[i];
        // Skipped entries still use up their index, so ids may have gaps, such as "fz7|#tasten|0"
        // followed by "fz7|#tasten|2".
        if (istAus(sicht, h.Feld)) continue;
        json::Value daten;
        // Empty data is allowed and goes out as an empty object; data that is present must parse
        // as an object.
        if (!h.Daten.isEmpty() && (!json::unmarshal(h.Daten.text(), daten) || !daten.isObject()))
          continue;
        a.Hinauf.push_back(
            lokSyncExtra{.LocalID = basis + "|" + std::to_string(i),
                         .EntityID = tat.LokID,
                         .Typ = h.Typ,
                         .Aktion = h.Aktion,
                         .Daten = daten.isObject() ? daten.asObject() : json::Value::Object{},
                         .Label = h.Label});
      }
    }
    a.NachHash = lokSyncTastenHash(sicht);
    return {std::move(a), true};
  }

  if (tat.Gruppe == "#cvs") {
    if (!lok) return {std::move(a), false};
    const std::vector<lokDbCv>* cvs = nullptr;
    if (tat.Herunter) {
      auto it = d.cvs.find(tat.LokID);
      if (it == d.cvs.end()) return {std::move(a), false};
      cvs = &it->second;
      // When both directions are planned, the portal only fills gaps and the project's differing
      // values stay, to be sent up below.
      auto [liste, n] = lokSyncCvsHerunter(*cvs, !tat.Hinauf, *lok);
      if (n > 0) {
        lok->CVs = liste;
        a.CVs = std::move(liste);
        a.Herunter = std::to_string(n) + " CVs";
      }
    }
    // `cvs` is null for a plain upload, which is then sent without comparing. After a merge the
    // upload is dropped if the portal already holds everything.
    if (tat.Hinauf && !(cvs != nullptr && lokSyncCvsDrueben(*cvs, *lok)))
      if (lokSyncExtra x = messHinauf(tat, *lok, "cvs", basis, "CVs"); !x.Typ.empty())
        a.Hinauf.push_back(std::move(x));
    a.NachHash = lokSyncCvHash(&*lok);
    return {std::move(a), true};
  }

  if (tat.Gruppe == "#kennlinie") {
    if (!lok) return {std::move(a), false};
    // A step number means a different speed on 28 steps than on 128, so curves move only between
    // equal, known step counts. Otherwise the group is postponed: the result is usable but carries
    // no data, only the current hash.
    if (!(lok->SpeedSteps > 0 && e.ThrottleMode > 0 && lok->SpeedSteps == e.ThrottleMode)) {
      a.Aufschub = true;
      a.NachHash = lokSyncKennlinieHash(&*lok);
      return {std::move(a), true};
    }
    bool genommen = false;
    const bool hatKurve = hatMesswert(lok->SpeedCurve.Forward) ||
                          (lok->SpeedCurve.PerDirection && hatMesswert(lok->SpeedCurve.Reverse));
    // A curve with even one measured point is never replaced by the portal's.
    if (tat.Herunter && !hatKurve) {
      auto it = d.speeds.find(tat.LokID);
      if (it == d.speeds.end()) return {std::move(a), false};
      // No usable forward point leaves `genommen` false, so a planned upload is still considered.
      if (std::optional<project::LocoSpeedCurve> k = lokSyncKurveAus(it->second, lok->SpeedSteps)) {
        lok->SpeedCurve = *k;
        a.Kurve = std::move(k);
        a.Herunter = "Kennlinie (importiert)";
        genommen = true;
      }
    }
    if (tat.Hinauf && !genommen) {
      static const std::vector<lokDbSpeed> kLeer;
      auto it = d.speeds.find(tat.LokID);
      // Compared only when a download was planned too; a plain upload is always prepared. Missing
      // portal points count as an empty list, which can't match a measured curve.
      const bool gleich =
          tat.Herunter && lokSyncKurveDrueben(it == d.speeds.end() ? kLeer : it->second, *lok);
      if (!gleich)
        for (const char* name : {"speedForward", "speedReverse"})
          if (lokSyncExtra x = messHinauf(tat, *lok, name, basis + "|" + name, "Kennlinie");
              !x.Typ.empty())
            a.Hinauf.push_back(std::move(x));
    }
    // Taken after a possible import, so the hash describes the curve as it will be once the change
    // is applied.
    a.NachHash = lokSyncKennlinieHash(&*lok);
    return {std::move(a), true};
  }
  return {std::move(a), true};
}

}  // namespace talvor::server
