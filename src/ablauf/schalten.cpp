/*
 * Reads a switching target out of a block's settings, writes it as identifier text, reads such
 * text back and forms the actor's write wish. A target taken from a block has passed the address
 * range check, one taken from text has not. The actor joins the parts: target from the settings,
 * edge from the block's state, value from the on/off pair and, when toggling, from what `bild`
 * holds for the output.
 */
#include "ablauf/schalten.h"

#include "ablauf/aktoren.h"
#include "base/text_trim.h"
#include "base/zahl.h"

namespace talvor::ablauf {

namespace {

bool istProto(std::string_view p) {
  return p == "pv" || p == "dcc" || p == "dccext" || p == "motorola";
}

// The integer part of a setting when it lies in lo … hi, else `sonst`.
std::string imBereich(const Baustein& b, std::string_view key, double vorgabe, int64_t lo,
                      int64_t hi, std::string_view sonst) {
  // A value outside the range gives `sonst` and is not moved to the nearer bound: a "zustand" of
  // 20 gives "1", not "15".
  const int64_t v = base::ganzBegrenzt(b.Zahl(key, vorgabe));
  return v >= lo && v <= hi ? std::to_string(v) : std::string(sonst);
}

}  // namespace

std::string SchaltZiel::Bezeichner() const {
  return "schalt:" + Zentrale + "|" + Proto + "|" + std::to_string(Adresse);
}

std::optional<SchaltZiel> SchaltZielVon(const Baustein& b) {
  auto [art, id] = TeileBezeichner(base::trimSpace(b.Objekt));
  if (art != "zentrale" || id.empty()) return std::nullopt;
  SchaltZiel z{.Zentrale = std::move(id), .Proto = b.Text("protokoll", "dcc"), .Adresse = 0};
  int64_t hoechst = 2048;
  if (z.Proto == "pv") {
    z.Adresse = base::ganzBegrenzt(b.Zahl("knoten", 0));
    hoechst = 256;
  } else if (istProto(z.Proto)) {
    z.Adresse = base::ganzBegrenzt(b.Zahl("adresse", 0));
  } else {
    return std::nullopt;
  }
  // A missing number was read as 0 and fails here, so a block without an address has no target.
  if (z.Adresse < 1 || z.Adresse > hoechst) return std::nullopt;
  return z;
}

std::optional<SchaltZiel> TeileSchaltBezeichner(std::string_view text) {
  auto [art, rest] = TeileBezeichner(text);
  if (art != "schalt") return std::nullopt;
  // For "if_1|dcc|12" the last bar is at 8 and the one before it at 4, which leaves "if_1", "dcc"
  // and 12. A bar at 0 must be refused first, since `letzter - 1` would wrap around.
  const size_t letzter = rest.rfind('|');
  if (letzter == std::string::npos || letzter == 0) return std::nullopt;
  const std::optional<int64_t> adresse =
      base::parseDecimal(std::string_view(rest).substr(letzter + 1));
  const size_t davor = rest.rfind('|', letzter - 1);
  if (!adresse || davor == std::string::npos || davor == 0) return std::nullopt;
  std::string proto = rest.substr(davor + 1, letzter - davor - 1);
  if (!istProto(proto)) return std::nullopt;
  return SchaltZiel{
      .Zentrale = rest.substr(0, davor), .Proto = std::move(proto), .Adresse = *adresse};
}

std::pair<std::string, std::string> SchaltEinAus(const SchaltZiel& z, const Baustein& b) {
  if (z.Proto == "pv")
    return {imBereich(b, "zustand", 1, 0, 15, "1"), imBereich(b, "zustandAus", 0, 0, 15, "0")};
  if (z.Proto == "dccext")
    return {imBereich(b, "aspekt", 1, 0, 127, "1"), imBereich(b, "aspektAus", 0, 0, 127, "0")};
  if (b.Text("ausgang", "gruen") == "rot") return {"rot", "gruen"};
  return {"gruen", "rot"};
}

std::vector<ArtOption> schaltZustandsWahl() {
  std::vector<ArtOption> w;
  for (int i = 0; i < 16; ++i) w.push_back({std::to_string(i), "Zustand " + std::to_string(i)});
  return w;
}

std::vector<Schreibwunsch> schaltdecoderWunsch(stand& st, bool an, const Baustein& b,
                                               const Bild& bild) {
  const std::optional<SchaltZiel> z = SchaltZielVon(b);
  if (!z) return {};
  // Reached only with a valid target; without one the block's edge state stays untouched.
  const aktorFlanke f = aktorKante(st, an);
  const std::string wirkung = b.Text("wirkung", "folgt");
  if (wirkung == "folgt" ? !f.wechsel : !f.steigend) return {};
  const std::string objekt = z->Bezeichner();
  auto [ein, aus] = SchaltEinAus(*z, b);
  std::string wert = ein;
  if (wirkung == "folgt") {
    wert = an ? ein : aus;
  } else if (wirkung == "umschalten") {
    const bool stufen = z->Proto == "pv" || z->Proto == "dccext";
    // A two-sided output toggles between green and red whatever "ausgang" holds: read as the
    // on value, a stored "rot" would write "rot" at every edge and never toggle back.
    if (!stufen) {
      ein = "gruen";
      aus = "rot";
    }
    // An output with no entry counts as not on, so the first toggle writes the on value.
    auto it = bild.AktorAn.find(objekt + "|" + ein);
    wert = it != bild.AktorAn.end() && it->second ? aus : ein;
  }
  return {{.Objekt = objekt, .Detail = std::move(wert), .An = true, .Zahl = 0}};
}

}  // namespace talvor::ablauf
