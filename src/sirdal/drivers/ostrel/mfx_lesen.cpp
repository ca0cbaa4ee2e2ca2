// The mfx configuration reading job: one job of the Prograv's read contract from the capability
// probe to the release. Requests go out without the caller's context (a request in flight
// finishes or times out on its own); the context is looked at between the steps.
#include "base/format.h"
#include "base/select.h"
#include "dravo/packet.h"
#include "sirdal/drivers/ostrel/diagnose.h"
#include "sirdal/drivers/ostrel/mfx_vertrag.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

// These limits also decide how late a cancelled caller gets an answer: the context is not handed
// to the transport, so a request already running is waited for, in the forced read with a limit of
// 45 s.
constexpr base::Duration kProbeFrist = 3s, kStartFrist = 5s, kNachfassFrist = 45s,
                         kNachfassPause = 1500ms, kStatusFrist = 3s, kTakt = 500ms,
                         kGruppeFrist = 3s, kReleaseFrist = 3s;

// Holds references to the context, clock, transport and progress callback, so an object must not
// outlive the call that built it. The fields sid, job and uid stay the same through the run, and
// the replies are checked against them.
struct lauf {
  const base::Context& ctx;
  base::Clock& uhr;
  const mfxTransport& senden;
  uint8_t adr;
  uint16_t sid, job;
  uint32_t uid;
  const mfxCfgFortschritt& fortschritt;

  std::optional<base::Error> ende() const { return ctx.err(); }

  // Sends a status request with SID, job and UID all 0 and asks only whether the reply can be
  // parsed; the Result inside it is not looked at. A refusal by NACK is read as a missing
  // contract, every other transport error as an unreachable Prograv.
  base::Result<void> probeCapability() {
    base::Result<std::vector<uint8_t>> r = senden(buildMfxCfgStatus(adr, 0, 0, 0), kProbeFrist);
    if (!r) {
      if (r.error().is(dravo::kNACKAbgelehnt))
        return base::fail(
            "Der Prograv kennt den mfx-Konfig-Vertrag v1 nicht (Firmware älter als 0.12?)");
      return base::fail(base::errorf("Prograv nicht erreichbar: %w", r.error()));
    }
    base::Result<mfxCfgHull> h = parseMfxCfgHull(*r, adr, kOpStatus);
    // An error of the hull is passed on into s, so the one check below covers both parsing steps.
    base::Result<mfxCfgStatusReply> s =
        h ? parseMfxCfgStatusReply(h->body) : base::Result<mfxCfgStatusReply>(base::fail(h.error()));
    if (!s) return base::fail(base::errorf("Capability-Antwort unverständlich: %w", s.error()));
    return {};
  }

  // The forced read's error, if any; the context's end without sending.
  std::optional<base::Error> forceRead() {
    if (auto e = ende()) return e;
    base::Result<std::vector<uint8_t>> r = senden(buildMfxCfgForceRead(adr, sid), kNachfassFrist);
    if (!r) return r.error();
    return std::nullopt;
  }

  // Repeats the start until it is accepted with this job and UID, or an error ends it. Only
  // transport failures and the first Result 7 lead to another round; an unreadable reply or
  // another refusal ends the job at once. Each round sends the same job number, so a repeat after
  // a lost reply still names the same job.
  base::Result<void> start() {
    int fehlschlaege = 0;
    bool nachgefasst = false;
    std::optional<base::Error> nachfassFehler;
    for (;;) {
      if (auto e = ende()) return base::fail(*e);
      base::Result<std::vector<uint8_t>> r = senden(buildMfxCfgStart(adr, sid, job, uid), kStartFrist);
      if (!r) {
        // The counter runs over the whole start and is not reset by a reply: two failures, then a
        // Result 7 with its forced read, then one more failure make three and end the job.
        if (++fehlschlaege >= 3)
          return base::fail(base::errorf("Start nicht zustellbar: %w", r.error()));
        continue;
      }
      base::Result<mfxCfgHull> h = parseMfxCfgHull(*r, adr, kOpStart);
      if (!h) return base::fail(h.error());
      base::Result<mfxCfgStartReply> a = parseMfxCfgStartReply(h->body);
      if (!a) return base::fail(a.error());
      if (a->Result == 0) {
        // Result 0 alone is not enough. The reply must echo this job and this UID, otherwise an
        // answer meant for another job would set off the polling.
        if (a->Job != job)
          return base::fail(
              base::sprintf("Start-Antwort trägt fremden Auftrag %d (erwartet %d)", a->Job, job));
        if (a->UID != uid)
          return base::fail(base::sprintf(
              "Start-Antwort trägt fremde UID 0x%08X (erwartet 0x%08X)", a->UID, uid));
        return {};
      }
      // Result 7 gets one second chance: a forced read, a pause of 1500 ms, then a new start. An
      // error of the forced read does not stop the run; it is kept and shows up in the message
      // only if the second start also answers 7.
      if (a->Result == 7 && !nachgefasst) {
        nachfassFehler = forceRead();
        // A false return stands for the context's end, which is why err() may be dereferenced
        // here.
        if (!uhr.sleepCtx(ctx, kNachfassPause)) return base::fail(*ctx.err());
        nachgefasst = true;
        continue;
      }
      if (a->Result == 7) {
        const std::string zusatz =
            nachfassFehler ? base::sprintf(" (Nachfassen beim Programmer: %v)", *nachfassFehler)
                           : std::string();
        return base::fail(base::sprintf(
            "Der Prograv kennt diese Lok gerade nicht%s. Das passiert nach einem Neustart des "
            "Programmers: bitte die Lok einmal einlesen (mit Suche), danach geht Lesen und "
            "Schreiben wieder",
            zusatz));
      }
      return base::fail(
          base::sprintf("Start abgelehnt: %s", mfxCfgResultString(a->Result)));
    }
  }

  // Fetches one status and accepts it only for this job. Result is tested before the identity, so
  // a refusal is reported with its own text and not as a foreign SID, job or UID. The SID comes
  // from the hull, job and UID from the body.
  base::Result<mfxCfgStatusReply> fetchStatus() {
    base::Result<std::vector<uint8_t>> r = senden(buildMfxCfgStatus(adr, sid, job, uid), kStatusFrist);
    if (!r) return base::fail(r.error());
    base::Result<mfxCfgHull> h = parseMfxCfgHull(*r, adr, kOpStatus);
    if (!h) return base::fail(h.error());
    base::Result<mfxCfgStatusReply> s = parseMfxCfgStatusReply(h->body);
    if (!s) return s;
    if (s->Result != 0)
      return base::fail(base::sprintf("Status: %s", mfxCfgResultString(s->Result)));
    if (h->sid != sid)
      return base::fail(base::sprintf("Status gehört zu SID %d (erwartet %d)", h->sid, sid));
    if (s->Job != job)
      return base::fail(base::sprintf("Status gehört zu Auftrag %d (erwartet %d)", s->Job, job));
    if (s->UID != uid)
      return base::fail(
          base::sprintf("Status trägt fremde UID 0x%08X (erwartet 0x%08X)", s->UID, uid));
    return s;
  }

  // Asks at once and then on each tick until state 3 or 4, and returns both as success; telling
  // them apart is left to the caller. There is no limit on the total time: while readable statuses
  // with other states keep coming, only the context ends the loop.
  base::Result<mfxCfgStatusReply> poll() {
    base::Ticker takt = uhr.newTicker(kTakt);
    // Stops the ticker on every return from the loop.
    struct Halt {
      base::Ticker& t;
      ~Halt() { t.stop(); }
    } halt{takt};
    int fehler = 0;
    for (;;) {
      base::Result<mfxCfgStatusReply> s = fetchStatus();
      if (!s) {
        // Only failures in a row count, since a good status sets the counter back to 0: failure,
        // failure, success, failure goes on, while three without a success between them end the
        // job.
        if (++fehler >= 3)
          return base::fail(
              base::errorf("kein Status vom Prograv (%d Versuche): %w", fehler, s.error()));
      } else {
        // The callback may be empty. It also receives the final status, before the state is
        // examined.
        if (fortschritt) fortschritt(mfxCfgProgressOf(*s));
        if (s->State == 3 || s->State == 4) return s;
        fehler = 0;
      }
      bool tick = false;
      base::select(base::recvCase(takt.c(), [&](std::optional<base::Time>) { tick = true; }),
                   base::recvCase(ctx.done()));
      // With no tick it was the context's case that ran, so err() holds a value.
      if (!tick) return base::fail(*ctx.err());
    }
  }

  // Only a failed transport is repeated, up to three sends. A reply that arrives but does not
  // parse, is refused or belongs to another SID or group ends the job at once.
  base::Result<mfxCfgGroupReply> fetchGroup(int i) {
    const auto index = static_cast<uint8_t>(i);
    // A placeholder, because a Result needs a value or an error; the first pass of the loop
    // overwrites it.
    base::Result<std::vector<uint8_t>> r = base::fail("");
    for (int versuch = 0; versuch < 3; ++versuch) {
      r = senden(buildMfxCfgRawGroup(adr, sid, job, uid, index), kGruppeFrist);
      if (r) break;
    }
    if (!r) return base::fail(base::errorf("Gruppe %d nicht lesbar: %w", i, r.error()));
    base::Result<mfxCfgHull> h = parseMfxCfgHull(*r, adr, kOpGruppe);
    if (!h) return base::fail(h.error());
    base::Result<mfxCfgGroupReply> g = parseMfxCfgGroupReply(h->body);
    if (!g) return g;
    if (g->Result != 0)
      return base::fail(base::sprintf("Gruppe %d: %s", i, mfxCfgResultString(g->Result)));
    if (h->sid != sid)
      return base::fail(
          base::sprintf("Gruppe %d gehört zu SID %d (erwartet %d)", i, h->sid, sid));
    // Compared with i and not with the byte that was sent: were i 256, the request would carry 0,
    // and an answer for group 0 would be turned down here.
    if (g->GroupIndex != i)
      return base::fail(base::sprintf("Gruppe %d antwortete mit Index %d", i, g->GroupIndex));
    return g;
  }

  // Gives the job back as best it can, with two attempts and no error to the caller, so a failed
  // release never spoils a result already obtained. Result 0 and 1 both count as acknowledged. The
  // context is not consulted, so the release is sent even if the caller has given up meanwhile.
  void tryRelease() {
    for (int versuch = 0; versuch < 2; ++versuch) {
      base::Result<std::vector<uint8_t>> r =
          senden(buildMfxCfgRelease(adr, sid, job, uid), kReleaseFrist);
      if (!r) continue;
      base::Result<mfxCfgHull> h = parseMfxCfgHull(*r, adr, kOpRelease);
      if (!h) continue;
      base::Result<mfxCfgStartReply> a = parseMfxCfgStartReply(h->body);
      if (a && (a->Result == 0 || a->Result == 1)) return;
    }
    logMfxSniff("mfx-Konfig: RELEASE für Auftrag %d nicht quittiert — Aufbewahrungsfrist greift",
                job);
  }
};

}  // namespace

// Runs the steps in the order the contract needs: probe, start, poll, one request per group,
// checksum, release. Any step's error ends the job, and cells are returned only as a complete set.
base::Result<std::vector<driver::MfxCVCell>> runMfxConfigJob(
    const base::Context& ctx, base::Clock& uhr, const mfxTransport& senden,
    const mfxCfgAuftrag& a, const mfxCfgFortschritt& fortschritt) {
  // Must come before the cast to uint16_t below, which would turn 70000 into 4464 and address
  // another locomotive.
  if (a.sid < 1 || a.sid > kMfxSidMax)
    return base::fail(base::sprintf("ungültige mfx-SID %d (1..16383)", a.sid));
  if (a.uid == 0)
    return base::fail(
        "Decoder-UID unbekannt — im Vertrag v1 zwingend (Lok erst per mfx-Anmeldung erfassen)");
  lauf l{ctx,   uhr,   senden, a.adresse, static_cast<uint16_t>(a.sid),
         a.job, a.uid, fortschritt};
  if (base::Result<void> p = l.probeCapability(); !p) return base::fail(p.error());
  if (auto e = l.ende()) return base::fail(*e);
  if (base::Result<void> s = l.start(); !s) return base::fail(s.error());
  base::Result<mfxCfgStatusReply> st = l.poll();
  if (!st) return base::fail(st.error());
  // State 4 is a finished but failed read, so the job is released before the decoder's error is
  // reported.
  if (st->State == 4) {
    l.tryRelease();
    return base::fail(
        base::sprintf("Decoder-Lesen fehlgeschlagen: %s", mfxCfgErrorString(st->ErrorCode)));
  }
  if ((st->Flags & kFlagDatenBereit) == 0)
    return base::fail("COMPLETE ohne DATA_READY — Datensatz nicht abholbar");
  std::vector<mfxCfgGroupReply> gruppen;
  for (int i = 0; i < st->GroupCount; ++i) {
    if (auto e = l.ende()) return base::fail(*e);
    base::Result<mfxCfgGroupReply> g = l.fetchGroup(i);
    if (!g) return base::fail(g.error());
    gruppen.push_back(*g);
  }
  base::Result<std::vector<mfxCfgCell>> zellen = mfxCfgCellsFromGroups(gruppen, a.job);
  if (!zellen) return base::fail(zellen.error());
  if (zellen->empty()) return base::fail("Datensatz enthält keine gültige Zelle");
  // The checksum is formed over the assembled cells and compared with the one in the final status,
  // so a group lost or altered on the way is noticed before anything is returned.
  if (const uint32_t crc = mfxCfgDatasetCRC(*zellen); crc != st->DatasetCRC)
    return base::fail(
        base::sprintf("Dataset-CRC weicht ab (gelesen %08X, Status %08X)", crc, st->DatasetCRC));
  std::vector<driver::MfxCVCell> out;
  out.reserve(zellen->size());
  for (const mfxCfgCell& c : *zellen) out.push_back(mfxCellOf(c));
  l.tryRelease();
  return out;
}

// The device is captured by copy and the driver as a bare pointer: the returned function may
// outlive dev, but not the driver.
mfxTransport Driver::mfxTransportFuer(const driver::Device& dev) {
  return [this, dev](const std::vector<uint8_t>& p, base::Duration frist) {
    return requestVia(kCmdTunnel, p, frist, dev);
  };
}

// Each call draws a new job number. The transport is a temporary that lives until the call
// returns, which is long enough for the reference the job keeps to it.
base::Result<std::vector<driver::MfxCVCell>> Driver::ReadMfxConfigJob(
    const driver::Ctx& ctx, driver::Device dev, driver::MfxZiel ziel,
    std::function<void(driver::MfxConfigProgress)> fortschritt) {
  return runMfxConfigJob(ctx, uhr(), mfxTransportFuer(dev),
                         {.adresse = progravAdresse(ziel.programmer),
                          .sid = ziel.adresse,
                          .job = nextMfxCfgJob(),
                          .uid = ziel.uid},
                         fortschritt);
}

}  // namespace talvor::sirdal::drivers::ostrel
