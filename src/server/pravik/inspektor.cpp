// The node inspector's routes: bus overview and scan with the boards cache, the node list with
// its tiles and output occupation, the command catalogue, the bare node states, and switching
// one node through the lock gate and the send funnel.
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/pravik/ableitung.h"
#include "server/pravik/pravik.h"
#include "server/pravik/tor.h"
#include "server/weichen/weichen.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

struct katalogAntwort {
  bool ok = true;
  std::string interfaceId;
  int64_t count = 0;
  json::List<drv::PravikCommand> commands;
};
TALVOR_JSON_FIELDS(katalogAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(interfaceId, "interfaceId"),
                   TALVOR_FIELD(count, "count"), TALVOR_FIELD(commands, "commands"));

struct zustandEintrag {
  // The node's position in the driver's status list, counted from 0.
  int64_t address = 0;
  int64_t state = 0;
};
TALVOR_JSON_FIELDS(zustandEintrag, TALVOR_FIELD(address, "address"), TALVOR_FIELD(state, "state"));

struct zustaendeAntwort {
  bool ok = true;
  std::string interfaceId;
  int64_t count = 0;
  json::List<zustandEintrag> nodes;
};
TALVOR_JSON_FIELDS(zustaendeAntwort, TALVOR_FIELD(ok, "ok"),
                   TALVOR_FIELD(interfaceId, "interfaceId"), TALVOR_FIELD(count, "count"),
                   TALVOR_FIELD(nodes, "nodes"));

// Only these exact spellings count as yes; "TRUE", "on" or a missing parameter count as no.
bool jaWert(std::string_view v) {
  v = base::trimSpace(v);
  return v == "1" || v == "true" || v == "ja";
}

}  // namespace

// The handlers keep a pointer to this object, so it has to outlive every request the mux can still
// deliver.
void Pravik::registerInspektorRoutes(http::ServeMux& mux) {
  auto route = [&](const char* pfad, void (Pravik::*h)(http::ResponseWriter&, http::Request&)) {
    mux.handle(pfad, [this, h](http::ResponseWriter& w, http::Request& r) { (this->*h)(w, r); });
  };
  route("/api/pravik/boards", &Pravik::handleBoards);
  route("/api/pravik/scan", &Pravik::handleScan);
  route("/api/pravik/nodeconfig", &Pravik::handleNodeConfig);
  route("/api/pravik/commands", &Pravik::handleCommands);
  route("/api/pravik/nodes", &Pravik::handleNodes);
  route("/api/pravik/switch", &Pravik::handleSwitch);
  route("/api/pravik/bus/apply", &Pravik::handleBusApply);
}

// Replaces the device's whole entry. Callers therefore hand over the full bus list, which
// pravikScanBuses builds even when only one bus was scanned.
void Pravik::cachePravikBoards(const std::string& id, std::vector<pravikBus> buses) {
  {
    base::MutexLock lock(pravikMu_);
    pravikBoards_[id] = std::move(buses);
  }
  // Called after the lock's scope has ended, so that the callback may itself use the boards cache,
  // whose accessors take pravikMu_.
  if (nachbarn.pvWeichenAnstossen) nachbarn.pvWeichenAnstossen();
}

// Returns a copy, which the caller may move from or change without the lock. No value means
// nothing is cached; an empty list would be a cached result.
std::optional<std::vector<pravikBus>> Pravik::cachedPravikBoards(const std::string& id) {
  base::MutexLock lock(pravikMu_);
  auto it = pravikBoards_.find(id);
  if (it == pravikBoards_.end()) return std::nullopt;
  return it->second;
}

pravikBoardsTabelle Pravik::pravikBoardsSnapshot() {
  base::MutexLock lock(pravikMu_);
  return pravikBoards_;
}

// The next handleBoards then scans the device again, and a scan of a single bus has no other buses
// to reuse and reads them all.
void Pravik::pravikBoardsVerwerfen(const std::string& id) {
  base::MutexLock lock(pravikMu_);
  pravikBoards_.erase(id);
}

// Gives one entry per bus of the device's layout, in layout order. bus = 0 scans all of them; a
// positive number scans that bus and takes the others from the cache where possible. It stores
// nothing itself: the callers cache the result.
base::Result<std::vector<pravikBus>> Pravik::pravikScanBuses(const base::Context& ctx, bool force,
                                                             int64_t bus, const drv::Device& dev) {
  std::shared_ptr<drv::pravikBusScanner> scanner = pravikBusScannerFor(dev);
  if (!scanner) return base::fail("Gerät unterstützt keinen Bus-Scan");
  std::vector<drv::PravikBusInfo> layout = scanner->BusLayout(ctx, dev);
  // A driver that reports no layout is treated as having a fast bus 1 with up to 12 modules and a
  // bus 2 with up to 48 that is not fast.
  if (layout.empty()) layout = {{1, true, 12}, {2, false, 48}};
  std::optional<std::vector<pravikBus>> alt = cachedPravikBoards(dev.ID);
  std::vector<pravikBus> aus;
  for (const drv::PravikBusInfo& info : layout) {
    // Example: bus = 2 with both buses cached copies bus 1 and scans only bus 2. Without a cache,
    // or when bus 1 is not in it, bus 1 is scanned as well, so the result has no gap.
    if (bus > 0 && info.Nr != bus && alt) {
      auto it = std::find_if(alt->begin(), alt->end(),
                             [&](const pravikBus& b) { return b.Bus == info.Nr; });
      if (it != alt->end()) {
        aus.push_back(*it);
        continue;
      }
    }
    base::Result<drv::BusBeide> beide = scanner->BusScanBoth(ctx, dev, info.Nr, force);
    // One failed bus discards the buses already read in this run; the callers return without
    // caching, and the earlier entry stays.
    if (!beide) return base::fail(beide.error());
    // The live and the stored list can differ in length, and names are needed for both. Example: 3
    // live and 5 stored modules ask for 5 names.
    const size_t n = std::max(beide->live.size(), beide->gespeichert.size());
    if (n > 0) {
      std::vector<std::string> namen =
          scanner->BoardNames(ctx, dev, info.Nr, static_cast<int64_t>(n));
      auto benennen = [&](std::vector<drv::BusModule>& liste) {
        for (drv::BusModule& m : liste) {
          // Module addresses start at 1, the name list at 0: address 1 takes namen[0]. A module
          // beyond the list, or with an empty name there, keeps the name it came with.
          const int64_t i = m.Address - 1;
          if (i >= 0 && i < static_cast<int64_t>(namen.size()) &&
              !namen[static_cast<size_t>(i)].empty())
            m.Name = namen[static_cast<size_t>(i)];
        }
      };
      benennen(beide->live);
      benennen(beide->gespeichert);
    }
    pravikBus b;
    b.Bus = info.Nr, b.Fast = info.Fast, b.MaxLen = info.MaxLen;
    // The lists are moved out, so counting and naming must be finished before this point.
    b.Live = std::move(beide->live);
    b.Stored = std::move(beide->gespeichert);
    b.Live.setNotNull();
    b.Stored.setNotNull();
    b.Synced = beide->gleich;
    aus.push_back(std::move(b));
  }
  return aus;
}

// Answers from the cache when it can and otherwise scans every bus without force. After a failed
// scan nothing is cached, so the next request tries again.
void Pravik::handleBoards(http::ResponseWriter& w, http::Request& r) {
  const std::string id(base::trimSpace(r.query().get("id")));
  std::optional<drv::Device> dev = pravikDevice(w, id);
  if (!dev) return;
  std::optional<std::vector<pravikBus>> buses = cachedPravikBoards(id);
  if (!buses) {
    base::Result<std::vector<pravikBus>> scan = pravikScanBuses(r.context(), false, 0, *dev);
    if (!scan) {
      s_.logf("Pravik Bus-Scan (%s) fehlgeschlagen: %v", id, scan.error());
      return textAntwort(w, 504, scan.error().message());
    }
    // Stores a copy, because the result itself is moved into the answer just below.
    cachePravikBoards(id, *scan);
    buses = std::move(*scan);
  }
  writeJSON(w, pravikBusAntwort{true, id, std::move(*buses)});
}

// Goes to the device even when boards are cached; the cache only fills in the buses that were not
// asked for.
void Pravik::handleScan(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  const http::Values q = r.query();
  const std::string id(base::trimSpace(q.get("id")));
  const bool force = q.get("force") == "1";
  // Missing, malformed, zero and negative numbers all lead to a scan of every bus, since
  // pravikScanBuses singles one out only above 0.
  const int64_t bus = base::parseDecimal(q.get("bus")).value_or(0);
  std::optional<drv::Device> dev = pravikDevice(w, id);
  if (!dev) return;
  base::Result<std::vector<pravikBus>> scan = pravikScanBuses(r.context(), force, bus, *dev);
  if (!scan) {
    s_.logf("Pravik Bus-Scan (%s, force=%v, bus=%d) fehlgeschlagen: %v", id, force, bus,
            scan.error());
    return textAntwort(w, 504, scan.error().message());
  }
  cachePravikBoards(id, *scan);
  writeJSON(w, pravikBusAntwort{true, id, std::move(*scan)});
}

void Pravik::handleNodeConfig(http::ResponseWriter& w, http::Request& r) {
  const http::Values q = r.query();
  const std::string id(base::trimSpace(q.get("id")));
  std::optional<drv::Device> dev = pravikDevice(w, id);
  if (!dev) return;
  std::shared_ptr<drv::pravikSwitcher> sw = pravikSwitcherFor(*dev);
  if (!sw) return textAntwort(w, 400, "Gerät kann keine Knoten schalten");
  const bool fresh = jaWert(q.get("fresh"));
  base::Result<pravikListe> liste = pravikListeLesenVoll(r.context(), id, sw, fresh, *dev);
  if (!liste) {
    s_.logf("Pravik NodeConfig (%s) fehlgeschlagen: %v", id, liste.error());
    return textAntwort(w, 504, liste.error().message());
  }
  // Built by hand rather than from a struct because some keys appear only in certain cases.
  json::Value aus(json::Value::Object{});
  aus["ok"] = true;
  aus["interfaceId"] = id;
  aus["count"] = static_cast<int64_t>(liste->nodes.size());
  aus["nodes"] = pvKachelnJSON(pvKachelnMitSperre(s_, dev->ID, liste->nodes));
  // Takes only what is cached and starts no bus scan. Without boards the occupation is worked out
  // from the nodes and an empty bus list.
  std::optional<std::vector<pravikBus>> boards = cachedPravikBoards(id);
  json::Value belegung;
  // Goes through JSON text to turn the typed result into a json::Value. If writing or parsing
  // fails, an empty object takes its place and the node list is still answered.
  if (!json::unmarshal(
          json::marshal(pvBelegung(boards.value_or(std::vector<pravikBus>{}), liste->nodes))
              .value_or("{}"),
          belegung))
    belegung = json::Value(json::Value::Object{});
  // Text such as null parses without error but is no object; readers of "belegung" get an object
  // in every case.
  if (!belegung.isObject()) belegung = json::Value(json::Value::Object{});
  aus["belegung"] = std::move(belegung);
  // "cached" is sent only as true and "voll" only as false; a missing key means the list was read
  // anew, or is complete.
  if (liste->cached) aus["cached"] = true;
  if (!liste->complete) aus["voll"] = false;
  writeJSON(w, aus);
}

// The catalogue is read from the device once and then served from pravikCatalog_. The switcher is
// needed only for that read, so a cached catalogue is answered without it.
void Pravik::handleCommands(http::ResponseWriter& w, http::Request& r) {
  const std::string id(base::trimSpace(r.query().get("id")));
  std::optional<drv::Device> dev = pravikDevice(w, id);
  if (!dev) return;
  std::optional<std::vector<drv::PravikCommand>> katalog;
  {
    // The lock covers just the lookup and is not held during the device read. Two first requests
    // may therefore both read the catalogue; the one that stores last stays.
    base::MutexLock lock(pravikMu_);
    if (auto it = pravikCatalog_.find(id); it != pravikCatalog_.end()) katalog = it->second;
  }
  if (!katalog) {
    std::shared_ptr<drv::pravikSwitcher> sw = pravikSwitcherFor(*dev);
    if (!sw) return textAntwort(w, 400, "Gerät hat keinen Kommando-Katalog");
    base::Result<std::vector<drv::PravikCommand>> gelesen = sw->CommandCatalog(r.context(), *dev);
    if (!gelesen) {
      s_.logf("Pravik Kommando-Katalog (%s) fehlgeschlagen: %v", id, gelesen.error());
      return textAntwort(w, 504, gelesen.error().message());
    }
    {
      base::MutexLock lock(pravikMu_);
      // Copied here because the result is moved from right after.
      pravikCatalog_[id] = *gelesen;
    }
    katalog = std::move(*gelesen);
  }
  // The size is taken before the list is moved: elements of a braced initialiser are evaluated
  // from left to right.
  katalogAntwort a{true, id, static_cast<int64_t>(katalog->size()), std::move(*katalog)};
  a.commands.setNotNull();
  writeJSON(w, a);
}

void Pravik::handleNodes(http::ResponseWriter& w, http::Request& r) {
  const std::string id(base::trimSpace(r.query().get("id")));
  std::optional<drv::Device> dev = pravikDevice(w, id);
  if (!dev) return;
  std::shared_ptr<drv::pravikSwitcher> sw = pravikSwitcherFor(*dev);
  if (!sw) return textAntwort(w, 400, "Gerät kann keine Knoten schalten");
  base::Result<std::vector<int64_t>> states = sw->NodeStatus(r.context(), *dev);
  if (!states) {
    s_.logf("Pravik NodeStatus (%s) fehlgeschlagen: %v", id, states.error());
    return textAntwort(w, 504, states.error().message());
  }
  zustaendeAntwort a{true, id, static_cast<int64_t>(states->size()), {}};
  a.nodes.setNotNull();
  // The driver gives bare states, and the index serves as the address. Example: states 0 and 3
  // become address 0 with state 0 and address 1 with state 3.
  for (size_t i = 0; i < states->size(); ++i)
    a.nodes.push_back({static_cast<int64_t>(i), (*states)[i]});
  writeJSON(w, a);
}

// The order matters: the input is checked, the lock gate asked, the command sent, and only then is
// the turnout recorded and the node cache dropped.
void Pravik::handleSwitch(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  const http::Values q = r.query();
  const std::string id(base::trimSpace(q.get("id")));
  // A missing or malformed number must not move node 0: refused, nothing sent.
  const std::string addrText(base::trimSpace(q.get("addr")));
  const std::string stateText(base::trimSpace(q.get("state")));
  // parseDecimal gives no value for unusable text, which keeps a bad address apart from a real 0;
  // the state below is treated the same way.
  std::optional<int64_t> addr = base::parseDecimal(addrText);
  if (!addr) return textAntwort(w, 400, "ungültige Knoten-Adresse „" + addrText + "“");
  std::optional<int64_t> state = base::parseDecimal(stateText);
  if (!state) return textAntwort(w, 400, "ungültiger Zustand „" + stateText + "“");
  const bool erzwingen = jaWert(q.get("erzwingen"));
  const std::string grund(base::trimSpace(q.get("grund")));
  std::optional<drv::Device> dev = pravikDevice(w, id);
  if (!dev) return;
  std::shared_ptr<drv::pravikSwitcher> sw = pravikSwitcherFor(*dev);
  if (!sw) return textAntwort(w, 400, "Gerät kann keine Knoten schalten");
  // The driver's range refusals word these too; checked here so the gate asks nothing for them.
  if (*addr < 0 || *addr > 255)
    return textAntwort(w, 400, base::sprintf("ungültige Knoten-Adresse %d (0..255)", *addr));
  if (*state < 0 || *state > 15)
    return textAntwort(w, 400, base::sprintf("ungültiger Zustand %d (0..15)", *state));

  pvTorErgebnis tor = pvKnotenTor(s_, w, dev->ID, *addr, *state, erzwingen, grund);
  // The gate was given the response writer and has answered a refusal itself; writing here would
  // add a second answer.
  if (!tor.durch) return;
  // Empty when no turnout belongs to this node; otherwise the first hit stands for all of them in
  // the send.
  const std::string ersteWeiche = tor.treffer.empty() ? "" : tor.treffer[0].id;
  const base::Context ctx = r.context();
  // pvKnotenSenden receives the device write as a callback and decides when it runs. The callback
  // captures by reference, so it must not be kept beyond this handler.
  base::Result<void> gesendet = s_.weichen().pvKnotenSenden(
      *addr, *state, ersteWeiche, [&]() { return sw->SetNode(ctx, *dev, *addr, *state); }, *dev);
  // Returns before any bookkeeping: a failed send records no turnout as set and leaves the node
  // cache alone.
  if (!gesendet) {
    s_.logf("Pravik Schalten (%s Adr %d Zust %d) fehlgeschlagen: %v", id, *addr, *state,
            gesendet.error());
    return textAntwort(w, 400, gesendet.error().message());
  }
  // Locks left in the result of a passed gate mean that the switching was forced; the flag in the
  // request alone does not lead here.
  if (!tor.sperren.empty()) {
    pvErzwungenGestellt(s_, dev->ID, *addr, *state, tor.treffer, tor.sperren);
  } else {
    pvKnotenWeicheGestellt(s_, dev->ID, *addr, tor.treffer);
  }
  s_.logf("Pravik geschaltet (%s): Knoten %d → Zustand %d", id, *addr, *state);
  // The cached list still holds the state from before the switch, so the next read has to fetch it
  // again.
  pravikNodesCacheVerwerfenMit(id, false);
  json::Value a(json::Value::Object{});
  a["ok"] = true;
  a["address"] = *addr;
  a["state"] = *state;
  if (!tor.sperren.empty()) {
    a["erzwungen"] = true;
    // Turnout, reason and kind come from the first lock only, while "betroffen" gathers the trains
    // of all locks.
    a["weiche"] = tor.sperren[0].weiche;
    a["grund"] = tor.sperren[0].Satz;
    a["sperreArt"] = tor.sperren[0].Art;
    json::Value::Array betroffen;
    // Each train is named once, in order of first appearance, and locks without one are passed
    // over. Example: A, empty, A, B gives A, B.
    for (const pvSperre& p : tor.sperren)
      if (!p.Zug.empty() &&
          std::find(betroffen.begin(), betroffen.end(), json::Value(p.Zug)) == betroffen.end())
        betroffen.emplace_back(p.Zug);
    a["betroffen"] = json::Value(std::move(betroffen));
  }
  writeJSON(w, a);
}

}  // namespace talvor::server
