/*
 * Derives the run's fixed decisions from the channel word and two environment texts. The functions
 * keep no state and compare exact words, so "Beta" is not "beta". dieserBau supplies the channel
 * for the overload that takes none.
 */
#include "server/baustand.h"

#include <array>

#include "base/format.h"
#include "base/text_trim.h"
#include "server/vertrauen.h"

namespace talvor::server {

namespace {

constexpr std::array<std::string_view, 3> kStabileKanaele{"kunde", "release", "customer"};
// The two lists share only "kunde": "release" and "customer" are stable but do not arm the
// dispatcher, and "dev" is in neither.
constexpr std::array<std::string_view, 3> kScharfeKanaele{"kunde", "beta", "live"};

template <size_t N>
bool enthaelt(const std::array<std::string_view, N>& liste, std::string_view wort) {
  for (std::string_view w : liste)
    if (w == wort) return true;
  return false;
}

}  // namespace

std::string kanalLabel(std::string_view kanal) {
  if (kanal == "dev" || kanal == "live") return "Live";
  if (kanal == "beta") return "Beta";
  if (kanal.empty() || stabilerKanal(kanal)) return "";
  return std::string(kanal);
}

baustand baustandFuer(std::string version, std::string kanal) {
  // Must come before kanal is moved into the record, or it would read a moved-from text.
  std::string label = kanalLabel(kanal);
  return baustand{std::move(version), std::move(kanal), std::move(label)};
}

bool stabilerKanal(std::string_view kanal) { return enthaelt(kStabileKanaele, kanal); }

bool dispatcherScharf(std::string_view kanal, std::string_view dravoDispatcher) {
  // Trimmed here but not for the profiler: " 1 " arms the dispatcher and leaves the profiler off.
  if (base::trimSpace(dravoDispatcher) == "1") return true;
  return enthaelt(kScharfeKanaele, kanal);
}

std::string dispatcherWarnung(std::string_view kanal, std::string_view dravoDispatcher) {
  return base::sprintf(
      "⚠ B1 Fahrstraßen-Dispatcher SCHARF (Channel=%s, DRAVO_DISPATCHER=%q) — "
      "/api/follower/book BUCHT Fahrstraßen (hält Blöcke, stellt echte Weichen), setroute "
      "stellt Weichen. Hand geht immer vor.",
      kanal, dravoDispatcher);
}

bool vertrauenAusUmgebung(std::string_view kanal) { return kanal == "dev"; }

bool vertrauenAusUmgebung() { return vertrauenAusUmgebung(dieserBau().kanal); }

bool pprofErlaubt(std::string_view kanal, std::string_view dravoPprof) {
  if (stabilerKanal(kanal)) return false;
  return dravoPprof == "1";
}

}  // namespace talvor::server
