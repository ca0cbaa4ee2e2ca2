// The sensors the driving map binds: which modules of an interface the map binds (the
// inventory some drivers build their stream from), when a stream must be rebuilt for a new
// map, taking in a module that shows up on the bus, and the feedback stations the map is
// computed with.
#include <algorithm>
#include <set>

#include "base/text_trim.h"
#include "server/ablauf/ablauf.h"
#include "server/follower/follower.h"
#include "server/melder/melder.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"
#include "sirdal/melderadresse/melderadresse.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace fo = follower;

namespace {

// Yields the module part of a sensor address. Text that does not parse and module numbers of 0 or
// below give no value, so callers can simply skip them.
std::optional<int64_t> modulVon(const std::string& addr) {
  std::optional<sirdal::melderadresse::Adresse> a = sirdal::melderadresse::Lies(addr);
  if (!a || a->Modul <= 0) return std::nullopt;
  return a->Modul;
}

bool enthaelt(const json::List<std::string>& l, std::string_view w) {
  return std::find(l.begin(), l.end(), w) != l.end();
}

}  // namespace

// Calls besuch for each bound sensor address: first those of the blocks with the turnouts and
// pieces along their ends, then the end-position contacts. The same sensor may come up several
// times, so a caller that needs it once must remove duplicates itself. The block pointer handed
// over points into karte and is valid only as long as the map is.
void melderDerKarte(const fo::FollowerTopo* karte,
                    const std::function<void(const gebundenerMelder&)>& besuch) {
  if (!karte) return;
  auto geben = [&](gebundenerMelder m) {
    // A blank address means nothing is bound. Trimming serves only this test; the visitor gets the
    // address unchanged.
    if (!base::trimSpace(m.Addr).empty()) besuch(m);
  };
  for (const fo::FollowerBlock& b : karte->Blocks) {
    for (const fo::FollowerMelder& m : b.Melders) geben({"block", b.ID, b.Name, &b, m.Itf, m.Addr});
    for (const auto& ende : b.Ends) {
      for (const fo::FollowerHop& hop : ende) {
        for (const fo::FollowerVia& v : hop.Via)
          geben({"weiche", v.ID, v.Name, &b, v.FbItf, v.FbAddr, v.Hand || v.Spring || v.Fest});
        for (const fo::FollowerPiece& p : hop.Pieces) geben({"stueck", p.ID, "", &b, p.FbItf, p.FbAddr});
        // Any kind other than "weiche" is reported as "stueck".
        for (const fo::FollowerTeil& t : hop.Teile)
          geben({t.Art == "weiche" ? "weiche" : "stueck", t.ID, t.Name, &b, t.FbItf, t.FbAddr});
      }
    }
  }
  // These contacts belong to no block, so the visitor must cope with a null block pointer. Both
  // addresses of a drive are offered, and a blank one is dropped by geben.
  for (const auto& [id, e] : karte->Endlagen) {
    for (const fo::FollowerEndlagenAntrieb& a : e.Antriebe) {
      geben({"endlage", id, "", nullptr, e.Itf, a.Gn});
      geben({"endlage", id, "", nullptr, e.Itf, a.Rt});
    }
  }
}

std::optional<std::pair<std::string, int64_t>> melderAusAblaufObjekt(std::string_view objekt) {
  constexpr std::string_view kVorsatz = "melder:";
  if (objekt.size() <= 6 || !objekt.starts_with(kVorsatz)) return std::nullopt;
  const std::string_view rest = objekt.substr(kVorsatz.size());
  // Splits at the last colon, so an interface ID may itself contain colons: "melder:a:b:12" gives
  // interface "a:b" and address text "12". An empty interface ID is refused.
  const size_t p = rest.rfind(':');
  if (p == std::string_view::npos || p == 0) return std::nullopt;
  std::optional<int64_t> n = modulVon(std::string(rest.substr(p + 1)));
  if (!n) return std::nullopt;
  return std::pair<std::string, int64_t>{std::string(rest.substr(0, p)), *n};
}

// Gathers the module numbers of one interface from the map and the plans. The set makes the result
// sorted and free of duplicates (4, 2, 4 becomes 2, 4), and melderStromNeuAufbauLocked relies on
// that when it compares two results directly.
std::vector<int64_t> gebundeneMelderModuleAus(const fo::FollowerTopo* karte,
                                              const std::vector<ablauf::Plan>& plaene,
                                              const std::string& itf, bool blindZaehlt) {
  // Without this a blank itf would match all sensors that name no interface.
  if (base::trimSpace(itf).empty()) return {};
  std::set<int64_t> module;
  melderDerKarte(karte, [&](const gebundenerMelder& m) {
    // A sensor without an interface counts only if the caller says so. Sensors named in plans
    // always carry their interface and must match it exactly.
    if (m.Itf != itf && !(m.Itf.empty() && blindZaehlt)) return;
    if (std::optional<int64_t> n = modulVon(m.Addr)) module.insert(*n);
  });
  // Every block of every plan, active or not and of any kind.
  for (const ablauf::Plan& p : plaene)
    for (const ablauf::Baustein& b : p.Bausteine)
      if (auto m = melderAusAblaufObjekt(b.Objekt); m && m->first == itf) module.insert(m->second);
  return {module.begin(), module.end()};
}

gleisgeometrie::MelderZentralen melderZentralenAus(const project::File* p) {
  gleisgeometrie::MelderZentralen z;
  if (!p) return z;
  for (const project::Interface& itf : p->Interfaces) {
    // Every interface is listed here, disabled ones included. The feedback list takes only those
    // that have the capability and are also the standard for it, in project order.
    z.Vorhanden.insert(itf.ID);
    if (enthaelt(itf.Capabilities, "feedback") && enthaelt(itf.StandardFor, "feedback"))
      z.Rueckmeldung.push_back(itf.ID);
  }
  return z;
}

// Builds a text for comparing two states. Zero bytes separate the IDs and a 1 byte separates the
// two lists, so IDs cannot run together and an ID that enters or leaves the second list changes
// the text. The order of the feedback list counts as well.
std::string melderZentralenStand(const gleisgeometrie::MelderZentralen& z) {
  std::string s;
  bool erstes = true;
  for (const std::string& id : z.Vorhanden) {
    if (!erstes) s += '\0';
    s += id;
    erstes = false;
  }
  s += '\x01';
  for (size_t i = 0; i < z.Rueckmeldung.size(); ++i) {
    if (i) s += '\0';
    s += z.Rueckmeldung[i];
  }
  return s;
}

// Decodes the stored map anew on each call. No map and an undecodable one both give no value,
// which gebundeneMelderModuleLocked treats as a map without sensors.
std::optional<fo::FollowerTopo> Melder::melderTopoLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  if (s_.followerTopoJSON.empty()) return std::nullopt;
  fo::FollowerTopo karte;
  if (!json::unmarshal(s_.followerTopoJSON, karte)) return std::nullopt;
  return karte;
}

bool Melder::nutztInventarLocked(const drv::Device& dev) {
  s_.mu.assertHeld();
  auto n = drv::erstesMit<drv::MelderInventarNutzer>(s_.drivers.get(), dev);
  return n && n->NutztMelderInventar(dev);
}

// Tells whether sensors without an interface may be counted for this one. That holds only if its
// driver uses the inventory and no other enabled interface offers feedback, because otherwise the
// owner would be ambiguous. An unknown ID gives false.
bool Melder::melderBlindZaehltLocked(const std::string& id) {
  s_.mu.assertHeld();
  bool zaehlt = false;
  for (const project::Interface& itf : s_.project.Interfaces) {
    if (itf.ID == id) {
      zaehlt = nutztInventarLocked(deviceFromInterface(itf));
    } else if (itf.Enabled && enthaelt(itf.Capabilities, "feedback")) {
      return false;
    }
  }
  return zaehlt;
}

std::vector<int64_t> Melder::gebundeneMelderModuleLocked(const std::string& id) {
  std::optional<fo::FollowerTopo> karte = melderTopoLocked();
  return gebundeneMelderModuleAus(karte ? &*karte : nullptr, s_.ablauf().ablaufPlaeneLocked(), id,
                                  melderBlindZaehltLocked(id));
}

drv::Device Melder::deviceFuerMelderLocked(const project::Interface& itf) {
  drv::Device dev = deviceFromInterface(itf);
  // This list is what sets the device apart from the result of deviceFromInterface; a driver that
  // builds its stream from the inventory needs it.
  dev.FeedbackModules = gebundeneMelderModuleLocked(itf.ID);
  return dev;
}

std::vector<std::string> Melder::melderStromNeuAufbauLocked(
    const fo::FollowerTopo* alt, const fo::FollowerTopo* neu,
    const std::vector<ablauf::Plan>& altPlaene,
    const std::vector<ablauf::Plan>& neuPlaene) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  std::vector<std::string> ids;
  for (const project::Interface& itf : s_.project.Interfaces) {
    // Other drivers do not depend on the bound modules, so a new map never requires a rebuild for
    // them.
    if (!nutztInventarLocked(deviceFromInterface(itf))) continue;
    // Computed once from the current project and used for both sides, so a difference can come
    // only from the map or the plans.
    const bool blind = melderBlindZaehltLocked(itf.ID);
    if (gebundeneMelderModuleAus(alt, altPlaene, itf.ID, blind) !=
        gebundeneMelderModuleAus(neu, neuPlaene, itf.ID, blind))
      ids.push_back(itf.ID);
  }
  return ids;
}

// Returns the module list, whether it was replaced, and whether adresse is in it. A known address
// comes back at once without a scan.
melderInventarErgebnis Melder::melderInventarNachziehen(const base::Context& ctx,
                                                        const std::string& name,
                                                        drv::BusScanner& scanner, int64_t adresse,
                                                        const drv::Device& dev,
                                                        const std::vector<FeedbackModule>& module) {
  for (const FeedbackModule& m : module)
    if (m.Addr == adresse) return {module, false, true};
  base::Result<std::vector<drv::BusModule>> scan = scanner.ScanBus(ctx, dev, 0);
  if (scan) {
    std::vector<FeedbackModule> neu = feedbackModulesFromScan(*scan);
    // The scan is adopted only if it contains the address sought. Then it replaces the old list
    // entirely, so modules it did not find drop out; otherwise the old list stays, even if the
    // scan found other new modules.
    if (std::any_of(neu.begin(), neu.end(), [&](const FeedbackModule& m) { return m.Addr == adresse; })) {
      for (const FeedbackModule& m : neu) {
        const bool alt = std::any_of(module.begin(), module.end(),
                                     [&](const FeedbackModule& o) { return o.Addr == m.Addr; });
        if (!alt && m.Gehoert)
          s_.logf("Melder-Strom %s: %s hat sich gemeldet und steht jetzt im Melder-Monitor — für "
                  "Fahren und Belegung zählt er erst, wenn ihn der Gleisplan bindet.",
                  name, m.Name);
      }
      return {std::move(neu), true, true};
    }
  }
  return {module, false, false};
}

void Melder::karteZentralenMerken(const std::string& stand) {
  base::MutexLock lock(karteZentralenMu_);
  zentralenStand_ = stand;
  // Sets "nothing recorded yet" apart from a recorded state, so the check below stays quiet until
  // the first call.
  zentralenDa_ = true;
}

void Melder::karteZentralenPruefenLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  const std::string jetzt = melderZentralenStand(melderZentralenAus(&s_.project));
  bool anders = false;
  {
    // The inner mutex is taken while s_.mu is held, so no code may take the two in the opposite
    // order. It is released again before the follower is called.
    base::MutexLock lock(karteZentralenMu_);
    anders = zentralenDa_ && zentralenStand_ != jetzt;
  }
  // The new state is not recorded here. Until karteZentralenMerken stores it, each further check
  // triggers again.
  if (anders) s_.follower().karteAnstossen("Rückmelde-Zentralen geändert");
}

void Melder::karteZentralenPruefen() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::MutexLock lock(s_.mu);
  karteZentralenPruefenLocked();
}

}  // namespace talvor::server
