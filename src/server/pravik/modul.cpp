// A module's run of outputs as a whole: emptying it, loading a prepared set of commands with
// their dimming into it, naming a module on the bus, and the per-output dimming of the device.
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/pravik/bearbeiten.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// One command of a prepared set. rel counts from the module's first output, so the same set fits
// any module; addr is only a wish and gives way when it is taken or out of range.
struct importKommando {
  int64_t rel = 0;
  int64_t handler = 0;
  int64_t delay = 0;
  int64_t addr = 0;
  std::string name;
};
TALVOR_JSON_FIELDS(importKommando, TALVOR_FIELD(rel, "rel"), TALVOR_FIELD(handler, "handler"),
                   TALVOR_FIELD(delay, "delay"), TALVOR_FIELD(addr, "addr"),
                   TALVOR_FIELD(name, "name"));

// Shared by clear and import; the clear handler uses just the range. dimm[i] belongs to output
// first + i and may be shorter than span.
struct modulKoerper {
  std::string id;
  int64_t first = 0;
  int64_t span = 0;
  json::List<importKommando> commands;
  json::List<int64_t> dimm;
};
TALVOR_JSON_FIELDS(modulKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(first, "first"),
                   TALVOR_FIELD(span, "span"), TALVOR_FIELD(commands, "commands"),
                   TALVOR_FIELD(dimm, "dimm"));

struct opnameKoerper {
  std::string id;
  int64_t bus = 0;
  int64_t pos = 0;
  std::string name;
};
TALVOR_JSON_FIELDS(opnameKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(bus, "bus"),
                   TALVOR_FIELD(pos, "pos"), TALVOR_FIELD(name, "name"));

// The keys are output numbers written as text, since JSON object keys are strings; fuehrendeZahl
// turns them back.
struct dimmKoerper {
  std::string id;
  json::Map<std::string, int64_t> entries;
};
TALVOR_JSON_FIELDS(dimmKoerper, TALVOR_FIELD(id, "id"), TALVOR_FIELD(entries, "entries"));

struct clearAntwort {
  bool ok = true;
  int64_t cleared = 0;
};
TALVOR_JSON_FIELDS(clearAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(cleared, "cleared"));

// placed falls below total when commands were skipped; that still counts as a successful import.
struct importAntwort {
  bool ok = true;
  int64_t placed = 0;
  int64_t total = 0;
};
TALVOR_JSON_FIELDS(importAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(placed, "placed"),
                   TALVOR_FIELD(total, "total"));

struct dimmAntwort {
  bool ok = true;
  int64_t global = 0;
  json::List<int64_t> values;
};
TALVOR_JSON_FIELDS(dimmAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(global, "global"),
                   TALVOR_FIELD(values, "values"));

// Half-open range: first 8 with span 8 takes in 8 to 15. Only a node's first output counts, so a
// wide command that starts at 7 and reaches into 8 stays outside.
bool imBereich(const drv::PravikNode& n, int64_t first, int64_t span) {
  return n.Output >= first && n.Output < first + span;
}

// The leading decimal whole number of an entry key (a sign allowed, the rest ignored).
std::optional<int64_t> fuehrendeZahl(std::string_view s) {
  size_t i = s.starts_with('-') || s.starts_with('+') ? 1 : 0;
  size_t j = i;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
  // Without a digit there is no number. Ten digits or more are refused too, which keeps the value
  // at 999999999 or below. "12a" gives 12, "-3" gives -3, "x5" gives nothing.
  if (j == i || j - i > 9) return std::nullopt;
  int64_t n = pvZahlOderNull(s.substr(i, j - i));
  return s.starts_with('-') ? -n : n;
}

}  // namespace

// The common part of clear and import: the range's nodes removed, the kept ones returned.
static base::Result<std::vector<drv::PravikNode>> bereichLeeren(
    const base::Context& ctx, pravikSchreibBahn& bahn, const drv::Device& dev,
    const std::vector<drv::PravikNode>& nodes, const pvBreiten& breiten, int64_t first,
    int64_t span, int64_t& entfernt) {
  // Nodes are deleted one by one and nothing is rolled back: if the third delete fails, the first
  // two stay deleted and the caller gets the error. entfernt counts up as it goes, so the caller
  // must start it at 0.
  std::vector<drv::PravikNode> behalten;
  for (const drv::PravikNode& n : nodes) {
    if (!imBereich(n, first, span)) {
      behalten.push_back(n);
      continue;
    }
    if (base::Result<void> s = pravikDeleteNode(ctx, bahn, pvBreite(breiten, n.Command), dev, n);
        !s)
      return base::fail(s.error());
    ++entfernt;
  }
  return behalten;
}

// pvTabellenAnfrage hands the lambda the parsed body, the device, the write path and the current
// nodes; the lambda only does the deleting and returns the answer. A range without nodes is no
// error and reports 0.
void Pravik::handleModuleClear(http::ResponseWriter& w, http::Request& r) {
  pvTabellenAnfrage<modulKoerper>(
      *this, w, r, "",
      [&](const modulKoerper& k, const std::string& id, const pvGeraetSchreiben& g,
          pravikSchreibBahn& bahn, const std::vector<drv::PravikNode>& nodes) -> pvAntwort {
        const base::Context& ctx = r.context();
        int64_t entfernt = 0;
        base::Result<std::vector<drv::PravikNode>> rest = bereichLeeren(
            ctx, bahn, g.dev, nodes, pravikCmdWidths(*this, id), k.first, k.span, entfernt);
        if (!rest) return pvFehler(502, rest.error().message());
        s_.logf("Pravik Modul geleert (Ausgänge %d..%d): %d Kommando(s) entfernt.", k.first,
                k.first + k.span - 1, entfernt);
        return pvAntwort::ok(clearAntwort{true, entfernt});
      });
}

// Empties the range, places the commands in the order of the list, then sets the dimming. The
// range is cleared before a single command is checked, so a set in which nothing fits leaves the
// module empty.
void Pravik::handleModuleImport(http::ResponseWriter& w, http::Request& r) {
  pvTabellenAnfrage<modulKoerper>(
      *this, w, r, "",
      [&](const modulKoerper& k, const std::string& id, const pvGeraetSchreiben& g,
          pravikSchreibBahn& bahn, const std::vector<drv::PravikNode>& nodes) -> pvAntwort {
        const base::Context& ctx = r.context();
        const pvBreiten breiten = pravikCmdWidths(*this, id);
        int64_t entfernt = 0;
        base::Result<std::vector<drv::PravikNode>> behalten =
            bereichLeeren(ctx, bahn, g.dev, nodes, breiten, k.first, k.span, entfernt);
        if (!behalten) return pvFehler(502, behalten.error().message());
        int64_t gelegt = 0;
        for (const importKommando& c : k.commands) {
          const int64_t breite = pvBreite(breiten, c.handler);
          // The whole width has to lie inside the module: with span 8, a command two outputs wide
          // fits at rel 6 (6 + 2 = 8) but is skipped at rel 7. Skipping shows only in the lower
          // placed count.
          if (c.handler <= 0 || c.rel < 0 || c.rel + breite > k.span) continue;
          const int64_t aus = k.first + c.rel;
          bool frei = true;
          // behalten holds the nodes outside the range plus those placed in earlier rounds. That
          // catches a neighbour reaching into the module as well as two commands of the set on the
          // same outputs, where the earlier one wins.
          for (const drv::PravikNode& n : *behalten)
            if (pvUeberlappt(aus, breite, n.Output, pvBreite(breiten, n.Command))) frei = false;
          if (!frei) continue;
          // The wished address is kept if it lies in 0 to 255 and no node has it; otherwise, as
          // with -1 or an address in use, a free one is taken.
          int64_t adresse = c.addr;
          bool vergeben = adresse < 0 || adresse > 255;
          for (const drv::PravikNode& n : *behalten)
            if (n.Address == adresse) vergeben = true;
          if (vergeben) adresse = pvFreieAdresse(*behalten);
          // Ends the loop instead of skipping: with no address left, no later command could be
          // placed either.
          if (adresse < 0) break;
          if (base::Result<void> s =
                  bahn.SetNodeConfig(ctx, g.dev, aus, c.handler, c.delay, adresse);
              !s)
            return pvFehler(502, s.error().message());
          // The name is an extra: if writing it fails, the command still counts as placed. A blank
          // name is not sent.
          if (const std::string name(base::trimSpace(c.name)); !name.empty())
            (void)bahn.SetNodeName(ctx, g.dev, adresse, name);
          // Later rounds must see this node. They look only at address, output and command, so the
          // other fields stay at their defaults.
          drv::PravikNode neu;
          neu.Address = adresse, neu.Output = aus, neu.Command = c.handler;
          behalten->push_back(std::move(neu));
          ++gelegt;
        }
        // DimmSet wants the device-wide value along with the steps, so it is read first and handed
        // back unchanged. If that read fails the dimming is left out, and the import still reports
        // success.
        if (!k.dimm.empty())
          if (base::Result<drv::DimmStand> d = bahn.DimmGet(ctx, g.dev)) {
            std::map<int64_t, int64_t> stufen;
            // Stops at the shorter of span and list. With first 16 and dimm 10, 70 the result is
            // 16 to 10 and 17 to 0, as a step outside 0 to 64 becomes 0.
            for (int64_t i = 0; i < k.span && i < static_cast<int64_t>(k.dimm.size()); ++i) {
              const int64_t v = k.dimm[static_cast<size_t>(i)];
              stufen[k.first + i] = v >= 0 && v <= 64 ? v : 0;
            }
            (void)bahn.DimmSet(ctx, g.dev, d->global, std::move(stufen));
          }
        s_.logf("Pravik FX-Import (Ausgänge %d..%d): %d/%d Kommando(s) geladen.", k.first,
                k.first + k.span - 1, gelegt, static_cast<int64_t>(k.commands.size()));
        return pvAntwort::ok(importAntwort{true, gelegt, static_cast<int64_t>(k.commands.size())});
      });
}

// Needs no change to the node list, so only the device's boards are discarded, and only once the
// write has succeeded.
void Pravik::handleOpname(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  opnameKoerper k;
  if (!koerperLesen(w, r, k)) return;
  const std::string id(base::trimSpace(k.id));
  std::optional<pvGeraetSchreiben> g = pravikNodeDeps(*this, w, id);
  if (!g) return;
  if (base::Result<void> s = g->writer->SetOperatorName(r.context(), g->dev, k.bus, k.pos,
                                                        std::string(base::trimSpace(k.name)));
      !s)
    return textAntwort(w, 502, s.error().message());
  pravikBoardsVerwerfen(id);
  pvOk().schreiben(w);
}

void Pravik::handleDimm(http::ResponseWriter& w, http::Request& r) {
  const base::Context& ctx = r.context();
  if (r.method == "GET") {
    std::optional<pvGeraetSchreiben> g = pravikNodeDeps(*this, w, r.query().get("id"));
    if (!g) return;
    base::Result<drv::DimmStand> d = g->writer->DimmGet(ctx, g->dev);
    if (!d) return textAntwort(w, 504, d.error().message());
    dimmAntwort a{true, d->global, json::List<int64_t>(d->stufen)};
    a.values.setNotNull();
    return writeJSON(w, a);
  }
  if (r.method != "POST") return methodeNichtErlaubt(w);
  dimmKoerper k;
  if (!koerperLesen(w, r, k)) return;
  std::optional<pvGeraetSchreiben> g = pravikNodeDeps(*this, w, k.id);
  if (!g) return;
  // The global value has to be written back with the steps. If it can't be read, the request ends
  // here, before anything is written.
  base::Result<drv::DimmStand> d = g->writer->DimmGet(ctx, g->dev);
  if (!d) return textAntwort(w, 504, "Dimm-Werte nicht lesbar: " + d.error().message());
  std::map<int64_t, int64_t> stufen;
  // Unusable entries are dropped, not set to 0 as in the import: "5": 40, "x": 3 and "6": 70 leave
  // only output 5 with 40.
  for (const auto& [schluessel, wert] : k.entries)
    if (std::optional<int64_t> o = fuehrendeZahl(schluessel); o && wert >= 0 && wert <= 64)
      stufen[*o] = wert;
  if (base::Result<void> s = g->writer->DimmSet(ctx, g->dev, d->global, std::move(stufen)); !s)
    return textAntwort(w, 502, s.error().message());
  pvOk().schreiben(w);
}

}  // namespace talvor::server
