// Whether a host text may go into a URL as it stands: a host name, an IPv4 literal or a
// bracketed IPv6 literal, optionally with a port 1…65535. Anything else (a slash, a query, a
// space) could make a request go elsewhere than the station.
#pragma once

#include <string_view>

namespace talvor::netzadresse {

bool hostFuerURL(std::string_view host);

}  // namespace talvor::netzadresse
