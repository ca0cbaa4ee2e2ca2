// The room light: every LED module of a node device runs one of its three day curves or is
// off, chosen per device by switching its room-light nodes. The choice is kept in the project
// and set again whenever the device comes online.
#include <algorithm>

#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/pravik/bearbeiten.h"
#include "server/projekt/lauf.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// Bounds a whole POST, however many devices it switches one after another; at start,
// raumlichtStartFuer gives each device its own 20 s.
constexpr base::Duration kRaumlichtFrist = std::chrono::seconds(20);
// Curves run from 1 to 3; 0 means off and is sent to the nodes as their state like the others.
constexpr int64_t kKurven = 3;

// The curve is optional so that a body without it can be told from curve 0, which switches the
// light off.
struct raumlichtKoerper {
  std::string id;
  std::optional<int64_t> kurve;
};
TALVOR_JSON_FIELDS(raumlichtKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(kurve, "kurve"));

struct raumlichtListe {
  bool ok = true;
  json::List<raumlichtGeraet> geraete;
  bool laeuft = false;
};
TALVOR_JSON_FIELDS(raumlichtListe, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(geraete, "geraete"),
                   TALVOR_FIELD(laeuft, "laeuft"));

// The counts cover only the devices switched by this request, while the list holds every
// room-light device, offline ones included.
struct raumlichtAntwort {
  bool ok = true;
  int64_t geraete = 0;
  int64_t leds = 0;
  int64_t fehler = 0;
  json::List<raumlichtGeraet> liste;
};
TALVOR_JSON_FIELDS(raumlichtAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(geraete, "geraete"),
                   TALVOR_FIELD(leds, "leds"), TALVOR_FIELD(fehler, "fehler"),
                   TALVOR_FIELD(liste, "liste"));

bool hat(const std::vector<std::string>& liste, std::string_view w) {
  return std::find(liste.begin(), liste.end(), w) != liste.end();
}

// A name of blanks only counts as empty, so the host is shown instead.
std::string anzeigeName(const project::Interface& itf) {
  const std::string name(base::trimSpace(itf.Name));
  return name.empty() ? itf.Host : name;
}

}  // namespace

// Copies the matching interfaces and their online state under the central lock; an empty id
// matches all. The configurer finder is asked only after the lock is released, so the result is a
// snapshot and the project may have changed by the time it is used.
std::vector<Pravik::raumlichtKandidat> Pravik::raumlichtKandidaten(const std::string& id) {
  std::vector<raumlichtKandidat> alle;
  {
    base::MutexLock lock(s_.mu);
    const std::map<std::string, InterfaceRuntime>& st = s_.treiber().statusesLocked();
    for (const project::Interface& itf : s_.project.Interfaces) {
      if (!id.empty() && itf.ID != id) continue;
      if (!itf.Enabled || !hat(itf.Capabilities, "switch")) continue;
      if (itf.DeviceID == drv::kProduktOstrel && !hat(itf.StandardFor, "switch")) continue;
      auto it = st.find(itf.ID);
      alle.push_back({itf, it != st.end() && it->second.Online});
    }
  }
  std::vector<raumlichtKandidat> aus;
  for (raumlichtKandidat& k : alle)
    if (pravikConfigurerFor(deviceFromInterface(k.itf))) aus.push_back(std::move(k));
  return aus;
}

// Touches no device: LED modules are counted from the cached node lists, as the nodes with command
// 254. The count stays -1 while no list is cached, which differs from 0, a cached list without
// such nodes. The central lock must not be held by the caller, since both calls take it.
std::vector<raumlichtGeraet> Pravik::raumlichtGeraete() {
  std::vector<raumlichtGeraet> aus;
  for (const raumlichtKandidat& k : raumlichtKandidaten("")) {
    raumlichtGeraet g{k.itf.ID, anzeigeName(k.itf), k.online, k.itf.RaumlichtKurve, -1};
    if (std::optional<std::vector<drv::PravikNode>> nodes = pravikNodesCacheLesen(k.itf.ID))
      g.leds = std::count_if(nodes->begin(), nodes->end(),
                             [](const drv::PravikNode& n) { return n.Command == 254; });
    aus.push_back(std::move(g));
  }
  return aus;
}

// Switches every node with command 254 to the curve and returns how many were switched. The first
// failing node ends the run with an error; nodes before it keep the new curve, on the device and
// in the cached list.
base::Result<int64_t> Pravik::raumlichtStellen(const base::Context& ctx, int64_t kurve,
                                               const project::Interface& itf,
                                               const std::function<int64_t()>& nachZug) {
  const drv::Device dev = deviceFromInterface(itf);
  std::shared_ptr<drv::pravikSwitcher> sw = pravikSwitcherFor(dev);
  if (!sw) return base::fail("kein Pravik-Vortell");
  // The same turn as the node editing: nothing moves the nodes while they are switched.
  base::Result<pvKnotenZug> zug = knotenZugNehmen(ctx, itf.ID);
  if (!zug) return base::fail(zug.error());
  // Must come after the turn is taken: waiting for it can last, and the hook may replace the curve
  // by what holds now. A negative curve ends here with 0 nodes, before any list is read.
  if (nachZug) kurve = nachZug();
  if (kurve < 0) return 0;
  base::Result<pravikListe> liste = pravikListeLesenVoll(ctx, itf.ID, sw, false, dev);
  if (!liste) return base::fail(liste.error());
  int64_t gestellt = 0;
  for (const drv::PravikNode& n : liste->nodes) {
    if (n.Command != 254) continue;
    base::Result<void> s = s_.weichen().pvKnotenSenden(
        n.Address, kurve, "", [&] { return sw->SetNode(ctx, dev, n.Address, kurve); }, dev);
    if (!s) return base::fail(s.error());
    // Only after a successful send, so the cached list never shows a curve the device refused.
    pravikKnotenZustandSetzen(itf.ID, n.Address, kurve);
    ++gestellt;
  }
  return gestellt;
}

// Stores the curve for all candidates first, then switches those online. An offline device thus
// keeps the choice for its next start. A failing device is logged and counted but does not stop
// the rest: with one device offline, one failing and one with 4 LED modules the result is 1
// device, 4 LEDs, 1 error.
base::Result<raumlichtZahlen> Pravik::raumlichtSetzen(const base::Context& ctx,
                                                      const std::string& id, int64_t kurve) {
  if (kurve < 0 || kurve > kKurven)
    return base::fail(base::sprintf("Die Kurve muss 0 (aus) bis %d sein.", kKurven));
  std::vector<raumlichtKandidat> kandidaten = raumlichtKandidaten(id);
  if (kandidaten.empty()) {
    // With no id, having no devices is a success with zero counts; a given id that matches nothing
    // is an error.
    if (id.empty()) return raumlichtZahlen{};
    return base::fail("Kein Pravik-Vortell mit dieser Kennung.");
  }
  {
    base::MutexLock lock(s_.mu);
    // Matched again by id, because the candidates are copies and the interfaces may have changed
    // since they were taken.
    for (project::Interface& itf : s_.project.Interfaces)
      if (std::any_of(kandidaten.begin(), kandidaten.end(),
                      [&](const raumlichtKandidat& k) { return k.itf.ID == itf.ID; }))
        itf.RaumlichtKurve = kurve;
  }
  // Runs after the lock's scope has ended, and only when the hook is filled.
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  raumlichtZahlen z;
  for (const raumlichtKandidat& k : kandidaten) {
    if (!k.online) continue;
    base::Result<int64_t> n = raumlichtStellen(ctx, kurve, k.itf);
    if (!n) {
      s_.logf("Raumlicht an %s: Kurve %d nicht gestellt — %v", anzeigeName(k.itf), kurve,
              n.error());
      ++z.fehler;
      continue;
    }
    ++z.geraete;
    z.leds += *n;
  }
  return z;
}

// A stored curve outside 1 to 3 returns early, so a device set to 0 is not switched off again
// here.
void Pravik::raumlichtStartFuer(const std::string& roh) {
  const std::string id(base::trimSpace(roh));
  std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("switch", id);
  if (id.empty() || !itf || itf->RaumlichtKurve < 1 || itf->RaumlichtKurve > kKurven) return;
  if (!pravikConfigurerFor(deviceFromInterface(*itf))) return;
  // No request stands behind this call, so the deadline is its only bound; it also covers the wait
  // for the turn.
  base::WithCancel frist = base::withDeadline(base::Context::background(),
                                              s_.clock().now().add(kRaumlichtFrist), s_.clock());
  // The stored curve is read once the turn is held: a choice made meanwhile wins.
  int64_t kurve = itf->RaumlichtKurve;
  base::Result<int64_t> n = raumlichtStellen(frist.ctx, kurve, *itf, [&] {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == id)
        kurve = i.RaumlichtKurve >= 1 && i.RaumlichtKurve <= kKurven ? i.RaumlichtKurve : -1;
    return kurve;
  });
  frist.cancel();
  // The hook found the choice withdrawn meanwhile, so nothing was sent and nothing is logged. If
  // the turn was never obtained, the curve is still positive and the error below is logged.
  if (kurve < 0) return;
  if (!n) {
    s_.logf("Raumlicht an %s: Kurve %d nicht gestellt — %v", anzeigeName(*itf), kurve, n.error());
    return;
  }
  s_.logf("Raumlicht an %s: Kurve %d auf %d LED-Modul(e) gestellt.", anzeigeName(*itf), kurve, *n);
}

// Devices follow one another, so a slow one delays those after it.
void Pravik::raumlichtStartAlle() {
  for (const raumlichtKandidat& k : raumlichtKandidaten(""))
    if (k.online) raumlichtStartFuer(k.itf.ID);
}

void Pravik::handleRaumlicht(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "POST") {
    raumlichtKoerper k;
    const base::Result<void> koerper = koerperLesen(r, k);
    if (koerperZuGross(w, koerper)) return;
    if (!koerper || !k.kurve) return textAntwort(w, 400, "kurve fehlt");
    base::WithCancel frist =
        base::withDeadline(r.context(), s_.clock().now().add(kRaumlichtFrist), s_.clock());
    base::Result<raumlichtZahlen> z =
        raumlichtSetzen(frist.ctx, std::string(base::trimSpace(k.id)), *k.kurve);
    if (!z) {
      frist.cancel();
      return textAntwort(w, 400, z.error().message());
    }
    // Built after the switching, so the list carries the curves just stored. The answer is ok even
    // when single devices failed; the error count tells.
    raumlichtAntwort a{true, z->geraete, z->leds, z->fehler,
                       json::List<raumlichtGeraet>(raumlichtGeraete())};
    a.liste.setNotNull();
    writeJSON(w, a);
    frist.cancel();
    return;
  }
  if (r.method != "GET" && r.method != "HEAD") return methodeNichtErlaubt(w);
  // An unfilled hook reads as not running.
  raumlichtListe a{true, json::List<raumlichtGeraet>(raumlichtGeraete()),
                   nachbarn.modellzeitLaeuft && nachbarn.modellzeitLaeuft()};
  a.geraete.setNotNull();
  writeJSON(w, a);
}

}  // namespace talvor::server
