// Cases where the codec once differed from Go's encoding/json and fmt; the wanted texts are
// Go's own output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "base/format.h"
#include "base/json.h"
#include "records.h"

namespace talvor::json {
namespace {

using namespace std::string_literals;
using jsontest::Dense;
using jsontest::Folded;
using jsontest::Loco;
using jsontest::Quoted;
using jsontest::Sparse;

// The innermost cause the decoder attached (Go's words), or "" on success.
template <class T>
std::string cause(base::Result<T> r) {
  if (r) return "";
  // Follows the first cause at each level down to an error that has none. An error without causes
  // gives its own message.
  base::Error e = r.error();
  while (!e.causes().empty()) e = e.causes()[0];
  return e.message();
}

// Below 1e21 such numbers are written without an exponent: the shortest digits that identify the
// value, then zeros up to the units. 2^60 is exactly 1152921504606846976 but is written as
// 1152921504606847000, which reads back as the same double.
TEST(GoAgrees, IntegralFloatsTakeTheShortestDigits) {
  struct Case {
    double v;
    const char* want;
  } doubles[] = {
      {0x1p60, "1152921504606847000"},
      {-0x1p60, "-1152921504606847000"},
      {9223372036854775807.0, "9223372036854776000"},
      {0x1p64, "18446744073709552000"},
      {0x1p53 + 2, "9007199254740994"},
      {123456789012345678.0, "123456789012345680"},
      {999999999999999868928.0, "999999999999999900000"},
      {435000000000000100000.0, "435000000000000100000"},
      {1e20, "100000000000000000000"},
  };
  for (const Case& c : doubles) EXPECT_EQ(*marshal(c.v), c.want) << c.want;
  // Floats need fewer digits than doubles to be told apart: 2^31 is 2147483648, yet 2147483600
  // already identifies it as a float.
  struct Case32 {
    float v;
    const char* want;
  } floats[] = {
      {0x1p31f, "2147483600"},          {1e20f, "100000000000000000000"},
      {16777218.0f, "16777218"},        {3e10f, "30000000000"},
      {0x1p40f + 0x1p17f, "1099511800000"},
  };
  for (const Case32& c : floats) EXPECT_EQ(*marshal(c.v), c.want) << c.want;
}

// The fewest significant digits that read back as v, found by trying each precision.
int fewestDigits(double v) {
  // The loop needs no upper bound for finite values, because 17 significant digits identify any
  // double. A NaN would never end it, since NaN compares unequal to itself.
  for (int p = 1;; ++p) {
    char buf[64];
    // The e format prints one digit before the point and p - 1 after it, which makes p significant
    // digits.
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
    if (std::strtod(buf, nullptr) == v) return p;
  }
}

TEST(GoAgrees, RandomIntegralDoublesReadBackWithTheFewestDigits) {
  // A fixed seed makes the generator repeat its sequence, so a failure can be reproduced.
  std::mt19937_64 rng(25);
  // Drawing the exponent rather than the value spreads the samples over all magnitudes. From 2^53
  // on every double is a whole number, and 1e21 is where the exponent form begins.
  std::uniform_real_distribution<double> exponent(53, std::log2(1e21));
  for (int i = 0; i < 20000; ++i) {
    const double v = std::floor(std::exp2(exponent(rng)));
    // Rounding in exp2 can reach the upper limit, where the output would have an exponent and fail
    // the check for digits only.
    if (v >= 1e21) continue;
    const std::string s = *marshal(v);
    ASSERT_EQ(s.find_first_not_of("0123456789"), std::string::npos) << s;
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    // All integer digits are written; only the shortest of them are not zero padding.
    EXPECT_EQ(static_cast<int>(s.size()), static_cast<int>(std::floor(std::log10(v))) + 1) << s;
    // Counts the digits up to the last one that is not zero: 1152921504606847000 gives 16. The
    // value is never zero here, so such a digit exists.
    const size_t significant = s.find_last_not_of('0') + 1;
    EXPECT_EQ(static_cast<int>(significant), fewestDigits(v)) << s;
  }
}

TEST(GoAgrees, NulOutsideAStringIsRefusedEverywhere) {
  struct Case {
    // The s suffix on the literals keeps the zero byte and whatever follows it; a plain C string
    // would end there.
    std::string text;
    const char* cause;
  } cases[] = {
      {"[1]\0[2]"s, "invalid character '\\x00' after top-level value"},
      {"{\"s\":\"x\"}\0garbage"s, "invalid character '\\x00' after top-level value"},
      {"[1,\0]"s, "invalid character '\\x00' looking for beginning of value"},
      {"[1\0]"s, "invalid character '\\x00' after array element"},
      {"{\0}"s, "invalid character '\\x00' looking for beginning of object key string"},
      {"{\"a\"\0:1}"s, "invalid character '\\x00' after object key"},
      {"{\"a\":1\0}"s, "invalid character '\\x00' after object key:value pair"},
      {"tr\0"s, "invalid character '\\x00' in literal true (expecting 'u')"},
      {"-\0"s, "invalid character '\\x00' in numeric literal"},
      {"\0"s, "invalid character '\\x00' looking for beginning of value"},
  };
  // Each text goes through every entry point that parses, and four of them must name the same
  // cause. For marshal of a raw value only the failure itself is checked.
  for (const Case& c : cases) {
    Value v;
    EXPECT_EQ(cause(unmarshal(c.text, v)), c.cause) << c.cause;
    EXPECT_EQ(cause(parseRaw(c.text)), c.cause) << c.cause;
    EXPECT_EQ(cause(compact(c.text)), c.cause) << c.cause;
    EXPECT_EQ(cause(indent(c.text, "", "  ")), c.cause) << c.cause;
    EXPECT_FALSE(marshal(Raw(c.text)).has_value()) << c.cause;
  }
  // Inside a string it stays the parser's complaint about a control character.
  Value v;
  EXPECT_NE(cause(unmarshal("\"a\0\""s, v)).find("control character"), std::string::npos);
  // A stream's first value ends before it, as Go's stream decoder reads.
  Loco l;
  // unmarshalPrefix stops once the first value is complete, so the zero byte behind the closing
  // brace is not looked at. Inside the value, as in the next case, it is still an error.
  ASSERT_TRUE(unmarshalPrefix("{\"name\":\"a\"}\0x"s, l).has_value());
  EXPECT_EQ(l.Name, "a");
  EXPECT_EQ(cause(unmarshalPrefix("{\"name\":\0}"s, l)),
            "invalid character '\\x00' looking for beginning of value");
}

TEST(GoAgrees, NumbersBeyondTheRangeFailOnlyWhereTheyAreRead) {
  Loco l;
  // The number that does not fit comes first, yet the members after it are still filled in. The
  // equally large number under "zz" raises no error because no member has that name.
  base::Result<void> r = unmarshal(R"({"speed":1e400,"name":"x","count":1,"zz":-1e999})", l);
  EXPECT_EQ(cause(r), "cannot unmarshal number 1e400 into Go value of type float64");
  // The outer message names the field, while the cause underneath carries Go's wording.
  EXPECT_EQ(r.error().message(),
            "Feld „speed“: Zahl 1e400 liegt außerhalb des Zahlenbereichs");
  EXPECT_EQ(l.Name, "x");
  EXPECT_EQ(l.Count, 1);

  EXPECT_EQ(cause(unmarshal(R"({"count":1e400})", l)),
            "cannot unmarshal number 1e400 into Go value of type int32");
  Value v;
  EXPECT_EQ(cause(unmarshal(R"({"a":1e400,"b":2})", v)),
            "cannot unmarshal number 1e400 into Go value of type float64");
  // The member whose number failed stays in the object as null, and the next one is read normally.
  EXPECT_TRUE(v.find("a")->isNull());
  EXPECT_EQ(v.find("b")->asNumber(), 2);
  // Read straight into a free value, the number leaves what the value held.
  Sparse s;
  s.V = Value(Value::Object{{"pre", Value(true)}});
  EXPECT_EQ(cause(unmarshal(R"({"v":1e400,"s":"after"})", s)),
            "cannot unmarshal number 1e400 into Go value of type float64");
  EXPECT_EQ(*marshal(s.V), R"({"pre":true})");
  EXPECT_EQ(s.S, "after");
  // The same holds at the top level: a failed number leaves the old value in place.
  v = Value("alt");
  EXPECT_FALSE(unmarshal("-1e999", v).has_value());
  EXPECT_EQ(v, Value("alt"));

  // An unknown member is not read; a raw member keeps the text.
  Dense d;
  ASSERT_TRUE(unmarshal(R"({"unknown":[1e400],"r":[1.7976931348623159e308, -1e400]})", d));
  // The raw member keeps even the space after the comma, which goes only when the value is written
  // again. parseRaw, in contrast, already removes white space while reading.
  EXPECT_EQ(d.R.text(), "[1.7976931348623159e308, -1e400]");
  EXPECT_EQ(*marshal(d.R), "[1.7976931348623159e308,-1e400]");
  EXPECT_EQ(*compact(" [1e400] "), "[1e400]");
  EXPECT_EQ(*indent("[1.7976931348623159e308]", "", " "), "[\n 1.7976931348623159e308\n]");
  EXPECT_EQ(parseRaw("{\"a\": 1e400}")->text(), "{\"a\":1e400}");
}

TEST(GoAgrees, MemberNamesFoldWithUnicodeSimpleCase) {
  Folded f;
  // U+212A is the Kelvin sign, which folds to "k", and "ſ" is the long s, which folds to "s". The
  // first is given as an escape, so escapes must be resolved before names are compared.
  ASSERT_TRUE(unmarshal(R"({"\u212a":1,"ſ":2,"GRÖßE":3})", f));
  EXPECT_EQ(f.K, 1);
  EXPECT_EQ(f.S, 2);
  EXPECT_EQ(f.Groesse, 3);
  ASSERT_TRUE(unmarshal(R"({"K":4,"S":5,"grösse":6})", f));
  EXPECT_EQ(f.K, 4);
  EXPECT_EQ(f.S, 5);
  EXPECT_EQ(f.Groesse, 3);  // "ss" is no fold of "ß"
}

TEST(GoAgrees, QuotedMembersAsGoReadsThem) {
  // The wanted causes repeat the quoted text exactly, so "12 " leaves two spaces before "into". A
  // number with junk behind it is reported but decoding goes on, while leading white space ends
  // it. The text "null" is accepted and raises no error.
  struct Case {
    const char* json;
    const char* cause;  // "" for none
    bool goesOn;        // whether "after" was still read
  } cases[] = {
      {R"({"i":" 12","after":"x"})",
       "invalid use of ,string struct tag, trying to unmarshal \" 12\" into int64", false},
      {R"({"i":"\t12","after":"x"})",
       "invalid use of ,string struct tag, trying to unmarshal \"\\t12\" into int64", false},
      {R"({"i":"12 ","after":"x"})", "cannot unmarshal number 12  into Go value of type int64",
       true},
      {R"({"i":"4x","after":"x"})", "cannot unmarshal number 4x into Go value of type int64", true},
      {R"({"i":"true","after":"x"})",
       "invalid use of ,string struct tag, trying to unmarshal \"true\" into int64", true},
      {R"({"i":"","after":"x"})",
       "invalid use of ,string struct tag, trying to unmarshal \"\" into int64", true},
      {R"({"i":"\"7\"","after":"x"})", "cannot unmarshal string into Go value of type int64",
       true},
      {R"({"i":12,"after":"x"})",
       "invalid use of ,string struct tag, trying to unmarshal unquoted value into int64", true},
      {R"({"i":"null","b":"null","after":"x"})", "", true},
      {R"({"b":" true","after":"x"})",
       "invalid use of ,string struct tag, trying to unmarshal \" true\" into bool", false},
      {R"({"b":"1","after":"x"})",
       "invalid use of ,string struct tag, trying to unmarshal \"1\" into bool", false},
      {R"({"f":"1e400","after":"x"})", "cannot unmarshal number 1e400 into Go value of type float64",
       true},
      {R"({"s":"abc","after":"x"})",
       "invalid use of ,string struct tag, trying to unmarshal \"abc\" into string", false},
      {R"({"s":"12","after":"x"})",
       "invalid use of ,string struct tag, trying to unmarshal \"12\" into string", false},
      // A wrong type saved first gives way to the error that ends the decoding.
      {R"({"f":"x1","i":"4x","b":" true","after":"x"})",
       "invalid use of ,string struct tag, trying to unmarshal \"x1\" into float64", false},
  };
  for (const Case& c : cases) {
    // A new record for each case, so that an "after" read earlier cannot pass for one read now.
    Quoted q;
    EXPECT_EQ(cause(unmarshal(c.json, q)), c.cause) << c.json;
    EXPECT_EQ(q.After == "x", c.goesOn) << c.json;
  }
  Quoted q;
  ASSERT_TRUE(unmarshal(R"({"i":"-007","b":"false","f":"-2.5e3","s":"\"a\\u00e9\""})", q));
  EXPECT_EQ(q.I, -7);
  EXPECT_EQ(q.F, -2500);
  EXPECT_EQ(q.S, "aé");
  // Writing puts the quotes back around each flagged value but not the original spelling: -007
  // returns as -7 and -2.5e3 as -2500.
  EXPECT_EQ(*marshal(q), R"({"i":"-7","b":"false","f":"-2500","s":"\"aé\"","after":""})");
}

TEST(GoAgrees, LayoutAndRawKeepInvalidTextAsItIs) {
  // The literal is split after \xff because a hex escape takes in all hex digits that follow, and
  // 'b' is one.
  EXPECT_EQ(*compact("[ \"a\xff" "b\" ]"), "[\"a\xff" "b\"]");
  EXPECT_EQ(*indent(R"({"a":"\ud800"})", "", " "), "{\n \"a\": \"\\ud800\"\n}");
  EXPECT_EQ(*marshal(Raw("\"\xff\\udc00\"")), "\"\xff\\udc00\"");
  // Decoding still repairs them, into a raw value as into a text.
  Raw r;
  ASSERT_TRUE(unmarshal("\"\xff\\udc00\"", r));
  EXPECT_EQ(r.text(), "\"\xEF\xBF\xBD\\ufffd\"");
  Value v;
  // The number makes decoding fail, but the element before it has already been stored, so its
  // repaired text can still be checked.
  ASSERT_TRUE(unmarshal("[\"\xff\",1e400]", v).error().message().size() > 0);
  EXPECT_EQ(v.asArray()[0].asString(), "\xEF\xBF\xBD");
}

TEST(GoAgrees, CharPrintsAsAByte) {
  // Where char is signed this holds -23, so the 233 wanted below shows that the formatter treats
  // it as unsigned.
  const char c = '\xE9';
  EXPECT_EQ(base::sprintf("%d %x %c %v %q %T", c, c, c, c, c, c), "233 e9 é 233 'é' uint8");
  EXPECT_EQ(base::sprintf("%d", 'A'), "65");
}

}  // namespace
}  // namespace talvor::json
