// Whether this program takes trust from its environment: the update list's signing key
// (DRAVO_UPDATE_SCHLUESSEL) and extra certificate authorities (TALVOR_TEST_CA for the update and
// firmware servers, TALVOR_PORTAL_CA for the portal). Only a development build ("dev", the
// build of the tests, which hand it their test servers' authority and key) does; every other
// build trusts only the key and the authorities built into it, whatever the environment, a
// setting or a route says.
#pragma once

#include <string_view>

namespace talvor::server {

bool vertrauenAusUmgebung(std::string_view kanal);
// The same for this program's own channel, fixed when it was built (dieserBau()), not for the
// record a test hands the server.
bool vertrauenAusUmgebung();

}  // namespace talvor::server
