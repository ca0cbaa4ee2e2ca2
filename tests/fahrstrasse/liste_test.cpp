// The held routes as the routes feed lists them: the booked window, the plan, the stop distance
// at the end and the waiting reason.
#include <gtest/gtest.h>

#include "fahrstrasse/dispatcher.h"

namespace talvor::fahrstrasse {
namespace {

std::shared_ptr<follower::heldRoute> strasse(int64_t releasedTo, int64_t bookedTo) {
  auto r = std::make_shared<follower::heldRoute>();
  r->trainID = "T";
  r->from = "A";
  for (const char* b : {"B", "C", "D"})
    r->hops.push_back(follower::routeHop{.Block = b, .ToEnd = 0});
  r->releasedTo = releasedTo;
  r->bookedTo = bookedTo;
  return r;
}

std::string liste(const std::shared_ptr<follower::heldRoute>& r) {
  dispatcher d;
  d.held["T"] = r;
  return json::marshal(json::Value(d.heldList())).value();
}

TEST(HeldList, TheWindowThePlanAndTheWait) {
  EXPECT_EQ(
      liste(strasse(-1, 1)),
      R"([{"blocks":["B","C"],"end":"D","from":"A","halt":0,"plan":["B","C","D"],"train":"T"}])");
  // Released up to the booked hop: no block booked any more, the whole plan still sent.
  auto r = strasse(1, 1);
  r->waitWhy = "Block D belegt";
  EXPECT_EQ(liste(r), R"([{"blocks":[],"end":"D","from":"A","halt":0,"plan":["B","C","D"],)"
                      R"("train":"T","wait":"Block D belegt"}])");
  // A booked mark beyond the list lists the hops it has.
  EXPECT_NE(liste(strasse(-1, 7)).find(R"("blocks":["B","C","D"])"), std::string::npos);
}

struct HaltFall {
  const char* name;
  double saege, bahnsteig, buehne;
  follower::gattungHalt gh;
  double halt;
};

TEST(HeldList, TheStopDistanceAtTheEnd) {
  const HaltFall faelle[] = {
      {"a reversal before a platform", 12, 30, 0, {}, 12},
      {"the platform", 0, 30, 8, {}, 30},
      {"the table", 0, 0, 8, {}, 8},
      {"the category in the last block by its entry end", 0, 0, 0, {"re", "D", 0, 25}, 25},
      {"the category by the other end", 0, 0, 0, {"re", "D", 1, 25}, 0},
      {"the category in another block", 0, 0, 0, {"re", "C", 0, 25}, 0},
  };
  for (const HaltFall& f : faelle) {
    SCOPED_TRACE(f.name);
    auto r = strasse(-1, 0);
    r->saegeHalt = f.saege;
    r->bahnsteigHalt = f.bahnsteig;
    r->buehneHalt = f.buehne;
    r->gh = f.gh;
    dispatcher d;
    d.held["T"] = r;
    EXPECT_EQ(d.heldList().at(0).find("halt")->asNumber(), f.halt);
  }
}

}  // namespace
}  // namespace talvor::fahrstrasse
