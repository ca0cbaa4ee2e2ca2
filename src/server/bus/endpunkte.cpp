/*
 * Serves a station's module bus over HTTP: hands out the stored bus state, reads modules and
 * booster values anew, switches booster channels and streams states as server-sent events. The
 * POST handlers decode the body, find the station and talk to its client without the central lock,
 * then store a new state and answer with that same object. Stored states are shared, so a refresh
 * works on a copy. A channel switch also drives the halt part and the turnout part: power going
 * off is reported before the command, the power read back after it. A dry run takes its own
 * branch, since its virtual bus has no client.
 */
#include "server/bus/endpunkte.h"

#include <algorithm>

#include "base/format.h"
#include "base/select.h"
#include "base/task_group.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/betrieb/halt.h"
#include "server/bus/bus.h"
#include "server/bus/modell.h"
#include "server/projekt/api_intern.h"
#include "server/sim/sim.h"
#include "server/sirdal/betrieb.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

namespace db = sirdal::dravobus;

TALVOR_JSON_FIELDS(dravoBusProtRequest, TALVOR_FIELD(dcc, "dcc"), TALVOR_FIELD(mm, "mm"),
                   TALVOR_FIELD(mfx, "mfx"), TALVOR_FIELD(railcomPlus, "railcomPlus"),
                   TALVOR_FIELD(dccA, "dccA"), TALVOR_FIELD(mfxScan, "mfxScan"));
// One body shape serves all POST routes of the bus. `profile` and `protocols` may be missing, and
// the handlers that need them check for that themselves.
TALVOR_JSON_FIELDS(dravoBusRequest, TALVOR_FIELD(id, "id"), TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(channelA, "channelA"), TALVOR_FIELD(channelB, "channelB"),
                   TALVOR_FIELD(profile, "profile"), TALVOR_FIELD(protocols, "protocols"));

namespace {

using StatePtr = Bus::StatePtr;
using projekt_api_detail::Taetigkeit;

// The same {"state": …} shape goes into the HTTP answers and the stream events, so a reader can
// treat both alike.
struct zustandAntwort {
  db::State state;
};
TALVOR_JSON_FIELDS(zustandAntwort, TALVOR_FIELD(state, "state"));

void zustandSchreiben(http::ResponseWriter& w, const db::State& st) {
  writeJSON(w, zustandAntwort{st});
}

// The stored state and the interface's name, read under the central lock.
std::pair<StatePtr, std::string> gespeichert(Server& s, const std::string& itf)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // The shared pointer keeps the state alive after the lock is released, even when another one is
  // stored meanwhile.
  base::MutexLock lock(s.mu);
  return {s.bus().busStateLocked(itf), s.bus().interfaceNameLocked(itf)};
}

void speichern(Server& s, const std::string& itf, StatePtr st) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::MutexLock lock(s.mu);
  s.bus().busStateSetzenLocked(itf, std::move(st));
}

// A private copy whose booster values are read again; a failed read is its error text.
std::pair<db::State, std::optional<base::Error>> aufgefrischt(const db::Client& client,
                                                              const db::Endpoint& ep,
                                                              const db::State& alt) {
  // The stored state is const and may be in use by other readers, so the refresh must not touch
  // it.
  db::State kopie = alt;
  base::Result<void> r = client.RefreshBoosters(ep, &kopie);
  if (r) return {std::move(kopie), std::nullopt};
  // The error text travels inside the state, so whoever gets the state sees that its values may be
  // incomplete.
  kopie.Error = r.error().message();
  return {std::move(kopie), r.error()};
}

// A state without modules: the list is empty, never null.
db::State fehlerZustand(const std::string& itf, std::string fehler) {
  return db::State{.InterfaceID = itf,
                   .Modules = json::List<db::Module>(std::vector<db::Module>{}),
                   .Error = std::move(fehler)};
}

// Answers from the store without asking the station. An ID with no stored state, even an unknown
// one, gets an empty module list and no error text rather than a 404.
void handleState(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return textAntwort(w, 405, "Methode nicht erlaubt");
  const std::string id(base::trimSpace(r.query().get("id")));
  StatePtr st = gespeichert(s, id).first;
  if (st) return zustandSchreiben(w, *st);
  zustandSchreiben(w, fehlerZustand(id, ""));
}

// A POST of a station route: the decoded body's station, found and checked.
std::optional<busZiel> busPost(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") {
    textAntwort(w, 405, "Methode nicht erlaubt");
    return std::nullopt;
  }
  std::optional<dravoBusRequest> req = decodeDravoBusRequest(w, r);
  if (!req) return std::nullopt;
  return ostrelForBus(s, w, req->id);
}

void handleInventory(Server& s, http::ResponseWriter& w, http::Request& r) {
  std::optional<busZiel> z = busPost(s, w, r);
  if (!z) return;
  // Fetched before the load, because carryBoosterConfigs needs the earlier state once the new one
  // is there.
  auto [alt, name] = gespeichert(s, z->itf.ID);
  Taetigkeit t(s, "Liest den Dravo-Bus über " + name);
  base::Result<db::State> inv = z->client->LoadInventory(z->endpoint(), z->itf.ID);
  if (!inv) {
    // A failed load replaces the stored state by one without modules. From then on handleBoosters
    // answers 409 until an inventory succeeds.
    speichern(s, z->itf.ID,
              std::make_shared<const db::State>(fehlerZustand(z->itf.ID, inv.error().message())));
    s.logf("Dravo-Bus-Modulbestand %s konnte nicht gelesen werden: %v", name, inv.error());
    return textAntwort(w, 502, inv.error().message());
  }
  db::State neu = std::move(*inv);
  carryBoosterConfigs(neu, alt ? *alt : db::State{});
  // An optional hook: unset, the state goes on as it was read.
  if (s.bus().nachbarn.presetTachrinScale)
    neu = s.bus().nachbarn.presetTachrinScale(*z->client, z->itf, std::move(neu));
  // From here on the state is const; the store and the answer share this one object.
  auto geteilt = std::make_shared<const db::State>(std::move(neu));
  speichern(s, z->itf.ID, geteilt);
  s.logf("Dravo-Bus-Modulbestand %s: %d Modul(e).", name, geteilt->Modules.size());
  zustandSchreiben(w, *geteilt);
}

void handleBoosters(Server& s, http::ResponseWriter& w, http::Request& r) {
  std::optional<busZiel> z = busPost(s, w, r);
  if (!z) return;
  auto [alt, name] = gespeichert(s, z->itf.ID);
  Taetigkeit t(s, "Liest Boosterwerte über " + name);
  // A refresh works on the modules already known, so an inventory must come first.
  if (!alt || alt->Modules.empty())
    return textAntwort(w, 409, "Dravo-Bus-Modulbestand wurde noch nicht geladen");
  auto [neu, fehler] = aufgefrischt(*z->client, z->endpoint(), *alt);
  // A failed refresh is no failed request here: the copy with its error text is stored and
  // answered, whereas handleInventory answers 502.
  if (fehler) s.logf("Boosterwerte %s unvollständig: %v", name, *fehler);
  auto geteilt = std::make_shared<const db::State>(std::move(neu));
  speichern(s, z->itf.ID, geteilt);
  zustandSchreiben(w, *geteilt);
}

// A dry run switches its virtual booster: no station is asked, and the request's values count
// as sent.
void kanalImTrockenbetrieb(Server& s, http::ResponseWriter& w, const dravoBusRequest& req,
                           const std::map<std::string, uint64_t>& stand) {
  (void)kanalAusVorab(s, req.id, req.address, req.channelA, req.channelB);
  if (!s.betriebshalt().kanalVorEinschalten(w, req.id, req.address, req.channelA, req.channelB,
                                            stand))
    return;
  // A missing hook becomes an ordinary failure, so both cases end in the same 404.
  const BusNachbarn& n = s.bus().nachbarn;
  base::Result<db::State> neu =
      n.simBoosterSchalten
          ? n.simBoosterSchalten(
                req.id,
                {.Address = req.address, .ChannelA = req.channelA, .ChannelB = req.channelB})
          : base::fail("kein virtueller Dravo-Bus an dieser Schnittstelle");
  if (!neu) return textAntwort(w, 404, neu.error().message());
  s.weichen().injectTrackPower(req.id, boosterKanalEin(*neu));
  s.logf("Trockenbetrieb — Boosterkanäle Adr.%d: A=%d B=%d", req.address, req.channelA,
         req.channelB);
  zustandSchreiben(w, *neu);
}

// Order matters: the forecast of a switch-off and the check before switching on both come ahead of
// the command, and the power flag is set from the values read back after it.
void handleChannel(Server& s, http::ResponseWriter& w,
                   http::Request& r) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  // Read before the body and before kanalAusVorab, which may call ausGenHoch itself:
  // kanalVorEinschalten gets the values as they stood when the request began.
  const std::map<std::string, uint64_t> stand = s.betriebshalt().ausGenStand();
  std::optional<dravoBusRequest> req = decodeDravoBusRequest(w, r);
  if (!req) return;
  // Must come before ostrelForBus, which would refuse a virtual bus for want of a client.
  if (simActive(s)) return kanalImTrockenbetrieb(s, w, *req, stand);
  std::optional<busZiel> z = ostrelForBus(s, w, req->id);
  if (!z) return;
  const std::string& id = z->itf.ID;
  std::string name;
  // Stays empty without a stored state, without a module at the address or when that module is no
  // booster; all three end in the 404 below.
  std::optional<int64_t> typ;
  {
    base::MutexLock lock(s.mu);
    name = s.bus().interfaceNameLocked(id);
    if (StatePtr st = s.bus().busStateLocked(id))
      for (const db::Module& m : st->Modules)
        if (m.Address == req->address) {
          if (m.Booster) typ = m.Type;
          break;
        }
  }
  Taetigkeit t(s, "Schaltet einen Booster über " + name);
  if (!typ) return textAntwort(w, 404, "Booster-Modul nicht gefunden");
  // Copies that may be corrected; forecast, check, command and log all use them instead of the
  // request's values. For type 10, A=1 B=1 becomes A=1 B=0.
  int64_t a = req->channelA, b = req->channelB;
  // The Prograv feeds either the main or the programming track, never both: A wins.
  if (*typ == 10) {
    if (a != 0)
      b = 0;
    else if (b != 0)
      a = 0;
  }
  const bool ausVorab = kanalAusVorab(s, id, req->address, a, b);
  if (!s.betriebshalt().kanalVorEinschalten(w, id, req->address, a, b, stand)) return;
  // Fetched again, since the stored state may have been replaced since the module was looked up.
  StatePtr kopie = gespeichert(s, id).first;
  base::Result<void> res = z->client->SetBoosterChannels(
      z->endpoint(), {.Address = req->address, .ChannelA = a, .ChannelB = b});
  if (!res) {
    s.logf("Boosterkanal %s Adr.%d fehlgeschlagen: %v", name, req->address, res.error());
    // The power was already reported off, but the command failed, so the boosters are read again
    // to correct that report.
    if (ausVorab) boosterStandNachziehen(s, *z->client, z->itf);
    return textAntwort(w, 502, res.error().message());
  }
  // The state may have been dropped meanwhile, hence the empty fallback. A read error is not
  // handled apart; its text is in the new state.
  auto [neu, _] = aufgefrischt(*z->client, z->endpoint(), kopie ? *kopie : db::State{});
  auto geteilt = std::make_shared<const db::State>(std::move(neu));
  speichern(s, id, geteilt);
  // Counts all boosters of the interface: switching one off leaves the power on while another
  // still has a channel at 1.
  s.weichen().injectTrackPower(id, boosterKanalEin(*geteilt));
  s.logf("Boosterkanäle %s Adr.%d: A=%d B=%d", name, req->address, a, b);
  zustandSchreiben(w, *geteilt);
}

// The stream of all buses also uses this beat to look for newly readable interfaces.
constexpr base::Duration kBusPing = std::chrono::seconds(20);

// The event body {"state": …}; none when it does not encode.
std::optional<std::string> zustandKoerper(const db::State& st) {
  base::Result<std::string> k = json::marshal(zustandAntwort{st});
  if (!k) return std::nullopt;
  return std::move(*k);
}

void handleStreamEins(Server& s, http::ResponseWriter& w, http::Request& r,
                      const std::string& id) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // A copy, because busZustandLesbar takes the central lock itself and must be called without it.
  std::optional<project::Interface> itf;
  {
    base::MutexLock lock(s.mu);
    for (const project::Interface& i : s.project.Interfaces)
      if (i.ID == id) {
        itf = i;
        break;
      }
  }
  if (!itf) return textAntwort(w, 404, "Interface nicht gefunden");
  if (!busZustandLesbar(s, *itf))
    return textAntwort(w, 400, "Dieses Interface besitzt keinen Dravo-Bus");
  themaKopf(w, r);
  // Subscribes before the stored state is read. The other way round, a state sent in between would
  // be lost; this way it can at worst arrive twice.
  base::Chan<StatePtr> abo = s.bus().subscribeBus(id);
  // Holds ID and channel by value, because it is moved on into themaBedienen.
  Abmeldung abmelden([&s, id, abo] { s.bus().unsubscribeBus(id, abo); });
  const auto schreiben = [](http::ResponseWriter& w, const StatePtr& st) {
    if (!st) return;
    if (std::optional<std::string> k = zustandKoerper(*st)) {
      sseFrame(w, "state", *k);
      w.flush();
    }
  };
  if (StatePtr st = gespeichert(s, id).first) schreiben(w, st);
  s.stroeme().themaBedienen<StatePtr>(w, r, kBusPing, abo, schreiben, std::move(abmelden));
}

// Every readable bus, each under its own event name; only the latest state per interface waits
// for the writer.
void handleStreamAlle(Server& s, http::ResponseWriter& w, http::Request& r) {
  // One forwarding task per interface carries states from its subscription into `conn`; this
  // handler alone writes to `w`, so events never mix.
  sseKopf(w);
  auto conn = std::make_shared<muxConn>();
  struct abo {
    base::Chan<StatePtr> ch;
    base::Chan<base::Unit> stop;
  };
  std::map<std::string, abo> abos;
  // Declared after `abos` and before `aufraeumen`, so on leaving, the clean-up closes the stop
  // channels before the group goes. The tasks ignore their context and end only through `stop`.
  base::TaskGroup weiterleiter;
  // Call it once per ID: a second call would overwrite the entry, and with it the channel that
  // stops the first task.
  const auto abonnieren = [&](const std::string& id) {
    abo a{s.bus().subscribeBus(id), base::Chan<base::Unit>::make(0)};
    abos[id] = a;
    weiterleiter.go([conn, a, name = "state:" + id](base::Context) {
      for (bool weiter = true; weiter;) {
        base::select(base::recvCase(
                         a.ch,
                         [&](std::optional<StatePtr> st) {
                           // A closed channel or a null state is passed over and the loop goes on.
                           if (!st || !*st) return;
                           if (std::optional<std::string> k = zustandKoerper(**st))
                             conn->offer(name, std::make_shared<const std::string>(std::move(*k)));
                         }),
                     base::recvCase(a.stop, [&] { weiter = false; }));
      }
    });
  };
  Abmeldung aufraeumen([&] {
    for (auto& [id, a] : abos) {
      a.stop.close();
      s.bus().unsubscribeBus(id, a.ch);
    }
  });
  // Subscribed first, then read, as for a single bus. States forwarded meanwhile wait in `conn`
  // until the loop below starts, so they follow the stored one.
  for (const std::string& id : busCapableInterfaceIDs(s)) {
    abonnieren(id);
    if (StatePtr st = gespeichert(s, id).first)
      if (std::optional<std::string> k = zustandKoerper(*st)) sseFrame(w, "state:" + id, *k);
  }
  w.flush();
  base::Ticker ping = s.clock().newTicker(kBusPing);
  for (bool weiter = true; weiter;) {
    base::select(base::recvCase(conn->wake(),
                                [&] {
                                  muxConn::Post post = conn->drain();
                                  // A wake-up may find nothing left to write.
                                  if (!post.pending) return;
                                  // std::map keeps the event names in ascending order.
                                  for (const auto& [name, daten] : *post.pending)
                                    if (daten) sseFrame(w, name, *daten);
                                  w.flush();
                                }),
                 base::recvCase(ping.c(),
                                [&] {
                                  // An interface that became readable is subscribed at the next
                                  // ping, up to 20 s later. One that stopped being readable keeps
                                  // its subscription until the stream ends.
                                  for (const std::string& id : busCapableInterfaceIDs(s))
                                    if (!abos.contains(id)) abonnieren(id);
                                  (void)w.write(": ping\n\n");
                                  w.flush();
                                }),
                 base::recvCase(r.context().done(), [&] { weiter = false; }));
  }
  ping.stop();
}

void handleStream(Server& s, http::ResponseWriter& w, http::Request& r) {
  const std::string id(base::trimSpace(r.query().get("id")));
  if (id.empty()) return handleStreamAlle(s, w, r);
  handleStreamEins(s, w, r, id);
}

}  // namespace

// With a client the bus counts as readable even before anything was loaded. Without one, only a
// dry run with at least one stored module does. Call it without the central lock.
bool busZustandLesbar(Server& s, const project::Interface& itf) {
  if (s.bus().busClientFor(deviceFromInterface(itf)) != nullptr) return true;
  if (!simActive(s)) return false;
  // A dry run's virtual bus has no client: its stored state is what can be read.
  base::ReadOnlyLock lock(s.mu);
  const StatePtr st = s.bus().busStateLocked(itf.ID);
  return st && !st->Modules.empty();
}

std::vector<std::string> busCapableInterfaceIDs(Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  std::vector<project::Interface> itfs;
  {
    base::ReadOnlyLock lock(s.mu);
    // Copied, because busZustandLesbar locks for itself on each interface.
    itfs = s.project.Interfaces;
  }
  std::vector<std::string> ids;
  // Disabled interfaces are left out here, whereas handleStreamEins does not look at `Enabled`.
  for (const project::Interface& i : itfs)
    if (i.Enabled && busZustandLesbar(s, i)) ids.push_back(i.ID);
  return ids;
}

db::Endpoint busZiel::endpoint() const {
  return db::Endpoint{
      .Host = itf.Host, .Port = static_cast<int>(itf.Port), .Transport = itf.Transport};
}

void busRoute(Server& s, http::ServeMux& mux, const char* pfad, busHandler h) {
  // The server is held by reference and must outlive the mux; the handler is a plain value, so the
  // callers' `route` helpers may go out of scope.
  mux.handle(pfad, [&s, h](http::ResponseWriter& w, http::Request& r) { h(s, w, r); });
}

void busEndpunkteRegistrieren(Server& s, http::ServeMux& mux) {
  const auto route = [&](const char* pfad, busHandler h) { busRoute(s, mux, pfad, h); };
  route("/api/interfaces/dravobus/state", handleState);
  route("/api/interfaces/dravobus/inventory", handleInventory);
  route("/api/interfaces/dravobus/boosters", handleBoosters);
  route("/api/interfaces/dravobus/channel", handleChannel);
  route("/api/interfaces/dravobus/stream", handleStream);
}

std::optional<dravoBusRequest> decodeDravoBusRequest(http::ResponseWriter& w, http::Request& r) {
  dravoBusRequest req;
  if (!koerperLesen(w, r, req, kKoerperKlein)) return std::nullopt;
  // Trimming serves the test alone; the ID goes on as it was sent.
  if (base::trimSpace(req.id).empty()) {
    textAntwort(w, 400, "Interface-ID fehlt");
    return std::nullopt;
  }
  return req;
}

// Returns the client with a copy of the interface, or nothing once the request is answered: 404
// for an unknown ID, 400 without a bus, 503 when offline. The 400 comes first, so an offline
// interface without a bus is told that it has none.
std::optional<busZiel> ostrelForBus(Server& s, http::ResponseWriter& w,
                                    const std::string& id) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  std::optional<project::Interface> itf;
  bool online = false;
  {
    base::MutexLock lock(s.mu);
    for (const project::Interface& i : s.project.Interfaces)
      if (i.ID == id) {
        itf = i;
        break;
      }
    if (itf) {
      const std::map<std::string, InterfaceRuntime>& st = s.treiber().statusesLocked();
      auto it = st.find(id);
      // Read under the same lock as the interface, so both belong to one moment. An interface
      // without a status entry counts as offline.
      online = s.hardwareOnline && itf->Enabled && it != st.end() && it->second.Online;
    }
  }
  if (!itf) {
    textAntwort(w, 404, "Interface nicht gefunden");
    return std::nullopt;
  }
  std::shared_ptr<const db::Client> client = s.bus().busClientFor(deviceFromInterface(*itf));
  if (!client) {
    textAntwort(w, 400, "Dieses Interface besitzt keinen Dravo-Bus");
    return std::nullopt;
  }
  if (!online) {
    textAntwort(w, 503, "Dravo-Ostrel ist nicht online");
    return std::nullopt;
  }
  return busZiel{std::move(client), std::move(*itf)};
}

bool boosterKanalEin(const db::State& st) {
  // Only the value 1 counts as on. One such channel on one booster is enough; a state without
  // modules yields false.
  for (const db::Module& m : st.Modules)
    if (m.Booster && (m.Booster->ChannelA == 1 || m.Booster->ChannelB == 1)) return true;
  return false;
}

// Works from a forecast on the stored state, before the command is sent. Losing the main track is
// noted with the halt part; the power flag goes off only when no channel is forecast to stay on.
// True means the flag was reported off, which the caller must correct if the command then fails.
bool kanalAusVorab(Server& s, const std::string& itf, int64_t addr, int64_t a, int64_t b) {
  StatePtr st = gespeichert(s, itf).first;
  const bus::Vorhersage v = bus::nachKanalbefehl(st.get(), addr, a, b);
  if (!v.hauptgleis) {
    s.betriebshalt().ausGenHoch({itf});
    einschaltStand& e = s.betriebshalt().einschalten;
    // A lock of its own, released at the end of this block and so not held during
    // injectTrackPower.
    base::MutexLock lock(e.mu);
    e.hauptAus[itf] = s.clock().now();
  }
  // Reports nothing but off: power on is reported only from a state the boosters have returned.
  if (!v.irgendEin) s.weichen().injectTrackPower(itf, false);
  return !v.irgendEin;
}

void boosterStandNachziehen(Server& s, const db::Client& client, const project::Interface& itf) {
  StatePtr alt = gespeichert(s, itf.ID).first;
  // Without known modules there is nothing to refresh, and the power flag stays as reported.
  if (!alt) return;
  const db::Endpoint ep{
      .Host = itf.Host, .Port = static_cast<int>(itf.Port), .Transport = itf.Transport};
  auto [neu, fehler] = aufgefrischt(client, ep, *alt);
  auto geteilt = std::make_shared<const db::State>(std::move(neu));
  speichern(s, itf.ID, geteilt);
  // Only a complete read is recorded, since after a failed one the copy may still hold earlier
  // values. The power flag is set in both cases.
  if (!fehler) s.bus().recordBoosterState(itf.ID, *geteilt);
  s.weichen().injectTrackPower(itf.ID, boosterKanalEin(*geteilt));
}

}  // namespace talvor::server
