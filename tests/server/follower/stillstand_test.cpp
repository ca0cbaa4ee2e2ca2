// Saved positions against the lit sections on the simulated layout: the first feedback picture
// moves a train saved on a dark section to where the lit one says, once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/follower/sim_bank.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Stillstand : public SimEngine {
 protected:
  std::optional<double> gespeichert() {
    base::MutexLock lock(s->mu);
    const project::TrainPlacement& p = *s->project.Trains.front().Placement;
    return p.PosCm;
  }
  std::string logbuch() {
    base::MutexLock lock(s->mu);
    return json::marshal(s->project.Logbuch).value();
  }
};

TEST_F(Stillstand, ASavedPositionOnADarkSectionMovesToTheLitOne) {
  neuAufgleisen(250.0);
  EXPECT_EQ(gespeichert(), 200.0);
  EXPECT_THAT(zeilen("STILLSTAND ABGEGLICHEN"),
              ElementsAre("STILLSTAND ABGEGLICHEN: Nahverkehr in A — gespeichert waren 50.0 cm, "
                          "dort ist der Melder aber dunkel. Mitte von Melder 1.2 → 200.0 cm."));
  const std::string buch = logbuch();
  EXPECT_THAT(buch, HasSubstr("stand laut Speicher bei 50 cm in A — dieser Melder ist aber dunkel. "
                              "Position auf Mitte von Melder 1.2 gesetzt (200 cm)."));
  EXPECT_THAT(buch, HasSubstr(R"("kind":"warn","msg":"stand laut Speicher)"));
  EXPECT_THAT(buch, HasSubstr(R"("sev":2)"));
  // The flag is cleared: later pictures leave the position to the tracking.
  uhr.sleep(3s);
  EXPECT_EQ(zeilen("STILLSTAND ABGEGLICHEN").size(), 1u);
}

TEST_F(Stillstand, ASavedPositionOnTheLitSectionStays) {
  neuAufgleisen(60.0);
  EXPECT_EQ(gespeichert(), 50.0);
  EXPECT_THAT(zeilen("STILLSTAND ABGEGLICHEN"), IsEmpty());
}

}  // namespace
}  // namespace talvor::server
