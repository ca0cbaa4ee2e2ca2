// A 74861 bridge (no position feedback) over real HTTP on 127.0.0.1 with the fake Z21 on
// loopback: the track command, the delayed Turn, named keys, switchings from outside and the
// station's echo of the bridge's own commands.
#include <gtest/gtest.h>

#include "server/buehne/z21_bank.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGeraete =
    R"({"version":1,"geraete":[{"id":"zg-00000001","uid":"","name":"Scheibe Ost","hersteller":"Märklin",)"
    R"("modell":"74861","profil":"m74861","profilRev":1,"itf":"z",)"
    R"("protokoll":{"gewuenscht":"dcc","bestaetigt":"dcc"},"basis":{"gewuenscht":225,"bestaetigt":225},)"
    R"("anzahl":16,"einrichtItf":"","gelesenAm":"","quelle":"hand","fehler":""}]})";

class OhneRueckmeldungHttp : public BuehneZ21 {
 protected:
  void projekt(project::File& f) override {
    EXPECT_TRUE(json::unmarshal(
        R"({"insts":[{"id":10,"type":"turntable","px":0,"py":0,"rot":0,)"
        R"("opts":{"raster":30,"drehzeitS":0.2,"abgaenge":[3,5,11,20]},)"
        R"("steuerung":{"decoder":"m74861","geraet":"zg-00000001"}}]})",
        f.TrackPlan.Model));
    EXPECT_TRUE(f.PutSection("mfxZubehoer/v1", json::Raw(std::string{kGeraete})));
  }
  void SetUp() override {
    BuehneZ21::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server_->buehne().drehscheibeNach("10"));
  }
  // The bridge's request in the accessory state, without its time.
  std::string anforderung() {
    json::Value v;
    {
      base::MutexLock lock(server_->mu);
      EXPECT_TRUE(json::unmarshal(server_->weichen().accessorySnapshotLocked().Buehnen.text(), v));
    }
    const json::Value* b = v.find("10");
    if (!b) return "keine";
    json::Value kopie = *b;
    kopie.asObject().erase("um");
    return json::marshal(kopie).value_or("");
  }
};

TEST_F(OhneRueckmeldungHttp, TheTrackCommandThenTheTurn) {
  Antwort a = stellen(R"({"id":"10","lage":20})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"lage\":20,\"gesteuert\":true,\"dauerS\":9.8}\n");
  EXPECT_TRUE(warteBis([&] { return fake_->empfangenAnzahl(zubehoerRahmen(231, 0, true)) == 1; }));
  EXPECT_EQ(anforderung(), R"({"aktion":"gleis","gleis":6,"lage":5,"turnFolgt":true})");
  ASSERT_TRUE(warteBis([&] { return fake_->empfangenAnzahl(zubehoerRahmen(226, 0, true)) == 1; }));
  ASSERT_TRUE(warteBis([&] { return anforderung() == R"({"aktion":"turn","gleis":6,"lage":20})"; }))
      << anforderung();
  EXPECT_TRUE(warteBis([&] { return logMit("Drehscheibe: 180°: DCC 226 grün (Draht 0).") == 1; }));
  // The station reports both commands back: they are the bridge's own echo.
  base::realClock().sleep(300ms);
  EXPECT_EQ(logMit("von anderer Stelle geschaltet"), 0u);

  // A new move during the pause: no Turn, and the log says so.
  ASSERT_EQ(stellen(R"({"id":"10","lage":18})").status, 200);  // track 4, then the Turn
  ASSERT_EQ(stellen(R"({"id":"10","lage":5})").status, 200);
  EXPECT_EQ(anforderung(), R"({"aktion":"gleis","gleis":6,"lage":5})");
  ASSERT_TRUE(warteBis([&] { return logMit("nicht mehr gesendet") == 1; }));
  EXPECT_EQ(fake_->empfangenAnzahl(zubehoerRahmen(226, 0, true)), 1u);
}

TEST_F(OhneRueckmeldungHttp, KeysOutsideSwitchingAndOffline) {
  Antwort a = stellen(R"({"id":"10","aktion":"end"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.code(), "buehne_aktion_unbekannt");
  a = stellen(R"({"id":"10","aktion":"schrittUhr"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"aktion\":\"schrittUhr\",\"lage\":-1,\"befehl\":\"Schritt ▶: DCC "
                    "227 rot (Draht 1)\"}\n");
  EXPECT_TRUE(warteBis([&] { return fake_->empfangenAnzahl(zubehoerRahmen(227, 1, true)) == 1; }));
  EXPECT_EQ(anforderung(), R"({"aktion":"schrittUhr","lage":-1})");

  // Switched from outside: track 12, then the Turn key from 5; other protocols and stations
  // are no concern of the device.
  Buehne& b = server_->buehne();
  b.buehneFremdGeschaltet("z", "dcc", 234, 0, false);
  ASSERT_TRUE(warteBis([&] { return anforderung() == R"({"aktion":"gleis","gleis":12,"lage":11})"; }))
      << anforderung();
  EXPECT_EQ(logMit("Drehscheibe: Adresse 234 von anderer Stelle geschaltet — die angeforderte Lage "
                   "folgt (ohne Rückmeldung)."),
            1u);
  b.buehneFremdGeschaltet("z", "motorola", 229, 1, false);
  b.buehneFremdGeschaltet("y", "dcc", 229, 1, false);
  b.buehneFremdGeschaltet("z", "dcc", 239, 1, false);  // a light key
  base::realClock().sleep(200ms);
  EXPECT_EQ(anforderung(), R"({"aktion":"gleis","gleis":12,"lage":11})");
  ASSERT_EQ(stellen(R"({"id":"10","lage":5})").status, 200);
  b.buehneFremdGeschaltet("z", "dcc", 226, 0, false);
  ASSERT_TRUE(warteBis([&] { return anforderung() == R"({"aktion":"turn","lage":20})"; }))
      << anforderung();
  {
    base::MutexLock lock(server_->mu);
    EXPECT_EQ(b.mfxGeraetFuerAdresseLocked("z", "dcc", 236), "Scheibe Ost");
    EXPECT_EQ(b.mfxGeraetFuerAdresseLocked("z", "dcc", 240), std::nullopt);
  }

  // Offline during the Turn's pause: the position is unknown at once.
  ASSERT_EQ(stellen(R"({"id":"10","lage":18})").status, 200);
  ASSERT_EQ(senden("POST", "/api/hardware/offline", "{}").status, 200);
  EXPECT_EQ(anforderung(), R"({"aktion":"turn","lage":-1})");
  ASSERT_TRUE(warteBis([&] { return logMit("nicht mehr gesendet") == 1; }));
}

// One press of the Turn key on another throttle: the station reports its switch-on and its
// switch-off record, and the bridge turns once — from 5 to 20, every round.
TEST_F(OhneRueckmeldungHttp, OnePressOnAnotherThrottleTurnsTheBridgeOnce) {
  // The station's stream must be up to hear the presses.
  ASSERT_TRUE(warteBis([&] { return logMit("Lok-Event-Stream z aktiv") == 1; }));
  for (int runde = 0; runde < 6; ++runde) {
    SCOPED_TRACE(runde);
    const size_t gesendet = fake_->empfangenAnzahl(zubehoerRahmen(231, 0, true));
    ASSERT_EQ(stellen(R"({"id":"10","lage":5})").status, 200);
    ASSERT_TRUE(warteBis([&] { return fake_->empfangenAnzahl(zubehoerRahmen(231, 0, true)) > gesendet; }));
    ASSERT_TRUE(warteBis([&] { return anforderung() == R"({"aktion":"gleis","gleis":6,"lage":5})"; }))
        << anforderung();
    // The echoes of the bridge's own command (switch-on, switch-off and its repeat) first.
    base::realClock().sleep(2500ms);
    const size_t vorher = logMit("Adresse 226 von anderer Stelle geschaltet");
    fake_->fremdeWeiche(226, 0);
    ASSERT_TRUE(warteBis([&] { return logMit("Adresse 226 von anderer Stelle geschaltet") > vorher; }));
    base::realClock().sleep(500ms);
    EXPECT_EQ(anforderung(), R"({"aktion":"turn","lage":20})");
    EXPECT_EQ(logMit("Adresse 226 von anderer Stelle geschaltet"), vorher + 1);
  }
}

TEST_F(OhneRueckmeldungHttp, AnUnconfirmedBaseAndTheCleanUps) {
  {
    base::MutexLock lock(server_->mu);
    std::string g(kGeraete);
    g.replace(g.find("\"bestaetigt\":225"), 16, "\"bestaetigt\":0");
    ASSERT_TRUE(server_->project.PutSection("mfxZubehoer/v1", json::Raw(g)));
  }
  Antwort a = senden("GET", "/api/buehne/befehle?id=10");
  EXPECT_EQ(a.body,
            "{\"id\":\"10\",\"steuerung\":true,\"fehler\":\"Basis oder Protokoll des Geräts „Scheibe "
            "Ost“ sind nicht bestätigt — der Sirdal sendet nur auf bestätigte Werte\"}\n");
  std::optional<follower::FollowerDrehscheibe> d = server_->buehne().drehscheibeNach("10");
  EXPECT_TRUE(server_->buehne().buehneOhneRueckmeldung("10"));
  EXPECT_NE(server_->buehne().buehneOhneRueckmeldungGrund(&*d).find(
                "meldet ihre Lage nicht zurück (Märklin 74861, Stufe 1) — "),
            std::string::npos);

  // A request goes with the template: "einzeln" now, the plan saved.
  server_->buehne().buehneAnfordern("10", 4, "gleis", 5, false);
  EXPECT_EQ(anforderung(), R"({"aktion":"gleis","gleis":5,"lage":4})");
  {
    base::MutexLock lock(server_->mu);
    json::Value& inst = server_->project.TrackPlan.Model.asObject()["insts"].asArray()[0];
    json::Value s;
    ASSERT_TRUE(json::unmarshal(R"({"decoder":"einzeln","itf":"z","adresse":3})", s));
    inst.asObject()["steuerung"] = s;
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS { server_->buehne().buehneAngefordertAufraeumenLocked(); }();
  }
  EXPECT_EQ(anforderung(), "keine");
}

}  // namespace
}  // namespace talvor::server
