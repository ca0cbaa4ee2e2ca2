// The causes behind wait texts and the sign a train shows: the fixed texts, forced stops,
// the watchdog, a route's own cause, and yellow causes that take their colour only after 30 s.
#include <gtest/gtest.h>

#include "automatik/absage.h"
#include "automatik/schild.h"

namespace talvor::automatik {
namespace {

using namespace std::chrono_literals;

TEST(Schild, WaitTextsGiveTheirCauses) {
  struct Fall {
    std::string text;
    std::string stufe;
    std::string art;
  };
  const std::vector<Fall> faelle = {
      {"", "", ""},
      {"train-not-placed", "rot", "nicht-aufgestellt"},
      // Sixteen bytes like the code above, but no code.
      {"train-not-placeX", "gelb", "wartet"},
      {std::string(kStromAus), "rot", "strom-aus"},
      {std::string(kStattUmbuchen), "gelb", "strasse-steht"},
      {std::string(kRichtungUnbekannt), "rot", "richtung-unbekannt"},
      {std::string(kFestgefahren), "rot", "keine-ausfahrt"},
      {std::string(kKeinZielVorwaerts), "gelb", "kein-ziel"},
      {"Bahnhof voll", "gelb", "wartet"},
  };
  for (const Fall& f : faelle) {
    const warteUrsache u = ursacheAusText(f.text);
    EXPECT_EQ(u.Stufe, f.stufe) << f.text;
    EXPECT_EQ(u.Art, f.art) << f.text;
  }
  EXPECT_EQ(ursacheAusText("train-not-placed").Satz.Text, "Der Zug ist nirgends aufgestellt");
  EXPECT_EQ(ursacheAusText("Bahnhof voll").Satz.Text, "Bahnhof voll");
  EXPECT_TRUE(ursacheAusText("Bahnhof voll").Satz.Muster.empty());

  EXPECT_EQ(zwangshaltUrsache(" \t").Art, "");
  EXPECT_EQ(zwangshaltUrsache("kann nicht abfahren — Kupplung").Art, "keine-abfahrt");
  EXPECT_EQ(zwangshaltUrsache("Nothalt").Art, "zwangshalt");
  EXPECT_EQ(zwangshaltUrsache("Nothalt").Stufe, "rot");
}

TEST(Schild, SightOfArmedWatchedWaitingAndRouteWaitingTrains) {
  const base::Time t0 = base::Time::fromUnix(1'000'000);
  follower::autoState a;
  EXPECT_EQ(schildSicht(&a, nullptr, false, t0, {}).Art, "");
  a.On = true;
  // Armed: a stored refusal of another text gives way to the current text's forced stop.
  a.WaitWhy = "Nothalt";
  a.Ursache = zwangshaltUrsache("kann nicht abfahren — alt");
  EXPECT_EQ(schildSicht(&a, nullptr, false, t0, {}).Art, "zwangshalt");
  a.WaitWhy = "kann nicht abfahren — alt";
  a.Ursache.Stufe = "gelb";
  EXPECT_EQ(schildSicht(&a, nullptr, false, t0, {}).Stufe, "gelb");

  a.Departed = true;
  a.WaitWhy = std::string(kKeinZielVorwaerts);
  a.WaitSince = t0;
  EXPECT_EQ(schildSicht(&a, nullptr, false, t0.add(10s), {}).Stufe, "");
  EXPECT_EQ(schildSicht(&a, nullptr, false, t0.add(30s), {}).Stufe, "gelb");
  a.WaitSince = {};
  EXPECT_EQ(schildSicht(&a, nullptr, false, t0.add(1h), {}).Stufe, "");

  a.Wachhund.emplace();
  a.Wachhund->Block = "A";
  a.Wachhund->Satz = satz::S("Kein Fortschritt");
  EXPECT_EQ(schildSicht(&a, nullptr, false, t0, {}).Art, "wachhund");
  a.Wachhund.reset();

  // Without a text of its own the train shows the cause of its waiting route while it stands.
  a.WaitWhy.clear();
  follower::heldRoute r;
  const warteUrsache stellen = ursacheMit("", "weichen-stellen", satz::S("Weichen"));
  EXPECT_EQ(schildSicht(&a, &r, true, t0, stellen).Art, "");
  r.stelltBis = t0.add(2s);
  EXPECT_EQ(schildSicht(&a, &r, false, t0, stellen).Art, "");
  EXPECT_EQ(schildSicht(&a, &r, true, t0, stellen).Art, "weichen-stellen");
  EXPECT_EQ(schildSicht(&a, &r, true, t0, stellen).Stufe, "");
}

TEST(Schild, KeysAndLogbookLines) {
  warteUrsache u = ursacheMit("rot", "tasche", satz::S("Tasche"));
  u.Abhilfe = "Hilfe";
  u.Wo.push_back(follower::warteOrt{"B", satz::S("besetzt")});
  EXPECT_EQ(schildSchluessel(u), std::string("rot\0tasche\0Tasche", 17));
  EXPECT_EQ(schildLogSchluessel(u), schildSchluessel(u));
  u.Kern = satz::S("Kern");
  EXPECT_EQ(schildLogSchluessel(u), std::string("rot\0tasche\0Kern", 15));
  EXPECT_EQ(schildSchluessel(warteUrsache{}), "");
  const follower::logbuchZeile z = schildZeile(u);
  EXPECT_EQ(z.text, "wartet: Tasche. Hilfe");
  EXPECT_EQ(z.stufe, 3);
  ASSERT_EQ(z.mehr.size(), 1u);
  EXPECT_EQ(z.mehr[0].Text, "besetzt");
  for (const char* art : {"zwangshalt", "strom-aus", "wachhund", "keine-abfahrt", "unter-dem-zug"})
    EXPECT_TRUE(schildOhneLogbuch(art)) << art;
  EXPECT_FALSE(schildOhneLogbuch("kein-ziel"));
}

}  // namespace
}  // namespace talvor::automatik
