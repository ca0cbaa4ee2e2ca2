/*
 * Turns signal aspects set by hand into what trains have to obey: stops, speed caps and departure
 * waits, with the texts that explain them. The settings are first condensed into maps keyed by
 * block and end, one kind for locks and one for slow running. Route checks then use routeAusfahrt
 * to find the end a hop leaves by and look that end up in the maps. All functions work on their
 * arguments alone, so the maps must be rebuilt when signals or hand settings change.
 */
#include "signale/hand.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "fahrstrasse/distanz.h"
#include "signale/bild.h"

namespace talvor::signale {

TALVOR_JSON_FIELDS(signalHandReq, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Haupt, "haupt"),
                   TALVOR_FIELD(Vor, "vor"), TALVOR_FIELD(Kmh, "kmh"),
                   TALVOR_FIELD(VorKmh, "vorKmh"), TALVOR_FIELD(Auto, "auto"));

namespace {

constexpr double kHandKmhMax = 500;
// One km/h in cm/s: 100000 cm divided by 3600 s.
constexpr double kKmhFaktor = 27.77777777777778;
constexpr double kAbfahrtStandardS = 2;
constexpr double kAbfahrtMaxS = 60;

// Zero, negative and non-numeric speeds fail as well as those above the limit.
bool gueltigeKmh(double v) { return v > 0 && v <= kHandKmhMax; }

std::string teil(const std::string& wort, double kmh, bool mph) {
  if (wort.empty()) return "";
  // Without a speed the word stands alone. In mph the value is rounded to one decimal, so 40 km/h
  // reads 24.9 mph.
  if (!(kmh > 0)) return wort;
  if (mph) return base::sprintf("%s %v mph", wort, std::round(kmh / 1.609344 * 10) / 10);
  return base::sprintf("%s %v km/h", wort, kmh);
}

// The scale's denominator; the fallback also keeps the later division by it away from zero.
double nenner(const follower::FollowerSpeed* speed) {
  return speed && speed->Nenner > 0 ? speed->Nenner : 87;
}

// Every lock of the hand settings in list order, with its block end.
template <class F>
void sperrenJe(const std::vector<FollowerSignal>& signale, const SignalMap& hand, F&& f) {
  if (hand.empty()) return;
  for (const FollowerSignal& s : signale) {
    auto h = hand.find(s.ID);
    // Distant signals never lock. The flag passed to `f` is true when only train runs are held and
    // shunting may pass; a "sperr" signal set to "rangier" locks nothing.
    if (h == hand.end() || s.Art == "vor") continue;
    if (h->second.Haupt == "halt") {
      f(s, false);
    } else if (h->second.Haupt == "rangier" && s.Art != "sperr") {
      f(s, true);
    }
  }
}

}  // namespace

bool hauptWortGueltig(const std::string& h) {
  return h == "halt" || h == "fahrt" || h == "langsam" || h == "rangier";
}
// An empty word is not valid here, so a caller that allows a missing distant aspect has to test
// for that itself.
bool vorWortGueltig(const std::string& v) {
  return v == "vrHalt" || v == "vrFahrt" || v == "vrLangsam" || v == "vrDunkel";
}

SignalStand signalHandNormal(const std::string& art, const signalHandReq& req) {
  SignalStand r;
  r.ID = req.ID;
  r.Haupt = req.Haupt;
  r.Vor = req.Vor;
  // On a combined signal the distant part follows the main one: dark at "halt" or "rangier", and
  // never dark or empty at "fahrt" or "langsam". So "fahrt" with no distant word becomes "fahrt"
  // with "vrHalt".
  if (art == "kombi") {
    if (r.Haupt == "halt" || r.Haupt == "rangier") {
      r.Vor = "vrDunkel";
    } else if ((r.Haupt == "fahrt" || r.Haupt == "langsam") &&
               (r.Vor.empty() || r.Vor == "vrDunkel")) {
      r.Vor = "vrHalt";
    }
  }
  // Speeds are taken after the words are settled. A combined signal at "halt" requested with
  // "vrLangsam" has turned to "vrDunkel" by now, so its VorKmh becomes 0.
  r.Kmh = r.Haupt == "langsam" && gueltigeKmh(req.Kmh) ? req.Kmh : 0;
  r.VorKmh = r.Vor == "vrLangsam" && gueltigeKmh(req.VorKmh) ? req.VorKmh : 0;
  return r;
}

std::string signalHandKlartext(const std::string& haupt, const std::string& vor, double kmh,
                               double vorKmh, bool mph) {
  const std::string a = teil(signalBegriffWort(haupt), kmh, mph);
  const std::string b = teil(signalBegriffWort(vor), vorKmh, mph);
  // The plus sign appears only when both parts have text.
  return a.empty() || b.empty() ? a + b : a + " + " + b;
}

std::string signalHandSatz(const std::string& haupt, const std::string& art, bool gefunden) {
  // The sentences start with a blank so that they can follow another one; an unknown or distant
  // signal adds nothing.
  if (!gefunden || art == "vor") return "";
  if (haupt == "halt") return " Züge halten davor.";
  if (haupt == "rangier" && art != "sperr")
    return " Zugfahrten halten davor, Rangierfahrten dürfen vorbei.";
  if (haupt == "langsam" && art != "sperr") return " Züge fahren dahinter höchstens Langsamfahrt.";
  return "";
}

std::string signalHandName(const FollowerSignal& s) {
  return s.Name.empty() ? "Signal " + s.ID : s.Name;
}

HandSperren signalHandSperrenAus(const std::vector<FollowerSignal>& signale,
                                 const SignalMap& hand) {
  HandSperren aus;
  sperrenJe(signale, hand, [&](const FollowerSignal& s, bool nurZug) {
    signalHandSperre& e = aus[blockEndeKey(s.Block, s.EndIdx)];
    // With several signals at one end, a full stop stays once entered, while a lock for train runs
    // only gives way to any later one. An empty ID marks the entry as just created.
    if (!e.ID.empty() && !e.NurZug) return;
    e = {s.ID, signalHandName(s), nurZug};
  });
  return aus;
}

SignalHalt signalHaltWelt(const std::vector<FollowerSignal>& signale, const SignalMap& hand) {
  SignalHalt aus;
  sperrenJe(signale, hand, [&](const FollowerSignal& s, bool nurZug) {
    // Any end index other than 0 is stored as end 1, so lookups must use 0 or 1. Precedence is the
    // same as in signalHandSperrenAus.
    auto [it, neu] = aus.try_emplace({s.Block, s.EndIdx != 0 ? 1 : 0});
    if (!neu && !it->second.NurZug) return;
    it->second = {signalHandName(s), nurZug};
  });
  return aus;
}

std::optional<std::pair<std::string, int64_t>> routeAusfahrt(
    const follower::FahrKarte& karte, const std::string& from,
    const std::vector<follower::routeHop>& hops, int64_t i) {
  // Finds the block and end through which the train leaves to enter hop i. An end stored in the
  // hop comes first, then the map for the first hop, then the end by which the previous hop was
  // entered.
  if (i < 0 || i >= static_cast<int64_t>(hops.size())) return std::nullopt;
  const follower::routeHop& h = hops[static_cast<size_t>(i)];
  const std::string& vorher = i == 0 ? from : hops[static_cast<size_t>(i - 1)].Block;
  if (h.VonEnde) return std::pair{vorher, *h.VonEnde};
  // There is no earlier hop to derive the end from, so a route of just this hop is built to ask
  // for the exit of the start block.
  if (i == 0) {
    follower::heldRoute r;
    r.from = from;
    r.hops.push_back(h);
    const fahrstrasse::endeWahl e = fahrstrasse::routeExitEnd(karte, &r, from);
    if (!e.ok) return std::nullopt;
    return std::pair{from, e.ende};
  }
  const int64_t rein = hops[static_cast<size_t>(i - 1)].ToEnd;
  // A train that entered by end 0 leaves by end 1, or by end 0 again when the hop reverses.
  return std::pair{vorher, h.Kopf ? rein : 1 - rein};
}

// Null means free to pass, which includes shunting at a lock for train runs only. The pointer
// leads into `halt` and must not outlive it.
const fahrstrasse::signalSperre* signalSperreAn(const SignalHalt& halt, const std::string& block,
                                                int64_t ende, bool rangier) {
  auto it = halt.find({block, ende});
  if (it == halt.end() || (it->second.NurZug && rangier)) return nullptr;
  return &it->second;
}

std::pair<bool, follower::torGrund> signalVorHop(const follower::FahrKarte& karte,
                                                 const std::string& from,
                                                 const std::vector<follower::routeHop>& hops,
                                                 int64_t i, bool rangier, const SignalHalt& halt) {
  if (halt.empty()) return {false, {}};
  const auto aus = routeAusfahrt(karte, from, hops, i);
  // An exit that cannot be determined does not hold the train at this check.
  if (!aus) return {false, {}};
  const fahrstrasse::signalSperre* e = signalSperreAn(halt, aus->first, aus->second, rangier);
  if (!e) return {false, {}};
  follower::torGrund g;
  g.Code = e->NurZug ? "signal-rangier" : "signal-halt";
  // The reason names the block the train wants to enter, not the one where the signal stands.
  g.Block = hops[static_cast<size_t>(i)].Block;
  g.Signal = e->Name;
  return {true, g};
}

std::string signalSperreText(const std::string& signal, bool nurZug) {
  return nurZug ? signal + " zeigt von Hand Rangierfahrt — Zugfahrten halten davor"
                : signal + " steht von Hand auf Halt";
}

// The same lock test for a known block end, without needing a route.
std::pair<std::string, bool> signalSperreAusfahrt(const std::string& block, int64_t ende,
                                                  bool rangier, const SignalHalt& halt) {
  const fahrstrasse::signalSperre* e = signalSperreAn(halt, block, ende, rangier);
  if (!e) return {"", false};
  return {base::sprintf("Ausfahrt Ende %d: %s", ende, signalSperreText(e->Name, e->NurZug)), true};
}

LangsamKarte signalHandTempoAus(const std::vector<FollowerSignal>& signale, const SignalMap& hand) {
  LangsamKarte aus;
  if (hand.empty()) return aus;
  for (const FollowerSignal& s : signale) {
    auto h = hand.find(s.ID);
    if (h == hand.end() || h->second.Haupt != "langsam" || (s.Art != "haupt" && s.Art != "kombi"))
      continue;
    const double v = h->second.Kmh;
    auto [it, neu] = aus.try_emplace(blockEndeKey(s.Block, s.EndIdx));
    // The lowest positive speed at an end wins, and 0 stands for no speed of its own. Settings of
    // 40, 0 and 30 in list order leave 30.
    if (!neu && it->second.Kmh > 0 && (v <= 0 || v >= it->second.Kmh)) continue;
    it->second = {signalHandName(s), v};
  }
  return aus;
}

handDeckel signalHandDeckel(const follower::FahrKarte& karte, const follower::heldRoute& route,
                            int64_t i, const follower::FollowerSpeed* speed, double bremsCmS2,
                            const LangsamKarte& langsam, const ausfahrtCmFn& ausfahrtCm) {
  // Yields a speed cap from slow signals: at once for the exit into hop i, and by a braking curve
  // for those further on. A cap or `lohnt` of 0 means no limit.
  handDeckel d;
  if (langsam.empty()) return d;
  const double n = nenner(speed);
  // The slow speed at the exit of hop j's block before it, cm/s; 0 when none.
  auto langsamAn = [&](int64_t j) -> std::pair<double, const signalLangsamHand*> {
    const auto aus = routeAusfahrt(karte, route.from, route.hops, j);
    if (!aus) return {0, nullptr};
    auto it = langsam.find(blockEndeKey(aus->first, aus->second));
    if (it == langsam.end()) return {0, nullptr};
    double kmh = it->second.Kmh;
    // A slow signal without its own speed uses the turnout speed; if that is missing too, it sets
    // no cap.
    if (!(kmh > 0)) kmh = speed ? speed->Turnout : 0;
    if (!(kmh > 0)) return {0, nullptr};
    // Model speed: 40 km/h at a scale of 1:87 gives about 12.8 cm/s. grenzeFuer reverses this for
    // the display.
    return {kmh * kKmhFaktor / n, &it->second};
  };
  auto grenzeFuer = [&](double v, const signalLangsamHand& e) {
    follower::TempoGrenze g;
    g.TempoArt = "signal";
    g.TempoKmh = std::round(v * n * 3600 / 100000);
    g.TempoOrt = e.Name;
    return g;
  };
  // A negative i skips the immediate cap, and the look-ahead then starts no later than hop 0.
  if (i >= 0) {
    if (auto [v, e] = langsamAn(i); e) {
      d.cap = v;
      d.grund = "Signal von Hand: Langsamfahrt hinter " + e->Name;
      d.grenze = grenzeFuer(v, *e);
    }
  }
  // Only a third of the braking rate is planned, which makes the approach gentle.
  const double g = bremsCmS2 / 3;
  for (int64_t j = i + 1; j < static_cast<int64_t>(route.hops.size()); ++j) {
    auto [v, e] = langsamAn(j);
    if (!e) continue;
    const std::optional<double> dist = ausfahrtCm ? ausfahrtCm(j) : std::nullopt;
    // Without a known distance no curve can be drawn, so this signal is passed over in the
    // look-ahead.
    if (!dist) continue;
    const double dd = std::max(0.0, *dist);
    // The highest speed from which braking at g still reaches v at the signal. With g 10, 100 cm
    // to go and v 10 it is the root of 2100, about 45.8 cm/s.
    const double h = std::sqrt(2 * g * dd + v * v);
    if (d.cap == 0 || d.cap > h) {
      d.cap = h;
      d.grund = "Tempo-Plan: sanft auf Langsamfahrt an " + e->Name;
      d.grenze = grenzeFuer(v, *e);
    }
    // The speed at which five more seconds of steady running plus the same braking just fill the
    // distance. With g 10, 100 cm and v 10 that is about 17.8 cm/s: 89 cm steady and 11 cm
    // braking. Close to the signal the formula drops below v, so v is the floor.
    const double w = std::max(v, std::sqrt(2 * g * dd + 25 * g * g + v * v) - 5 * g);
    if (d.lohnt == 0 || d.lohnt > w) {
      d.lohnt = w;
      d.lohntGrund = "lohnt nicht: Langsamfahrt an " + e->Name;
    }
  }
  return d;
}

// The lower of two caps, where 0 means none: 0 and 12 give 12, 10 and 12 give 10, 10 and 0 give
// 10.
double capMitSignal(double c1, double c2) { return c2 > 0 && (c1 == 0 || c1 > c2) ? c2 : c1; }

hauptBegriff signalBegriffFuerFahrer(hauptBegriff h, const std::string& key,
                                     const HandSperren& sperren, const LangsamKarte& langsam) {
  // A lock outranks slow running, except one for train runs only when the route is a shunting one.
  // `key` must have the form of blockEndeKey, as in both maps.
  if (auto it = sperren.find(key);
      it != sperren.end() && !(it->second.NurZug && h.route && h.route->rangier)) {
    h.begriff = "halt";
    h.grund = signalSperreText(it->second.Name, it->second.NurZug);
    return h;
  }
  // Only a clear aspect is lowered; any other stays as it is.
  if (h.begriff == "fahrt" && langsam.contains(key)) h.begriff = "langsam";
  return h;
}

std::optional<double> abfahrtWarteS(const std::vector<const FollowerSignal*>& vorn,
                                    const follower::FollowerSafety* safety) {
  if (vorn.empty()) return std::nullopt;
  std::optional<double> eigen;
  // The longest wait among the signals wins: 5 and 8 give 8.
  for (const FollowerSignal* s : vorn)
    if (s->AbfahrS && (!eigen || *s->AbfahrS > *eigen)) eigen = *s->AbfahrS;
  // A signal's own value outranks the general setting even when it is 0, which means no wait. The
  // result is held to 60 s at most.
  double warte = eigen                                 ? *eigen
                 : safety && safety->AbfahrNachSignalS ? *safety->AbfahrNachSignalS
                                                       : kAbfahrtStandardS;
  warte = std::clamp(warte, 0.0, kAbfahrtMaxS);
  if (!(warte > 0)) return std::nullopt;
  return warte;
}

std::string signalAbfahrtGrund(const follower::signalAbfahrt& a) {
  // A stop set by hand takes precedence over the waiting time in the text.
  if (!a.Hand.empty()) return "hält vor " + a.Hand + " — von Hand auf Halt";
  return base::sprintf("wartet nach Signal-Fahrt (%v s)", a.WarteS);
}

follower::AbfahrtUhr signalAbfahrtUhr(const follower::signalAbfahrt& a, base::Time now) {
  if (a.Signal.empty() || a.Bis.isZero()) return {};
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(a.Bis.sub(now)).count();
  // Milliseconds are cut, so less than one left already counts as run out and gives an empty
  // clock.
  if (ms <= 0) return {};
  return {ms, a.WarteS};
}

}  // namespace talvor::signale
