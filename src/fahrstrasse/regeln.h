// The rules that areas still to come add to the gate and the world builder, one slot each.
// An empty slot gives the neutral answer: it refuses nothing and adds nothing. The engine links
// the server's record into every dispatcher it makes; tests install fakes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/slot.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/namen.h"
#include "fahrstrasse/tor.h"
#include "fahrstrasse/welt.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

class dispatcher;

// A per-vehicle rule set of a train: block → "no"/"ab"/"ba", and who set it.
struct fzgRegeln {
  std::map<std::string, std::string> fzg;
  std::map<std::string, std::string> fzgWer;
};

using TorSignatur = std::optional<torGrund>(const dispatcher& d, const std::string& train,
                                            const follower::FollowerHop& hop,
                                            const dispatchWorld& w);
using TorPruefung = std::function<TorSignatur>;

struct regelSlots {
  // Gate, in the order the core check asks them.
  // Two turnouts of the hop on one decoder wire with contradicting values.
  base::Slot<TorSignatur> hopDrahtWiderspruch{"hopDrahtWiderspruch"};
  // The block's sensors have no live information (asked only with a sensor-information map).
  base::Slot<TorSignatur> auskunftTor{"auskunftTor"};
  // A single-track chain has noted the hop's block for another train: that train.
  base::Slot<std::string(const dispatcher& d, const std::string& train,
                         const follower::FollowerHop& hop, const dispatchWorld& w)>
      vorgemerktVon{"vorgemerktVon"};
  // Per turnout: no live information (only with a sensor-information map), then switching
  // while occupied.
  base::Slot<std::optional<torGrund>(const dispatcher& d, const std::string& train,
                                     const follower::FollowerHop& hop,
                                     const follower::FollowerVia& via, const dispatchWorld& w)>
      auskunftWeicheTor{"auskunftWeicheTor"};
  base::Slot<std::optional<torGrund>(const dispatcher& d, const std::string& train,
                                     const follower::FollowerHop& hop,
                                     const follower::FollowerVia& via, const dispatchWorld& w)>
      umstellBelegt{"umstellBelegt"};
  // The holder keeps the turnout only for its tail.
  base::Slot<bool(const dispatcher& d, const std::string& holder, const std::string& key)>
      heckHaeltWeiche{"heckHaeltWeiche"};
  base::Slot<TorSignatur> kreuzungGebucht{"kreuzungGebucht"};
  base::Slot<TorSignatur> mitlaeuferGrund{"mitlaeuferGrund"};
  // Free on the route: chain planning lets the train through behind the refusal.
  base::Slot<bool(const dispatcher& d, const std::string& train, const std::string& block,
                  const follower::FollowerHop& hop, const torGrund& grund, const dispatchWorld& w)>
      kettenPlanDurch{"kettenPlanDurch"};
  // Outer gate: the pocket map says the train gets out of the target entered through `ende`
  // (true when empty), and the exit check of the automatic operation (true when empty).
  base::Slot<bool(const std::string& block, int64_t ende, const follower::FahrKarte& karte,
                  const routeRequest& req)>
      kommtRaus{"kommtRaus"};
  base::Slot<bool(const std::string& block, int64_t ende, const follower::FahrKarte& karte,
                  const routeRequest& req)>
      ausfahrtOffen{"ausfahrtOffen"};

  // World builder.
  // The turnouts whose feedback sensor reads only one train's own RailCom numbers (null when
  // none); an answer that stands is handed out as the same pointer. `zentraleGehalten` as below.
  base::Slot<std::shared_ptr<const std::map<std::string, std::string>>(
      const follower::FahrKarte& karte, bool zentraleGehalten)>
      turnoutRcSelfFromTopo{"turnoutRcSelfFromTopo"};
  // The unpowered blocks and why; `zentraleGehalten` as below.
  base::Slot<std::map<std::string, std::string>(const follower::FahrKarte& karte,
                                                bool zentraleGehalten)>
      stromlosFuerWelt{"stromlosFuerWelt"};
  base::Slot<std::map<BlockEnde, signalSperre>()> signalHandSperren{"signalHandSperren"};
  // The turnouts whose own sensor has no picture yet, from the sensor states and the
  // fresh-sensor map; `zentraleGehalten` tells the device-alive rule that the caller holds the
  // central lock.
  base::Slot<std::map<std::string, bool>(
      const follower::FahrKarte& karte, const follower::MelderBelegung& melder,
      const std::map<std::string, base::Time>* frisch, base::Time now, bool zentraleGehalten)>
      turnoutOhneBildKarte{"turnoutOhneBildKarte"};
  // Marks the turnouts under the asking train's own tail; route, length and tracking state are
  // the train's (route and state may be null).
  base::Slot<void(const dispatcher& d, const std::string& train, const follower::heldRoute* route,
                  double lenCm, const follower::followerTrainState* st, dispatchWorld& w)>
      eigenesHeckEintragen{"eigenesHeckEintragen"};
  base::Slot<std::map<std::string, bool>(const std::string& gattung)> stationClosedFor{
      "stationClosedFor"};
  base::Slot<fzgRegeln(const std::string& train)> fzgRegelnFor{"fzgRegelnFor"};
  base::Slot<bool(const std::string& train)> eichWendenAllowed{"eichWendenAllowed"};

  // Sentences of refusals that later areas explain; empty, the refusal reads "{block}: {code}".
  base::Slot<satz::Satz(const namenSicht& namen, const torGrund& g)> durchfahrblockSatz{
      "durchfahrblockSatz"};
  base::Slot<satz::Satz(const namenSicht& namen, const torGrund& g)> heckImWegSatz{"heckImWegSatz"};
  base::Slot<satz::Satz(const std::string& code, const std::string& weiche)> fremdOderEndlageSatz{
      "fremdOderEndlageSatz"};

  // Hand-set signals in the no-route explanation and the bottleneck; empty, no signal stops
  // anything. The exit check answers the sentence and whether the end is closed.
  base::Slot<std::pair<std::string, bool>(const std::string& block, int64_t ende, bool rangier,
                                          const dispatchWorld& w)>
      signalSperreAusfahrt{"signalSperreAusfahrt"};
  base::Slot<std::pair<bool, torGrund>(const follower::FahrKarte& karte, const std::string& from,
                                       const std::vector<follower::routeHop>& hops, int64_t i,
                                       bool rangier, const dispatchWorld& w)>
      signalVorHop{"signalVorHop"};
  base::Slot<std::string(const torGrund& g)> signalSperreSatz{"signalSperreSatz"};
  // A shunting trip that would reverse inside a pass-through block; empty when it would not.
  base::Slot<std::string(const follower::FahrKarte& karte,
                         const std::function<std::string(const std::string&)>& name,
                         const dispatchWorld& w, const routeRequest& req)>
      saegeDurchfahrblockGrund{"saegeDurchfahrblockGrund"};
};

}  // namespace talvor::fahrstrasse
