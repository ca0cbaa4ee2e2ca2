// A Z21 that restarts quickly, end to end: the fake Z21 program is ended and started again on its
// port within about a second, far inside the liveness interval. The restarted station knows no
// client; the built program must notice that from the station's answers alone, tell it its
// broadcast flags again, read the state anew and take the gap as the outage it was.
#include <thread>

#include "base/json.h"
#include "sirdalhost/strecken_fahrt.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// LAN_SET_BROADCASTFLAGS, up to its flags.
constexpr std::string_view kFlags = "rx 08 00 50 00 ";

class Z21Neustart : public StreckenFahrt {};

TEST_F(Z21Neustart, AStationRestartedInsideTheLivenessIntervalGetsItsWholeSessionAgain) {
  starten(kZ21);
  if (HasFatalFailure()) return;
  std::smatch treffer;
  const std::string kopf = station->ausgabe();
  ASSERT_TRUE(std::regex_search(kopf, treffer, std::regex("^z21 127\\.0\\.0\\.1:([0-9]+)\n")));
  const std::string port = treffer[1];

  station->signal(SIGTERM);
  ASSERT_EQ(station->warten(30s), 0);
  station = std::make_unique<Programm>(
      konfig_,
      std::vector<std::string>{"--port", port, "--log", "1", "--anlage",
                               (konfig_ / "Strecke").string()},
      std::vector<std::string>{}, FAKE_Z21_STATION, "station-neu.txt", "", true);
  ASSERT_TRUE(bis([&] { return station->ausgabe().starts_with("z21 "); }, 10s))
      << station->ausgabe();

  // The flags come again, and the engine takes the station's sensors as unknown until the new
  // session's first picture: it leaves the active state without a bridge.
  bool ohneAuskunft = false;
  EXPECT_TRUE(bis(
      [&] {
        const std::string a = dumpFeld("auskunft");
        ohneAuskunft = ohneAuskunft || a.find("\"OHNE\"") != std::string::npos ||
                       a.find("\"ANLAUF\"") != std::string::npos;
        return ohneAuskunft && station->ausgabe().find(kFlags) != std::string::npos;
      },
      30s))
      << station->ausgabe() << dumpFeld("auskunft") << lies(log());
  EXPECT_THAT(dumpFeld("auskunft"), Not(HasSubstr("BRUECKE")));

  // The station's reports flow again: a contact of B reaches the engine.
  ASSERT_TRUE(station->eingeben("rbus 1 2 1"));
  EXPECT_TRUE(bis([&] { return dumpFeld("blocksOccupied").find("\"B\"") != std::string::npos; },
                  20s))
      << dumpFeld("blocksOccupied") << lies(log());

  // The interface stays online: the lost session is recorded, not a failed device.
  EXPECT_THAT(lies(log()), HasSubstr("Das Gerät kannte die Verbindung nicht mehr (neu gestartet)"));
  EXPECT_THAT(lies(log()), Not(HasSubstr("Gerät ausgefallen")));
  base::Result<LokaleAntwort> a = get("/api/state");
  ASSERT_TRUE(a);
  EXPECT_THAT(a->koerper, HasSubstr(R"("status":"online")")) << a->koerper;
  beenden();
}

// A session the program ends itself (offline) keeps what it was: its duration and its traffic.
TEST_F(Z21Neustart, TheRecordOfASessionEndedByTheProgramHoldsItsDurationAndTraffic) {
  starten(kZ21);
  if (HasFatalFailure()) return;
  // Pings come every 5 s: a session of some seconds has traffic both ways.
  std::this_thread::sleep_for(6s);
  base::Result<LokaleAntwort> a = post("/api/hardware/offline");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  const auto melderAkte = [&]() -> json::Value {
    base::Result<LokaleAntwort> v = get("/api/diagnostics/verbindungen");
    json::Value j;
    if (!v || v->status != 200 || !json::unmarshal(v->koerper, j)) return {};
    const json::Value* l = j.find("akten");
    if (!l || !l->isArray()) return {};
    for (const json::Value& x : l->asArray())
      if (const json::Value* art = x.find("art"); art && art->isString() && art->asString() == "melder")
        return x;
    return {};
  };
  ASSERT_TRUE(bis([&] { return !melderAkte().isNull(); }, 20s)) << lies(log());
  const json::Value akte = melderAkte();
  EXPECT_EQ(akte.find("text")->asString(), "Vom Sirdal beendet.");
  EXPECT_GE(akte.find("dauerSek")->asNumber(), 5.0) << json::marshal(akte).value_or("");
  EXPECT_GT(akte.find("rxPakete")->asNumber(), 0) << json::marshal(akte).value_or("");
  EXPECT_GT(akte.find("txPakete")->asNumber(), 0) << json::marshal(akte).value_or("");
  EXPECT_GT(akte.find("ereignisse")->asNumber(), 0) << json::marshal(akte).value_or("");
  beenden();
}

}  // namespace
}  // namespace talvor::sirdalhost
