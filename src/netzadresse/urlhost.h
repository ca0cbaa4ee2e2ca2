// Whether a host text may go into a URL as it stands: a host name, an IPv4 literal or a
// bracketed IPv6 literal, optionally with a port 1…65535. Anything else (a slash, a query, a
// space) could make a request go elsewhere than the station.
#pragma once

#include <string_view>

namespace talvor::netzadresse {

bool hostFuerURL(std::string_view host);

// Whether a text is a station's host: an IPv4 or IPv6 address (bracketed or bare) or a host
// name; with `mitPort` also "name:port", "1.2.3.4:port" or "[v6]:port" with a port 1…65535.
bool geraeteHost(std::string_view host, bool mitPort);

}  // namespace talvor::netzadresse
