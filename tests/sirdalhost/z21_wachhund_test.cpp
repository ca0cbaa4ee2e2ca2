// The no-progress watchdog and a slow train without measurements, end to end over the Z21
// protocol: the fake Z21's layout moves locomotive 3 at about 4 cm/s where the program, without
// a learned curve, assumes twice that. The program's estimate reaches the end of the 98 cm block
// B long before the train does; the watchdog waits for B's next contact all the same, and the
// train reaches C without a forced stop.
#include "sirdalhost/strecken_fahrt.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Straights of 60, 98, 98 and 60 cm (6 drawing units a cm): blocks A → B → C → D, one sensor
// each, contacts 1.1–1.4 of the station's feedback module 1.
constexpr std::string_view kLangePlan = R"({"insts":[
 {"id":1,"type":"straight","px":0,"py":0,"length":360},
 {"id":2,"type":"straight","px":360,"py":0,"length":588},
 {"id":3,"type":"straight","px":948,"py":0,"length":588},
 {"id":4,"type":"straight","px":1536,"py":0,"length":360}],
 "separators":[{"id":"s1","pieceId":1,"t":1},{"id":"s2","pieceId":2,"t":1},
               {"id":"s3","pieceId":3,"t":1}],
 "blocks":[
 {"id":"A","name":"A","anchor":{"pieceId":1,"t":0.5},"sensors":[{"addr":"1.1"}]},
 {"id":"B","name":"B","anchor":{"pieceId":2,"t":0.5},"sensors":[{"addr":"1.2"}]},
 {"id":"C","name":"C","anchor":{"pieceId":3,"t":0.5},"sensors":[{"addr":"1.3"}]},
 {"id":"D","name":"D","anchor":{"pieceId":4,"t":0.5},"sensors":[{"addr":"1.4"}]}]})";

class Z21Wachhund : public StreckenFahrt {};

TEST_F(Z21Wachhund, ASlowTrainWithoutMeasurementsCrossesALongBlockWithoutAForcedStop) {
  // The station's copy (written first) moves the locomotive at 0.16 cm/s per step, about 4 cm/s
  // at the step the program picks for its 8 cm/s; the program's copy has no learned curve.
  int kopie = 0;
  starten(kZ21, kLangePlan, [&kopie](project::File& f) {
    if (kopie++ == 0) {
      project::TrainLearnedCurve c;
      for (int s = 1; s <= 126; ++s) {
        c.CmPerS[std::to_string(s)] = 0.16 * s;
        c.Samples[std::to_string(s)] = 2;
      }
      project::LokKurveSetzen(&f, "L3", c);
    } else {
      f.Eingelernt.clear();
    }
  });
  if (HasFatalFailure()) return;
  base::Result<LokaleAntwort> a =
      post("/api/follower/place", R"({"trainId":"T","block":"A","forwardEnd":1,"posCm":40})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  a = post("/api/follower/book?train=T&to=D");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  ASSERT_THAT(a->koerper, HasSubstr(R"("booked":true)"));
  a = post("/api/follower/go?train=T&maxCmS=25");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;

  // 58 cm of A and 98 cm of B at about 4 cm/s: C's contact comes after some 40 s. Before this
  // change the watchdog stopped the train in B some 9 s after its estimate had reached B's end.
  EXPECT_TRUE(bis(
      [&] {
        const std::string b = dumpFeld("blocksOccupied");
        return b.find("\"C\"") != std::string::npos || lies(log()).find("Wachhund") != std::string::npos;
      },
      120s))
      << dumpFeld("blocksOccupied") << lies(log());
  EXPECT_THAT(dumpFeld("blocksOccupied"), HasSubstr("\"C\"")) << lies(log());
  EXPECT_THAT(lies(log()), Not(HasSubstr("Wachhund"))) << lies(log());
  EXPECT_THAT(lies(log()), Not(HasSubstr("Zwangshalt")));
  beenden();
}

}  // namespace
}  // namespace talvor::sirdalhost
