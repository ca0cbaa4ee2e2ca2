// Quitting while a locomotive drives, end to end over the Z21 protocol: before the built program
// lets go of the fake Z21 (LAN_LOGOFF), the locomotive it drove gets step 0 at the station and
// the log says so; track power stays as it was. Through the shutdown route ("Beenden" of the
// page) and through SIGTERM alike.
#include "base/format.h"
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

  // Locomotive 5, on no train, by hand at step 30 until the station has it.
  void lok5VonHand() {
    base::Result<LokaleAntwort> a = post(
        "/api/loco/speed",
        R"({"address":5,"protocol":"dcc","speedSteps":128,"speed":30,"direction":"forward"})");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->status, 200) << a->koerper;
    ASSERT_TRUE(bis([&] { return zaehle(station->ausgabe(), "rx 0A 00 40 00 E4 13 00 05 ") > 0; },
                    10s))
        << station->ausgabe();
    // The program's live state shows it moving: that is where the quit finds it.
    ASSERT_TRUE(bis(
        [&] {
          base::Result<LokaleAntwort> st = get("/api/live");
          json::Value v;
          if (!st || !json::unmarshal(st->koerper, v)) return false;
          const json::Value* live = v.find("locoLive");
          const json::Value* loks = live ? live->find("locos") : nullptr;
          if (!loks || !loks->isArray()) return false;
          for (const json::Value& l : loks->asArray())
            if (const json::Value *a = l.find("address"), *sp = l.find("speed");
                a && sp && a->asNumber() == 5 && sp->asNumber() > 0)
              return true;
          return false;
        },
        10s));
  }

  // The quit through the shutdown route when no halt can be confirmed: accepted, none counted as
  // halted; its answer, and the names of the locomotives that may still run.
  std::vector<std::string> beendenOhneHalt(json::Value& antwort) {
    base::Result<LokaleAntwort> a = post("/api/shutdown");
    EXPECT_TRUE(a);
    if (!a) return {};
    EXPECT_EQ(a->status, 202) << a->koerper;
    EXPECT_TRUE(json::unmarshal(a->koerper, antwort)) << a->koerper;
    EXPECT_EQ(antwort.find("angehalten"), nullptr) << a->koerper;
    std::vector<std::string> namen;
    const json::Value* womoeglich = antwort.find("womoeglichInFahrt");
    EXPECT_TRUE(womoeglich && womoeglich->isArray()) << a->koerper;
    if (womoeglich && womoeglich->isArray())
      for (const json::Value& n : womoeglich->asArray()) namen.push_back(n.asString());
    return namen;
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
  // track power is not switched off, and the log tells of the halt of `loks` locomotives.
  void haltVorDemAbmelden(size_t ab, int64_t loks) {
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
    EXPECT_THAT(lies(log()),
                HasSubstr(base::sprintf("Vor dem Beenden: %d Lok(s) auf Fahrstufe 0.", loks)));
    EXPECT_THAT(lies(log()), ::testing::Not(HasSubstr("Halt vor dem Beenden nicht angekommen")));
  }
};

TEST_F(Z21Beenden, TheShutdownRouteStopsTheLocomotiveBeforeTheProgramLogsOff) {
  starten(kZ21);
  if (HasFatalFailure()) return;
  const size_t ab = vonHandFahren();
  if (HasFatalFailure()) return;
  // The count takes in the locomotive driven by hand, once its station has confirmed step 0.
  lok5VonHand();
  if (HasFatalFailure()) return;
  base::Result<LokaleAntwort> a = post("/api/shutdown");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 202) << a->koerper;
  EXPECT_EQ(a->koerper, R"({"angehalten":2,"ok":true,"status":"accepted"})"
                        "\n");
  EXPECT_EQ(programm->warten(60s), 0);
  haltVorDemAbmelden(ab, 2);
  station->signal(SIGTERM);
  EXPECT_EQ(station->warten(30s), 0);
}

// With the station gone, the halt goes out but no echo comes back: the answer and the log name
// the locomotives that may still be running, the one on a placed train and the one driven by
// hand alike, and count none as halted.
TEST_F(Z21Beenden, AHaltTheStationDoesNotConfirmNamesTheLocomotivesThatMayStillRun) {
  starten(kZ21);
  if (HasFatalFailure()) return;
  vonHandFahren();
  if (HasFatalFailure()) return;
  lok5VonHand();
  if (HasFatalFailure()) return;
  station->signal(SIGTERM);
  ASSERT_EQ(station->warten(30s), 0);

  json::Value antwort;
  EXPECT_THAT(beendenOhneHalt(antwort),
              ::testing::UnorderedElementsAre("Lok 3 an Z21", "Lok 5 an Z21"));
  const json::Value* satz = antwort.find("haltNichtAngekommen");
  ASSERT_TRUE(satz && satz->isString()) << json::marshal(antwort).value_or("");
  EXPECT_THAT(satz->asString(), HasSubstr("Halt vor dem Beenden nicht bestätigt: "));
  EXPECT_THAT(satz->asString(), HasSubstr("die Lok fährt womöglich weiter"));
  EXPECT_EQ(programm->warten(60s), 0);
  EXPECT_THAT(lies(log()), HasSubstr("Vor dem Beenden: 0 Lok(s) auf Fahrstufe 0."));
  EXPECT_THAT(lies(log()), HasSubstr(satz->asString()));
}

// A station silent past its keep-alive counts as gone: its interface turns offline with the
// fault while the operator's switch stays as the operator left it, and a quit then still names
// the locomotive that may run instead of counting a halt.
TEST_F(Z21Beenden, AStationSilentPastItsKeepAliveIsOfflineAndTheQuitSaysSo) {
  starten(kZ21);
  if (HasFatalFailure()) return;
  vonHandFahren();
  if (HasFatalFailure()) return;
  station->signal(SIGTERM);
  ASSERT_EQ(station->warten(30s), 0);
  json::Value stand;
  const auto zentrale = [&]() -> const json::Value* {
    base::Result<LokaleAntwort> st = get("/api/state");
    if (!st || !json::unmarshal(st->koerper, stand)) return nullptr;
    const json::Value* alle = stand.find("interfaceStatuses");
    return alle ? alle->find(kZ21.itf) : nullptr;
  };
  ASSERT_TRUE(bis(
      [&] {
        const json::Value* z = zentrale();
        const json::Value* online = z ? z->find("online") : nullptr;
        return online && online->isBool() && !online->asBool();
      },
      30s))
      << json::marshal(stand).value_or("");
  const json::Value* z = zentrale();
  ASSERT_TRUE(z);
  EXPECT_EQ(z->find("status")->asString(), "error") << json::marshal(*z).value_or("");
  EXPECT_THAT(lies(log()), HasSubstr("die Z21 antwortet nicht mehr auf das Lebenszeichen"));
  EXPECT_THAT(lies(log()), HasSubstr("Gerät ausgefallen"));

  json::Value antwort;
  EXPECT_THAT(beendenOhneHalt(antwort), ::testing::ElementsAre("Lok 3 an Z21"));
  EXPECT_EQ(programm->warten(60s), 0);
}

TEST_F(Z21Beenden, SigtermStopsTheLocomotiveBeforeTheProgramLogsOff) {
  starten(kZ21);
  if (HasFatalFailure()) return;
  const size_t ab = vonHandFahren();
  if (HasFatalFailure()) return;
  programm->signal(SIGTERM);
  EXPECT_EQ(programm->warten(60s), 0);
  haltVorDemAbmelden(ab, 1);
  station->signal(SIGTERM);
  EXPECT_EQ(station->warten(30s), 0);
}

}  // namespace
}  // namespace talvor::sirdalhost
