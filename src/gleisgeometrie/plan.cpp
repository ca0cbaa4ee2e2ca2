#include "gleisgeometrie/plan.h"

namespace talvor::gleisgeometrie {

const Instanz* Plan::nachInstanz(double id) const {
  for (const Instanz& i : Instanzen)
    if (i.ID == id) return &i;
  return nullptr;
}

}  // namespace talvor::gleisgeometrie
