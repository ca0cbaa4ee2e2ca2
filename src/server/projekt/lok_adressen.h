// The checks of a project save on the locomotives it adds or readdresses: the decoder address
// must lie in its protocol's range (a refusal), and a locomotive that takes the address another
// one already has on the same command station and protocol gets a warning naming that one.
// Locomotives the save leaves as they were are not judged, so a stored project with an odd
// address still saves. Pure: callers pass the project before and after and hold whatever lock
// guards them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "project/file.h"
#include "satz/satz.h"

namespace talvor::server {

struct lokAdressFehler {
  std::string lokID;
  satz::Satz satz;
};

// The first new or readdressed locomotive whose address is outside its protocol's range: DCC
// 1…10239, mfx 1…16383, Motorola 1…255. Analog numbers (from 20001 on, whatever the protocol)
// and other protocols are checked where they are driven.
std::optional<lokAdressFehler> lokAdressePruefen(const project::File& vorher,
                                                 const project::File& neu);

// One warning per new or readdressed locomotive whose wire (command station, protocol, address;
// `standard` for a blank interface) another locomotive of `neu` has already, naming the first.
std::vector<satz::Satz> lokAdressenDoppelt(const project::File& vorher, const project::File& neu,
                                           const std::string& standard);

}  // namespace talvor::server
