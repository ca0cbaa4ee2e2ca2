// Applying a bus configuration: nodes follow their modules to new places, the nodes of removed
// modules are emptied, names and dimming levels are carried along, the live equipment becomes
// the stored one, and a control scan refreshes the boards cache. One apply per device at a
// time: a second one would move nodes by offsets read before the first one moved them.
#include <cmath>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/pravik/pravik.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Time given to the device after BusSet, which it may answer with a restart, before the control
// scan talks to it again.
inline constexpr base::Duration kBusSetPause = std::chrono::seconds(2);

namespace {

// Width in outputs of a module. A missing, fractional or sub-1 span becomes 8, the distance
// between two positions in pvModulBasis; 7.5 gives 8, 16 stays 16.
int64_t breite(const drv::BusModule& m) {
  auto it = m.Options.find("span");
  if (it == m.Options.end() || !it->second.isNumber()) return 8;
  const double s = it->second.asNumber();
  return s >= 1 && s == std::floor(s) ? static_cast<int64_t>(s) : 8;
}

// The indices come from the request body, so each is checked before it is used on a cached list.
template <class L>
bool drin(int64_t i, const L& liste) {
  return i >= 0 && i < static_cast<int64_t>(liste.size());
}

}  // namespace

base::Result<void> Pravik::pravikApply(const base::Context& ctx, drv::pravikWriter& writer,
                                       drv::pravikSwitcher& sw, const pravikBus& eintrag,
                                       const pravikApplyRequest& req, const drv::Device& dev) {
  // This one reading is the basis for all moves and is not refreshed after a write. When two
  // modules swap places, a node already moved into the other's range is thus not picked up and
  // moved a second time.
  base::Result<std::vector<drv::PravikNode>> nodes = sw.NodeConfig(ctx, dev);
  if (!nodes)
    return base::fail(base::errorf("Knoten-Konfiguration nicht lesbar: %w", nodes.error()));
  // Dimming is optional: if the levels can't be read, the apply goes on and leaves them alone.
  base::Result<drv::DimmStand> dimm = writer.DimmGet(ctx, dev);
  // New level per output, collected over all three loops and sent in one write at the end. Later
  // entries may overwrite earlier ones, so removed, mapped, added is a deliberate order for
  // outputs that are reused.
  std::map<int64_t, int64_t> aenderung;
  auto stufe = [&](int64_t o) -> int64_t {
    if (!dimm || !drin(o, dimm->stufen)) return 0;
    return dimm->stufen[static_cast<size_t>(o)];
  };

  for (int64_t i : req.removed) {
    if (!drin(i, eintrag.Stored)) continue;
    const drv::BusModule& m = eintrag.Stored[static_cast<size_t>(i)];
    const int64_t erster = pvModulBasis(eintrag.Bus, m), w = breite(m);
    for (const drv::PravikNode& n : *nodes) {
      // A node belongs to the module in which its first output lies.
      if (n.Output < erster || n.Output >= erster + w) continue;
      if (base::Result<void> r = writer.SetNodeName(ctx, dev, n.Address, ""); !r)
        return base::fail(base::errorf("Name löschen (Adr %d): %w", n.Address, r.error()));
      if (base::Result<void> r = writer.SetNodeConfig(ctx, dev, 0, 0, 0, n.Address); !r)
        return base::fail(base::errorf("Knoten löschen (Adr %d): %w", n.Address, r.error()));
    }
    for (int64_t k = 0; k < w; ++k) aenderung[erster + k] = 0;
  }

  for (const json::List<int64_t>& paar : req.mapped) {
    if (paar.size() < 2 || !drin(paar[0], eintrag.Stored) || !drin(paar[1], eintrag.Live)) continue;
    const drv::BusModule& alt = eintrag.Stored[static_cast<size_t>(paar[0])];
    const drv::BusModule& neu = eintrag.Live[static_cast<size_t>(paar[1])];
    const int64_t von = pvModulBasis(eintrag.Bus, alt), w = breite(alt);
    const int64_t nach = pvModulBasis(eintrag.Bus, neu);
    // A module that stays in place keeps its nodes, operator name and levels without any write.
    if (von == nach) continue;
    for (const drv::PravikNode& n : *nodes) {
      if (n.Output < von || n.Output >= von + w) continue;
      // Shifted by the distance between the two bases: from basis 8 to 24, a node on output 10
      // goes to 26. Its address stays, so references by address still hold.
      const int64_t ziel = n.Output + nach - von;
      if (base::Result<void> r =
              writer.SetNodeConfig(ctx, dev, ziel, n.Command, n.DelayRaw, n.Address);
          !r)
        return base::fail(
            base::errorf("Knoten umhängen (Adr %d → Ausgang %d): %w", n.Address, ziel, r.error()));
    }
    // A name equal to the kind counts as no name of its own and is carried over as empty.
    const std::string name = alt.Name == alt.Kind ? "" : alt.Name;
    if (base::Result<void> r = writer.SetOperatorName(ctx, dev, eintrag.Bus, neu.Address, name); !r)
      return base::fail(base::errorf("Operator-Name (Pos %d): %w", neu.Address, r.error()));
    for (int64_t k = 0; k < w; ++k) {
      aenderung[nach + k] = stufe(von + k);
      // try_emplace zeroes the vacated output only if nothing has claimed it yet. In a swap of
      // bases 0 and 8 the first pair puts the old levels 0..7 on 8..15; the second pair, leaving
      // 8..15, must not erase them.
      aenderung.try_emplace(von + k, 0);
    }
  }

  for (int64_t i : req.added) {
    if (!drin(i, eintrag.Live)) continue;
    const drv::BusModule& m = eintrag.Live[static_cast<size_t>(i)];
    if (base::Result<void> r = writer.SetOperatorName(ctx, dev, eintrag.Bus, m.Address, ""); !r)
      return base::fail(base::errorf("Operator-Name leeren (Pos %d): %w", m.Address, r.error()));
    const int64_t erster = pvModulBasis(eintrag.Bus, m);
    for (int64_t k = 0; k < breite(m); ++k) aenderung[erster + k] = 0;
  }

  // A failed level write is only logged, because the nodes have been moved by now and the bus
  // still has to be set.
  if (dimm && !aenderung.empty())
    if (base::Result<void> r = writer.DimmSet(ctx, dev, dimm->global, aenderung); !r)
      s_.logf("Pravik Anwenden: Dimm-Werte nicht geschrieben (weiter ohne): %v", r.error());

  std::vector<std::string> arten;
  for (const drv::BusModule& m : eintrag.Live) arten.push_back(m.Kind);
  // A missing answer is no failure here, since the device may be restarting; the control scan
  // shows what became of the bus.
  if (base::Result<void> r = writer.BusSet(ctx, dev, eintrag.Bus, eintrag.MaxLen, arten); !r)
    s_.logf(
        "Pravik BusSet (Bus %d): keine Antwort (%v) — möglicher Geräte-Neustart, prüfe per "
        "Scan.",
        eintrag.Bus, r.error());
  s_.clock().sleep(kBusSetPause);
  return {};
}

void Pravik::handleBusApply(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  pravikApplyRequest req;
  const base::Result<void> koerper = koerperLesen(r, req);
  if (koerperZuGross(w, koerper)) return;
  if (base::Result<void> ok = koerper; !ok)
    return textAntwort(w, 400, "ungültige Anfrage: " + ok.error().message());
  const std::string id(base::trimSpace(req.id));
  std::optional<drv::Device> dev = pravikDevice(w, id);
  if (!dev) return;
  std::shared_ptr<drv::pravikWriter> writer = pravikWriterFor(*dev);
  std::shared_ptr<drv::pravikSwitcher> sw = pravikSwitcherFor(*dev);
  if (!writer || !sw)
    return textAntwort(w, 400, "Gerät unterstützt das Schreiben der Buskonfiguration nicht");
  {
    base::MutexLock lock(pravikMu_);
    // insert reports whether the id was new. The releasing object is built only after this
    // succeeds, so a refused request can't clear the mark of the one still running.
    if (!applyLaufend_.insert(id).second)
      return textAntwort(
          w, 409,
          "Buskonfiguration wird gerade angewendet — bitte warten und die Busübersicht neu "
          "laden.");
  }
  // Declared before the write path, so it is destroyed last and the next apply is let in only
  // after the end step has run.
  struct freigabe {
    Pravik& p;
    const std::string& id;
    ~freigabe() {
      base::MutexLock lock(p.pravikMu_);
      p.applyLaufend_.erase(id);
    }
  } frei{*this, id};

  pravikSchreibBahn bahn(writer);
  // The node list is dropped once on every way out, a failed apply included.
  struct ende {
    Pravik& p;
    const std::string& id;
    pravikSchreibBahn& bahn;
    ~ende() { pravikSchreibBahnEnde(p, id, &bahn); }
  } bahnEnde{*this, id, bahn};

  // A local copy: `eintrag` points into it, and the request's indices keep their meaning even if
  // the cache is replaced during the apply.
  std::optional<std::vector<pravikBus>> buses = cachedPravikBoards(id);
  const pravikBus* eintrag = nullptr;
  if (buses)
    for (const pravikBus& b : *buses)
      if (b.Bus == req.bus) {
        eintrag = &b;
        break;
      }
  if (!eintrag) return textAntwort(w, 400, "Bus unbekannt — erst die Busübersicht laden");

  base::Result<void> ok = pravikApply(r.context(), bahn, *sw, *eintrag, req, *dev);
  // Called explicitly so that the end step comes before the control scan; the destructor covers
  // the early return above.
  pravikSchreibBahnEnde(*this, id, &bahn);
  if (!ok) {
    s_.logf("Pravik Anwenden (%s Bus %d) fehlgeschlagen: %v", id, req.bus, ok.error());
    // Writes made before the failing step stay on the device; the boards cache is left as it was.
    return textAntwort(w, 502, ok.error().message());
  }
  base::Result<std::vector<pravikBus>> scan = pravikScanBuses(r.context(), false, req.bus, *dev);
  if (!scan) {
    s_.logf("Pravik Kontroll-Scan (%s Bus %d) fehlgeschlagen: %v", id, req.bus, scan.error());
    return textAntwort(w, 502,
                       "Geschrieben, aber Kontroll-Scan fehlgeschlagen: " + scan.error().message());
  }
  // The cache is filled before the result is moved into the answer below.
  cachePravikBoards(id, *scan);
  s_.logf("Pravik Buskonfiguration angewendet (%s, Bus %d): %d zugeordnet, %d neu, %d entfernt.",
          id, req.bus, req.mapped.size(), req.added.size(), req.removed.size());
  writeJSON(w, pravikBusAntwort{true, id, std::move(*scan)});
}

}  // namespace talvor::server
