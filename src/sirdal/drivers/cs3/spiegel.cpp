// The CS3 driver's station status stream: a mirror of the System frames on the station's
// connection, the GFP's measurements while somebody wants them, Pings to keep the line alive.
#include "sirdal/drivers/cs3/spiegel.h"

#include <cstdlib>

#include "base/select.h"
#include "sirdal/driver/bedarf.h"
#include "sirdal/drivers/cs3/cs3.h"

namespace talvor::sirdal::drivers::cs3 {

namespace {

using namespace std::chrono_literals;

// The silence, Ping, measurement and description periods are checked on this tick, so each can run
// over by about half a second.
constexpr base::Duration kSpiegelTakt = 500ms;
// Has to stay well above kSpiegelPing: several Pings must have gone unanswered before the line
// counts as dead.
constexpr base::Duration kSpiegelStille = 20s;
constexpr base::Duration kSpiegelPing = 5s;
constexpr base::Duration kMessAbstand = 2s;
constexpr base::Duration kBeschreibungFrist = 2s;
constexpr base::Duration kGFPSuche = 2s;
constexpr size_t kSpiegelRahmenKap = 512;
constexpr size_t kSpiegelEreignisKap = 64;
// As status() uses them: 1 is the main current, 3 the track voltage, 4 the temperature. None may
// be 0, because laufeSpiegel uses 0 for "no description awaited".
constexpr uint8_t kMessKanaele[] = {1, 3, 4};

// Adds a half and cuts off the fraction, which rounds to the nearest whole number from zero up:
// 2.5 becomes 3.
int64_t gerundet(double v) { return static_cast<int64_t>(v + 0.5); }

}  // namespace

bool spiegelStand::falteSystem(const Frame& f, uint32_t uid) {
  if (f.Cmd != kCmdSystem || f.Data.size() < 5) return false;
  const uint32_t ziel = be32(f.Data, 0);
  // Target 0 means everybody. With uid 0 no GFP was found, and frames for any target are accepted.
  if (ziel != 0 && uid != 0 && ziel != uid) return false;
  switch (f.Data[4]) {
    case kSubStop:
      bekannt = true;
      fahrstrom = false;
      return true;
    // Go alone clears the short circuit and the emergency halt; Stop leaves both flags as they
    // are. The return value says that the frame was understood, not that something changed, which
    // status() decides.
    case kSubGo:
      bekannt = true;
      fahrstrom = true;
      kurzschluss = false;
      nothalt = false;
      return true;
    // The track power flag is left alone here; status() reports the power as off while nothalt is
    // set.
    case kSubHalt:
      bekannt = true;
      nothalt = true;
      return true;
    case kSubOverload:
      bekannt = true;
      fahrstrom = false;
      kurzschluss = true;
      return true;
    default:
      return false;
  }
}

double spiegelStand::wert(uint8_t kanal) const {
  auto r = rohwerte.find(kanal);
  auto k = kanaele.find(kanal);
  // A raw value means nothing without its channel's description, and the two arrive separately, so
  // the result is 0 until both are there.
  if (r == rohwerte.end() || k == kanaele.end()) return 0;
  return k->second.Wert(r->second);
}

std::pair<bool, driver::ZentraleStatus> spiegelStand::status() {
  driver::ZentraleStatus s{.FahrstromAn = bekannt && fahrstrom && !nothalt,
                           .FahrstromUnbekannt = !bekannt,
                           .Kurzschluss = kurzschluss,
                           .Nothalt = nothalt};
  auto gleis = kanaele.find(3);
  // The track voltage channel decides whether measurements are reported at all. Current or
  // temperature still missing at that moment go out as 0.
  if (rohwerte.contains(3) && gleis != kanaele.end() && gleis->second.Tauglich) {
    s.MitMesswerten = true;
    s.GleisMV = gerundet(wert(3) * 1000);
    s.HauptstromMA = gerundet(wert(1) * 1000);
    s.TemperaturC = gerundet(wert(4));
  }
  const driver::ZentraleStatus& g = gemeldet;
  // The comparison is with the status last sent, not the last one computed, so slow drift adds up.
  // After a report of 100 mA, 130 and 149 stay quiet and 150 is sent.
  const bool weitWeg = std::abs(s.HauptstromMA - g.HauptstromMA) >= 50 ||
                       std::abs(s.GleisMV - g.GleisMV) >= 300 ||
                       std::abs(s.TemperaturC - g.TemperaturC) >= 2;
  if (gemeldetGueltig && s.FahrstromUnbekannt == g.FahrstromUnbekannt &&
      s.FahrstromAn == g.FahrstromAn && s.Kurzschluss == g.Kurzschluss && s.Nothalt == g.Nothalt &&
      s.MitMesswerten == g.MitMesswerten && (!s.MitMesswerten || !weitWeg))
    return {false, s};
  // Before any System frame or measurement there is nothing to tell, and gemeldet stays untouched
  // so that the first real status goes out.
  if (!bekannt && !s.MitMesswerten) return {false, s};
  // Calling this counts as sending: whoever gets true has to deliver the status, or that change is
  // lost.
  gemeldet = s;
  gemeldetGueltig = true;
  return {true, s};
}

base::Result<uint32_t> findeGFP(const base::Context& ctx, const base::Chan<Frame>& rahmen,
                                base::Clock& uhr) {
  base::Timer t = uhr.newTimer(kGFPSuche);
  // Stops the timer on every way out of the loop, cancellation included.
  struct Stopp {
    base::Timer& t;
    ~Stopp() { t.stop(); }
  } stopp{t};
  bool geantwortet = false;
  for (;;) {
    std::optional<base::Result<uint32_t>> aus;
    base::select(base::recvCase(ctx.done(), [&] { aus = base::fail(kontextFehler(ctx)); }),
                 base::recvCase(t.c(),
                                [&] {
                                  // Some member answered, but no GFP: that is a success with UID
                                  // 0, and the mirror then runs without measurements. Complete
                                  // silence is an error.
                                  if (geantwortet)
                                    aus = uint32_t{0};
                                  else
                                    aus = base::fail(std::string(kKeineMitgliederText),
                                                     &kKeineMitglieder);
                                }),
                 base::recvCase(rahmen, [&](std::optional<Frame> f) {
                   if (!f) return;
                   std::optional<Member> m = ParseMember(*f);
                   if (!m) return;
                   geantwortet = true;
                   // Setting bit 0x40 first makes two device types that differ only in this bit
                   // compare alike.
                   if ((m->DeviceType | 0x40) == kTypGFP) aus = m->UID;
                 }));
    if (aus) return *aus;
  }
}

base::Result<base::Chan<driver::LocoEvent>> Driver::SubscribeLocoEvents(const driver::Ctx& ctx,
                                                                        driver::Device dev) {
  std::shared_ptr<canClient> c = client(dev);
  auto rahmen = base::Chan<Frame>::make(kSpiegelRahmenKap);
  // Subscribed before the Ping is sent, so that no answer can slip by. The queue drops the newest
  // frame when full. From here on each failure has to call kuendige, and after the start
  // laufeSpiegel does.
  std::function<void()> kuendige =
      c->abonniere([rahmen](const Frame& f) { (void)rahmen.offer(f, base::Offer::dropNewest); });
  if (base::Result<void> s = c->send(BuildPing()); !s) {
    kuendige();
    return base::fail(s.error());
  }
  base::Result<uint32_t> uid = findeGFP(ctx, rahmen, netz_.clock());
  if (!uid) {
    kuendige();
    return base::fail(uid.error());
  }
  auto aus = base::Chan<driver::LocoEvent>::make(kSpiegelEreignisKap);
  auto [sctx, abbruch] = base::withCancel(ctx);
  uint64_t nr = 0;
  {
    // The cancel function is entered before the task starts, because the task erases it by this
    // number when it ends.
    base::MutexLock lock(mu_);
    nr = ++naechsterLauf_;
    abbrueche_.emplace(nr, abbruch);
  }
  // The task outlives this call, so it holds the client, the channels and the cancel function by
  // value. Its own context argument is ignored; sctx, derived from the subscriber's context, ends
  // the run.
  aufgaben_.go([this, c, kuendige, rahmen, u = *uid, dev, aus, nr, sctx = sctx,
                abbruch = abbruch](base::Context) {
    laufeSpiegel(sctx, c, kuendige, rahmen, u, dev, aus);
    {
      base::MutexLock lock(mu_);
      abbrueche_.erase(nr);
    }
    abbruch();
  });
  return aus;
}

// Runs the whole mirror in one select loop. Frames, ticks and cancellation are handled one after
// another, so the state can live in locals without a lock. The two handlers return false to end
// the run and set fehler first, for the closing record.
void Driver::laufeSpiegel(base::Context ctx, std::shared_ptr<canClient> c,
                          std::function<void()> kuendige, base::Chan<Frame> rahmen, uint32_t uid,
                          driver::Device dev, base::Chan<driver::LocoEvent> aus) {
  base::Clock& uhr = netz_.clock();
  driver::StreamLauf lauf(uhr.now());
  std::string weg(driver::kWegLokal);
  std::optional<base::Error> fehler;
  spiegelStand stand;
  beschreibungsSammler sammler;
  base::Time letzterRahmen = uhr.now(), letzteWache = uhr.now();
  std::optional<base::Time> letzteMessung;
  // The channel whose description was asked for, 0 for none; erwartetSeit counts only while this
  // is set.
  uint8_t erwartet = 0;
  base::Time erwartetSeit{};
  bool weiter = true;
  const auto senden = [&](const Rahmen& r) {
    base::Result<void> s = c->send(r);
    if (!s) {
      weg = driver::kWegSendefehler;
      fehler = s.error();
      return false;
    }
    lauf.Tx(uhr.now());
    return true;
  };
  const auto rahmenFalten = [&](const Frame& f) {
    const base::Time um = uhr.now();
    lauf.Rx(static_cast<int64_t>(kRahmenLaenge), um);
    letzterRahmen = um;
    bool geaendert = stand.falteSystem(f, uid);
    // Status answers from other devices are ignored, as their channels have nothing to do with
    // this GFP's.
    if (std::optional<StatusAntwort> a = ParseStatusAntwort(f); a && a->uid == uid) {
      stand.rohwerte[a->kanal] = a->wert;
      geaendert = true;
    }
    if (std::optional<KanalBeschreibung> k = sammler.nimm(f, uid)) {
      const uint8_t kanal = k->Kanal;
      stand.kanaele[kanal] = std::move(*k);
      if (kanal == erwartet) erwartet = 0;
      // With the description in hand the value is asked for at once, instead of waiting for the
      // next measurement round.
      if (driver::zentralenBedarf() && !senden(BuildStatusAnfrage(uid, kanal))) return false;
      geaendert = true;
    }
    if (!geaendert) return true;
    auto [neu, st] = stand.status();
    if (!neu) return true;
    bool gesendet = false;
    // Waits while the subscriber's queue is full, and cancellation ends the wait. Meanwhile no
    // frame or tick is handled, and incoming frames gather in rahmen.
    base::select(
        base::sendCase(aus, driver::LocoEvent{.Kind = "zentrale", .At = um, .Zentrale = st},
                       [&] { gesendet = true; }),
        base::recvCase(ctx.done()));
    if (!gesendet) {
      fehler = kontextFehler(ctx);
      return false;
    }
    lauf.Ereignis();
    return true;
  };
  const auto tick = [&](base::Time t) {
    // Any frame counts as a sign of life, so answers to the Pings keep a quiet station from
    // running into this. Checked first, so nothing more is sent on a line given up.
    if (t.sub(letzterRahmen) >= kSpiegelStille) {
      c->close();
      weg = driver::kWegWache;
      fehler = base::Error(std::string(kSchweigtText));
      return false;
    }
    const bool bedarf = driver::zentralenBedarf();
    if (uid != 0 && bedarf) {
      // An answer that stays away or incomplete is discarded after 2 s, and the loop below asks
      // again in the same tick.
      if (erwartet != 0 && t.sub(erwartetSeit) >= kBeschreibungFrist) {
        sammler.reset();
        erwartet = 0;
      }
      // One description at a time, in the order 1, 3, 4, since sammler is reset before each
      // request. The break leaves the next channel to a later tick.
      if (erwartet == 0)
        for (uint8_t k : kMessKanaele) {
          if (stand.kanaele.contains(k)) continue;
          sammler.reset();
          if (!senden(BuildKonfigAnfrage(uid, k))) return false;
          erwartet = k;
          erwartetSeit = t;
          break;
        }
      // Only described channels are asked, because wert() could not convert the others. The time
      // is noted only if a request went out, so the first round comes without delay; it also
      // postpones the Ping, as the requests already cause traffic.
      if (!letzteMessung || t.sub(*letzteMessung) >= kMessAbstand) {
        bool eine = false;
        for (uint8_t k : kMessKanaele) {
          if (!stand.kanaele.contains(k)) continue;
          if (!senden(BuildStatusAnfrage(uid, k))) return false;
          eine = true;
        }
        if (eine) letzteMessung = letzteWache = t;
      }
    }
    // Without demand the values would grow stale, so they go, and the next computed status carries
    // no measurements. The descriptions stay, and renewed demand needs only fresh values.
    if (!bedarf && !stand.rohwerte.empty()) stand.rohwerte.clear();
    if (t.sub(letzteWache) >= kSpiegelPing) {
      if (!senden(BuildPing())) return false;
      letzteWache = t;
    }
    return true;
  };
  base::Ticker takt = uhr.newTicker(kSpiegelTakt);
  while (weiter) {
    base::select(base::recvCase(ctx.done(),
                                [&] {
                                  fehler = kontextFehler(ctx);
                                  weiter = false;
                                }),
                 base::recvCase(rahmen,
                                [&](std::optional<Frame> f) {
                                  if (f) weiter = rahmenFalten(*f);
                                }),
                 base::recvCase(takt.c(), [&](std::optional<base::Time> t) {
                   if (t) weiter = tick(*t);
                 }));
  }
  takt.stop();
  // Unsubscribing comes first so that no more frames are queued. The channel is closed last: a
  // subscriber who sees it end finds the stream's end already recorded.
  kuendige();
  streamEndeMerken(dev.Host, lauf.Abschluss(weg, fehler ? &*fehler : nullptr, uhr.now()));
  aus.close();
}

}  // namespace talvor::sirdal::drivers::cs3
