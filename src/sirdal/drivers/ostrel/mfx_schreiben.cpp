// The mfx write job and session: a field is accepted only when the Prograv proves it (state
// COMPLETE, every proof flag, every step done, the expected bits verified, the read-back
// checksum equal to the operation's). A write runs against the catalogue a reading job left in
// the Prograv under its job number, which names the session. Requests run without the caller's
// context; it is looked at before each field, each start send, in the waits and while polling.
// No lock is held and no task started; every timer is stopped on every way out.
#include <chrono>

#include "base/format.h"
#include "base/select.h"
#include "dravo/packet.h"
#include "sirdal/drivers/ostrel/diagnose.h"
#include "sirdal/drivers/ostrel/mfx_schreib_op.h"
#include "sirdal/drivers/ostrel/mfx_vertrag.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kFrist = 3s, kBelegtGrenze = 20s, kBelegtPause = 750ms,
                         kUnbekanntPause = 1500ms, kLaeuftPause = 750ms, kTakt = 300ms,
                         kGrenze = 90s, kMinFrist = 500ms;
constexpr int kLaeuftMax = 6;

using schreibFortschritt = std::function<void(driver::MfxWriteProgress)>;

struct schreiber {
  const base::Context& ctx;
  base::Clock& uhr;
  const mfxTransport& senden;
  uint8_t adr;
  uint16_t sid;
  uint32_t uid;

  base::Result<void> probeCapability() {
    base::Result<std::vector<uint8_t>> r = senden(buildMfxWriteStatus(adr, 0, 0, 0, 0), kFrist);
    if (!r) {
      if (r.error().is(dravo::kNACKAbgelehnt))
        return base::fail(
            "Der Prograv kann mfx noch nicht SCHREIBEN (Firmware älter als 0.14) — nur Lesen "
            "möglich");
      return base::fail(base::errorf("Prograv nicht erreichbar: %w", r.error()));
    }
    if (base::Result<mfxWriteStatus> s = parseMfxWriteReply(*r, adr, kOpSchreibStatus); !s)
      return base::fail(base::errorf("Schreib-Capability-Antwort unverständlich: %w", s.error()));
    return {};
  }

  base::Result<std::vector<driver::MfxCVCell>> lesen(uint16_t job, const mfxCfgFortschritt& f) {
    return runMfxConfigJob(ctx, uhr, senden, {.adresse = adr, .sid = sid, .job = job, .uid = uid},
                           f);
  }

  base::Result<uint16_t> oeffnen(int64_t sidRoh, const mfxCfgFortschritt& f) {
    if (sidRoh < 1 || sidRoh > kMfxSidMax)
      return base::fail(base::sprintf("ungültige mfx-SID %d (1..16383)", sidRoh));
    if (uid == 0) return base::fail("Decoder-UID unbekannt — zum Schreiben zwingend");
    if (base::Result<void> p = probeCapability(); !p) return base::fail(p.error());
    const uint16_t job = nextMfxCfgJob();
    if (base::Result<std::vector<driver::MfxCVCell>> z = lesen(job, f); !z)
      return base::fail(
          base::errorf("Vorlesen fehlgeschlagen (nötig für den Schreib-Katalog): %w", z.error()));
    return job;
  }

  base::Result<driver::MfxSitzungsEnde> nachlesen(const mfxCfgFortschritt& f) {
    const uint16_t job = nextMfxCfgJob();
    base::Result<std::vector<driver::MfxCVCell>> z = lesen(job, f);
    if (!z)
      return base::fail(
          base::errorf("Nachlesen fehlgeschlagen (die Werte wurden geschrieben): %w", z.error()));
    return driver::MfxSitzungsEnde{.zellen = std::move(*z), .sitzung = job};
  }

  // One field, i of n.
  struct feld {
    const mfxWriteOp& op;
    int64_t i, n;
    uint16_t job;
    uint32_t crc = 0;
  };

  driver::MfxWriteProgress basis(const feld& f) const {
    return {.Stage = 1, .FieldIndex = f.i, .FieldCount = f.n, .Kind = f.op.Kind};
  }

  base::Result<void> startSenden(const feld& f, const std::vector<uint8_t>& anfrage,
                                 const schreibFortschritt& fort) {
    const base::Time t0 = uhr.now();
    int belegt = 0, laeuft = 0;
    bool unbekanntGewartet = false;
    auto warten = [&](base::Duration d) -> base::Result<void> {
      if (!uhr.sleepCtx(ctx, d)) return base::fail(*ctx.err());
      return {};
    };
    for (;;) {
      if (auto e = ctx.err()) return base::fail(*e);
      base::Duration frist = kFrist;
      if (belegt > 0)
        frist = std::clamp(kBelegtGrenze - uhr.now().sub(t0), kMinFrist, base::Duration(kFrist));
      base::Result<std::vector<uint8_t>> r = senden(anfrage, frist);
      if (!r)
        return base::fail(
            base::errorf("Schreib-Start (Feld %d) nicht zustellbar: %w", f.i + 1, r.error()));
      base::Result<mfxWriteStatus> s = parseMfxWriteReply(*r, adr, kOpSchreibStart);
      if (!s) return base::fail(s.error());
      const base::Duration seit = uhr.now().sub(t0);
      if (s->Result == 9) {
        driver::MfxWriteProgress p = basis(f);
        p.ErrorCode = s->Error;
        p.Belegt = true;
        p.Gewartet = seit;
        fort(p);
        if (seit + kBelegtPause < kBelegtGrenze) {
          if (auto w = warten(kBelegtPause); !w) return w;
          ++belegt;
          continue;
        }
        return base::fail(mfxWriteAblehnung(f.i, seit, *s).Error());
      }
      if (s->Result == 7 && !unbekanntGewartet) {
        if (auto w = warten(kUnbekanntPause); !w) return w;
        unbekanntGewartet = true;
        continue;
      }
      if (s->Result == 3 && laeuft < kLaeuftMax) {
        if (auto w = warten(kLaeuftPause); !w) return w;
        ++laeuft;
        continue;
      }
      if (s->Result == 0) {
        if (s->Job != f.job || s->UID != uid)
          return base::fail(
              base::sprintf("Schreib-Start-Antwort trägt fremde Identität (Job %d/UID 0x%08X)",
                            s->Job, s->UID));
        return {};
      }
      const base::Duration gewartet = belegt > 0 || laeuft > 0 ? seit : base::Duration::zero();
      return base::fail(mfxWriteAblehnung(f.i, gewartet, *s).Error());
    }
  }

  base::Result<mfxWriteStatus> fetchStatus(const feld& f) {
    base::Result<std::vector<uint8_t>> r =
        senden(buildMfxWriteStatus(adr, sid, f.job, uid, f.crc), kFrist);
    if (!r) return base::fail(r.error());
    base::Result<mfxWriteStatus> s = parseMfxWriteReply(*r, adr, kOpSchreibStatus);
    if (!s) return s;
    if (s->Result != 0)
      return base::fail(base::sprintf("Schreib-Status: %s", mfxCfgResultString(s->Result)));
    if (s->Job != f.job)
      return base::fail(
          base::sprintf("Schreib-Status gehört zu Auftrag %d (erwartet %d)", s->Job, f.job));
    if (s->UID != uid)
      return base::fail(
          base::sprintf("Schreib-Status trägt fremde UID 0x%08X (erwartet 0x%08X)", s->UID, uid));
    return s;
  }

  base::Result<mfxWriteStatus> poll(const feld& f, const schreibFortschritt& fort) {
    base::Ticker takt = uhr.newTicker(kTakt);
    base::Timer grenze = uhr.newTimer(kGrenze);
    struct Halt {
      base::Ticker& t;
      base::Timer& g;
      ~Halt() {
        t.stop();
        (void)g.stop();
      }
    } halt{takt, grenze};
    int fehler = 0;
    std::optional<std::tuple<int, int, int>> geloggt;
    for (;;) {
      base::Result<mfxWriteStatus> s = fetchStatus(f);
      if (!s) {
        if (++fehler >= 3)
          return base::fail(base::errorf("kein Schreib-Status vom Prograv (%d Versuche): %w",
                                         fehler, s.error()));
      } else {
        fehler = 0;
        const std::tuple<int, int, int> jetzt{s->State, s->Flags, s->Error};
        if (geloggt != jetzt) {
          geloggt = jetzt;
          logMfxSniff(
              "mfx-Write STATUS: kind=%d state=%d flags=0x%02X error=0x%02X completed=%d/%d "
              "attempts=%d written=0x%04X verified=0x%04X",
              f.op.Kind, s->State, s->Flags, s->Error, s->Completed, s->Total, s->Attempts,
              s->WrittenMask, s->VerifiedMask);
        }
        driver::MfxWriteProgress p = basis(f);
        p.State = s->State;
        p.Completed = s->Completed;
        p.Total = s->Total;
        p.Attempts = s->Attempts;
        p.ErrorCode = s->Error;
        fort(p);
        if (s->State == 5 || s->State == 6) return s;
      }
      int was = 0;
      base::select(base::recvCase(takt.c(), [&](std::optional<base::Time>) { was = 1; }),
                   base::recvCase(grenze.c(), [&](std::optional<base::Time>) { was = 2; }),
                   base::recvCase(ctx.done()));
      if (was == 2)
        return base::fail(
            "Schreiben dauert zu lange — abgebrochen (der Decoderlauf läuft in der Hardware ggf. "
            "weiter)");
      if (was == 0) return base::fail(*ctx.err());
    }
  }

  void tryRelease(const feld& f) {
    for (int versuch = 0; versuch < 2; ++versuch) {
      base::Result<std::vector<uint8_t>> r =
          senden(buildMfxWriteRelease(adr, sid, f.job, uid, f.crc), kFrist);
      if (!r) continue;
      base::Result<mfxWriteStatus> s = parseMfxWriteReply(*r, adr, kOpSchreibRelease);
      if (s && (s->Result == 0 || s->Result == 1)) return;
    }
    logMfxSniff("mfx-Schreiben: RELEASE für Auftrag %d nicht quittiert — Aufbewahrungsfrist greift",
                f.job);
  }

  static base::Result<void> validateComplete(const feld& f, const mfxWriteStatus& s) {
    if (s.State != 5) return base::fail(base::sprintf("Zustand %d ist nicht COMPLETE", s.State));
    if (s.Result != 0) return base::fail(base::sprintf("Resultat %s", mfxCfgResultString(s.Result)));
    if ((s.Flags & 0x07) != 0x07)
      return base::fail(base::sprintf("nicht alle Beweis-Flags gesetzt (0x%02X)", s.Flags));
    if (s.Completed != s.Total)
      return base::fail(base::sprintf("completed %d ≠ total %d", s.Completed, s.Total));
    if (const uint16_t voll = mfxWriteFullMask(f.op); s.VerifiedMask != voll)
      return base::fail(
          base::sprintf("verifiedMask 0x%04X deckt die Operation nicht (erwartet 0x%04X)",
                        s.VerifiedMask, voll));
    if (s.ReadbackCRC != f.crc)
      return base::fail(base::sprintf("readbackCRC 0x%08X ≠ operationCRC 0x%08X", s.ReadbackCRC,
                                      f.crc));
    return {};
  }

  base::Result<void> runOp(feld f, const schreibFortschritt& fort) {
    base::Result<mfxWriteStart> st = buildMfxWriteStart(adr, sid, f.job, uid, f.op);
    if (!st) return base::fail(st.error());
    f.crc = st->crc;
    if (base::Result<void> s = startSenden(f, st->anfrage, fort); !s) return s;
    base::Result<mfxWriteStatus> end = poll(f, fort);
    tryRelease(f);
    if (!end) return base::fail(end.error());
    if (end->State == 6)
      return base::fail(base::sprintf("Schreiben (Feld %d) fehlgeschlagen: %s", f.i + 1,
                                      mfxWriteErrorString(end->Error)));
    if (base::Result<void> v = validateComplete(f, *end); !v)
      return base::fail(
          base::errorf("Schreiben (Feld %d) nicht sauber bestätigt: %w", f.i + 1, v.error()));
    driver::MfxWriteProgress p = basis(f);
    p.State = end->State;
    p.Completed = end->Completed;
    p.Total = end->Total;
    p.Attempts = end->Attempts;
    p.Bestaetigt = true;
    fort(p);
    return {};
  }

  base::Result<void> ops(uint16_t job, const std::vector<mfxWriteOp>& ops,
                         const schreibFortschritt& fort) {
    for (size_t i = 0; i < ops.size(); ++i) {
      if (auto e = ctx.err()) return base::fail(*e);
      if (base::Result<void> r = runOp({.op = ops[i],
                                        .i = static_cast<int64_t>(i),
                                        .n = static_cast<int64_t>(ops.size()),
                                        .job = job},
                                       fort);
          !r)
        return r;
    }
    return {};
  }
};

schreibFortschritt oderNichts(std::function<void(driver::MfxWriteProgress)> f) {
  if (f) return f;
  return [](driver::MfxWriteProgress) {};
}

// The reading job's progress as write progress of a stage.
mfxCfgFortschritt alsStufe(const schreibFortschritt& fort, int64_t stufe, int64_t felder) {
  return [fort, stufe, felder](driver::MfxConfigProgress p) {
    fort({.Stage = stufe,
          .FieldCount = felder,
          .State = p.State,
          .Completed = p.Completed,
          .Total = p.Total,
          .ErrorCode = p.ErrorCode});
  };
}

}  // namespace

base::Result<uint16_t> Driver::OpenMfxWriteSession(
    const driver::Ctx& ctx, driver::Device dev, driver::MfxZiel ziel,
    std::function<void(driver::MfxConfigProgress)> fortschritt) {
  const mfxTransport t = mfxTransportFuer(dev);
  schreiber s{ctx, uhr(), t, progravAdresse(ziel.programmer), static_cast<uint16_t>(ziel.adresse),
              ziel.uid};
  return s.oeffnen(ziel.adresse, fortschritt);
}

base::Result<void> Driver::RunMfxLogicalOps(
    const driver::Ctx& ctx, driver::Device dev, driver::MfxZiel ziel, uint16_t sitzung,
    std::vector<driver::MfxLogicalField> felder,
    std::function<void(driver::MfxWriteProgress)> fortschritt) {
  base::Result<std::vector<mfxWriteOp>> ops = buildMfxWriteOps(felder);
  if (!ops) return base::fail(ops.error());
  const mfxTransport t = mfxTransportFuer(dev);
  schreiber s{ctx, uhr(), t, progravAdresse(ziel.programmer), static_cast<uint16_t>(ziel.adresse),
              ziel.uid};
  base::Result<void> r = s.ops(sitzung, *ops, oderNichts(std::move(fortschritt)));
  if (!r) {
    if (const auto* ab = r.error().as<driver::MfxWriteStartRejected>(); ab && ab->Field == 0) {
      driver::MfxWriteStartRejected erstes = *ab;
      erstes.ErstesFeld = true;
      return base::fail(erstes.Error());
    }
  }
  return r;
}

base::Result<driver::MfxSitzungsEnde> Driver::FinalizeMfxWriteRead(
    const driver::Ctx& ctx, driver::Device dev, driver::MfxZiel ziel,
    std::function<void(driver::MfxConfigProgress)> fortschritt) {
  const mfxTransport t = mfxTransportFuer(dev);
  schreiber s{ctx, uhr(), t, progravAdresse(ziel.programmer), static_cast<uint16_t>(ziel.adresse),
              ziel.uid};
  return s.nachlesen(fortschritt);
}

base::Result<std::vector<driver::MfxCVCell>> Driver::WriteMfxLogical(
    const driver::Ctx& ctx, driver::Device dev, driver::MfxZiel ziel,
    std::vector<driver::MfxLogicalField> felder,
    std::function<void(driver::MfxWriteProgress)> fortschritt) {
  base::Result<std::vector<mfxWriteOp>> ops = buildMfxWriteOps(felder);
  if (!ops) return base::fail(ops.error());
  const schreibFortschritt fort = oderNichts(std::move(fortschritt));
  const auto n = static_cast<int64_t>(ops->size());
  const mfxTransport t = mfxTransportFuer(dev);
  schreiber s{ctx, uhr(), t, progravAdresse(ziel.programmer), static_cast<uint16_t>(ziel.adresse),
              ziel.uid};
  base::Result<uint16_t> job = s.oeffnen(ziel.adresse, alsStufe(fort, 0, n));
  if (!job) return base::fail(job.error());
  if (base::Result<void> r = s.ops(*job, *ops, fort); !r) return base::fail(r.error());
  base::Result<driver::MfxSitzungsEnde> e = s.nachlesen(alsStufe(fort, 2, n));
  if (!e) return base::fail(e.error());
  return std::move(e->zellen);
}

}  // namespace talvor::sirdal::drivers::ostrel
