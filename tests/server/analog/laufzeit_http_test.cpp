// The analog run time as the program wires it, over real HTTP on 127.0.0.1 with fake Ostrel
// stations on loopback: the bus poll keeps the analog state fresh, ALL HALT stops the analog
// outputs and names the stations that did not confirm, a restart of the station interrupts
// analog running, and the release switch endpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "fakes/fake_ostrel.h"
#include "project/container.h"
#include "server/analog/analog.h"
#include "server/lok/eine_zentrale.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Ties the locomotive to one interface by ID. The number and the 28 speed steps have to agree with
// the address and speedSteps of the drive request in the restart test.
project::Loco analogLok(const std::string& id, int64_t nummer, const std::string& itf) {
  project::Loco l = project::testing::lok(id, "Analog " + id, "analog", nummer);
  l.Interface = itf;
  l.SpeedSteps = 28;
  return l;
}

class AnalogLaufzeitHttp : public EineZentraleHttp {
 protected:
  // Both stations get the same module before any server starts. Its minor firmware 7 is what the
  // watch test later reads back as "v04.07".
  void SetUp() override {
    for (fakes::FakeOstrel* f : {&a, &b})
      f->bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .fwMinor = 7});
    // Lines can arrive while a test is reading, so this writer and logMit both take logMu.
    prozessLog = [this](std::string_view z) {
      std::lock_guard l(logMu);
      log.emplace_back(z);
    };
  }
  // "ost" is "Ost A"; with `zwei` also "ostb", "Ost B".
  void los(bool zwei) {
    // The function is stored in a member that outlives this call, so zwei is captured by value and
    // not by reference.
    projekt = [this, zwei](project::File& f) {
      f.Interfaces[0].Name = "Ost A";
      if (zwei) {
        project::Interface i = ostrelItf(b.port());
        i.Host = b.host();
        i.ID = "ostb";
        i.Name = "Ost B";
        // The second station gives up any default role that ostrelItf set, so the first one keeps
        // it alone.
        i.StandardFor = {};
        f.Interfaces.push_back(i);
      }
      project::Interface z = project::testing::itf("z21", "Z21");
      // Same host and port as "ost" but another product number. The release test uses it to show
      // that the kind of interface decides, not the address.
      z.DeviceID = 1;
      z.Host = a.host();
      z.Port = a.port();
      f.Interfaces.push_back(z);
      f.Locos = {analogLok("L1", 20001, "ost")};
    };
    project::Interface i = ostrelItf(a.port());
    i.Host = a.host();
    starten(i);
    // A failing ASSERT leaves only this helper, and the test body would go on. The tests therefore
    // wait for a state or check an answer before they rely on the station.
    ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  }
  std::optional<drv::AnalogStand> stand(const fakes::FakeOstrel& f) {
    // No interface ID is filled in: the product number finds the driver, and the host and port
    // name the station.
    const drv::Device d{.ProductID = drv::kProduktOstrel, .Host = f.host(), .Port = f.port()};
    std::shared_ptr<drv::AnalogQuelle> q = drv::MatchAnalog(server->treiber().registry().get(), d);
    return q ? q->AnalogStand(d) : std::nullopt;
  }
  // Valid and fresh are separate conditions, and both must hold in the same reading. A missing
  // state counts as not yet.
  bool frisch(const fakes::FakeOstrel& f) {
    return bisWahr([&] {
      std::optional<drv::AnalogStand> st = stand(f);
      return st && st->Gueltig && st->Frisch;
    });
  }
  // Returns copies made under the lock, so a test can compare them while the server goes on
  // logging.
  std::vector<std::string> logMit(std::string_view teil) {
    std::lock_guard l(logMu);
    std::vector<std::string> out;
    for (const std::string& z : log)
      if (z.find(teil) != std::string::npos) out.push_back(z);
    return out;
  }
  // Takes the server lock itself, so a caller must not already hold it. Entries keep the logbook's
  // order, which lets the tests read back() as the latest one.
  std::vector<json::Value> geraet() {
    base::MutexLock lock(server->mu);
    std::vector<json::Value> out;
    for (const json::Value& e : server->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->isString() && k->asString() == "geraet")
        out.push_back(e);
    return out;
  }
  Antwort freigabe(std::string_view body, std::string_view methode = "POST") {
    return senden(methode, "/api/ostrel/analog/freigabe", body);
  }

  // The driver knows a station by its host.
  fakes::FakeOstrel a{{.host = "127.63.0.21"}};
  fakes::FakeOstrel b{{.host = "127.63.0.22"}};
  std::mutex logMu;
  std::vector<std::string> log;
};

TEST_F(AnalogLaufzeitHttp, ThePollKeepsTheStateFreshAndAllHaltReportsTheSilentStation) {
  // Station b is silent to request 3 alone: its state still turns fresh below, while its halt gets
  // no confirmation.
  b.analog().still(3, true);
  los(true);
  // Nothing but the program's bus poll reads the stations.
  ASSERT_TRUE(frisch(a));
  ASSERT_TRUE(frisch(b));
  Antwort r = senden("POST", "/api/operate/allhalt", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  // Two stations are asked and one answers, so the count is 1 and the open list holds the other by
  // its display name, not its ID.
  EXPECT_EQ(r.json().find("analog")->asNumber(), 1);
  EXPECT_EQ(json::marshal(*r.json().find("analogOffen")).value(), R"(["Ost B"])");
  bool halt = false;
  // The state polls use the same 0xD2 command, so the halt is looked for among all the recorded
  // requests instead of at a fixed position.
  for (const fakes::DravoEmpfang& e : a.anfragen(0xD2)) {
    const std::vector<uint8_t> p = fakes::nutzlast(e);
    // The length is tested first, so the index accesses are never reached for a shorter payload.
    halt = halt || (p.size() == 12 && p[0] == 0x41 && p[1] == 0x30 && p[2] == 0x04 && p[3] == 0x03);
  }
  EXPECT_TRUE(halt);
  // Other device entries, such as the one for connecting, may come earlier. Only the last entry is
  // compared.
  std::vector<json::Value> e = geraet();
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e.back().find("name")->asString(), "Ost B");
  EXPECT_EQ(e.back().find("sev")->asNumber(), 3);
  EXPECT_EQ(e.back().find("msg")->asString(),
            "ALLE HALT: Analog-Halt nicht bestätigt — Analoglok dort von Hand prüfen!");
  EXPECT_THAT(logMit("Analog-Halt an"),
              ElementsAre("ALLE HALT: Analog-Halt an 1 Ostrel(en) bestätigt."));
}

TEST_F(AnalogLaufzeitHttp, TheWatchSendsTheStateAndALongBusPollStillReadsEvery2s) {
  los(false);
  {
    // The option is changed on the running server, so it needs the server lock. The inner block
    // releases it before the stream is opened.
    base::MutexLock lock(server->mu);
    server->project.Interfaces[0].Options =
        json::Value(json::Value::Object{{"busPollIntervalMs", int64_t{10000}}});
  }
  SseStrom strom = sseOeffnen(http.adresse(),
                              "GET /api/follower/stream HTTP/1.1\r\nHost: pc\r\n"
                              "X-Dravo-Sirdal-Admin: token\r\n\r\n");
  std::optional<json::Value> analog;
  // The first reading may take a while on a loaded machine: the bound is generous, but one
  // deadline for all frames, so a reading that never comes fails with what the stream said
  // instead of running into the test's time-out.
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // The deadline is checked between frames, so a wait begun just before it can still run its own
  // 30 s.
  for (int i = 0; i < 2000 && !analog && std::chrono::steady_clock::now() < ende; ++i) {
    std::optional<json::Value> f = strom.naechstes("follower", std::chrono::seconds(30));
    if (!f) break;
    const json::Value* d = f->find("follower");
    const json::Value* st = d ? d->find("analog") : nullptr;
    const json::Value* ost = st ? st->find("ost") : nullptr;
    const json::Value* b = ost ? ost->find("booster") : nullptr;
    // Early frames may lack the station or carry a state not yet read, so the loop goes on until
    // both the booster list and the state are there. The value is copied because f ends with this
    // pass.
    if (b && b->find("gelesen")->asBool() && ost->find("gueltig")->asBool()) analog = *ost;
  }
  ASSERT_TRUE(analog) << strom.gelesen;
  // The module from SetUp comes back with address 5 and name "Nord". Its firmware equals the
  // minimum exactly, and that is enough for "ok" and "frei".
  EXPECT_EQ(json::marshal(*analog->find("booster")).value(),
            R"({"frei":true,"gelesen":true,"liste":[{"adresse":5,"firmware":"v04.07",)"
            R"("mindest":"v04.07","name":"Nord","ok":true}]})");
  // Without an interruption the key is left out altogether; it is not sent as null or zero.
  EXPECT_EQ(analog->find("unterbrechung"), nullptr);
  // With a bus poll of 10 s the analog state is still read about every 2 s.
  auto gets = [&] {
    size_t n = 0;
    for (const fakes::DravoEmpfang& e : a.anfragen(0xD2)) {
      const std::vector<uint8_t> p = fakes::nutzlast(e);
      n += p.size() == 12 && p[3] == 0x00;
    }
    return n;
  };
  std::this_thread::sleep_for(1s);
  // A reading every 2 s falls at least twice into any window of 4.5 s, while a 10 s bus poll could
  // add one at most. Two readings therefore prove the separate rhythm.
  const size_t vorher = gets();
  std::this_thread::sleep_for(4500ms);
  EXPECT_GE(gets() - vorher, 2u);
}

TEST_F(AnalogLaufzeitHttp, ARestartInterruptsAHandLocomotiveUntilTheThrottleStartsAgain) {
  los(false);
  ASSERT_TRUE(frisch(a));
  const std::string fahren =
      R"({"interfaceId":"ost","address":20001,"protocol":"analog","speedSteps":28,"speed":14,"direction":"forward"})";
  // Repeated until the drive command is accepted, because a 200 is needed before the restart has a
  // run to interrupt.
  ASSERT_TRUE(bisWahr([&] { return senden("POST", "/api/loco/speed", fahren).status == 200; }));
  // The device watch has seen the station once: counted before that is never raised.
  ASSERT_TRUE(bisWahr([&] {
    base::MutexLock lock(server->lok().traktion.mu);
    return server->lok().traktion.analog.sicht.contains("ost");
  }));
  a.analog().neustart(2);
  // The restart is noticed by polling, so the test waits for the log line. The lock checked below
  // must already stand when that line is written.
  ASSERT_TRUE(bisWahr([&] { return !logMit("Analogfahrt unterbrochen").empty(); }));
  // The count is of trains, not locomotives. L1 runs by hand, so it is 0, and the lock's sentence
  // speaks of the throttle instead of a departure.
  EXPECT_THAT(logMit("ANALOG:"),
              ElementsAre("ANALOG: Ost A — Analogfahrt unterbrochen (Ostrel neu gestartet): 0 "
                          "Zug/Züge warten auf eine neue Abfahrt."));
  {
    // The block gives the traction lock back before the test waits for the server again.
    base::MutexLock lock(server->lok().traktion.mu);
    const auto& stopp = server->lok().traktion.analog.stopp;
    ASSERT_TRUE(stopp.contains("L1"));
    EXPECT_EQ(stopp.at("L1").satz,
              "Analogfahrt an Ost A unterbrochen (Ostrel neu gestartet) — die Lok fährt erst "
              "wieder, wenn du sie am Regler neu anfährst.");
  }
  // A new start at the throttle releases the lock and drives.
  ASSERT_TRUE(frisch(a));
  // The same request that was driving before now clears the lock. It is repeated until the station
  // accepts it.
  ASSERT_TRUE(bisWahr([&] { return senden("POST", "/api/loco/speed", fahren).status == 200; }));
  base::MutexLock lock(server->lok().traktion.mu);
  EXPECT_FALSE(server->lok().traktion.analog.stopp.contains("L1"));
}

TEST_F(AnalogLaufzeitHttp, TheReleaseSwitch) {
  los(false);
  // Checks before the switch: no log, no logbook.
  EXPECT_EQ(freigabe("", "GET").status, 405);
  // A body that does not decode is answered with the decoder's words.
  for (auto [body, text] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {R"({"id":"  "})", "id fehlt\n"},
           {"[1]", "Inhalt: erwartet ein Objekt, bekommen: Liste\n"},
           {"{", "JSON ungültig in Zeile 1, Spalte 2: der Inhalt endet zu früh, erwartet einen "
                 "Feldnamen in Anführungszeichen\n"}}) {
    // An id of blanks counts as missing, so it is refused before any interface is looked up.
    Antwort r = freigabe(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, text);
  }
  // The id is matched exactly: " ost" with its leading blank is as unknown as "fehlt". All three
  // cases get the same 409, whether the interface is missing or of another kind.
  for (std::string_view body :
       {R"({"id":" ost","an":true})", R"({"id":"z21","an":true})", R"({"id":"fehlt","an":true})"}) {
    Antwort r = freigabe(body);
    EXPECT_EQ(r.status, 409) << body;
    EXPECT_EQ(r.body, "Dieser Ostrel bietet keinen Analog-Fahrweg an.\n");
  }
  // Whether the connection entry has been written by now depends on timing, so an empty logbook
  // and that entry are both accepted.
  EXPECT_TRUE(geraet().empty() || geraet().back().find("msg")->asString() == "verbunden.");
  ASSERT_TRUE(frisch(a));

  Antwort r = freigabe(R"({"id":"ost","an":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            "{\"ok\":true,\"ergebnis\":\"gespeichert_an\",\"message\":\"Analog ist am Ostrel "
            "jetzt erlaubt und gespeichert.\",\"an\":true}\n");
  EXPECT_THAT(logMit("ANALOG:"), ElementsAre("ANALOG: Ost A — Analog erlauben: Analog ist am "
                                             "Ostrel jetzt erlaubt und gespeichert."));
  // Severity 1 marks a successful switch; the unanswered one below gets 2, and an unconfirmed halt
  // in the all-halt test gets 3.
  EXPECT_EQ(geraet().back().find("sev")->asNumber(), 1);
  EXPECT_EQ(geraet().back().find("name")->asString(), "Ost A");

  // Without "an": off.
  r = freigabe(R"({"id":"ost"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(r.body, HasSubstr("\"ergebnis\":\"gespeichert_aus\""));
  EXPECT_THAT(r.body, HasSubstr("\"an\":false"));

  // A silent station: not stored, severity 2.
  ASSERT_TRUE(frisch(a));
  // The state was made fresh first, so the failure comes from the missing answer to the switch and
  // not from an old state.
  a.analog().still(1, true);
  r = freigabe(R"({"id":"ost","an":true})");
  // A station that does not answer is still HTTP 200; the failure is carried by "ok" in the body.
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value j = r.json();
  EXPECT_FALSE(j.find("ok")->asBool());
  const std::string ergebnis = j.find("ergebnis")->asString();
  EXPECT_TRUE(ergebnis == "keine_antwort" || ergebnis == "keine_bestaetigung") << ergebnis;
  // Either of two results is accepted, so the expected sentence is built from the one that came.
  EXPECT_EQ(j.find("message")->asString(), drv::AnalogFreigabeErgebnis{.Grund = ergebnis}.Satz());
  EXPECT_EQ(geraet().back().find("sev")->asNumber(), 2);
}

TEST_F(AnalogLaufzeitHttp, BeforeTheFirstStatusTheReleaseIsOnlyShown) {
  // Silenced before the server starts, so no status can ever have been read when the switch is
  // asked for.
  a.analog().still(0, true);
  los(false);
  Antwort r = freigabe(R"({"id":"ost","an":true})");
  // A different text from the one for interfaces without an analog path: the station is known
  // here, but it cannot be switched yet.
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "Dieser Ostrel kann die Analog-Freigabe nicht schalten (nur Anzeige).\n");
}

}  // namespace
}  // namespace talvor::server
