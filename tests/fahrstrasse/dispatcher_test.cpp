// Reservations, the passed span of a held route, the memory of a dropped route, and the
// "is this occupancy my own?" questions.
#include "fahrstrasse/dispatcher.h"

#include <gtest/gtest.h>

#include "aufbau.h"

namespace talvor::fahrstrasse {
namespace {

using follower::routeHop;
using probe::kW1;

// Checks how the dispatcher books blocks and turnouts for a train, undoes a booking that fails
// halfway, and decides whether an occupied turnout or piece is the train's own. The booking tests
// feed short hand-made routes and a setter callback to setFahrstrasse and read resBlock and
// resTurnout directly. The occupancy tests start from a held route on the small layout, then drop
// it or put a train's body on W1.
routeHop hop(const std::string& block, std::vector<follower::FollowerVia> via = {}) {
  routeHop h;
  h.Block = block;
  h.Via = std::move(via);
  return h;
}

// Only the position differs from the layout's W1, so hops built with it share the one reservation
// key kW1.
follower::FollowerVia weicheBei(int64_t pos) {
  follower::FollowerVia v = probe::weiche1();
  v.Pos = pos;
  return v;
}

base::Result<void> ok(const follower::FollowerVia&) { return {}; }

TEST(Dispatcher, ReservierenUndFreigeben) {
  dispatcher d;
  const std::vector<routeHop> weg = {hop("B", {weicheBei(0)}), hop("C", {weicheBei(1)})};
  ASSERT_TRUE(d.setFahrstrasse("T", weg, ok));
  // Booking the same way again for the same train succeeds and adds no entries.
  ASSERT_TRUE(d.setFahrstrasse("T", weg, ok));
  EXPECT_EQ(d.resBlock.size(), 2u);
  ASSERT_EQ(d.resTurnout.size(), 1u);
  // A turnout in two hops keeps the later hop's position.
  EXPECT_EQ(d.resTurnout[kW1].pos, 1);
  // Block entries carry no turnout position and hold -1 instead.
  EXPECT_EQ(d.resBlock["B"].pos, -1);

  // Over another owner the owner is replaced.
  ASSERT_TRUE(d.setFahrstrasse("U", {hop("C")}, ok));
  EXPECT_EQ(d.resBlock["C"].owner, "U");
  // T has lost C to U. B is T's own and A is unreserved, and neither counts as foreign.
  EXPECT_TRUE(d.blockForeign("C", "T"));
  EXPECT_FALSE(d.blockForeign("B", "T"));
  EXPECT_FALSE(d.blockForeign("A", "T"));

  // Releasing with an owner that holds nothing changes nothing.
  const auto bloecke = d.resBlock;
  d.releaseFahrstrasse("V", weg);
  EXPECT_EQ(d.resBlock.size(), bloecke.size());
  EXPECT_EQ(d.resTurnout.size(), 1u);
  // T's release frees its own entries; U's block on the way survives.
  d.releaseFahrstrasse("T", weg);
  // C is on the released way as well, but its entry names U, so it stays.
  EXPECT_EQ(d.resBlock.size(), 1u);
  EXPECT_EQ(d.resBlock["C"].owner, "U");
  EXPECT_TRUE(d.resTurnout.empty());
}

TEST(Dispatcher, FehlschlagNimmtDieReservierungenZurueck) {
  dispatcher d;
  // U holds B, X and W1 at position 0, so T's booking has to overwrite entries before it fails.
  ASSERT_TRUE(d.setFahrstrasse("U", {hop("B"), hop("X", {weicheBei(0)})}, ok));
  follower::FollowerVia zweite = weicheBei(1);
  zweite.ID = "W2";
  // The address is part of the key and of the error text, so W2 needs its own besides a new ID.
  zweite.Addr = 6;
  int gestellt = 0;
  auto stellen = [&](const follower::FollowerVia& v) -> base::Result<void> {
    if (v.ID == "W2") return base::fail("Zentrale antwortet nicht");
    ++gestellt;
    return {};
  };
  base::Result<void> r =
      d.setFahrstrasse("T", {hop("B"), hop("X", {weicheBei(1)}), hop("C", {zweite})}, stellen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Weiche stellen fehlgeschlagen (block=C addr=6): Zentrale antwortet nicht");
  // W1 was already set for T when W2 failed, so the rollback has real changes to undo.
  EXPECT_EQ(gestellt, 1);
  // Everything is as before the call: U's entries back, nothing of T's left.
  EXPECT_EQ(d.resBlock.size(), 2u);
  EXPECT_EQ(d.resBlock["B"].owner, "U");
  EXPECT_EQ(d.resBlock["X"].owner, "U");
  ASSERT_EQ(d.resTurnout.size(), 1u);
  EXPECT_EQ(d.resTurnout[kW1].owner, "U");
  // The old position comes back along with the owner: 0, not the 1 that T wanted.
  EXPECT_EQ(d.resTurnout[kW1].pos, 0);
}

TEST(Dispatcher, BefahreneSpanne) {
  follower::heldRoute r;
  // Hop i carries turnout Wi, so the collected IDs show directly which hops were counted.
  for (int i = 0; i < 5; ++i) {
    follower::FollowerVia v = probe::weiche1();
    v.ID = "W" + std::to_string(i);
    r.hops.push_back(hop("H" + std::to_string(i), {v}));
  }
  struct Fall {
    int64_t released, head;
    std::vector<std::string> ids;
  };
  // The span runs from the hop after releasedTo up to the head, kept within the route. Released 0
  // with head 9 gives hops 1 to 4. With released 3 ahead of head 1, the head's own hop still
  // counts, and a head of -1 gives nothing.
  for (const Fall& f : std::vector<Fall>{{3, 1, {"W1"}},
                                         {-1, -1, {}},
                                         {-1, 2, {"W0", "W1", "W2"}},
                                         {0, 9, {"W1", "W2", "W3", "W4"}},
                                         {-5, 0, {"W0"}}}) {
    r.releasedTo = f.released;
    r.headHop = f.head;
    std::vector<std::string> ids;
    for (const auto& v : heldBefahrenVias(&r)) ids.push_back(v.ID);
    EXPECT_EQ(ids, f.ids) << f.released << "/" << f.head;
  }
  EXPECT_TRUE(heldBefahrenVias(nullptr).empty());
}

TEST(Dispatcher, GleicherMelder) {
  struct Fall {
    std::string itfA, addrA, itfB, addrB;
    bool gleich;
  };
  // An empty interface matches a named one as long as the addresses agree, but an empty address
  // matches nothing, not even another empty one.
  for (const Fall& f : std::vector<Fall>{{"", "12", "z21", "12", true},
                                         {"z21", "12", "", "12", true},
                                         {"a", "12", "b", "12", false},
                                         {"a", "12", "a", "13", false},
                                         {"", "", "", "", false},
                                         {"a", "", "a", "", false}})
    EXPECT_EQ(gleicherMelder(f.itfA, f.addrA, f.itfB, f.addrB), f.gleich)
        << f.itfA << "/" << f.addrA << " " << f.itfB << "/" << f.addrB;
}

TEST(Dispatcher, WeicheDerFallengelassenenStrasseKlingtZweiSekundenNach) {
  probe::Anlage a;
  a.haltRoute("T", 0);
  a.d.merkeBefahren("T", a.d.heldOf("T"), a.t0);
  // With the held route gone, only the memory written by merkeBefahren can answer.
  a.d.held.clear();
  const follower::FollowerVia v = a.w1();
  using std::chrono::milliseconds;
  EXPECT_TRUE(a.d.uebertrittKlingtNach("T", kW1, a.t0.add(milliseconds(1900)), v, a.w));
  // The end of the window is exclusive: at exactly 2000 ms the turnout no longer counts as the
  // train's own.
  EXPECT_FALSE(a.d.uebertrittKlingtNach("T", kW1, a.t0.add(milliseconds(2000)), v, a.w));
  EXPECT_FALSE(a.d.uebertrittKlingtNach("U", kW1, a.t0, v, a.w));
  // Another train's body on the turnout is never the asking train's own.
  a.w.turnoutKoerper[kW1] = "U";
  // Asked at t0, well inside the window, so U's body alone causes the refusal.
  EXPECT_FALSE(a.d.uebertrittKlingtNach("T", kW1, a.t0, v, a.w));
  // The same for pieces, without a body check.
  EXPECT_TRUE(a.d.stueckErklaertSich("T", a.t0.add(milliseconds(1900)), a.hopAB().Pieces[0]));
  EXPECT_FALSE(a.d.stueckErklaertSich("T", a.t0.add(milliseconds(2000)), a.hopAB().Pieces[0]));

  // A dropped route without turnouts and pieces keeps the older memory.
  follower::heldRoute leer;
  leer.hops.push_back(hop("C"));
  leer.headHop = 0;
  a.d.merkeBefahren("T", &leer, a.t0.add(milliseconds(500)));
  // Had the empty route replaced the memory, the end would be 2500 ms, from 500 plus 2000.
  EXPECT_EQ(a.d.zuletztBefahren["T"].bis, a.t0.add(milliseconds(2000)));
}

TEST(Dispatcher, EigeneBelegungUeberDieGehalteneStrasse) {
  probe::Anlage a;
  a.haltRoute("T", 0);
  const follower::FollowerVia v = a.w1();
  // No body is entered for W1 yet, so T's held route with its head in hop 0 is enough.
  EXPECT_TRUE(a.d.turnoutOccExplainedBySelf("T", kW1, v, a.w));
  EXPECT_FALSE(a.d.turnoutOccExplainedBySelf("U", kW1, v, a.w));
  a.w.turnoutKoerper[kW1] = "U";
  EXPECT_FALSE(a.d.turnoutOccExplainedBySelf("T", kW1, v, a.w));
  // Own body on the turnout lying as wanted.
  a.w.turnoutKoerper[kW1] = "T";
  // The body matches but no position is known for W1. Bodies are looked up by the reservation key,
  // positions by the turnout's ID.
  EXPECT_FALSE(eigenerKoerperLiegtSchon("T", kW1, v, a.w));
  a.w.turnoutPos["W1"] = 0;
  // The turnout lies at 0 while v asks for 1, so the own body does not help.
  EXPECT_FALSE(eigenerKoerperLiegtSchon("T", kW1, v, a.w));
  a.w.turnoutPos["W1"] = 1;
  EXPECT_TRUE(eigenerKoerperLiegtSchon("T", kW1, v, a.w));
  EXPECT_FALSE(eigenerKoerperLiegtSchon("", kW1, v, a.w));
}

TEST(Dispatcher, LagenGleichUeberDieTabellen) {
  dispatchWorld w;
  auto pv = std::make_shared<PvTabellen>();
  (*pv)["K"] = {4, 4, -1, -1};
  w.weichenPvTab = pv;
  auto tab = std::make_shared<WeichenTabellen>();
  (*tab)["T"] = {{{.Addr = 1, .Wert = 0}, {.Addr = 2, .Wert = 1}},
                 {{.Addr = 2, .Wert = 1}, {.Addr = 1, .Wert = 0}},
                 {}};
  w.weichenTab = tab;
  // X is in neither table, so the bare positions are compared, and -1 does not even equal itself.
  EXPECT_TRUE(lagenGleich(w, "X", 1, 1));
  EXPECT_FALSE(lagenGleich(w, "X", -1, -1));
  EXPECT_FALSE(lagenGleich(w, "X", 0, 1));
  EXPECT_TRUE(lagenGleich(w, "K", 0, 1));
  // Positions 0 and 1 of K share the value 4. Positions 2 and 3 both hold -1, which does not count
  // as a match.
  EXPECT_FALSE(lagenGleich(w, "K", 2, 3));
  // Both positions switch address 1 to 0 and address 2 to 1, and the order of the entries does not
  // matter.
  EXPECT_TRUE(lagenGleich(w, "T", 0, 1));
  EXPECT_FALSE(lagenGleich(w, "T", 2, 0));
}

}  // namespace
}  // namespace talvor::fahrstrasse
