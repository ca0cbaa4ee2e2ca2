// Signals: reading them from the plan, placing them on their blocks and their map records.
#include "gleisgeometrie/signal.h"

#include <cmath>
#include <numbers>
#include <unordered_set>

#include "base/format.h"
#include "base/strings.h"
#include "gleisgeometrie/fahrkarte.h"
#include "gleisgeometrie/projektion.h"

namespace talvor::gleisgeometrie {

namespace {

// How far along its direction of view a signal is moved to tell which block end it faces.
constexpr double kBlickSchrittPx = 6;

// A whole number that the train logic's reader takes as an integer.
bool ganzeZahl(const json::Value& v) {
  if (!v.isNumber()) return false;
  double x = v.asNumber();
  // The bound is 2^63 as a double; the strict comparison keeps out 2^63 itself, which no signed
  // 64-bit integer can hold.
  return std::isfinite(x) && std::trunc(x) == x && std::abs(x) < 9.2233720368547758e18;
}

// "basic" as the train logic reads it: per state a list of commands {"a": address, "p":
// position}, both whole numbers (member names match ignoring case; null is nothing).
bool basicLesbar(const json::Value& basic) {
  if (!basic.isObject()) return false;
  for (const auto& [state, befehle] : basic.asObject()) {
    if (befehle.isNull()) continue;
    if (!befehle.isArray()) return false;
    for (const json::Value& b : befehle.asArray()) {
      if (b.isNull()) continue;
      if (!b.isObject()) return false;
      // Only "a" and "p" are checked. Members of other names may hold any value, and a command
      // lacking either of the two still passes.
      for (const auto& [k, v] : b.asObject())
        if ((base::equalFoldASCII(k, "a") || base::equalFoldASCII(k, "p")) && !v.isNull() &&
            !ganzeZahl(v))
          return false;
    }
  }
  return true;
}

// Leaves out what the train logic could not read and says so; wer names the signal.
void lesbarMachen(SignalBindung& b, const std::string& wer, std::vector<std::string>& befunde) {
  // Works on the finished binding and changes it in place, so it has to run before the binding is
  // moved into the record. Each of the three values is dropped on its own; one unreadable value
  // does not cost the others.
  if (b.Addr && !ganzeZahl(json::Value(*b.Addr))) {
    b.Addr.reset();
    befunde.push_back(wer + ": \"swAddr\" ist keine ganze Zahl \u2014 die Adresse reist nicht mit");
  }
  if (!b.Basic.isNull() && !basicLesbar(b.Basic)) {
    b.Basic = json::Value();
    befunde.push_back(wer +
                      ": \"basic\" ist keine Liste von Befehlen mit ganzen Zahlen \"a\" und \"p\" "
                      "\u2014 der Wert reist nicht mit");
  }
  for (auto it = b.Aspekte.begin(); it != b.Aspekte.end();) {
    if (ganzeZahl(it->second)) {
      ++it;
      continue;
    }
    // A null entry is an aspect the user cleared: nothing to report.
    if (!it->second.isNull())
      befunde.push_back(base::sprintf(
          "%s: \"aspekte\" %q ist keine ganze Zahl \u2014 der Eintrag reist nicht mit", wer,
          it->first));
    // erase returns the next entry, so the loop must not advance again in this branch.
    it = b.Aspekte.erase(it);
  }
}

bool endetOhneFall(std::string_view s, std::string_view ende) {
  // The size is tested first because the subtraction would wrap around for a text shorter than the
  // suffix.
  return s.size() >= ende.size() && base::equalFoldASCII(s.substr(s.size() - ende.size()), ende);
}

// Gives null for an empty object too, so callers treat {} in the plan like a key that was never
// set.
const json::Value::Object* mitEintraegen(const json::Value* v) {
  const json::Value::Object* o = objekt(v);
  return o != nullptr && !o->empty() ? o : nullptr;
}

// The inner distant signal of a combined one whose distant part is switched separately.
Signal vorSignal(const Signal& signal, const json::Value::Object& vorSchalten) {
  // Builds just enough of a signal for bindungVon: the switching keys come from vorSchalten, the
  // identity from the outer signal. Dock and position stay unset, so the result cannot be placed
  // on a block.
  Signal v;
  v.ID = signal.ID;
  v.Name = signal.Name;
  v.Sys = signal.Sys;
  v.Art = "vor";
  v.Rohes = vorSchalten;
  // Written after the copy, so keys of the same name inside vorSchalten cannot win over the outer
  // signal's.
  v.Rohes["id"] = signal.ID;
  v.Rohes["sys"] = signal.Sys;
  v.Rohes["art"] = "vor";
  for (const char* k : {"begriffe", "teile"}) {
    const json::Value* e = feld(signal.Rohes, k);
    // Images and equipment are set for the signal as a whole, and BildFuer and hatTeil read them
    // from Rohes. A key the outer signal lacks becomes null, which hatTeil treats as no equipment
    // choice.
    v.Rohes[k] = e != nullptr ? *e : json::Value();
  }
  return v;
}

constexpr const char* kOhneKnoten =
    ": kein Knoten in der Liste der Zentrale \u2014 ohne ihn gibt es keine Aspekt-Vorbelegung "
    "(geraten wird nicht)";

}  // namespace

// The plan's pieces must be read before this runs: the ids are gathered from plan.Instanzen, and
// with that list still empty each docked signal would be reported as hanging on a piece that does
// not exist.
std::vector<Signal> signaleLesen(const json::Value::Object& model, Plan& plan) {
  std::unordered_set<double> ids;
  for (const Instanz& i : plan.Instanzen) ids.insert(i.ID);
  std::vector<Signal> out;
  objekteLesen(plan, model, "signals", [&](const json::Value::Object& o) {
    Signal s;
    s.ID = text(feld(o, "id"));
    s.Art = text(feld(o, "art"));
    s.Name = text(feld(o, "name"));
    s.Sys = text(feld(o, "sys"));
    s.PX = zahl(feld(o, "px"));
    s.PY = zahl(feld(o, "py"));
    // The raw object is kept because kind, binding and image lookups later read further keys from
    // it that have no field of their own.
    s.Rohes = o;
    if (const json::Value::Object* d = objekt(feld(o, "dock"))) {
      double seite = zahl(feld(*d, "side"));
      // A missing side or side 0 becomes 1, so a dock always has a direction; SignalWache turns
      // the view round only for a negative side.
      s.Dock = SignalDock{zahl(feld(*d, "pieceId")), ganz(zahl(feld(*d, "line"))),
                          zahl(feld(*d, "t")), seite == 0 ? 1 : seite};
      if (!ids.contains(s.Dock->PieceID))
        plan.melde("Signal " + s.ID + " haengt an Bauteil " + wertText(feld(*d, "pieceId")) +
                   ", das es nicht gibt");
    }
    // A signal with a finding is still added; whether it reaches the map is decided in
    // SignalListe.
    out.push_back(std::move(s));
  });
  return out;
}

std::string SignalArt(const Signal& signal) {
  if (!signal.Art.empty()) return signal.Art;
  if (const SigTyp* t = SigTypVon(signal.Sys)) {
    // A catalogue type of any other kind counts as a main signal.
    if (t->Art == "vor" || t->Art == "kombi" || t->Art == "sperr") return t->Art;
    return "haupt";
  }
  std::string base = text(feld(signal.Rohes, "base"));
  // "base" is consulted only when neither a kind nor a known type is given. The combined form is
  // told by its ending, so "abc_vsf" gives "kombi", while "VS" and "SH" have to match as a whole.
  if (endetOhneFall(base, "_VSF")) return "kombi";
  if (base::equalFoldASCII(base, "VS")) return "vor";
  if (base::equalFoldASCII(base, "SH")) return "sperr";
  return "haupt";
}

std::map<std::string, json::Value> umgeschluesselt(const SigTyp& typ,
                                                   const json::Value::Object& aspekte,
                                                   const Signal& signal) {
  std::vector<std::string> lagen = typ.MoeglicheLagen(signal);
  // The map is read either wholly by state or wholly by image: a single key that is not a possible
  // state switches all of it to image keys. An empty map counts as keyed by state.
  bool alleLagen = true;
  for (const auto& [k, v] : aspekte)
    if (std::find(lagen.begin(), lagen.end(), k) == lagen.end()) alleLagen = false;
  // Null entries pass through here. In aspekteMit they replace the preset and lesbarMachen then
  // removes them, so an aspect the user cleared stays cleared.
  if (alleLagen) return {aspekte.begin(), aspekte.end()};
  // The keys are images: each state takes the entry of the image it shows.
  std::map<std::string, json::Value> out;
  for (const std::string& state : lagen) {
    size_t trenn = state.find(" / ");
    std::string haupt = state.substr(0, trenn);
    auto [bild, da] = typ.BildFuer(signal, haupt);
    // For a combined type the key joins both images, as in "Hp1 / Vr0", and the state is skipped
    // unless both parts have an image. Several states may show the same image and then all take
    // its entry.
    if (typ.Art != "vor" && typ.hatVorTeil()) {
      auto [vorBild, vorDa] = typ.BildFuer(
          signal, trenn == std::string::npos ? std::string() : state.substr(trenn + 3));
      bild += " / " + vorBild;
      da = da && vorDa;
    }
    if (!da) continue;
    const json::Value* e = feld(aspekte, bild);
    if (e != nullptr && !e->isNull()) out[state] = *e;
  }
  return out;
}


std::optional<Schaltknoten> graph::schaltknotenFuer(const Signal& signal) const {
  const json::Value::Object& r = signal.Rohes;
  const json::Value* addr = feld(r, "swAddr");
  std::string itf = text(feld(r, "swInterfaceId"));
  // Only protocol "pv" with both an interface and an address has a node to look for; anything else
  // is no node, not an error.
  if (text(feld(r, "swProto")) != "pv" || itf.empty() || addr == nullptr || addr->isNull())
    return std::nullopt;
  auto it = schaltknoten.find(itf);
  if (it == schaltknoten.end()) return std::nullopt;
  // Compared as doubles, so an address of 12.5 matches no node instead of being cut to 12.
  double a = zahl(addr);
  for (const Schaltknoten& k : it->second)
    if (static_cast<double>(k.Address) == a) return k;
  return std::nullopt;
}

// The result points into plan.Bloecke and holds only while that vector is unchanged. Null means no
// dock, no block at the docked place, or an id the plan does not list.
const Block* graph::SignalBlock(const Signal& signal) const {
  if (!signal.Dock) return nullptr;
  std::string id = blockAt(signal.Dock->Line, signal.Dock->PieceID, signal.Dock->T);
  if (id.empty()) return nullptr;
  for (const Block& b : plan.Bloecke)
    if (b.ID == id) return &b;
  return nullptr;
}

std::optional<SignalBlick> graph::SignalWache(const Signal& signal) {
  const Block* b = SignalBlock(signal);
  if (b == nullptr) return std::nullopt;
  const std::vector<Punkt>& linie = BlockLaufLinieGemerkt(*b);
  if (linie.size() < 2) return std::nullopt;
  // Projecting and then sampling at the same share moves the signal from beside the track onto the
  // line and also yields the heading there.
  Punkt p = ProbeBeiAnteil(linie, ProjektionAuf(linie, signal.PX, signal.PY).Anteil);
  double w = p.A * std::numbers::pi / 180;
  double dx = std::cos(w), dy = std::sin(w);
  // Dock is set here, since SignalBlock returns null without one. Side -1 on a heading of 0
  // degrees turns the view from (1, 0) to (-1, 0).
  if (signal.Dock->Seite < 0) {
    dx = -dx;
    dy = -dy;
  }
  return SignalBlick{Punkt{p.X, p.Y, 0, 0}, dx, dy};
}

std::optional<int> graph::SignalEnde(const Signal& signal, const Block& block) {
  const std::vector<Laufstueck>& lauf = BlockLauf(block);
  if (lauf.empty()) return std::nullopt;
  std::optional<SignalBlick> blick = SignalWache(signal);
  if (!blick) return std::nullopt;
  const Punkt& p = blick->Stelle;
  // Both the foot and a point a little further in the direction of view are projected onto the
  // run; whether the position grows or shrinks tells the end. From 100 to 106 gives end 1, from
  // 100 to 94 gives end 0.
  std::optional<double> s1 = ProjRunS(lauf, p);
  std::optional<double> s2 = ProjRunS(
      lauf, Punkt{p.X + kBlickSchrittPx * blick->DX, p.Y + kBlickSchrittPx * blick->DY, 0, 0});
  // Equal positions arise where the step leads past the end of the run and both points share one
  // foot. The negated comparison also turns NaN into no result.
  if (!s1 || !s2 || !(std::abs(*s1 - *s2) >= 1e-6)) return std::nullopt;
  return *s1 < *s2 ? 1 : 0;
}

std::pair<std::map<std::string, json::Value>, bool> graph::aspekteMit(const SigTyp* typ,
                                                                      const Signal& signal) const {
  // Without a known type there are no states to key by, so even the user's own aspects are left
  // out.
  if (typ == nullptr) return {{}, false};
  const json::Value::Object& r = signal.Rohes;
  std::optional<Schaltknoten> node = schaltknotenFuer(signal);
  const json::Value* addr = feld(r, "swAddr");
  // A node counts as missing only when the signal names one in full; an unfinished setting without
  // interface or address raises no finding.
  bool fehlt = text(feld(r, "swProto")) == "pv" && !text(feld(r, "swInterfaceId")).empty() &&
               addr != nullptr && !addr->isNull() && !node;
  // Without a node the presets are empty. The user's entries are laid over them state by state, so
  // states the user did not touch keep their preset.
  std::map<std::string, json::Value> out = typ->AspektVorbelegung(node, signal);
  if (const json::Value::Object* eigen = mitEintraegen(feld(r, "aspekte")))
    for (auto& [state, wert] : umgeschluesselt(*typ, *eigen, signal)) out[state] = wert;
  return {out, fehlt};
}

std::pair<SignalBindung, bool> graph::bindungVon(const SigTyp* typ, const Signal& signal) const {
  const json::Value::Object& r = signal.Rohes;
  SignalBindung b;
  std::string proto = text(feld(r, "swProto"));
  if (std::string itf = text(feld(r, "swInterfaceId")); !itf.empty()) {
    b.Itf = itf;
    b.Proto = proto.empty() ? "dcc" : proto;
    // An address that is no whole number (also one that overflowed) is reported later.
    b.Addr = zahlWennGesetzt(feld(r, "swAddr"));
  }
  // "motorola" is basic whatever dccModus says, other protocols only when dccModus asks for it.
  // For "pv" and for no protocol the field keeps its default.
  if (!proto.empty() && proto != "pv")
    b.Modus = text(feld(r, "dccModus")) == "basic" || proto == "motorola" ? "basic" : "ext";
  const json::Value::Object* basic = mitEintraegen(feld(r, "basic"));
  // Basic mode switches by commands alone, so no aspects are worked out and no missing node is
  // reported.
  if (b.Modus == "basic") {
    if (basic != nullptr) b.Basic = *basic;
    return {b, false};
  }
  auto [aspekte, fehlt] = aspekteMit(typ, signal);
  if (!aspekte.empty()) b.Aspekte = json::Map<std::string, json::Value>(std::move(aspekte));
  // Outside basic mode the commands still travel beside the aspects, but only with an interface
  // and a protocol other than "pv".
  if (basic != nullptr && !b.Proto.empty() && b.Proto != "pv") b.Basic = *basic;
  return {b, fehlt};
}

// Runs each signal through block, end, kind and binding in turn. A signal that fails at block or
// end produces no record; later findings leave the record in place.
std::pair<std::vector<SignalKarte>, std::vector<std::string>> graph::SignalListe() {
  std::vector<SignalKarte> karten;
  std::vector<std::string> befunde;
  for (const Signal& s : plan.Signale) {
    if (!s.Dock) continue;
    const Block* block = SignalBlock(s);
    if (block == nullptr) {
      befunde.push_back("Signal " + s.ID + " deckt keinen Block \u2014 es reist nicht mit");
      continue;
    }
    std::optional<int> ende = SignalEnde(s, *block);
    if (!ende) {
      befunde.push_back("Signal " + s.ID + " (Block " + block->ID +
                        "): Blickrichtung nicht bestimmbar \u2014 es reist nicht mit");
      continue;
    }
    SignalKarte k;
    k.ID = s.ID;
    k.Block = block->ID;
    k.EndIdx = *ende;
    k.Art = SignalArt(s);
    k.Name = s.Name;
    if (k.Art == "vor") {
      k.VorAbstandCm = endlich(zahlWennGesetzt(feld(s.Rohes, "vorAbstandCm")));
    } else {
      k.HauptAbstandCm = endlich(zahlWennGesetzt(feld(s.Rohes, "hauptAbstandCm")));
      k.AbfahrS = endlich(zahlWennGesetzt(feld(s.Rohes, "abfahrS")));
    }
    k.Sys = s.Sys;
    const SigTyp* typ = SigTypVon(s.Sys);
    if (typ != nullptr && !typ->Stufen.empty()) {
      for (double st : typ->Stufen) k.Stufen.push_back(st);
    }
    const json::Value::Object* vorSchalten = objekt(feld(s.Rohes, "vorSchalten"));
    // With its own switching data the distant part gets a second binding, and the main binding is
    // built from the type cut down to "haupt". Otherwise one binding covers the combined states.
    bool getrennt =
        k.Art == "kombi" && typ != nullptr && typ->hatVorTeil() && vorSchalten != nullptr;
    // Declared outside the call because bindungVon takes a pointer to the type, which has to
    // outlive the expression that makes it.
    std::optional<SigTyp> hauptTeil;
    if (getrennt) hauptTeil = typ->TeilTyp("haupt");
    auto [bindung, fehlt] = bindungVon(hauptTeil ? &*hauptTeil : typ, s);
    if (fehlt) befunde.push_back("Signal " + s.ID + kOhneKnoten);
    lesbarMachen(bindung, "Signal " + s.ID, befunde);
    k.Bindung = std::move(bindung);
    if (getrennt) {
      SigTyp vorTeil = typ->TeilTyp("vor");
      Signal inner = vorSignal(s, *vorSchalten);
      auto [vor, vorFehlt] = bindungVon(&vorTeil, inner);
      if (vorFehlt) befunde.push_back("Signal " + s.ID + " (Vorsignal)" + kOhneKnoten);
      lesbarMachen(vor, "Signal " + s.ID + " (Vorsignal)", befunde);
      k.Vor = std::move(vor);
    }
    karten.push_back(std::move(k));
  }
  return {std::move(karten), std::move(befunde)};
}

}  // namespace talvor::gleisgeometrie
