// The room light over real HTTP against two fake switching controllers on loopback: the choice
// stored per interface, sent through the node funnel to every room-light node and again when a
// device comes online; and creating a turnout's command from its drive cable in the plan.
#include <gtest/gtest.h>

#include <thread>

#include "server/pravik/bearbeiten_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// The room-light nodes run 4 s each, so their commands stay queued while a test looks.
void raumTafel(fakes::PravikModell& m) {
  m.schaltKonfig = 2;
  // Command 254 has four aspects, 0 for off and 1 to 3 for the curves. Node 0 uses the turnout
  // command and must stay out of the module counts.
  m.katalog = {{1, 2, 1, 0, "Switch R"}, {254, 4, 1, 0, "Raumlicht"}};
  m.knoten[0] = {10, 1, 0, 0, ""};
  m.knoten[1] = {11, 254, 200, 0, ""};
  m.knoten[4] = {30, 254, 200, 0, ""};
  m.knoten[7] = {60, 254, 200, 0, ""};
}

class PvRaumlicht : public PvBearbeitenTest {
 protected:
  void SetUp() override {
    // One room-light node on the second device, so its count of 1 differs from the 3 on P.
    fake2_.mitModell([](fakes::PravikModell& m) { m.knoten[2] = {20, 254, 0, 0, ""}; });
    // The blank name makes the server list Q under its host. This has to be set before los, which
    // starts the server with these interfaces.
    weitere_ = {knotenInterface("Q", " ", fake2_)};
    // With false the devices are still offline when the test begins; a test brings them online
    // itself with onlineVorgeladen.
    los(raumTafel, false);
  }
  // Takes the server's lock because the project is shared with its threads. -1 means no such
  // interface, which keeps it apart from a stored 0 for off.
  int64_t gespeichert(const std::string& id) {
    base::MutexLock lock(server_->mu);
    for (const project::Interface& i : server_->project.Interfaces)
      if (i.ID == id) return i.RaumlichtKurve;
    return -1;
  }
  // Reads the three states from one copy of the model, so they belong to the same moment.
  std::vector<int> zustaende() {
    const fakes::PravikModell m = fake_.modell();
    return {m.knoten[1].state, m.knoten[4].state, m.knoten[7].state};
  }

  fakes::FakePravik fake2_{{.host = "127.0.0.2"}};
};

TEST_F(PvRaumlicht, ChoiceStoredSentAndSetAgainOnComingOnline) {
  // Never read: no count of modules; the model clock is not known yet.
  Antwort get = senden("GET", "/api/raumlicht");
  ASSERT_EQ(get.status, 200) << get.body;
  const json::Value v = get.json();
  EXPECT_FALSE(v.find("laeuft")->asBool());
  const json::Value::Array& geraete = v.find("geraete")->asArray();
  ASSERT_EQ(geraete.size(), 2u);
  EXPECT_EQ(geraete[0].find("id")->asString(), "P");
  // -1 stands for not yet known; 0 would claim that the device has no modules.
  EXPECT_EQ(json::numericValue(*geraete[0].find("leds")), -1);
  EXPECT_FALSE(geraete[0].find("online")->asBool());
  EXPECT_EQ(geraete[1].find("name")->asString(), fake2_.host());

  struct Fall {
    const char* body;
    const char* text;
  };
  // A body that is not JSON gives the same answer as a missing field, and an unknown id is refused
  // instead of ignored.
  for (const Fall& f : std::vector<Fall>{
           {R"({"kurve":4})", "Die Kurve muss 0 (aus) bis 3 sein."},
           {R"({"kurve":-1})", "Die Kurve muss 0 (aus) bis 3 sein."},
           {R"({"id":""})", "kurve fehlt"},
           {"kurve", "kurve fehlt"},
           {R"({"id":"x","kurve":1})", "Kein Pravik-Vortell mit dieser Kennung."},
       }) {
    Antwort a = senden("POST", "/api/raumlicht", f.body);
    EXPECT_EQ(a.status, 400) << f.body;
    EXPECT_EQ(a.body, std::string(f.text) + "\n") << f.body;
  }
  // None of the refused requests may have touched the stored choice.
  EXPECT_EQ(gespeichert("P"), 0);

  // Offline: stored, nothing set; set when the hardware comes online.
  Antwort offline = senden("POST", "/api/raumlicht", R"({"kurve":2})");
  ASSERT_EQ(offline.status, 200) << offline.body;
  // An offline device counts neither as set nor as failed; the choice is just kept for later.
  EXPECT_EQ(json::numericValue(*offline.json().find("geraete")), 0);
  EXPECT_EQ(json::numericValue(*offline.json().find("fehler")), 0);
  EXPECT_EQ(gespeichert("P"), 2);
  EXPECT_EQ(gespeichert("Q"), 2);
  onlineVorgeladen();
  // onlineVorgeladen waits for the cached buses of P, not for the room light, so the log line is
  // awaited before the states are read.
  EXPECT_TRUE(warte("Raumlicht an P: Kurve 2 auf 3 LED-Modul(e) gestellt."));
  EXPECT_EQ(zustaende(), (std::vector<int>{2, 2, 2}));
  EXPECT_TRUE(warte("Kurve 2 auf 1 LED-Modul(e) gestellt."));
  EXPECT_EQ(fake2_.modell().knoten[2].state, 2);
  // One device only; one failing device does not stop the others.
  Antwort eins = senden("POST", "/api/raumlicht", R"({"id":" P ","kurve":1})");
  ASSERT_EQ(eins.status, 200) << eins.body;
  EXPECT_EQ(json::numericValue(*eins.json().find("geraete")), 1);
  EXPECT_EQ(json::numericValue(*eins.json().find("leds")), 3);
  EXPECT_EQ(gespeichert("Q"), 2);
  fake2_.skript(kPvSchalten, pvNack());
  Antwort aus = senden("POST", "/api/raumlicht", R"({"kurve":0})");
  ASSERT_EQ(aus.status, 200) << aus.body;
  const json::Value a = aus.json();
  // Q refuses the command, so geraete and leds count P alone and Q appears under fehler; the
  // request as a whole is still 200.
  EXPECT_EQ(json::numericValue(*a.find("geraete")), 1);
  EXPECT_EQ(json::numericValue(*a.find("leds")), 3);
  EXPECT_EQ(json::numericValue(*a.find("fehler")), 1);
  EXPECT_EQ(json::numericValue(*a.find("liste")->asArray()[0].find("leds")), 3);
  EXPECT_EQ(zustaende(), (std::vector<int>{0, 0, 0}));
  // The choice is stored even though the device refused it, so the next start works from the new
  // value.
  EXPECT_EQ(gespeichert("Q"), 0);
  EXPECT_TRUE(imLog("Kurve 0 nicht gestellt — "));
  // Switched off, a start sends nothing; a curve is sent again at the next start.
  const size_t gesendetVorher = gesendet(kPvSchalten);
  server_->pravik().raumlichtStartFuer("P");
  EXPECT_EQ(gesendet(kPvSchalten), gesendetVorher);
  ASSERT_EQ(senden("POST", "/api/raumlicht", R"({"id":"P","kurve":3})").status, 200);
  // Node 4 is turned off behind the server's back. The start must send the stored curve to it
  // again instead of relying on what was sent before.
  fake_.mitModell([](fakes::PravikModell& m) { m.knoten[4].state = 0; });
  server_->pravik().raumlichtStartFuer(" P ");
  EXPECT_EQ(zustaende(), (std::vector<int>{3, 3, 3}));
}

TEST_F(PvRaumlicht, TheSendsAreQueuedOnTheDeviceWithoutATurnout) {
  onlineVorgeladen();
  Antwort a = senden("POST", "/api/raumlicht", R"({"id":"P","kurve":2})");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(json::numericValue(*a.json().find("leds")), 3);

  // Asked right after the sends: with a delay of 200 the commands run long enough to be found
  // still in the queue.
  Antwort z = senden("GET", "/api/stellzeit");
  ASSERT_EQ(z.status, 200) << z.body;
  const json::Value v = z.json();
  const json::Value* p = v.find("pravikVortell")->find("P");
  ASSERT_NE(p, nullptr) << z.body;
  std::vector<std::pair<double, double>> befehle;
  for (const json::Value& b : p->find("befehle")->asArray()) {
    // A missing number becomes -1, which cannot match the expected pairs and so shows up in the
    // comparison.
    befehle.emplace_back(json::numericValue(*b.find("adresse")).value_or(-1),
                         json::numericValue(*b.find("aspekt")).value_or(-1));
    EXPECT_EQ(json::numericValue(*b.find("plaetze")), 2) << z.body;
    EXPECT_GT(json::numericValue(*b.find("liegtInMs")), 0) << z.body;
  }
  // Pairs of address and aspect in sending order; the aspect 2 is the chosen curve.
  EXPECT_EQ(befehle, (std::vector<std::pair<double, double>>{{1, 2}, {4, 2}, {7, 2}}));
  // The commands take up the device's queue but belong to no turnout, so no turnout may be
  // reported as moving.
  EXPECT_TRUE(v.find("weichenLiegenInMs")->asObject().empty()) << z.body;
}

// W3 on connector 3 and W5 on connector 1 of the Nolva-4AC at address 2 of bus 1 (position 1,
// outputs 8..15); W4 has no drive cable.
constexpr std::string_view kAnlagePlan = R"({"settings":{"weichenBeimVerbinden":"nicht"},
  "modules":[{"id":9,"type":"nolva_ac","uid":"P:1:2"}],
  "cables":[{"kind":"sw3","from":{"t":"term","id":9,"port":3},"to":{"t":"obj","id":"W3","slot":"drive"}},
            {"kind":"sw3","from":{"t":"term","id":9,"port":1},"to":{"t":"obj","id":"W5","slot":"drive"}}],
  "insts":[{"id":"W3","name":"W3","type":"turnout_left","px":0,"py":0,"rot":0,"swProto":"pv","swInterfaceId":"P"},
           {"id":"W4","name":"W4","type":"turnout_left","px":0,"py":0,"rot":0,"swProto":"pv","swInterfaceId":"P"},
           {"id":"W5","name":"W5","type":"dkw","opts":{"antriebe":1},"px":0,"py":0,"rot":0,"swProto":"pv","swInterfaceId":"P"}]})";

void anlageTafel(fakes::PravikModell& m) {
  // Command 2 suits the left turnout W3 and command 6 the double slip W5.
  m.katalog = {{2, 2, 2, 0, "Switch L|gerade|links"}, {6, 4, 2, 0, "DKW zwei|a"}};
  // These nodes take addresses 0 and 1, so the next free one is 2. Their outputs 40 and 42 lie
  // outside the module's 8..15 and leave its connectors free.
  m.knoten[0] = {40, 2, 0, 0, ""};
  m.knoten[1] = {42, 2, 0, 0, ""};
}

class PvWeicheAnlegen : public PvBearbeitenTest {
 protected:
  void SetUp() override { los(anlageTafel, false, kAnlagePlan); }
  // Empty when the turnout is not in the plan or has no node address yet, so a caller can wait for
  // the address to appear. The lock is needed because the server changes the plan from its own
  // threads.
  std::optional<double> pvNode(const std::string& id) {
    base::MutexLock lock(server_->mu);
    for (const json::Value& o : server_->project.TrackPlan.Model.find("insts")->asArray())
      if (o.find("id")->asString() == id)
        if (const json::Value* n = o.find("pvNode")) return json::numericValue(*n);
    return std::nullopt;
  }
};

TEST_F(PvWeicheAnlegen, FromTheDriveCable) {
  struct Fall {
    const char* body;
    int status;
    const char* text;
  };
  const auto pruefen = [&](const std::vector<Fall>& faelle) {
    for (const Fall& f : faelle) {
      Antwort a = senden("POST", "/api/pravik/weiche/anlegen", f.body);
      EXPECT_EQ(a.status, f.status) << f.body;
      EXPECT_EQ(a.body, std::string(f.text) + "\n") << f.body;
    }
  };
  // These run before the hardware is online. W9 is reported as not in the plan although the buses
  // are unread, so the plan is checked first; W3 passes that check and fails on the buses.
  pruefen({{R"({"weiche":"W3"})", 409,
            "die Bus-Bestückung des Pravik-Vortells ist noch nicht gelesen — erst verbinden"},
           {R"({"weiche":" "})", 400, "Weiche fehlt"},
           {R"({"weiche":"W9"})", 409, "Weiche W9 steht nicht im Plan"}});
  onlineVorgeladen();
  pruefen(
      {{R"({"weiche":"W4"})", 409, "W4 hängt an keinem Operator — erst das Antriebskabel ziehen"}});
  EXPECT_EQ(gesendet(kPvKnotenSchreiben), 0u);

  Antwort a = senden("POST", "/api/pravik/weiche/anlegen", R"({"weiche":"W3"})");
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  // The answer counts addresses from 0 while the log line below counts from 1, so address 2 is
  // logged as 3.
  EXPECT_EQ(json::numericValue(*v.find("adresse")), 2);
  // Each connector has two outputs and the module begins at 8, so connector 3 starts at 8 + 2 * 2
  // = 12.
  EXPECT_EQ(json::numericValue(*v.find("ausgang")), 12);
  EXPECT_EQ(v.find("kommando")->asString(), "Switch L");
  EXPECT_EQ(v.find("wo")->asString(), "Nolva-4AC, Anschluss W3");
  EXPECT_EQ(v.find("interfaceId")->asString(), "P");
  // The answer carries the new node list: the two nodes of the table and the one just created.
  EXPECT_EQ(v.find("nodes")->asArray().size(), 3u);
  EXPECT_NE(v.find("belegung")->find("1:2"), nullptr);
  EXPECT_TRUE(imLog(
      "Pravik-Vortell: W3 → Kommando Switch L auf Nolva-4AC, Anschluss W3 angelegt (Adresse 3)."));
  EXPECT_EQ(knoten(2).output, 12);
  EXPECT_EQ(knoten(2).command, 2);
  EXPECT_EQ(knoten(2).name, "W3");
  // The derivation fills the turnout's node address from the new list.
  std::optional<double> n;
  // The plan is updated after the answer has been sent, so the test looks every 25 ms, up to 200
  // times, which is 5 s.
  for (int i = 0; i < 200 && !(n = pvNode("W3")); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(n, 2);
  // Its outputs are taken now.
  pruefen({{R"({"weiche":"W3"})", 409, "auf Nolva-4AC, Anschluss W3 liegt schon ein Kommando"}});

  // The name cannot be written: the command stands, 502.
  fake_.skript(kPvName, pvNack());
  Antwort fehl = senden("POST", "/api/pravik/weiche/anlegen", R"({"weiche":"W5"})");
  EXPECT_EQ(fehl.status, 502);
  // The number in the text counts from 1: Kommando 4 is the node at address 3. The command is not
  // taken back when its name fails.
  EXPECT_TRUE(fehl.body.starts_with("Kommando 4 angelegt, Name nicht geschrieben: ")) << fehl.body;
  EXPECT_EQ(knoten(3).command, 6);
  // Connector 1 begins at the module's first output, 8.
  EXPECT_EQ(knoten(3).output, 8);
}

// Finding a free address and writing the node must be one step; if both requests searched first,
// both would find 2 and one command would overwrite the other.
TEST_F(PvWeicheAnlegen, TwoAtOnceGetTwoAddresses) {
  onlineVorgeladen();
  Antwort a, b;
  // The thread writes a and the test reads it after join, so the two do not touch it at the same
  // time.
  std::thread t([&] { a = senden("POST", "/api/pravik/weiche/anlegen", R"({"weiche":"W3"})"); });
  b = senden("POST", "/api/pravik/weiche/anlegen", R"({"weiche":"W5"})");
  t.join();
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_NE(json::numericValue(*a.json().find("adresse")),
            json::numericValue(*b.json().find("adresse")));
  const fakes::PravikModell m = fake_.modell();
  // Which request comes first is open, so the sum is checked: commands 2 and 6 must be on
  // addresses 2 and 3, in either order.
  EXPECT_EQ(m.knoten[2].command + m.knoten[3].command, 2 + 6);
}

}  // namespace
}  // namespace talvor::server
