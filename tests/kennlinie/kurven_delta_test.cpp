// The curves package's check value and merge patches on raw JSON.
#include "kennlinie/kurven_delta.h"

#include <gtest/gtest.h>

namespace talvor::kennlinie {
namespace {

TEST(KurvenDelta, PatchesRecurseOnlyIntoObjects) {
  struct Fall {
    const char *alt, *neu, *patch;
    bool anders;
  };
  for (const Fall& f : {
           Fall{R"({"a":1})", R"({"a":1})", "", false},
           Fall{R"({"T":{"cmPerS":{"5":10,"6":12}}})", R"({"T":{"cmPerS":{"5":12.5,"6":12}}})",
                R"({"T":{"cmPerS":{"5":12.5}}})", true},
           Fall{R"({"L1":{"a":1},"L2":{"a":2}})", R"({"L1":{"a":1}})", R"({"L2":null})", true},
           Fall{R"({})", R"({"U":{"a":1}})", R"({"U":{"a":1}})", true},
           Fall{R"({"f":[1,2,3]})", R"({"f":[1,2,4]})", R"({"f":[1,2,4]})", true},
           Fall{"[1]", "[2]", "[2]", true},
           Fall{R"({"a":1,"b":2})", R"({"b":2,"a":1})", "", false},
       }) {
    auto [patch, anders] = kurvenPatch(f.alt, f.neu);
    EXPECT_EQ(anders, f.anders) << f.alt << " → " << f.neu;
    EXPECT_EQ(patch, f.patch) << f.alt << " → " << f.neu;
    // The delta from members parsed once is the one from the texts, in whichever part.
    std::optional<kurvenTeileGlieder> a = kurvenZerlegenGlieder("", f.alt, "");
    std::optional<kurvenTeileGlieder> n = kurvenZerlegenGlieder("", f.neu, "");
    ASSERT_TRUE(a && n) << f.alt << " → " << f.neu;
    std::map<std::string, std::string> erwartet;
    if (f.anders) erwartet["reifegrad"] = f.patch;
    EXPECT_EQ(kurvenDelta(*a, *n), erwartet) << f.alt << " → " << f.neu;
  }
}

TEST(KurvenDelta, OnlyChangedPartsAndAStableCheckValue) {
  std::optional<kurvenTeile> a = kurvenZerlegen(R"({"T":1})", "", R"({"L":1})");
  std::optional<kurvenTeile> b = kurvenZerlegen(R"({"T":1})", "", R"({"L":2})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->at("reifegrad"), "{}");
  EXPECT_EQ(kurvenDelta(*a, *b), (std::map<std::string, std::string>{{"lokKurven", R"({"L":2})"}}));
  EXPECT_FALSE(kurvenZerlegen("{", "", ""));
  // The parse that keeps the members refuses and accepts what kurvenZerlegen does.
  for (const char* text : {"{", "[1", "{\"a\":}", "{} x", "[1]", "3", " {\"a\":[1,{}]} "})
    EXPECT_EQ(kurvenZerlegenGlieder("", "", text).has_value(),
              kurvenZerlegen("", "", text).has_value())
        << text;
  std::optional<kurvenTeileGlieder> c = kurvenZerlegenGlieder(R"({"T":1})", "", R"({"L":2})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->at("reifegrad").text, "{}");
  EXPECT_EQ(
      kurvenDelta(kurvenTeileGlieder{}, *c),
      (std::map<std::string, std::string>{{"curves", R"({"T":1})"}, {"lokKurven", R"({"L":2})"}}));
  // FNV-1a 64 of nothing is its offset basis; the three parts count as one stream.
  EXPECT_EQ(kurvenPruefwert("", "", ""), 14695981039346656037ull);
  EXPECT_EQ(kurvenPruefwert("ab", "c", ""), kurvenPruefwert("a", "", "bc"));
  EXPECT_EQ(kurvenETag(0xaf63bd4c8601b7dfull), "\"curves-af63bd4c8601b7df\"");
  EXPECT_EQ(kurvenETag(kurvenPruefwert("a", "", "")), "\"curves-af63dc4c8601ec8c\"");
}

}  // namespace
}  // namespace talvor::kennlinie
