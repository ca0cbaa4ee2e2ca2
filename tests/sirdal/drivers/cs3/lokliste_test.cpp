/*
 * Exercises the locomotive list from text to web. Parsing, number reading, host checks and the
 * merge of JSON functions run on literal strings first; the Cs3Web tests then drive the same
 * functions over HTTP against a fake station on loopback. A fetch reads the configuration file,
 * then asks the JSON interface, whose functions replace those of the file. The web tests use real
 * sockets and real time, so their time bounds are loose.
 */
#include "sirdal/drivers/cs3/lokliste.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/http/client.h"
#include "base/net/network.h"
#include "fakes/fake_cs3.h"

namespace talvor::sirdal::drivers::cs3 {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// The uid 0x4006 is 16390 in decimal, and typ 129 is 128 + 1, which the parser splits into a
// momentary flag and type 1.
constexpr std::string_view kDatei =
    "[lokomotive]\n"
    "version\n"
    "lokomotive\n"
    " .name=BR 86\n"
    " .uid=0x4006\n"
    " .funktionen\n"
    " ..nr=0\n"
    " ..typ=129\n"
    " .funktionen\n"
    " ..nr=1\n"
    " ..typ=2\n"
    " ..wert=1\n";

TEST(Cs3Lokliste, TheFileGivesLocomotivesWithTheirFunctions) {
  std::vector<Lok> l = ParseLokliste(kDatei);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Name, "BR 86");
  EXPECT_EQ(l[0].UID, 16390);
  EXPECT_THAT(l[0].Fns, ElementsAre(LokFn{.Nr = 0, .Typ = 1, .Moment = true},
                                    LokFn{.Nr = 1, .Typ = 2, .Wert = 1}));

  // Windows line ends read alike.
  std::string crlf;
  // Each newline becomes a carriage return plus newline; a parser that kept the carriage return
  // would spoil the last character of names and numbers.
  for (char c : kDatei) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::vector<Lok> w = ParseLokliste(crlf);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].Fns, l[0].Fns);

  // Damaged values fall back to defaults without losing the locomotive: "0x" and "abc" give 0.
  // Keys are case sensitive, so ".Name" leaves Name empty. The nine-digit mfxuid keeps its low 32
  // bits, 0x1fffffffe becoming 0xFFFFFFFE, and the blanks around 120 are dropped.
  l = ParseLokliste(
      "lokomotive\n .adresse=0x\n .vmax=abc\n .Name=klein\n .mfxuid=0x1fffffffe\n .funktionen\n"
      " ..nr=4\n .name\n ..nr=9\n .typ=mfx\n .sid=0X1A\n .tachomax= 120 \n");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Addr, 0);
  EXPECT_EQ(l[0].Vmax, 0);
  EXPECT_EQ(l[0].Name, "");
  EXPECT_EQ(l[0].MfxUID, 0xFFFFFFFEu);
  EXPECT_EQ(l[0].Typ, "mfx");
  EXPECT_EQ(l[0].SID, 26);
  EXPECT_EQ(l[0].TachoMax, 120);
  // " .name" without "=" ended the open function; the next function key has none to go to.
  EXPECT_THAT(l[0].Fns, ElementsAre(LokFn{.Nr = 4}));
}

TEST(Cs3Lokliste, NumbersOfTheFile) {
  struct Fall {
    std::string text;
    int64_t wert;
  };
  // Text that isn't wholly a number gives 0, so "1.5" is 0 and not 1. A value too large for 64
  // bits gives 0 as well, instead of being clamped, while the largest one that fits is kept.
  for (const Fall& f : {Fall{"12", 12}, Fall{" 0x1A ", 26}, Fall{"0XfF", 255}, Fall{"-3", -3},
                        Fall{"0x", 0}, Fall{"abc", 0}, Fall{"", 0}, Fall{"1.5", 0},
                        Fall{"99999999999999999999", 0}, Fall{"9223372036854775807", INT64_MAX}})
    EXPECT_EQ(parseCS2Int(f.text), f.wert) << f.text;
}

TEST(Cs3Lokliste, TheJSONFunctionsReplaceTheFilesAndKeepItsValues) {
  std::vector<Lok> l = ParseLokliste(
      "lokomotive\n .uid=7\n .funktionen\n ..nr=0\n ..wert=1\n .funktionen\n ..nr=1\n"
      " .funktionen\n ..nr=3\n ..wert=1\nlokomotive\n .uid=8\n .funktionen\n ..nr=5\n");
  // A uid may be hexadecimal or decimal text. The entry with uid "x" is dropped, which leaves two,
  // and functions of typ 0 count as absent, so uid 8 stays in the map with an empty list.
  base::Result<APIFunktionen> api = ParseLokFunktionenAPI(
      R"([{"uid":"0x7","funktionen":[{"nr":0,"typ":1},{"nr":3,"typ":130,"typ2":4},{"nr":1,"typ":0}]},
          {"uid":"8","funktionen":[{"nr":5,"typ":0,"typ2":0}]},{"uid":"x","funktionen":[]}])");
  ASSERT_TRUE(api) << api.error().message();
  EXPECT_EQ(api->size(), 2u);
  EXPECT_TRUE(api->at(8).empty());
  MergeAPIFunktionen(l, *api);
  // The JSON decides which functions exist, so nr 1 from the file disappears. Wert is carried over
  // from the file by function number, and typ 130 splits into 128 + 2.
  EXPECT_THAT(l[0].Fns,
              ElementsAre(LokFn{.Nr = 0, .Typ = 1, .Wert = 1},
                          LokFn{.Nr = 3, .Typ = 2, .Typ2 = 4, .Wert = 1, .Moment = true}));
  // An empty JSON list doesn't erase anything: the locomotive keeps the functions of its file.
  EXPECT_THAT(l[1].Fns, ElementsAre(LokFn{.Nr = 5}));
  EXPECT_FALSE(ParseLokFunktionenAPI("{kein json"));
}

TEST(Cs3Lokliste, OnlyAHostWithAnOptionalPortGoesIntoTheURL) {
  for (std::string_view gut :
       {"cs3", "cs3.local", "192.168.0.5", "192.168.0.5:8080", "[fe80::1]", "[::1]:80", "my-cs3"})
    EXPECT_TRUE(hostGueltig(gut)) << gut;
  // Ports run from 1 to 65535, and an IPv6 address needs its brackets because its colons would
  // otherwise read as a port separator. Characters such as "/", "@" and "#" would change the
  // meaning of the URL built from the host.
  for (std::string_view schlecht : {"", "10.0.0.5/x?y=", "a@b", "h:0", "h:65536", "h:", "fe80::1",
                                    "[fe80::1", "[zz]", "a b", "h:80x", "..", "h#x"})
    EXPECT_FALSE(hostGueltig(schlecht)) << schlecht;
}

class Cs3Web : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so the tests must use the address that starteWeb
    // returns and not a fixed one.
    auto f = fakes::FakeCs3::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
    base::Result<std::string> w = fake->starteWeb(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(w) << w.error().message();
    host = *w;
  }
  std::unique_ptr<fakes::FakeCs3> fake;
  std::string host;
};

TEST_F(Cs3Web, TheListIsFetchedWithTheJSONFunctionsWhereTheyAnswer) {
  fake->lokliste(std::string(kDatei));
  fake->lokAPI("json", R"([{"uid":"0x4006","funktionen":[{"nr":1,"typ":5}]}])");
  base::Result<std::vector<Lok>> l = FetchLokliste(host, 8s);
  ASSERT_TRUE(l) << l.error().message();
  ASSERT_EQ(l->size(), 1u);
  // Type 5 comes from the JSON and Wert 1 from the file; function 0 is gone because the JSON
  // doesn't list it.
  EXPECT_THAT((*l)[0].Fns, ElementsAre(LokFn{.Nr = 1, .Typ = 5, .Wert = 1}));
  EXPECT_THAT(fake->webPfade(), ElementsAre("/config/lokomotive.cs2", "/app/api/locos"));

  // A failing JSON interface costs no more than the JSON data: the fetch succeeds with the file's
  // two functions.
  for (std::string art : {"404", "html"}) {
    fake->lokAPI(art);
    l = FetchLokliste(host, 8s);
    ASSERT_TRUE(l) << art;
    EXPECT_EQ((*l)[0].Fns.size(), 2u) << art;
  }
  base::Result<APIFunktionen> api = FetchLokFunktionenAPI(host, 8s);
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().message(), "Lok-API: kein JSON (text/html; charset=utf-8)");

  // With an empty list the fake answers 404. The file is mandatory, so this failure reaches the
  // caller.
  fake->lokliste("");
  l = FetchLokliste(host, 8s);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "Lokliste: HTTP 404");
}

TEST_F(Cs3Web, IconsAreFetchedByTheirEscapedName) {
  fake->icon("BR 86 DB", "\x89PNG bild");
  fake->icon("seite", "<html>", "text/html");
  base::Result<std::string> b = FetchLokImage(host, "BR 86 DB", 6s);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(*b, "\x89PNG bild");
  EXPECT_THAT(fake->webPfade(), ElementsAre("/icons/BR%2086%20DB.png"));
  // A name of blanks counts as no name. The later cases show that a reply must also be declared as
  // an image, whatever its status.
  b = FetchLokImage(host, "  ", 6s);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "kein Icon-Name");
  b = FetchLokImage(host, "seite", 6s);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "Lokbild: kein Bild (text/html)");
  b = FetchLokImage(host, "fehlt", 6s);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "Lokbild: HTTP 404");
}

TEST_F(Cs3Web, ALongBodyIsCutAndAStalledOneEndsAtTheLimit) {
  // The body is cut at kListeMax and flagged, not treated as an error; FetchLokliste accepts such
  // a list too.
  fake->langeListe(5 * 1024 * 1024);
  base::Result<http::ClientAntwort> a =
      http::Get("http://" + host + "/config/lokomotive.cs2", 8s, kListeMax);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body.size(), kListeMax);
  EXPECT_TRUE(a->gekappt);
  EXPECT_TRUE(FetchLokliste(host, 8s));

  fake->stocken(true);
  const auto start = std::chrono::steady_clock::now();
  base::Result<std::vector<Lok>> l = FetchLokliste(host, 500ms);
  ASSERT_FALSE(l);
  const auto dauer = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the fetch really waited for the stalled body, the upper one that
  // its 500 ms limit cut the wait short.
  EXPECT_GE(dauer, 400ms);
  EXPECT_LT(dauer, 3s);
}

TEST_F(Cs3Web, AHostThatWouldCarryTheRequestElsewhereIsRefusedWithoutOne) {
  base::Result<std::vector<Lok>> l = FetchLokliste("10.0.0.5/x?y=", 1s);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "Lokliste: ungültige Adresse der Zentrale \"10.0.0.5/x?y=\"");
  base::Result<std::string> b = FetchLokImage("a@b", "x", 1s);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "Lokbild: ungültige Adresse der Zentrale \"a@b\"");
  // The empty path list proves that the fake saw no request.
  EXPECT_TRUE(fake->webPfade().empty());
}

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3
