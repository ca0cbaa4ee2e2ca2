// Light outputs: switching one output, the stored states and their broadcast, the two light
// routes, outside switching and the start state of an interface that came online.
#include "server/licht/licht.h"

#include <algorithm>

#include "base/http/handler.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/buehne/mfx_ansicht.h"
#include "server/follower/follower.h"
#include "server/pravik/pravik.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "server/zubehoer/zubehoer.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

TALVOR_JSON_FIELDS(LichtStand, TALVOR_FIELD(On, "on"), TALVOR_FIELD(Aspekt, "aspekt"),
                   TALVOR_FIELD(Um, "um"), TALVOR_FIELD(Quelle, "quelle"));

namespace {

// One fixed length for each light pulse, unlike the uncouplers, whose length comes from the plan.
constexpr base::Duration kLichtPuls = std::chrono::milliseconds(250);
// The route's own bound: a silent station or a full node funnel must not hold the request.
constexpr base::Duration kLichtFrist = std::chrono::seconds(5);

struct lichtStandAntwort {
  json::Map<std::string, LichtStand> stand = json::Map<std::string, LichtStand>::makeEmpty();
};
TALVOR_JSON_FIELDS(lichtStandAntwort, TALVOR_FIELD(stand, "stand"));

struct lichtFollower {
  std::string kind = "licht";
  json::Map<std::string, LichtStand> stand = json::Map<std::string, LichtStand>::makeEmpty();
};
TALVOR_JSON_FIELDS(lichtFollower, TALVOR_FIELD(kind, "kind"), TALVOR_FIELD(stand, "stand"));
// The wrapper gives the message its outer key: {"follower":{"kind":"licht","stand":{...}}}.
struct lichtFollowerHuelle {
  lichtFollower follower;
};
TALVOR_JSON_FIELDS(lichtFollowerHuelle, TALVOR_FIELD(follower, "follower"));

struct lichtSchaltenKoerper {
  std::string objekt;
  std::string addr;
  // Optional, so that a missing value differs from false or 0: an aspekt of 0 that was sent means
  // off and overrides on.
  std::optional<bool> on;
  std::optional<int64_t> aspekt;
};
TALVOR_JSON_FIELDS(lichtSchaltenKoerper, TALVOR_FIELD(objekt, "objekt"), TALVOR_FIELD(addr, "addr"),
                   TALVOR_FIELD(on, "on"), TALVOR_FIELD(aspekt, "aspekt"));

struct lichtSchaltenAntwort {
  bool ok = true;
  std::string schluessel;
  LichtStand stand;
};
TALVOR_JSON_FIELDS(lichtSchaltenAntwort, TALVOR_FIELD(ok, "ok"),
                   TALVOR_FIELD(schluessel, "schluessel"), TALVOR_FIELD(stand, "stand"));

bool hat(const std::vector<std::string>& l, std::string_view w) {
  return std::find(l.begin(), l.end(), w) != l.end();
}

}  // namespace

Licht::Licht(Server& s) : s_(s) {}
Licht::~Licht() = default;

void Licht::aufgabe(std::function<void(base::Context)> fn) {
  // A stopped part starts nothing more.
  if (aufgaben_.context().err()) return;
  (void)aufgaben_.tryGo(std::move(fn));
}

void Licht::start() {
  aufgabe([this](base::Context ctx) { zeitSchleife(ctx); });
}

void Licht::stop() { aufgaben_.stop(); }

void Licht::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/licht", [this](http::ResponseWriter& w, http::Request& r) { handleLicht(w, r); });
  mux.handle("/api/licht/schalten",
             [this](http::ResponseWriter& w, http::Request& r) { handleLichtSchalten(w, r); });
  mux.handle("/api/entkuppler/ausloesen", [this](http::ResponseWriter& w, http::Request& r) {
    handleEntkupplerAusloesen(w, r);
  });
}

// The slots hold lambdas on this object, so it must outlive their use. Those ending in Locked are
// called with the central lock held and assert it; the others must be called without it, or run
// their work as a task that takes the lock itself.
void Licht::anschliessen() {
  WeichenNachbarn& w = s_.weichen().nachbarn;
  w.lichtVonAussen = [this](const std::string& itf, const std::string& proto, int64_t adresse,
                            int64_t wert) { lichtVonAussen(itf, proto, adresse, wert); };
  // The snapshot builder holds the central lock (checked at run time).
  w.tasterDirektStandLocked = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return tasterDirektStandLocked();
  };
  HardwareNachbarn& h = s_.hardware().nachbarn;
  // The runs are tasks of this part, so that its stop ends them.
  h.lichtStartFuer = [this](const std::string& id) {
    aufgabe([this, id](base::Context) { lichtStartFuer(id); });
  };
  h.lichtStartAlle = [this] {
    aufgabe([this](base::Context) { lichtStartAlle(); });
  };
  // The mfx devices' address check sees the lights; it runs under the central lock.
  s_.zubehoer().nachbarn.lichtAusgaengeLocked = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    std::vector<zubehoerLichtAusgang> aus;
    for (const auto& [key, l] : lichtAusgaengeLocked())
      aus.push_back({.Name = l.Name,
                     .ObjektName = l.ObjektName,
                     .InterfaceID = l.InterfaceID,
                     .Proto = l.Proto,
                     .Adresse = l.Adresse});
    return aus;
  };
}

// --- Outputs and states ---

// The driver part guards its tables with the same central lock, which the analysis cannot equate
// through its own server reference; checked at run time instead.
std::string Licht::standardSchaltZentraleLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  return s_.treiber().standardInterfaceIDLocked("switch");
}

std::map<std::string, lichtAusgang> Licht::lichtAusgaengeLocked() {
  // Without a plan there are no lights, and the standard station is not asked for.
  if (s_.project.TrackPlan.Model.isNull()) return {};
  std::map<std::string, lichtAusgang> aus = lichtAusgaengeAus(s_.project.TrackPlan.Model);
  // "Standard" in the plan is the standard switching station.
  const std::string standard = standardSchaltZentraleLocked();
  // An id of blanks counts as empty too. If there is no standard station the id stays empty, which
  // handleLichtSchalten refuses.
  for (auto& [key, a] : aus)
    if (base::trimSpace(a.InterfaceID).empty()) a.InterfaceID = standard;
  return aus;
}

// Starts the switching and returns its description with a channel that signals the end. A node
// takes aspekt and ignores on; an accessory takes on and ignores aspekt. With AnAusgang "gruen",
// on = true compares false with true and gives state 0, green; on = false gives 1, red. The stored
// light state is not touched: callers set it after success.
base::Result<std::pair<std::string, base::Chan<base::Unit>>> Licht::lichtSchaltenEin(
    const base::Context& ctx, bool on, int64_t aspekt, const drv::Device& dev,
    const lichtAusgang& a) {
  if (a.Proto == "pv") {
    std::shared_ptr<drv::pravikSwitcher> sw = s_.pravik().pravikSwitcherFor(dev);
    if (!sw) return base::fail("die Zentrale kann keine Knoten schalten");
    base::Result<void> r = s_.weichen().pvKnotenSenden(
        a.Adresse, aspekt, "", [&] { return sw->SetNode(ctx, dev, a.Adresse, aspekt); }, dev);
    if (!r) return base::fail(r.error());
    s_.pravik().pravikNodesCacheVerwerfenMit(a.InterfaceID, false);
    // A node has no pulse to wait for. The channel is closed at once, so a receive on it returns
    // immediately and callers need no special case.
    base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(0);
    fertig.close();
    return std::pair{base::sprintf("Pravik-Vortell Knoten %d → Aspekt %d", a.Adresse + 1, aspekt),
                     fertig};
  }
  std::shared_ptr<drv::AccessoryController> ctl =
      drv::MatchAccessory(s_.treiber().registry().get(), dev);
  if (!ctl) return base::fail("die Zentrale kann kein Zubehör schalten");
  // The side named by AnAusgang switches the light on, the other one off.
  const int64_t zustand = (a.AnAusgang == "rot") == on ? 1 : 0;
  // Copied into the callback, because the OFF may fail after a is gone.
  const std::string label = a.bezeichnung();
  base::Result<base::Chan<base::Unit>> puls = s_.weichen().zubehoerPulsEin(
      ctx, ctl, kLichtPuls, nullptr,
      [this, label](const base::Error& e) {
        s_.logf("Licht %s: Puls-Aus fehlgeschlagen: %v", label, e);
      },
      dev, drv::AccessoryCommand{.Address = a.Adresse, .Protocol = a.Proto, .State = zustand});
  if (!puls) return base::fail(puls.error());
  s_.weichen().injectAccessory(dev.ID, a.Proto, "", a.Adresse, zustand);
  return std::pair{base::sprintf("%s Adresse %d %s", protoGross(a.Proto), a.Adresse,
                                 zustand == 1 ? "rot" : "grün"),
                   *puls};
}

// The blocking form: it returns when the pulse is over, so that the lights of a start run are
// switched one after another.
base::Result<std::string> Licht::lichtSchalten(const base::Context& ctx, bool on, int64_t aspekt,
                                               const drv::Device& dev, const lichtAusgang& a) {
  auto r = lichtSchaltenEin(ctx, on, aspekt, dev, a);
  if (!r) return base::fail(r.error());
  // The pulse ends within its own bound: its OFF has a time-out of its own.
  base::select(base::recvCase(r->second));
  return r->first;
}

// Stores the state, then sends the whole table to the followers. The table is copied under the
// lock and broadcast after it is released, so a slow broadcast does not hold up others. The
// central lock must not be held by the caller.
LichtStand Licht::lichtStandSetzen(const std::string& key, bool on, int64_t aspekt,
                                   const std::string& quelle) {
  LichtStand st{on, aspekt, base::formatClock(s_.clock().now().local()), quelle};
  std::map<std::string, LichtStand> kopie;
  {
    base::MutexLock lock(s_.mu);
    lichtStand_[key] = st;
    kopie = lichtStand_;
  }
  followerBroadcastLicht(kopie);
  return st;
}

// Sends the full table rather than a change, so a receiver that missed a message is complete again
// with the next one. If the table cannot be turned into JSON, nothing is sent.
void Licht::followerBroadcastLicht(const std::map<std::string, LichtStand>& stand) {
  lichtFollowerHuelle h;
  for (const auto& [k, v] : stand) h.follower.stand[k] = v;
  base::Result<std::string> text = json::marshal(h);
  if (!text) return;
  s_.follower().hub().broadcast(std::make_shared<const std::string>(std::move(*text)));
}

std::map<std::string, LichtStand> Licht::lichtStandKopie() {
  base::MutexLock lock(s_.mu);
  return lichtStand_;
}

void Licht::lichtStandLeerenLocked() { lichtStand_.clear(); }

// A light with no stored state matches no aspect, not even 0: unknown is not the same as off.
bool Licht::lichtAspektIst(const std::string& key, int64_t aspekt) {
  base::MutexLock lock(s_.mu);
  auto it = lichtStand_.find(key);
  return it != lichtStand_.end() && it->second.Aspekt == aspekt;
}

void Licht::lichtVonAussen(const std::string& itf, const std::string& proto, int64_t adresse,
                           int64_t wert) {
  std::map<std::string, lichtAusgang> alle;
  {
    // The outputs are copied out because lichtStandSetzen below takes the same lock.
    base::MutexLock lock(s_.mu);
    alle = lichtAusgaengeLocked();
  }
  // Goes on after a match, since several lights may share one address; each gets its state and its
  // own broadcast.
  for (const auto& [key, a] : alle) {
    if (a.InterfaceID != itf || a.Proto != proto || a.Adresse != adresse) continue;
    // Value 1 is red, any other value counts as green. With AnAusgang "rot", 1 means on; with
    // "gruen", 1 gives false == true, so off, and 0 gives on.
    const bool on = (base::trimSpace(a.AnAusgang) == "rot") == (wert == 1);
    lichtStandSetzen(key, on, on ? 1 : 0, "geraet");
  }
}

void Licht::handleLicht(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return methodeNichtErlaubt(w);
  lichtStandAntwort a;
  for (const auto& [k, v] : lichtStandKopie()) a.stand[k] = v;
  // States also change without a request, through outside switching or a start run, so an answer
  // kept in a cache would soon be out of date.
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, a);
}

// Checks the request against the plan, switches, and stores the state only after the start
// succeeded. The answer does not wait for the end of the pulse.
void Licht::handleLichtSchalten(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  lichtSchaltenKoerper k;
  if (!koerperLesen(w, r, k)) return;
  // Must have the same form as the keys of the output map: object and address id joined by a
  // colon.
  const std::string key =
      std::string(base::trimSpace(k.objekt)) + ":" + std::string(base::trimSpace(k.addr));
  std::optional<lichtAusgang> gefunden;
  {
    base::MutexLock lock(s_.mu);
    std::map<std::string, lichtAusgang> alle = lichtAusgaengeLocked();
    // Moved out of the local map, so that the output can be used after the lock is released.
    if (auto it = alle.find(key); it != alle.end()) gefunden = std::move(it->second);
  }
  if (!gefunden) return textAntwort(w, 404, "Licht nicht im Gleisplan");
  const lichtAusgang& a = *gefunden;
  const std::string label = a.bezeichnung();
  // Still empty here only when the light names no station and there is no standard one either.
  if (base::trimSpace(a.InterfaceID).empty())
    return writeJSONError(w, 400, "licht_ohne_zentrale",
                          label + " hat keine Zentrale — im Inspektor zuordnen.");
  // The plan's default of -1 stands for a missing address; 0 is a valid one.
  if (a.Adresse < 0)
    return writeJSONError(w, 400, "licht_ohne_adresse",
                          label + " hat keine Adresse bzw. keinen Knoten — im Inspektor zuordnen.");
  // An aspect in the request wins over on: {"on":true,"aspekt":0} switches off. With on alone,
  // true becomes aspect 1; with neither, the light goes off.
  bool on = k.on.value_or(false);
  int64_t aspekt = on ? 1 : 0;
  if (k.aspekt) {
    aspekt = *k.aspekt;
    on = aspekt != 0;
  }
  if (a.Proto == "pv") {
    // Aspects count from 0, so a node with three of them accepts 0 to 2. The check comes before
    // anything is sent.
    if (aspekt < 0 || aspekt > a.aspektZahl() - 1)
      return textAntwort(w, 400,
                         base::sprintf("Aspekt %d gibt es an diesem Knoten nicht (0..%d)", aspekt,
                                       a.aspektZahl() - 1));
  } else {
    // Accessory outputs know just on and off: a requested aspect 3 is stored as 1.
    aspekt = on ? 1 : 0;
  }
  // resolveDevice gets the writer and the error text, so nothing more is written here when no
  // device comes back.
  std::optional<drv::Device> dev =
      s_.treiber().resolveDevice(w, "switch", a.InterfaceID, "Zentrale des Lichts nicht gefunden");
  if (!dev) return;
  base::WithCancel frist = base::withTimeout(r.context(), kLichtFrist, s_.clock());
  auto ein = lichtSchaltenEin(frist.ctx, on, aspekt, *dev, a);
  // The pulse's OFF runs with a context of its own; ours only bounds the start.
  frist.cancel();
  // The stored state stays as it was, and the followers hear nothing of the failed attempt.
  if (!ein) {
    s_.logf("Licht %s: Schalten fehlgeschlagen — %v", label, ein.error());
    return textAntwort(w, 502, ein.error().message());
  }
  const LichtStand st = lichtStandSetzen(key, on, aspekt, "hand");
  s_.logf("Licht %s: %s (%s).", label, on ? "an" : "aus", ein->first);
  writeJSON(w, lichtSchaltenAntwort{true, key, st});
}

// --- Start state ---

base::Result<std::string> Licht::startSchalten(const base::Context& ctx, const drv::Device& dev,
                                               const lichtAusgang& a, bool& on, int64_t& aspekt) {
  // on and aspekt are filled before sending, so the caller can store exactly what was sent.
  if (a.Proto == "pv") {
    aspekt = a.StartAspekt;
    // An aspect the node does not have becomes 0 instead of failing the light: with four aspects,
    // a StartAspekt of 4 ends as off.
    if (aspekt < 0 || aspekt >= a.aspektZahl()) aspekt = 0;
    on = aspekt != 0;
  } else {
    on = a.StartAn;
    aspekt = on ? 1 : 0;
  }
  return lichtSchalten(ctx, on, aspekt, dev, a);
}

// Sets the lights of one station to their start state, one after another, and logs a summary. It
// blocks for the whole run and is therefore started as a task.
void Licht::lichtStartFuer(const std::string& roh) {
  const std::string id(base::trimSpace(roh));
  if (id.empty()) return;
  std::vector<lichtAusgang> behalten;
  {
    base::MutexLock lock(s_.mu);
    // Lights without an address are left out without a message, as they cannot be switched. The
    // map is a temporary, so its outputs can be moved.
    for (auto& [k, a] : lichtAusgaengeLocked())
      if (a.InterfaceID == id && a.Adresse >= 0) behalten.push_back(std::move(a));
  }
  if (behalten.empty()) return;
  std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("switch", id);
  if (!itf) return;
  const drv::Device dev = deviceFromInterface(*itf);
  // One time limit for the whole run, growing with the number of lights: four lights get 5 + 3 * 4
  // = 17 seconds together. It hangs on the group's context, so stop() also cancels the run.
  base::WithCancel frist = base::withTimeout(
      aufgaben_.context(),
      std::chrono::seconds(5) + std::chrono::seconds(3) * static_cast<int64_t>(behalten.size()),
      s_.clock());
  int64_t fertig = 0, fehler = 0;
  for (const lichtAusgang& a : behalten) {
    bool on = false;
    int64_t aspekt = 0;
    base::Result<std::string> r = startSchalten(frist.ctx, dev, a, on, aspekt);
    // One failed light does not end the run; it keeps its former stored state and is counted for
    // the summary.
    if (!r) {
      s_.logf("Licht %s: Startzustand nicht gestellt — %v", a.bezeichnung(), r.error());
      ++fehler;
      continue;
    }
    // Each success is broadcast at once, so followers see the lights change during the run.
    lichtStandSetzen(a.Schluessel, on, aspekt, "start");
    ++fertig;
  }
  frist.cancel();
  s_.logf("Beleuchtung an %s: %d Licht(er) auf den Startzustand gestellt%s.", anzeigename(*itf),
          fertig, fehler > 0 ? base::sprintf(", %d fehlgeschlagen", fehler) : std::string());
}

// Collects the ids under the lock and runs them after releasing it, because lichtStartFuer takes
// the lock itself.
void Licht::lichtStartAlle() {
  std::vector<std::string> ids;
  {
    base::MutexLock lock(s_.mu);
    const std::map<std::string, InterfaceRuntime>& st = s_.treiber().statusesLocked();
    for (const project::Interface& itf : s_.project.Interfaces) {
      auto it = st.find(itf.ID);
      // A station takes part only if it has a status, is online, is enabled and can switch.
      if (it == st.end() || !it->second.Online || !itf.Enabled || !hat(itf.Capabilities, "switch"))
        continue;
      // For this device id the ability to switch is not enough: it must also be set as standard
      // for switching.
      if (itf.DeviceID == drv::kProduktOstrel && !hat(itf.StandardFor, "switch")) continue;
      ids.push_back(itf.ID);
    }
  }
  // The stations run in turn, each with its own time limit, so a silent one delays those after it
  // but does not use up their time.
  for (const std::string& id : ids) lichtStartFuer(id);
}

}  // namespace talvor::server
