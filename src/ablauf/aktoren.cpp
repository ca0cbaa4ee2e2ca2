/*
 * Turns the input of an actor block into write wishes for the layout. aktorWunsch picks a handler
 * by the block's kind; the handler resolves the block's settings against the layout picture and
 * returns its wishes, or an empty list when nothing is to be written. The block's stand carries
 * the previous input, the last known locomotive and the function last switched on from cycle to
 * cycle. aktorKante overwrites the input it compares with, so it may run only once per actor and
 * cycle.
 */
#include "ablauf/aktoren.h"

#include <cctype>

#include "ablauf/fahrt.h"
#include "ablauf/schalten.h"
#include "base/text_trim.h"

namespace talvor::ablauf {

namespace {

bool istAn(const Bild& bild, const std::string& key) {
  auto it = bild.AktorAn.find(key);
  return it != bild.AktorAn.end() && it->second;
}

template <class Karte>
const typename Karte::mapped_type* finde(const Karte& k, const std::string& key) {
  auto it = k.find(key);
  return it == k.end() ? nullptr : &it->second;
}

// The position after `i`, cyclically.
const std::string& danach(const std::vector<std::string>& lagen, size_t i) {
  return lagen[(i + 1) % lagen.size()];
}

// With "folgt" both edges write: on gives "lage", off gives "lageAus" or the other position.
// "umschalten" steps onward on a rising edge, and any other effect writes "lage" on a rising edge.
std::vector<Schreibwunsch> weichenWunsch(stand& st, bool an, const Baustein& b, const Bild& bild) {
  if (base::trimSpace(b.Objekt).empty()) return {};
  const aktorFlanke f = aktorKante(st, an);
  const std::string wirkung = b.Text("wirkung", "folgt");
  const bool folgt = wirkung == "folgt";
  if (folgt ? !f.wechsel : !f.steigend) return {};
  const std::string lage = b.Text("lage", "abzweig");
  std::vector<std::string> lagen;
  if (bild.WeichenLagen)
    if (const auto* l = finde(*bild.WeichenLagen, b.Objekt)) lagen = *l;
  // From here on there are at least two positions, which the index 0 and the modulo in danach rely
  // on.
  if (lagen.size() < 2) lagen = {"gerade", "abzweig"};
  auto stelle = [&lagen](const std::string& name) -> std::optional<size_t> {
    for (size_t i = 0; i < lagen.size(); ++i)
      if (lagen[i] == name) return i;
    return std::nullopt;
  };
  std::string ziel = lage;
  if (folgt && !an) {
    if (std::string lageAus = b.Text("lageAus", ""); !lageAus.empty()) {
      ziel = std::move(lageAus);
    } else {
      // Which of more than two positions is "off" cannot be told.
      const std::optional<size_t> i = stelle(lage);
      if (lagen.size() > 2 || !i) return {};
      // With "gerade", "abzweig" and the stored "abzweig" at index 1, (1 + 1) % 2 gives index 0,
      // "gerade".
      ziel = danach(lagen, *i);
    }
  } else if (wirkung == "umschalten") {
    // This is the target when no position is reported on; a reported one replaces it by its
    // successor, so the last position leads back to the first.
    if (!stelle(lage)) ziel = lagen[0];
    for (size_t i = 0; i < lagen.size(); ++i)
      if (istAn(bild, b.Objekt + "|" + lagen[i])) {
        ziel = danach(lagen, i);
        break;
      }
  }
  return {{.Objekt = b.Objekt, .Detail = std::move(ziel), .An = true, .Zahl = 0}};
}

std::vector<Schreibwunsch> entkupplerWunsch(stand& st, bool an, const Baustein& b) {
  // An unusable object returns before aktorKante runs, so the edge state stays as it was.
  if (!EntkupplerVon(b) || !aktorKante(st, an).steigend) return {};
  return {
      {.Objekt = std::string(base::trimSpace(b.Objekt)), .Detail = "puls", .An = true, .Zahl = 0}};
}

std::vector<Schreibwunsch> freigabeWunsch(stand& st, bool an, const std::string& zug,
                                          const Baustein& b) {
  if (!aktorKante(st, an).steigend) return {};
  std::string objekt(base::trimSpace(b.Objekt));
  // Without an object of its own the block releases the train that triggered it; an object of
  // another kind than "zug" gives no wish.
  if (objekt.empty()) objekt = zug;
  if (TeileBezeichner(objekt).first != "zug") return {};
  return {{.Objekt = std::move(objekt), .Detail = "freigabe", .An = true, .Zahl = 0}};
}

// The speed wish for a known locomotive, on or off (0 with `An` false).
std::vector<Schreibwunsch> tempoFuer(stand& st, bool an, std::string lok, const Baustein& b,
                                     const Bild& bild) {
  // An input that has gone off may no longer name a train. The last known locomotive is kept so
  // that the wish with speed 0 still reaches it.
  if (!lok.empty())
    st.aktorLok = lok;
  else
    lok = st.aktorLok;
  if (lok.empty()) return {};
  std::pair<std::string, double> tempo{"kmh", 0};
  if (an) {
    tempo = tempoWunsch(b, bild);
    // Written as a negation so that NaN is refused along with zero and negative speeds; while on,
    // such a speed writes nothing rather than a stop.
    if (!(tempo.second > 0)) return {};
  }
  return {{.Objekt = std::move(lok),
           .Detail = "fahrstufe:" + b.Text("richtung", "vor") + ":" + tempo.first,
           .An = an,
           .Zahl = tempo.second}};
}

std::vector<Schreibwunsch> fahrstreckenTempo(stand& st, bool an, const std::string& zug,
                                             const Baustein& b, const Bild& bild) {
  // The train is taken from the block's object, then from the journey remembered in the state,
  // then from the trigger.
  std::string z(base::trimSpace(b.Objekt));
  if (z.empty()) z = st.fahrtZug;
  if (z.empty()) z = zug;
  const std::string* lok = finde(bild.ZugLok, TeileBezeichner(z).second);
  return tempoFuer(st, an, lok ? *lok : std::string(), b, bild);
}

std::vector<Schreibwunsch> funktionsWunsch(stand& st, bool an, const std::string& zug,
                                           const Baustein& b, const Bild& bild) {
  const std::string wirkung = b.Text("wirkung", "folgt");
  const bool steigend = aktorKante(st, an).steigend;
  // "folgt" goes on to write in every cycle, while the other effects need a rising edge. The edge
  // is taken before this test, so the state is current in either case.
  if (wirkung != "folgt" && !steigend) return {};
  std::string lok = lokFuer(zug, b, bild);
  if (!lok.empty())
    st.aktorLok = lok;
  else
    lok = st.aktorLok;
  if (lok.empty()) return {};
  std::string taste = tasteFuer(lok, b.Detail, bild);
  if (taste.empty()) return {};
  bool wert = an;
  if (wirkung == "an")
    wert = true;
  else if (wirkung == "aus")
    wert = false;
  else if (wirkung == "umschalten")
    wert = !istAn(bild, lok + "|" + taste);
  std::vector<Schreibwunsch> w;
  // When the locomotive or key differs from the one last switched on, the old function is switched
  // off first; otherwise it would stay on with nothing left to remember it. Moving from F2 to F3
  // gives F2 off, then F3 on or off.
  if (!st.anLok.empty() && (st.anLok != lok || st.anTaste != taste)) {
    w.push_back(
        {.Objekt = std::move(st.anLok), .Detail = std::move(st.anTaste), .An = false, .Zahl = 0});
    // A moved-from string has no specified content, and the test above relies on empty meaning
    // that nothing is on.
    st.anLok.clear();
    st.anTaste.clear();
  }
  if (wert) {
    st.anLok = lok;
    st.anTaste = taste;
  } else {
    st.anLok.clear();
    st.anTaste.clear();
  }
  w.push_back({.Objekt = std::move(lok), .Detail = std::move(taste), .An = wert, .Zahl = 0});
  return w;
}

}  // namespace

// The edge is computed before the state is overwritten. The inputs on, on, off, on give no edge,
// no edge, a change, then a change that is also rising.
aktorFlanke aktorKante(stand& st, bool an) {
  const aktorFlanke f{.steigend = an && st.aktorKennt && !st.aktorVorher,
                      .wechsel = st.aktorKennt && an != st.aktorVorher};
  st.aktorVorher = an;
  st.aktorKennt = true;
  return f;
}

std::vector<Schreibwunsch> aktorWunsch(stand& st, bool an, const std::string& zug,
                                       const std::string& ziel, const Baustein& b,
                                       const Bild& bild) {
  const std::string_view art = b.Art;
  if (art == "weiche") return weichenWunsch(st, an, b, bild);
  if (art == "entkuppler") return entkupplerWunsch(st, an, b);
  if (art == "freigabe") return freigabeWunsch(st, an, zug, b);
  if (art == "fahrstufe") return tempoFuer(st, an, lokFuer(zug, b, bild), b, bild);
  if (art == "fahrstrecke") return fahrstreckenTempo(st, an, zug, b, bild);
  if (art == "lokfunktion") return funktionsWunsch(st, an, zug, b, bild);
  if (art == "fahrstrasse") return fahrstrasseWunsch(st, {an, zug, ziel}, b);
  if (art == "schaltdecoder") return schaltdecoderWunsch(st, an, b, bild);
  return {};
}

std::optional<std::string> EntkupplerVon(const Baustein& b) {
  auto [art, id] = TeileBezeichner(base::trimSpace(b.Objekt));
  if (art != "entkuppler" || id.empty()) return std::nullopt;
  return id;
}

// An object of blanks alone counts as missing. A train without an entry in ZugLok gives an empty
// string, which the callers here replace by the locomotive they remember.
std::string lokFuer(const std::string& zug, const Baustein& b, const Bild& bild) {
  if (!base::trimSpace(b.Objekt).empty()) return b.Objekt;
  auto [art, id] = TeileBezeichner(zug);
  if (art == "lok") return zug;
  if (art == "zug")
    if (const std::string* lok = finde(bild.ZugLok, id)) return *lok;
  return "";
}

bool istFNummer(std::string_view text) {
  // A lone "F" is no number, so tasteFuer can still look it up as a name.
  if (text.size() < 2 || (text[0] != 'F' && text[0] != 'f')) return false;
  const std::optional<int64_t> n = base::parseDecimal(text.substr(1));
  return n && *n >= 0;
}

std::string tasteFuer(const std::string& lok, std::string_view detail, const Bild& bild) {
  const std::string_view d = base::trimSpace(detail);
  if (d.empty()) return "";
  std::string taste(1, 'F');
  // Only the letter is normalised, the digits are copied as written: "f3" gives "F3".
  if (istFNummer(d)) return taste.append(d.substr(1));
  const auto* fns = finde(bild.LokFunktionen, lok);
  if (!fns) return "";
  const int64_t* n = finde(*fns, std::string(d));
  return n ? taste.append(std::to_string(*n)) : "";
}

std::pair<std::string, double> tempoWunsch(const Baustein& b, const Bild& bild) {
  const std::string tempo = b.Text("tempo", "rangier");
  if (tempo == "kmh") return {"kmh", b.Zahl("kmh", 40)};
  if (tempo == "stufe") return {"stufe", b.Zahl("stufe", 30)};
  // A named speed that the picture does not know becomes 0, which tempoFuer turns into no wish.
  const double* v = finde(bild.Tempi, tempo);
  return {"kmh", v ? *v : 0};
}

void aktorenEinsetzen(WerkNachbarn& n) {
  n.aktorWunsch = [](stand& st, bool an, const std::string& zug, const std::string& ziel,
                     const Baustein& b,
                     const Bild& bild) { return aktorWunsch(st, an, zug, ziel, b, bild); };
  n.fahrstrasse = [](stand& st, const eingang& ein, const Baustein& b, const Bild& bild) {
    return werteFahrstrasse(st, ein, b, bild);
  };
  n.fahrstrecke = [](stand& st, const eingang& ein, const Baustein& b, const Bild& bild) {
    return werteFahrstrecke(st, ein, b, bild);
  };
}

}  // namespace talvor::ablauf
