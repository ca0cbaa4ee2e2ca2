/*
 * Builds sentences from a pattern with placeholders and checks the finished text as well as the
 * parts kept beside it. Pattern, values and nested sentences stay available, in the JSON form too.
 * A sentence can also travel inside an error and be taken out again with SatzVon.
 */
#include "satz/satz.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json.h"

namespace talvor::satz {
namespace {

std::string alsJSON(const Satz& s) {
  base::Result<std::string> j = json::marshal(s);
  EXPECT_TRUE(j.has_value());
  return j ? *j : "";
}

TEST(Satz, FillsValuesAndKeepsPatternAndValues) {
  Satz s = S("Baustein {n} hat keine Kennung", "n", "3");
  EXPECT_EQ(s.Text, "Baustein 3 hat keine Kennung");
  EXPECT_EQ(s.Muster, "Baustein {n} hat keine Kennung");
  EXPECT_EQ(s.Werte, (std::map<std::string, std::string>{{"n", "3"}}));
  EXPECT_TRUE(s.Teile.empty());
  // The empty "teile" does not appear in the JSON at all.
  EXPECT_EQ(alsJSON(s),
            R"({"text":"Baustein 3 hat keine Kennung","muster":"Baustein {n} hat keine Kennung",)"
            R"("werte":{"n":"3"}})");
}

TEST(Satz, FillingCases) {
  struct Fall {
    Satz satz;
    std::string text;
    size_t werte;
  };
  // Arguments come as name and value in turn. A name without a value at the end is ignored, and
  // for a repeated name the last value wins. A placeholder without a value stays visible in the
  // text, and each occurrence of a known one is filled.
  const Fall faelle[] = {
      {S("Plan ohne Kennung"), "Plan ohne Kennung", 0},
      {S("{a} und „{a}“ — {a}", "a", "x"), "x und „x“ — x", 1},
      {S("{a} zu {b}", "a", "1"), "1 zu {b}", 1},
      {S("Block {b}", "b"), "Block {b}", 0},
      {S("Block {b}", "b", "1", "b", "2"), "Block 2", 1},
      {S("Block {b}", "b", "1", "c"), "Block 1", 1},
      // A value is put in as plain text, its braces and percent signs included.
      {S("{a}", "a", "%d {x}"), "%d {x}", 1},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(f.satz.Text, f.text) << f.satz.Muster;
    EXPECT_EQ(f.satz.Werte.size(), f.werte) << f.satz.Muster;
  }
}

TEST(Satz, NestedSentencesFillAfterValues) {
  Satz innen = S("Zug {z}", "z", "ICE");
  // "block" is given both as a nested sentence and as a value. The value is filled in first, so
  // "B7" appears and "nichts" finds no placeholder left, but both nested sentences remain in
  // Teile.
  Satz s =
      SMit("{wer} wartet auf {block}", {{"wer", innen}, {"block", S("nichts")}}, "block", "B7");
  EXPECT_EQ(s.Text, "Zug ICE wartet auf B7");
  ASSERT_EQ(s.Teile.size(), 2u);
  EXPECT_EQ(s.Teile.at("wer").Muster, "Zug {z}");
  EXPECT_NE(alsJSON(s).find(R"("teile":{"block":)"), std::string::npos);
  EXPECT_TRUE(SMit("{a}", {}).Teile.empty());
}

TEST(Satz, SentenceOfAnError) {
  Satz innen = S("Weiche {w} klemmt", "w", "W3");
  // The sentence is found through the wrapping: SatzVon returns it without the prefix "Fahrstraße:
  // ", which remains in the error's own message.
  base::Error verpackt = base::errorf("Fahrstraße: %w", SatzFehler(innen));
  Satz von = SatzVon(verpackt);
  EXPECT_EQ(von.Text, "Weiche W3 klemmt");
  EXPECT_EQ(von.Werte.at("w"), "W3");
  EXPECT_EQ(verpackt.message(), "Fahrstraße: Weiche W3 klemmt");
  EXPECT_TRUE(verpackt.is(kSatzFehler));

  // An ordinary error carries no sentence, so its message serves as both text and pattern.
  Satz schlicht = SatzVon(base::Error("kaputt"));
  EXPECT_EQ(schlicht.Text, "kaputt");
  EXPECT_EQ(schlicht.Muster, "kaputt");
  EXPECT_TRUE(schlicht.Werte.empty());

  // No error gives an empty sentence; in the JSON "text" remains, while the empty pattern is left
  // out.
  Satz keiner = SatzVon(std::optional<base::Error>{});
  EXPECT_TRUE(keiner.Leer());
  EXPECT_EQ(alsJSON(keiner), R"({"text":""})");
  EXPECT_EQ(alsJSON(S("Plan ohne Kennung")),
            R"({"text":"Plan ohne Kennung","muster":"Plan ohne Kennung"})");
}

}  // namespace
}  // namespace talvor::satz
