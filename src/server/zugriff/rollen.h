// Roles of browser sessions, the five capability flags derived from them, and the access
// policy record.
//
// Roles in ascending order of power: "observe" < "operate" < "edit" < "admin". Every role
// text is normalised before use; anything that is not one of the four words counts as
// "observe". A browser on this computer always has all five flags (its session view passes
// the role "admin"); a browser on the network may edit only under the editing mode
// "approved_live" and may never shut the program down.
//
// Pure functions and plain records; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace talvor::server {

struct AccessCapabilities {
  bool observe = false;
  bool operate = false;
  bool edit = false;
  bool admin = false;
  bool shutdown = false;
};
TALVOR_JSON_DECLARE(AccessCapabilities);

// "passwordSet" and "passwordRole" are filled from the password whenever the policy is read.
struct AccessPolicy {
  std::string editingMode;  // "host_only" or "approved_live"
  bool passwordSet = false;
  std::string passwordRole;  // left out when empty
};
TALVOR_JSON_DECLARE(AccessPolicy);

inline constexpr std::string_view kHostOnly = "host_only";
inline constexpr std::string_view kApprovedLive = "approved_live";

// Trimmed and lower-cased; "admin", "operate", "edit" stay, anything else is "observe".
std::string normalizeRole(std::string_view role);
// 0 for "observe" up to 3 for "admin", after normalising.
int rollenOrdnung(std::string_view role);
// "Beobachten", "Bedienen", "Bearbeiten", "Verwalten".
std::string_view rollenLabel(std::string_view role);
// The trimmed mode when it is exactly "approved_live", else "host_only".
std::string_view editingModeSauber(std::string_view mode);

AccessCapabilities capabilitiesFor(std::string_view role, bool local, std::string_view editingMode);

}  // namespace talvor::server
