// Turntables and transfer tables in the driving map: the bridge block and, per exit, the blocks
// a train reaches when it leaves the bridge there.
#include <algorithm>
#include <set>

#include "gleisgeometrie/buehne.h"
#include "gleisgeometrie/drehscheibe.h"
#include "gleisgeometrie/fahrkarte.h"

namespace talvor::gleisgeometrie {

namespace {

constexpr double kDrehzeitStandardS = 1.2;
constexpr double kDrehzeitMinS = 0.2;
constexpr double kDrehzeitMaxS = 20;

std::string standardName(const std::string& art) {
  if (art == "segmentscheibe") return "Segmentdrehscheibe";
  if (art == "schiebebuehne") return "Schiebeb\u00fchne";
  return "Drehscheibe";
}

double drehzeit(const Instanz& piece) {
  const json::Value::Object* opts = objekt(feld(piece.Rohes, "opts"));
  const json::Value* d = opts ? feld(*opts, "drehzeitS") : nullptr;
  if (d == nullptr || !d->isNumber() || !(d->asNumber() > 0)) return kDrehzeitStandardS;
  return std::clamp(d->asNumber(), kDrehzeitMinS, kDrehzeitMaxS);
}

}  // namespace

json::List<KartenDrehscheibe> drehscheibenListe(graph& g) {
  json::List<KartenDrehscheibe> out;
  for (const Instanz& piece : g.plan.Instanzen) {
    if (!IstBuehne(piece.Art)) continue;
    BuehnenAbgaenge a = buehneAbgangListe(piece, g.plan.Parameter);
    KartenDrehscheibe k;
    k.ID = zahlText(piece.ID);
    k.Name = piece.Name.empty() ? standardName(piece.Art) : piece.Name;
    k.Art = piece.Art == "segmentscheibe" ? "segment" : piece.Art == "schiebebuehne" ? "schiebe" : "";
    k.Raster = a.Positionen;
    k.LaengePx = a.BrueckeLaenge;
    k.DrehzeitS = drehzeit(piece);
    const Block* bruecke = nullptr;
    for (const Block& b : g.plan.Bloecke) {
      if (b.Anker.PieceID == piece.ID) {
        bruecke = &b;
        break;
      }
    }
    if (bruecke != nullptr) k.Buehne = bruecke->ID;
    // Copied: the walk below may add other pieces' ports to the graph's memo.
    std::vector<Port> ports = g.weltPorts(piece);
    // No block bears this name, so every block the walk reaches counts.
    std::string eigen = "__ds" + zahlText(piece.ID);
    for (int n : a.Abgaenge) {
      json::List<KartenAbgangBlock>& liste = k.Abgaenge[n];
      liste.setNotNull();
      const Port* port = nullptr;
      for (const Port& p : ports)
        if (p.ID == "G" + std::to_string(n)) port = &p;
      if (port == nullptr) continue;
      // The walk never turns back over the bridge.
      std::set<double> pfad{piece.ID};
      std::vector<ViaWeiche> via;
      std::vector<Nachbar> erreicht;
      g.lauf(0, eigen, pfad, via, 0, port->X, port->Y, 0, erreicht);
      for (const Nachbar& nb : erreicht) {
        const Block* b = blockNach(g.plan, nb.BlockID);
        if (b == nullptr) continue;
        KartenAbgangBlock e;
        e.Block = nb.BlockID;
        e.ToEnd = eintrittsEnde(g, *b, nb.Eintritt);
        if (bruecke != nullptr) e.ConnCm = verbindungCm(g.HopDistCm(nb.Via, *bruecke, *b), *bruecke);
        for (ViaEintrag& v : g.ViaListe(nb.Via)) e.Via.push_back(std::move(v));
        liste.push_back(std::move(e));
      }
    }
    out.push_back(std::move(k));
  }
  return out;
}

}  // namespace talvor::gleisgeometrie
