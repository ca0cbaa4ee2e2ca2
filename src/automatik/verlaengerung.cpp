/*
 * Keeps at most one open record per held route for a run of extensions without a stop and turns it
 * into a single logbook line. The first function logs each extension and opens the record at the
 * first appended hop; the second, run after booking steps, clears it once the booking reaches a
 * place to stop. Both address hops by an absolute number, the index plus `trimmed`.
 */
#include "automatik/verlaengerung.h"

#include "base/format.h"

namespace talvor::automatik {

namespace {

// Turns an absolute hop number into one of the kept hops: with `trimmed` 3, number 5 is hops[2].
// Null when it is trimmed away or past the end.
const follower::routeHop* hopBei(const follower::heldRoute& r, int64_t abs) {
  const int64_t i = abs - r.trimmed;
  if (i < 0 || i >= static_cast<int64_t>(r.hops.size())) return nullptr;
  return &r.hops[static_cast<size_t>(i)];
}

}  // namespace

void verlaengerungMelden(const std::string& name, follower::heldRoute& r, int64_t n,
                         const zeileFn& log, const labelFn& label) {
  const std::string letzter = r.hops.empty() ? r.from : r.hops.back().Block;
  if (log)
    log(base::sprintf("AUTO: %s — voraus verlängert bis %s (flüssiges Roamen, kein Halt).", name,
                      label ? label(letzter) : letzter));
  // Index of the first appended hop: 5 hops with n = 2 give 3. An n of 0 opens no record.
  const int64_t index = static_cast<int64_t>(r.hops.size()) - n;
  if (index < 0 || index >= static_cast<int64_t>(r.hops.size())) return;
  // A record that still matches its hop stays, so `von` goes on naming the block before the first
  // extension.
  if (r.verl && !r.verl->block.empty()) {
    const follower::routeHop* h = hopBei(r, r.verl->ab);
    if (h != nullptr && h->Block == r.verl->block) return;
  }
  follower::offeneVerlaengerung v;
  v.ab = index + r.trimmed;
  v.block = r.hops[static_cast<size_t>(index)].Block;
  v.von = index == 0 ? r.from : r.hops[static_cast<size_t>(index - 1)].Block;
  r.verl = v;
}

void verlaengerungGebucht(const std::string& name, follower::heldRoute* r,
                          const follower::FahrKarte& karte, const logbuchFn& logbuch,
                          const labelFn& label) {
  if (r == nullptr || !r->verl || r->verl->block.empty()) return;
  const follower::routeHop* h = hopBei(*r, r->verl->ab);
  if (h == nullptr || h->Block != r->verl->block) {
    r->verl.reset();
    return;
  }
  const int64_t n = static_cast<int64_t>(r->hops.size());
  int64_t i = r->verl->ab - r->trimmed;
  // Skips blocks that are no place to stop; the last hop ends the search whatever its kind.
  for (; i < n - 1; ++i) {
    const follower::routeHop& hop = r->hops[static_cast<size_t>(i)];
    auto b = karte.find(hop.Block);
    if (b == karte.end()) break;
    const bool vorbei =
        b->second.MustChain || b->second.Einspur || (b->second.Ausweich && !hop.AuswegPasst);
    if (!vorbei) break;
  }
  if (r->bookedTo < i) return;
  const std::string von = r->verl->von;
  r->verl.reset();
  if (!logbuch) return;
  const auto text = [&](const std::string& b) { return label ? label(b) : b; };
  const std::string letzter = r->hops.empty() ? r->from : r->hops.back().Block;
  logbuch("block", name,
          base::sprintf("fährt ohne Halt weiter bis %s, statt in %s anzuhalten.", text(letzter),
                        text(von)),
          1);
}

}  // namespace talvor::automatik
