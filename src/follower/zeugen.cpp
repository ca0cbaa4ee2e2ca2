/*
 * Checks a supposed move into the next block against the turnouts on the way: whether their
 * sensors reported, and whether their stored positions fit the hop. For the sensor check, the
 * hop's sensors are collected, their last rising edges looked up and compared with an anchor time,
 * and the old block's occupancy decides the rest. Both checks answer with a sentence when they
 * object and an empty string when they do not.
 */
#include "follower/zeugen.h"

#include <algorithm>

#include "base/format.h"
#include "base/text_trim.h"

namespace talvor::follower {

namespace {

// Works on its own copy; sorting makes the text independent of the order of the sensors along the
// hop.
std::string sortiertVerbunden(std::vector<std::string> l) {
  std::sort(l.begin(), l.end());
  std::string r;
  for (const std::string& s : l) {
    if (!r.empty()) r += ", ";
    r += s;
  }
  return r;
}

}  // namespace

bool blockOccView::belegtSeit(const std::string& block, base::Time now) const {
  if (auto it = occ.find(block); it != occ.end() && it->second) return true;
  auto it = zuletzt.find(block);
  if (it == zuletzt.end()) return false;
  const base::Duration alter = now.sub(it->second);
  // A negative age, from a timestamp later than now, does not count as recently occupied.
  return alter >= base::Duration::zero() && alter <= kBlockHalt;
}

std::vector<melderRef> hopMelders(const FollowerHop& hop) {
  std::vector<melderRef> r;
  auto dazu = [&r](const std::string& itf, const std::string& addr) {
    melderRef m{itf, std::string(base::trimSpace(addr))};
    // Duplicates are judged by interface and trimmed address together, so one address on two
    // interfaces stays two sensors.
    if (m.addr.empty() || std::find(r.begin(), r.end(), m) != r.end()) return;
    r.push_back(std::move(m));
  };
  for (const FollowerVia& v : hop.Via) dazu(v.FbItf, v.FbAddr);
  for (const FollowerPiece& p : hop.Pieces) dazu(p.FbItf, p.FbAddr);
  return r;
}

std::optional<base::Time> melderLastRise(const std::string& itf, const std::string& addr,
                                         const MelderZeiten& rise) {
  auto beiSchnitt = [&addr](const std::map<std::string, base::Time>& m) -> const base::Time* {
    auto it = m.find(addr);
    return it == m.end() ? nullptr : &it->second;
  };
  if (!itf.empty()) {
    auto it = rise.find(itf);
    // A named interface without entries gives no time; there is no fallback to the same address
    // elsewhere.
    if (it == rise.end()) return std::nullopt;
    const base::Time* t = beiSchnitt(it->second);
    return t ? std::optional(*t) : std::nullopt;
  }
  std::optional<base::Time> r;
  for (const auto& [i, m] : rise)
    if (const base::Time* t = beiSchnitt(m); t && (!r || t->after(*r))) r = *t;
  return r;
}

std::string hopWitnessRefusal(const std::string& altBlock, base::Time anker,
                              const BlockBelegung& blockOcc, const BlockZeiten& blockLastOcc,
                              const MelderZeiten& rise, const FollowerHop& hop, base::Time now) {
  std::vector<std::string> still;
  std::vector<std::string> ungeprueft;
  for (const melderRef& z : hopMelders(hop)) {
    std::optional<base::Time> t = melderLastRise(z.itf, z.addr, rise);
    if (!t)
      ungeprueft.push_back(z.addr);
    else if (!t->before(anker))
      return "";
    else
      still.push_back(z.addr);
  }
  // Sensors that have never reported cannot refuse a move alone; at least one that has worked
  // before must have stayed silent.
  if (still.empty()) return "";
  const blockOccView sicht{blockOcc, blockLastOcc};
  if (!sicht.belegtSeit(altBlock, now)) return "";
  auto jetzt = blockOcc.find(altBlock);
  const bool belegt = jetzt != blockOcc.end() && jetzt->second;
  std::string text = base::sprintf("kein Weichenmelder auf der Strecke hat ausgelöst (%s), und %s %s",
                                   sortiertVerbunden(still), altBlock,
                                   belegt ? "ist weiter belegt" : "war eben noch belegt (Kontaktverlust?)");
  if (!ungeprueft.empty())
    text += base::sprintf(" — ungeprüft blieb %s (hat in diesem Lauf noch nie gemeldet)",
                          sortiertVerbunden(ungeprueft));
  return text;
}

std::string hopLageWiderspruchMit(const WeichenLagen& lagen, const LageGleich& gleich,
                                  const FollowerHop& hop) {
  if (lagen.empty()) return "";
  for (const FollowerVia& v : hop.Via) {
    // Hand-operated turnouts are compared too, unlike in the boundary check, and so is a spring
    // turnout passed facing.
    if (v.ID.empty() || (v.Spring && !v.Facing)) continue;
    auto it = lagen.find(v.ID);
    if (it == lagen.end() || it->second == v.Pos) continue;
    // Asked only when the numbers differ, since different positions can still mean the same
    // setting.
    if (gleich && gleich(v.ID, it->second, v.Pos)) continue;
    return base::sprintf("%s liegt %d, dieser Weg braucht %d",
                         v.Name.empty() ? "Weiche " + v.ID : v.Name, it->second, v.Pos);
  }
  return "";
}

}  // namespace talvor::follower
