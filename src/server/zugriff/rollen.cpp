/*
 * Maps a free-form role text to its index in one small table and derives everything else from that
 * index: the normal name, the label, the rank and the capability flags. normalizeRole(),
 * rollenOrdnung() and rollenLabel() share the lookup, so they cannot disagree about a text.
 * capabilitiesFor() turns the rank, local and the cleaned editing mode into flags, with nothing
 * stored between calls.
 */
#include "server/zugriff/rollen.h"

#include <array>

#include "base/json_record.h"
#include "base/text_trim.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(AccessCapabilities, TALVOR_FIELD(observe, "observe"),
                   TALVOR_FIELD(operate, "operate"), TALVOR_FIELD(edit, "edit"),
                   TALVOR_FIELD(admin, "admin"), TALVOR_FIELD(shutdown, "shutdown"));

TALVOR_JSON_FIELDS(AccessPolicy, TALVOR_FIELD(editingMode, "editingMode"),
                   TALVOR_FIELD(passwordSet, "passwordSet"),
                   TALVOR_FIELD(passwordRole, "passwordRole", json::kOmitEmpty));

namespace {

struct Rolle {
  std::string_view name;
  std::string_view label;
};

// Index = order.
constexpr std::array<Rolle, 4> kRollen{{
    {"observe", "Beobachten"},
    {"operate", "Bedienen"},
    {"edit", "Bearbeiten"},
    {"admin", "Verwalten"},
}};

size_t rollenIndex(std::string_view role) {
  std::string_view t = base::trimSpace(role);
  std::string klein(t);
  for (char& c : klein)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (size_t i = 0; i < kRollen.size(); ++i)
    if (kRollen[i].name == klein) return i;
  // Index 0 is also the answer for empty or unknown text, so a misspelt role ends with the least
  // rights.
  return 0;
}

}  // namespace

std::string normalizeRole(std::string_view role) {
  return std::string(kRollen[rollenIndex(role)].name);
}

int rollenOrdnung(std::string_view role) { return static_cast<int>(rollenIndex(role)); }

std::string_view rollenLabel(std::string_view role) { return kRollen[rollenIndex(role)].label; }

std::string_view editingModeSauber(std::string_view mode) {
  return base::trimSpace(mode) == kApprovedLive ? kApprovedLive : kHostOnly;
}

AccessCapabilities capabilitiesFor(std::string_view role, bool local,
                                   std::string_view editingMode) {
  int r = rollenOrdnung(role);
  AccessCapabilities c;
  c.observe = true;
  c.operate = r >= 1;
  // An administrator on the network under "host_only" thus has operate and admin but not edit.
  c.edit = r >= 2 && (local || editingModeSauber(editingMode) == kApprovedLive);
  c.admin = r >= 3;
  c.shutdown = local && r >= 3;
  return c;
}

}  // namespace talvor::server
