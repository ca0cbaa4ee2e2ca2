// The engine and the server's dispatcher: linked at the engine's start and again after every
// world reset, before the next message; the debug dump shows its reservations and routes.
#include <gtest/gtest.h>

#include "base/sim_clock.h"
#include "server/follower/engine.h"

namespace talvor::server {
namespace {

// Itf, Addr and Proto come back joined in the dump as the turnout key s|5|dcc, and Pos as its pos,
// so a change here also changes the expected JSON below.
follower::FollowerVia w1() {
  follower::FollowerVia v;
  v.ID = "W1";
  v.Itf = "s";
  v.Addr = 5;
  v.Proto = "dcc";
  v.Pos = 1;
  return v;
}

// The answer is read with tryRecv, which does not wait, so the engine must have replied by the
// time nachricht returns. The channel has room for one value, so the reply needs no reader at that
// moment.
json::Value dump(FollowerEngine& e) {
  auto antwort = base::Chan<json::Value>::make(1);
  follower::followerInput m;
  m.debug = antwort;
  e.nachricht(std::move(m));
  std::optional<json::Value> d = antwort.tryRecv();
  EXPECT_TRUE(d);
  return d ? *d : json::Value();
}

TEST(EngineDispatcher, VerknuepftBeimStartUndNachJedemWeltwechsel) {
  base::SimClock uhr;
  FollowerNachbarn n;
  std::unique_ptr<fahrstrasse::dispatcher> d = fahrstrasse::neuerDispatcher();
  // The engine gets the address of the unique_ptr, not of the dispatcher, so a replacement made at
  // a world reset shows up here in d.
  n.dispatcher = &d;
  FollowerEngine e(uhr, n);
  EXPECT_EQ(d->melderFrisch, &e.lauf().rcGrace);
  EXPECT_EQ(d->regeln, &n.regeln);

  follower::routeHop h;
  h.Block = "B";
  h.Via = {w1()};
  ASSERT_TRUE(d->setFahrstrasse("T", {h}, nullptr));
  auto r = std::make_shared<follower::heldRoute>();
  r->from = "A";
  r->hops = {h};
  // Hop indices count from 0, so this books up to B. The indices left untouched appear as -1 in
  // the dump.
  r->bookedTo = 0;
  d->held["T"] = r;
  // Set to a value other than 0 so that the 0 expected after the reset proves a new dispatcher.
  d->genSeq = 4;
  json::Value v = dump(e);
  EXPECT_EQ(*json::marshal(*v.find("reservedBlocks")), R"({"B":"T"})");
  EXPECT_EQ(*json::marshal(*v.find("reservedTurnouts")), R"({"s|5|dcc":{"owner":"T","pos":1}})");
  EXPECT_EQ(*json::marshal(*v.find("held")),
            R"({"T":{"bookedTo":0,"confirmedTo":-1,"from":"A","headHop":-1,"hops":["B"],"releasedTo":-1}})");

  // Kept for comparing addresses; it must not be dereferenced once the reset has replaced the
  // dispatcher.
  const fahrstrasse::dispatcher* alt = d.get();
  follower::followerInput m;
  m.worldReset = follower::followerWorldResetMsg{
      .reason = "Test", .force = true, .reply = base::Chan<std::optional<base::Error>>::make(1)};
  e.nachricht(std::move(m));
  ASSERT_TRUE(d);
  EXPECT_NE(d.get(), alt);
  EXPECT_TRUE(d->resBlock.empty() && d->resTurnout.empty() && d->held.empty());
  EXPECT_EQ(d->genSeq, 0);
  EXPECT_EQ(d->melderFrisch, &e.lauf().rcGrace);
  EXPECT_EQ(d->regeln, &n.regeln);
  v = dump(e);
  EXPECT_EQ(*json::marshal(*v.find("reservedBlocks")), "{}");
  EXPECT_EQ(*json::marshal(*v.find("held")), "{}");
}

}  // namespace
}  // namespace talvor::server
