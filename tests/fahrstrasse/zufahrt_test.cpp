// The map-only questions of the no-route explanation: the sources of a target, the turnouts
// lying wrong on a route, and the words for a refused pass.
#include "fahrstrasse/zufahrt.h"

#include <gtest/gtest.h>

#include "aufbau.h"

namespace talvor::fahrstrasse {
namespace {

using probe::block;

void verbinden(follower::FahrKarte& k, const std::string& von, int64_t ende,
               const std::string& nach, int64_t toEnd) {
  follower::FollowerHop h;
  h.Block = nach;
  h.ToEnd = toEnd;
  k[von].Ends[static_cast<size_t>(ende)].push_back(h);
}

TEST(ZielQuellen, BackwardsOverPassableBlocks) {
  // S → A → B → Z in a row, C → Z from the other side, and D → E → Z where E is one-way
  // against that direction: E itself is a source (a train may start where it could not enter).
  follower::FahrKarte k;
  for (const char* id : {"S", "A", "B", "C", "D", "E", "Z"}) k[id] = block(id);
  verbinden(k, "S", 1, "A", 0);
  verbinden(k, "A", 1, "B", 0);
  verbinden(k, "B", 1, "Z", 0);
  verbinden(k, "C", 0, "Z", 1);
  verbinden(k, "D", 1, "E", 0);
  verbinden(k, "E", 1, "Z", 0);
  k["E"].Oneway = "ba";
  // A hop into a block the map does not have.
  verbinden(k, "Z", 1, "X", 0);
  routeRequest req;
  req.to = "Z";
  EXPECT_EQ(zielQuellen(k, req), (std::vector<std::string>{"A", "B", "C", "E", "S"}));
  // Leaving Z again and coming back in does not make Z its own source.
  verbinden(k, "Z", 0, "B", 1);
  verbinden(k, "B", 0, "A", 1);
  EXPECT_EQ(zielQuellen(k, req), (std::vector<std::string>{"A", "B", "C", "E", "S"}));
  req.to = "S";
  EXPECT_EQ(zielQuellen(k, req), (std::vector<std::string>{}));
}

TEST(WeichenZuStellen, KnownWrongPositionsOnly) {
  auto via = [](const std::string& id, const std::string& name, int64_t pos) {
    follower::FollowerVia v = probe::weiche1();
    v.ID = id;
    v.Name = name;
    v.Pos = pos;
    return v;
  };
  follower::routeHop h1, h2;
  h1.Via = {via("W2", "W2", 1), via("W1", "W1", 1), via("W3", "", 0)};
  follower::FollowerVia feder = via("W4", "W4", 1);
  feder.Spring = true;
  h2.Via = {via("W1", "W1", 1), feder, via("W5", "W5", 1)};
  dispatchWorld w;
  w.turnoutPos = {{"W1", 0}, {"W2", 0}, {"W3", 0}, {"W4", 0}};
  EXPECT_EQ(weichenZuStellen({h1, h2}, w),
            (std::vector<std::string>{"W1 (liegt 0, gebraucht 1)", "W2 (liegt 0, gebraucht 1)"}));
  EXPECT_TRUE(weichenZuStellen({}, w).empty());
}

TEST(PassDenyWords, ByTheGateCode) {
  follower::FollowerBlock b = block("B");
  routeRequest req;
  req.fzgWer["B"] = "Lok „V200“";
  struct Fall {
    const char* name;
    std::function<void(follower::FollowerBlock&, routeRequest&)> aufbau;
    std::string worte;
  } faelle[] = {
      {"Bahnhof", [](auto&, routeRequest& r) { r.stationClosed["B"] = true; }, "Bahnhofs-Regel"},
      {"ohne Fahrdraht",
       [](follower::FollowerBlock& b, routeRequest& r) {
         b.Elec = false;
         r.elok = true;
       },
       "⚡ nicht elektrifiziert"},
      {"Fahrzeug gesperrt", [](auto&, routeRequest& r) { r.fzg["B"] = "no"; },
       "gesperrt für Lok „V200“ (Regel am Block)"},
      {"Fahrzeug Richtung", [](auto&, routeRequest& r) { r.fzg["B"] = "ba"; },
       "Richtung hier nicht erlaubt für Lok „V200“ (Regel am Block)"},
      {"Einbahn", [](follower::FollowerBlock& b, auto&) { b.Oneway = "ba"; },
       "Richtung hier nicht erlaubt (Einbahn/Gattung/⚡)"},
      {"nichts", [](auto&, auto&) {}, "Richtung hier nicht erlaubt (Einbahn/Gattung/⚡)"},
  };
  for (const Fall& f : faelle) {
    follower::FollowerBlock fb = b;
    routeRequest r = req;
    f.aufbau(fb, r);
    EXPECT_EQ(passDenyWords(fb, 0, r), f.worte) << f.name;
  }
  EXPECT_TRUE(containsInt({0, 2}, 2));
  EXPECT_FALSE(containsInt({}, 0));
}

}  // namespace
}  // namespace talvor::fahrstrasse
