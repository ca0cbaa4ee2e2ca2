// Bindings of plans to layout objects: which block of which plan refers to which object, derived
// from the plans and the block-kind catalogue whenever asked. Pure; works on the plans given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ablauf/plan.h"
#include "base/json.h"

namespace talvor::ablauf {

struct Bindung {
  std::string Objekt;
  std::string Art;
  std::string Feld;
  std::string FeldName;
  std::string Rolle;
  std::string PlanID;
  std::string PlanName;
  bool PlanAktiv = false;
  std::string Baustein;
  std::string BausteinName;
  friend bool operator==(const Bindung&, const Bindung&) = default;
};
TALVOR_JSON_DECLARE(Bindung);

// Every binding, sorted stably by plan name, then block label (bytes).
std::vector<Bindung> Bindungen(const std::vector<Plan>& plaene);
// The bindings of one object, compared without case; none for a blank object.
std::vector<Bindung> BindungenFuer(const std::vector<Plan>& plaene, std::string_view objekt);

}  // namespace talvor::ablauf
