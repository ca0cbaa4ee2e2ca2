/*
 * Manages a measuring run in which a locomotive's trip yields length samples for blocks and
 * connections, and serves its control over HTTP. The hooks set in anschliessen let the follower
 * engine and the automatic operation query the run and feed it observations. A start request
 * builds the state, then sends one drive command or leaves the driving to the tour. The run lives
 * in eich_ under eichMu and the project under s_.mu; the methods here take these locks one after
 * the other. Changes go into a project section, which is read back at engine start and after a
 * change of project.
 */
#include "server/eichfahrt/eichfahrt.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "base/json_record.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "einheit/einheit.h"
#include "kennlinie/vertrauen.h"
#include "project/fahrzeug.h"
#include "project/kurven.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/automatik/ziel.h"
#include "server/betrieb/halt.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/gleisplan/plan.h"
#include "server/kurven/paket.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/melder/zustaende.h"
#include "server/projekt/lauf.h"
#include "server/treiber/hardware.h"

namespace talvor::server {

namespace {

using namespace std::chrono_literals;

constexpr size_t kEichKoerper = 4096;
// Longest wait for the engine's answer when a train is to be halted. The HTTP request for stop or
// reset waits along with it.
constexpr base::Duration kEichHaltFrist = 2s;
constexpr base::Duration kStrandAbstand = 60s;
// Headroom over the fastest speed learned from samples: with 20 cm/s learned, the target speed is
// capped at 26 cm/s.
constexpr double kFaktorSchnellste = 1.3;
// Fallback number of speed steps, handed to fahrstufenMaxOder in eichKandidatLocked.
constexpr int64_t kStufenVorgabe = 28;

struct eichAnfrage {
  std::string action;
  std::string trainId;
  bool tour = false;
  bool tourStubs = false;
  int64_t fixedStep = 0;
  std::string kind;
  std::string id;
  // Used by drop alone. The default 0 names the first sample, while an index outside the list
  // drops the whole segment.
  int64_t index = 0;
};
TALVOR_JSON_DECLARE(eichAnfrage);
TALVOR_JSON_FIELDS(eichAnfrage, TALVOR_FIELD(action, "action"), TALVOR_FIELD(trainId, "trainId"),
                   TALVOR_FIELD(tour, "tour"), TALVOR_FIELD(tourStubs, "tourStubs"),
                   TALVOR_FIELD(fixedStep, "fixedStep"), TALVOR_FIELD(kind, "kind"),
                   TALVOR_FIELD(id, "id"), TALVOR_FIELD(index, "index"));

struct eichStufeDTO {
  int64_t step = 0;
  double cmS = 0;
};
TALVOR_JSON_DECLARE(eichStufeDTO);
TALVOR_JSON_FIELDS(eichStufeDTO, TALVOR_FIELD(step, "step"), TALVOR_FIELD(cmS, "cmS"));

// A possible reference locomotive; the members after `massstab` are not written.
struct eichKandidat {
  std::string trainId;
  // In cm, and normally the locomotives alone, because the run is driven without wagons.
  double lokLen = 0;
  json::List<eichStufeDTO> steps = json::List<eichStufeDTO>::makeEmpty();
  std::string massstab;
  // Only CmPerS is filled. It is a copy, so startEichfahrt can still use it after s_.mu is
  // released.
  project::TrainLearnedCurve kurve;
  std::vector<std::string> gelernt;
  // All three map a step to cm/s. refFwd and refRev come from the locomotive's own speed curve;
  // cand merges that curve with the learned one and is what the step of the run is chosen from.
  std::map<int64_t, double> refFwd, refRev, cand;
};
TALVOR_JSON_DECLARE(eichKandidat);
TALVOR_JSON_FIELDS(eichKandidat, TALVOR_FIELD(trainId, "trainId"), TALVOR_FIELD(lokLen, "lokLen"),
                   TALVOR_FIELD(steps, "steps"), TALVOR_FIELD(massstab, "massstab"),
                   TALVOR_SKIP(kurve), TALVOR_SKIP(gelernt), TALVOR_SKIP(refFwd),
                   TALVOR_SKIP(refRev), TALVOR_SKIP(cand));

// A refusal that the client tells apart by reason. eichDrop leaves message empty, and the field is
// then omitted from the JSON.
struct eichAbsage {
  bool ok = false;
  std::string reason;
  std::string message;
};
TALVOR_JSON_DECLARE(eichAbsage);
TALVOR_JSON_FIELDS(eichAbsage, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(reason, "reason"),
                   TALVOR_FIELD(message, "message", json::kOmitEmpty));

// ok stays true even when the locomotive was not set moving, since the run measures anyway; faehrt
// and fahrtText report the driving.
struct eichStartAntwort {
  bool ok = true;
  json::List<std::string> steps = json::List<std::string>::makeEmpty();
  double lokLen = 0;
  bool tour = false;
  int64_t fixedStep = 0;
  double fixedCmS = 0;
  bool faehrt = false;
  std::string fahrtText;
};
TALVOR_JSON_DECLARE(eichStartAntwort);
TALVOR_JSON_FIELDS(eichStartAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(steps, "steps"),
                   TALVOR_FIELD(lokLen, "lokLen"), TALVOR_FIELD(tour, "tour"),
                   TALVOR_FIELD(fixedStep, "fixedStep"), TALVOR_FIELD(fixedCmS, "fixedCmS"),
                   TALVOR_FIELD(faehrt, "faehrt"), TALVOR_FIELD(fahrtText, "fahrtText"));

struct eichOk {
  bool ok = true;
};
TALVOR_JSON_DECLARE(eichOk);
TALVOR_JSON_FIELDS(eichOk, TALVOR_FIELD(ok, "ok"));

struct eichRest {
  bool ok = true;
  int64_t rest = 0;
};
TALVOR_JSON_DECLARE(eichRest);
TALVOR_JSON_FIELDS(eichRest, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(rest, "rest"));

struct eichSegDTO {
  json::List<double> samples;
};
TALVOR_JSON_DECLARE(eichSegDTO);
TALVOR_JSON_FIELDS(eichSegDTO, TALVOR_FIELD(samples, "samples"));

// The stored form of a run. The JSON names are the keys in the project section, so renaming one
// loses the values saved under the old key. Active, the tour flags, the addresses and the
// reference curves are left out on purpose of the format: a loaded state carries measurements and
// does not resume a run.
struct eichPersistDTO {
  json::Map<std::string, eichSegDTO> blocks;
  json::Map<std::string, eichSegDTO> conns;
  json::Map<std::string, bool> rcDone;
  json::Map<std::string, bool> visited;
  json::List<double> calibK;
  std::string massSrc;
  std::string trainId;
  std::string name;
  double trainLen = 0;
  int64_t fixedStep = 0;
  double fixedCmS = 0;
};
TALVOR_JSON_DECLARE(eichPersistDTO);
TALVOR_JSON_FIELDS(eichPersistDTO, TALVOR_FIELD(blocks, "blocks", json::kOmitEmpty),
                   TALVOR_FIELD(conns, "conns", json::kOmitEmpty),
                   TALVOR_FIELD(rcDone, "rcDone", json::kOmitEmpty),
                   TALVOR_FIELD(visited, "visited", json::kOmitEmpty),
                   TALVOR_FIELD(calibK, "calibK", json::kOmitEmpty),
                   TALVOR_FIELD(massSrc, "massSrc", json::kOmitEmpty),
                   TALVOR_FIELD(trainId, "trainId", json::kOmitEmpty),
                   TALVOR_FIELD(name, "name", json::kOmitEmpty),
                   TALVOR_FIELD(trainLen, "trainLen", json::kOmitEmpty),
                   TALVOR_FIELD(fixedStep, "fixedStep", json::kOmitEmpty),
                   TALVOR_FIELD(fixedCmS, "fixedCmS", json::kOmitEmpty));

// Only the samples are stored; the mean is worked out from them when it is asked for, so the two
// cannot drift apart.
json::Map<std::string, eichSegDTO> segmenteDTO(const std::map<std::string, eich::eichSegment>& m) {
  json::Map<std::string, eichSegDTO> out;
  for (const auto& [id, seg] : m) out[id].samples = json::List<double>(seg.Samples);
  return out;
}

std::map<std::string, eich::eichSegment> segmenteAus(const json::Map<std::string, eichSegDTO>& m) {
  std::map<std::string, eich::eichSegment> out;
  for (const auto& [id, seg] : m) out[id].Samples = seg.samples;
  return out;
}

json::Map<std::string, bool> mengeDTO(const std::set<std::string>& s) {
  json::Map<std::string, bool> out;
  for (const std::string& id : s) out[id] = true;
  return out;
}

std::set<std::string> mengeAus(const json::Map<std::string, bool>& m) {
  std::set<std::string> out;
  // mengeDTO writes only true, but an entry stored as false counts as not in the set.
  for (const auto& [id, an] : m)
    if (an) out.insert(id);
  return out;
}

// The caller holds eichMu. The result is a full copy, which lets eichPersist release that lock
// before it takes the project's.
eichPersistDTO eichSnapshotLocked(const eich::eichState& st) {
  eichPersistDTO d;
  d.blocks = segmenteDTO(st.Blocks);
  d.conns = segmenteDTO(st.Conns);
  d.rcDone = mengeDTO(st.RcDone);
  d.visited = mengeDTO(st.visited);
  d.calibK = json::List<double>(st.calibK);
  d.massSrc = st.MassSrc;
  d.trainId = st.TrainID;
  d.name = st.Name;
  d.trainLen = st.TrainLen;
  d.fixedStep = st.FixedStep;
  d.fixedCmS = st.FixedCmS;
  return d;
}

// The display form for eichGet, with mean and count added; the stored form is made by segmenteDTO.
json::Value segmenteJSON(const std::map<std::string, eich::eichSegment>& m) {
  json::Value::Object o;
  for (const auto& [id, seg] : m) {
    json::Value::Array samples;
    for (double s : seg.Samples) samples.emplace_back(s);
    o[id] = json::Value::Object{{"mean", seg.mean()},
                                {"count", static_cast<int64_t>(seg.Samples.size())},
                                {"samples", std::move(samples)}};
  }
  return o;
}

json::Value mengeJSON(const std::set<std::string>& s) {
  json::Value::Object o;
  for (const std::string& id : s) o[id] = true;
  return o;
}

// A step key that reads as a whole number; 0 otherwise.
int64_t stufeAus(const std::string& key) {
  int64_t v = 0;
  // from_chars stops at the first character that is no digit without reporting an error, so the
  // end pointer is compared too: "12" gives 12, "12a" gives 0. A number too large for int64_t sets
  // the error and also gives 0.
  auto [ende, fehler] = std::from_chars(key.data(), key.data() + key.size(), v);
  return fehler == std::errc() && ende == key.data() + key.size() ? v : 0;
}

// The optional members are set only while a state exists. A stopped or reloaded run still has one,
// so its measurements appear together with active = false.
struct eichGetAntwort {
  json::List<eichKandidat> eichloks = json::List<eichKandidat>::makeEmpty();
  bool active = false;
  std::optional<std::string> trainId, train;
  std::optional<double> trainLen;
  std::optional<json::Value> blocks, conns;
  std::optional<bool> tour, tourStubs;
  std::optional<json::Value> rcDone, visited;
  std::optional<int64_t> fixedStep;
  std::optional<double> fixedCmS;
  std::optional<std::string> massstab;
  std::optional<double> calib;
  std::optional<int64_t> calibN;
};
TALVOR_JSON_DECLARE(eichGetAntwort);
TALVOR_JSON_FIELDS(eichGetAntwort, TALVOR_FIELD(eichloks, "eichloks"),
                   TALVOR_FIELD(active, "active"),
                   TALVOR_FIELD(trainId, "trainId", json::kOmitEmpty),
                   TALVOR_FIELD(train, "train", json::kOmitEmpty),
                   TALVOR_FIELD(trainLen, "trainLen", json::kOmitEmpty),
                   TALVOR_FIELD(blocks, "blocks", json::kOmitEmpty),
                   TALVOR_FIELD(conns, "conns", json::kOmitEmpty),
                   TALVOR_FIELD(tour, "tour", json::kOmitEmpty),
                   TALVOR_FIELD(tourStubs, "tourStubs", json::kOmitEmpty),
                   TALVOR_FIELD(rcDone, "rcDone", json::kOmitEmpty),
                   TALVOR_FIELD(visited, "visited", json::kOmitEmpty),
                   TALVOR_FIELD(fixedStep, "fixedStep", json::kOmitEmpty),
                   TALVOR_FIELD(fixedCmS, "fixedCmS", json::kOmitEmpty),
                   TALVOR_FIELD(massstab, "massstab", json::kOmitEmpty),
                   TALVOR_FIELD(calib, "calib", json::kOmitEmpty),
                   TALVOR_FIELD(calibN, "calibN", json::kOmitEmpty));

// The candidate of a train (central lock held by the caller).
eichKandidat eichKandidatLocked(const project::File& p, const project::Train& t) {
  eichKandidat k;
  k.trainId = t.ID;
  // The lengths of all the train's locomotives add up: 20 cm and 18 cm give 38. An ID that the
  // project does not know contributes nothing.
  for (const project::TrainVehicle& v : t.Locos)
    for (const project::Loco& l : p.Locos)
      if (l.ID == v.ID) k.lokLen += l.LengthCm;
  // The length of the whole train stands in only when neither a locomotive length nor a body
  // length is known. Otherwise lokLen stays 0 and startEichfahrt refuses the run.
  if (k.lokLen <= 0 && t.BodyLenCm <= 0) k.lokLen = t.LenCm;
  const project::Loco* lok = nullptr;
  if (!t.Locos.empty())
    for (const project::Loco& l : p.Locos)
      if (l.ID == t.Locos.front().ID) lok = &l;
  // The pointer leads into the project and is valid only under the caller's lock, so the values
  // needed later are copied below. The leading locomotive alone decides the curve.
  const project::TrainLearnedCurve* gelernt =
      t.Locos.empty() ? nullptr : project::LokKurve(&p, t.Locos.front().ID);
  const bool kopiert = gelernt != nullptr && !gelernt->CmPerS.empty();
  if (kopiert) {
    k.kurve.CmPerS = gelernt->CmPerS;
    for (const auto& [key, cmS] : gelernt->CmPerS) {
      // Every key is kept for display, but only keys that read as a positive step with a positive
      // speed become candidates.
      k.gelernt.push_back(key);
      if (int64_t step = stufeAus(key); step > 0 && cmS > 0) k.cand[step] = cmS;
    }
    // The keys are strings and sort as such: "10" comes before "2".
    std::sort(k.gelernt.begin(), k.gelernt.end());
  }
  // A curve whose Quelle is "messfahrt" does not serve as a reference. refFwd then stays empty,
  // the candidates come from the learned curve alone and the scale is at best "kurve".
  if (lok != nullptr && lok->SpeedCurve.Quelle != "messfahrt") {
    const double nenner = nennerFuerSpur(p.TrackPlan.Model);
    // 87 replaces a missing or non-positive denominator, which also keeps the division below away
    // from zero.
    const double skala = nenner > 0 ? nenner : 87;
    const int64_t stufen = kennlinie::fahrstufenMaxOder(lok, kStufenVorgabe);
    const project::LocoSpeedCurve& sc = lok->SpeedCurve;
    auto cmS = [&](const json::List<int64_t>& l, int64_t i) {
      // Steps count from 1 and the list from 0. A list shorter than the number of steps yields 0
      // for the rest, and the loop skips those.
      const size_t at = static_cast<size_t>(i - 1);
      if (at >= l.size() || l[at] <= 0) return 0.0;
      // Tenths of km/h at full size become cm/s on the model: 1000 is 100 km/h, or about 2778
      // cm/s, and divided by 87 about 31.9 cm/s.
      return static_cast<double>(l[at]) / 10 * 1000 / 36 / skala;
    };
    for (int64_t i = 1; i <= stufen; ++i) {
      if (double v = cmS(sc.Forward, i); v > 0) {
        k.refFwd[i] = v;
        // Overwrites a learned speed for the same step, so the locomotive's own curve takes
        // precedence.
        k.cand[i] = v;
      }
      // Without separate directions the forward list serves for reverse too. Reverse speeds never
      // enter cand, so a step is chosen by its forward speed.
      if (double v = cmS(sc.PerDirection ? sc.Reverse : sc.Forward, i); v > 0) k.refRev[i] = v;
    }
  }
  k.massstab = !k.refFwd.empty() ? "lok" : kopiert ? "kurve" : "";
  // The limit applies to the list shown to the client; cand keeps the faster steps as well. The
  // map hands them over in ascending order of step.
  for (const auto& [step, cmS] : k.cand)
    if (cmS <= eich::kEichLimitCmS) k.steps.push_back({step, cmS});
  return k;
}

}  // namespace

// The queue for length checks is bounded; laengeEinreihen deals with a block that it does not
// take.
Eichfahrt::Eichfahrt(Server& s)
    : s_(s), laengen_(base::Chan<std::string>::make(kEichLaengenWarteschlange)) {}

// The length task works on this object's queue and counter, so it is stopped before the members go
// away.
Eichfahrt::~Eichfahrt() { stop(); }

void Eichfahrt::stop() { tasks_.stop(); }

// Every hook captures this and nothing here takes them back, so the object must outlive the calls
// of the follower and the automatic operation.
void Eichfahrt::anschliessen() {
  Follower& f = s_.follower();
  f.messHaken.eichActiveFor = [this](const std::string& t) { return eichActiveFor(t); };
  f.nachbarn.regeln.eichWendenAllowed = [this](const std::string& t) {
    return eichWendenAllowed(t);
  };
  f.takt.eichFixed = [this](const std::string& t) { return eichFixed(t); };
  // The hook has room for one number, so 0.0 means that the train is not measuring. startEichfahrt
  // refuses a length of 0 or less, which keeps the two cases apart.
  f.takt.eichCarefulLokLen = [this](const std::string& t) {
    auto [ja, len] = eichCarefulLokLen(t);
    return ja ? len : 0.0;
  };
  f.nachbarn.eichRestoreOnStart = [this] {
    // The hook may run again with a later engine start. The exchange lets only the first call
    // launch the length task, while the restore below is tried each time.
    if (!gestartet_.exchange(true)) tasks_.go([this](base::Context ctx) { laengenLaufen(ctx); });
    eichRestoreOnStart();
  };
  f.nachbarn.eichPersistIfDirty = [this](follower::followerLauf&, base::Time) {
    eichPersistIfDirty();
  };
  f.nachbarn.eichfahrtObserve = [this](const std::vector<std::string>& neu, const std::string& itf,
                                       const std::vector<std::string>& rises,
                                       const std::map<int64_t, follower::followerLoco>& locos,
                                       base::Time now, const eich::Bloecke& bloecke) {
    eichfahrtObserve(neu, itf, rises, locos, now, bloecke);
  };
  f.takt.eichStrandLogDue = [this](base::Time now) { return eichStrandLogDue(now); };
  Automatik& a = s_.automatik();
  a.zielwahl().eichTourWants = [this](const std::string& t) { return eichTourWants(t); };
  a.zielwahl().eichNeedsBlock = [this](const std::string& b) { return eichNeedsBlock(b); };
  a.zielwahl().eichNeedsStubRc = [this](const std::string& b) { return eichNeedsStubRc(b); };
  autoBetriebNachbarn& n = a.betrieb().nachbarn;
  n.eichMarkVisited = [this](const std::string& b) { eichMarkVisited(b); };
  n.eichTourSkipBlock = [this](const std::string& b, const std::string& grund) {
    eichTourSkipBlock(b, grund);
  };
  n.eichTourComplete = [this](const std::string&, const eich::Bloecke& bloecke) {
    eichTourComplete(bloecke);
  };
}

// --- Queries ---

bool Eichfahrt::eichActiveFor(const std::string& train) {
  base::MutexLock lock(eichMu);
  // A run that was stopped or loaded from the project has a state but is not active, so having
  // eich_ alone is not enough. An empty train name matches nothing.
  return eich_ && eich_->Active && !train.empty() && eich_->TrainID == train;
}

bool Eichfahrt::eichRcModeAddr(int64_t rc) {
  base::MutexLock lock(eichMu);
  // rc > 0 keeps a missing number from matching a locomotive whose LeadRc is 0 as well.
  return eich_ && eich_->Active && rc > 0 && rc == eich_->LeadRc;
}

bool Eichfahrt::eichMarkRcDone(const std::string& block) {
  base::MutexLock lock(eichMu);
  // True comes back only for the first report of a block, so a caller can act on it once. RcDone
  // survives stop and a new start, so the block stays done until a reset or a change of project.
  if (!eich_ || !eich_->Active || eich_->RcDone.contains(block)) return false;
  eich_->RcDone.insert(block);
  eich_->dirty = true;
  return true;
}

std::pair<int64_t, double> Eichfahrt::eichFixed(const std::string& train) {
  base::MutexLock lock(eichMu);
  // Step 0 tells the caller that no fixed step applies to this train.
  if (!eich_ || !eich_->Active || train.empty() || eich_->TrainID != train) return {0, 0};
  return {eich_->FixedStep, eich_->FixedCmS};
}

std::pair<bool, double> Eichfahrt::eichCarefulLokLen(const std::string& train) {
  base::MutexLock lock(eichMu);
  if (!eich_ || !eich_->Active || train.empty() || eich_->TrainID != train) return {false, 0};
  return {true, eich_->TrainLen};
}

eichStatusInfo Eichfahrt::eichStatus() {
  base::MutexLock lock(eichMu);
  if (!eich_ || !eich_->Active) return {};
  return {eich_->TrainID, eich_->Name, eich_->Tour};
}

bool Eichfahrt::eichStrandLogDue(base::Time now) {
  base::MutexLock lock(eichMu);
  if (!eich_ || !eich_->Active) return false;
  // A true answer starts the wait anew, so the question itself changes the state. After a true at
  // 0 s, a call at 59 s gets false and one at 60 s gets true.
  if (!eich_->lastStrandLog.isZero() && now.sub(eich_->lastStrandLog) < kStrandAbstand)
    return false;
  eich_->lastStrandLog = now;
  return true;
}

// --- Tour ---

bool Eichfahrt::eichTourWants(const std::string& train) {
  base::MutexLock lock(eichMu);
  return eich_ && eich_->Active && eich_->Tour && !train.empty() && eich_->TrainID == train;
}

bool Eichfahrt::eichNeedsBlock(const std::string& block) {
  base::MutexLock lock(eichMu);
  // The rule itself sits in eich and accepts a null state. The pointer leads into eich_, so the
  // lock must cover the whole call.
  return eich::eichNeedsBlock(eich_ ? &*eich_ : nullptr, block);
}

bool Eichfahrt::eichNeedsStubRc(const std::string& block) {
  base::MutexLock lock(eichMu);
  return eich::eichNeedsStubRc(eich_ ? &*eich_ : nullptr, block);
}

void Eichfahrt::eichTourSkipBlock(const std::string& block, const std::string& grund) {
  {
    base::MutexLock lock(eichMu);
    // The insert doubles as the test for news: a block skipped before is not logged a second time.
    // tourSkip is not carried into the next start, which is how a new tour comes to try the block
    // again.
    if (!eich_ || !eich_->Active || !eich_->tourSkip.insert(block).second) return;
  }
  s_.logf(
      "Eichfahrt-Tour: Block %s übersprungen (%s) — bleibt in der Bilanz offen; ein "
      "Tour-Neustart versucht ihn erneut.",
      block, grund);
}

void Eichfahrt::eichMarkVisited(const std::string& block) {
  base::MutexLock lock(eichMu);
  if (!eich_ || !eich_->Active) return;
  // Repeated visits leave the set as it is. The visit is saved through the dirty flag, with the
  // next call of eichPersistIfDirty.
  eich_->visited.insert(block);
  eich_->dirty = true;
}

void Eichfahrt::eichTourComplete(const eich::Bloecke& bloecke) {
  eich::tourBilanz b;
  std::string name;
  {
    base::MutexLock lock(eichMu);
    if (!eich_ || !eich_->Active || !eich_->Tour) return;
    // Cleared under the same lock as the test, so a second call returns early and the balance is
    // reported once. Active is left alone: the tour ends, the measuring goes on.
    eich_->Tour = false;
    b = eich::tourBilanzVon(*eich_, bloecke);
    name = eich_->Name;
  }
  const std::string text = eich::tourBilanzText(b);
  s_.logf("Eichfahrt (%s): %s", name, text);
  logbuch({"eich", "Eichfahrt " + name, text, 1});
}

// --- The engine's watch ---

void Eichfahrt::eichfahrtObserve(const std::vector<std::string>& neuBelegt, const std::string& itf,
                                 const std::vector<std::string>& rises,
                                 const std::map<int64_t, follower::followerLoco>& locos,
                                 base::Time now, const eich::Bloecke& bloecke) {
  {
    // Ends the call early when no run is active, before the project lock is touched. eich_ is
    // tested again further down, because a reset can come in while eichMu is free.
    base::MutexLock lock(eichMu);
    if (!eich_ || !eich_->Active) return;
  }
  std::map<std::string, bool> z21;
  // The detector table is built from the project only when there are rises to look up; otherwise
  // zeige works on an empty map.
  if (!rises.empty()) {
    base::MutexLock lock(s_.mu);
    z21 = melderZ21Projekt(&s_.project);
  }
  eich::messEingang e;
  e.neuBelegt = neuBelegt;
  e.itf = itf;
  e.rises = rises;
  // locos, bloecke and the table behind zeige belong to this call. The input holds only pointers
  // and a reference to them and must not be kept after the evaluation.
  e.locos = &locos;
  e.now = now;
  e.bloecke = &bloecke;
  e.zeige = [&z21](const std::string& i, const std::string& key) {
    return melderZeigeAm(z21, i, key);
  };
  eich::messErgebnis r;
  {
    base::MutexLock lock(eichMu);
    if (eich_) r = eich::eichfahrtObserveGemessen(*eich_, e);
  }
  // The evaluation only collects its messages and blocks. They are passed on here, after eichMu is
  // released, so neither logging nor the journal runs under that lock.
  for (const std::string& zeile : r.log) s_.logf("%s", zeile);
  for (const eich::logbuchNotiz& n : r.logbuch) logbuch(n);
  laengeEinreihen(r.bloecke);
}

void Eichfahrt::logbuch(const eich::logbuchNotiz& n) {
  s_.logbuch().logbuchAppendServer(n.kind, n.name, n.text, n.severity);
}

void Eichfahrt::laengeEinreihen(const std::vector<std::string>& bloecke) {
  for (const std::string& b : bloecke) {
    // Counted before the offer: otherwise the task could finish the block and subtract first, and
    // laengenAbwarten would see zero too early. A block that the queue does not take is subtracted
    // again.
    laengenOffen_.fetch_add(1);
    if (!laengen_.offer(b, base::Offer::reportFull)) laengenOffen_.fetch_sub(1);
  }
}

void Eichfahrt::laengenLaufen(const base::Context& ctx) {
  for (;;) {
    std::optional<std::string> block;
    bool ende = false;
    // Waits for a block or the end of the task, whichever comes first. An empty optional from the
    // queue also ends the loop.
    base::select(base::recvCase(laengen_, [&](std::optional<std::string> b) { block = b; }),
                 base::recvCase(ctx.done(), [&](std::optional<base::Unit>) { ende = true; }));
    if (ende || !block) return;
    const int64_t rev = eichBlockLaengePruefen(*block);
    // Only a positive revision is announced to the clients.
    if (rev > 0) s_.gleisplan().broadcastTrackPlanRevision(rev);
    // Subtracted after the check and the broadcast, so a count of zero means that both are done
    // for every queued block.
    laengenOffen_.fetch_sub(1);
  }
}

void Eichfahrt::laengenAbwarten() {
  // Gives up after 500 rounds of 10 ms, about 5 s, so returning does not prove that the queue is
  // empty.
  for (int i = 0; i < 500 && laengenOffen_.load() > 0; ++i) s_.clock().sleep(10ms);
}

// --- Saving ---

void Eichfahrt::eichPersist() {
  // Without a state d stays empty, and storing it replaces the saved measurements; this is how a
  // reset reaches the project.
  eichPersistDTO d;
  {
    base::MutexLock lock(eichMu);
    if (eich_) {
      d = eichSnapshotLocked(*eich_);
      // Cleared in the same locked section as the snapshot. A sample that arrives afterwards sets
      // the flag again and is picked up by the next save, which clearing it later would prevent.
      eich_->dirty = false;
    }
  }
  base::Result<void> r;
  {
    base::MutexLock lock(s_.mu);
    r = s_.project.PutSection(kEichAbschnitt, d);
  }
  if (!r) {
    s_.logf("Eichfahrt: Messwerte konnten nicht abgelegt werden: %v", r.error());
    return;
  }
  // PutSection changes the project in memory; the save is scheduled separately, provided that the
  // hook is set.
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

void Eichfahrt::eichPersistIfDirty() {
  {
    base::MutexLock lock(eichMu);
    // The lock is released before eichPersist, which takes eichMu itself. A change made in between
    // simply goes into the same snapshot.
    if (!eich_ || !eich_->dirty) return;
  }
  eichPersist();
}

void Eichfahrt::eichRestoreOnStart() {
  eichPersistDTO d;
  {
    base::MutexLock lock(s_.mu);
    base::Result<bool> da = s_.project.ReadSection(kEichAbschnitt, d);
    if (!da || !*da) return;
  }
  // A section without measurements, as left by a reset, creates no state, even if it holds a train
  // name or calibration values.
  if (d.blocks.empty() && d.conns.empty() && d.rcDone.empty() && d.visited.empty()) return;
  eich::eichState st;
  // Only what was stored is filled in. Addresses and reference curves are missing, so driving and
  // measuring need a new start, which takes over these measurements.
  st.TrainID = d.trainId;
  st.Name = d.name;
  st.TrainLen = d.trainLen;
  st.FixedStep = d.fixedStep;
  st.FixedCmS = d.fixedCmS;
  st.MassSrc = d.massSrc;
  st.Blocks = segmenteAus(d.blocks);
  st.Conns = segmenteAus(d.conns);
  st.RcDone = mengeAus(d.rcDone);
  st.visited = mengeAus(d.visited);
  st.calibK = d.calibK;
  {
    base::MutexLock lock(eichMu);
    // A run begun in the meantime wins over the stored one. This also makes a repeated call
    // harmless to a state in memory.
    if (eich_) return;
    eich_ = std::move(st);
  }
  s_.logf(
      "Eichfahrt: %d Block- und %d Verbindungs-Messungen aus dem letzten Lauf geladen — sie "
      "stehen wieder zum Übernehmen bereit (Tour aus; Neustart fährt nie von allein).",
      static_cast<int64_t>(d.blocks.size()), static_cast<int64_t>(d.conns.size()));
}

void Eichfahrt::eichProjektWechsel(const std::string& grund) {
  bool aktiv = false;
  {
    base::MutexLock lock(eichMu);
    aktiv = eich_ && eich_->Active;
    // Must come before the restore, which keeps any existing state. The old state is not persisted
    // here, as that would overwrite the very section that is read next.
    eich_.reset();
  }
  if (aktiv)
    s_.logf(
        "Eichfahrt der vorigen Anlage beendet (%s) — ihre Messwerte gehören nicht zu diesem "
        "Plan.",
        grund);
  eichRestoreOnStart();
}

// --- Endpoint ---

void Eichfahrt::handleEichfahrt(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") return eichGet(w);
  if (r.method != "POST") return methodeNichtErlaubt(w);
  eichAnfrage a;
  const base::Result<void> koerper = koerperLesen(r, a, kEichKoerper);
  // The oversized body is handled first, so that it gets its own answer and not the general 400
  // below.
  if (koerperZuGross(w, koerper)) return;
  if (!koerper) return textAntwort(w, 400, "erwarte {action, trainId}");
  const std::string action(base::trimSpace(a.action));
  if (action == "start")
    return startEichfahrt(w, std::string(base::trimSpace(a.trainId)), a.tour, a.tourStubs,
                          a.fixedStep);
  if (action == "stop") {
    std::string zug;
    {
      base::MutexLock lock(eichMu);
      if (eich_ && eich_->Active) {
        zug = eich_->TrainID;
        // Switched off before the halt is requested, so the queries already deny the run while the
        // train comes to a stand. The rest of the state stays for later use.
        eich_->Active = false;
      }
    }
    // An empty name, when no run was active, makes this do nothing. eichMu is free by now, as it
    // must be: the engine that answers the request takes it in its hooks.
    eichHaltTrain(zug);
    eichPersist();
    s_.logf("Eichfahrt beendet — Messwerte bleiben zum Übernehmen stehen.");
    if (!zug.empty())
      logbuch({"eich", "Eichfahrt",
               "BEENDET — Messwerte bleiben zum Übernehmen stehen, der Eichzug wurde angehalten.",
               1});
    return writeJSON(w, eichOk{});
  }
  if (action == "reset") {
    std::string zug;
    {
      base::MutexLock lock(eichMu);
      // The train is noted before the state goes, since the halt below still needs its name.
      if (eich_ && eich_->Active) zug = eich_->TrainID;
      eich_.reset();
    }
    eichPersist();
    eichHaltTrain(zug);
    return writeJSON(w, eichOk{});
  }
  if (action == "drop") return eichDrop(w, a.kind, a.id, a.index);
  textAntwort(w, 400, "action: start | stop | reset | drop");
}

void Eichfahrt::eichGet(http::ResponseWriter& w) {
  eichGetAntwort a;
  {
    base::MutexLock lock(s_.mu);
    // Every train is listed, even one that cannot be started; startEichfahrt is where the
    // conditions are checked.
    for (const project::Train& t : s_.project.Trains)
      a.eichloks.push_back(eichKandidatLocked(s_.project, t));
  }
  // The answer is built under eichMu and written after it: a slow client holds no lock.
  {
    base::MutexLock lock(eichMu);
    // The state is shown whether active or not, so the measurements of a stopped run remain
    // visible.
    if (eich_) {
      const eich::eichState& st = *eich_;
      a.active = st.Active;
      a.trainId = st.TrainID;
      a.train = st.Name;
      a.trainLen = st.TrainLen;
      a.blocks = segmenteJSON(st.Blocks);
      a.conns = segmenteJSON(st.Conns);
      a.tour = st.Tour;
      a.tourStubs = st.TourStubs;
      a.rcDone = mengeJSON(st.RcDone);
      a.visited = mengeJSON(st.visited);
      a.fixedStep = st.FixedStep;
      a.fixedCmS = st.FixedCmS;
      a.massstab = st.MassSrc;
      a.calib = st.K();
      a.calibN = static_cast<int64_t>(st.calibK.size());
    }
  }
  writeJSON(w, a);
}

void Eichfahrt::startEichfahrt(http::ResponseWriter& w, const std::string& trainID, bool tour,
                               bool tourStubs, int64_t fixedStep) {
  eichKandidat k;
  std::string name;
  double ziel = eich::kEichZielCmS;
  int64_t adresse = 0, rc = 0;
  {
    base::MutexLock lock(s_.mu);
    // The pointer is valid only under s_.mu, so everything needed later is copied out within this
    // block.
    const project::Train* t = project::zugMit(s_.project, trainID);
    if (t == nullptr) return textAntwort(w, 404, "Zug nicht gefunden");
    k = eichKandidatLocked(s_.project, *t);
    name = t->Name;
    const project::Loco* lok = nullptr;
    // Only the leading locomotive counts. If there is none, adresse stays 0 and the start is
    // refused below.
    if (!t->Locos.empty())
      for (const project::Loco& l : s_.project.Locos)
        if (l.ID == t->Locos.front().ID) lok = &l;
    double schnellste = 0;
    if (const project::TrainLearnedCurve* c =
            t->Locos.empty() ? nullptr : project::LokKurve(&s_.project, t->Locos.front().ID))
      for (const auto& [key, cmS] : c->CmPerS) {
        auto n = c->Samples.find(key);
        auto h = c->Hand.find(key);
        // A speed counts only if samples back it and it is not marked as set by hand; hand-set
        // values would lift the cap without the locomotive ever having been measured at them.
        if (n != c->Samples.end() && n->second > 0 && (h == c->Hand.end() || !h->second))
          schnellste = std::max(schnellste, cmS);
      }
    if (schnellste > 0) ziel = std::min(ziel, kFaktorSchnellste * schnellste);
    if (const follower::FollowerSpeed tempo = gespeichertesTempo(s_.project); tempo.Layout > 0) {
      const double nenner = tempo.Nenner > 0 ? tempo.Nenner : 87;
      // The layout's own speed caps the target too, converted from km/h to cm/s on the model: 50
      // km/h at 1:87 gives about 16 cm/s.
      ziel = std::min(ziel, tempo.Layout * 1000 / 36 / nenner);
    }
    if (lok != nullptr) {
      adresse = lok->Address;
      rc = project::rcNummerFuer(lok->Protocol, lok->Address, lok->RailComAddress);
    }
  }
  // Later steps rely on this test, because the speed step can only be chosen from a non-empty
  // cand. The refusals come before eich_ is touched, so a failed start leaves an existing run as
  // it was.
  if (k.cand.empty())
    return writeJSON(
        w, eichAbsage{false, "keine-kennlinie",
                      "Die Eichlok braucht eine Lok-Einmessung oder eine gelernte Kennlinie — am "
                      "besten die Lok einmessen, sonst erst ein paar Runden auf dem vermessenen "
                      "Teil fahren."});
  if (adresse < 1)
    return writeJSON(w,
                     eichAbsage{false, "keine-lok", "Der Zug hat keine führende Lok mit Adresse."});
  if (k.lokLen <= 0)
    return writeJSON(w, eichAbsage{false, "keine-laenge",
                                   "Loklänge fehlt — im Fuhrpark bei der Lok die Länge über "
                                   "Puffer eintragen. Die Eichfahrt fährt solo, nur die Lok "
                                   "zählt."});
  std::string hinweis;
  // The requested step is tried first; if it yields nothing, one is picked automatically for the
  // target speed. hinweis can carry a remark on the request and opens the speed text below.
  std::optional<eich::eichStufe> stufe = eich::eichWunschStufe(k.cand, fixedStep, &hinweis);
  if (!stufe) stufe = eich::eichStufeAuto(k.cand, ziel);
  size_t bloecke = 0, verbindungen = 0;
  {
    base::MutexLock lock(eichMu);
    eich::eichState st;
    st.Active = true;
    st.TrainID = k.trainId;
    st.Name = name;
    st.LeadAddr = adresse;
    st.LeadRc = rc;
    st.TrainLen = k.lokLen;
    st.Curve = k.kurve;
    st.refFwd = k.refFwd;
    st.refRev = k.refRev;
    st.Tour = tour;
    // Stub tracks are part of a tour only; without one the flag is ignored.
    st.TourStubs = tour && tourStubs;
    st.FixedStep = stufe->step;
    st.FixedCmS = stufe->cmS;
    st.MassSrc = !k.refFwd.empty() ? "lok" : "kurve";
    // A new start continues the old measurements, visited blocks and finished RC marks. calibK and
    // tourSkip are not taken over, so the calibration and the list of skipped blocks begin anew.
    if (eich_) {
      st.Blocks = std::move(eich_->Blocks);
      st.Conns = std::move(eich_->Conns);
      st.RcDone = std::move(eich_->RcDone);
      st.visited = std::move(eich_->visited);
    }
    // Counted before st is moved into eich_; the log line below needs the numbers without the
    // lock.
    bloecke = st.Blocks.size();
    verbindungen = st.Conns.size();
    eich_ = std::move(st);
  }
  const std::string massstab =
      !k.refFwd.empty() ? einheit::Satz("Maßstab: Lok-Einmessung (echte km/h je Stufe)")
                        : "Maßstab: gelernte Zug-Kennlinie — Lok NICHT eingemessen, Messwerte mit "
                          "Vorsicht (Lok einmessen empfohlen!)";
  const std::string tempo = hinweis +
                            base::sprintf("Eich-Tempomat Stufe %d (%.0f cm/s, keine Vollregelung)",
                                          stufe->step, stufe->cmS) +
                            "; " + massstab;
  std::string tourText;
  if (tour) {
    tourText =
        " ABDECK-TOUR: die Automatik fährt gezielt Blöcke an, die noch Längen-Messung oder "
        "RC-Eichung brauchen — Wenden ist erlaubt.";
    if (tourStubs)
      tourText +=
          " Auch Stumpfgleise werden angefahren (vorsichtig, nur RC — Länge dort bleibt "
          "Handmaß).";
  }
  s_.logf(
      "Eichfahrt gestartet — %s als SOLO-LOK (Loklänge %.0f cm, Wagen abkuppeln!; %s; gelernte "
      "Stufen: %s; Messungen an Bord: %d Blöcke/%d Verbindungen).%s",
      name, k.lokLen, tempo, k.gelernt.empty() ? std::string("—") : base::join(k.gelernt, ", "),
      static_cast<int64_t>(bloecke), static_cast<int64_t>(verbindungen), tourText);
  const std::string zusatz = !tour       ? ""
                             : tourStubs ? ", Abdeck-Tour + Stumpfgleise"
                                         : ", Abdeck-Tour";
  logbuch({"eich", "Eichfahrt " + name,
           base::sprintf("GESTARTET — Solo-Lok %.0f cm, %s%s. Bahnhofs-Halte werden ignoriert; es "
                         "wird nur gemessen, geprüft, korrigiert.",
                         k.lokLen, tempo, zusatz),
           2});
  // Saved at once, before anything is driven, so that the section already names the new train.
  eichPersist();
  bool faehrt = false;
  std::string fahrtText = "Abdeck-Tour: die Automatik fährt";
  // With a tour no drive command is sent here: the automatic operation picks its targets by asking
  // eichTourWants and eichNeedsBlock.
  if (!tour) {
    std::tie(faehrt, fahrtText) = eichLosfahren(k.trainId, stufe->step, stufe->cmS);
    if (faehrt) {
      s_.logf("Eichfahrt: %s", fahrtText);
      logbuch(
          {"eich", "Eichfahrt " + name,
           "FÄHRT — " + fahrtText +
               ", Solo-Lok ohne gebuchte Straße. Bitte im Blick behalten; ⏸ Stop hält sie an.",
           2});
    } else {
      s_.logf("Eichfahrt: nicht losgefahren — %s", fahrtText);
    }
  }
  eichStartAntwort a;
  a.steps = json::List<std::string>(k.gelernt);
  a.lokLen = k.lokLen;
  a.tour = tour;
  a.fixedStep = stufe->step;
  a.fixedCmS = stufe->cmS;
  a.faehrt = faehrt;
  a.fahrtText = fahrtText;
  writeJSON(w, a);
}

std::pair<bool, std::string> Eichfahrt::eichLosfahren(const std::string& trainID, int64_t step,
                                                      double cmS) {
  // The checks run from cheap to costly and each gives a reason that reaches the client as
  // fahrtText. A refusal here does not end the run; the user can drive by hand and still be
  // measured.
  if (trainID.empty() || step <= 0)
    return {false, "kein Eich-Tempo gewählt — die Fahrstufe stellst du selbst am Regler"};
  if (!s_.hardware().hardwareIsOnline())
    return {false, "Hardware offline — es wird nur gemessen, gefahren wird nicht"};
  // Under ALLE HALT no drive command gets through: the run would report a speed while the
  // locomotive stands.
  std::string halt;
  {
    base::MutexLock lock(s_.mu);
    halt = s_.betriebshalt().allHaltModeLocked();
  }
  if (!halt.empty())
    return {false, "ALLE HALT aktiv — die Eichlok fährt nicht an; nach dem Lösen die Eichfahrt "
                   "neu starten"};
  Fahrauftraege& f = s_.fahrauftraege();
  const std::string lok = f.followerLeadLocoID(trainID);
  const int64_t adresse = f.followerLeadAddr(trainID);
  if (lok.empty() || adresse <= 0)
    return {false, "keine führende Lok mit Adresse — die Fahrstufe stellst du selbst am Regler"};
  // Keeps the direction in which the locomotive last ran; anything other than "reverse" counts as
  // forward.
  const int64_t dir = s_.lok().lastLocoDir(adresse) == "reverse" ? -1 : 1;
  // The requested step can be limited here. The command and the texts use the limited step, so
  // they agree with what is sent.
  const int64_t gedeckelt = s_.lok().traktionDeckeln(trainID, lok, step, dir);
  // Done before the command is queued, and only where the hook is set.
  if (f.nachbarn.analogStoppLoesen) f.nachbarn.analogStoppLoesen(trainID);
  driveCmd cmd;
  cmd.trainID = trainID;
  cmd.locoID = lok;
  cmd.step = gedeckelt;
  cmd.dir = dir;
  cmd.reason = base::sprintf("Eichfahrt: Eich-Tempomat Stufe %d (%.0f cm/s)", gedeckelt, cmS);
  // Success means that the command was queued, not that the locomotive is moving already.
  if (!f.enqueueDriveCmd(cmd))
    return {false, "Sende-Kanal voll — Fahrbefehl NICHT abgesetzt, bitte am Regler fahren"};
  return {true, base::sprintf("Eichlok fährt mit Stufe %d (%.0f cm/s)", gedeckelt, cmS)};
}

void Eichfahrt::eichHaltTrain(const std::string& trainID) {
  if (trainID.empty()) return;
  // Stopping goes through the engine, which also ends the train's current order; setting the step
  // to 0 alone would leave that order in place. The caller must not hold eichMu, because the
  // engine's hooks need it.
  auto [ergebnis, beantwortet] =
      s_.follower().queryFollowerStopTimeout(trainID, false, false, false, kEichHaltFrist);
  // Both parts are needed: an answer within the time limit, and one that reports success. Anything
  // else asks the user to check the train.
  if (beantwortet && ergebnis.OK)
    s_.logf("Eichfahrt-Ende: %s angehalten (laufender Auftrag beendet, Fahrstufe 0).", trainID);
  else
    s_.logf(
        "Eichfahrt-Ende: Halt für %s kam nicht durch (Engine beschäftigt?) — bitte STOP am Zug "
        "prüfen.",
        trainID);
}

void Eichfahrt::eichDrop(http::ResponseWriter& w, const std::string& kind, const std::string& id,
                         int64_t index) {
  // Every other kind is treated as a block.
  const bool conn = kind == "conn";
  std::string name;
  int64_t rest = 0;
  std::optional<double> probe;
  {
    base::MutexLock lock(eichMu);
    if (!eich_) return writeJSON(w, eichAbsage{false, "keine-eichfahrt", ""});
    std::map<std::string, eich::eichSegment>& m = conn ? eich_->Conns : eich_->Blocks;
    auto it = m.find(id);
    if (it == m.end()) return writeJSON(w, eichAbsage{false, "unbekannt", ""});
    std::vector<double>& s = it->second.Samples;
    // An index outside the list means the whole segment. With three samples, index 1 removes the
    // second and leaves 2, while -1 or 3 removes all and leaves 0.
    if (index < 0 || index >= static_cast<int64_t>(s.size())) {
      m.erase(it);
    } else {
      // The value is copied before the erase, because the log names it after the lock is gone. An
      // unset probe later marks the case in which everything was dropped.
      probe = s[static_cast<size_t>(index)];
      s.erase(s.begin() + index);
      rest = static_cast<int64_t>(s.size());
      // No empty segment stays behind, so an entry in the map always comes with samples after a
      // drop.
      if (s.empty()) m.erase(it);
    }
    // Saved with the next tick: a dropped sample must not come back after a restart.
    eich_->dirty = true;
    name = eich_->Name;
  }
  const std::string wort = conn ? "Verbindung" : "Block";
  if (!probe) {
    s_.logf("Eichfahrt: %s %s — ALLE Messungen verworfen (Bediener).", wort, id);
    logbuch({"eich", "Eichfahrt " + name,
             base::sprintf("%s %s: alle Messungen verworfen (Bediener).", wort, id), 1});
  } else {
    s_.logf("Eichfahrt: %s %s — Messung %.0f cm verworfen (Bediener), %d bleiben.", wort, id,
            *probe, rest);
    logbuch({"eich", "Eichfahrt " + name,
             base::sprintf("%s %s: Messung %.0f cm verworfen (Bediener) — %d bleiben.", wort, id,
                           *probe, rest),
             1});
  }
  writeJSON(w, eichRest{true, rest});
}

}  // namespace talvor::server
