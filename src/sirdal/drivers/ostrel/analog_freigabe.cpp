// Switching the station's stored analog release and following its store job, the analog HALT
// (also the drive path's fall-back stop), and the analog state report from the last record.
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

// This bounds only the station's answer to the release request; the store job that follows has its
// own limit in kVerfolgen.
constexpr base::Duration kFreigabeFrist = 1200ms;
constexpr base::Duration kVerfolgen = 3s;
constexpr base::Duration kVerfolgenGet = 400ms;
// The reader's state is looked at every 50 ms, but a GET is requested only every 400 ms, so that
// in 3 s about seven GETs go out.
constexpr base::Duration kVerfolgenSchritt = 50ms;
constexpr base::Duration kHaltFrist = 1200ms;
constexpr int kHaltSendungen = 4;
// The mask is 0x1B, and a station must report all four bits. 0x10 is kCapsEpoch: without it a
// record has neither epoch nor revision to bind the request to.
constexpr uint16_t kCapsFreigabe = 0x01 | 0x02 | 0x08 | 0x10;

driver::AnalogFreigabeErgebnis ergebnis(std::string grund, bool gespeichert = false) {
  return driver::AnalogFreigabeErgebnis{.Gespeichert = gespeichert, .Grund = std::move(grund)};
}

// An empty string means the station took the request and its store job can be followed; any other
// text ends the call with that reason.
std::string freigabeAntwort(const heldResp& r, uint64_t id, bool an) {
  if (r.err) return r.err->is(dravo::kNACKAbgelehnt) ? "update" : "keine_antwort";
  base::Result<analogStatus> s = analogStatusLesen(r.payload);
  // A record for another op or request id proves nothing about this request, so it counts as no
  // answer.
  if (!s || s->op != kAnalogFreigabe || s->id != id) return "keine_antwort";
  switch (s->ergebnis) {
    case 0:
    case 1:
      return "";
    case 4:
      return "nicht_unterstuetzt";
    case 5:
      return "veraltet";
    case 6:
      return "laeuft";
    case 7:
      // Code 7 is split by the state that came with it: a running store job gives "speichert";
      // otherwise it reads "laeuft" when switching on and "abgelehnt" when switching off.
      if (s->speichern == 1) return "speichert";
      return an ? "laeuft" : "abgelehnt";
    case 8:
      return "fehlgeschlagen";
    case 9:
      return "update";
    // Of the codes pruefen lets through, 3, 10 and 11 end here; 2 and those above 11 fail the
    // decoding before.
    default:
      return "abgelehnt";
  }
}

}  // namespace

// Works in two stages: the request is bound to the epoch and revision of the last record and
// answered by the station, then the reader's state is watched until the store job is done.
// Gespeichert is true only when a valid record shows the wanted value as stored.
driver::AnalogFreigabeErgebnis Driver::AnalogFreigabe(const driver::Ctx& ctx, driver::Device dev,
                                                      bool an) {
  const std::string host = stationsHost(dev);
  std::shared_ptr<heldHandle> h = heldFor(host);
  std::shared_ptr<analogVerbindung> v;
  uint64_t id = 0;
  std::vector<uint8_t> nutz;
  {
    base::MutexLock lock(analog_.mu);
    auto it = analog_.verb.find(host);
    if (!h || it == analog_.verb.end()) return ergebnis("keine_verbindung");
    v = it->second;
    analogLeser& l = v->leser;
    const analogStatus& s = l.stand;
    if (l.ohneAnalog || !l.hatRecord()) return ergebnis("kein_analog");
    // The request carries this record's epoch and revision, so a record older than 6 s is not used
    // as its basis.
    if (!l.frisch(uhr().now())) return ergebnis("unbekannt");
    if ((s.caps & kCapsFreigabe) != kCapsFreigabe) return ergebnis("nicht_unterstuetzt");
    if (s.speichern == 1) return ergebnis("speichert");
    // Only switching on needs a standing output without a source; switching off is also allowed
    // while driving.
    if (an && (s.stufe != 0 || s.quelle != 0)) return ergebnis("laeuft");
    id = l.neueKennung();
    if (id == 0) return ergebnis("keine_verbindung");
    // Entered before sending, so that the reader can compare the op of the answer when the tap
    // offers it.
    l.ausstehend[id] =
        analogAnfrage{.op = kAnalogFreigabe, .epoche = s.epoche, .revision = s.revision};
    nutz = analogFreigabeNutzlast(id, s.epoche, s.revision, an);
  }
  // Sent without the mutex, because the tap takes the same mutex to give the answer to the reader.
  const heldResp r = h->doAntwort(ctx, kCmdAnalog, nutz, kFreigabeFrist, nullptr);
  {
    base::MutexLock lock(analog_.mu);
    v->leser.ausstehend.erase(id);
    // A GET is asked for even after a refusal or a timeout, since the station's state may have
    // moved either way.
    v->leser.brauchtGet = true;
  }
  analogLesenSpaeter(v);
  if (std::string grund = freigabeAntwort(r, id, an); !grund.empty()) return ergebnis(grund);

  const base::Time beginn = uhr().now();
  base::Time naechsterGet = beginn.add(kVerfolgenGet);
  for (;;) {
    bool lesen = false;
    {
      base::MutexLock lock(analog_.mu);
      // Once a redial has replaced this connection, its reader gets no more news of the job.
      if (!analogAktuellLocked(v)) return ergebnis("keine_verbindung");
      const analogLeser& l = v->leser;
      const analogStatus& s = l.stand;
      // All four fields must agree: no job, no pending target, readable storage and the wanted
      // value. While a job runs, ziel is 0 or 1, so freigabe alone would not prove the end.
      if (l.gueltig && s.speichern == 0 && s.ziel == 0xFF && s.speicher == 1 &&
          s.freigabe == (an ? 1 : 0))
        return ergebnis(an ? "gespeichert_an" : "gespeichert_aus", true);
      if (l.gueltig && s.speichern == 2) return ergebnis("fehlgeschlagen");
      if (uhr().now() >= naechsterGet) {
        v->leser.brauchtGet = true;
        // Counted on from the planned time and not from now, so that late wake-ups do not stretch
        // the rhythm.
        naechsterGet = naechsterGet.add(kVerfolgenGet);
        lesen = true;
      }
    }
    if (lesen) analogLesenSpaeter(v);
    // Tested after the state, so a job that finishes in the last step is still reported as stored.
    if (uhr().now().sub(beginn) >= kVerfolgen) break;
    if (!uhr().sleepCtx(ctx, kVerfolgenSchritt)) break;
  }
  return ergebnis("keine_bestaetigung");
}

// Sends the HALT even without a usable connection entry, as long as the host has a key in a04, and
// returns the outcome as text. ersatz marks a HALT that stands in for a drive stop.
std::string Driver::analogHaltSenden(bool ersatz, const driver::Device& dev) {
  const std::string host = stationsHost(dev);
  std::shared_ptr<analogVerbindung> v;
  uint64_t id = 0;
  {
    base::MutexLock lock(analog_.mu);
    if (!analog_.a04.contains(host)) return "kein_analog";
    if (auto it = analog_.verb.find(host); it != analog_.verb.end()) {
      v = it->second;
      // Cleared before the HALT goes out, whatever the station then answers.
      v->fahrt = 0;
      id = v->leser.neueKennung();
      if (id != 0)
        v->leser.ausstehend[id] = analogAnfrage{.op = kAnalogHalt, .ersatz = ersatz};
      else
        v = nullptr;
    }
    // A throwaway reader supplies a random id, so that a HALT without a connection also has the
    // nonzero id the contract demands.
    if (id == 0) id = neuerAnalogLeser(0, analog_.zufall).neueKennung();
  }
  const std::vector<uint8_t> nutz = analogHaltNutzlast(id);
  heldResp r;
  for (int i = 0; i < kHaltSendungen; ++i) {
    // The background context keeps a cancelled caller from ending the HALT. Repeats use the same
    // id and payload and happen only after kDringendVorrang; any other outcome ends the loop.
    r = requestViaCtxAntwort(base::Context::background(), kCmdAnalog, nutz, kHaltFrist, dev);
    if (!r.err || !r.err->is(kDringendVorrang)) break;
  }
  std::string text;
  if (r.err) {
    if (r.err->is(dravo::kNACKAbgelehnt))
      text = "abgelehnt";
    else if (r.err->is(kDringendVorrang))
      text = "unbestaetigt";
    else
      text = "keine_antwort";
  } else {
    base::Result<analogStatus> s = analogStatusLesen(r.payload);
    if (!s || s->op != kAnalogHalt || s->id != id)
      text = "unbestaetigt";
    else
      text = s->ergebnis != 0 ? "abgelehnt" : "bestaetigt";
  }
  if (v) {
    {
      base::MutexLock lock(analog_.mu);
      v->leser.ausstehend.erase(id);
      v->halt = driver::AnalogHaltStand{.Ergebnis = text,
                                        .Uhrzeit = base::formatClock(uhr().now().local())};
      v->leser.brauchtGet = true;
    }
    analogLesenSpaeter(v);
  }
  return text;
}

// The context is left unused, so cancelling the call does not hold back the HALT.
driver::AnalogHaltErgebnis Driver::AnalogHalt(const driver::Ctx&, driver::Device dev) {
  return driver::AnalogHaltErgebnis{.Ergebnis = analogHaltSenden(false, dev)};
}

// Reports the last accepted record even when it is old or no longer valid; Frisch and Gueltig tell
// the caller so. There is no result until a first GET has been accepted.
std::optional<driver::AnalogStand> Driver::AnalogStand(const driver::Device& dev) const {
  const std::string host = stationsHost(dev);
  base::MutexLock lock(analog_.mu);
  auto it = analog_.verb.find(host);
  if (it == analog_.verb.end()) return std::nullopt;
  const analogVerbindung& v = *it->second;
  const analogLeser& l = v.leser;
  if (!l.hatRecord() || l.ohneAnalog) return std::nullopt;
  const analogStatus& s = l.stand;
  driver::AnalogStand st;
  st.Frisch = l.frisch(netz_.clock().now());
  // Storage faults come first because freigabe is 0xFF then and would otherwise read as "aus". A
  // running or failed job also hides the stored value.
  if (s.speicher == 2)
    st.Freigabe = "speicher_ungueltig";
  else if (s.speicher == 3)
    st.Freigabe = "speicher_fehlt";
  else if (s.speichern == 1)
    st.Freigabe = "speichert";
  else if (s.speichern == 2)
    st.Freigabe = "fehlgeschlagen";
  else
    st.Freigabe = s.freigabe == 1 ? "an" : "aus";
  st.Fahrstufe = analogFahrstufe(s.stufe);
  for (std::string& n : analogSperrNamen(s.sperren)) st.Sperren.push_back(std::move(n));
  st.Faehigkeiten = s.caps;
  st.Fahrweg = l.c1Frei;
  st.Gueltig = l.gueltig;
  st.Halt = v.halt;
  st.Verbunden = heldFor(host) != nullptr;
  if (auto u = analog_.unterbrochen.find(host); u != analog_.unterbrochen.end()) {
    st.Unterbrechung = u->second.n;
    st.UnterbrechungGrund = u->second.grund;
  }
  st.Fahrer = s.quelle == 1 ? "talvor" : s.quelle == 2 ? "fremd" : "";
  return st;
}

}  // namespace talvor::sirdal::drivers::ostrel
