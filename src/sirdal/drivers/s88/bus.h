// The modules on the controller's two buses: the module list, the bus assignment from the
// controller's configuration and the enrichment with stored names, identity and channel names.
// The decoders are pure; the enrichment runs over any request function (a new stream, the held
// path or one-shot requests), one request after the other.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "sirdal/driver/records.h"

namespace talvor::sirdal::drivers::s88 {

// Command byte and payload → answer payload.
using anfrageFn =
    std::function<base::Result<std::vector<uint8_t>>(uint8_t cmd, const std::vector<uint8_t>&)>;

struct moduleIdentity {
  std::array<uint8_t, 3> busCpu{};
  std::array<uint8_t, 3> trackCpu{};
  std::array<uint8_t, 2> boot{};
  uint8_t marker = 0;
  uint8_t flags = 0;
};

driver::BusModule smartModule(int64_t adresse, int64_t typ);
driver::BusModule genericModule(int64_t adresse, int64_t kanaele);
std::vector<driver::BusModule> parseModules(std::span<const uint8_t> p);
// Nothing (no valid layout) gives flags 0.
moduleIdentity decodeModuleIdentity(int64_t typ, std::span<const uint8_t> p);
void applyModuleIdentity(driver::BusModule& m, int64_t typ, std::span<const uint8_t> p);
// Empty when no record had a name length above 0.
std::vector<std::string> parseChannelNames(std::span<const uint8_t> p, int64_t kanaele);
std::string cleanModuleName(std::span<const uint8_t> p);
std::string fwVersion(std::span<const uint8_t, 3> v);
// The first `bus1` modules on bus 1, the others on bus 2 (bus1 0: all on bus 1).
void busseSetzen(std::vector<driver::BusModule>& module, int64_t bus1);
// The option "type" of a module when it is an integer, else 0; the same for other options.
int64_t ganzzahlOption(const driver::BusModule& m, const std::string& key, bool* da = nullptr);

void enrichVia(const anfrageFn& f, std::vector<driver::BusModule>& module);
// With rescan the controller scans its bus first (3 s); an unreadable list is empty.
std::vector<driver::BusModule> scanEnrichVia(const anfrageFn& f, bool rescan,
                                             const std::function<void(base::Duration)>& pause);

}  // namespace talvor::sirdal::drivers::s88
