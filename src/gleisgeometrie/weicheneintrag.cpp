// Turnout addresses, switching entries of hops, distances behind turnouts and basic positions.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/weichen.h"

namespace talvor::gleisgeometrie {

namespace {

// Callers give the -1 for an unknown value different meanings: ViaEintragFuer turns it into
// position 0 for the route but leaves Fest unset, and StellWeichen goes on to the next candidate.
int indexVon(const std::vector<Zustand>& zustaende, const std::string& wert) {
  for (size_t i = 0; i < zustaende.size(); ++i)
    if (zustaende[i].Wert == wert) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::optional<int64_t> WeichenAdresse(const Instanz& piece) {
  const json::Value* v = feld(piece.Rohes, "swAddr");
  if (v == nullptr || v->isNull() || (v->isString() && v->asString().empty()))
    v = feld(piece.Rohes, "pvNode");
  // Only a number is an address: a text such as "12" would otherwise switch address 0.
  if (v == nullptr || !v->isNumber() || !std::isfinite(v->asNumber())) return std::nullopt;
  return ganz(v->asNumber());
}

std::string graph::melderZentrale(const json::Value::Object& roh) const {
  return WirksameZentrale(roh, zentralen ? &*zentralen : nullptr);
}

// The text has to be used up completely by the parse, so "12a" is not taken for 12. The piece
// found must also print back to the same text, otherwise the slower scan by text decides.
const Instanz* graph::stueckNachText(std::string_view t) {
  double id = 0;
  auto [ende, fehler] = std::from_chars(t.data(), t.data() + t.size(), id);
  if (fehler == std::errc() && ende == t.data() + t.size()) {
    const Instanz* p = linien.stueck(id);
    if (p != nullptr && zahlText(p->ID) == t) return p;
  }
  // Only 0 and -0 share an index entry with different texts; the scan settles them.
  return plan.nachInstanzText(t);
}

// None comes back only when the id finds no piece; other gaps in the raw data become defaults, so
// StellWeichen can rely on an entry for every state of a known piece.
std::optional<ViaEintrag> graph::ViaEintragFuer(const std::string& wert, double id) {
  const Instanz* p = linien.stueck(id);
  if (p == nullptr) return std::nullopt;
  const Instanz& piece = *p;
  auto roh = [&](std::string_view key) { return feld(piece.Rohes, key); };
  const std::vector<Zustand> zustaende = zustaendeVon(*this, piece);
  ViaEintrag e;
  e.Pos = std::max(0, indexVon(zustaende, wert));
  // A shape without states is treated like one with two. NPos stays 0 for two states and otherwise
  // holds the count, so three states give 3, and Invert is kept only in the two-state case.
  int64_t c = zustaende.empty() ? 2 : static_cast<int64_t>(zustaende.size());
  e.ID = zahlText(piece.ID);
  e.Itf = text(roh("swInterfaceId"));
  // -1 marks a turnout without a usable address.
  e.Addr = WeichenAdresse(piece).value_or(-1);
  e.Proto = text(roh("swProto"));
  if (e.Proto.empty()) e.Proto = "dcc";
  e.Invert = istWahr(roh("swInvert")) && c == 2;
  e.NPos = c == 2 ? 0 : c;
  if (WeicheBiegtAb(wert, piece)) {
    e.Diverging = true;
    e.SlowKmh = zahlWennGesetzt(roh("vslow"));
  }
  e.MaxKmh = zahlWennGesetzt(roh("vmax"));
  e.LockOccupied = istWahr(roh("lockOccupied"));
  e.Name = text(roh("name"));
  e.Hand = istWahr(roh("handWeiche"));
  e.Spring = istWahr(roh("federzunge"));
  if (const json::Value* f = roh("festState"); f != nullptr && !f->isNull()) {
    if (int i = indexVon(zustaende, text(f)); i >= 0) e.Fest = i;
  }
  if (std::string k = melderAdresse(roh("fbAddr")); !k.empty()) {
    e.FbAddr = std::move(k);
    e.FbItf = melderZentrale(piece.Rohes);
  }
  if (double u = zahl(roh("umlaufS")); u > 0) e.UmlaufS = u;
  // No table leaves both flags alone. With a table, an empty entry for this state means that
  // nothing can be sent, and AspektDoppelt then tells whether a shared aspect number is the cause
  // rather than, say, an incomplete address.
  if (std::optional<Schaltung> tabelle = LagenSchaltung(*this, piece)) {
    if (static_cast<size_t>(e.Pos) >= tabelle->size() || (*tabelle)[e.Pos].empty()) {
      e.OhneBefehl = true;
      e.AspektDoppelt = extLageDoppelt(*this, static_cast<int>(e.Pos), piece);
    }
  }
  return e;
}

std::vector<ViaEintrag> graph::ViaListe(const std::vector<ViaWeiche>& via) {
  std::vector<ViaEintrag> out;
  for (const ViaWeiche& v : via)
    if (std::optional<ViaEintrag> e = ViaEintragFuer(v.Stellung, v.ID)) out.push_back(*e);
  return out;
}

// A missing straight length falls back to the plan's turnoutLen, a missing diverging length to the
// straight one. Lengths 20 and 24 give 20; 0 means that the length is unknown.
double graph::weicheKuerzesteLenCm(const std::string& id) {
  const Instanz* p = stueckNachText(id);
  if (p == nullptr) return 0;
  double a = zahl(feld(p->Rohes, "lenStraight"));
  if (!(a > 0)) a = zahl(feld(plan.Einstellungen, "turnoutLen"));
  double b = zahl(feld(p->Rohes, "lenDiverge"));
  if (!(b > 0)) b = a;
  if (a > 0 && b > 0) return std::min(a, b);
  return std::max({0.0, a, b});
}

std::map<std::string, double> weichenAbstaendeVorEinfahrt(
    const std::vector<HopTeil>& teile, const std::function<double(const std::string&)>& kuerzeste) {
  std::map<std::string, double> out;
  double s = 0;
  // Walking backwards from the entry, s holds the length already passed. A turnout is recorded
  // before its own length is added, so the value covers only what lies beyond it.
  for (auto it = teile.rbegin(); it != teile.rend(); ++it) {
    bool weiche = it->Art == "weiche";
    if (weiche && !it->ID.empty()) {
      // Cut down to tenths, never rounded up: 30.57 becomes 30.5, so the distance is not
      // overstated.
      double v = std::floor(10 * s) / 10;
      auto [pos, neu] = out.emplace(it->ID, v);
      if (!neu) pos->second = std::min(pos->second, v);
    }
    if (!it->Gemessen || !(it->LenCm > 0) || !std::isfinite(it->LenCm)) continue;
    double l = it->LenCm;
    // The route taken through the turnout may be the longer one, so its shortest leg caps the
    // length: measured 24 with a shortest leg of 20 adds 20. A result of 0 keeps the measured
    // length.
    if (weiche) {
      double k = kuerzeste(it->ID);
      if (k > 0 && k < l) l = k;
    }
    s += l;
  }
  return out;
}

std::vector<StellWeiche> graph::StellWeichen() {
  std::vector<StellWeiche> out;
  for (const Instanz& piece : plan.Instanzen) {
    if (!weichenArt(piece.Art)) continue;
    const std::vector<Zustand> zustaende = zustaendeVon(*this, piece);
    if (zustaende.empty()) continue;
    StellWeiche w;
    w.ID = zahlText(piece.ID);
    std::string grund = text(feld(piece.Rohes, "grundState"));
    // The basic state is the stored one if the shape knows it, else "stamm", else the first state.
    int g = grund.empty() ? -1 : indexVon(zustaende, grund);
    if (g < 0) g = indexVon(zustaende, "stamm");
    w.Grund = std::max(0, g);
    // One state without an entry drops the whole turnout, because Grund and the entries share the
    // shape's state index and a gap would shift it.
    bool alle = true;
    for (const Zustand& z : zustaende) {
      std::optional<ViaEintrag> e = ViaEintragFuer(z.Wert, piece.ID);
      if (!e) {
        alle = false;
        break;
      }
      w.Lagen.push_back(std::move(*e));
    }
    if (alle) out.push_back(std::move(w));
  }
  return out;
}

}  // namespace talvor::gleisgeometrie
