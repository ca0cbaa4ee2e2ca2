/*
 * Feeds JSON texts to the decoder and checks the target, the error message or the text marshal
 * writes back. Failures come in two kinds that callers must tell apart: a syntax error or an
 * exceeded bound leaves the target as it was, while a value of the wrong type is reported and the
 * other members are still stored. The later tests cover the bounds on depth and on built values,
 * then the wording of messages. Targets are local to each test, but some are decoded into more
 * than once, so earlier contents can matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json.h"
#include "records.h"

namespace talvor::json {
namespace {

using jsontest::Dense;
using jsontest::Loco;
using jsontest::Outer;
using jsontest::Pos;

TEST(Decode, NameMatchesExactlyFirstThenIgnoringCase) {
  Loco l;
  // "Name" has a field of exactly that spelling and goes there. "NAME" has none, so it falls back
  // to the field found by ignoring case; the order of the members plays no part.
  ASSERT_TRUE(unmarshal(R"({"NAME":"a","Name":"b","COUNT":3,"pOrT":7})", l).has_value());
  EXPECT_EQ(l.Name, "a");
  EXPECT_EQ(l.NameCase, "b");
  EXPECT_EQ(l.Count, 3);
  EXPECT_EQ(l.Port, 7);
}

TEST(Decode, NullLeavesScalarsAndClearsContainers) {
  Dense d;
  d.F = 2.5f;
  d.L = {1, 2};
  d.M = {{"a", 1}};
  d.By = Bytes{1};
  d.R = Raw("1");
  d.V = Value("x");
  d.O = 4;
  // The targets are filled beforehand so that the effect of null shows: the float keeps 2.5, while
  // the list, the table, the bytes and the optional lose what they held.
  ASSERT_TRUE(unmarshal(R"({"f":null,"l":null,"m":null,"by":null,"r":null,"v":null,"o":null,)"
                        R"("t":null})",
                        d)
                  .has_value());
  EXPECT_EQ(d.F, 2.5f);
  EXPECT_TRUE(d.L.isNull());
  EXPECT_TRUE(d.M.isNull());
  EXPECT_TRUE(d.By.isNull());
  EXPECT_TRUE(d.R.isEmpty());
  EXPECT_TRUE(d.V.isNull());
  EXPECT_FALSE(d.O.has_value());
  EXPECT_TRUE(d.T.isZero());

  // [] and {} are kept apart from null and survive a round trip.
  Dense e;
  ASSERT_TRUE(unmarshal(R"({"l":[],"m":{},"by":""})", e).has_value());
  // Containers that the input left out are written as null, those it gave as empty stay [], {} and
  // "".
  EXPECT_EQ(*marshal(e), R"({"l":[],"m":{},"keys":null,"by":"","r":null,"v":null,"o":null,)"
                         R"("f":0,"t":"0001-01-01T00:00:00Z"})");
}

TEST(Decode, WrongTypeIsReportedWhileTheOtherMembersAreRead) {
  Loco l;
  // Three values here have the wrong type, yet the message names only count, the first in the
  // text. Reading goes on past each of them, even inside a list element: the second route entry
  // fails on x and still gets y.
  base::Result<void> r =
      unmarshal(R"({"count":"drei","name":"Taurus","route":[{"x":1},{"x":"2","y":3}],"on":1})", l);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "Feld „count“: erwartet eine ganze Zahl, bekommen: Text „drei“");
  ASSERT_EQ(r.error().causes().size(), 1u);
  EXPECT_EQ(l.Name, "Taurus");
  ASSERT_EQ(l.Route.size(), 2u);
  EXPECT_EQ(l.Route[0].X, 1);
  EXPECT_EQ(l.Route[1].Y, 3);

  Loco m;
  r = unmarshal(R"({"route":[{"x":1},{"x":"2"}]})", m);
  ASSERT_FALSE(r.has_value());
  // The path in the message counts list elements from 0, so route[1] is the second entry.
  EXPECT_TRUE(r.error().message().starts_with("Feld „route[1].x“: erwartet eine ganze Zahl, bekommen: Text „2“"))
      << r.error().message();

  int top = 5;
  r = unmarshal("true", top);
  ASSERT_FALSE(r.has_value());
  // A value at the top has no field to name, so the message says "Inhalt" instead.
  EXPECT_EQ(r.error().message(), "Inhalt: erwartet eine ganze Zahl, bekommen: ja (true)");
  EXPECT_EQ(top, 5);
}

TEST(Decode, IntegersFollowGoRules) {
  // Integers are judged by spelling as well as by range: 1.0 and 1e2 are refused although their
  // values are whole. For floating point only overflow is an error; 1e-400 is too small for a
  // double and still accepted.
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"count":-0})", true},          {R"({"count":2147483647})", true},
      {R"({"count":2147483648})", false}, {R"({"count":1.0})", false},
      {R"({"count":1e2})", false},        {R"({"port":65535})", true},
      {R"({"port":65536})", false},       {R"({"port":-1})", false},
      {R"({"speed":1e308})", true},       {R"({"speed":1e-400})", true},
  };
  for (const Case& c : cases) {
    Loco l;
    EXPECT_EQ(unmarshal(c.json, l).has_value(), c.ok) << c.json;
  }
  // This is the largest uint64_t, 2^64 - 1. A detour through double would round it and one through
  // int64_t would overflow, so the digits must be read directly.
  uint64_t big = 0;
  ASSERT_TRUE(unmarshal("18446744073709551615", big).has_value());
  EXPECT_EQ(big, 18446744073709551615u);
  float f = 0;
  // 1e39 fits a double but not a float, whose limit is about 3.4e38; the range checked is that of
  // the target.
  EXPECT_FALSE(unmarshal("1e39", f).has_value());
}

TEST(Decode, SyntaxErrorsDecodeNothing) {
  // Several of these texts start with a complete name member and break only later. Name must still
  // be "alt" afterwards, so nothing may be stored before the whole text has been found valid.
  for (const char* bad :
       {R"({"name":"x",})", R"({"name":"x")", "", "  ", R"({"name":'x'})", "{\"name\":\"x\"} x",
        "[1] [2]", "\xEF\xBB\xBF{}", "{\"name\":\"a\x01\"}"}) {
    Loco l;
    l.Name = "alt";
    base::Result<void> r = unmarshal(bad, l);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().message().starts_with("JSON ungültig")) << r.error().message();
    EXPECT_EQ(r.error().causes().size(), 1u);
    EXPECT_EQ(l.Name, "alt") << bad;
  }
}

TEST(Decode, PrefixReadsTheFirstValueOfAStream) {
  Loco l;
  // Reading stops at the end of the first value, so even garbage further on is no error.
  // unmarshal, in contrast, allows nothing but white space after the value.
  ASSERT_TRUE(unmarshalPrefix("{\"name\":\"a\"} {\"name\":\"b\"} garbage", l).has_value());
  EXPECT_EQ(l.Name, "a");
  ASSERT_TRUE(unmarshal("  {\"name\":\"c\"}\r\n\t ", l).has_value());
  EXPECT_EQ(l.Name, "c");
  EXPECT_FALSE(unmarshalPrefix("{\"name\":", l).has_value());
}

TEST(Decode, UnknownMembersIgnoredAndTheLastDuplicateWins) {
  Loco l;
  ASSERT_TRUE(unmarshal(R"({"x":{"deep":[1,2,{"a":null}]},"name":"a","name":"b","cache":9})", l)
                  .has_value());
  EXPECT_EQ(l.Name, "b");
  EXPECT_EQ(l.cache, 0);  // not in the field table

  Value v;
  // A free value follows the same rule as a record: the later 2 replaces the 1.
  ASSERT_TRUE(unmarshal(R"({"k":1,"k":2})", v).has_value());
  EXPECT_EQ(v.find("k")->asNumber(), 2);
}

TEST(Decode, InvalidTextBecomesReplacementCharacter) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {"\"a\xff"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud83d\ude82")", "🚂"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
  };
  for (const Case& c : cases) {
    std::string s;
    base::Result<void> r = unmarshal(c.json, s);
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().message();
    EXPECT_EQ(s, c.want) << c.json;
  }
}

TEST(Decode, FreeValuesHoldDoublesAndRawKeepsItsBytes) {
  Dense d;
  ASSERT_TRUE(
      unmarshal(R"({"v":{"b":[1.50,-0,"t",true,null],"a":{}},"r": {"z": 1.50,  "a":[]} })", d)
          .has_value());
  // White space around the raw value is dropped, while that inside it is kept.
  EXPECT_EQ(d.R.text(), R"({"z": 1.50,  "a":[]})");
  const Value* b = d.V.find("b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->asArray().size(), 5u);
  EXPECT_EQ(b->asArray()[0].asNumber(), 1.5);
  // -0 compares equal to 0, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(b->asArray()[1].asNumber()));
  // Writing a free value puts a before b and shortens 1.50 to 1.5. The raw value below loses only
  // its white space: its digits and member order stay.
  EXPECT_EQ(*marshal(d.V), R"({"a":{},"b":[1.5,-0,"t",true,null]})");
  EXPECT_EQ(*marshal(d.R), R"({"z":1.50,"a":[]})");
}

TEST(Decode, TablesListsOptionalsBytesAndTimes) {
  Dense d;
  d.M = {{"old", 1}};
  // Unlike the table, which keeps its old entry, the list is replaced: three elements become the
  // one in the text.
  d.L = {7, 8, 9};
  ASSERT_TRUE(
      unmarshal(R"({"m":{"new":2},"l":[1],"keys":{"10":"a","-3":"b","+7":"c"},"by":"aGkhPw==",)"
                R"("o":0,"t":"2026-12-21T09:05:30.25-05:30"})",
                d)
          .has_value());
  EXPECT_EQ(d.M.size(), 2u);  // Go keeps entries the object does not name
  EXPECT_EQ(d.L, (std::vector<int64_t>{1}));
  // Table keys arrive as texts and are parsed as integers with at most one sign, so "+7" is 7 and
  // "+-1" below is an error.
  EXPECT_EQ(d.Keys.at(10), "a");
  EXPECT_EQ(d.Keys.at(-3), "b");
  EXPECT_EQ(d.Keys.at(7), "c");
  EXPECT_EQ(std::string(d.By.begin(), d.By.end()), "hi!?");
  ASSERT_TRUE(d.O.has_value());
  EXPECT_EQ(*d.O, 0);
  EXPECT_EQ(base::formatRFC3339Nano(d.T), "2026-12-21T09:05:30.25-05:30");

  // Among these are base64 without its padding, base64 with a foreign character, a date without a
  // time, and an object and a list each given where the other belongs.
  for (const char* bad :
       {R"({"keys":{"x":"a"}})", R"({"keys":{"+-1":"a"}})", R"({"by":"aGk"})", R"({"by":"a*=="})",
        R"({"t":"2026-12-21"})", R"({"t":5})", R"({"l":{}})", R"({"m":[]})"}) {
    Dense e;
    EXPECT_FALSE(unmarshal(bad, e).has_value()) << bad;
  }
}

TEST(Decode, QuotedNumbersAndEmbeddedMembers) {
  Loco l;
  ASSERT_TRUE(unmarshal(R"({"quoted":"42"})", l).has_value());
  EXPECT_EQ(l.Quoted, 42);
  // This field takes its number only inside a text, and the whole text must be numeric: neither a
  // bare 42 nor "4x" will do.
  EXPECT_FALSE(unmarshal(R"({"quoted":42})", l).has_value());
  EXPECT_FALSE(unmarshal(R"({"quoted":"4x"})", l).has_value());

  Outer o;
  // The outer record's own label hides the embedded one. Both embedded records have a tag at the
  // same depth, so neither receives the value, and the member is passed over without an error.
  ASSERT_TRUE(unmarshal(R"({"id":"i","LEVEL":2,"label":"own","tag":"lost"})", o).has_value());
  EXPECT_EQ(o.B.ID, "i");
  EXPECT_EQ(o.O.Level, 2);
  EXPECT_EQ(o.Label, "own");
  EXPECT_EQ(o.B.Label, "");
  EXPECT_EQ(o.B.Tag, "");
  EXPECT_EQ(o.O.Tag, "");
}

TEST(Decode, NestingIsBounded) {
  // 1000 levels are the most allowed, for lists here and for objects below; the extra pair of
  // brackets in tooDeep makes 1001. Writing has to cope with the full depth too.
  std::string deep(1000, '[');
  deep += std::string(1000, ']');
  Value v;
  ASSERT_TRUE(unmarshal(deep, v).has_value());
  EXPECT_EQ(*marshal(v), deep);

  std::string objects;
  for (int i = 0; i < 1000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(1000, '}');
  ASSERT_TRUE(unmarshal(objects, v).has_value());
  EXPECT_EQ(*marshal(v), objects);

  std::string tooDeep = "[" + deep + "]";
  base::Result<void> r = unmarshal(tooDeep, v);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "JSON ungültig: zu tief verschachtelt (höchstens 1000 Ebenen)");
}

TEST(Decode, UnknownMembersAreNotBuiltAndTheValuesBuiltAreBounded) {
  // Counting containers, this text holds 402 values: the list, its first 0, and four for each of
  // the 100 entries. That is far beyond the bound of 10, so decoding can succeed only where they
  // are not built.
  std::string big = "[0";
  for (int i = 0; i < 100; ++i) big += ",[0,{\"a\":1}]";
  big += "]";
  // With a bound of 10: unknown members, the inside of raw values and containers sent to a
  // scalar are not built.
  Loco l;
  ASSERT_TRUE(detail::unmarshalBounded(
      R"({"x":)" + big + R"(,"name":"a","route":[{"x":1,"z":)" + big + "}]}", l, 10));
  EXPECT_EQ(l.Name, "a");
  ASSERT_EQ(l.Route.size(), 1u);
  EXPECT_EQ(l.Route[0].X, 1);
  Dense d;
  ASSERT_TRUE(detail::unmarshalBounded(R"({"r":)" + big + "}", d, 10));
  EXPECT_EQ(d.R.text(), big);
  // The list is never built for a text field, so the complaint is about its type and not about the
  // bound.
  base::Result<void> r = detail::unmarshalBounded(R"({"name":)" + big + "}", l, 10);
  EXPECT_TRUE(r.error().message().starts_with("Feld „name“: erwartet einen Text, bekommen: Liste")) << r.error().message();

  // A repair that makes the parser run again starts from nothing: the raw value cut short in
  // the first run is not written to in the second.
  Loco m;
  r = unmarshal(R"({"zz":[0],"name":[1e400],"route":[{"x":"\ud800"}]})", m);
  EXPECT_TRUE(r.error().message().starts_with("Feld „name“: erwartet einen Text, bekommen: Liste")) << r.error().message();

  // What would build more is refused whole.
  Value v = Value("alt");
  r = detail::unmarshalBounded(big, v, 10);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "JSON-Dokument mit mehr als 10 Werten wird nicht gelesen");
  // Exceeding the bound leaves the target alone, unlike a wrong type, after which other members
  // have been stored.
  EXPECT_EQ(v, Value("alt"));
  List<int64_t> list{7};
  EXPECT_FALSE(detail::unmarshalBounded("[1,2,3,4,5,6,7,8,9,10,11]", list, 10).has_value());
  EXPECT_EQ(list, (std::vector<int64_t>{7}));
  // Nine elements pass and eleven do not; the list itself is one more value to leave room for when
  // choosing a bound.
  EXPECT_TRUE(detail::unmarshalBounded("[1,2,3,4,5,6,7,8,9]", list, 10).has_value());
}

TEST(Decode, ParseRawValidatesAndCompacts) {
  base::Result<Raw> r = parseRaw(" { \"b\" : 1.50 , \"a\" : \"<\" } ");
  ASSERT_TRUE(r.has_value());
  // Only white space outside texts goes. The number keeps its trailing zero, the members keep
  // their order, and < is not escaped.
  EXPECT_EQ(r->text(), R"({"b":1.50,"a":"<"})");
  EXPECT_FALSE(parseRaw("{\"a\":1} 2").has_value());
  EXPECT_FALSE(parseRaw("").has_value());
}

TEST(NumericValue, NumbersAndNumericTexts) {
  // A text counts only if all of it is a number, so a space at either end rules it out. Hex floats
  // are read, 0x1p-2 being 1 * 2^-2 = 0.25. 1e400 overflows and gives no value, although infinity
  // spelled out as a word is accepted below.
  struct Case {
    Value v;
    std::optional<double> want;
  } cases[] = {
      {Value(2.5), 2.5},
      {Value(int64_t{40}), 40.0},
      {Value("38"), 38.0},
      {Value("-1.5e3"), -1500},
      {Value("0x1p-2"), 0.25},
      {Value(" 3"), std::nullopt},
      {Value("3 "), std::nullopt},
      {Value("abc"), std::nullopt},
      {Value("1e400"), std::nullopt},
      {Value(""), std::nullopt},
      {Value(true), std::nullopt},
      {Value(), std::nullopt},
      {Value(Value::Array{Value(1.0)}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(numericValue(c.v), c.want) << *marshal(c.v);
  EXPECT_TRUE(std::isinf(*numericValue(Value("-Inf"))));
  // NaN is not equal even to itself, so it cannot stand in the table compared with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(*numericValue(Value("NaN"))));
}

// What a user reads: which field, what was expected and what came, or where a text breaks, in
// German and without the library's or Go's words (those stay in the attached cause).
TEST(Decode, MessagesAreGermanAndNameFieldExpectationAndWhatCame) {
  // For integers, range goes before spelling: 1e20 is called out of range, while 1e2, whose value
  // 100 would fit, is faulted for its exponent. Lines and columns count from 1, so the j in
  // {"on":ja} is column 7. A text left open is reported where the input ends, column 13, and not
  // at its opening quote in column 9. The case with a NUL passes its length of 8, since the string
  // would otherwise end at that byte.
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"on":"ja"})", "Feld „on“: erwartet ja/nein (true/false), bekommen: Text „ja“"},
      {R"({"speed":"2"})", "Feld „speed“: erwartet eine Zahl, bekommen: Text „2“"},
      {R"({"count":"1"})", "Feld „count“: erwartet eine ganze Zahl, bekommen: Text „1“"},
      {R"({"count":1e20})", "Feld „count“: Zahl 1e20 liegt außerhalb des Bereichs -2147483648 bis "
                            "2147483647"},
      {R"({"port":-1})", "Feld „port“: Zahl -1 liegt außerhalb des Bereichs 0 bis 65535"},
      {R"({"port":1.5})", "Feld „port“: erwartet eine ganze Zahl ab 0, bekommen: Zahl 1.5"},
      {R"({"count":1e2})",
       "Feld „count“: erwartet eine ganze Zahl ohne Komma und Exponent, bekommen: Zahl 1e2"},
      {R"({"speed":1e400})", "Feld „speed“: Zahl 1e400 liegt außerhalb des Zahlenbereichs"},
      {R"({"route":{"x":1}})", "Feld „route“: erwartet eine Liste, bekommen: Objekt"},
      {R"({"name":["a"]})", "Feld „name“: erwartet einen Text, bekommen: Liste"},
      {R"([1])", "Inhalt: erwartet ein Objekt, bekommen: Liste"},
      {R"({on:true})", "JSON ungültig in Zeile 1, Spalte 2: erwartet einen Feldnamen in "
                       "Anführungszeichen, gefunden: unbekanntes Wort „o“ (Texte gehören in "
                       "Anführungszeichen; ohne sie gelten nur Zahlen, true, false und null)"},
      {R"({"on":ja})", "JSON ungültig in Zeile 1, Spalte 7: unbekanntes Wort „j“ (Texte gehören "
                       "in Anführungszeichen; ohne sie gelten nur Zahlen, true, false und null)"},
      {R"({"on" true})", "JSON ungültig in Zeile 1, Spalte 10: erwartet „:“, gefunden: true"},
      {R"({"on":true,})",
       "JSON ungültig in Zeile 1, Spalte 12: erwartet einen Feldnamen in Anführungszeichen, "
       "gefunden: „}“"},
      {"{\"name\":\"a\"\n", "JSON ungültig in Zeile 2, Spalte 1: der Inhalt endet zu früh, "
                               "erwartet „}“"},
      {R"({"name":"a} )", "JSON ungültig in Zeile 1, Spalte 13: ein Text ohne schließendes "
                         "Anführungszeichen"},
      {R"({"name":"a"} x)", "JSON ungültig in Zeile 1, Spalte 14: nach dem Ende des Werts folgt "
                           "noch etwas: unbekanntes Wort „x“ (Texte gehören in Anführungszeichen; "
                           "ohne sie gelten nur Zahlen, true, false und null)"},
      {"", "JSON ungültig: der Inhalt ist leer"},
      {std::string("{\"a\":1\0}", 8), "JSON ungültig in Zeile 1, Spalte 7: ein Nullzeichen (NUL) außerhalb eines "
                      "Texts"},
  };
  // The comparison with want already fixes each message; this search still fails if someone copies
  // a library's wording into want.
  const char* libraryWords[] = {"unmarshal", "Go value", "parse error", "syntax error",
                                "expected", "literal", "float64", "int64", "int32", "JSON-Feld"};
  for (const Case& c : cases) {
    Loco l;
    base::Result<void> r = unmarshal(c.json, l);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().message(), c.want) << c.json;
    for (const char* w : libraryWords)
      EXPECT_EQ(r.error().message().find(w), std::string::npos) << c.json << ": " << w;
    ASSERT_FALSE(r.error().causes().empty()) << c.json;
  }
}

}  // namespace
}  // namespace talvor::json
