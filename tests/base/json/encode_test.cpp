/*
 * Encodes values with marshal, marshalIndent, indent and compact and compares the output with
 * exact JSON text. Plain encodings go through enc, which records a failure and hands back the
 * text; tests that expect a failure or an indented layout call the functions directly. The records
 * Dense, Sparse, Loco and Outer supply members of known kinds, so a change to their field tables
 * also changes the wanted texts here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json.h"
#include "records.h"

namespace talvor::json {
namespace {

using jsontest::Dense;
using jsontest::Loco;
using jsontest::Outer;
using jsontest::Pos;
using jsontest::Sparse;

template <class T>
std::string enc(const T& v) {
  base::Result<std::string> r = marshal(v);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  // EXPECT_TRUE does not end the test, so a failed result yields "" here instead of being
  // dereferenced, and the caller's comparison still runs.
  return r ? *r : "";
}

// The cases sit on both sides of the change of notation: 1e20 is written out but 1e21 takes an
// exponent, and 1e-6 is written out but 1e-7 is not. Exponents have no leading zero, and negative
// zero keeps its sign.
TEST(Encode, DoublesInGoForm) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {1.0, "1"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {123456789.0, "123456789"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {5e-324, "5e-324"},
      {1e-100, "1e-100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) EXPECT_EQ(enc(c.v), c.want) << c.want;
}

// The digits must be the shortest that identify the value as a float. Widened to double first,
// 0.1f would come out as 0.10000000149011612.
TEST(Encode, FloatsAtThirtyTwoBits) {
  struct Case {
    float v;
    const char* want;
  } cases[] = {
      {0.1f, "0.1"},    {1.1f, "1.1"},   {16777216.0f, "16777216"},
      {1e21f, "1e+21"}, {1e-7f, "1e-7"}, {std::numeric_limits<float>::max(), "3.4028235e+38"},
  };
  for (const Case& c : cases) EXPECT_EQ(enc(c.v), c.want) << c.want;
  Dense d;
  d.F = 0.1f;
  // The comma in the searched text pins the end of the number; without it, a longer run of digits
  // starting with 0.1 would match too.
  EXPECT_NE(enc(d).find("\"f\":0.1,"), std::string::npos) << enc(d);
}

TEST(Encode, NonFiniteNumbersFailTheWholeEncoding) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    // A valid number stands before the bad one, so the test shows that no partial list is
    // returned.
    Value list = Value::Array{Value(1.0), Value(v)};
    base::Result<std::string> r = marshal(list);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("JSON kann nicht geschrieben werden: "))
        << r.error().message();
  }
  EXPECT_EQ(marshal(std::nan("")).error().message(),
            "JSON kann nicht geschrieben werden: unsupported value: NaN");
  EXPECT_FALSE(marshal(std::numeric_limits<float>::infinity()).has_value());
}

TEST(Encode, StringEscapesAsGo) {
  struct Case {
    // Held as std::string because one case contains a zero byte, which would end a plain C string
    // early.
    std::string in;
    const char* want;
  } cases[] = {
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")"},
      {"\x7f", "\"\x7f\""},
      {"Bühne ✓ 🚂", "\"Bühne ✓ 🚂\""},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},            // truncated sequence: one per byte
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},         // a real U+FFFD stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(enc(c.in), c.want) << c.want;
}

TEST(Encode, OmitEmptyPerKind) {
  // Records and times are never omitted.
  EXPECT_EQ(enc(Sparse{}), R"({"t":"0001-01-01T00:00:00Z","p":{"x":0,"y":0}})");

  // These containers are present but empty, unlike the untouched ones above. With the flag set
  // both states are left out, and so is a free value holding an empty object.
  Sparse empty;
  empty.L = List<std::string>::makeEmpty();
  empty.M = Map<std::string, int64_t>::makeEmpty();
  empty.By = Bytes::makeEmpty();
  empty.V = Value(Value::Object{});
  EXPECT_EQ(enc(empty), R"({"t":"0001-01-01T00:00:00Z","p":{"x":0,"y":0}})");

  // Every flagged member now holds something, so all appear in table order. The bytes 1, 2, 3
  // become the base64 text AQID.
  Sparse full;
  full.B = true;
  full.I = -1;
  full.D = 0.5;
  full.S = "s";
  full.O = 0;  // present, so written although 0
  full.L = {"a"};
  full.M = {{"k", 1}};
  full.By = Bytes{1, 2, 3};
  full.R = Raw("[1]");
  full.V = Value("x");
  EXPECT_EQ(enc(full),
            R"({"b":true,"i":-1,"d":0.5,"s":"s","o":0,"l":["a"],"m":{"k":1},"by":"AQID",)"
            R"("r":[1],"v":"x","t":"0001-01-01T00:00:00Z","p":{"x":0,"y":0}})");
}

TEST(Encode, AbsentIsNullAndEmptyIsEmpty) {
  EXPECT_EQ(enc(Dense{}), R"({"l":null,"m":null,"keys":null,"by":null,"r":null,"v":null,)"
                          R"("o":null,"f":0,"t":"0001-01-01T00:00:00Z"})");
  // The containers that gave null above are now present and give [], {} or "". R is left alone and
  // therefore stays null, while an optional holding 0 is written as 0.
  Dense d;
  d.L = List<int64_t>::makeEmpty();
  d.M = Map<std::string, int64_t>::makeEmpty();
  d.Keys = Map<int64_t, std::string>::makeEmpty();
  d.By = Bytes::makeEmpty();
  d.V = Value(Value::Array{});
  d.O = 0;
  EXPECT_EQ(enc(d), R"({"l":[],"m":{},"keys":{},"by":"","r":null,"v":[],"o":0,"f":0,)"
                    R"("t":"0001-01-01T00:00:00Z"})");
}

TEST(Encode, TableKeysInByteOrderOfTheirText) {
  Map<std::string, int64_t> texts;
  for (const char* k : {"b", "a", "B", "10", "9"}) texts[k] = 1;
  EXPECT_EQ(enc(texts), R"({"10":1,"9":1,"B":1,"a":1,"b":1})");

  // Integer keys are sorted as text, not as numbers: '-' comes before '1' and '1' before '9', so
  // 10 precedes 9.
  Map<int64_t, bool> numbers{{9, true}, {10, true}, {-1, false}};
  EXPECT_EQ(enc(numbers), R"({"-1":false,"10":true,"9":true})");

  // In UTF-8 "ä" starts with the byte 0xC3, so it sorts after every ASCII key.
  Value free = Value::Object{{"b", 1}, {"ä", 2}, {"a", 3}, {"Z", 4}};
  EXPECT_EQ(enc(free), R"({"Z":4,"a":3,"b":1,"ä":2})");
}

TEST(Encode, RawKeepsOrderAndNumberTextInEitherLayout) {
  Dense d;
  // The members are out of sorted order and 1.50 has a spare zero; both must survive, while white
  // space goes and '<' is escaped.
  d.R = Raw("{ \"z\" : 1.50,\n \"a\" : [ ], \"s\": \"<x>\" }");
  std::string compact = enc(d);
  EXPECT_NE(compact.find(R"("r":{"z":1.50,"a":[],"s":"\u003cx\u003e"})"), std::string::npos)
      << compact;

  base::Result<std::string> indented = marshalIndent(d.R, "", "  ");
  ASSERT_TRUE(indented.has_value());
  EXPECT_EQ(*indented, "{\n  \"z\": 1.50,\n  \"a\": [],\n  \"s\": \"\\u003cx\\u003e\"\n}");

  // A raw text that breaks off makes the encoding of the whole record fail.
  Dense bad;
  bad.R = Raw("{\"a\":");
  EXPECT_FALSE(marshal(bad).has_value());
}

TEST(Encode, SameValueGivesSameBytes) {
  Map<std::string, Value> a;
  Map<std::string, Value> b;
  // The two maps get the same entries in different order, so the output must not depend on the
  // order of insertion.
  for (const char* k : {"x", "m", "a"}) a[k] = Value(Value::Object{{k, 1.5}});
  for (const char* k : {"a", "x", "m"}) b[k] = Value(Value::Object{{k, 1.5}});
  EXPECT_EQ(enc(a), enc(b));
  EXPECT_EQ(enc(a), enc(a));
}

TEST(Encode, IndentedRecordKeepsEmptyListsAndObjects) {
  Dense d;
  d.L = {1, 2};
  d.M = Map<std::string, int64_t>::makeEmpty();
  // Empty containers stay on one line at any depth, whereas L with two elements is spread over
  // several.
  d.V = Value(Value::Object{{"inner", Value::Array{}}, {"o", Value::Object{}}});
  base::Result<std::string> r = marshalIndent(d, "", "  ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, R"({
  "l": [
    1,
    2
  ],
  "m": {},
  "keys": null,
  "by": null,
  "r": null,
  "v": {
    "inner": [],
    "o": {}
  },
  "o": null,
  "f": 0,
  "t": "0001-01-01T00:00:00Z"
})");
}

TEST(Encode, IndentAsGo) {
  // The prefix starts every line but the first; white space after the value is kept.
  base::Result<std::string> r = indent(" [1, {\"a\" : \"b, c\"}, []]\n", "> ", "\t");
  ASSERT_TRUE(r.has_value());
  // The space before the value is dropped, and the comma inside "b, c" causes no line break
  // because it belongs to a string.
  EXPECT_EQ(*r, "[\n> \t1,\n> \t{\n> \t\t\"a\": \"b, c\"\n> \t},\n> \t[]\n> ]\n");
  EXPECT_EQ(*indent("{}", "", "  "), "{}");
  EXPECT_FALSE(indent("[1,]", "", "  ").has_value());
  // Unlike marshal on a raw value, compact leaves '<' unescaped; it only removes white space.
  EXPECT_EQ(*compact(" { \"a\" : [ 1 , \"<\" ] } "), R"({"a":[1,"<"]})");
}

TEST(Encode, TimesBytesAndQuotedNumbers) {
  Dense d;
  // The instant is 08:05:30.5 UTC; the offset of 3600 seconds makes it 09:05:30 at +01:00, and the
  // fraction is written without trailing zeros.
  d.T = base::Time::fromUnix(1797840330, 500000000, 3600);
  d.By = Bytes{'h', 'i', '!', '?'};
  std::string s = enc(d);
  EXPECT_NE(s.find(R"("by":"aGkhPw==")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("t":"2026-12-21T09:05:30.5+01:00")"), std::string::npos) << s;

  Loco l;
  l.Quoted = -12;
  EXPECT_NE(enc(l).find(R"("quoted":"-12")"), std::string::npos) << enc(l);

  Dense far;
  // This is one second past the end of year 9999, the last that fits a four-digit year, so
  // encoding must fail.
  far.T = base::Time::fromUnix(253402300800);  // year 10000
  EXPECT_FALSE(marshal(far).has_value());
}

TEST(Encode, EmbeddedMembersJoinTheParent) {
  Outer o;
  o.Kind = "k";
  // The values are ID, Label and Tag in that order. "hidden" loses to Outer's own label, and
  // neither tag is written.
  o.B = {"b1", "hidden", "tag-b"};
  o.O = {"tag-o", 3};
  o.Label = "own";
  EXPECT_EQ(enc(o), R"({"kind":"k","id":"b1","level":3,"label":"own"})");
}

}  // namespace
}  // namespace talvor::json
