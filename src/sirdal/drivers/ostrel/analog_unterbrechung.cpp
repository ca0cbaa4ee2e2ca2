// The interruption counter of analog mode, per host: every event that breaks the continuity of
// analog driving counts, with the reason of the latest. Until the server has acknowledged the
// counter, and for every command whose view predates it, moving analog commands are refused;
// stops never are.
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

namespace {

std::string ursachenGrund(uint8_t ursache) {
  switch (ursache) {
    case 1:
      return "freigabe";
    case 6:
      return "frist";
    case 8:
      return "update";
    case 3:
      return "halt";
    default:
      return "ostrel";
  }
}

// An emergency stop does not count as moving, even with a step above 0.
bool bewegend(const analogAuftrag& a) { return a.stufe > 0 && !a.nothalt; }

}  // namespace

// Needs analog_.mu held. The first interruption of a host creates its entry, so the counter starts
// at 1.
void Driver::analogUnterbrechenLocked(const std::string& host, const std::string& grund) {
  analogUnterbrechung& u = analog_.unterbrochen[host];
  ++u.n;
  u.grund = grund;
  if (auto it = analog_.verb.find(host); it != analog_.verb.end()) it->second->fahrt = 0;
}

// Compares the state before and after a record, and counts at most one interruption for it. Needs
// analog_.mu held and the request still in ausstehend.
void Driver::analogUnterbrechungPruefenLocked(const std::shared_ptr<analogVerbindung>& v,
                                              bool hatteRecord, const std::string& urteil,
                                              const analogStatus& alt, const analogStatus& neu) {
  if (!hatteRecord) return;
  const std::string& host = v->dev.Host;
  // Only an accepted GET can change the epoch; other records of a foreign epoch end in a resync.
  if (urteil == "accepted_get" && neu.epoche != alt.epoche) {
    analogUnterbrechenLocked(host, "neustart");
    return;
  }
  if (urteil != "accepted_get" && urteil != "accepted_event" && urteil != "accepted_response")
    return;
  if (neu.epoche != alt.epoche) return;
  // Only the change from unset to set counts, so a lasting stop is counted once.
  if ((neu.sperren & kSperreStop) != 0 && (alt.sperren & kSperreStop) == 0) {
    analogUnterbrechenLocked(host, "stop");
    return;
  }
  if (neu.revision <= alt.revision || neu.ursache == 0) return;
  if (neu.ursache == 3) {
    bool server = false, ersatz = false;
    for (const auto& [id, a] : v->leser.ausstehend) {
      if (a.op != kAnalogHalt) continue;
      (a.ersatz ? ersatz : server) = true;
    }
    if (server || !ersatz) analogUnterbrechenLocked(host, "halt");
    return;
  }
  if (neu.ursache == 2) {
    if (!(alt.stufe > 0 && alt.quelle == 1 && neu.stufe == 0)) return;
    // A single open order that stands still or runs in the other direction can explain the step 0,
    // so nothing is counted then. With no open orders the stop counts.
    for (const auto& [id, a] : v->auftraege)
      if (!bewegend(a) || (a.vorwaerts ? 1 : 0) != alt.richtung) return;
    analogUnterbrechenLocked(host, "fremd");
    return;
  }
  // LINK is masked out, as it also appears when a source merely ends.
  const bool neueSperren = ((neu.sperren & ~alt.sperren) & kSperrMaske) != 0;
  const bool freigabeWeg = alt.freigabe == 1 && neu.freigabe != 1;
  const bool angehalten = alt.stufe > 0 && neu.stufe == 0;
  if (!neueSperren && !freigabeWeg && !angehalten) return;
  // Counts only if source 1 was driving or a moving order is still open.
  bool ichFuhr = alt.quelle == 1;
  for (const auto& [id, a] : v->auftraege) ichFuhr = ichFuhr || bewegend(a);
  if (ichFuhr) analogUnterbrechenLocked(host, ursachenGrund(neu.ursache));
}

// With counter 3 and acknowledgement 2 the result is true; a missing acknowledgement counts as 0.
bool Driver::analogUnquittiertLocked(const std::string& host) const {
  auto u = analog_.unterbrochen.find(host);
  if (u == analog_.unterbrochen.end()) return false;
  auto q = analog_.quittiert.find(host);
  return (q == analog_.quittiert.end() ? 0 : q->second) < u->second.n;
}

void Driver::AnalogUnterbrechungQuittieren(const driver::Device& dev, uint64_t n) {
  const std::string host = stationsHost(dev);
  base::MutexLock lock(analog_.mu);
  auto u = analog_.unterbrochen.find(host);
  const uint64_t zaehler = u == analog_.unterbrochen.end() ? 0 : u->second.n;
  uint64_t& q = analog_.quittiert[host];
  // Only moves forward and never past the counter: with counter 3, a 5 is ignored, and so is a 2
  // after a 3.
  if (q < n && zaehler >= n) q = n;
}

// Both values are read under one lock, so they belong to the same moment;
// analogSichtGebrochenLocked later compares them with the current state.
std::pair<uint64_t, bool> Driver::analogSichtJetzt(const std::string& host) {
  base::MutexLock lock(analog_.mu);
  auto u = analog_.unterbrochen.find(host);
  return {u == analog_.unterbrochen.end() ? 0 : u->second.n, analogUnquittiertLocked(host)};
}

bool Driver::analogSichtGebrochenLocked(const base::Context& ctx, const std::string& host,
                                        std::pair<uint64_t, bool> sicht) const {
  if (sicht.second || analogUnquittiertLocked(host)) return true;
  auto u = analog_.unterbrochen.find(host);
  const uint64_t n = u == analog_.unterbrochen.end() ? 0 : u->second.n;
  // Catches an interruption that was counted and acknowledged again since the view was taken: {2,
  // false} is broken at counter 3.
  if (n != sicht.first) return true;
  std::optional<uint64_t> view = driver::AnalogSicht(ctx);
  // A command without a view of its own is judged by the tests above alone.
  return view && *view < n;
}

}  // namespace talvor::sirdal::drivers::ostrel
