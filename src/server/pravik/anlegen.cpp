// Creating the command that drives one turnout of the plan: the device, first output and
// command type follow from the turnout's drive cable and the live module it ends on; the
// command goes to the lowest free node address under the device's node-table turn, so two
// creations at once never pick the same address.
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/pravik/bearbeiten.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// The id stays a raw JSON value because plan ids may be numbers or text; pvKennung turns either
// into text.
struct anlegenKoerper {
  json::Value weiche;
};
TALVOR_JSON_FIELDS(anlegenKoerper, TALVOR_FIELD(weiche, "weiche"));

// What the write step got done, filled even when it fails: an address of 0 or more means the
// command exists on the device.
struct geschrieben {
  int64_t adresse = -1;
  std::string typName;
};

// Reads the node list, checks and writes; the address is -1 whenever nothing was created.
base::Result<void> pvWeicheAnlegenSchreiben(const base::Context& ctx, pravikSchreibBahn& bahn,
                                            drv::pravikSwitcher& sw,
                                            const std::vector<drv::PravikCommand>& katalog,
                                            const drv::Device& dev, const pvAnlagePlan& plan,
                                            geschrieben& aus) {
  // Read here rather than taken from a cache, since the caller already holds the turn and the free
  // address must come from the current table.
  base::Result<std::vector<drv::PravikNode>> nodes = sw.NodeConfig(ctx, dev);
  if (!nodes) return base::fail(base::errorf("Kommandoliste nicht lesbar: %w", nodes.error()));
  base::Result<std::pair<int64_t, std::string>> frei = pvAnlageFrei(*nodes, katalog, plan);
  if (!frei) return base::fail(frei.error());
  aus.typName = frei->second;
  const int64_t adresse = pvFreieAdresse(*nodes);
  if (adresse < 0) return base::fail("keine freie Kommando-Adresse mehr (alle 256 belegt)");
  if (base::Result<void> s = bahn.SetNodeConfig(ctx, dev, plan.ausgang, plan.kommando, 0, adresse);
      !s)
    return base::fail(s.error());
  // Set only after the device took the command. If the name write below then fails, the caller
  // sees a created command and answers 502; failures before this point leave -1 and become 409.
  aus.adresse = adresse;
  if (!plan.name.empty())
    if (base::Result<void> s = bahn.SetNodeName(ctx, dev, adresse, plan.name); !s)
      return base::fail(
          base::errorf("Kommando %d angelegt, Name nicht geschrieben: %w", adresse + 1, s.error()));
  return {};
}

}  // namespace

void Pravik::handleWeicheAnlegen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  anlegenKoerper k;
  const base::Result<void> koerper = koerperLesen(r, k);
  if (koerperZuGross(w, koerper)) return;
  // An unreadable body and an unusable id both end as "" and share the same 400 answer.
  const std::string weiche = koerper ? std::string(base::trimSpace(pvKennung(k.weiche))) : "";
  if (weiche.empty()) return textAntwort(w, 400, "Weiche fehlt");
  const pravikBoardsTabelle boards = pravikBoardsSnapshot();
  base::Result<pvAnlagePlan> plan = base::fail("");
  {
    // The lock covers only the look into the plan model; the slow device traffic below runs
    // without it.
    base::MutexLock lock(s_.mu);
    plan = pvWeicheAnlegenPlan(s_.project.TrackPlan.Model, weiche, boards);
  }
  if (!plan) return textAntwort(w, 409, plan.error().message());
  std::optional<drv::Device> dev = pravikDevice(w, plan->itf);
  if (!dev) return;
  std::shared_ptr<drv::pravikWriter> writer = pravikWriterFor(*dev);
  std::shared_ptr<drv::pravikSwitcher> sw = pravikSwitcherFor(*dev);
  if (!writer || !sw) return textAntwort(w, 400, "Gerät kann keine Kommandos anlegen");
  const base::Context& ctx = r.context();
  const std::string& id = plan->itf;
  json::Value aus(json::Value::Object{});
  // The lambda's scope matters: on return its locals go in reverse order, so the end step runs
  // while the turn is still held, then the turn is released. Only after that is the answer written
  // and the list read again.
  pvAntwort a = [&]() -> pvAntwort {
    base::Result<pvKnotenZug> zug = knotenZugNehmen(ctx, id);
    if (!zug) return pvFehler(504, zug.error().message());
    pravikSchreibBahn bahn(writer);
    pvBahnEnde ende(*this, id, bahn);
    // The catalogue is read from the device only when none is cached, and then kept for later
    // calls.
    std::optional<std::vector<drv::PravikCommand>> katalog = pravikKatalog(id);
    if (!katalog) {
      base::Result<std::vector<drv::PravikCommand>> gelesen = sw->CommandCatalog(ctx, *dev);
      if (!gelesen)
        return pvFehler(504, "Kommando-Katalog nicht lesbar: " + gelesen.error().message());
      pravikKatalogMerken(id, *gelesen);
      katalog = std::move(*gelesen);
    }
    geschrieben g;
    base::Result<void> s = pvWeicheAnlegenSchreiben(ctx, bahn, *sw, *katalog, *dev, *plan, g);
    if (!s) {
      s_.logf("Pravik-Vortell: %s nicht angelegt: %v", plan->name, s.error());
      return pvFehler(g.adresse < 0 ? 409 : 502, s.error().message());
    }
    s_.logf("Pravik-Vortell: %s → Kommando %s auf %s angelegt (Adresse %d).", plan->name, g.typName,
            plan->wo, g.adresse + 1);
    aus["ok"] = true;
    // The client gets the address counted from 0, while the log line above counts from 1.
    aus["adresse"] = g.adresse;
    aus["ausgang"] = plan->ausgang;
    aus["kommando"] = g.typName;
    aus["name"] = plan->name;
    aus["wo"] = plan->wo;
    return pvOk();
  }();
  if (a.status != 200) return a.schreiben(w);
  // Read after the end step dropped the list, so it shows the new command.
  if (base::Result<pravikListe> liste = pravikListeLesenVoll(ctx, id, sw, true, *dev)) {
    aus["interfaceId"] = id;
    json::Value nodes, belegung;
    // Going through JSON text turns the typed records into a generic value with the same field
    // names.
    if (json::unmarshal(json::marshal(json::List<drv::PravikNode>(liste->nodes)).value_or("[]"),
                        nodes))
      aus["nodes"] = std::move(nodes);
    const std::vector<pravikBus> buses = cachedPravikBoards(id).value_or(std::vector<pravikBus>{});
    if (json::unmarshal(json::marshal(pvBelegung(buses, liste->nodes)).value_or("{}"), belegung))
      aus["belegung"] = std::move(belegung);
  }
  writeJSON(w, aus);
}

}  // namespace talvor::server
