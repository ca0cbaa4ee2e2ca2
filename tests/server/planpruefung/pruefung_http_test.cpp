// The track plan check over real HTTP on loopback: the empty answer and its header, the
// method refusal, the session rule, the dry run's filter, and the logbook report of duplicate
// locomotive addresses through the real placement route.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project/fixtures.h"
#include "server/bus/bus.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/eine_zentrale.h"
#include "server/lok/lok.h"
#include "server/zugriff/sitzung.h"
#include "server/treiber/treiber.h"
#include "server/zugriff/zugriff.h"
#include "signale/begriff.h"

namespace talvor::server {
namespace {

namespace pt = project::testing;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts a server with starten and then reads the check's answer through senden or
// counts logbook entries. Where a test needs a project of its own, it assigns the projekt hook
// before starten. The driving map, the dry-run flag, the interface states and the logbook are
// touched directly under server->mu. The lock sits in a helper or an inner scope, so no test holds
// it while it sends a request. Logbook tests compare with a count taken after the start, so
// entries from start-up do not disturb them.
class PruefungHttp : public EineZentraleHttp {
 protected:
  // Replaces the whole map text. The view is copied into a string of its own, so the caller's
  // buffer may go away afterwards.
  void karteSetzen(std::string_view text) {
    base::MutexLock lock(server->mu);
    server->followerTopoJSON = std::string(text);
  }
  // Counts the entries whose "kind" is a string equal to art. An entry without that key, or with a
  // value of another type, is passed over and not treated as a failure.
  int eintraege(std::string_view art = "lok") {
    base::MutexLock lock(server->mu);
    int n = 0;
    for (const json::Value& e : server->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->isString() && k->asString() == art) ++n;
    return n;
  }
  int lokEintraege() { return eintraege("lok"); }
};

TEST_F(PruefungHttp, LeeresProjektMethodeUndSitzung) {
  projekt = [](project::File& f) { f.Interfaces.clear(); };
  starten(ostrelItf(1));
  karteSetzen("");
  Antwort a = senden("GET", "/api/gleisplan/pruefung");
  EXPECT_EQ(a.status, 200);
  // With no-store a client may not keep the answer, so a later look at the check cannot show
  // findings from an older plan.
  EXPECT_EQ(a.kopf["cache-control"], "no-store");
  // The whole text is compared, so the key order and the empty array in place of a null are pinned
  // too. Trimming lets the body end in a line break.
  EXPECT_EQ(base::trimSpace(a.body), R"({"befunde":[],"bloecke":0,"fehler":0})");
  Antwort p = senden("POST", "/api/gleisplan/pruefung", "{}");
  EXPECT_EQ(p.status, 405);
  // This body is compared untrimmed: the refusal is plain text and its closing line break belongs
  // to it.
  EXPECT_EQ(p.body, "Methode nicht erlaubt\n");
  BrowserSession beob;
  beob.capabilities.observe = true;
  // The session rule is asked directly, not over HTTP. The right to observe is enough to read the
  // check, while a default session without that right is turned away.
  EXPECT_TRUE(sessionAllowedForRequest("/api/gleisplan/pruefung", "GET", beob));
  EXPECT_FALSE(sessionAllowedForRequest("/api/gleisplan/pruefung", "GET", BrowserSession{}));
}

TEST_F(PruefungHttp, ProbebetriebFiltertDieFehlendenZentralen) {
  projekt = [](project::File& f) {
    // Two interfaces are both the feedback standard, so a contact that names no station cannot be
    // assigned to one of them by itself.
    for (std::string id : {"m1", "m2"}) {
      project::Interface i = pt::itf(id, id);
      i.Capabilities = {"feedback"};
      i.StandardFor = {"feedback"};
      f.Interfaces.push_back(i);
    }
  };
  starten(ostrelItf(1));
  // A turnout without station and one on a station the project no longer has.
  karteSetzen(R"({"blocks":[{"id":"A","name":"A","melders":[{"itf":"m1","addr":"1.1"}],
    "ends":[[{"block":"B","via":[{"id":"w1","name":"W1","fbAddr":"2.1"},
                                 {"id":"w2","name":"W2","fbAddr":"2.2","fbItf":"alt"}]}],[]]}]})");
  // Returns the complete answer body, not a list of kinds; the callers search it for substrings.
  auto arten = [&] {
    Antwort a = senden("GET", "/api/gleisplan/pruefung");
    EXPECT_EQ(a.status, 200);
    return a.body;
  };
  auto fehler = [](const std::string& body) {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(body, v));
    // A missing key gives -1. Were it missing in both answers, the comparison below would set -1
    // against -2 and fail, not pass by accident.
    return v.find("fehler") ? v.find("fehler")->asNumber() : -1;
  };
  std::string echt = arten();
  EXPECT_THAT(echt, HasSubstr(R"("art":"melder-ohne-zentrale")"));
  EXPECT_THAT(echt, HasSubstr(R"("art":"melder-zentrale-geloescht")"));
  EXPECT_THAT(echt, HasSubstr(R"("bloecke":1)"));
  {
    base::MutexLock lock(server->mu);
    server->simOn = true;
  }
  std::string sim = arten();
  EXPECT_THAT(sim, Not(HasSubstr("melder-ohne-zentrale")));
  EXPECT_THAT(sim, Not(HasSubstr("melder-zentrale-geloescht")));
  // The deleted station's finding was an error; the missing one a warning.
  EXPECT_EQ(fehler(sim), fehler(echt) - 1);
  // Switches the dry run off again before the fixture is torn down. The lock ends with the test
  // body, so teardown does not run under it.
  base::MutexLock lock(server->mu);
  server->simOn = false;
}

TEST_F(PruefungHttp, DoppelteLokadresseEinmalImLogbuchBisZumNeuAufstellen) {
  projekt = [](project::File& f) {
    // The two locomotives share protocol dcc and address 3 but sit in different trains. Both
    // trains are placed below, which is what makes the pair a duplicate.
    f.Locos = {pt::lok("l1", "Eins", "dcc", 3), pt::lok("l2", "Zwei", "dcc", 3)};
    f.Trains = {pt::zug("t1", {"l1"}), pt::zug("t2", {"l2"})};
    for (project::Train& t : f.Trains) t.Placement = project::TrainPlacement{.BlockID = "b1"};
  };
  starten(ostrelItf(1));
  // Taken after the start, so that what the server logged while starting is not counted.
  const int vorher = lokEintraege();
  server->lok().lokAdressenDoppeltMelden();
  // The second call sees the same duplicate and has to stay silent: two calls, one entry.
  server->lok().lokAdressenDoppeltMelden();
  EXPECT_EQ(lokEintraege(), vorher + 1);
  // A null placement takes t2 off the layout, which ends the duplicate. Without this step the
  // placement below would be no new event and no second entry would be due.
  ASSERT_EQ(senden("POST", "/api/train/placement", R"({"trainId":"t2","placement":null})").status,
            200);
  ASSERT_EQ(senden("POST", "/api/train/placement",
                   R"({"trainId":"t2","placement":{"blockId":"b1","dir":1}})")
                .status,
            200);
  // Waits for the entry instead of reading the count once, so the test does not depend on it being
  // written before the route answers.
  EXPECT_TRUE(bisWahr([&] { return lokEintraege() == vorher + 2; }));
  Antwort a = senden("GET", "/api/gleisplan/pruefung");
  // Having been reported in the logbook does not hide the duplicate from the check: it is listed
  // for as long as both trains are placed.
  EXPECT_THAT(a.body, HasSubstr("Lokadresse 3 (DCC) an Ostrel in 2 aufgestellten Zügen"));
}

TEST_F(PruefungHttp, RailComDoppeltEinmalBisDasProjektNeuGeladenIst) {
  starten(ostrelItf(1));
  // The lists are handed straight to the reporting call, so the project itself needs no
  // locomotives or trains here.
  std::vector<project::Loco> loks = {pt::lok("a", "Anna", "dcc", 12),
                                     pt::lok("b", "Berta", "dcc", 12)};
  std::vector<project::Train> zuege = {pt::zug("t1", {"a"}), pt::zug("t2", {"b"})};
  // RailCom duplicates are logged under the kind "rc", apart from the "lok" entries of the address
  // check.
  const int vorher = eintraege("rc");
  server->lok().rcAdressenDoppeltMelden(loks, zuege);
  server->lok().rcAdressenDoppeltMelden(loks, zuege);
  EXPECT_EQ(eintraege("rc"), vorher + 1);
  // Gone and back: reported again.
  server->lok().rcAdressenDoppeltMelden(loks, {});
  server->lok().rcAdressenDoppeltMelden(loks, zuege);
  // One more entry for two calls: the run without trains logged nothing itself, it merely ended
  // the duplicate.
  EXPECT_EQ(eintraege("rc"), vorher + 2);
  // A newly opened layout reports its duplicates afresh.
  {
    // rcDoppelVergessenLocked is called with server->mu held, whereas the reporting calls around
    // it are made without the lock. The scope ends before the next of them.
    base::MutexLock lock(server->mu);
    server->lok().rcDoppelVergessenLocked();
  }
  server->lok().rcAdressenDoppeltMelden(loks, zuege);
  EXPECT_EQ(eintraege("rc"), vorher + 3);
}

// One project that triggers a finding of every family of the second part: the route answers them
// with their codes, levels and targets, sorted by level and then code.
TEST_F(PruefungHttp, AlleFamilienDesZweitenTeils) {
  projekt = [](project::File& f) {
    // The second station is needed for the booster tile whose address exists twice; "ost" comes
    // from ostrelItf.
    f.Interfaces.push_back(pt::itf("ost2", "Ostrel 2"));
    // Two straights 10.5 px apart, a third laid twice on a fourth, a hand turnout, and two
    // booster tiles: one on an address both stations report, one on a deleted station.
    json::Value modell;
    // Piece 1 runs from x = 0 to 100 and piece 2 starts at 110.5. The gap of 10.5 px appears as 11
    // px in the expected text, so the message rounds. Tile m2 has no name and is therefore called
    // "Booster", while m1 is shown with its number as "Süd #2".
    EXPECT_TRUE(json::unmarshal(R"({"insts":[
      {"id":1,"type":"straight","px":0,"py":0,"length":100},
      {"id":2,"type":"straight","px":110.5,"py":0,"length":100},
      {"id":5,"type":"straight","px":0,"py":400,"length":100},
      {"id":9,"type":"straight","px":0,"py":400,"length":100},
      {"id":20,"type":"turnout_left","px":0,"py":800,"handWeiche":true,"name":"H1"}],
      "blocks":[{"id":"P","name":"Plan","anchor":{"pieceId":1,"line":0,"t":0.5},
                 "sensors":[{"addr":"9.1"}]}],
      "modules":[{"id":"m1","type":"booster","name":"Süd","num":2,"addr":3},
                 {"id":"m2","type":"booster","addr":4,"uid":"weg:4"}]})",
                                modell)
                    .has_value());
    f.TrackPlan.Model = modell;
    project::Train t;
    t.ID = "t1";
    t.Name = "IC 1";
    t.LenCm = 120;
    // The home block g3 measures 119.9 cm in the map below and the train 120 cm, so a shortfall of
    // 0.1 cm is already a finding.
    t.Placement = project::TrainPlacement{.BlockID = "g3", .HomeBlockID = "g3"};
    f.Trains = {t};
    json::Value st;
    EXPECT_TRUE(json::unmarshal(R"({"id":"s1","name":"Hbf","blocks":["X"],"wende":["X"]})", st)
                    .has_value());
    // A station without blocks of its own: its reversal list is checked all the same.
    json::Value ohne;
    EXPECT_TRUE(json::unmarshal(R"({"id":"s2","name":"Nord","wende":["X"]})", ohne).has_value());
    f.Stations = {ohne, st};
    // Stores a hand-set halt for the signal "sig", the id that the map below gives to S1. Without
    // this section there would be no signal-hand-halt.
    EXPECT_TRUE(f.PutSection("signalHand/v1", json::Map<std::string, signale::SignalStand>{
                                                  {"sig", {.Haupt = "halt"}}})
                    .has_value());
  };
  starten(ostrelItf(1));
  // W leads into X and X leads on to Y, but Y is one-way against that direction, so a train from W
  // is stuck in X. X brakes at 30 of 100 cm, which gives the 30 % in the text. The crossing has an
  // address without a station, and both end contacts of w1 are 2.1.
  const std::string karte = R"({"blocks":[
    {"id":"g3","name":"Gleis 3","cmLen":119.9,"lenSource":"std"},
    {"id":"W","name":"W","ends":[[],[{"block":"X","toEnd":0}]]},
    {"id":"X","name":"X","oneway":"ab","cmLen":100,"brakeCm":30,
     "ends":[[{"block":"W","toEnd":1}],[{"block":"Y","toEnd":0}]]},
    {"id":"Y","name":"Y","oneway":"ba","ends":[[{"block":"X","toEnd":1}],[]]}],
    "signals":[{"id":"sig","name":"S1","block":"Y","endIdx":0,"art":"haupt"}],
    "bues":[{"id":"u1","name":"Dorf","kreuzt":[{"block":"W"}],"links":{"addr":4}}],
    "endlagen":{"w1":{"itf":"ost","antriebe":[{"gn":"2.1","rt":"2.1"}]}}})";
  // The map the server makes of the plan at start-up may come after the test's: set it again
  // until the check sees the test's four blocks.
  ASSERT_TRUE(bisWahr([&] {
    karteSetzen(karte);
    // The plan in the project lists a single block, P, so a count of 4 tells the test's map apart
    // from one made of that plan.
    return senden("GET", "/api/gleisplan/pruefung").body.find(R"("bloecke":4)") != std::string::npos;
  }));
  {
    base::MutexLock lock(server->mu);
    // Loading derives the length from the vehicles; this train has none.
    server->project.Trains[0].LenCm = 120;
    server->hardwareOnline = true;
    server->treiber().interfaceStatuses["ost"].Online = true;
    server->treiber().interfaceStatuses["ost2"].Online = true;
  }
  // ost2 reports first, yet the expected text names Ostrel before Ostrel 2: the message does not
  // follow the order in which the states arrive.
  for (std::string itf : {"ost2", "ost"}) {
    auto zustand = std::make_shared<sirdal::dravobus::State>();
    zustand->InterfaceID = itf;
    sirdal::dravobus::Module m;
    // The same address 3 as tile m1. Because both stations report it, the tile cannot be matched
    // to one booster.
    m.Address = 3;
    m.Kind = "booster";
    zustand->Modules.push_back(m);
    server->bus().boosterStandUebernehmen(itf, zustand);
  }
  Antwort a = senden("GET", "/api/gleisplan/pruefung");
  {
    base::MutexLock lock(server->mu);
    // Reset before the assertions, because a failing ASSERT leaves the test at once and would skip
    // a reset further down.
    server->hardwareOnline = false;
  }
  ASSERT_EQ(a.status, 200);
  json::Value v;
  ASSERT_TRUE(json::unmarshal(a.body, v).has_value());
  struct Erwartet {
    std::string art;
    int64_t stufe;
    std::string text, zielArt, zielId;
  };
  // The order of this table has no meaning, as entries are looked up by kind and target id. The
  // two wende kinds stand here once for s1 and once for s2, so the kind alone would not be enough.
  // Findings beyond the table are tolerated.
  const std::vector<Erwartet> erwartet = {
      {"heimat-kurz", 3, "Zug „IC 1“ ist 120 cm lang, sein Heimatgleis Gleis 3 misst nur 119.9 cm",
       "zug", "t1"},
      {"bue-ohne-zentrale", 3, "Dorf: die linke Schranke hat eine Adresse, aber keine Zentrale",
       "gebaeude", "u1"},
      {"handweiche-ohne-lage", 2, "H1 ist eine Handweiche, deren Lage Dravo-Talvor nicht kennt",
       "weiche", "20"},
      {"signal-hand-halt", 2, "S1 steht von Hand auf Halt", "signal", "sig"},
      {"booster-adresse-doppelt", 3,
       "Booster-Kachel „Süd #2“: Adresse 3 gibt es an Ostrel und Ostrel 2 — die Kachel weiß "
       "nicht, welcher Booster gemeint ist, und zeigt und schaltet nichts",
       "modul", "m1"},
      {"booster-zentrale-fehlt", 3,
       "Booster-Kachel „Booster“ ist mit einer Zentrale verbunden, die es in der Anlage nicht "
       "mehr gibt — sie zeigt und schaltet nichts",
       "modul", "m2"},
      {"laenge-geschaetzt", 2, "Gleis 3: die Länge 119.9 cm ist der Standardwert, nicht gemessen",
       "block", "g3"},
      {"gleis-doppelt", 3, "Gerade #9 liegt deckungsgleich auf Gerade #5", "weiche", "9"},
      {"anschluss-knapp", 3,
       "Gerade #1 und Gerade #2 sind nicht verbunden — ihre Enden liegen 11 px auseinander",
       "weiche", "1"},
      {"keine-ausfahrt", 2,
       "X: wer aus W kommt, kommt nicht mehr heraus — weiter ginge es nur nach Y, und dort steht "
       "die Einbahn dagegen (in „Hbf“ ist dort allerdings Kopfmachen vorgesehen)",
       "block", "X"},
      {"halt-hinter-einfahrt", 2,
       "X: ein Zug aus W hält schon nach 30 % des Blocks — gleich hinter der Einfahrt", "block",
       "X"},
      {"wende-gegen-einbahn", 2,
       "„Hbf“: X ist zum Kopfmachen freigegeben (↩), fährt aber nur in Richtung Y", "bahnhof",
       "s1"},
      {"wende-ohne-gattung", 2,
       "„Hbf“: das ↩ an einem Gleis wirkt erst, wenn der Bahnhof auch einer Gattung das Wenden "
       "erlaubt — bisher keiner",
       "bahnhof", "s1"},
      {"wende-gegen-einbahn", 2,
       "„Nord“: X ist zum Kopfmachen freigegeben (↩), fährt aber nur in Richtung Y", "bahnhof",
       "s2"},
      {"wende-ohne-gattung", 2,
       "„Nord“: das ↩ an einem Gleis wirkt erst, wenn der Bahnhof auch einer Gattung das Wenden "
       "erlaubt — bisher keiner",
       "bahnhof", "s2"},
      {"endlage-doppelt", 3,
       "Endlagenkontakt 2.1 ist doppelt vergeben: Weiche w1 Antrieb 1 grün · Weiche w1 Antrieb 1 "
       "rot",
       "weiche", "w1"},
  };
  // A reference into v, so v has to live as long as the list is read.
  const json::Value::Array& befunde = v.find("befunde")->asArray();
  // A missing key or a value that is no string gives an empty text, so a malformed finding fails
  // the comparison and does not crash the test.
  auto feld = [](const json::Value& b, const char* k) {
    const json::Value* x = b.find(k);
    return x != nullptr && x->isString() ? x->asString() : std::string();
  };
  for (const Erwartet& e : erwartet) {
    auto it = std::find_if(befunde.begin(), befunde.end(), [&](const json::Value& b) {
      return feld(b, "art") == e.art && feld(b, "zielId") == e.zielId;
    });
    // Has to be an ASSERT: the lines below dereference the iterator.
    ASSERT_NE(it, befunde.end()) << e.art << "\n" << a.body;
    EXPECT_EQ(it->find("stufe")->asNumber(), e.stufe) << e.art;
    EXPECT_EQ(feld(*it, "text"), e.text) << e.art;
    EXPECT_EQ(feld(*it, "zielArt"), e.zielArt) << e.art;
  }
  // The sort still holds with every check present.
  for (size_t i = 1; i < befunde.size(); ++i) {
    // Levels must fall or stay equal; within one level the codes must rise or stay equal, compared
    // as plain strings. Equal codes are allowed, since one kind can occur for several targets.
    const double s0 = befunde[i - 1].find("stufe")->asNumber(), s1 = befunde[i].find("stufe")->asNumber();
    EXPECT_TRUE(s0 > s1 || (s0 == s1 && feld(befunde[i - 1], "art") <= feld(befunde[i], "art")))
        << i;
  }
}

}  // namespace
}  // namespace talvor::server
