// The driving map export: blocks with their hops, settings and turnout tables.
#include "gleisgeometrie/fahrkarte.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/text_trim.h"
#include "gleisgeometrie/bue.h"
#include "gleisgeometrie/konstanten.h"
#include "gleisgeometrie/projektion.h"
#include "gleisgeometrie/technik.h"

namespace talvor::gleisgeometrie {

double endlich(double x) { return std::isfinite(x) ? x : 0; }
std::optional<double> endlich(std::optional<double> x) {
  return x && std::isfinite(*x) ? x : std::nullopt;
}

namespace {

KartenSafety safetyAus(const json::Value::Object& s) {
  KartenSafety k;
  k.DistCm = zahl(feld(s, "distCm"));
  k.TimeS = zahl(feld(s, "timeS"));
  k.AbfahrNachSignalS = zahlWennGesetzt(feld(s, "abfahrNachSignalS"));
  const json::Value* z = feld(s, "streckeZiel");
  // Only a stored boolean true counts; a text or a number leaves this off.
  k.StreckeZiel = z != nullptr && z->isBool() && z->asBool();
  double roam = zahl(feld(s, "roamWarteS"));
  k.RoamWarteS = roam > 0 ? roam : 0;
  return k;
}

KartenSpeed speedAus(const json::Value::Object& s) {
  // The values are matched to the fields of KartenSpeed by position, so this order must follow the
  // order of its fields.
  return KartenSpeed{zahl(feld(s, "layout")), zahl(feld(s, "turnout")), zahl(feld(s, "station")),
                     zahl(feld(s, "creep")),  zahl(feld(s, "rangier")), zahl(feld(s, "haltBandM"))};
}

// "ja" or "nein", else the layout's rule.
std::string zielModusAusPlan(const Block& block) {
  std::string z = text(feld(block.Rohes, "zielModus"));
  return z == "ja" || z == "nein" ? z : "";
}

// An unset stop stays unset and does not become 0. A set one is scaled for the block first and
// dropped if the result is not finite.
std::optional<double> halt(const Block& block, const char* key) {
  std::optional<double> x = zahlWennGesetzt(feld(block.Rohes, key));
  if (!x) return std::nullopt;
  return endlich(std::optional<double>(haltSkaliert(*x, block)));
}

}  // namespace

// The result points into the plan's own list of blocks and is valid only as long as that list is
// not changed.
const Block* blockNach(const Plan& plan, const std::string& id) {
  for (const Block& b : plan.Bloecke)
    if (b.ID == id) return &b;
  return nullptr;
}

int kartenEndeIndex(const std::vector<Laufstueck>& lauf, const Punkt& p, double laufLaenge) {
  std::optional<double> s = ProjRunS(lauf, p);
  // With a run of 200, a projection at 99 gives end 0 and one at 100 gives end 1.
  return s && *s < laufLaenge / 2 ? 0 : 1;
}

size_t nahestesEnde(const std::vector<Nachbarschaft>& enden, const Punkt& p) {
  size_t best = 0;
  double bestD = INFINITY;
  for (size_t i = 0; i < enden.size(); ++i) {
    double d = abstand(enden[i].Ende.X, enden[i].Ende.Y, p.X, p.Y);
    if (d < bestD) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

KartenBlock BlockAusPlanMit(const std::string& itf, double standardCm, const Block& block,
                            std::vector<std::string>* befunde) {
  auto roh = [&](const char* key) { return feld(block.Rohes, key); };
  KartenBlock k;
  k.ID = block.ID;
  // Comes before the platform and the bridge's stop, as both are worked out from this length.
  k.CmLen = endlich(BlockCmLen(block));
  for (MelderEintrag& m : melderListeMit(itf, block)) {
    m.LenCm = endlich(m.LenCm);
    k.Melders.push_back(std::move(m));
  }
  // Names where the length comes from: an estimate taken from the drawing goes first, then the
  // source the block itself gives. Without either, the raw length is compared with the standard
  // length, and within the tolerance it counts as "std", otherwise as "alt".
  if (block.SchaetzCm > 0) {
    k.LenSource = "zeichnung";
  } else {
    k.LenSource = BlockLenQuelle(block);
    if (k.LenSource.empty())
      k.LenSource =
          std::abs(BlockCmLenRoh(block) - standardCm) < konst::kStandardToleranzCm ? "std" : "alt";
  }
  k.Name = std::string(base::trimSpace(block.Name));
  k.BrakeCm = halt(block, "brakeCm");
  k.BrakeCmRev = halt(block, "brakeCmRev");
  k.BrakeGatt = haltGattAusPlan(block);
  k.Bahnsteig = bahnsteigAusPlan(k.CmLen, block);
  // Must follow the assignments above, because a bridge block replaces its drawn stops and drops
  // its stops per category and its platform. A length of 40 cm gives a stop at 38 cm.
  if (std::string b = text(roh("buehne")); !b.empty()) {
    // The bridge's stop: 95 % of its length, the same in both directions.
    double halt = aufZehntel(std::max(0.0, k.CmLen - k.CmLen / 20));
    k.BrakeCm = halt;
    k.BrakeCmRev = halt;
    k.BrakeGatt.clear();
    k.Bahnsteig.reset();
  }
  // A limit of 0 or below counts as no limit.
  if (std::optional<double> v = zahlWennGesetzt(roh("vmax")); v && *v > 0) k.MaxKmh = v;
  k.Locked = istWahr(roh("locked"));
  k.NoMeasure = istWahr(roh("noMeasure"));
  k.MustChain = istWahr(roh("mustChain"));
  // "both" means no restriction and is left out, so the field stays as it is in a new map block.
  // For the preferred direction "none" is treated the same way.
  if (std::string o = text(roh("oneway")); o != "both") k.Oneway = o;
  if (std::string p = text(roh("prefDir")); p != "none" && p != "both") k.PrefDir = p;
  k.RcDir = text(roh("rcDir"));
  // Only an explicit false switches this off; a missing value or one of another type keeps the
  // default. The same holds for "elec" below.
  if (const json::Value* r = roh("railcom"); r != nullptr && r->isBool() && !r->asBool())
    k.RailComAus = true;
  if (const json::Value* e = roh("elec"); e != nullptr && e->isBool() && !e->asBool())
    k.Elec = false;
  if (const json::Value::Object* g = objekt(roh("gatt"))) {
    // The train logic reads these values as texts only; one of another type would make the
    // whole map unreadable, so it is left out and reported.
    for (const auto& [gattung, richtung] : *g) {
      if (richtung.isString()) {
        k.Gatt[gattung] = richtung.asString();
      } else if (befunde != nullptr) {
        // Without a list for findings the entry is still left out, just not reported.
        befunde->push_back(base::sprintf(
            "Block %s: Gattung %q hat keine Richtung als Text \u2014 der Eintrag reist nicht mit",
            block.ID, gattung));
      }
    }
  }
  k.ZielModus = zielModusAusPlan(block);
  return k;
}

double verbindungCm(const HopDistanz& d, const Block& a) {
  // When the path is shorter than the block the difference is negative and becomes 0. An infinite
  // difference passes std::max and is caught by endlich. A path of 150 cm from a block of 100 cm
  // leaves 50 cm.
  return endlich(aufZehntel(std::max(0.0, d.WegCm - BlockCmLen(a))));
}

int64_t eintrittsEnde(graph& g, const Block& b, const Punkt& eintritt) {
  std::vector<Nachbarschaft> enden = g.Nachbarn(b);
  if (enden.empty()) return 0;
  // Works in two steps because an index into the neighbourhoods is not an end number of the map.
  // The block end nearest to the entry point is found first, and its place along the run then
  // decides between 0 and 1.
  const Blockende& e = enden[nahestesEnde(enden, eintritt)].Ende;
  const std::vector<Laufstueck>& lauf = g.BlockLauf(b);
  return kartenEndeIndex(lauf, Punkt{e.X, e.Y, 0, 0}, LaufLaengePx(lauf));
}

// Builds the hop from one distance calculation: HopDistCm supplies the total, the parts and the
// filler pieces, and the connection length, the distances and the lists below all draw on that
// same result.
KartenHop kartenHop(graph& g, const std::string& nachbar, const std::vector<ViaWeiche>& via,
                    const Punkt& eintritt, const Block& a, const Block& b) {
  HopDistanz d = g.HopDistCm(via, a, b);
  KartenHop h;
  h.ConnCm = verbindungCm(d, a);
  h.HeckAbstaende = weichenAbstaendeVorEinfahrt(
      d.Teile, [&](const std::string& id) { return g.weicheKuerzesteLenCm(id); });
  // Writes the address and its interface together or not at all, so a piece without a detector
  // address leaves both texts empty.
  auto melder = [&](const Instanz& p, std::string& addr, std::string& itf) {
    if (std::string k = melderAdresse(feld(p.Rohes, "fbAddr")); !k.empty()) {
      addr = std::move(k);
      itf = g.melderZentrale(p.Rohes);
    }
  };
  bool gezeichnet = false;
  for (const HopTeil& t : d.Teile) {
    // The flag before the texts is set for a part whose length was not measured.
    KartenTeil k{t.Art, t.ID, endlich(aufZehntel(t.LenCm)), !t.Gemessen, "", "", ""};
    if (const Instanz* p = g.stueckNachText(t.ID)) {
      k.Name = p->Name;
      melder(*p, k.FbAddr, k.FbItf);
    }
    gezeichnet = gezeichnet || !t.Gemessen;
    h.Teile.push_back(std::move(k));
  }
  // A single part with an unmeasured length makes the whole connection "px"; "hand" requires that
  // all parts were measured. Without parts the source stays unset.
  if (!d.Teile.empty()) h.ConnSource = gezeichnet ? "px" : "hand";
  for (const Fuellstueck& f : d.Fuellung) {
    const Instanz* p = g.linien.stueck(f.ID);
    if (p == nullptr) continue;
    KartenStueck s{zahlText(f.ID), zahlWennGesetzt(feld(p->Rohes, "lenCm")), "", ""};
    melder(*p, s.FbAddr, s.FbItf);
    // Filler pieces are listed only when they carry something of their own, a length or a detector
    // address.
    if (s.LenCm || !s.FbAddr.empty()) h.Pieces.push_back(std::move(s));
  }
  for (ViaEintrag& e : g.ViaListe(via)) h.Via.push_back(std::move(e));
  h.ToEnd = eintrittsEnde(g, b, eintritt);
  h.Block = nachbar;
  return h;
}

KartenBlock kartenBlock(graph& g, const std::vector<Laufstueck>& lauf, double laufLaenge,
                        const Block& block, std::vector<std::string>* befunde) {
  // Both ends start as empty lists, not as null, so a block without neighbours still has two
  // entries.
  json::List<json::List<KartenHop>> ends = {json::List<KartenHop>::makeEmpty(),
                                            json::List<KartenHop>::makeEmpty()};
  for (const Nachbarschaft& n : g.Nachbarn(block)) {
    // Several drawn ends can fall on the same half of the run; their hops are then collected in
    // one list, in the order of the neighbourhoods.
    int i = kartenEndeIndex(lauf, Punkt{n.Ende.X, n.Ende.Y, 0, 0}, laufLaenge);
    for (const Nachbar& x : n.Nachbarn) {
      const Block* b = blockNach(g.plan, x.BlockID);
      // A neighbour that is not among the plan's blocks gives no hop.
      if (b == nullptr) continue;
      ends[i].push_back(kartenHop(g, x.BlockID, x.Via, x.Eintritt, block, *b));
    }
  }
  KartenBlock k =
      BlockAusPlanMit(g.melderZentrale(block.Rohes), standardBlockLaenge(g.plan), block, befunde);
  // BlockAusPlanMit leaves the ends alone, so they are put in afterwards.
  k.Ends = std::move(ends);
  return k;
}

// Collects the map section by section from the one graph. Missing settings leave the defaults of
// the safety and speed sections in place. The findings of the blocks come first in the result and
// those of the signals after them.
KartenErgebnis FahrKarteExport(graph& g) {
  const Plan& plan = g.plan;
  KartenErgebnis out;
  FahrKarte& k = out.Karte;
  k.Endlagen = endlagenKarte(g);
  if (const json::Value::Object* s = objekt(feld(plan.Einstellungen, "safety")))
    k.Safety = safetyAus(*s);
  if (const json::Value::Object* s = objekt(feld(plan.Einstellungen, "speed")))
    k.Speed = speedAus(*s);
  for (const Instanz& piece : plan.Instanzen) {
    if (!weichenArt(piece.Art)) continue;
    std::optional<Schaltung> tabelle = LagenSchaltung(g, piece);
    std::optional<std::vector<int64_t>> pv = PvAspekte(g, piece);
    // A turnout enters the list when it has a switching table or aspect values. With only one of
    // them, the other field remains unset.
    if (!tabelle && !pv) continue;
    KartenWeiche w;
    w.ID = zahlText(piece.ID);
    if (tabelle) {
      w.Lagen = json::List<json::List<Schaltbefehl>>::makeEmpty();
      for (std::vector<Schaltbefehl>& e : *tabelle) {
        json::List<Schaltbefehl> l = json::List<Schaltbefehl>::makeEmpty();
        for (const Schaltbefehl& b : e) l.push_back(b);
        w.Lagen.push_back(std::move(l));
      }
    }
    if (pv) w.Pv = json::List<int64_t>(*pv);
    w.Warten = AntriebWarten(g, piece);
    k.Weichen.push_back(std::move(w));
  }
  for (const Block& b : plan.Bloecke) {
    const std::vector<Laufstueck>& lauf = g.BlockLauf(b);
    double laenge = LaufLaengePx(lauf);
    // The negated comparison also rejects a length that is NaN, which laenge <= 0 would let
    // through.
    if (lauf.empty() || !(laenge > 0)) continue;
    k.Blocks.push_back(kartenBlock(g, lauf, laenge, b, &out.Befunde));
  }
  // Reads the finished map blocks, so it has to come after the loop that fills them.
  k.BoosterFeeds = speisungZuDenMeldern(plan, k.Blocks);
  k.Drehscheiben = drehscheibenListe(g);
  k.Bues = BueListe(g);
  auto [signale, befunde] = g.SignalListe();
  if (!signale.empty()) k.Signals = json::List<SignalKarte>(std::move(signale));
  out.Befunde.insert(out.Befunde.end(), befunde.begin(), befunde.end());
  return out;
}

}  // namespace talvor::gleisgeometrie
