// Whether a Prograv (the programming-track module of the module bus) is present and usable:
// read from the stored bus states only, never from the bus.
//
// A module counts by its type's row in the module table, not by what its own record says; one
// that waits for an address or runs its bootloader counts nowhere. Every lookup uses the first
// running Prograv of an interface's module list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "server/server.h"
#include "sirdal/dravobus/records.h"

namespace talvor::server {

namespace bus {

using BusStates = std::map<std::string, std::shared_ptr<const sirdal::dravobus::State>>;

// The first running Prograv of a state; none without a state.
const sirdal::dravobus::Module* erstesPrograv(const sirdal::dravobus::State* st);
// (a running Prograv is listed anywhere, some state lists a module).
std::pair<bool, bool> cvProgrammerPresentIn(const BusStates& states);
bool cvHoererMoeglichIn(const sirdal::dravobus::State* st);
// Output A off and B on: the Prograv feeds the programming track.
bool aufProgGleis(const sirdal::dravobus::Module* m);
// "v0.14" → (0, 14); a point is needed, both sides decimal integers (a sign allowed).
std::optional<std::pair<int64_t, int64_t>> parseModulVersion(std::string_view text);
bool abVersion(std::optional<std::pair<int64_t, int64_t>> v, int64_t major, int64_t minor);

}  // namespace bus

// The server's lookups; all but the "…Locked" one take the central lock.
std::pair<bool, bool> cvProgrammerPresent(Server& s);
std::optional<int64_t> cvProgrammerLocationFor(Server& s, const std::string& itf);
// Central lock held: whether CV answers can be heard on the interface.
bool cvHoererMoeglichLocked(Server& s, const std::string& itf);
bool cvProgrammerAufProgGleis(Server& s, const std::string& itf);
std::optional<std::pair<int64_t, int64_t>> cvProgrammerFirmwareFor(Server& s,
                                                                   const std::string& itf);
bool cvProgrammerAbVersionFor(Server& s, const std::string& itf, int64_t major, int64_t minor);

}  // namespace talvor::server
