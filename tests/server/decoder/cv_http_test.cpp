// The CV routes over real HTTP on 127.0.0.1 with the fake Z21 station on loopback: the checks,
// the self-answering road with its programming-track pre-check, and the error answers.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Sends CV reads and writes over HTTP to a running server and compares the answers with what
// reached a fake station. SetUp starts the station, then the server with one DCC locomotive, built
// by lok, and that station as its interface; online() must come before a test that needs the
// hardware. The station has two decoders, one on the programming track and one on the main track
// at address 3. Effects are read from the answers, the received frames, the live state and the
// server log; the last two may lag behind an answer, so they are polled.
project::Loco lok(std::string id, std::string name, int64_t adresse) {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = std::move(name);
  l.Address = adresse;
  l.Protocol = "dcc";
  l.SpeedSteps = 128;
  return l;
}

class CVHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    fakes::FakeZ21Modell m;
    // CV 29 is 6 on the programming track and 14 on the main track, so the value read tells which
    // decoder answered.
    m.progDecoder = std::map<int64_t, uint8_t>{{1, 3}, {29, 6}};
    m.hauptDecoder[3] = {{1, 3}, {29, 14}};
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0", m);
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
    // Set before the server starts, so that early lines are caught too. The lock is needed because
    // lines can arrive while the test searches the list.
    prozessLog = [this](std::string_view z) {
      std::lock_guard lock(logMu);
      log.emplace_back(z);
    };
    projekt = [](project::File& f) { f.Locos = {lok("l3", "Lok drei", 3)}; };
    project::Interface z = project::testing::itf("z", "Z21");
    z.DeviceID = 122;
    z.Host = fake->host();
    z.Capabilities = {"drive", "switch"};
    z.Enabled = true;
    starten(z);
  }
  void TearDown() override {
    // The collected log is printed only for a failed test, and under the lock, since lines may
    // still come in before the base class's teardown.
    if (HasFailure()) {
      std::lock_guard lock(logMu);
      for (const std::string& l : log) std::fprintf(stderr, "%s\n", l.c_str());
    }
    EineZentraleHttp::TearDown();
  }
  Antwort senden(std::string_view pfad, std::string_view body) {
    return EineZentraleHttp::senden("POST", pfad, body);
  }
  // Switches the hardware on and waits until the station has seen the server's subscription. A
  // failed assertion leaves only this helper; the calling test goes on.
  void online() {
    Antwort a = senden("/api/hardware/online", "");
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_TRUE(fake->warteAufAbo(5s));
  }
  // How many programming-track reads (X-Header 23 11) reached the station.
  size_t progLesungen() {
    size_t n = 0;
    // The size test comes first, so bytes 4 and 5 are read only in frames of six bytes or more. A
    // match adds 1, another frame 0.
    for (const std::string& d : fake->empfangen())
      n += d.size() > 5 && static_cast<uint8_t>(d[4]) == 0x23 && static_cast<uint8_t>(d[5]) == 0x11;
    return n;
  }
  // Looks 300 times, 50 ms apart, so for about 15 s, before giving up. The lock is released before
  // each sleep, otherwise the hook could not add the line being waited for.
  bool imLogWarten(std::string_view text) {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard lock(logMu);
        for (const std::string& l : log)
          if (l.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string live() { return EineZentraleHttp::senden("GET", "/api/live").body; }
  // Locomotive 3 drives at step 12 (the server's own command, so its live state has it).
  void lokFaehrt() {
    Antwort a = senden("/api/loco/speed",
                       R"({"interfaceId":"z","address":3,"protocol":"dcc","speedSteps":128,)"
                       R"("speed":12,"direction":"forward"})");
    ASSERT_EQ(a.status, 200) << a.body;
    // The command can be answered before the live state shows step 12. Going on too early, a test
    // could meet a pre-check that still counts no running locomotive, so this waits up to about 10
    // s.
    for (int i = 0; i < 200; ++i) {
      if (live().find("\"speed\":12") != std::string::npos) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "Fahrstufe 12 nie im Live-Zustand";
  }

  std::mutex logMu;
  std::vector<std::string> log;
  // A member, so the station is still there while the base class's TearDown runs.
  std::unique_ptr<fakes::FakeZ21> fake;
};

TEST_F(CVHttp, ChecksComeBeforeTheHardwareIsAsked) {
  // Offline: 503 before anything else is looked at.
  EXPECT_EQ(senden("/api/loco/cv/read", R"({"cv":1,"method":"progtrack"})").status, 503);
  online();
  struct Fall {
    std::string_view pfad, body;
    int status;
    std::string_view text;
  };
  const Fall faelle[] = {
      {"/api/loco/cv/read", R"({"cv":0})", 400, "CV muss 1..1024 sein\n"},
      {"/api/loco/cv/read", R"({"cv":1025})", 400, "CV muss 1..1024 sein\n"},
      {"/api/loco/cv/write", R"({"cv":1025,"value":1})", 400, "CV muss 1..1024 sein\n"},
      {"/api/loco/cv/write", R"({"cv":1,"value":-1})", 400, "Wert muss 0..255 sein\n"},
      {"/api/loco/cv/write", R"({"cv":1,"value":256})", 400, "Wert muss 0..255 sein\n"},
      // The analog refusal comes before the device is looked up (the interface is unknown).
      {"/api/loco/cv/read", R"({"cv":1,"address":20001,"interfaceId":"gibtsnicht"})", 400, ""},
      {"/api/loco/cv/read", R"({"cv":1,"interfaceId":"gibtsnicht"})", 400,
       "kein Fahrinterface gefunden\n"},
      {"/api/loco/cv/read", R"({"cv":1,"address":0,"method":"pom"})", 400, "Lokadresse fehlt\n"},
      {"/api/loco/cv/write", R"({"cv":1,"address":0,"value":3})", 400, "Lokadresse fehlt\n"},
  };
  for (const Fall& f : faelle) {
    Antwort a = senden(f.pfad, f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    // An empty text marks the analog case, whose longer body is compared after the loop.
    if (!f.text.empty()) {
      EXPECT_EQ(a.body, f.text) << f.body;
    }
    EXPECT_EQ(a.kopf["content-type"], "text/plain; charset=utf-8") << f.body;
  }
  EXPECT_EQ(
      senden("/api/loco/cv/read", R"({"cv":1,"address":20001,"interfaceId":"gibtsnicht"})").body,
      "Eine Analoglok hat keinen Decoder — CV, POM, RailCom und mfx gibt es dort nicht.\n");
  // The refused requests led to no read on the programming track.
  EXPECT_EQ(progLesungen(), 0u);
  // The edges of the ranges are accepted.
  Antwort eins = senden("/api/loco/cv/read", R"({"cv":1,"address":3,"method":"progtrack"})");
  EXPECT_EQ(eins.status, 200) << eins.body;
  // Without a method the request needs an address, as pom does; the table's write with address 0
  // shows the refusal.
  Antwort letzte = senden("/api/loco/cv/write", R"({"cv":1024,"address":3,"value":255})");
  EXPECT_EQ(letzte.status, 200) << letzte.body;
  EXPECT_EQ(senden("/api/loco/cv/write", R"({"cv":1,"address":3,"value":0})").status, 200);
}

TEST_F(CVHttp, ReadsAndWritesOnBothTracksThroughTheStation) {
  online();
  Antwort prog = senden("/api/loco/cv/read", R"({"cv":1,"address":3,"method":"progtrack"})");
  ASSERT_EQ(prog.status, 200) << prog.body;
  // One read is enough for confirmed to be true here, since the station answers by itself.
  EXPECT_EQ(prog.body,
            "{\"ok\":true,\"cv\":1,\"address\":3,\"value\":3,\"confirmed\":true,\"reads\":[3]}\n");
  EXPECT_TRUE(imLogWarten("CV 1 gelesen: 3 (Programmiergleis, Zentrale antwortet selbst)."));
  // The programming track needs no address; the answer names the one asked for.
  Antwort ohne = senden("/api/loco/cv/read", R"({"cv":29,"method":"progtrack"})");
  ASSERT_EQ(ohne.status, 200) << ohne.body;
  EXPECT_EQ(ohne.body,
            "{\"ok\":true,\"cv\":29,\"address\":0,\"value\":6,\"confirmed\":true,\"reads\":[6]}\n");
  Antwort pom = senden("/api/loco/cv/read", R"({"cv":29,"address":3,"method":"pom"})");
  ASSERT_EQ(pom.status, 200) << pom.body;
  // 14 comes from the main-track decoder; the programming track has just given 6 for the same CV.
  EXPECT_EQ(pom.json().find("value")->asNumber(), 14);
  Antwort schreiben =
      senden("/api/loco/cv/write", R"({"cv":1,"address":0,"value":7,"method":"progtrack"})");
  ASSERT_EQ(schreiben.status, 200) << schreiben.body;
  EXPECT_EQ(schreiben.body, "{\"ok\":true,\"cv\":1,\"value\":7}\n");
  // CV 1 started at 3, so reading 7 shows that the write reached the decoder.
  EXPECT_EQ(senden("/api/loco/cv/read", R"({"cv":1,"method":"progtrack"})")
                .json()
                .find("value")
                ->asNumber(),
            7);
  // On this road the station judges the protocol itself.
  Antwort mfx = senden("/api/loco/cv/write", R"({"cv":3,"address":3,"value":9,"protocol":"mfx"})");
  EXPECT_EQ(mfx.status, 400);
  EXPECT_EQ(mfx.code(), "befehl_ungueltig") << mfx.body;
}

TEST_F(CVHttp, ADecoderNackIsTheJsonEnvelope) {
  online();
  // The station accepts the request and reports the decoder's refusal, so the answer is a 502 with
  // a JSON code, unlike the plain-text 400 of the request checks.
  fake->progSkript({.art = fakes::FakeZ21CVArt::nack});
  Antwort a = senden("/api/loco/cv/read", R"({"cv":1,"method":"progtrack"})");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.kopf["content-type"], "application/json; charset=utf-8");
  const json::Value v = a.json();
  EXPECT_FALSE(v.find("ok")->asBool());
  EXPECT_EQ(a.code(), "cv_nack");
  EXPECT_EQ(v.find("message")->asString(), "der Decoder am Programmiergleis hat nicht quittiert");
  EXPECT_TRUE(imLogWarten("CV 1 lesen über Z21 (Programmiergleis) fehlgeschlagen"));
}

TEST_F(CVHttp, RunningLocomotivesRefuseTheProgrammingTrackUnlessStopped) {
  online();
  lokFaehrt();
  // Taken before the refusals; the same count after them shows that no refused read got as far as
  // the station.
  const size_t vorher = progLesungen();
  Antwort nein = senden("/api/loco/cv/read", R"({"cv":1,"method":"progtrack"})");
  EXPECT_EQ(nein.status, 409);
  EXPECT_EQ(nein.body,
            "{\"ok\":false,\"code\":\"programmiergleis_fahrbetrieb\",\"loks\":[{\"name\":\"Lok "
            "drei\",\"adresse\":3}],\"message\":\"An dieser Zentrale fahren noch Loks — der "
            "Programmiermodus schaltet ihr Hauptgleis ab.\"}\n");
  EXPECT_TRUE(imLogWarten("Programmiergleis an Z21 abgelehnt: dort fahren noch 1 Lok(s)."));
  // Only "1" means stop; writes are checked the same way.
  EXPECT_EQ(senden("/api/loco/cv/read?anhalten=true", R"({"cv":1,"method":"progtrack"})").status,
            409);
  EXPECT_EQ(
      senden("/api/loco/cv/write?anhalten=01", R"({"cv":1,"value":1,"method":"progtrack"})").status,
      409);
  EXPECT_EQ(progLesungen(), vorher);
  // The main track is not affected.
  EXPECT_EQ(senden("/api/loco/cv/read", R"({"cv":1,"address":3,"method":"pom"})").status, 200);

  // The frame expected for the stop. Its last byte is the XOR of the bytes from 0xE4 on, here
  // 0x74; the 0x00 is left out of the sum because it changes nothing.
  const std::string stufe0 =
      rohBytes({0x0A, 0x00, 0x40, 0x00, 0xE4, 0x13, 0x00, 0x03, 0x80, 0x13 ^ 0x03 ^ 0x80 ^ 0xE4});
  // Counted beforehand, so that the later comparison proves exactly one such frame for the one
  // running locomotive.
  const size_t halte = fake->empfangenAnzahl(stufe0);
  Antwort ja = senden("/api/loco/cv/read?anhalten=1", R"({"cv":1,"method":"progtrack"})");
  EXPECT_EQ(ja.status, 200) << ja.body;
  EXPECT_EQ(fake->empfangenAnzahl(stufe0), halte + 1);
  EXPECT_TRUE(imLogWarten(
      "Programmiergleis an Z21: 1 von 1 fahrenden Lok(s) auf Fahrstufe 0 gesetzt (nach ALLE "
      "HALT)."));
  // The server's own echo puts step 0 into the locomotive's live state.
  bool null = false;
  // Looks before it sleeps and stops at the first hit, for about 10 s at most.
  for (int i = 0; i < 200 && !null; ++i) {
    null = live().find("\"address\":3,\"speed\":0") != std::string::npos;
    if (!null) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(null) << live();
}

TEST_F(CVHttp, WithTheTrackPowerOffNoLocomotiveCounts) {
  online();
  lokFaehrt();
  fake->fremderFahrstrom(false);
  // The server has to learn of the power cut from the station, so the first reads may still be
  // refused. The first 200 passes the test; otherwise it tries 200 times with 50 ms pauses.
  for (int i = 0; i < 200; ++i) {
    if (senden("/api/loco/cv/read", R"({"cv":1,"method":"progtrack"})").status == 200) return;
    std::this_thread::sleep_for(50ms);
  }
  FAIL() << "Lesen bei ausgeschaltetem Fahrstrom abgelehnt";
}

TEST_F(CVHttp, ABrowserThatGoesAwayGetsNoAnswerAndTheLineComesFree) {
  online();
  // The delay keeps the station's answer outstanding while the client hangs up.
  fake->progSkript({.art = fakes::FakeZ21CVArt::normal, .verzoegerung = 1500ms});
  {
    // A raw connection is used because senden returns only with an answer and could not break off.
    base::Result<net::ConnPtr> c = net::dial(http.adresse(), 5s);
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->write(adminAnfrage("POST", "/api/loco/cv/read",
                                         R"({"cv":1,"method":"progtrack"})", true, "token")));
    // Hanging up has to wait until the read has reached the station. Closed sooner, the server
    // might not have begun it, and the test would prove nothing.
    ASSERT_TRUE(fake->warteAuf([&](const auto&) { return progLesungen() > 0; }, 5s));
    (*c)->close();
  }
  fake->progSkript({});
  // The late answer frees the line: the next read goes through at once.
  std::this_thread::sleep_for(2s);
  // The two seconds exceed the delay of 1.5 s, so the late answer has arrived by now and must
  // neither block this read nor be taken for its result.
  Antwort a = senden("/api/loco/cv/read", R"({"cv":1,"method":"progtrack"})");
  EXPECT_EQ(a.status, 200) << a.body;
  std::lock_guard lock(logMu);
  // A client that leaves is not logged as a failed read.
  for (const std::string& l : log) EXPECT_EQ(l.find("fehlgeschlagen"), std::string::npos) << l;
}

}  // namespace
}  // namespace talvor::server
