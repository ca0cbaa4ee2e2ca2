// End to end over the Z21 protocol: the built program drives a train of a project whose one
// command station is the fake Z21 program on loopback, with the project's layout behind it. The
// program hears the train only through the station's R-Bus contacts and its locomotive echoes;
// the station sees only the program's datagrams.
#include "sirdal/driver/device.h"
#include "sirdalhost/strecken_fahrt.h"

namespace talvor::sirdalhost {
namespace {

class Z21Fahrt : public StreckenFahrt {};

TEST_F(Z21Fahrt, TheProgramBooksDrivesAndStopsATrainAtTheFakeZ21) { fahreAbc(kZ21); }

// The program as delivered needs no variable: its route dispatcher is on, says so in the log,
// and books; the facts name its channel and show no label.
TEST_F(Z21Fahrt, TheDeliveredProgramBooksWithoutAnyVariable) {
  programmDatei = SIRDAL_KUNDE;
  programmEnv = {};
  starten(kZ21);
  if (HasFatalFailure()) return;
  platzierenUndBuchen();
  if (HasFatalFailure()) return;
  base::Result<LokaleAntwort> a = get("/api/diagnostics/log");
  ASSERT_TRUE(a);
  EXPECT_THAT(a->koerper, ::testing::HasSubstr(R"("channel":"kunde")"));
  EXPECT_THAT(a->koerper, ::testing::HasSubstr(R"("dispatcherOn":true)"));
  EXPECT_THAT(a->koerper, ::testing::HasSubstr(R"("versionLabel":"")"));
  EXPECT_THAT(a->koerper, ::testing::HasSubstr("Fahrstraßen-Dispatcher SCHARF (Channel=kunde, "
                                               R"(DRAVO_DISPATCHER=\"\")"));
  beenden();
}

}  // namespace
}  // namespace talvor::sirdalhost
