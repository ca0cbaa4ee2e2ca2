/*
 * Decides through which end of a block a train may leave. One function picks the single direction
 * rule that applies to the request, the second tests an end against it, and the third puts the
 * request's forward end before both.
 */
#include "fahrstrasse/anfrage.h"

namespace talvor::fahrstrasse {

namespace {

bool zweiRichtungen(const std::string& r) { return r == "ab" || r == "ba"; }

}  // namespace

std::string richtungsRegel(const follower::FollowerBlock& block, const routeRequest& req) {
  if (req.rangier) return "";
  // A vehicle entry for this block settles the matter even when it is "no": the result is then no
  // direction rule, and category and one-way setting are not consulted.
  if (auto it = req.fzg.find(block.ID); it != req.fzg.end())
    return zweiRichtungen(it->second) ? it->second : "";
  if (!req.gattung.empty()) {
    if (auto it = block.Gatt.find(req.gattung); it != block.Gatt.end())
      return zweiRichtungen(it->second) ? it->second : "";
  }
  return block.Oneway == "both" ? "" : block.Oneway;
}

bool blockAusfahrtErlaubt(const follower::FollowerBlock* block, int64_t ende,
                          const routeRequest& req) {
  if (!block) return true;
  const std::string regel = richtungsRegel(*block, req);
  if (regel.empty()) return true;
  // A rule that is not two characters long closes both ends.
  if (regel.size() != 2) return false;
  return (regel == "ab" && ende == 1) || (regel == "ba" && ende == 0);
}

bool abfahrtEndeErlaubt(const follower::FollowerBlock* block, int64_t ende,
                        const routeRequest& req) {
  if (req.forwardEnd == 0 || req.forwardEnd == 1) {
    if (ende == req.forwardEnd) return true;
    return req.cab && !req.noReverseStart && blockAusfahrtErlaubt(block, ende, req);
  }
  return blockAusfahrtErlaubt(block, ende, req);
}

}  // namespace talvor::fahrstrasse
