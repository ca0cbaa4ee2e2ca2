// The node inspector's routes over real HTTP against the fake switching controller on
// loopback: bus overview and scan with the boards cache, the node list with tiles and output
// occupation, the catalogue, the bare states, and switching through the lock gate (the fake's
// packet log shows what reached the device).
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "server/logbuch/logbuch.h"
#include "server/pravik/pravik.h"
#include "server/pravik/pravik_server.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// These bytes pick entries out of the fake's packet log through gesendet(), and kScan and kKonfig
// also name the commands a test lets the fake refuse.
constexpr uint8_t kScan = 0x63, kKonfig = 0x64, kKatalog = 0x61, kSchalten = 0x6C;

// The refusal takes effect from the moment it is passed to skript(), so its place before or after
// los() decides whether going online already meets it.
fakes::DravoSkript nack() {
  fakes::DravoSkript s;
  s.nack = true;
  return s;
}

// The argument has to be a finished JSON object with its closing brace, as only the array and the
// plan are closed here.
std::string planMit(std::string_view weiche) {
  return std::string(R"({"settings":{"weichenBeimVerbinden":"nicht"},"insts":[)") +
         std::string(weiche) + "]}";
}
// The object is left open on purpose: los() appends either a plain brace or further members such
// as a festState with their own brace.
constexpr std::string_view kW3 =
    R"({"id":"W3","name":"W3","type":"turnoutL","px":0,"py":0,"rot":0,"swProto":"pv",
        "swInterfaceId":"P","pvNode":3)";

// Nothing starts in SetUp: a test calls los() itself, so that it can script refusals or change the
// model before the server goes online.
class PvInspektor : public PravikServerTest {
 protected:
  // A failed ASSERT in here leaves only los(), not the calling test, which then runs on and fails
  // further down.
  void los(std::string_view weicheExtra = "}",
           const std::function<void(fakes::PravikModell&)>& anders = {}) {
    fake_.mitModell([&](fakes::PravikModell& m) {
      // The first value is the output, the second the number of the catalogue entry, the fourth
      // the state. With eight outputs to a module, output 10 lies in the second module of bus 1
      // (8..15) and output 20 of node 4 in the third (16..23).
      m.knoten[3] = {10, 1, 25, 0, "W3"};
      m.knoten[4] = {20, 1, 25, 1, "X"};
      // The only entry has number 1, which both nodes refer to. It names two aspects, 0 and 1, so
      // the tests can use state 2 as one that W3 does not have.
      m.katalog = {{1, 2, 1, 0, "Weiche|gerade|rechts"}};
      m.busse[0].live = m.busse[0].gespeichert = {0x90, 0x90, 0x90};
      // Bus 2: three one-byte modules, then a two-byte module at position 3.
      m.busse[1].live = m.busse[1].gespeichert = {0x90, 0x90, 0x90, 0x00, 0x80};
      // This runs after the defaults so that a test can override them; the check is needed because
      // calling an empty std::function throws.
      if (anders) anders(m);
    });
    ServerUmgebung u = umgebung();
    u.prozessLog = [this](std::string_view zeile) {
      // The server may log from its own threads while the test is searching, so writing and
      // reading share this lock.
      std::lock_guard lock(logMu_);
      log_.emplace_back(zeile);
    };
    starten(planMit(std::string(kW3) + std::string(weicheExtra)), std::move(u));
    onlineVorgeladen();
    // The line is looked up once without waiting, so onlineVorgeladen() must not return before the
    // preload has logged it.
    ASSERT_TRUE(imLog("Pravik-Vortell P: Kommandoliste beim Verbinden gelesen ("));
  }
  // Polls for at most 200 × 50 ms = 10 s; the lookup after the loop decides, so a line that
  // arrives during the last pause still counts.
  bool warte(std::string_view teil) {
    for (int i = 0; i < 200 && !imLog(teil); ++i) std::this_thread::sleep_for(50ms);
    return imLog(teil);
  }
  // Takes logMu_ itself, and std::mutex is not recursive: a caller that already holds the lock
  // must search log_ directly.
  bool imLog(std::string_view teil) {
    std::lock_guard lock(logMu_);
    for (const std::string& z : log_)
      if (z.find(teil) != std::string::npos) return true;
    return false;
  }
  // The count runs over the whole log of the fake, including what going online sent, so tests that
  // look at one request compare it with an earlier count.
  size_t gesendet(uint8_t cmd) const { return fake_.anfragen(cmd).size(); }
  // The catalogue is read from the device once, then answered from the cache.
  void katalogEinmal(int64_t anzahl) {
    // Counted before the first request, so that reads made while connecting do not disturb the
    // comparison at the end.
    const size_t ab = gesendet(kKatalog);
    Antwort k1 = senden("GET", "/api/pravik/commands?id=P");
    ASSERT_EQ(k1.status, 200) << k1.body;
    EXPECT_EQ(json::numericValue(*k1.json().find("count")), anzahl);
    EXPECT_EQ(senden("GET", "/api/pravik/commands?id=P").body, k1.body);
    EXPECT_EQ(gesendet(kKatalog), ab + 1);
  }

  std::mutex logMu_;
  std::vector<std::string> log_;
};

TEST_F(PvInspektor, BoardsScanAndCache) {
  // Scripted before los(), so the lengths 12 and 48 and the fast flags expected below are what the
  // overview reports when this command is refused.
  fake_.skript(kKonfig, nack());
  los();
  // The preload scanned both buses; the overview answers from the cache.
  EXPECT_EQ(gesendet(kScan), 2u);
  Antwort a = senden("GET", "/api/pravik/boards?id=P");
  ASSERT_EQ(a.status, 200) << a.body;
  // Kept in a named variable because find() hands out pointers into the value, which must outlive
  // the checks on the buses.
  const json::Value v = a.json();
  const auto& buses = v.find("buses")->asArray();
  ASSERT_EQ(buses.size(), 2u);
  EXPECT_TRUE(buses[0].find("fast")->asBool());
  EXPECT_EQ(json::numericValue(*buses[0].find("maxLen")), 12);
  EXPECT_FALSE(buses[1].find("fast")->asBool());
  EXPECT_EQ(json::numericValue(*buses[1].find("maxLen")), 48);
  EXPECT_EQ(buses[0].find("live")->asArray().size(), 3u);
  EXPECT_EQ(gesendet(kScan), 2u);
  // The state reply carries the cache.
  const json::Value st = senden("GET", "/api/state").json();
  ASSERT_NE(st.find("pravikBoards"), nullptr);
  EXPECT_NE(st.find("pravikBoards")->find("P"), nullptr);

  // One bus with the other cached; "force" only for exactly "1".
  struct {
    const char* query;
    std::vector<std::pair<uint8_t, uint8_t>> gefragt;  // bus, rescan flag
  } faelle[] = {
      {"bus=2&force=true", {{2, 0}}},
      {"bus=2&force=1", {{2, 1}}},
      {"force=0", {{1, 0}, {2, 0}}},
  };
  // For "bus=2&force=true" exactly one new packet with the bytes 2 and 0 must appear, since "true"
  // does not count as "1". Without a bus, two packets are due, bus 1 before bus 2.
  for (const auto& f : faelle) {
    const size_t ab = gesendet(kScan);
    Antwort s = senden("POST", std::string("/api/pravik/scan?id=P&") + f.query);
    ASSERT_EQ(s.status, 200) << f.query << s.body;
    std::vector<std::string> an = fake_.anfragen(kScan);
    // Has to be an ASSERT: the loop below indexes the new packets and would run past the end if
    // one were absent.
    ASSERT_EQ(an.size() - ab, f.gefragt.size()) << f.query;
    for (size_t i = 0; i < f.gefragt.size(); ++i) {
      EXPECT_EQ(static_cast<uint8_t>(an[ab + i][0]), f.gefragt[i].first) << f.query;
      EXPECT_EQ(static_cast<uint8_t>(an[ab + i][1]), f.gefragt[i].second) << f.query;
    }
  }
  Antwort get = senden("GET", "/api/pravik/scan?id=P");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "Methode nicht erlaubt\n");

  // Scripted only now, so that the scans above were still answered. The request names no bus,
  // which the log line shows as bus=0.
  fake_.skript(kScan, nack());
  Antwort fehl = senden("POST", "/api/pravik/scan?id=P&force=1");
  EXPECT_EQ(fehl.status, 504) << fehl.body;
  EXPECT_TRUE(imLog("Pravik Bus-Scan (P, force=true, bus=0) fehlgeschlagen: "));
}

TEST_F(PvInspektor, NodeListTilesOccupationCatalogueStates) {
  los();
  ASSERT_EQ(senden("POST", "/api/pravik/scan?id=P").status, 200);
  // With "fresh=ja" the list comes from the device, and the reply then has no "cached" member at
  // all, not one set to false.
  Antwort a = senden("GET", "/api/pravik/nodeconfig?id=P&fresh=ja");
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value v = a.json();
  EXPECT_EQ(v.find("cached"), nullptr);
  bool w3 = false;
  for (const json::Value& k : v.find("nodes")->asArray()) {
    // Both lock members must be there for each node, also for one that no lock holds.
    ASSERT_NE(k.find("sperre"), nullptr);
    ASSERT_NE(k.find("sperreArt"), nullptr);
    if (json::numericValue(*k.find("address")) == 3) w3 = true;
  }
  EXPECT_TRUE(w3);
  const json::Value* bel = v.find("belegung");
  ASSERT_NE(bel, nullptr);
  // The key is the bus and the module's place counted from 1, so "1:2" is the module at position
  // 1.
  const json::Value* m1 = bel->find("1:2");  // outputs 8..15: node 3 at 10
  ASSERT_NE(m1, nullptr) << a.body;
  ASSERT_EQ(m1->asArray().size(), 8u);
  // Output 8 has no node and is therefore null; node 3 at output 10 stands at index 10 − 8 = 2.
  EXPECT_TRUE(m1->asArray()[0].isNull());
  EXPECT_EQ(json::numericValue(*m1->asArray()[2].find("adresse")), 3);
  const json::Value* m4 = bel->find("2:4");  // position 3 on bus 2, span 16: outputs 124..139
  ASSERT_NE(m4, nullptr) << a.body;
  // The two-byte module has 2 × 8 = 16 slots. Three one-byte modules lie before it, so its start
  // at 124 means that bus 2 begins at output 124 − 3 × 8 = 100.
  EXPECT_EQ(m4->asArray().size(), 16u);

  Antwort zweit = senden("GET", "/api/pravik/nodeconfig?id=P");
  EXPECT_TRUE(zweit.json().find("cached")->asBool()) << zweit.body;

  katalogEinmal(1);

  Antwort n = senden("GET", "/api/pravik/nodes?id=P");
  ASSERT_EQ(n.status, 200) << n.body;
  const json::Value nv = n.json();
  const auto& states = nv.find("nodes")->asArray();
  // The states are listed by address from 0, so more than four entries are needed before index 4
  // may be read.
  ASSERT_GT(states.size(), 4u);
  EXPECT_EQ(json::numericValue(*states[0].find("address")), 0);
  EXPECT_EQ(json::numericValue(*states[4].find("address")), 4);
  EXPECT_EQ(json::numericValue(*states[4].find("state")), 1);
}

// If an empty list were taken for "not read yet", the second request would ask the device again
// and katalogEinmal() would count two packets.
TEST_F(PvInspektor, AnEmptyCatalogueIsCachedToo) {
  los("}", [](fakes::PravikModell& m) { m.katalog.clear(); });
  katalogEinmal(0);
}

// Malformed values are answered with 400 before anything is sent. Text that is no number is quoted
// in the reply, a number out of range comes with its limits, and an absent address is treated as
// an empty one.
TEST_F(PvInspektor, SwitchRefusesMalformedInputAndSwitches) {
  los();
  struct {
    const char* query;
    const char* text;
  } faelle[] = {
      {"addr=abc&state=1", "ungültige Knoten-Adresse „abc“\n"},
      {"state=1", "ungültige Knoten-Adresse „“\n"},
      {"addr=3&state=x", "ungültiger Zustand „x“\n"},
      {"addr=3&state=16", "ungültiger Zustand 16 (0..15)\n"},
      {"addr=256&state=0", "ungültige Knoten-Adresse 256 (0..255)\n"},
  };
  for (const auto& f : faelle) {
    Antwort a = senden("POST", std::string("/api/pravik/switch?id=P&") + f.query);
    EXPECT_EQ(a.status, 400) << f.query;
    EXPECT_EQ(a.body, f.text) << f.query;
  }
  EXPECT_EQ(gesendet(kSchalten), 0u);
  EXPECT_EQ(senden("GET", "/api/pravik/switch?id=P&addr=4&state=0").status, 405);

  // Ensures that the node list is cached, so that the empty cache at the end can only come from
  // the switching.
  ASSERT_EQ(senden("GET", "/api/pravik/nodeconfig?id=P").status, 200);
  Antwort a = senden("POST", "/api/pravik/switch?id=P&addr=4&state=0&erzwingen=TRUE");
  ASSERT_EQ(a.status, 200) << a.body;
  // No turnout of the plan sits on node 4, so there is no lock to override and the reply does not
  // speak of forcing.
  EXPECT_EQ(a.json().find("erzwungen"), nullptr);
  EXPECT_EQ(gesendet(kSchalten), 1u);
  // The model starts node 4 at state 1, so 0 shows that the command took effect on the device.
  EXPECT_EQ(fake_.modell().knoten[4].state, 0);
  EXPECT_TRUE(imLog("Pravik geschaltet (P): Knoten 4 → Zustand 0"));
  EXPECT_FALSE(server_->pravik().pravikNodesCacheLesen("P").has_value());
}

// The lock sentence serves as the key for forcing: the client sends back the reason it was shown,
// and the server switches only if that is still the reason in force.
TEST_F(PvInspektor, FixedTurnoutIsRefusedThenForced) {
  los(R"(,"festState":0})");
  const std::string satz =
      "W3 ist festgelegt — nicht schaltbar. Aufheben: Bearbeiten → Weiche → „Festgelegt“.";
  Antwort a = senden("POST", "/api/pravik/switch?id=P&addr=3&state=1");
  ASSERT_EQ(a.status, 409) << a.body;
  json::Value v = a.json();
  EXPECT_FALSE(v.find("ok")->asBool());
  EXPECT_EQ(v.find("code")->asString(), "turnout_fixed");
  EXPECT_EQ(v.find("message")->asString(), satz);
  EXPECT_EQ(v.find("sperreArt")->asString(), "festgelegt");
  ASSERT_EQ(v.find("saetze")->asArray().size(), 1u);
  EXPECT_EQ(v.find("saetze")->asArray()[0].asString(), satz);
  EXPECT_TRUE(v.find("erzwingbar")->asBool());
  // The refusal comes from the lock gate, before any packet is sent.
  EXPECT_EQ(gesendet(kSchalten), 0u);

  // The tile shows the sentence.
  Antwort nc = senden("GET", "/api/pravik/nodeconfig?id=P");
  const json::Value kacheln = nc.json();
  bool gezeigt = false;
  for (const json::Value& k : kacheln.find("nodes")->asArray())
    if (json::numericValue(*k.find("address")) == 3)
      gezeigt =
          k.find("sperre")->asString() == satz && k.find("sperreArt")->asString() == "festgelegt";
  EXPECT_TRUE(gezeigt) << nc.body;

  // A reason that differs is refused; the right one switches.
  Antwort anders =
      senden("POST", "/api/pravik/switch?id=P&addr=3&state=1&erzwingen=1&grund=anders");
  // Forcing alone is not enough: a reason other than the current one gets its own code, so the
  // client can tell that the lock has changed.
  EXPECT_EQ(anders.status, 409);
  EXPECT_EQ(anders.json().find("code")->asString(), "turnout_lock_changed");
  EXPECT_EQ(gesendet(kSchalten), 0u);

  std::string grund;
  // Each byte is percent-encoded: a space becomes %20 and the dash %E2%80%94. The unsigned type
  // keeps bytes above 127 from turning negative when they are formatted.
  for (unsigned char c : satz) grund += base::sprintf("%%%02X", c);
  Antwort f = senden("POST", "/api/pravik/switch?id=P&addr=3&state=1&erzwingen=1&grund=" + grund);
  ASSERT_EQ(f.status, 200) << f.body;
  v = f.json();
  EXPECT_TRUE(v.find("erzwungen")->asBool());
  EXPECT_EQ(v.find("weiche")->asString(), "W3");
  EXPECT_EQ(v.find("sperreArt")->asString(), "festgelegt");
  EXPECT_EQ(v.find("betroffen")->asArray().size(), 0u);
  EXPECT_EQ(gesendet(kSchalten), 1u);
  EXPECT_TRUE(imLog("W3 von Hand im PV-Bus-Editor erzwungen — " + satz));

  // An aspect that is no position of W3.
  Antwort art = senden("POST", "/api/pravik/switch?id=P&addr=3&state=2");
  // State 2 is no position of W3 either, but the fixed lock is reported first; the next test gets
  // the other code for the same request without the lock.
  EXPECT_EQ(art.status, 409);
  EXPECT_EQ(art.json().find("code")->asString(), "turnout_fixed");
}

TEST_F(PvInspektor, AspectThatIsNoPosition) {
  los();
  Antwort art = senden("POST", "/api/pravik/switch?id=P&addr=3&state=2");
  ASSERT_EQ(art.status, 409) << art.body;
  EXPECT_EQ(art.json().find("code")->asString(), "turnout_article");
  EXPECT_EQ(art.json().find("message")->asString(),
            "Zustand 2 ist keine Lage von „W3“ — bitte über die Artikel-Karte oder das Gleisbild "
            "schalten.");
  EXPECT_EQ(gesendet(kSchalten), 0u);
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

// W3 is cabled to connector 2 of the second module on bus 2 (position 1): output 110.
constexpr std::string_view kKabelPlan =
    R"({"settings":{"weichenBeimVerbinden":"nicht"},
 "modules":[{"id":"m1","type":"nolva_ac","uid":"P:2:2"}],
 "cables":[{"kind":"sw3","from":{"t":"term","id":"m1","port":2},
            "to":{"t":"obj","id":"W3","slot":"drive"}}],
 "insts":[{"id":"W3","name":"W3","type":"turnoutL","px":0,"py":0,"rot":0,"swProto":"pv"}]})";

// Does not use los(), because W3 must start without an interface and a node number for the
// derivation to have something to find.
class PvAbleitungLauf : public PvInspektor {};

TEST_F(PvAbleitungLauf, PreloadDerivesTheAddressOnce) {
  fake_.mitModell([](fakes::PravikModell& m) {
    // The uid P:2:2 is the second module on bus 2, outputs 108 to 115, and connector 2 begins at
    // its third output, 110. Node 4 has that output and so becomes W3's node.
    m.knoten[4] = {110, 1, 25, 0, "W3"};
    m.katalog = {{1, 2, 1, 0, "Weiche|gerade|rechts"}};
    m.busse[1].live = m.busse[1].gespeichert = {0x90, 0x90};
  });
  ServerUmgebung u = umgebung();
  u.prozessLog = [this](std::string_view zeile) {
    std::lock_guard lock(logMu_);
    log_.emplace_back(zeile);
  };
  starten(kKabelPlan, std::move(u));
  ASSERT_EQ(senden("POST", "/api/hardware/online").status, 200);
  EXPECT_TRUE(warte("Pravik-Vortell P: Kommandoliste beim Verbinden gelesen ("));
  ASSERT_TRUE(
      warte("Pravik-Vortell: W3 → Schalt-Zentrale P; W3 → Kommando-Adresse 5 auf "
            "Nolva-4AC, Anschluss W2 (Ausgang 3) — aus den Operator-Kabeln, der Sirdal "
            "hat es in den Gleisplan geschrieben (Revision "));
  Antwort plan = senden("GET", "/api/trackplan");
  // The plan stores the node number 4 counted from 0, while the log line above shows the same node
  // as command address 5.
  EXPECT_NE(plan.body.find(R"("pvNode":4)"), std::string::npos) << plan.body;
  EXPECT_TRUE(server_->pravik().cachedPravikBoards("P").has_value());
  // The revision's own pass finds nothing more.
  std::this_thread::sleep_for(500ms);
  std::lock_guard lock(logMu_);
  int zeilen = 0;
  for (const std::string& z : log_)
    zeilen += z.find("aus den Operator-Kabeln") != std::string::npos;
  // Writing the address makes a new revision, which is checked again; a second line would mean
  // that the derivation answers its own change.
  EXPECT_EQ(zeilen, 1);
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

constexpr uint8_t kKnotenSchreiben = 0x67, kBusSet = 0x69;

// Bus 1 holds three modules at positions 0, 1, 2; node 3 sits at output 10 (the second), node 4
// at output 20 (the third). Swapping those two moves each node by the difference.
constexpr std::string_view kTausch = R"({"id":"P","bus":1,"mapped":[[0,0],[1,2],[2,1]]})";

TEST_F(PvInspektor, ApplyRefusals) {
  los();
  Antwort kaputt = senden("POST", "/api/pravik/bus/apply", "{");
  EXPECT_EQ(kaputt.status, 400);
  EXPECT_TRUE(kaputt.body.starts_with("ungültige Anfrage: ")) << kaputt.body;
  Antwort unbekannt = senden("POST", "/api/pravik/bus/apply", R"({"id":"P","bus":3})");
  EXPECT_EQ(unbekannt.status, 400);
  EXPECT_EQ(unbekannt.body, "Bus unbekannt — erst die Busübersicht laden\n");
  EXPECT_EQ(senden("GET", "/api/pravik/bus/apply").status, 405);
  // Neither the broken body nor the unknown bus may lead to a write of a node or of the bus.
  EXPECT_EQ(gesendet(kKnotenSchreiben) + gesendet(kBusSet), 0u);

  // A refused node move ends the apply; the boards keep the scan from before.
  fake_.skript(kKnotenSchreiben, nack());
  const std::string vorher = senden("GET", "/api/pravik/boards?id=P").body;
  Antwort fehl = senden("POST", "/api/pravik/bus/apply", kTausch);
  EXPECT_EQ(fehl.status, 502);
  // Node 3 goes from position 1 to 2, so its output rises by 8 from 10 to 18. It is the first real
  // move, as the pair [0,0] changes nothing.
  EXPECT_TRUE(fehl.body.starts_with("Knoten umhängen (Adr 3 → Ausgang 18): ")) << fehl.body;
  // Nodes are moved before the bus is written, so a refused move leaves the bus layout untouched.
  EXPECT_EQ(gesendet(kBusSet), 0u);
  EXPECT_EQ(senden("GET", "/api/pravik/boards?id=P").body, vorher);
  // The node cache is dropped on failure as well, so the next list is read from the device.
  EXPECT_FALSE(server_->pravik().pravikNodesCacheLesen("P").has_value());
}

TEST_F(PvInspektor, ApplySwapMovesNodesAndOneApplyAtATime) {
  los();
  // Written by the thread below and therefore read only after the join.
  Antwort erste;
  std::thread lauf([&] { erste = senden("POST", "/api/pravik/bus/apply", kTausch); });
  // The first apply waits 2 s after its bus write; a second one meanwhile is refused.
  for (int i = 0; i < 100 && gesendet(kBusSet) == 0; ++i) std::this_thread::sleep_for(20ms);
  // The bus write follows the node moves, so both moves are already in this count and any further
  // one would come from the second request.
  const size_t geschrieben = gesendet(kKnotenSchreiben);
  Antwort zweite = senden("POST", "/api/pravik/bus/apply", kTausch);
  // Joined before the first ASSERT: leaving the test with a thread still joinable would end the
  // whole process.
  lauf.join();
  EXPECT_EQ(zweite.status, 409);
  EXPECT_EQ(zweite.body,
            "Buskonfiguration wird gerade angewendet — bitte warten und die Busübersicht neu "
            "laden.\n");
  EXPECT_EQ(gesendet(kKnotenSchreiben), geschrieben);

  ASSERT_EQ(erste.status, 200) << erste.body;
  EXPECT_EQ(gesendet(kKnotenSchreiben), 2u);  // the pair at the same place writes nothing
  EXPECT_EQ(gesendet(kBusSet), 1u);
  const fakes::PravikModell m = fake_.modell();
  // One position is eight outputs: node 3 moves from 10 up to 18 and node 4 from 20 down to 12.
  EXPECT_EQ(m.knoten[3].output, 18);
  EXPECT_EQ(m.knoten[4].output, 12);
  // All three pairs count as assigned, although only two of them moved a node.
  EXPECT_TRUE(
      imLog("Pravik Buskonfiguration angewendet (P, Bus 1): 3 zugeordnet, 0 neu, 0 entfernt."));
  EXPECT_FALSE(server_->pravik().pravikNodesCacheLesen("P").has_value());
}

}  // namespace
}  // namespace talvor::server
