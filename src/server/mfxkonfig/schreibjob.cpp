// The field write job through the Prograv: the setup record, the programming-track check, the
// start route with its busy check, the write paths and the confirmation, and the progress stream.
#include "base/format.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/bus/endpunkte.h"
#include "server/bus/prograv.h"
#include "server/decoder/decoder.h"
#include "server/fortschritt_strom.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace db = sirdal::dravobus;

namespace {

// Bounds the repeats of the setup query, not a single one: a query begun shortly before the limit
// may still run for its own waiting time.
constexpr base::Duration kSetupFrist = std::chrono::seconds(20);
constexpr base::Duration kSetupWarten = std::chrono::seconds(3);
constexpr base::Duration kSetupPause = std::chrono::seconds(1);
// Feeds only the log line about a busy programmer. It is not handed to the driver, so a change
// here alters the text and not the repeating.
constexpr double kBelegtWiederholS = 20;

// The numbers are those mfxFelderAus assigns. An unknown kind gives an empty string, which the
// progress record then omits from its JSON.
const char* artName(int64_t kind) {
  switch (kind) {
    case 1: return "name";
    case 2: return "setup";
    case 3: return "function";
    default: return "";
  }
}

const char* artText(int64_t kind) {
  switch (kind) {
    case 1: return "Name";
    case 2: return "Einricht-Werte";
    case 3: return "Funktion";
    default: return "?";
  }
}

// Describes a single field's state as the driver reports it. Values other than 1, 5 and 6 count as
// still writing. A "complete" from here does not end the job, since the progress callback leaves
// the done flag alone.
std::string zustandName(int64_t state) {
  switch (state) {
    case 1: return "queued";
    case 5: return "complete";
    case 6: return "failed";
    default: return "writing";
  }
}

// The setup values of a batch as option pairs, in field order (a later field wins).
std::vector<std::pair<std::string, int64_t>> setupPaare(
    const std::vector<drv::MfxLogicalField>& felder) {
  std::vector<std::pair<std::string, int64_t>> paare;
  for (const drv::MfxLogicalField& f : felder) {
    const std::pair<int64_t, std::pair<const char*, int64_t>> werte[] = {
        {1, {"mfxAcc", f.Acc}},   {2, {"mfxDec", f.Dec}},       {4, {"mfxVmin", f.Vmin}},
        {8, {"mfxVmax", f.Vmax}}, {16, {"mfxVolume", f.Volume}}};
    // Same bits as the setup record, but without 0x20, as a write carries no Tacho value. Repeated
    // keys stay in the list: two fields that both set mfxAcc give two pairs, and the count taken
    // from it is 2.
    for (const auto& [bit, kv] : werte)
      if (f.ValidMask & bit) paare.emplace_back(kv.first, kv.second);
  }
  return paare;
}

}  // namespace

// --- Job ---

mfxWriteJob::mfxWriteJob(std::string jobID, std::string locoID, std::string stage,
                         std::string status, base::CancelFunc cancel, base::Clock& clock)
    : mfxJobKern("mfxWriteJob.mu", std::move(locoID), std::move(cancel), clock) {
  base::MutexLock lock(mu);
  msg.jobId = std::move(jobID);
  msg.stage = std::move(stage);
  msg.state = "queued";
  msg.status = std::move(status);
}

// Sets the job's final record. On failure the stage stays as it was, so the user sees where the
// job stopped. The count means cells after a full read-back, but setup values after a write of
// setup fields only.
void mfxWriteJob::finish(int64_t zellen, const std::optional<base::Error>& fehler) {
  beenden([&](mfxWriteJobProgress& m) {
    if (fehler) {
      m.state = "failed";
      m.err = fehler->message();
    } else {
      m.state = "complete";
      m.stage = "nachlesen";
      m.status = "Geschrieben und zurückgelesen — bestätigt.";
      m.cells = zellen;
    }
  });
}

// Shared by the two catalogue reads, the one before the write and the one confirming it; stage and
// status tell them apart. The field index is left alone, as no single field is at work during a
// read.
void mfxWriteJob::leseBericht(const drv::MfxConfigProgress& p, const char* stage,
                              const char* status, int64_t felder) {
  update([&](mfxWriteJobProgress& m) {
    m.stage = stage;
    m.status = status;
    m.state = "running";
    m.fieldCount = felder;
    m.completed = p.Completed;
    m.total = p.Total;
    m.errorCode = p.ErrorCode;
  });
}

bool mfxWriteJob::belegtErstmals() {
  base::MutexLock lock(mu);
  // The exchange reads and sets the flag in one step, so exactly one call per job returns true and
  // a long wait logs a single line.
  return !std::exchange(belegtGemeldet, true);
}

// Called from the driver's progress callback. It only notes the index; the project is changed
// later by bestaetigteUebernehmen, outside the callback.
void mfxWriteJob::bestaetigt(int64_t feld) {
  base::MutexLock lock(mu);
  bestaetigt_.push_back(feld);
}

std::vector<int64_t> mfxWriteJob::bestaetigteAbholen() {
  base::MutexLock lock(mu);
  // Empties the list while reading it, so each confirmed index is handed out once even though the
  // list is fetched after every write attempt.
  return std::exchange(bestaetigt_, {});
}

// --- Setup record ---

base::Result<std::pair<mfxSetup, bool>> MfxKonfig::readMfxSetup(const base::Context& ctx,
                                                                drv::LocoInfoProber& prober,
                                                                int64_t progAddr, int64_t sid,
                                                                uint32_t uid,
                                                                const drv::Device& dev) {
  const std::vector<uint8_t> extra = mfxSetupAnfrage(uid);
  // Fixed once before the loop, so that repeats share one time limit instead of each starting a
  // new one.
  const base::Time frist = s_.clock().now().add(kSetupFrist);
  for (;;) {
    base::Result<drv::LocoInfoErgebnis> r = prober.ProbeLocoInfo(
        ctx, dev,
        drv::LocoInfoAnfrage{.programmer = progAddr, .protokoll = 3, .adresse = sid,
                             .unteranfrage = 0x34, .warten = kSetupWarten, .extra = extra});
    if (!r) return base::fail(r.error());
    base::Result<mfxSetup> s = parseMfxSetup(r->antwort);
    if (!s) return base::fail(s.error());
    // Result 3 is worth another query until the time limit. After that it falls through and comes
    // back as a record with the flag false, not as an error.
    if (s->Result == 3 && s_.clock().now().before(frist)) {
      // A broken-off pause ends the read. Should the context give no error of its own, the plain
      // cancellation error stands in, so the caller still gets a failure.
      if (!s_.clock().sleepCtx(ctx, kSetupPause))
        return base::fail(ctx.err().value_or(base::canceled()));
      continue;
    }
    // The UID is compared only for a successful record. A different one means the values belong to
    // another decoder and must not reach this locomotive.
    if (s->Result == 0 && s->UID != uid)
      return base::fail(base::sprintf("0x34: Antwort-UID %s ≠ erwartet %s",
                                      base::sprintf("0x%08X", s->UID),
                                      base::sprintf("0x%08X", uid)));
    // The flag tells the caller whether the values may be used; it is true for result 0 alone.
    return std::pair{*s, s->Result == 0};
  }
}

void MfxKonfig::mergeMfxSetupIntoLocoGeschuetzt(
    const std::string& locoID, const std::optional<std::map<std::string, int64_t>>& bestaetigt,
    const mfxSetup& s) {
  {
    base::MutexLock lock(s_.mu);
    if (project::Loco* l = mfxLokIn(s_.project.Locos, locoID)) {
      // The order decides: the record goes in first and the confirmed values over it. With 12 in
      // the record and 20 confirmed for mfxAcc, 20 stays.
      s.applyTo(l->Options);
      if (bestaetigt)
        for (const auto& [k, v] : *bestaetigt) l->Options[k] = v;
    }
  }
  // Saving is triggered after the block has released the lock.
  s_.projektLauf().FlushFollowerSaveNow();
}

// --- Programming track ---

base::Result<db::BoosterData> MfxKonfig::progGleisStatusLesen(const std::string& itf,
                                                              int64_t progAddr) {
  // Reads the channel state anew from the bus rather than trusting the stored one. The stored
  // inventory serves only as the list of modules to ask.
  std::optional<Bus::BusZiel> ziel = s_.bus().busTargetForPoll(itf);
  std::string name;
  Bus::StatePtr st;
  {
    base::MutexLock lock(s_.mu);
    name = s_.bus().interfaceNameLocked(itf);
    st = s_.bus().busStateLocked(itf);
  }
  if (!ziel) return base::fail(base::sprintf("%s ist nicht online", name));
  if (!st || st->Modules.empty()) return base::fail(base::sprintf("Bus-Inventar von %s fehlt", name));
  // A copy, so that the server's stored state keeps its values whatever this read finds.
  db::State kopie = *st;
  for (db::Module& m : kopie.Modules)
    if (m.Address == progAddr && m.Booster) {
      // -1 marks "no answer yet". If the refresh brings nothing for this module, the mark remains
      // and the check below reports it, instead of passing off an old state as new.
      m.Booster->ChannelA = -1;
      m.Booster->ChannelB = -1;
    }
  if (base::Result<void> r =
          ziel->client->RefreshBoosters(busZiel{ziel->client, ziel->itf}.endpoint(), &kopie);
      !r)
    return base::fail(base::errorf("Kanalstatus nicht lesbar: %w", r.error()));
  // The module must be a Prograv that runs its application and has an address. One in its
  // bootloader or still waiting for an address is skipped and ends in the last error.
  for (const db::Module& m : kopie.Modules) {
    if (m.Address != progAddr || m.Bootloader || m.WaitingForAddress ||
        db::DefinitionFor(static_cast<int>(m.Type)).Kind != "prograv")
      continue;
    if (m.Booster && m.Booster->ChannelA >= 0 && m.Booster->ChannelB >= 0) return *m.Booster;
    return base::fail(base::sprintf("Programmer %d fehlt in der Statusantwort", progAddr));
  }
  return base::fail(
      base::sprintf("Programmer %d ist kein betriebsbereiter Prograv an %s", progAddr, name));
}

std::optional<base::Error> MfxKonfig::progGleisFuerSchreiben(const base::Context& ctx,
                                                             const std::string& itf,
                                                             int64_t progAddr) {
  // Makes sure the programming track is on before anything is written; no value returned means go
  // ahead. A failed read ends here, since switching on an unknown state could interrupt the
  // decoder's power.
  base::Result<db::BoosterData> b = progGleisStatusLesen(itf, progAddr);
  if (!b)
    return base::errorf("Zustand des Programmiergleises nicht bestätigt (%w) — kein Schreibstart, "
                        "kein Stromzyklus",
                        b.error());
  const int64_t a = b->ChannelA, bb = b->ChannelB;
  // A = 0 with B = 1 is the one pair that counts as on. The track is then left as it is, without a
  // power cycle.
  if (a == 0 && bb == 1) {
    std::string name;
    {
      base::MutexLock lock(s_.mu);
      name = s_.bus().interfaceNameLocked(itf);
    }
    s_.logf("mfx-Schreiben: Programmiergleis liegt an (A=0, B=1, Programmer %d an %s, frisch "
            "bestätigt) — kein Stromzyklus.",
            progAddr, name);
    return std::nullopt;
  }
  // A short circuit is checked before any switching, so the track is not turned on again into the
  // fault.
  if (a == 2 || bb == 2)
    return base::Error(base::sprintf(
        "Kurzschluss am Programmer %d (A=%d, B=%d) — kein Schreibstart, kein Wiedereinschalten",
        progAddr, a, bb));
  // Only 0 and 1 are understood at this point. A = 3, for example, stops the start, while pairs
  // such as A = 1, B = 1 go on to the switching below.
  if ((a != 0 && a != 1) || (bb != 0 && bb != 1))
    return base::Error(base::sprintf(
        "unbekannter Kanalzustand am Programmer %d (A=%d, B=%d) — kein Schreibstart, kein "
        "Umschalten",
        progAddr, a, bb));
  s_.logf("mfx-Schreiben: Programmiergleis liegt nicht an (A=%d, B=%d) — schalte um.", a, bb);
  if (!s_.decoder().progGleisSchalten(ctx, itf, progAddr).second)
    return base::Error("Programmiergleis konnte nicht eingeschaltet werden — kein Schreibstart");
  // Switching takes time, so a job cancelled meanwhile stops here and does not query the bus
  // again.
  if (std::optional<base::Error> e = ctx.err()) return *e;
  // The success of the switching call is not enough: the state is read once more, and only the
  // pair A = 0, B = 1 lets the write begin.
  base::Result<db::BoosterData> n = progGleisStatusLesen(itf, progAddr);
  if (!n)
    return base::errorf(
        "Programmiergleis nach dem Umschalten nicht bestätigt (%w) — kein Schreibstart",
        n.error());
  if (n->ChannelA == 0 && n->ChannelB == 1) return std::nullopt;
  return base::Error(
      base::sprintf("Programmiergleis nach dem Umschalten nicht an (A=%d, B=%d) — kein Schreibstart",
                    n->ChannelA, n->ChannelB));
}

// --- Values of the locomotive ---

std::shared_ptr<mfxWriteJob> MfxKonfig::mfxWriteLocked() {
  s_.mu.assertHeld();
  return mfxWrite_;
}

void MfxKonfig::mfxWriteSessVergessenLocked() {
  s_.mu.assertHeld();
  // Drops the held catalogue session, so the next start finds none to take and has to read the
  // catalogue first.
  mfxWriteSess_.reset();
}

int64_t MfxKonfig::applyMfxWrittenSetup(const std::string& locoID,
                                        const std::vector<drv::MfxLogicalField>& felder) {
  // Zero tells schreibLauf that the batch holds more than setup values and needs the full
  // read-back. Any name or function field in the batch is enough for that.
  if (!mfxNurEinrichten(felder)) return 0;
  const std::vector<std::pair<std::string, int64_t>> paare = setupPaare(felder);
  if (paare.empty()) return 0;
  {
    base::MutexLock lock(s_.mu);
    if (project::Loco* l = mfxLokIn(s_.project.Locos, locoID)) {
      if (!l->Options.isObject()) l->Options = json::Value::Object{};
      for (const auto& [k, v] : paare) l->Options[k] = v;
    }
  }
  s_.projektLauf().FlushFollowerSaveNow();
  // Counts the pairs written, not the changed options, and does so even if the locomotive has left
  // the project meanwhile.
  return static_cast<int64_t>(paare.size());
}

json::Value MfxKonfig::locoMfxOptions(const std::string& locoID) {
  base::MutexLock lock(s_.mu);
  const project::Loco* l = mfxLokIn(s_.project.Locos, locoID);
  if (!l || !l->Options.isObject()) return {};
  json::Value::Object o;
  // Only the mfx settings go into the progress record. mfxConfig is left out by name because it
  // shares the prefix.
  for (const auto& [k, v] : l->Options.asObject())
    if (k.starts_with("mfx") && k != "mfxConfig") o[k] = v;
  return o;
}

// --- Start ---

void MfxKonfig::handleWriteStart(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  mfxSchreibAnfrage a;
  if (!koerperMitGrenze(w, r, a)) return;
  if (a.fields.empty()) return textAntwort(w, 400, "keine Felder zum Schreiben");
  if (static_cast<int64_t>(a.fields.size()) > kMfxHoechstFelder)
    return textAntwort(w, 400,
                       base::sprintf("zu viele Felder in einem Batch (%d, höchstens %d)",
                                     static_cast<int64_t>(a.fields.size()), kMfxHoechstFelder));
  // Converted and checked in full before the project or the bus is touched, so a wrong entry costs
  // nothing but an answer with status 400.
  base::Result<std::vector<drv::MfxLogicalField>> felder = mfxFelderAus(a.fields);
  if (!felder) return textAntwort(w, 400, felder.error().message());
  std::string proto, itf, uidStr;
  int64_t sid = 0;
  {
    base::MutexLock lock(s_.mu);
    const project::Loco* l = mfxLokIn(s_.project.Locos, a.locoId);
    if (!l) return textAntwort(w, 404, kLokFehlt);
    // The values are copied because the pointer into the project holds only while the lock is
    // held, and the steps after the block run without it.
    proto = l->Protocol;
    itf = l->Interface;
    sid = l->Address;
    uidStr = l->DecoderUID;
  }
  if (!mfxProtokoll(proto)) return textAntwort(w, 400, "mfx-Schreiben gibt es nur für mfx-Loks");
  std::optional<drv::Device> dev = s_.treiber().resolveDevice(w, "drive", itf, kKeineZentrale);
  if (!dev) return;
  std::shared_ptr<drv::MfxLogicalWriter> writer =
      drv::MatchMfxLogicalWriter(s_.treiber().registry().get(), *dev);
  if (!writer)
    return textAntwort(w, 400,
                       "Diese Zentrale kann mfx nicht schreiben (nur der Ostrel mit Prograv ≥ 0.14).");
  std::optional<uint32_t> uid = project::parseDecoderUID(uidStr);
  if (!uid)
    return textAntwort(w, 400,
                       "Decoder-UID unbekannt — zum Schreiben zwingend. Die Lok erst per mfx-Scan "
                       "erfassen.");
  // The programmer's place on the bus is looked up with the resolved device, since the request
  // itself names only the locomotive.
  std::optional<int64_t> progAddr = cvProgrammerLocationFor(s_, dev->ID);
  if (!progAddr) {
    std::string name;
    {
      base::MutexLock lock(s_.mu);
      name = s_.bus().interfaceNameLocked(dev->ID);
    }
    return textAntwort(w, 424,
                       base::sprintf("An %s ist kein Dravo-Prograv betriebsbereit — Schreiben "
                                     "nicht möglich.",
                                     name));
  }

  // The job's context hangs on the server's tasks and not on the request, so the write goes on
  // after this handler has answered. The time limit covers the whole job, reads included.
  base::WithCancel wc = base::withTimeout(aufgaben_.context(), kMfxWriteFrist, s_.clock());
  const std::string jobID = base::sprintf("mfxwrite-%d", s_.clock().now().unixNano());
  const mfxSchreibZiel ziel{a.locoId, itf, uidStr, sid, *progAddr};
  mfxSchreibAuftrag auftrag;
  auftrag.writer = std::move(writer);
  auftrag.dev = *dev;
  auftrag.ziel = ziel;
  auftrag.uid = *uid;
  auftrag.felder = std::move(*felder);
  mfxBelegung belegt;
  {
    base::MutexLock lock(s_.mu);
    // The busy check, the session's taking and the job's installation in one hold, so two
    // starts cannot both pass.
    belegt = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS { return s_.decoder().mfxBelegtLocked(); }();
    if (!belegt.busy) {
      auftrag.sitzung = takeMfxWriteSessionLocked(
          ziel, static_cast<int64_t>(auftrag.felder.size()));
      auftrag.job = std::make_shared<mfxWriteJob>(jobID, a.locoId, "vorlesen",
                                                  "Schreibauftrag wird gestartet …", wc.cancel,
                                                  s_.clock());
      mfxWrite_ = auftrag.job;
    }
  }
  // The refusal is sent after the lock is released. No job took over the new context, so it has to
  // be cancelled here.
  if (belegt.busy) {
    wc.cancel();
    return mfxKonfliktAntwort(w, belegt.code, belegt.message, belegt.locoId, belegt.jobId);
  }
  // With a held session the catalogue read is skipped, and the first status shown says so instead
  // of announcing a read.
  if (auftrag.sitzung)
    auftrag.job->update([](mfxWriteJobProgress& m) {
      m.stage = "schreiben";
      m.status = "Decoder-Katalog aus der Sitzung — schreibe direkt …";
    });
  // The quick route needs programmer version 0.24 or later and a batch of nothing but setup
  // fields; a single name or function field rules it out.
  auftrag.schnell =
      cvProgrammerAbVersionFor(s_, dev->ID, 0, 24) && mfxNurEinrichten(auftrag.felder);
  // The task gets its own copy of the order, because the handler's variables are gone once it has
  // answered.
  aufgaben_.go([this, auftrag, ctx = wc.ctx](base::Context) { schreibLauf(ctx, auftrag); });
  writeJSONKodiert(w, 200, geordnet().mit("ok", true).mit("jobId", jobID).fertig());
}

// --- The job's task ---

void MfxKonfig::bestaetigteUebernehmen(const mfxSchreibAuftrag& a) {
  for (int64_t i : a.job->bestaetigteAbholen()) {
    // Indexes outside the batch are skipped, as the number is used to address the field list.
    if (i < 0 || i >= static_cast<int64_t>(a.felder.size())) continue;
    const drv::MfxLogicalField& f = a.felder[static_cast<size_t>(i)];
    // Each field is passed as a batch of its own, so a setup field counts even when names or
    // functions stand beside it. Those give 0 and are not remembered.
    if (applyMfxWrittenSetup(a.ziel.locoID, {f}) > 0)
      mfxBestaetigtMerken(a.ziel.locoID, a.dev.ID, a.ziel.progAddr, a.ziel.sid, a.ziel.uidStr, f);
  }
}

std::optional<base::Error> MfxKonfig::schreibWege(const base::Context& ctx,
                                                  const mfxSchreibAuftrag& a, bool& schnell,
                                                  uint16_t& sitzungJob, int64_t& opsVorher) {
  // Tries up to three routes in order: quick setup without a catalogue, the held session, then a
  // fresh catalogue read. A route gives way to the next only for a refusal that allows a new read;
  // any other error ends the job. The output values are set only on success.
  const std::shared_ptr<mfxWriteJob>& job = a.job;
  const int64_t n = static_cast<int64_t>(a.felder.size());
  const drv::MfxZiel mz{a.ziel.progAddr, a.ziel.sid, a.uid};
  const auto fortschritt = [this, job, n](drv::MfxWriteProgress p) {
    if (p.Belegt && job->belegtErstmals())
      s_.logf("mfx-Schreiben: der Prograv ist belegt (Feld %d, Fehlerbyte 0x%02X) — derselbe "
              "Start wird bis zu %.0f s wiederholt, kein Vorlesen, kein Stromzyklus.",
              p.FieldIndex + 1, p.ErrorCode, kBelegtWiederholS);
    // The job's task takes the confirmed field over once the driver's call returned: the
    // callback takes no lock but the job's own.
    if (p.Bestaetigt) {
      if (p.FieldIndex >= 0 && p.FieldIndex < n) job->bestaetigt(p.FieldIndex);
      return;
    }
    job->update([&](mfxWriteJobProgress& m) {
      m.stage = "schreiben";
      m.fieldIndex = p.FieldIndex;
      m.fieldCount = p.FieldCount;
      // While the programmer is busy only state and status change; counters and error code keep
      // their last values. The cast cuts off fractions, so 2.9 s shows as 2.
      if (p.Belegt) {
        m.state = "running";
        m.status = base::sprintf(
            "Der Prograv ist belegt — warte (%d s) …",
            std::chrono::duration_cast<std::chrono::seconds>(p.Gewartet).count());
        return;
      }
      m.completed = p.Completed;
      m.total = p.Total;
      m.attempts = p.Attempts;
      m.errorCode = p.ErrorCode;
      m.kind = artName(p.Kind);
      m.state = zustandName(p.State);
      // The index starts at zero, the text at one: index 0 in a batch of three reads "Feld 1 von
      // 3".
      m.status = base::sprintf("Schreibe Feld %d von %d (%s) …", p.FieldIndex + 1, p.FieldCount,
                               artText(p.Kind));
    });
  };
  const auto laufen = [&](uint16_t nr) {
    base::Result<void> r = a.writer->RunMfxLogicalOps(ctx, a.dev, mz, nr, a.felder, fortschritt);
    // Runs whatever the result is: if field 3 fails, setup values from fields 1 and 2 that were
    // confirmed still reach the project.
    bestaetigteUebernehmen(a);
    return r;
  };

  std::optional<base::Error> schnellFehler;
  if (a.schnell) {
    // Number 0 stands for a write without a catalogue job.
    base::Result<void> r = laufen(0);
    if (r) {
      schnell = true;
      return std::nullopt;
    }
    std::optional<std::string> grund = mfxVorlesenErlaubt(r.error());
    if (!grund) return mfxAblehnungHinweis(r.error(), false);
    // Kept so that a later failure can also tell why the quick route was not possible.
    schnellFehler = r.error();
    s_.logf("mfx-Schreiben: Schnell-Einrichten nicht möglich (%v) — %s; nehme den Katalogweg.",
            r.error(), *grund);
  }
  const auto mitSchnell = [&](base::Error e) {
    if (!schnellFehler) return e;
    // The later error stays the wrapped cause; the earlier one is added as text only.
    return base::errorf("%w (Schnell-Einrichten davor: %v)", e, *schnellFehler);
  };
  if (a.sitzung) {
    // The pair holds the number of the catalogue job and the operations already written under it.
    base::Result<void> r = laufen(a.sitzung->first);
    if (r) {
      sitzungJob = a.sitzung->first;
      opsVorher = a.sitzung->second;
      return std::nullopt;
    }
    std::optional<std::string> grund = mfxVorlesenErlaubt(r.error());
    if (!grund) return mitSchnell(mfxAblehnungHinweis(r.error(), false));
    s_.logf("mfx-Schreiben: gehaltene Sitzung (Auftrag %d) trägt nicht mehr (%s) — lese frisch vor.",
            a.sitzung->first, *grund);
  }
  // The last route: the catalogue is read anew and the write runs under the job number this gives.
  base::Result<uint16_t> nr = a.writer->OpenMfxWriteSession(
      ctx, a.dev, mz, [job, n](drv::MfxConfigProgress p) {
        job->leseBericht(p, "vorlesen", "Lese den Decoder-Katalog (nötig fürs sichere Schreiben) …",
                         n);
      });
  if (!nr) return mitSchnell(nr.error());
  {
    base::MutexLock lock(s_.mu);
    // Values confirmed earlier lose their standing once the decoder has been read afresh; kept,
    // they would later be laid over newer ones.
    mfxBestaetigt_.erase(a.ziel.locoID);
  }
  s_.logf("mfx-Schreiben: Decoder-Katalog frisch gelesen (Auftrag %d) — frühere verifizierte "
          "Schreibwerte dieser Lok sind damit abgelöst.",
          *nr);
  base::Result<void> r = laufen(*nr);
  // No further read follows here. The flag makes the message say that one was already done.
  if (!r) return mitSchnell(mfxAblehnungHinweis(r.error(), true));
  sitzungJob = *nr;
  // A new catalogue job starts with no operations used.
  opsVorher = 0;
  return std::nullopt;
}

void MfxKonfig::schreibLauf(const base::Context& ctx, const mfxSchreibAuftrag& a) {
  const std::shared_ptr<mfxWriteJob>& job = a.job;
  const mfxSchreibZiel& z = a.ziel;
  const int64_t n = static_cast<int64_t>(a.felder.size());
  // Cancels the job's context on every way out, early returns included, which releases its timer.
  struct Ende {
    const std::shared_ptr<mfxWriteJob>& j;
    ~Ende() { j->cancel(); }
  } ende{job};
  // The line first: whoever sees the job's end finds it in the log.
  const auto scheitern = [&](const base::Error& e, std::string_view zeile) {
    if (zeile.empty())
      s_.logf("mfx-Schreiben fehlgeschlagen: Lok %s (SID %d): %v", z.locoID, z.sid, e);
    else
      s_.logf("%s%v", zeile, e);
    job->finish(0, e);
  };

  job->update([](mfxWriteJobProgress& m) {
    m.stage = "vorbereiten";
    m.status = "Prüfe das Programmiergleis …";
  });
  // Comes before any write route, so a failed track check leaves the decoder untouched.
  if (std::optional<base::Error> e = progGleisFuerSchreiben(ctx, a.dev.ID, z.progAddr))
    return scheitern(*e, "mfx-Schreiben: ");

  bool schnell = false;
  uint16_t sitzungJob = 0;
  int64_t opsVorher = 0;
  if (std::optional<base::Error> e = schreibWege(ctx, a, schnell, sitzungJob, opsVorher))
    return scheitern(*e, "");
  // The write takes time, and the locomotive's entry may have been changed meanwhile. The check
  // stands before the first takeover so that results do not land on a different decoder's entry.
  if (std::optional<base::Error> e = verifyMfxCfgIdentity(z.locoID, z.itfID, z.sid, z.uidStr))
    return scheitern(*e, "mfx-Schreiben: Ergebnis verworfen: ");

  const int64_t uebernommen = applyMfxWrittenSetup(z.locoID, a.felder);
  // Names and functions, also mixed with setup values, are confirmed by reading the decoder again,
  // and the project takes over what was read.
  if (uebernommen == 0) {
    base::Result<drv::MfxSitzungsEnde> ende2 = a.writer->FinalizeMfxWriteRead(
        ctx, a.dev, drv::MfxZiel{z.progAddr, z.sid, a.uid}, [job, n](drv::MfxConfigProgress p) {
          job->leseBericht(p, "nachlesen", "Lese den Decoder zur Bestätigung neu …", n);
        });
    if (!ende2) return scheitern(ende2.error(), "");
    // Checked a second time because the read-back took time as well.
    if (std::optional<base::Error> e = verifyMfxCfgIdentity(z.locoID, z.itfID, z.sid, z.uidStr))
      return scheitern(*e, "mfx-Schreiben: Ergebnis verworfen: ");
    storeMfxConfig(z.locoID, ende2->zellen);
    applyMfxSetupOptions(z.locoID, ende2->zellen);
    // The closing read left a new session with nothing written under it, so the next write can use
    // it directly.
    putMfxWriteSession(z, ende2->sitzung, 0);
    const int64_t zellen = static_cast<int64_t>(ende2->zellen.size());
    // Fetched before the update because it takes the server's lock, which should not be taken
    // while the job's own is held. The options go in before the end, so the final record carries
    // them.
    json::Value optionen = locoMfxOptions(z.locoID);
    job->update([&](mfxWriteJobProgress& m) { m.options = std::move(optionen); });
    s_.logf("mfx-Schreiben fertig: Lok %s (SID %d), %d Feld(er) → %d Zellen bestätigt.", z.locoID,
            z.sid, n, zellen);
    job->finish(zellen, std::nullopt);
    return;
  }

  // The quick route has no catalogue job to continue, and a session held from before no longer
  // matches the decoder's values.
  if (schnell) {
    base::MutexLock lock(s_.mu);
    mfxWriteSess_.reset();
  } else {
    // The operations add up per session: 5 used before and 2 fields now give 7.
    putMfxWriteSession(z, sitzungJob, opsVorher + n);
  }
  std::shared_ptr<drv::LocoInfoProber> prober =
      drv::MatchLocoInfoProber(s_.treiber().registry().get(), a.dev);
  // From here on nothing fails the job. The driver has already reported the write as successful,
  // so a read-back that is impossible or fails is only logged.
  if (!prober) {
    s_.logf("mfx-Schreiben: kein Nachlesen der Einricht-Werte — das Gerät kann nicht abgefragt "
            "werden; die Anzeige zeigt den geschriebenen Stand.");
  } else if (base::Result<std::pair<mfxSetup, bool>> rec =
                 readMfxSetup(ctx, *prober, z.progAddr, z.sid, a.uid, a.dev);
             !rec) {
    s_.logf("mfx-Schreiben: Nachlesen der Einricht-Werte (0x34) fehlgeschlagen: %v — die Anzeige "
            "zeigt den geschriebenen Stand.",
            rec.error());
  } else if (!rec->second) {
    s_.logf("mfx-Schreiben: Nachlesen der Einricht-Werte (0x34) lieferte nichts — die Anzeige "
            "zeigt den geschriebenen Stand.");
  } else {
    std::optional<std::map<std::string, int64_t>> bestaetigt =
        mfxBestaetigteWerte(z.locoID, a.dev.ID, z.progAddr, z.sid, z.uidStr);
    mergeMfxSetupIntoLocoGeschuetzt(z.locoID, bestaetigt, rec->first);
    s_.logf("mfx-Schreiben: Einricht-Werte mit dem Lok-Cache des Programmers abgeglichen (0x34, "
            "Stand des letzten Lesens: %s) — geschrieben und verifiziert bleiben: %s.",
            rec->first.kurzfassung(), mfxWerteKurz(bestaetigt));
    // The record shows the state of the programmer's last read and can be older than this write.
    // Writing the batch's values once more keeps them on top: 12 in the record and 20 written
    // leaves 20.
    applyMfxWrittenSetup(z.locoID, a.felder);
  }
  json::Value optionen = locoMfxOptions(z.locoID);
  job->update([&](mfxWriteJobProgress& m) { m.options = std::move(optionen); });
  s_.logf("mfx-Schreiben fertig: Lok %s (SID %d), %d Feld(er) → %d Wert(e) verifiziert "
          "übernommen, %s.",
          z.locoID, z.sid, n, uebernommen,
          schnell ? "Schnell-Einrichten (ohne Vorlesen)" : "Katalogweg");
  // The count given as cells is the number of setup values here, as no cells were read back.
  job->finish(uebernommen, std::nullopt);
}

void MfxKonfig::handleWriteProgress(http::ResponseWriter& w, http::Request& r) {
  std::shared_ptr<mfxWriteJob> job;
  {
    base::MutexLock lock(s_.mu);
    // The shared pointer keeps this job alive for the stream, even when a later start puts another
    // one in its place.
    job = mfxWrite_;
  }
  if (!job) return textAntwort(w, 404, "kein mfx-Schreibvorgang aktiv");
  fortschrittStreamen(w, r, s_.clock(), [&job] {
    // Record and sequence number come from one snapshot, so they belong together. The done flag
    // goes along separately from the JSON text.
    auto [msg, seq] = job->snapshot();
    return fortschrittStand{seq, msg.done, *json::marshal(msg)};
  });
}

}  // namespace talvor::server
