// The analog locomotive endpoint ("aktiv": a record becomes its station's active channel;
// "nummer": the number a record should carry) and the ordering of the analog records on every
// project save from a browser.
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/analog/analog.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/treiber/treiber.h"
#include "server/zugriff/zugriff.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"
#include "sirdal/driver/registry.h"
#include "traktion/ziel.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace analog_intern {

// Body of the POST. The handler refuses a blank id before it looks at op, so a request without an
// id gets 400 whatever op says.
struct lokAnalogAnfrage {
  std::string op;
  std::string id;
};
TALVOR_JSON_DECLARE(lokAnalogAnfrage);
TALVOR_JSON_FIELDS(lokAnalogAnfrage, TALVOR_FIELD(op, "op"), TALVOR_FIELD(id, "id"));

// Sent only when the switch succeeded; refusals go out as plain text with status 409. The field
// aktiv repeats the id from the request.
struct aktivAntwort {
  bool ok = true;
  std::string aktiv;
};
TALVOR_JSON_DECLARE(aktivAntwort);
TALVOR_JSON_FIELDS(aktivAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(aktiv, "aktiv"));

// A nummer of 0 means that the whole range is taken; ok stays true in that case too.
struct nummerAntwort {
  bool ok = true;
  int64_t nummer = 0;
};
TALVOR_JSON_DECLARE(nummerAntwort);
TALVOR_JSON_FIELDS(nummerAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(nummer, "nummer"));

}  // namespace analog_intern

using namespace analog_intern;

namespace {

// The empty id is refused before the search, and analogAktivSetzen relies on it: an unknown or
// digital locomotive leaves its station empty and so ends in the "kein_ostrel" refusal.
bool istOstrel(const project::File& p, std::string_view itf) {
  if (itf.empty()) return false;
  for (const project::Interface& i : p.Interfaces)
    if (i.ID == itf) return i.DeviceID == drv::kProduktOstrel;
  return false;
}

// The lowest number of the range that is not taken; 0 when all are.
int64_t freieNummer(const std::set<int64_t>& belegt) {
  // Both ends of the range count. Gaps are filled first: with the first and third number taken,
  // the second is returned.
  for (int64_t n = kAnalogNummerVon; n <= kAnalogNummerBis; ++n)
    if (!belegt.contains(n)) return n;
  return 0;
}

}  // namespace

void Analog::handleLocoAnalog(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const std::optional<BrowserSession> sitzung = currentBrowserSession(r);
  // A missing session and one without the edit or admin right get the same refusal; the empty
  // BrowserSession stands in where there is none.
  if (!sitzung || !(sitzung->capabilities.edit || sitzung->capabilities.admin))
    return writePermissionDenied(w, r.url.path, sitzung.value_or(BrowserSession{}));
  lokAnalogAnfrage req;
  const base::Result<void> koerper = koerperLesen(r, req, kLokKoerperHoechstens);
  // Has to come before the general check below, which would otherwise answer an oversized body
  // with the 400 for missing fields.
  if (koerperZuGross(w, koerper)) return;
  if (!koerper || base::trimSpace(req.id).empty()) return textAntwort(w, 400, "op und id fehlen");
  if (req.op == "aktiv") {
    base::Result<std::string> station = analogAktivSetzen(req.id);
    if (!station) return textAntwort(w, 409, station.error().message());
    // The station is told in a task of its own, so the browser's answer does not wait for the
    // driver. The id is copied into the closure because the local result is gone by the time the
    // task runs.
    aufgaben_.go([this, itf = *station](base::Context) { analogNummerMelden(itf); });
    return writeJSON(w, aktivAntwort{.aktiv = req.id});
  }
  // Only reads: the number is not reserved. Two browsers asking before a save can get the same
  // one; analogLoksOrdnenLocked separates them when the records are saved.
  if (req.op == "nummer") return writeJSON(w, nummerAntwort{.nummer = analogNummerFuer(req.id)});
  textAntwort(w, 400, "unbekannte op");
}

// Works in three steps: find the station under the lock, ask without the lock whether its channel
// is moving, then move the mark under the lock again. Returns the station's id so that the caller
// can report the new number to it.
base::Result<std::string> Analog::analogAktivSetzen(const std::string& id) {
  std::string station;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == id) {
        if (drv::IstAnalog(l.Protocol)) station = l.Interface;
        break;
      }
    if (!istOstrel(s_.project, station))
      return base::fail(drv::AnalogAbsage{.Grund = "kein_ostrel"}.Error());
  }
  // Called between the two locked blocks because analogKanalFaehrt takes the same lock itself.
  if (analogKanalFaehrt(station, id))
    return base::fail(drv::AnalogAbsage{.Grund = "kanal_faehrt"}.Error());
  std::vector<std::string> ereignisse;
  {
    base::MutexLock lock(s_.mu);
    for (project::Loco& l : s_.project.Locos) {
      // Visits all analog records of this station, so that after the loop no other one of them
      // still carries the mark.
      if (!drv::IstAnalog(l.Protocol) || l.Interface != station) continue;
      if (!l.Options.isObject()) l.Options = json::Value(json::Value::Object{});
      const bool war = analogAktivGesetzt(l);
      const bool gewaehlt = l.ID == id;
      if (gewaehlt)
        l.Options["analogAktiv"] = true;
      else
        l.Options.asObject().erase("analogAktiv");
      // Only records whose mark changed produce an event. With A active and B chosen, A and B are
      // announced and an idle C is not; choosing A again announces nothing.
      if (war == gewaehlt) continue;
      json::Value::Object felder{{"options", l.Options}};
      json::Value ui(json::Value::Object{
          {"ui",
           json::Value(json::Value::Object{
               {"kind", "lokFelder"}, {"id", l.ID}, {"felder", json::Value(std::move(felder))}})}});
      if (base::Result<std::string> t = json::marshal(ui)) ereignisse.push_back(std::move(*t));
    }
  }
  s_.projektLauf().FlushFollowerSaveNow();
  // Without a multiplexer the events are dropped, but the change already stands in the project.
  if (streamMux* mux = s_.stroeme().mux())
    for (std::string& e : ereignisse) mux->dispatchFluechtig("ui", std::move(e));
  return station;
}

// True when another locomotive than id is active on the station and seems to be moving. Choosing
// the locomotive that is already active is therefore possible while it runs.
bool Analog::analogKanalFaehrt(const std::string& itf, const std::string& id) {
  int64_t nummer = 0;
  std::optional<drv::Device> dev;
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    const project::Loco* aktiv = analogAktivIn(&s_.project, itf);
    if (aktiv == nullptr || aktiv->ID == id) return false;
    nummer = aktiv->Address;
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == itf) {
        dev = deviceFromInterface(i);
        break;
      }
    // The shared pointer keeps the registry alive after the lock is released; the driver is asked
    // outside it.
    reg = s_.drivers;
  }
  if (nummer == 0) return false;
  // The station's own report can only confirm movement. If it is missing or shows step 0, the last
  // speed known for the number still decides, so one positive source is enough.
  if (dev && reg)
    if (std::shared_ptr<drv::AnalogQuelle> q = drv::MatchAnalog(reg.get(), *dev))
      if (std::optional<drv::AnalogStand> st = q->AnalogStand(*dev); st && st->Fahrstufe > 0)
        return true;
  return s_.lok().lastLocoSpeed(nummer) > 0;
}

// A locomotive that already holds a reserved number keeps it; any other id, even an unknown one,
// gets the lowest free number.
int64_t Analog::analogNummerFuer(const std::string& id) {
  base::MutexLock lock(s_.mu);
  std::set<int64_t> belegt;
  for (const project::Loco& l : s_.project.Locos) {
    if (l.ID == id && drv::IstAnalog(l.Protocol) && analogNummerReserviert(l.Address))
      return l.Address;
    // Digital records count as well, so a number one of them still holds is not handed out.
    if (analogNummerReserviert(l.Address)) belegt.insert(l.Address);
  }
  return freieNummer(belegt);
}

// Both parts of the pair are set or both are empty, which is why a caller may test the source
// alone and then use the device.
std::pair<std::optional<drv::Device>, std::shared_ptr<drv::AnalogQuelle>> Analog::quelleFuer(
    const std::string& itf) {
  std::optional<drv::Device> dev;
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == itf) {
        dev = deviceFromInterface(i);
        break;
      }
    reg = s_.drivers;
  }
  if (!dev || !reg) return {};
  std::shared_ptr<drv::AnalogQuelle> q = drv::MatchAnalog(reg.get(), *dev);
  if (!q) return {};
  return {std::move(dev), std::move(q)};
}

// Reads the active number when it runs, not when the switch was made, so after two quick switches
// a late task reports the newer state.
void Analog::analogNummerMelden(const std::string& itf) {
  if (s_.bus().busPollIsPaused(itf)) return;
  auto [dev, q] = quelleFuer(itf);
  if (q) (void)q->AnalogAbruf(base::Context::background(), *dev, analogAktiveNummer(itf));
}

void analogLokBereinigen(project::Loco& lok, const project::Loco* alt) {
  lok.Protocol = "analog";
  lok.Functions = json::List<project::LocoFunction>::makeEmpty();
  lok.CVs = json::List<project::LocoCV>::makeEmpty();
  lok.RailCom = "off";
  lok.RailComAddress = 0;
  lok.DecoderUID.clear();
  lok.MfxConfig.reset();
  if (!lok.Options.isObject()) lok.Options = json::Value(json::Value::Object{});
  // The mark goes first and returns only from the stored record. A save can thus neither set it
  // nor lose it by leaving it out.
  lok.Options.asObject().erase("analogAktiv");
  // A mark the browser set itself is never taken over: "aktiv" alone makes a channel active.
  if (alt != nullptr && drv::IstAnalog(alt->Protocol) && analogAktivGesetzt(*alt))
    lok.Options["analogAktiv"] = true;
}

// Puts a digital record off a reserved number. A record sent with 20001 whose stored version is
// digital with address 3 gets 3 back; if the stored version is analog or absent, it gets 0.
void Analog::analogNummerDigitalZurueckLocked(project::File& neu, project::Loco& lok,
                                              const project::Loco& alt) {
  // Kept before the address is overwritten, since the log message names both numbers.
  const int64_t abgelehnt = lok.Address;
  lok.Address =
      !drv::IstAnalog(alt.Protocol) && alt.Address > 0 && !analogNummerReserviert(alt.Address)
          ? alt.Address
          : 0;
  const base::Time jetzt = s_.clock().now();
  json::Value::Object e;
  e["id"] = base::sprintf("srv-%d-%d", jetzt.unixMilli(), jetzt.unixNano() % 1000);
  e["ts"] = jetzt.unixMilli();
  e["kind"] = std::string("fahr");
  e["cat"] = std::string();
  e["name"] = traktion::traktionLokName(lok);
  e["msg"] = base::sprintf(
      "Adresse %d ist Analogloks vorbehalten (ab 20001) — die Lok behält Adresse %d. Bitte eine "
      "Digitaladresse eintragen.",
      abgelehnt, lok.Address);
  e["sev"] = 2;
  neu.Logbuch.push_back(json::Value(std::move(e)));
  // Cuts from the front, so the oldest entries go and the one just added stays.
  if (neu.Logbuch.size() > kLogbuchHoechstens)
    neu.Logbuch.erase(
        neu.Logbuch.begin(),
        neu.Logbuch.begin() + static_cast<std::ptrdiff_t>(neu.Logbuch.size() - kLogbuchHoechstens));
  // The save in progress writes the entry; no save of its own.
  Logbuch& buch = s_.logbuch();
  // The counter's guard is reached through another object, which the static analysis cannot match
  // with this lock; assertHeld checks it at run time instead.
  const uint64_t seq = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return ++buch.logbuchSeq;
  }();
  buch.broadcastLogbuchSeq(seq);
}

// Compares the incoming project with the stored one, so it must run before neu replaces
// s_.project. Numbers are settled in three passes: digital records leave the range, stored analog
// records keep theirs, and the rest take what is left.
void Analog::analogLoksOrdnenLocked(project::File& neu) {
  std::map<std::string, const project::Loco*> vorher;
  // The pointers lead into s_.project.Locos and hold only while the lock is kept and that list is
  // unchanged.
  for (const project::Loco& l : s_.project.Locos) vorher.emplace(l.ID, &l);
  const auto altVon = [&](const std::string& id) -> const project::Loco* {
    auto it = vorher.find(id);
    return it == vorher.end() ? nullptr : it->second;
  };
  for (project::Loco& l : neu.Locos)
    if (!drv::IstAnalog(l.Protocol) && analogNummerReserviert(l.Address)) {
      const project::Loco* alt = altVon(l.ID);
      analogNummerDigitalZurueckLocked(neu, l, alt ? *alt : project::Loco{});
    }
  std::vector<std::string> ostrels;
  for (const project::Interface& i : neu.Interfaces)
    if (i.DeviceID == drv::kProduktOstrel) ostrels.push_back(i.ID);
  std::set<int64_t> vergeben;
  std::vector<project::Loco*> wartend;
  for (project::Loco& l : neu.Locos) {
    if (!drv::IstAnalog(l.Protocol)) {
      if (l.Options.isObject()) l.Options.asObject().erase("analogAktiv");
      continue;
    }
    // A new record has no stored step count, so its own is passed; the last argument then
    // suppresses the note about a changeover.
    const project::Loco* alt = altVon(l.ID);
    analogStufenMeldung m =
        analogStufenFest(&neu, l, alt ? alt->SpeedSteps : l.SpeedSteps, alt != nullptr);
    analogStufenMelden(m.name, m.teile);
    resetAnbieten(m.zuege);
    analogLokBereinigen(l, alt);
    // A station that is not an Ostrel is replaced only if the choice is clear: with exactly one
    // Ostrel that one is entered, with none or several the field becomes empty.
    if (std::find(ostrels.begin(), ostrels.end(), l.Interface) == ostrels.end())
      l.Interface = ostrels.size() == 1 ? ostrels.front() : "";
    if (alt != nullptr && drv::IstAnalog(alt->Protocol) && analogNummerReserviert(alt->Address) &&
        !vergeben.contains(alt->Address)) {
      l.Address = alt->Address;
      vergeben.insert(l.Address);
    } else {
      // Waits until every stored number is claimed. If a new record sent with 20001 stands before
      // the stored owner of 20001, the owner still keeps it and the new one moves to a free
      // number.
      wartend.push_back(&l);
    }
  }
  for (project::Loco* l : wartend) {
    if (!analogNummerReserviert(l->Address) || vergeben.contains(l->Address))
      l->Address = freieNummer(vergeben);
    // 0 means that no number was left and is not a claim, so several records may carry it.
    if (l->Address != 0) vergeben.insert(l->Address);
  }
}

}  // namespace talvor::server
