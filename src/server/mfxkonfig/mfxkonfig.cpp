/*
 * Serves the HTTP routes that read a locomotive's mfx register catalogue, either within the
 * request or as a background job with streamed progress, and keeps the result in the project.
 * Handlers copy what they need under the server's central lock, let go of it and then talk to the
 * driver; results go back under the lock with the locomotive looked up again by id. A job runs
 * from handleStart through jobLauf to finish, while handleProgress follows it through snapshots.
 * The held write session and the confirmed values are guarded by the same central lock, and the
 * methods ending in Locked expect the caller to hold it. mfxKonfigAnschliessen hooks the read and
 * write jobs into the decoder's busy check, which handleStart consults.
 */
#include "server/mfxkonfig/mfxkonfig.h"

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/antwort.h"
#include "server/fortschritt_strom.h"
#include "server/bus/prograv.h"
#include "server/decoder/decoder.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/zustand/stream_mux.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Fields with kOmitEmpty are left out while empty, so a client has to take a missing err as "no
// error"; the counters completed, total and retries are sent even at 0.
TALVOR_JSON_FIELDS(mfxCfgReadProgress, TALVOR_FIELD(jobId, "jobId"), TALVOR_FIELD(state, "state"),
                   TALVOR_FIELD(phase, "phase"), TALVOR_FIELD(status, "status"),
                   TALVOR_FIELD(elapsedMs, "elapsedMs"),
                   TALVOR_FIELD(currentCV, "currentCV", json::kOmitEmpty),
                   TALVOR_FIELD(currentIndex, "currentIndex", json::kOmitEmpty),
                   TALVOR_FIELD(completed, "completed"), TALVOR_FIELD(total, "total"),
                   TALVOR_FIELD(totalKnown, "totalKnown"), TALVOR_FIELD(retries, "retries"),
                   TALVOR_FIELD(done, "done"),
                   TALVOR_FIELD(errorCode, "errorCode", json::kOmitEmpty),
                   TALVOR_FIELD(err, "err", json::kOmitEmpty),
                   TALVOR_FIELD(cells, "cells", json::kOmitEmpty));

// Ignores ASCII case, so "MFX" and "M3" pass as well. Both names open these routes, but handleRead
// offers the main-track write for "mfx" alone.
bool mfxProtokoll(const std::string& p) {
  return base::equalFoldASCII(p, "mfx") || base::equalFoldASCII(p, "m3");
}

void textAntwort400(http::ResponseWriter& w, std::string_view text) { textAntwort(w, 400, text); }

// On false the 400 answer has already been sent and body is untouched, so the caller just returns.
bool koerperMitGrenze(http::ResponseWriter& w, http::Request& r, std::string& body,
                      size_t grenze) {
  base::Result<std::string> b = r.body(grenze);
  if (!b) {
    textAntwort(w, 400, b.error().message());
    return false;
  }
  body = std::move(*b);
  return true;
}

namespace {

// The body of both the direct read and the job start; handleStart ignores storedOnly.
struct mfxLeseAnfrage {
  std::string locoId;
  bool storedOnly = false;
};
TALVOR_JSON_DECLARE(mfxLeseAnfrage);
TALVOR_JSON_FIELDS(mfxLeseAnfrage, TALVOR_FIELD(locoId, "locoId"),
                   TALVOR_FIELD(storedOnly, "storedOnly"));


std::vector<mfxZelle> zellenAus(const project::MfxConfigSnapshot& k) {
  std::vector<mfxZelle> z;
  for (const project::MfxCell& c : k.Cells) z.push_back(mfxZelle{c.CV, c.Index, c.Value});
  return z;
}

// Local time cut to the minute: 2 March 2024, 7:05 becomes "02.03.2024 07:05". This text is what
// the catalogue keeps as ReadAt, so seconds and time zone are gone.
std::string lesezeit(base::Time t) {
  const base::Civil c = base::civil(t.local());
  return base::sprintf("%02d.%02d.%04d %02d:%02d", c.day, c.month, c.year, c.hour, c.minute);
}


}  // namespace

// --- Job ---

std::pair<std::string, std::string> mfxCfgPhase(int64_t phase) {
  // The position in the table is the phase number, for example 5 gives "block-content". A new row
  // must go at its number, and the upper bound in the check below has to grow with it.
  static const std::pair<const char*, const char*> tabelle[] = {
      {"none", ""},
      {"queued", "Auftrag eingereiht …"},
      {"root", "Lese Wurzelblock …"},
      {"block-header", "Lese Blockstruktur …"},
      {"block-idents", "Lese Block-Kennungen …"},
      {"block-content", "Lese Decoderblöcke …"},
      {"finalize", "Schließe ab …"},
      {"ready", "Daten bereit — hole Rohdaten ab …"}};
  if (phase < 0 || phase > 7) return {"", ""};
  return {tabelle[phase].first, tabelle[phase].second};
}

// 0, 2 and unknown numbers count as "running", so an unfamiliar state never looks like an end to
// the client.
std::string mfxCfgState(int64_t state) {
  switch (state) {
    case 1: return "queued";
    case 3: return "complete";
    case 4: return "failed";
    default: return "running";
  }
}

// The fields are set directly rather than through update, so the counter stays at 1 and a snapshot
// taken before the first report carries 1 with the queued state.
mfxCfgReadJob::mfxCfgReadJob(std::string jobID, std::string locoID, base::CancelFunc cancel,
                             base::Clock& clock)
    : mfxJobKern("mfxCfgReadJob.mu", std::move(locoID), std::move(cancel), clock) {
  base::MutexLock lock(mu);
  msg.jobId = std::move(jobID);
  msg.state = "queued";
  msg.phase = "queued";
  msg.status = "Auftrag wird gestartet …";
}

// On failure phase, status and the last position keep what was reported last, which shows how far
// the read got; only state and err change besides done.
void mfxCfgReadJob::finish(int64_t zellen, const std::optional<base::Error>& fehler) {
  beenden([&](mfxCfgReadProgress& m) {
    if (fehler) {
      m.state = "failed";
      m.err = fehler->message();
    } else {
      m.state = "complete";
      m.phase = "ready";
      m.status = "Konfiguration vollständig gelesen und gespeichert.";
      m.cells = zellen;
    }
  });
}

// Runs in the reader's progress callback. A reported "complete" or "failed" does not set done,
// because jobLauf still has to check and store the cells before it calls finish.
void mfxCfgReadJob::bericht(const drv::MfxConfigProgress& p) {
  update([&](mfxCfgReadProgress& m) {
    m.state = mfxCfgState(p.State);
    auto [name, text] = mfxCfgPhase(p.Phase);
    m.phase = name;
    // Phase 0 and unknown phases have no text; the last status then stays instead of going blank.
    if (!text.empty()) m.status = text;
    // A report without a valid position leaves the previous one standing, so the display does not
    // jump back to 0.
    if (p.CurrentValid) {
      m.currentCV = p.CurrentCV;
      m.currentIndex = p.CurrentIndex;
    }
    m.completed = p.Completed;
    m.total = p.Total;
    m.totalKnown = p.TotalKnown;
    m.retries = p.Retries;
    m.errorCode = p.ErrorCode;
  });
}

// --- Area ---

MfxKonfig::MfxKonfig(Server& s) : s_(s) {}

// The background reads capture this and reach the server through s_, so they are stopped before
// the members go. After an explicit stop() this is a second call.
MfxKonfig::~MfxKonfig() { stop(); }

void MfxKonfig::stop() { aufgaben_.stop(); }

void MfxKonfig::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/loco/mfx/config/read",
             [this](http::ResponseWriter& w, http::Request& r) { handleRead(w, r); });
  mux.handle("/api/loco/mfx/config/start",
             [this](http::ResponseWriter& w, http::Request& r) { handleStart(w, r); });
  mux.handle("/api/loco/mfx/config/progress",
             [this](http::ResponseWriter& w, http::Request& r) { handleProgress(w, r); });
  mux.handle("/api/loco/mfx/write/start",
             [this](http::ResponseWriter& w, http::Request& r) { handleWriteStart(w, r); });
  mux.handle("/api/loco/mfx/write/progress",
             [this](http::ResponseWriter& w, http::Request& r) { handleWriteProgress(w, r); });
  mux.handle("/api/loco/mfx/config/write",
             [this](http::ResponseWriter& w, http::Request& r) { handleConfigWrite(w, r); });
  mux.handle("/api/loco/mfx/curve/write",
             [this](http::ResponseWriter& w, http::Request& r) { handleCurveWrite(w, r); });
  mux.handle("/api/loco/mfx/rampen/abgleich",
             [this](http::ResponseWriter& w, http::Request& r) { handleRampenAbgleich(w, r); });
  mux.handle("/api/loco/mfx/probe",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoMfxProbe(w, r); });
  mux.handle("/api/loco/mfx/hauptgleis/zelle", [this](http::ResponseWriter& w, http::Request& r) {
    handleLocoMfxHauptgleisZelle(w, r);
  });
  mux.handle("/api/loco/mfx/rampen/uebernehmen",
             [this](http::ResponseWriter& w, http::Request& r) { handleRampenUebernehmen(w, r); });
}

// Replaces the locomotive's whole catalogue and copies the setup values found in it into its
// options. If the locomotive no longer exists nothing is stored, yet the read time is still
// returned. The time, the cells and the setup values are worked out before the lock is taken,
// which keeps the hold short.
std::string MfxKonfig::storeMfxConfig(const std::string& locoID,
                                      const std::vector<mfxZelle>& zellen) {
  const std::string zeit = lesezeit(s_.clock().now());
  project::MfxConfigSnapshot k;
  k.ReadAt = zeit;
  for (const mfxZelle& c : zellen) k.Cells.push_back(project::MfxCell{c.CV, c.Index, c.Value});
  // A catalogue without a usable setup gives an empty map, which leaves the options below
  // untouched.
  const std::map<std::string, int64_t> werte = mfxSetupAusKatalog(zellen).value_or(
      std::map<std::string, int64_t>{});
  {
    base::MutexLock lock(s_.mu);
    // The UID is stored in one fixed form, eight upper-case hex digits: the number 0xab12 becomes
    // "0x0000AB12". If the locomotive's own text does not parse, the snapshot's UID is left unset.
    if (project::Loco* l = mfxLokIn(s_.project.Locos, locoID)) {
      if (std::optional<uint32_t> uid = project::parseDecoderUID(l->DecoderUID))
        k.DecoderUID = base::sprintf("0x%08X", *uid);
      l->MfxConfig = std::move(k);
      if (!werte.empty()) {
        // Options that are not an object cannot take keys, so they are replaced by an empty one.
        // An existing object keeps its other entries.
        if (!l->Options.isObject()) l->Options = json::Value::Object{};
        for (const auto& [key, v] : werte) l->Options[key] = v;
      }
    }
  }
  if (!werte.empty())
    s_.logf("mfx-Konfig: Einricht-Werte aus dem gelesenen Katalog uebernommen: %s",
            mfxOptionenText(werte));
  s_.projektLauf().FlushFollowerSaveNow();
  return zeit;
}

// Writes the catalogue's setup values into the options and removes the same keys from the
// confirmed values, since the fresh read supersedes them. With confirmed values {a: 5, b: 7} and a
// catalogue that supplies only a, {b: 7} remains.
void MfxKonfig::applyMfxSetupOptions(const std::string& locoID,
                                     const std::vector<mfxZelle>& zellen) {
  std::optional<std::map<std::string, int64_t>> werte = mfxSetupAusKatalog(zellen);
  // Without setup values neither the options nor the confirmed values change, and nothing is
  // saved.
  if (!werte) return;
  {
    base::MutexLock lock(s_.mu);
    if (project::Loco* l = mfxLokIn(s_.project.Locos, locoID)) {
      if (!l->Options.isObject()) l->Options = json::Value::Object{};
      for (const auto& [key, v] : *werte) l->Options[key] = v;
    }
    if (auto it = mfxBestaetigt_.find(locoID); it != mfxBestaetigt_.end()) {
      for (const auto& [key, v] : *werte) it->second.werte.erase(key);
      // An entry without values is removed, so that mfxBestaetigteWerte reports "none" rather than
      // an empty map.
      if (it->second.werte.empty()) mfxBestaetigt_.erase(it);
    }
  }
  s_.projektLauf().FlushFollowerSaveNow();
}

// Carries single values of one CV into the stored catalogue without a new read; ReadAt and the
// snapshot's UID keep the state of the last full read.
void MfxKonfig::updateMfxConfigCells(const std::string& locoID, int64_t cv,
                                     const std::map<int64_t, int64_t>& werte) {
  {
    base::MutexLock lock(s_.mu);
    for (project::Loco& l : s_.project.Locos) {
      // A locomotive without a catalogue does not get one here, as a few cells would otherwise
      // pass for a complete read.
      if (l.ID != locoID || !l.MfxConfig) continue;
      // Known cells are overwritten in place and new ones appended. With only index 0 stored for
      // the CV, werte {0: 10, 1: 20} changes index 0 to 10 and adds index 1 at the end of the
      // list.
      for (const auto& [index, v] : werte) {
        auto it = std::ranges::find_if(l.MfxConfig->Cells, [&](const project::MfxCell& c) {
          return c.CV == cv && c.Index == index;
        });
        if (it != l.MfxConfig->Cells.end())
          it->Value = v;
        else
          l.MfxConfig->Cells.push_back(project::MfxCell{cv, index, v});
      }
      break;
    }
  }
  s_.projektLauf().FlushFollowerSaveNow();
}

// An unknown interface gives the default result: no writing and an empty source.
mfxCaps MfxKonfig::mfxConfigCapsFull(const std::string& interfaceID) {
  std::optional<drv::Device> dev;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == interfaceID) {
        dev = deviceFromInterface(i);
        break;
      }
  }
  if (!dev) return {};
  // The shared pointer keeps the registry alive while the matches below work with its raw pointer,
  // outside the central lock.
  std::shared_ptr<drv::Registry> reg = s_.treiber().registry();
  mfxCaps c;
  c.canWrite = drv::MatchMfxConfigWriter(reg.get(), *dev) != nullptr;
  c.canWriteLogical = drv::MatchMfxLogicalWriter(reg.get(), *dev) != nullptr;
  // Only the job reader decides the source, so "cs3" also appears when no reader matches at all;
  // it does not prove that reading is possible.
  c.source = drv::MatchMfxConfigJobReader(reg.get(), *dev) ? "ostrel-prograv" : "cs3";
  return c;
}

// Returns a copy that can be used without the lock. An empty list can mean no such locomotive, no
// catalogue or a catalogue without cells.
std::vector<mfxZelle> MfxKonfig::mfxSnapshotZellen(const std::string& locoID) {
  base::MutexLock lock(s_.mu);
  for (const project::Loco& l : s_.project.Locos)
    if (l.ID == locoID && l.MfxConfig) return zellenAus(*l.MfxConfig);
  return {};
}

// A read may take up to 900 seconds, during which the locomotive can be edited or deleted.
// Interface, address and UID are compared with the values taken at the start; the UID is compared
// as text, so even a different spelling of the same number discards the result.
std::optional<base::Error> MfxKonfig::verifyMfxCfgIdentity(const std::string& locoID,
                                                           const std::string& itfID, int64_t sid,
                                                           const std::string& uidStr) {
  base::MutexLock lock(s_.mu);
  const project::Loco* l = mfxLokIn(s_.project.Locos, locoID);
  if (!l) return base::Error("Lok wurde während des Lesens gelöscht — Ergebnis verworfen");
  if (l->Interface != itfID || l->Address != sid || l->DecoderUID != uidStr)
    return base::Error("Lok wurde während des Lesens umkonfiguriert — Ergebnis verworfen");
  return std::nullopt;
}

std::shared_ptr<mfxCfgReadJob> MfxKonfig::mfxCfgReadLocked() {
  s_.mu.assertHeld();
  return mfxCfgRead_;
}

// --- Stores ---

std::optional<std::pair<uint16_t, int64_t>> MfxKonfig::takeMfxWriteSessionLocked(
    const mfxSchreibZiel& z, int64_t felder) {
  // A held session can be taken once. It leaves the store even if usableFor then rejects it, so a
  // session that does not fit is lost and not kept for another target.
  s_.mu.assertHeld();
  std::optional<mfxWriteSession> s = std::move(mfxWriteSess_);
  // Moving from an optional leaves it engaged; only the reset empties the slot.
  mfxWriteSess_.reset();
  if (!usableFor(s, z, felder, s_.clock().now())) return std::nullopt;
  return std::pair{s->sourceJob, s->opsUsed};
}

// There is one slot for the whole server, so a new session replaces the one held for any other
// locomotive.
void MfxKonfig::putMfxWriteSession(const mfxSchreibZiel& z, uint16_t sourceJob, int64_t opsUsed) {
  const base::Time jetzt = s_.clock().now();
  base::MutexLock lock(s_.mu);
  mfxWriteSess_ = mfxWriteSession{z.locoID, z.itfID, z.uidStr, z.sid, z.progAddr,
                                  sourceJob, jetzt,   opsUsed};
}

// Returns how many values the field yields, not how many are new: with {a: 5} held, the pairs {a:
// 6, b: 7} leave {a: 6, b: 7} and return 2. A field that yields none returns 0 and leaves the
// store as it was.
int64_t MfxKonfig::mfxBestaetigtMerken(const std::string& locoID, const std::string& itfID,
                                       int64_t progAddr, int64_t sid, const std::string& uidStr,
                                       const drv::MfxLogicalField& f) {
  const std::map<std::string, int64_t> paare = mfxBestaetigtPaare(f);
  if (paare.empty()) return 0;
  const base::Time jetzt = s_.clock().now();
  base::MutexLock lock(s_.mu);
  mfxBestaetigtEintrag& e = mfxBestaetigt_[locoID];
  // Confirmed values hold only for this exact combination of interface, programmer address, SID
  // and UID. If one part differs, the old values are dropped before the new ones go in, so values
  // of two decoders never mix.
  if (e.itfID != itfID || e.progAddr != progAddr || e.sid != sid || e.uidStr != uidStr)
    e = mfxBestaetigtEintrag{itfID, progAddr, sid, uidStr, {}, {}};
  for (const auto& [k, v] : paare) e.werte[k] = v;
  e.seit = jetzt;
  return static_cast<int64_t>(paare.size());
}

std::optional<std::map<std::string, int64_t>> MfxKonfig::mfxBestaetigteWerte(
    const std::string& locoID, const std::string& itfID, int64_t progAddr, int64_t sid,
    const std::string& uidStr) {
  base::MutexLock lock(s_.mu);
  auto it = mfxBestaetigt_.find(locoID);
  if (it == mfxBestaetigt_.end()) return std::nullopt;
  const mfxBestaetigtEintrag& e = it->second;
  // A mismatch counts as "nothing confirmed" but leaves the entry in place; the next
  // mfxBestaetigtMerken for this locomotive replaces it.
  if (e.itfID != itfID || e.progAddr != progAddr || e.sid != sid || e.uidStr != uidStr)
    return std::nullopt;
  return e.werte;
}

void MfxKonfig::mfxSpeicherVergessenLocked() {
  s_.mu.assertHeld();
  mfxWriteSess_.reset();
  mfxBestaetigt_.clear();
}

void MfxKonfig::mfxBestaetigtVergessenLocked() {
  s_.mu.assertHeld();
  mfxBestaetigt_.clear();
}

void MfxKonfig::mfxBestaetigtVergessenLocked(const std::string& locoID) {
  s_.mu.assertHeld();
  mfxBestaetigt_.erase(locoID);
}

std::pair<bool, size_t> MfxKonfig::speicherStandFuerTest() {
  base::MutexLock lock(s_.mu);
  return {mfxWriteSess_.has_value(), mfxBestaetigt_.size()};
}

// --- Routes ---

std::optional<mfxLokStand> MfxKonfig::lokStand(http::ResponseWriter& w, const std::string& id) {
  // Everything is copied out, because a pointer into the project's list must not be used once the
  // lock is released.
  mfxLokStand st;
  {
    base::MutexLock lock(s_.mu);
    const project::Loco* l = mfxLokIn(s_.project.Locos, id);
    if (!l) {
      textAntwort(w, 404, kLokFehlt);
      return std::nullopt;
    }
    st = mfxLokStand{l->Protocol, l->Interface, l->DecoderUID, l->Address, l->MfxConfig};
  }
  if (!mfxProtokoll(st.proto)) {
    textAntwort(w, 400, kNurMfx);
    return std::nullopt;
  }
  return st;
}

void MfxKonfig::handleRead(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  mfxLeseAnfrage a;
  if (!koerperMitGrenze(w, r, a)) return;
  std::optional<mfxLokStand> st = lokStand(w, a.locoId);
  if (!st) return;
  const std::string &proto = st->proto, &itf = st->itf;
  const int64_t sid = st->sid;
  const std::optional<project::MfxConfigSnapshot>& katalog = st->katalog;
  const mfxCaps caps = mfxConfigCapsFull(itf);
  // Narrower than the protocol check in lokStand: a locomotive listed as "m3" gets its catalogue
  // but no main-track write.
  const bool hauptgleis = base::equalFoldASCII(proto, "mfx") && mfxHauptgleisMoeglich(s_, itf);

  // Builds all three answers. No stored catalogue: stored false, without readAt and cells. Stored
  // catalogue: stored true with both. Fresh read: stored false with both. A client therefore has
  // to look at readAt or cells, not at stored, to know whether there is data.
  const auto antwort = [&](bool stored, const std::string* readAt,
                           const std::vector<mfxZelle>* zellen) {
    geordnet o;
    o.mit("ok", true).mit("sid", sid).mit("stored", stored);
    if (readAt) o.mit("readAt", *readAt);
    o.mit("canWrite", caps.canWrite)
        .mit("canWriteLogical", caps.canWriteLogical)
        .mit("canHauptgleis", hauptgleis)
        .mit("source", caps.source);
    if (zellen) {
      auto [named, herkunft] = mfxNamedBlocksMitHerkunft(*zellen);
      o.mit("cells", json::List<mfxZelle>(*zellen))
          .mit("blocks", json::List<mfxCVBlock>(mfxGroupCells(*zellen)))
          .mit("named", json::List<mfxNamedBlock>(std::move(named)))
          .mit("labelSource", herkunft);
    }
    writeJSONKodiert(w, 200, o.fertig());
  };

  // Comes before the hardware check, so a stored catalogue can be shown while the hardware is
  // offline.
  if (a.storedOnly) {
    if (!katalog) return antwort(false, nullptr, nullptr);
    const std::vector<mfxZelle> zellen = zellenAus(*katalog);
    return antwort(true, &katalog->ReadAt, &zellen);
  }

  if (!s_.hardware().requireHardwareOnline(w)) return;
  std::optional<drv::Device> dev = s_.treiber().resolveDevice(w, "drive", itf, kKeineZentrale);
  if (!dev) return;
  std::shared_ptr<drv::MfxConfigReader> leser =
      drv::MatchMfxConfigReader(s_.treiber().registry().get(), *dev);
  if (!leser)
    return textAntwort(w, 400,
                       "Diese Zentrale kann keine mfx-Register lesen (heute nur die Märklin CS3).");
  const base::Context ctx = r.context();
  // Which CVs are read is up to mfxReadMitRueckfall, which passes each list to the callback. The
  // read runs under the request's context, without the job's own time limit.
  base::Result<std::vector<mfxZelle>> zellen = mfxReadMitRueckfall(
      [&](std::vector<int64_t> cvs) { return leser->ReadMfxConfig(ctx, *dev, sid, std::move(cvs)); },
      sid, [&](std::string zeile) { s_.logf("%s", zeile); });
  if (!zellen)
    return textAntwort(w, 502, base::sprintf("mfx-Register nicht lesbar: %s", zellen.error().message()));
  const std::string readAt = storeMfxConfig(a.locoId, *zellen);
  const std::string herkunft = mfxNamedBlocksMitHerkunft(*zellen).second;
  s_.logf("mfx-Konfig gelesen: Lok %s (SID %d) → %d CV-Zellen (gespeichert), Beschriftung aus %s.",
          a.locoId, sid, static_cast<int64_t>(zellen->size()),
          herkunft == "decoder" ? "der Decoder-Selbstbeschreibung"
                                : "der festen Tabelle (Notloesung)");
  antwort(false, &readAt, &*zellen);
}

// All refusals come before the job is installed. The answer carries only the job id; the outcome
// arrives through the progress route.
void MfxKonfig::handleStart(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  mfxLeseAnfrage a;
  if (!koerperMitGrenze(w, r, a)) return;
  std::optional<mfxLokStand> st = lokStand(w, a.locoId);
  if (!st) return;
  const std::string &itf = st->itf, &uidStr = st->uidStr;
  const int64_t sid = st->sid;
  std::optional<drv::Device> dev = s_.treiber().resolveDevice(w, "drive", itf, kKeineZentrale);
  if (!dev) return;
  std::shared_ptr<drv::Registry> reg = s_.treiber().registry();
  // The job reader wins if both match; the plain reader serves only where there is no job reader.
  std::shared_ptr<drv::MfxConfigJobReader> jobLeser = drv::MatchMfxConfigJobReader(reg.get(), *dev);
  std::shared_ptr<drv::MfxConfigReader> leser = drv::MatchMfxConfigReader(reg.get(), *dev);
  if (!jobLeser && !leser)
    return textAntwort(w, 400, "Diese Zentrale kann keine mfx-Register lesen.");
  uint32_t uid = 0;
  int64_t progAddr = 0;
  // Only the job reader needs a UID and a programmer address. For the plain reader both stay 0 and
  // are not used.
  if (jobLeser) {
    std::optional<uint32_t> u = project::parseDecoderUID(uidStr);
    if (!u)
      return textAntwort(w, 400,
                         "Decoder-UID unbekannt — im Busvertrag v1 zwingend. Die Lok erst per "
                         "mfx-Anmeldung/Scan erfassen.");
    uid = *u;
    std::optional<int64_t> addr = cvProgrammerLocationFor(s_, dev->ID);
    if (!addr) {
      std::string name = dev->ID;
      {
        base::MutexLock lock(s_.mu);
        // The message names the interface as the user knows it; a blank name falls back to the
        // device id.
        for (const project::Interface& i : s_.project.Interfaces)
          if (i.ID == dev->ID && !base::trimSpace(i.Name).empty()) name = i.Name;
      }
      return textAntwort(w, 424,
                         base::sprintf("An %s ist kein Dravo-Prograv betriebsbereit — Auslesen "
                                       "nicht möglich.",
                                       name));
    }
    progAddr = *addr;
  }

  // Derived from the task group and not from the request, so the read outlives this request and
  // ends at the latest with stop() or the time limit.
  base::WithCancel wc = base::withTimeout(aufgaben_.context(), kMfxCfgReadFrist, s_.clock());
  const std::string jobID = base::sprintf("mfxcfg-%d", s_.clock().now().unixNano());
  std::shared_ptr<mfxCfgReadJob> job;
  mfxBelegung belegt;
  {
    base::MutexLock lock(s_.mu);
    // The busy check of every decoder job (this read among them) and the installation in one
    // hold, so two starts cannot both succeed.
    belegt = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS { return s_.decoder().mfxJobsBelegtLocked(); }();
    if (!belegt.busy) {
      job = std::make_shared<mfxCfgReadJob>(jobID, a.locoId, wc.cancel, s_.clock());
      mfxCfgRead_ = job;
      // Starting a catalogue read gives up the held write session; the next write finds none to
      // continue.
      mfxWriteSess_.reset();
    }
  }
  // The context was created before the check, so it is cancelled here, as no job will do it. The
  // answer is sent after the lock is released.
  if (belegt.busy) {
    wc.cancel();
    return mfxKonfliktAntwort(w, belegt.code, belegt.message, belegt.locoId, belegt.jobId);
  }
  // Everything is captured by value because the handler returns before the task is done. itf and
  // uidStr are references into st, and capturing them by copy gives the task its own strings. The
  // group's context is ignored, since wc.ctx already descends from it.
  aufgaben_.go([this, job, jobLeser, leser, dev = *dev, locoID = a.locoId, itf, sid, uidStr,
                progAddr, uid, ctx = wc.ctx](base::Context) {
    jobLauf(ctx, job, jobLeser, leser, dev, locoID, itf, sid, uidStr, progAddr, uid);
  });
  writeJSONKodiert(w, 200, geordnet().mit("ok", true).mit("jobId", jobID).fertig());
}

// Reads, checks, stores and only then ends the job. Every way out calls finish and then cancel, so
// the record is final before the context is released; without finish the job would stay active and
// the progress stream would never see done.
void MfxKonfig::jobLauf(const base::Context& ctx, std::shared_ptr<mfxCfgReadJob> job,
                        std::shared_ptr<drv::MfxConfigJobReader> jobLeser,
                        std::shared_ptr<drv::MfxConfigReader> leser, drv::Device dev,
                        std::string locoID, std::string itfID, int64_t sid, std::string uidStr,
                        int64_t progAddr, uint32_t uid) {
  base::Result<std::vector<mfxZelle>> zellen = std::vector<mfxZelle>{};
  if (jobLeser) {
    zellen = jobLeser->ReadMfxConfigJob(ctx, dev, drv::MfxZiel{progAddr, sid, uid},
                                        [job](drv::MfxConfigProgress p) { job->bericht(p); });
  } else {
    // The plain reader reports no progress, so one fixed status stands for the whole read.
    job->update([](mfxCfgReadProgress& m) {
      m.state = "running";
      m.phase = "block-content";
      m.status = "Lese die Decoder-Register über die Zentrale …";
    });
    zellen = mfxReadMitRueckfall(
        [&](std::vector<int64_t> cvs) { return leser->ReadMfxConfig(ctx, dev, sid, std::move(cvs)); },
        sid, [&](std::string zeile) { s_.logf("%s", zeile); });
  }
  // An empty result counts as a failure; otherwise it would replace a good stored catalogue with
  // an empty one.
  if (zellen && zellen->empty())
    zellen = base::fail("kein Register lesbar — Gleisstrom an? Lok angemeldet?");
  if (!zellen) {
    // The line first: whoever sees the job's end finds it in the log.
    s_.logf("mfx-Konfig-Read fehlgeschlagen: Lok %s (SID %d): %s", locoID, sid,
            zellen.error().message());
    job->finish(0, zellen.error());
    job->cancel();
    return;
  }
  // Must come before storing, or the cells of one decoder could end up with a locomotive that now
  // has another.
  if (std::optional<base::Error> e = verifyMfxCfgIdentity(locoID, itfID, sid, uidStr)) {
    s_.logf("mfx-Konfig-Read verworfen: %s", e->message());
    job->finish(0, *e);
    job->cancel();
    return;
  }
  // Stored before finish, so a client that sees "complete" finds the new catalogue in the project.
  storeMfxConfig(locoID, *zellen);
  applyMfxSetupOptions(locoID, *zellen);
  s_.logf("mfx-Konfig-Read fertig: Lok %s (SID %d) → %d Zellen gespeichert.", locoID, sid,
          static_cast<int64_t>(zellen->size()));
  job->finish(static_cast<int64_t>(zellen->size()), std::nullopt);
  job->cancel();
}

void MfxKonfig::handleProgress(http::ResponseWriter& w, http::Request& r) {
  std::shared_ptr<mfxCfgReadJob> job;
  {
    base::MutexLock lock(s_.mu);
    // The copy keeps this job alive for the stream even if a new start replaces the slot
    // meanwhile. An ended job stays in the slot, so a late client still gets its final record; 404
    // comes only before the first read.
    job = mfxCfgRead_;
  }
  if (!job) return textAntwort(w, 404, "kein mfx-Konfigurations-Read aktiv");
  // The counter rises with each update, which is how an unchanged record can be told from a new
  // one.
  fortschrittStreamen(w, r, s_.clock(), [&job] {
    auto [msg, seq] = job->snapshot();
    return fortschrittStand{seq, msg.done, *json::marshal(msg)};
  });
}

namespace {

// A read or write job as the decoder jobs' busy check sees it.
template <class Job>
class mfxJobSicht : public decoderJob {
 public:
  explicit mfxJobSicht(std::shared_ptr<Job> j) : j_(std::move(j)) {}
  bool active() const override { return j_->active(); }
  std::string locoId() const override { return j_->locoID; }
  // The job id sits in the guarded record and needs a snapshot, whereas locoID is constant and can
  // be read without the job's mutex.
  std::string jobId() const override { return j_->snapshot().first.jobId; }

 private:
  std::shared_ptr<Job> j_;
};

// The write job's busy answer carries no locomotive and no job id.
class schreibJobSicht : public decoderJob {
 public:
  explicit schreibJobSicht(std::shared_ptr<mfxWriteJob> j) : j_(std::move(j)) {}
  bool active() const override { return j_->active(); }

 private:
  std::shared_ptr<mfxWriteJob> j_;
};

}  // namespace

// The functions set here run under the central lock, which the accessors assert. They look up the
// slot at each call, so later jobs are seen too; nullptr means none was started, while an ended
// job is still returned and reports itself inactive. They hold s by reference, so the server must
// outlive them.
void mfxKonfigAnschliessen(Server& s) {
  s.decoder().mfxCfgRead = [&s]() -> decoderJobPtr {
    std::shared_ptr<mfxCfgReadJob> j = s.mfxKonfig().mfxCfgReadLocked();
    if (!j) return nullptr;
    return std::make_shared<mfxJobSicht<mfxCfgReadJob>>(std::move(j));
  };
  s.decoder().mfxWrite = [&s]() -> decoderJobPtr {
    std::shared_ptr<mfxWriteJob> j = s.mfxKonfig().mfxWriteLocked();
    if (!j) return nullptr;
    return std::make_shared<schreibJobSicht>(std::move(j));
  };
  s.decoder().mfxWriteSessLeeren = [&s] { s.mfxKonfig().mfxWriteSessVergessenLocked(); };
}

}  // namespace talvor::server
