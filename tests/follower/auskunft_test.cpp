// Sensor availability: the per-station state machine on explicit times, the map it gives, and
// the display's start grace.
#include "follower/auskunft.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace talvor::follower {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fixed instant; the tests pass every time in, so none of them waits or depends on the clock.
const base::Time t0 = base::Time::fromUnix(1767225600);
base::Time bei(base::Duration d) { return t0.add(d); }

// Station "z" is shown as "Z21"; the lines are collected.
struct Maschine {
  // The log callback holds a pointer to this object, so a copy would go on writing its lines into
  // the original. The tests make each one in place.
  melderAuskunft a;
  std::vector<std::string> zeilen;
  base::Time jetzt = t0;
  Maschine() {
    a.logf = [this](const std::string& z) { zeilen.push_back(z); };
    a.name = [](const std::string& id) { return id == "z" ? std::string("Z21") : id; };
  }
  void liste(uint64_t gen, std::map<std::string, bool> online, std::set<std::string> aus = {}) {
    melderZentralenListe l;
    l.gen = gen;
    l.online = std::move(online);
    l.aus = std::move(aus);
    a.listeSetzen(l, jetzt);
  }
  // Ticks every 100 ms up to and including `bis`.
  void bis(base::Duration d) {
    // The loop also ticks at the target itself and then stands 100 ms past it, so the time is set
    // back afterwards. A second call therefore ticks that instant once more. `d` counts from `t0`,
    // not from the current time.
    while (!jetzt.after(bei(d))) {
      a.takt(jetzt);
      jetzt = jetzt.add(100ms);
    }
    jetzt = bei(d);
  }
  void ende(int64_t r, bool ausfall = false, bool gescheitert = false, std::string fehler = "") {
    // The end is reported at the very moment it happened; tests that need these two times to
    // differ call the machine directly.
    a.ende("z", r, ausfall, gescheitert, fehler, jetzt, jetzt);
  }
  // A run becomes AKTIV 5 s after its announcement, at the next tick, so one tick at that moment
  // is enough. The clock stays 5 s further on.
  void aktivMit(int64_t r) {
    a.ansage("z", r, jetzt);
    jetzt = jetzt.add(5s);
    a.takt(jetzt);
  }
  std::string zustand() const { return String(a.zustandVon("z")); }
};

TEST(MelderAuskunft, BridgesARebuildAndEndsItOnTime) {
  struct Fall {
    const char* name;
    std::function<void(Maschine&)> ablauf;
    std::vector<std::pair<base::Duration, std::string>> zustaende;  // checked after the script
    std::vector<std::string> zeilen;
  };
  // Every case: "z" listed online, AKTIV with run 7, and run 7 ends cleanly at 0.
  const std::vector<Fall> faelle = {
      {"successor announced at 1.6 s",
       [](Maschine& m) {
         // The bridge began at 0 and closes when the successor is AKTIV: announced at 1.6 s plus 5
         // s of run-up gives 6.6 s. One tick earlier it is still open.
         m.bis(1600ms);
         m.a.ansage("z", 9, m.jetzt);
         m.bis(6500ms);
         EXPECT_EQ(m.zustand(), "BRUECKE");
         m.bis(6600ms);
       },
       {},
       {"Melder-Auskunft Z21: Neuaufbau nach 6.6 s überbrückt."}},
      {"no successor",
       [](Maschine& m) {
         // Without a successor the bridge lasts 3 s; the tick at 3.0 s ends it, the one at 2.9 s
         // does not.
         m.bis(2900ms);
         EXPECT_EQ(m.zustand(), "BRUECKE");
         m.bis(3s);
       },
       {},
       {"Melder-Auskunft Z21: Brücke nach 3.0 s beendet — Neuaufbau dauerte länger als die "
        "Frist; keine Auskunft."}},
      {"successor at 2.9 s",
       [](Maschine& m) {
         // An announcement just inside the 3 s lifts that limit. The bridge then holds until 2.9 +
         // 5 = 7.9 s, still below the 8 s it may last in all.
         m.bis(2900ms);
         m.a.ansage("z", 8, m.jetzt);
         m.bis(7800ms);
         EXPECT_EQ(m.zustand(), "BRUECKE");
         m.bis(7900ms);
       },
       {},
       {"Melder-Auskunft Z21: Neuaufbau nach 7.9 s überbrückt."}},
      {"successors at 1.0, 2.9 and 5.5 s",
       [](Maschine& m) {
         // Each new announcement starts the run-up again, so the last one is done at 5.5 + 5 =
         // 10.5 s. The bridge itself does not grow with them: at 8 s it runs out and the state
         // becomes ANLAUF. Reaching AKTIV later adds no second line.
         m.bis(1s);
         m.a.ansage("z", 8, m.jetzt);
         m.bis(2900ms);
         m.a.ansage("z", 9, m.jetzt);
         m.bis(5500ms);
         m.a.ansage("z", 10, m.jetzt);
         m.bis(8s);
         EXPECT_EQ(m.zustand(), "ANLAUF");
         m.bis(10400ms);
         EXPECT_EQ(m.zustand(), "ANLAUF");
         m.bis(10500ms);
       },
       {},
       {"Melder-Auskunft Z21: Brücke nach 8.0 s abgelaufen — Nachfolger im Anlauf."}},
      {"a successor whose set-up failed",
       [](Maschine& m) {
         m.bis(1s);
         m.a.ansage("z", 8, m.jetzt);
         // A failed set-up ends the bridge at once, without waiting for the 3 s, and its error
         // text is kept as the reason.
         m.ende(8, false, true, "Port belegt");
         EXPECT_EQ(m.zustand(), "OHNE");
         const auskunftGrund g = m.a.ohneGrund("z");
         EXPECT_EQ(g.art, auskunftArt::aufbau);
         EXPECT_EQ(g.fehler, "Port belegt");
       },
       {},
       {"Melder-Auskunft Z21: Brücke nach 1.0 s beendet — Folgelauf ohne Bild gescheitert; "
        "keine Auskunft."}},
      {"a successor that ends cleanly during the bridge",
       [](Maschine& m) {
         // A clean end of the successor keeps the bridge and starts the 3 s anew from that end:
         // 1.5 + 3 = 4.5 s. The time in the line counts from the bridge's start at 0.
         m.bis(1s);
         m.a.ansage("z", 8, m.jetzt);
         m.bis(1500ms);
         m.ende(8);
         m.bis(4400ms);
         EXPECT_EQ(m.zustand(), "BRUECKE");
         m.bis(4500ms);
       },
       {},
       {"Melder-Auskunft Z21: Brücke nach 4.5 s beendet — Neuaufbau dauerte länger als die "
        "Frist; keine Auskunft."}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Maschine m;
    m.liste(1, {{"z", true}});
    // Going back 5 s lets run 7 become AKTIV exactly at 0, so every time in the scripts is also
    // the bridge's age.
    m.jetzt = bei(-5s);
    m.aktivMit(7);
    ASSERT_EQ(m.zustand(), "AKTIV");
    m.ende(7);
    EXPECT_EQ(m.zustand(), "BRUECKE");
    f.ablauf(m);
    EXPECT_EQ(m.zeilen, f.zeilen);
    // The last line tells the final state: one ending in "keine Auskunft" leaves the station OHNE,
    // the others lead to AKTIV in the end, even where the bridge ran out first.
    const bool beendet =
        !f.zeilen.empty() && f.zeilen.back().find("keine Auskunft") != std::string::npos;
    EXPECT_EQ(m.zustand(), beendet ? "OHNE" : "AKTIV");
  }
}

TEST(MelderAuskunft, EndsAnnouncementsAndPicturesOutsideABridge) {
  // Clean end while starting, newer end while active, clean end with the interface offline:
  // no bridge, no line.
  {
    Maschine m;
    m.liste(1, {{"z", true}});
    m.a.ansage("z", 3, m.jetzt);
    m.ende(3);
    EXPECT_EQ(m.zustand(), "OHNE");
    m.aktivMit(4);
    // Run 6 is newer than the active run 4, so run 4 is over as well. Only the active run's own
    // clean end opens a bridge.
    m.ende(6);
    EXPECT_EQ(m.zustand(), "OHNE");
    m.aktivMit(7);
    m.ende(7, true);
    EXPECT_EQ(m.zustand(), "OHNE");
    EXPECT_THAT(m.zeilen, IsEmpty());
  }
  // The end of an older run changes nothing in any state.
  for (int zustand = 1; zustand <= 3; ++zustand) {
    // The number stands for the state reached: 1 is ANLAUF, 2 is AKTIV after the 5 s, and 3 is
    // BRUECKE after the clean end.
    Maschine m;
    m.liste(1, {{"z", true}});
    m.a.ansage("z", 5, m.jetzt);
    if (zustand >= 2) m.bis(5s);
    if (zustand == 3) m.ende(5);
    const std::string vorher = m.zustand();
    // The end carries an outage, a failure and an error text, and none of them may reach the
    // station when the run is older.
    m.ende(4, true, true, "alt");
    EXPECT_EQ(m.zustand(), vorher);
    EXPECT_EQ(m.a.geraet("z")->aufbauFehler, "");
  }
  // A run that ended before it was announced stays ended; the next one starts.
  {
    Maschine m;
    // The end is remembered by its run number, so the announcement arriving after it cannot start
    // a run that is already over.
    m.ende(5);
    m.a.ansage("z", 5, m.jetzt);
    EXPECT_EQ(m.zustand(), "OHNE");
    m.a.ansage("z", 6, m.jetzt);
    EXPECT_EQ(m.zustand(), "ANLAUF");
  }
  // Nine ended runs keep the newest eight.
  {
    Maschine m;
    // The oldest number goes first, so the memory of ended runs stays bounded.
    for (int64_t r = 1; r <= 9; ++r) m.ende(r);
    EXPECT_EQ(m.a.geraet("z")->beendet, (std::set<int64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
  }
  // A lost end and a lost announcement.
  {
    Maschine m;
    m.aktivMit(3);
    m.a.ansage("z", 5, m.jetzt);
    EXPECT_EQ(m.zustand(), "ANLAUF");
    m.ende(5);
    // A picture can stand in for a lost announcement only if its run is newer than the last one
    // known and a list naming the station has been accepted. Run 4 fails the first condition, run
    // 6 at first the second.
    m.a.bild("z", 4, m.jetzt);
    EXPECT_EQ(m.zustand(), "OHNE") << "older picture";
    m.a.bild("z", 6, m.jetzt);
    EXPECT_EQ(m.zustand(), "OHNE") << "no list accepted yet";
    m.liste(1, {{"z", true}});
    m.a.bild("z", 6, m.jetzt);
    EXPECT_EQ(m.zustand(), "ANLAUF");
    EXPECT_THAT(m.zeilen,
                ElementsAre("Melder-Auskunft Z21: Ende von Lauf 3 nicht gemeldet, Lauf 5 beginnt "
                            "mit Anlauf.",
                            "Melder-Auskunft Z21: Bild von Lauf 6 ohne Ansage — Anlauf."));
  }
  // An end time of zero or in the future counts as now.
  for (const base::Time at : {base::Time{}, bei(10s)}) {
    Maschine m;
    m.aktivMit(1);
    m.a.ende("z", 1, false, false, "", at, m.jetzt);
    EXPECT_EQ(m.a.geraet("z")->brueckeSeit, m.jetzt);
  }
}

TEST(MelderAuskunft, ListsFromBeforeAWorldChangeAreRefusedAndTheListTakesStationsOut) {
  Maschine m;
  m.a.weltwechsel(4);
  // After the change only generations above 4 are accepted; this list belongs to the old world and
  // leaves the machine without one.
  m.liste(4, {{"z", true}});
  EXPECT_FALSE(m.a.liste.has_value());
  EXPECT_EQ(m.a.ohneGrund("z").art, auskunftArt::stumm);
  m.liste(5, {{"z", true}});
  EXPECT_EQ(m.a.listeGen, 5u);
  m.aktivMit(1);
  // A station missing from a new list loses its state even while AKTIV. The reason tells whether
  // it is gone, switched off or, as with the last list below, offline.
  m.liste(6, {}, {"x"});
  EXPECT_EQ(m.zustand(), "OHNE");
  EXPECT_EQ(m.a.ohneGrund("z").art, auskunftArt::weg);
  EXPECT_EQ(m.a.ohneGrund("x").art, auskunftArt::aus);
  m.liste(6, {{"z", false}});
  EXPECT_EQ(m.a.listeGen, 6u) << "the same generation again is refused";
  m.liste(7, {{"z", false}});
  EXPECT_EQ(m.a.ohneGrund("z").art, auskunftArt::offline);
}

FollowerBlock block(const std::string& id, std::vector<std::pair<std::string, std::string>> melder,
                    std::vector<FollowerVia> via = {}) {
  FollowerBlock b;
  b.ID = id;
  for (auto& [itf, addr] : melder) b.Melders.push_back(FollowerMelder{itf, addr, 0, ""});
  // Both ends exist even without turnouts; any passages hang on a single hop at end 0.
  b.Ends.resize(2);
  if (!via.empty()) {
    FollowerHop h;
    h.Block = "X";
    h.Via = std::move(via);
    b.Ends[0].push_back(h);
  }
  return b;
}

FollowerVia kontakt(const std::string& id, const std::string& itf, const std::string& addr,
                    const std::string& name = "") {
  FollowerVia v;
  v.ID = id;
  v.Name = name;
  v.FbItf = itf;
  v.FbAddr = addr;
  // Address, interface and protocol are the same for each contact. They form the key
  // "tk:dcc|12|DCC" of a turnout without ID, so two such turnouts in one map would share an entry.
  v.Addr = 12;
  v.Itf = "dcc";
  v.Proto = "DCC";
  return v;
}

TEST(AuskunftKarte, BlocksAndTurnoutsTakeTheirStationsWord) {
  Maschine m;
  m.liste(1, {{"a", true}, {"s", true}, {"off", false}});
  m.a.ansage("a", 1, m.jetzt);  // starting: ANLAUF
  m.a.ansage("s", 2, m.jetzt);
  m.jetzt = bei(5s);
  m.a.takt(m.jetzt);
  m.a.ansage("a", 3, m.jetzt);  // s AKTIV, a ANLAUF again
  FahrKarte topo;
  // The two blocks with "a" and "off" differ only in the order of their sensors, and the offline
  // station has to win in both. A sensor without address cannot keep its block out, nor does a
  // block without sensors need a station.
  for (FollowerBlock b : {
           block("ohneStation", {{"", "1.1"}}),
           block("anlaufOffline", {{"a", "1.1"}, {"off", "1.2"}}),
           block("offlineAnlauf", {{"off", "1.2"}, {"a", "1.1"}}),
           block("belegtLebt", {{"off", "1.3"}, {"a", "2.1"}}),
           block("ohneAdresse", {{"off", ""}}),
           block("weichen", {},
                 {kontakt("W1", "a", "5.1"), kontakt("W2", "a", "5.2", "Weiche Süd"),
                  kontakt("", "off", "5.3")}),
           block("zweiterSieht", {}, {kontakt("W2", "s", "6.1", "anders")}),
       })
    topo[b.ID] = b;
  // An occupied report counts although its station is not AKTIV: this alone lets "belegtLebt" in,
  // as both its sensors are occupied.
  const MelderBelegung occ{{"a", {{"2.1", true}, {"5.1", true}}}, {"off", {{"1.3", true}}}};
  std::shared_ptr<auskunftKarte> k = auskunftKarteBauen(m.a, topo, occ);
  EXPECT_EQ(k->mit, (std::set<std::string>{"belegtLebt", "ohneAdresse", "ohneStation", "weichen",
                                           "zweiterSieht"}));
  EXPECT_EQ(k->grund.at("anlaufOffline").art, auskunftArt::offline);
  EXPECT_EQ(k->grund.at("offlineAnlauf").art, auskunftArt::offline);
  EXPECT_EQ(k->grund.at("offlineAnlauf").itf, "off");
  EXPECT_EQ(k->aktiv, (std::map<std::string, bool>{{"s", true}}));
  // W1's contact is occupied at a starting station: passable, but its gap is known.
  EXPECT_TRUE(k->weicheMit.contains("id:W1"));
  EXPECT_EQ(k->weicheGrund.at("id:W1").art, auskunftArt::anlauf);
  // The second block sees W2 through the active station "s", yet the contact at "a" from the first
  // passage decides, and that one is not occupied.
  EXPECT_FALSE(k->weicheMit.contains("id:W2"));
  EXPECT_EQ(k->weicheName.at("id:W2"), "Weiche Süd") << "the first passage wins";
  EXPECT_EQ(k->weicheName.at("id:W1"), "W1");
  EXPECT_EQ(k->weicheID.at("tk:dcc|12|DCC"), "");
  EXPECT_EQ(k->weicheGrund.at("tk:dcc|12|DCC").art, auskunftArt::offline);

  // Sensors without station: starting stations only give "anlauf", none listed "keine".
  Maschine leer;
  // A sensor without interface may be reported by whichever station there is, so the answer sums
  // up all of them and names none.
  EXPECT_EQ(leer.a.melderStand("").grund.art, auskunftArt::keine);
  leer.liste(1, {{"a", true}});
  leer.a.ansage("a", 1, leer.jetzt);
  EXPECT_EQ(leer.a.melderStand("").grund.art, auskunftArt::anlauf);
  EXPECT_EQ(leer.a.melderStand("").grund.itf, "");
}

// A built map answers by the entry of the driving map it was built from as by the block's name,
// and by the name again for an entry of another map, a map whose entries changed and a `mit`
// written after the build.
TEST(AuskunftKarte, ABlocksEntryAnswersAsItsName) {
  Maschine m;
  m.liste(1, {{"s", true}, {"off", false}});
  m.a.ansage("s", 1, m.jetzt);
  m.jetzt = bei(5s);
  m.a.takt(m.jetzt);
  FahrKarte topo;
  for (const char* id : {"A", "B", "C", "D"}) topo[id] = block(id, {{"s", "1.1"}});
  topo["B"] = block("B", {{"off", "1.2"}});
  topo["D"] = block("D", {{"off", "1.4"}});
  const std::shared_ptr<auskunftKarte> k = auskunftKarteBauen(m.a, topo, MelderBelegung{});
  ASSERT_EQ(k->mit, (std::set<std::string>{"A", "C"}));
  // Equal in content but with entries of its own, and made before the cases below change the
  // original.
  FahrKarte kopie = topo;
  struct Fall {
    const char* was;
    std::function<void()> aendern;
    const FahrKarte* karte;
  };
  // The cases run in this order and their changes add up, so the untouched map has to come first.
  const Fall faelle[] = {
      {"the map it was built from", [] {}, &topo},
      {"another map with the same blocks", [] {}, &kopie},
      {"no map", [] {}, nullptr},
      {"a block added to the map",
       [&] {
         topo["E"] = block("E", {{"s", "1.5"}});
       },
       &topo},
      {"a block of the map replaced",
       [&] {
         // Removing and adding leaves the number of blocks as it was, so the size alone would not
         // show the change.
         topo.erase("C");
         topo["C"] = block("C", {});
       },
       &topo},
      {"mit written after the build", [&] { k->mit.insert("B"); }, &topo},
  };
  for (const Fall& f : faelle) {
    f.aendern();
    for (const char* id : {"A", "B", "C", "D", "E"}) {
      const auto it = f.karte ? f.karte->find(id) : topo.end();
      const FollowerBlock* b = f.karte && it != f.karte->end() ? &it->second : nullptr;
      // The expected value is read from `mit` at that moment: C stays in although its new block
      // has no sensors, and B is in after the insertion.
      EXPECT_EQ(auskunftMitBlock(*k, f.karte, b, id), k->mit.contains(id)) << f.was << " " << id;
    }
  }
}

TEST(AuskunftAnzeige, TheStartGraceHidesSilentStationsButNotSwitchedOffOnes) {
  Maschine m;
  m.liste(1, {{"z", true}, {"z2", true}});
  m.aktivMit(1);
  auskunftAnzeigeLauf lauf;
  lauf.an = true;
  lauf.anSeit = t0;
  lauf.gesehen.emplace();
  // The grace lasts 20 s from `anSeit` and is over at exactly 20 s. A starting station is not
  // shown even then.
  const base::Time vor = bei(19s), nach = bei(20s);
  EXPECT_FALSE(lauf.zeigt(m.a, auskunftArt::stumm, "z2", vor));
  EXPECT_TRUE(lauf.zeigt(m.a, auskunftArt::stumm, "z2", nach));
  EXPECT_TRUE(lauf.zeigt(m.a, auskunftArt::aus, "z3", vor));
  EXPECT_FALSE(lauf.zeigt(m.a, auskunftArt::anlauf, "z", nach));
  EXPECT_FALSE(lauf.zeigt(m.a, auskunftArt::keine, "", vor));
  // A station seen delivering in this run is shown at once, while it is the same object.
  (*lauf.gesehen)["z"] = m.a.geraete.at("z");
  EXPECT_TRUE(lauf.zeigt(m.a, auskunftArt::stumm, "z", vor));
  EXPECT_TRUE(lauf.zeigt(m.a, auskunftArt::keine, "", vor));
  // The new world drops the station objects, so the next run of "z" belongs to a new one. The
  // remembered object no longer matches, and the grace applies again.
  m.a.weltwechsel(2);
  m.aktivMit(5);
  EXPECT_FALSE(lauf.zeigt(m.a, auskunftArt::stumm, "z", vor)) << "a new station object";

  FahrKarte topo{{"B", block("B", {{"z2", "1.2"}})}};
  auskunftKarte k;
  k.grund["B"] = {auskunftArt::stumm, "z2", ""};
  k.grund["gone"] = {auskunftArt::stumm, "z2", ""};
  // The result holds the blocks whose gap the grace is hiding. "gone" is left out because the map
  // has no such block.
  EXPECT_EQ(lauf.stillBloecke(&k, topo, m.a, vor), (std::set<std::string>{"B"}));
  EXPECT_EQ(lauf.stillBloecke(&k, topo, m.a, nach), (std::set<std::string>{}));
  lauf.an = false;
  // Switched off, there is no set at all, which differs from the empty set after the grace.
  EXPECT_FALSE(lauf.stillBloecke(&k, topo, m.a, vor).has_value());
}

TEST(AuskunftBuch, SentencesNameTheBlocksSortedAndCountTheRest) {
  // Up to five names are written out and the rest is counted: seven give five and "2 weitere". The
  // flag only chooses between "nicht mehr" and "nicht".
  EXPECT_EQ(melderAusfallSatz("Melder-Verbindung unterbrochen", {"A", "B"}, true),
            "liefert keine Melder mehr (Melder-Verbindung unterbrochen) — die Automatik fährt "
            "nicht mehr in: A, B.");
  EXPECT_EQ(melderAusfallSatz("nicht online", {"A", "B", "C", "D", "E", "F", "G"}, true),
            "liefert keine Melder mehr (nicht online) — die Automatik fährt nicht mehr in: A, B, "
            "C, D, E und 2 weitere.");
  EXPECT_EQ(melderAusfallSatz("x", {"A", "B", "C", "D", "E", "F"}, false),
            "liefert keine Melder (x) — die Automatik fährt nicht in: A, B, C, D, E und 1 "
            "weitere.");
  Maschine m;
  FahrKarte topo{{"b2", block("b2", {{"z", "1.1"}})},
                 {"b1", block("b1", {{"", "1.2"}})},
                 {"b3", block("b3", {{"y", "1.3"}})}};
  topo["b2"].Name = "  Gleis 2 ";
  // b1 is affected too, since its sensor names no station and may depend on "z"; b3 belongs to
  // "y". A name is trimmed, and a block without one appears as "Block" with its ID.
  EXPECT_THAT(auskunftBetroffen(m.a, topo, "z"), ElementsAre("Block b1", "Gleis 2"));
}

}  // namespace
}  // namespace talvor::follower
