#include "base/sichtindex.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace talvor::base {
namespace {

// Every name asked, entered or not, finds what a plain map finds, through the growth of the
// table and after it was emptied; the views point into names kept elsewhere.
TEST(SichtIndex, FindsWhatAPlainMapFinds) {
  std::vector<std::string> namen;
  for (int i = 0; i < 300; ++i) namen.push_back("B" + std::to_string(i));
  namen.push_back("");
  namen.push_back("ein sehr langer Blockname, der in keinen kurzen Text passt");
  SichtIndex<int> index;
  std::map<std::string, int> soll;
  // Room made ahead for a few names only: the table still grows as it fills.
  index.reservieren(20);
  const auto pruefen = [&](const std::string& schritt) {
    EXPECT_EQ(index.size(), soll.size()) << schritt;
    EXPECT_EQ(index.empty(), soll.empty()) << schritt;
    for (const std::string& n : namen) {
      const int* p = index.finden(n);
      auto s = soll.find(n);
      ASSERT_EQ(p != nullptr, s != soll.end()) << schritt << " " << n;
      if (p) {
        EXPECT_EQ(*p, s->second) << schritt << " " << n;
      }
    }
    // A name equal to an entered one but held elsewhere is the same name.
    EXPECT_EQ(index.finden(std::string("B7")) != nullptr, soll.contains("B7")) << schritt;
  };
  pruefen("leer");
  for (int runde = 0; runde < 2; ++runde) {
    // Every third name, some of them twice: a name already there keeps its entry.
    for (size_t i = 0; i < namen.size(); i += 3) {
      index.eintrag(namen[i]) += static_cast<int>(i) + 1;
      soll[namen[i]] += static_cast<int>(i) + 1;
    }
    for (size_t i = 0; i < namen.size(); i += 6) {
      index.eintrag(namen[i]) += 1000;
      soll[namen[i]] += 1000;
    }
    pruefen("gefüllt, Runde " + std::to_string(runde));
    index.leeren();
    soll.clear();
    pruefen("geleert, Runde " + std::to_string(runde));
  }
  // A new entry starts as V{}.
  EXPECT_EQ(index.eintrag(namen[5]), 0);
  EXPECT_EQ(index.size(), 1u);
}

}  // namespace
}  // namespace talvor::base
