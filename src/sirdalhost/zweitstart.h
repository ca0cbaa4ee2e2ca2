// A second start: whether another instance of the program serves at this computer's base URL,
// and asking it to bring its window to the front. Both talk only to the loopback address,
// with fixed time-outs; any failure counts as "no" (no instance, not brought forward).
#pragma once

#include <string_view>

namespace talvor::sirdalhost {

// Whether GET <url>/api/state answers 200 within 700 ms with a JSON object whose "appVersion"
// is a non-blank text.
bool existingSirdal(std::string_view url);
// Whether POST <url>/api/sirdal/fenster-vorholen answers 204 within 1 s.
bool fensterVorholenBei(std::string_view url);

}  // namespace talvor::sirdalhost
