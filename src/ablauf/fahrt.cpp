/*
 * Evaluates the two actors that move a train, from the block's remembered stand, its input signals
 * and the current picture of the trains. werteFahrstrasse latches train and target on a rising
 * input, follows the booking until it ends, and lets etappeWeiter use up the intermediate targets.
 * fahrstrasseWunsch turns the default output into a write wish and reads the targets left in
 * st.fahrtUeber, so it needs the stand as the evaluation left it. werteFahrstrecke measures a run
 * against a distance fixed at its start.
 */
#include "ablauf/fahrt.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ablauf/bausteine.h"
#include "base/text_trim.h"
#include "base/zahl.h"

namespace talvor::ablauf {

namespace {

const ZugFahrt& fahrtVon(const Bild& bild, const std::string& zug) {
  // Static, so that the reference handed out for an unknown train outlives the call.
  static const ZugFahrt kKeine;
  auto it = bild.ZugFahrt.find(TeileBezeichner(zug).second);
  return it == bild.ZugFahrt.end() ? kKeine : it->second;
}

// A dwell from the journey's seconds; anything unreadable is none, the rest far inside a
// duration's range.
base::Duration haltezeit(double s) {
  // Negated so that NaN also ends here.
  if (!(s > 0)) return base::Duration::zero();
  return std::chrono::duration_cast<base::Duration>(
      std::chrono::duration<double>(std::min(s, 1e9)));
}

}  // namespace

// ---- Route ----

std::vector<std::string> ueberListe(std::string_view text) {
  std::vector<std::string> aus;
  while (true) {
    const size_t komma = text.find(',');
    // Blank entries are dropped: "a, ,b" gives a and b.
    const std::string_view t = base::trimSpace(text.substr(0, komma));
    if (!t.empty()) aus.emplace_back(t);
    if (komma == std::string_view::npos) return aus;
    text.remove_prefix(komma + 1);
  }
}

std::string ueberDetail(const std::vector<std::string>& ueber) {
  std::string aus;
  for (const std::string& e : ueber) {
    auto [art, id] = TeileBezeichner(e);
    if (id.empty()) continue;
    if (!aus.empty()) aus += ',';
    if (art == "bahnhof") aus += '@';
    aus += id;
  }
  return aus;
}

int64_t ueberErreicht(const std::vector<std::string>& ueber, const ZugFahrt& f) {
  for (size_t i = 0; i < ueber.size(); ++i) {
    auto [art, id] = TeileBezeichner(ueber[i]);
    // An entry without id names no place, also not "outside every station".
    if (!id.empty() && id == (art == "bahnhof" ? f.Bahnhof : f.Block))
      return static_cast<int64_t>(i);
  }
  return -1;
}

etappe etappeWeiter(stand& st, base::Time jetzt, const ZugFahrt& f) {
  const int64_t i = ueberErreicht(st.fahrtUeber, f);
  if (i < 0) return {};
  // A zero haltBis means the dwell has not begun. The first call at the place sets the deadline;
  // with a dwell of 0 it is already reached and the next leg starts in the same call.
  if (st.haltBis.isZero()) st.haltBis = jetzt.add(haltezeit(f.Haltezeit));
  if (jetzt.before(st.haltBis)) return {.weiter = false, .haelt = true};
  // Skipped targets go too: with A, B, C and the train standing in B, only C is left.
  st.fahrtUeber.erase(st.fahrtUeber.begin(), st.fahrtUeber.begin() + i + 1);
  st.haltBis = {};
  // The next leg must first be seen booked, otherwise the missing booking would count as its end.
  st.fahrtGesehen = false;
  st.fahrtAbsage.clear();
  return {.weiter = true, .haelt = false};
}

signale werteFahrstrasse(stand& st, const eingang& ein, const Baustein& b, const Bild& bild) {
  const bool in = ein.irgendein();
  // An input that is already on at the first evaluation is no edge, because st.kennt is still
  // false.
  const bool steigend = in && st.kennt && !st.vorher;
  st.vorher = in;
  st.kennt = true;

  std::string zug(base::trimSpace(b.Objekt));
  if (zug.empty()) zug = ein.zug();
  if (zug.empty()) zug = st.fahrtZug;
  if (zug.empty()) return {};
  const ZugFahrt& f = fahrtVon(bild, zug);
  std::string ziel = b.Text("ziel", "");
  if (ziel.empty()) ziel = ein.ziel();
  if (ziel.empty()) ziel = st.fahrtZiel;

  // A held request for the same train blocks a new one while it is booked, not yet seen as booked,
  // or dwelling. Another train replaces it.
  const bool beschaeftigt =
      st.haelt && st.fahrtZug == zug && (f.Gebucht || !st.fahrtGesehen || !st.haltBis.isZero());
  signale aus;
  const signal sig{true, zug, ""};
  bool neu = false;
  if (steigend && !ziel.empty() && !beschaeftigt) {
    if (f.Gebucht) {
      // The train already runs under a route or a drive order: the block lets go of it and
      // says why, as a refusal (output "abgelehnt" in this cycle).
      st.fahrtZug.clear();
      st.fahrtZiel.clear();
      st.haelt = false;
      st.fahrtAbsage = f.Belegt.empty()
                           ? "der Zug ist schon unterwegs (Fahrstraße oder Fahrauftrag)"
                           : f.Belegt;
      st.fahrtVerworfen = true;
      aus.insert_or_assign("abgelehnt", sig);
      return aus;
    }
    st.fahrtZug = zug;
    st.haelt = true;
    st.fahrtGesehen = false;
    st.fahrtZiel = ziel;
    st.fahrtAbsage.clear();
    st.fahrtVerworfen = false;
    st.fahrtUeber.clear();
    st.haltBis = {};
    if (b.Text("modus", "fahren") != "rangier") st.fahrtUeber = ueberListe(b.Text("ueber", ""));
    aus.insert_or_assign("", sig);
    neu = true;
  }
  if (st.fahrtZug.empty()) return aus;

  if (f.Gebucht) st.fahrtGesehen = true;
  st.fahrtWartet = f.Gebucht && f.WartetVorBahnhof;
  st.fahrtWarteVor = f.Gebucht ? f.WartetVor : "";
  // A refusal still there from an earlier request is not this request's answer.
  if (!f.Absage.empty() && !neu) {
    st.haelt = false;
    st.fahrtAbsage = f.Absage;
    st.fahrtVerworfen = false;
    aus.insert_or_assign("abgelehnt", sig);
    return aus;
  }
  etappe e;
  if (!st.fahrtUeber.empty() && st.fahrtGesehen && !f.Gebucht) {
    e = etappeWeiter(st, bild.Jetzt, f);
    if (e.weiter) aus.insert_or_assign("", sig);
  }
  // While a leg changes or a dwell runs, the final target is not tested, so "fertig" cannot come
  // early when both are the same place.
  if (e.weiter || e.haelt) return aus;
  auto [art, id] = TeileBezeichner(ziel);
  const bool amZiel = art == "bahnhof" ? f.Bahnhof == id : f.Block == id;
  if (st.fahrtGesehen && !f.Gebucht && !id.empty() && amZiel) {
    st.haelt = false;
    aus.insert_or_assign("fertig", sig);
  }
  return aus;
}

std::vector<Schreibwunsch> fahrstrasseWunsch(const stand& st, const signal& s, const Baustein& b) {
  if (!s.an) return {};
  std::string ziel = b.Text("ziel", "");
  if (ziel.empty()) ziel = s.ziel;
  if (ziel.empty()) ziel = st.fahrtZiel;
  std::string zug(base::trimSpace(b.Objekt));
  if (zug.empty()) zug = s.zug;
  if (ziel.empty() || zug.empty()) return {};
  auto [art, id] = TeileBezeichner(ziel);
  std::string detail = "fahrstrasse:" + id + ":" + b.Text("modus", "fahren");
  if (art == "bahnhof") detail += ":bahnhof";
  // The empty field keeps the list in fifth place: block b7 via b2 gives
  // "fahrstrasse:b7:fahren::b2", station s1 via b2 gives "fahrstrasse:s1:fahren:bahnhof:b2".
  if (const std::string ueber = ueberDetail(st.fahrtUeber); !ueber.empty())
    detail += (art == "bahnhof" ? ":" : "::") + ueber;
  return {{.Objekt = std::move(zug), .Detail = std::move(detail), .An = true, .Zahl = 0}};
}

// ---- Distance ----

double fahrstreckeZiel(const std::string& zug, const Baustein& b, const Bild& bild) {
  if (b.Text("mass", "cm") != "wagen") return b.Zahl("cm", 10);
  const int64_t n = base::ganzBegrenzt(b.Zahl("wagen", 1));
  auto it = bild.Wagenlaengen.find(TeileBezeichner(zug).second);
  if (n < 1 || it == bild.Wagenlaengen.end() || it->second.size() < static_cast<size_t>(n))
    return 0;
  double summe = 0;
  // Sums from the front of the list: two wagons of 20, 18, 22 give 38. Fewer wagons than asked for
  // already gave 0.
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    const double l = it->second[i];
    // A wagon without a (readable) length leaves the distance unknown.
    if (!(l > 0)) return 0;
    summe += l;
  }
  return std::isfinite(summe) ? summe : 0;
}

signale werteFahrstrecke(stand& st, const eingang& ein, const Baustein& b, const Bild& bild) {
  signale aus;
  if (!ein.irgendein()) {
    st.streckeCm = st.streckeLetzte = st.streckeCmS = st.streckeTakt = 0;
    st.streckeKennt = false;
    st.fahrtZug.clear();
    st.fahrtStreckeCm = 0;
    return aus;
  }
  // Train and distance are fixed once per run; later changes to the wagons do not move the goal.
  if (st.fahrtZug.empty()) {
    st.fahrtZug = base::trimSpace(b.Objekt);
    if (st.fahrtZug.empty()) st.fahrtZug = ein.zug();
    st.fahrtStreckeCm = fahrstreckeZiel(st.fahrtZug, b, bild);
  }
  const std::string id = TeileBezeichner(st.fahrtZug).second;
  if (id.empty() || !(st.fahrtStreckeCm > 0)) return aus;
  streckeMessen(st, id, bild);
  auto auslauf = bild.AuslaufCm.find(id);
  const double rest =
      st.fahrtStreckeCm - st.streckeCm -
      (b.Zahl("vorhalt", 0) + (auslauf == bild.AuslaufCm.end() ? 0 : auslauf->second));
  // Also ends when less than half a cycle's travel is left, as one more cycle would overshoot by
  // more: at 30 cm/s and 0.1 s that is 1.5 cm.
  if (rest <= 0 || rest <= 0.5 * st.streckeCmS * st.streckeTakt) {
    aus.insert_or_assign("fertig", signal{true, st.fahrtZug, ""});
    return aus;
  }
  aus.insert_or_assign("", signal{true, ein.zug(), ""});
  return aus;
}

}  // namespace talvor::ablauf
