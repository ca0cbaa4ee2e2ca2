// Operator block locks: an override of the lock flag a block carries in the driving map,
// stored in the project, posted into the follower engine and announced to every browser.
// Entries are never removed by the operator: an unlock is stored as false, so it overrides a
// lock of the track plan. Only a map with blocks that lacks a block's id prunes its entry.
#include <algorithm>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

namespace {

constexpr const char* kAbschnitt = "blockLocks/v1";
constexpr size_t kSperreKoerper = 65536;

struct sperrAnfrage {
  std::string block;
  bool locked = false;
};
TALVOR_JSON_DECLARE(sperrAnfrage);
TALVOR_JSON_FIELDS(sperrAnfrage, TALVOR_FIELD(block, "block"), TALVOR_FIELD(locked, "locked"));

struct sperrAntwort {
  bool ok = true;
  std::string block;
  bool locked = false;
};
TALVOR_JSON_DECLARE(sperrAntwort);
TALVOR_JSON_FIELDS(sperrAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(block, "block"),
                   TALVOR_FIELD(locked, "locked"));

}  // namespace

namespace {

// Whether `liste` holds an object whose "id" is the text `block`.
bool hatBlock(const json::Value* liste, std::string_view block) {
  if (liste == nullptr || !liste->isArray()) return false;
  return std::any_of(liste->asArray().begin(), liste->asArray().end(), [&](const json::Value& b) {
    const json::Value* id = b.isObject() ? b.find("id") : nullptr;
    return id != nullptr && id->isString() && id->asString() == block;
  });
}

}  // namespace

bool Fahrauftraege::blockImPlanLocked(std::string_view block) const {
  // The plan's blocks, or the blocks of the driving map made from it and stored with it.
  const json::Value& model = s_.project.TrackPlan.Model;
  if (model.isObject() && hatBlock(model.find("blocks"), block)) return true;
  json::Value karte;
  base::Result<bool> da = s_.project.ReadSection("followerTopo/v1", karte);
  return da && *da && karte.isObject() && hatBlock(karte.find("blocks"), block);
}

void Fahrauftraege::handleBlockLock(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  sperrAnfrage a;
  const base::Result<void> koerper = koerperLesen(r, a, kSperreKoerper);
  if (koerperZuGross(w, koerper)) return;
  if (!koerper) return textAntwort(w, 400, koerper.error().message());
  const std::string block(base::trimSpace(a.block));
  if (block.empty()) return textAntwort(w, 400, "block fehlt");
  if (std::optional<std::string> fehler = blockIDFehler(block)) return textAntwort(w, 400, *fehler);
  base::Result<void> gespeichert;
  bool imPlan = false;
  {
    base::MutexLock lock(s_.mu);
    // Only a block of the plan can be locked: anything else would grow the project's section
    // without bound and reach no train.
    imPlan = blockImPlanLocked(block);
    if (imPlan) {
      blockLockOverrides[block] = a.locked;
      gespeichert =
          s_.project.PutSection(kAbschnitt, json::Map<std::string, bool>(blockLockOverrides));
    }
  }
  if (!imPlan)
    return textAntwort(w, 404, base::sprintf("Block %q gibt es im Gleisplan nicht", block));
  if (!gespeichert) {
    s_.logf("Block-Sperre: Section schreiben fehlgeschlagen: %v", gespeichert.error());
  } else if (s_.projektLauf().scheduleFollowerSave) {
    s_.projektLauf().scheduleFollowerSave();
  }
  follower::followerInput m;
  m.locks = std::map<std::string, bool>{{block, a.locked}};
  bool genommen = false;
  base::select(base::sendCase(s_.follower().inbox(), std::move(m), [&] { genommen = true; }),
               base::timeoutCase(s_.clock(), kFollowerPostenFrist));
  if (!genommen) return textAntwort(w, 503, "follower engine busy");
  s_.follower().followerBroadcastLock(block, a.locked);
  s_.logf("Block-Sperre: %s %s (Bediener-Absicht, persistiert + an alle Fenster).", block,
          a.locked ? "GESPERRT" : "ENTSPERRT");
  writeJSON(w, sperrAntwort{true, block, a.locked});
}

void Fahrauftraege::loadBlockLockOverrides() {
  base::MutexLock lock(s_.mu);
  blockLockOverrides.clear();
  json::Map<std::string, bool> gelesen;
  base::Result<bool> da = s_.project.ReadSection(kAbschnitt, gelesen);
  if (!da) {
    s_.logf("Block-Sperren: Section unlesbar (%v) — starte ohne Overrides.", da.error());
    return;
  }
  if (!*da || gelesen.empty()) return;
  blockLockOverrides = std::move(gelesen);
  s_.logf("Block-Sperren: %d gespeicherte Sperr-Overrides geladen.",
          static_cast<int64_t>(blockLockOverrides.size()));
}

std::map<std::string, bool> Fahrauftraege::blockLockSnapshot() {
  base::MutexLock lock(s_.mu);
  return blockLockOverrides;
}

void Fahrauftraege::blockSperrenNachWeltwechselNachher(const std::string& anlass) {
  std::map<std::string, bool> locks = blockLockSnapshot();
  if (locks.empty()) return;
  follower::followerInput m;
  m.locks = std::move(locks);
  if (!s_.follower().inbox().offer(std::move(m), base::Offer::reportFull))
    s_.logf("Block-Sperren: Einspielung nach %s nicht möglich (Kanal voll).", anlass);
}

std::vector<std::string> Fahrauftraege::blockSperrenRaeumenLocked(
    const std::set<std::string>& bloecke, bool speichern) {
  std::vector<std::string> weg;
  for (auto it = blockLockOverrides.begin(); it != blockLockOverrides.end();) {
    if (bloecke.contains(it->first)) {
      ++it;
      continue;
    }
    weg.push_back(it->first);
    it = blockLockOverrides.erase(it);
  }
  if (speichern && !weg.empty())
    if (base::Result<void> r =
            s_.project.PutSection(kAbschnitt, json::Map<std::string, bool>(blockLockOverrides));
        !r)
      s_.logf("Block-Sperren: GC-Persist fehlgeschlagen: %v", r.error());
  return weg;
}

}  // namespace talvor::server
