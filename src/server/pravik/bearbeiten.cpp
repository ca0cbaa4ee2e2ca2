// Editing a node device's table: update, move, delete and place one node. Each edit holds the
// device's node-table turn from its table read to its last write, so two editors never check
// against the same old table; the write path's end step runs on every way out.
#include "server/pravik/bearbeiten.h"

#include <charconv>

#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/antwort.h"

namespace talvor::server {

namespace drv = sirdal::driver;

TALVOR_JSON_FIELDS(raumlichtGeraet, TALVOR_FIELD(id, "id"), TALVOR_FIELD(name, "name"),
                   TALVOR_FIELD(online, "online"), TALVOR_FIELD(kurve, "kurve"),
                   TALVOR_FIELD(leds, "leds"));

namespace {

// Body of an update. `addr` names the node as it is now, `newAddr` where it should end up; equal
// values mean an edit in place.
struct updateKoerper {
  std::string id;
  int64_t addr = 0;
  int64_t newAddr = 0;
  int64_t handler = 0;
  int64_t delayRaw = 0;
  std::string name;
};
TALVOR_JSON_FIELDS(updateKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(addr, "addr"),
                   TALVOR_FIELD(newAddr, "newAddr"), TALVOR_FIELD(handler, "handler"),
                   TALVOR_FIELD(delayRaw, "delayRaw"), TALVOR_FIELD(name, "name"));

// Body of a move, also used for a delete, which reads only the id and the address.
struct moveKoerper {
  std::string id;
  int64_t addr = 0;
  int64_t newOut = 0;
};
TALVOR_JSON_FIELDS(moveKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(addr, "addr"),
                   TALVOR_FIELD(newOut, "newOut"));

struct adresseAntwort {
  bool ok = true;
  int64_t address = 0;
};
TALVOR_JSON_FIELDS(adresseAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(address, "address"));

struct platzAntwort {
  bool ok = true;
  int64_t address = 0;
  int64_t output = 0;
  int64_t handler = 0;
};
TALVOR_JSON_FIELDS(platzAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(output, "output"), TALVOR_FIELD(handler, "handler"));

// Finds a node by its address, not by its output as pvKnotenAn does. The pointer is into the list
// passed in.
const drv::PravikNode* knotenAn(const std::vector<drv::PravikNode>& nodes, int64_t adresse) {
  for (const drv::PravikNode& n : nodes)
    if (n.Address == adresse) return &n;
  return nullptr;
}

// Whether [von, von + breite) shares an output with any node but the one at `ausser`.
bool belegt(const std::vector<drv::PravikNode>& nodes, const pvBreiten& b, int64_t von,
            int64_t breite, int64_t ausser = -1) {
  // Leaving out the node at `ausser` lets an edited node overlap its own old place. The default of
  // -1 suits a new node, which is compared with the whole list.
  for (const drv::PravikNode& n : nodes)
    if (n.Address != ausser && pvUeberlappt(von, breite, n.Output, pvBreite(b, n.Command)))
      return true;
  return false;
}

}  // namespace

pvAntwort pvFehler(int status, std::string text) {
  pvAntwort a;
  a.status = status;
  a.text = std::move(text);
  return a;
}

// Errors go out as plain text; a 200 sends the body that was encoded beforehand, so this can run
// after the device work has ended.
void pvAntwort::schreiben(http::ResponseWriter& w) const {
  if (status != 200) return textAntwort(w, status, text);
  writeJSONKodiert(w, status, koerper);
}

// For callers to whom unreadable text and 0 mean the same; where the difference matters, pvZahl is
// the one to use.
int64_t pvZahlOderNull(std::string_view s) { return pvZahl(s).value_or(0); }

std::optional<int64_t> pvZahl(std::string_view s) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be a number: "12a", " 5", "+5" and values beyond 64 bits give nothing,
  // "-3" gives -3. Range checks are left to the caller.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

// Bundles the device with its writer and switcher. When it returns nothing, the response has
// already been written and the caller just has to return.
std::optional<pvGeraetSchreiben> pravikNodeDeps(Pravik& p, http::ResponseWriter& w,
                                                std::string_view id) {
  std::optional<drv::Device> dev = p.pravikDevice(w, base::trimSpace(id));
  if (!dev) return std::nullopt;
  pvGeraetSchreiben g{*dev, p.pravikWriterFor(*dev), p.pravikSwitcherFor(*dev)};
  if (!g.writer || !g.switcher) {
    textAntwort(w, 400, "Gerät unterstützt das Schreiben nicht");
    return std::nullopt;
  }
  return g;
}

// Built from the cached catalogue without asking the device. With no catalogue cached the map is
// empty, and pvBreite then counts every command as one output wide.
pvBreiten pravikCmdWidths(Pravik& p, const std::string& id) {
  pvBreiten b;
  if (std::optional<std::vector<drv::PravikCommand>> k = p.pravikKatalog(id))
    for (const drv::PravikCommand& c : *k) b[c.Nr] = c.Outputs;
  return b;
}

// An unknown command, or one listed with no outputs, still occupies the output it sits on, hence
// at least 1.
int64_t pvBreite(const pvBreiten& b, int64_t kommando) {
  auto it = b.find(kommando);
  return it != b.end() && it->second > 0 ? it->second : 1;
}

bool pvUeberlappt(int64_t a, int64_t wa, int64_t b, int64_t wb) {
  // Half-open ranges, so neighbours may touch: 4 with width 4 and 8 with width 2 do not overlap,
  // while 4 with width 5 and 8 do. Widths below 1 count as 1.
  return a < b + std::max<int64_t>(wb, 1) && b < a + std::max<int64_t>(wa, 1);
}

// Lowest address from 0 to 255 that no node uses, or -1 if all are taken; 0, 1 and 3 in use gives
// 2. The result holds only while the caller keeps the device's turn, since nothing is reserved
// here.
int64_t pvFreieAdresse(const std::vector<drv::PravikNode>& nodes) {
  std::vector<bool> frei(256, true);
  for (const drv::PravikNode& n : nodes)
    if (n.Address >= 0 && n.Address < 256) frei[static_cast<size_t>(n.Address)] = false;
  for (int64_t a = 0; a < 256; ++a)
    if (frei[static_cast<size_t>(a)]) return a;
  return -1;
}

base::Result<void> pravikDeleteNode(const base::Context& ctx, drv::pravikWriter& writer,
                                    int64_t breite, const drv::Device& dev,
                                    const drv::PravikNode& node) {
  // Setting the levels to 0 is best effort: neither a failed read nor a failed write stops the
  // deletion. A node on output 10 with width 2 clears outputs 10 and 11.
  if (base::Result<drv::DimmStand> d = writer.DimmGet(ctx, dev)) {
    std::map<int64_t, int64_t> null;
    for (int64_t i = 0; i < std::max<int64_t>(breite, 1); ++i) null[node.Output + i] = 0;
    (void)writer.DimmSet(ctx, dev, d->global, std::move(null));
  }
  // The name goes first. If that fails, the command is still in the table and the deletion can be
  // repeated.
  if (base::Result<void> r = writer.SetNodeName(ctx, dev, node.Address, ""); !r)
    return base::fail(base::errorf("Name löschen (Adr %d): %w", node.Address, r.error()));
  // Writing zeros for output, command and delay is how an address is emptied throughout these
  // handlers.
  return writer.SetNodeConfig(ctx, dev, 0, 0, 0, node.Address);
}

// Common frame for table edits: take the turn, open the write path, read the table, run `arbeit`.
// The list handed over was read under the turn, so checks made on it hold until `arbeit` has
// written.
void pvTabelleBearbeiten(Pravik& p, http::ResponseWriter& w, const base::Context& ctx,
                         const std::string& id, const pvGeraetSchreiben& g,
                         std::string_view lesefehler, const pvTabellenArbeit& arbeit) {
  pvAntwort a = [&]() -> pvAntwort {
    base::Result<pvKnotenZug> zug = p.knotenZugNehmen(ctx, id);
    if (!zug) return pvFehler(504, zug.error().message());
    // Order of declaration is order of cleanup reversed: the end step needs the write path alive
    // and the turn held, so both must be declared before it.
    pravikSchreibBahn bahn(g.writer);
    pvBahnEnde ende(p, id, bahn);
    base::Result<std::vector<drv::PravikNode>> nodes = g.switcher->NodeConfig(ctx, g.dev);
    if (!nodes) return pvFehler(504, std::string(lesefehler) + nodes.error().message());
    return arbeit(bahn, *nodes);
  }();
  // Answered outside the lambda, so a slow client does not keep the turn occupied.
  a.schreiben(w);
}

// A channel with one slot serves as a lock per device that can be waited for with cancellation:
// sending fills the slot, and a second sender blocks until it is emptied. A plain mutex could not
// give up when the request ends.
base::Result<pvKnotenZug> Pravik::knotenZugNehmen(const base::Context& ctx, const std::string& id) {
  base::Chan<base::Unit> zug;
  {
    base::MutexLock lock(s_.mu);
    // The channel is made on first use of a device. Its handle is copied out so that the wait
    // below happens without s_.mu, which would otherwise block everything else needing that lock.
    base::Chan<base::Unit>& c = pravikListen_.zug[id];
    if (c.isNil()) c = base::Chan<base::Unit>::make(1);
    zug = c;
  }
  std::optional<base::Error> abbruch;
  base::select(base::sendCase(zug, base::Unit{}),
               base::recvCase(ctx.done(), [&] { abbruch = ctx.err(); }));
  // Set only if the context ended first; in that case the slot was not taken and there is nothing
  // to give back.
  if (abbruch) return base::fail(base::errorf("Knotentabelle von %s ist belegt: %w", id, *abbruch));
  return pvKnotenZug(zug);
}

// Returns a copy, so callers can use it after the lock is gone. Nothing means no catalogue has
// been stored for this device yet.
std::optional<std::vector<drv::PravikCommand>> Pravik::pravikKatalog(const std::string& id) {
  base::MutexLock lock(pravikMu_);
  auto it = pravikCatalog_.find(id);
  if (it == pravikCatalog_.end()) return std::nullopt;
  return it->second;
}

void Pravik::pravikKatalogMerken(const std::string& id, std::vector<drv::PravikCommand> k) {
  base::MutexLock lock(pravikMu_);
  pravikCatalog_[id] = std::move(k);
}

void Pravik::registerBearbeitenRoutes(http::ServeMux& mux) {
  auto route = [&](const char* pfad, void (Pravik::*h)(http::ResponseWriter&, http::Request&)) {
    // The member pointer is captured by value because the handler outlives this function; it also
    // captures `this`, so the object must outlive the mux.
    mux.handle(pfad, [this, h](http::ResponseWriter& w, http::Request& r) { (this->*h)(w, r); });
  };
  route("/api/pravik/node/update", &Pravik::handleNodeUpdate);
  route("/api/pravik/node/move", &Pravik::handleNodeMove);
  route("/api/pravik/node/delete", &Pravik::handleNodeDelete);
  route("/api/pravik/node/place", &Pravik::handleNodePlace);
  route("/api/pravik/module/clear", &Pravik::handleModuleClear);
  route("/api/pravik/module/import", &Pravik::handleModuleImport);
  route("/api/pravik/opname", &Pravik::handleOpname);
  route("/api/pravik/dimm", &Pravik::handleDimm);
  route("/api/pravik/led", &Pravik::handleLed);
  route("/api/pravik/led/rgbw", &Pravik::handleLedRgbw);
  route("/api/pravik/led/effects", &Pravik::handleLedEffects);
  route("/api/pravik/led/start", &Pravik::handleLedStart);
  route("/api/pravik/led/curve", &Pravik::handleLedCurve);
  route("/api/pravik/config", &Pravik::handleConfig);
  route("/api/pravik/time", &Pravik::handleTime);
  route("/api/pravik/ledglobal", &Pravik::handleLedGlobal);
  route("/api/pravik/weiche/anlegen", &Pravik::handleWeicheAnlegen);
}

// Changes command type, delay, name and address of one node; its output stays.
void Pravik::handleNodeUpdate(http::ResponseWriter& w, http::Request& r) {
  pvTabellenAnfrage<updateKoerper>(
      *this, w, r, "Knoten nicht lesbar: ",
      [&](const updateKoerper& k, const std::string& id, const pvGeraetSchreiben& g,
          pravikSchreibBahn& bahn, const std::vector<drv::PravikNode>& nodes) -> pvAntwort {
        const base::Context& ctx = r.context();
        const drv::PravikNode* ziel = knotenAn(nodes, k.addr);
        if (!ziel) return pvFehler(400, "Knoten unbekannt");
        // Checked before any write, so a refused request leaves the device unchanged.
        if (k.handler < 1 || k.handler > 255 || k.delayRaw < 0 || k.delayRaw > 255 ||
            k.newAddr < 0 || k.newAddr > 255)
          return pvFehler(400, "ungültige Werte");
        const pvBreiten breiten = pravikCmdWidths(*this, id);
        // Tested with the width of the new command type: changing a one-output command on 4 to a
        // two-output one needs output 5 to be free. The node's own entry is left out.
        if (belegt(nodes, breiten, ziel->Output, pvBreite(breiten, k.handler), k.addr))
          return pvFehler(
              409, "Der neue Kommandotyp überlappt einen Nachbarn — bitte erst Platz schaffen.");
        const bool umziehen = k.newAddr != k.addr;
        // The target must be empty, because writing to an occupied address would replace that
        // node.
        if (umziehen && knotenAn(nodes, k.newAddr))
          return pvFehler(409, base::sprintf("Adresse %d ist bereits belegt.", k.newAddr + 1));
        // The new address is written before the old one is emptied: a failure half-way leaves the
        // node twice on the device rather than nowhere.
        if (base::Result<void> s =
                bahn.SetNodeConfig(ctx, g.dev, ziel->Output, k.handler, k.delayRaw, k.newAddr);
            !s)
          return pvFehler(502, s.error().message());
        if (base::Result<void> s =
                bahn.SetNodeName(ctx, g.dev, k.newAddr, std::string(base::trimSpace(k.name)));
            !s)
          return pvFehler(502, "Name schreiben: " + s.error().message());
        // Only a change of address leaves an old entry behind. Without this condition an edit in
        // place would empty the node just written.
        if (umziehen) {
          base::Result<void> s = bahn.SetNodeName(ctx, g.dev, k.addr, "");
          if (s) s = bahn.SetNodeConfig(ctx, g.dev, 0, 0, 0, k.addr);
          if (!s) return pvFehler(502, "alte Adresse leeren: " + s.error().message());
        }
        s_.logf("Pravik Knoten Adr %d aktualisiert (Handler %d, Delay %d, Adr→%d).", k.addr,
                k.handler, k.delayRaw, k.newAddr);
        return pvAntwort::ok(adresseAntwort{true, k.newAddr});
      });
}

void Pravik::handleNodeMove(http::ResponseWriter& w, http::Request& r) {
  pvTabellenAnfrage<moveKoerper>(
      *this, w, r, "Knoten nicht lesbar: ",
      [&](const moveKoerper& k, const std::string& id, const pvGeraetSchreiben& g,
          pravikSchreibBahn& bahn, const std::vector<drv::PravikNode>& nodes) -> pvAntwort {
        const base::Context& ctx = r.context();
        const drv::PravikNode* ziel = knotenAn(nodes, k.addr);
        if (!ziel) return pvFehler(400, "Knoten unbekannt");
        if (k.newOut < 0) return pvFehler(400, "ungültiger Ausgang");
        // Already there: answered as success without touching the device.
        if (k.newOut == ziel->Output) return pvOk();
        const pvBreiten breiten = pravikCmdWidths(*this, id);
        // The node's own outputs don't count as occupied, so a four-output command can move from 8
        // to 10 even though both ranges share 10 and 11.
        if (belegt(nodes, breiten, k.newOut, pvBreite(breiten, ziel->Command), k.addr))
          return pvFehler(409, "Zielplatz ist belegt — dort ist kein Platz für dieses Kommando.");
        // Only the output changes; command, delay and address are repeated from the table because
        // SetNodeConfig writes the entry as a whole.
        if (base::Result<void> s = bahn.SetNodeConfig(ctx, g.dev, k.newOut, ziel->Command,
                                                      ziel->DelayRaw, ziel->Address);
            !s)
          return pvFehler(502, s.error().message());
        s_.logf("Pravik Knoten Adr %d verschoben: Ausgang %d → %d.", ziel->Address, ziel->Output,
                k.newOut);
        return pvOk();
      });
}

// The width from the catalogue tells pravikDeleteNode how many dimming levels to reset along with
// the entry.
void Pravik::handleNodeDelete(http::ResponseWriter& w, http::Request& r) {
  pvTabellenAnfrage<moveKoerper>(
      *this, w, r, "",
      [&](const moveKoerper& k, const std::string& id, const pvGeraetSchreiben& g,
          pravikSchreibBahn& bahn, const std::vector<drv::PravikNode>& nodes) -> pvAntwort {
        const base::Context& ctx = r.context();
        const drv::PravikNode* ziel = knotenAn(nodes, k.addr);
        if (!ziel) return pvFehler(400, "Knoten unbekannt");
        const pvBreiten breiten = pravikCmdWidths(*this, id);
        if (base::Result<void> s =
                pravikDeleteNode(ctx, bahn, pvBreite(breiten, ziel->Command), g.dev, *ziel);
            !s)
          return pvFehler(502, s.error().message());
        s_.logf("Pravik Kommando Adr %d gelöscht.", k.addr);
        return pvOk();
      });
}

// Puts a new command on a given output. The parameters come from the query instead of a body, so
// the method check and parsing are done here before joining the common frame.
void Pravik::handleNodePlace(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const http::Values q = r.query();
  const std::string id(base::trimSpace(q.get("id")));
  // A text where a number belongs must not place a node at output 0.
  auto zahl = [&](const char* name) -> std::optional<int64_t> {
    const std::string v = q.get(name);
    // A missing parameter counts as 0: for "out" that is the first output, for "handler" it fails
    // the range check below. Unreadable text gives nothing and is refused.
    return v.empty() ? std::optional<int64_t>(0) : pvZahl(v);
  };
  const std::optional<int64_t> aus = zahl("out"), handler = zahl("handler");
  std::optional<drv::Device> dev = pravikDevice(w, id);
  if (!dev) return;
  std::shared_ptr<drv::pravikWriter> writer = pravikWriterFor(*dev);
  std::shared_ptr<drv::pravikSwitcher> sw = pravikSwitcherFor(*dev);
  if (!writer || !sw || !aus || !handler || *handler < 1 || *handler > 255 || *aus < 0)
    return textAntwort(w, 400, "ungültige Platzierung");
  const base::Context& ctx = r.context();
  pvTabelleBearbeiten(
      *this, w, ctx, id, pvGeraetSchreiben{*dev, writer, sw}, "Knoten-Konfiguration nicht lesbar: ",
      [&](pravikSchreibBahn& bahn, const std::vector<drv::PravikNode>& nodes) -> pvAntwort {
        const pvBreiten breiten = pravikCmdWidths(*this, id);
        // No node is left out here, since the new command has no entry of its own yet.
        if (belegt(nodes, breiten, *aus, pvBreite(breiten, *handler)))
          return pvFehler(409,
                          "Die Ziel-Ausgänge sind belegt — bitte einen freien Bereich wählen.");
        const int64_t adresse = pvFreieAdresse(nodes);
        if (adresse < 0) return pvFehler(409, "Keine freie Adresse mehr (alle 256 belegt).");
        // The delay starts at 0, and no name is written; both can be set later through an update.
        if (base::Result<void> s = bahn.SetNodeConfig(ctx, *dev, *aus, *handler, 0, adresse); !s) {
          s_.logf("Pravik Platzieren (%s Ausgang %d Handler %d) fehlgeschlagen: %v", id, *aus,
                  *handler, s.error());
          return pvFehler(502, s.error().message());
        }
        s_.logf("Pravik Kommando %d auf Ausgang %d gelegt (Adresse %d).", *handler, *aus, adresse);
        return pvAntwort::ok(platzAntwort{true, adresse, *aus, *handler});
      });
}

}  // namespace talvor::server
