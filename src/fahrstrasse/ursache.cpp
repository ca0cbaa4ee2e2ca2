/*
 * Turns refusals of the hop gate into the reason a waiting train shows: a stage ("gelb" or "rot"),
 * a kind, a sentence and the train it waits for. The refusal's code picks all three texts. For a
 * list of refused targets, the list is sorted by depth, one refusal is chosen as the cause, and
 * others can follow as further places. The dispatcher's chain step takes such a finished cause and
 * follows the trains it names through the shared `schilde` to find mutual blockades. Names come
 * from the callbacks in `namenSicht`; where one is unset, the raw id stands in.
 */
#include "fahrstrasse/ursache.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/strings.h"
#include "base/zahl.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/regeln.h"

namespace talvor::fahrstrasse {

namespace {

bool einer(const std::string& code, std::initializer_list<const char*> codes) {
  return std::any_of(codes.begin(), codes.end(), [&code](const char* c) { return code == c; });
}

// "*" stands for several trains at once, so it is no name to look up or to follow in a waiting
// chain.
bool zugGenannt(const std::string& wer) { return !wer.empty() && wer != "*"; }

json::Map<std::string, satz::Satz> teil(const char* name, const satz::Satz& s) {
  return std::map<std::string, satz::Satz>{{name, s}};
}

// A sentence without pattern: what a table row gives while the area that owns its sentence is
// still missing, and for codes no table knows.
satz::Satz nurText(std::string text) {
  satz::Satz s;
  s.Text = std::move(text);
  return s;
}

// The values a refusal's sentences may name; each pattern keeps only those it contains.
struct satzWerte {
  std::string block, wer, wo, weiche, signal;

  satz::Satz operator()(std::string_view muster) const {
    satz::Satz s =
        satz::S(muster, "block", block, "wer", wer, "wo", wo, "weiche", weiche, "signal", signal);
    // A value stays only if its placeholder occurs in the pattern: "In {block} steht {wer}" keeps
    // block and wer and drops wo, weiche and signal.
    std::erase_if(s.Werte, [muster](const auto& w) {
      return muster.find("{" + w.first + "}") == std::string_view::npos;
    });
    if (s.Werte.empty()) s.Werte = json::Map<std::string, std::string>();
    return s;
  }
};

}  // namespace

// Yellow is the list of codes spelled out here; a code missing from it, including an unknown one,
// is red. The ranking in absageRang builds on this, so moving a code also changes which refusal is
// chosen as the cause.
std::string torStufe(const std::string& code) {
  if (einer(code,
            {"occupied", "stueck-belegt", "train-present", "turnout-foreign", "foreign-reserved",
             "kreuzung-gebucht", "turnout-occupied", "turnout-locked-occupied",
             "weiche-mitlaeufer-fremd", "weiche-mitlaeufer-belegt", "belegt/gebucht",
             "weiche-noch-im-fenster", "heck-im-weg", "melder-anlauf", "schleife-vorlaeufer"}))
    return "gelb";
  return "rot";
}

// A "durchfahrblock" takes its stage from the reason directly behind it: with "occupied" behind it
// the result is "gelb", with "locked" it is "rot". Without a reason behind it, it is red like
// other unlisted codes.
std::string torStufeGrund(const torGrund& g) {
  if (g.Code == "durchfahrblock" && g.Dahinter) return torStufe(g.Dahinter->Code);
  return torStufe(g.Code);
}

// Several codes can share one kind, and `Koerper` splits an occupied turnout into one under a
// train and one that merely reports occupied. A code without a row here is returned unchanged as
// its own kind.
std::string torArt(const torGrund& g) {
  const std::string& c = g.Code;
  if (einer(c, {"occupied", "belegt/gebucht"})) return "block-belegt";
  if (c == "train-present") return "zug-im-block";
  if (c == "foreign-reserved") return "block-gebucht";
  if (c == "locked") return "block-gesperrt";
  if (einer(c, {"turnout-occupied", "turnout-locked-occupied"}))
    return g.Koerper ? "weiche-unter-zug" : "weiche-belegt";
  if (c == "turnout-foreign") return "weiche-gebucht";
  if (c == "weiche-falsche-lage") return "weiche-falsch";
  if (einer(c, {"keine-ausfahrt", "ziel-ohne-ausfahrt"})) return "keine-ausfahrt";
  if (c == "passt-nicht") return "zu-kurz";
  if (einer(c, {"gattung", "gattung-richtung"})) return "gattung";
  if (einer(c, {"fahrzeug", "fahrzeug-richtung"})) return "fahrzeug";
  if (c == "bahnhof") return "bahnhof-regel";
  return c;
}

// Both an unset callback and an empty answer fall back to the id, so a sentence does not lose its
// train.
std::string zugName(const namenSicht& namen, const std::string& zug) {
  std::string n = namen.zug ? namen.zug(zug) : std::string();
  return n.empty() ? zug : n;
}

satz::Satz weicheGebuchtSatz(bool heck, const std::string& weiche, const std::string& wer) {
  if (heck)
    return satz::S("Weiche {weiche} ist noch für {wer} gebucht — das Heck steht darauf", "weiche",
                   weiche, "wer", wer);
  return satz::S("Weiche {weiche} gehört der Fahrstraße von {wer}", "weiche", weiche, "wer", wer);
}

satz::Satz kreuzungGebuchtSatz(const std::string& weiche, const std::string& wer) {
  if (!wer.empty())
    return satz::S("Kreuzung {weiche} gehört der Fahrstraße von {wer}", "weiche", weiche, "wer",
                   wer);
  return satz::S("Kreuzung {weiche} gehört einer anderen Fahrstraße", "weiche", weiche);
}

satz::Satz ohneBefehlTorSatz(bool doppelt, const std::string& weiche) {
  if (doppelt)
    return satz::S("Weiche {weiche}: diese Lage trägt denselben Aspekt wie eine andere Lage",
                   "weiche", weiche);
  return satz::S("Weiche {weiche} hat für diese Lage keine Adresse", "weiche", weiche);
}

namespace {

// The sentence of a turnout's or block's missing information; `subjekt` is "{block}" or
// "Weiche {weiche}".
satz::Satz auskunftMit(const char* subjekt, const char* schluessel, const std::string& name,
                       const std::string& zentrale, const torGrund& g) {
  // The flags must match the placeholders in `rest`: `mitZentrale` supplies {zentrale}, and
  // `mitFehler` supplies {zentrale} and {fehler} whatever the other flag says.
  const auto mach = [&](const char* rest, bool mitZentrale, bool mitFehler = false) {
    const std::string muster = std::string(subjekt) + rest;
    if (mitFehler)
      return satz::S(muster, schluessel, name, "zentrale", zentrale, "fehler", g.Fehler);
    if (mitZentrale) return satz::S(muster, schluessel, name, "zentrale", zentrale);
    return satz::S(muster, schluessel, name);
  };
  // The starting phase is decided by the code before `Auskunft` is looked at. One command station
  // is named if the reason carries one, otherwise the sentence speaks of all of them.
  if (g.Code == "melder-anlauf") {
    if (!g.Zentrale.empty())
      return mach(" hat noch keine Melder-Auskunft — {zentrale} verbindet sich gerade", true);
    return mach(" hat noch keine Melder-Auskunft — die Rückmelde-Zentralen verbinden sich gerade",
                false);
  }
  const std::string& a = g.Auskunft;
  if (a == "aus") return mach(" hat keine Melder-Auskunft — {zentrale} ist ausgeschaltet", true);
  if (a == "weg")
    return mach(
        " hat keine Melder-Auskunft — die eingetragene Rückmelde-Zentrale gibt es im "
        "Projekt nicht mehr",
        false);
  if (a == "keine")
    return mach(" hat keine Melder-Auskunft — keine Rückmelde-Zentrale liefert Melder", false);
  if (a == "aufbau")
    return mach(" hat keine Melder-Auskunft — {zentrale} liefert keine Melder: {fehler}", true,
                true);
  if (a == "offline") return mach(" hat keine Melder-Auskunft — {zentrale} ist nicht online", true);
  if (a == "keine-melder")
    return mach(" hat keine Melder-Auskunft — {zentrale} kann keine Melder liefern", true);
  // Any other value of `Auskunft`, an empty one included, ends here.
  return mach(" hat keine Melder-Auskunft — {zentrale} liefert gerade keine Melder", true);
}

}  // namespace

satz::Satz auskunftWeicheSatz(const std::string& zentrale, const torGrund& g) {
  return auskunftMit("Weiche {weiche}", "weiche", g.Weiche, zentrale, g);
}

satz::Satz auskunftSatz(const std::string& zentrale, const std::string& block, const torGrund& g) {
  // A reason that names a turnout speaks about the turnout, even when a block is known too.
  if (!g.Weiche.empty()) return auskunftWeicheSatz(zentrale, g);
  return auskunftMit("{block}", "block", block, zentrale, g);
}

// The last step of torSatz for codes it has no row for. `block` and `wer` arrive as display names
// already, while the command station in `g` is still an id and is resolved here. A code unknown
// here as well gives plain "block: code".
satz::Satz torSatzWeitere(const namenSicht& namen, const std::string& block, const torGrund& g,
                          const std::string& wer, const std::string& weiche) {
  if (g.Code == "melder-anlauf" || g.Code == "ohne-auskunft") {
    std::string zentrale = g.Zentrale;
    if (namen.zentrale && !zentrale.empty()) zentrale = namen.zentrale(zentrale);
    return auskunftSatz(zentrale, block, g);
  }
  if (g.Code == "schleife-vorlaeufer")
    return satz::S(
        "{block}: hinein erst nach {wer} — sonst müsste {wer} am Ende der Kehrschleife "
        "auf Weiche {weiche} warten",
        "block", block, "wer", wer, "weiche", weiche);
  return nurText(block + ": " + g.Code);
}

// The values are gathered first, then the code is tried against the rows with conditions, the
// slots in `namen.regeln`, the fixed table and finally torSatzWeitere. Within one code the rows
// run from the most specific sentence to the most general, so their order decides the wording.
satz::Satz torSatz(const namenSicht& namen, const torGrund& g) {
  satzWerte v;
  v.block = namen.block ? namen.block(g.Block) : g.Block;
  const bool wer = zugGenannt(g.Wer);
  if (wer) v.wer = zugName(namen, g.Wer);
  // The train's own block is asked for only when a single train is named. It stays empty if the
  // callback is unset, and the sentences with {wo} are then skipped so that no empty brackets
  // appear.
  const std::string zugBlock = wer && namen.zugBlock ? namen.zugBlock(g.Wer) : std::string();
  if (!zugBlock.empty()) v.wo = namen.block ? namen.block(zugBlock) : zugBlock;
  v.weiche = g.Weiche;
  v.signal = g.Signal;
  const bool faehrt = wer && namen.faehrtNach && namen.faehrtNach(g.Wer);
  // Rows whose sentence belongs to an area still to come name the block and the code.
  const auto fehlt = [&] { return nurText(v.block + ": " + g.Code); };
  const std::string& c = g.Code;

  if (c == "occupied") {
    // A moving train comes first, because the later rows speak of a train's end or of one standing
    // there. A refusal with `Koerper` but no named train matches none of the named rows and ends
    // at "meldet belegt".
    if (faehrt) return v("{block} ist belegt — {wer} fährt gerade hindurch");
    if (g.Koerper && wer && !zugBlock.empty())
      return v("{block} ist belegt — das Ende von {wer} ({wo}) steht darin");
    if (g.Koerper && wer) return v("{block} ist belegt — das Ende von {wer} steht darin");
    if (!g.Koerper && wer) return v("{block} ist belegt — dort steht {wer}");
    return v("{block} meldet belegt");
  }
  if (c == "train-present") {
    if (faehrt) return v("{wer} fährt gerade durch {block}");
    if (wer) return v("In {block} steht {wer}");
    return v("In {block} steht ein anderer Zug");
  }
  if (c == "foreign-reserved")
    return wer ? v("{block} gehört zur Fahrstraße von {wer}")
               : v("{block} gehört zu einer anderen Fahrstraße");
  if (einer(c, {"turnout-occupied", "turnout-locked-occupied"})) {
    // "*" needs its own test: `wer` is false for it, so the rows below would pass it on to the
    // occupancy report.
    if (g.Koerper && g.Wer == "*") return v("Weiche {weiche} liegt unter mehreren Zügen");
    if (g.Koerper && faehrt) return v("{wer} fährt gerade über Weiche {weiche}");
    if (g.Koerper && wer && !zugBlock.empty())
      return v("Weiche {weiche} liegt unter dem Heck von {wer} ({wo})");
    if (g.Koerper && wer) return v("Weiche {weiche} liegt unter dem Heck von {wer}");
    // Without `Koerper` the sentence is about the turnout's report, even if `Wer` names a train.
    return weicheMeldetSatz(namen, g.Weiche, g);
  }
  if (c == "stueck-belegt") return stueckMeldetSatz(namen, g.Weiche, g);
  // `v.wer` is empty for no train and for "*", which selects the sentence about another route.
  if (c == "kreuzung-gebucht") return kreuzungGebuchtSatz(g.Weiche, v.wer);
  if (c == "turnout-foreign")
    return wer ? weicheGebuchtSatz(g.Heck, g.Weiche, v.wer)
               : v("Weiche {weiche} gehört einer anderen Fahrstraße");
  if (c == "weiche-ohne-befehl") return ohneBefehlTorSatz(g.AspektDoppelt, g.Weiche);
  if (c == "weiche-mitlaeufer-fremd")
    return wer ? v("Weiche {weiche} hängt an derselben Adresse und gehört der Fahrstraße von {wer}")
               : v("Weiche {weiche} hängt an derselben Adresse und gehört einer anderen "
                   "Fahrstraße");
  if (c == "weiche-nicht-gestellt")
    return !g.Weiche.empty() ? v("Weiche {weiche} liegt nicht, wie der Weg sie braucht — im "
                                 "Stellwerk wird nichts von selbst gestellt")
                             : v("Vor {block} liegt eine Weiche nicht, wie der Weg sie braucht — "
                                 "im Stellwerk wird nichts von selbst gestellt");
  if (c == "fahrzeug")
    return g.LokRegel ? v("{block} ist für diese Lok gesperrt (Regel am Block)")
                      : v("{block} ist für diesen Zug gesperrt (Regel am Block)");
  if (c == "fahrzeug-richtung")
    return g.LokRegel ? v("{block} lässt diese Lok nur in der Gegenrichtung zu (Regel am Block)")
                      : v("{block} lässt diesen Zug nur in der Gegenrichtung zu (Regel am Block)");
  // The rule sentences are optional slots. A missing table or an unset slot yields the plain block
  // and code instead of calling an empty function.
  const regelSlots* r = namen.regeln;
  if (einer(c, {"weiche-endlage-fehlt", "weiche-fremd-umgestellt"}))
    return r && r->fremdOderEndlageSatz ? r->fremdOderEndlageSatz(c, g.Weiche) : fehlt();
  if (c == "durchfahrblock")
    return r && r->durchfahrblockSatz ? r->durchfahrblockSatz(namen, g) : fehlt();
  if (c == "heck-im-weg") return r && r->heckImWegSatz ? r->heckImWegSatz(namen, g) : fehlt();

  // These codes need no condition beyond the code itself. The table is built once, on first use,
  // and its patterns may contain just the five placeholders that `satzWerte` fills.
  static const std::map<std::string, const char*> feste = {
      {"locked", "{block} ist gesperrt 🔒"},
      {"signal-halt", "{signal} steht von Hand auf Halt"},
      {"signal-rangier", "{signal} zeigt von Hand Rangierfahrt — Zugfahrten halten davor"},
      {"block-unknown", "{block} steht nicht im Gleisplan"},
      {"stromlos", "{block} hat keinen Fahrstrom — Kurzschluss oder Booster aus"},
      {"weiche-festgelegt", "Weiche {weiche} ist festgelegt — die andere Lage gibt es nicht"},
      {"weiche-adresse-doppelt",
       "Weiche {weiche} hängt an derselben Adresse wie eine andere Weiche dieses Wegs, die anders "
       "liegen müsste"},
      {"weiche-mitlaeufer-belegt",
       "Weiche {weiche} hängt an derselben Adresse und ist belegt — sie liefe beim Stellen mit"},
      {"weiche-falsche-lage",
       "Weiche {weiche} liegt falsch — Hand- und Federweichen stellt niemand von selbst"},
      {"weiche-noch-im-fenster",
       "Eine Weiche vor {block} braucht die eigene Straße noch in der anderen Lage"},
      {"einbahn", "{block} ist Einbahn in der Gegenrichtung"},
      {"gattung", "{block} lässt die Gattung dieses Zuges nicht zu"},
      {"gattung-richtung", "{block} lässt die Gattung dieses Zuges nur in der Gegenrichtung zu"},
      {"elektro", "{block} ist nicht elektrifiziert"},
      {"bahnhof", "Der Bahnhof lässt diesen Zug nicht nach {block}"},
      {"keine-ausfahrt", "Aus {block} käme der Zug nicht wieder heraus"},
      {"ziel-ohne-ausfahrt", "Aus {block} käme der Zug nicht wieder heraus"},
      {"sackgasse", "Hinter {block} geht kein Gleis weiter"},
      {"kein-bahnhofsgleis", "{block} wäre frei, ist aber kein Bahnhofsgleis"},
      {"ziel-aus", "{block}: Ziel am Block abgeschaltet — dort hält kein Zug von selbst"},
      {"belegt/gebucht", "{block} ist belegt oder gebucht"},
  };
  if (auto it = feste.find(c); it != feste.end()) return v(it->second);
  return torSatzWeitere(namen, v.block, g, v.wer, g.Weiche);
}

std::string cmText(double cm) {
  // 2.5 is rounded to 3, which is odd, and goes back to 2; 3.5 becomes 4 and stays. copysign makes
  // the same step work below zero, so -2.5 gives -2.
  double r = std::round(cm);
  // std::round sends halves away from zero; an exact half goes to the even neighbour instead.
  if (std::fabs(cm - std::trunc(cm)) == 0.5 && std::fmod(r, 2.0) != 0) r -= std::copysign(1.0, cm);
  return std::to_string(base::ganzBegrenzt(r));
}

// The sentence grows from the inside out: first the refusal, then the remark that the other train
// is stuck itself, then the station in front. Each layer embeds the previous sentence as {grund},
// so swapping the steps would change the nesting.
warteUrsache ursacheAusVerworfen(const namenSicht& namen, const zielVerworfen& z) {
  const torGrund& g = z.Grund;
  satz::Satz s = torSatz(namen, g);
  // torSatz has no row for this code, and the lengths are in the target, not in the gate's reason.
  // The figures appear only when both are above zero.
  if (g.Code == "passt-nicht") {
    const std::string block = namen.block ? namen.block(z.Block) : z.Block;
    s = z.PlatzCm > 0 && z.LangCm > 0
            ? satz::S(
                  "{block} ist zu kurz: {platz} cm bis zum Haltepunkt, der Zug ist {lang} cm "
                  "lang",
                  "block", block, "platz", cmText(z.PlatzCm), "lang", cmText(z.LangCm))
            : satz::S("{block} ist zu kurz für diesen Zug", "block", block);
  }
  if (z.Haengt && zugGenannt(g.Wer))
    s = satz::SMit("{grund} — {wer} kommt selbst nicht weiter", teil("grund", s), "wer",
                   zugName(namen, g.Wer));
  if (std::string bhf = namen.bahnhofVon ? namen.bahnhofVon(z.Block) : ""; !bhf.empty())
    s = satz::SMit("{bahnhof}: {grund}", teil("grund", s), "bahnhof", bhf);
  warteUrsache u;
  u.Stufe = torStufeGrund(g);
  u.Art = torArt(g);
  u.Satz = std::move(s);
  u.Wer = g.Wer;
  if (zugGenannt(g.Wer)) u.WerName = zugName(namen, g.Wer);
  return u;
}

// A single gate refusal goes through the same path as a refused target, so it also gets the
// station prefix.
warteUrsache ursacheAusTor(const namenSicht& namen, const torGrund& g) {
  zielVerworfen z;
  z.Block = g.Block;
  z.Grund = g;
  return ursacheAusVerworfen(namen, z);
}

// Keeps only the places in `Wo` from the cause passed in. Clearing `Wer` also makes mitKette
// return early, so no other train is blamed or followed.
warteUrsache spitzeUrsache(warteUrsache u, const torGrund& g) {
  u.Stufe = "rot";
  u.Art = "spitze-auf-weiche";
  u.Wer.clear();
  u.WerName.clear();
  u.Satz = satz::S(
      "Weiche {weiche} direkt vor dem Zug meldet belegt — vermutlich steht seine "
      "Spitze darauf, so kommt er nicht weiter. Ein Stück zurücksetzen oder die "
      "Weiche freischieben",
      "weiche", g.Weiche);
  u.Kern = u.Satz;
  return u;
}

// Lower is better: 0 for a yellow refusal with `Bahnhof` set, 1 for other yellow ones, 2 for red.
// Only the outer code is asked, so a "durchfahrblock" ranks 2 even with a yellow reason behind it.
int64_t absageRang(const zielVerworfen& z) {
  if (torStufe(z.Grund.Code) != "gelb") return 2;
  return z.Bahnhof ? 0 : 1;
}

// For a foreign booking any non-empty `Wer` is enough, "*" included; an occupied turnout needs a
// single named train.
bool heckGrund(const torGrund& g) {
  if (g.Code == "turnout-foreign") return g.Heck && !g.Wer.empty();
  if (einer(g.Code, {"turnout-occupied", "turnout-locked-occupied"}))
    return g.Koerper && zugGenannt(g.Wer);
  return false;
}

bool blockNichtFrei(const std::string& code) {
  return einer(code, {"occupied", "train-present", "belegt/gebucht", "foreign-reserved"});
}

// At equal rank, a turnout held by a train's tail beats a block that is not free; otherwise the
// answer is false and the caller keeps the earlier entry. This suits picking one entry in a single
// pass but is no sort order, since a tail and a busy block can both tie with a third refusal while
// not tying with each other.
bool absageVor(const zielVerworfen& a, const zielVerworfen& b) {
  const int64_t ra = absageRang(a), rb = absageRang(b);
  if (ra != rb) return ra < rb;
  return heckGrund(a.Grund) && !heckGrund(b.Grund) && blockNichtFrei(b.Grund.Code);
}

// `sortiert` must be ordered by `Tiefe`, because the first short target is taken as the nearest.
// The short ones take over only if the choice is not of rank 0 and not nearer: a choice at depth 3
// yields to a short block at depth 2, a choice at depth 1 does not.
std::vector<zielVerworfen> freiAberKurz(const std::vector<zielVerworfen>& sortiert,
                                        size_t gewaehlt) {
  if (gewaehlt >= sortiert.size() || absageRang(sortiert[gewaehlt]) == 0) return {};
  std::vector<zielVerworfen> kurz;
  for (const zielVerworfen& z : sortiert)
    if (z.Grund.Code == "passt-nicht") kurz.push_back(z);
  if (kurz.empty() || sortiert[gewaehlt].Tiefe < kurz.front().Tiefe) return {};
  return kurz;
}

namespace {

std::string blockName(const namenSicht& namen, const std::string& block) {
  return namen.block ? namen.block(block) : block;
}

void ortHinzu(warteUrsache& u, const namenSicht& namen, const zielVerworfen& z) {
  // Once the limit is reached, further places are dropped silently, so the callers' order decides
  // which ones show.
  if (u.Wo.size() >= kMaxWarteOrte) return;
  u.Wo.push_back({blockName(namen, z.Block), ursacheAusVerworfen(namen, z).Satz});
}

}  // namespace

// `kurz` must not be empty, since the sentence uses its first entry. `Wer` is left unset, so
// mitKette adds no chain to this cause.
warteUrsache kurzUrsache(const std::string& stufe, const std::vector<zielVerworfen>& alle,
                         const std::vector<zielVerworfen>& kurz, const namenSicht& namen) {
  std::vector<std::string> namenListe, plaetze;
  double lang = 0;
  std::string bahnhof;
  for (size_t i = 0; i < kurz.size(); ++i) {
    const zielVerworfen& z = kurz[i];
    namenListe.push_back(blockName(namen, z.Block));
    // Space is rounded down here and the train's length up below, so that a train that is too long
    // never seems to fit: 150.1 cm of space and a 150.4 cm train read 150 and 151, not 150 twice.
    plaetze.push_back(cmText(std::floor(z.PlatzCm)));
    if (z.LangCm > lang) lang = z.LangCm;
    const std::string b = namen.bahnhofVon ? namen.bahnhofVon(z.Block) : "";
    if (i == 0)
      bahnhof = b;
    else if (b != bahnhof)
      bahnhof.clear();
  }
  const std::string langText = cmText(std::ceil(lang));
  satz::Satz s =
      kurz.size() == 1
          ? satz::S(
                "{block} ist frei, aber zu kurz: {platz} cm bis zum Haltepunkt, der Zug ist "
                "{lang} cm lang",
                "block", namenListe.front(), "platz", plaetze.front(), "lang", langText)
          : satz::S(
                "{bloecke} sind frei, aber zu kurz: {platz} cm bis zum Haltepunkt, der Zug "
                "ist {lang} cm lang",
                "bloecke", base::join(namenListe, ", "), "platz", base::join(plaetze, " / "),
                "lang", langText);
  if (!bahnhof.empty()) s = satz::SMit("{bahnhof}: {grund}", teil("grund", s), "bahnhof", bahnhof);
  warteUrsache u;
  u.Stufe = stufe;
  u.Art = "zu-kurz";
  u.Satz = std::move(s);
  // The refusal chosen before is listed here too, unless it is a short one, since this cause takes
  // its place.
  for (const zielVerworfen& z : alle)
    if (z.Grund.Code != "passt-nicht") ortHinzu(u, namen, z);
  return u;
}

warteUrsache warteUrsacheAusAbsage(const std::vector<zielVerworfen>* absagen,
                                   const std::string& block,
                                   const std::function<bool(const torGrund&)>& spitze,
                                   const namenSicht& namen) {
  // A null list counts as empty and leads to "kein-ziel" below.
  std::vector<zielVerworfen> sortiert = absagen ? *absagen : std::vector<zielVerworfen>{};
  // The stable sort keeps the incoming order among targets of equal depth, and the selection below
  // keeps the earlier one on a tie.
  std::stable_sort(
      sortiert.begin(), sortiert.end(),
      [](const zielVerworfen& a, const zielVerworfen& b) { return a.Tiefe < b.Tiefe; });
  std::optional<size_t> gewaehlt;
  for (size_t i = 0; i < sortiert.size(); ++i) {
    // These two codes are never chosen as the cause, though they can still appear among the
    // further places. If the list holds nothing else, the result is "kein-ziel".
    if (einer(sortiert[i].Grund.Code, {"kein-bahnhofsgleis", "durchfahrblock"})) continue;
    if (!gewaehlt || absageVor(sortiert[i], sortiert[*gewaehlt])) gewaehlt = i;
  }
  if (!gewaehlt) {
    warteUrsache u;
    u.Stufe = "rot";
    u.Art = "kein-ziel";
    u.Satz =
        satz::S("Von {block} aus ist kein Halteplatz erreichbar", "block", blockName(namen, block));
    return u;
  }
  const zielVerworfen& z = sortiert[*gewaehlt];
  warteUrsache u = ursacheAusVerworfen(namen, z);
  // The train's own front can be the culprit only close by, so `spitze` is asked only for a depth
  // below 2. A hit also bypasses the sentence about short blocks.
  if (spitze && z.Tiefe < 2 && spitze(z.Grund)) {
    u = spitzeUrsache(std::move(u), z.Grund);
  } else if (std::vector<zielVerworfen> kurz = freiAberKurz(sortiert, *gewaehlt); !kurz.empty()) {
    // The stage still comes from the refusal chosen first, so only the kind, sentence and places
    // change.
    return kurzUrsache(u.Stufe, sortiert, kurz, namen);
  }
  for (size_t i = 0; i < sortiert.size(); ++i)
    if (i != *gewaehlt) ortHinzu(u, namen, sortiert[i]);
  return u;
}

// The key uses the core sentence, not the full one, so it does not change when only the other
// train's reason in the appended chain does. The zero characters keep neighbouring fields from
// running together.
std::string logKey(const warteUrsache& u) {
  if (u.Art.empty()) return "";
  const satz::Satz& kern = u.Kern.Leer() ? u.Satz : u.Kern;
  return u.Stufe + '\0' + u.Art + '\0' + kern.Text;
}

// True if the train still holds the turnout only with what lies up to its head. With releasedTo 0,
// headHop 2 and bookedTo 4, a turnout in hop 1 gives true, but if it occurs again in hop 3 the
// answer is false, because the route ahead needs it too.
bool dispatcher::heckHaeltWeiche(const std::string& train, const std::string& key) const {
  const follower::heldRoute* r = heldOf(train);
  if (!r || r->headHop < 0) return false;
  if (r->saegeHalt > 0) {
    auto it = r->saegeWeiter.find(key);
    // During such a halt, an empty table or a true entry for this turnout rules out the tail; a
    // missing or false entry lets the search below decide.
    if (r->saegeWeiter.empty() || (it != r->saegeWeiter.end() && it->second)) return false;
  }
  bool gefunden = false;
  const int64_t bis = std::min<int64_t>(r->bookedTo, static_cast<int64_t>(r->hops.size()) - 1);
  for (int64_t i = std::max<int64_t>(r->releasedTo + 1, 0); i <= bis; ++i) {
    for (const follower::FollowerVia& v : r->hops[static_cast<size_t>(i)].Via) {
      if (follower::turnoutKey(v) != key) continue;
      if (i > r->headHop) return false;
      gefunden = true;
    }
  }
  return gefunden;
}

warteUrsache dispatcher::mitKette(const std::string& zug, warteUrsache u) const {
  // The core is fixed before the sentence is extended. Other trains quote this core, so chains do
  // not nest inside one another.
  if (u.Kern.Leer()) u.Kern = u.Satz;
  if (!zugGenannt(u.Wer)) return u;
  std::vector<std::string> kette = {u.WerName};
  std::set<std::string> gesehen = {zug};
  // The own train counts as seen from the start, so a chain leading back to it is caught. If A
  // waits for B and B for A, the first pass makes the list "B, A" and the second finds A again.
  std::string w = u.Wer;
  // Four passes find every cycle of up to four trains; longer waits show only the first link.
  for (int durchgang = 0; durchgang < 4 && zugGenannt(w); ++durchgang) {
    if (gesehen.contains(w)) {
      // The list starts with the first train waited for, so the own name is put in front, giving
      // "A → B → A". A loop among other trains lacks it and reads "B → C → B".
      if (w == zug) kette.insert(kette.begin(), kette.back());
      if (!u.Stufe.empty()) u.Stufe = "rot";
      u.Art = "gegenseitig";
      // Built from the core again, so this replaces the "wartet selbst" text of the first pass
      // instead of extending it.
      u.Satz = satz::SMit("{grund} — gegenseitige Blockade: {kette}", teil("grund", u.Kern),
                          "kette", base::join(kette, " → "));
      break;
    }
    gesehen.insert(w);
    auto it = schilde.find(w);
    // A train without a recorded cause ends the chain, and the sentence stays as built so far.
    if (it == schilde.end() || it->second.Art.empty() || it->second.Kern.Leer()) break;
    const warteUrsache& andere = it->second;
    // Only the first link is put into words; later passes just look for a loop.
    if (durchgang == 0) {
      json::Map<std::string, satz::Satz> teile = teil("grund", u.Kern);
      teile["weiter"] = andere.Kern;
      u.Satz = satz::SMit("{grund}; {wer} wartet selbst: {weiter}", teile, "wer", kette.back());
    }
    kette.push_back(andere.WerName);
    w = andere.Wer;
  }
  return u;
}

}  // namespace talvor::fahrstrasse
