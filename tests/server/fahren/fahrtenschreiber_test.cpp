// The trip recorder: only step changes are written, a line without trace names the stop's
// reason, and the program's endpoint over real HTTP answers the ring after a number, by train
// ID or name, and refuses other methods.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/fahren/fahrtenschreiber.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

// Feeds hand-made decisions straight into the server's own recorder and reads them back as JSON
// through its HTTP route. The decisions come from befehl, always with a halt reason and optionally
// with a trace, so the same reason can be seen both left out and reported. Requests go through
// holen, which builds the raw HTTP text. Entry numbers run on through the whole test, so the later
// counts depend on every earlier write.
goEntscheid befehl(int64_t step, bool mitSpur) {
  goEntscheid d;
  d.cmd.emplace();
  d.cmd->step = step;
  d.cmd->reason = "Halt (nachgeholt)";
  if (mitSpur) {
    d.spur.emplace();
    // The values carry more digits than the endpoint gives: 12.345 comes back as 12.3 and 50.06 as
    // 50.1, which shows rounding and not cutting off.
    d.spur->MaxCmS = 12.345;
    d.spur->MaxGrund = "Auftragstempo";
    d.spur->RestCm = 50.06;
  }
  return d;
}

Antwort holen(const std::string& adresse, const std::string& methode, const std::string& pfad) {
  return zerlegen(anfrage(adresse, methode + " " + pfad +
                                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                       "Connection: close\r\n\r\n"));
}

TEST(Fahrtenschreiber, OverRealHttp) {
  EchterHttpServer http;
  Server s("1.0.2", http.adresse(), "token", stilleUmgebung());
  http.starten(s.Routes());
  s.start();
  fahrtenschreiber& f = s.follower().fahrt;
  const base::Time t = base::Time::fromUnix(1'700'000'000, 250'000'000);
  follower::followerTrainState st;
  st.BlockID = "A";
  st.PosCm = 12.34;
  fahrtSchreiben(f, "T", "Zug T", &st, 0, befehl(0, true), t);  // same step: nothing
  fahrtSchreiben(f, "T", "Zug T", &st, 0, befehl(1, true), t);
  // Without a train state the entry is still written, with an empty block; without a trace
  // maxGrund is empty too.
  fahrtSchreiben(f, "U", "Zug U", nullptr, 1, befehl(0, false), t);
  // An unreadable nach is no error: the answer starts from the oldest entry, so both lines come.
  Antwort a = holen(http.adresse(), "GET", "/api/follower/fahrtenschreiber?nach=x");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf["cache-control"], "no-store");
  EXPECT_THAT(a.body, HasSubstr(R"("platz":4000)"));
  json::Value v = a.json();
  const auto& e = v.asObject().at("eintraege").asArray();
  ASSERT_EQ(e.size(), 2u);
  const auto& eins = e[0].asObject();
  EXPECT_EQ(eins.at("nr").asNumber(), 1);
  EXPECT_EQ(eins.at("stufeAlt").asNumber(), 0);
  EXPECT_EQ(eins.at("stufeNeu").asNumber(), 1);
  EXPECT_EQ(eins.at("posCm").asNumber(), 12.3);
  EXPECT_EQ(eins.at("maxCmS").asNumber(), 12.3);
  EXPECT_EQ(eins.at("restCm").asNumber(), 50.1);
  EXPECT_EQ(eins.at("maxGrund").asString(), "Auftragstempo");
  EXPECT_EQ(eins.at("unixMs").asNumber(), 1'700'000'000'250.0);
  // befehl set a reason here as well; the trace keeps it out of the entry.
  EXPECT_FALSE(eins.contains("halt"));
  EXPECT_FALSE(eins.contains("auslaufCm"));
  const auto& zwei = e[1].asObject();
  EXPECT_EQ(zwei.at("halt").asString(), "Halt (nachgeholt)");
  EXPECT_EQ(zwei.at("maxGrund").asString(), "");
  EXPECT_EQ(zwei.at("block").asString(), "");
  // By name as by ID; after the last number nothing.
  EXPECT_EQ(holen(http.adresse(), "GET", "/api/follower/fahrtenschreiber?zug=Zug%20U")
                .json().asObject().at("eintraege").asArray().size(),
            1u);
  EXPECT_EQ(holen(http.adresse(), "GET", "/api/follower/fahrtenschreiber?zug=T&nach=0")
                .json().asObject().at("eintraege").asArray().size(),
            1u);
  EXPECT_THAT(holen(http.adresse(), "GET", "/api/follower/fahrtenschreiber?nach=99").body,
              HasSubstr(R"("eintraege":[])"));
  a = holen(http.adresse(), "POST", "/api/follower/fahrtenschreiber");
  EXPECT_EQ(a.status, 405);
  EXPECT_THAT(a.body, HasSubstr("nur GET"));
  // Line 4001 drops line 1.
  for (int i = 0; i < 3999; ++i) fahrtSchreiben(f, "T", "Zug T", &st, i % 2, befehl(1 - i % 2, true), t);
  // Each pass commands the step opposite to the old one, 0 to 1 and then 1 to 0, so all 3999 count
  // as changes: 2 + 3999 = 4001. Assigning v also invalidates e, eins and zwei, which refer into
  // its old value.
  v = holen(http.adresse(), "GET", "/api/follower/fahrtenschreiber?nach=0").json();
  const auto& alle = v.asObject().at("eintraege").asArray();
  ASSERT_EQ(alle.size(), 4000u);
  EXPECT_EQ(alle.front().asObject().at("nr").asNumber(), 2);
  EXPECT_EQ(alle.back().asObject().at("nr").asNumber(), 4001);
  http.beenden();
  s.stop();
}

}  // namespace
}  // namespace talvor::server
