// The held routes as the browsers see them in the routes feed.
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/einspur.h"
#include "fahrstrasse/fremd.h"

namespace talvor::fahrstrasse {

namespace {

// The stop distance at the route's end: a reversal's, else the platform's, else the table's,
// else the category's stop when it belongs to the last hop's block and entry end.
double haltAbEinfahrt(const follower::heldRoute& r) {
  if (r.saegeHalt > 0) return r.saegeHalt;
  if (r.bahnsteigHalt > 0) return r.bahnsteigHalt;
  if (r.buehneHalt > 0) return r.buehneHalt;
  if (!r.gh.block.empty() && !r.hops.empty() && r.gh.block == r.hops.back().Block &&
      r.gh.toEnd == r.hops.back().ToEnd)
    return r.gh.cm;
  return 0;
}

}  // namespace

json::Value::Array dispatcher::heldList() const {
  json::Value::Array out;
  out.reserve(held.size());
  for (const auto& [train, route] : held) {
    if (!route) continue;
    const follower::heldRoute& r = *route;
    json::Value::Array blocks;
    const int64_t n = static_cast<int64_t>(r.hops.size());
    const int64_t ab = std::max<int64_t>(r.releasedTo + 1, 0);
    const int64_t bis = std::min(r.bookedTo, n - 1);
    // Made in one piece instead of grown hop by hop.
    if (bis >= ab) blocks.reserve(static_cast<size_t>(bis - ab + 1));
    for (int64_t i = ab; i <= bis; ++i) blocks.emplace_back(r.hops[static_cast<size_t>(i)].Block);
    json::Value::Array plan;
    plan.reserve(r.hops.size());
    for (const follower::routeHop& h : r.hops) plan.emplace_back(h.Block);
    // Each value made in its node: a list of entries would be copied in, the arrays with it.
    json::Value::Object e;
    e.try_emplace("train", r.trainID);
    e.try_emplace("from", r.from);
    e.try_emplace("end", r.endBlock());
    e.try_emplace("blocks", std::move(blocks));
    e.try_emplace("plan", std::move(plan));
    e.try_emplace("halt", haltAbEinfahrt(r));
    if (std::string w = warteCode(&r); !w.empty()) e["wait"] = std::move(w);
    if (const int64_t a = auswegIdx(r); a >= 0) e["ausweg"] = r.hops[static_cast<size_t>(a)].Block;
    out.emplace_back(std::move(e));
  }
  return out;
}

void dispatcher::heldListSchreiben(json::Encoder& e) const {
  // The members in the order an object's sorted keys give them; the routes push writes the list
  // at every transition, and the value of it would build two arrays of texts per route.
  e.beginArray();
  for (const auto& [train, route] : held) {
    if (!route) continue;
    const follower::heldRoute& r = *route;
    const int64_t n = static_cast<int64_t>(r.hops.size());
    e.beginObject();
    if (const int64_t a = auswegIdx(r); a >= 0) {
      e.keyLiteral("\"ausweg\":");
      e.string(r.hops[static_cast<size_t>(a)].Block);
    }
    e.keyLiteral("\"blocks\":");
    e.beginArray();
    const int64_t bis = std::min(r.bookedTo, n - 1);
    for (int64_t i = std::max<int64_t>(r.releasedTo + 1, 0); i <= bis; ++i)
      e.string(r.hops[static_cast<size_t>(i)].Block);
    e.endArray();
    e.keyLiteral("\"end\":");
    e.string(r.endBlock());
    e.keyLiteral("\"from\":");
    e.string(r.from);
    e.keyLiteral("\"halt\":");
    e.number(haltAbEinfahrt(r));
    e.keyLiteral("\"plan\":");
    e.beginArray();
    for (const follower::routeHop& h : r.hops) e.string(h.Block);
    e.endArray();
    e.keyLiteral("\"train\":");
    e.string(r.trainID);
    if (std::string w = warteCode(&r); !w.empty()) {
      e.keyLiteral("\"wait\":");
      e.string(w);
    }
    e.endObject();
  }
  e.endArray();
}

}  // namespace talvor::fahrstrasse
