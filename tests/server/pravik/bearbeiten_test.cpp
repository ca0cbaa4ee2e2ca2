// Editing a node device's table and its modules over real HTTP against the fake switching
// controller on loopback: place, update, move and delete one node, clear and import a module's
// run of outputs, the per-output dimming and a module's name. The fake's model shows what
// reached the device, its packet log what was sent.
#include <gtest/gtest.h>

#include "server/pravik/bearbeiten_fixture.h"

namespace talvor::server {
namespace {

// Command type 1 takes one output, 5 three; the catalogue is cached only once asked for.
void knotenTafel(fakes::PravikModell& m) {
  m.katalog = {{1, 2, 1, 0, "Weiche|gerade|rechts"}, {5, 4, 3, 0, "DKW"}};
  m.knoten[0] = {10, 1, 0, 0, "A"};
  m.knoten[1] = {11, 1, 0, 0, "B"};
  m.knoten[3] = {20, 5, 0, 0, "D"};
  m.knoten[5] = {30, 1, 0, 0, "F"};
  m.dimm.assign(64, 30);
}

class PvKnotenBearbeiten : public PvBearbeitenTest {
 protected:
  void SetUp() override { los(knotenTafel); }
};

TEST_F(PvKnotenBearbeiten, PlaceTakesTheLowestFreeAddressOnAFreeRange) {
  struct Fall {
    const char* query;
    int status;
    const char* text;  // the refusal, or the address chosen
  };
  const auto pruefen = [&](const std::vector<Fall>& faelle) {
    for (const Fall& f : faelle) {
      SCOPED_TRACE(f.query);
      const size_t vorher = gesendet(kPvKnotenSchreiben);
      Antwort a = senden("POST", std::string("/api/pravik/node/place?id=P&") + f.query);
      ASSERT_EQ(a.status, f.status) << a.body;
      if (f.status != 200) {
        EXPECT_EQ(a.body, std::string(f.text) + "\n");
        EXPECT_EQ(gesendet(kPvKnotenSchreiben), vorher);
        continue;
      }
      EXPECT_EQ(json::numericValue(*a.json().find("address")), std::stoi(f.text));
      EXPECT_EQ(gesendet(kPvKnotenSchreiben), vorher + 1);
      EXPECT_FALSE(gecacht());
      listeLesen();
    }
  };
  const char* kUngueltig = "ungültige Platzierung";
  // Without a cached catalogue the three-output node at 20 is one output wide.
  pruefen({{"out=40&handler=1", 200, "2"},
           {"out=22&handler=1", 200, "4"},
           {"out=0&handler=0", 400, kUngueltig},
           {"out=0&handler=256", 400, kUngueltig},
           {"out=-1&handler=1", 400, kUngueltig},
           {"out=vierzig&handler=1", 400, kUngueltig},
           {"out=41&handler=eins", 400, kUngueltig}});
  EXPECT_TRUE(imLog("Pravik Kommando 1 auf Ausgang 40 gelegt (Adresse 2)."));
  EXPECT_EQ(knoten(2).output, 40);
  EXPECT_EQ(knoten(2).command, 1);
  EXPECT_EQ(knoten(2).delay, 0);
  katalogLesen();
  pruefen({{"out=21&handler=1", 409,
            "Die Ziel-Ausgänge sind belegt — bitte einen freien Bereich wählen."},
           {"out=18&handler=5", 409,
            "Die Ziel-Ausgänge sind belegt — bitte einen freien Bereich wählen."},
           {"out=17&handler=5", 200, "6"}});

  fake_.mitModell([](fakes::PravikModell& m) {
    for (int i = 0; i < 256; ++i)
      if (m.knoten[static_cast<size_t>(i)].command == 0)
        m.knoten[static_cast<size_t>(i)] = {1000 + i, 1, 0, 0, ""};
  });
  pruefen({{"out=900&handler=1", 409, "Keine freie Adresse mehr (alle 256 belegt)."}});
}

TEST_F(PvKnotenBearbeiten, UpdateChecksFirstAndWritesTheNewAddressBeforeEmptyingTheOld) {
  katalogLesen();
  struct Fall {
    const char* body;
    int status;
    const char* text;
  };
  for (const Fall& f : std::vector<Fall>{
           {R"({"id":"P","addr":0,"newAddr":0,"handler":5})", 409,
            "Der neue Kommandotyp überlappt einen Nachbarn — bitte erst Platz schaffen."},
           {R"({"id":"P","addr":0,"newAddr":5,"handler":1})", 409, "Adresse 6 ist bereits belegt."},
           {R"({"id":"P","addr":0,"newAddr":0,"handler":1,"delayRaw":256})", 400,
            "ungültige Werte"},
           {R"({"id":"P","addr":0,"newAddr":0,"handler":0})", 400, "ungültige Werte"},
           {R"({"id":"P","addr":0,"newAddr":-1,"handler":1})", 400, "ungültige Werte"},
           {R"({"id":"P","addr":9,"newAddr":9,"handler":1})", 400, "Knoten unbekannt"},
       }) {
    SCOPED_TRACE(f.body);
    const size_t vorher = gesendet(kPvKnotenSchreiben) + gesendet(kPvName);
    Antwort a = senden("POST", "/api/pravik/node/update", f.body);
    EXPECT_EQ(a.status, f.status);
    EXPECT_EQ(a.body, std::string(f.text) + "\n");
    EXPECT_EQ(gesendet(kPvKnotenSchreiben) + gesendet(kPvName), vorher);
  }
  EXPECT_TRUE(gecacht());

  // The same address: configuration and name there, nothing emptied; a blank name clears.
  Antwort gleich = senden("POST", "/api/pravik/node/update",
                          R"({"id":"P","addr":0,"newAddr":0,"handler":1,"delayRaw":7,)"
                          R"("name":" Hbf "})");
  ASSERT_EQ(gleich.status, 200) << gleich.body;
  EXPECT_EQ(json::numericValue(*gleich.json().find("address")), 0);
  EXPECT_EQ(fake_.anfragen(kPvKnotenSchreiben).size(), 1u);
  EXPECT_EQ(knoten(0).delay, 7);
  EXPECT_EQ(knoten(0).name, "Hbf");
  EXPECT_TRUE(imLog("Pravik Knoten Adr 0 aktualisiert (Handler 1, Delay 7, Adr→0)."));
  ASSERT_EQ(senden("POST", "/api/pravik/node/update",
                   R"({"id":"P","addr":0,"newAddr":0,"handler":1,"name":"   "})")
                .status,
            200);
  EXPECT_EQ(knoten(0).name, "");

  // To a new address: written there, then the old one emptied.
  ASSERT_EQ(senden("POST", "/api/pravik/node/update",
                   R"({"id":"P","addr":0,"newAddr":9,"handler":1,"name":"Neu"})")
                .status,
            200);
  EXPECT_EQ(knoten(9).output, 10);
  EXPECT_EQ(knoten(9).name, "Neu");
  EXPECT_EQ(knoten(0).command, 0);
  EXPECT_EQ(knoten(0).name, "");

  // A failing name write after the node was written: 502, the node is still on the device at
  // its old address, the cache is dropped once.
  listeLesen();
  fake_.skript(kPvName, pvNack());
  const int64_t vorher = verworfen();
  Antwort fehl = senden("POST", "/api/pravik/node/update",
                        R"({"id":"P","addr":9,"newAddr":8,"handler":1,"name":"X"})");
  EXPECT_EQ(fehl.status, 502);
  EXPECT_TRUE(fehl.body.starts_with("Name schreiben: ")) << fehl.body;
  EXPECT_EQ(knoten(8).command, 1);
  EXPECT_EQ(knoten(9).command, 1);
  EXPECT_EQ(verworfen(), vorher + 1);
  EXPECT_FALSE(gecacht());
}

TEST_F(PvKnotenBearbeiten, MoveAndDelete) {
  katalogLesen();
  listeLesen();
  // To its own output: nothing written, the cache kept.
  Antwort selbst = senden("POST", "/api/pravik/node/move", R"({"id":"P","addr":1,"newOut":11})");
  ASSERT_EQ(selbst.status, 200);
  EXPECT_EQ(selbst.body, "{\"ok\":true}\n");
  EXPECT_EQ(gesendet(kPvKnotenSchreiben), 0u);
  EXPECT_TRUE(gecacht());
  struct Fall {
    const char* body;
    int status;
    const char* text;
  };
  for (const Fall& f : std::vector<Fall>{
           {R"({"id":"P","addr":1,"newOut":22})", 409,
            "Zielplatz ist belegt — dort ist kein Platz für dieses Kommando."},
           {R"({"id":"P","addr":1,"newOut":-1})", 400, "ungültiger Ausgang"},
           {R"({"id":"P","addr":2,"newOut":50})", 400, "Knoten unbekannt"},
       }) {
    Antwort a = senden("POST", "/api/pravik/node/move", f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_EQ(a.body, std::string(f.text) + "\n");
  }
  EXPECT_EQ(gesendet(kPvKnotenSchreiben), 0u);
  ASSERT_EQ(senden("POST", "/api/pravik/node/move", R"({"id":"P","addr":1,"newOut":50})").status,
            200);
  EXPECT_EQ(knoten(1).output, 50);
  EXPECT_EQ(knoten(1).name, "B");
  EXPECT_TRUE(imLog("Pravik Knoten Adr 1 verschoben: Ausgang 11 → 50."));

  // The three outputs of the removed node go back to dimming 0, the next one keeps its level.
  ASSERT_EQ(senden("POST", "/api/pravik/node/delete", R"({"id":"P","addr":3})").status, 200);
  fakes::PravikModell m = fake_.modell();
  EXPECT_EQ(std::vector<uint8_t>(m.dimm.begin() + 19, m.dimm.begin() + 24),
            (std::vector<uint8_t>{30, 0, 0, 0, 30}));
  EXPECT_EQ(m.knoten[3].command, 0);
  EXPECT_EQ(m.knoten[3].name, "");
  EXPECT_TRUE(imLog("Pravik Kommando Adr 3 gelöscht."));
  // Unreadable dimming does not keep the node.
  fake_.skript(kPvDimmLesen, pvNack());
  ASSERT_EQ(senden("POST", "/api/pravik/node/delete", R"({"id":"P","addr":5})").status, 200);
  EXPECT_EQ(knoten(5).command, 0);
  EXPECT_EQ(knoten(5).name, "");
  EXPECT_EQ(senden("POST", "/api/pravik/node/delete", R"({"id":"P","addr":5})").status, 400);

  for (const char* pfad : {"update", "move", "delete", "place?id=P&out=60&handler=1"}) {
    Antwort a = senden("GET", std::string("/api/pravik/node/") + pfad);
    EXPECT_EQ(a.status, 405) << pfad;
    EXPECT_EQ(a.body, "Methode nicht erlaubt\n");
  }
}

// The module 16..23 holds two nodes of its own; the one at 15 reaches into it but belongs
// before it, the one at 23 reaches past its end but belongs to it.
void modulTafel(fakes::PravikModell& m) {
  m.katalog = {{1, 2, 1, 0, "Weiche|gerade|rechts"}, {5, 4, 3, 0, "DKW"}};
  m.knoten[0] = {15, 5, 0, 0, "davor"};
  m.knoten[1] = {16, 1, 0, 0, "drin"};
  m.knoten[2] = {23, 5, 0, 0, "Ende"};
  m.knoten[4] = {26, 1, 0, 0, "danach"};
  m.knoten[6] = {32, 1, 0, 0, "alt"};
  m.dimm.assign(64, 30);
}

class PvModul : public PvBearbeitenTest {
 protected:
  void SetUp() override {
    los(modulTafel);
    katalogLesen();
  }
};

TEST_F(PvModul, ClearAndImport) {
  Antwort nichts = senden("POST", "/api/pravik/module/clear", R"({"id":"P","first":16,"span":0})");
  ASSERT_EQ(nichts.status, 200);
  EXPECT_EQ(json::numericValue(*nichts.json().find("cleared")), 0);
  Antwort leer = senden("POST", "/api/pravik/module/clear", R"({"id":"P","first":16,"span":8})");
  ASSERT_EQ(leer.status, 200) << leer.body;
  EXPECT_EQ(json::numericValue(*leer.json().find("cleared")), 2);
  EXPECT_TRUE(imLog("Pravik Modul geleert (Ausgänge 16..23): 2 Kommando(s) entfernt."));
  fakes::PravikModell m = fake_.modell();
  EXPECT_EQ(m.knoten[0].command, 5);
  EXPECT_EQ(m.knoten[1].command, 0);
  EXPECT_EQ(m.knoten[2].command, 0);
  EXPECT_EQ(m.knoten[4].command, 1);
  EXPECT_FALSE(gecacht());

  // The old node goes first; the second "addr" 7 gets the lowest free address, the command
  // that would reach past the module and the one without a type are skipped.
  Antwort imp = senden("POST", "/api/pravik/module/import",
                       R"({"id":"P","first":32,"span":8,"commands":[
                         {"rel":0,"handler":1,"addr":7,"name":" Eins "},
                         {"rel":1,"handler":1,"addr":7,"delay":4},
                         {"rel":6,"handler":5,"addr":9},
                         {"rel":2,"handler":0}],
                         "dimm":[10,65,-1,20,1,1,1,1,50,50]})");
  ASSERT_EQ(imp.status, 200) << imp.body;
  EXPECT_EQ(json::numericValue(*imp.json().find("placed")), 2);
  EXPECT_EQ(json::numericValue(*imp.json().find("total")), 4);
  EXPECT_TRUE(imLog("Pravik FX-Import (Ausgänge 32..39): 2/4 Kommando(s) geladen."));
  m = fake_.modell();
  EXPECT_EQ(m.knoten[6].command, 0);
  EXPECT_EQ(m.knoten[6].name, "");
  EXPECT_EQ(m.knoten[7].output, 32);
  EXPECT_EQ(m.knoten[7].name, "Eins");
  EXPECT_EQ(m.knoten[1].output, 33);
  EXPECT_EQ(m.knoten[1].delay, 4);
  EXPECT_EQ(m.knoten[9].command, 0);
  EXPECT_EQ(std::vector<uint8_t>(m.dimm.begin() + 32, m.dimm.begin() + 42),
            (std::vector<uint8_t>{10, 0, 0, 20, 1, 1, 1, 1, 30, 30}));

  // A node starting before the module that reaches into it blocks; no "dimm", no dimming.
  const size_t dimmVorher = gesendet(kPvDimmSchreiben);
  Antwort davor = senden("POST", "/api/pravik/module/import",
                         R"({"id":"P","first":16,"span":8,"commands":[{"rel":0,"handler":1}]})");
  ASSERT_EQ(davor.status, 200);
  EXPECT_EQ(json::numericValue(*davor.json().find("placed")), 0);
  EXPECT_EQ(gesendet(kPvDimmSchreiben), dimmVorher);

  // A failing node write ends the import with 502; the removals before it stay, and the cache
  // is dropped.
  listeLesen();
  fake_.skript(kPvKnotenSchreiben, pvNack());
  Antwort fehl = senden("POST", "/api/pravik/module/import",
                        R"({"id":"P","first":32,"span":8,"commands":[{"rel":4,"handler":1}]})");
  EXPECT_EQ(fehl.status, 502);
  EXPECT_FALSE(gecacht());
}

TEST_F(PvModul, DimmingAndModuleName) {
  Antwort get = senden("GET", "/api/pravik/dimm?id=P");
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.json().find("values")->asArray().size(), 64u);

  // Only the entry with a number key and a level in 0..64 is sent.
  Antwort post = senden("POST", "/api/pravik/dimm",
                        R"({"id":"P","entries":{"12":5,"x":5,"13":70,"14abc":6}})");
  ASSERT_EQ(post.status, 200) << post.body;
  std::vector<std::string> an = fake_.anfragen(kPvDimmSchreiben);
  ASSERT_EQ(an.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(an[0][3]), 2);  // entries: 12 and 14
  fakes::PravikModell m = fake_.modell();
  EXPECT_EQ(m.dimm[12], 5);
  EXPECT_EQ(m.dimm[13], 30);
  EXPECT_EQ(m.dimm[14], 6);
  ASSERT_EQ(senden("POST", "/api/pravik/dimm", R"({"id":"P","entries":{"x":1}})").status, 200);
  EXPECT_EQ(gesendet(kPvDimmSchreiben), 1u);
  fake_.skript(kPvDimmLesen, pvNack());
  Antwort fehl = senden("POST", "/api/pravik/dimm", R"({"id":"P","entries":{"12":1}})");
  EXPECT_EQ(fehl.status, 504);
  EXPECT_TRUE(fehl.body.starts_with("Dimm-Werte nicht lesbar: ")) << fehl.body;
  EXPECT_EQ(gesendet(kPvDimmSchreiben), 1u);

  // The module's name goes to the device; the next overview reads the bus again.
  const size_t scans = gesendet(kPvScan);
  ASSERT_EQ(
      senden("POST", "/api/pravik/opname", R"({"id":"P","bus":1,"pos":2,"name":" Nord "})").status,
      200);
  EXPECT_EQ(fake_.modell().busse[0].modulNamen[2], "Nord");
  EXPECT_FALSE(server_->pravik().cachedPravikBoards("P").has_value());
  ASSERT_EQ(senden("GET", "/api/pravik/boards?id=P").status, 200);
  EXPECT_GT(gesendet(kPvScan), scans);
}

}  // namespace
}  // namespace talvor::server
