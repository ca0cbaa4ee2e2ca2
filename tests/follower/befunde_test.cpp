// The driving map's findings as a table: lengths guessed or missing, sensor sums, duplicates and
// negative connections, and the log lines of a long list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "follower/befunde.h"

namespace talvor::follower {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

FollowerMelder melder(std::string addr, double cm) { return FollowerMelder{"s", std::move(addr), cm, ""}; }

FollowerBlock block(double cm, std::string quelle, std::vector<FollowerMelder> melders) {
  FollowerBlock b;
  b.ID = "B1";
  // The spaces around the name test the trimming: the findings must say "Gleis 1 (B1)".
  b.Name = "  Gleis 1 ";
  b.CmLen = cm;
  b.LenSource = std::move(quelle);
  for (FollowerMelder& m : melders) b.Melders.push_back(std::move(m));
  return b;
}

FollowerBlock mitVerbindung(double connCm) {
  // The sensor adds up to the block length and no source is given, so the block itself yields
  // nothing and only the connection can be found.
  FollowerBlock b = block(100, "", {melder("1.1", 100)});
  FollowerHop h;
  h.Block = "B2";
  h.ConnCm = connCm;
  b.Ends = {{}, {h}};
  return b;
}

struct Fall {
  const char* name;
  FollowerBlock b;
  double standardCm;
  std::vector<std::string> befunde;
};

TEST(TopoBefunde, FindsWhatIsGuessedMissingOrContradictory) {
  const std::string n = "Gleis 1 (B1)";
  // The limits are in the rows: 200.3 is still taken for the default of 200, 200.5 is not; a
  // sensor sum off by 0.4 cm passes, one off by 1 cm is reported. One sensor without a length
  // switches the sum check off, as 60 + 0 says nothing about a block of 100. A length of 1 cm gets
  // its own finding in place of the one for drawn lengths.
  const std::vector<Fall> faelle = {
      {"kein Maß vor Zeichnung", block(1, "zeichnung", {melder("1.1", 0)}), 200,
       {n + ": Länge 1 cm — das ist der Ersatzwert für „nichts eingetragen\", kein Maß. "
            "Melderlängen im Block-Inspektor eintragen."}},
      {"aus der Zeichnung", block(151, "zeichnung", {melder("1.1", 0)}), 200,
       {n + ": ≈ 151 cm aus der Zeichnung geschätzt, nicht gemessen — nachmessen oder eintragen, "
            "sonst rechnet der Sirdal Bremswege darauf."}},
      {"std knapp daneben", block(200.3, "std", {melder("1.1", 0)}), 200,
       {n + ": 200 cm ist die Standard-Blocklänge, also geraten — nachmessen oder eintragen, "
            "sonst rechnet der Sirdal Bremswege darauf."}},
      {"std 0.5 daneben", block(200.5, "std", {melder("1.1", 0)}), 200, {}},
      {"alt wie std", block(150, "alt", {melder("1.1", 0)}), 150,
       {n + ": 150 cm ist die Standard-Blocklänge, also geraten — nachmessen oder eintragen, "
            "sonst rechnet der Sirdal Bremswege darauf."}},
      {"andere Quelle", block(200, "gemessen", {melder("1.1", 0)}), 200, {}},
      {"ohne Melder", block(100, "", {}), 200,
       {n + ": kein Melder — dieser Block kann nicht verfolgt werden."}},
      {"Melder ohne Länge", block(100, "", {melder("1.1", 60), melder("1.2", 0)}), 200, {}},
      {"0.4 daneben", block(100, "", {melder("1.1", 60), melder("1.2", 40.4)}), 200, {}},
      {"1 cm daneben", block(100, "", {melder("1.1", 60), melder("1.2", 41)}), 200,
       {n + ": Melderlängen ergeben 101.0 cm, die Blocklänge sagt 100.0 cm."}},
      {"doppelt", block(100, "", {melder("1.1", 50), melder("1.1", 50)}), 200,
       {n + ": Melder s|1.1 steht 2-mal im selben Block."}},
      {"minus null", mitVerbindung(-0.0), 200, {}},
      {"negativ", mitVerbindung(-0.1), 200,
       {n + " → B2: Verbindungsweg -0.1 cm — negativ kann er nicht sein."}},
  };
  for (const Fall& f : faelle) {
    FollowerTopo karte;
    karte.Blocks = {f.b};
    // The whole list is compared, so a finding too many fails as well. Without a naming function a
    // sensor appears as interface and address, "s|1.1".
    EXPECT_EQ(topoBefunde(&karte, nullptr, f.standardCm), f.befunde) << f.name;
  }
  // No map gives no findings.
  EXPECT_THAT(topoBefunde(nullptr, nullptr, 200), IsEmpty());
}

TEST(TopoBefunde, NamesDuplicatesAsTheInterfaceShowsThemAndSortsInByteOrder) {
  FollowerTopo karte;
  FollowerBlock b = block(100, "", {melder("1.1", 50), melder("1.1", 50)});
  b.Name = "";
  // Without length and sensors this block has two findings. "Länge" comes before "kein" because
  // capital letters sort first in byte order.
  FollowerBlock a = block(0, "", {});
  a.ID = "A";
  a.Name = "";
  // Entered with B1 first, so only sorting can bring A to the front.
  karte.Blocks = {b, a};
  EXPECT_THAT(topoBefunde(&karte,
                          [](const std::string& itf, const std::string& addr) {
                            // The name given here replaces the address only; the interface stays
                            // in front of it, hence "s|s:1.1".
                            return itf + ":" + addr;
                          },
                          200),
              ElementsAre("A: Länge 0 cm — das ist der Ersatzwert für „nichts eingetragen\", "
                          "kein Maß. Melderlängen im Block-Inspektor eintragen.",
                          "A: kein Melder — dieser Block kann nicht verfolgt werden.",
                          "B1: Melder s|s:1.1 steht 2-mal im selben Block."));
}

TEST(TopoBefunde, ALongListShowsTenAndCountsTheRest) {
  std::vector<std::string> befunde;
  // Counting from 10 gives every number two digits, so the order as text is also the order as
  // numbers.
  for (int i = 0; i < 12; ++i) befunde.push_back("B" + std::to_string(10 + i) + ": x");
  const std::vector<std::string> z = topoBefundZeilen(befunde);
  // One heading, ten findings and one line for the rest make twelve; that this equals the number
  // of findings is chance. The indexes below need this size.
  ASSERT_EQ(z.size(), 12u);
  EXPECT_EQ(z[0], "Fahr-Landkarte: 12 Auffälligkeit(en) — gefahren wird trotzdem, die Zahlen "
                  "sind nur nicht belastbar:");
  EXPECT_EQ(z[1], "   B10: x");
  EXPECT_EQ(z[10], "   B19: x");
  EXPECT_EQ(z[11], "   … und 2 weitere.");
  // With ten findings or fewer there is no line for the rest, and an empty list does not even get
  // the heading.
  EXPECT_THAT(topoBefundZeilen({"a"}), ElementsAre(::testing::HasSubstr("1 Auffälligkeit"), "   a"));
  EXPECT_THAT(topoBefundZeilen({}), IsEmpty());
}

}  // namespace
}  // namespace talvor::follower
