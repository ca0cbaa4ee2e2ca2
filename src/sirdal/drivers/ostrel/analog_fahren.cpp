// Analog drive commands: one drive request of the contract bound to the epoch and revision of
// the last confirmed record, the evaluation of the station's answer, and the check every moving
// request passes when the held stream actually puts it on the wire, so that a command that
// waited too long, was overtaken, or was caught by a stop, a restart or an interruption never
// reaches the track.
#include <algorithm>

#include "base/text_trim.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kBereitSchritt = 10ms;
constexpr base::Duration kBereitFrist = 1s;
constexpr base::Duration kFahrFrist = 1200ms;
constexpr base::Duration kNachmelden = 500ms;
constexpr base::Duration kZuAlt = 1500ms;
constexpr base::Duration kLebenszeichen = 2s;
constexpr base::Duration kFrisch = 6s;

// The names of the locks are added only for the reason "gesperrt", and only if the caller passes
// the record.
base::Error absage(std::string grund, const analogStatus* s = nullptr) {
  driver::AnalogAbsage a{.Grund = std::move(grund)};
  if (s && a.Grund == "gesperrt")
    for (std::string& n : analogSperrNamen(s->sperren)) a.Sperren.push_back(std::move(n));
  return a.Error();
}

// Gives nothing for an error that is not an AnalogAbsage, so callers must not assume a reason.
std::optional<std::string> absageGrund(const base::Error& e) {
  if (const driver::AnalogAbsage* a = e.as<driver::AnalogAbsage>()) return a->Grund;
  return std::nullopt;
}

// Reasons after which a stop is worth sending by the other way, because no usable verdict of the
// station arrived.
bool analogHaltNachholbar(const std::string& grund) {
  return grund == "keine_verbindung" || grund == "keine_antwort" || grund == "unterbrochen";
}

}  // namespace

base::Error analogSendeFehler::Error() const {
  return base::Error::withDetail("Analog-Befehl nicht gesendet (" + grund + ")", *this);
}

uint8_t analogAusgangswert(int64_t speed) {
  // Adding 14, half the divisor, rounds to the nearest value: speed 3 is exactly 13.5 and becomes
  // (378 + 14) / 28 = 14. Speeds outside 0…28 are clamped first.
  return static_cast<uint8_t>((std::clamp<int64_t>(speed, 0, 28) * 126 + 14) / 28);
}

// The layout is tied to analogSendePruefung, which expects 28 bytes, the emergency bit in byte 3,
// the output value in byte 4 and the id from byte 8. Forward at value 63 gives 0x80 and 0x3F in
// bytes 3 and 4; an emergency stop carries value 0 whatever the order says.
std::vector<uint8_t> analogFahrNutzlast(const analogFahrAuftrag& a) {
  std::vector<uint8_t> p{0x04, 0, 0,
                         static_cast<uint8_t>((a.vorwaerts ? 0x80 : 0) | (a.nothalt ? 0x40 : 0)),
                         a.nothalt ? uint8_t{0} : std::min<uint8_t>(a.stufe, 126)};
  p.insert(p.end(), std::begin(kA0), std::end(kA0));
  analogLeAnhaengen(p, a.id, 8);
  analogLeAnhaengen(p, a.epoche, 8);
  analogLeAnhaengen(p, a.revision, 4);
  return p;
}

// The first obstacle found is the one reported, so the order matters: the fields of the record are
// judged only once it is known to exist, be valid and be fresh. An age of exactly six seconds
// still passes.
std::string analogStandSperre(const analogLeser& l, base::Time jetzt) {
  if (l.ohneAnalog || !l.hatRecord()) return "kein_analog";
  if (!l.gueltig) return "unbekannt";
  if (!l.c1Frei) return "nicht_frei";
  if (jetzt.sub(l.frischAm) > kFrisch) return "nicht_frisch";
  const analogStatus& s = l.stand;
  if (s.speicher > 1) return "speicher";
  if (s.revision == kEndRevision) return "zaehler_ostrel";
  if (s.gesperrt()) return "gesperrt";
  if (s.freigabe != 1 || s.speichern != 0) return "aus";
  return "";
}

std::string analogErgebnisGrund(const analogStatus& s) {
  switch (s.ergebnis) {
    case 3:
      return "falscher_wert";
    case 5:
      return "veraltet";
    case 6:
      return "richtung";
    case 9:
      return "update";
    case 10:
      return "neustart";
    case 11:
      return "zaehler_ostrel";
    // This code alone does not name the cause, so it is read from the state in the same record, in
    // the order analogStandSperre uses.
    case 7:
      if (s.speicher >= 2) return "speicher";
      if (s.revision == kEndRevision) return "zaehler_ostrel";
      if (s.gesperrt()) return "gesperrt";
      if (s.freigabe != 1 || s.speichern != 0) return "aus";
      return "nicht_frei";
    default:
      return "abgelehnt";
  }
}

// Polls until the reader has a record or knows there is no analog mode, for at most about a
// second. A stop does not wait if the host is in a04. Null means no connection is in the table;
// after the deadline the connection is returned even without a record, so callers must still check
// its state.
std::shared_ptr<analogVerbindung> Driver::analogVerbindungFuer(const std::string& host, bool stop) {
  const base::Time frist = uhr().now().add(kBereitFrist);
  for (;;) {
    {
      base::MutexLock lock(analog_.mu);
      auto it = analog_.verb.find(host);
      if (it == analog_.verb.end()) return nullptr;
      const analogLeser& l = it->second->leser;
      const bool a04 = analog_.a04.contains(host);
      if ((stop && a04) || l.hatRecord() || l.ohneAnalog || uhr().now() >= frist) return it->second;
    }
    // Sleeps without the mutex, so that the reader can store the record awaited here; the table is
    // searched anew each round.
    uhr().sleep(kBereitSchritt);
  }
}

// Returns nothing if the order was accepted, otherwise the refusal. Transport errors are mapped
// first; a rejection carrying a full record is read like a normal answer, so that its result code
// can name the cause.
std::optional<base::Error> Driver::analogFahrAntwortLocked(
    const std::shared_ptr<analogVerbindung>& v, const analogAuftrag& a, const heldResp& r) {
  std::vector<uint8_t> roh;
  const bool nack = r.err.has_value();
  if (r.err) {
    if (const analogSendeFehler* f = r.err->as<analogSendeFehler>()) return absage(f->grund);
    if (r.err->is(dravo::kNACKAbgelehnt)) {
      if (r.nack.size() != kAnalogRecordLaenge) return absage("kurz_abgelehnt");
      roh = r.nack;
    } else if (r.err->is(kDringendVorrang)) {
      return absage("unterbrochen");
    } else if (r.err->is(kGehaltenBeendet)) {
      return absage("keine_verbindung");
    } else {
      return absage("keine_antwort");
    }
  } else {
    roh = r.payload;
  }
  base::Result<analogStatus> s = analogStatusLesen(roh);
  // The record must answer this very order; one for another operation or id proves nothing about
  // it.
  if (!s || s->op != kAnalogFahrt || s->id != a.id) return absage("antwort_unklar");
  // Acceptance and result code must agree: a rejection with result 0, or an acknowledgement with
  // another result, is unclear.
  if ((s->ergebnis == 0) == nack) return absage("antwort_unklar");
  // Zero means that the order was not bound to an epoch, and the comparison is skipped; the
  // revision below works the same way.
  if (a.epoche != 0 && s->epoche != a.epoche) return absage("neustart");
  if (a.revision != 0 && s->revision < a.revision) return absage("antwort_unklar");
  if (s->ergebnis != 0) return absage(analogErgebnisGrund(*s), &*s);
  const analogLeser& l = v->leser;
  // The reader may have stored a newer record while this answer was under way, for instance
  // revision 8 against 7 in the same epoch.
  if (l.hatRecord() && l.stand.epoche == s->epoche && l.stand.revision > s->revision)
    return absage("ueberholt");
  return std::nullopt;
}

// Registers the order under the mutex, sends it without the mutex, then evaluates the answer under
// it again. Stops pass with fewer conditions than moving orders and, where the host is in a04, can
// fall back to analogHaltStattC1.
base::Result<void> Driver::analogFahren(const base::Context& ctx, const driver::Device& dev,
                                        const driver::LocoCommand& c) {
  const bool stop = c.Emergency || c.Speed <= 0;
  // Only moving orders are refused for their speed steps; a stop passes with any.
  if (!stop && (c.Speed > 28 || (c.SpeedSteps != 0 && c.SpeedSteps != 28)))
    return base::fail(absage("fahrstufen"));
  const std::string host = stationsHost(dev);
  // Taken before the wait for the connection, so that an interruption during the wait is noticed
  // further down.
  const std::pair<uint64_t, bool> sicht = analogSichtJetzt(host);
  std::shared_ptr<analogVerbindung> v = analogVerbindungFuer(host, stop);
  const bool a04 = analogA04(host);
  if (!v || !heldFor(host)) {
    if (stop && a04) return analogHaltStattC1(dev);
    return base::fail(absage("keine_verbindung"));
  }

  analogAuftrag a;
  std::function<void()> schliessen;
  std::optional<base::Error> vorab;
  bool haltStatt = false;
  {
    base::MutexLock lock(analog_.mu);
    analogLeser& l = v->leser;
    const base::Time jetzt = uhr().now();
    if (!stop) analogNummerLocked(host, c.Address);
    std::string grund;
    // These two conditions hold back stops as well; stale data, locks or a switched-off output
    // hold back only moving orders.
    if (!l.gueltig || !l.c1Frei) {
      grund = analogStandSperre(l, jetzt);
    } else if (!stop) {
      grund = analogSichtGebrochenLocked(ctx, host, sicht) ? "unterbrochen_neu"
                                                           : analogStandSperre(l, jetzt);
    }
    // An id is drawn only for an order that may go out; 0 here without a reason means that the
    // reader has none left.
    const uint64_t id = grund.empty() ? l.neueKennung() : 0;
    if (!grund.empty()) {
      haltStatt = stop && a04 && grund != "unterbrochen_neu";
      vorab = absage(grund, &l.stand);
    } else if (id == 0) {
      schliessen = v->schliessen;
    } else {
      a.id = id;
      a.epoche = l.stand.epoche;
      a.revision = l.stand.revision;
      a.stufe = stop ? 0 : analogAusgangswert(c.Speed);
      a.vorwaerts = c.Direction != "reverse";
      a.nothalt = c.Emergency;
      a.am = jetzt;
      // Snapshots of the stop marks: any stop raised after this point changes them, and
      // analogSendePruefung then refuses the moving order.
      a.stromMarke = stops.stand(host + "|strom");
      a.lokMarke = stops.stand(host + "|analog");
      // Entered before sending, because analogSendePruefung refuses a moving order it cannot find
      // here.
      v->auftraege[id] = a;
      l.ausstehend[id] =
          analogAnfrage{.op = kAnalogFahrt, .epoche = a.epoche, .revision = a.revision};
      // Only the newest moving order stays valid. A stop clears the field, so an older one still
      // waiting is refused as "ueberholt".
      v->fahrt = stop ? 0 : id;
    }
  }
  if (haltStatt) return analogHaltStattC1(dev);
  if (vorab) return base::fail(*vorab);
  if (a.id == 0) {
    // The connection is closed from a task of its own, without the mutex.
    if (schliessen) aufgaben_.go([schliessen](base::Context) { schliessen(); });
    return base::fail(absage("zaehler"));
  }

  heldResp r;
  // The held stream may have ended since the first check; the error then takes the same path as a
  // failed request and the entries are cleaned up.
  if (!heldFor(host))
    r.err = errGehaltenBeendet();
  else
    r = requestViaCtxAntwort(ctx, kCmdFahren, analogFahrNutzlast(a), kFahrFrist, dev);

  std::optional<base::Error> ergebnis;
  {
    base::MutexLock lock(analog_.mu);
    v->auftraege.erase(a.id);
    // A later order may have taken the field meanwhile and must keep it.
    if (v->fahrt == a.id) v->fahrt = 0;
    ergebnis = analogFahrAntwortLocked(v, a, r);
    v->leser.ausstehend.erase(a.id);
    // After any failure the stored state is in doubt, so a fresh read is requested.
    if (ergebnis) v->leser.brauchtGet = true;
  }
  if (ergebnis) analogLesenSpaeter(v);
  aufgaben_.go([this, v](base::Context g) {
    if (!uhr().sleepCtx(g, kNachmelden)) return;
    base::MutexLock lock(analog_.mu);
    analogMeldenLocked(v, true);
  });
  if (!ergebnis) return {};
  if (stop) {
    const std::optional<std::string> grund = absageGrund(*ergebnis);
    // For a stop this is success: the station had accepted it, and only a newer record arrived
    // before the answer was evaluated.
    if (grund == "ueberholt") return {};
    if (grund && analogHaltNachholbar(*grund) && analogA04(host)) return analogHaltStattC1(dev);
  }
  return base::fail(*ergebnis);
}

// Runs when the request is about to go on the wire. Everything but a moving drive request passes
// unchecked, so a stop is never held up here.
base::Result<void> Driver::analogSendePruefung(const std::shared_ptr<analogVerbindung>& v,
                                               uint8_t cmd, std::span<const uint8_t> p) {
  if (cmd != kCmdFahren || p.size() != 28 || (p[0] & 0x0F) != 4 || p[4] == 0 || (p[3] & 0x40))
    return {};
  const uint64_t id = analogLe(p, 8, 8);
  const std::string& host = v->dev.Host;
  base::MutexLock lock(analog_.mu);
  const base::Time jetzt = uhr().now();
  std::string grund;
  auto it = v->auftraege.find(id);
  if (!analogAktuellLocked(v)) {
    grund = "keine_verbindung";
  } else if (it == v->auftraege.end()) {
    grund = "ueberholt";
  } else if (analogUnquittiertLocked(host)) {
    grund = "unterbrochen_neu";
  } else {
    const analogAuftrag& a = it->second;
    grund = analogStandSperre(v->leser, jetzt);
    // Empty on purpose: a reason found by analogStandSperre stands, and the checks below are
    // skipped.
    if (!grund.empty()) {
    } else if (v->fahrt != id) {
      grund = "ueberholt";
    } else if (v->leser.stand.epoche != a.epoche) {
      grund = "neustart";
    } else if (stops.stand(host + "|strom") != a.stromMarke ||
               stops.stand(host + "|analog") != a.lokMarke) {
      grund = "halt";
    } else if (jetzt.sub(a.am) > kZuAlt) {
      // Age counts from the creation of the order, so time spent queued is included.
      grund = "zu_alt";
    } else if (v->wachhundAm.isZero() || jetzt.sub(v->wachhundAm) > kLebenszeichen) {
      // A connection without any watchdog time yet is treated like one whose last is over two
      // seconds old.
      grund = "lebenszeichen";
    }
  }
  if (grund.empty()) return {};
  // A refused order gives up its place, but not one that a newer order holds.
  if (v->fahrt == id) v->fahrt = 0;
  return base::fail(analogSendeFehler{grund}.Error());
}

base::Result<void> Driver::analogHaltStattC1(const driver::Device& dev) {
  const std::string e = analogHaltSenden(true, dev);
  if (e == "bestaetigt") return {};
  // These two results are passed on as they are; any other result except "bestaetigt" is reported
  // as a missing answer.
  if (e == "kein_analog" || e == "abgelehnt") return base::fail(absage(e));
  return base::fail(absage("keine_antwort"));
}

}  // namespace talvor::sirdal::drivers::ostrel
