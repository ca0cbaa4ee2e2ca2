// Names bound to the open project: block labels, contact displays, the lock text of a turnout
// held by its contact, and the two forms of the naming record with their lock rules.
#include "server/fahrstrasse/namen.h"

#include <gtest/gtest.h>

#include <set>

#include "base/json_codec.h"
#include "base/mutex.h"
#include "server/server_fixture.h"
#include "sirdal/driver/device.h"

namespace talvor::server {
namespace {

namespace fs = fahrstrasse;

project::Interface zentrale(const std::string& id, const std::string& name,
                            const std::string& host, int64_t geraet) {
  project::Interface i;
  i.ID = id;
  i.Name = name;
  i.Host = host;
  i.DeviceID = geraet;
  return i;
}

// SetUp holds s->mu while it fills the project and releases it on return, so each test starts
// without the lock. The free form of the naming record needs that, because it takes the lock
// itself.
class NamenTest : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    base::MutexLock lock(s->mu);
    ASSERT_TRUE(json::unmarshal(R"({"blocks":[{"id":"B1","name":" Bahnhof "},{"id":"B2"}]})",
                                s->project.TrackPlan.Model));
    // The list order c, a, b, d differs from the reporting order used below, so a result in
    // project order would show. The spaces in c and b must vanish in the display, b falls back to
    // its host, d shares its name with a, and a alone has the Z21 device id.
    s->project.Interfaces = {zentrale("c", "  ZC ", "", 1), zentrale("a", "ZA", "", sirdal::driver::kProduktZ21),
                             zentrale("b", "", " 10.0.0.9 ", 1), zentrale("d", "ZA", "", 1)};
    project::Train t;
    t.ID = "T";
    t.Name = "Güterzug";
    project::Train leer;
    leer.ID = "L";
    s->project.Trains = {t, leer};
  }
  std::unique_ptr<Server> s;
};

TEST_F(NamenTest, ContactDisplayAndStations) {
  // The station ids are joined by the byte 0x1f. The literal is split because a hex escape
  // swallows the hex digits behind it: \x1fb would be read as one escape, not as the separator and
  // the letter b.
  const std::string abc = "a\x1f" "b\x1f" "c";
  fs::kontaktAnzeigeText k = kontaktAnzeige(*s, "10012.1", abc);
  // The notation of "a" (a Z21), the stations once each in reporting order.
  EXPECT_EQ(k.anzeige, "LocoNet 12");
  EXPECT_EQ(k.zentralen, "ZA, 10.0.0.9, ZC");
  // The first id in the list decides the notation: with c in front the address stays raw, although
  // the Z21 a is listed too.
  EXPECT_EQ(kontaktAnzeige(*s, "10012.1", "c\x1f" "a").anzeige, "10012.1");
  // Two stations of one display name give it once; a removed one adds nothing.
  EXPECT_EQ(kontaktAnzeige(*s, "10012.1", "a\x1f" "d\x1f" "weg").zentralen, "ZA");
  EXPECT_EQ(kontaktAnzeige(*s, "10012.1", "weg").zentralen, "");
  EXPECT_EQ(kontaktAnzeige(*s, "", abc).anzeige, "");
  EXPECT_EQ(kontaktAnzeigeIn(nullptr, "3.1", "a").zentralen, "");
  EXPECT_EQ(kontaktAnzeigeIn(nullptr, "3.1", "a").anzeige, "3.1");

  // A local type works here because sperreMeldetText takes the lock record as a template argument;
  // the member names have to match.
  struct sperre {
    std::string Art;
    std::string Kontakt;
    std::string KontaktAn;
  };
  // Art chooses the sentence. The first record names a station the project does not have and gets
  // no contact bracket; the second names a, so address and station appear in display form.
  EXPECT_EQ(sperreMeldetText(*s, "W1", sperre{"belegt", "10012.1", "weg"}),
            "W1 meldet belegt und ist „bei Belegung sperren“ — nicht schaltbar.");
  EXPECT_EQ(sperreMeldetText(*s, "W1", sperre{"zurueck-belegt", "10012.1", "a"}),
            "W1 meldet belegt (Kontakt LocoNet 12 an ZA) — zurück in die gebuchte Lage erst, wenn "
            "sie frei ist.");

  const fs::namenSicht frei = namenFrei(*s, nullptr, nullptr, static_cast<std::set<std::string>*>(nullptr));
  EXPECT_EQ(fs::weicheMeldetSatz(frei, "W1", "10012.1", "a").Text,
            "Weiche W1 meldet belegt (Kontakt LocoNet 12 an ZA)");
}

TEST_F(NamenTest, BothFormsGiveTheSameNames) {
  const fs::bahnhofKarte bahnhoefe{{"B1", {"S1", "Talvor Hbf"}}};
  const std::map<std::string, std::string> zugBloecke{{"T", "B2"}};
  const std::set<std::string> auftraege{"T"};
  const fs::namenSicht frei = namenFrei(*s, &bahnhoefe, &zugBloecke, &auftraege);
  // Building the locked form needs no lock; asking it for project data does.
  const fs::namenSicht gesperrt = namenGesperrt(*s, &bahnhoefe, &zugBloecke, &auftraege);

  struct antworten {
    std::vector<std::string> texte;
    std::vector<bool> auftrag;
  };
  // Puts the same questions to either form in a fixed order, so the answers compare position by
  // position: 3 blocks and 4 trains with 2 texts each, then 2 stations and 1 contact, 17 texts in
  // all.
  auto fragen = [](const fs::namenSicht& n) {
    antworten a;
    for (const char* b : {"B1", "B2", "X"}) {
      a.texte.push_back(n.block(b));
      a.texte.push_back(n.bahnhofVon(b));
    }
    for (const char* z : {"T", "L", "stelllauf", "X"}) {
      a.texte.push_back(n.zug(z));
      a.texte.push_back(n.zugBlock(z));
      a.auftrag.push_back(n.faehrtNach(z));
    }
    a.texte.push_back(n.zentrale("b"));
    a.texte.push_back(n.zentrale("weg"));
    a.texte.push_back(n.kontakt("10012.1", "a").zentralen);
    return a;
  };
  const antworten a = fragen(frei);
  antworten b;
  {
    base::MutexLock lock(s->mu);
    b = fragen(gesperrt);
  }
  // Block names come back untrimmed. A block without a name answers with its id, as does an
  // unknown one, but a nameless train gives an empty text.
  const std::vector<std::string> erwartet = {
      " Bahnhof ", "Talvor Hbf", "B2", "", "X", "",  // blocks
      "Güterzug", "B2", "", "", "Weichen-Stelllauf", "", "", "",  // trains
      "10.0.0.9", "gelöschte Rückmelde-Zentrale", "ZA"};
  EXPECT_EQ(a.texte, erwartet);
  EXPECT_EQ(b.texte, erwartet);
  EXPECT_EQ(a.auftrag, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(b.auftrag, a.auftrag);

  // Without maps nothing is known of stations, blocks of trains or drive orders.
  const fs::namenSicht ohne = namenFrei(*s, nullptr, nullptr, static_cast<std::set<std::string>*>(nullptr));
  EXPECT_EQ(ohne.bahnhofVon("B1"), "");
  EXPECT_EQ(ohne.zugBlock("T"), "");
  EXPECT_FALSE(ohne.faehrtNach("T"));
  // The switching runs' name needs no project, also without the lock in the locked form.
  EXPECT_EQ(gesperrt.zug("stelllauf"), "Weichen-Stelllauf");
  EXPECT_EQ(blockLabel(*s, "B1"), " Bahnhof ");
}

// The log names blocks and trains as the pages do, with the id in brackets where it differs.
TEST_F(NamenTest, TheLogNamesBlocksAndTrainsByTheirNamesWithTheIdWhereItDiffers) {
  EXPECT_EQ(blockImLog(*s, "B1"), "Bahnhof (B1)");
  EXPECT_EQ(blockImLog(*s, "B2"), "B2");
  EXPECT_EQ(blockImLog(*s, "X9"), "X9");
  EXPECT_EQ(zugImLog(*s, "T"), "Güterzug (T)");
  EXPECT_EQ(zugImLog(*s, "L"), "L");
  EXPECT_EQ(zugImLog(*s, "weg"), "weg");
  EXPECT_EQ(nameMitId("A1", "A1"), "A1");
  EXPECT_EQ(nameMitId("  ", "B4"), "B4");
  EXPECT_EQ(nameMitId("Nord", ""), "Nord");
  EXPECT_EQ(nameMitId(" Weiche Ost ", "W3"), "Weiche Ost (W3)");
}

#ifndef NDEBUG
TEST_F(NamenTest, WrongLockUseIsCaught) {
  // In this style googletest starts the test binary anew for a death statement instead of
  // continuing from a plain fork, which other threads could upset.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::namenSicht frei = namenFrei(*s, nullptr, nullptr, static_cast<std::set<std::string>*>(nullptr));
  const fs::namenSicht gesperrt = namenGesperrt(*s, nullptr, nullptr, static_cast<std::set<std::string>*>(nullptr));
  EXPECT_DEATH(gesperrt.block("B1"), "not held");
  EXPECT_DEATH(gesperrt.zug("T"), "not held");
  EXPECT_DEATH(gesperrt.kontakt("3.1", "a"), "not held");
  // The lock is taken inside the statement, so the child process holds it and the parent does not.
  // The free form then tries to take a mutex its own thread already has.
  EXPECT_DEATH(
      {
        base::MutexLock lock(s->mu);
        frei.block("B1");
      },
      "taken twice");
  EXPECT_DEATH(
      {
        base::MutexLock lock(s->mu);
        frei.zug("T");
      },
      "taken twice");
}
#endif

}  // namespace
}  // namespace talvor::server
