// The plan editor's object lists, their natural order, the category translation and the block
// neighbours, built from a server's project.
#include <gtest/gtest.h>

#include "server/ablauf/ablauf.h"
#include "server/melder/melder.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

// Each pair is compared both ways, and a row with both flags false means the two names count as
// equal. "Abschnitt 007" equals "Abschnitt 7" since both runs have the value 7. An umlaut is not
// spelled out: "oelweg" sorts before "Ölweg".
TEST(NatKleiner, DigitRunsByValueLettersWithoutCase) {
  struct Fall {
    std::string a, b;
    bool kleiner, groesser;
  };
  const std::vector<Fall> faelle = {
      {"Gleis 2", "Gleis 10", true, false},
      {"gleis 3", "Gleis 3", false, false},
      {"Abschnitt 007", "Abschnitt 7", false, false},
      {"ab", "abc", true, false},
      {"a0", "a1", true, false},
      {"Ölweg", "oelweg", false, true},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(natKleiner(f.a, f.b), f.kleiner) << f.a << " < " << f.b;
    EXPECT_EQ(natKleiner(f.b, f.a), f.groesser) << f.b << " < " << f.a;
  }
  // Equal names keep their input order.
  std::vector<ablaufObjekt> l = {{.ID = "1", .Name = "Gleis 3"},
                                 {.ID = "2", .Name = "gleis 3"},
                                 {.ID = "3", .Name = "Gleis 2"}};
  // "1" and "2" differ only in case and compare equal, so only a stable sort is sure to leave them
  // in this order; "3" moves to the front because 2 < 3.
  natSortieren(l);
  EXPECT_EQ(l[0].ID, "3");
  EXPECT_EQ(l[1].ID, "1");
  EXPECT_EQ(l[2].ID, "2");
}

// The name map is keyed in lower case, so both "Güterzug" and "GÜTERZUG" have to be folded, umlaut
// included, to find "gz". All else comes through unchanged: the "P:" prefix, "ICE" as typed
// although the key is "ice", the blank after a comma, the empty entry and the trailing blank.
TEST(GattungsListe, NamesBecomeKeysKnownKeysAndOthersStay) {
  const std::set<std::string> keys = {"gz", "ice"};
  const std::map<std::string, std::string> namen = {{"güterzug", "gz"}};
  EXPECT_EQ(gattungsListeAufSchluessel("P:Güterzug, ICE", keys, namen), "P:gz, ICE");
  EXPECT_EQ(gattungsListeAufSchluessel("GÜTERZUG,,x ", keys, namen), "gz,,x ");
}

class AblaufObjekte : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    ab = &s->ablauf();
  }
  // Flattens a list to "ID=Name" strings in list order, so that one comparison checks IDs, names
  // and order together.
  std::vector<std::string> namen(const ablaufObjektListe& l) {
    std::vector<std::string> aus;
    for (const ablaufObjekt& o : l) aus.push_back(o.ID + "=" + o.Name);
    return aus;
  }
  std::unique_ptr<Server> s;
  // Points into the server that s owns, so it is valid only as long as s is.
  Ablauf* ab = nullptr;
};

TEST_F(AblaufObjekte, ListsFromTheProject) {
  {
    base::MutexLock lock(s->mu);
    json::Value model;
    // Three of the six entries become blocks. The numeric ID, the blank ID and the bare string are
    // dropped, while B3 with its blank name stays and is shown under its ID.
    ASSERT_TRUE(json::unmarshal(R"({"blocks":[{"id":"B10","name":"Gleis 10"},{"id":4},
      {"id":"B2","name":"Gleis 2"},{"id":"  "},{"id":"B3","name":" "},"kein Objekt"]})",
                                model));
    s->project.TrackPlan.Model = model;
    project::Loco a;
    a.ID = "L1";
    a.Name = "Dampflok";
    // " Pfiff " is trimmed to the same name, and a locomotive counts once per name: L1 has it
    // twice and L2 once, which gives "2 Loks", not 3. The function numbers differ and play no part
    // in the grouping.
    a.Functions = {{.F = 2, .Name = "Pfiff", .Mode = "", .Icon = "horn"},
                   {.F = 3, .Name = " Pfiff ", .Mode = "", .Icon = ""}};
    project::Loco b;
    b.ID = "L2";
    b.Functions = {{.F = 1, .Name = "Pfiff", .Mode = "", .Icon = "horn"}};
    s->project.Locos = {a, b};
    project::Train z;
    z.ID = "Z1";
    z.Name = "Express";
    s->project.Trains = {z};
    // For a repeated key the first entry wins, so "Doppelt" never shows up; an entry without a
    // name is listed under its key.
    s->project.Gattungen = {
        {.Key = "gz", .Name = "Güterzug", .Color = "", .Lookahead = 0, .Bahnsteig = ""},
        {.Key = "gz", .Name = "Doppelt", .Color = "", .Lookahead = 0, .Bahnsteig = ""},
        {.Key = "ICE", .Name = "", .Color = "", .Lookahead = 0, .Bahnsteig = ""}};
    FeedbackState st;
    st.InterfaceID = "s88";
    FeedbackModule m;
    m.Addr = 3;
    m.Name = "Bahnhof";
    m.Channels = 2;
    m.ChannelNames = {"", "Einfahrt"};
    st.Modules.push_back(m);
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS { s->melder().feedbackByItf["s88"] = st; }();
  }
  // The order follows the shown name, not the ID: "B3" comes before "Gleis 2", and that before
  // "Gleis 10".
  EXPECT_EQ(namen(ab->ablaufBloecke()),
            (std::vector<std::string>{"block:B3=B3", "block:B2=Gleis 2", "block:B10=Gleis 10"}));
  EXPECT_EQ(namen(ab->ablaufMelder()),
            (std::vector<std::string>{"melder:s88:3.1=Bahnhof 3.1",
                                      "melder:s88:3.2=Bahnhof 3.2 · Einfahrt"}));
  const std::vector<std::string> fn = namen(ab->ablaufFunktionen());
  // One row for the shared name and one for the shared icon, then the fixed numbers F0 to F28,
  // which are 29.
  ASSERT_EQ(fn.size(), 2u + 29u);
  EXPECT_EQ(fn[0], "name:Pfiff=Pfiff — 2 Loks");
  EXPECT_EQ(fn[1], "icon:horn=Symbol horn — 2 Loks");
  EXPECT_EQ(fn[2], "F0=F0 (feste Nummer)");
  EXPECT_EQ(fn.back(), "F28=F28 (feste Nummer)");
  EXPECT_EQ(namen(ab->ablaufHerkuenfte()),
            (std::vector<std::string>{"zug:Z1=Express", "lok:L1=Lok Dampflok", "lok:L2=Lok L2"}));
  EXPECT_EQ(namen(ab->ablaufGattungen()), (std::vector<std::string>{"gz=Güterzug", "ICE=ICE"}));
  EXPECT_EQ(ab->ablaufObjekte().size(), 14u);

  // The engine's copy gets keys; the stored plans stay as they are.
  ablauf::Plan p;
  p.ID = "p";
  ablauf::Baustein bl;
  bl.ID = "b";
  bl.Art = "block";
  bl.Werte = {{"gattung", "P:Güterzug, ICE"}};
  p.Bausteine = {bl};
  const std::vector<ablauf::Plan> ein = {p};
  const std::vector<ablauf::Plan> aus = ab->ablaufGattungenAufSchluessel(ein);
  EXPECT_EQ(aus[0].Bausteine[0].Werte.at("gattung"), "P:gz, ICE");
  EXPECT_EQ(ein[0].Bausteine[0].Werte.at("gattung"), "P:Güterzug, ICE");
}

// With no locomotive in the project the name and icon rows drop out, so F0 moves up to the first
// place.
TEST_F(AblaufObjekte, NoLocomotivesStillGiveTheFixedFunctions) {
  const std::vector<std::string> fn = namen(ab->ablaufFunktionen());
  ASSERT_EQ(fn.size(), 29u);
  EXPECT_EQ(fn.front(), "F0=F0 (feste Nummer)");
}

// Neighbours are merged within one end, not across the block: "B" and " B " are one entry at end
// 0, and B appears again at end 1. An empty neighbour is dropped. X has no record of its own in
// the topology and is therefore named by its ID.
TEST_F(AblaufObjekte, BlockNeighboursOncePerEnd) {
  {
    base::MutexLock lock(s->mu);
    ASSERT_TRUE(s->project.PutSection("followerTopo/v1", json::Raw(R"({"blocks":[
      {"id":"A","name":" ","cmLen":120,"ends":[[{"block":"B"},{"block":" B "},{"block":"X"}],
                                                 [{"block":"B"},{"block":""}]]},
      {"id":"B","name":"Bahnhof","cmLen":80,"ends":[[],[]]}]})")));
  }
  const std::map<std::string, ablaufBlockBild> b = ab->ablaufBlockBilder();
  ASSERT_EQ(b.size(), 2u);
  const ablaufBlockBild& a = b.at("block:A");
  EXPECT_EQ(a.Laenge, 120);
  ASSERT_EQ(a.Ende0.size(), 2u);
  EXPECT_EQ(a.Ende0[0].ID, "block:B");
  EXPECT_EQ(a.Ende0[0].Name, "Bahnhof");
  EXPECT_EQ(a.Ende0[1].Name, "X");
  ASSERT_EQ(a.Ende1.size(), 1u);
  // B has no neighbours, and its JSON then leaves out both ends instead of giving empty lists.
  EXPECT_EQ(*json::marshal(b.at("block:B")), R"({"laenge":80})");
}

}  // namespace
}  // namespace talvor::server
