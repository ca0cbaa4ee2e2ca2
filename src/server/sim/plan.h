// What a dry run changes in the layout it runs on, as pure functions: the virtual devices a
// simplified dry run adds for missing roles, the switching and sensor addresses it lends to
// copies of the track plan (each change marked "swAddrSim" so that it can be taken out before
// a plan is saved), and the sensors of the driving map it detaches from missing devices or
// invents for blocks without one.
//
// The mark "swAddrSim" is {"vorher": {key: old value}, "geliehen": {key: lent value}}: a key
// that was absent before is missing from "vorher", a key the dry run only removed is missing
// from "geliehen".
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "follower/topo.h"
#include "project/file.h"

namespace talvor::server::simplan {

inline constexpr std::string_view kMarke = "swAddrSim";
inline constexpr std::string_view kSimZentrale = "if_sim_zentrale";
inline constexpr std::string_view kSimMelder = "if_sim_melder";

// The plan object types that borrow switching and feedback addresses.
bool simWeichenTyp(std::string_view typ);

// A plan value as an address: numbers truncated toward zero, decimal texts; valid above 0.
// Absent (null pointer) and anything else gives (0, false).
std::pair<int64_t, bool> planAdresse(const json::Value* v);
// The text form of a plan id: whole numbers without fraction ("12"), texts unchanged, an
// absent value "<nil>".
std::string planKennung(const json::Value* v);
// Two absent values are equal, one absent never equals a present one; otherwise compared by
// their planKennung.
bool planGleich(const json::Value* a, const json::Value* b);

// A borrowed switching address for key (1000 to 2040): FNV-1a of the key picks the start,
// counting up (wrapping to 1000) to the first one not taken; the start when all are taken.
int64_t simAdresse(std::string_view key, const std::set<int64_t>& belegt);
// A virtual sensor address "module.contact" for key: FNV-1a picks module 100..899 and contact
// 1..8; while taken, the module counts up.
std::string simMelderAdresse(std::string_view key, const std::set<std::string>& belegt);

// The mark alt (any value; non-objects count as none) with the entries merged in, an entry
// under the same key replaced.
json::Value simMarkeVereinen(const json::Value* alt, const json::Value::Object& vorher,
                             const json::Value::Object& geliehen);

// "ekw" and "dreiweg" have two drives, "dkw" too unless opts.antriebe is 1.
bool simZweiAntriebe(const json::Value& obj);

// Lends switching addresses to turnouts and signals without one, switched by device; returns
// how many objects borrowed.
int simPlanAdressenErgaenzen(json::Value& model, std::string_view geraet);
// Takes every mark out of insts, signals, blocks and the blocks' sensors, restoring what the
// dry run changed unless the user changed the lent value since; returns the marks removed.
int simPlanAdressenEntfernen(json::Value& model);
// Unbinds blocks and turnouts from feedback devices not in aktiv; returns how many.
int simPlanMelderGeraeteLoesen(json::Value& model, const std::set<std::string>& aktiv);
// Lends sensor addresses to blocks whose sensors have none and to turnouts without a feedback
// address; returns how many objects borrowed.
int simPlanMelderLeihen(json::Value& model);

// Makes sensors (and turnout passages and pieces with an address) bound to a device not in
// aktiv device-less; returns how many.
int simMelderGeraeteBereinigen(follower::FollowerTopo* topo, const std::set<std::string>& aktiv);
// Gives every block without a sensor address one device-less sensor of its length; returns
// how many blocks got one.
int simMelderErgaenzen(follower::FollowerTopo* topo);

// The switching device of role: the enabled interface with the capability that is standard
// for it, else the first enabled one with it; the Ostrel command station only where the role
// is among its standard roles. Empty when there is none.
std::string simGeraetFuer(const json::List<project::Interface>& itfs, std::string_view rolle);
// The interfaces of a dry-run project: all on the transport "sim"; in simplified mode with the
// virtual devices for missing roles.
json::List<project::Interface> simInterfacesFor(json::List<project::Interface> itfs, bool einfach);
// Appends the virtual command station for missing "drive"/"switch" roles and the virtual
// feedback device when no enabled interface has "feedback".
json::List<project::Interface> simVirtuelleGeraeteErgaenzen(json::List<project::Interface> itfs);

}  // namespace talvor::server::simplan
