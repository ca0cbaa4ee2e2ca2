// CV programming on the programming track and the session that gives track power back.
#include <cstdio>

#include "base/format.h"
#include "base/select.h"
#include "sirdal/drivers/lenz/cv.h"
#include "sirdal/drivers/lenz/lenz.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

// These two kinds mark a power-on that was held back before sending. fahrstromZurueck tells them
// apart: after a switch-off nothing is left to do, after a change of line it has to try again.
inline constexpr base::ErrorKind kAbgeschaltet{"lenz: in der Zwischenzeit abgeschaltet"};
inline constexpr base::ErrorKind kAndereLeitung{"lenz: nicht die Leitung der Sitzung"};
inline constexpr base::Duration kWiederherstellFrist = std::chrono::seconds(95);

const base::Error& errAbgeschaltet() {
  static const base::Error e("lenz: nicht gesendet — in der Zwischenzeit wurde abgeschaltet",
                             kAbgeschaltet);
  return e;
}

const base::Error& errAndereLeitung() {
  static const base::Error e("lenz: nicht gesendet — die Leitung ist nicht mehr die der Sitzung",
                             kAndereLeitung);
  return e;
}

// This code is no final failure to the callers here: the station may have taken the command all
// the same, so they go on to ask for the result.
bool istZeitablaufZurZentrale(const base::Error& e) {
  const InterfaceFehler* i = e.as<InterfaceFehler>();
  return i && i->Code == 0x02;
}

// The station's state for a session; a 61 82 refusal means it stands in service mode.
base::Result<Zustand> sitzungsZustand(base::Result<Zustand> z) {
  if (z) return z;
  if (istProgModusAbsage(z.error())) return Zustand{.Programmiermodus = true};
  return base::fail(z.error());
}

// Ends a waiting after-run; callers hold the mutex of the cvStand. The offer does not block, and
// clearing the channel keeps a second call from signalling the same run again. A run whose timer
// has already fired no longer listens, which is why the generation is checked too.
void nachlaufStoppen(base::Chan<base::Unit>& halt) {
  if (halt.isNil()) return;
  (void)halt.offer(base::Unit{}, base::Offer::dropNewest);
  halt = {};
}

}  // namespace

base::Result<Driver::cvGriff> Driver::cvGriff::nehmen(const base::Context& ctx,
                                                      const CvStandPtr& s) {
  // The lock is taken by a send into a channel and not by a mutex, so that waiting for it can end
  // when the context does.
  bool genommen = false;
  base::select(base::sendCase(s->sperre, base::Unit{}, [&] { genommen = true; }),
               base::recvCase(ctx.done()));
  if (!genommen) return base::fail(ctx.err().value_or(base::canceled()));
  return cvGriff(s);
}

// Creates the entry of a host on first use. It is shared, so an after-run can keep it beyond the
// call that armed it.
Driver::CvStandPtr Driver::cvStandFuer(const std::string& host) {
  base::MutexLock lock(mu_);
  CvStandPtr& s = cvStaende_[host];
  if (!s) s = std::make_shared<cvStand>();
  return s;
}

// Records that someone wants the power off. The flag covers a session that is still stored; the
// counter reaches a restore already under way, which has taken the session out of the cvStand and
// works on its own copy.
void Driver::ausGemerkt(const std::string& host) {
  CvStandPtr s = cvStandFuer(host);
  base::MutexLock lock(s->mu);
  s->ausWille.fetch_add(1);
  if (s->sitzung) s->sitzung->fahrstromVorher = false;
}

base::Result<void> Driver::ProgGleisVorab(const driver::Ctx& ctx, driver::Device dev) {
  base::Result<uint8_t> v = zentralenVersion(ctx, dev);
  if (!v) return base::fail(cvFehlerAus(v.error()));
  // 0x36 stands for version 3.6.
  if (*v >= 0x36) return {};
  return base::fail(driver::CVFehler{"firmware_alt",
                                     "diese Zentrale kann CVs am Programmiergleis noch nicht "
                                     "byteweise lesen — dafür braucht sie Version 3.6 oder neuer"}
                        .Error());
}

base::Result<int64_t> Driver::ReadCVProgTrack(const driver::Ctx& ctx, driver::Device dev,
                                              int64_t cv) {
  base::Result<Telegramm> e = progGesperrt(ctx, progLeseBefehl(cv), cv, dev);
  if (!e) return base::fail(e.error());
  // Of the three data bytes the last is the value; a result with any other header counts as not
  // acknowledged.
  if (e->Kopf == 0x63) return e->Daten[2];
  return base::fail(driver::CVFehler{"cv_nack", "der Decoder hat nicht quittiert"}.Error());
}

base::Result<void> Driver::WriteCVProgTrack(const driver::Ctx& ctx, driver::Device dev, int64_t cv,
                                            int64_t value) {
  base::Result<Telegramm> e = progGesperrt(ctx, progSchreibBefehl(cv, value), cv, dev);
  if (!e) return base::fail(e.error());
  return {};
}

base::Result<Telegramm> Driver::progGesperrt(const driver::Ctx& ctx,
                                             const base::Result<Telegramm>& t, int64_t cv,
                                             const driver::Device& dev) {
  if (!t) return t;
  CvStandPtr s = cvStandFuer(dev.Host);
  // The lock spans the whole sequence. The after-run is armed inside progAblauf, so before the
  // lock is released.
  base::Result<cvGriff> griff = cvGriff::nehmen(ctx, s);
  if (!griff) return base::fail(griff.error());
  return progAblauf(ctx, *t, cv, dev, s);
}

base::Result<Telegramm> Driver::progAblauf(const driver::Ctx& ctx, const Telegramm& t, int64_t cv,
                                           const driver::Device& dev, const CvStandPtr& s) {
  // Every way out arms the after-run, so a failed command gives power back as well.
  struct nachlauf {
    Driver& d;
    const driver::Device& dev;
    const CvStandPtr& s;
    // Runs on every return and does nothing when no session was opened.
    ~nachlauf() { d.sitzungWeckerStellen(dev, s); }
  } weiter{*this, dev, s};
  if (base::Result<void> r = sitzungOeffnen(ctx, dev, *s); !r) return base::fail(r.error());
  std::shared_ptr<verbindung> v = leitung(dev);
  v->mitschreiben();
  base::Result<Telegramm> a = v->frage(ctx, t, istProgStart, kProgFrist);
  if (!a) {
    // A timeout towards the station falls through to progErgebnisHolen, because programming may
    // have started anyway.
    if (!istZeitablaufZurZentrale(a.error())) return base::fail(cvFehlerAus(a.error()));
  } else if (a->Kopf == 0x61) {
    // The request took the service-mode message, so the broadcast handler did not see it.
    if (a->Daten[0] != 0x02) return base::fail(progInfoFehler(a->Daten[0]));
    ungefragt(dev.Host, *a);
  }
  base::Result<Telegramm> e = progErgebnisHolen(ctx, *v, cv);
  if (!e) return e;
  if (e->Kopf == 0x61) return base::fail(progInfoFehler(e->Daten[0]));
  if (e->Daten[0] == 0x10)
    return base::fail(driver::CVFehler{"cv_nack",
                                       "dieser Decoder beherrscht nur den älteren Register-Modus — "
                                       "TALVOR kann ihn noch nicht lesen"}
                          .Error());
  return e;
}

// Polls with 21 10 until a final answer for this CV arrives or the time is up. Timeouts towards
// the station, results for another CV and the busy messages 61 1F and 61 81 lead to another round;
// any other error ends it at once.
base::Result<Telegramm> Driver::progErgebnisHolen(const driver::Ctx& ctx, verbindung& v,
                                                  int64_t cv) {
  // The limit is tested only after a request, so at least one goes out.
  const base::Time bis = netz_.clock().now().add(kProgFrist);
  bool andereCV = false;
  for (;;) {
    base::Result<Telegramm> a =
        v.frage(ctx, Telegramm{0x21, {0x10}, false}, istProgAntwort, kProgFrist);
    if (!a) {
      if (!istZeitablaufZurZentrale(a.error())) return base::fail(cvFehlerAus(a.error()));
    } else if (!antwortPasstZurCV(*a, cv)) {
      // Never stored as this CV's value.
      andereCV = true;
    } else if (!(a->Kopf == 0x61 && (a->Daten[0] == 0x1F || a->Daten[0] == 0x81))) {
      // This may also be a 61 message that is not about being busy, such as 61 13; progAblauf
      // turns it into an error.
      return a;
    }
    if (netz_.clock().now().after(bis)) {
      if (andereCV)
        return base::fail(driver::CVFehler{"cv_zeitablauf",
                                           "die Zentrale lieferte nur das Ergebnis einer ANDEREN "
                                           "CV — der Wert wurde verworfen, weil er sonst als Wert "
                                           "dieser CV gespeichert worden wäre"}
                              .Error());
      return base::fail(driver::CVFehler{"cv_zeitablauf",
                                         "die Zentrale ist mit dem Programmieren nicht fertig "
                                         "geworden"}
                            .Error());
    }
    if (!netz_.clock().sleepCtx(ctx, kProgAbfrageAbstand))
      return base::fail(ctx.err().value_or(base::canceled()));
  }
}

// Continues the session of the host or opens one, remembering whether track power was on. The
// caller holds the CV lock, so no one else opens or closes the session while the mutex is released
// for the traffic with the station.
base::Result<void> Driver::sitzungOeffnen(const driver::Ctx& ctx, const driver::Device& dev,
                                          cvStand& s) {
  bool offen = false;
  net::ConnPtr conn;
  {
    base::MutexLock lock(s.mu);
    // The old after-run is stopped first, so that it does not end the session this command is
    // about to use.
    nachlaufStoppen(s.nachlauf);
    offen = s.sitzung.has_value();
    if (offen) conn = s.sitzung->conn;
  }
  std::shared_ptr<verbindung> v = leitung(dev);
  // On the same line the remembered power state still holds and the station is not asked again.
  // The new generation turns away an after-run that has already woken and waits for the lock.
  if (offen && v->istLeitung(conn)) {
    base::MutexLock lock(s.mu);
    ++s.generation;
    return {};
  }
  net::ConnPtr auf;
  base::Result<Zustand> z = sitzungsZustand(statusAuf(ctx, dev, &auf));
  // Without a known state nobody could decide later whether to switch the power on again, so
  // programming does not start.
  if (!z)
    return base::fail(driver::CVFehler{
        "cv_zeitablauf", "der Zustand der Zentrale ist unklar (" + z.error().message() +
                             ") — vor dem Programmieren muss feststehen, ob der "
                             "Fahrstrom an war"}
                          .Error());
  base::MutexLock lock(s.mu);
  ++s.generation;
  // A station still in service mode says nothing about the power before it, so in that case the
  // earlier flag is kept.
  if (s.sitzung) {
    // The line was replaced: out of service mode, the station's state counts anew.
    if (!z->Programmiermodus)
      s.sitzung->fahrstromVorher = z->FahrstromAn && !z->Nothalt && !z->Notaus;
  } else {
    // A station found in service mode already gets no power back at the end, since this session
    // did not take it away.
    s.sitzung = progSitzung{
        .fahrstromVorher = z->FahrstromAn && !z->Programmiermodus, .versuche = 0, .conn = auf};
  }
  return {};
}

// Arms the timer that closes the session after a pause in programming. An earlier after-run is
// replaced, so a series of commands stays in one session and power returns once after the last.
void Driver::sitzungWeckerStellen(const driver::Device& dev, const CvStandPtr& s) {
  // One slot lets the stop signal be left even when the task is not yet waiting for it.
  base::Chan<base::Unit> halt = base::Chan<base::Unit>::make(1);
  uint64_t g = 0;
  {
    base::MutexLock lock(s->mu);
    if (!s->sitzung) return;
    nachlaufStoppen(s->nachlauf);
    s->nachlauf = halt;
    g = s->generation;
  }
  base::Timer timer = netz_.clock().newTimer(kSitzungNachlauf);
  // The task outlives this call, so it captures the device and the shared state by value.
  aufgaben_.go([this, dev, s, g, halt, timer](base::Context gruppe) mutable {
    bool faellig = false;
    base::select(base::recvCase(timer.c(), [&] { faellig = true; }), base::recvCase(halt),
                 base::recvCase(gruppe.done()));
    timer.stop();
    if (!faellig) return;
    // Closing needs the CV lock like any command; the context of the group ends the wait on
    // shutdown.
    base::Result<cvGriff> griff = cvGriff::nehmen(gruppe, s);
    if (!griff) return;
    {
      base::MutexLock lock(s->mu);
      // A command that came meanwhile continued the session and armed its own after-run.
      if (s->generation != g) return;
    }
    sitzungSchliessen(dev, s);
  });
}

// The caller holds the CV lock, so the session cannot change between the test and the closing.
void Driver::sitzungSchliessenFallsOffen(const driver::Device& dev, const CvStandPtr& s) {
  bool offen = false;
  {
    base::MutexLock lock(s->mu);
    offen = s->sitzung.has_value();
  }
  if (offen) sitzungSchliessen(dev, s);
}

// Takes the session out and tries to restore track power. After a failure the session is put back
// and the after-run armed again, until the attempts are used up. The caller holds the CV lock.
void Driver::sitzungSchliessen(const driver::Device& dev, const CvStandPtr& s) {
  std::optional<progSitzung> sitzung;
  uint64_t a = 0;
  {
    base::MutexLock lock(s->mu);
    sitzung = std::exchange(s->sitzung, std::nullopt);
    nachlaufStoppen(s->nachlauf);
    // Read under the same mutex as the session: an earlier switch-off is already in the flag, a
    // later one shows as a changed counter.
    a = s->ausWille.load();
  }
  if (!sitzung) return;
  if (fahrstromZurueck(*sitzung, a, dev, *s)) return;
  // With a limit of 3, versuche 0 and 1 arm another run and 2 gives up, which makes three
  // attempts.
  if (sitzung->versuche + 1 < kWiederherstellVersuche) {
    ++sitzung->versuche;
    {
      base::MutexLock lock(s->mu);
      // The next attempt reads the counter afresh and would miss a switch-off that came during
      // this one, so it is carried over into the flag.
      if (s->ausWille.load() != a) sitzung->fahrstromVorher = false;
      if (!s->sitzung) s->sitzung = std::move(sitzung);
    }
    sitzungWeckerStellen(dev, s);
    return;
  }
  // All attempts failed: the stored state is set to service mode without power and reported, as no
  // caller is left to receive an error.
  Zustand neu;
  {
    base::MutexLock lock(mu_);
    Zustand& z = zustaende_[dev.Host];
    z.Programmiermodus = true;
    z.FahrstromAn = false;
    z.Stand = netz_.clock().now();
    neu = z;
  }
  melden(dev.Host, zentraleEreignis(neu));
}

// Returns true when nothing is left to do, whether power was restored or is not wanted, and false
// when another attempt is needed. `a` is the counter value from the moment the session was taken
// out; any difference means a switch-off since then.
bool Driver::fahrstromZurueck(progSitzung& sitzung, uint64_t a, const driver::Device& dev,
                              cvStand& s) {
  const auto abgeschaltet = [&] { return s.ausWille.load() != a; };
  if (!sitzung.fahrstromVorher || abgeschaltet()) return true;
  // No caller waits for this: its own time, whatever happened to the command that opened it.
  base::WithCancel k =
      base::withTimeout(base::Context::background(), kWiederherstellFrist, netz_.clock());
  std::shared_ptr<verbindung> v = leitung(dev);
  // On a new line the station is asked again. If it has left service mode, no power-on is sent;
  // otherwise the session moves to this connection.
  if (sitzung.conn && !v->istLeitung(sitzung.conn)) {
    net::ConnPtr auf;
    base::Result<Zustand> z = sitzungsZustand(statusAuf(k.ctx, dev, &auf));
    if (!z) {
      k.cancel(std::nullopt);
      return false;
    }
    if (!z->Programmiermodus || abgeschaltet()) {
      k.cancel(std::nullopt);
      return true;
    }
    sitzung.conn = auf;
  }
  FrageArt art;
  art.ruhe = kStromRuhe;
  // Repeats both checks on the connection meant for the command, since a switch-off or a change of
  // line may have come while it waited its turn.
  art.vorSenden = [&](const net::ConnPtr& c) -> base::Result<void> {
    if (abgeschaltet()) return base::fail(errAbgeschaltet());
    if (sitzung.conn != c) return base::fail(errAndereLeitung());
    return {};
  };
  base::Result<Telegramm> r =
      v->frageSo(k.ctx, art, istStrommeldung, kFrist, Telegramm{0x21, {0x81}, false});
  k.cancel(std::nullopt);
  if (!r) {
    if (r.error().is(kAbgeschaltet)) return true;
    // After a change of line nothing was sent. After other errors the power-on may have reached
    // the station, so a switch-off that came meanwhile has to be sent again.
    if (!r.error().is(kAndereLeitung) && abgeschaltet()) gegenAusSenden(*v, dev);
    return false;
  }
  ungefragt(dev.Host, *r);
  // The switch-off may have come between sending and the answer, and then the power-on would have
  // overridden it.
  if (abgeschaltet()) gegenAusSenden(*v, dev);
  return true;
}

// Sends 21 80 until the station reports the power off. Each try has its own time limit,
// independent of any caller, and the last reason is kept for the message.
void Driver::gegenAusSenden(verbindung& v, const driver::Device& dev) {
  std::string grund;
  for (int i = 0; i < kWiederherstellVersuche; ++i) {
    base::WithCancel k = base::withTimeout(base::Context::background(), kFrist, netz_.clock());
    FrageArt art;
    art.ruhe = kStromRuhe;
    base::Result<Telegramm> r =
        v.frageSo(k.ctx, art, istStrommeldung, kFrist, Telegramm{0x21, {0x80}, false});
    k.cancel(std::nullopt);
    if (!r) {
      grund = r.error().message();
      continue;
    }
    ungefragt(dev.Host, *r);
    // Only 61 00 confirms the switch-off; another power message, such as 61 01, leads to the next
    // try.
    if (r->Daten[0] == 0x00) return;
    grund = "die Zentrale meldet weiter Spannung EIN";
  }
  const std::string zeile = base::sprintf(
      "⛔ Lenz %s: „Alles Aus“ nach dem Programmieren ist nach %d Versuchen NICHT bestätigt — es "
      "liegt womöglich Fahrstrom an, den niemand wollte. Letzter Grund: %s\n",
      dev.Host, kWiederherstellVersuche, grund);
  // No caller waits for this result, so the warning goes to standard error.
  std::fputs(zeile.c_str(), stderr);
}

}  // namespace talvor::sirdal::drivers::lenz
