#include "project/zug.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <string_view>

namespace talvor::project {
namespace {

struct Zuglast {
  std::string_view klasse;
  std::string_view label;
};
constexpr std::array<Zuglast, 5> kZuglasten{{{"sehrleicht", "Sehr leicht"},
                                             {"leicht", "Leicht"},
                                             {"", "Normal"},
                                             {"schwer", "Schwer"},
                                             {"sehrschwer", "Sehr schwer"}}};

template <class Fahrzeug>
double laengeDer(const std::vector<TrainVehicle>& eintraege, const std::vector<Fahrzeug>& alle) {
  double summe = 0;
  for (const TrainVehicle& e : eintraege) {
    for (const Fahrzeug& f : alle) {
      if (f.ID != e.ID) continue;
      if (f.LengthCm > 0) summe += f.LengthCm;
      break;
    }
  }
  return summe;
}

// Positions of the interfaces in display order.
std::vector<size_t> reihenfolge(const std::vector<Interface>& interfaces,
                                const std::vector<std::string>& order) {
  std::vector<bool> platziert(interfaces.size(), false);
  std::vector<size_t> out;
  out.reserve(interfaces.size());
  for (const std::string& id : order) {
    for (size_t i = 0; i < interfaces.size(); ++i) {
      if (platziert[i] || interfaces[i].ID != id) continue;
      platziert[i] = true;
      out.push_back(i);
      break;
    }
  }
  for (size_t i = 0; i < interfaces.size(); ++i)
    if (!platziert[i]) out.push_back(i);
  return out;
}

}  // namespace

double ZugLaengeCm(const Train* train, const std::vector<Loco>& locos,
                   const std::vector<Wagon>& wagons) {
  if (train == nullptr) return 0;
  double summe = laengeDer(train->Locos, locos) + laengeDer(train->Wagons, wagons);
  if (train->BodyLenCm > 0) summe += train->BodyLenCm;
  return std::round(summe * 10) / 10;
}

void ZugLaengenAbleiten(File* file) {
  if (file == nullptr) return;
  for (Train& t : file->Trains) t.LenCm = ZugLaengeCm(&t, file->Locos, file->Wagons);
}

std::string ZuglastLabel(std::string_view zuglast) {
  for (const Zuglast& z : kZuglasten)
    if (z.klasse == zuglast) return std::string(z.label);
  return "Normal";
}

void migriereZuglast(File& file) {
  for (Train& t : file.Trains) {
    bool bekannt = false;
    for (const Zuglast& z : kZuglasten)
      bekannt = bekannt || (!z.klasse.empty() && z.klasse == t.Zuglast);
    if (!bekannt) t.Zuglast.clear();
    if (t.WeightT > 0) {
      if (t.Zuglast.empty()) {
        if (t.WeightT >= 260)
          t.Zuglast = "sehrschwer";
        else if (t.WeightT >= 75)
          t.Zuglast = "schwer";
      }
      file.WanderNotizen.push_back(
          {t.Name, "Zuglast: aus dem eingetragenen Gewicht wurde die Stufe „" +
                       ZuglastLabel(t.Zuglast) + "“. Ändern kannst du sie im Zug-Dialog."});
    }
    t.WeightT = 0;
  }
}

std::vector<Interface> GeraeteInReihenfolge(const std::vector<Interface>& interfaces,
                                            const std::vector<std::string>& order) {
  std::vector<Interface> out;
  for (size_t i : reihenfolge(interfaces, order)) out.push_back(interfaces[i]);
  return out;
}

std::vector<std::string> GeraeteReihenfolgeIDs(const std::vector<Interface>& interfaces,
                                               const std::vector<std::string>& order) {
  std::vector<std::string> out;
  for (size_t i : reihenfolge(interfaces, order)) out.push_back(interfaces[i].ID);
  return out;
}

namespace {

constexpr std::string_view kZugteil = "@zugteil";

// One member of the order; none when the id names nothing.
std::optional<VerbandTeil> verbandTeilVon(const Train& t, const std::vector<Loco>& locos,
                                          const std::vector<Wagon>& wagons, const std::string& id) {
  if (id == kZugteil) {
    if (!(t.BodyLenCm > 0)) return std::nullopt;
    return VerbandTeil{t.BodyLenCm, t.BodyMeldet, 0, 0};
  }
  bool gedreht = false;
  for (const TrainVehicle& v : t.Locos)
    if (v.ID == id) gedreht = v.Rev;
  for (const TrainVehicle& v : t.Wagons)
    if (v.ID == id) gedreht = v.Rev;
  auto teil = [&](double len, bool meldet, double vorn, double hinten) {
    if (gedreht) std::swap(vorn, hinten);
    return VerbandTeil{len, meldet, vorn, hinten};
  };
  for (const Loco& l : locos)
    if (l.ID == id) return teil(l.LengthCm, true, l.FrontOffset, l.RearOffset);
  for (const Wagon& w : wagons)
    if (w.ID == id) return teil(w.LengthCm, w.MeldetBelegt, w.FrontOffset, w.RearOffset);
  return std::nullopt;
}

// The blind length from one end: non-reporting members count whole, the first reporting one
// its overhang; none without a reporting member.
template <class It>
std::optional<double> blindBis(It von, It bis, bool vorn) {
  double summe = 0;
  for (It it = von; it != bis; ++it) {
    if (it->Meldet) return summe + std::max(0.0, vorn ? it->Vorn : it->Hinten);
    summe += std::max(0.0, it->LenCm);
  }
  return std::nullopt;
}

}  // namespace

ZugAusdehnung verbandAusdehnung(std::vector<VerbandTeil> teile, bool rueckwaerts, double lenCm) {
  if (teile.empty() || !(lenCm > 0)) return {};
  if (rueckwaerts) {
    std::reverse(teile.begin(), teile.end());
    for (VerbandTeil& t : teile) std::swap(t.Vorn, t.Hinten);
  }
  std::optional<double> vorn = blindBis(teile.begin(), teile.end(), true);
  std::optional<double> hinten = blindBis(teile.rbegin(), teile.rend(), false);
  if (!vorn || !hinten) return {};
  const double achs = lenCm - *vorn - *hinten;
  if (!(achs > 0)) return {};
  return ZugAusdehnung{true, *vorn, achs, *hinten};
}

ZugAusdehnung zugAusdehnungFuer(const Train* train, const std::vector<Loco>& locos,
                                const std::vector<Wagon>& wagons, bool rueckwaerts) {
  if (train == nullptr) return {};
  std::vector<std::string> reihung(train->Reihung.begin(), train->Reihung.end());
  if (reihung.empty()) {
    for (const TrainVehicle& v : train->Locos) reihung.push_back(v.ID);
    for (const TrainVehicle& v : train->Wagons) reihung.push_back(v.ID);
  }
  std::vector<VerbandTeil> teile;
  for (const std::string& id : reihung)
    if (std::optional<VerbandTeil> t = verbandTeilVon(*train, locos, wagons, id)) teile.push_back(*t);
  return verbandAusdehnung(std::move(teile), rueckwaerts, train->LenCm);
}

}  // namespace talvor::project
