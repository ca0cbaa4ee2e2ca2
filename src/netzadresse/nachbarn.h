// The other hosts of this computer's networks, for station searches that ping each of them.
#pragma once

#include <string>
#include <vector>

#include "netzadresse/adapter.h"

namespace talvor::netzadresse {

// The prefix length of the adapter's mask; a mask that is no run of leading one bits, or none
// at all, counts as 0.
int praefixLaenge(const Adapter& a);

// Hosts .1 to .254 of the /24 network of every adapter address (whatever its real prefix),
// each network once, without the adapter's own address, in adapter order. Addresses with a
// prefix longer than `hoechstPraefix` are left out.
std::vector<std::string> hosts24(const std::vector<Adapter>& adapter, int hoechstPraefix = 32);

}  // namespace talvor::netzadresse
