/*
 * Derives train lengths, maps load classes to labels and sorts devices for display. Lengths are
 * computed from the vehicle lists on demand, and ZugLaengenAbleiten stores them in the trains.
 * Labels and the migration of old weights share one table of classes. Both device functions take
 * their order from reihenfolge, so for the same input their results match position by position.
 */
#include "project/zug.h"

#include <array>
#include <cmath>
#include <string_view>

namespace talvor::project {
namespace {

struct Zuglast {
  std::string_view klasse;
  std::string_view label;
};
// The row with the empty class is the normal load; a new class needs a row here, or
// migriereZuglast clears it.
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
      // The first vehicle with the id decides, even when its length is not positive; later
      // duplicates are not looked at.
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
  // Marks keep each interface to one place. Ids a, b, c with order c, x, a give 2, 0, 1: x matches
  // nothing and b follows at the end.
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
  // Rounded once, on the total, so rounding errors of single vehicles do not add up: 61.27 becomes
  // 61.3.
  return std::round(summe * 10) / 10;
}

// Overwrites the stored lengths, so run it again after vehicles or trains change.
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
    // Cleaning comes before the weight is looked at, so an unknown class can still be replaced by
    // a derived one, while a known class is kept.
    if (!bekannt) t.Zuglast.clear();
    if (t.WeightT > 0) {
      if (t.Zuglast.empty()) {
        // 260 gives "sehrschwer", 259 gives "schwer", and 74 leaves the class empty, which the
        // note calls "Normal".
        if (t.WeightT >= 260)
          t.Zuglast = "sehrschwer";
        else if (t.WeightT >= 75)
          t.Zuglast = "schwer";
      }
      file.WanderNotizen.push_back(
          {t.Name, "Zuglast: aus dem eingetragenen Gewicht wurde die Stufe „" +
                       ZuglastLabel(t.Zuglast) + "“. Ändern kannst du sie im Zug-Dialog."});
    }
    // With the weight cleared, a second run adds no second note.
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

Train* zugMit(File& f, std::string_view id) {
  // Iterates by reference because the result points into f.Trains; it is valid only while that
  // element stays in place.
  for (Train& t : f.Trains)
    if (t.ID == id) return &t;
  return nullptr;
}

const Train* zugMit(const File& f, std::string_view id) {
  // The cast is sound because the other overload only reads, and the result is const again.
  return zugMit(const_cast<File&>(f), id);
}

}  // namespace talvor::project
