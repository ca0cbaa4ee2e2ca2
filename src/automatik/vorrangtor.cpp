// The target gate without other trains' turnouts.
#include "automatik/vorrangtor.h"

#include "automatik/zielsuche.h"

namespace talvor::automatik {

// The gate names one refusal at a time, so the turnout it names is taken out of a copy of the hop
// and the gate asked again, until it passes or refuses for another reason.
bool zielTorOhneFremdeWeichen(const fahrstrasse::dispatcher& d, const std::string& train,
                              const std::string& from, int64_t exitEnd, const std::string&,
                              const follower::FahrKarte& karte, double cm,
                              const fahrstrasse::routeRequest& req,
                              const follower::FollowerHop& hop,
                              const fahrstrasse::dispatchWorld& welt) {
  follower::FollowerHop kopie = hop;
  const size_t runden = hop.Via.size() + 1;
  // One round more than there are turnouts: two in Via allow three questions, the last with none
  // left.
  for (size_t i = 0; i < runden; ++i) {
    auto [frei, g] = zielTor(d, from, exitEnd, karte, cm, req, kopie, welt);
    if (frei) return true;
    if (g.Code != "turnout-foreign" || g.WeicheID.empty() || g.Wer.empty() || g.Wer == train)
      return false;
    std::erase_if(kopie.Via, [&](const follower::FollowerVia& v) { return v.ID == g.WeicheID; });
  }
  return false;
}

}  // namespace talvor::automatik
