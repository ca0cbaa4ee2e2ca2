/*
 * Answers two questions for a train entering a block: which hop led there, and whether another
 * train occupies it. Both work only on the maps and states passed in and store nothing.
 */
#include "follower/einfahrt.h"

namespace talvor::follower {

std::optional<hopTreffer> followerMatchHopLage(const FollowerBlock& block, int64_t forwardEnd,
                                               const std::string& ziel, const WeichenLagen& lagen,
                                               const LageGleich& gleich) {
  std::vector<int64_t> enden;
  if (forwardEnd == 0 || forwardEnd == 1)
    enden = {forwardEnd};
  else
    enden = {0, 1};
  std::optional<hopTreffer> erster;
  for (int64_t e : enden) {
    // A block may list fewer than two ends, so an end without an entry is skipped.
    if (e >= static_cast<int64_t>(block.Ends.size())) continue;
    for (const FollowerHop& hop : block.Ends[static_cast<size_t>(e)]) {
      if (hop.Block != ziel) continue;
      if (hopLageWiderspruchMit(lagen, gleich, hop).empty()) return hopTreffer{&hop, e};
      if (!erster) erster = hopTreffer{&hop, e};
    }
  }
  return erster;
}

std::string fremderZugIn(const std::string& block, const std::string& train,
                         const std::vector<followerCandidate>& kandidaten,
                         const ZugStaende& trainSt, const FahrKarte& topo,
                         const WeichenLagen& lagen) {
  ZugLaengen laengen;
  for (const followerCandidate& c : kandidaten) {
    if (c.trainID == train) continue;
    auto st = trainSt.find(c.trainID);
    // The tracked block takes precedence; the saved placement counts only when the train has no
    // state or an empty BlockID.
    const std::string& steht =
        st != trainSt.end() && !st->second.BlockID.empty() ? st->second.BlockID : c.block;
    if (steht == block) return c.trainID;
    // Only trains with a length above 0 are entered, and the asking train never is, as the loop
    // skips it earlier.
    if (c.lenCm > 0) laengen[c.trainID] = c.lenCm;
  }
  BlockBelegung bedeckt;
  std::map<std::string, bool> weichen;
  KoerperMarken koerper;
  zugkoerperHalten(topo, trainSt, laengen, lagen, bedeckt, weichen, &koerper, nullptr);
  // A mark held by the asking train's own body does not count as foreign.
  if (auto it = koerper.find(block); it != koerper.end() && it->second != train) return it->second;
  return "";
}

}  // namespace talvor::follower
