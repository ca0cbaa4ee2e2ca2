// Speed steps from plans: a speed wish becomes one drive command (a fixed step, or km/h
// through the loco's learned curve), capped for multiple traction and sent only when it changed;
// plus the layout's named speeds, the editor's speed list and the speed findings.
#include <algorithm>
#include <cmath>

#include "ablauf/wunsch.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/split.h"
#include "base/zahl.h"
#include "einheit/einheit.h"
#include "kennlinie/vertrauen.h"
#include "project/normalize.h"
#include "server/ablauf/ablauf.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/tempo.h"
#include "server/follower/takt.h"
#include "server/lok/lok.h"
#include "traktion/ziel.h"

namespace talvor::server {

namespace {

// Only the speed part of the driving map's section.
struct ablaufKarteTempo {
  // Empty when the section carries no speed part; ablaufSpeedCfg then reports no configuration
  // instead of zeros.
  std::optional<follower::FollowerSpeed> speed;
};
TALVOR_JSON_DECLARE(ablaufKarteTempo);
TALVOR_JSON_FIELDS(ablaufKarteTempo, TALVOR_FIELD(speed, "speed"));

// Scale divisor used whenever the track plan or the configuration gives no positive one, so the
// division in ablaufStufeFuer never meets zero.
constexpr double kStandardNenner = 87;
// Highest step assumed for a loco that is not in the project; for a known one it is only the
// fallback handed to fahrstufenMaxOder.
constexpr int64_t kStandardStufen = 126;

// The named speed under a key, in km/h; 0 when it is not set.
double tempoWert(std::string_view key, const std::optional<follower::FollowerSpeed>& cfg) {
  // Negative numbers and NaN both fail the comparison and become 0, which the callers read as not
  // set.
  const auto positiv = [](double v) { return v > 0 ? v : 0; };
  // The one key with a default: without a configuration, or with a value of 0 or less in it, this
  // still gives 40, so it is never reported as unset.
  if (key == "rangier") return cfg && cfg->Rangier > 0 ? cfg->Rangier : 40;
  if (!cfg) return 0;
  if (key == "creep") return positiv(cfg->Creep);
  if (key == "station") return positiv(cfg->Station);
  if (key == "turnout") return positiv(cfg->Turnout);
  if (key == "layout") return positiv(cfg->Layout);
  return 0;
}

}  // namespace

// Finds the first train in project order that contains the loco, and whether that train has an
// order. The id is empty for a loco in no train, and the flag is then false. The orders pointer
// may be null, which counts as no orders.
std::pair<std::string, bool> Ablauf::ablaufZugMitAuftrag(
    const std::string& lok, const std::map<std::string, follower::goOrder>* orders) {
  std::string zug;
  {
    base::ReadOnlyLock lock(s_.mu);
    for (const project::Train& t : s_.project.Trains) {
      if (std::any_of(t.Locos.begin(), t.Locos.end(),
                      [&](const project::TrainVehicle& v) { return v.ID == lok; })) {
        zug = t.ID;
        break;
      }
    }
  }
  return {zug, !zug.empty() && orders && orders->contains(zug)};
}

// Returns the cached speed configuration or reads it from the project once. ablaufTick replaces
// the cache when the follower's own configuration differs, so this read only serves the time
// before that.
std::optional<follower::FollowerSpeed> Ablauf::ablaufSpeedCfg() {
  ablaufKarteTempo karte;
  {
    // Only a speed found is written: a look that finds none leaves the lock's change count.
    base::ReadOnlyLock lock(s_.mu);
    if (speed_) return speed_;
    // A read error, an absent section and a section without speeds all end here. Nothing is cached
    // for them, so the next call looks again.
    base::Result<bool> da = s_.project.ReadSection("followerTopo/v1", karte);
    if (!da || !*da || !karte.speed) return std::nullopt;
    const double nenner = project::SpurNenner(s_.project.TrackPlan.Model);
    // The divisor comes from the track plan's model and overwrites whatever the section held.
    karte.speed->Nenner = nenner > 0 ? nenner : kStandardNenner;
  }
  base::MutexLock lock(s_.mu);
  // The lock was released in between, so another task may have filled the cache meanwhile; its
  // value then stands and is the one returned.
  if (!speed_) speed_ = karte.speed;
  return speed_;
}

// Gives a step and a refusal text. An empty text means the step is valid, including 0 for a stop;
// a non-empty one makes ablaufFahrstufeSchreiben send nothing at all.
std::pair<int64_t, std::string> Ablauf::ablaufStufeFuer(const std::string& lokID,
                                                        const std::string& zug,
                                                        const std::string& einheitWort,
                                                        double tempo) {
  // A plan's number can be anything a double holds; a NaN or an infinity is no speed.
  if (!std::isfinite(tempo))
    return {
        0, base::sprintf("%v ist keine gültige Geschwindigkeit — es wird nichts gesendet.", tempo)};
  // Answered before any curve is looked up, so a stop also works for a loco that was never
  // measured.
  if (tempo <= 0) return {0, ""};
  const std::string lok = lokID.starts_with("lok:") ? lokID.substr(4) : lokID;
  // Must be fetched before the section below: ablaufSpeedCfg takes the central lock itself. A
  // fixed step needs no scale, so it skips the read.
  const std::optional<follower::FollowerSpeed> cfg =
      einheitWort == "stufe" ? std::nullopt : ablaufSpeedCfg();
  std::optional<project::TrainLearnedCurve> kurve;
  int64_t hoechste = kStandardStufen;
  std::string name = "Lok ohne Namen";
  {
    base::ReadOnlyLock lock(s_.mu);
    const json::Map<std::string, std::optional<project::TrainLearnedCurve>>& gelernt =
        s_.project.Eingelernt;
    std::string kurvenLok = lok;
    // A loco without a curve of its own, whether the entry is missing or null, borrows the one of
    // the first vehicle in its train.
    if (auto it = gelernt.find(lok); it == gelernt.end() || !it->second)
      for (const project::Train& t : s_.project.Trains)
        if (t.ID == zug) {
          if (!t.Locos.empty()) kurvenLok = t.Locos.front().ID;
          break;
        }
    if (auto it = gelernt.find(kurvenLok); it != gelernt.end()) kurve = it->second;
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == lok) {
        // The limit is always that of the loco itself, even when the curve was borrowed from the
        // train's first vehicle.
        hoechste = kennlinie::fahrstufenMaxOder(&l, kStandardStufen);
        name = "„" + traktion::traktionLokName(l) + "“";
        break;
      }
  }
  // Capping while still a double keeps huge wishes in integer range: 1e300 with a limit of 126
  // becomes 126.
  if (einheitWort == "stufe")
    return {base::ganzBegrenzt(std::min(tempo, static_cast<double>(hoechste))), ""};
  const double anzeige = einheit::WertKurz(tempo);
  if (!kurve)
    return {0, base::sprintf(einheit::Satz("%s hat noch keine gelernte Kennlinie — %g km/h lassen "
                                           "sich nicht in eine Fahrstufe übersetzen. Miss die Lok "
                                           "ein, oder stelle im Kasten „feste Fahrstufe“ ein."),
                             name, anzeige)};
  const double nenner = cfg && cfg->Nenner > 0 ? cfg->Nenner : kStandardNenner;
  // Prototype km/h to model cm/s: 1 km/h is 100000 cm in 3600 s, about 27.78 cm/s, divided by the
  // scale. With divisor 87, 40 km/h gives about 12.8 cm/s.
  const double cmS = 27.77777777777778 * tempo / nenner;
  const int64_t stufe = stepForCmS(&*kurve, hoechste, cmS);
  // A step of 0 or less from the curve counts as out of range and is refused below, so a positive
  // speed wish never turns silently into a stop.
  if (stufe > 0) return {std::min(stufe, hoechste), ""};
  return {0,
          base::sprintf(
              einheit::Satz("%g km/h (%.1f cm/s) liegen außerhalb der gelernten Kennlinie von %s."),
              anzeige, cmS, name)};
}

// Compares with the last step that was queued for this loco. Step and direction share one number:
// step 20 is 201 forwards and 199 backwards, and a stop is 1 or -1, so a change of direction alone
// also counts.
bool Ablauf::ablaufFahrstufeMussRaus(const std::string& lok, int64_t step, int64_t dir) {
  base::ReadOnlyLock lock(s_.mu);
  auto it = fahrGesendet_.find(lok + "|fahrstufe");
  return it == fahrGesendet_.end() || it->second != step * 10 + dir;
}

void Ablauf::ablaufFahrstufeSchreiben(const ablauf::Schreibwunsch& w, const std::string& lok,
                                      const ablaufTaktLage& l) {
  // The second field is the direction and the third the unit: "x:zurueck:kmh" runs backwards in
  // km/h. Any other direction means forwards, and without a third field the number is a fixed
  // step.
  const std::vector<std::string> teile = base::split(w.Detail, ":");
  const int64_t dir = teile.size() > 1 && teile[1] == "zurueck" ? -1 : 1;
  const std::string einheitWort = teile.size() < 3 ? "stufe" : teile[2];
  const auto [zug, unterAuftrag] = ablaufZugMitAuftrag(lok, l.orders);
  // Only a wish to move is held back under an order; a wish of 0 passes and can stop the train.
  if (unterAuftrag && w.Zahl > 0) {
    ablaufEinmalMelden(
        "fahrstufe|" + w.Schluessel(), zug,
        base::sprintf(
            "Ablauf „%s“ / %s: %s fährt unter Auftrag (Zug %s) — die Fahrstufe bleibt bei "
            "der Engine. Anhalten dürfte der Ablauf; losfahren lassen nur, wenn kein "
            "Fahrauftrag läuft.",
            w.PlanName, w.Baustein, lok, zug));
    return;
  }
  const auto [stufe, absage] = ablaufStufeFuer(lok, zug, einheitWort, w.Zahl);
  if (!absage.empty()) {
    ablaufEinmalMelden("tempo|" + w.Schluessel(), absage,
                       base::sprintf("Ablauf „%s“ / %s: %s", w.PlanName, w.Baustein, absage));
    return;
  }
  // Capped before the comparison, so the memory holds the step really queued, and a changed cap
  // leads to a new command although the wish is the same.
  const int64_t step = s_.lok().traktionDeckeln(zug, lok, std::max<int64_t>(stufe, 0), dir);
  const std::string quelle = "Ablauf „" + w.PlanName + "“ / " + w.Baustein;
  // The hook is optional and asked only for moving steps, so it cannot hold up a stop. It gets the
  // loco id only when there is no train.
  if (step > 0 && nachbarn.analogAblaufSperre &&
      !nachbarn.analogAblaufSperre(zug, zug.empty() ? lok : "", quelle).empty())
    return;
  if (!ablaufFahrstufeMussRaus(lok, step, dir)) return;
  ablaufSpurWunsch(w, satz::S(w.Detail), w.An, s_.clock().now());
  driveCmd cmd{.trainID = zug, .locoID = lok, .step = step, .dir = dir, .reason = quelle};
  const bool gesendet = s_.fahrauftraege().enqueueDriveCmd(cmd);
  bool melden = false;
  {
    base::MutexLock lock(s_.mu);
    // Only a step that went out is remembered: a dropped stop must be tried again next cycle.
    if (gesendet) {
      fahrGesendet_.insert_or_assign(lok + "|fahrstufe", step * 10 + dir);
      fahrVoll_.erase(lok);
    } else {
      // Remembers the step that found the queue full. The retries of the following cycles stay
      // silent until the step changes or a command gets through, which clears the entry.
      auto [it, neu] = fahrVoll_.try_emplace(lok, step);
      melden = neu || it->second != step;
      it->second = step;
    }
  }
  if (melden)
    s_.logf("Ablaufsteuerung: %s — Fahr-Schlange voll, Fahrstufe %d nicht gesendet.", quelle, step);
}

std::map<std::string, double> Ablauf::ablaufTempi() {
  const std::optional<follower::FollowerSpeed> cfg = ablaufSpeedCfg();
  std::map<std::string, double> aus;
  for (const ablauf::benanntesTempo& t : ablauf::benannteTempi())
    if (const double v = tempoWert(t.key, cfg); v > 0) aus.emplace(t.key, v);
  return aus;
}

ablaufObjektListe Ablauf::ablaufTempoListe() {
  const std::optional<follower::FollowerSpeed> cfg = ablaufSpeedCfg();
  ablaufObjektListe aus;
  for (const ablauf::benanntesTempo& t : ablauf::benannteTempi()) {
    const double v = tempoWert(t.key, cfg);
    if (!(v > 0)) continue;
    aus.push_back(
        {.ID = std::string(t.key),
         .Name = base::sprintf(einheit::Satz("%s (%g km/h)"), t.wort, einheit::WertKurz(v)),
         .Wort = std::string(t.wort),
         .Kmh = v});
  }
  // These two entries are offered even without any configuration; ablaufTempoBefunde skips the
  // same ids because they need no named speed.
  aus.push_back(
      {.ID = "kmh", .Name = "eigene Geschwindigkeit …", .Wort = "eigene Geschwindigkeit …"});
  aus.push_back({.ID = "stufe",
                 .Name = "feste Fahrstufe (ohne Kennlinie)",
                 .Wort = "feste Fahrstufe (ohne Kennlinie)"});
  return aus;
}

std::vector<ablauf::Warnung> Ablauf::ablaufTempoBefunde(const ablauf::Plan& p) {
  std::vector<ablauf::Warnung> aus;
  // Read at the first block that uses a named speed and reused for the rest, so a plan without one
  // costs no look at the configuration.
  std::optional<std::map<std::string, double>> tempi;
  for (const ablauf::Baustein& b : p.Bausteine) {
    if (b.Art != "fahrstufe") continue;
    const std::string tempo = b.Text("tempo", "rangier");
    if (tempo == "kmh" || tempo == "stufe") continue;
    if (!tempi) tempi = ablaufTempi();
    // A name that is not among the layout's speeds at all is reported just like one that is not
    // set.
    if (auto it = tempi->find(tempo); it != tempi->end() && it->second > 0) continue;
    aus.push_back({.Baustein = b.ID,
                   .satz = satz::S("Das Tempo „{tempo}“ ist in den Anlagen-Einstellungen nicht "
                                   "gesetzt — die Lok würde nicht losfahren. Trag es dort ein oder "
                                   "wähle hier eine eigene Geschwindigkeit.",
                                   "tempo", tempo)});
  }
  return aus;
}

}  // namespace talvor::server
