// The aspect-name table and the state labels, the plan object names, and the turnout node
// addresses derived from the module cables with the output occupation.
#include "server/pravik/ableitung.h"

#include <gtest/gtest.h>

#include "base/json_codec.h"

namespace talvor::server {
namespace {

namespace drv = sirdal::driver;
using Namen = std::vector<std::string>;

// The check does not stop the test; after a parse error the caller goes on with whatever the value
// holds.
json::Value wert(std::string_view text) {
  json::Value v;
  auto r = json::unmarshal(text, v);
  EXPECT_TRUE(r.has_value()) << text;
  return v;
}

TEST(PvAspektNamen, AgainstTheTable) {
  // Unlisted types yield a null pointer; the helper turns it into an empty list so that the
  // comparisons need no check of their own.
  auto namen = [](int64_t t) { return pvAspektNamen(t) ? *pvAspektNamen(t) : Namen{}; };
  EXPECT_EQ(namen(1), (Namen{"Straight", "Right"}));
  EXPECT_EQ(namen(5), (Namen{"Round 2", "Straight 2", "Round 1", "Straight 1"}));
  for (int64_t t : {23, 124, 127}) EXPECT_EQ(namen(t).size(), 16u) << t;
  for (int64_t t : {8, 26, 99, 182}) EXPECT_EQ(pvAspektNamen(t), nullptr) << t;
  EXPECT_EQ(namen(56).back(), "Hilfsignal N");
  EXPECT_EQ(namen(45).back(), "Hilfssignal");
  EXPECT_EQ(namen(46)[5], "Hilfssignal");
  EXPECT_EQ(namen(105),
            (Namen{"red", "green", "yellow", "flashing yellow", "green + indicator 1",
                   "yellow + indicator 1", "green + indicator 2", "yellow + indicator 2",
                   "green + indicator 4", "yellow + indicator 4"}));
  // Every listed type holds 2 to 16 names; 99 types in all.
  int anzahl = 0;
  for (int64_t t = 0; t < 256; ++t)
    if (const Namen* n = pvAspektNamen(t)) {
      ++anzahl;
      EXPECT_GE(n->size(), 2u) << t;
      EXPECT_LE(n->size(), 16u) << t;
    }
  // The exact count catches a type added to or lost from the table; a deliberate change to the
  // table has to change this number too.
  EXPECT_EQ(anzahl, 99);
}

TEST(PvZustandWahl, LabelsAndClamp) {
  // A requested count of 0 still offers each state the type has a name for.
  auto wahl = pvZustandWahl(180, 0);
  ASSERT_EQ(wahl.size(), 2u);
  EXPECT_EQ(wahl[0], (std::pair<int64_t, std::string>{0, "Zustand 0 · Off"}));
  EXPECT_EQ(wahl[1].second, "Zustand 1 · On");
  // 20 states are asked for, but the choice is capped at 16.
  EXPECT_EQ(pvZustandWahl(23, 20).size(), 16u);
  // Beyond the type's list and for unknown types: the number alone.
  auto drei = pvZustandWahl(1, 3);
  // Type 1 has two names, so the third state, number 2, has no label to add.
  EXPECT_EQ(drei[2].second, "Zustand 2");
  EXPECT_EQ(pvZustandWahl(99, 2)[0].second, "Zustand 0");
}

TEST(PlanInstName, NameElseTypeAndId) {
  // Only a name that is a string and not blank is used. Otherwise type and id are joined: a type
  // that is not a string becomes empty, an id may be a number or a numeric string, true counts as
  // 0 and 2.6 is rounded to 3.
  struct {
    const char* roh;
    const char* name;
  } faelle[] = {
      {R"({"name": "  W3 ", "type": "turnout_left", "id": 7})", "W3"},
      {R"({"name": " ", "type": "turnout_left", "id": 7})", "turnout_left #7"},
      {R"({"type": " dkw ", "id": "12"})", "dkw #12"},
      {R"({"type": 5, "id": true})", " #0"},
      {R"({"name": 4, "type": "x", "id": 2.6})", "x #3"},
  };
  for (const auto& f : faelle) EXPECT_EQ(planInstName(wert(f.roh)), f.name) << f.roh;
}

TEST(PvModulKennung, Forms) {
  // The id is read from the right: the last part is the address, the one before it the bus, and
  // the rest the interface, which may itself contain a colon. An address of 0 or fewer than three
  // parts makes it invalid, while an empty interface or a bus that is no number (read as 0) does
  // not.
  struct {
    const char* uid;
    const char* itf;
    int64_t bus, adresse;
    bool gueltig;
  } faelle[] = {
      {"A:B:1:3", "A:B", 1, 3, true}, {"P:2:1", "P", 2, 1, true},  {"x:1:0", "x", 1, 0, false},
      {":1:3", "", 1, 3, false},      {"P:a:3", "P", 0, 3, false}, {"P:3", "", 0, 0, false},
  };
  for (const auto& f : faelle) {
    pvModulRef r = pvModulKennung(f.uid);
    EXPECT_EQ(r.gueltig, f.gueltig) << f.uid;
    // For invalid ids only the flag is a promise, so the other columns of those rows are not
    // compared.
    if (r.gueltig) {
      EXPECT_EQ(r.itf, f.itf) << f.uid;
      EXPECT_EQ(r.bus, f.bus) << f.uid;
      EXPECT_EQ(r.adresse, f.adresse) << f.uid;
    }
  }
}

drv::BusModule modul(int64_t adresse, const std::string& art, int64_t position,
                     std::optional<int64_t> span) {
  drv::BusModule m;
  m.Address = adresse, m.Kind = art, m.Name = art;
  m.Options["position"] = position;
  // Without a span the key is absent altogether, which is how a module of unknown size looks.
  if (span) m.Options["span"] = *span;
  return m;
}

pravikBus bus(int64_t nr, std::vector<drv::BusModule> live) {
  pravikBus b;
  b.Bus = nr;
  b.Live = std::move(live);
  return b;
}

// A node occupies `breite` outputs in a row from `ausgang`: knoten(6, 108, 4) covers 108 to 111.
drv::PravikNode knoten(int64_t adresse, int64_t ausgang, int64_t breite) {
  drv::PravikNode n;
  n.Address = adresse, n.Output = ausgang, n.CmdOutputs = breite, n.Name = "Weiche";
  return n;
}

// W3 (id 3) cabled to connector `port` of module 9, which is "P:2:1": position 1 on bus 2.
json::Value plan(int port, const std::string& weiche) {
  // The turnout is pasted in as raw JSON, so each case can leave out or add single keys.
  return wert(R"({"modules": [{"id": 9, "type": "nolva_ac", "uid": "P:2:1"}],
    "cables": [{"kind": "sw3", "from": {"t": "term", "id": 9, "port": )" +
              std::to_string(port) + R"(}, "to": {"t": "obj", "id": 3, "slot": "drive"}}],
    "insts": [)" +
              weiche + "]}");
}

// The closing brace is left off so that a case can append further keys such as "pvNode" before
// closing the object.
constexpr const char* kW3 = R"({"id": 3, "name": "W3", "type": "turnout_left", "swProto": "pv",
                                 "swInterfaceId": "P")";

TEST(PvWeichenAdressen, Cases) {
  // Interface "P", bus 2 and module address 1 must match the uid "P:2:1" in plan(), or the cable
  // leads to no known module.
  pravikBoardsTabelle boards{{"P", {bus(2, {modul(1, "Nolva-4AC", 1, 8)})}}};
  // The module at position 1 starts at output 108, and each connector takes two outputs. Port 2
  // therefore means 108 + 2 = 110, the module's third output, while port 5 means 116, just past
  // the span of 8 that ends at 115. A node from 108 over 4 covers 110, one over 2 ends at 109 and
  // misses it. The plan stores the node address (4), whereas the message shows the command address
  // one higher (5).
  struct fall {
    const char* was;
    int port;
    std::string weiche;
    std::vector<drv::PravikNode> nodes;
    std::optional<double> pvNode;  // afterwards; none: no key
    Namen aenderungen;
    size_t leer;
  } faelle[] = {
      {"node at 110",
       2,
       std::string(kW3) + "}",
       {knoten(4, 110, 1)},
       4,
       {"W3 → Kommando-Adresse 5 auf Nolva-4AC, Anschluss W2 (Ausgang 3)"},
       0},
      {"node from 108 over 4",
       2,
       std::string(kW3) + "}",
       {knoten(6, 108, 4)},
       6,
       {"W3 → Kommando-Adresse 7 auf Nolva-4AC, Anschluss W2 (Ausgang 3)"},
       0},
      {"node from 108 over 2", 2, std::string(kW3) + "}", {knoten(6, 108, 2)}, std::nullopt, {}, 1},
      {"already right", 2, std::string(kW3) + R"(, "pvNode": 4})", {knoten(4, 110, 1)}, 4, {}, 0},
      {"empty interface",
       2,
       R"({"id": 3, "name": "W3", "swProto": "pv", "pvNode": 4})",
       {knoten(4, 110, 1)},
       4,
       {"W3 → Schalt-Zentrale P"},
       0},
      {"beyond the span",
       5,
       std::string(kW3) + R"(, "pvNode": 4})",
       {knoten(4, 116, 1)},
       std::nullopt,
       {"W3: Kommando-Adresse entfernt, auf Nolva-4AC, Anschluss W5 (Ausgang 9) liegt keines "
        "mehr"},
       1},
      {"not a node turnout",
       2,
       R"({"id": 3, "name": "W3", "swProto": "dcc", "swInterfaceId": "P"})",
       {knoten(4, 110, 1)},
       std::nullopt,
       {},
       0},
      {"port 0", 0, std::string(kW3) + "}", {knoten(4, 110, 1)}, std::nullopt, {}, 0},
  };
  for (fall& f : faelle) {
    // Built anew for each case, because the derivation changes the plan in place.
    json::Value m = plan(f.port, f.weiche);
    pvAbleitung a = pvWeichenAdressen(m, boards, {{"P", f.nodes}});
    EXPECT_EQ(a.aenderungen, f.aenderungen) << f.was;
    // Stops the test on a wrong count, so that reading the first note further down cannot run past
    // the end.
    ASSERT_EQ(a.leer.size(), f.leer) << f.was;
    const json::Value& w = m["insts"].asArray()[0];
    const json::Value* pv = w.find("pvNode");
    // Checks that the key itself is gone; a leftover null or 0 would still count as present.
    EXPECT_EQ(pv != nullptr, f.pvNode.has_value()) << f.was;
    if (pv != nullptr && f.pvNode) {
      EXPECT_EQ(pv->asNumber(), *f.pvNode) << f.was;
    }
    if (f.leer == 1) {
      EXPECT_EQ(a.leer[0].itf, "P");
      EXPECT_EQ(a.leer[0].id, "3");
      EXPECT_TRUE(a.leer[0].text.starts_with("W3 hängt per Kabel an Nolva-4AC, Anschluss W"))
          << a.leer[0].text;
      EXPECT_TRUE(a.leer[0].text.ends_with("Kommando in der Operatoransicht anlegen.")) << f.was;
    }
  }
  // Without the device's node list nothing changes, and no note either.
  json::Value m = plan(2, std::string(kW3) + "}");
  // An interface missing from the node map is unknown, which differs from a device whose nodes do
  // not cover the output: only the latter produces a note.
  pvAbleitung a = pvWeichenAdressen(m, boards, {});
  EXPECT_TRUE(a.aenderungen.empty());
  EXPECT_TRUE(a.leer.empty());
  // Applying the derived values once more finds nothing.
  m = plan(2, std::string(kW3) + "}");
  // The first pass writes the address into the plan, so the second must report no change;
  // otherwise each run would announce the same turnouts again.
  pvWeichenAdressen(m, boards, {{"P", {knoten(4, 110, 1)}}});
  EXPECT_TRUE(pvWeichenAdressen(m, boards, {{"P", {knoten(4, 110, 1)}}}).aenderungen.empty());
}

TEST(PvBelegung, OneEntryPerOutput) {
  std::vector<pravikBus> buses{
      bus(1, {modul(1, "Sekta-16FL", 0, 4), modul(2, "X", 1, std::nullopt)}),
      bus(2, {modul(3, "Nolva-4AC", 1, 2)})};
  // Two outputs wide from output 1, so the same node must fill both index 1 and index 2 of the
  // first module.
  drv::PravikNode breit = knoten(7, 1, 2);
  breit.Name = "Weiche", breit.FreeName = "W3";
  // The nodes carry no bus; the output number alone finds the module. 109 belongs to position 1,
  // which starts at 108, and so becomes index 1 of module 3 on bus 2.
  auto tab = pvBelegung(buses, {knoten(2, 0, 1), breit, knoten(5, 109, 1)});
  ASSERT_EQ(tab.size(), 2u);  // module 2 has no span
  // The key is bus and module address, and the list has one place per output of the span, free
  // ones included.
  const auto& m1 = tab.at("1:1");
  ASSERT_EQ(m1.size(), 4u);
  EXPECT_EQ(m1[0]->Adresse, 2);
  EXPECT_EQ(m1[1]->Adresse, 7);
  // The free name is shown as the name, while the node's own name remains the command.
  EXPECT_EQ(m1[2]->Name, "W3");
  EXPECT_FALSE(m1[3].has_value());
  const auto& m3 = tab.at("2:3");
  EXPECT_FALSE(m3[0].has_value());
  EXPECT_EQ(m3[1]->Adresse, 5);
  // A free output is written as null so that the positions in the array still match the outputs,
  // and "name" is left out where a node has no free name.
  EXPECT_EQ(std::string(json::marshal(m1).value()),
            R"([{"adresse":2,"kommando":"Weiche"},{"adresse":7,"kommando":"Weiche","name":"W3"},)"
            R"({"adresse":7,"kommando":"Weiche","name":"W3"},null])");
}

}  // namespace
}  // namespace talvor::server
