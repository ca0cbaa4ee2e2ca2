// End-position contacts of turnout drives.
#include "gleisgeometrie/fahrkarte.h"

namespace talvor::gleisgeometrie {

std::optional<KartenEndlagen> EndlagenFuer(graph& g, const Instanz& piece) {
  if (!weichenArt(piece.Art)) return std::nullopt;
  const json::Value* roh = feld(piece.Rohes, "endlagen");
  if (roh == nullptr || !roh->isObject()) return std::nullopt;
  int n = antriebe(g, piece);
  KartenEndlagen e;
  e.Name = text(feld(piece.Rohes, "name"));
  e.Itf = text(roh->find("itf"));
  // One entry per drive, whatever the stored list holds: drives beyond its end keep empty
  // contacts, and surplus list entries are ignored.
  e.Antriebe.resize(static_cast<size_t>(n));
  const json::Value::Array& a = liste(roh->find("a"));
  bool irgendeiner = false;
  for (size_t i = 0; i < e.Antriebe.size() && i < a.size(); ++i) {
    e.Antriebe[i].Gn = melderAdresse(a[i].find("gn"));
    e.Antriebe[i].Rt = melderAdresse(a[i].find("rt"));
    irgendeiner = irgendeiner || !e.Antriebe[i].Gn.empty() || !e.Antriebe[i].Rt.empty();
  }
  // A turnout without a single contact address gives no value, so endlagenKarte leaves it out.
  if (!irgendeiner) return std::nullopt;
  LagenBitsListe bits = LagenBits(g, piece);
  std::vector<Zustand> zustaende = zustaendeVon(g, piece);
  // Inversion applies only to turnouts with exactly two states.
  bool invert = istWahr(feld(piece.Rohes, "swInvert")) && zustaende.size() == 2;
  for (const Zustand& z : zustaende) {
    json::List<int64_t> soll = json::List<int64_t>::makeEmpty();
    int p = lageFuerWeg(g, z.Wert, piece);
    // Soll gets one list per state, in the order of the states. It stays empty when the state has
    // no position or its bits do not match the number of drives, so that later states keep their
    // index. With inversion, bits 0 1 become 1 0.
    if (p >= 0 && static_cast<size_t>(p) < bits.size() && bits[p].size() == static_cast<size_t>(n))
      for (int b : bits[p]) soll.push_back(invert ? 1 - b : b);
    e.Soll.push_back(std::move(soll));
  }
  return e;
}

json::Map<std::string, KartenEndlagen> endlagenKarte(graph& g) {
  json::Map<std::string, KartenEndlagen> out;
  for (const Instanz& piece : g.plan.Instanzen)
    if (std::optional<KartenEndlagen> e = EndlagenFuer(g, piece)) out[zahlText(piece.ID)] = *e;
  return out;
}

}  // namespace talvor::gleisgeometrie
