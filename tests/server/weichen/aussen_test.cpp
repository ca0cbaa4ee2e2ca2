// Positions without commands, turnouts switched from outside read back through their tables,
// the table address look-up and the node aspects of the driving map.
#include <gtest/gtest.h>

#include "server/weichen/fixture.h"

namespace talvor::server::test {
namespace {

namespace gg = gleisgeometrie;

// 9: a slip whose positions 0 and 1 share an extended aspect (no commands there).
// E1: extended aspects on 50, positions 0 and 2 alike. E2: one extended command that two
// different positions use. T2: two positions on two plain addresses. D2: one plain command
// that two different positions use. P1: node aspects.
constexpr std::string_view kKarte = R"({"planRev":1,"blocks":[],"signals":[],"weichen":[
  {"id":"9","lagen":[[],[],[{"a":12,"w":7,"x":true}]]},
  {"id":"E1","lagen":[[{"a":50,"w":2,"x":true}],[{"a":50,"w":3,"x":true}],[{"a":50,"w":2,"x":true}]]},
  {"id":"E2","lagen":[[{"a":60,"w":1,"x":true},{"a":61,"w":0}],[{"a":60,"w":1,"x":true}]]},
  {"id":"T2","lagen":[[{"a":70,"w":0},{"a":71,"w":1}],[{"a":70,"w":1},{"a":71,"w":0}]]},
  {"id":"D2","lagen":[[{"a":80,"w":0}],[{"a":80,"w":0},{"a":81,"w":1}]]},
  {"id":"P1","pv":[4,-1,6]}]})";

// Slip 9 gives positions 0 and 1 the same aspect 4, which explains their empty command lists in
// the map. Its id is a number here and a string there. E1 names no interface and no name, which
// the address look-up below depends on.
constexpr std::string_view kPlan = R"({"insts":[
  {"id":9,"type":"ekw","dccModus":"ext","swInterfaceId":"z","swAddr":12,"lagenAspekte":[4,4,7]},
  {"id":"T2","type":"turnout_left","name":"Nord","swInterfaceId":"a"},
  {"id":"E1","type":"dreiweg"},
  {"id":"S1","type":"signal","swInterfaceId":"a"}]})";

// Gives the server the map and the plan above. The map supplies the commands per position; the
// plan supplies names, interfaces and the aspects that tell a shared aspect from a missing
// address.
class WeichenAussen : public WeichenSim {
 protected:
  void SetUp() override {
    WeichenSim::SetUp();
    gg::FahrKarte k;
    ASSERT_TRUE(json::unmarshal(kKarte, k));
    s->weichen().weichenKarteUebernehmen(k);
    json::Value plan;
    ASSERT_TRUE(json::unmarshal(kPlan, plan));
    // The plan and the interfaces belong to the project, which s->mu guards; the map is handed
    // over before the lock is taken.
    base::MutexLock lock(s->mu);
    s->project.TrackPlan.Model = plan;
    // Appended at the end: "a" stays at index 0, where geraet() reads it, and back() is "z" for
    // the test that changes it.
    s->project.Interfaces.push_back(schaltInterface("z", "Ostrel", sirdal::driver::kProduktOstrel));
  }
  sirdal::driver::Device geraet() {
    base::MutexLock lock(s->mu);
    return deviceFromInterface(s->project.Interfaces.at(0));
  }
  bool zeile(std::string_view z) {
    for (const std::string& l : prozessZeilen())
      if (l.find(z) != std::string::npos) return true;
    return false;
  }
};

TEST_F(WeichenAussen, APositionSharingItsAspectIsRefusedAsSuch) {
  struct Fall {
    std::string body;
    std::string text;
  };
  // Positions 0 and 1 have no command in the map. Without a name in the request the text speaks of
  // "Die Weiche".
  const Fall faelle[] = {
      {R"({"interfaceId":"a","address":12,"turnoutId":"9","name":"E9","rawValue":0})",
       "E9: diese Lage trägt denselben Aspekt wie eine andere Lage. Bearbeiten → Weiche → "
       "Schalten."},
      {R"({"interfaceId":"a","address":12,"turnoutId":"9","rawValue":1})",
       "Die Weiche: diese Lage trägt denselben Aspekt wie eine andere Lage."},
  };
  for (const Fall& f : faelle) {
    http::Recorder w = schalte(f.body);
    EXPECT_EQ(w.status(), 409) << w.body();
    EXPECT_NE(w.body().find("turnout_no_command"), std::string::npos) << w.body();
    EXPECT_NE(w.body().find(f.text), std::string::npos) << w.body();
  }
  EXPECT_TRUE(zeile("E9: Lage 0 trägt denselben Aspekt wie eine andere Lage — nicht geschaltet."));
  // Once the slip's interface sends no extended commands, the position simply has no address.
  {
    base::MutexLock lock(s->mu);
    // Changes only the product behind "z". The same request is still refused with 409, but the
    // shared aspect no longer counts and the reason becomes the missing address.
    s->project.Interfaces.back().DeviceID = kFakeProdukt;
  }
  http::Recorder w =
      schalte(R"({"interfaceId":"a","address":12,"turnoutId":"9","name":"E9","rawValue":0})");
  EXPECT_EQ(w.status(), 409);
  EXPECT_NE(w.body().find("E9: dieser Lage ist keine Adresse zugeordnet."), std::string::npos)
      << w.body();
  // Not one of the refused requests may have sent an accessory command.
  EXPECT_TRUE(zubehoer().empty());
}

TEST(OhneBefehl, Texts) {
  gg::ViaEintrag v;
  v.ID = "12";
  v.Pos = 1;
  EXPECT_EQ(weichenName(v), "Weiche 12");
  // A name, once trimmed, takes precedence over the id; before this line the id "12" had to serve.
  v.Name = " W5 ";
  EXPECT_EQ(ohneBefehlFehler(v).message(), "Weiche W5: Lage 1 ist keine Adresse zugeordnet");
  v.AspektDoppelt = true;
  EXPECT_EQ(ohneBefehlFehler(v).message(),
            "Weiche W5: Lage 1 trägt denselben Aspekt wie eine andere Lage — nicht geschaltet");
  // With neither name nor id only the bare word is left.
  EXPECT_EQ(weichenName(gg::ViaEintrag{}), "Weiche");

  // The sentence carries its finished text, the pattern with a placeholder and the value for it,
  // so the three must agree.
  const satz::Satz ohne = ohneBefehlTorSatz(false, "W5");
  EXPECT_EQ(ohne.Text, "Weiche W5 hat für diese Lage keine Adresse");
  EXPECT_EQ(ohne.Muster, "Weiche {weiche} hat für diese Lage keine Adresse");
  EXPECT_EQ(ohne.Werte.at("weiche"), "W5");
  EXPECT_EQ(ohneBefehlTorSatz(true, "W5").Text,
            "Weiche W5: diese Lage trägt denselben Aspekt wie eine andere Lage");

  // Several turnouts are joined with "und". The flag picks the reason and with it the advice:
  // assign an address, or change the aspect.
  EXPECT_EQ(ohneBefehlZiel("Gleis 3", {"W5", "W6"}, false),
            "Gleis 3 ist nicht erreichbar: W5 und W6 hat für diese Lage keine Adresse — bitte im "
            "Editor zuordnen (Bearbeiten → Weiche → Schalten).");
  EXPECT_EQ(ohneBefehlZiel("Gleis 3", {"W5"}, true),
            "Gleis 3 ist nicht erreichbar: W5 trägt für diese Lage denselben Aspekt wie eine "
            "andere Lage — bitte im Editor ändern (Bearbeiten → Weiche → Schalten).");
}

TEST_F(WeichenAussen, PlainOutsideEventsAgainstTheTables) {
  std::shared_ptr<const WeichenTopo> topo = s->weichen().weichenTopoSnapshot();
  ASSERT_NE(topo, nullptr);
  // T2 uses address 70 in both positions, with value 0 in position 0 and 1 in position 1, so one
  // plain event settles the position.
  EXPECT_EQ(kandidatenAdresse1(topo->at("T2"), 70, 0), (std::vector<int64_t>{0}));
  EXPECT_EQ(kandidatenAdresse1(topo->at("T2"), 70, 1), (std::vector<int64_t>{1}));
  EXPECT_TRUE(kandidatenAdresse1(topo->at("D2"), 80, 0).empty());  // the two differ
  EXPECT_TRUE(kandidatenAdresse1(topo->at("E1"), 50, 2).empty());  // extended, not plain

  Weichen& w = s->weichen();
  // Both positions of T2 list 71 after 70, so this call holds. Each of the next calls changes one
  // argument and must turn it false.
  EXPECT_TRUE(w.nurZweiteAdresse(71, "T2", 70, 71, 2));
  EXPECT_FALSE(w.nurZweiteAdresse(70, "T2", 70, 71, 2));
  EXPECT_FALSE(w.nurZweiteAdresse(71, "T2", 70, 71, 3));
  EXPECT_FALSE(w.nurZweiteAdresse(71, "T2", 71, 71, 2));
  EXPECT_FALSE(w.nurZweiteAdresse(71, "X9", 70, 71, 2));  // no table

  // The key is returned when the table has extended commands but no plain one on that address. E2
  // shows both sides: nothing is plain on 99, while 61 is a plain command.
  EXPECT_EQ(w.standardAnErweitert("E1", 50), "standard-an-erweitert");
  EXPECT_EQ(w.standardAnErweitert("E2", 99), "standard-an-erweitert");
  EXPECT_EQ(w.standardAnErweitert("E2", 61), "");  // a plain command uses it
  EXPECT_EQ(w.standardAnErweitert("T2", 99), "");  // no extended command at all
  EXPECT_EQ(w.standardAnErweitert("X9", 50), "");
}

TEST_F(WeichenAussen, AnExtendedOutsideEventIsReadBackIntoPositions) {
  std::vector<WeichenNachbarn::fremdeLage> uebernommen;
  WeichenNachbarn& n = s->weichen().nachbarn;
  // Stands in for the list of turnouts at a station. It answers for 51 as well as 50, so that an
  // event on 51 gets as far as the table, which then has to reject it.
  n.zentraleWeichenAn = [](const std::string& itf, const std::string& proto, int64_t adresse) {
    std::vector<WeichenNachbarn::zentraleWeiche> aus;
    if (itf != "a" || proto != "dcc") return aus;
    if (adresse == 50 || adresse == 51) aus.push_back({.id = "E1", .name = "E1", .addr = 50});
    if (adresse == 60) aus.push_back({.id = "E2", .name = "E2", .addr = 60, .fest = true});
    return aus;
  };
  // Records what would be adopted and changes nothing, so each case shows exactly what was passed
  // on.
  n.fremdeLageUebernehmen = [&](const WeichenNachbarn::fremdeLage& m) {
    uebernommen.push_back(m);
    return WeichenNachbarn::fremdeLageErgebnis{};
  };
  const auto ereignis = [](int64_t adresse, int64_t wert) {
    return sirdal::driver::ZubehoerEreignis{
        .Protocol = "dcc", .Adresse = adresse, .Wert = wert, .Erweitert = true, .Aktiv = true};
  };
  struct Fall {
    int64_t adresse, wert;
    // An empty list and no list differ: with an empty one the adoption is still asked, to deal
    // with an event that fits no position.
    std::optional<std::vector<int64_t>> kandidaten;  // none: the adoption is not asked
  };
  // Positions 0 and 2 of E1 both send aspect 2 on address 50, so both are candidates. For address
  // 60 the two positions of E2 differ only in the plain command on 61, which this event says
  // nothing about, so none is named.
  const Fall faelle[] = {
      {50, 2, std::vector<int64_t>{0, 2}},
      {50, 3, std::vector<int64_t>{1}},
      {50, 9, std::vector<int64_t>{}},  // the address is extended here, the aspect fits nothing
      {60, 1, std::vector<int64_t>{}},  // two positions that differ on the wire
      {51, 2, std::nullopt},            // the table does not use 51
  };
  for (const Fall& f : faelle) {
    uebernommen.clear();
    s->weichen().zubehoerVonAussenErweitert("a", geraet(), ereignis(f.adresse, f.wert));
    ASSERT_EQ(uebernommen.size(), f.kandidaten ? 1u : 0u) << f.adresse << " " << f.wert;
    if (!f.kandidaten) continue;
    const WeichenNachbarn::fremdeLage& m = uebernommen[0];
    EXPECT_EQ(m.kandidaten, *f.kandidaten) << f.adresse << " " << f.wert;
    EXPECT_EQ(m.zentrale, "Anlage A");
    EXPECT_EQ(m.detail, base::sprintf("Adresse %d Aspekt %d", f.adresse, f.wert));
    EXPECT_EQ(m.fest, f.adresse == 60);
    EXPECT_TRUE(m.stellzeitBuchen);
    EXPECT_FALSE(m.nachVerbinden || m.eigenerSpaeter || m.andersAlsGebucht);
    EXPECT_EQ(m.einmalKey, "");
  }

  // A wire number without an address: no driver of the device can count it.
  uebernommen.clear();
  // Address 0 with a wire number stands for an event whose address the driver still has to work
  // out.
  sirdal::driver::ZubehoerEreignis ohneAdresse = ereignis(0, 2);
  ohneAdresse.Draht = 7;
  s->weichen().zubehoerVonAussenErweitert("a", geraet(), ohneAdresse);
  EXPECT_TRUE(uebernommen.empty());
  EXPECT_TRUE(zeile("Zubehör von außen (Anlage A, Leitung 7): Adresse nicht bestimmbar (der "
                    "Treiber kennt die Zählung nicht) — nicht übernommen."));
  n.zubehoerAdresseAusDraht = [](std::string_view, int64_t, int64_t draht, int64_t, bool erweitert,
                                 bool, const sirdal::driver::Device&) -> base::Result<int64_t> {
    EXPECT_TRUE(erweitert);
    // Wire 7 becomes address 7 + 43 = 50, which leads to E1 and to the same detail text as a
    // directly addressed event.
    return draht + 43;
  };
  s->weichen().zubehoerVonAussenErweitert("a", geraet(), ohneAdresse);
  ASSERT_EQ(uebernommen.size(), 1u);
  EXPECT_EQ(uebernommen[0].detail, "Adresse 50 Aspekt 2");
}

TEST_F(WeichenAussen, TheTurnoutWhoseTableUsesAnAddress) {
  struct Fall {
    std::string itf, proto;
    int64_t adresse;
    std::optional<std::string> name;
  };
  // An empty interface in the question matches T2 on "a", and E1, having none in the plan, is
  // found from "b" too. Without a name the answer is built from the id, as in "Weiche E1".
  const Fall faelle[] = {
      {"a", "dcc", 71, "Nord"},       {"", "dcc", 71, "Nord"},
      {"b", "dcc", 71, std::nullopt},  // T2 is on "a"
      {"a", "mm", 71, std::nullopt},  {"b", "dcc", 50, "Weiche E1"},  // E1 names no interface
      {"a", "dcc", 99, std::nullopt},
  };
  for (const Fall& f : faelle) {
    // Functions ending in Locked expect s->mu to be held; the lock is taken anew for each case.
    base::MutexLock lock(s->mu);
    EXPECT_EQ(s->weichen().weicheMitTabellenAdresseLocked(f.itf, f.proto, f.adresse), f.name)
        << f.itf << " " << f.proto << " " << f.adresse;
  }
  // An empty map leaves no tables, so an address found before is found no longer. The map is
  // handed over before the lock is taken, as in SetUp.
  s->weichen().weichenKarteUebernehmen(gg::FahrKarte{});
  base::MutexLock lock(s->mu);
  EXPECT_EQ(s->weichen().weicheMitTabellenAdresseLocked("a", "dcc", 71), std::nullopt);
}

TEST_F(WeichenAussen, NodeAspectsComeFromTheDrivingMapsTables) {
  Weichen& w = s->weichen();
  // P1 lists 4, -1 and 6, where -1 means no aspect for that position. Position 0 gives 4 and
  // position 2 gives 6; the id is trimmed first.
  EXPECT_EQ(w.pvAspektFuer("P1", 3, 0, 0), 4);
  EXPECT_EQ(w.pvAspektFuer(" P1 ", 3, 2, 2), 6);
  // No aspect listed: a four-position slip maps its value, anything else keeps it.
  EXPECT_EQ(w.pvAspektFuer("P1", 4, 1, 0), 3);
  // Position 1 has no aspect and this is no four-position slip, so the value 1 comes back as it
  // is.
  EXPECT_EQ(w.pvAspektFuer("P1", 3, 1, 1), 1);
  // Position 7 lies beyond the list and value 7 outside the four positions, so even a slip keeps
  // it.
  EXPECT_EQ(w.pvAspektFuer("P1", 4, 7, 7), 7);
  // The slip's mapping needs no table: even with an empty id value 2 becomes 0, just as value 0
  // became 3 above.
  EXPECT_EQ(w.pvAspektFuer("", 4, 0, 2), 0);
}

}  // namespace
}  // namespace talvor::server::test
