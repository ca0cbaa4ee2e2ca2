/*
 * Holds the rules for cutting a via list into its first stage, wording a queued route, and the
 * positions of turnouts. The functions keep no state between calls; the static tables are
 * constant, so the references handed out stay valid. weichenLageIndex searches the table that
 * weichenLagenFuer picks, so the order of a table is the index its callers get.
 */
#include "ablauf/wunsch.h"

#include <cmath>

#include "base/format.h"
#include "base/text_trim.h"
#include "base/zahl.h"

namespace talvor::ablauf {

Etappe ablaufEtappe(const std::vector<std::string>& ueber, const std::string& ziel, bool bahnhof,
                    const std::function<bool(const std::string&)>& istBahnhofsBlock) {
  // Entries after the one that ends the stage are not returned: {"a", " ", "@S", "b"} gives the
  // via "a", target "S" and bahnhof true.
  Etappe e;
  for (const std::string& roh : ueber) {
    const std::string eintrag(base::trimSpace(roh));
    if (eintrag.empty()) continue;
    if (eintrag.starts_with("@")) {
      e.ziel = eintrag.substr(1);
      e.bahnhof = true;
      return e;
    }
    // An empty function is allowed and means no block ends the stage. bahnhof stays false here
    // because the target is the block itself.
    if (istBahnhofsBlock && istBahnhofsBlock(eintrag)) {
      e.ziel = eintrag;
      return e;
    }
    e.ueber.push_back(eintrag);
  }
  e.ziel = ziel;
  e.bahnhof = bahnhof;
  return e;
}

satz::Satz ablaufFahrModusSatz(const std::string& modus, const std::string& ziel) {
  if (modus == "fahren") return satz::S("→ {ziel} (fahren)", "ziel", ziel);
  if (modus == "folgen") return satz::S("→ {ziel} (Weichen folgen)", "ziel", ziel);
  if (modus == "rangier") return satz::S("→ {ziel} (rangieren)", "ziel", ziel);
  return satz::S("→ {ziel} ({modus})", "ziel", ziel, "modus", modus);
}

bool istWeichenTyp(std::string_view typ) {
  return typ == "y" || typ == "dkw" || typ == "ekw" || typ == "dreiweg" ||
         typ.starts_with("turnout") || typ.starts_with("bogen");
}

const std::vector<weichenLage>& weichenLagenFuer(std::string_view typ) {
  static const std::vector<weichenLage> dkw{
      {"ad", "A–D"}, {"bc", "B–C"}, {"ac", "A–C"}, {"bd", "B–D"}};
  // Shares its first three indices with dkw; "bd" has no index here and gives −1.
  static const std::vector<weichenLage> ekw{{"ad", "A–D"}, {"bc", "B–C"}, {"ac", "A–C"}};
  static const std::vector<weichenLage> dreiweg{
      {"links", "Links"}, {"gerade", "Gerade"}, {"rechts", "Rechts"}};
  static const std::vector<weichenLage> y{{"links", "Links"}, {"rechts", "Rechts"}};
  static const std::vector<weichenLage> standard{{"gerade", "Gerade"}, {"abzweig", "Abzweig"}};
  if (typ == "dkw") return dkw;
  if (typ == "ekw") return ekw;
  if (typ == "dreiweg") return dreiweg;
  if (typ == "y") return y;
  // Unknown types land here too, so a table coming back does not prove that the type is a turnout;
  // istWeichenTyp tells that.
  return standard;
}

int64_t weichenLageIndex(std::string_view typ, std::string_view wert) {
  const std::vector<weichenLage>& lagen = weichenLagenFuer(typ);
  for (size_t i = 0; i < lagen.size(); ++i)
    if (lagen[i].Wert == wert) return static_cast<int64_t>(i);
  return -1;
}

std::string weichenID(const json::Value& inst) {
  const json::Value* id = inst.find("id");
  if (!id) return "";
  if (id->isNumber()) {
    if (!std::isfinite(id->asNumber())) return "";
    return base::sprintf("%d", base::ganzBegrenzt(id->asNumber()));
  }
  if (id->isString()) return std::string(base::trimSpace(id->asString()));
  return "";
}

const std::vector<benanntesTempo>& benannteTempi() {
  static const std::vector<benanntesTempo> t{{"creep", "Kriechen"},
                                             {"rangier", "Rangieren"},
                                             {"station", "Bahnhof"},
                                             {"turnout", "über Weichen"},
                                             {"layout", "Strecke"}};
  return t;
}

}  // namespace talvor::ablauf
