/*
 * Encodes and decodes the station's clock messages and serves the driver's read, set and factor
 * calls from an extrapolated clock state. That state lives in the session; the driver calls first
 * go through uhrLesen, which returns a recent copy or asks the station. Changes are sent first and
 * written into the state only once the send succeeded, so later reads run on from them without
 * waiting for an answer.
 */
#include "sirdal/drivers/z21/uhr.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "base/clock.h"
#include "base/format.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {

namespace {

constexpr int64_t kTag = 86400;

// In C++ the remainder keeps the dividend's sign, so a negative difference is lifted by a day: -60
// becomes 86340, which is 23:59:00.
int64_t imTag(int64_t s) { return (s % kTag + kTag) % kTag; }

Bytes steuer(uint8_t befehl) {
  const std::array<uint8_t, 2> p{0x21, befehl};
  return BaueDatensatz(kHeaderUhrAnfrage, BaueX(p));
}

// The model seconds since midnight of the record, plus the elapsed model time when it runs.
int64_t modellSekunden(const uhrStand& u, base::Time now) {
  const Modellzeit& z = u.zeit;
  int64_t s = z.Stunde * 3600 + z.Minute * 60 + z.Sekunde;
  if (z.laeuft() && !u.wann.isZero())
    s += static_cast<int64_t>(std::chrono::duration<double>(now.sub(u.wann)).count() * static_cast<double>(z.Rate));
  // May exceed a day, which wochentagJetzt needs: 23:50:00 at rate 10 is 87000 after 120 real
  // seconds, 00:10:00 one day on.
  return s;
}

}  // namespace

std::optional<Modellzeit> LiesModellzeit(ByteView d) {
  if (d.size() != 8 || d[0] != 0x66 || d[1] != 0x25) return std::nullopt;
  Modellzeit z;
  // Weekday and hour share a byte, three bits above five: 0x4F is weekday 2, hour 15.
  z.Wochentag = d[2] >> 5;
  z.Stunde = d[2] & 0x1F;
  z.Minute = d[3] & 0x3F;
  z.Sekunde = d[4] & 0x3F;
  z.Steht = (d[4] & 0x80) != 0;
  z.Haelt = (d[4] & 0x40) != 0;
  z.Rate = d[5] & 0x3F;
  z.Einstellungen = d[6];
  // The masks still let through weekday 7, hour 31 or minute 63; the rate needs no check, as six
  // bits end at 63.
  if (z.Wochentag > 6 || z.Stunde > 23 || z.Minute > 59 || z.Sekunde > 59) return std::nullopt;
  return z;
}

base::Result<Bytes> ModellzeitSetzen(int64_t tag, int64_t stunde, int64_t minute, int64_t rate) {
  if (tag < 0 || tag > 6 || stunde < 0 || stunde > 23 || minute < 0 || minute > 59 || rate < 0 ||
      rate > 63)
    return base::fail(base::errorf(
        "z21: Modellzeit Tag %d, %02d:%02d, Rate %d liegt außerhalb dessen, was die Z21 kennt", tag,
        stunde, minute, rate));
  const std::array<uint8_t, 5> p{0x24, 0x2B, static_cast<uint8_t>(tag * 32 + stunde),
                                 static_cast<uint8_t>(minute), static_cast<uint8_t>(rate)};
  return BaueDatensatz(kHeaderUhrAnfrage, BaueX(p));
}

Bytes ModellzeitLesen() { return steuer(0x2A); }
Bytes ModellzeitStopp() { return steuer(0x2D); }
Bytes ModellzeitStart() { return steuer(0x2C); }

int64_t uhrStand::sekundeJetzt(base::Time now) const { return imTag(modellSekunden(*this, now)); }

int64_t uhrStand::wochentagJetzt(base::Time now) const {
  if (!zeit.laeuft()) return zeit.Wochentag % 7 + 1;
  // Whole days passed move the weekday on: weekday 6 at 87000 s gives (1 + 6) % 7 + 1 = 1.
  const int64_t s = modellSekunden(*this, now);
  return (s / kTag + zeit.Wochentag) % 7 + 1;
}

// --- The driver's clock operations ---

base::Result<uhrStand> Driver::uhrLesen(const driver::Ctx& ctx, verbindung& v) {
  const uhrStand kopie = v.uhrKopie();
  const base::Time now = v.uhr().now();
  if (!kopie.ohneBis.isZero() && now.before(kopie.ohneBis))
    return base::fail(driver::ErrKeineModellzeit());
  if (!kopie.wann.isZero() && now.sub(kopie.wann) < kUhrFrisch) return kopie;
  base::Result<Datensatz> r =
      v.frage(ctx, ModellzeitLesen(), [](uint16_t h, ByteView) { return h == kHeaderModellzeit; });
  if (!r) {
    // Only silence starts the pause; after a failed send or an ended context the next call may ask
    // again.
    if (!r.error().is(kKeineAntwort)) return base::fail(r.error());
    const base::Time danach = v.uhr().now();
    v.uhrAendern([&](uhrStand& u) { u.ohneBis = danach.add(kUhrOhnePause); });
    return base::fail(driver::ErrKeineModellzeit());
  }
  std::optional<Modellzeit> z = LiesModellzeit(r->Daten);
  if (!z) return base::fail(base::errorf("z21: unlesbare Modellzeit-Meldung"));
  // Replaces the reading but leaves `gestellt` alone, so the returned copy still tells
  // ModelClockSet when the clock was last set.
  v.uhrMerken(*z);
  return v.uhrKopie();
}

base::Result<void> Driver::uhrStellen(verbindung& v, int64_t ziel, int64_t rate,
                                      const uhrStand& st) {
  const base::Time now = v.uhr().now();
  // The set message has no seconds, so the target goes to the nearest minute: 26980 (07:29:40)
  // gives 450, 07:30, and 86380 gives 1440, midnight of the next day.
  const int64_t roh = (imTag(ziel) + 30) / 60;
  const int64_t minuten = roh % 1440;
  // The weekday of the present, one on when the rounding reaches the next day: the state's own
  // weekday may be hours old, and sending it would turn the station's day back.
  int64_t tag = st.wann.isZero() ? st.zeit.Wochentag % 7 : st.wochentagJetzt(now) - 1;
  if (roh >= 1440) tag = (tag + 1) % 7;
  base::Result<Bytes> satz = ModellzeitSetzen(tag, minuten / 60, minuten % 60, rate);
  if (!satz) return base::fail(satz.error());
  if (base::Result<void> s = v.sende(*satz); !s) return s;
  // Steht and Haelt stay as they are, so ModelClockSetFaktor can still see afterwards that a start
  // is needed.
  v.uhrAendern([&](uhrStand& u) {
    u.zeit.Wochentag = tag;
    u.zeit.Stunde = minuten / 60;
    u.zeit.Minute = minuten % 60;
    u.zeit.Sekunde = 0;
    u.zeit.Rate = rate;
    u.wann = now;
    u.gestellt = now;
  });
  return {};
}

base::Result<driver::ModelClockState> Driver::ModelClockRead(const driver::Ctx& ctx,
                                                             driver::Device dev) {
  std::shared_ptr<verbindung> v = leitung(dev);
  base::Result<uhrStand> st = uhrLesen(ctx, *v);
  if (!st) return base::fail(st.error());
  const base::Time now = v->uhr().now();
  driver::ModelClockState s;
  s.SekundeDesTages = st->sekundeJetzt(now);
  s.Faktor = st->zeit.laeuft() ? static_cast<double>(st->zeit.Rate) : 0.0;
  s.FaktorGemerkt = static_cast<double>(st->zeit.Rate);
  s.AufloesungSek = 60;
  s.FaktorMin = 1;
  s.FaktorMax = 63;
  s.Stellbar = true;
  s.Wochentag = st->wochentagJetzt(now);
  return s;
}

base::Result<void> Driver::ModelClockSet(const driver::Ctx& ctx, driver::Device dev,
                                         int64_t sekunde) {
  std::shared_ptr<verbindung> v = leitung(dev);
  base::Result<uhrStand> st = uhrLesen(ctx, *v);
  if (!st) return base::fail(st.error());
  if (st->zeit.Haelt) return {};
  const base::Time now = v->uhr().now();
  // Takes the shorter way round the day: station at 86340 and target 60 give 86280, thus a drift
  // of 120 s.
  const int64_t d = imTag(st->sekundeJetzt(now) - sekunde);
  const int64_t drift = d <= kTag / 2 ? d : kTag - d;
  // Setting rounds to whole minutes and can itself leave 30 s of difference, so a small drift must
  // not trigger another setting.
  if (drift < 90) return {};
  if (drift < 600 && !st->gestellt.isZero() && now.sub(st->gestellt) < kUhrStellAbstand) return {};
  return uhrStellen(*v, sekunde, st->zeit.Rate > 0 ? st->zeit.Rate : 1, *st);
}

base::Result<void> Driver::ModelClockSetFaktor(const driver::Ctx& ctx, driver::Device dev,
                                               double faktor) {
  std::shared_ptr<verbindung> v = leitung(dev);
  base::Result<uhrStand> st = uhrLesen(ctx, *v);
  if (!st) return base::fail(st.error());
  // Written as a negation so that NaN also stops the clock instead of reaching the integer cast
  // below.
  if (!(faktor > 0)) {
    if (st->zeit.Steht) return {};
    if (base::Result<void> s = v->sende(ModellzeitStopp()); !s) return s;
    const base::Time now = v->uhr().now();
    // The time reached so far is kept: a stopped clock stands where it stopped.
    v->uhrAendern([&](uhrStand& u) {
      // Time and weekday are both worked out before the hour is overwritten: with 23:50 already
      // replaced by 00:10, the midnight passed would be missing from the weekday.
      const int64_t s = u.sekundeJetzt(now);
      u.zeit.Wochentag = u.wochentagJetzt(now) - 1;
      u.zeit.Stunde = s / 3600;
      u.zeit.Minute = s / 60 % 60;
      u.zeit.Sekunde = s % 60;
      u.zeit.Steht = true;
      u.wann = now;
    });
    return {};
  }
  // A positive factor does not round down to a stop: 0.4 gives 1, 2.5 gives 3 and 100 gives 63.
  const int64_t rate = static_cast<int64_t>(std::clamp(std::round(faktor), 1.0, 63.0));
  if (rate != st->zeit.Rate)
    if (base::Result<void> s = uhrStellen(*v, st->sekundeJetzt(v->uhr().now()), rate, *st); !s)
      return s;
  if (v->uhrKopie().zeit.Steht) {
    if (base::Result<void> s = v->sende(ModellzeitStart()); !s) return s;
    const base::Time now = v->uhr().now();
    v->uhrAendern([&](uhrStand& u) {
      u.zeit.Steht = false;
      // Counting restarts here; otherwise the time spent standing would be added as running time.
      u.wann = now;
    });
  }
  return {};
}

}  // namespace talvor::sirdal::drivers::z21
