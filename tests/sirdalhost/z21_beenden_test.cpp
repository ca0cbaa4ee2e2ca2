// Quitting while a locomotive drives, end to end over the Z21 protocol: before the built program
// lets go of the fake Z21 (LAN_LOGOFF), the locomotive it drove gets step 0 at the station and
// the log says so; track power stays as it was. Through the shutdown route ("Beenden" of the
// page) and through SIGTERM alike.
#include "sirdalhost/strecken_fahrt.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The datagrams of the program's end: LAN_LOGOFF, and the track power switched off (which the
// end must not send).
constexpr std::string_view kAbmelden = "rx 04 00 30 00";
constexpr std::string_view kStromAus = "rx 07 00 40 00 21 80 A1";

class Z21Beenden : public StreckenFahrt {
 protected:
  // Locomotive 3 by hand at step 21 forward, as the hand throttle sends it, until the station
  // has it; the station's line count before it.
  size_t vonHandFahren() {
    const size_t vorher = rxZeilen(station->ausgabe());
    base::Result<LokaleAntwort> a = post(
        "/api/loco/speed",
        R"({"address":3,"protocol":"dcc","speedSteps":128,"speed":21,"direction":"forward"})");
    EXPECT_TRUE(a);
    if (a) {
      EXPECT_EQ(a->status, 200) << a->koerper;
    }
    EXPECT_TRUE(bis(
        [&] {
          const std::vector<std::string> f = fahrbefehle(kZ21, station->ausgabe(), vorher);
          return !f.empty() && vorwaertsStufe(kZ21, f.back()) == 21;
        },
        10s))
        << station->ausgabe();
    return vorher;
  }

  // The station's "rx" lines from line `ab` on.
  std::vector<std::string> rxAb(size_t ab) {
    std::vector<std::string> aus;
    std::istringstream in(station->ausgabe());
    size_t n = 0;
    for (std::string z; std::getline(in, z);) {
      if (!z.starts_with("rx ")) continue;
      if (n++ >= ab) aus.push_back(z);
    }
    return aus;
  }

  // After the hand drive from line `ab`: a stop of locomotive 3 comes before the logoff, the
  // track power is not switched off, and the log tells of the halt.
  void haltVorDemAbmelden(size_t ab) {
    ASSERT_TRUE(bis(
        [&] {
          const std::vector<std::string> z = rxAb(ab);
          return std::find(z.begin(), z.end(), kAbmelden) != z.end();
        },
        30s))
        << station->ausgabe();
    const std::vector<std::string> z = rxAb(ab);
    const auto abmelden = std::find(z.begin(), z.end(), kAbmelden);
    const std::string halt = "rx " + kZ21.fahrKopf + kZ21.halt;
    const auto gehalten = std::find(z.begin(), z.end(), halt);
    EXPECT_NE(gehalten, z.end()) << ::testing::PrintToString(z);
    EXPECT_LT(gehalten, abmelden) << ::testing::PrintToString(z);
    // No drive command after the stop sets it going again.
    for (auto it = gehalten; it != z.end() && gehalten != z.end(); ++it)
      if (it->starts_with("rx " + kZ21.fahrKopf)) {
        EXPECT_EQ(*it, halt);
      }
    EXPECT_EQ(std::find(z.begin(), z.end(), kStromAus), z.end()) << ::testing::PrintToString(z);
    EXPECT_THAT(lies(log()), HasSubstr("Vor dem Beenden: 1 platzierte Lok(s) auf Fahrstufe 0."));
    EXPECT_THAT(lies(log()), ::testing::Not(HasSubstr("Halt vor dem Beenden nicht angekommen")));
  }
};

TEST_F(Z21Beenden, TheShutdownRouteStopsTheLocomotiveBeforeTheProgramLogsOff) {
  starten(kZ21);
  if (HasFatalFailure()) return;
  const size_t ab = vonHandFahren();
  if (HasFatalFailure()) return;
  base::Result<LokaleAntwort> a = post("/api/shutdown");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 202) << a->koerper;
  EXPECT_EQ(a->koerper, R"({"angehalten":1,"ok":true,"status":"accepted"})"
                        "\n");
  EXPECT_EQ(programm->warten(60s), 0);
  haltVorDemAbmelden(ab);
  station->signal(SIGTERM);
  EXPECT_EQ(station->warten(30s), 0);
}

TEST_F(Z21Beenden, SigtermStopsTheLocomotiveBeforeTheProgramLogsOff) {
  starten(kZ21);
  if (HasFatalFailure()) return;
  const size_t ab = vonHandFahren();
  if (HasFatalFailure()) return;
  programm->signal(SIGTERM);
  EXPECT_EQ(programm->warten(60s), 0);
  haltVorDemAbmelden(ab);
  station->signal(SIGTERM);
  EXPECT_EQ(station->warten(30s), 0);
}

}  // namespace
}  // namespace talvor::sirdalhost
