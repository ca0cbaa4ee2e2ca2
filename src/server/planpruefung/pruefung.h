// The track plan check: one read-only request that recomputes, from a copy taken in one
// consistent moment, the list of findings about what in the layout will make the train logic
// misbehave.
//
// The handler copies under the central lock only what the checks read (the project's parts,
// the adopted driving map's text, the feedback station list, the bus-capable interfaces and the
// booster bus snapshot) and runs the checks and the sort after releasing it, so a large plan
// never stalls the follower tick or the other routes.
//
// The frame runs 24 steps in a fixed order. The steps of the plan's geometry, trains, level
// crossings, turnout wiring, booster tiles, hand turnouts and hand signals are hooks
// (`PruefNachbarn`), filled at start-up by `planpruefungVerdrahten`; an empty hook adds nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "automatik/bahnhof.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/slot.h"
#include "follower/auskunft.h"
#include "follower/topo.h"
#include "gleisgeometrie/planbefunde.h"
#include "project/file.h"
#include "server/planpruefung/befund.h"

namespace talvor::server {

class Server;

// The boosters the module buses report: address → the interfaces reporting it (byte order, each
// once), the interfaces whose bus state was usable, and whether every readable one was.
struct boosterBus {
  std::map<int64_t, std::vector<std::string>> adressen;
  std::set<std::string> gelesen;
  bool vollstaendig = false;
};

// A near miss and the block ends whose track runs into it.
struct knappeStelle {
  gleisgeometrie::KnappesPaar paar;
  std::vector<gleisgeometrie::AbgeschnittenesEnde> ende;
};
using knappListe = std::vector<knappeStelle>;

// Everything one run reads; `projekt` may be absent.
struct pruefEingaben {
  const project::File* projekt = nullptr;
  follower::FollowerTopo karte;
  std::vector<std::shared_ptr<const automatik::followerStation>> stationen;
  follower::melderZentralenListe zentralen;
  std::set<std::string> busFaehig;
  std::shared_ptr<const boosterBus> booster;
  // Asked between the steps and inside the long ones: once it says so, the run stops and its
  // findings are incomplete (the request's client has gone or its time is up).
  std::function<bool()> abbruch;
};

// What one run keeps while its checks run: the block index and the notation set.
struct pruefLauf {
  const pruefEingaben& ein;
  std::map<std::string, const follower::FollowerBlock*> blockIndex;
  std::map<std::string, bool> notation;
  // The plan, read once on first use by the steps that need it; null without a model.
  const gleisgeometrie::Plan* plan() const;
  // Made by step 6, read by step 7.
  mutable knappListe knapp{};
  mutable std::optional<gleisgeometrie::Plan> planGelesen{};
  // A plan piece's display name for the sensor steps ("Gleisstück #id" for one without);
  // the names are made once on first use.
  std::string stueckName(const std::string& id) const;
  mutable std::optional<std::map<std::string, std::string>> stueckNamenGelesen{};
};

using pruefSchritt = void(const pruefLauf& lauf, befundListe& befunde);

// The steps another area brings. Each takes the run and only appends.
struct PruefNachbarn {
  base::Slot<pruefSchritt> pruefBlockLaenge{"pruefBlockLaenge"};
  base::Slot<pruefSchritt> pruefBlockNamenDoppelt{"pruefBlockNamenDoppelt"};
  base::Slot<pruefSchritt> pruefHaltHinterEinfahrt{"pruefHaltHinterEinfahrt"};
  // Builds the near-miss findings (KnappeAnschluesse, KnappFolgen) and keeps the spots for
  // pruefKeineAusfahrt, which runs next.
  base::Slot<pruefSchritt> pruefAnschluesseKnapp{"pruefAnschluesseKnapp"};
  base::Slot<pruefSchritt> pruefKeineAusfahrt{"pruefKeineAusfahrt"};
  base::Slot<pruefSchritt> pruefWendeOhneGattung{"pruefWendeOhneGattung"};
  base::Slot<pruefSchritt> pruefWendeGegenEinbahn{"pruefWendeGegenEinbahn"};
  // Reads the turnout maps it builds from `karte.Weichen` and the end-position contacts.
  base::Slot<pruefSchritt> pruefWegeDraht{"pruefWegeDraht"};
  base::Slot<pruefSchritt> pruefBahnuebergaenge{"pruefBahnuebergaenge"};
  base::Slot<pruefSchritt> pruefZuege{"pruefZuege"};
  base::Slot<pruefSchritt> pruefBloeckeUeberlappend{"pruefBloeckeUeberlappend"};
  // DoppeltGelegte of the geometry, aimed at the duplicate.
  base::Slot<pruefSchritt> pruefGleisDoppelt{"pruefGleisDoppelt"};
  // TrennstellenOhneWirkung of the geometry: "trennstelle-" and the reason.
  base::Slot<pruefSchritt> pruefTrennstellen{"pruefTrennstellen"};
  base::Slot<pruefSchritt> pruefBoosterKacheln{"pruefBoosterKacheln"};
  base::Slot<pruefSchritt> pruefHandweichenLage{"pruefHandweichenLage"};
  base::Slot<pruefSchritt> pruefSignalHand{"pruefSignalHand"};
  // The booster bus snapshot, taken with the central lock held.
  base::Slot<std::shared_ptr<const boosterBus>(const std::set<std::string>& busFaehig)>
      boosterBusLocked{"boosterBusLocked"};
};

// The parts of the project the checks read, copied under the central lock; pictures, logbook
// and the like stay behind.
project::File pruefProjektKopie(const project::File& p);

// The frame: every step in its order, then the sort; a run stopped by `abbruch` gives what the
// steps so far found.
befundListe gleisplanPruefenKarte(const pruefEingaben& ein, const PruefNachbarn& n);

// The checks of this area, in the frame's order.
void pruefMelderDoppelt(const pruefLauf& l, befundListe& b);
void pruefBlockMelder(const pruefLauf& l, befundListe& b);
void pruefMelderZentrale(const pruefLauf& l, befundListe& b);
void pruefLokAdressen(befundListe& b, const project::File* p);
void pruefPlanInstanzen(befundListe& b, const project::File* p);
// These two take the run's plan, read once; null (no plan model) does nothing.
void pruefVerwaisteTeile(befundListe& b, const gleisgeometrie::Plan* plan);
void pruefStueckMelderImBlock(befundListe& b, const project::File* p,
                              const gleisgeometrie::Plan* plan);
void pruefMelderBus(const pruefLauf& l, befundListe& b);
void pruefMelderZentraleGeloescht(const pruefLauf& l, befundListe& b);

// The checks of the second part, in the frame's order.
void pruefBlockLaenge(const pruefLauf& l, befundListe& b);
void pruefBlockNamenDoppelt(const pruefLauf& l, befundListe& b);
void pruefHaltHinterEinfahrt(const pruefLauf& l, befundListe& b);
knappListe knappeStellen(const gleisgeometrie::Plan* plan,
                         const std::function<bool()>& abbruch = nullptr);
void pruefAnschluesseKnapp(const pruefLauf& l, befundListe& b);
void pruefKeineAusfahrt(const pruefLauf& l, befundListe& b);
void pruefWendeOhneGattung(const pruefLauf& l, befundListe& b);
void pruefWendeGegenEinbahn(const pruefLauf& l, befundListe& b);
void pruefEndlagen(const pruefLauf& l, befundListe& b);
void pruefWegeDraht(const pruefLauf& l, befundListe& b);
void pruefBahnuebergaenge(const pruefLauf& l, befundListe& b);
void pruefZuege(const pruefLauf& l, befundListe& b);
void pruefBloeckeUeberlappend(const pruefLauf& l, befundListe& b);
void pruefGleisDoppelt(const pruefLauf& l, befundListe& b);
void pruefTrennstellen(const pruefLauf& l, befundListe& b);
void pruefBoosterKacheln(const pruefLauf& l, befundListe& b);
void pruefHandweichenLage(const pruefLauf& l, befundListe& b);
void pruefSignalHand(const pruefLauf& l, befundListe& b);
// "A", "A oder B", "A, B, C oder D", "A, B, C oder 2 weiteren".
std::string nennung(const std::vector<std::string>& namen);
// Fills every step hook with its check.
void pruefSchritteSetzen(PruefNachbarn& n);
// The same, and the booster bus snapshot of the given server.
void planpruefungVerdrahten(PruefNachbarn& n, Server& s);
// The snapshot itself; the caller holds the central lock (checked at run time: the bus and
// interface parts name it through their own server reference).
std::shared_ptr<const boosterBus> boosterBusLocked(Server& s, const std::set<std::string>& busFaehig);

// Plan piece id ("%.0f") → display name.
std::map<std::string, std::string> melderBusStueckNamen(const gleisgeometrie::Plan& plan);

// The turnout and piece sensors of the map's blocks whose station passes the filter, once per
// role, owner and address: their entries and the first owner's id.
struct melderTeileListe {
  std::vector<std::string> eintraege;
  std::string erster;
};
melderTeileListe melderTeile(const pruefLauf& l,
                             const std::function<bool(const std::string&)>& filter);

// The track plan check's part of the server: its hooks and its route.
class Planpruefung {
 public:
  explicit Planpruefung(Server& s);
  void registerRoutes(http::ServeMux& mux);
  void handleGleisplanPruefung(http::ResponseWriter& w, http::Request& r);

  PruefNachbarn nachbarn;

 private:
  Server& s_;
};

}  // namespace talvor::server
