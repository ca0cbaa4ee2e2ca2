#include "base/strings.h"

#include <gtest/gtest.h>

namespace talvor::base {
namespace {

TEST(EqualFold, ComparesUnderSimpleCaseMapping) {
  struct Fall {
    std::string_view a, b;
    bool gleich;
  };
  for (const Fall& f :
       {Fall{"Über", "üBER", true}, Fall{"abc", "ABC", true}, Fall{"Straße", "STRASSE", false},
        Fall{"ab", "abc", false}, Fall{"", "", true}, Fall{"é", "e", false},
        // Letters outside ASCII that fold onto ASCII ones (Kelvin sign, long s).
        Fall{"\u212Aelvin", "kELVIN", true}, Fall{"maſt", "MAST", true},
        Fall{"analog", "ANALOG\u212A", false}}) {
    EXPECT_EQ(equalFold(f.a, f.b), f.gleich) << f.a << " / " << f.b;
  }
}

}  // namespace
}  // namespace talvor::base
