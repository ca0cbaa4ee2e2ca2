// The distance and running-time counters: counting on the follower tick, binding to the open
// project, the store into "lokZaehler/v1" and the periodic save request.
#include <cmath>

#include "base/json_record.h"
#include "base/mutex.h"
#include "base/text_trim.h"
#include "server/lokwartung/lokwartung.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

// The quoted names are the keys of the stored section, so renaming one makes counts saved earlier
// unreadable under it. Only faelligGemeldet carries the omit option.
TALVOR_JSON_FIELDS(lokZaehlerStand, TALVOR_FIELD(offenMeter, "offenMeter"),
                   TALVOR_FIELD(offenSekunden, "offenSekunden"), TALVOR_FIELD(meter, "meter"),
                   TALVOR_FIELD(sekunden, "sekunden"),
                   TALVOR_FIELD(faelligGemeldet, "faelligGemeldet", json::kOmitEmpty));

namespace {

// std::round rounds halves away from zero.
double rundAuf(double v, double schritte) { return std::round(v * schritte) / schritte; }

}  // namespace

// Takes its argument by value, so the running counters keep full precision and only the stored
// copy is rounded. Metres keep two decimals (12.346 becomes 12.35), seconds one (7.26 becomes
// 7.3). Rounding on each tick instead would lose every step below half a centimetre.
lokZaehlerStand lokZaehlerRund(lokZaehlerStand z) {
  z.offenMeter = rundAuf(z.offenMeter, 100);
  z.meter = rundAuf(z.meter, 100);
  z.offenSekunden = rundAuf(z.offenSekunden, 10);
  z.sekunden = rundAuf(z.sekunden, 10);
  return z;
}

LokWartung::LokWartung(Server& s) : s_(s) {}

LokWartung::~LokWartung() { stop(); }

bool LokWartung::schluesselGleichLocked(std::string_view key) const {
  // Compared piecewise: the tick binds on every call and must not build the key.
  if (s_.projectPath.empty()) return key.empty();
  const size_t n = s_.projectPath.size();
  // The length is compared first, which keeps key[n] in range and stops prefix and suffix from
  // overlapping. Path "p/x" and Created "17" need the six characters of "p/x|17".
  return key.size() == n + 1 + s_.project.Project.Created.size() && key.starts_with(s_.projectPath) &&
         key[n] == '|' && key.ends_with(s_.project.Project.Created);
}

std::string LokWartung::schluesselLocked() const {
  if (s_.projectPath.empty()) return "";
  return s_.projectPath + "|" + s_.project.Project.Created;
}

void LokWartung::anlageFuerLocked() {
  if (gebunden_ && schluesselGleichLocked(fuer_)) return;
  fuer_ = schluesselLocked();
  // The flag is separate from the key because an empty key is a valid binding, the one for no open
  // project. Both are set before the section is read, so a missing or unreadable section leaves
  // empty counters and is not read again on the next tick.
  gebunden_ = true;
  zaehler_.clear();
  stand_.clear();
  gesperrt_.clear();
  geaendert_ = false;
  if (s_.projectPath.empty()) return;
  json::Map<std::string, std::optional<lokZaehlerStand>> gelesen;
  base::Result<bool> da = s_.project.ReadSection(kLokZaehlerAbschnitt, gelesen);
  if (!da || !*da) return;
  for (auto& [id, z] : gelesen)
    if (z) zaehler_.emplace(id, *z);
}

void LokWartung::lokZaehlenLocked(const project::Train& train, double cm, double s)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // The negated comparisons also turn away NaN, which a plain "cm <= 0" would let through.
  if (s_.simOn || !std::isfinite(cm) || !(cm > 0) || !(s > 0)) return;
  anlageFuerLocked();
  double meter = cm / 100;
  double sekunden = s;
  // A step longer than 2 s counts as 2 s, with the distance cut in proportion so that the speed
  // stays the same: 500 cm in 5 s adds 2 m and 2 s.
  if (s > 2) {
    meter *= 2 / s;
    sekunden = 2;
  }
  const auto& loks = train.Locos;
  for (size_t i = 0; i < loks.size(); ++i) {
    const std::string_view id = base::trimSpace(loks[i].ID);
    if (id.empty()) continue;
    bool schon = false;
    // A locomotive entered twice in a train counts once per tick. The trimmed IDs are compared, so
    // "7" and " 7" are the same one.
    for (size_t j = 0; j < i && !schon; ++j) schon = base::trimSpace(loks[j].ID) == id;
    if (schon) continue;
    auto it = zaehler_.find(id);
    if (it == zaehler_.end()) it = zaehler_.emplace(std::string(id), lokZaehlerStand{}).first;
    it->second.offenMeter += meter;
    it->second.meter += meter;
    it->second.offenSekunden += sekunden;
    it->second.sekunden += sekunden;
  }
  geaendert_ = true;
}

// Neither binds nor creates an entry: an unknown ID gives zero values, and the figures are those
// of the last binding.
LokWartung::zaehlerWerte LokWartung::lokZaehlerFuerLocked(const std::string& id) {
  auto it = zaehler_.find(id);
  if (it == zaehler_.end()) return {};
  const lokZaehlerStand& z = it->second;
  return {z.faelligGemeldet, z.offenMeter, z.offenSekunden, z.meter, z.sekunden};
}

void LokWartung::lokZaehlerAblegenLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  if (s_.projectPath.empty() || !geaendert_) return;
  // Counts of another project are never written into this one.
  if (!gebunden_ || !schluesselGleichLocked(fuer_)) return;
  json::Map<std::string, lokZaehlerStand> aus = json::Map<std::string, lokZaehlerStand>::makeEmpty();
  for (const auto& [id, z] : zaehler_) aus.emplace(id, lokZaehlerRund(z));
  // The flag falls only when the section was accepted, so a failed store is tried again on the
  // next call.
  if (s_.project.PutSection(kLokZaehlerAbschnitt, aus)) geaendert_ = false;
}

void LokWartung::lokZaehlerSichern() {
  bool geaendert = false;
  {
    base::MutexLock lock(s_.mu);
    geaendert = geaendert_;
  }
  // Only requests the save, after the lock is released. The changed flag stays set until
  // lokZaehlerAblegenLocked has stored the counts.
  if (geaendert && s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

std::string LokWartung::fuerLesen() {
  base::MutexLock lock(s_.mu);
  return fuer_;
}

bool LokWartung::geaendertLesen() {
  base::MutexLock lock(s_.mu);
  return geaendert_;
}

std::optional<lokWartungStand> LokWartung::standLesen(const std::string& id) {
  base::MutexLock lock(s_.mu);
  auto it = stand_.find(id);
  if (it == stand_.end()) return std::nullopt;
  return it->second;
}

}  // namespace talvor::server
